// Whole histories of object edits undone and redone: placing, selecting, moving, turning,
// scaling, deleting and copying through the editor's own brushes, gizmos and script functions,
// in sequences where a deletion's undo or a placement's redo makes objects again. Undoing all
// must give the map and the selection back exactly as they were at the start, redoing all
// exactly as they were at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Kesh/objects/luaObjectArgs.h"
#include "edGizmo.h"
#include "edMoveGizmo.h"
#include "edPlaceSingleBrush.h"
#include "edObjectWorld.h"
#include "edSelection.h"
#include "edUndo.h"

namespace undo_history_test {

using ed_test::EditorObjectWorld;
using Tamb::Point;
using Tamb::Terminal::kMouseLButtonDown;
using Tamb::Terminal::kMouseLButtonUp;
using Tamb::Terminal::kMouseMove;
namespace V = Kesh::Vars;

constexpr int32_t vkCtrl = 0x11, vkLAlt = 0xA4;

// The objects within 150 units of the cursor, nearest first: what a click lands on.
void PickNearCursor(std::vector<Kesh::GameObject*>& objects, std::vector<int64_t>& distances)
{
    const Point c = ed_test::s_cursor;
    std::vector<Kesh::GameObject*> all;
    Kesh::GetCurrentMap()->CollectInBox(Tamb::Box({c.x - 150, c.y - 150}, {c.x + 150, c.y + 150}), all, 1, 0);
    std::vector<std::pair<int64_t, Kesh::GameObject*>> near;
    for (Kesh::GameObject* p : all)
        if (p->IsAlive() && !(p->m_uGameFlags & Kesh::gofEditorCursorObj))
        {
            const int64_t dx = p->GetPos().x - c.x, dy = p->GetPos().y - c.y;
            near.push_back({dx * dx + dy * dy, p});
        }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [d, p] : near)
    {
        objects.push_back(p);
        distances.push_back(d);
    }
}

Vec3 s_eye{0, 0, 0}, s_dir{0, 0, -1};

bool GizmoRay(Vec3& eye, Vec3& dir)
{
    eye = s_eye;
    dir = s_dir;
    return true;
}

enum class Act
{
    Place,      // the single-object brush places a crate at (x, y)
    Select,     // ChangeSelWithUndoRedo with the objects within v of (x, y)
    Click,      // the selection brush clicks at (x, y)
    ClearSel,   // ClearSelWithUndoRedo
    Move,       // GizmoMoveObjects by (x, y)
    Turn,       // GizmoRotateObjects about the vertical by v degrees
    Scale,      // GizmoScaleObjects by v percent
    DelSel,     // DelSelWithUndoRedo
    DelBrush,   // a delete-brush dab at (x, y)
    DragMove,   // the selection brush drags the selected object at (x, y) by v to the east
    GroupTurn,  // the selection brush turns the selection about its centre, pressed at (x, y)
    CopyDrag,   // CTRL drag of the selected object at (x, y) by v to the north
    CopyTurn,   // CTRL and ALT drag at the selected object at (x, y): copies turned a quarter
    GizmoCopy,  // the move gizmo dragged with CTRL by v gizmo units along x
    Script,     // a script operation moves the selection by (x, y)
};

struct Step
{
    Act act;
    int32_t x = 0, y = 0, v = 0;
};

struct History
{
    const char* szName;
    std::vector<Step> steps;
};

