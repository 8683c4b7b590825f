// App.h -- the abstract application: window, device and message pump; gApp.
#pragma once

#include "D3D9.h"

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
