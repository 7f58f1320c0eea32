// Integer rotations: points turned in the plane or about integer axes (float and fixed-point
// forms), conversions between axis-angle, roll/pitch/yaw and quaternions, composition of
// rotations, angles between directions, and the bounds of turned boxes. Angles are arc-minutes;
// axes are integer vectors of any length, results normalised to 4096.
#pragma once

#include <cstddef>
#include <cstdint>

#include "math/mathFixed.h"
#include "math/mathFloat.h"
#include "math/mathPoint.h"

// A packed rotation: axis x, y, z and the angle in arc-minutes.
struct AxisAngle16
{
    int16_t x = 0;
    int16_t y = 0;
    int16_t z = 0;
    int16_t angle = 0;
};

Tamb::Point RotatePoint2D(const Tamb::Point& p, int32_t angle);
Tamb::Point RotateAroundAxis(const Tamb::Point& p, const Tamb::Point& axis, float s, float c);
// One turn about an axis for many points (an orbit of a group): the axis's work done once.
struct AxisTurn
{
    bool bAlongZ = false; // then m[0][0] is the cosine, m[0][1] the sine (signed by the axis)
    float m[3][3] = {};
};
AxisTurn PrepareAxisTurn(const Tamb::Point& axis, float s, float c);
// Inline: a group's orbit runs it once per object.
inline Tamb::Point RotateAroundAxis(const Tamb::Point& p, const AxisTurn& turn)
{
    const float x = float(p.x), y = float(p.y);
    const auto& m = turn.m;
    if (turn.bAlongZ) {
        const float c = m[0][0], s = m[0][1];
        return Tamb::Point(Tamb::TruncToInt32(x * c - y * s), Tamb::TruncToInt32(y * c + x * s), p.z);
    }
    const float z = float(p.z);
    const float nx = (m[0][0] * x + m[0][1] * y) + m[0][2] * z;
    const float ny = (m[1][1] * y + m[1][0] * x) + m[1][2] * z;
    const float nz = (m[2][0] * x + m[2][1] * y) + m[2][2] * z;
    return Tamb::Point(Tamb::TruncToInt32(nx), Tamb::TruncToInt32(ny), Tamb::TruncToInt32(nz));
}
// The same turn of n points, four at a time with the same operations (out may be p itself).
void RotateAroundAxis(const Tamb::Point* p, size_t n, const AxisTurn& turn, Tamb::Point* out);
Tamb::Point RotateAroundAxisByAngle(const Tamb::Point& p, const Tamb::Point& axis, int32_t angle);
Tamb::Point RotateAroundAxisFixed(const Tamb::Point& p, const Tamb::Point& axis, int32_t s, int32_t c);

Tamb::Quaternion QuaternionFromAxisAngle(const Tamb::Point& axis, int32_t angle);
// The axis comes back with a non-negative z (axis and angle negated when needed).
void QuaternionToAxisAngle(const Tamb::Quaternion& q, Tamb::Point& axis, int32_t& angle);
Tamb::Quaternion QuaternionFromRollPitchYaw(int32_t roll, int32_t pitch, int32_t yaw);
void QuaternionToRollPitchYaw(const Tamb::Quaternion& q, int32_t& roll, int32_t& pitch, int32_t& yaw);

// Rotation 1 followed by rotation 2.
void ComposeRotation(int32_t angle1, const Tamb::Point& axis1, int32_t angle2, const Tamb::Point& axis2,
                     Tamb::Point& axis, int32_t& angle);
// A rotation with its unit axis and half-angle sine and cosine, for composing one rotation with
// many (a group turn keeps each start rotation so); the result is ComposeRotation's.
struct PreparedRotation
{
    int32_t angle = 0;
    Tamb::Point axis;
    Vec3 unit{0.0f, 0.0f, 0.0f};
    float s = 0.0f, c = 1.0f;
};
PreparedRotation PrepareRotation(int32_t angle, const Tamb::Point& axis);
void ComposeRotation(const PreparedRotation& r1, const PreparedRotation& r2, Tamb::Point& axis, int32_t& angle);
// ComposeRotation of each of n rotations with r2 (the same results), the trigonometry of several
// rotations overlapping.
void ComposeRotations(const PreparedRotation* pFirst, size_t n, const PreparedRotation& r2, Tamb::Point* pAxes,
                      int32_t* pAngles);
AxisAngle16 ComposeAxisAngle16(const AxisAngle16& r1, const AxisAngle16& r2);

// Writes or reads the four fields in order through a persist stream; returns the first error
// text or null. Generic over the stream so that any stream with PersistInt16 serves.
template <class TStream>
const char* PersistAxisAngle16(AxisAngle16& r, TStream* stream)
{
    if (const char* err = stream->PersistInt16(&r.x))
        return err;
    if (const char* err = stream->PersistInt16(&r.y))
        return err;
    if (const char* err = stream->PersistInt16(&r.z))
        return err;
    return stream->PersistInt16(&r.angle);
}

// Two of the three axis images (null for the missing one); index names the primary one (0..2),
// whose direction is kept exactly. A 2D vector counts as having height 0.
void AxesToAxisAngle(const Tamb::Point* px, const Tamb::Point* py, const Tamb::Point* pz, int index,
                     Tamb::Point& axis, int32_t& angle);
// The rotation that turns coordinate axis id (1 x, 2 y, 3 z; negative for the reversed axis) onto v.
void AxisToVectorRotation(int id, const Tamb::Point& v, Tamb::Point& axis, int32_t& angle);

// Direction of length 4096 between p and q at fraction t (scale 4096).
Tamb::Point SlerpDirection(const Tamb::Point& p, const Tamb::Point& q, int32_t t);
int32_t AngleBetweenVectors(const Tamb::Point& p, const Tamb::Point& q, bool b2D);
int32_t SignedAngleBetween2D(const Tamb::Point& p, const Tamb::Point& q);

// Bounds of turned boxes (max exclusive).
Tamb::Box RotateBox2D(const Tamb::Box& box, int32_t s, int32_t c);
Tamb::Box RotateBoxFixed(const Tamb::Box& box, const Tamb::Point& axis, int32_t s, int32_t c);
Tamb::Box& RotateBox2D(Tamb::Box& out, const Tamb::Box& box, int32_t s, int32_t c);
// The bounds of the 2D box turned by the angle (reduced into 0..21599) with table sines.
Tamb::Box RotateBoxByAngle2D(const Tamb::Box& box, int32_t angle);
Tamb::Box& RotateBoxFixed(Tamb::Box& out, const Tamb::Box& box, const Tamb::Point& axis, int32_t s, int32_t c);

namespace Tamb {

Box RotateBox(const Box& box, const Point& axis, float s, float c);
Box& RotateBox(Box& out, const Box& box, const Point& axis, float s, float c);
Box RotateBoxByAngle(const Box& box, const Point& axis, int32_t angle);

} // namespace Tamb