class UndoHistoryTest : public EditorObjectWorld
{
protected:
    void SetUp() override
    {
        EditorObjectWorld::SetUp();
        EDIT::SetObjectPickSource(&PickNearCursor);
        EDIT::SetGizmoRaySource(&GizmoRay);
        m_nOldTime = Kesh::g_RealTimeWheel.m_nTime;
        Kesh::g_RealTimeWheel.m_nTime = 1000;
        V::EditorSnappingDisabled.m_bValue = 1;
        V::Platform_developer.m_bValue = 1;
        ASSERT_EQ(Run(R"(
            function CCopyProperties(copy, source) end
            Collection = {Duplicate = function(list) end})"),
                  "");
        // The map at the start: turned, tilted and scaled crates, a rock.
        Put("Crate", 1000, 1000);
        Put("Crate", 2000, 1000, 600);
        Put("Crate", 3000, 1000)->SetScale(150);
        Kesh::GameObject* tilted = Put("Crate", 4000, 1000, 1200);
        Point axis(0, 2896, 2896);
        tilted->SetAxis(axis, tilted->GetTime(), 0);
        Put("Rock", 1000, 3000);
    }
    void TearDown() override
    {
        for (int32_t k : {vkCtrl, vkLAlt})
            Key(k, false);
        EDIT::SetObjectPickSource(nullptr);
        EDIT::SetGizmoRaySource(nullptr);
        Kesh::g_RealTimeWheel.m_nTime = m_nOldTime;
        EditorObjectWorld::TearDown();
    }

    static std::string Describe(Kesh::GameObject* p)
    {
        const Point q = p->GetPos(), a = p->GetAxis();
        char sz[200];
        std::snprintf(sz, sizeof sz, "%s(%d,%d,%d) a%d ax(%d,%d,%d) s%d%s%s", p->GetClassName().c_str(), q.x, q.y, q.z,
                      p->GetWorldAngle(), a.x, a.y, a.z, p->m_nScale,
                      p->m_uGameFlags & Kesh::gofEditorSelection ? " sel" : "",
                      p->m_uEnumFlags & Kesh::efVisible ? "" : " hidden");
        return sz;
    }
    // Every placed object (sorted) and the selection in its order.
    std::string State()
    {
        std::vector<std::string> objects;
        for (Kesh::GameObject* p : Find(nullptr))
            if (!(p->m_uGameFlags & Kesh::gofEditorCursorObj))
                objects.push_back(Describe(p));
        std::sort(objects.begin(), objects.end());
        std::string s;
        for (const std::string& o : objects)
            s += o + "\n";
        s += "selected:";
        for (Kesh::GameObject* p : EDIT::LiveObjects(Sel()))
            if (p->IsAlive())
                s += " " + Describe(p);
        return s;
    }
    Kesh::GameObject* At(int32_t x, int32_t y)
    {
        for (Kesh::GameObject* p : Find(nullptr, Tamb::Box({x - 1, y - 1}, {x + 2, y + 2})))
            if (!(p->m_uGameFlags & Kesh::gofEditorCursorObj))
                return p;
        return nullptr;
    }
    void Later(int32_t nMs) { Kesh::g_RealTimeWheel.m_nTime += nMs; }
    // A selection-brush gesture with the keys held, from p by d in steps.
    void Gesture(std::initializer_list<int32_t> keys, Point p, Point d)
    {
        Activate("Objects");
        for (int32_t k : keys)
            Key(k, true);
        Mouse(kMouseLButtonDown, p.x, p.y);
        Later(300);
        for (int32_t i = 1; i <= 4; ++i)
        {
            Mouse(kMouseMove, p.x + d.x * i / 4, p.y + d.y * i / 4);
            Later(20);
        }
        Mouse(kMouseLButtonUp, p.x + d.x, p.y + d.y);
        for (int32_t k : keys)
            Key(k, false);
        Later(300);
    }

