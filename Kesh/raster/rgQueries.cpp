// Searches over one grid (value-range box, centre of mass, climbs to extremes), the uniform
// candidates of random positions, the discs they clear, and the flood fills of 16- and 32-bit
// cells.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "raster/luaXMGridInternal.h"
#include "raster/rgFloat4.h"
#include "raster/rgFloodFill.h"
#include "raster/rgGridStats.h"
#include "raster/rgKernels.h"
#include "raster/rgQueries.h"

namespace Kesh {

namespace {

// Carries a packing as a type, so that a generic lambda can turn its argument back into a
// compile-time constant with decltype(arg)::value.
template <int P>
using QueryPacking = std::integral_constant<int, P>;

// Turns the run-time packing into a template argument. The callable is instantiated for all four
// packings whatever the grid holds, so a body that doesn't suit one of them must exclude it with
// if constexpr. For another value f isn't called, and the caller's results keep their starting
// values.
template <class F>
void ForQueryPacking(int32_t p, const F& f)
{
    switch (p)
    {
    case Tamb::UInt1: f(QueryPacking<Tamb::UInt1>()); break;
    case Tamb::Int8: f(QueryPacking<Tamb::Int8>()); break;
    case Tamb::Int16: f(QueryPacking<Tamb::Int16>()); break;
    case Tamb::Float32: f(QueryPacking<Tamb::Float32>()); break;
    default: break;
    }
}

// Cell i as a float: a bit as 0.0 or 1.0, integers as their signed value.
template <int P>
inline float CellAsFloat(const void* p, int64_t i)
{
    if constexpr (P == Tamb::Float32)
        return static_cast<const float*>(p)[i];
    else
        return float(GridReadCell<P>(p, i));
}

// Keeps the low bits of a bound in the cell's width, sign included: for Int8, 200 becomes -56.
// Bounds wrap rather than clamp, and the single-cell test and the vector lanes then compare
// against the same numbers.
int32_t NarrowTo(int32_t P, int32_t v)
{
    return P == Tamb::Int8 ? int32_t(int8_t(v)) : P == Tamb::Int16 ? int32_t(int16_t(v)) : v;
}

// The candidates of the float test, four cells a step (M < 0: no mask).
template <int P, int M>
void GatherFloat(const BaseGrid* g, const BaseGrid* pMask, GridRandomPosParams* r)
{
    const int64_t nCells = g->GetCount();
    // Only the first float of each splat is read, so these pointers need no 16-byte alignment
    // here.
    const __m128 lo = _mm_set1_ps(r->m_pMin4[0]), hi = _mm_set1_ps(r->m_pMax4[0]);
    const __m128 eps = _mm_set1_ps(fGridMaskEpsilon);
    const int64_t nGroups = nCells / 4;
    const int64_t nBase = r->m_nIndex;
    std::vector<int64_t>& out = g_RandomPosCandidates;
    for (int64_t k = 0; k < nGroups; ++k)
    {
        const __m128 v = Float4::Load<P>(g->m_pData, k);
        // The lower bound is exclusive and the upper inclusive. Both comparisons are false for
        // NaN, so a NaN cell is never a candidate.
        __m128 sel = _mm_and_ps(_mm_cmplt_ps(lo, v), _mm_cmple_ps(v, hi));
        if constexpr (M >= 0)
            sel = _mm_and_ps(sel, _mm_cmpgt_ps(Float4::Load<M>(pMask->m_pData, k), eps));
        uint32_t u = uint32_t(_mm_movemask_ps(sel));
        // Takes the set lanes from lowest to highest, which keeps the candidates in cell order.
        // With nBase 0, k = 2 and lanes 1 and 3 set, u is 10: it appends 8 + 1 = 9, clears that
        // bit, then appends 8 + 3 = 11.
        while (u)
        {
            out.push_back(nBase + 4 * k + __builtin_ctz(u));
            u &= u - 1;
        }
    }
    // The up to three cells after the last whole group get the same test singly, so a lane past
    // the count can't become a candidate. With 10 cells, the groups cover 0 to 7 and this loop 8
    // and 9.
    const float fLo = r->m_pMin4[0], fHi = r->m_pMax4[0];
    for (int64_t i = nGroups * 4; i < nCells; ++i)
    {
        const float v = CellAsFloat<P>(g->m_pData, i);
        bool b = fLo < v && v <= fHi;
        if constexpr (M >= 0)
            b = b && CellAsFloat<M>(pMask->m_pData, i) > fGridMaskEpsilon;
        if (b)
            out.push_back(nBase + i);
    }
    // The index moves on by every cell tested, matching or not, so a further call with the same
    // record continues the numbering.
    r->m_nIndex = int32_t(nBase + nCells);
}

// Fills one horizontal span per work item and queues one start cell for each run of matching cells
// in the rows above and below. Filled cells no longer equal the old value, so they serve as the
// visited marks and no separate set is needed.
template <class T>
int32_t FloodFillCellsOf(T* pCells, int32_t nSide, int32_t x, int32_t y, T v, std::vector<int32_t>& work)
{
    if (!pCells || x < 0 || y < 0 || x >= nSide || y >= nSide || nSide >= 65536)
        return 0;
    const int64_t n = nSide;
    const T old = pCells[y * n + x];
    // Needed for the loop to end: with equal values a filled cell would still match and be queued
    // again and again.
    if (old == v)
        return 0;
    // The caller's vector is scratch space: its contents are dropped, and its capacity can serve
    // the next fill. The reserve is only a starting size, as push_back can still grow it.
    work.clear();
    work.reserve(size_t(4) * size_t(nSide));
    work.push_back((y << 16) | x);
    int32_t nCount = 0;
    while (!work.empty())
    {
        // Read as unsigned so that rows from 32768 on, which set the top bit, come back from the
        // shift without a sign.
        const uint32_t e = uint32_t(work.back());
        work.pop_back();
        const int32_t cy = int32_t(e >> 16);
        int32_t cx = int32_t(e & 0xFFFF);
        T* row = pCells + cy * n;
        // Walks left to the cell before the span. If another span has already filled the queued
        // cell, the walk stops at once and the span starts one cell to its right. That cell
        // borders a filled one, so it belongs to the region if it still matches.
        while (cx >= 0 && row[cx] == old)
            --cx;
        ++cx;
        // Each flag says that the current run in that neighbouring row is already queued. If the
        // row above matches at 3, 4, 5 and 7 but not at 6, only 3 and 7 are pushed, and the
        // leftward walk finds whatever lies before them.
        bool bAbove = false, bBelow = false;
        T* above = cy > 0 ? row - n : nullptr;
        T* below = cy < nSide - 1 ? row + n : nullptr;
        for (; cx < nSide && row[cx] == old; ++cx)
        {
            row[cx] = v;
            ++nCount;
            if (above)
            {
                if (above[cx] == old)
                {
                    if (!bAbove)
                    {
                        work.push_back(((cy - 1) << 16) | cx);
                        bAbove = true;
                    }
                }
                else
                    bAbove = false;
            }
            if (below)
            {
                if (below[cx] == old)
                {
                    if (!bBelow)
                    {
                        work.push_back(((cy + 1) << 16) | cx);
                        bBelow = true;
                    }
                }
                else
                    bBelow = false;
            }
        }
    }
    return nCount;
}

} // namespace

// Appends to g_RandomPosCandidates without clearing it, numbering from the record's m_nIndex. The
// integer collectors use the record's integer bounds and the float test its splats, so an integer
// grid under a Float32 mask needs the splats set.
void GridRandomPosCandidates(const BaseGrid* g, const BaseGrid* pMask, GridRandomPosParams* r)
{
    const int32_t nCount = int32_t(g->GetCount());
    ForQueryPacking(g->m_packing, [&](auto gp) {
        constexpr int P = decltype(gp)::value;
        if (!pMask)
        {
            // M = -1 compiles the mask reads out, so the null mask is never touched.
            if constexpr (P == Tamb::Float32)
                GatherFloat<P, -1>(g, nullptr, r);
            else
                GridRandomPos<P>(r, g->m_pData, nCount);
            return;
        }
        ForQueryPacking(pMask->m_packing, [&](auto mp) {
            constexpr int M = decltype(mp)::value;
            if constexpr (P == Tamb::Float32 || M == Tamb::Float32)
                GatherFloat<P, M>(g, pMask, r);
            else
                GridRandomPosMasked<P, M>(r, g->m_pData, pMask->m_pData, nCount);
        });
    });
}

void GridClearDisc(BaseGrid* g, int32_t x, int32_t y, int32_t nRadius)
{
    // 64-bit arithmetic keeps the squares and the clipped bounds from overflowing for any int32
    // centre and radius. A centre outside the grid clears just the part of the disc that reaches
    // in, and a negative radius gives y0 > y1, so nothing.
    const int64_t n = g->m_nSize, d = nRadius, d2 = d * d;
    const int64_t y0 = std::max<int64_t>(int64_t(y) - d, 0), y1 = std::min<int64_t>(int64_t(y) + d, n - 1);
    const int64_t x0 = std::max<int64_t>(int64_t(x) - d, 0), x1 = std::min<int64_t>(int64_t(x) + d, n - 1);
    ForQueryPacking(g->m_packing, [&](auto gp) {
        constexpr int P = decltype(gp)::value;
        if constexpr (P != Tamb::UInt1)
        {
            auto* c = static_cast<typename GridCellType<P>::Type*>(g->m_pData);
            // The rim counts as inside: with radius 2 the offset (2, 0) gives 4 <= 4 and is
            // cleared, while (2, 1) gives 5 and stays.
            for (int64_t yy = y0; yy <= y1; ++yy)
                for (int64_t xx = x0; xx <= x1; ++xx)
                    if ((xx - x) * (xx - x) + (yy - y) * (yy - y) <= d2)
                        c[yy * n + xx] = 0;
        }
    });
}

int32_t FloodFillGrid(uint16_t* pCells, int32_t nSide, int32_t x, int32_t y, uint16_t v, std::vector<int32_t>& work)
{
    return FloodFillCellsOf(pCells, nSide, x, y, v, work);
}

int32_t FloodFillGrid(uint32_t* pCells, int32_t nSide, int32_t x, int32_t y, uint32_t v, std::vector<int32_t>& work)
{
    return FloodFillCellsOf(pCells, nSide, x, y, v, work);
}

int32_t FloodFillCells(BaseGrid* g, int32_t x, int32_t y, uint32_t uBits, std::vector<int32_t>& work)
{
    switch (g->m_packing)
    {
    case Tamb::Int8:
        return FloodFillByteGrid(static_cast<uint8_t*>(g->m_pData), g->m_nSize, g->m_nSize, x, y, uint8_t(uBits),
                                 work);
    case Tamb::Int16:
        return FloodFillGrid(static_cast<uint16_t*>(g->m_pData), g->m_nSize, x, y, uint16_t(uBits), work);
    // Compared as bits, 0.0 and -0.0 are different cells, while NaN cells with equal bits match
    // each other.
    case Tamb::Float32: return FloodFillGrid(static_cast<uint32_t*>(g->m_pData), g->m_nSize, x, y, uBits, work);
    default: return 0;
    }
}

bool GridValueRangeBox(const BaseGrid* g, int32_t nLow, int32_t nHigh, int32_t nScale, int32_t aBox[4])
{
    const int64_t n = g->m_nSize;
    // minY stays -1 until a row matches, which is also the sign of an empty result at the end.
    int64_t minX = n, minY = -1, maxX = -1, maxY = -1;
    // test(i): the cell matches; lanes(i): one bit per matching cell of the nLanes from i.
    auto scan = [&](auto test, auto lanes, int64_t nLanes) {
        for (int64_t y = 0; y < n; ++y)
        {
            const int64_t o = y * n;
            int64_t a = 0;
            uint32_t m = 0;
            // Whole vector steps look for the row's first match. The cells too few for another
            // step are tested singly, so no load crosses the row's end.
            for (; a + nLanes <= n; a += nLanes)
                if ((m = lanes(o + a)) != 0)
                    break;
            if (m)
                a += __builtin_ctz(m);
            else
                while (a < n && !test(o + a))
                    ++a;
            if (a == n)
                continue;
            // The last match, which is a itself when no cell after it matches.
            int64_t b = -1;
            int64_t e = n;
            // Searches back from the row's end, only in steps that start after a. With n = 20, 16
            // lanes and a = 2, the one step covers cells 4 to 19; a highest set bit of 5 gives b =
            // 4 + 5 = 9. If it finds nothing, cells 3 and then 2 remain for the single-cell loop,
            // which stops at a.
            for (; e - nLanes > a; e -= nLanes)
                if ((m = lanes(o + e - nLanes)) != 0)
                {
                    b = e - nLanes + (31 - __builtin_clz(m));
                    break;
                }
            if (b < 0)
                for (b = e - 1; b > a && !test(o + b);)
                    --b;
            if (minY < 0)
                minY = y;
            maxY = y;
            minX = std::min(minX, a);
            maxX = std::max(maxX, b);
        }
    };
    switch (g->m_packing)
    {
    case Tamb::Int8:
    {
        const int32_t lo = NarrowTo(Tamb::Int8, nLow), hi = NarrowTo(Tamb::Int8, nHigh);
        const auto* c = static_cast<const int8_t*>(g->m_pData);
        const __m128i vLo = _mm_set1_epi8(int8_t(lo)), vHi = _mm_set1_epi8(int8_t(hi));
        scan([&](int64_t i) { return lo < c[i] && c[i] <= hi; },
             [&](int64_t i) {
                 const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
                 // SSE2 has no signed byte "less or equal", so v <= hi is formed as not (v > hi);
                 // andnot inverts its first operand.
                 return uint32_t(_mm_movemask_epi8(_mm_andnot_si128(_mm_cmpgt_epi8(v, vHi), _mm_cmpgt_epi8(v, vLo))));
             },
             16);
        break;
    }
    case Tamb::Int16:
    {
        const int32_t lo = NarrowTo(Tamb::Int16, nLow), hi = NarrowTo(Tamb::Int16, nHigh);
        const auto* c = static_cast<const int16_t*>(g->m_pData);
        const __m128i vLo = _mm_set1_epi16(int16_t(lo)), vHi = _mm_set1_epi16(int16_t(hi));
        scan([&](int64_t i) { return lo < c[i] && c[i] <= hi; },
             [&](int64_t i) {
                 const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
                 const __m128i t = _mm_andnot_si128(_mm_cmpgt_epi16(v, vHi), _mm_cmpgt_epi16(v, vLo));
                 // Packing the 16-bit masks to bytes leaves one bit per cell, as scan expects: a
                 // match in cell 3 sets bit 3 rather than bits 6 and 7. The zero operand keeps the
                 // upper eight bits clear.
                 return uint32_t(_mm_movemask_epi8(_mm_packs_epi16(t, _mm_setzero_si128())));
             },
             8);
        break;
    }
    case Tamb::Float32:
    {
        // The bounds are fractions over nScale: 1 and 3 with scale 4 select 0.25 < v <= 0.75.
        const float r = 1.0f / float(nScale);
        const float lo = float(nLow) * r, hi = float(nHigh) * r;
        const auto* c = static_cast<const float*>(g->m_pData);
        const __m128 vLo = _mm_set1_ps(lo), vHi = _mm_set1_ps(hi);
        scan([&](int64_t i) { return lo < c[i] && c[i] <= hi; },
             [&](int64_t i) {
                 const __m128 v = _mm_loadu_ps(c + i);
                 return uint32_t(_mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(vLo, v), _mm_cmple_ps(v, vHi))));
             },
             4);
        break;
    }
    default: return false;
    }
    // aBox is left unwritten when nothing matches.
    if (minY < 0)
        return false;
    aBox[0] = int32_t(minX);
    aBox[1] = int32_t(minY);
    aBox[2] = int32_t(maxX);
    aBox[3] = int32_t(maxY);
    return true;
}

