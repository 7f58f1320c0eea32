// One run of equal bytes per step, the rows above and below queued at the run's changes.
#include "raster/rgFloodFill.h"

#include <cstddef>

namespace Kesh {

int32_t FloodFillByteGrid(uint8_t* pGrid, int32_t w, int32_t h, int32_t x, int32_t y, uint8_t v,
                          std::vector<int32_t>& work)
{
    if (!pGrid || x < 0 || y < 0 || x >= w || y >= h || w >= 65536 || h >= 65536)
        return 0;
    const uint8_t old = pGrid[int64_t(y) * w + x];
    if (old == v)
        return 0;
    work.clear();
    work.reserve(size_t(4) * size_t(w));
    work.push_back(y * 65536 + x);
    int32_t nCount = 0;
    while (!work.empty())
    {
        const int32_t e = work.back();
        work.pop_back();
        const int32_t cy = e / 65536;
        int32_t cx = e % 65536;
        uint8_t* row = pGrid + int64_t(cy) * w;
        while (cx > 0 && row[cx - 1] == old)
            --cx;
        bool bAbove = false, bBelow = false;
        for (; cx < w && row[cx] == old; ++cx)
        {
            row[cx] = v;
            ++nCount;
            if (cy > 0)
            {
                const bool b = row[cx - w] == old;
                if (b && !bAbove)
                    work.push_back((cy - 1) * 65536 + cx);
                bAbove = b;
            }
            if (cy < h - 1)
            {
                const bool b = row[cx + w] == old;
                if (b && !bBelow)
                    work.push_back((cy + 1) * 65536 + cx);
                bBelow = b;
            }
        }
    }
    return nCount;
}

} // namespace Kesh
