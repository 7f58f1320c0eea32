// Inputs far outside the supported range (any int32 coordinates, parameters and lengths) must
// stay defined: no overflow trap under the sanitizers, no endless loop, and results that keep
// their basic shape.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <utility>
#include <algorithm>

#include "Tamb/math/mathBoxTests.h"
#include "Tamb/math/mathSplineDist.h"
#include "Tamb/math/mathSplineTools.h"

using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// Returns one of the listed extremes in a quarter of the calls and otherwise keeps all 32 random
// bits, so negative and positive values are about equally likely.
int32_t Any(std::mt19937& rng)
{
    // Negating INT32_MIN overflows, and nInvalidZ may land in x or y as well as in z. The modulus
    // 8 below has to match the number of entries.
    static const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX, nInvalidZ};
    if (rng() % 4 == 0)
        return edges[rng() % 8];
    return int32_t(rng());
}

// About half of the points have no height, so a spline with four valid ones comes up roughly once
// in 16 and both 2D and 3D input occurs.
Point AnyPoint(std::mt19937& rng) { return Point(Any(rng), Any(rng), rng() % 2 ? Any(rng) : nInvalidZ); }

} // namespace

// Calls with unchecked results only have to finish under the sanitizers; the expectations state
// what must hold for any input.
TEST(MathSplineExtremes, EveryKernelStaysDefined)
{
    std::mt19937 rng(2024);
    for (int i = 0; i < 300; ++i) {
        BS3Spline s;
        for (auto& p : s.p)
            p = AnyPoint(rng);
        const BS3Coefficients c = BS3_GetCoefficients(s);
        // n runs from -5 to 44, so counts too small for a single chord occur too.
        const int32_t t = Any(rng), n = int32_t(rng() % 50) - 5;

        EXPECT_EQ(BS3GetSplinePos2D(s, t).z, nInvalidZ);
        EXPECT_EQ(BS3GetSplineDir2D(s, t).z, nInvalidZ);
        BS3GetSplinePos(c, t);
        // For arbitrary t this reaches about -524288 to 524288, far outside the curve's own 0 to
        // 1.
        const float tau = float(t) / 4096.0f;
        Point pos, dir;
        BS3GetSplinePosDirF(s, tau, pos, dir);
        BS3GetSplinePosDir2DF(s, tau, pos, dir);
        const int32_t l2 = BS3GetSplineLength2D(s, n), l3 = BS3GetSplineLength(s, n);
        if (n < 2) {
            EXPECT_EQ(l2, 0);
            EXPECT_EQ(l3, 0);
        }
        int32_t len = Any(rng);
        const int32_t before = len;
        // On false the caller's limit has to survive unchanged; on true it may be replaced by the
        // measured length.
        if (!BS3IsSplineShorter2D(s, len, n)) {
            EXPECT_EQ(len, before);
        }
        len = before;
        if (BS3IsSplineShorter(s, len, n)) {
            EXPECT_GE(len, 0);
        }
        int32_t chord = 0, polygon = 0;
        BS3GetSplineLengthEst(s, &chord, &polygon);
        const int32_t coef = BS3GetSplineCoefForLength2D(s, Any(rng), rng() % 2 == 0);
        EXPECT_GE(coef, 0);
        EXPECT_LE(coef, BS3RANGE);
        BS3IsSplineLinear2D(s, Any(rng));

        Point a, b;
        float u = 0, v = 0;
        const Point target = AnyPoint(rng);
        // A NaN distance would fail too, because comparing it with 0 is false.
        EXPECT_GE(BS3GetSplineClosestPoint2D(c, target, Any(rng), 0.0f, 1.0f, &a, &u), 0.0f);
        EXPECT_EQ(a.z, nInvalidZ);
        int32_t k = -1;
        BS3GetSplineClosestPointCoef2D(s, target, 0, &k);
        const BS3Segment seg{AnyPoint(rng), AnyPoint(rng)};
        EXPECT_GE(BS3GetSplineToLineDist2D(c, seg, 0, 0.0f, 1.0f, &a, &b, &u), 0.0f);
        EXPECT_GE(BS3GetSplineToSplineDist2D(c, c, 0, 1.0f, 0.0f, 0.2f, 0.9f, &a, &b, &u, &v), 0.0f);
        EXPECT_GE(BS3GetSplineToCircleDist2D(c, target, Any(rng), 0, 0.0f, 1.0f, &a, &b, &u), 0.0f);
        int32_t it = -1;
        BS3GetSplineToSegmentDistInt2D(c, seg, Any(rng), Any(rng), Any(rng), &it, &a, &b);
        const Point poly[] = {AnyPoint(rng), AnyPoint(rng), AnyPoint(rng), AnyPoint(rng)};
        Tamb::IntersectPolyWithSpline2D(poly, 4, s, Any(rng), Any(rng));

        const Point sharp = BS3GetSplineCurvature2D(s, Any(rng));
        EXPECT_EQ(sharp.x, sharp.y);
        EXPECT_EQ(sharp.z, 0);
        BS3IsTooSharp2D(s, Any(rng), n);
        Point centre, point;
        BS3GetTurnCenterPrecise2D(c, tau, centre, point);
        BS3Spline out;
        // The four arbitrary points serve as start, start direction, end and end direction, which
        // is why out.p[3] is compared with s.p[2] further down.
        BS3CreateSmoothSpline2D(s.p[0], s.p[1], s.p[2], s.p[3], out);
        EXPECT_EQ(out.p[1].z, nInvalidZ);
        BS3CreateSmoothSpline3D(s.p[0], s.p[1], s.p[2], s.p[3], out);
        BS3GetMinCurveSpline2D(s.p[0], s.p[1], s.p[2], s.p[3], out);
        EXPECT_EQ(out.p[0], s.p[0]);
        EXPECT_EQ(out.p[3], s.p[2]);
    }
}

TEST(MathSplineExtremes, IntegerSearchOverTheWholeIntRange)
{
    // The widest window there is, both ways round; the answer stays inside it.
    const BS3Coefficients c = BS3_GetCoefficients(BS3Spline{{Point(0, 0), Point(10, 0), Point(20, 0), Point(30, 0)}});
    for (const auto& r : {std::pair{INT32_MIN, INT32_MAX}, std::pair{INT32_MAX, INT32_MIN}, std::pair{7, 7}}) {
        // 0 lies outside the window 7..7, so that case also proves that t gets written.
        int32_t t = 0;
        BS3GetSplineToSegmentDistInt2D(c, BS3Segment{Point(5, 5), Point(0, 10)}, 0, r.first, r.second, &t);
        EXPECT_GE(t, std::min(r.first, r.second));
        EXPECT_LE(t, std::max(r.first, r.second));
    }
}

TEST(MathSplineExtremes, BoxGapAcrossTheWholeRange)
{
    // The polygon test's box prefilter measures gaps of nearly 2^32 on an axis (here from the
    // first box's corner at INT32_MIN + 1 to INT32_MAX - 1).
    const Tamb::Box a(Point(INT32_MIN, 0), Point(INT32_MIN + 1, 1));
    const Tamb::Box b(Point(INT32_MAX - 1, 0), Point(INT32_MAX, 1));
    const uint64_t gap = (uint64_t(1) << 32) - 3;
    // The y ranges overlap and add nothing. The square, 2^64 - 6 * 2^32 + 9, just fits in uint64_t
    // but would overflow a signed 64-bit integer.
    EXPECT_EQ(Tamb::BoxDist2D(a, b), gap * gap);
    EXPECT_EQ(Tamb::BoxDist2D(b, a), gap * gap);
}
