// Inside the raster folder, for the files that instantiate kernels and passes only (heavy: do
// not include it elsewhere). The operation tags with their integer and single-precision rules,
// the per-cell rules of the kernel forms, and the loops that run a rule over cell buffers.
//
// The loops give exactly the cell-by-cell result of rgKernels.h's contract. Their faster steps
// (two 128-bit vectors a step for equal integer packings, whole bytes and words for UInt1
// destinations) run only when the destination is the same buffer as each source or shares no
// byte with it; any other overlap goes cell by cell.
#pragma once

#include <immintrin.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "raster/rgKernels.h"
#include "raster/rgPasses.h"

namespace Kesh {

// ---- 16-bit and 8-bit lane helpers -----------------------------------------------------------

namespace GridLanes {

// Low 16 bits of eight 32-bit lanes (two vectors), without saturation.
inline __m128i Narrow32To16(__m128i lo, __m128i hi)
{
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
}
// Low 8 bits of sixteen 16-bit lanes (two vectors), without saturation.
inline __m128i Narrow16To8(__m128i lo, __m128i hi)
{
    const __m128i m = _mm_set1_epi16(0x00FF);
    return _mm_packus_epi16(_mm_and_si128(lo, m), _mm_and_si128(hi, m));
}
inline __m128i Widen16Lo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i Widen16Hi(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }
inline __m128i Widen8Lo(__m128i v) { return _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8); }
inline __m128i Widen8Hi(__m128i v) { return _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8); }

// Signed 8-bit minimum and maximum through the unsigned ones with the sign bit flipped.
inline __m128i Min8(__m128i a, __m128i b)
{
    const __m128i s = _mm_set1_epi8(int8_t(0x80));
    return _mm_xor_si128(_mm_min_epu8(_mm_xor_si128(a, s), _mm_xor_si128(b, s)), s);
}
inline __m128i Max8(__m128i a, __m128i b)
{
    const __m128i s = _mm_set1_epi8(int8_t(0x80));
    return _mm_xor_si128(_mm_max_epu8(_mm_xor_si128(a, s), _mm_xor_si128(b, s)), s);
}
// Low 8 bits of the products: the even bytes from one 16-bit product, the odd from another.
inline __m128i Mul8(__m128i a, __m128i b)
{
    const __m128i even = _mm_mullo_epi16(a, b);
    const __m128i odd = _mm_mullo_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    return _mm_or_si128(_mm_slli_epi16(odd, 8), _mm_and_si128(even, _mm_set1_epi16(0x00FF)));
}

// Truncating quotients of four 32-bit lanes whose values lie in [-32768, 32768]: single
// precision holds them and their quotients exactly enough that truncation gives the integer
// quotient (the error of one rounding stays below the distance 1 / |b| to the next integer). A
// zero divisor gives 0.
inline __m128i Div32Small(__m128i a, __m128i b)
{
    const __m128i q = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(a), _mm_cvtepi32_ps(b)));
    return _mm_andnot_si128(_mm_cmpeq_epi32(b, _mm_setzero_si128()), q);
}
inline __m128i Div16(__m128i a, __m128i b)
{
    return Narrow32To16(Div32Small(Widen16Lo(a), Widen16Lo(b)), Div32Small(Widen16Hi(a), Widen16Hi(b)));
}
inline __m128i Div8(__m128i a, __m128i b)
{
    const __m128i alo = Widen8Lo(a), ahi = Widen8Hi(a), blo = Widen8Lo(b), bhi = Widen8Hi(b);
    return Narrow16To8(Div16(alo, blo), Div16(ahi, bhi));
}

// The same on 256-bit vectors, for processors with AVX2 (GridWideSteps).
#define KESH_GRID_AVX2 __attribute__((target("avx2")))
KESH_GRID_AVX2 inline __m256i Div32Small(__m256i a, __m256i b)
{
    const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(a), _mm256_cvtepi32_ps(b)));
    return _mm256_andnot_si256(_mm256_cmpeq_epi32(b, _mm256_setzero_si256()), q);
}
// Sixteen Int16 lanes: widened by halves, narrowed back without saturation, in order.
KESH_GRID_AVX2 inline __m256i Div16(__m256i a, __m256i b)
{
    const __m256i qlo = Div32Small(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(a)),
                                   _mm256_cvtepi16_epi32(_mm256_castsi256_si128(b)));
    const __m256i qhi = Div32Small(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(a, 1)),
                                   _mm256_cvtepi16_epi32(_mm256_extracti128_si256(b, 1)));
    const __m256i lo = _mm256_srai_epi32(_mm256_slli_epi32(qlo, 16), 16);
    const __m256i hi = _mm256_srai_epi32(_mm256_slli_epi32(qhi, 16), 16);
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
}
// Thirty-two Int8 lanes.
KESH_GRID_AVX2 inline __m256i Div8(__m256i a, __m256i b)
{
    const __m256i qlo = Div16(_mm256_cvtepi8_epi16(_mm256_castsi256_si128(a)),
                              _mm256_cvtepi8_epi16(_mm256_castsi256_si128(b)));
    const __m256i qhi = Div16(_mm256_cvtepi8_epi16(_mm256_extracti128_si256(a, 1)),
                              _mm256_cvtepi8_epi16(_mm256_extracti128_si256(b, 1)));
    const __m256i m = _mm256_set1_epi16(0x00FF);
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_and_si256(qlo, m), _mm256_and_si256(qhi, m)), 0xD8);
}

KESH_GRID_AVX2 inline __m256i Mul8(__m256i a, __m256i b)
{
    const __m256i even = _mm256_mullo_epi16(a, b);
    const __m256i odd = _mm256_mullo_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    return _mm256_or_si256(_mm256_slli_epi16(odd, 8), _mm256_and_si256(even, _mm256_set1_epi16(0x00FF)));
}

} // namespace GridLanes

