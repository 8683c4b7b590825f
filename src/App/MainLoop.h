// MainLoop.h -- the main loop: the frame clock, the 1 ms updates with their physics steps, the frame
// and the message pump. The game, its tests and its soak runs all run this one loop.
#pragma once

#include "D3D9.h"
#include "Win32.h"

class App;
struct Stats;

struct LoopState {
    DWORD lastFrameTime;
    DWORD pendingMilliseconds;
    float frameCount;
    float frameWindowSeconds;
    float updateCount;
    float updateWindowSeconds;
};

extern LoopState gLoop;

void InitLoop(LoopState* loop, DWORD now);

// One pass at clock reading now: measures the delta since the last pass and counts the frame into
// its window (writing the frame rates into stats when it closes); runs min(delta, 16) updates, each
// SceneUpdate(0.001) followed by one physics step and counted into the update-rate window; then
// draws the frame. Returns the number of updates it ran.
DWORD RunPass(LoopState* loop, DWORD now, Stats* stats);
// The same pass with the frame drawn by render instead of RenderFrame.
DWORD RunPassWith(LoopState* loop, DWORD now, Stats* stats, void (*render)());

// Clears msg and pumps app's messages once, then runs passes, each at the clock's reading and
// followed by a pump, until a pump leaves WM_QUIT in msg.
void RunMainLoop(App* app, LoopState* loop, MSG* msg, Stats* stats, DWORD (*clock)());

// Clears, draws the scene and presents; waits through a lost device.
void RenderFrame();

// RenderFrame on the given device, with the scene's render and device reset passed in.
void RenderFrameOn(IDirect3DDevice9* device, void (*sceneRender)(), void (*resetSceneDevice)());
