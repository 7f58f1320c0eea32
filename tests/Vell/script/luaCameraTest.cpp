// The orbit camera's script table: which views it takes over, where SetCamera puts the view's
// frame, and the calls that change nothing.
#include "Kesh/luaStateFixture.h"

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Vell/core/reEngine.h"
#include "Vell/script/luaCamera.h"

using namespace Vell;

namespace {

class CameraLua : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        RegisterCameraLua(L);
        pSaved = g_pEngine;
        g_pEngine = new (mem) Engine;
        views.SetViewCount(2);
        g_pEngine->m_pViews = &views;
    }
    void TearDown() override
    {
        g_pEngine->m_pViews = nullptr;
        g_pEngine->~Engine();
        g_pEngine = pSaved;
        LuaStateTest::TearDown();
    }
    const Transform& Frame(int i) { return views.GetView(i)->m_Frame; }

    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine* pSaved = nullptr;
    Kesh::ViewsLayout views;
};

void ExpectRow(const Transform& t, int r, Vec3 v)
{
    EXPECT_NEAR(t.m_aRot[r][0], v.x, 1e-5f) << "row " << r;
    EXPECT_NEAR(t.m_aRot[r][1], v.y, 1e-5f) << "row " << r;
    EXPECT_NEAR(t.m_aRot[r][2], v.z, 1e-5f) << "row " << r;
}

} // namespace

TEST_F(CameraLua, SetCameraPlacesTheActiveViewsFrameInMetres)
{
    EXPECT_EQ(Run("cameraMax.Activate(1) return cameraMax.IsActive()"), "true");
    EXPECT_EQ(views.GetCameraKind(0), Kesh::ckMax);
    EXPECT_EQ(views.GetCameraKind(1), Kesh::ckNone);
    // From (10, 0, 5) m north-east and down to (13, 4, 5 - 5) m: forward (0.6, 0.8, 0) tilted.
    EXPECT_EQ(Run("cameraMax.SetCamera(point(1000, 0, 500), point(1300, 400, 0), 200, 1)"), "");
    EXPECT_TRUE(TakeLuaErrors().empty());
    const Transform& t = Frame(0);
    ASSERT_TRUE(t.HasPosition());
    EXPECT_FLOAT_EQ(t.m_vPos.x, 10.0f);
    EXPECT_FLOAT_EQ(t.m_vPos.y, 0.0f);
    EXPECT_FLOAT_EQ(t.m_vPos.z, 5.0f);
    const float k = 1.0f / std::sqrt(50.0f);
    ExpectRow(t, 2, Vec3{3.0f * k, 4.0f * k, -5.0f * k});
    // Right is level (z up), up is perpendicular to both and points upward.
    EXPECT_NEAR(t.m_aRot[0][2], 0.0f, 1e-6f);
    EXPECT_GT(t.m_aRot[1][2], 0.0f);
    float fDot = 0.0f;
    for (int i = 0; i < 3; ++i)
        fDot += t.m_aRot[0][i] * t.m_aRot[2][i] + t.m_aRot[1][i] * t.m_aRot[2][i];
    EXPECT_NEAR(fDot, 0.0f, 1e-5f);
    EXPECT_FALSE(Frame(1).HasPosition()) << "the other view is not touched";
}

TEST_F(CameraLua, OtherControllersAndBadArgumentsChangeNothing)
{
    // No controller yet, then the strategy camera: SetCamera keeps the frame and reports nothing.
    for (int nKind : {Kesh::ckNone, Kesh::ckRts})
    {
        views.ActivateCamera(nKind, 0);
        EXPECT_EQ(Run("cameraMax.SetCamera(point(1000, 0, 500), point(0, 0, 0)) return cameraMax.IsActive()"),
                  "false");
        EXPECT_TRUE(TakeLuaErrors().empty());
        EXPECT_FALSE(Frame(0).HasPosition()) << nKind;
    }
    Run("cameraMax.Activate(1)");
    struct Case
    {
        const char* szCall;
        const char* szResult;
        const char* szName;
    } cases[] = {
        {"return cameraMax.SetCamera(point(1, 2, 3))", "", "Vell::LuaCameraSetPosLookAt"},
        {"return cameraMax.SetCamera(point(1, 2, 3), 5)", "", "Vell::LuaCameraSetPosLookAt"},
        {"return cameraMax.SetCamera(point(1, 2, 3), point(4, 5, 6), 'soon')", "", "Vell::LuaCameraSetPosLookAt"},
        {"return cameraMax.SetCamera(point(1, 2, 3), point(4, 5, 6), 1, 1.5)", "", "Vell::LuaCameraSetPosLookAt"},
        {"return cameraMax.Activate()", "nil", "Vell::ActivateCamera"},
        {"return cameraMax.Activate({})", "nil", "Vell::ActivateCamera"},
        {"return cameraMax.Activate(1, 2)", "nil", "Vell::ActivateCamera"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Run(c.szCall), c.szResult) << c.szCall;
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), 1u) << c.szCall;
        EXPECT_NE(errors[0].find(std::string(c.szName) + ": "), std::string::npos) << errors[0];
        EXPECT_FALSE(Frame(0).HasPosition()) << c.szCall;
    }
}

TEST_F(CameraLua, ActivateBelowOneTakesEveryViewAndLocksTheFirstWhenAsked)
{
    struct Case
    {
        const char* szLocked; // the script's IsCameraLocked
        bool bLocked;
    } cases[] = {{"function IsCameraLocked() return true end", true},
                 {"function IsCameraLocked() return false end", false},
                 {"IsCameraLocked = nil", false}};
    for (const Case& c : cases)
    {
        views.ActivateCamera(Kesh::ckNone, 0);
        views.ActivateCamera(Kesh::ckNone, 1);
        Run(c.szLocked);
        EXPECT_EQ(Run("return cameraMax.Activate(0)"), "") << c.szLocked;
        EXPECT_EQ(views.GetCameraKind(0), Kesh::ckMax) << c.szLocked;
        EXPECT_EQ(views.GetCameraKind(1), Kesh::ckMax) << c.szLocked;
        EXPECT_EQ(views.IsCameraLocked(0), c.bLocked) << c.szLocked;
        EXPECT_FALSE(views.IsCameraLocked(1)) << c.szLocked;
        TakeLuaErrors();
    }
    // A view number past the views in use: nothing.
    views.ActivateCamera(Kesh::ckNone, 1);
    EXPECT_EQ(Run("return cameraMax.Activate(3)"), "");
    EXPECT_EQ(views.GetCameraKind(1), Kesh::ckNone);
}
