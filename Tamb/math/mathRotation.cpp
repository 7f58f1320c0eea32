/*
 * Turns points, directions and boxes, and converts and composes rotations, with angles in
 * arc-minutes (21600 to the turn) and unit axes scaled to 4096. Sine and cosine come either as
 * floats or as integers scaled by 4096, and the two families round differently, so their results
 * are not interchangeable to the last unit. A rotation about many points or over many partners is
 * prepared once (an AxisTurn matrix, a PreparedRotation with its half-angle sine and cosine) and
 * then applied in groups of four with SSE, with a scalar path for the remainder. A vertical axis
 * takes a shorter path through most of the code and leaves z untouched there. Nothing is shared
 * between calls; all results go to return values or out parameters.
 */
#include "math/mathRotation.h"

#include <cmath>
#include <cstddef>

#include "math/mathArcBounds.h"

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;
using Tamb::TruncToInt32;

namespace {

constexpr float kHalfAngle = 0.00014544411f;   // pi / 21600: arc-minutes to half radians
constexpr float kRadToMin = 3437.7468f;        // 10800 / pi
constexpr float kTwiceRadToMin = 6875.4937f;   // 21600 / pi

// v / 4096 rounded half away from zero.
inline int64_t R4096(int64_t v) { return v >= 0 ? (v + 2048) / 4096 : (v - 2048) / 4096; }

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, so turning a value and
// its mirror image stays symmetric.
inline int32_t RoundHalfAway(float f) { return TruncToInt32(f >= 0.0f ? f + 0.5f : f - 0.5f); }

// The remainder keeps the sign of a, so a negative turn stays negative; only whole turns either
// way become 0.
inline int32_t ModTurn(int32_t a) { return a % Tamb::nFullTurn; }

// A 2D point carries a marker in z instead of a height; this keeps the marker out of the float
// math.
inline float ZOrZero(const Point& p) { return p.Is3D() ? float(p.z) : 0.0f; }

inline Vec3 ToVec3(const Point& p) { return Vec3{float(p.x), float(p.y), ZOrZero(p)}; }

// The zero vector passes too. An axis that fails this test therefore has a non-zero x or y, and
// its length can be divided by.
inline bool AlongZ(const Point& axis) { return axis.x == 0 && axis.y == 0; }

} // namespace

// Turns about the origin and passes z through, so a 2D point stays 2D. The products are 64-bit
// because an int32 coordinate times 4096 needs up to 43 bits. With s = 4096 and c = 0, (100, 0)
// becomes (0, 100).
Point RotatePoint2D(const Point& p, int32_t angle)
{
    int32_t s, c;
    Tamb::SinCos(angle, s, c);
    const int64_t x = p.x, y = p.y;
    return Point(int32_t(R4096(x * c - y * s)), int32_t(R4096(x * s + y * c)), p.z);
}

// Builds the matrix c * I + (1 - c) * u * uT + s * [u]x for the unit axis u, to be multiplied with
// a column (x, y, z). For a vertical axis only m[0][0] and m[0][1] are set, as cosine and signed
// sine, so users must look at bAlongZ before they read any other element.
AxisTurn PrepareAxisTurn(const Point& axis, float s, float c)
{
    AxisTurn r;
    if (AlongZ(axis)) {
        r.bAlongZ = true;
        r.m[0][0] = c;
        // A turn about the downward axis is the opposite turn about the upward one, so the sine
        // changes sign and one formula serves both.
        r.m[0][1] = axis.z < 0 ? -s : s;
        return r;
    }
    const float ax = float(axis.x), ay = float(axis.y), az = float(axis.z);
    const float k = 1.0f / sqrtf(ax * ax + ay * ay + az * az);
    const float ux = ax * k, uy = ay * k, uz = az * k;
    const float t = 1.0f - c;
    r.m[0][0] = ux * ux * t + c, r.m[0][1] = ux * uy * t - uz * s, r.m[0][2] = uy * s + uz * ux * t;
    r.m[1][0] = uz * s + ux * uy * t, r.m[1][1] = uy * uy * t + c, r.m[1][2] = uz * uy * t - ux * s;
    r.m[2][0] = uz * ux * t - uy * s, r.m[2][1] = ux * s + uz * uy * t, r.m[2][2] = uz * uz * t + c;
    return r;
}

// Prepares the matrix anew on each call. For many points with one axis and angle, prepare an
// AxisTurn once and use the overloads that take it.
Point RotateAroundAxis(const Point& p, const Point& axis, float s, float c)
{
    return RotateAroundAxis(p, PrepareAxisTurn(axis, s, c));
}

