// The `camera` and `cameraFly` tables on the renderer's view cameras over a 1280 x 720 target:
// view numbers inside and past the layout for every function that takes one, the field of view
// and aspect queries, the view tests and the view area.
#include "Kesh/luaStateFixture.h"
#include "Kesh/session/realmDoubles.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Kesh/collision/colCamera.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Vell/cameras/camViewCamera.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrustum.h"
#include "Vell/script/luaCamera.h"

using namespace Vell;

namespace {

class CameraTables : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        RegisterCameraLua(L);
        InstallCameras();
        PublishRenderTargetSize(1280, 720);
        pSaved = g_pEngine;
        g_pEngine = new (mem) Engine;
        MakeViews(2);
        Run("function IsCameraLocked() return false end");
    }
    void TearDown() override
    {
        g_pEngine->SetScene(nullptr, nullptr);
        g_pEngine->m_pViews = nullptr;
        views.reset();
        g_pEngine->~Engine();
        g_pEngine = pSaved;
        PublishRenderTargetSize(0, 0);
        Kesh::SetViewCameraFactory(nullptr);
        Kesh::SetViewCameraAccess(nullptr);
        LuaStateTest::TearDown();
    }
    void MakeViews(int nCount)
    {
        g_pEngine->m_pViews = nullptr;
        views = std::make_unique<Kesh::ViewsLayout>();
        views->SetViewCount(nCount);
        g_pEngine->m_pViews = views.get();
    }
    // Every view alike: at (10, 20, 5) looking along +y and 30 degrees down (up: pitch -30), the
    // orbit camera active and unlocked, the field of view of the settings at the target's aspect.
    void ResetViews(float fDown = 0.5f)
    {
        const float c = std::sqrt(1.0f - fDown * fDown);
        for (int i = 0; i < views->GetViewCount(); ++i)
        {
            views->ActivateCamera(Kesh::ckMax, i);
            views->UnlockCamera(i);
            Transform& t = views->GetView(i)->m_Frame;
            const float rows[3][3] = {{1, 0, 0}, {0, fDown, c}, {0, c, -fDown}};
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k)
                    t.m_aRot[r][k] = rows[r][k];
            t.SetPosition(10.0f, 20.0f, 5.0f);
            views->SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1280, 720)), i);
            Camera* cam = views->GetCamera(i);
            cam->SetFovX(5400, 0.0f);
            views->UpdateAspect(i);
        }
        views->UpdateCameras(0.0f);
    }

    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine* pSaved = nullptr;
    std::unique_ptr<Kesh::ViewsLayout> views;
};

std::string Format(const char* szTemplate, const char* szView)
{
    char sz[512];
    std::snprintf(sz, sizeof sz, szTemplate, szView);
    return sz;
}

} // namespace

