// The `cameraRTS` table on the renderer's strategy cameras over a synthetic map: activation
// with the game's tuning, the property keys both ways, zoom, yaw, easing time and the locked
// ground height.
#include "Kesh/luaStateFixture.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Kesh/collision/colCamera.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/base/crDebug.h"
#include "Vell/cameras/camRtsCam.h"
#include "Vell/cameras/camViewCamera.h"
#include "Vell/cameras/rtsFakeServices.h"
#include "Vell/core/reEngine.h"
#include "Vell/script/luaCamera.h"

using namespace Vell;

namespace {

// Drives the `cameraRTS` Lua functions from short scripts and checks both what Lua gets back and
// the state of the C++ cameras behind it. SetUp installs the camera factory and fake services,
// puts an engine in place as the global one and gives it a layout of two views; TearDown undoes
// this in an order that keeps the engine alive until the cameras are gone. Lua counts views from
// 1, the layout from 0. Lua passes whole numbers, hundredths for positions and thousandths for
// zoom, where the cameras hold floats.
class CameraRtsLua : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        RegisterCameraLua(L);
        InstallCameras();
        SetRtsCamServices(&svc);
        pSaved = g_pEngine;
        // Built in the fixture's own buffer, so TearDown calls the destructor directly and nothing
        // is freed.
        g_pEngine = new (mem) Engine;
        views = std::make_unique<Kesh::ViewsLayout>();
        views->SetViewCount(2);
        g_pEngine->m_pViews = views.get();
        // The scripts expect these globals from the game. An empty tuning table keeps Activate
        // from logging that it is missing.
        Run("function IsCameraLocked() return false end const = const or {} const.DefaultCameraRTS = {}");
    }
    void TearDown() override
    {
        // Tests switch this flag and may stop early on a failed assertion, so it is restored here
        // and not in their bodies.
        Debug::g_bVerbose = bVerbose;
        // Cameras go first, while the engine, services and factory are still there. The engine's
        // pointer is cleared before the layout is destroyed, so it never refers to a dead one.
        views->ReleaseCameras();
        g_pEngine->m_pViews = nullptr;
        views.reset();
        g_pEngine->~Engine();
        g_pEngine = pSaved;
        SetRtsCamServices(nullptr);
        Kesh::SetViewCameraFactory(nullptr);
        Kesh::SetViewCameraAccess(nullptr);
        LuaStateTest::TearDown();
    }
    // Takes the layout's index, so Cam(0) is view 1 in Lua. The view must have a strategy camera,
    // as the cast result is used without a check.
    ViewRtsCam& Cam(int i) { return *dynamic_cast<ViewRtsCam*>(views->GetRtsCam(i)); }

    kesh_test::FakeServices svc;
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine* pSaved = nullptr;
    std::unique_ptr<Kesh::ViewsLayout> views;
    bool bVerbose = Debug::g_bVerbose;
};

} // namespace

TEST_F(CameraRtsLua, ActivateTakesTheDefaultTuningOrSaysQuietlyThatItIsMissing)
{
    Run("const.DefaultCameraRTS = nil");
    // Quiet: logged only with verbose logging.
    for (bool bOn : {false, true})
    {
        Debug::g_bVerbose = bOn;
        // Empties the log, so a message from an earlier call can't count for this pass.
        TakeLog();
        // Missing tuning does not stop activation; the camera is active in both passes.
        EXPECT_EQ(Run("cameraRTS.Activate(1) return cameraRTS.IsActive()"), "true");
        bool bMessage = false;
        for (const std::string& s : TakeLog())
            bMessage = bMessage || s.find("'CameraRTS.SetProperties' - table expected as first parameter") != std::string::npos;
        EXPECT_EQ(bMessage, bOn);
    }
    EXPECT_EQ(views->GetCameraKind(0), Kesh::ckRts);

    // Mixes keys that take effect on their own with ones that don't. An accepted MinZoom of 500
    // would read 0.5, so the 0.7 expected below shows it was ignored.
    Run("const.DefaultCameraRTS = {MinHeight = 30, MaxHeight = '90.5', MoveSpeedNormal = 50, RotateSpeed = 30, "
        "HeightInertia = 4.5, MinZoom = 500}");
    Run("cameraRTS.Activate(1)");
    float lo, hi;
    Cam(0).GetHeightLimits(lo, hi);
    EXPECT_EQ(lo, 30.0f);
    EXPECT_EQ(hi, 90.5f) << "a numeric string keeps its fraction";
    EXPECT_EQ(Cam(0).m_fMoveSpeedNormal, 40.0f) << "MoveSpeedNormal alone changes nothing";
    // Lua's rotate speed is in tenths, so 30 is stored as 3.0 and GetProperties turns it back into
    // 30.
    EXPECT_FLOAT_EQ(Cam(0).GetRotateSpeed(), 3.0f);
    EXPECT_EQ(Cam(0).GetHeightInertia(), 4.0f) << "rounded down";
    EXPECT_FLOAT_EQ(Cam(0).m_fMinZoom, 0.7f) << "MinZoom alone changes nothing";
    EXPECT_EQ(Run("return cameraRTS.GetProperties(1).RotateSpeed"), "30");
}

