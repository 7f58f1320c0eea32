// The grid parameters of a map, handed from the map change to the realm and on to the terrain.
#pragma once

#include <cstdint>

namespace Kesh {

struct TMapParams
{
    int32_t nWidth = 513;     // height-map samples along x
    int32_t nHeight = 513;    // height-map samples along y
    int32_t nPassBorder = 0;  // world units left out of the pass grids on every side
    int32_t nBaseLayer = 0;   // terrain type of the base layer
};

using MapParams = TMapParams;

} // namespace Kesh
