/*
 * Provides table-based trigonometry and the easing curves built on it. Angles are reduced to one
 * turn and folded into the first quarter, so the sine and cosine functions differ just in table,
 * index and sign. The arc tangents fold their input down to a ratio of at most one and undo the
 * folding on the angle. EasingValue maps a time t in 0..d to a value on the same scale, picking a
 * helper by kind and mirroring time and result for the ease-out and two-sided forms.
 */
#include "math/mathFixed.h"

#include <cmath>
#include <cstdint>

namespace Tamb {

using Tables::g_aAsin;
using Tables::g_aAtan;
using Tables::g_aSin;
using Tables::g_aSinF;

// The table covers a quarter turn, both ends included. The second quarter reads it backwards and
// the second half negates it: 9000 (150 degrees) reads entry 1800 (30 degrees).
int32_t Sin(int32_t angle)
{
    const int32_t a = ReduceAngle(angle);
    if (a <= 5400)
        return g_aSin[a];
    if (a < 10800)
        return g_aSin[10800 - a];
    const int32_t b = a - 10800;
    if (b <= 5400)
        return -g_aSin[b];
    return -g_aSin[10800 - b];
}

int32_t Cos(int32_t angle) { return Sin(WrapAdd(angle, nRightAngle)); }

void SinCos(int32_t angle, int32_t& nSin, int32_t& nCos)
{
    const int32_t a = ReduceAngle(angle);
    if (a <= 5400) {
        nSin = g_aSin[a];
        nCos = g_aSin[5400 - a];
    } else if (a < 10800) {
        // For 7200 (120 degrees) the sine is entry 3600 and the cosine is entry 1800 negated.
        nSin = g_aSin[10800 - a];
        nCos = -g_aSin[a - 5400];
    } else {
        const int32_t b = a - 10800;
        if (b <= 5400) {
            nSin = -g_aSin[b];
            nCos = -g_aSin[5400 - b];
        } else {
            nSin = -g_aSin[10800 - b];
            nCos = g_aSin[b - 5400];
        }
    }
}

void SinCosF(int32_t angle, float& fSin, float& fCos)
{
    const int32_t a = ReduceAngle(angle);
    if (a <= 5400) {
        fSin = g_aSinF[a];
        fCos = g_aSinF[5400 - a];
    } else if (a < 10800) {
        fSin = g_aSinF[10800 - a];
        fCos = -g_aSinF[a - 5400];
    } else {
        const int32_t b = a - 10800;
        if (b <= 5400) {
            fSin = -g_aSinF[b];
            fCos = -g_aSinF[5400 - b];
        } else {
            fSin = -g_aSinF[10800 - b];
            fCos = g_aSinF[b - 5400];
        }
    }
}

float SinF(int32_t angle)
{
    const int32_t a = ReduceAngle(angle);
    if (a <= 5400)
        return g_aSinF[a];
    if (a < 10800)
        return g_aSinF[10800 - a];
    const int32_t b = a - 10800;
    if (b <= 5400)
        return -g_aSinF[b];
    return -g_aSinF[10800 - b];
}

float CosF(int32_t angle) { return SinF(WrapAdd(angle, nRightAngle)); }

// Entries stand 32 ratio steps apart, and adding 15 rounds an exact half down. r = 4096 also reads
// entry 129, with weight zero, so the table must reach that far.
static inline int32_t AtanInterp(uint32_t r)
{
    const uint32_t i = r >> 5;
    const int32_t a0 = g_aAtan[i];
    const int32_t step = int32_t(g_aAtan[i + 1]) - a0;
    return a0 + ((step * int32_t(r & 31) + 15) >> 5);
}

int32_t AtanLookup(int32_t r)
{
    // Ratios outside 0..4096 would read past the table; callers stay inside, clamp to be safe.
    if (r < 0)
        r = 0;
    else if (r > 4096)
        r = 4096;
    return AtanInterp(uint32_t(r));
}

int32_t Atan(int32_t tangent)
{
    // Negating as unsigned also covers INT32_MIN, whose magnitude has no int32 form.
    const uint32_t c = tangent < 0 ? 0u - uint32_t(tangent) : uint32_t(tangent);
    int32_t angle;
    // Above 1.0 the angle is a right angle less the arc tangent of the reciprocal. 0x1000000 is
    // 4096 * 4096, which keeps the scale: 8192 (2.0) looks up 2048 (0.5).
    if (c <= 4096)
        angle = AtanInterp(c);
    else
        angle = 5400 - AtanInterp((0x1000000u + c / 2) / c);
    return tangent < 0 ? -angle : angle;
}

int32_t Atan2(int32_t y, int32_t x)
{
    if (x == 0 && y == 0)
        return 0;
    const uint32_t ay = y < 0 ? 0u - uint32_t(y) : uint32_t(y);
    const uint32_t ax = x < 0 ? 0u - uint32_t(x) : uint32_t(x);
    const uint32_t m = ay < ax ? ay : ax;
    const uint32_t M = ay < ax ? ax : ay;
    // 64-bit: m * 4096 + M / 2 passes 2^32 once m nears 2^20.
    const uint32_t r = uint32_t((uint64_t(m) * 4096u + M / 2) / M);
    // The folding is undone in order: swapped axes, left half, then sign. For y = 1, x = -1 the
    // ratio 4096 gives 2700, which becomes 8100 (135 degrees).
    int32_t a = AtanInterp(r);
    if (ay > ax)
        a = 5400 - a;
    if (x < 0)
        a = 10800 - a;
    return y < 0 ? -a : a;
}

int32_t Asin(int32_t s)
{
    if (s >= 4096)
        return 5400;
    if (s <= -4096)
        return -5400;
    return s < 0 ? -g_aAsin[-s] : g_aAsin[s];
}

int32_t Acos(int32_t c) { return 5400 - Asin(c); }

} // namespace Tamb