// Turns n points, four at a time and the last n % 4 singly. Coordinates are truncated toward zero,
// not rounded. Each group of four is loaded whole before its first store, so out may be the same
// array as p, but a partly overlapping out can overwrite points not yet read.
void RotateAroundAxis(const Point* p, size_t n, const AxisTurn& turn, Point* out)
{
    const auto& m = turn.m;
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        // Four points are twelve ints: three loads, then x, y and z lanes.
        const float* f = reinterpret_cast<const float*>(p + k);
        // The loads hold x0 y0 z0 x1, y1 z1 x2 y2 and z2 x3 y3 z3. The float type only moves the
        // integer bits about; no float arithmetic touches them before _mm_cvtepi32_ps converts the
        // lanes.
        const __m128 L0 = _mm_loadu_ps(f), L1 = _mm_loadu_ps(f + 4), L2 = _mm_loadu_ps(f + 8);
        const __m128 ix = _mm_shuffle_ps(_mm_shuffle_ps(L0, L0, _MM_SHUFFLE(3, 3, 0, 0)),
                                         _mm_shuffle_ps(L1, L2, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 iy = _mm_shuffle_ps(_mm_shuffle_ps(L0, L1, _MM_SHUFFLE(0, 0, 1, 1)),
                                         _mm_shuffle_ps(L1, L2, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
        __m128 iz = _mm_shuffle_ps(_mm_shuffle_ps(L0, L1, _MM_SHUFFLE(1, 1, 2, 2)),
                                   _mm_shuffle_ps(L2, L2, _MM_SHUFFLE(3, 3, 0, 0)), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 x = _mm_cvtepi32_ps(_mm_castps_si128(ix)), y = _mm_cvtepi32_ps(_mm_castps_si128(iy));
        __m128 ox, oy;
        // Here iz is left as the raw integer bits, so each height, and the marker of a 2D point,
        // comes out exactly as it went in. Converting it to float and back would lose low bits
        // beyond 2^24.
        if (turn.bAlongZ) {
            const __m128 c = _mm_set1_ps(m[0][0]), s = _mm_set1_ps(m[0][1]);
            ox = _mm_castsi128_ps(_mm_cvttps_epi32(_mm_sub_ps(_mm_mul_ps(x, c), _mm_mul_ps(y, s))));
            oy = _mm_castsi128_ps(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(y, c), _mm_mul_ps(x, s))));
        } else {
            const __m128 z = _mm_cvtepi32_ps(_mm_castps_si128(iz));
            auto M = [&](int i, int j) { return _mm_set1_ps(m[i][j]); };
            const __m128 nx =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(M(0, 0), x), _mm_mul_ps(M(0, 1), y)), _mm_mul_ps(M(0, 2), z));
            const __m128 ny =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(M(1, 1), y), _mm_mul_ps(M(1, 0), x)), _mm_mul_ps(M(1, 2), z));
            const __m128 nz =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(M(2, 0), x), _mm_mul_ps(M(2, 1), y)), _mm_mul_ps(M(2, 2), z));
            ox = _mm_castsi128_ps(_mm_cvttps_epi32(nx));
            oy = _mm_castsi128_ps(_mm_cvttps_epi32(ny));
            iz = _mm_castsi128_ps(_mm_cvttps_epi32(nz));
        }
        // Back into points: (x, y, z, -) per lane, twelve bytes of each stored.
        __m128 w = iz;
        _MM_TRANSPOSE4_PS(ox, oy, iz, w);
        // The first three stores write 16 bytes for a 12-byte point, and the surplus lands on the
        // next point's x, which the following store puts right. They must therefore run in
        // ascending order. The fourth point is written as 8 + 4 bytes so that nothing after the
        // group is touched.
        float* o = reinterpret_cast<float*>(out + k);
        _mm_storeu_ps(o, ox);
        _mm_storeu_ps(o + 3, oy);
        _mm_storeu_ps(o + 6, iz);
        _mm_storel_pi(reinterpret_cast<__m64*>(o + 9), w);
        _mm_store_ss(o + 11, _mm_movehl_ps(w, w));
    }
    for (; k < n; ++k)
        out[k] = RotateAroundAxis(p[k], turn);
}

Point RotateAroundAxisByAngle(const Point& p, const Point& axis, int32_t angle)
{
    float s, c;
    Tamb::SinCosF(angle, s, c);
    return RotateAroundAxis(p, axis, s, c);
}

// Integer counterpart of RotateAroundAxis, with s and c scaled by 4096. Every division by 4096
// truncates toward zero, so the order of multiplications and divisions is part of the result:
// regrouping them can change a coordinate by a unit.
Point RotateAroundAxisFixed(const Point& p, const Point& axis, int32_t s, int32_t c)
{
    const int64_t x = p.x, y = p.y, z = p.z;
    if (AlongZ(axis)) {
        if (axis.z < 0)
            s = -s;
        return Point(int32_t((x * c - y * s) / 4096), int32_t((y * c + x * s) / 4096), p.z);
    }
    int32_t nx, ny, nz;
    Point::Normalize(axis, nx, ny, nz);
    const int64_t ux = nx, uy = ny, uz = nz, t = 4096 - int64_t(c), S = s;
    // One element of (1 - c) * u * uT, scaled back to 4096 after each product. For a = b = 2896
    // and t = 4096, 8386816 / 4096 truncates to 2047, and the second step leaves 2047.
    auto T = [t](int64_t a, int64_t b) { return ((a * b) / 4096) * t / 4096; };
    const int64_t m00 = c + T(ux, ux), m11 = c + T(uy, uy), m22 = c + T(uz, uz);
    const int64_t m01 = T(ux, uy) - S * uz / 4096, m10 = T(ux, uy) + S * uz / 4096;
    const int64_t m02 = T(ux, uz) + S * uy / 4096, m20 = T(ux, uz) - S * uy / 4096;
    const int64_t m12 = T(uy, uz) - S * ux / 4096, m21 = T(uy, uz) + S * ux / 4096;
    return Point(int32_t((x * m00 + y * m01 + z * m02) / 4096), int32_t((x * m10 + y * m11 + z * m12) / 4096),
                 int32_t((x * m20 + y * m21 + z * m22) / 4096));
}

// Dividing sin(h) by the length of the raw axis normalizes it and applies the sine in one step, so
// the axis may have any length except zero: L = 0 would put NaN into x, y and z. Axis (0, 0, 4096)
// with angle 5400 gives h = pi / 4 and w = z = 0.7071.
Tamb::Quaternion QuaternionFromAxisAngle(const Point& axis, int32_t angle)
{
    const float h = float(angle) * kHalfAngle;
    // Unsigned: three squares of int32 reach 3 * 2^62.
    uint64_t len2 = uint64_t(int64_t(axis.x) * axis.x) + uint64_t(int64_t(axis.y) * axis.y);
    if (axis.Is3D())
        len2 += uint64_t(int64_t(axis.z) * axis.z);
    const float L = sqrtf(float(len2));
    const float f = sinf(h) / L;
    Tamb::Quaternion q;
    q.w = cosf(h);
    q.x = float(axis.x) * f;
    q.y = float(axis.y) * f;
    q.z = axis.Is3D() ? float(axis.z) * f : 0.0f;
    return q;
}

