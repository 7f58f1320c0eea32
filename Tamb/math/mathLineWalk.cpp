#include "math/mathLineWalk.h"

#include <cstdlib>

namespace Kesh {
int32_t MapBorder = 0;
} // namespace Kesh

namespace Tamb {

void LineIterator::Init(const Point& a, const Point& b)
{
    start = current = a;
    end = b;
    adx = int32_t(std::llabs(int64_t(b.x) - a.x) > INT32_MAX ? INT32_MAX : std::llabs(int64_t(b.x) - a.x));
    ady = int32_t(std::llabs(int64_t(b.y) - a.y) > INT32_MAX ? INT32_MAX : std::llabs(int64_t(b.y) - a.y));
    stepX = b.x > a.x ? 1 : -1;
    stepY = b.y > a.y ? 1 : -1;
    err = 0;
    // A line of one point has nothing after A.
    done = a.x == b.x && a.y == b.y;
}

bool LineIterator::Next(Point& out)
{
    if (done) {
        out = current;
        return false;
    }
    // The minor axis steps when the doubled error passes the major length, so the minor
    // coordinate is the rounded one at every step and lands exactly on B at the last.
    if (adx > ady) {
        err += ady;
        if (2 * err >= adx) {
            current.y += stepY;
            err -= adx;
        }
        current.x += stepX;
        done = current.x == end.x;
    } else {
        err += adx;
        if (2 * err >= ady) {
            current.x += stepX;
            err -= ady;
        }
        current.y += stepY;
        done = current.y == end.y;
    }
    out = current;
    return true;
}

} // namespace Tamb

namespace {

int32_t ClampToInt32(__int128 v)
{
    if (v > INT32_MAX - 1)
        return INT32_MAX - 1;
    if (v < INT32_MIN + 1)
        return INT32_MIN + 1;
    return int32_t(v);
}

// x at which the segment meets the horizontal line y = rowY (all relative to the border).
int32_t CrossAt(const GridLineWalker& w, int64_t rowY)
{
    if (w.dy == 0)
        return w.stepX > 0 ? 0x7FFFFFFE : -0x7FFFFFFF;
    return ClampToInt32(__int128(w.start.x) + __int128(w.dx) * (rowY - w.start.y) / w.dy);
}

} // namespace

void GridLineWalker::Init(GridLineWalker& w, const Tamb::Point& a, const Tamb::Point& b)
{
    Init(w, a, b, Kesh::MapBorder);
}

void GridLineWalker::Init(GridLineWalker& w, const Tamb::Point& a, const Tamb::Point& b, int32_t border)
{
    const int32_t c = nCellSize;
    w.start = Tamb::Point(Tamb::WrapSub(a.x, border), Tamb::WrapSub(a.y, border),
                          a.Is3D() ? Tamb::WrapSub(a.z, border) : Tamb::nInvalidZ);
    const int32_t bx = Tamb::WrapSub(b.x, border);
    const int32_t by = Tamb::WrapSub(b.y, border);
    w.endCell = Tamb::Point(bx / c, by / c, b.Is3D() ? Tamb::WrapSub(b.z, border) / c : Tamb::nInvalidZ);
    w.dx = Tamb::WrapSub(b.x, a.x);
    w.dy = Tamb::WrapSub(b.y, a.y);
    w.stepX = a.x < b.x ? 1 : -1;
    w.stepY = a.y < b.y ? 1 : -1;
    w.cellX = w.start.x / c;
    w.cellY = w.start.y / c;
    w.edgeX = w.stepX > 0 ? c - 1 : 0;
    w.edgeY = w.stepY > 0 ? c - 1 : 0;
    w.cellSize = c;
    w.crossX = CrossAt(w, int64_t(w.cellY) * c + w.edgeY);
    w.done = false;
}

void GridLineWalker::Step(int32_t& outX, int32_t& outY)
{
    const int32_t cx = cellX;
    const int32_t cy = cellY;
    bool moveX = false;
    if (dx != 0) {
        moveX = int64_t(stepX) * crossX >= int64_t(stepX) * (int64_t(cellSize) * cx + edgeX);
        // Rounding of the crossing may point past B's column or row; the walk never leaves
        // the rectangle of cells between A and B, so it always ends on B's cell.
        if (moveX && cx == endCell.x)
            moveX = false;
        else if (!moveX && cy == endCell.y)
            moveX = true;
    }
    if (moveX) {
        cellX = cx + stepX;
    } else {
        cellY = cy + stepY;
        crossX = CrossAt(*this, int64_t(cellSize) * (int64_t(cy) + stepY) + edgeY);
    }
    done = cx == endCell.x && cy == endCell.y;
    outX = cx;
    outY = cy;
}
