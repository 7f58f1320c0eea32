// The clean-up passes after a passability refresh, split into tasks on the "CPU Task" queue:
// small enclosed passable pockets become impassable, and the super-cell grids (one bit per 16 x 16
// pass cells: one border region, linked right, linked down) are rebuilt. The game thread runs
// the work of pass grid 1 while a worker runs that of pass grid 2.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/rgFloodFill.h"
#include "terrain/geTerrain.h"

namespace Kesh {

// Regions up to this many cells, and narrower and lower than nSmallAreaMaxSide cells, are small.
inline constexpr int32_t nSmallAreaMaxCells = 1023;
inline constexpr int32_t nSmallAreaMaxSide = 63;
inline constexpr int nMaxPassSubTasks = 32;

// Passable regions on the border ring of the 16 x 16 block of pass cells at (x0, y0): 0, 1 or 2
// (more than one). Cells outside the grid read as its default.
int32_t CountSuperCellBorderComponents(PassGrid& grid, int32_t x0, int32_t y0, std::vector<int32_t>& work);
// The same, with paths through 12 cells around the block joining the ring's regions.
int32_t CountSuperCellBorderComponentsInContext(PassGrid& grid, int32_t x0, int32_t y0, std::vector<int32_t>& work);

// The two passes on one pass grid, on the calling thread (their sub-tasks on the queue). Boxes
// are in cells: the small-area box with an exclusive maximum, the super box in super cells with
// an exclusive maximum. The world position of pass cell 0 is nBorder.
void RemoveGridSmallPassAreas(PassGrid& grid, const Tamb::Box& cells, int32_t nBorder);
void UpdateGridSuperCells(PassGrid& grid, PassGrid* const pSuper[3], const Tamb::Box& superBox);

} // namespace Kesh
