// DrawMergingTest.cpp -- draws merged inside the device give the picture of draws made one by one.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <functional>
#include <vector>

#include "App/App.h"
#include "App/SDLApp.h"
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

    EXPECT_GT(between.mergedGLDraws, before.mergedGLDraws) << "nothing merged";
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

// An effect of the game's source with more written after it (or in place of its text).
ID3DXEffect* EffectOf(const std::string& source) {
    ID3DXEffect* effect = nullptr;
    D3DXCreateEffect(gDevice, source.data(), UINT(source.size()), nullptr, nullptr, 0, nullptr, &effect, nullptr);
    return effect;
}

std::string GameEffectSource() {
    const EmbeddedResource* resource = FindEmbeddedResource(kEffectResourceId);
    return resource ? std::string(reinterpret_cast<const char*>(resource->data), resource->size) : std::string();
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

    // Two green cubes side by side in a cleared frame, read back.
    std::vector<std::uint32_t> TwoCubes(Mesh* target) {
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
    }

    // A cleared frame of copies drawn from the stream in every pass of the black-bordered
    // technique, each copy placed by its world matrix and drawn by draw(copy).
    static void DrawCopies(IDirect3DVertexDeclaration9* declaration, IDirect3DVertexBuffer9* vertices, UINT stride,
                           IDirect3DIndexBuffer9* indices, int copies, const std::function<void(int, D3DXMATRIX*)>& place,
                           const std::function<void(int)>& draw) {
        D3DXHANDLE world = gEffect->GetParameterByName(nullptr, "gW"), view = gEffect->GetParameterByName(nullptr, "gV"),
                   projection = gEffect->GetParameterByName(nullptr, "gP");
        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF4C4C4Cu, 1.0f, 0);
        gDevice->BeginScene();
        D3DXMATRIX viewMatrix, projectionMatrix;
        gDevice->GetTransform(D3DTS_VIEW, &viewMatrix);
        gDevice->GetTransform(D3DTS_PROJECTION, &projectionMatrix);
        gDevice->SetVertexDeclaration(declaration);
        gDevice->SetStreamSource(0, vertices, 0, stride);
        gDevice->SetIndices(indices);
        gEffect->SetTechnique(gEffect->GetTechniqueByName("BasicTechBlackBorder"));
        UINT passes = 0;
        gEffect->Begin(&passes, 0);
        for (int i = 0; i < copies; ++i) {
            D3DXMATRIX placed;
            place(i, &placed);
            for (UINT pass = 0; pass < passes; ++pass) {
                gEffect->BeginPass(pass);
                gEffect->SetMatrix(world, &placed);
                gEffect->SetMatrix(view, &viewMatrix);
                gEffect->SetMatrix(projection, &projectionMatrix);
                gEffect->CommitChanges();
                draw(i);
                gEffect->EndPass();
            }
        }
        gEffect->End();
        gDevice->EndScene();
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
        std::string name;
        bool moveWorld, changeView, changeProjection, switchLighting;
    };
    // Every combination of the globals that change, so that one effect meets more sets of
    // members read per draw than it keeps programs for.
    std::vector<Case> cases;
    for (unsigned bits = 0; bits < 16; ++bits) {
        Case c{"changing:", (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
        if (c.moveWorld) c.name += " the world";
        if (c.changeView) c.name += " the view";
        if (c.changeProjection) c.name += " the projection";
        if (c.switchLighting) c.name += " the lighting";
        if (bits == 0) c.name += " nothing";
        cases.push_back(c);
    }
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
            c.name.c_str());
    }
    gDevice->SetTransform(D3DTS_VIEW, &view);
    gDevice->SetTransform(D3DTS_PROJECTION, &projection);
    gDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
}

