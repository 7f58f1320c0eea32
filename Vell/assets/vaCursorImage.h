// Cursors from image files: the image's 32-bit pixels with the hot spot read from a companion
// image, made into a cursor of the window system. DDS (uncompressed 32-bit), JPEG, BMP and PNG
// are recognised by their signatures; anything else is read as TGA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/plWindow.h"

namespace Vell {

// Larger images are refused: no cursor is that big, and the limit bounds what a file can ask
// the decoder to allocate.
inline constexpr int32_t nMaxCursorImageSide = 1024;
inline constexpr uint64_t nMaxCursorFileBytes = 64ull << 20;

struct CursorImage
{
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    std::vector<uint32_t> aPixels; // 0xAARRGGBB, top row first
};

// False when the bytes are no image this reader takes.
bool DecodeCursorImage(const uint8_t* pData, size_t nSize, CursorImage& out);
// The average position of the pixels whose colour, alpha aside, is not black; (0, 0) when there
// is none.
void FindHotSpot(const CursorImage& companion, int32_t& nX, int32_t& nY);
// The companion of an image path: a final ".tga" or ".dds" becomes ".hotspot"; any other path
// is its own companion.
std::string HotSpotPath(const char* szPath);
// Reads the file through the root file system; null when it cannot be read or decoded.
Plat::CursorHandle LoadCursorFromImageFile(const char* szPath);

} // namespace Vell