Tamb::Point GridCenterOfMass(const BaseGrid* g)
{
    float sx = 0.0f, sy = 0.0f, s = 0.0f;
    const int64_t n = g->m_nSize;
    ForQueryPacking(g->m_packing, [&](auto gp) {
        constexpr int P = decltype(gp)::value;
        if constexpr (P != Tamb::UInt1)
        {
            const auto* c = static_cast<const typename GridCellType<P>::Type*>(g->m_pData);
            for (int64_t y = 0; y < n; ++y)
            {
                const float fy = float(y);
                // Zero and NaN cells add +0, which leaves every sum as it was (none is ever -0),
                // so the sums take no branch per cell.
                for (int64_t x = 0; x < n; ++x)
                {
                    // A mask rather than a test: the cells' signs are as good as random.
                    const __m128 c0 = _mm_set_ss(float(c[y * n + x]));
                    // All ones only if the cell is neither zero nor NaN; the AND below then passes
                    // its value or gives +0.
                    const __m128 keep = _mm_andnot_ps(_mm_cmpeq_ss(c0, _mm_setzero_ps()), _mm_cmpord_ss(c0, c0));
                    const float v = _mm_cvtss_f32(_mm_and_ps(c0, keep));
                    sx += float(x) * v;
                    sy += fy * v;
                    s += v;
                }
            }
        }
    });
    // Written so that a NaN sum, as from infinities of both signs, also gives (0, 0). UInt1 grids
    // arrive here with s still 0.
    if (!(s < 0.0f || s > 0.0f))
        return Tamb::Point(0, 0);
    const float r = 1.0f / s;
    // The half is added in double, where it can't be lost to float rounding. Values 1 at x = 1 and
    // 3 at x = 3 give sx = 10 and s = 4, so 2.5, which becomes 3.
    auto round = [](float f) {
        const double v = double(f);
        return SaturateToInt(v >= 0 ? v + 0.5 : v - 0.5);
    };
    return Tamb::Point(round(r * sx), round(r * sy));
}

