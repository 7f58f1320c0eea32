// Terrain-following cursor shapes on the terrain tests' flat map at 1000: the vertices Gr gathers.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "Vell/debug/reGr.h"
#include "Vell/debug/reTerrainShapes.h"
#include "terrain/terrainScriptWorld.h"

namespace {

using Tamb::Point;

struct V3
{
    float x, y, z;
};

// Steps through the buffer by the stride in floats and keeps the first three of each vertex,
// skipping any colour behind them. The result is a copy, so one shape can be compared with another
// drawn later.
std::vector<V3> Gathered()
{
    const Vell::GrInfo g = Vell::GrGetInfo();
    std::vector<V3> out;
    for (int32_t i = 0; i < g.nVertices; ++i)
        out.push_back({g.pVertices[i * g.nStride], g.pVertices[i * g.nStride + 1], g.pVertices[i * g.nStride + 2]});
    return out;
}

class TerrainShapes : public terrain_test::TerrainScriptWorld
{
};

TEST_F(TerrainShapes, LinesSampleAbout200UnitsFromTheLowerEnd)
{
    // Given from the high end, but gathered from x = 0. The 1000 units make 1000 / 200 = 5 pieces
    // and so 6 vertices, 2.0 apart because the gathered values are hundredths of the map's units.
    Vell::DbgDrawTerrainLine(Point(1000, 500), Point(0, 500), 0xFFFFFFFF);
    std::vector<V3> v = Gathered();
    ASSERT_EQ(v.size(), 6u);
    for (size_t i = 0; i < v.size(); ++i)
    {
        EXPECT_FLOAT_EQ(v[i].x, 2.0f * float(i));
        EXPECT_FLOAT_EQ(v[i].y, 5.0f);
        // The ground at 1000 becomes 10.0, and the line is lifted 0.01 above it.
        EXPECT_FLOAT_EQ(v[i].z, 10.01f);
    }
    Vell::DbgDrawTerrainLine(Point(300, 900), Point(300, 100), 0xFFFFFFFF);
    const std::vector<V3> down = Gathered();
    Vell::DbgDrawTerrainLine(Point(300, 100), Point(300, 900), 0xFFFFFFFF);
    v = Gathered();
    ASSERT_EQ(v.size(), down.size());
    EXPECT_FLOAT_EQ(v.front().y, 1.0f);
    EXPECT_FLOAT_EQ(v.back().y, 9.0f);
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_FLOAT_EQ(v[i].y, down[i].y);
    // A line without length still yields two vertices, both at the same place.
    Vell::DbgDrawTerrainLine(Point(700, 700), Point(700, 700), 0xFFFFFFFF);
    v = Gathered();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_FLOAT_EQ(v[0].x, v[1].x);
    EXPECT_FLOAT_EQ(v[1].z, 10.01f);
}

// Ends at the integer limits: the differences are taken in 64 bits and the solved coordinate
// past the integers converts as the processor does (the lowest integer), never undefined.
TEST_F(TerrainShapes, LinesBetweenFarEndsStayWithinTheIntegers)
{
    // The y difference is 4294967295, more than 32 bits hold, while x differs by just 1.
    Vell::DbgDrawTerrainLine(Point(1, INT32_MAX), Point(0, INT32_MIN), 0xFFFFFFFF);
    const std::vector<V3> v = Gathered();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_FLOAT_EQ(v[0].x, 0.0f);
    EXPECT_FLOAT_EQ(v[1].x, 0.01f);
    EXPECT_FLOAT_EQ(v[0].y, float(INT32_MIN) / 100.0f);
    EXPECT_FLOAT_EQ(v[1].y, float(INT32_MIN) / 100.0f);
}

TEST_F(TerrainShapes, DiscMarkersStartOnTheStepGridAndFallOffOutsideTheInnerRadius)
{
    const Vell::DbgTerrainBrushStyle stems{0xFFFFFFFF, 1, 0, 1.0f, 0.0f, 1.0f};
    // The centre 50 is no multiple of the step 100: markers counted from the centre would stand at
    // 0.5, not at 0.0.
    Vell::DbgDrawTerrainCircle(Point(50, 50), 0, 200, 100, stems);
    std::vector<V3> v = Gathered();
    ASSERT_FALSE(v.empty());
    EXPECT_FLOAT_EQ(v[0].x, 0.0f);
    EXPECT_FLOAT_EQ(v[0].y, 0.0f);
    // Small discs: every stem is 300 high.
    Vell::DbgDrawTerrainCircle(Point(3000, 3000), 0, 100, 100, stems);
    v = Gathered();
    ASSERT_EQ(v.size() % 2, 0u);
    ASSERT_FALSE(v.empty());
    // Vertices come in pairs, the foot of a stem and then its top; 300 units are 3.0 here.
    for (size_t i = 0; i < v.size(); i += 2)
        EXPECT_FLOAT_EQ(v[i + 1].z - v[i].z, 3.0f);
    // A larger one: full inside the inner radius, (r² - d²) x 300 / r² beyond it.
    Vell::DbgDrawTerrainCircle(Point(3000, 3000), 100, 400, 100, stems);
    v = Gathered();
    bool bSawCentre = false, bSawEdge = false;
    for (size_t i = 0; i < v.size(); i += 2)
    {
        const float h = v[i + 1].z - v[i].z;
        if (v[i].x == 30.0f && v[i].y == 30.0f)
        {
            bSawCentre = true;
            EXPECT_FLOAT_EQ(h, 3.0f);
        }
        // This marker is 300 from the centre, between the radii 100 and 400. Whole-number division
        // gives 70000 x 300 / 160000 = 131, so the stem is 1.31 high.
        if (v[i].x == 33.0f && v[i].y == 30.0f)
        {
            bSawEdge = true;
            EXPECT_FLOAT_EQ(h, float((160000 - 90000) * 300 / 160000) / 100.0f);
        }
    }
    // The heights are checked only for markers that were found, so without this line a disc
    // lacking both would pass.
    EXPECT_TRUE(bSawCentre && bSawEdge);
}

} // namespace
