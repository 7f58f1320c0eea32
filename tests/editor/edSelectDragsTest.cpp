// The selection brush's turning, scaling and copying drags through the editor's mouse handling:
// group turns about the centre with snapping, facing the cursor, scales by the cursor's height
// within the scale limits, copies and their undo, and what scripts hear of them.
#include <gtest/gtest.h>

#include <utility>

#include "Kesh/input/inWindowState.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/session/sesGameSession.h"
#include "edObjectWorld.h"
#include "edSelection.h"
#include "edUndo.h"

namespace select_drags_test {

using ed_test::EditorObjectWorld;
using Tamb::Point;
using Tamb::Terminal::kMouseLButtonDown;
using Tamb::Terminal::kMouseLButtonUp;
using Tamb::Terminal::kMouseMove;
namespace V = Kesh::Vars;

std::vector<Kesh::GameObject*> s_under;

void TestPick(std::vector<Kesh::GameObject*>& objects, std::vector<int64_t>& distances)
{
    for (Kesh::GameObject* p : s_under)
    {
        objects.push_back(p);
        distances.push_back(10);
    }
}

constexpr int32_t vkLAlt = 0xA4, vkCtrl = 0x11;
// Client rows of the 1024 x 768 window the tests run without.
constexpr int32_t nMid = 384, nTop = 0, nBottom = 768;

class SelectDragsTest : public EditorObjectWorld
{
protected:
    void SetUp() override
    {
        EditorObjectWorld::SetUp();
        s_under.clear();
        EDIT::SetObjectPickSource(&TestPick);
        m_nOldTime = Kesh::g_RealTimeWheel.m_nTime;
        Kesh::g_RealTimeWheel.m_nTime = 1000;
        m_nOldMaxScale = V::const_MaxScale.m_nValue;
        ASSERT_EQ(Run(R"(
            __classflags.Snappy = const.cfEditorSnappable
            __enumflags.Snappy = const.efVisible
            DefineClass("Snappy", {"CObject"}, {editor_snap_pos_step = 0, editor_snap_angle_step = 5400})
            ReloadStaticClasses()
            dups, turns = "", {}
            function CCopyProperties(copy, source) end
            Collection = {Duplicate = function(list) dups = dups .. #list .. ";" end}
            local base = Msg
            function Msg(name, kind, list, a, b, c, d)
              if kind == "EditorCallbackRotate" then
                turns[#turns + 1] = string.format("%d:%d>%d", #list, b[1], d[1])
              end
              return base(name, kind, list)
            end)"),
                  "");
        Cursor(nMid);
    }
    void TearDown() override
    {
        for (int32_t k : {vkLAlt, vkCtrl, int32_t(EDIT::vkLShift)})
            Key(k, false);
        V::const_MaxScale.m_nValue = m_nOldMaxScale;
        V::vell_DisableGroupSelection.m_nValue = 0;
        EDIT::SetObjectPickSource(nullptr);
        Kesh::g_RealTimeWheel.m_nTime = m_nOldTime;
        Tamb::Internal::Window().bMouseLeft.store(true);
        EditorObjectWorld::TearDown();
    }
    static void Cursor(int32_t y)
    {
        Tamb::Internal::Window().bMouseLeft.store(false);
        Tamb::Internal::Window().nLastMouseX.store(512);
        Tamb::Internal::Window().nLastMouseY.store(y);
    }
    // A gesture with the keys held: press at the first point on what s_under holds, moves, release.
    void Drag(std::initializer_list<int32_t> keys, std::initializer_list<Point> points)
    {
        for (int32_t k : keys)
            Key(k, true);
        const Point* p = points.begin();
        Mouse(kMouseLButtonDown, p->x, p->y);
        for (const Point& q : points)
            if (&q != p)
                Mouse(kMouseMove, q.x, q.y);
        Mouse(kMouseLButtonUp, points.end()[-1].x, points.end()[-1].y);
        for (int32_t k : keys)
            Key(k, false);
    }
    std::string TopOp()
    {
        std::vector<EDIT::OpRef> undo, redo;
        m_pEditor->m_pUndo->GetQueues(undo, redo);
        return undo.empty() ? "" : undo.back()->GetName();
    }
    // A scale drag on the object: press at row y0, moves to the rows, release at the last.
    void ScaleDrag(Kesh::GameObject* p, int32_t y0, std::initializer_list<int32_t> rows)
    {
        s_under = {p};
        Key(EDIT::vkLShift, true);
        Cursor(y0);
        Mouse(kMouseLButtonDown, 2000, 2000);
        for (int32_t y : rows)
        {
            Cursor(y);
            Mouse(kMouseMove, 2000, 2000);
        }
        Mouse(kMouseLButtonUp, 2000, 2000);
        Key(EDIT::vkLShift, false);
        Cursor(nMid);
    }

    int32_t m_nOldTime = 0, m_nOldMaxScale = 200;
};

TEST_F(SelectDragsTest, AGroupTurnSwingsMembersAboutTheCentreAndUndoes)
{
    // Centre (2000, 2000): the press east of it, the cursor then north is a quarter turn.
    Kesh::GameObject* a = Put("Crate", 3000, 2000);
    Kesh::GameObject* b = Put("Loud", 1000, 2000, 600);
    Select({a, b});
    Drag({vkLAlt}, {Point(3000, 2000), Point(2600, 2600), Point(2000, 3000)});
    EXPECT_EQ(a->GetPos(), Point(2000, 3000, 1000));
    EXPECT_EQ(a->GetWorldAngle(), 5400);
    EXPECT_EQ(a->GetAxis(), Point(0, 0, 4096));
    EXPECT_EQ(b->GetPos(), Point(2000, 1000, 1000));
    EXPECT_EQ(b->GetWorldAngle(), 6000);
    EXPECT_EQ(TopOp(), "Gizmo Rotate Objects");
    // Only the object that asks is reported, each step: the angle before in whole degrees, after
    // in arc-minutes (the release's step starts where the last move left it).
    EXPECT_EQ(Run("return table.concat(turns, ',')"), "1:10>600,1:10>3300,1:55>6000,1:100>6000");
    EXPECT_EQ(Sel().size(), 2u);
    // The undo turns the selection of the moment: with nothing selected nothing turns; with the
    // pair selected again it turns back.
    EXPECT_EQ(Run("editor.ClearSel()"), "");
    ASSERT_TRUE(Undo());
    EXPECT_EQ(a->GetPos(), Point(2000, 3000, 1000));
    EXPECT_EQ(a->GetWorldAngle(), 5400);
    ASSERT_TRUE(Redo());
    Select({a, b});
    ASSERT_TRUE(Undo());
    EXPECT_EQ(a->GetPos(), Point(3000, 2000, 1000));
    EXPECT_EQ(a->GetWorldAngle(), 0);
    EXPECT_EQ(b->GetPos(), Point(1000, 2000, 1000));
    EXPECT_EQ(b->GetWorldAngle(), 600);
    ExpectSelectionConsistent();
}

TEST_F(SelectDragsTest, ASnappableMemberTurnsTheGroupInItsSteps)
{
    // The snappable member's angle step of a quarter turn decides the whole group's turn.
    Kesh::GameObject* a = Put("Crate", 3000, 2000);
    Kesh::GameObject* s = Put("Snappy", 1000, 2000);
    Select({a, s});
    struct Row
    {
        Point cursor;
        int32_t nAngle;
        Point crate;
    };
    // Bearings from the centre: 26.6 and 63.4 degrees, then past a half turn.
    for (const Row& r : {Row{Point(3000, 2500), 0, Point(3000, 2000, 1000)}, Row{Point(2500, 3000), 5400, Point(2000, 3000, 1000)},
                         Row{Point(1000, 1900), 10800, Point(1000, 2000, 1000)}})
    {
        SCOPED_TRACE(r.nAngle);
        s_under = {a};
        Drag({vkLAlt}, {Point(3000, 2000), r.cursor});
        EXPECT_EQ(s->GetWorldAngle(), r.nAngle);
        EXPECT_EQ(a->GetWorldAngle(), r.nAngle);
        EXPECT_EQ(a->GetPos(), r.crate);
        ASSERT_TRUE(Undo());
        EXPECT_EQ(a->GetPos(), Point(3000, 2000, 1000));
    }
    // Snapping disabled: the cursor's own bearing.
    V::EditorSnappingDisabled.m_bValue = true;
    Drag({vkLAlt}, {Point(3000, 2000), Point(3000, 3000)});
    V::EditorSnappingDisabled.m_bValue = false;
    EXPECT_EQ(s->GetWorldAngle(), 2700);
}

TEST_F(SelectDragsTest, FacingTheCursorTurnsEachObjectInPlace)
{
    Kesh::GameObject* a = Put("Crate", 2000, 2000);
    Kesh::GameObject* b = Put("Crate", 4000, 2000, 300);
    // Tilted: a turn about the vertical changes its axis, which the undo gives back too.
    Kesh::GameObject* t = Put("Crate", 2000, 4000);
    Point tilt(0, 4096, 0);
    t->SetAxisAngle(tilt, 1200, t->GetTime(), 0);
    Select({a, b, t});
    // Pressed east of both, released north of a: a turns a quarter, b by its own bearing change.
    Drag({vkLAlt, EDIT::vkLShift}, {Point(5000, 2000), Point(2000, 4000)});
    EXPECT_EQ(a->GetWorldAngle(), 5400);
    EXPECT_EQ(b->GetWorldAngle(), 300 + 8100);
    EXPECT_EQ(a->GetPos(), Point(2000, 2000, 1000));
    EXPECT_EQ(b->GetPos(), Point(4000, 2000, 1000));
    EXPECT_NE(t->GetAxis(), tilt);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(a->GetWorldAngle(), 0);
    EXPECT_EQ(b->GetWorldAngle(), 300);
    EXPECT_EQ(t->GetAxis(), tilt);
    EXPECT_EQ(t->GetWorldAngle(), 1200);
    ExpectSelectionConsistent();
}

TEST_F(SelectDragsTest, ScaleFollowsTheCursorHeightWithinTheLimits)
{
    Kesh::GameObject* a = Put("Loud", 2000, 2000);
    Select({a});
    struct Row
    {
        int32_t nMaxScale, nStart, nRow, nScale;
    };
    // From the middle row: back at it 100, the top edge 300, the bottom edge 30; clamped to the
    // largest scale and to 10000 over it; a largest scale below 1 leaves the scale alone.
    for (const Row& r : {Row{200, 100, nMid, 100}, Row{200, 100, nTop, 200}, Row{400, 100, nTop, 300},
                         Row{200, 60, nTop, 180}, Row{200, 100, nBottom, 50}, Row{400, 100, nBottom, 30},
                         Row{0, 100, nTop, 100}, Row{-5, 120, nBottom, 120}})
    {
        SCOPED_TRACE(testing::Message() << r.nMaxScale << " " << r.nRow);
        V::const_MaxScale.m_nValue = r.nMaxScale;
        a->SetScale(r.nStart);
        Calls();
        ScaleDrag(a, nMid, {nMid + 100, r.nRow});
        EXPECT_EQ(a->m_nScale, r.nScale);
        EXPECT_EQ(TopOp(), "Scale Objects");
        EXPECT_EQ(Calls(), r.nMaxScale < 1 ? "" : "EditorCallbackScale:1,EditorCallbackScale:1,EditorCallbackScale:1,"
                                                  "EditorCallbackScale:1");
        ASSERT_TRUE(Undo());
        EXPECT_EQ(a->m_nScale, r.nStart);
    }
    ExpectSelectionConsistent();
}

TEST_F(SelectDragsTest, ACopyDragDuplicatesAndReportsOnlyWhatAsks)
{
    Kesh::GameObject* a = Put("Crate", 2000, 2000);
    Kesh::GameObject* b = Put("Loud", 2500, 2000);
    for (int32_t nDisabled : {0, 1})
    {
        SCOPED_TRACE(nDisabled);
        V::vell_DisableGroupSelection.m_nValue = nDisabled;
        EXPECT_EQ(Run("editor.ClearSel()"), "");
        Select({a, b});
        Calls();
        EXPECT_EQ(Run("dups = ''"), "");
        s_under = {a};
        Drag({vkCtrl}, {Point(2000, 2000)});
        EXPECT_EQ(Count("Crate"), 2u);
        EXPECT_EQ(Count("Loud"), 2u);
        EXPECT_EQ(Counter("dups"), nDisabled ? "" : "2;");
        EXPECT_EQ(Calls(), "EditorCallbackClone:1");
        // The copies are selected, the originals not.
        for (Kesh::GameObject* p : EDIT::LiveObjects(Sel()))
            EXPECT_TRUE(p != a && p != b);
        EXPECT_EQ(Sel().size(), 2u);
        ASSERT_TRUE(Undo());
        EXPECT_EQ(Count(nullptr), 2u);
    }
}

TEST_F(SelectDragsTest, UndoOfACopyAndTurnTakesBackOnlyTheCopies)
{
    Kesh::GameObject* a = Put("Crate", 3000, 2000);
    Kesh::GameObject* b = Put("Crate", 1000, 2000);
    Kesh::GameObject* c = Put("Rock", 2000, 2000);
    Select({a, b, c});
    s_under = {a};
    Drag({vkCtrl, vkLAlt}, {Point(3000, 2000), Point(2000, 3000)});
    ASSERT_EQ(Count(nullptr), 6u);
    // The originals stay where they were, the copies turned a quarter about the centre.
    EXPECT_EQ(a->GetPos(), Point(3000, 2000, 1000));
    EXPECT_EQ(a->GetWorldAngle(), 0);
    EXPECT_EQ(Count("Crate", Tamb::Box({1999, 2999}, {2001, 3001})), 1u);
    EXPECT_EQ(Count("Crate", Tamb::Box({1999, 999}, {2001, 1001})), 1u);
    EXPECT_EQ(Sel().size(), 3u);
    for (Kesh::GameObject* p : EDIT::LiveObjects(Sel()))
        EXPECT_EQ(p->GetWorldAngle(), 5400);
    EXPECT_EQ(TopOp(), "Place Objects, Change Selection");
    // Undo takes the copies away and selects the originals again; redo selects the copies.
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Count(nullptr), 3u);
    EXPECT_TRUE(a->IsAlive() && b->IsAlive() && c->IsAlive());
    EXPECT_EQ(EDIT::LiveObjects(Sel()), (std::vector<Kesh::GameObject*>{a, b, c}));
    ASSERT_TRUE(Redo());
    EXPECT_EQ(Count(nullptr), 6u);
    EXPECT_EQ(Count("Crate", Tamb::Box({1999, 2999}, {2001, 3001})), 1u);
    ASSERT_EQ(EDIT::LiveObjects(Sel()).size(), 3u);
    for (Kesh::GameObject* p : EDIT::LiveObjects(Sel()))
        EXPECT_EQ(p->GetWorldAngle(), 5400);
    ExpectSelectionConsistent();
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Count(nullptr), 3u);
}

} // namespace select_drags_test
