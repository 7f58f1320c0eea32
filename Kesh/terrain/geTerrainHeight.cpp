// Height sampling: the two triangles of each 100-unit cell split along the diagonal from its
// lower to its upper corner, whole-percent weights, and the statistics built on them.
#include <algorithm>
#include <climits>

#include "Tamb/math/mathFixed.h"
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

THeightStats Terrain::GetCircleHeightStats(const Tamb::Point& centre, int32_t nRadius) const
{
    THeightStats r;
    r.nMin = INT32_MAX;
    if (nRadius <= 0)
        return r;
    const int64_t cx = centre.x, cy = centre.y, rr = int64_t(nRadius) * nRadius;
    int64_t sum = 0, count = 0;
    for (int64_t y = cy - nRadius; y < cy + nRadius; y += 50)
        for (int64_t x = cx - nRadius; x < cx + nRadius; x += 50)
        {
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > rr)
                continue;
            const int32_t h = GetHeight(Tamb::Point(Saturate(x), Saturate(y)));
            ++count;
            sum += h;
            r.nMin = std::min(r.nMin, h);
            r.nMax = std::max(r.nMax, h);
        }
    r.nMean = count ? int32_t(sum / count) : 0;
    return r;
}

} // namespace Kesh
