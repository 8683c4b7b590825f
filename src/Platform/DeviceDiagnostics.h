// DeviceDiagnostics.h -- the device's counters and testing switches, for tests and benchmarks.
#pragma once

#include "D3D9.h"

namespace platform {

// Counts of the device's work since creation, and what it last asked of the driver.
struct DeviceCounters {
    unsigned drawCalls = 0;
    unsigned primitives = 0;
    unsigned lastDrawCullMode = 0;  // D3DCULL value in force at the latest draw
    unsigned mergedGLDraws = 0;     // GL draws that each drew two or more recorded draws
    // The vertical blanks a frame waits for, as the latest creation or reset asked the driver
    // (whether or not the driver lets it choose); -1 before any request.
    int swapInterval = -1;
};
DeviceCounters GetDeviceCounters(IDirect3DDevice9* device);

// Loses the device now, as a minimised full-screen window would.
void LoseDevice(IDirect3DDevice9* device);

// Off: every draw goes to GL by itself, as it is made. On (the default): from the device's
// second presented frame on, consecutive draws of a technique with a merged program go to GL
// as one.
void SetDrawMerging(IDirect3DDevice9* device, bool on);

}  // namespace platform
