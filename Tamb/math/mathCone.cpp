/*
 * Intersects lines and triangles with cones and cylinders. The line, ray and segment queries share
 * IntersectLineWithCone, which yields an interval of distances t along a unit direction; the
 * callers cut it to their own range and turn the ends into integer points. For triangles, a frame
 * builder first turns two centre points into axes, or into apex, axis and squared cosine, for the
 * matching test. The cylinder path moves the triangle into the frame, clips it to the height range
 * and finishes with 2D tests against the origin. The cone path tries vertices, then edges, then
 * the axis.
 */
#include "math/mathCone.h"

#include "math/mathGeom3D.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

Vec3 ToVec3(const Tamb::Point& p) { return Vec3{float(p.x), float(p.y), float(p.z)}; }

Vec3 Normalized(const Vec3& v)
{
    Vec3 r;
    Vec3Normalize(&r, v);
    return r;
}

void ToPoint(float t, const Vec3& origin, const Vec3& dir, Tamb::Point& out)
{
    out = Tamb::Point(Tamb::TruncToInt32(origin.x + t * dir.x), Tamb::TruncToInt32(origin.y + t * dir.y),
                      Tamb::TruncToInt32(origin.z + t * dir.z));
}

} // namespace

namespace Tamb {

// With W running from the apex to a point of the line, the point is on the surface when dot(A,
// W)^2 = cos^2 * dot(W, W). That becomes c2*t^2 + 2*c1*t + c0 = 0. dir has unit length, so t is a
// distance from p0 in world units.
int32_t IntersectLineWithCone(const Point& p0, const Point& p1, const Point& apex, const Point& axis, int32_t angle,
                              int32_t height, float t[2], Vec3& origin, Vec3& dir)
{
    const float c = CosF(angle);
    const float cc = c * c;
    const Vec3 A = Normalized(ToVec3(axis));
    const Vec3 O = ToVec3(p0);
    const Vec3 D = Normalized(ToVec3(p1 - p0));
    const Vec3 E = Vec3Sub(O, ToVec3(apex));
    origin = O;
    dir = D;

    const float AdD = Vec3Dot(A, D);
    const float AdE = Vec3Dot(A, E);
    const float c2 = AdD * AdD - cc;
    const float c1 = AdD * AdE - cc * Vec3Dot(D, E);
    const float c0 = AdE * AdE - cc * Vec3Dot(E, E);

    float t0, t1;
    if (c2 != 0.0f) {
        const float disc = c1 * c1 - c0 * c2;
        if (disc < 0.0f)
            return 0;
        if (disc == 0.0f) {
            t0 = t1 = -c1 / c2;
            if (AdD * t0 + AdE < 0.0f)
                return 0;
            // A double root of a line steeper than the cone's side is the apex of a line that
            // runs inside the cone from there on, not a touching point.
            if (c2 > 0.0f) {
                if (AdD > 0.0f)
                    t1 = kInf;
                else
                    t0 = -kInf;
            }
        } else {
            const float r = std::sqrt(disc);
            const float roots[2] = {(-c1 - r) / c2, (r - c1) / c2};
            float kept[2];
            int n = 0;
            // Squaring made the equation hold for the mirror cone behind the apex too, so a root
            // counts when its axial height is not negative. A line steeper than the cone's side
            // meets each cone once and keeps one root.
            for (float root : roots)
                if (AdD * root + AdE >= 0.0f) // on the cone's side of the apex
                    kept[n++] = root;
            if (n == 0)
                return 0;
            if (n == 2) {
                t0 = std::min(kept[0], kept[1]);
                t1 = std::max(kept[0], kept[1]);
            } else if (AdD > 0.0f) {
                // After a single crossing the line stays inside towards growing axial height,
                // which is +t for positive AdD and -t otherwise.
                t0 = kept[0];
                t1 = kInf;
            } else {
                t0 = -kInf;
                t1 = kept[0];
            }
        }
    } else if (c1 != 0.0f) {
        const float r = -0.5f * c0 / c1;
        if (AdD * r + AdE < 0.0f)
            return 0;
        if (AdD > 0.0f) {
            t0 = r;
            t1 = kInf;
        } else {
            t0 = -kInf;
            t1 = r;
        }
    } else {
        if (c0 != 0.0f)
            return 0;
        t0 = -kInf;
        t1 = kInf;
    }

    if (height != -1) {
        if (AdD == 0.0f) {
            // The line keeps the axial height AdE throughout. Negative values were already turned
            // away above, which leaves the upper bound to test.
            if (float(height) < AdE)
                return 0;
        } else {
            // The axial height at t is AdE + t * AdD, so these are the places where the line
            // passes 0 and height. AdE = 10, AdD = 0.5 and height 30 give -20 and 40; a line
            // running against the axis meets them in the other order.
            float lo = -AdE / AdD;
            float hi = (float(height) - AdE) / AdD;
            if (AdD < 0.0f)
                std::swap(lo, hi);
            if (t1 < lo || hi < t0)
                return 0;
            if (t1 == lo)
                t0 = t1;
            else if (hi == t0)
                t1 = t0;
            else {
                t0 = std::max(t0, lo);
                t1 = std::min(t1, hi);
            }
        }
    }
    t[0] = t0;
    t[1] = t1;
    return t0 != t1 ? 2 : 1;
}

void ConeIntervalToPoints(const float t[2], const Vec3& origin, const Vec3& dir, Point out[2], bool open[2])
{
    // An infinite t must not reach ToPoint, where the conversion would yield INT32_MIN instead of
    // a usable coordinate.
    open[0] = t[0] == -kInf;
    open[1] = t[1] == kInf;
    for (int i = 0; i < 2; ++i)
        if (!open[i])
            ToPoint(t[i], origin, dir, out[i]);
}

int32_t LineIntersectsCone(const Point& p0, const Point& p1, const Point& apex, const Point& axis, int32_t angle,
                           int32_t height, Point out[2], bool open[2])
{
    float t[2];
    Vec3 origin, dir;
    const int32_t n = IntersectLineWithCone(p0, p1, apex, axis, angle, height, t, origin, dir);
    if (n == 0)
        return 0;
    ConeIntervalToPoints(t, origin, dir, out, open);
    return n;
}

int32_t RayIntersectsCone(const Point& p0, const Point& p1, const Point& apex, const Point& axis, int32_t angle,
                          int32_t height, Point out[2], bool open[2])
{
    float t[2];
    Vec3 origin, dir;
    const int32_t n = IntersectLineWithCone(p0, p1, apex, axis, angle, height, t, origin, dir);
    if (n == 0 || t[1] < 0.0f)
        return 0;
    // A ray that begins inside the cone gets its own start as the first point.
    t[0] = t[1] == 0.0f ? 0.0f : std::max(t[0], 0.0f);
    ConeIntervalToPoints(t, origin, dir, out, open);
    return n;
}

int32_t SegmentIntersectsCone(const Point& p0, const Point& p1, const Point& apex, const Point& axis, int32_t angle,
                              int32_t height, Point out[2])
{
    float t[2];
    Vec3 origin, dir;
    const int32_t n = IntersectLineWithCone(p0, p1, apex, axis, angle, height, t, origin, dir);
    if (n == 0)
        return 0;
    const Vec3 d = ToVec3(p1 - p0);
    // t counts world units, so the segment ends at t = L, not at 1. Cutting to 0..L also removes
    // infinite ends, so no open flags are needed. The count still describes the whole line: a
    // segment touching with its end can return 2 with equal points.
    const float L = std::sqrt(Vec3Dot(d, d));
    if (t[1] < 0.0f || t[0] > L)
        return 0;
    if (t[1] == 0.0f)
        t[0] = t[1] = 0.0f;
    else if (t[0] == L)
        t[1] = L;
    else {
        t[0] = std::max(t[0], 0.0f);
        t[1] = std::min(t[1], L);
    }
    ToPoint(t[0], origin, dir, out[0]);
    ToPoint(t[1], origin, dir, out[1]);
    return n;
}

// The sign of each cross product tells on which side an edge passes the origin. For the square
// (1,1), (-1,1), (-1,-1), (1,-1) each product is 2, so bLeft alone is set and the origin is
// inside.
bool OriginInConvexPoly2D(const Point* pts, int32_t n)
{
    if (n <= 0)
        return false;
    // Edges through the origin's line (zero cross) take no side; the origin is inside when no
    // two edges see it on opposite sides.
    bool bLeft = false, bRight = false;
    const Point* prev = &pts[n - 1];
    for (int32_t i = 0; i < n; ++i) {
        const Point& cur = pts[i];
        const int64_t c = int64_t(prev->x) * cur.y - int64_t(prev->y) * cur.x;
        bLeft |= c > 0;
        bRight |= c < 0;
        prev = &cur;
    }
    if (bLeft || bRight)
        return !(bLeft && bRight);
    // No area: the points lie on one line through the origin (clipping and rounding can collapse
    // a polygon that way, even to one repeated point). The origin is inside only when it lies
    // between them on that line, not merely on the line.
    const Point* pDir = nullptr;
    for (int32_t i = 0; i < n && !pDir; ++i)
        if (pts[i].x != 0 || pts[i].y != 0)
            pDir = &pts[i];
    if (!pDir)
        return true;
    // Zero or less marks a point at the origin or across it from pDir. Points (2,0) and (5,0) give
    // 4 and 10, hence false; (2,0) and (-1,0) give 4 and -2, hence true.
    for (int32_t i = 0; i < n; ++i)
        if (int64_t(pts[i].x) * pDir->x + int64_t(pts[i].y) * pDir->y <= 0)
            return true;
    return false;
}

// s / dd is the position of the perpendicular foot, 0 at a and 1 at b; beyond that the nearer end
// decides. Coinciding points give s = 0 and return before the division. For a = (3,-4) and b =
// (3,4), s = 32 and dd = 64, so the foot is (3,0) and the result 9. The foot is truncated to whole
// units.
int64_t OriginSegmentDist2D2(const Point& a, const Point& b)
{
    const int64_t dx = int64_t(b.x) - a.x;
    const int64_t dy = int64_t(b.y) - a.y;
    const int64_t s = -(a.x * dx + a.y * dy);
    if (s <= 0)
        return int64_t(a.x) * a.x + int64_t(a.y) * a.y;
    const int64_t dd = dx * dx + dy * dy;
    if (dd < s)
        return int64_t(b.x) * b.x + int64_t(b.y) * b.y;
    const int64_t x = a.x + dx * s / dd;
    const int64_t y = a.y + dy * s / dd;
    return x * x + y * y;
}

// Looks for a root of c2*t^2 + 2*c1*t + c0 in the range without a square root or division. Needs
// c2 < 0 and disc >= 0, which the caller checks first. The half slope c2*t + c1 then falls with t
// and equals +sqrt(disc) at the smaller root and -sqrt(disc) at the larger, so its values at both
// ends show whether a root lies between.
bool EdgeConeRootTest(float c1, float c2, float disc, float lo, float hi, float den)
{
    float g, h;
    if (den <= 0.0f) {
        // The range must stay within 0..1. A negative den turns the comparisons round, and
        // negating g and h keeps the sign of the slope.
        if (lo > 0.0f || hi < den)
            return false;
        g = -(c2 * lo + c1 * den);
        h = -(c2 * hi + c1 * den);
    } else {
        if (lo < 0.0f || hi > den)
            return false;
        g = c2 * lo + c1 * den;
        h = c2 * hi + c1 * den;
    }
    // g and h carry the factor |den|, so disc is scaled by its square. The first line tests the
    // larger root, the second the smaller. With c2 = -1, c1 = 0.5, disc = 0.0625 and range 0..1, g
    // = 0.5 and h = -0.5, and both lines hold for the roots 0.25 and 0.75.
    const float e = den * den * disc;
    return (h <= 0.0f && (g > 0.0f || e >= g * g) && h * h >= e) ||
           (g >= 0.0f && (h < 0.0f || e >= h * h) && g * g >= e);
}

} // namespace Tamb

