// EndToEndTest.cpp -- the real game executable on a private X display, driven by real X input.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kGame = GAME_BINARY_DIR "/game";
const std::string kShots = GAME_BINARY_DIR "/e2e-screens";

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool IsExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The window as it shows on the screen, pixels 0xRRGGBB.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }

    // Pixels of the rectangle [x0, x1) x [y0, y1) for which the test holds.
    int Count(int x0, int y0, int x1, int y1, const std::function<bool(int, int, int)>& test) const {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const std::uint32_t p = At(x, y);
                if (test((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF)) ++n;
            }
        }
        return n;
    }
};

bool IsClearGrey(int r, int g, int b) { return r == 76 && g == 76 && b == 76; }
// The night sky of the title and background pictures.
bool IsDarkSky(int r, int g, int b) { return std::max(r, std::max(g, b)) < 70 && b >= r; }
bool IsWhite(int r, int g, int b) { return r > 235 && g > 235 && b > 235; }
bool IsOrange(int r, int g, int b) { return r > 200 && g > 60 && g < 150 && b < 60; }
// The first three cube colours, pink, blue and green, under any light.
bool IsPinkish(int r, int g, int b) { return r > g + 30 && r > b + 10; }
bool IsBluish(int r, int g, int b) { return b > r + 30 && b + 10 > g; }
bool IsGreenish(int r, int g, int b) { return g > r + 30 && g > b + 30; }
bool IsVivid(int r, int g, int b) {
    const int hi = std::max(r, std::max(g, b));
    const int lo = std::min(r, std::min(g, b));
    return hi - lo > 40 && hi > 50;
}

// Reads an RGB PNG; crops it to the rectangle.
bool ReadPng(const std::string& path, int x0, int y0, int width, int height, Picture* out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
    const int fullWidth = static_cast<int>(image.width);
    const int fullHeight = static_cast<int>(image.height);
    if (x0 < 0 || y0 < 0 || x0 + width > fullWidth || y0 + height > fullHeight) return false;
    out->width = width;
    out->height = height;
    out->pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const png_byte* p = &bytes[(static_cast<std::size_t>(y0 + y) * fullWidth + (x0 + x)) * 3];
            out->pixels[static_cast<std::size_t>(y) * width + x] = (p[0] << 16) | (p[1] << 8) | p[2];
        }
    }
    return true;
}

// Peak absolute sample of each window of the capture, as a fraction of full scale.
struct Capture {
    int rate = 0;
    std::vector<float> peaks;  // one per 100 ms
};

bool ReadWavePeaks(const std::string& path, Capture* out) {
    const std::string data = Slurp(path);
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) return false;
    int format = 0, channels = 0, bits = 0;
    std::size_t at = 12;
    auto u16 = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(data[i])) |
                                           (static_cast<unsigned>(static_cast<unsigned char>(data[i + 1])) << 8); };
    auto u32 = [&](std::size_t i) { return u16(i) | (u16(i + 2) << 16); };
    while (at + 8 <= data.size()) {
        const std::string id = data.substr(at, 4);
        std::size_t size = u32(at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            format = static_cast<int>(u16(body));
            channels = static_cast<int>(u16(body + 2));
            out->rate = static_cast<int>(u32(body + 4));
            bits = static_cast<int>(u16(body + 14));
            if (format == 0xFFFE) format = static_cast<int>(u16(body + 24));  // extensible: the sub-format
        } else if (id == "data") {
            // A capture cut short may not have its size written yet.
            if (size == 0 || body + size > data.size()) size = data.size() - body;
            if (channels <= 0 || out->rate <= 0 || (bits != 16 && bits != 32)) return false;
            const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
            const std::size_t frames = size / frameBytes;
            const std::size_t window = static_cast<std::size_t>(out->rate) / 10;
            for (std::size_t f = 0; f < frames; ++f) {
                if (f % window == 0) out->peaks.push_back(0.0f);
                for (int c = 0; c < channels; ++c) {
                    const std::size_t i = body + f * frameBytes + static_cast<std::size_t>(c) * (bits / 8);
                    float v;
                    if (bits == 16) {
                        v = static_cast<std::int16_t>(u16(i)) / 32768.0f;
                    } else if (format == 3) {
                        const std::uint32_t raw = u32(i);
                        std::memcpy(&v, &raw, sizeof v);
                    } else {
                        v = static_cast<std::int32_t>(u32(i)) / 2147483648.0f;
                    }
                    out->peaks.back() = std::max(out->peaks.back(), std::fabs(v));
                }
            }
            return true;
        }
        at = body + size + (size & 1);
    }
    return false;
}