TEST_F(CameraRtsLua, PropertiesRoundTripAndKeysOfTheWrongKind)
{
    Run("cameraRTS.Activate(1)");
    // Both zoom limits are given this time, so they are accepted: 500 becomes 0.5 and 2000 becomes
    // 2.0. The box is in hundredths, so 15000 becomes 150.
    Run("cameraRTS.SetProperties(1, {MinZoom = 500, MaxZoom = 2000, LookatDist = 55, UpDownSpeed = 8, "
        "LowRotationRadius = 11, HighRotationRadius = 21, BBox = box(1000, 2000, 15000, 12000), ScrollBorder = 50})");
    EXPECT_FLOAT_EQ(Cam(0).m_fMinZoom, 0.5f);
    EXPECT_FLOAT_EQ(Cam(0).m_fMaxZoom, 2.0f);
    EXPECT_FLOAT_EQ(Cam(0).m_fScrollBorder, 0.05f);
    EXPECT_FLOAT_EQ(Cam(0).m_vMapBoxMax.x, 150.0f);
    // Lua's pairs has no fixed order, so the keys are sorted to give the same string on each run.
    const std::string sBefore = Run(
        "local p = cameraRTS.GetProperties(1) local k = {} for key in pairs(p) do k[#k + 1] = key end "
        "table.sort(k) local s = {} for _, key in ipairs(k) do s[#s + 1] = key .. '=' .. tostring(p[key]) end "
        "return table.concat(s, ' ')");
    EXPECT_EQ(sBefore.find("ScrollBorder"), std::string::npos);
    // Back through SetProperties on the second view: everything but the yaw restore (a boolean
    // there) and the scroll border.
    Run("local p = cameraRTS.GetProperties(1) cameraRTS.SetProperties(2, p)");
    ViewRtsCam& a = Cam(0);
    ViewRtsCam& b = Cam(1);
    EXPECT_EQ(a.m_fMinHeight, b.m_fMinHeight);
    EXPECT_EQ(a.m_fLookAtDist, b.m_fLookAtDist);
    EXPECT_EQ(a.m_nUpDownSpeed, b.m_nUpDownSpeed);
    EXPECT_EQ(a.m_fHighRotationRadius, b.m_fHighRotationRadius);
    EXPECT_FLOAT_EQ(a.m_fMaxZoom, b.m_fMaxZoom);
    EXPECT_FLOAT_EQ(a.m_vMapBoxMin.y, b.m_vMapBoxMin.y);
    // GetProperties leaves the border out, so the second view keeps its own value.
    EXPECT_NE(b.m_fScrollBorder, a.m_fScrollBorder);

    // Yaw restore: true is skipped, 1 turns it on and puts the eye due south.
    b.m_bYawRestore = false;
    // The eye starts 30 units east of the look-at, so moving it due south changes both coordinates
    // and can't pass by accident.
    b.m_vLookAt = Vec3{100.0f, 70.0f, 0.0f};
    b.m_vEye = Vec3{130.0f, 70.0f, 30.0f};
    Run("cameraRTS.SetProperties(2, {CameraYawRestore = true})");
    EXPECT_FALSE(b.m_bYawRestore);
    Run("cameraRTS.SetProperties(2, {CameraYawRestore = 1})");
    EXPECT_TRUE(b.m_bYawRestore);
    EXPECT_FLOAT_EQ(b.m_vEye.x, 100.0f);
    EXPECT_FLOAT_EQ(b.m_vEye.y, 70.0f - b.m_fLookAtDist);
    // A minimum height of 0 would divide the pan speed: refused, the old limits stay.
    Run("cameraRTS.SetProperties(1, {MinHeight = 0, MaxHeight = 50})");
    // The pair is refused as a whole: the valid maximum of 50 is not taken either.
    EXPECT_EQ(a.m_fMinHeight, 20.0f);
    EXPECT_EQ(a.m_fMaxHeight, 75.0f);
    // Without verbose logging the error below would not be recorded, and the count would be 0.
    Debug::g_bVerbose = true;
    EXPECT_EQ(Run("return cameraRTS.GetProperties()"), "") << "quiet: no value";
    const std::vector<std::string> errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("'CameraRTS.GetProperties' expects 1 argument"), std::string::npos);
}

