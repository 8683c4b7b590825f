// Direct3D9.cpp -- the Direct3D object: device creation over the SDL window's OpenGL context.
#include "D3D9.h"
#include "Direct3D9Device.h"

namespace platform {
namespace {

class Direct3D9 final : public IDirect3D9 {
public:
    ULONG AddRef() override { return ++references; }
    ULONG Release() override {
        const ULONG left = --references;
        if (left == 0) delete this;
        return left;
    }

    // The device draws into the OpenGL context of the window SDL opened; without that
    // window there is no device.
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE, HWND focusWindow, DWORD, D3DPRESENT_PARAMETERS* parameters,
                         IDirect3DDevice9** device) override {
        if (!device) return D3DERR_INVALIDCALL;
        *device = nullptr;
        if (!parameters || adapter != D3DADAPTER_DEFAULT) return D3DERR_INVALIDCALL;
        if (!focusWindow && !parameters->hDeviceWindow) return D3DERR_INVALIDCALL;
        Direct3DDevice9* created = Direct3DDevice9::Create(*parameters);
        if (!created) return D3DERR_NOTAVAILABLE;
        *device = created;
        return D3D_OK;
    }

private:
    ~Direct3D9() override = default;
    ULONG references = 1;
};

}  // namespace
}  // namespace platform

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    return new platform::Direct3D9();
}
