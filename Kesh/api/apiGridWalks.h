// Script functions that walk integer grids and hand each cell to a script function (rows of the
// engine table). The script function is called plainly: its errors reach the caller.
#pragma once

struct lua_State;

namespace Kesh {

// RasterizeLine(p1, p2, f): f(point) for every cell stepped from p1 (left out) to p2, until f
// returns false. Equal ends visit nothing.
int l_RasterizeLine(lua_State* L);
// BreadthFirstSearch(start, width, height, visitor): visitor(x, y, depth, px, py) for every cell
// reached, outward from the start; false keeps a cell from being expanded, "break" ends the
// search after the current cell. Sides above 65536 act as 65536; 0 or less search nothing.
int l_BreadthFirstSearch(lua_State* L);

} // namespace Kesh
