// The selection brush's gestures through the editor's mouse handling: clicks and their pick
// cycling, the rectangle turned with the camera, and drag-moves across the drag plane. The pick
// under the cursor comes from a list the test sets (objects with their squared distances).
#include <gtest/gtest.h>

#include <utility>

#include "Kesh/objects/objWorld.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesViewsLayout.h"
#include "edObjectWorld.h"
#include "edSelection.h"
#include "edUndo.h"

namespace {

using ed_test::EditorObjectWorld;
using Tamb::Point;
using Tamb::Terminal::kMouseLButtonDown;
using Tamb::Terminal::kMouseLButtonUp;
using Tamb::Terminal::kMouseMove;
namespace V = Kesh::Vars;

std::vector<std::pair<Kesh::GameObject*, int64_t>> s_under;

void TestPick(std::vector<Kesh::GameObject*>& objects, std::vector<int64_t>& distances)
{
    for (auto& [p, d] : s_under)
    {
        objects.push_back(p);
        distances.push_back(d);
    }
}

constexpr int32_t vkRAlt = 0xA5, vkLAlt = 0xA4;

class SelectBrushTest : public EditorObjectWorld
{
protected:
    void SetUp() override
    {
        EditorObjectWorld::SetUp();
        s_under.clear();
        EDIT::SetObjectPickSource(&TestPick);
        m_nOldTime = Kesh::g_RealTimeWheel.m_nTime;
        SetTime(1000);
        ASSERT_EQ(Run(R"(
            __enumflags.Sparks = const.efVisible
            __classflags.Sparks = 0x2000
            __enumflags.Coded = const.efVisible
            __classflags.Coded = 0x8000
            DefineClass("Sparks", {"CObject"})
            DefineClass("Coded", {"CObject"})
            DefineClass("Ghost", {"CObject"})
            ReloadStaticClasses()
            sel_hooks, drag_hooks = 0, 0
            function editor.EditorSelChangedHook() sel_hooks = sel_hooks + 1 end
            function editor.EditorStartDraggingHook() drag_hooks = drag_hooks + 1 end)"),
                  "");
        m_pBrush = EDIT::GetSelectionBrush();
        ASSERT_NE(m_pBrush, nullptr);
        ASSERT_EQ(m_pEditor->m_pCurrentBrush.Get(), m_pBrush);
    }
    void TearDown() override
    {
        EDIT::SetObjectPickSource(nullptr);
        Kesh::g_RealTimeWheel.m_nTime = m_nOldTime;
        if (m_bViews)
        {
            m_Views.ReleaseCameras();
            Kesh::GetObjectWorld().pViews = nullptr;
        }
        EditorObjectWorld::TearDown();
    }
    static void SetTime(int32_t t) { Kesh::g_RealTimeWheel.m_nTime = t; }
    // A click: the pick list under the cursor, press and release at p.
    void Click(Point p, std::vector<std::pair<Kesh::GameObject*, int64_t>> under)
    {
        s_under = std::move(under);
        Mouse(kMouseLButtonDown, p.x, p.y);
        Mouse(kMouseLButtonUp, p.x, p.y);
    }
    // The selected objects' names, sorted.
    std::string Selected()
    {
        std::vector<std::string> names;
        for (Kesh::GameObject* p : EDIT::LiveObjects(Sel()))
            names.push_back(Name(p));
        std::sort(names.begin(), names.end());
        std::string s;
        for (const std::string& n : names)
            s += (s.empty() ? "" : ",") + n;
        return s;
    }
    std::string Name(Kesh::GameObject* p)
    {
        for (auto& [q, n] : m_names)
            if (q == p)
                return n;
        return "?";
    }
    Kesh::GameObject* Named(const char* szName, const char* szClass, int32_t x, int32_t y)
    {
        Kesh::GameObject* p = Put(szClass, x, y);
        m_names.push_back({p, szName});
        return p;
    }
    std::string TopOp()
    {
        std::vector<EDIT::OpRef> undo, redo;
        m_pEditor->m_pUndo->GetQueues(undo, redo);
        return undo.empty() ? "" : undo.back()->GetName();
    }
    // The current view looking along (dx, dy) and down, its eye at (x, y, z) in world units.
    void Camera(Point eye, float dx, float dy)
    {
        if (!m_bViews)
        {
            m_Views.SetViewCount(1);
            Kesh::GetObjectWorld().pViews = &m_Views;
            m_bViews = true;
        }
        Vell::FrameController place;
        place.m_pFrame = &m_Views.GetCamera(0)->m_frame;
        place.PlaceFrame(eye, Point(eye.x + int32_t(dx * 1000), eye.y + int32_t(dy * 1000), eye.z - 1000), false);
    }

