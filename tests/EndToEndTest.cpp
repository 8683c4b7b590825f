// EndToEndTest.cpp -- the real game executable on a private X display, driven by real X input.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dirent.h>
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

#include "GameRun.h"
#include "Sanitizers.h"

namespace {

using EndToEndTest = GameRun;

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
    const int firstClick = static_cast<int>(SecondsIntoCapture(clickTimes[0]) * 10);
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

// Under the names of the game's own kept program binaries, a folder, a FIFO and a link to a
// FIFO: the game neither stops nor waits on them, and links those programs anew.
TEST_F(EndToEndTest, WhateverStandsUnderAKeptProgramsNameTheGameStartsAndQuits) {
    const char* old = std::getenv("XDG_CACHE_HOME");
    const std::string saved = old ? old : "";
    const std::string programs = scratch + "/cache/game-programs";
    setenv("XDG_CACHE_HOME", (scratch + "/cache").c_str(), 1);
    const auto runToTitleAndClose = [&](const std::string& name) {
        StartGame(true);
        if (HasFatalFailure()) return;
        WaitForScreen(name, TitleShows);
        ASSERT_TRUE(SendCloseBox());
        EXPECT_EQ(WaitForExit(15), 0) << Slurp(scratch + "/stderr.txt");
    };
    runToTitleAndClose("kept-first");
    std::vector<std::string> kept;
    if (DIR* listing = opendir(programs.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            if (std::strstr(entry->d_name, ".bin")) kept.push_back(programs + "/" + entry->d_name);
        }
        closedir(listing);
    }
    EXPECT_GE(kept.size(), 3u);
    const std::string fifo = scratch + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        ASSERT_EQ(unlink(kept[i].c_str()), 0);
        const int made = i % 3 == 0   ? mkdir(kept[i].c_str(), 0700)
                         : i % 3 == 1 ? mkfifo(kept[i].c_str(), 0600)
                                      : symlink(fifo.c_str(), kept[i].c_str());
        ASSERT_EQ(made, 0);
    }
    if (!HasFatalFailure()) runToTitleAndClose("kept-other-kinds");
    if (old) setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");
}

TEST_F(EndToEndTest, WithoutItsDataFilesTheGameStillRuns) {
    MoveTo(640, 400);
    // One picture is there but empty: it fails to load, though it opens.
    ASSERT_EQ(mkdir((scratch + "/res").c_str(), 0755), 0);
    std::ofstream(scratch + "/res/box.png");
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
    const std::string errors = Slurp(scratch + "/stderr.txt");
    EXPECT_EQ(status, 0) << errors;

    // Each data file that could not be opened is named once, with the working directory.
    const char* const files[] = {"res/test_stereo.wav", "res/CubeSelect.wav",    "res/BadSelect.wav",
                                 "res/CubeSwap.wav",    "res/PathClear.wav",     "res/Death.wav",
                                 "res/Win.wav",         "res/ProFontWindows.ttf", "res/background1024.png",
                                 "res/title1024.png",   "res/ground_normals.obj"};
    std::istringstream lines(errors);
    std::vector<std::string> named;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("game: cannot open ", 0) == 0) named.push_back(line);
    }
    EXPECT_EQ(named.size(), sizeof files / sizeof files[0]) << errors;
    for (const char* file : files) {
        const std::string expected = std::string("game: cannot open ") + file +
                                     " (No such file or directory) from the working directory " + scratch;
        EXPECT_EQ(std::count(named.begin(), named.end(), expected), 1) << file << "\n" << errors;
    }
}

// On a server that resets whenever its last client leaves, freshly started each time as
// xvfb-run starts one, and within 2.6 GB of address space (AddressSanitizer's shadow alone
// needs more), the game starts every time.
class ResettingServerTest : public GameRun {
protected:
    ResettingServerTest() {
        serverResets = true;
        if (!kAddressSanitizer) addressSpaceLimit = 2600000000;
    }
};

TEST_F(ResettingServerTest, TheGameStartsEveryTime) {
    for (int start = 0; start < 20; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        if (start > 0) {
            ASSERT_TRUE(display.Start(screen, false, serverResets));
        }
        StartGame(true);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(SendCloseBox());
        EXPECT_EQ(WaitForExit(15), 0) << Slurp(scratch + "/stderr.txt");
        display.Stop();
    }
}

}  // namespace
