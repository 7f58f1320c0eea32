/*
 * Builds the gizmo shapes as triangle strips and fans, tests them against a ray and draws them,
 * and converts between world integers, gizmo units and view rays. A cursor position becomes a ray
 * through GetCurrentGizmoView and GizmoCursorRay; the Pick functions then test that ray. Pick and
 * Draw functions add a centre to each mesh point, so one mesh can serve at several places.
 * Builders, pickers and drawers must agree on the point order: a strip alternates between two
 * edges, and a fan starts with its shared point. Strip and fan picks end at the first triangle hit
 * in mesh order, which need not be the nearest one. Nothing is remembered between calls.
 */
#include "edGizmoGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <immintrin.h>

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
    // The axis passes through the origin, and the matrix is applied as to a direction, without
    // translation. Points must therefore be given relative to the axis and moved to their place
    // afterwards.
    Rotation(const Vec3& axis, float fRadians) { MatrixRotationAxis(&m, axis, fRadians); }
    Vec3 operator()(const Vec3& v) const
    {
        Vec3 r;
        Vec3TransformNormal(&r, v, m);
        return r;
    }
    Matrix4x4 m;
};

// Step i of n equal parts of a full turn in radians: step 3 of 12 is a quarter turn, about 1.571.
// Step n gives the full turn.
float StepAngle(int32_t i, int32_t n) { return float(i) * fTwoPi / float(n); }

const Vec3 vMiss{fGizmoMiss, fGizmoMiss, fGizmoMiss};

// Callers may pass null when they need only the yes or no; otherwise a miss overwrites the point,
// so no earlier hit survives in it.
void Miss(Vec3* pHit)
{
    if (pHit)
        *pHit = vMiss;
}

// ---- four triangles at a time ----
// A strip or fan is first tested four triangles at once for the rejections IntersectRayWithTriangle
// makes before dividing, on the same values (the same operations in the same order, lane by
// lane); only the triangles left are tested one by one, in their order, by PickTriangle itself.
// So every answer, and the hit point, is the one of testing each triangle in turn.

struct Lanes3
{
    __m128 x, y, z;
};

inline Lanes3 Splat(const Vec3& v) { return Lanes3{_mm_set1_ps(v.x), _mm_set1_ps(v.y), _mm_set1_ps(v.z)}; }
inline Lanes3 Sub(const Lanes3& a, const Lanes3& b)
{
    return Lanes3{_mm_sub_ps(a.x, b.x), _mm_sub_ps(a.y, b.y), _mm_sub_ps(a.z, b.z)};
}
inline Lanes3 Add(const Lanes3& a, const Lanes3& b)
{
    return Lanes3{_mm_add_ps(a.x, b.x), _mm_add_ps(a.y, b.y), _mm_add_ps(a.z, b.z)};
}
inline Lanes3 Mul(const Lanes3& a, __m128 k)
{
    return Lanes3{_mm_mul_ps(a.x, k), _mm_mul_ps(a.y, k), _mm_mul_ps(a.z, k)};
}
inline Lanes3 Cross(const Lanes3& a, const Lanes3& b)
{
    return Lanes3{_mm_sub_ps(_mm_mul_ps(a.y, b.z), _mm_mul_ps(a.z, b.y)),
                  _mm_sub_ps(_mm_mul_ps(a.z, b.x), _mm_mul_ps(a.x, b.z)),
                  _mm_sub_ps(_mm_mul_ps(a.x, b.y), _mm_mul_ps(a.y, b.x))};
}
inline __m128 Dot(const Lanes3& a, const Lanes3& b)
{
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}

// PickTriangle's growth of a triangle about its centre (fFactor 1: none).
inline void Grow(Lanes3& a, Lanes3& b, Lanes3& c, float fFactor)
{
    // Skips the arithmetic altogether, since subtracting and adding the centre again could alter
    // the last bits even with factor 1. PickTriangle has the same shortcut.
    if (fFactor == 1.0f)
        return;
    // Must stay the same sequence of operations as in PickTriangle. Should the two round
    // differently, a lane could be rejected here that the single test would accept.
    const Lanes3 m = Mul(Add(Add(a, b), c), _mm_set1_ps(0.33333334f));
    const __m128 f = _mm_set1_ps(fFactor);
    a = Add(Mul(Sub(a, m), f), m);
    b = Add(Mul(Sub(b, m), f), m);
    c = Add(Mul(Sub(c, m), f), m);
}

