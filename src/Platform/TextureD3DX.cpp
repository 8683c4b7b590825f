// TextureD3DX.cpp -- D3DX texture loading from PNG files: size, colour key, filtering, mip levels.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "D3DX9.h"
#include "DataFile.h"
#include "Paths.h"
#include "Texture9.h"

namespace {

const DWORD kResourceTypeTexture = 3;               // D3DRTYPE_TEXTURE
const DWORD kImageFileFormatPng = 3;                // D3DXIFF_PNG
const png_uint_32 kMaxFileSize = 8192;
const UINT kStripTexels = 16384;  // 64 KiB of rows at a time when streaming a picture

// A PNG file's bytes, read whole at its creation and checked there, with libpng's reader over
// them past the header: the texels decoded later come from these bytes, whatever became of the
// file in between. Every kind of PNG reads as 8-bit BGRA (0xAARRGGBB words on a little-endian
// machine, the layout of A8R8G8B8) in sRGB: palettes, grey, 16-bit samples and transparency
// chunks expanded, a file's own gamma corrected.
class PngFile {
public:
    PngFile() = default;
    ~PngFile() {
        if (png) png_destroy_read_struct(&png, &info, nullptr);
    }
    PngFile(const PngFile&) = delete;
    PngFile& operator=(const PngFile&) = delete;

    // The file's bytes, read whole (DataFile.h) before Open.
    std::vector<unsigned char>& Bytes() { return bytes; }

    // False when the bytes are no PNG, have a side out of range or chunks that do not reach
    // their end marker (a file cut short fails here, though its texels come later).
    bool Open() {
        if (!ChunksComplete()) return false;
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
        if (!png) return false;
        info = png_create_info_struct(png);
        return info && Start();
    }
    UINT Width() const { return width; }
    UINT Height() const { return height; }
    bool HasAlpha() const { return hasAlpha; }
    // Interlaced rows come only all together.
    bool Interlaced() const { return passes > 1; }

    // The next count rows of a picture that is not interlaced; false when its data is damaged.
    bool ReadRows(std::uint32_t* texels, UINT count) {
        if (setjmp(png_jmpbuf(png))) return false;
        for (UINT row = 0; row < count; ++row) {
            png_read_row(png, reinterpret_cast<png_bytep>(texels + std::size_t(row) * width), nullptr);
        }
        return true;
    }
    // Every row into Width() x Height() texels, rows top to bottom.
    bool ReadAll(std::uint32_t* texels) {
        for (int pass = 0; pass < passes; ++pass) {
            if (!ReadRows(texels, height)) return false;
        }
        return true;
    }

private:
    static void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void OnWarning(png_structp, png_const_charp) {}
    static void OnRead(png_structp png, png_bytep out, png_size_t length) {
        PngFile* file = static_cast<PngFile*>(png_get_io_ptr(png));
        if (length > file->bytes.size() - file->offset) png_error(png, "past the end of the file");
        std::memcpy(out, file->bytes.data() + file->offset, length);
        file->offset += length;
    }

    // Each chunk's length keeps it within the file, up to the end marker.
    bool ChunksComplete() const {
        std::size_t at = 8;
        while (at + 12 <= bytes.size()) {
            const unsigned char* head = bytes.data() + at;
            const std::size_t length = std::size_t(head[0]) << 24 | std::size_t(head[1]) << 16 |
                                       std::size_t(head[2]) << 8 | std::size_t(head[3]);
            if (length > bytes.size() - at - 12) return false;
            if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
            at += 12 + length;
        }
        return false;
    }

