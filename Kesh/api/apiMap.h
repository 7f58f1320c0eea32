// Script functions that change the loaded map: EngineChangeMap.
#pragma once

struct lua_State;

namespace Kesh {

struct TMapParams;

// EngineChangeMap(name [, params]): the map parameters start at their defaults and take the
// table's "Width", "Height" and "PassBorder" numbers (floored) and its "BaseLayer" name (a
// terrain type); then the application changes to the map (an empty name unloads it).
int l_ChangeMap(lua_State* L);
// The parameters of the table at the index (defaults where it has no such field).
void ReadMapParams(lua_State* L, int nIndex, TMapParams& params);

// [-0, +0, m] Registers the functions above as globals.
void RegisterMapFunctions(lua_State* L);

} // namespace Kesh
