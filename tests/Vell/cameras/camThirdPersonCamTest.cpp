// The third-person camera at a fake game clock: zoom, pitch distances and pitch input rules,
// following a moving object, eased values through camera3p, the smoothing's step rate, the save
// record with its followed objects, and the eye kept above the ground by the unlocked step.
#include "Kesh/luaStateFixture.h"
#include "collision/colQueryFixture.h"
#include "objects/objScriptWorld.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/collision/colCamera.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objPersist.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"
#include "Vell/cameras/camFakeInput.h"
#include "Vell/cameras/camThirdPersonCam.h"
#include "Vell/cameras/camViewCamera.h"
#include "Vell/core/reEngine.h"
#include "Vell/script/luaCamera.h"

using namespace Vell;
using Tamb::Point;
namespace KV = Kesh::Vars;

namespace {

int32_t s_nNow = 0;
int32_t FakeNow()
{
    return s_nNow;
}

// Restores an int setting when the test ends.
struct IntSetting
{
    IntSetting(Kesh::LuaInt& v, int32_t n) : var(v), nOld(v.m_nValue) { v.m_nValue = n; }
    ~IntSetting() { var.m_nValue = nOld; }
    Kesh::LuaInt& var;
    int32_t nOld;
};

class ThirdPerson : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        m_pWorld = std::make_unique<kesh_test::ObjectScriptWorld>();
        ASSERT_EQ(Run(kesh_test::ObjectScriptPrelude().c_str()), "");
        RegisterCameraLua(L);
        InstallCameras();
        ThirdPersonCam::SetClocks(&FakeNow, &FakeNow);
        s_nNow = 1000;
        SetRtsCamServices(&svc);
        pSaved = g_pEngine;
        g_pEngine = new (mem) Engine;
        views = std::make_unique<Kesh::ViewsLayout>();
        views->SetViewCount(2);
        g_pEngine->m_pViews = views.get();
        Run("function IsCameraLocked() return false end");
    }
    void TearDown() override
    {
        Debug::g_bVerbose = bVerbose;
        views->ReleaseCameras();
        g_pEngine->m_pViews = nullptr;
        views.reset();
        g_pEngine->~Engine();
        g_pEngine = pSaved;
        SetRtsCamServices(nullptr);
        ThirdPersonCam::SetClocks(nullptr, nullptr);
        Kesh::SetViewCameraFactory(nullptr);
        Kesh::SetViewCameraAccess(nullptr);
        m_pWorld.reset();
        LuaStateTest::TearDown();
    }
    ViewThirdPersonCam& Cam(int i = 0) { return *dynamic_cast<ViewThirdPersonCam*>(views->GetThirdPersonCam(i)); }
    const Transform& Frame(int i = 0) { return views->GetView(i)->m_Frame; }
    Kesh::GameObject* Global(const char* szName)
    {
        Kesh::GameObject* o = nullptr;
        lua_getglobal(L, szName);
        Kesh::LuaGetGameObject(L, -1, o);
        lua_pop(L, 1);
        return o;
    }

    std::unique_ptr<kesh_test::ObjectScriptWorld> m_pWorld;
    kesh_test::CamInput svc;
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine* pSaved = nullptr;
    std::unique_ptr<Kesh::ViewsLayout> views;
    bool bVerbose = Debug::g_bVerbose;
};

} // namespace

TEST_F(ThirdPerson, ZoomScalesTheEyeDistanceOfTheFrame)
{
    views->ActivateCamera(Kesh::ckThirdPerson, 0);
    ViewThirdPersonCam& c = Cam();
    c.EnableCollisionAdjust(false);
    c.SetEye(Point(0, 0, 1000), 0);
    c.SetLookAt(Point(1000, 0, 1000), 0);
    const struct
    {
        int32_t nZoom;
        float fEyeX;
    } aCases[] = {{10000, 0.0f}, {5000, 5.0f}, {20000, -10.0f}};
    for (const auto& k : aCases)
    {
        c.SetZoom(k.nZoom, 0);
        views->UpdateCameras(0.02f);
        EXPECT_NEAR(Frame().m_vPos.x, k.fEyeX, 1e-3f) << k.nZoom;
        EXPECT_NEAR(Frame().m_vPos.z, 10.0f, 1e-3f) << k.nZoom;
        // The view looks along +x whatever the zoom.
        EXPECT_NEAR(Frame().m_aRot[2][0], 1.0f, 1e-5f) << k.nZoom;
    }
    // A pan turns with the camera's yaw: here it points along +x, so a pan of +y is to the left.
    c.SetZoom(10000, 0);
    c.SetPan(Point(0, 100), 0);
    EXPECT_EQ(c.GetPan(), Point(0, 100, 0));
    views->UpdateCameras(0.02f);
    EXPECT_NEAR(Frame().m_vPos.y, 1.0f, 1e-3f);
}

