// The statistics passes: integer grids through the statistics kernels (an integer mask too),
// an integer grid under a Float32 mask cell by cell, Float32 grids four lanes a step.
#include "raster/rgGridStats.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstring>
#include <type_traits>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathRandom.h"
#include "raster/rgFloat4.h"
#include "raster/rgGridInternal.h"
#include "raster/rgKernelLoops.h"
#include "raster/rgKernelsOneGrid.h"

namespace Kesh {

namespace {

constexpr int F32 = Tamb::Float32;

// The packing as a type, so that a generic lambda can take it as an argument and read it back as a
// constant. ForPacking uses it to turn the run-time m_packing into the template argument that the
// kernels and float loops need.
template <int P>
using Packing = std::integral_constant<int, P>;

// f(Packing<P>()) for the packing value; nothing for an unknown one.
template <class F>
void ForPacking(int32_t p, const F& f)
{
    switch (p)
    {
    case Tamb::UInt1: f(Packing<Tamb::UInt1>()); break;
    case Tamb::Int8: f(Packing<Tamb::Int8>()); break;
    case Tamb::Int16: f(Packing<Tamb::Int16>()); break;
    case Tamb::Float32: f(Packing<Tamb::Float32>()); break;
    default: break;
    }
}

// The passes hand on counts and cell indices in 32 bits, so a grid of 2^31 cells or more would not
// fit.
int32_t CountOf(const BaseGrid* g) { return int32_t(g->GetCount()); }

// The lanes of group g that take part: those of cells below the count, under the mask (packing
// M, null for none) those whose mask value is above 2^-23.
template <int M>
inline __m128 Selected(const void* pMask, int64_t g, int64_t nCells)
{
    // Each lane tests its own bit of uLanes and becomes all ones or all zeros. With 9 cells, group
    // 2 holds only cell 8, so uLanes is 1 and lane 0 alone is selected.
    const uint32_t uLanes = Float4::LanesOfGroup(g, nCells);
    __m128 s = _mm_castsi128_ps(_mm_cmpeq_epi32(
        _mm_and_si128(_mm_set1_epi32(int32_t(uLanes)), _mm_set_epi32(8, 4, 2, 1)), _mm_set_epi32(8, 4, 2, 1)));
    // M is -1 without a mask, and the test then drops out at compile time. A NaN mask value fails
    // the compare and leaves its cell out.
    if constexpr (M >= 0)
        s = _mm_and_ps(s, _mm_cmpgt_ps(Float4::Load<M>(pMask, g), _mm_set1_ps(fGridMaskEpsilon)));
    return s;
}

// A NaN where the lane does not take part: the extremes' compares pass over it.
inline __m128 OrNaN(__m128 sel, __m128 v)
{
    return _mm_or_ps(_mm_and_ps(sel, v), _mm_andnot_ps(sel, _mm_castsi128_ps(_mm_set1_epi32(0x7FC00000))));
}

// ---- Float32 extremes ------------------------------------------------------------------------------

// Lane minima and maxima (a lane takes a value only when strictly smaller, larger). Whole groups
// without a mask go two accumulators at a time: the extremes do not depend on the order.
template <int M>
void FloatMinMax(const float* c, const void* pMask, int64_t nCells, GridMinMaxParams* r)
{
    // The extremes are read from the record and written back at the end, so several grids can be
    // run through one record. The caller must have set the lanes before the first call.
    __m128 vMin = _mm_loadu_ps(r->m_pMin4), vMax = _mm_loadu_ps(r->m_pMax4);
    const int64_t nGroups = (nCells + 3) / 4;
    int64_t g = 0;
    if constexpr (M < 0)
    {
        // The second accumulator starts at the neutral extremes, so joining it below changes
        // nothing if no pair was read.
        __m128 vMin2 = _mm_set1_ps(FLT_MAX), vMax2 = _mm_set1_ps(-FLT_MAX);
        // Only full pairs of whole groups. With 25 cells there are 6 whole groups, so three steps
        // run and the loop below takes group 6 with its single cell.
        for (; g + 2 <= nCells / 4; g += 2)
        {
            const __m128 a = _mm_load_ps(c + 4 * g), b = _mm_load_ps(c + 4 * g + 4);
            vMin = _mm_min_ps(a, vMin);
            vMax = _mm_max_ps(a, vMax);
            vMin2 = _mm_min_ps(b, vMin2);
            vMax2 = _mm_max_ps(b, vMax2);
        }
        vMin = _mm_min_ps(vMin2, vMin);
        vMax = _mm_max_ps(vMax2, vMax);
    }
    for (; g < nGroups; ++g)
    {
        const __m128 v = OrNaN(Selected<M>(pMask, g, nCells), _mm_load_ps(c + 4 * g));
        // The new value must be the first operand: these instructions return the second one when
        // either is NaN, so a NaN lane leaves the accumulator as it was. Swapped, the NaN would
        // replace the extreme.
        vMin = _mm_min_ps(v, vMin);
        vMax = _mm_max_ps(v, vMax);
    }
    _mm_storeu_ps(r->m_pMin4, vMin);
    _mm_storeu_ps(r->m_pMax4, vMax);
    // The index moves on by the whole grid, masked cells included, just as in FloatMinMaxPos, so a
    // following grid is numbered from where this one ended.
    r->m_nIndex = GridWrapAdd(r->m_nIndex, int32_t(nCells));
}

// One lane set of the positions: value and cell index.
struct PosLanes
{
    __m128 vMin, vMax;
    __m128i iMin, iMax;
    void Step(__m128 v, __m128i idx)
    {
        // The masks must be taken before vMin and vMax are overwritten, since they also choose the
        // indices. Strict compares keep the earlier index on a tie, and NaN fails both, leaving
        // value and index alone.
        const __m128 lt = _mm_cmplt_ps(v, vMin), gt = _mm_cmpgt_ps(v, vMax);
        // v where strictly smaller (larger), else the lane's value: what min and max give.
        vMin = _mm_min_ps(v, vMin);
        vMax = _mm_max_ps(v, vMax);
        // The index follows its value through the same mask; and, andnot and or make up the select
        // that SSE2 lacks.
        iMin = _mm_or_si128(_mm_and_si128(_mm_castps_si128(lt), idx), _mm_andnot_si128(_mm_castps_si128(lt), iMin));
        iMax = _mm_or_si128(_mm_and_si128(_mm_castps_si128(gt), idx), _mm_andnot_si128(_mm_castps_si128(gt), iMax));
    }
};

// Two groups a step in eight lanes: the low four walk the even groups (set a), the high four
// the odd groups (set b), as the two lane sets do; answers the groups done.
KESH_GRID_AVX2 int64_t FloatMinMaxPosWide(const float* c, int64_t nPairs, PosLanes& a, PosLanes& b, __m128i& idx)
{
    // Set a goes into the low halves and set b into the high halves, so the two sets stay separate
    // and the caller can join them as it does after the four-lane loop.
    __m256 vMin = _mm256_set_m128(b.vMin, a.vMin), vMax = _mm256_set_m128(b.vMax, a.vMax);
    __m256 iMin = _mm256_castsi256_ps(_mm256_set_m128i(b.iMin, a.iMin));
    __m256 iMax = _mm256_castsi256_ps(_mm256_set_m128i(b.iMax, a.iMax));
    // The high half starts 4 cells further on, and both then move 8 cells a step.
    __m256i vIdx = _mm256_set_m128i(_mm_add_epi32(idx, _mm_set1_epi32(4)), idx);
    const __m256i vStep = _mm256_set1_epi32(8);
    for (int64_t k = 0; k < nPairs; ++k)
    {
        // An unaligned load, because the cells are only required to be 16-byte aligned.
        const __m256 v = _mm256_loadu_ps(c + 8 * k);
        const __m256 lt = _mm256_cmp_ps(v, vMin, _CMP_LT_OQ), gt = _mm256_cmp_ps(v, vMax, _CMP_GT_OQ);
        vMin = _mm256_min_ps(v, vMin);
        vMax = _mm256_max_ps(v, vMax);
        // The blend takes the new index where the mask is set. The masks were made from the old
        // extremes, as in PosLanes::Step.
        iMin = _mm256_blendv_ps(iMin, _mm256_castsi256_ps(vIdx), lt);
        iMax = _mm256_blendv_ps(iMax, _mm256_castsi256_ps(vIdx), gt);
        vIdx = _mm256_add_epi32(vIdx, vStep);
    }
    a.vMin = _mm256_castps256_ps128(vMin);
    b.vMin = _mm256_extractf128_ps(vMin, 1);
    a.vMax = _mm256_castps256_ps128(vMax);
    b.vMax = _mm256_extractf128_ps(vMax, 1);
    a.iMin = _mm_castps_si128(_mm256_castps256_ps128(iMin));
    b.iMin = _mm_castps_si128(_mm256_extractf128_ps(iMin, 1));
    a.iMax = _mm_castps_si128(_mm256_castps256_ps128(iMax));
    b.iMax = _mm_castps_si128(_mm256_extractf128_ps(iMax, 1));
    // The low half now holds the indices of the next even group, which is where the caller goes
    // on.
    idx = _mm256_castsi256_si128(vIdx);
    return 2 * nPairs;
}

// With the cell of each lane extreme. Whole groups without a mask go in two lane sets, even and
// odd groups, joined lane by lane by the value and then the lower index: the first occurrence,
// as one set walking every group gives.
template <int M>
void FloatMinMaxPos(const float* c, const void* pMask, int64_t nCells, GridMinMaxParams* r)
{
    // Set a carries on from the record, so extremes found in earlier grids keep their positions
    // unless a strictly better cell turns up.
    PosLanes a{_mm_loadu_ps(r->m_pMin4), _mm_loadu_ps(r->m_pMax4),
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(r->m_pMinPos4)),
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(r->m_pMaxPos4))};
    const int64_t nGroups = (nCells + 3) / 4;
    const __m128i vStep = _mm_set1_epi32(4);
    __m128i idx = _mm_add_epi32(_mm_set1_epi32(r->m_nIndex), _mm_set_epi32(3, 2, 1, 0));
    int64_t g = 0;
    if constexpr (M < 0)
    {
        // An untouched lane of b must not win a tie against a, hence the largest possible index
        // beside the neutral extremes.
        PosLanes b{_mm_set1_ps(FLT_MAX), _mm_set1_ps(-FLT_MAX), _mm_set1_epi32(INT32_MAX), _mm_set1_epi32(INT32_MAX)};
        if (GridLoops::GridWideSteps())
            g = FloatMinMaxPosWide(c, nCells / 8, a, b, idx);
        // After the wide path nothing is left for this loop: 49 cells make 12 whole groups, the
        // wide path does 6 pairs, and g is already 12.
        for (; g + 2 <= nCells / 4; g += 2)
        {
            a.Step(_mm_load_ps(c + 4 * g), idx);
            b.Step(_mm_load_ps(c + 4 * g + 4), _mm_add_epi32(idx, vStep));
            idx = _mm_add_epi32(idx, _mm_add_epi32(vStep, vStep));
        }
        // b wins a lane with a strictly better value, or the same value found earlier.
        const __m128i lowerMin = _mm_cmplt_epi32(b.iMin, a.iMin), lowerMax = _mm_cmplt_epi32(b.iMax, a.iMax);
        // In lane 0, set a sees cells 0, 8, 16 and set b cells 4, 12. If the minimum stands at
        // both 4 and 8, a holds 8 and b holds 4, and the tie rule restores 4. Without it the
        // position would depend on how the groups were split.
        const __m128 takeMin = _mm_or_ps(_mm_cmplt_ps(b.vMin, a.vMin),
                                         _mm_and_ps(_mm_cmpeq_ps(b.vMin, a.vMin), _mm_castsi128_ps(lowerMin)));
        const __m128 takeMax = _mm_or_ps(_mm_cmpgt_ps(b.vMax, a.vMax),
                                         _mm_and_ps(_mm_cmpeq_ps(b.vMax, a.vMax), _mm_castsi128_ps(lowerMax)));
        a.vMin = _mm_or_ps(_mm_and_ps(takeMin, b.vMin), _mm_andnot_ps(takeMin, a.vMin));
        a.vMax = _mm_or_ps(_mm_and_ps(takeMax, b.vMax), _mm_andnot_ps(takeMax, a.vMax));
        // The indices use the masks made before a's values were replaced; recomputing them here
        // would compare against the joined values.
        a.iMin = _mm_or_si128(_mm_and_si128(_mm_castps_si128(takeMin), b.iMin), _mm_andnot_si128(_mm_castps_si128(takeMin), a.iMin));
        a.iMax = _mm_or_si128(_mm_and_si128(_mm_castps_si128(takeMax), b.iMax), _mm_andnot_si128(_mm_castps_si128(takeMax), a.iMax));
    }
    for (; g < nGroups; ++g)
    {
        // The remaining groups, or all of them under a mask, go to set a alone. Lanes left out
        // arrive as NaN and change neither value nor index.
        a.Step(OrNaN(Selected<M>(pMask, g, nCells), _mm_load_ps(c + 4 * g)), idx);
        idx = _mm_add_epi32(idx, vStep);
    }
    _mm_storeu_ps(r->m_pMin4, a.vMin);
    _mm_storeu_ps(r->m_pMax4, a.vMax);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r->m_pMinPos4), a.iMin);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r->m_pMaxPos4), a.iMax);
    r->m_nIndex = GridWrapAdd(r->m_nIndex, int32_t(nCells));
}

