// Hand-made image files for the cursor reader: uncompressed TGA and DDS (formats the engine only
// reads), and the hot-spot companions that go with them.
#pragma once

#include <cstdint>
#include <vector>

namespace cursor_test {

// Pixels are 0xAARRGGBB, top row first.
inline std::vector<uint8_t> MakeTga(int32_t w, int32_t h, const std::vector<uint32_t>& px)
{
    std::vector<uint8_t> v = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    v.push_back(uint8_t(w));
    v.push_back(uint8_t(w >> 8));
    v.push_back(uint8_t(h));
    v.push_back(uint8_t(h >> 8));
    v.push_back(32);
    v.push_back(0x28); // top-left origin, 8 alpha bits
    for (uint32_t p : px)
    {
        v.push_back(uint8_t(p));
        v.push_back(uint8_t(p >> 8));
        v.push_back(uint8_t(p >> 16));
        v.push_back(uint8_t(p >> 24));
    }
    return v;
}

inline void PutLE32(std::vector<uint8_t>& v, size_t at, uint32_t u)
{
    for (int i = 0; i < 4; ++i)
        v[at + size_t(i)] = uint8_t(u >> (8 * i));
}

// An uncompressed 32-bit DDS with the masks given (A8R8G8B8 by default).
inline std::vector<uint8_t> MakeDds(int32_t w, int32_t h, const std::vector<uint32_t>& px, uint32_t uR = 0x00FF0000,
                                    uint32_t uG = 0x0000FF00, uint32_t uB = 0x000000FF, uint32_t uA = 0xFF000000)
{
    std::vector<uint8_t> v(128, 0);
    v[0] = 'D';
    v[1] = 'D';
    v[2] = 'S';
    v[3] = ' ';
    PutLE32(v, 4, 124);
    PutLE32(v, 8, 0x100F);
    PutLE32(v, 12, uint32_t(h));
    PutLE32(v, 16, uint32_t(w));
    PutLE32(v, 76, 32);
    PutLE32(v, 80, 0x40 | (uA ? 0x1 : 0));
    PutLE32(v, 88, 32);
    PutLE32(v, 92, uR);
    PutLE32(v, 96, uG);
    PutLE32(v, 100, uB);
    PutLE32(v, 104, uA);
    for (uint32_t p : px)
        for (int i = 0; i < 4; ++i)
            v.push_back(uint8_t(p >> (8 * i)));
    return v;
}

// An 8 x 8 arrow-ish cursor whose pixels tell their position.
inline std::vector<uint32_t> CursorPixels()
{
    std::vector<uint32_t> px(64);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            px[y * 8 + x] = 0xFF000000u | (x * 16 + 1) << 16 | (y * 16 + 1) << 8 | 0x40;
    return px;
}

// Black except at (2, 3) and (4, 5): the hot spot is their average, (3, 4). One of the two has
// no alpha, which does not matter.
inline std::vector<uint32_t> HotSpotPixels()
{
    std::vector<uint32_t> px(64, 0xFF000000u);
    px[3 * 8 + 2] = 0xFFFFFFFFu;
    px[5 * 8 + 4] = 0x00010000u;
    return px;
}

} // namespace cursor_test
