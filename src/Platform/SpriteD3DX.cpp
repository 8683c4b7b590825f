// SpriteD3DX.cpp -- the D3DX sprite: pictures drawn as quads in back-buffer pixels.
#include <iterator>

#include "D3DX9.h"
#include "DeviceChild.h"
#include "DeviceCore.h"
#include "SpriteBatch.h"
#include "Texture9.h"

namespace platform {

namespace {

// A render state and the value Begin gives it. The tables' order is also the order in which
// SaveState stores values and RestoreState puts them back.
struct StateValue {
    D3DRENDERSTATETYPE state;
    DWORD value;
};

// Set by every Begin.
const StateValue kSpriteStates[] = {
    {D3DRS_CULLMODE, D3DCULL_NONE},
    {D3DRS_LIGHTING, FALSE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
};

// Set by Begin with D3DXSPRITE_ALPHABLEND. The depth states are left as the device has them.
const StateValue kAlphaBlendStates[] = {
    {D3DRS_ALPHABLENDENABLE, TRUE}, {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_ALPHATESTENABLE, TRUE},      {D3DRS_ALPHAFUNC, D3DCMP_GREATER},
    {D3DRS_ALPHAREF, 0},
};

// A texture stage state, its stage, and the value Begin gives it.
struct StageValue {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
    DWORD value;
};

// The texture modulated by the vertex colour, in colour and in alpha.
const StageValue kStageStates[] = {
    {0, D3DTSS_COLOROP, D3DTOP_MODULATE}, {0, D3DTSS_COLORARG1, D3DTA_TEXTURE}, {0, D3DTSS_COLORARG2, D3DTA_DIFFUSE},
    {0, D3DTSS_ALPHAOP, D3DTOP_MODULATE}, {0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE}, {0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
    {1, D3DTSS_COLOROP, D3DTOP_DISABLE},  {1, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
};

// The transforms that SetScreenTransform replaces and that SaveState keeps.
const D3DTRANSFORMSTATETYPE kTransforms[] = {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION};

// Sized from the tables, so adding a table entry also enlarges the saved arrays below.
constexpr std::size_t kSpriteStateCount = std::size(kSpriteStates);
constexpr std::size_t kBlendStateCount = std::size(kAlphaBlendStates);
constexpr std::size_t kStageStateCount = std::size(kStageStates);
constexpr std::size_t kTransformCount = std::size(kTransforms);

// A Begin, Draw... and End cycle: Begin sets the states, Draw queues quads in batch, and End
// flushes them and restores the states. As a device object holder, it reports whether its batch
// still holds GL objects.
class Sprite9 final : public DeviceChild<ID3DXSprite>, private DeviceObjectHolder {
public:
    explicit Sprite9(IDirect3DDevice9* device_) : DeviceChild(device_), batch(device_) {
        RegisterDeviceObjectHolder(device, this);
    }

    // Kept apart from the constructor because it can fail. D3DXCreateSprite releases the sprite
    // when it returns false.
    bool Init() { return batch.CreateGLObjects(); }

    HRESULT Begin(DWORD flags) override {
        // A nested Begin is rejected, and only End clears begun.
        if (begun) return D3DERR_INVALIDCALL;
        begun = true;
        // Decided at Begin, so End restores exactly what this Begin saved.
        saved = !(flags & D3DXSPRITE_DONOTSAVESTATE);
        if (saved) SaveState();
        for (const StateValue& s : kSpriteStates) device->SetRenderState(s.state, s.value);
        if (flags & D3DXSPRITE_ALPHABLEND) {
            for (const StateValue& s : kAlphaBlendStates) device->SetRenderState(s.state, s.value);
        }
        for (const StageValue& s : kStageStates) device->SetTextureStageState(s.stage, s.type, s.value);
        SetScreenTransform();
        return D3D_OK;
    }

    HRESULT Draw(IDirect3DTexture9* texture, const RECT* sourceRect, const D3DXVECTOR3* center,
                 const D3DXVECTOR3* position, D3DCOLOR color) override {
        if (!begun || !texture) return D3DERR_INVALIDCALL;
        Texture9* picture = static_cast<Texture9*>(texture);
        // Texture coordinates are source texels divided by the full texture size. A 256-wide
        // texture with a source from left 64 to right 128 gives u0 = 0.25 and u1 = 0.5, and a quad
        // 64 pixels wide.
        const float width = float(picture->Width()), height = float(picture->Height());
        RECT source = {0, 0, LONG(picture->Width()), LONG(picture->Height())};
        if (sourceRect) source = *sourceRect;
        const float cx = center ? center->x : 0.0f, cy = center ? center->y : 0.0f, cz = center ? center->z : 0.0f;
        const float px = position ? position->x : 0.0f, py = position ? position->y : 0.0f;
        const float pz = position ? position->z : 0.0f;
        // The centre is subtracted from the position. A centre of (16,16) at position (100,100)
        // puts the top-left at (84,84), and the depth is pz - cz.
        const float left = px - cx, top = py - cy;
        batch.AddQuad(picture->Name(), left, top, left + float(source.right - source.left),
                      top + float(source.bottom - source.top), pz - cz, float(source.left) / width,
                      float(source.top) / height, float(source.right) / width, float(source.bottom) / height, color);
        return D3D_OK;
    }

    HRESULT End() override {
        if (!begun) return D3DERR_INVALIDCALL;
        // Read at End, so render states changed between Begin and End are used, and read before
        // RestoreState undoes the sprite's settings.
        batch.SetState(DeviceBatchState(device));
        batch.Flush();
        if (saved) RestoreState();
        begun = false;
        return D3D_OK;
    }

    // The GL objects go with the lost device, and any queued quads are discarded.
    HRESULT OnLostDevice() override {
        batch.DestroyGLObjects();
        return D3D_OK;
    }

    // Rebuilt on reset. D3DERR_NOTAVAILABLE means GL could not make them.
    HRESULT OnResetDevice() override { return batch.CreateGLObjects() ? D3D_OK : D3DERR_NOTAVAILABLE; }

    // Re-reads the device states on every call, so a font's quads draw with the states current at
    // that moment. The result is null outside Begin and End.
    SpriteBatch* ActiveBatch() {
        if (!begun) return nullptr;
        batch.SetState(DeviceBatchState(device));
        return &batch;
    }

private:
    // Private, so the sprite is destroyed only through Release. It unregisters what the
    // constructor registered.
    ~Sprite9() { UnregisterDeviceObjectHolder(device, this); }

    bool HoldsDeviceObjects() const override { return batch.HasGLObjects(); }

    void SaveState() {
        // The blend states are stored after the sprite states in one array, starting at
        // kSpriteStateCount, and RestoreState reads the same layout. They are saved even when
        // Begin does not set them.
        for (std::size_t i = 0; i < kSpriteStateCount; ++i) device->GetRenderState(kSpriteStates[i].state, &savedStates[i]);
        for (std::size_t i = 0; i < kBlendStateCount; ++i) {
            device->GetRenderState(kAlphaBlendStates[i].state, &savedStates[kSpriteStateCount + i]);
        }
        for (std::size_t i = 0; i < kStageStateCount; ++i) {
            device->GetTextureStageState(kStageStates[i].stage, kStageStates[i].type, &savedStages[i]);
        }
        for (std::size_t i = 0; i < kTransformCount; ++i) device->GetTransform(kTransforms[i], &savedTransforms[i]);
    }

    void RestoreState() {
        for (std::size_t i = 0; i < kSpriteStateCount; ++i) device->SetRenderState(kSpriteStates[i].state, savedStates[i]);
        for (std::size_t i = 0; i < kBlendStateCount; ++i) {
            device->SetRenderState(kAlphaBlendStates[i].state, savedStates[kSpriteStateCount + i]);
        }
        for (std::size_t i = 0; i < kStageStateCount; ++i) {
            device->SetTextureStageState(kStageStates[i].stage, kStageStates[i].type, savedStages[i]);
        }
        for (std::size_t i = 0; i < kTransformCount; ++i) device->SetTransform(kTransforms[i], &savedTransforms[i]);
    }

    // World and view identity; the projection takes back-buffer pixels (y down) to clip space.
    // The quads themselves are drawn by the batch, which applies the same mapping.
    void SetScreenTransform() {
        UINT width = 0, height = 0;
        GetBackBufferSize(device, &width, &height);
        const D3DMATRIX identity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
        D3DMATRIX screen = identity;
        // For a width of 800, _11 is 0.0025, so x = 800 maps to 800 * 0.0025 - 1 = 1. For a height
        // of 600, _22 is -1/300, so y = 600 maps to -1. A zero size leaves a scale of 1.
        screen._11 = width ? 2.0f / float(width) : 1.0f;
        screen._22 = height ? -2.0f / float(height) : 1.0f;
        screen._41 = -1.0f;
        screen._42 = 1.0f;
        device->SetTransform(D3DTS_WORLD, &identity);
        device->SetTransform(D3DTS_VIEW, &identity);
        device->SetTransform(D3DTS_PROJECTION, &screen);
    }

    SpriteBatch batch;
    bool begun = false;
    bool saved = false;
    DWORD savedStates[kSpriteStateCount + kBlendStateCount] = {};
    DWORD savedStages[kStageStateCount] = {};
    D3DMATRIX savedTransforms[kTransformCount] = {};
};

}  // namespace

SpriteBatch* ActiveBatchOf(ID3DXSprite* sprite) {
    // Casts straight to Sprite9, the type D3DXCreateSprite makes. The result is null for a null
    // sprite or outside Begin and End.
    return sprite ? static_cast<Sprite9*>(sprite)->ActiveBatch() : nullptr;
}

}  // namespace platform

HRESULT D3DXCreateSprite(IDirect3DDevice9* device, LPD3DXSPRITE* sprite) {
    // The out pointer is cleared before the device check, so every failure after this one leaves
    // it null.
    if (!sprite) return D3DERR_INVALIDCALL;
    *sprite = nullptr;
    if (!device) return D3DERR_INVALIDCALL;
    platform::Sprite9* created = new platform::Sprite9(device);
    // Init fails when the GL objects cannot be made. The half-made sprite is released and not
    // handed out.
    if (!created->Init()) {
        created->Release();
        return D3DERR_NOTAVAILABLE;
    }
    *sprite = created;
    return D3D_OK;
}
