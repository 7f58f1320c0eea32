// Logic operations, paint, the inverted products, interpolation and perturbation: their kernels
// for the nine integer pairs, the dispatchers of Kesh::BaseGrid (pairs with a Float32 side four
// cells a step in single precision, rgFloat4.h's conversions) and the perturbation loops.
#include "raster/rgLogicOps.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "raster/rgFloat4.h"
#include "raster/rgGridInternal.h"
#include "raster/rgGridParams.h"
#include "raster/rgKernelLoops.h"
#include "raster/rgKernels.h"

namespace Kesh {

namespace LogicRules {

// Each operand counts as true when it is not 0, and the result is 0 or 1: cells 4 and 2 give 1,
// where a bitwise and would give 0. On single bits the two agree, so a UInt1 pair can be done by
// whole blocks of bits.
struct And
{
    int32_t operator()(int32_t a, int32_t b) const { return a != 0 && b != 0; }
};
struct Or
{
    int32_t operator()(int32_t a, int32_t b) const { return a != 0 || b != 0; }
};
// Unlike And and Or this works on the bits of the values and does not reduce them to 0 or 1: cells
// 5 and 3 give 6. It acts as a logical exclusive or where the cells hold 0 or 1.
struct Xor
{
    int32_t operator()(int32_t a, int32_t b) const { return a ^ b; }
};
// A zero cell gives 1 and anything else gives 0, negative cells included.
struct Not
{
    int32_t operator()(int32_t a) const { return a == 0; }
};
// (k - a) * b, with both steps wrapping at 32 bits. With k = 127, a = 27 and b = 3 the result is
// 300 before it is stored in the destination's width.
struct InvMul
{
    int32_t k;
    int32_t operator()(int32_t a, int32_t b) const { return GridWrapMul(GridWrapSub(k, a), b); }
};
// The mirror of InvMul: here the second operand is subtracted from k and the first is the factor,
// so swapping the grids does not replace one rule by the other when the destination must keep the
// first grid's packing.
struct MulInv
{
    int32_t k;
    int32_t operator()(int32_t a, int32_t b) const { return GridWrapMul(a, GridWrapSub(k, b)); }
};
struct InvMulScaled
{
    int32_t k, m, d;
    int32_t operator()(int32_t a, int32_t b) const
    {
        // The division comes last, on the full 32-bit product, so small factors are not lost to
        // truncation: k = 127, a = 27, b = 50, m = 1, d = 127 gives 5000 / 127 = 39. The products
        // wrap at 32 bits before the division sees them.
        return GridDiv(GridWrapMul(GridWrapMul(GridWrapSub(k, a), b), m), d);
    }
};
struct MulInvScaled
{
    int32_t k, m, d;
    int32_t operator()(int32_t a, int32_t b) const
    {
        // The same order of steps as InvMulScaled with a and b exchanged; the subtraction, both
        // products and then the division.
        return GridDiv(GridWrapMul(GridWrapMul(GridWrapSub(k, b), a), m), d);
    }
};
// Moves c toward t by p percent of the distance, but by at least s. With p = 10 and s = 2, going
// from 0 to 50 steps by 5, and from 0 to 12 steps by 2, because 10 percent of 12 truncates to 1.
struct Interpolate
{
    int32_t p, s;
    int32_t operator()(int32_t c, int32_t t) const
    {
        // Equal cells leave here, so below this line the distance is at least 1 and t > c alone
        // gives the direction.
        if (c == t)
            return t;
        const int32_t d = t > c ? t - c : c - t;  // cells are 16 bits at most
        // A minimum step that covers the whole distance lands on the target instead of passing it:
        // c = 10, t = 11, s = 2 gives 11.
        if (s >= d)
            return t;
        // The percentage truncates, so with s = 0 a short distance can give no step at all: d = 5
        // and p = 10 give 0 and c stays. With p up to 100, k does not exceed d.
        const int32_t k = std::max(s, d * p / 100);
        return t > c ? c + k : c - k;
    }
};

} // namespace LogicRules

// ---- the bit blocks ------------------------------------------------------------------------------

namespace {

// Passed as a template argument, so the choice of operation is settled when the code is compiled
// and costs nothing inside the loops.
enum class EBits
{
    And,
    Or,
    Xor
};

template <EBits eOp>
inline __m128i BitsBlock(__m128i a, __m128i b)
{
    return eOp == EBits::And ? _mm_and_si128(a, b) : eOp == EBits::Or ? _mm_or_si128(a, b) : _mm_xor_si128(a, b);
}
// Four 128-cell blocks a vector, for processors with AVX-512; returns the blocks done.
template <EBits eOp>
__attribute__((target("avx512f"))) int32_t GridBitsBlocks512(uint8_t* d, const uint8_t* s, int32_t nBlocks)
{
    // j counts 16-byte blocks, not bytes or cells. Both 64-byte loads finish before the store, so
    // d and s may be the same address; up to three blocks are left to the caller.
    int32_t j = 0;
    for (; j + 4 <= nBlocks; j += 4)
    {
        const __m512i a = _mm512_loadu_si512(d + 16 * j), b = _mm512_loadu_si512(s + 16 * j);
        const __m512i r = eOp == EBits::And ? _mm512_and_si512(a, b) : eOp == EBits::Or ? _mm512_or_si512(a, b) : _mm512_xor_si512(a, b);
        _mm512_storeu_si512(d + 16 * j, r);
    }
    return j;
}

template <EBits eOp>
void GridBitsBlocks(void* pDst, const void* pSrc, int32_t nCount)
{
    if (nCount <= 0)
        return;
    auto* d = static_cast<uint8_t*>(pDst);
    const auto* s = static_cast<const uint8_t*>(pSrc);
    // A block is 128 one-bit cells in 16 bytes. For nCount = 300 there are 2 blocks, and cells 256
    // to 299 go through the bit loop at the end.
    const int32_t nBlocks = nCount / 128;
    // The wide steps combine the same bytes; only a source that overlaps the destination at
    // another byte keeps the one-block order. Where AVX-512 is there the blocks are nearly all
    // memory traffic, and four a step come close to what the caches give.
    const bool bApart = GridLoops::SameOrApart(d, size_t(nBlocks) * 16, s, size_t(nBlocks) * 16);
    // The processor test guards the call: GridBitsBlocks512 is compiled for avx512f and would stop
    // with an illegal instruction on a processor that lacks it.
    const bool b512 = bApart && GridLoops::GridWideSteps() && __builtin_cpu_supports("avx512f");
    int32_t j = 0;
    if (b512)
    {
        // Single blocks up to a 64-byte line of the destination (when it starts on 16 bytes):
        // the wide steps then never split a line.
        const uintptr_t uAt = reinterpret_cast<uintptr_t>(d);
        // A destination 48 bytes into a cache line needs (64 - 48) / 16 = 1 single block, and one
        // already on a line needs none, which the second & 63 ensures. If the start is not a
        // multiple of 16, no number of blocks reaches a line, so no head is done. The minimum
        // keeps a short run inside its blocks.
        const int32_t nHead = (uAt & 15) == 0 ? std::min(nBlocks, int32_t(((64 - (uAt & 63)) & 63) / 16)) : 0;
        for (; j < nHead; ++j)
        {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16 * j));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * j));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * j), BitsBlock<eOp>(a, b));
        }
        // The pointers are moved on by j, so the wide function counts from 0 and its result is
        // added to j.
        j += GridBitsBlocks512<eOp>(d + 16 * j, s + 16 * j, nBlocks - j);
    }
    // Takes the up to three blocks left by the wide steps, or the whole run when those were not
    // used. The blocks go in ascending order, each loaded before it is stored.
    for (; j < nBlocks; ++j)
    {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16 * j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * j), BitsBlock<eOp>(a, b));
    }
    // The rest is done by single cells, so the cells that share the last bytes but lie at or past
    // nCount are not addressed.
    for (int64_t i = int64_t(nBlocks) * 128; i < nCount; ++i)
    {
        const int32_t a = GetPackedBit(d, i), b = GetPackedBit(s, i);
        SetPackedBit(d, i, (eOp == EBits::And ? a & b : eOp == EBits::Or ? a | b : a ^ b) != 0);
    }
}

} // namespace

