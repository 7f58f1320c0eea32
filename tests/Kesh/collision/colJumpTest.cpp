#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Kesh/collision/colJump.h"
#include "Kesh/objects/objFlags.h"
#include "Tamb/math/mathFixed.h"
#include "collision/colQueryFixture.h"

using namespace Kesh;
using Tamb::Point;

namespace {

// Flat ground at 1000 on a 6400 map; the default lift is 2 * 250 / 3 = 166.
constexpr int32_t nJumpGround = 1000, nJumpLift = 166;

class JumpTest : public col_test::CollisionWorldTest
{
protected:
    void SetUp() override
    {
        CollisionWorldTest::SetUp();
        col_test::LoadSurfaceEntities(m_Root, {
                                        // A post 20 wide in the plane x = 0, 1000 high.
                                        {"Post", col_test::Surfs("collision", "0,-10,0;0,10,0;0,10,1000|0,10,1000;0,-10,1000;0,-10,0") +
                                                     col_test::Sphere("0,0,500,600")},
                                    });
        ASSERT_EQ(Run(R"(
            function Show(p, t)
                if p == nil then return "none" end
                if type(p) ~= "userdata" then return tostring(p) end
                return p:x() .. "," .. p:y() .. "," .. p:z() .. (t and (" " .. t) or "")
            end
        )"),
                  "");
    }
    std::vector<GameObject*> PutAll(const std::vector<std::pair<const char*, Point>>& objects, bool bBoneSpot = false)
    {
        std::vector<GameObject*> placed;
        for (const auto& [name, p] : objects)
        {
            GameObject* o = Put(name, p);
            if (bBoneSpot)
                o->m_uGameFlags |= gofBoneSpotAttach;
            placed.push_back(o);
        }
        return placed;
    }
    void RemoveAll(const std::vector<GameObject*>& placed)
    {
        for (GameObject* o : placed)
            o->RemoveFromWorld(false, L);
    }
};

// A straight path from a to b with a point every 50 units of x.
std::vector<Point> LevelPath(int32_t x0, int32_t x1, int32_t z, int32_t y = 3000)
{
    std::vector<Point> path;
    const int32_t step = x1 > x0 ? 50 : -50;
    for (int32_t x = x0;; x += step)
    {
        path.push_back(Point(x, y, z));
        if (x == x1)
            break;
    }
    return path;
}

} // namespace

TEST_F(JumpTest, SearchWalksThePathAndObjectsCutIt)
{
    const Point none = ptInvalidPos;
    const struct
    {
        const char* name;
        std::vector<std::pair<const char*, Point>> objects;
        bool boneSpot;
        std::vector<Point> path;
        Point lo, hi; // the answer lies in this box (inclusive)
    } cases[] = {
        {"starts outside the map", {}, false, LevelPath(-100, 500, 1500), none, none},
        // Never falls, so never raised and never ends: the last point, high above the ground.
        {"level and high", {}, false, LevelPath(1000, 2000, 1500), Point(2000, 3000, 1500), Point(2000, 3000, 1500)},
        // The body (radius 30) first touches the wall when its centre is at 1970; the cut lies
        // at most 7.5 before that and, over passable ground, is usable.
        {"wall across", {{"Wall", Point(2000, 3000, nJumpGround)}}, false, LevelPath(1000, 3000, 1500),
         Point(1962, 3000, 1500), Point(1970, 3000, 1500)},
        {"bone-spot wall", {{"Wall", Point(2000, 3000, nJumpGround)}}, true, LevelPath(1000, 3000, 1500),
         Point(3000, 3000, 1500), Point(3000, 3000, 1500)},
        // The plate (1500 .. 3500 in x, at 1500) lies in the free column under the points from
        // 1470 on: the last usable point is the one before.
        {"plate under the path", {{"Plate", Point(2500, 3000, nJumpGround)}}, false, LevelPath(1000, 2000, 1800),
         Point(1450, 3000, 1800), Point(1450, 3000, 1800)},
        {"take-off at a wall", {{"Wall", Point(2000, 3000, nJumpGround)}}, false, LevelPath(1980, 980, 1500), none, none},
        // Up from the ground and down again: the walk ends on the ground; later points are not kept.
        {"hop",
         {},
         false,
         {Point(1000, 3000, 1000), Point(1050, 3000, 1100), Point(1100, 3000, 1300), Point(1150, 3000, 1200),
          Point(1200, 3000, 1000), Point(1250, 3000, 1300)},
         Point(1190, 3000, 1000), Point(1200, 3000, 1001)},
    };
    for (const auto& c : cases)
    {
        const std::vector<GameObject*> placed = PutAll(c.objects, c.boneSpot);
        FindJumpPosEnum e;
        const Point r = e.Search(c.path);
        if (c.lo == none)
            EXPECT_EQ(r, none) << c.name;
        else
        {
            EXPECT_TRUE(r.x >= c.lo.x && r.x <= c.hi.x && r.y >= c.lo.y && r.y <= c.hi.y && r.z >= c.lo.z &&
                        r.z <= c.hi.z)
                << c.name << ": " << r.x << "," << r.y << "," << r.z;
        }
        RemoveAll(placed);
    }
}

