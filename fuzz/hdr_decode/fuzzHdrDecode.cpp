// Radiance files of any bytes: a file that starts like one has its header parsed and its
// RGBE data decoded at the size and orientation the header gives; any other input is scanline
// data whose size and orientation come from its first five bytes (width and height as u16, the
// flag byte). The decoder must keep inside both the data and the image.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Vell/assets/vaImage.h"
#include "Vell/assets/vaTextureHeaders.h"

namespace {

// Larger images are not given an output buffer here.
constexpr uint64_t uMaxPixels = uint64_t(1) << 22;

void Decode(const uint8_t* p, size_t n, int32_t w, int32_t h, int32_t nFlags)
{
    std::vector<uint8_t> in(p, p + n);
    const uint64_t uPixels = uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0));
    // More pixels than the bytes can make are refused before anything is written.
    if (uPixels / 128 > n)
    {
        float aNone[3];
        if (!Vell::DecodeRadiance(in.data(), in.size(), aNone, w, h, false, true))
            __builtin_trap();
        return;
    }
    if (w < 0 || h < 0 || uPixels > uMaxPixels)
        return;
    std::vector<float> out(size_t(uPixels) * 3);
    if (Vell::DecodeRadiance(in.data(), in.size(), out.data(), w, h, nFlags & Vell::thfRightToLeft,
                             nFlags & Vell::thfTopDown))
        return;
    for (float f : out)
        if (!(f >= 0.0f) || std::isinf(f))
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Vell::TextureHeader h;
    if (size >= 10 && std::memcmp(data, "#?RADIANCE", 10) == 0)
    {
        if (Vell::CTextureHeaderManager::ParseHeader(data, size, h) && h.m_nDataOffset >= 0 &&
            size_t(h.m_nDataOffset) <= size)
            Decode(data + h.m_nDataOffset, size - size_t(h.m_nDataOffset), h.m_nWidth, h.m_nHeight, h.m_nFlags);
        return 0;
    }
    if (size < 5)
        return 0;
    Decode(data + 5, size - 5, data[0] | data[1] << 8, data[2] | data[3] << 8, data[4]);
    return 0;
}
