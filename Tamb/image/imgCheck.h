// Whether an image file can hold the pixels its header claims, checked before a decoder
// allocates for them: the renderer's image readers and the grids' images both ask.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"

namespace Tamb {

// a * b and a + b, or UINT64_MAX when the result does not fit.
inline uint64_t MulSat(uint64_t a, uint64_t b)
{
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t AddSat(uint64_t a, uint64_t b)
{
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// FF D8 FF.
bool IsJpegStart(const uint8_t* p, uint64_t n);

// Whether TGA run-length packets (a count byte, then one pixel for a run or count pixels for a
// raw packet) in the n bytes make nPixels pixels of nPixelBytes each; a packet may reach past
// the last pixel.
bool TgaRunsFill(const uint8_t* p, uint64_t n, uint64_t nPixels, uint64_t nPixelBytes);

// "Invalid Format" when a TGA, BMP or PNG file is too short for the pixels its header claims:
// uncompressed rows in full, every run-length packet with its pixels, deflate data of at most
// 1032 bytes a byte. A file under 18 bytes holds no TGA header and no other image this decodes,
// and is refused too. Null for files that can hold their pixels, and for JPEG and DDS files
// (their readers check their own data).
ErrorText CheckImageData(const void* pBytes, uint64_t uSize);

} // namespace Tamb
