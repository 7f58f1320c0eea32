/*
 * Converts cubic Bezier control points to power-basis coefficients, one axis at a time, and
 * evaluates position and derivative from them by Horner's scheme. Integer forms take a parameter
 * scaled by 4096 and truncate at every division; float forms build their own coefficients on each
 * call. Lengths come from one chord walk, which the length functions and the "is it shorter" tests
 * share and which can stop early at a limit. Heights count only when all four control points have
 * them, and an invalid z in the constant coefficient carries that fact to the evaluators.
 */
#include "math/mathSpline.h"

using Tamb::nInvalidZ;
using Tamb::Point;
using Tamb::WrapAdd;
using Tamb::WrapMul;
using Tamb::WrapSub;

namespace {

using i128 = __int128;

// Coefficients of one axis in 32 bits; out-of-range control points wrap like the hardware does.
struct Axis
{
    int32_t a0, a1, a2, a3;
};

// Evenly spaced collinear points leave only the linear term: 0, 10, 20, 30 gives a0 = 0, a1 = 30,
// a2 = 3 * (0 - 20 + 20) = 0 and a3 = 30 - 60 + 30 - 0 = 0.
Axis AxisCoefficients(int32_t p0, int32_t p1, int32_t p2, int32_t p3)
{
    Axis r;
    r.a0 = p0;
    r.a1 = WrapMul(WrapSub(p1, p0), 3);
    r.a2 = WrapMul(WrapAdd(WrapSub(p0, WrapMul(p1, 2)), p2), 3);
    r.a3 = WrapSub(WrapAdd(WrapSub(p3, WrapMul(p2, 3)), WrapMul(p1, 3)), p0);
    return r;
}

// Horner in steps of 1/4096, every division truncating. The products are formed in 64 bits:
// the same as 32-bit arithmetic wherever that fits, and still right for long splines whose
// coefficients times the parameter pass 2^31. Parameters far outside the range (callers may
// extrapolate) take 128 bits.
template <class T>
int32_t Horner(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t t)
{
    // Each division must stay at its own step, since merging them would change the truncated
    // results. With a1 = 30, the other coefficients 0 and t = 2048, the last step gives 30 * 2048
    // / 4096 = 15.
    T u = T(a3) * t / BS3RANGE;
    u = (a2 + u) * t / BS3RANGE;
    u = (a1 + u) * t / BS3RANGE;
    // Going through unsigned keeps the low 32 bits, so a result out of range wraps.
    return int32_t(uint32_t(uint64_t(a0 + u)));
}

template <class T>
int32_t HornerDir(int32_t a1, int32_t a2, int32_t a3, int32_t t)
{
    // The derivative is a1 + 2*a2*t + 3*a3*t^2; this is the inner 3*a3*t, already divided by the
    // range once.
    const T cubic = T(a3) * t * 3 / BS3RANGE;
    return int32_t(uint32_t(uint64_t(a1 + (2 * T(a2) + cubic) * t / BS3RANGE)));
}

// Within 2^16 no intermediate passes 64 bits, even for full 32-bit coefficients: the first product
// stays within 2^47 and the last below 2^56.
bool SmallParam(int32_t t) { return t >= -65536 && t <= 65536; }

int32_t EvalAxis(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t t)
{
    return SmallParam(t) ? Horner<int64_t>(a0, a1, a2, a3, t) : Horner<i128>(a0, a1, a2, a3, t);
}

int32_t EvalAxisDir(const Axis& c, int32_t t)
{
    return SmallParam(t) ? HornerDir<int64_t>(c.a1, c.a2, c.a3, t) : HornerDir<i128>(c.a1, c.a2, c.a3, t);
}

Point EvalXY(const BS3Coefficients& c, int32_t t)
{
    return Point(EvalAxis(c.a[0].x, c.a[1].x, c.a[2].x, c.a[3].x, t),
                 EvalAxis(c.a[0].y, c.a[1].y, c.a[2].y, c.a[3].y, t), nInvalidZ);
}

// Unsigned product: a difference of two int32 values can square past the int64 range.
uint64_t Sq(int64_t v) { return uint64_t(v) * uint64_t(v); }

uint64_t DistSq2D(const Point& a, const Point& b)
{
    return Sq(int64_t(a.x) - b.x) + Sq(int64_t(a.y) - b.y);
}

// Parameter of sample k of n (the last one is BS3RANGE).
int32_t SampleParam(int32_t k, int32_t n)
{
    // Needs n >= 2, which WalkChords ensures before calling. For n = 20, sample 1 is 4096 / 19 =
    // 215 and sample 19 is exactly 4096.
    return int32_t(int64_t(BS3RANGE) * k / (n - 1));
}

// Float coefficients formed the way the float evaluators expect them.
struct AxisF
{
    float a0, a1, a2, a3;
};

AxisF AxisCoefficientsF(int32_t p0, int32_t p1, int32_t p2, int32_t p3)
{
    // Differences are taken in integers and converted to float once, so large coordinates lose no
    // digits by cancelling. e2 - e1 equals 3 * (p0 - 2*p1 + p2), the same quadratic term as in
    // AxisCoefficients.
    const int32_t e1 = WrapSub(WrapMul(p1, 3), WrapMul(p0, 3));
    const int32_t e2 = WrapSub(WrapMul(p2, 3), WrapMul(p1, 3));
    return AxisF{float(p0), float(e1), float(WrapSub(e2, e1)), float(WrapSub(WrapSub(p3, p0), e2))};
}

int32_t PosF(const AxisF& c, float tau)
{
    return Tamb::TruncToInt32(((c.a3 * tau + c.a2) * tau + c.a1) * tau + c.a0);
}

int32_t DirF(const AxisF& c, float tau)
{
    return Tamb::TruncToInt32((3.0f * c.a3 * tau + 2.0f * c.a2) * tau + c.a1);
}

AxisF AxisF_X(const BS3Spline& s) { return AxisCoefficientsF(s.p[0].x, s.p[1].x, s.p[2].x, s.p[3].x); }
AxisF AxisF_Y(const BS3Spline& s) { return AxisCoefficientsF(s.p[0].y, s.p[1].y, s.p[2].y, s.p[3].y); }
AxisF AxisF_Z(const BS3Spline& s) { return AxisCoefficientsF(s.p[0].z, s.p[1].z, s.p[2].z, s.p[3].z); }

// Sum of the chords between n samples; stops once the sum exceeds limit (when limit >= 0).
int64_t WalkChords(const BS3Coefficients& c, int32_t n, bool b3D, int64_t limit)
{
    if (n < 2)
        return 0;
    int64_t sum = 0;
    // The constant coefficient is the curve's point at t = 0, so sample 0 needs no evaluation.
    Point prev = b3D ? c.a[0] : Point(c.a[0].x, c.a[0].y, nInvalidZ);
    for (int32_t k = 1; k < n; ++k) {
        const int32_t t = SampleParam(k, n);
        const Point cur = b3D ? BS3GetSplinePos(c, t) : EvalXY(c, t);
        sum += int64_t(Tamb::IntSqrt64(b3D ? Tamb::DistSquared(cur, prev) : DistSq2D(cur, prev)));
        // The partial sum returned here is already above the limit, which is all that the callers
        // passing one test for. A negative limit walks the whole curve.
        if (limit >= 0 && sum > limit)
            return sum;
        prev = cur;
    }
    return sum;
}

// a*b >= m for a, b of equal sign (or zero), without overflowing.
bool ProductAtLeast(i128 a, i128 b, int64_t m)
{
    if (a < 0)
        a = -a;
    if (b < 0)
        b = -b;
    if (a == 0 || b == 0)
        return m <= 0;
    // Both magnitudes are at least 1 here, so one factor reaching m settles it. Past this line
    // both are below 2^63 and their product fits in 128 bits.
    if (a >= m || b >= m)
        return true;
    return a * b >= m;
}

i128 Cross(const i128 ax, const i128 ay, const i128 bx, const i128 by) { return ax * by - ay * bx; }

} // namespace

