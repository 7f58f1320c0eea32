// The 3 x 3 neighbourhood operations of the grids: erosion and dilation of the set cells, the
// weighted filter with its blend mask, the outline of regions and the frame along the border.
// Neighbours outside the grid take no part, so the border rows and columns are handled apart
// from the inner cells instead of testing every cell for being inside.
#include <emmintrin.h>

#include <cstring>
#include <vector>

#include "raster/rgFields.h"
#include "raster/rgGridInternal.h"
#include "raster/rgKernels.h"

namespace Kesh {

namespace {

// Cell i counts cells, not bytes, and is not checked against the grid. Float32 is tested on its
// bits with the sign masked off: -0.0 (0x80000000) becomes 0 and is unset, while NaN and the
// smallest denormals are set whatever the floating-point mode.
template <int P>
inline bool NbCellSet(const void* pCells, int64_t i)
{
    if constexpr (P == Tamb::Float32)
    {
        uint32_t u;
        std::memcpy(&u, static_cast<const float*>(pCells) + i, 4);
        return (u & 0x7FFFFFFFu) != 0;
    }
    else
        return GridReadCell<P>(pCells, i) != 0;
}

// The destination an operation writes: the given one when it fits (packing and side), a new grid
// when none is given; null otherwise.
template <int P>
CXMGrid<P>* NbDestination(const CXMGrid<P>* g, BaseGrid* pDst, bool& bMade, bool bOverwrite)
{
    // bMade turns true only for a grid created here, so a caller can tell cells it must initialise
    // itself from a caller's grid that has to stay untouched on an early exit.
    bMade = false;
    if (!pDst)
    {
        // A grid whose every cell the operation writes needs no zero fill.
        pDst = bOverwrite ? CreateXMGridForOverwrite(g->m_nSize, P) : CreateXMGrid(g->m_nSize, P);
        bMade = pDst != nullptr;
        return static_cast<CXMGrid<P>*>(pDst);
    }
    if (pDst->m_packing != P || pDst->m_nSize != g->m_nSize)
        return nullptr;
    return AsXMGrid<P>(pDst);
}

// Erosion (AND) or dilation (OR) over the clipped 3 x 3 window: the set flags of a row, its
// horizontal pass into one of three rolling rows, then the vertical combination written
// straight into the destination. A row is written only once the row below it has been read,
// so the grid itself as destination gives the same cells.
template <int P, bool bDilate>
BaseGrid* Morph(const CXMGrid<P>* g, BaseGrid* pDst)
{
    // The 3 x 3 window is split in two passes, which works because AND and OR give the same result
    // in any grouping. Output cells are 1 or 0, never the source's value.
    bool bMade = false;
    CXMGrid<P>* d = NbDestination(g, pDst, bMade, true);
    // Without a usable destination the argument goes back as it came: null when the creation
    // failed, or the unsuitable grid with its cells unchanged.
    if (!d)
        return pDst;
    const int32_t n = g->m_nSize;
    // An empty grid has to leave here, since the horizontal pass reads the first flag of row 0
    // unconditionally.
    if (n == 0)
        return d;
    auto op = [](uint8_t a, uint8_t b) -> uint8_t { return bDilate ? uint8_t(a | b) : uint8_t(a & b); };
    auto Op16 = [](__m128i a, __m128i b) { return bDilate ? _mm_or_si128(a, b) : _mm_and_si128(a, b); };
    // One buffer holds four rows of n bytes: the raw flags of the row being read, then the three
    // rolling rows that pPrev, pCur and pNext point to.
    std::vector<uint8_t> aRows(size_t(4) * size_t(n));
    uint8_t* f = aRows.data();
    uint8_t* pPrev = f + n;
    uint8_t* pCur = pPrev + n;
    uint8_t* pNext = pCur + n;
    const void* pSrc = g->m_pData;
    void* pOut = d->m_pData;
    // Reads source row y into f as 0 / 1 bytes, then leaves in h each cell combined with its left
    // and right neighbours. f is scratch and is overwritten by each call.
    auto horizontal = [&](int32_t y, uint8_t* h) {
        const int64_t o = int64_t(y) * n;
        int32_t x = 0;
        if constexpr (P == Tamb::Float32)
        {
            // Sixteen cells a step: 0x00 where the magnitude is zero, else 0x01.
            const auto* c = static_cast<const float*>(pSrc) + o;
            const __m128i vAbs = _mm_set1_epi32(0x7FFFFFFF), vZero = _mm_setzero_si128(), vOne = _mm_set1_epi8(1);
            auto zero4 = [&](int32_t i) {
                const __m128i v = _mm_castps_si128(_mm_loadu_ps(c + i));
                return _mm_cmpeq_epi32(_mm_and_si128(v, vAbs), vZero);
            };
            for (; x + 16 <= n; x += 16)
            {
                // The compare masks are 0 or -1, which signed saturation keeps while narrowing 32
                // to 16 to 8 bits, and the packing order keeps the cells in order. The and-not
                // with 1 then inverts them: a zero cell gives 0, another cell 1.
                const __m128i z = _mm_packs_epi16(_mm_packs_epi32(zero4(x), zero4(x + 4)),
                                                  _mm_packs_epi32(zero4(x + 8), zero4(x + 12)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(f + x), _mm_andnot_si128(z, vOne));
            }
        }
        for (; x < n; ++x)
            f[x] = NbCellSet<P>(pSrc, o + x) ? 1 : 0;
        // A single column has no neighbour, and the edge formulas below would read f[1] and f[-1].
        if (n == 1)
        {
            h[0] = f[0];
            return;
        }
        h[0] = op(f[0], f[1]);
        x = 1;
        // The step reads up to f[x + 16], which has to be at most n - 1. With n = 18 and x = 1 it
        // reads f[0] to f[17] and writes h[1] to h[16], leaving h[17] to the edge line below.
        for (; x + 17 <= n; x += 16)
        {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + x - 1));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + x));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + x + 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(h + x), Op16(Op16(a, b), c));
        }
        for (; x < n - 1; ++x)
            h[x] = op(op(f[x - 1], f[x]), f[x + 1]);
        h[n - 1] = op(f[n - 2], f[n - 1]);
    };
    // Row 0 is primed here because each turn of the loop only fetches the row below its own.
    horizontal(0, pCur);
    for (int32_t y = 0; y < n; ++y)
    {
        const bool bDown = y + 1 < n;
        // This has to come before row y is stored. By then the flags of rows y - 1, y and y + 1
        // are all in the buffers, so storing over the source loses nothing still needed.
        if (bDown)
            horizontal(y + 1, pNext);
        // A missing neighbour row counts as the row itself, which both operations leave alone.
        const uint8_t* up = y > 0 ? pPrev : pCur;
        const uint8_t* down = bDown ? pNext : pCur;
        const int64_t o = int64_t(y) * n;
        // UInt1 rows follow each other without padding, so a row may start inside a byte (with n =
        // 5, row 1 starts at bit 5) and the cells are stored one at a time.
        if constexpr (P == Tamb::UInt1)
            for (int32_t x = 0; x < n; ++x)
                GridStoreCell<P>(pOut, o + x, op(op(pCur[x], up[x]), down[x]));
        else
        {
            using Cell = typename CXMGrid<P>::Cell;
            Cell* c = static_cast<Cell*>(pOut) + o;
            int32_t x = 0;
            if constexpr (P == Tamb::Float32)
            {
                // The 0 / 1 bytes widened to 32-bit integers and converted.
                const __m128i vZero = _mm_setzero_si128();
                for (; x + 16 <= n; x += 16)
                {
                    auto at = [&](const uint8_t* r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x)); };
                    const __m128i v = Op16(Op16(at(pCur), at(up)), at(down));
                    const __m128i lo = _mm_unpacklo_epi8(v, vZero), hi = _mm_unpackhi_epi8(v, vZero);
                    _mm_storeu_ps(c + x, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, vZero)));
                    _mm_storeu_ps(c + x + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, vZero)));
                    _mm_storeu_ps(c + x + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, vZero)));
                    _mm_storeu_ps(c + x + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, vZero)));
                }
            }
            // Finishes the cells left over from the Float32 groups of sixteen; for the integer
            // packings it writes the whole row.
            for (; x < n; ++x)
                c[x] = op(op(pCur[x], up[x]), down[x]) ? Cell(1) : Cell(0);
        }
        // The pointers rotate instead of the rows being copied: the oldest row becomes pNext and
        // is overwritten by the next horizontal pass.
        uint8_t* t = pPrev;
        pPrev = pCur;
        pCur = pNext;
        pNext = t;
    }
    // The bits past the last cell stay clear.
    if constexpr (P == Tamb::UInt1)
    {
        // With 25 cells, 25 & 7 is 1, so byte 3 is masked with 0x01. A multiple of 8 is skipped,
        // because the index would then point at the byte after the last cell.
        const int64_t nCells = d->GetCount();
        if (nCells & 7)
            static_cast<uint8_t*>(pOut)[nCells >> 3] &= uint8_t((1u << (nCells & 7)) - 1);
    }
    return d;
}

