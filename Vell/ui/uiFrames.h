// Nine-part frames and tiled images, written as ordinary image records (game thread, inside a
// build). Scales are thousandths: 1000 draws a texel as a pixel.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

namespace Vell::UIL {

struct FrameArgs
{
    const char* szImage = "";
    Tamb::Box dest;
    int32_t nRows = 1, nColumns = 1, nRow = 1, nColumn = 1;
    Tamb::Box margins; // min.x left, min.y top, max.x right, max.y bottom (texels)
    bool bStretch = false, bHollow = false;
    int32_t anScale[2] = {1000, 1000};
    bool bFlipX = false, bFlipY = false;
};

// One cell of a grid image cut by its margins into corners, edges and centre.
void WriteFrame(const FrameArgs& a);
// The source over the destination, stretched or tiled per axis.
void WriteTiledImage(const char* szImage, bool bStretchX, bool bStretchY, const Tamb::Box& dest, const Tamb::Box& src,
                     const int32_t* pScale, uint32_t uColor, uint8_t uDesaturation, bool bFlipX, bool bFlipY);
void WriteImageTiles(const char* szImage, bool bStretchX, bool bStretchY, const Tamb::Box& dest, const Tamb::Box& src,
                     const int32_t* pScale, uint32_t uColor, uint8_t uDesaturation, bool bFlipX, bool bFlipY);

} // namespace Vell::UIL