// X is a horizontal perpendicular to Z, and Y is the cross product of Z and X. A difference of
// (3,0,4) with length 5 gives Z = (19660,0,26214), X = (0,32768,0) and Y = (-26214,0,19660).
int32_t BuildCylinderFrame(const Tamb::Point& c0, const Tamb::Point& c1, Tamb::Point& X, Tamb::Point& Y,
                           Tamb::Point& Z)
{
    const int32_t U = Tamb::nFrameUnit;
    const Tamb::Point d = c1 - c0;
    // An upright axis would leave the perpendicular below without length, so the world axes serve.
    // Z stays up even when c1 lies under c0; the negative result then carries the direction.
    if (d.x == 0 && d.y == 0) {
        X = Tamb::Point(U, 0, 0);
        Y = Tamb::Point(0, U, 0);
        Z = Tamb::Point(0, 0, U);
        return d.z;
    }
    const int64_t L = d.Len();
    if (L == 0)
        return 0;
    Z = Tamb::Point(int32_t(int64_t(d.x) * U / L), int32_t(int64_t(d.y) * U / L),
                    d.Is3D() ? int32_t(int64_t(d.z) * U / L) : Tamb::nInvalidZ);
    X = Tamb::Point(-Z.y, Z.x, 0);
    X.SetLen(U);
    const bool h = Z.Is3D() && X.Is3D();
    const int64_t zx = Z.x, zy = Z.y, zz = h ? Z.z : 0;
    const int64_t xx = X.x, xy = X.y, xz = h ? X.z : 0;
    Y = Tamb::Point(int32_t((zy * xz - zz * xy) / U), int32_t((zz * xx - zx * xz) / U),
                    int32_t((zx * xy - zy * xx) / U));
    return int32_t(L);
}

