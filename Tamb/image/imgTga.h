// TGA writers: uncompressed 8-, 24- and 32-bit files, rows stored bottom-up.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"
#include "Tamb/fs/fsBlock.h"

namespace Tamb {

// Source rows run top-down, nPitch bytes apart, with nBits / 8 bytes a pixel whose byte order is
// kept (B G R A for memory pixels). 8 bits write grey, 24 colour, 32 colour with alpha when
// bKeepAlpha, else the first three bytes of each pixel (a 24-bit file). "Invalid Parameter" for other bits,
// alpha kept below 32 bits, no target or pixels, or sizes a TGA cannot hold; else the block's
// error. The block ends with the file's size.
ErrorText EncodeTga(BlockPtr target, const void* pPixels, int32_t nWidth, int32_t nHeight, int32_t nPitch,
                    int32_t nBits, bool bKeepAlpha);

// A 32-bit TGA of tightly packed 32-bit pixels (the passability dump, cubemap exports).
ErrorText WriteTga32(const void* pPixels, BlockPtr target, int32_t nWidth, int32_t nHeight);
inline ErrorText WriteTgaBlock(const uint32_t* pPixels, BlockPtr target, int32_t nWidth, int32_t nHeight)
{
    return WriteTga32(pPixels, static_cast<BlockPtr&&>(target), nWidth, nHeight);
}

} // namespace Tamb
