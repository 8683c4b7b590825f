// MainLoopTest.cpp -- the game's main loop on the whole game: updates owed per pass, the rate windows,
// one physics step per update, the message pump and the quit; and the frame render on a scripted device.
#include <gtest/gtest.h>

#include <SDL/SDL.h>
#include <btBulletDynamicsCommon.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/MainLoop.h"
#include "GameFixture.h"
#include "Graphics/Camera.h"

namespace {

constexpr float kUnset = -7.0f;

Stats FreshStats() {
    Stats stats = {};
    stats.framesPerSecond = kUnset;
    stats.updatesPerSecond = kUnset;
    stats.millisecondsPerFrame = kUnset;
    return stats;
}

// The loop's rate fields go to a record of the test's own, the scene's counts stay in gStats.
class MainLoopTest : public GameFixture {};

struct PassCase {
    const char* name;
    DWORD start;
    DWORD now;
    DWORD updates;
};

TEST_F(MainLoopTest, UpdatesPerPassAreTheClampedDelta) {
    const PassCase cases[] = {
        {"no time passed", 5000, 5000, 0},
        {"one millisecond", 5000, 5001, 1},
        {"exactly sixteen", 5000, 5016, 16},
        {"forty milliseconds", 5000, 5040, 16},
        {"slow start-up", 0, 1500, 16},
        {"clock wraps", 0xFFFFFFF8u, 4, 12},
        {"clock wraps far", 0xFFFFFFF0u, 0x10, 16},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopState loop;
        InitLoop(&loop, c.start);
        Stats stats = FreshStats();
        EXPECT_EQ(RunPass(&loop, c.now, &stats), c.updates);
        EXPECT_EQ(loop.pendingMilliseconds, 0u);
        EXPECT_EQ(loop.lastFrameTime, c.now);
        EXPECT_EQ(loop.updateCount, static_cast<float>(c.updates));
    }
}

TEST_F(MainLoopTest, WrappedClockFeedsTheTrueDeltaToTheFrameWindow) {
    LoopState loop;
    InitLoop(&loop, 0xFFFFFFFAu);
    Stats stats = FreshStats();
    RunPass(&loop, 4, &stats);
    EXPECT_FLOAT_EQ(loop.frameWindowSeconds, 0.010f);
    EXPECT_EQ(stats.framesPerSecond, kUnset);
}

TEST_F(MainLoopTest, FirstPassAfterASlowStartUpClosesTheFrameWindow) {
    LoopState loop;
    InitLoop(&loop, 100);
    Stats stats = FreshStats();
    EXPECT_EQ(RunPass(&loop, 1300, &stats), 16u);
    EXPECT_EQ(stats.framesPerSecond, 1.0f);
    EXPECT_EQ(stats.millisecondsPerFrame, 1000.0f);
    // The 200 ms beyond the second are dropped, not carried into the next window.
    EXPECT_EQ(loop.frameWindowSeconds, 0.0f);
    EXPECT_EQ(loop.frameCount, 0.0f);
    RunPass(&loop, 2200, &stats);
    EXPECT_EQ(stats.framesPerSecond, 1.0f);  // 900 ms: still open
}

TEST_F(MainLoopTest, SixteenMillisecondPassesCloseTheFrameWindowOnTheSixtyThird) {
    LoopState loop;
    InitLoop(&loop, 0);
    Stats stats = FreshStats();
    DWORD now = 0;
    for (int pass = 1; pass <= 62; ++pass) RunPass(&loop, now += 16, &stats);
    EXPECT_EQ(stats.framesPerSecond, kUnset);
    EXPECT_EQ(stats.millisecondsPerFrame, kUnset);
    RunPass(&loop, now += 16, &stats);
    EXPECT_EQ(stats.framesPerSecond, 63.0f);
    EXPECT_FLOAT_EQ(stats.millisecondsPerFrame, 1000.0f / 63.0f);
    EXPECT_EQ(stats.updatesPerSecond, 1001.0f);  // 1008 updates so far
}

TEST_F(MainLoopTest, UpdateWindowClosesOnThe1001stUpdateAtAnySpeed) {
    // Every pass draws a frame: 3 ms passes are the shortest that keep this quick.
    for (DWORD passLength : {3u, 7u, 16u, 250u}) {
        SCOPED_TRACE(passLength);
        LoopState loop;
        InitLoop(&loop, 0);
        Stats stats = FreshStats();
        DWORD now = 0;
        DWORD updates = 0;
        while (stats.updatesPerSecond == kUnset && updates < 5000) updates += RunPass(&loop, now += passLength, &stats);
        EXPECT_EQ(stats.updatesPerSecond, 1001.0f);
        // The window closed on update number (updates so far) - (updates counted since).
        EXPECT_EQ(updates - static_cast<DWORD>(loop.updateCount), 1001u);
    }
}

TEST_F(MainLoopTest, EveryLaterUpdateWindowAlsoCloses1001UpdatesLater) {
    LoopState loop;
    InitLoop(&loop, 0);
    Stats stats = FreshStats();
    DWORD now = 0;
    DWORD updates = 0;
    while (updates < 3 * 1001 + 16) {
        updates += RunPass(&loop, now += 16, &stats);
        EXPECT_EQ(loop.updateCount, static_cast<float>(updates % 1001)) << "after update " << updates;
    }
    EXPECT_EQ(stats.updatesPerSecond, 1001.0f);
}

TEST_F(MainLoopTest, EveryUpdateStepsThePhysicsWorldByOneMillisecond) {
    // A free sphere high above the scene: 1000 steps of 1 ms take 62 internal steps of 16 ms.
    btSphereShape shape(1.0f);
    btDefaultMotionState motion(btTransform(btQuaternion(0, 0, 0, 1), btVector3(0, 300, 0)));
    btVector3 inertia(0, 0, 0);
    shape.calculateLocalInertia(1.0f, inertia);
    btRigidBody body(btRigidBody::btRigidBodyConstructionInfo(1.0f, &motion, &shape, inertia));
    body.setActivationState(DISABLE_DEACTIVATION);
    gDynamicsWorld->addRigidBody(&body, 2, 15);

    LoopState loop;
    InitLoop(&loop, 0);
    Stats stats = FreshStats();
    DWORD now = 0;
    DWORD updates = 0;
    // Passes of 40 ms: the 24 ms beyond the 16 updates are game time lost, not physics time.
    while (updates < 992) updates += RunPass(&loop, now += 40, &stats);
    updates += RunPass(&loop, now += 8, &stats);
    gDynamicsWorld->removeRigidBody(&body);
    EXPECT_EQ(updates, 1000u);
    EXPECT_NEAR(body.getLinearVelocity().y(), -20.0f * 62 * 0.016f, 1e-3f);
}

TEST_F(MainLoopTest, TheFrameOfAPassIsDrawnAfterItsUpdates) {
    LoopState loop;
    InitLoop(&loop, 0);
    Stats stats = FreshStats();
    RunPass(&loop, 16, &stats);
    const float distance = gCamera->distance;
    // A wheel notch through SDL's queue brings the camera one unit nearer in the next update.
    SDL_Event wheel = {};
    wheel.type = SDL_MOUSEBUTTONDOWN;
    wheel.button.button = SDL_BUTTON_WHEELUP;
    wheel.button.state = SDL_PRESSED;
    ASSERT_EQ(SDL_PushEvent(&wheel), 0);
    RunPass(&loop, 32, &stats);
    ASSERT_FLOAT_EQ(gCamera->distance, distance - 1.0f);
    D3DMATRIX drawn;
    gDevice->GetTransform(D3DTS_VIEW, &drawn);
    EXPECT_EQ(std::memcmp(&drawn, &gCamera->view, sizeof drawn), 0) << "the frame was drawn with an older view";
}

// The loop's clock for the RunMainLoop tests: 16 ms a pass; pushes SDL's quit event before the
// pass it is told to, and gives up on a loop that never ends.
struct HeldClock {
    DWORD now = 1000;
    int readings = 0;
    int quitBefore = 0;
    static HeldClock* current;

