#include "Vell/device/rePixelFormats.h"

#include <bit>

namespace Vell {

namespace {

constexpr uint32_t D = pffDevice;

constexpr TPixelFormatInfo MakeTable(int32_t nId)
{
    switch (nId)
    {
    case 0: return {"DXT1", 4, 4, D | pffSRGBView, 4, 4};
    case 1: return {"DXT3", 8, 4, D | pffSRGBView, 8, 8};
    case 2: return {"DXT5", 8, 4, D | pffSRGBView, 8, 8};
    case 3: return {"BGRA8", 32, 1, D | pffSRGBView, 32, 32};
    case 4: return {"B5G6R5", 16, 1, D | pffOpenGLOnly, 16, 0};
    case 5: return {nullptr, 16, 1, D | pffOpenGLOnly, 0, 0};
    case 7: return {nullptr, 0, 0, 0, 16, 0}; // sizes only
    case 8: return {nullptr, 32, 1, D, 0, 0};
    case 9: return {"BGR8", 32, 1, D | pffSRGBView, 32, 32};
    case 10: return {nullptr, 0, 0, 0, 0, 24}; // sizes only
    case 11: return {"R8", 8, 1, D, 8, 8};
    case 12: return {nullptr, 16, 1, D, 0, 0};
    case 14: return {nullptr, 32, 1, D | pffD3D11Only | pffSRGBView, 0, 32};
    case 15: return {nullptr, 32, 1, D, 0, 32};
    case 16: return {nullptr, 16, 1, D, 16, 16};
    case 18: return {nullptr, 64, 1, D, 0, 0};
    case 19: return {"R16F", 16, 1, D, 16, 16};
    case 20: return {nullptr, 32, 1, D, 0, 0};
    case 21: return {nullptr, 64, 1, D, 0, 64};
    case 22: return {"R32F", 32, 1, D, 32, 0};
    case 23: return {nullptr, 64, 1, D, 0, 0};
    case 24: return {nullptr, 128, 1, D, 0, 0};
    case 25: return {"D16", 16, 1, D | pffDepth | pffUnprintedName, 16, 0};
    case 26: return {"D24", 0, 0, pffDepth | pffUnprintedName, 0, 0};
    case 27: return {"D24S8", 32, 1, D | pffDepth, 32, 0};
    case 28: return {"D32FS8", 64, 1, D | pffDepth | pffD3D11Only, 64, 0};
    case 29: return {"C16", 16, 1, D | pffDepth | pffComparison, 0, 0};
    case 31: return {"C24S8", 32, 1, D | pffDepth | pffComparison, 32, 0};
    case 32: return {"C32FS8", 64, 1, D | pffDepth | pffComparison | pffD3D11Only, 64, 0};
    case 33: return {"NULL", 0, 0, 0, 0, 0};
    case 34: return {nullptr, 8, 1, D, 0, 8};
    case 38: return {"BC6UH", 8, 4, D, 8, 8};
    case 39: return {"BC6SH", 8, 4, D, 8, 8};
    case 40: return {"BC7", 8, 4, D | pffSRGBView, 8, 8};
    case 41: return {"BC4", 4, 4, D, 4, 4};
    case 42: return {"BC5", 8, 4, D, 8, 8};
    case 44: return {nullptr, 64, 1, D, 0, 0};
    case 45: return {nullptr, 96, 1, D | pffD3D11Only, 0, 96};
    case 46: return {nullptr, 128, 1, D, 0, 0};
    case 48: return {nullptr, 32, 1, D, 32, 0};
    default: return {nullptr, 0, 0, 0, 0, 0};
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

uint32_t GetPixelRunSize(int32_t nFormat, uint32_t uPixels)
{
    if (nFormat < 0 || nFormat > nMaxPixelFormat)
        return 0;
    return uint32_t(uint64_t(uPixels) * uint32_t(s_Formats.a[nFormat].nRunBits) / 8);
}

uint64_t GetImageLevelSize(int32_t nWidth, int32_t nHeight, int32_t nFormat)
{
    if (nFormat < 0 || nFormat > nMaxPixelFormat || nWidth < 0 || nHeight < 0)
        return 0;
    const TPixelFormatInfo& f = s_Formats.a[nFormat];
    uint64_t w = uint64_t(nWidth), h = uint64_t(nHeight);
    if (f.nBlock > 1)
    {
        w = (w + 3) & ~uint64_t(3);
        h = (h + 3) & ~uint64_t(3);
    }
    return w * h * uint32_t(f.nLevelBits) / 8;
}

int32_t GetFullMipCount(int32_t nWidth, int32_t nHeight, int32_t nDepth)
{
    const uint32_t u = uint32_t(nWidth > 0 ? nWidth : 0) | uint32_t(nHeight > 0 ? nHeight : 0) |
                       uint32_t(nDepth > 0 ? nDepth : 0);
    return u ? std::bit_width(u) : 1;
}

int32_t ResolveMipCount(int32_t nMips, int32_t nWidth, int32_t nHeight, int32_t nDepth)
{
    const int32_t nFull = GetFullMipCount(nWidth, nHeight, nDepth);
    return nMips <= 0 || nMips > nFull ? nFull : nMips;
}

} // namespace Vell
