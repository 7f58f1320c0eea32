/*
 * Works out how far a chosen leader lies from its grid point and shifts a whole list by that one
 * difference, so the layout of the group survives. A step comes from the editor override, the
 * caller or the object's class, in that order, and a step below 2 means no snapping.
 * FindSnapReference picks the leader, SnapPos gives its target and MoveBy applies the difference.
 * Align works differently: it snaps the objects one by one with their own steps and pushes an undo
 * operation. MirrorSel uses no grid and reflects objects about their mean y.
 */
#include "edSnap.h"

#include <cmath>
#include <vector>

#include "Kesh/script/luaGameLock.h"
#include "Kesh/entities/entEntity.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaError.h"
#include "Kesh/vars/varCatalogue.h"
#include "edEditor.h"
#include "edObjectOps.h"
#include "edSelection.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace EDIT {

namespace V = Kesh::Vars;

namespace {

// The step of one object: the override, else the given step, else the class field; 0 when the
// object does not snap.
int32_t StepOf(Kesh::GameObject* p, int32_t nOverride, const int32_t* pStep, const char* szField)
{
    // The override comes before the class flag, so it also gives a step to objects whose class is
    // not marked snappable.
    if (nOverride != 0)
        return nOverride;
    if (!(p->m_uClassFlags & Kesh::cfEditorSnappable))
        return 0;
    if (pStep)
        return *pStep;
    // The property read may run script code, so the game lock is held for it; the earlier returns
    // need no lock.
    Tamb::CritSecLock lock(Kesh::g_GameLock);
    return Kesh::GetLuaPropertyInt(p, szField);
}

int32_t AngleStep(Kesh::GameObject* p, const int32_t* pStep)
{
    return StepOf(p, V::EditorState_SnapAngleOverride.m_nValue, pStep, "editor_snap_angle_step");
}

int32_t PosStep(Kesh::GameObject* p, const int32_t* pStep)
{
    return StepOf(p, V::EditorState_SnapStepOverride.m_nValue, pStep, "editor_snap_pos_step");
}

// The clamp stops one short of both ends, so a saturated result is never INT32_MIN or INT32_MAX.
// Callers add in 64 bits first, which keeps the sum from overflowing before it gets here.
int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX - 1)); }

float RoundHalfAway(double d)
{
    const float f = float(d);
    return std::trunc(f >= 0.0f ? f + 0.5f : f - 0.5f);
}

// The angle snapping reads: an attached object that may turn with its parent by its
// attachment's world angle.
int32_t ReferenceAngle(Kesh::GameObject* p)
{
    if (Kesh::AttachData* a = p->GetAttachData(); a && a->m_pParent && !(p->m_uGameFlags & Kesh::gofLockedOrientation))
    {
        // The attachment's angle is brought up to the object's time before it is read; without
        // this the next line could return the angle of an earlier pose.
        p->UpdateAttachTransform(p->GetTime(), false);
        return a->m_nAngle;
    }
    return p->m_nAngle;
}

// Moves every live object of the list by the reference's snap: dz only when both heights of the
// reference and the object's own are valid.
void MoveBy(Kesh::ObjList& list, const Tamb::Point& from, const Tamb::Point& to)
{
    if (from == to)
        return;
    // The differences are taken in 64 bits, since two 32-bit coordinates can lie further apart
    // than 32 bits hold.
    const int64_t dx = int64_t(to.x) - from.x, dy = int64_t(to.y) - from.y;
    const bool bZ = from.Is3D() && to.Is3D();
    const int64_t dz = bZ ? int64_t(to.z) - from.z : 0;
    for (Kesh::ObjList::LiveIterator it(list, 0); !it.AtEnd(); it.Next())
    {
        Kesh::GameObject* p = it.Get();
        const Tamb::Point q = p->GetPos();
        // An object without a valid height of its own keeps its z as it is and still follows the
        // group in x and y.
        const Tamb::Point n(Saturate(q.x + dx), Saturate(q.y + dy),
                            bZ && q.Is3D() ? Saturate(q.z + dz) : q.z);
        p->SetPos(n, p->GetTime(), 0);
    }
}

} // namespace

