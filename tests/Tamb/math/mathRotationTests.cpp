#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "Tamb/math/mathArcBounds.h"
#include "Tamb/math/mathRotation.h"
#include "tests/Tamb/math/mathTestZ.h"

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace Tamb {
void PrintTo(const Point& p, std::ostream* os);
void PrintTo(const Box& b, std::ostream* os);
} // namespace Tamb

namespace {

struct AxisAngle
{
    Point axis;
    int32_t angle;
};

AxisAngle Compose(int32_t a1, Point n1, int32_t a2, Point n2)
{
    AxisAngle r;
    ComposeRotation(a1, n1, a2, n2, r.axis, r.angle);
    return r;
}

AxisAngle ToVector(int id, Point v)
{
    AxisAngle r;
    AxisToVectorRotation(id, v, r.axis, r.angle);
    return r;
}

// Turns p by an axis-angle through the float path, for checking results as rotations.
Point Turn(const AxisAngle& r, const Point& p) { return RotateAroundAxisByAngle(p, r.axis, r.angle); }

void ExpectNearPoint(const Point& a, const Point& b, int tol)
{
    EXPECT_LE(std::abs(a.x - b.x), tol) << a.x << " vs " << b.x;
    EXPECT_LE(std::abs(a.y - b.y), tol) << a.y << " vs " << b.y;
    EXPECT_LE(std::abs(a.z - b.z), tol) << a.z << " vs " << b.z;
}

} // namespace

TEST(MathRotation, PlaneTurns)
{
    EXPECT_EQ(RotatePoint2D(Point(4096, 0, 7), 5400), Point(0, 4096, 7));
    EXPECT_EQ(RotatePoint2D(Point(4096, 0, 7), 10800), Point(-4096, 0, 7));
    EXPECT_EQ(RotatePoint2D(Point(4096, 0, 7), -5400), Point(0, -4096, 7));
    EXPECT_EQ(RotatePoint2D(Point(100, 0, I), 1800), Point(87, 50, I)); // 86.6 and exactly 50
    EXPECT_EQ(RotatePoint2D(Point(-100, 0, I), 1800), Point(-87, -50, I));
}

TEST(MathRotation, AboutAxisFloatAndFixed)
{
    const Point p(100, 0, 0);
    EXPECT_EQ(RotateAroundAxisByAngle(p, Point(0, 0, 5), 5400), Point(0, 100, 0));
    EXPECT_EQ(RotateAroundAxisByAngle(p, Point(0, 0, -5), 5400), Point(0, -100, 0)); // opposite way
    EXPECT_EQ(RotateAroundAxisByAngle(p, Point(0, 0, 0), 5400), Point(0, 100, 0));   // zero axis: +z
    EXPECT_EQ(RotateAroundAxisByAngle(Point(0, 100, 0), Point(3, 0, 0), 5400), Point(0, 0, 100));
    EXPECT_EQ(RotateAroundAxisByAngle(Point(0, 0, 100), Point(0, 7, 0), 5400), Point(100, 0, 0));
    // A turn about the diagonal cycles the axes.
    EXPECT_EQ(RotateAroundAxisByAngle(Point(1000, 0, 0), Point(1, 1, 1), 7200), Point(0, 999, 0));

    EXPECT_EQ(RotateAroundAxisFixed(p, Point(0, 0, 1), 4096, 0), Point(0, 100, 0));
    EXPECT_EQ(RotateAroundAxisFixed(p, Point(0, 0, -1), 4096, 0), Point(0, -100, 0));
    EXPECT_EQ(RotateAroundAxisFixed(Point(0, 100, 0), Point(9, 0, 0), 4096, 0), Point(0, 0, 100));
    EXPECT_EQ(RotateAroundAxisFixed(Point(0, 0, 100), Point(0, 9, 0), 4096, 0), Point(100, 0, 0));
    // Float and fixed agree within truncation for a general axis.
    for (int32_t a = -21600; a <= 21600; a += 1234) {
        int32_t s, c;
        Tamb::SinCos(a, s, c);
        ExpectNearPoint(RotateAroundAxisFixed(Point(500, -300, 200), Point(2, -1, 3), s, c),
                        RotateAroundAxisByAngle(Point(500, -300, 200), Point(2, -1, 3), a), 3);
    }
}

