// The orbit camera's script table: which views it takes over, where SetCamera puts the view's
// frame, and the calls that change nothing.
#include "Kesh/luaStateFixture.h"
#include "objects/objScriptWorld.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/base/crDebug.h"
#include "Vell/core/reEngine.h"
#include "Vell/script/luaCamera.h"

using namespace Vell;

namespace {

// Fixture for the script table tests. The tests run Lua text against the registered functions and
// then read the result straight from the native views, so a case checks both what the script gets
// back and what really moved.
class CameraLua : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        RegisterCameraLua(L);
        pSaved = g_pEngine;
        // Placement new builds the engine inside the fixture's own buffer. It was never allocated
        // on the heap, so TearDown has to call the destructor by hand and must not delete it.
        g_pEngine = new (mem) Engine;
        views.SetViewCount(2);
        g_pEngine->m_pViews = &views;
    }
    void TearDown() override
    {
        // The views belong to the fixture. Clearing the engine's pointer first means the engine's
        // destructor never sees them.
        g_pEngine->m_pViews = nullptr;
        g_pEngine->~Engine();
        // The global pointer goes back to its earlier value before the base teardown, so nothing
        // later reaches the destroyed engine through it.
        g_pEngine = pSaved;
        LuaStateTest::TearDown();
    }
    // The index counts from 0 while scripts count views from 1, so Frame(1) is the script's view
    // 2. The reference follows the live view: a test that needs the old frame later must copy it.
    const Transform& Frame(int i) { return views.GetView(i)->m_Frame; }

    // A plain byte array has alignment 1, so alignas is needed before an Engine may be constructed
    // in it.
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine* pSaved = nullptr;
    Kesh::ViewsLayout views;
};

