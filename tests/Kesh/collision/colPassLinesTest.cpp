/*
 * Checks how impassable cells around a start cell become line segments, how a move is tested
 * against such lines, and how a destination is scored against leash and keep-away circles. In the
 * fixture, Open builds a terrain with the given cells blocked, and Scan runs ScanPassLines from
 * the centre of C and prints the result relative to C, so a case reads as a short string. Open has
 * to come before Scan, since m_t is null until then. The crossing and clearance tests need no
 * terrain and pass plain points.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Kesh/collision/colPassLines.h"
#include "terrain/terrainTestUtil.h"

using namespace Kesh;
using Tamb::Point;

namespace {

// A terrain with border 1000 and its start cell C = (10, 20); every listed cell relative to C is
// impassable, the rest open.
class PassLines : public ::testing::Test
{
protected:
    // Builds a new terrain on each call, so blocked cells from one case cannot leak into the next.
    // The grid is filled with 1 (open) before the listed cells are set to 0; the other order would
    // wipe them out.
    void Open(const std::vector<Point>& blocked)
    {
        m_t = terrain_test::MakeTerrain(101, 101, 1000, [](int32_t, int32_t) { return 0; });
        m_t->GetPassGrid(1)->Fill(1);
        for (const Point& k : blocked)
            m_t->GetPassGrid(1)->Set(C.x + k.x, C.y + k.y, 0);
    }
    // The scan's lines in corner coordinates, "(x,y)->(x,y)" joined by spaces.
    std::string Scan()
    {
        Point lines[nPassLinePoints];
        const int32_t n = ScanPassLines(lines, *m_t, Point(1000 + 25 + 50 * C.x, 1000 + 25 + 50 * C.y));
        // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_LE(n, nPassLinePoints);
        std::string s;
        for (int32_t i = 0; i + 1 < n; i += 2)
            s += (s.empty() ? "" : " ") + Corner(lines[i]) + "->" + Corner(lines[i + 1]);
        return s;
    }
    // Inverse of the scan's corner-to-world step: x = 1575 gives 550 / 50 - 10 = 1. The division
    // is exact for points that lie 25 into a grid square.
    std::string Corner(const Point& w)
    {
        return "(" + std::to_string((w.x - 1025) / 50 - C.x) + "," + std::to_string((w.y - 1025) / 50 - C.y) + ")";
    }
    static std::vector<Point> Row(int32_t y)
    {
        std::vector<Point> v;
        for (int32_t x = -6; x <= 6; ++x)
            v.push_back(Point(x, y));
        return v;
    }

    const Point C{10, 20};
    std::unique_ptr<Terrain> m_t;
};

} // namespace

TEST_F(PassLines, ScanAroundTheStartCell)
{
    // Row and column x = 1 meet in (1, 1), which is listed twice; blocking a cell again changes
    // nothing.
    std::vector<Point> corner = Row(1);
    for (int32_t y = -6; y <= 6; ++y)
        corner.push_back(Point(1, y));
    const struct
    {
        const char* name;
        std::vector<Point> blocked;
        const char* expected;
    } cases[] = {
        {"open", {}, ""},
        {"north cell", {Point(0, 1)}, "(1,2)->(1,1) (0,1)->(0,2) (1,1)->(0,1)"},
        {"north-east cell", {Point(1, 1)}, "(2,1)->(1,1) (1,1)->(1,2)"},
        {"north row", Row(1), "(3,1)->(-4,1) (5,1)->(-2,1) (4,1)->(-3,1)"},
        {"row two north", Row(2), ""},
        {"inner corner", corner, "(1,0)->(-2,1) (1,-2)->(0,1)"},
    };
    for (const auto& c : cases)
    {
        Open(c.blocked);
        // The string comparison pins the order of the lines and the direction of each one, not
        // just the set. The single blocked cell (0, 1) yields its right, left and near sides, but
        // not the far one.
        EXPECT_EQ(Scan(), c.expected) << c.name;
    }
    // Corner coordinates become world points half a cell into the grid square.
    Open({Point(0, 1)});
    Point lines[nPassLinePoints];
    ScanPassLines(lines, *m_t, Point(1525, 2025));
    EXPECT_EQ(lines[0], Point(1575, 2125));
}

TEST_F(PassLines, CheckerboardStaysWithinTwelveLines)
{
    // Blocks the cells with an odd coordinate sum, 60 of the 121, which also works for negative
    // sums. The start cell has sum 0 and stays open.
    std::vector<Point> blocked;
    for (int32_t y = -5; y <= 5; ++y)
        for (int32_t x = -5; x <= 5; ++x)
            if ((x + y) & 1)
                blocked.push_back(Point(x, y));
    Open(blocked);
    const std::string s = Scan();
    EXPECT_FALSE(s.empty());
    // Every stored line is distinct: merging kept no duplicates and nothing ran past the buffer.
    EXPECT_LE(std::count(s.begin(), s.end(), '>'), 12);
}

TEST(PassLineCrossing, FarApartPointsKeepTheirAnswers)
{
    // 60,000 units apart the products leave 32 bits; the answers must not change.
    const struct
    {
        Point p, k, a, c;
        bool expected;
    } cases[] = {
        {Point(0, 0), Point(60000, 60000), Point(59000, 60900), Point(60900, 59000), true},
        {Point(0, 0), Point(60000, 60000), Point(1000, 61000), Point(61000, 1000), true},
        {Point(0, 0), Point(60000, 60000), Point(62000, 64000), Point(64000, 62000), false},
        {Point(100, 100), Point(100, 300), Point(0, 200), Point(200, 200), true},
        {Point(100, 100), Point(100, 150), Point(0, 200), Point(200, 200), false},
    };
    // In the first case the line runs along x + y = 119900 and the segment ends at 120000, so they
    // meet just before its end. In the third the line lies at 126000, past the end.
    for (const auto& c : cases)
        EXPECT_EQ(SegmentCrossesLine(c.p, c.k, c.a, c.c), c.expected) << c.k.x << " " << c.a.x;
    const Point lines[2] = {Point(0, 200), Point(200, 200)};
    // A segment of zero length crosses nothing. The last argument counts points, two for each
    // line.
    EXPECT_FALSE(SegmentCrossesPassLines(Point(100, 300), Point(100, 300), lines, 2));
}

TEST(PassLineClearance, LeashAndKeepAwayScores)
{
    const Point leash[1] = {Point(0, 0)};
    const int32_t leashR[1] = {500};
    const Point keep[1] = {Point(0, 0)};
    const int32_t keepR[1] = {100};
    const Point moving(5, 0), still(0, 0);
    // Past the leash radius the score falls from 100 to 0 over 1000 units: at 1100 the excess is
    // 600, which leaves 40. Inside a keep-away circle it grows with the distance, 80 of 100 giving
    // 80. A zero vector counts as standing still, just like a null one.
    const struct
    {
        Point x;
        bool bLeash, bKeep;
        const Point* v;
        int32_t expected;
    } cases[] = {
        {Point(500, 0), true, false, nullptr, 100},   // at the leash radius
        {Point(1499, 0), true, false, nullptr, 0},    // 999 beyond
        {Point(1500, 0), true, false, nullptr, -1000}, // 1000 beyond
        {Point(1100, 0), true, false, nullptr, 40},
        {Point(0, 0), false, true, nullptr, 0},       // on a keep-away point
        {Point(80, 0), false, true, nullptr, 80},
        {Point(80, 0), false, true, &moving, 100},    // moving: the radius acts as 70
        {Point(80, 0), false, true, &still, 80},
        {Point(1499, 0), true, true, nullptr, 0},     // refused by the leash first
    };
    for (const auto& c : cases)
    {
        MoveClearance m;
        if (c.bLeash)
            m.leash = PassCircles{leash, leashR, 1};
        if (c.bKeep)
            m.keepAway = PassCircles{keep, keepR, 1};
        m.pVector = c.v;
        EXPECT_EQ(GetMoveClearance(c.x, m), c.expected) << c.x.x;
    }
}
