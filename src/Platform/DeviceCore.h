// DeviceCore.h -- what the platform's D3DX objects share with the device over OpenGL.
#pragma once

#include "D3D9.h"

namespace platform {

// An object that holds device objects (GL names) that must be dropped before a reset:
// effects, fonts and sprites between OnResetDevice and OnLostDevice, and every
// default-pool resource while it lives. Reset fails while any of them holds some.
class DeviceObjectHolder {
public:
    virtual bool HoldsDeviceObjects() const = 0;

protected:
    ~DeviceObjectHolder() = default;
};

// True while SDL's OpenGL window is open, and with it the GL context: closing the window, or
// a video mode without OpenGL, takes every GL object with it, and the objects still released
// afterwards have nothing left to delete.
bool HasGLContext();

void RegisterDeviceObjectHolder(IDirect3DDevice9* device, DeviceObjectHolder* holder);
void UnregisterDeviceObjectHolder(IDirect3DDevice9* device, DeviceObjectHolder* holder);

// Code outside the device calls this before it touches GL: the draws the device has
// recorded go to GL first, in their order.
void FlushDeviceDraws(IDirect3DDevice9* device);

// The GL texture name behind a texture made by the platform (0 when it has none).
unsigned GetTextureGLName(IDirect3DBaseTexture9* texture);

// A GL program that all sprites and fonts of a device share: made by the first of them that
// needs it, deleted when the last lets go (or with the device). Null without a device.
struct SharedGLProgram {
    unsigned name = 0;
    unsigned users = 0;
    int screenSizeLocation = -1;
};
SharedGLProgram* SpriteProgramOf(IDirect3DDevice9* device);

// Width and height of the back buffer in pixels.
void GetBackBufferSize(IDirect3DDevice9* device, UINT* width, UINT* height);

}  // namespace platform

namespace platform {

// Makes a texture of the platform; the device's CreateTexture and the D3DX loaders use it.
HRESULT CreatePlatformTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT levels, DWORD usage,
                              D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture);

}  // namespace platform
