// FontTest.cpp -- font files, faces by name, text placement and height, clipping and device loss.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "D3DX9.h"
#include "FontRegistry.h"
#include "Graphics/Effect.h"
#include "DeviceDiagnostics.h"
#include "PlatformTesting.h"
#include "Sanitizers.h"
#include "TextureFixture.h"

namespace {

// Opaque white as a D3DCOLOR, used as the text colour in most tests.
const D3DCOLOR kWhite = 0xFFFFFFFF;

// Builds a font description with the project face, normal weight, two mip levels and antialiasing
// unless told otherwise; every other field stays zero.
D3DXFONT_DESCW Desc(INT height, const wchar_t* face = L"ProFontWindows", UINT weight = 400,
                    BYTE quality = ANTIALIASED_QUALITY) {
    D3DXFONT_DESCW desc = {};
    desc.Height = height;
    desc.Weight = weight;
    desc.MipLevels = 2;
    desc.CharSet = DEFAULT_CHARSET;
    desc.Quality = quality;
    // The face name is copied into the fixed LF_FACESIZE array of the description.
    std::wcsncpy(desc.FaceName, face, LF_FACESIZE);
    return desc;
}

// True for any pixel that drawing has changed from the cleared background, comparing only the low
// 24 colour bits of kBackground.
bool NotBackground(std::uint32_t p) { return !IsColor(p, DrawingTest::kBackground & 0xFFFFFF, 0); }

class FontTest : public DrawingTest {
protected:
    // When the base fixture skips the test there is no device, so the font is not registered;
    // registering it again in later tests is harmless (see
    // RegisteringCountsTheFacesOfAFontFileOnly).
    void SetUp() override {
        DrawingTest::SetUp();
        if (IsSkipped()) return;
        AddFontResourceW(L"res\\ProFontWindows.ttf");
    }
    void TearDown() override {
        // Releases every font Make created; a test that releases one itself must first erase it
        // from fonts, or it would be released twice.
        for (ID3DXFont* font : fonts) font->Release();
        DrawingTest::TearDown();
    }
    ID3DXFont* Make(const D3DXFONT_DESCW& desc) {
        ID3DXFont* font = nullptr;
        // EXPECT instead of ASSERT, so on failure nullptr is returned and the caller's own
        // assertion stops the test.
        EXPECT_EQ(D3DXCreateFontIndirectW(gDevice, &desc, &font), D3D_OK);
        if (font) fonts.push_back(font);
        return font;
    }
    // A 4x4 texture of opaque green.
    static IDirect3DTexture9* GreenTexture() {
        IDirect3DTexture9* texture = nullptr;
        // Returns nullptr when the device cannot create the texture, which callers assert on.
        if (FAILED(gDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr))) return nullptr;
        D3DLOCKED_RECT locked;
        texture->LockRect(0, &locked, nullptr, 0);
        // Writes all 16 texels of the single level.
        for (int i = 0; i < 16; ++i) static_cast<std::uint32_t*>(locked.pBits)[i] = 0xFF00FF00;
        texture->UnlockRect(0);
        return texture;
    }
    // The text at (100, 100) in white and the texture at (400, 100) through the sprite, read back.
    std::vector<std::uint32_t> DrawTextAndSprite(ID3DXFont* font, const wchar_t* text, ID3DXSprite* sprite,
                                                 IDirect3DTexture9* texture) {
        // Clears first, so the read-back holds only this call's text and sprite.
        Clear(kBackground);
        RECT rect = {100, 100, 0, 0};
        // Right and bottom of 0 only work together with DT_NOCLIP, which lets the text run past
        // the rectangle.
        font->DrawTextW(nullptr, text, -1, &rect, DT_NOCLIP, kWhite);
        const D3DXVECTOR3 position(400, 100, 0);
        sprite->Begin(D3DXSPRITE_ALPHABLEND);
        sprite->Draw(texture, nullptr, nullptr, &position, 0xFFFFFFFF);
        sprite->End();
        return ReadBack();
    }
    std::vector<ID3DXFont*> fonts;
};

