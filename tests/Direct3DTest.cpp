// Direct3DTest.cpp -- the Direct3D object: its reference count and what CreateDevice takes.
#include <gtest/gtest.h>

#include <cstdlib>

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
        HRESULT result;
    } cases[] = {
        {D3DADAPTER_DEFAULT, window, window, false, D3DERR_INVALIDCALL},
        {D3DADAPTER_DEFAULT + 1, window, window, true, D3DERR_INVALIDCALL},
        {D3DADAPTER_DEFAULT, nullptr, nullptr, true, D3DERR_INVALIDCALL},
        {D3DADAPTER_DEFAULT, nullptr, window, true, D3D_OK},
        {D3DADAPTER_DEFAULT, window, nullptr, true, D3D_OK},
    };
    int code = 20;
    for (const auto& c : cases) {
        ++code;
        D3DPRESENT_PARAMETERS parameters = app.GetPresentParameters();
        parameters.hDeviceWindow = c.deviceWindow;
        IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(&parameters);
        const HRESULT result = direct3D->CreateDevice(c.adapter, D3DDEVTYPE_HAL, c.focus,
                                                      D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                                      c.parameters ? &parameters : nullptr, &device);
        if (result != c.result || (device != nullptr) != SUCCEEDED(result)) return code;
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
        << "10: no device on this driver; 21-25: the case of that number; 30: no device pointer";
}

}  // namespace
