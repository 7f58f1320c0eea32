/*
 * Answers plane geometry questions on integer map points: crossings, distances, projections,
 * clipping and circle contacts, with z left out of the calculations. The infinite-line routines
 * come first, and the segment versions call them and then keep only results inside the segment's
 * bounding box. Most products wrap in 64 bits, while the circle crossing works in double and the
 * tangent test in 128 bits to stay exact. MapBox is the only shared state, read by the clipping
 * routine.
 */
#include "math/mathGeom2D.h"

#include <cmath>

namespace Kesh {
// ClipSegmentToMapBox counts both corners as inside, so the box has to be set, with min not above
// max, before anything is clipped.
Tamb::Box MapBox;
}

namespace {

using Tamb::nInvalidZ;
using Tamb::Point;

// 64-bit arithmetic that wraps instead of overflowing, as the engine's products do for
// coordinates far beyond map size.
inline int64_t WMul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t WSub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t WAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
// Dividing the smallest int64 by -1 overflows, so that divisor becomes a wrapping negation. d must
// not be 0.
inline int64_t WDiv(int64_t n, int64_t d) { return d == -1 ? WSub(0, n) : n / d; }

// Tests the bounding box, edges included. That places p on the segment only if p is already known
// to lie on its line.
inline bool InBounds(const Point& a, const Point& b, const Point& p)
{
    const int32_t x0 = a.x < b.x ? a.x : b.x, x1 = a.x < b.x ? b.x : a.x;
    const int32_t y0 = a.y < b.y ? a.y : b.y, y1 = a.y < b.y ? b.y : a.y;
    return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1;
}

} // namespace

// Writes each line as dy * x + ax * y + c = 0 and solves the pair by Cramer's rule, truncating
// towards zero. (0,0)-(10,10) and (0,10)-(10,0) give den = -200 and x = y = -1000 / -200 = 5.
bool IntersectLines2D(const Point& a1, const Point& a2, const Point& b1, const Point& b2, Point& out)
{
    const int64_t dAy = int64_t(a2.y) - a1.y;
    const int64_t dBy = int64_t(b2.y) - b1.y;
    const int64_t ax = int64_t(a1.x) - a2.x; // a1.x - a2.x
    const int64_t bx = int64_t(b1.x) - b2.x; // b1.x - b2.x
    const int64_t den = WSub(WMul(dAy, bx), WMul(dBy, ax));
    // Parallel lines and zero-length segments both end here, with out untouched.
    if (den == 0)
        return false;
    const int64_t cA = WSub(WMul(a1.y, a2.x), WMul(a1.x, a2.y));
    const int64_t cB = WSub(WMul(b1.y, b2.x), WMul(b1.x, b2.y));
    out.x = int32_t(WDiv(WSub(WMul(cB, ax), WMul(bx, cA)), den));
    out.y = int32_t(WDiv(WSub(WMul(dBy, cA), WMul(cB, dAy)), den));
    return true;
}

// Returns the squared distance, measured to the closest point after its truncation to integers.
// For a = (0,0), b = (10,0), p = (3,4): s = 30, l2 = 100, the closest point is (3,0) and the
// result is 16.
int64_t SegmentPointDist2D2(const Point& a, const Point& b, const Point& p, Point* closest)
{
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    const int64_t s = WAdd(WMul(int64_t(p.x) - a.x, dx), WMul(int64_t(p.y) - a.y, dy));
    const int64_t l2 = WAdd(WMul(dx, dx), WMul(dy, dy));
    Point q;
    // These two tests also guard the division: a zero-length segment has s = 0 and stops at the
    // first, and past the second l2 is at least s, hence positive.
    if (s <= 0)
        q = a;
    else if (l2 < s)
        q = b;
    else
        q = Point(int32_t(a.x + WMul(dx, s) / l2), int32_t(a.y + WMul(dy, s) / l2), nInvalidZ);
    if (closest)
        *closest = q;
    const int64_t ex = int64_t(p.x) - q.x, ey = int64_t(p.y) - q.y;
    return WAdd(WMul(ex, ex), WMul(ey, ey));
}

