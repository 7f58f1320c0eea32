// The statistics kernels: minimum and maximum (with positions), sums, sums of squares and
// counts of integer cells, with and without a mask. Unmasked Int16 and Int8 runs go 16 or 32
// cells a step where the result does not depend on the order (extremes, sums, counts); the
// position forms and the masked forms go cell by cell.
#include <emmintrin.h>

#include <algorithm>
#include <bit>

#include "raster/rgKernelLoops.h"
#include "raster/rgKernelsOneGrid.h"

namespace Kesh {

namespace {

// Accumulates extremes, sums and counts of a run of cells into a record that the caller passes
// again for the next run. The lane helpers process whole 16-byte vectors and return how many cells
// they did, and the kernel finishes the tail from that index with scalar code. UInt1 runs mostly
// reduce to a count of set bits, from which the result follows. The extremes kernels also advance
// m_nIndex by the run's length, so runs must come in cell order for the positions to be right. The
// explicit instances at the end fix the packings available to other translation units.
template <int P>
using Cell = typename GridCellType<P>::Type;

// Folds eight lanes into lane 0 in three steps: 0x4E swaps the 64-bit halves, the first 0xB1 swaps
// neighbouring 32-bit parts, the second swaps neighbouring 16-bit lanes. Lane 0 thus covers lanes
// 0 and 4, then 0, 2, 4 and 6, then all eight.
inline int32_t MinOf8x16(__m128i v)
{
    v = _mm_min_epi16(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_min_epi16(v, _mm_shuffle_epi32(v, 0xB1));
    v = _mm_min_epi16(v, _mm_shufflelo_epi16(v, 0xB1));
    // The low 32 bits hold lanes 0 and 1; the cast drops lane 1 and brings back the sign of lane
    // 0.
    return int16_t(_mm_cvtsi128_si32(v));
}
inline int32_t MaxOf8x16(__m128i v)
{
    v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_max_epi16(v, _mm_shuffle_epi32(v, 0xB1));
    v = _mm_max_epi16(v, _mm_shufflelo_epi16(v, 0xB1));
    return int16_t(_mm_cvtsi128_si32(v));
}

// Sixteen Int8 lanes as two vectors of eight Int16 lanes.
inline void Widen8(__m128i v, __m128i& lo, __m128i& hi)
{
    lo = GridLanes::Widen8Lo(v);
    hi = GridLanes::Widen8Hi(v);
}

// The extremes of the first nCount cells of an Int16 or Int8 run, whole vectors at a time;
// returns the cells done.
template <int P>
int32_t MinMaxLanes(const void* pCells, int32_t nCount, int32_t& nMin, int32_t& nMax)
{
    // Eight Int16 cells or sixteen Int8 cells fill one vector.
    constexpr int32_t nStep = 16 / int32_t(sizeof(Cell<P>));
    const auto* p = static_cast<const uint8_t*>(pCells);
    __m128i vMin = _mm_set1_epi16(INT16_MAX), vMax = _mm_set1_epi16(INT16_MIN);
    int32_t i = 0;
    for (; i + nStep <= nCount; i += nStep)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size_t(i) * sizeof(Cell<P>)));
        if constexpr (P == Tamb::Int16)
        {
            vMin = _mm_min_epi16(vMin, v);
            vMax = _mm_max_epi16(vMax, v);
        }
        else
        {
            __m128i lo, hi;
            Widen8(v, lo, hi);
            vMin = _mm_min_epi16(vMin, _mm_min_epi16(lo, hi));
            vMax = _mm_max_epi16(vMax, _mm_max_epi16(lo, hi));
        }
    }
    // With no whole vector the accumulators still hold their starting values, 32767 and -32768,
    // which came from no cell. Merging them could change the caller's extremes, so they are left
    // alone.
    if (i > 0)
    {
        nMin = std::min(nMin, MinOf8x16(vMin));
        nMax = std::max(nMax, MaxOf8x16(vMax));
    }
    return i;
}