bool BuildConeFrame(Tamb::Point& c0, Tamb::Point& c1, int32_t& r0, int32_t& r1, Vec3& apex, Vec3& axis, float& cos2)
{
    if (c0 == c1 || r0 == r1)
        return false;
    // The apex lies beyond the narrow end, so the axis has to run from the smaller circle to the
    // larger.
    if (r1 < r0) {
        std::swap(c0, c1);
        std::swap(r0, r1);
    }
    const Vec3 d = ToVec3(c1 - c0);
    const float L2 = Vec3Dot(d, d);
    const float L = std::sqrt(L2);
    const float dr = float(r1 - r0);
    // The tangent of the half-angle is dr / L. Radii 10 and 40 at distance 40 give 1600 / 2500 =
    // 0.64.
    cos2 = L2 / (dr * dr + L2);
    axis = Normalized(d);
    if (r0 == 0) {
        apex = ToVec3(c0);
        return true;
    }
    // By similar triangles the radius reaches zero s units before c0, here 10 * 40 / 30 = 13.33.
    // Each offset is truncated, so on a vertical axis the apex sits 13 below c0.
    const float s = float(r0) * L / dr;
    const Tamb::Point a(Tamb::WrapSub(c0.x, Tamb::TruncToInt32(s * axis.x)),
                        Tamb::WrapSub(c0.y, Tamb::TruncToInt32(s * axis.y)),
                        c0.Is3D() ? Tamb::WrapSub(c0.z, Tamb::TruncToInt32(s * axis.z)) : Tamb::nInvalidZ);
    apex = ToVec3(a);
    return true;
}

