/*
 * Converts pixel rectangles by way of one common form, 8-bit red, green, blue and alpha.
 * ConvertPixels picks the route from the two format numbers: blocks are decoded and written as
 * plain pixels, plain pixels are rewritten one by one, or plain pixels are gathered into 4x4
 * blocks and compressed. ReadPlain and WritePlain hold the plain layouts for all three routes, so
 * a format change belongs there and in ElementBytes. The parallel compression cuts the image into
 * slices of whole block rows, each a task that runs CompressBlocks on its own part of the output.
 */
#include "Vell/assets/vaPixelConvert.h"

#include <squish.h>

#include <algorithm>
#include <cstddef>

namespace Vell {

namespace {

struct Rgba
{
    uint32_t r, g, b, a;
};

// Repeats the top bits in the low ones so that the full range is reached: 31 gives 248 | 7 = 255,
// where a bare shift would stop at 248. Shifting right by 3 returns the original value.
inline uint32_t Widen5(uint32_t v)
{
    return (v << 3) | (v >> 2);
}

inline uint32_t Widen6(uint32_t v)
{
    return (v << 2) | (v >> 4);
}

// Built from single bytes, so the source needs no alignment and the host's byte order does not
// matter.
inline uint32_t Le16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

inline bool IsBlockFormat(int32_t n)
{
    return n >= 0 && n <= 2;
}

// Wider than what WritesFormat accepts: 11 can be read but not written.
inline bool IsPlainSource(int32_t n)
{
    return (n >= 3 && n <= 5) || (n >= 9 && n <= 11);
}

// A plain pixel as the expansion reads it (any unknown format: one byte of red).
inline Rgba ReadPlain(int32_t nFormat, const uint8_t* s)
{
    switch (nFormat)
    {
    // Memory order is blue, green, red, so the indices run backwards to fill the red-first struct.
    case 3: return {s[2], s[1], s[0], s[3]};
    case 4:
    {
        const uint32_t v = Le16(s);
        return {Widen5(v >> 11), Widen6(v >> 5 & 0x3F), Widen5(v & 0x1F), 255};
    }
    case 5:
    {
        const uint32_t v = Le16(s);
        // The single alpha bit becomes fully opaque or fully clear.
        return {Widen5(v >> 10 & 0x1F), Widen5(v >> 5 & 0x1F), Widen5(v & 0x1F), (v & 0x8000) ? 255u : 0u};
    }
    case 9:
    case 10: return {s[2], s[1], s[0], 255};
    default: return {s[0], 0, 0, 255};
    }
}

// Writes one pixel in a plain destination format; false for formats that take nothing.
inline bool WritesFormat(int32_t nFormat)
{
    return nFormat == 3 || nFormat == 4 || nFormat == 5 || nFormat == 9 || nFormat == 10;
}

inline void WritePlain(int32_t nFormat, uint8_t* d, const Rgba& c)
{
    switch (nFormat)
    {
    case 3: d[0] = uint8_t(c.b), d[1] = uint8_t(c.g), d[2] = uint8_t(c.r), d[3] = uint8_t(c.a); break;
    case 4:
    {
        // Low bits are cut off, not rounded: red 200, green 100, blue 50 become 25, 25, 6, packed
        // as 0xCB26 and stored as the bytes 0x26, 0xCB.
        const uint32_t v = (c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3);
        d[0] = uint8_t(v), d[1] = uint8_t(v >> 8);
        break;
    }
    case 5:
    {
        // Alpha is reduced to one bit at the midpoint: 128 sets it, 127 clears it.
        const uint32_t v = (c.a > 127 ? 0x8000u : 0u) | (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3);
        d[0] = uint8_t(v), d[1] = uint8_t(v >> 8);
        break;
    }
    case 9: d[0] = uint8_t(c.b), d[1] = uint8_t(c.g), d[2] = uint8_t(c.r), d[3] = 255; break;
    case 10: d[0] = uint8_t(c.b), d[1] = uint8_t(c.g), d[2] = uint8_t(c.r); break;
    default: break;
    }
}

// Every format other than 1 and 2 falls to DXT1, so callers have to pass a block format.
inline int SquishMode(int32_t nFormat)
{
    return nFormat == 1 ? squish::kDxt3 : nFormat == 2 ? squish::kDxt5 : squish::kDxt1;
}

// A pointer moved by a signed byte count (pitches may be negative for bottom-up rows).
template <class T>
inline T* Offset(T* p, int64_t nBytes)
{
    return p + static_cast<ptrdiff_t>(nBytes);
}

} // namespace

// Callers multiply the block formats' value by 4 to get the block size: 8 bytes for DXT1, 16 for
// DXT3 and DXT5.
int32_t ElementBytes(int32_t nFormat)
{
    switch (nFormat)
    {
    case 0: case 4: case 5: case 41: return 2;
    case 1: case 2: case 3: case 9: case 42: return 4;
    case 10: return 3;
    default: return 1;
    }
}

void ConvertPixels(int32_t nWidth, int32_t nHeight, int32_t nSrcFormat, int32_t nSrcPitch, const void* pSrc,
                   int32_t nDstFormat, int32_t nDstPitch, void* pDst)
{
    const bool bSrcBlock = IsBlockFormat(nSrcFormat);
    if (!bSrcBlock && !IsPlainSource(nSrcFormat))
        return;
    const bool bDstBlock = IsBlockFormat(nDstFormat);
    // Block destinations are exempted first; among the rest only 3, 4, 5, 9 and 10 remain, the
    // same set that WritesFormat accepts.
    const bool bDstUnsupported =
        !bDstBlock && (nDstFormat < 0 || (nDstFormat >= 6 && nDstFormat <= 8) || nDstFormat > 10);
    if ((bSrcBlock && bDstBlock) || bDstUnsupported)
        return;
    if (bSrcBlock)
        ConvertImage(nWidth, nHeight, nSrcFormat, nSrcPitch, pSrc, nDstFormat, nDstPitch, pDst);
    else if (bDstBlock)
        CompressBlocksParallel(nWidth, nHeight, nSrcFormat, nSrcPitch, pSrc, nDstFormat, nDstPitch, pDst);
    else
        ExpandRowsToBGRA8(nWidth, nHeight, nSrcFormat, nSrcPitch, pSrc, nDstFormat, nDstPitch, pDst);
}

// Decodes each block into a 64-byte scratch buffer in red-first order, then lets WritePlain
// reorder and pack the pixels.
void ConvertImage(int32_t nWidth, int32_t nHeight, int32_t nSrcFormat, int32_t nSrcPitch, const void* pSrc,
                  int32_t nDstFormat, int32_t nDstPitch, void* pDst)
{
    if (nWidth <= 0 || nHeight <= 0 || !pSrc || !pDst || !WritesFormat(nDstFormat))
        return;
    const int nMode = SquishMode(nSrcFormat);
    const int32_t nSrcBlock = 4 * ElementBytes(nSrcFormat);
    const int32_t nDstBytes = ElementBytes(nDstFormat);
    const auto* pIn = static_cast<const uint8_t*>(pSrc);
    auto* pOut = static_cast<uint8_t*>(pDst);
    uint8_t aRgba[64];
    // Rounds up so that partial blocks are included: a width of 10 gives 3 blocks, the last of
    // which writes 2 columns.
    for (int32_t by = 0; by < (nHeight + 3) / 4; ++by)
        for (int32_t bx = 0; bx < (nWidth + 3) / 4; ++bx)
        {
            // A block row lies four pixel-row pitches below the previous one. The 64-bit factors
            // keep large images from overflowing the product.
            squish::Decompress(aRgba, Offset(pIn, int64_t(4) * by * nSrcPitch + int64_t(bx) * nSrcBlock), nMode);
            // The destination holds width x height pixels: an edge block writes what it covers.
            const int32_t nRows = std::min(4, nHeight - 4 * by), nCols = std::min(4, nWidth - 4 * bx);
            for (int32_t y = 0; y < nRows; ++y)
            {
                uint8_t* d = Offset(pOut, int64_t(4 * by + y) * nDstPitch + int64_t(4 * bx) * nDstBytes);
                for (int32_t x = 0; x < nCols; ++x, d += nDstBytes)
                {
                    const uint8_t* s = aRgba + 4 * (4 * y + x);
                    WritePlain(nDstFormat, d, {s[0], s[1], s[2], s[3]});
                }
            }
        }
}

// Despite the name, the output may be any format WritePlain knows, not just BGRA8. Both pointers
// advance by their own pitch, so padding at the row ends is skipped and left untouched.
void ExpandRowsToBGRA8(int32_t nWidth, int32_t nHeight, int32_t nSrcFormat, int32_t nSrcPitch, const void* pSrc,
                       int32_t nDstFormat, int32_t nDstPitch, void* pDst)
{
    if (nWidth <= 0 || nHeight <= 0 || !pSrc || !pDst || !WritesFormat(nDstFormat))
        return;
    const int32_t nSrcBytes = ElementBytes(nSrcFormat), nDstBytes = ElementBytes(nDstFormat);
    const auto* pRow = static_cast<const uint8_t*>(pSrc);
    auto* pOutRow = static_cast<uint8_t*>(pDst);
    for (int32_t y = 0; y < nHeight; ++y, pRow = Offset(pRow, nSrcPitch), pOutRow = Offset(pOutRow, nDstPitch))
    {
        const uint8_t* s = pRow;
        uint8_t* d = pOutRow;
        for (int32_t x = 0; x < nWidth; ++x, s += nSrcBytes, d += nDstBytes)
            WritePlain(nDstFormat, d, ReadPlain(nSrcFormat, s));
    }
}

void CompressBlocks(int32_t nWidth, int32_t nHeight, int32_t nSrcFormat, int32_t nSrcPitch, const void* pSrc,
                    int32_t nDstFormat, int32_t nDstPitch, void* pDst, uint32_t uExtraFlags)
{
    if (nWidth <= 0 || nHeight <= 0 || !pSrc || !pDst)
        return;
    // The extra flags choose the fit, never the block format or the byte order.
    constexpr uint32_t uModeFlags =
        squish::kDxt1 | squish::kDxt3 | squish::kDxt5 | squish::kBc4 | squish::kBc5 | squish::kSourceBGRA;
    // An extra flag for another block format would conflict with the chosen mode, and the BGRA
    // flag would swap red and blue, since the scratch pixels are already red-first.
    const int nFlags = SquishMode(nDstFormat) | int(uExtraFlags & ~uModeFlags);
    const int32_t nSrcBytes = ElementBytes(nSrcFormat);
    const int32_t nDstBlock = 4 * ElementBytes(nDstFormat);
    const auto* pIn = static_cast<const uint8_t*>(pSrc);
    auto* pOut = static_cast<uint8_t*>(pDst);
    uint8_t aRgba[64];
    for (int32_t by = 0; by < (nHeight + 3) / 4; ++by)
        for (int32_t bx = 0; bx < (nWidth + 3) / 4; ++bx)
        {
            // Only the pixels inside the rectangle are read; the rest of an edge block is masked
            // out of the fit.
            const int32_t nRows = std::min(4, nHeight - 4 * by), nCols = std::min(4, nWidth - 4 * bx);
            int nMask = 0;
            // Clears what the previous block left behind, so pixels outside the image hold a fixed
            // value.
            std::fill(std::begin(aRgba), std::end(aRgba), uint8_t(0));
            for (int32_t y = 0; y < nRows; ++y)
            {
                const uint8_t* s = Offset(pIn, int64_t(4 * by + y) * nSrcPitch + int64_t(4 * bx) * nSrcBytes);
                for (int32_t x = 0; x < nCols; ++x, s += nSrcBytes)
                {
                    const Rgba c = ReadPlain(nSrcFormat, s);
                    uint8_t* p = aRgba + 4 * (4 * y + x);
                    p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b), p[3] = uint8_t(c.a);
                    // One bit per pixel, row by row: a block with only its two left columns inside
                    // the image gets the mask 0x3333.
                    nMask |= 1 << (4 * y + x);
                }
            }
            squish::CompressMasked(aRgba, nMask, Offset(pOut, int64_t(4) * by * nDstPitch + int64_t(bx) * nDstBlock),
                                   nFlags);
        }
}