// The sum and the sum of squares of whole vectors of Int16 or Int8 cells; returns the cells
// done. Pair sums gather in 32-bit lanes for a bounded number of steps, the squares (at most
// 2^31 a pair, taken unsigned) go to 64-bit lanes at once.
template <int P, bool bSquares>
int32_t SumLanes(const void* pCells, int32_t nCount, int64_t& nSum, int64_t& nSumSq)
{
    constexpr int32_t nStep = 16 / int32_t(sizeof(Cell<P>));
    const auto* p = static_cast<const uint8_t*>(pCells);
    const __m128i vOne = _mm_set1_epi16(1), vZero = _mm_setzero_si128();
    __m128i vSq = vZero;
    int32_t i = 0;
    while (i + nStep <= nCount)
    {
        // 8192 steps of pair sums of at most 2^16 (two of them per Int8 step) stay in 32 bits.
        __m128i vSum = vZero;
        // Rounds the block down to whole vectors. For 100 Int16 cells, min(100, 65536) / 8 * 8
        // gives 96: twelve steps here, and the last four cells are left to the caller.
        const int32_t nEnd = i + std::min(nCount - i, 8192 * nStep) / nStep * nStep;
        for (; i < nEnd; i += nStep)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size_t(i) * sizeof(Cell<P>)));
            __m128i lo = v, hi = vZero;
            if constexpr (P == Tamb::Int8)
                Widen8(v, lo, hi);
            // Multiplying by ones makes madd add neighbouring 16-bit lanes into signed 32-bit
            // sums, which widens and adds in one instruction.
            vSum = _mm_add_epi32(vSum, _mm_madd_epi16(lo, vOne));
            if constexpr (P == Tamb::Int8)
                vSum = _mm_add_epi32(vSum, _mm_madd_epi16(hi, vOne));
            if constexpr (bSquares)
            {
                __m128i q = _mm_madd_epi16(lo, lo);
                // Interleaving with zero extends the 32-bit pair sums without sign. Two cells of
                // -32768 give 2^31, whose bit pattern is negative as a signed number; a sign
                // extension here would subtract it from the total instead of adding it.
                vSq = _mm_add_epi64(vSq, _mm_add_epi64(_mm_unpacklo_epi32(q, vZero), _mm_unpackhi_epi32(q, vZero)));
                if constexpr (P == Tamb::Int8)
                {
                    q = _mm_madd_epi16(hi, hi);
                    vSq = _mm_add_epi64(vSq, _mm_add_epi64(_mm_unpacklo_epi32(q, vZero), _mm_unpackhi_epi32(q, vZero)));
                }
            }
        }
        alignas(16) int32_t a[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(a), vSum);
        nSum += int64_t(a[0]) + a[1] + a[2] + a[3];
    }
    if constexpr (bSquares)
    {
        alignas(16) int64_t q[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(q), vSq);
        nSumSq += q[0] + q[1];
    }
    return i;
}