namespace {

using Tamb::WrapAdd;
using Tamb::WrapSub;

int32_t M(int32_t a, int32_t b, int32_t c) { return int32_t(Tamb::MulDivRound(a, b, c)); }

// (x*p + q/2)/q for positive x, in 64 bits.
int32_t RoundFrac(int32_t x, int64_t p, int64_t q) { return int32_t((x * p + q / 2) / q); }

// Computes x^3 / d^2. Below 32000 both squares fit 32 bits (32000^2 is 1024000000) and one
// rounding is enough; longer spans divide in two steps and round twice.
int32_t Cubic(int32_t x, int32_t d)
{
    if (d < 32000)
        return M(x * x, x, d * d);
    return M(x, M(x, x, d), d);
}

int32_t Quartic(int32_t x, int32_t d)
{
    const int32_t f = M(x, x, d);
    return M(f, f, d);
}

// Callers pass x between -1 and 0. The power term grows from about 0.001 to 1, so the swings
// widen, and the value comes to about 1 at x = 0.
float Elastic(float x)
{
    const float fAmp = 1.2f;        // 0x3F99999A
    const float fShift = 0.06271595f; // 0x3D807138
    const float fFreq = 15.7074995f;  // 0x417B51EB
    return -(fAmp * powf(2.0f, 10.0f * x) * sinf((x - fShift) * fFreq));
}

// Four parabolas of equal steepness, each with its low point f at time c. With d0 = 1100 the first
// ends at w = 400; there w2 = -200 and the second starts at 275 + 825 = 1100, the full value.
int32_t Bounce(int32_t w, int32_t d0)
{
    const int32_t k = RoundFrac(d0, 7563, 1000);
    const int32_t b1 = RoundFrac(d0, 100, 275);
    const int32_t b2 = RoundFrac(d0, 200, 275);
    const int32_t b3 = RoundFrac(d0, 250, 275);
    int32_t c, f;
    if (w < b1) {
        c = 0;
        f = 0;
    } else if (w < b2) {
        c = RoundFrac(d0, 150, 275);
        f = RoundFrac(d0, 75, 100);
    } else if (w < b3) {
        c = RoundFrac(d0, 225, 275);
        f = RoundFrac(d0, 9375, 10000);
    } else {
        c = RoundFrac(d0, 2625, 2750);
        f = RoundFrac(d0, 9844, 10000);
    }
    const int32_t w2 = WrapSub(w, c);
    return WrapAdd(M(w2, M(w2, k, d0), d0), f);
}

int32_t SineEase(int64_t p, int64_t half, int64_t div) { return int32_t((p + half) / div); }

} // namespace