// Bit k set: the ray may meet triangle (c0, c1, c2) of lane k; a clear bit is a sure miss.
inline int MayHit(const Lanes3& O, const Lanes3& D, const Lanes3& c0, const Lanes3& c1, const Lanes3& c2)
{
    const __m128 sign = _mm_set1_ps(-0.0f);
    const Lanes3 e1 = Sub(c1, c0), e2 = Sub(c2, c0);
    const Lanes3 P = Cross(D, e2);
    const __m128 det = Dot(e1, P);
    // A determinant within 0.001 of zero means the ray runs almost parallel to the triangle, or
    // the triangle has nearly no area.
    __m128 miss = _mm_and_ps(_mm_cmpgt_ps(det, _mm_set1_ps(-0.001f)), _mm_cmplt_ps(det, _mm_set1_ps(0.001f)));
    const Lanes3 T = Sub(O, c0);
    const __m128 fAbs = _mm_andnot_ps(sign, det);
    // The bounds are multiplied by the determinant's magnitude instead of dividing the numerators
    // by it. This lower bound is a tiny negative number, so a numerator of exactly zero, a ray
    // through an edge, is not rejected.
    const __m128 fLow = _mm_xor_ps(_mm_mul_ps(fAbs, _mm_set1_ps(0x1p-64f)), sign);
    const __m128 fHigh = _mm_mul_ps(fAbs, _mm_set1_ps(1.000002f));
    // Holds the sign bit for lanes with a negative determinant, which lets both windings share one
    // set of bounds. With det -2 and a numerator of -1, the flip gives 1, which lies between 0 and
    // 2: the coordinate is 0.5.
    const __m128 flip = _mm_and_ps(_mm_cmplt_ps(det, _mm_setzero_ps()), sign);
    const __m128 su = _mm_xor_ps(Dot(T, P), flip);
    miss = _mm_or_ps(miss, _mm_or_ps(_mm_cmple_ps(su, fLow), _mm_cmpgt_ps(su, fHigh)));
    const Lanes3 Q = Cross(T, e1);
    const __m128 sv = _mm_xor_ps(Dot(D, Q), flip);
    miss = _mm_or_ps(miss, _mm_or_ps(_mm_cmple_ps(sv, fLow), _mm_cmpgt_ps(sv, fHigh)));
    // The two edge coordinates together may not exceed one; the slack of 0.0001 keeps borderline
    // rays as candidates.
    miss = _mm_or_ps(miss, _mm_cmpgt_ps(_mm_add_ps(su, sv), _mm_mul_ps(fAbs, _mm_set1_ps(1.0001f))));
    // The last rejection is for triangles behind the ray's origin, where the distance along the
    // ray is negative.
    miss = _mm_or_ps(miss, _mm_cmple_ps(_mm_xor_ps(Dot(e2, Q), flip), fLow));
    // Comparisons with not-a-number are false, so such a lane is not marked as a miss and is left
    // to the single test.
    return ~_mm_movemask_ps(miss) & 0xf;
}

// The points of a strip or fan with the centre added, as three coordinate rows padded with
// six zeros (the last group's lanes read past the end).
constexpr size_t nLanePoints = 128;
// The arrays have a fixed size and Fill does not check it: callers must pass no more than
// nLanePoints points and take another path for longer meshes.
struct PointRows
{
    float x[nLanePoints + 6], y[nLanePoints + 6], z[nLanePoints + 6];
    void Fill(const Vec3& centre, const GizmoPoints& points)
    {
        const size_t n = points.size();
        for (size_t i = 0; i < n; ++i)
        {
            const Vec3 p = Vec3Add(centre, points[i]);
            x[i] = p.x, y[i] = p.y, z[i] = p.z;
        }
        // For n points the furthest index the pickers load is n + 2. These entries keep such loads
        // within initialised memory, and LanesBelow masks out the triangles they would form.
        for (size_t i = n; i < n + 6; ++i)
            x[i] = y[i] = z[i] = 0.0f;
    }
    Lanes3 At(size_t i) const { return Lanes3{_mm_loadu_ps(x + i), _mm_loadu_ps(y + i), _mm_loadu_ps(z + i)}; }
    Vec3 Point(size_t i) const { return Vec3{x[i], y[i], z[i]}; }
};

// Lanes 0..3 below nLeft.
inline int LanesBelow(size_t nLeft) { return nLeft >= 4 ? 0xf : (1 << nLeft) - 1; }

