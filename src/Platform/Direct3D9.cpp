// Direct3D9.cpp -- the Direct3D object: device creation over the SDL window's OpenGL context.
#include <SDL/SDL.h>
#include <epoxy/gl.h>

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
    // window, or with an OpenGL older than the one the device is written for, there is no
    // device, and SDL_GetError says why.
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE, HWND focusWindow, DWORD, D3DPRESENT_PARAMETERS* parameters,
                         IDirect3DDevice9** device) override {
        if (!device) return D3DERR_INVALIDCALL;
        *device = nullptr;
        if (!parameters || adapter != D3DADAPTER_DEFAULT) return D3DERR_INVALIDCALL;
        if (!focusWindow && !parameters->hDeviceWindow) return D3DERR_INVALIDCALL;
        if (!HasGLContext()) {
            SDL_SetError("there is no OpenGL window to draw into");
            return D3DERR_NOTAVAILABLE;
        }
        // Direct state access, clip control and GLSL 4.50 shaders are all OpenGL 4.5.
        if (epoxy_gl_version() < kNeededGLVersion) {
            const char* found = reinterpret_cast<const char*>(glGetString(GL_VERSION));
            SDL_SetError("OpenGL %d.%d is needed, the driver offers OpenGL %s", kNeededGLVersion / 10,
                         kNeededGLVersion % 10, found ? found : "of no known version");
            return D3DERR_NOTAVAILABLE;
        }
        Direct3DDevice9* created = Direct3DDevice9::Create(*parameters);
        if (!created) {
            SDL_SetError("the OpenGL back buffer could not be made");
            return D3DERR_NOTAVAILABLE;
        }
        *device = created;
        return D3D_OK;
    }

private:
    static constexpr int kNeededGLVersion = 45;

    ~Direct3D9() override = default;
    ULONG references = 1;
};

}  // namespace
}  // namespace platform

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    return new platform::Direct3D9();
}
