// The grid files of a map folder: the raw height and type maps, and single-grid persist streams
// for the two xor grids and the two pass override grids, all written LZ4 page-compressed. Every
// write goes through a temporary file that replaces the old one only when complete.
#pragma once

#include <cstdint>
#include <string>

#include "terrain/geTerrain.h"

namespace Kesh {

inline constexpr uint32_t uHeightXorMagic = 0x68786F72;    // "roxh"
inline constexpr uint32_t uTypeXorMagic = 0x74786F72;      // "roxt"
inline constexpr uint32_t uPassOverrideMagic = 0x74677264; // "drgt"

struct TerrainGridFiles
{
    // The folder, with '/' added when missing, before each file name; empty: the bare names.
    void SetFolder(const char* szFolder);

    std::string m_sHeight;
    std::string m_sHeightXor;
    std::string m_sType;
    std::string m_sTypeXor;
    std::string m_sPassableLand; // named, never read or written
    std::string m_sRoad;         // named, never read or written
    std::string m_sPassable;
    std::string m_sImpassable;
};

// "file" without a path, "data" without a buffer, "size" when the (decompressed) file is not
// exactly uSize bytes; otherwise the open's or the read's error text.
Tamb::ErrorText ReadFileExact(void* pBuffer, uint64_t uSize, const char* szPath);
Tamb::ErrorText WriteFileCompressed(const void* pBuffer, uint64_t uSize, const char* szPath);

// A stored grid of the slot's size replaces the slot's grid; one of another size clears the
// slot; a stream holding no grid of the slot's class changes nothing.
Tamb::ErrorText LoadHeightXorGrid(HeightXorGrid*& rpSlot, const char* szPath);
Tamb::ErrorText LoadTypeXorGrid(TypeXorGrid*& rpSlot, const char* szPath);
Tamb::ErrorText LoadPassOverrideGrid(FlagGrid*& rpSlot, const char* szPath);
Tamb::ErrorText SaveHeightXorGrid(HeightXorGrid* pGrid, const char* szPath);
Tamb::ErrorText SaveTypeXorGrid(TypeXorGrid* pGrid, const char* szPath);
Tamb::ErrorText SavePassOverrideGrid(FlagGrid* pGrid, const char* szPath);

} // namespace Kesh