void BS3_GetCoefficients(const BS3Spline& s, BS3Coefficients& out)
{
    const Axis x = AxisCoefficients(s.p[0].x, s.p[1].x, s.p[2].x, s.p[3].x);
    const Axis y = AxisCoefficients(s.p[0].y, s.p[1].y, s.p[2].y, s.p[3].y);
    // These values stay for a 2D spline; the invalid a0 is what BS3GetSplinePos checks before it
    // evaluates a height.
    Axis z{nInvalidZ, 0, 0, 0};
    if (s.Is3D())
        z = AxisCoefficients(s.p[0].z, s.p[1].z, s.p[2].z, s.p[3].z);
    // Written only after everything is read: out may be the input's storage.
    out.a[0] = Point(x.a0, y.a0, z.a0);
    out.a[1] = Point(x.a1, y.a1, z.a1);
    out.a[2] = Point(x.a2, y.a2, z.a2);
    out.a[3] = Point(x.a3, y.a3, z.a3);
}

BS3Coefficients BS3_GetCoefficients(const BS3Spline& spline)
{
    BS3Coefficients c;
    BS3_GetCoefficients(spline, c);
    return c;
}

Point BS3GetSplinePos(const BS3Coefficients& c, int32_t t)
{
    Point r = EvalXY(c, t);
    if (c.a[0].z != nInvalidZ)
        r.z = EvalAxis(c.a[0].z, c.a[1].z, c.a[2].z, c.a[3].z, t);
    return r;
}