// ---- Float32 sums ----------------------------------------------------------------------------------

// One single-precision chain per lane, in cell order (the sums depend on it). Lanes that do not
// take part add +0.0, which changes no partial sum (none is -0.0: they start at +0.0).
template <int M, bool bSquares>
void FloatSum(const float* c, const void* pMask, int64_t nCells, GridSumParams* r)
{
    // The squares are loaded only when asked for, so m_pSumSq4 may be null for a plain sum.
    __m128 s = _mm_loadu_ps(r->m_pSum4), q = bSquares ? _mm_loadu_ps(r->m_pSumSq4) : _mm_setzero_ps();
    const int64_t nGroups = (nCells + 3) / 4;
    int64_t g = 0, n = 0;
    if constexpr (M < 0)
    {
        // No second accumulator here, unlike in the extremes: float addition rounds at every step,
        // and splitting the chain would change the result.
        for (; g < nCells / 4; ++g)
        {
            const __m128 v = _mm_load_ps(c + 4 * g);
            s = _mm_add_ps(s, v);
            if constexpr (bSquares)
                q = _mm_add_ps(q, _mm_mul_ps(v, v));
        }
        n = 4 * g;
    }
    for (; g < nGroups; ++g)
    {
        const __m128 sel = Selected<M>(pMask, g, nCells);
        // The and turns lanes left out into +0.0 whatever they held, so a NaN in the tail or under
        // a clear mask does not reach the sums.
        const __m128 v = _mm_and_ps(sel, _mm_load_ps(c + 4 * g));
        s = _mm_add_ps(s, v);
        if constexpr (bSquares)
            q = _mm_add_ps(q, _mm_mul_ps(v, v));
        // The mask has one sign bit for each selected lane, so the popcount is the number of cells
        // added.
        n += std::popcount(uint32_t(_mm_movemask_ps(sel)));
    }
    _mm_storeu_ps(r->m_pSum4, s);
    if constexpr (bSquares)
        _mm_storeu_ps(r->m_pSumSq4, q);
    r->m_nCount += n;
}

