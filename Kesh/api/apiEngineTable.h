// The engine table: the plain global functions through which scripts reach the engine, in one
// array, registered at start after the utility table; with it the folder functions, the render
// constants in "const", and the time functions.
#pragma once

#include <cstddef>

struct lua_State;
struct luaL_Reg;

namespace Kesh {

// The engine table's rows in their order, null-terminated.
const luaL_Reg* GetEngineFunctions();
size_t GetEngineFunctionCount();

// [-0, +0, m] The engine table and the folder functions as globals, then the render constants
// ptLineList, ptLineStrip, ptTriList, ptTriStrip, ptPointList, trmNormal and trmIce in "const".
void RegisterEngineFunctions(lua_State* L);
// [-0, +0, m] GetPreciseTicks and IsShuttingDown as globals.
void RegisterTimeFunctions(lua_State* L);

// GetPreciseTicks([unit]): the precise time in 1/unit seconds (unit 1000 without a number; a
// float unit floored; the unit counts in whole tens), 32 bits wide, sign-extended.
int l_GetPreciseTicks(lua_State* L);
// IsShuttingDown(): the current realm's teardown has begun.
int l_IsShuttingDown(lua_State* L);

} // namespace Kesh