TEST_F(ThirdPerson, DistanceAtPitchFollowsTheLimits)
{
    ThirdPersonCam& c = Cam();
    const struct
    {
        int32_t nPitch, nDistance;
    } aCases[] = {{-900, 1400}, {720, 3500}, {3600, 3500}, {0, 2590}, {-1800, 245}};
    for (const auto& k : aCases)
        EXPECT_EQ(c.DistanceAtPitch(k.nPitch), k.nDistance) << k.nPitch;
    // A divisor of 0 gives the horizontal offset.
    IntSetting lo(KV::const_CameraMinPitch, 12);
    EXPECT_EQ(c.DistanceAtPitch(-900), 3500);
    // The pitch vector of a positive pitch points down: the eye stands above the look-at.
    const Point v = c.PitchVector(Point(1, 0, 0), 720);
    EXPECT_LT(v.z, 0);
    EXPECT_NEAR(std::sqrt(double(v.x) * v.x + double(v.z) * v.z), 3500.0, 2.0);
}

TEST_F(ThirdPerson, StickPitchNeedsMoreThanTheThresholdAndDifferentLimits)
{
    ASSERT_EQ(Run("unit = Place('Unit', 5000, 5000, 0)"), "");
    ViewThirdPersonCam& c = Cam();
    c.AttachObject(Global("unit"));
    c.SetControllerMask(1);
    c.EnableCollisionAdjust(false);
    views->ActivateCamera(Kesh::ckThirdPerson, 0);
    svc.nPads = 1;
    const struct
    {
        int32_t nStickY, nMinPitch, nPitchAfter;
    } aCases[] = {{25000, -15, 720}, {25001, -15, 720 + 1098}, {-25001, -15, 720 - 1098}, {30000, 12, 720}};
    for (const auto& k : aCases)
    {
        IntSetting lo(KV::const_CameraMinPitch, k.nMinPitch);
        IntSetting hi(KV::const_CameraMaxPitch, k.nMinPitch == 12 ? 12 : 60);
        c.m_nPitch = 720;
        svc.pads[0].right = Point(0, k.nStickY);
        views->UpdateCameras(0.1f);
        EXPECT_EQ(c.m_nPitch, k.nPitchAfter) << k.nStickY << " " << k.nMinPitch;
    }
    // Only the masked pads count.
    c.SetControllerMask(2);
    c.m_nPitch = 720;
    svc.pads[0].right = Point(0, 30000);
    views->UpdateCameras(0.1f);
    EXPECT_EQ(c.m_nPitch, 720);
}