// All ones in the lanes of cells that match.
template <bool bRange>
KESH_GRID_AVX2 inline __m256i MatchWide(__m256 v, __m256 lo, __m256 hi)
{
    // For equality lo is the value and hi is ignored. The ordered compares make NaN match nothing.
    return _mm256_castps_si256(bRange ? _mm256_and_ps(_mm256_cmp_ps(lo, v, _CMP_LT_OQ), _mm256_cmp_ps(v, hi, _CMP_LE_OQ))
                                      : _mm256_cmp_ps(v, lo, _CMP_EQ_OQ));
}

// The matches of the first 8 x nOctets cells in eight 32-bit lanes.
template <bool bRange>
KESH_GRID_AVX2 int64_t FloatCountWide(const float* c, int64_t nOctets, __m128 lo4, __m128 hi4)
{
    const __m256 lo = _mm256_set_m128(lo4, lo4), hi = _mm256_set_m128(hi4, hi4);
    __m256i vAcc = _mm256_setzero_si256(), vAcc2 = _mm256_setzero_si256();
    int64_t k = 0;
    // Two accumulators over 16 cells a step; an odd octet is left for the line after the loop.
    for (; k + 2 <= nOctets; k += 2)
    {
        vAcc = _mm256_sub_epi32(vAcc, MatchWide<bRange>(_mm256_loadu_ps(c + 8 * k), lo, hi));
        vAcc2 = _mm256_sub_epi32(vAcc2, MatchWide<bRange>(_mm256_loadu_ps(c + 8 * k + 8), lo, hi));
    }
    if (k < nOctets)
        vAcc = _mm256_sub_epi32(vAcc, MatchWide<bRange>(_mm256_loadu_ps(c + 8 * k), lo, hi));
    alignas(32) uint32_t a[8];
    // A lane gains at most one for each octet, so with a 32-bit cell count it cannot overflow. The
    // lanes are widened to 64 bits only when they are added together.
    _mm256_store_si256(reinterpret_cast<__m256i*>(a), _mm256_add_epi32(vAcc, vAcc2));
    int64_t n = 0;
    for (uint32_t u : a)
        n += u;
    return n;
}