// Compares one row of the rotation within 1e-5. The tests read row 0 as the right axis, row 1 as
// up and row 2 as the viewing direction.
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
    // Script view 1 is index 0; index 1 must keep having no controller.
    EXPECT_EQ(views.GetCameraKind(0), Kesh::ckMax);
    EXPECT_EQ(views.GetCameraKind(1), Kesh::ckNone);
    // From (10, 0, 5) m north-east and down to (13, 4, 5 - 5) m: forward (0.6, 0.8, 0) tilted.
    EXPECT_EQ(Run("cameraMax.SetCamera(point(1000, 0, 500), point(1300, 400, 0), 200, 1)"), "");
    EXPECT_TRUE(TakeLuaErrors().empty());
    const Transform& t = Frame(0);
    // Fatal on purpose: the coordinates below mean nothing for a frame that was never placed.
    ASSERT_TRUE(t.HasPosition());
    // Script points count 100 units to the metre, so x = 1000 becomes 10 and z = 500 becomes 5.
    EXPECT_FLOAT_EQ(t.m_vPos.x, 10.0f);
    EXPECT_FLOAT_EQ(t.m_vPos.y, 0.0f);
    EXPECT_FLOAT_EQ(t.m_vPos.z, 5.0f);
    // The step from eye to target is (300, 400, -500) units, or (3, 4, -5) m, with length sqrt(9 +
    // 16 + 25) = sqrt(50). Dividing by it gives a unit direction of about (0.424, 0.566, -0.707).
    const float k = 1.0f / std::sqrt(50.0f);
    ExpectRow(t, 2, Vec3{3.0f * k, 4.0f * k, -5.0f * k});
    // Right is level (z up), up is perpendicular to both and points upward.
    EXPECT_NEAR(t.m_aRot[0][2], 0.0f, 1e-6f);
    // Two opposite directions are perpendicular to both right and forward; the sign of z selects
    // the upright one.
    EXPECT_GT(t.m_aRot[1][2], 0.0f);
    // Adds right·forward and up·forward in one sum, which is zero when both axes stand at a right
    // angle to the viewing direction.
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
        // The controller is set on the native side with a zero-based index, so this loop does not
        // depend on the script's Activate.
        views.ActivateCamera(nKind, 0);
        EXPECT_EQ(Run("cameraMax.SetCamera(point(1000, 0, 500), point(0, 0, 0)) return cameraMax.IsActive()"),
                  "false");
        EXPECT_TRUE(TakeLuaErrors().empty());
        // Nothing in this test has placed the frame before, so a missing position is enough to
        // show that the call was ignored.
        EXPECT_FALSE(Frame(0).HasPosition()) << nKind;
    }
    // From here the orbit camera steers the view. An untouched frame in the cases below is
    // therefore due to the argument check and not to the wrong controller.
    Run("cameraMax.Activate(1)");
    struct Case
    {
        // The SetCamera cases are a missing target, a target that is no point, a time given as
        // text and a fractional fourth argument. Activate is tried with no argument, with a table
        // and with one argument too many.
        const char* szCall;
        const char* szResult;
        const char* szName;
    } cases[] = {
        {"return cameraMax.SetCamera(point(1, 2, 3))", "nil", "Vell::LuaCameraSetPosLookAt"},
        {"return cameraMax.SetCamera(point(1, 2, 3), 5)", "nil", "Vell::LuaCameraSetPosLookAt"},
        {"return cameraMax.SetCamera(point(1, 2, 3), point(4, 5, 6), 'soon')", "nil", "Vell::LuaCameraSetPosLookAt"},
        {"return cameraMax.SetCamera(point(1, 2, 3), point(4, 5, 6), 1, 1.5)", "nil", "Vell::LuaCameraSetPosLookAt"},
        {"return cameraMax.Activate()", "nil", "Vell::ActivateCamera"},
        {"return cameraMax.Activate({})", "nil", "Vell::ActivateCamera"},
        {"return cameraMax.Activate(1, 2)", "nil", "Vell::ActivateCamera"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Run(c.szCall), c.szResult) << c.szCall;
        // Taking the errors also empties the list, which is why every round can expect exactly
        // one.
        const std::vector<std::string> errors = TakeLuaErrors();
        // Fatal, because errors[0] is read next and must exist.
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
        // Both views are released at the start of a round, so the ckMax found below comes from
        // this round's Activate(0) and not from the one before.
        views.ActivateCamera(Kesh::ckNone, 0);
        views.ActivateCamera(Kesh::ckNone, 1);
        Run(c.szLocked);
        // A successful call returns no value at all, which Run shows as empty text; a refused one
        // returns nil, shown as "nil".
        EXPECT_EQ(Run("return cameraMax.Activate(0)"), "") << c.szLocked;
        EXPECT_EQ(views.GetCameraKind(0), Kesh::ckMax) << c.szLocked;
        EXPECT_EQ(views.GetCameraKind(1), Kesh::ckMax) << c.szLocked;
        // The lock follows the script's own IsCameraLocked: true locks the first view, while false
        // or a missing function leaves it free. The second view stays unlocked in all three cases.
        EXPECT_EQ(views.IsCameraLocked(0), c.bLocked) << c.szLocked;
        EXPECT_FALSE(views.IsCameraLocked(1)) << c.szLocked;
        // Whatever the round logged is dropped unread, so that the count after the loop covers
        // Activate(3) alone.
        TakeLuaErrors();
    }
    // A view number past the views in use: nothing, reported.
    views.ActivateCamera(Kesh::ckNone, 1);
    EXPECT_EQ(Run("return cameraMax.Activate(3)"), "nil");
    EXPECT_EQ(views.GetCameraKind(1), Kesh::ckNone);
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
}

