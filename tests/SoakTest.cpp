// SoakTest.cpp -- the whole game through its own main loop on a real device for half a minute of
// game time, from the title screen on, with a player's input through the X server, rebuilds and device
// losses; a five-second stall answered by one pass of 16 updates; and the real soak's watch over a
// game that freezes.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../bench/SoakRun.h"
#include "../bench/XTestInput.h"
#include "App/MainLoop.h"
#include "GameFixture.h"
#include "Sanitizers.h"

namespace {

// The player's input goes through the shared X pointer and keyboard.
class SoakSerialTest : public GameFixture {};

TEST_F(SoakSerialTest, PlayFromTheTitleKeepsCountsMemoryAndFilesFlat) {
    XTestInput input;
    if (!input.Open()) GTEST_SKIP() << "no XTest on this display";
    // 30,000 updates in passes of 16, the window hidden and shown every 75 passes; warm after 10 s.
    const SoakReport report = RunSoak(&input, 30000, 75, 10000, 20240611u);
    std::printf("soak: %llu updates, %llu frames in %.0f s; screens %s; %u sizes, %u colour counts, %u selections; "
                "%u device losses, %u recovered; rss %ld -> max %ld KiB, heap in use %zu -> max %zu KiB "
                "(at most %zu KiB over one board size's first), "
                "files %d -> max %d\n",
                static_cast<unsigned long long>(report.updates), static_cast<unsigned long long>(report.frames),
                report.wallSeconds, report.screens.c_str(), report.dimensionsSeen, report.colorCountsSeen,
                report.selections, report.deviceLosses, report.recoveries, report.rssAfterWarmupKb, report.rssMaxKb,
                report.heapInUseAfterWarmup / 1024, report.heapInUseMax / 1024, report.heapGrowthMax / 1024,
                report.fdsAfterWarmup,
                report.fdsMax);
    // The game's own reports: its screens, boards, selections, statistics and device.
    EXPECT_EQ(report.screens.rfind("title, rules, controls, playing", 0), 0u) << report.screens;
    EXPECT_GE(report.dimensionsSeen, 3u);
    EXPECT_GE(report.colorCountsSeen, 2u);
    EXPECT_GT(report.selections, 20u);
    EXPECT_EQ(report.countMismatches, 0u) << report.firstMismatch;
    EXPECT_EQ(report.updatesPerSecond, 1001.0f);
    EXPECT_EQ(report.framesPerSecond, 63.0f);  // passes of 16 ms close the window on the 63rd
    EXPECT_GE(report.deviceLosses, 20u);
    EXPECT_EQ(report.recoveries, report.deviceLosses);
    EXPECT_TRUE(report.drawnAfterLoss);
    EXPECT_LE(report.fdsMax, report.fdsAfterWarmup) << "open files grew";
    if (kResidentMemoryIsMeaningful) {
        EXPECT_LT(report.rssMaxKb - report.rssAfterWarmupKb, 24 * 1024) << "resident memory grew";
        EXPECT_LT(report.heapGrowthMax, 4u << 20) << "the heap grew at one board size";
    }
}

class SoakTest : public GameFixture {};

// The loop with a clock we hold: the pass after a 5 s stall runs 16 updates of the real scene and
// physics, not a catch-up, and game time falls behind by the rest.
TEST_F(SoakTest, AFiveSecondStallIsFollowedByOnePassOfSixteenUpdates) {
    LoopState loop;
    DWORD now = 1000;
    InitLoop(&loop, now);
    gGameState = Playing;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(RunPass(&loop, now += 5, gStats), 5u);
    EXPECT_EQ(RunPass(&loop, now += 5000, gStats), 16u);
    EXPECT_EQ(loop.pendingMilliseconds, 0u);
    EXPECT_EQ(RunPass(&loop, now += 3, gStats), 3u);
}

// The real soak on a game that stops answering after its first probe and ignores SIGTERM: the soak
// says so, kills it and fails, long before its time is up.
TEST(SoakScriptSerialTest, AFrozenGameThatIgnoresSigtermIsCaughtAndKilled) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (std::system("command -v xdotool >/dev/null && command -v import >/dev/null") != 0) {
        GTEST_SKIP() << "xdotool or import is not installed";
    }
    const std::string command = "GAME_SOAK_GAME=" GAME_BINARY_DIR "/game GAME_SOAK_MINIMISE=0 " GAME_SOURCE_DIR
                                "/tools/soak.sh 0 240 2>&1";
    // Ignored signals stay ignored across fork and exec: the game started by the soak ignores SIGTERM.
    signal(SIGTERM, SIG_IGN);
    FILE* soak = popen(command.c_str(), "r");
    signal(SIGTERM, SIG_DFL);
    ASSERT_NE(soak, nullptr);
    const auto start = std::chrono::steady_clock::now();
    std::string output;
    pid_t game = 0;
    bool frozen = false;
    char line[512];
    while (std::fgets(line, sizeof line, soak)) {
        output += line;
        std::sscanf(line, "real: game pid %d", &game);
        if (!frozen && game > 0 && std::string(line).find("the game answered (probe 1)") != std::string::npos) {
            frozen = kill(game, SIGSTOP) == 0;
        }
    }
    const int status = pclose(soak);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(frozen) << output;
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("!! the game stopped answering"), std::string::npos) << output;
    EXPECT_NE(output.find("!! sending SIGKILL to the game"), std::string::npos) << output;
    EXPECT_LT(seconds, 120.0) << output;
    EXPECT_NE(kill(game, 0), 0) << "the game is still there";
    EXPECT_NE(output.find("\nsoak: FAILED; checked: real game answering S"), std::string::npos) << output;
}

// A real soak too short for its warm-up ends with one verdict line that names the checks it did
// not run.
TEST(SoakScriptSerialTest, AShortRunEndsWithAVerdictNamingTheChecksThatRan) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (std::system("command -v xdotool >/dev/null && command -v import >/dev/null") != 0) {
        GTEST_SKIP() << "xdotool or import is not installed";
    }
    const std::string command = "GAME_SOAK_GAME=" GAME_BINARY_DIR "/game GAME_SOAK_MINIMISE=0 " GAME_SOURCE_DIR
                                "/tools/soak.sh 0 3 2>&1";
    FILE* soak = popen(command.c_str(), "r");
    ASSERT_NE(soak, nullptr);
    std::string output, last;
    char line[512];
    while (std::fgets(line, sizeof line, soak)) {
        output += line;
        last = line;
    }
    EXPECT_EQ(pclose(soak), 0) << output;
    EXPECT_EQ(last.rfind("soak: passed; checked: real game answering S (", 0), 0u) << output;
    EXPECT_NE(last.find("; not checked: in-process soak; real game's memory and open files"), std::string::npos)
        << output;
}

}  // namespace
