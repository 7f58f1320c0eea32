// Pixel formats: one int id per format, shared by both devices, the texture code and render
// targets; the table of their sizes, names and kinds; and the mip-chain rule.
#pragma once

#include <cstdint>

namespace Vell {

enum EPixelFormatFlags : uint32_t
{
    pffDevice = 0x1,          // a device can create it (subject to the two flags below)
    pffDepth = 0x2,           // depth (and stencil) format
    pffComparison = 0x4,      // readable depth: a bound one switches its sampler to comparison
    pffSRGBView = 0x8,        // a second, sRGB-decoding view can be made
    pffD3D11Only = 0x10,      // the OpenGL device refuses it
    pffOpenGLOnly = 0x20,     // the Direct3D 11 device refuses it
    pffUnprintedName = 0x40,  // the name appears in device messages only; GetPixelFormatName gives "??"
};

struct TPixelFormatInfo
{
    const char* szName; // null: no name
    int32_t nBits;      // bits per pixel (of a block, per pixel); 0 for formats only named
    int32_t nBlock;     // block edge in pixels: 4 for block-compressed formats, else 1
    uint32_t uFlags;    // EPixelFormatFlags
};

// Ids without a row have no entry; the highest id with one.
constexpr int32_t nMaxPixelFormat = 48;

// The row of a format id; null for ids without one (negative, gaps, above nMaxPixelFormat).
const TPixelFormatInfo* GetPixelFormatInfo(int32_t nFormat);
// True when a device may create the format (the device type's exclusions apply: 0 Direct3D 11,
// 1 OpenGL).
bool IsDevicePixelFormat(int32_t nFormat, int32_t nDeviceType);
bool IsDepthPixelFormat(int32_t nFormat);
// The name the renderer prints for a format; "??" for every id without one.
const char* GetPixelFormatName(int32_t nFormat);

// Levels of a full mip chain down to 1 x 1: the index of the highest set bit of
// (width | height | depth), plus one; 1 for sizes of 0 or less.
int32_t GetFullMipCount(int32_t nWidth, int32_t nHeight, int32_t nDepth = 1);
// The levels a texture gets for a requested count: 0 (and anything below), or more than the
// full chain, give the full chain.
int32_t ResolveMipCount(int32_t nMips, int32_t nWidth, int32_t nHeight, int32_t nDepth = 1);

} // namespace Vell
