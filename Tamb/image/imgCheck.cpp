#include "Tamb/image/imgCheck.h"

#include <algorithm>
#include <cstring>

#include "Tamb/image/imgDds.h"

namespace Tamb {

namespace {

uint32_t CheckLE16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t CheckLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t CheckBE32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Whether a TGA file of at least 18 bytes holds the pixels of its header's size and kind.
// Uncompressed rows take width x bits / 8 bytes (the TGA reader's rows); packets are walked.
bool TgaFits(const uint8_t* p, uint64_t uSize)
{
    const uint8_t uType = p[2];
    const uint64_t w = CheckLE16(p + 12), h = CheckLE16(p + 14);
    uint64_t uStart = 18 + uint64_t(p[0]);
    if (uType == 1 || uType == 9) // colour-mapped: the palette comes first
        uStart += uint64_t(CheckLE16(p + 5)) * ((uint64_t(p[7]) + 7) / 8);
    switch (uType)
    {
    case 1: case 2: case 3: return AddSat(uStart, w * p[16] / 8 * h) <= uSize;
    case 9: case 10: case 11:
        return uStart <= uSize && TgaRunsFill(p + uStart, uSize - uStart, w * h, (uint64_t(p[16]) + 7) / 8);
    default: return true; // no pixels
    }
}

// The fewest bytes of a BMP: the pixel rows from the data offset, each padded to 4 bytes but
// the last; 0 for the kinds the decoder does not read (run-length and embedded files).
uint64_t MinBmpBytes(const uint8_t* p, uint64_t uSize)
{
    if (uSize < 26)
        return 0;
    const uint32_t uHeader = CheckLE32(p + 14);
    uint64_t w, h, nBits;
    if (uHeader == 12)
    {
        w = CheckLE16(p + 18), h = CheckLE16(p + 20), nBits = CheckLE16(p + 24);
    }
    else
    {
        if (uSize < 34)
            return 0;
        const uint32_t uCompression = CheckLE32(p + 30);
        if (uCompression != 0 && uCompression != 3)
            return 0;
        const int32_t nHeight = int32_t(CheckLE32(p + 22));
        w = CheckLE32(p + 18), nBits = CheckLE16(p + 28);
        h = nHeight < 0 ? uint64_t(-int64_t(nHeight)) : uint64_t(nHeight);
    }
    if (w == 0 || h == 0)
        return 0;
    const uint64_t uStart = std::max<uint64_t>(CheckLE32(p + 10), AddSat(14, uHeader));
    const uint64_t uBits = MulSat(w, nBits);
    const uint64_t uRow = AddSat(uBits, 31) / 32 * 4;
    return AddSat(AddSat(uStart, MulSat(uRow, h - 1)), AddSat(uBits, 7) / 8);
}

// Whether the image data chunks of a PNG can inflate to the rows its header claims (a filter
// byte and the packed pixels each); true when the header is not one to judge by.
bool PngDataFits(const uint8_t* p, uint64_t uSize)
{
    if (uSize < 33 || CheckBE32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0)
        return true;
    const uint64_t w = CheckBE32(p + 16), h = CheckBE32(p + 20), nDepth = p[24];
    uint64_t nChannels;
    switch (p[25])
    {
    case 0: case 3: nChannels = 1; break;
    case 2: nChannels = 3; break;
    case 4: nChannels = 2; break;
    case 6: nChannels = 4; break;
    default: return true;
    }
    const uint64_t uRaw = MulSat(h, 1 + AddSat(MulSat(MulSat(w, nChannels), nDepth), 7) / 8);
    uint64_t uData = 0;
    for (uint64_t uAt = 8; uAt <= uSize && uSize - uAt >= 8;)
    {
        const uint64_t uLength = CheckBE32(p + uAt);
        if (std::memcmp(p + uAt + 4, "IDAT", 4) == 0)
            uData += std::min(uLength, uSize - uAt - 8);
        else if (std::memcmp(p + uAt + 4, "IEND", 4) == 0)
            break;
        uAt = AddSat(uAt, AddSat(uLength, 12));
    }
    // Deflate's longest match (258 bytes) costs two bits at the least.
    return uRaw / 1032 <= uData;
}

} // namespace

bool IsJpegStart(const uint8_t* p, uint64_t n)
{
    return n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
}

bool TgaRunsFill(const uint8_t* p, uint64_t n, uint64_t nPixels, uint64_t nPixelBytes)
{
    uint64_t uAt = 0;
    for (uint64_t uMade = 0; uMade < nPixels;)
    {
        if (uAt >= n)
            return false;
        const uint8_t uPacket = p[uAt++];
        const uint64_t nCount = std::min<uint64_t>((uPacket & 0x7F) + 1, nPixels - uMade);
        const uint64_t uBytes = (uPacket & 0x80) ? nPixelBytes : nCount * nPixelBytes;
        if (n - uAt < uBytes)
            return false;
        uAt += uBytes;
        uMade += nCount;
    }
    return true;
}

ErrorText CheckImageData(const void* pBytes, uint64_t uSize)
{
    const uint8_t* p = static_cast<const uint8_t*>(pBytes);
    if (p && (IsJpegStart(p, uSize) || (uSize >= 4 && CheckLE32(p) == uDdsMagic)))
        return nullptr;
    bool bFits;
    if (!p || uSize < 18)
        bFits = false;
    else if (p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G')
        bFits = PngDataFits(p, uSize);
    else if (p[0] == 'B' && p[1] == 'M')
        bFits = MinBmpBytes(p, uSize) <= uSize;
    else
        bFits = TgaFits(p, uSize);
    return bFits ? nullptr : ReturnError(errInvalidFormat, "%llu bytes cannot hold the image",
                                         static_cast<unsigned long long>(uSize));
}

} // namespace Tamb
