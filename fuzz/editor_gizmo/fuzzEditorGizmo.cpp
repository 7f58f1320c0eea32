// The selection brush and the move gizmo driven by bytes on a 65 x 65 map: 0 to 50 crates, some
// selected, some removed again (stale handles in the selection); then mouse records (presses,
// moves, releases) with cursor points on and off the map, the pick under the cursor and the
// gizmo's ray chosen by the input, the modifier keys (CTRL, both SHIFTs, both ALTs, CAPS LOCK:
// turns, scales and copies), the real clock, brush types, the largest scale (also 0 and below),
// and script moves by deltas up to the integer limits. The rotate gizmo's rings, view ring and
// free turn follow a camera and cursor from the input, with CTRL let up mid-drag (the orbit
// starts again), world directions and local axes toggled, and script turns by not-a-number,
// huge and negative angles about any axis (also none); the scale gizmo's faces are dragged by
// the cursor height, with ALT at the press, and scripts scale by any percent. Objects are
// deleted with the selection and with delete-brush strokes, placed with the single-object brush,
// selected by script, and moved by script operations. The developer switch keeps the whole
// queue: unless the selection lock was used (which the queue does not record), undoing
// everything must give back exactly the objects of the start (class, position, orientation,
// scale, visibility), redoing everything exactly those of the end, and undoing again the start;
// the selection stays consistent with its flags throughout.
#include "fuzz/luaFuzzHarness.h"
#include "fuzz/objFuzzWorld.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "Kesh/collision/colPointWorld.h"
#include "Kesh/input/inTerminal.h"
#include "Kesh/input/inWindowState.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/objects/luaObjectArgs.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaThreads.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbThread.h"
#include "edEditor.h"
#include "edGizmo.h"
#include "edMoveGizmo.h"
#include "edObjectOps.h"
#include "edPlaceSingleBrush.h"
#include "edRotateGizmo.h"
#include "edScaleGizmo.h"
#include "edSelection.h"
#include "lua/lauxlib.h"

namespace {

namespace V = Kesh::Vars;

const char s_szHarness[] = R"lua(
local Begin, Step, Finish = FuzzBegin, FuzzStep, FuzzFinish
Begin(byte(), byte())
while not done() do
	Step(byte(), byte(), byte(), int(), int())
end
Finish()
)lua";

const char* const kClasses[] = {"Crate", "Grid"};
constexpr int32_t nMaxObjects = 50;
const int32_t s_aKeys[] = {EDIT::vkControl, EDIT::vkLShift, EDIT::vkRShift, 0xA4, 0xA5, 0x14};

// What undo and redo must give back of an object.
using ObjectState = std::tuple<uintptr_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, bool>;

struct World
{
    Kesh::GameSession* pSession = nullptr;
    EDIT::Editor* pEditor = nullptr;
    Kesh::CLuaStaticClassManager* pClasses = nullptr;
    std::vector<Kesh::Handle> objects;
    std::vector<ObjectState> start;
    bool bLockUsed = false;
    std::vector<Kesh::GameObject*> under;
    Vec3 eye{0, 0, 0}, dir{0, 0, -1};
    Tamb::Point cursor{0, 0, 0};
    float fCursorX = 0.0f, fCursorY = 0.0f;
    int32_t nTime = 1000;
};
World* s_pWorld = nullptr;

bool Cursor(Tamb::Point& out)
{
    out = s_pWorld->cursor;
    return true;
}

bool Ray(Vec3& eye, Vec3& dir)
{
    eye = s_pWorld->eye;
    dir = s_pWorld->dir;
    return true;
}

bool View(EDIT::GizmoView& v)
{
    v.eye = s_pWorld->eye;
    v.forward = s_pWorld->dir;
    v.right = Vec3{1, 0, 0};
    v.up = Vec3{0, -1, 0};
    return true;
}

void ScreenCursor(float& x, float& y)
{
    x = s_pWorld->fCursorX;
    y = s_pWorld->fCursorY;
}

