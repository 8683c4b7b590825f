// Direct3D9Device.h -- the device over an OpenGL context: stored state, applied at draw time.
#pragma once

#include <epoxy/gl.h>

#include <vector>

#include "D3D9.h"
#include "DeviceCore.h"
#include "DeviceCounters.h"
#include "DeviceWindow.h"
#include "DrawBatch.h"
#include "SpriteBatch.h"

namespace platform {

class GLBuffer;
class VertexDeclaration9;

// The program the effect has bound for the next draws. The device calls PrepareForDraw at
// every draw with the shading in force; it returns the GL program to use with its committed
// parameters uploaded, or 0 when it has none (the draw is then skipped).
class DrawProgram {
public:
    virtual GLuint PrepareForDraw(bool flatShading) = 0;
    // The program that draws every pass of the bound technique at once, made at the first
    // draw that asks; null when the technique's draws go one by one.
    virtual MergedProgram* MergedVariant(bool flatShading) = 0;
    // Writes the next draw's committed globals and its pass into its record of the merged program.
    virtual void PackDraw(unsigned char* record) = 0;

protected:
    ~DrawProgram() = default;
};

class Direct3DDevice9 final : public IDirect3DDevice9 {
public:
    // Over the current OpenGL 4.5 context of the SDL window (the Direct3D object checks for
    // it); null when the back buffer cannot be made.
    static Direct3DDevice9* Create(const D3DPRESENT_PARAMETERS& parameters);

    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT TestCooperativeLevel() override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* presentationParameters) override;
    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                    const RGNDATA* dirtyRegion) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT GetMaterial(D3DMATERIAL9* material) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** declaration) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer9** vertexBuffer, HANDLE* sharedHandle) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DIndexBuffer9** indexBuffer, HANDLE* sharedHandle) override;
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, HANDLE* sharedHandle) override;
    HRESULT SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* streamData, UINT offsetInBytes,
                            UINT stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* indexData) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex,
                                 UINT numVertices, UINT startIndex, UINT primCount) override;

    // ---- The common core shared by the device's objects and the D3DX objects ----

    // Default-pool resources count while they live; Reset fails while any does.
    void AddDefaultPoolResource() { ++defaultPoolResources; }
    void RemoveDefaultPoolResource() { --defaultPoolResources; }
    // A buffer or declaration going away is unbound first.
    void Unbind(const GLBuffer* buffer);
    void Unbind(const VertexDeclaration9* declaration);

    void RegisterHolder(DeviceObjectHolder* holder);
    void UnregisterHolder(DeviceObjectHolder* holder);
    void InvalidateGLState() {
        FlushDraws();
        dirty = kDirtyAll;
    }
    // Draws the recorded draws now. Everything that touches GL or reads the picture calls it
    // first: every device method but the state setters, the stream and buffer calls and
    // DrawIndexedPrimitive itself, and the sprites, fonts and textures at their GL entry.
    void FlushDraws() {
        if (!batch.Empty()) FlushBatch();
    }
    // Readies GL for a sprite or text draw with the batch's own program, vertex array and texture
    // (on unit 0), in its state, clipped to the rectangle when given; each of the device's
    // groups is left marked for its next draw only where the batch's state differs from it.
    // FinishBatchDraw follows the draw.
    void PrepareBatchDraw(const BatchState& state, GLuint program, GLuint vertexArray, GLuint texture,
                          const RECT* clip);
    void FinishBatchDraw(const RECT* clip);
    void SetDrawProgram(DrawProgram* program) { drawProgram = program; }
    DrawProgram* GetDrawProgram() const { return drawProgram; }
    SharedGLProgram& SpriteProgram() { return spriteProgram; }

    UINT BackBufferWidth() const { return backBufferWidth; }
    UINT BackBufferHeight() const { return backBufferHeight; }

