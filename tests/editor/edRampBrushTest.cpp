// Ramp and vertex push on the flat map at 1000.
#include <gtest/gtest.h>

#include "Kesh/input/inCursor.h"
#include "Kesh/input/inWindowState.h"
#include "Kesh/session/sesRealm.h"
#include "edRampBrush.h"
#include "edTestWorld.h"

namespace {

using ed_test::EditorWorld;
using namespace Tamb::Terminal;
using Tamb::Point;
namespace V = Kesh::Vars;

class RampBrushTest : public EditorWorld
{
protected:
    std::vector<uint16_t> Heights() const
    {
        return std::vector<uint16_t>(m_pTerrain->GetHeightMap(), m_pTerrain->GetHeightMap() + 65 * 65);
    }
    template <class B>
    B* Current()
    {
        auto* b = dynamic_cast<B*>(m_pEditor->m_pCurrentBrush.Get());
        EXPECT_NE(b, nullptr);
        return b;
    }
    // Passability rebuilt for heights the test wrote, as after a load.
    void Settle()
    {
        Kesh::GameSession::GetRealm()->InvalidateArea(Tamb::Box(Point(0, 0), Point(6400, 6400)), 0xFFFFFFFFu);
    }
    size_t UndoCount()
    {
        std::vector<EDIT::OpRef> undo, redo;
        m_pEditor->m_pUndo->GetQueues(undo, redo);
        return undo.size();
    }
};

TEST_F(RampBrushTest, ARampClimbsFromThePressToTheCursorAndShowsItsSteepness)
{
    // Ground at 3000 from x = 3500 on; the ramp starts at 1000.
    for (int32_t y = 0; y < 65; ++y)
        for (int32_t x = 35; x < 65; ++x)
            m_pTerrain->GetHeightMap()[y * 65 + x] = 3000;
    Activate("TerrainRamp", 300, 0, 100, 0.01f);
    auto* b = Current<EDIT::TerrainRampBrush>();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(V::EditorState_StatusText2.m_sValue, "Ramp Tool");
    // Before the first stroke the cursor is always red.
    EXPECT_EQ(b->CursorColor(Point(1000, 1000)), 0xFF4040u);
    Stroke({{2000, 3000}, {4000, 3000}});
    // 2000 up over 2000 across: about 0.707, above 2048 / 4096.
    EXPECT_EQ(b->CursorColor(Point(4000, 3000)), 0xFF4040u);
    EXPECT_EQ(b->CursorColor(Point(2000, 1000)), 0xFFFFFFFFu); // level with the start
    V::vell_EditorRampThreshold.m_nValue = 3000;
    EXPECT_EQ(b->CursorColor(Point(4000, 3000)), 0xFFFFFFFFu);
    V::vell_EditorRampThreshold.m_nValue = 2048;
    // A plain slope between the ends, flat across, the ground beside it as it was.
    EXPECT_NEAR(Height(30, 30), 2000, 5);
    EXPECT_NEAR(Height(30, 32), 2000, 5);
    EXPECT_NEAR(Height(25, 30), 1500, 5);
    EXPECT_EQ(Height(30, 35), 1000);
    EXPECT_EQ(m_pTerrain->GetHeightXor()->Get(30, 30), 0u);
    EXPECT_EQ(Run("local u = editor.GetQueues() return #u, u[1]"), "1,Height Edit");
}

TEST_F(RampBrushTest, MovingBackAndForthLeavesOnlyTheLastRamp)
{
    m_pTerrain->GetHeightMap()[45 * 65 + 20] = 4000;
    Settle();
    const std::vector<uint16_t> before = Heights();
    const uint32_t uHash = m_pTerrain->HashGrids();
    Activate("TerrainRamp", 200, 0, 100, 0.01f);
    Mouse(kMouseLButtonDown, 2000, 2000);
    Mouse(kMouseMove, 2000, 4500);
    EXPECT_NE(Height(20, 35), 1000); // the live ramp toward the peak
    Mouse(kMouseMove, 4000, 2000);
    EXPECT_EQ(Height(20, 35), 1000);
    Mouse(kMouseMove, 2000, 4000);
    Mouse(kMouseMove, 4000, 2000);
    Mouse(kMouseLButtonUp, 4000, 2000);
    for (int32_t y = 25; y < 65; ++y)
        EXPECT_EQ(Height(20, y), before[size_t(y) * 65 + 20]) << y;
    EXPECT_EQ(Height(30, 20), 1000); // flat from 1000 to 1000
    EXPECT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(Heights(), before);
    EXPECT_EQ(m_pTerrain->HashGrids(), uHash);
}

TEST_F(RampBrushTest, AClickLeavesTheTerrainAsItWas)
{
    // A click built toward a stale end point: (0, 0) with an invalid height before the first
    // stroke, the last stroke's end after it.
    m_pTerrain->GetHeightMap()[30 * 65 + 30] = 2500;
    Settle();
    const uint32_t uHash = m_pTerrain->HashGrids();
    Activate("TerrainRamp", 300, 0, 100, 0.01f);
    Stroke({{3000, 3000}});
    EXPECT_EQ(m_pTerrain->HashGrids(), uHash);
    Run("editor.Undo()");
    EXPECT_EQ(m_pTerrain->HashGrids(), uHash);
    // A move that comes back onto the start has no ramp to build (no plane: it wrote 0).
    Stroke({{3000, 3000}, {3500, 3000}, {3000, 3000}});
    EXPECT_EQ(m_pTerrain->HashGrids(), uHash);
    EXPECT_EQ(Height(30, 30), 2500);
    Stroke({{1500, 1500}, {3000, 1500}});
    const uint32_t uAfter = m_pTerrain->HashGrids();
    Stroke({{4500, 4500}});
    EXPECT_EQ(m_pTerrain->HashGrids(), uAfter);
    Run("editor.Undo()");
    EXPECT_EQ(m_pTerrain->HashGrids(), uAfter);
}

TEST_F(RampBrushTest, AStartNearTheEdgeMovesInward)
{
    Activate("TerrainRamp", 400, 0, 100, 0.01f);
    auto* b = Current<EDIT::TerrainRampBrush>();
    ASSERT_NE(b, nullptr);
    Stroke({{100, 6300}, {3000, 6300}});
    EXPECT_EQ(b->m_ptStart.x, 800);
    EXPECT_EQ(b->m_ptStart.y, 5600);
    EXPECT_EQ(b->m_ptEnd.y, 5600);
}

TEST_F(RampBrushTest, VertexPushHeightRaisesByTheWeightAndStopsAtTheCaps)
{
    // Inner 200, outer 400, strength 1000: one stamp gives 1 at the vertex, 0.5 at 300.
    struct Case { int32_t nAmount; uint16_t uVertex, u300; };
    for (const Case& c : {Case{500, 1500, 1250}, Case{100000, 64999, 51000}, Case{-100000, 0, 0}})
    {
        std::fill_n(m_pTerrain->GetHeightMap(), 65 * 65, uint16_t(1000));
        Activate("VertexPushHeight", 400, 0, 1000, 0.01f);
        auto* b = Current<EDIT::VertexPushBrush>();
        ASSERT_NE(b, nullptr);
        const size_t nBefore = UndoCount();
        EXPECT_EQ(b->PickVertex(Point(3040, 2960)), Point(3000, 3000));
        ASSERT_EQ(Run(("editor.VertexPushHeight(" + std::to_string(c.nAmount) + ")").c_str()), "");
        EXPECT_EQ(Height(30, 30), c.uVertex) << c.nAmount;
        EXPECT_EQ(Height(33, 30), c.u300) << c.nAmount;
        EXPECT_EQ(Height(35, 30), 1000);
        EXPECT_EQ(UndoCount(), nBefore + 1);
    }
    EXPECT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(Height(30, 30), 1000);
    // Another brush: nothing happens, nothing is recorded.
    Activate("TerrainRamp", 400, 0, 1000, 0.01f);
    const size_t nBefore = UndoCount();
    ASSERT_EQ(Run("editor.VertexPushHeight(500)"), "");
    EXPECT_EQ(Height(30, 30), 1000);
    EXPECT_EQ(UndoCount(), nBefore);
    EXPECT_EQ(Run("editor.VertexPushHeight('x')"), "");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
}

TEST_F(RampBrushTest, AVertexPushFollowsTheMouseUpWhileCaptured)
{
    Activate("VertexPushHeight", 400, 0, 250, 0.01f);
    Mouse(kMouseLButtonDown, 3010, 3020);
    EXPECT_EQ(Tamb::GetRelativeMouseMode(), 1);
    int32_t w = 0, h = 0;
    Tamb::Internal::GetClientSizeOrDefault(w, h);
    // 40 pixels up, then 20 down: +40 with weight 0.25, then +20 with weight 0.5.
    Tamb::Internal::OnRelativeMouseMove(w / 2, h / 2 - 40);
    Mouse(kMouseMove, 3010, 3020);
    EXPECT_EQ(Height(30, 30), 1010);
    Tamb::Internal::OnRelativeMouseMove(w / 2, h / 2 - 20);
    Mouse(kMouseMove, 3010, 3020);
    EXPECT_EQ(Height(30, 30), 1010);
    Mouse(kMouseLButtonUp, 3010, 3020);
    EXPECT_EQ(Tamb::GetRelativeMouseMode(), 0);
    EXPECT_EQ(Run("local u = editor.GetQueues() return #u, u[1]"), "1,Height Edit");
    EXPECT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(Heights(), std::vector<uint16_t>(65 * 65, 1000));
}

} // namespace
