// The four-lane kernels against double-precision references: arctangents in every quadrant
// and on the special lanes, the sine over several turns, slerp's sign and linear steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Vell/assets/vaVecKernels.h"

namespace Vell {
namespace {


constexpr double kPiD = 3.14159265358979323846;

TEST(VecKernels, Atan2MatchesReference)
{
    const float fInf = std::numeric_limits<float>::infinity();
    const struct
    {
        float y, x;
        double fExpected;
    } aCases[] = {
        {1, -1, 3 * kPiD / 4}, {0, -1, kPiD},        {-1, 0, -kPiD / 2}, {1, 0, kPiD / 2},
        {0, 1, 0},             {-0.5f, -2, std::atan2(-0.5, -2.0)},      {3, 0.25f, std::atan2(3.0, 0.25)},
        {1e-5f, 1, 1e-5},      {fInf, fInf, kPiD / 4}, {fInf, -fInf, 3 * kPiD / 4}, {-fInf, 2, -kPiD / 2},
        {2, -fInf, kPiD},      {-2, fInf, 0},       {0.2679f, 1, std::atan2(0.2679, 1.0)},
    };
    for (const auto& c : aCases)
    {
        const Vec4 r = Vec4Atan2(Vec4Splat(c.y), Vec4Splat(c.x));
        EXPECT_NEAR(r.x, c.fExpected, 2e-6) << c.y << ", " << c.x;
    }
    // Lanes are independent.
    const Vec4 r = Vec4Atan2({1, 0, -1, 5}, {-1, -1, 0, 5});
    EXPECT_NEAR(r.x, 3 * kPiD / 4, 2e-6);
    EXPECT_NEAR(r.y, kPiD, 2e-6);
    EXPECT_NEAR(r.z, -kPiD / 2, 2e-6);
    EXPECT_NEAR(r.w, kPiD / 4, 2e-6);
}

TEST(VecKernels, AtanOverItsRange)
{
    for (double x = -40; x <= 40; x += 0.37)
        EXPECT_NEAR(Vec4Atan(Vec4Splat(float(x))).x, std::atan(float(x)), 2e-6) << x;
    EXPECT_NEAR(Vec4Atan(Vec4Splat(1e38f)).x, kPiD / 2, 1e-6);
}

TEST(VecKernels, SineOverSeveralTurns)
{
    EXPECT_NEAR(Vec4Sin(Vec4Splat(float(kPiD / 2))).x, 1.0, 1e-6);
    EXPECT_NEAR(Vec4Sin(Vec4Splat(float(7 * kPiD / 2))).x, -1.0, 1e-6);
    for (double x = -20; x <= 20; x += 0.29)
        EXPECT_NEAR(Vec4Sin(Vec4Splat(float(x))).x, std::sin(double(float(x))), 4e-6) << x;
}

TEST(VecKernels, SlerpSignAndLinearSteps)
{
    const float s = float(std::sqrt(0.5));
    const Vec4 q = {0, 0, s, s};
    const Vec4 negQ = Vec4Scale(q, -1);
    const struct
    {
        Vec4 a, b;
        float t;
        Vec4 expected;
    } aCases[] = {
        {q, q, 0.3f, q},
        {q, negQ, 0.5f, q},
        {{0, 0, 0, 1}, {0, 0, 1, 0}, 0.5f, {0, 0, s, s}},
        {{0, 0, 0, 1}, {1, 0, 0, 0}, 1.0f / 3, {0.5f, 0, 0, float(std::sqrt(0.75))}},
    };
    for (const auto& c : aCases)
    {
        const Vec4 r = Vec4Slerp(c.a, c.b, c.t);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(GetLane(r, i), GetLane(c.expected, i), 2e-6) << "lane " << i << " t " << c.t;
    }
    // The vector form takes t from lane 0.
    const Vec4 r = Vec4Slerp({0, 0, 0, 1}, {0, 0, 1, 0}, Vec4{0.5f, 0.5f, 9, 9});
    EXPECT_NEAR(r.z, s, 2e-6);
}

// Slerp gives the bits of its steps done by the kernels one at a time (the dot product, the
// arctangent, both sines, the weights): fractions inside and far outside [0, 1], so the sines'
// arguments fall on both sides of its short way for small angles.
TEST(VecKernels, SlerpMatchesItsStepsBitForBit)
{
    const Vec4 aQuats[] = {{0, 0, 0, 1},     {0, 0, 1, 0},       {0.6f, 0, 0.8f, 0},  {-0.5f, 0.5f, 0.5f, -0.5f},
                           {0.1f, 0.2f, 0.3f, 0.927f}, {0.7f, -0.1f, 0, 0.707f}, {0, -0.96f, 0.28f, 0}};
    const float aTimes[] = {0, 0.25f, 0.5f, 0.999f, 1, -0.5f, 1.7f, -3, 4.5f, 9};
    int nLong = 0;
    for (const Vec4& a : aQuats)
        for (const Vec4& b : aQuats)
            for (float t : aTimes)
            {
                const float d = Vec4Dot(a, b).x;
                const float fSign = d < 0 ? -1.0f : 1.0f;
                const float c = fSign * d;
                const float s = std::sqrt(1.0f - c * c);
                float wa = 1.0f - t, wb = t;
                if (c < 0.99999f)
                {
                    const float fTheta = Vec4Atan2(Vec4Splat(s), Vec4Splat(c)).x;
                    const Vec4 sines = Vec4Sin(Vec4{(1.0f - t) * fTheta, t * fTheta, 0, 0});
                    wa = sines.x / s;
                    wb = sines.y / s;
                    nLong += std::fabs((1.0f - t) * fTheta) >= 3 || std::fabs(t * fTheta) >= 3;
                }
                const Vec4 want = Vec4Add(Vec4Scale(a, wa), Vec4Scale(b, wb * fSign));
                const Vec4 got = Vec4Slerp(a, b, t);
                EXPECT_EQ(0, std::memcmp(&got, &want, sizeof(Vec4))) << "t " << t << " d " << d;
            }
    EXPECT_GT(nLong, 10) << "sines past the short way";
}

// Lanes all under 3 in magnitude skip the wrap into [-pi, pi]; one lane past it makes every
// lane wrap. Both ways give the same bits for the small lanes, signed zeros and subnormals too.
TEST(VecKernels, SinesOfSmallLanesAreTheWrappedOnes)
{
    const float aSmall[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 1e-7f, 0.25f, -0.5f, 1.0f, -1.5707964f,
                            2.0f, -2.5f, 2.9999998f, -2.9999998f};
    for (float x : aSmall)
        for (float y : aSmall)
        {
            const Vec4 shortWay = Vec4Sin(Vec4{x, y, -x, 0.5f});
            const Vec4 wrapped = Vec4Sin(Vec4{x, y, -x, 10.0f});
            EXPECT_EQ(0, std::memcmp(&shortWay, &wrapped, 3 * sizeof(float))) << x << " " << y;
        }
}

TEST(VecKernels, BitsRoundingAndMasks)
{
    const struct
    {
        uint32_t n;
        int32_t nBit;
    } aBits[] = {{1, 0}, {0x80000000u, 31}, {0, 0}, {0x12345, 16}, {2, 1}};
    for (const auto& c : aBits)
        EXPECT_EQ(HighestBit(c.n), c.nBit) << c.n;
    const Vec4 r = Vec4Round({2.5f, -2.5f, 3.5f, 1e30f});
    EXPECT_EQ(r.x, 2);
    EXPECT_EQ(r.y, -2);
    EXPECT_EQ(r.z, 4);
    EXPECT_EQ(r.w, 1e30f);
    // Signs of zero and of small negatives stay; not-a-number lanes pass through.
    const Vec4 z = Vec4Round({-0.0f, -0.4f, -1.5f, std::numeric_limits<float>::quiet_NaN()});
    EXPECT_TRUE(z.x == 0 && std::signbit(z.x));
    EXPECT_TRUE(z.y == 0 && std::signbit(z.y));
    EXPECT_EQ(z.z, -2);
    EXPECT_TRUE(std::isnan(z.w));
    const Vec4 w = Vec4WrapAngle(Vec4Splat(float(3 * kPiD)));
    EXPECT_NEAR(std::fabs(w.x), kPiD, 1e-5);
    const Vec4 sel = Vec4Select({1, 2, 3, 4}, {5, 6, 7, 8}, Vec4Less({0, 9, 0, 9}, {1, 1, 1, 1}));
    EXPECT_EQ(sel.x, 5);
    EXPECT_EQ(sel.y, 2);
    EXPECT_EQ(sel.z, 7);
    EXPECT_EQ(sel.w, 4);
    const Vec4 n = Vec4Normalize(Vec4Splat(std::numeric_limits<float>::max()));
    EXPECT_EQ(n.x, 0); // the squared length overflows
    const Vec4 u = Vec4Normalize({3, 0, 4, 0});
    EXPECT_FLOAT_EQ(u.x, 0.6f);
    EXPECT_FLOAT_EQ(u.z, 0.8f);
}

TEST(VecKernels, MatrixAndAxisHelpers)
{
    Mat4 a{}, b{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            SetLane(a.r[i], j, float(i * 4 + j));
            SetLane(b.r[i], j, float((i + 1) * (j + 2) % 7));
        }
    const Mat4 c = Mat4Multiply(a, b);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += double(GetLane(a.r[i], k)) * double(GetLane(b.r[k], j));
            EXPECT_EQ(GetLane(c.r[i], j), float(s));
        }
    const Vec4 q = QuatFromAxisAngle({0, 0, 1, 0}, float(kPiD / 2));
    EXPECT_NEAR(q.z, std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(q.w, std::sqrt(0.5), 1e-6);
    const Vec4 r = Vec3RejectFromAxis({1, 2, 3, 7}, {0, 0, 1, 0});
    EXPECT_EQ(r.x, 1);
    EXPECT_EQ(r.y, 2);
    EXPECT_EQ(r.z, 0);
}

} // namespace
} // namespace Vell
