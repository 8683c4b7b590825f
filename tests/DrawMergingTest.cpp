// DrawMergingTest.cpp -- draws merged inside the device give the picture of draws made one by one.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <vector>

#include "App/App.h"
#include "FakeInput.h"
#include "Game/GameState.h"
#include "Game/Scene.h"
#include "Game/World.h"
#include "GameFixture.h"
#include "Graphics/Effect.h"
#include "Graphics/Mesh.h"
#include "Graphics/Stats.h"
#include "GraphicsFixture.h"
#include "DeviceDiagnostics.h"
#include "Resources.h"

namespace {

// The same draws with merging on and off: every pixel equal, and the merged one really merged.
void ExpectSamePicture(const std::function<void()>& draw, const char* what) {
    SCOPED_TRACE(what);
    // Draws merge from the device's second frame on.
    gDevice->Present(nullptr, nullptr, nullptr, nullptr);
    const platform::DeviceCounters before = platform::GetDeviceCounters(gDevice);
    platform::SetDrawMerging(gDevice, true);
    draw();
    const std::vector<std::uint32_t> merged = ReadBack();
    const platform::DeviceCounters between = platform::GetDeviceCounters(gDevice);
    platform::SetDrawMerging(gDevice, false);
    draw();
    const std::vector<std::uint32_t> single = ReadBack();
    const platform::DeviceCounters after = platform::GetDeviceCounters(gDevice);
    platform::SetDrawMerging(gDevice, true);

    EXPECT_GT(between.mergedGLDraws, before.mergedGLDraws);
    EXPECT_EQ(after.mergedGLDraws, between.mergedGLDraws);
    EXPECT_EQ(after.drawCalls - between.drawCalls, between.drawCalls - before.drawCalls);
    EXPECT_EQ(after.primitives - between.primitives, between.primitives - before.primitives);
    EXPECT_EQ(after.lastDrawCullMode, between.lastDrawCullMode);
    ASSERT_EQ(merged.size(), single.size());
    std::size_t differing = 0, first = merged.size();
    for (std::size_t i = 0; i < merged.size(); ++i) {
        if (merged[i] == single[i]) continue;
        if (differing++ == 0) first = i;
    }
    EXPECT_EQ(differing, 0u) << "first at x " << first % 1280 << ", y " << first / 1280;
}

class MergedSceneTest : public GameFixture {
protected:
    void SetUp() override { StartGame(&input); }

    static void Frame() {
        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF4C4C4Cu, 1.0f, 0);
        gDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        gDevice->BeginScene();
        SceneRender();
        gDevice->EndScene();
    }

    static void NewWorld(unsigned n) {
        DeleteWorld(gWorld);
        gWorld = nullptr;
        gDimension = n;
        gWorld = new World(20.0f);
        gGameState = Playing;
        gShowStats = true;
    }

    static void Step(int updates) {
        for (int i = 0; i < updates; ++i) SceneUpdate(1.0f / 60.0f);
    }

    FakeInput input;
};

TEST_F(MergedSceneTest, PlayReleaseCollapseAndLossDrawTheSamePicture) {
    for (unsigned n : {3u, 9u}) {
        NewWorld(n);
        gWorld->selected = gWorld->Cell(0, 1, 1);
        Step(7);  // the selection and the path's ends pulse
        ExpectSamePicture(Frame, n == 3 ? "play, N=3" : "play, N=9");
    }

    // Half the shell flying off and into each other.
    for (unsigned face : {0u, 2u, 3u}) {
        for (unsigned row = 0; row < 9; ++row) {
            for (unsigned col = 0; col < 9; ++col) {
                if (Cube* cube = gWorld->Cell(face, row, col)) gWorld->ReleaseCube(cube);
            }
        }
    }
    for (int frame = 0; frame < 4; ++frame) {
        Step(15);
        ExpectSamePicture(Frame, "release in flight");
    }

    gWorld->EnterGameOver();
    gGameState = GameOver;
    for (int frame = 0; frame < 3; ++frame) {
        Step(20);
        ExpectSamePicture(Frame, "collapse, game over screen");
    }

    platform::LoseDevice(gDevice);
    ResetSceneDevice();
    ASSERT_EQ(gDevice->TestCooperativeLevel(), D3D_OK);
    ExpectSamePicture(Frame, "after a device reset");
}

