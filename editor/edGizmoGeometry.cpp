#include "edGizmoGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Kesh/api/apiTransforms.h"
#include "Kesh/input/inCursor.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/session/sesCameras.h"
#include "Tamb/math/mathGeom3D.h"
#include "Tamb/math/mathTransform.h"
#include "Vell/debug/reGr.h"
#include "Vell/device/reRenderDevice.h"

namespace EDIT {

namespace {

constexpr float fTwoPi = 6.2831855f;

Vec3 Scaled(const Vec3& v, float k) { return Vec3{v.x * k, v.y * k, v.z * k}; }

Vec3 Normalised(const Vec3& v)
{
    Vec3 r;
    Vec3Normalize(&r, v);
    return r;
}

// The rotation of one step of a ring; built once per step, applied to several points.
struct Rotation
{
    Rotation(const Vec3& axis, float fRadians) { MatrixRotationAxis(&m, axis, fRadians); }
    Vec3 operator()(const Vec3& v) const
    {
        Vec3 r;
        Vec3TransformNormal(&r, v, m);
        return r;
    }
    Matrix4x4 m;
};

float StepAngle(int32_t i, int32_t n) { return float(i) * fTwoPi / float(n); }

const Vec3 vMiss{fGizmoMiss, fGizmoMiss, fGizmoMiss};

void Miss(Vec3* pHit)
{
    if (pHit)
        *pHit = vMiss;
}

void BeginPart(int32_t nPrimitive, uint32_t uColor)
{
    // Comparison "always" with writes: parts stay in front of the scene and of each other in
    // drawing order.
    Vell::GrSetDepthTest(false);
    Vell::GrSetDepthWrite(true);
    Vell::GrBegin(nPrimitive, Vell::grColor, 0);
    Vell::GrColor(uColor);
}

void Vertex(const Vec3& centre, const Vec3& p) { Vell::GrVertex(centre.x + p.x, centre.y + p.y, centre.z + p.z); }

} // namespace

float GizmoFromWorld(int32_t n) { return float(n) * 0.01f; }

Vec3 GizmoFromWorld(const Tamb::Point& p) { return Vec3{GizmoFromWorld(p.x), GizmoFromWorld(p.y), GizmoFromWorld(p.z)}; }

int32_t GizmoToWorld(float v)
{
    const double d = std::trunc(double(v) * 100.0 + 0.1);
    // Out-of-range and not-a-number values saturate instead of overflowing the conversion.
    if (!(d > double(INT32_MIN)))
        return INT32_MIN;
    return d < double(INT32_MAX) ? int32_t(d) : INT32_MAX;
}

float GizmoScale(const Vec3& eye, const Vec3& centre, float fScreenDistance)
{
    const Vec3 d = Vec3Sub(eye, centre);
    return std::sqrt(Vec3Dot(d, d)) / fScreenDistance;
}

bool GetCurrentGizmoView(GizmoView& out)
{
    const Vell::Camera* c = Kesh::GetCurrentViewCamera();
    if (!c || !c->m_frame.HasPosition())
        return false;
    out.eye = c->m_frame.m_vPos;
    out.forward = Normalised(c->FrameRow(2));
    out.right = c->FrameRow(0);
    out.up = c->FrameRow(1);
    out.fNear = c->m_fNearZ;
    out.fFovX = c->m_fFovX;
    out.fFovY = c->m_fFovY;
    return true;
}

void GizmoCursorRay(const GizmoView& v, int32_t x, int32_t y, int32_t w, int32_t h, Vec3& eye, Vec3& dir)
{
    if (w == 0)
        w = 1024, h = 768;
    const float nx = float(int64_t(x) - w / 2) * 2.0f / float(w);
    const float ny = h != 0 ? float(int64_t(y) - h / 2) * 2.0f / float(h) : 0.0f;
    const float n = v.fNear, tx = n * std::tan(v.fFovX * 0.5f) * nx, ty = n * std::tan(v.fFovY * 0.5f) * ny;
    eye = v.eye;
    dir = Normalised(Vec3Sub(Vec3Add(Scaled(v.forward, n), Scaled(v.right, tx)), Scaled(v.up, ty)));
}

bool GizmoGetMouseRay(Vec3& eye, Vec3& dir, Plane* pPlane, const Vec3& axis)
{
    GizmoView v;
    if (!GetCurrentGizmoView(v))
        return false;
    const Tamb::Point m = Tamb::GetMousePos(), s = Tamb::GetClientSize();
    GizmoCursorRay(v, m.x, m.y, s.x, s.y, eye, dir);
    if (pPlane)
        GizmoPlaneThroughRay(eye, dir, axis, *pPlane);
    return true;
}

void GizmoPlaneThroughRay(const Vec3& eye, const Vec3& dir, const Vec3& axis, Plane& out)
{
    PlaneFromPoints(&out, eye, Vec3Add(eye, dir), Vec3Add(eye, Vec3Cross(dir, axis)));
}

void GizmoViewHalfExtents(const GizmoView& v, Vec3& right, Vec3& up)
{
    right = Scaled(v.right, v.fNear * std::tan(v.fFovX * 0.5f));
    up = Scaled(v.up, v.fNear * std::tan(v.fFovY * 0.5f));
}

bool GizmoViewHalfExtents(Vec3& right, Vec3& up)
{
    GizmoView v;
    if (!GetCurrentGizmoView(v))
        return false;
    GizmoViewHalfExtents(v, right, up);
    return true;
}

void GizmoWorldAxes(Vec3& X, Vec3& Y, Vec3& Z)
{
    X = Vec3{1, 0, 0};
    Y = Vec3{0, -1, 0};
    Z = Vec3{0, 0, 1};
}

void GizmoAxesFromAxisAngle(const Tamb::Point& axis, int32_t nArcMinutes, Vec3& X, Vec3& Y, Vec3& Z)
{
    const Vec3 a = Normalised(Vec3{float(axis.x) * 0.01f, float(axis.y) * 0.01f, float(axis.z) * 0.01f});
    // Whole degrees: 90 arc-minutes turn by one degree.
    const float fAngle = float(double(nArcMinutes / 60) * 0.017453292519943295);
    const Rotation R(a, fAngle);
    X = Normalised(R(Vec3{1, 0, 0}));
    Y = Normalised(R(Vec3{0, 1, 0}));
    Z = Normalised(R(Vec3{0, 0, 1}));
}

void GizmoGetObjectAxes(Kesh::GameObject* pObject, Vec3& X, Vec3& Y, Vec3& Z)
{
    if (!pObject)
    {
        GizmoAxesFromAxisAngle(Tamb::Point(0, 0, 4096), 0, X, Y, Z);
        return;
    }
    GizmoAxesFromAxisAngle(pObject->GetWorldAxis(), pObject->GetWorldAngle(), X, Y, Z);
}

Vec3 GizmoPerpendicular(const Vec3& p, const Vec3& d)
{
    const Vec3 q{p.x + 1.0f, p.y + 1.0f, p.z + 1.0f};
    const float k = -Vec3Dot(p, d);
    Vec3 aux;
    if (std::fabs(d.x) >= 0.001f)
        aux = Vec3{-(q.y * d.y + q.z * d.z + k) / d.x, q.y, q.z};
    else if (std::fabs(d.y) >= 0.001f)
        aux = Vec3{q.x, -(q.x * d.x + q.z * d.z + k) / d.y, q.z};
    else
        aux = Vec3{q.x, q.y, -(q.x * d.x + q.y * d.y + k) / d.z};
    return Normalised(Vec3Sub(aux, p));
}

Vec3 RotatePointAboutAxis(const Vec3& p, const Vec3& axis, float fRadians) { return Rotation(axis, fRadians)(p); }

void OffsetPoints(GizmoPoints& points, const Vec3& v)
{
    for (Vec3& p : points)
        p = Vec3Add(p, v);
}

void BuildCylinderMesh(GizmoPoints& out, float a, float b, const Vec3& S, const Vec3& E, int32_t n)
{
    n = std::max(n, 1);
    out.clear();
    const Vec3 d = Normalised(Vec3Sub(E, S)), u = GizmoPerpendicular(S, d);
    const Vec3 ua = Scaled(u, a), ub = Scaled(u, b);
    for (int32_t i = 0; i < n; i += 2)
    {
        const Rotation r0(d, StepAngle(i, n)), r1(d, StepAngle(i + 1, n));
        out.push_back(Vec3Add(E, r0(ub)));
        out.push_back(Vec3Add(S, r0(ua)));
        out.push_back(Vec3Add(E, r1(ub)));
        out.push_back(Vec3Add(S, r1(ua)));
    }
    const Vec3 first = out[0], second = out[1];
    out.push_back(first);
    out.push_back(second);
}

void BuildConeMesh(GizmoPoints& out, float r, const Vec3& B, const Vec3& A, int32_t n)
{
    n = std::max(n, 1);
    out.clear();
    const Vec3 d = Normalised(Vec3Sub(A, B)), ur = Scaled(GizmoPerpendicular(B, d), r);
    out.push_back(A);
    for (int32_t i = 0; i < n; ++i)
        out.push_back(Vec3Add(B, Rotation(d, StepAngle(i, n))(ur)));
    out.push_back(Vec3Add(B, ur));
}

void BuildTorusMesh(GizmoStrips& out, float a, float b, const Vec3& C, const Vec3& P, int32_t s, int32_t r)
{
    s = std::max(s, 1);
    r = std::max(r, 1);
    out.resize(size_t(r));
    const Vec3 d = Normalised(Vec3Sub(P, C)), u = Scaled(GizmoPerpendicular(C, d), a), db = Scaled(d, b);
    for (int32_t k = 0; k < r; ++k)
    {
        GizmoPoints& strip = out[size_t(k)];
        strip.clear();
        const Vec3 w[2] = {Rotation(d, StepAngle(k, r))(u), Rotation(d, StepAngle(k + 1, r))(u)};
        const Vec3 e[2] = {Normalised(Vec3Cross(w[0], d)), Normalised(Vec3Cross(w[1], d))};
        auto tube = [&](int32_t nEnd, float phi) { return Vec3Add(Vec3Add(C, w[nEnd]), Rotation(e[nEnd], phi)(db)); };
        for (int32_t j = 0; j < s; j += 2)
        {
            const float phi0 = StepAngle(j, s), phi1 = StepAngle(j + 1, s);
            strip.push_back(tube(1, phi0));
            strip.push_back(tube(0, phi0));
            strip.push_back(tube(1, phi1));
            strip.push_back(tube(0, phi1));
        }
        const Vec3 first = strip[0], second = strip[1];
        strip.push_back(first);
        strip.push_back(second);
    }
}

void BuildBandSphereMesh(GizmoStrips& out, const Vec3& C, float R, int32_t s, int32_t n)
{
    n = std::max(n, 1);
    out.resize(size_t(n));
    const Tamb::SphereF sphere{C, R};
    // The cross-section radius at x: how far a ray along +z from (x, C.y, C.z) runs to leave it.
    auto radiusAt = [&](float x) {
        const Vec3 from{x, C.y, C.z};
        Vec3 hit = from;
        if (Tamb::IntersectRaySphere(sphere, from, Vec3{0, 0, 1}, hit) < 0)
            return 0.0f;
        const Vec3 v = Vec3Sub(hit, from);
        return std::sqrt(Vec3Dot(v, v));
    };
    for (int32_t i = 0; i < n; ++i)
    {
        const float x0 = C.x - R + float(i) * 2.0f * R / float(n), x1 = C.x - R + float(i + 1) * 2.0f * R / float(n);
        BuildCylinderMesh(out[size_t(i)], radiusAt(x0), radiusAt(x1), Vec3{x0, C.y, C.z}, Vec3{x1, C.y, C.z}, s);
    }
}

bool PickSphere(const Vec3& origin, const Vec3& dir, const Vec3& centre, const GizmoBoundSphere& sphere)
{
    return Tamb::TestRaySphere(Tamb::SphereF{Vec3Add(centre, sphere.centre), sphere.radius}, origin, dir) != -1;
}

bool PickTriangle(const Vec3& origin, const Vec3& dir, const Vec3& a, const Vec3& b, const Vec3& c, float fFactor,
                  Vec3* pHit)
{
    if (fFactor == 1.0f)
        return IntersectRayWithTriangle(origin, dir, a, b, c, pHit);
    const Vec3 m = Scaled(Vec3Add(Vec3Add(a, b), c), 0.33333334f);
    auto grow = [&](const Vec3& v) { return Vec3Add(Scaled(Vec3Sub(v, m), fFactor), m); };
    return IntersectRayWithTriangle(origin, dir, grow(a), grow(b), grow(c), pHit);
}

bool PickTriangleStrip(const Vec3& origin, const Vec3& dir, const Vec3& centre, const GizmoPoints& strip,
                       bool bEnlarged, Vec3* pHit)
{
    const float f = bEnlarged ? 1.4f : 1.0f;
    if (strip.size() >= 3)
    {
        // Each point is offset once and slides through the three corners.
        Vec3 p0 = Vec3Add(centre, strip[0]), p1 = Vec3Add(centre, strip[1]);
        for (size_t i = 0; i + 2 < strip.size(); ++i)
        {
            const Vec3 p2 = Vec3Add(centre, strip[i + 2]);
            if (i % 2 == 0 ? PickTriangle(origin, dir, p0, p1, p2, f, pHit)
                           : PickTriangle(origin, dir, p0, p2, p1, f, pHit))
                return true;
            p0 = p1;
            p1 = p2;
        }
    }
    Miss(pHit);
    return false;
}

bool PickTriangleFan(const Vec3& origin, const Vec3& dir, const Vec3& centre, const GizmoPoints& fan, bool bEnlarged,
                     Vec3* pHit)
{
    const float f = bEnlarged ? 1.4f : 1.0f;
    if (!fan.empty())
    {
        const Vec3 p0 = Vec3Add(centre, fan[0]);
        Vec3 p1 = p0;
        for (size_t i = 0; i + 1 < fan.size(); ++i)
        {
            const Vec3 p2 = Vec3Add(centre, fan[i + 1]);
            if (PickTriangle(origin, dir, p0, p1, p2, f, pHit))
                return true;
            p1 = p2;
        }
    }
    Miss(pHit);
    return false;
}

void DrawGizmoStrip(const Vec3& centre, const GizmoPoints& strip, uint32_t uColor)
{
    if (strip.size() < 3)
        return;
    BeginPart(Vell::primTriangleStrip, uColor);
    for (const Vec3& p : strip)
        Vertex(centre, p);
    Vell::GrEnd();
}

void DrawGizmoFan(const Vec3& centre, const GizmoPoints& fan, uint32_t uColor)
{
    if (fan.size() < 3)
        return;
    BeginPart(Vell::primTriangleList, uColor);
    for (size_t j = 1; j + 1 < fan.size(); ++j)
    {
        Vertex(centre, fan[0]);
        Vertex(centre, fan[j]);
        Vertex(centre, fan[j + 1]);
    }
    Vell::GrEnd();
}

void DrawGizmoStrips(const Vec3& centre, const GizmoStrips& strips, uint32_t uSphereColor)
{
    const uint32_t uColor = uSphereColor - 0x01000000u;
    for (const GizmoPoints& s : strips)
        DrawGizmoStrip(centre, s, uColor);
}

} // namespace EDIT