// Matches gather in 32-bit lanes (a match subtracts -1); the last group counts only its cells.
template <bool bRange>
int64_t FloatCount(const float* c, int64_t nCells, const GridCountParams* r)
{
    // Equality has no high limit, so m_pHigh4 is not read and may be null; hi then only repeats
    // lo.
    const __m128 lo = _mm_loadu_ps(r->m_pLow4), hi = bRange ? _mm_loadu_ps(r->m_pHigh4) : lo;
    const int64_t nWhole = nCells / 4;
    const auto match = [&](__m128 v) {
        return bRange ? _mm_and_ps(_mm_cmplt_ps(lo, v), _mm_cmple_ps(v, hi)) : _mm_cmpeq_ps(v, lo);
    };
    __m128i vAcc = _mm_setzero_si128(), vAcc2 = _mm_setzero_si128();
    int64_t g = 0, nWide = 0;
    if (GridLoops::GridWideSteps())
    {
        // Two groups make an octet. With 100 cells nWhole is 25, the wide path counts 12 octets or
        // 96 cells, g becomes 24, and the single-group loop takes the last four.
        nWide = FloatCountWide<bRange>(c, nWhole / 2, lo, hi);
        g = nWhole / 2 * 2;
    }
    for (; g + 2 <= nWhole; g += 2)
    {
        vAcc = _mm_sub_epi32(vAcc, _mm_castps_si128(match(_mm_load_ps(c + 4 * g))));
        vAcc2 = _mm_sub_epi32(vAcc2, _mm_castps_si128(match(_mm_load_ps(c + 4 * g + 4))));
    }
    for (; g < nWhole; ++g)
        vAcc = _mm_sub_epi32(vAcc, _mm_castps_si128(match(_mm_load_ps(c + 4 * g))));
    alignas(16) uint32_t a[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(a), _mm_add_epi32(vAcc, vAcc2));
    int64_t n = nWide + a[0] + a[1] + a[2] + a[3];
    // A partial group is matched in full, then the bits past the last cell are cleared; otherwise
    // leftover values there could be counted.
    if (nWhole * 4 < nCells)
        n += std::popcount(uint32_t(_mm_movemask_ps(match(_mm_load_ps(c + 4 * nWhole)))) &
                           Float4::LanesOfGroup(nWhole, nCells));
    return n;
}

