// "Kesh.XMGrid": a raster grid as a script value. The userdata holds one grid pointer (null once
// released) and one reference to the grid; collection drops it. Stack effects as in
// script/luaRegister.h.
#pragma once

#include <cstdint>

struct lua_State;

namespace Kesh {

class CXMGrid;

extern int32_t g_nXMGridMetaRef;

// [-0, +0, m] The metatable with its __gc.
void RegisterXMGridType(lua_State* L);
// [-0, +0, -] The grid at the index; the empty text for anything else or a released grid.
const char* CheckXMGrid(lua_State* L, int nIndex, CXMGrid*& pOut);
// [-0, +1, m] A new value holding the grid (one more reference).
void PushXMGrid(lua_State* L, CXMGrid* pGrid);

} // namespace Kesh
