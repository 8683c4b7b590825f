// DevicePresentation.cpp -- the device with its window: creation, back buffer, present, loss and reset.
#include "Direct3D9Device.h"

#include <SDL/SDL.h>
#include <epoxy/glx.h>

namespace platform {

namespace {

// Frames wait for as many vertical blanks as the presentation interval asks, where the
// driver lets us choose; an immediate one waits for none. Returns the interval asked for, -1
// without a GL drawable to ask for.
int SetSwapInterval(UINT presentationInterval) {
    Display* display = glXGetCurrentDisplay();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !drawable) return -1;
    const int interval = presentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0
                         : presentationInterval == D3DPRESENT_INTERVAL_DEFAULT ? 1
                                                                                : int(presentationInterval & 0xF);
    const int screen = DefaultScreen(display);
    if (epoxy_has_glx_extension(display, screen, "GLX_EXT_swap_control")) {
        glXSwapIntervalEXT(display, drawable, interval);
    } else if (epoxy_has_glx_extension(display, screen, "GLX_MESA_swap_control")) {
        glXSwapIntervalMESA(unsigned(interval));
    } else if (interval > 0 && epoxy_has_glx_extension(display, screen, "GLX_SGI_swap_control")) {
        glXSwapIntervalSGI(interval);
    }
    return interval;
}

}  // namespace

Direct3DDevice9* Direct3DDevice9::Create(const D3DPRESENT_PARAMETERS& parameters) {
    const SDL_Surface* screen = SDL_GetVideoSurface();
    if (!screen) return nullptr;
    Direct3DDevice9* device = new Direct3DDevice9();
    device->window.Open();
    device->ReadWindowBufferFormat();
    device->counters.swapInterval = SetSwapInterval(parameters.PresentationInterval);
    const UINT width = parameters.BackBufferWidth ? parameters.BackBufferWidth : UINT(screen->w);
    const UINT height = parameters.BackBufferHeight ? parameters.BackBufferHeight : UINT(screen->h);
    if (!device->CreateBackBuffer(width, height)) {
        delete device;
        return nullptr;
    }
    glCreateVertexArrays(1, &device->vertexArray);
    device->ChooseDrawTarget();
    device->autoDepthStencil = parameters.EnableAutoDepthStencil != FALSE;
    device->SetDefaultState();
    device->ApplyState();
    return device;
}

// Nothing is recorded by then: every effect holds a reference to the device, and drops its
// recorded draws when it releases its programs.
Direct3DDevice9::~Direct3DDevice9() {
    if (HasGLContext()) {
        batch.ReleaseGLObjects();
        if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
        if (spriteProgram.name) glDeleteProgram(spriteProgram.name);
        DestroyBackBuffer();
    }
}

// The back buffer's size; its buffers off screen are made only where the window cannot take
// the frame (ChooseDrawTarget makes them when the window's size comes to differ).
bool Direct3DDevice9::CreateBackBuffer(UINT width, UINT height) {
    backBufferWidth = width;
    backBufferHeight = height;
    dirty = kDirtyAll;
    if (FitsWindow()) return true;
    if (MakeOffscreenBuffers()) return true;
    DestroyBackBuffer();
    return false;
}

bool Direct3DDevice9::FitsWindow() const {
    int width = 0, height = 0;
    WindowSize(&width, &height);
    return windowBufferFits && backBufferWidth == UINT(width) && backBufferHeight == UINT(height);
}

