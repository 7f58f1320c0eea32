// Four-lane float kernels for animation: quaternions (x, y, z, w), points with a spare lane and
// matrix rows. Every lane is computed by the same fixed formulas (including the arctangent and
// sine), so sampling rounds the same way on every build.
#pragma once

#include <cstdint>

#include "Tamb/math/mathFloat.h"

namespace Vell {

// The renderer's four-float vector (x, y, z, w are lanes 0 to 3), shared with the math library.
using Vec4 = ::Vec4;

// Lane i (0 to 3) of a vector.
float GetLane(const Vec4& v, int i);
void SetLane(Vec4& v, int i, float f);

struct Mat4
{
    Vec4 r[4]; // rows; points are row vectors (p x M)
};

Vec4 Vec4Zero();
Vec4 Vec4Splat(float s);
Vec4 Vec4SplatX(Vec4 a);
Vec4 Vec4SplatY(Vec4 a);
Vec4 Vec4Load(const void* p);
Vec4 Vec4LoadScalar(const void* p);
Vec4 Vec4LoadU16(const void* p);
Vec4 Vec4Add(Vec4 a, Vec4 b);
Vec4 Vec4Sub(Vec4 a, Vec4 b);
Vec4 Vec4Scale(Vec4 a, float s);
Vec4 Vec4Abs(Vec4 a);
Vec4 Vec4Reciprocal(Vec4 a);
Vec4 Vec4Dot(Vec4 a, Vec4 b);
Vec4 Vec4Lerp(Vec4 a, Vec4 b, float t);
Vec4 Vec4Normalize(Vec4 a);
Vec4 Vec4Round(Vec4 a);
Vec4 Vec4WrapAngle(Vec4 a);
Vec4 Vec4Atan(Vec4 x);
Vec4 Vec4Atan2(Vec4 y, Vec4 x);
Vec4 Vec4Sin(Vec4 x);
// Masks: all-ones lanes where the test holds.
Vec4 Vec4IsInf(Vec4 a);
Vec4 Vec4Less(Vec4 a, Vec4 b);
Vec4 Vec4EqualBits(Vec4 a, Vec4 b);
// b where the mask is set, a elsewhere.
Vec4 Vec4Select(Vec4 a, Vec4 b, Vec4 mask);
// Not normalized; callers normalize.
Vec4 Vec4Slerp(Vec4 a, Vec4 b, float t);
// t taken from lane 0 (lanes 0 and 1 hold it).
Vec4 Vec4Slerp(Vec4 a, Vec4 b, Vec4 t);
Mat4 Mat4Multiply(const Mat4& a, const Mat4& b);
int32_t HighestBit(uint32_t n);
Vec4 QuatFromAxisAngle(Vec4 axis, float fAngle);
Vec4 Vec3RejectFromAxis(Vec4 v, Vec4 n);

} // namespace Vell