TEST_F(CameraTables, ViewNumbersPastTheLayoutSelectNothing)
{
    enum EStyle
    {
        Quiet,    // the neutral result, logged with verbose logging only
        Reported, // logged, the neutral result
        Silent,   // past the views: nothing; not a number: reported
    };
    const std::string sFovY = std::to_string(std::lround(2.0 * std::atan(720.0 / 1280.0) * 3437.7467707849396));
    const struct
    {
        const char* szCall; // %s: the view argument
        EStyle eStyle;
        const char* szNeutral;
        std::string sValid;
    } cases[] = {
        {"local p = camera.GetPos(%s) return p:x(), p:z()", Quiet, "-2147483648,-2147483648", "1000,500"},
        {"local p = camera.GetEye(%s) return p:y()", Quiet, "-2147483648", "2000"},
        {"return camera.Lock(%s)", Reported, "nil", ""},
        {"return camera.Unlock(%s)", Reported, "nil", ""},
        {"return camera.IsLocked(%s)", Reported, "nil", "false"},
        {"return camera.GetYaw(%s)", Quiet, "0", "5400"},
        {"return camera.GetPitch(%s)", Quiet, "0", "30"},
        {"local d = camera.GetDirection(%s) return d:x(), d:y(), d:z()", Quiet, "1024,0,0", "0,886,-512"},
        {"return camera.GetFovX(%s)", Quiet, "0", "5400"},
        {"return camera.GetFovY(%s)", Quiet, "0", sFovY},
        {"return camera.SetFovX(3600, 0, %s)", Reported, "nil", ""},
        {"return camera.SetFovY(3600, 0, %s)", Reported, "nil", ""},
        {"return camera.SetAutoFovX(%s, 0, 3600, 16, 9)", Reported, "nil", ""},
        {"return camera.GetAspect(1000, false, %s)", Quiet, "", "1778"},
        {"return camera.GetViewport(%s):maxx()", Quiet, "0", "1280"},
        {"return camera.SetViewport(box(0, 0, 1280, 720), %s)", Quiet, "", ""},
        {"return camera.IsPointInView(%s, 0, point(1000, 3732, -500))", Reported, "false", "true"},
        {"return camera.Deactivate(%s)", Reported, "nil", ""},
        {"return cameraFly.Activate(%s)", Reported, "nil", ""},
        {"return cameraMax.Activate(%s)", Reported, "nil", ""},
        {"return cameraMax.SetCameraEx(%s, point(1000, 2000, 500), point(1000, 3000, 500))", Silent, "", ""},
        {"local e = cameraMax.GetPosLookAt(%s) return e and e:x()", Silent, "0", "1000"},
        {"return cameraMax.SetAnimObj(nil, %s)", Quiet, "", ""},
    };
    const bool bVerbose = Debug::g_bVerbose;
    for (int nViews : {1, 2})
    {
        MakeViews(nViews);
        for (const char* szView : {"1", "2", "3", "99", "0", "-5", "'x'"})
        {
            const bool bNumber = szView[0] != '\'';
            const int n = bNumber ? std::atoi(szView) : 0;
            const bool bInUse = bNumber && n <= nViews;
            for (const auto& c : cases)
            {
                ResetViews();
                const std::string sCall = Format(c.szCall, szView);
                SCOPED_TRACE(testing::Message() << nViews << " views: " << sCall);
                for (bool bLog : {false, true})
                {
                    Debug::g_bVerbose = bLog;
                    const std::string sResult = Run(sCall.c_str());
                    const size_t nErrors = TakeLuaErrors().size();
                    if (bInUse)
                    {
                        EXPECT_EQ(sResult, c.sValid);
                        EXPECT_EQ(nErrors, 0u);
                    }
                    else if (c.eStyle == Silent && bNumber)
                    {
                        EXPECT_EQ(sResult, c.szNeutral);
                        EXPECT_EQ(nErrors, 0u);
                    }
                    else
                    {
                        EXPECT_EQ(sResult, c.eStyle == Silent ? "nil" : c.szNeutral);
                        EXPECT_EQ(nErrors, c.eStyle == Quiet && !bLog ? 0u : 1u);
                    }
                }
            }
        }
    }
    Debug::g_bVerbose = bVerbose;
}

TEST_F(CameraTables, PositionPitchAspectAndAutoFov)
{
    ResetViews();
    // Not a view number: the invalid position, quietly (logged with verbose logging only).
    const bool bVerbose = Debug::g_bVerbose;
    Debug::g_bVerbose = false;
    EXPECT_EQ(Run("local p = camera.GetPos('x') return p:x(), p:y(), p:z()"), "-2147483648,-2147483648,-2147483648");
    EXPECT_TRUE(TakeLuaErrors().empty());
    Debug::g_bVerbose = bVerbose;
    views->GetView(0)->m_Frame.ClearPosition();
    EXPECT_EQ(Run("return camera.GetPos():x()"), "-2147483648") << "a frame not placed";
    ResetViews(-0.5f); // looking up
    EXPECT_EQ(Run("return camera.GetPitch()"), "330");
    EXPECT_EQ(Run("return camera.GetYaw(), camera.GetPitch(2)"), "5400,330");

    // 16:9: the window's aspect; the projection's the same while no limit applies.
    EXPECT_EQ(Run("return camera.GetAspect(1000), camera.GetAspect(1000, true), camera.GetAspect(-3)"), "1778,1778,-5");
    // Held at 60 degrees high at most: the effective angles change together, the queries answer
    // the unlimited ones.
    Kesh::Vars::vell_FovAngleAutoLimits.m_nValue = 1;
    Run("camera.SetFovX(7200, 0)");
    const Camera* c = views->GetCamera(0);
    EXPECT_NEAR(c->m_fFovY, float(M_PI / 3), 1e-6f);
    EXPECT_EQ(Run("return camera.GetAspect(1000), camera.GetAspect(1000, true), camera.GetFovX(), camera.GetFovY()"),
              "1778,1778,7200," +
                  std::to_string(std::lround(2.0 * std::atan(std::tan(M_PI / 3) * 720.0 / 1280.0) * 3437.7467707849396)));
    Kesh::Vars::vell_FovAngleAutoLimits.m_nValue = 0;

    // The automatic field of view: 5 and 8 arguments; any other count is reported.
    EXPECT_EQ(Run("return camera.SetAutoFovX(1, 0, 3600, 4, 3, 5400, 16, 9)"), "");
    EXPECT_EQ(Run("return camera.GetFovX()"), "5400") << "the high end at 16:9";
    EXPECT_EQ(Run("return camera.SetAutoFovX(1, 0, 4000, 4, 3)"), "");
    EXPECT_EQ(Run("return camera.GetFovX()"), std::to_string(std::lround(
                                                    2.0 * std::atan(std::tan(4000.0 / 3437.7467707849396 / 2) / (4.0 / 3.0) *
                                                                    (1280.0 / 720.0)) *
                                                    3437.7467707849396)));
    for (const char* sz : {"return camera.SetAutoFovX(1, 0, 3600, 4, 3, 5400)", "return camera.SetAutoFovX(1, 0, 'a', 4, 3)",
                           "return camera.SetAutoFovX()"})
    {
        EXPECT_EQ(Run(sz), "nil") << sz;
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), 1u) << sz;
        EXPECT_NE(errors[0].find("Vell::LuaCameraSetAutoFovX: "), std::string::npos) << errors[0];
    }
}

