// HudTest.cpp -- the screens: each state's picture at its place, its text, and the Hud's lifetime.
#include <gtest/gtest.h>

#include "Game/GameState.h"
#include "Game/Hud.h"
#include "Graphics/Effect.h"
#include "DeviceDiagnostics.h"
#include "PlatformTesting.h"
#include "TextureFixture.h"

namespace {

// A picture of res/ as its pixels, rows top to bottom, 0xAARRGGBB.
std::vector<std::uint32_t> ReadPicture(const char* path, int* width) {
    // The simplified libpng reader needs the struct zeroed and its version set before begin_read;
    // if the file can't be opened, the empty vector comes back and *width is left as it was.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    std::vector<std::uint32_t> pixels;
    if (!png_image_begin_read_from_file(&image, path)) return pixels;
    // BGRA puts the bytes B, G, R, A in memory, so on a little-endian host each pixel reads back
    // as one 0xAARRGGBB word, the layout the callers compare against.
    image.format = PNG_FORMAT_BGRA;
    pixels.resize(std::size_t(image.width) * image.height);
    // A stride of 0 means the rows are packed width pixels apart; a failed decode clears the
    // pixels, so callers see the same empty result as a failed open.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
    *width = int(image.width);
    return pixels;
}

// Every channel must be above 240, so only near-white pixels count as text.
bool IsWhite(std::uint32_t p) { return Red(p) > 240 && Green(p) > 240 && Blue(p) > 240; }

class HudTest : public DrawingTest {
protected:
    void SetUp() override {
        DrawingTest::SetUp();
        if (IsSkipped()) return;
        // The globals are saved so that TearDown can put back whatever the process held before
        // this test's own Hud replaced it.
        savedHud = gHud;
        savedState = gGameState;
        gHud = new Hud();
    }
    void TearDown() override {
        // Only a Hud this fixture made is released and deleted; ReleaseHud comes first so its
        // device objects are freed before the struct goes.
        if (gHud && gHud != savedHud) {
            ReleaseHud(gHud);
            delete gHud;
        }
        gHud = savedHud;
        gGameState = savedState;
        DrawingTest::TearDown();
    }
    // Each draw starts from a frame cleared to kBackground, so any pixel of another colour was
    // drawn by DrawHud for this state.
    std::vector<std::uint32_t> Draw(GameState state) {
        gGameState = state;
        Clear(kBackground);
        DrawHud();
        return ReadBack();
    }
    // Opaque pixels of the picture file show at their place on the screen, but for the rows
    // from skipTop to skipBottom where text is drawn over it.
    static void ExpectPicture(const std::vector<std::uint32_t>& screen, const char* file, int left, int top,
                              int skipTop = 0, int skipBottom = 0) {
        int width = 0;
        const std::vector<std::uint32_t> picture = ReadPicture(file, &width);
        ASSERT_FALSE(picture.empty()) << file;
        // The height comes from the pixel count; the assert above ensures the picture is not
        // empty.
        const int height = int(picture.size()) / width;
        int checked = 0;
        // Only every 37th row and 41st column is sampled; a 1024-wide picture gives the 25 columns
        // 0, 41, ..., 984 in each sampled row.
        for (int y = 0; y < height; y += 37) {
            for (int x = 0; x < width; x += 41) {
                const int sx = left + x, sy = top + y;
                const std::uint32_t p = picture[std::size_t(y) * width + x];
                // Samples off the 1280x800 screen are skipped, such as the title's first 100 rows
                // at top -100, and so are samples not fully opaque, whose shown colour depends on
                // blending.
                if (sx < 0 || sy < 0 || sx >= 1280 || sy >= 800 || (p >> 24) != 0xFF) continue;
                if (sy >= skipTop && sy < skipBottom) continue;
                // Opaque magenta in the file is expected to show the background colour; every
                // other sample must match its own RGB to within 3.
                const std::uint32_t want = p == 0xFFFF00FF ? (kBackground & 0xFFFFFF) : (p & 0xFFFFFF);
                ASSERT_TRUE(IsColor(PixelAt(screen, sx, sy), want, 3)) << file << " at " << x << "," << y;
                ++checked;
            }
        }
        // Requiring more than 50 samples keeps the check from passing when nearly all of the
        // picture is off screen or in the skipped rows.
        EXPECT_GT(checked, 50) << file;
    }

    Hud* savedHud = nullptr;
    GameState savedState = Title;
};

TEST_F(HudTest, ConstructionMakesAllSixObjectsOnTheDevice) {
    EXPECT_EQ(gHud->device, gDevice);
    EXPECT_NE(gHud->smallFont, nullptr);
    EXPECT_NE(gHud->largeFont, nullptr);
    EXPECT_NE(gHud->titleTexture, nullptr);
    EXPECT_NE(gHud->backgroundTexture, nullptr);
    EXPECT_NE(gHud->boxTexture, nullptr);
    EXPECT_NE(gHud->sprite, nullptr);
    // The box texture's top level must be 512 wide and sit in the managed pool, which D3D9
    // restores by itself across a device reset.
    D3DSURFACE_DESC desc;
    gHud->boxTexture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, 512u);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);

    // ReleaseHud must leave each of the six fields null.
    ReleaseHud(gHud);
    EXPECT_EQ(gHud->smallFont, nullptr);
    EXPECT_EQ(gHud->largeFont, nullptr);
    EXPECT_EQ(gHud->titleTexture, nullptr);
    EXPECT_EQ(gHud->backgroundTexture, nullptr);
    EXPECT_EQ(gHud->boxTexture, nullptr);
    EXPECT_EQ(gHud->sprite, nullptr);
    ReleaseHud(gHud);  // passes over the empty fields
    // DrawHud then runs on a Hud whose six fields are all null.
    DrawHud();
}

