// The gizmos' geometry kit: units and scale, the frame's axes, the cursor ray, the mesh builders'
// shapes and the ray tests; and the parts drawn through Gr on the OpenGL device (llvmpipe) over a
// scene that would hide them, compared with a golden picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/input/inCursor.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathTransform.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reServices.h"
#include "Vell/debug/reGr.h"
#include "Vell/device/reImmediateDraw.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/shaders/reShaderEffect.h"
#include "edGizmoGeometry.h"
#include "edMoveGizmo.h"
#include "glTestFixture.h"
#include "goldenImage.h"
#include "objects/objTestWorld.h"

using namespace EDIT;

namespace {

::testing::AssertionResult Near(const Vec3& a, const Vec3& b, float fTolerance = 1e-5f)
{
    if (std::fabs(a.x - b.x) <= fTolerance && std::fabs(a.y - b.y) <= fTolerance && std::fabs(a.z - b.z) <= fTolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                         << ", " << b.z << ")";
}

float Length(const Vec3& v) { return std::sqrt(Vec3Dot(v, v)); }

const Vec3 vMissPoint{fGizmoMiss, fGizmoMiss, fGizmoMiss};

} // namespace

// The rows a gizmo relies on, one per line.
TEST(GizmoGeometry, UnitsScaleAxesAndRay)
{
    // World integers and back.
    EXPECT_EQ(GizmoToWorld(1.0f), 100);
    EXPECT_EQ(GizmoToWorld(-1.0f), -99);
    EXPECT_EQ(GizmoToWorld(0.004f), 0);
    EXPECT_EQ(GizmoToWorld(1e30f), INT32_MAX);
    EXPECT_EQ(GizmoToWorld(std::nanf("")), INT32_MIN);

    // The eye 2000 and 4000 world units away.
    const Vec3 centre = GizmoFromWorld(Tamb::Point(5000, 7000, 300));
    EXPECT_FLOAT_EQ(GizmoScale(GizmoFromWorld(Tamb::Point(5000 + 1200, 7000 - 1600, 300)), centre, 20.0f), 1.0f);
    EXPECT_FLOAT_EQ(GizmoScale(GizmoFromWorld(Tamb::Point(5000, 7000, 4300)), centre, 20.0f), 2.0f);

    Vec3 X, Y, Z;
    GizmoWorldAxes(X, Y, Z);
    EXPECT_TRUE(Near(X, {1, 0, 0}) && Near(Y, {0, -1, 0}) && Near(Z, {0, 0, 1}));

    // 90 arc-minutes about +z: one whole degree, right-handed (+x toward +y); the local Y is the
    // turned +y.
    const float c1 = std::cos(0.017453292f), s1 = std::sin(0.017453292f);
    GizmoAxesFromAxisAngle(Tamb::Point(0, 0, 4096), 90, X, Y, Z);
    EXPECT_TRUE(Near(X, {c1, s1, 0}));
    EXPECT_TRUE(Near(Y, {-s1, c1, 0}));
    EXPECT_TRUE(Near(Z, {0, 0, 1}));
    GizmoAxesFromAxisAngle(Tamb::Point(0, 0, 4096), -119, X, Y, Z);
    EXPECT_TRUE(Near(X, {c1, -s1, 0})) << "truncated toward zero";
    GizmoAxesFromAxisAngle(Tamb::Point(0, 0, 4096), 5400, X, Y, Z);
    EXPECT_TRUE(Near(Y, {-1, 0, 0}, 1e-6f)) << "a quarter turn takes +y to -x";
    {
        kesh_test::TestWorld world;
        world.AddClass("Crate");
        Kesh::GameObject* p = world.Place("Crate", Tamb::Point(1000, 1000, 0));
        ASSERT_NE(p, nullptr);
        p->m_nAxis[0] = 0, p->m_nAxis[1] = 0, p->m_nAxis[2] = 4096;
        p->m_nAngle = 90;
        GizmoGetObjectAxes(p, X, Y, Z);
        EXPECT_TRUE(Near(X, {c1, s1, 0})) << "the object's own axis and angle";
    }

    // The cursor ray: a client width of 0 is a 1024 x 768 window; the centre pixel looks along
    // the view; the near plane's half extents reach the corners.
    GizmoView v;
    v.eye = {10, 20, 30};
    v.forward = {0, 1, 0}, v.right = {1, 0, 0}, v.up = {0, 0, 1};
    v.fNear = 2.0f, v.fFovX = 1.2f, v.fFovY = 0.9f;
    Vec3 e0, d0, e1, d1, e2, d2;
    GizmoCursorRay(v, 100, 50, 0, 0, e0, d0);
    GizmoCursorRay(v, 100, 50, 1024, 768, e1, d1);
    GizmoCursorRay(v, 100, 50, 800, 600, e2, d2);
    EXPECT_TRUE(Near(e0, v.eye));
    EXPECT_TRUE(Near(d0, d1, 0.0f));
    EXPECT_FALSE(Near(d0, d2, 1e-3f));
    GizmoCursorRay(v, 512, 384, 0, 0, e0, d0);
    EXPECT_TRUE(Near(d0, {0, 1, 0}));
    Vec3 right, up;
    GizmoViewHalfExtents(v, right, up);
    EXPECT_TRUE(Near(right, {2.0f * std::tan(0.6f), 0, 0}) && Near(up, {0, 0, 2.0f * std::tan(0.45f)}));
    GizmoCursorRay(v, 0, 0, 0, 0, e0, d0);
    Vec3 corner;
    Vec3Normalize(&corner, Vec3{-right.x, 2.0f, up.z});
    EXPECT_TRUE(Near(d0, corner)) << "the upper left corner";
    // The plane through the ray holds it; the X axis line meets it under the cursor.
    Plane plane;
    GizmoPlaneThroughRay(e2, d2, Vec3{1, 0, 0}, plane);
    for (float t : {0.0f, 5.0f, 50.0f})
    {
        const Vec3 p = Vec3Add(e2, Vec3{d2.x * t, d2.y * t, d2.z * t});
        EXPECT_NEAR(plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d, 0.0f, 1e-3f);
    }

    // Perpendiculars, also to axis-near directions.
    for (const Vec3& d : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}, Vec3{0.6f, 0, 0.8f}, Vec3{0.0005f, 0, -1}})
    {
        const Vec3 u = GizmoPerpendicular(Vec3{3, -2, 7}, d);
        EXPECT_NEAR(Vec3Dot(u, d), 0.0f, 1e-5f);
        EXPECT_NEAR(Length(u), 1.0f, 1e-5f);
    }
    EXPECT_TRUE(Near(RotatePointAboutAxis(Vec3{0, 1, 0}, Vec3{0, 0, 1}, 1.5707964f), {-1, 0, 0}, 1e-6f));
    GizmoPoints pts = {{1, 2, 3}, {0, 0, 0}};
    OffsetPoints(pts, Vec3{1, 1, 1});
    EXPECT_TRUE(Near(pts[0], {2, 3, 4}) && Near(pts[1], {1, 1, 1}));
}

