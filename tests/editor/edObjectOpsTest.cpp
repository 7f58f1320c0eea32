// Object operations: placing, deleting, per-object values and selection changes undone and
// redone, and script operations that capture objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "edObjectWorld.h"

namespace {

using ed_test::EditorObjectWorld;
using Tamb::Point;

class EditorObjectOpsTest : public EditorObjectWorld
{
};

TEST_F(EditorObjectOpsTest, PlacementUndoRemovesExactlyThePlacedOnesOneToOne)
{
    Kesh::GameObject* pElsewhere = Put("Crate", 3000, 3000);
    // Three identical crates at one place; the operation names two of them.
    Kesh::GameObject* a = Put("Crate", 2000, 2000);
    Kesh::GameObject* b = Put("Crate", 2000, 2000);
    Put("Crate", 2000, 2000);
    Put("Rock", 2000, 2000);
    Push(EDIT::MakePlaceObjectsEditOp({a, b}));
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Count("Crate", Tamb::Box({1999, 1999}, {2001, 2001})), 1u);
    EXPECT_EQ(Count("Rock"), 1u);
    EXPECT_TRUE(pElsewhere->IsAlive());
    ASSERT_TRUE(Redo());
    EXPECT_EQ(Count("Crate", Tamb::Box({1999, 1999}, {2001, 2001})), 3u);
}

TEST_F(EditorObjectOpsTest, DeletionUndoBringsBackFlagsCollectionSelectionAndTellsScripts)
{
    Kesh::GameObject* a = Put("Loud", 1000, 1200);
    Kesh::GameObject* b = Put("Crate", 1500, 1200);
    a->m_nCollection = 3;
    b->ClearEnumFlags(Kesh::efVisible);
    Select({a});
    EDIT::ObjectUndoRecord rb = EDIT::MakeObjectUndoRecord(b, false);
    Push(EDIT::MakeDeleteObjectsEditOp({a, b}));
    a->RemoveFromWorld(true, L);
    b->RemoveFromWorld(true, L);
    Sel().clear();
    Calls();
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Calls(), "EditorCallbackPlace:1");
    const std::vector<Kesh::GameObject*> loud = Find("Loud"), crate = Find("Crate");
    ASSERT_EQ(loud.size(), 1u);
    ASSERT_EQ(crate.size(), 1u);
    EXPECT_EQ(loud[0]->m_nCollection, 3);
    EXPECT_TRUE(loud[0]->m_uGameFlags & Kesh::gofPermanent);
    EXPECT_TRUE(crate[0]->m_uGameFlags & Kesh::gofPermanent);
    EXPECT_EQ(crate[0]->m_uEnumFlags, rb.m_uEnumFlags);
    EXPECT_FALSE(crate[0]->m_uEnumFlags & Kesh::efVisible);
    ASSERT_EQ(EDIT::LiveObjects(Sel()), std::vector<Kesh::GameObject*>{loud[0]});
    ExpectSelectionConsistent();
    ASSERT_TRUE(Redo());
    EXPECT_EQ(Count(nullptr), 0u);
    EXPECT_EQ(Calls(), "EditorCallbackDelete:1");
    ExpectSelectionConsistent();
}

// Made again, an object gets its recorded orientation: redo finds it by angle and axis.
TEST_F(EditorObjectOpsTest, RedoOfADeletionFindsTheTurnedObjectAgain)
{
    Kesh::GameObject* a = Put("Crate", 1000, 1000, 5400);
    Push(EDIT::MakeDeleteObjectsEditOp({a}));
    a->RemoveFromWorld(true, L);
    ASSERT_TRUE(Undo());
    ASSERT_EQ(Count("Crate"), 1u);
    EXPECT_EQ(Find("Crate")[0]->GetWorldAngle(), 5400);
    ASSERT_TRUE(Redo());
    EXPECT_EQ(Count("Crate"), 0u);
    ASSERT_TRUE(Undo());
    ASSERT_EQ(Count("Crate"), 1u);
    EXPECT_EQ(Find("Crate")[0]->GetWorldAngle(), 5400);
}

