// SoakTest.cpp -- the whole game through its own main loop on a real device for half a minute of
// game time, from the title screen on, with a player's input through the X server, rebuilds and device
// losses; a five-second stall answered by one pass of 16 updates; and the real soak script's
// verdicts on a game that freezes or ends by itself, a failed screenshot and a short run.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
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

// The real soak run by its script on the game, with the settings given, its build folder (and
// so the game's caches) in a scratch folder; each line of its output goes to a watcher.
class SoakScriptSerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        if (std::system("command -v xdotool >/dev/null && command -v import >/dev/null") != 0) {
            GTEST_SKIP() << "xdotool or import is not installed";
        }
        char pattern[] = "/tmp/game-soak-script-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
    }
    void TearDown() override {
        if (!scratch.empty()) std::system(("rm -rf '" + scratch + "'").c_str());
    }

    // The script's wait status for a real run of the wall seconds; `settings` opens the command.
    int Soak(const std::string& settings, int seconds, const std::function<void(const std::string&)>& watch = {}) {
        const std::string command = settings + " GAME_SOAK_BUILD_DIR='" + scratch + "' GAME_SOAK_GAME=" GAME_BINARY_DIR
                                    "/game GAME_SOAK_MINIMISE=0 " GAME_SOURCE_DIR "/tools/soak.sh 0 " +
                                    std::to_string(seconds) + " 2>&1";
        const auto start = std::chrono::steady_clock::now();
        FILE* soak = popen(command.c_str(), "r");
        if (!soak) return -1;
        char line[512];
        while (std::fgets(line, sizeof line, soak)) {
            output += line;
            last = line;
            std::sscanf(line, "real: game pid %d", &game);
            if (watch) watch(line);
        }
        const int status = pclose(soak);
        wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return status;
    }

    // A watcher that sends the game the signal once it has answered the soak's first probe.
    std::function<void(const std::string&)> SignalOnFirstAnswer(int signal) {
        return [this, signal](const std::string& line) {
            if (!signalled && game > 0 && line.find("the game answered (probe 1)") != std::string::npos) {
                signalled = kill(game, signal) == 0;
            }
        };
    }

    std::string scratch;
    std::string output, last;
    pid_t game = 0;
    bool signalled = false;
    double wallSeconds = 0.0;
};

// A game that stops answering after its first probe and ignores SIGTERM: the soak says so,
// kills it and fails, long before its time is up.
TEST_F(SoakScriptSerialTest, AFrozenGameThatIgnoresSigtermIsCaughtAndKilled) {
    // Ignored signals stay ignored across exec: the game started by the soak ignores SIGTERM.
    const int status = Soak("trap '' TERM;", 240, SignalOnFirstAnswer(SIGSTOP));
    ASSERT_TRUE(signalled) << output;
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("!! the game stopped answering"), std::string::npos) << output;
    EXPECT_NE(output.find("!! sending SIGKILL to the game"), std::string::npos) << output;
    EXPECT_LT(wallSeconds, 120.0) << output;
    EXPECT_NE(kill(game, 0), 0) << "the game is still there";
    EXPECT_NE(output.find("\nsoak: FAILED; checked: real game answering S"), std::string::npos) << output;
}

// A game that ends by itself mid-run, with status 0 (as on SIGTERM), fails the soak, which
// does not claim to have ended it on Esc.
TEST_F(SoakScriptSerialTest, AGameThatEndsByItselfMidRunFailsTheSoak) {
    const int status = Soak("", 240, SignalOnFirstAnswer(SIGTERM));
    ASSERT_TRUE(signalled) << output;
    EXPECT_NE(status, 0) << output;
    EXPECT_EQ(output.find("!! exit status"), std::string::npos) << "the game did not end with status 0: " << output;
    EXPECT_NE(output.find("!! the game ended by itself"), std::string::npos) << output;
    EXPECT_EQ(last.rfind("soak: FAILED; checked: real game answering S (", 0), 0u) << output;
    EXPECT_EQ(last.find("Esc"), std::string::npos) << output;
    EXPECT_LT(wallSeconds, 120.0) << output;
}

// A screenshot that fails, or writes nothing, fails the soak by name, though the next one works:
// no answer is read from a picture that was not taken.
TEST_F(SoakScriptSerialTest, AFailedScreenshotIsAFailedCheck) {
    const struct {
        const char* name;
        const char* first;  // what the capture does the first time
    } cases[] = {{"fails", "exit 1"}, {"writes nothing", "exit 0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string capture = scratch + "/capture-" + std::to_string(&c - cases);
        std::ofstream(capture) << "#!/bin/sh\nif [ ! -e \"$0.taken\" ]; then : >\"$0.taken\"; " << c.first
                               << "; fi\nexec import -window root -crop \"$1\" rgb:-\n";
        ASSERT_EQ(chmod(capture.c_str(), 0755), 0);
        output.clear();
        const int status = Soak("GAME_SOAK_CAPTURE='" + capture + "'", 20);
        EXPECT_NE(status, 0) << output;
        EXPECT_NE(output.find("!! a screenshot of the game's window failed (" + capture + ")"), std::string::npos)
            << output;
        EXPECT_EQ(output.find("the game answered"), std::string::npos) << output;
        EXPECT_EQ(last.rfind("soak: FAILED; ", 0), 0u) << output;
    }
}

// A real soak too short for its warm-up ends with one verdict line that names the checks it
// ran, ending the game on Esc among them, and those it did not.
TEST_F(SoakScriptSerialTest, AShortRunEndsWithAVerdictNamingTheChecksThatRan) {
    EXPECT_EQ(Soak("", 3), 0) << output;
    EXPECT_EQ(last.rfind("soak: passed; checked: real game answering S (", 0), 0u) << output;
    EXPECT_NE(last.find("); real game ending on Esc; not checked: in-process soak; real game's memory and open files"),
              std::string::npos)
        << output;
}

}  // namespace