// These give the block template plain function names, which the kernel macro takes as its BitsFn
// argument and compares with nullptr at compile time. The destination is also the first operand.
void GridBitsAndInPlace(void* pDst, const void* pSrc, int32_t nCount) { GridBitsBlocks<EBits::And>(pDst, pSrc, nCount); }
void GridBitsOrInPlace(void* pDst, const void* pSrc, int32_t nCount) { GridBitsBlocks<EBits::Or>(pDst, pSrc, nCount); }
void GridBitsXorInPlace(void* pDst, const void* pSrc, int32_t nCount) { GridBitsBlocks<EBits::Xor>(pDst, pSrc, nCount); }

// ---- kernels ---------------------------------------------------------------------------------------

#define KESH_GRID_LOGIC_DEFINE(Name, Record, RuleExpr, BitsFn)                                                   \
    template <int Dst, int Src>                                                                                  \
    void Name([[maybe_unused]] const Record* pRecord, void* pDst, const void* pSrc, int32_t nCount)              \
    {                                                                                                            \
        if (nCount <= 0)                                                                                         \
            return;                                                                                              \
        if constexpr (Dst == Tamb::UInt1 && Src == Tamb::UInt1 && BitsFn != nullptr)                             \
            BitsFn(pDst, pSrc, nCount);                                                                          \
        else                                                                                                     \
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

using BitsFnType = void (*)(void*, const void*, int32_t);
// A typed null pointer, because the macro's call through BitsFn depends on no template parameter
// and must still be a valid call in the branch that is discarded; a bare nullptr could not be
// called.
constexpr BitsFnType kNoBits = nullptr;

// Each use defines two overloads: two packings for the form in place, three for the form into
// another buffer. Only the form in place with UInt1 on both sides takes the bit function; the
// other combinations apply the rule cell by cell. And, Or and Xor do not read the record, so it
// may be null for them. Rules with several fields stand in parentheses, since their commas would
// otherwise split the macro's arguments.
KESH_GRID_LOGIC_DEFINE(GridLandKernel, GridNoRecord, LogicRules::And{}, GridBitsAndInPlace)
KESH_GRID_LOGIC_DEFINE(GridLorKernel, GridNoRecord, LogicRules::Or{}, GridBitsOrInPlace)
KESH_GRID_LOGIC_DEFINE(GridLxorKernel, GridNoRecord, LogicRules::Xor{}, GridBitsXorInPlace)
KESH_GRID_LOGIC_DEFINE(GridInvMulKernel, GridExcludeParams, LogicRules::InvMul{pRecord->m_nValue}, kNoBits)
KESH_GRID_LOGIC_DEFINE(GridMulInvKernel, GridExcludeParams, LogicRules::MulInv{pRecord->m_nValue}, kNoBits)
KESH_GRID_LOGIC_DEFINE(GridInvMulScaledKernel, GridExcludeScaledParams,
                       (LogicRules::InvMulScaled{pRecord->m_nValue, pRecord->m_nMul, pRecord->m_nDiv}), kNoBits)
KESH_GRID_LOGIC_DEFINE(GridMulInvScaledKernel, GridExcludeScaledParams,
                       (LogicRules::MulInvScaled{pRecord->m_nValue, pRecord->m_nMul, pRecord->m_nDiv}), kNoBits)
KESH_GRID_LOGIC_DEFINE(GridInterpolateKernel, GridInterpolateParams,
                       (LogicRules::Interpolate{pRecord->m_nPercent, pRecord->m_nMinStep}), kNoBits)

#undef KESH_GRID_LOGIC_DEFINE

template <int Dst>
void GridLnotKernel(const GridNoRecord*, void* pCells, int32_t nCount)
{
    // The same pointer is source and destination here, so Unary must read a cell before it writes
    // it.
    if (nCount > 0)
        GridLoops::Unary<Dst>(LogicRules::Not{}, pCells, pCells, nCount);
}
template <int Dst, int Src>
void GridLnotKernel(const GridNoRecord*, const void* pSrc, void* pDst, int32_t nCount)
{
    static_assert(Src == Dst, "source and destination have one packing");
    if (nCount > 0)
        GridLoops::Unary<Dst>(LogicRules::Not{}, pSrc, pDst, nCount);
}

// The kernel templates are defined in a source file, so each combination that other source files
// link against has to be instantiated explicitly.
KESH_GRID_INSTANTIATE_PAIR(GridLandKernel, GridNoRecord)
KESH_GRID_INSTANTIATE_PAIR(GridLorKernel, GridNoRecord)
KESH_GRID_INSTANTIATE_PAIR(GridLxorKernel, GridNoRecord)
KESH_GRID_INSTANTIATE_PAIR(GridInvMulKernel, GridExcludeParams)
KESH_GRID_INSTANTIATE_PAIR(GridMulInvKernel, GridExcludeParams)
KESH_GRID_INSTANTIATE_PAIR(GridInvMulScaledKernel, GridExcludeScaledParams)
KESH_GRID_INSTANTIATE_PAIR(GridMulInvScaledKernel, GridExcludeScaledParams)
KESH_GRID_INSTANTIATE_PAIR(GridInterpolateKernel, GridInterpolateParams)
KESH_GRID_INSTANTIATE_VALUE(GridLnotKernel, GridNoRecord)

// ---- dispatchers -------------------------------------------------------------------------------------

namespace {

// A range test, so it depends on the supported packings having consecutive values from UInt1 to
// Float32. A packing added between them would pass here and also need a case in ForLogicPacking.
bool IsLogicPacking(int32_t p) { return p >= Tamb::UInt1 && p <= Tamb::Float32; }

template <class Fn>
void ForLogicPacking(int32_t p, Fn&& fn)
{
    // Turns a packing known only at run time into a template argument. An unknown packing calls
    // nothing and reports nothing, so callers that must return a result check it first.
    switch (p)
    {
    case Tamb::UInt1: fn.template operator()<Tamb::UInt1>(); break;
    case Tamb::Int8: fn.template operator()<Tamb::Int8>(); break;
    case Tamb::Int16: fn.template operator()<Tamb::Int16>(); break;
    case Tamb::Float32: fn.template operator()<Tamb::Float32>(); break;
    default: break;
    }
}

template <class Fn>
void ForLogicPair(int32_t d, int32_t s, Fn&& fn)
{
    // The destination's packing is fixed first and the source's inside it, so fn is compiled for
    // all 16 combinations of the four packings. It must therefore be valid for each, which the
    // callers arrange with if constexpr.
    ForLogicPacking(d, [&]<int D>() { ForLogicPacking(s, [&]<int S>() { fn.template operator()<D, S>(); }); });
}

// dst = f(a, b) four cells a step; a and dst of packing D, b of S.
template <int D, int S, class F>
void LogicFloatPass(const F& f, const void* pA, const void* pB, void* pDst, int64_t nCount)
{
    // Rounded up to whole groups: 5 cells make 2 groups, and the second has one real cell. The
    // plain loop passes that number to the store through LanesOfGroup.
    const int64_t nGroups = (nCount + 3) / 4;
    if constexpr (D == Tamb::Float32)
        if (GridLoops::Streams(pDst, size_t(nGroups) * 16, pA, pB))
        {
            // A large new grid is written past the caches (whole groups: they lie in its buffer).
            auto* d = static_cast<float*>(pDst);
            // Streaming stores need a destination on a 16-byte boundary and do not read the old
            // contents, so this path suits only a buffer whose whole groups may be overwritten.
            for (int64_t g = 0; g < nGroups; ++g)
                _mm_stream_ps(d + 4 * g, f(Float4::Load<D>(pA, g), Float4::Load<S>(pB, g)));
            // Streaming stores are weakly ordered. The fence makes them visible before any later
            // store, such as one that hands the grid to another thread.
            _mm_sfence();
            return;
        }
    // Each group is loaded before it is stored and the groups ascend, so pDst may be pA, as it is
    // for the operations in place.
    for (int64_t g = 0; g < nGroups; ++g)
        Float4::Store<D>(pDst, g, f(Float4::Load<D>(pA, g), Float4::Load<S>(pB, g)), Float4::LanesOfGroup(g, nCount));
}

// An aligned load, so the four floats in a record must start on a 16-byte boundary; a misaligned
// address faults.
__m128 LogicSplat(const float* p) { return _mm_load_ps(p); }

// A family: its kernels for the integer pairs (new grid and in place) and its Float32 rule.
struct LandFamily
{
    using Record = GridNoRecord;
    // The destination's packing is given twice because the kernel asks for the first source's
    // packing separately and asserts that the two are equal. The other families follow the same
    // pattern, and RunLogicPair relies on each having Record, New, InPlace and Float.
    template <int D, int S>
    static void New(const Record* r, const void* a, const void* b, void* d, int32_t n) { GridLandKernel<D, D, S>(r, a, b, d, n); }
    template <int D, int S>
    static void InPlace(const Record* r, void* a, const void* b, int32_t n) { GridLandKernel<D, S>(r, a, b, n); }
    // Works on the bit patterns of the floats: 1.0 with 1.0 stays 1.0, and 0.0 with anything is
    // 0.0. This is the logical result for cells that hold 0.0 or 1.0; unlike the integer rule it
    // does not turn other values into 0 or 1.
    static __m128 Float(const Record*, __m128 a, __m128 b) { return _mm_and_ps(a, b); }
};
struct LorFamily
{
    using Record = GridNoRecord;
    template <int D, int S>
    static void New(const Record* r, const void* a, const void* b, void* d, int32_t n) { GridLorKernel<D, D, S>(r, a, b, d, n); }
    template <int D, int S>
    static void InPlace(const Record* r, void* a, const void* b, int32_t n) { GridLorKernel<D, S>(r, a, b, n); }
    static __m128 Float(const Record*, __m128 a, __m128 b) { return _mm_or_ps(a, b); }
};
struct LxorFamily
{
    using Record = GridNoRecord;
    template <int D, int S>
    static void New(const Record* r, const void* a, const void* b, void* d, int32_t n) { GridLxorKernel<D, D, S>(r, a, b, d, n); }
    template <int D, int S>
    static void InPlace(const Record* r, void* a, const void* b, int32_t n) { GridLxorKernel<D, S>(r, a, b, n); }
    // Equal patterns cancel to +0.0, so 1.0 with 1.0 gives 0.0, and 1.0 with 0.0 gives 1.0.
    static __m128 Float(const Record*, __m128 a, __m128 b) { return _mm_xor_ps(a, b); }
};
struct PaintFamily
{
    using Record = GridPaintParams;
    template <int D, int S>
    static void New(const Record* r, const void* a, const void* b, void* d, int32_t n) { GridPaintKernel<D, D, S>(r, a, b, d, n); }
    template <int D, int S>
    static void InPlace(const Record* r, void* a, const void* b, int32_t n) { GridPaintKernel<D, S>(r, a, b, n); }
    // -0.0 compares equal to 0 and leaves the cell; NaN compares unequal and paints.
    static __m128 Float(const Record* r, __m128 a, __m128 m)
    {
        const __m128 vSet = _mm_cmpneq_ps(m, _mm_setzero_ps());
        // The compare leaves each lane all ones or all zeros, so this picks the paint value or the
        // old cell bit for bit, with no arithmetic on either.
        return _mm_or_ps(_mm_and_ps(vSet, LogicSplat(r->m_pValue4)), _mm_andnot_ps(vSet, a));
    }
};
// An integer grid through a Float32 mask writes only the cells the mask selects: the float
// round trip would clamp the others (Int8 -128, Int16 -32768) that must keep their values.
template <int D>
void PaintThroughFloatMask(const GridPaintParams* r, const void* pA, const void* pMask, void* pDst, int64_t nCount)
{
    using Cell = std::conditional_t<D == Tamb::Int8, int8_t, int16_t>;
    // Room for a converted group in either cell type, aligned for a vector store. Letting Store do
    // the conversion gives painted cells the value that a float pass would write; only the first
    // lane is then used.
    alignas(16) Cell aValue[8] = {};
    Float4::Store<D>(aValue, 0, LogicSplat(r->m_pValue4));
    const Cell v = aValue[0];
    const auto* a = static_cast<const Cell*>(pA);
    const auto* m = static_cast<const float*>(pMask);
    auto* d = static_cast<Cell*>(pDst);
    // NaN selects, -0.0 does not, as in the Float32 rule.
    for (int64_t i = 0; i < nCount; ++i)
        d[i] = m[i] != 0.0f ? v : a[i];
}
struct InvMulFamily
{
    using Record = GridExcludeParams;
    template <int D, int S>
    static void New(const Record* r, const void* a, const void* b, void* d, int32_t n) { GridInvMulKernel<D, D, S>(r, a, b, d, n); }
    template <int D, int S>
    static void InPlace(const Record* r, void* a, const void* b, int32_t n) { GridInvMulKernel<D, S>(r, a, b, n); }
    // The difference and the product are taken in single precision, so nothing wraps as it does in
    // the integer rule. For an integer destination the conversion happens once, in the store.
    static __m128 Float(const Record* r, __m128 a, __m128 b) { return _mm_mul_ps(_mm_sub_ps(LogicSplat(r->m_pValue4), a), b); }
};
struct MulInvFamily
{
    using Record = GridExcludeParams;
    template <int D, int S>
    static void New(const Record* r, const void* a, const void* b, void* d, int32_t n) { GridMulInvKernel<D, D, S>(r, a, b, d, n); }
    template <int D, int S>
    static void InPlace(const Record* r, void* a, const void* b, int32_t n) { GridMulInvKernel<D, S>(r, a, b, n); }
    // b is inverted here and a is the factor, matching MulInv.
    static __m128 Float(const Record* r, __m128 a, __m128 b) { return _mm_mul_ps(_mm_sub_ps(LogicSplat(r->m_pValue4), b), a); }
};
struct InvMulScaledFamily
{
    using Record = GridExcludeScaledParams;
    template <int D, int S>
    static void New(const Record* r, const void* a, const void* b, void* d, int32_t n)
    {
        GridInvMulScaledKernel<D, D, S>(r, a, b, d, n);
    }
    template <int D, int S>
    static void InPlace(const Record* r, void* a, const void* b, int32_t n) { GridInvMulScaledKernel<D, S>(r, a, b, n); }
    static __m128 Float(const Record* r, __m128 a, __m128 b)
    {
        // One product with the ratio stands where the integer rule multiplies by m and divides by
        // d, so no intermediate result is cut to an integer.
        return _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(LogicSplat(r->m_pValue4), a), b), LogicSplat(r->m_pRatio4));
    }
};
struct MulInvScaledFamily
{
    using Record = GridExcludeScaledParams;
    template <int D, int S>
    static void New(const Record* r, const void* a, const void* b, void* d, int32_t n)
    {
        GridMulInvScaledKernel<D, D, S>(r, a, b, d, n);
    }
    template <int D, int S>
    static void InPlace(const Record* r, void* a, const void* b, int32_t n) { GridMulInvScaledKernel<D, S>(r, a, b, n); }
    static __m128 Float(const Record* r, __m128 a, __m128 b)
    {
        return _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(LogicSplat(r->m_pValue4), b), a), LogicSplat(r->m_pRatio4));
    }
};
struct InterpolateFamily
{
    using Record = GridInterpolateParams;
    template <int D, int S>
    static void New(const Record* r, const void* a, const void* b, void* d, int32_t n)
    {
        GridInterpolateKernel<D, D, S>(r, a, b, d, n);
    }
    template <int D, int S>
    static void InPlace(const Record* r, void* a, const void* b, int32_t n) { GridInterpolateKernel<D, S>(r, a, b, n); }
    static __m128 Float(const Record* r, __m128 c, __m128 t)
    {
        // The signed distance to the target; its sign gives the direction and its size the step.
        const __m128 d = _mm_sub_ps(t, c);
        // -0.0 has only the sign bit set, so clearing that bit yields the absolute value.
        const __m128 a = _mm_andnot_ps(_mm_set1_ps(-0.0f), d);
        // The larger of the fraction and the fixed step, but never past the target. With a
        // fraction of 0.1 and a step of 0.25, a distance of 1 moves 0.25, while a distance of 0.2
        // moves 0.2 and arrives. This minimum does the work of the integer rule's early return.
        const __m128 step = _mm_min_ps(a, _mm_max_ps(_mm_mul_ps(_mm_set1_ps(r->m_fFraction), a), LogicSplat(r->m_pStep4)));
        // A zero distance counts as down, which is harmless because the step is then 0 and c is
        // unchanged.
        const __m128 vUp = _mm_cmpgt_ps(d, _mm_setzero_ps());
        return _mm_or_ps(_mm_and_ps(vUp, _mm_add_ps(c, step)), _mm_andnot_ps(vUp, _mm_sub_ps(c, step)));
    }
};

