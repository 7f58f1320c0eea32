/*
 * Weighs grid cells by their distance to a stroke segment, and finds the box around the points
 * where two copies of a grid differ. StampSegment scans just the rows and columns the outer radius
 * can reach, gets each distance from SegmentDist2 and hands the weight to the caller's combine
 * function. The AddChangedCells overloads share ScanChanged, which tests each point and passes the
 * differing ones to Grow.
 */
#include "edRaster.h"

#include <algorithm>

#include "Tamb/math/mathFixed.h"

namespace EDIT {

namespace {

// Squared distance from the grid point to the segment. 64-bit for points on a map; wider
// products keep points far off it exact, and a result beyond 64 bits saturates.
uint64_t SegmentDist2(int64_t px, int64_t py, const Tamb::Point& p0, const Tamb::Point& p1)
{
    using Wide = __int128;
    const Wide vx = Wide(p1.x) - p0.x, vy = Wide(p1.y) - p0.y;
    const Wide wx = Wide(px) - p0.x, wy = Wide(py) - p0.y;
    // A point that projects behind p0 gives k <= 0. A segment of zero length gives k = 0 and takes
    // the same branch, so the division by v2 further down never meets a zero.
    const Wide k = vx * wx + vy * wy;
    Wide d2;
    if (k <= 0)
        d2 = wx * wx + wy * wy;
    else
    {
        const Wide v2 = vx * vx + vy * vy;
        if (v2 < k)
        {
            const Wide dx = Wide(px) - p1.x, dy = Wide(py) - p1.y;
            d2 = dx * dx + dy * dy;
        }
        else
        {
            // What is left of w after removing its part along the segment. For p0 (0, 0), p1 (100,
            // 0) and the point (50, 30), k is 5000 and v2 is 10000, so q is (0, 30) and d2 is 900.
            const Wide qx = wx - vx * k / v2, qy = wy - vy * k / v2;
            d2 = qx * qx + qy * qy;
        }
    }
    return d2 > Wide(UINT64_MAX) ? UINT64_MAX : uint64_t(d2);
}

void Grow(Tamb::Box& box, int32_t x, int32_t y)
{
    if (box.IsEmpty())
    {
        // An empty box is replaced, not widened, or its old corners would stay in the result.
        box = Tamb::Box(Tamb::Point(x, y, Tamb::nInvalidZ), Tamb::Point(x + 1, y + 1, Tamb::nInvalidZ));
        return;
    }
    box.min.x = std::min(box.min.x, x);
    box.min.y = std::min(box.min.y, y);
    box.max.x = std::max(box.max.x, x + 1);
    box.max.y = std::max(box.max.y, y + 1);
}

template <class Differs>
void ScanChanged(Tamb::Box& box, int32_t nWidth, int32_t nHeight, int32_t nCell, Differs differs)
{
    for (int32_t j = 0; j < nHeight; ++j)
        for (int32_t i = 0; i < nWidth; ++i)
            if (differs(i, j))
                Grow(box, i * nCell, j * nCell);
}

} // namespace

void StampSegment(float* pGrid, int32_t nWidth, int32_t nHeight, int32_t nCellSize, const Tamb::Point& p0,
                  const Tamb::Point& p1, int32_t nInner, int32_t nOuter, StampCombine pfnCombine, void* pContext,
                  bool bClamp)
{
    if (!pGrid || nCellSize <= 0 || nWidth <= 0 || nHeight <= 0)
        return;
    // 64-bit bounds: a huge radius must not wrap the range.
    const int64_t nRowFirst = std::max<int64_t>((int64_t(std::min(p0.y, p1.y)) - nOuter) / nCellSize, 0);
    const int64_t nRowLast = std::min<int64_t>((int64_t(std::max(p0.y, p1.y)) + nOuter) / nCellSize, nHeight - 1);
    const int64_t nColFirst = std::max<int64_t>((int64_t(std::min(p0.x, p1.x)) - nOuter) / nCellSize, 0);
    const int64_t nColLast = std::min<int64_t>((int64_t(std::max(p0.x, p1.x)) + nOuter) / nCellSize, nWidth - 1);
    // Equal radii make this 0, but then no distance falls between them and the division is not
    // reached.
    const int64_t nSpan = int64_t(nOuter) - nInner;
    for (int64_t j = nRowFirst; j <= nRowLast; ++j)
        for (int64_t i = nColFirst; i <= nColLast; ++i)
        {
            const uint64_t d2 = SegmentDist2(i * nCellSize, j * nCellSize, p0, p1);
            const int64_t d = int64_t(Tamb::IntSqrt64(d2));
            float c;
            if (d <= nInner)
                c = 1.0f;
            else if (d <= nOuter)
                c = 1.0f - float(d - nInner) / float(nSpan);
            else
                continue;
            // With radii 100 and 300, a distance of 250 gives c = 0.25 and a weight of 0.0625 x
            // 2.5 = 0.15625.
            const float w = c * c * (3.0f - 2.0f * c);
            float& cell = pGrid[j * nWidth + i];
            float v = cell;
            pfnCombine(w, v, pContext);
            if (bClamp)
            {
                // The comparison is negated because NaN fails every comparison and so ends up
                // here.
                if (!(v >= 0.0f))
                    v = 0.0f;
                else if (v > 1.0f)
                    v = 1.0f;
            }
            cell = v;
        }
}

void AddChangedCells(Tamb::Box& box, const uint16_t* pSaved, const uint16_t* pCurrent, int32_t nWidth,
                     int32_t nHeight)
{
    if (!pCurrent || !pSaved)
        return;
    // The box only grows and is not reset here, so one box can gather the changes of several
    // grids.
    ScanChanged(box, nWidth, nHeight, 100,
                [&](int32_t i, int32_t j) { return pSaved[int64_t(j) * nWidth + i] != pCurrent[int64_t(j) * nWidth + i]; });
}

void AddChangedCells(Tamb::Box& box, const uint8_t* pSaved, const uint8_t* pCurrent, int32_t nWidth,
                     int32_t nHeight)
{
    if (!pCurrent || !pSaved)
        return;
    ScanChanged(box, nWidth, nHeight, 100,
                [&](int32_t i, int32_t j) { return pSaved[int64_t(j) * nWidth + i] != pCurrent[int64_t(j) * nWidth + i]; });
}

void AddChangedCells(Tamb::Box& box, Tamb::HierarchicalGrid<128, 1>* pSaved, Tamb::HierarchicalGrid<128, 1>* pCurrent,
                     int32_t nWidth, int32_t nHeight)
{
    if (!pCurrent || !pSaved)
        return;
    ScanChanged(box, nWidth, nHeight, 50, [&](int32_t i, int32_t j) { return pSaved->Get(i, j) != pCurrent->Get(i, j); });
}

} // namespace EDIT
