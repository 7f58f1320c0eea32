/*
 * Measures how sharply a BS3 spline bends in x and y, and builds splines from two end points with
 * a direction at each. The largest turning angle comes from chords between integer curve points,
 * while the radius tests and the turning centre share one float evaluator of the derivatives. The
 * builders place the handles that the directions allow and fall back to other constructions for
 * the rest. Intersections and feet of perpendiculars use 128-bit integers, because products of
 * three coordinates do not fit in 64 bits.
 */
#include "math/mathSplineTools.h"

#include <cmath>

#include "math/mathRotation.h"

using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

using i128 = __int128;

constexpr float fScale = 0.01f;

bool HasDir(const Point& d) { return d.x != 0 || d.y != 0; }

int32_t ClampLen(int64_t v) { return v > INT32_MAX ? INT32_MAX : int32_t(v); }

int32_t Half(int64_t a, int64_t b) { return int32_t((a + b) / 2); }

Point Mid2D(const Point& a, const Point& b) { return Point(Half(a.x, b.x), Half(a.y, b.y), nInvalidZ); }

// Midpoint keeping a height only when both ends have one.
Point Mid3D(const Point& a, const Point& b)
{
    Point m(Half(a.x, b.x), Half(a.y, b.y), nInvalidZ);
    if (a.Is3D() && b.Is3D()) {
        const int64_t s = int64_t(a.z) + b.z;
        if (s != nInvalidZ)
            m.z = int32_t(s / 2);
    }
    return m;
}

Point WithLen2D(const Point& v, int64_t len)
{
    Point r = v;
    r.SetLen2D(ClampLen(len));
    return r;
}

Point Flat(const Point& p) { return Point(p.x, p.y, nInvalidZ); }

int32_t Round100(float v) { return Tamb::TruncToInt32(std::round(double(v * 100.0f))); }

Vec2 ScaledV(const Point& p) { return Vec2{float(p.x) * fScale, float(p.y) * fScale}; }

float Cross(const Vec2& a, const Vec2& b) { return a.x * b.y - a.y * b.x; }

// Foot of m on the line through p along v (v not zero), in wide integers.
Point FootOnLine(const Point& p, const Point& v, const Point& m)
{
    // The foot q satisfies v.q = v.m and lies on the line v.y * x - v.x * y = L; both equations
    // are solved together over the squared length of v. With p = (0, 5), v = (10, 0) and m = (3,
    // 7), w = -30, L = -50 and C = -100, which gives (3, 5).
    const i128 w = -(i128(v.x) * m.x + i128(v.y) * m.y);
    const i128 L = i128(v.y) * p.x - i128(v.x) * p.y;
    const i128 C = -(i128(v.x) * v.x + i128(v.y) * v.y);
    return Point(int32_t((w * v.x - L * v.y) / C), int32_t((v.y * w + L * v.x) / C), nInvalidZ);
}

} // namespace

// Two interleaved walks, the second half a stride later, measure the angle between neighbouring
// chords, so a bend split across the samples of one walk is still seen by the other.
Point BS3GetSplineCurvature2D(const BS3Spline& spline, int32_t step)
{
    const int32_t len = BS3IsSplineLinear2D(spline, 0) ? 0 : BS3GetSplineLength2D(spline, 20);
    if (len <= 0)
        return Point(0, 0, 0);
    int64_t d = int64_t(step) * BS3RANGE / len;
    d = d < 1 ? 1 : (d > BS3RANGE ? BS3RANGE : d);
    if (5 * d / 2 > len)
        d = 2 * int64_t(len) / 5;
    // A very short curve would leave no stride at all and the walk would never advance.
    if (d < 1)
        d = 1;
    const BS3Coefficients coef = BS3_GetCoefficients(spline);
    auto at = [&](int64_t t) {
        const Point p = BS3GetSplinePos(coef, int32_t(t));
        return Point(p.x, p.y, nInvalidZ);
    };
    auto turn = [](const Point& a, const Point& b, const Point& c) {
        const int32_t angle = AngleBetweenVectors(a - b, b - c, true);
        return angle < 0 ? -angle : angle;
    };
    int32_t largest = 0;
    const int64_t h0 = d / 2, h2 = 5 * d / 2;
    // h2 is where the half-shifted triple ends, the furthest point read, so no sample passes
    // BS3RANGE.
    for (int64_t k = 0; h2 + k * d <= BS3RANGE; ++k) {
        const int64_t w = k * d, h = h0 + k * d;
        const int32_t a = turn(at(w), at(w + d), at(w + 2 * d));
        const int32_t b = turn(at(h), at(h + d), at(h + 2 * d));
        if (a > largest)
            largest = a;
        if (b > largest)
            largest = b;
    }
    return Point(largest, largest, 0);
}