// ---- operation tags --------------------------------------------------------------------------

// Int: the integer rule of a cell a and an operand b. Float: the four-lane rule. Lanes16 and
// Lanes8, where they exist: the integer rule on eight Int16 or sixteen Int8 cells of one packing
// (exact: the stored low bits only depend on the operands' low bits, or the values fit); Wide16
// and Wide8 the same on 256 bits, for processors with AVX2.
struct OpAdd
{
    static constexpr EGridOp kOp = EGridOp::Add;
    static int32_t Int(int32_t a, int32_t b) { return GridWrapAdd(a, b); }
    static __m128 Float(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
    static __m128i Lanes16(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
    static __m128i Lanes8(__m128i a, __m128i b) { return _mm_add_epi8(a, b); }
    KESH_GRID_AVX2 static __m256i Wide16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
    KESH_GRID_AVX2 static __m256i Wide8(__m256i a, __m256i b) { return _mm256_add_epi8(a, b); }
};

struct OpSub
{
    static constexpr EGridOp kOp = EGridOp::Sub;
    static int32_t Int(int32_t a, int32_t b) { return GridWrapSub(a, b); }
    static __m128 Float(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
    static __m128i Lanes16(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
    static __m128i Lanes8(__m128i a, __m128i b) { return _mm_sub_epi8(a, b); }
    KESH_GRID_AVX2 static __m256i Wide16(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
    KESH_GRID_AVX2 static __m256i Wide8(__m256i a, __m256i b) { return _mm256_sub_epi8(a, b); }
};

struct OpMul
{
    static constexpr EGridOp kOp = EGridOp::Mul;
    static int32_t Int(int32_t a, int32_t b) { return GridWrapMul(a, b); }
    static __m128 Float(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
    static __m128i Lanes16(__m128i a, __m128i b) { return _mm_mullo_epi16(a, b); }
    static __m128i Lanes8(__m128i a, __m128i b) { return GridLanes::Mul8(a, b); }
    KESH_GRID_AVX2 static __m256i Wide16(__m256i a, __m256i b) { return _mm256_mullo_epi16(a, b); }
    KESH_GRID_AVX2 static __m256i Wide8(__m256i a, __m256i b) { return GridLanes::Mul8(a, b); }
};

// Float32: a x (1 / b), the reciprocal in single precision. The scaled integer form divides
// a x mul by b x div.
struct OpDiv
{
    static constexpr EGridOp kOp = EGridOp::Div;
    static int32_t Int(int32_t a, int32_t b) { return GridDiv(a, b); }
    static int32_t Scaled(int32_t a, int32_t b, int32_t nMul, int32_t nDiv)
    {
        return GridDiv(GridWrapMul(a, nMul), GridWrapMul(b, nDiv));
    }
    static __m128 Float(__m128 a, __m128 b) { return _mm_mul_ps(a, _mm_div_ps(_mm_set1_ps(1.0f), b)); }
    static __m128i Lanes16(__m128i a, __m128i b) { return GridLanes::Div16(a, b); }
    static __m128i Lanes8(__m128i a, __m128i b) { return GridLanes::Div8(a, b); }
    KESH_GRID_AVX2 static __m256i Wide16(__m256i a, __m256i b) { return GridLanes::Div16(a, b); }
    KESH_GRID_AVX2 static __m256i Wide8(__m256i a, __m256i b) { return GridLanes::Div8(a, b); }
};

// Float32: the second operand where either is NaN (the processor's minimum and maximum).
struct OpMin
{
    static constexpr EGridOp kOp = EGridOp::Min;
    static int32_t Int(int32_t a, int32_t b) { return a < b ? a : b; }
    static __m128 Float(__m128 a, __m128 b) { return _mm_min_ps(a, b); }
    static __m128i Lanes16(__m128i a, __m128i b) { return _mm_min_epi16(a, b); }
    static __m128i Lanes8(__m128i a, __m128i b) { return GridLanes::Min8(a, b); }
    KESH_GRID_AVX2 static __m256i Wide16(__m256i a, __m256i b) { return _mm256_min_epi16(a, b); }
    KESH_GRID_AVX2 static __m256i Wide8(__m256i a, __m256i b) { return _mm256_min_epi8(a, b); }
};

struct OpMax
{
    static constexpr EGridOp kOp = EGridOp::Max;
    static int32_t Int(int32_t a, int32_t b) { return a > b ? a : b; }
    static __m128 Float(__m128 a, __m128 b) { return _mm_max_ps(a, b); }
    static __m128i Lanes16(__m128i a, __m128i b) { return _mm_max_epi16(a, b); }
    static __m128i Lanes8(__m128i a, __m128i b) { return GridLanes::Max8(a, b); }
    KESH_GRID_AVX2 static __m256i Wide16(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }
    KESH_GRID_AVX2 static __m256i Wide8(__m256i a, __m256i b) { return _mm256_max_epi8(a, b); }
};

// The number minus the cell: b is the number.
struct OpAddNeg
{
    static constexpr EGridOp kOp = EGridOp::AddNeg;
    static int32_t Int(int32_t a, int32_t b) { return GridWrapSub(b, a); }
    static __m128 Float(__m128 a, __m128 b) { return _mm_sub_ps(b, a); }
    static __m128i Lanes16(__m128i a, __m128i b) { return _mm_sub_epi16(b, a); }
    static __m128i Lanes8(__m128i a, __m128i b) { return _mm_sub_epi8(b, a); }
    KESH_GRID_AVX2 static __m256i Wide16(__m256i a, __m256i b) { return _mm256_sub_epi16(b, a); }
    KESH_GRID_AVX2 static __m256i Wide8(__m256i a, __m256i b) { return _mm256_sub_epi8(b, a); }
};

// ---- per-cell rules of the kernel forms ------------------------------------------------------

namespace GridRules {

template <int P>
inline constexpr int32_t kCellMin = P == Tamb::Int8 ? INT8_MIN : P == Tamb::Int16 ? INT16_MIN : 0;
template <int P>
inline constexpr int32_t kCellMax = P == Tamb::Int8 ? INT8_MAX : P == Tamb::Int16 ? INT16_MAX : 1;

// op(a, b).
template <class Op>
concept HasWideLanes = requires(__m256i v) { Op::Wide16(v, v); };

template <class Op>
struct Plain
{
    int32_t operator()(int32_t a, int32_t b) const { return Op::Int(a, b); }
    __m128i Lanes16(__m128i a, __m128i b) const { return Op::Lanes16(a, b); }
    __m128i Lanes8(__m128i a, __m128i b) const { return Op::Lanes8(a, b); }
    KESH_GRID_AVX2 __m256i Wide16(__m256i a, __m256i b) const
        requires HasWideLanes<Op>
    {
        return Op::Wide16(a, b);
    }
    KESH_GRID_AVX2 __m256i Wide8(__m256i a, __m256i b) const
        requires HasWideLanes<Op>
    {
        return Op::Wide8(a, b);
    }
};

// op(a, b) x mul / div, or the tag's own scaled rule.
template <class Op>
struct Scaled
{
    int32_t m_nMul, m_nDiv;
    explicit Scaled(const GridOpParams* p) : m_nMul(p->m_nValue), m_nDiv(p->m_nDivisor) {}
    int32_t operator()(int32_t a, int32_t b) const
    {
        if constexpr (requires { Op::Scaled(a, b, m_nMul, m_nDiv); })
            return Op::Scaled(a, b, m_nMul, m_nDiv);
        else
            return GridDiv(GridWrapMul(Op::Int(a, b), m_nMul), m_nDiv);
    }
};

// op(x, value). On equal-width lanes where that gives the same cells: always for the wrapping
// operations (their low bits depend only on the value's low bits); for min, max and division
// when the value lies in the cells' range (and, dividing, is not 0).
template <class Op, int P>
struct Value
{
    int32_t m_nValue;
    __m128i m_vValue;
    bool m_bLanes;
    explicit Value(int32_t v) : m_nValue(v)
    {
        m_vValue = P == Tamb::Int8 ? _mm_set1_epi8(int8_t(v)) : _mm_set1_epi16(int16_t(v));
        if constexpr (Op::kOp == EGridOp::Min || Op::kOp == EGridOp::Max || Op::kOp == EGridOp::Div)
            m_bLanes = v >= kCellMin<P> && v <= kCellMax<P> && (Op::kOp != EGridOp::Div || v != 0);
        else
            m_bLanes = true;
    }
    int32_t operator()(int32_t x) const { return Op::Int(x, m_nValue); }
    bool HasLanes() const { return m_bLanes; }
    __m128i Lanes16(__m128i x) const { return Op::Lanes16(x, m_vValue); }
    __m128i Lanes8(__m128i x) const { return Op::Lanes8(x, m_vValue); }
    KESH_GRID_AVX2 __m256i Wide16(__m256i x) const
        requires HasWideLanes<Op>
    {
        return Op::Wide16(x, _mm256_broadcastsi128_si256(m_vValue));
    }
    KESH_GRID_AVX2 __m256i Wide8(__m256i x) const
        requires HasWideLanes<Op>
    {
        return Op::Wide8(x, _mm256_broadcastsi128_si256(m_vValue));
    }
};

// a + b x factor.
struct AddMul
{
    int32_t m_nFactor;
    int32_t operator()(int32_t a, int32_t b) const { return GridWrapAdd(a, GridWrapMul(b, m_nFactor)); }
};

// The value where the mask cell b is not 0, else a.
struct Paint
{
    int32_t m_nValue;
    int32_t operator()(int32_t a, int32_t m) const { return m != 0 ? m_nValue : a; }
};
struct Fill
{
    int32_t m_nValue;
    int32_t operator()(int32_t) const { return m_nValue; }
};

// On lanes: a lower bound above the cells' range makes every cell P; one below it is never met
// (the lanes test the range's own bound); an upper bound below the range makes every cell that
// is not below P the value Q, one above it is never met.
template <int P>
struct Clamp
{
    int32_t p, q;
    bool m_bAllP, m_bAllQ;
    __m128i m_vP, m_vQ;
    Clamp(int32_t nFirst, int32_t nSecond) : p(nFirst), q(nSecond)
    {
        m_bAllP = p > kCellMax<P>;
        m_bAllQ = q < kCellMin<P>;
        const int32_t pc = p < kCellMin<P> ? kCellMin<P> : p, qc = q > kCellMax<P> ? kCellMax<P> : q;
        m_vP = P == Tamb::Int8 ? _mm_set1_epi8(int8_t(pc)) : _mm_set1_epi16(int16_t(pc));
        m_vQ = P == Tamb::Int8 ? _mm_set1_epi8(int8_t(qc)) : _mm_set1_epi16(int16_t(qc));
    }
    int32_t operator()(int32_t x) const { return x < p ? p : x > q ? q : x; }
    bool HasLanes() const { return true; }
    __m128i Lanes16(__m128i x) const
    {
        if (m_bAllP)
            return m_vP;
        const __m128i t = m_bAllQ ? m_vQ : _mm_min_epi16(x, m_vQ);
        const __m128i m = _mm_cmplt_epi16(x, m_vP);
        return _mm_or_si128(_mm_and_si128(m, m_vP), _mm_andnot_si128(m, t));
    }
    __m128i Lanes8(__m128i x) const
    {
        if (m_bAllP)
            return m_vP;
        const __m128i t = m_bAllQ ? m_vQ : GridLanes::Min8(x, m_vQ);
        const __m128i m = _mm_cmplt_epi8(x, m_vP);
        return _mm_or_si128(_mm_and_si128(m, m_vP), _mm_andnot_si128(m, t));
    }
};
struct MulDiv
{
    int32_t mul, div;
    int32_t operator()(int32_t x) const { return GridDiv(GridWrapMul(x, mul), div); }
};
struct Replace
{
    int32_t p, q;
    int32_t operator()(int32_t x) const { return x == p ? q : x; }
};
struct Band
{
    int32_t p, q;
    int32_t operator()(int32_t x) const { return p < x && x <= q ? x : 0; }
};
struct Mask
{
    int32_t p, q;
    int32_t operator()(int32_t x) const { return p < x && x <= q ? 1 : 0; }
};
struct MaskValue
{
    int32_t v;
    int32_t operator()(int32_t x) const { return x == v ? 1 : 0; }
};

} // namespace GridRules

// ---- loops -------------------------------------------------------------------------------------

namespace GridLoops {

template <int P>
using Cell = typename GridCellType<P>::Type;

template <int P>
inline size_t BufferBytes(int32_t nCount)
{
    return P == Tamb::UInt1 ? (size_t(nCount) + 7) / 8 : size_t(nCount) * sizeof(Cell<P>);
}

// Cells from d up to its next 64-byte line, in whole 16-byte vectors within nCount (none when d
// does not start on 16 bytes): the wide steps after them split no line of the destination, nor
// of sources that share its offset in a line, as grid buffers do.
template <int P>
inline int32_t CellsToLine(const void* d, int32_t nCount)
{
    const uintptr_t u = reinterpret_cast<uintptr_t>(d);
    if ((u & 15) != 0)
        return 0;
    constexpr int32_t nVec = 16 / int32_t(sizeof(Cell<P>));
    const int32_t n = int32_t((64 - (u & 63)) & 63) / int32_t(sizeof(Cell<P>));
    return n <= nCount / nVec * nVec ? n : nCount / nVec * nVec;
}

// The two ranges start at the same byte or share none.
inline bool SameOrApart(const void* a, size_t na, const void* b, size_t nb)
{
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    return pa == pb || pa + na <= pb || pb + nb <= pa;
}

// The 256-bit steps run where the processor has AVX2 and g_bGridWideSteps allows them.
inline bool GridWideSteps() { return g_bGridWideSteps && __builtin_cpu_supports("avx2"); }

KESH_GRID_AVX2 inline __m256i Load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// r's wide lanes on the 256 bits at a (and b when bTwo).
template <int P, bool bTwo, class R>
KESH_GRID_AVX2 inline __m256i WideStep(const R& r, const uint8_t* a, const uint8_t* b)
{
    if constexpr (bTwo && P == Tamb::Int16)
        return r.Wide16(Load256(a), Load256(b));
    else if constexpr (bTwo)
        return r.Wide8(Load256(a), Load256(b));
    else if constexpr (P == Tamb::Int16)
        return r.Wide16(Load256(a));
    else
        return r.Wide8(Load256(a));
}

// 256 bits to d, past the caches in one store (the wide steps of a streamed destination start
// on a line of it, so d is 32-byte aligned then).
KESH_GRID_AVX2 inline void Store256(uint8_t* d, __m256i v, bool bStream)
{
    if (bStream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
}

// Int16 quotients where the processor has AVX-512: sixteen lanes a division, the quotients
// narrowed to their low 16 bits in one step; the same cells as Div16.
inline bool GridWide512() { return GridWideSteps() && __builtin_cpu_supports("avx512bw"); }

__attribute__((target("avx512f,avx512bw"))) inline __m256i Div16x16(const uint8_t* a, const uint8_t* b)
{
    // The zero-masked forms throughout: the unmasked ones start from an undefined vector, which
    // GCC 12 reports as used uninitialized.
    const __mmask16 all = 0xFFFF;
    const __m512i va = _mm512_maskz_cvtepi16_epi32(all, Load256(a)), vb = _mm512_maskz_cvtepi16_epi32(all, Load256(b));
    const __m512 q = _mm512_div_ps(_mm512_maskz_cvtepi32_ps(all, va), _mm512_maskz_cvtepi32_ps(all, vb));
    return _mm512_maskz_cvtepi32_epi16(all, _mm512_maskz_cvttps_epi32(_mm512_test_epi32_mask(vb, vb), q));
}
__attribute__((target("avx512f,avx512bw"))) inline int32_t Div16Lanes512(const uint8_t* a, const uint8_t* b, uint8_t* d,
                                                                         int32_t nCount, bool bStream)
{
    int32_t i = 0;
    for (; i + 32 <= nCount; i += 32)
    {
        const size_t o = size_t(i) * 2;
        const __m256i r0 = Div16x16(a + o, b + o), r1 = Div16x16(a + o + 32, b + o + 32);
        Store256(d + o, r0, bStream);
        Store256(d + o + 32, r1, bStream);
    }
    return i;
}

// Two 256-bit vectors a step of r's wide lanes, over a and b (bTwo) or a alone; returns the cells
// done.
template <int P, bool bTwo, class R>
KESH_GRID_AVX2 int32_t WideLanes(const R& r, const uint8_t* a, const uint8_t* b, uint8_t* d, int32_t nCount,
                                 bool bStream)
{
    constexpr size_t nCell = sizeof(typename GridCellType<P>::Type);
    constexpr int32_t nStep = int32_t(64 / nCell);
    // A copy of the rule: the stores could alias the caller's, whose fields would then be read
    // again on every step.
    const R rule = r;
    int32_t i = 0;
    for (; i + nStep <= nCount; i += nStep)
    {
        const size_t o = size_t(i) * nCell;
        const __m256i r0 = WideStep<P, bTwo>(rule, a + o, b + o), r1 = WideStep<P, bTwo>(rule, a + o + 32, b + o + 32);
        Store256(d + o, r0, bStream);
        Store256(d + o + 32, r1, bStream);
    }
    return i;
}

// From this many destination bytes on, a pass into a buffer apart from its sources writes past
// the caches (it would only push the sources out of them).
inline constexpr size_t kStreamBytes = size_t(4) << 20;

inline bool Streams(const void* pDst, size_t nBytes, const void* pA, const void* pB)
{
    return nBytes >= kStreamBytes && (reinterpret_cast<uintptr_t>(pDst) & 15) == 0 && pDst != pA && pDst != pB;
}

// Groups of four floats (16-byte aligned) from s to d through op, eight cells a step by its
// 256-bit form (op.Wide): a single group first where d is not on 32 bytes (the streaming store
// asks for it) and one last where the count of groups is odd.
template <class Op>
KESH_GRID_AVX2 inline void FloatGroupsWide(const float* s, float* d, int64_t nGroups, bool bStream, Op op)
{
    int64_t g = 0;
    if (nGroups > 0 && (reinterpret_cast<uintptr_t>(d) & 31) != 0)
    {
        _mm_store_ps(d, op(_mm_load_ps(s)));
        ++g;
    }
    if (bStream)
    {
        for (; g + 2 <= nGroups; g += 2)
            _mm256_stream_ps(d + 4 * g, op.Wide(_mm256_loadu_ps(s + 4 * g)));
        _mm_sfence();
    }
    else
    {
        for (; g + 2 <= nGroups; g += 2)
            _mm256_store_ps(d + 4 * g, op.Wide(_mm256_loadu_ps(s + 4 * g)));
    }
    if (g < nGroups)
        _mm_store_ps(d + 4 * g, op(_mm_load_ps(s + 4 * g)));
}

inline void Store128(uint8_t* p, __m128i v, bool bStream)
{
    if (bStream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Writes byte j of a UInt1 destination from make(j, k), the bits of its first k cells (k = 8 but
// for the last byte, whose bits past the count are kept).
template <class MakeByte>
inline void WriteBits(void* pDst, int32_t nCount, const MakeByte& make)
{
    auto* d = static_cast<uint8_t*>(pDst);
    const int32_t nWhole = nCount >> 3;
    for (int32_t j = 0; j < nWhole; ++j)
        d[j] = make(j, 8);
    if (const int32_t nRest = nCount & 7)
    {
        const uint8_t uMask = uint8_t((1u << nRest) - 1);
        d[nWhole] = uint8_t((d[nWhole] & ~uMask) | (make(nWhole, nRest) & uMask));
    }
}

// A rule over UInt1 cells is a function of bits, written as c0 ^ (c1 & a) [^ (c2 & b) ^ (c3 & a & b)]
// with every c all ones or all zeros; applied to whole bytes, 16 of them a step.
// m_nTruth holds the same function as its truth table: bit a + 2b is f(a, b).
struct BitTable
{
    __m128i c0, c1, c2, c3;
    int32_t m_nTruth;
    template <class R>
    static BitTable Of1(const R& r)
    {
        const bool f0 = r(0) != 0, f1 = r(1) != 0;
        return {Mask(f0), Mask(f0 != f1), _mm_setzero_si128(), _mm_setzero_si128(),
                int32_t(f0) | int32_t(f1) << 1 | int32_t(f0) << 2 | int32_t(f1) << 3};
    }
    template <class R>
    static BitTable Of2(const R& r)
    {
        const bool f00 = r(0, 0) != 0, f10 = r(1, 0) != 0, f01 = r(0, 1) != 0, f11 = r(1, 1) != 0;
        return {Mask(f00), Mask(f00 != f10), Mask(f00 != f01), Mask((f00 != f10) != (f01 != f11)),
                int32_t(f00) | int32_t(f10) << 1 | int32_t(f01) << 2 | int32_t(f11) << 3};
    }
    static __m128i Mask(bool b) { return b ? _mm_set1_epi32(-1) : _mm_setzero_si128(); }
    __m128i Apply(__m128i a, __m128i b) const
    {
        return _mm_xor_si128(_mm_xor_si128(c0, _mm_and_si128(c1, a)),
                             _mm_xor_si128(_mm_and_si128(c2, b), _mm_and_si128(c3, _mm_and_si128(a, b))));
    }
    uint8_t Apply(uint8_t a, uint8_t b) const
    {
        const auto w = [](__m128i v) { return uint8_t(_mm_cvtsi128_si32(v)); };
        return uint8_t(w(c0) ^ (w(c1) & a) ^ (w(c2) & b) ^ (w(c3) & a & b));
    }
};

// Whole 32-byte blocks of the table with AVX2; returns the bytes done.
KESH_GRID_AVX2 inline int32_t ApplyBitsWide(const BitTable& t, const uint8_t* a, const uint8_t* b, uint8_t* d,
                                            int32_t nBytes)
{
    const __m256i c0 = _mm256_broadcastsi128_si256(t.c0), c1 = _mm256_broadcastsi128_si256(t.c1);
    const __m256i c2 = _mm256_broadcastsi128_si256(t.c2), c3 = _mm256_broadcastsi128_si256(t.c3);
    int32_t j = 0;
    for (; j + 32 <= nBytes; j += 32)
    {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j));
        const __m256i r = _mm256_xor_si256(_mm256_xor_si256(c0, _mm256_and_si256(c1, va)),
                                           _mm256_xor_si256(_mm256_and_si256(c2, vb), _mm256_and_si256(c3, _mm256_and_si256(va, vb))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + j), r);
    }
    return j;
}

// Whole 64-byte blocks where the processor has AVX-512: the truth table as one three-input logic
// instruction (inputs a, b, a: bit 4a + 2b + a of the immediate is f(a, b)).
template <int32_t nTruth>
constexpr int32_t kBitLogicImm = [] {
    int32_t nImm = 0;
    for (int32_t k = 0; k < 8; ++k)
        nImm |= ((nTruth >> ((k >> 2) + 2 * ((k >> 1) & 1))) & 1) << k;
    return nImm;
}();

template <int32_t nTruth>
__attribute__((target("avx512f"))) int32_t ApplyBits512(const uint8_t* a, const uint8_t* b, uint8_t* d, int32_t nBytes)
{
    int32_t j = 0;
    for (; j + 64 <= nBytes; j += 64)
    {
        const __m512i va = _mm512_loadu_si512(a + j), vb = _mm512_loadu_si512(b + j);
        _mm512_storeu_si512(d + j, _mm512_ternarylogic_epi32(va, vb, va, kBitLogicImm<nTruth>));
    }
    return j;
}

template <int32_t... nTruths>
inline int32_t ApplyBits512Of(int32_t nTruth, const uint8_t* a, const uint8_t* b, uint8_t* d, int32_t nBytes,
                              std::integer_sequence<int32_t, nTruths...>)
{
    int32_t j = 0;
    ((nTruth == nTruths ? (j = ApplyBits512<nTruths>(a, b, d, nBytes), 0) : 0), ...);
    return j;
}

// Bytes up to the next 64-byte line of d (the grids' buffers share their offset in a line, so the
// wide steps after them then split no line of any operand).
inline int32_t BytesToLine(const void* d, int32_t nMax)
{
    const int32_t n = int32_t((64 - (reinterpret_cast<uintptr_t>(d) & 63)) & 63);
    return n < nMax ? n : nMax;
}

// The table over the whole bytes of nCount bit cells (b may be a when there is one operand), the
// last byte's bits past the count kept.
inline void ApplyBits(const BitTable& t, const uint8_t* a, const uint8_t* b, uint8_t* d, int32_t nCount)
{
    const int32_t nWhole = nCount >> 3;
    int32_t j = 0;
    if (GridWideSteps())
    {
        for (const int32_t nHead = BytesToLine(d, nWhole); j < nHead; ++j)
            d[j] = t.Apply(a[j], b[j]);
        if (GridWide512())
            j += ApplyBits512Of(t.m_nTruth, a + j, b + j, d + j, nWhole - j, std::make_integer_sequence<int32_t, 16>());
        j += ApplyBitsWide(t, a + j, b + j, d + j, nWhole - j);
    }
    for (; j + 16 <= nWhole; j += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j),
                         t.Apply(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j))));
    WriteBits(d + j, nCount - 8 * j, [&](int32_t k, int32_t) { return t.Apply(a[j + k], b[j + k]); });
}

// dst[i] = r(src[i]) over cells of one packing; src may be dst.
template <int P, class R>
void Unary(const R& r, const void* pSrc, void* pDst, int32_t nCount)
{
    if (nCount <= 0)
        return;
    const size_t nBytes = BufferBytes<P>(nCount);
    const bool bApart = SameOrApart(pSrc, nBytes, pDst, nBytes);
    if constexpr (P == Tamb::UInt1)
    {
        if (bApart)
        {
            const auto* s = static_cast<const uint8_t*>(pSrc);
            ApplyBits(BitTable::Of1(r), s, s, static_cast<uint8_t*>(pDst), nCount);
            return;
        }
    }
    else
    {
        int32_t i = 0;
        if constexpr (requires { r.HasLanes(); })
            if (bApart && r.HasLanes())
            {
                constexpr int32_t nStep = 32 / int32_t(sizeof(Cell<P>));
                const auto* s = static_cast<const uint8_t*>(pSrc);
                auto* d = static_cast<uint8_t*>(pDst);
                const bool bStream = Streams(pDst, nBytes, pSrc, pSrc);
                if constexpr (requires(__m256i v) { r.Wide16(v); })
                    if (GridWideSteps())
                    {
                        // Single vectors up to a line of the destination.
                        for (const int32_t nHead = CellsToLine<P>(d, nCount); i < nHead; i += 16 / int32_t(sizeof(Cell<P>)))
                        {
                            const size_t o = size_t(i) * sizeof(Cell<P>);
                            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + o));
                            Store128(d + o, P == Tamb::Int16 ? r.Lanes16(x) : r.Lanes8(x), bStream);
                        }
                        const size_t o = size_t(i) * sizeof(Cell<P>);
                        i += WideLanes<P, false>(r, s + o, s + o, d + o, nCount - i, bStream);
                    }
                for (; i + nStep <= nCount; i += nStep)
                {
                    const size_t o = size_t(i) * sizeof(Cell<P>);
                    __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + o));
                    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + o + 16));
                    if constexpr (P == Tamb::Int16)
                        x0 = r.Lanes16(x0), x1 = r.Lanes16(x1);
                    else
                        x0 = r.Lanes8(x0), x1 = r.Lanes8(x1);
                    Store128(d + o, x0, bStream);
                    Store128(d + o + 16, x1, bStream);
                }
                if (bStream)
                    _mm_sfence();
            }
        const auto* s = static_cast<const Cell<P>*>(pSrc);
        auto* d = static_cast<Cell<P>*>(pDst);
        for (; i < nCount; ++i)
            d[i] = Cell<P>(r(s[i]));
        return;
    }
    for (int32_t i = 0; i < nCount; ++i)
        GridStoreCell<P>(pDst, i, r(GridReadCell<P>(pSrc, i)));
}