    bool Start() {
        if (setjmp(png_jmpbuf(png))) return false;
        png_set_read_fn(png, this, OnRead);
        png_read_info(png, info);
        width = png_get_image_width(png, info);
        height = png_get_image_height(png, info);
        // libpng refuses a side of 0 itself.
        if (width > kMaxFileSize || height > kMaxFileSize) return false;
        hasAlpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
        png_set_expand(png);
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        png_set_alpha_mode(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
        png_set_bgr(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        return png_get_rowbytes(png, info) == png_size_t(width) * 4;
    }

    std::vector<unsigned char> bytes;
    std::size_t offset = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    UINT width = 0;
    UINT height = 0;
    bool hasAlpha = false;
    int passes = 1;
};

UINT NextPowerOfTwo(UINT value) {
    UINT result = 1;
    while (result < value) result <<= 1;
    return result;
}

// A target size of 0 or D3DX_DEFAULT takes the file's rounded up to a power of two;
// D3DX_DEFAULT_NONPOW2 and D3DX_FROM_FILE keep the file's.
UINT TargetSize(UINT requested, UINT fromFile) {
    if (requested == 0 || requested == D3DX_DEFAULT) return NextPowerOfTwo(fromFile);
    if (requested == D3DX_DEFAULT_NONPOW2 || requested == UINT(-3)) return fromFile;
    return requested;
}

float Channel(std::uint32_t texel, int shift) { return float((texel >> shift) & 0xFF); }

std::uint32_t PackTexel(const float channels[4]) {
    std::uint32_t texel = 0;
    for (int c = 0; c < 4; ++c) {
        const float v = std::min(255.0f, std::max(0.0f, channels[c] + 0.5f));
        texel |= std::uint32_t(v) << (24 - 8 * c);
    }
    return texel;
}

// One axis of a resample with a tent kernel as wide as the scale (at least one texel):
// bilinear when enlarging, an average over the covered texels when shrinking.
struct Tap {
    UINT first;
    std::vector<float> weights;
};

std::vector<Tap> TentTaps(UINT from, UINT to) {
    std::vector<Tap> taps(to);
    const float scale = float(from) / float(to);
    const float radius = std::max(1.0f, scale);
    for (UINT i = 0; i < to; ++i) {
        const float centre = (float(i) + 0.5f) * scale - 0.5f;
        const int lo = std::max(0, int(std::ceil(centre - radius)));
        const int hi = std::min(int(from) - 1, int(std::floor(centre + radius)));
        Tap& tap = taps[i];
        tap.first = UINT(lo);
        float total = 0;
        for (int s = lo; s <= hi; ++s) {
            const float w = std::max(0.0f, 1.0f - std::fabs(float(s) - centre) / radius);
            tap.weights.push_back(w);
            total += w;
        }
        // The source texel nearest the centre lies within half a texel of it, inside the
        // radius: total is never 0.
        for (float& w : tap.weights) w /= total;
    }
    return taps;
}

void Resample(const std::uint32_t* source, UINT sw, UINT sh, std::uint32_t* target, UINT tw, UINT th,
              DWORD filter) {
    if (filter == D3DX_FILTER_NONE) {
        // The picture stays at its size in the top-left corner; the rest is transparent black.
        std::fill(target, target + std::size_t(tw) * th, 0u);
        for (UINT y = 0; y < std::min(sh, th); ++y) {
            std::copy(source + std::size_t(y) * sw, source + std::size_t(y) * sw + std::min(sw, tw),
                      target + std::size_t(y) * tw);
        }
        return;
    }
    if (filter == D3DX_FILTER_POINT) {
        for (UINT y = 0; y < th; ++y) {
            const UINT sy = UINT((std::uint64_t(y) * sh) / th);
            for (UINT x = 0; x < tw; ++x) {
                target[std::size_t(y) * tw + x] = source[std::size_t(sy) * sw + UINT((std::uint64_t(x) * sw) / tw)];
            }
        }
        return;
    }
    // Rows of the horizontal pass live in a ring as tall as the widest vertical tap: target
    // rows take ever later source rows, so a row is made once and dropped once passed.
    const std::vector<Tap> across = TentTaps(sw, tw);
    const std::vector<Tap> down = TentTaps(sh, th);
    std::size_t ringRows = 1;
    for (const Tap& tap : down) ringRows = std::max(ringRows, tap.weights.size());
    std::vector<float> ring(ringRows * tw * 4);
    UINT madeRows = 0;
    for (UINT y = 0; y < th; ++y) {
        const Tap& tap = down[y];
        for (; madeRows < tap.first + tap.weights.size(); ++madeRows) {
            float* row = &ring[(madeRows % ringRows) * tw * 4];
            const std::uint32_t* from = source + std::size_t(madeRows) * sw;
            for (UINT x = 0; x < tw; ++x) {
                float sum[4] = {0, 0, 0, 0};
                const Tap& xt = across[x];
                for (std::size_t k = 0; k < xt.weights.size(); ++k) {
                    const std::uint32_t t = from[xt.first + k];
                    for (int c = 0; c < 4; ++c) sum[c] += xt.weights[k] * Channel(t, 24 - 8 * c);
                }
                std::copy(sum, sum + 4, row + std::size_t(x) * 4);
            }
        }
        for (UINT x = 0; x < tw; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                const float* p = &ring[(((tap.first + k) % ringRows) * tw + x) * 4];
                for (int c = 0; c < 4; ++c) sum[c] += tap.weights[k] * p[c];
            }
            target[std::size_t(y) * tw + x] = PackTexel(sum);
        }
    }
}

// The texels of a PNG file for a texture: decoded, colour-keyed, resampled to the texture's size
// and filtered down its mip levels.
class PngTexels final : public platform::PendingTexels {
public:
    PngFile png;
    std::string path;  // named when its texels turn out damaged
    D3DCOLOR colorKey = 0;
    DWORD imageFilter = D3DX_FILTER_TRIANGLE;
    DWORD levelFilter = D3DX_FILTER_BOX;

