// The script functions of engine variables: SetVar(prefix, id, value), GetVar(prefix, id),
// Touch(name) and EnumVars(prefix). Misuse is logged as a "[LUA ERROR]" report; none of them
// raises a script error.
#pragma once

struct lua_State;

namespace Kesh {

int l_SetVar(lua_State* L);
int l_GetVar(lua_State* L);
int l_Touch(lua_State* L);
int l_EnumVars(lua_State* L);

// [-0, +0, m] Registers the four functions into the globals table.
void RegisterEngineVarFunctions(lua_State* L);

} // namespace Kesh