TEST_F(CameraTables, TimedFieldOfViewFollowsTheFrames)
{
    ResetViews();
    EXPECT_EQ(Run("camera.SetFovX(3600, 2000) return camera.GetFovX()"), "5400");
    // The frame build advances the transition and the aspect step runs UpdateFov.
    views->UpdateCameras(1.0f);
    views->UpdateAspect(0);
    EXPECT_EQ(Run("return camera.GetFovX()"), "4500");
    views->UpdateCameras(1.0f);
    views->UpdateAspect(0);
    EXPECT_EQ(Run("return camera.GetFovX()"), "3600");
    EXPECT_EQ(Run("return camera.GetFovY(2)"), std::to_string(std::lround(2.0 * std::atan(720.0 / 1280.0) * 3437.7467707849396)))
        << "the other view keeps its own";
}

TEST_F(CameraTables, DeactivateLockAndViewCount)
{
    ResetViews();
    EXPECT_EQ(Run("return camera.Deactivate()"), "nil");
    const std::vector<std::string> errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Vell::ActivateCamera: "), std::string::npos) << errors[0];
    EXPECT_EQ(views->GetCameraKind(0), Kesh::ckMax);
    EXPECT_EQ(Run("return camera.Deactivate(0)"), "");
    EXPECT_EQ(views->GetActiveController(0), nullptr);
    EXPECT_EQ(views->GetActiveController(1), nullptr);
    // Lock answers nothing, which the list makes nil.
    EXPECT_EQ(Run("return camera.IsLocked(), camera.Lock(), camera.IsLocked()"), "false,nil,false") << "no controller";

    ResetViews();
    EXPECT_EQ(Run("camera.Lock(2) return camera.IsLocked(1), camera.IsLocked(2)"), "false,true");
    EXPECT_EQ(Run("camera.Unlock(2) return camera.IsLocked(2)"), "false");
    EXPECT_EQ(Run("return camera.Lock('first')"), "nil");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);

    EXPECT_EQ(Run("camera.SetViewCount(5) return camera.GetViewCount()"), "2");
    EXPECT_EQ(Run("camera.SetViewCount(1) return camera.GetViewCount()"), "1");
    EXPECT_EQ(views->GetActiveController(1), nullptr) << "the dropped view lost its controller";
    EXPECT_EQ(Run("return camera.SetViewCount('2')"), "nil");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
}

TEST_F(CameraTables, IsPointInViewTestsTheViewportAndAnEmptyOneHoldsNothing)
{
    ResetViews();
    // The point 20 units ahead lies in the screen's centre (640, 360) of the 1280 x 720 viewport.
    EXPECT_EQ(Run("return camera.IsPointInView(0, point(1000, 3732, -500))"), "true");
    EXPECT_EQ(Run("return camera.IsPointInView(359, point(1000, 3732, -500))"), "true");
    EXPECT_EQ(Run("return camera.IsPointInView(361, point(1000, 3732, -500))"), "false");
    EXPECT_EQ(Run("return camera.IsPointInView(700, point(1000, 3732, -500))"), "false");
    // Behind the camera: its mirror image in front is tested.
    EXPECT_EQ(Run("return camera.IsPointInView(0, point(1000, 268, 1500))"), "true");
    // The default empty viewport holds no point, not even with a border that reaches out.
    views->SetViewport(Tamb::Box(), 0);
    for (const char* sz : {"return camera.IsPointInView(0, point(1000, 3732, -500))",
                           "return camera.IsPointInView(-1000, point(1000, 3732, -500))",
                           "return camera.IsPointInView(1, -1000, point(0, 0, 0))"})
        EXPECT_EQ(Run(sz), "false") << sz;
    // A viewport narrower than the screen.
    views->SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(600, 720)), 0);
    EXPECT_EQ(Run("return camera.IsPointInView(1, 0, point(1000, 3732, -500))"), "false");
    EXPECT_EQ(Run("return camera.IsPointInView(2, 0, point(1000, 3732, -500))"), "true");
    for (const char* sz : {"return camera.IsPointInView(point(1, 2, 3))", "return camera.IsPointInView(0, 'x')",
                           "return camera.IsPointInView(1, 2, 3, 4)"})
    {
        EXPECT_EQ(Run(sz), "false") << sz;
        EXPECT_EQ(TakeLuaErrors().size(), 1u) << sz;
    }
}

