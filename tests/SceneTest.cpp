// SceneTest.cpp -- the game flow and keys of SceneUpdate, and the scene's life on a real device.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "App/App.h"
#include "App/MainLoop.h"
#include "App/Input.h"
#include "App/PhysicsWorld.h"
#include "Game/GameState.h"
#include "Game/Scene.h"
#include "Game/Hud.h"
#include "Game/World.h"
#include "Graphics/Asset.h"
#include "Graphics/Camera.h"
#include "Graphics/Mesh.h"
#include "Graphics/Stats.h"
#include "GameFixture.h"
#include "GraphicsFixture.h"
#include "DeviceDiagnostics.h"
#include "Sanitizers.h"
#include "AssetSupport.h"
#include "AllocationCount.h"
#include "TextureFixture.h"

namespace {

// What a World saw of the program when it was built: each World reads the mouse position
// once, in its constructor, and the scene reads it nowhere else.
struct Construction {
    // Each field is copied from the globals at the moment GetMouseX runs, so a case can tell which
    // screen and which settings a rebuild saw.
    GameState state;
    unsigned dimension;
    unsigned numColors;
    std::int32_t rigidBodies;  // bodies still counted: 0 when the old World went first
};

// Presses the codes given for the next poll, for that poll only; the mouse stands still.
class ScriptedInput : public Input {
public:
    // The codes wait in next until the following PollInput moves them into current, and the poll
    // after that clears them, so one Press lasts exactly one poll.
    void Press(std::initializer_list<InputCode> codes) { next.assign(codes); }

    // Replacing rather than merging means a poll with no Press before it leaves no key or button
    // down.
    void PollInput() override {
        current = next;
        next.clear();
    }
    void BeforeDeviceReset() override {}
    void AfterDeviceReset() override {}
    // A scripted key counts as both held and newly pressed during its poll, so code that checks
    // either one reacts the same way.
    bool IsKeyDown(InputCode code) override { return Has(code); }
    bool IsKeyPressed(InputCode code) override { return Has(code); }
    // Queries for MouseLeft2 are folded onto MouseLeft, so a scripted MouseLeft answers both
    // codes; no button is ever reported released.
    bool IsButtonDown(InputCode code) override { return Has(Left(code)); }
    bool IsButtonPressed(InputCode code) override { return Has(Left(code)); }
    bool IsButtonReleased(InputCode) override { return false; }
    float GetMouseX() override {
        // Every call logs a Construction, so constructions.size() counts Worlds built.
        // rigidBodyCount is taken from the installed Stats, or -1 when none is installed.
        constructions.push_back(
            Construction{gGameState, gDimension, gNumColors, gStats ? gStats->rigidBodyCount : -1});
        return mouseX;
    }
    float GetMouseY() override { return mouseY; }
    float GetMouseDeltaX() override { return 0.0f; }
    float GetMouseDeltaY() override { return 0.0f; }
    float GetMouseWheel() override { return 0.0f; }

    std::vector<Construction> constructions;
    // A little off the centre, so that the pick ray meets a face of the shell, not an edge.
    float mouseX = 660.0f;
    float mouseY = 420.0f;

private:
    // Only MouseLeft2 is mapped; every other code is looked up as it stands.
    static InputCode Left(InputCode code) { return code == MouseLeft2 ? MouseLeft : code; }
    // A linear search is enough for the one or two codes a case presses; a duplicate code changes
    // nothing.
    bool Has(InputCode code) const { return std::find(current.begin(), current.end(), code) != current.end(); }