// dst[i] = r(a[i], b[i]): a and dst of packing D, b of packing S; a may be dst (in place) and b
// may be either.
template <int D, int S, class R>
void Binary(const R& r, const void* pA, const void* pB, void* pDst, int32_t nCount)
{
    if (nCount <= 0)
        return;
    const size_t nDstBytes = BufferBytes<D>(nCount);
    const bool bApart = SameOrApart(pA, nDstBytes, pDst, nDstBytes) && SameOrApart(pB, BufferBytes<S>(nCount), pDst, nDstBytes);
    if constexpr (D == Tamb::UInt1)
    {
        if (bApart)
        {
            const auto* a = static_cast<const uint8_t*>(pA);
            auto* d = static_cast<uint8_t*>(pDst);
            if constexpr (S == Tamb::UInt1)
                ApplyBits(BitTable::Of2(r), a, static_cast<const uint8_t*>(pB), d, nCount);
            else
            {
                const auto* b = static_cast<const Cell<S>*>(pB);
                WriteBits(d, nCount, [&](int32_t j, int32_t nBits) {
                    const uint32_t uA = a[j];
                    uint32_t uOut = 0;
                    for (int32_t k = 0; k < nBits; ++k)
                        uOut |= uint32_t(r(int32_t((uA >> k) & 1), b[8 * j + k]) != 0) << k;
                    return uint8_t(uOut);
                });
            }
            return;
        }
    }
    else
    {
        int32_t i = 0;
        if constexpr (D == S && requires { r.Lanes16(__m128i(), __m128i()); })
            if (bApart)
            {
                constexpr int32_t nStep = 32 / int32_t(sizeof(Cell<D>));
                const auto* a = static_cast<const uint8_t*>(pA);
                const auto* b = static_cast<const uint8_t*>(pB);
                auto* d = static_cast<uint8_t*>(pDst);
                const bool bStream = Streams(pDst, nDstBytes, pA, pB);
                if constexpr (requires(__m256i v) { r.Wide16(v, v); })
                    if (GridWideSteps())
                    {
                        // Single vectors up to a line of the destination.
                        for (const int32_t nHead = CellsToLine<D>(d, nCount); i < nHead; i += 16 / int32_t(sizeof(Cell<D>)))
                        {
                            const size_t o = size_t(i) * sizeof(Cell<D>);
                            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + o));
                            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + o));
                            Store128(d + o, D == Tamb::Int16 ? r.Lanes16(va, vb) : r.Lanes8(va, vb), bStream);
                        }
                        if constexpr (D == Tamb::Int16 && std::is_same_v<R, GridRules::Plain<OpDiv>>)
                            if (GridWide512())
                            {
                                const size_t o = size_t(i) * 2;
                                i += Div16Lanes512(a + o, b + o, d + o, nCount - i, bStream);
                            }
                        const size_t o = size_t(i) * sizeof(Cell<D>);
                        i += WideLanes<D, true>(r, a + o, b + o, d + o, nCount - i, bStream);
                    }
                for (; i + nStep <= nCount; i += nStep)
                {
                    const size_t o = size_t(i) * sizeof(Cell<D>);
                    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + o));
                    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + o + 16));
                    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + o));
                    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + o + 16));
                    __m128i r0, r1;
                    if constexpr (D == Tamb::Int16)
                        r0 = r.Lanes16(a0, b0), r1 = r.Lanes16(a1, b1);
                    else
                        r0 = r.Lanes8(a0, b0), r1 = r.Lanes8(a1, b1);
                    Store128(d + o, r0, bStream);
                    Store128(d + o + 16, r1, bStream);
                }
                if (bStream)
                    _mm_sfence();
            }
        const auto* a = static_cast<const Cell<D>*>(pA);
        auto* d = static_cast<Cell<D>*>(pDst);
        if constexpr (S == Tamb::UInt1)
            for (; i < nCount; ++i)
                d[i] = Cell<D>(r(a[i], GetPackedBit(pB, i)));
        else
        {
            const auto* b = static_cast<const Cell<S>*>(pB);
            for (; i < nCount; ++i)
                d[i] = Cell<D>(r(a[i], b[i]));
        }
        return;
    }
    for (int32_t i = 0; i < nCount; ++i)
        GridStoreCell<D>(pDst, i, r(GridReadCell<D>(pA, i), GridReadCell<S>(pB, i)));
}

} // namespace GridLoops