// ---- an integer grid under a Float32 mask ----------------------------------------------------------

template <int P>
void IntMinMaxFloatMask(const void* pCells, const float* m, int32_t nCount, GridMinMaxParams* r, bool bPos)
{
    // The index advances in the loop header, so it also moves over cells the mask leaves out and
    // stays a cell position, not a count of selected cells.
    for (int32_t i = 0; i < nCount; ++i, r->m_nIndex = GridWrapAdd(r->m_nIndex, 1))
        if (m[i] > fGridMaskEpsilon)
        {
            const int32_t v = GridReadCell<P>(pCells, i);
            // Two separate tests, since one cell can lower the minimum and raise the maximum at
            // once. Strict compares keep the first position, and without bPos the stored positions
            // are left as they were.
            if (v < r->m_nMin)
                r->m_nMin = v, r->m_nMinPos = bPos ? r->m_nIndex : r->m_nMinPos;
            if (v > r->m_nMax)
                r->m_nMax = v, r->m_nMaxPos = bPos ? r->m_nIndex : r->m_nMaxPos;
        }
}

template <int P>
void IntSumFloatMask(const void* pCells, const float* m, int32_t nCount, GridSumParams* r, bool bSquares)
{
    for (int32_t i = 0; i < nCount; ++i)
        if (m[i] > fGridMaskEpsilon)
        {
            // Widened before use, so that the squares and the running sums are formed in 64 bits.
            const int64_t v = GridReadCell<P>(pCells, i);
            r->m_nSum += v;
            r->m_nSumSq += bSquares ? v * v : 0;
            ++r->m_nCount;
        }
}