// Copies the outer rows and columns unfiltered; the filter kernels write only rows and columns 1
// to n - 2. The grids must not overlap, as memcpy is used. With n = 1 both row copies write the
// same cell.
template <class Cell>
void CopyBorder(const Cell* s, Cell* d, int32_t n)
{
    std::memcpy(d, s, sizeof(Cell) * size_t(n));
    std::memcpy(d + int64_t(n - 1) * n, s + int64_t(n - 1) * n, sizeof(Cell) * size_t(n));
    for (int32_t y = 1; y < n - 1; ++y)
    {
        d[int64_t(y) * n] = s[int64_t(y) * n];
        d[int64_t(y) * n + n - 1] = s[int64_t(y) * n + n - 1];
    }
}

// Filters the inner cells with k read row by row from the top left, each weight divided by
// nDivisor beforehand. With a mask the result is c + (f - c) x m / nMaskScale, so a mask cell of 0
// keeps a finite source cell and one equal to the scale gives the filtered value, up to rounding.
// s and d must be different grids, since the rows above are read again after their outputs are
// written.
void FilterFloat(const float* s, float* d, int32_t n, const int32_t* k, int32_t nDivisor, const float* pMask,
                 int32_t nMaskScale)
{
    const float fInv = 1.0f / float(nDivisor);
    float w[9];
    for (int i = 0; i < 9; ++i)
        w[i] = float(k[i]) * fInv;
    const float fMaskInv = pMask ? 1.0f / float(nMaskScale) : 0.0f;
    __m128 vw[9];
    for (int i = 0; i < 9; ++i)
        vw[i] = _mm_set1_ps(w[i]);
    const __m128 vMaskInv = _mm_set1_ps(fMaskInv);
    // Large grids whose rows start on 16 bytes write their inner groups past the caches.
    const bool bStream = n % 4 == 0 && n >= 16 && int64_t(n) * n * 4 >= (int64_t(16) << 20) &&
                         (reinterpret_cast<uintptr_t>(d) & 15) == 0;
    for (int32_t y = 1; y < n - 1; ++y)
    {
        const float* u = s + int64_t(y - 1) * n;
        const float* c = s + int64_t(y) * n;
        const float* b = s + int64_t(y + 1) * n;
        float* o = d + int64_t(y) * n;
        const float* m = pMask ? pMask + int64_t(y) * n : nullptr;
        // Yields cells x to x + 3 and reads columns x - 1 to x + 4. The additions and the blend
        // follow the same order as in cell; keep the two in step, or results will depend on which
        // path a column falls into.
        auto vec = [&](int32_t x) {
            __m128 f = _mm_mul_ps(vw[0], _mm_loadu_ps(u + x - 1));
            f = _mm_add_ps(f, _mm_mul_ps(vw[1], _mm_loadu_ps(u + x)));
            f = _mm_add_ps(f, _mm_mul_ps(vw[2], _mm_loadu_ps(u + x + 1)));
            f = _mm_add_ps(f, _mm_mul_ps(vw[3], _mm_loadu_ps(c + x - 1)));
            const __m128 vc = _mm_loadu_ps(c + x);
            f = _mm_add_ps(f, _mm_mul_ps(vw[4], vc));
            f = _mm_add_ps(f, _mm_mul_ps(vw[5], _mm_loadu_ps(c + x + 1)));
            f = _mm_add_ps(f, _mm_mul_ps(vw[6], _mm_loadu_ps(b + x - 1)));
            f = _mm_add_ps(f, _mm_mul_ps(vw[7], _mm_loadu_ps(b + x)));
            f = _mm_add_ps(f, _mm_mul_ps(vw[8], _mm_loadu_ps(b + x + 1)));
            if (m)
                f = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_sub_ps(f, vc), _mm_loadu_ps(m + x)), vMaskInv), vc);
            return f;
        };
        auto cell = [&](int32_t x) {
            float f = w[0] * u[x - 1];
            f = f + w[1] * u[x];
            f = f + w[2] * u[x + 1];
            f = f + w[3] * c[x - 1];
            f = f + w[4] * c[x];
            f = f + w[5] * c[x + 1];
            f = f + w[6] * b[x - 1];
            f = f + w[7] * b[x];
            f = f + w[8] * b[x + 1];
            if (m)
                f = (f - c[x]) * m[x] * fMaskInv + c[x];
            o[x] = f;
        };
        if (bStream)
        {
            // The first and last groups hold border cells: written one by one.
            for (int32_t x = 1; x < 4; ++x)
                cell(x);
            // Starts at 4 and ends at column n - 5, so each store is aligned and neither border
            // column, already copied, is overwritten.
            for (int32_t x = 4; x + 4 <= n - 4; x += 4)
                _mm_stream_ps(o + x, vec(x));
            for (int32_t x = n - 4; x < n - 1; ++x)
                cell(x);
            continue;
        }
        int32_t x = 1;
        // The last lane may reach column n - 2 at most. With n = 7 one group writes columns 1 to 4
        // and cell writes column 5; column 6 keeps its border copy.
        for (; x + 3 <= n - 2; x += 4)
            _mm_storeu_ps(o + x, vec(x));
        for (; x < n - 1; ++x)
            cell(x);
    }
    // Streamed stores are weakly ordered; the fence completes them ahead of any later store, such
    // as one telling another thread that the grid is ready.
    if (bStream)
        _mm_sfence();
}