// ---- whole-grid scalar passes ----------------------------------------------------------------

template <int D, int S>
void GridRepack(const GridOpParams* /*pRecord*/, void* pDst, const void* pSrc, int32_t nCount)
{
    if (nCount <= 0)
        return;
    if constexpr (D == S && D != Tamb::UInt1)
        std::memcpy(pDst, pSrc, size_t(nCount) * sizeof(typename GridCellType<D>::Type));
    else if constexpr (D == Tamb::UInt1 && S == Tamb::UInt1)
    {
        // Whole bytes at once; the last byte's bits past the count stay the destination's.
        const size_t nBytes = size_t(nCount) >> 3;
        std::memcpy(pDst, pSrc, nBytes);
        if (const int32_t nRest = nCount & 7)
        {
            const uint8_t uMask = uint8_t((1u << nRest) - 1);
            uint8_t& d = static_cast<uint8_t*>(pDst)[nBytes];
            d = uint8_t((d & ~uMask) | (static_cast<const uint8_t*>(pSrc)[nBytes] & uMask));
        }
    }
    else
        for (int32_t i = 0; i < nCount; ++i)
            GridStoreCell<D>(pDst, i, GridReadCell<S>(pSrc, i));
}

template <int D, int S>
void GridRepackScaled(const GridOpParams* pRecord, void* pDst, const void* pSrc, int32_t nCount)
{
    const int32_t nMul = pRecord->m_nValue, nDiv = pRecord->m_nDivisor;
    for (int32_t i = 0; i < nCount; ++i)
        GridStoreCell<D>(pDst, i, GridDiv(GridWrapMul(GridReadCell<S>(pSrc, i), nMul), nDiv));
}