    // A picture of the texture's size for its one level goes to GL a strip of rows at a time,
    // keeping no copy of its own.
    Streamed Stream(platform::Texture9* texture) override {
        const UINT width = texture->Width(), height = texture->Height();
        if (texture->LevelCount() != 1 || width != png.Width() || height != png.Height() || png.Interlaced()) {
            return Streamed::No;
        }
        const UINT stripRows = std::max(1u, std::min(height, kStripTexels / width));
        std::unique_ptr<std::uint32_t[]> strip(new (std::nothrow) std::uint32_t[std::size_t(stripRows) * width]);
        if (!strip) return Streamed::No;
        for (UINT top = 0; top < height; top += stripRows) {
            const UINT count = std::min(stripRows, height - top);
            if (!png.ReadRows(strip.get(), count)) {
                ReportDamaged();
                return Streamed::Broken;
            }
            std::uint32_t* end = strip.get() + std::size_t(count) * width;
            if (colorKey != 0) std::replace(strip.get(), end, std::uint32_t(colorKey), 0u);
            texture->UploadRows(0, top, count, strip.get());
        }
        return Streamed::Yes;
    }

    bool Fill(platform::Texture9* texture) override {
        // Memory that runs out on the way fails like a broken file.
        try {
            if (Decode(texture)) return true;
            ReportDamaged();
        } catch (const std::bad_alloc&) {
        }
        return false;
    }

private:
    void ReportDamaged() { ReportDataFile(path, "decode", "its picture data is damaged"); }