TEST(MathRotation, QuaternionAxisAngleRoundTrip)
{
    Point axis;
    int32_t angle = -1;
    QuaternionToAxisAngle(Tamb::Quaternion{}, axis, angle);
    EXPECT_EQ(axis, Point(0, 0, 4096));
    EXPECT_EQ(angle, 0);

    QuaternionToAxisAngle(QuaternionFromAxisAngle(Point(0, 0, 10), 5400), axis, angle);
    EXPECT_EQ(axis, Point(0, 0, 4096));
    EXPECT_EQ(angle, 5400);
    // A negative axis z comes back positive with the angle negated.
    QuaternionToAxisAngle(QuaternionFromAxisAngle(Point(0, 3, -4), 3000), axis, angle);
    EXPECT_EQ(axis, Point(0, -2458, 3277));
    EXPECT_EQ(angle, -3000);
    // A 2D axis builds a quaternion without z.
    const Tamb::Quaternion q = QuaternionFromAxisAngle(Point(5, 0, I), 10800);
    EXPECT_EQ(q.z, 0.0f);
    EXPECT_NEAR(q.x, 1.0f, 1e-6f);
    EXPECT_NEAR(q.w, 0.0f, 1e-6f);
}

TEST(MathRotation, RollPitchYaw)
{
    const struct { int32_t r, p, y; } cases[] = {{0, 0, 0}, {600, 0, 0}, {0, 1200, 0}, {0, 0, -3000}, {300, -900, 2000}};
    for (const auto& c : cases) {
        int32_t r, p, y;
        QuaternionToRollPitchYaw(QuaternionFromRollPitchYaw(c.r, c.p, c.y), r, p, y);
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(p, c.p);
        EXPECT_EQ(y, c.y);
    }
    // Yaw alone is a turn about z.
    Point axis;
    int32_t angle;
    QuaternionToAxisAngle(QuaternionFromRollPitchYaw(0, 0, 5400), axis, angle);
    EXPECT_EQ(axis, Point(0, 0, 4096));
    EXPECT_EQ(angle, 5400);
    int32_t r, p, y;
    // Straight up: g = 2(wy - xz) lands on 0.99999994 in single precision, just under 1, so the
    // arcsine path runs and gives 5399 rather than the clamped 5400.
    QuaternionToRollPitchYaw(QuaternionFromRollPitchYaw(0, 5400, 0), r, p, y);
    EXPECT_EQ(p, 5399);
    QuaternionToRollPitchYaw(Tamb::Quaternion{0.8f, 0.0f, 0.8f, 0.0f}, r, p, y); // g = 1.28: clamped
    EXPECT_EQ(p, 5400);
    QuaternionToRollPitchYaw(Tamb::Quaternion{0.8f, 0.0f, -0.8f, 0.0f}, r, p, y);
    EXPECT_EQ(p, -5400);
}

TEST(MathRotation, Compose)
{
    const Point z(0, 0, 1), nz(0, 0, -1);
    AxisAngle r = Compose(5400, z, 5400, z);
    EXPECT_EQ(r.axis, z);
    EXPECT_EQ(r.angle, 10800);
    r = Compose(5400, z, 5400, nz);
    EXPECT_EQ(r.angle, 0);
    r = Compose(21600, Point(1, 0, 0), 700, Point(0, 4, 4));
    EXPECT_EQ(r.axis, Point(0, 4, 4));
    EXPECT_EQ(r.angle, 700);
    r = Compose(700, Point(1, 0, 0), -43200, Point(0, 4, 4));
    EXPECT_EQ(r.axis, Point(1, 0, 0));
    EXPECT_EQ(r.angle, 700);
    r = Compose(20000, Point(1, 0, 0), 3000, Point(7, 0, 0)); // parallel axes add
    EXPECT_EQ(r.axis, Point(7, 0, 0));
    EXPECT_EQ(r.angle, 1400);
    r = Compose(2000, Point(1, 0, 0), 3000, Point(-7, 0, 0)); // opposite axes subtract
    EXPECT_EQ(r.axis, Point(1, 0, 0));
    EXPECT_EQ(r.angle, -1000);
    ExpectNearPoint(Turn(r, Point(0, 1000, 0)), Turn({Point(-7, 0, 0), 3000}, Turn({Point(1, 0, 0), 2000}, Point(0, 1000, 0))), 3);

    // General case: the composite turns points like the two turns in order.
    const Point p(1000, 200, -300);
    const AxisAngle r1{Point(1, 0, 0), 5400}, r2{Point(0, 0, 1), 5400};
    r = Compose(r1.angle, r1.axis, r2.angle, r2.axis);
    ExpectNearPoint(Turn(r, p), Turn(r2, Turn(r1, p)), 3);
    const AxisAngle r3{Point(1, 2, 3), 2500}, r4{Point(-3, 1, 2), 7000};
    r = Compose(r3.angle, r3.axis, r4.angle, r4.axis);
    EXPECT_GE(r.axis.z, 0);
    ExpectNearPoint(Turn(r, p), Turn(r4, Turn(r3, p)), 3);

    const AxisAngle16 a16 = ComposeAxisAngle16(AxisAngle16{0, 0, 4096, 5400}, AxisAngle16{0, 0, 4096, 5400});
    EXPECT_EQ(a16.z, 4096);
    EXPECT_EQ(a16.angle, 10800);
}

