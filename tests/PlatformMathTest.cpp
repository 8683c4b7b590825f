// PlatformMathTest.cpp -- the D3DX matrix helpers against their published results.
#include <gtest/gtest.h>

#include <cmath>

#include "D3DX9.h"

namespace {

// Checks each component against the expected value, within 1e-4.
void ExpectNear(const D3DXVECTOR3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-4f);
    EXPECT_NEAR(v.y, y, 1e-4f);
    EXPECT_NEAR(v.z, z, 1e-4f);
}

}  // namespace

TEST(D3DXMath, YawPitchRollRotatesRollThenPitchThenYaw) {
    // A quarter turn, π/2 radians, rounded to float.
    const float half = 1.5707964f;
    struct Case {
        float yaw, pitch, roll;
        D3DXVECTOR3 in;
        D3DXVECTOR3 out;
    } cases[] = {
        {half, 0, 0, {0, 0, 1}, {1, 0, 0}},    // yaw turns +z towards +x
        {0, half, 0, {0, 0, 1}, {0, -1, 0}},   // pitch turns +z towards -y
        {0, 0, half, {1, 0, 0}, {0, 1, 0}},    // roll turns +x towards +y
        {half, half, 0, {0, 1, 0}, {1, 0, 0}}, // pitch first: +y -> +z, then yaw: +z -> +x
    };
    // Each case turns its input vector by the built matrix; TransformCoord divides by w, which
    // stays 1 for a pure rotation.
    for (const Case& c : cases) {
        D3DXMATRIX r;
        D3DXMatrixRotationYawPitchRoll(&r, c.yaw, c.pitch, c.roll);
        D3DXVECTOR3 v;
        D3DXVec3TransformCoord(&v, &c.in, &r);
        ExpectNear(v, c.out.x, c.out.y, c.out.z);
    }
}

TEST(D3DXMath, LookAtAndPerspectiveMatchTheirFormulas) {
    // The eye sits 150 units behind the origin, looking along +z, so the origin lands at view
    // depth 150.
    D3DXVECTOR3 eye(0, 0, -150), at(0, 0, -149), up(0, 1, 0);
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXVECTOR3 origin(0, 0, 0), v;
    D3DXVec3TransformCoord(&v, &origin, &view);
    ExpectNear(v, 0, 0, 150);

    D3DXMATRIX p;
    D3DXMatrixPerspectiveFovLH(&p, 0.7853982f, 1.6f, 1, 5000);
    // ys is cot(fov/2): for fov π/4 that is about 2.4142, and _11 divides it by the 1.6 aspect,
    // about 1.5089.
    const float ys = 1 / std::tan(0.7853982f / 2);
    EXPECT_NEAR(p._11, ys / 1.6f, 1e-5f);
    EXPECT_NEAR(p._22, ys, 1e-5f);
    // With near 1 and far 5000, _33 is far/(far-near) and _43 is -near*far/(far-near), both
    // ±5000/4999.
    EXPECT_NEAR(p._33, 5000.0f / 4999.0f, 1e-6f);
    EXPECT_EQ(p._34, 1.0f);
    EXPECT_NEAR(p._43, -5000.0f / 4999.0f, 1e-6f);
    EXPECT_EQ(p._44, 0.0f);
}

TEST(D3DXMath, InverseUndoesTheMatrix) {
    D3DXMATRIX r, t, m, inv;
    D3DXMatrixRotationYawPitchRoll(&r, 0.3f, 1.1f, -0.4f);
    D3DXMatrixTranslation(&t, 5, -7, 11);
    // Row-vector order: m rotates first, then translates.
    D3DXMatrixMultiply(&m, &r, &t);
    ASSERT_NE(D3DXMatrixInverse(&inv, nullptr, &m), nullptr);
    const D3DXMATRIX id = m * inv;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(id.m[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
    D3DXMATRIX zero;
    // Scaling x by zero gives a zero determinant, so no inverse exists and the call returns null.
    D3DXMatrixScaling(&zero, 0, 1, 1);
    EXPECT_EQ(D3DXMatrixInverse(&inv, nullptr, &zero), nullptr);
}

TEST(D3DXMath, QuaternionRotationMatchesAxisAngle) {
    const float s = std::sin(0.5f * 1.5707964f), c = std::cos(0.5f * 1.5707964f);
    // A half-angle quaternion about y; like the yaw case, it turns +z to +x.
    D3DXQUATERNION q = {0, s, 0, c};  // a quarter turn about y
    D3DXMATRIX m;
    D3DXMatrixRotationQuaternion(&m, &q);
    D3DXVECTOR3 in(0, 0, 1), v;
    D3DXVec3TransformCoord(&v, &in, &m);
    ExpectNear(v, 1, 0, 0);
}