// Angles and percents: whole numbers, fractions, and the values that break conversions.
double Number(int32_t k, int32_t x, int32_t y)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double a[] = {nan, inf, -inf, 1e300, -1e300, 9.3e18, -9.3e18, 2147483648.0, 360e6 + 45, -1e6 - 1};
    switch (uint32_t(k) % 4)
    {
    case 0: return a[uint32_t(y) % 10];
    case 1: return double(x);
    case 2: return double(x) / double(y % 97 + 98);
    default: return double(x % 720);
    }
}

// editor.NAME(args...) the way a script calls it; argument errors are reported, not raised.
void CallEditor(lua_State* L, const char* szName, int nArgs)
{
    lua_getglobal(L, "editor");
    lua_getfield(L, -1, szName);
    lua_remove(L, -2);
    lua_insert(L, -1 - nArgs);
    lua_pcall(L, nArgs, 0, 0);
}

void PushPoint(lua_State* L, int32_t x, int32_t y, int32_t z)
{
    lua_getglobal(L, "point");
    lua_pushinteger(L, x);
    lua_pushinteger(L, y);
    lua_pushinteger(L, z);
    lua_call(L, 3, 1);
}

void Pick(std::vector<Kesh::GameObject*>& objects, std::vector<int64_t>& distances)
{
    for (size_t i = 0; i < s_pWorld->under.size(); ++i)
    {
        objects.push_back(s_pWorld->under[i]);
        distances.push_back(int64_t(i % 3) * 1000);
    }
}

Kesh::GameObject* Object(int32_t i)
{
    if (s_pWorld->objects.empty())
        return nullptr;
    return Kesh::ResolveHandle(s_pWorld->objects[size_t(uint32_t(i)) % s_pWorld->objects.size()]);
}

// The objects on the map now, cursor objects aside, in handle order.
std::vector<Kesh::GameObject*> MapObjects()
{
    std::vector<Kesh::GameObject*> all, out;
    Kesh::GetCurrentMap()->CollectAll(all, 1, 0);
    for (Kesh::GameObject* o : all)
        if (o->IsAlive() && !(o->m_uGameFlags & Kesh::gofEditorCursorObj))
            out.push_back(o);
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->m_hHandle < b->m_hHandle; });
    return out;
}