// ---- the passes by packing -----------------------------------------------------------------------

template <bool bPos>
void MinMaxPass(const BaseGrid* g, const BaseGrid* pMask, GridMinMaxParams* r)
{
    // The count comes from g alone, so a mask must have at least as many cells in the same order.
    const int32_t n = CountOf(g);
    ForPacking(g->m_packing, [&](auto gp) {
        constexpr int P = decltype(gp)::value;
        if constexpr (P == F32)
        {
            // A Float32 grid needs the lane pointers of the record. If one it uses is null, the
            // pass leaves the whole record alone, m_nIndex included. Integer grids do not reach
            // this test.
            if (!r->m_pMin4 || !r->m_pMax4 || (bPos && (!r->m_pMinPos4 || !r->m_pMaxPos4)))
                return;
            const auto* c = static_cast<const float*>(g->m_pData);
            if (!pMask)
                bPos ? FloatMinMaxPos<-1>(c, nullptr, n, r) : FloatMinMax<-1>(c, nullptr, n, r);
            else
                ForPacking(pMask->m_packing, [&](auto mp) {
                    constexpr int M = decltype(mp)::value;
                    bPos ? FloatMinMaxPos<M>(c, pMask->m_pData, n, r) : FloatMinMax<M>(c, pMask->m_pData, n, r);
                });
        }
        else if (!pMask)
            bPos ? GridMinMaxPosKernel<P>(r, g->m_pData, n) : GridMinMaxKernel<P>(r, g->m_pData, n);
        else
            ForPacking(pMask->m_packing, [&](auto mp) {
                // Both packings are constants by now, which gives a separate loop for each pair. A
                // Float32 mask is read cell by cell, while integer masks go to the kernels.
                constexpr int M = decltype(mp)::value;
                if constexpr (M == F32)
                    IntMinMaxFloatMask<P>(g->m_pData, static_cast<const float*>(pMask->m_pData), n, r, bPos);
                else if constexpr (bPos)
                    GridMinMaxPosKernel<P, M>(r, g->m_pData, pMask->m_pData, n);
                else
                    GridMinMaxKernel<P, M>(r, g->m_pData, pMask->m_pData, n);
            });
    });
}

template <bool bSquares>
void SumPass(const BaseGrid* g, const BaseGrid* pMask, GridSumParams* r)
{
    const int32_t n = CountOf(g);
    ForPacking(g->m_packing, [&](auto gp) {
        constexpr int P = decltype(gp)::value;
        if constexpr (P == F32)
        {
            // The pointer for the squares is required only when squares are summed. On an early
            // return m_nCount stays as it was too.
            if (!r->m_pSum4 || (bSquares && !r->m_pSumSq4))
                return;
            const auto* c = static_cast<const float*>(g->m_pData);
            if (!pMask)
                FloatSum<-1, bSquares>(c, nullptr, n, r);
            else
                ForPacking(pMask->m_packing, [&](auto mp) {
                    FloatSum<decltype(mp)::value, bSquares>(c, pMask->m_pData, n, r);
                });
        }
        else if (!pMask)
            bSquares ? GridSumSquaresKernel<P>(r, g->m_pData, n) : GridSumKernel<P>(r, g->m_pData, n);
        else
            ForPacking(pMask->m_packing, [&](auto mp) {
                constexpr int M = decltype(mp)::value;
                if constexpr (M == F32)
                    IntSumFloatMask<P>(g->m_pData, static_cast<const float*>(pMask->m_pData), n, r, bSquares);
                else if constexpr (bSquares)
                    GridSumSquaresKernel<P, M>(r, g->m_pData, pMask->m_pData, n);
                else
                    GridSumKernel<P, M>(r, g->m_pData, pMask->m_pData, n);
            });
    });
}

