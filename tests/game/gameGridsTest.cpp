// Runs every script under tests/scripts/game_grids/ on the terrain scripts' realm (65 x 65
// height samples, 6400 units a side) with the object classes of the object script tests and the
// game's script interface. Extra globals: Heights, XorHeight, NewXMGrid and GridValues of the
// terrain script world, Reported(name, condition) as in the game scripts, RunCPUTasks() (runs
// the queued "CPU Task" work on this thread and answers how many ran), SetHeights(v) fills
// the height map, PaintHeights(i0, j0, i1, j1, v [, v2]) a sample range, SetTypes(x0, y0, x1, y1, t)
// paints a tile range.
#include <atomic>
#include <mutex>
#include <thread>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"

#include "Tamb/base/tbTask.h"
#include "gameRegister.h"
#include "Kesh/script/luaClasses.h"
#include "hex/hexCoords.h"
#include "lua/lauxlib.h"
#include "objects/objScriptWorld.h"
#include "script/luaAsync.h"
#include "terrain/terrainScriptWorld.h"

namespace {

int l_RunCPUTasks(lua_State* L)
{
    int n = 0;
    while (Tamb::RunOneTask(0))
        ++n;
    Kesh::AsyncOpsProcess(L);
    lua_pushinteger(L, n);
    return 1;
}

int l_ProcessAsyncOps(lua_State* L)
{
    Kesh::AsyncOpsProcess(L);
    return 0;
}

int l_SetHeights(lua_State* L)
{
    Kesh::Terrain* t = terrain_test::s_pScriptTerrain;
    std::fill_n(t->GetHeightMap(), int64_t(t->GetHMapWidth()) * t->GetHMapHeight(), uint16_t(luaL_checkinteger(L, 1)));
    return 0;
}

// PaintHeights(i0, j0, i1, j1, v) sets the samples of the range; with a second value the
// samples alternate between v and it (a checkerboard).
int l_PaintHeights(lua_State* L)
{
    Kesh::Terrain* t = terrain_test::s_pScriptTerrain;
    const int64_t i0 = luaL_checkinteger(L, 1), j0 = luaL_checkinteger(L, 2), i1 = luaL_checkinteger(L, 3),
                  j1 = luaL_checkinteger(L, 4);
    const uint16_t a = uint16_t(luaL_checkinteger(L, 5)), b = uint16_t(luaL_optinteger(L, 6, a));
    for (int64_t j = j0; j <= j1; ++j)
        for (int64_t i = i0; i <= i1; ++i)
            t->GetHeightMap()[j * t->GetHMapWidth() + i] = ((i + j) & 1) ? b : a;
    return 0;
}

int l_SetTypes(lua_State* L)
{
    Kesh::Terrain* t = terrain_test::s_pScriptTerrain;
    const int64_t x0 = luaL_checkinteger(L, 1), y0 = luaL_checkinteger(L, 2), x1 = luaL_checkinteger(L, 3),
                  y1 = luaL_checkinteger(L, 4);
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x)
            t->GetTypeMap()[y * t->GetTMapWidth() + x] = uint8_t(luaL_checkinteger(L, 5));
    return 0;
}

const char s_szPrelude[] = R"(
function Reported(name, condition)
  local e = TakeLuaErrors()
  -- An empty condition: the reporter names the arguments it refused.
  local want = "[LUA ERROR] " .. name .. ": " .. (condition ~= "" and condition .. "\n" or "refused its arguments (")
  if #e ~= 1 or e[1]:sub(1, #want) ~= want then
    raise("line " .. debug.getinfo(2, "l").currentline .. ": expected one report '" .. name .. ": " .. condition ..
      "', got " .. #e .. ": " .. table.concat(e, " | "))
  end
end
function pack(...) return {n = select("#", ...), ...} end
)";

class GameGridScripts : public terrain_test::TerrainScriptWorld, public ::testing::WithParamInterface<std::string>
{
protected:
    void TearDown() override
    {
        terrain_test::TerrainScriptWorld::TearDown();
        Kesh::ShutdownClasses();
    }
};