bool LineCircleIntersection2D(const Point& a, const Point& b, const Point& c, int32_t r, Point& out1,
                              Point& out2)
{
    const int64_t r2 = int64_t(r) * r;
    // A zero-length line has no direction, so it hits only when the point lies exactly on the
    // circle.
    if (a.x == b.x && a.y == b.y) {
        const int64_t ex = int64_t(a.x) - c.x, ey = int64_t(a.y) - c.y;
        if (WAdd(WMul(ex, ex), WMul(ey, ey)) != r2)
            return false;
        out1 = out2 = Point(a.x, a.y, nInvalidZ);
        return true;
    }
    const double dx = double(int64_t(b.x) - a.x);
    const double dy = double(int64_t(b.y) - a.y);
    const double L = dx * dx + dy * dy;
    // Twice the signed area of the triangle a, b, c, taken in integers so that no digits are lost
    // in the subtraction.
    const int64_t nD = WSub(WMul(int64_t(a.x) - c.x, int64_t(b.y) - c.y), WMul(int64_t(b.x) - c.x, int64_t(a.y) - c.y));
    const double D = double(nD);
    const double disc = double(r2) * L - D * D;
    // A line that only touches has disc = 0 and is refused here; CircleTangentPoint2D covers that
    // case.
    if (!(disc > 0.0))
        return false;
    const double q = std::sqrt(disc);
    // s pairs the x and y roots correctly, and out1 gets the greater y on a sloped line. With c =
    // (0,0), r = 5 and the line (-10,3)-(10,3): D = -60, q = 80, s = -1, giving (-4,3) and (4,3).
    const double s = dy > 0.0 ? 1.0 : -1.0;
    const double ady = std::fabs(dy);
    using Tamb::RoundAwayFromZero;
    using Tamb::WrapAdd;
    out1 = Point(WrapAdd(c.x, RoundAwayFromZero((D * dy + s * dx * q) / L)),
                 WrapAdd(c.y, RoundAwayFromZero((ady * q - D * dx) / L)), nInvalidZ);
    out2 = Point(WrapAdd(c.x, RoundAwayFromZero((D * dy - s * dx * q) / L)),
                 WrapAdd(c.y, RoundAwayFromZero((-ady * q - D * dx) / L)), nInvalidZ);
    return true;
}

// Shortens the segment in place and keeps its direction. Every false return comes before the first
// write, so a rejected segment is unchanged.
bool ClipSegmentToMapBox(Point& p1, Point& p2)
{
    const Tamb::Box& box = Kesh::MapBox;
    if (p1.x == p2.x) {
        if (p1.x < box.min.x || p1.x > box.max.x)
            return false;
        // The references clamp whichever end is lower or higher without swapping p1 and p2.
        // Axis-aligned segments are handled apart because they would put a zero in p below.
        Point& lo = p1.y <= p2.y ? p1 : p2;
        Point& hi = p1.y <= p2.y ? p2 : p1;
        if (hi.y < box.min.y || lo.y > box.max.y)
            return false;
        if (lo.y < box.min.y)
            lo.y = box.min.y;
        if (hi.y > box.max.y)
            hi.y = box.max.y;
        return true;
    }
    if (p1.y == p2.y) {
        if (p1.y < box.min.y || p1.y > box.max.y)
            return false;
        Point& lo = p1.x <= p2.x ? p1 : p2;
        Point& hi = p1.x <= p2.x ? p2 : p1;
        if (hi.x < box.min.x || lo.x > box.max.x)
            return false;
        if (lo.x < box.min.x)
            lo.x = box.min.x;
        if (hi.x > box.max.x)
            hi.x = box.max.x;
        return true;
    }
    // Liang-Barsky clipping: t0 and t1 bound the visible part, entering edges raise t0 and leaving
    // edges lower t1. For a box from 0 to 100 and (-50,0)-(50,100), the left edge gives r = -50 /
    // -100 = 0.5, so p1 moves to (0,50).
    float t0 = 0.0f, t1 = 1.0f;
    const float dx = float(int64_t(p2.x) - p1.x);
    const float dy = float(int64_t(p2.y) - p1.y);
    const float p[4] = {-dx, dx, -dy, dy};
    const float q[4] = {float(int64_t(p1.x) - box.min.x), float(int64_t(box.max.x) - p1.x),
                        float(int64_t(p1.y) - box.min.y), float(int64_t(box.max.y) - p1.y)};
    for (int i = 0; i < 4; ++i) {
        const float r = q[i] / p[i];
        if (p[i] < 0.0f) {
            if (r > t0)
                t0 = r;
        } else if (r < t1) {
            t1 = r;
        }
    }
    if (t0 > t1)
        return false;
    using Tamb::TruncToInt32;
    using Tamb::WrapAdd;
    // p2 has to be written first, since both ends are computed from the original p1.
    p2.x = WrapAdd(p1.x, TruncToInt32(dx * t1));
    p2.y = WrapAdd(p1.y, TruncToInt32(dy * t1));
    p1.x = WrapAdd(p1.x, TruncToInt32(dx * t0));
    p1.y = WrapAdd(p1.y, TruncToInt32(dy * t0));
    return true;
}