TEST_F(HudTest, TitleShowsThePictureAloneAndPlayingShowsNothing) {
    const std::vector<std::uint32_t> title = Draw(Title);
    // The 1024-wide title is centred across the 1280-pixel screen: (1280 - 1024) / 2 = 128.
    ExpectPicture(title, "res/title1024.png", 128, -100);
    platform::SaveBackBufferPng(gDevice, "/tmp/hud-title.png");

    const std::vector<std::uint32_t> playing = Draw(Playing);
    // With a tolerance of 0, not a single pixel may differ from the background while playing.
    EXPECT_EQ(FindPixels(playing, 0, 0, 1280, 800, [](std::uint32_t p) { return !IsColor(p, kBackground & 0xFFFFFF, 0); }).count, 0);
}

TEST_F(HudTest, RulesAndControlsAreWhiteTextOnTheBackground) {
    for (GameState state : {Rules, Controls}) {
        const std::vector<std::uint32_t> screen = Draw(state);
        if (state == Controls) platform::SaveBackBufferPng(gDevice, "/tmp/hud-controls.png");
        const PixelBox text = FindPixels(screen, 0, 0, 1280, 800, IsWhite);
        // The text rect starts at 200,200, and glyph ink begins a few rows below its top, hence
        // the window from 200 to 210.
        EXPECT_NEAR(text.left, 200, 3) << state;
        EXPECT_GT(text.top, 200) << state;
        EXPECT_LT(text.top, 210) << state;
        // One band per line that holds text; blank lines leave gaps of whole cells.
        const auto bands = RowBands(screen, 190, 190, 1280, 800, IsWhite);
        // The non-blank lines are counted: the rules have a heading, a dash line and four rules, 6
        // in all; the controls have a heading, a dash line and ten bindings, 12 in all.
        EXPECT_EQ(bands.size(), state == Rules ? 6u : 12u) << state;
        // The panel's border, across its middle row, leaves the same margin on each side of
        // the longest line (the rules' last), to within the few pixels by which the hinted
        // glyphs stand apart from their outlines.
        if (state == Rules) {
            const auto isBorder = [](std::uint32_t p) { return IsColor(p, 0x38425C, 12); };
            // Screen row 425 is row 525 of the background picture, which is drawn 100 pixels above
            // the screen.
            const PixelBox border = FindPixels(screen, 0, 525 - 100, 1280, 525 - 99, isBorder);
            const int left = text.left - border.left, right = border.right - text.right;
            EXPECT_LE(std::abs(left - right), 3) << left << " left, " << right << " right";
            EXPECT_GT(std::min(left, right), 20) << left << " left, " << right << " right";
        }
    }
}

TEST_F(HudTest, EndScreensPutTheirWordsOnTheBox) {
    struct Case {
        GameState state;
        int textLeft;
    } cases[] = {{GameOver, 445}, {Won, 480}};
    for (const Case& c : cases) {
        const std::vector<std::uint32_t> screen = Draw(c.state);
        if (c.state == GameOver) platform::SaveBackBufferPng(gDevice, "/tmp/hud-gameover.png");
        // The box picture is drawn at 384,100; screen rows 320 to 400 are skipped because the
        // 80-high words cover them.
        ExpectPicture(screen, "res/box.png", 384, 100, 320, 400);
        const PixelBox text = FindPixels(screen, 0, 0, 1280, 800, IsWhite);
        EXPECT_NEAR(text.left, c.textLeft, 6) << c.state;
        EXPECT_GT(text.top, 320) << c.state;
        EXPECT_LT(text.bottom, 320 + 80) << c.state;

        // The words sit in the middle of the box: its height is centred on them, and across
        // one box serves both, whose middles lie 8 pixels apart.
        auto onBox = [](std::uint32_t p) { return !IsColor(p, kBackground & 0xFFFFFF, 0); };
        // A one-pixel row at y 360 and a one-pixel column at x 640 give the box's extent across
        // and down.
        const PixelBox across = FindPixels(screen, 0, 360, 1280, 361, onBox);
        const PixelBox down = FindPixels(screen, 640, 0, 641, 800, onBox);
        // The words are the only ink with every channel at 128 or more.
        const PixelBox ink = FindPixels(screen, 0, 0, 1280, 800, [](std::uint32_t p) {
            return Red(p) >= 128 && Green(p) >= 128 && Blue(p) >= 128;
        });
        const int left = ink.left - across.left, right = across.right - ink.right;
        const int above = ink.top - down.top, below = down.bottom - ink.bottom;
        // A single box serves both words, so the side margins may differ by up to 9 pixels, while
        // vertically each word must be centred to within 1.
        EXPECT_LE(std::abs(left - right), 9) << c.state << ": " << left << " left, " << right << " right";
        EXPECT_LE(std::abs(above - below), 1) << c.state << ": " << above << " above, " << below << " below";
        EXPECT_GT(std::min(left, right), 30) << c.state;
    }
}

