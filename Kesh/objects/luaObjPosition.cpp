// Script functions of object position and scale (g_CObjectFuncs).
#include "Tamb/math/mathFixed.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objGameObject.h"

#include "lua/lauxlib.h"

namespace Kesh {

using namespace ObjLua;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// Condition text passed to Fail when the object argument is false, as opposed to unreadable.
constexpr char kAlive[] = "pObj->IsAlive()";

// Reads argument 1; a failed read reports the empty text, false reports kAlive.
GameObject* ObjectOrReport(lua_State* L, const char* szName)
{
    GameObject* p = nullptr;
    // Both failures return null after reporting, so callers must not report again.
    switch (ReadObject(L, 1, p)) {
    case orLive:
        return p;
    case orFalse:
        Fail(L, szName, kAlive);
        return nullptr;
    default:
        Fail(L, szName);
        return nullptr;
    }
}

int l_GetPos(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailPoint(L, "Kesh::l_GetPos", kZero);
    return LuaPushPoint(L, p->GetPos());
}

// Takes (obj, point [, time]) or (obj, x, y, z [, time]). Checks run in a fixed order: argument
// shapes, then the height range, then whether the object is alive. A false object therefore gets
// the kAlive report only when the rest of the call is well formed.
int l_SetPos(lua_State* L)
{
    constexpr const char* szName = "Kesh::l_SetPos";
    const int n = lua_gettop(L);
    GameObject* p = nullptr;
    const EObjRead r = ReadObject(L, 1, p);
    Point pt;
    // Stack index of the time argument, with 0 for none; Lua indices start at 1, so 0 can't clash.
    int nTimeArg = 0;
    // Only an unreadable object counts as a bad argument here. A false one passes and is caught by
    // the null test on p further down.
    bool bOk = r != orFailed;
    if (const Point* pp = ToPoint(L, 2); pp && (n == 2 || n == 3)) {
        pt = *pp;
        nTimeArg = n == 3 ? 3 : 0;
    } else if (IsNumber(L, 2) && (n == 4 || n == 5)) {
        bOk = bOk && IsNumber(L, 3) && IsNumber(L, 4);
        // May run on arguments that are not numbers, but bOk is false then and pt is never used.
        pt = Point(Int(L, 2), Int(L, 3), Int(L, 4));
        nTimeArg = n == 5 ? 5 : 0;
    } else {
        bOk = false;
    }
    if (nTimeArg && !IsNumber(L, nTimeArg))
        bOk = false;
    if (!bOk)
        return Fail(L, szName);
    // Both bounds are exclusive: 1999999 passes and 2000000 is refused. The two invalid markers
    // are let through so that a script can store a position without a height, or no position.
    if (!(pt.z == nInvalidZ || (pt.z > -2000000 && pt.z < 2000000) || pt == ptInvalidPos))
        return Fail(L, szName, "ppt->z == Tamb::nInvalidZ || (ppt->z > -2000000 && ppt->z < 2000000) || *ppt == ptInvalidPos");
    if (!p)
        return Fail(L, szName, kAlive);
    int32_t nDuration = 0;
    if (nTimeArg) {
        nDuration = Int(L, nTimeArg);
        // Only calls with a time argument need this component. p is replaced because the call
        // returns the object to go on with.
        p = EnsureObjectComponents(p, cfComponentEx, L, 1);
    }
    p->SetPos(pt, p->GetTime(), nDuration);
    return 0;
}

// obj -> a test of its stored position (error: nil).
template <bool (*Test)(const Point&)>
int PositionTest(lua_State* L, const char* szName)
{
    // Yields nil for a bad argument and a boolean for a tested one, so scripts that care can tell
    // an error from a failed test. The position tested is the stored one, not the visual one.
    GameObject* p = nullptr;
    if (lua_gettop(L) != 1)
        Fail(L, szName);
    else
        p = ObjectOrReport(L, szName);
    if (!p)
        lua_pushnil(L);
    else
        lua_pushboolean(L, Test(p->GetPos()));
    return 1;
}

// Looks at z alone, so a point with a usable x and y but no height fails here.
bool HasHeight(const Point& p) { return p.z != nInvalidZ; }

int l_IsValidPos(lua_State* L) { return PositionTest<&ObjLua::IsValidPos>(L, "Kesh::l_IsValidPos"); }
int l_IsValidZ(lua_State* L) { return PositionTest<&HasHeight>(L, "Kesh::l_IsValidZ"); }

int l_ClearCachedZ(lua_State* L)
{
    if (lua_gettop(L) != 1)
        return Fail(L, "Kesh::l_ClearCachedZ");
    if (GameObject* p = ObjectOrReport(L, "Kesh::l_ClearCachedZ")) {
        p->ClearCachedZ();
        // The flag is set together with the clearing, so the object is also marked for a placement
        // update.
        p->SetGameFlags(gofDirtyPlacement);
    }
    return 0;
}

int l_SetInvalidZ(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return Fail(L, "Kesh::l_SetInvalidZ");
    // Keeps x and y and goes through SetPos with duration 0, the same call that l_SetPos makes
    // without a time argument, instead of writing the z field directly.
    p->SetPos(Point(p->m_nPos[0], p->m_nPos[1], nInvalidZ), p->GetTime(), 0);
    return 0;
}

// obj [, dt [, extrapolate]]: the object and the time, or null.
GameObject* VisualPosArgs(lua_State* L, int32_t& t, bool& bExtrapolate)
{
    // On null, t and bExtrapolate are left unset, so callers must test the pointer before reading
    // them.
    const int n = lua_gettop(L);
    GameObject* p = n >= 1 && n <= 3 ? LiveObject(L, 1) : nullptr;
    if (!p || (n >= 2 && !IsNumber(L, 2)) || (n == 3 && !IsBool(L, 3)))
        return nullptr;
    // The script passes an offset from the object's own time, not an absolute time: at time 5000
    // an offset of -200 asks for 4800. WrapAdd takes the place of a plain signed addition, whose
    // overflow would be undefined.
    t = Tamb::WrapAdd(p->GetTime(), n >= 2 ? Int(L, 2) : 0);
    bExtrapolate = n == 3 && lua_toboolean(L, 3);
    return p;
}

int l_GetVisualPos(lua_State* L)
{
    int32_t t;
    bool b;
    GameObject* p = VisualPosArgs(L, t, b);
    if (!p)
        return FailPoint(L, "Kesh::l_GetVisualPos", kZero);
    return LuaPushPoint(L, p->GetVisualPos(t, b));
}

int l_GetVisualPos2D(lua_State* L)
{
    int32_t t;
    bool b;
    GameObject* p = VisualPosArgs(L, t, b);
    if (!p)
        return FailPoint(L, "Kesh::l_GetVisualPos2D", kZero);
    Point v = p->GetVisualPos(t, b);
    // Replaces the height with the invalid marker after the full position was computed, so the
    // result counts as a point without a height.
    v.z = nInvalidZ;
    return LuaPushPoint(L, v);
}

// Returns three integers on success where l_GetVisualPos returns one point; the values are the
// same.
int l_GetVisualPosXYZ(lua_State* L)
{
    int32_t t;
    bool b;
    GameObject* p = VisualPosArgs(L, t, b);
    if (!p)
        return FailPoint(L, "Kesh::l_GetVisualPosXYZ", kZero);
    const Point v = p->GetVisualPos(t, b);
    lua_pushinteger(L, v.x);
    lua_pushinteger(L, v.y);
    lua_pushinteger(L, v.z);
    return 3;
}

int l_GetVisualPosPrecise(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 1 || n == 2 ? LiveObject(L, 1) : nullptr;
    if (!p || (n == 2 && !IsNumber(L, 2)))
        return FailPoint(L, "Kesh::l_GetVisualPosPrecise", kZero);
    // The optional argument is a multiplier on top of the fixed 100. With the default of 10, an x
    // of 1.5 becomes 1.5 * 100 * 10 = 1500. Scripts must divide by the same factor to get back to
    // the smaller unit.
    const float fPrecision = float(n == 2 ? Int(L, 2) : 10);
    float x, y, z;
    p->GetVisualPosPrecise(p->GetTime(), x, y, z);
    return LuaPushPoint(L, Point(Tamb::TruncToInt32(x * 100.0f * fPrecision), Tamb::TruncToInt32(y * 100.0f * fPrecision),
                                 Tamb::TruncToInt32(z * 100.0f * fPrecision)));
}

// Unlike l_GetVisualPos, needs both the offset and the boolean. The point given on failure carries
// an invalid height, so it can't be taken for a position at height zero.
int l_PredictPos(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 3 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2) || !IsBool(L, 3))
        return FailPoint(L, "Kesh::l_PredictPos", Point(0, 0, nInvalidZ));
    return LuaPushPoint(L, p->GetVisualPos(Tamb::WrapAdd(p->GetTime(), Int(L, 2)), lua_toboolean(L, 3)));
}

