// App.h -- the abstract application: window, device and message pump; gApp.
#pragma once

#include "D3D9.h"

// The back buffer the App asks of the device (and the window it opens): the picture's size in
// pixels, whatever the size the window comes to have.
constexpr int kBackBufferWidth = 1280;
constexpr int kBackBufferHeight = 800;

class App {
public:
    virtual ~App() {}
    virtual void ReleaseDevice() = 0;
    virtual void PumpMessages(MSG* msg) = 0;
    virtual void ResetDevice() = 0;
    virtual void ToggleWindowed() = 0;
};

extern App* gApp;
extern IDirect3DDevice9* gDevice;