TEST_P(GameGridScripts, RunsClean)
{
    const std::string sName = "tests/scripts/game_grids/" + GetParam() + ".lua";
    const std::string sCode = kesh_test::ReadSourceFile(sName);
    ASSERT_FALSE(sCode.empty()) << sName;
    Kesh::RegisterHexGridFunctions(L);
    RegisterGameFunctions(L);
    lua_register(L, "RunCPUTasks", &l_RunCPUTasks);
    lua_register(L, "SetHeights", &l_SetHeights);
    lua_register(L, "SetTypes", &l_SetTypes);
    lua_register(L, "PaintHeights", &l_PaintHeights);
    ASSERT_EQ(Run(kesh_test::ObjectScriptPrelude().c_str()), "");
    ASSERT_EQ(Run(s_szPrelude), "");
    EXPECT_EQ(kesh_test::RunChunk(L, sCode.c_str(), ("@" + sName).c_str()), "");
    Run("Objects = nil AsyncOpDone = nil");
    lua_gc(L, LUA_GCCOLLECT, 0);
    Kesh::AsyncReleaseDroppedRefs(L);
}

INSTANTIATE_TEST_SUITE_P(GameGrids, GameGridScripts,
                         ::testing::ValuesIn(kesh_test::FindLuaScripts(std::string(KESH_SOURCE_DIR) +
                                                                       "/tests/scripts/game_grids")),
                         kesh_test::ScriptTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GameGridScripts);

class GameGridsNative : public terrain_test::TerrainScriptWorld
{
protected:
    void SetUp() override
    {
        terrain_test::TerrainScriptWorld::SetUp();
        Kesh::RegisterHexGridFunctions(L);
        RegisterGameFunctions(L);
        lua_register(L, "RunCPUTasks", &l_RunCPUTasks);
        lua_register(L, "ProcessAsyncOps", &l_ProcessAsyncOps);
    }
};

// A building's collision triangle just above the ground makes the hexes under it unbuildable,
// unless the building carries one of the ignored game flags.
TEST_F(GameGridsNative, BuildingTrianglesMakeTheirHexesUnbuildable)
{
    col_test::LoadSurfaceEntities(m_Root, {{"Slab", col_test::Surfs("collision", "-400,-400,50;400,-400,50;0,400,50")}});
    m_World.AddClass("Rock", 0, Kesh::efVisible | Kesh::efCollision);
    const char* szInit = R"(
g = g or NewGrid(10, 10, 16)
InitBuildableGrid{buildable_grid = g, unbuildable_z = 60000, flat_threshold = 100, max_surface_height = 200}
return g:get(3, 4), g:get(5, 4))";
    EXPECT_EQ(Run(szInit), "1000,1000");
    Kesh::GameObject* o = Put("Slab", Tamb::Point(3000, 3464, 1000), "Rock");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Run(szInit), "60000,1000");
    o->m_uGameFlags |= uint64_t(1) << 33;
    EXPECT_EQ(Run(szInit), "1000,1000");
    // Ignoring nothing, high above the cylinder, it stops nothing either.
    EXPECT_EQ(Run("InitBuildableGrid{buildable_grid = g, unbuildable_z = 60000, flat_threshold = 100, "
                  "max_surface_height = 200, ignore_game_flags = 0} return g:get(3, 4)"),
              "60000");
    o->SetPosNow(Tamb::Point(3000, 3464, 2000));
    EXPECT_EQ(Run("InitBuildableGrid{buildable_grid = g, unbuildable_z = 60000, flat_threshold = 100, "
                  "max_surface_height = 200, ignore_game_flags = 0} return g:get(3, 4)"),
              "1000");
    o->m_uGameFlags &= ~(uint64_t(1) << 33);
    o->SetPosNow(Tamb::Point(1000, 1000, 5000));

    // Attached to a parent that stands on the hex, the slab goes with it; the parent's flag
    // makes the pass ignore the slab too.
    m_World.AddClass("Part", Kesh::cfComponentAttach, Kesh::efVisible | Kesh::efCollision);
    Kesh::GameObject* parent = m_World.Place("Part", Tamb::Point(5000, 3464, 1000));
    Kesh::GameObject* child = Put("Slab", Tamb::Point(300, 300, 1000), "Part");
    ASSERT_TRUE(parent && child);
    ASSERT_EQ(Kesh::GameObject::Attach(parent, child, 0), nullptr);
    EXPECT_EQ(Run(szInit), "1000,60000");
    parent->m_uGameFlags |= uint64_t(1) << 33;
    EXPECT_EQ(Run(szInit), "1000,1000");
}

