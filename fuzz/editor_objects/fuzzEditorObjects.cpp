// The editor's object functions called from scripts with argument lists decoded from the
// input: the selection functions, snapping, Align, MirrorSel, the placement ranges, script
// operations and undo and redo, on ten objects of which some sit in collections, one class
// snappable; elements may be live objects, objects removed meanwhile, false, foreign tables or
// any value. Between the calls the input removes objects, changes collections, the collection
// lock and the snapping switches. After every call a live object is selected exactly when it
// carries gofEditorSelection, and no handle is in the selection twice. The single-object
// placement brush runs among the calls: class lists chosen and shortened, the cursor followed,
// presses, drags, releases and SHIFT wheel turns anywhere, its switches toggled.
#include "fuzz/luaFuzzHarness.h"
#include "fuzz/objFuzzWorld.h"

#include <algorithm>
#include <vector>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Kesh/input/inTerminal.h"
#include "Tamb/base/tbThread.h"
#include "edEditor.h"
#include "edPlaceSingleBrush.h"

namespace {

namespace V = Kesh::Vars;

// The script spends each opcode byte on one step: of its eight remainders, 0 removes an object, 1
// and 2 go to the two C++ switch functions, and the other five call an editor function under
// pcall, so a raised error doesn't end the run. Every step ends in the selection check, which
// aborts on a mismatch. The C++ side builds a fresh world before the script runs, shares it
// through one static pointer, and takes it down before the script state closes. Indices 10 and 11
// in element() read as nil, which leaves holes in argument lists.
const char s_szHarness[] = R"lua(
local Obj, Kill, Check, Control, Single, pcall = Obj, Kill, FuzzCheck, FuzzControl, FuzzSingle, pcall
for _, n in ipairs{ "Crate", "Grid", "ParSystem" } do
	_G[n] = _G[n] or {}
	_G[n].EditorCanPlace = function() return true end
end
function ClassDescendantsList() return {} end
local ed = editor
local names = { "AddToSel", "ChangeSelWithUndoRedo", "ClearSel", "ClearSelWithUndoRedo", "DelSelWithUndoRedo",
	"DeleteSelectionWithUndoRedo", "DeleteSelectionWithUndoRedoExceptCollections", "GetSel", "IsSelected",
	"SetSelectionFilter", "GetSelectionFilter", "SetInvertSelectionFilter", "IsSelectionFilterInverted",
	"AcceptedBySelectionFilter", "ToggleSelectionLock", "ToggleStickOnMove", "IsStickOnMove", "GetDraggingObjects",
	"SnapObjects", "Align", "MirrorSel", "SetScaleRange", "SetRotationRange", "GetScaleRange", "GetRotationRange",
	"Undo", "Redo", "Leave", "BegOperation", "EndOperation", "GetQueues", "SetNextObject", "SetPrevObject",
	"GetLastPlacedObjects" }
local objs = {}
for i = 0, 9 do objs[i] = Obj(i) end
Collections = { objs[7], objs[8], objs[9] }
local function element()
	local k = byte() % 8
	if k < 4 then return objs[byte() % 12] end
	if k == 4 then return false end
	if k == 5 then return {} end
	if k == 6 then return { [true] = byte() } end
	return value(1)
end
local function list()
	local t = {}
	for i = 1, byte() % 7 do t[i] = element() end
	return t
end
makers[#makers + 1] = list
makers[#makers + 1] = list
makers[#makers + 1] = element
while not done() do
	local k = byte()
	if k % 8 == 0 then
		Kill(byte() % 10)
	elseif k % 8 == 1 then
		Control(byte(), int())
	elseif k % 8 == 2 then
		Single(byte(), int(), int())
	else
		local f = ed[names[byte() % #names + 1]]
		local a = args(byte() % 5)
		pcall(f, unpack(a, 1, a.n))
	end
	Check()
end
)lua";

// Register and the script spell the same three names out separately, so a class added in one place
// must be added in all of them; Teardown hands this array to the object world's cleanup.
const char* const kClasses[] = {"Crate", "Grid", "ParSystem"};

// State of one input, allocated in Register and deleted in Teardown. Objects are kept as handles,
// not pointers, because the script may remove one at any step; each use resolves the handle again
// and accepts null. pClasses stays null unless Register itself created the class manager, and so
// marks who must delete it.
struct World
{
    Kesh::GameSession* pSession = nullptr;
    EDIT::Editor* pEditor = nullptr;
    Kesh::Handle ahObjects[10] = {};
    Kesh::CLuaStaticClassManager* pClasses = nullptr;
};
World* s_pWorld = nullptr;

// An index outside 0 to 9, or a handle that no longer resolves, goes to PushGameObject as null
// instead of raising an error.
int l_Obj(lua_State* L)
{
    const lua_Integer i = luaL_checkinteger(L, 1);
    Kesh::GameObject* o = i >= 0 && i < 10 ? Kesh::ResolveHandle(s_pWorld->ahObjects[i]) : nullptr;
    Kesh::PushGameObject(L, o);
    return 1;
}

// The slot keeps its handle after the removal, so killing the same index again does nothing once
// the handle stops resolving.
int l_Kill(lua_State* L)
{
    const lua_Integer i = luaL_checkinteger(L, 1);
    if (i >= 0 && i < 10)
        if (Kesh::GameObject* o = Kesh::ResolveHandle(s_pWorld->ahObjects[i]))
            o->RemoveFromWorld(false, L);
    return 0;
}

// The low three bits of k pick the switch and the higher bits refine it. With k = 17 the case is 1
// and bit 3 is clear, so the angle is v % 2000; with k = 9 the case is the same but v is used in
// full.
int l_FuzzControl(lua_State* L)
{
    const int32_t k = int32_t(luaL_checkinteger(L, 1));
    // Masking off the sign bit keeps v at zero or above, so the remainders below are valid indices
    // and numbers without further checks.
    const int32_t v = int32_t(luaL_optinteger(L, 2, 0) & 0x7FFFFFFF);
    switch (k % 8)
    {
    case 0: V::EditorState_SnapStepOverride.m_nValue = k & 8 ? v : v % 500; break;
    case 1: V::EditorState_SnapAngleOverride.m_nValue = k & 8 ? v : v % 2000; break;
    case 2: V::EditorSnappingDisabled.m_bValue = v & 1; break;
    case 3: V::vell_DisableGroupSelection.m_nValue = v & 1; break;
    // Picks 0 to 4, while Register and case 5 number collections only from 0 to 3, so a lock on 4
    // matches none of the numbers they give out.
    case 4: s_pWorld->pEditor->SetLockedCollection(uint16_t(v % 5)); break;
    // Writes the collection number straight into the object, without going through the editor: k =
    // 21 gives case 5 and (21 >> 3) % 4 = 2.
    case 5:
        if (Kesh::GameObject* o = Kesh::ResolveHandle(s_pWorld->ahObjects[v % 10]))
            o->m_nCollection = int16_t((k >> 3) % 4);
        break;
    case 6: V::editor_dot_sBrushesIgnoreClasses.m_sValue = v & 1 ? "Crate" : ""; break;
    // Types 0 to 22 cover the five numbers that Register assigns, 8 to 12, as well as unassigned
    // ones. With v = 45 the type is 22, and bit 5 makes the reload argument true.
    default: V::EditorState_BrushType.m_nValue = v % 23; s_pWorld->pEditor->Reload(v & 32); break;
    }
    return 0;
}

// Written by l_FuzzSingle and read back by the editor through FuzzCursor, so it keeps its last
// position between steps and even into the next input's start.
Tamb::Point s_ptCursor(0, 0, 0);

bool FuzzCursor(Tamb::Point& out)
{
    out = s_ptCursor;
    return true;
}

// One byte drives the brush: bits 0 to 2 choose the action, bits 3 to 6 its options and bit 7 the
// cursor range. The cursor is moved before the action, so each mouse event already sees the new
// point.
int l_FuzzSingle(lua_State* L)
{
    const int32_t k = int32_t(luaL_checkinteger(L, 1) & 0xFF);
    // The remainder is taken before the absolute value below: -7001 becomes -1 and then 1, and the
    // lowest int32, which has no positive counterpart, never reaches std::abs.
    const int32_t x = int32_t(luaL_optinteger(L, 2, 0)), y = int32_t(luaL_optinteger(L, 3, 0));
    // Mostly on the map, sometimes anywhere.
    s_ptCursor = k & 128 ? Tamb::Point(x, y, 0) : Tamb::Point(std::abs(x % 7000), std::abs(y % 7000), 0);
    EDIT::Editor* e = s_pWorld->pEditor;
    EDIT::PlaceSingleObjectBrush* b = EDIT::GetPlaceSingleObjectBrush();
    // Besides plain lists these hold a leading colon, spaces after commas and a name, Nope, that
    // is not among kClasses.
    static const char* const s_aLists[] = {"Crate,Grid,ParSystem", "Grid", ":Crate", "Crate, Nope, Grid"};
    auto mouse = [e](int32_t nType, int32_t nWheel) {
        Tamb::Terminal::MouseEvent m{};
        m.type = nType;
        m.wheel = nWheel;
        e->OnMouse(&m);
    };
    switch (k % 8)
    {
    case 0:
        // List and brush type are both set before the reload. For k = 88 the list is number (88 >>
        // 3) % 4 = 3, the one with the unknown name, and bit 6 passes true to Reload.
        V::EditorState_ObjClassList.m_sValue = s_aLists[(k >> 3) % 4];
        V::EditorState_BrushType.m_nValue = V::const_ebtPlaceSingleObject.m_nValue;
        e->Reload(k & 64);
        break;
    case 1:
        // The frame's cursor, as the editor draws it for the current brush.
        if (b && EDIT::GetCurrentBrush() == b)
            b->DrawCursor(s_ptCursor, 1, 1, 0);
        break;
    case 2: mouse(Tamb::Terminal::kMouseLButtonDown, 0); break;
    case 3: mouse(Tamb::Terminal::kMouseMove, 0); break;
    case 4: mouse(Tamb::Terminal::kMouseLButtonUp, 0); break;
    case 5:
        // SHIFT is set or cleared before the wheel event and then stays that way for later steps.
        // For k = 29 both bits are set: SHIFT down, wheel forward by 120.
        Tamb::Terminal::FindOrAddKeyState(EDIT::vkLShift) = (k & 16) != 0;
        mouse(Tamb::Terminal::kMouseWheel, k & 8 ? 120 : -120);
        break;
    // The scripts change the list without a reload.
    case 6: V::EditorState_ObjClassList.m_sValue = k & 8 ? "Grid" : ""; break;
    default:
        // Bit 3 picks the switch and bit 4 its new value, so k = 31 turns stop-after-first on and
        // k = 23 turns the 3D position on.
        if (k & 8)
            V::editor_sbStopAfterFirstPlaced.m_bValue = (k & 16) != 0;
        else
            V::Editor3DBrushPosEnabled.m_bValue = (k & 16) != 0;
        break;
    }
    return 0;
}

// Compares two records of the same fact: the selection list and the flag on each object of the
// map. Aborting is what makes the fuzzer report the input.
int l_FuzzCheck(lua_State*)
{
    Kesh::ObjList& sel = s_pWorld->pEditor->m_Selection;
    std::vector<Kesh::Handle> listed;
    for (Kesh::ObjList::LiveIterator it(sel, 0); !it.AtEnd(); it.Next())
        listed.push_back(it.Get()->m_hHandle);
    // Sorting puts equal handles side by side for adjacent_find and is also what binary_search
    // below depends on.
    std::sort(listed.begin(), listed.end());
    if (std::adjacent_find(listed.begin(), listed.end()) != listed.end())
        std::abort();
    std::vector<Kesh::GameObject*> all;
    Kesh::GetCurrentMap()->CollectAll(all, 1, 0);
    // Both directions fail: a flagged object absent from the list, and a listed one without the
    // flag.
    for (Kesh::GameObject* o : all)
        if (((o->m_uGameFlags & Kesh::gofEditorSelection) != 0) !=
            std::binary_search(listed.begin(), listed.end(), o->m_hHandle))
            std::abort();
    return 0;
}

// Builds the world in dependency order: pools, classes, realm and map, objects, then the editor.
// The variables, key states and cursor source are set before the editor is created and
// initialised.
void Register(lua_State* L)
{
    Kesh::RegisterObjectLuaFunctions(L);
    lua_settop(L, 0);
    Kesh::ObjectHandlePool::Create(4096, 1024);
    Kesh::ObjectPool::Create(4 << 20);
    objfuzz::AddClass("Crate", 0, Kesh::efVisible);
    objfuzz::AddClass("Grid", Kesh::cfEditorSnappable, Kesh::efVisible);
    objfuzz::AddClass("ParSystem", 0, Kesh::efVisible);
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
    for (int i = 0; i < 10; ++i)
    {
        // Indices 1, 5 and 9 become Grid, the snappable class, 6 becomes ParSystem and the rest
        // Crate.
        const char* sz = i % 4 == 1 ? "Grid" : i == 6 ? "ParSystem" : "Crate";
        // Two pairs share a place: records of identical objects.
        const int j = i == 3 ? 2 : i == 5 ? 4 : i;
        Kesh::GameObject* o = Kesh::CreateGameObject(StrID(sz), Tamb::Point(500 + 410 * j, 700 + 230 * j, 1000), 0);
        if (!o)
            std::abort();
        // Objects 0 to 6 get 0, 1, 2, 3, 0, 1, 2 and objects 7 to 9 get 0, 1, 2. The script lists
        // those last three as Collections, so 8 and 9 are collection entries that carry a
        // collection number themselves.
        o->m_nCollection = int16_t(i < 7 ? i % 4 : i - 7);
        s_pWorld->ahObjects[i] = o->m_hHandle;
    }
    Kesh::LuaInt* apTypes[] = {&V::const_ebtObjects, &V::const_ebtDeleteObjects, &V::const_ebtPlaceObjects,
                               &V::const_ebtNull, &V::const_ebtPlaceSingleObject};
    // Gives the brush constants distinct values from 8 to 12; the starting brush type 8 set
    // further down is therefore const_ebtObjects.
    for (int32_t i = 0; i < 5; ++i)
        apTypes[i]->m_nValue = i + 8;
    Tamb::Terminal::SetGameThreadId(Tamb::GetCurrentThreadId());
    Tamb::Terminal::ClearKeyStates();
    EDIT::SetCursorPointSource(&FuzzCursor);
    // The class lists of the placement brush name known classes.
    if (!Kesh::g_pStaticClassManager)
        if (Kesh::CLuaStaticClassManager* pManager = Kesh::CreateStaticClassManager())
        {
            for (const char* sz : kClasses)
                pManager->OnClass(StrID(sz));
            Kesh::SetStaticClassManager(pManager);
            s_pWorld->pClasses = pManager;
        }
    V::EditorState_Active.m_nValue = 1;
    V::EditorState_BrushType.m_nValue = 8;
    V::Platform_developer.m_bValue = 1;
    s_pWorld->pEditor = static_cast<EDIT::Editor*>(EDIT::CreateEditor());
    s_pWorld->pEditor->Init();
    s_pWorld->pEditor->SetRealm(pRealm);
    s_pWorld->pEditor->Reload(false);
    EDIT::RegisterEditorLua(L);
    lua_register(L, "Obj", &l_Obj);
    lua_register(L, "Kill", &l_Kill);
    lua_register(L, "FuzzControl", &l_FuzzControl);
    lua_register(L, "FuzzCheck", &l_FuzzCheck);
    lua_register(L, "FuzzSingle", &l_FuzzSingle);
}

// The process runs many inputs, so everything Register or the switches changed is undone here; a
// leftover would make a failure depend on earlier inputs. The editor goes first, while its realm,
// map and session still exist.
void Teardown()
{
    s_pWorld->pEditor->Done();
    s_pWorld->pEditor->Release();
    if (s_pWorld->pClasses)
    {
        // The global pointer is cleared before the delete so that it never points at a freed
        // manager.
        Kesh::SetStaticClassManager(nullptr);
        delete s_pWorld->pClasses;
    }
    Kesh::SetCurrentMap(nullptr, 0, 0);
    s_pWorld->pSession->Done();
    Kesh::g_pGameSession = nullptr;
    delete s_pWorld->pSession;
    Kesh::SetRealmWorld(nullptr);
    delete s_pWorld;
    s_pWorld = nullptr;
    // The cast back to LuaInt holds only while every entry here is one; the boolean and text
    // variables are reset separately below.
    for (Kesh::LuaVar* p : {static_cast<Kesh::LuaVar*>(&V::EditorState_SnapStepOverride),
                            static_cast<Kesh::LuaVar*>(&V::EditorState_SnapAngleOverride),
                            static_cast<Kesh::LuaVar*>(&V::vell_DisableGroupSelection)})
        static_cast<Kesh::LuaInt*>(p)->m_nValue = 0;
    V::EditorSnappingDisabled.m_bValue = 0;
    V::editor_dot_sBrushesIgnoreClasses.m_sValue.clear();
    V::Platform_developer.m_bValue = 0;
    V::EditorState_Active.m_nValue = 0;
    V::EditorState_ObjClassList.m_sValue.clear();
    V::EditorState_BrushType.m_nValue = 0;
    V::editor_sbStopAfterFirstPlaced.m_bValue = 0;
    V::Editor3DBrushPosEnabled.m_bValue = 0;
    EDIT::SetCursorPointSource(nullptr);
    // An input may end between a press and its release, so no capture target may outlive the
    // editor.
    Tamb::Terminal::SetMouseCaptureTarget(nullptr);
    Tamb::Terminal::ClearKeyStates();
    objfuzz::DestroyObjectWorld(kClasses);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {}); // the reports of failed checks
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    luafuzz::Run(L, pData, nSize, 40000);
    // The editor and its records go while the script state still runs their callbacks.
    Teardown();
    luafuzz::Close();
    return 0;
}