template <class Fam>
void RunLogicPair(const typename Fam::Record* r, const void* pA, const void* pB, void* pDst, int32_t nA, int32_t nB,
             int32_t nCount, bool bNew)
{
    // Three routes: integer pairs use the kernels, an Int8 or Int16 grid painted through a Float32
    // mask has its own loop, and any other pair with a Float32 side goes through the float pass.
    ForLogicPair(nA, nB, [&]<int D, int S>() {
        if constexpr (D != Tamb::Float32 && S != Tamb::Float32)
        {
            // The form in place takes pDst as its first operand and ignores pA. The float routes
            // do not look at bNew, so for them the caller must pass pA equal to pDst when working
            // in place.
            if (bNew)
                Fam::template New<D, S>(r, pA, pB, pDst, nCount);
            else
                Fam::template InPlace<D, S>(r, pDst, pB, nCount);
        }
        else if constexpr (std::is_same_v<Fam, PaintFamily> && (D == Tamb::Int8 || D == Tamb::Int16) &&
                           S == Tamb::Float32)
            PaintThroughFloatMask<D>(r, pA, pB, pDst, nCount);
        else
            LogicFloatPass<D, S>([r](__m128 a, __m128 b) { return Fam::Float(r, a, b); }, pA, pB, pDst, nCount);
    });
}

