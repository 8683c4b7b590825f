// Direct3D9Device.cpp -- the device: back buffer, state, buffers, draws, present and device loss.
#include "Direct3D9Device.h"

#include <SDL/SDL.h>
#include <epoxy/glx.h>

#include <algorithm>
#include <cstring>

#include "Direct3D9Resources.h"
#include "GLDecode.h"

namespace platform {

namespace {

// Which group of GL state a render state belongs to.
unsigned DirtyBitOf(DWORD state);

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

const D3DMATRIX kIdentity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

}  // namespace

Direct3DDevice9* AsDevice(IDirect3DDevice9* device) { return static_cast<Direct3DDevice9*>(device); }

bool HasGLContext() {
    const SDL_Surface* screen = SDL_GetVideoSurface();
    return screen && (screen->flags & SDL_OPENGL);
}

DeviceCounters GetDeviceCounters(IDirect3DDevice9* device) {
    return device ? AsDevice(device)->counters : DeviceCounters{};
}

void LoseDevice(IDirect3DDevice9* device) {
    if (!device) return;
    Direct3DDevice9* core = AsDevice(device);
    core->FlushDraws();
    core->lost = true;
}

void SetDrawMerging(IDirect3DDevice9* device, bool on) {
    if (!device) return;
    Direct3DDevice9* core = AsDevice(device);
    core->FlushDraws();
    core->mergeDraws = on;
}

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

// The state of a new or reset device. Its callers apply it to GL at once: fonts and sprites
// drawn before the first clear or draw go to the back buffer, with the device's conventions.
void Direct3DDevice9::SetDefaultState() {
    std::fill(std::begin(renderStates), std::end(renderStates), 0u);
    renderStates[D3DRS_ZENABLE] = autoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    renderStates[D3DRS_FILLMODE] = D3DFILL_SOLID;
    renderStates[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    renderStates[D3DRS_ZWRITEENABLE] = TRUE;
    renderStates[D3DRS_ALPHATESTENABLE] = FALSE;
    renderStates[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    renderStates[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    renderStates[D3DRS_CULLMODE] = D3DCULL_CCW;
    renderStates[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    renderStates[D3DRS_ALPHAREF] = 0;
    renderStates[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    renderStates[D3DRS_ALPHABLENDENABLE] = FALSE;
    renderStates[D3DRS_LIGHTING] = TRUE;
    renderStates[D3DRS_AMBIENT] = 0;
    renderStates[D3DRS_BLENDOP] = D3DBLENDOP_ADD;

    for (int stage = 0; stage < kTextureStages; ++stage) {
        DWORD* states = stageStates[stage];
        std::fill(states, states + D3DTSS_STATE_COUNT, 0u);
        states[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        states[D3DTSS_COLORARG1] = 2;  // D3DTA_TEXTURE
        states[D3DTSS_COLORARG2] = 1;  // D3DTA_CURRENT
        states[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        states[D3DTSS_ALPHAARG1] = 2;
        states[D3DTSS_ALPHAARG2] = 1;
        states[11] = DWORD(stage);  // D3DTSS_TEXCOORDINDEX
    }
    std::fill(std::begin(transforms), std::end(transforms), kIdentity);
    material = D3DMATERIAL9{};
    std::fill(std::begin(textures), std::end(textures), 0u);
    declaration = nullptr;
    std::fill(std::begin(streams), std::end(streams), Stream{nullptr, 0, 0});
    indices = nullptr;
    drawProgram = nullptr;
    dirty = kDirtyAll;
}

ULONG Direct3DDevice9::AddRef() { return ++references; }

ULONG Direct3DDevice9::Release() {
    const ULONG left = --references;
    if (left == 0) delete this;
    return left;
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

bool Direct3DDevice9::HoldersHoldObjects() const {
    for (const DeviceObjectHolder* holder : holders) {
        if (holder->HoldsDeviceObjects()) return true;
    }
    return false;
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

HRESULT Direct3DDevice9::BeginScene() {
    if (inScene) return D3DERR_INVALIDCALL;
    inScene = true;
    return D3D_OK;
}

HRESULT Direct3DDevice9::EndScene() {
    FlushDraws();
    if (!inScene) return D3DERR_INVALIDCALL;
    inScene = false;
    return D3D_OK;
}

HRESULT Direct3DDevice9::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD) {
    FlushDraws();
    if ((count != 0) != (rects != nullptr)) return D3DERR_INVALIDCALL;
    if (lost) return D3D_OK;
    if (dirty & kDirtyBase) ApplyState();
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
        float rgba[4];
        DecodeColor(color, rgba);
        if (!clearValuesKnown || std::memcmp(rgba, clearColor, sizeof rgba) != 0) {
            glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
            std::memcpy(clearColor, rgba, sizeof rgba);
        }
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        if (!clearValuesKnown || z != clearDepth) {
            glClearDepthf(z);
            clearDepth = z;
        }
        // The depth clear ignores D3DRS_ZWRITEENABLE.
        if (!renderStates[D3DRS_ZWRITEENABLE]) {
            glDepthMask(GL_TRUE);
            dirty |= kDirtyDepth;
        }
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    clearValuesKnown = true;
    if (!mask) return D3D_OK;
    if (count == 0) {
        glClear(mask);
        return D3D_OK;
    }
    // Rectangles are in back-buffer pixels from the top-left corner.
    glEnable(GL_SCISSOR_TEST);
    for (DWORD i = 0; i < count; ++i) {
        const D3DRECT& r = rects[i];
        const LONG x1 = std::max<LONG>(r.x1, 0), y1 = std::max<LONG>(r.y1, 0);
        const LONG x2 = std::min<LONG>(r.x2, LONG(backBufferWidth)), y2 = std::min<LONG>(r.y2, LONG(backBufferHeight));
        if (x2 <= x1 || y2 <= y1) continue;
        glScissor(GLint(x1), GLint(LONG(backBufferHeight) - y2), GLsizei(x2 - x1), GLsizei(y2 - y1));
        glClear(mask);
    }
    glDisable(GL_SCISSOR_TEST);
    return D3D_OK;
}

HRESULT Direct3DDevice9::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    if (!matrix || unsigned(state) >= unsigned(kTransformCount)) return D3DERR_INVALIDCALL;
    transforms[state] = *matrix;
    return D3D_OK;
}

HRESULT Direct3DDevice9::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
    if (!matrix || unsigned(state) >= unsigned(kTransformCount)) return D3DERR_INVALIDCALL;
    *matrix = transforms[state];
    return D3D_OK;
}

HRESULT Direct3DDevice9::SetMaterial(const D3DMATERIAL9* value) {
    if (!value) return D3DERR_INVALIDCALL;
    material = *value;
    return D3D_OK;
}

HRESULT Direct3DDevice9::GetMaterial(D3DMATERIAL9* value) {
    if (!value) return D3DERR_INVALIDCALL;
    *value = material;
    return D3D_OK;
}

HRESULT Direct3DDevice9::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    if (unsigned(state) >= unsigned(D3DRS_STATE_COUNT)) return D3DERR_INVALIDCALL;
    if (renderStates[state] == value) return D3D_OK;
    // Recorded draws may differ from each other in their cull mode only.
    if (state != D3DRS_CULLMODE) FlushDraws();
    renderStates[state] = value;
    dirty |= DirtyBitOf(state);
    return D3D_OK;
}

HRESULT Direct3DDevice9::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    if (!value || unsigned(state) >= unsigned(D3DRS_STATE_COUNT)) return D3DERR_INVALIDCALL;
    *value = renderStates[state];
    return D3D_OK;
}

HRESULT Direct3DDevice9::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    if (stage >= DWORD(kTextureStages)) return D3DERR_INVALIDCALL;
    const GLuint name = texture ? GetTextureGLName(texture) : 0;
    if (textures[stage] != name) {
        FlushDraws();
        textures[stage] = name;
        dirty |= kDirtyTextures;
    }
    return D3D_OK;
}

HRESULT Direct3DDevice9::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (stage >= DWORD(kTextureStages) || unsigned(type) >= unsigned(D3DTSS_STATE_COUNT)) return D3DERR_INVALIDCALL;
    stageStates[stage][type] = value;
    return D3D_OK;
}

HRESULT Direct3DDevice9::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    if (!value || stage >= DWORD(kTextureStages) || unsigned(type) >= unsigned(D3DTSS_STATE_COUNT)) {
        return D3DERR_INVALIDCALL;
    }
    *value = stageStates[stage][type];
    return D3D_OK;
}

HRESULT Direct3DDevice9::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                 IDirect3DVertexDeclaration9** result) {
    if (!result) return D3DERR_INVALIDCALL;
    *result = nullptr;
    if (!elements) return D3DERR_INVALIDCALL;
    VertexDeclaration9* created = VertexDeclaration9::Create(this, elements);
    if (!created) return D3DERR_INVALIDCALL;
    *result = created;
    return D3D_OK;
}

HRESULT Direct3DDevice9::SetVertexDeclaration(IDirect3DVertexDeclaration9* value) {
    VertexDeclaration9* next = static_cast<VertexDeclaration9*>(value);
    if (next != declaration) {
        declaration = next;
        dirty |= kDirtyDeclaration;
    }
    return D3D_OK;
}

HRESULT Direct3DDevice9::CreateVertexBuffer(UINT length, DWORD, DWORD, D3DPOOL pool,
                                            IDirect3DVertexBuffer9** result, HANDLE*) {
    if (!result) return D3DERR_INVALIDCALL;
    *result = nullptr;
    if (length == 0 || pool == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
    VertexBuffer9* created = new VertexBuffer9(this, length, pool);
    if (!created->Buffer()->Valid()) {
        created->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *result = created;
    return D3D_OK;
}

HRESULT Direct3DDevice9::CreateIndexBuffer(UINT length, DWORD, D3DFORMAT format, D3DPOOL pool,
                                           IDirect3DIndexBuffer9** result, HANDLE*) {
    if (!result) return D3DERR_INVALIDCALL;
    *result = nullptr;
    if (length == 0 || pool == D3DPOOL_SCRATCH || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)) {
        return D3DERR_INVALIDCALL;
    }
    IndexBuffer9* created = new IndexBuffer9(this, length, format, pool);
    if (!created->Buffer()->Valid()) {
        created->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *result = created;
    return D3D_OK;
}

HRESULT Direct3DDevice9::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                       D3DPOOL pool, IDirect3DTexture9** texture, HANDLE*) {
    return CreatePlatformTexture(this, width, height, levels, usage, format, pool, texture);
}

HRESULT Direct3DDevice9::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* data, UINT offset, UINT stride) {
    if (stream >= UINT(kStreamCount)) return D3DERR_INVALIDCALL;
    Stream next = {BufferOf(data), offset, stride};
    Stream& current = streams[stream];
    if (next.buffer != current.buffer || next.offset != current.offset || next.stride != current.stride) {
        current = next;
        dirty |= kDirtyStreams;
    }
    return D3D_OK;
}

HRESULT Direct3DDevice9::SetIndices(IDirect3DIndexBuffer9* data) {
    IndexBuffer9* buffer = IndexBufferOf(data);
    GLBuffer* next = buffer ? buffer->Buffer() : nullptr;
    if (next != indices) {
        indices = next;
        indexType = buffer && buffer->Format() == D3DFMT_INDEX32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        dirty |= kDirtyIndices;
    }
    return D3D_OK;
}

HRESULT Direct3DDevice9::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex,
                                              UINT numVertices, UINT startIndex, UINT primCount) {
    GLenum mode;
    GLsizei count;
    if (!DecodePrimitive(type, primCount, &mode, &count) || !declaration || !indices || !drawProgram) {
        return D3DERR_INVALIDCALL;
    }
    if (lost) return D3D_OK;
    if (!RecordDraw(mode, baseVertexIndex, minVertexIndex, numVertices, startIndex, count)) {
        DrawNow(mode, baseVertexIndex, startIndex, count);
    }
    ++counters.drawCalls;
    counters.primitives += primCount;
    counters.lastDrawCullMode = renderStates[D3DRS_CULLMODE];
    return D3D_OK;
}

