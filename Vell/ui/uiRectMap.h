// The vertex pass's view of the interpolations enclosing a run of drawing records: each rect
// interpolation as its mapping v -> kw * (v - s) / sw + k per axis, with the integer quotient
// taken exactly, and what the enclosing modifiers give every record of the run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

#include "Tamb/math/mathPoint.h"

namespace Vell::UIL {

// One axis of a rect interpolation, with the divisor's reciprocal for the quotient.
struct RectAxis
{
    int64_t s, sw, k, kw;
    double fInverse;
};

struct RectMap
{
    RectAxis x, y;
    // The same terms as doubles, x in the low lane and y in the high one, for MapBoxThrough.
    __m128d fS, fSw, fK, fKw;
    bool bExact; // both divisors above 0: the paired quotients may be taken
};

inline int32_t Clamp32(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// n / d truncated, for d > 0: below 2^52 the product with the rounded reciprocal is within one
// of the quotient, and the remainder settles which; the same value as the division gives.
inline int64_t RectQuotient(int64_t n, int64_t d, double fInverse)
{
    const uint64_t m = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
    if (m >= (uint64_t(1) << 52))
        return n / d;
    int64_t q = int64_t(double(m) * fInverse);
    const int64_t r = int64_t(m) - q * d;
    // Without branches: which way the product rounded is not predictable.
    q += int64_t(r >= d) - int64_t(r < 0);
    return n < 0 ? -q : q;
}

// MapPointThroughRect's axis on the cached form.
inline int32_t MapRectAxis(int32_t v, const RectAxis& a)
{
    if (a.sw <= 0)
        return int32_t(a.k);
    return Clamp32(RectQuotient(a.kw * (int64_t(v) - a.s), a.sw, a.fInverse) + a.k);
}

inline void MapPointThrough(const RectMap& m, Tamb::Point& p)
{
    p.x = MapRectAxis(p.x, m.x);
    p.y = MapRectAxis(p.y, m.y);
}

// The lanes whose quotient |n| / d (m = |n|, x = m / d) the doubles may not give exactly: a
// product from 2^52 up, or a quotient that does not fit 31 bits.
inline __m128d NotExactQuotients(__m128d m, __m128d x)
{
    return _mm_or_pd(_mm_cmpge_pd(m, _mm_set1_pd(4503599627370496.0)), _mm_cmpge_pd(x, _mm_set1_pd(2147483520.0)));
}

// The exact quotients x of |n| truncated, given the numerator's sign (truncation towards
// zero), plus the offset k, clamped to int32, in the low two lanes.
inline __m128i FinishQuotients(__m128d x, __m128d n, __m128d k)
{
    __m128d q = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x));
    q = _mm_or_pd(q, _mm_and_pd(n, _mm_set1_pd(-0.0)));
    q = _mm_add_pd(q, k);
    q = _mm_min_pd(_mm_max_pd(q, _mm_set1_pd(double(INT32_MIN))), _mm_set1_pd(double(INT32_MAX)));
    return _mm_cvttpd_epi32(q);
}

// Both ends of a box on one axis, in the two lanes of a register: the same quotients as MapRectAxis,
// taken in doubles where every step is exact (products below 2^52, quotients that fit 31 bits);
// false, with nothing written, where one is not. For integers 0 <= m < 2^52 and d >= 1 the
// rounded m / d truncates to the integer quotient: a quotient short of the next integer is so
// by at least 1 / d, more than the rounding (m / d times 2^-53, under 1 / 2d) can make up.
inline bool MapRectAxisPair(int32_t& v1, int32_t& v2, const RectAxis& a)
{
    if (a.sw <= 0)
        return false;
    const __m128d v = _mm_cvtepi32_pd(_mm_unpacklo_epi32(_mm_cvtsi32_si128(v1), _mm_cvtsi32_si128(v2)));
    const __m128d n = _mm_mul_pd(_mm_set1_pd(double(a.kw)), _mm_sub_pd(v, _mm_set1_pd(double(a.s))));
    const __m128d m = _mm_andnot_pd(_mm_set1_pd(-0.0), n);
    const __m128d x = _mm_div_pd(m, _mm_set1_pd(double(a.sw)));
    if (_mm_movemask_pd(NotExactQuotients(m, x)) != 0)
        return false;
    const __m128i r = FinishQuotients(x, n, _mm_set1_pd(double(a.k)));
    v1 = _mm_cvtsi128_si32(r), v2 = _mm_cvtsi128_si32(_mm_shuffle_epi32(r, 1));
    return true;
}

