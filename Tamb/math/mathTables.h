// Constant tables behind the fixed-point functions (generated data, see mathTables.cpp).
#pragma once

#include <cstdint>

namespace Tamb::Tables {

extern const uint8_t g_aSqrtStart[256]; // floor(16 * sqrt(i))
extern const float g_aSinF[5401];       // sin(i arc-minutes), 8 decimals, nearest float
extern const int16_t g_aSin[5401];      // floor(4096 * g_aSinF[i] + 0.5)
extern const uint16_t g_aAtan[130];     // atan(i / 128) in arc-minutes, rounded
extern const int16_t g_aAsin[4097];     // asin(i / 4096) in arc-minutes, rounded

} // namespace Tamb::Tables
