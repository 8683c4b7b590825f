// Direct3DTest.cpp -- the Direct3D object: its reference count and what CreateDevice takes.
#include <gtest/gtest.h>

#include <SDL/SDL.h>

#include <cstdlib>
#include <cstring>

#include "App/App.h"
#include "App/SDLApp.h"

namespace {

TEST(Direct3D, CountsItsReferencesAndOnlyTheKnownSdkVersionMakesOne) {
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION + 1), nullptr);
    IDirect3D9* direct3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(direct3D, nullptr);
    EXPECT_EQ(direct3D->AddRef(), 2u);
    EXPECT_EQ(direct3D->AddRef(), 3u);
    EXPECT_EQ(direct3D->Release(), 2u);
    EXPECT_EQ(direct3D->Release(), 1u);
    EXPECT_EQ(direct3D->Release(), 0u);
}

// Opens the game's window and tries each case against it; the number of the first case that
// went wrong, or 0.
int TryCreateDeviceCases() {
    SDLApp app;
    // This driver offers the OpenGL the device needs.
    if (!gDevice) return 10;
    IDirect3D9* direct3D = Direct3DCreate9(D3D_SDK_VERSION);
    const HWND window = GetActiveWindow();
    const struct {
        UINT adapter;
        HWND focus, deviceWindow;
        bool parameters;
        UINT width;  // of the back buffer; 0 for the window's
        HRESULT result;
        const char* error;  // what SDL_GetError says after a failure
    } cases[] = {
        {D3DADAPTER_DEFAULT, window, window, false, 0, D3DERR_INVALIDCALL, nullptr},
        {D3DADAPTER_DEFAULT + 1, window, window, true, 0, D3DERR_INVALIDCALL, nullptr},
        {D3DADAPTER_DEFAULT, nullptr, nullptr, true, 0, D3DERR_INVALIDCALL, nullptr},
        {D3DADAPTER_DEFAULT, nullptr, window, true, 0, D3D_OK, nullptr},
        {D3DADAPTER_DEFAULT, window, nullptr, true, 0, D3D_OK, nullptr},
        {D3DADAPTER_DEFAULT, window, window, true, 1u << 20, D3DERR_NOTAVAILABLE,
         "the OpenGL back buffer could not be made"},
    };
    int code = 20;
    for (const auto& c : cases) {
        ++code;
        D3DPRESENT_PARAMETERS parameters = app.GetPresentParameters();
        parameters.hDeviceWindow = c.deviceWindow;
        parameters.BackBufferWidth = c.width;
        SDL_ClearError();
        IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(&parameters);
        const HRESULT result = direct3D->CreateDevice(c.adapter, D3DDEVTYPE_HAL, c.focus,
                                                      D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                                      c.parameters ? &parameters : nullptr, &device);
        if (result != c.result || (device != nullptr) != SUCCEEDED(result)) return code;
        if (c.error && std::strcmp(SDL_GetError(), c.error) != 0) return code;
        if (device) device->Release();
    }
    D3DPRESENT_PARAMETERS parameters = app.GetPresentParameters();
    if (direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, 0, &parameters, nullptr) !=
        D3DERR_INVALIDCALL)
        return 30;
    direct3D->Release();
    return 0;
}

// In a process of its own: the cases open SDL video and devices beside the game's.
TEST(Direct3D, CreateDeviceChecksEachArgumentAndNeedsOneOfTheTwoWindows) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(TryCreateDeviceCases()), ::testing::ExitedWithCode(0), "")
        << "10: no device on this driver; 21-26: the case of that number; 30: no device pointer";
}

// Without a video surface, and with one that is not OpenGL (SDL's dummy driver opens no
// OpenGL window): no device, and SDL_GetError says why.
int TryCreateDeviceWithoutAnOpenGLWindow() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 10;
    IDirect3D9* direct3D = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.hDeviceWindow = reinterpret_cast<HWND>(&parameters);
    for (int code : {21, 22}) {
        if (code == 22 && !SDL_SetVideoMode(640, 480, 0, 0)) return 11;
        SDL_ClearError();
        IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(&parameters);
        if (direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, parameters.hDeviceWindow, 0, &parameters,
                                   &device) != D3DERR_NOTAVAILABLE ||
            device || std::strcmp(SDL_GetError(), "there is no OpenGL window to draw into") != 0)
            return code;
    }
    direct3D->Release();
    return 0;
}

TEST(Direct3D, WithoutAnOpenGLWindowCreateDeviceSaysSo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(TryCreateDeviceWithoutAnOpenGLWindow()), ::testing::ExitedWithCode(0), "")
        << "10, 11: SDL's dummy video did not start; 21: without a surface; 22: with one not OpenGL";
}

}  // namespace
