/*
 * Implements the four-lane vector, quaternion and matrix operations, taking vectors by value and
 * keeping no state. Simple operations go lane by lane through Map and Map2, while rounding, angle
 * wrapping, sine and slerp repack the vector into Lanes and call the shared inline formulas.
 * Comparisons return bit masks that Vec4Select consumes.
 */
#include "Vell/assets/vaVecKernels.h"

#include "Vell/assets/vaVecLanes.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace Vell {

using namespace lanes;

namespace {

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float FromBits(uint32_t u) { return std::bit_cast<float>(u); }

template <class F>
Vec4 Map(Vec4 a, F fn)
{
    return {fn(a.x), fn(a.y), fn(a.z), fn(a.w)};
}

template <class F>
Vec4 Map2(Vec4 a, Vec4 b, F fn)
{
    return {fn(a.x, b.x), fn(a.y, b.y), fn(a.z, b.z), fn(a.w, b.w)};
}

// All ones read as a float is a NaN, so a mask must be used by its bits and never compared as a
// number.
float Mask(bool b) { return FromBits(b ? 0xFFFFFFFFu : 0u); }

} // namespace

// An index other than 0 to 2 reaches lane w; SetLane does the same.
float GetLane(const Vec4& v, int i)
{
    switch (i)
    {
    case 0: return v.x;
    case 1: return v.y;
    case 2: return v.z;
    default: return v.w;
    }
}

void SetLane(Vec4& v, int i, float f)
{
    switch (i)
    {
    case 0: v.x = f; break;
    case 1: v.y = f; break;
    case 2: v.z = f; break;
    default: v.w = f; break;
    }
}

Vec4 Vec4Zero() { return {0, 0, 0, 0}; }
Vec4 Vec4Splat(float s) { return {s, s, s, s}; }
Vec4 Vec4SplatX(Vec4 a) { return Vec4Splat(a.x); }
Vec4 Vec4SplatY(Vec4 a) { return Vec4Splat(a.y); }

// Copies 16 bytes, so p needs no particular alignment.
Vec4 Vec4Load(const void* p)
{
    float a[4];
    std::memcpy(a, p, 16);
    return {a[0], a[1], a[2], a[3]};
}

// Reads only 4 bytes; the other lanes are zero.
Vec4 Vec4LoadScalar(const void* p)
{
    Vec4 r = Vec4Zero();
    std::memcpy(&r.x, p, 4);
    return r;
}

// Reads 8 bytes and keeps the integer values unscaled: 65535 becomes 65535.0, which a float holds
// exactly.
Vec4 Vec4LoadU16(const void* p)
{
    uint16_t a[4];
    std::memcpy(a, p, 8);
    return {float(a[0]), float(a[1]), float(a[2]), float(a[3])};
}

Vec4 Vec4Add(Vec4 a, Vec4 b) { return Map2(a, b, [](float x, float y) { return x + y; }); }
Vec4 Vec4Sub(Vec4 a, Vec4 b) { return Map2(a, b, [](float x, float y) { return x - y; }); }
Vec4 Vec4Scale(Vec4 a, float s) { return Map(a, [s](float x) { return x * s; }); }
Vec4 Vec4Abs(Vec4 a) { return Map(a, [](float x) { return std::fabs(x); }); }
Vec4 Vec4Reciprocal(Vec4 a) { return Map(a, [](float x) { return 1.0f / x; }); }

