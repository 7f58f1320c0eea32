/*
 * Keeps the history of edits as two stacks and builds the operations that scripts record.
 * BegOperation copies the chosen parts of the map and the objects, EndOperation compares those
 * copies with the live state, and what differs becomes a nested tuple pushed on the undo stack.
 * Undo and redo take an operation off one stack, put it on the other and run it. References are
 * counted by hand: the code that makes an operation releases its own reference after handing it
 * on. Dirty flags build up over pushes, undos and redos until a script clears them.
 */
#include "edUndo.h"

#include <cmath>

#include "Kesh/script/luaError.h"
#include "Kesh/script/luaState.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/vars/varCatalogue.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "edEditor.h"
#include "edObjectOps.h"
#include "edRaster.h"
#include "edTerrainOps.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace EDIT {

Kesh::Realm* CurrentRealm() { return Kesh::g_pGameSession ? Kesh::GameSession::GetRealm() : nullptr; }

// Passes null through at each step, so a missing realm or terrain gives null.
Kesh::Terrain* TerrainOf(Kesh::Realm* pRealm)
{
    Kesh::IRealmTerrain* p = pRealm ? pRealm->GetTerrain() : nullptr;
    return p ? p->AsTerrain() : nullptr;
}

void SendEditOpsChanged() { Kesh::LuaCallWithString(nullptr, "Msg", "EditOpsChanged"); }

UndoQueue::~UndoQueue()
{
    for (IEditOp* p : m_redo)
        p->Release();
    for (IEditOp* p : m_undo)
        p->Release();
    // No operation is left to find an object by an old handle.
    ClearReboundHandles();
}

// Takes a reference of its own, so the caller still has to release the one it holds. A new edit
// empties the redo stack, because those operations were recorded against a state the map has now
// left.
void UndoQueue::Push(IEditOp* pOp)
{
    if (!pOp)
        return;
    while (!m_redo.empty())
    {
        m_redo.back()->Release();
        m_redo.pop_back();
    }
    pOp->AddRef();
    m_undo.push_back(pOp);
    // Developer mode has no depth limit; otherwise the oldest operations drop off the front.
    if (!Kesh::Vars::Platform_developer.m_bValue)
        while (m_undo.size() > nUndoDepth)
        {
            m_undo.front()->Release();
            m_undo.pop_front();
        }
    m_nDirtyFlags |= pOp->GetDirtyFlags();
    SendEditOpsChanged();
}

// Returns false just when there was nothing to move. Without a session the operation still changes
// stacks and is run with a null realm, so Undo and Redo of an operation have to accept one.
bool UndoQueue::Move(std::deque<IEditOp*>& from, std::deque<IEditOp*>& to, bool bRedo)
{
    if (from.empty())
        return false;
    IEditOp* pOp = from.back();
    from.pop_back();
    to.push_back(pOp);
    Kesh::Realm* pRealm = Kesh::g_pGameSession ? Kesh::GameSession::GetRealm() : nullptr;
    uint8_t bOld = 0;
    // The earlier deferral state is saved here and put back after the run, so a caller that was
    // already deferring is not cut short.
    if (pRealm)
        pRealm->BeginDeferInvalidate(&bOld);
    // The stacks hold their references; this one keeps the operation through its own run.
    Tamb::RefPtr<IEditOp> keep(pOp);
    if (bRedo)
        pOp->Redo(pRealm);
    else
        pOp->Undo(pRealm);
    // Undoing an edit marks its data as changed just as making it does.
    m_nDirtyFlags |= pOp->GetDirtyFlags();
    SendEditOpsChanged();
    if (pRealm)
        pRealm->SetDeferInvalidate(bOld);
    return true;
}

bool UndoQueue::Undo() { return Move(m_undo, m_redo, false); }
bool UndoQueue::Redo() { return Move(m_redo, m_undo, true); }

// The last element of each list is the one that Undo or Redo would take next.
void UndoQueue::GetQueues(std::vector<OpRef>& undo, std::vector<OpRef>& redo)
{
    undo.assign(m_undo.begin(), m_undo.end());
    redo.assign(m_redo.begin(), m_redo.end());
}

