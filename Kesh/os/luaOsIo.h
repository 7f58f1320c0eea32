// The engine's own "os" and "io" script libraries; their file values are script/luaFile.h's.
// Stack effects as in script/luaRegister.h.
#pragma once

struct lua_State;

namespace Kesh {

// [-0, +0, m] Fills or creates the global "os", creates the "Kesh.File" metatable and fills or
// creates the global "io".
void RegisterOsIoLibs(lua_State* L);

} // namespace Kesh