// Counts of whole vectors of Int16 or Int8 cells equal to v, or in (lo, hi] (hi in the cells'
// range, lo below hi; a lo below the range has no lower test); returns the cells done. The
// matches gather in 16- or 8-bit lanes (a match subtracts -1), emptied before they can wrap.
template <int P, bool bRange>
int32_t CountLanes(const void* pCells, int32_t nCount, int32_t lo, int32_t hi, int64_t& nOut)
{
    // The bounds are narrowed to the lane width below, and a lower bound one under the range would
    // wrap: -129 becomes 127 as int8_t, and no cell is greater than that. The flag replaces the
    // comparison with an all-ones mask.
    const bool bNoLow = lo < GridRules::kCellMin<P>;
    constexpr int32_t nStep = 16 / int32_t(sizeof(Cell<P>));
    // A lane grows by at most 1 a step. The 16-bit lanes are later read as signed, so they may
    // reach 32767; the 8-bit lanes are read as unsigned, so they may reach 255, and a 256th match
    // would wrap them to 0.
    constexpr int32_t nFlush = P == Tamb::Int16 ? 32767 : 255;
    const auto* p = static_cast<const uint8_t*>(pCells);
    const __m128i vLo = P == Tamb::Int16 ? _mm_set1_epi16(int16_t(lo)) : _mm_set1_epi8(int8_t(lo));
    const __m128i vHi = P == Tamb::Int16 ? _mm_set1_epi16(int16_t(hi)) : _mm_set1_epi8(int8_t(hi));
    const __m128i vAll = _mm_set1_epi32(-1), vZero = _mm_setzero_si128();
    int64_t n = 0;
    int32_t i = 0;
    while (i + nStep <= nCount)
    {
        __m128i vAcc = vZero;
        // The limit counts steps, not cells. For 5000 Int8 cells the first block is min(312, 255)
        // = 255 steps or 4080 cells, the second 57 steps or 912 cells, and 8 cells remain for the
        // caller.
        const int32_t nEnd = i + std::min((nCount - i) / nStep, nFlush) * nStep;
        for (; i < nEnd; i += nStep)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size_t(i) * sizeof(Cell<P>)));
            __m128i m;
            if constexpr (P == Tamb::Int16)
            {
                // SSE2 has no signed less-or-equal comparison for these lanes, so v <= hi is
                // formed as not (v > hi); andnot inverts its first operand and joins it with the
                // lower test. A matching lane is all ones, that is -1.
                m = bRange ? _mm_andnot_si128(_mm_cmpgt_epi16(v, vHi), bNoLow ? vAll : _mm_cmpgt_epi16(v, vLo))
                           : _mm_cmpeq_epi16(v, vLo);
                vAcc = _mm_sub_epi16(vAcc, m);
            }
            else
            {
                m = bRange ? _mm_andnot_si128(_mm_cmpgt_epi8(v, vHi), bNoLow ? vAll : _mm_cmpgt_epi8(v, vLo))
                           : _mm_cmpeq_epi8(v, vLo);
                vAcc = _mm_sub_epi8(vAcc, m);
            }
        }
        alignas(16) int32_t a[4];
        if constexpr (P == Tamb::Int16)
            _mm_store_si128(reinterpret_cast<__m128i*>(a), _mm_madd_epi16(vAcc, _mm_set1_epi16(1)));
        else
        {
            // Against zero, sad adds the eight unsigned bytes of each half into that half's low
            // bits, at most 8 x 255 = 2040. The upper total is reached by shifting the vector
            // right by eight bytes.
            const __m128i vSad = _mm_sad_epu8(vAcc, vZero);
            a[0] = _mm_cvtsi128_si32(vSad);
            a[1] = _mm_cvtsi128_si32(_mm_srli_si128(vSad, 8));
            a[2] = a[3] = 0;
        }
        n += int64_t(a[0]) + a[1] + a[2] + a[3];
    }
    nOut += n;
    return i;
}

// The first index below nCount of an Int16 or Int8 run whose cell is v, whole vectors first;
// -1 when none.
template <int P>
int32_t FirstOf(const void* pCells, int32_t nCount, int32_t v)
{
    constexpr int32_t nStep = 16 / int32_t(sizeof(Cell<P>));
    const auto* c = static_cast<const Cell<P>*>(pCells);
    // The value is narrowed to the lane width, so v must fit the cell type. GridMinMaxPosKernel
    // passes an extreme it has just found in the same run, which fits and is sure to be found.
    const __m128i vV = P == Tamb::Int16 ? _mm_set1_epi16(int16_t(v)) : _mm_set1_epi8(int8_t(v));
    int32_t i = 0;
    for (; i + nStep <= nCount; i += nStep)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        const uint32_t uHit = uint32_t(_mm_movemask_epi8(P == Tamb::Int16 ? _mm_cmpeq_epi16(x, vV) : _mm_cmpeq_epi8(x, vV)));
        // The mask has one bit for each byte, so an Int16 match sets two and the bit position is
        // divided by the cell size: a match in lane 3 gives 0xC0, whose lowest set bit is 6, and 6
        // / 2 = 3. The test for zero comes first because __builtin_ctz is undefined for 0.
        if (uHit)
            return i + int32_t(__builtin_ctz(uHit)) / int32_t(sizeof(Cell<P>));
    }
    for (; i < nCount; ++i)
        if (c[i] == v)
            return i;
    return -1;
}

// The set bits of the first nCount cells of a UInt1 run.
int64_t CountBits(const void* pCells, int32_t nCount)
{
    const auto* p = static_cast<const uint8_t*>(pCells);
    const int32_t nWhole = nCount >> 3;
    int64_t n = 0;
    int32_t j = 0;
    for (; j + 8 <= nWhole; j += 8)
    {
        uint64_t w;
        // Copying the bytes lets the word be read at any alignment.
        std::memcpy(&w, p + j, 8);
        n += std::popcount(w);
    }
    for (; j < nWhole; ++j)
        n += std::popcount(uint32_t(p[j]));
    // The remaining cells are the low bits of the next byte. For 13 cells nWhole is 1 and the mask
    // is (1 << 5) - 1 = 0x1F, which keeps bits past the run out of the count. When nCount is a
    // multiple of 8 that byte lies beyond the run and is not read.
    if (nCount & 7)
        n += std::popcount(uint32_t(p[nWhole] & ((1u << (nCount & 7)) - 1)));
    return n;
}

} // namespace