// The weighted sum v stays undivided until the end, so each cell is divided, and thus rounded, at
// most once. The blend is therefore scaled up to match: c + (v - nDivisor x c) x m / (nDivisor x
// nMaskScale). With v = 90, divisor 9, c = 4, mask 50 and scale 100 this is 4 + 54 x 50 / 900 = 7,
// halfway from 4 to the filtered 10.
template <class Cell>
void FilterInt(const Cell* s, Cell* d, int32_t n, const int32_t* k, int32_t nDivisor, const Cell* pMask,
               int32_t nMaskScale)
{
    const int32_t nMaskDiv = GridWrapMul(nDivisor, nMaskScale);
    for (int32_t y = 1; y < n - 1; ++y)
    {
        const Cell* u = s + int64_t(y - 1) * n;
        const Cell* c = s + int64_t(y) * n;
        const Cell* b = s + int64_t(y + 1) * n;
        Cell* o = d + int64_t(y) * n;
        const Cell* m = pMask ? pMask + int64_t(y) * n : nullptr;
        for (int32_t x = 1; x < n - 1; ++x)
        {
            int32_t v = GridWrapMul(k[0], u[x - 1]);
            v = GridWrapAdd(v, GridWrapMul(k[1], u[x]));
            v = GridWrapAdd(v, GridWrapMul(k[2], u[x + 1]));
            v = GridWrapAdd(v, GridWrapMul(k[3], c[x - 1]));
            v = GridWrapAdd(v, GridWrapMul(k[4], c[x]));
            v = GridWrapAdd(v, GridWrapMul(k[5], c[x + 1]));
            v = GridWrapAdd(v, GridWrapMul(k[6], b[x - 1]));
            v = GridWrapAdd(v, GridWrapMul(k[7], b[x]));
            v = GridWrapAdd(v, GridWrapMul(k[8], b[x + 1]));
            int32_t r;
            if (!m)
                r = GridDiv(v, nDivisor);
            else if (m[x] == 0)
                r = c[x];
            else
                r = GridWrapAdd(c[x], GridDiv(GridWrapMul(GridWrapSub(v, GridWrapMul(nDivisor, c[x])), m[x]), nMaskDiv));
            // Nothing clamps r to the cell's range before this narrowing cast, so weights and
            // divisor decide whether the result fits.
            o[x] = Cell(r);
        }
    }
}

} // namespace