Vec4 Vec4Dot(Vec4 a, Vec4 b)
{
    return Vec4Splat(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
}

// t is not clamped, so values outside 0 to 1 extrapolate.
Vec4 Vec4Lerp(Vec4 a, Vec4 b, float t)
{
    return Map2(a, b, [t](float x, float y) { return x + (y - x) * t; });
}

Vec4 Vec4Normalize(Vec4 a)
{
    const float fSq = Vec4Dot(a, a).x;
    // Squares overflow long before the lanes do: a lane of 1e20 already gives an infinite sum, and
    // the result is then zero.
    if (std::isinf(fSq))
        return Vec4Zero();
    return Vec4Scale(a, 1.0f / std::sqrt(fSq));
}

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
Vec4 Vec4Round(Vec4 a)
{
    const Lanes r = RoundLanes(Lanes{a.x, a.y, a.z, a.w});
    return {r[0], r[1], r[2], r[3]};
}

Vec4 Vec4WrapAngle(Vec4 a)
{
    const Lanes x{a.x, a.y, a.z, a.w};
    // Takes away the nearest whole number of turns; 0.15915494 is 1 / (2 pi). For 7.0 that is one
    // turn, leaving about 0.717.
    const Lanes r = x - RoundLanes(x * 0.15915494f) * 6.2831855f;
    return {r[0], r[1], r[2], r[3]};
}

Vec4 Vec4Atan(Vec4 x) { return Map(x, AtanLane); }
Vec4 Vec4Atan2(Vec4 y, Vec4 x) { return Map2(y, x, Atan2Lane); }
Vec4 Vec4Sin(Vec4 x)
{
    const Lanes r = SinLanes(Lanes{x.x, x.y, x.z, x.w});
    return {r[0], r[1], r[2], r[3]};
}

Vec4 Vec4IsInf(Vec4 a) { return Map(a, [](float x) { return Mask(std::isinf(x)); }); }
// A lane with a NaN on either side compares false and gets a zero mask.
Vec4 Vec4Less(Vec4 a, Vec4 b) { return Map2(a, b, [](float x, float y) { return Mask(x < y); }); }
Vec4 Vec4EqualBits(Vec4 a, Vec4 b)
{
    // Unlike ==, this tells +0 from -0 and finds a NaN equal to itself when the bits match.
    return Map2(a, b, [](float x, float y) { return Mask(Bits(x) == Bits(y)); });
}

Vec4 Vec4Select(Vec4 a, Vec4 b, Vec4 mask)
{
    Vec4 r;
    for (int i = 0; i < 4; ++i)
    {
        // The choice is made bit by bit, so a lane comes whole from a or b only if its mask is all
        // ones or all zeros.
        const uint32_t m = Bits(GetLane(mask, i));
        SetLane(r, i, FromBits((Bits(GetLane(a, i)) & ~m) | (Bits(GetLane(b, i)) & m)));
    }
    return r;
}

// Flattened: the arctangent and the sines are one piece of code with it.
[[gnu::flatten]] Vec4 Vec4Slerp(Vec4 a, Vec4 b, float t)
{
    // With b = -a for a unit quaternion, the dot product is -1, b's sign is flipped and the result
    // is a again. Nearly equal inputs keep the plain weights 1 - t and t, which avoids dividing by
    // a sine close to zero.
    const Lanes r = SlerpLanes(Lanes{a.x, a.y, a.z, a.w}, Lanes{b.x, b.y, b.z, b.w}, t);
    return {r[0], r[1], r[2], r[3]};
}

Vec4 Vec4Slerp(Vec4 a, Vec4 b, Vec4 t) { return Vec4Slerp(a, b, t.x); }

// With row vectors, p x (a x b) applies a first and then b.
Mat4 Mat4Multiply(const Mat4& a, const Mat4& b)
{
    Mat4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += GetLane(a.r[i], k) * GetLane(b.r[k], j);
            SetLane(r.r[i], j, s);
        }
    return r;
}

// Zero is handled apart, as the formula would give -1; it shares the result 0 with n = 1. For n =
// 40 the result is 5.
int32_t HighestBit(uint32_t n) { return n ? 31 - std::countl_zero(n) : 0; }

// The axis must have unit length for a unit quaternion; its w lane is ignored.
Vec4 QuatFromAxisAngle(Vec4 axis, float fAngle)
{
    const float s = std::sin(fAngle / 2), c = std::cos(fAngle / 2);
    return {axis.x * s, axis.y * s, axis.z * s, c};
}

// Removes the part of v along n, which must have unit length: (3, 4, 0) against (1, 0, 0) leaves
// (0, 4, 0). Lane w of v passes through.
Vec4 Vec3RejectFromAxis(Vec4 v, Vec4 n)
{
    const float d = n.x * v.x + n.y * v.y + n.z * v.z;
    return {v.x - n.x * d, v.y - n.y * d, v.z - n.z * d, v.w};
}

} // namespace Vell
