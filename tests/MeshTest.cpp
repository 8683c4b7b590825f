// MeshTest.cpp -- the cube mesh drawn through the effect: the black frame, its two passes, device objects.
#include <gtest/gtest.h>

#include <cstring>

#include "App/App.h"
#include "Graphics/Effect.h"
#include "Graphics/Mesh.h"
#include "GraphicsFixture.h"
#include "DeviceDiagnostics.h"
#include "PlatformTesting.h"

namespace {

class MeshDraw : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OpenGraphics()) GTEST_SKIP() << "no display";
        mesh = new Mesh(gDevice, CubeMeshData, gEffect);
        LookAtCube();
    }
    void TearDown() override {
        if (mesh) DeleteMesh(mesh);
    }

    static void LookAtCube() {
        // The unit cube seen head-on from 2 units in front of its z = -0.5 face: the lit
        // face spans about 280 pixels each side of the centre, the frame out to about 322.
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye(0, 0, -2), at(0, 0, 0), up(0, 1, 0);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 0.785398f, 1280.0f / 800.0f, 0.1f, 100.0f);
        gDevice->SetTransform(D3DTS_VIEW, &view);
        gDevice->SetTransform(D3DTS_PROJECTION, &projection);
    }

    std::vector<std::uint32_t> DrawCube() {
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF4C4C4C, 1.0f, 0);
        gDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        gDevice->BeginScene();
        DrawMesh(mesh, &identity);
        gDevice->EndScene();
        return ReadBack();
    }

    void SetVertexColors(UINT first, UINT count, const Color& color) {
        void* bytes = nullptr;
        ASSERT_EQ(mesh->vertexBuffer->Lock(first * sizeof(MeshVertex), count * sizeof(MeshVertex), &bytes, 0), D3D_OK);
        MeshVertex* vertices = static_cast<MeshVertex*>(bytes);
        for (UINT i = 0; i < count; ++i) {
            vertices[i] = CubeVertices[first + i];
            vertices[i].color = color;
        }
        mesh->vertexBuffer->Unlock();
    }

    Mesh* mesh = nullptr;
};

TEST_F(MeshDraw, TheLitCubeHasABlackFrameAndOneColourPerFace) {
    const std::vector<std::uint32_t> pixels = DrawCube();
    platform::SaveBackBufferPng(gDevice, "/tmp/cube.png");

    const std::uint32_t centre = PixelAt(pixels, 640, 400);
    EXPECT_GT(Red(centre), 60);  // the white corner's face, lit
    EXPECT_EQ(Red(centre), Green(centre));
    EXPECT_EQ(Red(centre), Blue(centre));
    // Flat: the whole lit face takes the colour of its first vertex.
    for (int offset : {-250, -120, 120, 250}) {
        EXPECT_EQ(PixelAt(pixels, 640 + offset, 400 + offset / 2), centre) << offset;
        EXPECT_EQ(PixelAt(pixels, 640 - offset / 2, 400 + offset), centre) << offset;
    }
    // The frame all around, and the background beyond it.
    const int frame[][2] = {{640 + 300, 400}, {640 - 300, 400}, {640, 400 + 300}, {640, 400 - 300},
                            {640 + 300, 400 + 300}};
    for (const auto& p : frame) EXPECT_EQ(PixelAt(pixels, p[0], p[1]), 0xFF000000u) << p[0] << "," << p[1];
    const int outside[][2] = {{640 + 340, 400}, {640, 400 - 340}, {10, 10}};
    for (const auto& p : outside) EXPECT_EQ(PixelAt(pixels, p[0], p[1]), 0xFF4C4C4Cu) << p[0] << "," << p[1];
}

TEST_F(MeshDraw, TwoDrawsOfTwelveTrianglesAndTheCullModeComesBack) {
    const platform::DeviceCounters before = platform::GetDeviceCounters(gDevice);
    DrawCube();
    const platform::DeviceCounters after = platform::GetDeviceCounters(gDevice);
    EXPECT_EQ(after.drawCalls - before.drawCalls, 2u);
    EXPECT_EQ(after.primitives - before.primitives, 24u);
    EXPECT_EQ(after.lastDrawCullMode, DWORD(D3DCULL_CW));  // the border pass comes last
    DWORD cull = 0;
    gDevice->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, DWORD(D3DCULL_CCW));

    // An asset's technique is the lit pass alone.
    Mesh lit = *mesh;
    lit.technique = gEffect->GetTechniqueByName("BasicTech");
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    DrawMesh(&lit, &identity);
    const platform::DeviceCounters single = platform::GetDeviceCounters(gDevice);
    EXPECT_EQ(single.drawCalls - after.drawCalls, 1u);
    EXPECT_EQ(single.lastDrawCullMode, DWORD(D3DCULL_CCW));
}