template <class Fam>
BaseGrid* LogicToNew(const BaseGrid* a, const BaseGrid* b, const typename Fam::Record* r)
{
    // The packings are checked before the allocation, as an unsupported one would leave the new
    // grid unwritten. The sizes are not compared: the count is a's, so b must have at least as
    // many cells. A family that reads its record needs r to be non-null.
    if (!a || !b || !IsLogicPacking(a->m_packing) || !IsLogicPacking(b->m_packing))
        return nullptr;
    // The result has the size and packing of a, whatever b's packing is. Its cells hold nothing
    // meaningful until RunLogicPair has written them all.
    BaseGrid* g = CreateXMGridForOverwrite(a->m_nSize, a->m_packing);
    if (g)
        RunLogicPair<Fam>(r, a->m_pData, b->m_pData, g->m_pData, a->m_packing, b->m_packing, int32_t(a->GetCount()), true);
    // Null when the grid could not be created; otherwise the caller receives the new grid.
    return g;
}

template <class Fam>
void LogicInPlace(BaseGrid* a, const BaseGrid* b, const typename Fam::Record* r)
{
    if (!a || !b || !IsLogicPacking(a->m_packing) || !IsLogicPacking(b->m_packing))
        return;
    // a's data is passed both as first operand and as destination, which the float routes need in
    // order to read the old cells.
    RunLogicPair<Fam>(r, a->m_pData, b->m_pData, a->m_pData, a->m_packing, b->m_packing, int32_t(a->GetCount()), false);
}

