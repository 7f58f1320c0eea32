#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Tamb/math/mathSplineDist.h"
#include "tests/Tamb/math/mathSplineRef.h"

using Tamb::nInvalidZ;
using Tamb::Point;
using namespace SplineRef;

namespace {

// Straight along x from 0 to 10000, handles at the thirds (so tau is x / 10000).
const BS3Spline kDistStraight = Spline2D(0, 0, 3333, 0, 6667, 0, 10000, 0);

// Distance in world units from a squared scaled distance.
double World(float r2) { return std::sqrt(double(r2)) * 100.0; }

// The curve point at tau, in world units, for checking returned points.
double OffCurve(const BS3Spline& s, float tau, const Point& p) { return Dist(Pos(s, tau), ToD2(p)); }

// Splines that bend but stay well inside the supported range.
BS3Spline Curvy(std::mt19937& rng) { return RandomSpline(rng, 15000); }

} // namespace

TEST(MathSplineDist, ClosestPointExamples)
{
    const BS3Coefficients c = BS3_GetCoefficients(kDistStraight);
    Point p;
    float t = -1;
    EXPECT_NEAR(BS3GetSplineClosestPoint2D(c, P(5000, 300), 0, 0.0f, 1.0f, &p, &t), 9.0f, 0.01f);
    EXPECT_EQ(p, P(5000, 0));
    EXPECT_NEAR(t, 0.5f, 1e-4f);

    // A range given backwards; the nearest allowed point to the start is where it begins.
    EXPECT_NEAR(BS3GetSplineClosestPoint2D(c, P(0, 0), 0, 1.0f, 0.5f, &p, &t), 2500.0f, 0.5f);
    EXPECT_EQ(p, P(5000, 0));
    EXPECT_EQ(t, 0.5f);

    // A target on the curve ends within the tolerance, at the target.
    for (int32_t precision : {0, 5, 50}) {
        const float eps = precision <= 0 ? 0.005f : precision * 0.01f;
        const float r = BS3GetSplineClosestPoint2D(c, P(7321, 0), precision, 0.0f, 1.0f, &p, &t);
        EXPECT_LE(r, eps * eps) << precision;
        EXPECT_NEAR(p.x, 7321, precision + 1) << precision;
        EXPECT_EQ(p.y, 0);
        EXPECT_EQ(p.z, nInvalidZ);
    }

    int32_t coef = -1;
    EXPECT_EQ(BS3GetSplineClosestPointCoef2D(kDistStraight, P(2500, -40), 0, &coef), P(2500, 0));
    EXPECT_EQ(coef, 1024);
    EXPECT_EQ(BS3GetSplineClosestPointCoef2D(kDistStraight, P(-900, 7), 5), P(0, 0));
}

TEST(MathSplineDist, ClosestPointAgainstBruteForce)
{
    // Never below the true distance (the point lies on the curve) and never noticeably above it.
    std::mt19937 rng(21);
    std::uniform_int_distribution<int32_t> c(-20000, 20000);
    for (int i = 0; i < 400; ++i) {
        const BS3Spline s = Curvy(rng);
        const Point target = P(c(rng), c(rng));
        const float ta = (rng() % 3 == 0) ? (rng() % 100) / 100.0f : 0.0f;
        const float tb = (rng() % 3 == 0) ? (rng() % 100) / 100.0f : 1.0f;
        Point p;
        float t = -1;
        const float r = BS3GetSplineClosestPoint2D(BS3_GetCoefficients(s), target, 0, tb, ta, &p, &t);
        const float lo = std::fmin(ta, tb), hi = std::fmax(ta, tb);
        ASSERT_GE(t, lo);
        ASSERT_LE(t, hi);
        EXPECT_LT(OffCurve(s, t, p), 2.0) << i;
        EXPECT_NEAR(World(r), Dist(ToD2(p), ToD2(target)), 2.0) << i;
        const double ref = MinDistToPoint(s, ToD2(target), lo, hi);
        EXPECT_LE(World(r), ref + 2.0 + ref * 1e-4) << i;
        EXPECT_GE(World(r), ref - 2.0) << i;
    }
}