TEST(MathRotation, FramesAndAxisToVector)
{
    AxisAngle r = ToVector(1, Point(0, 4096, 0)); // x onto y
    EXPECT_EQ(r.axis, Point(0, 0, 4096));
    EXPECT_EQ(r.angle, 5400);
    r = ToVector(1, Point(4096, 0, 0)); // already there
    EXPECT_EQ(r.axis, Point(0, 0, 4096));
    EXPECT_EQ(r.angle, 0);
    r = ToVector(1, Point(0, 0, 0));
    EXPECT_EQ(r.axis, Point(0, 0, 4096));
    EXPECT_EQ(r.angle, 0);
    r = ToVector(3, Point(0, 0, 50)); // z onto z: identity frame
    EXPECT_EQ(r.angle, 0);
    r = ToVector(-1, Point(4096, 0, 0)); // reversed x onto +x: a half turn
    EXPECT_EQ(r.angle, 10800);
    EXPECT_EQ(Turn(r, Point(-1000, 0, 0)), Point(1000, 0, 0));
    // Every id turns its axis onto v.
    const Point v(300, -200, 500);
    const Point units[4] = {Point(), Point(1000, 0, 0), Point(0, 1000, 0), Point(0, 0, 1000)};
    for (int id = 1; id <= 3; ++id) {
        r = ToVector(id, v);
        const Point t = Turn(r, units[id]);
        const double k = 1000.0 / std::sqrt(300.0 * 300 + 200 * 200 + 500 * 500);
        ExpectNearPoint(t, Point(int32_t(300 * k), int32_t(-200 * k), int32_t(500 * k)), 4);
    }

    // A frame given as x and y images: a quarter turn about z.
    Point axis;
    int32_t angle;
    const Point X(0, 10, 0), Y(-10, 0, 0);
    AxesToAxisAngle(&X, &Y, nullptr, 0, axis, angle);
    EXPECT_EQ(axis, Point(0, 0, 4096));
    EXPECT_EQ(angle, 5400);
    // Half turn about x from the y and z images (the symmetric branch).
    const Point Y2(0, -5, 0), Z2(0, 0, -5);
    AxesToAxisAngle(nullptr, &Y2, &Z2, 1, axis, angle);
    EXPECT_EQ(axis, Point(4096, 0, 0));
    EXPECT_EQ(angle, 10800);
}

