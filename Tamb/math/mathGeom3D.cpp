/*
 * Computes where rays, segments and lines meet spheres, boxes, planes and triangles, and how far
 * points lie from segments and triangles. The float routines mostly solve for a parameter along a
 * direction and scale the direction by it. The integer distance and overlap tests subtract first
 * and multiply in 128 bits. IntersectSegmentWithTriangle chains PlaneFromTriangle,
 * IntersectSegmentWithPlane and IsPointInTriangle3D, and TriangleBoxOverlap ends in the plane test
 * that PlaneBoxOverlap also uses.
 */
#include "math/mathGeom3D.h"

#include <algorithm>
#include <cmath>

namespace {

using i128 = __int128;

Vec3 Scale(const Vec3& v, float s) { return Vec3{v.x * s, v.y * s, v.z * s}; }

// Integer vector with the height kept apart: has3 is false when a height involved was invalid.
struct V64
{
    int64_t x, y, z;
    bool has3;
};

V64 Diff(const Tamb::Point& a, const Tamb::Point& b)
{
    const bool h = a.Is3D() && b.Is3D();
    return V64{int64_t(a.x) - b.x, int64_t(a.y) - b.y, h ? int64_t(a.z) - b.z : 0, h};
}

// Two int32 coordinates can differ by almost 2^32, so one product may near 2^64 and overflow
// int64. Unless both vectors have a height the product is planar.
i128 Dot(const V64& a, const V64& b)
{
    i128 s = i128(a.x) * b.x + i128(a.y) * b.y;
    if (a.has3 && b.has3)
        s += i128(a.z) * b.z;
    return s;
}

int64_t Saturate64(i128 v)
{
    if (v > INT64_MAX)
        return INT64_MAX;
    if (v < INT64_MIN)
        return INT64_MIN;
    return int64_t(v);
}

} // namespace