// Picks the typed test from the packing at run time; a packing outside these four reads as not
// set. The grid must exist and i must lie inside it.
bool GridCellIsSet(const BaseGrid* g, int64_t i)
{
    switch (g->m_packing)
    {
    case Tamb::UInt1: return NbCellSet<Tamb::UInt1>(g->m_pData, i);
    case Tamb::Int8: return NbCellSet<Tamb::Int8>(g->m_pData, i);
    case Tamb::Int16: return NbCellSet<Tamb::Int16>(g->m_pData, i);
    case Tamb::Float32: return NbCellSet<Tamb::Float32>(g->m_pData, i);
    default: return false;
    }
}

// A cell ends as 1 only if every cell of its window inside the grid is set. A completely set grid
// therefore stays set up to its border.
template <int P>
BaseGrid* CXMGrid<P>::Erode(BaseGrid* pDst) const
{
    return Morph<P, false>(this, pDst);
}

// A cell ends as 1 if any cell of its window is set: in a 3 x 3 grid with only the centre set, all
// nine become 1.
template <int P>
BaseGrid* CXMGrid<P>::Dilate(BaseGrid* pDst) const
{
    return Morph<P, true>(this, pDst);
}

template <int P>
BaseGrid* CXMGrid<P>::Filter(const int32_t* pWeights9, int32_t nDivisor, BaseGrid* pDst, const BaseGrid* pMask,
                             int32_t nMaskScale) const
{
    bool bMade = false;
    // A new UInt1 grid is returned without being written, so it is asked for zero filled; the
    // other packings overwrite every cell or clear the grid below.
    CXMGrid<P>* d = NbDestination(this, pDst, bMade, P != Tamb::UInt1);
    if (!d)
        return pDst;
    // A UInt1 grid is not filtered; a destination that is the grid itself, or a mask that does
    // not match the grid, leaves the destination as it is.
    if constexpr (P == Tamb::UInt1)
        return d;
    else
    {
        const int32_t n = m_nSize;
        // Filtering in place would read rows already replaced by their results. The mask must
        // share the packing because its cells are read through the grid's own Cell type.
        if (d == this || (pMask && (pMask->m_packing != P || pMask->m_nSize != n)) || n == 0)
        {
            // A grid made here had no zero fill and would otherwise be returned with undefined
            // cells; a destination from the caller is not cleared.
            if (bMade && d->m_nDataSize)
                std::memset(d->m_pData, 0, d->m_nDataSize);
            return d;
        }
        const Cell* pMaskCells = pMask ? static_cast<const Cell*>(pMask->m_pData) : nullptr;
        // Grids of side 1 or 2 are all border, so this copy is their whole result. The mask has no
        // effect on border cells.
        CopyBorder(Cells(), d->Cells(), n);
        if constexpr (P == Tamb::Float32)
            FilterFloat(Cells(), d->Cells(), n, pWeights9, nDivisor, pMaskCells, nMaskScale);
        else
            FilterInt(Cells(), d->Cells(), n, pWeights9, nDivisor, pMaskCells, nMaskScale);
        return d;
    }
}