bool Direct3DDevice9::MakeOffscreenBuffers() {
    if (framebuffer) return true;
    const GLsizei width = GLsizei(backBufferWidth), height = GLsizei(backBufferHeight);
    glCreateFramebuffers(1, &framebuffer);
    glCreateRenderbuffers(1, &colorBuffer);
    glCreateRenderbuffers(1, &depthBuffer);
    glNamedRenderbufferStorage(colorBuffer, GL_RGBA8, width, height);
    glNamedRenderbufferStorage(depthBuffer, depthFormat, width, height);
    glNamedFramebufferRenderbuffer(framebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer);
    glNamedFramebufferRenderbuffer(framebuffer, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    if (glCheckNamedFramebufferStatus(framebuffer, GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
    ReleaseOffscreenBuffers();
    glGetError();
    return false;
}

void Direct3DDevice9::ReleaseOffscreenBuffers() {
    if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    if (colorBuffer) glDeleteRenderbuffers(1, &colorBuffer);
    if (depthBuffer) glDeleteRenderbuffers(1, &depthBuffer);
    if (drawTarget == framebuffer) drawTarget = 0;
    framebuffer = colorBuffer = depthBuffer = 0;
}

void Direct3DDevice9::DestroyBackBuffer() {
    ReleaseOffscreenBuffers();
    // Without a back buffer no size matches: the next reset makes one whatever it asks for.
    backBufferWidth = backBufferHeight = 0;
}

// The device window's state as the server reports it, without waiting for SDL's events.
bool Direct3DDevice9::WindowMinimised() {
    window.Update();
    return !window.Shown();
}

// The window's client area, which Present fills with the whole back buffer.
void Direct3DDevice9::WindowSize(int* width, int* height) const {
    RECT client = {};
    if (!GetClientRect(GetActiveWindow(), &client)) client = RECT{};
    *width = int(client.right - client.left);
    *height = int(client.bottom - client.top);
}

// With a discard swap effect nothing survives Present, so the window's own buffer serves as
// the back buffer whenever it has the back buffer's size and formats; otherwise the frame is
// drawn off screen and Present scales it over the window.
void Direct3DDevice9::ChooseDrawTarget() {
    // Without buffers off screen (they could not be made) the frame stays in the window.
    const GLuint target = FitsWindow() || !MakeOffscreenBuffers() ? 0 : framebuffer;
    if (target != drawTarget) {
        drawTarget = target;
        dirty |= kDirtyBase;
    }
}

// The depth buffer off screen takes the window's precision, so that the picture is the same
// whichever of the two the frame goes into.
void Direct3DDevice9::ReadWindowBufferFormat() {
    GLint red = 0, green = 0, blue = 0, depth = 0, samples = 0, doubleBuffered = 0;
    glGetNamedFramebufferAttachmentParameteriv(0, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, &red);
    glGetNamedFramebufferAttachmentParameteriv(0, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE, &green);
    glGetNamedFramebufferAttachmentParameteriv(0, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, &blue);
    glGetNamedFramebufferAttachmentParameteriv(0, GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depth);
    glGetIntegerv(GL_SAMPLES, &samples);
    glGetIntegerv(GL_DOUBLEBUFFER, &doubleBuffered);
    depthFormat = depth >= 32 ? GL_DEPTH_COMPONENT32 : depth >= 24 ? GL_DEPTH_COMPONENT24 : GL_DEPTH_COMPONENT16;
    windowBufferFits = red == 8 && green == 8 && blue == 8 && depth >= 16 && samples == 0 && doubleBuffered;
}

namespace {

// A quit asked for while the window is hidden (its close box on the task bar, SIGTERM) ends
// the wait for the window, so that the game's next poll reads it. SDL's pump queues the
// window's events in their order and takes none off the queue.
bool QuitWaiting() {
    SDL_PumpEvents();
    SDL_Event event;
    MSG message;
    return SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_QUITMASK) > 0 ||
           PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE);
}

}  // namespace

HRESULT Direct3DDevice9::TestCooperativeLevel() {
    if (WindowMinimised()) {
        lost = true;
        return QuitWaiting() ? D3D_OK : D3DERR_DEVICELOST;
    }
    return lost ? D3DERR_DEVICENOTRESET : D3D_OK;
}

HRESULT Direct3DDevice9::Reset(D3DPRESENT_PARAMETERS* parameters) {
    FlushDraws();
    if (!parameters) return D3DERR_INVALIDCALL;
    if (WindowMinimised()) {
        lost = true;
        return D3DERR_DEVICELOST;
    }
    // A reset with device objects still out fails and leaves the device waiting for another.
    if (defaultPoolResources > 0 || HoldersHoldObjects()) {
        lost = true;
        return D3DERR_INVALIDCALL;
    }
    const SDL_Surface* screen = SDL_GetVideoSurface();
    const UINT width = parameters->BackBufferWidth ? parameters->BackBufferWidth : UINT(screen ? screen->w : 0);
    const UINT height = parameters->BackBufferHeight ? parameters->BackBufferHeight : UINT(screen ? screen->h : 0);
    if (width != backBufferWidth || height != backBufferHeight) {
        DestroyBackBuffer();
        if (!CreateBackBuffer(width, height)) {
            lost = true;
            return D3DERR_INVALIDCALL;
        }
    }
    autoDepthStencil = parameters->EnableAutoDepthStencil != FALSE;
    counters.swapInterval = SetSwapInterval(parameters->PresentationInterval);
    ChooseDrawTarget();
    SetDefaultState();
    ApplyState();
    lost = false;
    inScene = false;
    return D3D_OK;
}

HRESULT Direct3DDevice9::Present(const RECT*, const RECT*, HWND, const RGNDATA*) {
    FlushDraws();
    if (!lost && WindowMinimised()) lost = true;
    if (lost) return D3DERR_DEVICELOST;
    if (!HasGLContext()) return D3DERR_INVALIDCALL;
    if (dirty & kDirtyBase) ApplyState();
    if (drawTarget != 0) {
        int width = 0, height = 0;
        WindowSize(&width, &height);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, drawTarget);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        const bool sameSize = GLint(backBufferWidth) == width && GLint(backBufferHeight) == height;
        glBlitFramebuffer(0, 0, GLint(backBufferWidth), GLint(backBufferHeight), 0, 0, width, height,
                          GL_COLOR_BUFFER_BIT, sameSize ? GL_NEAREST : GL_LINEAR);
    }
    SDL_GL_SwapBuffers();
    presented = true;
    // The next frame goes where the window's size now lets it.
    ChooseDrawTarget();
    glBindFramebuffer(GL_FRAMEBUFFER, drawTarget);
    return D3D_OK;
}

}  // namespace platform
