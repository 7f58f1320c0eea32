// The lane formulas behind the animation kernels (vaVecKernels.h), inline so that the clip
// sampler runs them in its own code. Included only by files built like vaVecKernels.cpp (no
// fused multiply-adds, square roots without errno), so both give the same bits.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace Vell::lanes {

inline constexpr float kPi = 3.14159265358979f;

// Each step is computed whichever way its test goes and the one the test picks is kept: the
// tests follow the angle, which jumps from call to call.
inline float AtanLane(float x)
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

inline float Atan2Lane(float y, float x)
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

// RoundLane on four lanes without a library call: below 2^23, adding and taking away 2^23
// rounds the magnitude to the nearest integer, ties to even (the default rounding), and the
// sign is put back; larger lanes and lanes that are no numbers stay as they are.
inline Lanes RoundLanes(Lanes x)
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

// The sine of lanes already in [-pi, pi]: x - x^3/3! + x^5/5! - ... up to the x^23 term: x
// times a polynomial of degree 11 in x^2 whose coefficients are the series' own
// (-1)^k / (2k + 1)!, summed in pairs, pairs of pairs and so on (Estrin's scheme), so that no
// step waits on a long chain of the ones before.
inline Lanes SinSeriesLanes(Lanes x)
{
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

// The sine of each lane: wrapped into [-pi, pi], then the series. Below 3 in magnitude a lane
// wraps by zero turns, x - (+-0) x 2 pi, which is x + 0 (a -0 becomes +0 either way): when
// every lane is that small, the usual case for the slerp's angles, the wrap's steps are skipped.
inline Lanes SinLanes(Lanes x)
{
    if (std::fabs(x[0]) < 3.0f && std::fabs(x[1]) < 3.0f && std::fabs(x[2]) < 3.0f && std::fabs(x[3]) < 3.0f)
        return SinSeriesLanes(x + 0.0f);
    const Lanes r = RoundLanes(x * 0.15915494f);
    return SinSeriesLanes(x - r * 6.2831855f);
}

// The unnormalized slerp of a and b (lane by lane what Vec4Slerp gives): the weights of both
// quaternions, b's with the shortest-path sign.
inline Lanes SlerpLanes(Lanes a, Lanes b, float t)
{
    const float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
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
    return a * wa + b * (wb * fSign);
}

} // namespace Vell::lanes