// Leaves a primitive open: the caller adds its vertices and must finish with GrEnd. The colour is
// set once and holds for the whole part.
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
    // Worked out in double, where hundredfold values beyond the 32-bit range can still be compared
    // with the limits below.
    const double d = std::trunc(double(v) * 100.0 + 0.1);
    // Out-of-range and not-a-number values saturate instead of overflowing the conversion.
    if (!(d > double(INT32_MIN)))
        return INT32_MIN;
    return d < double(INT32_MAX) ? int32_t(d) : INT32_MAX;
}

// The scale grows linearly with distance, which cancels the shrinking by perspective: an eye 50
// units away with a screen distance of 20 gives 2.5, at 100 units 5.
float GizmoScale(const Vec3& eye, const Vec3& centre, float fScreenDistance)
{
    const Vec3 d = Vec3Sub(eye, centre);
    return std::sqrt(Vec3Dot(d, d)) / fScreenDistance;
}

// Fails without a camera or while its frame has no position, and then leaves the output untouched.
// Rows 0, 1 and 2 of the frame are taken as right, up and forward; only forward is normalised
// here.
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
    // A zero width replaces both sizes, which avoids the division by zero below. A zero height
    // alone is handled separately and puts the ray at mid-height.
    if (w == 0)
        w = 1024, h = 768;
    // Maps the cursor to -1..1 across the window: at width 1024, x 768 gives (768 - 512) * 2 /
    // 1024 = 0.5, halfway from the middle to the right edge.
    const float nx = float(int64_t(x) - w / 2) * 2.0f / float(w);
    const float ny = h != 0 ? float(int64_t(y) - h / 2) * 2.0f / float(h) : 0.0f;
    const float n = v.fNear, tx = n * std::tan(v.fFovX * 0.5f) * nx, ty = n * std::tan(v.fFovY * 0.5f) * ny;
    eye = v.eye;
    // The ray aims at the cursor's point on the near plane. The up part is subtracted because
    // window y grows downwards.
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
    // The three points span a plane that contains the ray and the direction perpendicular to both
    // ray and axis. A ray parallel to the axis makes the cross product zero, and the points no
    // longer define a plane.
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

// Y points along negative world y, whereas GizmoAxesFromAxisAngle turns the positive y axis. The
// two sets must not be mixed without regard to that sign.
void GizmoWorldAxes(Vec3& X, Vec3& Y, Vec3& Z)
{
    X = Vec3{1, 0, 0};
    Y = Vec3{0, -1, 0};
    Z = Vec3{0, 0, 1};
}

void GizmoAxesFromAxisAngle(const Tamb::Point& axis, int32_t nArcMinutes, Vec3& X, Vec3& Y, Vec3& Z)
{
    // The factor 0.01 only converts units; normalising removes the length, so just the direction
    // of the axis matters.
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
        // Without an object the angle is zero, which yields the three positive unit axes.
        GizmoAxesFromAxisAngle(Tamb::Point(0, 0, 4096), 0, X, Y, Z);
        return;
    }
    GizmoAxesFromAxisAngle(pObject->GetWorldAxis(), pObject->GetWorldAngle(), X, Y, Z);
}