// The mouse ray goes through the current view's camera: its frame, near plane and angles, the
// mouse position and the client size; the plane asked for holds the ray.
TEST(GizmoGeometry, MouseRayThroughTheCurrentView)
{
    Vec3 eye, dir;
    Kesh::ViewsLayout views;
    Kesh::ViewsLayout* pOld = Kesh::GetObjectWorld().pViews;
    Kesh::GetObjectWorld().pViews = &views;
    views.SetViewCount(1);
    EXPECT_FALSE(GizmoGetMouseRay(eye, dir, nullptr, Vec3{1, 0, 0})) << "no camera placed";
    views.ActivateCamera(Kesh::ckMax, 0);
    views.GetMaxCam(0)->PlaceFrame(Tamb::Point(100, 200, 300), Tamb::Point(1100, 700, 300), false);
    views.UpdateCameras(0.0f);
    GizmoView v;
    ASSERT_TRUE(GetCurrentGizmoView(v));
    const Vell::Camera& c = *views.GetCamera(0);
    EXPECT_TRUE(Near(v.eye, c.m_frame.m_vPos));
    EXPECT_TRUE(Near(v.right, c.FrameRow(0)) && Near(v.up, c.FrameRow(1)));
    EXPECT_NEAR(Length(v.forward), 1.0f, 1e-6f);
    EXPECT_EQ(v.fNear, c.m_fNearZ);
    EXPECT_EQ(v.fFovX, c.m_fFovX);
    const Tamb::Point m = Tamb::GetMousePos(), s = Tamb::GetClientSize();
    Vec3 e0, d0;
    GizmoCursorRay(v, m.x, m.y, s.x, s.y, e0, d0);
    Plane plane;
    ASSERT_TRUE(GizmoGetMouseRay(eye, dir, &plane, Vec3{0, 0, 1}));
    EXPECT_TRUE(Near(eye, e0, 0.0f) && Near(dir, d0, 0.0f));
    const Vec3 far = Vec3Add(eye, Vec3{dir.x * 30, dir.y * 30, dir.z * 30});
    EXPECT_NEAR(plane.a * far.x + plane.b * far.y + plane.c * far.z + plane.d, 0.0f, 1e-3f);
    Vec3 right, up;
    ASSERT_TRUE(GizmoViewHalfExtents(right, up));
    EXPECT_NEAR(Length(right), c.m_fNearZ * std::tan(c.m_fFovX * 0.5f), 1e-5f);
    views.ReleaseCameras();
    Kesh::GetObjectWorld().pViews = pOld;
}