TEST(MathSplineDist, ClosestPointDoesNotStopAtALocalMinimum)
{
    // The first starts settle on a local minimum about 13400 units away; a later start finds the
    // true nearest point, about 5670 units away.
    const BS3Spline s = Spline2D(3715, -2369, 1559, 14129, 4121, -5386, 6069, 12998);
    const Point target = P(3983, 18266);
    Point p;
    float t = 0;
    const float r = BS3GetSplineClosestPoint2D(BS3_GetCoefficients(s), target, 0, 0.0f, 1.0f, &p, &t);
    const double ref = MinDistToPoint(s, ToD2(target));
    EXPECT_NEAR(ref, 5666.0, 1.0);
    EXPECT_NEAR(World(r), ref, 2.0);
    EXPECT_LT(OffCurve(s, t, p), 2.0);
}

TEST(MathSplineDist, SegmentExamples)
{
    const BS3Coefficients c = BS3_GetCoefficients(kDistStraight);
    Point pc, ps;
    float t = -1;
    // Crossing: distance 0 at the crossing on both outputs.
    float r = BS3GetSplineToLineDist2D(c, BS3Segment{P(4000, -1000), P(0, 2000)}, 0, 0.0f, 1.0f, &pc, &ps, &t);
    EXPECT_LE(r, 0.005f * 0.005f);
    EXPECT_NEAR(pc.x, 4000, 1);
    EXPECT_EQ(pc.y, 0);
    EXPECT_NEAR(ps.x, 4000, 1);
    EXPECT_NEAR(ps.y, 0, 1);
    EXPECT_NEAR(t, 0.4f, 1e-3f);

    // Parallel 500 units away.
    r = BS3GetSplineToLineDist2D(c, BS3Segment{P(2000, 500), P(3000, 0)}, 0, 0.0f, 1.0f, &pc, &ps);
    EXPECT_NEAR(r, 25.0f, 0.01f);
    EXPECT_EQ(pc.y, 0);
    EXPECT_EQ(ps.y, 500);

    // A zero-length segment is a point: the nearest curve point to it, not just the best start.
    r = BS3GetSplineToLineDist2D(c, BS3Segment{P(7400, 300), P(0, 0)}, 0, 0.0f, 1.0f, &pc, &ps, &t);
    EXPECT_NEAR(World(r), 300.0, 0.5);
    EXPECT_NEAR(pc.x, 7400, 1);
    EXPECT_EQ(pc.y, 0);
    EXPECT_EQ(ps, P(7400, 300));
    EXPECT_NEAR(t, 0.74f, 1e-3f);
}

TEST(MathSplineDist, SegmentAgainstBruteForce)
{
    std::mt19937 rng(31);
    std::uniform_int_distribution<int32_t> c(-20000, 20000);
    for (int i = 0; i < 200; ++i) {
        const BS3Spline s = Curvy(rng);
        const Point a = P(c(rng), c(rng)), b = P(c(rng), c(rng));
        Point pc, ps;
        float t = -1;
        const float r = BS3GetSplineToLineDist2D(BS3_GetCoefficients(s), BS3Segment{a, P(b.x - a.x, b.y - a.y)}, 0,
                                                 0.0f, 1.0f, &pc, &ps, &t);
        const double ref = MinOver([&](double u) { return DistToSegment(Pos(s, u), ToD2(a), ToD2(b)); }, 0.0, 1.0, 1000);
        EXPECT_LT(OffCurve(s, t, pc), 2.0) << i;
        EXPECT_LT(DistToSegment(ToD2(ps), ToD2(a), ToD2(b)), 2.0) << i;
        EXPECT_GE(World(r), ref - 5.0) << i;
        EXPECT_LE(World(r), ref + 5.0 + ref * 1e-3) << i;
    }
}