    std::vector<InputCode> next;
    std::vector<InputCode> current;
};

// A real World in a real physics world, with a cube mesh that has no device behind it.
class SceneFlowTest : public ::testing::Test {
protected:
    // The globals are set before the World is built, so its constructor reads the Title screen, a
    // board of 4 and 3 colours, and a fresh Stats whose counts start at 0.
    void SetUp() override {
        CreatePhysicsWorld();
        stats = Stats{};
        gStats = &stats;
        gInput = &input;
        gGameState = Title;
        gDimension = 4;
        gNumColors = 3;
        gShowStats = false;
        // The cube mesh has no device behind it, so the flow tests never touch a GPU.
        gCubeMesh = new Mesh(nullptr, CubeMeshData, nullptr);
        gCamera = InitCamera(0.0f, 0.0f, -150.0f, 0.0f, 0.0f, 0.0f);
        gWorld = new World(20.0f);
        // Building the World in SetUp already read the mouse once; clearing here leaves only
        // rebuilds made by updates in the log.
        input.constructions.clear();
    }
    // TearDown deletes what SetUp made in reverse order and puts the globals back to the same
    // defaults, so every test begins alike.
    void TearDown() override {
        DeleteWorld(gWorld);
        gWorld = nullptr;
        delete gCamera;
        gCamera = nullptr;
        ReleaseRetiredCameras();
        DeleteMesh(gCubeMesh);
        gCubeMesh = nullptr;
        gInput = nullptr;
        gStats = nullptr;
        gGameState = Title;
        gDimension = 4;
        gNumColors = 3;
        gShowStats = false;
        // This comes last, after DeleteWorld, because the World's bodies live in this physics
        // world.
        DestroyPhysicsWorld();
    }

    // One update with the given codes pressed. The old World is marked through the low
    // turning point of its pulse, which one update never reaches; a new World has its own.
    void Update(std::initializer_list<InputCode> codes) {
        gWorld->pulseMin = kMarker;
        input.Press(codes);
        SceneUpdate(0.001f);
    }
    // The check is true only while gWorld still carries the marker set in Update, that is, when no
    // update replaced the World.
    bool SameWorld() const { return gWorld->pulseMin == kMarker; }

