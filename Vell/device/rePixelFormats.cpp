/*
 * Answers questions about pixel formats from a table built at compile time, and works out mip
 * counts. The format queries go through GetPixelFormatInfo, which turns ids outside the table and
 * empty rows into null, so that its callers need one null test before they look at flags or names.
 * The mip functions use no table and accept sizes of 0 or less.
 */
#include "Vell/device/rePixelFormats.h"

#include <bit>

namespace Vell {

namespace {

constexpr uint32_t D = pffDevice;

// Ids that fall to the default row get no name and no flags, the mark by which GetPixelFormatInfo
// knows a gap. A new row therefore needs at least one of the two.
constexpr TPixelFormatInfo MakeTable(int32_t nId)
{
    switch (nId)
    {
    case 0: return {"DXT1", 4, 4, D | pffSRGBView};
    case 1: return {"DXT3", 8, 4, D | pffSRGBView};
    case 2: return {"DXT5", 8, 4, D | pffSRGBView};
    case 3: return {"BGRA8", 32, 1, D | pffSRGBView};
    case 4: return {"B5G6R5", 16, 1, D | pffOpenGLOnly};
    case 5: return {nullptr, 16, 1, D | pffOpenGLOnly};
    case 8: return {nullptr, 32, 1, D};
    case 9: return {"BGR8", 32, 1, D | pffSRGBView};
    case 11: return {"R8", 8, 1, D};
    case 12: return {nullptr, 16, 1, D};
    case 14: return {nullptr, 32, 1, D | pffD3D11Only | pffSRGBView};
    case 15: return {nullptr, 32, 1, D};
    case 16: return {nullptr, 16, 1, D};
    case 18: return {nullptr, 64, 1, D};
    case 19: return {"R16F", 16, 1, D};
    case 20: return {nullptr, 32, 1, D};
    case 21: return {nullptr, 64, 1, D};
    case 22: return {"R32F", 32, 1, D};
    case 23: return {nullptr, 64, 1, D};
    case 24: return {nullptr, 128, 1, D};
    case 25: return {"D16", 16, 1, D | pffDepth | pffUnprintedName};
    // Without D the row can be looked up, but IsDevicePixelFormat refuses it on both devices.
    case 26: return {"D24", 0, 0, pffDepth | pffUnprintedName};
    case 27: return {"D24S8", 32, 1, D | pffDepth};
    case 28: return {"D32FS8", 64, 1, D | pffDepth | pffD3D11Only};
    case 29: return {"C16", 16, 1, D | pffDepth | pffComparison};
    case 31: return {"C24S8", 32, 1, D | pffDepth | pffComparison};
    case 32: return {"C32FS8", 64, 1, D | pffDepth | pffComparison | pffD3D11Only};
    case 33: return {"NULL", 0, 0, 0};
    case 34: return {nullptr, 8, 1, D};
    case 38: return {"BC6UH", 8, 4, D};
    case 39: return {"BC6SH", 8, 4, D};
    case 40: return {"BC7", 8, 4, D | pffSRGBView};
    case 41: return {"BC4", 4, 4, D};
    case 42: return {"BC5", 8, 4, D};
    case 44: return {nullptr, 64, 1, D};
    case 45: return {nullptr, 96, 1, D | pffD3D11Only};
    case 46: return {nullptr, 128, 1, D};
    case 48: return {nullptr, 32, 1, D};
    default: return {nullptr, 0, 0, 0};
    }
}

struct Table
{
    TPixelFormatInfo a[nMaxPixelFormat + 1];
    constexpr Table() : a{}
    {
        for (int32_t i = 0; i <= nMaxPixelFormat; ++i)
            a[i] = MakeTable(i);
    }
};

// Being constexpr, the table is ready before any code runs, so static initializers elsewhere may
// use it too.
constexpr Table s_Formats;

} // namespace

const TPixelFormatInfo* GetPixelFormatInfo(int32_t nFormat)
{
    if (nFormat < 0 || nFormat > nMaxPixelFormat)
        return nullptr;
    const TPixelFormatInfo& f = s_Formats.a[nFormat];
    return f.szName || f.uFlags ? &f : nullptr;
}

bool IsDevicePixelFormat(int32_t nFormat, int32_t nDeviceType)
{
    const TPixelFormatInfo* p = GetPixelFormatInfo(nFormat);
    if (!p || !(p->uFlags & pffDevice))
        return false;
    // Each device type tests the other one's exclusive flag: B5G6R5 passes for type 1 and fails
    // for 0, D32FS8 the other way round.
    return !(p->uFlags & (nDeviceType == 1 ? pffD3D11Only : pffOpenGLOnly));
}

bool IsDepthPixelFormat(int32_t nFormat)
{
    const TPixelFormatInfo* p = GetPixelFormatInfo(nFormat);
    return p && (p->uFlags & pffDepth);
}

const char* GetPixelFormatName(int32_t nFormat)
{
    const TPixelFormatInfo* p = GetPixelFormatInfo(nFormat);
    return p && p->szName && !(p->uFlags & pffUnprintedName) ? p->szName : "??";
}

int32_t GetFullMipCount(int32_t nWidth, int32_t nHeight, int32_t nDepth)
{
    const uint32_t u = uint32_t(nWidth > 0 ? nWidth : 0) | uint32_t(nHeight > 0 ? nHeight : 0) |
                       uint32_t(nDepth > 0 ? nDepth : 0);
    // For 640 x 480 x 1 the highest set bit is that of 512, giving 10 levels: 640, 320, 160, 80,
    // 40, 20, 10, 5, 2, 1.
    return u ? std::bit_width(u) : 1;
}

int32_t ResolveMipCount(int32_t nMips, int32_t nWidth, int32_t nHeight, int32_t nDepth)
{
    const int32_t nFull = GetFullMipCount(nWidth, nHeight, nDepth);
    return nMips <= 0 || nMips > nFull ? nFull : nMips;
}

} // namespace Vell
