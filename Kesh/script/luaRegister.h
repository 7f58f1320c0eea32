// Registration of native functions and userdata types into the script state.
//
// Stack effects use the notation of the Lua manual: [-o, +p, x] means the call pops o values,
// pushes p values and x is '-' (raises nothing), 'm' (may raise a memory error) or 'e' (may raise
// other errors). Every function here runs on the thread that holds the game lock.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;
struct luaL_Reg;

namespace Kesh {

// {name, value} rows, ended by a row whose name is null.
struct LuaIntConstant
{
    const char* name;
    int64_t value;
};

// Registry references of the userdata metatables that are created and tested by reference.
// LUA_NOREF (-2) until their type is registered.
extern int32_t g_nPointMetaRef;        // "Kesh.Point"
extern int32_t g_nBoxMetaRef;          // "Kesh.Box"
extern int32_t g_nQuaternionMetaRef;   // "Kesh.Quaternion"
extern int32_t g_nRandStateMetaRef;    // "Kesh.RandState"
extern int32_t g_nGridMetaRef;         // "Kesh.Grid"
extern int32_t g_nPStrMetaRef;         // "LuaPStr"
extern int32_t g_nTaskRequestMetaRef;  // "Kesh.TaskRequest"

// [-0, +1 or +2, m] Pushes the namespace table: the globals table for a null or empty name
// (one value); otherwise globals[name] when it is not nil, whatever its type (one value). When
// globals[name] is nil, a new table (16 hash slots) is stored there and pushed above the nil of
// the lookup, which stays: two values, the table on top.
void LuaGetNamespace(lua_State* L, const char* szName);

// [-0, +0 or +1, m] Sets namespace[name] = function for every row (upvalue count as
// luaL_setfuncs; upvalues are taken from the stack top and removed), then removes the namespace.
// When the namespace had to be created, the nil left by LuaGetNamespace stays on the stack.
void LuaRegisterFunctions(lua_State* L, const char* szNamespace, const luaL_Reg* pFuncs, int nUpvalues = 0);

// [-0, +0 or +1, m] namespace[name] = integer for every row; the namespace is removed (a
// created namespace leaves its nil, as above).
void LuaSetIntConstants(lua_State* L, const char* szNamespace, const LuaIntConstant* pConstants);
// [-0, +0 or +1, m] The same for one constant.
void LuaSetIntConstant(lua_State* L, const char* szNamespace, const char* szName, int64_t nValue);

// [-0, +0, m] Creates (or reuses and extends) the metatable registered under the type name,
// sets its __index to itself and stores every row's function in it (no upvalues; a row with a
// null function ends the table as a null name does). Returns a new registry reference to it.
int32_t LuaNewMetatable(lua_State* L, const char* szTypeName, const luaL_Reg* pFuncs);

// [-0, +1, m] Runs a collector step when the collector is in debt, pushes a new full userdata of
// nSize bytes with the metatable registry[nMetaRef] and returns its block.
void* LuaNewUserData(lua_State* L, size_t nSize, int32_t nMetaRef);
// [-0, +1, m] The same with the metatable registered under the type name.
void* LuaNewUserDataByName(lua_State* L, size_t nSize, const char* szTypeName);

// [-0, +0, -] The block (full userdata) or pointer (light userdata) at the index when its
// metatable is registry[nMetaRef]; null for any other value and for a null light pointer.
void* LuaTestUserData(lua_State* L, int nIndex, int32_t nMetaRef);
// [-0, +0, -] The same against the metatable registered under the type name.
void* LuaTestUserDataByName(lua_State* L, int nIndex, const char* szTypeName);

// [-0, +1 or +2, e] Returns the stack height before the call. Pushes globals[table]; when that
// is a table, pushes its field too (two values, the field on top); otherwise replaces the pushed
// value by nil (one value). Callers settop back to the returned height.
int LuaPushGlobalField(lua_State* L, const char* szTable, const char* szField);

} // namespace Kesh
