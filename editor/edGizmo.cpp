/*
 * Keeps the selection, the realm's deferred refresh and the script notifications consistent around
 * a gizmo drag. FilterSelection prunes the editor's own list in place, while BeginDeferInvalidate
 * and EndDeferInvalidate bracket a drag through m_bDeferred; ScopedGizmoDefer covers a single
 * scope and puts back the deferral it found. Positions are combined through GizmoAdd and GizmoSub,
 * which saturate and carry an invalid height along. The script calls share one pattern: remember
 * the Lua stack top, push the function and its arguments, call, then reset the top. Picking takes
 * its ray from s_pfnRaySource when one is installed, else from the mouse.
 */
#include "edGizmo.h"

#include <algorithm>
#include <climits>

#include "Kesh/objects/luaObjectArgs.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaTables.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "edEditor.h"
#include "edGizmoGeometry.h"
#include "edSelection.h"
#include "edSnap.h"
#include "edUndo.h"
#include "lua/lua.h"

namespace EDIT {

namespace V = Kesh::Vars;

namespace {

// Whatever the parser rejects ends up in sRejected, which is dropped here: a refused name neither
// joins the filter nor gets reported by this function.
std::vector<StrID> GzParseClasses(const char* szText)
{
    Kesh::ClassList list;
    std::string sRejected;
    Kesh::ParseClassNameList(szText, sRejected, list);
    return list;
}

// Null selects the mouse ray. GetGizmoRay looks at it on each call, so a change takes effect with
// the next pick.
GizmoRaySource s_pfnRaySource = nullptr;

// No plane is requested, so the zero axis passed along is never read.
bool GzMouseRay(Vec3& eye, Vec3& dir) { return GizmoGetMouseRay(eye, dir, nullptr, Vec3{0, 0, 0}); }

// editor.<name> read raw, left on the stack when it is a function.
bool GzPushEditorFunction(lua_State* L, const char* szName)
{
    lua_getglobal(L, "editor");
    if (lua_type(L, -1) != LUA_TTABLE)
        return false;
    lua_pushstring(L, szName);
    lua_rawget(L, -2);
    // Removes the table from under the value just read. Both outcomes leave one value above the
    // caller's top, so the caller has to reset the stack even after false.
    lua_remove(L, -2);
    return lua_type(L, -1) == LUA_TFUNCTION;
}

// The saved top lets one lua_settop drop everything: the results asked for, or the non-function
// value left by a failed lookup.
void GzCallWithPoint(const char* szName, const Tamb::Point& pt, int nResults)
{
    lua_State* L = Kesh::g_pLuaState;
    if (!L)
        return;
    const int nTop = lua_gettop(L);
    if (GzPushEditorFunction(L, szName))
    {
        Kesh::LuaNewPoint(L, pt);
        Kesh::LuaPCall(L, szName, 1, nResults);
    }
    lua_settop(L, nTop);
}

} // namespace

IGizmoBrush::IGizmoBrush() : m_aFilter(GzParseClasses("CObject")) {}

IGizmoBrush::~IGizmoBrush() = default;

// Edits the editor's list itself, not a copy, and remembers it in m_pSelection. Empty slots stay
// in place; only objects the filter refuses are erased, so indices behind them shift down by one.
Kesh::ObjList* IGizmoBrush::FilterSelection()
{
    Kesh::ObjList* pList = GetSelectionList();
    m_pSelection = pList;
    if (!pList)
        return nullptr;
    for (size_t i = 0; i < pList->size();)
    {
        Kesh::Handle& h = (*pList)[i];
        if (h == 0)
        {
            ++i;
            continue;
        }
        Kesh::GameObject* p = Kesh::ResolveHandle(h);
        if (!p || !p->IsAlive())
        {
            // A dead or unresolvable object leaves a zero handle rather than a gap, so the slots
            // after it keep their indices.
            h = 0;
            ++i;
            continue;
        }
        // With the filter on "CObject" and no inversion, a matching object gives true != false and
        // stays; with inversion the same object gives true != true and falls through to the
        // removal.
        if (Kesh::IsKindOfAny(p->GetClassName(), m_aFilter) != m_bFilterInverted)
        {
            ++i;
            continue;
        }
        // The flag is cleared before the erase, while the object is still at hand; otherwise it
        // would stay marked as selected without being in the list.
        p->ClearGameFlags(Kesh::gofEditorSelection);
        // The index does not advance here, because the next entry has moved into slot i.
        pList->erase(pList->begin() + std::ptrdiff_t(i));
    }
    return pList;
}

void IGizmoBrush::BeginDeferInvalidate()
{
    // Set even without a realm, so EndDeferInvalidate still has its matching begin to close.
    m_bDeferred = true;
    if (Kesh::Realm* r = CurrentRealm())
        r->BeginDeferInvalidate();
}

void IGizmoBrush::EndDeferInvalidate()
{
    if (!m_bDeferred)
        return;
    // Without passability the realm keeps its deferral.
    if (!V::config_NoPassability.m_nValue)
        if (Kesh::Realm* r = CurrentRealm())
            r->SetDeferInvalidate(0);
    // Cleared on both paths, so a second EndDeferInvalidate does nothing until the next begin.
    m_bDeferred = false;
}

void IGizmoBrush::SetFilter(const char* szText) { m_aFilter = GzParseClasses(szText); }

void IGizmoBrush::UpdateScale(const Tamb::Point& centre)
{
    GizmoView v;
    if (GetCurrentGizmoView(v))
        m_fScale = GizmoScale(v.eye, GizmoFromWorld(centre), V::const_RenderGizmoScreenDist.m_fValue);
}

ScopedGizmoDefer::ScopedGizmoDefer()
{
    if (Kesh::Realm* r = CurrentRealm())
    {
        // Stores the deferral found on entry. In a nested scope that value is already set, so the
        // inner destructor puts back a held deferral and the refresh waits for the outer one.
        r->BeginDeferInvalidate(&m_bPrevious);
        m_bHeld = true;
    }
}

ScopedGizmoDefer::~ScopedGizmoDefer()
{
    // Without a realm at construction m_bPrevious was never filled in, so there is nothing to put
    // back.
    if (!m_bHeld)
        return;
    if (Kesh::Realm* r = CurrentRealm())
        r->SetDeferInvalidate(m_bPrevious);
}

namespace {

// Script deltas may come from anywhere: sums stop at the ends of the range (short of the
// invalid height) instead of wrapping.
int32_t GzClamp(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX - 1)); }

} // namespace