    static constexpr float kMarker = 0.5f;
    ScriptedInput input;
    Stats stats{};
};

// Each case starts from a fresh World built with its own settings. Some traces: "= up to 9" goes
// from 8 to 9 with one rebuild; "= at 9" makes no rebuild. "space after a loss" logs one rebuild
// whose state is still GameOver, so the World is rebuilt before the state changes to Playing. "=
// and 0 together" logs 5,3 and then 5,4, so keys are handled in order and each one rebuilds.
TEST_F(SceneFlowTest, StatesAndKeysMoveTheFlowAndRebuildAsTheTableSays) {
    struct Case {
        const char* name;
        GameState from;
        unsigned dimension;
        unsigned numColors;
        std::initializer_list<InputCode> keys;
        GameState to;
        std::vector<Construction> built;  // rigidBodies of every entry is 0
        bool statsShown;
    };
    const Case cases[] = {
        {"space on title", Title, 4, 3, {KeySpace}, Rules, {}, false},
        {"click on title", Title, 4, 3, {MouseLeft}, Rules, {}, false},
        {"space on rules", Rules, 4, 3, {KeySpace}, Controls, {}, false},
        {"space on controls", Controls, 4, 3, {KeySpace}, Playing, {}, false},
        {"space in play", Playing, 4, 3, {KeySpace}, Playing, {}, false},
        {"space after a loss", GameOver, 4, 3, {KeySpace}, Playing, {{GameOver, 4, 3, 0}}, false},
        {"click after a win", Won, 4, 3, {MouseLeft}, Playing, {{Won, 4, 3, 0}}, false},
        {"R on title", Title, 4, 3, {KeyR}, Playing, {{Title, 4, 3, 0}}, false},
        {"R in play", Playing, 4, 3, {KeyR}, Playing, {{Playing, 4, 3, 0}}, false},
        {"= on title", Title, 4, 3, {KeyEquals}, Title, {{Title, 5, 3, 0}}, false},
        {"= at 9", Playing, 9, 3, {KeyEquals}, Playing, {}, false},
        {"= up to 9", Playing, 8, 3, {KeyEquals}, Playing, {{Playing, 9, 3, 0}}, false},
        {"0 up to 5", Playing, 4, 4, {Key0}, Playing, {{Playing, 4, 5, 0}}, false},
        {"- in a won game", Won, 4, 3, {KeyMinus}, Won, {{Won, 3, 3, 0}}, false},
        {"- at 3", Playing, 3, 3, {KeyMinus}, Playing, {}, false},
        {"0 in play", Playing, 4, 3, {Key0}, Playing, {{Playing, 4, 4, 0}}, false},
        {"0 at 5", Playing, 4, 5, {Key0}, Playing, {}, false},
        {"9 in play", Playing, 4, 3, {Key9}, Playing, {{Playing, 4, 2, 0}}, false},
        {"9 at 2", Playing, 4, 2, {Key9}, Playing, {}, false},
        {"= after a loss", GameOver, 4, 3, {KeyEquals}, GameOver, {{GameOver, 5, 3, 0}}, false},
        {"space and R after a loss", GameOver, 4, 3, {KeySpace, KeyR}, Playing,
         {{GameOver, 4, 3, 0}, {Playing, 4, 3, 0}}, false},
        {"= and 0 together", Rules, 4, 3, {KeyEquals, Key0}, Rules, {{Rules, 5, 3, 0}, {Rules, 5, 4, 0}}, false},
        {"every setting at its limit", Playing, 9, 5, {KeyEquals, Key0}, Playing, {}, false},
        {"S on title", Title, 4, 3, {KeyS2}, Title, {}, true},
        {"S after a win", Won, 4, 3, {KeyS2}, Won, {}, true},
        {"the other S code", Title, 4, 3, {KeyS}, Title, {}, false},
    };
    // gShowStats is reset for every case, so only the S keys can turn it on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gDimension = c.dimension;
        gNumColors = c.numColors;
        // The World is rebuilt so that its constructor sees the case's dimension and colour count;
        // the log is cleared afterwards to drop that construction.
        DeleteWorld(gWorld);
        gWorld = new World(20.0f);
        gGameState = c.from;
        gShowStats = false;
        input.constructions.clear();

        Update(c.keys);

        EXPECT_EQ(gGameState, c.to);
        EXPECT_EQ(gShowStats, c.statsShown);
        // An ASSERT and not an EXPECT, so the index loop below never reads past the end of either
        // vector.
        ASSERT_EQ(input.constructions.size(), c.built.size());
        for (std::size_t i = 0; i < c.built.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(input.constructions[i].state, c.built[i].state);
            EXPECT_EQ(input.constructions[i].dimension, c.built[i].dimension);
            EXPECT_EQ(input.constructions[i].numColors, c.built[i].numColors);
            // A count of 0 shows the previous World's bodies were gone from Stats before the new
            // World was built, so the old World was deleted first.
            EXPECT_EQ(input.constructions[i].rigidBodies, 0) << "the old World was still there";
        }
        EXPECT_EQ(SameWorld(), c.built.empty());
        // With no rebuild, the case's starting settings must hold. Otherwise the last rebuild's
        // settings must hold: for "9 in play" that is 4 and 2.
        const Construction last = c.built.empty() ? Construction{c.from, c.dimension, c.numColors, 0} : c.built.back();
        EXPECT_EQ(gDimension, last.dimension);
        EXPECT_EQ(gNumColors, last.numColors);
        EXPECT_EQ(gWorld->dimension, last.dimension);
        EXPECT_EQ(gWorld->numColors, last.numColors);
    }
}

TEST_F(SceneFlowTest, AKeyAtItsLimitLeavesTheBoardAsItWas) {
    gDimension = 9;
    DeleteWorld(gWorld);
    gWorld = new World(20.0f);
    gGameState = Playing;
    // This is set after the World is built, so only the global is at 2, the lowest value the table
    // allows ("9 at 2" makes no rebuild).
    gNumColors = 2;
    // A click in play selects a cube, which gives the next step a selection to keep.
    Update({MouseLeft});
    Cube* selected = gWorld->selected;
    Cube* start = gWorld->startCube;
    Cube* goal = gWorld->goalCube;
    ASSERT_NE(selected, nullptr);
    input.constructions.clear();

    // Both keys are at their limits, so nothing is rebuilt, and the selection, start and goal
    // pointers must stay the same.
    Update({KeyEquals, Key9});

    EXPECT_TRUE(input.constructions.empty());
    EXPECT_EQ(gWorld->selected, selected);
    EXPECT_EQ(gWorld->startCube, start);
    EXPECT_EQ(gWorld->goalCube, goal);
}

