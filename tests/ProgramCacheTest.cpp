// ProgramCacheTest.cpp -- GL programs kept as driver binaries: found again, refused when damaged,
// and drawing as the programs linked from their sources.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "App/App.h"
#include "Graphics/Effect.h"
#include "Graphics/Mesh.h"
#include "EffectCompiler.h"
#include "GraphicsFixture.h"
#include "DeviceDiagnostics.h"
#include "ProgramCache.h"

namespace {

namespace fs = std::filesystem;

const char* const kVertex = "#version 330 core\nlayout(location = 0) in vec3 p;\nvoid main() { gl_Position = vec4(p, 1.0); }\n";
const char* const kFragment = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(0.25, 0.5, 0.75, 1.0); }\n";

// Every test keeps its binaries in a directory of its own, named by XDG_CACHE_HOME.
class ProgramCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OpenGraphics()) GTEST_SKIP() << "no display";
        GLint formats = 0;
        glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
        // Mesa offers program binaries only while its own shader cache is on.
        if (formats == 0) GTEST_SKIP() << "the driver keeps no program binaries";
        const char* old = std::getenv("XDG_CACHE_HOME");
        if (old) saved = old;
        hadOld = old != nullptr;
        char pattern[] = "/tmp/program-cache-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        setenv("XDG_CACHE_HOME", root.c_str(), 1);
    }
    void TearDown() override {
        if (root.empty()) return;
        if (hadOld) setenv("XDG_CACHE_HOME", saved.c_str(), 1);
        else unsetenv("XDG_CACHE_HOME");
        fs::remove_all(root);
    }
    std::vector<fs::path> Files() const {
        std::vector<fs::path> files;
        const fs::path directory = platform::ProgramCacheDirectory();
        if (fs::is_directory(directory)) {
            for (const auto& entry : fs::directory_iterator(directory)) files.push_back(entry.path());
        }
        return files;
    }
    // A program from the cache or, counted in links, from its sources.
    GLuint Program(const char* fragment = kFragment) {
        return platform::CachedProgram(kVertex, fragment, [&] {
            ++links;
            std::string error;
            return platform::LinkProgram(kVertex, fragment, &error);
        });
    }

    std::string root;
    std::string saved;
    bool hadOld = false;
    int links = 0;
};

TEST_F(ProgramCacheTest, AProgramIsLinkedOnceThenLoadedUntilItsFileIsDamaged) {
    EXPECT_EQ(platform::LoadCachedProgram(kVertex, kFragment), 0u);
    const GLuint first = Program();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(links, 1);
    ASSERT_EQ(Files().size(), 1u);

    const GLuint again = Program();
    EXPECT_EQ(links, 1) << "the second comes from the kept binary";
    GLint linked = GL_FALSE;
    glGetProgramiv(again, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);

    const GLuint other = Program("#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    EXPECT_EQ(links, 2) << "other sources, another program";
    EXPECT_EQ(Files().size(), 2u);

    // A file cut short, one with its binary overwritten, one naming a format the driver does
    // not know: each is linked afresh and kept again, with no GL error left behind.
    for (int damage = 0; damage < 3; ++damage) {
        for (const fs::path& path : Files()) {
            const auto size = fs::file_size(path);
            if (damage == 0) {
                fs::resize_file(path, size - 16);
                continue;
            }
            std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(damage == 1 ? std::streamoff(size - 64) : 12);  // the binary's end; the format
            out.write(std::string(64, '\x5A').data(), damage == 1 ? 64 : 4);
        }
        const int before = links;
        const GLuint relinked = Program();
        EXPECT_EQ(links, before + 1) << "damage " << damage;
        glGetProgramiv(relinked, GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        glDeleteProgram(relinked);
    }
    for (GLuint program : {first, again, other}) glDeleteProgram(program);
}

TEST_F(ProgramCacheTest, TheDirectoryKeepsABoundedNumberOfBinaries) {
    for (std::size_t i = 0; i < platform::kMaxCachedPrograms + 8; ++i) {
        const std::string fragment =
            "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(" + std::to_string(i) + ".0 / 256.0); }\n";
        glDeleteProgram(Program(fragment.c_str()));
    }
    EXPECT_EQ(Files().size(), platform::kMaxCachedPrograms);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ProgramCacheTest, WithoutACacheDirectoryEveryProgramIsLinked) {
    unsetenv("XDG_CACHE_HOME");
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    unsetenv("HOME");
    EXPECT_EQ(platform::ProgramCacheDirectory(), "");
    for (int i = 0; i < 2; ++i) glDeleteProgram(Program());
    EXPECT_EQ(links, 2);
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
}

// The effect's programs, linked from their sources the first time and loaded from their
// binaries the second, draw the cube alike, pixel for pixel.
TEST_F(ProgramCacheTest, AnEffectFromKeptBinariesDrawsAsOneLinkedFromItsSources) {
    const auto drawCube = [] {
        ID3DXEffect* effect = nullptr;
        EXPECT_EQ(D3DXCreateEffectFromResourceW(gDevice, nullptr, MAKEINTRESOURCE(kEffectResourceId), nullptr, nullptr,
                                                D3DXSHADER_DEBUG, nullptr, &effect, nullptr),
                  D3D_OK);
        std::vector<std::uint32_t> pixels;
        if (!effect) return pixels;
        Mesh* mesh = new Mesh(gDevice, CubeMeshData, effect);
        const D3DXVECTOR3 eye(30, 40, -60), at(0, 0, 0), up(0, 1, 0);
        D3DXMATRIX view, projection, world;
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 0.785398f, 1.6f, 1.0f, 200.0f);
        D3DXMatrixScaling(&world, 20, 20, 20);
        gDevice->SetTransform(D3DTS_VIEW, &view);
        gDevice->SetTransform(D3DTS_PROJECTION, &projection);
        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.0f, 0);
        gDevice->BeginScene();
        DrawMesh(mesh, &world);
        gDevice->EndScene();
        pixels = ReadBack();
        DeleteMesh(mesh);
        effect->Release();
        return pixels;
    };
    const std::vector<std::uint32_t> linked = drawCube();
    const std::size_t kept = Files().size();
    EXPECT_GE(kept, 2u) << "the lit pass and the border pass";
    const std::vector<std::uint32_t> loaded = drawCube();
    EXPECT_EQ(Files().size(), kept);
    ASSERT_EQ(linked.size(), loaded.size());
    std::size_t background = 0, differing = 0;
    for (std::size_t i = 0; i < linked.size(); ++i) {
        background += (linked[i] & 0xFFFFFF) == 0x204060;
        differing += linked[i] != loaded[i];
    }
    EXPECT_LT(background, linked.size() * 9 / 10) << "the cube is in the picture";
    EXPECT_EQ(differing, 0u);
}

