#include "math/mathHex.h"

#include <cstdlib>

int32_t WorldHexDistance(const Tamb::Point& a, const Tamb::Point& b)
{
    const Kesh::HexCube h1 = Kesh::WorldToHexCube(a.x, a.y), h2 = Kesh::WorldToHexCube(b.x, b.y);
    const int64_t d = std::llabs(int64_t(h1.q) - h2.q) + std::llabs(int64_t(h1.r) - h2.r) +
                      std::llabs(int64_t(h1.s) - h2.s);
    return int32_t(d / 2);
}