TEST_F(MeshDraw, LockedColoursReachTheScreen) {
    SetVertexColors(0, 24, Color{1, 0, 0, 1});
    const std::uint32_t red = PixelAt(DrawCube(), 640, 400);
    EXPECT_GT(Red(red), 60);
    EXPECT_EQ(Green(red), 0);
    EXPECT_EQ(Blue(red), 0);
    // Only the face's first vertex decides its colour; a lock of that vertex alone is enough.
    SetVertexColors(0, 1, Color{0, 0, 1, 1});
    const std::uint32_t blue = PixelAt(DrawCube(), 640, 400);
    EXPECT_EQ(Red(blue), 0);
    EXPECT_EQ(Blue(blue), Red(red));
}

TEST_F(MeshDraw, EveryFaceIsLitByItsOutwardNormalAtItsFirstVertex) {
    // Each face in turn is turned towards the eye; only the vertex that flat shading takes is
    // white, so the face shows lit by that vertex's normal, or black for any other vertex.
    const float quarter = 1.5707963f;
    const struct {
        const char* name;
        D3DXVECTOR3 normal;
        UINT first;
        float yaw, pitch;
    } faces[] = {
        {"z = -0.5", {0, 0, -1}, 0, 0, 0},         {"z = 0.5", {0, 0, 1}, 12, 2 * quarter, 0},
        {"x = -0.5", {-1, 0, 0}, 14, -quarter, 0}, {"x = 0.5", {1, 0, 0}, 11, quarter, 0},
        {"y = 0.5", {0, 1, 0}, 4, 0, -quarter},    {"y = -0.5", {0, -1, 0}, 13, 0, quarter},
    };
    const D3DXVECTOR3 light(100, 100, -100), towardsEye(0, 0, -1);
    for (const auto& face : faces) {
        SCOPED_TRACE(face.name);
        D3DXMATRIX world;
        D3DXMatrixRotationYawPitchRoll(&world, face.yaw, face.pitch, 0);
        D3DXVECTOR3 turned;
        D3DXVec3TransformCoord(&turned, &face.normal, &world);
        const D3DXVECTOR3 off = turned - towardsEye;
        ASSERT_LT(D3DXVec3Length(&off), 1e-5f);

        SetVertexColors(0, 24, Color{0, 0, 0, 1});
        SetVertexColors(face.first, 1, Color{1, 1, 1, 1});
        const float* corner = CubeVertices[face.first].position;
        const D3DXVECTOR3 stored(corner[0], corner[1], corner[2]);
        D3DXVECTOR3 place;
        D3DXVec3TransformCoord(&place, &stored, &world);
        D3DXVECTOR3 toLight = light - place;
        const float distance = D3DXVec3Length(&toLight);
        D3DXVec3Normalize(&toLight, &toLight);
        const float lit = 50 / 255.0f + D3DXVec3Dot(&towardsEye, &toLight) / (0.5f + 0.01f * distance);

        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF4C4C4C, 1.0f, 0);
        gDevice->BeginScene();
        DrawMesh(mesh, &world);
        gDevice->EndScene();
        const std::uint32_t centre = PixelAt(ReadBack(), 640, 400);
        EXPECT_NEAR(Red(centre), lit * 255, 2);
        EXPECT_EQ(Green(centre), Red(centre));
        EXPECT_EQ(Blue(centre), Red(centre));
    }
}

TEST_F(MeshDraw, DeviceObjectsSurviveAResetCycle) {
    IDirect3DVertexBuffer9* vertexBuffer = mesh->vertexBuffer;
    CreateDeviceObjects(mesh);  // complete: nothing is made again
    EXPECT_EQ(mesh->vertexBuffer, vertexBuffer);
    const std::uint32_t before = PixelAt(DrawCube(), 640, 400);
    SetVertexColors(0, 24, Color{0, 1, 0, 1});

    ReleaseDeviceObjects(mesh);
    ReleaseDeviceObjects(mesh);  // empty: releases nothing
    EXPECT_EQ(mesh->vertexBuffer, nullptr);
    EXPECT_NE(mesh->technique, nullptr);
    platform::LoseDevice(gDevice);
    gApp->ResetDevice();
    ASSERT_EQ(gDevice->TestCooperativeLevel(), D3D_OK);
    RestoreDeviceObjects(mesh);
    ASSERT_NE(mesh->vertexBuffer, nullptr);

    // The buffer holds the stored colours again, and the cube draws as before once the
    // camera is set again (a reset leaves identity transforms).
    void* bytes = nullptr;
    ASSERT_EQ(mesh->vertexBuffer->Lock(0, 0, &bytes, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::memcmp(bytes, CubeVertices, sizeof CubeVertices), 0);
    mesh->vertexBuffer->Unlock();
    LookAtCube();
    EXPECT_EQ(PixelAt(DrawCube(), 640, 400), before);
}

}  // namespace