TEST_F(JumpTest, SearchMarksAndRaisesThePoints)
{
    FindJumpPosEnum e;
    // High above open ground every point has a column down to the ground plus the lift.
    e.Search(LevelPath(1000, 2000, 1500));
    ASSERT_EQ(e.m_points.size(), 21u);
    for (int32_t m : e.m_marks)
        EXPECT_EQ(m, nJumpGround + nJumpLift);

    // Climbing from the ground: the take-off point is lifted to the apex, the start stays.
    const std::vector<Point> hop{Point(1000, 3000, 1000), Point(1050, 3000, 1100), Point(1100, 3000, 1300),
                                 Point(1150, 3000, 1200), Point(1200, 3000, 1000), Point(1250, 3000, 1300)};
    e.Search(hop);
    ASSERT_GE(e.m_points.size(), 2u);
    EXPECT_EQ(e.m_points[0].z, nJumpGround + nJumpLift);
    EXPECT_EQ(e.m_ptStart, hop[0]);
    EXPECT_EQ(e.m_points.size(), 5u); // the walk ended on the ground
    EXPECT_EQ(e.m_marks.back(), 0);

    // A wall right before the take-off leaves the cut within 10 units.
    GameObject* wall = Put("Wall", Point(1040, 3000, nJumpGround));
    const Point r = e.Search(LevelPath(1000, 2000, 1500));
    EXPECT_TRUE(r != ptInvalidPos && Tamb::Dist2D(r, Point(1000, 3000)) <= 10) << r.x;
    EXPECT_EQ(e.m_marks.back(), 0); // the cut's -200 counts as usable over passable ground
    wall->RemoveFromWorld(false, L);
}

TEST(JumpPaths, TrajectoriesAndLines)
{
    // Straight up: start, apex (v² / 2g, halves away from zero) when it rises, then -100.
    const struct
    {
        int32_t vz, g;
        std::vector<int32_t> heights;
    } up[] = {
        {1000, 1000, {1000, 1500, -100}},
        {1, 1, {1000, 1001, -100}},
        {1, 3, {1000, -100}},
        {0, 1000, {1000, -100}},
    };
    for (const auto& c : up)
    {
        std::vector<Point> path;
        BuildJumpTrajectory(path, Point(100, 100, 1000), Point(0, 0, c.vz), c.g, -1);
        std::vector<int32_t> z;
        for (const Point& p : path)
        {
            EXPECT_EQ(p.x, 100);
            z.push_back(p.z);
        }
        EXPECT_EQ(z, c.heights) << c.vz << " " << c.g;
    }

    // Sideways: a sample every 50 units until the first one below 0 (no map here: the first
    // sample already lies outside and ends the path).
    std::vector<Point> path;
    BuildJumpTrajectory(path, Point(100, 100, 1000), Point(1000, 0, 0), 1000, -1);
    EXPECT_EQ(path.size(), 2u);
}

TEST_F(JumpTest, TrajectorySamplesFollowTheFlight)
{
    std::vector<Point> path;
    BuildJumpTrajectory(path, Point(1000, 3000, 1000), Point(1000, 0, 0), 1000, -1);
    ASSERT_GE(path.size(), 3u);
    for (size_t i = 1; i < path.size(); ++i)
    {
        EXPECT_EQ(path[i].x - path[i - 1].x, 50) << i;
        EXPECT_LT(path[i].z, path[i - 1].z) << i;
        EXPECT_EQ(path[i].z < 0, i + 1 == path.size()) << i; // only the last one is below 0
    }
    // A time limit ends the flight early: 300 ms at 1000 units/s.
    BuildJumpTrajectory(path, Point(1000, 3000, 1000), Point(1000, 0, 0), 1000, 300);
    EXPECT_EQ(path.back().x, 1300);
}