// In frame coordinates a tilted cylinder becomes an upright one at the origin. The axes are
// nFrameUnit long, so each dot product is divided by that; z takes part when vertex, origin and
// axis all have one.
bool IntersectTriangleWithCylinderFrame(const Tamb::Point& q0, const Tamb::Point& q1, const Tamb::Point& q2,
                                        const Tamb::Point& origin, int32_t height, const Tamb::Point& X,
                                        const Tamb::Point& Y, const Tamb::Point& Z, int32_t radius)
{
    auto dot = [](const Tamb::Point& v, const Tamb::Point& o, const Tamb::Point& ax) {
        int64_t s = (int64_t(v.x) - o.x) * ax.x + (int64_t(v.y) - o.y) * ax.y;
        if (v.Is3D() && o.Is3D() && ax.Is3D())
            s += (int64_t(v.z) - o.z) * ax.z;
        return int32_t(s / Tamb::nFrameUnit);
    };
    auto local = [&](const Tamb::Point& v) { return Tamb::Point(dot(v, origin, X), dot(v, origin, Y), dot(v, origin, Z)); };
    return IntersectTriangleWithCylinder(local(q0), local(q1), local(q2), Tamb::Point(0, 0, 0), height, radius);
}

bool IntersectTriangleWithCylinder(const Tamb::Point& q0, const Tamb::Point& q1, const Tamb::Point& q2,
                                   const Tamb::Point& base, int32_t height, int32_t radius)
{
    if (height < 0 || radius < 0)
        return false;
    struct P64
    {
        int64_t x, y, z;
    };
    const P64 v[3] = {
        {int64_t(q0.x) - base.x, int64_t(q0.y) - base.y, int64_t(q0.z) - base.z},
        {int64_t(q1.x) - base.x, int64_t(q1.y) - base.y, int64_t(q1.z) - base.z},
        {int64_t(q2.x) - base.x, int64_t(q2.y) - base.y, int64_t(q2.z) - base.z},
    };
    const int64_t zlo = std::min({v[0].z, v[1].z, v[2].z});
    const int64_t zhi = std::max({v[0].z, v[1].z, v[2].z});
    if (zhi < 0 || zlo > height)
        return false;

    // The triangle clipped to the slab 0 <= z <= height, in cyclic order.
    P64 poly[9];
    // Each of the three edges adds at most its start and two crossings, so nine entries suffice.
    int n = 0;
    // Interpolating from the lower end, whichever way the edge is walked, gives triangles that
    // share an edge the same rounded point. The strict comparisons at the call keep dz above zero.
    auto crossing = [](const P64& a, const P64& b, int64_t level) {
        const P64& lo = a.z < b.z ? a : b;
        const P64& hi = a.z < b.z ? b : a;
        const int64_t dz = hi.z - lo.z;
        const int64_t k = level - lo.z;
        return P64{lo.x + (hi.x - lo.x) * k / dz, lo.y + (hi.y - lo.y) * k / dz, level};
    };
    for (int i = 0; i < 3; ++i) {
        const P64& a = v[i];
        const P64& b = v[(i + 1) % 3];
        if (a.z >= 0 && a.z <= height)
            poly[n++] = a;
        // A rising edge meets 0 first, a falling one height; this order keeps the polygon cyclic.
        // A vertex exactly on a level is added as a vertex and not again as a crossing.
        const int64_t levels[2] = {a.z < b.z ? 0 : int64_t(height), a.z < b.z ? int64_t(height) : 0};
        for (int64_t L : levels)
            if ((a.z < L && b.z > L) || (a.z > L && b.z < L))
                poly[n++] = crossing(a, b, L);
    }
    const int64_t r2 = int64_t(radius) * radius;
    auto pt = [](const P64& p) { return Tamb::Point(int32_t(p.x), int32_t(p.y)); };
    if (n == 1)
        return r2 >= poly[0].x * poly[0].x + poly[0].y * poly[0].y;
    if (n == 2)
        return r2 >= Tamb::OriginSegmentDist2D2(pt(poly[0]), pt(poly[1]));
    Tamb::Point pts[9];
    for (int i = 0; i < n; ++i)
        pts[i] = pt(poly[i]);
    // The edge distances alone would miss a polygon that surrounds the whole disc.
    if (Tamb::OriginInConvexPoly2D(pts, n))
        return true;
    for (int i = 0; i < n; ++i)
        if (Tamb::OriginSegmentDist2D2(pts[i], pts[(i + 1) % n]) <= r2)
            return true;
    return false;
}