Tamb::Point GizmoAdd(const Tamb::Point& a, const Tamb::Point& b)
{
    const bool bZ = a.z != Tamb::nInvalidZ && b.z != Tamb::nInvalidZ;
    // The sum is formed in 64 bits before it is clamped: 2147483000 + 1000 gives 2147484000, which
    // is cut to 2147483646 instead of turning negative.
    return Tamb::Point(GzClamp(int64_t(a.x) + b.x), GzClamp(int64_t(a.y) + b.y),
                       bZ ? GzClamp(int64_t(a.z) + b.z) : Tamb::nInvalidZ);
}

Tamb::Point GizmoSub(const Tamb::Point& a, const Tamb::Point& b)
{
    const bool bZ = a.z != Tamb::nInvalidZ && b.z != Tamb::nInvalidZ;
    return Tamb::Point(GzClamp(int64_t(a.x) - b.x), GzClamp(int64_t(a.y) - b.y),
                       bZ ? GzClamp(int64_t(a.z) - b.z) : Tamb::nInvalidZ);
}

Tamb::Point GizmoVectorToWorld(const Vec3& v)
{
    return Tamb::Point(GizmoToWorld(v.x), GizmoToWorld(v.y), GizmoToWorld(v.z));
}

Tamb::Point GizmoObjectPos(Kesh::GameObject* p)
{
    return V::EditorKeepInvalidZ.m_bValue ? p->GetPos() : p->GetVisualPos(p->GetTime(), false);
}

