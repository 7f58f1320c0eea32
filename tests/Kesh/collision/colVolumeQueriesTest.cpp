// The cylinder and cone obstacle queries, at once and on "IO Task" workers. The test thread
// plays the game thread: it holds the game lock while scripts run and objects change.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Kesh/app/appGameApp.h"
#include "Kesh/script/luaGameLock.h"
#include "Kesh/collision/colVolumeQueries.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaAsync.h"
#include "Tamb/base/tbTask.h"
#include "collision/colQueryFixture.h"

using namespace Kesh;
using Tamb::Point;

namespace {

// Runs the queries from Lua and gathers their answers, whichever way they come. A nil first
// argument answers in the call itself, and Answer turns that into text; true or 1 queues the query
// and returns nil and an op id. A queued answer arrives when AsyncOpsProcess runs under the game
// lock, where AsyncOpDone files it in Done by that id and raises DoneCount. Tests start the
// workers they need, and TearDown stops them before the Lua state goes.
class VolumeQueries : public col_test::CollisionWorldTest
{
protected:
    void SetUp() override
    {
        CollisionWorldTest::SetUp();
        // table.pack stores the value count in n, so an answer that begins with nil keeps its true
        // length; # could not be relied on there. In Answer, select("#") likewise tells "returned
        // nothing" from "returned nil".
        ASSERT_EQ(Run(R"(
            Done, DoneCount = {}, 0
            function AsyncOpDone(id, ...) Done[id] = table.pack(...); DoneCount = DoneCount + 1 end
            -- What a call returned: "-" for nothing, the text for one value, else the object count.
            function Answer(...)
                local n, r1, r2 = select("#", ...), ...
                if n == 0 then return "-" end
                if n == 1 then return tostring(r1) end
                assert(r1 == nil and type(r2) == "table")
                return #r2
            end
        )"),
                  "");
    }
    void TearDown() override
    {
        // Order matters: the workers are stopped and joined first, so none is still running when
        // the last pass handles what they finished, and that pass needs L, so it precedes the base
        // TearDown.
        Tamb::g_IOTaskQueue.StartThreads(0, 0);
        Tamb::g_IOTaskQueue.JoinRetiredThreads();
        {
            Tamb::CritSecLock lock(g_GameLock);
            AsyncOpsProcess(L);
        }
        CollisionWorldTest::TearDown();
    }
    std::string Locked(const std::string& code)
    {
        Tamb::CritSecLock lock(g_GameLock);
        return Run(code.c_str());
    }
    // Passes AsyncOpsProcess under the game lock until n ops have been reported.
    void AwaitDone(int n)
    {
        // DoneCount runs from SetUp and is compared for equality, so n is the test's total so far,
        // not the number since the last call. The lock is dropped before the yield, so the wait
        // does not hold it between passes.
        for (;;)
        {
            {
                Tamb::CritSecLock lock(g_GameLock);
                AsyncOpsProcess(L);
                if (Run("return DoneCount") == std::to_string(n))
                    return;
            }
            std::this_thread::yield();
        }
    }
};

} // namespace

