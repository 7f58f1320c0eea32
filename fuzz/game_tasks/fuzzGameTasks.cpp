// Protected calls of the task-request functions, the 24 request methods, the four searches and
// the resource overview, with tables built from the input: queues of every shape (levels that
// are no tables, lists with holes, "index" fields of any value, __index and __len metatables),
// requests mixed with points, grids, light userdata and blocks given the request metatable,
// NaN and huge numbers, and the globals they read ("TaskRequesters", "TaskResourceIdx",
// "DroneResourceUnits", "GameTime", "PathLenCached", "UICity", "AllResourcesList") replaced by
// input values. Eight buildings (game objects, one removed on demand) are the sources. After
// each call the harness checks that every request it made is still one.
#include "fuzz/luaFuzzHarness.h"
#include "fuzz/objFuzzWorld.h"

#include <memory>

#include "Kesh/collision/colPointWorld.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaRegister.h"
#include "game/gameRegister.h"

namespace {

// Runs one Lua program per input against eight buildings on a fresh map. LLVMFuzzerTestOneInput
// opens a Lua state with Register, which adds the script functions and builds the object world,
// then runs this text and closes the state before Teardown takes the world down. The script takes
// its functions into locals first, fills the tables the task functions read, and loops on a byte
// that picks the next call. Those calls go through pcall, so their Lua errors are expected; a
// stored request that stops being one raises outside pcall. C++ and script share s_pWorld and
// s_aLud.
const char s_szHarness[] = R"lua(
local Obj, Kill, Lud, Disguised, point, grid = Obj, Kill, Lud, Disguised, point, grid
local Request_New, Request_IsTask, meta = Request_New, Request_IsTask, Request_GetMeta()
local searches = { Request_FindDemand, Request_FindSupply, Request_FindDroneTask, Request_FindShuttleTask }
local overview = { GatherResourceOverviewData, GatherTransportableResources }
local methods = {}
for k, v in next, meta do if type(v) == "function" then methods[#methods + 1] = k end end
table.sort(methods)
local resources = { "Metals", "Food", "", "index", 5, 2.5 }
local requests = {}
-- t[k] = v for the keys a table takes (never nil or NaN).
local function put(t, k, v)
	if k ~= nil and k == k then t[k] = v end
end

local function resource()
	local k = byte() % 8
	if k < 3 then return "Metals" end
	if k < 5 then return resources[byte() % #resources + 1] end
	if k == 5 then return try(pstr, "Metals", 8) end
	return value()
end
-- An optional argument: mostly absent, else anything.
local function opt()
	local k = byte() % 4
	if k == 0 then return int() end
	if k == 1 then return value() end
end
local function building() return Obj(byte() % 9) end
local function newRequest()
	local r = try(Request_New, building(), resource(), int(), int(), byte() % 4 == 0 and int() or byte() % 4 - 1)
	if Request_IsTask(r) then requests[#requests + 1] = r end
	return r
end
local function request()
	if #requests > 0 and byte() % 4 > 0 then return requests[byte() % #requests + 1] end
	return newRequest()
end
-- Lists of requests and anything else, with holes, an "index" and metatables.
local function list(depth)
	local t = {}
	local n = byte() % 8
	if n == 7 then n = 40 + byte() end
	for i = 1, n do
		if byte() % 5 == 0 then t[i] = value(depth + 1) else t[i] = request() end
	end
	local k = byte()
	if k % 4 == 0 then t.index = byte() % 3 == 0 and float() or int() end
	if k % 16 == 1 then t[byte() % 8] = nil end
	if k % 16 == 2 then
		setmetatable(t, { __index = function(_, key) return key == "index" and int() or nil end,
			__len = function() return int() end })
	end
	if k % 16 == 3 then t.index = setmetatable({}, { __index = raise }) end
	return t
end
-- queue[level][resource] = list, levels around the engine's range, some not tables.
local function queues(depth)
	local q = {}
	for level = -2, 4 do
		local k = byte() % 6
		if k == 0 then
			q[level] = value(depth + 1)
		elseif k > 1 then
			local r = {}
			for _ = 1, byte() % 3 + 1 do put(r, resource(), list(depth + 1)) end
			q[level] = r
		end
	end
	if byte() % 8 == 0 then setmetatable(q, { __index = function() return list(depth + 1) end }) end
	return q
end
local function table_of(depth)
	local k = byte() % 4
	if k == 0 then return value(depth) end
	if k == 1 then return queues(depth) end
	if k == 2 and byte() % 2 == 0 then return { Metals = list(depth + 1), Food = list(depth + 1) } end
	local t = {}
	for _ = 1, byte() % 4 do put(t, resource(), k == 2 and request() or list(depth + 1)) end
	if byte() % 4 == 0 then
		local r = {}
		put(r, resource(), request())
		t[4096] = r
	end
	return t
end
local function hub()
	local h = {}
	for _, key in ipairs{ "priority_queue", "supply_queues", "demand_queues" } do
		h[key] = byte() % 8 == 0 and value() or queues(0)
	end
	if byte() % 2 == 0 then
		local pq = {}
		for level = -1, 3 do pq[level] = list(0) end
		h.priority_queue = pq
	end
	h.under_construction, h.restrictor_tables = table_of(0), table_of(0)
	h.unreachable_buildings = byte() % 2 == 0 and { [building() or 1] = true } or value()
	h.lap_start = int()
	if byte() % 8 == 0 then setmetatable(h, { __index = function() return int() end, __newindex = raise }) end
	return h
end
local function city()
	local labels = {}
	labels.ResourceStockpile = { { resource = resource(), stockpiled_amount = byte() % 2 == 0 and value() or table_of(0) } }
	labels.DroneControl = { { drones = { { resource = resource(), amount = value() }, value() } } }
	labels.ResourceProducer = { { producers = { { resource_produced = resource(), yesterday_production = value() } } } }
	local c = { labels = labels }
	for _, kind in ipairs{ "electricity", "air", "water" } do
		local grids = { { current_production = value(), consumption = value(), current_storage = value() } }
		if byte() % 4 == 0 then setmetatable(grids, { __len = function() return byte() % 4 end }) end
		c[kind] = byte() % 4 == 0 and value() or grids
	end
	return byte() % 8 == 0 and value() or c
end
makers[#makers + 1] = request
makers[#makers + 1] = building
makers[#makers + 1] = Lud
makers[#makers + 1] = function() return point(int(), int()) end
makers[#makers + 1] = function() return try(grid, 2) end
makers[#makers + 1] = function() return list(2) end
-- A point given the request metatable: 12 bytes, never a request.
makers[#makers + 1] = Disguised

-- The buildings' fields the searches read.
local function dress(b)
	if not b then return end
	local fields = { "supply_dist_modifier", "priority", "min_threshold_amount", "supply", "has_free_landing_slots",
		"command_centers", "unreachable_buildings" }
	if byte() % 2 == 0 then
		b.has_free_landing_slots = true
		b.supply_dist_modifier = 1000
		b.command_centers = { { deficit_table = { Metals = byte() % 3, Food = 1 } } }
		b.GetTargetEmptyStorage = function() return byte() % 3 end
	end
	for _ = 1, byte() % 4 do
		local f = fields[byte() % #fields + 1]
		if f == "supply" then b[f] = table_of(1)
		elseif f == "command_centers" then b[f] = { { deficit_table = table_of(1) }, value() }
		elseif f == "supply_dist_modifier" then b[f] = byte() % 2 == 0 and float() or int()
		else b[f] = value() end
	end
	if byte() % 4 == 0 then b.GetTargetEmptyStorage = function() return value() end end
end

TaskRequesters, TaskResourceIdx, DroneResourceUnits = {}, {}, { Metals = 1000, Food = int() }
AllResourcesList = { "Metals", "Food" }
for i = 0, 7 do
	local b = Obj(i)
	b.requester_id = i
	TaskRequesters[i] = b
	dress(b)
end
local function globals()
	local k = byte() % 8
	if k == 0 then TaskRequesters = byte() % 2 == 0 and value() or setmetatable({}, { __index = function(_, i) return Obj(i) end })
	elseif k == 1 then TaskResourceIdx = value()
	elseif k == 2 then DroneResourceUnits = table_of(0)
	elseif k == 3 then local v = value() GameTime = function() return v end
	elseif k == 4 then local a, b = value(), value() PathLenCached = function() return a, b end
	elseif k == 5 then UICity = city()
	elseif k == 6 then AllResourcesList = byte() % 2 == 0 and { resource(), resource(), value() } or value()
	else dress(building()) end
end

UICity = city()
while not done() do
	local k = byte() % 8
	if k == 0 then
		newRequest()
	elseif k <= 2 then
		local f = meta[methods[byte() % #methods + 1]]
		local self = byte() % 4 == 0 and value() or request()
		local a = args(byte() % 4)
		pcall(f, self, unpack(a, 1, a.n))
	elseif k == 3 then
		local which = byte() % 4 + 1
		local a
		if which == 1 then
			a = { queues(0), table_of(0), table_of(0), resource(), int(), opt(), opt(), opt(), opt(), building(), value(), n = 11 }
		elseif which == 2 then
			a = { queues(0), building(), resource(), int(), opt(), opt(), opt(), opt(), building(), n = 9 }
		elseif which == 3 then
			local k = byte() % 8
			a = { hub(), k == 1 and Lud() or value(), value(), n = k < 5 and 1 or k - 4 }
		else
			local names = { resource(), resource(), value() }
			a = { building(), names, table_of(0), table_of(0), value(), n = byte() % 8 == 0 and byte() % 7 or 5 }
		end
		pcall(searches[which], unpack(a, 1, a.n))
	elseif k == 4 then
		local t = byte() % 8 == 0 and value() or {}
		local f = overview[byte() % 2 + 1]
		if byte() % 8 == 0 then pcall(f, t, value()) else pcall(f, t) end
	elseif k == 5 then
		globals()
	elseif k == 6 and byte() % 8 == 0 then
		Kill()
	else
		local a = args(byte() % 6)
		pcall(Request_New, unpack(a, 1, a.n))
	end
	for i = 1, #requests do
		if not Request_IsTask(requests[i]) then raise() end
	end
	if byte() % 16 == 0 then collectgarbage() end
end
)lua";

// Everything one input needs from the object side. Buildings are kept as handles, not pointers,
// because Kill can take one away while the script goes on asking for it by number.
struct World
{
    // Owned here, but also installed as the current map, so that setting has to be cleared before
    // this is reset.
    std::unique_ptr<Kesh::CMap> pMap;
    // The slot number is the building's number in the script, where it is also its requester_id
    // and its key in TaskRequesters.
    Kesh::Handle ahBuildings[8] = {};
};
// Created by Register and deleted by Teardown, once per input. The Lua functions below use it
// without a null test, so the script may only run between those two.
World* s_pWorld = nullptr;
// Three 32-bit integers make the 12 bytes. The values all differ, so Teardown notices an
// overwritten element and also two swapped ones. They are never set again between inputs, as a
// change ends the process.
int32_t s_aLud[3] = {11, 22, 33};

// The class names handed to DestroyObjectWorld; they have to match what Register adds with
// AddClass.
const char* const kClasses[] = {"Building"};

// Obj(i): building i (0..7), nil for 8 or a removed one.
int l_Obj(lua_State* L)
{
    // An argument that is no integer raises a Lua error here. That can happen: the script's
    // TaskRequesters metatable passes on whatever key was looked up.
    const lua_Integer i = luaL_checkinteger(L, 1);
    Kesh::GameObject* o = nullptr;
    // The range is tested on the full lua_Integer before it is used as an index, so -1 or a huge
    // key gives nil and doesn't read outside the array. The script relies on this when it asks for
    // byte() % 9, where 8 means "no building".
    if (i >= 0 && i < 8)
        o = Kesh::ResolveHandle(s_pWorld->ahBuildings[i]);
    // A null pointer goes through the same push and arrives as nil, so there is one result on
    // either path.
    Kesh::PushGameObject(L, o);
    return 1;
}

// Kill(): building 7 leaves the world (its table stays with the scripts).
int l_Kill(lua_State* L)
{
    // From the second call on the handle no longer resolves and nothing happens, so the script may
    // call this any number of times. The handle itself stays in its slot, and Obj(7) gives nil
    // from then on.
    if (Kesh::GameObject* o = Kesh::ResolveHandle(s_pWorld->ahBuildings[7]))
        o->RemoveFromWorld(false, L);
    return 0;
}

// Lud(): a light userdata naming a 12-byte block that nothing may write.
int l_Lud(lua_State* L)
{
    // The address is that of a static array, so the value stays good for as long as the script
    // keeps it, even inside its tables.
    lua_pushlightuserdata(L, s_aLud);
    return 1;
}

// Disguised(): a point given the request metatable (12 bytes: never a request).
int l_Disguised(lua_State* L)
{
    // The point has to be pushed first: the metatable then lies above it, which puts the point at
    // -2 for lua_setmetatable. That call pops the metatable and leaves the point on top as the
    // result.
    Kesh::LuaNewPoint(L, Tamb::Point(1, 2, 3));
    lua_rawgeti(L, LUA_REGISTRYINDEX, Kesh::g_nTaskRequestMetaRef);
    lua_setmetatable(L, -2);
    return 1;
}

// Given to luafuzz::Open as its set-up step. The script copies the functions into locals in its
// first lines, so a name registered later would stay nil there. The second half builds the world
// from the bottom up: pools, class, map, current map, and then the objects that need all of these.
void Register(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterXMGridLua(L);
    RegisterGameFunctions(L);
    lua_register(L, "Obj", &l_Obj);
    lua_register(L, "Kill", &l_Kill);
    lua_register(L, "Lud", &l_Lud);
    lua_register(L, "Disguised", &l_Disguised);

    Kesh::ObjectHandlePool::Create(4096, 1024);
    Kesh::ObjectPool::Create(4 << 20);
    objfuzz::AddClass("Building", 0, 0);
    s_pWorld = new World;
    // The area is 64000 on a side, so the farthest building, at (60000, 60000), still lies inside.
    s_pWorld->pMap = std::make_unique<Kesh::CMap>(Tamb::Point(64000, 64000, 0));
    // The creation calls below name no map, so the current one is set before the loop.
    Kesh::SetCurrentMapForTests(s_pWorld->pMap.get());
    // Near one another and far apart: under and over the search's 2000 floor and the shuttle
    // distances.
    const Tamb::Point aPos[8] = {{1000, 1000}, {1500, 1000}, {2999, 1000}, {1000, 3000},
                                 {31000, 1000}, {6000, 1000}, {60000, 60000}, {1000, 1900}};
    // Seen from building 0, building 1 is 500 away, building 7 is 900, building 2 is 1999 and
    // building 3 exactly 2000, which puts a pair on the edge of the floor. Building 5 is 5000 away
    // and building 4 is 30000. Moving one changes which side of a limit it tests.
    for (int i = 0; i < 8; ++i)
    {
        Kesh::GameObject* o = Kesh::CreateGameObject(StrID("Building"), aPos[i], 0);
        // The script sets requester_id on all eight without testing for nil, so a missing building
        // would only show up later as a Lua error.
        if (!o)
            std::abort();
        s_pWorld->ahBuildings[i] = o->m_hHandle;
    }
}

// Undoes Register in reverse. It must follow luafuzz::Close, so that whatever the closing state
// still finalizes finds the objects and pools in place.
void Teardown()
{
    // Cleared first, so that the current map never points at a destroyed one.
    Kesh::SetCurrentMapForTests(nullptr);
    // The map goes while the class and the pools still exist; DestroyObjectWorld comes only after
    // it.
    s_pWorld->pMap.reset();
    delete s_pWorld;
    s_pWorld = nullptr;
    objfuzz::DestroyObjectWorld(kClasses);
    // The block is compared after the whole run, so a write by any call of this input is caught,
    // though not which call made it.
    if (s_aLud[0] != 11 || s_aLud[1] != 22 || s_aLud[2] != 33)
        std::abort(); // written through a light userdata
}

} // namespace

// libFuzzer calls this once before the first input, so the silent output handler stays in force
// for all of them.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {}); // the reports of failed checks
    return 0;
}

// The Lua state and the world are both built anew for each input. Globals the script replaced,
// requests it made and a removed building therefore can't affect the next input, and a failing one
// can be replayed alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    luafuzz::Run(L, pData, nSize, 4000);
    luafuzz::Close();
    Teardown();
    return 0;
}
