#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Tamb/math/mathSplineTools.h"
#include "tests/Tamb/math/mathSplineRef.h"
#include "tests/Tamb/math/mathTestZ.h"

using Tamb::nInvalidZ;
using Tamb::Point;
using namespace SplineRef;

namespace {

// Quarter circle of radius 10000 about (0, 10000); the cubic's radius runs from about 9920 to 10220.
const BS3Spline kToolsQuarter = Spline2D(0, 0, 5523, 0, 10000, 4477, 10000, 10000);
const BS3Spline kToolsStraight = Spline2D(0, 0, 1000, 0, 2000, 0, 3000, 0);

double Cross(D2 a, D2 b) { return a.x * b.y - a.y * b.x; }

D2 Second(const BS3Spline& s, double t)
{
    const double u = 1.0 - t;
    auto c = [&](int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
        return 6 * u * (p2 - 2 * p1 + p0) + 6 * t * (p3 - 2 * p2 + p1);
    };
    return D2{c(s.p[0].x, s.p[1].x, s.p[2].x, s.p[3].x), c(s.p[0].y, s.p[1].y, s.p[2].y, s.p[3].y)};
}

// Radius of curvature of the exact curve at t (infinite where it does not bend).
double Radius(const BS3Spline& s, double t)
{
    const D2 d = Dir(s, t);
    const double c = std::fabs(Cross(d, Second(s, t)));
    const double l = std::hypot(d.x, d.y);
    return c == 0 ? 1e300 : l * l * l / c;
}
} // namespace

TEST(MathSplineTools, Curvature)
{
    EXPECT_EQ(BS3GetSplineCurvature2D(kToolsStraight, 100), Point(0, 0, 0));
    EXPECT_EQ(BS3GetSplineCurvature2D(Spline2D(7, 7, 7, 7, 7, 7, 7, 7), 100), Point(0, 0, 0));

    // Chords of about 1000 units on a radius of 10000 turn by about 0.1 rad (344 arc-minutes).
    const Point c = BS3GetSplineCurvature2D(kToolsQuarter, 1000);
    EXPECT_EQ(c.x, c.y);
    EXPECT_EQ(c.z, 0);
    EXPECT_GT(c.x, 320);
    EXPECT_LT(c.x, 400);
    // The turn grows with the step on a circle.
    const Point c2 = BS3GetSplineCurvature2D(kToolsQuarter, 2000);
    EXPECT_NEAR(c2.x, 2 * c.x, c.x / 10);
    // The same turn taken tighter (radius about 2650 at the middle) shows as a larger angle.
    const Point corner = BS3GetSplineCurvature2D(Spline2D(0, 0, 10000, 0, 10000, 0, 10000, 10000), 500);
    EXPECT_GT(corner.x, 2 * BS3GetSplineCurvature2D(kToolsQuarter, 500).x);

    // Curves of a unit or two (2/5 of the length rounds to a stride of 0) still walk and return.
    for (const BS3Spline& tiny : {Spline2D(0, 0, 1, 0, 0, 1, 1, 1), Spline2D(0, 0, 1, 0, 1, 1, 0, 0)}) {
        ASSERT_LE(BS3GetSplineLength2D(tiny), 2);
        const Point t = BS3GetSplineCurvature2D(tiny, 1000);
        EXPECT_EQ(t.x, t.y);
        EXPECT_GE(t.x, 0);
        EXPECT_LE(t.x, 10800);
    }
}

