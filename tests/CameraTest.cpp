// CameraTest.cpp -- the orbit camera: drag, wheel, limits, the eye on its sphere, projection.
#include <gtest/gtest.h>

#include <malloc.h>

#include "App/Input.h"
#include "Graphics/Camera.h"
#include "FakeInput.h"
#include "Sanitizers.h"

namespace {

// Points gInput at a FakeInput that each test fills in. TearDown deletes whatever gCamera a test
// created and restores both globals.
class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedInput = gInput;
        savedCamera = gCamera;
        gInput = &input;
    }
    void TearDown() override {
        delete gCamera;
        gCamera = savedCamera;
        gInput = savedInput;
    }

    // UpdateCamera reads the button, the mouse movement and the wheel through gInput, so these
    // fields are one frame of input.
    void Update(bool right, float dx, float dy, float wheel) {
        input.rightDown = right;
        input.deltaX = dx;
        input.deltaY = dy;
        input.wheel = wheel;
        UpdateCamera();
    }

    FakeInput input;
    Input* savedInput = nullptr;
    Camera* savedCamera = nullptr;
};

void ExpectVector(const D3DXVECTOR3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-4f);
    EXPECT_NEAR(v.y, y, 1e-4f);
    EXPECT_NEAR(v.z, z, 1e-4f);
}