void QuaternionToAxisAngle(const Tamb::Quaternion& q, Point& axis, int32_t& angle)
{
    // b is the squared sine of the half angle. Below 1e-6 (a turn within about 7 arc-minutes of
    // none or of a full turn) dividing by its root would blow up noise, so the result is no turn
    // about the upward axis. A w slightly beyond 1 in size makes b negative and ends here too,
    // which keeps it away from acosf.
    const float b = 1.0f - q.w * q.w;
    if (b < 0.000001f) {
        axis = Point(0, 0, 4096);
        angle = 0;
        return;
    }
    angle = RoundHalfAway(acosf(q.w) * kTwiceRadToMin);
    const float k = 4096.0f / sqrtf(b);
    axis = Point(RoundHalfAway(k * q.x), RoundHalfAway(k * q.y), RoundHalfAway(k * q.z));
    // Negating both axis and angle describes the same rotation. It is done so that the returned
    // axis does not point downward; the angle may then be negative.
    if (axis.z < 0) {
        // Wrapping: a quaternion holding NaN rounds its axis to INT32_MIN.
        axis = Point(Tamb::WrapSub(0, axis.x), Tamb::WrapSub(0, axis.y), Tamb::WrapSub(0, axis.z));
        angle = Tamb::WrapSub(0, angle);
    }
}

// The product of the three half-angle quaternions: roll about x is applied first, then pitch about
// y, then yaw about z. QuaternionToRollPitchYaw takes the angles out in the same convention, so
// the two must change together.
Tamb::Quaternion QuaternionFromRollPitchYaw(int32_t roll, int32_t pitch, int32_t yaw)
{
    const float hr = float(roll) * kHalfAngle, hp = float(pitch) * kHalfAngle, hy = float(yaw) * kHalfAngle;
    const float cr = cosf(hr), sr = sinf(hr), cp = cosf(hp), sp = sinf(hp), cy = cosf(hy), sy = sinf(hy);
    Tamb::Quaternion q;
    q.w = cr * cp * cy + sr * sp * sy;
    q.x = sr * cp * cy - cr * sp * sy;
    q.y = cr * sp * cy + sr * cp * sy;
    q.z = cr * cp * sy - sr * sp * cy;
    return q;
}

// Roll and yaw each come from an atan2f whose two arguments both carry the cosine of the pitch,
// which cancels. Near a pitch of 5400 or -5400 both arguments shrink toward zero, so there roll
// and yaw depend on rounding and are not meaningful one by one.
void QuaternionToRollPitchYaw(const Tamb::Quaternion& q, int32_t& roll, int32_t& pitch, int32_t& yaw)
{
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    roll = RoundHalfAway(atan2f(2.0f * w * x + 2.0f * y * z, 1.0f - (2.0f * x * x + 2.0f * y * y)) * kRadToMin);
    // g is the sine of the pitch. Rounding can carry it slightly past 1 or -1, where asinf returns
    // NaN, so those values become a quarter turn directly.
    const float g = 2.0f * (w * y - x * z);
    if (g > 1.0f)
        pitch = 5400;
    else if (g < -1.0f)
        pitch = -5400;
    else
        pitch = RoundHalfAway(asinf(g) * kRadToMin);
    yaw = RoundHalfAway(atan2f(2.0f * w * z + 2.0f * x * y, 1.0f - (2.0f * z * z + 2.0f * y * y)) * kRadToMin);
}

namespace {

// The cases that need no trigonometry; false when the general composition is due.
[[gnu::always_inline]] inline bool ComposeWithoutTrig(int32_t a1, const Point& axis1, int32_t a2, const Point& axis2,
                                                      Point& axis, int32_t& angle)
{
    // Both axes vertical: the angles just add or subtract. The sign of the z product tells whether
    // the axes agree, which holds while the product fits int32 (4096 * 4096 is 2^24). Up by 5400,
    // then down by 1800, gives 3600 about axis1. The out axis is written before axis2.z is read,
    // so it must not be the same object as axis2.
    if (AlongZ(axis1) && AlongZ(axis2)) {
        axis = axis1;
        angle = Tamb::WrapMul(axis1.z, axis2.z) > 0 ? ModTurn(Tamb::WrapAdd(a1, a2)) : ModTurn(Tamb::WrapSub(a1, a2));
        return true;
    }
    // One rotation is a whole number of turns, so the other is the answer. Its angle is handed on
    // as given and not reduced: 27000 stays 27000.
    if (ModTurn(a1) == 0) {
        axis = axis2;
        angle = a2;
        return true;
    }
    if (ModTurn(a2) == 0) {
        axis = axis1;
        angle = a1;
        return true;
    }
    return false;
}

// The general composition in its three steps, so that a batch can run each step over several
// rotations (the arc cosines and sines of different rotations overlap then). The first step
// finishes the cases without trigonometry and returns false; else it leaves the cosine of the
// half angle in W.
[[gnu::always_inline]] inline bool ComposeGeneralStart(const PreparedRotation& r1, const PreparedRotation& r2,
                                                       Point& axis, int32_t& angle, float& W)
{
    const Vec3& na = r1.unit;
    const Vec3& nb = r2.unit;
    const int32_t a1 = r1.angle, a2 = r2.angle;
    const float u = Vec3Dot(na, nb);
    // u is the cosine between the axes. Within about 0.8 degrees of parallel or opposite they
    // count as one line and the angles are added or subtracted, with no trigonometry.
    if (u <= -0.9999f || u >= 0.9999f) {
        // Opposite axes: a1 - a2 is a turn about the first axis (about the second it turns back).
        axis = u > 0.0f ? r2.axis : r1.axis;
        angle = u > 0.0f ? ModTurn(Tamb::WrapAdd(a1, a2)) : ModTurn(Tamb::WrapSub(a1, a2));
        return false;
    }
    const float s1 = r1.s, c1 = r1.c, s2 = r2.s, c2 = r2.c;
    W = c2 * c1 - s2 * s1 * u;
    // At or beyond 1 in size the sine of the half angle would be zero or acosf would return NaN,
    // and the next steps divide by that sine. The result is then no turn.
    if (W <= -1.0f || W >= 1.0f) {
        axis = r1.axis;
        angle = 0;
        return false;
    }
    return true;
}

// The axis of the composition (not yet of unit length) and the signed half angle I from its arc
// cosine.
[[gnu::always_inline]] inline Vec3 ComposeGeneralAxis(const PreparedRotation& r1, const PreparedRotation& r2, float& I)
{
    const Vec3& na = r1.unit;
    const Vec3& nb = r2.unit;
    const float s1 = r1.s, c1 = r1.c, s2 = r2.s, c2 = r2.c;
    const Vec3 cr = Vec3Cross(nb, na);
    const float k1 = c1 * s2, k2 = s1 * c2, k3 = s1 * s2;
    const Vec3 V{k1 * nb.x + k2 * na.x + k3 * cr.x, k1 * nb.y + k2 * na.y + k3 * cr.y,
                 k1 * nb.z + k2 * na.z + k3 * cr.z};
    // Only the half angle changes sign here; V stays as it is. The negative sine later flips the
    // axis through 4096 / sin(I), so the result has a z of zero or more and a negative angle.
    if (V.z < 0.0f)
        I = -I;
    return V;
}

[[gnu::always_inline]] inline void ComposeGeneralEnd(const Vec3& V, float I, float fSinI, Point& axis, int32_t& angle)
{
    const float M = 4096.0f / fSinI;
    axis = Point(TruncToInt32(M * V.x), TruncToInt32(M * V.y), TruncToInt32(M * V.z));
    angle = TruncToInt32(double(I * 21600.0f) * 0.3183098861837907);
}

void ComposeGeneral(const PreparedRotation& r1, const PreparedRotation& r2, Point& axis, int32_t& angle)
{
    float W = 0.0f;
    if (!ComposeGeneralStart(r1, r2, axis, angle, W))
        return;
    float I = acosf(W);
    const Vec3 V = ComposeGeneralAxis(r1, r2, I);
    ComposeGeneralEnd(V, I, sinf(I), axis, angle);
}

} // namespace