TEST_F(ThirdPerson, FollowsAMovingObjectFromBehindAndAbove)
{
    ASSERT_EQ(Run("unit = Place('Unit', 5000, 5000, 0)"), "");
    Kesh::GameObject* u = Global("unit");
    ViewThirdPersonCam& c = Cam();
    c.AttachObject(u);
    c.AttachObject(u);
    c.EnableCollisionAdjust(false);
    views->ActivateCamera(Kesh::ckThirdPerson, 0);
    for (int32_t x : {5000, 6000, 9000})
    {
        u->SetPosNow(Point(x, 5000, 0));
        views->UpdateCameras(0.02f);
        const Point F = c.GetFollowPos();
        EXPECT_EQ(F, Point(x, 5000, 0));
        const Point L = c.GetLookAt(), E = c.GetEye();
        EXPECT_EQ(L, Point(x, 5000, KV::const_CameraVerticalOffset.m_nValue));
        EXPECT_NEAR(double((L - E).Len()), 3500.0, 3.0);
        EXPECT_GT(E.z, L.z);
        EXPECT_NEAR(Frame().m_vPos.x, float(E.x) * 0.01f, 0.02f);
    }
    EXPECT_TRUE(c.IsAttachedToObject(u));
    std::vector<Kesh::GameObject*> list;
    c.GetObjects(list);
    EXPECT_EQ(list.size(), 1u);
    // Objects that are gone drop out at the next update.
    ASSERT_EQ(Run("__DestroyObject(unit)"), "");
    views->UpdateCameras(0.02f);
    EXPECT_FALSE(c.HasObjects());
    EXPECT_EQ(c.GetFollowPos().x, INT32_MIN);
}

TEST_F(ThirdPerson, Camera3pTableEasesAndSelects)
{
    Debug::g_bVerbose = false;
    struct Case
    {
        const char* szCode;
        const char* szResult;
    };
    const Case aCases[] = {
        // An immediate zoom, then an eased one at the fake clock.
        {"camera3p.SetZoom(50) return camera3p.GetZoom(), camera3p.GetZoomTarget()", "50,50,0"},
        {"camera3p.SetZoom(100) camera3p.SetZoom(200, 1000) return camera3p.GetZoomTarget()", "200,1000"},
        {"ADVANCE 500 return camera3p.GetZoom()", "150"},
        {"camera3p.SetRollOffset(10) return camera3p.GetRollOffset()", "10"},
        {"camera3p.SetRollOffset(20, 500) return camera3p.GetRollOffset()", "10"},
        {"ADVANCE 250 return camera3p.GetRollOffset()", "15"},
        {"camera3p.SetPan(point(10, 20)) local p = camera3p.GetPan() return p:x(), p:y(), p:z()", "10,20,0"},
        {"camera3p.EnableController(33) camera3p.EnableController(0) return camera3p.DistanceAtPitch(-900)", "1400"},
        {"camera3p.SetDefaultView(5) return camera.GetViewCount()", "2"},
        {"camera3p.SetDefaultView(0) camera3p.SetZoom(70, 0, 2) return camera3p.GetZoom(1), camera3p.GetZoom(2)",
         "175,70"},
        // Past the views in use nothing is selected.
        {"camera3p.SetZoom(30, 0, 3) return camera3p.GetZoom(3)", ""},
        {"return camera3p.GetFollowPos()", ""},
        {"camera3p.SetZoom('far') camera3p.EnableFollow(1) camera3p.SetEye(3) camera3p.AttachObject(false) return 1", "1"},
    };
    for (const Case& k : aCases)
    {
        std::string sCode = k.szCode;
        if (sCode.rfind("ADVANCE ", 0) == 0)
        {
            const size_t n = sCode.find(' ', 8);
            s_nNow += std::stoi(sCode.substr(8, n - 8));
            sCode = sCode.substr(n + 1);
        }
        EXPECT_EQ(Run(sCode.c_str()), k.szResult) << k.szCode;
    }
    EXPECT_EQ(Cam(0).GetControllerMask(), 3u);
    // DetachObjects and Reset take any arguments quietly; one number selects a view.
    EXPECT_EQ(Run("camera3p.DetachObjects('x') camera3p.Reset('y', 2) return camera3p.GetZoom(), camera3p.GetZoom(2)"),
              "100,70");
    EXPECT_EQ(Cam(0).GetControllerMask(), 0u);
    EXPECT_EQ(views->GetCurrentView(), 0);
    Run("camera3p.SetDefaultView(5)");
    EXPECT_EQ(views->GetCurrentView(), 1);
    Run("camera3p.SetDefaultView(1)");
    // A default pitch now; keep (true) changes nothing; (false, true) puts the start-up default
    // back at once.
    Run("camera3p.OverrideDefaultPitch(1200, true)");
    EXPECT_EQ(Cam(0).m_nPitch, 1200);
    Run("camera3p.OverrideDefaultPitch(true)");
    EXPECT_EQ(Cam(0).m_nPitch, 1200);
    EXPECT_EQ(Cam(0).m_nDefaultPitch, 1200);
    Run("camera3p.OverrideDefaultPitch(false, true)");
    EXPECT_EQ(Cam(0).m_nPitch, 720);
    EXPECT_EQ(Cam(0).m_nDefaultPitch, -5400);
    // Without now the camera returns to a changed default over time.
    Run("camera3p.OverrideDefaultPitch(1500)");
    EXPECT_TRUE(Cam(0).m_bPitchReturning);
    EXPECT_TRUE(Cam(0).m_bFollow);
    // The wrong-kind calls were quiet, and so were DetachObjects and Reset with any arguments.
    for (const std::string& e : TakeLuaErrors())
        ADD_FAILURE() << e;
    // The two reporting functions.
    EXPECT_EQ(Run("return camera3p.AlignBehindCharacter()"), "false");
    EXPECT_EQ(Run("return camera3p.SetDefaultView('2')"), "nil");
    EXPECT_EQ(TakeLuaErrors().size(), 2u);
}

