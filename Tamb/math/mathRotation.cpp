#include "math/mathRotation.h"

#include <cmath>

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

inline int32_t RoundHalfAway(float f) { return TruncToInt32(f >= 0.0f ? f + 0.5f : f - 0.5f); }

inline int32_t ModTurn(int32_t a) { return a % Tamb::nFullTurn; }

inline float ZOrZero(const Point& p) { return p.Is3D() ? float(p.z) : 0.0f; }

inline Vec3 ToVec3(const Point& p) { return Vec3{float(p.x), float(p.y), ZOrZero(p)}; }

inline bool AlongZ(const Point& axis) { return axis.x == 0 && axis.y == 0; }

} // namespace

Point RotatePoint2D(const Point& p, int32_t angle)
{
    int32_t s, c;
    Tamb::SinCos(angle, s, c);
    const int64_t x = p.x, y = p.y;
    return Point(int32_t(R4096(x * c - y * s)), int32_t(R4096(x * s + y * c)), p.z);
}

AxisTurn PrepareAxisTurn(const Point& axis, float s, float c)
{
    AxisTurn r;
    if (AlongZ(axis)) {
        r.bAlongZ = true;
        r.m[0][0] = c;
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

Point RotateAroundAxis(const Point& p, const Point& axis, float s, float c)
{
    return RotateAroundAxis(p, PrepareAxisTurn(axis, s, c));
}

Point RotateAroundAxisByAngle(const Point& p, const Point& axis, int32_t angle)
{
    float s, c;
    Tamb::SinCosF(angle, s, c);
    return RotateAroundAxis(p, axis, s, c);
}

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
    auto T = [t](int64_t a, int64_t b) { return ((a * b) / 4096) * t / 4096; };
    const int64_t m00 = c + T(ux, ux), m11 = c + T(uy, uy), m22 = c + T(uz, uz);
    const int64_t m01 = T(ux, uy) - S * uz / 4096, m10 = T(ux, uy) + S * uz / 4096;
    const int64_t m02 = T(ux, uz) + S * uy / 4096, m20 = T(ux, uz) - S * uy / 4096;
    const int64_t m12 = T(uy, uz) - S * ux / 4096, m21 = T(uy, uz) + S * ux / 4096;
    return Point(int32_t((x * m00 + y * m01 + z * m02) / 4096), int32_t((x * m10 + y * m11 + z * m12) / 4096),
                 int32_t((x * m20 + y * m21 + z * m22) / 4096));
}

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
    const float b = 1.0f - q.w * q.w;
    if (b < 0.000001f) {
        axis = Point(0, 0, 4096);
        angle = 0;
        return;
    }
    angle = RoundHalfAway(acosf(q.w) * kTwiceRadToMin);
    const float k = 4096.0f / sqrtf(b);
    axis = Point(RoundHalfAway(k * q.x), RoundHalfAway(k * q.y), RoundHalfAway(k * q.z));
    if (axis.z < 0) {
        // Wrapping: a quaternion holding NaN rounds its axis to INT32_MIN.
        axis = Point(Tamb::WrapSub(0, axis.x), Tamb::WrapSub(0, axis.y), Tamb::WrapSub(0, axis.z));
        angle = Tamb::WrapSub(0, angle);
    }
}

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