int64_t RoundToStep(int64_t a, int64_t b)
{
    // Half a step is added away from zero, then the remainder is cut off. With b = 100, 149
    // becomes 199 and then 100, 150 becomes 200, and -150 becomes -200. b must not be 0; the
    // callers in this file return early for steps below 2.
    a = a >= 0 ? a + b / 2 : a - b / 2;
    return a - a % b;
}

bool IsSnappingEnabled() { return !V::EditorSnappingDisabled.m_bValue; }

int32_t SnapAngle(Kesh::GameObject* p, int32_t nAngle, const int32_t* pStep)
{
    // A null object gets step 0 and so keeps its angle.
    const int32_t b = p ? AngleStep(p, pStep) : 0;
    if (b < 2)
        return nAngle;
    return Saturate(RoundToStep(nAngle, b));
}

Tamb::Point SnapPos(Kesh::GameObject* p, const Tamb::Point& pos, int32_t nAngle, bool bVertical, const int32_t* pStep)
{
    const int32_t b = p ? PosStep(p, pStep) : 0;
    if (b < 2)
        return pos;
    if (bVertical)
    {
        if (!pos.Is3D())
            return pos;
        // Only z changes here. With a step of 100, a height of 130 becomes 180 and loses 80,
        // giving 100; a height of 150 gives 200.
        const int64_t z = int64_t(pos.z) + b / 2;
        return Tamb::Point(pos.x, pos.y, Saturate(z - z % b));
    }
    // Angles are in sixtieths of a degree, and the integer division drops any part of a degree:
    // 5459 / 60 turns the grid by 90 degrees.
    const double c = double((nAngle / 60) % 360) * M_PI / 180.0;
    const double cn = std::cos(-c), sn = std::sin(-c);
    auto trunc64 = [](double d) { return int64_t(std::clamp(d, -9.0e18, 9.0e18)); };
    // The point is turned back by the angle so that the grid's axes match x and y, rounded there,
    // and turned forward again below. At angle 0 with step 100, (130, -270) goes to (100, -300).
    int64_t x = trunc64(cn * pos.x - sn * pos.y);
    int64_t y = trunc64(cn * pos.y + sn * pos.x);
    x = RoundToStep(x, b);
    y = RoundToStep(y, b);
    const double X = double(x) * std::cos(c) - double(y) * std::sin(c);
    const double Y = double(x) * std::sin(c) + double(y) * std::cos(c);
    // The clamp to 3.0e9 keeps the conversion to an integer defined, and still exceeds the 32-bit
    // range so that Saturate decides the final limit. The height passes through unchanged.
    return Tamb::Point(Saturate(int64_t(std::clamp<double>(RoundHalfAway(X), -3.0e9, 3.0e9))),
                       Saturate(int64_t(std::clamp<double>(RoundHalfAway(Y), -3.0e9, 3.0e9))), pos.z);
}

namespace {

int32_t MaxStep(Kesh::ObjList& list, int32_t nOverride, const char* szField)
{
    // The result stays -1 when the list has no live object, or when there is no override and no
    // live object is snappable. SnapList reads -1 as no common step.
    int32_t n = -1;
    for (Kesh::ObjList::LiveIterator it(list, 0); !it.AtEnd(); it.Next())
    {
        if (nOverride != 0)
            n = std::max(n, nOverride);
        else if (it.Get()->m_uClassFlags & Kesh::cfEditorSnappable)
        {
            Tamb::CritSecLock lock(Kesh::g_GameLock);
            n = std::max(n, Kesh::GetLuaPropertyInt(it.Get(), szField));
        }
    }
    return n;
}

} // namespace

int32_t GetSnapPosStep(Kesh::ObjList& list)
{
    return MaxStep(list, V::EditorState_SnapStepOverride.m_nValue, "editor_snap_pos_step");
}

int32_t GetSnapAngleStep(Kesh::ObjList& list)
{
    return MaxStep(list, V::EditorState_SnapAngleOverride.m_nValue, "editor_snap_angle_step");
}