TEST_F(HudTest, EachScreenDrawsItsExactTextInAFontOfItsHeight) {
    // Each screen against the same picture with the text written out here, drawn in a font
    // made here with the height the screen's text must have.
    struct Case {
        GameState state;
        // A pointer to member chooses which of the Hud's textures the reference frame draws.
        IDirect3DTexture9* Hud::*picture;
        D3DXVECTOR3 place;
        INT height;
        RECT rect;
        const wchar_t* text;
    } cases[] = {
        {Rules, &Hud::backgroundTexture, {128, -100, 0}, 24, {200, 200, 1130, 650},
         L"RULES:\n------\n\n- Connect the two pulsating cubes using a path of same-color cubes\n"
         L"- Click on a cube to select it, and an adjacent cube to swap them\n"
         L"- The goal is to remove all the colored cubes\n"
         L"- If any cubes become stranded, never to be connected, the game is over\n"},
        {Controls, &Hud::backgroundTexture, {128, -100, 0}, 24, {200, 200, 1130, 650},
         L"CONTROLS:\n---------\n\nExit: ESC\nRestart: R\n\nSelect Cube: Left Mouse\nRotate World: Right Mouse\n"
         L"Zoom: Scroll Wheel\n\nIncrease Num Colors: 0 (up to 5)\nDecrease Num Colors: 9 (down to 2)\n"
         L"Increase World Dimension: = (up to 9x9x9)\nDecrease World Dimension: - (down to 3x3x3)\n\n"
         L"Display Stats: S\n"},
        {GameOver, &Hud::boxTexture, {384, 100, 0}, 80, {445, 320, 1130, 650}, L"GAME OVER!"},
        {Won, &Hud::boxTexture, {384, 100, 0}, 80, {480, 320, 1130, 650}, L"YOU WIN!"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.state);
        const std::vector<std::uint32_t> screen = Draw(c.state);

        // The fields follow D3DXFONT_DESCW in order: the height under test, width 0, weight 400,
        // then mip levels, italic, charset, precision, quality, pitch and face.
        const D3DXFONT_DESCW desc = {c.height, 0, 400, 2, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                     ANTIALIASED_QUALITY, 0, L"ProFontWindows"};
        ID3DXFont* font = nullptr;
        ASSERT_EQ(D3DXCreateFontIndirectW(gDevice, &desc, &font), D3D_OK);
        // The reference frame is built on a fresh clear with the same sprite, picture and place,
        // so any difference can only come from the text.
        Clear(kBackground);
        gHud->sprite->Begin(D3DXSPRITE_ALPHABLEND);
        gHud->sprite->Draw(gHud->*c.picture, nullptr, nullptr, &c.place, 0xFFFFFFFF);
        gHud->sprite->End();
        // With a null sprite the font draws on its own, white and unclipped, in the same rect the
        // screen must use.
        font->DrawTextW(nullptr, c.text, -1, &c.rect, DT_NOCLIP, 0xFFFFFFFF);
        font->Release();
        const std::vector<std::uint32_t> expected = ReadBack();

        ASSERT_EQ(screen.size(), expected.size());
        std::size_t differing = 0;
        // Every pixel must match exactly, so a change in wording, place, font height or colour
        // fails the test.
        for (std::size_t i = 0; i < screen.size(); ++i) differing += screen[i] != expected[i];
        EXPECT_EQ(differing, 0u);
    }
}

TEST_F(HudTest, TheScreenDrawsAgainAfterADeviceReset) {
    // Resources are released in order before the reset: the scene is ended, then the effect and
    // the Hud let go of their device objects, and after the reset they are restored in reverse.
    gDevice->EndScene();
    if (gEffect) gEffect->OnLostDevice();
    OnHudDeviceLost();
    platform::LoseDevice(gDevice);
    gApp->ResetDevice();
    // A reset leaves the device usable only if nothing held in the default pool outlived it.
    EXPECT_EQ(gDevice->TestCooperativeLevel(), D3D_OK) << "the Hud holds nothing after OnHudDeviceLost";
    OnHudDeviceReset();
    if (gEffect) gEffect->OnResetDevice();
    gDevice->BeginScene();
    const std::vector<std::uint32_t> screen = Draw(GameOver);
    ExpectPicture(screen, "res/box.png", 384, 100, 320, 400);
    // More than 100 white pixels around the box's middle show that the words were drawn again
    // after the reset.
    EXPECT_GT(FindPixels(screen, 400, 300, 1000, 420, IsWhite).count, 100);
}

}  // namespace