// The sprite and text program, linked for the first font and loaded from its binary after a
// device reset, draws a picture and the statistics' text alike, pixel for pixel.
TEST_F(ProgramCacheTest, PicturesAndTextFromTheKeptBinaryDrawAsFromTheLinkedProgram) {
    AddFontResourceW(L"res\\ProFontWindows.ttf");
    const D3DXFONT_DESCW desc = {24, 0, 400, 2, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0,
                                 L"ProFontWindows"};
    ID3DXFont* font = nullptr;
    ID3DXSprite* sprite = nullptr;
    IDirect3DTexture9* picture = nullptr;
    ASSERT_EQ(D3DXCreateFontIndirectW(gDevice, &desc, &font), D3D_OK);
    ASSERT_EQ(D3DXCreateSprite(gDevice, &sprite), D3D_OK);
    ASSERT_EQ(D3DXCreateTextureFromFileExW(gDevice, L"res\\box.png", 0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                           D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0xFFFF00FF, nullptr, nullptr, &picture),
              D3D_OK);
    const std::vector<fs::path> linked = Files();
    if (linked.size() != 1) GTEST_SKIP() << "the program was linked before this test, in this process";
    // A program linked again would be kept again, in a new file renamed over the old one.
    const auto fileId = [](const fs::path& path) {
        struct stat status = {};
        stat(path.c_str(), &status);
        return status.st_ino;
    };
    const auto keptFile = fileId(linked[0]);
    const auto draw = [&] {
        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.0f, 0);
        gDevice->BeginScene();
        const D3DXVECTOR3 position(384.0f, 100.0f, 0.0f);
        sprite->Begin(D3DXSPRITE_ALPHABLEND);
        sprite->Draw(picture, nullptr, nullptr, &position, 0xFFFFFFFF);
        sprite->End();
        RECT rect = {5, 5, 20, 10};
        font->DrawTextW(nullptr, L"Frames Per Second = 59.94\nTriangle Count = 1344\n", -1, &rect, DT_NOCLIP,
                        0xFFFF6600);
        gDevice->EndScene();
        return ReadBack();
    };
    const std::vector<std::uint32_t> before = draw();
    font->OnLostDevice();
    sprite->OnLostDevice();
    gEffect->OnLostDevice();
    platform::LoseDevice(gDevice);
    gApp->ResetDevice();
    ASSERT_EQ(gDevice->TestCooperativeLevel(), D3D_OK);
    gEffect->OnResetDevice();
    font->OnResetDevice();
    sprite->OnResetDevice();
    EXPECT_EQ(fileId(linked[0]), keptFile) << "the program came back from its binary";
    const std::vector<std::uint32_t> after = draw();
    std::size_t differing = 0, text = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        differing += before[i] != after[i];
        text += (before[i] & 0xFFFFFF) == 0xFF6600;
    }
    EXPECT_GT(text, 100u);
    EXPECT_EQ(differing, 0u);
    ASSERT_EQ(before.size(), after.size());
    picture->Release();
    sprite->Release();
    font->Release();
}

}  // namespace
