// HostileDataTest.cpp -- the real game over hostile files in a scratch res/: each file named once,
// the title shown, Esc obeyed; a full cache disk; the model reader's processes on an early exit.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "App/Sanitizer.h"
#include "DataFile.h"
#include "GameRun.h"

namespace {

// Every data file the game reads at its start, with its kind.
const struct {
    const char* name;
    DataKind kind;
} kDataFiles[] = {
    {"title1024.png", DataKind::kPicture},      {"background1024.png", DataKind::kPicture},
    {"box.png", DataKind::kPicture},            {"test_stereo.wav", DataKind::kSound},
    {"CubeSelect.wav", DataKind::kSound},       {"BadSelect.wav", DataKind::kSound},
    {"CubeSwap.wav", DataKind::kSound},         {"PathClear.wav", DataKind::kSound},
    {"Death.wav", DataKind::kSound},            {"Win.wav", DataKind::kSound},
    {"ProFontWindows.ttf", DataKind::kFont},    {"ground_normals.obj", DataKind::kModel},
};

// The game's own file's bytes, changed by damage.
void WriteDamaged(const std::string& from, const std::string& to, const std::function<void(std::string&)>& damage) {
    std::string bytes = Slurp(from);
    damage(bytes);
    std::ofstream(to, std::ios::binary | std::ios::trunc) << bytes;
}

// Cut short where each format notices: a picture in its chunks, a sound within its header, a
// font within its table directory, a model before its first vertex.
void CutShort(std::string& bytes) { bytes.resize(std::min<std::size_t>(bytes.size() / 2, 40)); }

// One bit flipped where each format checks: within a picture's header chunk (its CRC), a
// sound's RIFF tag, a font's version tag, a model's... first byte, which turns its comment into a
// line it does not read (so the model itself still draws, and its file is not named).
void FlipABit(std::string& bytes) { bytes[bytes.size() > 20 && bytes.compare(1, 3, "PNG") == 0 ? 18 : 0] ^= 0x04; }

// The title with its picture: no cleared grey anywhere in the middle.
bool PictureTitleShows(const Picture& p) {
    return p.Count(128, 0, 1152, 800, [](int r, int g, int b) { return r == 76 && g == 76 && b == 76; }) < 500;
}

// The screen of a title without its picture: the cleared grey with the shell in the middle.
bool BareTitleShows(const Picture& p) {
    const int grey = p.Count(0, 0, 1280, 800, [](int r, int g, int b) { return r == 76 && g == 76 && b == 76; });
    const int coloured = p.Count(440, 200, 840, 600, [](int r, int g, int b) {
        return std::max(r, std::max(g, b)) - std::min(r, std::min(g, b)) > 40;
    });
    return grey > 150000 && coloured > 20000;
}

class HostileDataTest : public GameRun {
protected:
    // Puts every data file into the scratch res/ as make leaves it, starts the game, waits for its
    // title, quits with Esc; the game's stderr.
    std::string RunWith(const std::string& name,
                        const std::function<bool(const std::string& real, const std::string& path, DataKind)>& make,
                        long* peakKilobytes = nullptr, bool (*titleShows)(const Picture&) = BareTitleShows) {
        const std::string res = scratch + "/res";
        Shell("rm -rf '" + res + "'");
        EXPECT_EQ(mkdir(res.c_str(), 0755), 0);
        for (const auto& file : kDataFiles) {
            EXPECT_TRUE(make(GAME_SOURCE_DIR "/res/" + std::string(file.name), res + "/" + file.name, file.kind))
                << file.name;
        }
        MoveTo(640, 400);
        const auto start = Clock::now();
        StartGame(false);
        if (HasFatalFailure()) return std::string();
        MoveTo(640, 400);
        WaitForScreen(name, titleShows);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_LT(seconds, kAddressSanitizer ? 30.0 : 10.0) << "the title came late";
        if (peakKilobytes) {
            std::istringstream status(Slurp("/proc/" + std::to_string(gamePid) + "/status"));
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("VmHWM:", 0) == 0) *peakKilobytes = std::atol(line.c_str() + 6);
            }
        }
        X("xdotool keydown Escape");
        const int status = WaitForExit(15);
        X("xdotool keyup Escape");
        const std::string errors = Slurp(scratch + "/stderr.txt");
        EXPECT_EQ(status, 0) << errors;
        return errors;
    }

    // The lines of text that name the file.
    static std::vector<std::string> LinesNaming(const std::string& text, const std::string& file) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line.find(file + " ") != std::string::npos) lines.push_back(line);
        }
        return lines;
    }
};