// Any object on the map, placed and made again ones included; null on an empty map.
// An index picked from the input: the sum wraps (any input value must stay defined).
int32_t Wrapped(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

Kesh::GameObject* Any(int32_t i)
{
    const std::vector<Kesh::GameObject*> all = MapObjects();
    return all.empty() ? nullptr : all[size_t(uint32_t(i)) % all.size()];
}

std::vector<ObjectState> Snapshot()
{
    std::vector<ObjectState> v;
    for (Kesh::GameObject* o : MapObjects())
    {
        const Tamb::Point p = o->GetPos(), a = o->GetAxis();
        v.emplace_back(reinterpret_cast<uintptr_t>(o->GetClassName().c_str()), p.x, p.y, p.z, o->GetWorldAngle(), a.x,
                       a.y, a.z, o->m_nScale, (o->m_uEnumFlags & Kesh::efVisible) != 0);
    }
    std::sort(v.begin(), v.end());
    return v;
}

void CheckSelection()
{
    Kesh::ObjList& sel = s_pWorld->pEditor->m_Selection;
    std::vector<Kesh::Handle> listed;
    for (Kesh::ObjList::LiveIterator it(sel, 0); !it.AtEnd(); it.Next())
        listed.push_back(it.Get()->m_hHandle);
    std::sort(listed.begin(), listed.end());
    if (std::adjacent_find(listed.begin(), listed.end()) != listed.end())
        std::abort();
    std::vector<Kesh::GameObject*> all;
    Kesh::GetCurrentMap()->CollectAll(all, 1, 0);
    for (Kesh::GameObject* o : all)
        if (((o->m_uGameFlags & Kesh::gofEditorSelection) != 0) !=
            std::binary_search(listed.begin(), listed.end(), o->m_hHandle))
            std::abort();
}

void UndoAll()
{
    while (EDIT::GetUndoQueue()->Undo())
        CheckSelection();
}

void RedoAll()
{
    while (EDIT::GetUndoQueue()->Redo())
        CheckSelection();
}

// FuzzBegin(count, selection bits): the crates, a part of them selected, a part removed.
int l_Begin(lua_State* L)
{
    const int32_t n = int32_t(luaL_checkinteger(L, 1)) % (nMaxObjects + 1);
    const int32_t bits = int32_t(luaL_checkinteger(L, 2));
    for (int32_t i = 0; i < n; ++i)
    {
        Kesh::GameObject* o = Kesh::CreateGameObject(StrID(i % 5 == 4 ? "Grid" : "Crate"),
                                                     Tamb::Point(300 + 113 * i % 6000, 300 + 71 * i % 6000, 1000), 0);
        if (!o)
            std::abort();
        s_pWorld->objects.push_back(o->m_hHandle);
        if ((bits >> (i % 8)) & 1)
            EDIT::SelectObject(o, false);
    }
    for (int32_t i = 0; i < n; i += 7)
        if ((bits & 0x80) && i % 2 == 1)
            if (Kesh::GameObject* o = Object(i))
                o->RemoveFromWorld(false, L);
    s_pWorld->start = Snapshot();
    return 0;
}

// FuzzStep(op, a, b, x, y).
int l_Step(lua_State* L)
{
    const int32_t op = int32_t(luaL_checkinteger(L, 1)), a = int32_t(luaL_checkinteger(L, 2)),
                  b = int32_t(luaL_checkinteger(L, 3));
    const int32_t x = int32_t(luaL_checkinteger(L, 4)), y = int32_t(luaL_checkinteger(L, 5));
    World& w = *s_pWorld;
    EDIT::Editor* e = w.pEditor;
    switch (op % 15)
    {
    case 0:
    case 1:
    case 2:
    {
        // Mostly map points, sometimes anything.
        w.cursor = a % 4 == 0 ? Tamb::Point(x, y, 0) : Tamb::Point(x % 7000, y % 7000, 0);
        Tamb::Terminal::MouseEvent m{};
        m.type = op % 15 == 0 ? Tamb::Terminal::kMouseLButtonDown
                 : op % 15 == 1 ? Tamb::Terminal::kMouseMove
                                : Tamb::Terminal::kMouseLButtonUp;
        e->OnMouse(&m);
        break;
    }
    case 3:
        Tamb::Terminal::FindOrAddKeyState(s_aKeys[a % 6]) = b % 2;
        break;
    case 4:
        // What lies under the cursor, and the gizmo's ray.
        w.under.clear();
        for (int32_t i = 0; i < a % 4; ++i)
            if (Kesh::GameObject* o = a & 4 ? Any(Wrapped(b, i * 3)) : Object(Wrapped(b, i * 3)))
                w.under.push_back(o);
        w.eye = Vec3{float(x % 7000) / 100.0f, float(y % 7000) / 100.0f, float(a % 50)};
        w.dir = Vec3{float(b % 7 - 3) / 10.0f, float(b / 7 % 7 - 3) / 10.0f, -1.0f};
        break;
    case 5:
        w.nTime += a * 10;
        Kesh::g_RealTimeWheel.m_nTime = w.nTime;
        break;
    case 6:
        if (!e->m_bDrawing)
        {
            const Kesh::LuaInt* types[] = {&V::const_ebtObjects,      &V::const_ebtGizmoMove,
                                           &V::const_ebtNull,         &V::const_ebtGizmoRotate,
                                           &V::const_ebtGizmoScale,   &V::const_ebtDeleteObjects,
                                           &V::const_ebtPlaceSingleObject};
            V::EditorState_BrushType.m_nValue = types[a % 7]->m_nValue;
            V::Editor3DBrushPosEnabled.m_bValue = b % 5 == 0;
            const int32_t aMaxScale[] = {200, 0, -5, 1, 100000};
            V::const_MaxScale.m_nValue = aMaxScale[uint32_t(b) / 5 % 5];
            e->Reload(false);
        }
        break;
    case 7:
        if (e->m_bDrawing)
            break;
        if (a % 4 == 0)
        {
            // A script move by any delta, through the move gizmo when it is current.
            if (auto* g = dynamic_cast<EDIT::GizmoMoveBrush*>(e->m_pCurrentBrush.Get()))
                g->MoveObjectsBy(Tamb::Point(x, y, b % 2 ? x : Tamb::nInvalidZ));
        }
        else if (a % 4 == 1)
            EDIT::GetUndoQueue()->Undo();
        else if (a % 4 == 2)
            EDIT::GetUndoQueue()->Redo();
        else if (auto* s = EDIT::GetSelectionBrush(); s && s->ToggleSelectionLock())
            w.bLockUsed = true;
        break;
    case 8:
    {
        // The screen cursor, for the free turn and the scale drag's height: rows in and around a
        // 768-row client, as window messages give them (16 bits).
        w.fCursorX = float(x % 2001) / 1000.0f;
        w.fCursorY = float(y % 2001) / 1000.0f;
        Tamb::Internal::Window().bMouseLeft.store(false);
        Tamb::Internal::Window().nLastMouseX.store(512);
        Tamb::Internal::Window().nLastMouseY.store(a % 8 == 0 ? y % 32768 : y % 800);
        break;
    }
    case 9:
    {
        // CTRL up mid-drag: the key state, then the event the editor hears.
        Tamb::Terminal::FindOrAddKeyState(EDIT::vkControl) = 0;
        Tamb::Terminal::KeyboardEvent k{};
        k.type = Tamb::Terminal::kKeyUp;
        k.key = 17;
        e->OnKey(&k);
        break;
    }
    case 10:
        // What a frame does before drawing: the parts at a scale, about the selection's centre.
        if (auto* g = dynamic_cast<EDIT::GizmoRotateBrush*>(e->m_pCurrentBrush.Get()); g && !g->IsDragging())
        {
            g->m_fScale = float(b % 40 + 1) / 4.0f;
            g->m_centre = Kesh::ObjList::GetCenter(g->FilterSelection());
            g->Rebuild(a % 2 == 0);
        }
        else if (auto* sg = dynamic_cast<EDIT::GizmoScaleBrush*>(e->m_pCurrentBrush.Get()))
        {
            sg->m_fScale = float(b % 40 + 1) / 4.0f;
            sg->RebuildPyramid();
        }
        break;
    case 11:
        if (e->m_bDrawing)
            break;
        if (a % 4 == 0)
        {
            PushPoint(L, b % 3 == 0 ? 0 : x, b % 3 == 1 ? 0 : y, b % 5);
            lua_pushnumber(L, Number(b / 3, x, y));
            CallEditor(L, "GizmoRotateObjects", 2);
        }
        else if (a % 4 == 1)
        {
            lua_pushnumber(L, Number(b, x, y));
            CallEditor(L, "GizmoScaleObjects", 1);
        }
        else
            CallEditor(L, a % 4 == 2 ? "GizmoRotateToggleWorldDirections" : "GizmoRotateToggleLocalCoordinateSystem", 0);
        break;
    case 13:
        if (e->m_bDrawing)
            break;
        if (a % 4 == 0)
            CallEditor(L, "DelSelWithUndoRedo", 0);
        else if (a % 4 == 1)
        {
            // A script selection of any objects on the map (some twice).
            std::vector<Kesh::GameObject*> list;
            for (int32_t i = 0; i < b % 5; ++i)
                if (Kesh::GameObject* o = Any(Wrapped(x, i * (y % 7))))
                    list.push_back(o);
            Kesh::LuaPushObjList(L, list);
            CallEditor(L, "ChangeSelWithUndoRedo", 1);
        }
        else if (a % 4 == 2)
        {
            // The placement brush's cursor object follows the cursor, as a frame moves it.
            if (auto* p = EDIT::GetPlaceSingleObjectBrush(); p && e->m_pCurrentBrush.Get() == p)
                p->DrawCursor(w.cursor, 1, 1, 0);
        }
        else
            CallEditor(L, b % 2 ? "DeleteSelectionWithUndoRedoExceptCollections" : "ClearSelWithUndoRedo", 0);
        break;
    case 14:
    {
        // A script operation over the selection that moves it, or changes nothing.
        if (e->m_bDrawing)
            break;
        const std::vector<Kesh::GameObject*> sel = EDIT::LiveObjects(e->m_Selection);
        const int32_t nAt = EDIT::BegOperation(a % 3 == 0 ? 15 : 1, sel);
        if (a % 3 != 2)
            for (Kesh::GameObject* o : sel)
                o->SetPos(o->GetPos() + Tamb::Point(x % 500, y % 500, 0), o->GetTime(), 0);
        EDIT::EndOperation(nAt, sel);
        break;
    }
    default:
        // Script turns and scales by integers, also at the limits.
        if (e->m_bDrawing)
            break;
        if (a % 2 == 0)
        {
            PushPoint(L, x % 5, y % 5, b % 3 - 1);
            lua_pushinteger(L, b % 2 ? x : int64_t(x) * 1000003);
            CallEditor(L, "GizmoRotateObjects", 2);
        }
        else
        {
            lua_pushinteger(L, b % 2 ? x : int64_t(y) - 100);
            CallEditor(L, "GizmoScaleObjects", 1);
        }
        break;
    }
    CheckSelection();
    return 0;
}


int l_Finish(lua_State*)
{
    World& w = *s_pWorld;
    Tamb::Terminal::MouseEvent up{};
    up.type = Tamb::Terminal::kMouseLButtonUp;
    w.pEditor->OnMouse(&up);
    CheckSelection();
    // The end is every operation done, those the input undid last included.
    RedoAll();
    const std::vector<ObjectState> end = Snapshot();
    // With the lock used, undo and redo change the selection as the lock lets them, which the
    // operations of the selection then find changed: only the consistency is checked.
    const bool bExact = !w.bLockUsed;
    UndoAll();
    if (bExact && Snapshot() != w.start)
        std::abort();
    RedoAll();
    if (bExact && Snapshot() != end)
        std::abort();
    UndoAll();
    if (bExact && Snapshot() != w.start)
        std::abort();
    return 0;
}

void Register(lua_State* L)
{
    Kesh::RegisterObjectLuaFunctions(L);
    Kesh::RegisterPointType(L, Kesh::GetEnginePointWorld());
    lua_settop(L, 0);
    Kesh::ObjectHandlePool::Create(4096, 1024);
    Kesh::ObjectPool::Create(4 << 20);
    objfuzz::AddClass("Crate", 0, Kesh::efVisible);
    objfuzz::AddClass("Grid", Kesh::cfEditorSnappable, Kesh::efVisible);
    s_pWorld = new World;
    Kesh::InstallEngineRealmWorld();
    Kesh::TMapParams params;
    params.nWidth = params.nHeight = 65;
    Tamb::ErrorText err = nullptr;
    Kesh::Realm* pRealm = Kesh::CreateRealm("M", &params, err);
    if (!pRealm)
        std::abort();
    s_pWorld->pSession = new Kesh::GameSession;
    Kesh::g_pGameSession = s_pWorld->pSession;
    s_pWorld->pSession->SetRealm(pRealm);
    pRealm->SetDeferInvalidate(0);
    Kesh::SetCurrentMap(Kesh::GetObjectMap(pRealm->GetMap()), 6400, 6400);
    Kesh::LuaInt* apTypes[] = {&V::const_ebtObjects,     &V::const_ebtGizmoMove,       &V::const_ebtNull,
                               &V::const_ebtGizmoRotate, &V::const_ebtGizmoScale,      &V::const_ebtDeleteObjects,
                               &V::const_ebtPlaceSingleObject};
    for (int32_t i = 0; i < 7; ++i)
        apTypes[i]->m_nValue = i + 8;
    // The class lists of the placement and delete brushes name known classes, which derive from
    // CObject, so that the gizmos' filter (CObject until a script sets it) keeps them.
    if (luaL_dostring(L, "CObject = {} function ClassDescendantsList() return {} end "
                         "local function class() return {__ancestors = {CObject = true}, "
                         "EditorCanPlace = function() return true end} end "
                         "Crate, Grid = class(), class()") != 0)
        std::abort();
    if (!Kesh::g_pStaticClassManager)
        if (Kesh::CLuaStaticClassManager* pManager = Kesh::CreateStaticClassManager())
        {
            pManager->OnClass(StrID("CObject"));
            for (const char* sz : kClasses)
                pManager->OnClass(StrID(sz));
            Kesh::SetStaticClassManager(pManager);
            s_pWorld->pClasses = pManager;
        }
    V::EditorState_ObjClassList.m_sValue = "Crate,Grid";
    V::EditorState_BrushSize.m_nValue = 300;
    V::EditorState_Active.m_nValue = 1;
    V::EditorState_BrushType.m_nValue = 8;
    V::Platform_developer.m_bValue = 1;
    Tamb::Terminal::SetGameThreadId(Tamb::GetCurrentThreadId());
    Tamb::Terminal::ClearKeyStates();
    EDIT::SetCursorPointSource(&Cursor);
    EDIT::SetGizmoRaySource(&Ray);
    EDIT::SetObjectPickSource(&Pick);
    EDIT::SetRotateGizmoSources(&View, &ScreenCursor);
    Kesh::g_RealTimeWheel.m_nTime = s_pWorld->nTime;
    s_pWorld->pEditor = static_cast<EDIT::Editor*>(EDIT::CreateEditor());
    s_pWorld->pEditor->Init();
    s_pWorld->pEditor->SetRealm(pRealm);
    s_pWorld->pEditor->Reload(false);
    EDIT::RegisterEditorLua(L);
    lua_register(L, "FuzzBegin", &l_Begin);
    lua_register(L, "FuzzStep", &l_Step);
    lua_register(L, "FuzzFinish", &l_Finish);
}

void Teardown()
{
    // The placement brush's cursor object goes while its class still exists.
    if (auto* p = EDIT::GetPlaceSingleObjectBrush())
        p->ClearCursorObjects();
    s_pWorld->pEditor->Done();
    s_pWorld->pEditor->Release();
    if (s_pWorld->pClasses)
    {
        Kesh::SetStaticClassManager(nullptr);
        delete s_pWorld->pClasses;
    }
    EDIT::SetCursorPointSource(nullptr);
    EDIT::SetGizmoRaySource(nullptr);
    EDIT::SetObjectPickSource(nullptr);
    EDIT::SetRotateGizmoSources(nullptr, nullptr);
    Tamb::Internal::Window().bMouseLeft.store(true);
    Tamb::Internal::Window().nLastMouseY.store(0);
    Tamb::Terminal::SetMouseCaptureTarget(nullptr);
    Tamb::Terminal::ClearKeyStates();
    Kesh::SetCurrentMap(nullptr, 0, 0);
    s_pWorld->pSession->Done();
    Kesh::g_pGameSession = nullptr;
    delete s_pWorld->pSession;
    Kesh::SetRealmWorld(nullptr);
    delete s_pWorld;
    s_pWorld = nullptr;
    V::Platform_developer.m_bValue = 0;
    V::EditorState_Active.m_nValue = 0;
    V::Editor3DBrushPosEnabled.m_bValue = 0;
    V::const_MaxScale.m_nValue = 200;
    V::EditorState_ObjClassList.m_sValue.clear();
    V::EditorState_BrushSize.m_nValue = 0;
    objfuzz::DestroyObjectWorld(kClasses);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    luafuzz::Run(L, pData, nSize, 40000);
    Teardown();
    luafuzz::Close();
    return 0;
}