TEST_F(SceneFlowTest, TheClickThatStartsPlayAlsoPicksButSpaceDoesNot) {
    struct Case {
        const char* name;
        GameState from;
        InputCode key;
        bool picks;
    };
    // A click on the rules only moves on to the controls, while a click that starts or restarts
    // play also picks. Space never picks.
    const Case cases[] = {
        {"click leaving the controls", Controls, MouseLeft, true},
        {"space leaving the controls", Controls, KeySpace, false},
        {"click restarting a lost game", GameOver, MouseLeft, true},
        {"click on the rules", Rules, MouseLeft, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteWorld(gWorld);
        gWorld = new World(20.0f);
        gGameState = c.from;

        Update({c.key});

        // gWorld is re-read after the update because a restart replaces it.
        ASSERT_NE(gWorld, nullptr);
        if (c.picks) {
            ASSERT_NE(gWorld->selected, nullptr);
            // The pick must point into the current World's cubes, not into a World that was
            // deleted during the restart.
            EXPECT_NE(std::find(gWorld->cubes.begin(), gWorld->cubes.end(), gWorld->selected), gWorld->cubes.end());
        } else {
            EXPECT_EQ(gWorld->selected, nullptr);
        }
    }
}

// Traced: from 4,3, minus rebuilds at 3,3, 9 rebuilds at 3,2, R rebuilds at 3,2, and space after
// the loss rebuilds at 3,2. That makes four constructions, and the settings survive both restarts.
TEST_F(SceneFlowTest, SettingsLastAcrossRestarts) {
    gGameState = Playing;
    Update({KeyMinus});
    Update({Key9});
    Update({KeyR});
    gGameState = GameOver;
    Update({KeySpace});

    EXPECT_EQ(gGameState, Playing);
    EXPECT_EQ(gWorld->dimension, 3u);
    EXPECT_EQ(gWorld->numColors, 2u);
    ASSERT_EQ(input.constructions.size(), 4u);
    EXPECT_EQ(input.constructions.back().dimension, 3u);
    EXPECT_EQ(input.constructions.back().numColors, 2u);
}

TEST_F(SceneFlowTest, TheWorldIsUpdatedOnEveryScreen) {
    // Playing is not listed. An empty update on each listed screen must still move the pulse and
    // must never rebuild.
    for (GameState state : {Title, Rules, Controls, GameOver, Won}) {
        gGameState = state;
        const float pulse = gWorld->pulseScale;
        Update({});
        EXPECT_NE(gWorld->pulseScale, pulse) << "state " << state;
        EXPECT_TRUE(SameWorld());
    }
}

// The whole scene on a real device, as the program sets it up.
class SceneDeviceTest : public GameFixture {
protected:
    // StartGame is given the scripted input, so each code the scene reads comes from the script.
    void SetUp() override { StartGame(&input); }

    // The colour and depth buffers are cleared in separate calls before a full SceneRender. The
    // returned pixels make two calls comparable value by value.
    std::vector<std::uint32_t> Frame() {
        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF4C4C4Cu, 1.0f, 0);
        gDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        gDevice->BeginScene();
        SceneRender();
        gDevice->EndScene();
        return ReadBack();
    }

    ScriptedInput input;
};

