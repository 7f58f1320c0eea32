/*
 * Implements integer vector arithmetic and half-open boxes, where a height takes part in a
 * combination of two points or boxes mostly when both sides have one. Lengths come from integer
 * square roots of unsigned 64-bit or, for small vectors, 32-bit sums. Directions are scaled to
 * length 4096, and the normalizing methods share NormalizeN, which works in place on a copy of the
 * coordinates. Box growth keeps max one past the last contained coordinate.
 */
#include "math/mathPoint.h"

namespace Tamb {

static inline uint64_t Sq(int32_t v) { return uint64_t(int64_t(v) * v); }

int64_t Point::Dist(const Point& a, const Point& b)
{
    return int64_t(IntSqrt64(DistSquared(a, b)));
}

int64_t Dist2D(const Point& a, const Point& b)
{
    return int64_t(IntSqrt64(Sq(WrapSub(a.x, b.x)) + Sq(WrapSub(a.y, b.y))));
}

uint64_t DistSquared(const Point& a, const Point& b)
{
    // A squared 32-bit difference is at most 2^62, so even three of them fit the unsigned sum. If
    // either point lacks a height, the result is the planar distance squared.
    uint64_t s = Sq(WrapSub(a.x, b.x)) + Sq(WrapSub(a.y, b.y));
    if (a.Is3D() && b.Is3D())
        s += Sq(WrapSub(a.z, b.z));
    return s;
}

int64_t Point::Dot(const Point& a, const Point& b)
{
    // Summed as unsigned so that extreme inputs wrap instead of overflowing.
    uint64_t s = uint64_t(int64_t(a.x) * b.x) + uint64_t(int64_t(a.y) * b.y);
    if (a.Is3D() && b.Is3D())
        s += uint64_t(int64_t(a.z) * b.z);
    return int64_t(s);
}

Point Point::Cross(const Point& a, const Point& b, bool bForce2D)
{
    // int32 products and differences: computed wide, kept to their low 32 bits.
    const int32_t cz = int32_t(int64_t(a.x) * b.y - int64_t(a.y) * b.x);
    if (bForce2D || !a.Is3D() || !b.Is3D())
        return Point(0, 0, cz);
    return Point(int32_t(int64_t(a.y) * b.z - int64_t(a.z) * b.y),
                 int32_t(int64_t(a.z) * b.x - int64_t(a.x) * b.z), cz);
}

Point Point::Div(const Point& a, int32_t n)
{
    if (n == 0)
        return Point();
    // The 64-bit operands keep INT32_MIN / -1 from overflowing. Quotients truncate toward zero, so
    // -7 / 2 gives -3.
    return Point(int32_t(int64_t(a.x) / n), int32_t(int64_t(a.y) / n),
                 a.Is3D() ? int32_t(int64_t(a.z) / n) : nInvalidZ);
}

Point operator%(const Point& a, int32_t n)
{
    if (n == 0)
        return Point();
    // The remainder takes the sign of the coordinate: -7 % 50 stays -7 and does not become 43.
    return Point(int32_t(int64_t(a.x) % n), int32_t(int64_t(a.y) % n),
                 a.Is3D() ? int32_t(int64_t(a.z) % n) : nInvalidZ);
}

Point Point::MulDivRound(const Point& a, int32_t m, int32_t d)
{
    // The Tamb:: qualifier is needed to reach the free integer function; inside this member the
    // bare name would find the member itself.
    return Point(int32_t(Tamb::MulDivRound(a.x, m, d)), int32_t(Tamb::MulDivRound(a.y, m, d)),
                 a.Is3D() ? int32_t(Tamb::MulDivRound(a.z, m, d)) : nInvalidZ);
}

Point Point::Max(const Point& a, const Point& b)
{
    return Point(a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y,
                 a.Is3D() && b.Is3D() ? (a.z > b.z ? a.z : b.z) : nInvalidZ);
}

Point Point::Min(const Point& a, const Point& b)
{
    return Point(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y,
                 a.Is3D() && b.Is3D() ? (a.z < b.z ? a.z : b.z) : nInvalidZ);
}

static inline bool IsShort(int32_t c) { return c >= -32768 && c <= 32767; }

// Shared by the 2D and 3D forms: n coordinates in c[], scaled in place.
static int32_t NormalizeN(int32_t* c, int n)
{
    bool bShort = true;
    for (int i = 0; i < n; ++i)
        bShort = bShort && IsShort(c[i]);
    if (bShort) {
        // Three squares of 16-bit values sum to at most 3 * 2^30, which fits 32 unsigned bits but
        // not signed ones.
        uint32_t s = 0;
        for (int i = 0; i < n; ++i)
            s += uint32_t(c[i] * c[i]);
        if (s == 0) {
            // A zero vector has no direction, so it becomes the x axis; the returned 0 tells the
            // caller.
            c[0] = 4096;
            for (int i = 1; i < n; ++i)
                c[i] = 0;
            return 0;
        }
        if (s >= 16769024u && s <= 16785407u)
            return 4096; // already 4096 long within a unit
        int32_t nLen;
        uint32_t r;
        if (s <= 32767u) {
            // Short vectors are scaled up first so the quotient keeps its precision.
            nLen = int32_t(IntSqrt(s));
            for (int i = 0; i < n; ++i)
                c[i] *= 256;
            // Both sides of the quotient carry the factor 256. For (1, 1) the root of 131072 is
            // 362 and each coordinate becomes 1048576 / 362 = 2896; with the unscaled root 1 it
            // would be 4096.
            r = IntSqrt(s * 65536u);
        } else {
            r = IntSqrt(s);
            nLen = int32_t(r);
        }
        for (int i = 0; i < n; ++i)
            c[i] = c[i] * 4096 / int32_t(r);
        return nLen;
    }
    uint64_t s = 0;
    for (int i = 0; i < n; ++i)
        s += uint64_t(int64_t(c[i]) * c[i]);
    // At least one coordinate is outside the 16-bit range here, so the root cannot be zero.
    const int64_t r = int64_t(IntSqrt64(s));
    for (int i = 0; i < n; ++i)
        c[i] = int32_t(int64_t(c[i]) * 4096 / r);
    return int32_t(r);
}

int32_t Point::Normalize2D(const Point& v, int32_t& outX, int32_t& outY)
{
    // Working on a copy lets the outputs alias v, as they do when NormalizeSelf passes its own x
    // and y.
    int32_t c[2] = {v.x, v.y};
    const int32_t r = NormalizeN(c, 2);
    outX = c[0];
    outY = c[1];
    return r;
}

int32_t Point::Normalize(const Point& v, int32_t& outX, int32_t& outY, int32_t& outZ)
{
    int32_t c[3] = {v.x, v.y, v.z};
    const int32_t r = NormalizeN(c, 3);
    outX = c[0];
    outY = c[1];
    outZ = c[2];
    return r;
}

Point& Point::NormalizeSelf()
{
    if (Is3D())
        Normalize(*this, x, y, z);
    else
        Normalize2D(*this, x, y);
    return *this;
}

Point Point::Normalized() const
{
    Point p = *this;
    return p.NormalizeSelf();
}

void Point::SetLen(int32_t len)
{
    const int64_t s = int64_t(Length2());
    // A vector without length is laid along y, unlike in NormalizeN, which picks x.
    if (s <= 0) {
        y = len;
        return;
    }
    int64_t L;
    int64_t r;
    if (s < 65536) {
        L = int64_t(len) * 256;
        // The limit on s keeps this product below 2^32. Setting (1, 1) without a height to length
        // 100 gives 25600 / 362 = 70 per coordinate.
        r = IntSqrt(uint32_t(s) * 65536u);
    } else {
        L = len;
        r = int64_t(IntSqrt64(uint64_t(s)));
    }
    x = int32_t(x * L / r);
    y = int32_t(y * L / r);
    if (Is3D())
        z = int32_t(z * L / r);
}

void Point::SetLen2D(int32_t len)
{
    // Dropping the height first makes SetLen treat the point as 2D; the old height is lost.
    z = nInvalidZ;
    SetLen(len);
}

// ---- Box ----

void Box::AddPoint(const Point& p)
{
    if (IsEmpty()) {
        min = p;
        // The maximum is exclusive, so a first point (3, 5) gives a box from (3, 5) to (4, 6).
        max = Point(WrapAdd(p.x, 1), WrapAdd(p.y, 1), p.Is3D() ? WrapAdd(p.z, 1) : nInvalidZ);
        return;
    }
    if (p.x < min.x)
        min.x = p.x;
    if (p.y < min.y)
        min.y = p.y;
    if (WrapAdd(p.x, 1) > max.x)
        max.x = WrapAdd(p.x, 1);
    if (WrapAdd(p.y, 1) > max.y)
        max.y = WrapAdd(p.y, 1);
    if (p.Is3D()) {
        if (Is3D()) {
            if (p.z < min.z)
                min.z = p.z;
            if (WrapAdd(p.z, 1) > max.z)
                max.z = WrapAdd(p.z, 1);
        } else {
            // A box that was flat until now takes its height range from this point alone; points
            // without a height leave the range as it is.
            min.z = p.z;
            max.z = WrapAdd(p.z, 1);
        }
    }
}

void Box::AddBox(const Box& b)
{
    // Merging the bounds of an empty box would stretch the result over cells it does not contain.
    if (b.IsEmpty())
        return;
    if (IsEmpty()) {
        *this = b;
        return;
    }
    if (b.min.x < min.x)
        min.x = b.min.x;
    if (b.min.y < min.y)
        min.y = b.min.y;
    if (b.max.x > max.x)
        max.x = b.max.x;
    if (b.max.y > max.y)
        max.y = b.max.y;
    if (b.Is3D()) {
        if (Is3D()) {
            if (b.min.z < min.z)
                min.z = b.min.z;
            if (b.max.z > max.z)
                max.z = b.max.z;
        } else {
            min.z = b.min.z;
            max.z = b.max.z;
        }
    }
}

void Box::Intersection(const Box& b, Box& r) const
{
    // Built in a local because r may be this very box, as in IntersectWith. Disjoint inputs leave
    // inverted bounds: x ranges 0 to 5 and 8 to 10 give min 8 and max 5.
    Box o;
    o.min.x = min.x > b.min.x ? min.x : b.min.x;
    o.min.y = min.y > b.min.y ? min.y : b.min.y;
    o.max.x = max.x < b.max.x ? max.x : b.max.x;
    o.max.y = max.y < b.max.y ? max.y : b.max.y;
    if (Is3D() && b.Is3D()) {
        o.min.z = min.z > b.min.z ? min.z : b.min.z;
        o.max.z = max.z < b.max.z ? max.z : b.max.z;
    }
    r = o;
}

void Box::IntersectWith(const Box& b) { Intersection(b, *this); }

Box Box::Translated(const Point& p) const { return Box(min + p, max + p); }

Box Box::Subtract(const Point& p) const { return Box(min - p, max - p); }

Box Box::Scale(int32_t n) const { return Box(min * n, max * n); }

Box Box::Div(int32_t n) const
{
    if (n == 0)
        return Box();
    // The exclusive corner truncates like the other one: x from 0 to 120 divided by 50 gives 0 to
    // 2.
    return Box(Point::Div(min, n), Point::Div(max, n));
}

} // namespace Tamb