// The builders' point counts, and that the points lie where the shape is.
TEST(GizmoGeometry, MeshShapes)
{
    GizmoPoints strip, fan;
    const Vec3 S{0, 0, 0}, E{0, 0, 4};
    BuildCylinderMesh(strip, 0.1f, 0.3f, S, E, 10);
    ASSERT_EQ(strip.size(), 22u);
    EXPECT_TRUE(Near(strip[20], strip[0], 0.0f) && Near(strip[21], strip[1], 0.0f)) << "closed";
    for (size_t i = 0; i < strip.size(); ++i)
    {
        const bool bEnd = i % 2 == 0;
        EXPECT_NEAR(strip[i].z, bEnd ? 4.0f : 0.0f, 1e-5f) << i;
        EXPECT_NEAR(std::hypot(strip[i].x, strip[i].y), bEnd ? 0.3f : 0.1f, 1e-5f) << i;
    }
    BuildCylinderMesh(strip, 1, 1, S, E, 3);
    EXPECT_EQ(strip.size(), 10u) << "odd counts end on the full turn";
    EXPECT_TRUE(Near(strip[6], strip[0], 1e-5f));
    const Vec3* pData = strip.data();
    BuildCylinderMesh(strip, 1, 1, S, E, 2);
    EXPECT_EQ(strip.data(), pData) << "refilled in place";
    BuildCylinderMesh(strip, 1, 1, S, E, 0);
    EXPECT_EQ(strip.size(), 6u) << "a count below 1 counts as 1";

    BuildConeMesh(fan, 0.45f, Vec3{4, 0, 0}, Vec3{5, 0, 0}, 10);
    ASSERT_EQ(fan.size(), 12u);
    EXPECT_TRUE(Near(fan[0], {5, 0, 0}));
    EXPECT_TRUE(Near(fan[11], fan[1], 1e-6f));
    for (size_t i = 1; i < fan.size(); ++i)
    {
        EXPECT_NEAR(fan[i].x, 4.0f, 1e-5f);
        EXPECT_NEAR(std::hypot(fan[i].y, fan[i].z), 0.45f, 1e-5f);
    }

    GizmoStrips torus;
    const Vec3 C{1, 2, 3};
    BuildTorusMesh(torus, 5.0f, 0.3f, C, Vec3{1, 2, 4}, 10, 10);
    ASSERT_EQ(torus.size(), 10u);
    for (const GizmoPoints& s : torus)
    {
        ASSERT_EQ(s.size(), 22u);
        for (const Vec3& p : s)
        {
            // Distance from the ring circle (radius 5 in the plane z = 3 round C) is the tube's.
            const float fRing = std::hypot(p.x - C.x, p.y - C.y) - 5.0f;
            EXPECT_NEAR(std::hypot(fRing, p.z - C.z), 0.3f, 1e-4f);
        }
    }
    // Neighbouring strips share their seam: end 1 of one is end 0 of the next.
    EXPECT_TRUE(Near(torus[0][0], torus[1][1], 1e-4f));
    EXPECT_TRUE(Near(torus[9][0], torus[0][1], 1e-4f)) << "the ring closes";

    GizmoStrips sphere;
    BuildBandSphereMesh(sphere, C, 2.0f, 8, 4);
    ASSERT_EQ(sphere.size(), 4u);
    for (const GizmoPoints& s : sphere)
        for (const Vec3& p : s)
        {
            const Vec3 r = Vec3Sub(p, C);
            EXPECT_NEAR(Length(r), 2.0f, 1e-3f);
        }
    EXPECT_NEAR(sphere[0][1].x, C.x - 2.0f, 1e-5f) << "the first band starts at the pole along X";
}

