// The game's hex lattice as far as the engine needs it: rounding cube coordinates to a hex and
// the hex distance between two world positions (pointy-top hexes 1000 units apart). Pure
// integer arithmetic apart from two single-precision multiplications; any thread.
#pragma once

#include <cstdint>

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
HexCube HexRound(int64_t q, int64_t r, int64_t s);
// The hex of a world position.
HexCube WorldToHexCube(int32_t x, int32_t y);

} // namespace Kesh

// The hex distance in cells between the hexes of two world positions.
int32_t WorldHexDistance(const Tamb::Point& a, const Tamb::Point& b);