// Smooth circles without notice change the heights and leave the changed-height box alone.
TEST_F(GameGridsNative, SmoothCircleNotifiesOnRequest)
{
    m_pTerrain->TakeHeightDirtyBox();
    EXPECT_EQ(Run("SmoothChangeHeightCircle(point(3200, 3200), 1000, 500, 0, false) return 0"), "0");
    EXPECT_EQ(m_pTerrain->GetHeightMap()[32 * m_pTerrain->GetHMapWidth() + 32], 1500);
    EXPECT_TRUE(m_pTerrain->TakeHeightDirtyBox().IsEmpty());
    EXPECT_EQ(Run("SmoothChangeHeightCircle(point(3200, 3200), 1000, 500, 500) return 0"), "0");
    EXPECT_TRUE(m_pTerrain->TakeHeightDirtyBox().IsEmpty());
    EXPECT_EQ(Run("SmoothChangeHeightCircle(point(3200, 3200), 1000, 0, 500) return 0"), "0");
    EXPECT_EQ(m_pTerrain->GetHeightMap()[32 * m_pTerrain->GetHMapWidth() + 32], 1000);
    EXPECT_FALSE(m_pTerrain->TakeHeightDirtyBox().IsEmpty());
}

// The stamp's work step runs on the workers beside threads that read the height and type maps
// all along under the lock that stands for the game lock; its rows reach the terrain only when
// the game thread takes the results under that lock.
TEST_F(GameGridsNative, TerrainStampBesideReaders)
{
    std::atomic<bool> bStop{false};
    std::atomic<int64_t> nSum{0};
    std::mutex gameLock;
    Kesh::Terrain* t = m_pTerrain;
    auto reader = [&] {
        int64_t s = 0;
        while (!bStop.load(std::memory_order_relaxed))
        {
            std::lock_guard<std::mutex> lock(gameLock);
            for (int64_t i = 0; i < int64_t(t->GetHMapWidth()) * t->GetHMapHeight(); i += 7)
                s += t->GetHeightMap()[i] + t->GetTypeMap()[i % (int64_t(t->GetTMapWidth()) * t->GetTMapHeight())];
        }
        nSum += s;
    };
    Tamb::g_CPUTaskQueue.StartThreads(2, 0);
    std::unique_lock<std::mutex> held(gameLock);
    std::thread r1(reader), r2(reader);
    EXPECT_EQ(Run(R"(
local t = {}
for i = 1, 256 do t[i] = 3000 end
local h = NewXMGrid(16, 2, t)
local types = {}
for i = 1, 256 do types[i] = 1 end
done = nil
function AsyncOpDone(id, err, b) done = {id, err, b} end
Id = select(2, async.AsyncSetTerrainGrid(true, {height_grid = h, type_grid = NewXMGrid(16, 1, types),
  pos = point(3200, 3200), height_op = "+"}))
h = nil
collectgarbage()
return type(Id))"),
              "number");
    held.unlock();
    bool bDone = false;
    for (int64_t n = 0; n < 5000000 && !bDone; ++n)
    {
        std::this_thread::yield();
        std::lock_guard<std::mutex> lock(gameLock);
        bDone = Run("ProcessAsyncOps() return done ~= nil") == "true";
    }
    bStop = true;
    r1.join();
    r2.join();
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
    EXPECT_EQ(Run("return done[1] == Id, done[2], done[3] ~= nil"), "true,nil,true");
    EXPECT_EQ(t->GetHeightMap()[32 * t->GetHMapWidth() + 32], 4000);
    EXPECT_EQ(t->GetTypeMap()[32 * t->GetTMapWidth() + 32], 1);
}

} // namespace
