// Protected calls of the ground-collision script functions on a 33 x 33 map whose pass grid has
// an impassable pattern, with arguments decoded from the input: points near and far, point and
// radius arrays of unequal lengths, real-position containers, userdata blocks of other sizes and
// a light userdata. Afterwards nothing outside a container may have been written: the light
// block keeps its bytes and the terrain stays current.
#include <cstring>

#include "fuzz/luaFuzzHarness.h"

#include "Kesh/collision/luaCollide.h"
#include "Kesh/collision/luaCollision.h"
#include "Kesh/collision/colPassLines.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrain.h"

namespace {

const char s_szHarness[] = R"lua(
local FuzzCheck, NewBlock, LightBlock, point = FuzzCheck, NewBlock, LightBlock, point
local collectgarbage = collectgarbage
local names = { "Collide", "CollidePF", "CollideUnits", "CollideRealPosContainer", "CloneRealPosContainer",
	"RealPosContainerToString", "CollideCheckPassability", "CollideCheckPoints", "CollideCheckPointsPaired",
	"SlidePassability", "C_SlideMovePassability", "FindPassable", "FindSlidePosAtDestRadius",
	"CollideGetPassLines" }
local fns = {}
for i, n in ipairs(names) do fns[i] = _G[n] end
local function coord() return byte() % 8 == 0 and int() or (byte() - 32) * 20 end
local function pt() return point(coord(), coord(), byte() % 2 == 0 and coord() or nil) end
makers[#makers + 1] = pt
makers[#makers + 1] = pt
makers[#makers + 1] = function()
	local t = {}
	for i = 1, byte() % 5 do t[i] = pt() end
	return t
end
makers[#makers + 1] = function()
	local t = {}
	for i = 1, byte() % 5 do t[i] = byte() % 4 == 0 and int() or byte() * 4 end
	return t
end
makers[#makers + 1] = function() local c = CollideRealPosContainer() keep(c) return c end
makers[#makers + 1] = function() return NewBlock(byte() % 24) end
makers[#makers + 1] = LightBlock
while not done() do
	local f = fns[byte() % #fns + 1]
	local a = args(byte() % 10)
	pcall(f, unpack(a, 1, a.n))
	if byte() % 8 == 0 then collectgarbage() end
	FuzzCheck()
end
)lua";

Kesh::GameSession* s_pSession = nullptr;
Kesh::Terrain* s_pTerrain = nullptr;
uint8_t s_Light[16];

int l_NewBlock(lua_State* L)
{
    const size_t n = size_t(luaL_checkinteger(L, 1));
    std::memset(lua_newuserdata(L, n), 0x5A, n);
    return 1;
}

int l_LightBlock(lua_State* L)
{
    lua_pushlightuserdata(L, s_Light);
    return 1;
}

int l_FuzzCheck(lua_State*)
{
    for (uint8_t b : s_Light)
        if (b != 0xA5)
            std::abort();
    if (Kesh::GetCurrentTerrain() != s_pTerrain)
        std::abort();
    return 0;
}

void Register(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L);
    Kesh::RegisterCollisionLua(L);
    Kesh::RegisterPassabilityLua(L);
    lua_register(L, "NewBlock", &l_NewBlock);
    lua_register(L, "LightBlock", &l_LightBlock);
    lua_register(L, "FuzzCheck", &l_FuzzCheck);
    std::memset(s_Light, 0xA5, sizeof s_Light);
    Kesh::InstallEngineRealmWorld();
    Kesh::TMapParams params;
    params.nWidth = params.nHeight = 33;
    params.nPassBorder = 100;
    Tamb::ErrorText err = nullptr;
    Kesh::Realm* pRealm = Kesh::CreateRealm("M", &params, err);
    if (!pRealm)
        std::abort();
    s_pTerrain = pRealm->GetTerrain()->AsTerrain();
    for (int32_t i = 0; i < 33 * 33; ++i)
        s_pTerrain->GetHeightMap()[i] = uint16_t(1000 + (i % 7) * 40);
    // Open ground with blocks, a wall and a checkerboard corner.
    Kesh::PassGrid* g = s_pTerrain->GetPassGrid(1);
    g->Fill(1);
    for (int32_t y = 0; y < s_pTerrain->GetPassHeight(); ++y)
        for (int32_t x = 0; x < s_pTerrain->GetPassWidth(); ++x)
            if ((x == 30 && y > 5) || (x < 12 && y < 12 && ((x + y) & 1)) || (x / 7 == 5 && y / 5 == 8))
                g->Set(x, y, 0);
    s_pTerrain->ClearPassBorder();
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
    luafuzz::Close();
    s_pSession->Done();
    Kesh::g_pGameSession = nullptr;
    delete s_pSession;
    s_pSession = nullptr;
    s_pTerrain = nullptr;
    Kesh::SetRealmWorld(nullptr);
    return 0;
}
