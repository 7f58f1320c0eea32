// Hand-made image files for the reader tests: DDS headers of any kind (the engine writes only
// float cubes) and run-length TGA (the engine writes only uncompressed TGA).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Vell/assets/vaImage.h"

namespace image_test {

inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t u)
{
    std::memcpy(v.data() + at, &u, 4);
}

inline constexpr uint32_t FourCC(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

struct DdsSpec
{
    uint32_t w = 4, h = 4;
    uint32_t uMips = 1;            // the mip word
    bool bMipFlag = true;          // header flag 0x20000
    uint32_t uFourCC = 0;          // 0: uncompressed
    uint32_t uBits = 32;
    uint32_t r = 0xFF0000, g = 0xFF00, b = 0xFF, a = 0xFF000000;
    uint32_t uCaps2 = 0;
    uint32_t uDxgi = 0, uResDim = 3, uMisc = 0; // the extension, with uFourCC "DX10"
    size_t nPayload = 0;           // bytes after the header, each its offset's low byte
};

inline std::vector<uint8_t> MakeDds(const DdsSpec& s)
{
    const bool bDx10 = s.uFourCC == FourCC("DX10");
    const size_t nStart = bDx10 ? 148 : 128;
    std::vector<uint8_t> v(nStart + s.nPayload, 0);
    std::memcpy(v.data(), "DDS ", 4);
    Put32(v, 4, 124);
    Put32(v, 8, 0x1007 | (s.bMipFlag ? 0x20000 : 0));
    Put32(v, 12, s.h);
    Put32(v, 16, s.w);
    Put32(v, 28, s.uMips);
    Put32(v, 76, 32);
    Put32(v, 80, s.uFourCC ? 0x4 : (0x40 | (s.a ? 0x1 : 0)));
    Put32(v, 84, s.uFourCC);
    Put32(v, 88, s.uFourCC ? 0 : s.uBits);
    Put32(v, 92, s.r);
    Put32(v, 96, s.g);
    Put32(v, 100, s.b);
    Put32(v, 104, s.a);
    Put32(v, 112, s.uCaps2);
    if (bDx10)
    {
        Put32(v, 128, s.uDxgi);
        Put32(v, 132, s.uResDim);
        Put32(v, 136, s.uMisc);
        Put32(v, 140, 1);
    }
    for (size_t i = nStart; i < v.size(); ++i)
        v[i] = uint8_t(i);
    return v;
}

// A TGA header; the pixels or packets follow.
inline std::vector<uint8_t> TgaHeader(uint8_t uType, uint16_t w, uint16_t h, uint8_t uBits, uint8_t uDescriptor,
                                      uint8_t uIdLength = 0)
{
    std::vector<uint8_t> v(18u + uIdLength, 0);
    v[0] = uIdLength;
    v[2] = uType;
    v[12] = uint8_t(w), v[13] = uint8_t(w >> 8);
    v[14] = uint8_t(h), v[15] = uint8_t(h >> 8);
    v[16] = uBits;
    v[17] = uDescriptor;
    return v;
}

// 37 bytes of run-length TGA that claim 5396 x 5910 pixels of 32 bits: three packets of 128 and
// a cut one, where 250,000 packets would be needed.
inline std::vector<uint8_t> RunLengthTgaBomb()
{
    std::vector<uint8_t> v = TgaHeader(10, 5396, 5910, 32, 0x28);
    for (int i = 0; i < 3; ++i)
        v.insert(v.end(), {0xFF, 1, 2, 3, 4});
    v.insert(v.end(), {0x00, 9, 9, 9});
    return v;
}

// Copies every level the image describes, row by row, so that the address checker catches a
// level that runs past its bytes; returns the number of levels with data.
inline size_t CopyLevels(const Vell::ImageInfo& info)
{
    size_t nCopied = 0;
    std::vector<uint8_t> row;
    const bool bCube = info.m_nDimension == Vell::imgDimCube;
    const int32_t nEntries = info.m_nDimension == Vell::imgDimVolume ? 0 : (bCube ? 6 : 1) * info.m_nMips;
    for (int32_t e = 0; e < nEntries; ++e)
    {
        const Vell::ImageLevel& l = info.GetLevel(e);
        if (!l.m_pData || !l.m_nPitch)
            continue;
        const int32_t j = bCube ? e / 6 : e;
        const int64_t nSide = bCube ? info.m_nWidth : info.m_nHeight;
        int64_t nRows = std::max<int64_t>(1, nSide >> j);
        nRows = (nRows + info.m_nBlock - 1) / info.m_nBlock * info.m_nBlock;
        row.resize(size_t(std::abs(int64_t(l.m_nPitch))));
        for (int64_t y = 0; y < nRows; ++y)
            std::memcpy(row.data(), l.m_pData + y * l.m_nPitch, row.size());
        ++nCopied;
    }
    return nCopied;
}

} // namespace image_test