    static DWORD Read() {
        HeldClock& clock = *current;
        ++clock.readings;
        if (clock.readings == clock.quitBefore) {
            SDL_Event quit = {};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
        if (clock.readings > clock.quitBefore + 50) throw std::runtime_error("the loop never saw the quit");
        return clock.now += 16;
    }
};
HeldClock* HeldClock::current = nullptr;

TEST_F(MainLoopTest, TheLoopEndsAfterThePassInWhichTheQuitCame) {
    // The record holds a quit when the loop starts: it is cleared, and the loop runs.
    for (UINT before : {static_cast<UINT>(WM_NULL), static_cast<UINT>(WM_QUIT)}) {
        SCOPED_TRACE(before);
        HeldClock clock;
        clock.quitBefore = 3;
        HeldClock::current = &clock;
        LoopState loop;
        InitLoop(&loop, clock.now);
        Stats stats = FreshStats();
        MSG msg = {};
        msg.message = before;
        msg.wParam = 7;
        try {
            RunMainLoop(gApp, &loop, &msg, &stats, HeldClock::Read);
        } catch (const std::runtime_error& e) {
            FAIL() << e.what();
        }
        // The quit came in the first update of the third pass; its other 15 updates and its
        // frame still ran.
        EXPECT_EQ(clock.readings, 3);
        EXPECT_EQ(loop.updateCount, 48.0f);
        EXPECT_EQ(loop.frameCount, 3.0f);
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
        EXPECT_EQ(msg.wParam, 0u);
    }
}

}  // namespace

namespace {

// A device that records the frame's calls and answers Present and TestCooperativeLevel
// from a script.
struct ScriptedDevice : IDirect3DDevice9 {
    std::vector<std::string> calls;
    HRESULT presentResult = D3D_OK;
    std::vector<HRESULT> levels;  // answers of TestCooperativeLevel, in turn
    std::size_t nextLevel = 0;

    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT TestCooperativeLevel() override {
        calls.push_back("TestCooperativeLevel");
        return nextLevel < levels.size() ? levels[nextLevel++] : D3D_OK;
    }
    HRESULT Reset(D3DPRESENT_PARAMETERS*) override { return D3D_OK; }
    HRESULT Present(const RECT* source, const RECT* dest, HWND window, const RGNDATA* dirty) override {
        calls.push_back(source || dest || window || dirty ? "Present with arguments" : "Present");
        return presentResult;
    }
    HRESULT BeginScene() override {
        calls.push_back("BeginScene");
        return D3D_OK;
    }
    HRESULT EndScene() override {
        calls.push_back("EndScene");
        return D3D_OK;
    }
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD) override {
        char text[96];
        if (flags == D3DCLEAR_TARGET) {
            std::snprintf(text, sizeof text, "Clear target %08X%s", color, count || rects ? " rects" : "");
        } else if (flags == D3DCLEAR_ZBUFFER) {
            std::snprintf(text, sizeof text, "Clear z %.2f%s", z, count || rects ? " rects" : "");
        } else {
            std::snprintf(text, sizeof text, "Clear flags %u", flags);
        }
        calls.push_back(text);
        return D3D_OK;
    }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return D3D_OK; }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override { return D3D_OK; }
    HRESULT SetMaterial(const D3DMATERIAL9*) override { return D3D_OK; }
    HRESULT GetMaterial(D3DMATERIAL9*) override { return D3D_OK; }
    HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD*) override { return D3D_OK; }
    HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return D3D_OK; }
    HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override { return D3D_OK; }
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9*, IDirect3DVertexDeclaration9**) override {
        return E_FAIL;
    }
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9*) override { return D3D_OK; }
    HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9**, HANDLE*) override {
        return E_FAIL;
    }
    HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9**, HANDLE*) override {
        return E_FAIL;
    }
    HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9**, HANDLE*) override {
        return E_FAIL;
    }
    HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT) override { return D3D_OK; }
    HRESULT SetIndices(IDirect3DIndexBuffer9*) override { return D3D_OK; }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override { return D3D_OK; }
};

