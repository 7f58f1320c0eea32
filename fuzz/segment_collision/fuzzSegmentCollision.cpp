// Protected calls of the registered collision globals, of the camera's collision through a small
// wrapper and of a view camera the input places or removes, with arguments decoded from the
// input, and the obstacle queries at once and queued: points (2D, 3D, extreme), lists of them, live, removed and false objects, nil and wrong
// types, on a 33 x 33 map with sample buildings (walls, a walk deck, a closed shell) of
// collision, walk and blockpass surfaces. After each call the object map is checked. The entity
// files live in a scratch folder under /dev/shm (set COL_FUZZ_DIR to use another), removed at
// exit.
#include "fuzz/luaFuzzHarness.h"


#include <string>
#include <thread>

#include "Kesh/app/appGameApp.h"
#include "Kesh/collision/colCamera.h"
#include "Kesh/collision/colPointWorld.h"
#include "Kesh/collision/colVolumeQueries.h"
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
#include "Kesh/script/luaClasses.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsNative.h"
#include "fuzz/entFuzzQueries.h"
#include "fuzz/colFuzzEntities.h"
#include "fuzz/objFuzzWorld.h"

namespace {

const char s_szHarness[] = R"lua(
local Obj, Kill, Camera, Cam, FuzzCheck, point = Obj, Kill, Camera, Cam, FuzzCheck, point
local collectgarbage = collectgarbage
local names = { "CollideSpheroid", "CollideSphere", "CollideSegmentsAll", "CollideSegmentsObjs",
	"CollideSegmentsObj", "CollideSegmentsAny", "CollideSegmentsAnyPassing", "CollideSegmentsNearest",
	"CollideSegmentsCamera", "CollideSphereAndObject", "CollideSpheroidAndObject", "CollideSpheroidAndObjectBBox",
	"CollideSpheroidAndObjectPredictedBBox", "GetOffsetCursorPos", "NearestCollisionToPoint", "DistanceToObjBBox",
	"DistanceToObjPredictedBBox", "GetTeleportPoint", "ChooseAttackZ", "JumpGetPos", "JumpLineGetPos", "JumpWallGetPos",
	"FindGroundOrientedPos", "SlideToPassableGround", "GetSpotsWeightPos" }
local fns = {}
for i, n in ipairs(names) do fns[i] = _G[n] end
fns[#fns + 1] = Camera
fns[#fns + 1] = Cam
-- The obstacle queries, at once (nil) or queued (any other first value) and then drained.
local cyl, cone, Drain = async.AsyncIntersectCylinderWithObstacles, async.AsyncIntersectConeWithObstacles, Drain
fns[#fns + 1] = function(...) local r = pack(cyl(...)) Drain() return unpack(r, 1, r.n) end
fns[#fns + 1] = function(...) local r = pack(cone(...)) Drain() return unpack(r, 1, r.n) end
local function coord() return byte() % 8 == 0 and int() or (byte() - 40) * 50 end
local function pt() return point(coord(), coord(), byte() % 5 == 0 and nil or (byte() % 7 == 0 and int() or byte() * 20)) end
makers[#makers + 1] = pt
makers[#makers + 1] = pt
makers[#makers + 1] = function() return Obj(byte() % 9) end
makers[#makers + 1] = function()
	local t = {}
	for i = 1, (byte() % 16 == 0) and 200 or byte() % 7 do t[i] = pt() end
	return t
end
while not done() do
	local k = byte()
	local f = k % 32 == 31 and Kill or fns[byte() % #fns + 1]
	local a = args(byte() % 8)
	pcall(f, unpack(a, 1, a.n))
	if byte() % 8 == 0 then collectgarbage() end
	FuzzCheck()
end
)lua";

const char* const kClasses[] = {"Solid", "Walker", "CamWall", "Hidden"};
constexpr int nObjects = 8;

Kesh::GameSession* s_pSession = nullptr;
Kesh::Handle s_ahObjects[nObjects] = {};
Tamb::FileSystemPtr s_pEntityFS;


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

// Camera(eye, target, minLookAt, minObstacle, minTerrain): the camera's collision.
int l_Camera(lua_State* L)
{
    const auto* e = static_cast<Tamb::Point*>(luaL_checkudata(L, 1, "Kesh.Point"));
    const auto* t = static_cast<Tamb::Point*>(luaL_checkudata(L, 2, "Kesh.Point"));
    Tamb::Point eye = *e;
    lua_pushboolean(L, Kesh::CollideCamera(eye, *t, int32_t(luaL_optinteger(L, 3, 10)),
                                           int32_t(luaL_optinteger(L, 4, 0)), int32_t(luaL_optinteger(L, 5, 30))));
    return 1;
}

// The view camera of GetOffsetCursorPos, in hundredths of a unit; Cam() without points removes it.
class FuzzCamera final : public Kesh::IViewCameraAccess
{
public:
    bool GetCameraPos(float out[3]) override
    {
        out[0] = m_Pos[0], out[1] = m_Pos[1], out[2] = m_Pos[2];
        return true;
    }
    bool ScreenToGame(const Tamb::Point&, float out[3]) override
    {
        out[0] = m_Ground[0], out[1] = m_Ground[1], out[2] = m_Ground[2];
        return m_bGround;
    }
    float m_Pos[3] = {};
    float m_Ground[3] = {};
    bool m_bGround = true;
};
FuzzCamera s_Camera;

int l_Cam(lua_State* L)
{
    const auto* c = static_cast<Tamb::Point*>(luaL_testudata(L, 1, "Kesh.Point"));
    const auto* g = static_cast<Tamb::Point*>(luaL_testudata(L, 2, "Kesh.Point"));
    if (!c)
    {
        Kesh::SetViewCameraAccess(nullptr);
        return 0;
    }
    const Tamb::Point ground = g ? *g : Tamb::Point(0, 0, 0);
    for (int i = 0; i < 3; ++i)
    {
        s_Camera.m_Pos[i] = float((&c->x)[i]) / 100.0f;
        s_Camera.m_Ground[i] = float((&ground.x)[i]) / 100.0f;
    }
    s_Camera.m_bGround = g != nullptr;
    Kesh::SetViewCameraAccess(&s_Camera);
    return 0;
}

// Drain(): runs the queued obstacle queries here and reports them through "AsyncOpDone".
int l_Drain(lua_State* L)
{
    while (Kesh::g_nObstacleTasks.load() != 0)
        std::this_thread::yield();
    Kesh::AsyncOpsProcess(L);
    return 0;
}

int l_FuzzCheck(lua_State*)
{
    if (!Kesh::GetCurrentMap() || !Kesh::GetCurrentMap()->Check())
        std::abort();
    return 0;
}

void Register(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterCollisionLua(L);
    lua_register(L, "Obj", &l_Obj);
    lua_register(L, "Kill", &l_Kill);
    lua_register(L, "Camera", &l_Camera);
    lua_register(L, "Cam", &l_Cam);
    lua_register(L, "FuzzCheck", &l_FuzzCheck);
    lua_register(L, "Drain", &l_Drain);
    luaL_dostring(L, "function AsyncOpDone() end");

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
    objfuzz::AddClass("CamWall", 0, Kesh::efVisible | Kesh::efCameraRepulse);
    objfuzz::AddClass("Hidden", 0, Kesh::efCollision);
    Kesh::InstallEngineRealmWorld();
    Kesh::TMapParams params;
    params.nWidth = params.nHeight = 33;
    Tamb::ErrorText err = nullptr;
    Kesh::Realm* pRealm = Kesh::CreateRealm("M", &params, err);
    if (!pRealm)
        std::abort();
    Kesh::Terrain* t = pRealm->GetTerrain()->AsTerrain();
    for (int32_t i = 0; i < 33 * 33; ++i)
        t->GetHeightMap()[i] = uint16_t(1000 + (i % 11) * 40);
    s_pSession = new Kesh::GameSession;
    Kesh::g_pGameSession = s_pSession;
    s_pSession->SetRealm(pRealm);
    Kesh::SetCurrentMap(Kesh::GetObjectMap(pRealm->GetMap()), 3200, 3200);
    const char* const entities[nObjects] = {"Wall", "Wall", "Deck", "Shell", "Bare", "Wall", "Deck", "Wall"};
    for (int i = 0; i < nObjects; ++i)
    {
        Kesh::GameObject* o =
            Kesh::CreateGameObject(StrID(kClasses[i % 4]), Tamb::Point(300 + 350 * i, 400 + 300 * (i % 3), 1200), 0);
        if (!o)
            std::abort();
        o->ChangeEntity(Kesh::FindEntity(StrID(entities[i])));
        o->m_nState = int16_t(Kesh::GetStateIndex(StrID("idle")));
        o->m_nAngle = int16_t(i * 2700);
        if (i == 5)
            o->m_uGameFlags |= Kesh::gofMirrored;
        s_ahObjects[i] = o->m_hHandle;
    }
}

void Teardown()
{
    Kesh::SetViewCameraAccess(nullptr);
    Kesh::SetCurrentMap(nullptr, 0, 0);
    s_pSession->Done();
    Kesh::g_pGameSession = nullptr;
    delete s_pSession;
    s_pSession = nullptr;
    Kesh::SetRealmWorld(nullptr);
    Kesh::SetObjectServices(nullptr);
    objfuzz::DestroyObjectWorld(kClasses);
    entfuzz::ResetWorld();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {}); // the reports of failed checks
    colfuzz::MakeEntityScratch("colfuzz", s_pEntityFS);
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
