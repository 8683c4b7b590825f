// DeviceCore.cpp -- what the D3DX objects share with the device: holders, GL state, back-buffer size.
#include "DeviceCore.h"

#include "Direct3D9Device.h"

namespace platform {

// Each wrapper here accepts a null device. It then does nothing, or it reports no program or a
// back buffer of 0 by 0, so AsDevice is reached only with a non-null pointer.
void RegisterDeviceObjectHolder(IDirect3DDevice9* device, DeviceObjectHolder* holder) {
    if (device) AsDevice(device)->RegisterHolder(holder);
}

void UnregisterDeviceObjectHolder(IDirect3DDevice9* device, DeviceObjectHolder* holder) {
    if (device) AsDevice(device)->UnregisterHolder(holder);
}

void FlushDeviceDraws(IDirect3DDevice9* device) {
    if (device) AsDevice(device)->FlushDraws();
}

SharedGLProgram* SpriteProgramOf(IDirect3DDevice9* device) {
    return device ? &AsDevice(device)->SpriteProgram() : nullptr;
}

// Either out pointer may be null, which skips that dimension.
void GetBackBufferSize(IDirect3DDevice9* device, UINT* width, UINT* height) {
    const Direct3DDevice9* core = device ? AsDevice(device) : nullptr;
    if (width) *width = core ? core->BackBufferWidth() : 0;
    if (height) *height = core ? core->BackBufferHeight() : 0;
}

}  // namespace platform