    void Do(const Step& s)
    {
        switch (s.act)
        {
        case Act::Place:
            V::EditorState_ObjClassList.m_sValue = "Crate";
            Activate("PlaceSingleObject");
            EDIT::GetPlaceSingleObjectBrush()->DrawCursor(Point(s.x, s.y), 1, 1, 0);
            Stroke({Point(s.x, s.y)});
            // Another brush takes the next cursor object away.
            Activate("Objects");
            break;
        case Act::Select:
        {
            Activate("Objects");
            std::vector<Kesh::GameObject*> objects;
            for (Kesh::GameObject* p : Find(nullptr, Tamb::Box({s.x - s.v, s.y - s.v}, {s.x + s.v + 1, s.y + s.v + 1})))
                if (!(p->m_uGameFlags & Kesh::gofEditorCursorObj))
                    objects.push_back(p);
            lua_getglobal(L, "editor");
            lua_getfield(L, -1, "ChangeSelWithUndoRedo");
            Kesh::LuaPushObjList(L, objects);
            ASSERT_EQ(lua_pcall(L, 1, 0, 0), LUA_OK);
            lua_pop(L, 1);
            break;
        }
        case Act::Click:
            Activate("Objects");
            Mouse(kMouseLButtonDown, s.x, s.y);
            Mouse(kMouseLButtonUp, s.x, s.y);
            Later(300);
            break;
        case Act::ClearSel:
            ASSERT_EQ(Run("editor.ClearSelWithUndoRedo()"), "");
            break;
        case Act::Move:
            Activate("GizmoMove");
            ASSERT_EQ(Run(("editor.GizmoMoveObjects(point(" + std::to_string(s.x) + ", " + std::to_string(s.y) + ", 0))").c_str()), "");
            break;
        case Act::Turn:
            Activate("GizmoRotate");
            ASSERT_EQ(Run(("editor.GizmoRotateObjects(point(0, 0, 100), " + std::to_string(s.v) + ")").c_str()), "");
            break;
        case Act::Scale:
            Activate("GizmoScale");
            ASSERT_EQ(Run(("editor.GizmoScaleObjects(" + std::to_string(s.v) + ")").c_str()), "");
            break;
        case Act::DelSel:
            ASSERT_EQ(Run("editor.DelSelWithUndoRedo()"), "");
            break;
        case Act::DelBrush:
            V::EditorState_ObjClassList.m_sValue = "Crate";
            Activate("DeleteObjects", 100);
            Stroke({Point(s.x, s.y)});
            Activate("Objects");
            break;
        case Act::DragMove: Gesture({}, Point(s.x, s.y), Point(s.v, 0)); break;
        case Act::GroupTurn: Gesture({vkLAlt}, Point(s.x, s.y), Point(0, 0)); break;
        case Act::CopyDrag: Gesture({vkCtrl}, Point(s.x, s.y), Point(0, s.v)); break;
        case Act::CopyTurn: Gesture({vkCtrl, vkLAlt}, Point(s.x, s.y), Point(0, 0)); break;
        case Act::GizmoCopy:
        {
            Activate("GizmoMove");
            auto* g = static_cast<EDIT::GizmoMoveBrush*>(m_pEditor->m_apBrushes[EDIT::bsGizmoMove].Get());
            g->m_bLocal = false;
            g->m_fScale = 1.0f;
            g->m_centre = Kesh::ObjList::GetCenter(g->FilterSelection());
            g->Rebuild(false);
            const Vec3 c = EDIT::GizmoFromWorld(g->m_centre);
            // Straight down onto the X arrow, then along it with CTRL held.
            s_eye = Vec3{c.x + 2.0f, c.y, c.z + 50.0f};
            s_dir = Vec3{0, 0, -1};
            g->OnBeginDraw(Point(0, 0, 0));
            Key(vkCtrl, true);
            s_eye.x += float(s.v);
            g->OnDraw(Point(0, 0, 0));
            Key(vkCtrl, false);
            EDIT::IEditOp* pOp = nullptr;
            g->OnEndDraw(Point(0, 0, 0), pOp);
            if (pOp)
                Push(pOp);
            break;
        }
        case Act::Script:
            ASSERT_EQ(Run(("local objs = editor.GetSel() local i = editor.BegOperation{objects = objs} "
                           "for _, o in ipairs(objs) do o:SetPos(o:GetPos() + point(" +
                           std::to_string(s.x) + ", " + std::to_string(s.y) + ")) end "
                           "editor.EndOperation(i, objs)")
                              .c_str()),
                      "");
            break;
        }
    }
    size_t UndoAll()
    {
        size_t n = 0;
        while (Undo())
            ++n;
        return n;
    }
    size_t RedoAll()
    {
        size_t n = 0;
        while (Redo())
            ++n;
        return n;
    }

    int32_t m_nOldTime = 0;
};