// The member function is a template argument, so the three functions below share one argument
// check and differ only in the call made. Bad arguments report and give -1.
template <int32_t (GameObject::*Fn)()>
int TimeLeft(lua_State* L, const char* szName)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailInt(L, szName, -1);
    lua_pushinteger(L, (p->*Fn)());
    return 1;
}

int l_GetTimeToPosInterpolationEnd(lua_State* L)
{
    return TimeLeft<&GameObject::GetTimeToPosInterpolationEnd>(L, "Kesh::l_GetTimeToPosInterpolationEnd");
}
int l_GetTimeToAngleInterpolationEnd(lua_State* L)
{
    return TimeLeft<&GameObject::GetTimeToAngleInterpolationEnd>(L, "Kesh::l_GetTimeToAngleInterpolationEnd");
}
int l_GetTimeToAxisInterpolationEnd(lua_State* L)
{
    return TimeLeft<&GameObject::GetTimeToAxisInterpolationEnd>(L, "Kesh::l_GetTimeToAxisInterpolationEnd");
}

// Gives the object's own scale; l_GetWorldScale is the one that takes a parent into account.
int l_GetScale(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailInt(L, "Kesh::l_GetScale", 0);
    lua_pushinteger(L, p->m_nScale);
    return 1;
}

int l_SetScale(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2))
        return Fail(L, "Kesh::l_SetScale");
    p->SetScale(Int(L, 2));
    return 0;
}

