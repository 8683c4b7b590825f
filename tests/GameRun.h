// GameRun.h -- the real game executable on a private X display (optionally under a window
// manager): start it, drive it with real X input, read its window, wait for its exit.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// A private Xvfb server, so that no other test's window shares the screen or the input.
// The server's lock file makes a display number ours alone; a server that finds its number
// taken exits at once, and the next number is tried. Without -noreset the server would reset
// whenever its last client left, refusing connections meanwhile. With a window manager, jwm
// runs on it too.
class PrivateDisplay {
public:
    bool Start(const std::string& screen = "1280x1024x24", bool windowManager = false, bool resets = false) {
        if (resets) return StartResetting(screen);
        const int first = 400 + static_cast<int>(getpid() % 400);
        for (int n = first; n < first + 40; ++n) {
            if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
            pid = fork();
            if (pid == 0) {
                const int devnull = open("/dev/null", O_WRONLY);
                dup2(devnull, 1);
                dup2(devnull, 2);
                const std::string number = ":" + std::to_string(n);
                execlp("Xvfb", "Xvfb", number.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
                       static_cast<char*>(nullptr));
                _exit(127);
            }
            if (pid < 0) return false;
            name = ":" + std::to_string(n);
            if (WaitUntilReady()) return !windowManager || StartWindowManager();
            name.clear();
        }
        return false;
    }
    ~PrivateDisplay() { Stop(); }

    void Stop() {
        if (managerPid > 0) {
            kill(managerPid, SIGTERM);
            waitpid(managerPid, nullptr, 0);
            managerPid = -1;
        }
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        name.clear();
    }

    std::string name;

private:
    // A server that resets whenever its last client leaves, as xvfb-run starts one. It is
    // ready once it writes its display number down the pipe: no client may connect and leave
    // before the game does, or the game would meet the reset that follows.
    bool StartResetting(const std::string& screen) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return false;
        pid = fork();
        if (pid == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            dup2(ready[1], 3);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        std::string number;
        pollfd answer = {ready[0], POLLIN, 0};
        char c = 0;
        while (pid > 0 && poll(&answer, 1, 15000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        close(ready[0]);
        if (c != '\n' || number.empty()) {
            Stop();
            return false;
        }
        name = ":" + number;
        return true;
    }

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
    // Managing once it has named its check window on the root window.
    bool StartWindowManager() {
        managerPid = fork();
        if (managerPid == 0) {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            setenv("DISPLAY", name.c_str(), 1);
            execlp("jwm", "jwm", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (managerPid < 0) return false;
        Display* x = XOpenDisplay(name.c_str());
        if (!x) return false;
        const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
        bool managing = false;
        for (int i = 0; i < 200 && !managing; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            managing = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, AnyPropertyType, &type, &format,
                                          &count, &after, &data) == Success && count == 1;
            if (data) XFree(data);
            if (!managing) SleepMs(50);
        }
        XCloseDisplay(x);
        return managing;
    }

    pid_t pid = -1;
    pid_t managerPid = -1;
};

// One run of the game in a scratch working directory.
class GameRun : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "import", windowManager ? "jwm" : "true"}) {
            if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        if (!IsExecutable(kGame)) GTEST_SKIP() << "no game executable at " << kGame;
        if (!display.Start(screen, windowManager, serverResets)) GTEST_SKIP() << "Xvfb did not start";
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
            const std::string res = scratch + "/res";
            if (access(res.c_str(), F_OK) != 0) {
                ASSERT_EQ(symlink(GAME_SOURCE_DIR "/res", res.c_str()), 0);
            }
        }
        capturePath = scratch + "/sound.wav";
        std::ofstream(scratch + "/alsoft.conf") << "[general]\ndrivers=wave\nchannels=stereo\nsample-type=int16\n"
                                                << "[wave]\nfile=" << capturePath << "\n";
        std::remove(capturePath.c_str());
        gamePid = fork();
        if (gamePid == 0) {
            if (chdir(scratch.c_str()) != 0) _exit(126);
            const rlimit space = {addressSpaceLimit, addressSpaceLimit};
            if (addressSpaceLimit && setrlimit(RLIMIT_AS, &space) != 0) _exit(126);
            setenv("DISPLAY", display.name.c_str(), 1);
            if (!windowPosition.empty()) setenv("SDL_VIDEO_WINDOW_POS", windowPosition.c_str(), 1);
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
        // The capture's first sample is the moment the game opened its sound device, which a
        // slow start-up puts well after the process started.
        for (int i = 0; i < 1000 && access(capturePath.c_str(), F_OK) != 0; ++i) SleepMs(10);
        captureStarted = Clock::now();
        // Looking for the window connects to the server and leaves it: on a server that resets,
        // only once the game holds connections of its own, which it has once its GL context
        // runs llvmpipe's threads (the driver itself may be loaded from the start).
        if (serverResets) WaitForGLContext();
        if (!HasFatalFailure()) FindWindow();
    }

    // Whether the game has ended; it is reaped then.
    bool Ended() {
        int status;
        if (waitpid(gamePid, &status, WNOHANG) != gamePid) return false;
        gamePid = -1;
        return true;
    }

