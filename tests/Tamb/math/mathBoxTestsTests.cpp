#include <gtest/gtest.h>

#include "Tamb/math/mathBoxTests.h"
#include "tests/Tamb/math/mathTestZ.h"

using namespace Tamb;

namespace {
Box B2(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return Box(Point(x0, y0, I), Point(x1, y1, I)); }
Box B3(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1)
{
    return Box(Point(x0, y0, z0), Point(x1, y1, z1));
}
} // namespace

TEST(MathBoxTests, ClassifyBoxAgainstBox)
{
    const Box A = B2(0, 0, 10, 10);
    const struct { Box b; int r2d; } cases[] = {
        {B2(10, 0, 20, 10), 0}, // touching half-open boxes do not overlap
        {B2(2, 2, 5, 5), 1},    {B2(5, 5, 15, 15), 2}, {A, 1}, {Box(), 0}, {B2(-5, -5, 1, 1), 2},
        {B2(0, 0, 10, 11), 2},  {B2(9, 9, 10, 10), 1}, {B2(-1, 0, 10, 10), 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Box::Intersect2D(A, c.b), c.r2d) << c.b.min.x << "," << c.b.min.y;
    EXPECT_EQ(Box::Intersect2D(Box(), A), 0);
    // The 3D form compares stored heights: two 2D boxes never overlap there.
    EXPECT_EQ(Box::Intersect(A, B2(2, 2, 5, 5)), 0);
    EXPECT_EQ(Box::Intersect(B3(0, 0, 0, 10, 10, 10), B3(2, 2, 2, 5, 5, 5)), 1);
    EXPECT_EQ(Box::Intersect(B3(0, 0, 0, 10, 10, 10), B3(2, 2, 8, 5, 5, 12)), 2);
    EXPECT_EQ(Box::Intersect(B3(0, 0, 0, 10, 10, 10), B3(2, 2, 10, 5, 5, 12)), 0);
}

TEST(MathBoxTests, DistancesBetweenBoxes)
{
    EXPECT_EQ(BoxDist2D(B2(0, 0, 10, 10), B2(20, 0, 30, 10)), 100u);
    EXPECT_EQ(BoxDist2D(B2(20, 0, 30, 10), B2(0, 0, 10, 10)), 100u);
    EXPECT_EQ(BoxDistance2D(B2(0, 0, 10, 10), B2(20, 0, 30, 10)), 10u);
    EXPECT_EQ(BoxDist2D(B2(0, 0, 10, 10), B2(5, 5, 15, 15)), 0u);
    EXPECT_EQ(BoxDistance2D(B2(0, 0, 10, 10), B2(5, 5, 15, 15)), 0u);
    // Diagonal neighbours: A's corner (max.x, max.y) = (10, 10) is (3, 4) from B's first unit.
    EXPECT_EQ(BoxDist2D(B2(0, 0, 10, 10), B2(13, 14, 20, 20)), 25u);
    EXPECT_EQ(BoxDist2D(B2(13, 14, 20, 20), B2(0, 0, 10, 10)), BoxDist2D(B2(0, 0, 10, 10), B2(13, 14, 20, 20)));
    // Separated in height only: the 3D form sees the gap through the max corner.
    EXPECT_EQ(BoxDist(B3(0, 0, 0, 10, 10, 10), B3(20, 0, 0, 30, 10, 10)), 100u);
    // Overlapping in x and y but apart in height: only the max corner carries a height, and the
    // height-less corner (min.x, max.y) lies one unit past A's last row.
    EXPECT_EQ(BoxDist(B3(0, 0, 0, 10, 10, 10), B3(0, 0, 20, 10, 10, 30)), 1u);
    EXPECT_EQ(BoxDist(B3(0, 0, 0, 10, 10, 10), B3(20, 0, 20, 30, 10, 30)), 100u + 0u);
    EXPECT_EQ(BoxDistance(B3(0, 0, 0, 10, 10, 10), B3(20, 0, 0, 30, 10, 10)), 10u);
    // Two 2D boxes in the 3D form: never "overlapping", distance from the corners.
    EXPECT_EQ(BoxDist(B2(0, 0, 10, 10), B2(2, 2, 5, 5)), 0u);
}

TEST(MathBoxTests, CircleAgainstBox)
{
    const Box b = B2(0, 0, 10, 10);
    EXPECT_EQ(IntersectCircleWithBox2D(Circle{Point(5, 5, I), 100}, b), 1);
    EXPECT_EQ(IntersectCircleWithBox2D(Circle{Point(5, 5, I), 1}, b), 2);
    EXPECT_EQ(IntersectCircleWithBox2D(Circle{Point(50, 50, I), 5}, b), 0);
    EXPECT_EQ(IntersectCircleWithBox2D(Circle{Point(-3, 5, I), 4}, b), 2);  // reaches across the left side
    EXPECT_EQ(IntersectCircleWithBox2D(Circle{Point(-3, -3, I), 4}, b), 0); // square overlaps, circle misses
    EXPECT_EQ(IntersectCircleWithBox2D(Circle{Point(-3, -3, I), 5}, b), 2); // nearest corner within
    EXPECT_EQ(IntersectCircleWithBox2D(Circle{Point(0, 0, I), 15}, b), 1);  // far corner (10, 10) at 14.1
    EXPECT_EQ(IntersectCircleWithBox2D(Circle{Point(0, 0, I), 14}, b), 2);
}

TEST(MathBoxTests, CapsuleAgainstBox)
{
    const Box b = B2(0, 0, 10, 10);
    const struct { ThickSegment s; int r; } cases[] = {
        {{Point(-100, 5, I), Point(100, 5, I), 20}, 1},   // wide capsule through the middle
        {{Point(-100, 5, I), Point(100, 5, I), 6}, 2},    // half width below half the diagonal
        {{Point(-100, 50, I), Point(100, 50, I), 6}, 0},  // passes above
        {{Point(-100, -50, I), Point(-50, 100, I), 5}, 0}, // line misses the widened box
        {{Point(20, 20, I), Point(30, 30, I), 5}, 0},     // both ends beyond the same sides
        {{Point(5, 5, I), Point(5, 5, I), 3}, 2},         // a dot inside
        {{Point(5, 5, I), Point(6, 5, I), 100}, 1},
        {{Point(-6, -6, I), Point(-100, 100, I), 7}, 2},  // end inside the widened box near a corner
        {{Point(-8, -8, I), Point(-100, 100, I), 7}, 0},  // both ends left of the widened box
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(IntersectThickSegmentWithBox2D(cases[i].s, b), cases[i].r) << "case " << i;
}

TEST(MathBoxTests, SegmentPointContainment)
{
    const ThickSegment s{Point(0, 0, I), Point(100, 0, I), 10};
    EXPECT_TRUE(ThickSegmentContains2D(s, Point(50, 10, I)));
    EXPECT_FALSE(ThickSegmentContains2D(s, Point(50, 11, I)));
    EXPECT_TRUE(ThickSegmentContains2D(s, Point(106, 8, I)));
    EXPECT_FALSE(ThickSegmentContains2D(s, Point(108, 8, I)));
    EXPECT_EQ(DistSegmentToPoint2D(Point(0, 0, I), Point(100, 0, I), Point(50, 30, I)), 30);
    EXPECT_EQ(DistSegmentToPoint2D(Point(0, 0, I), Point(100, 0, I), Point(103, 4, I)), 5);
    EXPECT_EQ(DistSegmentToPoint2D(Point(0, 0, I), Point(0, 0, I), Point(3, 4, I)), 5);
}