// Keeps the given axis and the unreduced angle beside the derived floats, because the cases
// without trigonometry answer with the integers as they were passed in.
PreparedRotation PrepareRotation(int32_t angle, const Point& axis)
{
    PreparedRotation r;
    r.angle = angle;
    r.axis = axis;
    Vec3Normalize(&r.unit, ToVec3(axis));
    const float h = float(angle) * kHalfAngle;
    r.s = sinf(h);
    r.c = cosf(h);
    return r;
}

// Tries the cases without trigonometry before preparing anything, which spares them two
// normalizations and four sine and cosine calls.
void ComposeRotation(int32_t a1, const Point& axis1, int32_t a2, const Point& axis2, Point& axis, int32_t& angle)
{
    if (!ComposeWithoutTrig(a1, axis1, a2, axis2, axis, angle))
        ComposeGeneral(PrepareRotation(a1, axis1), PrepareRotation(a2, axis2), axis, angle);
}

void ComposeRotation(const PreparedRotation& r1, const PreparedRotation& r2, Point& axis, int32_t& angle)
{
    if (!ComposeWithoutTrig(r1.angle, r1.axis, r2.angle, r2.axis, axis, angle))
        ComposeGeneral(r1, r2, axis, angle);
}

namespace {

// Four general compositions with r2 (ComposeGeneral's results) where the ends of the arc bounds
// settle the integer angle and axis. Every result is monotonic in the arc cosine I (the angle)
// or in sin I (each axis component, through 4096 / sin I): when both ends of a bound give the
// same integer, so does every value between them, acosf's and sinf's included. The steps up to
// the cosine W and the axis V are ComposeGeneral's, lane by lane. A batch runs each of the
// three steps over a run of quads before the next: one quad's chain of steps is long, and
// quads in a run do not wait on each other.
struct Compose4
{
    __m128 W, Vx, Vy, Vz, ok;
};

// ComposeStart4 reads unit and s with one load of four floats, and ComposeEnd4 writes points as
// packed triples; a new or moved field in these types would break both.
static_assert(offsetof(PreparedRotation, s) == offsetof(PreparedRotation, unit) + 3 * sizeof(float) &&
              sizeof(Vec3) == 3 * sizeof(float) && sizeof(Point) == 3 * sizeof(int32_t));

inline void ComposeStart4(const PreparedRotation* r1, const PreparedRotation& r2, Compose4& q)
{
    // Each rotation's unit axis and half-angle sine are four floats in a row: one load each,
    // turned into lanes.
    __m128 nx = _mm_loadu_ps(&r1[0].unit.x), ny = _mm_loadu_ps(&r1[1].unit.x);
    __m128 nz = _mm_loadu_ps(&r1[2].unit.x), s1 = _mm_loadu_ps(&r1[3].unit.x);
    _MM_TRANSPOSE4_PS(nx, ny, nz, s1);
    const __m128 c1 = _mm_setr_ps(r1[0].c, r1[1].c, r1[2].c, r1[3].c);
    const __m128 bx = _mm_set1_ps(r2.unit.x), by = _mm_set1_ps(r2.unit.y), bz = _mm_set1_ps(r2.unit.z);
    const __m128 s2 = _mm_set1_ps(r2.s), c2 = _mm_set1_ps(r2.c);
    const __m128 u = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, bx), _mm_mul_ps(ny, by)), _mm_mul_ps(nz, bz));
    // Grouped as in ComposeGeneralStart, s2 * s1 before u. Float rounding depends on the grouping,
    // and W must match the scalar value for the settled lanes to equal ComposeGeneral's results.
    const __m128 W = _mm_sub_ps(_mm_mul_ps(c2, c1), _mm_mul_ps(_mm_mul_ps(s2, s1), u));
    // Not (anti)parallel, W strictly inside (-1, 1) (NaN fails both).
    const __m128 ok = _mm_and_ps(_mm_cmpgt_ps(u, _mm_set1_ps(-0.9999f)), _mm_cmplt_ps(u, _mm_set1_ps(0.9999f)));
    q.ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpgt_ps(W, _mm_set1_ps(-1.0f)), _mm_cmplt_ps(W, _mm_set1_ps(1.0f))));
    q.W = W;
    // V = k1 nb + k2 na + k3 (nb x na).
    const __m128 crx = _mm_sub_ps(_mm_mul_ps(by, nz), _mm_mul_ps(bz, ny));
    const __m128 cry = _mm_sub_ps(_mm_mul_ps(bz, nx), _mm_mul_ps(bx, nz));
    const __m128 crz = _mm_sub_ps(_mm_mul_ps(bx, ny), _mm_mul_ps(by, nx));
    const __m128 k1 = _mm_mul_ps(c1, s2), k2 = _mm_mul_ps(s1, c2), k3 = _mm_mul_ps(s1, s2);
    q.Vx = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k1, bx), _mm_mul_ps(k2, nx)), _mm_mul_ps(k3, crx));
    q.Vy = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k1, by), _mm_mul_ps(k2, ny)), _mm_mul_ps(k3, cry));
    q.Vz = _mm_add_ps(_mm_add_ps(_mm_mul_ps(k1, bz), _mm_mul_ps(k2, nz)), _mm_mul_ps(k3, crz));
}

