// The gizmo frame (class filter, deferral, script calls) and the move gizmo: axes, picking,
// drags with snapping, copies and the script moves, driven by rays the tests aim.
#include <gtest/gtest.h>

#include "Kesh/objects/objWorld.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Vell/cameras/camRtsCam.h"
#include "cameras/rtsFakeServices.h"
#include "edGizmo.h"
#include "edMoveGizmo.h"
#include "edObjectWorld.h"
#include "edUndo.h"

namespace {

using ed_test::EditorObjectWorld;
using Tamb::Point;
namespace V = Kesh::Vars;

// The ray that TestRay hands to the gizmo, in gizmo units, where 1 is 100 world units. Down and
// Through aim it, and a test may also nudge it directly between two brush calls.
Vec3 s_eye{0, 0, 0}, s_dir{0, 0, -1};

// Stands in for the mouse ray. Because the gizmo asks here for its ray, the points passed to
// OnHover, OnDraw and OnEndDraw can stay at zero; what a test aims beforehand decides the result.
bool TestRay(Vec3& eye, Vec3& dir)
{
    eye = s_eye;
    dir = s_dir;
    return true;
}

// Divides by the length, so v must not be the zero vector; Through therefore needs two different
// points.
Vec3 Unit(Vec3 v)
{
    const float l = std::sqrt(Vec3Dot(v, v));
    return Vec3{v.x / l, v.y / l, v.z / l};
}

class GizmoTest : public EditorObjectWorld
{
protected:
    // The base fixture comes first, since Run and Activate work on the world it builds. The ray
    // source is replaced before the brush is activated.
    void SetUp() override
    {
        EditorObjectWorld::SetUp();
        EDIT::SetGizmoRaySource(&TestRay);
        // Grid is the one class here with the snappable flag and a 100 unit step; the flag is set
        // before the classes are reloaded. The script functions are stubs: GizmoMissed records its
        // points as text, CCopyProperties does nothing, and Collection.Duplicate adds up the list
        // lengths, so "duplicated" counts objects and not calls.
        ASSERT_EQ(Run(R"(
            __classflags.Grid = const.cfEditorSnappable
            DefineClass("Grid", {"CObject"}, {editor_snap_pos_step = 100})
            ReloadStaticClasses()
            missed, duplicated = {}, 0
            function editor.GizmoMissed(p) missed[#missed + 1] = tostring(p) end
            function CCopyProperties(copy, source) end
            Collection = {Duplicate = function(list) duplicated = duplicated + #list end})"),
                  "");
        Activate("GizmoMove");
        m_pGizmo = static_cast<EDIT::GizmoMoveBrush*>(m_pEditor->m_apBrushes[EDIT::bsGizmoMove].Get());
        ASSERT_NE(m_pGizmo, nullptr);
    }
    // Takes the test ray away before the base fixture is torn down, so it does not stay installed
    // for later tests.
    void TearDown() override
    {
        EDIT::SetGizmoRaySource(nullptr);
        EditorObjectWorld::TearDown();
    }
    // What each frame does before drawing, at scale 1; world axes unless asked.
    void Frame(bool bLocal = false)
    {
        // Written on each call, so a plain Frame() also puts the gizmo back to world axes after a
        // test has used local mode.
        m_pGizmo->m_bLocal = bLocal;
        m_pGizmo->m_fScale = 1.0f;
        // FilterSelection prunes the selection before the centre is taken, so refused objects do
        // not pull the centre. The centre has to be set before Rebuild and before m_base is
        // derived from it.
        m_pGizmo->m_centre = Kesh::ObjList::GetCenter(m_pGizmo->FilterSelection());
        m_pGizmo->Rebuild(m_pGizmo->m_bLocal);
        m_base = EDIT::GizmoFromWorld(m_pGizmo->m_centre);
    }
    // A ray straight down through the last frame's centre + (dx, dy), in gizmo units.
    void Down(float dx, float dy)
    {
        // Uses the base stored by Frame and not the live centre, so during a drag the offsets all
        // count from one fixed point: Down(2, 0) and then Down(5, 0) is a drag of 3 units, or 300
        // in the world.
        const Vec3 c = m_base;
        s_eye = Vec3{c.x + dx, c.y + dy, c.z + 50.0f};
        s_dir = Vec3{0, 0, -1};
    }
    // A ray through the gizmo points centre + a, then centre + b.
    void Through(Vec3 a, Vec3 b)
    {
        const Vec3 c = EDIT::GizmoFromWorld(m_pGizmo->m_centre);
        s_dir = Unit(Vec3Sub(b, a));
        // Starts 20 units before a, so the ray meets a first and b second. Swapping the two
        // reverses which part of the gizmo is nearer.
        s_eye = Vec3Sub(Vec3Add(c, a), Vec3{s_dir.x * 20, s_dir.y * 20, s_dir.z * 20});
    }
    // Lists the flagged parts by name, joined with commas, or gives an empty string. s_aNames must
    // keep the order of the brush's part indices, as the loop index picks the name.
    std::string Flags()
    {
        static const char* const s_aNames[] = {"X", "Y", "Z", "XY", "XZ", "YZ"};
        std::string s;
        for (int i = 0; i < EDIT::GizmoMoveBrush::gpCount; ++i)
            if (m_pGizmo->m_abFlags[i])
                s += std::string(s.empty() ? "" : ",") + s_aNames[i];
        return s;
    }
    // Ends the drag and returns the undo operation the brush hands out, or null if it sets none.
    // Tests pass the result to Push before they call Undo.
    EDIT::IEditOp* Release()
    {
        EDIT::IEditOp* pOp = nullptr;
        m_pGizmo->OnEndDraw(Point(0, 0, 0), pOp);
        return pOp;
    }

    // Borrowed from the editor's brush table in SetUp; the fixture does not delete it.
    EDIT::GizmoMoveBrush* m_pGizmo = nullptr;
    Vec3 m_base{0, 0, 0};
};

TEST_F(GizmoTest, TheFilterPrunesTheSelectionPastEmptyAndStaleHandles)
{
    // One gizmo unit is 100 world units. The expected -99 fits adding a half and then cutting
    // towards zero: -100 + 0.5 gives -99.5, so -99, while 0.4 + 0.5 gives 0.
    const Point v = EDIT::GizmoVectorToWorld(Vec3{1.0f, -1.0f, 0.004f});
    EXPECT_EQ(v, Point(100, -99, 0));
    Kesh::GameObject* gone = Put("Crate", 1000, 1000);
    Kesh::GameObject* rock = Put("Rock", 1200, 1000);
    Kesh::GameObject* crate = Put("Crate", 1400, 1000);
    Select({gone, rock, crate});
    Sel().push_front(0);
    gone->RemoveFromWorld(true, L);
    for (bool bInvert : {false, true})
    {
        SCOPED_TRACE(bInvert);
        // Each pass refills the list and sets both flags again, because the pass before has
        // dropped one object and cleared its flag.
        Sel().assign({0, gone->m_hHandle, rock->m_hHandle, crate->m_hHandle});
        rock->SetGameFlags(Kesh::gofEditorSelection);
        crate->SetGameFlags(Kesh::gofEditorSelection);
        m_pGizmo->SetFilter("Crate");
        m_pGizmo->SetFilterInverted(bInvert);
        // The filter edits the editor's own selection in place and returns that same list. Empty
        // slots stay in it as zeros, so two zeros and the kept handle make a size of 3.
        EXPECT_EQ(m_pGizmo->FilterSelection(), &Sel());
        Kesh::GameObject* kept = bInvert ? rock : crate;
        Kesh::GameObject* dropped = bInvert ? crate : rock;
        ASSERT_EQ(Sel().size(), 3u);
        EXPECT_EQ(Sel()[0], 0);
        EXPECT_EQ(Sel()[1], 0) << "the stale handle is zeroed";
        EXPECT_EQ(Sel()[2], kept->m_hHandle);
        EXPECT_EQ(dropped->m_uGameFlags & Kesh::gofEditorSelection, 0u);
        EXPECT_NE(kept->m_uGameFlags & Kesh::gofEditorSelection, 0u);
    }
    // The selection filter's script functions set the gizmos' too; the next gizmo operation
    // deselects what it refuses.
    Sel().clear();
    // Clearing the list directly leaves the object flags alone, and the inverted pass ended with
    // the rock still flagged.
    rock->ClearGameFlags(Kesh::gofEditorSelection);
    Select({rock, crate});
    // The inversion is switched off explicitly because the loop left it on. The move refuses the
    // crate before it shifts anything, so just the rock goes from 1200 to 1300.
    EXPECT_EQ(Run(R"(editor.SetSelectionFilter("Rock") editor.SetInvertSelectionFilter(false)
                    editor.GizmoMoveObjects(point(100, 0, 0)) return #editor.GetSel())"),
              "1");
    EXPECT_EQ(crate->m_uGameFlags & Kesh::gofEditorSelection, 0u);
    EXPECT_EQ(rock->GetPos(), Point(1300, 1000, 1000));
    EXPECT_EQ(crate->GetPos(), Point(1400, 1000, 1000));
    // An empty handle ahead of the object does not cost the move its undo.
    Sel().push_front(0);
    EXPECT_EQ(Run("editor.GizmoMoveObjects(point(100, 0, 0))"), "");
    EXPECT_EQ(rock->GetPos(), Point(1400, 1000, 1000));
    ASSERT_TRUE(Undo());
    EXPECT_EQ(rock->GetPos(), Point(1300, 1000, 1000));
}

TEST_F(GizmoTest, TheDragDefersTheRealmRefreshToItsEnd)
{
    Kesh::Realm* r = EDIT::CurrentRealm();
    ASSERT_NE(r, nullptr);
    // With the variable at 0 the end of the drag lifts the realm's deferral; with 1 the realm goes
    // on deferring, though the gizmo's own m_bDeferred is cleared in both cases.
    for (int32_t nNoPass : {0, 1})
    {
        SCOPED_TRACE(nNoPass);
        V::config_NoPassability.m_nValue = nNoPass;
        m_pGizmo->BeginDeferInvalidate();
        EXPECT_TRUE(r->IsDeferringInvalidate());
        {
            EDIT::ScopedGizmoDefer scoped;
        }
        EXPECT_TRUE(r->IsDeferringInvalidate()) << "a single edit keeps the drag's deferral";
        m_pGizmo->EndDeferInvalidate();
        EXPECT_EQ(r->IsDeferringInvalidate(), nNoPass != 0);
        EXPECT_FALSE(m_pGizmo->m_bDeferred);
        V::config_NoPassability.m_nValue = 0;
        // Lifts the deferral that the pass with 1 leaves behind, so it does not outlive the test.
        r->SetDeferInvalidate(0);
    }
}

TEST_F(GizmoTest, AxesInWorldAndLocalMode)
{
    // An empty selection shows the world axes in local mode too.
    Frame(true);
    EXPECT_TRUE(m_pGizmo->m_bLocal);
    EXPECT_EQ(Run("return tostring(editor.GizmoGetMoveAxisX()) .. tostring(editor.GizmoGetMoveAxisY()) .. "
                  "tostring(editor.GizmoGetMoveAxisZ())"),
              "(100, 0, 0)(0, -99, 0)(0, 0, 100)");
    // A quarter turn about z turns the local X to world Y.
    Select({Put("Crate", 1000, 1000, 5400)});
    Frame(true);
    EXPECT_EQ(Run("return tostring(editor.GizmoGetMoveAxisX())"), "(0, 100, 0)");
    // No Frame runs between the toggle and the query, so the toggle alone must be enough for the
    // axis to read as world X again.
    EXPECT_EQ(Run("editor.GizmoMoveToggleLocalCoordinateSystem() return editor.IsGizmoMoveInLocalCoordinateSystem(), "
                  "tostring(editor.GizmoGetMoveAxisX())"),
              "false,(100, 0, 0)");
    // Another brush: the functions answer nothing.
    Activate("Objects");
    EXPECT_EQ(Run("return editor.IsGizmoMoveInLocalCoordinateSystem() == nil, editor.GizmoGetMoveAxisX() == nil"),
              "true,true");
}

TEST_F(GizmoTest, PicksArrowsFirstThenTheSquares)
{
    // The offsets in the table count from this object's centre. The Y arrow and the squares beside
    // it lie on the negative y side, hence the negative y values.
    Select({Put("Crate", 2000, 2000)});
    Frame();
    struct Case
    {
        Vec3 a, b;
        const char* szFlags;
    } aCases[] = {
        {{2, 0, 1}, {2, 0, 0}, "X"},
        {{0, -2, 1}, {0, -2, 0}, "Y"},
        // Through both the X and the Z shaft.
        {{-2, 0, 5}, {3, 0, 0}, "X,Z"},
        // Through XZ, then XY: XY wins.
        {{0.5f, -0.05f, 0.5f}, {0.5f, -0.5f, 0.05f}, "XY"},
        // Between XZ and YZ the nearer.
        {{0.5f, -0.05f, 0.5f}, {0.05f, -0.5f, 0.5f}, "XZ"},
        {{0.05f, -0.5f, 0.5f}, {0.5f, -0.05f, 0.5f}, "YZ"},
        {{3, 3, 1}, {3, 3, 0}, ""},
    };
    for (const Case& c : aCases)
    {
        // For "X,Z" the ray keeps x + z = 3, so it cuts the Z shaft at height 3 and the X shaft at
        // 3. For "XY" it passes y = 0 at z = 0.55 first and reaches the ground at y = -0.55 later,
        // yet XY is flagged.
        Through(c.a, c.b);
        EXPECT_EQ(m_pGizmo->OnHover(Point(0, 0, 0)), *c.szFlags != 0) << c.szFlags;
        EXPECT_EQ(Flags(), c.szFlags);
    }
    // The arrows' enlarged test reaches a little past the shaft.
    Down(3.95f, 0.3f);
    Vec3 hit;
    // The ray passes 0.3 beside the X shaft near its tip: the exact test misses it and the
    // enlarged one, chosen by the third argument, hits.
    EXPECT_FALSE(m_pGizmo->Pick(s_eye, s_dir, false, hit));
    EXPECT_TRUE(m_pGizmo->Pick(s_eye, s_dir, true, hit));
    // A press that misses tells the scripts where.
    Down(3, 3);
    // The script receives the point given to OnBeginDraw; the ray only decides that the press
    // missed.
    m_pGizmo->OnBeginDraw(Point(2300, 1700, 1000));
    EXPECT_FALSE(m_pGizmo->IsDragging());
    EXPECT_EQ(Run("return table.concat(missed, ';')"), "(2300, 1700, 1000)");
}

TEST_F(GizmoTest, DragsMoveAlongTheAxisOrInThePlane)
{
    Kesh::GameObject* a = Put("Crate", 2000, 2000);
    Kesh::GameObject* b = Put("Crate", 2000, 2400);
    Select({a, b});
    Frame();
    // X and Z flagged together: the drag goes along Z.
    Through({-2, 0, 5}, {3, 0, 0});
    m_pGizmo->OnBeginDraw(Point(0, 0, 0));
    EXPECT_EQ(Flags(), "X,Z");
    // Lifting the slanted ray by 2 moves its crossing with the Z axis from 3 to 5, so both objects
    // rise by 200, from 1000 to 1200.
    s_eye.z += 2;
    m_pGizmo->OnDraw(Point(0, 0, 0));
    EXPECT_EQ(a->GetPos(), Point(2000, 2000, 1200));
    EXPECT_EQ(b->GetPos(), Point(2000, 2400, 1200));
    EDIT::IEditOp* pOp = Release();
    ASSERT_NE(pOp, nullptr);
    EXPECT_STREQ(pOp->GetName(), "Gizmo Move Objects");
    EXPECT_FALSE(m_pGizmo->IsDragging());
    Push(pOp);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(a->GetPos(), Point(2000, 2000, 1000));
    // The XY square: both ground coordinates follow, the height stays.
    Frame();
    // From (0.5, -0.5) to (3.5, 1.5) is a step of (3, 2), so both objects move by (300, 200).
    // Where inside the square the press landed does not matter.
    Down(0.5f, -0.5f);
    m_pGizmo->OnBeginDraw(Point(0, 0, 0));
    EXPECT_EQ(Flags(), "XY");
    Down(3.5f, 1.5f);
    m_pGizmo->OnDraw(Point(0, 0, 0));
    EXPECT_EQ(a->GetPos(), Point(2300, 2200, 1000));
    EXPECT_EQ(b->GetPos(), Point(2300, 2600, 1000));
    Push(Release());
}

TEST_F(GizmoTest, SnappingKeepsOffsetsAndCanBeSwitchedOff)
{
    Kesh::GameObject* g = Put("Grid", 2000, 2000);
    Kesh::GameObject* c = Put("Crate", 2550, 2000);
    // The crate comes first in the selection, so being first is not what makes an object decide
    // the snapping.
    Select({c, g});
    Frame();
    // The snappable object decides: 2000 + 234 lands on 2200, the crate keeps its offset.
    Down(2, 0);
    m_pGizmo->OnBeginDraw(Point(0, 0, 0));
    // 4.34 - 2 is 2.34 units, or 234. The grid object would reach 2234 and snaps to 2200, a step
    // of 200, which takes the crate from 2550 to 2750, off the grid.
    Down(4.34f, 0);
    m_pGizmo->OnDraw(Point(0, 0, 0));
    Push(Release());
    EXPECT_EQ(g->GetPos().x, 2200);
    EXPECT_EQ(c->GetPos().x, 2750);
    V::EditorSnappingDisabled.m_bValue = true;
    Frame();
    Down(2, 0);
    m_pGizmo->OnBeginDraw(Point(0, 0, 0));
    Down(3.34f, 0);
    m_pGizmo->OnDraw(Point(0, 0, 0));
    Push(Release());
    EXPECT_EQ(g->GetPos().x, 2334);
    EXPECT_EQ(c->GetPos().x, 2884);
    // The script move, and an invalid height stays invalid.
    V::EditorKeepInvalidZ.m_bValue = true;
    g->SetPos(Point(2000, 2000, Tamb::nInvalidZ), g->GetTime(), 0);
    // Snapping is still off, so the step of 10 is kept as it is. The call with a number instead of
    // a point returns nil, logs one error and adds no undo step: the single Undo below takes back
    // the valid move.
    EXPECT_EQ(Run("editor.GizmoMoveObjects(point(10, 20, 30)) return editor.GizmoMoveObjects(1) == nil, "
                  "#TakeLuaErrors()"),
              "true,1");
    EXPECT_EQ(g->GetPos(), Point(2010, 2020, Tamb::nInvalidZ));
    EXPECT_EQ(c->GetPos(), Point(2894, 2020, 1030));
    ASSERT_TRUE(Undo());
    EXPECT_EQ(c->GetPos(), Point(2884, 2000, 1000));
}

TEST_F(GizmoTest, CtrlCopiesOncePerDragAndShiftCopiesNothing)
{
    Kesh::GameObject* a = Put("Crate", 2000, 2000);
    Kesh::GameObject* b = Put("Loud", 2000, 2400);
    Select({a, b});
    Frame();
    Down(2, 0);
    m_pGizmo->OnBeginDraw(Point(0, 0, 0));
    // CTRL is held for the first step, released for the second and held again for the third. Only
    // the first step may copy, so each class ends at two objects.
    Key(0x11, true);
    Down(3, 0);
    m_pGizmo->OnDraw(Point(0, 0, 0));
    Key(0x11, false);
    Down(4, 0);
    m_pGizmo->OnDraw(Point(0, 0, 0));
    Key(0x11, true);
    Down(5, 0);
    m_pGizmo->OnDraw(Point(0, 0, 0));
    Key(0x11, false);
    EXPECT_EQ(Count("Crate"), 2u);
    EXPECT_EQ(Count("Loud"), 2u);
    EXPECT_EQ(Counter("duplicated"), "2");
    // The first step moves before it clones, so the copies appear where that step ended.
    EXPECT_EQ(Calls(), "EditorCallbackMove:1,EditorCallbackClone:1,EditorCallbackMove:1,EditorCallbackMove:1");
    Push(Release());
    // SHIFT with CTRL: no copy, and the orbit camera's frame follows by the step.
    Kesh::ViewsLayout views;
    Kesh::ViewsLayout* pOld = Kesh::GetObjectWorld().pViews;
    Kesh::GetObjectWorld().pViews = &views;
    views.SetViewCount(1);
    views.ActivateCamera(Kesh::ckMax, 0);
    views.GetMaxCam(0)->PlaceFrame(Point(1000, 2000, 3000), Point(1500, 2000, 1000), false);
    Point eye0, look0, eye1, look1;
    Vell::FrameController::GetPosLookAt(eye0, look0, *views.GetMaxCam(0)->m_pFrame);
    Frame();
    Down(2, 0);
    m_pGizmo->OnBeginDraw(Point(0, 0, 0));
    Key(0x11, true);
    Key(EDIT::vkLShift, true);
    Down(3, 0);
    m_pGizmo->OnDraw(Point(0, 0, 0));
    Push(Release());
    Vell::FrameController::GetPosLookAt(eye1, look1, *views.GetMaxCam(0)->m_pFrame);
    // The layout is a local object, so its cameras are released and the world gets its old pointer
    // back before it goes out of scope.
    views.ReleaseCameras();
    Kesh::GetObjectWorld().pViews = pOld;
    EXPECT_EQ(Count("Crate"), 2u);
    EXPECT_EQ(Counter("duplicated"), "2");
    // The originals are the ones that follow the mouse: 300 from the first drag and 100 from this
    // one take the crate from 2000 to 2400.
    EXPECT_EQ(a->GetPos().x, 2400);
    EXPECT_NEAR(eye1.x - eye0.x, 100, 1);
    EXPECT_NEAR(look1.x - look0.x, 100, 1);
    EXPECT_NEAR(eye1.y - eye0.y, 0, 1);
}

TEST_F(GizmoTest, SetObjectsOnTerrainDropsTheSelectionAndUndoes)
{
    Kesh::GameObject* a = Put("Crate", 2000, 2000);
    // Lifts the crate 600 above the ground height of 1000, so that the drop has a visible effect
    // and Undo has a height to restore.
    a->SetPos(Point(2000, 2000, 1600), a->GetTime(), 0);
    Select({a});
    EXPECT_EQ(Run("editor.SetObjectsOnTerrain()"), "");
    EXPECT_EQ(a->GetPos(), Point(2000, 2000, 1000));
    ASSERT_TRUE(Undo());
    EXPECT_EQ(a->GetPos(), Point(2000, 2000, 1600));
}

// Undo of a copying drag brings the copies back to where the drag started.
TEST_F(GizmoTest, UndoOfACopyingDragRestoresTheStart)
{
    Kesh::GameObject* a = Put("Crate", 1000, 1000);
    Kesh::GameObject* b = Put("Crate", 1000, 2000);
    Select({a, b});
    Frame();
    // Collects the ground positions of the crates sorted by x, then y, so the comparison does not
    // depend on the order in which Find returns them or on which one is a copy.
    auto xs = [this] {
        std::vector<Point> v;
        for (Kesh::GameObject* p : Find("Crate"))
            v.push_back(Point(p->GetPos().x, p->GetPos().y, 0));
        std::sort(v.begin(), v.end(), [](const Point& p, const Point& q) { return p.x != q.x ? p.x < q.x : p.y < q.y; });
        return v;
    };
    Down(2, 0);
    m_pGizmo->OnBeginDraw(Point(0, 0, 0));
    Key(0x11, true);
    // The first step is 5 units, so the pair goes from 1000 to 1500 and is copied there. The
    // second adds 500 with CTRL up: one pair stays at 1500 and the other ends at 2000.
    Down(7, 0);
    m_pGizmo->OnDraw(Point(0, 0, 0));
    Key(0x11, false);
    Down(12, 0);
    m_pGizmo->OnDraw(Point(0, 0, 0));
    EDIT::IEditOp* pOp = Release();
    ASSERT_NE(pOp, nullptr);
    Push(pOp);
    const std::vector<Point> after = {Point(1500, 1000, 0), Point(1500, 2000, 0), Point(2000, 1000, 0),
                                      Point(2000, 2000, 0)};
    EXPECT_EQ(xs(), after);
    ASSERT_TRUE(Undo());
    // One Undo takes back the copies and both steps together, leaving two crates at their start;
    // Redo has to bring all four back.
    EXPECT_EQ(xs(), (std::vector<Point>{Point(1000, 1000, 0), Point(1000, 2000, 0)}));
    ASSERT_TRUE(Redo());
    EXPECT_EQ(xs(), after);
    ExpectSelectionConsistent();
}

} // namespace

// The strategy camera of the view follows a SHIFT drag by the drag's step, eye and look-at alike.
TEST_F(GizmoTest, TheStrategyCameraFollowsAShiftDrag)
{
    kesh_test::FakeServices services;
    // A map wide enough that the camera's border keeps out of the way.
    services.nWidth = services.nHeight = 200000;
    // The services and the camera factory are set before the layout creates its cameras, and reset
    // after the inner block has destroyed it. The services object is declared outside that block
    // and so outlives the layout.
    Vell::SetRtsCamServices(&services);
    Kesh::SetViewCameraFactory([](Kesh::TViewCameras& out) {
        out.m_pCamera = new Vell::Camera;
        out.m_pRtsCam = new Vell::ViewRtsCam;
        out.m_pMaxCam = new Vell::MaxCam;
        out.m_pThirdPersonCam = new Vell::ThirdPersonCam;
        out.m_pFlyingCam = new Vell::FlyingCam;
    });
    // Declared outside the block so that the checks can run after the cameras and global hooks are
    // gone.
    Point eye0, look0, eye1, look1;
    {
        Kesh::ViewsLayout views;
        Kesh::ViewsLayout* pOld = Kesh::GetObjectWorld().pViews;
        Kesh::GetObjectWorld().pViews = &views;
        views.SetViewCount(1);
        views.ActivateCamera(Kesh::ckRts, 0);
        auto* rts = dynamic_cast<Vell::ViewRtsCam*>(views.GetRtsCam(0));
        ASSERT_NE(rts, nullptr);
        rts->SetPosLookAt(Point(100000, 99000, 3000), Point(100000, 100500, 1000), 0.0f, false, 0);
        // Brings the camera up to date before the starting eye and look-at are read. There is no
        // Update after the drag, so the drag itself has to shift the camera.
        rts->Update(0.0f);
        rts->GetPosLookAtInts(eye0, look0);
        Kesh::GameObject* a = Put("Crate", 2000, 2000);
        Select({a});
        Frame();
        Down(2, 0);
        m_pGizmo->OnBeginDraw(Point(0, 0, 0));
        Key(EDIT::vkLShift, true);
        Down(3, 0);
        m_pGizmo->OnDraw(Point(0, 0, 0));
        Key(EDIT::vkLShift, false);
        Push(Release());
        rts->GetPosLookAtInts(eye1, look1);
        EXPECT_EQ(a->GetPos().x, 2100);
        views.ReleaseCameras();
        Kesh::GetObjectWorld().pViews = pOld;
    }
    Kesh::SetViewCameraFactory(nullptr);
    Vell::SetRtsCamServices(nullptr);
    // The drag from 2 to 3 is 100 world units along x. The tolerance of 1 leaves room for rounding
    // to whole coordinates.
    EXPECT_NEAR(eye1.x - eye0.x, 100, 1);
    EXPECT_NEAR(look1.x - look0.x, 100, 1);
    EXPECT_NEAR(eye1.y - eye0.y, 0, 1);
    EXPECT_NEAR(eye1.z - eye0.z, 0, 1);
}