TEST_F(ThirdPerson, Camera3pFollowsAnAttachedObject)
{
    ASSERT_EQ(Run("unit = Place('Unit', 4000, 3000, 0) camera3p.AttachObject(unit) camera3p.EnableCollisionAdjust(false) "
                  "camera3p.Activate(1)"),
              "");
    EXPECT_EQ(Run("return camera3p.IsActive(), camera3p.IsAttachedToObject(unit)"), "true,true");
    views->UpdateCameras(0.02f);
    EXPECT_EQ(Run("local p = camera3p.GetFollowPos() return p:x(), p:y()"), "4000,3000");
    EXPECT_EQ(Run("local p = camera3p.GetLookAt() return p:z()"), "1800");
    EXPECT_EQ(Run("camera3p.DetachObject(unit) return camera3p.IsAttachedToObject(unit)"), "false");
}

TEST_F(ThirdPerson, SmoothingStepRateIsHeldToOneToAThousand)
{
    IntSetting lerp(KV::const_Camera3pLerp, 1);
    ViewThirdPersonCam& c = Cam();
    const struct
    {
        int32_t nFps, nLastStep;
    } aCases[] = {{0, 1000 + 2000}, {5000, 1000 + 2499}, {500, 1000 + 2498}};
    for (const auto& k : aCases)
    {
        IntSetting fps(KV::const_Camera3pFps, k.nFps);
        c.m_PrevTarget = Point(INT32_MIN, INT32_MIN, INT32_MIN);
        c.m_SmoothedPos = Point(0, 0, 0);
        c.m_afVelocity[0] = c.m_afVelocity[1] = c.m_afVelocity[2] = 0.0f;
        c.Smooth(Point(0, 0, 0), 1000);
        c.Smooth(Point(10000, 0, 0), 1000 + 2500);
        EXPECT_EQ(c.m_nLastStepTime, k.nLastStep) << k.nFps;
        // Steps of a whole second overshoot and swing back; finer ones approach the goal.
        if (k.nFps != 0)
        {
            EXPECT_GT(c.m_SmoothedPos.x, 0) << k.nFps;
        }
    }
}