private:
    friend struct DeviceProbe;  // the testing library's one way in

    enum : unsigned {
        kDirtyBase = 1u << 0,  // framebuffer, vertex array, conventions, viewport, program
        kDirtyCull = 1u << 1,
        kDirtyDepth = 1u << 2,
        kDirtyBlend = 1u << 3,
        kDirtyAlphaTest = 1u << 4,
        kDirtyFill = 1u << 5,
        kDirtyDeclaration = 1u << 6,
        kDirtyStreams = 1u << 7,
        kDirtyIndices = 1u << 8,
        kDirtyTextures = 1u << 9,
        kDirtyVertexArray = 1u << 10,  // the device's own, after a sprite or text draw bound another
        kDirtyAll = (kDirtyVertexArray << 1) - 1,
    };
    static constexpr int kStreamCount = 4;
    static constexpr int kTextureStages = 8;
    static constexpr int kTransformCount = 512;

    struct Stream {
        GLBuffer* buffer;
        UINT offset;
        UINT stride;
    };

    Direct3DDevice9() = default;
    ~Direct3DDevice9();
    bool CreateBackBuffer(UINT width, UINT height);
    bool FitsWindow() const;
    bool MakeOffscreenBuffers();
    void ReleaseOffscreenBuffers();
    void DestroyBackBuffer();
    void SetDefaultState();
    // Which group of GL state a render state belongs to.
    static unsigned DirtyBitOf(DWORD state);
    void ApplyState();
    void ApplyVertexInput();
    void DrawNow(GLenum mode, INT baseVertexIndex, UINT startIndex, GLsizei indexCount);
    bool RecordDraw(GLenum mode, INT baseVertexIndex, UINT minVertexIndex, UINT numVertices, UINT startIndex,
                    GLsizei indexCount);
    void FlushBatch();
    bool WindowMinimised();
    void WindowSize(int* width, int* height) const;
    void ChooseDrawTarget();
    void ReadWindowBufferFormat();
    bool HoldersHoldObjects() const;

    ULONG references = 1;
    UINT backBufferWidth = 0;
    UINT backBufferHeight = 0;
    GLuint framebuffer = 0;
    GLuint colorBuffer = 0;
    GLuint depthBuffer = 0;
    GLuint vertexArray = 0;
    GLuint drawTarget = 0;         // the framebuffer the frame is drawn into: 0 is the window's
    GLenum depthFormat = GL_DEPTH_COMPONENT16;
    bool windowBufferFits = false;  // the window's buffer has the back buffer's formats
    DeviceWindow window;

    bool autoDepthStencil = true;  // the default of D3DRS_ZENABLE
    bool lost = false;
    bool inScene = false;
    int defaultPoolResources = 0;
    std::vector<DeviceObjectHolder*> holders;

    // The state as set, read back by the Get calls.
    DWORD renderStates[D3DRS_STATE_COUNT] = {};
    DWORD stageStates[kTextureStages][D3DTSS_STATE_COUNT] = {};
    D3DMATRIX transforms[kTransformCount] = {};
    D3DMATERIAL9 material = {};
    GLuint textures[kTextureStages] = {};
    VertexDeclaration9* declaration = nullptr;
    Stream streams[kStreamCount] = {};
    GLBuffer* indices = nullptr;
    GLenum indexType = GL_UNSIGNED_SHORT;
    DrawProgram* drawProgram = nullptr;

    // What GL holds now, so that a draw touches only what changed.
    unsigned dirty = kDirtyAll;
    GLuint appliedProgram = 0;
    unsigned appliedAttributes = 0;  // bit per enabled attribute location
    DWORD appliedCull = 0;           // 0: unknown
    float clearColor[4] = {0, 0, 0, 0};
    float clearDepth = 1.0f;
    bool clearValuesKnown = false;

    DrawBatch batch;
    bool mergeDraws = true;
    bool presented = false;  // a frame has been presented
    std::uint32_t rebased[3 * 1024];  // the indices of the draw being recorded

    DeviceCounters counters;
    SharedGLProgram spriteProgram;
};

Direct3DDevice9* AsDevice(IDirect3DDevice9* device);


}  // namespace platform