int l_GetWorldScale(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailInt(L, "Kesh::l_GetWorldScale", -1);
    const AttachData* a = p->GetAttachData();
    // Attach data alone is not enough, since it can exist with a null parent. The stored world
    // scale is used only while there is a parent; otherwise the object's own scale is the answer.
    lua_pushinteger(L, a && a->m_pParent ? a->m_nWorldScale : p->m_nScale);
    return 1;
}

// Script names differ from the function names in places: the three interpolation functions drop
// their "Get". The null pair ends the list, as no length is passed on registration.
const luaL_Reg s_Functions[] = {
    {"GetPos", l_GetPos},
    {"SetPos", l_SetPos},
    {"IsValidPos", l_IsValidPos},
    {"IsValidZ", l_IsValidZ},
    {"ClearCachedZ", l_ClearCachedZ},
    {"SetInvalidZ", l_SetInvalidZ},
    {"GetVisualPos", l_GetVisualPos},
    {"GetVisualPos2D", l_GetVisualPos2D},
    {"GetVisualPosXYZ", l_GetVisualPosXYZ},
    {"GetVisualPosPrecise", l_GetVisualPosPrecise},
    {"PredictPos", l_PredictPos},
    {"TimeToPosInterpolationEnd", l_GetTimeToPosInterpolationEnd},
    {"TimeToAngleInterpolationEnd", l_GetTimeToAngleInterpolationEnd},
    {"TimeToAxisInterpolationEnd", l_GetTimeToAxisInterpolationEnd},
    {"GetScale", l_GetScale},
    {"SetScale", l_SetScale},
    {"GetWorldScale", l_GetWorldScale},
    {nullptr, nullptr},
};

} // namespace

void RegisterObjectPositionFunctions(lua_State* L)
{
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_Functions);
}

} // namespace Kesh
