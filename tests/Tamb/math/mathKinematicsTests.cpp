#include <gtest/gtest.h>

#include <cmath>

#include "Tamb/math/mathKinematics.h"

using namespace Tamb;

TEST(MathKinematics, GravityFallTime)
{
    const struct { int32_t h, g; uint32_t ms; } cases[] = {
        {490, 980, 1000}, {1000, 0, 1428}, {0, 980, 0}, {-5, 980, 0}, {1, 0, 45}, {4900, 98, 10000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GravityFallTime(c.h, c.g), c.ms) << c.h << " " << c.g;
    // Against the closed form over a range of heights (the integer root floors).
    for (int32_t h = 1; h < 1000000; h = h * 3 + 1) {
        const double exact = std::sqrt(2.0 * h / 980.0) * 1000.0;
        EXPECT_NEAR(double(GravityFallTime(h, 980)), exact, 1.0) << h;
    }
}

TEST(MathKinematics, GravityHeightTime)
{
    EXPECT_EQ(GravityHeightTime(Point(0, 0, 0), Point(100, 0, 0), 490, 980), 2000u);
    EXPECT_EQ(GravityHeightTime(Point(0, 0, 490), Point(100, 0, 0), 490, 980), 1000u);
    // Apex below an end: the fall time of the height difference.
    EXPECT_EQ(GravityHeightTime(Point(0, 0, 0), Point(100, 0, 490), 100, 980), 1000u);
    EXPECT_EQ(GravityHeightTime(Point(0, 0, 500), Point(100, 0, 500), 100, 980), 0u);
}

TEST(MathKinematics, GravityAngleTime)
{
    // Straight up with a horizontal distance never lands.
    EXPECT_EQ(GravityAngleTime(Point(0, 0, 0), Point(100, 0, 0), 5400, 980), 0u);
    // Flat launch: the fall time of the drop.
    EXPECT_EQ(GravityAngleTime(Point(0, 0, 490), Point(100, 0, 0), 0, 980), 1000u);
    EXPECT_EQ(GravityAngleTime(Point(0, 0, 0), Point(100, 0, 490), 0, 980), 0u);
    // 45 degrees over 490 units on level ground: tan = 1, so the height gained is 490.
    EXPECT_EQ(GravityAngleTime(Point(0, 0, 0), Point(490, 0, 0), 2700, 980), 1000u);
    // Launched backwards (cosine negative) is the mirrored launch.
    EXPECT_EQ(GravityAngleTime(Point(0, 0, 0), Point(490, 0, 0), 10800 + 2700, 980), 1000u);
    EXPECT_EQ(GravityAngleTime(Point(0, 0, 0), Point(490, 0, 0), -21600 + 2700, 980), 1000u);
    // Zero horizontal distance ignores the angle.
    EXPECT_EQ(GravityAngleTime(Point(5, 5, 490), Point(5, 5, 0), 5400, 980), 1000u);
}

TEST(MathKinematics, AccelerationAndTime)
{
    const struct { Point from, to; int32_t u, v, acc, time; } cases[] = {
        {Point(0, 0), Point(1000, 0), 0, 1000, 500, 2000},
        {Point(0, 0), Point(1000, 0), 1000, 0, -500, 2000},
        {Point(0, 0), Point(1000, 0), 500, 500, 0, 2000},
        {Point(0, 0), Point(1000, 0), 0, 0, 0, 0},       // never moves
        {Point(7, 7), Point(7, 7), 10, 100, 0, 0},       // no distance
        {Point(0, 0), Point(1000, 0), -5, 100, 0, 0},    // negative start speed
        {Point(0, 0), Point(1000, 0), 100, -5, 0, 0},    // negative end speed
        {Point(0, 0, 0), Point(600, 0, 800), 0, 1000, 500, 2000}, // heights count when both valid
        {Point(0, 0, 0), Point(1000, 0), 0, 1000, 500, 2000},     // one 2D end: plane distance
    };
    for (const auto& c : cases) {
        int32_t acc = -1, time = -1;
        AccelerationAndTime(c.from, c.to, c.u, c.v, acc, time);
        EXPECT_EQ(acc, c.acc) << c.u << " " << c.v;
        EXPECT_EQ(time, c.time) << c.u << " " << c.v;
    }
}

TEST(MathKinematics, AccelerationAndStartOrEndSpeed)
{
    int32_t u = -1, a = -1;
    AccelerationAndStartSpeed(Point(0, 0), Point(1000, 0), u, 1000, a, 2000);
    EXPECT_EQ(a, 500);
    EXPECT_EQ(u, 0);

    int32_t v = -1;
    EXPECT_EQ(AccelerationAndEndSpeed(Point(0, 0), Point(1000, 0), 0, v, a, 2000), 1000);
    EXPECT_EQ(a, 500);
    EXPECT_EQ(v, 1000);

    // Constant speed.
    AccelerationAndStartSpeed(Point(0, 0), Point(0, 500), u, 250, a, 2000);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(u, 250);
    // Braking to a stop.
    AccelerationAndEndSpeed(Point(0, 0), Point(1000, 0), 1000, v, a, 2000);
    EXPECT_EQ(a, -500);
    EXPECT_EQ(v, 0);
    // A negative time folds the signs: the same rates as the positive one.
    int32_t a2 = 0, u2 = 0;
    AccelerationAndStartSpeed(Point(0, 0), Point(1000, 0), u2, -1000, a2, -2000);
    EXPECT_EQ(a2, 500);
    EXPECT_EQ(u2, 0);
    // Zero time leaves the speed unchanged rather than dividing by zero.
    AccelerationAndEndSpeed(Point(0, 0), Point(1000, 0), 300, v, a, 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(v, 300);
    AccelerationAndStartSpeed(Point(0, 0), Point(1000, 0), u, 300, a, 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(u, 300);
}
