// SpriteTest.cpp -- sprites: pictures at their size and place, colour key, blending and saved state.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <functional>
#include <iterator>

#include "D3DX9.h"
#include "Graphics/Effect.h"
#include "Graphics/Mesh.h"
#include "DeviceCore.h"
#include "SpriteBatch.h"
#include "TextureFixture.h"

namespace {

// Colours are in 0xAARRGGBB order, as WriteTestPng takes them. kKey is both a texel colour and the
// colour key passed at load, so texels of exactly that value load as transparent black and show
// whatever is under them.
const std::uint32_t kRed = 0xFFFF0000, kKey = 0xFFFF00FF, kHalfGreen = 0x8000FF00;

// Each test gets a fresh sprite and an 8x8 keyed texture, drawn onto the back buffer that
// DrawingTest has cleared to kBackground inside an open scene.
class SpriteTest : public DrawingTest {
protected:
    void SetUp() override {
        DrawingTest::SetUp();
        // When DrawingTest skipped for lack of a device, gDevice is null, so nothing below may
        // run.
        if (IsSkipped()) return;
        ASSERT_EQ(D3DXCreateSprite(gDevice, &sprite), D3D_OK);
        // 8x8: the left half red, the right half the colour key, the bottom row half-transparent green.
        std::vector<std::uint32_t> pixels(64);
        for (int y = 0; y < 8; ++y) {
            // Rows 0 to 6 are red in columns 0 to 3 and keyed in columns 4 to 7; row 7 is
            // half-green across all eight columns.
            for (int x = 0; x < 8; ++x) pixels[y * 8 + x] = y == 7 ? kHalfGreen : (x < 4 ? kRed : kKey);
        }
        const std::string path = dir.File("sprite.png");
        ASSERT_TRUE(WriteTestPng(path, 8, 8, pixels));
        // Width and height 0 take the file's 8x8, with one mip level. A8R8G8B8 keeps the alpha the
        // blending test needs, and kKey turns the right half transparent.
        ASSERT_EQ(D3DXCreateTextureFromFileExW(gDevice, Wide(path).c_str(), 0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                               D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, kKey, nullptr, nullptr, &texture),
                  D3D_OK);
    }
    // Null checks cover a skipped or failed SetUp. Both objects are released before the base class
    // ends the scene.
    void TearDown() override {
        if (texture) texture->Release();
        if (sprite) sprite->Release();
        DrawingTest::TearDown();
    }
    // Each call is a whole Begin/Draw/End pair, so the picture is flushed before the caller reads
    // back. A null source rectangle takes the whole texture, and a null centre puts its top-left
    // corner at the position. The colour modulates every texel; a failed ASSERT returns only from
    // this helper.
    void DrawAt(float x, float y, D3DCOLOR color = 0xFFFFFFFF) {
        const D3DXVECTOR3 position(x, y, 0);
        ASSERT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND), D3D_OK);
        ASSERT_EQ(sprite->Draw(texture, nullptr, nullptr, &position, color), D3D_OK);
        ASSERT_EQ(sprite->End(), D3D_OK);
    }

    // Members are destroyed in reverse order, so the directory and its PNG go after the fixture
    // has released the texture.
    TempDir dir;
    ID3DXSprite* sprite = nullptr;
    IDirect3DTexture9* texture = nullptr;
};

// Unscaled at (100,50), texel (x,y) lands on pixel (100+x, 50+y). The red columns 0 to 3 cover 100
// to 103 and rows 0 to 6 cover 50 to 56, which gives 4*7 = 28 red pixels.
TEST_F(SpriteTest, PictureLandsAtItsSizeWithKeyedTexelsShowingTheBackground) {
    DrawAt(100, 50);
    const std::vector<std::uint32_t> pixels = ReadBack();
    const PixelBox red = FindPixels(pixels, 0, 0, 1280, 800, [](std::uint32_t p) { return IsColor(p, 0xFF0000); });
    EXPECT_EQ(red.left, 100);
    EXPECT_EQ(red.top, 50);
    EXPECT_EQ(red.right, 103);
    EXPECT_EQ(red.bottom, 56);
    EXPECT_EQ(red.count, 4 * 7);
    // Keyed texels leave the cleared colour; the half-green row is blended over it.
    EXPECT_TRUE(IsColor(PixelAt(pixels, 106, 52), kBackground & 0xFFFFFF));
    // Pixel (101,57) is texel (1,7) in the half-green row. With alpha 0x80 it takes about half of
    // each: red 0x20/2 = 16, green (0x40+0xFF)/2 = 159, blue 0x60/2 = 48. The tolerance of 2
    // absorbs 0x80/255 not being exactly one half.
    const std::uint32_t blended = PixelAt(pixels, 101, 57);
    EXPECT_NEAR(Red(blended), 0x20 / 2, 2);
    EXPECT_NEAR(Green(blended), (0x40 + 0xFF) / 2, 2);
    EXPECT_NEAR(Blue(blended), 0x60 / 2, 2);
    // Row 58 lies below the texture, so the cleared colour is untouched there.
    EXPECT_TRUE(IsColor(PixelAt(pixels, 101, 58), kBackground & 0xFFFFFF));
}

