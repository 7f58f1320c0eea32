#include "Kesh/session/sesCameras.h"

#include <cmath>

namespace Vell {

void Camera::UpdateFov()
{
    if (m_fFov > 0.0f)
        m_fFovY = m_fFov;
    m_fFovX = 2.0f * std::atan(std::tan(m_fFovY * 0.5f) * m_fAspect);
}

void Camera::SetAspectFromViewport(const Tamb::Box& viewport)
{
    const int32_t w = viewport.max.x - viewport.min.x;
    const int32_t h = viewport.max.y - viewport.min.y;
    if (w > 0 && h > 0)
        m_fAspect = float(w) / float(h);
    UpdateFov();
}

void Camera::UpdateMatrices()
{
    const float(*r)[3] = m_Frame.m_aRot;
    m_vRight = Vec3{r[0][0], r[0][1], r[0][2]};
    m_vUp = Vec3{r[1][0], r[1][1], r[1][2]};
    m_vForward = Vec3{r[2][0], r[2][1], r[2][2]};
    // An unplaced camera (NaN position) keeps a view at the origin; nothing renders it.
    const Vec3 eye = m_Frame.HasPosition() ? m_Frame.m_vPos : Vec3{0.0f, 0.0f, 0.0f};
    const Vec3& x = m_vRight;
    const Vec3& y = m_vUp;
    const Vec3& z = m_vForward;
    m_mView = Matrix4x4{{{x.x, y.x, z.x, 0.0f},
                         {x.y, y.y, z.y, 0.0f},
                         {x.z, y.z, z.z, 0.0f},
                         {-Vec3Dot(x, eye), -Vec3Dot(y, eye), -Vec3Dot(z, eye), 1.0f}}};
    const float fNear = m_fNear > 0.0f ? m_fNear : 1.0f;
    const float fFar = m_fFar > fNear ? m_fFar : fNear + 1.0f;
    MatrixPerspectiveFov(&m_mProjection, m_fFovY, std::tan(m_fFovX * 0.5f) / std::tan(m_fFovY * 0.5f), fNear, fFar);
}

} // namespace Vell