TupleEditOp::TupleEditOp(IEditOp* pFirst, IEditOp* pSecond, IEditOp* pThird)
    : m_first(pFirst), m_second(pSecond), m_third(pThird)
{
}

// Builds the text afresh in m_name, so the returned pointer is good until the next call or the end
// of the tuple. Parts named "A" and "B" with a null between them give "A, B".
const char* TupleEditOp::GetName()
{
    m_name.clear();
    for (IEditOp* p : {m_first.Get(), m_second.Get(), m_third.Get()})
        if (p)
        {
            if (!m_name.empty())
                m_name += ", ";
            if (const char* sz = p->GetName())
                m_name += sz;
        }
    return m_name.c_str();
}

void TupleEditOp::Redo(Kesh::Realm* pRealm)
{
    for (IEditOp* p : {m_first.Get(), m_second.Get(), m_third.Get()})
        if (p)
            p->Redo(pRealm);
}

// Runs the parts backwards, so that each one finds the state it left behind. For the object pair
// made in BuildOperation, undo first takes away the new objects and then brings back the old ones.
void TupleEditOp::Undo(Kesh::Realm* pRealm)
{
    for (IEditOp* p : {m_third.Get(), m_second.Get(), m_first.Get()})
        if (p)
            p->Undo(pRealm);
}

// The tuple keeps its own references to the parts, so the caller must still release its own. The
// reference added here belongs to the caller.
IEditOp* MakeTupleEditOp(IEditOp* pFirst, IEditOp* pSecond, IEditOp* pThird)
{
    auto* p = new TupleEditOp(pFirst, pSecond, pThird);
    p->AddRef();
    return p;
}

namespace {

// Null unless the editor is active and a session exists. BegOperation then stores an empty entry,
// and EndOperation pushes nothing.
Kesh::Terrain* EditableTerrain()
{
    Editor* e = GetGlobalEditor();
    if (!e || !e->m_State.Active || !Kesh::g_pGameSession)
        return nullptr;
    return Kesh::GetCurrentTerrain();
}

// Wraps what was built so far and a new part (whose reference it takes over) in a new tuple.
// A part whose map data did not change is left out: over an empty box it would still write a
// grid point back, the one at the origin, from a copy that later edits may have left behind.
void Wrap(IEditOp*& pBuilt, IEditOp* pPart, const Tamb::Box& changed)
{
    if (changed.IsEmpty())
    {
        pPart->Release();
        return;
    }
    // Nests instead of extending: heights and then types give tuple(tuple(null, heights), types),
    // which redo runs in that order and undo in reverse.
    IEditOp* p = MakeTupleEditOp(pBuilt, pPart);
    if (pBuilt)
        pBuilt->Release();
    pPart->Release();
    pBuilt = p;
}

// Turns a pending copy and the live state into one operation with one reference, or null when
// nothing differs. The map copies are read with the terrain's present dimensions, so these must be
// the same as at BegOperation.
IEditOp* BuildOperation(const PendingOperation& e, Kesh::Terrain& t, const std::vector<Kesh::GameObject*>& objects)
{
    IEditOp* pBuilt = nullptr;
    if (e.m_nFlags & 1)
    {
        // Objects as they were before and as they are after: nothing to record, as with unchanged
        // map data.
        auto* pAfter = static_cast<RecordsEditOp*>(MakePlaceObjectsEditOp(objects));
        // Borrowed: the pending entry keeps the reference. A null one is compared as an empty
        // list.
        auto* pBefore = static_cast<RecordsEditOp*>(e.m_objectsBefore.Get());
        static const RecordList s_none;
        if (!SameRecords(pBefore ? pBefore->m_records : s_none, pAfter->m_records))
            pBuilt = MakeTupleEditOp(pBefore, pAfter);
        // Released in both cases; if a tuple was made, it holds its own reference.
        pAfter->Release();
    }
    const int32_t w = t.GetMapWidth(), h = t.GetMapHeight();
    if (e.m_nFlags & 2)
    {
        Tamb::Box box;
        AddChangedCells(box, e.m_heights.data(), t.GetHeightMap(), t.GetHMapWidth(), t.GetHMapHeight());
        Wrap(pBuilt,
             MakeHeightEditOp(e.m_heights.data(), e.m_pHeightXor.get(), t.GetHeightMap(), t.GetHeightXor(), box, w, h),
             box);
    }
    if (e.m_nFlags & 4)
    {
        Tamb::Box box;
        AddChangedCells(box, e.m_types.data(), t.GetTypeMap(), t.GetTMapWidth(), t.GetTMapHeight());
        Wrap(pBuilt, MakeTypeEditOp(e.m_types.data(), e.m_pTypeXor.get(), t.GetTypeMap(), t.GetTypeXor(), box, w, h),
             box);
    }
    // One box spans the changes of both grids, so a change in either one records both over that
    // box.
    if (e.m_nFlags & 8)
    {
        Tamb::Box box;
        const int32_t pw = t.GetPassWidth(), ph = t.GetPassHeight();
        AddChangedCells(box, e.m_pPassA.get(), t.GetForceImpassableGrid(), pw, ph);
        AddChangedCells(box, e.m_pPassB.get(), t.GetForcePassableGrid(), pw, ph);
        // Pass cells start at the border: the box goes back to world units.
        if (!box.IsEmpty())
            box.Translate(Tamb::Point(t.GetBorder(), t.GetBorder()));
        Wrap(pBuilt,
             MakePassabilityEditOp(e.m_pPassA.get(), e.m_pPassB.get(), t.GetForceImpassableGrid(),
                                   t.GetForcePassableGrid(), box, w, h),
             box);
    }
    return pBuilt;
}

} // namespace

