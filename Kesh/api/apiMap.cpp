#include "Kesh/api/apiMap.h"

#include "Kesh/app/appGameApp.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaTables.h"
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

void RegisterMapFunctions(lua_State* L)
{
    static const luaL_Reg aFuncs[] = {
        {"EngineChangeMap", &l_ChangeMap},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, nullptr, aFuncs);
}

} // namespace Kesh
