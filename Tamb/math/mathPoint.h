// Integer world positions and boxes. Coordinates are int32 world units; a height of
// nInvalidZ marks a 2D point, and every operation keeps that marker instead of computing with it.
// Products are formed in 64 bits; lengths come from IntSqrt64 of the squared sums.
#pragma once

#include <cstdint>

#include "math/mathFixed.h"

namespace Tamb {

constexpr int32_t nInvalidZ = 0x7FFFFFFF;

struct Point
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = nInvalidZ;

    constexpr Point() = default;
    constexpr Point(int32_t nx, int32_t ny, int32_t nz = nInvalidZ) : x(nx), y(ny), z(nz) {}

    constexpr bool Is3D() const { return z != nInvalidZ; }
    constexpr bool IsValid() const { return x != INT32_MIN && y != INT32_MIN && z != INT32_MIN; }

    constexpr bool operator==(const Point&) const = default;

    uint64_t Length2() const
    {
        uint64_t s = Length2D2();
        if (Is3D())
            s += uint64_t(int64_t(z) * z);
        return s;
    }
    uint64_t Length2D2() const { return uint64_t(int64_t(x) * x) + uint64_t(int64_t(y) * y); }
    int64_t Len() const { return int64_t(IntSqrt64(Length2())); }
    int64_t Len2D() const { return int64_t(IntSqrt64(Length2D2())); }

    // 2D when either height is invalid.
    static int64_t Dist(const Point& a, const Point& b);
    static int64_t Dot(const Point& a, const Point& b);
    // (0, 0, a.x*b.y - a.y*b.x) when either height is invalid or bForce2D; int32 products.
    static Point Cross(const Point& a, const Point& b, bool bForce2D = false);

    static Point Div(const Point& a, int32_t n);
    static Point MulDivRound(const Point& a, int32_t m, int32_t d);
    static Point Max(const Point& a, const Point& b);
    static Point Min(const Point& a, const Point& b);

    // Scale to length 4096; return the length before scaling.
    static int32_t Normalize2D(const Point& v, int32_t& outX, int32_t& outY);
    static int32_t Normalize(const Point& v, int32_t& outX, int32_t& outY, int32_t& outZ);
    Point& NormalizeSelf();
    Point Normalized() const;
    void SetLen(int32_t len);
    void SetLen2D(int32_t len);
};

inline Point operator+(const Point& a, const Point& b)
{
    return Point(WrapAdd(a.x, b.x), WrapAdd(a.y, b.y),
                 a.Is3D() && b.Is3D() ? WrapAdd(a.z, b.z) : nInvalidZ);
}

inline Point operator-(const Point& a, const Point& b)
{
    return Point(WrapSub(a.x, b.x), WrapSub(a.y, b.y),
                 a.Is3D() && b.Is3D() ? WrapSub(a.z, b.z) : nInvalidZ);
}

inline Point operator-(const Point& a)
{
    return Point(WrapSub(0, a.x), WrapSub(0, a.y), a.Is3D() ? WrapSub(0, a.z) : nInvalidZ);
}

inline Point operator*(const Point& a, int32_t n)
{
    return Point(WrapMul(a.x, n), WrapMul(a.y, n), a.Is3D() ? WrapMul(a.z, n) : nInvalidZ);
}

Point operator%(const Point& a, int32_t n);

int64_t Dist2D(const Point& a, const Point& b);
// 3D only when both heights are valid.
uint64_t DistSquared(const Point& a, const Point& b);

// Axis-aligned box; max is exclusive. 2D when both heights are nInvalidZ; empty when min == max.
struct Box
{
    Point min;
    Point max;

    constexpr Box() = default;
    constexpr Box(const Point& a, const Point& b) : min(a), max(b) {}

    constexpr bool operator==(const Box&) const = default;

    bool IsEmpty() const { return min == max; }
    bool Is3D() const { return min.Is3D() && max.Is3D(); }
    bool IsValid() const
    {
        return max.x >= min.x && max.y >= min.y && (!Is3D() || max.z >= min.z);
    }

    void AddPoint(const Point& p);
    void AddBox(const Box& b);
    void Intersection(const Box& b, Box& r) const;
    void IntersectWith(const Box& b);
    void Translate(const Point& p);
    Box Translated(const Point& p) const;
    Box Subtract(const Point& p) const;
    Box Scale(int32_t n) const;
    Box Div(int32_t n) const;

    // How B lies relative to A: 0 outside, 1 inside, 2 overlapping.
    static int Intersect2D(const Box& A, const Box& B);
    static int Intersect(const Box& A, const Box& B);

    // Per axis the gap from the box (max exclusive) to p, 0 inside; the height gap only when p
    // and both heights are valid, else invalid.
    Point DistVector(const Point& p) const;
    // Half the integer length of the size vector (sizes at least 0; height when both valid).
    int32_t Radius() const;
    // p inside the hexagon inscribed in the box with corners at the middle of the top and bottom
    // edges (InVHex) or of the left and right edges (InHHex).
    bool InVHex(const Point& p) const;
    bool InHHex(const Point& p) const;
};

// Inline: the interface's vertex pass moves every atlas image's source box by it.
inline void Box::Translate(const Point& p)
{
    min.x = WrapAdd(min.x, p.x);
    min.y = WrapAdd(min.y, p.y);
    max.x = WrapAdd(max.x, p.x);
    max.y = WrapAdd(max.y, p.y);
    if (p.Is3D()) {
        if (min.Is3D())
            min.z = WrapAdd(min.z, p.z);
        if (max.Is3D())
            max.z = WrapAdd(max.z, p.z);
    }
}

} // namespace Tamb

// The engine's "no position".
inline constexpr Tamb::Point ptInvalidPos(INT32_MIN, INT32_MIN, INT32_MIN);

namespace Tamb {
using ::ptInvalidPos;
}
