// Single-precision vectors, 4x4 matrices, planes and quaternions of the renderer, cameras and
// editor. Matrices are row-major with row vectors multiplied on the left (translation in row 3);
// angles are radians. Every function writes its output (given first) and returns it, or null
// where stated; the output may be one of the inputs.
// Two quaternion layouts live side by side and are never mixed: QuaternionXYZW (renderer) and
// Tamb::Quaternion {w, x, y, z} (engine and scripts).
#pragma once

#include <cstdint>

#include "math/mathPoint.h"

struct Vec2
{
    float x, y;
};

struct Vec3
{
    float x, y, z;
};

struct Vec4
{
    float x, y, z, w;
};

struct Matrix4x4
{
    float m[4][4];
};

// a*x + b*y + c*z + d = 0 on the plane.
struct Plane
{
    float a, b, c, d;
};

struct QuaternionXYZW
{
    float x, y, z, w;
};

// Depth range of a viewport.
struct DepthRange
{
    float zmin, zmax;
};

namespace Tamb {

struct Quaternion
{
    float w = 1.0f;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr bool operator==(const Quaternion&) const = default;
};

} // namespace Tamb

// Vectors
Vec2* Vec2Normalize(Vec2* out, const Vec2& v);
Vec3* Vec3Normalize(Vec3* out, const Vec3& v);
float Vec3NormalizeReturnLength(Vec3* v);
// The transforms (below, inline: the cameras, pickers and gizmos run them per point).
inline Vec3* Vec3TransformCoord(Vec3* out, const Vec3& v, const Matrix4x4& M);
inline Vec3* Vec3TransformNormal(Vec3* out, const Vec3& v, const Matrix4x4& M);
inline Vec4* Vec3Transform(Vec4* out, const Vec3& v, const Matrix4x4& M);
inline Vec4* Vec4Transform(Vec4* out, const Vec4& v, const Matrix4x4& M);
Vec4* Vec4MulMatrix(Vec4* out, const Vec4& v, const Matrix4x4& M);
Vec4* Vec4Cross(Vec4* out, const Vec4& u, const Vec4& v, const Vec4& w);
Vec3* Vec3Hermite(Vec3* out, const Vec3& p1, const Vec3& t1, const Vec3& p2, const Vec3& t2, float s);
Vec3* Vec3CatmullRom(Vec3* out, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, float s);
// The viewport uses min.x, min.y, max.x, max.y as they are.
Vec3* Vec3Project(Vec3* out, const Vec3& v, const Tamb::Box& viewport, const DepthRange& depth,
                  const Matrix4x4& projection, const Matrix4x4& view, const Matrix4x4& world);
Vec3* Vec3Unproject(Vec3* out, const Vec3& v, const Tamb::Box& viewport, const DepthRange& depth,
                    const Matrix4x4& projection, const Matrix4x4& view, const Matrix4x4& world);

// Matrices
Matrix4x4* MatrixIdentity(Matrix4x4* out);
Matrix4x4* MatrixMultiply(Matrix4x4* out, const Matrix4x4& A, const Matrix4x4& B); // A first, then B
Matrix4x4* MatrixTranspose(Matrix4x4* out, const Matrix4x4& M);
float MatrixDeterminant(const Matrix4x4& M);
// Null (output untouched) when the determinant is 0 or NaN; the determinant is written first.
Matrix4x4* MatrixInverse(Matrix4x4* out, float* determinant, const Matrix4x4& M);
Matrix4x4* MatrixTranslation(Matrix4x4* out, float x, float y, float z);
Matrix4x4* MatrixSetTranslation(Matrix4x4* M, float x, float y, float z);
Matrix4x4* MatrixScaling(Matrix4x4* out, float sx, float sy, float sz);
Matrix4x4* MatrixRotationX(Matrix4x4* out, float angle);
Matrix4x4* MatrixRotationY(Matrix4x4* out, float angle);
Matrix4x4* MatrixRotationZ(Matrix4x4* out, float angle);
Matrix4x4* MatrixRotationAxis(Matrix4x4* out, const Vec3& axis, float angle);
Matrix4x4* MatrixFromQuaternion(Matrix4x4* out, const QuaternionXYZW& q);
Matrix4x4* MatrixLookAt(Matrix4x4* out, const Vec3& eye, const Vec3& target, const Vec3& up);
Matrix4x4* MatrixPerspectiveFov(Matrix4x4* out, float fovY, float aspect, float zn, float zf);
Matrix4x4* MatrixOrtho(Matrix4x4* out, float w, float h, float zn, float zf);