// ---- minimum and maximum ------------------------------------------------------------------------

template <int Src>
void GridMinMaxKernel(GridMinMaxParams* r, const void* pCells, int32_t nCount)
{
    if (nCount <= 0)
        return;
    int32_t i = 0;
    if constexpr (Src == Tamb::UInt1)
    {
        // A bit of either value among the cells is all there is to know.
        const int64_t nSet = CountBits(pCells, nCount);
        if (nSet > 0)
            r->m_nMin = std::min(r->m_nMin, 1), r->m_nMax = std::max(r->m_nMax, 1);
        if (nSet < nCount)
            r->m_nMin = std::min(r->m_nMin, 0), r->m_nMax = std::max(r->m_nMax, 0);
        i = nCount;
    }
    else
        i = MinMaxLanes<Src>(pCells, nCount, r->m_nMin, r->m_nMax);
    // For UInt1 i already equals nCount and this loop does nothing; otherwise it takes the cells
    // after the last whole vector.
    for (; i < nCount; ++i)
    {
        const int32_t v = GridReadCell<Src>(pCells, i);
        r->m_nMin = std::min(r->m_nMin, v);
        r->m_nMax = std::max(r->m_nMax, v);
    }
    r->m_nIndex = GridWrapAdd(r->m_nIndex, nCount);
}

template <int Src, int Mask>
void GridMinMaxKernel(GridMinMaxParams* r, const void* pCells, const void* pMask, int32_t nCount)
{
    if (nCount <= 0)
        return;
    int32_t nMin = r->m_nMin, nMax = r->m_nMax;
    for (int32_t i = 0; i < nCount; ++i)
        if (GridReadCell<Mask>(pMask, i) != 0)
        {
            const int32_t v = GridReadCell<Src>(pCells, i);
            nMin = std::min(nMin, v);
            nMax = std::max(nMax, v);
        }
    r->m_nMin = nMin;
    r->m_nMax = nMax;
    // Advances by the whole run, not by the number of selected cells, as the unmasked form does.
    r->m_nIndex = GridWrapAdd(r->m_nIndex, nCount);
}

template <int Src>
void GridMinMaxPosKernel(GridMinMaxParams* r, const void* pCells, int32_t nCount)
{
    if (nCount <= 0)
        return;
    if constexpr (Src != Tamb::UInt1)
    {
        // The run's extremes, then the first cell holding each: a strictly smaller (larger)
        // value replaces the record's, at the first cell that holds it, as one cell at a time.
        int32_t nMin = INT32_MAX, nMax = INT32_MIN;
        // The search starts from empty extremes and not from the record's, so that the run's own
        // result can be compared with the record afterwards.
        int32_t i = MinMaxLanes<Src>(pCells, nCount, nMin, nMax);
        for (; i < nCount; ++i)
        {
            const int32_t v = GridReadCell<Src>(pCells, i);
            nMin = std::min(nMin, v);
            nMax = std::max(nMax, v);
        }
        // An equal value keeps the earlier position. If the record holds minimum 3 and m_nIndex
        // 100, a run of 5, 2, 7, 2 gives nMin 2, FirstOf returns 1 and the position becomes 101.
        // The run is scanned again only when it beats the record. m_nIndex must still be the run's
        // first index here, so it is advanced last.
        if (nMin < r->m_nMin)
            r->m_nMin = nMin, r->m_nMinPos = GridWrapAdd(r->m_nIndex, FirstOf<Src>(pCells, nCount, nMin));
        if (nMax > r->m_nMax)
            r->m_nMax = nMax, r->m_nMaxPos = GridWrapAdd(r->m_nIndex, FirstOf<Src>(pCells, nCount, nMax));
        r->m_nIndex = GridWrapAdd(r->m_nIndex, nCount);
        return;
    }
    GridMinMaxParams t = *r;
    for (int32_t i = 0; i < nCount; ++i, ++t.m_nIndex)
    {
        const int32_t v = GridReadCell<Src>(pCells, i);
        if (v < t.m_nMin)
            t.m_nMin = v, t.m_nMinPos = t.m_nIndex;
        // Not an else of the test above: when the record starts with its minimum above its
        // maximum, the first cell has to set both.
        if (v > t.m_nMax)
            t.m_nMax = v, t.m_nMaxPos = t.m_nIndex;
    }
    *r = t;
}

