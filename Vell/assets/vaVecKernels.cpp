#include "Vell/assets/vaVecKernels.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace Vell {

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

float Mask(bool b) { return FromBits(b ? 0xFFFFFFFFu : 0u); }

constexpr float kPi = 3.14159265358979f;

// Each step is computed whichever way its test goes and the one the test picks is kept: the
// tests follow the angle, which jumps from call to call.
float AtanLane(float x)
{
    const float r = std::fabs(x);
    if (r >= 8.507059e37f) // 2^126
        return std::copysign(kPi / 2, x);
    const bool bBig = r > 1.0f;
    const float fInverse = 1.0f / r;
    float v = bBig ? fInverse : r;
    const bool bReduced = v > 0.2679492f;
    const float fReducedV = (0.73205084f * v + v - 1.0f) / (1.7320508f + v);
    v = bReduced ? fReducedV : v;
    const float g = v * v;
    const float p = ((-0.837583f * g - 8.494624f) * g - 20.505856f) * g - 13.688769f;
    const float q = (((g + 15.024001f) * g + 59.578438f) * g + 86.15735f) * g + 41.066307f;
    const float fSeries = v + v * g * p / q;
    v = std::fabs(v) > 2.4414062e-4f ? fSeries : v; // 2^-12
    const float add = bReduced ? (bBig ? kPi / 3 : kPi / 6) : (bBig ? kPi / 2 : 0.0f);
    v = bBig ? -v : v;
    return std::copysign(v + add, x);
}

float Atan2Lane(float y, float x)
{
    const bool bXInf = std::isinf(x), bYInf = std::isinf(y);
    if (bXInf && bYInf)
        return std::copysign(x > 0 ? kPi / 4 : 3 * kPi / 4, y);
    if (bYInf)
        return std::copysign(kPi / 2, y);
    if (bXInf)
        return x > 0 ? std::copysign(0.0f, y) : std::copysign(kPi, y);
    if (y == 0)
        return std::signbit(x) ? std::copysign(kPi, y) : std::copysign(0.0f, y);
    if (x == 0)
        return std::copysign(kPi / 2, y);
    float a = AtanLane(y / x);
    if (x < 0)
        a += std::copysign(kPi, y);
    return a;
}

// Four float lanes computed at once; every lane rounds as the scalar formula would.
typedef float Lanes __attribute__((vector_size(16)));

// The sine of each lane: wrapped into [-pi, pi], then x - x^3/3! + x^5/5! - ... up to the x^23
// term: x times a polynomial of degree 11 in x^2 whose coefficients are the series' own
// (-1)^k / (2k + 1)!, summed in pairs, pairs of pairs and so on (Estrin's scheme), so that no
// step waits on a long chain of the ones before.
// RoundLane on four lanes without a library call: below 2^23, adding and taking away 2^23
// rounds the magnitude to the nearest integer, ties to even (the default rounding), and the
// sign is put back; larger lanes and lanes that are no numbers stay as they are.
Lanes RoundLanes(Lanes x)
{
    typedef int32_t Bits4 __attribute__((vector_size(16)));
    const Bits4 bits = std::bit_cast<Bits4>(x);
    const Bits4 sign = bits & int32_t(0x80000000u);
    const Lanes mag = std::bit_cast<Lanes>(Bits4(bits & 0x7FFFFFFF));
    const Lanes rounded = (mag + 8388608.0f) - 8388608.0f;
    const Bits4 roundedBits = std::bit_cast<Bits4>(rounded) | sign;
    const Bits4 small = mag < 8388608.0f; // false for lanes that are no numbers
    return std::bit_cast<Lanes>(Bits4(small ? roundedBits : bits));
}