TEST_F(ThirdPerson, SaveRecordKeepsEveryFieldAndTheFollowedObjects)
{
    ASSERT_EQ(Run("a = Place('Unit', 100, 100, 0) b = Place('Unit', 300, 100, 0)"), "");
    Kesh::GameObject* a = Global("a");
    Kesh::GameObject* b = Global("b");
    ThirdPersonCam& src = Cam(0);
    src.AttachObject(a);
    src.AttachObject(b);
    src.EnableFollow(false);
    src.SetLockedLookAt(Point(5, 6, 7), 300);
    src.m_nPitch = 1111;
    src.m_nAlignTimer = 42;
    src.SetControllerMask(0x80000001u);
    src.m_bMouseControl = true;
    src.OverrideDefaultPitch(false, 999);
    src.SetZoom(4000, 200);
    src.SetRoll(3, 0);
    src.SetRollOffset(-4, 50);
    src.SetEye(Point(1, 2, 3), 10);
    src.SetLookAt(Point(4, 5, Tamb::nInvalidZ), 0);
    src.SetPan(Point(7, 8, 9), 20);
    src.SetEyeOffset(Point(-1, -2, -3), 30);
    src.SetLookAtOffset(Point(11, 12, 13), 0);
    src.SetAutoRotate(60.0f);
    src.Lock();

    Tamb::BlockPtr block;
    ASSERT_EQ(Tamb::CreateMemBlock(block, 256), nullptr);
    {
        Tamb::PersistStreamPtr w;
        ASSERT_EQ(Tamb::OpenPersistWrite(w, block, 0x7376676D, 14), nullptr);
        // The objects were written before, as a save writes the realm first.
        w->AddObject(a);
        w->AddObject(b);
        ASSERT_EQ(src.Persist(w.Get()), nullptr);
    }
    ThirdPersonCam& dst = Cam(1);
    dst.SetAutoRotate(-5.0f);
    {
        Tamb::PersistStreamPtr r;
        ASSERT_EQ(Tamb::OpenPersistRead(r, block, 0x7376676D, false), nullptr);
        for (Kesh::GameObject* o : {a, b})
            r->SetObjectKind(r->AddObject(o), Kesh::uEntryGameObject);
        ASSERT_EQ(dst.Persist(r.Get()), nullptr);
    }
    std::vector<Kesh::GameObject*> list;
    dst.GetObjects(list);
    EXPECT_EQ(list, (std::vector<Kesh::GameObject*>{a, b}));
    EXPECT_TRUE(dst.IsLocked());
    EXPECT_FALSE(dst.m_bFollow);
    EXPECT_TRUE(dst.m_bLockedLookAt);
    EXPECT_EQ(dst.m_nPitch, 1111);
    EXPECT_EQ(dst.m_nAlignTimer, 42);
    EXPECT_EQ(dst.GetControllerMask(), 0x80000001u);
    EXPECT_TRUE(dst.m_bMouseControl);
    EXPECT_EQ(dst.m_nDefaultPitch, 999);
    EXPECT_TRUE(dst.m_bPitchReturning);
    auto SameValue = [](const TimedValue& x, const TimedValue& y) {
        return x.from == y.from && x.to == y.to && x.start == y.start && x.end == y.end;
    };
    auto SamePoint = [](const TimedPoint& x, const TimedPoint& y) {
        return x.from == y.from && x.to == y.to && x.start == y.start && x.end == y.end;
    };
    EXPECT_TRUE(SameValue(dst.m_Zoom, src.m_Zoom));
    EXPECT_TRUE(SameValue(dst.m_Roll, src.m_Roll));
    EXPECT_TRUE(SameValue(dst.m_RollOffset, src.m_RollOffset));
    for (auto m : {&ThirdPersonCam::m_Eye, &ThirdPersonCam::m_LookAt, &ThirdPersonCam::m_Pan,
                   &ThirdPersonCam::m_EyeOffset, &ThirdPersonCam::m_LookAtOffset, &ThirdPersonCam::m_LockedLookAt})
        EXPECT_TRUE(SamePoint(dst.*m, src.*m));
    EXPECT_EQ(dst.m_LookAt.to.z, Tamb::nInvalidZ);
    EXPECT_EQ(dst.m_fAutoRotate, -5.0f);
    dst.Unlock();
    src.Unlock();
}

namespace {

// The collision tests' realm: flat ground 1000 up.
class ThirdPersonGround : public col_test::CollisionWorldTest
{
protected:
    void SetUp() override
    {
        CollisionWorldTest::SetUp();
        InstallCameras();
        ThirdPersonCam::SetClocks(&FakeNow, &FakeNow);
        SetRtsCamServices(&svc);
        pSaved = g_pEngine;
        g_pEngine = new (mem) Engine;
        views = std::make_unique<Kesh::ViewsLayout>();
        views->SetViewCount(1);
        g_pEngine->m_pViews = views.get();
    }
    void TearDown() override
    {
        views->ReleaseCameras();
        g_pEngine->m_pViews = nullptr;
        views.reset();
        g_pEngine->~Engine();
        g_pEngine = pSaved;
        SetRtsCamServices(nullptr);
        ThirdPersonCam::SetClocks(nullptr, nullptr);
        Kesh::SetViewCameraFactory(nullptr);
        Kesh::SetViewCameraAccess(nullptr);
        CollisionWorldTest::TearDown();
    }
    kesh_test::CamInput svc;
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine* pSaved = nullptr;
    std::unique_ptr<Kesh::ViewsLayout> views;
};

} // namespace

