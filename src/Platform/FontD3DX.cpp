// FontD3DX.cpp -- the D3DX font: glyphs rasterised once into an atlas, drawn as quads.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "D3DX9.h"
#include "DeviceChild.h"
#include "DeviceCore.h"
#include "FontRegistry.h"
#include "Paths.h"
#include "SpriteBatch.h"
#include "Texture9.h"

namespace platform {

namespace {

const int kFirstAtlasSize = 256;
const int kMaxAtlasSize = 4096;
const int kGlyphPadding = 1;
const int kDefaultCellHeight = 16;  // a description with height 0
const UINT kBoldWeight = 600;

struct Glyph {
    int x, y;           // top-left corner in the atlas
    int width, height;  // bitmap size
    int left, top;      // bitmap offset from the pen, top measured up from the baseline
    int advance;
};

// The face's line metrics in pixels: a positive Height is the whole cell (the OS/2 table's
// Windows ascent plus descent), a negative one the em size alone.
struct Metrics {
    double pixelsPerEm;
    int cellHeight;
    int ascent;
};

Metrics MeasureFace(FT_Face face, INT height) {
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    double cellUnits = os2 ? double(os2->usWinAscent) + double(os2->usWinDescent) : 0.0;
    double ascentUnits = os2 ? double(os2->usWinAscent) : 0.0;
    if (cellUnits <= 0) {
        cellUnits = double(face->ascender) - double(face->descender);
        ascentUnits = double(face->ascender);
    }
    const double em = face->units_per_EM ? double(face->units_per_EM) : 2048.0;
    if (cellUnits <= 0) cellUnits = em;

    Metrics m;
    if (height < 0) {
        m.pixelsPerEm = double(-height);
        m.cellHeight = int(std::lround(cellUnits * m.pixelsPerEm / em));
    } else {
        m.cellHeight = height > 0 ? height : kDefaultCellHeight;
        m.pixelsPerEm = double(m.cellHeight) * em / cellUnits;
    }
    m.ascent = int(std::lround(ascentUnits * m.pixelsPerEm / em));
    return m;
}

class Font9 final : public DeviceChild<ID3DXFont>, private DeviceObjectHolder {
public:
    Font9(IDirect3DDevice9* device_, FT_Face face_, FontBytes bytes_, const D3DXFONT_DESCW& desc)
        : DeviceChild(device_), face(face_), bytes(std::move(bytes_)), batch(device_) {
        RegisterDeviceObjectHolder(device, this);
        metrics = MeasureFace(face, desc.Height);
        FT_F26Dot6 charHeight = FT_F26Dot6(std::lround(metrics.pixelsPerEm * 64.0));
        FT_F26Dot6 charWidth = 0;
        const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        if (desc.Width > 0 && os2 && os2->xAvgCharWidth > 0) {
            // A width asks for that average character width.
            charWidth = FT_F26Dot6(std::lround(double(desc.Width) * face->units_per_EM / os2->xAvgCharWidth * 64.0));
        }
        FT_Set_Char_Size(face, charWidth, charHeight, 72, 72);
        monochrome = desc.Quality == NONANTIALIASED_QUALITY;
        emboldenGlyphs = desc.Weight >= kBoldWeight && !(face->style_flags & FT_STYLE_FLAG_BOLD);
        slantGlyphs = desc.Italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC);
        atlasWidth = atlasHeight = kFirstAtlasSize;
        atlas.assign(std::size_t(atlasWidth) * atlasHeight, 0);
    }

    bool Init() {
        if (!batch.CreateGLObjects()) return false;
        return CreateAtlasTexture();
    }

