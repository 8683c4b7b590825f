// DeviceCounters.h -- the counts the device keeps of its work.
#pragma once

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

}  // namespace platform
