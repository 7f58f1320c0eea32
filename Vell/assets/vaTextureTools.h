// Offline looks at the pixels of an image file for the content tools scripts run: whether it is
// one flat colour, where its visible pixels lie, and a tight outline of each frame of a particle
// sheet. Files are read through the root file system and decoded by the image readers; nothing
// here registers a texture or touches a device.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathPoint.h"

namespace Vell {

// An image as 32-bit pixels B, G, R, A, top row first; pPixels points into the decoded file or
// into buf.
struct ToolPixels
{
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int32_t nPitch = 0;  // may be negative: bottom-up rows as the file keeps them
    const uint8_t* pPixels = nullptr;
    std::vector<uint8_t> buf;
    std::vector<uint8_t> file;
};

// The tools refuse images whose 32-bit form would be larger (8192 x 8192).
inline constexpr uint64_t uMaxToolPixelBytes = uint64_t(256) << 20;

// Decodes file bytes (copied into px.file) to 32-bit pixels: formats 3 and 9 as they are, DXT
// (0 to 2) and 4, 5, 10, 11 converted. False for a file that holds no 2D image with pixels, and
// for the formats no conversion reaches (6 to 8, above 11).
bool DecodeToolPixels(const void* pBytes, uint64_t uSize, ToolPixels& px);
// Reads the file through the root file system (decompressed) and decodes it.
bool ReadToolPixels(const char* szPath, ToolPixels& px);

// 0 no image, 1 the colours differ, 2 one colour, 3 all white (alpha ignored).
int32_t GetTextureType(const char* szPath);
int32_t GetPixelsType(const ToolPixels& px);

// The 2D box of the pixels whose alpha exceeds the threshold, max exclusive: (0, 0)-(-1, -1) for
// a file that cannot be read, (w, h)-(w + 1, h) for an image without such a pixel.
Tamb::Box GetTextureBoundingBox(const char* szPath, uint8_t uThreshold);
Tamb::Box GetPixelsBoundingBox(const ToolPixels& px, uint8_t uThreshold);

// The outline of frame (column, row) of a sheet of columns x rows frames: four points in texture
// units (4096 across the image), and the area it covers as a fraction of the whole image. A
// pixel belongs to the outline when its alpha exceeds the threshold.
float TrimParticleTexture(std::vector<Tamb::Point>& out, const uint8_t* pPixels, int32_t nWidth, int32_t nHeight,
                          int32_t nPitch, int32_t nColumn, int32_t nColumns, int32_t nRow, int32_t nRows,
                          uint8_t uThreshold);

} // namespace Vell