void QuaternionToRollPitchYaw(const Tamb::Quaternion& q, int32_t& roll, int32_t& pitch, int32_t& yaw)
{
    const float w = q.w, x = q.x, y = q.y, z = q.z;
    roll = RoundHalfAway(atan2f(2.0f * w * x + 2.0f * y * z, 1.0f - (2.0f * x * x + 2.0f * y * y)) * kRadToMin);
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
    if (AlongZ(axis1) && AlongZ(axis2)) {
        axis = axis1;
        angle = Tamb::WrapMul(axis1.z, axis2.z) > 0 ? ModTurn(Tamb::WrapAdd(a1, a2)) : ModTurn(Tamb::WrapSub(a1, a2));
        return true;
    }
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
    if (u <= -0.9999f || u >= 0.9999f) {
        // Opposite axes: a1 - a2 is a turn about the first axis (about the second it turns back).
        axis = u > 0.0f ? r2.axis : r1.axis;
        angle = u > 0.0f ? ModTurn(Tamb::WrapAdd(a1, a2)) : ModTurn(Tamb::WrapSub(a1, a2));
        return false;
    }
    const float s1 = r1.s, c1 = r1.c, s2 = r2.s, c2 = r2.c;
    W = c2 * c1 - s2 * s1 * u;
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

void ComposeRotations(const PreparedRotation* pFirst, size_t n, const PreparedRotation& r2, Point* pAxes,
                      int32_t* pAngles)
{
    // Blocks of rotations, each step over the block before the next step.
    constexpr size_t nBlock = 16;
    for (size_t b = 0; b < n; b += nBlock)
    {
        const size_t m = n - b < nBlock ? n - b : nBlock;
        size_t aGeneral[nBlock];
        float W[nBlock], I[nBlock], S[nBlock];
        Vec3 V[nBlock];
        size_t nGeneral = 0;
        for (size_t k = b; k < b + m; ++k)
        {
            const PreparedRotation& r1 = pFirst[k];
            if (!ComposeWithoutTrig(r1.angle, r1.axis, r2.angle, r2.axis, pAxes[k], pAngles[k]) &&
                ComposeGeneralStart(r1, r2, pAxes[k], pAngles[k], W[nGeneral]))
                aGeneral[nGeneral++] = k;
        }
        for (size_t j = 0; j < nGeneral; ++j)
            I[j] = acosf(W[j]);
        for (size_t j = 0; j < nGeneral; ++j)
            V[j] = ComposeGeneralAxis(pFirst[aGeneral[j]], r2, I[j]);
        for (size_t j = 0; j < nGeneral; ++j)
            S[j] = sinf(I[j]);
        for (size_t j = 0; j < nGeneral; ++j)
            ComposeGeneralEnd(V[j], I[j], S[j], pAxes[aGeneral[j]], pAngles[aGeneral[j]]);
    }
}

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

void AxesToAxisAngle(const Point* px, const Point* py, const Point* pz, int index, Point& axis, int32_t& angle)
{
    const Point* given[3] = {px, py, pz};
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
    v[second] = Vec3Cross(v[(second + 1) % 3], v[(second + 2) % 3]);

    const float m00 = v[0].x, m01 = v[0].y, m02 = v[0].z;
    const float m10 = v[1].x, m11 = v[1].y, m12 = v[1].z;
    const float m20 = v[2].x, m21 = v[2].y, m22 = v[2].z;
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
    const float a = acosf((m00 + m11 + m22 - 1.0f) * 0.5f) * 60.0f;
    angle = TruncToInt32(float(double(a) * 57.29577951308232));
}

void AxisToVectorRotation(int id, const Point& vIn, Point& axis, int32_t& angle)
{
    Point v = vIn;
    if (v.x == 0 && v.y == 0 && (v.z == 0 || !v.Is3D())) {
        axis = Point(0, 0, 4096);
        angle = 0;
        return;
    }
    if (id < 0) {
        id = -id;
        v = -v;
    }
    const Point U(0, 0, 4096), X(4096, 0, 0), Y(0, 4096, 0);
    bool bUp = false;
    if (id == 2) {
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
    if (bUp && angle == 0)
        axis = U;
}

Point SlerpDirection(const Point& p, const Point& q, int32_t t)
{
    const Point p3(p.x, p.y, p.Is3D() ? p.z : 0), q3(q.x, q.y, q.Is3D() ? q.z : 0);
    Point na, nb;
    if (Point::Normalize(p3, na.x, na.y, na.z) == 0 || Point::Normalize(q3, nb.x, nb.y, nb.z) == 0)
        return p;
    const int32_t d = (na.x * nb.x + na.y * nb.y + na.z * nb.z) / 4096;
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
    const int64_t h = f / 2;
    const int64_t c = n < 0 ? (n - h) / f : (n + h) / f;
    return Tamb::Acos(int32_t(c));
}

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