TEST_F(CameraLua, PreciseAndViewFormsPlaceTheSameFrame)
{
    views.ActivateCamera(Kesh::ckMax, 0);
    views.ActivateCamera(Kesh::ckMax, 1);
    Run("cameraMax.SetCamera(point(1000, 0, 500), point(1300, 400, 0))");
    // A copy, not a reference, because the view's frame is wiped on the next line and the copy
    // serves as the yardstick for the rest of the test.
    const Transform reference = Frame(0);
    // With the frame cleared, a position found later can only have come from the precise call.
    views.GetView(0)->m_Frame = Transform();
    // Thousandths of game units give the same frame.
    EXPECT_EQ(Run("cameraMax.SetCameraPrecise(point(1000000, 0, 500000), point(1300000, 400000, 0), 0, 2)"), "");
    // The second view by number; the first (current) by 0 and by a negative number.
    EXPECT_EQ(Run("cameraMax.SetCameraEx(2, point(1000, 0, 500), point(1300, 400, 0), 100)"), "");
    EXPECT_TRUE(TakeLuaErrors().empty());
    // View 0 was placed by SetCameraPrecise and view 1 by SetCameraEx. Both must match the
    // reference: 1000000 thousandths are 1000 units, which are 10 m.
    for (int v = 0; v < 2; ++v)
    {
        ASSERT_TRUE(Frame(v).HasPosition()) << v;
        for (int r = 0; r < 3; ++r)
            ExpectRow(Frame(v), r, Vec3{reference.m_aRot[r][0], reference.m_aRot[r][1], reference.m_aRot[r][2]});
        EXPECT_NEAR(Frame(v).m_vPos.x, 10.0f, 1e-5f) << v;
        EXPECT_NEAR(Frame(v).m_vPos.z, 5.0f, 1e-5f) << v;
    }
    for (const char* szView : {"0", "-4"})
    {
        Run((std::string("cameraMax.SetCameraEx(") + szView + ", point(2000, 0, 500), point(2000, 900, 500))").c_str());
        EXPECT_NEAR(Frame(0).m_vPos.x, 20.0f, 1e-5f) << szView;
        // Putting the reference back makes the second round move the camera from 10 m to 20 m
        // again; otherwise "-4" would pass on the result of "0".
        views.GetView(0)->m_Frame = reference;
    }
    // Past the views in use: nothing.
    Run("cameraMax.SetCameraEx(3, point(5000, 0, 500), point(5000, 900, 500))");
    // The refused call asked for x = 50 m, so 10 in both views shows that neither was taken in
    // place of the third.
    EXPECT_NEAR(Frame(0).m_vPos.x, 10.0f, 1e-5f);
    EXPECT_NEAR(Frame(1).m_vPos.x, 10.0f, 1e-5f);
    EXPECT_TRUE(TakeLuaErrors().empty());
    // A view the orbit camera does not steer is left alone.
    views.ActivateCamera(Kesh::ckNone, 1);
    Run("cameraMax.SetCameraEx(2, point(5000, 0, 500), point(5000, 900, 500))");
    EXPECT_NEAR(Frame(1).m_vPos.x, 10.0f, 1e-5f);

    struct Case
    {
        // The SetCameraEx cases lack the view number, lack the target, give the time as text or
        // add an argument. The precise form gets a target that is no point, then a fractional last
        // argument.
        const char* szCall;
        const char* szName;
    } cases[] = {
        {"cameraMax.SetCameraEx(point(1, 2, 3), point(4, 5, 6))", "Vell::LuaCameraSetPosLookAtEx"},
        {"cameraMax.SetCameraEx(1, point(1, 2, 3))", "Vell::LuaCameraSetPosLookAtEx"},
        {"cameraMax.SetCameraEx(1, point(1, 2, 3), point(4, 5, 6), 'later')", "Vell::LuaCameraSetPosLookAtEx"},
        {"cameraMax.SetCameraEx(1, point(1, 2, 3), point(4, 5, 6), 1, 2)", "Vell::LuaCameraSetPosLookAtEx"},
        {"cameraMax.SetCameraPrecise(point(1, 2, 3), 4)", "Vell::LuaCameraSetPosLookAt"},
        {"cameraMax.SetCameraPrecise(point(1, 2, 3), point(4, 5, 6), 1, 0.5)", "Vell::LuaCameraSetPosLookAt"},
    };
    for (const Case& c : cases)
    {
        // These calls have no return statement, so Run gives empty text even though they fail; the
        // logged error is what proves the refusal.
        EXPECT_EQ(Run(c.szCall), "") << c.szCall;
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), 1u) << c.szCall;
        EXPECT_NE(errors[0].find(std::string(c.szName) + ": "), std::string::npos) << errors[0];
        EXPECT_NEAR(Frame(0).m_vPos.x, 10.0f, 1e-5f) << c.szCall;
    }
}