TEST_F(CameraRtsLua, ZoomYawEasingAndLockedZ)
{
    Run("cameraRTS.Activate(1)");
    // 2000 is above the default maximum, so the zoom stops at 1500.
    EXPECT_EQ(Run("cameraRTS.SetZoom(2000) return cameraRTS.GetZoom()"), "1500");
    EXPECT_EQ(Run("cameraRTS.SetZoomLimits(1200, 2000) return cameraRTS.GetZoomLimits()"), "1200,2000");
    // The second argument makes the change gradual. No frame has passed, so the zoom still reads
    // 1500 while the camera already reports that it is moving.
    EXPECT_EQ(Run("cameraRTS.SetZoom(1000, 500) return cameraRTS.GetZoom(), cameraRTS.IsMoving()"), "1500,true");
    // Eye due south of the look-at: yaw 0; due west: 90.
    Run("cameraRTS.SetCamera(point(10000, 3000, 3500), point(10000, 7000, 1000))");
    // A camera south of its target looks north, which counts as 0 here; the quarter turn below
    // brings it to 90.
    EXPECT_EQ(Run("return cameraRTS.GetYaw()"), "0");
    // The look-at keeps the border (90) from the map's edge, the eye moves with it.
    EXPECT_EQ(Run("local e, l = cameraRTS.GetPosLookAt() return e:x(), e:y(), l:x(), l:y()"), "10000,5000,10000,9000");
    Run("cameraRTS.Rotate(90, 0)");
    EXPECT_EQ(Run("return cameraRTS.GetYaw()"), "90");
    EXPECT_EQ(Run("return cameraRTS.GetEasingTime(point(12000, 7000, 1000), 0)"), "0") << "Linear has no duration";
    EXPECT_NE(Run("return cameraRTS.GetEasingTime(point(12000, 7000, 1000), 8, 1000)"), "0") << "SinOut has one";
    Run("cameraRTS.SetLockedZ(1, 777)");
    // The second view was never locked and answers the largest int32_t, which stands for no lock.
    EXPECT_EQ(Run("return cameraRTS.GetLockedZ(1), cameraRTS.GetLockedZ(2)"), "777,2147483647");
    EXPECT_EQ(Cam(0).m_nLockedZ, 777);
    EXPECT_EQ(Run("return cameraRTS.GetLockedZ(1, 2)"), "nil");
    // Holds one entry, so the earlier calls in this test reported nothing; the error is from
    // GetLockedZ with two arguments.
    const std::vector<std::string> errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 1u) << errors[0] << errors[1];
    EXPECT_NE(errors[0].find("Vell::LuaCameraGetLockedZ"), std::string::npos);
    // Clamping into the map: the look-at, then both.
    EXPECT_EQ(Run("local p = cameraRTS.ClampLookat(point(-500, 99000, 40)) return p:x(), p:y(), p:z()"),
              "9000,21000,40");
    // The look-at (0, 0) moves to the border at (9000, 9000). The eye gets the same shift, from
    // (0, -4000) to (9000, 5000), which keeps the viewing direction.
    EXPECT_EQ(Run("local e, l = cameraRTS.ClampCameraInMapBoundaries(point(0, -4000), point(0, 0)) "
                  "return e:x(), e:y(), l:x(), l:y()"),
              "9000,5000,9000,9000");
}