    EDIT::SelectObjectsBrush* m_pBrush = nullptr;
    std::vector<std::pair<Kesh::GameObject*, std::string>> m_names;
    int32_t m_nOldTime = 0;
    Kesh::ViewsLayout m_Views;
    bool m_bViews = false;
};

TEST_F(SelectBrushTest, AClickSelectsAloneAndDragsOnlyAfterTheDelay)
{
    Kesh::GameObject* a = Named("a", "Crate", 2000, 2000);
    Kesh::GameObject* b = Named("b", "Crate", 3000, 2000);
    Select({b});
    // Released within 150 ms: selected, not moved.
    s_under = {{a, 100}};
    Mouse(kMouseLButtonDown, 2000, 2000);
    EXPECT_EQ(Counter("drag_hooks"), "1");
    SetTime(1149);
    Mouse(kMouseMove, 2500, 2000);
    Mouse(kMouseLButtonUp, 2500, 2000);
    EXPECT_EQ(Selected(), "a");
    EXPECT_EQ(a->GetPos(), Point(2000, 2000, 1000));
    EXPECT_EQ(TopOp(), "Change Selection");
    EXPECT_TRUE(m_pEditor->m_Dragging.empty());
    EXPECT_EQ(a->m_uGameFlags & Kesh::gofEditorCursorObj, 0u);
    // Held longer: the selection follows the cursor, one undoable move.
    SetTime(2000);
    Mouse(kMouseLButtonDown, 2000, 2000);
    EXPECT_NE(a->m_uGameFlags & Kesh::gofEditorCursorObj, 0u);
    SetTime(2150);
    Mouse(kMouseMove, 2600, 2100);
    EXPECT_EQ(a->GetPos(), Point(2600, 2100, 1000));
    Mouse(kMouseLButtonUp, 2600, 2100);
    EXPECT_EQ(TopOp(), "Gizmo Move Objects");
    EXPECT_EQ(Counter("sel_hooks"), "2");
    ASSERT_TRUE(Undo());
    EXPECT_EQ(a->GetPos(), Point(2000, 2000, 1000));
    ExpectSelectionConsistent();
}

TEST_F(SelectBrushTest, RightAltClicksCycleNearestFirst)
{
    Kesh::GameObject* a = Named("a", "Crate", 2000, 2000);
    Kesh::GameObject* b = Named("b", "Rock", 2000, 2000);
    Kesh::GameObject* c = Named("c", "Crate", 2000, 2000);
    // a is met twice: its nearer hit counts.
    const std::vector<std::pair<Kesh::GameObject*, int64_t>> under = {{a, 900}, {b, 50}, {c, 200}, {a, 100}};
    Key(vkRAlt, true);
    std::string seen;
    for (int i = 0; i < 4; ++i)
    {
        Click(Point(2000, 2000), under);
        seen += Selected() + ";";
    }
    EXPECT_EQ(seen, "b;a;c;b;");
    // The only object there, clicked twice: the second press clears the selection.
    Click(Point(2000, 2000), {{a, 10}});
    Click(Point(2000, 2000), {{a, 10}});
    EXPECT_EQ(Selected(), "");
    // The filter skips what it refuses, also when cycling.
    Key(vkRAlt, false);
    m_pBrush->SetFilter("Crate");
    Click(Point(2000, 2000), under);
    EXPECT_EQ(Selected(), "a");
    ExpectSelectionConsistent();
}

TEST_F(SelectBrushTest, ALockedSelectionStillDrags)
{
    Kesh::GameObject* a = Named("a", "Crate", 2000, 2000);
    Kesh::GameObject* b = Named("b", "Crate", 3000, 2000);
    Select({a});
    m_pBrush->ToggleSelectionLock();
    Click(Point(3000, 2000), {{b, 10}});
    EXPECT_EQ(Selected(), "a");
    s_under.clear();
    Mouse(kMouseLButtonDown, 5000, 5000);
    Mouse(kMouseMove, 1000, 1000);
    Mouse(kMouseLButtonUp, 1000, 1000);
    EXPECT_EQ(Selected(), "a") << "the rectangle changes nothing";
    s_under = {{a, 10}};
    Mouse(kMouseLButtonDown, 2000, 2000);
    SetTime(1200);
    Mouse(kMouseMove, 2300, 2000);
    Mouse(kMouseLButtonUp, 2300, 2000);
    EXPECT_EQ(a->GetPos(), Point(2300, 2000, 1000));
    EXPECT_EQ(Selected(), "a");
    ExpectSelectionConsistent();
}

TEST_F(SelectBrushTest, ModifiersOnASelectedObject)
{
    Kesh::GameObject* a = Named("a", "Crate", 2000, 2000);
    Named("b", "Crate", 2500, 2500);
    Kesh::GameObject* c = Named("c", "Crate", 4000, 4000);
    Select({a});
    // CTRL with left SHIFT: a rectangle that adds to the selection.
    Key(0x11, true);
    Key(EDIT::vkLShift, true);
    s_under = {{a, 10}};
    Mouse(kMouseLButtonDown, 2000, 2000);
    EXPECT_EQ(m_pBrush->m_nState, 1);
    Mouse(kMouseMove, 3000, 3000);
    Mouse(kMouseLButtonUp, 3000, 3000);
    Key(0x11, false);
    Key(EDIT::vkLShift, false);
    EXPECT_EQ(Selected(), "a,b");
    EXPECT_EQ(a->GetPos(), Point(2000, 2000, 1000));
    // Left SHIFT on an unselected object adds it.
    Key(EDIT::vkLShift, true);
    Click(Point(4000, 4000), {{c, 10}});
    Key(EDIT::vkLShift, false);
    EXPECT_EQ(Selected(), "a,b,c");
    ExpectSelectionConsistent();
}

TEST_F(SelectBrushTest, ARightShiftClickKeepsTheRestOfTheSelection)
{
    Kesh::GameObject* a = Named("a", "Crate", 2000, 2000);
    Kesh::GameObject* b = Named("b", "Crate", 2500, 2500);
    Kesh::GameObject* c = Named("c", "Crate", 4000, 4000);
    Select({a, b, c});
    ASSERT_EQ(Selected(), "a,b,c");
    // The release once ran the point-sized rectangle, which cleared the selection.
    Key(EDIT::vkRShift, true);
    Click(Point(2500, 2500), {{b, 10}});
    Key(EDIT::vkRShift, false);
    EXPECT_EQ(Selected(), "a,c");
    EXPECT_EQ(TopOp(), "Change Selection");
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Selected(), "a,b,c");
    ExpectSelectionConsistent();
}

