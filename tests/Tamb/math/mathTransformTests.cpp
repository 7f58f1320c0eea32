#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tamb/math/mathTransform.h"

namespace {

Matrix4x4 Identity()
{
    Matrix4x4 m;
    return *MatrixIdentity(&m);
}

void ExpectNearMatrix(const Matrix4x4& a, const Matrix4x4& b, float tol)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a.m[r][c], b.m[r][c], tol) << r << "," << c;
}

void ExpectVec(const Vec3& a, float x, float y, float z, float tol = 1e-5f)
{
    EXPECT_NEAR(a.x, x, tol);
    EXPECT_NEAR(a.y, y, tol);
    EXPECT_NEAR(a.z, z, tol);
}

} // namespace

TEST(MathTransform, DefaultHasNoPosition)
{
    Transform t;
    EXPECT_FALSE(t.HasPosition());
    EXPECT_EQ(std::bit_cast<uint32_t>(t.m_vPos.x), 0x7FC00000u);
    Matrix4x4 m;
    t.GetMatrix(&m, false);
    EXPECT_TRUE(std::isnan(m.m[3][0]));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(m.m[r][c], r == c ? 1.0f : 0.0f);
    t.SetPosition(1, 2, 3);
    EXPECT_TRUE(t.HasPosition());
    t.ClearPosition();
    EXPECT_FALSE(t.HasPosition());
}

TEST(MathTransform, SetMatrixSplitsUniformScale)
{
    Transform t;
    Matrix4x4 S;
    t.SetMatrix(*MatrixScaling(&S, 2, 2, 2));
    EXPECT_EQ(t.m_fScale, 2.0f);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(t.m_aRot[r][c], r == c ? 1.0f : 0.0f);
    // A first row of length 1.000005 is within tolerance: rows kept as they are, scale 1.
    Matrix4x4 near = Identity();
    near.m[0][0] = 1.000005f;
    near.m[3][0] = 9.0f;
    t.SetMatrix(near);
    EXPECT_EQ(t.m_fScale, 1.0f);
    EXPECT_EQ(t.m_aRot[0][0], 1.000005f);
    EXPECT_EQ(t.m_vPos.x, 9.0f);
}

TEST(MathTransform, InverseUndoesTheWorldMatrix)
{
    Transform t;
    Matrix4x4 R;
    t.SetRotation(*MatrixRotationAxis(&R, Vec3{1, 2, 3}, 0.9f));
    t.SetPosition(10, -4, 7);
    t.SetScale(3.0f);
    for (bool bIgnore : {false, true}) {
        Matrix4x4 W, Wi, P;
        t.GetMatrix(&W, bIgnore);
        t.GetInverseMatrix(&Wi, bIgnore);
        ExpectNearMatrix(*MatrixMultiply(&P, W, Wi), Identity(), 2e-5f);
    }
    Matrix4x4 W;
    t.GetMatrix(&W, false);
    Vec3 viaMatrix;
    Vec3TransformCoord(&viaMatrix, Vec3{1, 2, 3}, W);
    const Vec3 direct = t.TransformPoint(Vec3{1, 2, 3});
    ExpectVec(direct, viaMatrix.x, viaMatrix.y, viaMatrix.z, 1e-4f);

    Matrix4x4 G, Gt, P;
    t.GetRotationMatrix(&G);
    t.GetRotationMatrixTransposed(&Gt);
    EXPECT_EQ(G.m[3][0], 0.0f);
    EXPECT_EQ(G.m[3][3], 1.0f);
    EXPECT_EQ(G.m[0][1], Gt.m[1][0]);
    ExpectNearMatrix(*MatrixMultiply(&P, G, Gt), Identity(), 1e-6f);
}