    void WaitForGLContext() {
        const std::string tasks = "/proc/" + std::to_string(gamePid) + "/task";
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            bool rendering = false;
            if (DIR* listing = opendir(tasks.c_str())) {
                while (const dirent* task = readdir(listing)) {
                    rendering = rendering || Slurp(tasks + "/" + task->d_name + "/comm").rfind("llvmpipe", 0) == 0;
                }
                closedir(listing);
            }
            if (rendering) return;
            if (Ended()) FAIL() << "the game ended before it had a GL context: " << Slurp(scratch + "/stderr.txt");
            SleepMs(10);
        }
        FAIL() << "the game made no GL context";
    }

    void FindWindow() {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            std::istringstream ids(XOutput("xdotool search --onlyvisible --pid " + std::to_string(gamePid) +
                                           " 2>/dev/null"));
            std::string id;
            while (ids >> id) {
                window = id;
                if (ReadGeometry() && windowWidth == 1280 && windowHeight == 800) return;
            }
            window.clear();
            if (Ended()) FAIL() << "the game ended before it showed its window: " << Slurp(scratch + "/stderr.txt");
            SleepMs(100);
        }
        FAIL() << "no 1280x800 window of the game";
    }

    // The window's place on the screen and its size, as the server has them now (xdotool
    // counts a reparenting window manager's frame twice in the place).
    bool ReadGeometry() {
        std::istringstream geometry(XOutput("xwininfo -id " + window + " 2>/dev/null"));
        std::string line;
        int x = -1, y = -1, width = 0, height = 0;
        auto field = [&](const char* name, int* value) {
            const std::size_t at = line.find(name);
            if (at != std::string::npos) *value = std::atoi(line.c_str() + at + std::strlen(name));
        };
        while (std::getline(geometry, line)) {
            field("Absolute upper-left X:", &x);
            field("Absolute upper-left Y:", &y);
            field("Width:", &width);
            field("Height:", &height);
        }
        if (x < 0 || y < 0 || width <= 0 || height <= 0) return false;
        windowX = x;
        windowY = y;
        windowWidth = width;
        windowHeight = height;
        return true;
    }

    // Resized as a user drags its frame; true once the server has the window at the size.
    bool Resize(int width, int height) {
        X("xdotool windowsize " + window + " " + std::to_string(width) + " " + std::to_string(height));
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            if (ReadGeometry() && windowWidth == width && windowHeight == height) return true;
            SleepMs(50);
        }
        return false;
    }

    // Moved as a user drags its frame, its top-left corner (a window manager's frame, if any)
    // to the point of the screen; true once the server has the window elsewhere than before.
    bool MoveWindow(int x, int y) {
        const int fromX = windowX, fromY = windowY;
        X("xdotool windowmove " + window + " " + std::to_string(x) + " " + std::to_string(y));
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            if (ReadGeometry() && (windowX != fromX || windowY != fromY) && windowX >= x && windowY >= y) return true;
            SleepMs(50);
        }
        return false;
    }

    // Pointer at a point of the window, in window pixels.
    void MoveTo(int x, int y) {
        X("xdotool mousemove " + std::to_string(windowX + x) + " " + std::to_string(windowY + y));
    }
    // Held for 300 ms: the game samples key and button state once per update, and a slow
    // frame (a sanitizer build on a busy machine) must not take the press and the release
    // in one pump of its events.
    void Key(const std::string& key) { X("xdotool keydown " + key + " sleep 0.3 keyup " + key); }
    void Click() {
        X("xdotool mousedown 1 sleep 0.3 mouseup 1");
        clickTimes.push_back(Clock::now());
    }
    // Held down until the screen shows what it does, however long the game takes to see it.
    Picture HoldUntil(const std::string& press, const std::string& release, const std::string& name,
                      const std::function<bool(const Picture&)>& test) {
        X("xdotool " + press);
        const Picture shown = WaitForScreen(name, test);
        X("xdotool " + release);
        return shown;
    }
    Picture KeyUntil(const std::string& key, const std::string& name, const std::function<bool(const Picture&)>& test) {
        return HoldUntil("keydown " + key, "keyup " + key, name, test);
    }

    // Screenshots of the window at its size until the test holds, for at most thirty seconds
    // (a busy machine can hold a frame back for seconds).
    Picture WaitForScreen(const std::string& name, const std::function<bool(const Picture&)>& test) {
        const std::string path = kShots + "/" + name + ".png";
        Picture picture;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        do {
            SleepMs(150);
            if (X("import -window root '" + path + "'") != 0) continue;
            if (ReadPng(path, windowX, windowY, windowWidth, windowHeight, &picture) && test(picture)) return picture;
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

    double SecondsIntoCapture(Clock::time_point t) const {
        return std::chrono::duration<double>(t - captureStarted).count();
    }

    // What the derived fixtures ask for before SetUp runs.
    std::string screen = "1280x1024x24";
    bool windowManager = false;
    bool serverResets = false;   // the display resets whenever its last client leaves
    rlim_t addressSpaceLimit = 0;  // the game's, when not 0
    std::string windowPosition;    // "x,y" where the game's window starts, when not empty

    PrivateDisplay display;
    std::string scratch;
    std::string capturePath;
    std::string window;
    int windowX = 0;
    int windowY = 0;
    int windowWidth = 1280;
    int windowHeight = 800;
    pid_t gamePid = -1;
    Clock::time_point captureStarted;
    std::vector<Clock::time_point> clickTimes;
};

}  // namespace
