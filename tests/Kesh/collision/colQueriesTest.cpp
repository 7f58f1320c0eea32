/*
 * Checks the collision queries through short Lua chunks and, for box distances, through direct C++
 * calls as well. Tests place entities of known size in the flat realm at 1000, evaluate a table of
 * calls, and compare the printed results with values worked out from the shapes. ExpectReports
 * then takes the script errors, so a wrong argument has to give both its fallback value and one
 * report naming the function. The error list has to be drained after each row, because the next
 * row counts from zero.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Kesh/collision/colQueries.h"
#include "Kesh/collision/luaCollide.h"
#include "collision/colQueryFixture.h"

using namespace Kesh;
using Tamb::Point;

namespace {

class QueriesTest : public col_test::CollisionWorldTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first: it opens the realm, loads the entities and registers the
        // functions, and Run needs the script state it prepares.
        CollisionWorldTest::SetUp();
        // Points come back from Run as text, so these helpers spell out the coordinates. A nil or
        // false point passes through unchanged instead of raising an error on p:x().
        ASSERT_EQ(Run(R"(
            function XY(p) return p and (p:x() .. "," .. p:y()) end
            function XYZ(p) return p and (p:x() .. "," .. p:y() .. "," .. p:z()) end
        )"),
                  "");
    }
    // One report naming the function, or none.
    void ExpectReports(const char* szName, size_t n, const std::string& code)
    {
        // The rows of a table share one script state. Two failing rows in a row each expect
        // exactly one error, so reports must not pile up between calls.
        const std::vector<std::string> e = TakeLuaErrors();
        // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
        // row. It also guards e[0] below when a report was expected and none came.
        ASSERT_EQ(e.size(), n) << code << (e.empty() ? "" : e[0]);
        if (n)
        {
            EXPECT_NE(e[0].find(szName), std::string::npos) << e[0];
        }
    }
};

} // namespace

// The displacement is shortened in steps of 500 until the place is free. With a wall at 3000, the
// start 2000 plus 1000 is blocked and 2000 plus 500 is clear, hence "500,0". A blocked last
// candidate is still returned, while candidates beyond the map are not, which is why the two
// failing rows answer 200 and 0.
TEST_F(QueriesTest, TeleportPointBacksOffFromBlockedTargets)
{
    // Walls in the plane x = 0 of their objects, across y 2500..3500, 1000 high.
    const struct
    {
        const char* name;
        std::vector<int32_t> walls; // x of each wall
        const char* call;
        const char* want;
    } cases[] = {
        {"no displacement", {}, "GetTeleportPoint(point(2000, 3000, 1000), 50, point(0, 0))", "0,0"},
        {"clear target", {}, "GetTeleportPoint(point(2000, 3000, 1000), 50, point(1234, -567))", "1234,-567"},
        {"wall across the target", {3000}, "GetTeleportPoint(point(2000, 3000, 1000), 50, point(1000, 0))", "500,0"},
        // 1200, 700 and 200 all blocked: the last candidate stays, the start is never tried.
        {"all blocked", {3200, 2700, 2200}, "GetTeleportPoint(point(2000, 3000, 1000), 50, point(1200, 0))",
         "200,0"},
        // 1000 and 500 lie beyond the map's 6400: only the start remains.
        {"off the map", {}, "GetTeleportPoint(point(6000, 3000, 1000), 50, point(1000, 0))", "0,0"},
        {"unit class form", {3000}, "GetTeleportPoint(point(2000, 3000, 1000), 50, point(1000, 0), 'Unit')",
         "500,0"},
        {"filter form", {3000},
         "GetTeleportPoint(point(2000, 3000, 1000), 50, point(1000, 0), true, nil, function() return true end)",
         "500,0"},
    };
    for (const auto& c : cases)
    {
        // Walls belong to one row. They are remembered here and removed after the check, or they
        // would block candidates of the rows that follow.
        std::vector<GameObject*> placed;
        for (int32_t x : c.walls)
            placed.push_back(Put("Wall", Point(x, 3000, 1000)));
        EXPECT_EQ(Run((std::string("return XY(") + c.call + ")").c_str()), c.want) << c.name;
        ExpectReports("", 0, c.name);
        for (GameObject* o : placed)
        {
            o->RemoveFromWorld(false, L);
        }
    }
    // The helper with z is used here: the fallback for a radius that is no number is a full 3D
    // zero point, not a 2D one.
    EXPECT_EQ(Run("return XYZ(GetTeleportPoint(point(0, 0), 'radius', point(1, 1)))"), "0,0,0");
    ExpectReports("Kesh::l_GetTeleportPoint", 1, "bad radius");
}

// Since the maximum is exclusive, distances count from 3199, not 3200: x = 3300 gives 101. At
// (3300, 2800) the gaps are 101 in x and 100 in y, and the root of 20201 floors to 142. Above the
// box, 1600 - 1399 gives 201. The predicted form measures the crate as if it stood at the given
// position, so 5300 against 5000 gives 101 again.
TEST_F(QueriesTest, DistanceToObjectBoxes)
{
    // Box x -200..200, y -100..300, z 0..400 around (3000, 3000, 1000).
    SetGlobalObject("crate", Put("Crate", Point(3000, 3000, 1000)));
    const struct
    {
        const char* call;
        const char* want;
        // Null when the call must stay silent. The fallback differs by function: the plain
        // distance answers the largest int32 for a missing object, the predicted one answers 0.
        // Optional offsets of a wrong type, as in the row with 7 and 'x', count as absent and
        // report nothing.
        const char* report;
    } cases[] = {
        {"DistanceToObjBBox(crate, point(3000, 3000, 1100))", "0", nullptr},
        {"DistanceToObjBBox(crate, point(3199, 3000, 1100))", "0", nullptr},
        // The maximum is exclusive.
        {"DistanceToObjBBox(crate, point(3200, 3000, 1100))", "1", nullptr},
        {"DistanceToObjBBox(crate, point(3300, 2800, 1100))", "142", nullptr},
        {"DistanceToObjBBox(crate, point(3000, 3000, 1600))", "201", nullptr},
        // A 2D point measures in x and y only.
        {"DistanceToObjBBox(crate, point(3300, 3000))", "101", nullptr},
        {"DistanceToObjBBox(crate, point(3200, 3000, 1100), point(100, 0, 0))", "101", nullptr},
        {"DistanceToObjBBox(crate, point(3299, 3000, 1100), nil, point(100, 0, 0))", "0", nullptr},
        {"DistanceToObjBBox(crate, point(3300, 3000, 1100), nil, point(100, 0, 0))", "1", nullptr},
        {"DistanceToObjBBox(crate, point(3300, 3000, 1100), 7, 'x')", "101", nullptr},
        {"DistanceToObjBBox(nil, point(3300, 3000, 1100))", "2147483647", "Kesh::l_DistanceToObjBBox"},
        {"DistanceToObjBBox({}, point(3300, 3000, 1100))", "2147483647", "Kesh::l_DistanceToObjBBox"},
        {"DistanceToObjPredictedBBox(crate, point(5000, 3000, 1000), point(5000, 3000, 1000), point(0, 0, 100))",
         "0", nullptr},
        {"DistanceToObjPredictedBBox(crate, point(5000, 3000, 1000), point(5299, 3000, 1000), point(0, 0, 100), "
         "point(100, 0, 0))",
         "0", nullptr},
        {"DistanceToObjPredictedBBox(crate, point(5000, 3000, 1000), point(5300, 3000, 1000), point(0, 0, 100))",
         "101", nullptr},
        {"DistanceToObjPredictedBBox(crate, point(5000, 3000, 1000), point(5300, 3000, 1000))", "0",
         "Kesh::l_DistanceToObjPredictedBBox"},
        {"DistanceToObjPredictedBBox(nil, point(5000, 3000), point(5300, 3000), point(0, 0))", "0",
         "Kesh::l_DistanceToObjPredictedBBox"},
        {"DistanceToObjPredictedBBox(crate, 1, point(5300, 3000), point(0, 0))", "0",
         "Kesh::l_DistanceToObjPredictedBBox"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Run((std::string("return ") + c.call).c_str()), c.want) << c.call;
        ExpectReports(c.report ? c.report : "", c.report ? 1 : 0, c.call);
    }
    // A turned and mirrored crate: the box turns with it and reflects in y.
    GameObject* o = Put("Crate", Point(1000, 1000, 1000));
    // 5400 is a quarter turn. The box now covers y 800..1200, so 1300 - 1199 gives 101; unturned
    // it would reach to 1300 and give 1.
    o->SetAngleNow(5400); // x of the box along world y
    EXPECT_EQ(DistanceToObjectBox(o, nullptr, Point(1000, 1300, 1100), nullptr), 101);
    EXPECT_EQ(DistanceToObjectBox(o, nullptr, Point(1000, 1199, 1100), nullptr), 0);
    // The turn is undone first, so that the next two checks see the mirroring alone.
    o->SetAngleNow(0);
    // The box now covers y 700..1100: 750 lies inside, though it would be outside the unmirrored
    // 900..1300, and 1250 - 1099 gives 151.
    o->m_uGameFlags |= gofMirrored; // y -300..100
    EXPECT_EQ(DistanceToObjectBox(o, nullptr, Point(1000, 750, 1100), nullptr), 0);
    EXPECT_EQ(DistanceToObjectBox(o, nullptr, Point(1000, 1250, 1100), nullptr), 151);
    // An object at the invalid position has no box to measure to. The answer is the same maximum
    // that scripts get for a missing object.
    GameObject* lost = m_World.Place("Solid", ptInvalidPos);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(DistanceToObjectBox(lost, nullptr, Point(0, 0, 0), nullptr), INT32_MAX);
}

// The square covers 2500..3500 in x and y. The normal has length 4096 and points to the side the
// query point is on, whichever way the triangles wind; a point level with the square gets the
// upward one. Beside the edge, 3560 is clamped to 3500, which is 60 away and within the reach of
// 100.
TEST_F(QueriesTest, NearestCollisionToAPoint)
{
    GameObject* floor = Put("Floor", Point(3000, 3000, 1000)); // collision square at 1000
    Put("Floor", Point(1000, 1000, 1000), "Hidden");          // not visible: never considered
    const struct
    {
        const char* name;
        bool bMirror; // reverses the triangles' winding
        const char* call;
        const char* want;
    } cases[] = {
        {"above", false, "NearestCollisionToPoint(point(3100, 3050, 1030), 100)", "3100,3050,1000|0,0,4096"},
        {"above, other winding", true, "NearestCollisionToPoint(point(3100, 3050, 1030), 100)",
         "3100,3050,1000|0,0,4096"},
        {"below", false, "NearestCollisionToPoint(point(3100, 3050, 970), 100)", "3100,3050,1000|0,0,-4096"},
        {"beside the edge", false, "NearestCollisionToPoint(point(3560, 3000, 1000), 100)",
         "3500,3000,1000|0,0,4096"},
        {"out of reach", false, "NearestCollisionToPoint(point(3100, 3050, 1030), 20)", ""},
        // 2 above: 2.7 reads as 2 and 2 * 2 is not below 2 * 2.
        {"fraction floored", false, "NearestCollisionToPoint(point(3100, 3050, 1002), 2.7)", ""},
        {"just in reach", false, "NearestCollisionToPoint(point(3100, 3050, 1002), 3)", "3100,3050,1000|0,0,4096"},
        {"invisible object", false, "NearestCollisionToPoint(point(1000, 1000, 1010), 100)", ""},
    };
    for (const auto& c : cases)
    {
        // The floor is shared by the rows, so the flag is set or cleared every time; otherwise the
        // mirrored row would leak into those after it.
        if (c.bMirror)
            floor->m_uGameFlags |= gofMirrored;
        else
            floor->m_uGameFlags &= ~gofMirrored;
        // When nothing is in reach p is nil or false, and the chunk returns an empty string, which
        // the table uses for a miss.
        const std::string code = std::string("local p, n = ") + c.call +
                                 " if p then return XYZ(p) .. '|' .. XYZ(n) end return ''";
        EXPECT_EQ(Run(code.c_str()), c.want) << c.name;
        ExpectReports("", 0, c.name);
    }
    for (const char* bad : {"NearestCollisionToPoint(point(0, 0, 0))", "NearestCollisionToPoint(1, 2)",
                            "NearestCollisionToPoint(point(0, 0, 0), 'x')"})
    {
        // A missing radius, a number for the point and a string for the radius all answer 0, with
        // one report each.
        EXPECT_EQ(Run((std::string("return ") + bad).c_str()), "0") << bad;
        ExpectReports("Kesh::l_NearestCollisionToPoint", 1, bad);
    }
}

TEST_F(QueriesTest, GlobalsAndConstantsAreRegistered)
{
    // The fixture's own set-up calls just the collision registration, so the passability one has
    // to run before the names are looked up.
    Kesh::RegisterPassabilityLua(L);
    // Names that are not functions are collected and returned first, so a failure shows which ones
    // are missing. The expected text starts with a comma because that list is empty.
    EXPECT_EQ(Run(R"(
        local names = { "Collide", "CollidePF", "CollideUnits", "CollideSpheroid", "CollideSphere",
            "CollideSegmentsAll", "CollideSegmentsObjs", "CollideSegmentsObj", "CollideSegmentsAny",
            "CollideSegmentsAnyPassing", "CollideSegmentsNearest", "CollideSegmentsCamera",
            "CollideSphereAndObject", "CollideSpheroidAndObject", "CollideSpheroidAndObjectBBox",
            "CollideSpheroidAndObjectPredictedBBox", "NearestCollisionToPoint", "DistanceToObjBBox",
            "DistanceToObjPredictedBBox", "CollideRealPosContainer", "CloneRealPosContainer",
            "RealPosContainerToString", "GetTeleportPoint", "ChooseAttackZ", "GetOffsetCursorPos",
            "CollideCheckPassability", "CollideCheckPoints", "CollideCheckPointsPaired", "SlidePassability",
            "C_SlideMovePassability", "FindPassable", "FindSlidePosAtDestRadius", "CollideGetPassLines" }
        local bad = {}
        for _, n in ipairs(names) do
            if type(_G[n]) ~= "function" then bad[#bad + 1] = n end
        end
        return table.concat(bad, " "), const.CheckPreAction, const.CheckAction, const.CheckPostAction,
            type(async.AsyncIntersectCylinderWithObstacles), type(async.AsyncIntersectConeWithObstacles)
    )"),
              ",1,2,4,function,function");
}