TEST(FontFiles, RegisteringCountsTheFacesOfAFontFileOnly) {
    // Registration returns the number of faces added: 1 for the project font, on every call, and 0
    // for a missing file, a PNG or a null path.
    EXPECT_EQ(AddFontResourceW(L"res\\ProFontWindows.ttf"), 1);
    EXPECT_EQ(AddFontResourceW(L"res\\ProFontWindows.ttf"), 1) << "a second registration changes nothing";
    EXPECT_EQ(AddFontResourceW(L"res\\NoSuchFont.ttf"), 0);
    EXPECT_EQ(AddFontResourceW(L"res\\box.png"), 0);
    EXPECT_EQ(AddFontResourceW(nullptr), 0);
}

// A FIFO, a folder or a font file cut short registers nothing, is not waited on, and is named
// once with why, however often it is registered.
TEST(FontFiles, AFontFileThatCannotBeUsedIsNamedOnce) {
    char pattern[] = "/tmp/font-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern, fifo = dir + "/fifo.ttf", folder = dir + "/folder.ttf", cut = dir + "/cut.ttf";
    // Each unusable kind is made by hand in a fresh temporary folder: a FIFO, a directory and a
    // copy of the font cut to its first 40 bytes.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    {
        std::ifstream in("res/ProFontWindows.ttf", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, 40);
    }
    testing::internal::CaptureStderr();
    // Two rounds over the same three paths; the captured stderr must still hold each message once,
    // in registration order.
    for (int round = 0; round < 2; ++round) {
        for (const std::string& path : {fifo, folder, cut}) {
            const std::wstring wide(path.begin(), path.end());
            EXPECT_EQ(AddFontResourceW(wide.c_str()), 0) << path;
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "game: cannot open " + fifo + " (not a regular file)\n" + "game: cannot open " + folder +
                  " (not a regular file)\n" + "game: cannot decode " + cut + " (not a font file FreeType reads)\n");
    std::remove(fifo.c_str());
    std::remove(cut.c_str());
    rmdir(folder.c_str());
    rmdir(dir.c_str());
}

// The style of the face at path and index, as FreeType reads it: "", "b", "i" or "bi"; "?" when
// it does not open. "m" is added for a fixed-width face.
std::string FaceStyle(const std::string& path, int index) {
    FT_Face face = nullptr;
    // Any nonzero FreeType error means the face does not open, reported as "?".
    if (FT_New_Face(platform::FreeTypeLibrary(), path.c_str(), index, &face) != 0) return "?";
    std::string style;
    if (face->style_flags & FT_STYLE_FLAG_BOLD) style += 'b';
    if (face->style_flags & FT_STYLE_FLAG_ITALIC) style += 'i';
    if (FT_IS_FIXED_WIDTH(face)) style += 'm';
    FT_Done_Face(face);
    return style;
}

// A copy of the project's font whose style bits (OS/2 fsSelection and head macStyle) say bold
// and/or italic, and whose names say family (14 letters, as many as "ProFontWindows").
std::string StyledFontCopy(const std::string& name, const std::string& family, bool bold, bool italic) {
    std::ifstream in("res/ProFontWindows.ttf", std::ios::binary);
    std::vector<unsigned char> font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The names are stored in ASCII and in UTF-16BE.
    const std::string old = "ProFontWindows";
    // Step 1 searches for the ASCII name; step 2 searches for UTF-16BE, where a zero high byte
    // comes before each letter, so the letter sits at the second byte of each pair.
    for (std::size_t step : {1u, 2u}) {
        for (std::size_t at = 0; at + old.size() * step <= font.size(); ++at) {
            bool same = true;
            for (std::size_t i = 0; i < old.size() && same; ++i)
                same = font[at + i * step + step - 1] == old[i] && (step == 1 || font[at + i * step] == 0);
            if (!same) continue;
            // The replacement is made in place letter by letter, so family must have at least the
            // 14 letters of the old name.
            for (std::size_t i = 0; i < old.size(); ++i) font[at + i * step + step - 1] = family[i];
        }
    }
    // Big-endian readers for the 16- and 32-bit fields of the TrueType tables.
    auto u16 = [&font](std::size_t at) { return unsigned(font[at] << 8 | font[at + 1]); };
    auto u32 = [&](std::size_t at) { return std::size_t(u16(at)) << 16 | u16(at + 2); };
    // The table count sits at byte 4 of the offset table; the 16-byte table records start at byte
    // 12, each with the table offset at +8.
    for (unsigned t = 0; t < u16(4); ++t) {
        const std::size_t record = 12 + 16 * std::size_t(t);
        const std::string tag(font.begin() + long(record), font.begin() + long(record) + 4);
        const std::size_t table = u32(record + 8);
        if (tag == "OS/2") {
            // fsSelection is at byte 62 of the OS/2 table: the italic, bold and regular bits
            // (0x01, 0x20, 0x40) are cleared, then italic and bold are set as asked, and regular
            // only when neither is.
            const unsigned selection = (u16(table + 62) & ~0x61u) | (italic ? 0x01u : 0) | (bold ? 0x20u : 0) |
                                       (bold || italic ? 0 : 0x40u);
            font[table + 62] = static_cast<unsigned char>(selection >> 8);
            font[table + 63] = static_cast<unsigned char>(selection);
        } else if (tag == "head") {
            // macStyle is the 16-bit field at byte 44 of the head table; its low byte, at 45,
            // carries bold in bit 0 and italic in bit 1.
            font[table + 45] = static_cast<unsigned char>((font[table + 45] & ~3u) | (bold ? 1u : 0) | (italic ? 2u : 0));
        }
    }
    const std::string path = testing::TempDir() + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(font.data()), long(font.size()));
    return path;
}