TEST(MathTransform, PersistsThirteenFloatsInOrder)
{
    struct Recorder
    {
        std::vector<float> seen;
        int nFail = -1;
        const char* PersistFloat(float* f)
        {
            if (int(seen.size()) == nFail)
                return "Persist Error";
            seen.push_back(*f);
            return nullptr;
        }
    } rec;
    Transform t;
    t.SetPosition(4, 5, 6);
    t.SetScale(2);
    EXPECT_EQ(t.Persist(&rec), nullptr);
    EXPECT_EQ(rec.seen, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6, 2}));
    Recorder failing;
    failing.nFail = 9;
    EXPECT_STREQ(t.Persist(&failing), "Persist Error");
    EXPECT_EQ(failing.seen.size(), 9u);
}

TEST(MathRenderGeometry, LookAtFrame)
{
    LookAtFrame f;
    BuildLookAtFrame(&f, Vec3{0, 0, 0}, Vec3{0, 0, 10}, Vec3{0, 0, 1}); // up along the view
    ExpectVec(f.right, 1, 0, 0);
    ExpectVec(f.forward, 0, 0, 1);
    ExpectVec(f.up, 0, 1, 0);
    BuildLookAtFrame(&f, Vec3{0, 0, 0}, Vec3{0, 10, 0}, Vec3{0, 1, 0}); // vertical view: no fallback axis
    ExpectVec(f.right, 0, 0, 0);
    BuildLookAtFrame(&f, Vec3{1, 2, 3}, Vec3{11, 2, 3}, Vec3{0, 1, 0});
    ExpectVec(f.forward, 1, 0, 0);
    ExpectVec(f.right, 0, 0, -1);
    ExpectVec(f.up, 0, 1, 0);
    ExpectVec(f.origin, 1, 2, 3);
}

TEST(MathRenderGeometry, PlaneQuadsAndClipping)
{
    Vec3 q[4];
    PlaneToQuad(q, Plane{0, 0, 1, -5}); // z = 5
    for (const Vec3& c : q) {
        EXPECT_NEAR(c.z, 5.0f, 1e-3f);
        EXPECT_NEAR(std::fabs(c.x), 9999.0f, 1e-2f);
        EXPECT_NEAR(std::fabs(c.y), 9999.0f, 1e-2f);
    }
    PlaneToQuad(q, Plane{1, 0, 0, 2}); // x = -2, the auxiliary axis switches to y
    for (const Vec3& c : q)
        EXPECT_NEAR(c.x, -2.0f, 1e-3f);

    const Vec3 square[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    Vec3 out[8];
    EXPECT_EQ(ClipPolygonByPlane(square, 4, Plane{1, 0, 0, 5}, out), 4); // wholly kept
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i].x, square[i].x);
    EXPECT_EQ(ClipPolygonByPlane(square, 4, Plane{1, 0, 0, -5}, out), 0); // wholly dropped
    const int n = ClipPolygonByPlane(square, 4, Plane{1, 0, 0, 0}, out);  // cut through the centre
    ASSERT_EQ(n, 4);
    int nCrossings = 0;
    for (int i = 0; i < n; ++i) {
        EXPECT_GE(out[i].x, -1e-6f);
        nCrossings += std::fabs(out[i].x) < 1e-6f;
    }
    EXPECT_EQ(nCrossings, 2);
    EXPECT_EQ(ClipPolygonByPlane(square, 1, Plane{1, 0, 0, 0}, out), 0);
}

TEST(MathRenderGeometry, RayTriangle)
{
    const Vec3 c0{0, 0, 0}, c1{10, 0, 0}, c2{0, 10, 0};
    Vec3 hit;
    EXPECT_TRUE(IntersectRayWithTriangle(Vec3{2, 2, 5}, Vec3{0, 0, -1}, c0, c1, c2, &hit));
    ExpectVec(hit, 2, 2, 0);
    EXPECT_TRUE(IntersectRayWithTriangle(Vec3{2, 2, 500}, Vec3{0, 0, -1}, c0, c1, c2, nullptr)); // no upper bound
    EXPECT_FALSE(IntersectRayWithTriangle(Vec3{2, 2, 5}, Vec3{0, 0, 1}, c0, c1, c2, &hit));   // pointing away
    EXPECT_FALSE(IntersectRayWithTriangle(Vec3{-5, 2, 0}, Vec3{1, 0, 0}, c0, c1, c2, &hit));  // in the plane
    EXPECT_FALSE(IntersectRayWithTriangle(Vec3{8, 8, 5}, Vec3{0, 0, -1}, c0, c1, c2, &hit));  // outside
}