// Starts from p + (1, 1, 1) and changes one coordinate so that the point falls into the plane
// through p with normal d. For p at the origin and d = (0, 0, 1) the point becomes (1, 1, 0),
// giving (0.707, 0.707, 0). The direction d must not be zero.
Vec3 GizmoPerpendicular(const Vec3& p, const Vec3& d)
{
    const Vec3 q{p.x + 1.0f, p.y + 1.0f, p.z + 1.0f};
    const float k = -Vec3Dot(p, d);
    Vec3 aux;
    // Solves for a coordinate whose component in d is not close to zero, to avoid dividing by a
    // tiny number. The other two still differ from p by 1, so the vector normalised at the end
    // cannot be zero.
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

// Radius a belongs to the end S and radius b to the end E, so different radii give a truncated
// cone. The ends are left open. S and E must differ, since their difference supplies the axis.
void BuildCylinderMesh(GizmoPoints& out, float a, float b, const Vec3& S, const Vec3& E, int32_t n)
{
    // At least one step guarantees that the loop runs and that the first two points read at the
    // end exist.
    n = std::max(n, 1);
    out.clear();
    const Vec3 d = Normalised(Vec3Sub(E, S)), u = GizmoPerpendicular(S, d);
    const Vec3 ua = Scaled(u, a), ub = Scaled(u, b);
    for (int32_t i = 0; i < n; i += 2)
    {
        // Each pass covers two steps, four points. With n = 8 that is 16 points plus the closing
        // pair, 18 in all; an odd n gets one extra step, which lands on the full turn.
        const Rotation r0(d, StepAngle(i, n)), r1(d, StepAngle(i + 1, n));
        out.push_back(Vec3Add(E, r0(ub)));
        out.push_back(Vec3Add(S, r0(ua)));
        out.push_back(Vec3Add(E, r1(ub)));
        out.push_back(Vec3Add(S, r1(ua)));
    }
    // Repeating the first pair joins the last side to the first; without it the wall would have a
    // gap.
    const Vec3 first = out[0], second = out[1];
    out.push_back(first);
    out.push_back(second);
}

// Produces a fan with the tip A first, then n points of the circle around B, then the first circle
// point again to close it. With n = 4 that makes 6 points. The base has no cap.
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

// The ring has radius a around C in the plane perpendicular to P - C; the tube has radius b. Each
// of the r strips covers one piece of the ring and runs once around the tube in s steps, so P sets
// only the direction and must differ from C.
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
        // Offsets from C to the middle of the tube at both ends of this piece. The second end uses
        // the same angle as the next strip's first end, so neighbouring strips meet.
        const Vec3 w[2] = {Rotation(d, StepAngle(k, r))(u), Rotation(d, StepAngle(k + 1, r))(u)};
        // The ring's tangent at each end. Turning the vector db about it traces the tube's
        // cross-section there.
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
        // Closes the tube the same way BuildCylinderMesh closes its wall.
        const Vec3 first = strip[0], second = strip[1];
        strip.push_back(first);
        strip.push_back(second);
    }
}

