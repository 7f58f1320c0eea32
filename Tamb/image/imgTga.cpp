/*
 * Writes uncompressed TGA files into a block: an 18-byte header, then the rows in reverse order.
 * The block gets its final size before anything is written, so rows can be placed by offset in any
 * order. The 32-bit helper only fills in the arguments for tightly packed pixels with alpha.
 */
#include "Tamb/image/imgTga.h"

#include <cstring>
#include <vector>

namespace Tamb {

ErrorText EncodeTga(BlockPtr target, const void* pPixels, int32_t nWidth, int32_t nHeight, int32_t nPitch,
                    int32_t nBits, bool bKeepAlpha)
{
    if (!target)
        return ReturnError(errInvalidParameter, "no target");
    // Width and height are stored in 16 bits each, hence the 0xFFFF limit. Null pixels pass only
    // when the image is empty.
    if ((nBits != 8 && nBits != 24 && nBits != 32) || (bKeepAlpha && nBits != 32) || nWidth < 0 || nHeight < 0 ||
        nWidth > 0xFFFF || nHeight > 0xFFFF || (!pPixels && nWidth && nHeight))
        return ReturnError(errInvalidParameter, "%d x %d, %d bits", nWidth, nHeight, nBits);

    // Bytes per stored pixel: 32 bits without alpha shrink to 3.
    const uint32_t uOut = nBits == 32 && !bKeepAlpha ? 3 : uint32_t(nBits) / 8;
    const uint64_t uRowBytes = uint64_t(nWidth) * uOut;
    uint8_t aHeader[18] = {};
    // Type 3 is uncompressed grey, type 2 uncompressed colour.
    aHeader[2] = uOut == 1 ? 3 : 2;
    aHeader[12] = uint8_t(nWidth);
    aHeader[13] = uint8_t(nWidth >> 8);
    aHeader[14] = uint8_t(nHeight);
    aHeader[15] = uint8_t(nHeight >> 8);
    aHeader[16] = uint8_t(8 * uOut);
    if (ErrorText e = target->SetSize(sizeof(aHeader) + uRowBytes * uint64_t(nHeight)))
        return e;
    if (ErrorText e = target->Write(0, aHeader, sizeof(aHeader)))
        return e;

    // A memory block is filled in place; any other gets one row at a time.
    uint8_t* pDirect = static_cast<uint8_t*>(target->GetData());
    std::vector<uint8_t> row(pDirect ? 0 : size_t(uRowBytes));
    const uint8_t* pSrcBase = static_cast<const uint8_t*>(pPixels);
    for (int32_t y = 0; y < nHeight; ++y)
    {
        // Source row 0 goes last: with height 2 it lands at 18 + uRowBytes and row 1 at 18.
        const uint64_t uAt = sizeof(aHeader) + uint64_t(nHeight - 1 - y) * uRowBytes;
        uint8_t* pDst = pDirect ? pDirect + uAt : row.data();
        // The signed offset lets a negative pitch walk the source upwards.
        const uint8_t* pSrc = pSrcBase + ptrdiff_t(y) * nPitch;
        // Pixels stored as they are written (all but 32 bits dropping alpha) copy whole rows.
        if (uOut == uint32_t(nBits) / 8)
            std::memcpy(pDst, pSrc, size_t(uRowBytes));
        else
            for (int32_t x = 0; x < nWidth; ++x, pSrc += nBits / 8)
                for (uint32_t c = 0; c < uOut; ++c)
                    *pDst++ = pSrc[c];
        if (!pDirect)
            if (ErrorText e = target->Write(uAt, row.data(), uRowBytes))
                return e;
    }
    return nullptr;
}

ErrorText WriteTga32(const void* pPixels, BlockPtr target, int32_t nWidth, int32_t nHeight)
{
    return EncodeTga(static_cast<BlockPtr&&>(target), pPixels, nWidth, nHeight, nWidth * 4, 32, true);
}

} // namespace Tamb
