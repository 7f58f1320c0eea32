// Protected calls of the renderer's global script functions, the debug graph table `DSG`,
// `g_CObjectFuncs` and the orbit camera's table `cameraMax`, with arguments decoded from the
// input, on a renderer object that was never started, two views and a recording render device:
// points and boxes near and far, point arrays, four objects (one removed on demand), graph
// names, extreme numbers, NaN and every script type. After each call the debug records, the unit
// logs and the view frames are checked: logs only for live objects, the offset a point, graphs
// within their value limit, placed frames finite.
#include "fuzz/luaFuzzHarness.h"
#include "fuzz/objFuzzWorld.h"

#include <memory>
#include <new>

#include "Kesh/math/luaGrid.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/core/reEngine.h"
#include "Vell/debug/reDebugDraw.h"
#include "Vell/debug/reDebugReports.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/script/luaCamera.h"
#include "Vell/script/luaRenderer.h"

#include <cmath>

namespace {

const char s_szHarness[] = R"lua(
local Obj, Kill, FuzzCheck, point, box, DSG, objfuncs = Obj, Kill, FuzzCheck, point, box, DSG, g_CObjectFuncs
local collectgarbage = collectgarbage
local fns = {}
for _, n in ipairs(VellNames) do fns[#fns + 1] = _G[n] end
local graphs = {}
for k in next, DSG do graphs[#graphs + 1] = k end
table.sort(graphs)
for _, k in ipairs(graphs) do fns[#fns + 1] = DSG[k] end
local ofs = {}
for k in next, objfuncs do ofs[#ofs + 1] = k end
table.sort(ofs)
for _, k in ipairs(ofs) do fns[#fns + 1] = objfuncs[k] end
for _, k in ipairs({ "Activate", "IsActive", "SetCamera", "SetCameraEx", "SetCameraPrecise", "GetPosLookAt",
	"SetPositionLookatAndRoll", "SetAnimObj" }) do
	fns[#fns + 1] = cameraMax[k]
end
local function coord() return byte() % 4 == 0 and int() or (byte() - 128) * 40 end
local function pt() return point(coord(), coord(), byte() % 3 == 0 and coord() or nil) end
local gnames = { "fps", "mem", "", "a\0b" }
makers[#makers + 1] = pt
makers[#makers + 1] = function() return box(coord(), coord(), coord(), coord()) end
makers[#makers + 1] = function()
	local t = {}
	for i = 1, (byte() % 16 == 0) and 300 or byte() % 7 do t[i] = pt() end
	return t
end
makers[#makers + 1] = function() return Obj(byte() % 5) end
makers[#makers + 1] = function() return gnames[byte() % #gnames + 1] end
while not done() do
	local k = byte()
	local f
	if k % 32 == 5 then f = Kill else f = fns[byte() % #fns + 1] end
	local a = args(byte() % 7)
	pcall(f, unpack(a, 1, a.n))
	if byte() % 8 == 0 then collectgarbage() end
	FuzzCheck()
end
)lua";

const char* const kClasses[] = {"House", "Attached"};

struct World
{
    std::unique_ptr<Kesh::CMap> pMap;
    Kesh::GameObject* apObjects[4] = {};
    Kesh::Handle ahObjects[4] = {};
    Kesh::ViewsLayout views;
    alignas(Vell::Engine) unsigned char engine[sizeof(Vell::Engine)];
    Vell::RenderDevice* pSavedDevice = nullptr;
};
World* s_pWorld = nullptr;

// Obj(i): object i (0..3), nil for 4 or a removed one.
int l_Obj(lua_State* L)
{
    const lua_Integer i = luaL_checkinteger(L, 1);
    Kesh::GameObject* o = i >= 0 && i < 4 ? Kesh::ResolveHandle(s_pWorld->ahObjects[i]) : nullptr;
    Kesh::PushGameObject(L, o);
    return 1;
}

// Kill(): object 3 leaves the world, and with it the unit log (as the object services do).
int l_Kill(lua_State* L)
{
    if (Kesh::GameObject* o = Kesh::ResolveHandle(s_pWorld->ahObjects[3]))
    {
        Vell::ReleaseUnitLog(o);
        o->RemoveFromWorld(false, L);
    }
    return 0;
}

int l_FuzzCheck(lua_State*)
{
    if (!s_pWorld->pMap->Check())
        std::abort();
    for (int i = 0; i < 4; ++i)
    {
        const Vell::UnitLog* log = Vell::FindUnitLog(s_pWorld->apObjects[i]);
        if (log && (!Kesh::ResolveHandle(s_pWorld->ahObjects[i]) || !log->m_bUsed || log->m_nNext < 0 ||
                    log->m_nNext >= Vell::UnitLog::nEntries || log->m_nMax >= Vell::UnitLog::nEntries ||
                    log->m_aEntries.size() != size_t(Vell::UnitLog::nEntries)))
            std::abort();
    }
    for (const char* sz : {"fps", "mem", ""})
    {
        Vell::DebugGraphState g;
        if (Vell::DebugGraph::Find(sz, g) && (g.values.size() > Vell::DebugGraph::nMaxValues || g.nWidth < 0 ||
                                              g.nHeight < 0))
            std::abort();
    }
    for (int i = 0; i < s_pWorld->views.GetViewCount(); ++i)
    {
        const Transform& t = s_pWorld->views.GetView(i)->m_Frame;
        if (!t.HasPosition())
            continue;
        for (const auto& row : t.m_aRot)
            for (float f : row)
                if (!std::isfinite(f))
                    std::abort();
        if (!std::isfinite(t.m_vPos.x) || !std::isfinite(t.m_vPos.y) || !std::isfinite(t.m_vPos.z))
            std::abort();
    }
    // Keeps the records of one long input from growing without end.
    if (Vell::DbgVectorsRenderable::Get().Count() > 100000)
        Vell::DbgClearVectors();
    return 0;
}

void Register(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L);
    Kesh::RegisterGridLua(L);
    Vell::RegisterRendererLua(L);
    Vell::RegisterCameraLua(L);
    lua_newtable(L);
    int n = 0;
    for (const char* const* p = Vell::GetRendererLuaNames(); *p; ++p)
    {
        lua_pushstring(L, *p);
        lua_rawseti(L, -2, ++n);
    }
    lua_setglobal(L, "VellNames");
    lua_register(L, "Obj", &l_Obj);
    lua_register(L, "Kill", &l_Kill);
    lua_register(L, "FuzzCheck", &l_FuzzCheck);

    Kesh::ObjectHandlePool::Create(4096, 1024);
    Kesh::ObjectPool::Create(4 << 20);
    objfuzz::AddClass("House", Kesh::cfComponentEx, 0);
    objfuzz::AddClass("Attached", Kesh::cfComponentAttach, 0);
    s_pWorld = new World;
    s_pWorld->pMap = std::make_unique<Kesh::CMap>(Tamb::Point(3200, 3200, 0));
    Kesh::SetCurrentMapForTests(s_pWorld->pMap.get());
    for (int i = 0; i < 4; ++i)
    {
        Kesh::GameObject* o = Kesh::CreateGameObject(StrID(i == 2 ? "Attached" : "House"),
                                                     Tamb::Point(100 + 700 * i, 300 + 500 * i, i == 1 ? 50 : Tamb::nInvalidZ), 0);
        if (!o)
            std::abort();
        s_pWorld->apObjects[i] = o;
        s_pWorld->ahObjects[i] = o->m_hHandle;
    }
    Vell::g_pEngine = new (s_pWorld->engine) Vell::Engine;
    s_pWorld->views.SetViewCount(2);
    Vell::g_pEngine->m_pViews = &s_pWorld->views;
    s_pWorld->pSavedDevice = Vell::g_pRenderDevice;
    Vell::g_pRenderDevice = new Vell::RecordingRenderDevice;
}

void Teardown()
{
    for (Kesh::GameObject* o : s_pWorld->apObjects)
        Vell::ReleaseUnitLog(o);
    Vell::DbgClearVectors();
    Vell::DebugGraph::Clear();
    Vell::g_vDebugOffset = Tamb::Point(0, 0, 10);
    delete Vell::g_pRenderDevice;
    Vell::g_pRenderDevice = s_pWorld->pSavedDevice;
    delete Vell::g_pEngine->m_pMaterials;
    Vell::g_pEngine->m_pMaterials = nullptr;
    Vell::g_pEngine->m_pViews = nullptr;
    Vell::g_pEngine->~Engine();
    Vell::g_pEngine = nullptr;
    s_pWorld->views.ReleaseCameras();
    Kesh::SetCurrentMapForTests(nullptr);
    s_pWorld->pMap.reset();
    delete s_pWorld;
    s_pWorld = nullptr;
    objfuzz::DestroyObjectWorld(kClasses);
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
    Teardown();
    return 0;
}
