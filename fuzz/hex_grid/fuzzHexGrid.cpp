// Protected calls of the hex globals (coordinates, hex grid cells and object grids, supply
// grids, hex shapes) and of the game table's shape measures and geometry helpers, with
// arguments from the input: grids of every class from 0 x 0 up, hexes and rows at the int32
// limits, NaN and huge numbers, shapes mixing points and other values, objects at odd angles
// (one removed on demand), a "GetTunnelAdjacency" that returns junk or raises, filters that
// raise or break, and a "HandleToObject" the input may replace.
#include "fuzz/luaFuzzHarness.h"
#include "fuzz/objFuzzWorld.h"

#include <memory>

#include "Kesh/collision/colPointWorld.h"
#include "Kesh/math/luaGrid.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "game/gameRegister.h"
#include "game/hex/hexCoords.h"

namespace {

// Each pass of the main loop takes bytes from the input to pick one action: swap the tunnel
// callback, remove object 7, replace HandleToObject, turn an object, or call a listed function
// under pcall, so a raised error ends that call and not the loop. If the second byte of a rare
// action fails its test, the pass falls through to a call. An argument list with no first value is
// refilled whole: when Obj(8) gives nil, SetRollPitchYaw's list has n = 5 but no a[1], so arg()
// fills all five slots. Passing a.n to unpack keeps nil arguments in the middle and at the end.
const char s_szHarness[] = R"lua(
local Obj, Kill, point, NewGrid, NewHierarchicalGrid = Obj, Kill, point, NewGrid, NewHierarchicalGrid
local hexFunctions = { Geysers_FillObjectGrid, HexGridShapeAddObject, HexGridShapeRemoveObject,
	HexGridShapeGetObjectList, HexGridGetObjects, HexGridGetObjectsInRange, GetHexgridSpacingDefine, HexToWorld,
	WorldToHex, HexGetNearestCenter, HexGetVerticalSpacing, HexClampToAxis, HexAxialDistance, HexGetSize,
	HexGetHeight, HexAngleToDirection, HexRotate, HexGetDirection, HexGridGetObject, HexGridGet, HexGridSet,
	HexGridShapeSetValue, SupplyGridApplyBuilding, SupplyGridRemoveBuilding, SupplyGridAddConnection,
	SupplyGridExpand, CheckHexSurfaces, GetSurfaceHexShapes, GetPeripheralHexShape }
local gameFunctions = { HexBoundingCircle, HexShapeLinearDist, ObjectHierarchyBBox, SetRollPitchYaw,
	GetRollPitchYaw, CheckLineOfSight, CalculateCableLOSTestLines, EncodePoint, DecodePoint }
local handles = {}
HandleToObject = {}
for i = 0, 7 do
	local o = Obj(i)
	o.handle = 1000 + i
	HandleToObject[o.handle] = o
	handles[i] = o.handle
end
local nextHandle = 2000
Object = { new = function(class, t)
	nextHandle = nextHandle + 1
	t.handle = nextHandle
	HandleToObject[nextHandle] = t
end }

local function grid()
	local w, h = byte() % 24, byte() % 24
	if byte() % 16 == 0 then w, h = 0, 0 end
	local k = byte() % 3
	if k == 0 then return try(NewGrid, w, h, ({ 1, 8, 16, 32 })[byte() % 4 + 1], int()) end
	if k == 1 then return try(NewHierarchicalGrid, w, h, ({ 16, 128 })[byte() % 2 + 1], ({ 1, 8, 16, 32 })[byte() % 4 + 1], int()) end
	return try(NewGrid, w, h, 32)
end
local grids = {}
local function someGrid()
	if #grids > 0 and byte() % 4 > 0 then return grids[byte() % #grids + 1] end
	local g = grid()
	grids[#grids + 1] = g
	return g
end
local function coord()
	local k = byte() % 4
	if k == 0 then return int() end
	if k == 1 then return float() end
	return byte() % 30 - 5
end
local function hexPoint() return try(point, coord(), coord()) or point(0, 0) end
local function shape()
	local t = {}
	for i = 1, byte() % 8 do
		if byte() % 8 == 0 then t[i] = value(1) else t[i] = hexPoint() end
	end
	if byte() % 16 == 0 then for i = 1, 200 do t[#t + 1] = point(i % 20 - 10, i // 20) end end
	return t
end
local function template()
	local t = {}
	for i = 1, byte() % 8 do t[i] = byte() % 4 == 0 and value(1) or (byte() * 256 + byte()) end
	return t
end
local function object() return Obj(byte() % 9) end
local function filter()
	local k = byte() % 4
	if k == 0 then return function() return "break" end end
	if k == 1 then return raise end
	if k == 2 then return function(o) return byte() % 2 == 0 end end
end
local function arg()
	local k = byte() % 10
	if k == 0 then return someGrid() end
	if k == 1 then return object() end
	if k == 2 then return shape() end
	if k == 3 then return hexPoint() end
	if k == 4 then return template() end
	if k == 5 then return filter() end
	if k <= 7 then return coord() end
	return value()
end
makers[#makers + 1] = someGrid
makers[#makers + 1] = object
makers[#makers + 1] = shape
makers[#makers + 1] = hexPoint

local tunnels = {
	function() return nil end,
	function() return coord(), coord() end,
	function() return coord() end,
	function() return value(), value(), value() end,
	raise,
	function(q, r) return q + 1, r end,
}
GetTunnelAdjacency = tunnels[1]

-- Argument lists in the shapes the functions take, then the lists of anything.
local function typical(f)
	local g, o = someGrid(), object()
	if f == HexGridShapeAddObject or f == HexGridShapeRemoveObject then return { g, o, shape(), n = 3 } end
	if f == HexGridShapeGetObjectList then return { g, o, shape(), value(), value(), filter(), n = 6 } end
	if f == HexGridGetObjectsInRange then return { g, coord(), coord(), coord(), value(), value(), filter(), n = 7 } end
	if f == HexGridGetObjects or f == HexGridGetObject then return { g, coord(), coord(), value(), value(), filter(), n = 6 } end
	if f == HexGridSet then return { g, coord(), coord(), int(), n = 4 } end
	if f == HexGridGet then return { g, coord(), coord(), n = 3 } end
	if f == HexGridShapeSetValue then return { g, o, shape(), int(), coord(), coord(), n = 6 } end
	if f == SupplyGridApplyBuilding then return { g, o, shape(), template(), value(), value(), n = 6 } end
	if f == SupplyGridRemoveBuilding then return { g, o, shape(), value(), n = 4 } end
	if f == SupplyGridAddConnection then return { g, hexPoint(), hexPoint(), n = 3 } end
	if f == SupplyGridExpand then return { g, someGrid(), o, shape(), int(), int(), value(), n = 7 } end
	if f == CheckHexSurfaces then return { shape(), shape(), byte() % 2 == 0 and "subset" or value(), hexPoint(), int(), int(), n = 6 } end
	if f == GetPeripheralHexShape then return { shape(), shape(), n = 2 } end
	if f == HexBoundingCircle then return { shape(), o, n = 2 } end
	if f == HexShapeLinearDist then return { shape(), hexPoint(), int(), hexPoint(), coord(), n = 5 } end
	if f == CalculateCableLOSTestLines then return { hexPoint(), hexPoint(), int(), coord(), coord(), n = 5 } end
	if f == SetRollPitchYaw then return { o, int(), int(), int(), int(), n = 5 } end
	if f == EncodePoint then return { coord(), coord(), value(), n = 3 } end
	if f == Geysers_FillObjectGrid then return { g, value(), int(), int(), n = 4 } end
	local a = { n = byte() % 5 }
	for i = 1, a.n do a[i] = arg() end
	return a
end

while not done() do
	local k = byte() % 16
	if k == 0 then
		GetTunnelAdjacency = tunnels[byte() % #tunnels + 1]
	elseif k == 1 and byte() % 16 == 0 then
		Kill()
	elseif k == 2 and byte() % 32 == 0 then
		HandleToObject = byte() % 2 == 0 and value() or setmetatable({}, { __index = function() return value() end })
	elseif k == 3 and byte() % 8 == 0 then
		local o = object()
		if o then pcall(o.SetAngle, o, int()) end
	else
		local list = byte() % 4 == 0 and gameFunctions or hexFunctions
		local f = list[byte() % #list + 1]
		local a = byte() % 4 == 0 and { n = byte() % 7 } or typical(f)
		if a.n and not a[1] then for i = 1, a.n do a[i] = arg() end end
		pcall(f, unpack(a, 1, a.n))
	end
	if byte() % 32 == 0 then collectgarbage() end
end
)lua";

// State of one input's run: Register allocates it and Teardown deletes it, so no map or object
// carries over to the next input.
struct World
{
    std::unique_ptr<Kesh::CMap> pMap;
    // Handles are kept instead of pointers because Kill() can remove an object while scripts go on
    // asking for it; each use resolves the handle again and must expect null.
    Kesh::Handle ahObjects[8] = {};
};
// Lua calls l_Obj and l_Kill with nothing but the state, so they reach the world through this
// pointer. It is set only between Register and Teardown, and both functions use it without a null
// check.
World* s_pWorld = nullptr;

// Teardown hands these names to DestroyObjectWorld. They are the same two that Register adds, so a
// class added there belongs here too.
const char* const kClasses[] = {"Building", "GridObjectList"};

// Obj(i): object i (0..7), nil for 8 or a removed one.
int l_Obj(lua_State* L)
{
    // A value that does not convert to an integer raises a Lua error here, before the handle array
    // is touched.
    const lua_Integer i = luaL_checkinteger(L, 1);
    Kesh::GameObject* o = nullptr;
    // The bounds test keeps the index inside ahObjects. The script asks for byte() % 9, so 8 does
    // arrive: it skips the lookup, o stays null and the script gets nil.
    if (i >= 0 && i < 8)
        o = Kesh::ResolveHandle(s_pWorld->ahObjects[i]);
    Kesh::PushGameObject(L, o);
    return 1;
}

// Kill(): object 7 leaves the world (its table stays with the scripts).
int l_Kill(lua_State* L)
{
    // A second Kill() in the same run finds that the handle no longer resolves and does nothing.
    if (Kesh::GameObject* o = Kesh::ResolveHandle(s_pWorld->ahObjects[7]))
        o->RemoveFromWorld(false, L);
    return 0;
}

// luafuzz::Open receives this as a callback. It has to fill the globals before the script starts,
// because the script's first lines copy point, NewGrid, Obj and the function lists into locals; a
// name registered later would stay nil in them.
void Register(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterGridLua(L);
    Kesh::RegisterHexGridFunctions(L);
    RegisterGameFunctions(L);
    lua_register(L, "Obj", &l_Obj);
    lua_register(L, "Kill", &l_Kill);

    // The handle pool, object pool, classes and current map are all in place before the loop below
    // creates the first object.
    Kesh::ObjectHandlePool::Create(4096, 1024);
    Kesh::ObjectPool::Create(4 << 20);
    objfuzz::AddClass("Building", 0, 0);
    objfuzz::AddClass("GridObjectList", 0, 0);
    s_pWorld = new World;
    s_pWorld->pMap = std::make_unique<Kesh::CMap>(Tamb::Point(64000, 64000, 0));
    Kesh::SetCurrentMapForTests(s_pWorld->pMap.get());
    // On hexes near the grids' cells, off every grid, and at the map's far corner.
    const Tamb::Point aPos[8] = {{0, 0}, {1500, 866}, {3000, 1732}, {500, 4330},
                                 {10000, 10000}, {-3000, 866}, {63000, 63000}, {2000, 0}};
    // The index i is also the number scripts pass to Obj(i), and the script gives that object's
    // table the handle 1000 + i.
    for (int i = 0; i < 8; ++i)
    {
        Kesh::GameObject* o = Kesh::CreateGameObject(StrID("Building"), aPos[i], 0);
        // All eight objects must exist: the script indexes the result of Obj(0) to Obj(7) while it
        // sets up, so a missing one would raise an error before the first call is tried.
        if (!o)
            std::abort();
        // Angles rise by 3600 per object, and odd indexes get 1800 more, so they fall halfway
        // between the steps: object 2 gets 7200 and object 3 gets 10800 + 1800 = 12600.
        o->SetAngleNow(i * 3600 + (i & 1) * 1800);
        s_pWorld->ahObjects[i] = o->m_hHandle;
    }
}

// Undoes Register from the top down: the map stops being current before it is destroyed, and the
// classes go last, after the map. It dereferences s_pWorld, so Register must have run first.
void Teardown()
{
    Kesh::SetCurrentMapForTests(nullptr);
    s_pWorld->pMap.reset();
    delete s_pWorld;
    s_pWorld = nullptr;
    objfuzz::DestroyObjectWorld(kClasses);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libFuzzer calls the initializer once per process, before the first input, so this setting
    // holds for every run.
    Debug::SetDebugOutput([](const char*) {}); // the reports of failed checks
    return 0;
}

// Every input gets a new Lua state and a new world, so a result depends on that input's bytes and
// not on earlier ones.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    luafuzz::Run(L, pData, nSize, 4000);
    // The state is closed while the world still exists, since script tables stand for its objects
    // until then; Teardown must stay after it.
    luafuzz::Close();
    Teardown();
    return 0;
}
