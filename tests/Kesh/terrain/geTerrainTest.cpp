/*
 * Checks Terrain against numbers worked out by hand: sizes and borders, dirty boxes, heights
 * between samples, normals, statistics and grid hashes. Height samples lie 100 units apart and
 * pass cells are 50 units wide, so n samples span (n - 1) * 100 units. Some tests call Init on a
 * bare Terrain; others take a filled one from terrain_test::MakeTerrain, whose lambda gives the
 * height at column i and row j. MapBox and MapBorder are globals that follow the terrain's Init,
 * so a test with several maps has to finish with one before making the next.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Kesh/session/sesRealm.h"
#include "Tamb/math/mathGeom2D.h"
#include "Tamb/math/mathLineWalk.h"
#include "terrainTestUtil.h"

using Kesh::Terrain;
using Tamb::Box;
using Tamb::Point;
using terrain_test::B;

namespace {

TEST(Terrain, SizesGridsAndMapBoxOfA257Map)
{
    Terrain t;
    ASSERT_EQ(t.Init(257, 257, 1000), nullptr);
    EXPECT_EQ(t.GetTMapWidth(), 256);
    EXPECT_EQ(t.GetTMapHeight(), 256);
    EXPECT_EQ(t.GetMapWidth(), 25600);
    // The pass grid covers the map less the border on both sides: (25600 - 2 * 1000) / 50 = 472
    // cells.
    EXPECT_EQ(t.GetPassWidth(), 472);
    EXPECT_EQ(t.GetPassHeight(), 472);
    EXPECT_EQ(t.GetSuperCellGrid(0)->GetWidth(), 30);
    EXPECT_EQ(t.GetSuperCellGrid(5)->GetHeight(), 30);
    EXPECT_EQ(Kesh::MapBox, B(1000, 1000, 24600, 24600));
    EXPECT_EQ(Kesh::MapBorder, 1000);

    t.ResetPassGrids();
    for (uint32_t f : {1u, 2u})
    {
        // A reset leaves a blocked ring two cells thick in both grids; the step of 7 samples along
        // its length, and the cells just inside it, 2 and 469, are open.
        for (int32_t k = 0; k < 472; k += 7)
            for (int32_t ring : {0, 1, 470, 471})
            {
                EXPECT_FALSE(t.IsPassableCell(ring, k, f)) << ring << "," << k;
                EXPECT_FALSE(t.IsPassableCell(k, ring, f)) << k << "," << ring;
            }
        EXPECT_TRUE(t.IsPassableCell(2, 2, f));
        EXPECT_TRUE(t.IsPassableCell(469, 469, f));
    }
    // The flags are bits: 1 and 2 name separate grids, 3 resolves to the grid of flag 1, and 0
    // names none, so the result can be null.
    EXPECT_EQ(t.GetPassGrid(3), t.GetPassGrid(1));
    EXPECT_NE(t.GetPassGrid(2), t.GetPassGrid(1));
    EXPECT_EQ(t.GetPassGrid(0), nullptr);
    // World units become inclusive cell indices, clamped to 0..255: 120 falls in cell 1, while
    // 30150 and 99999 both end at 255.
    EXPECT_EQ(t.WorldBoxToTypeCells(B(-50, 120, 30150, 99999)), B(0, 1, 255, 255));
}

// Sizes from map descriptions and saves decide how far writes reach into the map buffers and
// grids; those they cannot hold are refused.
TEST(Terrain, SizesOutsideTheBuffersOrWithoutPassCellsAreRefused)
{
    // A side needs 2 to 6145 samples, and the border must leave at least one pass cell. With 257
    // samples a border of 12800 takes 2 * 12800 = 25600 units, the whole map, while 12775 leaves
    // 50 units, exactly one cell.
    struct Case
    {
        int32_t w, h, border;
        bool bOk;
    } cases[] = {
        {6146, 2, 0, false},    {2, 6146, 0, false},      {1, 257, 0, false},  {257, 0, 0, false},
        {257, 257, -1, false},  {257, 257, 12800, false}, {257, 257, 12775, true}, {6145, 2, 0, true},
        {2, 2, 0, true},        {3, 2, 0, true},
    };
    for (const Case& c : cases)
    {
        Terrain t;
        const Tamb::ErrorText err = t.Init(c.w, c.h, c.border);
        EXPECT_EQ(err == nullptr, c.bOk) << c.w << "x" << c.h << " border " << c.border;
        if (!c.bOk)
        {
            EXPECT_EQ(t.GetPassGrid(1), nullptr);
        }
    }

    // Through the engine's realm services: no realm, and the reason.
    terrain_test::ErrorLines lines;
    Kesh::InstallEngineRealmWorld();
    Kesh::TMapParams params;
    params.nWidth = 6146;
    params.nHeight = 2;
    Tamb::ErrorText err = nullptr;
    EXPECT_EQ(Kesh::CreateRealm("Maps/None", &params, err), nullptr);
    EXPECT_NE(err, nullptr);
    params.nWidth = 257;
    params.nHeight = 257;
    params.nPassBorder = 12800;
    EXPECT_EQ(Kesh::CreateRealm("Maps/None", &params, err), nullptr);
    EXPECT_NE(err, nullptr);
    // The installed realm world is global state, so it is taken out again before other tests run.
    Kesh::SetRealmWorld(nullptr);
}

TEST(Terrain, ChangeRecords)
{
    Terrain t;
    ASSERT_EQ(t.Init(65, 33, 0), nullptr);
    // Lies wholly left of the map, so clipping leaves nothing to record.
    const Box left = B(-500, 0, -100, 100);
    t.AddTypeDirtyBox(left);
    t.AddHeightDirtyBox(left);
    // Starts out filled to show that taking the boxes replaces the caller's vector instead of
    // appending to it.
    std::vector<Box> types{B(1, 1, 2, 2)};
    t.TakeTypeDirtyBoxes(types);
    EXPECT_TRUE(types.empty());
    EXPECT_TRUE(t.TakeHeightDirtyBox().IsEmpty());

    t.AddHeightDirtyBox(B(100, 100, 200, 200));
    // On this 6400 x 3200 map the box is clipped to (300, 0, 6400, 400). Heights keep a single
    // box, so joining it with the first gives (100, 0, 6400, 400).
    t.AddHeightDirtyBox(B(300, -50, 9999, 400));
    EXPECT_EQ(t.TakeHeightDirtyBox(), B(100, 0, 6400, 400));
    EXPECT_TRUE(t.TakeHeightDirtyBox().IsEmpty());

    // Types keep their boxes, in order, and only boxes with area.
    t.AddTypeDirtyBox(B(0, 0, 100, 100));
    t.AddTypeDirtyBox(B(50, 50, 50, 900));
    t.InvalidateAllType();
    t.TakeTypeDirtyBoxes(types);
    EXPECT_EQ(types, (std::vector<Box>{B(0, 0, 100, 100), B(0, 0, 6400, 3200)}));
    t.TakeTypeDirtyBoxes(types);
    EXPECT_TRUE(types.empty());

    t.InvalidateAllPass();
    EXPECT_EQ(t.GetPassDirtyBox(), B(0, 0, 6400, 3200));
}

TEST(TerrainHeights, TrianglesOfACell)
{
    // The cell is split along the diagonal from (0, 0) to (100, 100), with 200 at the far end. At
    // (50, 20) the height rises only along y, 20 * 200 / 100 = 40; bilinear blending would give 20
    // instead.
    auto t = terrain_test::MakeTerrain(3, 3, 0, [](int32_t i, int32_t j) { return i == 1 && j == 1 ? 200 : 0; });
    EXPECT_EQ(t->GetHeight(Point(50, 20)), 40);  // lower-right triangle
    EXPECT_EQ(t->GetHeight(Point(20, 50)), 40);  // upper-left triangle
    EXPECT_EQ(t->GetHeight(Point(50, 50)), 100); // on the diagonal
    EXPECT_EQ(t->GetHeight(Point(100, 100)), 200);

    auto e = terrain_test::MakeTerrain(3, 3, 0, [](int32_t i, int32_t j) { return 7 + 3 * i + 11 * j; });
    // Points off the map take the height of the nearest edge: the far corner is 7 + 3 * 2 + 11 * 2
    // = 35, and far right on the first row is 7 + 3 * 2 = 13.
    EXPECT_EQ(e->GetHeight(Point(-500, -500)), 7);
    EXPECT_EQ(e->GetHeight(Point(1000000, 1000000)), 35);
    EXPECT_EQ(e->GetHeight(Point(1000000, 0)), 13);
    // The largest 16-bit samples: 65535 * 99 does not fit in 16 bits, so the interpolation has to
    // work in a wider type.
    const uint16_t raw[4] = {0, 65535, 65535, 65535};
    EXPECT_EQ(Kesh::InterpolateHeightMap(Point(99, 99), raw, 2, 2), 65535 * 99 / 100);
}

TEST(TerrainHeights, NearestSampleNormalAndStatistics)
{
    auto t = terrain_test::MakeTerrain(5, 5, 0, [](int32_t i, int32_t) { return 10 * i; });
    EXPECT_EQ(t->GetNearestHeight(149.9f, 0.0f), 10);
    EXPECT_EQ(t->GetNearestHeight(150.0f, 0.0f), 20);
    EXPECT_EQ(t->GetNearestHeight(-1e9f, 1e9f), 0);
    EXPECT_EQ(t->GetNearestHeight(1e9f, 0.0f), 30); // the last column lies beyond the map's last unit

    // One terrain holds map data at a time: the flat map's questions first.
    auto flat = terrain_test::MakeTerrain(11, 11, 0, [](int32_t, int32_t) { return 300; });
    const Vec3 up = flat->GetNormal(Point(500, 500));
    EXPECT_FLOAT_EQ(up.x, 0.0f);
    EXPECT_FLOAT_EQ(up.z, 1.0f);
    // A radius of 0 counts no point, which leaves the minimum at INT32_MAX and the mean at 0
    // without dividing by the count.
    const Kesh::THeightStats none = flat->GetCircleHeightStats(Point(500, 500), 0);
    EXPECT_EQ(none.nMin, 2147483647);
    EXPECT_EQ(none.nMax, 0);
    EXPECT_EQ(none.nMean, 0);
    const Kesh::THeightStats c = flat->GetCircleHeightStats(Point(500, 500), 50);
    EXPECT_EQ(c.nMin, 300);
    EXPECT_EQ(c.nMax, 300);
    EXPECT_EQ(c.nMean, 300);

    auto slope = terrain_test::MakeTerrain(11, 11, 0, [](int32_t i, int32_t) { return 100 * i; });
    const Vec3 n = slope->GetNormal(Point(500, 500));
    // The ground rises 100 per 100 units along x, a slope of 45 degrees, so the unit normal leans
    // back towards -x with equal x and z parts.
    EXPECT_NEAR(n.x, -std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(n.y, 0.0f, 1e-6);
    EXPECT_NEAR(n.z, std::sqrt(0.5f), 1e-6);
    // The result matches columns 0 to 6: heights 0 to 600 with a mean of 2100 / 7 = 300.
    const Kesh::THeightStats s = slope->GetHeightStats(7);
    EXPECT_EQ(s.nMin, 0);
    EXPECT_EQ(s.nMax, 600);
    EXPECT_EQ(s.nMean, 300);
}

// The circle statistics count the lattice points past the map's edges with the edge heights
// without walking them: the same answers as walking every point, for circles inside the map,
// across its edges and corners, and around all of it.
TEST(Terrain, CircleStatsMatchTheWholeLatticeWalk)
{
    auto t = terrain_test::MakeTerrain(13, 9, 0, [](int32_t i, int32_t j) { return (i * 37 + j * 91) % 700 + 5 * i; });
    // Reference answer by brute force: steps of 50 from the corner c - r, with the far sides left
    // out, so the lattice moves with the centre. 64-bit coordinates keep the squared distances
    // from overflowing.
    auto walk = [&](const Point& c, int32_t r) {
        Kesh::THeightStats s;
        s.nMin = INT32_MAX;
        int64_t sum = 0, count = 0;
        for (int64_t y = int64_t(c.y) - r; y < int64_t(c.y) + r; y += 50)
            for (int64_t x = int64_t(c.x) - r; x < int64_t(c.x) + r; x += 50)
            {
                if ((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) > int64_t(r) * r)
                    continue;
                const int32_t h = t->GetHeight(Point(int32_t(x), int32_t(y)));
                ++count, sum += h;
                s.nMin = std::min(s.nMin, h), s.nMax = std::max(s.nMax, h);
            }
        s.nMean = count ? int32_t(sum / count) : 0;
        return s;
    };
    // The map spans 1200 x 800 here. The circle at (1201, 799) with radius 49 holds one lattice
    // point, (1202, 800), past the right edge; the one at (-2000, 400) ends left of the map, so
    // its heights all come from column 0.
    const struct
    {
        Point c;
        int32_t r;
    } cases[] = {
        {Point(600, 400), 30},     {Point(600, 400), 250},   {Point(17, 3), 333},       {Point(-300, 450), 500},
        {Point(1250, 820), 180},   {Point(1300, 900), 777},  {Point(-900, -700), 1500}, {Point(600, 400), 4000},
        {Point(5000, -3000), 6100}, {Point(611, 377), 20000}, {Point(1201, 799), 49},   {Point(-2000, 400), 1999},
    };
    for (const auto& c : cases)
    {
        const Kesh::THeightStats a = t->GetCircleHeightStats(c.c, c.r), b = walk(c.c, c.r);
        EXPECT_EQ(a.nMean, b.nMean) << c.c.x << "," << c.c.y << " r " << c.r;
        EXPECT_EQ(a.nMin, b.nMin) << c.c.x << "," << c.c.y << " r " << c.r;
        EXPECT_EQ(a.nMax, b.nMax) << c.c.x << "," << c.c.y << " r " << c.r;
    }
    // Circles far larger than the map: one step per row, the map's own lattice points walked.
    const Kesh::THeightStats big = t->GetCircleHeightStats(Point(600, 400), 1000000);
    // The reference walk would need 40000 * 40000 points here. Both radii put the lattice on
    // multiples of 50, so the map's own points are the same and the maxima must agree.
    EXPECT_EQ(big.nMin, 0);
    EXPECT_EQ(big.nMax, t->GetCircleHeightStats(Point(600, 400), 20000).nMax);
}

TEST(Terrain, GridHashFollowsHeightsTypesAndPassGrids)
{
    auto a = terrain_test::MakeTerrain(33, 33, 0, [](int32_t i, int32_t j) { return i * j; });
    const uint32_t h0 = a->HashGrids();
    EXPECT_EQ(a->HashGrids(), h0);
    a->GetHeightMap()[5] ^= 1;
    EXPECT_NE(a->HashGrids(), h0);
    a->GetHeightMap()[5] ^= 1;
    a->GetTypeMap()[7] = 2;
    EXPECT_NE(a->HashGrids(), h0);
    a->GetTypeMap()[7] = 0;
    const uint32_t p0 = a->HashPassGrids();
    EXPECT_NE(p0, 0u); // two equal grids do not cancel
    a->GetPassGrid(2)->Set(10, 10, 0);
    const uint32_t p1 = a->HashPassGrids();
    EXPECT_NE(p1, p0);
    // Heights and types are back at their first values, so this difference comes from the pass
    // grid alone: HashGrids covers the pass grids too.
    EXPECT_NE(a->HashGrids(), h0);
    // The same cell blocked in both grids still counts.
    a->GetPassGrid(1)->Set(10, 10, 0);
    EXPECT_NE(a->HashPassGrids(), p1);
    EXPECT_NE(a->HashPassGrids(), p0);
    a->GetPassGrid(2)->Set(10, 10, 1);
    a->GetPassGrid(1)->Set(10, 10, 1);
    EXPECT_EQ(a->HashPassGrids(), p0);
    EXPECT_EQ(a->HashGrids(), h0);
}

} // namespace
