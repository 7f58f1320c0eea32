// Grid placements on "IO Task" workers racing the game thread's edits, collections and map
// changes. The test thread plays the game thread: it holds the game lock while scripts run and
// lets go of it only between passes of AsyncOpsProcess.
#include <thread>

#include "Kesh/script/luaGameLock.h"
#include "Kesh/script/luaAsync.h"
#include "Tamb/base/tbTask.h"
#include "terrain/terrainScriptWorld.h"

namespace {

class TerrainAsync : public terrain_test::TerrainScriptWorld
{
protected:
    void SetUp() override
    {
        TerrainScriptWorld::SetUp();
        Tamb::g_IOTaskQueue.StartThreads(3, 0);
        ASSERT_EQ(Run(R"(
            Done, DoneCount = {}, 0
            function AsyncOpDone(id, ...) Done[id] = table.pack(...); DoneCount = DoneCount + 1 end
            function Started(r1, r2) assert(r1 == nil and type(r2) == "number", tostring(r1)); return r2 end
        )"),
                  "");
    }
    void TearDown() override
    {
        Tamb::g_IOTaskQueue.StartThreads(0, 0);
        Tamb::g_IOTaskQueue.JoinRetiredThreads();
        Kesh::AsyncOpsProcess(L);
        TerrainScriptWorld::TearDown();
    }

    std::string Locked(const char* szCode)
    {
        Tamb::CritSecLock lock(Kesh::g_GameLock);
        return Run(szCode);
    }
    // Passes AsyncOpsProcess under the game lock until n ops have been reported.
    void AwaitDone(int n)
    {
        for (;;)
        {
            {
                Tamb::CritSecLock lock(Kesh::g_GameLock);
                Kesh::AsyncOpsProcess(L);
                if (Run("return DoneCount") == std::to_string(n))
                    return;
            }
            std::this_thread::yield();
        }
    }
};

// Grids made in the call are held only by the ops; the script drops its values and collects.
const char s_szStart[] = R"(
    Ids = {}
    for i = 1, 6 do
        local v = {}
        for k = 1, 64 do v[k] = 1 + i % 2 end
        Ids[#Ids + 1] = Started(async.AsyncSetTypeGrid(true, { type_grid = NewXMGrid(8, 1, v), x = 300 * i, y = 300,
            mask_grid = NewXMGrid(8, 1, v), dither_seed = i }))
        Ids[#Ids + 1] = Started(async.AsyncSetHeightGrid(true, { height_grid = NewXMGrid(8, 2, v), x = 300 * i, y = 900,
            height_result = NewXMGrid(65, 3), calc_minmax = true }))
        terrain.SetHeightCircle(point(300 * i, 600), 0, 300, 2000 + i)
        terrain.SetTerrainType(point(300 * i, 650), 3)
    end
    collectgarbage()
)";

TEST_F(TerrainAsync, PlacementsRaceEditsCollectionAndMapChange)
{
    // A map change while the placements wait: they run on the new map.
    {
        Tamb::CritSecLock lock(Kesh::g_GameLock);
        ASSERT_EQ(Run(s_szStart), "");
        Close();
        Open("Maps/Terr2");
        terrain_test::s_pScriptTerrain = m_pTerrain;
    }
    AwaitDone(12);
    EXPECT_EQ(Locked(R"(
        for i, id in ipairs(Ids) do
            local r = Done[id]
            assert(r and r[1] == nil and r[2] ~= nil, i)
            if i % 2 == 0 then assert(r.n == 4 and r[3] == r[4] and (r[3] == 1 or r[3] == 2)) end
        end
        assert(terrain.GetTerrainType(300, 300) == 2)
    )"),
              "");

    // Placements racing edits and collections without a map change, then the map closed.
    EXPECT_EQ(Locked("Done, DoneCount = {}, 0"), "");
    for (int nRound = 0; nRound < 3; ++nRound)
    {
        ASSERT_EQ(Locked(s_szStart), "");
        EXPECT_EQ(Locked("for i = 1, 20 do terrain.SetHeightCircle(point(200 * i, 1000), 0, 200, i) collectgarbage() end"), "");
    }
    AwaitDone(36);
    {
        Tamb::CritSecLock lock(Kesh::g_GameLock);
        ASSERT_EQ(Run("Done, DoneCount = {}, 0"), "");
        ASSERT_EQ(Run(s_szStart), "");
        Close();
        terrain_test::s_pScriptTerrain = nullptr;
    }
    AwaitDone(12);
    EXPECT_EQ(Locked(R"(for _, id in ipairs(Ids) do assert(Done[id][1] == "No Map Loaded") end)"), "");
    Open("Maps/Terr3");
}

} // namespace
