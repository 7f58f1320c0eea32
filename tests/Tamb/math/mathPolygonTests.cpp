/*
 * Checks the 2D polygon routines on integer points, using hand-worked shapes and random point sets
 * held against slower independent calculations. With y pointing up, clockwise order has
 * orientation -1 and a point right of an edge has a negative PolySide2D. Hulls come out clockwise
 * and also serve as input for the random point-in-polygon check. Where the start corner or
 * direction of a result is not under test, both sides pass through Sorted first.
 * PolyCircleIntersections reads points left by the latest circle call, so it must follow that call
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Tamb/math/mathPolygon.h"
#include "tests/Tamb/math/mathTestZ.h"

using namespace Tamb;

namespace {
using Pts = std::vector<Point>;

// Orders a copy by x, then y, so that two corner lists compare equal whichever corner they start
// at and whichever way they run. Heights play no part in the ordering.
Pts Sorted(Pts v)
{
    std::sort(v.begin(), v.end(), [](const Point& a, const Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return v;
}

// Reference point-in-polygon by counting crossings of a ray to +x (points exactly on the
// boundary are avoided by the caller).
bool RayCountInside(const Point& p, const Pts& poly)
{
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Point& a = poly[i];
        const Point& b = poly[j];
        // The half-open test counts a vertex at the ray's height once where the outline passes
        // through it, and skips horizontal edges, so the division below never has a zero divisor.
        if ((a.y > p.y) != (b.y > p.y)) {
            // Where the edge reaches the ray's height: from (0, 0) to (10, 10) with p.y = 5 this
            // gives x = 5, and only crossings to the right of p flip the result.
            const double x = a.x + double(p.y - a.y) * (b.x - a.x) / double(b.y - a.y);
            if (p.x < x)
                in = !in;
        }
    }
    return in;
}
} // namespace

TEST(MathPolygon, ConvexHullExamples)
{
    // A hull starts at the top point, the leftmost one on a tie, and runs clockwise: the square
    // starts at (0, 10), not (10, 10). Input that collapses to a line or a point gives two points
    // or one.
    const struct { Pts in, hull; } cases[] = {
        {{Point(0, 0), Point(10, 0), Point(10, 10), Point(0, 10)}, {Point(0, 10), Point(10, 10), Point(10, 0), Point(0, 0)}},
        {{Point(0, 2), Point(0, 1), Point(0, 0)}, {Point(0, 2), Point(0, 0)}},
        {{Point(3, 3), Point(3, 3)}, {Point(3, 3)}},
        {{Point(3, 3), Point(4, 3)}, {Point(3, 3), Point(4, 3)}},
        {{Point(3, 3, 9)}, {Point(3, 3, 9)}},
        {{}, {}},
        // Collinear points on the edges and an inner point are left out.
        {{Point(0, 0), Point(5, 0), Point(10, 0), Point(10, 5), Point(10, 10), Point(5, 5), Point(0, 10), Point(0, 5)},
         {Point(0, 10), Point(10, 10), Point(10, 0), Point(0, 0)}},
        // Duplicates of the top point.
        {{Point(0, 10), Point(0, 10), Point(5, 0), Point(-5, 0)}, {Point(0, 10), Point(5, 0), Point(-5, 0)}},
    };
    for (const auto& c : cases) {
        // The stale point must be gone afterwards, also for empty input, so the call has to
        // replace the contents of out.
        Pts out = {Point(99, 99)};
        BuildConvexHull2D(c.in.data(), int32_t(c.in.size()), out);
        EXPECT_EQ(out, c.hull) << c.in.size();
    }
    // The whole point, height included, goes into the hull.
    const Pts withZ = {Point(0, 0, 1), Point(4, 0, 2), Point(0, 4, 3)};
    Pts out;
    BuildConvexHull2D(withZ.data(), 3, out);
    EXPECT_EQ(out, (Pts{Point(0, 4, 3), Point(4, 0, 2), Point(0, 0, 1)}));
}

TEST(MathPolygon, RandomHullsContainTheirPointsAndRunClockwise)
{
    std::mt19937 rng(21);
    std::uniform_int_distribution<int32_t> U(-50, 50);
    for (int n = 0; n < 300; ++n) {
        Pts pts(size_t(3 + rng() % 30));
        for (Point& p : pts)
            p = Point(U(rng), U(rng));
        Pts hull;
        BuildConvexHull2D(pts.data(), int32_t(pts.size()), hull);
        ASSERT_GE(hull.size(), 1u);
        // Collinear or coinciding points leave fewer than three hull points, with no orientation
        // or turns to check.
        if (hull.size() < 3)
            continue;
        EXPECT_EQ(GetPolyOrientation2D(hull.data(), int32_t(hull.size())), -1);
        // Strictly convex: every turn is to the right.
        for (size_t i = 0; i < hull.size(); ++i)
            EXPECT_LT(PolySide2D(hull[i], hull[(i + 1) % hull.size()], hull[(i + 2) % hull.size()]), 0);
        // Every point on or right of every edge.
        for (const Point& p : pts)
            for (size_t i = 0; i < hull.size(); ++i)
                EXPECT_LE(PolySide2D(hull[i], hull[(i + 1) % hull.size()], p), 0);
    }
}

TEST(MathPolygon, PointInsideConvexPolygon)
{
    // The border counts as inside for counter-clockwise order and as outside for clockwise order,
    // so (5, 0) and the corner (0, 0) differ between the two columns.
    const Pts ccw = {Point(0, 0), Point(10, 0), Point(10, 10), Point(0, 10)};
    const Pts cw = {Point(0, 10), Point(10, 10), Point(10, 0), Point(0, 0)};
    const struct { Point p; bool inCcw, inCw; } cases[] = {
        {Point(5, 5), true, true},   {Point(5, 0), true, false}, // on an edge
        {Point(0, 0), true, false},  {Point(11, 5), false, false}, {Point(-1, -1), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPointInsideConvexPoly2D(c.p, ccw.data(), 4), c.inCcw) << c.p.x << "," << c.p.y;
        EXPECT_EQ(IsPointInsideConvexPoly2D(c.p, cw.data(), 4), c.inCw) << c.p.x << "," << c.p.y;
    }
    EXPECT_FALSE(IsPointInsideConvexPoly2D(Point(0, 0), nullptr, 4));
    EXPECT_FALSE(IsPointInsideConvexPoly2D(Point(0, 0), ccw.data(), 2));

    // Against a ray count on random convex polygons (hulls), odd points off every edge.
    std::mt19937 rng(4);
    std::uniform_int_distribution<int32_t> U(-100, 100);
    for (int n = 0; n < 100; ++n) {
        // Hull vertices get even coordinates and the query points below odd ones, so no ray runs
        // through a vertex.
        Pts pts(12);
        for (Point& p : pts)
            p = Point(U(rng) * 2, U(rng) * 2);
        Pts hull;
        BuildConvexHull2D(pts.data(), 12, hull);
        if (hull.size() < 3)
            continue;
        for (int k = 0; k < 50; ++k) {
            const Point p(U(rng) * 2 + 1, U(rng) * 2 + 1);
            // Odd points can still lie on an edge, as (1, 1) does between (0, 0) and (2, 2). They
            // are skipped because the clockwise hull excludes its border, while the ray count
            // gives no fixed answer there.
            bool onEdge = false;
            for (size_t i = 0; i < hull.size(); ++i)
                onEdge |= PolySide2D(hull[i], hull[(i + 1) % hull.size()], p) == 0;
            if (onEdge)
                continue;
            EXPECT_EQ(IsPointInsideConvexPoly2D(p, hull.data(), int32_t(hull.size())), RayCountInside(p, hull));
        }
    }
}

TEST(MathPolygon, SegmentsAndPolygonsCrossing)
{
    const Pts sq = {Point(0, 0), Point(10, 0), Point(10, 10), Point(0, 10)};
    const struct { Point a, b; bool r; } cases[] = {
        {Point(-5, 5), Point(15, 5), true},   // through
        {Point(-5, 5), Point(0, 5), true},    // ends exactly on an edge
        {Point(-5, 5), Point(-1, 5), false},  // stops short
        {Point(2, 2), Point(8, 8), false},    // inside, touching nothing
        {Point(-5, 20), Point(20, -5), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SegmentCrossesPolygon2D(c.a, c.b, sq.data(), 4), c.r) << c.a.x << "," << c.a.y;
    // A vertex exactly on the segment's line and no other crossing.
    const Pts tri = {Point(0, 0), Point(10, 5), Point(0, 10)};
    // The segment only touches the tip (10, 5) without entering the triangle, and that does not
    // count, unlike the segment above that ends on an edge.
    EXPECT_FALSE(SegmentCrossesPolygon2D(Point(10, -5), Point(10, 20), tri.data(), 3));

    const Pts other = {Point(5, 5), Point(15, 5), Point(15, 15), Point(5, 15)};
    const Pts inner = {Point(2, 2), Point(4, 2), Point(4, 4), Point(2, 4)};
    const Pts away = {Point(20, 20), Point(30, 20), Point(30, 30)};
    EXPECT_TRUE(PolyIntersectsPoly2D(sq.data(), 4, other.data(), 4));
    EXPECT_TRUE(PolyIntersectsPoly2D(sq.data(), 4, inner.data(), 4)); // inner inside sq
    // With one polygon inside the other no edges cross, so containment has to be found with the
    // arguments in either order.
    EXPECT_TRUE(PolyIntersectsPoly2D(inner.data(), 4, sq.data(), 4));
    EXPECT_FALSE(PolyIntersectsPoly2D(sq.data(), 4, away.data(), 3));
    EXPECT_FALSE(PolyIntersectsPoly2D(sq.data(), 2, other.data(), 4));
}

TEST(MathPolygon, PolygonAgainstCircle)
{
    const Pts sq = {Point(0, 0), Point(10, 0), Point(10, 10), Point(0, 10)};
    // Crosses the bottom edge at x = 1 and 9; the side lines are tangents, which count as misses.
    EXPECT_TRUE(IntersectPolyWithCircle2D(sq.data(), 4, Point(5, -3), 5));
    // The circle call keeps its crossing points for this getter, and the next call replaces them,
    // as the empty list further down shows. The crossings lie at x = 5 - 4 and 5 + 4, since 5 * 5
    // - 3 * 3 = 4 * 4.
    const Pts hits = Sorted(PolyCircleIntersections());
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].x, 1, 1);
    EXPECT_NEAR(hits[1].x, 9, 1);
    EXPECT_EQ(hits[0].y, 0);
    EXPECT_EQ(hits[1].y, 0);
    // Circle inside the polygon: no crossing points, true from the containment test.
    EXPECT_TRUE(IntersectPolyWithCircle2D(sq.data(), 4, Point(5, 5), 2));
    EXPECT_TRUE(PolyCircleIntersections().empty());
    EXPECT_FALSE(IntersectPolyWithCircle2D(sq.data(), 4, Point(30, 30), 5));
    EXPECT_FALSE(IntersectPolyWithCircle2D(sq.data(), 4, Point(5, 5), -1));
    // A single point within the radius.
    EXPECT_TRUE(IntersectPolyWithCircle2D(sq.data(), 1, Point(3, 4), 5));
    EXPECT_FALSE(IntersectPolyWithCircle2D(sq.data(), 0, Point(3, 4), 5));
}

TEST(MathPolygon, OrientationAndMeasures)
{
    const Pts cw = {Point(0, 10), Point(10, 10), Point(10, 0), Point(0, 0)};
    const Pts ccw(cw.rbegin(), cw.rend());
    EXPECT_EQ(GetPolyOrientation2D(cw.data(), 4), -1);
    EXPECT_EQ(GetPolyOrientation2D(ccw.data(), 4), 1);
    EXPECT_EQ(GetPolyOrientation2D(cw.data(), 2), 0);
    const Pts line = {Point(0, 0), Point(5, 5), Point(10, 10)};
    EXPECT_EQ(GetPolyOrientation2D(line.data(), 3), 0);

    const Pts two = {Point(-10, -10), Point(-20, -30)};
    EXPECT_EQ(Poly2DGetCenter(two.data(), 2), Point(-15, -20, I));
    EXPECT_EQ(Poly2DGetCenter(nullptr, 0), Point(0, 0, I));
    const Pts h = {Point(1, 1, 10), Point(3, 3, I), Point(5, 5, 20)};
    // The missing height adds nothing to the sum, but its point still counts in the divisor, so
    // the result is 10 and not 15.
    EXPECT_EQ(Poly2DAverage(h.data(), 3), Point(3, 3, 10)); // (10 + 20) / 3
    const Pts h2 = {Point(1, 1, I), Point(3, 3, 7)};
    EXPECT_EQ(Poly2DAverage(h2.data(), 2), Point(2, 2, I));

    const Pts one = {Point(5, 7, 3)};
    // The box drops the height, and its max is one past the largest coordinate, so a lone point
    // still covers one unit.
    EXPECT_EQ(Poly2DBoundingBox(one.data(), 1), Box(Point(5, 7, I), Point(6, 8, I)));
    EXPECT_EQ(Poly2DBoundingBox(cw.data(), 4), Box(Point(0, 0, I), Point(11, 11, I)));
    EXPECT_EQ(Poly2DBoundingBox(nullptr, 0), Box(Point(0, 0, I), Point(0, 0, I)));

    // The circle comes back packed in a Point, with the centre in x and y and the radius in z:
    // sqrt(50) = 7.07 becomes 7.
    EXPECT_EQ(Poly2DBoundingCircle(cw.data(), 4), Point(5, 5, 7)); // sqrt(50)
    EXPECT_EQ(Poly2DBoundingCircle(nullptr, 0), Point(0, 0, 0));

    Pts moved = {Point(10, 20, 4), Point(20, 40, I)};
    // Unlike Poly2DGetCenter, this call changes its input: it returns the centre (15, 30) and
    // subtracts it from each point, leaving heights alone.
    EXPECT_EQ(Poly2DCenter(moved.data(), 2), Point(15, 30, I));
    EXPECT_EQ(moved, (Pts{Point(-5, -10, 4), Point(5, 10, I)}));

    Pts tr = {Point(10, 0, 3), Point(0, 10)};
    // The four factors form a matrix by rows: (10, 0) becomes x = 0 * 10 - 1 * 0 + 100 = 100 and y
    // = 1 * 10 + 0 * 0 + 200 = 210. A height passes through unchanged.
    Poly2DTransform(tr.data(), 2, 0.0f, -1.0f, 1.0f, 0.0f, 100, 200); // quarter turn, then shift
    EXPECT_EQ(tr, (Pts{Point(100, 210, 3), Point(90, 200)}));
}

TEST(MathPolygon, ClipAndOffset)
{
    const Pts cw = {Point(0, 10), Point(10, 10), Point(10, 0), Point(0, 0)};
    Pts out;
    // Keep the part right of the upward line x = 5 (that is x > 5).
    ClipPolygonByLine2D(Point(5, 0), Point(5, 10), cw.data(), 4, out);
    EXPECT_EQ(Sorted(out), Sorted({Point(5, 10), Point(10, 10), Point(10, 0), Point(5, 0)}));
    ClipPolygonByLine2D(Point(50, 0), Point(50, 10), cw.data(), 4, out);
    EXPECT_TRUE(out.empty());

    // A positive distance grows the polygon and a negative one shrinks it. The square is 10 wide,
    // so -3 leaves a width of 4, while -6 would move opposite edges past each other and gives
    // false with no corners.
    const struct { int32_t d; bool r; Pts corners; } cases[] = {
        {5, true, {Point(-5, -5), Point(15, -5), Point(15, 15), Point(-5, 15)}},
        {-3, true, {Point(3, 3), Point(7, 3), Point(7, 7), Point(3, 7)}},
        {-6, false, {}},
        {0, true, {Point(0, 0), Point(10, 0), Point(10, 10), Point(0, 10)}},
    };
    for (const auto& c : cases) {
        Pts o;
        EXPECT_EQ(OffsetConvexPolygon2D(cw.data(), 4, c.d, o), c.r) << c.d;
        EXPECT_EQ(Sorted(o), Sorted(c.corners)) << c.d;
    }
    // A triangle grown by 10: every edge moves out by 10 (within rounding).
    const Pts tri = {Point(0, 100), Point(100, 0), Point(0, 0)};
    Pts o;
    ASSERT_TRUE(OffsetConvexPolygon2D(tri.data(), 3, 10, o));
    for (const Point& p : o) {
        // Distance beyond the edge x + y = 100; the other two edges lie on the axes, so -x and -y
        // are their distances. The largest of the three may exceed 10 only by the rounding
        // allowance.
        const double dHyp = (p.x + p.y - 100) / std::sqrt(2.0);
        EXPECT_LE(std::max({dHyp, -double(p.x), -double(p.y)}), 10.0 + 1.5);
    }
}

TEST(MathPolygon, MinOrientedRectangleExamples)
{
    // A 500 by 500 square turned by a 3-4-5 slope, so its corners are exact integers. The corner
    // order is checked here as well: it starts at (0, 0) and runs clockwise.
    const Pts turned = {Point(0, 0), Point(400, 300), Point(100, 700), Point(-300, 400)};
    Pts out;
    ASSERT_TRUE(MinOrientedRectangle2D(turned.data(), 4, out, 0));
    EXPECT_EQ(out, (Pts{Point(0, 0, I), Point(-300, 400, I), Point(100, 700, I), Point(400, 300, I)}));

    const Pts rect = {Point(10, 20), Point(110, 20), Point(110, 70), Point(10, 70), Point(50, 40)};
    out.clear();
    ASSERT_TRUE(MinOrientedRectangle2D(rect.data(), 5, out, 0));
    EXPECT_EQ(Sorted(out), Sorted({Point(10, 20, I), Point(110, 20, I), Point(110, 70, I), Point(10, 70, I)}));
    out.clear();
    // The margin of 3 moves each side outward: 10 becomes 7, 110 becomes 113 and 70 becomes 73.
    ASSERT_TRUE(MinOrientedRectangle2D(rect.data(), 5, out, 3));
    EXPECT_EQ(Sorted(out), Sorted({Point(7, 17, I), Point(113, 17, I), Point(113, 73, I), Point(7, 73, I)}));

    out.clear();
    EXPECT_FALSE(MinOrientedRectangle2D(nullptr, 0, out, 0));
    EXPECT_TRUE(out.empty());
    const Pts single = {Point(5, 5)};
    ASSERT_TRUE(MinOrientedRectangle2D(single.data(), 1, out, 2));
    EXPECT_EQ(Sorted(out), Sorted({Point(3, 3, I), Point(3, 7, I), Point(7, 7, I), Point(7, 3, I)}));
}

TEST(MathPolygon, MinOrientedRectangleAgainstARotationSweep)
{
    std::mt19937 rng(77);
    std::uniform_int_distribution<int32_t> U(-1000, 1000);
    for (int n = 0; n < 150; ++n) {
        Pts pts(size_t(3 + rng() % 20));
        // Stretched and turned clouds, so the best rectangle is rarely axis-aligned.
        const double ang = double(rng() % 3600) / 10.0 * M_PI / 180.0;
        const double sx = 1.0 + rng() % 4;
        for (Point& p : pts) {
            const double x = U(rng) * sx / 4, y = U(rng) / 4.0;
            p = Point(int32_t(x * std::cos(ang) - y * std::sin(ang)), int32_t(x * std::sin(ang) + y * std::cos(ang)));
        }
        OrientedRectangle r;
        ASSERT_TRUE(MinOrientedRectangle(pts.data(), int32_t(pts.size()), r));
        // Brute force over directions in steps of a tenth of a degree.
        double best = 1e300;
        // 900 steps cover 90 degrees, which is enough: a further quarter turn only swaps width and
        // height.
        for (int k = 0; k < 900; ++k) {
            const double a = k * M_PI / 1800.0, c = std::cos(a), s = std::sin(a);
            double lo0 = 1e300, hi0 = -1e300, lo1 = 1e300, hi1 = -1e300;
            for (const Point& p : pts) {
                const double pu = p.x * c + p.y * s, pv = -p.x * s + p.y * c;
                lo0 = std::min(lo0, pu), hi0 = std::max(hi0, pu), lo1 = std::min(lo1, pv), hi1 = std::max(hi1, pv);
            }
            best = std::min(best, (hi0 - lo0) * (hi1 - lo1));
        }
        const double got = 4.0 * double(r.halfWidth) * r.halfHeight;
        // The fixed allowance covers thin clouds, whose best area can be near zero and would make
        // 2 percent meaningless. A smaller result passes too, because the sweep only samples
        // directions.
        EXPECT_LE(got, best * 1.02 + 4000.0) << n;
        // Every point lies in the rectangle, up to the rounding of the length-100 directions: their
        // true length is about 98.5 to 100 and the extents and centre are scaled as if it were 100,
        // so the far side can fall a few percent short.
        const double ulen = std::hypot(r.u.x, r.u.y), vlen = std::hypot(r.v.x, r.v.y);
        for (const Point& p : pts) {
            const double dx = p.x - r.centre.x, dy = p.y - r.centre.y;
            // Dividing by the true lengths of u and v turns the dot products into distances.
            const double pu = (dx * r.u.x + dy * r.u.y) / ulen, pv = (dx * r.v.x + dy * r.v.y) / vlen;
            EXPECT_LE(std::fabs(pu), r.halfWidth * 1.05 + 4.0) << n;
            EXPECT_LE(std::fabs(pv), r.halfHeight * 1.05 + 4.0) << n;
        }
    }
}
