// Test images the benches write before they time their readers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace bench {

// A square DXT1 DDS of nSide texels with nMips levels of random blocks (seeded), as a file's bytes.
inline std::vector<uint8_t> RandomBc1Dds(int nSide, int nMips, uint32_t uSeed)
{
    std::vector<uint8_t> v(128, 0);
    auto put32 = [&v](size_t at, uint32_t u) { std::memcpy(v.data() + at, &u, 4); };
    std::memcpy(v.data(), "DDS ", 4);
    put32(4, 124);                 // header size
    put32(8, 0x21007);             // caps, height, width, pixel format, mip count, linear size
    put32(12, uint32_t(nSide));
    put32(16, uint32_t(nSide));
    put32(28, uint32_t(nMips));
    put32(76, 32);                 // pixel format size
    put32(80, 0x4);                // four-character code
    std::memcpy(v.data() + 84, "DXT1", 4);
    put32(108, 0x401008);          // texture, mipmap, complex
    std::mt19937 rng(uSeed);
    for (int i = 0, s = nSide; i < nMips; ++i, s = std::max(1, s / 2))
        for (int n = std::max(1, s / 4) * std::max(1, s / 4) * 8; n > 0; --n)
            v.push_back(uint8_t(rng()));
    return v;
}

} // namespace bench
