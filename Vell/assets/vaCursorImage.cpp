#include "assets/vaCursorImage.h"

#include <strings.h>

#include <climits>
#include <cstring>

#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include "Kesh/input/inCursor.h"
#include "Tamb/fs/fsFileSystem.h"

namespace Vell {

namespace {

uint32_t ReadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One channel of a DDS pixel under its mask, scaled to 8 bits.
uint32_t Channel(uint32_t uPixel, uint32_t uMask, uint32_t uDefault)
{
    if (!uMask)
        return uDefault;
    const int nShift = __builtin_ctz(uMask);
    const uint32_t uMax = uMask >> nShift;
    return uint32_t((uint64_t((uPixel & uMask) >> nShift) * 255 + uMax / 2) / uMax);
}

// Uncompressed 32-bit DDS files only; compressed ones are left to the full texture readers.
bool DecodeDds(const uint8_t* p, size_t n, CursorImage& out)
{
    constexpr size_t nHeader = 4 + 124;
    if (n < nHeader || ReadLE32(p + 4) != 124)
        return false;
    const uint32_t uHeight = ReadLE32(p + 12);
    const uint32_t uWidth = ReadLE32(p + 16);
    const uint8_t* pf = p + 4 + 72; // the pixel format record
    const uint32_t uFlags = ReadLE32(pf + 4);
    const uint32_t uBits = ReadLE32(pf + 12);
    constexpr uint32_t uDdpfRgb = 0x40, uDdpfAlphaPixels = 0x1, uDdpfFourCC = 0x4;
    if ((uFlags & uDdpfFourCC) || !(uFlags & uDdpfRgb) || uBits != 32)
        return false;
    if (uWidth == 0 || uHeight == 0 || uWidth > uint32_t(nMaxCursorImageSide) || uHeight > uint32_t(nMaxCursorImageSide))
        return false;
    const size_t nPixels = size_t(uWidth) * uHeight;
    if ((n - nHeader) / 4 < nPixels)
        return false;
    const uint32_t uR = ReadLE32(pf + 16), uG = ReadLE32(pf + 20), uB = ReadLE32(pf + 24);
    const uint32_t uA = (uFlags & uDdpfAlphaPixels) ? ReadLE32(pf + 28) : 0;
    out.nWidth = int32_t(uWidth);
    out.nHeight = int32_t(uHeight);
    out.aPixels.resize(nPixels);
    for (size_t i = 0; i < nPixels; ++i)
    {
        const uint32_t v = ReadLE32(p + nHeader + 4 * i);
        out.aPixels[i] = Channel(v, uA, 255) << 24 | Channel(v, uR, 0) << 16 | Channel(v, uG, 0) << 8 | Channel(v, uB, 0);
    }
    return true;
}

bool ReadWholeFile(const char* szPath, std::vector<uint8_t>& bytes)
{
    Tamb::BlockPtr pFile;
    if (FS::Open(pFile, szPath, FS::OpenRead | FS::OpenShareRead) || !pFile)
        return false;
    const uint64_t uSize = pFile->GetSize();
    if (uSize == 0 || uSize > nMaxCursorFileBytes)
        return false;
    bytes.resize(size_t(uSize));
    return !pFile->Read(0, bytes.data(), uSize);
}

bool EndsWithNoCase(const std::string& s, const char* szEnd)
{
    const size_t n = std::strlen(szEnd);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, szEnd) == 0;
}

} // namespace

bool DecodeCursorImage(const uint8_t* pData, size_t nSize, CursorImage& out)
{
    out = CursorImage();
    if (!pData || nSize < 4)
        return false;
    if (std::memcmp(pData, "DDS ", 4) == 0)
        return DecodeDds(pData, nSize, out);
    if (nSize > size_t(INT_MAX))
        return false;
    int w = 0, h = 0, nComp = 0;
    unsigned char* pRgba = stbi_load_from_memory(pData, int(nSize), &w, &h, &nComp, 4);
    if (!pRgba)
        return false;
    if (w <= 0 || h <= 0 || w > nMaxCursorImageSide || h > nMaxCursorImageSide)
    {
        stbi_image_free(pRgba);
        return false;
    }
    out.nWidth = w;
    out.nHeight = h;
    out.aPixels.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < out.aPixels.size(); ++i)
    {
        const unsigned char* c = pRgba + 4 * i;
        out.aPixels[i] = uint32_t(c[3]) << 24 | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]);
    }
    stbi_image_free(pRgba);
    return true;
}

void FindHotSpot(const CursorImage& companion, int32_t& nX, int32_t& nY)
{
    int64_t nSumX = 0, nSumY = 0, nCount = 0;
    for (int32_t y = 0; y < companion.nHeight; ++y)
        for (int32_t x = 0; x < companion.nWidth; ++x)
            if (companion.aPixels[size_t(y) * size_t(companion.nWidth) + size_t(x)] & 0x00FFFFFFu)
            {
                nSumX += x;
                nSumY += y;
                ++nCount;
            }
    nX = nCount ? int32_t(nSumX / nCount) : 0;
    nY = nCount ? int32_t(nSumY / nCount) : 0;
}

std::string HotSpotPath(const char* szPath)
{
    std::string s = szPath ? szPath : "";
    if (EndsWithNoCase(s, ".tga") || EndsWithNoCase(s, ".dds"))
        s.replace(s.size() - 4, 4, ".hotspot");
    return s;
}

Plat::CursorHandle LoadCursorFromImageFile(const char* szPath)
{
    std::vector<uint8_t> bytes;
    CursorImage image;
    if (!szPath || !ReadWholeFile(szPath, bytes) || !DecodeCursorImage(bytes.data(), bytes.size(), image))
        return nullptr;
    int32_t nHotX = 0, nHotY = 0;
    const std::string sCompanion = HotSpotPath(szPath);
    CursorImage companion;
    if (sCompanion == szPath)
        FindHotSpot(image, nHotX, nHotY);
    else if (ReadWholeFile(sCompanion.c_str(), bytes) && DecodeCursorImage(bytes.data(), bytes.size(), companion))
        FindHotSpot(companion, nHotX, nHotY);
    return Tamb::CreateCursorFromPixels(nHotX, nHotY, image.nWidth, image.nHeight, image.nWidth * 4, image.aPixels.data());
}

} // namespace Vell