TEST_F(SelectBrushTest, TheRectangleClearsOrAddsAndGivesBackWhenShrunk)
{
    Named("a", "Crate", 2000, 2000);
    Named("b", "Crate", 2400, 2400);
    Kesh::GameObject* far = Named("far", "Crate", 5000, 5000);
    Select({far});
    // Empty ground without SHIFT: cleared, then what the rectangle covers.
    Mouse(kMouseLButtonDown, 1500, 1500);
    EXPECT_EQ(m_pBrush->m_nState, 1);
    EXPECT_EQ(Selected(), "");
    Mouse(kMouseMove, 2200, 2200);
    EXPECT_EQ(Selected(), "a");
    Mouse(kMouseMove, 2500, 2500);
    EXPECT_EQ(Selected(), "a,b");
    Mouse(kMouseLButtonUp, 2500, 2500);
    EXPECT_EQ(Selected(), "a,b");
    EXPECT_TRUE(m_pBrush->m_boxQuad.min == m_pBrush->m_boxQuad.max);
    // Left SHIFT: added to the press-time selection; shrunk back, exactly that selection.
    EXPECT_EQ(Run("editor.ChangeSelWithUndoRedo({}) return #editor.GetSel()"), "0");
    Select({far});
    Key(EDIT::vkLShift, true);
    Mouse(kMouseLButtonDown, 1500, 1500);
    Mouse(kMouseMove, 2500, 2500);
    EXPECT_EQ(Selected(), "a,b,far");
    Mouse(kMouseMove, 2200, 2200);
    EXPECT_EQ(Selected(), "a,far");
    Mouse(kMouseMove, 1500, 1500);
    EXPECT_EQ(Selected(), "far");
    Mouse(kMouseLButtonUp, 1500, 1500);
    Key(EDIT::vkLShift, false);
    EXPECT_EQ(Selected(), "far");
    ExpectSelectionConsistent();
    // Locked: a rectangle changes nothing.
    m_pBrush->ToggleSelectionLock();
    Mouse(kMouseLButtonDown, 1500, 1500);
    Mouse(kMouseMove, 2500, 2500);
    Mouse(kMouseLButtonUp, 2500, 2500);
    EXPECT_EQ(Selected(), "far");
}