namespace {

// The ray/triangle test in its plain form: each quotient taken, then compared.
bool PlainRayTriangle(const Vec3& O, const Vec3& D, const Vec3& c0, const Vec3& c1, const Vec3& c2, Vec3* hit)
{
    const Vec3 e1 = Vec3Sub(c1, c0), e2 = Vec3Sub(c2, c0);
    const Vec3 P = Vec3Cross(D, e2);
    const float det = Vec3Dot(e1, P);
    if (det > -0.001f && det < 0.001f)
        return false;
    const Vec3 T = Vec3Sub(O, c0);
    const float u = Vec3Dot(T, P) / det;
    if (!(u >= 0.0f && u <= 1.0f))
        return false;
    const Vec3 Q = Vec3Cross(T, e1);
    const float v = Vec3Dot(D, Q) / det;
    if (!(v >= 0.0f && v <= 1.0f && u + v >= 0.0f && u + v <= 1.0f))
        return false;
    const float t = Vec3Dot(e2, Q) / det;
    if (!(t >= 0.0f))
        return false;
    *hit = Vec3{O.x + D.x * t, O.y + D.y * t, O.z + D.z * t};
    return true;
}

} // namespace

TEST(MathRenderGeometry, RayTriangleAnswersAsItsQuotientsDo)
{
    uint32_t u = 88172645u;
    auto unit = [&u] {
        u ^= u << 13, u ^= u >> 17, u ^= u << 5;
        return float(u % 2000001u) / 1000000.0f - 1.0f;
    };
    int nHits = 0, nMisses = 0;
    for (int i = 0; i < 200000; ++i)
    {
        // Corners from tiny (det near the tolerance) to large; rays aimed at a point of the
        // triangle's plane whose barycentric pair lies on, just inside or just outside an edge
        // or a corner, or anywhere near; some from behind, some along the plane.
        const float fSize = i % 5 == 0 ? 0.05f : i % 5 == 1 ? 3000.0f : 4.0f;
        auto corner = [&] { return Vec3{unit() * fSize, unit() * fSize, unit() * fSize}; };
        const Vec3 c0 = corner(), c1 = corner(), c2 = corner();
        const float aEdges[] = {0.0f, 1.0f, 1e-7f, -1e-7f, 1.0f + 1e-7f, 1.0f - 1e-7f, 0.5f};
        float a = (unit() + 1.0f) * 0.75f - 0.25f, b = (unit() + 1.0f) * 0.75f - 0.25f;
        if (i % 3 == 0)
            a = aEdges[u % 7];
        if (i % 4 == 0)
            b = i % 8 == 0 ? 1.0f - a : aEdges[(u >> 3) % 7];
        const Vec3 target = Vec3Add(c0, Vec3Add(Vec3{(c1.x - c0.x) * a, (c1.y - c0.y) * a, (c1.z - c0.z) * a},
                                                Vec3{(c2.x - c0.x) * b, (c2.y - c0.y) * b, (c2.z - c0.z) * b}));
        const Vec3 O = i % 7 == 0 ? target : Vec3{unit() * 50.0f, unit() * 50.0f, unit() * 50.0f};
        Vec3 D = Vec3Sub(target, O);
        if (i % 11 == 0)
            D = Vec3{-D.x, -D.y, -D.z};
        if (i % 13 == 0)
            D = Vec3Cross(Vec3Sub(c1, c0), Vec3Sub(c2, c0)); // across: the ray leaves the plane
        if (i % 17 == 0)
            D = Vec3Sub(c1, c0); // in the plane
        if (i % 1009 == 0)
            D.y = NAN;
        Vec3 got{7, 7, 7}, want{7, 7, 7};
        const bool bGot = IntersectRayWithTriangle(O, D, c0, c1, c2, &got);
        const bool bWant = PlainRayTriangle(O, D, c0, c1, c2, &want);
        ASSERT_EQ(bGot, bWant) << i;
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << i;
        (bGot ? nHits : nMisses) += 1;
    }
    // Both answers came often.
    EXPECT_GT(nHits, 20000);
    EXPECT_GT(nMisses, 20000);
}

