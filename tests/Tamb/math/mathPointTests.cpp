/*
 * Checks the integer Point and Box types with fixed inputs and worked-out results. The recurring
 * theme is mixing 2D and 3D operands: the tests fix whether a result keeps, drops or takes over a
 * height. They also cover the ends of the int32_t range, zero divisors and zero vectors, and the
 * rule that a growing Box puts its max corner one past the last point it covers. The tests share
 * no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Tamb/math/mathPoint.h"
#include "tests/Tamb/math/mathTestZ.h"

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace Tamb {
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must sit in the
// namespace of Point and Box; elsewhere a failed comparison would not use them.
void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ", " << p.z << ")"; }
void PrintTo(const Box& b, std::ostream* os)
{
    *os << "{";
    PrintTo(b.min, os);
    *os << " ";
    PrintTo(b.max, os);
    *os << "}";
}
} // namespace Tamb


TEST(MathPoint, DefaultsAndValidity)
{
    EXPECT_EQ(Point(), Point(0, 0, I));
    EXPECT_TRUE(Point(0, 0, I).IsValid());
    EXPECT_FALSE(Point(5, INT32_MIN, 0).IsValid());
    EXPECT_FALSE(ptInvalidPos.IsValid());
    EXPECT_EQ(Tamb::ptInvalidPos, Point(INT32_MIN, INT32_MIN, INT32_MIN));
}

TEST(MathPoint, LengthsAndDistances)
{
    EXPECT_EQ(Point(3, 4, I).Len(), 5);
    EXPECT_EQ(Point(3, 4, 12).Len(), 13);
    EXPECT_EQ(Point(3, 4, 12).Len2D(), 5);
    EXPECT_EQ(Point(3, 4, 12).Length2(), 169u);
    EXPECT_EQ(Point(3, 4, 12).Length2D2(), 25u);
    EXPECT_EQ(Point::Dist(Point(0, 0, 100), Point(3, 4, I)), 5); // 2D when either is 2D
    EXPECT_EQ(Point::Dist(Point(0, 0, 0), Point(3, 4, 12)), 13);
    EXPECT_EQ(Tamb::Dist2D(Point(0, 0, 0), Point(3, 4, 12)), 5);
    EXPECT_EQ(Tamb::DistSquared(Point(1, 1, 1), Point(4, 5, I)), 25u);
    EXPECT_EQ(Tamb::DistSquared(Point(1, 1, 1), Point(4, 5, 13)), 169u);
    // Large lengths lose the shifted-out bits of the 64-bit square root.
    EXPECT_EQ(Point(100000, 0, I).Len(), 100000);
    // Extreme coordinates: the 64-bit squared sum must not overflow (the error is the dropped bits).
    EXPECT_NEAR(double(Point(-INT32_MAX, INT32_MAX, INT32_MAX - 1).Len()), std::sqrt(3.0) * INT32_MAX, 65536.0 * 2);
    // The expected lengths here and above, about 3.04e9 and 3.72e9, are beyond INT32_MAX, so a
    // result narrowed to int32_t would fail.
    EXPECT_NEAR(double(Point(-INT32_MAX, INT32_MAX, I).Len()), std::sqrt(2.0) * INT32_MAX, 65536.0 * 2);
    // INT32_MIN + 1 is the lowest coordinate used, since INT32_MIN itself marks an invalid
    // position.
    EXPECT_NEAR(double(Point::Dist(Point(INT32_MIN + 1, INT32_MIN + 1, I), Point(0, 0, I))), std::sqrt(2.0) * INT32_MAX,
                65536.0 * 2);
}

TEST(MathPoint, DotAndCross)
{
    EXPECT_EQ(Point::Dot(Point(1, 2, 3), Point(4, 5, 6)), 32);
    EXPECT_EQ(Point::Dot(Point(1, 2, 3), Point(4, 5, I)), 14);
    EXPECT_EQ(Point::Dot(Point(INT32_MAX, 0, I), Point(INT32_MAX, 0, I)), int64_t(INT32_MAX) * INT32_MAX);
    EXPECT_EQ(Point::Cross(Point(1, 0, 0), Point(0, 1, 0)), Point(0, 0, 1));
    EXPECT_EQ(Point::Cross(Point(0, 1, 0), Point(0, 0, 1)), Point(1, 0, 0));
    EXPECT_EQ(Point::Cross(Point(2, 3, 4), Point(5, 6, 7)), Point(-3, 6, -3));
    // With a 2D operand only the z component is worked out, 2 * 6 - 3 * 5 = -3, and x and y are 0;
    // the flag in the next check forces the same on two 3D points.
    EXPECT_EQ(Point::Cross(Point(2, 3, 4), Point(5, 6, I)), Point(0, 0, -3));
    EXPECT_EQ(Point::Cross(Point(2, 3, 4), Point(5, 6, 7), true), Point(0, 0, -3));
}

TEST(MathPoint, Arithmetic)
{
    // Division truncates toward zero (-7 / 2 gives -3), while MulDivRound rounds halves away from
    // zero (5 * 3 / 2 = 7.5 gives 8, and -7.5 gives -8). A zero divisor yields the default point
    // instead of trapping.
    const struct { Point got, want; } cases[] = {
        {Point(1, 2, 3) + Point(4, 5, I), Point(5, 7, I)},
        {Point(1, 2, 3) + Point(4, 5, 6), Point(5, 7, 9)},
        {Point(1, 2, 3) - Point(4, 5, 6), Point(-3, -3, -3)},
        {-Point(1, 2, I), Point(-1, -2, I)},
        {-Point(1, 2, 3), Point(-1, -2, -3)},
        {Point(1, 2, I) * 3, Point(3, 6, I)},
        {Point(1, 2, 3) * -2, Point(-2, -4, -6)},
        {Point::Div(Point(7, -7, 9), 2), Point(3, -3, 4)},
        {Point::Div(Point(7, -7, I), 2), Point(3, -3, I)},
        {Point::Div(Point(7, -7, 9), 0), Point(0, 0, I)},
        {Point::Div(Point(INT32_MIN, 0, I), -1), Point(INT32_MIN, 0, I)}, // wraps, no trap
        {Point(7, -7, 9) % 4, Point(3, -3, 1)},
        {Point(7, -7, I) % 4, Point(3, -3, I)},
        {Point(7, -7, 9) % 0, Point(0, 0, I)},
        {Point::MulDivRound(Point(5, -5, I), 3, 2), Point(8, -8, I)},
        {Point::MulDivRound(Point(5, -5, 1), 1, 2), Point(3, -3, 1)},
        {Point::Max(Point(1, 9, 3), Point(4, 2, 6)), Point(4, 9, 6)},
        {Point::Max(Point(1, 9, 3), Point(4, 2, I)), Point(4, 9, I)},
        {Point::Min(Point(1, 9, 3), Point(4, 2, 6)), Point(1, 2, 3)},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(MathPoint, Normalize2D)
{
    // The unit length is 4096 and components are truncated: (3, 4) has length 5, so x = 4096 * 3 /
    // 5 = 2457.6 becomes 2457 and y = 3276.8 becomes 3276. A zero vector gives the x axis with
    // length 0, so the return value tells it apart.
    const struct { Point v; int32_t x, y, len; } cases[] = {
        {Point(0, 0, I), 4096, 0, 0},
        {Point(4096, 1, I), 4096, 1, 4096},        // within a unit of 4096 already
        {Point(3, 4, I), 2457, 3276, 5},           // short vector, scaled up first
        {Point(100000, 0, I), 4096, 0, 100000},    // 64-bit path
        {Point(300, 400, I), 2457, 3276, 500},
        {Point(-30000, 40000, I), -2457, 3276, 50000},
    };
    for (const auto& c : cases) {
        int32_t x = -1, y = -1;
        EXPECT_EQ(Point::Normalize2D(c.v, x, y), c.len);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(MathPoint, NormalizeSelfAndSetLength)
{
    EXPECT_EQ(Point(0, 0, 5).Normalized(), Point(0, 0, 4096));
    EXPECT_EQ(Point(0, 0, 0).Normalized(), Point(4096, 0, 0));
    EXPECT_EQ(Point(3, 4, I).Normalized(), Point(2457, 3276, I));
    EXPECT_EQ(Point(2, 3, 6).Normalized(), Point(1170, 1755, 3510)); // length 7
    // A zero vector has no direction to keep: SetLen points it along +y, whereas Normalized above
    // picks +x.
    Point p(0, 0, 0);
    p.SetLen(100);
    EXPECT_EQ(p, Point(0, 100, 0));
    p = Point(3, 4, I);
    p.SetLen(100);
    EXPECT_EQ(p, Point(60, 80, I));
    p = Point(0, 0, 7);
    // SetLen2D ignores the height and leaves a 2D point; x and y are both 0 here, so +y is used
    // again.
    p.SetLen2D(10);
    EXPECT_EQ(p, Point(0, 10, I));
    p = Point(30000, 40000, I);
    p.SetLen(-5);
    EXPECT_EQ(p, Point(-3, -4, I));
    p = Point(2, 3, 6);
    p.SetLen(70);
    EXPECT_EQ(p, Point(20, 30, 60));
}

TEST(MathBox, DefaultsAndValidity)
{
    EXPECT_TRUE(Box().IsEmpty());
    EXPECT_EQ(Box(), Box(Point(0, 0, I), Point(0, 0, I)));
    EXPECT_TRUE(Box(Point(0, 0), Point(10, 5)).IsValid());
    EXPECT_FALSE(Box(Point(10, 0, 0), Point(9, 5, 5)).IsValid()); // x reversed, y and z in order
    EXPECT_FALSE(Box(Point(0, 0, 5), Point(9, 5, 4)).IsValid());
    EXPECT_TRUE(Box(Point(0, 0, 5), Point(9, 5, I)).IsValid()); // one height invalid: 2D rule
}

TEST(MathBox, AddPoint)
{
    Box b;
    // The first point replaces the empty box rather than being joined with the origin; max is one
    // past it on each axis.
    b.AddPoint(Point(5, 6, 7));
    EXPECT_EQ(b, Box(Point(5, 6, 7), Point(6, 7, 8)));
    b.AddPoint(Point(1, 9, 3));
    EXPECT_EQ(b, Box(Point(1, 6, 3), Point(6, 10, 8)));
    b.AddPoint(Point(2, 2, I)); // 2D point leaves heights alone
    EXPECT_EQ(b, Box(Point(1, 2, 3), Point(6, 10, 8)));

    Box flat;
    flat.AddPoint(Point(5, 6, I));
    EXPECT_EQ(flat, Box(Point(5, 6, I), Point(6, 7, I)));
    flat.AddPoint(Point(8, 8, 40)); // 2D box takes the 3D point's height range
    EXPECT_EQ(flat, Box(Point(5, 6, 40), Point(9, 9, 41)));
}

TEST(MathBox, UnionIntersectionAndMoves)
{
    Box a(Point(0, 0, I), Point(10, 10, I));
    Box b = a;
    b.AddBox(Box());
    EXPECT_EQ(b, a);
    Box e;
    e.AddBox(a);
    EXPECT_EQ(e, a);
    b.AddBox(Box(Point(-5, 2, 1), Point(3, 20, 4))); // 3D into a 2D receiver: takes its heights
    EXPECT_EQ(b, Box(Point(-5, 0, 1), Point(10, 20, 4)));
    // Both boxes have heights now, so z is joined like x and y: min drops to -3 and max stays 4.
    b.AddBox(Box(Point(0, 0, -3), Point(1, 1, 2)));
    EXPECT_EQ(b, Box(Point(-5, 0, -3), Point(10, 20, 4)));

    Box r;
    // Disjoint boxes leave min beyond max in r, here 20 against 10; callers must ask IsValid
    // before using the result.
    a.Intersection(Box(Point(20, 20, I), Point(30, 30, I)), r);
    EXPECT_EQ(r, Box(Point(20, 20, I), Point(10, 10, I)));
    EXPECT_FALSE(r.IsValid());
    Box(Point(0, 0, 0), Point(10, 10, 10)).Intersection(Box(Point(5, 5, 5), Point(20, 20, 20)), r);
    EXPECT_EQ(r, Box(Point(5, 5, 5), Point(10, 10, 10)));
    Box(Point(0, 0, 0), Point(10, 10, 10)).Intersection(Box(Point(5, 5, I), Point(20, 20, I)), r);
    EXPECT_EQ(r, Box(Point(5, 5, I), Point(10, 10, I)));
    Box w(Point(0, 0, 0), Point(10, 10, 10));
    w.IntersectWith(Box(Point(2, 3, 4), Point(20, 20, 20)));
    EXPECT_EQ(w, Box(Point(2, 3, 4), Point(10, 10, 10)));

    Box c(Point(0, 0, 0), Point(10, 10, 10));
    // Translated returns a moved copy that loses its heights when the offset is 2D, unlike
    // Translate below.
    EXPECT_EQ(c.Translated(Point(1, 2, I)), Box(Point(1, 2, I), Point(11, 12, I)));
    EXPECT_EQ(c.Translated(Point(1, 2, 3)), Box(Point(1, 2, 3), Point(11, 12, 13)));
    EXPECT_EQ(c.Subtract(Point(1, 2, 3)), Box(Point(-1, -2, -3), Point(9, 8, 7)));
    Box d = c;
    d.Translate(Point(1, 2, I)); // in place: a 3D box stays 3D
    EXPECT_EQ(d, Box(Point(1, 2, 0), Point(11, 12, 10)));
    d.Translate(Point(0, 0, 5));
    EXPECT_EQ(d, Box(Point(1, 2, 5), Point(11, 12, 15)));
    EXPECT_EQ(c.Scale(3), Box(Point(0, 0, 0), Point(30, 30, 30)));
    EXPECT_EQ(a.Scale(3), Box(Point(0, 0, I), Point(30, 30, I)));
    // Each coordinate truncates toward zero, so -7 becomes -3 and 9 becomes 4; dividing by 0 gives
    // the default box.
    EXPECT_EQ(Box(Point(-7, 7, I), Point(9, 9, I)).Div(2), Box(Point(-3, 3, I), Point(4, 4, I)));
    EXPECT_EQ(c.Div(0), Box());
}