TEST_F(CameraTest, OneUpdateOfInputMovesAnglesAndDistanceWithinTheirLimits) {
    struct Case {
        const char* name;
        float pitch, yaw, distance;  // before
        bool right;
        float dx, dy, wheel;
        float wantPitch, wantYaw, wantDistance;
    };
    // The cases expect 0.01 radian per pixel of right-drag (dx 100 gives yaw 1, dy 50 gives pitch
    // 0.5). The wheel moves the distance one unit per 50 (150 becomes 149), within the limits 100
    // and 400. Yaw reaching a full turn (6.2 + 0.1) or below minus one (-6.3) becomes 0 rather
    // than wrapping. Pitch past a full turn (6.25 + 0.05) is also reset to 0, while 3.5 is kept.
    const Case cases[] = {
        {"right drag across", 0, 0, 150, true, 100, 0, 0, 0, 1, 150},
        {"right drag down", 0, 0, 150, true, 0, 50, 0, 0.5f, 0, 150},
        {"drag without button", 0.2f, 0.3f, 150, false, 100, 100, 0, 0.2f, 0.3f, 150},
        {"wheel up", 0, 0, 150, false, 0, 0, 50, 0, 0, 149},
        {"wheel down", 0, 0, 150, false, 0, 0, -50, 0, 0, 151},
        {"wheel up at nearest", 0, 0, 100, false, 0, 0, 50, 0, 0, 100},
        {"wheel down at farthest", 0, 0, 400, false, 0, 0, -50, 0, 0, 400},
        {"yaw reaches a full turn", 0, 6.2f, 150, true, 10, 0, 0, 0, 0, 150},
        {"yaw below minus a full turn", 0, -6.3f, 150, false, 0, 0, 0, 0, 0, 150},
        {"pitch over a full turn", 6.25f, 1, 150, true, 0, 5, 0, 0, 1, 150},
        {"pitch past the top is kept", 3.0f, 0, 150, true, 0, 50, 0, 3.5f, 0, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete gCamera;
        // The first three arguments are the position, then pitch, yaw and roll. The distance is
        // overwritten here to start each case from its own value.
        gCamera = InitCamera(0, 0, -150, c.pitch, c.yaw, 0.25f);
        gCamera->distance = c.distance;
        Update(c.right, c.dx, c.dy, c.wheel);
        EXPECT_NEAR(gCamera->pitch, c.wantPitch, 1e-5f);
        EXPECT_NEAR(gCamera->yaw, c.wantYaw, 1e-5f);
        EXPECT_FLOAT_EQ(gCamera->distance, c.wantDistance);
        // No input changes the roll.
        EXPECT_FLOAT_EQ(gCamera->roll, 0.25f);
    }
}

TEST_F(CameraTest, FirstUpdatePutsTheEyeOnTheOrbitWhateverTheConstructedPosition) {
    gCamera = InitCamera(10, 20, 30, 0, 0, 0);
    EXPECT_FLOAT_EQ(gCamera->distance, 150.0f);
    // Until the first update the camera keeps the position it was given, and lookAt is the unit +z
    // direction.
    ExpectVector(gCamera->position, 10, 20, 30);
    ExpectVector(gCamera->lookAt, 0, 0, 1);
    ExpectVector(gCamera->up, 0, 1, 0);
    EXPECT_TRUE(gCamera->nodes.empty());
    const D3DXMATRIX before = gCamera->view;

    Update(false, 0, 0, 0);
    // At pitch 0 and yaw 0 the eye sits at distance 150 along -z. lookAt is the eye plus one unit
    // toward the origin.
    ExpectVector(gCamera->position, 0, 0, -150);
    ExpectVector(gCamera->lookAt, 0, 0, -149);
    ExpectVector(gCamera->up, 0, 1, 0);
    // The view before the first update is the one that update makes.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(before.m[r][c], gCamera->view.m[r][c], 1e-4f);
    // Looking along +z from (0, 0, -150): the origin lies 150 in front.
    EXPECT_NEAR(gCamera->view._43, 150.0f, 1e-3f);
}

TEST_F(CameraTest, EyeStaysOnItsSphereWithUpAcrossTheViewingDirection) {
    gCamera = InitCamera(0, 0, -150, 0, 0, 0.4f);
    // Each row is right button (nonzero means down), dx, dy and wheel. The rows add up to drags
    // and wheel turns in both directions.
    const float moves[][4] = {
        {1, 37, -12, 0}, {1, -80, 95, 50}, {0, 5, 5, -50}, {1, 120, 260, -50}, {1, -333, -410, 50}, {0, 0, 0, 0},
    };
    for (const auto& m : moves) {
        Update(m[0] != 0, m[1], m[2], m[3]);
        const D3DXVECTOR3& eye = gCamera->position;
        // Whatever the angles, the eye stays at the current distance from the origin.
        EXPECT_NEAR(D3DXVec3Length(&eye), gCamera->distance, 1e-3f);
        const D3DXVECTOR3 forward = gCamera->lookAt - eye;
        EXPECT_NEAR(D3DXVec3Length(&forward), 1.0f, 1e-4f);
        EXPECT_NEAR(D3DXVec3Dot(&gCamera->up, &forward), 0.0f, 1e-4f);
        // The origin lies straight ahead in view space.
        EXPECT_NEAR(gCamera->view._41, 0.0f, 1e-3f);
        // The view translation puts the origin at (0, 0, distance): centred and straight ahead.
        EXPECT_NEAR(gCamera->view._42, 0.0f, 1e-3f);
        EXPECT_NEAR(gCamera->view._43, gCamera->distance, 1e-2f);
    }
}

TEST_F(CameraTest, ProjectionIsTheFixedPerspectiveFromConstructionOn) {
    gCamera = InitCamera(0, 0, -150, 0, 0, 0);
    const D3DXMATRIX atConstruction = gCamera->projection;
    D3DXMATRIX fixed;
    // A field of view of a quarter turn of π (45°), aspect 1.6, and near and far planes at 1 and
    // 5000.
    D3DXMatrixPerspectiveFovLH(&fixed, 0.7853982f, 1.6f, 1, 5000);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(atConstruction.m[r][c], fixed.m[r][c]);

    // A drag, a wheel step and ApplyCamera must leave the projection bit-for-bit the same, so
    // exact equality is used.
    Update(true, 40, 40, 50);
    ApplyCamera();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(gCamera->projection.m[r][c], atConstruction.m[r][c]);
}

// Bytes that malloc holds in mapped blocks; a block of 40 MiB is always mapped, and reserving
// it touches no page.
std::size_t MappedBytes() { return mallinfo2().hblkhd; }

TEST_F(CameraTest, RetiredCamerasAreReleasedOnceEach) {
    // Under the sanitizers, malloc's figures do not reflect the blocks, so the test is left to
    // their checks.
    if (!kResidentMemoryIsMeaningful) GTEST_SKIP() << "the sanitizers watch for double frees and leaks here";
    // Each camera holds a node list of 40 MiB: while a camera lives, so does a mapped block of that size.
    const std::size_t nodes = (40u << 20) / sizeof(CameraNode), listBytes = nodes * sizeof(CameraNode);
    const std::size_t before = MappedBytes();
    Camera* a = InitCamera(0, 0, -150, 0, 0, 0);
    Camera* b = InitCamera(0, 0, -150, 0, 0, 0);
    // Reserving 40 MiB of nodes forces each list into its own mapped block, so its release is
    // visible in MappedBytes.
    a->nodes.reserve(nodes);
    b->nodes.reserve(nodes);
    ASSERT_GE(MappedBytes(), before + 2 * listBytes);
    RetireCamera(a);
    RetireCamera(b);
    // Retiring the same camera twice and retiring null must each leave a single entry or none;
    // otherwise the release below would free a list twice.
    RetireCamera(a);  // a second retirement is no second release
    RetireCamera(nullptr);
    // Retirement only queues the cameras; both lists stay mapped until the release.
    EXPECT_GE(MappedBytes(), before + 2 * listBytes) << "retiring released";
    ReleaseRetiredCameras();
    // Below one list's size above the start, so neither camera's block survives.
    EXPECT_LT(MappedBytes(), before + listBytes) << "a retired camera was kept";
    ReleaseRetiredCameras();  // the list is empty now: a double release would abort in free
    EXPECT_LT(MappedBytes(), before + listBytes);
}

}  // namespace