TEST(GizmoGeometry, RayTests)
{
    // Enlarged by 1.4 about the centroid the triangle reaches a point the plain one misses.
    const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0}, down{0, 0, -1};
    Vec3 hit{};
    EXPECT_FALSE(PickTriangle(Vec3{0.55f, 0.55f, 5}, down, a, b, c, 1.0f, &hit));
    EXPECT_TRUE(PickTriangle(Vec3{0.55f, 0.55f, 5}, down, a, b, c, 1.4f, &hit));
    EXPECT_TRUE(Near(hit, {0.55f, 0.55f, 0}));
    EXPECT_FALSE(PickTriangle(Vec3{0.6f, 0.6f, 5}, down, a, b, c, 1.4f)) << "past the enlarged edge";
    EXPECT_FALSE(PickTriangle(Vec3{0.2f, 0.2f, -5}, down, a, b, c, 1.0f)) << "behind the origin";

    // A fan of two points is its first, degenerate triangle: never a hit, even through p0.
    const Vec3 centre{10, 10, 0};
    GizmoPoints fan = {{0, 0, 0}, {1, 0, 0}};
    hit = Vec3{};
    EXPECT_FALSE(PickTriangleFan(Vec3{10.0f, 10.0f, 5}, down, centre, fan, true, &hit));
    EXPECT_TRUE(Near(hit, vMissPoint, 0.0f)) << "a miss leaves the far point";
    fan.push_back({0, 1, 0});
    EXPECT_TRUE(PickTriangleFan(Vec3{10.2f, 10.2f, 5}, down, centre, fan, false, &hit));
    EXPECT_TRUE(Near(hit, {10.2f, 10.2f, 0}));

    // Strips: the odd triangle's winding is turned, so both halves of a quad hit, with the
    // centre added; fewer than three points never hit.
    const GizmoPoints quad = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
    EXPECT_TRUE(PickTriangleStrip(Vec3{10.2f, 10.2f, 5}, down, centre, quad, false, &hit));
    EXPECT_TRUE(PickTriangleStrip(Vec3{10.8f, 10.8f, 5}, down, centre, quad, false, &hit));
    EXPECT_TRUE(Near(hit, {10.8f, 10.8f, 0}));
    EXPECT_FALSE(PickTriangleStrip(Vec3{0.5f, 0.5f, 5}, down, centre, quad, true, &hit)) << "without the centre";
    EXPECT_FALSE(PickTriangleStrip(Vec3{10.1f, 10.1f, 5}, down, centre, GizmoPoints(quad.begin(), quad.begin() + 2),
                                   true, &hit));

    // Bounding spheres: ahead or from inside lets the triangles run; beside or behind does not.
    const GizmoBoundSphere s{{0, 0, 2}, 1.0f};
    EXPECT_TRUE(PickSphere(Vec3{10, 10, 10}, down, centre, s));
    EXPECT_TRUE(PickSphere(Vec3{10, 10, 2}, down, centre, s));
    EXPECT_FALSE(PickSphere(Vec3{12, 10, 10}, down, centre, s));
    EXPECT_FALSE(PickSphere(Vec3{10, 10, -5}, down, centre, s));

    // A built arrow: the ray down the middle of a cylinder's side hits it.
    GizmoPoints shaft;
    BuildCylinderMesh(shaft, 0.1f, 0.1f, Vec3{0, 0, 0}, Vec3{4, 0, 0}, 10);
    EXPECT_TRUE(PickTriangleStrip(Vec3{12, 10, 5}, down, centre, shaft, false, &hit));
    EXPECT_NEAR(hit.z, 0.1f, 0.02f);
    EXPECT_FALSE(PickTriangleStrip(Vec3{12, 10.5f, 5}, down, centre, shaft, true, &hit));
}