TEST(MathRotation, DirectionsAndAngles)
{
    EXPECT_EQ(SignedAngleBetween2D(Point(1, 0, I), Point(0, 1, I)), 5400);
    EXPECT_EQ(SignedAngleBetween2D(Point(0, 1, I), Point(1, 0, I)), -5400);
    EXPECT_EQ(SignedAngleBetween2D(Point(1, 0, I), Point(-1, 0, I)), 10800);
    EXPECT_EQ(SignedAngleBetween2D(Point(-1, 0, I), Point(1, 0, I)), 10800);
    EXPECT_EQ(SignedAngleBetween2D(Point(-1, 1, I), Point(-1, -1, I)), 5400); // across the seam

    EXPECT_EQ(AngleBetweenVectors(Point(1, 0, I), Point(0, 5, I), false), 5400);
    EXPECT_EQ(AngleBetweenVectors(Point(1, 0, 0), Point(-3, 0, 0), false), 10800);
    EXPECT_EQ(AngleBetweenVectors(Point(1, 0, 0), Point(0, 0, 0), false), 0);
    // 45 degrees from short vectors: f = IntSqrt64(100 * 200) = 141, cos = 2905, so 2690.
    EXPECT_EQ(AngleBetweenVectors(Point(10, 0, 0), Point(10, 0, 10), false), 2690);
    // The flag drops the height from the dot product only; the lengths stay 3D.
    EXPECT_EQ(AngleBetweenVectors(Point(0, 0, 10), Point(0, 0, 10), true), 5400);
    EXPECT_EQ(AngleBetweenVectors(Point(0, 0, 10), Point(0, 0, 10), false), 0);
    EXPECT_EQ(AngleBetweenVectors(Point(1, 1, I), Point(1, 1, I), false), 0);

    const Point a(4096, 0, 0), b(0, 4096, 0);
    EXPECT_EQ(SlerpDirection(a, a, 2048), a);
    const Point same(4096, 0, 0);
    EXPECT_EQ(SlerpDirection(Point(2, 0, 0), same, 100), same); // equal directions: the second
    EXPECT_EQ(SlerpDirection(Point(0, 0, 0), b, 100), Point(0, 0, 0));
    const Point mid = SlerpDirection(a, b, 2048);
    ExpectNearPoint(mid, Point(2896, 2896, 0), 2);
    EXPECT_EQ(SlerpDirection(a, b, 0), a);
    ExpectNearPoint(SlerpDirection(a, b, 4096), b, 1);
}

TEST(MathRotatedBox, FixedAndPlanar)
{
    const Box b(Point(0, 0, I), Point(101, 51, I));
    EXPECT_EQ(RotateBox2D(b, 0, 4096), b);
    EXPECT_EQ(RotateBox2D(b, 4096, 0), Box(Point(25, -25, I), Point(76, 76, I)));
    Box out;
    EXPECT_EQ(&RotateBox2D(out, b, 4096, 0), &out);
    EXPECT_EQ(out, Box(Point(25, -25, I), Point(76, 76, I)));

    const Box c(Point(0, 0, I), Point(11, 21, I));
    EXPECT_EQ(RotateBoxFixed(c, Point(0, 0, 1), 4096, 0), Box(Point(-20, 0, I), Point(1, 11, I)));
    EXPECT_EQ(RotateBoxFixed(c, Point(0, 0, -1), 4096, 0), Box(Point(0, -10, I), Point(21, 1, I)));
    const Box c3(Point(0, 0, 5), Point(11, 21, 8));
    EXPECT_EQ(RotateBoxFixed(c3, Point(0, 0, 1), 4096, 0), Box(Point(-20, 0, 5), Point(1, 11, 8))); // heights kept

    // About x by a quarter turn: y and z extents swap, y changes sign.
    const Box d(Point(0, 0, 0), Point(5, 11, 31));
    EXPECT_EQ(RotateBoxFixed(d, Point(1, 0, 0), 4096, 0), Box(Point(0, -30, 0), Point(5, 1, 11)));
    EXPECT_EQ(Tamb::RotateBox(d, Point(1, 0, 0), 1.0f, 0.0f), Box(Point(0, -30, 0), Point(5, 1, 11)));
    EXPECT_EQ(Tamb::RotateBoxByAngle(d, Point(1, 0, 0), 5400), Box(Point(0, -30, 0), Point(5, 1, 11)));
    const Box flat(Point(0, 0, I), Point(5, 11, I));
    const Box r = RotateBoxFixed(flat, Point(1, 0, 0), 4096, 0);
    EXPECT_FALSE(r.min.Is3D());
    EXPECT_FALSE(r.max.Is3D());
    EXPECT_EQ(Tamb::RotateBox(flat, Point(1, 0, 0), 1.0f, 0.0f).min.z, I);

    for (const Point& axis : {Point(0, 0, 1), Point(1, 2, 3), Point(0, 0, 0), Point(-4, 0, 1)}) {
        EXPECT_EQ(Tamb::RotateBox(d, axis, 0.0f, 1.0f), d);
        EXPECT_EQ(Tamb::RotateBox(c, axis, 0.0f, 1.0f), c);
    }
    EXPECT_EQ(Tamb::RotateBox(c, Point(0, 0, 1), 1.0f, 0.0f), Box(Point(-20, 0, I), Point(1, 11, I)));
}

