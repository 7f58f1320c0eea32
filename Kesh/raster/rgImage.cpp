// The image decoder of the grid images: stb_image's PNG, BMP and TGA readers, compiled here with
// file-local symbols (the renderer compiles its own copy). JPEG is left out: this release's JPEG
// reader is not safe on damaged files. The decoder fills what a short file lacks with whatever
// its buffers held, and reads its own locals where a pixel names a palette entry the file does
// not have: files too short for their header are refused before anything is allocated, buffers
// come zeroed, and this file is compiled with zeroed locals (missing entries read black).
#include "raster/rgImage.h"

#include <emmintrin.h>

#include <algorithm>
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

uint8_t GridChannelByte(float c)
{
    const double v = double(c) * 0.01;
    if (!(v > -9.2e18 && v < 9.2e18))
        return v > 0 ? 0xFF : 0;
    return uint8_t(uint64_t(int64_t(v)));
}

namespace {

// Cells [0, n) of one channel as bytes, sixteen a step: within the int32 range a 32-bit
// truncation has the 64-bit one's low bits; a step with any lane outside it (or NaN) takes the
// cell rule.
void ChannelRow(const float* c, uint8_t* out, int64_t n)
{
    const __m128d vK = _mm_set1_pd(0.01);
    const __m128i vOff = _mm_set1_epi32(INT32_MIN), vByte = _mm_set1_epi32(0xFF);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16)
    {
        __m128i t[4];
        __m128i bad = _mm_setzero_si128();
        for (int k = 0; k < 4; ++k)
        {
            const __m128 f = _mm_loadu_ps(c + i + 4 * k);
            const __m128i lo = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(f), vK));
            const __m128i hi = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(f, f)), vK));
            t[k] = _mm_unpacklo_epi64(lo, hi);
            bad = _mm_or_si128(bad, _mm_cmpeq_epi32(t[k], vOff));
        }
        if (_mm_movemask_epi8(bad))
        {
            for (int64_t k = i; k < i + 16; ++k)
                out[k] = GridChannelByte(c[k]);
            continue;
        }
        const __m128i w0 = _mm_packs_epi32(_mm_and_si128(t[0], vByte), _mm_and_si128(t[1], vByte));
        const __m128i w1 = _mm_packs_epi32(_mm_and_si128(t[2], vByte), _mm_and_si128(t[3], vByte));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(w0, w1));
    }
    for (; i < n; ++i)
        out[i] = GridChannelByte(c[i]);
}

} // namespace

void GridChannelBytes(const float* const* ppChannels, int nChannels, int64_t nCells, uint8_t* pOut)
{
    if (nChannels == 1)
    {
        ChannelRow(ppChannels[0], pOut, nCells);
        return;
    }
    constexpr int64_t nChunk = 512;
    alignas(16) uint8_t aRows[4][nChunk];
    for (int64_t i0 = 0; i0 < nCells; i0 += nChunk)
    {
        const int64_t m = std::min(nChunk, nCells - i0);
        for (int k = 0; k < nChannels; ++k)
            ChannelRow(ppChannels[k] + i0, aRows[k], m);
        uint8_t* out = pOut + i0 * nChannels;
        if (nChannels == 4)
            for (int64_t j = 0; j < m; ++j)
            {
                const uint32_t v = uint32_t(aRows[0][j]) | uint32_t(aRows[1][j]) << 8 | uint32_t(aRows[2][j]) << 16 |
                                   uint32_t(aRows[3][j]) << 24;
                std::memcpy(out + 4 * j, &v, 4);
            }
        else
        {
            // Four bytes a pixel, the fourth overwritten by the next pixel; the last one bytewise.
            for (int64_t j = 0; j + 1 < m; ++j)
            {
                const uint32_t v = uint32_t(aRows[0][j]) | uint32_t(aRows[1][j]) << 8 | uint32_t(aRows[2][j]) << 16;
                std::memcpy(out + 3 * j, &v, 4);
            }
            for (int k = 0; k < 3; ++k)
                out[3 * (m - 1) + k] = aRows[k][m - 1];
        }
    }
}

} // namespace Kesh