// Not of one grid from pSrc into pDst (which may be pSrc).
void RunLogicNot(int32_t nPacking, const void* pSrc, void* pDst, int32_t nCount)
{
    ForLogicPacking(nPacking, [&]<int P>() {
        if constexpr (P == Tamb::Float32)
        {
            // +0.0 alone has the all-zero pattern: -0.0 and NaN give 0.0.
            const int64_t nGroups = (int64_t(nCount) + 3) / 4;
            // Whole groups are stored without a count, so a Float32 buffer has to have room up to
            // the next multiple of four cells.
            for (int64_t g = 0; g < nGroups; ++g)
            {
                // Compared as integers on purpose: a float compare would also accept -0.0.
                const __m128i v = _mm_castps_si128(Float4::LoadFloat32(pSrc, g));
                const __m128 vZero = _mm_castsi128_ps(_mm_cmpeq_epi32(v, _mm_setzero_si128()));
                // The mask keeps the bits of 1.0 where the cell was zero and clears them
                // elsewhere, so the result is exactly 1.0 or 0.0.
                Float4::StoreFloat32(pDst, g, _mm_and_ps(vZero, _mm_set1_ps(1.0f)));
            }
        }
        else if (pSrc == pDst)
            GridLnotKernel<P>(nullptr, pDst, nCount);
        else
            GridLnotKernel<P, P>(nullptr, pSrc, pDst, nCount);
    });
}

// Every cell the value: pSrc is not read.
void RunPaintFill(int32_t nPacking, const GridPaintParams* r, void* pDst, int32_t nCount)
{
    ForLogicPacking(nPacking, [&]<int P>() {
        if constexpr (P == Tamb::Float32)
        {
            const int64_t nGroups = (int64_t(nCount) + 3) / 4;
            // Writes whole groups as well, up to three cells beyond nCount.
            for (int64_t g = 0; g < nGroups; ++g)
                Float4::StoreFloat32(pDst, g, LogicSplat(r->m_pValue4));
        }
        else
            GridPaintValueKernel<P>(r, pDst, nCount);
    });
}

} // namespace