// Axis by axis: both ends of an axis in one pair where its quotients are exact in doubles, else
// through MapRectAxis.
[[gnu::noinline]] inline void MapBoxAxisByAxis(const RectMap& m, Tamb::Box& box)
{
    if (!MapRectAxisPair(box.min.x, box.max.x, m.x))
        box.min.x = MapRectAxis(box.min.x, m.x), box.max.x = MapRectAxis(box.max.x, m.x);
    if (!MapRectAxisPair(box.min.y, box.max.y, m.y))
        box.min.y = MapRectAxis(box.min.y, m.y), box.max.y = MapRectAxis(box.max.y, m.y);
}

// MapBoxAxisByAxis with both axes at once, each axis's two ends in the lanes of its own register
// (the two divisions then overlap); where a divisor is not above 0 or a quotient is not exact,
// the box goes axis by axis.
[[gnu::always_inline]] inline void MapBoxThrough(const RectMap& m, Tamb::Box& box)
{
    if (!m.bExact)
    {
        MapBoxAxisByAxis(m, box);
        return;
    }
    const __m128d kSign = _mm_set1_pd(-0.0);
    // (min.x, max.x) and (min.y, max.y), each end read on its own: the box was just written
    // field by field, and a wider read of narrower stores waits for them to reach the cache.
    const __m128i ends = _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_cvtsi32_si128(box.min.x), _mm_cvtsi32_si128(box.max.x)),
                                            _mm_unpacklo_epi32(_mm_cvtsi32_si128(box.min.y), _mm_cvtsi32_si128(box.max.y)));
    const __m128d vx = _mm_cvtepi32_pd(ends), vy = _mm_cvtepi32_pd(_mm_unpackhi_epi64(ends, ends));
    const __m128d nx = _mm_mul_pd(_mm_unpacklo_pd(m.fKw, m.fKw), _mm_sub_pd(vx, _mm_unpacklo_pd(m.fS, m.fS)));
    const __m128d ny = _mm_mul_pd(_mm_unpackhi_pd(m.fKw, m.fKw), _mm_sub_pd(vy, _mm_unpackhi_pd(m.fS, m.fS)));
    const __m128d ax = _mm_andnot_pd(kSign, nx), ay = _mm_andnot_pd(kSign, ny);
    const __m128d qx = _mm_div_pd(ax, _mm_unpacklo_pd(m.fSw, m.fSw));
    const __m128d qy = _mm_div_pd(ay, _mm_unpackhi_pd(m.fSw, m.fSw));
    if (_mm_movemask_pd(_mm_or_pd(NotExactQuotients(ax, qx), NotExactQuotients(ay, qy))) != 0)
    {
        // On a copy, so that the caller's box need not live in memory.
        Tamb::Box b = box;
        MapBoxAxisByAxis(m, b);
        box = b;
        return;
    }
    const __m128i rx = FinishQuotients(qx, nx, _mm_unpacklo_pd(m.fK, m.fK));
    const __m128i ry = FinishQuotients(qy, ny, _mm_unpackhi_pd(m.fK, m.fK));
    box.min.x = _mm_cvtsi128_si32(rx), box.max.x = _mm_cvtsi128_si32(_mm_shuffle_epi32(rx, 1));
    box.min.y = _mm_cvtsi128_si32(ry), box.max.y = _mm_cvtsi128_si32(_mm_shuffle_epi32(ry, 1));
}

// What the modifiers enclosing a run do to its records when they are rect interpolations and at
// most one rotation that does not follow the camera, with no sprite frame and no dynamic
// position: every image record whose colour, desaturation and clip are the inputs of the last
// lookups gets the same results as through the Apply hook.
struct ModifierRun
{
    const RectMap* pRects = nullptr; // innermost first
    size_t nRects = 0;
    bool bRotation = false; // then every record turns about this centre by this angle
    Tamb::Point centre;
    float fAngle = 0.0f;
    bool bColor = false, bDesat = false, bClip = false; // the last lookups are set
    uint32_t uColorIn = 0, uColorOut = 0;
    uint8_t uDesatIn = 0, uDesatOut = 0;
    Tamb::Box clipIn, clipOut;
};

} // namespace Vell::UIL