int32_t FindSnapReference(Kesh::ObjList& list, Kesh::GameObject*& pOut, bool bVertical, const int32_t* pStep)
{
    pOut = nullptr;
    int32_t nIndex = -1, nBestIndex = -1;
    int64_t nBest = -1;
    for (size_t i = 0; i < list.size(); ++i)
    {
        Kesh::GameObject* p = Kesh::ResolveHandle(list[i]);
        if (!p || !p->IsAlive())
            continue;
        const Tamb::Point q = p->GetPos();
        // The first object that snapping would leave in place leads at once, so a group with a
        // member on the grid stays put. An object with a step below 2 also comes back unchanged
        // and counts here.
        if (SnapPos(p, q, ReferenceAngle(p), bVertical, pStep) == q)
        {
            pOut = p;
            return int32_t(i);
        }
        const int64_t nSize =
            p->m_pEntity ? int64_t(p->m_pEntity->GetSurfacesRadius(p->m_nState)) * p->m_nScale : 0;
        // Otherwise the largest object by surface radius times scale leads. The strict comparison
        // lets the earlier of two equal sizes win, and the start value of -1 lets an object of
        // size 0 qualify.
        if (nSize > nBest)
        {
            nBest = nSize;
            nBestIndex = int32_t(i);
            pOut = p;
        }
    }
    nIndex = nBestIndex;
    return nIndex;
}

void SnapList(Kesh::ObjList& list, Kesh::GameObject* pReference, bool bVertical, const int32_t* pStep)
{
    if (!IsSnappingEnabled())
        return;
    if (!pReference)
        FindSnapReference(list, pReference, bVertical, pStep);
    int32_t nStep = 0;
    if (!pStep)
    {
        // Without a given step the largest one in the list serves the leader: members with steps
        // 50 and 100 move by a snap to 100. pStep then points at the local nStep, which lives
        // until the move is done.
        nStep = GetSnapPosStep(list);
        if (nStep != -1)
            pStep = &nStep;
    }
    if (!pReference || !pReference->IsAlive())
        return;
    const Tamb::Point q = pReference->GetPos();
    MoveBy(list, q, SnapPos(pReference, q, pReference->GetWorldAngle(), bVertical, pStep));
}

