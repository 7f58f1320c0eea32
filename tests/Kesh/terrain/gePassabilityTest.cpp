/*
 * Builds small terrains from height functions and checks which pass cells end up open or closed
 * after slope rebuilds, forced overrides, nearest-point searches and road marking. Cells are 50
 * units a side, two per height sample along each axis, so expected cell numbers follow from (world
 * - border) / 50. The outer two cells on each side form a ring that rebuilds and overrides leave
 * closed. Rebuilding and applying overrides are separate calls, and the override tests depend on
 * making them in that order. The slope limit is a global setting, so tests that rebuild set it
 * first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Kesh/vars/varCatalogue.h"
#include "terrainTestUtil.h"

using Kesh::FlagGrid;
using Kesh::Terrain;
using Tamb::Box;
using Tamb::Point;
using terrain_test::B;

namespace {

// Saves both global limits before a test and puts them back afterwards, so a test that changes the
// slope limit can't alter the results of later ones.
class Passability : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_nSlope = Kesh::Vars::const_MaxPassableTerrainSlope.m_nValue;
        m_nWalk = Kesh::Vars::const_MaxWalkableHeightDiff.m_nValue;
    }
    void TearDown() override
    {
        Kesh::Vars::const_MaxPassableTerrainSlope.m_nValue = m_nSlope;
        Kesh::Vars::const_MaxWalkableHeightDiff.m_nValue = m_nWalk;
    }
    void Slope(int32_t n) { Kesh::Vars::const_MaxPassableTerrainSlope.m_nValue = n; }
    int32_t m_nSlope = 0, m_nWalk = 0;
};

TEST_F(Passability, SlopeLimits)
{
    struct Case
    {
        // Expected limits are the rises over 25 and 100 units, rounded down: tan 30 is 0.577,
        // giving 14 and 57. An angle of 90 gives the same limits as 80, where the tangent is still
        // finite, and a negative angle gives the limits of 0.
        int32_t nDegrees, n25, n100;
    } cases[] = {{0, 0, 0}, {30, 14, 57}, {45, 25, 100}, {80, 141, 567}, {90, 141, 567}, {-5, 0, 0}};
    for (const Case& c : cases)
    {
        Slope(c.nDegrees);
        int32_t a = -1, b = -1;
        Terrain::GetSlopeLimits(a, b);
        EXPECT_EQ(a, c.n25) << c.nDegrees;
        EXPECT_EQ(b, c.n100) << c.nDegrees;
    }
}

TEST_F(Passability, PointQueriesAndFlags)
{
    auto t = terrain_test::MakeTerrain(33, 33, 100, [](int32_t, int32_t) { return 0; });
    // Closes cell (5, 5) in grid 2 alone. Mask 3 then fails because both grids must be open, while
    // masks 0 and 1 still pass.
    t->GetPassGrid(2)->Set(5, 5, 0);
    const Point p(100 + 5 * 50 + 10, 100 + 5 * 50 + 40);
    EXPECT_TRUE(t->IsPassable(p, 0));
    EXPECT_TRUE(t->IsPassable(p, 1));
    EXPECT_FALSE(t->IsPassable(p, 2));
    EXPECT_FALSE(t->IsPassable(p, 3));
    EXPECT_TRUE(t->IsPassableForClass(p, 0));
    EXPECT_FALSE(t->IsPassable(Point(70, 500), 1)); // a little below the border: the ring
    EXPECT_FALSE(t->IsPassable(Point(40, 500), 1)); // further out: outside the grid
    EXPECT_FALSE(t->IsPassable(Point(INT32_MIN, INT32_MAX), 1));
    // With border 100 the grid is 60 cells wide, so x is clamped to the cells inside the ring, 2
    // to 57, both ends included. In y, 120 falls in cell 0 and is raised to 2, while 300 gives
    // cell 4.
    EXPECT_EQ(t->WorldBoxToPassCells(B(-5000, 120, 99999, 300)), B(2, 2, 57, 4));
}

TEST_F(Passability, NearestPassablePoint)
{
    auto t = terrain_test::MakeTerrain(101, 101, 1000, [](int32_t, int32_t) { return 0; });
    Point best(0, 0);
    int64_t d2 = INT64_MAX;
    // Cell (0, 0) starts at 1000, and the chosen point lies between its centre 1025 and its last
    // unit 1049 plus 25, that is 1074. From 900 the gap is 125 on each axis, so the squared
    // distance is 2 * 125 * 125 = 31250.
    t->PassCellDistance(0, 0, Point(900, 900), best, d2, 0);
    EXPECT_EQ(best, Point(1025, 1025));
    EXPECT_EQ(d2, 31250);
    d2 = INT64_MAX;
    t->PassCellDistance(0, 0, Point(1100, 1100), best, d2, 0);
    EXPECT_EQ(best, Point(1074, 1074));
    EXPECT_EQ(d2, 1352);

    const Point inside(3000, 3000, 77);
    // A source that is already passable comes back unchanged, height included.
    EXPECT_EQ(Kesh::FindNearestPassablePoint(*t, inside, 500), inside);
    t->GetPassGrid(1)->Fill(0);
    EXPECT_EQ(Kesh::FindNearestPassablePoint(*t, inside, 500), Point(-1, -1));
    // Cell centre (6025, 2025), moved up towards the source by at most 49.
    t->GetPassGrid(1)->Set(100, 20, 1);
    // The one open cell is over 3000 units away, so a range of 500 finds nothing and yields (-1,
    // -1). A range of 0 in the next call sets no limit.
    EXPECT_EQ(Kesh::FindNearestPassablePoint(*t, inside, 500), Point(-1, -1));
    EXPECT_EQ(Kesh::FindNearestPassablePoint(*t, Point(3000, 3000), 0), Point(6025, 2074));
    // A source with a height gets the ground height (0 without a walkable grid).
    EXPECT_EQ(Kesh::FindNearestPassablePoint(*t, inside, 0), Point(6025, 2074, 0));
    t->GetPassGrid(1)->Set(42, 40, 1); // two cells away: found in ring 2, the search stops there
    // The result is about 127 units from the source although the range is 120, so the range does
    // not bound the exact distance to the returned point.
    EXPECT_EQ(Kesh::FindNearestPassablePoint(*t, Point(3000, 3000), 120), Point(3125, 3025));
}

// A ramp along x: flat, 50 per sample (26.6 degrees), 100 per sample (45 degrees), flat.
TEST_F(Passability, RampAtThreeSlopeLimits)
{
    auto t = terrain_test::MakeTerrain(21, 7, 0, [](int32_t c, int32_t) {
        return c <= 4 ? 0 : c <= 9 ? 50 * (c - 4) : c <= 14 ? 250 + 100 * (c - 9) : 750;
    });
    // One row per limit. At 0 degrees cells 9 to 28 close, since each compares its sample with a
    // neighbour at another height. At 30 the limit is 57 per 100 units, so steps of 50 pass and
    // just cells 19 to 28 close. At 45 a step of 100 equals the limit and still passes.
    const char* expected[] = {
        "##.......####################.........##\n",
        "##.................##########.........##\n",
        "##....................................##\n",
    };
    int n = 0;
    for (int32_t nDegrees : {0, 30, 45})
    {
        Slope(nDegrees);
        t->RebuildPassability(B(0, 0, t->GetMapWidth(), t->GetMapHeight()), false);
        for (int32_t y = 2; y <= 9; ++y)
            EXPECT_EQ(terrain_test::DumpPass(*t, 1, 0, y, 39, y), expected[n]) << nDegrees << " row " << y;
        EXPECT_EQ(terrain_test::DumpPass(*t, 2, 0, 0, 39, 1), std::string(40, '#') + "\n" + std::string(40, '#') + "\n");
        ++n;
    }
    EXPECT_EQ(t->GetPassRebuilds(), 3);
    // Cells 6 and 7 share a sample; 6 compares it with the one to its left, 7 with the right.
    auto step = terrain_test::MakeTerrain(21, 7, 0, [](int32_t c, int32_t) { return c == 4 ? 50 : 0; });
    Slope(0);
    step->RebuildPassability(B(0, 0, 2000, 600), false);
    EXPECT_TRUE(step->IsPassableCell(6, 5, 1));
    EXPECT_FALSE(step->IsPassableCell(7, 5, 1));
    // A box inside the guard ring changes nothing and counts no rebuild.
    step->ResetPassGrids();
    step->RebuildPassability(B(0, 0, 40, 40), false);
    EXPECT_EQ(step->GetPassRebuilds(), 1);
    EXPECT_TRUE(step->IsPassableCell(7, 5, 1));
}

TEST_F(Passability, OverridesWinOverTheRebuild)
{
    // Every sample differs from its neighbour by 7, so a limit of 0 closes the whole grid and any
    // open cell must come from an override.
    auto t = terrain_test::MakeTerrain(300, 300, 0, [](int32_t c, int32_t) { return c * 7; });
    Slope(0);
    const Box all = B(0, 0, t->GetMapWidth(), t->GetMapHeight());
    t->RebuildPassability(all, false);
    EXPECT_FALSE(t->IsPassableCell(10, 10, 3));
    t->GetForcePassableGrid()->SetRowSpan(10, 12, 10, 1);
    t->GetForceImpassableGrid()->Set(11, 10, 1);
    t->ApplyPassOverrides(all);
    // Cells 10 to 12 were forced open and 11 forced closed as well; closing wins. Cells 9 and 13
    // have no override and keep the rebuild's result.
    EXPECT_EQ(terrain_test::DumpPass(*t, 3, 9, 10, 13, 10), "#.#.#\n");

    // Whole tiles at once: a uniform force-impassable tile closes, a uniform force-passable one opens.
    t->GetForcePassableGrid()->Fill(1);
    t->ApplyPassOverrides(all);
    EXPECT_TRUE(t->IsPassableCell(300, 400, 3));
    EXPECT_FALSE(t->IsPassableCell(11, 10, 3));
    EXPECT_FALSE(t->IsPassableCell(1, 400, 3)); // the ring stays closed
    t->GetForceImpassableGrid()->Fill(1);
    t->ApplyPassOverrides(all);
    EXPECT_FALSE(t->IsPassableCell(300, 400, 3));
}

TEST_F(Passability, OverrideBoxAndCircleWriters)
{
    auto t = terrain_test::MakeTerrain(101, 101, 0, [](int32_t, int32_t) { return 0; });
    FlagGrid* g = t->GetForceImpassableGrid();
    t->InvalidateAllPass();
    // 500 and 550 are the corners of cells 10 and 11, and the write reaches one cell further on
    // each side: 9 to 12 are set, 8 and 13 are not.
    t->SetPassOverrideBox(g, B(500, 500, 550, 550), nullptr, 0, 1);
    for (int32_t k = 8; k <= 13; ++k)
    {
        EXPECT_EQ(g->Get(k, 10), k >= 9 && k <= 12 ? 1u : 0u) << k;
        EXPECT_EQ(g->Get(10, k), k >= 9 && k <= 12 ? 1u : 0u) << k;
    }

    // A mask leaves the cells whose value is not above 0 (a NaN is above nothing, so it writes).
    g->Fill(0);
    const int32_t w = t->GetPassWidth();
    // The mask covers the whole pass grid, row by row, and is not relative to the box. Cells 9 to
    // 12 of row 10 hold 0, 0.5, NaN and -1, so just 10 and 11 are written.
    std::vector<float> mask(size_t(w) * t->GetPassHeight(), -1.0f);
    mask[size_t(10) * w + 9] = 0.0f;
    mask[size_t(10) * w + 10] = 0.5f;
    mask[size_t(10) * w + 11] = std::numeric_limits<float>::quiet_NaN();
    t->SetForceImpassableBox(B(500, 500, 550, 550), mask.data(), 1);
    EXPECT_EQ(g->Get(9, 10), 0u);
    EXPECT_EQ(g->Get(10, 10), 1u);
    EXPECT_EQ(g->Get(11, 10), 1u);
    EXPECT_EQ(g->Get(12, 10), 0u);

    // Radius 0: only the cell whose corner is the centre.
    g->Fill(0);
    t->SetForceImpassableCircle(Point(500, 500), 0, 1);
    int32_t nSet = 0;
    for (int32_t y = 0; y < t->GetPassHeight(); ++y)
        for (int32_t x = 0; x < w; ++x)
            nSet += int32_t(g->Get(x, y));
    EXPECT_EQ(nSet, 1);
    EXPECT_EQ(g->Get(10, 10), 1u);
    // A circle of 120: rows are single runs of cells whose corner lies within the radius.
    t->SetForcePassableCircle(Point(1000, 1000), 120, 1);
    FlagGrid* p = t->GetForcePassableGrid();
    std::string rows;
    for (int32_t y = 17; y <= 23; ++y)
    {
        for (int32_t x = 17; x <= 23; ++x)
            rows += p->Get(x, y) ? 'o' : '-';
        rows += '\n';
    }
    // Cell 20 has its corner at the centre. Row 18 is 100 away, leaving sqrt(14400 - 10000), about
    // 66, which reaches one cell to each side; row 19 leaves about 109, which reaches two. Row 17
    // is 150 away and stays empty.
    EXPECT_EQ(rows, "-------\n"
                    "--ooo--\n"
                    "-ooooo-\n"
                    "-ooooo-\n"
                    "-ooooo-\n"
                    "--ooo--\n"
                    "-------\n");
}

// The circle's squares no longer overflow 32 bits.
TEST_F(Passability, HugeCircleRadius)
{
    auto t = terrain_test::MakeTerrain(1025, 1025, 0, [](int32_t, int32_t) { return 0; });
    // 50000 squared is 2.5 billion, above the signed 32-bit maximum of 2,147,483,647, so the
    // distance test needs wider arithmetic.
    t->SetForceImpassableCircle(Point(51200, 51200), 50000, 1);
    FlagGrid* g = t->GetForceImpassableGrid();
    EXPECT_EQ(g->Get(1024, 1024), 1u);
    EXPECT_EQ(g->Get(1024, 30), 1u);  // 49,700 away
    EXPECT_EQ(g->Get(30, 30), 0u);    // 70,000 away
    EXPECT_EQ(g->Get(1024, 2020), 1u);  // 49,800 away
    // Even the difference between these coordinates and the grid's exceeds 32 bits. Nothing is
    // expected of the cells; the call just has to return.
    t->SetForceImpassableCircle(Point(INT32_MIN, INT32_MAX), INT32_MAX, 1);
}

TEST_F(Passability, RoadsUnderWalkSurfaces)
{
    auto t = terrain_test::MakeTerrain(41, 41, 0, [](int32_t, int32_t) { return 300; });
    const Box clip = t->GetPassCellBox();
    // Marks row 20, cells 10 to 13, for a surface rising from 100 to 500. Surfaces above the
    // ground count, and so does one slightly below it: an even rise puts cell 11 near 233.
    t->MarkRoadSpan(20, 10, 13, 100, 500);
    FlagGrid* road = t->GetRoadGrid();
    EXPECT_EQ(road->Get(10, 20), 0u); // 200 below the ground at 300
    EXPECT_EQ(road->Get(11, 20), 1u);
    EXPECT_EQ(road->Get(13, 20), 1u);
    road->Fill(0);

    const Point above[3] = {Point(1000, 1000, 400), Point(2000, 1000, 400), Point(2000, 2000, 400)};
    const Point below[3] = {Point(1000, 2100, 100), Point(2000, 2100, 100), Point(2000, 3000, 100)};
    const Point both[6] = {above[0], above[1], above[2], below[0], below[1], below[2]};
    // Six points make two triangles. The first lies 100 above the ground and marks cells; the
    // second lies 200 below it and marks none.
    t->ApplySurfacePassShapes(clip, both, 2);
    EXPECT_EQ(road->Get(30, 25), 1u);
    EXPECT_EQ(road->Get(39, 21), 1u);
    EXPECT_EQ(road->Get(21, 39), 0u); // outside the triangle
    for (int32_t y = 42; y <= 60; ++y)
        for (int32_t x = 20; x <= 40; ++x)
            EXPECT_EQ(road->Get(x, y), 0u) << x << "," << y;
    // The dirty box spans both triangles plus a cell's width around them, so it grows even for the
    // shape that marked nothing.
    EXPECT_EQ(t->GetPassDirtyBox(), B(950, 950, 2051, 3051));
    // Clipped to the clip box's cells.
    road->Fill(0);
    // Cell (26, 22) lies inside the triangle too, so the clip box alone keeps it clear; its last
    // column, 25, is included.
    t->ApplyPassShape(B(2, 2, 25, 25), above);
    EXPECT_EQ(road->Get(25, 22), 1u);
    EXPECT_EQ(road->Get(26, 22), 0u);
}

} // namespace
