// The game's hex lattice as far as the engine needs it: rounding cube coordinates to a hex and
// the hex distance between two world positions (pointy-top hexes 1000 units apart). Pure
// integer arithmetic apart from two single-precision multiplications; any thread.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "Tamb/math/mathPoint.h"

namespace Kesh {

struct HexCube
{
    int32_t q = 0;
    int32_t r = 0;
    int32_t s = 0;
};

// Cube coordinates in thousandths of a hex to the hex: each rounded to a multiple of 1000 (ties
// away from zero), the one with the largest error recomputed from the others (on equal errors
// s, then r), then divided by 1000.
// Inline: the grid walks round a hex per height sample.
inline HexCube HexRound(int64_t q, int64_t r, int64_t s)
{
    auto roundToThousand = [](int64_t v) { return (v <= 0 ? (v - 500) / 1000 : (v + 500) / 1000) * 1000; };
    int64_t Q = roundToThousand(q), R = roundToThousand(r), S = roundToThousand(s);
    const int64_t eq = std::llabs(Q - q), er = std::llabs(R - r), es = std::llabs(S - s);
    if (eq > er && eq > es)
        Q = -R - S;
    else if (er > es)
        R = -Q - S;
    else
        S = -Q - R;
    return HexCube{int32_t(Q / 1000), int32_t(R / 1000), int32_t(S / 1000)};
}
// The terms of WorldToHexCube that depend on y alone, for walks along a row.
struct HexRowTerms
{
    int64_t r = 0; // cube r in thousandths
    int64_t k = 0; // what y takes off q, in thousandths
};
inline HexRowTerms HexRowOf(int32_t y)
{
    // Truncated as the x86 conversion does: what no int32 holds gives INT32_MIN.
    auto trunc = [](float f) { return f > -2147483904.0f && f < 2147483648.0f ? int32_t(f) : INT32_MIN; };
    return HexRowTerms{trunc(float(y) * 1.1547006f + 0.5f), trunc(float(y) * 0.57735026f + 0.5f)};
}
inline HexCube WorldToHexCube(int32_t x, const HexRowTerms& row)
{
    const int64_t q = int64_t(x) - row.k;
    return HexRound(q, row.r, -(q + row.r));
}
// The hex of a world position.
inline HexCube WorldToHexCube(int32_t x, int32_t y)
{
    return WorldToHexCube(x, HexRowOf(y));
}

} // namespace Kesh

// The hex distance in cells between the hexes of two world positions.
int32_t WorldHexDistance(const Tamb::Point& a, const Tamb::Point& b);