// A private Xvfb server, so that no other test's window shares the screen or the input.
// The server's lock file makes a display number ours alone; a server that finds its number
// taken exits at once, and the next number is tried. Without -noreset the server would reset
// whenever its last client left, refusing connections meanwhile.
class PrivateDisplay {
public:
    bool Start() {
        const int first = 400 + static_cast<int>(getpid() % 400);
        for (int n = first; n < first + 40; ++n) {
            if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
            pid = fork();
            if (pid == 0) {
                const int devnull = open("/dev/null", O_WRONLY);
                dup2(devnull, 1);
                dup2(devnull, 2);
                const std::string number = ":" + std::to_string(n);
                execlp("Xvfb", "Xvfb", number.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
                       static_cast<char*>(nullptr));
                _exit(127);
            }
            if (pid < 0) return false;
            name = ":" + std::to_string(n);
            if (WaitUntilReady()) return true;
            name.clear();
        }
        return false;
    }
    ~PrivateDisplay() { Stop(); }

    std::string name;

private:
    bool WaitUntilReady() {
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < deadline) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            // Ready once the lock names our server and it answers.
            const std::string lock = Slurp("/tmp/.X" + name.substr(1) + "-lock");
            if (std::atoi(lock.c_str()) == pid) {
                const std::string probe = "DISPLAY=" + name + " xdotool getdisplaygeometry >/dev/null 2>&1";
                if (std::system(probe.c_str()) == 0) return true;
            }
            SleepMs(50);
        }
        Stop();
        return false;
    }
    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    pid_t pid = -1;
};

