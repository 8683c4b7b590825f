// BenchVerdictsTest.cpp -- the benchmark table's verdicts: "met" only for a figure measured against a
// yardstick that drew the game's picture.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Verdicts.h"

namespace {

bool Met(const Row& row) { return row.verdict == "met"; }

// A child that waits to be killed, and is reaped once the test is done with it.
struct Child {
    pid_t pid = fork();
    Child() {
        if (pid == 0) {
            for (;;) pause();
        }
    }
    void Kill() { kill(pid, SIGKILL); }
    void Reap() {
        if (pid > 0) waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Child() {
        if (pid > 0) {
            Kill();
            Reap();
        }
    }
};

TEST(BenchVerdicts, KilledGameLeavesTheMemoryRowUnmeasured) {
    Child game;
    ASSERT_GT(game.pid, 0);
    const std::string base = "102400";
    // Alive, its peak is read, and the row judges it.
    const std::string alive = PeakResidentKb(game.pid);
    double kb = 0;
    ASSERT_TRUE(ReadFigure(alive.c_str(), &kb)) << "'" << alive << "'";
    EXPECT_NE(MemoryRow(alive.c_str(), base.c_str()).verdict, kNoVerdict);

    // Killed before the read: as a zombie and once reaped, there is nothing to read.
    game.Kill();
    siginfo_t info = {};
    ASSERT_EQ(waitid(P_PID, id_t(game.pid), &info, WEXITED | WNOWAIT), 0);
    const std::string zombie = PeakResidentKb(game.pid);
    game.Reap();
    EXPECT_EQ(zombie, "");
    for (const std::string& peak : {zombie, std::string()}) {
        const Row row = MemoryRow(peak.c_str(), base.c_str());
        EXPECT_FALSE(Met(row));
        EXPECT_EQ(row.verdict, kNoVerdict);
        EXPECT_NE(row.figure.find("not measured"), std::string::npos) << row.figure;
    }
}

TEST(BenchVerdicts, FiguresHandedOverAsText) {
    const struct {
        const char* text;
        bool read;
        double value;
    } cases[] = {
        {"131072", true, 131072}, {"138.4\n", true, 138.4}, {nullptr, false, 0}, {"", false, 0},
        {"0", false, 0},          {"-5", false, 0},         {"12x", false, 0},  {"nan", false, 0},
        {"inf", false, 0},        {"abc", false, 0},
    };
    for (const auto& c : cases) {
        double value = -1;
        EXPECT_EQ(ReadFigure(c.text, &value), c.read) << (c.text ? c.text : "(null)");
        if (c.read) {
            EXPECT_DOUBLE_EQ(value, c.value);
        }
    }
    // Every row that reads the environment says what is missing instead of judging it.
    for (const char* missing : {static_cast<const char*>(nullptr), "", "0", "garbage"}) {
        EXPECT_FALSE(Met(MemoryRow(missing, "102400")));
        EXPECT_FALSE(Met(MemoryRow("131072", missing)));
        EXPECT_FALSE(Met(StartupRow(missing, "104")));
        EXPECT_FALSE(Met(StartupRow("120", missing)));
    }
    EXPECT_TRUE(Met(MemoryRow("131072", "102400")));
    EXPECT_EQ(MemoryRow("300000", "100000").verdict, "MISSED");
    // The goal as printed: 1.304 shows as 1.30.
    EXPECT_TRUE(Met(StartupRow("130.4", "100")));
    EXPECT_EQ(StartupRow("130.6", "100").verdict, "MISSED");
}

// Pictures of 4x3 pixels; the corner left out is the top-left 2x1.
TEST(BenchVerdicts, YardstickWithAnotherPictureHasNoVerdict) {
    const std::vector<std::uint32_t> game(12, 0xFF336699u);
    std::vector<std::uint32_t> inCorner = game, offByOne = game, elsewhere = game;
    inCorner[0] = inCorner[1] = 0xFFFFFFFFu;
    for (std::uint32_t& p : offByOne) p += 0x010101u;
    elsewhere[5] = 0xFF000000u;
    EXPECT_DOUBLE_EQ(SamePixels(game, inCorner, 4, 2, 1), 1.0);
    EXPECT_DOUBLE_EQ(SamePixels(game, offByOne, 4, 2, 1), 1.0);
    EXPECT_DOUBLE_EQ(SamePixels(game, elsewhere, 4, 2, 1), 9.0 / 10.0);
    EXPECT_DOUBLE_EQ(SamePixels(game, std::vector<std::uint32_t>(8, 0xFF336699u), 4, 2, 1), 0.0);

    // Fast enough either way: only the picture decides whether it is judged.
    EXPECT_TRUE(Met(CheapestFrameRow("frame", 7.0, 7.0, SamePixels(game, inCorner, 4, 2, 1))));
    const Row other = CheapestFrameRow("frame", 7.0, 7.0, SamePixels(game, elsewhere, 4, 2, 1));
    EXPECT_EQ(other.verdict, kNoVerdict);
    EXPECT_NE(other.figure.find("another picture"), std::string::npos) << other.figure;
    EXPECT_EQ(CheapestFrameRow("frame", 9.0, 7.0, 1.0).verdict, "MISSED");
    EXPECT_EQ(CheapestFrameRow("frame", 0.0, 7.0, 1.0).verdict, kNoVerdict);

    // The one-by-one yardstick does not draw the way the game draws: it is reported, never judged.
    EXPECT_EQ(OneByOneRow("frame", 7.0, 9.0).verdict, "");
}

TEST(BenchVerdicts, RealLoopRowNeedsBothProgramsTimedAndTheSamePicture) {
    LoopRuns timed;
    timed.game = {10.0, 10.4, 9.8};
    timed.cheapest = {9.0, 9.2, 9.1};
    LoopRuns noGame = timed, noCheapest = timed, notCompared = timed, otherPicture = timed, same = timed, slow = timed;
    noGame.game.clear();
    noCheapest.cheapest.clear();
    otherPicture.same = 0.9;
    same.same = 0.995;
    slow.same = 1.0;
    slow.game = {12.0};
    EXPECT_EQ(RealLoopRow(9, noGame).verdict, kNoVerdict);
    EXPECT_EQ(RealLoopRow(9, noCheapest).verdict, kNoVerdict);
    const Row uncompared = RealLoopRow(9, notCompared);
    EXPECT_EQ(uncompared.verdict, kNoVerdict);
    EXPECT_NE(uncompared.figure.find("not compared"), std::string::npos) << uncompared.figure;
    EXPECT_EQ(RealLoopRow(9, otherPicture).verdict, kNoVerdict);
    EXPECT_EQ(RealLoopRow(9, same).verdict, "met");
    EXPECT_EQ(RealLoopRow(9, slow).verdict, "MISSED");
}

TEST(BenchVerdicts, LoopRunsFileTakesOnlyWellFormedLines) {
    const std::string path = testing::TempDir() + "real-loop.out";
    FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    // A run whose log stayed empty gives no median: "pair 9  9.5" is no pair.
    std::fputs("pair 9 10.5 9.5\nsame 9 0.9995\npair 9  9.5\npair 9 nan 9.5\npair 12 5 5\npair 6 4 4 4\n"
               "same 3 1.5\nsame 6 0\nframe 3 4 4\npair 3 -1 4\npair 3 4\npair 2 5 5\ncpu 9 4.4 34 3.5 31\ncpu 9 4.4 34 3.5\n",
               out);
    std::fclose(out);
    LoopRuns runs[10];
    EXPECT_EQ(ReadLoopRuns(path.c_str(), runs), 10);
    EXPECT_EQ(runs[9].cheapestOthers, std::vector<double>{31});
    EXPECT_EQ(runs[9].game, std::vector<double>{10.5});
    EXPECT_EQ(runs[9].cheapest, std::vector<double>{9.5});
    EXPECT_DOUBLE_EQ(runs[9].same, 0.9995);
    EXPECT_LT(runs[3].same, 0);
    EXPECT_DOUBLE_EQ(runs[6].same, 0);
    EXPECT_TRUE(runs[3].game.empty() && runs[3].cheapest.empty() && runs[6].game.empty());
    EXPECT_EQ(RealLoopRow(9, runs[9]).verdict, "met");
    EXPECT_EQ(RealLoopRow(6, runs[6]).verdict, kNoVerdict);
    LoopRuns none[10];
    EXPECT_EQ(ReadLoopRuns((path + ".missing").c_str(), none), 0);
    EXPECT_EQ(RealLoopRow(9, none[9]).verdict, kNoVerdict);
    std::remove(path.c_str());
}

}  // namespace
