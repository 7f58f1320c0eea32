// Protected calls of the game's grid functions (buildable grids, deposits, flight paths, heat,
// the grid and terrain utilities) and of the three game entries of "async", at once and queued,
// on a 33 x 33 map with objects, with arguments from the input: grid containers of every class
// and raster grids of every packing with sides 0 to 300 (NaN and extreme cells), tables with
// every key the functions read and values of every type, and grids dropped and collected while
// ops wait. Queued ops run on this thread when the input says so and at the end; the terrain
// must stay the current one with its sizes and grids.
#include "fuzz/luaFuzzHarness.h"
#include "fuzz/objFuzzWorld.h"

#include <cmath>

#include "Kesh/collision/colPointWorld.h"
#include "Kesh/math/luaGrid.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/script/luaAsync.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/tbTask.h"
#include "game/gameRegister.h"
#include "game/hex/hexCoords.h"

namespace {

// Drives the game's grid functions from a Lua script whose choices come from the input bytes. For
// each input, Register adds the functions and the script's helpers, then builds a realm, its
// terrain, a session and the objects. Each round of the script makes an async call, pumps tasks,
// drops its grids or calls a grid function with fitting or arbitrary arguments, and then has
// FuzzCheck test the terrain. When the bytes are used up, the remaining tasks run and report, the
// Lua state closes and Teardown takes the world apart.
const char s_szHarness[] = R"lua(
local Obj, Pump, FuzzCheck, NewXMGrid, point, box, NewGrid, NewHierarchicalGrid, RandState =
	Obj, Pump, FuzzCheck, NewXMGrid, point, box, NewGrid, NewHierarchicalGrid, RandState
local async, collectgarbage = async, collectgarbage
local functions = { InitBuildableGrid, MaskBuildableGrid, BuildableGridRatio, HexGridFindBuildable, HexGridFloodFill,
	HexGridWorldValues, HexGridMask, TerrainDeposit_CountTiles, TerrainDeposit_Extract, TerrainDeposit_GetAmount,
	TerrainDeposit_Check, TerrainDeposit_SyncAmount, TerrainDeposit_Decode, IsDepositObstructed, Flight_MarkPathSpline,
	Flight_UnmarkPathSpline, Flight_CheckPathSpline, Flight_IsAvoiding, Flight_GetCollisionTime, Heat_AddAmbient,
	Heat_AddCircle, Heat_AddColdArea, GridBestRandomPos, GridConvert, GridFastGrowRepack, FlattenTerrainInShape,
	SmoothChangeHeightCircle, Geysers_FillBuildingGrid, SetTerrainGrid }
local asyncs = { async.AsyncFindSmoothPath, async.AsyncLerpHeatGrid, async.AsyncSetTerrainGrid }
local sides = { 0, 1, 2, 3, 4, 8, 16, 31, 32, 33, 64, 100, 255, 300 }
AsyncOpDone = function(id, ...) end

local function side() return sides[byte() % #sides + 1] end
local function coord()
	local k = byte() % 4
	if k == 0 then return int() end
	if k == 1 then return float() end
	return (byte() - 40) * 100
end
local function small() return byte() % 12 - 2 end
local function xmgrid() return NewXMGrid(side(), byte() % 4, byte()) end
local function container()
	local w, h = side(), side()
	if byte() % 2 == 0 then w, h = w % 24, h % 24 end
	local k = byte() % 3
	if k == 0 then return try(NewGrid, w, h, ({ 1, 8, 16, 32 })[byte() % 4 + 1], int()) end
	if k == 1 then return try(NewHierarchicalGrid, w, h, ({ 16, 128 })[byte() % 2 + 1], ({ 1, 8, 16, 32 })[byte() % 4 + 1], int()) end
	return try(NewGrid, w, h, 16)
end
local grids = {}
local function someGrid(raster)
	if #grids > 0 and byte() % 3 > 0 then return grids[byte() % #grids + 1] end
	local g
	if raster == nil then raster = byte() % 2 == 0 end
	if raster then g = xmgrid() else g = container() end
	if g then grids[#grids + 1] = g end
	return g
end
local function pt() return try(point, coord(), coord(), byte() % 4 == 0 and coord() or nil) or point(0, 0) end
local function shape()
	local t = {}
	for i = 1, byte() % 7 do t[i] = byte() % 8 == 0 and value(1) or try(point, small(), small()) end
	return t
end
local function spline()
	local t = {}
	for i = 1, byte() % 6 do t[i] = pt() end
	return t
end
local function object() return Obj(byte() % 9) end
local keys = { "buildable_grid", "unbuildable_z", "flat_threshold", "max_surface_height", "max_surface_error",
	"surf_types", "enum_flags", "ignore_game_flags", "map_border", "continue_check", "wrong_value", "max_depth",
	"gtype", "granularity", "terrain_idx", "terrain2_idx", "density", "density2", "start_pos", "start_dir",
	"end_pos", "end_dir", "dist_to_target", "move_cost", "mass", "friction", "target_min_dist", "target_ref_dist",
	"tangent", "max_points", "unity", "complete", "dont_splinify", "avg_spline_dist", "fix_loops", "reach_target",
	"height_grid", "type_grid", "place_grid", "mask_grid", "pos", "x", "y", "angle", "height_offset", "height_op",
	"place_idx", "clamp_distortion", "height_max", "height_min", "dither_seed", "invalid_types", "type_remapping" }
local function params()
	local t = {}
	for i = 1, byte() % 10 do
		local key = keys[byte() % #keys + 1]
		local k = byte() % 8
		if k == 0 then t[key] = someGrid() elseif k == 1 then t[key] = pt() elseif k == 2 then t[key] = int()
		elseif k == 3 then t[key] = small() elseif k == 4 then t[key] = byte() % 2 == 0
		elseif k == 5 then t[key] = { small(), small(), int() } elseif k == 6 then t[key] = "+" else t[key] = value(1) end
	end
	return t
end
local function arg()
	local k = byte() % 12
	if k == 0 then return someGrid() end
	if k == 1 then return object() end
	if k == 2 then return shape() end
	if k == 3 then return pt() end
	if k == 4 then return params() end
	if k == 5 then return try(box, coord(), coord(), coord(), coord()) end
	if k == 6 then return spline() end
	if k <= 9 then return coord() end
	return value()
end
makers[#makers + 1] = someGrid
makers[#makers + 1] = object
makers[#makers + 1] = pt
HexGetBuildingOrCable = function(q, r) local k = byte() % 3 if k == 0 then return raise() end return k == 1 end

local function typical(f)
	local g, o = someGrid(), object()
	if f == InitBuildableGrid then local p = params() p.buildable_grid = someGrid(false) p.unbuildable_z = int() return { p, n = 1 } end
	if f == MaskBuildableGrid then return { someGrid(false), someGrid(true), int(), n = 3 } end
	if f == HexGridFindBuildable then return { small(), small(), someGrid(false), someGrid(false), int(), arg(), arg(), n = 7 } end
	if f == HexGridFloodFill then return { someGrid(false), small(), small(), byte() % 4, function() return byte() % 3 == 0 end, n = 5 } end
	if f == Flight_MarkPathSpline or f == Flight_UnmarkPathSpline or f == Flight_CheckPathSpline then
		return { NewXMGrid(side(), 2, byte()), spline(), byte() % 4 == 0 and int() or byte() * 10, n = 3 }
	end
	if f == Heat_AddCircle then
		return { someGrid(false), coord(), coord(), coord(), int(), coord(), small() * 100, byte() % 4 == 0 and int() or small() * 100, n = 8 }
	end
	if f == Heat_AddColdArea then
		return { someGrid(false), someGrid(true), small(), coord(), coord(), coord(), int(), small() * 100, small() * 100, n = 9 }
	end
	if f == TerrainDeposit_Extract then return { shape(), o, someGrid(false), params(), int(), n = 5 } end
	if f == TerrainDeposit_GetAmount then return byte() % 2 == 0 and { shape(), o, someGrid(false), params(), n = 4 } or { o, coord(), someGrid(false), params(), n = 4 } end
	if f == TerrainDeposit_SyncAmount then return byte() % 2 == 0 and { someGrid(false), coord(), pt(), params(), n = 4 } or { someGrid(false), arg(), params(), n = 3 } end
	if f == FlattenTerrainInShape then return { shape(), o, someGrid(false), someGrid(false), coord(), coord(), int(), n = 7 } end
	if f == GridFastGrowRepack then return { someGrid(true), side() * (byte() % 5), ({ 8, 16, 32 })[byte() % 3 + 1], n = 3 } end
	if f == GridBestRandomPos then return { someGrid(true), someGrid(true), coord(), byte() % 2 == 0 and RandState(byte()) or nil, n = 4 } end
	if f == SetTerrainGrid then return { params(), arg(), n = 2 } end
	local a = { n = byte() % 8 }
	for i = 1, a.n do a[i] = arg() end
	return a
end

while not done() do
	local k = byte() % 16
	if k == 0 then
		local f = asyncs[byte() % #asyncs + 1]
		local mode = byte() % 3 ~= 0 or nil
		local a
		if f == async.AsyncLerpHeatGrid then a = { someGrid(false), someGrid(false), int(), int(), n = 4 }
		else a = { params(), arg(), arg(), arg(), arg(), n = byte() % 6 } end
		pcall(f, mode, unpack(a, 1, a.n))
	elseif k == 1 then
		Pump(byte() % 4)
	elseif k == 2 and byte() % 4 == 0 then
		grids = {}
		collectgarbage()
	else
		local f = functions[byte() % #functions + 1]
		local a = byte() % 6 == 0 and { n = byte() % 9 } or typical(f)
		if a.n and not a[1] then for i = 1, a.n do a[i] = arg() end end
		pcall(f, unpack(a, 1, a.n))
	end
	FuzzCheck()
end
)lua";

// The script picks objects with byte() % 9, so index 8 is one past the last and reaches the null
// case of Obj.
constexpr int nObjects = 8;
Kesh::GameSession* s_pSession = nullptr;
Kesh::Terrain* s_pTerrain = nullptr;
// Handles are kept instead of pointers, so Obj looks each object up again whenever the script asks
// for it.
Kesh::Handle s_ahObjects[nObjects] = {};
// Has to list each class that Register adds, since Teardown hands this list to DestroyObjectWorld.
const char* const kClasses[] = {"Building"};

// NewXMGrid(side, packing, fill): a grid whose cells follow the fill byte, NaN and extreme
// values among them.
int l_NewXMGrid(lua_State* L)
{
    Kesh::BaseGrid* g = Kesh::CreateXMGrid(int32_t(luaL_checkinteger(L, 1)), int32_t(luaL_checkinteger(L, 2)));
    // Returning no value gives the script nil, and someGrid then leaves it out of its list of
    // grids for reuse.
    if (!g)
        return 0;
    // The mask keeps the fill within 0 to 255 for any integer, negative ones included, so the
    // remainders below are never negative.
    const int64_t uFill = luaL_checkinteger(L, 3) & 0xFF;
    for (int64_t i = 0; i < g->GetCount(); ++i)
    {
        // Neighbouring cells differ by 37, wrapped at 255. With fill 10, cell 3 gets 121 and cell
        // 7 gets 269 % 255 = 14.
        const int64_t v = (i * 37 + uFill) % 255;
        // The fill selects the kind of values. In float grids fill 14 puts NaN in cells 0, 5, 10
        // and so on and v / 8 elsewhere, while fill 11 scales by 1e30, so cell 0 with v = 11
        // becomes -8.9e31. In the other packings a multiple of 3 spreads the values passed from
        // -60000 to 188158, and other odd fills shift them to -100 to 154.
        if (g->m_packing == Tamb::Float32)
            g->SetFloat(i, uFill % 7 == 0 && i % 5 == 0 ? std::nanf("") : uFill % 11 == 0 ? 1e30f * float(v - 100) : float(v - (uFill & 1 ? 100 : 0)) / 8);
        else
            g->SetInt(i, int32_t(uFill % 3 == 0 ? v * 977 - 60000 : v - (uFill & 1 ? 100 : 0)));
    }
    Kesh::PushXMGrid(L, g);
    return 1;
}

int l_Obj(lua_State* L)
{
    const lua_Integer i = luaL_checkinteger(L, 1);
    // The range test comes before the array access, so an index outside 0 to 7 yields a null
    // object and reads no handle.
    Kesh::GameObject* o = i >= 0 && i < nObjects ? Kesh::ResolveHandle(s_ahObjects[i]) : nullptr;
    Kesh::PushGameObject(L, o);
    return 1;
}

// Pump(n): up to n queued tasks run here, then the finished ops report.
int l_Pump(lua_State* L)
{
    // Stops early once RunOneTask finds nothing to run. Pump(0) runs no task but still lets
    // finished ops report.
    for (lua_Integer n = luaL_checkinteger(L, 1); n > 0 && Tamb::RunOneTask(0); --n)
    {
    }
    Kesh::AsyncOpsProcess(L);
    return 0;
}

// Aborts instead of raising a Lua error, so a damaged terrain ends the process and cannot pass for
// a refused call.
int l_FuzzCheck(lua_State*)
{
    Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    // The pointer comparison comes first, so a replaced or missing current terrain fails before
    // any method is called on it. The sizes are those Register set up: 33 height samples leave 32
    // steps, and 32 x 100 gives the map width of 3200.
    bool bOk = t == s_pTerrain && t->GetHMapWidth() == 33 && t->GetHMapHeight() == 33 && t->GetMapWidth() == 3200 &&
               t->GetHeightXor() && t->GetTypeXor();
    if (!bOk)
        std::abort();
    return 0;
}

// Builds the whole world for one input, and Teardown is its counterpart. The order matters: the
// pools and the class come before the objects, and the realm comes before the session and the
// current map that use it.
void Register(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterGridLua(L);
    Kesh::RegisterXMGridLua(L);
    Kesh::RegisterHexGridFunctions(L);
    RegisterGameFunctions(L);
    // The script copies these four helpers into locals at its top, so they must be registered
    // under these exact names before it runs.
    lua_register(L, "NewXMGrid", &l_NewXMGrid);
    lua_register(L, "Obj", &l_Obj);
    lua_register(L, "Pump", &l_Pump);
    lua_register(L, "FuzzCheck", &l_FuzzCheck);
    Kesh::ObjectHandlePool::Create(4096, 1024);
    Kesh::ObjectPool::Create(4 << 20);
    // CreateGameObject below asks for this class by name, so the two strings have to match.
    objfuzz::AddClass("Building", 0, Kesh::efVisible | Kesh::efCollision);
    Kesh::InstallEngineRealmWorld();
    Kesh::TMapParams params;
    params.nWidth = params.nHeight = 33;
    Tamb::ErrorText err = nullptr;
    Kesh::Realm* pRealm = Kesh::CreateRealm("M", &params, err);
    if (!pRealm)
        std::abort();
    // A borrowed pointer, never deleted here. l_FuzzCheck compares the current terrain with it
    // after each round.
    s_pTerrain = pRealm->GetTerrain()->AsTerrain();
    // Heights repeat 1000, 1030 and so on up to 1180 every 7 cells. As 33 is not a multiple of 7,
    // each row starts at another point of the pattern: the second starts with 33 % 7 = 5, which is
    // 1150.
    for (int32_t i = 0; i < 33 * 33; ++i)
        s_pTerrain->GetHeightMap()[i] = uint16_t(1000 + (i % 7) * 30);
    // Types cycle through 0 to 4. The type map is filled by its own width and height, not by the
    // 33 of the height map.
    for (int32_t i = 0; i < s_pTerrain->GetTMapWidth() * s_pTerrain->GetTMapHeight(); ++i)
        s_pTerrain->GetTypeMap()[i] = uint8_t(i % 5);
    s_pSession = new Kesh::GameSession;
    // The global is set before SetRealm, so code that runs during that call can already find the
    // session.
    Kesh::g_pGameSession = s_pSession;
    s_pSession->SetRealm(pRealm);
    pRealm->SetDeferInvalidate(0);
    // The 3200 here is the same map size that l_FuzzCheck expects, so the two must change
    // together.
    Kesh::SetCurrentMap(Kesh::GetObjectMap(pRealm->GetMap()), 3200, 3200);
    for (int i = 0; i < nObjects; ++i)
    {
        // Objects 0 to 6 stand on hexes (0, 0), (1, 1), (2, 2), (0, 3) and so on. Object 7 is
        // placed at (-500, 4000), outside the 3200 x 3200 map, so the functions also meet an
        // object beyond the border.
        const Tamb::Point p = i == 7 ? Tamb::Point(-500, 4000) : Kesh::HexToWorld(i % 3, i);
        Kesh::GameObject* o = Kesh::CreateGameObject(StrID("Building"), p, 0);
        if (!o)
            std::abort();
        // Odd objects get an extra 1800: object 1 has 5400, object 2 has 7200 and object 3 has
        // 12600.
        o->SetAngleNow(i * 3600 + (i & 1) * 1800);
        s_ahObjects[i] = o->m_hHandle;
    }
}

void Teardown()
{
    // The current map came from the realm, so it is unset before the session that was given this
    // realm is ended.
    Kesh::SetCurrentMap(nullptr, 0, 0);
    // Done runs while the global still points to the session, and the object is deleted only after
    // the global is null.
    s_pSession->Done();
    Kesh::g_pGameSession = nullptr;
    delete s_pSession;
    s_pSession = nullptr;
    // Only the copy of the pointer is cleared, and the next Register sets it again.
    s_pTerrain = nullptr;
    Kesh::SetRealmWorld(nullptr);
    Kesh::SetObjectServices(nullptr);
    // Comes last, after the session is gone and the realm and service hooks are unset, so neither
    // hook is still set while the objects and classes are destroyed.
    objfuzz::DestroyObjectWorld(kClasses);
}

} // namespace

// libFuzzer calls this once per process, before the first input. Only the debug output is set
// here, because the world is built anew for each input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {}); // the reports of refused calls
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    luafuzz::Run(L, pData, nSize, 4000);
    // Every op still queued runs and reports before the state goes.
    while (Tamb::RunOneTask(0))
    {
    }
    // Needs the Lua state, so it has to come before Close. It follows the loop so that the tasks
    // just run are reported too.
    Kesh::AsyncOpsProcess(L);
    // The state closes before Teardown, so anything released with it, such as grids the script
    // still held, goes while the terrain, session and pools exist.
    luafuzz::Close();
    Teardown();
    return 0;
}
