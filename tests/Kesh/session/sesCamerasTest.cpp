// The view camera's math (fields of view and their transitions, the projections, world points
// to pixels and back), the easing table and the controllers' move helpers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "Kesh/session/sesCameras.h"
#include "Tamb/math/mathFixed.h"
#include "Kesh/session/sesEasing.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"

using Vell::Camera;

namespace {

constexpr float fPi = 3.14159265358979f;

float Deg(float d)
{
    return d * fPi / 180.0f;
}

// A camera on a render target of a given size, with the map projection's inputs when given.
class TargetCamera : public Camera
{
public:
    TargetCamera(int32_t w, int32_t h) : m_nWidth(w), m_nHeight(h) {}
    void GetRenderTargetSize(int32_t& w, int32_t& h) const override
    {
        w = m_nWidth;
        h = m_nHeight;
    }
    bool GetMapProjection(Vec3& d, int32_t& W, int32_t& H) const override
    {
        d = m_vDirection;
        W = m_nMapWidth;
        H = m_nMapHeight;
        return m_bFrameData;
    }
    int32_t m_nWidth, m_nHeight;
    bool m_bFrameData = false;
    Vec3 m_vDirection{0.0f, 0.0f, -1.0f};
    int32_t m_nMapWidth = 0, m_nMapHeight = 0;
};

// At the origin looking along +y (right +x, up +z).
void LookAlongY(Camera& c, Vec3 pos = Vec3{0.0f, 0.0f, 0.0f})
{
    const float rows[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c.m_frame.m_aRot[r][k] = rows[r][k];
    c.m_frame.SetPosition(pos.x, pos.y, pos.z);
    c.UpdateFov();
    c.UpdateMatrices();
}

// Restores an int setting when the test ends.
struct IntSetting
{
    IntSetting(Kesh::LuaInt& v, int32_t n) : var(v), nSaved(v.m_nValue) { var.m_nValue = n; }
    ~IntSetting() { var.m_nValue = nSaved; }
    Kesh::LuaInt& var;
    int32_t nSaved;
};

} // namespace

TEST(CameraFov, DefaultsThenUpdateFovAtAspectOne)
{
    Camera c;
    EXPECT_EQ(std::bit_cast<uint32_t>(c.m_fFovX), 0x3fc90fdbu);
    EXPECT_EQ(std::bit_cast<uint32_t>(c.m_fFovY), 0x3fa4bc6au) << "1.287 until the first UpdateFov";
    EXPECT_EQ(c.m_fFovXTarget, c.m_fFovX);
    EXPECT_EQ(c.m_fNearZ, 1.0f);
    EXPECT_EQ(c.m_fFarZ, 2047.0f);
    EXPECT_FALSE(c.m_frame.HasPosition());
    c.UpdateFov();
    EXPECT_FLOAT_EQ(c.m_fFovY, fPi / 2);
    EXPECT_FLOAT_EQ(c.m_fFovX, fPi / 2);
    EXPECT_FLOAT_EQ(c.m_fFovYUnlimited, fPi / 2);
}

TEST(CameraFov, TransitionsRestartFromTheCurrentAngleAndEndOnTheTarget)
{
    Camera c;
    c.UpdateFov();
    c.SetFovX(3600, 2.0f); // 60 degrees over 2 s
    EXPECT_FLOAT_EQ(c.m_fFovX, fPi / 2) << "a timed change waits for the updates";
    c.AdvanceFovBlend(1.0f);
    c.UpdateFov();
    EXPECT_NEAR(c.m_fFovX, Deg(75.0f), 1e-6f);
    EXPECT_FLOAT_EQ(c.m_fFovBlendTime, 1.0f);
    c.AdvanceFovBlend(1.0f);
    c.UpdateFov();
    EXPECT_EQ(c.m_fFovX, c.m_fFovXTarget) << "the target exactly";
    EXPECT_EQ(c.m_fFovBlendTime, 0.0f);
    c.AdvanceFovBlend(5.0f);
    EXPECT_EQ(c.m_fFovBlendElapsed, 0.0f) << "no transition: the clock stands";

    // At once, in either axis; the vertical one through the aspect.
    c.m_fAspect = 2.0f;
    c.SetFovY(3600, 0.0f);
    EXPECT_NEAR(c.m_fFovY, Deg(60.0f), 1e-6f);
    EXPECT_NEAR(c.m_fFovX, 2.0f * std::atan(2.0f * std::tan(Deg(30.0f))), 1e-6f);
    c.SetFovX(5400, -1.0f);
    EXPECT_FLOAT_EQ(c.m_fFovX, fPi / 2);
}

TEST(CameraFov, TheEasingSettingShapesTransitions)
{
    for (const char* szName : {"QuinticIn", "no such curve"})
    {
        Kesh::Vars::vell_CameraFovEasing.Set(std::string(szName));
        Camera c;
        c.UpdateFov();
        c.SetFovX(3600, 2.0f);
        c.AdvanceFovBlend(1.0f);
        c.UpdateFov();
        // Half way in time: 1/32 of the way along the quintic curve (kept for an unknown name).
        EXPECT_NEAR(c.m_fFovX, Deg(90.0f - 30.0f / 32.0f), 1e-5f) << szName;
    }
    Kesh::Vars::vell_CameraFovEasing.Set(std::string("Linear"));
    Camera c;
    c.UpdateFov();
    c.SetFovX(3600, 2.0f);
    c.AdvanceFovBlend(1.0f);
    c.UpdateFov();
    EXPECT_NEAR(c.m_fFovX, Deg(75.0f), 1e-6f);
}

TEST(CameraFov, AutomaticModeFollowsTheAspect)
{
    const float fLow = Deg(60.0f), fHigh = Deg(90.0f);
    // The vertical angle of the high end: kept beyond it.
    const float fVertical = 2.0f * std::atan(std::tan(fHigh / 2) / 2.0f);
    const struct
    {
        float fAspect;
        float fWant;
    } cases[] = {{0.8f, fLow}, {1.0f, fLow}, {1.5f, Deg(75.0f)}, {2.0f, fHigh},
                 {2.5f, 2.0f * std::atan(std::tan(fVertical / 2) * 2.5f)}};
    for (const auto& k : cases)
    {
        Camera c;
        c.m_fAspect = k.fAspect;
        c.SetAutoFov(0.0f, fLow, 1.0f, fHigh, 2.0f);
        EXPECT_NEAR(c.m_fFovX, k.fWant, 1e-5f) << k.fAspect;
        EXPECT_EQ(c.m_fFovXTarget, fLow);
    }
    // A fixed angle switches it off.
    Camera c;
    c.m_fAspect = 2.5f;
    c.SetAutoFov(0.0f, fLow, 1.0f, fHigh, 2.0f);
    c.SetFovX(3600, 0.0f);
    EXPECT_EQ(c.m_fAutoAspectMin, 0.0f);
    EXPECT_NEAR(c.m_fFovX, fLow, 1e-6f);
}

TEST(CameraFov, VerticalLimitsClampButKeepTheUnlimitedAngles)
{
    IntSetting limits(Kesh::Vars::vell_FovAngleAutoLimits, 1);
    Kesh::Vars::vell_FovAngleAutoMinY.Set(40);
    Camera c;
    c.m_fAspect = 4.0f; // 90 degrees across: some 28 degrees high
    c.UpdateFov();
    const float fUnlimitedY = 2.0f * std::atan(1.0f / 4.0f);
    EXPECT_NEAR(c.m_fFovY, Deg(40.0f), 1e-6f);
    EXPECT_NEAR(c.m_fFovX, 2.0f * std::atan(std::tan(Deg(20.0f)) * 4.0f), 1e-6f);
    EXPECT_FLOAT_EQ(c.m_fFovXUnlimited, fPi / 2);
    EXPECT_NEAR(c.m_fFovYUnlimited, fUnlimitedY, 1e-6f);
    // The limit follows its setting.
    Kesh::Vars::vell_FovAngleAutoMinY.Set(20);
    c.UpdateFov();
    EXPECT_NEAR(c.m_fFovY, fUnlimitedY, 1e-6f);
    c.m_fAspect = 0.5f; // 126 degrees high: held at the upper limit
    c.UpdateFov();
    EXPECT_NEAR(c.m_fFovY, Deg(60.0f), 1e-6f);
    Kesh::Vars::vell_FovAngleAutoMinY.Set(40);
}

TEST(CameraMatrices, PerspectiveAndOrthographicProjections)
{
    Camera c;
    c.m_fAspect = 2.0f;
    c.m_fNearZ = 1.0f;
    c.m_fFarZ = 101.0f;
    c.m_fProjOffsetX = 0.25f;
    LookAlongY(c, Vec3{1.0f, 2.0f, 3.0f});
    const float s = 1.0f / std::tan(c.m_fFovY / 2);
    EXPECT_NEAR(c.m_mProj.m[0][0], s / 2.0f, 1e-6f);
    EXPECT_NEAR(c.m_mProj.m[1][1], s, 1e-6f);
    EXPECT_NEAR(c.m_mProj.m[2][2], 1.01f, 1e-6f);
    EXPECT_EQ(c.m_mProj.m[2][3], 1.0f);
    EXPECT_NEAR(c.m_mProj.m[3][2], -1.01f, 1e-6f);
    // The offset: x moves by 0.25 w.
    EXPECT_NEAR(c.m_mProj.m[2][0], 0.25f, 1e-6f);
    EXPECT_EQ(std::memcmp(&c.m_mProj, &c.m_mProj2, sizeof c.m_mProj), 0);
    // View: the inverse frame; its rotation part alone in m_mViewRot.
    EXPECT_FLOAT_EQ(c.m_mView.m[3][0], -1.0f);
    EXPECT_FLOAT_EQ(c.m_mView.m[3][1], -3.0f);
    EXPECT_FLOAT_EQ(c.m_mView.m[3][2], -2.0f);
    EXPECT_EQ(c.m_mViewRot.m[3][0], 0.0f);
    EXPECT_EQ(c.m_mViewRot.m[1][2], 1.0f);

    IntSetting ortho(Kesh::Vars::vell_Ortho, 1);
    IntSetting height(Kesh::Vars::vell_OrthoX, 20000); // 200 units high
    IntSetting scale(Kesh::Vars::vell_OrthoYScale, 2000);
    c.m_fProjOffsetX = 0.0f;
    c.UpdateMatrices();
    EXPECT_FLOAT_EQ(c.m_mProj.m[0][0], 2.0f / 400.0f);
    EXPECT_FLOAT_EQ(c.m_mProj.m[1][1], 2.0f / 100.0f);
    EXPECT_FLOAT_EQ(c.m_mProj.m[2][2], 0.01f);
    EXPECT_FLOAT_EQ(c.m_mProj.m[3][2], -0.01f);
    EXPECT_EQ(c.m_mProj.m[2][3], 0.0f);
    EXPECT_EQ(c.m_mProj.m[3][3], 1.0f);
    // A scale of 0 is no division by zero in integers.
    scale.var.m_nValue = 0;
    c.UpdateMatrices();
    EXPECT_EQ(c.m_mProj.m[1][1], 0.0f);
}

TEST(CameraMatrices, TheMapProjectionCoversTheMapFromAbove)
{
    IntSetting ortho(Kesh::Vars::vell_Ortho, 2);
    IntSetting top(Kesh::Vars::vell_OrthoTop, 100000);
    IntSetting bottom(Kesh::Vars::vell_OrthoBottom, 10000);
    TargetCamera c(800, 600);
    LookAlongY(c, Vec3{5.0f, 5.0f, 5.0f});
    const Matrix4x4 before = c.m_mProj;
    c.UpdateMatrices();
    EXPECT_EQ(std::memcmp(&before, &c.m_mProj, sizeof before), 0) << "no frame data: the projection stays";

    c.m_bFrameData = true;
    c.m_nMapWidth = 25600;
    c.m_nMapHeight = 12800;
    c.UpdateMatrices();
    Matrix4x4 I;
    MatrixIdentity(&I);
    EXPECT_EQ(std::memcmp(&I, &c.m_mView, sizeof I), 0) << "world space is view space";
    // Corners of the map (world units) at the top and bottom heights: screen corners, depth 0..1.
    const struct
    {
        Vec3 p;
        float x, y, z;
    } cases[] = {{{0, 0, 1000}, -1, 1, 0},   {{256, 0, 1000}, 1, 1, 0}, {{256, 128, 100}, 1, -1, 1},
                 {{0, 128, 100}, -1, -1, 1}, {{128, 64, 550}, 0, 0, 0.5f}};
    for (const auto& k : cases)
    {
        Vec3 r;
        Vec3TransformCoord(&r, k.p, c.m_mProj);
        EXPECT_NEAR(r.x, k.x, 1e-5f) << k.p.x << ", " << k.p.y;
        EXPECT_NEAR(r.y, k.y, 1e-5f) << k.p.x << ", " << k.p.y;
        EXPECT_NEAR(r.z, k.z, 1e-5f) << k.p.x << ", " << k.p.y;
    }
    // Sheared along the direction: a point one unit up lands where the direction takes it down
    // to the ground.
    c.m_vDirection = Vec3{1.0f, 0.5f, -1.0f};
    c.UpdateMatrices();
    Vec3 a, b;
    Vec3TransformCoord(&a, Vec3{100.0f, 50.0f, 101.0f}, c.m_mProj);
    Vec3TransformCoord(&b, Vec3{101.0f, 50.5f, 100.0f}, c.m_mProj);
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
}

TEST(CameraPixels, GameToScreenMirrorsPointsBehindTheCamera)
{
    TargetCamera c(1000, 1000);
    LookAlongY(c);
    const struct
    {
        Tamb::Point p;
        int32_t x, y;
        bool bResult;
    } cases[] = {
        {{0, 1000, 0}, 500, 500, true},    // 10 units ahead: the centre
        {{0, -1000, 0}, 500, 500, false},  // 10 behind: its mirror image ahead
        {{500, 1000, 0}, 750, 500, true},  // right and up half way to the edge
        {{-500, -1000, 500}, 250, 250, false},
        {{100000, 1000, 0}, 50500, 500, true}, // far to the side: off the target, still in front
        {{0, 50, 0}, 500, 500, false},        // in front of the near plane
    };
    for (const auto& k : cases)
    {
        int32_t px[2] = {-1, -1};
        EXPECT_EQ(c.GameToScreen(k.p, px), k.bResult) << k.p.x << ", " << k.p.y << ", " << k.p.z;
        EXPECT_EQ(px[0], k.x) << k.p.x << ", " << k.p.y << ", " << k.p.z;
        EXPECT_EQ(px[1], k.y) << k.p.x << ", " << k.p.y << ", " << k.p.z;
    }
}

// GameToScreen, one step after the other in scalar floats: the frame's side test and mirror,
// the point through the view then the projection, the division by w unless it is 1, the pixel
// truncated as TruncToInt32 does.
bool ScalarGameToScreen(const TargetCamera& c, const Tamb::Point& p, int32_t out[2])
{
    Vec3 q{float(p.x) * 0.01f, float(p.y) * 0.01f, float(p.z) * 0.01f};
    const Vec3 F = c.FrameRow(2);
    const float g = Vec3Dot(Vec3Sub(q, c.m_frame.m_vPos), F);
    if (g < 0.0001f)
        q = Vec3{q.x - 2.0f * g * F.x, q.y - 2.0f * g * F.y, q.z - 2.0f * g * F.z};
    Vec4 v, r;
    Vec3Transform(&v, q, c.m_mView);
    Vec4Transform(&r, v, c.m_mProj);
    if (r.w != 1.0f)
        r = Vec4{r.x / r.w, r.y / r.w, r.z / r.w, 1.0f};
    out[0] = Tamb::TruncToInt32(float(c.m_nWidth) * (r.x + 1.0f) * 0.5f);
    out[1] = Tamb::TruncToInt32(float(c.m_nHeight) * (1.0f - r.y) * 0.5f);
    const float n = c.m_fNearZ, f = c.m_fFarZ;
    return g >= 0.0001f && (f - n) * r.z + n > n;
}

TEST(CameraPixels, GameToScreenIsTheScalarProjectionBitForBit)
{
    TargetCamera c(1280, 720);
    // Turned and tilted, off the origin, with a projection offset: no matrix entry is 0 or 1.
    const float a = 0.7f, b = -0.4f;
    const Vec3 R{std::cos(a), std::sin(a), 0.0f}, F0{-std::sin(a), std::cos(a), 0.0f};
    const Vec3 F{F0.x * std::cos(b), F0.y * std::cos(b), std::sin(b)};
    const Vec3 U = Vec3Cross(R, F);
    const Vec3 rows[3] = {R, U, F};
    for (int r = 0; r < 3; ++r)
    {
        c.m_frame.m_aRot[r][0] = rows[r].x;
        c.m_frame.m_aRot[r][1] = rows[r].y;
        c.m_frame.m_aRot[r][2] = rows[r].z;
    }
    c.m_frame.SetPosition(12.5f, -7.25f, 30.0f);
    c.m_fAspect = 1280.0f / 720.0f;
    c.m_fProjOffsetX = 0.125f;
    for (const int32_t nOrtho : {0, 1})
    {
        // The orthographic projection leaves w at 1.
        IntSetting ortho(Kesh::Vars::vell_Ortho, nOrtho);
        IntSetting height(Kesh::Vars::vell_OrthoX, 20000);
        IntSetting scale(Kesh::Vars::vell_OrthoYScale, 2000);
        c.UpdateFov();
        c.UpdateMatrices();
        uint32_t u = 2463534242u;
        auto next = [&u] {
            u ^= u << 13, u ^= u >> 17, u ^= u << 5;
            return int32_t(u % 400001u) - 200000;
        };
        int nInFront = 0, nOffTarget = 0;
        for (int i = 0; i < 20000; ++i)
        {
            // Points near and far, ahead and behind; every eighth one close to the eye's plane,
            // where the pixel can leave the int range.
            const int32_t k = i % 4 == 3 ? 1 << 12 : 1;
            Tamb::Point p(next() * k, next() * k, next() / 4);
            if (i % 8 == 5)
            {
                const float fSide = float(next()) * 10.0f, fAhead = float(next() % 200) * 0.01f;
                p = Tamb::Point(int32_t(1250.0f + R.x * fSide + F.x * fAhead),
                                int32_t(-725.0f + R.y * fSide + F.y * fAhead),
                                int32_t(3000.0f + R.z * fSide + F.z * fAhead));
            }
            int32_t got[2] = {-1, -1}, want[2] = {-2, -2};
            const bool bGot = c.GameToScreen(p, got), bWant = ScalarGameToScreen(c, p, want);
            ASSERT_EQ(bGot, bWant) << nOrtho << ": " << p.x << ", " << p.y << ", " << p.z;
            ASSERT_EQ(got[0], want[0]) << nOrtho << ": " << p.x << ", " << p.y << ", " << p.z;
            ASSERT_EQ(got[1], want[1]) << nOrtho << ": " << p.x << ", " << p.y << ", " << p.z;
            nInFront += bGot;
            nOffTarget += got[0] == INT32_MIN || got[1] == INT32_MIN;
        }
        // Both kinds of answer were seen.
        EXPECT_GT(nInFront, 1000) << nOrtho;
        EXPECT_LT(nInFront, 19000) << nOrtho;
        if (nOrtho == 0)
        {
            EXPECT_GT(nOffTarget, 0);
        }
    }
}

TEST(CameraPixels, ScreenToGameAndGameToCamera)
{
    TargetCamera c(1000, 1000);
    LookAlongY(c, Vec3{1.0f, 2.0f, 3.0f});
    // The centre pixel's point lies just in front of the eye, at n f / (n + f).
    const int32_t centre[2] = {500, 500};
    float w[3];
    EXPECT_TRUE(c.ScreenToGame(centre, w));
    EXPECT_NEAR(w[0], 1.0f, 1e-4f);
    EXPECT_NEAR(w[1], 2.0f + 2047.0f / 2048.0f, 1e-4f);
    EXPECT_NEAR(w[2], 3.0f, 1e-4f);
    Tamb::Point g;
    EXPECT_TRUE(c.ScreenToGamePoint(centre, g));
    EXPECT_EQ(g, Tamb::Point(100, 300, 300));
    // A corner's line of sight: a point farther along it is seen at that pixel.
    const int32_t corner[2] = {100, 900};
    ASSERT_TRUE(c.ScreenToGame(corner, w));
    const Tamb::Point far(Vell::ToGameUnits(1.0f + (w[0] - 1.0f) * 50.0f), Vell::ToGameUnits(2.0f + (w[1] - 2.0f) * 50.0f),
                          Vell::ToGameUnits(3.0f + (w[2] - 3.0f) * 50.0f));
    int32_t px[2];
    EXPECT_TRUE(c.GameToScreen(far, px));
    EXPECT_NEAR(px[0], 100, 1);
    EXPECT_NEAR(px[1], 900, 1);

    // A frame of scale 0 has no inverse: the answer is the frame's position.
    c.m_frame.m_fScale = 0.0f;
    c.UpdateMatrices();
    w[0] = w[1] = w[2] = -7.0f;
    EXPECT_TRUE(c.ScreenToGame(centre, w));
    EXPECT_EQ(w[0], 1.0f);
    EXPECT_EQ(w[1], 2.0f);
    EXPECT_EQ(w[2], 3.0f);

    // From another eye along the same direction (z up); nothing written behind that eye.
    TargetCamera d(1000, 1000);
    LookAlongY(d);
    int32_t q[2] = {-1, -1};
    EXPECT_TRUE(d.GameToCamera(Tamb::Point(500, 2000, 0), Tamb::Point(500, 1000, 0), q));
    EXPECT_EQ(q[0], 500);
    EXPECT_EQ(q[1], 500);
    q[0] = q[1] = -1;
    EXPECT_FALSE(d.GameToCamera(Tamb::Point(500, 0, 0), Tamb::Point(500, 1000, 0), q));
    EXPECT_EQ(q[0], -1);
}

TEST(CameraPixels, AspectFromTheViewportOrTheTarget)
{
    TargetCamera c(1280, 720);
    c.SetAspectFromViewport(Tamb::Box());
    EXPECT_FLOAT_EQ(c.m_fAspect, 1280.0f / 720.0f);
    c.SetAspectFromViewport(Tamb::Box(Tamb::Point(10, 10), Tamb::Point(110, 60)));
    EXPECT_FLOAT_EQ(c.m_fAspect, 2.0f);
    // Extreme boxes do not overflow.
    c.SetAspectFromViewport(Tamb::Box(Tamb::Point(INT32_MIN, 0), Tamb::Point(INT32_MAX, 1)));
    EXPECT_GT(c.m_fAspect, 4e9f);
    // No target: the aspect stays.
    TargetCamera none(0, 0);
    none.m_fAspect = 1.5f;
    none.SetAspectFromViewport(Tamb::Box());
    EXPECT_EQ(none.m_fAspect, 1.5f);
    EXPECT_EQ(Vell::ToGameUnits(-1.2345f), -123);
    EXPECT_EQ(Vell::ToGameUnits(1.2345f), 123);
}

TEST(Easing, TableLookupsAndCurves)
{
    EXPECT_EQ(Vell::FindEasingFunction("sininout"), Vell::GetEasing(9));
    EXPECT_EQ(Vell::FindEasingFunction("LINEAR"), Vell::GetEasing(0));
    EXPECT_EQ(Vell::FindEasingFunction("Sine"), nullptr);
    EXPECT_EQ(Vell::FindEasingFunction(nullptr), nullptr);
    EXPECT_EQ(Vell::GetEasing(10), nullptr);
    EXPECT_EQ(Vell::GetEasingPosition(-1), nullptr);
    // Every curve starts at S and ends at S + delta; its velocity is the slope of its position.
    const Vec3 S{1.0f, 2.0f, 3.0f}, D{3.0f, -4.0f, 2.0f};
    for (int i = 0; i < Vell::nEasings; ++i)
    {
        const Vell::EasingEntry& e = *Vell::GetEasing(i);
        const Vec3 a = e.pfnPosition(0.0f, S, D, 2.0f), b = e.pfnPosition(2.0f, S, D, 2.0f);
        EXPECT_NEAR(a.x, 1.0f, 1e-6f) << e.szName;
        EXPECT_NEAR(b.y, -2.0f, 1e-5f) << e.szName;
        for (float t : {0.3f, 0.9f, 1.4f})
        {
            const Vec3 p0 = e.pfnPosition(t - 0.001f, S, D, 2.0f), p1 = e.pfnPosition(t + 0.001f, S, D, 2.0f);
            const Vec3 v = e.pfnVelocity(t, D, 2.0f);
            EXPECT_NEAR(v.x, (p1.x - p0.x) / 0.002f, 0.02f) << e.szName << " at " << t;
            EXPECT_NEAR(v.z, (p1.z - p0.z) / 0.002f, 0.02f) << e.szName << " at " << t;
        }
        EXPECT_EQ(e.pfnDuration != nullptr, i == Vell::easeSinOut) << e.szName;
    }
    // SinOut over a distance of 5 starting at speed 10: pi / 4 s.
    const Vell::EasingDurationFn dur = Vell::GetEasingDuration(Vell::easeSinOut);
    EXPECT_NEAR(dur(10.0f, Vec3{3.0f, 4.0f, 0.0f}), fPi / 4, 1e-6f);
    EXPECT_EQ(dur(-0.0f, Vec3{3.0f, 4.0f, 0.0f}), 0.0f);
    const Vec3 v0 = Vell::GetEasingVelocity(Vell::easeSinOut)(0.0f, Vec3{3.0f, 4.0f, 0.0f}, fPi / 4);
    EXPECT_NEAR(std::sqrt(v0.x * v0.x + v0.y * v0.y), 10.0f, 1e-4f);
}

TEST(MoveHelpers, InterpolatePoint)
{
    const Tamb::Point a(100, 200, 300), b(300, 0, 500);
    const Tamb::Point a2(100, 200), b2(300, 0);
    const struct
    {
        Tamb::Point from, to;
        int32_t t0, t1, t;
        Tamb::Point want;
    } cases[] = {
        {a, b, 1000, 2000, 1000, a},                               // t = t0
        {a, b, 1000, 2000, 500, a},                                // before
        {a, b, 1000, 2000, 1500, {200, 100, 400}},                 // half way
        {a, b, 1000, 2000, 3000, {500, -200, 700}},                // extrapolated
        {a, b, 1000, 1000, 1500, {100, 200, Tamb::nInvalidZ}},     // t1 = t0
        {a2, b, 0, 10, 5, {200, 100, Tamb::nInvalidZ}},            // an unset z stays unset
        {a, b2, 0, 10, 5, {200, 100, Tamb::nInvalidZ}},
        {a, b, 0, 3, 1, {166, 134, 366}},                          // truncated toward zero
        {a, b, 10, 0, 20, {-100, 400, 100}},                       // a span that runs back
    };
    for (const auto& k : cases)
    {
        Tamb::Point out;
        InterpolatePoint(out, k.from, k.to, k.t0, k.t1, k.t);
        EXPECT_EQ(out, k.want) << k.t0 << " " << k.t1 << " " << k.t;
    }
    // Products past 32 bits wrap as the callers' 32-bit sums do: no fault.
    Tamb::Point out;
    InterpolatePoint(out, Tamb::Point(INT32_MIN, 0, 0), Tamb::Point(INT32_MAX, 0, 0), INT32_MIN, -1, INT32_MAX);
    EXPECT_EQ(out, Tamb::Point(INT32_MIN, 0, 0));
}

TEST(Controllers, FramesLocksAndTheFlyingCamera)
{
    Kesh::SetViewCameraFactory(nullptr);
    Kesh::ViewsLayout views;
    views.SetViewCount(2);
    // The lock goes with the view: a locked flying camera hands it to the strategy camera.
    views.ActivateCamera(Kesh::ckFlying, 0);
    views.LockCamera(0);
    views.ActivateCamera(Kesh::ckRts, 0);
    EXPECT_TRUE(views.IsCameraLocked(0));
    views.ActivateCamera(Kesh::ckRts, 1);
    EXPECT_FALSE(views.IsCameraLocked(1));
    for (Vell::FrameController* c : {static_cast<Vell::FrameController*>(views.GetView(0)->m_pFlyingCam),
                                     static_cast<Vell::FrameController*>(views.GetMaxCam(0)),
                                     static_cast<Vell::FrameController*>(views.GetRtsCam(0)),
                                     static_cast<Vell::FrameController*>(views.GetThirdPersonCam(0))})
    {
        EXPECT_EQ(c->GetClassId(), 0x6663746cu);
        float v[3] = {1, 1, 1};
        c->GetVelocity(v);
        EXPECT_EQ(v[0] + v[1] + v[2], 0.0f);
    }

    // The flying camera looks from eye to look-at and takes its angles from there.
    views.ActivateCamera(Kesh::ckFlying, 1);
    Vell::FlyingCam* fly = views.GetView(1)->m_pFlyingCam;
    fly->SetPosLookAt(Tamb::Point(0, 0, 1000), Tamb::Point(1000, 0, 0));
    const Transform& t = views.GetView(1)->m_Frame;
    EXPECT_FLOAT_EQ(t.m_vPos.z, 10.0f);
    EXPECT_NEAR(t.m_aRot[2][0], std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(t.m_aRot[2][2], -std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(fly->m_fYaw, fPi / 2, 1e-6f);
    EXPECT_NEAR(fly->m_fPitch, fPi / 4, 1e-6f);
    Tamb::Point pos, lookAt;
    Vell::FrameController::GetPosLookAt(pos, lookAt, t);
    EXPECT_EQ(pos, Tamb::Point(0, 0, 1000));
    EXPECT_EQ(lookAt, Tamb::Point(353, 0, 646));

    // Roll: equal points leave the frame alone.
    const Transform before = t;
    Vell::SetFrameLookAtRoll(fly, Tamb::Point(5, 5, 5), Tamb::Point(5, 5, 5), 0.3f);
    EXPECT_EQ(std::memcmp(&before, &t, sizeof t), 0);
    Vell::SetFrameLookAtRoll(fly, Tamb::Point(0, 0, 0), Tamb::Point(0, 0, 100000), 0.0f); // along up
    EXPECT_EQ(std::memcmp(&before, &t, sizeof t), 0);
    views.ReleaseCameras();
}