namespace {

// A strip's or fan's pick as each triangle taken in turn with PickTriangle.
bool OneByOne(const Vec3& o, const Vec3& d, const Vec3& centre, const GizmoPoints& q, bool bFan, bool bEnlarged,
              Vec3& hit)
{
    const float f = bEnlarged ? 1.4f : 1.0f;
    auto at = [&](size_t i) { return Vec3Add(centre, q[i]); };
    if (bFan)
    {
        for (size_t i = 0; i + 1 < q.size(); ++i)
            if (PickTriangle(o, d, at(0), at(i), at(i + 1), f, &hit))
                return true;
    }
    else
    {
        for (size_t i = 0; i + 2 < q.size(); ++i)
            if (i % 2 == 0 ? PickTriangle(o, d, at(i), at(i + 1), at(i + 2), f, &hit)
                           : PickTriangle(o, d, at(i), at(i + 2), at(i + 1), f, &hit))
                return true;
    }
    hit = vMissPoint;
    return false;
}

} // namespace

// The strip and fan picks test several triangles at once before the single tests: the answer and
// the hit point are those of the triangles one by one, for every length (the last group partly
// filled, strips past the grouped length), plain and enlarged, with rays through corners, along
// edges and past them, and degenerate triangles among the others.
TEST(GizmoGeometry, StripAndFanPicksAnswerAsTheTrianglesOneByOne)
{
    uint32_t u = 362436069u;
    auto unit = [&u] {
        u ^= u << 13, u ^= u >> 17, u ^= u << 5;
        return float(u % 2000001u) / 1000000.0f - 1.0f;
    };
    const Vec3 centre{30.0f, -12.0f, 5.0f};
    int nHits = 0, nMisses = 0;
    for (int nPoints : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 22, 62, 127, 128, 129, 140})
        for (int nShape = 0; nShape < 40; ++nShape)
        {
            const size_t n = size_t(nPoints);
            // A wavy ribbon around the centre; a repeated point now and then.
            GizmoPoints q;
            for (size_t i = 0; i < n; ++i)
            {
                const float s = float(i / 2) * 0.7f;
                q.push_back(Vec3{s + unit() * 0.3f, float(i % 2) * 1.5f + unit() * 0.3f, std::sin(s) + unit() * 0.5f});
                if (nShape % 5 == 0 && i % 7 == 3)
                    q.back() = q[i - 1];
            }
            for (int nRay = 0; nRay < 60; ++nRay)
            {
                Vec3 target{unit() * 5.0f + 3.0f, unit() * 2.0f + 0.75f, unit() * 1.5f};
                if (!q.empty() && nRay % 3 != 0)
                {
                    // A corner, or a point along an edge between two of the points, or just past it.
                    const size_t i = u % q.size(), j = (i + 1 + (u >> 5) % 2) % q.size();
                    const float aAlong[] = {0.0f, 0.5f, 1.0f, 1.0000001f, -1e-7f, 0.9999999f};
                    const float a = aAlong[(u >> 9) % 6];
                    target = Vec3Add(q[i], Vec3{(q[j].x - q[i].x) * a, (q[j].y - q[i].y) * a, (q[j].z - q[i].z) * a});
                }
                target = Vec3Add(centre, target);
                const Vec3 o{centre.x + unit() * 20.0f, centre.y + unit() * 20.0f, centre.z + 10.0f + unit() * 5.0f};
                const Vec3 d = nRay % 9 == 0 ? Vec3Sub(o, target) : Vec3Sub(target, o);
                for (bool bFan : {false, true})
                    for (bool bEnlarged : {false, true})
                    {
                        Vec3 got{1, 2, 3}, want{4, 5, 6};
                        const bool bGot = bFan ? PickTriangleFan(o, d, centre, q, bEnlarged, &got)
                                               : PickTriangleStrip(o, d, centre, q, bEnlarged, &got);
                        const bool bWant = OneByOne(o, d, centre, q, bFan, bEnlarged, want);
                        ASSERT_EQ(bGot, bWant) << n << " " << nShape << " " << nRay << " " << bFan << bEnlarged;
                        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                            << n << " " << nShape << " " << nRay << " " << bFan << bEnlarged;
                        (bGot ? nHits : nMisses) += 1;
                    }
            }
        }
    EXPECT_GT(nHits, 5000);
    EXPECT_GT(nMisses, 5000);
}