// Runs one operation on raw buffers. pRecord is cast according to op with no check, so it must
// point to the record type which that operation uses; And, Or, Xor and Not do not use it.
void RunGridLogicPass(EGridLogicOp op, const void* pRecord, int32_t nDst, int32_t nSrc, const void* pA, const void* pB,
                      void* pDst, int32_t nCount, bool bNew)
{
    // nSrc is tested for every operation, so Lnot and Fill also need a supported value there
    // although they have no second grid.
    if (nCount <= 0 || !IsLogicPacking(nDst) || !IsLogicPacking(nSrc))
        return;
    // In place the destination is the first operand and pA is ignored, which also makes
    // RunLogicNot see equal pointers and choose its form in place.
    const void* a = bNew ? pA : pDst;
    switch (op)
    {
    case EGridLogicOp::Land: RunLogicPair<LandFamily>(nullptr, a, pB, pDst, nDst, nSrc, nCount, bNew); break;
    case EGridLogicOp::Lor: RunLogicPair<LorFamily>(nullptr, a, pB, pDst, nDst, nSrc, nCount, bNew); break;
    case EGridLogicOp::Lxor: RunLogicPair<LxorFamily>(nullptr, a, pB, pDst, nDst, nSrc, nCount, bNew); break;
    case EGridLogicOp::Lnot: RunLogicNot(nDst, a, pDst, nCount); break;
    case EGridLogicOp::PaintMasked:
        RunLogicPair<PaintFamily>(static_cast<const GridPaintParams*>(pRecord), a, pB, pDst, nDst, nSrc, nCount, bNew);
        break;
    case EGridLogicOp::Fill: RunPaintFill(nDst, static_cast<const GridPaintParams*>(pRecord), pDst, nCount); break;
    case EGridLogicOp::InvMul:
        RunLogicPair<InvMulFamily>(static_cast<const GridExcludeParams*>(pRecord), a, pB, pDst, nDst, nSrc, nCount, bNew);
        break;
    case EGridLogicOp::InvMulScaled:
        RunLogicPair<InvMulScaledFamily>(static_cast<const GridExcludeScaledParams*>(pRecord), a, pB, pDst, nDst, nSrc,
                                         nCount, bNew);
        break;
    case EGridLogicOp::MulInv:
        RunLogicPair<MulInvFamily>(static_cast<const GridExcludeParams*>(pRecord), a, pB, pDst, nDst, nSrc, nCount, bNew);
        break;
    case EGridLogicOp::MulInvScaled:
        RunLogicPair<MulInvScaledFamily>(static_cast<const GridExcludeScaledParams*>(pRecord), a, pB, pDst, nDst, nSrc,
                                         nCount, bNew);
        break;
    case EGridLogicOp::Interpolate:
        RunLogicPair<InterpolateFamily>(static_cast<const GridInterpolateParams*>(pRecord), a, pB, pDst, nDst, nSrc,
                                        nCount, bNew);
        break;
    // An unknown operation leaves the destination as it was.
    default: break;
    }
}

BaseGrid* BaseGrid::LogicalNotToNewGrid(const BaseGrid* g)
{
    // Without this check an unsupported packing would return a grid whose cells were never
    // written.
    if (!g || !IsLogicPacking(g->m_packing))
        return nullptr;
    BaseGrid* p = CreateXMGridForOverwrite(g->m_nSize, g->m_packing);
    if (p)
        RunLogicNot(g->m_packing, g->m_pData, p->m_pData, int32_t(g->GetCount()));
    return p;
}
void BaseGrid::LogicalNotInPlace(BaseGrid* g)
{
    // No packing test is needed here: ForLogicPacking does nothing for one it does not know, and
    // the grid keeps its cells.
    if (g)
        RunLogicNot(g->m_packing, g->m_pData, g->m_pData, int32_t(g->GetCount()));
}

// For this and the pair functions below, the first grid sets the size and packing of the result.
// The null record is fine because these three rules have no parameters.
BaseGrid* BaseGrid::LogicalAndToNewGrid(const BaseGrid* a, const BaseGrid* b) { return LogicToNew<LandFamily>(a, b, nullptr); }
void BaseGrid::LogicalAndInPlace(BaseGrid* a, const BaseGrid* b) { LogicInPlace<LandFamily>(a, b, nullptr); }
BaseGrid* BaseGrid::LogicalOrToNewGrid(const BaseGrid* a, const BaseGrid* b) { return LogicToNew<LorFamily>(a, b, nullptr); }
void BaseGrid::LogicalOrInPlace(BaseGrid* a, const BaseGrid* b) { LogicInPlace<LorFamily>(a, b, nullptr); }
BaseGrid* BaseGrid::LogicalXorToNewGrid(const BaseGrid* a, const BaseGrid* b) { return LogicToNew<LxorFamily>(a, b, nullptr); }
void BaseGrid::LogicalXorInPlace(BaseGrid* a, const BaseGrid* b) { LogicInPlace<LxorFamily>(a, b, nullptr); }

BaseGrid* BaseGrid::PaintMaskedToNewGrid(const BaseGrid* g, const BaseGrid* m, const GridPaintParams* r)
{
    return LogicToNew<PaintFamily>(g, m, r);
}
void BaseGrid::PaintMaskedInPlace(BaseGrid* g, const BaseGrid* m, const GridPaintParams* r) { LogicInPlace<PaintFamily>(g, m, r); }
// g supplies only the size and packing; its cells are not read, since each cell of the result is
// the paint value.
BaseGrid* BaseGrid::PaintToNewGrid(const BaseGrid* g, const GridPaintParams* r)
{
    if (!g || !IsLogicPacking(g->m_packing))
        return nullptr;
    BaseGrid* p = CreateXMGridForOverwrite(g->m_nSize, g->m_packing);
    if (p)
        RunPaintFill(g->m_packing, r, p->m_pData, int32_t(g->GetCount()));
    return p;
}
void BaseGrid::PaintInPlace(BaseGrid* g, const GridPaintParams* r)
{
    if (g)
        RunPaintFill(g->m_packing, r, g->m_pData, int32_t(g->GetCount()));
}

