// PlatformTesting.h -- hooks of the platform layer for tests, screenshots and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "D3D9.h"

namespace platform {

// The back buffer as it stands now, rows top to bottom, each pixel 0xAARRGGBB.
bool ReadBackBuffer(IDirect3DDevice9* device, std::vector<std::uint32_t>* pixels, int* width, int* height);

// Writes the back buffer as a PNG file.
bool SaveBackBufferPng(IDirect3DDevice9* device, const char* path);

// True while the device draws its frames straight into the window's own buffer; false while
// it draws off screen and Present scales the picture over the window.
bool DrawsIntoTheWindow(IDirect3DDevice9* device);

// True once the device has made its colour and depth buffers off screen, which it does only
// when the window's size comes to differ from the back buffer's.
bool HoldsOffScreenBuffers(IDirect3DDevice9* device);

}  // namespace platform
