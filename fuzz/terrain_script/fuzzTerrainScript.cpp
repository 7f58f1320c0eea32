// Protected calls of every "terrain" function and the two grid placements of "async" (run at
// once) on a 33 x 33 map, with arguments decoded from the input: extreme and odd numbers, NaN,
// every script type, points, boxes, tables of named parameters and raster grids of every packing
// and of sides around the map's sizes. After each call the terrain's invariants are checked:
// it is still the current terrain with its sizes and grids, and its changed boxes lie inside
// the map.
#include "fuzz/luaFuzzHarness.h"

#include "Kesh/collision/colPointWorld.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/terrain/geTerrainTypes.h"
#include "Kesh/terrain/luaTerrain.h"

namespace {

// Each input gets a fresh Lua state, realm and session: Register binds the script functions and
// builds the map, the Lua text turns bytes into calls, and l_FuzzCheck aborts when a call has left
// the terrain broken. The function names are sorted because a table's order is not fixed, so a
// byte picks the same function on every run. Script errors end in pcall, so a refused call does
// not stop the loop. The entry point takes everything down again before the next input.
const char s_szHarness[] = R"lua(
local NewXMGrid, FuzzCheck, terrain, async, point, box = NewXMGrid, FuzzCheck, terrain, async, point, box
local collectgarbage = collectgarbage
local names = {}
for k in next, terrain do names[#names + 1] = k end
table.sort(names)
local asyncs = { "AsyncSetHeightGrid", "AsyncSetTypeGrid" }
local sides = { 1, 2, 3, 4, 31, 32, 33, 34, 64, 65, 66, 128 }
local function coord() return byte() % 4 == 0 and int() or (byte() - 64) * 60 end
makers[#makers + 1] = function() return point(coord(), coord(), byte() % 2 == 0 and int() or nil) end
makers[#makers + 1] = function() return box(coord(), coord(), coord(), coord()) end
makers[#makers + 1] = function()
	local g = NewXMGrid(sides[byte() % #sides + 1], byte() % 4, byte())
	keep(g)
	return g
end
local keys = { "height_grid", "type_grid", "pass_grid", "grid", "mask_grid", "mask", "place_grid", "height_result",
	"type_result", "invalid_mask", "bbox", "external_bbox", "pos", "center", "x", "y", "angle", "scale", "centered",
	"height", "type", "bits", "radius", "border", "offset", "height_op", "type_op", "place_op", "place_idx",
	"override_height", "set_mode", "mask_min", "mask_max", "height_min", "height_max", "height_safe_margin",
	"smooth_clamp", "clamp_distort_amp", "clamp_distort_dist", "dither_seed", "type_remapping", "invalid_types",
	"invalid_type", "invalid_terrain_idx", "invalid_height", "calc_minmax", "check_overflow", "idx_list",
	"passable_bit", "forced_passable_bit", "forced_impassable_bit", "pfclass", "apply_operation", "dont_invalidate",
	"type1", "type2", "gamma_mul", "gamma_div", "seed", "apply_to_real" }
local ops = { "+", "<", ">", "~", "i", "set", "invalid", "" }
makers[#makers + 1] = function()
	local t = {}
	for _ = 1, byte() % 8 do
		local k = keys[byte() % #keys + 1]
		local c = byte() % 4
		t[k] = c == 0 and ops[byte() % #ops + 1] or c == 1 and makers[byte() % 3 + 1]() or value()
	end
	return t
end
while not done() do
	local k = byte()
	local f
	if k % 16 == 0 then f = async[asyncs[byte() % 2 + 1]] else f = terrain[names[byte() % #names + 1]] end
	local a = args(byte() % 9)
	pcall(f, unpack(a, 1, a.n))
	if byte() % 8 == 0 then collectgarbage() end
	FuzzCheck()
end
)lua";

// Made in Register and deleted at the end of every input. The realm is handed to it with SetRealm
// and is not deleted separately here.
Kesh::GameSession* s_pSession = nullptr;
// The terrain the realm was made with, kept only to compare with the current one; it is not
// deleted through this pointer.
Kesh::Terrain* s_pTerrain = nullptr;

int l_NewXMGrid(lua_State* L)
{
    Kesh::BaseGrid* g = Kesh::CreateXMGrid(int32_t(luaL_checkinteger(L, 1)), int32_t(luaL_checkinteger(L, 2)));
    // A side or packing that CreateXMGrid refuses pushes nothing, so the script gets nil instead
    // of a grid.
    if (!g)
        return 0;
    const int32_t uFill = int32_t(luaL_checkinteger(L, 3));
    // For a fill of 0 or more, values vary by cell within 0..254, or within -100..154 when the
    // fill is odd, so that negative ones occur too. Fill 3 gives -97 in cell 0 and 18 in cell 10.
    for (int64_t i = 0; i < g->GetCount(); ++i)
        g->SetInt(i, int32_t((i * 37 + uFill) % 255) - (uFill & 1 ? 100 : 0));
    Kesh::PushXMGrid(L, g);
    return 1;
}

bool Inside(const Tamb::Box& b, const Kesh::Terrain& t)
{
    // An empty box passes wherever it lies. The far edge may equal the map size: on this map 3200
    // is inside and 3201 is not.
    return b.IsEmpty() ||
           (b.min.x >= 0 && b.min.y >= 0 && b.max.x <= t.GetMapWidth() && b.max.y <= t.GetMapHeight());
}

int l_FuzzCheck(lua_State*)
{
    Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    // The pointer is compared first, so the sizes and grids are read only from the expected
    // terrain. 33 samples make 32 cells of 100 units, hence the width of 3200.
    bool bOk = t == s_pTerrain && t->GetHMapWidth() == 33 && t->GetHMapHeight() == 33 && t->GetTMapWidth() == 32 &&
               t->GetMapWidth() == 3200 && t->GetHeightXor() && t->GetTypeXor() && t->GetPassGrid(1) &&
               t->GetForceImpassableGrid()->GetWidth() == t->GetPassWidth() &&
               t->GetForcePassableGrid()->GetHeight() == t->GetPassHeight();
    bOk = bOk && Inside(t->TakeHeightDirtyBox(), *t) && Inside(t->GetPassDirtyBox(), *t);
    std::vector<Tamb::Box> boxes;
    t->TakeTypeDirtyBoxes(boxes);
    for (const Tamb::Box& b : boxes)
        bOk = bOk && Inside(b, *t);
    if (!bOk)
        std::abort();
    return 0;
}

void Register(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterXMGridLua(L);
    Kesh::RegisterTerrainLua(L);
    lua_register(L, "NewXMGrid", &l_NewXMGrid);
    lua_register(L, "FuzzCheck", &l_FuzzCheck);
    // The realm world goes in before CreateRealm. The entry point removes it after each input, so
    // it has to be installed again every time.
    Kesh::InstallEngineRealmWorld();
    Kesh::TMapParams params;
    params.nWidth = params.nHeight = 33;
    params.nPassBorder = 100;
    Tamb::ErrorText err = nullptr;
    Kesh::Realm* pRealm = Kesh::CreateRealm("M", &params, err);
    if (!pRealm)
        std::abort();
    s_pTerrain = pRealm->GetTerrain()->AsTerrain();
    // Heights run from 1000 to 1180 in steps of 30; sample 10 gets 1090. As 33 is not a multiple
    // of 7, the pattern shifts from row to row and the ground slopes along both axes.
    for (int32_t i = 0; i < 33 * 33; ++i)
        s_pTerrain->GetHeightMap()[i] = uint16_t(1000 + (i % 7) * 30);
    s_pSession = new Kesh::GameSession;
    Kesh::g_pGameSession = s_pSession;
    s_pSession->SetRealm(pRealm);
    pRealm->SetDeferInvalidate(0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {}); // the reports of refused calls
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    luafuzz::Run(L, pData, nSize, 4000);
    // Lua closes first, while the session and terrain that script objects may refer to still
    // exist. The session is then ended, and the global is cleared before the delete so that it
    // never points to a dead session.
    luafuzz::Close();
    s_pSession->Done();
    Kesh::g_pGameSession = nullptr;
    delete s_pSession;
    s_pSession = nullptr;
    s_pTerrain = nullptr;
    Kesh::SetRealmWorld(nullptr);
    return 0;
}