void Direct3DDevice9::DrawNow(GLenum mode, INT baseVertexIndex, UINT startIndex, GLsizei count) {
    FlushDraws();
    if (dirty) ApplyState();
    const GLuint program = drawProgram->PrepareForDraw(renderStates[D3DRS_SHADEMODE] == D3DSHADE_FLAT);
    if (program != appliedProgram) {
        glUseProgram(program);
        appliedProgram = program;
    }
    const std::size_t indexSize = indexType == GL_UNSIGNED_INT ? 4 : 2;
    glDrawElementsBaseVertex(mode, count, indexType,
                             reinterpret_cast<const void*>(std::size_t(startIndex) * indexSize), baseVertexIndex);
}

// A small triangle list of one stream, drawn by a program with a merged variant, joins the
// recorded draws: its vertices and indices are copied as they are now, its indices rebased
// into the batch (and reversed where its cull mode is the other one), its globals packed.
bool Direct3DDevice9::RecordDraw(GLenum mode, INT baseVertexIndex, UINT minVertexIndex, UINT numVertices,
                                 UINT startIndex, GLsizei count) {
    const DWORD cull = renderStates[D3DRS_CULLMODE];
    const Stream& stream = streams[0];
    // Merged programs are made from the second frame on: the first frame comes no later for them.
    if (!mergeDraws || !presented || mode != GL_TRIANGLES || numVertices == 0 || numVertices > DrawBatch::kMaxVertices ||
        std::size_t(count) > sizeof rebased / sizeof rebased[0] || !stream.buffer || stream.stride == 0 ||
        stream.buffer->Locked() || indices->Locked() ||
        (cull != D3DCULL_NONE && cull != D3DCULL_CW && cull != D3DCULL_CCW)) {
        return false;
    }
    BatchLayout layout;
    for (const VertexDeclaration9::Attribute& a : declaration->Attributes()) {
        if (a.stream != 0) return false;
        layout.attributes[layout.count++] = BatchLayout::Attribute{a.location, a.offset, a.format};
    }
    layout.stride = stream.stride;
    MergedProgram* merged = drawProgram->MergedVariant(renderStates[D3DRS_SHADEMODE] == D3DSHADE_FLAT);
    if (!merged || (declaration->AttributeMask() & (1u << merged->drawIndexLocation))) return false;

    const long long first = static_cast<long long>(baseVertexIndex) + minVertexIndex;
    const std::size_t vertexBegin = stream.offset + std::size_t(first) * stream.stride;
    const std::size_t vertexBytes = std::size_t(numVertices) * stream.stride;
    const std::size_t indexSize = indexType == GL_UNSIGNED_INT ? 4 : 2;
    const std::size_t indexBegin = std::size_t(startIndex) * indexSize;
    if (first < 0 || vertexBegin + vertexBytes > stream.buffer->Length() ||
        indexBegin + std::size_t(count) * indexSize > indices->Length()) {
        return false;
    }
    // Indices outside the vertex range the draw names: drawn as GL would.
    const unsigned char* indexBytes = indices->Bytes() + indexBegin;
    for (GLsizei i = 0; i < count; ++i) {
        std::uint32_t index;
        if (indexSize == 4) {
            std::memcpy(&index, indexBytes + std::size_t(i) * 4, 4);
        } else {
            std::uint16_t shortIndex;
            std::memcpy(&shortIndex, indexBytes + std::size_t(i) * 2, 2);
            index = shortIndex;
        }
        if (index < minVertexIndex || index - minVertexIndex >= numVertices) return false;
        rebased[i] = index - minVertexIndex;
    }

    if (!batch.Joins(merged, layout, cull) || !batch.HasRoom(numVertices, unsigned(count))) {
        FlushDraws();
        // The batch draws with the state in force now, culling as its first draw.
        if (dirty) ApplyState();
        batch.Start(merged, layout, cull);
        if (!batch.HasRoom(numVertices, unsigned(count))) return false;
    }
    unsigned char* record = batch.Append(stream.buffer->Bytes() + vertexBegin, numVertices, rebased, unsigned(count),
                                         cull != batch.CullMode());
    drawProgram->PackDraw(record);
    return true;
}

