// DeviceTest.cpp -- the device: creation, reference counts, buffers, reset and device loss.
#include <gtest/gtest.h>

#include <SDL/SDL.h>
#include <epoxy/glx.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "App/App.h"
#include "App/SDLApp.h"
#include "Graphics/Effect.h"
#include "Graphics/Mesh.h"
#include "GraphicsFixture.h"
#include "DeviceCore.h"
#include "DeviceDiagnostics.h"
#include "PlatformTesting.h"
#include "StreamedBuffer.h"

namespace {

TEST(DeviceCreation, WithoutAnOpenGLWindowThereIsNoDeviceAndNoCrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // SDL's dummy video driver starts, but opens no OpenGL window.
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            SDLApp app;
            IDirect3D9* direct3D = Direct3DCreate9(D3D_SDK_VERSION);
            D3DPRESENT_PARAMETERS parameters = app.GetPresentParameters();
            parameters.hDeviceWindow = reinterpret_cast<HWND>(&parameters);
            IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(&parameters);
            const HRESULT result = direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, parameters.hDeviceWindow,
                                                          D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters, &device);
            direct3D->Release();
            std::exit(gDevice == nullptr && FAILED(result) && device == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// SDL's window without OpenGL leaves the layer no context to draw in or delete from.
TEST(DeviceCreation, AVideoModeWithoutOpenGLIsNoGLContext) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (SDL_Init(SDL_INIT_VIDEO) != 0 || !SDL_SetVideoMode(64, 64, 0, SDL_SWSURFACE)) std::exit(2);
            std::exit(SDL_GetVideoSurface() && !platform::HasGLContext() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

class Device : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OpenGraphics()) GTEST_SKIP() << "no display";
    }

    // Resets through the App, with the effect's device objects dropped around it as the
    // scene does; returns the cooperative level afterwards.
    static HRESULT ResetWithEffect() {
        gEffect->OnLostDevice();
        gApp->ResetDevice();
        gEffect->OnResetDevice();
        return gDevice->TestCooperativeLevel();
    }

    static std::uint32_t ClearAndReadCentre(D3DCOLOR color) {
        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
        return PixelAt(ReadBack(), 640, 400);
    }
};