// A collection of the font and of a face that does not open registers the one that does.
TEST(FontFiles, ACollectionRegistersTheFacesThatOpen) {
    std::ifstream in("res/ProFontWindows.ttf", std::ios::binary);
    std::vector<unsigned char> font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The collection header is 20 bytes: tag, version, face count and two 4-byte offsets; the
    // second offset points just past the embedded font.
    const std::uint32_t header = 20, broken = header + std::uint32_t(font.size());
    const unsigned tables = unsigned(font[4] << 8 | font[5]);
    // The font now starts at byte 20 of the file, so every table offset, counted from the start of
    // the file, is moved by that much.
    for (unsigned t = 0; t < tables; ++t) {
        unsigned char* offset = &font[12 + 16 * t + 8];
        std::uint32_t at = std::uint32_t(offset[0]) << 24 | std::uint32_t(offset[1]) << 16 | offset[2] << 8 | offset[3];
        at += header;
        for (int i = 0; i < 4; ++i) offset[i] = static_cast<unsigned char>(at >> (24 - 8 * i));
    }
    // A "ttcf" header, version 1.0, two faces, the first one at offset 20.
    std::vector<unsigned char> collection = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, header};
    for (int i = 0; i < 4; ++i) collection.push_back(static_cast<unsigned char>(broken >> (24 - 8 * i)));
    collection.insert(collection.end(), font.begin(), font.end());
    // Twelve zero bytes at the broken offset make an offset table that lists no tables, which
    // FreeType refuses, as the ASSERT on index 1 checks.
    collection.resize(collection.size() + 12, 0);
    const std::string path = testing::TempDir() + "HalfBrokenCollection.ttc";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(collection.data()), long(collection.size()));
    ASSERT_EQ(FaceStyle(path, 0), "m");
    ASSERT_EQ(FaceStyle(path, 1), "?");
    EXPECT_EQ(AddFontResourceW(Wide(path).c_str()), 1);
    std::remove(path.c_str());
}

