// Script functions of object and entity bounds and surfaces: boxes, spheres, radii, surface
// tests and the triggers that re-apply surfaces to the realm's grids.
#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "entities/entEntity.h"
#include "lua/lauxlib.h"
#include "objects/luaObjectArgs.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objGameObject.h"
#include "objects/objWorld.h"
#include "script/luaTables.h"

namespace Kesh {

using namespace ObjLua;
using Tamb::Box;
using Tamb::Point;

namespace {

// Serves both as the starting box when a script passes none and as the result pushed on failure,
// so callers still receive a box.
const Box kZeroBox(Point(0, 0, 0), Point(0, 0, 0));

// Null means either a wrong argument count or no live object at argument 1, so callers cover both
// cases with one test. The count is checked first.
GameObject* ObjArg(lua_State* L, int lo, int hi)
{
    const int n = lua_gettop(L);
    return n >= lo && n <= hi ? LiveObject(L, 1) : nullptr;
}

// A kind mask with exactly one bit: its kind, else -1.
int32_t SingleKind(int32_t nMask)
{
    // Unsigned arithmetic keeps bit 31 usable. u & (u - 1) clears the lowest set bit: 8 & 7 is 0,
    // so mask 8 gives kind 3, while 6 & 5 leaves 4, so mask 6 gives -1. Zero must be refused
    // first, because __builtin_ctz(0) is undefined.
    const uint32_t u = uint32_t(nMask);
    if (u == 0 || (u & (u - 1)) != 0)
        return -1;
    return __builtin_ctz(u);
}

// Argument 1 as an entity: an entity name, or an object's entity.
Entity* EntityArg(lua_State* L)
{
    Entity* e = nullptr;
    // A nonzero result of LuaGetEntity counts as failure here, and so does one of LuaGetState
    // further down.
    return LuaGetEntity(L, e) ? nullptr : e;
}

// Accepts (obj), (obj, unpack), (obj, state) and (obj, state, unpack). Without a state the
// object's current one is used.
int l_GetObjBSphere(lua_State* L)
{
    const char* szName = "Kesh::l_GetObjBSphere";
    const int n = lua_gettop(L);
    GameObject* p = ObjArg(L, 1, 3);
    if (!p)
        return LuaReportNil(L, szName);
    int32_t nState = p->m_nState;
    int iUnpack = 2;
    // The type of argument 2 decides the layout: a boolean is the unpack flag, anything else must
    // be a state and moves the flag to position 3.
    if (n >= 2 && !IsBool(L, 2))
    {
        if (LuaGetState(L, 2, nState))
            return LuaReportNil(L, szName);
        iUnpack = 3;
    }
    if (n >= iUnpack && !IsBool(L, iUnpack))
        return LuaReportNil(L, szName);
    Point c;
    int32_t r = 0;
    p->GetBSphere(nState, c, r);
    // With the flag true the script gets four integers x, y, z, r; otherwise a point and the
    // radius. The returned count must match the number of pushes.
    if (n >= iUnpack && lua_toboolean(L, iUnpack))
    {
        lua_pushinteger(L, c.x);
        lua_pushinteger(L, c.y);
        lua_pushinteger(L, c.z);
        lua_pushinteger(L, r);
        return 4;
    }
    LuaPushPoint(L, c);
    lua_pushinteger(L, r);
    return 2;
}

int l_GetObjRadius(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailInt(L, "Kesh::l_GetObjRadius", -1);
    lua_pushinteger(L, p->GetRadius());
    return 1;
}

int l_GetObjHeight(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailInt(L, "Kesh::l_GetObjHeight", -1);
    lua_pushinteger(L, p->GetHeight());
    return 1;
}

int l_GetObjMaxRadius(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailInt(L, "Kesh::l_GetObjMaxRadius", 0);
    // The scale is a percentage: radius 150 at scale 120 gives 150 * 120 / 100 = 180. Widening to
    // 64 bits before multiplying keeps the product from overflowing, and the division drops the
    // fraction. An object without an entity yields 0.
    lua_pushinteger(L, p->m_pEntity ? int64_t(p->m_pEntity->m_nRadius) * p->m_nScale / 100 : 0);
    return 1;
}

// The optional box argument at i, the all-zero box when absent.
bool BoxArg(lua_State* L, int i, Box& b)
{
    // Assigned first so that b is defined on each path, including the failing one. An explicit nil
    // at i still counts as an argument, so it goes through ToBox instead of taking the default.
    b = kZeroBox;
    if (lua_gettop(L) < i)
        return true;
    const Box* p = ToBox(L, i);
    if (!p)
        return false;
    b = *p;
    return true;
}

int l_GetObjectBBox(lua_State* L)
{
    const char* szName = "Kesh::l_GetObjectBBox";
    GameObject* p = ObjArg(L, 1, 2);
    Box b;
    // The comma operator discards Fail's result and returns LuaPushBox's, so the failure is
    // reported and the script still gets a box.
    if (!p || !BoxArg(L, 2, b))
        return Fail(L, szName), LuaPushBox(L, kZeroBox);
    // Without an entity there are no bounds to add, so the caller's own box comes back unchanged.
    if (!p->m_pEntity)
        return Fail(L, szName, "pEntity"), LuaPushBox(L, b);
    b.AddBox(p->GetBBox());
    return LuaPushBox(L, b);
}

int l_GetObjectsBBox(lua_State* L)
{
    const int n = lua_gettop(L);
    Box b;
    if (n < 1 || n > 2 || !IsTable(L, 1) || !BoxArg(L, 2, b))
        return Fail(L, "Kesh::l_GetObjectsBBox"), LuaPushBox(L, kZeroBox);
    // Raw length ignores any __len metamethod. For a table with holes Lua may stop at one of them,
    // so the list should be a plain sequence.
    const lua_Integer nLen = lua_Integer(lua_rawlen(L, 1));
    for (lua_Integer k = 1; k <= nLen; ++k)
    {
        // The element becomes the stack top, which is why LiveObject is given lua_gettop. Entries
        // that aren't live objects are skipped, and the pop below runs for them too, keeping the
        // stack level from round to round.
        lua_rawgeti(L, 1, k);
        if (GameObject* o = LiveObject(L, lua_gettop(L)))
            b.AddBox(o->GetBBox());
        lua_pop(L, 1);
    }
    return LuaPushBox(L, b);
}

int l_GetEntityBBox(lua_State* L)
{
    const int n = lua_gettop(L);
    if (n < 1 || n > 2)
        return FailBool(L, "Kesh::l_GetEntityBBox", false);
    GameObject* p = LiveObject(L, 1);
    // An object supplies its own entity and current state; otherwise argument 1 is resolved as an
    // entity and the state defaults to 0. A missing entity is no error here: it leads to the
    // all-zero box.
    Entity* e = p ? p->m_pEntity : EntityArg(L);
    int32_t nState = p ? p->m_nState : 0;
    if (n == 2 && LuaGetState(L, 2, nState))
        return FailBool(L, "Kesh::l_GetEntityBBox", false);
    Point mn(0, 0, 0), mx(0, 0, 0);
    if (!e || !e->GetStateBBox(nState, mn, mx))
        return LuaPushBox(L, kZeroBox);
    // Mirroring negates y, which also swaps the ends of the range: -10..30 becomes -30..10, so the
    // minimum stays below the maximum. make_pair copies both values before tie assigns, so neither
    // is overwritten too early.
    if (p && p->IsMirrored())
        std::tie(mn.y, mx.y) = std::make_pair(-mx.y, -mn.y);
    return LuaPushBox(L, Box(mn, mx));
}

// Takes (entity, mask, fallback mask, state), all but the first optional. The state is read only
// when all four are given. Returns the box and the count from the last collection call.
int l_GetEntitySurfacesBBox(lua_State* L)
{
    const char* szName = "Kesh::l_GetEntitySurfacesBBox";
    const int n = lua_gettop(L);
    Entity* e = n >= 1 && n <= 4 ? EntityArg(L) : nullptr;
    if (!e || (n >= 2 && !IsNumber(L, 2)) || (n >= 3 && !IsNumber(L, 3)))
        return LuaReportNil(L, szName);
    int32_t nState = 0;
    if (n == 4 && LuaGetState(L, 4, nState))
        return LuaReportNil(L, szName);
    // No mask means all 32 bits. No fallback means 0, which switches off the second pass.
    const uint32_t uMask = n >= 2 ? uint32_t(Int(L, 2)) : 0xFFFFFFFFu, uFallback = n >= 3 ? uint32_t(Int(L, 3)) : 0;
    Box b;
    uint32_t k = e->CollectSurfacePoints(nState, b, uMask);
    // The fallback is tried only when the first mask collected nothing, so results of the two
    // masks are never mixed.
    if (k == 0 && uFallback != 0)
        k = e->CollectSurfacePoints(nState, b, uFallback);
    LuaPushBox(L, b);
    lua_pushinteger(L, k);
    return 2;
}

int l_GetSurfacesBBox(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = ObjArg(L, 1, 3);
    if (!p || (n >= 2 && !IsNumber(L, 2)) || (n >= 3 && !IsNumber(L, 3)))
        return LuaReportNil(L, "Kesh::l_GetSurfacesBBox");
    Box b;
    const uint32_t k =
        p->GetSurfacesBBox(b, n >= 2 ? uint32_t(Int(L, 2)) : 0xFFFFFFFFu, n >= 3 ? uint32_t(Int(L, 3)) : 0);
    LuaPushBox(L, b);
    lua_pushinteger(L, k);
    return 2;
}

int l_GetSurfacesRadius(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailInt(L, "Kesh::l_GetSurfacesRadius", 0);
    // Same percentage scaling as in l_GetObjMaxRadius, applied to the surface radius of the
    // object's current state.
    lua_pushinteger(L, p->m_pEntity ? int64_t(p->m_pEntity->GetSurfacesRadius(p->m_nState)) * p->m_nScale / 100 : 0);
    return 1;
}

// One body serves both script functions; bAll picks the reported name and the entity test.
template <bool bAll>
int l_HasSurfaces(lua_State* L)
{
    const char* szName = bAll ? "Kesh::l_HasAllSurfaces" : "Kesh::l_HasAnySurfaces";
    if (lua_gettop(L) != 2 || !IsNumber(L, 2))
        return FailBool(L, szName, false);
    GameObject* p = LiveObject(L, 1);
    Entity* e = p ? p->m_pEntity : EntityArg(L);
    const uint32_t m = uint32_t(Int(L, 2));
    // A missing entity gives a plain false without a reported failure, and the short circuit keeps
    // the test from running on null.
    lua_pushboolean(L, e && (bAll ? e->HasAllSurfaceTypes(m) : e->HasAnySurfaceType(m)));
    return 1;
}

int l_GetSurfacesAsBoxes(lua_State* L)
{
    int32_t nState = 0;
    Entity* e = lua_gettop(L) == 3 ? EntityArg(L) : nullptr;
    if (!e || LuaGetState(L, 2, nState) || !IsNumber(L, 3))
    {
        Fail(L, "Kesh::l_GetSurfacesAsBoxes");
        lua_newtable(L);
        return 1;
    }
    const int32_t k = SingleKind(Int(L, 3));
    // A mask with no bit or several bits gives nil, whereas bad arguments above give a reported
    // failure and an empty table.
    if (k < 0)
        return lua_pushnil(L), 1;
    std::vector<Point> pts;
    e->GetSurfacesAsBoxes(nState, k, pts);
    return LuaPushPointArray(L, pts);
}

int l_GetSurfacesConvexBounds(lua_State* L)
{
    int32_t nState = 0;
    Entity* e = lua_gettop(L) == 4 ? EntityArg(L) : nullptr;
    if (!e || LuaGetState(L, 2, nState) || !IsNumber(L, 3) || !IsNumber(L, 4))
    {
        Fail(L, "Kesh::l_GetSurfacesConvexBounds");
        lua_newtable(L);
        return 1;
    }
    const int32_t k = SingleKind(Int(L, 3));
    std::vector<Point> pts;
    // Unlike l_GetSurfacesAsBoxes, a mask that isn't a single bit doesn't return nil: the point
    // list just stays empty. A negative argument 4 is raised to 0.
    if (k >= 0)
        e->GetSurfacesConvexBounds(nState, k, pts, std::max(Int(L, 4), 0));
    return LuaPushPointArray(L, pts);
}

int l_GetRelativeSurfaces(lua_State* L)
{
    GameObject* p = lua_gettop(L) >= 1 ? LiveObject(L, 1) : nullptr;
    // Argument 2 is a kind number here, not a mask. When it is absent or not a number, -1 selects
    // each kind below nStateSurfaceTypes.
    const int32_t nKind = lua_gettop(L) >= 2 && IsNumber(L, 2) ? Int(L, 2) : -1;
    // Created before the object check, so a bad object yields an empty table with no report.
    lua_newtable(L);
    if (!p)
        return 1;
    std::vector<WorldSurface> all, one;
    for (int32_t k = 0; k < nStateSurfaceTypes; ++k)
        if (nKind == -1 || nKind == k)
        {
            p->GetWorldSurfaces(k, one);
            all.insert(all.end(), one.begin(), one.end());
        }
    lua_Integer i = 0;
    for (const WorldSurface& s : all)
    {
        // Each surface becomes one element holding its three corners. The counter runs on across
        // kinds, so the result is a single sequence from 1.
        LuaPushPoints(L, s.m_aCorners, 3);
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int l_GetRelativePoint(lua_State* L)
{
    const int n = lua_gettop(L);
    // Two arguments mean a point, four mean separate x, y, z. Any other count leaves p null and
    // ends in the failure branch.
    GameObject* p = n == 2 || n == 4 ? LiveObject(L, 1) : nullptr;
    Point q;
    if (p && n == 2 && ToPoint(L, 2))
        q = *ToPoint(L, 2);
    else if (p && n == 4 && IsNumber(L, 2) && IsNumber(L, 3) && IsNumber(L, 4))
        q = Point(Int(L, 2), Int(L, 3), Int(L, 4));
    else
        return LuaReportNil(L, "Kesh::l_GetRelativePoint");
    return LuaPushPoint(L, p->LocalToWorld(q, p->GetTime()));
}

int l_DistPointToOBB2D(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = ObjArg(L, 2, 3);
    const Point* q = p ? ToPoint(L, 2) : nullptr;
    int32_t nState = p ? p->m_nState : 0;
    if (!q || (n == 3 && LuaGetState(L, 3, nState)))
        return LuaReportNil(L, "Kesh::l_DistPointToOBB2D");
    lua_pushinteger(L, p->DistPointToOBB2D(*q, nState));
    return 1;
}

// TestRay(obj, from, to): the hit of the pick ray from from toward to, or false.
int l_TestRay(lua_State* L)
{
    GameObject* p = ObjArg(L, 3, 3);
    const Point* from = p ? ToPoint(L, 2) : nullptr;
    const Point* to = p ? ToPoint(L, 3) : nullptr;
    if (!from || !to)
        return LuaReportNil(L, "Kesh::l_TestRay");
    Point hit;
    // IntersectRay takes a direction, not an end point, hence the subtraction.
    if (!p->IntersectRay(*from, *to - *from, hit, false, nullptr))
    {
        lua_pushboolean(L, false);
        return 1;
    }
    return LuaPushPoint(L, hit);
}

// IsPointOverObject(obj, point): whether the ray up from the point meets the object.
int l_IsPointOverObject(lua_State* L)
{
    GameObject* p = ObjArg(L, 2, 2);
    const Point* q = p ? ToPoint(L, 2) : nullptr;
    if (!q)
        return LuaReportNil(L, "Kesh::l_IsPointOverObject");
    Point hit;
    // The direction (0, 0, 1000) points straight up along z. The hit point is required by the call
    // but dropped; only the yes or no is returned.
    lua_pushboolean(L, p->IntersectRay(*q, Point(0, 0, 1000), hit, true, nullptr));
    return 1;
}

int l_ObjGetFrameMark(lua_State* L)
{
    GameObject* p = ObjArg(L, 1, 1);
    if (!p)
        return FailInt(L, "Kesh::l_ObjGetFrameMark", 0);
    lua_pushinteger(L, p->GetFrameMark());
    return 1;
}

int l_ApplySurfaces(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = ObjArg(L, 1, 2);
    if (!p || (n == 2 && !IsNumber(L, 2)))
        return FailBool(L, "Kesh::l_ApplySurfaces", false);
    // Without a mask all surface bits are applied. Success returns no value, while a bad argument
    // returns false.
    p->ApplySurfaces(n == 2 ? uint32_t(Int(L, 2)) : 0xFFFFFFFFu);
    return 0;
}

int l_InvalidateSurfaces(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = ObjArg(L, 1, 2);
    const Point* pGrow = p && n == 2 ? ToPoint(L, 2) : nullptr;
    // A second argument that isn't a point is refused; an absent one passes null as the growth.
    if (!p || (n == 2 && !pGrow))
        return FailInt(L, "Kesh::l_InvalidateSurfaces", 0);
    // Must stay a named local: it then lives until the function returns, whereas an unnamed
    // temporary would be destroyed before the call below.
    DeferInvalidateScope defer;
    GetObjectServices().InvalidateSurfaces(p, -1, pGrow, 1);
    return 0;
}

// The null pair ends the list, so new entries go above it.
const luaL_Reg s_ObjectFunctions[] = {
    {"GetBSphere", l_GetObjBSphere},
    {"GetRadius", l_GetObjRadius},
    {"GetHeight", l_GetObjHeight},
    {"GetMaxRadius", l_GetObjMaxRadius},
    {"GetSurfacesBBox", l_GetSurfacesBBox},
    {"GetRelativePoint", l_GetRelativePoint},
    {"DistPointToOBB2D", l_DistPointToOBB2D},
    {"TestRay", l_TestRay},
    {"IsPointOverObject", l_IsPointOverObject},
    {"GetFrameMark", l_ObjGetFrameMark},
    {"ApplySurfaces", l_ApplySurfaces},
    {"InvalidateSurfaces", l_InvalidateSurfaces},
    {nullptr, nullptr}};

// Registered as globals and again as object functions.
const luaL_Reg s_SharedFunctions[] = {
    {"GetObjectBBox", l_GetObjectBBox},
    {"GetObjectsBBox", l_GetObjectsBBox},
    {"GetEntityBBox", l_GetEntityBBox},
    {"GetEntitySurfacesBBox", l_GetEntitySurfacesBBox},
    {"GetSurfacesRadius", l_GetSurfacesRadius},
    {"HasAllSurfaces", l_HasSurfaces<true>},
    {"HasAnySurfaces", l_HasSurfaces<false>},
    {"GetSurfacesAsBoxes", l_GetSurfacesAsBoxes},
    {"GetSurfacesConvexBounds", l_GetSurfacesConvexBounds},
    {"GetRelativeSurfaces", l_GetRelativeSurfaces},
    {nullptr, nullptr}};

} // namespace

void RegisterObjectBoundsFunctions(lua_State* L)
{
    // g_CObjectFuncs is also filled by RegisterCollectionFunctions, so names should stay distinct
    // across these lists.
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_ObjectFunctions);
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_SharedFunctions);
    LuaRegisterFunctions(L, nullptr, s_SharedFunctions);
}

} // namespace Kesh
