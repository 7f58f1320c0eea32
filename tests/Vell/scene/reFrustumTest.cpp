// The culling frustum built from a view camera, its box and sphere tests and the box helpers.
#include "Vell/scene/reFrustum.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"

using namespace Vell;

namespace {

// At (10, 20, 30) looking along +y (right +x, up +z), 2:1, near 1, far 101.
Camera LookingAlongY()
{
    Camera c;
    const float rows[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c.m_frame.m_aRot[r][k] = rows[r][k];
    c.m_frame.SetPosition(10.0f, 20.0f, 30.0f);
    c.m_fAspect = 2.0f;
    c.m_fNearZ = 1.0f;
    c.m_fFarZ = 101.0f;
    // Position, aspect and clip distances are set before these two calls, which derive the angles
    // and then the matrices from them.
    c.UpdateFov();
    c.UpdateMatrices();
    return c;
}

} // namespace

TEST(Frustum, CameraPlanesBoundWhatTheProjectionShows)
{
    const Camera cam = LookingAlongY();
    Frustum f;
    f.SetFromCamera(cam);
    ASSERT_EQ(f.m_nPlanes, 6u);
    EXPECT_EQ(f.m_bFromCamera, 1);
    Matrix4x4 M;
    // Vectors are rows here, so the view comes first in the product that takes a world point to
    // clip space.
    MatrixMultiply(&M, cam.m_mView, cam.m_mProj);
    int nInside = 0, nOutside = 0;
    // The grid is centred on the eye in x and z. In y it runs from behind the eye at 20 to past
    // the far plane at 121, so each of the six planes has samples beyond it.
    for (float x = -200.0f; x <= 220.0f; x += 7.3f)
        for (float y = -30.0f; y <= 140.0f; y += 3.1f)
            for (float z = -60.0f; z <= 120.0f; z += 6.7f)
            {
                Vec4 c;
                Vec3Transform(&c, Vec3{x, y, z}, M);
                // w is the depth in front of the eye, y - 20. At or below zero the division would
                // fail or mirror the point into view, so such points are expected outside without
                // projecting them.
                if (!(c.w > 0.0f))
                {
                    EXPECT_EQ(f.TestSphere(Vec3{x, y, z}, 0.0f), frOutside) << x << " " << y << " " << z;
                    ++nOutside;
                    continue;
                }
                const float nx = c.x / c.w, ny = c.y / c.w, nz = c.z / c.w;
                // Points on an edge may go either way.
                const float m = std::min({1.0f - std::fabs(nx), 1.0f - std::fabs(ny), nz, 1.0f - nz});
                // m is the smallest margin to the six faces of the projected volume, negative when
                // any is passed. For nx 0.4, ny -0.7, nz 0.9 it is min(0.6, 0.3, 0.9, 0.1) = 0.1,
                // inside.
                if (std::fabs(m) < 0.01f)
                    continue;
                const bool bInside = m > 0.0f;
                EXPECT_EQ(f.TestSphere(Vec3{x, y, z}, 0.0f), bInside ? 0u : frOutside) << x << " " << y << " " << z;
                // A box without extent must agree with the sphere of radius 0. Only the outside
                // answer is compared, not the plane bits.
                const AABox point{Vec3{x, y, z}, Vec3{x, y, z}};
                EXPECT_EQ(f.TestBox(point) == frOutside, !bInside) << x << " " << y << " " << z;
                ++(bInside ? nInside : nOutside);
            }
    // These counts keep the test from passing on a grid that samples only one side.
    EXPECT_GT(nInside, 100);
    EXPECT_GT(nOutside, 100);
}

TEST(Frustum, BoxMasksSpheresAndTransformedBoxes)
{
    const Camera cam = LookingAlongY();
    Frustum f;
    f.SetFromCamera(cam);
    const AABox ahead{Vec3{5, 40, 25}, Vec3{15, 60, 35}};
    const AABox behind{Vec3{5, -40, 25}, Vec3{15, -20, 35}};
    const AABox wide{Vec3{-1000, 40, 25}, Vec3{1000, 60, 35}};
    EXPECT_EQ(f.TestBox(ahead), 0u);
    EXPECT_EQ(f.TestBox(behind), frOutside);
    // Near, left, right, bottom, top, far: the left and right planes are straddled.
    EXPECT_EQ(f.TestBox(wide), 6u);
    // The second argument lists the planes still to be tested. Clearing a plane's bit is right
    // only when an enclosing box has already been found wholly inside that plane.
    EXPECT_EQ(f.TestBox(wide, frAllPlanes & ~6u), 0u) << "planes passed by a parent are skipped";
    EXPECT_EQ(f.TestBox(behind, 0), 0u) << "a mask of 0 looks at nothing";

    // The bounding sphere narrows the sphere test only.
    f.m_vSphereCenter = Vec3{10, 50, 30};
    f.m_fSphereRadius = 5.0f;
    // The spheres touch when the centres are no further apart than the radii's sum, 5 + 2 = 7. A
    // distance of 6 passes and 30 fails, although that second point lies inside all six planes.
    EXPECT_EQ(f.TestSphere(Vec3{10, 56, 30}, 2.0f), 0u);
    EXPECT_EQ(f.TestSphere(Vec3{10, 80, 30}, 2.0f), frOutside);
    EXPECT_EQ(f.TestBox(ahead), 0u);

    // A unit box placed by its matrix: ahead, then behind the camera.
    const AABox unit{Vec3{-0.5f, -0.5f, -0.5f}, Vec3{0.5f, 0.5f, 0.5f}};
    Matrix4x4 T;
    MatrixTranslation(&T, 10.0f, 50.0f, 30.0f);
    EXPECT_EQ(f.TestBoxTransformed(unit, T), 0u);
    // The box now spans y 9.5 to 10.5, while the near plane is at y = 21.
    MatrixTranslation(&T, 10.0f, 10.0f, 30.0f);
    EXPECT_EQ(f.TestBoxTransformed(unit, T), frOutside);
    // Scaled up, the box behind reaches in front of the near plane again.
    Matrix4x4 S, TS;
    MatrixScaling(&S, 40.0f, 40.0f, 40.0f);
    // Scaling comes first so that the box grows about its own centre. It then spans y -10 to 30
    // and crosses the near plane; the reverse order would also scale the offset and move the box
    // to y = 400.
    MatrixMultiply(&TS, S, T);
    // 0 means only "not outside" here: unlike TestBox, no bits are given for the planes crossed.
    EXPECT_EQ(f.TestBoxTransformed(unit, TS), 0u);

    f.Reset();
    EXPECT_EQ(f.m_nPlanes, 0u);
    EXPECT_EQ(f.m_fSphereRadius, 0.0f);
}

TEST(Frustum, OrthographicCamerasCullNothing)
{
    // The variable is global, so it is put back at the end. The checks in the loop are EXPECTs,
    // which do not leave the function before that happens.
    const int32_t nSaved = Kesh::Vars::vell_Ortho.m_nValue;
    for (int32_t nMode : {1, 2})
    {
        Kesh::Vars::vell_Ortho.m_nValue = nMode;
        const Camera cam = LookingAlongY();
        Frustum f;
        // A leftover radius shows that SetFromCamera clears the sphere even when it sets no
        // planes; otherwise the sphere test would still cull.
        f.m_fSphereRadius = 3.0f;
        f.SetFromCamera(cam);
        EXPECT_EQ(f.m_nPlanes, 0u) << nMode;
        EXPECT_EQ(f.m_fSphereRadius, 0.0f) << nMode;
        EXPECT_EQ(f.TestBox(AABox{Vec3{5, -400, 25}, Vec3{15, -200, 35}}), 0u) << nMode;
        EXPECT_EQ(f.TestSphere(Vec3{0, -1000, 0}, 1.0f), 0u) << nMode;
    }
    Kesh::Vars::vell_Ortho.m_nValue = nSaved;
}

TEST(Frustum, BoxHelpers)
{
    // A quarter turn about z, then moved by (100, 0, 0).
    AABox box{Vec3{1, 2, 3}, Vec3{4, 6, 5}};
    // The turn takes (x, y) to (-y, x), so y 2..6 becomes x -6..-2, and the move makes that
    // 94..98. The negated axis swaps its ends, so the minimum and maximum have to be found anew.
    Matrix4x4 R, T, M;
    MatrixRotationZ(&R, 3.14159265f / 2);
    MatrixTranslation(&T, 100.0f, 0.0f, 0.0f);
    MatrixMultiply(&M, R, T);
    TransformBox(box, M);
    EXPECT_NEAR(box.vMin.x, 94.0f, 1e-4f);
    EXPECT_NEAR(box.vMax.x, 98.0f, 1e-4f);
    EXPECT_NEAR(box.vMin.y, 1.0f, 1e-4f);
    EXPECT_NEAR(box.vMax.y, 4.0f, 1e-4f);
    EXPECT_NEAR(box.vMin.z, 3.0f, 1e-4f);
    EXPECT_NEAR(box.vMax.z, 5.0f, 1e-4f);

    const AABox b{Vec3{0, 0, 0}, Vec3{2, 2, 2}};
    EXPECT_EQ(BoxDistanceSq(b, Vec3{1, 1, 1}), 0.0f);
    EXPECT_EQ(BoxDistanceSq(b, Vec3{5, 1, 1}), 9.0f);
    // Each axis adds the square of its overshoot: 1 below in x, 2 above in y, and 0 in z, where
    // the point is on the face. That gives 1 + 4 + 0 = 5.
    EXPECT_EQ(BoxDistanceSq(b, Vec3{-1, 4, 2}), 5.0f);

    EXPECT_TRUE(IsBehindPlane(Vec3{0, -1, 0}, Vec3{0, 0, 0}, Vec3{0, 1, 0}));
    // A point slightly in front of the plane still counts as behind, so false means clearly in
    // front.
    EXPECT_TRUE(IsBehindPlane(Vec3{0, 0.00005f, 0}, Vec3{0, 0, 0}, Vec3{0, 1, 0})) << "within the margin";
    EXPECT_FALSE(IsBehindPlane(Vec3{0, 1, 0}, Vec3{0, 0, 0}, Vec3{0, 1, 0}));
}
