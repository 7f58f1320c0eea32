// Script functions of the views' scene parameters: SetSceneParam, GetSceneParam,
// SetSceneVectorParam and GetSceneVectorParam.
#pragma once

struct lua_State;

namespace Kesh {

// Each takes an optional leading view number (a number or a numeric string; 1 and 2 name the
// views, 0 or less the current view) and otherwise acts on the current view. Times are game
// time: a change starts at now + delay and moves over the duration.
//   SetSceneParam([view,] name, value [, duration [, delay]])
//   GetSceneParam([view,] name) -> value at now (0 for an unknown name or without views)
//   SetSceneVectorParam([view,] name, index, value, duration, delay)
//   GetSceneVectorParam([view,] name, index) -> element at now (0 past the vector's end)
// Bad arguments are reported under the function's name and answer nil.
int l_SetSceneParam(lua_State* L);
int l_GetSceneParam(lua_State* L);
int l_SetSceneVectorParam(lua_State* L);
int l_GetSceneVectorParam(lua_State* L);

// [-0, +0, m] Registers the functions above as globals.
void RegisterSceneParamFunctions(lua_State* L);

} // namespace Kesh