TEST(MathRotation, PersistsAxisAngleFieldsInOrder)
{
    struct Recorder
    {
        std::vector<int16_t> seen;
        int nFail = -1;
        const char* PersistInt16(int16_t* v)
        {
            if (int(seen.size()) == nFail)
                return "Persist Error";
            seen.push_back(*v);
            return nullptr;
        }
    } rec;
    AxisAngle16 a{1, 2, 3, 4};
    EXPECT_EQ(PersistAxisAngle16(a, &rec), nullptr);
    EXPECT_EQ(rec.seen, (std::vector<int16_t>{1, 2, 3, 4}));
    Recorder failing;
    failing.nFail = 2;
    EXPECT_STREQ(PersistAxisAngle16(a, &failing), "Persist Error");
    EXPECT_EQ(failing.seen.size(), 2u);
}

TEST(MathRotation, QuaternionFromTheLongestIntegerAxis)
{
    // The squared length of (-2^31, -2^31, -2^31) is 3 * 2^62: past int64, within uint64.
    const Tamb::Quaternion q = QuaternionFromAxisAngle(Tamb::Point(INT32_MIN, INT32_MIN, INT32_MIN), 10800);
    EXPECT_NEAR(q.w, 0.0f, 1e-6f);
    const float k = -1.0f / std::sqrt(3.0f);
    EXPECT_NEAR(q.x, k, 1e-6f);
    EXPECT_NEAR(q.y, k, 1e-6f);
    EXPECT_NEAR(q.z, k, 1e-6f);
}

TEST(MathRotation, AngleBetweenLongVectors)
{
    // 65536^2 * 65536^2 is 2^64: the product of the squared lengths wrapped to 0 and divided by it.
    EXPECT_EQ(AngleBetweenVectors(Point(65536, 0), Point(0, 65536), true), 5400);
    EXPECT_EQ(AngleBetweenVectors(Point(0, 0, 65536), Point(65536, 0, 0), false), 5400);
    // Short vectors are measured as before.
    EXPECT_EQ(AngleBetweenVectors(Point(3, 0), Point(0, 4), true), 5400);
    EXPECT_EQ(AngleBetweenVectors(Point(1000, 0), Point(-1000, 0), true), 10800);
}

// A group turn keeps its starts prepared and prepares each step's turn once: every object must
// end where the plain composition puts it, in each of the composition's cases.
TEST(MathRotation, PreparedGroupTurnMatchesThePlainOne)
{
    const AxisAngle starts[] = {{Point(0, 0, 4096), 5400},  {Point(0, 0, -7), 300},    {Point(1, 0, 0), 21600},
                                {Point(3, -2, 9), 2500},    {Point(-700, 40, 4000), 9000}, {Point(5, 5, 0), 100}};
    const AxisAngle turns[] = {{Point(0, 0, 1), 1200}, {Point(1, 2, 3), -43200}, {Point(3, -2, 9), 700},
                               {Point(-3, 2, -9), 700}, {Point(-300, 1000, 3000), 4321}};
    for (const AxisAngle& t : turns)
    {
        const PreparedRotation turn = PrepareRotation(t.angle, t.axis);
        for (const AxisAngle& a : starts)
        {
            AxisAngle r;
            ComposeRotation(PrepareRotation(a.angle, a.axis), turn, r.axis, r.angle);
            const AxisAngle plain = Compose(a.angle, a.axis, t.angle, t.axis);
            EXPECT_EQ(r.axis, plain.axis) << a.angle << " then " << t.angle;
            EXPECT_EQ(r.angle, plain.angle) << a.angle << " then " << t.angle;
        }
    }
}