// The collision runs outside the camera locks, then the frame is written back under them.
TEST_F(ThirdPersonGround, CollisionStepKeepsTheEyeAboveTheGround)
{
    views->ActivateCamera(Kesh::ckThirdPerson, 0);
    auto& c = *dynamic_cast<ViewThirdPersonCam*>(views->GetThirdPersonCam(0));
    c.SetEye(Point(3000, 3000, 900), 0);
    c.SetLookAt(Point(2000, 3000, 1100), 0);
    views->UpdateCameras(0.02f);
    const Transform& f = views->GetView(0)->m_Frame;
    EXPECT_NEAR(f.m_vPos.z, 10.3f, 0.011f);
    EXPECT_NEAR(f.m_vPos.x, 30.0f, 0.011f);
    // Without the adjustment the eye stays where the values put it.
    c.EnableCollisionAdjust(false);
    views->UpdateCameras(0.02f);
    EXPECT_NEAR(f.m_vPos.z, 9.0f, 0.011f);
    // A controller switched away meanwhile is not written back.
    c.EnableCollisionAdjust(true);
    c.Update(0.02f);
    EXPECT_TRUE(c.TakeUnlockedStep());
    views->ActivateCamera(Kesh::ckNone, 0);
    c.RunUnlockedStep();
    EXPECT_EQ(views->GetActiveController(0), nullptr);
}

// The collision step runs without the camera locks while the game thread steers the camera and
// switches the view's controller away and back (a ThreadSanitizer case).
TEST_F(ThirdPersonGround, ThreadsCollisionStepBesideSteering)
{
    views->ActivateCamera(Kesh::ckThirdPerson, 0);
    auto& c = *dynamic_cast<ViewThirdPersonCam*>(views->GetThirdPersonCam(0));
    // The last steering, set under the lock and run for a while: where it leaves the eye.
    const auto steerLast = [&] {
        {
            std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
            views->ActivateCamera(Kesh::ckThirdPerson, 0);
            c.SetEye(Point(3299, 3000, 900), 0);
            c.SetLookAt(Point(2000, 3000, 1100), 0);
            c.SetZoom(1299, 0);
        }
        for (int n = 0; n < 200; ++n)
            views->UpdateCameras(0.02f);
        return views->GetView(0)->m_Frame.m_vPos;
    };
    const Vec3 alone = steerLast();
    c.SetEye(Point(3000, 3000, 900), 0);
    c.SetLookAt(Point(2000, 3000, 1100), 0);
    std::atomic<bool> bDone{false};
    std::thread game([&] {
        for (int i = 0; i < 300; ++i)
        {
            c.SetEye(Point(3000 + i, 3000, 900), 0);
            c.SetZoom(1000 + i, 0);
            std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
            views->ActivateCamera(i % 3 == 0 ? Kesh::ckNone : Kesh::ckThirdPerson, 0);
        }
        bDone = true;
    });
    for (int n = 0; !bDone.load() || n < 50; ++n)
        views->UpdateCameras(0.02f);
    game.join();
    // How the switches and the frames interleaved is not fixed; the end state must not depend on
    // it: the eye, set below the ground, is lifted to where the same steering from one thread
    // leaves it.
    const Vec3 after = steerLast();
    EXPECT_GT(alone.z, 9.0f);
    EXPECT_NEAR(after.z, alone.z, 0.011f);
    EXPECT_NEAR(after.x, alone.x, 0.011f);
    EXPECT_NEAR(after.y, alone.y, 0.011f);
}