// Text drawn straight after the cubes goes over them, in its own GL state.
TEST_F(MergedCubesTest, TextOverCubesComesAfterThem) {
    ID3DXFont* font = CreateTestFont(80, 700);
    ASSERT_NE(font, nullptr);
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

// Culling off does not mix with culling either way: those draws go in batches of their own,
// beside the culled ones, which mix with each other.
TEST_F(MergedCubesTest, DrawsWithCullingOffBesideCulledOnesDrawAsOneByOne) {
    ID3DXEffect* plain = EffectOf(GameEffectSource() + "\ntechnique Plain { pass P0 { VertexShader = compile vs_2_0 VS(); "
                                                       "PixelShader = compile ps_2_0 PS(); } }\n");
    ASSERT_NE(plain, nullptr);
    Mesh* cube = new Mesh(gDevice, CubeMeshData, plain);
    cube->technique = plain->GetTechniqueByName("Plain");
    ExpectSamePicture(
        [&] {
            gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF4C4C4Cu, 1.0f, 0);
            gDevice->BeginScene();
            const DWORD culls[] = {D3DCULL_CCW, D3DCULL_CCW, D3DCULL_NONE, D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW, D3DCULL_NONE};
            for (int i = 0; i < 7; ++i) {
                gDevice->SetRenderState(D3DRS_CULLMODE, culls[i]);
                D3DXMATRIX world;
                D3DXMatrixTranslation(&world, 0.35f * float(i) - 1.0f, 0.1f * float(i % 3), 0.2f * float(i % 2));
                Paint(Color{0.15f * float(i), 1.0f - 0.1f * float(i), 0.5f, 1}, cube);
                DrawMesh(cube, &world);
            }
            gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
            gDevice->EndScene();
        },
        "culling off beside culled");
    DeleteMesh(cube);
    plain->Release();
}

// A clear between recorded draws comes after the draws before it and before those after it.
TEST_F(MergedCubesTest, AClearBetweenRecordedDrawsKeepsItsPlace) {
    ExpectSamePicture(
        [this] {
            gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF4C4C4Cu, 1.0f, 0);
            gDevice->BeginScene();
            D3DXMATRIX world;
            for (float x : {-0.8f, -0.2f}) {
                D3DXMatrixTranslation(&world, x, 0.0f, 0.0f);
                DrawMesh(mesh, &world);
            }
            // A band of the picture and all of the depth: the next cubes go over the first.
            const D3DRECT band = {300, 200, 900, 500};
            gDevice->Clear(1, &band, D3DCLEAR_TARGET, 0xFF208020u, 1.0f, 0);
            gDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            for (float x : {0.1f, 0.6f}) {
                D3DXMatrixTranslation(&world, x, 0.2f, 0.5f);
                DrawMesh(mesh, &world);
            }
            gDevice->EndScene();
        },
        "a clear between draws");
}

// A draw from a buffer still locked draws what its last unlock left, merged or not: bytes
// written under the lock are not the draw's.
TEST_F(MergedCubesTest, DrawsFromALockedBufferDrawWhatTheLastUnlockLeft) {
    for (bool lockIndices : {false, true}) {
        ExpectSamePicture(
            [&] {
                gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF4C4C4Cu, 1.0f, 0);
                gDevice->BeginScene();
                Paint(Color{1, 0, 0, 1});
                D3DXMATRIX world;
                for (float x : {-0.9f, 0.9f}) {
                    D3DXMatrixTranslation(&world, x, 0.0f, 0.3f);
                    DrawMesh(mesh, &world);
                }
                // Under the lock: the vertices turned blue, or every index the first vertex's.
                void* bytes = nullptr;
                if (lockIndices) {
                    ASSERT_EQ(mesh->indexBuffer->Lock(0, 0, &bytes, 0), D3D_OK);
                    std::vector<unsigned char> kept(36 * sizeof(WORD));
                    std::memcpy(kept.data(), bytes, kept.size());
                    std::memset(bytes, 0, kept.size());
                    D3DXMatrixIdentity(&world);
                    DrawMesh(mesh, &world);
                    std::memcpy(bytes, kept.data(), kept.size());
                    mesh->indexBuffer->Unlock();
                } else {
                    ASSERT_EQ(mesh->vertexBuffer->Lock(0, 0, &bytes, 0), D3D_OK);
                    MeshVertex* vertices = static_cast<MeshVertex*>(bytes);
                    for (UINT i = 0; i < 24; ++i) vertices[i].color = Color{0, 0, 1, 1};
                    D3DXMatrixIdentity(&world);
                    DrawMesh(mesh, &world);
                    mesh->vertexBuffer->Unlock();
                }
                gDevice->EndScene();
            },
            lockIndices ? "indices locked" : "vertices locked");
        // The centre cube drawn, in the colour of the last unlock.
        const std::uint32_t centre = PixelAt(ReadBack(), 640, 400);
        EXPECT_GT(Red(centre), 100);
        EXPECT_LT(Blue(centre), 60);
    }
}

// Position, a padding attribute, normal and colour as bytes, in the first 36 bytes of a vertex.
const D3DVERTEXELEMENT9 kPaddedElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 20, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 32, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    D3DDECL_END()};