// For each kind of hostile file in place of every data file, the game starts to its title
// within its time, names each file once with why, and quits with status 0 on Esc.
TEST_F(HostileDataTest, EachHostileDataFileIsNamedOnceAndTheGameStillRuns) {
    const std::string fifo = scratch + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    using Make = std::function<bool(const std::string&, const std::string&, DataKind)>;
    const struct {
        const char* name;
        Make make;
        const char* said;  // what the line says, for every file; null: by kind, below
    } cases[] = {
        {"fifo", [](const std::string&, const std::string& path, DataKind) { return mkfifo(path.c_str(), 0600) == 0; },
         "cannot open res/%s (not a regular file)"},
        {"folder", [](const std::string&, const std::string& path, DataKind) { return mkdir(path.c_str(), 0700) == 0; },
         "cannot open res/%s (not a regular file)"},
        {"link-to-fifo",
         [&](const std::string&, const std::string& path, DataKind) {
             return symlink(fifo.c_str(), path.c_str()) == 0;
         },
         "cannot open res/%s (not a regular file)"},
        {"link-to-zero",
         [](const std::string&, const std::string& path, DataKind) { return symlink("/dev/zero", path.c_str()) == 0; },
         "cannot open res/%s (not a regular file)"},
        {"sparse",
         [](const std::string&, const std::string& path, DataKind kind) {
             std::ofstream{path};
             return truncate(path.c_str(), off_t(MaxDataFileSize(kind)) + 1) == 0;
         },
         "cannot open res/%s (larger than such a file may be)"},
        {"truncated",
         [](const std::string& real, const std::string& path, DataKind) {
             WriteDamaged(real, path, CutShort);
             return true;
         },
         nullptr},
        {"bit-flipped",
         [](const std::string& real, const std::string& path, DataKind) {
             WriteDamaged(real, path, FlipABit);
             return true;
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string errors = RunWith(std::string("hostile-") + c.name, c.make);
        if (HasFatalFailure()) return;
        for (const auto& file : kDataFiles) {
            SCOPED_TRACE(file.name);
            const std::vector<std::string> lines = LinesNaming(errors, std::string("res/") + file.name);
            if (!c.said) {
                // A damaged model that still draws is no fault of its file; every other damage is.
                const bool stillDraws = file.kind == DataKind::kModel && std::strcmp(c.name, "bit-flipped") == 0;
                EXPECT_EQ(lines.size(), stillDraws ? 0u : 1u) << errors;
                continue;
            }
            char expected[256];
            std::snprintf(expected, sizeof expected, c.said, file.name);
            ASSERT_EQ(lines.size(), 1u) << errors;
            EXPECT_EQ(lines[0].rfind(std::string("game: ") + expected, 0), 0u) << lines[0];
        }
    }
}

// A title picture padded (sparse) to 3 GiB is refused by its size, not read: the game's memory
// stays at its usual size and the title comes in its time.
TEST_F(HostileDataTest, AHugeSparsePictureIsNotRead) {
    long peak = 0;
    const std::string errors = RunWith(
        "hostile-huge-title",
        [](const std::string& real, const std::string& path, DataKind) {
            if (path.find("title1024.png") == std::string::npos) return symlink(real.c_str(), path.c_str()) == 0;
            std::ofstream(path, std::ios::binary) << Slurp(real);
            return truncate(path.c_str(), off_t(3) << 30) == 0;
        },
        &peak);
    EXPECT_EQ(LinesNaming(errors, "res/title1024.png").size(), 1u) << errors;
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 1L << 20) << "kB: the picture was read";
}

// On a cache disk with too little room (a tmpfs of 16 KiB, or of just under the 4 MiB the
// driver's cache needs), the game starts, says once what it gave up, and quits with status 0;
// with just over that room it says nothing.
TEST_F(HostileDataTest, OnAFullCacheDiskTheGameStartsAndSaysWhatItGaveUp) {
    const struct {
        const char* size;
        int said;
    } cases[] = {{"size=16k", 1}, {"size=3584k", 1}, {"size=4608k", 0}};
    const char* old = std::getenv("XDG_CACHE_HOME");
    const std::string saved = old ? old : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string cache = scratch + "/cache";
        ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
        if (mount("tmpfs", cache.c_str(), "tmpfs", 0, c.size) != 0) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
        }
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        const std::string errors = RunWith(
            std::string("cache-disk-") + (c.size + 5),
            [](const std::string& real, const std::string& path, DataKind) {
                return symlink(real.c_str(), path.c_str()) == 0;
            },
            nullptr, PictureTitleShows);
        if (old) setenv("XDG_CACHE_HOME", saved.c_str(), 1);
        else unsetenv("XDG_CACHE_HOME");
        umount2(cache.c_str(), MNT_DETACH);
        rmdir(cache.c_str());
        std::istringstream lines(errors);
        int said = 0;
        for (std::string line; std::getline(lines, line);) said += line.find("shader cache") != std::string::npos;
        EXPECT_EQ(said, c.said) << errors;
    }
}

