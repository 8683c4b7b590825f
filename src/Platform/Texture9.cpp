// Texture9.cpp -- textures over GL textures, with a CPU copy of every level.
#include "Texture9.h"

#include <SDL/SDL.h>

#include <algorithm>
#include <new>

namespace platform {

namespace {

const DWORD kResourceTypeSurface = 1;  // D3DRTYPE_SURFACE

}  // namespace

// Halves each side, rounding down and keeping at least 1, until the level is 1 by 1. A 256 by 64
// texture has levels 256x64, 128x32, 64x16, 32x8, 16x4, 8x2, 4x1, 2x1 and 1x1, nine in all.
UINT FullMipChainLength(UINT width, UINT height) {
    UINT count = 1;
    while (width > 1 || height > 1) {
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
        ++count;
    }
    return count;
}

Texture9::Texture9(IDirect3DDevice9* device_, DWORD usage_, D3DFORMAT format_, D3DPOOL pool_)
    : DeviceChild(device_), usage(usage_), format(format_), pool(pool_) {}

// Default-pool textures unregister here because Create registered them. The GL name is deleted
// only while a context exists.
Texture9::~Texture9() {
    if (pool == D3DPOOL_DEFAULT) UnregisterDeviceObjectHolder(device, this);
    if (name && HasGLContext()) glDeleteTextures(1, &name);
}

Texture9* Texture9::Create(IDirect3DDevice9* device, UINT width, UINT height, UINT levelCount, DWORD usage,
                           D3DFORMAT format, D3DPOOL pool, HRESULT* result, bool uploadZeros,
                           std::unique_ptr<PendingTexels> pending) {
    *result = D3DERR_INVALIDCALL;
    // Every early return here reports D3DERR_INVALIDCALL, the value set just above.
    if (!device || width == 0 || height == 0 || width > kMaxTextureSize || height > kMaxTextureSize) return nullptr;
    if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) return nullptr;
    if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH) {
        return nullptr;
    }
    const UINT chain = FullMipChainLength(width, height);
    // A level count of 0, or one longer than the full chain, means the full chain.
    if (levelCount == 0 || levelCount > chain) levelCount = chain;

    // With nothrow, running out of memory becomes E_OUTOFMEMORY instead of an exception.
    Texture9* texture = new (std::nothrow) Texture9(device, usage, format, pool);
    if (!texture) {
        *result = E_OUTOFMEMORY;
        return nullptr;
    }
    try {
        texture->levels.resize(levelCount);
    } catch (const std::bad_alloc&) {
        texture->Release();
        *result = E_OUTOFMEMORY;
        return nullptr;
    }
    UINT w = width, h = height;
    // Each level is half the size of the one before, never below 1 in either side.
    for (Level& level : texture->levels) {
        level.width = w;
        level.height = h;
        level.locked = false;
        level.writing = false;
        level.lockedRect = RECT{0, 0, 0, 0};
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    // A managed texture with pending texels takes its memory only at its first use.
    if (pending && pool == D3DPOOL_MANAGED) {
        // No texels and no GL storage are made yet. FillPending makes them at the first lock.
        texture->pending = std::move(pending);
        *result = D3D_OK;
        return texture;
    }
    *result = texture->Allocate();
    if (FAILED(*result)) {
        texture->Release();
        return nullptr;
    }
    // Uploads the zeroed CPU copy so the GL storage starts out defined. It is skipped for pools
    // without a GL name.
    if (texture->name && uploadZeros) {
        for (UINT level = 0; level < levelCount; ++level) texture->UploadLevel(level);
    }
    // Only default-pool textures register with the device as holders.
    if (pool == D3DPOOL_DEFAULT) RegisterDeviceObjectHolder(device, texture);
    return texture;
}

// The CPU copy is made first, and the GL storage only when that succeeded.
HRESULT Texture9::Allocate() {
    const HRESULT result = AllocateTexels();
    return FAILED(result) ? result : CreateStorage();
}

