#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/script/luaGameLock.h"
#include "Kesh/collision/colCamera.h"
#include "Kesh/collision/colSegments.h"
#include "Kesh/vars/varCatalogue.h"
#include "collision/colQueryFixture.h"

using namespace Kesh;
using Tamb::Point;

namespace {

// The view camera at a fixed place, the cursor always over one point (hundredths of a unit).
class FixedCamera final : public IViewCameraAccess
{
public:
    bool GetCameraPos(float out[3]) override
    {
        out[0] = m_Pos[0], out[1] = m_Pos[1], out[2] = m_Pos[2];
        return true;
    }
    bool ScreenToGame(const Point&, float out[3]) override
    {
        out[0] = m_Ground[0], out[1] = m_Ground[1], out[2] = m_Ground[2];
        return true;
    }
    float m_Pos[3] = {30.0f, 20.0f, 30.0f};
    float m_Ground[3] = {30.0f, 30.0f, 10.0f};
};

class CameraTest : public col_test::CollisionWorldTest
{
protected:
    void TearDown() override
    {
        SetViewCameraAccess(nullptr);
        Vars::const_CameraDebugCollision.m_nValue = 0;
        CollisionWorldTest::TearDown();
    }
    // Target at (2000, 3000), eye 1000 behind it along +x, both 500 over the ground.
    const Point kTarget{2000, 3000, 1500};
    const Point kEye{3000, 3000, 1500};
};

} // namespace

TEST_F(CameraTest, EyeKeptAboveTheGround)
{
    Point eye(3000, 3000, 1010);
    EXPECT_TRUE(CollideCamera(eye, Point(2000, 3000, 1030), 10, 0, 30));
    EXPECT_EQ(eye, Point(3000, 3000, 1030));
    eye = kEye;
    EXPECT_FALSE(CollideCamera(eye, kTarget, 10, 0, 30));
    EXPECT_EQ(eye, kEye);
}

TEST_F(CameraTest, EyePulledInFrontOfObstacles)
{
    const struct
    {
        const char* name;
        int32_t nWallX; // the wall's plane; the segments start at x = 1986
        Point eye;
        bool bMoved;
    } cases[] = {
        // 400 from the starts, 386 from the target.
        {"wall", 2386, Point(2386, 3000, 1500), true},
        // Hits within 14 of the starts change nothing (the eye is set at its own distance again).
        {"at the target", 1996, Point(3000, 3000, 1500), true},
    };
    for (const auto& c : cases)
    {
        GameObject* wall = Put("Wall", Point(c.nWallX, 3000, 1000), "CamWall");
        Point eye = kEye;
        EXPECT_EQ(CollideCamera(eye, kTarget, 10, 0, 30), c.bMoved) << c.name;
        EXPECT_EQ(eye, c.eye) << c.name;
        wall->RemoveFromWorld(false, nullptr);
    }
}

TEST_F(CameraTest, RidgeAloneLeavesTheEye)
{
    // A ridge of the height map across the view between target and eye.
    uint16_t* h = m_pTerrain->GetHeightMap();
    for (int y = 0; y < 65; ++y)
        h[y * 65 + 25] = 3000;
    Point eye = kEye;
    int32_t nCount = 0;
    std::vector<Point> hits;
    std::vector<GameObject*> objs;
    std::vector<Point> seg{Point(1986, 3000, 1500), kEye};
    ASSERT_TRUE(CollideSegments(seg, scmCamera, nCount, hits, objs, 0)); // the ground is hit
    EXPECT_FALSE(CollideCamera(eye, kTarget, 10, 0, 30));
    EXPECT_EQ(eye, kEye);
}

TEST_F(CameraTest, DebugTablesOnce)
{
    Put("Wall", Point(2386, 3000, 1000), "CamWall");
    Vars::const_CameraDebugCollision.m_nValue = 1;
    Point eye = kEye;
    CollideCamera(eye, kTarget, 10, 0, 30);
    EXPECT_EQ(Vars::const_CameraDebugCollision.m_nValue, 0);
    EXPECT_EQ(Run("local n, m = 0, 0 for k in pairs(CameraDebugSegments) do n = n + 1 end "
                  "for k in pairs(CameraDebugPoints) do m = m + 1 end "
                  "return n, m, CameraDebugSegments[0]:x(), CameraDebugPoints[0]:x()"),
              "18,9,1986,2386");
    // A call that hits nothing clears the switch too and writes nothing.
    ASSERT_EQ(Run("CameraDebugSegments = nil"), "");
    Vars::const_CameraDebugCollision.m_nValue = 1;
    eye = Point(3000, 5000, 1500);
    CollideCamera(eye, Point(2000, 5000, 1500), 10, 0, 30);
    EXPECT_EQ(Vars::const_CameraDebugCollision.m_nValue, 0);
    EXPECT_EQ(Run("return CameraDebugSegments"), "nil");
}

TEST_F(CameraTest, OffsetCursorPos)
{
    GameObject* o = Put("Floor", Point(3000, 3000, 1000));
    SetGlobalObject("obj", o);
    // No camera: no values.
    EXPECT_EQ(Run("return select('#', GetOffsetCursorPos(obj, 0, 5400, 100))"), "0");
    FixedCamera cam;
    SetViewCameraAccess(&cam);
    EXPECT_EQ(Run("local a, b = GetOffsetCursorPos(obj, 0, 5400, 100) return a == b, a:z()"), "true,1000");
    EXPECT_TRUE(TakeLuaErrors().empty());
    // Nil and false objects fail the check and give nothing; other bad reads give nil.
    const struct
    {
        const char* code;
        const char* want;
    } bad[] = {
        {"return select('#', GetOffsetCursorPos(nil, 0, 5400, 100))", "0"},
        {"return select('#', GetOffsetCursorPos(false, 0, 5400, 100))", "0"},
        {"return GetOffsetCursorPos(obj, 'x', 5400, 100)", "nil"},
        {"return GetOffsetCursorPos(obj, 0, 5400)", "nil"},
    };
    for (const auto& c : bad)
    {
        EXPECT_EQ(Run(c.code), c.want) << c.code;
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), 1u) << c.code;
        EXPECT_NE(errors[0].find("Kesh::l_GetOffsetCursorPos"), std::string::npos);
    }
}

// The camera and the particles ask from their own threads while the game thread moves and frees
// objects under the game lock.
using CollisionThreads = CameraTest;

TEST_F(CollisionThreads, CameraAndParticlesBesideTheGameThread)
{
    GameObject* keep = Put("Wall", Point(2386, 3000, 1000), "CamWall");
    std::atomic<bool> bStop{false};
    std::atomic<int> nCalls{0};
    std::thread asker([&] {
        while (!bStop.load())
        {
            Point eye(3000, 3000, 1500);
            CollideCamera(eye, Point(2000, 3000, 1500), 10, 0, 30);
            Point hit;
            Vec3 n{};
            CollideSegmentNearestSurface(Point(2500, 3000, 2500), Point(0, 0, -100), hit, n);
            nCalls.fetch_add(1);
        }
    });
    for (int round = 0; round < 40 || nCalls.load() < 20; ++round)
    {
        Tamb::CritSecLock lock(g_GameLock);
        GameObject* o = Put("Floor", Point(2500 + round % 7 * 10, 3000, 1800), "CamWall");
        o->SetPosNow(Point(2400, 3000 + round % 5 * 20, 1900));
        keep->SetPosNow(Point(2386 + round % 3, 3000, 1000));
        o->RemoveFromWorld(false, nullptr);
    }
    bStop = true;
    asker.join();
    EXPECT_GE(nCalls.load(), 20);
}
