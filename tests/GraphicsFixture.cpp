// GraphicsFixture.cpp -- the real window, device and effect for tests that draw.
#include "GraphicsFixture.h"

#include <SDL/SDL.h>

#include <cwchar>

#include "App/App.h"
#include "App/SDLApp.h"
#include "Graphics/Effect.h"
#include "PlatformTesting.h"

namespace {
// Records that an open was tried, so later calls report the first result instead of making another
// SDLApp.
bool gOpened = false;
}

bool OpenGraphics() {
    if (gOpened) return gDevice != nullptr && gEffect != nullptr;
    gOpened = true;
    // The header says constructing SDLApp makes gDevice; it stays null when there is no display or
    // no device.
    gApp = new SDLApp();
    if (!gDevice) return false;
    // The returned code is ignored; success is judged by whether gEffect was set.
    D3DXCreateEffectFromResourceW(gDevice, nullptr, MAKEINTRESOURCE(kEffectResourceId), nullptr, nullptr,
                                  D3DXSHADER_DEBUG, nullptr, &gEffect, nullptr);
    return gEffect != nullptr;
}

void CloseGraphics() {
    if (gEffect) {
        gEffect->Release();
        gEffect = nullptr;
    }
    delete gApp;
    gApp = nullptr;
    gDevice = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // Clearing the flag lets a later OpenGraphics open everything again.
    gOpened = false;
}

std::vector<std::uint32_t> ReadBack() {
    std::vector<std::uint32_t> pixels;
    // With no device the result is empty.
    if (gDevice) platform::ReadBackBuffer(gDevice, &pixels, nullptr, nullptr);
    return pixels;
}

ID3DXFont* CreateTestFont(int height, unsigned weight) {
    D3DXFONT_DESCW desc = {};
    desc.Height = height;
    desc.Weight = weight;
    desc.CharSet = DEFAULT_CHARSET;
    std::wcsncpy(desc.FaceName, L"DejaVu Sans Mono", LF_FACESIZE);
    ID3DXFont* font = nullptr;
    // Any failure gives null rather than a partly made font.
    return D3DXCreateFontIndirectW(gDevice, &desc, &font) == D3D_OK ? font : nullptr;
}