// The parameter value minus b, times a. In the InvMul functions a is the one subtracted, and the
// result keeps a's packing in both.
BaseGrid* BaseGrid::MulInvToNewGrid(const BaseGrid* a, const BaseGrid* b, const GridExcludeParams* r)
{
    return LogicToNew<MulInvFamily>(a, b, r);
}
BaseGrid* BaseGrid::ScaledMulInvToNewGrid(const BaseGrid* a, const BaseGrid* b, const GridExcludeScaledParams* r)
{
    return LogicToNew<MulInvScaledFamily>(a, b, r);
}
BaseGrid* BaseGrid::InvMulToNewGrid(const BaseGrid* a, const BaseGrid* b, const GridExcludeParams* r)
{
    return LogicToNew<InvMulFamily>(a, b, r);
}
BaseGrid* BaseGrid::ScaledInvMulToNewGrid(const BaseGrid* a, const BaseGrid* b, const GridExcludeScaledParams* r)
{
    return LogicToNew<InvMulScaledFamily>(a, b, r);
}
void BaseGrid::MulInvInPlace(BaseGrid* a, const BaseGrid* b, const GridExcludeParams* r) { LogicInPlace<MulInvFamily>(a, b, r); }
void BaseGrid::ScaledMulInvInPlace(BaseGrid* a, const BaseGrid* b, const GridExcludeScaledParams* r)
{
    LogicInPlace<MulInvScaledFamily>(a, b, r);
}
void BaseGrid::InvMulInPlace(BaseGrid* a, const BaseGrid* b, const GridExcludeParams* r) { LogicInPlace<InvMulFamily>(a, b, r); }
void BaseGrid::ScaledInvMulInPlace(BaseGrid* a, const BaseGrid* b, const GridExcludeScaledParams* r)
{
    LogicInPlace<InvMulScaledFamily>(a, b, r);
}
BaseGrid* BaseGrid::InterpolateToNewGrid(const BaseGrid* a, const BaseGrid* b, const GridInterpolateParams* r)
{
    return LogicToNew<InterpolateFamily>(a, b, r);
}
void BaseGrid::InterpolateInPlace(BaseGrid* a, const BaseGrid* b, const GridInterpolateParams* r)
{
    LogicInPlace<InterpolateFamily>(a, b, r);
}

// ---- perturbation --------------------------------------------------------------------------------------

namespace {

// Toward zero, saturating inside int32 (NaN 0). Plain compares, not fmin/fmax: those are calls.
inline int32_t PerturbTrunc(float f)
{
    // Only NaN differs from itself. It must be caught before the cast, because converting it to an
    // integer is undefined.
    if (!(f == f))
        return 0;
    // The limit of 1e9 leaves room in int32 for adding a coordinate and for the mirror's
    // subtraction. Inside it the cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    return int32_t(f < -1.0e9f ? -1.0e9f : f > 1.0e9f ? 1.0e9f : f);
}
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. NaN fails the compare, takes the second
// branch and still ends as 0.
inline int32_t PerturbRound(float f) { return f >= 0.0f ? PerturbTrunc(f + 0.5f) : PerturbTrunc(f - 0.5f); }

// How a source coordinate is kept inside the grid: stopped at the border, displaced less near the
// border, or reflected back.
enum class EPerturb
{
    Clamp,
    Fade,
    Mirror
};

// The mode's rule for coordinate c with offset p, then a last clamp for offsets outside [0, 1]
// and amounts the rule does not keep inside. c + the displacement stays at or above -1e9, so
// the mirror's -v never overflows.
template <EPerturb eMode>
inline int32_t PerturbSource(int32_t c, float p, float fA, int32_t n)
{
    // Maps an offset of 0 to 1 onto -1 to 1, so 0.5 means no displacement.
    const float fOff = p * 2.0f - 1.0f;
    int32_t v;
    if constexpr (eMode == EPerturb::Fade)
    {
        // The displacement is limited to the distance from the nearer border. With n = 256, c = 3
        // and fA = 10, offsets 0 and 1 lead to cells 0 and 6, and a cell on the border does not
        // move.
        const float fEdge = float(std::min(c, n - 1 - c));
        v = c + PerturbRound(fOff * (fEdge < fA ? fEdge : fA));
    }
    else
    {
        // Truncated, where the fade rounds. With n = 256, c = 10, fA = 25.6 and p = 0 the
        // displacement is -25 and v is -15; clamping then gives cell 0 and mirroring gives cell
        // 15.
        v = c + PerturbTrunc(fOff * fA);
        if constexpr (eMode == EPerturb::Mirror)
        {
            // Reflects about the centre of the border cell, so that cell is not repeated: with n =
            // 256, v = 258 becomes 510 - 258 = 252. Only one reflection is made; v = 600 becomes
            // -90, and the clamp below turns it into 0.
            if (v < 0)
                v = -v;
            else if (v >= n)
                v = 2 * (n - 1) - v;
        }
    }
    return v < 0 ? 0 : v > n - 1 ? n - 1 : v;
}

// PerturbTrunc on eight lanes.
KESH_GRID_AVX2 inline __m256i PerturbTruncWide(__m256 f)
{
    // For a NaN lane the maximum returns its second operand, so the conversion sees -1e9 and not a
    // NaN. The ordered compare in the next step then clears that lane to 0, as the scalar form
    // does.
    const __m256 fClamped = _mm256_min_ps(_mm256_max_ps(f, _mm256_set1_ps(-1.0e9f)), _mm256_set1_ps(1.0e9f));
    return _mm256_and_si256(_mm256_cvttps_epi32(fClamped), _mm256_castps_si256(_mm256_cmp_ps(f, f, _CMP_ORD_Q)));
}

// PerturbSource on eight lanes: coordinates c, offsets p (fEdge is the fade's distance to the
// border, unused by the other modes).
template <EPerturb eMode>
KESH_GRID_AVX2 inline __m256i PerturbSourceWide(__m256i c, __m256 p, __m256 fA, __m256 fEdge, __m256i vLast)
{
    const __m256 fOff = _mm256_sub_ps(_mm256_mul_ps(p, _mm256_set1_ps(2.0f)), _mm256_set1_ps(1.0f));
    __m256i v;
    if constexpr (eMode == EPerturb::Fade)
    {
        // The minimum returns its second operand unless the first is smaller, the same choice as
        // the scalar conditional.
        const __m256 t = _mm256_mul_ps(fOff, _mm256_min_ps(fEdge, fA));
        // An ordered compare is false for NaN, so such a lane takes the -0.5 branch, as in
        // PerturbRound.
        const __m256 ge = _mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_GE_OQ);
        const __m256 u = _mm256_blendv_ps(_mm256_sub_ps(t, _mm256_set1_ps(0.5f)), _mm256_add_ps(t, _mm256_set1_ps(0.5f)), ge);
        v = _mm256_add_epi32(c, PerturbTruncWide(u));
    }
    else
    {
        v = _mm256_add_epi32(c, PerturbTruncWide(_mm256_mul_ps(fOff, fA)));
        if constexpr (eMode == EPerturb::Mirror)
        {
            // Both masks are taken from v before it changes, and v > vLast is the scalar v >= n. A
            // lane cannot be in both, so the order of the two blends does not alter the result.
            const __m256i neg = _mm256_cmpgt_epi32(_mm256_setzero_si256(), v);
            const __m256i past = _mm256_cmpgt_epi32(v, vLast);
            const __m256i back = _mm256_sub_epi32(_mm256_add_epi32(vLast, vLast), v);
            v = _mm256_blendv_epi8(_mm256_blendv_epi8(v, back, past), _mm256_sub_epi32(_mm256_setzero_si256(), v), neg);
        }
    }
    // The last clamp applies to all modes and keeps the gathered addresses inside the source grid.
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), vLast);
}