namespace {

constexpr int32_t nWidth = 320, nHeight = 240;

class GizmoGL : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(nWidth, nHeight));
        ASSERT_TRUE(MountShaderCache(gl_test::BuildFolder("gizmo_gl_tests")));
        ASSERT_EQ(Vell::g_pEngine, nullptr);
        Vell::CreateImmediateBuffers();
        Vell::GrDone();
        Vell::GrInit();
        m_Saved = Vell::g_EffectInputs;
    }
    void TearDown() override
    {
        Vell::g_EffectInputs = m_Saved;
        Vell::GrDone();
        Vell::DestroyImmediateBuffers();
        GLFixture::TearDown();
    }
    Vell::TEffectInputs m_Saved;
};

} // namespace

// A move-gizmo-like set of parts (three arrows of cylinder strips and cone fans, a ring of torus
// strips, a band sphere in the sphere colour) drawn twice, as the move and rotate gizmos do,
// through a wall that is nearer to the camera and writes depth: depth "always" keeps every part
// in front of it.
TEST_F(GizmoGL, PartsDrawnTwiceOverTheScene)
{
    using namespace Vell;
    RenderDevice& d = *m_pDevice;
    TRenderTargetDesc desc;
    desc.width = nWidth;
    desc.height = nHeight;
    desc.format = 3;
    const int32_t hColor = d.CreateRenderTarget(desc);
    desc.format = 27;
    desc.flags = rtfDepthStencil | rtfReadable;
    const int32_t hDepth = d.CreateRenderTarget(desc);
    ASSERT_GE(hColor, 0);
    ASSERT_GE(hDepth, 0);
    d.SetRenderTarget(0, hColor, -1, 0);
    d.SetRenderTarget(-1, hDepth, -1, 0);
    d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight)));
    d.ClearColor(-1, 0xFF202830u);
    d.ClearDepth(0.0f, 0);
    MatrixLookAt(&g_EffectInputs.mView, Vec3{9, -12, 8}, Vec3{0, 0, 1}, Vec3{0, 0, 1});
    MatrixPerspectiveFov(&g_EffectInputs.mProjection, 0.9f, float(nWidth) / float(nHeight), 1.0f, 100.0f);

    // The wall: a depth-tested, depth-writing quad between the camera and the gizmo.
    GrReset();
    GrSetDepthTest(true);
    GrSetDepthWrite(true);
    GrBegin(primTriangleStrip, grColor, 0);
    GrColor(0xFF606870u);
    for (const Vec3& p : {Vec3{2, -6, -3}, Vec3{2, -6, 5}, Vec3{6, -2, -3}, Vec3{6, -2, 5}})
        GrVertex(p.x, p.y, p.z);
    GrEnd();

    const Vec3 centre{0, 0, 1};
    Vec3 axes[3];
    GizmoWorldAxes(axes[0], axes[1], axes[2]);
    const uint32_t aColors[3] = {0xFFC00000u, 0xFF00C000u, 0xFF0000C0u};
    GizmoPoints shaft, head;
    GizmoStrips ring, ball;
    const float fScale = 0.8f;
    BuildTorusMesh(ring, 3.0f * fScale, 0.3f * fScale, Vec3{0, 0, 0}, Vec3{0, 0, 1}, 10, 15);
    BuildBandSphereMesh(ball, Vec3{0, 0, 0}, 1.2f * fScale, 12, 8);
    for (int32_t nPass = 0; nPass < 2; ++nPass)
    {
        GrReset();
        for (int32_t i = 0; i < 3; ++i)
        {
            const Vec3 tip{axes[i].x * 4 * fScale, axes[i].y * 4 * fScale, axes[i].z * 4 * fScale};
            const Vec3 apex{axes[i].x * 5 * fScale, axes[i].y * 5 * fScale, axes[i].z * 5 * fScale};
            BuildCylinderMesh(shaft, 0.1f * fScale * 2, 0.1f * fScale * 2, Vec3{0, 0, 0}, tip, 10);
            BuildConeMesh(head, 0.45f * fScale * 2, tip, apex, 10);
            DrawGizmoStrip(centre, shaft, aColors[i]);
            DrawGizmoFan(centre, head, aColors[i]);
        }
        for (const GizmoPoints& s : ring)
            DrawGizmoStrip(centre, s, 0xFFC0C000u);
        DrawGizmoStrips(centre, ball, 0xC0C0C0u);
        const GrInfo info = GrGetInfo();
        EXPECT_FALSE(info.bDepthTest) << "comparison always";
        EXPECT_TRUE(info.bDepthWrite);
        GrReset();
    }

    std::vector<uint8_t> aImage(size_t(nWidth) * nHeight * 4);
    d.ReadImage(hColor, 0, 0, 0, 0, nWidth, nHeight, nWidth * 4, aImage.data());
    EXPECT_TRUE(kesh_test::MatchesImageFile(kesh_test::GoldenImagePath("gizmo_geometry_parts"), nWidth, nHeight,
                                            aImage.data(), 2, 0.002));
    d.SetRenderTarget(0, -1, -1, 0);
    d.SetRenderTarget(-1, -1, -1, 0);
    d.DestroyResource(hColor);
    d.DestroyResource(hDepth);
}