// Another vertex layout than the cube's: a padding attribute, colours as bytes, 32-bit
// indices, a stride of 36, and draws that start inside their buffers.
TEST_F(MergedCubesTest, OtherVertexFormatsDrawAsOneByOne) {
    struct Vertex {
        float position[3];
        float uv[2];
        float normal[3];
        D3DCOLOR color;
    };
    static_assert(sizeof(Vertex) == 36, "packed");
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(gDevice->CreateVertexDeclaration(kPaddedElements, &declaration), D3D_OK);
    // Two copies of the cube, the second in other colours; the indices of both.
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    ASSERT_EQ(gDevice->CreateVertexBuffer(48 * sizeof(Vertex), 0, 0, D3DPOOL_MANAGED, &vertices, nullptr), D3D_OK);
    ASSERT_EQ(gDevice->CreateIndexBuffer(72 * 4, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &indices, nullptr), D3D_OK);
    void* bytes = nullptr;
    ASSERT_EQ(vertices->Lock(0, 0, &bytes, 0), D3D_OK);
    Vertex* v = static_cast<Vertex*>(bytes);
    for (int i = 0; i < 48; ++i) {
        const MeshVertex& from = CubeVertices[i % 24];
        v[i] = Vertex{{from.position[0], from.position[1], from.position[2]}, {0.5f, 0.5f},
                      {from.normal[0], from.normal[1], from.normal[2]},
                      i < 24 ? D3DCOLOR_ARGB(255, 40 + 8 * (i % 24), 200, 90) : D3DCOLOR_ARGB(255, 230, 60, 10 * (i % 24))};
    }
    vertices->Unlock();
    ASSERT_EQ(indices->Lock(0, 0, &bytes, 0), D3D_OK);
    std::uint32_t* index = static_cast<std::uint32_t*>(bytes);
    for (int i = 0; i < 72; ++i) index[i] = CubeIndices[i % 36] + (i < 36 ? 0u : 24u);
    indices->Unlock();

    ExpectSamePicture(
        [&] {
            DrawCopies(
                declaration, vertices, sizeof(Vertex), indices, 4,
                [](int i, D3DXMATRIX* place) { D3DXMatrixTranslation(place, 0.55f * float(i) - 0.8f, 0.15f * float(i), 0.1f); },
                // The second copy through a base vertex, the first through its indices.
                [](int i) { gDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, i % 2 == 1 ? 24 : 0, 0, 24, 0, 12); });
        },
        "a vertex format of stride 36 with 32-bit indices");
    indices->Release();
    vertices->Release();
    declaration->Release();
}

// The same vertex format at strides of 36 and 64 bytes, two copies at a time: a draw at the
// other stride starts a batch of its own.
TEST_F(MergedCubesTest, DrawsAtAnotherStrideStartABatch) {
    struct Narrow {
        float position[3];
        float uv[2];
        float normal[3];
        D3DCOLOR color;
    };
    struct Wide {
        Narrow vertex;
        float unused[7];
    };
    static_assert(sizeof(Narrow) == 36 && sizeof(Wide) == 64, "packed");
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(gDevice->CreateVertexDeclaration(kPaddedElements, &declaration), D3D_OK);
    IDirect3DVertexBuffer9 *narrow = nullptr, *wide = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    ASSERT_EQ(gDevice->CreateVertexBuffer(24 * sizeof(Narrow), 0, 0, D3DPOOL_MANAGED, &narrow, nullptr), D3D_OK);
    ASSERT_EQ(gDevice->CreateVertexBuffer(24 * sizeof(Wide), 0, 0, D3DPOOL_MANAGED, &wide, nullptr), D3D_OK);
    ASSERT_EQ(gDevice->CreateIndexBuffer(36 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr), D3D_OK);
    void *narrowBytes = nullptr, *wideBytes = nullptr, *indexBytes = nullptr;
    ASSERT_EQ(narrow->Lock(0, 0, &narrowBytes, 0), D3D_OK);
    ASSERT_EQ(wide->Lock(0, 0, &wideBytes, 0), D3D_OK);
    for (int i = 0; i < 24; ++i) {
        const MeshVertex& from = CubeVertices[i];
        const Narrow v = {{from.position[0], from.position[1], from.position[2]}, {0.5f, 0.5f},
                          {from.normal[0], from.normal[1], from.normal[2]}, D3DCOLOR_ARGB(255, 40 + 8 * i, 200, 90)};
        static_cast<Narrow*>(narrowBytes)[i] = v;
        static_cast<Wide*>(wideBytes)[i] = Wide{v, {}};
        static_cast<Wide*>(wideBytes)[i].vertex.color = D3DCOLOR_ARGB(255, 230, 60, 10 * i);
    }
    narrow->Unlock();
    wide->Unlock();
    ASSERT_EQ(indices->Lock(0, 0, &indexBytes, 0), D3D_OK);
    for (int i = 0; i < 36; ++i) static_cast<std::uint16_t*>(indexBytes)[i] = std::uint16_t(CubeIndices[i]);
    indices->Unlock();

    ExpectSamePicture(
        [&] {
            DrawCopies(
                declaration, narrow, sizeof(Narrow), indices, 8,
                [](int i, D3DXMATRIX* place) { D3DXMatrixTranslation(place, 0.4f * float(i) - 1.4f, 0.1f * float(i), 0.1f); },
                [&](int i) {
                    if (i % 4 < 2) gDevice->SetStreamSource(0, narrow, 0, sizeof(Narrow));
                    else gDevice->SetStreamSource(0, wide, 0, sizeof(Wide));
                    gDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 24, 0, 12);
                });
        },
        "copies at strides of 36 and 64 bytes, two at a time");
    indices->Release();
    wide->Release();
    narrow->Release();
    declaration->Release();
}