ScriptedDevice* gScripted = nullptr;
void RecordSceneRender() { gScripted->calls.push_back("SceneRender"); }
void RecordSceneReset() { gScripted->calls.push_back("ResetSceneDevice"); }

const std::vector<std::string> kFrame = {
    "Clear target FF4C4C4C", "Clear z 1.00", "BeginScene", "SceneRender", "EndScene", "Present",
};

TEST(RenderFrameTest, ClearsDrawsBetweenBeginAndEndAndPresents) {
    // Only a lost device starts the wait; any other failure of Present is let pass.
    for (HRESULT present : {D3D_OK, E_FAIL, D3DERR_DEVICENOTRESET}) {
        ScriptedDevice device;
        device.presentResult = present;
        gScripted = &device;
        RenderFrameOn(&device, RecordSceneRender, RecordSceneReset);
        EXPECT_EQ(device.calls, kFrame);
    }
}

TEST(RenderFrameTest, LostDeviceWaitsInTwentyMillisecondSleepsUntilItCanBeReset) {
    ScriptedDevice device;
    device.presentResult = D3DERR_DEVICELOST;
    // Lost twice, a reset that does not take, a second reset, then back.
    device.levels = {D3DERR_DEVICELOST, D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET, D3DERR_DEVICENOTRESET, D3D_OK};
    gScripted = &device;
    const DWORD before = timeGetTime();
    RenderFrameOn(&device, RecordSceneRender, RecordSceneReset);
    const DWORD elapsed = timeGetTime() - before;

    std::vector<std::string> expected = kFrame;
    for (const char* call : {"TestCooperativeLevel", "TestCooperativeLevel", "TestCooperativeLevel",
                             "ResetSceneDevice", "TestCooperativeLevel", "ResetSceneDevice", "TestCooperativeLevel"}) {
        expected.push_back(call);
    }
    EXPECT_EQ(device.calls, expected);
    EXPECT_GE(elapsed, 4u * 20u);  // one sleep after each answer but the last
}

}  // namespace
