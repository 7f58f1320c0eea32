// Pixel rectangles between the plain formats (3 BGRA8, 4 B5G6R5, 5 A1R5G5B5, 9 BGRX8, 10 BGR8,
// 11 R8), DXT blocks (0 DXT1, 1 DXT3, 2 DXT5) to plain pixels, and plain pixels to DXT blocks in
// "CPU Task" slices. Block coding is libsquish's.
//
// Every conversion takes (width, height, source format, source pitch, source, destination
// format, destination pitch, destination); a pitch is the byte distance of two pixel rows, also
// for block data (a block row spans four pitches). Conversions touch only the pixels inside
// width x height: a partial block at the right or bottom edge is read whole from block data but
// written only where it covers the rectangle, and compressed from the pixels it covers.
#pragma once

#include <cstdint>

#include "Tamb/base/tbTask.h"

namespace Vell {

// Bytes a pixel of a plain format; a block's bytes / 4 for the block formats; 1 otherwise.
int32_t ElementBytes(int32_t nFormat);

// Chooses one of the three below; block to block and unsupported formats convert nothing.
void ConvertPixels(int32_t nWidth, int32_t nHeight, int32_t nSrcFormat, int32_t nSrcPitch, const void* pSrc,
                   int32_t nDstFormat, int32_t nDstPitch, void* pDst);
// DXT blocks to a plain format (3, 4, 5, 9 or 10; others write nothing).
void ConvertImage(int32_t nWidth, int32_t nHeight, int32_t nSrcFormat, int32_t nSrcPitch, const void* pSrc,
                  int32_t nDstFormat, int32_t nDstPitch, void* pDst);
// Plain to plain (formats other than 3, 4, 5, 9, 10 read as one byte of red).
void ExpandRowsToBGRA8(int32_t nWidth, int32_t nHeight, int32_t nSrcFormat, int32_t nSrcPitch, const void* pSrc,
                       int32_t nDstFormat, int32_t nDstPitch, void* pDst);
// Plain pixels to DXT blocks on the calling thread; uExtraFlags are libsquish options.
void CompressBlocks(int32_t nWidth, int32_t nHeight, int32_t nSrcFormat, int32_t nSrcPitch, const void* pSrc,
                    int32_t nDstFormat, int32_t nDstPitch, void* pDst, uint32_t uExtraFlags);
// The whole block rows (height / 4 of them) in up to 32 slices on the "CPU Task" queue; the
// caller runs tasks of the queue while it waits. Returns the number of slices queued.
int32_t CompressBlocksParallel(int32_t nWidth, int32_t nHeight, int32_t nSrcFormat, int32_t nSrcPitch,
                               const void* pSrc, int32_t nDstFormat, int32_t nDstPitch, void* pDst);

// One slice of a parallel compression.
class ConvertTask : public Tamb::Task
{
public:
    void Run() override;

    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nSrcFormat = 0;
    int32_t m_nSrcPitch = 0;
    const void* m_pSrc = nullptr;
    int32_t m_nDstFormat = 0;
    int32_t m_nDstPitch = 0;
    void* m_pDst = nullptr;
    uint32_t m_uExtraFlags = 0;
};

} // namespace Vell