// Writes all four lanes and returns the lanes settled (bit j for lane j): the caller redoes the
// others.
inline int ComposeEnd4(const Compose4& q, const Tamb::ArcBounds4& b, Point* pAxes, int32_t* pAngles)
{
    // The half angle is negated where V.z < 0; sinf is odd there, so the sign goes onto both
    // ends of the angle bound and onto 4096 / sin I.
    const __m128 sign = _mm_and_ps(_mm_cmplt_ps(q.Vz, _mm_setzero_ps()), _mm_set1_ps(-0.0f));
    // A lower sine bound of zero would make 4096 / sLo infinite, so such a lane is left to the
    // scalar code.
    const __m128 ok = _mm_and_ps(q.ok, _mm_cmpgt_ps(b.sLo, _mm_setzero_ps()));
    const __m128 k4096 = _mm_set1_ps(4096.0f);
    const __m128 mLo = _mm_xor_ps(_mm_div_ps(k4096, b.sHi), sign), mHi = _mm_xor_ps(_mm_div_ps(k4096, b.sLo), sign);
    // The larger sine gives the smaller factor, so mLo and mHi enclose the true factor. The values
    // from mLo are the ones stored; the comparisons with mHi below decide whether they count.
    const __m128i ax = _mm_cvttps_epi32(_mm_mul_ps(mLo, q.Vx));
    const __m128i ay = _mm_cvttps_epi32(_mm_mul_ps(mLo, q.Vy));
    const __m128i az = _mm_cvttps_epi32(_mm_mul_ps(mLo, q.Vz));
    __m128i same = _mm_cmpeq_epi32(ax, _mm_cvttps_epi32(_mm_mul_ps(mHi, q.Vx)));
    same = _mm_and_si128(same, _mm_cmpeq_epi32(ay, _mm_cvttps_epi32(_mm_mul_ps(mHi, q.Vy))));
    same = _mm_and_si128(same, _mm_cmpeq_epi32(az, _mm_cvttps_epi32(_mm_mul_ps(mHi, q.Vz))));
    // angle = trunc(double(I * 21600) / pi), the product in float as ComposeGeneralEnd has it.
    const __m128 k21600 = _mm_set1_ps(21600.0f);
    const __m128d kInvPi = _mm_set1_pd(0.3183098861837907);
    // _mm_cvtps_pd widens only the low two floats, so the upper pair is moved down and converted
    // separately, and the two halves are joined again.
    auto Angle = [&](__m128 I) {
        const __m128 f = _mm_mul_ps(_mm_xor_ps(I, sign), k21600);
        const __m128i lo = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(f), kInvPi));
        const __m128i hi = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(f, f)), kInvPi));
        return _mm_unpacklo_epi64(lo, hi);
    };
    const __m128i angle = Angle(b.iLo);
    // If one end gives 5399.9998 and the other 5400.0001, the truncated angles are 5399 and 5400:
    // the lane does not count as settled and is computed again with acosf.
    same = _mm_and_si128(same, _mm_cmpeq_epi32(angle, Angle(b.iHi)));
    // Lanes back into points: (x, y, z, angle) per lane, twelve bytes of each stored.
    __m128 px = _mm_castsi128_ps(ax), py = _mm_castsi128_ps(ay), pz = _mm_castsi128_ps(az);
    __m128 pa = _mm_castsi128_ps(angle);
    _MM_TRANSPOSE4_PS(px, py, pz, pa);
    _mm_storeu_ps(reinterpret_cast<float*>(pAxes), px);
    _mm_storeu_ps(reinterpret_cast<float*>(pAxes + 1), py);
    _mm_storeu_ps(reinterpret_cast<float*>(pAxes + 2), pz);
    _mm_storel_pi(reinterpret_cast<__m64*>(pAxes + 3), pa);
    _mm_store_ss(reinterpret_cast<float*>(pAxes + 3) + 2, _mm_movehl_ps(pa, pa));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pAngles), angle);
    return _mm_movemask_ps(_mm_and_ps(ok, _mm_castsi128_ps(same)));
}

} // namespace

// Writes for each i the composition of pFirst[i] followed by r2, equal to ComposeRotation on that
// pair. The outputs must not overlap pFirst: unsettled lanes are written provisionally and then
// recomputed from pFirst after the whole run has been stored.
void ComposeRotations(const PreparedRotation* pFirst, size_t n, const PreparedRotation& r2, Point* pAxes,
                      int32_t* pAngles)
{
    // A vertical or zero turn leaves most compositions to the cases without trigonometry.
    const bool bGeneral = !AlongZ(r2.axis) && ModTurn(r2.angle) != 0;
    size_t k = 0;
    if (bGeneral) {
        // Runs of quads, each step over the run, then the lanes left (a start of no turn,
        // near-parallel axes, bounds that straddle an integer) one by one.
        constexpr size_t nRun = 16;
        Compose4 aQuad[nRun];
        Tamb::ArcBounds4 aBounds[nRun];
        int aLeft[nRun];
        while (k + 4 <= n) {
            // A run covers at most 64 rotations. For n = 70 the first run takes 16 quads, the
            // second takes 1, and the last 2 rotations go through the scalar loop.
            const size_t nQuads = (n - k) / 4 < nRun ? (n - k) / 4 : nRun;
            for (size_t q = 0; q < nQuads; ++q)
                ComposeStart4(pFirst + k + 4 * q, r2, aQuad[q]);
            for (size_t q = 0; q < nQuads; ++q)
                aBounds[q] = Tamb::ArcCosSinBounds4(aQuad[q].W);
            for (size_t q = 0; q < nQuads; ++q) {
                const PreparedRotation* r1 = pFirst + k + 4 * q;
                // Since r2 is neither vertical nor a zero turn here, a first rotation of whole
                // turns is the one case without trigonometry that remains. Its lane must be redone
                // even if the bounds settled it, because the answer is then r2's own axis and
                // angle.
                int nPlain = 0;
                for (int j = 0; j < 4; ++j)
                    nPlain |= int(ModTurn(r1[j].angle) == 0) << j;
                aLeft[q] = (~ComposeEnd4(aQuad[q], aBounds[q], pAxes + k + 4 * q, pAngles + k + 4 * q) & 15) | nPlain;
            }
            // nLeft &= nLeft - 1 clears the lowest set bit and __builtin_ctz finds its lane: 1010
            // in binary redoes lane 1, then lane 3. The loop condition keeps zero away from
            // __builtin_ctz, which is undefined for it.
            for (size_t q = 0; q < nQuads; ++q)
                for (int nLeft = aLeft[q]; nLeft != 0; nLeft &= nLeft - 1) {
                    const size_t i = k + 4 * q + size_t(__builtin_ctz(unsigned(nLeft)));
                    ComposeRotation(pFirst[i], r2, pAxes[i], pAngles[i]);
                }
            k += 4 * nQuads;
        }
    }
    for (; k < n; ++k)
        ComposeRotation(pFirst[k], r2, pAxes[k], pAngles[k]);
}