// Planes
Plane* PlaneFromPoints(Plane* out, const Vec3& p1, const Vec3& p2, const Vec3& p3);
Plane* PlaneFromPointNormal(Plane* out, const Vec3& point, const Vec3& normal);
Plane* PlaneNormalize(Plane* out, const Plane& p);
// Null (output untouched) when the line is parallel to the plane.
Vec3* PlaneIntersectLine(Vec3* out, const Plane& p, const Vec3& p1, const Vec3& p2);

// Renderer quaternions
QuaternionXYZW* QuaternionMultiplyXYZW(QuaternionXYZW* out, const QuaternionXYZW& q1, const QuaternionXYZW& q2);
QuaternionXYZW* QuaternionNormalizeXYZW(QuaternionXYZW* out, const QuaternionXYZW& q);
QuaternionXYZW* QuaternionFromMatrix(QuaternionXYZW* out, const Matrix4x4& M);
float QuaternionToAxisAngleXYZW(const QuaternionXYZW& q, Vec3* axis, float* angle);

// Engine quaternions
Tamb::Quaternion* QuaternionMultiply(Tamb::Quaternion* out, const Tamb::Quaternion& a, const Tamb::Quaternion& b);
Tamb::Quaternion QuaternionNormalized(const Tamb::Quaternion& q);
Tamb::Quaternion* QuaternionNormalize(Tamb::Quaternion* q);
Tamb::Point QuaternionRotatePoint(const Tamb::Quaternion& q, const Tamb::Point& p);

// Small helpers shared by the float code.
inline Vec3 Vec3Sub(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 Vec3Add(const Vec3& a, const Vec3& b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 Vec3Cross(const Vec3& a, const Vec3& b)
{
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Vec3Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Vec4* Vec3Transform(Vec4* out, const Vec3& v, const Matrix4x4& M)
{
    const Vec3 i = v;
    const auto& m = M.m;
    *out = Vec4{i.x * m[0][0] + i.y * m[1][0] + i.z * m[2][0] + m[3][0],
                i.x * m[0][1] + i.y * m[1][1] + i.z * m[2][1] + m[3][1],
                i.x * m[0][2] + i.y * m[1][2] + i.z * m[2][2] + m[3][2],
                i.x * m[0][3] + i.y * m[1][3] + i.z * m[2][3] + m[3][3]};
    return out;
}

inline Vec3* Vec3TransformCoord(Vec3* out, const Vec3& v, const Matrix4x4& M)
{
    Vec4 t;
    Vec3Transform(&t, v, M);
    const float k = t.w == 1.0f ? t.w : 1.0f / t.w;
    *out = Vec3{t.x * k, t.y * k, t.z * k};
    return out;
}

inline Vec3* Vec3TransformNormal(Vec3* out, const Vec3& v, const Matrix4x4& M)
{
    const Vec3 i = v;
    const auto& m = M.m;
    *out = Vec3{i.x * m[0][0] + i.y * m[1][0] + i.z * m[2][0], i.x * m[0][1] + i.y * m[1][1] + i.z * m[2][1],
                i.x * m[0][2] + i.y * m[1][2] + i.z * m[2][2]};
    return out;
}

inline Vec4* Vec4Transform(Vec4* out, const Vec4& v, const Matrix4x4& M)
{
    const Vec4 i = v;
    const auto& m = M.m;
    *out = Vec4{i.x * m[0][0] + i.y * m[1][0] + i.z * m[2][0] + i.w * m[3][0],
                i.x * m[0][1] + i.y * m[1][1] + i.z * m[2][1] + i.w * m[3][1],
                i.x * m[0][2] + i.y * m[1][2] + i.z * m[2][2] + i.w * m[3][2],
                i.x * m[0][3] + i.y * m[1][3] + i.z * m[2][3] + i.w * m[3][3]};
    return out;
}