// Adds an entry to the pending list and returns its index for EndOperation. An entry is added even
// when it is null, so nested calls keep matching: the outer one gets 0 and the inner one 1.
int32_t BegOperation(int32_t nFlags, const std::vector<Kesh::GameObject*>& objects)
{
    Editor* e = GetGlobalEditor();
    if (!e)
        return 0;
    PendingOperation* p = nullptr;
    Kesh::Terrain* t = nFlags != 0 ? EditableTerrain() : nullptr;
    if (t)
    {
        p = new PendingOperation();
        p->m_nFlags = nFlags;
        if (nFlags & 1)
        {
            // The delete operation is not run here; it serves as the record of the objects before
            // the edit.
            IEditOp* pBefore = MakeDeleteObjectsEditOp(objects);
            p->m_objectsBefore = pBefore;
            pBefore->Release();
        }
        if (nFlags & 2)
        {
            const uint16_t* h = t->GetHeightMap();
            // The whole map is copied, since the changed area is not known until EndOperation
            // compares.
            p->m_heights.assign(h, h + int64_t(t->GetHMapWidth()) * t->GetHMapHeight());
            if (t->GetHeightXor())
                p->m_pHeightXor.reset(t->GetHeightXor()->Clone());
        }
        if (nFlags & 4)
        {
            const uint8_t* m = t->GetTypeMap();
            p->m_types.assign(m, m + int64_t(t->GetTMapWidth()) * t->GetTMapHeight());
            if (t->GetTypeXor())
                p->m_pTypeXor.reset(t->GetTypeXor()->Clone());
        }
        if (nFlags & 8)
        {
            if (Kesh::FlagGrid* g = t->GetForceImpassableGrid())
                p->m_pPassA.reset(g->Clone());
            if (Kesh::FlagGrid* g = t->GetForcePassableGrid())
                p->m_pPassB.reset(g->Clone());
        }
    }
    e->m_pending.push_back(p);
    return int32_t(e->m_pending.size() - 1);
}