const History s_aHistories[] = {
    {"place, select, turn 45, delete",
     {{Act::Place, 5000, 4000}, {Act::Select, 5000, 4000, 5}, {Act::Turn, 0, 0, 45}, {Act::DelSel}}},
    {"place, select, gizmo move, delete",
     {{Act::Place, 4000, 4000}, {Act::Select, 4000, 4000, 5}, {Act::Move, 1500, 1200}, {Act::DelSel}}},
    {"place, move, delete, place again where it went",
     {{Act::Place, 4000, 4000}, {Act::Move, 500, 0}, {Act::DelSel}, {Act::Place, 4500, 4000}, {Act::Turn, 0, 0, 30}}},
    {"turn, scale and move the start's crates, then delete them",
     {{Act::Select, 2500, 1000, 600}, {Act::Turn, 0, 0, 30}, {Act::Scale, 0, 0, 150}, {Act::Move, 0, 700},
      {Act::DelSel}}},
    {"the delete brush takes one of three selected",
     {{Act::Select, 2000, 1000, 1100}, {Act::Turn, 0, 0, 20}, {Act::DelBrush, 2000, 1000}, {Act::Scale, 0, 0, 120},
      {Act::Move, 0, 500}, {Act::Turn, 0, 0, -40}}},
    {"a deletion undone, turned, deleted again",
     {{Act::Select, 1000, 1000, 5}, {Act::DelSel}, {Act::Place, 1000, 2000}, {Act::Select, 1000, 2000, 5},
      {Act::Scale, 0, 0, 70}, {Act::DelBrush, 1000, 2000}}},
    {"clicks, a drag-move and a group turn",
     {{Act::Click, 3000, 1000}, {Act::DragMove, 3000, 1000, 600}, {Act::Turn, 0, 0, 60}, {Act::Click, 1000, 1000},
      {Act::GroupTurn, 1000, 1000}, {Act::DelSel}}},
    {"a drag-move that takes another object",
     {{Act::Click, 1000, 1000}, {Act::DragMove, 2000, 1000, 700}, {Act::Turn, 0, 0, 35}, {Act::DelSel}}},
    {"a copy dragged, turned and deleted",
     {{Act::Select, 1000, 1000, 5}, {Act::Turn, 0, 0, 15}, {Act::CopyDrag, 1000, 1000, 900}, {Act::Turn, 0, 0, 90},
      {Act::Move, 300, 0}, {Act::DelSel}}},
    {"copies turned a quarter, then scaled",
     {{Act::Select, 1500, 1000, 600}, {Act::Scale, 0, 0, 80}, {Act::CopyTurn, 1000, 1000}, {Act::Scale, 0, 0, 130},
      {Act::ClearSel}}},
    {"the move gizmo copies, then moves and deletes",
     {{Act::Select, 2000, 1000, 5}, {Act::Move, 0, 300}, {Act::GizmoCopy, 0, 0, 6}, {Act::Move, 0, 400},
      {Act::Turn, 0, 0, 45}, {Act::DelSel}}},
    {"a script moves the selection",
     {{Act::Select, 3000, 1000, 5}, {Act::Script, 200, 300}, {Act::Turn, 0, 0, 10}, {Act::DelSel},
      {Act::Place, 3200, 1300}}},
    {"the tilted crate copied and deleted",
     {{Act::Select, 4000, 1000, 5}, {Act::CopyDrag, 4000, 1000, 1200}, {Act::Select, 4000, 1000, 5}, {Act::DelSel},
      {Act::Select, 4000, 2200, 5}, {Act::Turn, 0, 0, 25}}},
};

TEST_F(UndoHistoryTest, UndoingAllGivesTheStartAndRedoingAllTheEnd)
{
    for (const History& h : s_aHistories)
    {
        SCOPED_TRACE(h.szName);
        // Each history from the same start: the one before undone.
        const std::string sStart = State();
        for (const Step& s : h.steps)
            Do(s);
        const std::string sEnd = State();
        const size_t nOps = UndoAll();
        EXPECT_GE(nOps, h.steps.size() - 1);
        EXPECT_EQ(State(), sStart);
        ExpectSelectionConsistent();
        EXPECT_EQ(RedoAll(), nOps);
        EXPECT_EQ(State(), sEnd);
        ExpectSelectionConsistent();
        // And back once more: what redo made again undoes as well.
        EXPECT_EQ(UndoAll(), nOps);
        EXPECT_EQ(State(), sStart);
        // The next history starts afresh.
        m_pEditor->SetRealm(Kesh::GameSession::GetRealm());
        Activate("Objects");
    }
}

