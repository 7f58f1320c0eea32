// Script functions of the look-at targets. Failures report and answer false.
#include "lua/lauxlib.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objGameObject.h"

namespace Kesh {

using namespace ObjLua;

namespace {

// Object and target name, with exactly n arguments.
bool ReadObjectAndName(lua_State* L, int n, GameObject*& p, StrID& idName)
{
    // Extra arguments fail as well as missing ones. SetLookatTarget has already narrowed n to 4 or
    // 5 and passes its own count, so there this test cannot fail.
    if (lua_gettop(L) != n)
        return false;
    p = LiveObject(L, 1);
    size_t nLen = 0;
    // The name is read only once the object is live. On failure idName keeps its old value, so a
    // caller must not use it after false.
    const char* sz = p ? LuaToStringOrPStr(L, 2, nLen) : nullptr;
    if (!sz)
        return false;
    idName = StrID(sz);
    return true;
}

int l_SetLookatTarget(lua_State* L)
{
    constexpr const char* szName = "Kesh::l_SetLookatTarget";
    const int n = lua_gettop(L);
    GameObject* p = nullptr;
    StrID idName;
    if ((n != 4 && n != 5) || !ReadObjectAndName(L, n, p, idName))
        return FailBool(L, szName, false);
    // The count chooses the form: with four, argument 3 is a point and 4 a number; with five,
    // argument 3 is an object, 4 a spot and 5 the number.
    if (n == 4) {
        const Tamb::Point* pt = ToPoint(L, 3);
        if (!pt || !IsNumber(L, 4))
            return FailBool(L, szName, false);
        p->SetLookatPoint(idName, *pt, Int(L, 4));
        return 0;
    }
    // The object form needs an object to aim at: nil and false are bad arguments.
    GameObject* pTarget = LiveObject(L, 3);
    if (!pTarget)
        return FailBool(L, szName, false, "target object");
    LuaSpot spot;
    // LuaGetSpot answers true for a bad spot, the opposite sense of ReadObjectAndName, so its
    // result is tested without a negation.
    if (LuaGetSpot(L, 4, spot) || !IsNumber(L, 5))
        return FailBool(L, szName, false);
    // A spot argument that is accepted but names no spot is passed on as -1.
    p->SetLookatObject(idName, pTarget, spot.m_bFound ? spot.m_nSpot : -1, Int(L, 5));
    return 0;
}

int l_SetLookatAxes(lua_State* L)
{
    constexpr const char* szName = "Kesh::l_SetLookatAxes";
    GameObject* p = nullptr;
    StrID idName;
    if (!ReadObjectAndName(L, 4, p, idName))
        return FailBool(L, szName, false);
    const Tamb::Point* pForward = ToPoint(L, 3);
    const Tamb::Point* pUp = ToPoint(L, 4);
    if (!pForward || !pUp)
        return FailBool(L, szName, false);
    p->SetLookatAxes(idName, *pForward, *pUp);
    return 0;
}

int l_SetLookatConstraints(lua_State* L)
{
    constexpr const char* szName = "Kesh::l_SetLookatConstraints";
    GameObject* p = nullptr;
    StrID idName;
    if (!ReadObjectAndName(L, 6, p, idName))
        return FailBool(L, szName, false);
    // Arguments 3 to 6 are checked before the setter runs, so one bad number leaves the old
    // constraints in place.
    for (int i = 3; i <= 6; ++i)
        if (!IsNumber(L, i))
            return FailBool(L, szName, false);
    p->SetLookatConstraints(idName, Int(L, 3), Int(L, 4), Int(L, 5), Int(L, 6));
    return 0;
}

int l_RemoveLookatTarget(lua_State* L)
{
    GameObject* p = nullptr;
    StrID idName;
    if (!ReadObjectAndName(L, 2, p, idName))
        return FailBool(L, "Kesh::l_RemoveLookatTarget", false);
    p->RemoveLookatTarget(idName);
    return 0;
}

int l_IsLookAtTargetSet(lua_State* L)
{
    GameObject* p = nullptr;
    StrID idName;
    if (!ReadObjectAndName(L, 2, p, idName))
        return FailBool(L, "Kesh::l_IsLookAtTargetSet", false);
    lua_pushboolean(L, p->IsLookatTargetSet(idName));
    return 1;
}

const luaL_Reg s_Functions[] = {
    {"SetLookatTarget", l_SetLookatTarget},
    {"SetLookatAxes", l_SetLookatAxes},
    {"SetLookatConstraints", l_SetLookatConstraints},
    {"RemoveLookatTarget", l_RemoveLookatTarget},
    {"IsLookAtTargetSet", l_IsLookAtTargetSet},
    {nullptr, nullptr}};

} // namespace

// The motion and orientation functions register under the same table name, so a name added here
// must not appear in their lists.
void RegisterObjectLookatFunctions(lua_State* L)
{
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_Functions);
}

} // namespace Kesh