// An axis read from an object comes back exactly, though scaling it to 4096 again would move
// it by a unit: the object made again is found by it, and a turn's redo gives it back.
TEST_F(EditorObjectOpsTest, AnAxisComesBackExactlyAsItWasRead)
{
    Kesh::GameObject* a = Put("Crate", 1000, 1000, 180);
    const int16_t axis[3] = {3888, 0, 1296};
    std::copy(axis, axis + 3, a->m_nAxis);
    Push(EDIT::MakeDeleteObjectsEditOp({a}));
    a->RemoveFromWorld(true, L);
    ASSERT_TRUE(Undo());
    ASSERT_EQ(Count("Crate"), 1u);
    Kesh::GameObject* b = Find("Crate")[0];
    EXPECT_EQ(b->GetAxis(), Point(3888, 0, 1296));
    ASSERT_TRUE(Redo());
    EXPECT_EQ(Count("Crate"), 0u);
    ASSERT_TRUE(Undo());
    b = Find("Crate")[0];
    Select({b});
    Point up(0, 0, 4096);
    b->SetAxis(up, b->GetTime(), 0);
    Push(EDIT::MakeGizmoRotateObjectsEditOp(Sel(), {b->GetPos()}, {Point(3888, 0, 1296)}, {180}));
    ASSERT_TRUE(Undo());
    EXPECT_EQ(b->GetAxis(), Point(3888, 0, 1296));
    ASSERT_TRUE(Redo());
    EXPECT_EQ(b->GetAxis(), up);
}

// A selection change keeps the selection's shape: an object named twice takes one place, an
// entry without an object stays an empty place.
TEST_F(EditorObjectOpsTest, ASelectionChangeKeepsEmptyPlacesAndNamesEachObjectOnce)
{
    Kesh::GameObject* a = Put("Crate", 1000, 1000);
    Kesh::GameObject* b = Put("Crate", 2000, 1000);
    Kesh::GameObject* gone = Put("Crate", 3000, 1000);
    Select({a, gone, b});
    gone->RemoveFromWorld(true, L);
    Kesh::ObjList twice;
    twice.assign({b->m_hHandle, b->m_hHandle, a->m_hHandle});
    Push(EDIT::MakeChangeSelectionEditOp(twice, Sel()));
    EDIT::ClearEditorSelection();
    Select({b, a});
    ASSERT_TRUE(Undo());
    ASSERT_EQ(Sel().size(), 3u);
    EXPECT_EQ(Sel()[0], a->m_hHandle);
    EXPECT_EQ(Sel()[1], 0);
    EXPECT_EQ(Sel()[2], b->m_hHandle);
    ASSERT_TRUE(Redo());
    EXPECT_EQ(EDIT::LiveObjects(Sel()), (std::vector<Kesh::GameObject*>{b, a}));
    EXPECT_EQ(Sel().size(), 2u);
    ExpectSelectionConsistent();
}

// An object made again never takes the selection entry of an object that is still there.
TEST_F(EditorObjectOpsTest, AnObjectMadeAgainBesideItsOriginalKeepsTheSelectionConsistent)
{
    Kesh::GameObject* a = Put("Crate", 1000, 1000);
    Select({a});
    Push(EDIT::MakeDeleteObjectsEditOp({a}));
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Count("Crate"), 2u);
    EXPECT_EQ(EDIT::LiveObjects(Sel()).size(), 2u);
    EXPECT_EQ(Sel()[0], a->m_hHandle);
    ExpectSelectionConsistent();
}

