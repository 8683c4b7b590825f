// Direct3D9Device.cpp -- the device object: references, texture creation, its holders of device objects.
#include "Direct3D9Device.h"

#include <SDL/SDL.h>

#include <algorithm>

namespace platform {

Direct3DDevice9* AsDevice(IDirect3DDevice9* device) { return static_cast<Direct3DDevice9*>(device); }

// True only while SDL has a video surface opened with SDL_OPENGL; without such a surface there is
// no GL context for a device to draw into.
bool HasGLContext() {
    const SDL_Surface* screen = SDL_GetVideoSurface();
    return screen && (screen->flags & SDL_OPENGL);
}

ULONG Direct3DDevice9::AddRef() { return ++references; }

// The count starts at 1 for the creator, so the object is deleted on the Release that takes it to
// zero; the returned count is read before that deletion.
ULONG Direct3DDevice9::Release() {
    const ULONG left = --references;
    if (left == 0) delete this;
    return left;
}

HRESULT Direct3DDevice9::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                       D3DPOOL pool, IDirect3DTexture9** texture, HANDLE*) {
    return CreatePlatformTexture(this, width, height, levels, usage, format, pool, texture);
}

// Checks each registered holder in turn and returns true at the first one that still holds device
// objects; false with no holders.
bool Direct3DDevice9::HoldersHoldObjects() const {
    for (const DeviceObjectHolder* holder : holders) {
        if (holder->HoldsDeviceObjects()) return true;
    }
    return false;
}

void Direct3DDevice9::RegisterHolder(DeviceObjectHolder* holder) {
    // Null and already registered holders are ignored, so each holder is listed once and one
    // UnregisterHolder removes it.
    if (holder && std::find(holders.begin(), holders.end(), holder) == holders.end()) holders.push_back(holder);
}

void Direct3DDevice9::UnregisterHolder(DeviceObjectHolder* holder) {
    // Removing a holder that was never registered leaves the list as it was.
    holders.erase(std::remove(holders.begin(), holders.end(), holder), holders.end());
}

}  // namespace platform