TEST(VolumeQueryGeometry, TrimmedFarPointLiesTrimBeforeTheEnd)
{
    // The point moves back along the segment: (300, 400) is 500 long, so a trim of 100 keeps 4/5
    // and gives (240, 320). When a has no height, the length is taken in the plane and the result
    // has no height either, as in the row ending at (900, 0).
    const struct
    {
        Point a, b;
        int32_t trim;
        Point want;
    } cases[] = {
        {Point(0, 0, 0), Point(1000, 0, 0), 100, Point(900, 0, 0)},
        {Point(0, 0, 0), Point(1000, 0, 0), 0, Point(1000, 0, 0)},
        {Point(0, 0, 0), Point(300, 400, 0), 100, Point(240, 320, 0)},
        {Point(0, 0), Point(1000, 0, 50), 100, Point(900, 0)},
        // Halves away from zero: 3 * 1 / 2 = 1.5.
        {Point(0, 0, 0), Point(-3, 0, 0), 1, Point(-2, 0, 0)},
        {Point(10, 10, 500), Point(10, 10, 0), 100, Point(10, 10, 100)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrimmedFarPoint(c.a, c.b, c.trim), c.want) << c.a.x << "->" << c.b.x << " trim " << c.trim;
}

TEST_F(VolumeQueries, AtOnce)
{
    Put("Wall", Point(3000, 3000, 1000));  // plane x = 3000, y 2500..3500, z 1000..2000
    Put("Tower", Point(1500, 1500, 1000)); // walk square at 5000, selection triangle at 1000
    const char* cyl = "async.AsyncIntersectCylinderWithObstacles(nil, ";
    const char* cone = "async.AsyncIntersectConeWithObstacles(nil, ";
    // The wall's top is at 2000. An axis at 2200 with radius 100 reaches down to 2100 and misses;
    // radius 250 reaches 1950 and hits. A cone's radius grows along the axis: 10 to 600 is 305
    // halfway, at the wall, reaching 1895. Kind mask 132 is 128 + 4, so two kinds can answer for
    // the tower, while 4 alone leaves one.
    const struct
    {
        const char* fn;
        const char* args;
        const char* want;
        const char* report; // the condition reported, or null
    } cases[] = {
        {cyl, "point(2500, 3000, 1500), point(3500, 3000, 1500), 100", "1", nullptr},
        {cyl, "point(2500, 3000, 1500), point(3500, 3000, 1500), 100, 0, 5, 400", "1", nullptr},
        {cyl, "point(2500, 3000, 1500), point(3500, 3000, 1500), 100, 0, 5, 600", "-", nullptr},
        {cyl, "point(2500, 3000, 1500), point(3500, 3000, 1500), 100, 0, 5, 1000", "-", nullptr},
        {cyl, "point(2500, 3000, 1500), point(3500, 3000, 1500), 100, 0, 5, 5000", "-", nullptr},
        {cyl, "point(2500, 3000, 2200), point(3500, 3000, 2200), 100", "-", nullptr},
        {cyl, "point(2500, 3000, 2200), point(3500, 3000, 2200), 250", "1", nullptr},
        // Required flags the wall lacks, and a kind mask without collision.
        {cyl, "point(2500, 3000, 1500), point(3500, 3000, 1500), 100, 0x4000", "-", nullptr},
        {cyl, "point(2500, 3000, 1500), point(3500, 3000, 1500), 100, 0, 4", "-", nullptr},
        // One entry per kind that touches: walk and selection.
        {cyl, "point(1500, 1500, 500), point(1500, 1500, 5500), 100, 0, 132", "2", nullptr},
        {cyl, "point(1500, 1500, 500), point(1500, 1500, 5500), 100, 0, 4", "1", nullptr},
        {cyl, "point(1500, 1500, 5500), point(1500, 1500, 500), 100, 0, 132", "2", nullptr},
        {cyl, "point(1500, 1500, 500), point(1500, 1500, 500), 100, 0, 132", "-", nullptr},
        {cone, "point(2500, 3000, 1500), point(3500, 3000, 1500), 10, 300", "1", nullptr},
        {cone, "point(3500, 3000, 1500), point(2500, 3000, 1500), 300, 10, 0, 5, true", "1", nullptr},
        // The bounding cylinder (300) reaches the wall's top at 2000, the cone (155 there) not.
        {cone, "point(2500, 3000, 2200), point(3500, 3000, 2200), 10, 300", "-", nullptr},
        {cone, "point(2500, 3000, 2200), point(3500, 3000, 2200), 10, 600", "1", nullptr},
        {cone, "point(2500, 3000, 1500), point(3500, 3000, 1500), 100, 100", "bad params", "nRadiusA != nRadiusB"},
        {cone, "point(2500, 3000, 1500), point(3500, 3000, 1500), 10, 300, 0, 5, 1", "bad params", ""},
        {cone, "point(2500, 3000, 1500), point(3500, 3000, 1500)", "bad params", ""},
        {cyl, "point(2500, 3000, 1500), 7, 100", "bad params", ""},
    };
    for (const auto& c : cases)
    {
        const std::string code = std::string("return Answer(") + c.fn + c.args + "))";
        EXPECT_EQ(Run(code.c_str()), c.want) << code;
        // Taking the errors in each pass empties the list, so the count below belongs to this call
        // alone.
        const std::vector<std::string> e = TakeLuaErrors();
        ASSERT_EQ(e.size(), c.report ? 1u : 0u) << code;
        if (c.report)
        {
            EXPECT_NE(e[0].find("::ReadParams"), std::string::npos) << e[0];
            // An empty report matches every message, so those rows check only that one error came
            // from ReadParams.
            EXPECT_NE(e[0].find(c.report), std::string::npos) << e[0];
        }
    }
    EXPECT_EQ(g_nObstacleTasks.load(), 0);
}

TEST_F(VolumeQueries, QueuedQueriesHoldTheInFlightCount)
{
    // With no workers the queue stands still, so the count of 2 below does not depend on timing.
    Tamb::g_IOTaskQueue.StartThreads(0, 0);
    Tamb::g_IOTaskQueue.JoinRetiredThreads();
    SetGlobalObject("wall", Put("Wall", Point(3000, 3000, 1000)));
    // The last call has equal radii and is refused before it is queued, so it adds nothing to the
    // in-flight count.
    ASSERT_EQ(Locked(R"(
        local r1, hit = async.AsyncIntersectCylinderWithObstacles(true, point(2500, 3000, 1500), point(3500, 3000, 1500), 100)
        local r2, miss = async.AsyncIntersectConeWithObstacles(1, point(100, 100, 100), point(900, 100, 100), 10, 50)
        assert(r1 == nil and r2 == nil and type(hit) == "number" and type(miss) == "number")
        Hit, Miss = hit, miss
        local bad = async.AsyncIntersectConeWithObstacles(true, point(0, 0, 0), point(1, 0, 0), 5, 5)
        assert(bad == "bad params", tostring(bad))
    )"),
              "");
    TakeLuaErrors();
    // Nothing runs the queue yet: both queries are in flight.
    EXPECT_EQ(g_nObstacleTasks.load(), 2);
    Tamb::g_IOTaskQueue.StartThreads(2, 0);
    AwaitDone(2);
    EXPECT_EQ(g_nObstacleTasks.load(), 0);
    // The hit reports nil and the object list, two values; the miss reports no values at all,
    // hence n is 0.
    EXPECT_EQ(Locked("local d = Done[Hit] return d.n, d[1], #d[2], d[2][1] == wall, Done[Miss].n"), "2,nil,1,true,0");
}

TEST_F(VolumeQueries, WorkersRaceMovesAndRemovals)
{
    Tamb::g_IOTaskQueue.StartThreads(3, 0);
    std::vector<GameObject*> walls;
    // The walls stand at x 1000 to 5400, all across the queries' axis from 500 to 6000.
    for (int i = 0; i < 12; ++i)
        walls.push_back(Put("Wall", Point(1000 + 400 * i, 3000, 1000)));
    // nPerRound must equal the Lua loop's 8: AwaitDone waits for exactly 6 * 8 = 48 reports.
    constexpr int nRounds = 6, nPerRound = 8;
    for (int round = 0; round < nRounds; ++round)
    {
        Tamb::CritSecLock lock(g_GameLock);
        ASSERT_EQ(Run(R"(
            for i = 1, 8 do
                local a, b = point(500, 3000, 1500), point(6000, 3000, 1500)
                local r1, id
                if i % 2 == 0 then
                    r1, id = async.AsyncIntersectConeWithObstacles(true, a, b, 100, 300)
                else
                    r1, id = async.AsyncIntersectCylinderWithObstacles(true, a, b, 100)
                end
                assert(r1 == nil and type(id) == "number")
            end
        )"),
                  "");
        // The game thread moves and removes objects while the queries run.
        for (size_t i = 0; i < walls.size(); ++i)
        {
            if (!walls[i])
                continue;
            // Walls 0, 3, 6 and 9 go in rounds 0 to 3; rounds 4 and 5 only move the rest. The
            // moves shift y by at most 50, and a wall reaches 500 to either side, so the survivors
            // stay in the queries' way.
            if (i % 3 == 0 && int(i / 3) == round) // four of the twelve go, one per round
            {
                walls[i]->RemoveFromWorld(false, L);
                walls[i] = nullptr;
            }
            else
                walls[i]->SetPosNow(Point(1000 + 400 * int32_t(i), 3000 + 10 * round, 1000));
        }
        // Collection runs in the same hold of the lock as the removals, while queries of this or
        // earlier rounds may still be in flight.
        GetCurrentMap()->CollectGarbage();
    }
    // This is the test's first AsyncOpsProcess pass, after the last removal. A query that found a
    // wall before it was removed must therefore leave it out when it reports.
    AwaitDone(nRounds * nPerRound);
    EXPECT_EQ(g_nObstacleTasks.load(), 0);
    // Every object reported is one still alive.
    ASSERT_EQ(Locked("Live = {}"), "");
    for (GameObject* o : walls)
        if (o)
        {
            Tamb::CritSecLock lock(g_GameLock);
            SetGlobalObject("o", o);
            ASSERT_EQ(Run("Live[o] = true"), "");
        }
    // Queries that hit nothing have no d[2], hence the empty table. The seen > 0 part keeps the
    // test from passing when no query reported an object.
    EXPECT_EQ(Locked(R"(
        local bad, seen = 0, 0
        for id, d in pairs(Done) do
            for _, o in ipairs(d[2] or {}) do
                seen = seen + 1
                if not Live[o] then bad = bad + 1 end
            end
        end
        return bad, seen > 0
    )"),
              "0,true");
}
