/*
 * Fills the main Lua state, which must already exist in g_pLuaState, by calling the modules'
 * registration functions in a fixed sequence. They share one stack and may leave values on it, so
 * it is emptied once at the end.
 */
#include "app/appUtility.h"

#include "api/apiUtility.h"
#include "collision/colPointWorld.h"
#include "data/luaSerialize.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "math/luaGrid.h"
#include "math/luaMath.h"
#include "net/luaCerts.h"
#include "net/luaCrypto.h"
#include "net/luaSrp.h"
#include "objects/luaObjects.h"
#include "script/luaAsync.h"
#include "script/luaCallQueue.h"
#include "script/luaDebugger.h"
#include "script/luaRegister.h"
#include "script/luaState.h"
#include "script/luaVars.h"

void RegisterUtilityFunctions()
{
    lua_State* L = Kesh::g_pLuaState;
    Kesh::RegisterUtilityApiFunctions(L);
    for (const luaL_Reg* p : {Kesh::GetUtilValueFunctions(), Kesh::GetUtilTextPathFunctions()})
        Kesh::LuaRegisterFunctions(L, nullptr, p);
    Kesh::RegisterUtilityClosures(L);
    Kesh::RegisterCryptoLuaFunctions(L);
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterEngineVarFunctions(L);
    Kesh::LuaGetNamespace(L, "const");
    // Pushing the integer moves the namespace table from index -1 to -2, the index lua_setfield
    // needs; the call pops the integer and leaves the table.
    lua_pushinteger(L, 1);
    lua_setfield(L, -2, "BacktraceDisable");
    Kesh::RegisterGridLua(L);
    Kesh::RegisterSerializeFunctions(L);
    Kesh::RegisterCertLuaFunctions(L);
    Kesh::RegisterAsyncOps(L);
    Kesh::RegisterLuaCallbackProcess(L);
    Kesh::RegisterDebugger(L);
    Kesh::RegisterSrpLuaModule(L);
    Kesh::RegisterObjectLuaFunctions(L);
    Kesh::RegisterPboConstants(L);
    // Registrations may leave values behind (the nil under a new namespace).
    lua_settop(L, 0);
}
