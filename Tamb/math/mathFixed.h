// Fixed-point arithmetic of the world geometry: integer square roots, the rounded
// multiply-divide, table sines and arc functions in arc-minutes (21600 to the turn) with
// fractions scaled by 4096, and the easing curves. Every result is reproduced to the unit:
// object movement, cameras and path finding depend on it.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "math/mathTables.h"

namespace Tamb {

constexpr int32_t nFullTurn = 21600;
constexpr int32_t nHalfTurn = 10800;
constexpr int32_t nRightAngle = 5400;
constexpr int32_t nFixedOne = 4096;

// floor(sqrt(n)) for every n. Inline: it sits under every length and distance.
// The single-precision root of n rounded to a float lies within 0.01 of sqrt(n) (two roundings
// of relative 2^-24 each, on roots up to 2^16), so one step either way makes it exact; this
// costs less than the branches and divisions of a table start with Newton steps.
inline uint32_t IntSqrt(uint32_t n)
{
    uint64_t r = uint64_t(__builtin_sqrtf(float(n)));
    r -= uint64_t(r * r > n);
    r += uint64_t((r + 1) * (r + 1) <= n);
    return uint32_t(r);
}

// Square root of a 64-bit value: the low bits are shifted out in pairs until it fits 32 bits,
// so the result can fall short of floor(sqrt(n)) by about 2^k for k shifts.
inline uint64_t IntSqrt64(uint64_t n)
{
    unsigned k = 0;
    while (n >> 32) {
        n >>= 2;
        ++k;
    }
    return uint64_t(IntSqrt(uint32_t(n))) << k;
}

// a*b/c rounded half away from zero. c = 0 has no quotient; it answers 0 rather than trapping.
inline int64_t MulDivRound(int32_t a, int32_t b, int32_t c)
{
    if (c == 0)
        return 0;
    if (c < 0) {
        // Negation in 32 bits, wrapping as the hardware does for INT32_MIN.
        c = int32_t(0u - uint32_t(c));
        b = int32_t(0u - uint32_t(b));
    }
    const int64_t p = int64_t(a) * b;
    const int64_t h = c / 2;
    return p < 0 ? (p - h) / c : (p + h) / c;
}

// Angle reduced into 0..21599.
inline int32_t ReduceAngle(int32_t angle)
{
    int32_t a = angle % nFullTurn;
    return a < 0 ? a + nFullTurn : a;
}

int32_t Sin(int32_t angle);
int32_t Cos(int32_t angle);
void SinCos(int32_t angle, int32_t& nSin, int32_t& nCos);
void SinCosF(int32_t angle, float& fSin, float& fCos);
float SinF(int32_t angle);
float CosF(int32_t angle);

int32_t AtanLookup(int32_t r); // r in 0..4096, result 0..2700
int32_t Atan(int32_t tangent); // tangent scaled by 4096, result -5400..5400
int32_t Atan2(int32_t y, int32_t x); // -10800..10800; exact while min(|x|,|y|) < 2^20
int32_t Asin(int32_t s);
int32_t Acos(int32_t c);

// Wrapping int32 arithmetic for the places where the engine relies on 32-bit wrap-around.
inline int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t WrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t WrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// A 64-bit intermediate held to the int32 range (sums and products of script-sized values).
inline int32_t SaturateInt32(int64_t v) { return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : int32_t(v); }

// Float to int32 by truncation; NaN and values outside the int32 range give INT32_MIN, as the
// x86 conversion instruction does (there it is that instruction alone, without a branch).
inline int32_t TruncToInt32(float f)
{
#if defined(__SSE2__)
    return _mm_cvttss_si32(_mm_set_ss(f));
#else
    if (!(f > -2147483904.0f && f < 2147483648.0f))
        return INT32_MIN;
    return int32_t(f);
#endif
}
inline int32_t TruncToInt32(double f)
{
#if defined(__SSE2__)
    return _mm_cvttsd_si32(_mm_set_sd(f));
#else
    if (!(f > -2147483649.0 && f < 2147483648.0))
        return INT32_MIN;
    return int32_t(f);
#endif
}

} // namespace Tamb

// Easing kinds 0..20 (linear, cubic, quartic, sine, none, jump, back, elastic, bounce).
int32_t EasingValue(int32_t kind, int32_t t, int32_t d);
