// SDLApp.h -- the App over an SDL 1.2 window and a Direct3D 9 device.
#pragma once

#include "App.h"

class SDLApp : public App {
public:
    SDLApp();
    ~SDLApp() override;

    void ReleaseDevice() override;
    void PumpMessages(MSG* msg) override;
    void ResetDevice() override;
    void ToggleWindowed() override;

    void InitDirect3D();
    void ApplyRenderStates();

    // The present parameters given to CreateDevice and to every Reset.
    const D3DPRESENT_PARAMETERS& GetPresentParameters() const { return presentParameters; }

private:
    HWND window;
    IDirect3D9* direct3D;
    IDirect3DDevice9** deviceSlot;
    D3DPRESENT_PARAMETERS presentParameters;
};