TEST(MathSplineDist, SegmentNearestAtAnEndOrAlongAValley)
{
    // The nearest pair joins an end of one to the inside of the other, or lies at the bottom of
    // a long narrow valley (curve and segment nearly parallel): a search that stops at its first
    // clamped or rejected step lands hundreds of units off on these.
    const struct
    {
        BS3Spline s;
        Point a, b;
        double dist;
    } cases[] = {
        {Spline2D(-14131, -6419, -5330, 13744, 3343, 8110, 4393, 14607), P(-6203, -11674), P(-11189, -14524), 8496.6},
        {Spline2D(3259, 674, -10286, -12927, 3795, -12293, -11294, -12481), P(11221, -7088), P(10274, 16437), 7643.3},
        {Spline2D(-4564, 4596, 1977, -2955, -10027, -10013, 5291, 8750), P(-19533, 16052), P(-3535, 2694), 236.4},
    };
    for (const auto& c : cases) {
        Point pc, ps;
        float t = -1;
        const float r = BS3GetSplineToLineDist2D(BS3_GetCoefficients(c.s), BS3Segment{c.a, P(c.b.x - c.a.x, c.b.y - c.a.y)},
                                                 0, 0.0f, 1.0f, &pc, &ps, &t);
        EXPECT_NEAR(World(r), c.dist, 3.0) << c.dist;
        EXPECT_NEAR(Dist(ToD2(pc), ToD2(ps)), c.dist, 3.0) << c.dist;
    }
}

TEST(MathSplineDist, SplineToSpline)
{
    const BS3Coefficients a = BS3_GetCoefficients(kDistStraight);
    Point p1, p2;
    float t1 = -1, t2 = -1;
    // Crossing splines.
    const BS3Coefficients b = BS3_GetCoefficients(Spline2D(3000, -4000, 3500, -1000, 2500, 1000, 3000, 4000));
    float r = BS3GetSplineToSplineDist2D(a, b, 0, 0.0f, 1.0f, 0.0f, 1.0f, &p1, &p2, &t1, &t2);
    EXPECT_LE(r, 0.005f * 0.005f);
    EXPECT_LE(Dist(ToD2(p1), ToD2(p2)), 1.5);
    EXPECT_EQ(p1.y, 0);

    // Parallel and 500 apart.
    const BS3Coefficients c = BS3_GetCoefficients(Spline2D(-2000, 500, 1000, 500, 4000, 500, 7000, 500));
    r = BS3GetSplineToSplineDist2D(a, c, 0, 0.0f, 1.0f, 0.0f, 1.0f, &p1, &p2);
    EXPECT_NEAR(r, 25.0f, 0.01f);
    EXPECT_EQ(p1.y, 0);
    EXPECT_EQ(p2.y, 500);

    // Restricted ranges, given backwards: only x 8000..10000 of the first against the second's
    // start at 0..700 in x.
    r = BS3GetSplineToSplineDist2D(a, c, 0, 1.0f, 0.8f, 0.3f, 0.0f, &p1, &p2, &t1, &t2);
    EXPECT_NEAR(World(r), std::hypot(8000 - 700, 500), 2.0);
    EXPECT_EQ(t1, 0.8f);
    EXPECT_EQ(t2, 0.3f);

    std::mt19937 rng(41);
    for (int i = 0; i < 100; ++i) {
        const BS3Spline s1 = Curvy(rng), s2 = Curvy(rng);
        const float r2 = BS3GetSplineToSplineDist2D(BS3_GetCoefficients(s1), BS3_GetCoefficients(s2), 0, 0.0f, 1.0f,
                                                    0.0f, 1.0f, &p1, &p2, &t1, &t2);
        // The nearest point of the second curve for each point of the first, searched in turn.
        const double ref = MinOver(
            [&](double u1) {
                const D2 x = Pos(s1, u1);
                return MinOver([&](double u2) { return Dist(x, Pos(s2, u2)); }, 0.0, 1.0, 100);
            },
            0.0, 1.0, 100);
        EXPECT_LT(OffCurve(s1, t1, p1), 2.0) << i;
        EXPECT_LT(OffCurve(s2, t2, p2), 2.0) << i;
        EXPECT_GE(World(r2), ref - 5.0) << i;
        EXPECT_LE(World(r2), ref + 5.0 + ref * 1e-3) << i;
    }
}