template <int P>
void GridMulAdd(const GridMulAddParams* pRecord, void* pCells, int32_t nCount)
{
    const int32_t nMul = pRecord->m_nMul, nAdd = pRecord->m_nAdd;
    for (int32_t i = 0; i < nCount; ++i)
        GridStoreCell<P>(pCells, i, GridWrapAdd(GridWrapMul(GridReadCell<P>(pCells, i), nMul), nAdd));
}

template <int P>
void GridMulAddDiv(const GridMulAddParams* pRecord, void* pCells, int32_t nCount)
{
    const int32_t nMul = pRecord->m_nMul, nAdd = pRecord->m_nAdd, nDiv = pRecord->m_nDiv;
    for (int32_t i = 0; i < nCount; ++i)
        GridStoreCell<P>(pCells, i, GridDiv(GridWrapAdd(GridWrapMul(GridReadCell<P>(pCells, i), nMul), nAdd), nDiv));
}

} // namespace Kesh

// ---- defining and instantiating kernel families ----------------------------------------------
// For the rgKernels*.cpp files: the two forms of a family from the rule it runs (an expression
// that may read pRecord and the destination packing Dst), and its instances for the nine pairs
// or three packings.

#define KESH_GRID_DEFINE_PAIR(Name, Record, RuleExpr)                                                            \
    template <int Dst, int Src>                                                                                  \
    void Name([[maybe_unused]] const Record* pRecord, void* pDst, const void* pSrc, int32_t nCount)              \
    {                                                                                                            \
        if (nCount > 0)                                                                                          \
            GridLoops::Binary<Dst, Src>(RuleExpr, pDst, pSrc, pDst, nCount);                                     \
    }                                                                                                            \
    template <int Dst, int Src1, int Src2>                                                                       \
    void Name([[maybe_unused]] const Record* pRecord, const void* pSrc1, const void* pSrc2, void* pDst,          \
              int32_t nCount)                                                                                    \
    {                                                                                                            \
        static_assert(Src1 == Dst, "the first source has the destination's packing");                           \
        if (nCount > 0)                                                                                          \
            GridLoops::Binary<Dst, Src2>(RuleExpr, pSrc1, pSrc2, pDst, nCount);                                  \
    }

