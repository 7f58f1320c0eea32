// The particle script functions: reload definitions from the script data, test and query them,
// save them to a file and load them back. The renderer's registration installs them.
#pragma once

struct lua_State;

namespace Vell {

int l_ParReload(lua_State* L);
int l_IsParticleSystem(lua_State* L);
int l_ParGetDynamicParams(lua_State* L);
int l_ParSaveToStream(lua_State* L);
int l_ParLoadFromStream(lua_State* L);

} // namespace Vell
