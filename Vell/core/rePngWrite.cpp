// PNG files in memory: stb_image_write's writer, compiled apart with its filter loops
// vectorized (see Vell/CMakeLists.txt), with zlib doing its deflate and checksums.
#include "Vell/core/rePngWrite.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <zlib.h>

namespace Vell {

namespace {

// At zlib's fastest level: a screenshot is written while the game waits. stb's own deflate is
// several times slower and its files larger. The buffer goes back to stb, which frees it with
// free().
unsigned char* PngDeflate(unsigned char* pData, int nSize, int* pOutSize, int)
{
    *pOutSize = 0;
    if (nSize < 0)
        return nullptr;
    z_stream z{};
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK)
        return nullptr;
    const uLong uBound = deflateBound(&z, uLong(nSize));
    auto* pOut = static_cast<unsigned char*>(std::malloc(uBound));
    int nResult = Z_MEM_ERROR;
    if (pOut)
    {
        z.next_in = pData;
        z.avail_in = uInt(nSize);
        z.next_out = pOut;
        z.avail_out = uInt(uBound);
        nResult = deflate(&z, Z_FINISH);
    }
    const uLong uOut = z.total_out;
    deflateEnd(&z);
    if (nResult != Z_STREAM_END || uOut > uLong(INT_MAX))
    {
        std::free(pOut);
        return nullptr;
    }
    *pOutSize = int(uOut);
    return pOut;
}

unsigned int PngCrc(unsigned char* pData, int nSize)
{
    return unsigned(crc32(0, pData, uInt(std::max(nSize, 0))));
}

} // namespace

} // namespace Vell

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STBIW_ZLIB_COMPRESS Vell::PngDeflate
#define STBIW_CRC32 Vell::PngCrc
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace Vell {

namespace {

void AppendToBlock(void* pContext, void* pData, int nSize)
{
    auto* pBlock = static_cast<Tamb::IBlock*>(pContext);
    const uint64_t uAt = pBlock->GetSize();
    if (nSize > 0 && pBlock->SetSize(uAt + uint64_t(nSize)) == nullptr)
        pBlock->Write(uAt, pData, uint64_t(nSize));
}

} // namespace

// stb writes through a callback that cannot fail; a short block tells a failed write.
bool EncodePngToBlock(const uint8_t* pPixels, int32_t nPitch, int32_t w, int32_t h, int32_t nChannels,
                      Tamb::BlockPtr& out)
{
    out = new Tamb::CMemBlock(0x4000);
    if (!stbi_write_png_to_func(&AppendToBlock, out.Get(), w, h, nChannels, pPixels, nPitch))
        return false;
    return out->GetSize() > 0;
}

} // namespace Vell
