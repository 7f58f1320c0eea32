// Placement of render objects (rotation, position, uniform scale), look-at frames and the
// renderer's float helpers: plane quads, polygon clipping, ray/triangle hits, affine inverses,
// direction from angles, depth reversal and the sag parabola. Row vectors, translation in row 3.
#pragma once

#include <cstdint>

#include "math/mathFloat.h"

struct Transform
{
    float m_aRot[3][3]; // rows r0, r1, r2
    Vec3 m_vPos;        // x is NaN when no position is set
    float m_fScale;

    Transform() { Init(); }

    void Init();
    void ClearPosition();
    bool HasPosition() const;
    void SetPosition(float x, float y, float z);
    void SetScale(float s) { m_fScale = s; }
    void SetRotation(const Matrix4x4& M);
    void SetMatrix(const Matrix4x4& M);
    Matrix4x4* GetMatrix(Matrix4x4* out, bool bIgnoreScale) const;
    Matrix4x4* GetInverseMatrix(Matrix4x4* out, bool bIgnoreScale) const;
    Matrix4x4* GetRotationMatrix(Matrix4x4* out) const;
    Matrix4x4* GetRotationMatrixTransposed(Matrix4x4* out) const;
    Vec3 TransformPoint(const Vec3& p) const;

    // The thirteen floats in order through a persist stream; the first error text or null.
    template <class TStream>
    const char* Persist(TStream* stream)
    {
        float* fields[13] = {&m_aRot[0][0], &m_aRot[0][1], &m_aRot[0][2], &m_aRot[1][0], &m_aRot[1][1],
                             &m_aRot[1][2], &m_aRot[2][0], &m_aRot[2][1], &m_aRot[2][2], &m_vPos.x,
                             &m_vPos.y,     &m_vPos.z,     &m_fScale};
        for (float* f : fields)
            if (const char* err = stream->PersistFloat(f))
                return err;
        return nullptr;
    }
};

struct LookAtFrame
{
    Vec3 right;
    Vec3 up;
    Vec3 forward;
    Vec3 origin;
};

LookAtFrame* BuildLookAtFrame(LookAtFrame* frame, const Vec3& eye, const Vec3& target, const Vec3& up);
// Four corners of a 9999-half-size quad lying in the plane.
Vec3* PlaneToQuad(Vec3 out[4], const Plane& plane);
// Keeps the side where the plane value is above -0.01; out holds up to 2n points.
int ClipPolygonByPlane(const Vec3* points, int n, const Plane& plane, Vec3* out);
bool IntersectRayWithTriangle(const Vec3& origin, const Vec3& dir, const Vec3& c0, const Vec3& c1, const Vec3& c2,
                              Vec3* hit);
Matrix4x4* MatrixInverseAffine(Matrix4x4* out, const Matrix4x4& M);
Vec3* MatrixGetScale(Vec3* out, const Matrix4x4& M);
Vec3* ViewMatrixEyePosition(Vec3* out, const Matrix4x4& V);
Vec4* DirectionFromAngles(Vec4* out, float a, float b);
Vec4* DirectionFromDegrees(Vec4* out, float a, float b);
float ProjectionReverseDepth(Matrix4x4* P);
// y = A x^2 + B x + C through (x0, y0) and (x1, y1), sagging by k; returns A * x0^2.
float SagParabola(float x0, float y0, float x1, float y1, float k, float* A, float* B, float* C);