namespace {

int SnapFail(lua_State* L, const char* szName)
{
    Kesh::LuaReportError(L, szName, "", 1);
    lua_pushnil(L);
    return 1;
}

// The elements 1 .. length of an array: each a table, live objects or null; false when an
// element is not a table.
bool ReadArray(lua_State* L, int nIndex, std::vector<Kesh::GameObject*>& out)
{
    if (!lua_istable(L, nIndex))
        return false;
    const lua_Integer n = lua_Integer(lua_rawlen(L, nIndex));
    for (lua_Integer i = 1; i <= n; ++i)
    {
        lua_rawgeti(L, nIndex, i);
        Kesh::GameObject* p = nullptr;
        const bool bTable = lua_istable(L, -1);
        if (bTable && Kesh::LuaGetGameObject(L, lua_gettop(L), p))
            p = nullptr;
        // The element is popped before the type check can return, so the Lua stack is balanced on
        // failure too. The output may then already hold earlier elements.
        lua_pop(L, 1);
        if (!bTable)
            return false;
        out.push_back(p);
    }
    return true;
}

int l_SnapObjects(lua_State* L)
{
    std::vector<Kesh::GameObject*> objects;
    if (lua_gettop(L) != 3 || lua_type(L, 2) != LUA_TNUMBER || lua_type(L, 3) != LUA_TBOOLEAN ||
        !ReadArray(L, 1, objects))
        return SnapFail(L, "EDIT::l_EditorSnapObjects");
    if (objects.empty() || !IsSnappingEnabled())
        return 0;
    const double d = std::floor(lua_tonumber(L, 2));
    // A number outside the 32-bit range, or NaN, becomes step 0 instead of an undefined
    // conversion. Without an override such a step moves nothing.
    const int32_t nStep = d >= -2147483648.0 && d <= 2147483647.0 ? int32_t(d) : 0;
    const bool bVertical = lua_toboolean(L, 3) != 0;
    Kesh::ObjList list;
    for (Kesh::GameObject* p : objects)
        list.push_back(p ? p->m_hHandle : 0);
    Kesh::GameObject* pRef = nullptr;
    FindSnapReference(list, pRef, bVertical, &nStep);
    if (!pRef)
        return 0;
    const Tamb::Point q = pRef->GetPos();
    MoveBy(list, q, SnapPos(pRef, q, pRef->GetWorldAngle(), bVertical, &nStep));
    return 0;
}

int l_Align(lua_State* L)
{
    const int n = lua_gettop(L);
    Kesh::ObjList list;
    bool bVertical = false;
    if (n == 0)
    {
        Kesh::ObjList* pSel = GetSelectionList();
        if (!pSel)
            return 0;
        list = *pSel;
    }
    else
    {
        std::vector<Kesh::GameObject*> objects;
        if (n != 4 || lua_type(L, 2) != LUA_TNUMBER || lua_type(L, 3) != LUA_TNUMBER ||
            lua_type(L, 4) != LUA_TBOOLEAN || !(lua_isnil(L, 1) || ReadArray(L, 1, objects)))
            return SnapFail(L, "EDIT::l_EditAlign");
        bVertical = lua_toboolean(L, 4) != 0;
        for (Kesh::GameObject* p : objects)
            list.push_back(p ? p->m_hHandle : 0);
    }
    std::vector<Kesh::GameObject*> objects;
    for (Kesh::Handle& h : list)
    {
        Kesh::GameObject* p = Kesh::ResolveHandle(h);
        // One object that is gone or not alive cancels the whole call. This pass ends before
        // anything moves, and it keeps objects in the same order and number as list, which the
        // undo operation needs.
        if (!p || !p->IsAlive())
            return 0;
        objects.push_back(p);
    }
    std::vector<Tamb::Point> positions, axes;
    std::vector<int32_t> angles;
    for (Kesh::GameObject* p : objects)
    {
        // Position, axis and angle are recorded before this object is changed, because the undo
        // operation takes them as the state to go back to.
        positions.push_back(p->GetPos());
        axes.push_back(RecordedAxis(p));
        angles.push_back(ReferenceAngle(p));
        // The angle is snapped first, since the position grid is turned by the new angle and not
        // by the old one.
        const int32_t nAngle = SnapAngle(p, p->GetWorldAngle());
        const Tamb::Point q = SnapPos(p, p->GetPos(), nAngle, bVertical);
        const int32_t t = p->GetTime();
        p->SetPos(q, t, 0);
        p->SetAngle(nAngle, t, 0);
    }
    IEditOp* pOp = MakeGizmoRotateObjectsEditOp(list, positions, axes, angles);
    if (IUndoQueue* q = GetUndoQueue())
        q->Push(pOp);
    // This drops the function's own reference, whether or not there was a queue to push to.
    pOp->Release();
    return 0;
}

int l_MirrorSel(lua_State* L)
{
    std::vector<Kesh::GameObject*> objects;
    if (lua_gettop(L) != 1 || !ReadArray(L, 1, objects))
        return SnapFail(L, "EDIT::l_MirrorSel");
    std::vector<Kesh::GameObject*> live;
    uint32_t sy = 0;
    for (Kesh::GameObject* p : objects)
        if (p)
        {
            live.push_back(p);
            // Unsigned addition has defined wrapping, and the cast back to signed keeps negative
            // sums right: y values of -100 and 300 give a centre of 100.
            sy += uint32_t(p->m_nPos[1]);
        }
    if (live.empty())
        return 0;
    const int32_t nCentreY = int32_t(sy) / int32_t(live.size());
    for (Kesh::GameObject* p : live)
    {
        if (!p->IsAlive())
            continue;
        p->SetMirrored(!p->IsMirrored());
        const Tamb::Point q = p->GetPos();
        // Reflection about the centre c is 2c - y, so with c = 100 the objects at -100 and 300
        // trade places. The product is made in 64 bits and saturated.
        p->SetPos(Tamb::Point(q.x, Saturate(2 * int64_t(nCentreY) - q.y), q.z), p->GetTime(), 0);
    }
    return 0;
}

} // namespace

void RegisterSnapLuaFunctions(lua_State* L)
{
    // The functions go into the table on top of the Lua stack, which must be there before the call
    // and stays there after it.
    static const luaL_Reg s_aFuncs[] = {
        {"SnapObjects", l_SnapObjects},
        {"Align", l_Align},
        {"MirrorSel", l_MirrorSel},
        {nullptr, nullptr},
    };
    luaL_setfuncs(L, s_aFuncs, 0);
}

} // namespace EDIT