TEST_F(SelectBrushTest, TheQuadTurnsWithTheCamera)
{
    struct Row
    {
        float dx, dy;
        int32_t nYaw;
        Point from, to;
        const char* szSelected;
    };
    // Looking along (1, 1), a drag from (1000, 2000) to (3000, 2000) covers a screen rectangle
    // that lies on the ground as a square turned by 45 degrees; looking along an axis, the drag
    // from (1000, 1000) to (3000, 3000) covers the box of its two points.
    Named("mid", "Crate", 2000, 2000);
    Named("up", "Crate", 2000, 2800);
    Named("corner", "Crate", 1200, 2800);
    Named("down", "Crate", 2000, 1200);
    const Point a(1000, 1000), b(3000, 3000), c(1000, 2000), d(3000, 2000);
    for (const Row& r : {Row{1, 0, 0, a, b, "mid,up,corner,down"}, Row{1, 1, 18900, c, d, "mid,up,down"},
                         Row{0, 1, 16200, a, b, "mid,up,corner,down"}})
    {
        SCOPED_TRACE(r.nYaw);
        Camera(Point(0, 0, 10000), r.dx, r.dy);
        EXPECT_NEAR(EDIT::GetCameraYaw(), r.nYaw, 1);
        Mouse(kMouseLButtonDown, r.from.x, r.from.y);
        Mouse(kMouseMove, r.to.x, r.to.y);
        const std::string s = Selected();
        Mouse(kMouseLButtonUp, r.to.x, r.to.y);
        // In placement order for the comparison.
        std::string sorted;
        for (const char* n : {"mid", "up", "corner", "down"})
            if (("," + s + ",").find(std::string(",") + n + ",") != std::string::npos)
                sorted += (sorted.empty() ? "" : ",") + std::string(n);
        EXPECT_EQ(sorted, r.szSelected);
    }
    Camera(Point(0, 0, 10000), 1, 0);
    Mouse(kMouseLButtonDown, 1000, 1000);
    Mouse(kMouseMove, 3000, 2000);
    EXPECT_EQ(m_pBrush->m_boxQuad.min, Point(1000, 1000));
    EXPECT_EQ(m_pBrush->m_boxQuad.max, Point(3000, 2000));
    EXPECT_EQ(m_pBrush->m_aQuad[1], Point(1000, 2000));
    EXPECT_EQ(m_pBrush->m_aQuad[3], Point(3000, 1000));
    Mouse(kMouseLButtonUp, 3000, 2000);
}

TEST_F(SelectBrushTest, TheRectangleSelectsRootsAndSkipsWhatCannotBeSelected)
{
    Kesh::GameObject* root = Named("root", "Loud", 2000, 2000);
    Kesh::GameObject* child = Named("child", "Loud", 2000, 2000);
    ASSERT_EQ(Kesh::GameObject::Attach(root, child, -1), nullptr);
    Named("sparks", "Sparks", 2100, 2000);
    Named("coded", "Coded", 2200, 2000);
    Named("ghost", "Ghost", 2300, 2000);
    // An invisible member of a collection comes with the collection.
    Kesh::GameObject* m1 = Named("m1", "Crate", 2400, 2000);
    Kesh::GameObject* m2 = Named("m2", "Ghost", 6000, 6000);
    m1->m_nCollection = 7;
    m2->m_nCollection = 7;
    Mouse(kMouseLButtonDown, 1500, 1500);
    Mouse(kMouseMove, 2500, 2500);
    Mouse(kMouseLButtonUp, 2500, 2500);
    EXPECT_EQ(Selected(), "m1,m2,root");
    // A click on the child selects its root.
    EXPECT_EQ(Run("editor.ClearSel()"), "");
    Click(Point(2000, 2000), {{child, 10}});
    EXPECT_EQ(Selected(), "root");
    ExpectSelectionConsistent();
}

