// SoakTest.cpp -- the whole game on a real device for a minute of game time with random play,
// rebuilds and device losses; and a five-second stall answered by one pass of 16 updates.
#include <gtest/gtest.h>

#include <AL/alut.h>
#include <btBulletDynamicsCommon.h>

#include <cstdio>

#include "../bench/PreparedInput.h"
#include "../bench/SoakRun.h"
#include "App/App.h"
#include "App/MainLoop.h"
#include "App/PhysicsWorld.h"
#include "App/Sound.h"
#include "Game/GameState.h"
#include "Game/Scene.h"
#include "Graphics/Stats.h"
#include "GraphicsFixture.h"
#include "Sanitizers.h"

namespace {


class SoakTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OpenGraphics()) GTEST_SKIP() << "no display";
        CreatePhysicsWorld();
        InitSound();
        gInput = &input;
        gStats = new Stats();
        InitStats(gStats);
        SceneInit();
        gGameState = Playing;
    }
    void TearDown() override {
        if (!gStats) return;
        SceneShutdown();
        ReleaseStats(gStats);
        delete gStats;
        gStats = nullptr;
        gInput = nullptr;
        alutExit();
        DestroyPhysicsWorld();
        CloseGraphics();
    }

    PreparedInput input;
};

TEST_F(SoakTest, AMinuteOfRandomPlayKeepsCountsMemoryAndFilesFlat) {
    // 60,000 updates, a frame every 32, a device loss every 150 frames; warm after 10 s.
    const SoakReport report = RunSoak(&input, 60000, 32, 150, 10000, 20240611u);
    std::printf("soak: %llu updates, %llu frames, %u rebuilds, %u device losses, %u clicks; rss %ld -> max %ld KiB, "
                "files %d -> max %d\n",
                static_cast<unsigned long long>(report.updates), static_cast<unsigned long long>(report.frames),
                report.rebuilds, report.deviceLosses, report.clicks, report.rssAfterWarmupKb, report.rssMaxKb,
                report.fdsAfterWarmup, report.fdsMax);
    EXPECT_EQ(report.updates, 60000u);
    EXPECT_GT(report.rebuilds, 10u);
    EXPECT_GT(report.deviceLosses, 5u);
    EXPECT_GT(report.clicks, 50u);
    EXPECT_EQ(report.countMismatches, 0u) << report.firstMismatch;
    EXPECT_LE(report.fdsMax, report.fdsAfterWarmup) << "open files grew";
    if (kResidentMemoryIsMeaningful) {
        EXPECT_LT(report.rssMaxKb - report.rssAfterWarmupKb, 24 * 1024) << "resident memory grew";
    }
}

// The loop's own arithmetic with a clock we hold: the pass after a 5 s stall runs 16 updates of
// the real scene and physics, not a catch-up, and game time falls behind by the rest.
TEST_F(SoakTest, AFiveSecondStallIsFollowedByOnePassOfSixteenUpdates) {
    LoopState loop;
    DWORD now = 1000;
    InitLoop(&loop, now);
    auto pass = [&](DWORD advance) {
        now += advance;
        BeginPass(&loop, now, gStats);
        unsigned updates = 0;
        while (loop.pendingMilliseconds >= 1) {
            SceneUpdate(0.001f);
            gDynamicsWorld->stepSimulation(0.001f, 1, 0.016f);
            CountUpdate(&loop, gStats);
            ++updates;
        }
        RenderFrame();
        return updates;
    };
    for (int i = 0; i < 20; ++i) EXPECT_EQ(pass(5), 5u);
    EXPECT_EQ(pass(5000), 16u);
    EXPECT_EQ(loop.pendingMilliseconds, 0u);
    EXPECT_EQ(pass(3), 3u);
}

}  // namespace