// The radius is |d|^3 / |c|. Both sides are squared and multiplied out, which avoids the root and
// a division by zero on a straight stretch, where c = 0 gives false. With d = (2, 0) and s = (0,
// 1), c = 2 and l2 = 4, so 64 < 4 * r2 holds once the radius asked for exceeds 4.
bool BS3IsCurveTooSharpAt2D(const Vec2& a1, const Vec2& a2, const Vec2& a3, float tau, float r2)
{
    const Vec2 zero{0.0f, 0.0f};
    Vec2 pos, d, s;
    BS3EvalDerivatives2DF(zero, a1, a2, a3, tau, pos, d, s);
    const float c = Cross(d, s);
    const float l2 = d.x * d.x + d.y * d.y;
    return l2 * l2 * l2 < c * c * r2;
}

void BS3EvalDerivatives2DF(const Vec2& a0, const Vec2& a1, const Vec2& a2, const Vec2& a3, float tau, Vec2& pos,
                           Vec2& d1, Vec2& d2)
{
    pos = Vec2{((a3.x * tau + a2.x) * tau + a1.x) * tau + a0.x, ((a3.y * tau + a2.y) * tau + a1.y) * tau + a0.y};
    d1 = Vec2{(3.0f * a3.x * tau + 2.0f * a2.x) * tau + a1.x, (3.0f * a3.y * tau + 2.0f * a2.y) * tau + a1.y};
    d2 = Vec2{6.0f * a3.x * tau + 2.0f * a2.x, 6.0f * a3.y * tau + 2.0f * a2.y};
}

bool BS3IsTooSharp2D(const BS3Spline& s, int32_t a, int32_t n)
{
    // A handle lying on its end leaves no tangent to measure there, so such splines count as not
    // too sharp, like straight ones.
    if (a < 1 || s.p[1] == s.p[0] || s.p[3] == s.p[2] || BS3IsSplineLinear2D(s, 0))
        return false;
    const BS3Coefficients c = BS3_GetCoefficients(s);
    const Vec2 a1 = ScaledV(c.a[1]), a2 = ScaledV(c.a[2]), a3 = ScaledV(c.a[3]);
    const float r = float(a) * fScale;
    const float r2 = r * r;
    if (BS3IsCurveTooSharpAt2D(a1, a2, a3, 0.0f, r2))
        return true;
    // Both ends are tested whatever n is; n = 5 adds 0.25, 0.5 and 0.75 between them.
    if (n > 2) {
        const float dt = 1.0f / float(n - 1);
        float t = 0.0f;
        for (int32_t i = 0; i < n - 2; ++i) {
            t += dt;
            if (BS3IsCurveTooSharpAt2D(a1, a2, a3, t, r2))
                return true;
        }
    }
    return BS3IsCurveTooSharpAt2D(a1, a2, a3, 1.0f, r2);
}

bool BS3GetTurnCenterPrecise2D(const BS3Coefficients& coef, float tau, Point& centre, Point& point)
{
    Vec2 pos, d, s;
    BS3EvalDerivatives2DF(ScaledV(coef.a[0]), ScaledV(coef.a[1]), ScaledV(coef.a[2]), ScaledV(coef.a[3]), tau, pos,
                          d, s);
    const float c = Cross(d, s);
    if (c == 0.0f)
        return false;
    // k carries the sign of c, so the offset k * (-d.y, d.x) points to the side the curve bends
    // towards, and its length is the radius. With d = (2, 0) and s = (0, 1), k = 2 and the centre
    // lies 400 world units along +y.
    const float k = (d.x * d.x + d.y * d.y) / c;
    point = Point(Round100(pos.x), Round100(pos.y), nInvalidZ);
    centre = Point(Tamb::WrapSub(point.x, Round100(k * d.y)), Tamb::WrapAdd(point.y, Round100(k * d.x)), nInvalidZ);
    return true;
}

void BS3CreateSmoothSpline2D(const Point& start, const Point& ds, const Point& end, const Point& de, BS3Spline& out)
{
    Point p0 = Flat(start), p3 = Flat(end), p1, p2;
    const bool bStart = HasDir(ds), bEnd = HasDir(de);
    if (bStart || bEnd) {
        int64_t h = int64_t(Tamb::IntSqrt64(Tamb::DistSquared(p0, p3))) / 2;
        // Coinciding ends still get handles of 10, so the curve leaves along its directions.
        if (h < 10)
            h = 10;
        if (bStart)
            p1 = p0 + WithLen2D(ds, h);
        if (bEnd)
            p2 = p3 + WithLen2D(de, h);
        // The given handles must be in place first, since a missing one is the midpoint between
        // its own end and the other handle.
        if (!bStart)
            p1 = Mid2D(p0, p2);
        if (!bEnd)
            p2 = Mid2D(p1, p3);
    } else {
        p1 = p2 = Mid2D(p0, p3);
    }
    out = BS3Spline{{p0, p1, p2, p3}};
}

