#include <atomic>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../objects/objTestWorld.h"
#include "Kesh/pathfind/pfDestlock.h"
#include "Kesh/pathfind/pfPassMap.h"
#include "Kesh/pathfind/pfPathFinder.h"
#include "Kesh/pathfind/pfPathTask.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/tbTask.h"
#include "pfTestUtil.h"

using Kesh::GameObject;
using Kesh::PathData;
using Tamb::Box;
using Tamb::Point;

namespace {

// Objects on a map with a unit class (path block), the lock class and a resting class, and a
// path finder over an open pass map of the same size.
class PathWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_World = std::make_unique<kesh_test::TestWorld>();
        m_World->AddClass("Unit", Kesh::cfComponentPath);
        m_World->AddClass("Destlock", Kesh::cfComponentCustomData, Kesh::efDestlock);
        std::string rows;
        for (int y = 0; y < 128; ++y)
            rows += std::string(128, y == 64 ? '#' : '.') + "\n";
        rows[64 * 129 + 100] = '.'; // one gap in the wall
        Kesh::PassMapImage image;
        ASSERT_EQ(Kesh::ReadPassMap(rows.data(), rows.size(), image), nullptr);
        ASSERT_EQ(Kesh::BuildPassTerrain(image, m_Terrain), nullptr);
        pf_test::ReadSettings(m_Settings, "pathfind = { { depth = 20000, terrain = 10, road = 5, task_sleep = 20 } }");
        m_Settings.m_pTerrain = &m_Terrain;
        m_pFinder = std::make_unique<Kesh::AStarPathfinder>(&m_Terrain, &m_Settings);
    }
    void TearDown() override
    {
        Kesh::WaitForPathTask();
        Kesh::ClearDestlocks();
        m_pFinder.reset();
        m_World.reset();
    }
    GameObject* Unit(const Point& p, uint32_t uFlags = 0, int32_t nLockRadius = 100)
    {
        GameObject* o = m_World->Place("Unit", p);
        PathData* b = o->GetPathData();
        b->m_uStatus.store(uFlags);
        b->m_nDestlockRadius = nLockRadius;
        return o;
    }
    GameObject* Lock(const Point& p, int32_t nRadius, int32_t nClaim)
    {
        GameObject* o = Kesh::PlaceDestlock(p, nRadius);
        // The path task may already see the lock: the claim is stored the way the engine stores it.
        std::atomic_ref<uint32_t>(o->GetCustomData()->m_Words[1]).store(uint32_t(nClaim), std::memory_order_relaxed);
        return o;
    }

    std::unique_ptr<kesh_test::TestWorld> m_World;
    Kesh::Terrain m_Terrain;
    Kesh::PathfindSettings m_Settings;
    std::unique_ptr<Kesh::AStarPathfinder> m_pFinder;
};

TEST_F(PathWorld, DestlockTests)
{
    const Point goal(3000, 3000);
    Lock(goal, 100, 1000); // its unit is 1000 from the goal
    struct Case
    {
        const char* szName;
        Point unit;
        uint32_t uFlags;
        int32_t nRadius;
        Point at;
        bool bFree;
    } cases[] = {
        {"no movement flags", Point(2000, 3000), 0, 100, goal, true},
        {"farther than the lock's unit", Point(1000, 3000), Kesh::pfmDestlock, 100, goal, false},
        {"as far as the lock's unit", Point(2000, 3000), Kesh::pfmDestlock, 100, goal, false},
        {"strictly closer", Point(2500, 3000), Kesh::pfmDestlock, 100, goal, true},
        {"exactly at the sum of the radii", Point(500, 3000), Kesh::pfmDestlock, 100, Point(3200, 3000), false},
        {"one beyond the sum", Point(500, 3000), Kesh::pfmDestlock, 100, Point(3201, 3000), true},
        {"smart within 4500", Point(0, 3000), Kesh::pfmDestlockSmart, 100, goal, false},
        {"smart at 4500", Point(0, 7500), Kesh::pfmDestlockSmart, 100, Point(0, 3000), true},
    };
    Lock(Point(0, 3000), 100, 0);
    for (const Case& c : cases)
    {
        GameObject* u = Unit(c.unit, c.uFlags, c.nRadius);
        EXPECT_EQ(Kesh::IsDestlockFree(c.at, u), c.bFree) << c.szName;
        u->RemoveFromWorld(false, nullptr);
    }
    EXPECT_TRUE(Kesh::IsDestlockFree(goal, nullptr));
}

