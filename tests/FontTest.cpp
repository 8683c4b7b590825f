// FontTest.cpp -- font files, faces by name, text placement and height, clipping and device loss.
#include <gtest/gtest.h>

#include "D3DX9.h"
#include "Graphics/Effect.h"
#include "DeviceDiagnostics.h"
#include "TextureFixture.h"

namespace {

const D3DCOLOR kWhite = 0xFFFFFFFF;

D3DXFONT_DESCW Desc(INT height, const wchar_t* face = L"ProFontWindows", UINT weight = 400,
                    BYTE quality = ANTIALIASED_QUALITY) {
    D3DXFONT_DESCW desc = {};
    desc.Height = height;
    desc.Weight = weight;
    desc.MipLevels = 2;
    desc.CharSet = DEFAULT_CHARSET;
    desc.Quality = quality;
    std::wcsncpy(desc.FaceName, face, LF_FACESIZE);
    return desc;
}

bool NotBackground(std::uint32_t p) { return !IsColor(p, DrawingTest::kBackground & 0xFFFFFF, 0); }

class FontTest : public DrawingTest {
protected:
    void SetUp() override {
        DrawingTest::SetUp();
        if (IsSkipped()) return;
        AddFontResourceW(L"res\\ProFontWindows.ttf");
    }
    void TearDown() override {
        for (ID3DXFont* font : fonts) font->Release();
        DrawingTest::TearDown();
    }
    ID3DXFont* Make(const D3DXFONT_DESCW& desc) {
        ID3DXFont* font = nullptr;
        EXPECT_EQ(D3DXCreateFontIndirectW(gDevice, &desc, &font), D3D_OK);
        if (font) fonts.push_back(font);
        return font;
    }
    // A 4x4 texture of opaque green.
    static IDirect3DTexture9* GreenTexture() {
        IDirect3DTexture9* texture = nullptr;
        if (FAILED(gDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr))) return nullptr;
        D3DLOCKED_RECT locked;
        texture->LockRect(0, &locked, nullptr, 0);
        for (int i = 0; i < 16; ++i) static_cast<std::uint32_t*>(locked.pBits)[i] = 0xFF00FF00;
        texture->UnlockRect(0);
        return texture;
    }
    // The text at (100, 100) in white and the texture at (400, 100) through the sprite, read back.
    std::vector<std::uint32_t> DrawTextAndSprite(ID3DXFont* font, const wchar_t* text, ID3DXSprite* sprite,
                                                 IDirect3DTexture9* texture) {
        Clear(kBackground);
        RECT rect = {100, 100, 0, 0};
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
    EXPECT_EQ(AddFontResourceW(L"res\\ProFontWindows.ttf"), 1);
    EXPECT_EQ(AddFontResourceW(L"res\\ProFontWindows.ttf"), 1) << "a second registration changes nothing";
    EXPECT_EQ(AddFontResourceW(L"res\\NoSuchFont.ttf"), 0);
    EXPECT_EQ(AddFontResourceW(L"res\\box.png"), 0);
    EXPECT_EQ(AddFontResourceW(nullptr), 0);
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
            EXPECT_EQ(font->DrawTextW(nullptr, c.text, c.count, &single, DT_NOCLIP | DT_SINGLELINE, kWhite), 24) << c.text;
        }
    }
    EXPECT_EQ(font->DrawTextW(nullptr, nullptr, -1, nullptr, DT_NOCLIP, kWhite), 0);
}

TEST_F(FontTest, LinesStartAtTheRectangleAndRunPastItWithoutClipping) {
    ID3DXFont* font = Make(Desc(24));
    ASSERT_NE(font, nullptr);
    RECT rect = {300, 200, 310, 210};
    font->DrawTextW(nullptr, L"MMMMMMMMMM\n\nMMMMMMMMMM", -1, &rect, DT_NOCLIP, kWhite);
    const std::vector<std::uint32_t> pixels = ReadBack();
    const auto bands = RowBands(pixels, 0, 0, 1280, 800, NotBackground);
    ASSERT_EQ(bands.size(), 2u) << "the blank line stays blank";
    EXPECT_EQ(bands[1].first - bands[0].first, 48);
    // An "M" fills its cell from the cap height to the baseline, some pixels below the top.
    EXPECT_GT(bands[0].first, 200);
    EXPECT_LT(bands[0].first, 200 + 10);
    EXPECT_LE(bands[0].second, 200 + 24);
    const PixelBox box = FindPixels(pixels, 0, 0, 1280, 800, NotBackground);
    EXPECT_LE(std::abs(box.left - 300), 2);
    EXPECT_GT(box.right, 400) << "not clipped to the rectangle";

    Clear(kBackground);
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
    for (wchar_t c = 0x21; c < 0x7F; ++c) many += c;
    for (wchar_t c = 0xC0; c < 0x180; ++c) many += c;
    for (wchar_t c = 0x410; c < 0x450; ++c) many += c;
    RECT far = {0, 400, 0, 0};
    font->DrawTextW(nullptr, many.c_str(), -1, &far, DT_NOCLIP, kWhite);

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
    EXPECT_TRUE(draw(first) == before) << "two fonts of one face draw alike";

    // One font lost and another gone: what is left draws as before.
    first->OnLostDevice();
    EXPECT_TRUE(draw(second) == before);
    fonts.erase(fonts.begin());
    first->Release();
    EXPECT_TRUE(draw(second) == before);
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

    D3DPRESENT_PARAMETERS parameters = {};
    parameters.BackBufferWidth = 1280;
    parameters.BackBufferHeight = 800;
    parameters.Windowed = TRUE;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D16;
    gDevice->EndScene();
    platform::LoseDevice(gDevice);
    if (gEffect) gEffect->OnLostDevice();
    EXPECT_TRUE(FAILED(gDevice->Reset(&parameters))) << "font and sprite hold GL objects";
    font->OnLostDevice();
    EXPECT_TRUE(FAILED(gDevice->Reset(&parameters))) << "the sprite still holds its own";
    sprite->OnLostDevice();
    gApp->ResetDevice();
    EXPECT_EQ(gDevice->TestCooperativeLevel(), D3D_OK);
    if (gEffect) gEffect->OnResetDevice();
    EXPECT_EQ(font->OnResetDevice(), D3D_OK);
    EXPECT_EQ(sprite->OnResetDevice(), D3D_OK);

    gDevice->BeginScene();
    const std::vector<std::uint32_t> pixels = DrawTextAndSprite(font, L"Again", sprite, texture);
    EXPECT_GT(FindPixels(pixels, 90, 90, 300, 130, [](std::uint32_t p) { return IsColor(p, 0xFFFFFF); }).count, 20);
    EXPECT_EQ(FindPixels(pixels, 390, 90, 420, 120, [](std::uint32_t p) { return IsColor(p, 0x00FF00); }).count, 16);
    texture->Release();
    sprite->Release();
}

}  // namespace
