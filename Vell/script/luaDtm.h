// The script table DTM of the texture streaming.
#pragma once

struct lua_State;

namespace Vell {

void RegisterDTMLua(lua_State* L);

} // namespace Vell
