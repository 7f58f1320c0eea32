/*
 * Checks the 3D geometry helpers against hand-worked tables and, for two of them, against
 * brute-force sampling of random triangles. In the ray and segment-triangle tables the output
 * vector is preset to (7, 7, 7), so a miss that writes to it fails the test. Many cases sit
 * exactly on a boundary or just past it, so a changed comparison or tolerance flips a result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Tamb/math/mathGeom3D.h"

using namespace Tamb;

namespace {
void ExpectVec(const Vec3& v, float x, float y, float z, float eps = 1e-3f)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}
} // namespace

TEST(MathGeom3D, RayAgainstSphere)
{
    const SphereF s{Vec3{0, 0, 0}, 10.0f};
    // test is the result of TestRaySphere and hitCode that of IntersectRaySphere: 0 enters from
    // outside, 1 starts inside, 2 touches, -1 misses. A hit of (7, 7, 7) stands for an output left
    // alone.
    const struct { Vec3 o, d; int32_t test, hitCode; Vec3 hit; } cases[] = {
        {{-20, 0, 0}, {1, 0, 0}, 0, 0, {-10, 0, 0}},    // enters ahead
        {{0, 0, 0}, {1, 0, 0}, 1, 1, {10, 0, 0}},       // from inside: the exit point
        {{-20, 10, 0}, {1, 0, 0}, 2, 2, {0, 10, 0}},    // grazes the top
        {{20, 0, 0}, {1, 0, 0}, -1, -1, {7, 7, 7}},     // sphere behind
        {{-20, 11, 0}, {1, 0, 0}, -1, -1, {7, 7, 7}},   // passes above
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TestRaySphere(s, c.o, c.d), c.test) << c.o.x << "," << c.o.y;
        Vec3 hit{7, 7, 7};
        EXPECT_EQ(IntersectRaySphere(s, c.o, c.d, hit), c.hitCode) << c.o.x << "," << c.o.y;
        ExpectVec(hit, c.hit.x, c.hit.y, c.hit.z);
    }
    // Within the tolerance of the surface counts as inside.
    const SphereF small{Vec3{0, 0, 0}, 0.25f};
    // A start 0.0005 past the radius counts as inside; one 0.01 past it, with the ray pointing
    // away, is a miss. The tolerance has to stay between the two.
    EXPECT_EQ(TestRaySphere(small, Vec3{0.2505f, 0, 0}, Vec3{1, 0, 0}), 1);
    EXPECT_EQ(TestRaySphere(small, Vec3{0.26f, 0, 0}, Vec3{1, 0, 0}), -1);
    // A zero direction reports nothing outside, and the start inside.
    Vec3 hit{7, 7, 7};
    EXPECT_EQ(IntersectRaySphere(s, Vec3{20, 0, 0}, Vec3{0, 0, 0}, hit), -1);
    EXPECT_EQ(IntersectRaySphere(s, Vec3{1, 0, 0}, Vec3{0, 0, 0}, hit), 1);
    ExpectVec(hit, 1, 0, 0);
}

TEST(MathGeom3D, RayAgainstBox)
{
    const BoxF b{Vec3{0, 0, 0}, Vec3{10, 10, 10}};
    // (-5, -5, 5) reaches x = 0 and y = 0 together at distance factor 5, which gives the edge
    // point (0, 0, 5). From (-5, -16, 5) the ray is within x for 5 to 15 and within y for 16 to
    // 26; the ranges do not overlap, so it misses.
    const struct { Vec3 o, d; int32_t r; Vec3 hit; } cases[] = {
        {{-5, 5, 5}, {1, 0, 0}, 0, {0, 5, 5}},
        {{5, 5, 5}, {0, 0, 1}, 0, {5, 5, 10}},   // from inside: the exit point
        {{-5, 0, 5}, {1, 0, 0}, 0, {0, 0, 5}},   // parallel to a face, origin on it
        {{-5, -1, 5}, {1, 0, 0}, -1, {7, 7, 7}}, // parallel, outside the slab
        {{15, 5, 5}, {1, 0, 0}, -1, {7, 7, 7}},  // box behind
        {{-5, -5, 5}, {1, 1, 0}, 0, {0, 0, 5}},  // through the edge
        {{-5, -16, 5}, {1, 1, 0}, -1, {7, 7, 7}},
    };
    for (const auto& c : cases) {
        Vec3 hit{7, 7, 7};
        EXPECT_EQ(IntersectRayBox(b, c.o, c.d, hit), c.r) << c.o.x << "," << c.o.y << "," << c.o.z;
        ExpectVec(hit, c.hit.x, c.hit.y, c.hit.z);
    }
}

TEST(MathGeom3D, PlanesSegmentsAndTriangles)
{
    const PointNormalPlane pl = PlaneFromTriangle(Vec3{0, 0, 5}, Vec3{10, 0, 5}, Vec3{0, 10, 5});
    ExpectVec(pl.normal, 0, 0, 1);
    EXPECT_NEAR(PlaneConstant(pl), -5.0f, 1e-6f);
    float t = 0;
    Vec3 hit{};
    EXPECT_TRUE(IntersectSegmentWithPlane(Vec3{1, 1, 0}, Vec3{1, 1, 10}, pl, t, hit));
    EXPECT_NEAR(t, 0.5f, 1e-6f);
    ExpectVec(hit, 1, 1, 5);
    // t is written even when the result is false: (5 - 6) / (10 - 6) = -0.25, a crossing before
    // the start of the segment.
    EXPECT_FALSE(IntersectSegmentWithPlane(Vec3{1, 1, 6}, Vec3{1, 1, 10}, pl, t, hit));
    EXPECT_NEAR(t, -0.25f, 1e-6f);
    EXPECT_FALSE(IntersectSegmentWithPlane(Vec3{1, 1, 0}, Vec3{2, 2, 0}, pl, t, hit)); // parallel

    const Vec3 a{0, 0, 5}, b{10, 0, 5}, c{0, 10, 5};
    const struct { Vec3 p0, p1; bool r; } segs[] = {
        {{2, 2, 0}, {2, 2, 10}, true},  {{5, 5, 0}, {5, 5, 10}, true}, // on the hypotenuse
        {{6, 6, 0}, {6, 6, 10}, false}, {{2, 2, 6}, {2, 2, 10}, false},
    };
    for (const auto& s : segs) {
        Vec3 h{7, 7, 7};
        EXPECT_EQ(IntersectSegmentWithTriangle(s.p0, s.p1, a, b, c, h), s.r) << s.p0.x;
        if (s.r)
            ExpectVec(h, s.p0.x, s.p0.y, 5);
        else
            ExpectVec(h, 7, 7, 7);
    }
    // Copies are passed because the call changes its vertex arguments: ca goes in as (0, 0, 5) and
    // comes back as (0, 0, 0), its offset from the tested point.
    Vec3 ca = a, cb = b, cc = c;
    EXPECT_TRUE(IsPointInTriangle3D(Vec3{0, 0, 5}, ca, cb, cc)); // a vertex
    ExpectVec(ca, 0, 0, 0);

    Vec3 out{};
    ProjectPointOnLineF(Vec3{5, 5, 0}, Vec3{0, 0, 0}, Vec3{10, 0, 0}, t, out);
    EXPECT_NEAR(t, 0.5f, 1e-6f);
    ExpectVec(out, 5, 0, 0);
}

TEST(MathGeom3D, ClosestPointsOfLines)
{
    Point onA, onB;
    double s = 0, t = 0;
    ASSERT_TRUE(ClosestPointsOfLines3D(Point(-10, 0, 0), Point(10, 0, 0), Point(0, -10, 0), Point(0, 10, 0), onA, onB,
                                       s, t));
    EXPECT_EQ(onA, Point(0, 0, 0));
    EXPECT_EQ(onB, Point(0, 0, 0));
    EXPECT_DOUBLE_EQ(s, 0.5);
    EXPECT_DOUBLE_EQ(t, 0.5);
    // Skew lines one above the other.
    ASSERT_TRUE(ClosestPointsOfLines3D(Point(0, 0, 0), Point(10, 0, 0), Point(5, -5, 8), Point(5, 5, 8), onA, onB, s, t));
    EXPECT_EQ(onA, Point(5, 0, 0));
    EXPECT_EQ(onB, Point(5, 0, 8));
    // Parallel lines have no single closest pair, and a line given by two equal points has no
    // direction; both report false.
    EXPECT_FALSE(ClosestPointsOfLines3D(Point(0, 0, 0), Point(10, 0, 0), Point(0, 5, 0), Point(20, 5, 0), onA, onB, s, t));
    EXPECT_FALSE(ClosestPointsOfLines3D(Point(0, 0, 0), Point(0, 0, 0), Point(0, 5, 0), Point(20, 5, 0), onA, onB, s, t));
}

TEST(MathGeom3D, PointTriangleDistanceAgainstSampling)
{
    // Examples: above the interior and beyond a vertex.
    const Vec3 q0{0, 0, 0}, q1{10, 0, 0}, q2{0, 10, 0};
    Vec3 cl{};
    EXPECT_NEAR(PointTriangleDistance2FromVertices(Vec3{2, 3, 4}, q0, q1, q2, &cl), 16.0f, 1e-4f);
    ExpectVec(cl, 2, 3, 0);
    EXPECT_NEAR(PointTriangleDistance2FromVertices(Vec3{13, -4, 0}, q0, q1, q2, &cl), 25.0f, 1e-4f);
    ExpectVec(cl, 10, 0, 0);

    // Random points against a fine sampling of random triangles.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> U(-10.0f, 10.0f);
    for (int n = 0; n < 60; ++n) {
        const Vec3 a{U(rng), U(rng), U(rng)}, b{U(rng), U(rng), U(rng)}, c{U(rng), U(rng), U(rng)};
        const Vec3 p{U(rng) * 2, U(rng) * 2, U(rng) * 2};
        const float got = PointTriangleDistance2FromVertices(p, a, b, c, &cl);
        float best = 1e30f;
        const int N = 200;
        for (int i = 0; i <= N; ++i)
            for (int j = 0; i + j <= N; ++j) {
                // s and t run along the two sides that leave a. Since i + j <= N keeps s + t at or
                // below 1, the samples stay inside the triangle.
                const float s = float(i) / N, t = float(j) / N;
                const Vec3 q{a.x + s * (b.x - a.x) + t * (c.x - a.x), a.y + s * (b.y - a.y) + t * (c.y - a.y),
                             a.z + s * (b.z - a.z) + t * (c.z - a.z)};
                const Vec3 w = Vec3Sub(q, p);
                best = std::min(best, Vec3Dot(w, w));
            }
        EXPECT_LE(got, best * 1.0001f + 1e-3f) << n;
        // The lower bound allows for the sample grid: a side is shorter than 34.7 (20 * sqrt(3)),
        // so neighbouring samples are less than 0.18 apart. Roots are compared because the same
        // gap gives a larger error in the square at a larger distance.
        EXPECT_GE(std::sqrt(got), std::sqrt(best) - 0.3f) << n;
        const Vec3 w = Vec3Sub(cl, p);
        EXPECT_NEAR(Vec3Dot(w, w), got, 1e-2f * (1 + got)) << n;
    }
}

TEST(MathGeom3D, SegmentPointDistances)
{
    // nInvalidZ as a height marks a 2D point. One such end is enough to drop the heights: (5, 3,
    // 7) against a flat b gives 9, not 9 + 49.
    const int32_t I = nInvalidZ;
    const struct { Point p, a, b; int64_t d2; } cases[] = {
        {Point(5, 5, I), Point(0, 0, I), Point(10, 0, I), 25},    // 2D
        {Point(-3, 4, I), Point(0, 0, I), Point(10, 0, I), 25},   // before a
        {Point(13, 4, I), Point(0, 0, I), Point(10, 0, I), 25},   // beyond b
        {Point(5, 0, 7), Point(0, 0, 0), Point(10, 0, 0), 49},    // above, 3D
        {Point(5, 3, 7), Point(0, 0, 0), Point(10, 0, I), 9},     // b 2D: plane distance
        {Point(4, 4, 4), Point(4, 4, 4), Point(4, 4, 4), 0},      // zero-length segment
        {Point(7, 4, 0), Point(4, 4, 4), Point(4, 4, 4), 9 + 16}, // zero-length, apart
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SegmentPointDist2(c.p, c.a, c.b), c.d2) << c.p.x << "," << c.p.y;
        EXPECT_EQ(DistSegmentToPoint3D(c.p, c.a, c.b), int32_t(std::sqrt(double(c.d2))));
    }
}

TEST(MathGeom3D, TriangleBoxOverlap)
{
    const int32_t half[3] = {10, 10, 10};
    const Point o(0, 0, 0);
    // A bounding-box check would get the second-last case wrong: the triangle overlaps the box in
    // x, y and z taken singly, yet its side x + y = 30 passes outside the box corner, where x + y
    // is 20. Moving that side to x + y = 20 makes it touch, and touching counts as overlap.
    const struct { Point a, b, c; bool r; } cases[] = {
        {Point(-5, -5, 0), Point(5, -5, 0), Point(0, 5, 0), true},      // inside
        {Point(10, -5, 0), Point(20, -5, 0), Point(20, 5, 0), true},    // touching a face from outside
        {Point(11, -5, 0), Point(20, -5, 0), Point(20, 5, 0), false},
        {Point(-50, -50, 5), Point(50, -50, 5), Point(0, 50, 5), true}, // large, slicing through
        {Point(-50, -50, 11), Point(50, -50, 11), Point(0, 50, 11), false},
        {Point(30, 0, 0), Point(0, 30, 0), Point(30, 30, 0), false}, // only an edge axis separates
        {Point(20, 0, 0), Point(0, 20, 0), Point(30, 30, 0), true},  // touches the corner edge
    };
    for (const auto& c : cases)
        EXPECT_EQ(TriangleBoxOverlap(o, half, c.a, c.b, c.c), c.r) << c.a.x << "," << c.a.y << "," << c.a.z;

    const int64_t n[3] = {0, 0, 1};
    // Plane points are relative to the box centre. With half size 10, the plane z = 10 touches the
    // box and z = 11 clears it.
    const int64_t v1[3] = {0, 0, 10};
    const int64_t v2[3] = {0, 0, 11};
    EXPECT_TRUE(PlaneBoxOverlap(n, v1, half));
    EXPECT_FALSE(PlaneBoxOverlap(n, v2, half));
}

TEST(MathGeom3D, TriangleBoxOverlapAgainstSampling)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int32_t> U(-40, 40);
    const int32_t half[3] = {10, 6, 8};
    const Point centre(3, -2, 1);
    int nTrue = 0;
    for (int n = 0; n < 400; ++n) {
        const Point a(U(rng), U(rng), U(rng)), b(U(rng), U(rng), U(rng)), c(U(rng), U(rng), U(rng));
        const bool r = TriangleBoxOverlap(centre, half, a, b, c);
        nTrue += r;
        // Largest per-axis distance of sampled triangle points outside the box.
        const int N = 80;
        double best = 1e30;
        for (int i = 0; i <= N; ++i)
            for (int j = 0; i + j <= N; ++j) {
                const double s = double(i) / N, t = double(j) / N;
                const double q[3] = {a.x + s * (b.x - a.x) + t * (c.x - a.x), a.y + s * (b.y - a.y) + t * (c.y - a.y),
                                     a.z + s * (b.z - a.z) + t * (c.z - a.z)};
                const double ctr[3] = {double(centre.x), double(centre.y), double(centre.z)};
                // Stays 0 for a point in the box, otherwise grows to its largest overshoot on an
                // axis.
                double out = 0;
                for (int k = 0; k < 3; ++k)
                    out = std::max(out, std::fabs(q[k] - ctr[k]) - half[k]);
                best = std::min(best, out);
            }
        // Coordinates differ by at most 80, so one sample step moves at most 1 unit per axis; the
        // bound of 160 / 80 * 1.5 = 3 leaves room for overlaps that fall between samples. Without
        // overlap no sample may reach the box.
        if (r)
            EXPECT_LE(best, 160.0 / N * 1.5) << n;
        else
            EXPECT_GT(best, 0.0) << n;
    }
    // Both outcomes must turn up often enough, or one of the branches above would hardly be
    // tested.
    EXPECT_GT(nTrue, 20);
    EXPECT_LT(nTrue, 380);
}