TEST(MathSplineDist, Circle)
{
    const BS3Coefficients a = BS3_GetCoefficients(kDistStraight);
    Point pc, pq;
    float t = -1;
    // Centred on the curve: the circle crosses it.
    float r = BS3GetSplineToCircleDist2D(a, P(5000, 0), 1000, 0, 0.0f, 1.0f, &pc, &pq, &t);
    EXPECT_LE(r, 0.005f * 0.005f);
    EXPECT_NEAR(pq.y, 0, 1);
    EXPECT_NEAR(std::abs(pq.x - 5000), 1000, 1);
    EXPECT_LE(Dist(ToD2(pc), ToD2(pq)), 1.5);

    // 3000 to the side: 2000 units.
    r = BS3GetSplineToCircleDist2D(a, P(5000, 3000), 1000, 0, 0.0f, 1.0f, &pc, &pq, &t);
    EXPECT_NEAR(r, 400.0f, 0.05f);
    EXPECT_EQ(pc, P(5000, 0));
    EXPECT_EQ(pq, P(5000, 2000));

    // A circle of radius 0 is its centre.
    r = BS3GetSplineToCircleDist2D(a, P(2100, -700), 0, 0, 0.0f, 1.0f, &pc, &pq, &t);
    EXPECT_NEAR(World(r), 700.0, 0.5);
    EXPECT_NEAR(pc.x, 2100, 1);
    EXPECT_EQ(pq, P(2100, -700));

    // The curve runs through the circle, but every Newton start settles on a near miss about
    // 2700 units off: the crossing is still found.
    {
        const BS3Spline s = Spline2D(4381, 14300, -4706, -5469, 10522, -9172, 3875, 12243);
        const Point centre = P(7328, 10743);
        r = BS3GetSplineToCircleDist2D(BS3_GetCoefficients(s), centre, 7323, 0, 0.0f, 1.0f, &pc, &pq, &t);
        EXPECT_LE(r, 0.005f * 0.005f);
        EXPECT_LT(OffCurve(s, t, pc), 2.0);
        EXPECT_NEAR(Dist(ToD2(pq), ToD2(centre)), 7323, 1.0);
        EXPECT_LE(Dist(ToD2(pc), ToD2(pq)), 1.5);
    }

    std::mt19937 rng(51);
    std::uniform_int_distribution<int32_t> c(-20000, 20000);
    for (int i = 0; i < 200; ++i) {
        const BS3Spline s = Curvy(rng);
        const Point centre = P(c(rng), c(rng));
        const int32_t radius = 100 + int32_t(rng() % 8000);
        r = BS3GetSplineToCircleDist2D(BS3_GetCoefficients(s), centre, radius, 0, 0.0f, 1.0f, &pc, &pq, &t);
        double ref = 1e300;
        for (int k = 0; k <= 20000; ++k)
            ref = std::fmin(ref, std::fabs(Dist(Pos(s, k / 20000.0), ToD2(centre)) - radius));
        EXPECT_LT(OffCurve(s, t, pc), 2.0) << i;
        EXPECT_NEAR(Dist(ToD2(pq), ToD2(centre)), radius, 2.0) << i;
        EXPECT_GE(World(r), ref - 2.0) << i;
        EXPECT_LE(World(r), ref + 5.0 + ref * 1e-3) << i;
    }
}

