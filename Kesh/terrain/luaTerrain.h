// The script table "terrain", the grid placements of "async", their "const" values and the
// globals guim and guic.
#pragma once

struct lua_State;

namespace Kesh {

// [-0, +0, m] Registers everything above (and the raster grid type the functions take).
void RegisterTerrainLua(lua_State* L);

} // namespace Kesh
