// Protected calls of every "pf" function, the map queries and the Resume of a delayed walk, with
// arguments decoded from the input, on a 33 x 33 cell pass map with a wall, eight units (one of
// them removed on demand), destination locks and tunnels: wrong types, nil and dead units,
// extreme numbers, NaN, empty and long tables. After each call the object map is checked and
// every unit's path block must be sane; the path task is drained at the end.
#include "fuzz/luaFuzzHarness.h"
#include "fuzz/objFuzzWorld.h"

#include <memory>
#include <string>

#include "Kesh/collision/colPointWorld.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/pathfind/luaPathfind.h"
#include "Kesh/pathfind/pfDestlock.h"
#include "Kesh/pathfind/pfPassMap.h"
#include "Kesh/pathfind/pfPathFinder.h"
#include "Kesh/pathfind/pfPathTask.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/terrain/geTerrain.h"

namespace {

// Builds a small world for each input and lets a Lua script call pathfinding functions on it,
// choosing functions and arguments from the input's bytes. Each chosen function runs under pcall,
// so a script error ends one call and not the run, and FuzzCheck follows it, which places an abort
// close to its cause. Register creates the world and publishes it through s_pWorld, the state
// shared by the C functions the script sees. The path task is drained and the Lua state closed
// before Teardown, because scripts still hold unit tables and suspended searches until then.
const char s_szHarness[] = R"lua(
local Unit, Kill, FuzzCheck, pf, point = Unit, Kill, FuzzCheck, pf, point
local collectgarbage = collectgarbage
local names = {}
for k in next, pf do names[#names + 1] = k end
table.sort(names)
local globals = { "GetMap", "GetMapBox", "GetPassablePointNearby", "GetDestlockablePointNearby",
	"GetDestlockablePointCone", "ForeachPointInCone", "CanDestlock", "SuspendPassEdits", "ResumePassEdits",
	"IsPassEditSuspended" }
local function coord() return byte() % 4 == 0 and int() or byte() * 7 - 100 end
local function pt() return point(coord(), coord(), byte() % 3 == 0 and int() or nil) end
makers[#makers + 1] = pt
makers[#makers + 1] = function() return Unit(byte() % 9) end
makers[#makers + 1] = function()
	local t = {}
	for i = 1, (byte() % 8 == 0) and 300 or byte() % 6 do t[i] = pt() end
	return t
end
makers[#makers + 1] = function() return Unit(byte() % 9) end
local searches = {}
while not done() do
	local k = byte()
	local f
	if k % 8 == 0 then
		f = _G[globals[byte() % #globals + 1]]
	elseif k % 16 == 1 and #searches > 0 then
		local s = searches[byte() % #searches + 1]
		f = function(...) return s:Resume(...) end
	elseif k % 32 == 3 then
		f = Kill
	else
		f = pf[names[byte() % #names + 1]]
	end
	local a = args(byte() % 8)
	local ok, r = pcall(f, unpack(a, 1, a.n))
	if ok and type(r) == "userdata" and r.Resume then searches[#searches + 1] = r keep(r) end
	if byte() % 8 == 0 then collectgarbage() end
	FuzzCheck()
end
)lua";

// The finder is built from the addresses of terrain and settings, so both must outlive it. Members
// are destroyed in reverse order, which keeps this true even without the explicit resets in
// Teardown.
struct World
{
    Kesh::Terrain terrain;
    Kesh::PathfindSettings settings;
    std::unique_ptr<Kesh::AStarPathfinder> pFinder;
    std::unique_ptr<Kesh::CMap> pMap;
    Kesh::GameObject* apUnits[8] = {};
    // Handles are kept because Kill can remove unit 7 in the middle of a run: each use resolves
    // again and tests for null.
    Kesh::Handle ahUnits[8] = {};
};
World* s_pWorld = nullptr;

// These are the names Register passes to AddClass; Teardown hands them to DestroyObjectWorld, so
// keep both in step.
const char* const kClasses[] = {"Unit", "Destlock", "Agent"};

using objfuzz::AddClass;

// Unit(i): unit i (0..7), nil for 8 or a removed one.
int l_Unit(lua_State* L)
{
    const lua_Integer i = luaL_checkinteger(L, 1);
    Kesh::GameObject* o = nullptr;
    // The range is tested before the array is read. The script asks for byte() % 9, so index 8
    // does occur and leaves o null, the same result as a dead unit.
    if (i >= 0 && i < 8)
        o = Kesh::ResolveHandle(s_pWorld->ahUnits[i]);
    Kesh::PushGameObject(L, o);
    return 1;
}

// Kill(): unit 7 leaves the world (its table stays with the scripts).
int l_Kill(lua_State* L)
{
    // A second Kill finds nothing behind the handle and does nothing.
    if (Kesh::GameObject* o = Kesh::ResolveHandle(s_pWorld->ahUnits[7]))
    {
        // Path work in progress may concern this unit, so it has to end before the unit is taken
        // out.
        Kesh::WaitForPathTask();
        o->RemoveFromWorld(false, L);
    }
    return 0;
}

// Failures go through abort and not through a Lua error, which a pcall could swallow.
int l_FuzzCheck(lua_State*)
{
    if (Kesh::GetCurrentPathFinder() != s_pWorld->pFinder.get() || !s_pWorld->pMap->Check())
        std::abort();
    for (Kesh::Handle h : s_pWorld->ahUnits)
        if (Kesh::GameObject* o = Kesh::ResolveHandle(h))
        {
            Kesh::PathData* b = o->GetPathData();
            // The vectors are read only after the wait, as the path task could still be filling
            // them.
            Kesh::WaitForObjectPath(b);
            // The map has 33 * 33 = 1089 cells, so a size above 100000 means runaway growth or a
            // damaged block.
            if (b->m_Destinations.size() > 100000 || b->m_Path.size() > 100000)
                std::abort();
        }
    return 0;
}

void Register(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterXMGridLua(L);
    Kesh::RegisterPathfindingLua(L);
    Kesh::RegisterMovementLua(L);
    Kesh::RegisterMapQueryLua(L);
    lua_register(L, "Unit", &l_Unit);
    lua_register(L, "Kill", &l_Kill);
    lua_register(L, "FuzzCheck", &l_FuzzCheck);

    Kesh::ObjectHandlePool::Create(4096, 1024);
    Kesh::ObjectPool::Create(4 << 20);
    // Unit and Agent both carry the path component; Agent lacks cfComponentEx, and only unit 6 is
    // made from it.
    AddClass("Unit", Kesh::cfComponentPath | Kesh::cfComponentEx, Kesh::efPathExecObstacle);
    AddClass("Destlock", Kesh::cfComponentCustomData, Kesh::efDestlock);
    AddClass("Agent", Kesh::cfComponentPath, Kesh::efPathExecObstacle);
    s_pWorld = new World;
    s_pWorld->pMap = std::make_unique<Kesh::CMap>(Tamb::Point(3200, 3200, 0));
    Kesh::SetCurrentMapForTests(s_pWorld->pMap.get());
    std::string rows;
    for (int y = 0; y < 33; ++y)
    {
        // Column 16 is the wall, and row 25 leaves it open so that the two halves stay connected.
        std::string row(33, '.');
        if (y != 25)
            row[16] = '#';
        if (y == 5)
            row[3] = 'r', row[4] = 'r';
        rows += row + "\n";
    }
    Kesh::PassMapImage image;
    if (Kesh::ReadPassMap(rows.data(), rows.size(), image) || Kesh::BuildPassTerrain(image, s_pWorld->terrain))
        std::abort();
    // ReadConfig takes its values from the Lua state, so the global table must exist first. The
    // two entries differ only in task_sleep.
    luaL_dostring(L, "pathfind = { { depth = 3000, terrain = 10, road = 5 },"
                     " { depth = 3000, terrain = 10, road = 5, task_sleep = 20 } }");
    s_pWorld->settings.ReadConfig(L);
    lua_settop(L, 0);
    s_pWorld->settings.m_pTerrain = &s_pWorld->terrain;
    s_pWorld->pFinder = std::make_unique<Kesh::AStarPathfinder>(&s_pWorld->terrain, &s_pWorld->settings);
    Kesh::SetCurrentPathFinder(s_pWorld->pFinder.get());
    for (int i = 0; i < 8; ++i)
    {
        // The units stand on a slanted line, from (100, 300) for unit 0 to (1430, 720) for unit 7.
        Kesh::GameObject* o = Kesh::CreateGameObject(StrID(i == 6 ? "Agent" : "Unit"),
                                                     Tamb::Point(100 + 190 * i, 300 + 60 * i), 0);
        if (!o)
            std::abort();
        s_pWorld->ahUnits[i] = o->m_hHandle;
        if (Kesh::PathData* b = o->GetPathData())
        {
            b->m_nSpeed = 500 + 100 * i;
            b->m_nCollisionRadius = 40;
            b->m_nDestlockRadius = 60;
            // The units start with different mixes of flags: unit 3 gets all three parts, unit 4
            // gets 0.
            b->m_uStatus.store(uint32_t(i % 2) | (i < 4 ? Kesh::pfmDestlock : 0) | (i % 3 == 0 ? 0x4000000u : 0));
        }
    }
    // The tunnel needs the handle of unit 5, so it can be added only after the loop.
    Kesh::AStarPathfinder::AddTunnel(&s_pWorld->settings, int32_t(s_pWorld->ahUnits[5]), Tamb::Point(775, 625),
                                     Tamb::Point(875, 625), 5, 3, 9);
}

void Teardown()
{
    Kesh::WaitForPathTask();
    Kesh::ClearDestlocks();
    // Tunnels are registered under the address of the settings, so they are cleared while the
    // World that holds them exists.
    Kesh::AStarPathfinder::ClearTunnels(&s_pWorld->settings);
    // The global pointer is cleared before the finder is destroyed, and likewise for the map
    // below, so that neither is left dangling.
    Kesh::SetCurrentPathFinder(nullptr);
    s_pWorld->pFinder.reset();
    Kesh::SetCurrentMapForTests(nullptr);
    s_pWorld->pMap.reset();
    delete s_pWorld;
    s_pWorld = nullptr;
    objfuzz::DestroyObjectWorld(kClasses);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {}); // the reports of failed checks
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    luafuzz::Run(L, pData, nSize, 4000);
    Kesh::WaitForPathTask();
    luafuzz::Close();
    Teardown();
    return 0;
}