bool IntersectTriangleWithConeFrame(const Tamb::Point& q0, const Tamb::Point& q1, const Tamb::Point& q2,
                                    const Vec3& apex, const Vec3& axis, float cos2)
{
    const Tamb::Point* q[3] = {&q0, &q1, &q2};
    const int64_t ta[3] = {Tamb::TruncToInt32(apex.x), Tamb::TruncToInt32(apex.y), Tamb::TruncToInt32(apex.z)};
    bool behind[3];
    for (int i = 0; i < 3; ++i) {
        // Subtracting in integers first matters for large coordinates, because a float holds whole
        // numbers without gaps only up to 2^24.
        const Vec3 W{float(q[i]->x - ta[0]), float(q[i]->y - ta[1]), float(q[i]->z - ta[2])};
        const float dot = Vec3Dot(axis, W);
        if (dot >= 0.0f && dot * dot >= Vec3Dot(W, W) * cos2)
            return true;
        behind[i] = dot < 0.0f;
    }
    if (behind[0] && behind[1] && behind[2])
        return false;

    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        if (behind[i] && behind[j])
            continue;
        const Vec3 E{float(int64_t(q[j]->x) - q[i]->x), float(int64_t(q[j]->y) - q[i]->y),
                     float(int64_t(q[j]->z) - q[i]->z)};
        const float aE = Vec3Dot(axis, E);
        const float c2 = aE * aE - Vec3Dot(E, E) * cos2;
        // Both ends are known to be outside. When c2 is not negative, a line that enters the cone
        // never leaves it, so an edge reaching the cone would have an end inside.
        if (!(c2 < 0.0f))
            continue;
        const Vec3 W = Vec3Sub(ToVec3(*q[i]), apex);
        const float aW = Vec3Dot(axis, W);
        const float c1 = aW * aE - Vec3Dot(W, E) * cos2;
        const float c0 = aW * aW - Vec3Dot(W, W) * cos2;
        const float disc = c1 * c1 - c0 * c2;
        if (disc < 0.0f)
            continue;
        float lo = 0.0f, hi = 1.0f, den = 1.0f;
        // An edge through the apex plane is cut to its front part, or the mirror cone would count.
        // It meets the plane at -aW / aE, handed over undivided; aE is negative when the far end
        // is behind.
        if (behind[i]) {
            lo = -aW;
            hi = aE;
            den = aE;
        } else if (behind[j]) {
            lo = 0.0f;
            hi = -aW;
            den = aE;
        }
        if (Tamb::EdgeConeRootTest(c1, c2, disc, lo, hi, den))
            return true;
    }

    // The axis ray against the triangle's plane.
    const double e1[3] = {double(q1.x) - q0.x, double(q1.y) - q0.y, double(q1.z) - q0.z};
    // This catches a cone that pierces the triangle's interior without touching an edge. Doubles
    // hold differences of int32 coordinates exactly.
    const double e2[3] = {double(q2.x) - q0.x, double(q2.y) - q0.y, double(q2.z) - q0.z};
    const double N[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double w[3] = {double(q0.x) - apex.x, double(q0.y) - apex.y, double(q0.z) - apex.z};
    const double L = N[0] * axis.x + N[1] * axis.y + N[2] * axis.z;
    const double M = N[0] * w[0] + N[1] * w[1] + N[2] * w[2];
    // Opposite signs would make s negative, with the plane met behind the apex.
    if (L >= 0.0 ? M < 0.0 : M > 0.0)
        return false;
    if (L == 0.0)
        return false; // the axis runs parallel to the plane; the edges above decided already
    const double s = M / L;
    const Vec3 P{float(apex.x + s * axis.x), float(apex.y + s * axis.y), float(apex.z + s * axis.z)};
    Vec3 a = ToVec3(q0), b = ToVec3(q1), c = ToVec3(q2);
    return IsPointInTriangle3D(P, a, b, c);
}