    bool Decode(platform::Texture9* texture) {
        // A picture of the texture's size decodes straight into its top level; any other goes
        // through a buffer of its own and is resampled.
        const UINT fileWidth = png.Width(), fileHeight = png.Height();
        const bool sameSize = texture->Width() == fileWidth && texture->Height() == fileHeight;
        const std::size_t fileTexels = std::size_t(fileWidth) * fileHeight;
        std::unique_ptr<std::uint32_t[]> decoded;
        std::uint32_t* texels = texture->Texels(0);
        if (!sameSize) {
            decoded.reset(new std::uint32_t[fileTexels]);
            texels = decoded.get();
        }
        if (!png.ReadAll(texels)) return false;
        // The key is a whole 32-bit colour, alpha included, matched before any filtering.
        if (colorKey != 0) std::replace(texels, texels + fileTexels, std::uint32_t(colorKey), 0u);
        if (!sameSize) {
            Resample(texels, fileWidth, fileHeight, texture->Texels(0), texture->Width(), texture->Height(),
                     imageFilter);
        }
        for (UINT level = 1; level < texture->LevelCount(); ++level) {
            D3DSURFACE_DESC above, here;
            texture->GetLevelDesc(level - 1, &above);
            texture->GetLevelDesc(level, &here);
            Resample(texture->Texels(level - 1), above.Width, above.Height, texture->Texels(level), here.Width,
                     here.Height, levelFilter == D3DX_FILTER_NONE ? D3DX_FILTER_BOX : levelFilter);
        }
        return true;
    }
};

}  // namespace

// The file is read and checked here; a managed texture decodes its texels from the bytes read
// here at its first use (a drawing or a lock), any other before it is handed out.
HRESULT D3DXCreateTextureFromFileExW(IDirect3DDevice9* device, LPCWSTR srcFile, UINT width, UINT height,
                                     UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                     DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo,
                                     PALETTEENTRY*, LPDIRECT3DTEXTURE9* texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (!device || !srcFile) return D3DERR_INVALIDCALL;

    const std::string path = NativePath(srcFile);
    std::unique_ptr<PngTexels> source(new (std::nothrow) PngTexels);
    if (!source) return E_OUTOFMEMORY;
    PngFile& png = source->png;
    source->path = path;
    if (const int why = ReadDataFile(path, DataKind::kPicture, &png.Bytes())) {
        ReportDataFile(path, "open", DataFileRefusal(why));
        return D3DXERR_INVALIDDATA;
    }
    if (!png.Open()) {
        ReportDataFile(path, "decode", "not a PNG picture of at most 8192 texels a side");
        return D3DXERR_INVALIDDATA;
    }
    const UINT fileWidth = png.Width();
    const UINT fileHeight = png.Height();
    if (srcInfo) {
        srcInfo->Width = fileWidth;
        srcInfo->Height = fileHeight;
        srcInfo->Depth = 1;
        srcInfo->MipLevels = 1;
        srcInfo->Format = png.HasAlpha() ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
        srcInfo->ResourceType = kResourceTypeTexture;
        srcInfo->ImageFileFormat = kImageFileFormatPng;
    }

    const UINT targetWidth = TargetSize(width, fileWidth);
    const UINT targetHeight = TargetSize(height, fileHeight);
    if (format == D3DFMT_UNKNOWN || UINT(format) == D3DX_DEFAULT) format = D3DFMT_A8R8G8B8;
    if (mipLevels == D3DX_DEFAULT) mipLevels = 0;
    source->colorKey = colorKey;
    source->imageFilter = filter == D3DX_DEFAULT ? D3DX_FILTER_TRIANGLE : (filter & 0x7);
    source->levelFilter = mipFilter == D3DX_DEFAULT ? D3DX_FILTER_BOX : (mipFilter & 0x7);

    HRESULT result;
    if (pool == D3DPOOL_MANAGED) {
        platform::Texture9* created = platform::Texture9::Create(device, targetWidth, targetHeight, mipLevels, usage,
                                                                 format, pool, &result, false, std::move(source));
        if (!created) return result;
        *texture = created;
        return D3D_OK;
    }
    // Every level is uploaded once written.
    platform::Texture9* created = platform::Texture9::Create(device, targetWidth, targetHeight, mipLevels, usage,
                                                             format, pool, &result, false);
    if (!created) return result;
    if (!source->Fill(created)) {
        created->Release();
        return D3DXERR_INVALIDDATA;
    }
    for (UINT level = 0; level < created->LevelCount(); ++level) created->UploadLevel(level);
    *texture = created;
    return D3D_OK;
}