// The second field of /proc/self/statm is resident pages, and it is converted to KiB by the page
// size: with 4096-byte pages, 1000 pages give 4000. If the file cannot be opened or parsed, the
// result is 0.
long ResidentKilobytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST_F(SceneDeviceTest, InitMakesTheSceneAndShutdownTakesItAllDown) {
    ASSERT_NE(gImporter, nullptr);
    ASSERT_NE(gCubeMesh, nullptr);
    ASSERT_NE(gCamera, nullptr);
    EXPECT_FLOAT_EQ(gCamera->position.z, -150.0f);
    ASSERT_NE(gWorld, nullptr);
    EXPECT_EQ(gWorld->camera, gCamera);
    EXPECT_EQ(gWorld->dimension, 4u);
    ASSERT_NE(gHud, nullptr);

    ASSERT_NE(gAssets, nullptr);
    // One asset is loaded: the ground model, read from res/ground_normals.obj.
    ASSERT_EQ(gAssets->size(), 1u);
    const Asset* ground = gAssets->front();
    ASSERT_NE(ground->mesh, nullptr) << "res/ground_normals.obj did not load";
    EXPECT_EQ(ground->position.x, 0.0f);
    EXPECT_EQ(ground->position.y, -150.0f);
    EXPECT_EQ(ground->position.z, 0.0f);
    EXPECT_EQ(ground->position.w, 0.0f);

    ASSERT_NE(gGroundPlane, nullptr);
    // The plane is a body with no mesh; what the player sees of the ground is the asset.
    EXPECT_EQ(gGroundPlane->mesh, nullptr);
    ASSERT_NE(gGroundPlane->body, nullptr);
    EXPECT_EQ(gGroundPlane->body->desc.group, GroundGroup);
    EXPECT_EQ(gGroundPlane->position.y, -150.0f);

    // The shell, its core and the plane have bodies; the ground model has none.
    EXPECT_EQ(gStats->rigidBodyCount, static_cast<std::int32_t>(gWorld->cubes.size()) + 2);

    // Both counts are read before shutdown because they are the only ones expected to remain
    // afterwards.
    const unsigned groundTriangles = ground->meshData->primitiveCount;
    const unsigned groundVertices = ground->meshData->vertexCount;
    SceneShutdown();

    EXPECT_EQ(gGroundPlane, nullptr);
    EXPECT_EQ(gWorld, nullptr);
    EXPECT_EQ(gHud, nullptr);
    EXPECT_EQ(gCamera, nullptr);
    EXPECT_EQ(gImporter, nullptr);
    EXPECT_EQ(gCubeMesh, nullptr);
    EXPECT_EQ(gStats->rigidBodyCount, 0);
    // Only the assets, which live to the end of the run, are still counted.
    EXPECT_EQ(gStats->triangleCount, static_cast<std::int32_t>(groundTriangles));
    EXPECT_EQ(gStats->vertexCount, static_cast<std::int32_t>(groundVertices));
    ASSERT_NE(gAssets, nullptr);
    EXPECT_EQ(gAssets->size(), 1u);
}

TEST_F(SceneDeviceTest, FramesOfEveryScreenAllocateNothing) {
    // Only the C++ allocation count is compared below.
    if (CountAllocations().c == 0) GTEST_SKIP() << "the sanitizers own the allocator";
    for (GameState state : {Title, Rules, Controls, Playing, GameOver, Won}) {
        gGameState = state;
        // The statistics are turned on so that drawing them is measured as well.
        gShowStats = true;
        // Mesa compiles a program's variants at their first use, which can come some frames in.
        for (int i = 0; i < 10; ++i) RenderFrame();
        const std::uint64_t before = CountAllocations().cpp;
        for (int i = 0; i < 5; ++i) RenderFrame();
        // Five frames after ten frames of warm-up must allocate nothing at all, on each screen in
        // turn.
        EXPECT_EQ(CountAllocations().cpp - before, 0u) << "state " << state;
    }
}

