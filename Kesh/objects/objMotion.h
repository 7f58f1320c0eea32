// Integer helpers of object motion shared by the position, orientation and query code: lengths
// of 64-bit vectors, arc tangents of wide vectors and the shortest turn between two angles.
#pragma once

#include <cstdint>

namespace Kesh {

// The integer root of a 128-bit value: the low bits are shifted out in pairs until it fits 32
// bits, as Tamb::IntSqrt64 does.
uint64_t IntSqrt128(unsigned __int128 s);
// The integer length of (dx, dy, dz) from a 128-bit sum of squares (low bits shifted out in pairs
// until it fits, as Tamb::IntSqrt64 does).
uint64_t IntLength(int64_t dx, int64_t dy, int64_t dz);
// Tamb::Atan2 of a vector whose components may exceed 32 bits (halved until they fit).
int32_t Atan2Wide(int64_t y, int64_t x);
// The turn from angle a to angle b of the smaller magnitude; the positive one on a tie.
int32_t ShortestTurn(int32_t a, int32_t b);

} // namespace Kesh