// Vertices of 64 bytes, in draws of a thousand each: the batch fills its arena's bytes before
// its count of vertices, and flushes there.
TEST_F(MergedCubesTest, WideVerticesFillABatchByTheirBytes) {
    struct Vertex {
        float position[3];
        float uv[2];
        float normal[3];
        D3DCOLOR color;
        float unused[7];
    };
    static_assert(sizeof(Vertex) == 64, "packed");
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(gDevice->CreateVertexDeclaration(kPaddedElements, &declaration), D3D_OK);
    // One draw: 42 small cubes in a 7x6 block, each in a colour of its own.
    constexpr UINT kCubes = 42, kVertices = kCubes * 24, kIndices = kCubes * 36;
    static_assert(kVertices <= 1024, "one draw merges");
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    ASSERT_EQ(gDevice->CreateVertexBuffer(kVertices * sizeof(Vertex), 0, 0, D3DPOOL_MANAGED, &vertices, nullptr), D3D_OK);
    ASSERT_EQ(gDevice->CreateIndexBuffer(kIndices * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr), D3D_OK);
    void* bytes = nullptr;
    ASSERT_EQ(vertices->Lock(0, 0, &bytes, 0), D3D_OK);
    Vertex* v = static_cast<Vertex*>(bytes);
    for (UINT i = 0; i < kVertices; ++i) {
        const MeshVertex& from = CubeVertices[i % 24];
        const UINT cube = i / 24;
        const float x = 0.07f * float(cube % 7), y = 0.07f * float(cube / 7);
        v[i] = Vertex{{0.05f * from.position[0] + x, 0.05f * from.position[1] + y, 0.05f * from.position[2]},
                      {0.5f, 0.5f},
                      {from.normal[0], from.normal[1], from.normal[2]},
                      D3DCOLOR_ARGB(255, 60 + 4 * cube, 250 - 5 * cube, 40 + 30 * (cube % 7)),
                      {}};
    }
    vertices->Unlock();
    ASSERT_EQ(indices->Lock(0, 0, &bytes, 0), D3D_OK);
    std::uint16_t* index = static_cast<std::uint16_t*>(bytes);
    for (UINT i = 0; i < kIndices; ++i) index[i] = std::uint16_t(CubeIndices[i % 36] + 24 * (i / 36));
    indices->Unlock();

    // 32 copies in two passes each: 64512 vertices, which the arena's bytes at this stride hold
    // fewer of than its count.
    ExpectSamePicture(
        [&] {
            DrawCopies(
                declaration, vertices, sizeof(Vertex), indices, 32,
                [](int i, D3DXMATRIX* place) {
                    D3DXMatrixTranslation(place, 0.5f * float(i % 8) - 2.0f, 0.6f * float(i / 8) - 1.2f, 0.0f);
                },
                [&](int) { gDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, kVertices, 0, kIndices / 3); });
        },
        "32 copies of 1008 vertices of 64 bytes");
    indices->Release();
    vertices->Release();
    declaration->Release();
}

