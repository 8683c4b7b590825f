// Texture9.h -- the platform's texture: a GL texture with a CPU copy of every level.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "D3D9.h"
#include "DeviceChild.h"
#include "DeviceCore.h"

namespace platform {

// The largest side of a texture the device holds.
constexpr UINT kMaxTextureSize = 4096;

class Texture9;

// Texels a texture receives at its first use rather than at its creation.
class PendingTexels {
public:
    enum class Streamed { No, Yes, Broken };

    virtual ~PendingTexels() = default;
    // Sends every level straight to the GL texture through UploadRows, with no copy kept in
    // memory. No when this source cannot (Fill then serves), Broken when the texels turned out
    // not to be had.
    virtual Streamed Stream(Texture9*) { return Streamed::No; }
    // Writes every level through Texels; false when the texels could not be had.
    virtual bool Fill(Texture9* texture) = 0;
};

// A texture of A8R8G8B8 or X8R8G8B8 texels. A level keeps its texels in memory, except that
// of a managed texture whose texels were streamed to GL, which a lock reads back first; a lock
// hands them out and the unlock uploads the rows the lock covered. Managed textures keep
// their GL texture across a device reset; default-pool textures count against the reset
// for as long as they live; system-memory and scratch textures have no GL texture at all.
class Texture9 final : public DeviceChild<IDirect3DTexture9>, private DeviceObjectHolder {
public:
    // Null with the failure in *result when the description cannot be made or memory for it
    // runs out. A managed texture given pending texels takes its memory and its texels at its
    // first use. Otherwise every level
    // starts as zeros; with uploadZeros false the GL texture is left undefined until the
    // caller writes each level through Texels and uploads it.
    static Texture9* Create(IDirect3DDevice9* device, UINT width, UINT height, UINT levels, DWORD usage,
                            D3DFORMAT format, D3DPOOL pool, HRESULT* result, bool uploadZeros = true,
                            std::unique_ptr<PendingTexels> pending = nullptr);

    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;

    // The GL texture, with its texels in place: a drawing or a lock is a texture's first use.
    GLuint Name() {
        if (pending) FillPending();
        return name;
    }
    UINT Width() const { return levels[0].width; }
    UINT Height() const { return levels[0].height; }
    UINT LevelCount() const { return UINT(levels.size()); }
    // Texels of a level, rows top to bottom, each 0xAARRGGBB.
    std::uint32_t* Texels(UINT level) { return levels[level].texels.data(); }
    // Uploads a whole level written through Texels.
    void UploadLevel(UINT level);
    // Uploads rows [top, top + count) of a level from tightly packed texels.
    void UploadRows(UINT level, UINT top, UINT count, const std::uint32_t* texels);

private:
    struct Level {
        UINT width;
        UINT height;
        std::vector<std::uint32_t> texels;
        bool locked;
        bool writing;
        RECT lockedRect;
    };

    Texture9(IDirect3DDevice9* device, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    ~Texture9();
    bool HoldsDeviceObjects() const override { return name != 0; }
    void Upload(UINT level, const RECT& rect);
    HRESULT Allocate();
    HRESULT AllocateTexels();
    HRESULT CreateStorage();
    void DropTexels();
    // A level streamed to GL alone gets its memory and its texels back from GL.
    HRESULT ReadBackLevel(UINT level);
    // Takes the memory and fills it; texels that cannot be had leave the texture transparent black.
    void FillPending();

    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
    GLuint name = 0;
    std::vector<Level> levels;
    std::unique_ptr<PendingTexels> pending;
};

// The number of levels of a full chain down to 1x1.
UINT FullMipChainLength(UINT width, UINT height);

}  // namespace platform