// One run of the game in a scratch working directory.
class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import"}) {
            if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        if (!IsExecutable(kGame)) GTEST_SKIP() << "no game executable at " << kGame;
        if (!display.Start()) GTEST_SKIP() << "Xvfb did not start";
        char pattern[] = "/tmp/game-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
        mkdir(kShots.c_str(), 0755);
    }

    void TearDown() override {
        if (gamePid > 0) {
            kill(gamePid, SIGKILL);
            waitpid(gamePid, nullptr, 0);
        }
        if (!scratch.empty()) Shell("rm -rf '" + scratch + "'");
    }

    int Shell(const std::string& command) { return std::system(command.c_str()); }
    int X(const std::string& command) { return Shell("DISPLAY=" + display.name + " " + command); }
    std::string XOutput(const std::string& command) {
        std::string out;
        FILE* pipe = popen(("DISPLAY=" + display.name + " " + command).c_str(), "r");
        if (!pipe) return out;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
        return out;
    }

    // Starts the game in the scratch directory; the sound goes to a WAV capture there.
    void StartGame(bool withData) {
        if (withData) {
            ASSERT_EQ(symlink(GAME_SOURCE_DIR "/res", (scratch + "/res").c_str()), 0);
        }
        capturePath = scratch + "/sound.wav";
        std::ofstream(scratch + "/alsoft.conf") << "[general]\ndrivers=wave\nchannels=stereo\nsample-type=int16\n"
                                                << "[wave]\nfile=" << capturePath << "\n";
        started = Clock::now();
        gamePid = fork();
        if (gamePid == 0) {
            if (chdir(scratch.c_str()) != 0) _exit(126);
            setenv("DISPLAY", display.name.c_str(), 1);
            setenv("ALSOFT_CONF", (scratch + "/alsoft.conf").c_str(), 1);
            unsetenv("ALSOFT_DRIVERS");
            const int err = open((scratch + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            execl(kGame.c_str(), kGame.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(gamePid, 0);
        // The capture's first sample is written when the game opens its sound device, which a
        // slow start (the sanitizers on a busy machine) can put a second or more after the fork.
        captureStarted = started;
        for (int i = 0; i < 2000 && access(capturePath.c_str(), F_OK) != 0; ++i) SleepMs(5);
        if (access(capturePath.c_str(), F_OK) == 0) captureStarted = Clock::now();
        FindWindow();
    }

    void FindWindow() {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            std::istringstream ids(XOutput("xdotool search --onlyvisible --pid " + std::to_string(gamePid) +
                                           " 2>/dev/null"));
            std::string id;
            while (ids >> id) {
                std::istringstream geometry(XOutput("xdotool getwindowgeometry --shell " + id));
                std::string line;
                int width = 0, height = 0;
                while (std::getline(geometry, line)) {
                    if (line.rfind("X=", 0) == 0) windowX = std::atoi(line.c_str() + 2);
                    if (line.rfind("Y=", 0) == 0) windowY = std::atoi(line.c_str() + 2);
                    if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
                    if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
                }
                if (width == 1280 && height == 800) {
                    window = id;
                    return;
                }
            }
            int status;
            if (waitpid(gamePid, &status, WNOHANG) == gamePid) {
                gamePid = -1;
                FAIL() << "the game ended before it showed its window: " << Slurp(scratch + "/stderr.txt");
            }
            SleepMs(100);
        }
        FAIL() << "no 1280x800 window of the game";
    }

    // Pointer at a point of the window, in window pixels.
    void MoveTo(int x, int y) {
        X("xdotool mousemove " + std::to_string(windowX + x) + " " + std::to_string(windowY + y));
    }
    // Held for 100 ms: the game samples key and button state once per update.
    void Key(const std::string& key) { X("xdotool keydown " + key + " sleep 0.1 keyup " + key); }
    void Click() {
        X("xdotool mousedown 1 sleep 0.1 mouseup 1");
        clickTimes.push_back(Clock::now());
    }

    // Screenshots of the window until the test holds, for at most ten seconds.
    Picture WaitForScreen(const std::string& name, const std::function<bool(const Picture&)>& test) {
        const std::string path = kShots + "/" + name + ".png";
        Picture picture;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        do {
            SleepMs(150);
            if (X("import -window root '" + path + "'") != 0) continue;
            if (ReadPng(path, windowX, windowY, 1280, 800, &picture) && test(picture)) return picture;
        } while (Clock::now() < deadline);
        ADD_FAILURE() << "the screen " << name << " never showed what it should; see " << path;
        return picture;
    }

    // The exit status, or -1 if the game is still running after the timeout.
    int WaitForExit(int seconds) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(gamePid, &status, WNOHANG) == gamePid) {
                gamePid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            SleepMs(50);
        }
        return -1;
    }

    // What the window manager's close box does: WM_DELETE_WINDOW to the window.
    bool SendCloseBox() {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11) return false;
        auto openDisplay = reinterpret_cast<Display* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(dlsym(x11, "XInternAtom"));
        auto sendEvent = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(dlsym(x11, "XSendEvent"));
        auto flush = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XFlush"));
        auto closeDisplay = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XCloseDisplay"));
        bool sent = false;
        if (openDisplay && internAtom && sendEvent && flush && closeDisplay) {
            if (Display* d = openDisplay(display.name.c_str())) {
                XEvent event;
                std::memset(&event, 0, sizeof event);
                event.xclient.type = ClientMessage;
                event.xclient.window = std::strtoul(window.c_str(), nullptr, 10);
                event.xclient.message_type = internAtom(d, "WM_PROTOCOLS", False);
                event.xclient.format = 32;
                event.xclient.data.l[0] = static_cast<long>(internAtom(d, "WM_DELETE_WINDOW", False));
                event.xclient.data.l[1] = CurrentTime;
                sent = sendEvent(d, event.xclient.window, False, NoEventMask, &event) != 0;
                flush(d);
                closeDisplay(d);
            }
        }
        dlclose(x11);
        return sent;
    }

    PrivateDisplay display;
    std::string scratch;
    std::string capturePath;
    std::string window;
    int windowX = 0;
    int windowY = 0;
    pid_t gamePid = -1;
    Clock::time_point started;
    Clock::time_point captureStarted;  // when the sound capture's file appeared
    std::vector<Clock::time_point> clickTimes;
};