// A family's registered faces, any case, before fontconfig's: the closest style, the weight
// counting more than the slant. A family fontconfig does not know is matched as monospace.
TEST(FontFiles, FacesAreFoundByFamilyInAnyCaseAndByTheirStyle) {
    ASSERT_EQ(FaceStyle("res/ProFontWindows.ttf", 0), "m");
    std::map<std::string, std::string> copies;
    // Three copies, regular, italic and bold, all named with the 14-letter family
    // "AzZaFontWindow"; there is no bold italic copy.
    for (const char* style : {"", "i", "b"}) {
        const std::string path = StyledFontCopy(std::string("ProFontStyled") + style + ".ttf", "AzZaFontWindow",
                                                std::strchr(style, 'b') != nullptr, std::strchr(style, 'i') != nullptr);
        ASSERT_EQ(FaceStyle(path, 0), std::string(style) + "m");
        ASSERT_EQ(AddFontResourceW(Wide(path).c_str()), 1);
        // Copies are keyed by their real path so they can be compared with the paths FindFontFace
        // returns.
        char* resolved = realpath(path.c_str(), nullptr);
        copies[resolved] = style;
        std::free(resolved);
    }
    const struct {
        const char* family;
        bool bold, italic;
        const char* style;  // of the face found; "-" for a face not one of the copies
    } cases[] = {
        {"AzZaFontWindow", false, false, ""}, {"AZZAFONTWINDOW", true, false, "b"},
        {"azzafontwindow", false, true, "i"}, {"aZzAfONTwINDOW", true, true, "b"},
        {"AzZaFontWindoW", false, false, ""},  {"AzZaFontWindox", false, false, "-"},
        {"@zZaFontWindow", false, false, "-"}, {"AzZaFontWindo", false, false, "-"},
        {"AzZaFontWindows", false, false, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        std::string path;
        int index = -1;
        ASSERT_TRUE(platform::FindFontFace(c.family, c.bold, c.italic, &path, &index));
        EXPECT_EQ(index, 0);
        const auto copy = copies.find(path);
        if (std::string(c.style) == "-") {
            EXPECT_EQ(copy, copies.end()) << path;
        } else {
            ASSERT_NE(copy, copies.end()) << path;
            EXPECT_EQ(copy->second, c.style);
        }
    }

    // No family, or one nobody has: a monospace face, in the weight and slant asked for.
    for (const char* family : {"", "No Such Family Anywhere"}) {
        // Bit 0 of style asks for bold and bit 1 for italic; the face found must be fixed-width
        // and match both bits.
        for (int style = 0; style < 4; ++style) {
            SCOPED_TRACE(std::string(family) + " style " + std::to_string(style));
            std::string path;
            int index = -1;
            ASSERT_TRUE(platform::FindFontFace(family, style & 1, style & 2, &path, &index));
            const std::string found = FaceStyle(path, index);
            EXPECT_NE(found.find('m'), std::string::npos) << path;
            EXPECT_EQ(found.find('b') != std::string::npos, (style & 1) != 0) << path;
            EXPECT_EQ(found.find('i') != std::string::npos, (style & 2) != 0) << path;
        }
    }
}

// A registered face opens from the bytes read when it was registered, though its file is gone.
TEST(FontFiles, ARegisteredFaceOpensFromTheBytesReadAtRegistration) {
    const std::string path = StyledFontCopy("ProFontGone.ttf", "GoneFontWindow", false, false);
    ASSERT_EQ(AddFontResourceW(Wide(path).c_str()), 1);
    char* resolved = realpath(path.c_str(), nullptr);
    ASSERT_NE(resolved, nullptr);
    const std::string registered = resolved;
    std::free(resolved);
    // The file is deleted before opening, so the face can only come from the bytes kept at
    // registration.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    FT_Face face = nullptr;
    platform::FontBytes bytes;
    ASSERT_TRUE(platform::OpenFontFace(registered, 0, &face, &bytes));
    EXPECT_STREQ(face->family_name, "GoneFontWindow");
    // The face is released while bytes is still in scope.
    FT_Done_Face(face);
}

// Lookups through fontconfig keep no memory of their own.
TEST(FontFiles, FontconfigLookupsKeepNoMemory) {
    if (!kResidentMemoryIsMeaningful) GTEST_SKIP() << "the sanitizers own the allocator";
    std::string path;
    int index = 0;
    auto lookups = [&](int count) {
        for (int i = 0; i < count; ++i) platform::FindFontFace("No Such Family Anywhere", i & 1, false, &path, &index);
    };
    // A first round of lookups lets fontconfig build what it keeps for the process, so that the
    // growth of the in-use heap (uordblks) over 2000 more lookups must stay under 64 KiB.
    lookups(50);
    const std::size_t before = mallinfo2().uordblks;
    lookups(2000);
    EXPECT_LT(mallinfo2().uordblks - before, 64u * 1024);
}

TEST_F(FontTest, HeightIsTheNumberOfLinesTimesTheCellHeight) {
    ID3DXFont* font = Make(Desc(24));
    ASSERT_NE(font, nullptr);
    struct Case {
        const wchar_t* text;
        INT count;
        INT height;
    } cases[] = {
        {L"A", -1, 24}, {L"A\nB", -1, 48}, {L"A\n", -1, 24}, {L"\n\nA", -1, 72}, {L"", -1, 0}, {L"A\nB\nC", 3, 48},
    };
    for (const Case& c : cases) {
        RECT rect = {10, 10, 20, 20};
        EXPECT_EQ(font->DrawTextW(nullptr, c.text, c.count, &rect, DT_NOCLIP, kWhite), c.height) << c.text;
        RECT single = {10, 10, 20, 20};
        if (c.height > 0) {
            // With DT_SINGLELINE any non-empty text is one cell high.
            EXPECT_EQ(font->DrawTextW(nullptr, c.text, c.count, &single, DT_NOCLIP | DT_SINGLELINE, kWhite), 24) << c.text;
        }
    }
    // Null text with a null rectangle draws nothing and returns 0.
    EXPECT_EQ(font->DrawTextW(nullptr, nullptr, -1, nullptr, DT_NOCLIP, kWhite), 0);
}

// Text drops its cells' empty texels, so that they write no depth, also where the device's
// alpha test is off with a function that would drop them.
TEST_F(FontTest, TextIsAlphaTestedWhateverTheDevicesAlphaTest) {
    ID3DXFont* font = Make(Desc(24));
    ASSERT_NE(font, nullptr);
    const D3DRENDERSTATETYPE states[3] = {D3DRS_ALPHATESTENABLE, D3DRS_ALPHAFUNC, D3DRS_ALPHAREF};
    // Alpha testing is turned off with GREATER 0, a setting that would drop empty texels if it
    // were on; the device's own values are kept and restored afterwards.
    const DWORD values[3] = {FALSE, D3DCMP_GREATER, 0};
    DWORD game[3];
    for (int i = 0; i < 3; ++i) {
        gDevice->GetRenderState(states[i], &game[i]);
        gDevice->SetRenderState(states[i], values[i]);
    }
    RECT rect = {100, 100, 0, 0};
    font->DrawTextW(nullptr, L"M", -1, &rect, DT_NOCLIP, kWhite);
    // Queries GL directly: after the draw the alpha test is left enabled, whatever the device
    // states say.
    EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
    for (int i = 0; i < 3; ++i) gDevice->SetRenderState(states[i], game[i]);
}

TEST_F(FontTest, LinesStartAtTheRectangleAndRunPastItWithoutClipping) {
    ID3DXFont* font = Make(Desc(24));
    ASSERT_NE(font, nullptr);
    RECT rect = {300, 200, 310, 210};
    // The rectangle is only 10 by 10, and the two lines of text are separated by a blank line.
    font->DrawTextW(nullptr, L"MMMMMMMMMM\n\nMMMMMMMMMM", -1, &rect, DT_NOCLIP, kWhite);
    const std::vector<std::uint32_t> pixels = ReadBack();
    const auto bands = RowBands(pixels, 0, 0, 1280, 800, NotBackground);
    ASSERT_EQ(bands.size(), 2u) << "the blank line stays blank";
    // Two bands of drawn rows, 48 apart: two cell heights, the blank line between them empty.
    EXPECT_EQ(bands[1].first - bands[0].first, 48);
    // An "M" fills its cell from the cap height to the baseline, some pixels below the top.
    EXPECT_GT(bands[0].first, 200);
    EXPECT_LT(bands[0].first, 200 + 10);
    EXPECT_LE(bands[0].second, 200 + 24);
    const PixelBox box = FindPixels(pixels, 0, 0, 1280, 800, NotBackground);
    EXPECT_LE(std::abs(box.left - 300), 2);
    // The run of ten M glyphs reaches past x = 400, far outside the 10-pixel-wide rectangle.
    EXPECT_GT(box.right, 400) << "not clipped to the rectangle";

    Clear(kBackground);
    // Without DT_NOCLIP the same text must stay inside the rectangle.
    font->DrawTextW(nullptr, L"MMMMMMMMMM", -1, &rect, 0, kWhite);
    const PixelBox clipped = FindPixels(ReadBack(), 0, 0, 1280, 800, NotBackground);
    ASSERT_GT(clipped.count, 0);
    EXPECT_GE(clipped.left, 300);
    EXPECT_LT(clipped.right, 310);
    EXPECT_LT(clipped.bottom, 210);
}

TEST_F(FontTest, AnUnknownFaceIsReplacedAndStillDrawsText) {
    ID3DXFont* font = Make(Desc(24, L"NoSuchFaceAnywhere"));
    ASSERT_NE(font, nullptr);
    RECT rect = {100, 100, 0, 0};
    // Drawn in a distinct orange so it can be found; the replacement face still returns one
    // 24-pixel line.
    EXPECT_EQ(font->DrawTextW(nullptr, L"Text", -1, &rect, DT_NOCLIP, 0xFFFF6600), 24);
    const PixelBox box = FindPixels(ReadBack(), 0, 0, 1280, 800, [](std::uint32_t p) { return IsColor(p, 0xFF6600); });
    EXPECT_GT(box.count, 20);
    EXPECT_GE(box.top, 100);
    EXPECT_LT(box.bottom, 124);
}

TEST_F(FontTest, WeightAndQualityChangeTheGlyphs) {
    ID3DXFont* regular = Make(Desc(40));
    ID3DXFont* bold = Make(Desc(40, L"ProFontWindows", 700));
    ID3DXFont* sharp = Make(Desc(40, L"ProFontWindows", 400, NONANTIALIASED_QUALITY));
    ASSERT_TRUE(regular && bold && sharp);
    // On black, counts the pixels in the 200 by 60 corner whose red is above 127, and clears
    // twoLevels as soon as any level other than 0 or 255 appears.
    auto covered = [](ID3DXFont* font, bool* twoLevels) {
        Clear(0xFF000000);
        RECT rect = {10, 10, 0, 0};
        font->DrawTextW(nullptr, L"Hello", -1, &rect, DT_NOCLIP, kWhite);
        const std::vector<std::uint32_t> pixels = ReadBack();
        int lit = 0;
        *twoLevels = true;
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 200; ++x) {
                const int level = Red(PixelAt(pixels, x, y));
                if (level > 127) ++lit;
                if (level != 0 && level != 255) *twoLevels = false;
            }
        }
        return lit;
    };
    bool regularTwo, boldTwo, sharpTwo;
    const int regularLit = covered(regular, &regularTwo);
    const int boldLit = covered(bold, &boldTwo);
    const int sharpLit = covered(sharp, &sharpTwo);
    EXPECT_GT(regularLit, 100);
    // Bold must light more than 110% of the pixels of regular.
    EXPECT_GT(boldLit, regularLit * 11 / 10);
    EXPECT_FALSE(regularTwo) << "antialiased edges";
    EXPECT_TRUE(sharpTwo) << "no antialiasing";
    EXPECT_GT(sharpLit, 100);
}