TEST_F(SelectBrushTest, DragMoveAcrossThePlaneWithItsLimits)
{
    Kesh::GameObject* a = Named("a", "Crate", 2000, 2000);
    Kesh::GameObject* b = Named("b", "Crate", 2500, 2000);
    Select({a, b});
    // Twice added, listed once.
    m_pBrush->m_ptDragStart = Point(2000, 2000);
    m_pBrush->AddToDragging(a);
    m_pBrush->AddToDragging(a);
    m_pBrush->AddToDragging(b);
    EXPECT_EQ(m_pEditor->m_Dragging.size(), 2u);
    EXPECT_EQ(m_pBrush->m_aDragOffsets.size(), 2u);
    // A member whose target lies past 100000 stays; the other moves.
    m_pBrush->m_aDragOffsets[1] = Point(100500, 0);
    m_pBrush->DragMove(Point(2100, 2000));
    EXPECT_EQ(a->GetPos(), Point(2100, 2000, 1000));
    EXPECT_EQ(b->GetPos(), Point(2500, 2000, 1000));
    // With the 3D cursor every dragged object goes to the cursor point itself.
    V::Editor3DBrushPosEnabled.m_bValue = true;
    m_pBrush->DragMove(Point(3000, 3000, 1500));
    EXPECT_EQ(a->GetPos(), Point(3000, 3000, 1500));
    EXPECT_EQ(b->GetPos(), Point(3000, 3000, 1500));
    V::Editor3DBrushPosEnabled.m_bValue = false;
    m_pBrush->EndDragging();
    EXPECT_EQ(a->m_uGameFlags & Kesh::gofEditorCursorObj, 0u);
    EXPECT_TRUE(m_pEditor->m_Dragging.empty());
}

TEST_F(SelectBrushTest, DragStepLimitOnBothSidesOfTheRootFreeCheck)
{
    // Square sums within 32 bits skip the root; larger ones are quartered before it, so a step
    // of 100001 still rounds down into the limit while 100002 does not.
    struct Case
    {
        int32_t dx, dy;
        bool bMoves;
    };
    Kesh::GameObject* a = Named("a", "Crate", 2000, 2000);
    Select({a});
    m_pBrush->m_ptDragStart = Point(2000, 2000);
    m_pBrush->AddToDragging(a);
    ASSERT_EQ(m_pBrush->m_aDragOffsets.size(), 1u);
    for (const Case& c : {Case{65535, 0, true}, Case{0, -65535, true}, Case{46340, 46340, true},
                          Case{65535, 65535, true}, Case{100000, 0, true}, Case{100001, 0, true},
                          Case{100002, 0, false}, Case{0, -100002, false}, Case{70711, 70711, true},
                          Case{70713, 70713, false}, Case{-150000, 3, false}})
    {
        a->SetPos(Point(2000, 2000, 1000), a->GetTime(), 0);
        m_pBrush->m_aDragOffsets[0] = Point(c.dx, c.dy);
        m_pBrush->DragMove(Point(2000, 2000));
        const Point want = c.bMoves ? Point(2000 + c.dx, 2000 + c.dy, 1000) : Point(2000, 2000, 1000);
        EXPECT_EQ(a->GetPos(), want) << c.dx << "," << c.dy;
    }
    m_pBrush->EndDragging();
}

TEST_F(SelectBrushTest, AnObjectOnARoofMovesInItsOwnHeightsPlane)
{
    // The eye 10000 up over the ground at 1000; the roof object at 5500. The cursor's ground
    // point is carried along the eye's ray up to the plane at 5500: half way.
    Camera(Point(0, 0, 10000), 1, 0);
    Kesh::GameObject* roof = Named("roof", "Crate", 2000, 2000);
    roof->SetPos(Point(2000, 2000, 5500), roof->GetTime(), 0);
    EXPECT_EQ(m_pBrush->ProjectToDragPlane(Point(4000, 4000)), Point(4000, 4000)) << "no plane yet";
    s_under = {{roof, 10}};
    Mouse(kMouseLButtonDown, 4000, 4000);
    EXPECT_EQ(m_pBrush->m_nDragPlaneZ, 5500);
    EXPECT_EQ(m_pBrush->m_ptDragStart, Point(2000, 2000, 5500));
    SetTime(1200);
    Mouse(kMouseMove, 6000, 4000);
    EXPECT_EQ(roof->GetPos(), Point(3000, 2000, 5500));
    Mouse(kMouseLButtonUp, 6000, 4000);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(roof->GetPos(), Point(2000, 2000, 5500));
}

} // namespace
