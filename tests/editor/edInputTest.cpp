// The mouse protocol, the axis lock, the status texts and the cursor drawing.
#include <gtest/gtest.h>

#include "Kesh/input/inCursor.h"
#include "Kesh/luaStateFixture.h"
#include "Tamb/base/crDebug.h"
#include "Vell/debug/reGr.h"
#include "edTestWorld.h"

namespace {

using ed_test::EditorWorld;
using namespace Tamb::Terminal;
namespace V = Kesh::Vars;

// Records the calls it gets; its strokes hand back an operation.
struct RecordingBrush final : EDIT::IEditBrush
{
    void Activate(Kesh::Terrain*) override {}
    void Deactivate() override {}
    bool OnHover(const Tamb::Point&) override { return m_bHoverUsed; }
    void OnBeginDraw(const Tamb::Point& p) override { m_log += "B(" + Str(p) + ")"; }
    void OnDraw(const Tamb::Point& p) override { m_log += "D(" + Str(p) + ")"; }
    void OnEndDraw(const Tamb::Point& p, EDIT::IEditOp*& pOp) override
    {
        m_log += "E(" + Str(p) + ")";
        // An operation with two empty parts has nothing to undo, but it is handed over like a real
        // one, so the stroke's push can be counted.
        pOp = EDIT::MakeTupleEditOp(nullptr, nullptr);
    }
    bool OnWheel(int32_t n) override
    {
        m_log += "W" + std::to_string(n);
        return true;
    }
    static std::string Str(const Tamb::Point& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
    std::string m_log;
    bool m_bHoverUsed = false;
};

class EditorInputTest : public EditorWorld
{
protected:
    // The recording brush goes in last: Activate chooses a current brush itself and would replace
    // it.
    void SetUp() override
    {
        EditorWorld::SetUp();
        Activate("Null");
        m_pBrush = new RecordingBrush();
        m_pEditor->m_pCurrentBrush = m_pBrush.Get();
    }
    // Holds a reference of its own, so the brush outlives a Reload that makes another brush
    // current.
    Tamb::RefPtr<RecordingBrush> m_pBrush;
};

TEST_F(EditorInputTest, WheelNeedsShiftAndPressPassesWithSpace)
{
    // A result of 1 passes the event on and 0 means it was used. Without Shift the wheel never
    // reaches the brush, so the log below has only -120.
    EXPECT_EQ(Mouse(kMouseWheel, 10, 10, 120), 1);
    Key(EDIT::vkLShift, true);
    EXPECT_EQ(Mouse(kMouseWheel, 10, 10, -120), 0);
    Key(EDIT::vkLShift, false);
    Key(EDIT::vkSpace, true);
    EXPECT_EQ(Mouse(kMouseLButtonDown, 10, 10), 1);
    EXPECT_EQ(Mouse(kMouseLButtonUp, 10, 10), 1); // no stroke to end
    EXPECT_FALSE(m_pEditor->m_bDrawing);
    EXPECT_EQ(m_pBrush->m_log, "W-120");
    EXPECT_EQ(Counter("locks"), "0");
    // Other buttons always pass on.
    EXPECT_EQ(Mouse(kMouseRButtonDown, 10, 10), 1);
}

TEST_F(EditorInputTest, HoverPassesOnUnlessTheBrushUsesIt)
{
    EXPECT_EQ(Mouse(kMouseMove, 10, 10), 1);
    m_pBrush->m_bHoverUsed = true;
    EXPECT_EQ(Mouse(kMouseMove, 10, 10), 0);
}

TEST_F(EditorInputTest, AnyModeButZeroStopsEveryEvent)
{
    V::EditorState_Mode.m_nValue = 1;
    m_pEditor->Reload(false);
    // Reload picks the current brush from the state, so the recording one is put back; otherwise
    // its empty log would prove nothing.
    m_pEditor->m_pCurrentBrush = m_pBrush.Get();
    for (int32_t t : {kMouseMove, kMouseWheel, kMouseLButtonDown, kMouseLButtonUp})
        EXPECT_EQ(Mouse(t, 10, 10), 1);
    EXPECT_EQ(m_pBrush->m_log, "");
}

TEST_F(EditorInputTest, AStrokeCapturesLocksAndPushesOnce)
{
    EXPECT_EQ(Mouse(kMouseLButtonDown, 100, 200), 0);
    EXPECT_EQ(GetMouseCaptureTarget(), m_pEditor);
    EXPECT_EQ(m_pEditor->m_ptPress, Tamb::Point(100, 200));
    EXPECT_EQ(Mouse(kMouseMove, 150, 200), 0);
    // Leave ends the stroke as a release does, once.
    EXPECT_EQ(Run("editor.Leave() editor.Leave()"), "");
    EXPECT_EQ(GetMouseCaptureTarget(), nullptr);
    // Leave brings no point of its own: the stroke ends at the last move, (150, 200).
    EXPECT_EQ(m_pBrush->m_log, "B(100,200)D(150,200)E(150,200)");
    EXPECT_EQ(Counter("locks .. ',' .. unlocks .. ',' .. stops .. ',' .. ops_changed"), "1,1,1,1");
    EXPECT_EQ(m_pEditor->m_ptPress, Tamb::Point(-1, -1));
}

TEST_F(EditorInputTest, ASecondPressDuringAStrokeBeginsNothing)
{
    Mouse(kMouseLButtonDown, 100, 200);
    // The press is used up but adds no second B and no second lock, so one release is enough to
    // balance them.
    EXPECT_EQ(Mouse(kMouseLButtonDown, 300, 200), 0);
    Mouse(kMouseLButtonUp, 300, 200);
    EXPECT_EQ(m_pBrush->m_log, "B(100,200)E(300,200)");
    EXPECT_EQ(Counter("locks .. ',' .. unlocks"), "1,1");
}

TEST_F(EditorInputTest, ShiftLocksTheFirstAxisForTheWholeStroke)
{
    // The first locked move goes 150 across, past the limit of 100, so y is held at 1000. That
    // choice outlasts both a larger move down and a pause in Shift.
    Mouse(kMouseLButtonDown, 1000, 1000);
    Key(EDIT::vkRShift, true);
    Mouse(kMouseMove, 1150, 1020); // 150 across, 20 down: y stays
    Mouse(kMouseMove, 1200, 1300); // y now far from the press: still kept
    Key(EDIT::vkRShift, false);
    Mouse(kMouseMove, 1250, 1400); // free
    Key(EDIT::vkRShift, true);
    Mouse(kMouseMove, 1300, 1500); // kept again; the release is no move
    // Shift is still down, yet the end point keeps y at 1500: the lock acts on moves only.
    Mouse(kMouseLButtonUp, 1300, 1500);
    EXPECT_EQ(m_pBrush->m_log, "B(1000,1000)D(1150,1000)D(1200,1000)D(1250,1400)D(1300,1000)E(1300,1500)");
    EXPECT_EQ(m_pEditor->m_nAxisLock, 0);
}

TEST_F(EditorInputTest, AnUndecidedAxisLockLogsItsDistancesWhenVerbose)
{
    kesh_test::LogCapture log;
    // The flag is global, so its value is kept here and put back for the tests that follow.
    const bool bVerbose = Debug::g_bVerbose;
    Mouse(kMouseLButtonDown, 1000, 1000);
    Key(EDIT::vkRShift, true);
    Debug::g_bVerbose = false;
    Mouse(kMouseMove, 1050, 1020); // both within 100: no lock, and quiet
    Debug::g_bVerbose = true;
    // 60 across and 30 down are both within 100, so the axis stays open and the log gets the limit
    // and the two distances: 100 60 30.
    Mouse(kMouseMove, 1060, 1030);
    Mouse(kMouseMove, 1200, 1030); // decided: nothing more
    Debug::g_bVerbose = bVerbose;
    Key(EDIT::vkRShift, false);
    Mouse(kMouseLButtonUp, 1200, 1030);
    int nUndecided = 0, nOthers = 0;
    for (const std::string& s : log.Take())
    {
        nUndecided += s.find("100 60 30") != std::string::npos;
        nOthers += s.find("100 50 20") != std::string::npos || s.find("100 200 30") != std::string::npos;
    }
    EXPECT_EQ(nUndecided, 1);
    EXPECT_EQ(nOthers, 0);
}

TEST_F(EditorInputTest, DeleteStatusCutsLongClassLists)
{
    // 35 characters still show whole; one more is cut back to 35 and gets three dots.
    const std::string s35(35, 'a'), s36 = s35 + "b";
    V::EditorState_BrushType.m_nValue = ed_test::Ebt("DeleteObjects");
    V::EditorState_ObjClassList.m_sValue = s35;
    m_pEditor->Reload(false);
    EXPECT_EQ(V::EditorState_StatusText2.m_sValue, "Delete [" + s35 + "]");
    V::EditorState_ObjClassList.m_sValue = s36;
    m_pEditor->Reload(false);
    EXPECT_EQ(V::EditorState_StatusText2.m_sValue, "Delete [" + s35 + "...]");
    EXPECT_EQ(V::EditorState_StatusIcon2.m_sValue, "CommonAssets/UI/editor/status/delete_objects.tga");
    EXPECT_EQ(m_pEditor->m_pCurrentBrush.Get(), m_pEditor->m_apBrushes[EDIT::bsDeleteObjects].Get());
    V::EditorState_BrushType.m_nValue = ed_test::Ebt("PlaceSingleObject");
    m_pEditor->Reload(false);
    EXPECT_EQ(V::EditorState_StatusText2.m_sValue, "Place Single Object");
    EXPECT_EQ(m_pEditor->m_pCurrentBrush.Get(), m_pEditor->m_apBrushes[EDIT::bsPlaceSingleObject].Get());
}

TEST_F(EditorInputTest, TheHeightCircleNeedsAShownCursorOverTheMap)
{
    V::EditorState_BrushType.m_nValue = ed_test::Ebt("TerrainChangeHeight");
    m_pEditor->Reload(false);
    // Moves the cursor, runs an empty frame, then lets Update draw and returns the vertex count.
    // The move must come first, as the drawing depends on where the cursor is.
    auto drawn = [&](int32_t x, int32_t y) {
        Mouse(kMouseMove, x, y);
        Vell::GrBegin(2, 1, 0);
        Vell::GrEnd();
        m_pEditor->Update();
        return Vell::GrGetInfo().nVertices;
    };
    // Size 400, step 100: the markers of the disc, a stem and a cross (6 vertices) each.
    EXPECT_EQ(drawn(3000, 3000) % 6, 0);
    // Zero is a multiple of 6 too, so the count must also be above it.
    EXPECT_GT(drawn(3000, 3000), 0);
    Tamb::HideCursor();
    EXPECT_EQ(drawn(3000, 3000), 0);
    // Shown again so that the next zero comes from the point outside the map, not from the hidden
    // cursor.
    Tamb::ShowCursor();
    EXPECT_EQ(drawn(-50, 3000), 0);
    // The cursor is shown and goes back over the map, so only the inactive editor explains the
    // last zero.
    V::EditorState_Active.m_nValue = 0;
    m_pEditor->Reload(false);
    EXPECT_EQ(drawn(3000, 3000), 0);
}

} // namespace