// Cuts the sphere into n slices along x and makes each a truncated cone. With R = 1 and n = 4 the
// cuts lie at -1, -0.5, 0, 0.5 and 1 from the centre, with radii 0, 0.866, 1, 0.866 and 0.
void BuildBandSphereMesh(GizmoStrips& out, const Vec3& C, float R, int32_t s, int32_t n)
{
    n = std::max(n, 1);
    out.resize(size_t(n));
    const Tamb::SphereF sphere{C, R};
    // The cross-section radius at x: how far a ray along +z from (x, C.y, C.z) runs to leave it.
    auto radiusAt = [&](float x) {
        const Vec3 from{x, C.y, C.z};
        Vec3 hit = from;
        // At the two poles rounding can put the start just outside the sphere; a miss then counts
        // as radius zero and the slice ends in a point.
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
    // The sphere's own centre is relative to the gizmo, like the mesh points, hence the addition.
    return Tamb::TestRaySphere(Tamb::SphereF{Vec3Add(centre, sphere.centre), sphere.radius}, origin, dir) != -1;
}

bool PickTriangle(const Vec3& origin, const Vec3& dir, const Vec3& a, const Vec3& b, const Vec3& c, float fFactor,
                  Vec3* pHit)
{
    if (fFactor == 1.0f)
        return IntersectRayWithTriangle(origin, dir, a, b, c, pHit);
    // Growing moves each corner away from the triangle's centre: with a factor of 1.4, a corner 3
    // units away ends up 4.2 units away, which makes thin parts easier to grab.
    const Vec3 m = Scaled(Vec3Add(Vec3Add(a, b), c), 0.33333334f);
    auto grow = [&](const Vec3& v) { return Vec3Add(Scaled(Vec3Sub(v, m), fFactor), m); };
    return IntersectRayWithTriangle(origin, dir, grow(a), grow(b), grow(c), pHit);
}

// The enlargement applies to each triangle on its own, so neighbours overlap. Fewer than three
// points form no triangle and count as a miss.
bool PickTriangleStrip(const Vec3& origin, const Vec3& dir, const Vec3& centre, const GizmoPoints& strip,
                       bool bEnlarged, Vec3* pHit)
{
    const float f = bEnlarged ? 1.4f : 1.0f;
    if (strip.size() >= 3 && strip.size() <= nLanePoints)
    {
        PointRows rows;
        rows.Fill(centre, strip);
        const Lanes3 O = Splat(origin), D = Splat(dir);
        const size_t nTriangles = strip.size() - 2;
        for (size_t i = 0; i < nTriangles; i += 4)
        {
            // Triangles i..i+3 (i even): the odd ones take their last two corners swapped.
            const Lanes3 a = rows.At(i), n1 = rows.At(i + 1), n2 = rows.At(i + 2);
            Lanes3 p0 = a;
            constexpr int nSecond = _MM_SHUFFLE(3, 1, 2, 0), nThird = _MM_SHUFFLE(2, 2, 0, 0);
            // Picks the points i+1, i+3, i+3, i+5 as second corners, and the shuffle below i+2,
            // i+2, i+4, i+4 as third ones. Lane 1 thus holds (i+1, i+3, i+2), the swapped order of
            // an odd triangle.
            Lanes3 p1{_mm_shuffle_ps(n1.x, n2.x, nSecond), _mm_shuffle_ps(n1.y, n2.y, nSecond),
                      _mm_shuffle_ps(n1.z, n2.z, nSecond)};
            Lanes3 p2{_mm_shuffle_ps(n2.x, n2.x, nThird), _mm_shuffle_ps(n2.y, n2.y, nThird),
                      _mm_shuffle_ps(n2.z, n2.z, nThird)};
            Grow(p0, p1, p2, f);
            // Takes the candidates from the lowest lane upwards, as m &= m - 1 clears the lowest
            // set bit. This keeps the order of the one-by-one loop, and with it the triangle that
            // wins.
            for (int m = MayHit(O, D, p0, p1, p2) & LanesBelow(nTriangles - i); m != 0; m &= m - 1)
            {
                const size_t k = i + size_t(__builtin_ctz(unsigned(m)));
                const Vec3 q0 = rows.Point(k), q1 = rows.Point(k + 1), q2 = rows.Point(k + 2);
                if (k % 2 == 0 ? PickTriangle(origin, dir, q0, q1, q2, f, pHit)
                               : PickTriangle(origin, dir, q0, q2, q1, f, pHit))
                    return true;
            }
        }
    }
    else if (strip.size() >= 3)
    {
        // Each point is offset once and slides through the three corners.
        Vec3 p0 = Vec3Add(centre, strip[0]), p1 = Vec3Add(centre, strip[1]);
        for (size_t i = 0; i + 2 < strip.size(); ++i)
        {
            const Vec3 p2 = Vec3Add(centre, strip[i + 2]);
            if (i % 2 == 0 ? PickTriangle(origin, dir, p0, p1, p2, f, pHit)
                           : PickTriangle(origin, dir, p0, p2, p1, f, pHit))
                return true;
            // The last two corners become the first two of the next triangle.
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
    if (fan.size() >= 2 && fan.size() <= nLanePoints)
    {
        // Triangle i is (first, point i, point i + 1); the first one has the first point twice.
        PointRows rows;
        rows.Fill(centre, fan);
        const Lanes3 O = Splat(origin), D = Splat(dir);
        // The shared corner fills all four lanes, while the other two corners come from
        // neighbouring loads one point apart.
        const Vec3 q0 = rows.Point(0);
        const size_t nTriangles = fan.size() - 1;
        for (size_t i = 0; i < nTriangles; i += 4)
        {
            Lanes3 p0 = Splat(q0), p1 = rows.At(i), p2 = rows.At(i + 1);
            Grow(p0, p1, p2, f);
            for (int m = MayHit(O, D, p0, p1, p2) & LanesBelow(nTriangles - i); m != 0; m &= m - 1)
            {
                const size_t k = i + size_t(__builtin_ctz(unsigned(m)));
                if (PickTriangle(origin, dir, q0, rows.Point(k), rows.Point(k + 1), f, pHit))
                    return true;
            }
        }
    }
    else if (!fan.empty())
    {
        const Vec3 p0 = Vec3Add(centre, fan[0]);
        Vec3 p1 = p0;
        // Starts with the same empty triangle as the grouped path: two equal corners give a zero
        // determinant and so never a hit.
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
    // Sent as separate triangles, so the first point is repeated for each. Starting at 1 leaves
    // out the empty triangle: 6 points make 4 triangles, 12 vertices.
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
    // Lowers the top byte by one and leaves the other three alone: 0x80FFFFFF becomes 0x7FFFFFFF.
    // A top byte of zero would wrap round to 0xFF.
    const uint32_t uColor = uSphereColor - 0x01000000u;
    for (const GizmoPoints& s : strips)
        DrawGizmoStrip(centre, s, uColor);
}

} // namespace EDIT
