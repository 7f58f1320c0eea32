// The scan-line flood fill of a byte grid, shared by the grid queries and the pass-grid clean-up.
#pragma once

#include <cstdint>
#include <vector>

namespace Kesh {

// Fills the 4-connected region of bytes equal to grid[y * w + x] with v; the cell count. The
// work vector holds cells as y * 65536 + x, so w and h stay below 65536.
int32_t FloodFillByteGrid(uint8_t* pGrid, int32_t w, int32_t h, int32_t x, int32_t y, uint8_t v,
                          std::vector<int32_t>& work);

} // namespace Kesh