TEST_F(FontTest, GlyphsDrawnBeforeTheAtlasGrowsLookTheSameAfter) {
    ID3DXFont* font = Make(Desc(80));
    ASSERT_NE(font, nullptr);
    RECT rect = {20, 20, 0, 0};
    font->DrawTextW(nullptr, L"Ag", -1, &rect, DT_NOCLIP, kWhite);
    const std::vector<std::uint32_t> first = ReadBack();

    // Some hundreds of large glyphs overflow the first atlas several times.
    std::wstring many;
    // 94 + 192 + 64 = 350 glyphs at height 80, drawn at y = 400, below the 120 rows compared.
    for (wchar_t c = 0x21; c < 0x7F; ++c) many += c;
    for (wchar_t c = 0xC0; c < 0x180; ++c) many += c;
    for (wchar_t c = 0x410; c < 0x450; ++c) many += c;
    RECT far = {0, 400, 0, 0};
    font->DrawTextW(nullptr, many.c_str(), -1, &far, DT_NOCLIP, kWhite);

    // Clears and redraws the same text, which must match the first read-back pixel for pixel.
    Clear(kBackground);
    font->DrawTextW(nullptr, L"Ag", -1, &rect, DT_NOCLIP, kWhite);
    const std::vector<std::uint32_t> again = ReadBack();
    int differing = 0;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 200; ++x) differing += PixelAt(first, x, y) != PixelAt(again, x, y);
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(FontTest, TextThroughASpriteIsDrawnAtTheSpritesEnd) {
    ID3DXFont* font = Make(Desc(24));
    ID3DXSprite* sprite = nullptr;
    ASSERT_EQ(D3DXCreateSprite(gDevice, &sprite), D3D_OK);
    ASSERT_NE(font, nullptr);
    RECT rect = {50, 50, 0, 0};
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    // With a sprite the call returns the height at once, but nothing appears until the sprite's
    // End.
    EXPECT_EQ(font->DrawTextW(sprite, L"Queued", -1, &rect, DT_NOCLIP, kWhite), 24);
    EXPECT_EQ(FindPixels(ReadBack(), 0, 0, 400, 200, NotBackground).count, 0);
    sprite->End();
    const PixelBox box = FindPixels(ReadBack(), 0, 0, 400, 200, NotBackground);
    EXPECT_GT(box.count, 50);
    EXPECT_NEAR(box.left, 50, 2);
    sprite->Release();
}