// Every call that touches GL or the picture draws what is recorded first; the cull mode,
// which recorded draws may differ in, does not. A batch of one draw is not a merged one.
TEST_F(MergedCubesTest, EveryFlushPointDrawsTheRecordedDrawsFirst) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(gDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    ID3DXSprite* sprite = nullptr;
    ASSERT_EQ(D3DXCreateSprite(gDevice, &sprite), D3D_OK);
    ID3DXFont* font = CreateTestFont(20);
    ASSERT_NE(font, nullptr);
    D3DPRESENT_PARAMETERS parameters = static_cast<SDLApp*>(gApp)->GetPresentParameters();
    std::vector<std::uint32_t> picture;
    const auto reset = [&] {
        DeleteMesh(mesh);
        gEffect->OnLostDevice();
        font->OnLostDevice();
        sprite->OnLostDevice();
        gApp->ResetDevice();
        gEffect->OnResetDevice();
        font->OnResetDevice();
        sprite->OnResetDevice();
        mesh = new Mesh(gDevice, CubeMeshData, gEffect);
    };
    const struct {
        const char* what;
        std::function<void()> call;
        unsigned merged;  // GL draws of two or more recorded draws it makes
    } cases[] = {
        {"present", [] { gDevice->Present(nullptr, nullptr, nullptr, nullptr); }, 1},
        {"clear", [] { gDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0); }, 1},
        {"end of the scene", [] { gDevice->EndScene(); }, 1},
        {"a render state", [] { gDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS); }, 1},
        {"the cull mode", [] { gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE); }, 0},
        {"a texture bound", [&] { gDevice->SetTexture(0, texture); }, 1},
        {"a texture written",
         [&] {
             D3DLOCKED_RECT locked;
             texture->LockRect(0, &locked, nullptr, 0);
             texture->UnlockRect(0);
         },
         1},
        {"a sprite",
         [&] {
             const D3DXVECTOR3 at(10, 10, 0);
             sprite->Begin(0);
             sprite->Draw(texture, nullptr, nullptr, &at, 0xFFFFFFFF);
             sprite->End();
         },
         1},
        {"text",
         [&] {
             RECT rect = {10, 10, 300, 60};
             font->DrawTextW(nullptr, L"Wm", -1, &rect, DT_NOCLIP, 0xFFFFFFFFu);
         },
         1},
        {"read-back", [&] { picture = ReadBack(); }, 1},
        {"the effect's programs released", [] { gEffect->OnLostDevice(); }, 1},
        {"a loss", [] { platform::LoseDevice(gDevice); }, 1},
        {"a reset", [&] { gDevice->Reset(&parameters); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gDevice->Present(nullptr, nullptr, nullptr, nullptr);
        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF4C4C4Cu, 1.0f, 0);
        gDevice->BeginScene();
        D3DXMATRIX world;
        D3DXMatrixTranslation(&world, 0.2f, 0.0f, 0.0f);
        DrawMesh(mesh, &world);  // two passes, two recorded draws
        const platform::DeviceCounters before = platform::GetDeviceCounters(gDevice);
        c.call();
        EXPECT_EQ(platform::GetDeviceCounters(gDevice).mergedGLDraws - before.mergedGLDraws, c.merged);
        if (!picture.empty()) {
            EXPECT_NE(PixelAt(picture, 640, 400), 0xFF4C4C4Cu) << "the picture read lacks the cube";
            picture.clear();
        }
        gDevice->EndScene();
        gDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        gDevice->SetTexture(0, nullptr);
        gEffect->OnResetDevice();
        if (gDevice->TestCooperativeLevel() != D3D_OK) reset();
    }

    // One pass: each draw a batch of its own, drawn by the merged program but merging nothing.
    mesh->technique = gEffect->GetTechniqueByName("BasicTech");
    gDevice->Present(nullptr, nullptr, nullptr, nullptr);
    const platform::DeviceCounters before = platform::GetDeviceCounters(gDevice);
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    DrawMesh(mesh, &world);
    gDevice->Present(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(platform::GetDeviceCounters(gDevice).drawCalls - before.drawCalls, 1u);
    EXPECT_EQ(platform::GetDeviceCounters(gDevice).mergedGLDraws, before.mergedGLDraws);
    font->Release();
    sprite->Release();
    texture->Release();
}

