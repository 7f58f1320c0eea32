// The image decoder of the grid images: stb_image's PNG, BMP and TGA readers, compiled here with
// file-local symbols (the renderer compiles its own copy). JPEG is left out: this release's JPEG
// reader is not safe on damaged files. The decoder fills what a short file lacks with whatever
// its buffers held, and reads its own locals where a pixel names a palette entry the file does
// not have: files too short for their header are refused before anything is allocated, buffers
// come zeroed, and this file is compiled with zeroed locals (missing entries read black).
#include "raster/rgImage.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "Tamb/image/imgCheck.h"
#include "raster/rgGrid.h"

namespace {

// A damaged file may declare sizes far beyond its length; no accepted image needs more than a
// side of nMaxXMGridSide in four channels.
constexpr size_t kMaxDecodedBytes = size_t(Kesh::nMaxXMGridSide) * Kesh::nMaxXMGridSide * 4 + 4096;

void* GridStbMalloc(size_t n) { return n <= kMaxDecodedBytes ? std::calloc(1, n) : nullptr; }
void* GridStbRealloc(void* p, size_t n) { return n <= kMaxDecodedBytes ? std::realloc(p, n) : nullptr; }

} // namespace

#define STBI_MALLOC(n) GridStbMalloc(n)
#define STBI_REALLOC(p, n) GridStbRealloc(p, n)
#define STBI_FREE(p) std::free(p)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_MAX_DIMENSIONS 16384
#include <stb/stb_image.h>

namespace Kesh {

bool DecodeGridImage(const uint8_t* pData, size_t nSize, int32_t& nSide, int32_t& nChannels,
                     std::vector<uint8_t>& pixels)
{
    if (!pData || nSize == 0 || nSize > size_t(INT_MAX))
        return false;
    int w = 0, h = 0, n = 0;
    if (!stbi_info_from_memory(pData, int(nSize), &w, &h, &n) || w != h || w <= 0 || w > nMaxXMGridSide ||
        (n != 1 && n != 3 && n != 4) || Tamb::CheckImageData(pData, nSize))
        return false;
    int w2 = 0, h2 = 0, n2 = 0;
    stbi_uc* p = stbi_load_from_memory(pData, int(nSize), &w2, &h2, &n2, 0);
    if (!p)
        return false;
    const bool bOk = w2 == w && h2 == h && n2 == n;
    if (bOk)
    {
        pixels.assign(p, p + size_t(w) * size_t(h) * size_t(n));
        nSide = w;
        nChannels = n;
    }
    stbi_image_free(p);
    return bOk;
}

} // namespace Kesh
