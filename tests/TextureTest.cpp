// TextureTest.cpp -- textures and PNG loading: sizes, colour key, locks, pools and broken files.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "BoundedChild.h"
#include "D3DX9.h"
#include "DeviceCore.h"
#include "Graphics/Effect.h"
#include "DeviceDiagnostics.h"
#include "TextureFixture.h"

namespace {

const std::uint32_t kKey = 0xFFFF00FF;

IDirect3DTexture9* Load(const std::string& path, UINT width = 0, UINT height = 0, D3DXIMAGE_INFO* info = nullptr,
                        HRESULT* result = nullptr) {
    IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(1);
    const HRESULT hr = D3DXCreateTextureFromFileExW(gDevice, Wide(path).c_str(), width, height, 1, 0, D3DFMT_A8R8G8B8,
                                                    D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, kKey, info,
                                                    nullptr, &texture);
    if (result) *result = hr;
    return texture;
}

std::vector<std::uint32_t> Texels(IDirect3DTexture9* texture) {
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    D3DLOCKED_RECT locked;
    std::vector<std::uint32_t> texels;
    if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return texels;
    for (UINT y = 0; y < desc.Height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const char*>(locked.pBits) + y * locked.Pitch);
        texels.insert(texels.end(), row, row + desc.Width);
    }
    texture->UnlockRect(0);
    return texels;
}

// The bytes of a square PNG of noise, which compresses badly and so has long image data.
std::vector<char> NoisePngBytes(TempDir& dir, int side = 64) {
    const std::string whole = dir.File("whole.png");
    std::vector<std::uint32_t> noise(std::size_t(side) * side);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = 0xFF000000u | std::uint32_t(i * 2654435761u);
    std::vector<char> bytes;
    if (!WriteTestPng(whole, side, side, noise)) return bytes;
    std::FILE* in = std::fopen(whole.c_str(), "rb");
    bytes.resize(noise.size() * 5);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
    std::fclose(in);
    return bytes;
}

std::string WriteBytes(TempDir& dir, const char* name, const std::vector<char>& bytes, std::size_t size) {
    const std::string path = dir.File(name);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, size, out);
    std::fclose(out);
    return path;
}

class TextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        OpenGraphics();
        if (!gDevice) GTEST_SKIP() << "no display or device";
    }
    TempDir dir;
};

