// The plain peers of the cell encodings (nativeEncode.cpp).
#pragma once

#include <cstdint>

namespace native {

// n cells in place: v < 0 to -2v - 1, else 2v, in 16 bits.
void ZigZagEncode16(int16_t* c, int64_t n);
// A side-n grid in place: rows right to left minus the left cell, then columns bottom to top
// minus the upper cell.
void NeighborDiffEncode16(int16_t* c, int64_t n);

} // namespace native
