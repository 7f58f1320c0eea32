// Cell conversions, range helpers and the line walks of the path finder.
#include <algorithm>
#include <cstdlib>

#include "pathfind/pfPathFinder.h"

namespace Kesh {

namespace {

int64_t RoundDiv(int64_t a, int64_t b)
{
    // Half away from zero; b > 0.
    return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

bool InBand(int64_t d, int32_t nMax, int32_t nMin)
{
    return (nMax == 0 || d <= nMax) && d >= nMin;
}

int64_t FloorDiv(int64_t a, int64_t b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Bresenham over cells: calls fn for every cell from `from` up to `to` (both included) until it
// returns false; returns the cell it stopped at, or `to`.
template <class Fn>
PathCell WalkLine(const PathCell& from, const PathCell& to, int32_t nMaxSteps, Fn&& fn)
{
    int32_t x = from.x, y = from.y;
    const int32_t dx = std::abs(to.x - x), dy = -std::abs(to.y - y);
    const int32_t sx = x < to.x ? 1 : -1, sy = y < to.y ? 1 : -1;
    int32_t err = dx + dy;
    for (int32_t n = 0;; ++n)
    {
        const PathCell c{int16_t(x), int16_t(y)};
        if (n >= nMaxSteps || !fn(c))
            return c;
        if (x == to.x && y == to.y)
            return to;
        const int32_t e2 = 2 * err;
        if (e2 >= dy)
        {
            err += dy;
            x += sx;
        }
        if (e2 <= dx)
        {
            err += dx;
            y += sy;
        }
    }
}

bool Bit(Tamb::BitGrid<1>& g, int32_t x, int32_t y)
{
    return g.Get(x, y) != 0;
}

} // namespace

PathCell PointToPassCell(const Tamb::Point& p, int32_t nBorder)
{
    if (p == ptInvalidPos)
        return pcInvalid;
    const int64_t x = (int64_t(p.x) - nBorder) / 50, y = (int64_t(p.y) - nBorder) / 50;
    if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX)
        return pcInvalid;
    return PathCell{int16_t(x), int16_t(y)};
}

Tamb::Point PassCellCenter(const PathCell& c, int32_t nBorder)
{
    if (!c.IsValid())
        return ptInvalidPos;
    return Tamb::Point(c.x * 50 + nBorder + 25, c.y * 50 + nBorder + 25);
}

Tamb::Point ReachPoint(const PathCell& c, int32_t nBorder, const Tamb::Point& dest, int64_t d, int32_t nMax,
                       int32_t nMin)
{
    const Tamb::Point C = PassCellCenter(c, nBorder);
    if (InBand(d, nMax, nMin))
        return C;
    int64_t vx = int64_t(C.x) - dest.x, vy = int64_t(C.y) - dest.y;
    if (d <= 0)
        vx = 1, vy = 0, d = 1;
    const int64_t den = 2 * d;
    int64_t rx = vx, ry = vy;
    auto len = [](int64_t x, int64_t y) {
        return Tamb::Point(ClampToInt32(x), ClampToInt32(y)).Len2D();
    };
    // At most a few thousand tries: each moves the length by about half a unit.
    if (nMax != 0 && std::llabs(d - nMax) < std::llabs(d - nMin))
    {
        for (int64_t num = 2 * int64_t(nMax) + 1, n = 0; n < 1000000; --num, ++n)
        {
            rx = RoundDiv(vx * num, den), ry = RoundDiv(vy * num, den);
            if (len(rx, ry) <= nMax || num <= 0)
                break;
        }
    }
    else
    {
        for (int64_t num = 2 * int64_t(nMin) - 1, n = 0; n < 1000000; ++num, ++n)
        {
            rx = RoundDiv(vx * num, den), ry = RoundDiv(vy * num, den);
            if (len(rx, ry) >= nMin)
                break;
        }
    }
    return Tamb::Point(ClampToInt32(dest.x + rx), ClampToInt32(dest.y + ry));
}

Tamb::Point FitVectorLength(const Tamb::Point& v, int32_t nLen, int32_t nMin, int32_t nMax)
{
    Tamb::Point r(v.x, v.y);
    r.SetLen2D(nLen);
    r.z = Tamb::nInvalidZ;
    if (r.Len2D() == nLen)
        return r;
    static const int8_t s_Try[7][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}};
    for (const auto& t : s_Try)
    {
        const Tamb::Point q(ClampToInt32(int64_t(r.x) + t[0]), ClampToInt32(int64_t(r.y) + t[1]));
        if (InBand(q.Len2D(), nMax, nMin))
            return q;
    }
    return Tamb::Point(ClampToInt32(int64_t(r.x) + 1), ClampToInt32(int64_t(r.y) - 1));
}

bool SegmentPassable(const Tamb::Point& from, const Tamb::Point& to, Tamb::BitGrid<1>& grid, int32_t nBorder)
{
    const int64_t x0 = int64_t(from.x) - nBorder, y0 = int64_t(from.y) - nBorder;
    const int64_t x1 = int64_t(to.x) - nBorder, y1 = int64_t(to.y) - nBorder;
    int64_t cx = FloorDiv(x0, 50), cy = FloorDiv(y0, 50);
    const int64_t ex = FloorDiv(x1, 50), ey = FloorDiv(y1, 50);
    const int64_t dx = x1 - x0, dy = y1 - y0;
    const int sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
    const int64_t adx = std::llabs(dx), ady = std::llabs(dy);
    auto cellOk = [&](int64_t x, int64_t y) {
        return x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX &&
               Bit(grid, int32_t(x), int32_t(y));
    };
    if (!cellOk(cx, cy))
        return false;
    const int64_t n = std::llabs(ex - cx) + std::llabs(ey - cy);
    for (int64_t i = 0; i < n; ++i)
    {
        bool bStepX;
        if (cx == ex)
            bStepX = false;
        else if (cy == ey)
            bStepX = true;
        else
        {
            // Distance along each axis to the next cell boundary, compared as times.
            const int64_t bx = sx > 0 ? (cx + 1) * 50 - x0 : x0 - cx * 50;
            const int64_t by = sy > 0 ? (cy + 1) * 50 - y0 : y0 - cy * 50;
            bStepX = (__int128)bx * ady <= (__int128)by * adx;
        }
        if (bStepX)
            cx += sx;
        else
            cy += sy;
        if (!cellOk(cx, cy))
            return false;
    }
    return true;
}

PathCell WalkLinePassable(const PathCell& from, const PathCell& to, Tamb::BitGrid<1>& pass)
{
    return WalkLine(from, to, INT32_MAX, [&](const PathCell& c) { return Bit(pass, c.x, c.y); });
}

PathCell WalkLineOnRoad(const PathCell& from, const PathCell& to, Tamb::BitGrid<1>& pass,
                        Tamb::HierarchicalGrid<128, 1>& road)
{
    return WalkLine(from, to, INT32_MAX,
                    [&](const PathCell& c) { return Bit(pass, c.x, c.y) && road.Get(c.x, c.y) != 0; });
}

PathCell WalkLineOffRoad(const PathCell& from, const PathCell& to, Tamb::BitGrid<1>& pass,
                         Tamb::HierarchicalGrid<128, 1>& road)
{
    return WalkLine(from, to, INT32_MAX,
                    [&](const PathCell& c) { return Bit(pass, c.x, c.y) && road.Get(c.x, c.y) == 0; });
}

PathCell StepAlongLine(const PathCell& from, const PathCell& to, int32_t n)
{
    return WalkLine(from, to, std::max(n, 0), [](const PathCell&) { return true; });
}

} // namespace Kesh