TEST_F(TextureTest, FileSizeIsRoundedUpToPowersOfTwoAndReported) {
    struct Case {
        int width, height;
        UINT wantWidth, wantHeight;
        UINT request = 0;  // 0 rounds up to powers of two; D3DX_FROM_FILE (-3) keeps the file's size
    } cases[] = {{4, 4, 4, 4}, {3, 5, 4, 8}, {512, 198, 512, 256}, {1, 1, 1, 1}, {17, 64, 32, 64},
                 {3, 5, 3, 5, UINT(-3)}};
    for (const Case& c : cases) {
        const std::string path = dir.File(("p" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png").c_str());
        ASSERT_TRUE(WriteTestPng(path, c.width, c.height, std::vector<std::uint32_t>(std::size_t(c.width) * c.height, 0xFF808080)));
        D3DXIMAGE_INFO info = {};
        HRESULT hr;
        IDirect3DTexture9* texture = Load(path, c.request, c.request, &info, &hr);
        ASSERT_TRUE(SUCCEEDED(hr)) << c.width << "x" << c.height;
        ASSERT_NE(texture, nullptr);
        D3DSURFACE_DESC desc;
        ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
        EXPECT_EQ(desc.Width, c.wantWidth) << c.width << "x" << c.height;
        EXPECT_EQ(desc.Height, c.wantHeight) << c.width << "x" << c.height;
        EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
        EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
        EXPECT_EQ(info.Width, UINT(c.width));
        EXPECT_EQ(info.Height, UINT(c.height));
        EXPECT_EQ(texture->GetLevelDesc(1, &desc), D3DERR_INVALIDCALL) << "one level only";
        // A stretched picture keeps its colour everywhere.
        for (std::uint32_t t : Texels(texture)) ASSERT_TRUE(IsColor(t, 0x808080, 1)) << std::hex << t;
        texture->Release();
    }
}

// The default mip filter, and none (which still has to make the levels), average; a point
// filter takes one texel.
TEST_F(TextureTest, DefaultMipLevelsMakeTheWholeChainOfAverages) {
    const std::string path = dir.File("chain.png");
    ASSERT_TRUE(WriteTestPng(path, 4, 2, {0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF,
                                          0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}));
    struct Case {
        DWORD mipFilter;
        std::uint32_t smallest;
    } cases[] = {{D3DX_DEFAULT, 0x808080}, {D3DX_FILTER_NONE, 0x808080}, {D3DX_FILTER_LINEAR, 0x808080},
                 {D3DX_FILTER_POINT, 0x000000}};
    for (const Case& c : cases) {
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(D3DXCreateTextureFromFileExW(gDevice, Wide(path).c_str(), 0, 0, D3DX_DEFAULT, 0, D3DFMT_A8R8G8B8,
                                               D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE, c.mipFilter, 0, nullptr, nullptr,
                                               &texture),
                  D3D_OK);
        D3DSURFACE_DESC desc;
        ASSERT_EQ(texture->GetLevelDesc(2, &desc), D3D_OK);
        EXPECT_EQ(desc.Width, 1u);
        EXPECT_EQ(desc.Height, 1u);
        EXPECT_EQ(texture->GetLevelDesc(3, &desc), D3DERR_INVALIDCALL);
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(2, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        const std::uint32_t texel = *static_cast<std::uint32_t*>(locked.pBits);
        EXPECT_TRUE(IsColor(texel, c.smallest, 2)) << c.mipFilter << ": " << std::hex << texel;
        texture->UnlockRect(2);
        texture->Release();
    }
}

TEST_F(TextureTest, ColourKeyedTexelsBecomeTransparentBlackAndOthersKeepTheirValue) {
    // The key matches only an exact ARGB value: a magenta of another alpha is no key.
    const std::vector<std::uint32_t> pixels = {kKey, 0xFF00FF00, 0x80FF00FF, 0xFFFF00FE};
    const std::string path = dir.File("keyed.png");
    ASSERT_TRUE(WriteTestPng(path, 2, 2, pixels));
    IDirect3DTexture9* texture = Load(path);
    ASSERT_NE(texture, nullptr);
    const std::vector<std::uint32_t> texels = Texels(texture);
    ASSERT_EQ(texels.size(), 4u);
    EXPECT_EQ(texels[0], 0x00000000u);
    EXPECT_EQ(texels[1], 0xFF00FF00u);
    EXPECT_EQ(texels[2], 0x80FF00FFu);
    EXPECT_EQ(texels[3], 0xFFFF00FEu);
    texture->Release();
}

TEST_F(TextureTest, MissingOrBrokenFilesGiveNoTextureAndAFailure) {
    const std::string notPng = dir.File("text.png");
    std::FILE* file = std::fopen(notPng.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("not a picture at all", file);
    std::fclose(file);

    // A real PNG cut short in its image data.
    const std::vector<char> bytes = NoisePngBytes(dir);
    ASSERT_FALSE(bytes.empty());
    const std::string cut = WriteBytes(dir, "cut.png", bytes, bytes.size() / 2);

    // Each is named once, with why, however often it is asked for.
    testing::internal::CaptureStderr();
    for (int round = 0; round < 2; ++round) {
        for (const std::string& path : {dir.path + "/missing.png", notPng, cut}) {
            HRESULT hr = S_OK;
            EXPECT_EQ(Load(path, 0, 0, nullptr, &hr), nullptr) << path;
            EXPECT_TRUE(FAILED(hr)) << path;
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "game: cannot open " + dir.path + "/missing.png (" + std::strerror(ENOENT) + ")\n" +
                  "game: cannot decode " + notPng + " (not a PNG picture of at most 8192 texels a side)\n" +
                  "game: cannot decode " + cut + " (not a PNG picture of at most 8192 texels a side)\n");
    IDirect3DTexture9* texture = nullptr;
    EXPECT_TRUE(FAILED(D3DXCreateTextureFromFileExW(gDevice, nullptr, 0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                    D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, kKey, nullptr, nullptr, &texture)));
    EXPECT_EQ(texture, nullptr);
}

// A managed texture decodes its file at its first use. A file whose chunks are all there but whose
// picture data is damaged still makes a texture, which holds only transparent black: none of
// the picture shows, as when there is no texture at all, not even the rows before the damage.
TEST_F(TextureTest, DamagedPictureDataLeavesAManagedTextureTransparent) {
    std::vector<char> bytes = NoisePngBytes(dir, 256);
    ASSERT_FALSE(bytes.empty());
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = char(~bytes[i]);
    const std::string damaged = WriteBytes(dir, "damaged.png", bytes, bytes.size());

    IDirect3DTexture9* texture = Load(damaged);
    ASSERT_NE(texture, nullptr);
    // The damage, found at the first use, names the file once.
    testing::internal::CaptureStderr();
    const std::vector<std::uint32_t> texels = Texels(texture);
    Texels(texture);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "game: cannot decode " + damaged + " (its picture data is damaged)\n");
    ASSERT_EQ(texels.size(), 256u * 256u);
    for (std::uint32_t t : texels) ASSERT_EQ(t, 0u);
    texture->Release();
}

// A managed picture of its texture's size goes to GL without a copy of its own. It draws, and a
// lock reads back, exactly what a default-pool texture of the same file holds, decoded in one
// piece: the game's pictures, and a keyed picture without alpha whose last strip of rows is short.
TEST_F(TextureTest, AStreamedPictureDrawsAndLocksAsThePictureDecodedWhole) {
    const std::string rgb = dir.File("rgb.png");
    {
        std::vector<std::uint32_t> pixels(300 * 70);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % 7 ? 0xFF000000u | std::uint32_t(i * 40503u) : kKey;
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = 300;
        image.height = 70;
        std::vector<std::uint8_t> bgr;
        for (std::uint32_t p : pixels) bgr.insert(bgr.end(), {std::uint8_t(p), std::uint8_t(p >> 8), std::uint8_t(p >> 16)});
        image.format = PNG_FORMAT_BGR;
        ASSERT_TRUE(png_image_write_to_file(&image, rgb.c_str(), 0, bgr.data(), 0, nullptr));
    }
    const auto load = [](const std::string& path, D3DPOOL pool) {
        IDirect3DTexture9* texture = nullptr;
        D3DXCreateTextureFromFileExW(gDevice, Wide(path).c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                     D3DFMT_A8R8G8B8, pool, D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, kKey, nullptr, nullptr,
                                     &texture);
        return texture;
    };
    ID3DXSprite* sprite = nullptr;
    ASSERT_EQ(D3DXCreateSprite(gDevice, &sprite), D3D_OK);
    const auto draw = [sprite](IDirect3DTexture9* texture) {
        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0);
        const D3DXVECTOR3 position(128.0f, -100.0f, 0.0f);
        sprite->Begin(D3DXSPRITE_ALPHABLEND);
        sprite->Draw(texture, nullptr, nullptr, &position, 0xFFFFFFFF);
        sprite->End();
        return ReadBack();
    };
    gDevice->BeginScene();
    for (const std::string& path : {std::string("res/title1024.png"), std::string("res/background1024.png"),
                                    std::string("res/box.png"), rgb}) {
        SCOPED_TRACE(path);
        IDirect3DTexture9* streamed = load(path, D3DPOOL_MANAGED);
        IDirect3DTexture9* whole = load(path, D3DPOOL_DEFAULT);
        ASSERT_NE(streamed, nullptr);
        ASSERT_NE(whole, nullptr);
        const std::vector<std::uint32_t> shown = draw(streamed);
        EXPECT_TRUE(shown == draw(whole));
        const std::vector<std::uint32_t> texels = Texels(whole);
        if (path == rgb) {
            EXPECT_EQ(std::count(texels.begin(), texels.end(), 0u), 3000) << "keyed texels";
        }
        EXPECT_TRUE(Texels(streamed) == texels);
        streamed->Release();
        whole->Release();
    }
    gDevice->EndScene();
    sprite->Release();
}

// A texture shows the file as it was when the texture was made: the file rewritten in place or
// removed before the first use changes nothing, whether the picture streams to GL (its own
// size) or is decoded whole and resampled (another size).
TEST_F(TextureTest, AFileChangedAfterCreationDoesNotChangeTheTexture) {
    const std::uint32_t before = 0xFF2040C0, after = 0xFFC04020;
    for (const bool removed : {false, true}) {
        for (const UINT side : {64u, 32u}) {
            SCOPED_TRACE(std::string(removed ? "removed" : "rewritten") + ", side " + std::to_string(side));
            const std::string path = dir.File("changed.png");
            ASSERT_TRUE(WriteTestPng(path, 64, 64, std::vector<std::uint32_t>(64 * 64, before)));
            IDirect3DTexture9* texture = Load(path, side, side);
            ASSERT_NE(texture, nullptr);
            if (removed) {
                ASSERT_EQ(std::remove(path.c_str()), 0);
            } else {
                ASSERT_TRUE(WriteTestPng(path, 64, 64, std::vector<std::uint32_t>(64 * 64, after)));
            }
            const std::vector<std::uint32_t> texels = Texels(texture);
            ASSERT_EQ(texels.size(), std::size_t(side) * side);
            for (std::uint32_t t : texels) ASSERT_TRUE(IsColor(t, before, 1)) << std::hex << t;
            texture->Release();
        }
    }
}

// Every kind of PNG reads as 8-bit ARGB in sRGB: grey with and without alpha, a palette,
// 16-bit linear samples (gamma 1.0, corrected to sRGB's 2.2) and an interlaced picture.
TEST_F(TextureTest, EveryKindOfPngReadsAsEightBitArgb) {
    struct Case {
        const char* name;
        png_uint_32 format;  // for the simplified writer; 0 writes interlaced RGB
        std::uint32_t want;
        int tolerance;
    } cases[] = {
        {"grey", PNG_FORMAT_GRAY, 0xFF808080, 0},
        {"grey-alpha", PNG_FORMAT_GA, 0x80808080, 0},
        {"palette", PNG_FORMAT_RGBA_COLORMAP, 0x80C04020, 0},
        {"linear16", PNG_FORMAT_LINEAR_RGB, 0xFFBABABA, 3},
        {"interlaced", 0, 0xFFC04020, 0},
    };
    const int side = 13;  // odd, so the interlace passes do not cover the picture evenly
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File((std::string(c.name) + ".png").c_str());
        std::vector<std::uint32_t> pixels(side * side, c.want);
        pixels[side * side - 1] = 0xFF000000;  // a last texel of its own, in every kind
        if (c.format == 0) {
            std::FILE* file = std::fopen(path.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
            png_infop info = png_create_info_struct(png);
            png_init_io(png, file);
            png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                         PNG_FILTER_TYPE_DEFAULT);
            png_write_info(png, info);
            png_set_filler(png, 0, PNG_FILLER_AFTER);
            png_set_bgr(png);
            std::vector<png_bytep> rows;
            for (int y = 0; y < side; ++y) rows.push_back(reinterpret_cast<png_bytep>(&pixels[std::size_t(y) * side]));
            png_write_image(png, rows.data());
            png_write_end(png, nullptr);
            png_destroy_write_struct(&png, &info);
            std::fclose(file);
        } else {
            png_image image;
            std::memset(&image, 0, sizeof image);
            image.version = PNG_IMAGE_VERSION;
            image.width = side;
            image.height = side;
            image.format = c.format;
            std::vector<std::uint16_t> samples;
            std::vector<std::uint8_t> bytes;
            std::vector<std::uint8_t> colormap;
            const void* buffer = nullptr;
            if (c.format == PNG_FORMAT_LINEAR_RGB) {
                // Linear 0.5 everywhere but the last texel, which is black.
                for (std::uint32_t p : pixels) samples.insert(samples.end(), 3, p == 0xFF000000 ? 0 : 32768);
                buffer = samples.data();
            } else if (c.format == PNG_FORMAT_RGBA_COLORMAP) {
                colormap = {0xC0, 0x40, 0x20, 0x80, 0, 0, 0, 0xFF};  // the simplified writer's RGBA order
                image.colormap_entries = 2;
                for (std::uint32_t p : pixels) bytes.push_back(p == 0xFF000000 ? 1 : 0);
                buffer = bytes.data();
            } else {
                const bool alpha = c.format == PNG_FORMAT_GA;
                for (std::uint32_t p : pixels) {
                    bytes.push_back(std::uint8_t(p));
                    if (alpha) bytes.push_back(std::uint8_t(p >> 24));
                }
                buffer = bytes.data();
            }
            ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, buffer, 0, colormap.empty() ? nullptr : colormap.data()));
        }
        IDirect3DTexture9* texture = Load(path, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2);
        ASSERT_NE(texture, nullptr);
        const std::vector<std::uint32_t> texels = Texels(texture);
        ASSERT_EQ(texels.size(), std::size_t(side) * side);
        for (std::size_t i = 0; i + 1 < texels.size(); ++i) {
            ASSERT_TRUE(IsColor(texels[i], c.want, c.tolerance) && texels[i] >> 24 == c.want >> 24)
                << i << ": " << std::hex << texels[i];
        }
        EXPECT_EQ(texels.back(), 0xFF000000u) << std::hex << texels.back();
        texture->Release();
    }
}

