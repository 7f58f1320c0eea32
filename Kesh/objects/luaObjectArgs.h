// The binding core's readers and writers that involve game objects and entities: the entity
// reader, the object-list reader and writer. The object-keyed getters of LuaTableRef and
// LuaFunction::Call are defined with them (declared in script/luaTables.h and script/luaArgs.h).
// Reader convention and stack effects as in script/luaArgs.h.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "objects/objHandle.h"

struct lua_State;

namespace Kesh {

class Entity;
struct GameObject;

// [-0, +0, -] Argument 1: an entity name (a string; a pstr fails) looked up in the registry, or
// a game object whose entity is taken. An empty or unknown name, an object without an entity
// and every other value fail.
const char* LuaGetEntity(lua_State* L, Entity*& pOut);

// [-0, +0, -] The handles of the objects of an array (raw elements 1 .. raw length); elements
// that are not object tables are skipped. False for anything but a table.
bool LuaGetObjList(lua_State* L, int nIndex, std::set<Handle>& out);
const char* LuaGetObjListR(lua_State* L, int nIndex, std::set<Handle>& out);

// [-0, +1, m] An array of the tables of the alive objects (nulls and dead ones left out,
// numbered without gaps) with the metatable of the global "objlist" when that is a table.
int LuaPushObjList(lua_State* L, const std::vector<GameObject*>& objects);

} // namespace Kesh