// A greedy walk that takes one step at a time and keeps no alternatives: it ends at the first cell
// whose neighbours are all refused, even if another branch of a plateau led on. Every step adds a
// new cell to the visited set, so it must end. The start cell isn't checked against the mask.
Tamb::Point GridClimbToExtremum(const BaseGrid* g, const BaseGrid* pMask, int32_t x, int32_t y, bool bMax)
{
    const int64_t n = g->m_nSize;
    // Equal neighbours still lead on, but never back: a plateau ends once walked.
    std::unordered_set<int64_t> visited;
    int64_t cx = x, cy = y;
    visited.insert(cy * n + cx);
    for (;;)
    {
        float best = g->GetFloat(cy * n + cx);
        int64_t nx = -1, ny = -1;
        auto consider = [&](int64_t ax, int64_t ay) {
            const int64_t i = ay * n + ax;
            if (pMask)
            {
                const float m = pMask->GetFloat(i);
                // Admits negative mask values as well, but refuses 0 and NaN.
                if (!(m < 0.0f || m > 0.0f))
                    return;
            }
            if (visited.count(i))
                return;
            const float v = g->GetFloat(i);
            // best moves with each accepted neighbour, so the steepest wins and, among equals, the
            // last one considered: with 7 on both the left and the right, the walk goes right. NaN
            // never compares true, so it is never entered, and a walk that starts on NaN stays
            // there.
            if (bMax ? v >= best : v <= best)
            {
                best = v;
                nx = ax;
                ny = ay;
            }
        };
        if (cx > 0)
            consider(cx - 1, cy);
        if (cy > 0)
            consider(cx, cy - 1);
        if (cx < n - 1)
            consider(cx + 1, cy);
        if (cy < n - 1)
            consider(cx, cy + 1);
        if (nx < 0)
            break;
        cx = nx;
        cy = ny;
        visited.insert(cy * n + cx);
    }
    return Tamb::Point(int32_t(cx), int32_t(cy));
}

} // namespace Kesh
