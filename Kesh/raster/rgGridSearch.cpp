// The grid operations that summarise or scan the cells: the level (a percentile from a
// histogram), normalisation to a new range, minimum and maximum, uniformity and the searches
// for a value or a range. They consider exactly the n x n cells, never the tail of the last
// Float32 group.
#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "raster/rgGridInternal.h"
#include "raster/rgGridStats.h"
#include "raster/rgKernels.h"

namespace Kesh {

namespace {

// The first index below nCells whose cell passes the test, four cells a step; -1 when none.
template <class Test>
int32_t FindFloat(const float* c, int64_t nCells, const Test& test)
{
    // The group count rounds up, so the last load may reach lanes past nCells. The cells must be
    // 16-byte aligned and stored in whole groups of four.
    const int64_t nGroups = (nCells + 3) / 4;
    for (int64_t g = 0; g < nGroups; ++g)
    {
        const uint32_t uHit = uint32_t(_mm_movemask_ps(test(_mm_load_ps(c + 4 * g))));
        if (uHit)
        {
            // The lowest set bit is the earliest matching cell of the group. If even that one lies
            // past nCells, no real cell matched: with 9 cells, a hit only in lane 1 of group 2
            // gives i = 9 and the answer is -1.
            const int64_t i = 4 * g + __builtin_ctz(uHit);
            return i < nCells ? int32_t(i) : -1;
        }
    }
    return -1;
}

// Cell by cell, for the packings with one array element per cell. UInt1 keeps eight cells in a
// byte, so the members below branch off before calling this for it.
template <int P, class Test>
int32_t FindInt(const void* pCells, int64_t nCells, const Test& test)
{
    const auto* c = static_cast<const typename GridCellType<P>::Type*>(pCells);
    for (int64_t i = 0; i < nCells; ++i)
        if (test(int32_t(c[i])))
            return int32_t(i);
    return -1;
}

// Rounded half away from zero, as the level's buckets are chosen; a value outside int32 (or NaN)
// gives -1, which no bucket has.
int64_t BucketOf(float b)
{
    const float r = b >= 0.0f ? b + 0.5f : b - 0.5f;
    // The cast drops the fraction and so finishes the rounding: 2.5 became 3.0 and gives bucket 3,
    // -0.3 became -0.8 and gives bucket 0. Both compares are false for NaN, so the cast is not
    // reached with a value it cannot hold.
    return r > -1.0f && r < 2147483648.0f ? int64_t(r) : -1;
}

} // namespace

template <int P>
GridRange CXMGrid<P>::MinMax() const
{
    // Only the pair that suits the packing is filled, float for Float32 and integer for the
    // others; the other pair keeps its initial values.
    GridRange r;
    if constexpr (P == Tamb::Float32)
    {
        GridMinMaxState s;
        GridMinMax(this, &s);
        r.m_fMin = s.LaneMin();
        r.m_fMax = s.LaneMax();
    }
    else
    {
        GridMinMaxParams s;
        GridMinMax(this, &s);
        r.m_nMin = s.m_nMin;
        r.m_nMax = s.m_nMax;
    }
    return r;
}

// Takes the extremes first, spreads the cells over nBuckets between them, then adds up the buckets
// until the sum passes the share nNum / nDen of the counted cells, and turns that bucket back into
// a cell value. Float32 answers in units of 1 / nDen, Int16 in plain cell units; the other
// packings give 0.
template <int P>
int32_t CXMGrid<P>::Level(int32_t nNum, int32_t nLow, int32_t nHigh, int32_t nDen, int32_t nBuckets) const
{
    const int64_t nCells = GetCount();
    if constexpr (P == Tamb::Float32)
    {
        GridMinMaxState s;
        GridMinMax(this, &s);
        const float fMin = s.LaneMin(), fMax = s.LaneMax();
        // A uniform grid has no width to divide by, so its one value is the answer.
        if (!(fMin < fMax) || nBuckets < 1)
            return SaturateToInt(float(nDen) * fMax);
        std::vector<int64_t> aCounts(size_t(nBuckets), 0);
        // x * v + w sends fMin to bucket 0 and fMax to bucket nBuckets - 1.
        const float v = float(nBuckets - 1) / (fMax - fMin), w = -(fMin * v), t = 1.0f / float(nDen);
        // The limits apply only when nLow is below nHigh; 0 and 0 count the whole grid. The bucket
        // width still comes from the extremes of the whole grid, not of the limited range.
        const bool bRange = nLow < nHigh;
        const float lo = float(nLow) * t, hi = float(nHigh) * t;
        int64_t j = 0;
        for (int64_t i = 0; i < nCells; ++i)
        {
            const float x = Cells()[i];
            if (bRange && !(lo <= x && x <= hi))
                continue;
            // A cell no bucket holds (NaN) is not counted.
            const int64_t k = BucketOf(x * v + w);
            if (k < 0 || k >= nBuckets)
                continue;
            ++aCounts[size_t(k)];
            ++j;
        }
        // The maximum stands when no cell was counted or the running sum never passes the target.
        float m = fMax;
        if (j > 0)
        {
            const float fTarget = (float(nNum) * t) * float(j);
            float fSum = 0.0f;
            for (int32_t k = 0; k < nBuckets; ++k)
            {
                fSum += float(aCounts[size_t(k)]);
                // Strictly above, so that a target of 0 picks the first bucket holding a cell and
                // not an empty bucket 0.
                if (fSum > fTarget)
                {
                    m = float(k) / float(nBuckets) * (fMax - fMin) + fMin;
                    break;
                }
            }
        }
        return SaturateToInt(float(nDen) * m);
    }
    else if constexpr (P == Tamb::Int16)
    {
        GridMinMaxParams s;
        GridMinMax(this, &s);
        const int32_t nMin = s.m_nMin, nMax = s.m_nMax;
        // Past this test l and d are both at least 1, so the divisions by them below are defined.
        if (nMin >= nMax || nBuckets < 2)
            return nMin >= nMax ? nMax : 0;
        const int64_t l = int64_t(nBuckets) - 1, d = int64_t(nMax) - nMin;
        std::vector<int64_t> aCounts(size_t(nBuckets), 0);
        const bool bRange = nLow < nHigh;
        int64_t j = 0;
        for (int64_t i = 0; i < nCells; ++i)
        {
            const int32_t v = Cells()[i];
            int64_t k;
            // The nearest bucket in integers: with 101 buckets and cells from 0 to 200, l is 100
            // and d is 200, so a cell of 3 goes to (300 + 100) / 200 = bucket 2. As v lies between
            // the extremes, k stays within 0 to l.
            if (!bRange)
                k = (l * (v - nMin) + d / 2) / d;
            else if (nLow <= v && v <= nHigh)
                k = Tamb::MulDivRound(int32_t(l), v - nMin, int32_t(d));
            else
                continue;
            ++aCounts[size_t(k)];
            ++j;
        }
        if (j > 0)
        {
            // With nNum equal to nDen the target is j, which the sum reaches but does not pass, so
            // the answer is nMax. A zero nDen gives a target of 0.
            const int64_t nTarget = nDen ? int64_t(nNum) * j / nDen : 0;
            int64_t nSum = 0;
            for (int64_t k = 0; k < nBuckets; ++k)
            {
                nSum += aCounts[size_t(k)];
                // The bucket mapping reversed, rounded as well: bucket 2 of the example gives (400
                // + 50) / 100 = 4.
                if (nSum > nTarget)
                    return int32_t(nMin + (k * d + l / 2) / l);
            }
        }
        return nMax;
    }
    else
        return 0;
}

// Measures the extremes, then changes the cells in place by a linear map that takes the old
// minimum to nLow and the old maximum to nHigh. The answer is the range before the change; when
// the grid is left alone it is a GridRange as constructed.
template <int P>
GridRange CXMGrid<P>::Normalize(int32_t nLow, int32_t nHigh, int32_t nDen)
{
    GridRange r;
    if constexpr (P == Tamb::Float32)
    {
        if (nDen <= 0)
            return r;
        GridMinMaxState s;
        GridMinMax(this, &s);
        const float fMin = s.LaneMin(), fMax = s.LaneMax();
        if (!(fMin < fMax || fMin > fMax))
            return r;
        const float rr = 1.0f / ((fMax - fMin) * float(nDen));
        alignas(16) float aMul[4], aAdd[4];
        // Cells from 2 to 4 mapped to 0..100 over 100 give rr = 1 / 200, fMul = 0.5 and fAdd =
        // -200 / 200 = -1, so 2 becomes 0 and 4 becomes 1.
        const float fMul = (float(nHigh) - float(nLow)) * rr;
        const float fAdd = (float(nLow) * fMax - float(nHigh) * fMin) * rr;
        for (int k = 0; k < 4; ++k)
            aMul[k] = fMul, aAdd[k] = fAdd;
        const GridMulAddParams p{aMul, aAdd, SaturateToInt(fMul), SaturateToInt(fAdd), 1};
        MulAddValues(&p);
        r.m_fMin = fMin;
        r.m_fMax = fMax;
    }
    else
    {
        GridMinMaxParams s;
        GridMinMax(this, &s);
        // Equal extremes would make nDiv zero.
        if (s.m_nMin == s.m_nMax)
            return r;
        // The map as a fraction over nDiv, without nDen: cells from 10 to 20 mapped to 0..100 give
        // nMul = 100, nAdd = -1000 and nDiv = 10, so 10 becomes 0 and 20 becomes 100.
        const int32_t nMul = GridWrapSub(nHigh, nLow);
        const int32_t nAdd = GridWrapSub(GridWrapMul(nLow, s.m_nMax), GridWrapMul(nHigh, s.m_nMin));
        const int32_t nDiv = GridWrapSub(s.m_nMax, s.m_nMin);
        alignas(16) float aMul[4], aAdd[4];
        for (int k = 0; k < 4; ++k)
            aMul[k] = float(nMul) / float(nDiv), aAdd[k] = float(nAdd) / float(nDiv);
        const GridMulAddParams p{aMul, aAdd, nMul, nAdd, nDiv};
        MulAddDivValues(&p);
        r.m_nMin = s.m_nMin;
        r.m_nMax = s.m_nMax;
    }
    return r;
}

template <int P>
bool CXMGrid<P>::IsUniform(int32_t nNum, int32_t nDen) const
{
    const int64_t nCells = GetCount();
    if constexpr (P == Tamb::Float32)
    {
        // The compare is exact, and a NaN cell counts as different. An empty grid is uniform.
        const __m128 v = _mm_set1_ps(float(nNum) / float(nDen));
        return FindFloat(Cells(), nCells, [v](__m128 x) { return _mm_cmpneq_ps(x, v); }) < 0;
    }
    else if constexpr (P == Tamb::UInt1)
    {
        // The unsigned view turns away negative numbers together with those above 1.
        if (uint32_t(nNum) > 1)
            return false;
        const uint8_t uFull = nNum ? 0xFF : 0x00;
        const auto* b = static_cast<const uint8_t*>(m_pData);
        for (int64_t j = 0; j < (nCells >> 3); ++j)
            if (b[j] != uFull)
                return false;
        // Cells fill a byte from its low bit, and the bits above the last cell must not decide the
        // answer: 9 cells leave nRest = 1 and the mask 0x01.
        if (const int64_t nRest = nCells & 7)
        {
            const uint8_t uMask = uint8_t((1u << nRest) - 1);
            return (b[nCells >> 3] & uMask) == (uFull & uMask);
        }
        return true;
    }
    else
    {
        const int32_t v = Cell(nNum);
        return FindInt<P>(m_pData, nCells, [v](int32_t x) { return x != v; }) < 0;
    }
}

template <int P>
int32_t CXMGrid<P>::FindValue(int32_t nNum, int32_t nDen) const
{
    if constexpr (P == Tamb::Float32)
    {
        // Cells must equal this float exactly, so the order of the arithmetic matters: the
        // reciprocal is rounded first, and the product can differ in the last bit from a direct
        // division.
        const __m128 v = _mm_set1_ps((1.0f / float(nDen)) * float(nNum));
        return FindFloat(Cells(), GetCount(), [v](__m128 x) { return _mm_cmpeq_ps(x, v); });
    }
    else if constexpr (P == Tamb::UInt1)
        return -1;
    else
    {
        const int32_t v = Cell(nNum);
        return FindInt<P>(m_pData, GetCount(), [v](int32_t x) { return x == v; });
    }
}

template <int P>
int32_t CXMGrid<P>::FindInRange(int32_t nLow, int32_t nHigh, int32_t nDen) const
{
    if constexpr (P == Tamb::Float32)
    {
        const float r = 1.0f / float(nDen);
        // The low limit is excluded and the high one included, here and for the integers: 1 and 2
        // over 4 match 0.5 but not 0.25.
        const __m128 lo = _mm_set1_ps(float(nLow) * r), hi = _mm_set1_ps(float(nHigh) * r);
        return FindFloat(Cells(), GetCount(),
                         [lo, hi](__m128 x) { return _mm_and_ps(_mm_cmplt_ps(lo, x), _mm_cmple_ps(x, hi)); });
    }
    else if constexpr (P == Tamb::UInt1)
        return -1;
    else
    {
        const int32_t lo = Cell(nLow), hi = Cell(nHigh);
        return FindInt<P>(m_pData, GetCount(), [lo, hi](int32_t x) { return lo < x && x <= hi; });
    }
}

// The member templates are defined in this source file, so each packing needs them instantiated
// here for other sources to link. A new member needs its own line in the list.
#define KESH_GRID_SEARCH_MEMBERS(P)                                                                              \
    template GridRange CXMGrid<P>::MinMax() const;                                                               \
    template int32_t CXMGrid<P>::Level(int32_t, int32_t, int32_t, int32_t, int32_t) const;                       \
    template GridRange CXMGrid<P>::Normalize(int32_t, int32_t, int32_t);                                         \
    template bool CXMGrid<P>::IsUniform(int32_t, int32_t) const;                                                 \
    template int32_t CXMGrid<P>::FindValue(int32_t, int32_t) const;                                              \
    template int32_t CXMGrid<P>::FindInRange(int32_t, int32_t, int32_t) const;

KESH_GRID_SEARCH_MEMBERS(Tamb::UInt1)
KESH_GRID_SEARCH_MEMBERS(Tamb::Int8)
KESH_GRID_SEARCH_MEMBERS(Tamb::Int16)
KESH_GRID_SEARCH_MEMBERS(Tamb::Float32)

#undef KESH_GRID_SEARCH_MEMBERS

} // namespace Kesh
