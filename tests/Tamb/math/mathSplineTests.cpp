/*
 * Checks evaluation, length and straightness of cubic splines, partly against hand-worked values
 * and partly against the double-precision curve in SplineRef. Integer calls take the parameter
 * from 0 to BS3RANGE (4096), float calls from 0 to 1, and the tests also hold the integer, float,
 * 2D and 3D forms against each other. Results are whole units, so the tolerances allow for
 * truncation. Random cases use fixed seeds, yet std::uniform_int_distribution may draw other
 * numbers under another standard library, so the bounds must not depend on particular draws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Tamb/math/mathSpline.h"
#include "tests/Tamb/math/mathSplineRef.h"
#include "tests/Tamb/math/mathTestZ.h"

using Tamb::nInvalidZ;
using Tamb::Point;
using namespace SplineRef;

namespace {

// Evenly spaced control points make x = 3000 * t exactly, with no quadratic or cubic term, so
// expected values can be read off.
const BS3Spline kStraight = Spline2D(0, 0, 1000, 0, 2000, 0, 3000, 0);
// Quarter circle of radius 10000 about (0, 10000).
const BS3Spline kQuarter = Spline2D(0, 0, 5523, 0, 10000, 4477, 10000, 10000);
} // namespace

// Expected values follow a0 = p0, a1 = 3(p1 - p0), a2 = 3(p0 - 2p1 + p2), a3 = p3 - 3p2 + 3p1 -
// p0. For x = 0, 1, 3, 10 that gives 0, 3, 3 and 10 - 9 + 3 - 0 = 4.
TEST(MathSpline, Coefficients)
{
    const BS3Spline s = Spline2D(0, 0, 1, 2, 3, 5, 10, -1);
    BS3Coefficients c;
    BS3_GetCoefficients(s, c);
    EXPECT_EQ(c.a[0], Point(0, 0, I));
    EXPECT_EQ(c.a[1], Point(3, 6, 0));
    EXPECT_EQ(c.a[2], Point(3, 3, 0));
    EXPECT_EQ(c.a[3], Point(4, -10, 0));

    BS3Spline s3{{Point(0, 0, 10), Point(1, 2, 20), Point(3, 5, 40), Point(10, -1, 10)}};
    c = BS3_GetCoefficients(s3);
    EXPECT_EQ(c.a[0], Point(0, 0, 10));
    EXPECT_EQ(c.a[1], Point(3, 6, 30));
    EXPECT_EQ(c.a[2], Point(3, 3, 30));
    EXPECT_EQ(c.a[3], Point(4, -10, -60));

    // One missing height makes the whole spline 2D.
    s3.p[2].z = I;
    c = BS3_GetCoefficients(s3);
    // The marker sits in the constant term alone; with zeros in the higher terms, a height summed
    // from them is the marker at every parameter.
    EXPECT_EQ(c.a[0].z, I);
    EXPECT_EQ(c.a[1].z, 0);
    EXPECT_EQ(c.a[3].z, 0);
}

TEST(MathSpline, StraightSplineExamples)
{
    for (int32_t n : {2, 3, 5, 20, 77})
        EXPECT_EQ(BS3GetSplineLength2D(kStraight, n), 3000) << n;
    EXPECT_EQ(BS3GetSplineLength2D(kStraight, 1), 0);
    EXPECT_EQ(BS3GetSplineLength2D(kStraight, 0), 0);
    EXPECT_EQ(BS3GetSplinePos2D(kStraight, 2048), P(1500, 0));
    EXPECT_EQ(BS3GetSplinePos2DF(kStraight, 0.5f), P(1500, 0));
    EXPECT_EQ(BS3GetSplineDir2D(kStraight, 1000), P(3000, 0));
    EXPECT_EQ(BS3GetSplineDir2DF(kStraight, 0.3f), P(3000, 0));
    // With n = 2 the length is the chord.
    EXPECT_EQ(BS3GetSplineLength2D(kQuarter, 2), 14142);
}

// At 0 only the constant term counts, and at BS3RANGE the factor is exactly 1 and the four
// coefficients sum to p[3], so there is no fraction to cut and equality can be demanded.
TEST(MathSpline, EndsAreExact)
{
    std::mt19937 rng(11);
    for (int i = 0; i < 200; ++i) {
        BS3Spline s = RandomSpline(rng, 40000);
        for (int k = 0; k < 4; ++k)
            s.p[k].z = int32_t(rng() % 20001) - 10000;
        const BS3Coefficients c = BS3_GetCoefficients(s);
        EXPECT_EQ(BS3GetSplinePos(c, 0), s.p[0]);
        EXPECT_EQ(BS3GetSplinePos(c, BS3RANGE), s.p[3]);
        EXPECT_EQ(BS3GetSplinePos2D(s, 0), P(s.p[0].x, s.p[0].y));
        EXPECT_EQ(BS3GetSplinePos2D(s, BS3RANGE), P(s.p[3].x, s.p[3].y));
        EXPECT_EQ(BS3GetSplinePosF(s, 0.0f), s.p[0]);
        EXPECT_EQ(BS3GetSplinePosF(s, 1.0f), s.p[3]);
        EXPECT_EQ(BS3GetSplinePos2DF(s, 1.0f), P(s.p[3].x, s.p[3].y));
    }
}

TEST(MathSpline, EvaluationMatchesExactCurve)
{
    // Integer evaluation truncates three times (under 3 units off); float evaluation truncates
    // once (about a unit); derivatives likewise. Coordinates stay inside the supported range.
    std::mt19937 rng(5);
    for (int i = 0; i < 100; ++i) {
        BS3Spline s = RandomSpline(rng, 40000);
        for (int k = 0; k < 4; ++k)
            s.p[k].z = int32_t(rng() % 2001);
        const BS3Coefficients c = BS3_GetCoefficients(s);
        // 97 does not divide 4096, so the last parameter visited is 4074; the far end is covered
        // by EndsAreExact.
        for (int32_t t = 0; t <= BS3RANGE; t += 97) {
            // Dividing by a power of two is exact, and float(tau) loses nothing either, so integer
            // and float calls are compared at the same parameter.
            const double tau = t / 4096.0;
            const D2 e = Pos(s, tau);
            const D2 de = Dir(s, tau);
            const Point pi = BS3GetSplinePos(c, t);
            const Point pf = BS3GetSplinePosF(s, float(tau));
            const Point di = BS3GetSplineDir2D(s, t);
            Point pd, dd;
            BS3GetSplinePosDirF(s, float(tau), pd, dd);
            EXPECT_LT(std::fabs(pi.x - e.x), 3.0) << t;
            EXPECT_LT(std::fabs(pi.y - e.y), 3.0) << t;
            EXPECT_LT(std::fabs(pi.z - PosZ(s, tau)), 3.0) << t;
            EXPECT_EQ(BS3GetSplinePos2D(s, t), P(pi.x, pi.y));
            EXPECT_LE(std::fabs(pf.x - e.x), 1.1) << t;
            EXPECT_LE(std::fabs(pf.y - e.y), 1.1) << t;
            EXPECT_LE(std::fabs(pf.z - PosZ(s, tau)), 1.1) << t;
            EXPECT_EQ(pd, pf);
            EXPECT_LT(std::fabs(di.x - de.x), 3.0) << t;
            EXPECT_LT(std::fabs(di.y - de.y), 3.0) << t;
            EXPECT_LE(std::fabs(dd.x - de.x), 1.1) << t;
            EXPECT_LE(std::fabs(dd.y - de.y), 1.1) << t;
            EXPECT_EQ(dd.z, BS3GetSplineDirF(s, float(tau)).z);
        }
    }
}

// A single missing height turns off z for the whole curve: positions and directions carry the
// marker, and the length ignores the 500 at p[1].
TEST(MathSpline, TwoDimensionalWhenAHeightIsMissing)
{
    BS3Spline s{{Point(0, 0, 0), Point(1000, 0, 500), Point(2000, 0, I), Point(3000, 0, 0)}};
    const BS3Coefficients c = BS3_GetCoefficients(s);
    EXPECT_EQ(BS3GetSplinePos(c, 2048).z, I);
    EXPECT_EQ(BS3GetSplinePosF(s, 0.5f).z, I);
    EXPECT_EQ(BS3GetSplineDirF(s, 0.5f).z, I);
    EXPECT_EQ(BS3GetSplineLength(s), 3000);
    EXPECT_EQ(BS3GetSplineLength(c), 3000);

    // All heights valid: the chords climb.
    s.p[2].z = 0;
    s.p[1].z = 0;
    s.p[3].z = 4000;
    // Heights 0, 0, 0, 4000 against x 0..3000.
    const double ref = ArcLength(s, 0.0, 1.0, 20000, true);
    // 200 samples give 199 chords that each lose less than one unit to rounding, hence the 199
    // below.
    const int32_t len = BS3GetSplineLength(s, 200);
    EXPECT_LE(len, ref + 1);
    EXPECT_GT(len, ref * 0.999 - 199);
    EXPECT_GT(len, BS3GetSplineLength2D(s, 200) + 1000);
    // The flag form takes coefficients as they are.
    const BS3Coefficients c3 = BS3_GetCoefficients(s);
    EXPECT_EQ(BS3GetSplineLength(c3.a, 200, true), len);
    EXPECT_EQ(BS3GetSplineLength(s.p, 200, false), len);
}

TEST(MathSpline, LengthAgainstFineSampling)
{
    // Chords never exceed the arc; nineteen chords of a cubic come within a few percent.
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        const BS3Spline s = RandomSpline(rng, 20000);
        const double ref = ArcLength(s);
        const int32_t len20 = BS3GetSplineLength2D(s);
        const int32_t len400 = BS3GetSplineLength2D(s, 400);
        EXPECT_LE(len20, ref + 1) << i;
        EXPECT_LE(len400, ref + 1) << i;
        EXPECT_GE(len20, ref * 0.93 - 19) << i; // each chord rounds down
        EXPECT_GE(len400, ref * 0.999 - 399) << i;
        EXPECT_EQ(BS3GetSplineLength(s), len20);
    }
}

TEST(MathSpline, DegenerateSplines)
{
    const BS3Spline point = Spline2D(500, -700, 500, -700, 500, -700, 500, -700);
    EXPECT_EQ(BS3GetSplineLength2D(point), 0);
    EXPECT_EQ(BS3GetSplineLength(point), 0);
    int32_t len = 0;
    EXPECT_TRUE(BS3IsSplineShorter2D(point, len));
    EXPECT_EQ(len, 0);
    EXPECT_EQ(BS3GetSplineLengthEst(point), 0);
    // Without a chord there is no parameter for any length, so 0 comes back although 10 exceeds
    // the curve's length, which on kStraight would give 4096.
    EXPECT_EQ(BS3GetSplineCoefForLength2D(point, 10, true), 0);
    EXPECT_FALSE(BS3IsSplineLinear2D(point, 60));
    for (int32_t t : {0, 1000, 4096})
        EXPECT_EQ(BS3GetSplinePos2D(point, t), P(500, -700));

    // A closed loop (P0 = P3) has length but no chord: no parameter for a length.
    const BS3Spline loop = Spline2D(0, 0, 1000, 1000, -1000, 1000, 0, 0);
    EXPECT_GT(BS3GetSplineLength2D(loop), 1000);
    EXPECT_EQ(BS3GetSplineCoefForLength2D(loop, 100, true), 0);
    // 10800 arc-minutes are 180 degrees, a limit that no sine can exceed, so the false has to come
    // from the missing chord.
    EXPECT_FALSE(BS3IsSplineLinear2D(loop, 10800));
}

TEST(MathSpline, IsShorter)
{
    // The limit is compared with the length of the 20-sample polyline, not with the true arc, so
    // the rows around it start from the measured value.
    const int32_t measured = BS3GetSplineLength2D(kQuarter);
    // len is the limit passed in and after is what the call leaves there: the measured length on
    // true, the old value on false. With one sample the measured length is 0, with two it is the
    // chord.
    const struct
    {
        int32_t len;
        int32_t n;
        bool result;
        int32_t after;
    } cases[] = {
        {-1, 20, false, -1},
        {14141, 20, false, 14141}, // the chord alone is longer
        {measured - 1, 20, false, measured - 1},
        {measured, 20, true, measured},
        {measured + 500, 20, true, measured},
        {20000, 1, true, 0},
        {20000, 2, true, 14142},
    };
    for (const auto& c : cases) {
        int32_t len = c.len;
        EXPECT_EQ(BS3IsSplineShorter2D(kQuarter, len, c.n), c.result) << c.len;
        EXPECT_EQ(len, c.after) << c.len;
        len = c.len;
        EXPECT_EQ(BS3IsSplineShorter(kQuarter, len, c.n), c.result) << c.len;
        EXPECT_EQ(len, c.after) << c.len;
    }

    // Agrees with the full length on random splines, 2D and 3D.
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        BS3Spline s = RandomSpline(rng, 20000);
        if (i % 2)
            for (auto& p : s.p)
                p.z = int32_t(rng() % 8001);
        const int32_t l2 = BS3GetSplineLength2D(s), l3 = BS3GetSplineLength(s);
        // One unit below, at and above the measured length pins the limit as inclusive.
        for (int32_t d : {-1, 0, 1}) {
            int32_t a = l2 + d, b = l3 + d;
            EXPECT_EQ(BS3IsSplineShorter2D(s, a), d >= 0);
            EXPECT_EQ(BS3IsSplineShorter(s, b), d >= 0);
            if (d >= 0) {
                EXPECT_EQ(a, l2);
                EXPECT_EQ(b, l3);
            }
        }
    }
}

TEST(MathSpline, LengthEstimate)
{
    // The estimate is the mean of the chord and the control polygon: for the second row (1000 +
    // 3000) / 2 = 2000. Heights count, as the last row has a chord of 1000 in z alone.
    const struct
    {
        BS3Spline s;
        int32_t est, chord, polygon;
    } cases[] = {
        {kStraight, 3000, 3000, 3000},
        {Spline2D(0, 0, 0, 1000, 1000, 1000, 1000, 0), 2000, 1000, 3000},
        {Spline2D(0, 0, 0, 0, 0, 0, 3, 4), 5, 5, 5},
        {Spline2D(0, 0, 0, 0, 0, 0, 0, 1), 1, 1, 1},
        {BS3Spline{{Point(0, 0, 0), Point(0, 0, 0), Point(0, 0, 0), Point(0, 0, 1000)}}, 1000, 1000, 1000},
    };
    for (const auto& c : cases) {
        int32_t chord = -1, polygon = -1;
        EXPECT_EQ(BS3GetSplineLengthEst(c.s, &chord, &polygon), c.est);
        EXPECT_EQ(chord, c.chord);
        EXPECT_EQ(polygon, c.polygon);
        EXPECT_EQ(BS3GetSplineLengthEst(c.s), c.est);
    }
}

TEST(MathSpline, CoefForLength)
{
    // On this spline a length maps to len * 4096 / 3000, so 1 gives 1.4 and 2999 gives 4094.6. A
    // length beyond the curve stops at the far end, 4096 from the start or 0 from the end. Zero
    // and negative lengths give 0; for -5 this holds even when measuring from the end.
    const struct
    {
        int32_t len;
        bool fromStart;
        int32_t lo, hi;
    } cases[] = {
        {1500, true, 2046, 2050}, {1500, false, 2046, 2050}, {5000, true, 4096, 4096}, {5000, false, 0, 0},
        {0, true, 0, 0},          {-5, false, 0, 0},         {1, true, 1, 2},          {2999, true, 4094, 4096},
    };
    for (const auto& c : cases) {
        const int32_t t = BS3GetSplineCoefForLength2D(kStraight, c.len, c.fromStart);
        EXPECT_GE(t, c.lo) << c.len << " " << c.fromStart;
        EXPECT_LE(t, c.hi) << c.len << " " << c.fromStart;
    }

    // On curved splines the arc up to the parameter matches the length asked for.
    std::mt19937 rng(9);
    for (int i = 0; i < 100; ++i) {
        const BS3Spline s = RandomSpline(rng, 20000);
        // Ends that coincide give no chord and thus no parameter, as in DegenerateSplines.
        if (s.p[0].x == s.p[3].x && s.p[0].y == s.p[3].y)
            continue;
        const double total = ArcLength(s);
        for (double f : {0.1, 0.37, 0.5, 0.9}) {
            const int32_t len = int32_t(total * f);
            const double ts = BS3GetSplineCoefForLength2D(s, len, true) / 4096.0;
            const double te = BS3GetSplineCoefForLength2D(s, len, false) / 4096.0;
            EXPECT_NEAR(ArcLength(s, 0.0, ts, 4000), len, total * 0.01 + 2) << i << " " << f;
            EXPECT_NEAR(ArcLength(s, te, 1.0, 4000), len, total * 0.01 + 2) << i << " " << f;
        }
    }
}

TEST(MathSpline, Linear)
{
    // The sine of each handle's angle to the chord is held against a * 314 / 1080000. A handle of
    // (1000, 1) has sine 0.001, which exceeds 0.00029 for a = 1 but not 0.00116 for a = 4. The
    // linear limit runs ahead of the sine at large angles: 26.6 degrees are 1594 arc-minutes, yet
    // 1545 passes.
    const struct
    {
        BS3Spline s;
        int32_t a;
        bool linear;
    } cases[] = {
        {kStraight, 0, true},
        {Spline2D(0, 0, 1000, 1, 2000, 0, 3000, 0), 0, false},
        {Spline2D(0, 0, 1000, 1, 2000, 0, 3000, 0), 60, true},
        {Spline2D(0, 0, 1000, 1, 2000, 0, 3000, 0), 1, false}, // 3.4 arc-minutes off
        {Spline2D(0, 0, 1000, 1, 2000, 0, 3000, 0), 4, true},
        {Spline2D(0, 0, 0, 0, 2000, 0, 3000, 0), 10800, false},  // no start handle
        {Spline2D(0, 0, 1000, 0, 3000, 0, 3000, 0), 10800, false}, // no end handle
        {Spline2D(0, 0, 1000, 0, 2000, 0, 0, 0), 60, false},       // no chord
        {Spline2D(0, 0, 1000, 0, 2000, 500, 3000, 0), 60, false},  // end handle 26.6 degrees off
        {Spline2D(0, 0, 1000, 0, 2000, 500, 3000, 0), 1545, true}, // sin 26.6 deg = 1538 * 314 / 1080000
        {Spline2D(0, 0, 1000, 0, 2000, 500, 3000, 0), 1530, false},
        // Handles pointing backwards still lie on the chord line.
        {Spline2D(0, 0, -500, 0, 3500, 0, 3000, 0), 0, true},
        // Long and nearly straight: the angle test must not overflow.
        {Spline2D(0, 0, 30001, 1, 15000, 0, 30000, 1), 1, true},
        {Spline2D(0, 0, 30001, 1, 15000, 0, 30000, 1), 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BS3IsSplineLinear2D(c.s, c.a), c.linear)
            << c.s.p[1].x << "," << c.s.p[1].y << " " << c.s.p[2].x << "," << c.s.p[2].y << " a=" << c.a;
}

TEST(MathSpline, LinearAgainstHandleAngles)
{
    // Passes exactly when both handles lie within about a arc-minutes of the chord line
    // (either direction); cases within 2% of the threshold are skipped.
    std::mt19937 rng(13);
    std::uniform_int_distribution<int32_t> c(-15000, 15000), off(-300, 300);
    int checked = 0, passed = 0;
    for (int i = 0; i < 3000; ++i) {
        const Point p0 = P(c(rng), c(rng)), p3 = P(c(rng), c(rng));
        const double cx = p3.x - p0.x, cy = p3.y - p0.y;
        if (std::hypot(cx, cy) < 2000)
            continue;
        // Handles near the chord line, so that both outcomes occur, and not much shorter than
        // the chord: the test's truncating quotients lose precision on tiny handles.
        const double f1 = 0.2 + (rng() % 800) / 1000.0, f2 = 0.2 + (rng() % 800) / 1000.0;
        // The handle covers 10 to 50 percent of the chord, so at least about 200 units, and is
        // moved by up to 30 units on each axis to tilt it off the line.
        const Point p1 = P(int32_t(p0.x + cx * f1 / 2) + off(rng) / 10, int32_t(p0.y + cy * f1 / 2) + off(rng) / 10);
        const Point p2 = P(int32_t(p3.x - cx * f2 / 2) + off(rng) / 10, int32_t(p3.y - cy * f2 / 2) + off(rng) / 10);
        const int32_t a = 1 + int32_t(rng() % 120);
        // The cross product over both lengths gives the sine; the absolute value treats both sides
        // of the chord alike, and a backward handle counts like a forward one.
        auto sinAngle = [&](double hx, double hy) {
            return std::fabs(hx * cy - hy * cx) / (std::hypot(hx, hy) * std::hypot(cx, cy));
        };
        const double h1x = p1.x - p0.x, h1y = p1.y - p0.y, h2x = p3.x - p2.x, h2y = p3.y - p2.y;
        if ((h1x == 0 && h1y == 0) || (h2x == 0 && h2y == 0))
            continue;
        const double limit = a * 314.0 / 1080000.0;
        const double s1 = sinAngle(h1x, h1y), s2 = sinAngle(h2x, h2y);
        if (std::fabs(s1 / limit - 1) < 0.02 || std::fabs(s2 / limit - 1) < 0.02)
            continue;
        const bool expected = s1 <= limit && s2 <= limit;
        const BS3Spline s{{p0, p1, p2, p3}};
        EXPECT_EQ(BS3IsSplineLinear2D(s, a), expected) << i << " a=" << a << " s1=" << s1 / limit << " s2=" << s2 / limit;
        ++checked;
        passed += expected;
    }
    // These counts keep the loop from passing by skipping nearly everything, or by producing only
    // one of the two outcomes.
    EXPECT_GT(checked, 2000);
    EXPECT_GT(passed, 100);
    EXPECT_LT(passed, checked - 100);
}