void Direct3DDevice9::FlushBatch() {
    // With the window closed the context took the picture with it.
    if (!HasGLContext()) {
        batch.Discard();
        return;
    }
    if (batch.Draws() > 1) ++counters.mergedGLDraws;
    appliedProgram = batch.Flush(vertexArray);
}

// ---- Applying the stored state ----

namespace {

unsigned DirtyBitOf(DWORD state) {
    switch (state) {
        case D3DRS_CULLMODE: return 1u << 1;
        case D3DRS_ZENABLE:
        case D3DRS_ZWRITEENABLE:
        case D3DRS_ZFUNC: return 1u << 2;
        case D3DRS_ALPHABLENDENABLE:
        case D3DRS_SRCBLEND:
        case D3DRS_DESTBLEND:
        case D3DRS_BLENDOP: return 1u << 3;
        case D3DRS_ALPHATESTENABLE:
        case D3DRS_ALPHAREF:
        case D3DRS_ALPHAFUNC: return 1u << 4;
        case D3DRS_FILLMODE: return 1u << 5;
        default: return 0;  // read back only, or used by the effect at draw time
    }
}

}  // namespace

void Direct3DDevice9::ApplyState() {
    if (dirty & kDirtyBase) {
        glBindFramebuffer(GL_FRAMEBUFFER, drawTarget);
        glBindVertexArray(vertexArray);
        glViewport(0, 0, GLsizei(backBufferWidth), GLsizei(backBufferHeight));
        // Direct3D's conventions: depth 0..1, clockwise front faces, flat colour from the
        // first vertex.
        glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
        glFrontFace(GL_CW);
        glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_DITHER);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthRangef(0.0f, 1.0f);
        glUseProgram(appliedProgram);
        // Whatever bound buffers or arrays since, the vertex input goes again in full.
        appliedAttributes = ~0u;
        appliedCull = 0;
        clearValuesKnown = false;
    }
    // The cull mode flips twice for every cube drawn with a border: only the face changes.
    if ((dirty & kDirtyCull) && renderStates[D3DRS_CULLMODE] != appliedCull) {
        GLenum face = GL_BACK, appliedFace = GL_BACK;
        const bool on = DecodeCullMode(renderStates[D3DRS_CULLMODE], &face);
        const bool wasOn = DecodeCullMode(appliedCull, &appliedFace);
        if (on != wasOn || appliedCull == 0) {
            if (on) glEnable(GL_CULL_FACE); else glDisable(GL_CULL_FACE);
        }
        if (on) glCullFace(face);
        appliedCull = renderStates[D3DRS_CULLMODE];
    }
    if (dirty & kDirtyDepth) {
        if (renderStates[D3DRS_ZENABLE]) glEnable(GL_DEPTH_TEST); else glDisable(GL_DEPTH_TEST);
        glDepthMask(renderStates[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
        glDepthFunc(DecodeCompareFunc(renderStates[D3DRS_ZFUNC]));
    }
    if (dirty & kDirtyBlend) {
        if (renderStates[D3DRS_ALPHABLENDENABLE]) glEnable(GL_BLEND); else glDisable(GL_BLEND);
        glBlendFunc(DecodeBlend(renderStates[D3DRS_SRCBLEND]), DecodeBlend(renderStates[D3DRS_DESTBLEND]));
        glBlendEquation(DecodeBlendOp(renderStates[D3DRS_BLENDOP]));
    }
    if (dirty & kDirtyAlphaTest) {
        if (renderStates[D3DRS_ALPHATESTENABLE]) glEnable(GL_ALPHA_TEST); else glDisable(GL_ALPHA_TEST);
        glAlphaFunc(DecodeCompareFunc(renderStates[D3DRS_ALPHAFUNC]), (renderStates[D3DRS_ALPHAREF] & 0xFF) / 255.0f);
    }
    if (dirty & kDirtyFill) glPolygonMode(GL_FRONT_AND_BACK, DecodeFillMode(renderStates[D3DRS_FILLMODE]));
    if (dirty & (kDirtyDeclaration | kDirtyStreams | kDirtyIndices)) ApplyVertexInput();
    if (dirty & kDirtyTextures) {
        for (int stage = 0; stage < kTextureStages; ++stage) glBindTextureUnit(GLuint(stage), textures[stage]);
    }
    dirty = 0;
}

void Direct3DDevice9::ApplyVertexInput() {
    if (dirty & (kDirtyDeclaration | kDirtyBase)) {
        const unsigned wanted = declaration ? declaration->AttributeMask() : 0u;
        const bool unknown = appliedAttributes == ~0u;
        for (int location = 0; location < kMaxAttributes; ++location) {
            const unsigned bit = 1u << location;
            if (!unknown && (wanted & bit) == (appliedAttributes & bit)) continue;
            if (wanted & bit) glEnableVertexAttribArray(GLuint(location));
            else glDisableVertexAttribArray(GLuint(location));
        }
        appliedAttributes = wanted;
        if (declaration) {
            for (const VertexDeclaration9::Attribute& a : declaration->Attributes()) {
                glVertexAttribFormat(a.location, a.format.size, a.format.type, a.format.normalized, a.offset);
                glVertexAttribBinding(a.location, a.stream);
            }
        }
    }
    if (dirty & (kDirtyStreams | kDirtyBase)) {
        for (int i = 0; i < kStreamCount; ++i) {
            const Stream& s = streams[i];
            glBindVertexBuffer(GLuint(i), s.buffer ? s.buffer->Name() : 0, GLintptr(s.offset), GLsizei(s.stride));
        }
    }
    if (dirty & (kDirtyIndices | kDirtyBase)) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices ? indices->Name() : 0);
    }
}

