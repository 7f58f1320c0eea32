// The peers of the cell encodings: the same loops, written plainly and compiled -O2
// -march=native for this processor.
#include "bench/raster_io/nativeEncode.h"

namespace native {

void ZigZagEncode16(int16_t* c, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
    {
        const uint16_t u = uint16_t(c[i]);
        c[i] = int16_t(c[i] < 0 ? uint16_t(~(u << 1)) : uint16_t(u << 1));
    }
}

void NeighborDiffEncode16(int16_t* c, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = n - 1; j >= 1; --j)
            c[i * n + j] = int16_t(uint16_t(c[i * n + j]) - uint16_t(c[i * n + j - 1]));
    for (int64_t i = n - 1; i >= 1; --i)
        for (int64_t j = 0; j < n; ++j)
            c[i * n + j] = int16_t(uint16_t(c[i * n + j]) - uint16_t(c[(i - 1) * n + j]));
}

} // namespace native