// Where the shell's cubes stand on the screen: the box around the vivid pixels of the middle.
struct Extent {
    int left = 1280, top = 800, right = -1, bottom = -1;
    int Width() const { return right - left + 1; }
};
Extent VividExtent(const Picture& p) {
    Extent e;
    for (int y = 100; y < 700; ++y) {
        for (int x = 0; x < 1280; ++x) {
            const std::uint32_t c = p.At(x, y);
            if (IsVivid((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF)) {
                e.left = std::min(e.left, x);
                e.right = std::max(e.right, x);
                e.top = std::min(e.top, y);
                e.bottom = std::max(e.bottom, y);
            }
        }
    }
    return e;
}

// The title and background pictures cover the middle 1024 columns, their dark sky down
// both sides where the shell never reaches.
bool PictureCoversTheMiddle(const Picture& p) {
    const int strip = 80 * 800;
    return p.Count(140, 0, 220, 800, IsDarkSky) > strip * 9 / 10 &&
           p.Count(1060, 0, 1140, 800, IsDarkSky) > strip * 9 / 10 && p.Count(128, 0, 1152, 800, IsClearGrey) < 500;
}
// The title: the picture with its coloured letters at the top and none of the screens' text.
bool TitleShows(const Picture& p) {
    return PictureCoversTheMiddle(p) && p.Count(190, 40, 1090, 150, IsVivid) > 5000 &&
           p.Count(200, 200, 1130, 500, IsWhite) < 200;
}

// How many of the sixteen cubes of the front face, seen from the starting camera (eye at
// distance 150, 45-degree field of view, aspect 1.6), show another colour at their centre.
int FrontCentresChanged(const Picture& a, const Picture& b) {
    const float halfTan = std::tan(0.7853982f / 2);
    int changed = 0;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            // Cube centres at -30, -10, 10, 30; the front face 110 units from the eye.
            const float x = -30.0f + 20.0f * col;
            const float y = 30.0f - 20.0f * row;
            const int sx = static_cast<int>(640 + 640 * x / (110 * halfTan * 1.6f));
            const int sy = static_cast<int>(400 - 400 * y / (110 * halfTan));
            int differing = 0;
            for (int dy = -3; dy <= 3; ++dy) {
                for (int dx = -3; dx <= 3; ++dx) {
                    const std::uint32_t pa = a.At(sx + dx, sy + dy);
                    const std::uint32_t pb = b.At(sx + dx, sy + dy);
                    int distance = 0;
                    for (int shift = 0; shift <= 16; shift += 8) {
                        distance += std::abs(static_cast<int>((pa >> shift) & 0xFF) - static_cast<int>((pb >> shift) & 0xFF));
                    }
                    differing += distance > 30;
                }
            }
            changed += differing > 24;
        }
    }
    return changed;
}