TEST_F(EditorObjectOpsTest, ValuesNeedTheSelectionSizeTheyWereMadeFor)
{
    Kesh::GameObject* o[3] = {Put("Crate", 1000, 1000), Put("Crate", 2000, 1000), Put("Crate", 3000, 1000)};
    Select({o[0], o[1], o[2]});
    for (Kesh::GameObject* p : o)
        p->SetAngle(600, p->GetTime(), 0);
    Push(EDIT::MakeRotateObjectsEditOp(Sel(), {0, 60, 120}));
    ASSERT_TRUE(Undo());
    EXPECT_EQ(o[1]->GetWorldAngle(), 60);
    ASSERT_TRUE(Redo());
    EXPECT_EQ(o[1]->GetWorldAngle(), 600);
    // Two selected now: the operation for three does nothing.
    EDIT::ClearEditorSelection();
    Select({o[0], o[1]});
    const bool bVerbose = Debug::g_bVerbose;
    Debug::g_bVerbose = true;
    TakeLog();
    ASSERT_TRUE(Undo());
    Debug::g_bVerbose = bVerbose;
    EXPECT_EQ(o[0]->GetWorldAngle(), 600);
    bool bWarned = false;
    for (const std::string& s : TakeLog())
        bWarned |= s.find("Warning! Editor operation failed! Selection size was 2, but the operation required 3") !=
                   std::string::npos;
    EXPECT_TRUE(bWarned);
}

TEST_F(EditorObjectOpsTest, GizmoMoveUndoneAfterASelectionChangeMovesItsOwnObjects)
{
    Kesh::GameObject* a = Put("Crate", 1000, 1000);
    Kesh::GameObject* b = Put("Crate", 2000, 2000);
    Select({a});
    a->SetPos(Point(1500, 1000, 1000), a->GetTime(), 0);
    Push(EDIT::MakeGizmoMoveObjectsEditOp(Sel(), {Point(1000, 1000, 1000)}));
    EDIT::ClearEditorSelection();
    Select({b});
    ASSERT_TRUE(Undo());
    EXPECT_EQ(a->GetPos(), Point(1000, 1000, 1000));
    EXPECT_EQ(b->GetPos(), Point(2000, 2000, 1000));
    ASSERT_TRUE(Redo());
    EXPECT_EQ(a->GetPos(), Point(1500, 1000, 1000));
}

// The gizmo's turn, like the other per-object values, belongs to the selection of the moment:
// undone after the selection changed it turns the new selection when the sizes match.
TEST_F(EditorObjectOpsTest, AGizmoTurnUndoneAfterASelectionChangeTurnsTheNewSelection)
{
    Kesh::GameObject* a = Put("Crate", 1000, 1000);
    Kesh::GameObject* b = Put("Crate", 2000, 2000, 600);
    Select({a});
    a->SetAngle(2700, a->GetTime(), 0);
    a->SetPos(Point(1200, 1000, 1000), a->GetTime(), 0);
    Push(EDIT::MakeGizmoRotateObjectsEditOp(Sel(), {Point(1000, 1000, 1000)}, {Point(0, 0, 4096)}, {0}));
    EDIT::ClearEditorSelection();
    Select({b});
    ASSERT_TRUE(Undo());
    EXPECT_EQ(b->GetWorldAngle(), 0);
    EXPECT_EQ(b->GetPos(), Point(1000, 1000, 1000));
    EXPECT_EQ(a->GetWorldAngle(), 2700);
    ASSERT_TRUE(Redo());
    EXPECT_EQ(b->GetWorldAngle(), 2700);
    EXPECT_EQ(b->GetPos(), Point(1200, 1000, 1000));
}