Point BS3GetSplinePos2D(const BS3Spline& s, int32_t t)
{
    const Axis x = AxisCoefficients(s.p[0].x, s.p[1].x, s.p[2].x, s.p[3].x);
    const Axis y = AxisCoefficients(s.p[0].y, s.p[1].y, s.p[2].y, s.p[3].y);
    return Point(EvalAxis(x.a0, x.a1, x.a2, x.a3, t), EvalAxis(y.a0, y.a1, y.a2, y.a3, t), nInvalidZ);
}

Point BS3GetSplineDir2D(const BS3Spline& s, int32_t t)
{
    const Axis x = AxisCoefficients(s.p[0].x, s.p[1].x, s.p[2].x, s.p[3].x);
    const Axis y = AxisCoefficients(s.p[0].y, s.p[1].y, s.p[2].y, s.p[3].y);
    return Point(EvalAxisDir(x, t), EvalAxisDir(y, t), nInvalidZ);
}

Point BS3GetSplinePos2DF(const BS3Spline& s, float tau)
{
    return Point(PosF(AxisF_X(s), tau), PosF(AxisF_Y(s), tau), nInvalidZ);
}

Point BS3GetSplinePosF(const BS3Spline& s, float tau)
{
    Point r = BS3GetSplinePos2DF(s, tau);
    if (s.Is3D())
        r.z = PosF(AxisF_Z(s), tau);
    return r;
}

Point BS3GetSplineDir2DF(const BS3Spline& s, float tau)
{
    return Point(DirF(AxisF_X(s), tau), DirF(AxisF_Y(s), tau), nInvalidZ);
}

Point BS3GetSplineDirF(const BS3Spline& s, float tau)
{
    Point r = BS3GetSplineDir2DF(s, tau);
    if (s.Is3D())
        r.z = DirF(AxisF_Z(s), tau);
    return r;
}

void BS3GetSplinePosDirF(const BS3Spline& s, float tau, Point& pos, Point& dir)
{
    // pos is written before s is read again for the direction, so it must not refer to one of the
    // spline's own control points.
    pos = BS3GetSplinePosF(s, tau);
    dir = BS3GetSplineDirF(s, tau);
}

void BS3GetSplinePosDir2DF(const BS3Spline& s, float tau, Point& pos, Point& dir)
{
    pos = BS3GetSplinePos2DF(s, tau);
    dir = BS3GetSplineDir2DF(s, tau);
}

int32_t BS3GetSplineLength(const Point* pts, int32_t n, bool bCoefficients)
{
    // Four points are read from pts whatever n is, even when the result will be 0.
    BS3Coefficients c;
    if (bCoefficients) {
        for (int i = 0; i < 4; ++i)
            c.a[i] = pts[i];
    } else {
        BS3_GetCoefficients(BS3Spline{{pts[0], pts[1], pts[2], pts[3]}}, c);
    }
    return int32_t(WalkChords(c, n, true, -1));
}

int32_t BS3GetSplineLength(const BS3Spline& spline, int32_t n)
{
    return BS3GetSplineLength(spline.p, n, false);
}

int32_t BS3GetSplineLength(const BS3Coefficients& coef, int32_t n)
{
    return BS3GetSplineLength(coef.a, n, true);
}

int32_t BS3GetSplineLength2D(const BS3Spline& spline, int32_t n)
{
    return int32_t(WalkChords(BS3_GetCoefficients(spline), n, false, -1));
}

bool BS3IsSplineShorter2D(const BS3Spline& s, int32_t& len, int32_t n)
{
    if (len < 0)
        return false;
    // No path between the ends is shorter than their chord, so this rejects without walking: for
    // len = 90 and a chord of 100, 8100 < 10000. len stays untouched on every false return.
    if (uint64_t(int64_t(len) * len) < DistSq2D(s.p[0], s.p[3]))
        return false;
    const int64_t sum = WalkChords(BS3_GetCoefficients(s), n, false, len);
    if (sum > len)
        return false;
    // The sum is at most the old len here, so narrowing it loses nothing.
    len = int32_t(sum);
    return true;
}

bool BS3IsSplineShorter(const BS3Spline& s, int32_t& len, int32_t n)
{
    if (len < 0)
        return false;
    if (uint64_t(int64_t(len) * len) < Tamb::DistSquared(s.p[0], s.p[3]))
        return false;
    const int64_t sum = WalkChords(BS3_GetCoefficients(s), n, true, len);
    if (sum > len)
        return false;
    len = int32_t(sum);
    return true;
}

