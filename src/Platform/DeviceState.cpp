// DeviceState.cpp -- the device's stored state: defaults, setters and getters, and applying it to GL.
#include "Direct3D9Device.h"

#include <algorithm>

#include "GLDecode.h"

namespace platform {

namespace {

// Row-major 4×4 identity. SetDefaultState copies it into every transform slot.
const D3DMATRIX kIdentity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

}  // namespace

// Maps a render state to the group that ApplyState sends again. A state that maps to 0 is only
// stored and read back, so changing it leaves GL alone. For example, D3DRS_ZFUNC maps to
// kDirtyDepth, so ApplyState sends the depth test, depth mask and depth function together, even if
// only the function changed.
unsigned Direct3DDevice9::DirtyBitOf(DWORD state) {
    switch (state) {
        case D3DRS_CULLMODE: return kDirtyCull;
        case D3DRS_ZENABLE:
        case D3DRS_ZWRITEENABLE:
        case D3DRS_ZFUNC: return kDirtyDepth;
        case D3DRS_ALPHABLENDENABLE:
        case D3DRS_SRCBLEND:
        case D3DRS_DESTBLEND:
        case D3DRS_BLENDOP: return kDirtyBlend;
        case D3DRS_ALPHATESTENABLE:
        case D3DRS_ALPHAREF:
        case D3DRS_ALPHAFUNC: return kDirtyAlphaTest;
        case D3DRS_FILLMODE: return kDirtyFill;
        default: return 0;  // read back only, or used by the effect at draw time
    }
}

// The state of a new or reset device. Its callers apply it to GL at once: fonts and sprites
// drawn before the first clear or draw go to the back buffer, with the device's conventions.
void Direct3DDevice9::SetDefaultState() {
    // Every render state starts at 0, so any state not named below reads back as 0 after a create
    // or reset.
    std::fill(std::begin(renderStates), std::end(renderStates), 0u);
    // Depth testing follows the request for an automatic depth buffer. Callers must set
    // autoDepthStencil before calling, as Create and Reset do.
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

    // Only stage 0 modulates colour and passes the texture's alpha through. Every later stage
    // starts disabled. Each stage's texture coordinate index equals its own stage number.
    for (int stage = 0; stage < kTextureStages; ++stage) {
        DWORD* states = stageStates[stage];
        std::fill(states, states + D3DTSS_STATE_COUNT, 0u);
        states[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        states[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        states[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        states[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        states[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        states[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        states[D3DTSS_TEXCOORDINDEX] = DWORD(stage);
    }
    std::fill(std::begin(transforms), std::end(transforms), kIdentity);
    material = D3DMATERIAL9{};
    std::fill(std::begin(textures), std::end(textures), 0u);
    declaration = nullptr;
    std::fill(std::begin(streams), std::end(streams), Stream{nullptr, 0, 0});
    indices = nullptr;
    drawProgram = nullptr;
    // kDirtyAll makes the next ApplyState send every group, including the base one (framebuffer,
    // viewport and conventions).
    dirty = kDirtyAll;
}

HRESULT Direct3DDevice9::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    // The state value is used directly as the array index, so anything at or past kTransformCount
    // is refused rather than stored.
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
    // Setting a value the state already has returns at once, with no flush and no dirty bit.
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
    // Textures are compared by GL name. A null texture becomes name 0 and unbinds the stage, and
    // setting the same texture again changes nothing.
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
    // Stage states are only stored. They cause no flush and set no dirty bit, so ApplyState sends
    // nothing to GL for them.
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

// Sends to GL only the groups flagged in dirty, then clears dirty. The base group also resets the
// cached attribute mask and cull mode to "unknown", so that the groups after it are sent in full
// instead of being compared.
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
        // An appliedCull of 0 means unknown. The cull step then sets GL_CULL_FACE explicitly
        // instead of trusting the previous value.
        appliedCull = 0;
        clearValuesKnown = false;
    }
    // The cull mode flips twice for every cube drawn with a border: only the face changes.
    if ((dirty & kDirtyCull) && renderStates[D3DRS_CULLMODE] != appliedCull) {
        GLenum face = GL_BACK, appliedFace = GL_BACK;
        const bool on = DecodeCullMode(renderStates[D3DRS_CULLMODE], &face);
        const bool wasOn = DecodeCullMode(appliedCull, &appliedFace);
        // The enable bit is touched only when culling turns on or off, or when its state is
        // unknown. Going from CW to CCW keeps culling on in both cases, so only glCullFace is
        // called.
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
        // Only the low byte of ALPHAREF counts, scaled to 0..1. For example, a reference of 128
        // gives 128/255 ≈ 0.502.
        glAlphaFunc(DecodeCompareFunc(renderStates[D3DRS_ALPHAFUNC]), (renderStates[D3DRS_ALPHAREF] & 0xFF) / 255.0f);
    }
    // PrepareBatchDraw binds its own vertex array and sets kDirtyVertexArray. The device's array
    // is bound again here unless the base group has already bound it.
    if ((dirty & kDirtyVertexArray) && !(dirty & kDirtyBase)) glBindVertexArray(vertexArray);
    if (dirty & kDirtyFill) glPolygonMode(GL_FRONT_AND_BACK, DecodeFillMode(renderStates[D3DRS_FILLMODE]));
    if (dirty & (kDirtyDeclaration | kDirtyStreams | kDirtyIndices)) ApplyVertexInput();
    if (dirty & kDirtyTextures) {
        // Every stage is bound, including empty ones as name 0, so no texture left by a batch
        // stays on a unit.
        for (int stage = 0; stage < kTextureStages; ++stage) glBindTextureUnit(GLuint(stage), textures[stage]);
    }
    dirty = 0;
}

// Flushes recorded draws and applies pending state, then overrides GL directly for a sprite or
// text batch. Each override sets its group's dirty bit, so the next ApplyState puts the device's
// own state back. Callers pair this with FinishBatchDraw using the same clip.
void Direct3DDevice9::PrepareBatchDraw(const BatchState& state, GLuint program, GLuint batchVertexArray,
                                       GLuint texture, const RECT* clip) {
    FlushDraws();
    if (dirty) ApplyState();
    // The batch state is compared with the device's own state as DeviceBatchState gives it. Blend
    // and depth are sent only where the two differ.
    const BatchState applied = DeviceBatchState(this);
    if (program != appliedProgram) {
        glUseProgram(program);
        appliedProgram = program;
    }
    glBindVertexArray(batchVertexArray);
    dirty |= kDirtyVertexArray;
    glBindTextureUnit(0, texture);
    // Unit 0 now holds the batch texture. If that is not the device's stage 0 texture, the
    // textures group is marked so ApplyState rebinds it.
    if (texture != textures[0]) dirty |= kDirtyTextures;
    // Neither culling nor wireframe applies to sprites and text.
    GLenum face = GL_BACK;
    // DecodeCullMode returns true when culling is on. Culling is switched off whenever it is on or
    // unknown, and appliedCull is recorded as D3DCULL_NONE to match GL.
    if (appliedCull == 0 || DecodeCullMode(appliedCull, &face)) {
        glDisable(GL_CULL_FACE);
        appliedCull = D3DCULL_NONE;
        dirty |= kDirtyCull;
    }
    if (renderStates[D3DRS_FILLMODE] != D3DFILL_SOLID) {
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        dirty |= kDirtyFill;
    }
    if (state.blend != applied.blend || state.sourceBlend != applied.sourceBlend ||
        state.destBlend != applied.destBlend || state.blendOp != applied.blendOp) {
        if (state.blend) glEnable(GL_BLEND); else glDisable(GL_BLEND);
        glBlendFunc(state.sourceBlend, state.destBlend);
        glBlendEquation(state.blendOp);
        dirty |= kDirtyBlend;
    }
    if (state.depthTest != applied.depthTest || state.depthWrite != applied.depthWrite ||
        state.depthFunc != applied.depthFunc) {
        if (state.depthTest) glEnable(GL_DEPTH_TEST); else glDisable(GL_DEPTH_TEST);
        glDepthMask(state.depthWrite ? GL_TRUE : GL_FALSE);
        glDepthFunc(state.depthFunc);
        dirty |= kDirtyDepth;
    }
    // The one alpha test, GL's own: a batch's drops the texels whose alpha ends at 0.
    const bool aboveZero =
        renderStates[D3DRS_ALPHAFUNC] == D3DCMP_GREATER && (renderStates[D3DRS_ALPHAREF] & 0xFF) == 0;
    // The test is sent when the batch switches it on or off. It is also sent when the batch uses
    // it and GL does not already hold "greater than 0" from the device. For example, with the
    // device's test on, ALWAYS and ref 0, and the batch's test on, the enable states match, but
    // GL_GREATER 0 is still set.
    if (state.alphaTest != applied.alphaTest || (state.alphaTest && !aboveZero)) {
        if (state.alphaTest) glEnable(GL_ALPHA_TEST); else glDisable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, 0.0f);
        dirty |= kDirtyAlphaTest;
    }
    if (clip) {
        // Scissor rows count from the bottom of the back buffer.
        const LONG width = LONG(backBufferWidth), height = LONG(backBufferHeight);
        // The clip is clamped to the back buffer, then flipped to GL's rows. With an 800×600
        // buffer and clip (10,20)-(900,100): x1=10, y1=20, x2=800, y2=100, giving a scissor at
        // (10, 500) of size 790×80.
        const LONG x1 = std::max<LONG>(clip->left, 0), y1 = std::max<LONG>(clip->top, 0);
        const LONG x2 = std::min<LONG>(clip->right, width), y2 = std::min<LONG>(clip->bottom, height);
        glEnable(GL_SCISSOR_TEST);
        glScissor(GLint(x1), GLint(height - y2), GLsizei(std::max<LONG>(0, x2 - x1)),
                  GLsizei(std::max<LONG>(0, y2 - y1)));
    }
}

// Only the scissor needs undoing here. Every other override from PrepareBatchDraw is restored by
// ApplyState through the dirty bits it set.
void Direct3DDevice9::FinishBatchDraw(const RECT* clip) {
    if (clip) glDisable(GL_SCISSOR_TEST);
}

}  // namespace platform
