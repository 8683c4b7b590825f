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
#include "Paths.h"
#include "Texture9.h"

namespace {

const HRESULT kInvalidData = HRESULT(0x88760B59u);  // D3DXERR_INVALIDDATA
const DWORD kResourceTypeTexture = 3;               // D3DRTYPE_TEXTURE
const DWORD kImageFileFormatPng = 3;                // D3DXIFF_PNG
const png_uint_32 kMaxFileSize = 8192;
const png_fixed_point kSrgbGamma = 45455;  // 1/2.2; libpng reads gammas this close as sRGB
const UINT kStripTexels = 16384;  // 64 KiB of rows at a time when streaming a picture

// A PNG file whose header has been read; the texels are decoded later, straight into
// wherever they are to live.
class PngReader {
public:
    PngReader() {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~PngReader() { png_image_free(&image); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    bool Open(const std::string& path) {
        if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
        if (image.width == 0 || image.height == 0 || image.width > kMaxFileSize || image.height > kMaxFileSize) {
            return false;
        }
        hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
        // BGRA bytes are 0xAARRGGBB words on a little-endian machine, the layout of A8R8G8B8.
        image.format = PNG_FORMAT_BGRA;
        return true;
    }
    UINT Width() const { return image.width; }
    UINT Height() const { return image.height; }
    bool HasAlpha() const { return hasAlpha; }
    // Fills Width() x Height() texels, rows top to bottom, tightly packed.
    bool Decode(std::uint32_t* texels) { return png_image_finish_read(&image, nullptr, texels, 0, nullptr) != 0; }

private:
    png_image image;
    bool hasAlpha = false;
};

// A PNG file read a few rows at a time with libpng's row interface, for the files whose rows
// it gives exactly as the whole-picture reader above would: 8-bit RGB or RGBA, not interlaced,
// in sRGB or without a gamma (its primaries matter only to grey output), and without the
// profile or transparency chunks that reader would apply.
class PngRowReader {
public:
    ~PngRowReader() {
        if (png) png_destroy_read_struct(&png, &info, nullptr);
        if (file) std::fclose(file);
    }

    bool Open(const std::string& path, UINT width, UINT height) {
        file = std::fopen(path.c_str(), "rb");
        if (!file) return false;
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
        if (!png) return false;
        info = png_create_info_struct(png);
        return info && Start(width, height);
    }

    // The next count rows as 0xAARRGGBB texels; false when the picture data is damaged.
    bool Read(std::uint32_t* texels, UINT count, UINT width) {
        if (setjmp(png_jmpbuf(png))) return false;
        for (UINT row = 0; row < count; ++row) {
            png_read_row(png, reinterpret_cast<png_bytep>(texels + std::size_t(row) * width), nullptr);
        }
        return true;
    }

private:
    static void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void OnWarning(png_structp, png_const_charp) {}

    bool Start(UINT width, UINT height) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_init_io(png, file);
        png_read_info(png, info);
        const int type = png_get_color_type(png, info);
        png_fixed_point gamma = kSrgbGamma;
        png_get_gAMA_fixed(png, info, &gamma);
        const png_uint_32 other = PNG_INFO_iCCP | PNG_INFO_tRNS;
        if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height ||
            gamma <= kSrgbGamma - 4 || gamma >= kSrgbGamma + 4 ||
            png_get_bit_depth(png, info) != 8 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGBA) ||
            png_get_interlace_type(png, info) != PNG_INTERLACE_NONE || png_get_valid(png, info, other) != 0) {
            return false;
        }
        png_set_bgr(png);
        if (type == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        return png_get_rowbytes(png, info) == png_size_t(width) * 4;
    }

    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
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
        if (total <= 0) {
            tap.first = UINT(std::min(std::max(0, int(std::lround(centre))), int(from) - 1));
            tap.weights.assign(1, 1.0f);
            total = 1;
        }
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

// A PNG file's chunks reach its end marker within the file: a file cut short fails here,
// at its creation, though its texels are decoded only later.
bool ChunksComplete(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bool complete = false;
    long offset = 8;
    unsigned char head[8];
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        while (offset + 12 <= size && std::fseek(file, offset, SEEK_SET) == 0 && std::fread(head, 1, 8, file) == 8) {
            const long length = long(head[0]) << 24 | long(head[1]) << 16 | long(head[2]) << 8 | long(head[3]);
            if (length < 0 || length > size - offset - 12) break;
            if (std::memcmp(head + 4, "IEND", 4) == 0) {
                complete = true;
                break;
            }
            offset += 12 + length;
        }
    }
    std::fclose(file);
    return complete;
}

// The texels of a PNG file for a texture: decoded, colour-keyed, resampled to the texture's size
// and filtered down its mip levels.
class PngTexels final : public platform::PendingTexels {
public:
    PngReader png;
    std::string path;
    D3DCOLOR colorKey = 0;
    DWORD imageFilter = D3DX_FILTER_TRIANGLE;
    DWORD levelFilter = D3DX_FILTER_BOX;

    // A picture of the texture's size for its one level goes to GL a strip of rows at a time,
    // keeping no copy of its own.
    Streamed Stream(platform::Texture9* texture) override {
        const UINT width = texture->Width(), height = texture->Height();
        if (texture->LevelCount() != 1 || width != png.Width() || height != png.Height()) return Streamed::No;
        PngRowReader rows;
        if (!rows.Open(path, width, height)) return Streamed::No;
        const UINT stripRows = std::max(1u, std::min(height, kStripTexels / width));
        std::unique_ptr<std::uint32_t[]> strip(new (std::nothrow) std::uint32_t[std::size_t(stripRows) * width]);
        if (!strip) return Streamed::No;
        for (UINT top = 0; top < height; top += stripRows) {
            const UINT count = std::min(stripRows, height - top);
            if (!rows.Read(strip.get(), count, width)) return Streamed::Broken;
            std::uint32_t* end = strip.get() + std::size_t(count) * width;
            if (colorKey != 0) std::replace(strip.get(), end, std::uint32_t(colorKey), 0u);
            texture->UploadRows(0, top, count, strip.get());
        }
        return Streamed::Yes;
    }

    bool Fill(platform::Texture9* texture) override {
        // Memory that runs out on the way fails like a broken file.
        try {
            return Decode(texture);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

private:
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
        if (!png.Decode(texels)) return false;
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

// A managed texture reads only its file's header here and decodes its texels at its first use
// (a drawing or a lock); any other is filled before it is handed out.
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
    PngReader& png = source->png;
    if (!png.Open(path) || !ChunksComplete(path)) {
        ReportIfCannotOpen(path);
        return kInvalidData;
    }
    source->path = path;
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
        return kInvalidData;
    }
    for (UINT level = 0; level < created->LevelCount(); ++level) created->UploadLevel(level);
    *texture = created;
    return D3D_OK;
}
