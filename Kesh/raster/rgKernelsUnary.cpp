// The kernels of negation, absolute value, the powers and the linear maps (plain and masked),
// every form and packing.
#include "raster/rgKernelLoops.h"
#include "raster/rgKernelsOneGrid.h"

#include <cstdlib>

namespace Kesh {

namespace GridOneRules {

// Int16 and Int8 lanes give the cells of the one-cell rule: the stored low bits of sums,
// differences and products depend only on the operands' low bits.
struct Negate
{
    int32_t operator()(int32_t x) const { return GridWrapSub(0, x); }
    bool HasLanes() const { return true; }
    __m128i Lanes16(__m128i x) const { return _mm_sub_epi16(_mm_setzero_si128(), x); }
    __m128i Lanes8(__m128i x) const { return _mm_sub_epi8(_mm_setzero_si128(), x); }
    KESH_GRID_AVX2 __m256i Wide16(__m256i x) const { return _mm256_sub_epi16(_mm256_setzero_si256(), x); }
    KESH_GRID_AVX2 __m256i Wide8(__m256i x) const { return _mm256_sub_epi8(_mm256_setzero_si256(), x); }
};

// |x| at 32 bits keeps -32768 and -128 in their widths, as the lanes' (x ^ s) - s does.
struct Abs
{
    int32_t operator()(int32_t x) const { return x < 0 ? GridWrapSub(0, x) : x; }
    bool HasLanes() const { return true; }
    __m128i Lanes16(__m128i x) const
    {
        const __m128i s = _mm_srai_epi16(x, 15);
        return _mm_sub_epi16(_mm_xor_si128(x, s), s);
    }
    __m128i Lanes8(__m128i x) const
    {
        const __m128i s = _mm_cmpgt_epi8(_mm_setzero_si128(), x);
        return _mm_sub_epi8(_mm_xor_si128(x, s), s);
    }
    KESH_GRID_AVX2 __m256i Wide16(__m256i x) const { return _mm256_abs_epi16(x); }
    KESH_GRID_AVX2 __m256i Wide8(__m256i x) const { return _mm256_abs_epi8(x); }
};

struct One
{
    int32_t operator()(int32_t) const { return 1; }
    bool HasLanes() const { return true; }
    __m128i Lanes16(__m128i) const { return _mm_set1_epi16(1); }
    __m128i Lanes8(__m128i) const { return _mm_set1_epi8(1); }
    KESH_GRID_AVX2 __m256i Wide16(__m256i) const { return _mm256_set1_epi16(1); }
    KESH_GRID_AVX2 __m256i Wide8(__m256i) const { return _mm256_set1_epi8(1); }
};

struct Same
{
    int32_t operator()(int32_t x) const { return x; }
    bool HasLanes() const { return true; }
    __m128i Lanes16(__m128i x) const { return x; }
    __m128i Lanes8(__m128i x) const { return x; }
    KESH_GRID_AVX2 __m256i Wide16(__m256i x) const { return x; }
    KESH_GRID_AVX2 __m256i Wide8(__m256i x) const { return x; }
};

struct Square
{
    int32_t operator()(int32_t x) const { return GridWrapMul(x, x); }
    bool HasLanes() const { return true; }
    __m128i Lanes16(__m128i x) const { return _mm_mullo_epi16(x, x); }
    __m128i Lanes8(__m128i x) const { return GridLanes::Mul8(x, x); }
    KESH_GRID_AVX2 __m256i Wide16(__m256i x) const { return _mm256_mullo_epi16(x, x); }
    KESH_GRID_AVX2 __m256i Wide8(__m256i x) const { return GridLanes::Mul8(x, x); }
};

// x to the n by squaring and multiplying: the low 32 bits of x multiplied by itself n - 1 times.
struct PowInt
{
    int32_t n;
    int32_t operator()(int32_t x) const
    {
        if (n < 2)
            return x;
        uint32_t r = 1, b = uint32_t(x);
        for (uint32_t e = uint32_t(n); e; e >>= 1)
        {
            if (e & 1)
                r *= b;
            b *= b;
        }
        return int32_t(r);
    }
    bool HasLanes() const { return true; }
    // The same on lanes, by the exponent's bits from the lowest.
#define KESH_GRID_POW_LANES(One, Mul)                                                                            \
    if (n < 2)                                                                                                   \
        return x;                                                                                                \
    auto r = One, b = x;                                                                                         \
    for (uint32_t e = uint32_t(n);;)                                                                             \
    {                                                                                                            \
        if (e & 1)                                                                                               \
            r = Mul(r, b);                                                                                       \
        e >>= 1;                                                                                                 \
        if (!e)                                                                                                  \
            return r;                                                                                            \
        b = Mul(b, b);                                                                                           \
    }
    __m128i Lanes16(__m128i x) const { KESH_GRID_POW_LANES(_mm_set1_epi16(1), _mm_mullo_epi16) }
    __m128i Lanes8(__m128i x) const { KESH_GRID_POW_LANES(_mm_set1_epi8(1), GridLanes::Mul8) }
    KESH_GRID_AVX2 __m256i Wide16(__m256i x) const { KESH_GRID_POW_LANES(_mm256_set1_epi16(1), _mm256_mullo_epi16) }
    KESH_GRID_AVX2 __m256i Wide8(__m256i x) const { KESH_GRID_POW_LANES(_mm256_set1_epi8(1), GridLanes::Mul8) }
#undef KESH_GRID_POW_LANES
};

struct MulAdd
{
    int32_t m_nMul, m_nAdd;
    explicit MulAdd(const GridMulAddParams* p) : m_nMul(p->m_nMul), m_nAdd(p->m_nAdd) {}
    int32_t operator()(int32_t x) const { return GridWrapAdd(GridWrapMul(x, m_nMul), m_nAdd); }
    bool HasLanes() const { return true; }
    __m128i Lanes16(__m128i x) const
    {
        return _mm_add_epi16(_mm_mullo_epi16(x, _mm_set1_epi16(int16_t(m_nMul))), _mm_set1_epi16(int16_t(m_nAdd)));
    }
    __m128i Lanes8(__m128i x) const
    {
        return _mm_add_epi8(GridLanes::Mul8(x, _mm_set1_epi8(int8_t(m_nMul))), _mm_set1_epi8(int8_t(m_nAdd)));
    }
    KESH_GRID_AVX2 __m256i Wide16(__m256i x) const
    {
        return _mm256_add_epi16(_mm256_mullo_epi16(x, _mm256_set1_epi16(int16_t(m_nMul))),
                                _mm256_set1_epi16(int16_t(m_nAdd)));
    }
    KESH_GRID_AVX2 __m256i Wide8(__m256i x) const
    {
        return _mm256_add_epi8(GridLanes::Mul8(x, _mm256_set1_epi8(int8_t(m_nMul))), _mm256_set1_epi8(int8_t(m_nAdd)));
    }
};

// Lanes where x x mul + add cannot leave 32 bits for any Int16 cell: then it is exact in double
// precision, and so is the truncated quotient taken as a product with the reciprocal nudged
// 2^-40 away from zero (for |n| < 2^31 the nudge lifts an exact quotient past the rounding
// error of the product without carrying any other across an integer). A zero divisor gives 0.
//
// The 256-bit steps have a cheaper form where every quotient is below 2^20 in size and the
// divisor below 2^30. A negative divisor is taken as its size with the dividend negated (the
// same quotient; no lane wraps). x x mul + add goes in 32-bit lanes, exact as above; the quotient
// of its size is estimated in single floats with a reciprocal made small by 6 x 2^-24: with the
// three roundings the estimate lies below the true quotient but by less than 0.57, so its
// truncation is the quotient or one less, and a remainder that is not below the divisor (which
// 32-bit lanes hold exactly for a divisor below 2^30) adds the one. The sign is the dividend's.
struct MulAddDiv
{
    // The largest |x * mul + add| of a 16-bit cell, as the lane and quick forms' bounds take it.
    static int64_t Reach(const GridMulAddParams* p)
    {
        return 32768 * std::abs(int64_t(p->m_nMul)) + std::abs(int64_t(p->m_nAdd));
    }
    int32_t m_nMul, m_nAdd, m_nDiv;
    bool m_bLanes, m_bQuick, m_bQuick16;
    double m_fMul, m_fAdd, m_fRecip;
    int32_t m_nQuickMul, m_nQuickAdd, m_nQuickDiv, m_nQuickDivLess1;
    float m_fQuickRecip;
    explicit MulAddDiv(const GridMulAddParams* p)
        : m_nMul(p->m_nMul), m_nAdd(p->m_nAdd), m_nDiv(p->m_nDiv),
          m_bLanes(Reach(p) <= int64_t(INT32_MAX)),
          m_bQuick(m_bLanes && m_nDiv != 0 && std::abs(int64_t(m_nDiv)) < (int64_t(1) << 30) &&
                   Reach(p) < (std::abs(int64_t(m_nDiv)) << 20)),
          // Every quotient within 16 bits: the saturation of the narrowing changes none.
          m_bQuick16(m_bQuick && Reach(p) < (std::abs(int64_t(m_nDiv)) << 15)),
          m_fMul(m_nMul), m_fAdd(m_nAdd), m_fRecip(m_nDiv ? 1.0 / double(m_nDiv) * (1.0 + 0x1p-40) : 0.0),
          m_nQuickMul(m_bQuick && m_nDiv < 0 ? -m_nMul : m_nMul),
          m_nQuickAdd(m_bQuick && m_nDiv < 0 ? -m_nAdd : m_nAdd), m_nQuickDiv(m_bQuick ? std::abs(m_nDiv) : 1),
          m_nQuickDivLess1(m_nQuickDiv - 1), m_fQuickRecip(float(1.0 / double(m_nQuickDiv) * (1.0 - 6 * 0x1p-24)))
    {
    }
    int32_t operator()(int32_t x) const { return GridDiv(GridWrapAdd(GridWrapMul(x, m_nMul), m_nAdd), m_nDiv); }
    bool HasLanes() const { return m_bLanes; }
    // Two 32-bit lanes (the low half of v) to their quotients in the low half of the result.
    __m128i Two(__m128i v) const
    {
        const __m128d n = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(v), _mm_set1_pd(m_fMul)), _mm_set1_pd(m_fAdd));
        return _mm_cvttpd_epi32(_mm_mul_pd(n, _mm_set1_pd(m_fRecip)));
    }
    __m128i Four(__m128i v) const { return _mm_unpacklo_epi64(Two(v), Two(_mm_srli_si128(v, 8))); }
    __m128i Lanes16(__m128i x) const
    {
        return GridLanes::Narrow32To16(Four(GridLanes::Widen16Lo(x)), Four(GridLanes::Widen16Hi(x)));
    }
    __m128i Lanes8(__m128i x) const
    {
        const __m128i lo = GridLanes::Widen8Lo(x), hi = GridLanes::Widen8Hi(x);
        return GridLanes::Narrow16To8(Lanes16(lo), Lanes16(hi));
    }
    KESH_GRID_AVX2 __m128i WideFour(__m128i v) const
    {
        const __m256d n = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(v), _mm256_set1_pd(m_fMul)), _mm256_set1_pd(m_fAdd));
        return _mm256_cvttpd_epi32(_mm256_mul_pd(n, _mm256_set1_pd(m_fRecip)));
    }
    // The quick form's quotients of eight 32-bit lanes.
    KESH_GRID_AVX2 __m256i QuickEight(__m256i v) const
    {
        const __m256i n =
            _mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(m_nQuickMul)), _mm256_set1_epi32(m_nQuickAdd));
        const __m256i a = _mm256_abs_epi32(n);
        const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(a), _mm256_set1_ps(m_fQuickRecip)));
        const __m256i r = _mm256_sub_epi32(a, _mm256_mullo_epi32(q, _mm256_set1_epi32(m_nQuickDiv)));
        const __m256i qa = _mm256_sub_epi32(q, _mm256_cmpgt_epi32(r, _mm256_set1_epi32(m_nQuickDivLess1)));
        return _mm256_sign_epi32(qa, n); // a zero n has a zero quotient
    }
    // Eight 32-bit lanes to their quotients' low 16 bits, sign-extended, in place.
    KESH_GRID_AVX2 __m256i WideEight(__m256i v) const
    {
        const __m256i q = m_bQuick ? QuickEight(v)
                                   : _mm256_setr_m128i(WideFour(_mm256_castsi256_si128(v)),
                                                       WideFour(_mm256_extracti128_si256(v, 1)));
        return _mm256_srai_epi32(_mm256_slli_epi32(q, 16), 16);
    }
    KESH_GRID_AVX2 __m256i Wide16(__m256i x) const
    {
        if (m_bQuick16)
        {
            const __m256i lo = QuickEight(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(x)));
            const __m256i hi = QuickEight(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(x, 1)));
            return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
        }
        const __m256i lo = WideEight(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(x)));
        const __m256i hi = WideEight(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(x, 1)));
        return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
    }
    KESH_GRID_AVX2 __m256i Wide8(__m256i x) const
    {
        const __m256i lo = Wide16(_mm256_cvtepi8_epi16(_mm256_castsi256_si128(x)));
        const __m256i hi = Wide16(_mm256_cvtepi8_epi16(_mm256_extracti128_si256(x, 1)));
        const __m256i m = _mm256_set1_epi16(0x00FF);
        return _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_and_si256(lo, m), _mm256_and_si256(hi, m)), 0xD8);
    }
};