template <int Src, int Mask>
void GridMinMaxPosKernel(GridMinMaxParams* r, const void* pCells, const void* pMask, int32_t nCount)
{
    if (nCount <= 0)
        return;
    GridMinMaxParams t = *r;
    // The index advances in the loop header, outside the mask test, so positions count unselected
    // cells as well.
    for (int32_t i = 0; i < nCount; ++i, ++t.m_nIndex)
        if (GridReadCell<Mask>(pMask, i) != 0)
        {
            const int32_t v = GridReadCell<Src>(pCells, i);
            if (v < t.m_nMin)
                t.m_nMin = v, t.m_nMinPos = t.m_nIndex;
            if (v > t.m_nMax)
                t.m_nMax = v, t.m_nMaxPos = t.m_nIndex;
        }
    *r = t;
}

// ---- sums -----------------------------------------------------------------------------------------

template <int Src>
void GridSumKernel(GridSumParams* r, const void* pCells, int32_t nCount)
{
    if (nCount <= 0)
        return;
    if constexpr (Src == Tamb::UInt1)
        r->m_nSum += CountBits(pCells, nCount);
    else
    {
        // Only fills the parameter: with bSquares false, SumLanes does not touch it.
        int64_t nSquares = 0;
        int32_t i = SumLanes<Src, false>(pCells, nCount, r->m_nSum, nSquares);
        for (; i < nCount; ++i)
            r->m_nSum += GridReadCell<Src>(pCells, i);
    }
    r->m_nCount += nCount;
}

template <int Src, int Mask>
void GridSumKernel(GridSumParams* r, const void* pCells, const void* pMask, int32_t nCount)
{
    // No early return is needed for an empty run: the loop does not execute and zeros are added.
    int64_t nSum = 0, n = 0;
    for (int32_t i = 0; i < nCount; ++i)
        if (GridReadCell<Mask>(pMask, i) != 0)
        {
            nSum += GridReadCell<Src>(pCells, i);
            ++n;
        }
    r->m_nSum += nSum;
    r->m_nCount += n;
}

template <int Src>
void GridSumSquaresKernel(GridSumParams* r, const void* pCells, int32_t nCount)
{
    if (nCount <= 0)
        return;
    if constexpr (Src == Tamb::UInt1)
    {
        // 0 and 1 are their own squares, so the number of set bits is both the sum and the sum of
        // squares.
        const int64_t nSet = CountBits(pCells, nCount);
        r->m_nSum += nSet;
        r->m_nSumSq += nSet;
    }
    else
    {
        int32_t i = SumLanes<Src, true>(pCells, nCount, r->m_nSum, r->m_nSumSq);
        for (; i < nCount; ++i)
        {
            const int64_t v = GridReadCell<Src>(pCells, i);
            r->m_nSum += v;
            r->m_nSumSq += v * v;
        }
    }
    r->m_nCount += nCount;
}

template <int Src, int Mask>
void GridSumSquaresKernel(GridSumParams* r, const void* pCells, const void* pMask, int32_t nCount)
{
    int64_t nSum = 0, nSq = 0, n = 0;
    for (int32_t i = 0; i < nCount; ++i)
        if (GridReadCell<Mask>(pMask, i) != 0)
        {
            const int64_t v = GridReadCell<Src>(pCells, i);
            nSum += v;
            nSq += v * v;
            ++n;
        }
    r->m_nSum += nSum;
    r->m_nSumSq += nSq;
    // Grows by the selected cells alone, so that the count matches the cells behind both sums.
    r->m_nCount += n;
}

// ---- counts ---------------------------------------------------------------------------------------