TEST(MathSplineDist, IntegerSegmentSearch)
{
    const BS3Coefficients c = BS3_GetCoefficients(kDistStraight);
    int32_t t = -1;
    Point pc, ps;
    // A segment crossing the curve: found within the tolerance.
    uint64_t d2 = BS3GetSplineToSegmentDistInt2D(c, BS3Segment{P(6100, -500), P(0, 1000)}, 5, 0, 4096, &t, &pc, &ps);
    EXPECT_LE(d2, 25u);
    EXPECT_NEAR(pc.x, 6100, 5);
    EXPECT_EQ(ps.x, 6100);
    EXPECT_NEAR(t, 6100 * 4096 / 10000, 3);

    // The range may come backwards; the answer stays inside it.
    d2 = BS3GetSplineToSegmentDistInt2D(c, BS3Segment{P(9000, 100), P(0, 1000)}, 1, 2048, 0, &t, &pc, &ps);
    EXPECT_EQ(t, 2048);
    EXPECT_EQ(pc, P(5000, 0));
    EXPECT_EQ(ps, P(9000, 100));
    EXPECT_EQ(d2, 4000u * 4000 + 100 * 100);

    // Against every parameter on curved splines.
    std::mt19937 rng(61);
    std::uniform_int_distribution<int32_t> r(-20000, 20000);
    for (int i = 0; i < 200; ++i) {
        const BS3Spline s = Curvy(rng);
        const BS3Coefficients k = BS3_GetCoefficients(s);
        const Point a = P(r(rng), r(rng));
        const BS3Segment seg{a, P(r(rng) / 4, r(rng) / 4)};
        const int32_t tol = 10;
        d2 = BS3GetSplineToSegmentDistInt2D(k, seg, tol, 0, 4096, &t, &pc, &ps);
        ASSERT_GE(t, 0);
        ASSERT_LE(t, 4096);
        EXPECT_EQ(pc, BS3GetSplinePos2D(s, t));
        const D2 b{double(a.x) + seg.dir.x, double(a.y) + seg.dir.y};
        double best = 1e300;
        for (int32_t u = 0; u <= 4096; ++u)
            best = std::fmin(best, DistToSegment(ToD2(BS3GetSplinePos2D(s, u)), ToD2(a), b));
        const double found = std::sqrt(double(d2));
        EXPECT_GE(found, best - 2.0) << i;
        // The bracketing is a local search: it gets close to the minimum it homes in on, which
        // on these splines is the global one within a few percent.
        EXPECT_LE(found, best * 1.05 + 3 * tol) << i;
    }
}

TEST(MathSplineDist, PolygonWithSpline)
{
    const BS3Spline s = kDistStraight;
    const Point triangle[] = {P(-100, -100), P(100, -100), P(0, 100)}; // holds P0
    const Point square[] = {P(4000, 300), P(6000, 300), P(6000, 2000), P(4000, 2000)};
    const Point far[] = {P(4000, 30000), P(6000, 30000), P(6000, 32000)};
    const struct
    {
        const Point* poly;
        int32_t n;
        int32_t maxDist;
        bool hit;
    } cases[] = {
        {triangle, 3, 1, true},    {triangle, 3, 0, false}, {triangle, 2, 1000, false}, {square, 4, 301, true},
        {square, 4, 299, false},   {square, 4, 0, false},   {far, 3, 20000, false},      {far, 3, 30001, true},
        {square, 4, -5, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tamb::IntersectPolyWithSpline2D(c.poly, c.n, s, c.maxDist, 0), c.hit) << c.n << " " << c.maxDist;

    // A spline passing through the polygon without ending in it.
    const Point band[] = {P(4000, -50), P(6000, -50), P(6000, 50), P(4000, 50)};
    EXPECT_TRUE(Tamb::IntersectPolyWithSpline2D(band, 4, s, 1, 0));
    EXPECT_FALSE(Tamb::IntersectPolyWithSpline2D(nullptr, 4, s, 1, 0));
}