// A small file declaring 4097x4097: at its default size (8192) it is more than the device
// holds and fails like a broken file; scaled down on request it loads. Both stay inside a
// budget that a full-size intermediate picture would overrun.
TEST(TextureMemoryTest, AHugePictureFailsOrScalesDownWithinAMemoryBudget) {
    if (const char* path = BoundedChildArgument()) {
        OpenGraphics();
        if (!gDevice) GTEST_SKIP() << "no display or device";
        LimitAddressSpaceAbove(384u << 20);
        HRESULT hr = S_OK;
        EXPECT_EQ(Load(path, 0, 0, nullptr, &hr), nullptr);
        EXPECT_TRUE(FAILED(hr));
        IDirect3DTexture9* texture = Load(path, 4096, 4096, nullptr, &hr);
        ASSERT_NE(texture, nullptr) << std::hex << hr;
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        const auto* texels = static_cast<const std::uint32_t*>(locked.pBits);
        EXPECT_TRUE(IsColor(texels[0], 0x808080, 1)) << std::hex << texels[0];
        EXPECT_TRUE(IsColor(texels[4096 * 4096 - 1], 0x808080, 1)) << std::hex << texels[4096 * 4096 - 1];
        texture->UnlockRect(0);
        texture->Release();
        return;
    }
    TempDir dir;
    const std::string path = dir.File("huge.png");
    ASSERT_TRUE(WriteTestPng(path, 4097, 4097, std::vector<std::uint32_t>(std::size_t(4097) * 4097, 0xFF808080)));
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const ChildOutcome outcome =
        RunTestBounded(std::string(test->test_suite_name()) + "." + test->name(), path, 0, 60);
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Describe();
}