TEST_F(PathWorld, RestingUnitsBlockWithoutALock)
{
    // Found within the lock radius plus "const.PathMaxUnitRadius" (100) of the point.
    GameObject* resting = Unit(Point(5000, 5000), 0, 80);
    resting->SetEnumFlags(Kesh::efResting);
    GameObject* mover = Unit(Point(1000, 1000), Kesh::pfmDestlock, 100);
    EXPECT_FALSE(Kesh::IsDestlockFree(Point(5180, 5000), mover));
    EXPECT_TRUE(Kesh::IsDestlockFree(Point(5181, 5000), mover));
    // Its own block does not count for the resting unit itself.
    resting->GetPathData()->m_uStatus.store(Kesh::pfmDestlock);
    EXPECT_TRUE(Kesh::IsDestlockFree(Point(5000, 5000), resting));
}

TEST_F(PathWorld, LockPlacedMovedAndRemoved)
{
    GameObject* u = Unit(Point(1000, 1000), Kesh::pfmDestlock | 0x2000, 120);
    PathData* b = u->GetPathData();
    b->m_Path = {Point(4000, 1000), Point(1000, 1000)};
    Kesh::UpdateDestlock(u, b);
    GameObject* lock = b->m_pDestlock;
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->GetPos().x, 4000);
    EXPECT_EQ(lock->GetCustomData()->m_Words[0], 120u);
    EXPECT_EQ(lock->GetCustomData()->m_Words[1], 3000u);
    b->m_Path[0] = Point(5000, 1000);
    Kesh::UpdateDestlock(u, b);
    EXPECT_EQ(b->m_pDestlock, lock);
    EXPECT_EQ(lock->GetPos().x, 5000);
    b->m_uStatus.fetch_or(0x200); // a direct path wants no lock
    Kesh::UpdateDestlock(u, b);
    EXPECT_EQ(b->m_pDestlock, nullptr);
    EXPECT_FALSE(lock->IsAlive());
}

TEST_F(PathWorld, RangedSearchAroundLocks)
{
    // A band of 300 to 500 around the goal, open, closed east of the goal by locks 100 apart, or
    // closed all round. A closed band ends the search once two thirds of its cells were refused,
    // long before the node budget.
    const Point goal(3000, 1500);
    struct Case
    {
        const char* szName;
        int32_t nLocksFromX; // locks over the band east of this x; INT32_MAX none
        bool bFound;
    } cases[] = {
        {"open band", INT32_MAX, true},
        {"east half locked", goal.x, true},
        {"whole band locked", INT32_MIN, false},
    };
    for (const Case& c : cases)
    {
        std::vector<GameObject*> locks;
        for (int32_t y = goal.y - 600; y <= goal.y + 600; y += 100)
            for (int32_t x = goal.x - 600; x <= goal.x + 600; x += 100)
            {
                const int64_t d = Tamb::Dist2D(Point(x, y), goal);
                if (x >= c.nLocksFromX && d >= 200 && d <= 600)
                    locks.push_back(Lock(Point(x, y), 100, 0));
            }
        GameObject* u = Unit(Point(800, 1500), Kesh::pfmDestlock, 50);
        std::vector<Point> path;
        const int32_t r = m_pFinder->FindPath(u->GetPos(), {goal}, 0, 500, 300, u, path);
        EXPECT_EQ(r == 0x2000, c.bFound) << c.szName << " " << r;
        if (c.bFound)
        {
            ASSERT_FALSE(path.empty()) << c.szName;
            const int64_t d = Tamb::Dist2D(path.front(), goal);
            EXPECT_TRUE(d >= 300 && d <= 500) << c.szName << " " << d;
            EXPECT_TRUE(Kesh::IsDestlockFree(path.front(), u)) << c.szName;
        }
        else
        {
            EXPECT_LT(m_pFinder->GetNodeCount(), 20000 / 4) << c.szName;
        }
        u->RemoveFromWorld(false, nullptr);
        for (GameObject* o : locks)
            o->RemoveFromWorld(false, nullptr);
    }
}

