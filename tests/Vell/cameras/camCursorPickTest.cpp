// The terrain point under a pixel over a flat map of 10000 x 10000 game units without a
// walkable grid (the ground is at height 0).
#include <gtest/gtest.h>

#include "Kesh/session/sesCameras.h"
#include "Vell/cameras/camCursorPick.h"

namespace {

class PickCamera : public Vell::Camera
{
public:
    void GetRenderTargetSize(int32_t& w, int32_t& h) const override { w = 1024, h = 768; }
    bool GetMapProjection(Vec3&, int32_t&, int32_t&) const override { return false; }
};

// Eye at (50, 50, 20) world units; rows right, up, forward.
void Place(PickCamera& c, const float rows[3][3])
{
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c.m_frame.m_aRot[r][k] = rows[r][k];
    c.m_frame.SetPosition(50.0f, 50.0f, 20.0f);
    c.UpdateFov();
    c.UpdateMatrices();
}

Vell::CursorPick MapPick()
{
    Vell::CursorPick pick;
    pick.mapSize = Tamb::Point(10000, 10000, 0);
    return pick;
}

TEST(CursorPick, PixelsLookingDownReachTheGround)
{
    PickCamera c;
    const float down[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    Place(c, down);
    const Vell::CursorPick pick = MapPick();
    struct Case
    {
        int32_t x, y, ex, ey;
    };
    // The frame's aspect is 1, so both angles are pi/2: the pixel's offsets at 2000 units above the
    // ground are 2000 x its normalised coordinates.
    for (const Case& k : {Case{512, 384, 5000, 5000}, Case{0, 0, 3000, 7000}, Case{0, 384, 3000, 5000},
                          Case{768, 576, 6000, 4000}}) {
        SCOPED_TRACE(testing::Message() << k.x << "," << k.y);
        int32_t dir[3];
        const Tamb::Point p = Vell::GetTerrainCursorPoint(pick, k.x, k.y, 1024, 768, c, dir);
        EXPECT_NEAR(p.x, k.ex, 2);
        EXPECT_NEAR(p.y, k.ey, 2);
        EXPECT_NEAR(p.z, 0, 2);
        EXPECT_EQ(dir[2], -50000) << "the near-plane offset in game units x 500";
    }
    // A client area 0 wide counts as 1024 x 768.
    const Tamb::Point q = Vell::GetTerrainCursorPoint(pick, 0, 0, 0, 0, c);
    EXPECT_NEAR(q.x, 3000, 2);
    EXPECT_NEAR(q.y, 7000, 2);
}

TEST(CursorPick, SkyGivesTheBorderAheadAndStraightUpTheCeiling)
{
    PickCamera c;
    const Vell::CursorPick pick = MapPick();
    const float north[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    Place(c, north);
    for (int32_t y : {0, 384}) {
        const Tamb::Point p = Vell::GetTerrainCursorPoint(pick, 512, y, 1024, 768, c);
        EXPECT_EQ(p, Tamb::Point(5000, 10000, 0)) << y;
    }
    const float west[3][3] = {{0, 1, 0}, {0, 0, 1}, {-1, 0, 0}};
    Place(c, west);
    EXPECT_EQ(Vell::GetTerrainCursorPoint(pick, 512, 100, 1024, 768, c), Tamb::Point(0, 5000, 0));

    const float up[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    Place(c, up);
    EXPECT_EQ(Vell::GetTerrainCursorPoint(pick, 512, 384, 1024, 768, c), Tamb::Point(5000, 5000, 0));
}

TEST(CursorPick, UpdateStoresEyeRightCursorAndCentre)
{
    PickCamera c;
    const float down[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    Place(c, down);
    Vell::CursorPick pick = MapPick();
    EXPECT_FALSE(pick.cursorPoint.Is3D());
    Vell::UpdateCursorPick(pick, c, 0, 384, 1024, 768, 1024, 768);
    EXPECT_EQ(pick.aEye[0], 5000);
    EXPECT_EQ(pick.aEye[2], 2000);
    EXPECT_EQ(pick.right.x, 1.0f);
    EXPECT_NEAR(pick.cursorPoint.x, 3000, 2);
    EXPECT_NEAR(pick.centrePoint.x, 5000, 2);
    EXPECT_NEAR(pick.centrePoint.y, 5000, 2);
}

} // namespace