HRESULT Texture9::AllocateTexels() {
    try {
        // Every level is zero-filled. A failure partway frees the levels already filled.
        for (Level& level : levels) level.texels.assign(std::size_t(level.width) * level.height, 0u);
    } catch (const std::bad_alloc&) {
        DropTexels();
        return E_OUTOFMEMORY;
    }
    return D3D_OK;
}

void Texture9::DropTexels() {
    // Swapping with an empty vector releases the memory, which clear would keep.
    for (Level& level : levels) std::vector<std::uint32_t>().swap(level.texels);
}

HRESULT Texture9::CreateStorage() {
    // System-memory and scratch textures keep only the CPU copy, and their name stays 0.
    if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED) return D3D_OK;
    glCreateTextures(GL_TEXTURE_2D, 1, &name);
    if (!name) return D3DERR_OUTOFVIDEOMEMORY;
    // Mesa reports storage it cannot allocate as GL_OUT_OF_MEMORY.
    for (int i = 0; i < 4 && glGetError() != GL_NO_ERROR; ++i) {
    }
    const GLsizei levelCount = GLsizei(levels.size());
    // Immutable storage for all the levels at once, RGBA8 for either format.
    glTextureStorage2D(name, levelCount, GL_RGBA8, GLsizei(Width()), GLsizei(Height()));
    if (glGetError() == GL_OUT_OF_MEMORY) return D3DERR_OUTOFVIDEOMEMORY;
    // Mipmapped filtering is used only when there is more than one level.
    glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, levelCount > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(name, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTextureParameteri(name, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Keeps sampling within the levels allocated; a single-level texture gets 0.
    glTextureParameteri(name, GL_TEXTURE_MAX_LEVEL, GLint(levelCount - 1));
    // X8R8G8B8 texels read as opaque whatever their top byte holds.
    if (format == D3DFMT_X8R8G8B8) glTextureParameteri(name, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    return D3D_OK;
}

// The size is that of the requested level. Level 2 of a 256 by 64 texture reports 64 by 16.
HRESULT Texture9::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (!desc || level >= levels.size()) return D3DERR_INVALIDCALL;
    desc->Format = format;
    desc->Type = kResourceTypeSurface;
    desc->Usage = usage;
    desc->Pool = pool;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    desc->Width = levels[level].width;
    desc->Height = levels[level].height;
    return D3D_OK;
}

void Texture9::FillPending() {
    // Moving pending into a local empties it, so a later lock does not fill again, and the source
    // is freed on every return.
    const std::unique_ptr<PendingTexels> source = std::move(pending);
    // Without the memory for its texels the texture stays without any: locks fail and it
    // draws as no texture.
    const auto dropAll = [this] {
        DropTexels();
        if (name && HasGLContext()) glDeleteTextures(1, &name);
        name = 0;
    };
    if (FAILED(CreateStorage())) return dropAll();
    // When Stream puts the texels straight into GL, the CPU copy stays empty. LockRect then reads
    // levels back from GL as it needs them.
    const PendingTexels::Streamed streamed = source->Stream(this);
    if (streamed == PendingTexels::Streamed::Yes) return;
    if (FAILED(AllocateTexels())) return dropAll();
    // When streaming broke or Fill fails, the texels are zeroed, so the texture is uploaded all
    // black and transparent.
    if (streamed == PendingTexels::Streamed::Broken || !source->Fill(this)) {
        for (Level& level : levels) std::fill(level.texels.begin(), level.texels.end(), 0u);
    }
    for (UINT level = 0; level < LevelCount(); ++level) UploadLevel(level);
}

HRESULT Texture9::ReadBackLevel(UINT levelIndex) {
    // Used for managed textures whose CPU copy is empty. The tight pack state makes the buffer
    // size equal width * height * 4 bytes.
    Level& level = levels[levelIndex];
    try {
        level.texels.resize(std::size_t(level.width) * level.height);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glGetTextureImage(name, GLint(levelIndex), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                      GLsizei(level.texels.size() * sizeof(std::uint32_t)), level.texels.data());
    return D3D_OK;
}

HRESULT Texture9::LockRect(UINT levelIndex, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) {
    if (!lockedRect) return D3DERR_INVALIDCALL;
    // The first lock of a texture with pending texels fills it.
    if (pending) FillPending();
    // Cleared here, so each failure past this point leaves the caller with no bits and a pitch of
    // 0.
    lockedRect->Pitch = 0;
    lockedRect->pBits = nullptr;
    if (levelIndex >= levels.size()) return D3DERR_INVALIDCALL;
    Level& level = levels[levelIndex];
    // A locked level cannot be locked again until it is unlocked.
    if (level.locked) return D3DERR_INVALIDCALL;
    if (level.texels.empty()) {
        // Only a managed texture with GL storage can rebuild a missing CPU copy from GL.
        if (!name || pool != D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
        const HRESULT result = ReadBackLevel(levelIndex);
        if (FAILED(result)) return result;
    }
    RECT area = {0, 0, LONG(level.width), LONG(level.height)};
    if (rect) {
        // The rectangle must be non-empty and lie within the level, with right and bottom
        // exclusive.
        if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
            rect->right > LONG(level.width) || rect->bottom > LONG(level.height)) {
            return D3DERR_INVALIDCALL;
        }
        area = *rect;
    }
    level.locked = true;
    level.writing = !(flags & D3DLOCK_READONLY);
    level.lockedRect = area;
    // The pitch is always a full level row. For a 64-wide level and a rectangle at (8,4), the
    // pitch is 256 bytes and pBits starts 4 * 64 + 8 = 264 texels in.
    lockedRect->Pitch = INT(level.width * 4);
    lockedRect->pBits = level.texels.data() + std::size_t(area.top) * level.width + std::size_t(area.left);
    return D3D_OK;
}

HRESULT Texture9::UnlockRect(UINT levelIndex) {
    if (levelIndex >= levels.size() || !levels[levelIndex].locked) return D3DERR_INVALIDCALL;
    Level& level = levels[levelIndex];
    level.locked = false;
    // Read-only locks upload nothing. Writing locks upload only the locked rectangle.
    if (level.writing) Upload(levelIndex, level.lockedRect);
    level.writing = false;
    return D3D_OK;
}

void Texture9::UploadLevel(UINT level) {
    Upload(level, RECT{0, 0, LONG(levels[level].width), LONG(levels[level].height)});
}

void Texture9::UploadRows(UINT levelIndex, UINT top, UINT count, const std::uint32_t* texels) {
    // Full-width rows, count of them starting at row top, read tightly packed from texels.
    if (!name || levelIndex >= levels.size()) return;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glTextureSubImage2D(name, GLint(levelIndex), 0, GLint(top), GLsizei(levels[levelIndex].width), GLsizei(count),
                        GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, texels);
}

// Row 0 of a level is the top of the picture and goes to GL row 0, so texture coordinate
// v = 0 names the top row as in Direct3D.
void Texture9::Upload(UINT levelIndex, const RECT& rect) {
    // Nothing is uploaded for a texture without a GL name.
    if (!name) return;
    // Queued draws that still read the old texels go out before those texels change.
    FlushDeviceDraws(device);
    const Level& level = levels[levelIndex];
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // A row length of the level's width lets a sub-rectangle be read out of the full rows. It is
    // reset to 0 afterwards for later transfers.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(level.width));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glTextureSubImage2D(name, GLint(levelIndex), rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                        GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                        level.texels.data() + std::size_t(rect.top) * level.width + std::size_t(rect.left));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

HRESULT CreatePlatformTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT levels, DWORD usage,
                              D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture) {
    // On failure Create returns null, so texture is set to null along with the error.
    if (!texture) return D3DERR_INVALIDCALL;
    HRESULT result;
    *texture = Texture9::Create(device, width, height, levels, usage, format, pool, &result);
    return result;
}

// A null texture gives 0.
unsigned GetTextureGLName(IDirect3DBaseTexture9* texture) {
    // Every texture the game holds was made by CreatePlatformTexture.
    return texture ? static_cast<Texture9*>(static_cast<IDirect3DTexture9*>(texture))->Name() : 0;
}

}  // namespace platform