template <int Src>
void GridCountEqualKernel(GridCountParams* r, const void* pCells, int32_t nCount)
{
    if (nCount <= 0)
        return;
    const int32_t v = r->m_nLow;
    if constexpr (Src == Tamb::UInt1)
    {
        const int64_t nSet = CountBits(pCells, nCount);
        // With 13 cells of which 5 are set, m_nLow = 1 adds 5, m_nLow = 0 adds 8, and another
        // value adds nothing.
        r->m_nCount += v == 1 ? nSet : v == 0 ? nCount - nSet : 0;
    }
    else
    {
        // A value outside the cells' range matches none.
        if (v < GridRules::kCellMin<Src> || v > GridRules::kCellMax<Src>)
            return;
        // The range test has to come before this call, because CountLanes narrows v to the lane
        // width: 257 would become 1 as Int8 and match cells holding 1. The equality form compares
        // with its lower argument only.
        int32_t i = CountLanes<Src, false>(pCells, nCount, v, v, r->m_nCount);
        const auto* c = static_cast<const Cell<Src>*>(pCells);
        for (; i < nCount; ++i)
            r->m_nCount += c[i] == v;
    }
}

template <int Src>
void GridCountInRangeKernel(GridCountParams* r, const void* pCells, int32_t nCount)
{
    if (nCount <= 0)
        return;
    const int32_t lo = r->m_nLow, hi = r->m_nHigh;
    if constexpr (Src == Tamb::UInt1)
    {
        const int64_t nSet = CountBits(pCells, nCount);
        // Tests the two possible values separately against (lo, hi]. Bounds 0 and 1 count the set
        // bits only, -1 and 0 the clear bits only, and -1 and 1 the whole run.
        r->m_nCount += (lo < 0 && 0 <= hi ? nCount - nSet : 0) + (lo < 1 && 1 <= hi ? nSet : 0);
    }
    else
    {
        // The bounds brought into the cells' range count the same cells.
        const int32_t lc = std::max(lo, GridRules::kCellMin<Src> - 1), hc = std::min(hi, GridRules::kCellMax<Src>);
        // The lower bound stops one below the smallest cell value because it is exclusive: for
        // Int8, -1000 becomes -129 and cells of -128 still count. The return covers empty and
        // reversed ranges and those wholly outside the cells' values, such as (200, 300], where lc
        // is 200 and hc is 127.
        if (lc >= hc)
            return;
        int32_t i = CountLanes<Src, true>(pCells, nCount, lc, hc, r->m_nCount);
        const auto* c = static_cast<const Cell<Src>*>(pCells);
        // The tail can use the original bounds, since the comparison is made in 32 bits and
        // nothing is narrowed.
        for (; i < nCount; ++i)
            r->m_nCount += lo < c[i] && c[i] <= hi;
    }
}

// ---- instances --------------------------------------------------------------------------------------

#define KESH_GRID_STATS_ONE(Name, Record, P)                                                                     \
    template void Name<P>(Record*, const void*, int32_t);                                                        \
    template void Name<P, Tamb::UInt1>(Record*, const void*, const void*, int32_t);                              \
    template void Name<P, Tamb::Int8>(Record*, const void*, const void*, int32_t);                               \
    template void Name<P, Tamb::Int16>(Record*, const void*, const void*, int32_t);
#define KESH_GRID_STATS(Name, Record)                                                                            \
    KESH_GRID_STATS_ONE(Name, Record, Tamb::UInt1)                                                               \
    KESH_GRID_STATS_ONE(Name, Record, Tamb::Int8)                                                                \
    KESH_GRID_STATS_ONE(Name, Record, Tamb::Int16)

// Each line yields twelve instances: for each of three packings, one unmasked form and three mask
// forms.
KESH_GRID_STATS(GridMinMaxKernel, GridMinMaxParams)
KESH_GRID_STATS(GridMinMaxPosKernel, GridMinMaxParams)
KESH_GRID_STATS(GridSumKernel, GridSumParams)
KESH_GRID_STATS(GridSumSquaresKernel, GridSumParams)

#undef KESH_GRID_STATS
#undef KESH_GRID_STATS_ONE

template void GridCountEqualKernel<Tamb::UInt1>(GridCountParams*, const void*, int32_t);
// The counting kernels have no mask overload, so the macro used above does not fit them and their
// instances are written out by packing.
template void GridCountEqualKernel<Tamb::Int8>(GridCountParams*, const void*, int32_t);
template void GridCountEqualKernel<Tamb::Int16>(GridCountParams*, const void*, int32_t);
template void GridCountInRangeKernel<Tamb::UInt1>(GridCountParams*, const void*, int32_t);
template void GridCountInRangeKernel<Tamb::Int8>(GridCountParams*, const void*, int32_t);
template void GridCountInRangeKernel<Tamb::Int16>(GridCountParams*, const void*, int32_t);

} // namespace Kesh
