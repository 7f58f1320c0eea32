#include "math/mathBoxTests.h"

#include <cmath>

#include "math/mathGeom2D.h"

namespace Tamb {

namespace {

// The half-open boxes of one axis: 0 outside, 1 when [blo, bhi) lies in [alo, ahi), else 2.
inline bool AxisApart(int32_t alo, int32_t ahi, int32_t blo, int32_t bhi) { return alo >= bhi || ahi <= blo; }
inline bool AxisInside(int32_t alo, int32_t ahi, int32_t blo, int32_t bhi)
{
    const int32_t bl = WrapSub(bhi, 1);
    return alo <= blo && alo <= bl && bl < ahi;
}

int Classify(const Box& A, const Box& B, bool b3D)
{
    if (A.IsEmpty() || B.IsEmpty())
        return 0;
    if (AxisApart(A.min.x, A.max.x, B.min.x, B.max.x) || AxisApart(A.min.y, A.max.y, B.min.y, B.max.y) ||
        (b3D && AxisApart(A.min.z, A.max.z, B.min.z, B.max.z)))
        return 0;
    if (AxisInside(A.min.x, A.max.x, B.min.x, B.max.x) && AxisInside(A.min.y, A.max.y, B.min.y, B.max.y) &&
        (!b3D || AxisInside(A.min.z, A.max.z, B.min.z, B.max.z)))
        return 1;
    return 2;
}

// Distance of c from the covered units [lo, hi - 1].
inline int64_t AxisDist(int32_t c, int32_t lo, int32_t hi)
{
    const int64_t last = int64_t(hi) - 1;
    if (c < lo)
        return int64_t(lo) - c;
    if (c > last)
        return c - last;
    return 0;
}

// Smallest squared distance of three corners of 'from' to the box 'to'.
void CornersAgainst(const Box& from, const Box& to, bool bHeights, uint64_t& best)
{
    const Point corners[3] = {Point(from.min.x, from.max.y), Point(from.max.x, from.min.y),
                              Point(from.max.x, from.max.y, from.max.z)};
    for (const Point& k : corners) {
        if (k == ptInvalidPos)
            continue;
        const int64_t dx = AxisDist(k.x, to.min.x, to.max.x);
        const int64_t dy = AxisDist(k.y, to.min.y, to.max.y);
        // Gaps reach 2^32 - 1: square them unsigned.
        uint64_t s = uint64_t(dx) * uint64_t(dx) + uint64_t(dy) * uint64_t(dy);
        if (bHeights && k.Is3D() && to.Is3D()) {
            const int64_t dz = AxisDist(k.z, to.min.z, to.max.z);
            s += uint64_t(dz) * uint64_t(dz);
        }
        if (s < best)
            best = s;
    }
}

uint64_t BoxDistImpl(const Box& A, const Box& B, bool b3D)
{
    if (Classify(A, B, b3D) != 0)
        return 0;
    uint64_t best = UINT64_MAX;
    CornersAgainst(B, A, b3D, best);
    CornersAgainst(A, B, b3D, best);
    return best;
}

inline int64_t Sq(int64_t v) { return v * v; }
inline int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

} // namespace

int Box::Intersect2D(const Box& A, const Box& B) { return Classify(A, B, false); }
int Box::Intersect(const Box& A, const Box& B) { return Classify(A, B, true); }

uint64_t BoxDist2D(const Box& A, const Box& B) { return BoxDistImpl(A, B, false); }
uint64_t BoxDist(const Box& A, const Box& B) { return BoxDistImpl(A, B, true); }
uint64_t BoxDistance2D(const Box& A, const Box& B) { return IntSqrt64(BoxDist2D(A, B)); }
uint64_t BoxDistance(const Box& A, const Box& B) { return IntSqrt64(BoxDist(A, B)); }

int IntersectCircleWithBox2D(const Circle& circle, const Box& B)
{
    const int64_t cx = circle.center.x, cy = circle.center.y, r = circle.r;
    if (cx + r < B.min.x || cy + r < B.min.y || cx - r >= B.max.x || cy - r >= B.max.y)
        return 0;
    const int64_t x0 = Abs(cx - B.min.x), x1 = Abs(cx - B.max.x);
    const int64_t y0 = Abs(cy - B.min.y), y1 = Abs(cy - B.max.y);
    const int64_t r2 = r * r;
    const int64_t fx = x0 > x1 ? x0 : x1, fy = y0 > y1 ? y0 : y1;
    if (uint64_t(Sq(fx)) + uint64_t(Sq(fy)) <= uint64_t(r2))
        return 1;
    const int64_t nx = x0 < x1 ? x0 : x1, ny = y0 < y1 ? y0 : y1;
    if (uint64_t(Sq(nx)) + uint64_t(Sq(ny)) <= uint64_t(r2))
        return 2;
    if (B.min.x - r <= cx && cx < B.max.x + r && B.min.y <= cy && cy < B.max.y)
        return 2;
    if (B.min.x <= cx && cx < B.max.x && B.min.y - r <= cy && cy < B.max.y + r)
        return 2;
    return 0;
}

int IntersectThickSegmentWithBox2D(const ThickSegment& S, const Box& B)
{
    const int64_t w = S.w;
    const int64_t ex0 = B.min.x - w, ex1 = B.max.x + w, ey0 = B.min.y - w, ey1 = B.max.y + w;
    auto inE = [&](const Point& p) { return p.x >= ex0 && p.x < ex1 && p.y >= ey0 && p.y < ey1; };
    const Point& a = S.a;
    const Point& b = S.b;
    if (!inE(a) && !inE(b)) {
        if ((a.x < ex0 && b.x < ex0) || (a.x >= ex1 && b.x >= ex1) || (a.y < ey0 && b.y < ey0) ||
            (a.y >= ey1 && b.y >= ey1))
            return 0;
        const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
        const int64_t kx[4] = {ex0, ex1, ex1, ex0};
        const int64_t ky[4] = {ey0, ey0, ey1, ey1};
        int nPos = 0, nNeg = 0;
        for (int i = 0; i < 4; ++i) {
            const int64_t c = (ky[i] - a.y) * dx - (kx[i] - a.x) * dy;
            nPos += c >= 0;
            nNeg += c <= 0;
        }
        if (nPos == 4 || nNeg == 4)
            return 0;
    }
    const int64_t sx = B.max.x - int64_t(B.min.x) > 0 ? B.max.x - int64_t(B.min.x) : 0;
    const int64_t sy = B.max.y - int64_t(B.min.y) > 0 ? B.max.y - int64_t(B.min.y) : 0;
    const uint64_t w2 = uint64_t(w * w);
    if (w2 < (uint64_t(sx * sx) + uint64_t(sy * sy)) / 4)
        return 2;
    const Point corners[4] = {Point(B.min.x, B.min.y), Point(B.max.x, B.max.y), Point(B.max.x, B.min.y),
                              Point(B.min.x, B.max.y)};
    for (const Point& k : corners)
        if (uint64_t(SegmentPointDist2D2(a, b, k)) > w2)
            return 2;
    return 1;
}

bool ThickSegmentContains2D(const ThickSegment& S, const Point& p)
{
    return uint64_t(SegmentPointDist2D2(S.a, S.b, p)) <= uint64_t(int64_t(S.w) * S.w);
}

int32_t DistSegmentToPoint2D(const Point& a, const Point& b, const Point& p)
{
    return int32_t(IntSqrt64(uint64_t(SegmentPointDist2D2(a, b, p))));
}

// ---- Box members used by the script bindings ----

static int32_t AxisGap(int32_t v, int32_t lo, int32_t hi)
{
    if (v < lo)
        return WrapSub(lo, v);
    const int32_t last = WrapSub(hi, 1);
    return v > last ? WrapSub(v, last) : 0;
}

Point Box::DistVector(const Point& p) const
{
    Point d(AxisGap(p.x, min.x, max.x), AxisGap(p.y, min.y, max.y));
    if (p.Is3D() && Is3D())
        d.z = AxisGap(p.z, min.z, max.z);
    return d;
}

int32_t Box::Radius() const
{
    auto size = [](int32_t lo, int32_t hi) { return hi > lo ? WrapSub(hi, lo) : 0; };
    Point s(size(min.x, max.x), size(min.y, max.y));
    if (Is3D())
        s.z = size(min.z, max.z);
    return int32_t(s.Len() / 2);
}

bool Box::InVHex(const Point& p) const
{
    const float w = max.x > min.x ? float(int64_t(max.x) - min.x) : 0.0f;
    const float h = max.y > min.y ? float(int64_t(max.y) - min.y) : 0.0f;
    const float c = 0.5f * w;
    const float dx = std::fabs(float(int64_t(p.x) - min.x) - c);
    if (dx > c)
        return false;
    const float g = 0.25f * h, hh = 2.0f * g;
    const float dy = std::fabs(float(int64_t(p.y) - min.y) - hh);
    return dy <= hh && hh * c - g * dx - dy * c >= 0.0f;
}

bool Box::InHHex(const Point& p) const
{
    const float w = max.x > min.x ? float(int64_t(max.x) - min.x) : 0.0f;
    const float h = max.y > min.y ? float(int64_t(max.y) - min.y) : 0.0f;
    const float c = 0.25f * w;
    const float dx = std::fabs(float(int64_t(p.x) - min.x) - 2.0f * c);
    if (dx > 2.0f * c)
        return false;
    const float g = 0.5f * h;
    const float dy = std::fabs(float(int64_t(p.y) - min.y) - g);
    return dy <= g && 2.0f * c * g - dx * g - dy * c >= 0.0f;
}

} // namespace Tamb