TEST_F(FontTest, FontsAndSpritesLetGoOfTheirDrawingOneByOneAndTheRestDrawTheSame) {
    ID3DXFont* first = Make(Desc(24));
    ID3DXFont* second = Make(Desc(24));
    ID3DXSprite* sprite = nullptr;
    ASSERT_EQ(D3DXCreateSprite(gDevice, &sprite), D3D_OK);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    IDirect3DTexture9* texture = GreenTexture();
    ASSERT_NE(texture, nullptr);
    auto draw = [&](ID3DXFont* font) { return DrawTextAndSprite(font, L"Shared", sprite, texture); };
    const std::vector<std::uint32_t> before = draw(second);
    ASSERT_GT(FindPixels(before, 90, 90, 300, 130, [](std::uint32_t p) { return IsColor(p, 0xFFFFFF); }).count, 20);
    // Two fonts of one face must draw identical frames.
    EXPECT_TRUE(draw(first) == before) << "two fonts of one face draw alike";

    // One font lost and another gone: what is left draws as before.
    first->OnLostDevice();
    EXPECT_TRUE(draw(second) == before);
    // first was made first, so it sits at the front of fonts; it is erased before Release so that
    // TearDown does not release it again.
    fonts.erase(fonts.begin());
    first->Release();
    EXPECT_TRUE(draw(second) == before);
    // The sprite's device objects are dropped and made again, now after the remaining font's, and
    // the frame must not change.
    sprite->OnLostDevice();
    EXPECT_EQ(sprite->OnResetDevice(), D3D_OK);
    EXPECT_TRUE(draw(second) == before) << "a sprite made again after the others";
    texture->Release();
    sprite->Release();
}