void ConvertTask::Run()
{
    CompressBlocks(m_nWidth, m_nHeight, m_nSrcFormat, m_nSrcPitch, m_pSrc, m_nDstFormat, m_nDstPitch, m_pDst,
                   m_uExtraFlags);
}

int32_t CompressBlocksParallel(int32_t nWidth, int32_t nHeight, int32_t nSrcFormat, int32_t nSrcPitch,
                               const void* pSrc, int32_t nDstFormat, int32_t nDstPitch, void* pDst)
{
    constexpr int32_t nSlices = 32;
    // Rounds down, unlike CompressBlocks: a height of 10 gives 2 block rows, and the last two
    // pixel rows are not compressed here.
    const int32_t nBlockRows = nHeight / 4;
    if (nWidth <= 0 || nBlockRows <= 0 || !pSrc || !pDst)
        return 0;
    // The tasks live on this stack frame, so the wait at the end has to finish before the function
    // returns.
    ConvertTask aTasks[nSlices];
    Tamb::Task* apDeps[nSlices];
    int32_t nQueued = 0;
    for (int32_t i = 0; i < nSlices; ++i)
    {
        // Spreads the rows evenly: 100 block rows give slices of 3 or 4. Each slice starts where
        // the one before ended, so none is skipped or done twice. The 64-bit product avoids
        // overflow.
        const int32_t nFirst = int32_t(int64_t(i) * nBlockRows / nSlices);
        const int32_t nEnd = int32_t(int64_t(i + 1) * nBlockRows / nSlices);
        // With fewer than 32 block rows some slices are empty: 5 rows queue 5 tasks of one row
        // each. The last slice is never empty, so at least one task is queued.
        if (nEnd <= nFirst)
            continue;
        ConvertTask& t = aTasks[nQueued];
        t.m_nWidth = nWidth;
        t.m_nHeight = 4 * (nEnd - nFirst);
        t.m_nSrcFormat = nSrcFormat;
        t.m_nSrcPitch = nSrcPitch;
        // Source and destination both start on a block row boundary, so the slices write separate
        // rows and need no lock.
        t.m_pSrc = Offset(static_cast<const uint8_t*>(pSrc), int64_t(4) * nFirst * nSrcPitch);
        t.m_nDstFormat = nDstFormat;
        t.m_nDstPitch = nDstPitch;
        t.m_pDst = Offset(static_cast<uint8_t*>(pDst), int64_t(4) * nFirst * nDstPitch);
        apDeps[nQueued++] = &t;
    }
    Tamb::Task join;
    Tamb::g_CPUTaskQueue.Push(&join, apDeps, nQueued, true);
    Tamb::WaitForTask(&join);
    return nQueued;
}

} // namespace Vell