TEST_F(Device, PresentParametersAreTheAppTable) {
    const D3DPRESENT_PARAMETERS& p = static_cast<SDLApp*>(gApp)->GetPresentParameters();
    EXPECT_EQ(p.BackBufferWidth, 1280u);
    EXPECT_EQ(p.BackBufferHeight, 800u);
    EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(p.BackBufferCount, 1u);
    EXPECT_EQ(p.MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_EQ(p.Flags, 0u);
    EXPECT_EQ(p.FullScreen_RefreshRateInHz, 0u);  // none in a window
    EXPECT_EQ(p.hDeviceWindow, GetActiveWindow());
    EXPECT_NE(p.hDeviceWindow, nullptr);
    EXPECT_EQ(p.Windowed, TRUE);
    EXPECT_EQ(p.EnableAutoDepthStencil, TRUE);
    EXPECT_EQ(p.AutoDepthStencilFormat, D3DFMT_D16);
    EXPECT_EQ(p.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
    UINT width = 0, height = 0;
    platform::GetBackBufferSize(gDevice, &width, &height);
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 800u);
}

// The immediate presentation interval waits for no vertical blank, where the driver says.
// A streamed buffer holds what was written, and storage that grows does so at least twofold, so
// that a buffer written ever longer is remade only a logarithmic number of times.
TEST_F(Device, AStreamedBufferKeepsItsBytesAndGrowsAtLeastTwofold) {
    platform::StreamedBuffer buffer;
    ASSERT_TRUE(buffer.Create(64));
    std::vector<char> bytes(100), back(100);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    buffer.Write(0, GLsizeiptr(bytes.size()), bytes.data());
    GLint64 size = 0;
    glGetNamedBufferParameteri64v(buffer.Name(), GL_BUFFER_SIZE, &size);
    EXPECT_GE(size, 128);
    glGetNamedBufferSubData(buffer.Name(), 0, GLsizeiptr(back.size()), back.data());
    EXPECT_EQ(back, bytes);
    buffer.Release();
}

TEST_F(Device, PresentsWithoutWaitingForTheVerticalBlank) {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    bool told = false;
    if (epoxy_has_glx_extension(display, screen, "GLX_EXT_swap_control")) {
        unsigned interval = 1;
        glXQueryDrawable(display, drawable, GLX_SWAP_INTERVAL_EXT, &interval);
        EXPECT_EQ(interval, 0u);
        told = true;
    }
    if (epoxy_has_glx_extension(display, screen, "GLX_MESA_swap_control")) {
        EXPECT_EQ(glXGetSwapIntervalMESA(), 0);
        told = true;
    }
    if (!told) GTEST_SKIP() << "the driver does not report its swap interval";
}

// The device asks the driver for the interval its parameters name, at creation and at every
// reset; this driver offers no choice, so the test reads what the device asked for.
TEST_F(Device, AsksForThePresentationIntervalAtCreationAndAtEveryReset) {
    EXPECT_EQ(platform::GetDeviceCounters(gDevice).swapInterval, 0) << "the game asks for no wait";
    D3DPRESENT_PARAMETERS parameters = static_cast<SDLApp*>(gApp)->GetPresentParameters();
    const struct {
        UINT interval;
        int asked;
    } cases[] = {{D3DPRESENT_INTERVAL_DEFAULT, 1}, {D3DPRESENT_INTERVAL_ONE, 1}, {2, 2}, {D3DPRESENT_INTERVAL_IMMEDIATE, 0}};
    gEffect->OnLostDevice();
    EXPECT_EQ(gDevice->Reset(nullptr), D3DERR_INVALIDCALL);
    gEffect->OnResetDevice();
    for (const auto& c : cases) {
        parameters.PresentationInterval = c.interval;
        gEffect->OnLostDevice();
        ASSERT_EQ(gDevice->Reset(&parameters), D3D_OK);
        gEffect->OnResetDevice();
        EXPECT_EQ(platform::GetDeviceCounters(gDevice).swapInterval, c.asked) << c.interval;
    }
}

TEST_F(Device, ToggleWindowedFlipsTheFlagAndTheStyleButNotTheDevice) {
    SDLApp* app = static_cast<SDLApp*>(gApp);
    const HWND window = GetActiveWindow();
    const LONG windowed = LONG(0x90CB0000u), fullScreen = LONG(0x90000000u);
    app->ToggleWindowed();
    EXPECT_EQ(app->GetPresentParameters().Windowed, FALSE);
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE), fullScreen);
    EXPECT_EQ(gDevice->TestCooperativeLevel(), D3D_OK);
    app->ToggleWindowed();
    EXPECT_EQ(app->GetPresentParameters().Windowed, TRUE);
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE), windowed);
}

// Window calls on what is not the window, or on another index than the style, fail and
// change nothing.
TEST_F(Device, WindowCallsOnAnotherHandleOrIndexFailAndChangeNothing) {
    const HWND window = GetActiveWindow();
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    RECT rect = {1, 2, 3, 4};
    const HWND notTheWindow = reinterpret_cast<HWND>(&rect);
    constexpr int kExtendedStyle = -20;
    EXPECT_EQ(GetWindowLongW(nullptr, GWL_STYLE), 0);
    EXPECT_EQ(GetWindowLongW(window, kExtendedStyle), 0);
    EXPECT_EQ(SetWindowLongW(nullptr, GWL_STYLE, 1), 0);
    EXPECT_EQ(SetWindowLongW(window, kExtendedStyle, 1), 0);
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE), style);
    EXPECT_FALSE(GetClientRect(nullptr, &rect));
    EXPECT_FALSE(GetClientRect(notTheWindow, &rect));
    EXPECT_FALSE(GetClientRect(window, nullptr));
    EXPECT_EQ(rect.left, 1);
    EXPECT_EQ(rect.bottom, 4);
    EXPECT_TRUE(GetClientRect(window, &rect));
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 1280);
    EXPECT_EQ(rect.bottom, 800);
}

TEST_F(Device, PumpMessagesLeavesTheRecordAloneOnAnEmptyQueueAndPassesTheQuitOn) {
    MSG msg;
    std::memset(&msg, 0, sizeof msg);
    msg.message = 1234;
    gApp->PumpMessages(&msg);
    EXPECT_EQ(msg.message, 1234u);
    PostQuitMessage(0);
    gApp->PumpMessages(&msg);
    EXPECT_EQ(msg.message, UINT(WM_QUIT));
    EXPECT_EQ(msg.wParam, 0u);
}