TEST_F(CameraLua, GetPosLookAtAnswersTheOrbitFrame)
{
    // The doubled percent signs survive snprintf as single ones for Lua's string.format, and the
    // lone %s receives the view argument. Heights go through tostring so that a missing one prints
    // as nil instead of raising an error.
    const char* szAsk = "local e, l = cameraMax.GetPosLookAt(%s) "
                        "return string.format('%%d %%d %%s / %%d %%d %%s', e:x(), e:y(), tostring(e:z()), l:x(), l:y(), "
                        "tostring(l:z()))";
    auto Ask = [&](const char* szView) {
        char sz[256];
        std::snprintf(sz, sizeof sz, szAsk, szView);
        return Run(sz);
    };
    // A point without height answers nil for z.
    const std::string sInvalid = "0 0 nil / 0 0 nil";
    // No orbit camera steers the view yet.
    EXPECT_EQ(Ask(""), sInvalid);
    Run("cameraMax.Activate(1)");
    EXPECT_EQ(Ask(""), sInvalid) << "a frame never placed";
    Run("cameraMax.SetCamera(point(1000, 0, 500), point(1300, 400, 0))");
    // The look-at lies 5 m along the viewing direction (3, 4, -5) / sqrt(50).
    const float k = 500.0f / std::sqrt(50.0f);
    // The expected text is "1000 0 500 / 1212 282 146". Conversion to int cuts the fraction off,
    // and the added 0.1 keeps a value that float error left just under a whole number from
    // dropping by one.
    const std::string sExpected = "1000 0 500 / " + std::to_string(int(1000.0f + 3.0f * k + 0.1f)) + " " +
                                  std::to_string(int(4.0f * k + 0.1f)) + " " + std::to_string(int(500.0f - 5.0f * k + 0.1f));
    // No argument, zero, a negative number and 1 must all lead to the first view here.
    for (const char* szView : {"", "0", "1", "-1"})
        EXPECT_EQ(Ask(szView), sExpected) << szView;
    // The second view is not steered by the orbit camera, the third is not in use.
    EXPECT_EQ(Ask("2"), sInvalid);
    EXPECT_EQ(Ask("3"), sInvalid);
    EXPECT_TRUE(TakeLuaErrors().empty());
    EXPECT_EQ(Run("return cameraMax.GetPosLookAt('first')"), "nil");
    const std::vector<std::string> errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Vell::LuaCameraGetPosLookAt: "), std::string::npos) << errors[0];
}

TEST_F(CameraLua, RollTurnsTheFrameAboutItsViewingDirection)
{
    Run("cameraMax.Activate(1)");
    // No roll: the frame SetCamera builds.
    Run("cameraMax.SetCamera(point(1000, 0, 500), point(1300, 400, 0))");
    // Copied because the next call writes to the same frame.
    const Transform plain = Frame(0);
    EXPECT_EQ(Run("cameraMax.SetPositionLookatAndRoll(point(1000000, 0, 500000), point(1300000, 400000, 0), 0)"), "");
    for (int r = 0; r < 3; ++r)
        ExpectRow(Frame(0), r, Vec3{plain.m_aRot[r][0], plain.m_aRot[r][1], plain.m_aRot[r][2]});
    // Looking along +x, a quarter turn (5400 arc-minutes) lays the right axis along -z and up
    // along +y.
    Run("cameraMax.SetPositionLookatAndRoll(point(0, 0, 100000), point(900000, 0, 100000), 5400)");
    const Transform& t = Frame(0);
    // The precise form takes thousandths of units: 100000 / 1000 = 100 units, which is 1 m.
    EXPECT_NEAR(t.m_vPos.z, 1.0f, 1e-5f);
    // Right cross up still gives forward, (0, 0, -1) x (0, 1, 0) = (1, 0, 0), so the three rows
    // together pin down a turn and not a mirroring.
    ExpectRow(t, 0, Vec3{0.0f, 0.0f, -1.0f});
    ExpectRow(t, 1, Vec3{0.0f, 1.0f, 0.0f});
    ExpectRow(t, 2, Vec3{1.0f, 0.0f, 0.0f});
    EXPECT_TRUE(TakeLuaErrors().empty());
    for (const char* szCall : {"cameraMax.SetPositionLookatAndRoll(point(1, 2, 3), point(4, 5, 6))",
                               "cameraMax.SetPositionLookatAndRoll(point(1, 2, 3), 7, 0)",
                               "cameraMax.SetPositionLookatAndRoll(point(1, 2, 3), point(4, 5, 6), 'x')"})
    {
        EXPECT_EQ(Run(szCall), "") << szCall;
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), 1u) << szCall;
        EXPECT_NE(errors[0].find("Vell::LuaSetPositionLookatAndRoll: "), std::string::npos) << errors[0];
        // The right axis of the last accepted call is still in place, so a refused call has not
        // even reset the roll.
        ExpectRow(Frame(0), 0, Vec3{0.0f, 0.0f, -1.0f});
    }
}