    // Left-aligned lines from the rectangle's top-left corner, one per line feed unless
    // DT_SINGLELINE; clipped to the rectangle unless DT_NOCLIP. Returns the height of the
    // lines drawn; a final line feed opens no further line.
    INT DrawTextW(ID3DXSprite* sprite, LPCWSTR text, INT count, RECT* rect, DWORD format, D3DCOLOR color) override {
        if (!text) return 0;
        const std::size_t length = count < 0 ? std::wcslen(text) : ::wcsnlen(text, std::size_t(count));
        if (length == 0) return 0;
        const bool singleLine = (format & DT_SINGLELINE) != 0;
        const LONG left = rect ? rect->left : 0, top = rect ? rect->top : 0;

        SpriteBatch* external = ActiveBatchOf(sprite);
        // A new glyph may grow the atlas and replace its texture: what a sprite has queued
        // from earlier texts is drawn first, with the atlas it was made for.
        if (external) {
            for (std::size_t i = 0; i < length; ++i) {
                if (!IsControl(text[i]) && glyphs.find(text[i]) == glyphs.end()) {
                    external->Flush();
                    break;
                }
            }
        }
        // Every glyph goes into the atlas before any quad is made, so that the texture
        // coordinates below see the atlas at its final size.
        for (std::size_t i = 0; i < length; ++i) {
            if (!IsControl(text[i])) FindGlyph(text[i]);
        }
        if (atlasTexture && dirtyBottom > dirtyTop) UploadAtlas();

        SpriteBatch* target = external ? external : &batch;
        if (!external) {
            BatchState state = DeviceBatchState(device);
            state.blend = true;
            state.sourceBlend = GL_SRC_ALPHA;
            state.destBlend = GL_ONE_MINUS_SRC_ALPHA;
            state.blendOp = GL_FUNC_ADD;
            state.alphaTest = true;
            batch.SetState(state);
            batch.SetClip((format & DT_NOCLIP) || !rect ? nullptr : rect);
        }

        const float u = 1.0f / float(atlasWidth), v = 1.0f / float(atlasHeight);
        int lines = 1;
        int penX = int(left);
        int baseline = int(top) + metrics.ascent;
        for (std::size_t i = 0; i < length; ++i) {
            const wchar_t c = text[i];
            if (IsControl(c)) {
                if (c == L'\n' && !singleLine) {
                    if (i + 1 < length) ++lines;
                    penX = int(left);
                    baseline += metrics.cellHeight;
                }
                continue;
            }
            const Glyph* glyph = FindGlyph(c);
            if (!glyph) continue;
            if (glyph->width > 0 && glyph->height > 0) {
                const float x0 = float(penX + glyph->left), y0 = float(baseline - glyph->top);
                target->AddQuad(atlasTexture, x0, y0, x0 + float(glyph->width), y0 + float(glyph->height), 0.0f,
                                float(glyph->x) * u, float(glyph->y) * v, float(glyph->x + glyph->width) * u,
                                float(glyph->y + glyph->height) * v, color);
            }
            penX += glyph->advance;
        }
        if (!external) {
            batch.Flush();
            batch.SetClip(nullptr);
        }
        return lines * metrics.cellHeight;
    }

    HRESULT OnLostDevice() override {
        batch.DestroyGLObjects();
        DestroyAtlasTexture();
        return D3D_OK;
    }

    // The atlas texture is made again from the glyphs kept in memory.
    HRESULT OnResetDevice() override {
        if (!batch.CreateGLObjects()) return D3DERR_NOTAVAILABLE;
        if (!atlasTexture && !CreateAtlasTexture()) return D3DERR_NOTAVAILABLE;
        return D3D_OK;
    }

private:
    ~Font9() {
        UnregisterDeviceObjectHolder(device, this);
        if (HasGLContext()) DestroyAtlasTexture();
        FT_Done_Face(face);
    }

    bool HoldsDeviceObjects() const override { return batch.HasGLObjects() || atlasTexture != 0; }

    // Control characters draw nothing; of them only the line feed moves the pen.
    static bool IsControl(wchar_t c) { return c >= 0 && c < 0x20; }

    // The glyph of a character, rasterised into the atlas the first time it is asked for;
    // null when FreeType cannot make it.
    const Glyph* FindGlyph(wchar_t c) {
        const auto found = glyphs.find(c);
        if (found != glyphs.end()) return &found->second;
        Glyph glyph;
        if (!Rasterise(c, &glyph)) return nullptr;
        return &glyphs.emplace(c, glyph).first->second;
    }