#define KESH_GRID_DEFINE_VALUE(Name, Record, RuleExpr)                                                           \
    template <int Dst>                                                                                           \
    void Name([[maybe_unused]] const Record* pRecord, void* pCells, int32_t nCount)                              \
    {                                                                                                            \
        if (nCount > 0)                                                                                          \
            GridLoops::Unary<Dst>(RuleExpr, pCells, pCells, nCount);                                             \
    }                                                                                                            \
    template <int Dst, int Src>                                                                                  \
    void Name([[maybe_unused]] const Record* pRecord, const void* pSrc, void* pDst, int32_t nCount)              \
    {                                                                                                            \
        static_assert(Src == Dst, "source and destination have one packing");                                   \
        if (nCount > 0)                                                                                          \
            GridLoops::Unary<Dst>(RuleExpr, pSrc, pDst, nCount);                                                 \
    }

#define KESH_GRID_INSTANTIATE_PAIR_ONE(Name, Record, D, S)                                                       \
    template void Name<D, S>(const Record*, void*, const void*, int32_t);                                       \
    template void Name<D, D, S>(const Record*, const void*, const void*, void*, int32_t);
#define KESH_GRID_INSTANTIATE_PAIR(Name, Record)                                                                 \
    KESH_GRID_INSTANTIATE_PAIR_ONE(Name, Record, Tamb::UInt1, Tamb::UInt1)                                       \
    KESH_GRID_INSTANTIATE_PAIR_ONE(Name, Record, Tamb::UInt1, Tamb::Int8)                                        \
    KESH_GRID_INSTANTIATE_PAIR_ONE(Name, Record, Tamb::UInt1, Tamb::Int16)                                       \
    KESH_GRID_INSTANTIATE_PAIR_ONE(Name, Record, Tamb::Int8, Tamb::UInt1)                                        \
    KESH_GRID_INSTANTIATE_PAIR_ONE(Name, Record, Tamb::Int8, Tamb::Int8)                                         \
    KESH_GRID_INSTANTIATE_PAIR_ONE(Name, Record, Tamb::Int8, Tamb::Int16)                                        \
    KESH_GRID_INSTANTIATE_PAIR_ONE(Name, Record, Tamb::Int16, Tamb::UInt1)                                       \
    KESH_GRID_INSTANTIATE_PAIR_ONE(Name, Record, Tamb::Int16, Tamb::Int8)                                        \
    KESH_GRID_INSTANTIATE_PAIR_ONE(Name, Record, Tamb::Int16, Tamb::Int16)

#define KESH_GRID_INSTANTIATE_VALUE_ONE(Name, Record, P)                                                         \
    template void Name<P>(const Record*, void*, int32_t);                                                        \
    template void Name<P, P>(const Record*, const void*, void*, int32_t);
#define KESH_GRID_INSTANTIATE_VALUE(Name, Record)                                                                \
    KESH_GRID_INSTANTIATE_VALUE_ONE(Name, Record, Tamb::UInt1)                                                   \
    KESH_GRID_INSTANTIATE_VALUE_ONE(Name, Record, Tamb::Int8)                                                    \
    KESH_GRID_INSTANTIATE_VALUE_ONE(Name, Record, Tamb::Int16)