// The batch gives each rotation what ComposeRotation gives it, across block edges (groups of
// every size up to past three blocks), for the cases without trigonometry mixed in among the
// general ones: both axes vertical, a zero turn first or second, (anti)parallel axes, the turn
// that cancels the start rotation.
TEST(MathRotation, BatchedGroupTurnMatchesOneByOne)
{
    const AxisAngle kinds[] = {{Point(0, 0, 4096), 5400},  {Point(0, 0, -7), 300},       {Point(1, 0, 0), 21600},
                               {Point(3, -2, 9), 2500},    {Point(-700, 40, 4000), 9000}, {Point(5, 5, 0), 100},
                               {Point(30, -40, 87), 1234}, {Point(-30, 40, -87), 1234},  {Point(30, -40, 87), -2220}};
    const AxisAngle turns[] = {{Point(0, 0, 1), 1200}, {Point(30, -40, 87), 2220}, {Point(1, 2, 3), 0},
                               {Point(-300, 1000, 3000), 4321}};
    uint32_t u = 1234567u;
    std::vector<PreparedRotation> starts;
    for (int i = 0; i < 53; ++i)
    {
        u = u * 1103515245u + 12345u;
        const AxisAngle& k = kinds[(u >> 8) % 9];
        // Every third one a tilted axis of its own, angles over several turns either way.
        const Point axis = i % 3 == 0 ? Point(int32_t(u >> 20) - 2048, int32_t(u >> 9 & 4095) - 2048, 3000) : k.axis;
        starts.push_back(PrepareRotation(i % 3 == 0 ? int32_t(u % 64801u) - 32400 : k.angle, axis));
    }
    for (const AxisAngle& t : turns)
    {
        const PreparedRotation turn = PrepareRotation(t.angle, t.axis);
        for (size_t n = 0; n <= starts.size(); ++n)
        {
            std::vector<Point> axes(n, Point(-1, -1, -1));
            std::vector<int32_t> angles(n, -1);
            ComposeRotations(starts.data(), n, turn, axes.data(), angles.data());
            for (size_t k = 0; k < n; ++k)
            {
                AxisAngle r;
                ComposeRotation(starts[k], turn, r.axis, r.angle);
                ASSERT_EQ(axes[k], r.axis) << n << " " << k << " then " << t.angle;
                ASSERT_EQ(angles[k], r.angle) << n << " " << k << " then " << t.angle;
            }
        }
    }
}

