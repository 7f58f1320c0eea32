/*
 * Computes the ground height a walking unit stands at, in two layers. InterpolateWalkableZ blends
 * walkable heights sampled at pass-cell centres and reads a neighbouring cell only when it is
 * passable. ComputeStepZ starts from that blend at the unit's own point, then calls itself with
 * radius 0 on four probes around the unit and keeps the highest result. Without a current terrain
 * nothing is blended or probed: the result is the walkable grid's height, or 0 before that grid is
 * ready.
 */
#include "collision/colStepZ.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "Tamb/math/mathGeom2D.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathLineWalk.h"
#include "collision/colWalkable.h"
#include "terrain/geTerrain.h"

namespace Kesh {

using Tamb::SaturateInt32;

namespace {

int32_t WalkZ(int32_t x, int32_t y)
{
    if (!IsWalkableGridReady())
        return 0;
    Tamb::Point q(x, y);
    return GetWalkableZ(q);
}

// Truncates toward zero, so a coordinate less than 50 below the border still counts as cell 0:
// border 100 and c = 60 give -40 / 50 = 0.
int32_t CellOf(int32_t c, int32_t nBorder) { return int32_t((int64_t(c) - nBorder) / 50); }

} // namespace

int32_t InterpolateWalkableZ(const Tamb::Point& p)
{
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return WalkZ(p.x, p.y);
    const int32_t b = t->GetBorder();
    // The inner std::max keeps the upper bound from falling below the lower one, which std::clamp
    // does not allow.
    const int32_t x = std::clamp(p.x, MapBox.min.x, std::max(MapBox.min.x, MapBox.max.x));
    const int32_t y = std::clamp(p.y, MapBox.min.y, std::max(MapBox.min.y, MapBox.max.y));
    const int32_t cx = b + 25 + 50 * CellOf(x, b), cy = b + 25 + 50 * CellOf(y, b);
    const int32_t z0 = WalkZ(cx, cy);
    const int32_t dx = x - cx, dy = y - cy, ax = std::abs(dx), ay = std::abs(dy);
    const int32_t nx = cx + (dx >= 0 ? 50 : -50), ny = cy + (dy >= 0 ? 50 : -50);
    const uint32_t uFlags = GetPathClassPassFlags(0);
    auto open = [&](int32_t px, int32_t py) { return t->IsPassable(Tamb::Point(px, py), uFlags); };
    if (dx != 0 && open(nx, cy))
    {
        const int32_t zx = WalkZ(nx, cy);
        // Linear between the two cell centres: z0 = 100, zx = 150 and ax = 15 give 100 + 50 * 15 /
        // 50 = 115.
        const int32_t r = z0 + (zx - z0) * ax / 50;
        if (dy == 0)
            return r;
        if (open(cx, ny))
            return r + (WalkZ(cx, ny) - z0) * ay / 50;
        if (open(nx, ny))
        {
            const int32_t s = zx + (WalkZ(nx, ny) - zx) * ay / 50;
            return ax > ay ? r + (s - z0) : s;
        }
        return r;
    }
    if (dy == 0)
        return z0;
    // Reached when the x neighbour is closed or not needed. With the y neighbour closed too, the
    // height stays flat, so ground behind a wall does not tilt it.
    if (!open(cx, ny))
        return z0;
    const int32_t zy = WalkZ(cx, ny);
    const int32_t r = z0 + (zy - z0) * ay / 50;
    if (dx == 0)
        return r;
    if (open(nx, ny))
    {
        const int32_t s = zy + (WalkZ(nx, ny) - zy) * ax / 50;
        return ay > ax ? r + (s - z0) : s;
    }
    return r;
}

int32_t ComputeStepZ(Tamb::Point& p, int32_t nRadius, int32_t nTolerance)
{
    const Terrain* t = GetCurrentTerrain();
    const uint32_t uFlags = GetPathClassPassFlags(0);
    if (t && !t->IsPassable(p, uFlags))
    {
        const Tamb::Point q = FindNearestPassablePoint(*t, p, 100);
        if (q.x >= 0)
            p.x = q.x, p.y = q.y;
    }
    int32_t base = InterpolateWalkableZ(p);
    const int32_t w = WalkZ(p.x, p.y);
    // The unsmoothed height can only raise the base, and only when strictly within the tolerance:
    // base 100 and tolerance 30 accept 120 but ignore 130.
    if (-int64_t(nTolerance) < int64_t(w) - base && int64_t(w) - base < nTolerance)
        base = std::max(base, w);
    // Also ends the recursion, since the probes below are evaluated with radius 0.
    if (nRadius <= 0 || !t)
        return base;
    const int32_t b = t->GetBorder(), cx = CellOf(p.x, b), cy = CellOf(p.y, b);
    const int32_t W = t->GetPassWidth(), H = t->GetPassHeight();
    auto blocked = [&](int32_t x, int32_t y) {
        return x < 0 || y < 0 || x >= W || y >= H || !t->IsPassableCell(x, y, uFlags);
    };
    // Division by 50 rounded up, and below it rounded down, for negative values as well: up(60) is
    // 2, down(-60) is -2.
    auto up = [&](int64_t c) { return int32_t(c >= 0 ? (c + 49) / 50 : c / 50); };
    auto down = [&](int64_t c) { return int32_t(c >= 0 ? c / 50 : (c - 49) / 50); };
    // Probes along +x, -x, +y, -y, each pulled back to the first impassable cell in the way.
    Tamb::Point probes[4] = {Tamb::Point(SaturateInt32(int64_t(p.x) + nRadius), p.y),
                             Tamb::Point(SaturateInt32(int64_t(p.x) - nRadius), p.y),
                             Tamb::Point(p.x, SaturateInt32(int64_t(p.y) + nRadius)),
                             Tamb::Point(p.x, SaturateInt32(int64_t(p.y) - nRadius))};
    // Scans from the unit's cell along one axis; the probe stops at the first impassable cell,
    // on its near edge (+ directions) or its far edge (- directions).
    auto pull = [&](int32_t& nProbe, int32_t c0, int32_t nEnd, int32_t nStep, bool bAlongX) {
        for (int32_t k = c0 + nStep; nStep > 0 ? k <= nEnd : k >= nEnd; k += nStep)
            if (bAlongX ? blocked(k, cy) : blocked(cx, k))
            {
                nProbe = 50 * (nStep > 0 ? k : k + 1) + b;
                return;
            }
    };
    pull(probes[0].x, cx, std::min(up(int64_t(p.x) + nRadius - b), W - 3), 1, true);
    pull(probes[1].x, cx, std::max(down(int64_t(p.x) - nRadius - b), 2), -1, true);
    pull(probes[2].y, cy, std::min(up(int64_t(p.y) + nRadius - b), H - 3), 1, false);
    pull(probes[3].y, cy, std::max(down(int64_t(p.y) - nRadius - b), 2), -1, false);
    int32_t z = base;
    for (Tamb::Point& q : probes)
        z = std::max(z, ComputeStepZ(q, 0, nTolerance));
    return z;
}

} // namespace Kesh
