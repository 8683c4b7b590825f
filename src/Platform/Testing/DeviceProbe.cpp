// DeviceProbe.cpp -- the device's insides read and switched for tests and benchmarks.
#include "DeviceProbe.h"

#include <algorithm>

#include "DeviceDiagnostics.h"
#include "Direct3D9Device.h"

namespace platform {

// A copy of the counters as they stand at the time of the call.
DeviceCounters DeviceProbe::Counters(const Direct3DDevice9& device) { return device.counters; }

void DeviceProbe::Lose(Direct3DDevice9* device) {
    // Queued draws go out before the device is marked lost, so none stays pending across the loss.
    device->FlushDraws();
    device->lost = true;
}

void DeviceProbe::SetMerging(Direct3DDevice9* device, bool on) {
    // Draws queued under the old setting go out before it changes.
    device->FlushDraws();
    device->mergeDraws = on;
}

void DeviceProbe::ReadBack(Direct3DDevice9* device, std::vector<std::uint32_t>* pixels) {
    // Queued draws are flushed first, so the pixels include every draw made so far.
    device->FlushDraws();
    const std::size_t width = device->backBufferWidth, height = device->backBufferHeight;
    pixels->resize(width * height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, device->drawTarget);
    // A drawTarget of 0 is the window's framebuffer, whose back buffer must be named as the read
    // buffer.
    if (device->drawTarget == 0) glReadBuffer(GL_BACK);
    // Tight rows and no pack buffer, so glReadPixels writes exactly width * height words straight
    // into pixels.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // BGRA with 8_8_8_8_REV delivers each pixel as a single 0xAARRGGBB word.
    glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels->data());
    // GL's rows run bottom to top; the back buffer's run top to bottom. Its format has no alpha.
    for (std::size_t y = 0; y < height / 2; ++y) {
        // Swaps row y with row height-1-y. For a height of 5, rows 0 and 4 swap, then rows 1 and
        // 3, and the middle row stays.
        std::swap_ranges(pixels->begin() + std::ptrdiff_t(y * width), pixels->begin() + std::ptrdiff_t((y + 1) * width),
                         pixels->begin() + std::ptrdiff_t((height - 1 - y) * width));
    }
    // The alpha byte is set to 0xFF whatever GL returned for it.
    for (std::uint32_t& p : *pixels) p |= 0xFF000000u;
    // The read went around the device's state tracking.
    device->InvalidateGLState();
}

bool DeviceProbe::DrawsIntoTheWindow(const Direct3DDevice9& device) { return device.drawTarget == 0; }

bool DeviceProbe::HoldsOffScreenBuffers(const Direct3DDevice9& device) { return device.framebuffer != 0; }

DeviceCounters GetDeviceCounters(IDirect3DDevice9* device) {
    return device ? DeviceProbe::Counters(*AsDevice(device)) : DeviceCounters{};
}

void LoseDevice(IDirect3DDevice9* device) {
    if (device) DeviceProbe::Lose(AsDevice(device));
}

void SetDrawMerging(IDirect3DDevice9* device, bool on) {
    if (device) DeviceProbe::SetMerging(AsDevice(device), on);
}

}  // namespace platform
