// Script functions that read the heights units stand at: the walkable surfaces or the terrain,
// their owners, the spread around a point and the step height (rows of the engine table).
#pragma once

struct lua_State;

namespace Kesh {

// GetWalkableZ(x, y) or GetWalkableZ(point) -> height (0 without a map).
int l_GetWalkableZ(lua_State* L);
// GetWalkableObject(point) -> owner or nil, height.
int l_GetWalkableObject(lua_State* L);
// GetWalkableZInRadius(point, r) -> highest, lowest, owner of each (false for none), over the
// centre and eight points at r around it.
int l_GetWalkableZInRadius(lua_State* L);
// GetStepZ(point[, radius]) -> the step height of a unit of the radius.
int l_GetStepZ(lua_State* L);
// SetStepZ(point[, dz[, radius]]) -> the point at its step height plus dz; the very point when
// that is its height already. The same function as the point method.
int l_SetStepZ(lua_State* L);

} // namespace Kesh
