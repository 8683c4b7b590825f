// SDLApp.cpp -- the App over an SDL 1.2 window and a Direct3D 9 device.
#include "SDLApp.h"

#include <SDL/SDL.h>

#include <cstdlib>

#include "Input.h"
#include "VideoStart.h"

// Without a window or a device, SDL_GetError says which is missing and why.
SDLApp::SDLApp() : window(nullptr), direct3D(nullptr), deviceSlot(&gDevice), presentParameters() {
    // Left to choose, SDL falls back from X to drivers that cannot give an OpenGL window,
    // one of which draws on the terminal.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    // Only an unset or empty SDL_VIDEODRIVER is replaced with x11. driver keeps the value read
    // before this, so the first error message below names a driver only when one was chosen
    // outside the program.
    if (!driver || !*driver) setenv("SDL_VIDEODRIVER", "x11", 1);
    // On failure the SDL error is rewritten in order of cause: the chosen driver with SDL's own
    // message, then no DISPLAY, then a DISPLAY that could not be opened. No window or device is
    // created.
    if (platform::StartVideo() < 0) {
        const char* display = std::getenv("DISPLAY");
        if (driver && *driver)
            SDL_SetError("cannot open a %dx%d OpenGL window: SDL video driver \"%s\": %s", kBackBufferWidth,
                         kBackBufferHeight, driver, SDL_GetError());
        else if (!display || !*display)
            SDL_SetError("cannot open a %dx%d OpenGL window: no X display (DISPLAY is not set)", kBackBufferWidth,
                         kBackBufferHeight);
        else
            SDL_SetError("cannot open a %dx%d OpenGL window: cannot open the X display \"%s\"", kBackBufferWidth,
                         kBackBufferHeight, display);
        return;
    }
    // The window takes the bits per pixel of the current video format.
    const SDL_VideoInfo* info = SDL_GetVideoInfo();
    if (!info) return;
    // The window comes with the OpenGL context the device draws through.
    if (!SDL_SetVideoMode(kBackBufferWidth, kBackBufferHeight, info->vfmt->BitsPerPixel, SDL_OPENGL | SDL_RESIZABLE)) {
        SDL_SetError("cannot open a %dx%d OpenGL window: %s", kBackBufferWidth, kBackBufferHeight, SDL_GetError());
        return;
    }
    // Clearing the error first means any error text found after InitDirect3D came from device
    // creation; with none, "no reason given" is used.
    SDL_ClearError();
    InitDirect3D();
    // deviceSlot points at gDevice, so a failed CreateDevice shows as a null gDevice.
    if (!*deviceSlot) {
        const char* why = SDL_GetError();
        SDL_SetError("cannot create the Direct3D device: %s", *why ? why : "no reason given");
    }
}

SDLApp::~SDLApp() {
    // gDevice is emptied too: nothing may reach the released device through it.
    ReleaseDevice();
}

// The device is released before the Direct3D object that made it. Both are nulled, so a second
// call, as from the destructor, does nothing.
void SDLApp::ReleaseDevice() {
    if (*deviceSlot) {
        (*deviceSlot)->Release();
        *deviceSlot = nullptr;
    }
    if (direct3D) {
        direct3D->Release();
        direct3D = nullptr;
    }
}

// Drains every pending message; RunMainLoop then tests msg for WM_QUIT.
void SDLApp::PumpMessages(MSG* msg) {
    while (PeekMessageW(msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(msg);
        DispatchMessageW(msg);
    }
}

// Reset uses the stored presentParameters, so a Windowed flip from ToggleWindowed reaches the
// device here. Render states are applied again afterwards because a Direct3D 9 reset returns them
// to defaults.
void SDLApp::ResetDevice() {
    if (gInput) gInput->BeforeDeviceReset();
    if (*deviceSlot) (*deviceSlot)->Reset(&presentParameters);
    if (gInput) gInput->AfterDeviceReset();
    ApplyRenderStates();
}

// Only the flag and the window style change here; the device sees the new Windowed value at the
// next ResetDevice. SWP_FRAMECHANGED applies the style without moving or resizing.
void SDLApp::ToggleWindowed() {
    presentParameters.Windowed = !presentParameters.Windowed;
    const DWORD style = presentParameters.Windowed
                            ? (WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
                            : (WS_POPUP | WS_VISIBLE);
    SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(style));
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

void SDLApp::InitDirect3D() {
    direct3D = Direct3DCreate9(D3D_SDK_VERSION);
    // The present parameters are filled even when Direct3DCreate9 fails. The window is whichever
    // is active after the constructor's SDL_SetVideoMode.
    presentParameters = D3DPRESENT_PARAMETERS();
    window = GetActiveWindow();
    presentParameters.BackBufferWidth = kBackBufferWidth;
    presentParameters.BackBufferHeight = kBackBufferHeight;
    presentParameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    presentParameters.BackBufferCount = 1;
    presentParameters.MultiSampleType = D3DMULTISAMPLE_NONE;
    presentParameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    presentParameters.hDeviceWindow = window;
    presentParameters.Windowed = TRUE;
    presentParameters.EnableAutoDepthStencil = TRUE;
    presentParameters.AutoDepthStencilFormat = D3DFMT_D16;
    presentParameters.Flags = 0;
    presentParameters.FullScreen_RefreshRateInHz = 0;
    // Immediate presentation does not wait for vertical sync.
    presentParameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (!direct3D) return;
    // The device is written straight into gDevice through deviceSlot. The HRESULT is not kept; the
    // constructor tests the slot instead.
    direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, GetActiveWindow(), D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                           &presentParameters, deviceSlot);
    ApplyRenderStates();
}

// Does nothing without a device. Sets lighting with flat shading and a grey ambient,
// counter-clockwise culling, depth testing, and source-alpha blending with stage 0 alpha
// modulated.
void SDLApp::ApplyRenderStates() {
    IDirect3DDevice9* device = *deviceSlot;
    if (!device) return;
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    device->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(255, 50, 50, 50));
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
}