// Eight destination cells a step, the source cells gathered; returns the cells done in the row.
template <EPerturb eMode>
KESH_GRID_AVX2 int32_t PerturbRowWide(const uint32_t* s, const float* px, const float* py, uint32_t* d, int32_t y,
                                      int32_t n, float fA)
{
    const __m256 vA = _mm256_set1_ps(fA);
    const __m256i vLast = _mm256_set1_epi32(n - 1), vN = _mm256_set1_epi32(n), vY = _mm256_set1_epi32(y);
    // y is the same along the row, so its distance to the border is computed once.
    const __m256 fEdgeY = _mm256_set1_ps(float(std::min(y, n - 1 - y)));
    __m256i vX = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int32_t x = 0;
    // Leaves the last n mod 8 cells of the row, or the whole row when n is below 8, to the
    // caller's scalar loop.
    for (; x + 8 <= n; x += 8)
    {
        // The fade replaces this with the distances of the eight columns; in the other modes the
        // value is passed but not used.
        __m256 fEdgeX = fEdgeY;
        if constexpr (eMode == EPerturb::Fade)
            fEdgeX = _mm256_cvtepi32_ps(_mm256_min_epi32(vX, _mm256_sub_epi32(vLast, vX)));
        const __m256i sx = PerturbSourceWide<eMode>(vX, _mm256_loadu_ps(px + x), vA, fEdgeX, vLast);
        const __m256i sy = PerturbSourceWide<eMode>(vY, _mm256_loadu_ps(py + x), vA, fEdgeY, vLast);
        const __m256i i = _mm256_add_epi32(_mm256_mullo_epi32(sy, vN), sx);  // below 2^28
        // Gathered as integers with a scale of 4 bytes, so the cells are copied bit for bit. s is
        // the start of the whole source grid, while d points at the current row.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x),
                            _mm256_i32gather_epi32(reinterpret_cast<const int*>(s), i, 4));
        // The coordinates must advance together with x, or the displacement would be added to the
        // wrong columns.
        vX = _mm256_add_epi32(vX, _mm256_set1_epi32(8));
    }
    return x;
}

template <EPerturb eMode>
BaseGrid* RunPerturb(BaseGrid* pDst, const BaseGrid* pSrc, const BaseGrid* pX, const BaseGrid* pY, float fAmount)
{
    if (!pDst || !pSrc || !pX || !pY)
        return nullptr;
    const int32_t n = pSrc->m_nSize;
    // All four grids must be Float32 and of one size, because a single index serves the
    // destination and both offset grids. Nothing is written when the check fails.
    if (pDst->m_packing != Tamb::Float32 || pSrc->m_packing != Tamb::Float32 || pX->m_packing != Tamb::Float32 ||
        pY->m_packing != Tamb::Float32 || pDst->m_nSize != n || pX->m_nSize != n || pY->m_nSize != n)
        return nullptr;
    // The cells are handled as 32-bit integers, so NaN patterns and -0.0 arrive unchanged. Cells
    // are read from displaced positions, so pDst has to be a different grid from pSrc: earlier
    // rows would already be overwritten.
    const uint32_t* s = static_cast<const uint32_t*>(pSrc->m_pData);
    const float* px = static_cast<const float*>(pX->m_pData);
    const float* py = static_cast<const float*>(pY->m_pData);
    uint32_t* d = static_cast<uint32_t*>(pDst->m_pData);
    // The amount is a fraction of the grid's side: 0.1 on a side of 256 gives a reach of 25.6
    // cells.
    const float fA = float(n) * fAmount;
    const bool bWide = GridLoops::GridWideSteps();
    for (int32_t y = 0; y < n; ++y)
    {
        const int64_t nRow = int64_t(y) * n;
        // The offsets and the destination are passed from the start of the row, but the source
        // from its first cell, since a displaced cell may lie in any row. The scalar loop goes on
        // at the x returned.
        int32_t x = bWide ? PerturbRowWide<eMode>(s, px + nRow, py + nRow, d + nRow, y, n, fA) : 0;
        for (; x < n; ++x)
        {
            const int64_t i = nRow + x;
            // x and y are displaced separately, each with the offset that its own grid holds at
            // the destination cell.
            const int32_t sx = PerturbSource<eMode>(x, px[i], fA, n), sy = PerturbSource<eMode>(y, py[i], fA, n);
            d[i] = s[int64_t(sy) * n + sx];  // the bits as they are
        }
    }
    // Returns the destination it was given and allocates nothing, so null only means that the
    // arguments were refused.
    return pDst;
}

} // namespace

// This and the two functions below differ only in the mode, which is a template argument, so the
// inner loops contain no test for it.
BaseGrid* GridPerturbClamp(BaseGrid* pDst, const BaseGrid* pSrc, const BaseGrid* pX, const BaseGrid* pY, float fAmount)
{
    return RunPerturb<EPerturb::Clamp>(pDst, pSrc, pX, pY, fAmount);
}
BaseGrid* GridPerturbFadeEdges(BaseGrid* pDst, const BaseGrid* pSrc, const BaseGrid* pX, const BaseGrid* pY,
                               float fAmount)
{
    return RunPerturb<EPerturb::Fade>(pDst, pSrc, pX, pY, fAmount);
}
BaseGrid* GridPerturbMirror(BaseGrid* pDst, const BaseGrid* pSrc, const BaseGrid* pX, const BaseGrid* pY, float fAmount)
{
    return RunPerturb<EPerturb::Mirror>(pDst, pSrc, pX, pY, fAmount);
}

} // namespace Kesh
