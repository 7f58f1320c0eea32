// Protected calls of the renderer's global script functions, the debug graph table `DSG`,
// `g_CObjectFuncs` and the camera tables `camera`, `cameraFly`, `cameraMax`, `cameraRTS` and `camera3p` (also with view
// numbers in and past the layout, whose view count they change), with arguments decoded from the
// input, on a renderer object that was never started and a recording render device: points and
// boxes near and far, point arrays, four objects (one removed on demand), graph names, extreme
// numbers, NaN and every script type. After each call the debug records, the unit logs and the
// view frames are checked: logs only for live objects, the offset a point, graphs within their
// value limit, placed frames finite; then every view's camera runs a frame (its field of view
// eases) and maps points to pixels and back and tests boxes and spheres against its frustum.
// SetCubemap and GetCubemap get odd views, slots, blocks and times on a two-view layout, and each
// check runs the environment blend of a view over what they stored. Screenshots are asked for through
// `WriteScreenshot` with odd sizes, rectangles, qualities and names (every name inside the
// folder "scratch/" of the in-memory file system) over a small back buffer held in memory; the
// request is served at once as the frame would, and what was written is read back.
// SetVar writes odd cascade lists and pole angles between calls; each check then runs a frame's
// cascade splits and views and the celestial pole over them. `vell.ChangeVideoMode` asks for
// video modes of extreme sizes, each applied at the next check to a window of a fake window
// system (one 1920 x 1080 monitor): the window stays a size a window system can have.
#include "fuzz/luaFuzzHarness.h"
#include "fuzz/objFuzzWorld.h"
#include "input/fakeWindowSystem.h"

#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "Kesh/api/apiRender.h"
#include "Kesh/collision/colCamera.h"
#include "Kesh/app/appGameApp.h"
#include "Kesh/collision/colPointWorld.h"
#include "Kesh/session/sesRenderer.h"
#include "Kesh/input/inWindow.h"
#include "Kesh/math/luaGrid.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/script/luaCallQueue.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Vell/assets/vaImage.h"
#include "Kesh/script/luaVars.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/cameras/camViewCamera.h"
#include "Vell/scene/reFrustum.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reScreenshot.h"
#include "Vell/core/reServices.h"
#include "Vell/debug/reDebugDraw.h"
#include "Vell/debug/reGr.h"
#include "Vell/debug/reDebugGraph.h"
#include "Vell/debug/reDebugReports.h"
#include "Vell/effects/reEnvBlend.h"
#include "Vell/effects/reSky.h"
#include "Vell/effects/reSunShadow.h"
#include "Vell/device/reImmediateDraw.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/script/luaCamera.h"
#include "Vell/script/luaRenderer.h"
#include "Vell/script/luaVellTable.h"
#include "Vell/script/reRendererBridge.h"

#include <cmath>

