// Height sampling: the two triangles of each 100-unit cell split along the diagonal from its
// lower to its upper corner, whole-percent weights, and the statistics built on them.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathFloorSqrt.h"
#include "terrain/geTerrain.h"

namespace Kesh {

namespace {

int32_t Saturate(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

int32_t InterpolateHeightMap(const Tamb::Point& pt, const uint16_t* pHeights, int32_t nWidth, int32_t nHeight)
{
    const int32_t x = std::max(0, pt.x), y = std::max(0, pt.y);
    int32_t cx = x / 100, fx = x % 100, cy = y / 100, fy = y % 100;
    if (cx > nWidth - 2)
        cx = nWidth - 2, fx = 100;
    if (cy > nHeight - 2)
        cy = nHeight - 2, fy = 100;
    const uint16_t* p = pHeights + int64_t(cy) * nWidth + cx;
    const uint32_t h00 = p[0], h10 = p[1], h01 = p[nWidth], h11 = p[nWidth + 1];
    uint32_t s;
    if (fy < fx)
        s = uint32_t(fy) * h11 + uint32_t(fx - fy) * h10 + uint32_t(100 - fx) * h00;
    else
        s = uint32_t(100 - fy) * h00 + uint32_t(fy - fx) * h01 + uint32_t(fx) * h11;
    return uint16_t(s / 100);
}

int32_t Terrain::GetHeight(const Tamb::Point& pt) const
{
    return InterpolateHeightMap(pt, m_pHeightMap, m_nHMapWidth, m_nHMapHeight);
}

uint16_t Terrain::GetNearestHeight(float x, float y) const
{
    const int64_t X = std::clamp<int64_t>(int64_t(Tamb::TruncToInt32(x)) + 50, 0, m_nMapWidth - 1);
    const int64_t Y = std::clamp<int64_t>(int64_t(Tamb::TruncToInt32(y)) + 50, 0, m_nMapHeight - 1);
    return m_pHeightMap[(Y / 100) * m_nHMapWidth + X / 100];
}

Vec3 Terrain::GetNormal(const Tamb::Point& pt) const
{
    auto h = [this](int64_t x, int64_t y) { return GetHeight(Tamb::Point(Saturate(x), Saturate(y))); };
    const int32_t dx = h(int64_t(pt.x) - 50, pt.y) - h(int64_t(pt.x) + 50, pt.y);
    const int32_t dy = h(pt.x, int64_t(pt.y) - 50) - h(pt.x, int64_t(pt.y) + 50);
    Vec3 n{float(dx) * 0.01f, float(dy) * 0.01f, 1.0f};
    Vec3Normalize(&n, n);
    return n;
}

THeightStats Terrain::GetHeightStats(int32_t nCount) const
{
    THeightStats r;
    const int64_t n = std::min<int64_t>(nCount, int64_t(m_nHMapWidth) * m_nHMapHeight);
    if (n < 1 || !m_pHeightMap)
        return r;
    int32_t lo = m_pHeightMap[0], hi = lo;
    int64_t sum = lo;
    for (int64_t i = 1; i < n; ++i)
    {
        const int32_t v = m_pHeightMap[i];
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    r.nMin = lo;
    r.nMax = hi;
    r.nMean = uint16_t(sum / n);
    return r;
}

namespace {

int64_t FloorDiv(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

int64_t CeilDiv(int64_t a, int64_t b)
{
    return -FloorDiv(-a, b);
}

} // namespace

// The lattice walk of every sample is bounded by the map: heights past its edges repeat the edge
// (x at most 0 reads column 0, x from 100 (width - 1) on the last column, rows likewise), so the
// lattice points there are counted per row with their edge height, and the rows past the top and
// bottom edges, all alike, add prefix sums of the edge row. The work is one step per row plus the
// lattice points over the map itself, whatever the radius.
THeightStats Terrain::GetCircleHeightStats(const Tamb::Point& centre, int32_t nRadius) const
{
    THeightStats r;
    r.nMin = INT32_MAX;
    if (nRadius <= 0 || !m_pHeightMap)
        return r;
    const int64_t cx = centre.x, cy = centre.y, R = nRadius, rr = R * R;
    const int64_t x0 = cx - R, y0 = cy - R;
    const int64_t n = CeilDiv(2 * R, 50); // lattice points per axis: x0 + 50 i < cx + R
    const int64_t xe = 100 * int64_t(m_nHMapWidth - 1), ye = 100 * int64_t(m_nHMapHeight - 1);
    auto height = [this](int64_t x, int64_t y) { return GetHeight(Tamb::Point(Saturate(x), Saturate(y))); };
    // Columns: [0, iL] read column 0, [iR, n) the last column, the rest lie over the map.
    const int64_t iL = FloorDiv(-x0, 50), iR = CeilDiv(xe - x0, 50);
    const int64_t m0 = std::max<int64_t>(0, iL + 1), m1 = std::min(n - 1, iR - 1);
    int64_t sum = 0, count = 0;
    auto take = [&](int32_t h, int64_t k) {
        if (k <= 0)
            return;
        count += k;
        sum += int64_t(h) * k;
        r.nMin = std::min(r.nMin, h);
        r.nMax = std::max(r.nMax, h);
    };
    // The rows past the top (y <= 0) and past the bottom (y >= ye): prefix sums of their edge row
    // over the middle columns, made when first needed, and the widest middle range seen (ranges
    // of one circle nest, so its extremes are those of every row of the group).
    struct EdgeRows
    {
        int64_t y;
        std::vector<int64_t> prefix;
        int64_t lo = INT64_MAX, hi = INT64_MIN;
    } edges[2] = {{0, {}}, {ye, {}}};
    for (int64_t j = 0; j < n; ++j)
    {
        const int64_t y = y0 + 50 * j, dy = y - cy;
        if (dy * dy > rr)
            continue;
        const int64_t m = Tamb::FloorSqrt64(rr - dy * dy);
        const int64_t a = CeilDiv(R - m, 50), b = std::min(FloorDiv(R + m, 50), n - 1);
        if (a > b)
            continue;
        const int64_t yq = std::clamp<int64_t>(y, 0, ye);
        take(height(0, yq), std::min(b, iL) - a + 1);
        take(height(xe, yq), b - std::max(a, iR) + 1);
        const int64_t ma = std::max(a, m0), mb = std::min(b, m1);
        if (ma > mb)
            continue;
        if (y > 0 && y < ye)
        {
            for (int64_t i = ma; i <= mb; ++i)
                take(height(x0 + 50 * i, y), 1);
            continue;
        }
        EdgeRows& e = edges[y >= ye ? 1 : 0];
        if (e.prefix.empty())
        {
            e.prefix.assign(size_t(m1 - m0 + 2), 0);
            for (int64_t i = m0; i <= m1; ++i)
                e.prefix[size_t(i - m0 + 1)] = e.prefix[size_t(i - m0)] + height(x0 + 50 * i, e.y);
        }
        sum += e.prefix[size_t(mb - m0 + 1)] - e.prefix[size_t(ma - m0)];
        count += mb - ma + 1;
        e.lo = std::min(e.lo, ma);
        e.hi = std::max(e.hi, mb);
    }
    for (const EdgeRows& e : edges)
        for (int64_t i = e.lo; i <= e.hi; ++i)
        {
            const int32_t h = height(x0 + 50 * i, e.y);
            r.nMin = std::min(r.nMin, h);
            r.nMax = std::max(r.nMax, h);
        }
    r.nMean = count ? int32_t(sum / count) : 0;
    return r;
}

} // namespace Kesh
