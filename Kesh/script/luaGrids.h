// Grid values ("Kesh.XMGrid") as the rooms below the raster room see them. The raster room
// installs the access when it registers the type (RegisterXMGridLua); until then no value is a
// grid.
#pragma once

#include <cstdint>

struct lua_State;

namespace Kesh {

class BaseGrid;

struct LuaGridAccess
{
    // [-0, +0, -] The grid at the index; the empty failure text for anything that is not a
    // grid and for an emptied one.
    const char* (*pfnCheck)(lua_State* L, int nIndex, BaseGrid*& pOut);
    // The grid's cell bytes and their count; null when it holds none.
    const void* (*pfnCells)(const BaseGrid* pGrid, uint32_t& nSize);
};
void SetLuaGridAccess(const LuaGridAccess& access);

// [-0, +0, -] Through the installed access; g_szLuaReadFailed while none is.
const char* LuaCheckGrid(lua_State* L, int nIndex, BaseGrid*& pOut);
// The cells of a grid LuaCheckGrid answered.
const void* LuaGridCells(const BaseGrid* pGrid, uint32_t& nSize);

} // namespace Kesh
