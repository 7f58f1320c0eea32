/*
 * Tests two walks along a line: LineIterator, which yields points one unit apart on the longer
 * axis, and GridLineWalker, which yields the 50-unit cells a segment passes through. Two helpers
 * collect a whole walk into a vector that the tests compare with worked lists or with geometric
 * rules. The point walk leaves out its start, while the cell walk includes it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "Tamb/math/mathLineWalk.h"

using namespace Tamb;

namespace {

std::vector<Point> Walk(const Point& a, const Point& b)
{
    LineIterator it;
    it.Init(a, b);
    std::vector<Point> pts;
    Point p;
    // The cap turns an iterator that does not stop into a wrong point count instead of a hang.
    for (int guard = 0; guard < 100000 && it.Next(p); ++guard)
        pts.push_back(p);
    return pts;
}

struct Cell
{
    int32_t x, y;
    bool operator==(const Cell&) const = default;
};

std::vector<Cell> WalkCells(const Point& a, const Point& b, int32_t border)
{
    GridLineWalker w;
    GridLineWalker::Init(w, a, b, border);
    std::vector<Cell> cells;
    // Step hands out the current cell before it moves on, so a segment within one cell still
    // yields that cell.
    for (int guard = 0; guard < 100000 && !w.done; ++guard) {
        Cell c{};
        w.Step(c.x, c.y);
        cells.push_back(c);
    }
    return cells;
}

} // namespace

TEST(MathLineIterator, StepsEveryPointAndStopsOnTheEnd)
{
    // (0,0)-(3,1) used to lag on the minor axis and run past the end to (4,1).
    const std::vector<Point> pts = Walk(Point(0, 0), Point(3, 1));
    // The ideal heights at x = 1 and x = 2 are 0.33 and 0.67, which round to 0 and 1.
    const std::vector<Point> want = {Point(1, 0), Point(2, 1), Point(3, 1)};
    EXPECT_EQ(pts, want);

    LineIterator it;
    it.Init(Point(0, 0, 7), Point(3, 1, 99));
    Point p;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(it.Next(p));
    EXPECT_EQ(p, Point(3, 1, 7)); // height stays that of A
    EXPECT_FALSE(it.Next(p));
    EXPECT_EQ(p, Point(3, 1, 7));
    EXPECT_FALSE(it.Next(p));
}

TEST(MathLineIterator, LinesOfEveryDirectionEndExactly)
{
    const struct { Point a, b; } lines[] = {
        {Point(0, 0), Point(0, 0)},   {Point(0, 0), Point(5, 0)},     {Point(0, 0), Point(0, -5)},
        {Point(0, 0), Point(4, 4)},   {Point(0, 0), Point(-4, 4)},    {Point(2, 3), Point(-7, 1)},
        {Point(0, 0), Point(1, 10)},  {Point(10, 10), Point(3, -20)}, {Point(0, 0), Point(100, 1)},
        {Point(0, 0), Point(-100, 99)},
    };
    for (const auto& l : lines) {
        const std::vector<Point> pts = Walk(l.a, l.b);
        const int32_t adx = std::abs(l.b.x - l.a.x);
        const int32_t ady = std::abs(l.b.y - l.a.y);
        ASSERT_EQ(pts.size(), size_t(std::max(adx, ady))) << l.b.x << "," << l.b.y;
        if (pts.empty())
            continue;
        EXPECT_EQ(pts.back(), l.b);
        Point prev = l.a;
        for (const Point& p : pts) {
            // 8-connected, one step along the major axis each time, never off the ideal line
            // by more than half a unit.
            EXPECT_LE(std::abs(p.x - prev.x), 1);
            EXPECT_LE(std::abs(p.y - prev.y), 1);
            // Progress is measured on the longer axis. The divisor cannot be 0, because
            // zero-length lines have been skipped and on a tie both differences are non-zero.
            const double t = adx > ady ? double(p.x - l.a.x) / (l.b.x - l.a.x) : double(p.y - l.a.y) / (l.b.y - l.a.y);
            const double ix = l.a.x + t * (l.b.x - l.a.x);
            const double iy = l.a.y + t * (l.b.y - l.a.y);
            EXPECT_LE(std::fabs(p.x - ix), 0.5 + 1e-9);
            EXPECT_LE(std::fabs(p.y - iy), 0.5 + 1e-9);
            prev = p;
        }
    }
}

TEST(MathGridLineWalker, ExamplesAndFields)
{
    // One cell.
    EXPECT_EQ(WalkCells(Point(110, 120), Point(140, 130), 0), (std::vector<Cell>{{2, 2}}));
    // Horizontal from cell (2,5) to (6,5), with a border.
    const std::vector<Cell> h = {{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}};
    EXPECT_EQ(WalkCells(Point(1000 + 110, 1000 + 260), Point(1000 + 320, 1000 + 270), 1000), h);

    GridLineWalker w;
    GridLineWalker::Init(w, Point(500, 400, 30), Point(120, 60), 20);
    EXPECT_EQ(w.stepX, -1);
    EXPECT_EQ(w.stepY, -1);
    EXPECT_EQ(w.edgeX, 0);
    EXPECT_EQ(w.edgeY, 0);
    // The border of 20 is taken off all three coordinates, height included. The end becomes (100,
    // 40), which is cell (2, 0).
    EXPECT_EQ(w.start, Point(480, 380, 10));
    EXPECT_EQ(w.endCell, Point(2, 0));
    EXPECT_EQ(w.cellX, 9);
    EXPECT_EQ(w.cellY, 7);
    EXPECT_EQ(w.dx, -380);
    EXPECT_EQ(w.dy, -340);
    // The x where the line meets the first horizontal cell edge. Going up from y = 380, that edge
    // is 7 * 50 = 350, so the result is 480 - 33 = 447 after the division drops its fraction.
    EXPECT_EQ(w.crossX, 480 + (-380) * (350 - 380) / (-340));

    GridLineWalker hw;
    GridLineWalker::Init(hw, Point(10, 10), Point(500, 10), 0);
    // A horizontal line meets no horizontal edge, so the crossing is put out of reach on the side
    // the walk is heading for.
    EXPECT_EQ(hw.crossX, 0x7FFFFFFE);
    GridLineWalker::Init(hw, Point(500, 10), Point(10, 10), 0);
    EXPECT_EQ(hw.crossX, -0x7FFFFFFF);
}

TEST(MathGridLineWalker, RandomSegmentsVisitConnectedCellsUpToTheEnd)
{
    std::mt19937 rng(12345);
    for (int n = 0; n < 2000; ++n) {
        const int32_t border = int32_t(rng() % 200);
        const Point a(border + int32_t(rng() % 2000), border + int32_t(rng() % 2000));
        Point b(border + int32_t(rng() % 2000), border + int32_t(rng() % 2000));
        // When n is a multiple of 77 both rules apply and the segment shrinks to a point.
        if (n % 7 == 0)
            b.x = a.x; // vertical
        if (n % 11 == 0)
            b.y = a.y; // horizontal
        const std::vector<Cell> cells = WalkCells(a, b, border);
        const Cell ca{(a.x - border) / 50, (a.y - border) / 50};
        const Cell cb{(b.x - border) / 50, (b.y - border) / 50};
        ASSERT_FALSE(cells.empty());
        EXPECT_EQ(cells.front(), ca);
        EXPECT_EQ(cells.back(), cb);
        // A step changes one axis by one cell, so a diagonal move costs two steps and the count is
        // the sum of both distances plus the start.
        ASSERT_EQ(cells.size(), size_t(std::abs(cb.x - ca.x) + std::abs(cb.y - ca.y) + 1));
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) {
                EXPECT_EQ(std::abs(cells[i].x - cells[i - 1].x) + std::abs(cells[i].y - cells[i - 1].y), 1);
            }
            // The segment passes through (or within a unit of) each visited cell.
            const double x0 = border + 50.0 * cells[i].x - 1, x1 = x0 + 51;
            const double y0 = border + 50.0 * cells[i].y - 1, y1 = y0 + 51;
            // Clips the segment, as the range 0 to 1, against the widened cell on each axis in
            // turn. If t0 ends up above t1, the segment misses the cell. An axis without movement
            // cannot be divided by, so a start outside the cell there sets t0 to 2, which is
            // beyond any t1.
            double t0 = 0, t1 = 1;
            const double d[2] = {double(b.x - a.x), double(b.y - a.y)};
            const double o[2] = {double(a.x), double(a.y)};
            const double lo[2] = {x0, y0}, hi[2] = {x1, y1};
            for (int k = 0; k < 2; ++k) {
                if (d[k] == 0) {
                    if (o[k] < lo[k] || o[k] > hi[k])
                        t0 = 2;
                    continue;
                }
                double ta = (lo[k] - o[k]) / d[k], tb = (hi[k] - o[k]) / d[k];
                if (ta > tb)
                    std::swap(ta, tb);
                t0 = std::max(t0, ta);
                t1 = std::min(t1, tb);
            }
            EXPECT_LE(t0, t1) << "cell " << cells[i].x << "," << cells[i].y << " off the segment";
        }
    }
}