// The report's case in numbers: after undoing everything no crate is left turned 2700, and
// after redoing everything none comes back.
TEST_F(UndoHistoryTest, ATurnedCrateDeletedAndUndoneLeavesNothingBehind)
{
    const size_t nStart = Count("Crate");
    Do({Act::Place, 5000, 4000});
    Do({Act::Select, 5000, 4000, 5});
    Do({Act::Turn, 0, 0, 45});
    ASSERT_NE(At(5000, 4000), nullptr);
    EXPECT_EQ(At(5000, 4000)->GetWorldAngle(), 2700);
    Do({Act::DelSel});
    EXPECT_EQ(Count("Crate"), nStart);
    UndoAll();
    EXPECT_EQ(Count("Crate"), nStart);
    EXPECT_EQ(At(5000, 4000), nullptr);
    RedoAll();
    EXPECT_EQ(Count("Crate"), nStart);
    // Undone step by step: the deletion's undo brings it back turned, the turn's turns it back.
    ASSERT_TRUE(Undo());
    ASSERT_NE(At(5000, 4000), nullptr);
    EXPECT_EQ(At(5000, 4000)->GetWorldAngle(), 2700);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(At(5000, 4000)->GetWorldAngle(), 0);
}

// A gizmo move keeps to its own objects; made again by a deletion's undo or a placement's redo,
// they are still the ones it moves.
TEST_F(UndoHistoryTest, AGizmoMoveFollowsItsObjectMadeAgain)
{
    Do({Act::Place, 4000, 4000});
    Do({Act::Select, 4000, 4000, 5});
    Do({Act::Move, 1500, 1200});
    Do({Act::DelSel});
    ASSERT_TRUE(Undo());
    ASSERT_NE(At(5500, 5200), nullptr);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(At(5500, 5200), nullptr);
    EXPECT_NE(At(4000, 4000), nullptr);
    UndoAll();
    EXPECT_EQ(At(4000, 4000), nullptr);
    ASSERT_TRUE(Redo());
    ASSERT_TRUE(Redo());
    ASSERT_TRUE(Redo());
    EXPECT_EQ(At(4000, 4000), nullptr);
    EXPECT_NE(At(5500, 5200), nullptr);
}

// A script operation that changed nothing records nothing and keeps what can be redone.
TEST_F(UndoHistoryTest, AScriptOperationThatChangedNothingKeepsTheRedoStack)
{
    Do({Act::Select, 1000, 1000, 5});
    Do({Act::Move, 100, 0});
    ASSERT_TRUE(Undo());
    const std::string sBefore = State();
    for (const char* szCall :
         {"local objs = editor.GetSel() editor.EndOperation(editor.BegOperation{objects = objs}, objs)",
          "local objs = editor.GetSel() editor.EndOperation(editor.BegOperation(objs), objs)",
          "local objs = editor.GetSel() local i = editor.BegOperation{objects = objs, height = true} "
          "editor.EndOperation(i, objs)",
          "editor.EndOperation(editor.BegOperation())", "editor.EndOperation(editor.BegOperation({}))"})
    {
        SCOPED_TRACE(szCall);
        EXPECT_EQ(Run(szCall), "");
        EXPECT_EQ(Run("local u, r = editor.GetQueues() return #r"), "1");
    }
    EXPECT_EQ(State(), sBefore);
    ASSERT_TRUE(Redo());
    EXPECT_NE(At(1100, 1000), nullptr);
    // With the scripts keeping their own data of the objects, a capture is recorded: that data
    // may be all that changed.
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Run("function editor.CreateUndoEntry(o) return 1 end "
                  "local objs = editor.GetSel() editor.EndOperation(editor.BegOperation(objs), objs) "
                  "local u, r = editor.GetQueues() return #r"),
              "0");
}

} // namespace undo_history_test