// The casts to 16 bits rely on ranges: the axis is either one of the inputs or about 4096 long,
// and the angle is either an input angle or at most a full turn of 21600 in size, below 32767.
AxisAngle16 ComposeAxisAngle16(const AxisAngle16& r1, const AxisAngle16& r2)
{
    Point axis;
    int32_t angle;
    ComposeRotation(r1.angle, Point(r1.x, r1.y, r1.z), r2.angle, Point(r2.x, r2.y, r2.z), axis, angle);
    AxisAngle16 r;
    r.x = int16_t(axis.x);
    r.y = int16_t(axis.y);
    r.z = int16_t(axis.z);
    r.angle = int16_t(angle);
    return r;
}

// Finds the rotation that carries the x, y and z axes to the given directions, any of which may be
// null. The vector at index keeps its direction exactly, the second is bent to a right angle with
// it, and the third is computed; if all three are given, that third one is ignored.
void AxesToAxisAngle(const Point* px, const Point* py, const Point* pz, int index, Point& axis, int32_t& angle)
{
    const Point* given[3] = {px, py, pz};
    // Brings any index into 0..2, negative ones included: -1 gives 2. The three indices add up to
    // 3, which is how the missing one is found below.
    index = ((index % 3) + 3) % 3;
    const int second = given[(index + 1) % 3] ? (index + 1) % 3 : (index + 2) % 3;
    const int missing = 3 - index - second;
    Vec3 v[3] = {};
    if (given[index])
        Vec3Normalize(&v[index], ToVec3(*given[index]));
    if (given[second])
        Vec3Normalize(&v[second], ToVec3(*given[second]));
    // v[k] = v[k+1] x v[k+2] keeps the frame right-handed.
    Vec3Normalize(&v[missing], Vec3Cross(v[(missing + 1) % 3], v[(missing + 2) % 3]));
    // The second vector was only a hint and need not be perpendicular. Rebuilding it from the
    // other two makes the frame orthogonal while v[index] stays as given.
    v[second] = Vec3Cross(v[(second + 1) % 3], v[(second + 2) % 3]);

    const float m00 = v[0].x, m01 = v[0].y, m02 = v[0].z;
    const float m10 = v[1].x, m11 = v[1].y, m12 = v[1].z;
    const float m20 = v[2].x, m21 = v[2].y, m22 = v[2].z;
    // The differences across the diagonal are twice the sine of the angle times the axis. When all
    // are near zero the turn is either none or a half turn, and they no longer show an axis.
    if (fabsf(m01 - m10) < 0.01f && fabsf(m02 - m20) < 0.01f && fabsf(m12 - m21) < 0.01f) {
        if (fabsf(m01 + m10) < 0.1f && fabsf(m02 + m20) < 0.1f && fabsf(m12 + m21) < 0.1f &&
            fabsf(m00 + m11 + m22 - 3.0f) < 0.1f) {
            axis = Point(4096, 0, 0);
            angle = 0;
            return;
        }
        // A half turn: the axis from the symmetric part.
        const float xx = (m00 + 1.0f) / 2.0f, yy = (m11 + 1.0f) / 2.0f, zz = (m22 + 1.0f) / 2.0f;
        const float xy = (m01 + m10) / 4.0f, xz = (m02 + m20) / 4.0f, yz = (m12 + m21) / 4.0f;
        float x, y, z;
        // For a half turn xx, yy and zz are the squares of the unit axis and add up to 1, so the
        // largest is at least 1/3 and its root is a sound divisor for the other two. With m00 = 1
        // and m11 = m22 = -1, xx is 1 and the axis is (4096, 0, 0).
        if (xx > yy && xx > zz) {
            if (xx < 0.01f) {
                x = 0.0f;
                y = z = 0.7071f;
            } else {
                x = sqrtf(xx);
                y = xy / x;
                z = xz / x;
            }
        } else if (yy > zz) {
            if (yy < 0.01f) {
                y = 0.0f;
                x = z = 0.7071f;
            } else {
                y = sqrtf(yy);
                x = xy / y;
                z = yz / y;
            }
        } else {
            if (zz < 0.01f) {
                z = 0.0f;
                x = y = 0.7071f;
            } else {
                z = sqrtf(zz);
                x = xz / z;
                y = yz / z;
            }
        }
        axis = Point(TruncToInt32(x * 4096.0f), TruncToInt32(y * 4096.0f), TruncToInt32(z * 4096.0f));
        angle = 10800;
        return;
    }
    const float d0 = m12 - m21, d1 = m20 - m02, d2 = m01 - m10;
    float S = sqrtf(d0 * d0 + d1 * d1 + d2 * d2);
    if (fabsf(S) < 0.001f)
        S = 1.0f;
    axis = Point(TruncToInt32(d0 / S * 4096.0f), TruncToInt32(d1 / S * 4096.0f), TruncToInt32(d2 / S * 4096.0f));
    // The trace is 1 + 2 * cos(angle), so the angle lies in 0..10800 and the axis alone carries
    // the direction. The cast back to float rounds before the truncation: 5399.9999 becomes 5400
    // instead of 5399.
    const float a = acosf((m00 + m11 + m22 - 1.0f) * 0.5f) * 60.0f;
    angle = TruncToInt32(float(double(a) * 57.29577951308232));
}

