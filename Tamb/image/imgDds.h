// DDS headers: the 124-byte header that follows the magic, the 20-byte "DX10" extension, the
// rules between DDS pixel formats, DXGI formats and the engine's pixel-format ids, and the
// writer of floating-point cubemaps.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"
#include "Tamb/fs/fsBlock.h"

namespace Tamb {

inline constexpr uint32_t uDdsMagic = 0x20534444;   // "DDS "
inline constexpr uint32_t uDdsDx10 = 0x30315844;    // "DX10"
inline constexpr uint32_t uDdsHeaderSize = 124;
inline constexpr uint32_t uDdsDataStart = 128;      // pixels without the extension
inline constexpr uint32_t uDdsDx10DataStart = 148;  // pixels after the extension

// Header flag: the mip count is valid.
inline constexpr uint32_t uDdsdMipMapCount = 0x20000;
// Pixel-format flags.
inline constexpr uint32_t uDdpfAlphaPixels = 0x1;
inline constexpr uint32_t uDdpfFourCC = 0x4;
inline constexpr uint32_t uDdpfRgb = 0x40;
// caps2: a cube map, the faces present (uDdsCaps2PosX << face), a volume.
inline constexpr uint32_t uDdsCaps2Cube = 0x200;
inline constexpr uint32_t uDdsCaps2PosX = 0x400;
inline constexpr uint32_t uDdsCaps2Volume = 0x200000;
// Extension: miscellaneous flag of a cube, resource dimensions.
inline constexpr uint32_t uDx10MiscCube = 0x4;
inline constexpr uint32_t uDx10Texture2D = 3;
inline constexpr uint32_t uDx10Texture3D = 4;

struct TDdsPixelFormat
{
    uint32_t m_uSize;
    uint32_t m_uFlags;
    uint32_t m_uFourCC;
    uint32_t m_uBitCount;
    uint32_t m_uRMask;
    uint32_t m_uGMask;
    uint32_t m_uBMask;
    uint32_t m_uAMask;
};

// The header as stored from file offset 4.
struct TDdsHeader
{
    uint32_t m_uSize;
    uint32_t m_uFlags;
    uint32_t m_uHeight;
    uint32_t m_uWidth;
    uint32_t m_uPitchOrLinearSize;
    uint32_t m_uDepth;
    uint32_t m_uMipCount;
    uint32_t m_aReserved1[11];
    TDdsPixelFormat m_PixelFormat;
    uint32_t m_uCaps;
    uint32_t m_uCaps2;
    uint32_t m_uCaps3;
    uint32_t m_uCaps4;
    uint32_t m_uReserved2;
};
static_assert(sizeof(TDdsHeader) == uDdsHeaderSize);

// The extension as stored from file offset 128.
struct TDx10Header
{
    uint32_t m_uDxgiFormat;
    uint32_t m_uResourceDimension;
    uint32_t m_uMiscFlags;
    uint32_t m_uArraySize;
    uint32_t m_uMiscFlags2;
};
static_assert(sizeof(TDx10Header) == 20);

// The pixel-format id of a DDS pixel format: 47 for "DX10" (the extension decides), -1 for none.
int32_t DdsPixelFormatToId(const TDdsPixelFormat& pf);
// The pixel-format id of a DXGI format; -1 for one without an id.
int32_t DxgiToPixelFormat(uint32_t uDxgi);
// "Unsupported Format!" for ids without a DXGI format.
ErrorText PixelFormatToDxgi(int32_t nFormat, uint32_t& uDxgi);

// Copy the header after the magic (false when the bytes are too short or its size word is not
// 124), and the extension (false when the bytes end before it).
bool ReadDdsHeader(const void* pBytes, uint64_t uLength, TDdsHeader& out);
bool ReadDx10Header(const void* pBytes, uint64_t uLength, TDx10Header& out);
// Writes the magic, the header and the extension at the start of the block (grown to hold them);
// false, writing nothing, unless the header's size is 124 and its pixel format (size 32) names
// "DX10"; false too when the block fails.
bool WriteDdsHeader(const TDdsHeader& header, const TDx10Header& extension, IBlock& target);

// A DDS of f faces (a cube when f is 2 or more) of s x s pixels in format 15 (4 bytes a pixel)
// or 21 (8 bytes) with m mips (0: the full chain). Level (face k, mip j) is read from
// ppLevels[k * m + j], rows pPitches[k * m + j] bytes apart. Errors: "Unsupported format!",
// "Invalid Parameter" for sizes or counts that make no file, or the block's error.
ErrorText WriteFloatCubeDds(BlockPtr target, int32_t nSize, int32_t nMips, int32_t nFaces, int32_t nFormat,
                            const void* const* ppLevels, const int32_t* pPitches);

} // namespace Tamb
