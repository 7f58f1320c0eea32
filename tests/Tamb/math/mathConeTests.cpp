/*
 * Tests the intersection of lines, rays, segments and triangles with cones and cylinders, plus the
 * frame builders and planar helpers that go with them. Hand-computed cases fix the borders, where
 * touching counts as a hit. Two randomized tests instead compare the triangle functions with a
 * dense sampling of the triangle, done in double precision, and allow a margin for rounding and
 * for the gaps between samples. The cones in the line tests share the apex, axis and angle
 * constants below, so at height z their radius is simply z.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Tamb/math/mathCone.h"

using namespace Tamb;

namespace {
const Point kApex(0, 0, 0);
const Point kUp(0, 0, 1);
// Angles are given in sixtieths of a degree: 45 * 60 = 2700. It is the angle between axis and
// side, not the full opening.
constexpr int32_t k45 = 2700;

// Results are rounded to integer points, so each coordinate may be off by one by default.
void ExpectNear(const Point& p, int32_t x, int32_t y, int32_t z, int32_t tol = 1)
{
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
    EXPECT_NEAR(p.z, z, tol);
}
} // namespace

TEST(MathCone, LineAlongTheAxisRunsFromTheApexOutward)
{
    // The first line runs up the axis and the second down it. Points come in the direction of
    // travel, so the apex is the first point for one and the second for the other.
    for (const Point& from : {Point(0, 0, -10), Point(0, 0, 30)}) {
        Point out[2] = {Point(0, 0, nInvalidZ), Point(0, 0, nInvalidZ)};
        bool open[2] = {false, false};
        const Point to = from.z < 0 ? Point(0, 0, 10) : Point(0, 0, 20);
        // A height of -1 means no cap, so the end away from the apex is open. An open end has no
        // finite position, so its point is not compared.
        ASSERT_EQ(LineIntersectsCone(from, to, kApex, kUp, k45, -1, out, open), 2) << from.z;
        if (from.z < 0) {
            EXPECT_FALSE(open[0]);
            EXPECT_TRUE(open[1]);
            ExpectNear(out[0], 0, 0, 0);
        } else {
            EXPECT_TRUE(open[0]);
            EXPECT_FALSE(open[1]);
            ExpectNear(out[1], 0, 0, 0);
        }
    }
    // Height-limited: from the apex to the cap.
    Point out[2];
    bool open[2];
    // The two points only give the line's position and direction: the result reaches z = 100
    // although the second point is at z = 10.
    ASSERT_EQ(LineIntersectsCone(Point(0, 0, -10), Point(0, 0, 10), kApex, kUp, k45, 100, out, open), 2);
    EXPECT_FALSE(open[0]);
    EXPECT_FALSE(open[1]);
    ExpectNear(out[0], 0, 0, 0);
    ExpectNear(out[1], 0, 0, 100);
}

TEST(MathCone, LineParallelToTheSideHasOneFiniteEnd)
{
    // Parallel to the 45-degree side x = -z, offset by ten: enters at (-5, 0, 5).
    float t[2];
    Vec3 o, d;
    // The line is x = z - 10 and meets the side x = -z at z = 5. From (-10, 0, 0) that is 5 *
    // sqrt(2), about 7.07, because t measures distance from the first point. It then runs parallel
    // to the other side and never leaves.
    const int32_t n = IntersectLineWithCone(Point(-10, 0, 0), Point(0, 0, 10), kApex, kUp, k45, -1, t, o, d);
    ASSERT_EQ(n, 2);
    // The quadratic term is zero up to rounding, so the finite root carries a little float noise.
    EXPECT_NEAR(t[0], 5.0f * std::sqrt(2.0f), 1.5f);
    EXPECT_GT(t[1], 1e4f); // open, or the far root of a rounding-sized quadratic term
    // The mirror line outside the side stays outside anywhere near the cone.
    const int32_t m = IntersectLineWithCone(Point(10, 0, 0), Point(20, 0, 10), kApex, kUp, k45, -1, t, o, d);
    // Rounding may leave a tiny quadratic term and with it a far root, so a hit is accepted as
    // long as it starts beyond 10000 units.
    if (m != 0) {
        EXPECT_GT(t[0], 1e4f);
    }
}

TEST(MathCone, LinesAgainstAHeightLimitedCone)
{
    // At z = 50 the radius is 50, so y = 200 misses and y = 0 is cut at x = -50 and 50. The line
    // at z = -50 would meet the mirrored cone below the apex, which must not count. A line lying
    // in the cap still hits.
    const struct { Point p0, p1; int32_t n; Point a, b; } cases[] = {
        {Point(-1000, 0, 150), Point(1000, 0, 150), 0, {}, {}},                       // above the cap
        {Point(-1000, 0, 50), Point(1000, 0, 50), 2, Point(-50, 0, 50), Point(50, 0, 50)}, // through
        {Point(-1000, 0, -50), Point(1000, 0, -50), 0, {}, {}},                       // lower nappe
        {Point(-1000, 200, 50), Point(1000, 200, 50), 0, {}, {}},                     // misses aside
        {Point(-100, 0, 100), Point(100, 0, 100), 2, Point(-100, 0, 100), Point(100, 0, 100)}, // on the cap
    };
    for (const auto& c : cases) {
        Point out[2];
        bool open[2];
        ASSERT_EQ(LineIntersectsCone(c.p0, c.p1, kApex, kUp, k45, 100, out, open), c.n) << c.p0.z << " " << c.p0.y;
        // After a miss the output points carry no meaning, so they are compared only for hits.
        if (c.n) {
            ExpectNear(out[0], c.a.x, c.a.y, c.a.z);
            ExpectNear(out[1], c.b.x, c.b.y, c.b.z);
        }
    }
}

TEST(MathCone, RaysAndSegmentsClipTheInterval)
{
    Point out[2] = {Point(0, 0, nInvalidZ), Point(0, 0, nInvalidZ)};
    // Starting at true shows that the call really clears the flag of a finite end.
    bool open[2] = {true, true};
    // A ray starting inside: the first point is the origin.
    ASSERT_EQ(RayIntersectsCone(Point(0, 0, 50), Point(10, 0, 50), kApex, kUp, k45, -1, out, open), 2);
    EXPECT_FALSE(open[0]);
    ExpectNear(out[0], 0, 0, 50);
    // The second argument only sets the direction: the ray passes (10, 0, 50) and leaves where the
    // radius is reached, at x = 50.
    ExpectNear(out[1], 50, 0, 50);
    // A ray pointing away.
    EXPECT_EQ(RayIntersectsCone(Point(100, 0, 50), Point(110, 0, 50), kApex, kUp, k45, -1, out, open), 0);

    // Here both ends limit the result, unlike the ray's. A segment that just reaches the side
    // still returns 2, with both points equal, rather than 0 or 1.
    const struct { Point p0, p1; int32_t n; Point a, b; } segs[] = {
        {Point(-100, 0, 50), Point(100, 0, 50), 2, Point(-50, 0, 50), Point(50, 0, 50)},
        {Point(-100, 0, 50), Point(0, 0, 50), 2, Point(-50, 0, 50), Point(0, 0, 50)},  // ends inside
        {Point(-100, 0, 50), Point(-60, 0, 50), 0, {}, {}},                            // stops short
        {Point(60, 0, 50), Point(100, 0, 50), 0, {}, {}},                              // starts past
        {Point(-100, 0, 50), Point(-50, 0, 50), 2, Point(-50, 0, 50), Point(-50, 0, 50)}, // ends on the side
    };
    for (const auto& s : segs) {
        Point o2[2];
        ASSERT_EQ(SegmentIntersectsCone(s.p0, s.p1, kApex, kUp, k45, -1, o2), s.n) << s.p0.x << ".." << s.p1.x;
        if (s.n) {
            ExpectNear(o2[0], s.a.x, s.a.y, s.a.z);
            ExpectNear(o2[1], s.b.x, s.b.y, s.b.z);
        }
    }
}

TEST(MathCone, CylinderFrames)
{
    Point X, Y, Z;
    // When both centres share x and y, the frame keeps the world axes, scaled to 32768, and the
    // direction goes into the sign of the result: -30 - 10 = -40. Callers must therefore expect a
    // negative height.
    EXPECT_EQ(BuildCylinderFrame(Point(5, 5, 10), Point(5, 5, -30), X, Y, Z), -40);
    EXPECT_EQ(X, Point(32768, 0, 0));
    EXPECT_EQ(Y, Point(0, 32768, 0));
    EXPECT_EQ(Z, Point(0, 0, 32768));
    // For a tilted axis Z follows the direction from the first centre to the second and the length
    // is positive. X, Y and Z stay right-handed.
    EXPECT_EQ(BuildCylinderFrame(Point(0, 0, 0), Point(100, 0, 0), X, Y, Z), 100);
    EXPECT_EQ(Z, Point(32768, 0, 0));
    EXPECT_EQ(X, Point(0, 32768, 0));
    EXPECT_EQ(Y, Point(0, 0, 32768));

    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> U(-5000, 5000);
    for (int n = 0; n < 200; ++n) {
        const Point c0(U(rng), U(rng), U(rng)), c1(U(rng), U(rng), U(rng));
        const int32_t L = BuildCylinderFrame(c0, c1, X, Y, Z);
        EXPECT_NEAR(double(L), std::sqrt(double(DistSquared(c0, c1))), 1.0);
        const Point ax[3] = {X, Y, Z};
        for (int i = 0; i < 3; ++i) {
            // Axes are integer vectors whose length 32768 stands for one; rounding the components
            // may change that length slightly.
            EXPECT_NEAR(std::sqrt(double(ax[i].Length2())), 32768.0, 40.0);
            // Dividing the dot product by 32768 squared gives the cosine between two axes. Below
            // 0.002 they are within about 0.12 degrees of a right angle.
            for (int j = i + 1; j < 3; ++j)
                EXPECT_LT(std::fabs(double(Point::Dot(ax[i], ax[j]))) / (32768.0 * 32768.0), 2e-3);
        }
    }
}

TEST(MathCone, ConeFrames)
{
    Point c0(0, 0, 100), c1(0, 0, 0);
    // Centres and radii are passed as variables because the call may exchange them in place.
    int32_t r0 = 100, r1 = 50;
    Vec3 apex, axis;
    float cos2 = 0;
    ASSERT_TRUE(BuildConeFrame(c0, c1, r0, r1, apex, axis, cos2));
    // Exchanged so that r0 < r1.
    EXPECT_EQ(c0, Point(0, 0, 0));
    EXPECT_EQ(c1, Point(0, 0, 100));
    EXPECT_EQ(r0, 50);
    EXPECT_EQ(r1, 100);
    // The radius grows from 50 to 100 over a height of 100, that is 0.5 per unit, so it reaches
    // zero 100 units below the smaller circle. The axis points towards the larger one.
    EXPECT_NEAR(apex.z, -100.0f, 1e-3f);
    EXPECT_NEAR(axis.z, 1.0f, 1e-6f);
    // The squared cosine is height² / (height² + radius difference²) = 10000 / (10000 + 2500) =
    // 0.8.
    EXPECT_NEAR(cos2, 0.8f, 1e-6f);

    Point a(10, 20, 30), b(10, 20, 130);
    // With a radius of zero the small end is itself the apex.
    int32_t ra = 0, rb = 40;
    ASSERT_TRUE(BuildConeFrame(a, b, ra, rb, apex, axis, cos2));
    EXPECT_EQ(apex.x, 10.0f);
    EXPECT_EQ(apex.y, 20.0f);
    EXPECT_EQ(apex.z, 30.0f);

    // Equal radii describe a cylinder, which has no apex, and equal centres give no axis
    // direction; both are refused.
    int32_t r5 = 5, r5b = 5;
    EXPECT_FALSE(BuildConeFrame(a, b, r5, r5b, apex, axis, cos2));
    Point same = a;
    EXPECT_FALSE(BuildConeFrame(a, same, ra, rb, apex, axis, cos2));
}

TEST(MathCone, PlanarHelpers)
{
    const Point sq[4] = {Point(-1, -1), Point(1, -1), Point(1, 1), Point(-1, 1)};
    // The same square with the opposite winding: the answer must not depend on the order of the
    // corners.
    const Point sqCw[4] = {sq[3], sq[2], sq[1], sq[0]};
    const Point off[3] = {Point(1, 1), Point(5, 1), Point(1, 5)};
    // The origin is a corner here, and the border counts as inside.
    const Point edge[3] = {Point(0, 0), Point(5, 0), Point(0, 5)};
    EXPECT_TRUE(OriginInConvexPoly2D(sq, 4));
    EXPECT_TRUE(OriginInConvexPoly2D(sqCw, 4));
    EXPECT_FALSE(OriginInConvexPoly2D(off, 3));
    EXPECT_TRUE(OriginInConvexPoly2D(edge, 3));

    // The results are squared distances. The nearest point is (0, 3) here, giving 9; in the next
    // case it is the end (2, 3), giving 4 + 9 = 13. A segment of no length is measured as a point.
    EXPECT_EQ(OriginSegmentDist2D2(Point(-5, 3), Point(5, 3)), 9);
    EXPECT_EQ(OriginSegmentDist2D2(Point(2, 3), Point(5, 3)), 13);
    EXPECT_EQ(OriginSegmentDist2D2(Point(-5, 3), Point(-2, 3)), 13);
    EXPECT_EQ(OriginSegmentDist2D2(Point(4, 4), Point(4, 4)), 32);
}

TEST(MathCone, PolygonsWithoutArea)
{
    // Clipping and rounding can flatten a polygon to a line or a single point; lying on that
    // line's extension, or merely on the origin's side of nothing, is not containment.
    const struct
    {
        const char* what;
        // When the points lie on a line through the origin, every edge's cross product with it is
        // zero, so signs alone cannot decide. (0, 5000) to (0, 6000) must fail, while (0, -500) to
        // (0, 500) must pass.
        std::vector<Point> pts;
        bool inside;
    } cases[] = {
        {"one point repeated, far", {Point(-4322, 558), Point(-4322, 558), Point(-4322, 558)}, false},
        {"one point repeated, at the origin", {Point(0, 0), Point(0, 0), Point(0, 0)}, true},
        {"collinear through the origin, beyond it", {Point(0, 5000), Point(0, 5500), Point(0, 6000)}, false},
        {"collinear through the origin, behind it", {Point(-30, -60), Point(-10, -20), Point(-20, -40)}, false},
        {"collinear through the origin, around it", {Point(0, -500), Point(0, 500), Point(0, 100)}, true},
        {"collinear, ending at the origin", {Point(0, 0), Point(300, 300), Point(100, 100)}, true},
        {"collinear off the origin", {Point(1103, 304), Point(1103, 304), Point(1248, 304)}, false},
        {"a triangle with a repeated corner", {Point(-5, -5), Point(5, -5), Point(5, -5), Point(0, 5)}, true},
        {"an edge's line through the origin, outside", {Point(1, 0), Point(2, 0), Point(1, 1)}, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(OriginInConvexPoly2D(c.pts.data(), int32_t(c.pts.size())), c.inside) << c.what;
        const std::vector<Point> rev(c.pts.rbegin(), c.pts.rend());
        EXPECT_EQ(OriginInConvexPoly2D(rev.data(), int32_t(rev.size())), c.inside) << c.what << ", reversed";
    }
}

TEST(MathCone, SlabCornersCollapsedByClipping)
{
    // A wall corner just inside the cylinder's end: the clipped polygon rounds to one repeated
    // point, which must be measured, not taken as surrounding the axis.
    const struct
    {
        // In the first pair the lowest corner is at z = 1538, one unit under the top at 1539, so
        // clipping leaves a sliver around it. At (-4322, 558) that is about 4358 from the axis and
        // misses radius 96; the same triangle moved to (50, 0) hits. The second pair does likewise
        // with its middle corner.
        Point a, b, c;
        int32_t height, radius;
        bool hit;
    } cases[] = {
        {Point(-4322, 558, 1538), Point(-4143, 614, 2107), Point(-4143, 116, 2155), 1539, 96, false},
        {Point(50, 0, 1538), Point(229, 56, 2107), Point(229, -442, 2155), 1539, 96, true},
        {Point(1248, 304, 4110), Point(1103, 304, 3736), Point(690, 304, 4328), 3737, 94, false},
        {Point(148, 30, 4110), Point(3, 30, 3736), Point(-410, 30, 4328), 3737, 94, true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(IntersectTriangleWithCylinder(c.a, c.b, c.c, Point(0, 0, 0), c.height, c.radius), c.hit)
            << c.a.x << "," << c.a.y << "," << c.a.z;
        EXPECT_EQ(IntersectTriangleWithCylinder(c.c, c.b, c.a, Point(0, 0, 0), c.height, c.radius), c.hit)
            << c.a.x << "," << c.a.y << "," << c.a.z << " reversed";
    }
}

TEST(MathCone, TrianglesAgainstAnUprightCylinder)
{
    // A base away from the origin shows whether the position is subtracted on all three axes; T
    // lets the table give offsets from it.
    const Point base(1000, 1000, 500);
    auto T = [&](int32_t x, int32_t y, int32_t z) { return Point(base.x + x, base.y + y, base.z + z); };
    // The cylinder has height 100 and radius 10, borders included. A triangle can hit without a
    // corner inside, as the one around the axis does, and a plane 5 from the axis hits while one
    // at 11 misses.
    const struct { Point a, b, c; bool r; } cases[] = {
        {T(5, 5, 100), T(50, 5, 100), T(5, 50, 100), true},        // flat on the top cap
        {T(5, 5, 101), T(50, 5, 101), T(5, 50, 101), false},       // one unit above
        {T(20, 20, 50), T(30, 20, 50), T(20, 30, 50), false},      // beside
        {T(-100, -100, 50), T(100, -100, 50), T(0, 100, 50), true}, // around the axis
        {T(-100, 5, -50), T(100, 5, -50), T(0, 5, 200), true},     // upright, passing 5 from the axis
        {T(-100, 11, -50), T(100, 11, -50), T(0, 11, 200), false},
        {T(0, 0, 0), T(10, 0, -10), T(0, 10, -10), true},          // touches the base in one vertex
        {T(10, 0, 0), T(-10, 0, 0), T(0, 0, -10), true},           // touches along an edge
        {T(10, 11, 0), T(-10, 11, 0), T(0, 0, -10), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntersectTriangleWithCylinder(c.a, c.b, c.c, base, 100, 10), c.r)
            << c.a.x - base.x << "," << c.a.y - base.y << "," << c.a.z - base.z;
    // A negative height or radius never hits, even with a corner exactly on the base centre.
    EXPECT_FALSE(IntersectTriangleWithCylinder(T(0, 0, 0), T(1, 0, 0), T(0, 1, 0), base, -1, 10));
    EXPECT_FALSE(IntersectTriangleWithCylinder(T(0, 0, 0), T(1, 0, 0), T(0, 1, 0), base, 10, -1));
}

TEST(MathCone, TrianglesAgainstACylinderFrameMatchSampling)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> U(-300, 300);
    int nTrue = 0;
    for (int n = 0; n < 300; ++n) {
        const Point c0(U(rng), U(rng), U(rng)), c1(U(rng), U(rng), U(rng));
        Point X, Y, Z;
        const int32_t h = BuildCylinderFrame(c0, c1, X, Y, Z);
        // Skips cylinders that are very short, and with them any negative height.
        if (h <= 20)
            continue;
        const int32_t r = 60;
        const Point q[3] = {Point(U(rng), U(rng), U(rng)), Point(U(rng), U(rng), U(rng)), Point(U(rng), U(rng), U(rng))};
        const bool got = IntersectTriangleWithCylinderFrame(q[0], q[1], q[2], c0, h, X, Y, Z, r);
        nTrue += got;
        // Sample the triangle and measure how deep the best point lies in the cylinder.
        const double ax[3] = {double(c1.x - c0.x), double(c1.y - c0.y), double(c1.z - c0.z)};
        const double len = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
        double best = -1e30;
        const int N = 120;
        // i + j <= N keeps s + t <= 1, so the samples stay within the triangle: 7381 points,
        // corners and edges included.
        for (int i = 0; i <= N; ++i)
            for (int j = 0; i + j <= N; ++j) {
                const double s = double(i) / N, t = double(j) / N;
                double p[3];
                p[0] = q[0].x + s * (q[1].x - q[0].x) + t * (q[2].x - q[0].x) - c0.x;
                p[1] = q[0].y + s * (q[1].y - q[0].y) + t * (q[2].y - q[0].y) - c0.y;
                p[2] = q[0].z + s * (q[1].z - q[0].z) + t * (q[2].z - q[0].z) - c0.z;
                const double along = (p[0] * ax[0] + p[1] * ax[1] + p[2] * ax[2]) / len;
                // Squared distance from the axis by Pythagoras. On the axis rounding can make it
                // slightly negative, hence the max with zero before the root.
                const double r2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2] - along * along;
                // Smallest distance to the two caps and the side, negative outside. For h = 100,
                // along = 30 and 50 from the axis, min(30, 70, 10) = 10.
                const double depth = std::min({along, double(h) - along, r - std::sqrt(std::max(r2, 0.0))});
                best = std::max(best, depth);
            }
        // Samples can lie several units apart and miss a thin overlap, so a hit may show a best
        // depth down to -8. A miss allows only 2 units of real depth, for rounding.
        if (got)
            EXPECT_GE(best, -8.0) << n;
        else
            EXPECT_LE(best, 2.0) << n;
    }
    // Makes sure that the hit branch was really exercised.
    EXPECT_GT(nTrue, 10);
}

TEST(MathCone, TrianglesAgainstAnInfiniteCone)
{
    const Vec3 apex{0, 0, 0}, axis{0, 0, 1};
    // The frame takes the squared cosine of the half angle: cos(45°)² = 0.5. Squaring loses the
    // sign, so the triangle at z = -10 checks that points behind the apex are rejected.
    const float cos2 = 0.5f; // 45 degrees
    const struct { Point a, b, c; bool r; } cases[] = {
        {Point(10, 0, 10), Point(100, 0, 0), Point(100, 10, 0), true},       // a vertex on the surface
        {Point(-100, -100, 10), Point(100, -100, 10), Point(0, 100, 10), true}, // across the axis
        {Point(100, 0, 10), Point(110, 0, 10), Point(100, 10, 10), false},   // aside
        {Point(-100, -100, -10), Point(100, -100, -10), Point(0, 100, -10), false}, // behind the apex
        {Point(-100, 20, 50), Point(100, 20, 50), Point(0, 20, 60), true},   // an edge cuts through
        {Point(-100, 80, 50), Point(100, 80, 50), Point(0, 80, 60), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntersectTriangleWithConeFrame(c.a, c.b, c.c, apex, axis, cos2), c.r)
            << c.a.x << "," << c.a.y << "," << c.a.z;
}

TEST(MathCone, TrianglesAgainstAConeMatchSampling)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> U(-200, 200);
    std::uniform_real_distribution<float> F(-1.0f, 1.0f);
    int nTrue = 0;
    for (int n = 0; n < 300; ++n) {
        Vec3 axis{F(rng), F(rng), F(rng)};
        Vec3Normalize(&axis, axis);
        // Integer division keeps the apex within 50 units of the origin, well among the triangles,
        // and on whole coordinates.
        const Vec3 apex{float(U(rng) / 4), float(U(rng) / 4), float(U(rng) / 4)};
        const float cos2 = 0.75f; // 30 degrees
        const Point q[3] = {Point(U(rng), U(rng), U(rng)), Point(U(rng), U(rng), U(rng)), Point(U(rng), U(rng), U(rng))};
        const bool got = IntersectTriangleWithConeFrame(q[0], q[1], q[2], apex, axis, cos2);
        nTrue += got;
        // Distance of the sampled points to the cone, and whether one lies clearly inside.
        const double half = std::acos(std::sqrt(double(cos2)));
        double best = 1e30;
        bool deepInside = false;
        const int N = 120;
        for (int i = 0; i <= N; ++i)
            for (int j = 0; i + j <= N; ++j) {
                const double s = double(i) / N, t = double(j) / N;
                const double p[3] = {q[0].x + s * (q[1].x - q[0].x) + t * (q[2].x - q[0].x) - apex.x,
                                     q[0].y + s * (q[1].y - q[0].y) + t * (q[2].y - q[0].y) - apex.y,
                                     q[0].z + s * (q[1].z - q[0].z) + t * (q[2].z - q[0].z) - apex.z};
                const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                // At the apex the angle is undefined and the division below would be by zero; the
                // distance to the cone is simply 0.
                if (len < 1e-9) {
                    best = 0;
                    continue;
                }
                const double c = (p[0] * axis.x + p[1] * axis.y + p[2] * axis.z) / len;
                // Rounding can push the cosine just past 1, where acos would return NaN.
                const double phi = std::acos(std::clamp(c, -1.0, 1.0));
                // Inside the distance is 0. Beside the cone it is the perpendicular to the side:
                // with half = 30°, phi = 60° and len = 10 it is 10 * sin(30°) = 5. From 90° past
                // the side onward the nearest point is the apex itself, so it is len.
                const double out = phi <= half ? 0.0 : phi - half >= M_PI / 2 ? len : len * std::sin(phi - half);
                best = std::min(best, out);
                // Counts only points more than 0.03 radians within the side and over 3 units from
                // the apex, so that rounding at the surface cannot turn a correct miss into a
                // failure.
                deepInside |= phi < half - 0.03 && len > 3.0;
            }
        if (got)
            EXPECT_LE(best, 4.0) << n;
        else
            EXPECT_FALSE(deepInside) << n;
    }
    // Both answers must occur often enough among the 300 triangles; otherwise one of the branches
    // above would hardly be tested.
    EXPECT_GT(nTrue, 20);
    EXPECT_LT(nTrue, 280);
}
