// Bounds on libm's acosf and on sinf of its result, four floats at a time, for code that needs
// only a result rounded far coarser than a float (an integer angle, an integer axis) and can
// settle it from both ends of a bound when they agree, calling acosf and sinf only when they do
// not. The bounds hold for every float w in (-1, 1): tools/arc_bounds checks all of them against
// the libm it runs on, the tests a spread of them.
#pragma once

#include <emmintrin.h>

namespace Tamb {

struct ArcBounds4
{
    __m128 iLo, iHi; // iLo <= acosf(w) <= iHi
    __m128 sLo, sHi; // sLo <= sinf(acosf(w)) <= sHi (sLo may be <= 0 near w = -1)
};

// Only for lanes with -1 < w < 1; other lanes give meaningless bounds.
inline ArcBounds4 ArcCosSinBounds4(__m128 w)
{
    // asin(x) = x + x z P(z), z = x * x, from the series to the ninth term (the tail is under
    // 2^-26 for x <= 1/2). |w| > 1/2 goes through acos(a) = 2 asin(sqrt((1 - a) / 2)), exact
    // in its first steps (1 - a has no rounding there).
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    const __m128 a = _mm_andnot_ps(signBit, w);
    const __m128 big = _mm_cmpgt_ps(a, half);
    const __m128 zBig = _mm_mul_ps(_mm_sub_ps(one, a), half);
    const __m128 z = _mm_or_ps(_mm_and_ps(big, zBig), _mm_andnot_ps(big, _mm_mul_ps(a, a)));
    const __m128 x = _mm_or_ps(_mm_and_ps(big, _mm_sqrt_ps(zBig)), _mm_andnot_ps(big, a));
    // Estrin's order: the terms pair up, so the chain of dependent steps stays short.
    auto Pair = [&](float lo, float hi) { return _mm_add_ps(_mm_set1_ps(lo), _mm_mul_ps(_mm_set1_ps(hi), z)); };
    const __m128 z2 = _mm_mul_ps(z, z), z4 = _mm_mul_ps(z2, z2);
    const __m128 q0 = Pair(1.0f / 6.0f, 3.0f / 40.0f), q1 = Pair(15.0f / 336.0f, 105.0f / 3456.0f);
    const __m128 q2 = Pair(945.0f / 42240.0f, 10395.0f / 599040.0f);
    const __m128 q3 = Pair(135135.0f / 9676800.0f, 2027025.0f / 175472640.0f);
    const __m128 q4 = _mm_set1_ps(34459425.0f / 3530096640.0f);
    const __m128 r0 = _mm_add_ps(q0, _mm_mul_ps(q1, z2)), r1 = _mm_add_ps(q2, _mm_mul_ps(q3, z2));
    const __m128 p = _mm_add_ps(r0, _mm_mul_ps(_mm_add_ps(r1, _mm_mul_ps(q4, z4)), z4));
    const __m128 r = _mm_add_ps(x, _mm_mul_ps(_mm_mul_ps(x, z), p));
    // w >= 0: big 2r, else pi/2 - r; w < 0: big pi - 2r, else pi/2 + r.
    const __m128 neg = _mm_cmplt_ps(w, _mm_setzero_ps());
    const __m128 r2 = _mm_add_ps(r, r);
    const __m128 halfPi = _mm_set1_ps(1.57079637f), pi = _mm_set1_ps(3.14159274f);
    const __m128 small = _mm_or_ps(_mm_and_ps(neg, _mm_add_ps(halfPi, r)), _mm_andnot_ps(neg, _mm_sub_ps(halfPi, r)));
    const __m128 large = _mm_or_ps(_mm_and_ps(neg, _mm_sub_ps(pi, r2)), _mm_andnot_ps(neg, r2));
    const __m128 A = _mm_or_ps(_mm_and_ps(big, large), _mm_andnot_ps(big, small));
    // The approximation and acosf are each within about 2^-24 of the arc cosine: 2^-22 either way.
    const __m128 k = _mm_set1_ps(0x1p-22f);
    ArcBounds4 b;
    b.iLo = _mm_sub_ps(A, _mm_mul_ps(A, k));
    b.iHi = _mm_add_ps(A, _mm_mul_ps(A, k));
    // sin(acos(w)) = sqrt((1 - w)(1 + w)); sinf(acosf(w)) strays from it by acosf's error times
    // |w| as well, which near w = -1 (acosf near pi, its float step 2^-22) outgrows the sine.
    const __m128 s = _mm_sqrt_ps(_mm_mul_ps(_mm_sub_ps(one, w), _mm_add_ps(one, w)));
    const __m128 e = _mm_mul_ps(_mm_add_ps(s, _mm_and_ps(neg, a)), k);
    b.sLo = _mm_sub_ps(s, e);
    b.sHi = _mm_add_ps(s, e);
    return b;
}

} // namespace Tamb
