/*
 * Solves fall, throw and acceleration formulas with 128-bit intermediates and narrows at the end.
 * The gravity functions reduce their input to drop heights and pass these to FallTime, which takes
 * the square root. The two functions given a time round the acceleration first and derive the
 * speed from that rounded value, so the returned pair fits together.
 */
#include "math/mathKinematics.h"

namespace {

using i128 = __int128;

// a / b rounded half away from zero, b > 0.
i128 RoundDiv(i128 a, i128 b)
{
    // Adding half the divisor before the truncating division does the rounding: 7 / 2 becomes 8 /
    // 2 = 4, and -7 / 2 becomes -8 / 2 = -4.
    const i128 h = b / 2;
    return a >= 0 ? (a + h) / b : (a - h) / b;
}

// Divides with the signs folded so that the divisor is positive.
i128 RoundDivSigned(i128 a, i128 b)
{
    return b < 0 ? RoundDiv(-a, -b) : RoundDiv(a, b);
}

int32_t CutToInt32(i128 v) { return int32_t(uint32_t(uint64_t(v))); }

// sqrt(2h/g) seconds in milliseconds.
uint32_t FallTime(int64_t h, int32_t gravity)
{
    int64_t g = gravity == 0 ? nDefaultGravity : gravity;
    if (g < 0) {
        g = -g;
        h = -h;
    }
    // 2000000 is 2 times 1000 squared, which brings the milliseconds inside the root: a fall of
    // 490 at gravity 980 gives 1000000, so 1000 ms.
    const i128 q = RoundDiv(i128(h) * 2000000, g);
    if (q <= 0)
        return 0;
    const uint64_t uq = q > i128(UINT64_MAX) ? UINT64_MAX : uint64_t(q);
    return uint32_t(Tamb::IntSqrt64(uq));
}

int32_t Height(const Tamb::Point& p) { return p.Is3D() ? p.z : 0; }

} // namespace

uint32_t GravityFallTime(int32_t height, int32_t gravity)
{
    return height <= 0 ? 0 : FallTime(height, gravity);
}

uint32_t GravityAngleTime(const Tamb::Point& from, const Tamb::Point& to, int32_t angle, int32_t gravity)
{
    i128 H = int64_t(Height(from)) - Height(to);
    const int64_t ddx = int64_t(to.x) - from.x;
    const int64_t ddy = int64_t(to.y) - from.y;
    const uint64_t d = Tamb::IntSqrt64(uint64_t(ddx * ddx) + uint64_t(ddy * ddy));
    if (d != 0) {
        int32_t s = 0;
        int32_t c = 0;
        Tamb::SinCos(Tamb::ReduceAngle(angle), s, c);
        if (c == 0)
            return 0;
        if (c < 0) {
            s = -s;
            c = -c;
        }
        // d * tan(angle) is how far the straight launch line has risen at the target; gravity must
        // pull the throw down by that plus the height difference.
        H += RoundDiv(i128(s) * i128(d), c);
    }
    if (H <= 0)
        return 0;
    return FallTime(H > INT64_MAX ? INT64_MAX : int64_t(H), gravity);
}

uint32_t GravityHeightTime(const Tamb::Point& from, const Tamb::Point& to, int32_t apex, int32_t gravity)
{
    const int64_t up = int64_t(apex) - Height(from);
    const int64_t down = int64_t(apex) - Height(to);
    // The apex is an absolute height. When it lies below either end, the time is that of a plain
    // fall across the height difference.
    if (up < 0 || down < 0) {
        const int64_t diff = int64_t(Height(to)) - Height(from);
        return FallTime(diff < 0 ? -diff : diff, gravity);
    }
    return FallTime(up, gravity) + FallTime(down, gravity); // modulo 2^32
}

void AccelerationAndTime(const Tamb::Point& from, const Tamb::Point& to, int32_t u, int32_t v,
                         int32_t& acceleration, int32_t& time)
{
    acceleration = 0;
    time = 0;
    const uint64_t D2 = Tamb::DistSquared(from, to);
    // Past this test the speed sum is positive, as RoundDiv needs: a zero v demands u > 0.
    if (D2 == 0 || u < 0 || (v != 0 ? v < 0 : u == 0))
        return;
    const i128 D = i128(Tamb::IntSqrt64(D2));
    const i128 sum = i128(u) + v;
    time = CutToInt32(RoundDiv(i128(1000) * 2 * D, sum));
    acceleration = CutToInt32(RoundDiv((i128(v) - u) * sum, 2 * D));
}

void AccelerationAndStartSpeed(const Tamb::Point& from, const Tamb::Point& to, int32_t& startSpeed,
                               int32_t v, int32_t& acceleration, int32_t t)
{
    if (t == 0) {
        acceleration = 0;
        startSpeed = v;
        return;
    }
    const i128 D = Tamb::Point::Dist(to, from);
    const i128 e = RoundDivSigned(i128(v) * 2000, t);
    // Solves D = v*t - a*t*t/2 for a. With D = 100, v = 100 and t = 2000 this is 100 - 50 = 50,
    // and the start speed becomes 100 - 100 = 0.
    const int32_t a = CutToInt32(e - RoundDiv(D * 2000000, i128(t) * t));
    acceleration = a;
    startSpeed = CutToInt32(i128(v) - RoundDiv(i128(t) * a, 1000));
}

int32_t AccelerationAndEndSpeed(const Tamb::Point& from, const Tamb::Point& to, int32_t u, int32_t& endSpeed,
                                int32_t& acceleration, int32_t t)
{
    if (t == 0) {
        acceleration = 0;
        endSpeed = u;
        return endSpeed;
    }
    const i128 D = Tamb::Point::Dist(to, from);
    const i128 f = RoundDiv(D * 2000000, i128(t) * t);
    // Solves D = u*t + a*t*t/2 for a; t may be negative, hence the signed division for the term
    // with a single t.
    const int32_t a = CutToInt32(f - RoundDivSigned(i128(u) * 2000, t));
    acceleration = a;
    endSpeed = CutToInt32(i128(u) + RoundDiv(i128(t) * a, 1000));
    return endSpeed;
}
