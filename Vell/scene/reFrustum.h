// The culling frustum of a camera: up to 28 planes facing inwards, and an optional bounding
// sphere. Box tests answer 0 (inside every tested plane), the mask of the planes that a box
// straddles, or frOutside.
#pragma once

#include <cstdint>

#include "Tamb/math/mathFloat.h"

namespace Vell {

class Camera;

inline constexpr uint32_t frOutside = 0x40000000;
// Every plane slot.
inline constexpr uint32_t frAllPlanes = 0x0FFFFFFF;

// A float box: min x, y, z, then max x, y, z (world units).
struct AABox
{
    Vec3 vMin;
    Vec3 vMax;
};

class Frustum
{
public:
    static constexpr int nMaxPlanes = 28;

    // No planes, no bounding sphere.
    void Reset();
    // Near, left, right, bottom, top and far from the camera's view and effective angles; with
    // "vell.Ortho" set, no planes at all (every test passes).
    void SetFromCamera(const Camera& camera);
    // The six planes of a view and projection product, in the same order (shadow views).
    void SetFromMatrix(const Matrix4x4& viewProjection);
    // Only the planes in uMask are tested; planes a parent volume was wholly inside of are
    // left out of the mask by the caller. A mask of 0 answers 0.
    uint32_t TestBox(const AABox& box, uint32_t uMask = frAllPlanes) const;
    // (x, y, z, radius): 0 or frOutside.
    uint32_t TestSphere(const float sphere[4]) const;
    uint32_t TestSphere(const Vec3& vCentre, float fRadius) const;
    // A box in local space with its local-to-world matrix: 0 or frOutside.
    uint32_t TestBoxTransformed(const AABox& box, const Matrix4x4& M) const;

    Plane m_planes[nMaxPlanes] = {}; // a point is inside where a x + b y + c z + d >= 0
    uint64_t m_nPlanes = 0;
    uint8_t m_bFromCamera = 0;
    Vec3 m_vSphereCenter{};
    float m_fSphereRadius = 0.0f; // <= 0: no bounding sphere
};

// The axis-aligned box of the box's eight corners transformed by the matrix, in place.
void TransformBox(AABox& box, const Matrix4x4& M);
// Squared distance from the point to the box; 0 inside.
float BoxDistanceSq(const AABox& box, const Vec3& p);
// (p - q) . n < 0.0001.
bool IsBehindPlane(const Vec3& p, const Vec3& q, const Vec3& n);

} // namespace Vell