TEST(JumpPaths, CirclesClipTheLine)
{
    const Point from(1000, 3000, 1000), to(3000, 3000, 1000);
    const struct
    {
        const char* name;
        std::vector<Point> centres;
        std::vector<int32_t> radii;
        Point want;
    } cases[] = {
        {"none", {}, {}, to},
        {"around the target", {Point(3000, 3000)}, {100}, to},
        {"around the start: where the line leaves it", {Point(1000, 3000)}, {500}, Point(1500, 3000)},
        {"across the line: the far crossing", {Point(2000, 3000)}, {200}, Point(2200, 3000)},
        {"beside the line: its nearest point", {Point(2000, 3500)}, {200}, Point(2000, 3000)},
        {"the nearest candidate wins", {Point(2000, 3500), Point(1000, 3000)}, {200, 500}, Point(1500, 3000)},
        {"radii beyond the centres are ignored", {Point(1000, 3000)}, {500, 900}, Point(1500, 3000)},
    };
    for (const auto& c : cases)
    {
        const Point r = ClipLineByCircles(from, to, JumpCircles{c.centres, c.radii});
        EXPECT_EQ(r.x, c.want.x) << c.name;
        EXPECT_EQ(r.y, c.want.y) << c.name;
    }
}

TEST(JumpPaths, TurnsAndProbeDirectionsInTheirOrder)
{
    // Turns below the max angle: +a, -a per step of 900, each slowed by the cosine of the turn.
    const struct
    {
        int32_t maxAngle;
        std::vector<int32_t> turns;
    } turns[] = {{0, {}}, {900, {}}, {901, {900, -900}}, {2700, {900, -900, 1800, -1800}}};
    for (const auto& c : turns)
    {
        const std::vector<Point> v = TurnedJumpVelocities(Point(4000, 0, 700), c.maxAngle);
        ASSERT_EQ(v.size(), c.turns.size()) << c.maxAngle;
        for (size_t i = 0; i < v.size(); ++i)
        {
            EXPECT_NEAR(Tamb::Atan2(v[i].y, v[i].x), c.turns[i], 2) << i;
            EXPECT_NEAR(Tamb::Dist2D(Point(0, 0), v[i]), 4000 * std::cos(c.turns[i] / 60.0 * M_PI / 180.0), 3) << i;
            EXPECT_EQ(v[i].z, 700);
        }
    }
    // Any max angle tries each velocity once.
    EXPECT_LE(TurnedJumpVelocities(Point(4000, 0, 700), INT32_MAX).size(), 48u);

    const struct
    {
        int32_t angle, sweep;
        std::vector<int32_t> dirs;
    } probes[] = {
        {0, 0, {0}},
        {600, 0, {600}},
        {0, 1000, {0, 20700, 900, 20600, 1000}},
        {0, 900, {0, 20700, 900}},
        {5400, 1800, {5400, 4500, 6300, 3600, 7200}},
    };
    for (const auto& c : probes)
        EXPECT_EQ(JumpWallDirections(c.angle, c.sweep), c.dirs) << c.angle << " " << c.sweep;
    // A sweep of many turns probes each direction once.
    const std::vector<int32_t> all = JumpWallDirections(0, INT32_MAX);
    EXPECT_LE(all.size(), 27u);
}

TEST_F(JumpTest, ScriptFunctions)
{
    const struct
    {
        const char* call;
        const char* want;
    } cases[] = {
        // Straight up from the ground: lands where it started; the time comes from the rise.
        {"JumpGetPos(point(1000, 3000, 1000), point(0, 0, 1000), 1000, 0)", "1000,3000,1000 2000"},
        {"JumpGetPos(point(1000, 3000, 2000000), point(1000, 0, 1000), 1000, 0)", "none"},
        {"JumpGetPos(point(1000, 3000, -1), point(1000, 0, 1000), 1000, 0)", "none"},
        {"JumpGetPos(point(-1, 3000, 1000), point(1000, 0, 1000), 1000, 0)", "none"},
        {"JumpLineGetPos(point(1000, 3000, 1010), point(3000, 3000, 1010))", "3000,3000,1010"},
        {"JumpLineGetPos(point(1000, 3000, 1010), point(3000, 3000, 1010), {point(1000, 3000)}, {500})",
         "1500,3000,1010"},
        {"JumpLineGetPos(point(-100, 3000, 1000), point(3000, 3000, 1000))", "none"},
        {"JumpWallGetPos(point(1000, 3000, 1100), 0, 0, 1000)", "none"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Run((std::string("return Show(") + c.call + ")").c_str()), c.want) << c.call;
        EXPECT_TRUE(TakeLuaErrors().empty()) << c.call;
    }

    // A wall met head-on: the middle of the three probe hits, facing back toward the start.
    GameObject* wall = Put("Wall", Point(1500, 3000, nJumpGround));
    for (const int32_t sweep : {0, 1000})
        EXPECT_EQ(Run(("return Show(JumpWallGetPos(point(1000, 3000, 1100), 0, " + std::to_string(sweep) + ", 1000))").c_str()),
                  "1500,3000,1114 10800");
    wall->RemoveFromWorld(false, L);
}