// ---- The common core ----

void Direct3DDevice9::Unbind(const GLBuffer* buffer) {
    for (Stream& s : streams) {
        if (s.buffer == buffer) {
            s = Stream{nullptr, 0, 0};
            dirty |= kDirtyStreams;
        }
    }
    if (indices == buffer) {
        indices = nullptr;
        dirty |= kDirtyIndices;
    }
}

void Direct3DDevice9::Unbind(const VertexDeclaration9* value) {
    if (declaration == value) {
        declaration = nullptr;
        dirty |= kDirtyDeclaration;
    }
}

void Direct3DDevice9::RegisterHolder(DeviceObjectHolder* holder) {
    if (holder && std::find(holders.begin(), holders.end(), holder) == holders.end()) holders.push_back(holder);
}

void Direct3DDevice9::UnregisterHolder(DeviceObjectHolder* holder) {
    holders.erase(std::remove(holders.begin(), holders.end(), holder), holders.end());
}

bool Direct3DDevice9::ReadBackBuffer(std::vector<std::uint32_t>* pixels) {
    FlushDraws();
    const std::size_t width = backBufferWidth, height = backBufferHeight;
    pixels->resize(width * height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, drawTarget);
    if (drawTarget == 0) glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels->data());
    // GL's rows run bottom to top; the back buffer's run top to bottom. Its format has no alpha.
    for (std::size_t y = 0; y < height / 2; ++y) {
        std::swap_ranges(pixels->begin() + std::ptrdiff_t(y * width), pixels->begin() + std::ptrdiff_t((y + 1) * width),
                         pixels->begin() + std::ptrdiff_t((height - 1 - y) * width));
    }
    for (std::uint32_t& p : *pixels) p |= 0xFF000000u;
    return true;
}

}  // namespace platform
