// MainLoop.h -- the frame clock arithmetic of the main loop: updates owed and the rate windows.
#pragma once

#include "D3D9.h"
#include "Win32.h"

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

// One pass's clock steps: measures the delta since the last pass, counts the frame into
// its window (writing the frame rates into stats when it closes), clamps the delta to 16
// and adds it to the updates owed. Returns the number of updates owed.
DWORD BeginPass(LoopState* loop, DWORD now, Stats* stats);

// Counts one finished update into the update-rate window and takes it off the updates owed.
void CountUpdate(LoopState* loop, Stats* stats);

// Clears, draws the scene and presents; waits through a lost device.
void RenderFrame();

// RenderFrame on the given device, with the scene's render and device reset passed in.
void RenderFrameOn(IDirect3DDevice9* device, void (*sceneRender)(), void (*resetSceneDevice)());