// Sets a band nWidth cells deep along all four sides and leaves the inner cells alone. Float32
// takes nNum / nDen, Int8 and Int16 take nNum alone, and UInt1 takes whether nNum is not 0.
template <int P>
void CXMGrid<P>::Frame(int32_t nWidth, int32_t nNum, int32_t nDen)
{
    const int32_t n = m_nSize;
    if (nWidth <= 0 || n == 0)
        return;
    const int64_t w = nWidth;
    for (int64_t y = 0; y < n; ++y)
    {
        // When twice the width reaches n, every row counts as whole and the entire grid is filled.
        const bool bWhole = y < w || y > n - w - 1;
        for (int64_t x = 0; x < n; ++x)
        {
            // With n = 10 and w = 3, row 4 writes columns 0 to 2, jumps from 3 to 7 and writes 7
            // to 9. A row that is not whole implies w < n - w, so the jump always goes forward and
            // stays inside the row.
            if (!bWhole && x >= w && x < n - w)
                x = n - w;  // past the inner cells of the row
            const int64_t i = y * n + x;
            if constexpr (P == Tamb::Float32)
                Cells()[i] = float(nNum) / float(nDen);
            else
                GridStoreCell<P>(m_pData, i, P == Tamb::UInt1 ? int32_t(nNum != 0) : nNum);
        }
    }
}