namespace Tamb {

int32_t RoundAwayFromZero(double v)
{
    const double r = v > 0.0 ? std::ceil(v) : std::floor(v);
    // The negated range test catches NaN as well. In range, 2.1 gives 3 and -2.1 gives -3.
    if (!(r >= -2147483648.0 && r <= 2147483647.0))
        return INT32_MIN;
    return int32_t(r);
}

// Sorts the corners in the caller's a and b, each axis on its own, so both may come back changed.
// The edges count as inside.
bool PointInRect2D(Point& a, Point& b, const Point& p)
{
    if (b.x < a.x) {
        const int32_t t = a.x;
        a.x = b.x;
        b.x = t;
    }
    if (b.y < a.y) {
        const int32_t t = a.y;
        a.y = b.y;
        b.y = t;
    }
    return a.x <= p.x && p.x <= b.x && a.y <= p.y && p.y <= b.y;
}

// out is already written when the lines cross outside the segments, so it means nothing on false.
// Overlapping segments on one line also return false.
bool IntersectSegmentWithSegment2D(const Point& a1, const Point& a2, const Point& b1, const Point& b2,
                                   Point& out)
{
    if (!IntersectLines2D(a1, a2, b1, b2, out))
        return false;
    return InBounds(a1, a2, out) && InBounds(b1, b2, out);
}

// Only c-d is treated as a segment, so t may fall below 0 or above 1.
bool LineCrossSegmentParam2D(const Point& a, const Point& b, const Point& c, const Point& d, float& t)
{
    if (a == b)
        return false;
    Point x;
    if (!IntersectLines2D(a, b, c, d, x) || !InBounds(c, d, x))
        return false;
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    const uint64_t ax = uint64_t(dx < 0 ? -dx : dx), ay = uint64_t(dy < 0 ? -dy : dy);
    // The longer axis gives the finer ratio and a non-zero divisor, as a crossing was found. The
    // differences stay below 2^32, so their squares fit.
    if (ay * ay < ax * ax)
        t = float(int64_t(x.x) - a.x) / float(dx);
    else
        t = float(int64_t(x.y) - a.y) / float(dy);
    return true;
}

// Uses the same dot product as SegmentPointDist2D2 but without clamping: for (0,0)-(10,0) and p =
// (-5,7), s = -50 and the result is (-5,0).
Point ProjectPointOnLine2D(const Point& a, const Point& b, const Point& p)
{
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    const int64_t l2 = WAdd(WMul(dx, dx), WMul(dy, dy));
    if (l2 == 0)
        return Point(a.x, a.y, nInvalidZ); // degenerate line: no direction to project on
    const int64_t s = WAdd(WMul(int64_t(p.x) - a.x, dx), WMul(int64_t(p.y) - a.y, dy));
    return Point(int32_t(a.x + WDiv(WMul(dx, s), l2)), int32_t(a.y + WDiv(WMul(dy, s), l2)), nInvalidZ);
}

int32_t DistSegmentToSegment2D(const Point& a1, const Point& a2, const Point& b1, const Point& b2)
{
    Point x;
    if (IntersectSegmentWithSegment2D(a1, a2, b1, b2, x))
        return 0;
    // Segments that do not cross are closest at an endpoint, so four tests suffice. They also give
    // 0 for overlapping segments, which the crossing test reports as false.
    const int64_t d[4] = {SegmentPointDist2D2(b1, b2, a2), SegmentPointDist2D2(b1, b2, a1),
                          SegmentPointDist2D2(a1, a2, b2), SegmentPointDist2D2(a1, a2, b1)};
    int64_t m = d[0];
    for (int i = 1; i < 4; ++i)
        if (d[i] < m)
            m = d[i];
    return int32_t(IntSqrt64(uint64_t(m)));
}

bool IntersectSegmentWithCircle2D(const Point& a, const Point& b, const Point& c, int32_t r, Point& out1,
                                  Point& out2)
{
    if (!LineCircleIntersection2D(a, b, c, r, out1, out2))
        return false;
    const bool b1 = InBounds(a, b, out1);
    const bool b2 = InBounds(a, b, out2);
    if (!b1 && !b2)
        return false;
    // With one crossing on the segment both outputs receive it. A segment wholly inside the circle
    // has none and returns false.
    if (!b1)
        out1 = out2;
    else if (!b2)
        out2 = out1;
    return true;
}

namespace {

// n / d (d > 0) rounded as RoundAwayFromZero rounds; INT32_MIN outside int32.
int32_t DivAwayFromZero(__int128 n, __int128 d)
{
    // Adding d - 1 rounds the magnitude up: 7 / 2 becomes 8 / 2 = 4, and -7 / 2 becomes -4.
    const __int128 q = n > 0 ? (n + d - 1) / d : -((-n + d - 1) / d);
    return q >= INT32_MIN && q <= INT32_MAX ? int32_t(q) : INT32_MIN;
}

} // namespace

bool CircleTangentPoint2D(const Point& a, const Point& b, const Point& c, int32_t r, bool bSegment, Point& out)
{
    if ((a.x == b.x && a.y == b.y) || r < 0)
        return false;
    const __int128 dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    const __int128 L = dx * dx + dy * dy; // below 2^66
    const __int128 D = __int128(int64_t(a.x) - c.x) * (int64_t(b.y) - c.y) -
                       __int128(int64_t(b.x) - c.x) * (int64_t(a.y) - c.y);
    // Touching means D^2 = r^2 L. r^2 L stays below 2^127, so a D of 2^64 or more misses.
    const unsigned __int128 uD = D < 0 ? (unsigned __int128)(-D) : (unsigned __int128)D;
    // Below 2^64 the square of uD fits in 128 bits, so the comparison that follows is exact.
    if (uD >> 64)
        return false;
    if (uD * uD != (unsigned __int128)(int64_t(r) * r) * (unsigned __int128)L)
        return false;
    // The touching point is the foot of the perpendicular from c. For c = (0,0), r = 5 and
    // (-10,5)-(10,5): L = 400, D = -100, D^2 = 10000 = 25 * 400, and the point is (0,5).
    const Point p(WrapAdd(c.x, DivAwayFromZero(D * dy, L)), WrapAdd(c.y, DivAwayFromZero(-D * dx, L)), nInvalidZ);
    if (bSegment && !InBounds(a, b, p))
        return false;
    out = p;
    return true;
}

} // namespace Tamb