// Draws recorded around a loss and a reset keep their order with what comes after.
TEST_F(MergedSceneTest, ALossBetweenDrawsKeepsWhatWasDrawnBefore) {
    NewWorld(3);
    ExpectSamePicture(
        [] {
            if (gDevice->TestCooperativeLevel() != D3D_OK) ResetSceneDevice();
            gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF4C4C4Cu, 1.0f, 0);
            gDevice->BeginScene();
            SceneRender();
            platform::LoseDevice(gDevice);
            // Lost: these go nowhere, either way.
            SceneRender();
        },
        "lost in the middle of a frame");
    ResetSceneDevice();
}

class MergedCubesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OpenGraphics()) GTEST_SKIP() << "no display";
        mesh = new Mesh(gDevice, CubeMeshData, gEffect);
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye(1.2f, 1.5f, -3), at(0, 0, 0), up(0, 1, 0);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 0.785398f, 1280.0f / 800.0f, 0.1f, 100.0f);
        gDevice->SetTransform(D3DTS_VIEW, &view);
        gDevice->SetTransform(D3DTS_PROJECTION, &projection);
    }
    void TearDown() override {
        if (mesh) DeleteMesh(mesh);
    }

    void Paint(const Color& color, Mesh* target = nullptr) {
        target = target ? target : mesh;
        void* bytes = nullptr;
        ASSERT_EQ(target->vertexBuffer->Lock(0, 0, &bytes, 0), D3D_OK);
        MeshVertex* vertices = static_cast<MeshVertex*>(bytes);
        for (UINT i = 0; i < 24; ++i) vertices[i].color = color;
        target->vertexBuffer->Unlock();
    }

    Mesh* mesh = nullptr;
};

// Equal depths resolve by the order of the draws: a cube drawn twice in place, in two colours,
// and a turned cube through it, whose faces meet the first's along their intersections.
TEST_F(MergedCubesTest, InterpenetratingCubesResolveEqualDepthsInDrawOrder) {
    // Flat and interpolated colours have merged programs of their own.
    for (DWORD shading : {D3DSHADE_GOURAUD, D3DSHADE_FLAT}) {
    gDevice->SetRenderState(D3DRS_SHADEMODE, shading);
    ExpectSamePicture(
        [this] {
            gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF4C4C4Cu, 1.0f, 0);
            gDevice->BeginScene();
            D3DXMATRIX identity, turned, shifted;
            D3DXMatrixIdentity(&identity);
            D3DXMatrixRotationYawPitchRoll(&turned, 0.5f, 0.3f, 0.2f);
            D3DXMatrixTranslation(&shifted, 0.35f, 0.1f, 0.0f);
            D3DXMatrixMultiply(&turned, &turned, &shifted);
            Paint(Color{1, 0, 0, 1});
            DrawMesh(mesh, &identity);
            Paint(Color{0, 0, 1, 1});
            DrawMesh(mesh, &identity);
            Paint(Color{0, 1, 0, 1});
            DrawMesh(mesh, &turned);
            gDevice->EndScene();
        },
        shading == D3DSHADE_FLAT ? "interpenetrating cubes, flat" : "interpenetrating cubes, interpolated");
    // The second colour won the equal depths: the last write of the buffer is not what drew.
    const std::uint32_t centre = PixelAt(ReadBack(), 560, 420);
    EXPECT_GT(Blue(centre), Red(centre));
    }
}

// A merged draw reads from its own draw's globals only what differs within its batch: the
// world, and whatever else the draws change, in any mix.
TEST_F(MergedCubesTest, GlobalsThatChangeWithinABatchReachTheirDraws) {
    D3DXMATRIX view, otherView, projection, otherProjection;
    gDevice->GetTransform(D3DTS_VIEW, &view);
    gDevice->GetTransform(D3DTS_PROJECTION, &projection);
    const D3DXVECTOR3 eye(-2.0f, 2.5f, -3.0f), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&otherView, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&otherProjection, 1.2f, 1280.0f / 800.0f, 0.1f, 100.0f);
    struct Case {
        const char* name;
        bool moveWorld, changeView, changeProjection, switchLighting;
    };
    const Case cases[] = {
        {"one world for every draw", false, false, false, false},
        {"the world", true, false, false, false},
        {"the view", false, true, false, false},
        {"the projection and the world", true, false, true, false},
        {"the lighting", false, false, false, true},
        {"everything", true, true, true, true},
    };
    for (const Case& c : cases) {
        ExpectSamePicture(
            [&] {
                gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF4C4C4Cu, 1.0f, 0);
                gDevice->BeginScene();
                for (int i = 0; i < 4; ++i) {
                    const bool odd = i % 2 == 1;
                    D3DXMATRIX world;
                    D3DXMatrixTranslation(&world, c.moveWorld ? 0.6f * float(i) - 0.9f : 0.0f, 0.0f, 0.0f);
                    gDevice->SetTransform(D3DTS_VIEW, c.changeView && odd ? &otherView : &view);
                    gDevice->SetTransform(D3DTS_PROJECTION, c.changeProjection && odd ? &otherProjection : &projection);
                    gDevice->SetRenderState(D3DRS_LIGHTING, c.switchLighting && odd ? FALSE : TRUE);
                    Paint(Color{0.25f * float(i + 1), 0.5f, 1.0f - 0.2f * float(i), 1});
                    DrawMesh(mesh, &world);
                }
                gDevice->EndScene();
            },
            c.name);
    }
    gDevice->SetTransform(D3DTS_VIEW, &view);
    gDevice->SetTransform(D3DTS_PROJECTION, &projection);
    gDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
}

