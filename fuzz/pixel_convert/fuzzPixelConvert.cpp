// Pixel rectangles through the conversions, in buffers sized as their callers size them: block
// data of whole blocks at a pitch that holds a block row in four pixel rows, plain rows of
// width pixels (the last row no longer), pitches beyond that and, for plain sources, upward
// (negative). Header bytes: operation, width, height, source and destination format, source and
// destination pitch slack (bit 7 of the source's: rows upward), libsquish flags; the rest fills
// the source. Checks: a plain rectangle converted to BGRA8, back to its own format and again
// gives the same pixels; parallel compression of the whole block rows equals one-thread
// compression with no extra flags.
#include <squish.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Vell/assets/vaPixelConvert.h"

namespace {

constexpr int32_t nMaxSide = 40;

void Check(bool b)
{
    if (!b)
        __builtin_trap();
}

bool IsBlock(int32_t f)
{
    return f >= 0 && f <= 2;
}

// The smallest pitch a caller hands over for a row of the format, and the bytes a rectangle
// at that pitch takes (rows counted as the conversion walks them).
int32_t MinPitch(int32_t f, int32_t w)
{
    return IsBlock(f) ? (w + 3) / 4 * Vell::ElementBytes(f) : w * Vell::ElementBytes(f);
}

size_t Bytes(int32_t f, int32_t w, int32_t h, int32_t nPitch)
{
    const size_t p = size_t(nPitch < 0 ? -nPitch : nPitch);
    if (IsBlock(f))
        return size_t(4) * p * size_t((h + 3) / 4 - 1) + size_t((w + 3) / 4) * 4 * size_t(Vell::ElementBytes(f));
    return p * size_t(h - 1) + size_t(w) * size_t(Vell::ElementBytes(f));
}

// A buffer of exactly the bytes the rectangle takes at its pitch.
struct Rect
{
    std::vector<uint8_t> buf;
    int32_t nPitch = 0;
};

void Make(Rect& r, int32_t f, int32_t w, int32_t h, int32_t nPitch, const uint8_t* pFill, size_t uFill)
{
    r.nPitch = nPitch;
    r.buf.assign(Bytes(f, w, h, nPitch), 0);
    for (size_t i = 0; i < r.buf.size() && uFill; ++i)
        r.buf[i] = pFill[i % uFill];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    const int32_t nOp = data[0] % 5;
    const int32_t w = 1 + data[1] % nMaxSide, h = 1 + data[2] % nMaxSide;
    // Every id up to 12: the unsupported ones must convert nothing and touch nothing.
    const int32_t nSrc = data[3] % 13, nDst = data[4] % 13;
    const bool bUpward = (data[5] & 0x80) != 0;
    const int32_t nSrcSlack = data[5] & 0x1F, nDstSlack = data[6] & 0x1F;
    const uint32_t uFlags = (uint32_t(data[7]) << 3) & (squish::kColourClusterFit | squish::kColourRangeFit |
                                                        squish::kWeightColourByAlpha |
                                                        squish::kColourIterativeClusterFit);
    const uint8_t* pFill = data + 8;
    const size_t uFill = size - 8;

    Rect src, dst;
    int32_t nSrcPitch = MinPitch(nSrc, w) + nSrcSlack;
    // Plain images may come bottom row first; block data is read top down.
    if (bUpward && !IsBlock(nSrc))
        nSrcPitch = -nSrcPitch;
    Make(src, nSrc, w, h, nSrcPitch, pFill, uFill);
    const int32_t nDstPitch = MinPitch(nDst, w) + nDstSlack;
    Make(dst, nDst, w, h, nDstPitch, nullptr, 0);
    // Rows going upward start at the last row in memory.
    const uint8_t* pSrc = src.nPitch < 0 ? src.buf.data() + size_t(-src.nPitch) * size_t(h - 1) : src.buf.data();
    uint8_t* pDst = dst.buf.data();

    switch (nOp)
    {
    case 0: Vell::ConvertPixels(w, h, nSrc, nSrcPitch, pSrc, nDst, nDstPitch, pDst); break;
    case 1:
        if (IsBlock(nSrc))
            Vell::ConvertImage(w, h, nSrc, nSrcPitch, pSrc, nDst, nDstPitch, pDst);
        break;
    case 2:
        if (!IsBlock(nSrc) && !IsBlock(nDst))
        {
            Vell::ExpandRowsToBGRA8(w, h, nSrc, nSrcPitch, pSrc, nDst, nDstPitch, pDst);
            // Through BGRA8 and back: the narrow formats keep their bits.
            const int32_t f = nSrc;
            if (f == 3 || f == 4 || f == 5 || f == 9 || f == 10)
            {
                std::vector<uint8_t> a(size_t(w) * size_t(h) * 4), b(size_t(w) * size_t(h) * 4);
                std::vector<uint8_t> back(Bytes(f, w, h, MinPitch(f, w)));
                Vell::ExpandRowsToBGRA8(w, h, f, nSrcPitch, pSrc, 3, w * 4, a.data());
                Vell::ExpandRowsToBGRA8(w, h, 3, w * 4, a.data(), f, MinPitch(f, w), back.data());
                Vell::ExpandRowsToBGRA8(w, h, f, MinPitch(f, w), back.data(), 3, w * 4, b.data());
                Check(a == b);
            }
        }
        break;
    case 3:
        if (!IsBlock(nSrc) && IsBlock(nDst))
            Vell::CompressBlocks(w, h, nSrc, nSrcPitch, pSrc, nDst, nDstPitch, pDst, uFlags);
        break;
    case 4:
        if (!IsBlock(nSrc) && IsBlock(nDst))
        {
            const int32_t n = Vell::CompressBlocksParallel(w, h, nSrc, nSrcPitch, pSrc, nDst, nDstPitch, pDst);
            Check(n == (h / 4 < 32 ? h / 4 : 32));
            if (h >= 4)
            {
                Rect one;
                Make(one, nDst, w, h / 4 * 4, nDstPitch, nullptr, 0);
                Vell::CompressBlocks(w, h / 4 * 4, nSrc, nSrcPitch, pSrc, nDst, nDstPitch, one.buf.data(), 0);
                Check(std::memcmp(one.buf.data(), pDst, one.buf.size()) == 0);
            }
        }
        break;
    }
    return 0;
}