namespace Tamb {

// Puts origin + t dir into the sphere's equation and solves a t^2 + b t + c = 0; dir need not be a
// unit vector. From (0,0,-5) along (0,0,1) at a unit sphere around zero: c = 24, b = -10, disc =
// 4, t0 = 4, so the hit is (0,0,-1) with code 0.
int32_t IntersectRaySphere(const SphereF& sphere, const Vec3& origin, const Vec3& dir, Vec3& hit)
{
    const Vec3 w = Vec3Sub(origin, sphere.center);
    const float c = Vec3Dot(w, w) - sphere.radius * sphere.radius;
    const float a = Vec3Dot(dir, dir);
    const float b = 2.0f * Vec3Dot(dir, w);
    const float disc = b * b - 4.0f * a * c;
    if (a <= 0.0f) {
        // No direction, no ray: only a start inside the sphere has a point to report.
        if (c >= fRayEpsilon)
            return -1;
        hit = origin;
        return 1;
    }
    // A discriminant near zero means the line only touches the sphere, at t = -b / 2a. A clearly
    // positive b puts that point behind the origin.
    if (disc <= fRayEpsilon) {
        if (disc > -fRayEpsilon && b <= fRayEpsilon) {
            const float t = (-0.5f / a) * b;
            hit = Vec3Add(origin, Scale(dir, t));
            return 2;
        }
        return -1;
    }
    const float r = std::sqrt(disc);
    const float t1 = (r - b) / (2.0f * a);
    const float t0 = (-b - r) / (2.0f * a);
    float t;
    // t0 is the nearer root. From the centre of a unit sphere with a unit dir, t0 = -1 and t1 = 1,
    // so the exit point is taken.
    if (t0 > -fRayEpsilon)
        t = t0;
    else if (t1 > -fRayEpsilon)
        t = t1;
    else
        return -1;
    hit = Vec3Add(origin, Scale(dir, t));
    return c < fRayEpsilon ? 1 : 0;
}

// Cuts the ray with one axis's pair of planes at a time: tmin keeps the latest entry, tmax the
// earliest exit, and the ray misses once they cross. For a box from 0 to 10 per axis, origin
// (-5,5,5) and dir (1,0,0), only x sets limits, 5 and 15, and the hit is (0,5,5).
int32_t IntersectRayBox(const BoxF& box, const Vec3& origin, const Vec3& dir, Vec3& hit)
{
    float tmin = -3.4e38f;
    float tmax = 3.4e38f;
    const float o[3] = {origin.z, origin.y, origin.x};
    const float d[3] = {dir.z, dir.y, dir.x};
    const float lo[3] = {box.min.z, box.min.y, box.min.x};
    const float hi[3] = {box.max.z, box.max.y, box.max.x};
    for (int i = 0; i < 3; ++i) {
        // Nearly parallel to these planes, where dividing would give huge or non-finite values;
        // only the origin's place between them matters.
        if (d[i] > -fRayEpsilon && d[i] < fRayEpsilon) {
            if (o[i] < lo[i] || o[i] > hi[i])
                return -1;
            continue;
        }
        const float inv = 1.0f / d[i];
        float t1 = (lo[i] - o[i]) * inv;
        float t2 = (hi[i] - o[i]) * inv;
        if (t1 > t2)
            std::swap(t1, t2);
        tmin = std::max(tmin, t1);
        tmax = std::min(tmax, t2);
        if (tmin > tmax || tmax < 0.0f)
            return -1;
    }
    const float t = tmin > 0.0f ? tmin : tmax;
    hit = Vec3Add(origin, Scale(dir, t));
    return 0;
}

bool IntersectSegmentWithPlane(const Vec3& p0, const Vec3& p1, const PointNormalPlane& plane, float& t, Vec3& hit)
{
    const Vec3& n = plane.normal;
    const Vec3 d = Vec3Sub(p1, p0);
    t = (Vec3Dot(n, plane.point) - Vec3Dot(n, p0)) / Vec3Dot(n, d);
    // The negated test also rejects NaN: a segment lying in the plane gives 0 / 0, and a parallel
    // one beside it gives an infinity.
    if (!(t >= 0.0f && t <= 1.0f))
        return false;
    hit = Vec3Add(p0, Scale(d, t));
    return true;
}

float PlaneConstant(const PointNormalPlane& plane) { return -Vec3Dot(plane.normal, plane.point); }

PointNormalPlane PlaneFromTriangle(const Vec3& p0, const Vec3& p1, const Vec3& p2)
{
    const Vec3 u = Vec3Sub(p0, p1);
    const Vec3 v = Vec3Sub(p0, p2);
    // A double holds the product of two floats exactly, so little is lost where the products
    // nearly cancel.
    const double nx = double(u.y) * v.z - double(u.z) * v.y;
    const double ny = double(u.z) * v.x - double(u.x) * v.z;
    const double nz = double(u.x) * v.y - double(u.y) * v.x;
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    return PointNormalPlane{p0, Vec3{float(nx / len), float(ny / len), float(nz / len)}};
}

void ProjectPointOnLineF(const Vec3& p, const Vec3& a, const Vec3& b, float& t, Vec3& out)
{
    const Vec3 d = Vec3Sub(b, a);
    t = Vec3Dot(Vec3Sub(p, a), d) / Vec3Dot(d, d);
    out = Vec3Add(a, Scale(d, t));
}

int32_t DistSegmentToPoint3D(const Point& p, const Point& a, const Point& b)
{
    return int32_t(IntSqrt64(uint64_t(SegmentPointDist2(p, a, b))));
}

namespace {

// Sums n . (corner - v) for the box corners lowest and highest along n, where v is a point of the
// plane measured from the box centre. The plane meets the box unless both sums have the same
// strict sign. With n = (0,0,1), v.z = 5 and half 3 they are -8 and -2: no overlap. A zero normal
// gives true.
bool PlaneBoxOverlapWide(const i128 n[3], const i128 v[3], const int32_t half[3])
{
    i128 dmin = 0;
    i128 dmax = 0;
    for (int q = 0; q < 3; ++q) {
        i128 vmin, vmax;
        if (n[q] > 0) {
            vmin = -i128(half[q]) - v[q];
            vmax = i128(half[q]) - v[q];
        } else {
            vmin = i128(half[q]) - v[q];
            vmax = -i128(half[q]) - v[q];
        }
        dmin += n[q] * vmin;
        dmax += n[q] * vmax;
    }
    return dmin <= 0 && dmax >= 0;
}

} // namespace

bool PlaneBoxOverlap(const int64_t n[3], const int64_t vertex[3], const int32_t half[3])
{
    const i128 nn[3] = {n[0], n[1], n[2]};
    const i128 vv[3] = {vertex[0], vertex[1], vertex[2]};
    return PlaneBoxOverlapWide(nn, vv, half);
}

} // namespace Tamb