namespace {

// The orbit camera's animated object needs objects: the object script world.
class CameraObjects : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        m_pWorld = std::make_unique<kesh_test::ObjectScriptWorld>();
        ASSERT_EQ(Run(kesh_test::ObjectScriptPrelude().c_str()), "");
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
        // The object world goes away while the Lua state still exists, in the reverse order of
        // SetUp.
        m_pWorld.reset();
        LuaStateTest::TearDown();
    }
    // Turns a Lua global into its native object. The pop balances the push from lua_getglobal, so
    // repeated calls leave the stack as they found it, and the caller does not own the result.
    Kesh::GameObject* Global(const char* szName)
    {
        Kesh::GameObject* o = nullptr;
        lua_getglobal(L, szName);
        Kesh::LuaGetGameObject(L, -1, o);
        lua_pop(L, 1);
        return o;
    }
    // Takes a zero-based view index; a handle of 0 means that the camera follows no object.
    int32_t AnimObj(int i) { return views.GetMaxCam(i)->m_hAnimObj; }

    std::unique_ptr<kesh_test::ObjectScriptWorld> m_pWorld;
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine* pSaved = nullptr;
    Kesh::ViewsLayout views;
};

} // namespace

TEST_F(CameraObjects, SetAnimObjNamesTheObjectTheOrbitCameraFollows)
{
    ASSERT_EQ(Run("tree = Place('Tree', 100, 100, 0) unit = Place('Unit', 300, 100, 0)"), "");
    // Checked beforehand, so that finding the flag set later proves SetAnimObj added it.
    ASSERT_EQ(Global("tree")->m_uClassFlags & Kesh::cfComponentEx, 0u);
    // The current view without a view number; the object gets the extended component and is
    // drawn always.
    EXPECT_EQ(Run("cameraMax.SetAnimObj(tree)"), "");
    Kesh::GameObject* pTree = Global("tree");
    ASSERT_NE(pTree, nullptr);
    EXPECT_EQ(AnimObj(0), pTree->m_hHandle);
    EXPECT_NE(pTree->m_uClassFlags & Kesh::cfComponentEx, 0u);
    EXPECT_NE(pTree->m_uGameFlags & Kesh::gofAlwaysRenderable, 0u);
    EXPECT_EQ(AnimObj(1), 0);
    EXPECT_EQ(Run("cameraMax.SetAnimObj(unit, 2)"), "");
    EXPECT_EQ(AnimObj(1), Global("unit")->m_hHandle);
    EXPECT_EQ(AnimObj(0), pTree->m_hHandle);
    // Past the views in use: nothing, quietly.
    EXPECT_EQ(Run("cameraMax.SetAnimObj(tree, 3)"), "");
    EXPECT_EQ(AnimObj(1), Global("unit")->m_hHandle);
    // The view number past the end is reported under verbose logging only, so the expected count
    // depends on the current setting.
    EXPECT_EQ(TakeLuaErrors().size(), Debug::g_bVerbose ? 1u : 0u);
    // Wrong arguments change nothing; they are logged with verbose logging only.
    const bool bVerbose = Debug::g_bVerbose;
    for (bool bLog : {false, true})
    {
        Debug::g_bVerbose = bLog;
        for (const char* szCall : {"cameraMax.SetAnimObj('tree')", "cameraMax.SetAnimObj(unit, 'first')",
                                   "cameraMax.SetAnimObj()", "cameraMax.SetAnimObj(unit, 1, 2)"})
        {
            EXPECT_EQ(Run(szCall), "") << szCall;
            // Both views already follow an object, so a bad call that cleared or swapped either
            // one would show here.
            EXPECT_EQ(AnimObj(0), pTree->m_hHandle) << szCall;
            EXPECT_EQ(AnimObj(1), Global("unit")->m_hHandle) << szCall;
            EXPECT_EQ(TakeLuaErrors().size(), bLog ? 1u : 0u) << szCall;
        }
    }
    Debug::g_bVerbose = bVerbose;
    // nil and false clear it.
    EXPECT_EQ(Run("cameraMax.SetAnimObj(nil) cameraMax.SetAnimObj(false, 2)"), "");
    EXPECT_EQ(AnimObj(0), 0);
    EXPECT_EQ(AnimObj(1), 0);
    // A cleared view must accept a new object again.
    Run("cameraMax.SetAnimObj(unit)");
    EXPECT_EQ(AnimObj(0), Global("unit")->m_hHandle);
}
