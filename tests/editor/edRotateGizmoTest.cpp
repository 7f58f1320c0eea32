// The rotate gizmo: ring drags in whole degrees with snapping, the script turn, world
// directions, the local toggle, orbiting (and CTRL), picking free rotation and the view ring,
// and the undo of turns. A fixed camera looks straight down on the gizmo; rays are aimed from it.
#include <gtest/gtest.h>

#include <cmath>

#include "Kesh/input/inTerminal.h"
#include "edGizmo.h"
#include "edObjectWorld.h"
#include "edRotateGizmo.h"
#include "edUndo.h"

namespace {
// Its own namespace: the editor tests are built together with the other gizmo tests.
namespace rg {

using ed_test::EditorObjectWorld;
using Tamb::Point;
namespace V = Kesh::Vars;

constexpr float fPi = 3.14159265f;

// The camera sits this far above the gizmo centre.
constexpr float fEyeHeight = 20.0f;

Vec3 s_eye{0, 0, 0}, s_dir{0, 0, -1};
float s_fCursorX = 0, s_fCursorY = 0;

bool TestRay(Vec3& eye, Vec3& dir)
{
    eye = s_eye;
    dir = s_dir;
    return true;
}

bool TestView(EDIT::GizmoView& v)
{
    v = EDIT::GizmoView{};
    v.eye = s_eye;
    v.forward = Vec3{0, 0, -1};
    v.right = Vec3{1, 0, 0};
    v.up = Vec3{0, -1, 0};
    v.fNear = 1.0f;
    v.fFovX = v.fFovY = 1.0f;
    return true;
}

void TestCursor(float& x, float& y)
{
    x = s_fCursorX;
    y = s_fCursorY;
}

Vec3 Mul(const Vec3& v, float f) { return Vec3{v.x * f, v.y * f, v.z * f}; }

class RotateGizmoTest : public EditorObjectWorld
{
protected:
    void SetUp() override
    {
        EditorObjectWorld::SetUp();
        EDIT::SetGizmoRaySource(&TestRay);
        EDIT::SetRotateGizmoSources(&TestView, &TestCursor);
        ASSERT_EQ(Run(R"(
            angles = {}
            function editor.OnGizmoRotateAngle(n) angles[#angles + 1] = n end)"),
                  "");
        Activate("GizmoRotate");
        m_pGizmo = static_cast<EDIT::GizmoRotateBrush*>(m_pEditor->m_apBrushes[EDIT::bsGizmoRotate].Get());
        ASSERT_NE(m_pGizmo, nullptr);
        ASSERT_EQ(m_pEditor->m_pCurrentBrush.Get(), m_pGizmo);
    }
    void TearDown() override
    {
        EDIT::SetGizmoRaySource(nullptr);
        EDIT::SetRotateGizmoSources(nullptr, nullptr);
        Key(0x11, false);
        EditorObjectWorld::TearDown();
    }
    // What a frame does at scale 1: the centre of the selection, the camera above it, the parts.
    void Frame(bool bLocal = false)
    {
        m_pGizmo->m_fScale = 1.0f;
        m_pGizmo->m_nChecksum = 0;
        m_pGizmo->m_centre = Kesh::ObjList::GetCenter(m_pGizmo->FilterSelection());
        m_centre = EDIT::GizmoFromWorld(m_pGizmo->m_centre);
        s_eye = Vec3Add(m_centre, Vec3{0, 0, fEyeHeight});
        m_pGizmo->Rebuild(bLocal);
    }
    // The ray from the camera through centre + offset.
    void Aim(const Vec3& offset)
    {
        const Vec3 d = Vec3Sub(Vec3Add(m_centre, offset), s_eye);
        Vec3Normalize(&s_dir, d);
    }
    // Press on the Z ring half-way between X and Y, where no other ring passes.
    void PressZRing()
    {
        Aim(Vec3{3.5355f, 3.5355f, 0.3f});
        m_pGizmo->OnBeginDraw(Point(0, 0, 0));
        ASSERT_TRUE(m_pGizmo->m_abFlags[EDIT::GizmoRotateBrush::rpZ]);
    }
    // A drag step to where the cursor has gone a raw fDegrees along the tangent from the press.
    void DragTo(float fDegrees)
    {
        const Vec3 hit = m_pGizmo->m_hit;
        const float fDepth = s_eye.z - hit.z;
        const float d = fDegrees * fPi / 180.0f * fDepth / (2.0f * fPi);
        const Vec3 q = Vec3Add(hit, Mul(m_pGizmo->m_tangent, d));
        Vec3Normalize(&s_dir, Vec3Sub(q, s_eye));
        m_pGizmo->OnDraw(Point(0, 0, 0));
    }
    EDIT::IEditOp* Release()
    {
        EDIT::IEditOp* pOp = nullptr;
        m_pGizmo->OnEndDraw(Point(0, 0, 0), pOp);
        return pOp;
    }
    std::string Flags()
    {
        static const char* const s_aNames[] = {"X", "Y", "Z", "free", "view"};
        std::string s;
        for (int i = 0; i < EDIT::GizmoRotateBrush::rpCount; ++i)
            if (m_pGizmo->m_abFlags[i])
                s += std::string(s.empty() ? "" : ",") + s_aNames[i];
        return s;
    }
    std::string Angles() { return Run("local s = table.concat(angles, ',') angles = {} return s"); }

    EDIT::GizmoRotateBrush* m_pGizmo = nullptr;
    Vec3 m_centre{0, 0, 0};
};

TEST_F(RotateGizmoTest, RingDragTurnsInWholeDegreesAndSnaps)
{
    Kesh::GameObject* a = Put("Loud", 2000, 2000);
    Select({a});
    Frame();
    // Without snapping: whole degrees of the raw total, in the sense of the cursor along the
    // tangent, also when one step goes back past the press point.
    V::EditorSnappingDisabled.m_bValue = true;
    PressZRing();
    struct Step
    {
        float fRaw;
        int32_t nAngle;
    } aFree[] = {{0.5f, 0}, {1.5f, 60}, {12.5f, 720}, {-1.5f, 21600 - 60}, {3.5f, 180}};
    for (const Step& s : aFree)
    {
        DragTo(s.fRaw);
        EXPECT_EQ(a->GetWorldAngle(), s.nAngle) << s.fRaw;
    }
    EXPECT_EQ(Run("return #angles"), "5");
    Angles();
    EXPECT_EQ(Calls(), "EditorCallbackRotate:1,EditorCallbackRotate:1,EditorCallbackRotate:1,"
                       "EditorCallbackRotate:1,EditorCallbackRotate:1");
    EDIT::IEditOp* pOp = Release();
    ASSERT_NE(pOp, nullptr);
    Push(pOp);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(a->GetWorldAngle(), 0);
    // With 15 / 2 snapping the raw angle 13 to 17 holds 15; outside it the objects follow.
    V::EditorSnappingDisabled.m_bValue = false;
    Frame();
    PressZRing();
    const Step aSnapped[] = {{12.5f, 720}, {13.5f, 900},  {15.5f, 900}, {16.8f, 900},
                             {17.5f, 1020}, {14.5f, 900}, {10.5f, 600}, {5.5f, 300},
                             {-1.5f, 0},    {-20.5f, 21600 - 1200}};
    for (const Step& s : aSnapped)
    {
        DragTo(s.fRaw);
        EXPECT_EQ(a->GetWorldAngle(), s.nAngle) << s.fRaw;
        // The scripts hear the applied angle in arc-minutes: the multiple while it is held.
        const int32_t n = std::stoi(Run("return angles[#angles]"));
        if (s.nAngle % 900 == 0)
            EXPECT_EQ(n, s.nAngle) << s.fRaw;
        else
            EXPECT_NEAR(n, s.fRaw * 60.0f, 1.0f) << s.fRaw;
    }
    Push(Release());
    ASSERT_TRUE(Undo());
    EXPECT_EQ(a->GetWorldAngle(), 0);
    ASSERT_TRUE(Redo());
    EXPECT_EQ(a->GetWorldAngle(), 21600 - 1200);
}

// A script turn by a multiple of the snap step used to turn nothing and still push an undo.
TEST_F(RotateGizmoTest, ScriptTurnLandsOnTheSnapMultiple)
{
    Kesh::GameObject* a = Put("Crate", 2000, 2000);
    Select({a});
    struct Case
    {
        bool bSnapping;
        const char* szDegrees;
        int32_t nAngle;
    } aCases[] = {
        {true, "15", 900}, {true, "14", 900},  {true, "7", 420},   {true, "90", 5400}, {true, "75", 4500},
        {true, "1", 0},    {true, "-15", 20700}, {true, "14.7", 900}, {false, "14", 840}, {false, "15", 900},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.szDegrees);
        V::EditorSnappingDisabled.m_bValue = !c.bSnapping;
        EXPECT_EQ(Run((std::string("editor.GizmoRotateObjects(point(0, 0, 100), ") + c.szDegrees + ")").c_str()), "");
        EXPECT_EQ(a->GetWorldAngle(), c.nAngle);
        ASSERT_TRUE(Undo());
        EXPECT_EQ(a->GetWorldAngle(), 0);
    }
    // Wrong arguments: an error and nil, nothing turns and nothing is pushed.
    const bool bCanUndo = m_pEditor->m_pUndo->Undo();
    EXPECT_FALSE(bCanUndo);
    EXPECT_EQ(Run("return editor.GizmoRotateObjects(point(0, 0, 100)) == nil, "
                  "editor.GizmoRotateObjects(point(0, 0, 100), 1e308 * 10 - 1e308 * 10) == nil, "
                  "editor.GizmoRotateObjects(1, 15) == nil, #TakeLuaErrors()"),
              "true,true,true,3");
    EXPECT_EQ(a->GetWorldAngle(), 0);
    EXPECT_FALSE(Undo());
    // Another brush: the turn does nothing.
    Activate("Objects");
    EXPECT_EQ(Run("editor.GizmoRotateObjects(point(0, 0, 100), 90)"), "");
    EXPECT_EQ(a->GetWorldAngle(), 0);
}

TEST_F(RotateGizmoTest, WorldDirections)
{
    Kesh::GameObject* tilted = Put("Crate", 2000, 2000, 1200);
    Point side(4096, 0, 0);
    tilted->SetAxis(side, tilted->GetTime(), 0);
    Kesh::GameObject* upright = Put("Crate", 3000, 2000, 3000);
    Select({tilted, upright});
    EXPECT_EQ(Run("editor.GizmoRotateToggleWorldDirections() return editor.IsGizmoRotateInWorldDirections()"),
              "true");
    EXPECT_EQ(tilted->GetAxis(), Point(0, 0, 4096));
    EXPECT_EQ(tilted->GetWorldAngle(), 0);
    EXPECT_EQ(upright->GetWorldAngle(), 2700) << "50 degrees go to 45";
    // The turn to the world directions is undone like any other.
    EXPECT_EQ(Run("local u = editor.GetQueues() return u[#u]"), "Gizmo Rotate Objects");
    ASSERT_TRUE(m_pEditor->m_pUndo->Undo());
    EXPECT_EQ(tilted->GetAxis(), side);
    EXPECT_EQ(tilted->GetWorldAngle(), 1200);
    EXPECT_EQ(upright->GetWorldAngle(), 3000);
    ASSERT_TRUE(m_pEditor->m_pUndo->Redo());
    EXPECT_EQ(tilted->GetAxis(), Point(0, 0, 4096));
    EXPECT_EQ(upright->GetWorldAngle(), 2700);
    // One step of eight either way, whatever the angle asked; CTRL keeps the positions.
    Key(0x11, true);
    EXPECT_EQ(Run("editor.GizmoRotateObjects(point(0, 0, 100), 1)"), "");
    EXPECT_EQ(tilted->GetWorldAngle(), 2700);
    EXPECT_EQ(upright->GetWorldAngle(), 5400);
    EXPECT_EQ(Run("editor.GizmoRotateObjects(point(0, 0, 100), -170)"), "");
    EXPECT_EQ(tilted->GetWorldAngle(), 0);
    EXPECT_EQ(upright->GetWorldAngle(), 2700);
    EXPECT_EQ(tilted->GetPos(), Point(2000, 2000, 1000));
    // Only the Z ring picks: the X ring's point misses.
    Frame();
    Aim(Vec3{0, 3.5355f, 3.5355f});
    EXPECT_FALSE(m_pGizmo->OnHover(Point(0, 0, 0)));
    Aim(Vec3{3.5355f, 3.5355f, 0.3f});
    EXPECT_TRUE(m_pGizmo->OnHover(Point(0, 0, 0)));
    EXPECT_EQ(Flags(), "Z");
    // Clearing the mode changes no object.
    EXPECT_EQ(Run("editor.GizmoRotateToggleWorldDirections() return editor.IsGizmoRotateInWorldDirections()"),
              "false");
    EXPECT_EQ(upright->GetWorldAngle(), 2700);
}

TEST_F(RotateGizmoTest, LocalToggleAndAxes)
{
    Kesh::GameObject* a = Put("Crate", 2000, 2000, 5400);
    Kesh::GameObject* b = Put("Crate", 3000, 2000);
    Select({a, b});
    Frame(true);
    EXPECT_EQ(Run("return editor.IsGizmoRotateInLocalCoordinateSystem(), tostring(editor.GizmoGetRotAxisX())"),
              "true,(0, 100, 0)");
    EXPECT_EQ(Run("editor.GizmoRotateToggleLocalCoordinateSystem() return "
                  "editor.IsGizmoRotateInLocalCoordinateSystem(), tostring(editor.GizmoGetRotAxisX())"),
              "false,(100, 0, 0)");
    EXPECT_EQ(Run("editor.GizmoRotateToggleLocalCoordinateSystem() return editor.IsGizmoRotateInLocalCoordinateSystem()"),
              "false")
        << "two objects: local stays off";
    b->ClearGameFlags(Kesh::gofEditorSelection);
    Sel().assign({a->m_hHandle});
    EXPECT_EQ(Run("editor.GizmoRotateToggleLocalCoordinateSystem() return "
                  "editor.IsGizmoRotateInLocalCoordinateSystem(), tostring(editor.GizmoGetRotAxisX())"),
              "true,(0, 100, 0)");
    // The view's vectors: the line of sight toward the centre and the half extents.
    EXPECT_EQ(Run("return tostring(editor.GizmoGetRotRayToCenterAxis()), tostring(editor.GizmoGetRotScreenAxisX())"),
              "(0, 0, -1999),(54, 0, 0)");
    Activate("Objects");
    EXPECT_EQ(Run("return editor.IsGizmoRotateInLocalCoordinateSystem() == nil, editor.GizmoGetRotAxisZ() == nil, "
                  "editor.IsGizmoRotateInWorldDirections() == nil"),
              "true,true,true");
}

TEST_F(RotateGizmoTest, TwoObjectsOrbitUnlessCtrlAndOneNever)
{
    Kesh::GameObject* a = Put("Crate", 1000, 2000);
    Kesh::GameObject* b = Put("Crate", 3000, 2000);
    auto expectAt = [](Kesh::GameObject* p, int32_t x, int32_t y) {
        EXPECT_NEAR(p->GetPos().x, x, 1);
        EXPECT_NEAR(p->GetPos().y, y, 1);
        EXPECT_EQ(p->GetPos().z, 1000);
    };
    Select({a});
    EXPECT_EQ(Run("editor.GizmoRotateObjects(point(0, 0, 100), 90)"), "");
    EXPECT_EQ(a->GetPos(), Point(1000, 2000, 1000)) << "one object turns in place";
    EXPECT_EQ(a->GetWorldAngle(), 5400);
    ASSERT_TRUE(Undo());
    Select({b});
    EXPECT_EQ(Run("editor.GizmoRotateObjects(point(0, 0, 100), 90)"), "");
    expectAt(a, 2000, 1000);
    expectAt(b, 2000, 3000);
    EXPECT_EQ(a->GetWorldAngle(), 5400);
    ASSERT_TRUE(Undo());
    expectAt(a, 1000, 2000);
    EXPECT_EQ(b->GetWorldAngle(), 0);
    // CTRL: turns in place; its release restarts the orbit from where the objects are, so the
    // next quarter turn orbits by a quarter, not by the half since the press.
    V::EditorSnappingDisabled.m_bValue = true;
    Frame();
    PressZRing();
    Key(0x11, true);
    m_pGizmo->RotateSelection(Vec3{0, 0, 1}, fPi / 2);
    expectAt(a, 1000, 2000);
    EXPECT_EQ(a->GetWorldAngle(), 5400);
    Key(0x11, false);
    Tamb::Terminal::KeyboardEvent up{};
    up.type = Tamb::Terminal::kKeyUp;
    up.key = 17;
    EXPECT_EQ(m_pEditor->OnKey(&up), 1);
    m_pGizmo->RotateSelection(Vec3{0, 0, 1}, fPi / 2);
    expectAt(a, 2000, 1000);
    expectAt(b, 2000, 3000);
    EXPECT_EQ(a->GetWorldAngle(), 10800);
    Push(Release());
    ASSERT_TRUE(Undo());
    expectAt(a, 1000, 2000);
    expectAt(b, 3000, 2000);
    EXPECT_EQ(a->GetWorldAngle(), 0);
}

TEST_F(RotateGizmoTest, PicksFreeRotationInsideAndTheViewRingBetweenTheSpheres)
{
    Kesh::GameObject* a = Put("Crate", 2000, 2000);
    Select({a});
    Frame();
    // The frame builds the view ring, at its default size inside the rings.
    m_pGizmo->DrawCursor(Point(0, 0, 0), 0, 0, 0);
    struct Case
    {
        Vec3 offset;
        const char* szFlags;
    } aCases[] = {
        {{3.5355f, 3.5355f, 0.3f}, "Z"},
        {{0, 3.5355f, 3.5355f}, "X"},
        {{3.5355f, 0, 3.5355f}, "Y"},
        // Inside the inner sphere, on no ring.
        {{1, 1, 0}, "free"},
        // Between the spheres: with the default view ring (inside the rings) nothing.
        {{4.6f, 4.6f, 0}, ""},
        {{9, 9, 0}, ""},
    };
    for (const Case& c : aCases)
    {
        Aim(c.offset);
        EXPECT_EQ(m_pGizmo->OnHover(Point(0, 0, 0)), *c.szFlags != 0) << c.szFlags;
        EXPECT_EQ(Flags(), c.szFlags);
    }
    // A view ring between the spheres, as the frame draws it, picks there and nothing else does.
    V::const_BigTorusRadius.m_fValue = 6.5f;
    m_pGizmo->DrawCursor(Point(0, 0, 0), 0, 0, 0);
    Aim(Vec3{4.596f, 4.596f, 0.3f});
    EXPECT_TRUE(m_pGizmo->OnHover(Point(0, 0, 0)));
    EXPECT_EQ(Flags(), "view");
    // The view ring turns about centre - eye: moving along its tangent turns the object the
    // other way from the Z ring.
    V::EditorSnappingDisabled.m_bValue = true;
    m_pGizmo->OnBeginDraw(Point(0, 0, 0));
    ASSERT_EQ(Flags(), "view");
    DragTo(30.5f);
    EXPECT_EQ(a->GetWorldAngle(), 21600 - 1800);
    Push(Release());
    ASSERT_TRUE(Undo());
    EXPECT_EQ(a->GetWorldAngle(), 0);
    // A press on nothing: the scripts hear of it and no drag starts.
    ASSERT_EQ(Run("missed = 0 function editor.GizmoMissed(p) missed = missed + 1 end"), "");
    Aim(Vec3{9, 9, 0});
    m_pGizmo->OnBeginDraw(Point(0, 0, 0));
    EXPECT_FALSE(m_pGizmo->IsDragging());
    EXPECT_EQ(Counter("missed"), "1");
}

TEST_F(RotateGizmoTest, FreeRotationIgnoresSlowMovesAndTurnsOnFastOnes)
{
    Kesh::GameObject* a = Put("Crate", 2000, 2000);
    Select({a});
    Frame();
    s_fCursorX = s_fCursorY = 0;
    Aim(Vec3{1, 1, 0});
    m_pGizmo->OnBeginDraw(Point(0, 0, 0));
    ASSERT_EQ(Flags(), "free");
    // Steps of 1.8 degrees each: within the tolerance, nothing turns.
    for (int i = 1; i <= 5; ++i)
    {
        s_fCursorY = -0.005f * float(i);
        m_pGizmo->OnDraw(Point(0, 0, 0));
    }
    // (A turn by 0 about any axis is the same orientation.)
    EXPECT_EQ(a->GetWorldAngle(), 0);
    EXPECT_EQ(Angles(), "") << "free rotation reports no angle";
    // A twentieth of the screen height (18 degrees) about the screen's right axis tips it over.
    s_fCursorY -= 0.05f;
    m_pGizmo->OnDraw(Point(0, 0, 0));
    EXPECT_EQ(a->GetWorldAngle(), 18 * 60);
    EXPECT_GT(std::abs(a->GetAxis().x), 4000);
    Push(Release());
    ASSERT_TRUE(Undo());
    EXPECT_EQ(a->GetAxis(), Point(0, 0, 4096));
    EXPECT_EQ(a->GetWorldAngle(), 0);
}

} // namespace rg
} // namespace
