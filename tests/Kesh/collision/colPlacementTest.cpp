/*
 * Checks how an object is set down on the ground by its contact spots: which points it stands on,
 * and the position, heading and axis that follow from them. SetUp loads small entities that differ
 * in the number and heights of their "Foot" spots, and looks up the index of that spot type for
 * the direct calls. The tests go from the contact points to placement on flat ground, then to the
 * script functions, and end on a slope. Expected heights are built on nPlaceGround, and most tests
 * remove their objects again so that the next case starts without them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kesh/collision/colPlacement.h"
#include "Kesh/collision/luaCollide.h"
#include "Kesh/entities/entRegistry.h"
#include "Tamb/math/mathRotation.h"
#include "collision/colQueryFixture.h"

using namespace Kesh;
using Tamb::Point;

namespace {

// Has to equal the height of the fixture's flat terrain, as the expected z values are derived from
// it.
constexpr int32_t nPlaceGround = 1000;

// Contact spots of the type "Foot" in the idle state.
std::string Feet(const std::vector<Point>& spots)
{
    // With an empty list the state still has its sphere but no spot, which is what "Bare" needs.
    std::string s = "<state id=\"idle\">" + col_test::Sphere("0,0,50,200");
    for (const Point& p : spots)
        s += "<attach name=\"Foot\" spot_pos=\"" + std::to_string(p.x) + "," + std::to_string(p.y) + "," +
             std::to_string(p.z) + "\"/>";
    return s + "</state>";
}

class PlacementTest : public col_test::CollisionWorldTest
{
protected:
    void SetUp() override
    {
        CollisionWorldTest::SetUp();
        // Tripod has three feet at one height, Uneven has three at 0, 10 and 100, and Pair and
        // Bare have too few to stand on. Pair's odd distance of 101 puts its centre on a half
        // unit, which shows the rounding.
        col_test::LoadEntityTexts(m_Root, {
                                              {"Tripod", Feet({Point(50, 0, 10), Point(-50, 40, 10), Point(-50, -40, 10)})},
                                              {"Uneven", Feet({Point(50, 0, 0), Point(-50, 40, 10), Point(-50, -40, 100)})},
                                              {"Pair", Feet({Point(0, 0, 0), Point(101, 0, 0)})},
                                              {"Bare", Feet({})},
                                          });
        Kesh::RegisterPassabilityLua(L);
        m_nFoot = GetSpotTypeIndex(StrID("Foot"));
        // A fatal failure in SetUp keeps gtest from running the test body, so no test works with a
        // negative spot type.
        ASSERT_GE(m_nFoot, 0);
    }
    int32_t m_nFoot = -1;
};

} // namespace

TEST_F(PlacementTest, ContactPoints)
{
    // Too few spots of the type: the square of half-width 40 turned by the heading, and the
    // position itself.
    for (const char* entity : {"Bare", "Pair"})
    {
        GameObject* o = Put(entity, Point(1000, 3000, nPlaceGround));
        Point pos, centre, pts[nMaxContactPoints];
        // 5400 is a quarter turn, as angles count 21600 to the circle. The turned square has the
        // same four corners as the unturned one, so it is their order in want that shows the
        // heading was applied.
        ASSERT_EQ(GetContactPoints(o, m_nFoot, nullptr, 5400, pos, centre, pts), 5) << entity;
        const Point want[5] = {Point(960, 3040, nPlaceGround), Point(960, 2960, nPlaceGround), Point(1040, 2960, nPlaceGround),
                               Point(1040, 3040, nPlaceGround), Point(1000, 3000, nPlaceGround)};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(pts[i], want[i]) << entity << " " << i;
        EXPECT_EQ(pos, Point(1000, 3000, nPlaceGround));
        EXPECT_EQ(centre, Point(1000, 3000, nPlaceGround));
        o->RemoveFromWorld(false, L);
    }
    // An object that is not placed has none.
    GameObject* o = Put("Tripod", Point(1000, 3000, nPlaceGround));
    // The object still exists but has no position, so the count is 0 instead of the five fallback
    // points.
    o->SetPosNow(ptInvalidPos);
    Point pos, centre, pts[nMaxContactPoints];
    EXPECT_EQ(GetContactPoints(o, m_nFoot, nullptr, 0, pos, centre, pts), 0);
    o->RemoveFromWorld(false, L);
}

TEST_F(PlacementTest, FlatGroundKeepsHeadingAndLowersByTheContactHeights)
{
    // Tripod's feet are all at 10, so there is no spread to add and the drop is 10. Bare stands on
    // the fallback square at its own height and does not drop at all.
    const struct
    {
        const char* entity;
        int32_t angle;
        int32_t drop; // the lowest contact's height plus up to 20 toward the middle
    } cases[] = {
        {"Tripod", 0, 10},
        {"Tripod", 5400, 10},
        {"Uneven", 0, 20}, // heights 0, 10, 100: 0 + min(50, 20)
        {"Bare", 10800, 0},
    };
    for (const auto& c : cases)
    {
        GameObject* o = Put(c.entity, Point(1000, 3000, nPlaceGround));
        o->SetAngleNow(c.angle);
        Point pos, axis;
        // Starts at a value that no case expects, so a heading that was never written cannot pass.
        int32_t nAngle = -1;
        ASSERT_TRUE(FindGroundOrientedPlacement(o, m_nFoot, nullptr, false, pos, nAngle, axis)) << c.entity;
        EXPECT_EQ(nAngle, c.angle) << c.entity;
        // On level ground the axis is straight up, with 4096 standing for length 1, so the
        // returned angle is the plain heading without tilt.
        EXPECT_EQ(axis, Point(0, 0, 4096)) << c.entity;
        EXPECT_EQ(pos, Point(1000, 3000, nPlaceGround - c.drop)) << c.entity << " " << c.angle;
        o->RemoveFromWorld(false, L);
    }
}

TEST_F(PlacementTest, ScriptFunctions)
{
    Put("Tripod", Point(1000, 3000, nPlaceGround));
    SetGlobalObject("tripod", Put("Tripod", Point(1000, 3000, nPlaceGround)));
    SetGlobalObject("pair", Put("Pair", Point(1000, 3000, nPlaceGround)));
    SetGlobalObject("bare", Put("Bare", Point(1000, 3000, nPlaceGround)));
    // Show turns the results into one string: the position, then the heading and axis if the
    // function returned them, or "none" for nil.
    ASSERT_EQ(Run(R"(
        function Show(p, a, x)
            if p == nil then return "none" end
            local s = p:x() .. "," .. p:y() .. "," .. p:z()
            if a then s = s .. " " .. a .. " " .. x:x() .. "," .. x:y() .. "," .. x:z() end
            return s
        end
    )"),
              "");
    // Pair's spots stand at x = 1000 and 1101, and the mean 1050.5 is cut to 1050. Tripod's mean
    // offset is -50 / 3, which puts its centre at 983; moving that to 2000 shifts the object by
    // 1017, to 2017. A nil object gives "none" and reports no error, unlike the wrong types
    // further down.
    const struct
    {
        const char* call;
        const char* want;
    } cases[] = {
        {"GetSpotsWeightPos(pair, 'Foot')", "1050,3000,1000"},
        {"GetSpotsWeightPos(bare, 'Foot')", "none"},
        {"GetSpotsWeightPos(nil, 'Foot')", "none"},
        // The contacts' centre (983, 3000) moves onto the target; the feet, 10 up, rest on the
        // ground there.
        {"FindGroundOrientedPos(tripod, 'Foot', point(2000, 3000, 1000))", "2017,3000,990 0 0,0,4096"},
        {"FindGroundOrientedPos(nil, 'Foot', point(2000, 3000, 1000))", "none"},
        // Already on open passable ground: nothing to slide.
        {"SlideToPassableGround(tripod, 'Foot')", "1000,3000,990 0 0,0,4096"},
        {"SlideToPassableGround(tripod, point(0, 0, 0), 'Foot')", "1000,3000,990 0 0,0,4096"},
        {"SlideToPassableGround(nil, 'Foot')", "none"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Run((std::string("return Show(") + c.call + ")").c_str()), c.want) << c.call;
        EXPECT_TRUE(TakeLuaErrors().empty()) << c.call;
    }

    const struct
    {
        const char* call;
        const char* want;
        const char* name;
    } bad[] = {
        {"GetSpotsWeightPos(pair)", "0", "Kesh::l_GetSpotsWeightPos"},
        {"GetSpotsWeightPos(pair, 'NoSuchSpot')", "0", "Kesh::l_GetSpotsWeightPos"},
        {"GetSpotsWeightPos({}, 'Foot')", "0", "Kesh::l_GetSpotsWeightPos"},
        {"FindGroundOrientedPos(tripod, 'Foot')", "0", "Kesh::l_FindGroundOrientedPos"},
        {"FindGroundOrientedPos(tripod, 'Foot', 5)", "0", "Kesh::l_FindGroundOrientedPos"},
        {"SlideToPassableGround(tripod)", "false", "Kesh::l_SlideToPassableGround"},
        {"SlideToPassableGround(tripod, 5, 'Foot')", "false", "Kesh::l_SlideToPassableGround"},
    };
    for (const auto& c : bad)
    {
        // The inner parentheses cut the call to exactly one value, so tostring gets an argument
        // even if the function returns nothing.
        EXPECT_EQ(Run((std::string("return tostring((") + c.call + "))").c_str()), c.want) << c.call;
        const std::vector<std::string> e = TakeLuaErrors();
        // Fatal on purpose: with no error reported, e[0] below would read past the end of an empty
        // vector.
        ASSERT_EQ(e.size(), 1u) << c.call;
        EXPECT_NE(e[0].find(c.name), std::string::npos) << e[0];
    }
}

TEST_F(PlacementTest, SlopedGroundTiltsTheUnitUpright)
{
    // A ground rising 1 in 10 toward +x: the unit's up turns toward the slope's normal.
    const int32_t n = 65;
    // The map is stored row by row, 65 samples each. A sample covers 100 units, so a step of 10
    // gives the slope of 1 in 10, and x = 3000 falls on sample 30 with a height of 1300, where the
    // object is put.
    uint16_t* h = m_pTerrain->GetHeightMap();
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            h[y * n + x] = uint16_t(nPlaceGround + x * 10);
    GameObject* o = Put("Tripod", Point(3000, 3000, nPlaceGround + 300));
    Point pos, axis;
    int32_t nAngle = 0;
    ASSERT_TRUE(FindGroundOrientedPlacement(o, m_nFoot, nullptr, false, pos, nAngle, axis));
    // The placement returns a single turn about one axis that combines heading and tilt. Applying
    // it to the upright vector shows where the unit's up ends, whichever angle and axis were
    // chosen.
    float s = 0.0f, c = 1.0f;
    Tamb::SinCosF(nAngle, s, c);
    const Point up = RotateAroundAxis(Point(0, 0, 4096), axis, s, c);
    // The slope's normal is (-1, 0, 10) / |..|: about 5.7 degrees toward -x (the table arcsine
    // is coarse close to a right angle, so the second round may leave a degree or so).
    EXPECT_NEAR(double(up.x) / 4096.0, -0.0995, 0.03);
    // The ground rises along x alone, so there must be hardly any lean along y. The wider
    // tolerance on x still rejects an untilted unit, because 0 is 0.0995 away from the expected
    // value.
    EXPECT_NEAR(double(up.y) / 4096.0, 0.0, 0.01);
    // The feet 10 up rest on the ground (within a unit or two of the tilt's rounding).
    EXPECT_NEAR(pos.z, nPlaceGround + 300 - 10, 3);
    o->RemoveFromWorld(false, L);
}
