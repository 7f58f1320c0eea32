// Hand-made pass maps for the path-finder tools, tests, benches and fuzzing: a PGM image (P2 or
// P5, non-zero passable) or a text map ('.' passable, '#' blocked, 'r' road; other lines are
// skipped), one pixel per pass cell, turned into a terrain with super cells.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tamb/base/crError.h"

namespace Kesh {

class Terrain;

struct PassMapImage
{
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    // Row by row: 0 blocked, 1 passable, 2 passable road.
    std::vector<uint8_t> cells;
};

// Error text on bad input; sizes above nMaxSide cells are refused. pDetail, when given, receives
// what is wrong ("PGM pixels: 3 bytes missing", "map row 2 has 2 cells, not 3").
Tamb::ErrorText ReadPassMap(const char* pData, size_t uSize, PassMapImage& out, int32_t nMaxSide = 12000,
                            std::string* pDetail = nullptr);
// A perfect maze (one way between any two cells) of one-cell corridors on the odd cells, carved
// by a depth-first walk from (1, 1) with a std::mt19937 of the seed; bLoops opens about one wall
// cell in forty more, so that corridors meet in loops.
PassMapImage MakeMazePassMap(int32_t nWidth, int32_t nHeight, uint32_t uSeed, bool bLoops = false);
// Sizes the terrain (border 0, rounded up to even sides) and fills both pass grids and the road
// grid; cells beyond the image are blocked. Super cells are rebuilt.
Tamb::ErrorText BuildPassTerrain(const PassMapImage& image, Terrain& terrain);

} // namespace Kesh