// A gizmo move made over an object that a redo had already made again still finds it after the
// next redo makes it once more.
TEST_F(EditorObjectOpsTest, AGizmoMoveFollowsItsObjectThroughEveryRemaking)
{
    Kesh::GameObject* a = Put("Crate", 1000, 1000);
    Push(EDIT::MakePlaceObjectsEditOp({a}));
    ASSERT_TRUE(Undo());
    ASSERT_TRUE(Redo());
    ASSERT_EQ(Count("Crate"), 1u);
    Kesh::GameObject* b = Find("Crate")[0];
    EXPECT_NE(b->m_hHandle, a->m_hHandle);
    Select({b});
    b->SetPos(Point(1500, 1000, 1000), b->GetTime(), 0);
    Push(EDIT::MakeGizmoMoveObjectsEditOp(Sel(), {Point(1000, 1000, 1000)}));
    ASSERT_TRUE(Undo());
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Count("Crate"), 0u);
    ASSERT_TRUE(Redo());
    ASSERT_TRUE(Redo());
    ASSERT_EQ(Count("Crate"), 1u);
    EXPECT_EQ(Find("Crate")[0]->GetPos(), Point(1500, 1000, 1000));
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Find("Crate")[0]->GetPos(), Point(1000, 1000, 1000));
}

TEST_F(EditorObjectOpsTest, ManyRemakingsOfAPlacementWithTwinsMatchOneToOneAndFollowTheirObjects)
{
    // Sixty crates, every third one where the one before stands (with its angle), beside
    // unplaced twins at some of those places: each undo takes exactly the placed ones, each redo
    // makes them again, and every crate's first handle, and the handle of each remaking since,
    // leads to its newest remaking.
    std::vector<Kesh::GameObject*> placed;
    std::vector<std::tuple<int32_t, int32_t, int32_t>> places;
    for (int32_t i = 0; i < 60; ++i)
    {
        const int32_t k = i % 3 == 2 ? i - 1 : i;
        places.emplace_back(500 + 90 * (k % 8) * 7, 500 + 700 * (k / 8), 600 * (k % 5));
        placed.push_back(Put("Crate", std::get<0>(places.back()), std::get<1>(places.back()), std::get<2>(places.back())));
    }
    for (int32_t i = 0; i < 60; i += 7)
        Put("Crate", std::get<0>(places[size_t(i)]), std::get<1>(places[size_t(i)]), std::get<2>(places[size_t(i)]));
    std::vector<Kesh::Handle> first;
    for (Kesh::GameObject* p : placed)
        first.push_back(p->m_hHandle);
    auto crates = [&] {
        std::vector<std::tuple<int32_t, int32_t, int32_t>> v;
        for (Kesh::GameObject* p : Find("Crate"))
            v.emplace_back(p->GetPos().x, p->GetPos().y, p->GetWorldAngle());
        std::sort(v.begin(), v.end());
        return v;
    };
    const auto all = crates();
    ASSERT_EQ(all.size(), 69u);
    Push(EDIT::MakePlaceObjectsEditOp(placed));
    std::vector<std::vector<Kesh::Handle>> remade;
    for (int32_t nRound = 0; nRound < 6; ++nRound)
    {
        ASSERT_TRUE(Undo());
        ASSERT_EQ(Count("Crate"), 9u) << nRound;
        ASSERT_TRUE(Redo());
        ASSERT_EQ(crates(), all) << nRound;
        std::vector<Kesh::GameObject*> now;
        for (size_t i = 0; i < first.size(); ++i)
        {
            Kesh::GameObject* p = EDIT::ResolveRebound(first[i]);
            ASSERT_NE(p, nullptr) << nRound << " crate " << i;
            EXPECT_EQ(std::make_tuple(p->GetPos().x, p->GetPos().y, p->GetWorldAngle()), places[i]) << i;
            now.push_back(p);
            for (size_t r = 0; r < remade.size(); ++r)
            {
                EXPECT_EQ(EDIT::ResolveRebound(remade[r][i]), p) << nRound << " crate " << i << " remade " << r;
            }
        }
        remade.emplace_back();
        for (Kesh::GameObject* p : now)
            remade.back().push_back(p->m_hHandle);
        std::sort(now.begin(), now.end());
        EXPECT_EQ(std::unique(now.begin(), now.end()), now.end()) << nRound;
    }
}