// Finds the rotation that takes axis id (2 for y, 3 for z, otherwise x; negative for the opposite
// direction) to v. A second direction fixes the roll about v, for x and y the upward one where
// possible. For id 1 and v = (0, 100, 0) the result is 5400 about (0, 0, 4096).
void AxisToVectorRotation(int id, const Point& vIn, Point& axis, int32_t& angle)
{
    Point v = vIn;
    if (v.x == 0 && v.y == 0 && (v.z == 0 || !v.Is3D())) {
        axis = Point(0, 0, 4096);
        angle = 0;
        return;
    }
    // Taking the negative axis to v is the same as taking the positive axis to -v.
    if (id < 0) {
        id = -id;
        v = -v;
    }
    const Point U(0, 0, 4096), X(4096, 0, 0), Y(0, 4096, 0);
    bool bUp = false;
    if (id == 2) {
        // The upward hint would be parallel to a vertical v, and their cross product would have no
        // length to normalize, so another axis is held instead.
        if (v.x == 0 && v.y == 0) {
            AxesToAxisAngle(&X, &v, nullptr, 1, axis, angle);
        } else {
            AxesToAxisAngle(nullptr, &v, &U, 1, axis, angle);
            bUp = true;
        }
    } else if (id == 3) {
        if (v.y == 0 && v.z == 0)
            AxesToAxisAngle(nullptr, &Y, &v, 2, axis, angle);
        else
            AxesToAxisAngle(&X, nullptr, &v, 2, axis, angle);
    } else {
        if (v.x == 0 && v.y == 0) {
            AxesToAxisAngle(&v, &Y, nullptr, 0, axis, angle);
        } else {
            AxesToAxisAngle(&v, nullptr, &U, 0, axis, angle);
            bUp = true;
        }
    }
    // AxesToAxisAngle reports no turn with the x axis. Where the upward direction was held, the
    // vertical axis is returned instead, which also lets later compositions take the vertical
    // path.
    if (bUp && angle == 0)
        axis = U;
}

// Moves along the arc from p to q, with t = 0 at p and 4096 at q. The result is a direction about
// 4096 long, except in the early returns, which hand back p or q at its own length. For
// perpendicular unit directions and t = 2048, e = 5400, a = 2700 and both weights are 2896.
Point SlerpDirection(const Point& p, const Point& q, int32_t t)
{
    const Point p3(p.x, p.y, p.Is3D() ? p.z : 0), q3(q.x, q.y, q.Is3D() ? q.z : 0);
    Point na, nb;
    if (Point::Normalize(p3, na.x, na.y, na.z) == 0 || Point::Normalize(q3, nb.x, nb.y, nb.z) == 0)
        return p;
    const int32_t d = (na.x * nb.x + na.y * nb.y + na.z * nb.z) / 4096;
    // Parallel directions need no arc and opposite ones have no single arc. Both would also make
    // se, the divisor below, zero.
    if (d < -4095 || d > 4095)
        return q;
    const int32_t e = Tamb::Acos(d);
    const int32_t a = int32_t(int64_t(t) * e / 4096);
    const int32_t se = Tamb::Sin(e);
    const int64_t g = int64_t(Tamb::Sin(e - a)) * 4096 / se;
    const int64_t h = int64_t(Tamb::Sin(a)) * 4096 / se;
    return Point(int32_t((na.x * g + nb.x * h) / 4096), int32_t((na.y * g + nb.y * h) / 4096),
                 int32_t((na.z * g + nb.z * h) / 4096));
}

// Takes the arc cosine of dot * 4096 / (|p| * |q|). A zero vector gives 0. The dot product is
// summed in 32 bits with wrapping, so it is exact only while the full sum fits int32.
int32_t AngleBetweenVectors(const Point& p, const Point& q, bool b2D)
{
    const uint64_t lp = p.Length2(), lq = q.Length2();
    if (lp == 0 || lq == 0)
        return 0;
    // For long vectors the product of the squared lengths passes 64 bits (and may wrap to 0):
    // then the root is taken of each factor.
    int64_t f;
    if (lq > UINT64_MAX / lp) {
        const unsigned __int128 r = (unsigned __int128)Tamb::IntSqrt64(lp) * Tamb::IntSqrt64(lq);
        f = r > (unsigned __int128)INT64_MAX ? INT64_MAX : int64_t(r);
    } else {
        f = int64_t(Tamb::IntSqrt64(lp * lq));
    }
    int32_t dot = Tamb::WrapAdd(Tamb::WrapMul(p.x, q.x), Tamb::WrapMul(p.y, q.y));
    if (!b2D && p.Is3D() && q.Is3D())
        dot = Tamb::WrapAdd(dot, Tamb::WrapMul(p.z, q.z));
    const int64_t n = int64_t(dot) * 4096;
    // Half the divisor is added away from zero, so the quotient is rounded. Even with f at
    // INT64_MAX, h is below 2^62 and n within 2^43, so the sum cannot overflow.
    const int64_t h = f / 2;
    const int64_t c = n < 0 ? (n - h) / f : (n + h) / f;
    return Tamb::Acos(int32_t(c));
}

// d and alt are the two ways round from p to q, a full turn apart, and the shorter one wins. At
// exactly half a turn the positive one is taken, so directions 0 and 10800 give 10800 in either
// order.
int32_t SignedAngleBetween2D(const Point& p, const Point& q)
{
    const int32_t a1 = Tamb::Atan2(p.y, p.x), a2 = Tamb::Atan2(q.y, q.x);
    const int32_t d = a2 - a1;
    const int32_t alt = a1 > a2 ? d + 21600 : d - 21600;
    const int32_t ad = d < 0 ? -d : d, aalt = alt < 0 ? -alt : alt;
    if (ad != aalt)
        return ad < aalt ? d : alt;
    return d > alt ? d : alt;
}

// ---- Bounds of turned boxes ----

namespace {

// Starts inverted, so the first point added sets both ends. The 64-bit fields leave room for the +
// 1 that the box builders put on the maximum.
struct Bounds
{
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, z0 = INT64_MAX;
    int64_t x1 = INT64_MIN, y1 = INT64_MIN, z1 = INT64_MIN;