template <bool bRange>
void CountPass(const BaseGrid* g, GridCountParams* r)
{
    const int32_t n = CountOf(g);
    ForPacking(g->m_packing, [&](auto gp) {
        constexpr int P = decltype(gp)::value;
        if constexpr (P == F32)
        {
            // The count is added to the record, so it can gather over several grids. The high
            // limit is required only for the range form.
            if (r->m_pLow4 && (!bRange || r->m_pHigh4))
                r->m_nCount += FloatCount<bRange>(static_cast<const float*>(g->m_pData), n, r);
        }
        else if constexpr (bRange)
            GridCountInRangeKernel<P>(r, g->m_pData, n);
        else
            GridCountEqualKernel<P>(r, g->m_pData, n);
    });
}

} // namespace

// ---- records ----------------------------------------------------------------------------------------

GridMinMaxState::GridMinMaxState()
{
    // Inverted extremes, so that the first smaller or larger cell replaces them. Lanes that
    // receive no cell keep them, and LaneMin and LaneMax pass over such lanes when another lane
    // holds a better value.
    for (int k = 0; k < 4; ++k)
    {
        m_aMin[k] = FLT_MAX;
        m_aMax[k] = -FLT_MAX;
        m_aMinPos[k] = m_aMaxPos[k] = 0;
    }
    // The base record points into this object's own arrays. A memberwise copy would still point at
    // the arrays of the object it was copied from.
    m_pMin4 = m_aMin;
    m_pMax4 = m_aMax;
    m_pMinPos4 = m_aMinPos;
    m_pMaxPos4 = m_aMaxPos;
}

float GridMinMaxState::LaneMin() const
{
    float f = m_aMin[0];
    for (int k = 1; k < 4; ++k)
        f = m_aMin[k] < f ? m_aMin[k] : f;
    return f;
}

float GridMinMaxState::LaneMax() const
{
    float f = m_aMax[0];
    for (int k = 1; k < 4; ++k)
        f = m_aMax[k] > f ? m_aMax[k] : f;
    return f;
}

int32_t GridMinMaxState::LaneMinPos() const
{
    // On equal minima the lowest lane wins, not the lowest position: the same minimum at cell 1
    // (lane 1) and cell 4 (lane 0) answers 4.
    int kBest = 0;
    for (int k = 1; k < 4; ++k)
        kBest = m_aMin[k] < m_aMin[kBest] ? k : kBest;
    return m_aMinPos[kBest];
}

int32_t GridMinMaxState::LaneMaxPos() const
{
    int kBest = 0;
    for (int k = 1; k < 4; ++k)
        kBest = m_aMax[k] > m_aMax[kBest] ? k : kBest;
    return m_aMaxPos[kBest];
}

GridSumState::GridSumState()
{
    // FloatSum relies on this +0.0 start when it adds zeros for the lanes left out.
    for (int k = 0; k < 4; ++k)
        m_aSum[k] = m_aSumSq[k] = 0.0f;
    m_pSum4 = m_aSum;
    m_pSumSq4 = m_aSumSq;
}

// The lanes are added strictly from left to right, as another grouping could round differently.
float GridSumState::LaneSum() const { return ((m_aSum[0] + m_aSum[1]) + m_aSum[2]) + m_aSum[3]; }
float GridSumState::LaneSumSq() const { return ((m_aSumSq[0] + m_aSumSq[1]) + m_aSumSq[2]) + m_aSumSq[3]; }

// ---- the passes ---------------------------------------------------------------------------------------