TEST(MathRenderGeometry, MatrixHelpers)
{
    Matrix4x4 R, S, M, T, inv, P;
    MatrixRotationAxis(&R, Vec3{0, 1, 1}, 0.6f);
    MatrixMultiply(&M, *MatrixScaling(&S, 2, 3, 4), R);
    MatrixSetTranslation(&M, 5, -6, 7);
    MatrixInverseAffine(&inv, M);
    ExpectNearMatrix(*MatrixMultiply(&P, M, inv), Identity(), 1e-5f);
    Vec3 s;
    MatrixGetScale(&s, M);
    ExpectVec(s, 2, 3, 4);

    Matrix4x4 V;
    MatrixLookAt(&V, Vec3{3, 4, 5}, Vec3{0, 0, 0}, Vec3{0, 1, 0});
    Vec3 eye;
    ViewMatrixEyePosition(&eye, V);
    ExpectVec(eye, 3, 4, 5);

    MatrixTranslation(&T, 0, 0, 0);
    Matrix4x4 proj;
    MatrixPerspectiveFov(&proj, 1.0f, 1.5f, 1.0f, 100.0f);
    Vec4 before, after;
    Vec4Transform(&before, Vec4{1, 2, 30, 1}, proj);
    const float m32 = ProjectionReverseDepth(&proj);
    EXPECT_EQ(m32, proj.m[3][2]);
    Vec4Transform(&after, Vec4{1, 2, 30, 1}, proj);
    EXPECT_NEAR(after.z, before.w - before.z, 1e-4f);
    EXPECT_EQ(after.w, before.w);
}

TEST(MathRenderGeometry, DirectionsFromAngles)
{
    Vec4 d;
    DirectionFromAngles(&d, 0.0f, 0.0f);
    EXPECT_EQ(d.x, 1.0f);
    EXPECT_EQ(d.w, 1.0f);
    DirectionFromAngles(&d, 1.5707964f, 0.0f);
    EXPECT_NEAR(d.y, 1.0f, 1e-6f);
    DirectionFromAngles(&d, 0.0f, 1.5707964f); // turned about y: x goes to -z
    EXPECT_NEAR(d.z, -1.0f, 1e-6f);
    Vec4 a, b;
    DirectionFromDegrees(&a, 400.0f, -200.0f);
    DirectionFromDegrees(&b, 360.0f, -180.0f);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    DirectionFromDegrees(&a, NAN, 0.0f);
    DirectionFromDegrees(&b, 0.0f, 0.0f);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    DirectionFromDegrees(&a, -30.0f, 0.0f);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
}

TEST(MathRenderGeometry, SagParabolaPassesThroughItsEnds)
{
    float A, B, C;
    const float ax0 = SagParabola(0.0f, 10.0f, 100.0f, 30.0f, 5.0f, &A, &B, &C);
    EXPECT_FLOAT_EQ(ax0, 0.0f);
    EXPECT_NEAR(C, 10.0f, 1e-3f);
    EXPECT_NEAR(A * 100 * 100 + B * 100 + C, 30.0f, 1e-2f);
    EXPECT_GT(A, 0.0f); // sags below the chord
    const float ax1 = SagParabola(10.0f, 0.0f, 50.0f, 0.0f, 2.0f, &A, &B, &C);
    EXPECT_NEAR(ax1, A * 100.0f, 1e-4f);
    EXPECT_NEAR(A * 10 * 10 + B * 10 + C, 0.0f, 1e-3f);
    EXPECT_NEAR(A * 50 * 50 + B * 50 + C, 0.0f, 1e-3f);
}
