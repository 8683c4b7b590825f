// DeviceDiagnostics.h -- the device's counters and switches, for tests and benchmarks.
#pragma once

#include "D3D9.h"
#include "DeviceCounters.h"

namespace platform {

DeviceCounters GetDeviceCounters(IDirect3DDevice9* device);

// Loses the device now, as a minimised full-screen window would.
void LoseDevice(IDirect3DDevice9* device);

// Off: every draw goes to GL by itself, as it is made. On (the default): from the device's
// second presented frame on, consecutive draws of a technique with a merged program go to GL
// as one.
void SetDrawMerging(IDirect3DDevice9* device, bool on);

}  // namespace platform