// The rule where the mask cell m is above 0, the cell itself elsewhere.
template <class R>
struct Masked
{
    R r;
    int32_t operator()(int32_t x, int32_t m) const { return m > 0 ? r(x) : x; }
};

} // namespace GridOneRules

KESH_GRID_DEFINE_VALUE(GridNegateKernel, void, GridOneRules::Negate())
KESH_GRID_DEFINE_VALUE(GridAbsKernel, void, GridOneRules::Abs())
KESH_GRID_DEFINE_VALUE(GridPowZeroKernel, void, GridOneRules::One())
KESH_GRID_DEFINE_VALUE(GridPowSquareKernel, void, GridOneRules::Square())
KESH_GRID_DEFINE_VALUE(GridPowFloatKernel, void, GridOneRules::Same())
KESH_GRID_DEFINE_VALUE(GridPowIntKernel, int32_t, GridOneRules::PowInt{*pRecord})
KESH_GRID_DEFINE_VALUE(GridMulAddValueKernel, GridMulAddParams, GridOneRules::MulAdd(pRecord))
KESH_GRID_DEFINE_VALUE(GridMulAddDivValueKernel, GridMulAddParams, GridOneRules::MulAddDiv(pRecord))
KESH_GRID_DEFINE_PAIR(GridMulAddMaskedKernel, GridMulAddParams,
                      GridOneRules::Masked<GridOneRules::MulAdd>{GridOneRules::MulAdd(pRecord)})
KESH_GRID_DEFINE_PAIR(GridMulAddDivMaskedKernel, GridMulAddParams,
                      GridOneRules::Masked<GridOneRules::MulAddDiv>{GridOneRules::MulAddDiv(pRecord)})

KESH_GRID_INSTANTIATE_VALUE(GridNegateKernel, void)
KESH_GRID_INSTANTIATE_VALUE(GridAbsKernel, void)
KESH_GRID_INSTANTIATE_VALUE(GridPowZeroKernel, void)
KESH_GRID_INSTANTIATE_VALUE(GridPowSquareKernel, void)
KESH_GRID_INSTANTIATE_VALUE(GridPowFloatKernel, void)
KESH_GRID_INSTANTIATE_VALUE(GridPowIntKernel, int32_t)
KESH_GRID_INSTANTIATE_VALUE(GridMulAddValueKernel, GridMulAddParams)
KESH_GRID_INSTANTIATE_VALUE(GridMulAddDivValueKernel, GridMulAddParams)
KESH_GRID_INSTANTIATE_PAIR(GridMulAddMaskedKernel, GridMulAddParams)
KESH_GRID_INSTANTIATE_PAIR(GridMulAddDivMaskedKernel, GridMulAddParams)

} // namespace Kesh
