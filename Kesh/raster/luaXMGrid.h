// "Kesh.XMGrid": raster grids as script values. The userdata holds one grid pointer, null once
// the grid was released ("data is empty"), and one reference to the grid it holds. Other
// subsystems hand grids to scripts and take them back through these functions. Stack effects
// as in script/luaRegister.h.
#pragma once

#include <cstdint>

struct lua_State;

namespace Kesh {

class BaseGrid;

// The registry reference of the metatable; LUA_NOREF until RegisterXMGridLua ran.
extern int32_t g_nXMGridMetaRef;

// [-0, +0, m] The constants of "const" (GridScale, PerlinAbs, PerlinAlt, PerlinCen, PerlinInt),
// the metatable with the grid methods and the global grid functions; also makes sure the
// persist factory knows the grid classes.
void RegisterXMGridLua(lua_State* L);
// [-0, +0, m] The globals of the mark grids: GridMarkBox, GridGetMark, GridGetMarks and
// IntersectObjWithBBoxList.
void RegisterGridMarkLua(lua_State* L);
// The width (world units) of the current map that the mark grids span, 0 without a map. Until
// the terrain installs its source there is no map.
using GridMarkMapWidthSource = int64_t (*)();
void SetGridMarkMapWidthSource(GridMarkMapWidthSource pSource);

// [-0, +1, m] A new empty "Kesh.XMGrid" userdata (after a collector step when one is due).
void NewXMGridUserdata(lua_State* L);
// [-0, +1, m] A new userdata holding the grid (one more reference); a null grid leaves it
// empty. Returns 1, the count of pushed results.
int PushXMGrid(lua_State* L, BaseGrid* pGrid);
// [-0, +0, -] The grid at the index; the empty failure text for anything that is not a
// "Kesh.XMGrid" and for an empty one.
const char* CheckXMGrid(lua_State* L, int nIndex, BaseGrid*& pOut);
// [-0, +0, -] Releases the grid of the "Kesh.XMGrid" at argument 1 (destroyed with its last
// reference) and empties the userdata.
void ReleaseXMGridUserdata(lua_State* L);

} // namespace Kesh