bool GizmoScaleLimits(int32_t& nMin, int32_t& nMax)
{
    const int32_t n = V::const_MaxScale.m_nValue;
    if (n < 1)
    {
        KESH_LOG_ONCE(::g_LogDebug, "const.MaxScale is %d: scale drags leave scales as they are", n);
        return false;
    }
    nMax = n;
    // The lower limit mirrors the upper one around 100 percent: a maximum of 250 gives 10000 / 250
    // = 40. The check above keeps the divisor at 1 or more.
    nMin = 10000 / n;
    return true;
}

int32_t ClampGizmoScale(double n, int32_t nMin, int32_t nMax)
{
    if (n > double(nMax))
        return nMax;
    // Written as a negated comparison because every comparison with not-a-number is false; such a
    // value lands here and not in the conversion below, which would be undefined for it.
    if (!(n >= double(nMin)))
        return nMin;
    return int32_t(n);
}

// Only the reference object is snapped; the offset it needed is then given to the whole selection,
// which keeps the objects' distances to each other. If the reference goes from x 103 to 100, each
// live object moves by -3 in x.
void SnapAfterDrag(Kesh::ObjList& sel, bool bVertical)
{
    if (!IsSnappingEnabled())
        return;
    Kesh::GameObject* pRef = nullptr;
    FindSnapReference(sel, pRef, bVertical);
    if (!pRef)
        return;
    const int32_t nStep = GetSnapPosStep(sel);
    const Tamb::Point p = pRef->GetPos();
    // A step of -1 means the selection has no step of its own, and SnapPos then gets null in its
    // place.
    const Tamb::Point q = SnapPos(pRef, p, pRef->GetWorldAngle(), bVertical, nStep != -1 ? &nStep : nullptr);
    const Tamb::Point d = GizmoSub(q, p);
    // Already on the grid: returning here avoids a SetPos on every object that would change
    // nothing.
    if (d.x == 0 && d.y == 0 && (d.z == Tamb::nInvalidZ || d.z == 0))
        return;
    for (Kesh::ObjList::LiveIterator it(sel, 0); !it.AtEnd(); it.Next())
    {
        Kesh::GameObject* o = it.Get();
        Tamb::Point n = o->GetPos();
        n.x = GzClamp(int64_t(n.x) + d.x);
        n.y = GzClamp(int64_t(n.y) + d.y);
        // An object without a valid height keeps it that way, and an invalid height difference
        // leaves the heights alone.
        if (n.z != Tamb::nInvalidZ && d.z != Tamb::nInvalidZ)
            n.z = GzClamp(int64_t(n.z) + d.z);
        o->SetPos(n, o->GetTime(), 0);
    }
}

void SendMoveCallback(const std::vector<Kesh::GameObject*>& objects, const std::vector<Tamb::Point>& before,
                      const std::vector<Tamb::Point>& after)
{
    lua_State* L = Kesh::g_pLuaState;
    if (objects.empty() || !L)
        return;
    const int nTop = lua_gettop(L);
    Kesh::LuaPushFunction(L, nullptr, "Msg");
    lua_pushstring(L, "EditorCallback");
    lua_pushstring(L, "EditorCallbackMove");
    Kesh::LuaPushObjList(L, objects);
    Kesh::LuaPushPointArray(L, before);
    Kesh::LuaPushPointArray(L, after);
    // The count must match the five values pushed above the function: two strings, the object list
    // and two point arrays.
    Kesh::LuaPCall(L, "Msg", 5, 0);
    lua_settop(L, nTop);
}