// Closes the entry at nStart, or the newest one for a negative value. Entries opened after it are
// thrown away without an operation: with 0, 1 and 2 open, EndOperation(1) compares against copy 1,
// deletes 1 and 2 and leaves 0. An index past the end is ignored.
void EndOperation(int32_t nStart, const std::vector<Kesh::GameObject*>& objects)
{
    Editor* e = GetGlobalEditor();
    if (!e)
        return;
    std::vector<PendingOperation*>& list = e->m_pending;
    const int64_t n = int64_t(list.size());
    const int64_t nAt = nStart < 0 ? n - 1 : nStart;
    if (nAt < 0 || nAt >= n)
        return;
    if (PendingOperation* p = list[size_t(nAt)])
        if (Kesh::Terrain* t = EditableTerrain())
            if (IEditOp* pOp = BuildOperation(*p, *t, objects))
            {
                if (e->m_pUndo)
                    e->m_pUndo->Push(pOp);
                // Push took its own reference, so this gives up the one from BuildOperation,
                // whether or not there was a queue.
                pOp->Release();
            }
    // Done even when nothing was pushed, so the entries do not pile up; deleting a null entry has
    // no effect.
    for (int64_t i = nAt; i < n; ++i)
        delete list[size_t(i)];
    list.resize(size_t(nAt));
}

namespace {

// Refused while m_bDrawing is set: a brush copies the map when its stroke starts, and an undo in
// the middle would be mixed into that stroke's operation.
int l_Undo(lua_State* L)
{
    Editor* e = GetGlobalEditor();
    const bool b = e && e->m_State.Active && !e->m_bDrawing && e->m_pUndo && e->m_pUndo->Undo();
    lua_pushboolean(L, b);
    return 1;
}

int l_Redo(lua_State* L)
{
    Editor* e = GetGlobalEditor();
    const bool b = e && e->m_State.Active && !e->m_bDrawing && e->m_pUndo && e->m_pUndo->Redo();
    lua_pushboolean(L, b);
    return 1;
}

// It takes a real true; the number 1, the string "true" and a missing field all read as false.
bool BoolField(lua_State* L, int nTable, const char* szField)
{
    lua_getfield(L, nTable, szField);
    const bool b = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    lua_pop(L, 1);
    return b;
}

// 2.9 gives 2, and -0.5 gives -1, which EndOperation takes as the newest entry.
int32_t Floored(lua_State* L, int i)
{
    const double d = std::floor(lua_tonumber(L, i));
    // Out of range (NaN included) is beyond any list.
    return d >= -2147483648.0 && d <= 2147483647.0 ? int32_t(d) : 0x7FFFFFFF;
}

// The live objects of elements 1 .. length of a table (without code-rendered ones on request).
void ReadObjectTable(lua_State* L, int nTable, std::vector<Kesh::GameObject*>& out, bool bSkipCodeRenderable)
{
    const lua_Integer n = lua_Integer(lua_rawlen(L, nTable));
    for (lua_Integer i = 1; i <= n; ++i)
    {
        lua_rawgeti(L, nTable, i);
        Kesh::GameObject* p = nullptr;
        // A false result from LuaGetGameObject is the success case. Elements that yield no live
        // object are passed over without an error.
        if (!Kesh::LuaGetGameObject(L, lua_gettop(L), p) && p && p->IsAlive() &&
            !(bSkipCodeRenderable && (p->m_uClassFlags & Kesh::cfCodeRenderable)))
            out.push_back(p);
        lua_pop(L, 1);
    }
}

int l_BegOperation(lua_State* L)
{
    if (!GetGlobalEditor())
        return 0;
    const int n = lua_gettop(L);
    if (n > 1 || (n == 1 && !lua_istable(L, 1)))
    {
        Kesh::LuaReportError(L, "EDIT::l_EditorBegOperation", "", 1);
        lua_pushnil(L);
        return 1;
    }
    // With no argument all four parts are recorded, 1 + 2 + 4 + 8, and the list of objects before
    // the edit is empty.
    int32_t nFlags = 15;
    std::vector<Kesh::GameObject*> objects;
    if (n == 1)
    {
        nFlags = 0;
        lua_getfield(L, 1, "objects");
        if (lua_istable(L, -1))
        {
            nFlags |= 1;
            ReadObjectTable(L, lua_gettop(L), objects, false);
        }
        lua_pop(L, 1);
        if (BoolField(L, 1, "height"))
            nFlags |= 2;
        if (BoolField(L, 1, "terrain_type"))
            nFlags |= 4;
        if (BoolField(L, 1, "passability"))
            nFlags |= 8;
        // No part was asked for by name, so the table itself is read as the list of objects.
        // Code-rendered ones are left out here, while the "objects" field lets them in.
        if (nFlags == 0)
        {
            nFlags = 1; // the array part names the objects
            ReadObjectTable(L, 1, objects, true);
        }
    }
    lua_pushnumber(L, lua_Number(BegOperation(nFlags, objects)));
    return 1;
}

int l_EndOperation(lua_State* L)
{
    if (!GetGlobalEditor())
        return 0;
    // Accepts nothing, an index, an index with a table, or a table alone; without an index the
    // newest entry is closed.
    const int n = lua_gettop(L);
    int32_t nStart = -1;
    bool bOk = true;
    std::vector<Kesh::GameObject*> objects;
    if (n >= 1)
    {
        if (lua_type(L, 1) == LUA_TNUMBER)
        {
            nStart = Floored(L, 1);
            bOk = n == 1 || lua_istable(L, 2);
            if (bOk && n >= 2)
                ReadObjectTable(L, 2, objects, false);
        }
        else
        {
            bOk = lua_istable(L, 1) && n == 1;
            if (bOk)
                ReadObjectTable(L, 1, objects, false);
        }
    }
    if (!bOk)
    {
        Kesh::LuaReportError(L, "EDIT::l_EditorEndOperation", "", 1);
        lua_pushnil(L);
        return 1;
    }
    EndOperation(nStart, objects);
    return 0;
}

// On failure a 0 is left on the stack, which the callers return as their result.
bool OneNumber(lua_State* L, const char* szName, int32_t& nMask)
{
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TNUMBER)
    {
        Kesh::LuaReportError(L, szName, "", 1);
        lua_pushinteger(L, 0);
        return false;
    }
    const double d = std::floor(lua_tonumber(L, 1));
    // A mask too large for 32 bits becomes -1, so 4294967295 has all bits set; one too low, or
    // NaN, becomes 0 and matches no flag.
    nMask = d >= -2147483648.0 && d <= 2147483647.0 ? int32_t(d) : int32_t(int64_t(d >= 0 ? -1 : 0));
    return true;
}

