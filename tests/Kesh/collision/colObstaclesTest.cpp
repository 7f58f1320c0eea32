#include <gtest/gtest.h>

#include <string>

#include "Kesh/collision/colObstacles.h"
#include "terrain/terrainTestUtil.h"

using namespace Kesh;
using Tamb::Point;

TEST(ObstacleGathering, SteepTerrainLimits)
{
    // 3 x 3 samples; only the cell (0, 0) varies: s00 = 0, s10, s01 and s11 as given.
    const struct
    {
        int32_t s10, s01, s11;
        size_t expected;
    } cases[] = {
        {100, 0, 0, 0},    // an edge of exactly 100
        {101, 0, 0, 1},    // 101: the triangle with that edge
        {100, 100, 141, 0}, // a diagonal of 141
        {100, 100, 142, 2}, // 142: both triangles share the diagonal
    };
    for (const auto& c : cases)
    {
        auto t = terrain_test::MakeTerrain(3, 3, 0, [&](int32_t x, int32_t y) {
            return x == 1 && y == 0 ? c.s10 : x == 0 && y == 1 ? c.s01 : x == 1 && y == 1 ? c.s11 : 0;
        });
        ObstacleTriangles tris;
        CollectTerrainObstacles(t.get(), Tamb::Box(Point(0, 0), Point(99, 99)), tris, 10.0f);
        ASSERT_EQ(tris.size(), c.expected) << c.s10 << " " << c.s11;
        for (const ObstacleTriangle& o : tris)
            EXPECT_EQ(o.owner, nullptr);
        if (c.expected == 1)
        {
            // (s00, s10, s11) in the records' units.
            EXPECT_EQ(tris[0].b.x, 1000.0f);
            EXPECT_EQ(tris[0].b.y, 0.0f);
        }
    }
}

TEST(ObstacleGathering, SurfaceTrianglesCutToTheBand)
{
    auto t = terrain_test::MakeTerrain(33, 33, 0, [](int32_t, int32_t) { return 0; });
    ObstacleTriangles tris;
    ObstacleCircles circles;
    EnumCollectObstacles e;
    e.m_pTriangles = &tris;
    e.m_pCircles = &circles;
    // A wall from the ground to 300: its top edge is cut where it stands 200 high.
    SliceObstacleTriangle(nullptr, e, Point(1000, 1000, 0), Point(1100, 1000, 0), Point(1050, 1000, 300), *t, -5.0f,
                          200.0f, 0);
    ASSERT_EQ(tris.size(), 2u);
    EXPECT_EQ(tris[0].c.x, 1066.0f);
    EXPECT_EQ(tris[1].c.x, 1033.0f);
    // A deck entirely above the band gives nothing.
    tris.clear();
    SliceObstacleTriangle(nullptr, e, Point(1000, 1000, 250), Point(1100, 1000, 250), Point(1050, 1100, 260), *t, -5.0f,
                          200.0f, 0);
    EXPECT_TRUE(tris.empty());
    // A long edge is split until every piece is shorter than 151.
    SliceObstacleTriangle(nullptr, e, Point(0, 0, 0), Point(1000, 0, 0), Point(0, 1000, 0), *t, -5.0f, 200.0f, 0);
    EXPECT_EQ(tris.size(), 64u);
}