void BS3CreateSmoothSpline3D(const Point& start, const Point& ds, const Point& end, const Point& de, BS3Spline& out)
{
    Point p1, p2;
    const bool bStart = HasDir(ds), bEnd = HasDir(de);
    if (bStart || bEnd) {
        int64_t h = (end - start).Len() / 2;
        if (h < 10)
            h = 10;
        if (bStart) {
            Point v = ds;
            v.SetLen(ClampLen(h));
            p1 = start + v;
        }
        if (bEnd) {
            Point v = de;
            v.SetLen(ClampLen(h));
            p2 = end + v;
        }
        if (!bStart)
            p1 = Mid3D(start, p2);
        if (!bEnd)
            p2 = Mid3D(p1, end);
    } else {
        p1 = p2 = Mid3D(start, end);
    }
    out = BS3Spline{{start, p1, p2, end}};
}

bool IntersectPointDirLines2D(const Point& p0, const Point& d0, const Point& p1, const Point& d1, Point& out)
{
    // Each line is written as d.y * x - d.x * y = L and the pair is solved by Cramer's rule.
    // Direction (1, 0) through (0, 0) and (0, 1) through (5, -3) give Ls = 0, Le = 5 and the point
    // (5, 0).
    const i128 cross = i128(d0.x) * d1.y - i128(d0.y) * d1.x;
    if (cross == 0)
        return false;
    const i128 Ls = i128(d0.y) * p0.x - i128(d0.x) * p0.y;
    const i128 Le = i128(d1.y) * p1.x - i128(d1.x) * p1.y;
    out = Point(int32_t((Le * d0.x - d1.x * Ls) / cross), int32_t((d0.y * Le - d1.y * Ls) / cross), nInvalidZ);
    return true;
}

bool IsAheadOfBoth2D(const Point& p0, const Point& d0, const Point& p1, const Point& d1, const Point& x0,
                     const Point& x1, int64_t m)
{
    const i128 ax = i128(x0.x) - p0.x, ay = i128(x0.y) - p0.y;
    const i128 bx = i128(p1.x) - x1.x, by = i128(p1.y) - x1.y;
    if (d0.x * ax + d0.y * ay <= 0 || d1.x * bx + d1.y * by <= 0)
        return false;
    return m == 0 || (ax * ax + ay * ay >= m && bx * bx + by * by >= m);
}

void BS3GetMinCurveSpline2D(const Point& start, const Point& ds, const Point& end, const Point& de, BS3Spline& out)
{
    Point x;
    if (IntersectPointDirLines2D(start, ds, end, de, x) && IsAheadOfBoth2D(start, ds, end, de, x, x, 100)) {
        out = BS3Spline{{start, x, x, end}};
        return;
    }
    const Point m = Mid2D(start, end);
    // The chord runs along ds, or ds is zero; leaving here also keeps FootOnLine from dividing by
    // zero.
    if ((int64_t(end.x) - start.x) * ds.y == (int64_t(end.y) - start.y) * ds.x) {
        out = BS3Spline{{start, m, m, end}};
        return;
    }
    // Each handle is the foot of the chord's middle on its own direction line, which allows
    // S-shaped curves. From (0, 0) to (1000, 0) with both directions (1, 1) the handles are (250,
    // 250) and (750, -250).
    const Point x1 = FootOnLine(start, ds, m);
    if (HasDir(de)) {
        const Point x2 = FootOnLine(end, de, m);
        if (IsAheadOfBoth2D(start, ds, end, de, x1, x2, 100)) {
            out = BS3Spline{{start, x1, x2, end}};
            return;
        }
    }
    // Last resort, with handles a full chord long; de is the direction of travel, so it is
    // reversed to reach back from the end.
    const int64_t L = (start - end).Len2D();
    out = BS3Spline{{start, Flat(start) + WithLen2D(ds, L), Flat(end) + WithLen2D(-de, L), end}};
}

float Vec2Angle(const Vec2& v) { return std::atan2(v.y, v.x); }

Vec2 Vec2Perpendicular(const Vec2& v) { return Vec2{-v.y, v.x}; }
