// MainLoop.cpp -- the main loop: clock arithmetic, updates with their physics steps, the frame render.
#include "MainLoop.h"

#include <btBulletDynamicsCommon.h>

#include "App.h"
#include "Game/Scene.h"
#include "Graphics/Stats.h"
#include "PhysicsWorld.h"

LoopState gLoop = {};

void InitLoop(LoopState* loop, DWORD now) {
    loop->lastFrameTime = now;
    loop->pendingMilliseconds = 0;
    loop->frameCount = 0.0f;
    loop->frameWindowSeconds = 0.0f;
    loop->updateCount = 0.0f;
    loop->updateWindowSeconds = 0.0f;
}

namespace {

// The pass's clock steps: the frame-rate window, then the clamped delta added to the updates owed.
void BeginPass(LoopState* loop, DWORD now, Stats* stats) {
    // Unsigned difference: a wrap of the clock still gives the true small delta.
    DWORD delta = now - loop->lastFrameTime;
    loop->lastFrameTime = now;

    // The frame-rate window takes the unclamped delta, in 32-bit float arithmetic; what
    // it holds beyond one second when it closes is dropped.
    loop->frameCount += 1.0f;
    loop->frameWindowSeconds += static_cast<float>(delta) * 0.001f;
    if (loop->frameWindowSeconds >= 1.0f) {
        if (stats) {
            stats->framesPerSecond = loop->frameCount;
            stats->millisecondsPerFrame = 1000.0f / loop->frameCount;
        }
        loop->frameWindowSeconds = 0.0f;
        loop->frameCount = 0.0f;
    }

    // Time beyond 16 ms a pass is never made up.
    if (delta > 16) delta = 16;
    loop->pendingMilliseconds += delta;
}

// The update-rate window counts game time; 1000 additions of 0.001f stay just below 1.0,
// so every window closes on its 1001st update.
void CountUpdate(LoopState* loop, Stats* stats) {
    loop->updateCount += 1.0f;
    loop->updateWindowSeconds += 0.001f;
    if (loop->updateWindowSeconds >= 1.0f) {
        if (stats) stats->updatesPerSecond = loop->updateCount;
        loop->updateCount = 0.0f;
        loop->updateWindowSeconds = 0.0f;
    }
    loop->pendingMilliseconds -= 1;
}

}  // namespace

DWORD RunPass(LoopState* loop, DWORD now, Stats* stats) { return RunPassWith(loop, now, stats, RenderFrame); }

DWORD RunPassWith(LoopState* loop, DWORD now, Stats* stats, void (*render)()) {
    BeginPass(loop, now, stats);
    DWORD updates = 0;
    // Each update comes before its physics step; the frame comes after all of them.
    while (loop->pendingMilliseconds >= 1) {
        SceneUpdate(0.001f);
        gDynamicsWorld->stepSimulation(0.001f, 1, 0.016f);
        CountUpdate(loop, stats);
        ++updates;
    }
    render();
    return updates;
}

void RunMainLoop(App* app, LoopState* loop, MSG* msg, Stats* stats, DWORD (*clock)()) {
    *msg = MSG();
    msg->message = WM_NULL;
    app->PumpMessages(msg);
    while (msg->message != WM_QUIT) {
        RunPass(loop, clock(), stats);
        app->PumpMessages(msg);
    }
}

void RenderFrameOn(IDirect3DDevice9* device, void (*sceneRender)(), void (*resetSceneDevice)()) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF4C4C4Cu, 1.0f, 0);
    device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device->BeginScene();
    sceneRender();
    device->EndScene();
    if (device->Present(nullptr, nullptr, nullptr, nullptr) != D3DERR_DEVICELOST) return;

    // Nothing else runs while the device is lost: no update, no input, no messages.
    for (;;) {
        const HRESULT level = device->TestCooperativeLevel();
        if (level == D3DERR_DEVICELOST) {
            Sleep(20);
        } else if (level == D3DERR_DEVICENOTRESET) {
            resetSceneDevice();
            Sleep(20);
        } else {
            return;
        }
    }
}

void RenderFrame() { RenderFrameOn(gDevice, SceneRender, ResetSceneDevice); }