TEST_F(TextureTest, LocksHandOutTheRectangleAndRefuseBadRequests) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(gDevice->CreateTexture(8, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT whole;
    ASSERT_EQ(texture->LockRect(0, &whole, nullptr, 0), D3D_OK);
    EXPECT_EQ(whole.Pitch, 32);
    D3DLOCKED_RECT again;
    EXPECT_EQ(texture->LockRect(0, &again, nullptr, 0), D3DERR_INVALIDCALL) << "a locked level locks once";
    static_cast<std::uint32_t*>(whole.pBits)[8 * 2 + 3] = 0x12345678;
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    EXPECT_EQ(texture->UnlockRect(0), D3DERR_INVALIDCALL);

    const RECT part = {3, 2, 5, 4};
    D3DLOCKED_RECT sub;
    ASSERT_EQ(texture->LockRect(0, &sub, &part, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(*static_cast<std::uint32_t*>(sub.pBits), 0x12345678u);
    texture->UnlockRect(0);

    const RECT corner = {0, 0, 2, 2};
    ASSERT_EQ(texture->LockRect(0, &sub, &corner, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(sub.pBits, whole.pBits);
    texture->UnlockRect(0);

    const RECT bad[] = {{0, 0, 9, 4}, {2, 2, 2, 3}, {-1, 0, 2, 2}, {0, 3, 8, 5}};
    for (const RECT& r : bad) EXPECT_EQ(texture->LockRect(0, &sub, &r, 0), D3DERR_INVALIDCALL) << r.left << "," << r.top;
    EXPECT_EQ(texture->LockRect(1, &sub, nullptr, 0), D3DERR_INVALIDCALL);
    texture->Release();

    EXPECT_TRUE(FAILED(gDevice->CreateTexture(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)));
    EXPECT_TRUE(FAILED(gDevice->CreateTexture(4, 4, 1, 0, D3DFMT_D16, D3DPOOL_MANAGED, &texture, nullptr)));
    EXPECT_EQ(gDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr, nullptr), D3DERR_INVALIDCALL);
}

// A texture's side is at most 4096 and a file's at most 8192 (a larger file fails even when asked
// for a texture of a size it could have), each side on its own.
TEST_F(TextureTest, SidesPastTheLimitsFailOneSideAtATime) {
    struct Case {
        UINT width, height;
        bool made;
    } textures[] = {{4096, 1, true}, {1, 4096, true}, {4097, 1, false}, {1, 4097, false}};
    for (const Case& c : textures) {
        IDirect3DTexture9* texture = nullptr;
        const HRESULT hr = gDevice->CreateTexture(c.width, c.height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                                  nullptr);
        EXPECT_EQ(SUCCEEDED(hr), c.made) << c.width << "x" << c.height;
        if (texture) texture->Release();
    }
    const Case files[] = {{8192, 1, true}, {1, 8192, true}, {8193, 1, false}, {1, 8193, false}};
    for (const Case& c : files) {
        const std::string path = dir.File(("side" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png").c_str());
        ASSERT_TRUE(WriteTestPng(path, int(c.width), int(c.height), std::vector<std::uint32_t>(c.width * c.height, 0xFF808080)));
        IDirect3DTexture9* texture = Load(path, 16, 16);
        EXPECT_EQ(texture != nullptr, c.made) << c.width << "x" << c.height;
        if (texture) texture->Release();
    }
}

// A full chain runs down to 1x1 along the longer side, whichever it is.
TEST_F(TextureTest, AFullChainEndsAtOneByOneForTallAndWideTextures) {
    for (const auto& side : {std::pair<UINT, UINT>{2, 8}, {8, 2}}) {
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(gDevice->CreateTexture(side.first, side.second, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                         nullptr),
                  D3D_OK);
        D3DSURFACE_DESC desc;
        ASSERT_EQ(texture->GetLevelDesc(3, &desc), D3D_OK) << side.first << "x" << side.second;
        EXPECT_EQ(desc.Width, 1u);
        EXPECT_EQ(desc.Height, 1u);
        EXPECT_EQ(texture->GetLevelDesc(4, &desc), D3DERR_INVALIDCALL);
        texture->Release();
    }
}

// Memory that runs out at a texture's first use leaves it without texels for good: its locks
// fail, also once memory is back. A lock of a streamed texture, which reads its level back
// from GL, fails while the memory for it cannot be had and works once it can.
TEST_F(TextureTest, MemoryThatRunsOutFailsTheLockThatNeedsIt) {
    if (!kResidentMemoryIsMeaningful) GTEST_SKIP() << "the sanitizers' shadow memory makes a limit meaningless";
    const std::string small = dir.File("small.png");
    ASSERT_TRUE(WriteTestPng(small, 16, 16, std::vector<std::uint32_t>(16 * 16, 0xFF808080)));
    // Each needs 64 MiB, more than any memory the process has freed and kept.
    const std::string large = dir.File("large.png");
    ASSERT_TRUE(WriteTestPng(large, 4096, 4096, std::vector<std::uint32_t>(4096 * 4096, 0xFF808080)));
    IDirect3DTexture9* grown = Load(small, 4096, 4096);
    IDirect3DTexture9* streamed = Load(large, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2);
    ASSERT_NE(grown, nullptr);
    ASSERT_NE(streamed, nullptr);
    ASSERT_NE(platform::GetTextureGLName(streamed), 0u);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    ASSERT_GT(pages, 0u);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (2u << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    D3DLOCKED_RECT locked;
    const HRESULT grownLocked = grown->LockRect(0, &locked, nullptr, D3DLOCK_READONLY);
    const HRESULT streamedLocked = streamed->LockRect(0, &locked, nullptr, D3DLOCK_READONLY);
    setrlimit(RLIMIT_AS, &saved);
    if (SUCCEEDED(streamedLocked)) streamed->UnlockRect(0);
    EXPECT_TRUE(FAILED(grownLocked)) << std::hex << grownLocked;
    EXPECT_TRUE(FAILED(streamedLocked)) << std::hex << streamedLocked;
    EXPECT_TRUE(FAILED(grown->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)));
    ASSERT_EQ(streamed->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_NE(locked.pBits, nullptr);
    streamed->UnlockRect(0);
    grown->Release();
    streamed->Release();
}

// A write through a lock of part of a level reaches the GL texture in place: each row of the
// part lands on its own row of the level. A picture filled whole draws every row.
TEST_F(TextureTest, AnUnlockedPartDrawsWhereItWasWritten) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(gDevice->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    const RECT part = {2, 3, 6, 7};
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, &locked, &part, 0), D3D_OK);
    for (int y = 0; y < 4; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<char*>(locked.pBits) + y * locked.Pitch);
        for (int x = 0; x < 4; ++x) row[x] = 0xFF00FF00;
    }
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    ID3DXSprite* sprite = nullptr;
    ASSERT_EQ(D3DXCreateSprite(gDevice, &sprite), D3D_OK);
    gDevice->BeginScene();
    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.0f, 0);
    const D3DXVECTOR3 position(100.0f, 100.0f, 0.0f);
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    sprite->Draw(texture, nullptr, nullptr, &position, 0xFFFFFFFF);
    const std::string path = dir.File("filled.png");
    ASSERT_TRUE(WriteTestPng(path, 4, 4, std::vector<std::uint32_t>(16, 0xFFFF0000)));
    IDirect3DTexture9* filled = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileExW(gDevice, Wide(path).c_str(), 0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                           D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0, nullptr, nullptr, &filled),
              D3D_OK);
    const D3DXVECTOR3 below(100.0f, 200.0f, 0.0f);
    sprite->Draw(filled, nullptr, nullptr, &below, 0xFFFFFFFF);
    sprite->End();
    const std::vector<std::uint32_t> shown = ReadBack();
    gDevice->EndScene();
    const PixelBox green = FindPixels(shown, 90, 90, 120, 120, [](std::uint32_t p) { return IsColor(p, 0x00FF00, 0); });
    EXPECT_EQ(green.count, 16);
    EXPECT_EQ(green.left, 102);
    EXPECT_EQ(green.top, 103);
    EXPECT_EQ(green.right, 105);
    EXPECT_EQ(green.bottom, 106);
    const PixelBox red = FindPixels(shown, 90, 190, 120, 220, [](std::uint32_t p) { return IsColor(p, 0xFF0000, 0); });
    EXPECT_EQ(red.count, 16);
    EXPECT_EQ(red.top, 200);
    sprite->Release();
    filled->Release();
    texture->Release();
}

TEST_F(TextureTest, ADefaultPoolTextureHoldsTheResetBackAndAManagedOneDoesNot) {
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.BackBufferWidth = 1280;
    parameters.BackBufferHeight = 800;
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D16;
    if (gEffect) gEffect->OnLostDevice();

    IDirect3DTexture9* managed = nullptr;
    IDirect3DTexture9* pooled = nullptr;
    ASSERT_EQ(gDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    ASSERT_EQ(gDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &pooled, nullptr), D3D_OK);
    const unsigned managedName = platform::GetTextureGLName(managed);
    EXPECT_NE(managedName, 0u);

    platform::LoseDevice(gDevice);
    EXPECT_TRUE(FAILED(gDevice->Reset(&parameters)));
    pooled->Release();
    gApp->ResetDevice();  // with the game's render states
    EXPECT_EQ(gDevice->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(platform::GetTextureGLName(managed), managedName) << "a managed texture survives the reset";
    managed->Release();
    if (gEffect) gEffect->OnResetDevice();
}

}  // namespace
