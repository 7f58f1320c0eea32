// Collision avoidance on an open 128 x 128 cell map: a unit at (1000, 3200) walking east, agents
// (objects flagged efPathExecObstacle with a path block) standing or gliding around its leg.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "../objects/objTestWorld.h"
#include "Kesh/pathfind/pfMovement.h"
#include "Kesh/pathfind/pfPassMap.h"
#include "Kesh/pathfind/pfPathFinder.h"
#include "Kesh/pathfind/pfPathTask.h"
#include "Kesh/script/luaThreads.h"
#include "Kesh/terrain/geTerrain.h"
#include "pfTestUtil.h"

using Kesh::GameObject;
using Kesh::PathData;
using Tamb::Point;

namespace {

const Point kPos(1000, 3200);

class Avoidance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_World = std::make_unique<kesh_test::TestWorld>();
        m_World->AddClass("Unit", Kesh::cfComponentPath | Kesh::cfComponentEx);
        m_World->AddClass("Agent", Kesh::cfComponentPath | Kesh::cfComponentEx, Kesh::efPathExecObstacle);
        Build(-1);
        Kesh::g_GameTimeWheel.m_nTime = 0;
    }
    void TearDown() override
    {
        Kesh::SetCurrentPathFinder(nullptr);
        m_pFinder.reset();
        m_World.reset();
    }
    // An open map; nBlockedColumn >= 0 blocks that cell column.
    void Build(int nBlockedColumn)
    {
        std::string rows;
        for (int y = 0; y < 128; ++y)
        {
            std::string row(128, '.');
            if (nBlockedColumn >= 0)
                row[size_t(nBlockedColumn)] = '#';
            rows += row + "\n";
        }
        Kesh::PassMapImage image;
        ASSERT_EQ(Kesh::ReadPassMap(rows.data(), rows.size(), image), nullptr);
        ASSERT_EQ(Kesh::BuildPassTerrain(image, m_Terrain), nullptr);
        pf_test::ReadSettings(m_Settings, "pathfind = { { depth = 2000, terrain = 10, road = 5 } }");
        m_Settings.m_pTerrain = &m_Terrain;
        m_pFinder = std::make_unique<Kesh::AStarPathfinder>(&m_Terrain, &m_Settings);
        Kesh::SetCurrentPathFinder(m_pFinder.get());
    }
    GameObject* Place(const char* szClass, const Point& p, int32_t nRadius)
    {
        GameObject* o = m_World->Place(szClass, p);
        o->GetPathData()->m_nCollisionRadius = nRadius;
        return o;
    }
    GameObject* Unit(std::vector<Point> path, int32_t nSpeed = 1000, int32_t nRadius = 50, const char* szClass = "Unit")
    {
        GameObject* o = Place(szClass, kPos, nRadius);
        PathData* b = o->GetPathData();
        b->m_nSpeed = nSpeed;
        b->m_Path = std::move(path);
        return o;
    }

    std::unique_ptr<kesh_test::TestWorld> m_World;
    Kesh::Terrain m_Terrain;
    Kesh::PathfindSettings m_Settings;
    std::unique_ptr<Kesh::AStarPathfinder> m_pFinder;
};

// Legs the step never steers, whatever stands in the way; none of them looks at the map.
TEST_F(Avoidance, LegsLeftAlone)
{
    struct Case
    {
        const char* szName;
        std::vector<Point> path;
        int32_t nSpeed;
    } cases[] = {
        {"shorter than 20", {Point(1015, 3200)}, 1000},
        {"speed 0", {Point(2200, 3200)}, 0},
        {"speed -1 jumps", {Point(2200, 3200)}, -1},
        {"3D step target", {Point(2200, 3200, 0)}, 1000},
        {"leg time rounds to 0", {Point(3000, 3200), Point(1050, 3200)}, 100000},
        {"last stretch under 2R", {Point(1099, 3200)}, 1000},
    };
    Place("Agent", Point(1040, 3200), 50);
    for (const Case& c : cases)
    {
        GameObject* u = Unit(c.path, c.nSpeed);
        EXPECT_FALSE(Kesh::AvoidCollisions(u, u->GetPathData(), kPos)) << c.szName;
        EXPECT_EQ(u->GetPathData()->m_Path, c.path) << c.szName;
        EXPECT_EQ(Kesh::GetNearbyAgentCount(), 0) << c.szName;
        u->RemoveFromWorld(false, nullptr);
    }
}