TEST_F(SpriteTest, ColourModulatesThePictureAndNegativePositionsClipAtTheEdge) {
    // At (-2,-3) the red texels span x -2 to 1 and y -3 to 3, so only x 0 to 1 and y 0 to 3 stay
    // on screen. The modulated half-green row blends to about half the background, which is not
    // black, so it stays out of the box.
    DrawAt(-2, -3, 0xFF0000FF);  // no red or green left: the red texels turn black
    const std::vector<std::uint32_t> pixels = ReadBack();
    const PixelBox black = FindPixels(pixels, 0, 0, 20, 20, [](std::uint32_t p) { return IsColor(p, 0x000000); });
    EXPECT_EQ(black.left, 0);
    EXPECT_EQ(black.top, 0);
    EXPECT_EQ(black.right, 1);
    EXPECT_EQ(black.bottom, 3);
}

TEST_F(SpriteTest, EndPutsBackTheStateBeginChanged) {
    struct Saved {
        D3DRENDERSTATETYPE state;
        DWORD before;
        DWORD inside;
    } states[] = {
        {D3DRS_ALPHABLENDENABLE, FALSE, TRUE},         {D3DRS_SRCBLEND, D3DBLEND_ONE, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO, D3DBLEND_INVSRCALPHA}, {D3DRS_CULLMODE, D3DCULL_CW, D3DCULL_NONE},
        {D3DRS_LIGHTING, TRUE, FALSE},                 {D3DRS_ZENABLE, D3DZB_TRUE, D3DZB_TRUE},
    };
    // gDevice is shared across tests, so the game's values are saved here and restored at the end.
    DWORD game[std::size(states)];
    for (std::size_t i = 0; i < std::size(states); ++i) gDevice->GetRenderState(states[i].state, &game[i]);
    // Known starting values make every change Begin makes visible. In the ZENABLE row, before
    // equals inside, so depth testing must be left as it was.
    for (const Saved& s : states) gDevice->SetRenderState(s.state, s.before);
    D3DMATRIX before;
    gDevice->GetTransform(D3DTS_VIEW, &before);
    DWORD gameOp = 0;
    gDevice->GetTextureStageState(0, D3DTSS_COLOROP, &gameOp);
    D3DMATRIX view = {};
    // A view matrix scaled by 2: after End, _11 must still be 2, so Begin/End must not leave their
    // own view in place.
    view._11 = view._22 = view._33 = 2;
    view._44 = 1;
    gDevice->SetTransform(D3DTS_VIEW, &view);
    // SELECTARG2 differs from the MODULATE expected inside. Seeing MODULATE inside and SELECTARG2
    // after shows that Begin set the op and End restored it.
    gDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);

    ASSERT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND), D3D_OK);
    // A second Begin while one is open is refused and leaves the first one open, so the End below
    // still succeeds.
    EXPECT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND), D3DERR_INVALIDCALL);
    for (const Saved& s : states) {
        DWORD value = 0;
        gDevice->GetRenderState(s.state, &value);
        EXPECT_EQ(value, s.inside) << "state " << s.state;
    }
    DWORD op = 0;
    gDevice->GetTextureStageState(0, D3DTSS_COLOROP, &op);
    EXPECT_EQ(op, DWORD(D3DTOP_MODULATE));
    ASSERT_EQ(sprite->End(), D3D_OK);

    for (const Saved& s : states) {
        DWORD value = 0;
        gDevice->GetRenderState(s.state, &value);
        EXPECT_EQ(value, s.before) << "state " << s.state;
    }
    D3DMATRIX after;
    gDevice->GetTransform(D3DTS_VIEW, &after);
    EXPECT_EQ(after._11, 2.0f);
    gDevice->GetTextureStageState(0, D3DTSS_COLOROP, &op);
    EXPECT_EQ(op, DWORD(D3DTOP_SELECTARG2));

    const D3DXVECTOR3 position(0, 0, 0);
    // With no Begin open, both End and Draw are refused.
    EXPECT_EQ(sprite->End(), D3DERR_INVALIDCALL);
    EXPECT_EQ(sprite->Draw(texture, nullptr, nullptr, &position, 0xFFFFFFFF), D3DERR_INVALIDCALL);
    for (std::size_t i = 0; i < std::size(states); ++i) gDevice->SetRenderState(states[i].state, game[i]);
    gDevice->SetTransform(D3DTS_VIEW, &before);
    gDevice->SetTextureStageState(0, D3DTSS_COLOROP, gameOp);
}