TEST_F(SceneDeviceTest, TheStatisticsAreDrawnOverTheScreens) {
    // The orange figures run from x = 5 into the title picture, which starts at x = 128.
    auto orangeIn = [](const std::vector<std::uint32_t>& frame) {
        // A pixel counts as orange when red is above 200, green is between 60 and 140, and blue is
        // below 90. Turning the statistics on must add more than 300 such pixels.
        return FindPixels(frame, 130, 0, 420, 160, [](std::uint32_t p) {
                   return Red(p) > 200 && Green(p) > 60 && Green(p) < 140 && Blue(p) < 90;
               }).count;
    };
    gGameState = Title;
    gShowStats = false;
    const int without = orangeIn(Frame());
    gShowStats = true;
    const int with = orangeIn(Frame());
    EXPECT_GT(with, without + 300);
}

// Each part counts by what its absence changes: the World shows in play and behind the end
// screens (the title picture covers it), the Hud on every screen but play, the ground model
// on every screen.
TEST_F(SceneDeviceTest, TheWorldTheHudAndTheAssetsAreDrawnOnTheirScreens) {
    const struct {
        GameState state;
        bool worldShows, hudShows;
    } cases[] = {{Playing, true, false}, {GameOver, true, true}, {Won, true, true}, {Title, false, true}};
    gShowStats = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        gGameState = c.state;
        const std::vector<std::uint32_t> whole = Frame();
        World* world = nullptr;
        // Swapping a global with null hides one part for one frame. If that frame differs from the
        // whole frame, the part drew something visible. The swap back restores the same pointer.
        std::swap(world, gWorld);
        const bool worldShows = Frame() != whole;
        std::swap(world, gWorld);
        Hud* hud = nullptr;
        std::swap(hud, gHud);
        const bool hudShows = Frame() != whole;
        std::swap(hud, gHud);
        std::vector<Asset*>* assets = nullptr;
        std::swap(assets, gAssets);
        const bool assetsShow = Frame() != whole;
        std::swap(assets, gAssets);
        EXPECT_EQ(worldShows, c.worldShows);
        EXPECT_EQ(hudShows, c.hudShows);
        EXPECT_TRUE(assetsShow);
    }
}

TEST_F(SceneDeviceTest, TheSceneDrawsTheSameAfterAHundredDeviceResets) {
    // A screen of the Hud over the World, and play with the statistics over it.
    auto drawBoth = [this]() {
        gGameState = Rules;
        gShowStats = false;
        std::vector<std::uint32_t> frames = Frame();
        gGameState = Playing;
        gShowStats = true;
        const std::vector<std::uint32_t> play = Frame();
        frames.insert(frames.end(), play.begin(), play.end());
        return frames;
    };
    const std::vector<std::uint32_t> before = drawBoth();
    // Two frames of 1280 by 800 pixels each, the Rules screen followed by play.
    ASSERT_EQ(before.size(), 2u * 1280 * 800);

    long residentAfterWarmUp = 0;
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        // Losing the device must leave it waiting for a reset; ResetSceneDevice then has to bring
        // it back to D3D_OK.
        platform::LoseDevice(gDevice);
        ASSERT_EQ(gDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
        ResetSceneDevice();
        ASSERT_EQ(gDevice->TestCooperativeLevel(), D3D_OK) << "the reset did not take: something was not released";
        const std::vector<std::uint32_t> after = drawBoth();
        // Frames are drawn on every cycle, but they are compared pixel by pixel with the first
        // frames only after the first and the last reset.
        if (cycle == 0 || cycle == 99) {
            ASSERT_EQ(after.size(), before.size());
            std::size_t differing = 0;
            for (std::size_t i = 0; i < after.size(); ++i) differing += after[i] != before[i];
            EXPECT_EQ(differing, 0u);
        }
        // The baseline is taken after ten resets, so the last ninety resets must grow resident
        // memory by less than 8 MiB.
        if (cycle == 9) residentAfterWarmUp = ResidentKilobytes();
    }
    if (kResidentMemoryIsMeaningful) {
        EXPECT_LT(ResidentKilobytes() - residentAfterWarmUp, 8 * 1024) << "memory grows with every reset";
    }
}

}  // namespace
