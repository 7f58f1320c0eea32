// What a new script state opens, and in which order: the script core's libraries and the
// tables of the rooms above it. Every program that makes a state goes through here, so the
// game, the tools, the tests and the fuzz targets open the same libraries in the same order.
#pragma once

struct lua_State;

namespace Kesh {

// Creates the heap and the state (script/luaState.h), opens the libraries and engine tables in
// their order and returns the state (the caller stores it in g_pLuaState). Null when it cannot
// be created; the reason is logged.
lua_State* CreateLuaState();
// [-0, +0, m] Sets the application's globals (the mount and command-line functions); the last
// step of CreateLuaState, and made once more by the caller after storing g_pLuaState.
void RegisterAppLuaFunctions(lua_State* L);

} // namespace Kesh