int l_GetDirtyFlag(lua_State* L)
{
    int32_t nMask = 0;
    if (!OneNumber(L, "EDIT::l_GetDirtyFlag", nMask))
        return 1;
    Editor* e = GetGlobalEditor();
    lua_pushboolean(L, e && e->m_pUndo && (e->m_pUndo->GetDirtyFlags() & nMask) != 0);
    return 1;
}

int l_ClearDirtyFlag(lua_State* L)
{
    int32_t nMask = 0;
    if (!OneNumber(L, "EDIT::l_ClearDirtyFlag", nMask))
        return 1;
    if (Editor* e = GetGlobalEditor(); e && e->m_pUndo)
        e->m_pUndo->ClearDirtyFlags(nMask);
    return 0;
}

// Names keep the queue's order from index 1; an operation without a name puts nil at its place.
void PushNames(lua_State* L, const std::vector<OpRef>& ops)
{
    lua_createtable(L, int(ops.size()), 0);
    for (size_t i = 0; i < ops.size(); ++i)
    {
        if (const char* sz = ops[i]->GetName())
            lua_pushstring(L, sz);
        else
            lua_pushnil(L);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
}

int l_GetQueues(lua_State* L)
{
    Editor* e = GetGlobalEditor();
    // Without a queue the script gets no values at all, not two empty tables.
    if (!e || !e->m_pUndo)
        return 0;
    std::vector<OpRef> undo, redo;
    e->m_pUndo->GetQueues(undo, redo);
    PushNames(L, undo);
    PushNames(L, redo);
    return 2;
}

} // namespace

void RegisterUndoLua(lua_State* L)
{
    static const luaL_Reg s_aFuncs[] = {
        {"Redo", l_Redo},
        {"Undo", l_Undo},
        {"BegOperation", l_BegOperation},
        {"EndOperation", l_EndOperation},
        {"GetDirtyFlag", l_GetDirtyFlag},
        {"ClearDirtyFlag", l_ClearDirtyFlag},
        {"GetQueues", l_GetQueues},
        {nullptr, nullptr},
    };
    luaL_setfuncs(L, s_aFuncs, 0);
}

} // namespace EDIT