// A user the system has no entry for, with no cache folder named: the game looks for no shader
// cache and, without a display, ends at once with status 1.
TEST(HostileStartTest, AUserWithoutAnEntryStartsWithoutAShaderCache) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can take another user's id";
    uid_t nobody = 54321;
    while (getpwuid(nobody)) ++nobody;
    const pid_t game = fork();
    if (game == 0) {
        for (const char* name : {"XDG_CACHE_HOME", "MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE",
                                 "MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"}) {
            unsetenv(name);
        }
        setenv("DISPLAY", ":65000", 1);
        setenv("HOME", "/tmp", 1);
        if (chdir("/tmp") != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(126);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(kGame.c_str(), "game", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(game, 0);
    int status = 0;
    ASSERT_EQ(waitpid(game, &status, 0), game);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// Without a display the game ends at once, and with it every process its model read ahead
// started: a stand-in reading program beside a copy of the game, which leaves a process of its
// own behind, is found gone with it.
TEST(HostileStartTest, AnEarlyExitEndsTheReadAheadsProcesses) {
    char pattern[] = "/tmp/game-early-exit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_EQ(std::system(("cp '" + kGame + "' '" + dir + "/game' && mkdir '" + dir + "/res' && cp '" GAME_SOURCE_DIR
                           "/res/ground_normals.obj' '" + dir + "/res/'").c_str()),
              0);
    std::ofstream(dir + "/game-model-reader") << "#!/bin/sh\nsleep 60 &\nexec sleep 60\n";
    ASSERT_EQ(chmod((dir + "/game-model-reader").c_str(), 0700), 0);
    const pid_t game = fork();
    if (game == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("DISPLAY", ":65000", 1);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl((dir + "/game").c_str(), "game", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(game, 0);
    int status = 0;
    EXPECT_EQ(waitpid(game, &status, 0), game);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // Every process of the read ahead works in the game's directory; none may still run there
    // (a zombie waiting for init to reap it has ended).
    const auto running = [&] {
        int count = 0;
        if (DIR* processes = opendir("/proc")) {
            while (const dirent* entry = readdir(processes)) {
                const std::string proc = std::string("/proc/") + entry->d_name;
                char cwd[4096];
                const ssize_t n = readlink((proc + "/cwd").c_str(), cwd, sizeof cwd - 1);
                if (n <= 0 || std::string(cwd, std::size_t(n)) != dir) continue;
                const std::string stat = Slurp(proc + "/stat");
                const std::size_t paren = stat.rfind(')');
                count += paren != std::string::npos && stat.compare(paren + 2, 1, "Z") != 0;
            }
            closedir(processes);
        }
        return count;
    };
    for (int i = 0; i < 500 && running() > 0; ++i) SleepMs(10);
    EXPECT_EQ(running(), 0) << "processes of the read ahead outlived the game";
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