Lanes SinLanes(Lanes x)
{
    const Lanes r = RoundLanes(x * 0.15915494f);
    x = x - r * 6.2831855f;
    static constexpr float c[12] = {
        1.0f,
        -1.0f / 6.0f,
        1.0f / 120.0f,
        -1.0f / 5040.0f,
        1.0f / 362880.0f,
        -1.0f / 39916800.0f,
        1.0f / 6227020800.0f,
        -1.0f / 1307674368000.0f,
        1.0f / 355687428096000.0f,
        -1.0f / 121645100408832000.0f,
        1.0f / 51090942171709440000.0f,
        -1.0f / 25852016738884976640000.0f,
    };
    const Lanes y = x * x, y2 = y * y, y4 = y2 * y2, y8 = y4 * y4;
    const Lanes p01 = c[0] + c[1] * y, p23 = c[2] + c[3] * y, p45 = c[4] + c[5] * y;
    const Lanes p67 = c[6] + c[7] * y, p89 = c[8] + c[9] * y, p1011 = c[10] + c[11] * y;
    const Lanes q0 = p01 + p23 * y2, q1 = p45 + p67 * y2, q2 = p89 + p1011 * y2;
    return x * ((q0 + q1 * y4) + q2 * y8);
}

} // namespace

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

Vec4 Vec4Load(const void* p)
{
    float a[4];
    std::memcpy(a, p, 16);
    return {a[0], a[1], a[2], a[3]};
}

Vec4 Vec4LoadScalar(const void* p)
{
    Vec4 r = Vec4Zero();
    std::memcpy(&r.x, p, 4);
    return r;
}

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

Vec4 Vec4Lerp(Vec4 a, Vec4 b, float t)
{
    return Map2(a, b, [t](float x, float y) { return x + (y - x) * t; });
}

Vec4 Vec4Normalize(Vec4 a)
{
    const float fSq = Vec4Dot(a, a).x;
    if (std::isinf(fSq))
        return Vec4Zero();
    return Vec4Scale(a, 1.0f / std::sqrt(fSq));
}

Vec4 Vec4Round(Vec4 a)
{
    const Lanes r = RoundLanes(Lanes{a.x, a.y, a.z, a.w});
    return {r[0], r[1], r[2], r[3]};
}

Vec4 Vec4WrapAngle(Vec4 a)
{
    const Lanes x{a.x, a.y, a.z, a.w};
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
Vec4 Vec4Less(Vec4 a, Vec4 b) { return Map2(a, b, [](float x, float y) { return Mask(x < y); }); }
Vec4 Vec4EqualBits(Vec4 a, Vec4 b)
{
    return Map2(a, b, [](float x, float y) { return Mask(Bits(x) == Bits(y)); });
}

Vec4 Vec4Select(Vec4 a, Vec4 b, Vec4 mask)
{
    Vec4 r;
    for (int i = 0; i < 4; ++i)
    {
        const uint32_t m = Bits(GetLane(mask, i));
        SetLane(r, i, FromBits((Bits(GetLane(a, i)) & ~m) | (Bits(GetLane(b, i)) & m)));
    }
    return r;
}

// Flattened: the arctangent and the sines are one piece of code with it.
[[gnu::flatten]] Vec4 Vec4Slerp(Vec4 a, Vec4 b, float t)
{
    const float d = Vec4Dot(a, b).x;
    const float fSign = d < 0 ? -1.0f : 1.0f;
    const float c = fSign * d;
    const float s = std::sqrt(1.0f - c * c);
    float wa = 1.0f - t, wb = t;
    if (c < 0.99999f)
    {
        // Both sines in one pass of the series.
        const float fTheta = Atan2Lane(s, c);
        const Lanes sines = SinLanes(Lanes{(1.0f - t) * fTheta, t * fTheta, 0.0f, 0.0f});
        wa = sines[0] / s;
        wb = sines[1] / s;
    }
    return Vec4Add(Vec4Scale(a, wa), Vec4Scale(b, wb * fSign));
}

Vec4 Vec4Slerp(Vec4 a, Vec4 b, Vec4 t) { return Vec4Slerp(a, b, t.x); }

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

int32_t HighestBit(uint32_t n) { return n ? 31 - std::countl_zero(n) : 0; }

Vec4 QuatFromAxisAngle(Vec4 axis, float fAngle)
{
    const float s = std::sin(fAngle / 2), c = std::cos(fAngle / 2);
    return {axis.x * s, axis.y * s, axis.z * s, c};
}

Vec4 Vec3RejectFromAxis(Vec4 v, Vec4 n)
{
    const float d = n.x * v.x + n.y * v.y + n.z * v.z;
    return {v.x - n.x * d, v.y - n.y * d, v.z - n.z * d, v.w};
}

} // namespace Vell