TEST_F(EndToEndTest, ScreensPlayKeysAndEscape) {
    MoveTo(640, 400);  // keys reach the window once the pointer is inside it
    StartGame(true);
    if (HasFatalFailure()) return;
    MoveTo(640, 400);

    WaitForScreen("1-title", TitleShows);

    // The rules: white text over the background picture.
    Key("space");
    const Picture rules = WaitForScreen("2-rules", [](const Picture& p) {
        return PictureCoversTheMiddle(p) && p.Count(200, 200, 1130, 400, IsWhite) > 2000;
    });

    Key("space");
    WaitForScreen("3-controls", [&](const Picture& p) {
        // The controls text runs down to the statistics line, well below the rules.
        return PictureCoversTheMiddle(p) && p.Count(200, 200, 1130, 650, IsWhite) > 2000 &&
               p.Count(200, 520, 800, 650, IsWhite) > 300 &&
               rules.Count(200, 520, 800, 650, IsWhite) < 300;
    });

    // The click that starts play also selects the cube under the cursor.
    MoveTo(660, 420);
    Click();
    const Picture play = WaitForScreen("4-play", [](const Picture& p) {
        // No screen over the shell, which shows the colours of play: the sixteen cubes of the
        // front face hold at least two of the three, whatever the shuffle.
        const int hues = (p.Count(0, 0, 1280, 800, IsPinkish) > 5000) + (p.Count(0, 0, 1280, 800, IsBluish) > 5000) +
                         (p.Count(0, 0, 1280, 800, IsGreenish) > 5000);
        return p.Count(200, 200, 1130, 650, IsWhite) < 200 && p.Count(0, 0, 1280, 800, IsClearGrey) > 30000 &&
               hues >= 2;
    });

    // A cube above: a swap with its neighbour or a rejected pick, heard either way.
    MoveTo(660, 250);
    Click();
    SleepMs(300);

    Key("s");
    const Picture stats =
        WaitForScreen("5-stats", [](const Picture& p) { return p.Count(0, 0, 400, 200, IsOrange) > 300; });

    // R: a new shuffle, still in play, the statistics still up. The pulse only resizes two
    // cubes about their centres; a new shuffle recolours about two cubes in three.
    Key("r");
    WaitForScreen("6-restart", [&](const Picture& p) {
        return FrontCentresChanged(stats, p) >= 4 && p.Count(0, 0, 400, 200, IsOrange) > 300 &&
               p.Count(200, 200, 1130, 650, IsWhite) < 200;
    });

    // =: a shell of 5 stands wider than the shell of 4.
    const int width4 = VividExtent(play).Width();
    Key("equal");
    WaitForScreen("7-bigger", [&](const Picture& p) { return VividExtent(p).Width() > width4 + 40; });

    X("xdotool keydown Escape");
    const int status = WaitForExit(15);
    X("xdotool keyup Escape");
    EXPECT_EQ(status, 0) << Slurp(scratch + "/stderr.txt");

    // The capture is quiet on the screens and sounds where play began with a pick.
    Capture capture;
    ASSERT_TRUE(ReadWavePeaks(capturePath, &capture)) << "no sound capture at " << capturePath;
    ASSERT_EQ(clickTimes.size(), 2u);
    const int firstClick =
        static_cast<int>(std::chrono::duration<double>(clickTimes[0] - captureStarted).count() * 10);
    float before = 0.0f, after = 0.0f;
    for (int i = 0; i < static_cast<int>(capture.peaks.size()); ++i) {
        if (i < firstClick - 10) before = std::max(before, capture.peaks[i]);
        if (i >= firstClick - 10 && i < firstClick + 20) after = std::max(after, capture.peaks[i]);
    }
    EXPECT_LT(before, 0.001f) << "sound before the first click";
    EXPECT_GT(after, 0.05f) << "no sound at the first click";
}

TEST_F(EndToEndTest, TheCloseBoxQuitsWithStatusZero) {
    MoveTo(640, 400);
    StartGame(true);
    if (HasFatalFailure()) return;
    WaitForScreen("close-title", TitleShows);

    ASSERT_TRUE(SendCloseBox());
    EXPECT_EQ(WaitForExit(15), 0) << Slurp(scratch + "/stderr.txt");
}

TEST_F(EndToEndTest, WithoutItsDataFilesTheGameStillRuns) {
    MoveTo(640, 400);
    StartGame(false);
    if (HasFatalFailure()) return;
    MoveTo(640, 400);

    // No title picture: the shell shows on the grey of the cleared screen.
    WaitForScreen("bare-title", [](const Picture& p) {
        return p.Count(0, 0, 1280, 800, IsClearGrey) > 150000 && p.Count(440, 200, 840, 600, IsVivid) > 20000;
    });
    Key("space");
    WaitForScreen("bare-rules", [](const Picture& p) { return p.Count(200, 200, 1130, 400, IsWhite) > 1000; });

    X("xdotool keydown Escape");
    const int status = WaitForExit(15);
    X("xdotool keyup Escape");
    EXPECT_EQ(status, 0) << Slurp(scratch + "/stderr.txt");
}

}  // namespace