// Finds the s and t at which the connecting vector is perpendicular to both lines. For
// (0,0,0)-(10,0,0) and (4,-5,7)-(4,5,7), s = 4000 / 10000 = 0.4 and t = 50 / 100 = 0.5, giving
// (4,0,0) and (4,0,7). Heights are read without a validity test; on false no output is written.
bool ClosestPointsOfLines3D(const Tamb::Point& a1, const Tamb::Point& a2, const Tamb::Point& b1,
                            const Tamb::Point& b2, Tamb::Point& onA, Tamb::Point& onB, double& s, double& t)
{
    const double dA[3] = {double(a2.x) - a1.x, double(a2.y) - a1.y, double(a2.z) - a1.z};
    const double dB[3] = {double(b2.x) - b1.x, double(b2.y) - b1.y, double(b2.z) - b1.z};
    const double r[3] = {double(a1.x) - b1.x, double(a1.y) - b1.y, double(a1.z) - b1.z};
    auto dot = [](const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    const double aa = dot(dA, dA);
    const double bb = dot(dB, dB);
    const double ab = dot(dA, dB);
    if (aa == 0.0 || bb == 0.0)
        return false;
    // The squared length of dA x dB. Only an exact zero counts as parallel, so nearly parallel
    // lines go on and can give very large parameters.
    const double den = aa * bb - ab * ab;
    if (den == 0.0)
        return false;
    s = (ab * dot(dB, r) - dot(dA, r) * bb) / den;
    t = (s * ab + dot(dB, r)) / bb;
    auto at = [](const Tamb::Point& o, const double* d, double k) {
        return Tamb::Point(Tamb::WrapAdd(o.x, Tamb::TruncToInt32(k * d[0])),
                           Tamb::WrapAdd(o.y, Tamb::TruncToInt32(k * d[1])),
                           Tamb::WrapAdd(o.z, Tamb::TruncToInt32(k * d[2])));
    };
    onA = at(a1, dA, s);
    onB = at(b1, dB, t);
    return true;
}

// With p moved to the origin, the cross products of the corner pairs all point to one side when p
// is inside, so no two may oppose each other. p must already lie in the triangle's plane and must
// not refer to a, b or c, which change here.
bool IsPointInTriangle3D(const Vec3& p, Vec3& a, Vec3& b, Vec3& c)
{
    a = Vec3Sub(a, p);
    b = Vec3Sub(b, p);
    c = Vec3Sub(c, p);
    const Vec3 u = Vec3Cross(b, c);
    const Vec3 v = Vec3Cross(c, a);
    const Vec3 w = Vec3Cross(a, b);
    return Vec3Dot(u, v) >= 0.0f && Vec3Dot(u, w) >= 0.0f && Vec3Dot(v, w) >= 0.0f;
}

bool IntersectSegmentWithTriangle(const Vec3& p0, const Vec3& p1, const Vec3& a, const Vec3& b, const Vec3& c,
                                  Vec3& hit)
{
    // A triangle without area gets a NaN normal, which makes t NaN, so the plane test returns
    // false.
    const Tamb::PointNormalPlane plane = Tamb::PlaneFromTriangle(a, b, c);
    float t = 0.0f;
    Vec3 q{};
    if (!Tamb::IntersectSegmentWithPlane(p0, p1, plane, t, q))
        return false;
    Vec3 ca = a, cb = b, cc = c;
    if (!IsPointInTriangle3D(q, ca, cb, cc))
        return false;
    hit = q;
    return true;
}

// Minimizes |q0 + s e0 + t e1 - p|^2 over s >= 0, t >= 0, s + t <= 1. If the free minimum falls
// outside, its region decides which edges to search. For q0 = (0,0,0), q1 = (4,0,0), q2 = (0,4,0),
// p = (1,1,3): d = e = -4, f = 11, det = 256, s and t are 64 / 256 = 0.25, and the result is 9.
float PointTriangleDistance2(const Vec3& p, const Vec3& q0, const Vec3& q1, const Vec3& q2, float a00, float a01,
                             float a11, Vec3* closest)
{
    const Vec3 e0 = Vec3Sub(q1, q0);
    const Vec3 e1 = Vec3Sub(q2, q0);
    const Vec3 diff = Vec3Sub(q0, p);
    const float d = Vec3Dot(e0, diff);
    const float e = Vec3Dot(e1, diff);
    const float f = Vec3Dot(diff, diff);
    // Both are still multiplied by det, so the region is chosen without dividing; only the
    // interior case divides.
    float s = a01 * e - a11 * d;
    float t = a01 * d - a00 * e;
    const float det = std::fabs(a00 * a11 - a01 * a01);
    float dist2;
    auto Q = [&](float ss, float tt) {
        return ss * (a00 * ss + a01 * tt + 2.0f * d) + tt * (a01 * ss + a11 * tt + 2.0f * e) + f;
    };

    if (s + t <= det) {
        if (s >= 0.0f && t >= 0.0f) {
            s /= det;
            t /= det;
            dist2 = Q(s, t);
        } else if (s >= 0.0f) { // t < 0
            // On the edge q0-q1 the function is a00 s^2 + 2 d s + f, lowest at s = -d / a00. The
            // branches clamp that to 0 and 1.
            t = 0.0f;
            if (d >= 0.0f) {
                s = 0.0f;
                dist2 = f;
            } else if (-d >= a00) {
                s = 1.0f;
                dist2 = a00 + 2.0f * d + f;
            } else {
                s = -d / a00;
                dist2 = f - d * d / a00;
            }
        } else if (t >= 0.0f || d >= 0.0f) { // s < 0
            // The same search on the edge q0-q2. With d >= 0, moving along e0 cannot bring the
            // point nearer.
            s = 0.0f;
            if (e >= 0.0f) {
                t = 0.0f;
                dist2 = f;
            } else if (-e >= a11) {
                t = 1.0f;
                dist2 = a11 + 2.0f * e + f;
            } else {
                t = -e / a11;
                dist2 = f - e * e / a11;
            }
        } else { // s < 0, t < 0, d < 0
            t = 0.0f;
            if (-d >= a00) {
                s = 1.0f;
                dist2 = a00 + 2.0f * d + f;
            } else {
                s = -d / a00;
                dist2 = f - d * d / a00;
            }
        }
    } else {
        // The squared length of the third edge q1-q2, on which s + t = 1.
        const float den = a00 - 2.0f * a01 + a11;
        if (s < 0.0f) {
            // Past the corner q2. With t1 > t0 the distance falls from q2 toward q1, so the third
            // edge is searched, otherwise q0-q2.
            const float t0 = a01 + d;
            const float t1 = a11 + e;
            if (t1 > t0) {
                const float num = t1 - t0;
                s = num >= den ? 1.0f : num / den;
                t = 1.0f - s;
                dist2 = Q(s, t);
            } else {
                s = 0.0f;
                if (t1 <= 0.0f) {
                    t = 1.0f;
                    dist2 = a11 + 2.0f * e + f;
                } else if (e >= 0.0f) {
                    t = 0.0f;
                    dist2 = f;
                } else {
                    t = -e / a11;
                    dist2 = f - e * e / a11;
                }
            }
        } else if (t >= 0.0f) {
            const float num = a11 + e - a01 - d;
            if (num <= 0.0f) {
                s = 0.0f;
                t = 1.0f;
                dist2 = a11 + 2.0f * e + f;
            } else {
                s = num >= den ? 1.0f : num / den;
                t = 1.0f - s;
                dist2 = Q(s, t);
            }
        } else { // t < 0
            // Past the corner q1: the case above with s and t exchanged.
            const float t0 = a01 + e;
            const float t1 = a00 + d;
            if (t1 > t0) {
                const float num = t1 - t0;
                t = num >= den ? 1.0f : num / den;
                s = 1.0f - t;
                dist2 = Q(s, t);
            } else {
                t = 0.0f;
                if (t1 <= 0.0f) {
                    s = 1.0f;
                    dist2 = a00 + 2.0f * d + f;
                } else if (d >= 0.0f) {
                    s = 0.0f;
                    dist2 = f;
                } else {
                    s = -d / a00;
                    dist2 = f - d * d / a00;
                }
            }
        }
    }
    if (closest)
        *closest = Vec3Add(q0, Vec3Add(Scale(e0, s), Scale(e1, t)));
    // Rounding can take a result near zero slightly below it.
    return dist2 < 0.0f ? 0.0f : dist2;
}

float PointTriangleDistance2FromVertices(const Vec3& p, const Vec3& q0, const Vec3& q1, const Vec3& q2, Vec3* closest)
{
    const Vec3 e0 = Vec3Sub(q1, q0);
    const Vec3 e1 = Vec3Sub(q2, q0);
    return PointTriangleDistance2(p, q0, q1, q2, Vec3Dot(e0, e0), Vec3Dot(e0, e1), Vec3Dot(e1, e1), closest);
}

int64_t SegmentPointDist2(const Tamb::Point& p, const Tamb::Point& a, const Tamb::Point& b)
{
    const V64 d = Diff(b, a);
    const V64 w = Diff(p, a);
    const i128 s = Dot(w, d);
    // p projects onto a or before it. A zero-length segment also leaves here with s = 0, so dd is
    // positive at the divisions below.
    if (s <= 0)
        return int64_t(Tamb::DistSquared(p, a));
    const i128 dd = Dot(d, d);
    if (dd < s) {
        const V64 pb = Diff(p, b);
        return Saturate64(Dot(pb, pb));
    }
    // Closest point a + d s / |d|^2, its height kept only when d has one.
    const i128 cx = i128(a.x) + i128(d.x) * s / dd;
    const i128 cy = i128(a.y) + i128(d.y) * s / dd;
    // For a = (0,0), b = (10,0) and p = (3,4) without heights: s = 30, dd = 100, the closest point
    // is (3,0) and r = 16.
    i128 r = (i128(p.x) - cx) * (i128(p.x) - cx) + (i128(p.y) - cy) * (i128(p.y) - cy);
    if (d.has3 && p.Is3D()) {
        const i128 cz = i128(a.z) + i128(d.z) * s / dd;
        r += (i128(p.z) - cz) * (i128(p.z) - cz);
    }
    return Saturate64(r);
}

// Looks for an axis on which triangle and box project apart: nine edge products, three box axes,
// then the triangle's normal. Heights are used without a validity test.
bool TriangleBoxOverlap(const Tamb::Point& centre, const int32_t half[3], const Tamb::Point& q0,
                        const Tamb::Point& q1, const Tamb::Point& q2)
{
    const i128 v[3][3] = {
        {i128(q0.x) - centre.x, i128(q0.y) - centre.y, i128(q0.z) - centre.z},
        {i128(q1.x) - centre.x, i128(q1.y) - centre.y, i128(q1.z) - centre.z},
        {i128(q2.x) - centre.x, i128(q2.y) - centre.y, i128(q2.z) - centre.z},
    };
    i128 e[3][3];
    for (int k = 0; k < 3; ++k) {
        e[0][k] = v[1][k] - v[0][k];
        e[1][k] = v[2][k] - v[1][k];
        e[2][k] = v[0][k] - v[2][k];
    }
    auto separates = [&](const i128 axis[3]) {
        i128 lo = 0, hi = 0;
        for (int i = 0; i < 3; ++i) {
            const i128 pr = axis[0] * v[i][0] + axis[1] * v[i][1] + axis[2] * v[i][2];
            if (i == 0 || pr < lo)
                lo = pr;
            if (i == 0 || pr > hi)
                hi = pr;
        }
        i128 rad = 0;
        for (int k = 0; k < 3; ++k)
            rad += i128(half[k]) * (axis[k] < 0 ? -axis[k] : axis[k]);
        // Strict comparisons let touching count as overlap. A zero axis, from an edge parallel to
        // a box axis, gives 0 throughout and separates nothing.
        return lo > rad || hi < -rad;
    };
    // Box axis k crossed with each edge.
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < 3; ++j) {
            i128 axis[3] = {0, 0, 0};
            const int k1 = (k + 1) % 3;
            const int k2 = (k + 2) % 3;
            axis[k1] = -e[j][k2];
            axis[k2] = e[j][k1];
            if (separates(axis))
                return false;
        }
    }
    // On the box's own axes: corners at heights 3, 4 and 5 from the centre against a half-size of
    // 2 give lo = 3 > 2, so they are apart.
    for (int k = 0; k < 3; ++k) {
        i128 axis[3] = {0, 0, 0};
        axis[k] = 1;
        if (separates(axis))
            return false;
    }
    // The parts can approach 2^65, past int64, hence the wide plane test. A triangle without area
    // has a zero normal and passes, leaving the decision to the axes above.
    const i128 n[3] = {
        e[0][1] * e[1][2] - e[0][2] * e[1][1],
        e[0][2] * e[1][0] - e[0][0] * e[1][2],
        e[0][0] * e[1][1] - e[0][1] * e[1][0],
    };
    return Tamb::PlaneBoxOverlapWide(n, v[0], half);
}