int32_t BS3GetSplineLengthEst(const BS3Spline& s, int32_t* pChord, int32_t* pPolygon)
{
    const int64_t chord = Point::Dist(s.p[3], s.p[0]);
    const int64_t polygon = Point::Dist(s.p[0], s.p[1]) + Point::Dist(s.p[1], s.p[2]) + Point::Dist(s.p[2], s.p[3]);
    if (pChord)
        *pChord = int32_t(chord);
    if (pPolygon)
        *pPolygon = int32_t(polygon);
    // The curve is never shorter than its chord nor longer than its control polygon, and the
    // estimate is their mean. For (0,0), (0,30), (40,30), (40,0) that is (40 + 100) / 2 = 70.
    return int32_t((chord + polygon) / 2);
}

int32_t BS3GetSplineCoefForLength2D(const BS3Spline& s, int32_t len, bool bFromStart)
{
    // The result is 0 in these cases even when measuring from the end, where the walk itself would
    // begin at 4096.
    if (len <= 0 || (s.p[0].x == s.p[3].x && s.p[0].y == s.p[3].y))
        return 0;
    const BS3Coefficients c = BS3_GetCoefficients(s);
    constexpr int32_t nChords = 39;
    int32_t f = bFromStart ? 0 : BS3RANGE;
    Point prev = EvalXY(c, f);
    int64_t sum = 0;
    for (int32_t k = 1; k <= nChords; ++k) {
        const int32_t step = BS3RANGE * k / nChords;
        const int32_t m = bFromStart ? step : BS3RANGE - step;
        const Point cur = EvalXY(c, m);
        // The chord that passes len is divided linearly. Between f = 105 and m = 210, with 5 units
        // left of a chord of 10, the result is 105 + 105 * 5 / 10 = 157. From the end m - f is
        // negative, so the same formula moves downwards.
        const int64_t u = int64_t(Tamb::IntSqrt64(DistSq2D(cur, prev)));
        // u > 0 here: sum <= len before the step.
        if (sum + u > len)
            return int32_t(f + int64_t(m - f) * (len - sum) / u);
        sum += u;
        f = m;
        prev = cur;
    }
    // Reached when the curve is not longer than len: f is then the far end, 4096 from the start or
    // 0 from the end.
    return f < 0 ? 0 : (f > BS3RANGE ? BS3RANGE : f);
}

bool BS3IsSplineLinear2D(const BS3Spline& s, int32_t a)
{
    // Wide arithmetic: the angle test divides squared lengths by small cross products, whose
    // quotients multiply past 64 bits for long, nearly straight splines.
    const i128 cx = i128(s.p[3].x) - s.p[0].x, cy = i128(s.p[3].y) - s.p[0].y;
    const i128 hx = i128(s.p[1].x) - s.p[0].x, hy = i128(s.p[1].y) - s.p[0].y;
    const i128 c2 = cx * cx + cy * cy;
    const i128 h12 = hx * hx + hy * hy;
    if (c2 == 0 || h12 == 0)
        return false;
    // 1080000^2 / a^2 against 314^2 / sin^2 of the handle's angle to the chord.
    const int64_t m = a != 0 ? int64_t(1166400000000LL / (int64_t(a) * a)) : 0;
    // The cross product is |h| * |c| * sin of the angle between them, so the two quotients below
    // multiply to about 314^2 / sin^2. For a = 60, m is 324000000, which accepts sines up to about
    // 314 / 18000 = 0.0174, or one degree. Only the line matters: a handle pointing backwards
    // along the chord passes too.
    const i128 X = Cross(hx, hy, cx, cy);
    if (X != 0) {
        // A zero tolerance leaves m at 0, which any product would satisfy, so a handle off the
        // line has to be refused here.
        if (a == 0)
            return false;
        // Both quotients take the sign of X, which gives ProductAtLeast the equal signs it
        // expects.
        if (!ProductAtLeast(h12 * 314 / X, c2 * 314 / X, m))
            return false;
    }
    // The end handle runs from P2 to P3, so it points along the chord as the start handle does,
    // and goes through the same test.
    const i128 gx = i128(s.p[3].x) - s.p[2].x, gy = i128(s.p[3].y) - s.p[2].y;
    const i128 h22 = gx * gx + gy * gy;
    if (h22 == 0)
        return false;
    const i128 Y = Cross(cx, cy, gx, gy);
    if (Y == 0)
        return true;
    if (a == 0)
        return false;
    return ProductAtLeast(h22 * 314 / Y, c2 * 314 / Y, m);
}