TEST_F(EditorObjectOpsTest, SelectionChangesUndoWithoutDirtyFlags)
{
    Kesh::GameObject* a = Put("Crate", 1000, 1000);
    Kesh::GameObject* b = Put("Crate", 2000, 2000);
    Select({a});
    Kesh::ObjList next;
    next.push_back(b->m_hHandle);
    m_pEditor->m_pUndo->ClearDirtyFlags(-1);
    Push(EDIT::MakeChangeSelectionEditOp(next, Sel()));
    EDIT::ClearEditorSelection();
    Select({b});
    ASSERT_TRUE(Undo());
    EXPECT_EQ(EDIT::LiveObjects(Sel()), std::vector<Kesh::GameObject*>{a});
    ASSERT_TRUE(Redo());
    EXPECT_EQ(EDIT::LiveObjects(Sel()), std::vector<Kesh::GameObject*>{b});
    ExpectSelectionConsistent();
    EXPECT_EQ(m_pEditor->m_pUndo->GetDirtyFlags(), 0);
}

TEST_F(EditorObjectOpsTest, IgnoredClassesAreNeverRecorded)
{
    Kesh::Vars::editor_sBrushesIgnoreClasses.m_sValue = "Rock";
    Kesh::GameObject* a = Put("Rock", 1000, 1000);
    Kesh::GameObject* b = Put("Crate", 1200, 1000);
    Push(EDIT::MakeDeleteObjectsEditOp({a, b}));
    a->RemoveFromWorld(true, L);
    b->RemoveFromWorld(true, L);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Count("Rock"), 0u);
    EXPECT_EQ(Count("Crate"), 1u);
}

// Records whose objects are gone keep their slots empty; messages name only valid objects.
TEST_F(EditorObjectOpsTest, MissingObjectsLeaveEmptySlotsAndNoMessage)
{
    Kesh::GameObject* a = Put("Loud", 1000, 1000);
    Kesh::GameObject* b = Put("Loud", 2000, 2000);
    Select({a, b});
    Kesh::ObjList none;
    Push(EDIT::MakeChangeSelectionEditOp(none, Sel()));
    EDIT::ClearEditorSelection();
    a->RemoveFromWorld(true, L);
    ASSERT_TRUE(Undo());
    ASSERT_EQ(Sel().size(), 2u);
    EXPECT_EQ(EDIT::LiveObjects(Sel()), std::vector<Kesh::GameObject*>{b});
    ExpectSelectionConsistent();
    Calls();
    Kesh::GameObject* c = Put("Loud", 3000, 3000);
    c->RemoveFromWorld(true, L);
    EXPECT_TRUE(EDIT::SendEditorCallback("EditorCallbackDelete", {b, c}));
    EXPECT_EQ(Calls(), "EditorCallbackDelete:1");
}

TEST_F(EditorObjectOpsTest, ScriptOperationCapturesObjectsAndHeights)
{
    ASSERT_EQ(Run(R"(
        crate = PlaceObj("Crate", 1000, 1000, 1000)
        return editor.BegOperation{objects = {crate}, height = true})"),
              "0");
    m_pTerrain->GetHeightMap()[10 * 65 + 10] = 1500;
    ASSERT_EQ(Run(R"(
        crate:SetPos(point(2000, 1000, 1000))
        editor.EndOperation({crate})
        return table.concat(editor.GetQueues(), "|"))"),
              "Delete Objects, Place Objects, Height Edit");
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Height(10, 10), 1000);
    ASSERT_EQ(Find("Crate").size(), 1u);
    EXPECT_EQ(Find("Crate")[0]->GetPos(), Point(1000, 1000, 1000));
    ASSERT_TRUE(Redo());
    ASSERT_EQ(Find("Crate").size(), 1u);
    EXPECT_EQ(Find("Crate")[0]->GetPos(), Point(2000, 1000, 1000));
}

} // namespace