void SendRotateCallback(const std::vector<Kesh::GameObject*>& objects, const std::vector<Tamb::Point>& axesBefore,
                        const std::vector<int64_t>& anglesBefore, const std::vector<Tamb::Point>& axesAfter,
                        const std::vector<int64_t>& anglesAfter)
{
    lua_State* L = Kesh::g_pLuaState;
    if (objects.empty() || !L)
        return;
    const int nTop = lua_gettop(L);
    Kesh::LuaPushFunction(L, nullptr, "Msg");
    lua_pushstring(L, "EditorCallback");
    lua_pushstring(L, "EditorCallbackRotate");
    Kesh::LuaPushObjList(L, objects);
    Kesh::LuaPushPointArray(L, axesBefore);
    Kesh::LuaPushIntArray(L, anglesBefore);
    Kesh::LuaPushPointArray(L, axesAfter);
    Kesh::LuaPushIntArray(L, anglesAfter);
    // Seven arguments: two strings, the object list, then axes and angles before, followed by axes
    // and angles after. Handlers read them by position, so the order is part of the contract.
    Kesh::LuaPCall(L, "Msg", 7, 0);
    lua_settop(L, nTop);
}

// An empty copies list suppresses both calls. The Duplicate step runs first and resets the stack
// itself, so the Msg part starts from nTop whether or not it ran.
void SendCloneCallbacks(const std::vector<Kesh::GameObject*>& copies, bool bDuplicate,
                        const std::vector<Kesh::GameObject*>& cbCopies,
                        const std::vector<Kesh::GameObject*>& cbOriginals)
{
    lua_State* L = Kesh::g_pLuaState;
    if (copies.empty() || !L)
        return;
    const int nTop = lua_gettop(L);
    if (bDuplicate)
    {
        Kesh::LuaPushFunction(L, "Collection", "Duplicate");
        // Duplicate may be absent; then the step is skipped and the value pushed in its place is
        // dropped by the reset below.
        if (lua_type(L, -1) == LUA_TFUNCTION)
        {
            Kesh::LuaPushObjList(L, copies);
            Kesh::LuaPCall(L, "Duplicate", 1, 0);
        }
        lua_settop(L, nTop);
    }
    if (cbCopies.empty())
        return;
    Kesh::LuaPushFunction(L, nullptr, "Msg");
    lua_pushstring(L, "EditorCallback");
    lua_pushstring(L, "EditorCallbackClone");
    Kesh::LuaPushObjList(L, cbCopies);
    Kesh::LuaPushObjList(L, cbOriginals);
    Kesh::LuaPCall(L, "Msg", 4, 0);
    lua_settop(L, nTop);
}

void CallGizmoMissed(const Tamb::Point& pos) { GzCallWithPoint("GizmoMissed", pos, 0); }

// One result is requested, but the stack reset in GzCallWithPoint discards it.
void CallOnGizmoOperationInit(const Tamb::Point& centre) { GzCallWithPoint("OnGizmoOperationInit", centre, 1); }

void CallOnGizmoOperationDone()
{
    lua_State* L = Kesh::g_pLuaState;
    if (!L)
        return;
    // The hook is optional: without it nothing is called and nothing reported.
    const int nTop = lua_gettop(L);
    if (GzPushEditorFunction(L, "OnGizmoOperationDone"))
        Kesh::LuaPCall(L, "OnGizmoOperationDone", 0, 0);
    lua_settop(L, nTop);
}

void SetGizmoRaySource(GizmoRaySource pfn) { s_pfnRaySource = pfn; }

bool GetGizmoRay(Vec3& eye, Vec3& dir) { return s_pfnRaySource ? s_pfnRaySource(eye, dir) : GzMouseRay(eye, dir); }

std::vector<IGizmoBrush*> GetGizmoBrushes()
{
    std::vector<IGizmoBrush*> out;
    // The downcast is unchecked and relies on these three slots holding nothing but IGizmoBrush
    // objects. Slots not filled yet are left out, so the result can be shorter than three.
    if (Editor* e = GetGlobalEditor())
        for (int32_t s : {bsGizmoMove, bsGizmoScale, bsGizmoRotate})
            if (IEditBrush* b = e->m_apBrushes[s].Get())
                out.push_back(static_cast<IGizmoBrush*>(b));
    return out;
}

} // namespace EDIT