TEST(MathSplineTools, TooSharp)
{
    const struct
    {
        BS3Spline s;
        int32_t radius, n;
        bool sharp;
    } cases[] = {
        {kToolsQuarter, 20000, 20, true},
        {kToolsQuarter, 5000, 20, false},
        {kToolsQuarter, 0, 20, false},
        {kToolsQuarter, 20000, 1, true}, // ends only
        {kToolsStraight, 1000000, 20, false},
        // No start handle: never too sharp, however it bends.
        {Spline2D(0, 0, 0, 0, 100, 100, 0, 200), 1000000, 20, false},
        {Spline2D(0, 0, 100, 0, 0, 200, 0, 200), 1000000, 20, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BS3IsTooSharp2D(c.s, c.radius, c.n), c.sharp) << c.radius << " " << c.n;

    // Against the exact radius at the same samples.
    std::mt19937 rng(71);
    for (int i = 0; i < 200; ++i) {
        const BS3Spline s = RandomSpline(rng, 15000);
        const int32_t n = 2 + int32_t(rng() % 30);
        double rmin = std::fmin(Radius(s, 0.0), Radius(s, 1.0));
        for (int k = 1; k < n - 1; ++k)
            rmin = std::fmin(rmin, Radius(s, double(k) / (n - 1)));
        if (rmin < 10 || rmin > 1e8)
            continue;
        EXPECT_FALSE(BS3IsTooSharp2D(s, int32_t(rmin * 0.99), n)) << i;
        EXPECT_TRUE(BS3IsTooSharp2D(s, int32_t(rmin * 1.01) + 1, n)) << i;
    }
}

TEST(MathSplineTools, TurnCenter)
{
    Point centre, point;
    ASSERT_TRUE(BS3GetTurnCenterPrecise2D(BS3_GetCoefficients(kToolsQuarter), 0.5f, centre, point));
    EXPECT_NEAR(point.x, 7071, 1);
    EXPECT_NEAR(point.y, 2929, 1);
    EXPECT_EQ(point.z, I);
    EXPECT_EQ(centre.z, I);
    EXPECT_LT(Dist(ToD2(centre), D2{0, 10000}), 100.0);

    // Mirrored, the curve turns the other way and the centre moves to the other side.
    const BS3Spline mirrored = Spline2D(0, 0, 5523, 0, 10000, -4477, 10000, -10000);
    ASSERT_TRUE(BS3GetTurnCenterPrecise2D(BS3_GetCoefficients(mirrored), 0.5f, centre, point));
    EXPECT_NEAR(point.y, -2929, 1);
    EXPECT_LT(std::hypot(centre.x, centre.y + 10000.0), 100.0);

    centre = point = Point(1, 2, 3);
    EXPECT_FALSE(BS3GetTurnCenterPrecise2D(BS3_GetCoefficients(kToolsStraight), 0.3f, centre, point));
    EXPECT_EQ(centre, Point(1, 2, 3));
    EXPECT_EQ(point, Point(1, 2, 3));

    // The centre lies on the normal at the radius of curvature.
    std::mt19937 rng(81);
    for (int i = 0; i < 200; ++i) {
        const BS3Spline s = RandomSpline(rng, 15000);
        const float t = (rng() % 1001) / 1000.0f;
        if (!BS3GetTurnCenterPrecise2D(BS3_GetCoefficients(s), t, centre, point))
            continue;
        const double r = Radius(s, t);
        if (r > 100000)
            continue;
        const D2 at = Pos(s, t), d = Dir(s, t);
        EXPECT_LT(Dist(D2{double(point.x), double(point.y)}, at), 1.0) << i;
        const D2 off{double(centre.x) - point.x, double(centre.y) - point.y};
        EXPECT_NEAR(std::hypot(off.x, off.y), r, r * 0.002 + 2) << i;
        EXPECT_NEAR((off.x * d.x + off.y * d.y) / std::hypot(d.x, d.y), 0.0, r * 0.002 + 2) << i;
        // On the inside of the turn.
        EXPECT_GT(Cross(d, off) * Cross(d, Second(s, t)), 0.0) << i;
    }
}

TEST(MathSplineTools, SmoothSpline2D)
{
    const struct
    {
        Point start, ds, end, de;
        Point p1, p2;
    } cases[] = {
        {P(0, 0), P(1, 0), P(1000, 0), P(-1, 0), P(500, 0), P(500, 0)},
        {P(0, 0), P(0, 0), P(1000, 0), P(0, 0), P(500, 0), P(500, 0)},
        {P(0, 0), P(0, 5), P(12, 0), P(0, 5), P(0, 10), P(12, 10)}, // handles at least 10
        {P(0, 0), P(0, 1), P(1000, 0), P(0, 0), P(0, 500), P(500, 250)},
        {P(0, 0), P(0, 0), P(1000, 0), P(0, -1), P(500, -250), P(1000, -500)},
        {Point(0, 0, 77), Point(3, 4, 9), Point(0, 1000, 5), Point(0, 0, 9), P(300, 400), P(150, 700)},
    };
    for (const auto& c : cases) {
        BS3Spline s;
        BS3CreateSmoothSpline2D(c.start, c.ds, c.end, c.de, s);
        EXPECT_EQ(s.p[0], P(c.start.x, c.start.y));
        EXPECT_EQ(s.p[1], c.p1);
        EXPECT_EQ(s.p[2], c.p2);
        EXPECT_EQ(s.p[3], P(c.end.x, c.end.y));
    }
}

TEST(MathSplineTools, SmoothSpline3D)
{
    BS3Spline s;
    // No directions: both handles at the midpoint, heights averaged.
    BS3CreateSmoothSpline3D(Point(0, 0, 100), P(0, 0), Point(1000, 0, 301), P(0, 0), s);
    EXPECT_EQ(s.p[0], Point(0, 0, 100));
    EXPECT_EQ(s.p[1], Point(500, 0, 200));
    EXPECT_EQ(s.p[2], Point(500, 0, 200));
    EXPECT_EQ(s.p[3], Point(1000, 0, 301));
    BS3CreateSmoothSpline3D(Point(0, 0, 100), P(0, 0), P(1000, 0), P(0, 0), s);
    EXPECT_EQ(s.p[1], P(500, 0));
    // A height sum that would read as "no height" stays without one.
    BS3CreateSmoothSpline3D(Point(0, 0, I - 1), P(0, 0), Point(10, 0, 1), P(0, 0), s);
    EXPECT_EQ(s.p[1].z, I);

    // Handles half the 3D chord long, along the (3D) directions, heights offset from the ends.
    const Point start(0, 0, 100), end(3000, 0, 4100);
    BS3CreateSmoothSpline3D(start, Point(0, 1000, 0), end, Point(-1000, 0, 0), s);
    EXPECT_EQ(s.p[1], Point(0, 2500, 100));
    EXPECT_EQ(s.p[2], Point(500, 0, 4100));
    // A 2D direction gives a handle without height; a missing one goes half way in x, y and z.
    BS3CreateSmoothSpline3D(start, P(0, 1000), end, P(0, 0), s);
    EXPECT_EQ(s.p[1], P(0, 2500));
    EXPECT_EQ(s.p[2], P(1500, 1250));
    // Presence is judged on x and y: a pure height direction counts as absent.
    BS3CreateSmoothSpline3D(start, Point(0, 0, 50), end, Point(0, 0, 50), s);
    EXPECT_EQ(s.p[1], Point(1500, 0, 2100));
}

TEST(MathSplineTools, MinCurveSpline)
{
    const struct
    {
        Point start, ds, end, de;
        Point p1, p2;
    } cases[] = {
        // The direction lines meet ahead of the start and behind the end.
        {P(0, 0), P(1, 0), P(1000, 1000), P(0, 1), P(1000, 0), P(1000, 0)},
        // The end only 5 past the crossing: the feet are too close to the end, so the fallback.
        {P(0, 0), P(1, 0), P(1000, 5), P(0, 1), P(1000, 0), P(1000, -995)},
        // The chord runs along the start direction: both handles at the midpoint.
        {P(0, 0), P(1, 0), P(1000, 0), P(1, 0), P(500, 0), P(500, 0)},
        {P(0, 0), P(0, 0), P(1000, 300), P(1, 0), P(500, 150), P(500, 150)},
        // Parallel directions offset sideways: the feet of the midpoint.
        {P(0, 0), P(1, 0), P(1000, 1000), P(1, 0), P(500, 0), P(500, 1000)},
        // The lines meet behind the end: fallback with handles of the chord's length.
        {P(0, 0), P(1, 0), P(1000, 1000), P(0, -1), P(1414, 0), P(1000, 2414)},
    };
    for (const auto& c : cases) {
        BS3Spline s;
        BS3GetMinCurveSpline2D(c.start, c.ds, c.end, c.de, s);
        EXPECT_EQ(s.p[0], c.start);
        EXPECT_EQ(s.p[1], c.p1) << c.end.x << "," << c.end.y;
        EXPECT_EQ(s.p[2], c.p2) << c.end.x << "," << c.end.y;
        EXPECT_EQ(s.p[3], c.end);
    }
    // The ends keep their heights.
    BS3Spline s;
    BS3GetMinCurveSpline2D(Point(0, 0, 5), P(1, 0), Point(1000, 1000, 6), P(0, 1), s);
    EXPECT_EQ(s.p[0].z, 5);
    EXPECT_EQ(s.p[3].z, 6);
    EXPECT_EQ(s.p[1], P(1000, 0));
}

TEST(MathSplineTools, LinesAndAhead)
{
    Point x(9, 9, 9);
    EXPECT_FALSE(IntersectPointDirLines2D(P(0, 0), P(1, 0), P(0, 5), P(-7, 0), x));
    EXPECT_EQ(x, Point(9, 9, 9));
    EXPECT_TRUE(IntersectPointDirLines2D(P(0, 0), P(1, 0), P(5, 5), P(0, 1), x));
    EXPECT_EQ(x, P(5, 0));
    EXPECT_TRUE(IntersectPointDirLines2D(P(0, 0), P(3, 1), P(10, 0), P(0, 1), x));
    EXPECT_EQ(x, P(10, 3)); // 10/3 truncated
    EXPECT_TRUE(IntersectPointDirLines2D(P(-100000, 5), P(100000, 1), P(7, -100000), P(1, 100000), x));
    EXPECT_NEAR(x.x, 7, 1);
    EXPECT_NEAR(x.y, 6, 1);

    const struct
    {
        Point x0, x1;
        int64_t m;
        bool ahead;
    } cases[] = {
        {P(50, 0), P(100, 50), 0, true},
        {P(50, 0), P(100, 50), 2500, true},
        {P(50, 0), P(100, 50), 2501, false},
        {P(-50, 0), P(100, 50), 0, false}, // behind the start
        {P(50, 0), P(100, 150), 0, false}, // past the end
        {P(0, 10), P(100, 50), 0, false},  // beside the start, not ahead
    };
    // From (0, 0) heading +x to (100, 100) heading +y.
    for (const auto& c : cases)
        EXPECT_EQ(IsAheadOfBoth2D(P(0, 0), P(1, 0), P(100, 100), P(0, 1), c.x0, c.x1, c.m), c.ahead)
            << c.x0.x << "," << c.x0.y << " " << c.x1.x << "," << c.x1.y << " " << c.m;
}

TEST(MathSplineTools, FloatHelpers)
{
    // 1 + 2t + 3t^2 + 4t^3 at t = 0.5: 3.25; derivatives 2 + 3 + 3 = 8 and 6 + 12 = 18.
    Vec2 pos, d1, d2;
    BS3EvalDerivatives2DF(Vec2{1, 0}, Vec2{2, 0}, Vec2{3, 0}, Vec2{4, -1}, 0.5f, pos, d1, d2);
    EXPECT_FLOAT_EQ(pos.x, 3.25f);
    EXPECT_FLOAT_EQ(d1.x, 8.0f);
    EXPECT_FLOAT_EQ(d2.x, 18.0f);
    EXPECT_FLOAT_EQ(pos.y, -0.125f);
    EXPECT_FLOAT_EQ(d1.y, -0.75f);
    EXPECT_FLOAT_EQ(d2.y, -3.0f);

    // A unit circle-like bend: direction (1, 0), second derivative (0, 1): radius 1.
    EXPECT_TRUE(BS3IsCurveTooSharpAt2D(Vec2{1, 0}, Vec2{0, 0.5f}, Vec2{0, 0}, 0.0f, 1.1f));
    EXPECT_FALSE(BS3IsCurveTooSharpAt2D(Vec2{1, 0}, Vec2{0, 0.5f}, Vec2{0, 0}, 0.0f, 0.9f));

    EXPECT_FLOAT_EQ(Vec2Angle(Vec2{0, 2}), 1.5707964f);
    EXPECT_FLOAT_EQ(Vec2Angle(Vec2{-1, 0}), 3.1415927f);
    const Vec2 q = Vec2Perpendicular(Vec2{3, -4});
    EXPECT_EQ(q.x, 4.0f);
    EXPECT_EQ(q.y, 3.0f);
}
