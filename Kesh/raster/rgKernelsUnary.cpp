// The kernels of negation, absolute value, the powers and the linear maps (plain and masked),
// every form and packing.
#include "raster/rgKernelLoops.h"
#include "raster/rgKernelsOneGrid.h"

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

struct MulAddDiv
{
    int32_t m_nMul, m_nAdd, m_nDiv;
    explicit MulAddDiv(const GridMulAddParams* p) : m_nMul(p->m_nMul), m_nAdd(p->m_nAdd), m_nDiv(p->m_nDiv) {}
    int32_t operator()(int32_t x) const { return GridDiv(GridWrapAdd(GridWrapMul(x, m_nMul), m_nAdd), m_nDiv); }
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