    bool Rasterise(wchar_t c, Glyph* glyph) {
        const FT_UInt index = FT_Get_Char_Index(face, FT_ULong(c));
        FT_Int32 flags = monochrome ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
        if (emboldenGlyphs || slantGlyphs) flags |= FT_LOAD_NO_BITMAP;
        if (FT_Load_Glyph(face, index, flags) != 0) return false;
        FT_GlyphSlot slot = face->glyph;
        if (emboldenGlyphs) FT_GlyphSlot_Embolden(slot);
        if (slantGlyphs) FT_GlyphSlot_Oblique(slot);
        if (FT_Render_Glyph(slot, monochrome ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return false;

        const FT_Bitmap& bitmap = slot->bitmap;
        glyph->width = int(bitmap.width);
        glyph->height = int(bitmap.rows);
        glyph->left = slot->bitmap_left;
        glyph->top = slot->bitmap_top;
        glyph->advance = int((slot->advance.x + 32) >> 6);
        glyph->x = glyph->y = 0;
        if (glyph->width == 0 || glyph->height == 0) return true;
        if (!Place(glyph->width, glyph->height, &glyph->x, &glyph->y)) {
            glyph->width = glyph->height = 0;  // the atlas is full: the glyph keeps its advance only
            return true;
        }
        for (int row = 0; row < glyph->height; ++row) {
            const unsigned char* source = bitmap.buffer + std::ptrdiff_t(row) * bitmap.pitch;
            unsigned char* target = &atlas[std::size_t(glyph->y + row) * atlasWidth + glyph->x];
            for (int col = 0; col < glyph->width; ++col) {
                if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
                    target[col] = (source[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
                } else {
                    target[col] = source[col];
                }
            }
        }
        dirtyTop = std::min(dirtyTop, glyph->y);
        dirtyBottom = std::max(dirtyBottom, glyph->y + glyph->height);
        return true;
    }

    // Shelf packing: glyphs left to right along a shelf as tall as its tallest glyph; the
    // atlas doubles (height first) when no shelf has room, keeping what it holds in place.
    bool Place(int width, int height, int* x, int* y) {
        const int w = width + kGlyphPadding, h = height + kGlyphPadding;
        for (;;) {
            if (shelfX + w > atlasWidth) {
                shelfY += shelfHeight;
                shelfX = 0;
                shelfHeight = 0;
            }
            if (w <= atlasWidth && shelfY + h <= atlasHeight) {
                *x = shelfX;
                *y = shelfY;
                shelfX += w;
                shelfHeight = std::max(shelfHeight, h);
                return true;
            }
            if (!GrowAtlas()) return false;
        }
    }

    bool GrowAtlas() {
        int width = atlasWidth, height = atlasHeight;
        if (height <= width && height < kMaxAtlasSize) height *= 2;
        else if (width < kMaxAtlasSize) width *= 2;
        else return false;
        std::vector<unsigned char> grown(std::size_t(width) * height, 0);
        for (int row = 0; row < atlasHeight; ++row) {
            std::memcpy(&grown[std::size_t(row) * width], &atlas[std::size_t(row) * atlasWidth], std::size_t(atlasWidth));
        }
        atlas.swap(grown);
        atlasWidth = width;
        atlasHeight = height;
        if (atlasTexture) {
            DestroyAtlasTexture();
            CreateAtlasTexture();
        }
        return true;
    }

    // An 8-bit coverage texture read as white with the coverage as alpha.
    bool CreateAtlasTexture() {
        if (!HasGLContext()) return false;
        glCreateTextures(GL_TEXTURE_2D, 1, &atlasTexture);
        if (!atlasTexture) return false;
        glTextureStorage2D(atlasTexture, 1, GL_R8, atlasWidth, atlasHeight);
        glTextureParameteri(atlasTexture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTextureParameteri(atlasTexture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTextureParameteri(atlasTexture, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTextureParameteri(atlasTexture, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTextureParameteriv(atlasTexture, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        dirtyTop = 0;
        dirtyBottom = atlasHeight;
        UploadAtlas();
        return true;
    }

    void DestroyAtlasTexture() {
        if (atlasTexture) glDeleteTextures(1, &atlasTexture);
        atlasTexture = 0;
    }

    void UploadAtlas() {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glTextureSubImage2D(atlasTexture, 0, 0, dirtyTop, atlasWidth, dirtyBottom - dirtyTop, GL_RED, GL_UNSIGNED_BYTE,
                            &atlas[std::size_t(dirtyTop) * atlasWidth]);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        dirtyTop = atlasHeight;
        dirtyBottom = 0;
    }

    FT_Face face;
    FontBytes bytes;  // the file the face reads from
    Metrics metrics;
    bool monochrome = false;
    bool emboldenGlyphs = false;
    bool slantGlyphs = false;
    SpriteBatch batch;

    std::unordered_map<wchar_t, Glyph> glyphs;
    std::vector<unsigned char> atlas;  // the atlas in memory, rows top to bottom
    int atlasWidth = 0;
    int atlasHeight = 0;
    int shelfX = 0;
    int shelfY = 0;
    int shelfHeight = 0;
    int dirtyTop = 0;  // rows [dirtyTop, dirtyBottom) wait for an upload
    int dirtyBottom = 0;
    GLuint atlasTexture = 0;
};

}  // namespace

}  // namespace platform

// The face comes from the registered files or fontconfig (see FindFontFace); with no face
// at all the font is not made. MipLevels and the character set, precision and pitch
// members do not change the result.
HRESULT D3DXCreateFontIndirectW(IDirect3DDevice9* device, const D3DXFONT_DESCW* desc, LPD3DXFONT* font) {
    if (!font) return D3DERR_INVALIDCALL;
    *font = nullptr;
    if (!device || !desc) return D3DERR_INVALIDCALL;

    WCHAR faceName[LF_FACESIZE + 1] = {};
    std::wcsncpy(faceName, desc->FaceName, LF_FACESIZE);
    const std::string family = WideToUtf8(faceName);
    const bool bold = desc->Weight >= platform::kBoldWeight;
    std::string path;
    int index = 0;
    FT_Library library = platform::FreeTypeLibrary();
    if (!library || !platform::FindFontFace(family, bold, desc->Italic != FALSE, &path, &index)) {
        return D3DERR_NOTAVAILABLE;
    }
    FT_Face face = nullptr;
    platform::FontBytes bytes;
    if (!platform::OpenFontFace(path, index, &face, &bytes)) return D3DERR_NOTAVAILABLE;
    platform::Font9* created = new platform::Font9(device, face, std::move(bytes), *desc);
    if (!created->Init()) {
        created->Release();
        return D3DERR_NOTAVAILABLE;
    }
    *font = created;
    return D3D_OK;
}