namespace {

float FloatFromBits(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

} // namespace

// The bounds the group turn settles its integers from hold libm's acosf and sinf of it, and sinf
// is odd there: a spread over all of (-1, 1) and every float next to its edges (next to +-1,
// +-1/2 where the approximation switches, and 0). tools/arc_bounds checks every float.
TEST(MathArcBounds, HoldAcosfAndItsSineOverASpread)
{
    std::vector<uint32_t> bits;
    const uint32_t nOne = 0x3f800000u, nHalf = 0x3f000000u;
    for (uint32_t u = 0; u < nOne; u += 2053)
        bits.push_back(u);
    for (uint32_t d = 1; d <= 4096; ++d)
        bits.insert(bits.end(), {nOne - d, nHalf - d, nHalf + d - 1, d - 1});
    size_t nChecked = 0;
    for (uint32_t sign : {0u, 0x80000000u})
        for (size_t i = 0; i < bits.size(); i += 4)
        {
            float w[4], lo[4], hi[4], sl[4], sh[4];
            for (size_t j = 0; j < 4; ++j)
                w[j] = FloatFromBits(sign | bits[i + j < bits.size() ? i + j : i]);
            const Tamb::ArcBounds4 b = Tamb::ArcCosSinBounds4(_mm_loadu_ps(w));
            _mm_storeu_ps(lo, b.iLo), _mm_storeu_ps(hi, b.iHi), _mm_storeu_ps(sl, b.sLo), _mm_storeu_ps(sh, b.sHi);
            for (size_t j = 0; j < 4; ++j)
            {
                const float I = acosf(w[j]), S = sinf(I), N = sinf(-I);
                ASSERT_TRUE(lo[j] <= I && I <= hi[j]) << w[j];
                ASSERT_TRUE(sl[j] <= S && S <= sh[j]) << w[j];
                ASSERT_EQ(N, -S) << w[j];
                ASSERT_EQ(std::signbit(N), !std::signbit(S)) << w[j];
                ++nChecked;
            }
        }
    EXPECT_GE(nChecked, 2 * bits.size());
}

// Many random starts and turns through the batch and one by one: most lanes are settled from
// the bounds, some straddle an integer and go through acosf and sinf; all must agree, as must
// starts with their own tilted axes of every length, and turns of every size either way.
TEST(MathRotation, BatchedGroupTurnMatchesOneByOneOverRandomRotations)
{
    uint32_t u = 987654321u;
    auto next = [&u](int32_t lo, int32_t hi) {
        u = u * 1664525u + 1013904223u;
        return lo + int32_t(uint64_t(u) * uint64_t(hi - lo + 1) >> 32);
    };
    size_t nCompared = 0;
    for (int t = 0; t < 24; ++t)
    {
        const int32_t nScale = t % 3 == 0 ? 4096 : t % 3 == 1 ? 30 : 1000000;
        const Point turnAxis(next(-nScale, nScale), next(-nScale, nScale), next(-nScale, nScale));
        const PreparedRotation turn = PrepareRotation(next(-43200, 43200), turnAxis);
        std::vector<PreparedRotation> starts;
        for (int i = 0; i < 3001; ++i)
        {
            const int32_t s = i % 4 == 0 ? 1 << next(0, 20) : 4096;
            const Point axis = i % 5 == 0 ? Point(0, 0, s) : Point(next(-s, s), next(-s, s), next(-s, s));
            starts.push_back(PrepareRotation(i % 7 == 0 ? 21600 * next(-2, 2) : next(-64800, 64800), axis));
        }
        std::vector<Point> axes(starts.size());
        std::vector<int32_t> angles(starts.size());
        ComposeRotations(starts.data(), starts.size(), turn, axes.data(), angles.data());
        for (size_t k = 0; k < starts.size(); ++k)
        {
            AxisAngle r;
            ComposeRotation(starts[k], turn, r.axis, r.angle);
            ASSERT_EQ(axes[k], r.axis) << t << " " << k;
            ASSERT_EQ(angles[k], r.angle) << t << " " << k;
            ++nCompared;
        }
    }
    EXPECT_EQ(nCompared, size_t(24 * 3001));
}

// The orbit of a group four at a time gives each point what the one-point turn gives it: turns
// about the vertical either way and tilted ones, points near the int32 ends and without a
// height, groups of every size past three quads, and in place.
TEST(MathRotation, BatchedOrbitMatchesOneByOne)
{
    float s = 0, c = 1;
    Tamb::SinCosF(2220, s, c);
    const AxisTurn turns[] = {PrepareAxisTurn(Point(0, 0, 7), s, c), PrepareAxisTurn(Point(0, 0, -1), s, c),
                              PrepareAxisTurn(Point(30, -40, 87), s, c), PrepareAxisTurn(Point(1, 0, 0), -s, c),
                              PrepareAxisTurn(Point(-5000, 3, 2), 1.0f, 0.0f)};
    uint32_t u = 4242u;
    std::vector<Point> points;
    for (int i = 0; i < 19; ++i)
    {
        u = u * 1103515245u + 12345u;
        const int32_t big = i % 6 == 5 ? INT32_MAX - int32_t(u >> 20) : int32_t(u >> 12) - (1 << 19);
        points.push_back(Point(i % 2 ? big : -big, int32_t(u % 200001u) - 100000,
                               i % 4 == 3 ? nInvalidZ : int32_t(u >> 16) - 30000));
    }
    points.push_back(Point(INT32_MIN, INT32_MAX, INT32_MIN));
    for (const AxisTurn& turn : turns)
        for (size_t n = 0; n <= points.size(); ++n)
        {
            std::vector<Point> out(n, Point(-1, -1, -1)), inPlace(points.begin(), points.begin() + ptrdiff_t(n));
            RotateAroundAxis(points.data(), n, turn, out.data());
            RotateAroundAxis(inPlace.data(), n, turn, inPlace.data());
            for (size_t k = 0; k < n; ++k)
            {
                const Point one = RotateAroundAxis(points[k], turn);
                ASSERT_EQ(out[k], one) << n << " " << k;
                ASSERT_EQ(inPlace[k], one) << n << " " << k;
            }
        }
}