// The state a batch draws with is read from the device's render states, each from its own.
TEST_F(SpriteTest, TheBatchStateIsTheDevicesRenderStates) {
    // values[i] in each case belongs to states[i]. Every BatchState field differs between the two
    // cases, so a field stuck at one value fails one of them.
    const D3DRENDERSTATETYPE states[8] = {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND,
                                          D3DRS_BLENDOP,          D3DRS_ZENABLE,  D3DRS_ZWRITEENABLE,
                                          D3DRS_ZFUNC,            D3DRS_ALPHATESTENABLE};
    const struct {
        DWORD values[8];
        platform::BatchState expected;
    } cases[] = {
        {{TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, D3DZB_TRUE, FALSE, D3DCMP_LESSEQUAL, TRUE},
         {true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD, true, false, GL_LEQUAL, true}},
        {{FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, 3 /* reverse subtract */, D3DZB_FALSE, TRUE, D3DCMP_GREATER, FALSE},
         {false, GL_ONE, GL_ZERO, GL_FUNC_REVERSE_SUBTRACT, false, true, GL_GREATER, false}},
    };
    // Saved before the cases overwrite them, and restored after the loop so later tests see the
    // game's states.
    DWORD game[8];
    for (int i = 0; i < 8; ++i) gDevice->GetRenderState(states[i], &game[i]);
    for (const auto& c : cases) {
        for (int i = 0; i < 8; ++i) gDevice->SetRenderState(states[i], c.values[i]);
        const platform::BatchState s = platform::DeviceBatchState(gDevice);
        EXPECT_EQ(s.blend, c.expected.blend);
        EXPECT_EQ(s.sourceBlend, c.expected.sourceBlend);
        EXPECT_EQ(s.destBlend, c.expected.destBlend);
        EXPECT_EQ(s.blendOp, c.expected.blendOp);
        EXPECT_EQ(s.depthTest, c.expected.depthTest);
        EXPECT_EQ(s.depthWrite, c.expected.depthWrite);
        EXPECT_EQ(s.depthFunc, c.expected.depthFunc);
        EXPECT_EQ(s.alphaTest, c.expected.alphaTest);
    }
    for (int i = 0; i < 8; ++i) gDevice->SetRenderState(states[i], game[i]);
}

// A second reset without a loss between changes nothing: the sprite holds the device's sprite
// program once, and draws as before.
TEST_F(SpriteTest, AResetWithoutALossKeepsOneHoldOnTheSharedProgram) {
    const platform::SharedGLProgram* shared = platform::SpriteProgramOf(gDevice);
    ASSERT_NE(shared, nullptr);
    // Read before the reset; with no OnLostDevice first, OnResetDevice must not take a second
    // hold, so the count stays equal.
    const unsigned users = shared->users;
    ASSERT_GT(users, 0u);
    EXPECT_EQ(sprite->OnResetDevice(), D3D_OK);
    EXPECT_EQ(shared->users, users);
    // Drawing must still give the same 28 red pixels after the reset.
    DrawAt(100, 50);
    EXPECT_EQ(FindPixels(ReadBack(), 0, 0, 1280, 800, [](std::uint32_t p) { return IsColor(p, 0xFF0000); }).count,
              4 * 7);
}

// The device's draws leave the fixed-function alpha test on when the game asks for alpha
// testing; sprites draw whatever it holds.
TEST_F(SpriteTest, TheDevicesFixedAlphaTestDoesNotReachSprites) {
    glEnable(GL_ALPHA_TEST);
    // GL_NEVER would discard every fragment of a draw that used the fixed alpha test. Still
    // finding 28 red pixels shows the sprite's draw ignores it.
    glAlphaFunc(GL_NEVER, 0.0f);
    DrawAt(100, 50);
    // Put back to GL's defaults so the setting does not leak into later tests.
    glDisable(GL_ALPHA_TEST);
    glAlphaFunc(GL_ALWAYS, 0.0f);
    EXPECT_EQ(FindPixels(ReadBack(), 0, 0, 1280, 800, [](std::uint32_t p) { return IsColor(p, 0xFF0000); }).count,
              4 * 7);
}