TEST_F(Device, ChildrenHoldTheDeviceAndReleaseFreesAtZero) {
    const ULONG before = gDevice->AddRef();
    gDevice->Release();
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(gDevice->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
    EXPECT_EQ(gDevice->AddRef(), before + 1);
    gDevice->Release();
    EXPECT_EQ(buffer->AddRef(), 2u);
    EXPECT_EQ(buffer->Release(), 1u);
    EXPECT_EQ(buffer->Release(), 0u);
    EXPECT_EQ(gDevice->AddRef(), before);
    gDevice->Release();
}

TEST_F(Device, LocksCoverTheBufferAndNoMore) {
    IDirect3DIndexBuffer9* buffer = nullptr;
    ASSERT_EQ(gDevice->CreateIndexBuffer(32, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
    void* bytes = nullptr;
    struct Case {
        UINT offset, size;
        HRESULT result;
    } cases[] = {{0, 0, D3D_OK}, {0, 32, D3D_OK}, {16, 16, D3D_OK}, {32, 0, D3D_OK},
                 {16, 17, D3DERR_INVALIDCALL}, {33, 0, D3DERR_INVALIDCALL}};
    for (const Case& c : cases) {
        EXPECT_EQ(buffer->Lock(c.offset, c.size, &bytes, 0), c.result) << c.offset << "+" << c.size;
        if (c.result == D3D_OK) {
            EXPECT_NE(bytes, nullptr);
            EXPECT_EQ(buffer->Unlock(), D3D_OK);
        } else {
            EXPECT_EQ(bytes, nullptr);
        }
    }
    EXPECT_EQ(buffer->Lock(0, 0, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL);
    buffer->Release();

    IDirect3DVertexBuffer9* none = reinterpret_cast<IDirect3DVertexBuffer9*>(1);
    EXPECT_EQ(gDevice->CreateVertexBuffer(0, 0, 0, D3DPOOL_DEFAULT, &none, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(none, nullptr);
}

TEST_F(Device, StatesReadBackAsSetAndResetRestoresTheAppTable) {
    D3DXMATRIX moved;
    D3DXMatrixTranslation(&moved, 1, 2, 3);
    gDevice->SetTransform(D3DTS_WORLD, &moved);
    gDevice->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD other;
        DWORD table;
    } states[] = {
        {D3DRS_LIGHTING, FALSE, TRUE},
        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD, D3DSHADE_FLAT},
        {D3DRS_AMBIENT, 0xFF102030, 0xFF323232},
        {D3DRS_CULLMODE, D3DCULL_NONE, D3DCULL_CCW},
        {D3DRS_ZENABLE, D3DZB_FALSE, D3DZB_TRUE},
        {D3DRS_ALPHABLENDENABLE, FALSE, TRUE},
        {D3DRS_SRCBLEND, D3DBLEND_ONE, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO, D3DBLEND_INVSRCALPHA},
    };
    DWORD value = 0;
    for (const auto& s : states) {
        gDevice->SetRenderState(s.state, s.other);
        gDevice->GetRenderState(s.state, &value);
        EXPECT_EQ(value, s.other) << s.state;
    }
    gDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    gDevice->GetTextureStageState(0, D3DTSS_ALPHAOP, &value);
    EXPECT_EQ(value, DWORD(D3DTOP_DISABLE));

    ASSERT_EQ(ResetWithEffect(), D3D_OK);
    for (const auto& s : states) {
        gDevice->GetRenderState(s.state, &value);
        EXPECT_EQ(value, s.table) << s.state;
    }
    gDevice->GetTextureStageState(0, D3DTSS_ALPHAOP, &value);
    EXPECT_EQ(value, DWORD(D3DTOP_MODULATE));
    // States outside the table go back to Direct3D's defaults, transforms to identity.
    gDevice->GetRenderState(D3DRS_ZWRITEENABLE, &value);
    EXPECT_EQ(value, DWORD(TRUE));
    // Stage states outside the table too: stage 1's texture-transform flags (24) go back to 0,
    // its texture coordinate index (11) to its own number.
    const struct {
        DWORD stage, type, byDefault;
    } stageStates[] = {{1, 24, 0}, {1, 11, 1}};
    for (const auto& s : stageStates) gDevice->SetTextureStageState(s.stage, D3DTEXTURESTAGESTATETYPE(s.type), 7);
    ASSERT_EQ(ResetWithEffect(), D3D_OK);
    for (const auto& s : stageStates) {
        gDevice->GetTextureStageState(s.stage, D3DTEXTURESTAGESTATETYPE(s.type), &value);
        EXPECT_EQ(value, s.byDefault) << s.stage << " " << s.type;
    }
    for (D3DTRANSFORMSTATETYPE t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) {
        D3DMATRIX m;
        gDevice->GetTransform(t, &m);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i / 4][i % 4], i % 5 == 0 ? 1.0f : 0.0f) << t << " " << i;
    }
    EXPECT_EQ(gDevice->GetRenderState(D3DRS_ZWRITEENABLE, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(gDevice->SetRenderState(D3DRENDERSTATETYPE(D3DRS_STATE_COUNT), 0), D3DERR_INVALIDCALL);
    // The stage past the eighth and the state past the last are refused, set or read.
    EXPECT_EQ(gDevice->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_MODULATE), D3DERR_INVALIDCALL);
    EXPECT_EQ(gDevice->GetTextureStageState(8, D3DTSS_COLOROP, &value), D3DERR_INVALIDCALL);
    EXPECT_EQ(gDevice->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(D3DTSS_STATE_COUNT), 0), D3DERR_INVALIDCALL);
}

TEST_F(Device, ALostDeviceResetsOnlyOnceEveryDeviceObjectIsReleased) {
    IDirect3DVertexBuffer9* leaked = nullptr;
    ASSERT_EQ(gDevice->CreateVertexBuffer(40, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &leaked, nullptr), D3D_OK);
    ASSERT_EQ(gDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    platform::LoseDevice(gDevice);
    EXPECT_EQ(gDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(gDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);

    // A forgotten release step: the reset fails and the device waits for another.
    gEffect->OnLostDevice();
    EXPECT_EQ(gDevice->Reset(const_cast<D3DPRESENT_PARAMETERS*>(&static_cast<SDLApp*>(gApp)->GetPresentParameters())),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(gDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(gDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);

    // An effect that still holds its programs blocks the reset just as well.
    leaked->Release();
    gEffect->OnResetDevice();
    gApp->ResetDevice();
    EXPECT_EQ(gDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);

    ASSERT_EQ(ResetWithEffect(), D3D_OK);
    EXPECT_EQ(gDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(ClearAndReadCentre(0xFF336699), 0xFF336699u);
}

TEST_F(Device, ResetWithADefaultPoolObjectOutFailsEvenWhenNotLost) {
    IDirect3DIndexBuffer9* leaked = nullptr;
    ASSERT_EQ(gDevice->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &leaked, nullptr), D3D_OK);
    IDirect3DVertexBuffer9* managed = nullptr;
    ASSERT_EQ(gDevice->CreateVertexBuffer(40, 0, 0, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    EXPECT_EQ(ResetWithEffect(), D3DERR_DEVICENOTRESET);
    leaked->Release();
    // A managed buffer survives the reset.
    EXPECT_EQ(ResetWithEffect(), D3D_OK);
    managed->Release();
}

TEST_F(Device, AResetThatCannotMakeItsBackBufferLeavesTheNextOneToMakeIt) {
    D3DPRESENT_PARAMETERS huge = static_cast<SDLApp*>(gApp)->GetPresentParameters();
    huge.BackBufferWidth = huge.BackBufferHeight = 100000;  // beyond any renderbuffer
    gEffect->OnLostDevice();
    EXPECT_EQ(gDevice->Reset(&huge), D3DERR_INVALIDCALL);
    gEffect->OnResetDevice();
    EXPECT_EQ(gDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    ASSERT_EQ(ResetWithEffect(), D3D_OK);
    UINT width = 0, height = 0;
    platform::GetBackBufferSize(gDevice, &width, &height);
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 800u);
    EXPECT_EQ(ClearAndReadCentre(0xFF336699), 0xFF336699u);
}

// A reset that changes one side of the back buffer alone makes it at the new size: cleared,
// it reads back whole at that size.
TEST_F(Device, AResetThatChangesOneSideOfTheBackBufferMakesItAtTheNewSize) {
    const struct {
        UINT width, height;
    } sizes[] = {{1280, 600}, {1024, 600}, {1024, 800}, {1280, 800}};  // each from the one before
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        D3DPRESENT_PARAMETERS parameters = static_cast<SDLApp*>(gApp)->GetPresentParameters();
        parameters.BackBufferWidth = size.width;
        parameters.BackBufferHeight = size.height;
        gEffect->OnLostDevice();
        ASSERT_EQ(gDevice->Reset(&parameters), D3D_OK);
        gEffect->OnResetDevice();
        UINT width = 0, height = 0;
        platform::GetBackBufferSize(gDevice, &width, &height);
        EXPECT_EQ(width, size.width);
        EXPECT_EQ(height, size.height);
        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0);
        std::vector<std::uint32_t> pixels;
        int readWidth = 0, readHeight = 0;
        ASSERT_TRUE(platform::ReadBackBuffer(gDevice, &pixels, &readWidth, &readHeight));
        EXPECT_EQ(readWidth, int(size.width));
        EXPECT_EQ(readHeight, int(size.height));
        ASSERT_EQ(pixels.size(), std::size_t(size.width) * size.height);
        EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0xFF336699u), std::ptrdiff_t(pixels.size()));
    }
}

// The GL buffer names alive in the current context, among the first few thousand.
std::vector<GLuint> LiveBufferNames() {
    std::vector<GLuint> live;
    for (GLuint name = 1; name <= 4096; ++name) {
        if (glIsBuffer(name)) live.push_back(name);
    }
    return live;
}

// The buffers of merged draws, of a sprite and of a font go with their owners, and take no
// other buffer along: once the device is gone only the test's own buffers are left.
TEST_F(Device, AFreshDeviceMergesFromItsSecondFrameAndLeavesNoGLBufferBehind) {
    // A fresh device, in a fresh context, for this test alone.
    CloseGraphics();
    ASSERT_TRUE(OpenGraphics());
    GLuint own[64];
    glCreateBuffers(64, own);
    const std::vector<GLuint> before = LiveBufferNames();

    ID3DXSprite* sprite = nullptr;
    ASSERT_EQ(D3DXCreateSprite(gDevice, &sprite), D3D_OK);
    ID3DXFont* font = CreateTestFont(20);
    ASSERT_NE(font, nullptr);
    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    gDevice->BeginScene();
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    RECT rect = {10, 10, 400, 60};
    font->DrawTextW(sprite, L"buffers", -1, &rect, DT_NOCLIP, 0xFFFFFFFFu);
    sprite->End();
    gDevice->EndScene();
    font->Release();
    sprite->Release();
    EXPECT_EQ(LiveBufferNames(), before) << "a sprite or a font";

    // Merged draws, from the device's second frame on.
    platform::SetDrawMerging(gDevice, true);
    Mesh* mesh = new Mesh(gDevice, CubeMeshData, gEffect);
    for (unsigned frame = 0; frame < 2; ++frame) {
        const unsigned merged = platform::GetDeviceCounters(gDevice).mergedGLDraws;
        gDevice->BeginScene();
        D3DXMATRIX world;
        for (float x : {-0.5f, 0.5f}) {
            D3DXMatrixTranslation(&world, x, 0.0f, 0.0f);
            DrawMesh(mesh, &world);
        }
        gDevice->EndScene();
        gDevice->Present(nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(platform::GetDeviceCounters(gDevice).mergedGLDraws > merged, frame == 1) << "frame " << frame;
    }
    DeleteMesh(mesh);

    // The device goes; SDL's window, and with it the context, stays until CloseGraphics.
    gEffect->Release();
    gEffect = nullptr;
    delete gApp;
    gApp = nullptr;
    ASSERT_EQ(gDevice, nullptr);
    EXPECT_EQ(LiveBufferNames(), std::vector<GLuint>(own, own + 64)) << "the device";
    glDeleteBuffers(64, own);
    CloseGraphics();
}

// A draw needs an index buffer: none set, or the one set released, is an invalid call; a
// released vertex buffer leaves the index buffer in place.
TEST_F(Device, ADrawWithoutItsIndexBufferIsAnInvalidCall) {
    Mesh* mesh = new Mesh(gDevice, CubeMeshData, gEffect);
    IDirect3DVertexBuffer9* other = nullptr;
    ASSERT_EQ(gDevice->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &other, nullptr), D3D_OK);
    IDirect3DIndexBuffer9* indices = nullptr;
    ASSERT_EQ(gDevice->CreateIndexBuffer(72, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr), D3D_OK);
    void* bytes = nullptr;
    ASSERT_EQ(indices->Lock(0, 0, &bytes, 0), D3D_OK);
    std::memcpy(bytes, CubeIndices, 72);
    indices->Unlock();
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    DrawMesh(mesh, &world);  // the declaration, stream and program of the cube
    UINT passes = 0;
    gEffect->Begin(&passes, 0);
    gEffect->BeginPass(0);
    gDevice->BeginScene();
    gDevice->SetIndices(nullptr);
    EXPECT_EQ(gDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12), D3DERR_INVALIDCALL) << "none set";
    gDevice->SetIndices(indices);
    other->Release();
    EXPECT_EQ(gDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12), D3D_OK) << "another released";
    indices->Release();
    EXPECT_EQ(gDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12), D3DERR_INVALIDCALL) << "released";
    gDevice->EndScene();
    gEffect->EndPass();
    gEffect->End();
    DeleteMesh(mesh);
}

TEST_F(Device, DrawingWhileLostDrawsNothing) {
    Mesh* mesh = new Mesh(gDevice, CubeMeshData, gEffect);
    const platform::DeviceCounters before = platform::GetDeviceCounters(gDevice);
    platform::LoseDevice(gDevice);
    EXPECT_EQ(ClearAndReadCentre(0xFF00FF00), ClearAndReadCentre(0xFFFF0000));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    DrawMesh(mesh, &identity);
    EXPECT_EQ(platform::GetDeviceCounters(gDevice).drawCalls, before.drawCalls);
    DeleteMesh(mesh);
    ASSERT_EQ(ResetWithEffect(), D3D_OK);
}

// A white 4x4 sprite at (10, 10) on a device that has not cleared or drawn since it was
// made or reset: true when it lands in the back buffer.
bool SpriteLandsInTheBackBuffer(ID3DXSprite* sprite, IDirect3DTexture9* texture) {
    const D3DXVECTOR3 position(10, 10, 0);
    sprite->Begin(0);
    sprite->Draw(texture, nullptr, nullptr, &position, 0xFFFFFFFF);
    sprite->End();
    std::vector<std::uint32_t> pixels;
    int width = 0;
    if (!platform::ReadBackBuffer(gDevice, &pixels, &width, nullptr)) return false;
    return pixels[std::size_t(11 * width + 11)] == 0xFFFFFFFFu;
}

TEST_F(Device, SpritesBeforeTheFirstClearGoToTheBackBuffer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, so that the device has neither cleared nor drawn yet.
    EXPECT_EXIT(
        {
            ID3DXSprite* sprite = nullptr;
            IDirect3DTexture9* texture = nullptr;
            D3DXCreateSprite(gDevice, &sprite);
            gDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
            D3DLOCKED_RECT locked;
            texture->LockRect(0, &locked, nullptr, 0);
            for (int y = 0; y < 4; ++y) std::memset(static_cast<char*>(locked.pBits) + y * locked.Pitch, 0xFF, 16);
            texture->UnlockRect(0);
            const bool fresh = SpriteLandsInTheBackBuffer(sprite, texture);
            // A reset to another size makes a new back buffer.
            D3DPRESENT_PARAMETERS smaller = static_cast<SDLApp*>(gApp)->GetPresentParameters();
            smaller.BackBufferWidth = 640;
            smaller.BackBufferHeight = 400;
            sprite->OnLostDevice();
            gEffect->OnLostDevice();
            const bool reset = gDevice->Reset(&smaller) == D3D_OK;
            sprite->OnResetDevice();
            const bool afterReset = reset && SpriteLandsInTheBackBuffer(sprite, texture);
            std::fprintf(stderr, "fresh %d, after reset %d\n", int(fresh), int(afterReset));
            std::exit(fresh && afterReset ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Device, ClearRectanglesCountFromTheTopLeft) {
    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    const D3DRECT rect = {10, 20, 30, 40};
    gDevice->Clear(1, &rect, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    const std::vector<std::uint32_t> pixels = ReadBack();
    EXPECT_EQ(PixelAt(pixels, 10, 20), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(pixels, 29, 39), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(pixels, 30, 39), 0xFF000000u);
    EXPECT_EQ(PixelAt(pixels, 29, 40), 0xFF000000u);
    EXPECT_EQ(PixelAt(pixels, 10, 800 - 21), 0xFF000000u);
}

}  // namespace