int32_t EasingValue(int32_t kind, int32_t t, int32_t d)
{
    // Returning t here pins the curves to 0 and d at their ends. It also leaves d >= 2, so h is a
    // usable divisor.
    if (t <= 0 || t >= d || d <= 0)
        return t;
    const int32_t h = d / 2;
    const int32_t u = d - t;
    // Two-sided kinds compute g from the distance to the nearer end and mirror it. Kind 3 with d =
    // 100 gives 13 / 2 = 6 at t = 25 and 94 at t = 75.
    const int32_t v = t < h ? t : d - t;
    switch (uint32_t(kind)) {
    case 0:
        return t;
    case 1:
        return Cubic(t, d);
    case 2:
        return WrapSub(d, Cubic(u, d));
    case 3: {
        const int32_t g = Cubic(Tamb::WrapMul(2, v), d) / 2;
        return t < h ? g : WrapSub(d, g);
    }
    case 4:
        return Quartic(t, d);
    case 5:
        return WrapSub(d, Quartic(u, d));
    case 6: {
        const int32_t g = Quartic(Tamb::WrapMul(2, v), d) / 2;
        return t < h ? g : WrapSub(d, g);
    }
    case 7: {
        const int32_t a = M(t, 5400, d);
        return SineEase(int64_t(4096 - Tamb::Sin(WrapAdd(a, 5400))) * d, 2048, 4096);
    }
    case 8: {
        const int32_t a = M(t, 5400, d);
        return SineEase(int64_t(Tamb::Sin(a)) * d, 2048, 4096);
    }
    case 9: {
        const int32_t a = M(t, 10800, d);
        return SineEase(int64_t(4096 - Tamb::Sin(WrapAdd(a, 5400))) * d, 4096, 8192);
    }
    case 10:
        return 0;
    case 11:
        return d;
    case 12: {
        const int32_t dd = RoundFrac(d, 170158, 100000);
        // e is negative early on, so the curve first dips below zero: d = 100 and t = 50 give dd =
        // 170, e = -35 and the result -9.
        const int32_t e = WrapSub(M(t, WrapAdd(d, dd), d), dd);
        return M(t, M(t, e, d), d);
    }
    case 13: {
        const int32_t dd = RoundFrac(d, 170158, 100000);
        const int32_t e = WrapSub(M(u, WrapAdd(d, dd), d), dd);
        return WrapSub(d, M(u, M(u, e, d), d));
    }
    case 14: {
        const int32_t dd = RoundFrac(d, 170158, 100000);
        const int32_t e = WrapSub(M(v, WrapAdd(h, dd), h), dd);
        const int32_t g = M(v, M(v, e, h), h);
        return t < h ? g : WrapSub(d, g);
    }
    case 15: {
        const float x = float(t) / float(d) - 1.0f;
        return Tamb::TruncToInt32(Elastic(x) * float(d));
    }
    case 16: {
        const float x = float(d - t) / float(d) - 1.0f;
        return WrapSub(d, Tamb::TruncToInt32(Elastic(x) * float(d)));
    }
    case 17: {
        const float x = float(v) * (2.0f / float(d)) - 1.0f;
        const int32_t g = Tamb::TruncToInt32(Elastic(x) * float(d) * 0.5f);
        return t < h ? g : WrapSub(d, g);
    }
    case 18:
        return WrapSub(d, Bounce(u, d));
    case 19:
        return Bounce(t, d);
    case 20: {
        // The bounce runs outwards from the middle on the span h. With d = 2200, t = 1500 gives
        // 1100 + 1100 = 2200 and t = 700 gives 0.
        const int32_t w = t > h ? t - h : h - t;
        const int32_t g = Bounce(w, h);
        return t > h ? WrapAdd(h, g) : WrapSub(h, g);
    }
    default:
        return 0;
    }
}
