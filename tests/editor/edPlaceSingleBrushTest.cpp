// The single-object placement brush: class stepping by wheel and script, the cursor object
// following the mouse, the drag that turns it about the press point, and what a release places,
// selects, records and announces.
#include <gtest/gtest.h>

#include "edObjectWorld.h"
#include "edPlaceSingleBrush.h"

namespace {

using ed_test::EditorObjectWorld;
using Tamb::Point;
namespace T = Tamb::Terminal;
namespace V = Kesh::Vars;

class EditorPlaceSingleTest : public EditorObjectWorld
{
protected:
    void SetUp() override
    {
        EditorObjectWorld::SetUp();
        // Loud collides by default: the cursor object must not, the placed one must again.
        ASSERT_EQ(Run(R"(
            __enumflags.Loud = const.efVisible | const.efCollision
            ReloadStaticClasses())"),
                  "");
    }
    void TearDown() override
    {
        // The cursor object goes while its class still exists.
        if (Brush())
            Brush()->ClearCursorObjects();
        EditorObjectWorld::TearDown();
    }
    void Use(const char* szClasses)
    {
        V::EditorState_ObjClassList.m_sValue = szClasses;
        Activate("PlaceSingleObject");
    }
    EDIT::PlaceSingleObjectBrush* Brush() { return EDIT::GetPlaceSingleObjectBrush(); }
    std::vector<Kesh::GameObject*> Cursor() { return EDIT::LiveObjects(m_pEditor->m_Dragging); }
    // The class of the one cursor object, "" without one, "many" with more.
    std::string CursorClass()
    {
        const auto c = Cursor();
        return c.empty() ? "" : c.size() > 1 ? "many" : c[0]->GetClassName().c_str();
    }
    // Placed objects of a class: those that are not cursor objects.
    size_t Placed(const char* szClass)
    {
        size_t n = 0;
        for (Kesh::GameObject* p : Find(szClass))
            n += !(p->m_uGameFlags & Kesh::gofEditorCursorObj);
        return n;
    }
    void Follow(int32_t x, int32_t y) { Brush()->DrawCursor(Point(x, y), 1, 1, 0); }
    std::string Queue() { return Run("return table.concat(editor.GetQueues(), '|')"); }
};

TEST_F(EditorPlaceSingleTest, ClassesStepByWheelAndScriptOnlyWhileThisBrushHasACursorObject)
{
    Use("Crate,Rock,Loud");
    EXPECT_EQ(Brush()->m_nClassIndex, 0);
    EXPECT_EQ(CursorClass(), "Crate");
    EXPECT_EQ(V::EditorState_StatusText2.m_sValue, "Place Single Object");
    Run("editor.SetPrevObject()");
    EXPECT_EQ(Brush()->m_nClassIndex, 2);
    EXPECT_EQ(CursorClass(), "Loud");
    Run("editor.SetNextObject()");
    EXPECT_EQ(Brush()->m_nClassIndex, 0);
    EXPECT_EQ(CursorClass(), "Crate");
    // The wheel steps only with SHIFT, and both ways.
    EXPECT_EQ(Mouse(T::kMouseWheel, 100, 100, 120), 1);
    Key(EDIT::vkLShift, true);
    EXPECT_EQ(Mouse(T::kMouseWheel, 100, 100, 120), 0);
    EXPECT_EQ(CursorClass(), "Rock");
    EXPECT_EQ(Mouse(T::kMouseWheel, 100, 100, -120), 0);
    EXPECT_EQ(CursorClass(), "Crate");
    Key(EDIT::vkLShift, false);
    // Another brush: its choice removed the cursor object, the script steps nothing.
    Activate("Objects");
    EXPECT_EQ(Cursor().size(), 0u);
    EXPECT_EQ(Count("Crate"), 0u);
    Run("editor.SetNextObject() editor.SetPrevObject() editor.SetPrevObject()");
    EXPECT_EQ(Brush()->m_nClassIndex, 0);
    EXPECT_EQ(Cursor().size(), 0u);
    // One class: nothing to step, the cursor object stays the same one.
    Use("Rock");
    ASSERT_EQ(CursorClass(), "Rock");
    const Kesh::Handle h = Cursor()[0]->m_hHandle;
    Key(EDIT::vkLShift, true);
    EXPECT_EQ(Mouse(T::kMouseWheel, 100, 100, 120), 1);
    Key(EDIT::vkLShift, false);
    Run("editor.SetNextObject()");
    EXPECT_EQ(Cursor()[0]->m_hHandle, h);
    EXPECT_EQ(Count("Rock"), 1u);
    // Leaving the editor removes it.
    V::EditorState_Active.m_nValue = 0;
    m_pEditor->Reload(false);
    EXPECT_EQ(Count("Rock"), 0u);
}

TEST_F(EditorPlaceSingleTest, AnIndexPastAShortenedListTakesTheFirstClass)
{
    Use("Crate,Rock,Loud");
    Run("editor.SetPrevObject()");
    ASSERT_EQ(CursorClass(), "Loud");
    // The scripts shorten the list without a reload; the next cursor object reads it.
    V::EditorState_ObjClassList.m_sValue = "Crate,Rock";
    Follow(2000, 2000);
    Stroke({Point(2000, 2000)});
    EXPECT_EQ(Placed("Loud"), 1u);
    EXPECT_EQ(Brush()->m_nClassIndex, 0);
    EXPECT_EQ(CursorClass(), "Crate");
}

TEST_F(EditorPlaceSingleTest, TheCursorObjectFollowsOnTheSnapGridUnlessSnappingIsOff)
{
    Use("Crate");
    ASSERT_EQ(Cursor().size(), 1u);
    Kesh::GameObject* o = Cursor()[0];
    Follow(3000, 3000);
    EXPECT_EQ(o->GetPos(), Point(3000, 3000));
    EXPECT_TRUE(o->m_uGameFlags & Kesh::gofEditorCursorObj);
    V::EditorState_SnapStepOverride.m_nValue = 400;
    Follow(3150, 3290);
    EXPECT_EQ(o->GetPos(), Point(3200, 3200));
    EXPECT_EQ(Brush()->m_ptAnchor, Point(3200, 3200));
    V::EditorSnappingDisabled.m_bValue = true;
    Follow(3150, 3290);
    EXPECT_EQ(o->GetPos(), Point(3150, 3290));
    EXPECT_EQ(Brush()->m_ptAnchor, Point(3150, 3290));
}

TEST_F(EditorPlaceSingleTest, AQuarterTurnDragSwingsTheObjectAboutThePressPoint)
{
    Use("Crate");
    Follow(3000, 3000);
    Kesh::GameObject* o = Cursor()[0];
    // Half a tile off the anchor and turned 10 degrees already.
    o->SetPos(Point(3500, 3000), o->GetTime(), 0);
    o->SetAngle(600, o->GetTime(), 0);
    Mouse(T::kMouseLButtonDown, 4000, 3000);
    EXPECT_EQ(V::EditorState_BrushOperationExecuted.m_nValue, 1);
    EXPECT_FALSE(o->m_uGameFlags & Kesh::gofEditorCursorObj);
    EXPECT_EQ(o->GetPos(), Point(3500, 3000));
    Mouse(T::kMouseMove, 3000, 4000);
    EXPECT_EQ(o->m_nAngle, 6000);
    EXPECT_EQ(o->GetPos(), Point(3000, 3500));
    // The frame's cursor only draws the line while the button is down.
    Follow(5000, 5000);
    EXPECT_EQ(o->GetPos(), Point(3000, 3500));
    Mouse(T::kMouseLButtonUp, 3000, 4000);
    EXPECT_EQ(o->m_nAngle, 6000);
    EXPECT_EQ(o->GetPos(), Point(3000, 3500));
    EXPECT_TRUE(o->m_uGameFlags & Kesh::gofPermanent);
    // The next one waits at the release point, unturned.
    ASSERT_EQ(Cursor().size(), 1u);
    EXPECT_NE(Cursor()[0], o);
    EXPECT_EQ(Cursor()[0]->GetPos(), Point(3000, 4000));
    EXPECT_EQ(Cursor()[0]->m_nAngle, 0);
}

TEST_F(EditorPlaceSingleTest, ReleaseFlagsSelectsAndAnnouncesAsTheStateAsks)
{
    struct Row
    {
        bool bPublic, bStop;
        bool bFlagged;
        const char* szCalls;
        size_t nNextCursor;
    } rows[] = {
        {false, false, true, "EditorCallbackPlace:1", 1},
        {true, false, false, "EditorCallbackPlace:1", 1},
        {false, true, true, "", 0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.bPublic * 2 + r.bStop);
        V::EditorState_Public.m_nValue = r.bPublic;
        V::editor_sbStopAfterFirstPlaced.m_bValue = r.bStop;
        Use("Loud");
        ASSERT_EQ(Cursor().size(), 1u);
        Kesh::GameObject* o = Cursor()[0];
        EXPECT_EQ(o->m_uEnumFlags & Kesh::efCollision, 0u);
        EXPECT_TRUE(o->m_uEnumFlags & Kesh::efVisible);
        Calls();
        Follow(2000, 2000);
        Stroke({Point(2000, 2000)});
        EXPECT_EQ(Calls(), r.szCalls);
        EXPECT_EQ((o->m_uGameFlags & Kesh::gofEditorSelection) != 0, r.bFlagged);
        EXPECT_TRUE(o->m_uEnumFlags & Kesh::efCollision);
        ASSERT_EQ(EDIT::LiveObjects(Sel()).size(), 1u);
        EXPECT_EQ(EDIT::LiveObjects(Sel())[0], o);
        EXPECT_EQ(Run("local l = editor.GetLastPlacedObjects() return #l"), "1");
        EXPECT_EQ(Cursor().size(), r.nNextCursor);
        o->RemoveFromWorld(false, L);
    }
}

TEST_F(EditorPlaceSingleTest, UndoRemovesThePlacedObjectNotTheCursorObjectStandingOnIt)
{
    Use("Crate");
    Follow(2000, 2000);
    Stroke({Point(2000, 2000)});
    EXPECT_EQ(Queue(), "Place Objects, Change Selection");
    ASSERT_EQ(Placed("Crate"), 1u);
    ASSERT_EQ(Cursor().size(), 1u);
    Kesh::GameObject* c = Cursor()[0];
    EXPECT_EQ(c->GetPos(), Point(2000, 2000));
    ASSERT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(Placed("Crate"), 0u);
    ASSERT_EQ(Cursor().size(), 1u);
    EXPECT_EQ(Cursor()[0], c);
    EXPECT_EQ(EDIT::LiveObjects(Sel()).size(), 0u);
    ASSERT_EQ(Run("return editor.Redo()"), "true");
    EXPECT_EQ(Placed("Crate"), 1u);
    EXPECT_EQ(Cursor()[0], c);
}

TEST_F(EditorPlaceSingleTest, WithoutClassesTheReleaseStillRecordsTheSelectionChange)
{
    for (const char* szList : {"", ":Crate", "Nope"})
    {
        SCOPED_TRACE(szList);
        Kesh::GameObject* rock = Put("Rock", 1000, 1000);
        Select({rock});
        m_pEditor->m_LastPlaced.push_back(rock->m_hHandle);
        Use(szList);
        EXPECT_EQ(Cursor().size(), 0u);
        Stroke({Point(2000, 2000)});
        EXPECT_EQ(Queue(), "Place Objects, Change Selection");
        EXPECT_EQ(EDIT::LiveObjects(Sel()).size(), 0u);
        EXPECT_EQ(EDIT::LiveObjects(m_pEditor->m_LastPlaced).size(), 0u);
        EXPECT_EQ(Count(nullptr), 1u);
        ASSERT_EQ(Run("return editor.Undo()"), "true");
        ASSERT_EQ(EDIT::LiveObjects(Sel()).size(), 1u);
        EXPECT_EQ(EDIT::LiveObjects(Sel())[0], rock);
        ExpectSelectionConsistent();
        EDIT::ClearEditorSelection();
        rock->RemoveFromWorld(false, L);
    }
}

} // namespace
