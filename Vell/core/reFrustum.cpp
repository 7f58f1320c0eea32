/*
 * Turns a camera's view and projection into six planes with unit normals and tests boxes and
 * spheres against them. The planes have to be set again whenever the camera's matrices change.
 * Both tests stop at the first plane that has the volume wholly behind it; otherwise they gather
 * one bit per straddled plane, which can serve as the mask for volumes nested inside.
 */
#include "Vell/core/reFrustum.h"

#include <cmath>

#include "Kesh/session/sesCameras.h"

namespace Vell {

void Frustum::SetFromCamera(const Camera& camera)
{
    Matrix4x4 vp;
    MatrixMultiply(&vp, camera.m_mView, camera.m_mProjection);
    SetFromMatrix(vp);
}

void Frustum::SetFromMatrix(const Matrix4x4& M)
{
    // Row vectors: clip = v x M, so each plane is a combination of M's columns (depth 0..w).
    auto column = [&](int c) { return Vec4{M.m[0][c], M.m[1][c], M.m[2][c], M.m[3][c]}; };
    const Vec4 c0 = column(0), c1 = column(1), c2 = column(2), c3 = column(3);
    const Vec4 planes[6] = {
        {c3.x + c0.x, c3.y + c0.y, c3.z + c0.z, c3.w + c0.w}, {c3.x - c0.x, c3.y - c0.y, c3.z - c0.z, c3.w - c0.w},
        {c3.x + c1.x, c3.y + c1.y, c3.z + c1.z, c3.w + c1.w}, {c3.x - c1.x, c3.y - c1.y, c3.z - c1.z, c3.w - c1.w},
        c2,                                                   {c3.x - c2.x, c3.y - c2.y, c3.z - c2.z, c3.w - c2.w},
    };
    for (int i = 0; i < 6; ++i)
    {
        const Vec4& p = planes[i];
        const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        // Unit normals make the plane distances metric, so that TestSphere can compare them with a
        // radius. A zero normal gives an all-zero plane, which rejects no box.
        const float inv = len > 0.0f ? 1.0f / len : 0.0f;
        m_aPlanes[i] = Plane{p.x * inv, p.y * inv, p.z * inv, p.w * inv};
    }
}

uint32_t Frustum::TestBox(const AABox& box, uint32_t uMask) const
{
    uint32_t uStraddled = 0;
    for (int i = 0; i < 6; ++i)
    {
        if (!(uMask & (1u << i)))
            continue;
        const Plane& p = m_aPlanes[i];
        // The corner farthest along the normal and the one farthest against it.
        const float fx = p.a >= 0.0f ? box.vMax.x : box.vMin.x, nx = p.a >= 0.0f ? box.vMin.x : box.vMax.x;
        const float fy = p.b >= 0.0f ? box.vMax.y : box.vMin.y, ny = p.b >= 0.0f ? box.vMin.y : box.vMax.y;
        const float fz = p.c >= 0.0f ? box.vMax.z : box.vMin.z, nz = p.c >= 0.0f ? box.vMin.z : box.vMax.z;
        if (p.a * fx + p.b * fy + p.c * fz + p.d < 0.0f)
            return frOutside;
        // For the plane x >= 0, a box from x = -2 to 3 has its far corner at 3 and its near one at
        // -2, so it straddles.
        if (p.a * nx + p.b * ny + p.c * nz + p.d < 0.0f)
            uStraddled |= 1u << i;
    }
    return uStraddled;
}

uint32_t Frustum::TestSphere(const Vec3& c, float fRadius, uint32_t uMask) const
{
    uint32_t uStraddled = 0;
    for (int i = 0; i < 6; ++i)
    {
        if (!(uMask & (1u << i)))
            continue;
        const Plane& p = m_aPlanes[i];
        const float d = p.a * c.x + p.b * c.y + p.c * c.z + p.d;
        if (d < -fRadius)
            return frOutside;
        // With radius 2, a distance of -3 is outside, -1 straddles and 2 is fully inside.
        if (d < fRadius)
            uStraddled |= 1u << i;
    }
    return uStraddled;
}

} // namespace Vell
