// The descriptors' own parts: the view constants a fixed camera gives, the culling frustum it
// makes, and the code-drawn renderables' cap.
#include "Vell/scene/reFrameDescr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Vell/core/reEngine.h"

using namespace Vell;

namespace {

Camera FixedCamera()
{
    Camera c;
    // Right +x, up +z, forward +y, at (10, 20, 30).
    float rows[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    // The three rows are the camera's right, up and forward axes in world space, so the rotation
    // swaps y and z: a point 50 further along world +y lies at view depth 50.
    std::memcpy(c.m_frame.m_aRot, rows, sizeof rows);
    c.m_frame.SetPosition(10.0f, 20.0f, 30.0f);
    c.m_fAspect = 2.0f;
    // Half the height spans tan(0.5) at depth 1, and an aspect of 2 doubles that for the width,
    // which gives a horizontal angle of about 1.66 radians.
    c.m_fFovXTarget = 2.0f * std::atan(2.0f * std::tan(0.5f)); // 1 radian high
    c.m_fNearZ = 1.0f;
    c.m_fFarZ = 101.0f;
    c.UpdateFov();
    c.UpdateMatrices();
    return c;
}

void ExpectMatrix(const float* p, const Matrix4x4& want, const char* szWhat)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(p[r * 4 + c], want.m[r][c], 1e-4f) << szWhat << " [" << r << "][" << c << "]";
}

} // namespace

