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

// Setting the upright axis back ends a turn that is still running toward upright, and an
// upright object made again or turned back stays upright.
TEST_F(EditorObjectOpsTest, AnUprightAxisSetBackEndsARunningTurn)
{
    Kesh::GameObject* a = Put("Crate", 1000, 1000);
    a = Kesh::EnsureObjectComponents(a, Kesh::cfComponentEx, nullptr, 0);
    ASSERT_NE(a->GetExData(), nullptr);
    Point up(0, 0, 4096), tilted(0, 2896, 2896);
    const int32_t t = a->GetTime();
    a->SetAxis(tilted, t, 0);
    a->SetAxis(up, t, 100000);
    ASSERT_EQ(a->GetAxis(), up);
    ASSERT_GT(a->GetTimeToAxisInterpolationEnd(), 0);
    EDIT::SetRecordedAxis(a, up, t);
    EXPECT_EQ(a->GetTimeToAxisInterpolationEnd(), 0);
    EXPECT_EQ(a->GetVisualAxisAt(t), up);
    EXPECT_EQ(a->GetExData()->m_nDurations[Kesh::ExData::kAxis], 0);
    // A turn that has run out (the object no longer counts as interpolating) is ended too.
    a->SetAxis(tilted, t, 0);
    a->SetAxis(up, t - 200000, 100000);
    ASSERT_FALSE(a->m_uGameFlags & Kesh::gofInterpolating);
    ASSERT_EQ(a->GetExData()->m_nDurations[Kesh::ExData::kAxis], 100000);
    EDIT::SetRecordedAxis(a, up, t);
    EXPECT_EQ(a->GetExData()->m_nDurations[Kesh::ExData::kAxis], 0);

    Kesh::GameObject* b = Put("Crate", 2000, 1000, 600);
    Push(EDIT::MakeDeleteObjectsEditOp({b}));
    b->RemoveFromWorld(true, L);
    ASSERT_TRUE(Undo());
    ASSERT_EQ(Count("Crate", Tamb::Box({1999, 999}, {2001, 1001})), 1u);
    b = Find("Crate", Tamb::Box({1999, 999}, {2001, 1001}))[0];
    EXPECT_EQ(b->GetAxis(), up);
    EXPECT_EQ(b->GetWorldAngle(), 600);
    EXPECT_EQ(b->GetTimeToAxisInterpolationEnd(), 0);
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

// Handles of one index in several generations (an index reissued while old handles are held),
// in the async and the sync range and next to each other, rebound in chains and to live
// objects: each resolves as following the links one by one does, before and after walks
// shortened the chains.
TEST_F(EditorObjectOpsTest, ReboundHandlesOfSharedIndexesResolveAsTheirOwnLinks)
{
    auto stale = [](int32_t nIndex, uint8_t uGen) { return Kesh::Handle(uint32_t(nIndex) << 8 | uGen); };
    std::vector<Kesh::GameObject*> live;
    for (int32_t i = 0; i < 6; ++i)
        live.push_back(Put("Crate", 500 + 300 * i, 800));
    // Never issued in this world: the indexes read as free, so the handles hold no object.
    const std::vector<int32_t> indexes = {-450001, -450002, -453000, 700, 701, 100000};
    std::vector<Kesh::Handle> handles;
    for (int32_t n : indexes)
        for (uint8_t g : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(255)})
            handles.push_back(stale(n, g));
    for (Kesh::Handle h : handles)
        ASSERT_FALSE(EDIT::HoldsLiveObject(h));
    // The links as plain pairs, walked one at a time.
    std::vector<std::pair<Kesh::Handle, Kesh::Handle>> links;
    auto linkOf = [&](Kesh::Handle h) -> const Kesh::Handle* {
        for (const auto& l : links)
            if (l.first == h)
                return &l.second;
        return nullptr;
    };
    auto rebind = [&](Kesh::Handle hFrom, Kesh::Handle hNew) {
        Kesh::Handle hEnd = hFrom;
        for (size_t n = 0; n <= links.size(); ++n)
            if (const Kesh::Handle* p = linkOf(hEnd))
                hEnd = *p;
            else
                break;
        if (hEnd != hNew && !EDIT::HoldsLiveObject(hEnd))
            links.emplace_back(hEnd, hNew);
        EDIT::RebindHandle(hFrom, hNew);
    };
    auto resolve = [&](Kesh::Handle h) -> Kesh::GameObject* {
        for (size_t n = 0; n <= links.size(); ++n)
        {
            Kesh::Handle c = h;
            if (Kesh::GameObject* p = Kesh::ResolveHandle(c); p && p->IsAlive())
                return p;
            const Kesh::Handle* pNext = linkOf(h);
            if (!pNext)
                return nullptr;
            h = *pNext;
        }
        return nullptr;
    };
    // A handle is only rebound to a later one or to a live object, as remakings go: no link
    // leads back.
    uint32_t uSeed = 12345;
    auto next = [&](size_t n) {
        uSeed = uSeed * 1103515245u + 12345u;
        return size_t(uSeed >> 8) % n;
    };
    for (int32_t nStep = 0; nStep < 400; ++nStep)
    {
        const size_t i = next(handles.size() - 1);
        const Kesh::Handle hNew =
            next(3) == 0 ? live[next(live.size())]->m_hHandle : handles[i + 1 + next(handles.size() - i - 1)];
        rebind(handles[i], hNew);
        if (nStep % 40 == 39)
            for (Kesh::Handle h : handles)
            {
                EXPECT_EQ(EDIT::ResolveRebound(h), resolve(h)) << nStep << " handle " << std::hex << uint32_t(h);
            }
    }
    size_t nLeadToObjects = 0;
    for (Kesh::Handle h : handles)
    {
        nLeadToObjects += resolve(h) != nullptr;
        EXPECT_EQ(EDIT::ResolveRebound(h), resolve(h)) << std::hex << uint32_t(h);
        EXPECT_EQ(EDIT::ResolveRebound(h), resolve(h)) << "asked twice " << std::hex << uint32_t(h);
    }
    EXPECT_GT(nLeadToObjects, handles.size() / 2);
    EXPECT_EQ(EDIT::ResolveRebound(stale(-450001, 3)), nullptr);
    EXPECT_EQ(EDIT::ResolveRebound(0), nullptr);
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
