// Cell conversions, range helpers and the line walks of the path finder.
#include <algorithm>
#include <cstdlib>

#include "pathfind/pfPathFinder.h"
#include "Tamb/math/mathLineWalk.h"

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

// Bresenham over cells (eight-connected, for stepping along a line): calls fn for every cell
// from `from` up to `to` (both included) until it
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

// A pass grid's bits read in place (one column's 32 rows per word), without a call per cell.
struct PassBits
{
    explicit PassBits(Tamb::BitGrid<1>& g)
        : p(g.GetData()), w(g.GetWidth()), h(g.GetHeight()), bDefault(g.GetDefault() != 0)
    {
    }
    bool operator()(int32_t x, int32_t y) const
    {
        if (x < 0 || y < 0 || x >= w || y >= h || !p)
            return bDefault;
        return (p[size_t(x) + size_t(w) * size_t(y >> 5)] >> (y & 31)) & 1;
    }
    const uint32_t* p;
    int32_t w, h;
    bool bDefault;
};

// A road grid's cells: a tile of one value answers from the tile table, others cell by cell.
struct RoadBits
{
    explicit RoadBits(Tamb::HierarchicalGrid<128, 1>& g)
        : grid(g), tiles(g.GetTiles()), tx(g.GetTilesX()), w(g.GetWidth()), h(g.GetHeight()), uDefault(g.GetDefault())
    {
    }
    uint32_t operator()(int32_t x, int32_t y) const
    {
        if (x < 0 || y < 0 || x >= w || y >= h || !tiles)
            return uDefault;
        const int32_t e = tiles[int64_t(tx) * (y / 128) + x / 128];
        return e >= 0 ? uint32_t(e) : grid.GetCell(x, y);
    }
    Tamb::HierarchicalGrid<128, 1>& grid;
    const int32_t* tiles;
    int32_t tx, w, h;
    uint32_t uDefault;
};

// The cells that the straight segment between two cells' centres crosses, four-connected, from
// `from` up to `to` (both included): the walk of GridLineWalker (the walk the script function
// LinePassable makes) for these two points, step for step, in 64-bit arithmetic. So a leg
// between two centres that passes here passes there too, and no leg squeezes diagonally
// between two cells that touch at a corner. Calls fn until it returns false; returns the cell
// it stopped at, or `to`.
template <class Fn>
PathCell WalkCentreLine(const PathCell& from, const PathCell& to, Fn&& fn)
{
    const int64_t x0 = from.x * 50 + 25;
    const int64_t A = std::llabs(int64_t(to.x - from.x)) * 50, B = std::llabs(int64_t(to.y - from.y)) * 50;
    const int64_t sx = from.x < to.x ? 1 : -1, sy = from.y < to.y ? 1 : -1;
    const int64_t ex = sx > 0 ? 49 : 0;
    // x where the segment meets the next horizontal boundary, as the walker truncates it:
    // x0 + dx (rowY - y0) / dy, where the next rowY lies t = 24 (going up, to the row's last unit)
    // or 25 (going down) from the centre and 50 further each row, so the quotient is
    // sign(dx) floor(A t / B), kept with its remainder instead of dividing per row.
    const int64_t t = sy > 0 ? 24 : 25;
    int64_t q = B ? A * t / B : 0, r = B ? A * t % B : 0;
    const int64_t stepQ = B ? 50 * A / B : 0, stepR = B ? 50 * A % B : 0;
    const int64_t sgn = to.x >= from.x ? 1 : -1;
    auto crossX = [&]() { return B == 0 ? (sx > 0 ? int64_t(0x7FFFFFFE) : -int64_t(0x7FFFFFFF)) : x0 + sgn * q; };
    int32_t cx = from.x, cy = from.y;
    int64_t x = crossX();
    for (;;)
    {
        const PathCell c{int16_t(cx), int16_t(cy)};
        if (!fn(c))
            return c;
        if (cx == to.x && cy == to.y)
            return to;
        bool bMoveX = false;
        if (A != 0)
        {
            bMoveX = sx * x >= sx * (int64_t(cx) * 50 + ex);
            if (bMoveX && cx == to.x)
                bMoveX = false;
            else if (!bMoveX && cy == to.y)
                bMoveX = true;
        }
        if (bMoveX)
            cx += int32_t(sx);
        else
        {
            q += stepQ, r += stepR;
            if (r >= B && B)
                ++q, r -= B;
            x = crossX();
            cy += int32_t(sy);
        }
    }
}

// The walk of a leg both ways. GridLineWalker's steps differ by direction where the segment
// passes within a unit of a cell corner (the far edge of a cell is its unit 49 going up or
// right, 0 going down or left); a unit walks its path from the start end, the script function
// LinePassable may be asked either way, so a leg counts only when both walks pass: the first
// failing cell of either, else `to`.
template <class Fn>
PathCell WalkCentreLineBothWays(const PathCell& from, const PathCell& to, Fn&& fn)
{
    const PathCell c = WalkCentreLine(from, to, fn);
    if (!(c == to))
        return c;
    const PathCell r = WalkCentreLine(to, from, fn);
    return r == from ? to : r;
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
    // Points before the border or beyond the int16 range of pass cells are outside every grid.
    auto far = [&](const Tamb::Point& p) {
        return int64_t(p.x) < nBorder || int64_t(p.y) < nBorder || PassCellOf64(p.x, nBorder) > INT16_MAX ||
               PassCellOf64(p.y, nBorder) > INT16_MAX;
    };
    if (far(from) || far(to))
        return false;
    // Both ways, as the leg walks (WalkCentreLineBothWays).
    const PassBits bits(grid);
    for (int nWay = 0; nWay < 2; ++nWay)
    {
        GridLineWalker w;
        GridLineWalker::Init(w, nWay ? to : from, nWay ? from : to, nBorder);
        for (;;)
        {
            int32_t x, y;
            w.Step(x, y);
            if (!bits(x, y))
                return false;
            if (w.done)
                break;
        }
    }
    return true;
}

PathCell WalkLinePassable(const PathCell& from, const PathCell& to, Tamb::BitGrid<1>& pass)
{
    const PassBits bits(pass);
    return WalkCentreLineBothWays(from, to, [&](const PathCell& c) { return bits(c.x, c.y); });
}

PathCell WalkLineOnRoad(const PathCell& from, const PathCell& to, Tamb::BitGrid<1>& pass,
                        Tamb::HierarchicalGrid<128, 1>& road)
{
    const PassBits bits(pass);
    const RoadBits onRoad(road);
    return WalkCentreLineBothWays(from, to,
                                  [&](const PathCell& c) { return bits(c.x, c.y) && onRoad(c.x, c.y) != 0; });
}

PathCell WalkLineOffRoad(const PathCell& from, const PathCell& to, Tamb::BitGrid<1>& pass,
                         Tamb::HierarchicalGrid<128, 1>& road)
{
    const PassBits bits(pass);
    const RoadBits onRoad(road);
    return WalkCentreLineBothWays(from, to,
                                  [&](const PathCell& c) { return bits(c.x, c.y) && onRoad(c.x, c.y) == 0; });
}

PathCell StepAlongLine(const PathCell& from, const PathCell& to, int32_t n)
{
    return WalkLine(from, to, std::max(n, 0), [](const PathCell&) { return true; });
}

} // namespace Kesh
