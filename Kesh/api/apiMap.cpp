#include "Kesh/api/apiMap.h"

#include "Kesh/app/appGameApp.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaTables.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/session/sesRealmServices.h"
#include "Kesh/terrain/geMapParams.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

void ReadMapParams(lua_State* L, int nIndex, TMapParams& params)
{
    params = TMapParams();
    const LuaTableRef t(L, lua_absindex(L, nIndex));
    if (!t.IsTable())
        return;
    t.GetFieldInt("Width", params.nWidth);
    t.GetFieldInt("Height", params.nHeight);
    t.GetFieldInt("PassBorder", params.nPassBorder);
    const char* szLayer = nullptr;
    if (t.GetFieldString("BaseLayer", szLayer))
        params.nBaseLayer = GetTerrainTypeIndex(szLayer);
}

int l_ChangeMap(lua_State* L)
{
    const char* szName = nullptr;
    const int nArgs = lua_gettop(L);
    if (nArgs < 1 || LuaGetString(L, 1, szName) || (nArgs >= 2 && !lua_isnil(L, 2) && !lua_istable(L, 2)))
    {
        LuaReportError(L, "Kesh::l_ChangeMap", "", 1);
        lua_pushnil(L);
        return 1;
    }
    TMapParams params;
    if (nArgs >= 2)
        ReadMapParams(L, 2, params);
    if (g_pApp)
        g_pApp->ChangeMap(szName, &params);
    return 0;
}

namespace {

Realm* ScriptRealm(lua_State* L, const char* szFunction)
{
    Realm* pRealm = g_pGameSession ? GameSession::GetRealm() : nullptr;
    if (!pRealm)
        LuaReportError(L, szFunction, "pRealm != 0", 1);
    return pRealm;
}

} // namespace

int l_SuspendPassEdits(lua_State* L)
{
    Realm* pRealm = ScriptRealm(L, "Kesh::l_SuspendPassEdits");
    if (!pRealm)
    {
        lua_pushnil(L);
        return 1;
    }
    pRealm->SuspendPassEdits(lua_toboolean(L, 1) != 0);
    return 0;
}

int l_ResumePassEdits(lua_State* L)
{
    Realm* pRealm = ScriptRealm(L, "Kesh::l_ResumePassEdits");
    const bool bBox = lua_gettop(L) >= 1 && !lua_isnil(L, 1);
    Tamb::Box box;
    if (pRealm && bBox && LuaGetBox(L, 1, box))
    {
        LuaReportError(L, "Kesh::l_ResumePassEdits", "", 1);
        pRealm = nullptr;
    }
    if (!pRealm)
    {
        lua_pushnil(L);
        return 1;
    }
    pRealm->ResumePassEdits(bBox ? &box : nullptr);
    return 0;
}

int l_IsPassEditSuspended(lua_State* L)
{
    Realm* pRealm = ScriptRealm(L, "Kesh::l_IsPassEditSuspended");
    if (!pRealm)
        lua_pushnil(L);
    else
        lua_pushboolean(L, pRealm->IsDeferringInvalidate());
    return 1;
}

void RegisterMapFunctions(lua_State* L)
{
    static const luaL_Reg aFuncs[] = {
        {"EngineChangeMap", &l_ChangeMap},
        {"SuspendPassEdits", &l_SuspendPassEdits},
        {"ResumePassEdits", &l_ResumePassEdits},
        {"IsPassEditSuspended", &l_IsPassEditSuspended},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, nullptr, aFuncs);
}

} // namespace Kesh