// The move gizmo's own drawing at world axes through the same wall: the X arrow picked (its
// selected colour) with the XY square flagged, the plane lines in their axes' colours, each part
// drawn twice with depth "always".
TEST_F(GizmoGL, MoveGizmoDrawnOverTheScene)
{
    using namespace Vell;
    RenderDevice& d = *m_pDevice;
    TRenderTargetDesc desc;
    desc.width = nWidth;
    desc.height = nHeight;
    desc.format = 3;
    const int32_t hColor = d.CreateRenderTarget(desc);
    desc.format = 27;
    desc.flags = rtfDepthStencil | rtfReadable;
    const int32_t hDepth = d.CreateRenderTarget(desc);
    ASSERT_GE(hColor, 0);
    ASSERT_GE(hDepth, 0);
    d.SetRenderTarget(0, hColor, -1, 0);
    d.SetRenderTarget(-1, hDepth, -1, 0);
    d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight)));
    d.ClearColor(-1, 0xFF202830u);
    d.ClearDepth(0.0f, 0);
    MatrixLookAt(&g_EffectInputs.mView, Vec3{9, -12, 8}, Vec3{0, 0, 1}, Vec3{0, 0, 1});
    MatrixPerspectiveFov(&g_EffectInputs.mProjection, 0.9f, float(nWidth) / float(nHeight), 1.0f, 100.0f);
    GrReset();
    GrSetDepthTest(true);
    GrSetDepthWrite(true);
    GrBegin(primTriangleStrip, grColor, 0);
    GrColor(0xFF606870u);
    for (const Vec3& p : {Vec3{2, -6, -3}, Vec3{2, -6, 5}, Vec3{6, -2, -3}, Vec3{6, -2, 5}})
        GrVertex(p.x, p.y, p.z);
    GrEnd();

    Tamb::RefPtr<EDIT::GizmoMoveBrush> g(new EDIT::GizmoMoveBrush());
    g->m_centre = Tamb::Point(0, 0, 100);
    g->m_fScale = 1.2f;
    g->Rebuild(false);
    g->m_abFlags[EDIT::GizmoMoveBrush::gpX] = true;
    g->m_abFlags[EDIT::GizmoMoveBrush::gpXY] = true;
    GrReset();
    g->DrawGizmo(EDIT::GizmoFromWorld(g->m_centre));
    const GrInfo info = GrGetInfo();
    EXPECT_FALSE(info.bDepthTest) << "comparison always";
    GrReset();

    std::vector<uint8_t> aImage(size_t(nWidth) * nHeight * 4);
    d.ReadImage(hColor, 0, 0, 0, 0, nWidth, nHeight, nWidth * 4, aImage.data());
    EXPECT_TRUE(kesh_test::MatchesImageFile(kesh_test::GoldenImagePath("move_gizmo"), nWidth, nHeight, aImage.data(),
                                            2, 0.002));
    d.SetRenderTarget(0, -1, -1, 0);
    d.SetRenderTarget(-1, -1, -1, 0);
    d.DestroyResource(hColor);
    d.DestroyResource(hDepth);
}
