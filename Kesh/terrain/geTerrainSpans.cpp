// Row spans of triangles in cell units, and the cell writes that keep each xor entry equal to
// the current value XOR the value the map was loaded with.
#include <algorithm>

#include "terrain/geTerrain.h"

namespace Kesh {

namespace {

// Widens the row's span to take in one column and keeps the z that came with each end. A column
// strictly inside the span changes nothing, and a row outside the table is dropped.
void AddSpanColumn(TSpanRow* pTable, int64_t nRow, int64_t nColumn, int64_t z)
{
    if (nRow < 0 || nRow >= nSpanTableRows)
        return;
    TSpanRow& r = pTable[nRow];
    const int32_t c = int32_t(std::clamp<int64_t>(nColumn, INT32_MIN, INT32_MAX));
    const int32_t h = int32_t(std::clamp<int64_t>(z, INT32_MIN, INT32_MAX));
    if (r.nMax < r.nMin)
    {
        r.nMin = r.nMax = c;
        r.nZMin = r.nZMax = h;
    }
    else if (c <= r.nMin)
        r.nMin = c, r.nZMin = h;
    else if (c > r.nMax)
        r.nMax = c, r.nZMax = h;
}

// The tile entries of the grid's row that may hold non-zero cells in [x0, x1].
template <class G, class F>
void ForNonZeroCells(const G* g, int32_t y, int32_t x0, int32_t x1, F&& f)
{
    if (!g || y < 0 || y >= g->GetHeight() || !g->GetTiles())
        return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, g->GetWidth() - 1);
    const int32_t* tiles = g->GetTiles() + int64_t(g->GetTilesX()) * (y / 128);
    for (int32_t x = x0; x <= x1;)
    {
        // The walk goes in steps of one 128-cell tile: from 100 to 300 it stops at 127, 255 and
        // 300. A zero tile entry means there are no non-zero cells, so the whole stretch is
        // skipped unread.
        const int32_t nTileEnd = std::min(x1, (x / 128) * 128 + 127);
        if (tiles[x / 128] == 0)
        {
            x = nTileEnd + 1;
            continue;
        }
        for (; x <= nTileEnd; ++x)
            if (const uint32_t e = g->GetCell(x, y))
                f(x, e);
    }
}

// Cells of the row whose xor entry is set take back their base value; the entries clear.
template <class T, class G>
void UndoSpan(T* row, G* g, int32_t y, int32_t x0, int32_t x1)
{
    ForNonZeroCells(g, y, x0, x1, [&](int32_t x, uint32_t e) {
        row[x] = T(row[x] ^ e);
        // The entry must clear together with the cell, or a second undo would XOR the change back
        // in.
        g->SetCell(x, y, 0);
    });
}

} // namespace

void ResetSpanRows(TSpanRow* pTable, int32_t nFirst, int32_t nLast)
{
    nFirst = std::max(nFirst, 0);
    nLast = std::min(nLast, nSpanTableRows - 1);
    // A maximum below the minimum marks the row as empty, which AddSpanColumn tests for. Rows must
    // be reset before a triangle is scanned, or its edges would merge with the spans left there.
    for (int32_t r = nFirst; r <= nLast; ++r)
        pTable[r] = TSpanRow{nSpanTableRows, -1, 0, 0};
}