TEST_F(JumpTest, TurnedJumpsWhenTheStraightOneFails)
{
    // The start's cell is open; east of it one row of pass cells is blocked. Each jump's first
    // sample lies about 50 units out: the straight one and the turns by 15 degrees land in the
    // blocked row, the turn by 30 degrees in the open one.
    const int32_t b = m_pTerrain->GetBorder();
    auto Block = [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; y += 50)
            for (int32_t x = 1050; x < 4000; x += 50)
                m_pTerrain->GetPassGrid(1)->Set((x - b) / 50, (y - b) / 50, 0);
    };
    const struct
    {
        const char* name;
        int32_t blockFrom, blockTo; // y range of the blocked rows
        int32_t startY;
        bool north; // the turn by +1800 wins, else the one by -1800
    } cases[] = {
        {"+1800 lands first", 2000, 3000, 2980, true},
        {"-1800 when +1800 fails", 3000, 4000, 3020, false},
    };
    for (const auto& c : cases)
    {
        Block(c.blockFrom, c.blockTo);
        const std::string start = "point(1040, " + std::to_string(c.startY) + ", 1000)";
        ASSERT_EQ(Run(("p, t = JumpGetPos(" + start + ", point(1000, 0, 1000), 1000, 2700)").c_str()), "") << c.name;
        EXPECT_EQ(Run("return p ~= nil and p:x() > 1500"), "true") << c.name;
        EXPECT_EQ(Run(c.north ? "return p ~= nil and p:y() > 3000" : "return p ~= nil and p:y() < 3000"), "true")
            << c.name;
        // Without turns: straight up where it stands; with no max angle: nothing.
        EXPECT_EQ(Run(("return Show(JumpGetPos(" + start + ", point(1000, 0, 1000), 1000, 900))").c_str()),
                  "1040," + std::to_string(c.startY) + ",1000 2000")
            << c.name;
        EXPECT_EQ(Run(("return Show(JumpGetPos(" + start + ", point(1000, 0, 1000), 1000, 0))").c_str()), "none")
            << c.name;
        for (int32_t y = 2000; y < 4000; y += 50)
            for (int32_t x = 1050; x < 4000; x += 50)
                m_pTerrain->GetPassGrid(1)->Set((x - b) / 50, (y - b) / 50, 1);
    }
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(JumpTest, BadArgumentsReport)
{
    const struct
    {
        const char* call;
        const char* want;
        const char* name;
    } cases[] = {
        {"JumpGetPos(point(1000, 3000, 1000), point(0, 0, 1000), 1000, 0, {})", "nil", "Kesh::l_JumpGetPos"},
        {"JumpGetPos(point(1000, 3000, 1000), point(0, 0, 1000), 1000)", "nil", "Kesh::l_JumpGetPos"},
        {"JumpGetPos(point(1000, 3000, 1000), {}, 1000, 0)", "nil", "Kesh::l_JumpGetPos"},
        {"JumpGetPos(point(1000, 3000, 1000), point(0, 0, 1000), 'down', 0)", "nil", "Kesh::l_JumpGetPos"},
        {"JumpGetPos(point(1000, 3000, 1000), point(0, 0, 1000), 1000, 0, 5, {})", "nil", "Kesh::l_JumpGetPos"},
        // The flight time divides by the gravity.
        {"JumpGetPos(point(1000, 3000, 1000), point(0, 0, 1000), 0, 0)", "nil", "Kesh::l_JumpGetPos"},
        {"JumpGetPos(point(1000, 3000, 1000), point(0, 0, 1000), -10, 0)", "nil", "Kesh::l_JumpGetPos"},
        {"JumpGetPos(point(1000, 3000, 1000), point(0, 0, 1000), 0.5, 0)", "nil", "Kesh::l_JumpGetPos"},
        {"JumpLineGetPos(point(1000, 3000, 1000), point(3000, 3000, 1000), {})", "0", "Kesh::l_JumpLineGetPos"},
        {"JumpLineGetPos(point(1000, 3000, 1000), 7)", "0", "Kesh::l_JumpLineGetPos"},
        {"JumpWallGetPos(point(1000, 3000, 1100), 0, 0)", "0", "Kesh::l_JumpWallGetPos"},
        {"JumpWallGetPos(point(1000, 3000, 1100), 'left', 0, 100)", "0", "Kesh::l_JumpWallGetPos"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Run((std::string("return tostring((") + c.call + "))").c_str()), c.want) << c.call;
        const std::vector<std::string> e = TakeLuaErrors();
        ASSERT_EQ(e.size(), 1u) << c.call;
        EXPECT_NE(e[0].find(c.name), std::string::npos) << e[0];
    }
}