void GridMinMax(const BaseGrid* g, GridMinMaxParams* r) { MinMaxPass<false>(g, nullptr, r); }
// A null mask is accepted and gives the same pass as the form without one.
void GridMinMax(const BaseGrid* g, const BaseGrid* pMask, GridMinMaxParams* r) { MinMaxPass<false>(g, pMask, r); }
// The position forms need all four lane pointers for a Float32 grid; GridMinMaxState sets them in
// its constructor.
void GridMinMaxPos(const BaseGrid* g, GridMinMaxParams* r) { MinMaxPass<true>(g, nullptr, r); }
void GridMinMaxPos(const BaseGrid* g, const BaseGrid* pMask, GridMinMaxParams* r) { MinMaxPass<true>(g, pMask, r); }
void GridSum(const BaseGrid* g, GridSumParams* r) { SumPass<false>(g, nullptr, r); }
void GridSum(const BaseGrid* g, const BaseGrid* pMask, GridSumParams* r) { SumPass<false>(g, pMask, r); }
void GridSumSquares(const BaseGrid* g, GridSumParams* r) { SumPass<true>(g, nullptr, r); }
void GridSumSquares(const BaseGrid* g, const BaseGrid* pMask, GridSumParams* r) { SumPass<true>(g, pMask, r); }
void GridCountInRange(const BaseGrid* g, GridCountParams* r) { CountPass<true>(g, r); }
void GridCountEqual(const BaseGrid* g, GridCountParams* r) { CountPass<false>(g, r); }

// The root of c * nSumSq - nSum * nSum, which is c times the standard deviation of c cells. For
// the cells 2 and 4 that is 2 * 20 - 6 * 6 = 4 with root 2, and 2 / 2 cells gives a deviation of
// 1.
uint64_t GridDeviationRoot(int64_t c, int64_t nSumSq, int64_t nSum)
{
    // Both products can exceed 64 bits, so they are formed and subtracted in 128. Equal cells give
    // exactly 0.
    const __int128 v = __int128(c) * nSumSq - __int128(nSum) * nSum;
    if (v <= 0)
        return 0;
    auto u = static_cast<unsigned __int128>(v);
    unsigned k = 0;
    // Dropping two bits of the value halves its root, so k such shifts are undone by shifting the
    // root left by k. For 2^66, two shifts leave 2^62 with root 2^31, and 2^31 << 2 is 2^33. The
    // dropped bits make large results approximate.
    while (u >> 64)
    {
        u >>= 2;
        ++k;
    }
    return Tamb::IntSqrt64(uint64_t(u)) << k;
}

// Writes the cells from nFirst up to but not including nEnd, multiplied by nScale. With a scale of
// 100, a Float32 cell of 0.5 gives 50, a set UInt1 cell 100 and an Int16 cell of 7 gives 700.
void GridCellsToInts(const BaseGrid* g, int64_t nFirst, int64_t nEnd, int32_t* pOut, int32_t nScale)
{
    // The range is cut to the grid and pOut is not moved to match: the first cell inside the grid
    // goes to pOut[0], and an empty range writes nothing.
    nFirst = std::max<int64_t>(nFirst, 0);
    nEnd = std::min(nEnd, g->GetCount());
    ForPacking(g->m_packing, [&](auto gp) {
        constexpr int P = decltype(gp)::value;
        const float fScale = float(nScale);
        for (int64_t i = nFirst; i < nEnd; ++i)
        {
            // Float32 results saturate when they leave the int32 range, while Int8 and Int16
            // products wrap.
            if constexpr (P == F32)
                *pOut++ = SaturateToInt(fScale * static_cast<const float*>(g->m_pData)[i]);
            else if constexpr (P == Tamb::UInt1)
                *pOut++ = GridReadCell<P>(g->m_pData, i) ? SaturateToInt(fScale) : 0;
            else
                *pOut++ = GridWrapMul(GridReadCell<P>(g->m_pData, i), nScale);
        }
    });
}

void GridNoiseParams::NextGroup(float* pOut4) const
{
    // Separate declarators are evaluated in order, so r1 is the first draw. It lands in lane 3 and
    // the last draw in lane 0; changing this order would give different noise for the same
    // generator state.
    const int32_t r1 = m_pGenerator->Next(), r2 = m_pGenerator->Next(), r3 = m_pGenerator->Next(),
                  r4 = m_pGenerator->Next();
    const float a[4] = {float(r4), float(r3), float(r2), float(r1)};
    // Each group takes four draws from the shared generator, and each lane has its own scale.
    for (int k = 0; k < 4; ++k)
        pOut4[k] = a[k] * m_pScale4[k];
}

} // namespace Kesh