TEST_F(PathWorld, PassabilityChangesInvalidateCrossingPaths)
{
    GameObject* u = Unit(Point(1000, 1000), 0x2000);
    PathData* b = u->GetPathData();
    b->m_Path = {Point(3000, 1000), Point(1000, 1000), Point(1000, 3000)};
    Kesh::RegisterDestlocker(u, b);
    ASSERT_TRUE(Kesh::IsPathFollower(u));
    EXPECT_EQ(b->m_PathBounds, Box(Point(1000, 1000, INT32_MAX), Point(3000, 3000, INT32_MAX)));
    struct Case
    {
        const char* szName;
        Box box;
        bool bCrosses;
    } cases[] = {
        {"across the first leg", Box(Point(2000, 900), Point(2100, 1100)), true},
        {"across the second leg", Box(Point(900, 2000), Point(1100, 2100)), true},
        {"beside the path", Box(Point(2000, 2000), Point(2500, 2500)), false},
        {"touching the corner point only", Box(Point(1000, 1000), Point(1100, 1100)), false},
        {"outside the bounds", Box(Point(5000, 5000), Point(6000, 6000)), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Kesh::PathCrossesBox(b, c.box), c.bCrosses) << c.szName;

    Kesh::InvalidatePathsInBox(Box(Point(2000, 2000), Point(2000, 2000))); // empty
    Kesh::InvalidatePathsInBox(Box(Point(2100, 1100), Point(2000, 900)));  // inverted
    EXPECT_EQ(b->m_nMaxRange, 0);
    Kesh::InvalidatePathsInBox(Box(Point(2000, 900), Point(2100, 1100)));
    EXPECT_EQ(b->m_nMaxRange, -1);
    EXPECT_EQ(b->m_nMinRange, 1);

    // A moved object keeps its place in the follower set.
    GameObject* moved = u->Reallocate(Kesh::cfComponentPath | Kesh::cfComponentCustomData);
    ASSERT_NE(moved, u);
    EXPECT_TRUE(Kesh::RekeyPathFollower(u, moved->GetPathData(), moved));
    EXPECT_TRUE(Kesh::IsPathFollower(moved));
    EXPECT_FALSE(Kesh::IsPathFollower(u));
    EXPECT_FALSE(Kesh::RekeyPathFollower(u, moved->GetPathData(), moved));
    Kesh::UnregisterDestlocker(moved, moved->GetPathData());
    EXPECT_FALSE(Kesh::IsPathFollower(moved));
    EXPECT_EQ(moved->GetPathData()->m_uStatus.load() & 0x1000, 0u);
}

// Requests queued from this thread are served in order by the path task; a full ring makes the
// producer run queued tasks; WaitForPathTask returns with the ring drained.
void RunRequests(int nWorkers, int nUnits, kesh_test::TestWorld& world, uint32_t uFlags)
{
    Tamb::g_CPUTaskQueue.StartThreads(nWorkers, 262144);
    std::vector<GameObject*> units;
    for (int i = 0; i < nUnits; ++i)
    {
        GameObject* u = world.Place("Unit", Point(500 + 40 * (i % 100), 500 + 20 * (i / 100)));
        PathData* b = u->GetPathData();
        b->m_uStatus.store(uFlags);
        b->m_nDestlockRadius = 60;
        b->m_Start = u->GetPos();
        b->m_Destinations = {Point(600 + 30 * (i % 150), 5500)};
        units.push_back(u);
    }
    for (GameObject* u : units)
        Kesh::RequestPath(u, u->GetPathData());
    Kesh::WaitForPathTask();
    EXPECT_EQ(Kesh::GetQueuedPathRequests(), 0);
    for (GameObject* u : units)
    {
        const uint32_t st = u->GetPathData()->m_uStatus.load();
        EXPECT_EQ(st & 0xC000, 0xC000u);
        EXPECT_EQ(st & 0x2000, 0x2000u);
        EXPECT_EQ(u->GetPathData()->m_Path.back(), u->GetPos());
    }
    // Reset returns the block to its empty state and keeps the movement flags.
    PathData* b = units[0]->GetPathData();
    Kesh::ResetPathRequest(b);
    EXPECT_EQ(b->m_uStatus.load(), uFlags | 0x800);
    EXPECT_TRUE(b->m_Path.empty());
    EXPECT_EQ(b->m_Start, ptInvalidPos);
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
}

TEST_F(PathWorld, RequestsWithoutWorkersFillTheRing)
{
    // No worker: the 512th request and the waits run the path task on this thread.
    RunRequests(0, 700, *m_World, 0);
}

TEST_F(PathWorld, PathTaskThreads)
{
    // Workers search while this thread queues; the lock tests read the other units.
    RunRequests(2, 200, *m_World, Kesh::pfmDestlock);
}

// The engine's hooks the map's garbage step and removals use, without a realm.
class PathTaskServices final : public Kesh::IObjectServices
{
public:
    PathTaskServices() { Kesh::SetObjectServices(this); }
    ~PathTaskServices() override { Kesh::SetObjectServices(nullptr); }
    void WaitForObjectPath(GameObject* o) override
    {
        if (PathData* p = o->GetPathData())
            Kesh::WaitForObjectPath(p);
    }
    bool IsPathTaskBusy() override { return Kesh::IsPathTaskBusy(); }
    void WaitForPathTask() override { Kesh::WaitForPathTask(); }
};

TEST_F(PathWorld, GarbageWaitsForThePathTask)
{
    // No worker: the queued request keeps the task busy until this thread waits for it, so the
    // removed lock must outlast any number of garbage steps until then.
    PathTaskServices services;
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Kesh::CMap* pMap = m_World->Map();
    GameObject* u = Unit(Point(1000, 1000), Kesh::pfmDestlock);
    PathData* b = u->GetPathData();
    b->m_Start = u->GetPos();
    b->m_Destinations = {Point(5000, 6000)};
    Kesh::RequestPath(u, b);
    ASSERT_TRUE(Kesh::IsPathTaskBusy());
    Lock(Point(3000, 3000), 100, 10)->RemoveFromWorld(false, nullptr);
    for (int i = 0; i < 6; ++i)
        pMap->CollectGarbage();
    EXPECT_EQ(pMap->GetPendingCount(), 1u);
    Kesh::WaitForPathTask();
    EXPECT_FALSE(Kesh::IsPathTaskBusy());
    for (int i = 0; i < 4; ++i)
        pMap->CollectGarbage();
    EXPECT_EQ(pMap->GetPendingCount(), 0u);
    EXPECT_EQ(b->m_uStatus.load() & 0xA000, 0xA000u);
}

TEST_F(PathWorld, SearchesBesideMovingUnitsAndLocks)
{
    // Workers run lock tests over the map while this thread renews requests, moves idle units,
    // places, moves and removes locks (chunks taken, compacted and released under the walks)
    // and runs the garbage step.
    PathTaskServices services;
    Tamb::g_CPUTaskQueue.StartThreads(2, 262144);
    Kesh::CMap* pMap = m_World->Map();
    std::vector<GameObject*> units, locks;
    for (int i = 0; i < 200; ++i)
    {
        GameObject* u = Unit(Point(300 + 60 * (i % 100), 300 + 60 * (i / 100)), Kesh::pfmDestlock, 60);
        units.push_back(u);
        PathData* b = u->GetPathData();
        b->m_Start = u->GetPos();
        b->m_Destinations = {Point(300 + 60 * (i % 100), 5500 + 60 * (i / 100))};
        Kesh::RequestPath(u, b);
    }
    uint32_t seed = 7;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    int nRenewed = 0;
    for (int round = 0; round < 15; ++round)
    {
        // Some search done since the last round.
        Kesh::WaitForObjectPath(units[size_t(round * 7) % units.size()]->GetPathData());
        for (int k = 0; k < 10; ++k)
        {
            const Point p(int32_t(200 + next(6000)), int32_t(5200 + next(800)));
            if (locks.size() < 20 || next(3) == 0)
                locks.push_back(Lock(p, int32_t(40 + next(40)), int32_t(next(4000))));
            else if (next(2) == 0)
                locks[next(uint32_t(locks.size()))]->SetPosNow(p);
            else
            {
                const size_t j = next(uint32_t(locks.size()));
                locks[j]->RemoveFromWorld(false, nullptr);
                locks[j] = locks.back();
                locks.pop_back();
            }
        }
        for (GameObject* u : units)
        {
            PathData* b = u->GetPathData();
            if (!(b->m_uStatus.load(std::memory_order_acquire) & Kesh::pfsDone))
                continue;
            // Found paths end at their start; a goal every lock closed may leave none.
            if (b->m_uStatus.load() & 0x2000)
            {
                EXPECT_EQ(b->m_Path.empty() ? ptInvalidPos : b->m_Path.back(), b->m_Start);
            }
            u->SetPosNow(Point(u->GetPos().x, int32_t(300 + next(4000))));
            Kesh::ResetPathRequest(b);
            b->m_uStatus.store(Kesh::pfmDestlock);
            b->m_Start = u->GetPos();
            b->m_Destinations = {Point(u->GetPos().x, 5500 + int32_t(next(400)))};
            Kesh::RequestPath(u, b);
            ++nRenewed;
        }
        pMap->CollectGarbage();
    }
    Kesh::WaitForPathTask();
    for (GameObject* u : units)
        EXPECT_EQ(u->GetPathData()->m_uStatus.load() & Kesh::pfsDone, Kesh::pfsDone);
    EXPECT_GT(nRenewed, 0);
    EXPECT_TRUE(pMap->Check());
    for (int i = 0; i < 4; ++i)
        pMap->CollectGarbage();
    EXPECT_EQ(pMap->GetPendingCount(), 0u);
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
}

TEST_F(PathWorld, TunnelChangesWaitForSearches)
{
    // Searches read the tunnel entries; updates and removals happen between them.
    Tamb::g_CPUTaskQueue.StartThreads(2, 262144);
    const Point in(5025, 3025), out(5025, 3475);
    Kesh::AStarPathfinder::AddTunnel(&m_Settings, 9, in, out, 10, 1, 0);
    std::vector<GameObject*> units;
    for (int i = 0; i < 60; ++i)
    {
        GameObject* u = Unit(Point(1000 + 50 * i, 1000));
        PathData* b = u->GetPathData();
        b->m_Start = u->GetPos();
        b->m_Destinations = {Point(1000 + 50 * i, 5000)};
        units.push_back(u);
    }
    for (int round = 0; round < 5; ++round)
    {
        for (GameObject* u : units)
        {
            Kesh::WaitForObjectPath(u->GetPathData());
            Kesh::ResetPathRequest(u->GetPathData());
            u->GetPathData()->m_Start = u->GetPos();
            u->GetPathData()->m_Destinations = {Point(u->GetPos().x, 5000)};
            Kesh::RequestPath(u, u->GetPathData());
        }
        EXPECT_TRUE(Kesh::AStarPathfinder::UpdateTunnel(&m_Settings, 9, in, out, 10 + round, 1, round));
    }
    EXPECT_TRUE(Kesh::AStarPathfinder::RemoveTunnels(&m_Settings, 9));
    Kesh::WaitForPathTask();
    for (GameObject* u : units)
        EXPECT_EQ(u->GetPathData()->m_uStatus.load() & 0xA000, 0xA000u);
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
}

TEST_F(PathWorld, ObjectWaitsForItsOwnRequest)
{
    Tamb::g_CPUTaskQueue.StartThreads(1, 262144);
    GameObject* u = Unit(Point(1000, 1000));
    PathData* b = u->GetPathData();
    b->m_Start = u->GetPos();
    b->m_Destinations = {Point(5000, 6000)};
    Kesh::RequestPath(u, b);
    Kesh::WaitForObjectPath(b);
    EXPECT_EQ(b->m_uStatus.load() & 0xE000, 0xE000u);
    // A request of an object no longer alive gets no search, only the done bit.
    Kesh::ResetPathRequest(b);
    b->m_Start = u->GetPos();
    b->m_Destinations = {Point(5000, 6000)};
    u->m_uEnumFlags &= ~Kesh::efAlive;
    Kesh::RequestPath(u, b);
    Kesh::WaitForObjectPath(b);
    EXPECT_EQ(b->m_uStatus.load() & 0xE000, 0xC000u);
    u->m_uEnumFlags |= Kesh::efAlive;
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
}

} // namespace
