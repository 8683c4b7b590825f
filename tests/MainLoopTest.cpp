// MainLoopTest.cpp -- the main loop's clock arithmetic: updates owed per pass and the rate windows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "App/MainLoop.h"
#include "Graphics/Stats.h"

namespace {

constexpr float kUnset = -7.0f;

Stats FreshStats() {
    Stats stats = {};
    stats.framesPerSecond = kUnset;
    stats.updatesPerSecond = kUnset;
    stats.millisecondsPerFrame = kUnset;
    return stats;
}

// One pass as the main loop runs it; returns the number of updates it ran.
int RunPass(LoopState* loop, DWORD now, Stats* stats) {
    BeginPass(loop, now, stats);
    int updates = 0;
    while (loop->pendingMilliseconds >= 1) {
        CountUpdate(loop, stats);
        ++updates;
    }
    return updates;
}

struct PassCase {
    const char* name;
    DWORD start;
    DWORD now;
    int updates;
};

TEST(MainLoopTest, UpdatesPerPassAreTheClampedDelta) {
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
    }
}

TEST(MainLoopTest, WrappedClockFeedsTheTrueDeltaToTheFrameWindow) {
    LoopState loop;
    InitLoop(&loop, 0xFFFFFFFAu);
    Stats stats = FreshStats();
    BeginPass(&loop, 4, &stats);
    EXPECT_FLOAT_EQ(loop.frameWindowSeconds, 0.010f);
    EXPECT_EQ(stats.framesPerSecond, kUnset);
}

TEST(MainLoopTest, FirstPassAfterASlowStartUpClosesTheFrameWindow) {
    LoopState loop;
    InitLoop(&loop, 100);
    Stats stats = FreshStats();
    EXPECT_EQ(RunPass(&loop, 1300, &stats), 16);
    EXPECT_EQ(stats.framesPerSecond, 1.0f);
    EXPECT_EQ(stats.millisecondsPerFrame, 1000.0f);
    // The 200 ms beyond the second are dropped, not carried into the next window.
    EXPECT_EQ(loop.frameWindowSeconds, 0.0f);
    EXPECT_EQ(loop.frameCount, 0.0f);
    RunPass(&loop, 2200, &stats);
    EXPECT_EQ(stats.framesPerSecond, 1.0f);  // 900 ms: still open
}

TEST(MainLoopTest, SixteenMillisecondPassesCloseTheFrameWindowOnTheSixtyThird) {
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

TEST(MainLoopTest, UpdateWindowClosesOnThe1001stUpdateAtAnySpeed) {
    for (DWORD passLength : {1u, 7u, 16u, 250u}) {
        SCOPED_TRACE(passLength);
        LoopState loop;
        InitLoop(&loop, 0);
        Stats stats = FreshStats();
        DWORD now = 0;
        int updates = 0;
        while (stats.updatesPerSecond == kUnset && updates < 5000) updates += RunPass(&loop, now += passLength, &stats);
        EXPECT_EQ(stats.updatesPerSecond, 1001.0f);
        // The window closed on update number (updates so far) - (updates counted since).
        EXPECT_EQ(updates - static_cast<int>(loop.updateCount), 1001);
    }
}

TEST(MainLoopTest, EveryLaterUpdateWindowAlsoCloses1001UpdatesLater) {
    LoopState loop;
    InitLoop(&loop, 0);
    Stats stats = FreshStats();
    for (int i = 0; i < 3 * 1001; ++i) {
        loop.pendingMilliseconds = 1;
        CountUpdate(&loop, &stats);
        const bool closes = (i + 1) % 1001 == 0;
        EXPECT_EQ(loop.updateCount == 0.0f, closes) << "update " << i + 1;
    }
    EXPECT_EQ(stats.updatesPerSecond, 1001.0f);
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
