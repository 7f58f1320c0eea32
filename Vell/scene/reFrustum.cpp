/*
 * Builds inward-facing planes from a camera or a matrix product and tests boxes and spheres
 * against them. Both builders use the same plane order, so a bit in a box mask names the same side
 * whichever one ran. The tests lean towards keeping a volume: it is rejected only when it lies
 * wholly behind one plane, give or take a small tolerance, or when a sphere misses the optional
 * bounding sphere. A frustum without planes or bounding sphere rejects nothing.
 */
#include "Vell/scene/reFrustum.h"

#include <algorithm>
#include <cmath>

#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"

namespace Vell {

namespace {

// A true distance only for a plane with a unit normal, which the sphere test relies on when it
// adds a radius.
float PlaneAt(const Plane& p, float x, float y, float z)
{
    return p.a * x + p.b * y + p.c * z + p.d;
}

// The corner with the smallest plane value and the one with the largest.
void Corners(const Plane& p, const AABox& box, Vec3& nearest, Vec3& farthest)
{
    // The sign of each normal component picks the box side, so two corners stand for all eight.
    // For the plane x - 5 >= 0 and a box from x = 2 to 8, the values are -3 and 3: the box
    // straddles.
    nearest = Vec3{p.a >= 0.0f ? box.vMin.x : box.vMax.x, p.b >= 0.0f ? box.vMin.y : box.vMax.y,
                   p.c >= 0.0f ? box.vMin.z : box.vMax.z};
    farthest = Vec3{p.a >= 0.0f ? box.vMax.x : box.vMin.x, p.b >= 0.0f ? box.vMax.y : box.vMin.y,
                    p.c >= 0.0f ? box.vMax.z : box.vMin.z};
}

} // namespace

void Frustum::Reset()
{
    *this = Frustum();
}

void Frustum::SetFromCamera(const Camera& camera)
{
    // Emptied before the early return, so the orthographic case leaves a frustum that passes
    // everything and not the planes of an earlier camera.
    m_nPlanes = 0;
    m_fSphereRadius = 0.0f;
    if (Kesh::Vars::vell_Ortho.m_nValue != 0)
        return;
    const float n = camera.m_fNearZ, f = camera.m_fFarZ;
    const float a = camera.m_fFovX * 0.5f, b = camera.m_fFovY * 0.5f;
    const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    // The camera looks along +z, and the side planes pass through its eye. With a 90 degree
    // horizontal angle at z = 2, the left plane gives about 0.71 for x = -1 (inside) and -0.71 for
    // x = -3 (outside).
    const Plane aView[6] = {{0.0f, 0.0f, 1.0f, -n}, {ca, 0.0f, sa, 0.0f},  {-ca, 0.0f, sa, 0.0f},
                            {0.0f, cb, sb, 0.0f},   {0.0f, -cb, sb, 0.0f}, {0.0f, 0.0f, -1.0f, f}};
    // World planes: the view-space plane as a row vector times the view matrix transposed.
    const auto& V = camera.m_mView.m;
    for (int i = 0; i < 6; ++i)
    {
        Plane p;
        PlaneNormalize(&p, aView[i]);
        const float v[4] = {p.a, p.b, p.c, p.d};
        float w[4];
        // A rigid view matrix keeps the normal's length, so normalizing before this step is
        // enough. The camera's view matrix must be up to date when this runs.
        for (int j = 0; j < 4; ++j)
            w[j] = v[0] * V[j][0] + v[1] * V[j][1] + v[2] * V[j][2] + v[3] * V[j][3];
        m_planes[i] = Plane{w[0], w[1], w[2], w[3]};
    }
    m_bFromCamera = 1;
    m_nPlanes = 6;
}

void Frustum::SetFromMatrix(const Matrix4x4& M)
{
    // Row vectors: clip = v x M, so each plane is a combination of M's columns (depth 0..w).
    auto column = [&](int c) { return Vec4{M.m[0][c], M.m[1][c], M.m[2][c], M.m[3][c]}; };
    const Vec4 c0 = column(0), c1 = column(1), c2 = column(2), c3 = column(3);
    // These are the clip conditions z >= 0, x >= -w, x <= w, y >= -w, y <= w and z <= w. They are
    // normalized below because a projection scales them, and radii and tolerances need real
    // distances.
    const Vec4 planes[6] = {
        c2,
        {c3.x + c0.x, c3.y + c0.y, c3.z + c0.z, c3.w + c0.w},
        {c3.x - c0.x, c3.y - c0.y, c3.z - c0.z, c3.w - c0.w},
        {c3.x + c1.x, c3.y + c1.y, c3.z + c1.z, c3.w + c1.w},
        {c3.x - c1.x, c3.y - c1.y, c3.z - c1.z, c3.w - c1.w},
        {c3.x - c2.x, c3.y - c2.y, c3.z - c2.z, c3.w - c2.w},
    };
    for (int i = 0; i < 6; ++i)
        PlaneNormalize(&m_planes[i], Plane{planes[i].x, planes[i].y, planes[i].z, planes[i].w});
    m_nPlanes = 6;
    m_bFromCamera = 0;
    m_fSphereRadius = 0.0f;
}

uint32_t Frustum::TestBox(const AABox& box, uint32_t uMask) const
{
    if (uMask == 0)
        return 0;
    uint32_t uStraddled = 0;
    // The clamp keeps both the array index and the shift in range; the 28 plane bits also stay
    // below frOutside, so the two kinds of answer cannot be confused.
    const uint64_t nPlanes = std::min<uint64_t>(m_nPlanes, nMaxPlanes);
    for (uint64_t i = 0; i < nPlanes; ++i)
    {
        if (!(uMask & (1u << i)))
            continue;
        const Plane& p = m_planes[i];
        Vec3 nearest, farthest;
        Corners(p, box, nearest, farthest);
        // A box reaching less than 0.001 behind the plane still counts as inside, so its bit stays
        // clear.
        if (PlaneAt(p, nearest.x, nearest.y, nearest.z) > -0.001f)
            continue;
        if (PlaneAt(p, farthest.x, farthest.y, farthest.z) >= 0.001f)
            uStraddled |= 1u << i;
        else
            return frOutside;
    }
    // Usable as the mask for boxes contained in this one: planes whose bit is clear need no
    // further test.
    return uStraddled;
}

uint32_t Frustum::TestSphere(const float s[4]) const
{
    const uint64_t nPlanes = std::min<uint64_t>(m_nPlanes, nMaxPlanes);
    // A sphere that straddles a plane passes like one fully inside; there is no straddle mask
    // here.
    for (uint64_t i = 0; i < nPlanes; ++i)
        if (PlaneAt(m_planes[i], s[0], s[1], s[2]) + s[3] + 0.001f < 0.0f)
            return frOutside;
    // Compared as squares to save the root: centres 10 apart with radii 7 and 2 give 100 > 81, so
    // outside.
    if (m_fSphereRadius > 0.0f)
    {
        const float dx = s[0] - m_vSphereCenter.x, dy = s[1] - m_vSphereCenter.y, dz = s[2] - m_vSphereCenter.z;
        const float r = m_fSphereRadius + s[3];
        if (dx * dx + dy * dy + dz * dz > r * r)
            return frOutside;
    }
    return 0;
}

uint32_t Frustum::TestSphere(const Vec3& c, float fRadius) const
{
    const float s[4] = {c.x, c.y, c.z, fRadius};
    return TestSphere(s);
}

uint32_t Frustum::TestBoxTransformed(const AABox& box, const Matrix4x4& M) const
{
    const uint64_t nPlanes = std::min<uint64_t>(m_nPlanes, nMaxPlanes);
    for (uint64_t i = 0; i < nPlanes; ++i)
    {
        // The plane in the box's space: M times the plane as a column.
        const Plane& w = m_planes[i];
        const float v[4] = {w.a, w.b, w.c, w.d};
        float l[4];
        // Moving the plane is cheaper than moving eight corners. For an affine matrix the result
        // gives a local point the same value as the world plane gives its transformed point, so
        // even a scaled matrix needs no normalizing and the tolerance stays in world units.
        for (int r = 0; r < 4; ++r)
            l[r] = M.m[r][0] * v[0] + M.m[r][1] * v[1] + M.m[r][2] * v[2] + M.m[r][3] * v[3];
        const Plane p{l[0], l[1], l[2], l[3]};
        Vec3 nearest, farthest;
        Corners(p, box, nearest, farthest);
        if (PlaneAt(p, farthest.x, farthest.y, farthest.z) + 0.001f < 0.0f)
            return frOutside;
    }
    return 0;
}

void TransformBox(AABox& box, const Matrix4x4& M)
{
    // Starts inverted so that the first corner sets both ends.
    AABox out{Vec3{INFINITY, INFINITY, INFINITY}, Vec3{-INFINITY, -INFINITY, -INFINITY}};
    for (int k = 0; k < 8; ++k)
    {
        // The bits of k pick the side per axis: k = 5 is max x, min y, max z.
        const Vec3 c{k & 1 ? box.vMax.x : box.vMin.x, k & 2 ? box.vMax.y : box.vMin.y, k & 4 ? box.vMax.z : box.vMin.z};
        Vec4 t;
        Vec3Transform(&t, c, M);
        out.vMin = Vec3{std::min(out.vMin.x, t.x), std::min(out.vMin.y, t.y), std::min(out.vMin.z, t.z)};
        out.vMax = Vec3{std::max(out.vMax.x, t.x), std::max(out.vMax.y, t.y), std::max(out.vMax.z, t.z)};
    }
    // Stored only now because the loop still reads the old box. A rotated box grows: a unit cube
    // turned 45 degrees about one axis becomes about 1.41 wide on the other two.
    box = out;
}

float BoxDistanceSq(const AABox& box, const Vec3& p)
{
    const float aP[3] = {p.x, p.y, p.z};
    const float aMin[3] = {box.vMin.x, box.vMin.y, box.vMin.z};
    const float aMax[3] = {box.vMax.x, box.vMax.y, box.vMax.z};
    float d = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        // An axis on which the point lies within the box adds nothing. For a box from 0 to 1 and
        // the point (3, -2, 0.5) the sum is 4 + 4 + 0 = 8.
        if (aP[i] < aMin[i])
            d += (aMin[i] - aP[i]) * (aMin[i] - aP[i]);
        else if (aP[i] > aMax[i])
            d += (aP[i] - aMax[i]) * (aP[i] - aMax[i]);
    }
    return d;
}

bool IsBehindPlane(const Vec3& p, const Vec3& q, const Vec3& n)
{
    // A point on the plane counts as behind. The threshold is a distance only if n has unit
    // length.
    return Vec3Dot(Vec3Sub(p, q), n) < 0.0001f;
}

} // namespace Vell