TEST_F(CameraTables, ViewAreaNeedsASceneAndFourCrossingPlanes)
{
    EXPECT_EQ(Run("return camera.GetViewArea()"), "false,no scene");
    realm_test::FakeMap map;
    realm_test::FakeTerrain terrain(25600, 25600);
    g_pEngine->SetScene(&map, &terrain);
    // The first view's camera 100 units over (50, 50), looking straight down, 90 degrees each way.
    Camera* cam = views->GetCamera(0);
    const float rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            cam->m_frame.m_aRot[r][k] = rows[r][k];
    cam->m_frame.SetPosition(50.0f, 50.0f, 100.0f);
    cam->m_fAspect = 1.0f;
    cam->SetFovX(5400, 0.0f);
    auto* pFrustum = new Frustum;
    pFrustum->SetFromCamera(*cam);
    g_pEngine->m_pFrustum = pFrustum; // the engine's to delete
    auto Corners = [&] {
        return Run("local a, b, c, d = camera.GetViewArea() "
                   "if not a then return a, b end "
                   "return string.format('%d %d, %d %d, %d %d, %d %d', a:x(), a:y(), b:x(), b:y(), c:x(), c:y(), d:x(), d:y())");
    };
    // Left with top, right with top, right with bottom, left with bottom, on the ground (no
    // terrain: height 0).
    EXPECT_EQ(Corners(), "-5000 15000, 15000 15000, 15000 -5000, -5000 -5000");
    // Looking along the ground without height to the view, the top and bottom planes are level:
    // no horizontal normal to cross the sides with...
    const float level[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            cam->m_frame.m_aRot[r][k] = level[r][k];
    cam->UpdateMatrices();
    cam->m_fFovY = 0.0f;
    pFrustum->SetFromCamera(*cam);
    EXPECT_EQ(Corners(), "false,math error");
    // ... and without planes (an orthographic camera) nothing crosses either.
    pFrustum->Reset();
    EXPECT_EQ(Corners(), "false,math error");
}

TEST_F(CameraTables, FlyingCameraPlacesItsViewAndTheCursorSeesThroughIt)
{
    ResetViews();
    EXPECT_EQ(Run("cameraFly.Activate(1) return cameraFly.IsActive(), cameraMax.IsActive()"), "true,false");
    EXPECT_EQ(Run("return cameraFly.SetCamera(point(0, 0, 1000), point(1000, 0, 0), 100, 2)"), "");
    const Transform& t = views->GetView(0)->m_Frame;
    EXPECT_FLOAT_EQ(t.m_vPos.z, 10.0f);
    EXPECT_NEAR(t.m_aRot[2][0], std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(views->GetView(0)->m_pFlyingCam->m_fPitch, float(M_PI / 4), 1e-6f);
    // The orbit camera's table leaves a flying camera alone.
    EXPECT_EQ(Run("return cameraMax.SetCamera(point(5000, 0, 1000), point(0, 0, 0))"), "");
    EXPECT_FLOAT_EQ(t.m_vPos.x, 0.0f);
    for (const char* sz : {"return cameraFly.SetCamera(point(1, 2, 3))", "return cameraFly.SetCamera(point(1, 2, 3), point(1, 2, 4), 'a')",
                           "return cameraFly.SetCamera(point(1, 2, 3), point(1, 2, 4), 1, 0.5)"})
    {
        EXPECT_EQ(Run(sz), "nil") << sz;
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), 1u) << sz;
        EXPECT_NE(errors[0].find("Vell::LuaCameraSetPosLookAt: "), std::string::npos) << errors[0];
    }
    // The cursor queries see the current view's camera: its eye, and the centre's line of sight
    // along its view.
    views->UpdateCameras(0.0f);
    views->UpdateAspect(0);
    Kesh::IViewCameraAccess* pAccess = Kesh::GetViewCameraAccess();
    ASSERT_NE(pAccess, nullptr);
    float eye[3], w[3];
    ASSERT_TRUE(pAccess->GetCameraPos(eye));
    EXPECT_EQ(eye[2], 10.0f);
    ASSERT_TRUE(pAccess->ScreenToGame(Tamb::Point(640, 360), w));
    const float d[3] = {w[0] - eye[0], w[1] - eye[1], w[2] - eye[2]};
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    EXPECT_NEAR(d[0] / len, std::sqrt(0.5f), 1e-3f);
    EXPECT_NEAR(d[2] / len, -std::sqrt(0.5f), 1e-3f);
    // Without views there is no camera.
    g_pEngine->m_pViews = nullptr;
    EXPECT_FALSE(pAccess->GetCameraPos(eye));
    g_pEngine->m_pViews = views.get();
}