// A sprite between two of the device's draws leaves GL as the device's states say at the
// second: each group the sprite changed is applied again, and the rest kept.
TEST_F(SpriteTest, TheDevicesNextDrawFindsTheStateItsRenderStatesSay) {
    // One triangle facing -z with white vertex colours; enough for the device to run its own draw
    // path. It is freed with DeleteMesh at the end.
    MeshVertex vertices[3] = {{{0, 0, 0}, {0, 0, -1}, {1, 1, 1, 1}},
                              {{0, 1, 0}, {0, 0, -1}, {1, 1, 1, 1}},
                              {{1, 0, 0}, {0, 0, -1}, {1, 1, 1, 1}}};
    const unsigned short indices[3] = {0, 1, 2};
    Mesh* mesh = new Mesh(gDevice, MeshData{MeshVertexElements, D3DPT_TRIANGLELIST, vertices, indices, 3, 1, 3,
                                            "BasicTech"},
                          gEffect);
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD value;
    } states[] = {{D3DRS_FILLMODE, D3DFILL_WIREFRAME}, {D3DRS_ALPHABLENDENABLE, TRUE}, {D3DRS_SRCBLEND, D3DBLEND_ONE},
                  {D3DRS_DESTBLEND, D3DBLEND_ONE},      {D3DRS_ZENABLE, D3DZB_TRUE},    {D3DRS_ZWRITEENABLE, FALSE},
                  {D3DRS_ALPHATESTENABLE, FALSE}};
    // Each state is saved just before it is overwritten and restored at the end. Wireframe fill
    // makes the device's draws leave GL_POLYGON_MODE at GL_LINE, and ONE/ONE blending with z
    // writes off differs from what a sprite sets.
    DWORD game[std::size(states)];
    for (std::size_t i = 0; i < std::size(states); ++i) {
        gDevice->GetRenderState(states[i].state, &game[i]);
        gDevice->SetRenderState(states[i].state, states[i].value);
    }
    // GL_POLYGON_MODE is at index 2, which the fill-mode check below relies on. Some queries
    // return two values, hence the two-element buffer, of which only the first is kept.
    const GLenum queries[] = {GL_CULL_FACE,          GL_CULL_FACE_MODE,   GL_POLYGON_MODE, GL_BLEND,
                              GL_BLEND_SRC_RGB,      GL_BLEND_DST_RGB,    GL_DEPTH_TEST,   GL_DEPTH_WRITEMASK,
                              GL_ALPHA_TEST,         GL_CURRENT_PROGRAM,  GL_VERTEX_ARRAY_BINDING,
                              GL_TEXTURE_BINDING_2D, GL_SCISSOR_TEST};
    auto drawAndQuery = [&] {
        D3DXMATRIX world;
        D3DXMatrixIdentity(&world);
        gDevice->BeginScene();
        DrawMesh(mesh, &world);
        gDevice->EndScene();
        std::vector<GLint> values;
        // Makes GL_TEXTURE_BINDING_2D read unit 0 whatever unit the draw left active.
        glActiveTexture(GL_TEXTURE0);
        for (GLenum query : queries) {
            GLint value[2] = {0, 0};
            glGetIntegerv(query, value);
            values.push_back(value[0]);
        }
        return values;
    };
    // A sprite sets render states of its own and puts them back; text without one sets none.
    ID3DXFont* font = CreateTestFont(24);
    ASSERT_NE(font, nullptr);
    const std::function<void()> between[] = {
        [&] { DrawAt(100, 50); },
        [&] {
            RECT where = {10, 10, 400, 100};
            font->DrawTextW(nullptr, L"Text", -1, &where, DT_LEFT, 0xFFFFFFFF);
        },
    };
    const char* names[] = {"a sprite", "text"};
    // Each case does a device draw, then the interloper, then another device draw. The GL state
    // queried after the second draw must match the first, query by query.
    for (std::size_t c = 0; c < std::size(between); ++c) {
        const std::vector<GLint> before = drawAndQuery();
        between[c]();
        const std::vector<GLint> after = drawAndQuery();
        ASSERT_EQ(before.size(), after.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i], before[i]) << "after " << names[c] << ", query 0x" << std::hex << queries[i];
        }
        // Without this check, a before and after that were equally wrong would still pass.
        EXPECT_EQ(before[2], GLint(GL_LINE)) << "the device's own fill mode held at its draw";
    }
    font->Release();
    for (std::size_t i = 0; i < std::size(states); ++i) gDevice->SetRenderState(states[i].state, game[i]);
    DeleteMesh(mesh);
}

}  // namespace
