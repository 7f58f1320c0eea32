#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terrainTestUtil.h"

using Kesh::TSpanRow;
using Tamb::Point;

namespace {

std::string Rows(const std::vector<TSpanRow>& t, int32_t r0, int32_t r1)
{
    std::string s;
    for (int32_t r = r0; r <= r1; ++r)
    {
        const TSpanRow& x = t[size_t(r)];
        s += x.nMax < x.nMin ? "-" : std::to_string(x.nMin) + "@" + std::to_string(x.nZMin) + ".." +
                                         std::to_string(x.nMax) + "@" + std::to_string(x.nZMax);
        s += ';';
    }
    return s;
}

TEST(TerrainSpans, EdgeScans)
{
    std::vector<TSpanRow> t(Kesh::nSpanTableRows);
    struct Case
    {
        Point p, q;
        int32_t nCell, nOrigin;
        const char* szRows; // rows 0..3
    } cases[] = {
        // Within one row: at most two columns; a horizontal edge never divides.
        {Point(120, 130, 5), Point(180, 140, 9), 50, 0, "-;-;2@5..3@9;-;"},
        {Point(120, 130, 5), Point(180, 130, 9), 50, 0, "-;-;2@5..3@9;-;"},
        // Across rows, with the heights where the edge crosses the row borders.
        {Point(0, 0, 0), Point(200, 200, 200), 100, 0, "0@0..1@100;1@100..2@200;2@200..2@200;-;"},
        {Point(200, 299, 90), Point(0, 0, 0), 100, 0, "0@31..0@31;0@31..1@61;1@61..2@90;-;"},
        // Pass cells counted from a border.
        {Point(1010, 1060, 7), Point(1010, 1160, 7), 50, 1000, "-;0@7..0@7;0@7..0@7;0@7..0@7;"},
    };
    for (const Case& c : cases)
    {
        Kesh::ResetSpanRows(t.data(), 0, 3);
        Kesh::ScanTriangleEdge(t.data(), c.p, c.q, c.nCell, c.nOrigin);
        EXPECT_EQ(Rows(t, 0, 3), c.szRows);
    }
    // A degenerate triangle fills one cell of one row.
    Kesh::ResetSpanRows(t.data(), 0, 3);
    const Point p(260, 140, 4);
    Kesh::ScanTriangleEdge(t.data(), p, p, 100, 0);
    Kesh::ScanTriangleEdge(t.data(), p, p, 100, 0);
    EXPECT_EQ(Rows(t, 0, 3), "-;2@4..2@4;-;-;");
    // Rows outside the table are left out.
    Kesh::ScanTriangleEdge(t.data(), Point(0, -5000, 0), Point(0, 999999999, 0), 50, 0);
    EXPECT_EQ(t[0].nMin, 0);
}

TEST(TerrainSpans, RowSpansOfBothGridKinds)
{
    Kesh::FlagGrid g(200, 10, 0);
    g.SetRowSpan(190, 500, 3, 1); // stops at the width
    EXPECT_EQ(g.Get(189, 3), 0u);
    EXPECT_EQ(g.Get(190, 3), 1u);
    EXPECT_EQ(g.Get(199, 3), 1u);
    EXPECT_EQ(g.Get(199, 4), 0u);
    const uint64_t nWords = g.GetPoolWords();
    g.SetRowSpan(0, 100, 5, 0); // a uniform tile of the value stays one entry
    EXPECT_EQ(g.GetPoolWords(), nWords);
    g.SetRowSpan(-20, 3, -4, 1); // clamped into the grid
    EXPECT_EQ(g.Get(0, 0), 1u);
    EXPECT_EQ(g.Get(3, 0), 1u);
    EXPECT_EQ(g.Get(4, 0), 0u);

    Kesh::PassGrid b(70, 40, 0);
    b.SetRowSpan(5, 66, 33, 1);
    b.SetRowSpan(9, 8, 33, 0); // empty
    EXPECT_EQ(b.Get(4, 33), 0u);
    EXPECT_EQ(b.Get(5, 33), 1u);
    EXPECT_EQ(b.Get(66, 33), 1u);
    EXPECT_EQ(b.Get(67, 33), 0u);
    EXPECT_EQ(b.Get(30, 32), 0u);
    b.SetRowSpan(10, 20, 33, 0);
    EXPECT_EQ(b.Get(9, 33), 1u);
    EXPECT_EQ(b.Get(15, 33), 0u);
}

TEST(TerrainSpans, TrackedCellsAndUndo)
{
    auto t = terrain_test::MakeTerrain(140, 10, 0, [](int32_t i, int32_t) { return 100 + i; });
    Kesh::HeightXorGrid* hx = t->GetHeightXor();
    uint16_t* h = t->GetHeightMap();
    // A temporary edit and its way back leave the entry as it was.
    Kesh::Terrain::SetHeightCellTracked(h[3 * 140 + 5], hx, 5, 3, 900);
    EXPECT_EQ(hx->Get(5, 3), uint32_t(900 ^ 105));
    Kesh::Terrain::SetHeightCellTracked(h[3 * 140 + 5], hx, 5, 3, 105);
    EXPECT_EQ(hx->Get(5, 3), 0u);
    // Two edits in a row, in two tiles, then undone over a span.
    for (int32_t x : {7, 130})
    {
        Kesh::Terrain::SetHeightCellTracked(h[3 * 140 + x], hx, x, 3, 500);
        Kesh::Terrain::SetHeightCellTracked(h[3 * 140 + x], hx, x, 3, 700);
    }
    t->UndoHeightSpan(3, 0, 100);
    EXPECT_EQ(h[3 * 140 + 7], 107);
    EXPECT_EQ(hx->Get(7, 3), 0u);
    EXPECT_EQ(h[3 * 140 + 130], 700);
    t->UndoHeightSpan(3, 101, 139);
    EXPECT_EQ(h[3 * 140 + 130], 230);

    uint8_t* ty = t->GetTypeMap();
    Kesh::TypeXorGrid* tx = t->GetTypeXor();
    ty[2 * 139 + 4] = 1;
    Kesh::Terrain::SetTypeCellTracked(ty[2 * 139 + 4], tx, 4, 2, 3);
    Kesh::Terrain::RestoreTypeCell(ty[2 * 139 + 4], tx, 4, 2);
    EXPECT_EQ(ty[2 * 139 + 4], 1);
    EXPECT_EQ(tx->Get(4, 2), 0u);
    Kesh::Terrain::SetTypeCellTracked(ty[2 * 139 + 9], tx, 9, 2, 6);
    t->UndoTypeSpan(2, 0, 138);
    EXPECT_EQ(ty[2 * 139 + 9], 0);
}

} // namespace
