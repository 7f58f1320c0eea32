// Line steppers over integer grids: the plain per-point line iterator and the walker over the
// 50-unit passability cells of the map. Both are small records kept on the caller's stack.
#pragma once

#include <cstdint>

#include "math/mathPoint.h"

namespace Kesh {
// World offset of the map border; the passability cells start at (border, border).
extern int32_t MapBorder;
} // namespace Kesh

namespace Tamb {

// One point per step along the major axis, from the point after A up to B inclusive.
struct LineIterator
{
    Point start;
    Point end;
    Point current;
    int64_t err = 0;
    int32_t adx = 0;
    int32_t ady = 0;
    int32_t stepX = -1;
    int32_t stepY = -1;
    bool done = false;

    void Init(const Point& a, const Point& b);
    // Writes the next point and returns true; once B has been written it writes B again and
    // returns false.
    bool Next(Point& out);
};

} // namespace Tamb

// Visits the 4-connected passability cells crossed by A-B, from A's cell to B's cell.
struct GridLineWalker
{
    static constexpr int32_t nCellSize = 50;

    Tamb::Point start; // relative to the border
    Tamb::Point endCell;
    int32_t dx = 0;
    int32_t dy = 0;
    int32_t stepX = 1;
    int32_t stepY = 1;
    int32_t cellX = 0;
    int32_t cellY = 0;
    int32_t edgeX = 0;
    int32_t edgeY = 0;
    int32_t cellSize = nCellSize;
    int32_t crossX = 0;
    bool done = false;

    static void Init(GridLineWalker& w, const Tamb::Point& a, const Tamb::Point& b);
    // Same with an explicit border offset (Init uses Kesh::MapBorder).
    static void Init(GridLineWalker& w, const Tamb::Point& a, const Tamb::Point& b, int32_t border);

    // Reports the current cell and moves on; `done` is set on the step that reports B's cell.
    void Step(int32_t& outX, int32_t& outY);
};
