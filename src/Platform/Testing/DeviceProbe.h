// DeviceProbe.h -- the one way into the device's insides, for the testing library alone.
#pragma once

#include <cstdint>
#include <vector>

#include "DeviceCounters.h"

namespace platform {

class Direct3DDevice9;

// What tests and benchmarks read of the device or switch in it; the device's one friend.
struct DeviceProbe {
    static DeviceCounters Counters(const Direct3DDevice9& device);
    static void Lose(Direct3DDevice9* device);
    static void SetMerging(Direct3DDevice9* device, bool on);
    // The back buffer as it stands now, rows top to bottom, each pixel 0xAARRGGBB.
    static void ReadBack(Direct3DDevice9* device, std::vector<std::uint32_t>* pixels);
    static bool DrawsIntoTheWindow(const Direct3DDevice9& device);
    static bool HoldsOffScreenBuffers(const Direct3DDevice9& device);
};

}  // namespace platform
