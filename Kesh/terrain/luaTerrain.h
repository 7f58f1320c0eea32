// The script table "terrain", the grid placements of "async", their "const" values and the
// globals guim and guic.
#pragma once

struct lua_State;

namespace Kesh {

// [-0, +0, m] Registers everything above (and the raster grid type the functions take).
void RegisterTerrainLua(lua_State* L);

// Whether a height placement passes over the columns of a row whose source positions lie off its
// grid: on unless a test turns it off to compare with the visit of every covered cell, which
// gives the same heights.
extern bool g_bPlaceSkipsColumnsOffTheGrid;
// Whether plain placements of Float32 heights take four cells at a time where the processor can:
// on unless a test turns it off to compare with the cell by cell form, which gives the same heights.
extern bool g_bPlaceWideSteps;

} // namespace Kesh
