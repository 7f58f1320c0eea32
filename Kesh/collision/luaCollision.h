// The global collision functions of scripts.
#pragma once

struct lua_State;

namespace Kesh {

// Stores the collision functions in the global table.
void RegisterCollisionLua(lua_State* L);

} // namespace Kesh
