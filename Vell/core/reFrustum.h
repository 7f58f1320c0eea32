// The culling frustum of a camera: six planes facing inwards. Tests answer the mask of the
// planes that a volume straddles (0: fully inside), or frOutside.
#pragma once

#include <cstdint>

#include "Tamb/math/mathFloat.h"

namespace Vell {

class Camera;

inline constexpr uint32_t frOutside = 0x40000000;
inline constexpr uint32_t frAllPlanes = 0x3F;

// An axis-aligned box in metres.
struct AABox
{
    Vec3 vMin;
    Vec3 vMax;
};

class Frustum
{
public:
    // From the camera's view and projection matrices (Camera::UpdateMatrices).
    void SetFromCamera(const Camera& camera);
    void SetFromMatrix(const Matrix4x4& viewProjection);
    // Only the planes in uMask are tested; planes a parent volume was fully inside of are
    // left out of the mask by the caller.
    uint32_t TestBox(const AABox& box, uint32_t uMask = frAllPlanes) const;
    uint32_t TestSphere(const Vec3& vCentre, float fRadius, uint32_t uMask = frAllPlanes) const;

    Plane m_aPlanes[6] = {}; // left, right, bottom, top, near, far
};

} // namespace Vell
