// Object picks under the cursor over a flat realm at height 1000 (with its walkable grid): the
// nearest of two stacked boxes, bare ground, the caller's candidates, and the fan of rays.
#include "collision/colQueryFixture.h"

#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/session/sesCameras.h"
#include "Vell/cameras/camCursorPick.h"

namespace {

class ObjectPickCamera : public Vell::Camera
{
public:
    void GetRenderTargetSize(int32_t& w, int32_t& h) const override { w = 1024, h = 768; }
    bool GetMapProjection(Vec3&, int32_t&, int32_t&) const override { return false; }
};

class ObjectPick : public col_test::CollisionWorldTest
{
protected:
    void SetUp() override
    {
        CollisionWorldTest::SetUp();
        // Looking straight down from (3000, 3000, 5000).
        const float rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                cam.m_frame.m_aRot[r][k] = rows[r][k];
        cam.m_frame.SetPosition(30.0f, 30.0f, 50.0f);
        cam.UpdateFov();
        cam.UpdateMatrices();
        pick.pMap = Kesh::GetCurrentMap();
        pick.mapSize = Tamb::Point(6400, 6400, 0);
        Vell::UpdateCursorPick(pick, cam, 512, 384, 1024, 768, 1024, 768);
    }

    ObjectPickCamera cam;
    Vell::CursorPick pick;
};

} // namespace

TEST_F(ObjectPick, NearestOfTwoStackedBoxesAndBareGround)
{
    Kesh::GameObject* low = Put("BoxOnly", Tamb::Point(3000, 3000, 2000));  // top at 2400
    Kesh::GameObject* high = Put("BoxOnly", Tamb::Point(3000, 3000, 3000)); // top at 3400
    Put("BoxOnly", Tamb::Point(5000, 5000, 2000));                           // off the ray
    Tamb::Point hit;
    Vell::PickObjects objects;
    std::vector<int64_t> dist;
    EXPECT_EQ(Vell::PickObjectUnderCursor(pick, 512, 384, 1024, 768, &cam, Kesh::efVisible, &hit, &objects, &dist), high);
    EXPECT_EQ(hit, Tamb::Point(3000, 3000, 3400));
    ASSERT_EQ(objects.size(), 2u) << "each candidate is tested on its own";
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(dist[i], objects[i] == high ? 1600LL * 1600 : 2600LL * 2600);
    // Flags the boxes lack: no candidates, the terrain point as the hit.
    EXPECT_EQ(Vell::PickObjectUnderCursor(pick, 512, 384, 1024, 768, &cam, Kesh::efVisible | Kesh::efWalkable, &hit),
              nullptr);
    EXPECT_EQ(hit, Vell::GetTerrainCursorPoint(pick, 512, 384, 1024, 768, cam));
    // A pixel over bare ground.
    const Tamb::Point ground = Vell::GetTerrainCursorPoint(pick, 100, 100, 1024, 768, cam);
    EXPECT_EQ(Vell::PickObjectUnderCursor(pick, 100, 100, 1024, 768, &cam, Kesh::efVisible, &hit), nullptr);
    EXPECT_EQ(hit, ground);
    EXPECT_EQ(Vell::PickObjectUnderCursor(pick, 512, 384, 1024, 768, nullptr, Kesh::efVisible, &hit), nullptr)
        << "no camera, no pick";
    // The caller's candidates only; and the stored eye along a direction.
    EXPECT_EQ(Vell::GetCursorObjSel(pick, 512, 384, 1024, 768, &cam, false, {low}), low);
    const int32_t down[3] = {0, 0, -100};
    EXPECT_EQ(pick.PickNearest(down, Tamb::Point(1, 2, 3), {low, high}, &hit), high);
    EXPECT_EQ(pick.PickNearest(down, Tamb::Point(1, 2, 3), {}, &hit), nullptr);
    EXPECT_EQ(hit, Tamb::Point(1, 2, 3));
}

TEST_F(ObjectPick, BoxBelowTheGroundIsNotPicked)
{
    Put("BoxOnly", Tamb::Point(3000, 3000, 0)); // z 0..400, under the ground at 1000
    Tamb::Point hit;
    EXPECT_EQ(Vell::PickObjectUnderCursor(pick, 512, 384, 1024, 768, &cam, Kesh::efVisible, &hit), nullptr);
}

TEST_F(ObjectPick, FanPrefersTheFirstRaysGroundUnlessAnObjectIsInTheWay)
{
    // A colliding floor (500 each way) at 2400 over the cursor point.
    Kesh::GameObject* floor = Put("Floor", Tamb::Point(3000, 3000, 2400));
    Tamb::Point out;
    ASSERT_TRUE(Vell::GetSurfaceCursorFanPt(pick, out, 5, 1200));
    EXPECT_EQ(out, Tamb::Point(3000, 3000, 2400)) << "the ray hit nearest the first ray's ground point";
    // Looked through: the first ray reaches the ground, which ends the fan, though the tilted rays
    // hit another floor beside.
    floor->m_uClassFlags |= Kesh::cfCursorTransparent;
    Put("Floor", Tamb::Point(3000, 3550, 2400));
    ASSERT_TRUE(Vell::GetSurfaceCursorFanPt(pick, out, 5, 1200));
    EXPECT_EQ(out, pick.cursorPoint);
    EXPECT_EQ(out.z, 1000);
    // The fan alone: no candidates, the ground under the first ray.
    Vell::PickFan fan;
    std::copy(pick.aEye, pick.aEye + 3, fan.origin);
    fan.direction[2] = -100;
    fan.nRays = 3;
    fan.nAngle = 60;
    Vell::PickRayFan(fan, {});
    EXPECT_EQ(Tamb::Point(fan.hit[0], fan.hit[1], fan.hit[2]), Tamb::Point(3000, 3000, 1000));
}
