/*
 * Keeps the editor's selection as a list of object handles plus a game flag on the objects
 * themselves, and changes both together. SelectObject is where objects enter the selection; it
 * takes in a whole collection or a single object, and its flag test keeps repeats out. The
 * undoable changes build their edit operation from the old list first, then alter the selection,
 * and push the operation if there is an undo queue. Deletion gathers live objects, tells the
 * scripts, and then removes by handle whatever is still alive. The Lua functions at the end wrap
 * these steps, and several call the script hook for a changed selection afterwards.
 */
#include "edSelection.h"

#include <algorithm>
#include <cmath>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objCollection.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaState.h"
#include "Kesh/vars/varCatalogue.h"
#include "edEditor.h"
#include "edGizmo.h"
#include "edObjectOps.h"
#include "lua/lua.h"
#include "lua/lauxlib.h"

namespace EDIT {

namespace V = Kesh::Vars;

namespace {

// What the parser writes to sRejected is dropped here, so callers get only the resulting class
// list and no word of refused names.
std::vector<StrID> ParseClasses(const char* szText)
{
    Kesh::ClassList list;
    std::string sRejected;
    Kesh::ParseClassNameList(szText, sRejected, list);
    return list;
}

// editor.<name>() when the scripts define it: a missing hook is no error.
void CallEditorFunction(const char* szName)
{
    lua_State* L = Kesh::g_pLuaState;
    if (!L)
        return;
    const int nTop = lua_gettop(L);
    Kesh::LuaPushFunction(L, "editor", szName);
    if (lua_type(L, -1) == LUA_TFUNCTION)
        Kesh::LuaPCall(L, szName, 0, 0);
    // Resetting to the saved top removes whatever is left, be it a value that is not a function or
    // the remains of a failed call, so the caller's stack stays balanced.
    lua_settop(L, nTop);
}

// Collection.GetPath(index), empty when the call fails.
std::string CollectionPath(int32_t nIndex)
{
    lua_State* L = Kesh::g_pLuaState;
    std::string s;
    if (!L)
        return s;
    const int nTop = lua_gettop(L);
    Kesh::LuaPushFunction(L, "Collection", "GetPath");
    if (lua_type(L, -1) == LUA_TFUNCTION)
    {
        lua_pushinteger(L, nIndex);
        if (Kesh::LuaPCall(L, "GetPath", 1, 1) == 0)
        {
            // The text belongs to Lua and may go once its value is popped, so it is copied into s
            // before lua_settop. The explicit length keeps any embedded zero bytes.
            size_t n = 0;
            if (const char* p = Kesh::LuaToStringOrPStr(L, -1, n))
                s.assign(p, n);
        }
    }
    lua_settop(L, nTop);
    return s;
}

bool Contains(const Kesh::ObjList& list, Kesh::Handle h) { return std::find(list.begin(), list.end(), h) != list.end(); }

} // namespace

// The pointer leads into the Editor object itself: it must not be deleted, nor kept beyond the
// editor's life. The same holds for the two list getters below.
Kesh::ObjList* GetSelectionList()
{
    Editor* e = GetGlobalEditor();
    return e ? &e->m_Selection : nullptr;
}

Kesh::ObjList* GetDraggingList()
{
    Editor* e = GetGlobalEditor();
    return e ? &e->m_Dragging : nullptr;
}

Kesh::ObjList* GetLastPlaced()
{
    Editor* e = GetGlobalEditor();
    return e ? &e->m_LastPlaced : nullptr;
}

// The cast relies on the bsSelectObjects slot holding nothing but a SelectObjectsBrush. This brush
// need not be the current one; CurrentSelectionBrush makes that stricter test.
SelectObjectsBrush* GetSelectionBrush()
{
    Editor* e = GetGlobalEditor();
    return e ? static_cast<SelectObjectsBrush*>(e->m_apBrushes[bsSelectObjects].Get()) : nullptr;
}

void ClearEditorSelection()
{
    if (SelectObjectsBrush* b = GetSelectionBrush())
        b->ClearSelection();
}

void CallSelChangedHook() { CallEditorFunction("EditorSelChangedHook"); }
void CallStartDraggingHook() { CallEditorFunction("EditorStartDraggingHook"); }

// ---- the brush's selection state ----

SelectObjectsBrush::SelectObjectsBrush() : m_aFilterClasses(ParseClasses("CObject")) {}

void SelectObjectsBrush::SetFilter(const char* szText) { m_aFilterClasses = ParseClasses(szText); }

// Tests the class against the filter list alone. The invert flag plays no part, so a caller that
// honours it must apply it to the result.
bool SelectObjectsBrush::AcceptedByFilter(const StrID& idClass) const
{
    return Kesh::IsKindOfAny(idClass, m_aFilterClasses);
}

// Refuses while the selection is locked and during states 3 to 6 unless the drag is a copy drag,
// so callers cannot count on an empty list afterwards.
void SelectObjectsBrush::ClearSelection()
{
    if (!m_pSelection || m_bSelectionLocked || (m_nState >= 3 && m_nState <= 6 && !m_bCopyDrag))
        return;
    // The flags go first, while the list still names the objects. Emptying the list before this
    // would leave objects flagged, and SelectObject would then refuse them as already selected.
    for (Kesh::ObjList::LiveIterator it(*m_pSelection, 0); !it.AtEnd(); it.Next())
        it.Get()->ClearGameFlags(Kesh::gofEditorSelection);
    m_pSelection->clear();
}

// Replaces the selection with the given objects, widened to their collections, as one undo step.
// The new list is complete before the old one is cleared, so the argument may be the selection
// list itself.
void SelectObjectsBrush::ChangeSelectionWithUndoRedo(Kesh::ObjList& list)
{
    if (!m_pSelection)
        return;
    Kesh::ObjList n;
    const bool bLocked = GetEditor() && GetEditor()->GetStateValue() != 0;
    for (Kesh::ObjList::LiveIterator it(list, 0); !it.AtEnd(); it.Next())
    {
        Kesh::GameObject* p = it.Get();
        // An object stays single when it has no collection, when the editor's state value is
        // non-zero or when group selection is disabled. Otherwise its collection's objects are
        // listed instead. Two members of a collection of three thus put six handles in n, and the
        // flag test in SelectObject keeps the repeats out of the selection.
        if (p->m_nCollection == 0 || bLocked || V::vell_DisableGroupSelection.m_nValue != 0)
            n.push_back(p->m_hHandle);
        else
        {
            Kesh::CollectionFilter f;
            f.m_nCollection = p->m_nCollection;
            Kesh::EnumObjectsInCollection(f, [&](Kesh::GameObject* q) {
                n.push_back(q->m_hHandle);
                return true;
            });
        }
    }
    // The operation is given the old selection, so it has to be made before ClearSelection empties
    // that list.
    IEditOp* pOp = MakeChangeSelectionEditOp(n, *m_pSelection);
    if (IUndoQueue* q = GetUndoQueue())
        q->Push(pOp);
    pOp->Release();
    ClearSelection();
    // False holds back the interface update for each object; the state is stored once after the
    // loop.
    for (Kesh::ObjList::LiveIterator it(n, 0); !it.AtEnd(); it.Next())
        SelectObject(it.Get(), false);
    if (Editor* e = GetGlobalEditor())
        e->m_State.Store();
}

void SelectObjectsBrush::ClearSelectionWithUndoRedo()
{
    // Leaving here under the lock means that a refused clear records no undo step.
    if (m_bSelectionLocked || !m_pSelection)
        return;
    Kesh::ObjList none;
    IEditOp* pOp = MakeChangeSelectionEditOp(none, *m_pSelection);
    ClearSelection();
    if (IUndoQueue* q = GetUndoQueue())
        q->Push(pOp);
    pOp->Release();
}

void SelectObjectsBrush::DeleteSelectionWithUndoRedo()
{
    if (!m_pSelection || m_pSelection->empty())
        return;
    // The selection after is the empty one the deletion leaves, so that redo leaves it too.
    Kesh::ObjList none;
    IEditOp* pChange = MakeChangeSelectionEditOp(none, *m_pSelection);
    // Only what goes is recorded: an object that stays must not come a second time with undo.
    IEditOp* pDelete = MakeDeleteObjectsEditOp(ObjectsToDelete(*m_pSelection));
    // The flags are cleared directly because ClearSelection may refuse under the lock or in a
    // drag, and because the list must stay filled for the deletion, which empties it. Objects
    // spared by their class lose the flag as well and leave the selection.
    for (Kesh::ObjList::LiveIterator it(*m_pSelection, 0); !it.AtEnd(); it.Next())
        it.Get()->ClearGameFlags(Kesh::gofEditorSelection);
    DeleteObjectsWithCallback(*m_pSelection);
    IEditOp* pTuple = MakeTupleEditOp(pChange, pDelete);
    if (IUndoQueue* q = GetUndoQueue())
        q->Push(pTuple);
    // These drop the references obtained from the three Make calls, whether or not there was a
    // queue to push to.
    pTuple->Release();
    pChange->Release();
    pDelete->Release();
}

// Deletes just the selected objects that belong to no collection; collection members are
// deselected but stay in the world. With members alone selected, d is empty and the step amounts
// to a change of selection.
void SelectObjectsBrush::DeleteSelectionWithUndoRedoExceptCollections()
{
    if (!m_pSelection || m_pSelection->empty())
        return;
    Kesh::ObjList d;
    for (Kesh::ObjList::LiveIterator it(*m_pSelection, 0); !it.AtEnd(); it.Next())
        if (it.Get()->m_nCollection == 0)
            d.push_back(it.Get()->m_hHandle);
    Kesh::ObjList none;
    IEditOp* pChange = MakeChangeSelectionEditOp(none, *m_pSelection);
    // ObjectsToDelete returns live objects only, so the operation must be built before the objects
    // are removed at the end.
    IEditOp* pDelete = MakeDeleteObjectsEditOp(ObjectsToDelete(d));
    ClearSelection();
    IEditOp* pTuple = MakeTupleEditOp(pChange, pDelete);
    if (IUndoQueue* q = GetUndoQueue())
        q->Push(pTuple);
    pTuple->Release();
    pChange->Release();
    pDelete->Release();
    DeleteObjectsWithCallback(d);
}

// ---- selecting and deleting ----

int32_t SelectObject(Kesh::GameObject* p, bool bUpdateInterface)
{
    // The flag test makes selecting idempotent: an object already selected adds nothing, which is
    // what keeps handles from being listed twice.
    if (!p || !(p->m_uEnumFlags & Kesh::efAlive) || (p->m_uGameFlags & Kesh::gofEditorSelection))
        return 0;
    Editor* e = GetGlobalEditor();
    Kesh::ObjList* pSel = GetSelectionList();
    if (!e || !pSel)
        return 0;
    const size_t nBefore = pSel->size();
    const int32_t nLocked = e->GetStateValue();
    // The number is widened without its sign, so a stored -2 becomes 65534 here. The int16_t cast
    // at the collection filter turns it back into -2.
    int32_t c = uint16_t(p->m_nCollection);
    bool bAlone = true;
    int32_t nRelation = 0;
    // With a non-zero state value, an object with relation 0 to that collection cannot be selected
    // at all. Relation 1 selects it alone, and other relations go on to the group rule below.
    if (nLocked != 0)
    {
        nRelation = p->GetCollectionRelation(nLocked);
        if (nRelation == 0)
            return 0;
    }
    // Group selection works from the root: an object in a nested collection brings in the root and
    // its sub-collections. If no root is found, the object is selected alone and c keeps its own
    // collection for the status text.
    if (nRelation != 1 && c != 0 && V::vell_DisableGroupSelection.m_nValue == 0)
    {
        const int32_t nRoot = Kesh::GetCollectionRoot(c);
        if (nRoot != 0)
        {
            c = nRoot;
            bAlone = false;
        }
    }
    if (bAlone)
    {
        e->m_State.StatusText2 = "Select object";
        p->SetGameFlags(Kesh::gofEditorSelection);
        pSel->push_back(p->m_hHandle);
    }
    else
    {
        e->m_State.StatusText2 = "Select collection";
        static const StrID idParSystem("ParSystem");
        Kesh::CollectionFilter f;
        f.m_nCollection = int16_t(c);
        f.m_bSubCollections = true;
        Kesh::EnumObjectsInCollection(f, [&](Kesh::GameObject* q) {
            // Objects of exactly the class ParSystem are left out when a collection is selected,
            // though one can still be selected alone. Returning true carries on to the next
            // object.
            if ((q->m_uGameFlags & Kesh::gofEditorSelection) || q->GetClassName() == idParSystem)
                return true;
            q->SetGameFlags(Kesh::gofEditorSelection);
            pSel->push_back(q->m_hHandle);
            return true;
        });
    }
    // A single object in collection 12 with path A/B gives: in collection "A/B" (12). A whole
    // collection gives the same without the leading words. The text is cut to 255 bytes.
    if (c == 0)
        e->m_State.StatusText3.clear();
    else
        e->m_State.StatusText3 = (std::string(bAlone ? "in collection " : "") + "\"" + CollectionPath(c) + "\" (" +
                                  std::to_string(c) + ")")
                                     .substr(0, 255);
    if (bUpdateInterface)
        e->m_State.Store();
    return int32_t(pSel->size() - nBefore);
}

// Walks the list from its end and keeps the first meeting of each object. A list of A, B, A
// therefore gives A, B: the last A is taken, then B, and the first A is a repeat. Dead objects and
// those of an ignored class are passed over; an empty ignore list spares nothing.
std::vector<Kesh::GameObject*> ObjectsToDelete(Kesh::ObjList& list)
{
    const std::vector<StrID> ignore = ParseClasses(V::editor_dot_sBrushesIgnoreClasses.m_sValue.c_str());
    std::vector<Kesh::GameObject*> out;
    for (size_t i = list.size(); i-- > 0;)
    {
        Kesh::GameObject* p = Kesh::ResolveHandle(list[i]);
        if (!p || !p->IsAlive() || (!ignore.empty() && Kesh::IsKindOfAny(p->GetClassName(), ignore)))
            continue;
        if (std::find(out.begin(), out.end(), p) == out.end())
            out.push_back(p);
    }
    return out;
}

std::vector<Kesh::GameObject*> DeleteObjectsWithCallback(Kesh::ObjList& list)
{
    const std::vector<Kesh::GameObject*> objects = ObjectsToDelete(list);
    // Emptied before the scripts are told, so a callback that reads this list finds nothing in it.
    // The objects were gathered just above for that reason.
    list.clear();
    if (!objects.empty())
        SendEditorCallback("EditorCallbackDelete", objects);
    Kesh::ObjList handles;
    for (Kesh::GameObject* p : objects)
        handles.push_back(p->m_hHandle);
    // The scripts' message or a parent's removal may have taken objects already.
    for (Kesh::Handle& h : handles)
        if (Kesh::GameObject* p = Kesh::ResolveHandle(h); p && p->IsAlive())
            p->RemoveFromWorld(true, Kesh::g_pLuaState);
    return objects;
}

// ---- script functions ----

namespace {

// Reports the error and leaves one nil as the result. Its return value is the Lua result count, so
// callers return it directly.
int SelFail(lua_State* L, const char* szName, const char* szCondition = "")
{
    Kesh::LuaReportError(L, szName, szCondition, 1);
    lua_pushnil(L);
    return 1;
}

// Gives the selection brush only while it is the editor's current brush. Comparing it with the
// slot's pointer first is what justifies the cast.
SelectObjectsBrush* CurrentSelectionBrush()
{
    Editor* e = GetGlobalEditor();
    if (!e || !e->m_pCurrentBrush || e->m_pCurrentBrush.Get() != e->m_apBrushes[bsSelectObjects].Get())
        return nullptr;
    return static_cast<SelectObjectsBrush*>(e->m_pCurrentBrush.Get());
}

int l_ToggleStickOnMove(lua_State*)
{
    if (SelectObjectsBrush* b = CurrentSelectionBrush())
        b->m_bStickOnMove = !b->m_bStickOnMove;
    return 0;
}

// When the selection brush is not current the script gets no value at all, rather than false.
int l_IsStickOnMove(lua_State* L)
{
    SelectObjectsBrush* b = CurrentSelectionBrush();
    if (!b)
        return 0;
    lua_pushboolean(L, b->m_bStickOnMove);
    return 1;
}

// Gives the new lock state. False can also mean that the brush is not current and nothing was
// toggled.
int l_ToggleSelectionLock(lua_State* L)
{
    SelectObjectsBrush* b = CurrentSelectionBrush();
    lua_pushboolean(L, b ? b->ToggleSelectionLock() : false);
    return 1;
}

int l_DeleteSelectionWithUndoRedo(lua_State*)
{
    if (SelectObjectsBrush* b = GetSelectionBrush())
        b->DeleteSelectionWithUndoRedo();
    return 0;
}

int l_DeleteSelectionWithUndoRedoExceptCollections(lua_State*)
{
    if (SelectObjectsBrush* b = GetSelectionBrush())
        b->DeleteSelectionWithUndoRedoExceptCollections();
    return 0;
}

// Differs from l_DeleteSelectionWithUndoRedo by calling the selection hook, which runs even when
// there was nothing to delete.
int l_DelSelWithUndoRedo(lua_State*)
{
    if (SelectObjectsBrush* b = GetSelectionBrush())
        b->DeleteSelectionWithUndoRedo();
    CallSelChangedHook();
    return 0;
}

int l_ClearSelWithUndoRedo(lua_State*)
{
    if (SelectObjectsBrush* b = GetSelectionBrush())
        b->ClearSelectionWithUndoRedo();
    CallSelChangedHook();
    return 0;
}

// Accepts exactly one argument, and it must be a table; extra arguments count as a failure.
bool ReadObjects(lua_State* L, std::vector<Kesh::GameObject*>& out)
{
    return lua_gettop(L) == 1 && lua_istable(L, 1) && Kesh::LuaGetGameObjectVector(L, 1, out);
}

// Dead objects are dropped before the change. An empty table is valid input and asks for an empty
// selection.
int l_ChangeSelWithUndoRedo(lua_State* L)
{
    std::vector<Kesh::GameObject*> objects;
    if (!ReadObjects(L, objects))
        return SelFail(L, "EDIT::l_ChangeEditSelUndoRedo");
    Kesh::ObjList list;
    for (Kesh::GameObject* p : objects)
        if (p && p->IsAlive())
            list.push_back(p->m_hHandle);
    if (SelectObjectsBrush* b = GetSelectionBrush())
        b->ChangeSelectionWithUndoRedo(list);
    CallSelChangedHook();
    return 0;
}

int l_AddToSel(lua_State* L)
{
    std::vector<Kesh::GameObject*> objects;
    if (!ReadObjects(L, objects))
        return SelFail(L, "EDIT::l_AddToEditSel");
    int32_t n = 0;
    // A script hook may remove later elements: each is checked by handle as it comes.
    Kesh::ObjList handles;
    // A dead object is stored as handle 0. SelectObject turns away null and dead objects, so such
    // an entry adds nothing to the count.
    for (Kesh::GameObject* p : objects)
        handles.push_back(p && p->IsAlive() ? p->m_hHandle : 0);
    for (Kesh::Handle& h : handles)
        n += SelectObject(Kesh::ResolveHandle(h), false);
    // State and hook are touched once for the whole batch, and not at all when every object was
    // refused or already selected.
    if (n > 0)
    {
        if (Editor* e = GetGlobalEditor())
            e->m_State.Store();
        CallSelChangedHook();
    }
    return 0;
}

int l_ClearSel(lua_State*)
{
    ClearEditorSelection();
    CallSelChangedHook();
    return 0;
}

int l_IsSelected(lua_State* L)
{
    if (lua_gettop(L) != 1)
        return SelFail(L, "EDIT::l_IsSelected");
    // Nil is answered with false instead of an error, so scripts may pass a missing object.
    if (lua_isnil(L, 1))
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    Kesh::GameObject* p = nullptr;
    if (const char* szError = Kesh::LuaGetGameObject(L, 1, p))
        return SelFail(L, "EDIT::l_IsSelected", szError);
    Kesh::ObjList* pSel = GetSelectionList();
    lua_pushboolean(L, p && pSel && Contains(*pSel, p->m_hHandle));
    return 1;
}

// Leaves a new table on the stack with the objects from index 1 upwards; a null list gives an
// empty table.
void PushObjects(lua_State* L, Kesh::ObjList* pList)
{
    std::vector<Kesh::GameObject*> v;
    if (pList)
        v = LiveObjects(*pList);
    lua_createtable(L, int(v.size()), 0);
    for (size_t i = 0; i < v.size(); ++i)
    {
        Kesh::PushGameObject(L, v[i]);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
}

// With a number, gives the single object at that 1-based place; with anything else, including a
// numeric string or no argument, gives the whole selection as a table.
int l_GetSel(lua_State* L)
{
    Kesh::ObjList* pSel = GetSelectionList();
    if (lua_type(L, 1) == LUA_TNUMBER)
    {
        // The fraction is dropped, so 2.7 becomes 2 and reads element 1 of the list. The negated
        // comparison also turns away NaN, and the range is checked in double before the cast to
        // size_t. A dead object still holds its place in the list and yields no value.
        const double d = std::floor(lua_tonumber(L, 1));
        if (!pSel || !(d >= 1.0) || d > double(pSel->size()))
            return 0;
        Kesh::GameObject* p = Kesh::ResolveHandle((*pSel)[size_t(d) - 1]);
        if (!p || !p->IsAlive())
            return 0;
        Kesh::PushGameObject(L, p);
        return 1;
    }
    PushObjects(L, pSel);
    return 1;
}

int l_GetDraggingObjects(lua_State* L)
{
    PushObjects(L, GetDraggingList());
    return 1;
}

bool ReadName(lua_State* L, std::string& s)
{
    size_t n = 0;
    const char* p = lua_gettop(L) == 1 ? Kesh::LuaToStringOrPStr(L, 1, n) : nullptr;
    if (!p)
        return false;
    s.assign(p, n);
    return true;
}

int l_AcceptedBySelectionFilter(lua_State* L)
{
    std::string s;
    if (!ReadName(L, s))
        return SelFail(L, "EDIT::l_SelFilterAccepted");
    SelectObjectsBrush* b = GetSelectionBrush();
    lua_pushboolean(L, b && b->AcceptedByFilter(StrID(s.c_str())));
    return 1;
}

int l_SetSelectionFilter(lua_State* L)
{
    std::string s;
    if (!ReadName(L, s))
        return SelFail(L, "EDIT::l_SetSelFilter");
    // An empty name resets the filter to CObject, the class the brush starts with. The pointer may
    // lead into s, so s has to outlive the calls below, which give the gizmo brushes the same
    // filter.
    const char* szFilter = s.empty() ? "CObject" : s.c_str();
    if (SelectObjectsBrush* b = GetSelectionBrush())
        b->SetFilter(szFilter);
    for (IGizmoBrush* g : GetGizmoBrushes())
        g->SetFilter(szFilter);
    return 0;
}

// The result is a table in every case: without a brush, or with an empty filter, it holds CObject
// as its one entry.
int l_GetSelectionFilter(lua_State* L)
{
    SelectObjectsBrush* b = GetSelectionBrush();
    if (!b || b->GetFilter().empty())
    {
        lua_createtable(L, 1, 0);
        lua_pushstring(L, "CObject");
        lua_rawseti(L, -2, 1);
        return 1;
    }
    const std::vector<StrID>& f = b->GetFilter();
    lua_createtable(L, int(f.size()), 0);
    for (size_t i = 0; i < f.size(); ++i)
    {
        lua_pushstring(L, f[i].c_str());
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

int l_SetInvertSelectionFilter(lua_State* L)
{
    // Only a real boolean is taken. Lua's usual truth rule would read 0 as true, so numbers are
    // refused rather than converted.
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TBOOLEAN)
        return SelFail(L, "EDIT::l_SetInvertSelFilter");
    if (SelectObjectsBrush* b = GetSelectionBrush())
        b->SetInvertFilter(lua_toboolean(L, 1) != 0);
    for (IGizmoBrush* g : GetGizmoBrushes())
        g->SetFilterInverted(lua_toboolean(L, 1) != 0);
    return 0;
}

int l_IsSelectionFilterInverted(lua_State* L)
{
    SelectObjectsBrush* b = GetSelectionBrush();
    lua_pushboolean(L, b && b->IsFilterInverted());
    return 1;
}

} // namespace

void RegisterSelectionLuaFunctions(lua_State* L)
{
    // luaL_setfuncs stops at the null pair, so new entries must go before it.
    static const luaL_Reg s_aFuncs[] = {
        {"ToggleStickOnMove", l_ToggleStickOnMove},
        {"IsStickOnMove", l_IsStickOnMove},
        {"ToggleSelectionLock", l_ToggleSelectionLock},
        {"DeleteSelectionWithUndoRedo", l_DeleteSelectionWithUndoRedo},
        {"DeleteSelectionWithUndoRedoExceptCollections", l_DeleteSelectionWithUndoRedoExceptCollections},
        {"DelSelWithUndoRedo", l_DelSelWithUndoRedo},
        {"ClearSelWithUndoRedo", l_ClearSelWithUndoRedo},
        {"ChangeSelWithUndoRedo", l_ChangeSelWithUndoRedo},
        {"AddToSel", l_AddToSel},
        {"ClearSel", l_ClearSel},
        {"IsSelected", l_IsSelected},
        {"GetSel", l_GetSel},
        {"GetDraggingObjects", l_GetDraggingObjects},
        {"AcceptedBySelectionFilter", l_AcceptedBySelectionFilter},
        {"SetSelectionFilter", l_SetSelectionFilter},
        {"GetSelectionFilter", l_GetSelectionFilter},
        {"SetInvertSelectionFilter", l_SetInvertSelectionFilter},
        {"IsSelectionFilterInverted", l_IsSelectionFilterInverted},
        {nullptr, nullptr},
    };
    luaL_setfuncs(L, s_aFuncs, 0);
}

} // namespace EDIT
