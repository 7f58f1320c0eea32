#include <gtest/gtest.h>

#include <cmath>

#include "Tamb/math/mathGeom2D.h"
#include "tests/Tamb/math/mathTestZ.h"

using namespace Tamb;

namespace {

// Sets the map box for one test and restores the previous one.
struct MapBoxScope
{
    Box saved = Kesh::MapBox;
    explicit MapBoxScope(const Box& b) { Kesh::MapBox = b; }
    ~MapBoxScope() { Kesh::MapBox = saved; }
};
} // namespace

TEST(MathGeom2D, RoundAwayFromZero)
{
    const struct { double v; int32_t r; } cases[] = {
        {2.0, 2}, {2.25, 3}, {-2.25, -3}, {0.0, 0}, {-0.0, 0}, {3e9, INT32_MIN}, {-3e9, INT32_MIN},
        {2147483647.0, INT32_MAX}, {-2147483648.0, INT32_MIN}, {0.0001, 1}, {-0.5, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundAwayFromZero(c.v), c.r) << c.v;
    EXPECT_EQ(RoundAwayFromZero(std::nan("")), INT32_MIN);
}

TEST(MathGeom2D, PointInRectOrdersCorners)
{
    Point a(10, 0, 5), b(0, 10, 6);
    EXPECT_TRUE(PointInRect2D(a, b, Point(10, 10, I))); // an edge point is inside
    EXPECT_EQ(a, Point(0, 0, 5));
    EXPECT_EQ(b, Point(10, 10, 6));
    EXPECT_FALSE(PointInRect2D(a, b, Point(11, 5, I)));
}

TEST(MathGeom2D, LinesAndSegments)
{
    Point out(7, 7, 7);
    EXPECT_TRUE(IntersectLines2D(Point(0, 0, I), Point(10, 10, I), Point(0, 10, I), Point(10, 0, I), out));
    EXPECT_EQ(out, Point(5, 5, 7)); // only x and y are written
    out = Point(1, 2, 3);
    EXPECT_FALSE(IntersectLines2D(Point(0, 0, I), Point(10, 0, I), Point(0, 5, I), Point(10, 5, I), out));
    EXPECT_EQ(out, Point(1, 2, 3));

    // The lines cross outside the second segment: written, but no hit.
    EXPECT_FALSE(IntersectSegmentWithSegment2D(Point(0, 0, I), Point(10, 10, I), Point(20, 0, I), Point(30, -10, I), out));
    EXPECT_EQ(out.x, 10);
    // Touching at an end point counts.
    EXPECT_TRUE(IntersectSegmentWithSegment2D(Point(0, 0, I), Point(10, 0, I), Point(10, 0, I), Point(10, 10, I), out));
    EXPECT_EQ(out, Point(10, 0, out.z));
    // Collinear overlapping segments are parallel: no intersection, distance 0 through the ends.
    EXPECT_FALSE(IntersectSegmentWithSegment2D(Point(0, 0, I), Point(10, 0, I), Point(5, 0, I), Point(15, 0, I), out));
    EXPECT_EQ(DistSegmentToSegment2D(Point(0, 0, I), Point(10, 0, I), Point(5, 0, I), Point(15, 0, I)), 0);
    EXPECT_EQ(DistSegmentToSegment2D(Point(0, 0, I), Point(10, 0, I), Point(0, 5, I), Point(10, 5, I)), 5);
    EXPECT_EQ(DistSegmentToSegment2D(Point(0, 0, I), Point(10, 0, I), Point(13, 4, I), Point(20, 30, I)), 5);
    EXPECT_EQ(DistSegmentToSegment2D(Point(0, 0, I), Point(10, 10, I), Point(0, 10, I), Point(10, 0, I)), 0);
    // Truncating division of the crossing.
    EXPECT_TRUE(IntersectLines2D(Point(0, 0, I), Point(3, 1, I), Point(1, 0, I), Point(1, 5, I), out));
    EXPECT_EQ(out.x, 1);
    EXPECT_EQ(out.y, 0);
}

TEST(MathGeom2D, LineCrossSegmentParam)
{
    float t = -1.0f;
    EXPECT_TRUE(LineCrossSegmentParam2D(Point(0, 0, I), Point(10, 0, I), Point(25, -5, I), Point(25, 5, I), t));
    EXPECT_FLOAT_EQ(t, 2.5f); // beyond b is allowed
    EXPECT_TRUE(LineCrossSegmentParam2D(Point(0, 0, I), Point(0, 8, I), Point(-5, 2, I), Point(5, 2, I), t));
    EXPECT_FLOAT_EQ(t, 0.25f); // steep line: measured along y
    EXPECT_FALSE(LineCrossSegmentParam2D(Point(0, 0, 1), Point(0, 0, 1), Point(-5, 2, I), Point(5, 2, I), t));
    EXPECT_FALSE(LineCrossSegmentParam2D(Point(0, 0, 1), Point(0, 0, 2), Point(-5, 2, I), Point(5, 2, I), t));
    EXPECT_FALSE(LineCrossSegmentParam2D(Point(0, 0, I), Point(10, 0, I), Point(25, 1, I), Point(25, 5, I), t));
}

TEST(MathGeom2D, ProjectionAndSegmentDistance)
{
    EXPECT_EQ(ProjectPointOnLine2D(Point(0, 0, 3), Point(10, 0, 3), Point(25, 7, 3)), Point(25, 0, I));
    EXPECT_EQ(ProjectPointOnLine2D(Point(0, 0, I), Point(10, 10, I), Point(3, 0, I)), Point(1, 1, I));
    // A degenerate line has no direction; its point comes back instead of a division by zero.
    EXPECT_EQ(ProjectPointOnLine2D(Point(4, 5, 6), Point(4, 5, 6), Point(9, 9, I)), Point(4, 5, I));

    Point closest;
    EXPECT_EQ(SegmentPointDist2D2(Point(0, 0, 1), Point(10, 0, 2), Point(13, 4, 99), &closest), 25);
    EXPECT_EQ(closest, Point(10, 0, 2)); // the end keeps its own height
    EXPECT_EQ(SegmentPointDist2D2(Point(0, 0, 1), Point(10, 0, 2), Point(-3, -4, I), &closest), 25);
    EXPECT_EQ(closest, Point(0, 0, 1));
    EXPECT_EQ(SegmentPointDist2D2(Point(0, 0, 1), Point(10, 0, 2), Point(5, 4, I), &closest), 16);
    EXPECT_EQ(closest, Point(5, 0, I));
    EXPECT_EQ(SegmentPointDist2D2(Point(3, 3, 1), Point(3, 3, 1), Point(6, 7, I), &closest), 25);
    EXPECT_EQ(closest, Point(3, 3, 1));
    EXPECT_EQ(SegmentPointDist2D2(Point(0, 0, I), Point(10, 0, I), Point(5, 4, I)), 16); // no closest wanted
}

TEST(MathGeom2D, LineAndCircle)
{
    Point o1, o2;
    const Point c(0, 0, I);
    // A level line (dy = 0) takes the sign -1: the first output is the one towards -x.
    ASSERT_TRUE(LineCircleIntersection2D(Point(-20, 0, I), Point(20, 0, I), c, 10, o1, o2));
    EXPECT_EQ(o1, Point(-10, 0, I));
    EXPECT_EQ(o2, Point(10, 0, I));
    ASSERT_TRUE(LineCircleIntersection2D(Point(3, -20, I), Point(3, 20, I), c, 5, o1, o2));
    EXPECT_EQ(o1, Point(3, 4, I));
    EXPECT_EQ(o2, Point(3, -4, I));
    // Off-grid crossings round away from the centre.
    ASSERT_TRUE(LineCircleIntersection2D(Point(-20, 1, I), Point(20, 1, I), c, 10, o1, o2));
    EXPECT_EQ(o1, Point(-10, 1, I)); // -9.95 -> -10
    EXPECT_EQ(o2, Point(10, 1, I));
    EXPECT_FALSE(LineCircleIntersection2D(Point(-20, 10, I), Point(20, 10, I), c, 10, o1, o2)); // tangent
    EXPECT_FALSE(LineCircleIntersection2D(Point(-20, 11, I), Point(20, 11, I), c, 10, o1, o2));
    ASSERT_TRUE(LineCircleIntersection2D(Point(6, 8, 1), Point(6, 8, 2), c, 10, o1, o2)); // point on the circle
    EXPECT_EQ(o1, Point(6, 8, I));
    EXPECT_EQ(o2, Point(6, 8, I));
    EXPECT_FALSE(LineCircleIntersection2D(Point(6, 7, I), Point(6, 7, I), c, 10, o1, o2));

    // Segment with one end inside: the single crossing in both outputs.
    ASSERT_TRUE(IntersectSegmentWithCircle2D(Point(0, 0, I), Point(20, 0, I), c, 10, o1, o2));
    EXPECT_EQ(o1, Point(10, 0, I));
    EXPECT_EQ(o2, Point(10, 0, I));
    ASSERT_TRUE(IntersectSegmentWithCircle2D(Point(-20, 0, I), Point(0, 0, I), c, 10, o1, o2));
    EXPECT_EQ(o1, Point(-10, 0, I));
    EXPECT_EQ(o2, Point(-10, 0, I));
    ASSERT_TRUE(IntersectSegmentWithCircle2D(Point(-20, 0, I), Point(20, 0, I), c, 10, o1, o2));
    EXPECT_NE(o1, o2);
    EXPECT_FALSE(IntersectSegmentWithCircle2D(Point(-3, 0, I), Point(3, 0, I), c, 10, o1, o2)); // wholly inside
}

// Only an exact touch has a tangent point: the centre's foot on the line, inside the segment's
// rectangle when asked.
TEST(MathGeom2D, CircleTangentPoint)
{
    const Point c(0, 0, I);
    struct Row
    {
        Point a, b, centre;
        int32_t r;
        bool bSegment, bTouch;
        Point want;
    } rows[] = {
        {Point(-20, 10, I), Point(20, 10, I), c, 10, false, true, Point(0, 10, I)},
        {Point(20, -10, 5), Point(-20, -10, 5), c, 10, true, true, Point(0, -10, I)},
        {Point(10, 3, I), Point(10, 30, I), c, 10, false, true, Point(10, 0, I)},  // the segment ends above
        {Point(10, 3, I), Point(10, 30, I), c, 10, true, false, Point()},
        {Point(-1, 7, I), Point(7, 1, I), c, 5, true, true, Point(3, 4, I)},       // 3x + 4y = 25
        {Point(1007, 1001, I), Point(999, 1007, I), Point(1000, 1000, I), 5, false, true, Point(1003, 1004, I)},
        {Point(-20, 9, I), Point(20, 9, I), c, 10, false, false, Point()},         // a secant
        {Point(-20, 11, I), Point(20, 11, I), c, 10, false, false, Point()},       // a miss
        {Point(-20, 0, I), Point(20, 0, I), c, 0, false, true, Point(0, 0, I)},    // radius 0 on the line
        {Point(6, 8, I), Point(6, 8, 3), c, 10, false, false, Point()},            // degenerate
        // Near the int32 ends the products need more than 64 bits.
        {Point(INT32_MIN, 2000000000, I), Point(INT32_MAX, 2000000000, I), c, 2000000000, false, true,
         Point(0, 2000000000, I)},
        {Point(INT32_MIN, 2000000000, I), Point(INT32_MAX, 2000000000, I), c, 1999999999, false, false, Point()},
    };
    for (const Row& w : rows)
    {
        Point out(7, 7, 7);
        EXPECT_EQ(CircleTangentPoint2D(w.a, w.b, w.centre, w.r, w.bSegment, out), w.bTouch)
            << w.a.x << "," << w.a.y << " " << w.b.x << "," << w.b.y << " r " << w.r;
        EXPECT_EQ(out, w.bTouch ? w.want : Point(7, 7, 7));
    }
}

TEST(MathGeom2D, ClipSegmentToMapBox)
{
    MapBoxScope scope(Box(Point(100, 100, I), Point(900, 500, I)));
    Point p1(200, 200, 7), p2(300, 400, 8);
    EXPECT_TRUE(ClipSegmentToMapBox(p1, p2));
    EXPECT_EQ(p1, Point(200, 200, 7));
    EXPECT_EQ(p2, Point(300, 400, 8));

    p1 = Point(150, 0, I), p2 = Point(150, 50, I); // vertical, wholly below
    EXPECT_FALSE(ClipSegmentToMapBox(p1, p2));
    p1 = Point(150, 600, 1), p2 = Point(150, 0, 2);
    EXPECT_TRUE(ClipSegmentToMapBox(p1, p2));
    EXPECT_EQ(p1, Point(150, 500, 1));
    EXPECT_EQ(p2, Point(150, 100, 2));
    p1 = Point(950, 300, I), p2 = Point(0, 300, I); // horizontal
    EXPECT_TRUE(ClipSegmentToMapBox(p1, p2));
    EXPECT_EQ(p1, Point(900, 300, I));
    EXPECT_EQ(p2, Point(100, 300, I));
    p1 = Point(950, 300, I), p2 = Point(0, 300, I);
    p1.x = 901, p2.x = 905; // horizontal, wholly right of the box
    EXPECT_FALSE(ClipSegmentToMapBox(p1, p2));

    p1 = Point(0, 0, 5), p2 = Point(1000, 600, 6); // diagonal through the box
    EXPECT_TRUE(ClipSegmentToMapBox(p1, p2));
    EXPECT_EQ(p1, Point(166, 100, 5));
    EXPECT_EQ(p2, Point(833, 500, 6));
    p1 = Point(0, 400, I), p2 = Point(200, 900, I); // misses the corner
    const Point s1 = p1, s2 = p2;
    EXPECT_FALSE(ClipSegmentToMapBox(p1, p2));
    EXPECT_EQ(p1, s1);
    EXPECT_EQ(p2, s2);
}