    void Add(int64_t x, int64_t y, int64_t z = 0)
    {
        x0 = x < x0 ? x : x0;
        y0 = y < y0 ? y : y0;
        z0 = z < z0 ? z : z0;
        x1 = x > x1 ? x : x1;
        y1 = y > y1 ? y : y1;
        z1 = z > z1 ? z : z1;
    }
};

// Corners min or max - 1 on each axis; a turned 3D box gives the bounds of all eight.
template <class TTurn>
Box TurnCorners(const Box& box, bool b3D, TTurn turn)
{
    // A box's max is exclusive, so the last cell inside is max - 1. Turning inclusive corners and
    // adding 1 afterward keeps sizes right: 0..10 with no turn gives corners 0 and 9, then 0..10
    // again.
    const int32_t xs[2] = {box.min.x, Tamb::WrapSub(box.max.x, 1)};
    const int32_t ys[2] = {box.min.y, Tamb::WrapSub(box.max.y, 1)};
    const int32_t zs[2] = {b3D ? box.min.z : 0, b3D ? Tamb::WrapSub(box.max.z, 1) : 0};
    Bounds b;
    for (int k = 0; k < (b3D ? 2 : 1); ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const Point r = turn(Point(xs[i], ys[j], zs[k]));
                b.Add(r.x, r.y, r.z);
            }
    if (b3D)
        return Box(Point(int32_t(b.x0), int32_t(b.y0), int32_t(b.z0)),
                   Point(int32_t(b.x1 + 1), int32_t(b.y1 + 1), int32_t(b.z1 + 1)));
    return Box(Point(int32_t(b.x0), int32_t(b.y0)), Point(int32_t(b.x1 + 1), int32_t(b.y1 + 1)));
}

// For vertical axes: four corners are enough, and min.z and max.z are copied as they are, so the
// box stays 2D or 3D as it was.
template <class TTurn>
Box TurnCornersFlat(const Box& box, TTurn turn)
{
    const int32_t xs[2] = {box.min.x, Tamb::WrapSub(box.max.x, 1)};
    const int32_t ys[2] = {box.min.y, Tamb::WrapSub(box.max.y, 1)};
    Bounds b;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            int64_t x, y;
            turn(xs[i], ys[j], x, y);
            b.Add(x, y);
        }
    return Box(Point(int32_t(b.x0), int32_t(b.y0), box.min.z), Point(int32_t(b.x1 + 1), int32_t(b.y1 + 1), box.max.z));
}

} // namespace

// Turns the box about its own centre, unlike RotateBoxFixed, which turns about the origin. Centre
// and extents are kept doubled so that half units survive until the final division. For x 0..10, y
// 0..4 and a quarter turn, W = 9, H = 3, ex = 3, ey = 9, cx = 9 and cy = 3, which gives x 3..7 and
// y -3..7.
Box RotateBox2D(const Box& box, int32_t s, int32_t c)
{
    const int64_t W = int64_t(box.max.x) - box.min.x - 1, H = int64_t(box.max.y) - box.min.y - 1;
    auto abs64 = [](int64_t v) { return v < 0 ? -v : v; };
    const int64_t ex1 = abs64(R4096(W * c + H * s)), ex2 = abs64(R4096(W * c - H * s));
    const int64_t ey1 = abs64(R4096(W * s - H * c)), ey2 = abs64(R4096(W * s + H * c));
    const int64_t ex = ex1 > ex2 ? ex1 : ex2, ey = ey1 > ey2 ? ey1 : ey2;
    const int64_t cx = int64_t(box.min.x) + box.max.x - 1, cy = int64_t(box.min.y) + box.max.y - 1;
    return Box(Point(int32_t((cx - ex) / 2), int32_t((cy - ey) / 2), box.min.z),
               Point(int32_t((cx + ex) / 2 + 1), int32_t((cy + ey) / 2 + 1), box.max.z));
}

// The vertical path rounds to nearest through R4096, while a tilted axis goes through
// RotateAroundAxisFixed, which truncates.
Box RotateBoxFixed(const Box& box, const Point& axis, int32_t s, int32_t c)
{
    if (!AlongZ(axis))
        return TurnCorners(box, box.Is3D(), [&](const Point& p) { return RotateAroundAxisFixed(p, axis, s, c); });
    const int64_t sp = axis.z < 0 ? -int64_t(s) : int64_t(s);
    return TurnCornersFlat(box, [&](int64_t x, int64_t y, int64_t& ox, int64_t& oy) {
        ox = R4096(c * x - sp * y);
        oy = R4096(sp * x + c * y);
    });
}

// The result is complete before it is assigned, so out may be the same object as box.
Box& RotateBox2D(Box& out, const Box& box, int32_t s, int32_t c) { return out = RotateBox2D(box, s, c); }

Box RotateBoxByAngle2D(const Box& box, int32_t angle)
{
    int32_t s, c;
    Tamb::SinCos(Tamb::ReduceAngle(angle), s, c);
    return RotateBox2D(box, s, c);
}

Box& RotateBoxFixed(Box& out, const Box& box, const Point& axis, int32_t s, int32_t c)
{
    return out = RotateBoxFixed(box, axis, s, c);
}

namespace Tamb {

// Float counterpart of RotateBoxFixed, about the origin as well. The vertical path rounds half
// away from zero; coordinates beyond 2^24 lose their lowest bits in the conversion to float.
Box RotateBox(const Box& box, const Point& axis, float s, float c)
{
    if (!AlongZ(axis))
        return TurnCorners(box, box.Is3D(), [&](const Point& p) { return RotateAroundAxis(p, axis, s, c); });
    const float sp = axis.z < 0 ? -s : s;
    return TurnCornersFlat(box, [&](int64_t x, int64_t y, int64_t& ox, int64_t& oy) {
        const float fx = float(x), fy = float(y);
        ox = RoundHalfAway(c * fx - sp * fy);
        oy = RoundHalfAway(c * fy + sp * fx);
    });
}

Box& RotateBox(Box& out, const Box& box, const Point& axis, float s, float c) { return out = RotateBox(box, axis, s, c); }

Box RotateBoxByAngle(const Box& box, const Point& axis, int32_t angle)
{
    float s, c;
    SinCosF(angle, s, c);
    return RotateBox(box, axis, s, c);
}

} // namespace Tamb
