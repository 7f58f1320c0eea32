// The fly camera's keys, sticks, mouse limits and wheel steps of the field of view; the orbit
// camera's wheel inside its box, its pan and orbit without a map, and the jump to twice the
// centre distance after Z.
#include <gtest/gtest.h>

#include <cmath>

#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/cameras/camFakeInput.h"
#include "Vell/cameras/camFlyOrbitCams.h"
#include "Vell/core/reEngine.h"

using namespace Vell;
namespace KV = Kesh::Vars;

namespace {

class FlyOrbit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetRtsCamServices(&svc);
        ViewMaxCam::s_nWheel.store(0);
        nFov = KV::vell_FovAngle.m_nValue;
        frame.SetMatrix(Matrix4x4{{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}}});
    }
    void TearDown() override
    {
        fly.SetFrame(nullptr);
        orbit.SetFrame(nullptr);
        SetRtsCamServices(nullptr);
        KV::vell_FovAngle.m_nValue = nFov;
        ViewMaxCam::s_nWheel.store(0);
    }
    int32_t Wheel(Tamb::Terminal::Target& t, int32_t nDelta)
    {
        Tamb::Terminal::MouseEvent e{Tamb::Terminal::kMouseWheel, 0, 0, nDelta, 0};
        return t.OnMouse(&e);
    }
    Vec3 Pos() const { return frame.m_vPos; }

    kesh_test::CamInput svc;
    Transform frame; // at the origin looking along -y
    ViewFlyingCam fly;
    ViewMaxCam orbit;
    int32_t nFov = 5400;
};

} // namespace

TEST_F(FlyOrbit, FlyKeysMoveAtTheScrollSpeedAndCtrlAtTheFullSpeed)
{
    fly.SetFrame(&frame);
    EXPECT_TRUE(svc.bRelative);
    EXPECT_NEAR(fly.m_fYaw, 0.0f, 1e-6f);
    const float dt = 0.5f, fScroll = fly.m_fTurnSpeed, fSpeed = fly.m_fSpeed;
    const float fHalf = dt * fScroll * 16384.0f / 32767.0f;
    const struct
    {
        std::set<int32_t> keys;
        Vec3 move;
    } aCases[] = {
        {{87}, {0, -fHalf, 0}},  {{83}, {0, fHalf, 0}},  {{65}, {-fHalf, 0, 0}}, {{68}, {fHalf, 0, 0}},
        {{81}, {0, 0, fHalf}},   {{69}, {0, 0, -fHalf}}, {{38}, {0, -fHalf, 0}}, {{65, 68}, {0, 0, 0}},
        {{87, 17}, {0, -dt * fSpeed, 0}}, {{87, 16}, {0, 0, 0}},
    };
    for (const auto& k : aCases)
    {
        frame.m_vPos = Vec3{0, 0, 0};
        svc.keys = k.keys;
        fly.Update(dt);
        const float tol = std::fabs(k.move.x + k.move.y + k.move.z) * 1e-3f + 1e-4f;
        EXPECT_NEAR(Pos().x, k.move.x, tol) << *k.keys.begin();
        EXPECT_NEAR(Pos().y, k.move.y, tol) << *k.keys.begin();
        EXPECT_NEAR(Pos().z, k.move.z, tol) << *k.keys.begin();
    }
    // Nothing steers while locked or without the focus.
    svc.keys = {87};
    frame.m_vPos = Vec3{0, 0, 0};
    fly.Lock();
    fly.Update(dt);
    fly.Unlock();
    svc.bFocused = false;
    fly.Update(dt);
    EXPECT_EQ(Pos().y, 0.0f);
    fly.SetFrame(nullptr);
    EXPECT_FALSE(svc.bRelative);
}

TEST_F(FlyOrbit, FlyPitchStopsAtTheVerticalAndYawWraps)
{
    fly.SetFrame(&frame);
    svc.motion = Tamb::Point(0, 512 * 4); // dy = 4 radians
    fly.Update(0.1f);
    EXPECT_FLOAT_EQ(fly.m_fPitch, 1.5707964f);
    EXPECT_NEAR(frame.m_aRot[2][2], -1.0f, 1e-5f);
    svc.motion = Tamb::Point(0, -384 * 8);
    fly.Update(0.1f);
    EXPECT_FLOAT_EQ(fly.m_fPitch, -1.5707964f);
    fly.m_fYaw = 3.0f;
    svc.motion = Tamb::Point(512, 0); // +1 radian
    fly.Update(0.1f);
    EXPECT_NEAR(fly.m_fYaw, 4.0f - 2.0f * 3.14159265f, 1e-5f);
    // A right stick turns by the rotation speed times the squared deflection.
    fly.m_fYaw = 0.0f;
    svc.nPads = 1;
    svc.pads[0].right = Tamb::Point(32767, 0);
    fly.Update(0.5f);
    EXPECT_NEAR(fly.m_fYaw, KV::vell_CameraFlyRotationSpeed.m_fValue * 0.5f, 1e-4f);
}

