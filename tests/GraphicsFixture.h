// GraphicsFixture.h -- the real window, device and effect for tests that draw.
#pragma once

#include <cstdint>
#include <vector>

#include "D3DX9.h"

// Opens SDL video, a real SDLApp into gApp (which makes gDevice) and compiles the effect
// of resource 101 into gEffect. Safe to call again: opens only once per process.
// Returns false when there is no display or no device.
bool OpenGraphics();

// Releases gEffect, deletes gApp and shuts SDL video down.
void CloseGraphics();

// A DejaVu Sans Mono font of the given height and weight on gDevice; null if it cannot be made.
ID3DXFont* CreateTestFont(int height, unsigned weight = 0);

// The 1280x800 back buffer, rows top to bottom, pixels 0xAARRGGBB.
std::vector<std::uint32_t> ReadBack();

inline std::uint32_t PixelAt(const std::vector<std::uint32_t>& pixels, int x, int y) {
    return pixels[static_cast<std::size_t>(y) * 1280 + static_cast<std::size_t>(x)];
}
inline int Red(std::uint32_t p) { return (p >> 16) & 0xFF; }
inline int Green(std::uint32_t p) { return (p >> 8) & 0xFF; }
inline int Blue(std::uint32_t p) { return p & 0xFF; }