// Adds the columns that edge PQ touches in each row, for cells of size s starting at o. Where the
// edge crosses a row boundary, the column goes into both rows, so the spans join without gaps.
void ScanTriangleEdge(TSpanRow* pTable, const Tamb::Point& P, const Tamb::Point& Q, int32_t s, int32_t o)
{
    auto cell = [s, o](int64_t c) { return (c - o) / s; };
    const int64_t rP = cell(P.y), rQ = cell(Q.y);
    if (rP == rQ)
    {
        AddSpanColumn(pTable, rP, cell(P.x), P.z);
        if (cell(Q.x) != cell(P.x))
            AddSpanColumn(pTable, rP, cell(Q.x), Q.z);
        return;
    }
    const int64_t dy = int64_t(Q.y) - P.y, dx = int64_t(Q.x) - P.x, dz = int64_t(Q.z) - P.z;
    auto xAt = [&](int64_t y) { return P.x + dx * (y - P.y) / dy; };
    auto zAt = [&](int64_t y) { return P.z + dz * (y - P.y) / dy; };
    const int64_t dir = P.y < Q.y ? 1 : -1;
    // The y where the edge leaves its first row. With s 100 and o 0, going from y 250 to 480 gives
    // 250 - 50 + 100 = 300; going from 480 to 250 gives 480 - 80 = 400.
    const int64_t yb0 = P.y + (int64_t(o) - P.y) % s + (dir > 0 ? s : 0);

    AddSpanColumn(pTable, rP, cell(P.x), P.z);
    if (cell(xAt(yb0)) != cell(P.x))
        AddSpanColumn(pTable, rP, cell(xAt(yb0)), zAt(yb0));

    // Rows strictly between: row rP + dir * k is entered at yb0 + dir * s * (k - 1).
    const int64_t n = (rQ - rP) * dir;
    int64_t kFirst = 1, kLast = n - 1;
    // Limits k to rows inside the table, so a long edge costs no more steps than the table has
    // rows. With rP at -5 the loop starts at k = 5, which is row 0.
    if (dir > 0)
        kFirst = std::max(kFirst, -rP), kLast = std::min(kLast, nSpanTableRows - 1 - rP);
    else
        kFirst = std::max(kFirst, rP - (nSpanTableRows - 1)), kLast = std::min(kLast, rP);
    for (int64_t k = kFirst; k <= kLast; ++k)
    {
        const int64_t r = rP + dir * k, yIn = yb0 + dir * s * (k - 1), yOut = yIn + dir * s;
        const int64_t cIn = cell(xAt(yIn));
        AddSpanColumn(pTable, r, cIn, zAt(yIn));
        if (cell(xAt(yOut)) != cIn)
            AddSpanColumn(pTable, r, cell(xAt(yOut)), zAt(yOut));
    }

    const int64_t yIn = yb0 + dir * s * (n - 1);
    AddSpanColumn(pTable, rQ, cell(xAt(yIn)), zAt(yIn));
    if (cell(Q.x) != cell(xAt(yIn)))
        AddSpanColumn(pTable, rQ, cell(Q.x), Q.z);
}

void Terrain::SetHeightCellTracked(uint16_t& cell, HeightXorGrid* pXor, int32_t x, int32_t y, uint16_t uValue)
{
    // The old entry XOR the old cell is the base value, so this must run before the cell is
    // overwritten. With base 100 and cell 120 the entry is 28; writing 130 makes it 230, and
    // writing 100 again makes it 0.
    if (pXor)
        pXor->Set(x, y, uValue ^ pXor->Get(x, y) ^ cell);
    cell = uValue;
}

void Terrain::SetTypeCellTracked(uint8_t& cell, TypeXorGrid* pXor, int32_t x, int32_t y, uint8_t uValue)
{
    if (pXor)
        pXor->Set(x, y, uValue ^ pXor->Get(x, y) ^ cell);
    cell = uValue;
}

void Terrain::RestoreTypeCell(uint8_t& cell, TypeXorGrid* pXor, int32_t x, int32_t y)
{
    if (!pXor)
        return;
    if (const uint32_t e = pXor->Get(x, y) & 0xFF)
    {
        // XOR with the entry gives back the base: a 5 written over a 3 left entry 6, and 5 XOR 6
        // is 3.
        cell = uint8_t(cell ^ e);
        pXor->Set(x, y, 0);
    }
}

void Terrain::UndoHeightSpan(int32_t y, int32_t x0, int32_t x1)
{
    UndoSpan(m_pHeightMap + int64_t(y) * m_nHMapWidth, m_pHeightXor, y, x0, x1);
}

void Terrain::UndoTypeSpan(int32_t y, int32_t x0, int32_t x1)
{
    UndoSpan(m_pTypeMap + int64_t(y) * m_nTMapWidth, m_pTypeXor, y, x0, x1);
}

} // namespace Kesh
