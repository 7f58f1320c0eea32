/*
 * Checks the fixed-point math routines against references worked out separately in wider floating
 * point or plain integer search. Angles are whole arc minutes, 21600 to a turn, and sines, ratios
 * and tangents are scaled by 4096. The lookup tables are pinned entry by entry first, and the
 * tests after them cover roots, rounded division, trigonometry, easing and truncation, with extra
 * weight on int32 limits and zero input. Dense sweeps use ASSERT so that one broken routine stops
 * at its first bad input instead of flooding the log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "Tamb/math/mathFixed.h"

using namespace Tamb;

namespace {

const long double kPi = 3.141592653589793238462643383279502884L;

// Rounds to eight decimals, halves away from zero. For the sine of one arc minute, 0.000290888...,
// the scaled value 29088.82 becomes 29089 and the result is 0.00029089.
long double Round8(long double v) { return std::roundl(v * 1e8L) / 1e8L; }

} // namespace

// The tables are data in the program; each entry must follow its rule exactly.
TEST(MathFixedTables, SquareRootStartIsIsqrtOf256i)
{
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        // A plain integer search gives the exact floor, free of floating-point doubt. For i = 2
        // the limit is 512: 22 * 22 = 484 fits and 23 * 23 = 529 does not, so r ends at 22.
        while ((r + 1) * (r + 1) <= 256 * i)
            ++r;
        EXPECT_EQ(Tables::g_aSqrtStart[i], r) << i;
    }
}

TEST(MathFixedTables, FloatSineIsNearestFloatToEightDecimals)
{
    // The table covers one quarter turn with both ends included, so it holds 5401 entries and
    // index 5400 is the sine of 90 degrees.
    for (int i = 0; i <= 5400; ++i) {
        const long double dec = Round8(sinl(i * kPi / 10800.0L));
        const float f = Tables::g_aSinF[i];
        const long double err = fabsl(f - dec);
        // An entry is the nearest float when neither adjacent float lies closer to the decimal.
        // The sines stay within 0 to 1, so stepping towards 2 and towards -2 yields the upper and
        // the lower neighbour. A tie passes because the comparison allows equality.
        EXPECT_LE(err, fabsl(std::nextafterf(f, 2.0f) - dec)) << i;
        EXPECT_LE(err, fabsl(std::nextafterf(f, -2.0f) - dec)) << i;
    }
    EXPECT_EQ(Tables::g_aSinF[5400], 1.0f);
}

TEST(MathFixedTables, IntegerSineComesFromTheFloatTable)
{
    for (int i = 0; i <= 5400; ++i) {
        // The product is taken in double, where a float times 4096 is exact, so the only rounding
        // is the floor after adding one half.
        EXPECT_EQ(Tables::g_aSin[i], int(std::floor(4096.0 * double(Tables::g_aSinF[i]) + 0.5))) << i;
        const long double exact = 4096.0L * sinl(i * kPi / 10800.0L);
        // Only one entry differs from the exact sine rounded: its float rounds up at a tie.
        if (i == 4672) {
            // The float entry scales to the tie 4004.5, which the added half lifts to 4005, while
            // the exact sine lies just under the tie and rounds to 4004. Regenerating this table
            // straight from the exact sine would change this entry.
            EXPECT_EQ(Tables::g_aSin[i], 4005);
            EXPECT_EQ(std::lroundl(exact), 4004);
        } else {
            EXPECT_EQ(Tables::g_aSin[i], std::lroundl(exact)) << i;
        }
    }
    EXPECT_EQ(Tables::g_aSin[5400], 4096);
}

TEST(MathFixedTables, ArcTangentAndArcSineAreRoundedArcMinutes)
{
    // Index i stands for the tangent i / 128, so 128 is 45 degrees, or 2700 minutes, and 129 is
    // one step beyond it.
    for (int i = 0; i < 130; ++i)
        EXPECT_EQ(Tables::g_aAtan[i], std::lroundl(atanl(i / 128.0L) * 10800.0L / kPi)) << i;
    EXPECT_EQ(Tables::g_aAtan[128], 2700);
    EXPECT_EQ(Tables::g_aAtan[129], 2713);
    // The index is the sine scaled by 4096. Index 2048 is one half, whose angle is 30 degrees, or
    // 1800 minutes.
    for (int i = 0; i <= 4096; ++i)
        EXPECT_EQ(Tables::g_aAsin[i], std::lroundl(asinl(i / 4096.0L) * 10800.0L / kPi)) << i;
    EXPECT_EQ(Tables::g_aAsin[4096], 5400);
}

TEST(MathFixedSqrt, KnownValuesAndRangeEdges)
{
    // The root is rounded down: 1023 gives 31 because 32 * 32 is 1024. The last rows surround
    // 0xFFFE0001, which is 65535 squared and the largest square that fits 32 bits.
    const struct { uint32_t n, r; } cases[] = {
        {0, 0}, {1, 1}, {3, 1}, {4, 2}, {255, 15}, {256, 16}, {1023, 31}, {1024, 32}, {65535, 255},
        {65536, 256}, {(1u << 18) - 1, 511}, {1u << 24, 4096}, {(1u << 30) - 1, 32767},
        {0xFFFE0000u, 65534}, {0xFFFE0001u, 65535}, {0xFFFFFFFFu, 65535},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntSqrt(c.n), c.r) << c.n;
    // Every square and its neighbours: the root steps exactly there.
    int nWrong = 0;
    // For k = 3 the probes are 9, 8 and 15, which must give 3, 2 and 3. Starting at 1 keeps sq - 1
    // from wrapping below zero, and the mismatches are counted so that a failure gives one message
    // instead of thousands.
    for (uint32_t k = 1; k < 65536; ++k)
    {
        const uint32_t sq = k * k;
        nWrong += IntSqrt(sq) != k;
        nWrong += IntSqrt(sq - 1) != k - 1;
        nWrong += k < 65535 && IntSqrt(sq + 2 * k) != k; // (k + 1)^2 - 1
    }
    EXPECT_EQ(nWrong, 0);
}

TEST(MathFixedSqrt, SixtyFourBitDropsShiftedOutBits)
{
    EXPECT_EQ(IntSqrt64(uint64_t(1) << 40), uint64_t(1) << 20);
    // The expected value follows from dropping two bits, taking the 32-bit root and shifting back
    // by one: (2^34 - 1) >> 2 is 0xFFFFFFFF, its root is 65535, and doubled that is 131070.
    // Callers therefore get an approximate root above 32 bits.
    EXPECT_EQ(IntSqrt64((uint64_t(1) << 34) - 1), 131070u); // floor(sqrt) would be 131071
    EXPECT_EQ(IntSqrt64(0xFFFFFFFFu), 65535u);
    EXPECT_EQ(IntSqrt64(UINT64_MAX), uint64_t(65535) << 16);
}

TEST(MathFixedMulDiv, RoundsHalfAwayFromZero)
{
    // The quotient is 64 bits wide because INT32_MAX squared, and even INT32_MIN / -1, do not fit
    // in 32. 5 * 3 / 4 = 3.75 gives 4, and -3 / 2 = -1.5 gives -2. The last two rows with
    // INT32_MIN show that a and b are not interchangeable at that edge: as a it yields
    // +2147483648, as b it stays negative.
    const struct { int32_t a, b, c; int64_t r; } cases[] = {
        {1, 1, 2, 1}, {-1, 1, 2, -1}, {1, 1, -2, -1}, {5, 3, 4, 4}, {7, 1, 3, 2}, {-7, 1, 3, -2},
        {3, 1, 2, 2}, {-3, 1, 2, -2}, {INT32_MAX, INT32_MAX, 1, int64_t(INT32_MAX) * INT32_MAX},
        {INT32_MIN, 1, -1, int64_t(2147483648LL)}, {1, INT32_MIN, -1, INT32_MIN}, // b wraps in 32 bits
    };
    for (const auto& c : cases)
        EXPECT_EQ(MulDivRound(c.a, c.b, c.c), c.r) << c.a << "*" << c.b << "/" << c.c;
    // No quotient for a zero divisor: a neutral 0 instead of a division trap.
    EXPECT_EQ(MulDivRound(5, 7, 0), 0);
}

TEST(MathFixedTrig, SineExamples)
{
    // Whole turns drop out before the lookup: 21660 acts as 60, one degree, and 4096 * sin(1°) =
    // 71.48 gives 71. Negative angles reduce the same way, so three turns back and another 1800
    // lands on -30 degrees and -2048.
    const struct { int32_t a, s; } cases[] = {
        {0, 0}, {5400, 4096}, {10800, 0}, {16200, -4096}, {-5400, -4096}, {21600 + 60, 71}, {60, 71},
        {4672, 4005}, {21600 * 5 + 1800, 2048}, {-21600 * 3 - 1800, -2048},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sin(c.a), c.s) << c.a;
    EXPECT_EQ(Cos(0), 4096);
    EXPECT_EQ(Cos(10800), -4096);
    // Any int32 is accepted; the +5400 of the cosine wraps like 32-bit hardware arithmetic.
    EXPECT_EQ(Sin(INT32_MIN), Sin(INT32_MIN % 21600 + 21600));
    // The expected angle is added in unsigned arithmetic because INT32_MAX + 5400 would be
    // undefined behaviour as a signed sum.
    EXPECT_EQ(Cos(INT32_MAX), Sin(int32_t(uint32_t(INT32_MAX) + 5400u)));
}

TEST(MathFixedTrig, AllFormsAgreeOverSeveralTurns)
{
    // Two turns on either side of zero pass through each quadrant in both signs, where the
    // reduction and mirroring of the angle could go wrong.
    for (int32_t a = -2 * 21600; a <= 2 * 21600; ++a) {
        int32_t s, c;
        SinCos(a, s, c);
        // The combined and the single forms must agree exactly, not just closely, so callers can
        // swap one for the other without a visible change.
        ASSERT_EQ(s, Sin(a)) << a;
        ASSERT_EQ(c, Cos(a)) << a;
        float fs, fc;
        SinCosF(a, fs, fc);
        ASSERT_EQ(fs, SinF(a)) << a;
        ASSERT_EQ(fc, CosF(a)) << a;
        const double rad = a * M_PI / 10800.0;
        // The bound follows from the table: rounding to eight decimals costs up to 0.5e-8 and the
        // nearest float below 1 up to about 3e-8, which together stay under 4e-8.
        ASSERT_NEAR(fs, std::sin(rad), 4e-8) << a;
        ASSERT_NEAR(fc, std::cos(rad), 4e-8) << a;
        // Half a unit is the cost of rounding to an integer. The small extra admits the entry
        // 4672, where 4005 stands slightly more than half a unit above the exact value.
        ASSERT_LE(std::abs(s - 4096.0 * std::sin(rad)), 0.5 + 1e-4) << a;
    }
}

TEST(MathFixedTrig, ArcTangentExamples)
{
    // y comes first, as in std::atan2. The zero vector has no direction and gives 0, the negative
    // x axis gives +10800 rather than -10800, and (-7, -7) gives -8100.
    const struct { int32_t y, x, a; } atan2Cases[] = {
        {0, 0, 0}, {0, -5, 10800}, {5, 0, 5400}, {-5, 0, -5400}, {7, 7, 2700}, {-7, -7, -8100},
        {0, 5, 0}, {7, -7, 8100}, {-7, 7, -2700},
    };
    for (const auto& c : atan2Cases)
        EXPECT_EQ(Atan2(c.y, c.x), c.a) << c.y << "," << c.x;
    // Atan takes one tangent scaled by 4096, so 4096 is 45 degrees. It cannot tell opposite
    // directions apart, and its results stay within a quarter turn of zero.
    EXPECT_EQ(Atan(4096), 2700);
    EXPECT_EQ(Atan(-4096), -2700);
    EXPECT_EQ(Atan(INT32_MIN), -5400);
    EXPECT_EQ(Atan(0), 0);
    // AtanLookup takes a ratio from 0 to 4096. One of the 128 table steps spans 32 units of it,
    // which is where the shift by 5 in the interpolation comes from.
    EXPECT_EQ(AtanLookup(0), 0);
    EXPECT_EQ(AtanLookup(4096), 2700);
    // Interpolation rounds with +15 before the shift: half a step between 0 and 27 gives 13.
    EXPECT_EQ(AtanLookup(16), (Tables::g_aAtan[1] * 16 + 15) >> 5);
}

TEST(MathFixedTrig, ArcTangentStaysCloseToTheTrueAngle)
{
    // The uneven strides mix many ratios over the four quadrants. Whole-minute table entries,
    // interpolation and the rounded ratio each add some error, hence a bound of two minutes
    // instead of a half.
    for (int32_t y = -3000; y <= 3000; y += 37)
        for (int32_t x = -3000; x <= 3000; x += 41) {
            if (x == 0 && y == 0)
                continue;
            const double exact = std::atan2(double(y), double(x)) * 10800.0 / M_PI;
            ASSERT_LE(std::abs(Atan2(y, x) - exact), 2.0) << y << "," << x;
        }
    for (int32_t t = -200000; t <= 200000; t += 97)
        ASSERT_LE(std::abs(Atan(t) - std::atan(t / 4096.0) * 10800.0 / M_PI), 2.0) << t;
    // Huge vectors wrap in the ratio but never read outside the table.
    const int32_t a = Atan2(INT32_MAX, INT32_MAX - 1);
    // Only the quadrant is checked here: both components are positive, so the angle has to lie
    // between 0 and a quarter turn.
    EXPECT_GE(a, 0);
    EXPECT_LE(a, 5400);
    // The ratio is formed in 64 bits: (-2^31, -2^31) points down-left, three eighths of a turn.
    EXPECT_EQ(Atan2(INT32_MIN, INT32_MIN), -8100);
}

namespace {

// The arc tangent as it was with its rounding term in 32 bits.
int32_t Atan2With32BitTerm(int32_t y, int32_t x)
{
    if (x == 0 && y == 0)
        return 0;
    // Negating in unsigned arithmetic gives the right magnitude even for INT32_MIN, whose positive
    // counterpart does not fit int32_t.
    const uint32_t ay = y < 0 ? 0u - uint32_t(y) : uint32_t(y);
    const uint32_t ax = x < 0 ? 0u - uint32_t(x) : uint32_t(x);
    const uint32_t m = ay < ax ? ay : ax, M = ay < ax ? ax : ay;
    // Dividing the smaller by the larger component keeps the ratio within 0 to 4096, and M / 2
    // rounds it to nearest. M is nonzero because the zero vector has already returned. The sum
    // holds only below 2^32: for two components of 1048575 it is 4295487487, wraps to 520191 and
    // divides down to 0.
    int32_t a = AtanLookup(int32_t((m * 4096u + M / 2) / M));
    // The unfolding order matters: first mirror about 45 degrees, then about the y axis, and apply
    // the sign of y last. For y = 2, x = -1 the lookup gives about 1594, which becomes 3806 and
    // then 6994.
    if (ay > ax)
        a = 5400 - a;
    if (x < 0)
        a = 10800 - a;
    return y < 0 ? -a : a;
}

} // namespace

TEST(MathFixedTrig, ArcTangentRoundingTermDoesNotWrapNearTwoToTheTwenty)
{
    // m * 4096 + M / 2 passed 2^32 here and the angle came out as 0.
    EXPECT_EQ(Atan2(1048575, 1048575), 2700);
    EXPECT_EQ(Atan2(-1048575, 1048575), -2700);
    EXPECT_EQ(Atan2(1048575, -1048575), 8100);
    // Both vectors have the same direction. The sum for the first is 5292608000, beyond 32 bits,
    // and for the second 5292608; both divide down to the ratio 2.
    EXPECT_EQ(Atan2(1048000, 2000000000), Atan2(1048, 2000000));
    // Wherever the old 32-bit term did not wrap the result is the same.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    // A xorshift generator with a fixed seed, so a failure repeats on the next run. The seed must
    // not be zero, since zero would only produce more zeros.
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    int nCompared = 0;
    for (int i = 0; i < 200000; ++i) {
        const uint64_t r = next();
        // Smaller component below 2^20, the larger anywhere in int32.
        int32_t a = int32_t(r % (1u << 20)), b = int32_t(uint32_t(r >> 32) & 0x7FFFFFFF);
        // Bits 20 and 21 pick the signs and bit 22 decides which value becomes y. They lie outside
        // the bits that form a and b, so signs and order vary independently of the sizes.
        if (r & (1ull << 20))
            a = -a;
        if (r & (1ull << 21))
            b = -b;
        const int32_t y = (r & (1ull << 22)) ? a : b, x = (r & (1ull << 22)) ? b : a;
        const uint64_t ua = uint64_t(a < 0 ? -int64_t(a) : a), ub = uint64_t(b < 0 ? -int64_t(b) : b);
        const uint64_t m = ua < ub ? ua : ub, M = ua < ub ? ub : ua;
        // Skips the zero vector and the inputs whose sum wraps in the 32-bit form, since only the
        // rest can be expected to agree.
        if (M == 0 || m * 4096 + M / 2 >= (uint64_t(1) << 32))
            continue;
        ++nCompared;
        ASSERT_EQ(Atan2(y, x), Atan2With32BitTerm(y, x)) << y << "," << x;
    }
    // Guards the filter above: were it to skip nearly everything, the loop would pass without
    // comparing much.
    EXPECT_GT(nCompared, 100000);
}

TEST(MathFixedTrig, ArcSineAndArcCosine)
{
    // Inputs beyond ±4096, such as 5000 or INT32_MIN, are clamped to a full quarter turn instead
    // of indexing past the table. The Acos results match 5400 - Asin, so they run from 0 to 10800.
    EXPECT_EQ(Asin(4096), 5400);
    EXPECT_EQ(Asin(5000), 5400);
    EXPECT_EQ(Asin(-4096), -5400);
    EXPECT_EQ(Asin(2048), 1800);
    EXPECT_EQ(Asin(-2048), -1800);
    EXPECT_EQ(Acos(4096), 0);
    EXPECT_EQ(Acos(-5000), 10800);
    EXPECT_EQ(Acos(0), 5400);
    EXPECT_EQ(Acos(2048), 3600);
    EXPECT_EQ(Asin(INT32_MIN), -5400);
}

TEST(MathEasing, EdgesReturnTimeUnchanged)
{
    // At or outside the ends of the duration, or with a duration of zero or less, the time comes
    // back as it is, without clamping: 150 of 100 stays 150. This holds before the kind matters,
    // as the unknown kinds 99 and -1 show.
    const struct { int32_t kind, t, d; } cases[] = {
        {1, -3, 100}, {19, 150, 100}, {5, 0, 100}, {5, 100, 100}, {99, 7, 0}, {12, 5, -10}, {-1, 0, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EasingValue(c.kind, c.t, c.d), c.t) << c.kind;
}

TEST(MathEasing, CurvesAtKnownPoints)
{
    // Kind 1 at half time is 0.125 * 100 = 12.5, rounded to 13. Kind 2 mirrors it as 100 - 13 =
    // 87, so its own 87.5 seems to round down; 12 and 13 pair up likewise as -9 and 109. Results
    // may leave the range 0 to d, and an unknown kind inside the duration gives 0.
    const struct { int32_t kind, t, d, r; } cases[] = {
        {0, 37, 100, 37},   {1, 50, 100, 13},  {2, 50, 100, 87},   {3, 25, 100, 6},   {3, 75, 100, 94},
        {4, 50, 100, 6},    {5, 50, 100, 94},  {6, 25, 100, 3},    {7, 50, 100, 29},  {8, 50, 100, 71},
        {9, 50, 100, 50},   {10, 50, 100, 0},  {11, 1, 100, 100},  {12, 50, 100, -9}, {13, 50, 100, 109},
        {19, 50, 100, 77},  {18, 50, 100, 23}, {20, 50, 100, 50},  {21, 50, 100, 0},  {-1, 50, 100, 0},
        {1, 50000, 100000, 12500}, // the long-duration form of the cubic
    };
    for (const auto& c : cases)
        EXPECT_EQ(EasingValue(c.kind, c.t, c.d), c.r) << "kind " << c.kind << " t " << c.t;
}

TEST(MathEasing, ElasticFollowsItsCurve)
{
    // The elastic curves are single-precision; compare with the closed form in double.
    auto E = [](double x) { return -(1.2 * std::pow(2.0, 10 * x) * std::sin((x - 0.06271595) * 15.7074995)); };
    for (int32_t t = 1; t < 1000; t += 7) {
        // Kind 15 is compared at t and kind 16 as its mirror image, d minus the curve at d - t.
        // The tolerance leaves one unit for the conversion to an integer and a little for single
        // precision.
        EXPECT_NEAR(EasingValue(15, t, 1000), E(t / 1000.0 - 1) * 1000, 1.01) << t;
        EXPECT_NEAR(EasingValue(16, t, 1000), 1000 - E((1000 - t) / 1000.0 - 1) * 1000, 1.01) << t;
    }
}

TEST(MathEasing, MonotoneCurvesStayInRange)
{
    for (int kind : {1, 2, 3, 4, 5, 6, 7, 8, 9})
        for (int32_t d : {2, 7, 100, 31999, 32000, 1000000}) {
            int32_t prev = 0;
            // Large durations are sampled at about a thousand points and small ones at each step.
            // Both ends are left out because they return t without using the curve. With prev
            // starting at 0, the first comparison also rejects negative values.
            for (int32_t t = 1; t < d; t += (d > 1000 ? d / 997 : 1)) {
                const int32_t v = EasingValue(kind, t, d);
                ASSERT_GE(v, prev) << kind << " " << t << "/" << d;
                ASSERT_LE(v, d) << kind << " " << t << "/" << d;
                prev = v;
            }
        }
}

TEST(MathEasing, HugeDurationsKeepTheirShape)
{
    // Long durations take the 64-bit paths; sanitizers stop on any signed overflow.
    const int32_t d = INT32_MAX, t = INT32_MAX / 2;
    const double r = std::sqrt(0.5);
    // t is half of d, so the cubic gives 0.5^3 = 0.125, the fourth power 0.0625, and the mirrored
    // kinds one minus these. Kinds 7 and 8 reach the cosine and sine of 45 degrees, both
    // sqrt(0.5).
    const struct { int kind; double frac; } cases[] = {
        {1, 0.125}, {2, 0.875}, {4, 0.0625}, {5, 0.9375}, {7, 1.0 - r}, {8, r},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(EasingValue(c.kind, t, d) / double(d), c.frac, 1e-3) << c.kind;
    for (int kind = 0; kind <= 20; ++kind)
        EasingValue(kind, t, d); // every kind survives, whatever it returns
}

// The conversion truncates toward zero inside the int32 range; NaN and everything outside give
// INT32_MIN. The range edges are where a float or a double stops fitting.
TEST(MathFixedTrunc, FloatAndDoubleTruncateOrGiveIntMin)
{
    const float fInf = std::numeric_limits<float>::infinity(), fNaN = std::numeric_limits<float>::quiet_NaN();
    // INT32_MIN is both a valid result, for -2^31, and the answer for input that does not fit, so
    // a caller cannot tell the two apart from the result alone.
    const struct
    {
        float f;
        int32_t n;
    } floats[] = {{0.0f, 0},
                  {-0.0f, 0},
                  {0.99999994f, 0},
                  {-0.99999994f, 0},
                  {1.5f, 1},
                  {-1.5f, -1},
                  {-2.5f, -2},
                  {8388607.5f, 8388607},
                  {2147483520.0f, 2147483520},  // the largest float below 2^31
                  {2147483648.0f, INT32_MIN},   // 2^31
                  {-2147483648.0f, INT32_MIN},  // -2^31 itself fits
                  {-2147483904.0f, INT32_MIN},  // the next float below
                  {3e38f, INT32_MIN},
                  {-3e38f, INT32_MIN},
                  {fInf, INT32_MIN},
                  {-fInf, INT32_MIN},
                  {fNaN, INT32_MIN},
                  {-fNaN, INT32_MIN},
                  {1e-45f, 0}};
    for (const auto& k : floats)
    {
        EXPECT_EQ(TruncToInt32(k.f), k.n) << k.f;
    }
    const double dInf = std::numeric_limits<double>::infinity(), dNaN = std::numeric_limits<double>::quiet_NaN();
    // A double can hold fractions right up to the int32 limits, so 2147483647.9999998 still
    // truncates to INT32_MAX. A float cannot: its values there are 128 apart.
    const struct
    {
        double f;
        int32_t n;
    } doubles[] = {{0.0, 0},
                   {-0.9999999999, 0},
                   {2147483647.0, INT32_MAX},
                   {2147483647.9999998, INT32_MAX},
                   {2147483648.0, INT32_MIN},
                   {-2147483648.0, INT32_MIN},
                   {-2147483648.9999998, INT32_MIN},
                   {-2147483649.0, INT32_MIN},
                   {-2147483647.5, -2147483647},
                   {1e300, INT32_MIN},
                   {dInf, INT32_MIN},
                   {-dInf, INT32_MIN},
                   {dNaN, INT32_MIN}};
    for (const auto& k : doubles)
    {
        EXPECT_EQ(TruncToInt32(k.f), k.n) << k.f;
    }
}