namespace {

const char s_szHarness[] = R"lua(
local Obj, Kill, FuzzCheck, point, box, DSG, objfuncs = Obj, Kill, FuzzCheck, point, box, DSG, g_CObjectFuncs
local SetCubemap, GetCubemap, SetVar = SetCubemap, GetCubemap, SetVar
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
-- The tables of every view's camera and the flying camera, also called with a view number in
-- one of their arguments.
local camfns = {}
for _, t in ipairs({ camera, cameraFly, cameraMax, cameraRTS, camera3p }) do
	local keys = {}
	for k in next, t do keys[#keys + 1] = k end
	table.sort(keys)
	for _, k in ipairs(keys) do camfns[#camfns + 1] = t[k] end
end
for _, f in ipairs(camfns) do fns[#fns + 1] = f end
local viewnums = { 1, 2, 3, 99, 0, -5, 1.5, -0.0, 2147483648, -2147483649, 0.0 / 0.0, "1", "x" }
local function viewnum() return viewnums[byte() % #viewnums + 1] end
local WriteScreenshot, ScreenshotWritten, ServeShot, DrainShot = WriteScreenshot, ScreenshotWritten, ServeShot, DrainShot
local shotnames = { "s.png", "s.JPG", "s.tga", "s.Tga", "s.bmp", ".png", "", "d/e/s.png", "../up.png", "/abs.jpg",
	"s.jpeg", "a\0b.png", "s.png.png", "s." }
local function Shot(...)
	local a = pack(...)
	if a.n < 1 then a.n = 1 end
	if byte() % 4 ~= 0 then a[1] = shotnames[byte() % #shotnames + 1] end
	local t = type(a[1])
	if t == "string" or t == "number" then
		a[1] = "scratch/" .. a[1]
	elseif t == "userdata" then
		a[1] = pstr("scratch/" .. shotnames[byte() % #shotnames + 1])
	end
	-- Sizes past a few hundred pixels run the same code longer; far larger ones are refused.
	for i = 2, 3 do
		if type(a[i]) == "number" and a[i] > 400 and a[i] < 100000 then a[i] = a[i] // 1 % 400 end
	end
	-- Other functions (the averaged shot's samples) may have left a request for the next frame.
	DrainShot()
	local ok = WriteScreenshot(unpack(a, 1, a.n))
	ServeShot(a[1], ok)
	ScreenshotWritten()
end
local function coord() return byte() % 4 == 0 and int() or (byte() - 128) * 40 end
local function pt() return point(coord(), coord(), byte() % 3 == 0 and coord() or nil) end
local gnames = { "fps", "mem", "", "a\0b" }
-- Cascade lists past the tables, negative, empty, overflowing and ill-formed.
local lists = { "40", string.rep("1,", 39) .. "1", string.rep("32,", 40), "-3,7", "", ",", "1,,2", "99999999999",
	"0,0,500", "1,2,4", "3", " 2 , x1", "+4,-0" }
local poles = { "SkyCelestialPoleDeclination", "SkyCelestialPoleRightAscension" }
local sides = { 0, 1, -1, 640, 1920, 1921, 32767, 32768, 65536, 2147483647, 2147483648, -2147483648, -2147483649,
	4294967296, 9007199254740993, 9223372036854775807, -9223372036854775807 - 1, 1e300, 0.0 / 0.0 }
local function side() return byte() % 4 == 0 and int() or sides[byte() % #sides + 1] end
makers[#makers + 1] = pt
makers[#makers + 1] = function() return box(coord(), coord(), coord(), coord()) end
makers[#makers + 1] = function()
	local t = {}
	for i = 1, (byte() % 16 == 0) and 300 or byte() % 7 do t[i] = pt() end
	return t
end
makers[#makers + 1] = function() return Obj(byte() % 5) end
makers[#makers + 1] = function() return gnames[byte() % #gnames + 1] end
makers[#makers + 1] = viewnum
while not done() do
	local k = byte()
	local f
	if k % 32 == 5 then f = Kill elseif k % 32 == 9 then f = Shot else f = fns[byte() % #fns + 1] end
	local a = args(byte() % 7)
	if k % 32 == 6 then
		-- Views and slots around the layout's, blocks up to twice the field, extreme times.
		local block = rep(string.char(byte()), byte() * 2 % 220)
		a = { n = 6, int() % 5 - 1, name(), block, byte() % 5 - 1, int(), int() }
		f = SetCubemap
	elseif k % 32 == 7 then
		a = { n = byte() % 3, byte() % 4, byte() % 4 - 1 }
		f = GetCubemap
	elseif k % 32 == 8 then
		a = { n = 3, "vell.", "ShadowCSMCascades", byte() % 4 == 0 and text() or lists[byte() % #lists + 1] }
		f = SetVar
	elseif k % 32 == 9 then
		a = { n = 3, "vell.", poles[byte() % 2 + 1], byte() % 2 == 0 and int() or float() }
		f = SetVar
	elseif k % 32 == 11 then
		f = camfns[byte() % #camfns + 1]
		a.n = byte() % 9
		for i = 1, a.n do
			local c = byte() % 4
			a[i] = c == 0 and viewnum() or c == 1 and pt() or c == 2 and int() or value()
		end
	elseif k % 32 == 10 then
		a = { n = 6, side(), side(), side(), byte() % 4 - 1, byte() % 2 == 0, byte() % 2 == 0 }
		VideoUnclamped = a[6]
		f = vell.ChangeVideoMode
	end
	pcall(f, unpack(a, 1, a.n))
	if byte() % 8 == 0 then collectgarbage() end
	FuzzCheck()
end
)lua";

const char* const kClasses[] = {"House", "Attached"};

struct World
{
    kesh_test::FakeWindowSystem ws;
    std::unique_ptr<Kesh::CMap> pMap;
    Kesh::GameObject* apObjects[4] = {};
    Kesh::Handle ahObjects[4] = {};
    alignas(Vell::Engine) unsigned char engine[sizeof(Vell::Engine)];
    Kesh::ViewsLayout views;
    uint32_t uBlendSteps = 0;
    Vell::RenderDevice* pSavedDevice = nullptr;
    Vell::SunShadow sun;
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

// ServeShot(path, accepted): serves the pending request as the frame does, with and without the
// interface; an accepted request leaves nothing pending, and a written file reads back.
int l_ServeShot(lua_State* L)
{
    const bool bAccepted = lua_toboolean(L, 2) != 0;
    if (bAccepted != Vell::GetShotRequest().bPending)
        std::abort();
    for (bool bWithUI : {false, true})
        Vell::g_pEngine->WriteDueScreenshot(bWithUI, 0, 0);
    if (Vell::GetShotRequest().bPending)
        std::abort();
    if (const char* szPath = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr)
    {
        Tamb::BlockPtr file;
        if (FS::Open(file, szPath, FS::OpenRead) == nullptr)
        {
            std::string bytes(size_t(file->GetSize()), '\0');
            if (file->Read(0, bytes.data(), bytes.size()) == nullptr)
            {
                Vell::ImageInfo info;
                Vell::ReadImageInfo(info, bytes.data(), bytes.size(), true);
            }
        }
    }
    return 0;
}

// DrainShot(): serves whatever request is pending, as the next frame would.
int l_DrainShot(lua_State*)
{
    if (Vell::GetShotRequest().bPending)
        for (bool bWithUI : {false, true})
            Vell::g_pEngine->WriteDueScreenshot(bWithUI, 0, 0);
    if (Vell::GetShotRequest().bPending)
        std::abort();
    return 0;
}

// A frame's cascade work under a fixed camera looking down at the map: the splits from what the
// cascade variables hold now, the cascade views, the celestial pole.
void CheckShadowFrame(uint32_t uStep)
{
    Vell::CascadeViewInput in;
    Vell::CascadeCamera& c = in.frame.camera;
    c.fNear = 1.0f;
    c.fFar = 5000.0f;
    c.fFovY = 1.0f;
    c.fFovX = 1.4f;
    c.pos = {100.0f, 100.0f, 300.0f};
    MatrixLookAt(&c.view, c.pos, Vec3{400.0f, 500.0f, 0.0f}, Vec3{0, 0, 1});
    MatrixPerspectiveFov(&c.projection, c.fFovY, 1.4f, c.fNear, c.fFar);
    in.frame.fSunShadowRange = 3000.0f;
    in.frame.nFrameCounter = int32_t(uStep);
    in.nParity = int32_t(uStep & 1);
    in.nRealTime = int32_t(uStep * 33u);
    in.sunDirection = {0.3f, 0.2f, -0.9f};
    in.fFloorHeight = -100.0f;
    in.nMapEdge = 1024;
    in.bShadowSwitch = true;
    Vell::UpdateShadowCascadeSplits(in.frame);
    const Vell::ShadowCascadeSetup& st = Vell::GetShadowCascadeSetup();
    if (st.nLevels < 0 || st.nLevels > Vell::nMaxShadowCascadeLevels || st.nCascades < 0 ||
        st.nCascades > Vell::nMaxShadowCascades)
        std::abort();
    int32_t nSum = 0;
    for (int32_t i = 0; i < st.nLevels; ++i)
        nSum += st.anLevelCascades[i] < 0 ? 1000 : st.anLevelCascades[i];
    if (nSum != st.nCascades)
        std::abort();
    const int32_t nViews = s_pWorld->sun.SetupCascadeViews(in);
    if (nViews < 0 || nViews > st.nCascades)
        std::abort();
    for (int32_t v = 0; v < nViews; ++v)
        if (s_pWorld->sun.m_aViews[v].nPlanes < 0 || s_pWorld->sun.m_aViews[v].nPlanes > Vell::nMaxCasterPlanes)
            std::abort();
    // No pole before a first write; after one, a unit vector whatever angles were written.
    const float* p = Vell::UpdateCelestialPole();
    const float fLength2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
    if (!(fLength2 == 0.0f || (fLength2 > 0.99f && fLength2 < 1.01f)))
        std::abort();
}

// A pending video mode applied as the main loop would: the window's outer rectangle stays one a
// window system can draw, inside the work area unless the request was unclamped.
void CheckVideoMode(lua_State* L)
{
    Vell::Engine& e = *Vell::g_pEngine;
    if (e.GetVideoModeStatus() != 1)
        return;
    e.ApplyVideoModeChange();
    if (e.GetVideoModeStatus() != 0 && e.GetVideoModeStatus() != 2)
        std::abort();
    const Plat::Rect& r = s_pWorld->ws.outer;
    if (r.Width() < 1 || r.Height() < 1 || r.Width() > 65536 || r.Height() > 65536 || r.left < -65536 ||
        r.top < -65536 || r.right > 65536 || r.bottom > 65536)
        std::abort();
    lua_getglobal(L, "VideoUnclamped");
    const bool bUnclamped = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (Tamb::GetWindowMode() == 0 && !bUnclamped &&
        (r.left < 0 || r.top < 0 || r.right > 1920 || r.bottom > 1040))
        std::abort();
    // The device reset the apply posts for scripts, as the game thread runs it.
    Kesh::RunLuaCallbacks(L);
}

// A frame of the views' cameras as the frame build runs it (their field-of-view transitions
// advance), then their pixels, lines of sight and frustum tests over points near and far.
void CheckCameras(uint32_t uStep)
{
    Kesh::ViewsLayout& v = s_pWorld->views;
    v.UpdateCameras(float(uStep % 5) * 0.25f);
    const Tamb::Point aPoints[] = {Tamb::Point(0, 0, 0), Tamb::Point(1000, 2000, 500),
                                   Tamb::Point(INT32_MAX, INT32_MIN, 0), Tamb::Point(-50, 70, Tamb::nInvalidZ)};
    for (int i = 0; i < v.GetViewCount(); ++i)
    {
        v.UpdateAspect(i);
        Vell::Camera* c = v.GetCamera(i);
        c->UpdateMatrices();
        Vell::Frustum f;
        f.SetFromCamera(*c);
        if (f.m_nPlanes != 0 && f.m_nPlanes != 6)
            std::abort();
        for (const Tamb::Point& p : aPoints)
        {
            int32_t px[2];
            c->GameToScreen(p, px);
            c->GameToCamera(p, aPoints[1], px);
            const int32_t pixel[2] = {p.x % 2000, p.y % 2000};
            float w[3];
            if (!c->ScreenToGame(pixel, w))
                std::abort();
            Tamb::Point q;
            c->ScreenToGamePoint(pixel, q);
            const Vell::AABox box{Vec3{float(p.x) * 0.01f, float(p.y) * 0.01f, 0.0f},
                                  Vec3{float(p.x) * 0.01f + 5.0f, float(p.y) * 0.01f + 5.0f, 5.0f}};
            const uint32_t r = f.TestBox(box, Vell::frAllPlanes);
            if (r != 0 && r != Vell::frOutside && (r & ~0x3Fu) != 0)
                std::abort();
            f.TestSphere(box.vMin, 3.0f);
            f.TestBoxTransformed(box, c->m_mView);
        }
    }
}

int l_FuzzCheck(lua_State* L)
{
    CheckVideoMode(L);
    // The blend takes over what SetCubemap stored (no texture manager: the slots never get ready).
    const uint32_t uStep = ++s_pWorld->uBlendSteps;
    CheckShadowFrame(uStep);
    const int32_t v = int32_t(uStep % 2);
    Vell::UpdateEnvironmentBlend(*s_pWorld->views.GetSceneParams(v), v, int32_t(uStep * 997u));
    for (int32_t s = 0; s < 2; ++s)
        if (Vell::GetEnvironmentCube(v, s) != -1 || s_pWorld->views.GetSceneParams(v)->m_bCubemapBlendFlag != 1)
            std::abort();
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
        Vell::DebugGraph g;
        if (Vell::DebugGraph::Find(sz, g) &&
            (g.m_nCount < 0 || g.m_nCount > Vell::DebugGraph::nMaxCount || g.m_aValues.size() != size_t(g.m_nCount) ||
             g.m_nHead < 0 || (g.m_nHead >= g.m_nCount && g.m_nHead != 0)))
            std::abort();
    }
    CheckCameras(uStep);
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
    // Keeps the records of one long input from growing without end (shapes of up to a million
    // points each are taken).
    if (Vell::DbgVectorsRenderable::Instance().Count() > 100000 ||
        Vell::DbgTerrainCircleRenderable::Instance().Count() + Vell::DbgTerrainRectRenderable::Instance().Count() +
                Vell::DbgSplinesRenderable::Instance().Count() + Vell::DbgPolygonesRenderable::Instance().Count() >
            16)
        Vell::DbgClearVectors();
    // The shapes go through Gr to the recording device.
    if (Vell::DbgVectorsRenderable::Instance().Count() < 5000)
        Vell::RenderDebugRenderables();
    return 0;
}

void Register(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterGridLua(L);
    Vell::RegisterRendererLua(L);
    Vell::RegisterCameraLua(L);
    Kesh::RegisterEngineVarFunctions(L);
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
    lua_register(L, "ServeShot", &l_ServeShot);
    lua_register(L, "DrainShot", &l_DrainShot);
    lua_register(L, "InitRenderEngine", &Kesh::l_InitRenderEngine);
    lua_register(L, "WriteScreenshot", &Kesh::l_WriteScreenshot);
    lua_register(L, "ScreenshotWritten", &Kesh::l_ScreenshotWritten);
    Vell::RegisterVellLuaTable(L);

    Kesh::ObjectHandlePool::Create(4096, 1024);
    Kesh::ObjectPool::Create(4 << 20);
    objfuzz::AddClass("House", Kesh::cfComponentEx, 0);
    objfuzz::AddClass("Attached", Kesh::cfComponentAttach, 0);
    // Every view gets the renderer's cameras, over a 640 x 360 target.
    Vell::InstallCameras();
    Vell::PublishRenderTargetSize(640, 360);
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
    // The window video modes are applied to.
    s_pWorld->ws.AddMonitor(0, 0, 1920, 1080, 40);
    Plat::SetWindowSystem(&s_pWorld->ws);
    if (!Tamb::CreateMainWindow(0))
        std::abort();
    Vell::g_pEngine = new (s_pWorld->engine) Vell::Engine;
    s_pWorld->views.SetViewCount(2);
    Vell::g_pEngine->m_pViews = &s_pWorld->views;
    s_pWorld->pSavedDevice = Vell::g_pRenderDevice;
    // A small back buffer whose pixels the screenshots read.
    auto* pDevice = new Vell::RecordingRenderDevice(Vell::rdtOpenGL, 40, 30);
    pDevice->KeepImagePixels(0);
    pDevice->Init();
    Vell::g_pRenderDevice = pDevice;
    Vell::CreateImmediateBuffers();
    Vell::GrInit();
    // A running game on uneven ground: the terrain shapes are built.
    Vell::SetDbgWorld({[] { return true; }, [](int32_t x, int32_t y, int32_t& z) {
                           z = int32_t((uint32_t(x) ^ uint32_t(y)) & 1023u);
                           return true;
                       }});
    // Scripts take screenshots of the scene through the renderer.
    if (Kesh::GetRenderMode() != Kesh::rmScene)
    {
        Kesh::SetRenderMode("scene");
        Kesh::ApplyRenderModeChange();
    }
    Vell::InstallRenderer();
    Vell::InstallScreenshotWriters();
}

void Teardown()
{
    Kesh::SetRenderer(nullptr);
    Vell::SetShotWriters(nullptr, nullptr);
    Vell::PublishRenderTargetSize(0, 0);
    // The next input starts from the defaults, with the variables unwritten.
    using namespace Kesh::Vars;
    vell_ShadowCSMCascades.Set(std::string("1,1,1,1"));
    vell_SkyCelestialPoleDeclination.Set(324000);
    vell_SkyCelestialPoleRightAscension.Set(0);
    vell_ShadowCSMCascades.m_bChanged = vell_SkyCelestialPoleDeclination.m_bChanged =
        vell_SkyCelestialPoleRightAscension.m_bChanged = 0;
    Vell::ResetShadowCascades();
    Vell::ResetVisibleDepthRange();
    Vell::ResetCelestialPole();
    for (Kesh::GameObject* o : s_pWorld->apObjects)
        Vell::ReleaseUnitLog(o);
    Vell::DbgClearVectors();
    Vell::SetDbgWorld({});
    Vell::DebugGraph::DeleteAll();
    Vell::g_vDebugOffset = Tamb::Point(0, 0, 10);
    Vell::GrDone();
    Vell::DestroyImmediateBuffers();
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
    Tamb::DestroyMainWindow();
    Plat::SetWindowSystem(nullptr);
    delete s_pWorld;
    s_pWorld = nullptr;
    objfuzz::DestroyObjectWorld(kClasses);
    Kesh::SetViewCameraFactory(nullptr);
    Kesh::SetViewCameraAccess(nullptr);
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
