// Inside the raster folder: the image decoder behind GridsFromImage and the channel bytes of
// GridsToTarga.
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

// A cell written as a channel byte: (c x 0.01) truncated as a 64-bit integer, its low 8 bits
// (saturated ends keep their low bits; NaN gives 0).
uint8_t GridChannelByte(float c);

// Pixel i of pOut is GridChannelByte(ppChannels[k][i]) for k = 0 .. nChannels - 1, in that order
// (1, 3 or 4 channels).
void GridChannelBytes(const float* const* ppChannels, int nChannels, int64_t nCells, uint8_t* pOut);

} // namespace Kesh