// Globals declared without "uniform" cannot become the merged entry's own: the technique
// says so once, on the debugger's output, and draws one by one.
TEST_F(MergedCubesTest, AFailedMergeIsToldOnceAndDrawsOneByOne) {
    std::string source = GameEffectSource();
    const std::string declaration = "uniform extern float4x4 gW;";
    const std::size_t at = source.find(declaration);
    ASSERT_NE(at, std::string::npos);
    source.replace(at, declaration.size(), "float4x4 gW;");
    testing::internal::CaptureStderr();
    ID3DXEffect* bare = EffectOf(source);
    ASSERT_NE(bare, nullptr);
    Mesh* cube = new Mesh(gDevice, CubeMeshData, bare);
    const auto draw = [this](Mesh* target) {
        std::vector<std::uint32_t> picture;
        for (int frame = 0; frame < 3; ++frame) {
            gDevice->Present(nullptr, nullptr, nullptr, nullptr);
            picture = TwoCubes(target);
        }
        return picture;
    };
    const platform::DeviceCounters before = platform::GetDeviceCounters(gDevice);
    const std::vector<std::uint32_t> picture = draw(cube);
    const platform::DeviceCounters after = platform::GetDeviceCounters(gDevice);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(after.mergedGLDraws, before.mergedGLDraws);
    EXPECT_EQ(after.drawCalls - before.drawCalls, 12u);
    std::size_t lines = 0;
    for (std::size_t from = told.find("draws one by one"); from != std::string::npos;
         from = told.find("draws one by one", from + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << told;  // one line for each of the effect's two techniques
    EXPECT_NE(told.find("technique BasicTechBlackBorder draws one by one"), std::string::npos) << told;
    platform::SetDrawMerging(gDevice, false);
    const std::vector<std::uint32_t> single = draw(mesh);
    platform::SetDrawMerging(gDevice, true);
    EXPECT_TRUE(picture == single);
    DeleteMesh(cube);
    bare->Release();

    // Records wider than the batch takes: compiled and translated, never linked.
    testing::internal::CaptureStderr();
    ID3DXEffect* wide = EffectOf(GameEffectSource() +
                                 "\nuniform extern float4x4 gA;\nuniform extern float4x4 gB;\nuniform extern float4x4 gC;\n"
                                 "VS_OUTPUT VS_WIDE(VS_INPUT input) { VS_OUTPUT o = VS(input);\n"
                                 "    o.color1 = mul(float4(input.normal, 0), gA + gB + gC); return o; }\n"
                                 "technique Wide { pass P0 { VertexShader = compile vs_2_0 VS_WIDE(); "
                                 "PixelShader = compile ps_2_0 PS(); } }\n");
    ASSERT_NE(wide, nullptr);
    Mesh* wideCube = new Mesh(gDevice, CubeMeshData, wide);
    wideCube->technique = wide->GetTechniqueByName("Wide");
    const platform::DeviceCounters wideBefore = platform::GetDeviceCounters(gDevice);
    draw(wideCube);
    const std::string wideTold = testing::internal::GetCapturedStderr();
    EXPECT_EQ(platform::GetDeviceCounters(gDevice).mergedGLDraws, wideBefore.mergedGLDraws);
    const std::string line = "technique Wide draws one by one: its draws' records do not fit the batch";
    const std::size_t first = wideTold.find(line);
    EXPECT_NE(first, std::string::npos) << wideTold;
    EXPECT_EQ(wideTold.find(line, first + 1), std::string::npos) << wideTold;
    DeleteMesh(wideCube);
    wide->Release();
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
    ID3DXEffect* split = EffectOf(source);
    ASSERT_NE(split, nullptr);
    Mesh* splitMesh = new Mesh(gDevice, CubeMeshData, split);
    splitMesh->technique = split->GetTechniqueByName("Split");
    gDevice->Present(nullptr, nullptr, nullptr, nullptr);
    platform::SetDrawMerging(gDevice, true);
    const platform::DeviceCounters before = platform::GetDeviceCounters(gDevice);
    const std::vector<std::uint32_t> splitPicture = TwoCubes(splitMesh);
    EXPECT_EQ(platform::GetDeviceCounters(gDevice).mergedGLDraws, before.mergedGLDraws);
    EXPECT_EQ(platform::GetDeviceCounters(gDevice).drawCalls - before.drawCalls, 4u);
    platform::SetDrawMerging(gDevice, false);
    const std::vector<std::uint32_t> single = TwoCubes(mesh);
    platform::SetDrawMerging(gDevice, true);
    EXPECT_TRUE(splitPicture == single);
    DeleteMesh(splitMesh);
    split->Release();
}

}  // namespace