// Text drawn straight after the cubes goes over them, in its own GL state.
TEST_F(MergedCubesTest, TextOverCubesComesAfterThem) {
    D3DXFONT_DESCW desc = {};
    desc.Height = 80;
    desc.Weight = 700;
    desc.CharSet = DEFAULT_CHARSET;
    std::wcsncpy(desc.FaceName, L"DejaVu Sans Mono", LF_FACESIZE);
    ID3DXFont* font = nullptr;
    ASSERT_EQ(D3DXCreateFontIndirectW(gDevice, &desc, &font), D3D_OK);
    ExpectSamePicture(
        [this, font] {
            gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF4C4C4Cu, 1.0f, 0);
            gDevice->BeginScene();
            D3DXMATRIX world;
            D3DXMatrixTranslation(&world, -0.3f, 0.0f, 0.0f);
            Paint(Color{1, 1, 0, 1});
            DrawMesh(mesh, &world);
            D3DXMatrixTranslation(&world, 0.4f, 0.2f, 0.5f);
            DrawMesh(mesh, &world);
            RECT rect = {400, 300, 1000, 500};
            font->DrawTextW(nullptr, L"WWWW", -1, &rect, DT_NOCLIP, 0xFFFF00FFu);
            gDevice->EndScene();
        },
        "text over cubes");
    font->Release();
}

// Passes with pixel entries of their own have no merged program: their draws go one by one
// and draw what the merged technique draws.
TEST_F(MergedCubesTest, PassesThatDoNotMergeDrawOneByOne) {
    const EmbeddedResource* resource = FindEmbeddedResource(kEffectResourceId);
    ASSERT_NE(resource, nullptr);
    const std::string source = std::string(reinterpret_cast<const char*>(resource->data), resource->size) +
                               "\nfloat4 PS2(float4 color : COLOR0) : COLOR0 { return color; }\n"
                               "technique Split {\n"
                               "    pass P0 { CullMode = CCW; VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); }\n"
                               "    pass P1 { CullMode = CW; VertexShader = compile vs_2_0 VS_BLACK_BORDER(); PixelShader = compile ps_2_0 PS2(); }\n"
                               "}\n";
    ID3DXEffect* split = nullptr;
    ASSERT_EQ(D3DXCreateEffect(gDevice, source.data(), UINT(source.size()), nullptr, nullptr, 0, nullptr, &split, nullptr),
              D3D_OK);
    Mesh* splitMesh = new Mesh(gDevice, CubeMeshData, split);
    splitMesh->technique = split->GetTechniqueByName("Split");
    auto draw = [this](Mesh* target) {
        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF4C4C4Cu, 1.0f, 0);
        gDevice->BeginScene();
        D3DXMATRIX world;
        for (float x : {-0.6f, 0.3f}) {
            D3DXMatrixTranslation(&world, x, 0.0f, 0.2f);
            Paint(Color{0.2f, 0.9f, 0.4f, 1}, target);
            DrawMesh(target, &world);
        }
        gDevice->EndScene();
        return ReadBack();
    };
    gDevice->Present(nullptr, nullptr, nullptr, nullptr);
    platform::SetDrawMerging(gDevice, true);
    const platform::DeviceCounters before = platform::GetDeviceCounters(gDevice);
    const std::vector<std::uint32_t> splitPicture = draw(splitMesh);
    EXPECT_EQ(platform::GetDeviceCounters(gDevice).mergedGLDraws, before.mergedGLDraws);
    EXPECT_EQ(platform::GetDeviceCounters(gDevice).drawCalls - before.drawCalls, 4u);
    platform::SetDrawMerging(gDevice, false);
    const std::vector<std::uint32_t> single = draw(mesh);
    platform::SetDrawMerging(gDevice, true);
    EXPECT_TRUE(splitPicture == single);
    DeleteMesh(splitMesh);
    split->Release();
}

}  // namespace
