// Protected calls of every collision global and of the cylinder and cone obstacle queries (at
// once and queued, then drained) on a 33 x 33 map whose pass grid has an impassable pattern and
// which holds eight objects with collision, walk and blockpass surfaces and contact spots, one of
// them removed on the input's say. Arguments are decoded from the input: points near and far,
// point and radius arrays of unequal lengths, real-position containers, objects (live, removed,
// nil), userdata blocks of other sizes and a light userdata. After each call nothing outside a
// container may have been written: the light block keeps its bytes, the terrain stays current and
// the object map is whole. The entity files live in a scratch folder under /dev/shm (set
// COL_FUZZ_DIR to use another), removed at exit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>


#include "fuzz/luaFuzzHarness.h"

#include "Kesh/app/appGameApp.h"
#include "Kesh/collision/colPassLines.h"
#include "Kesh/collision/colPointWorld.h"
#include "Kesh/collision/colVolumeQueries.h"
#include "Kesh/collision/luaCollide.h"
#include "Kesh/collision/luaCollision.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaAsync.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "fuzz/entFuzzQueries.h"
#include "fuzz/colFuzzEntities.h"
#include "fuzz/objFuzzWorld.h"

namespace {

const char s_szHarness[] = R"lua(
local Obj, Kill, FuzzCheck, NewBlock, LightBlock, point = Obj, Kill, FuzzCheck, NewBlock, LightBlock, point
local collectgarbage = collectgarbage
local names = { "Collide", "CollidePF", "CollideUnits", "CollideSpheroid", "CollideSphere", "CollideSegmentsAll",
	"CollideSegmentsObjs", "CollideSegmentsObj", "CollideSegmentsAny", "CollideSegmentsAnyPassing",
	"CollideSegmentsNearest", "CollideSegmentsCamera", "CollideSphereAndObject", "CollideSpheroidAndObject",
	"CollideSpheroidAndObjectBBox", "CollideSpheroidAndObjectPredictedBBox", "NearestCollisionToPoint",
	"DistanceToObjBBox", "DistanceToObjPredictedBBox", "CollideRealPosContainer", "CloneRealPosContainer",
	"RealPosContainerToString", "GetTeleportPoint", "JumpGetPos", "JumpLineGetPos", "JumpWallGetPos",
	"ChooseAttackZ", "GetOffsetCursorPos", "CollideCheckPassability", "CollideCheckPoints",
	"CollideCheckPointsPaired", "SlidePassability", "C_SlideMovePassability", "FindPassable",
	"FindSlidePosAtDestRadius", "CollideGetPassLines", "FindGroundOrientedPos", "SlideToPassableGround",
	"GetSpotsWeightPos" }
local fns = {}
for i, n in ipairs(names) do
	fns[i] = _G[n]
	if type(fns[i]) ~= "function" then Missing() end
end
-- The obstacle queries, at once (nil first) or queued (any other first value) and then drained.
local cyl, cone, Drain = async.AsyncIntersectCylinderWithObstacles, async.AsyncIntersectConeWithObstacles, Drain
fns[#fns + 1] = function(...) local r = pack(cyl(...)) Drain() return unpack(r, 1, r.n) end
fns[#fns + 1] = function(...) local r = pack(cone(...)) Drain() return unpack(r, 1, r.n) end
local function coord() return byte() % 8 == 0 and int() or (byte() - 32) * 20 end
local function pt() return point(coord(), coord(), byte() % 2 == 0 and (byte() % 7 == 0 and int() or 900 + byte() * 8) or nil) end
makers[#makers + 1] = pt
makers[#makers + 1] = pt
makers[#makers + 1] = function() return Obj(byte() % 9) end
makers[#makers + 1] = function()
	local t = {}
	for i = 1, (byte() % 16 == 0) and 200 or byte() % 5 do t[i] = pt() end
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
	local f = byte() % 32 == 31 and Kill or fns[byte() % #fns + 1]
	local a = args(byte() % 10)
	pcall(f, unpack(a, 1, a.n))
	if byte() % 8 == 0 then collectgarbage() end
	FuzzCheck()
end
)lua";

const char* const kClasses[] = {"Solid", "Walker", "Unit", "Hidden"};
constexpr int nObjects = 8;

Tamb::FileSystemPtr s_pEntityFS;
Kesh::GameSession* s_pSession = nullptr;
Kesh::Terrain* s_pTerrain = nullptr;
Kesh::Handle s_ahObjects[nObjects] = {};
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

// Obj(i): object i (0..7), nil for 8 or a removed one.
int l_Obj(lua_State* L)
{
    const lua_Integer i = luaL_checkinteger(L, 1);
    Kesh::GameObject* o = i >= 0 && i < nObjects ? Kesh::ResolveHandle(s_ahObjects[i]) : nullptr;
    Kesh::PushGameObject(L, o);
    return 1;
}

// Kill(): object 7 leaves the world (its table stays with the scripts).
int l_Kill(lua_State* L)
{
    if (Kesh::GameObject* o = Kesh::ResolveHandle(s_ahObjects[nObjects - 1]))
        o->RemoveFromWorld(false, L);
    return 0;
}

// Drain(): waits for the queued obstacle queries and reports them through "AsyncOpDone".
int l_Drain(lua_State* L)
{
    while (Kesh::g_nObstacleTasks.load() != 0)
        std::this_thread::yield();
    Kesh::AsyncOpsProcess(L);
    return 0;
}

// Missing(): a collision global is not registered.
int l_Missing(lua_State*)
{
    std::abort();
}

int l_FuzzCheck(lua_State*)
{
    for (uint8_t b : s_Light)
        if (b != 0xA5)
            std::abort();
    if (Kesh::GetCurrentTerrain() != s_pTerrain || !Kesh::GetCurrentMap() || !Kesh::GetCurrentMap()->Check())
        std::abort();
    return 0;
}

void Register(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterCollisionLua(L);
    Kesh::RegisterPassabilityLua(L);
    lua_register(L, "NewBlock", &l_NewBlock);
    lua_register(L, "LightBlock", &l_LightBlock);
    lua_register(L, "Obj", &l_Obj);
    lua_register(L, "Kill", &l_Kill);
    lua_register(L, "Drain", &l_Drain);
    lua_register(L, "FuzzCheck", &l_FuzzCheck);
    lua_register(L, "Missing", &l_Missing);
    luaL_dostring(L, "function AsyncOpDone() end");
    std::memset(s_Light, 0xA5, sizeof s_Light);

    Tamb::FileSystemPtr old;
    FS::GetRoot(old);
    FS::SetRoot(s_pEntityFS);
    Kesh::EntityLoadList list;
    for (const auto& e : colfuzz::kEntities)
        list[e[0]] = std::string(e[0]) + ".ent";
    Kesh::LoadEntities(list);
    Kesh::Entity::ResolveInheritedStatesAll();
    FS::SetRoot(old);
    Kesh::ObjectHandlePool::Create(4096, 1024);
    Kesh::ObjectPool::Create(4 << 20);
    objfuzz::AddClass("Solid", 0, Kesh::efVisible | Kesh::efCollision);
    objfuzz::AddClass("Walker", 0, Kesh::efVisible | Kesh::efWalkable | Kesh::efCameraRepulse);
    objfuzz::AddClass("Unit", Kesh::cfComponentPath, Kesh::efVisible | Kesh::efUnit | Kesh::efCollision);
    objfuzz::AddClass("Hidden", 0, Kesh::efCollision);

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
    s_pSession = new Kesh::GameSession;
    Kesh::g_pGameSession = s_pSession;
    s_pSession->SetRealm(pRealm);
    pRealm->SetDeferInvalidate(0);
    Kesh::SetCurrentMap(Kesh::GetObjectMap(pRealm->GetMap()), 3200, 3200);
    // Open ground with blocks, a wall and a checkerboard corner.
    Kesh::PassGrid* g = s_pTerrain->GetPassGrid(1);
    g->Fill(1);
    for (int32_t y = 0; y < s_pTerrain->GetPassHeight(); ++y)
        for (int32_t x = 0; x < s_pTerrain->GetPassWidth(); ++x)
            if ((x == 30 && y > 5) || (x < 12 && y < 12 && ((x + y) & 1)) || (x / 7 == 5 && y / 5 == 8))
                g->Set(x, y, 0);
    s_pTerrain->ClearPassBorder();
    const char* const entities[nObjects] = {"Wall", "Deck", "Shell", "Bare", "Wall", "Deck", "Shell", "Wall"};
    for (int i = 0; i < nObjects; ++i)
    {
        Kesh::GameObject* o =
            Kesh::CreateGameObject(StrID(kClasses[i % 4]), Tamb::Point(300 + 350 * i, 400 + 300 * (i % 3), 1200), 0);
        if (!o)
            std::abort();
        o->ChangeEntity(Kesh::FindEntity(StrID(entities[i])));
        o->m_nState = int16_t(Kesh::GetStateIndex(StrID("idle")));
        o->m_nAngle = int16_t(i * 2700);
        s_ahObjects[i] = o->m_hHandle;
    }
}

void Teardown()
{
    Kesh::SetCurrentMap(nullptr, 0, 0);
    s_pSession->Done();
    Kesh::g_pGameSession = nullptr;
    delete s_pSession;
    s_pSession = nullptr;
    s_pTerrain = nullptr;
    Kesh::SetRealmWorld(nullptr);
    Kesh::SetObjectServices(nullptr);
    objfuzz::DestroyObjectWorld(kClasses);
    entfuzz::ResetWorld();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {}); // the reports of refused calls
    colfuzz::MakeEntityScratch("colscript", s_pEntityFS);
    // One worker for the whole run: a thread keeps its crash-report record for good, so one
    // started per input would grow the process with every input.
    Tamb::g_IOTaskQueue.StartThreads(1, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    luafuzz::Run(L, pData, nSize, 4000);
    l_Drain(L); // a budget stop may fall between a queued query and its drain
    luafuzz::Close();
    Teardown();
    return 0;
}