TEST_F(FontTest, ResetWaitsForFontsAndSpritesToDropTheirObjectsAndTheyDrawAgainAfter) {
    ID3DXFont* font = Make(Desc(24));
    ID3DXSprite* sprite = nullptr;
    ASSERT_EQ(D3DXCreateSprite(gDevice, &sprite), D3D_OK);
    ASSERT_NE(font, nullptr);
    IDirect3DTexture9* texture = GreenTexture();
    ASSERT_NE(texture, nullptr);

    // Reset parameters matching the 1280 by 800 windowed back buffer with a 16-bit depth buffer.
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.BackBufferWidth = 1280;
    parameters.BackBufferHeight = 800;
    parameters.Windowed = TRUE;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D16;
    // The scene is ended before the device is lost and reset.
    gDevice->EndScene();
    platform::LoseDevice(gDevice);
    if (gEffect) gEffect->OnLostDevice();
    // Reset fails while the font and the sprite still hold GL objects, and still fails once only
    // the font has let go.
    EXPECT_TRUE(FAILED(gDevice->Reset(&parameters))) << "font and sprite hold GL objects";
    font->OnLostDevice();
    EXPECT_TRUE(FAILED(gDevice->Reset(&parameters))) << "the sprite still holds its own";
    sprite->OnLostDevice();
    // Only once both have dropped their objects can the device reset; the effect, the font and the
    // sprite then make their objects again.
    gApp->ResetDevice();
    EXPECT_EQ(gDevice->TestCooperativeLevel(), D3D_OK);
    if (gEffect) gEffect->OnResetDevice();
    EXPECT_EQ(font->OnResetDevice(), D3D_OK);
    EXPECT_EQ(sprite->OnResetDevice(), D3D_OK);

    // A new scene is begun for the draw after the reset.
    gDevice->BeginScene();
    const std::vector<std::uint32_t> pixels = DrawTextAndSprite(font, L"Again", sprite, texture);
    EXPECT_GT(FindPixels(pixels, 90, 90, 300, 130, [](std::uint32_t p) { return IsColor(p, 0xFFFFFF); }).count, 20);
    // The 4 by 4 green texture shows as exactly 16 pixels near (400, 100), so the sprite draws it
    // unscaled.
    EXPECT_EQ(FindPixels(pixels, 390, 90, 420, 120, [](std::uint32_t p) { return IsColor(p, 0x00FF00); }).count, 16);
    texture->Release();
    sprite->Release();
}

}  // namespace
