/*
 * Puts native functions, integer constants and userdata types into a script state. The registering
 * functions all find their table through LuaGetNamespace and pop just that table, so a namespace
 * made on the way leaves one nil on the stack. For userdata, LuaNewMetatable returns a registry
 * reference, which LuaNewUserData attaches to new objects and LuaTestUserData checks; a type
 * therefore has to be registered before its first object is made.
 */
#include "script/luaRegister.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

int32_t g_nPointMetaRef = LUA_NOREF;
int32_t g_nBoxMetaRef = LUA_NOREF;
int32_t g_nQuaternionMetaRef = LUA_NOREF;
int32_t g_nRandStateMetaRef = LUA_NOREF;
int32_t g_nGridMetaRef = LUA_NOREF;
int32_t g_nPStrMetaRef = LUA_NOREF;
int32_t g_nTaskRequestMetaRef = LUA_NOREF;

void LuaGetNamespace(lua_State* L, const char* szName)
{
    if (!szName || !*szName)
    {
        lua_pushglobaltable(L);
        return;
    }
    if (lua_getglobal(L, szName) != LUA_TNIL)
        return;
    // The nil of the lookup stays below the new table: callers rely on the exact height.
    lua_createtable(L, 0, 16);
    lua_pushvalue(L, -1);
    lua_setglobal(L, szName);
}

void LuaRegisterFunctions(lua_State* L, const char* szNamespace, const luaL_Reg* pFuncs, int nUpvalues)
{
    // With two upvalues in slots 5 and 6 this is 5. A created namespace adds its nil in 7 and the
    // table in 8, and rotating slots 5 to 8 by 8 - 5 + 1 - 2 = 2 gives nil, table, upvalues.
    const int nFirstUp = lua_gettop(L) - nUpvalues + 1;
    LuaGetNamespace(L, szNamespace);
    // luaL_setfuncs wants the upvalues above the table; a created namespace's nil goes below.
    lua_rotate(L, nFirstUp, lua_gettop(L) - nFirstUp + 1 - nUpvalues);
    luaL_setfuncs(L, pFuncs, nUpvalues);
    lua_pop(L, 1);
}

void LuaSetIntConstants(lua_State* L, const char* szNamespace, const LuaIntConstant* pConstants)
{
    LuaGetNamespace(L, szNamespace);
    for (; pConstants->name; ++pConstants)
    {
        lua_pushinteger(L, pConstants->value);
        lua_setfield(L, -2, pConstants->name);
    }
    lua_pop(L, 1);
}

void LuaSetIntConstant(lua_State* L, const char* szNamespace, const char* szName, int64_t nValue)
{
    LuaGetNamespace(L, szNamespace);
    lua_pushinteger(L, nValue);
    lua_setfield(L, -2, szName);
    lua_pop(L, 1);
}

int32_t LuaNewMetatable(lua_State* L, const char* szTypeName, const luaL_Reg* pFuncs)
{
    // Pushes the existing table when the name is already registered, so a second call adds to it.
    luaL_newmetatable(L, szTypeName);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    for (; pFuncs && pFuncs->name && pFuncs->func; ++pFuncs)
    {
        lua_pushcfunction(L, pFuncs->func);
        lua_setfield(L, -2, pFuncs->name);
    }
    // luaL_ref pops the metatable, which leaves the stack as it was.
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// The block comes back with its metatable set but its bytes unset; the caller fills it before
// scripts can use it.
void* LuaNewUserData(lua_State* L, size_t nSize, int32_t nMetaRef)
{
    void* p = lua_newuserdata(L, nSize); // runs the collector step when in debt
    lua_rawgeti(L, LUA_REGISTRYINDEX, nMetaRef);
    lua_setmetatable(L, -2);
    return p;
}

void* LuaNewUserDataByName(lua_State* L, size_t nSize, const char* szTypeName)
{
    void* p = lua_newuserdata(L, nSize);
    luaL_setmetatable(L, szTypeName);
    return p;
}

static void* UserDataBlock(lua_State* L, int nIndex)
{
    const int t = lua_type(L, nIndex);
    if (t != LUA_TUSERDATA && t != LUA_TLIGHTUSERDATA)
        return nullptr;
    return lua_touserdata(L, nIndex);
}

void* LuaTestUserData(lua_State* L, int nIndex, int32_t nMetaRef)
{
    // One look at the value, its metatable and the registry's entry, nothing pushed: every
    // method call of a script object passes here.
    return lua_touserdataofmeta(L, nIndex, nMetaRef);
}

void* LuaTestUserDataByName(lua_State* L, int nIndex, const char* szTypeName)
{
    void* p = UserDataBlock(L, nIndex);
    if (!p || !lua_getmetatable(L, nIndex))
        return nullptr;
    // The metatable is already pushed, so one less is the caller's height.
    const int nTop = lua_gettop(L) - 1;
    lua_getfield(L, LUA_REGISTRYINDEX, szTypeName);
    // A name that was never registered yields nil, which equals no metatable.
    const bool bSame = lua_rawequal(L, -1, -2);
    lua_settop(L, nTop);
    return bSame ? p : nullptr;
}

int LuaPushGlobalField(lua_State* L, const char* szTable, const char* szField)
{
    const int nTop = lua_gettop(L);
    if (lua_getglobal(L, szTable) == LUA_TTABLE)
    {
        lua_getfield(L, -1, szField);
    }
    else
    {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    return nTop;
}

} // namespace Kesh
