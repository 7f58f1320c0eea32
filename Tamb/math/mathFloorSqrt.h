// The exact integer square root of a 64-bit value, for the rasterised circles of grids and
// terrain (IntSqrt64 in mathFixed.h trades exactness above 2^32 for speed).
#pragma once

#include <cmath>
#include <cstdint>

namespace Tamb {

// The largest q with q * q <= m, for 0 <= m < 2^62.
inline int64_t FloorSqrt64(int64_t m)
{
    int64_t q = int64_t(std::sqrt(double(m)));
    while (q > 0 && q * q > m)
        --q;
    while ((q + 1) * (q + 1) <= m)
        ++q;
    return q;
}

} // namespace Tamb
