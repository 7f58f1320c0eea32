// Inside the raster folder: the image decoder behind GridsFromImage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kesh {

// A square PNG, BMP or TGA image of 1, 3 or 4 channels and a side of at most nMaxXMGridSide,
// decoded to 8 bits a channel in its own channel count; false for anything else, and for a file
// too short for the pixels its header claims (the header and the file's length are checked
// first, so other images are never decoded).
bool DecodeGridImage(const uint8_t* pData, size_t nSize, int32_t& nSide, int32_t& nChannels,
                     std::vector<uint8_t>& pixels);

} // namespace Kesh
