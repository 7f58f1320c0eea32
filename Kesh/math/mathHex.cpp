#include "math/mathHex.h"

#include <cstdlib>

#include "Tamb/math/mathFixed.h"

namespace Kesh {

namespace {

int64_t RoundToThousand(int64_t v)
{
    return (v <= 0 ? (v - 500) / 1000 : (v + 500) / 1000) * 1000;
}

} // namespace

HexCube HexRound(int64_t q, int64_t r, int64_t s)
{
    int64_t Q = RoundToThousand(q), R = RoundToThousand(r), S = RoundToThousand(s);
    const int64_t eq = std::llabs(Q - q), er = std::llabs(R - r), es = std::llabs(S - s);
    if (eq > er && eq > es)
        Q = -R - S;
    else if (er > es)
        R = -Q - S;
    else
        S = -Q - R;
    return HexCube{int32_t(Q / 1000), int32_t(R / 1000), int32_t(S / 1000)};
}

HexCube WorldToHexCube(int32_t x, int32_t y)
{
    const int64_t r = Tamb::TruncToInt32(float(y) * 1.1547006f + 0.5f);
    const int64_t q = int64_t(x) - Tamb::TruncToInt32(float(y) * 0.57735026f + 0.5f);
    return HexRound(q, r, -(q + r));
}

} // namespace Kesh

int32_t WorldHexDistance(const Tamb::Point& a, const Tamb::Point& b)
{
    const Kesh::HexCube h1 = Kesh::WorldToHexCube(a.x, a.y), h2 = Kesh::WorldToHexCube(b.x, b.y);
    const int64_t d = std::llabs(int64_t(h1.q) - h2.q) + std::llabs(int64_t(h1.r) - h2.r) +
                      std::llabs(int64_t(h1.s) - h2.s);
    return int32_t(d / 2);
}