// Marks with 1, in a new grid handed to the caller, the cells just outside a region: unset
// themselves, with a set neighbour above, below, left or right. A lone set cell at (2, 2) of a 5 x
// 5 grid marks its four side neighbours, not itself or the diagonals. Border cells are never
// marked. The threshold nNum / nDen matters only to Float32; the other packings test for not 0.
template <int P>
BaseGrid* CXMGrid<P>::Outline(int32_t nNum, int32_t nDen) const
{
    auto* d = static_cast<CXMGrid<P>*>(CreateXMGrid(m_nSize, P));
    if (!d)
        return nullptr;
    const int32_t n = m_nSize;
    const float t = float(nNum) / float(nDen);
    for (int32_t y = 1; y < n - 1; ++y)
        for (int32_t x = 1; x < n - 1; ++x)
        {
            const int64_t i = int64_t(y) * n + x;
            bool bMark;
            if constexpr (P == Tamb::Float32)
            {
                const float* c = Cells();
                auto above = [t](float v) { return !(v <= t); };  // NaN counts as above
                // A NaN cell fails c[i] <= t and is not marked itself, yet it counts as region for
                // its neighbours.
                bMark = c[i] <= t && (above(c[i - n]) || above(c[i - 1]) || above(c[i + 1]) || above(c[i + n]));
            }
            else
                bMark = !NbCellSet<P>(m_pData, i) && (NbCellSet<P>(m_pData, i - n) || NbCellSet<P>(m_pData, i - 1) ||
                                                     NbCellSet<P>(m_pData, i + 1) || NbCellSet<P>(m_pData, i + n));
            if (bMark)
            {
                if constexpr (P == Tamb::Float32)
                    d->Cells()[i] = 1.0f;
                else
                    GridStoreCell<P>(d->m_pData, i, 1);
            }
        }
    return d;
}

// The member templates are defined in this source file, so each packing has to be instantiated
// here for other sources to link against them. A further packing also needs its case in
// GridCellIsSet.
#define KESH_NEIGHBOUR_OPS(P)                                                                                    \
    template BaseGrid* CXMGrid<P>::Erode(BaseGrid*) const;                                                       \
    template BaseGrid* CXMGrid<P>::Dilate(BaseGrid*) const;                                                      \
    template BaseGrid* CXMGrid<P>::Filter(const int32_t*, int32_t, BaseGrid*, const BaseGrid*, int32_t) const;   \
    template void CXMGrid<P>::Frame(int32_t, int32_t, int32_t);                                                  \
    template BaseGrid* CXMGrid<P>::Outline(int32_t, int32_t) const;
KESH_NEIGHBOUR_OPS(Tamb::UInt1)
KESH_NEIGHBOUR_OPS(Tamb::Int8)
KESH_NEIGHBOUR_OPS(Tamb::Int16)
KESH_NEIGHBOUR_OPS(Tamb::Float32)
#undef KESH_NEIGHBOUR_OPS

} // namespace Kesh
