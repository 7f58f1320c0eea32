/*
 * Finds where a ray or segment meets a height field. March takes coarse steps until a point lies
 * at or below the ground, then halves the last step to close in on the crossing. What counts as
 * ground comes from the sampler passed in: interpolated terrain, nearest terrain height or
 * walkable surfaces. Terrain::Intersect picks the sampler and the mode from its flags.
 */
#include "terrain/geIntersect.h"

#include <algorithm>
#include <cmath>

#include "Tamb/math/mathFixed.h"
#include "terrain/geTerrain.h"
#include "terrain/geWalkSurfaces.h"

namespace Kesh {

namespace {

constexpr int32_t nMaxSteps = 0x4000;

Vec3 Mul(const Vec3& v, float k)
{
    return Vec3{v.x * k, v.y * k, v.z * k};
}

// A step-count quotient truncated toward zero, kept inside what the limits compare with.
int64_t TruncCount(float q)
{
    // Converting NaN or an out-of-range float to an integer is undefined, so both are removed
    // first. The bound of 1e9 is far above nMaxSteps.
    if (!(q == q))
        return 0;
    return int64_t(std::clamp(q, -1.0e9f, 1.0e9f));
}

template <class H>
bool March(Vec3& hit, const Vec3& O, const Vec3& D, int32_t MW, int32_t MH, bool bSegment, H&& sample)
{
    auto h = [&](const Vec3& p) { return float(sample(Tamb::TruncToInt32(p.x), Tamb::TruncToInt32(p.y))); };
    if (bSegment && D.x == 0.0f && D.y == 0.0f)
    {
        const float w = h(O);
        // A hit needs the two ends strictly on opposite sides: from 1000 down to 200 over ground
        // at 500 the product is negative, while an end exactly on the ground gives zero and no
        // hit.
        if ((O.z + D.z - w) * (O.z - w) >= 0.0f)
            return false;
        hit = Vec3{O.x, O.y, w};
        return true;
    }
    const float L = std::sqrt(D.x * D.x + D.y * D.y + D.z * D.z);
    if (L < 0.1f)
        return false;
    const Vec3 u = Mul(D, 1.0f / L);
    const float a = std::sqrt(u.x * u.x + u.y * u.y);
    // Chosen so that a step covers 100 units horizontally: a = 0.5 gives t = 200.
    float t = a > 0.1f ? 100.0f / a : 2000.0f;
    if (bSegment)
        t = std::min(t, L);
    const Vec3 s = Mul(u, t);
    // A step close to vertical has (almost) no horizontal length: bisect over the step itself.
    float m = a > 0.1f ? a * t : t;

    // Each limit below can only lower N. With O.x = 1000 and s.x = -100, ten steps reach the map
    // edge, so N is at most 9.
    int64_t N = nMaxSteps;
    if (double(s.x) < -0.01)
        N = std::min(N, -TruncCount(O.x / s.x) - 1);
    if (double(s.x) > 0.01)
        N = std::min(N, TruncCount((float(MW) - O.x) / s.x) - 1);
    if (double(s.y) < -0.01)
        N = std::min(N, -TruncCount(O.y / s.y) - 1);
    if (double(s.y) > 0.01)
        N = std::min(N, TruncCount((float(MH) - O.y) / s.y) - 1);
    // Falling from 1000 by 300 a step gives 4 steps, enough to end below zero.
    if (double(s.z) < -0.01)
        N = std::min(N, 1 - TruncCount(O.z / s.z));
    if (double(s.z) > 0.01)
        N = std::min(N, TruncCount(65536.0f / s.z));
    if (bSegment)
        N = std::min(N, TruncCount(L / t) + 1);

    // Rise until above the ground, then fall until at or below it.
    Vec3 P = O;
    int64_t i = 0;
    while (i < N && P.z < h(P))
    {
        ++i;
        P = Vec3Add(P, s);
    }
    if (i >= N)
        return false;
    Vec3 A = P, B = P;
    int64_t j = i;
    for (;;)
    {
        ++j;
        // The last step of a segment lands exactly on its end instead of on a sum of steps.
        B = bSegment && j == N ? Vec3Add(O, D) : Vec3Add(A, s);
        if (B.z <= h(B) || j >= N)
            break;
        A = B;
    }
    if (j >= N && B.z > h(B))
        return false;
    // When the march has gone farther than the length of D and Q is below ground, the search
    // restarts between O and Q, with m set to L.
    const Vec3 Q = L < float(i) * t ? Vec3Add(O, Mul(s, float(i + 1))) : Vec3Add(O, D);
    if (L < float(j) * t && Q.z < h(Q))
    {
        A = O;
        B = Q;
        m = L;
    }
    // A stays at or above the ground and B below or on it. From m = 100 this takes 11 halvings.
    while (m > 0.05f)
    {
        const Vec3 M = Mul(Vec3Add(A, B), 0.5f);
        if (h(M) > M.z)
            B = M;
        else
            A = M;
        m *= 0.5f;
    }
    hit = Mul(Vec3Add(A, B), 0.5f);
    // Bisection may settle beyond the segment's end, so each coordinate is checked in its
    // direction of travel. hit is already written when this returns false.
    if (bSegment)
    {
        const float o[3] = {O.x, O.y, O.z}, d[3] = {D.x, D.y, D.z}, r[3] = {hit.x, hit.y, hit.z};
        for (int c = 0; c < 3; ++c)
        {
            const double end = double(o[c]) + double(d[c]);
            if (d[c] > 0.0f ? double(r[c]) > end + 0.00001 : double(r[c]) < end - 0.00001)
                return false;
        }
    }
    return true;
}

auto Interpolated(const Terrain& t)
{
    return [&t](int32_t x, int32_t y) { return t.GetHeight(Tamb::Point(x, y)); };
}

auto Nearest(const Terrain& t)
{
    return [&t](int32_t x, int32_t y) { return int32_t(t.GetNearestHeight(float(x), float(y))); };
}

auto Walkable(uint8_t uFlags)
{
    return [uFlags](int32_t x, int32_t y) {
        const IWalkSurfaces& w = GetWalkSurfaces();
        // Until the surfaces are ready the ground is a flat plane at height 0.
        if (!w.IsReady())
            return 0;
        Tamb::Point p(x, y);
        return w.GetZ(p, nullptr, uFlags != 0);
    };
}

} // namespace

bool IntersectRayTerrain(Vec3& hit, const Vec3& O, const Vec3& D, int32_t MW, int32_t MH, const Terrain& t)
{
    return March(hit, O, D, MW, MH, false, Interpolated(t));
}

bool IntersectSegmentTerrain(Vec3& hit, const Vec3& O, const Vec3& D, int32_t MW, int32_t MH, const Terrain& t)
{
    return March(hit, O, D, MW, MH, true, Interpolated(t));
}

bool IntersectRayTerrainRaw(Vec3& hit, const Vec3& O, const Vec3& D, int32_t MW, int32_t MH, const Terrain& t)
{
    return March(hit, O, D, MW, MH, false, Nearest(t));
}

bool IntersectSegmentTerrainRaw(Vec3& hit, const Vec3& O, const Vec3& D, int32_t MW, int32_t MH, const Terrain& t)
{
    return March(hit, O, D, MW, MH, true, Nearest(t));
}

bool IntersectRaySurfaceHeight(Vec3& hit, const Vec3& O, const Vec3& D, int32_t MW, int32_t MH)
{
    return March(hit, O, D, MW, MH, false, Walkable(0));
}

bool IntersectSegmentSurfaceHeight(Vec3& hit, const Vec3& O, const Vec3& D, int32_t MW, int32_t MH)
{
    return March(hit, O, D, MW, MH, true, Walkable(0));
}

bool IntersectRaySurfaceHeightEx(Vec3& hit, uint8_t uFlags, const Vec3& O, const Vec3& D, int32_t MW, int32_t MH)
{
    return March(hit, O, D, MW, MH, false, Walkable(uFlags));
}

bool Terrain::Intersect(const Vec3& origin, const Vec3& dir, Vec3& hit, int32_t nFlags) const
{
    const bool bSegment = (nFlags & tiSegment) != 0;
    const int32_t W = m_nMapWidth, H = m_nMapHeight;
    // tiWalkable is tested first and wins when tiNearest is set as well.
    if (nFlags & tiWalkable)
        return bSegment ? IntersectSegmentSurfaceHeight(hit, origin, dir, W, H)
                        : IntersectRaySurfaceHeight(hit, origin, dir, W, H);
    if (nFlags & tiNearest)
        return bSegment ? IntersectSegmentTerrainRaw(hit, origin, dir, W, H, *this)
                        : IntersectRayTerrainRaw(hit, origin, dir, W, H, *this);
    return bSegment ? IntersectSegmentTerrain(hit, origin, dir, W, H, *this)
                    : IntersectRayTerrain(hit, origin, dir, W, H, *this);
}

} // namespace Kesh