TEST_F(FlyOrbit, FlyWheelStepsTheFieldOfViewVariableByFive)
{
    fly.SetFrame(&frame);
    // A wheel notch up (a negative delta) raises the count; the raise needs a value below 120,
    // the lowering one above 5, so at the default 5400 the wheel only lowers it.
    const struct
    {
        int32_t nFrom, nDelta, nTo;
    } aCases[] = {{5400, -120, 5400}, {5400, 120, 5395}, {100, -120, 105}, {119, -240, 124}, {120, -120, 120},
                  {6, 120, 1},       {5, 120, 5},       {0, 120, 0}};
    for (const auto& k : aCases)
    {
        KV::vell_FovAngle.m_nValue = k.nFrom;
        EXPECT_EQ(Wheel(fly, k.nDelta), 0);
        fly.Update(0.1f);
        EXPECT_EQ(KV::vell_FovAngle.m_nValue, k.nTo) << k.nFrom << " " << k.nDelta;
    }
    // Leaving the camera puts back the field of view it found.
    KV::vell_FovAngle.m_nValue = 5400;
    fly.SetFrame(nullptr);
    fly.SetFrame(&frame);
    Wheel(fly, 120);
    fly.Update(0.1f);
    EXPECT_EQ(KV::vell_FovAngle.m_nValue, 5395);
    fly.SetFrame(nullptr);
    EXPECT_EQ(KV::vell_FovAngle.m_nValue, 5400);
}

TEST_F(FlyOrbit, OrbitWheelMovesAlongTheViewAndNotFurtherOutOfTheBox)
{
    orbit.SetFrame(&frame);
    frame.m_vPos = Vec3{100, 100, 50};
    // One notch toward the viewer (-y), at the normal zoom speed and a height factor of 1.
    EXPECT_EQ(Wheel(orbit, -120), 0);
    orbit.Update(0.1f);
    EXPECT_NEAR(Pos().y, 101.0f, 1e-4f);
    // Beyond the box's low y edge (-7000 world units) a step further out is refused, one back in
    // is taken.
    frame.m_vPos = Vec3{100, -7100, 50};
    Wheel(orbit, 120);
    orbit.Update(0.1f);
    EXPECT_FLOAT_EQ(Pos().y, -7100.0f);
    Wheel(orbit, -120);
    orbit.Update(0.1f);
    EXPECT_NEAR(Pos().y, -7099.0f, 1e-3f);
    // Locked: the wheel passes and is not counted.
    orbit.Lock();
    EXPECT_EQ(Wheel(orbit, 120), 1);
    orbit.Unlock();
}

TEST_F(FlyOrbit, OrbitPansAndOrbitsWithoutAMap)
{
    svc.bMap = false;
    orbit.SetFrame(&frame);
    frame.m_vPos = Vec3{10, 20, 30};
    Wheel(orbit, 240);
    orbit.Update(0.1f);
    EXPECT_NEAR(Pos().y, 20.0f - 2.0f, 1e-4f);
    svc.bMButton = true;
    svc.motion = Tamb::Point(256, 0); // dx = 0.5
    orbit.Update(0.1f);
    EXPECT_NEAR(Pos().x, 10.0f - 0.5f * KV::vell_CameraMaxPanSpeed.m_fValue, 1e-3f);
    // With Alt the camera turns about the vertical through itself (no centre).
    svc.keys = {18};
    svc.motion = Tamb::Point(0, 38); // dy ~ 0.1
    orbit.Update(0.1f);
    svc.motion = Tamb::Point(26, 0);
    orbit.Update(0.1f);
    EXPECT_TRUE(std::isfinite(frame.m_aRot[2][0]) && std::isfinite(Pos().x));
    EXPECT_GT(std::fabs(frame.m_aRot[2][0]), 0.01f);
}

TEST_F(FlyOrbit, ZWithACentreJumpsToTwiceTheDistanceOnceTheMouseIsStill)
{
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine* pSaved = g_pEngine;
    g_pEngine = new (mem) Engine;
    Kesh::ViewsLayout views;
    g_pEngine->m_pViews = &views;
    orbit.SetFrame(&frame);
    Tamb::Terminal::KeyboardEvent z{Tamb::Terminal::kKeyDown, 90, 0, 0, 0, nullptr};
    // No centre: Z passes.
    EXPECT_EQ(orbit.OnKey(&z), 1);
    views.SetOrbitCentre(Vec3{50, 60, 5}, 10.0f);
    EXPECT_EQ(orbit.OnKey(&z), 0);
    svc.motion = Tamb::Point(3, 0);
    frame.m_vPos = Vec3{1, 2, 3};
    orbit.Update(0.1f);
    EXPECT_FLOAT_EQ(Pos().x, 1.0f) << "the mouse moved: the jump waits";
    orbit.Update(0.1f);
    EXPECT_NEAR(Pos().x, 50.0f, 1e-4f);
    EXPECT_NEAR(Pos().y, 60.0f + 20.0f, 1e-4f);
    EXPECT_NEAR(Pos().z, 5.0f, 1e-4f);
    // The jump happens once.
    frame.m_vPos = Vec3{1, 2, 3};
    orbit.Update(0.1f);
    EXPECT_FLOAT_EQ(Pos().x, 1.0f);
    orbit.SetFrame(nullptr);
    g_pEngine->m_pViews = nullptr;
    g_pEngine->~Engine();
    g_pEngine = pSaved;
}