TEST(ViewConstants, FixedCameraGivesHandComputedMatrices)
{
    const Camera cam = FixedCamera();
    // View: columns are the axes, the last row moves the eye to the origin.
    const Matrix4x4 V{{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {-10, -30, -20, 1}}};
    // The view's last row holds the eye's negated distances along right, up and forward: -10, -30,
    // -20. In P, depth maps near to 0 and far to 1: (1 x 1.01 - 1.01) / 1 = 0 and (101 x 1.01 -
    // 1.01) / 101 = 1.
    const float t = std::tan(0.5f);
    const float q = 101.0f / 100.0f;
    const Matrix4x4 P{{{1 / (2 * t), 0, 0, 0}, {0, 1 / t, 0, 0}, {0, 0, q, 1}, {0, 0, -q, 0}}};
    ExpectMatrix(&cam.m_mView.m[0][0], V, "camera view");
    ExpectMatrix(&cam.m_mProj.m[0][0], P, "camera projection");
    EXPECT_NEAR(cam.m_fFovX, 2 * std::atan(2 * t), 1e-6f);

    // Index 1 in the call below selects the odd slots. The even ones stay zero, so reading the
    // wrong slot of a pair fails the comparisons.
    Matrix4x4 aMatrices[8] = {};
    aMatrices[1] = V;
    aMatrices[3] = P;
    MatrixIdentity(&aMatrices[5]);
    MatrixIdentity(&aMatrices[7]);
    alignas(16) uint8_t block[uViewConstantsSize] = {};
    // Eight matrices of 64 bytes end at byte 512. The pattern from there on shows a write that
    // runs past them.
    std::memset(block + 512, 0xAB, 32);
    WriteViewConstants(aMatrices, 1, block);
    const float* f = reinterpret_cast<const float*>(block);

    const Matrix4x4 Vinv{{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {10, 20, 30, 1}}};
    Matrix4x4 VP{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                VP.m[r][c] += V.m[r][k] * P.m[k][c];
    // Reversing depth replaces the z column by w - z. Here 1 - 1.01 = -0.01 and 0 + 1.01 = 1.01,
    // so near now gives 1 and far gives 0.
    Matrix4x4 Prev = P;
    Prev.m[2][2] = P.m[2][3] - P.m[2][2];
    Prev.m[3][2] = P.m[3][3] - P.m[3][2];
    Matrix4x4 I;
    MatrixIdentity(&I);
    // The same w - z rule on the identity turns z into 1 - z.
    Matrix4x4 Irev = I;
    Irev.m[2][2] = -1.0f;
    Irev.m[3][2] = 1.0f;

    ExpectMatrix(f + 0, V, "V");
    ExpectMatrix(f + 16, Vinv, "rigid inverse");
    ExpectMatrix(f + 32, I, "S");
    ExpectMatrix(f + 48, VP, "V x P");
    ExpectMatrix(f + 64, Prev, "reversed P");
    // (V x P) x its inverse is the identity.
    Matrix4x4 VPinv, check;
    std::memcpy(&VPinv, f + 80, sizeof VPinv);
    MatrixMultiply(&check, VP, VPinv);
    ExpectMatrix(&check.m[0][0], I, "inverse of V x P");
    ExpectMatrix(f + 96, Irev, "reversed Q");
    ExpectMatrix(f + 112, I, "S x Q");
    EXPECT_EQ(block[512], 0xAB) << "the build's two vectors stay";
}

TEST(ViewConstants, CameraFrustumTestsPointsAndBoxes)
{
    const Camera cam = FixedCamera();
    Frustum f;
    f.SetFromCamera(cam);
    EXPECT_EQ(f.TestSphere(Vec3{10, 70, 30}, 0.1f), 0u) << "straight ahead";
    EXPECT_EQ(f.TestSphere(Vec3{10, 0, 30}, 1.0f), frOutside) << "behind";
    EXPECT_EQ(f.TestSphere(Vec3{10, 200, 30}, 1.0f), frOutside) << "beyond far";
    // The centre is at depth 0.5, half a metre short of the near plane but within the radius of 1.
    // The sphere test therefore answers 0 for a sphere that is only partly inside.
    EXPECT_EQ(f.TestSphere(Vec3{10, 20.5f, 30}, 1.0f), 0u) << "across the near plane";
    // The nearest face is at depth 20, where the view reaches about 21.8 to each side and 10.9 up
    // and down. The box needs 10 each way, so it crosses no plane.
    const AABox box{Vec3{0, 40, 20}, Vec3{20, 60, 40}};
    EXPECT_EQ(f.TestBox(box), 0u);
    const AABox wide{Vec3{-1000, 40, 20}, Vec3{1000, 60, 40}};
    // A box that is not outside returns one bit for each plane it crosses; 6 is bits 1 and 2.
    const uint32_t m = f.TestBox(wide);
    EXPECT_EQ(m, 6u) << "left and right planes straddled";
    EXPECT_EQ(f.TestBox(wide, frAllPlanes & ~6u), 0u) << "planes passed by a parent are skipped";
}

TEST(FrameDescr, CodeObjectsPastTheCapAreCountedButNotQueued)
{
    // The parity picks the list that AddCodeObject fills, so it is fixed at 0 to match the [0]
    // entries read below.
    g_nBuildParity = 0;
    TFrameDescr frame;
    int aObjects[2];
    for (int i = 0; i < nMaxCodeObjects; ++i)
        ASSERT_TRUE(frame.AddCodeObject(&aObjects[0]));
    EXPECT_FALSE(frame.AddCodeObject(&aObjects[1]));
    // The refused call still raises the counter. It can exceed the number of stored pointers, so
    // it is no loop bound without a clamp to nMaxCodeObjects.
    EXPECT_EQ(frame.m_anCodeObjs[0].load(), nMaxCodeObjects + 1);
    EXPECT_EQ(frame.m_apCodeObjs[0][nMaxCodeObjects - 1], &aObjects[0]);
    frame.ResetForBuild();
    EXPECT_EQ(frame.m_anCodeObjs[0].load(), 0);
}

TEST(EngineHelpers, LowestSetBit)
{
    // 0 and 1 both give 0, so a caller must rule out zero before trusting the result. 0x50 has
    // bits 4 and 6 set, and the lower one is returned.
    EXPECT_EQ(LowestSetBit(0), 0);
    EXPECT_EQ(LowestSetBit(1), 0);
    EXPECT_EQ(LowestSetBit(0x50), 4);
    EXPECT_EQ(LowestSetBit(0x80000000u), 31);
}