TEST_F(Avoidance, StandingAgentGivesAFifteenDegreeDetour)
{
    Place("Agent", Point(1700, 3200), 50);
    GameObject* u = Unit({Point(2200, 3200)});
    ASSERT_TRUE(Kesh::AvoidCollisions(u, u->GetPathData(), kPos));
    const std::vector<Point>& path = u->GetPathData()->m_Path;
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0], Point(2200, 3200));
    // The whole wanted 900 turned by 2700 / 3 arc-minutes: the stop short of the agent (2/3 of
    // it, straight) deviates more.
    EXPECT_NEAR(path[1].x, 1000 + 869, 3);
    EXPECT_NEAR(std::abs(path[1].y - 3200), 233, 3);
    EXPECT_EQ(Kesh::GetNearbyAgentCount(), 1);
}

TEST_F(Avoidance, DetoursStayOnTheMap)
{
    // Near the map's lower edge: of the two equal 15 degree turns the first ends at y -13,
    // whose cell reads as row 0.
    Place("Agent", Point(1700, 220), 50);
    GameObject* u = Place("Unit", Point(1000, 220), 50);
    PathData* b = u->GetPathData();
    b->m_nSpeed = 1000;
    b->m_Path = {Point(2200, 220)};
    ASSERT_TRUE(Kesh::AvoidCollisions(u, b, Point(1000, 220)));
    ASSERT_EQ(b->m_Path.size(), 2u);
    EXPECT_NEAR(b->m_Path[1].y, 220 + 233, 3);
}

TEST_F(Avoidance, CrossingAgentIsPassedOnItsPredictedTrack)
{
    // Gliding south to north across the leg: over the unit's 1200 ms it moves 1200 units.
    GameObject* a = Place("Agent", Point(1600, 2700), 50);
    a->SetPos(Point(1600, 3700), 0, 1000);
    GameObject* u = Unit({Point(2200, 3200)});
    ASSERT_TRUE(Kesh::AvoidCollisions(u, u->GetPathData(), kPos));
    const std::vector<Point>& path = u->GetPathData()->m_Path;
    ASSERT_EQ(path.size(), 2u);
    const Point q = path[1];
    // At most 60 degrees off the wanted direction (east).
    const double angle = std::atan2(double(q.y - kPos.y), double(q.x - kPos.x)) * 180.0 / M_PI;
    EXPECT_LE(std::abs(angle), 60.0 + 0.1);
    // Relative to the agent the unit moves from kPos to q - (0, 1200): that track clears it.
    const double ax = 1600 - kPos.x, ay = 2700 - kPos.y;
    const double dx = q.x - kPos.x, dy = q.y - 1200 - kPos.y;
    const double s = std::clamp((ax * dx + ay * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    EXPECT_GE(std::hypot(ax - s * dx, ay - s * dy), 100.0 - 1.0);
}

TEST_F(Avoidance, AgentsCountedAndSkipped)
{
    // The unit itself, flagged as an agent, is never recorded.
    GameObject* self = Unit({Point(2200, 3200)}, 1000, 50, "Agent");
    EXPECT_FALSE(Kesh::AvoidCollisions(self, self->GetPathData(), kPos));
    EXPECT_EQ(Kesh::GetNearbyAgentCount(), 0);
    self->RemoveFromWorld(false, nullptr);
    // 33 agents around the leg: the first 32 the map visits are weighed.
    for (int i = 0; i < 33; ++i)
        Place("Agent", Point(1100 + 30 * i, 3900), 10);
    GameObject* u = Unit({Point(2200, 3200)});
    EXPECT_FALSE(Kesh::AvoidCollisions(u, u->GetPathData(), kPos));
    EXPECT_EQ(Kesh::GetNearbyAgentCount(), 32);
}

TEST_F(Avoidance, BlockedLookAheadLeavesThePath)
{
    // Cell column 55 (x 2750 .. 2799) lies between every candidate and the look-ahead point.
    Build(55);
    Place("Agent", Point(1700, 3200), 50);
    const std::vector<Point> path = {Point(3020, 3200), Point(2200, 3200)};
    GameObject* u = Unit(path);
    EXPECT_FALSE(Kesh::AvoidCollisions(u, u->GetPathData(), kPos));
    EXPECT_EQ(u->GetPathData()->m_Path, path);
}

TEST_F(Avoidance, NegativeRadiiDivideByAtLeastOne)
{
    // Combined radius -1 for an agent on the unit's own spot: every candidate's closest record.
    Place("Agent", kPos, 59);
    Place("Agent", Point(1700, 3200), 161);
    GameObject* u = Unit({Point(2200, 3200)}, 1000, -60);
    EXPECT_TRUE(Kesh::AvoidCollisions(u, u->GetPathData(), kPos));
}

} // namespace
