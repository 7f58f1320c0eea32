// The height and combine brushes on the flat map at 1000.
#include <gtest/gtest.h>

#include "Kesh/collision/colWalkable.h"
#include "edHeightBrushes.h"
#include "edTerrainOps.h"
#include "edTestWorld.h"

namespace {

using ed_test::EditorWorld;
using namespace Tamb::Terminal;
using Tamb::Point;
namespace V = Kesh::Vars;

// The tests choose a brush with Activate, draw with Mouse or Stroke, then compare height samples,
// editor state or the undo queue. Samples lie 100 units apart, so a press at (3000, 3000) falls on
// sample (30, 30).
class HeightBrushTest : public EditorWorld
{
protected:
    // Copies the whole map, so a comparison also catches samples changed far from the stroke.
    std::vector<uint16_t> Heights() const
    {
        return std::vector<uint16_t>(m_pTerrain->GetHeightMap(), m_pTerrain->GetHeightMap() + 65 * 65);
    }
};

TEST_F(HeightBrushTest, ChangeHeightRaisesWithinTheInnerRadiusAndFallsOff)
{
    // The last two values multiply to the strength of a step: 100 x 0.01 = 1, so the press alone
    // adds the whole 500 near the centre.
    Activate("TerrainChangeHeight", 400, 500, 100, 0.01f);
    Mouse(kMouseLButtonDown, 3000, 3000);
    // The first step came with the press: full within 200, less out to 400.
    EXPECT_EQ(Height(30, 30), 1500);
    EXPECT_EQ(Height(32, 30), 1500);
    EXPECT_GT(Height(33, 30), 1000);
    EXPECT_LT(Height(33, 30), 1500);
    EXPECT_GT(Height(33, 30), Height(34, 30));
    EXPECT_EQ(Height(34, 30), Height(30, 34));
    EXPECT_EQ(Height(35, 30), 1000);
    EXPECT_EQ(V::EditorState_BrushOperationExecuted.m_nValue, 1);
    Mouse(kMouseLButtonUp, 3000, 3000);
    EXPECT_EQ(Counter("ops_changed"), "1");
    EXPECT_EQ(Run("local u = editor.GetQueues() return u[1]"), "Height Edit");
    // The xor entries of written samples are cleared: the edit is the base map now.
    EXPECT_EQ(m_pTerrain->GetHeightXor()->Get(30, 30), 0u);
    EXPECT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(Heights(), std::vector<uint16_t>(65 * 65, 1000));
    EXPECT_EQ(Run("return editor.Redo()"), "true");
    EXPECT_EQ(Height(30, 30), 1500);
}

TEST_F(HeightBrushTest, HeightsStopAtTheCaps)
{
    // From 1000 the sums are 71000 and -4000. Neither fits 16 bits: without the caps they would
    // wrap to 5464 and 61536.
    for (auto [nChange, nExpected] : {std::pair{70000, 64999}, {-5000, 0}})
    {
        // Refilled for each case, or the second would start from the first one's cap and end at
        // 59999 instead of 0.
        std::fill_n(m_pTerrain->GetHeightMap(), 65 * 65, uint16_t(1000));
        Activate("TerrainChangeHeight", 400, nChange, 100, 0.01f);
        Stroke({{2000, 2000}});
        EXPECT_EQ(Height(20, 20), nExpected) << nChange;
    }
}

TEST_F(HeightBrushTest, AClickRecordsTheBoxOfTheOuterRadius)
{
    Activate("TerrainChangeHeight", 400, 500, 100, 0.01f);
    Stroke({{3000, 3000}});
    std::vector<EDIT::OpRef> undo, redo;
    m_pEditor->m_pUndo->GetQueues(undo, redo);
    ASSERT_EQ(undo.size(), 1u);
    EDIT::OpCoverage c;
    ASSERT_TRUE(EDIT::GetOpCoverage(undo[0].Get(), c));
    // 400 units are 4 samples: 30 - 4 = 26 on the low side, while the high side is 35, one past
    // sample 34.
    EXPECT_EQ(c.x0, 26);
    EXPECT_EQ(c.x1, 35);
    EXPECT_EQ(c.y0, 26);
    EXPECT_EQ(c.y1, 35);
}

TEST_F(HeightBrushTest, SetHeightTakesTheGroundAtThePressOrTheStateWithCtrl)
{
    m_pTerrain->GetHeightMap()[30 * 65 + 30] = 2000;
    Activate("TerrainSetHeight", 400, 0, 100, 0.01f);
    Stroke({{3000, 3000}, {3200, 3000}});
    EXPECT_EQ(V::EditorState_BrushHeightChange.m_nValue, 2000);
    EXPECT_EQ(Height(32, 30), 2000);
    EXPECT_EQ(Height(31, 31), 2000);
    EXPECT_EQ(Height(10, 10), 1000);

    // With Ctrl held the 300 set here wins over the 1000 of the ground under the press, and the
    // press leaves the variable as it was.
    V::EditorState_BrushHeightChange.m_nValue = 300;
    m_pEditor->Reload(false);
    Key(EDIT::vkControl, true);
    Stroke({{1000, 1000}, {1100, 1000}});
    EXPECT_EQ(Height(11, 10), 300);
    EXPECT_EQ(V::EditorState_BrushHeightChange.m_nValue, 300);
}

TEST_F(HeightBrushTest, RaisedGroundStaysBelowAWalkableRoof)
{
    // Two triangles form a square reaching 300 to each side of the object, so the roof covers 2700
    // to 3300 at height 800.
    col_test::LoadSurfaceEntities(
        m_Root, {{"Roof", col_test::Surfs("walk", "-300,-300,0;300,-300,0;300,300,0|300,300,0;-300,300,0;-300,-300,0")}});
    m_World.AddClass("Shelter", 0, Kesh::efVisible | Kesh::efWalkable);
    std::fill_n(m_pTerrain->GetHeightMap(), 65 * 65, uint16_t(500));
    Put("Roof", Point(3000, 3000, 800), "Shelter");
    // The grid has to be brought up to date after the roof is placed and before the stroke that it
    // limits.
    Kesh::MarkWalkableBlocksDirty(Tamb::Box(Point(0, 0), Point(6400, 6400)));
    Kesh::UpdateDirtyWalkableBlocks();
    ASSERT_TRUE(Kesh::IsWalkableGridReady());
    V::EditorState_HeightOperationLimitsToWalkables.m_nValue = 1;
    Activate("TerrainChangeHeight", 1000, 500, 100, 0.01f);
    Stroke({{3000, 3000}});
    // 500 + 500 would be 1000, through the roof at 800, so the ground stops one unit below it.
    EXPECT_EQ(Height(30, 30), 799);
    EXPECT_EQ(Height(28, 28), 799);
    EXPECT_EQ(Height(30, 26), 1000); // beyond the roof
}

TEST_F(HeightBrushTest, ForcedPassabilityClearsOnlyPastTheThreshold)
{
    Kesh::FlagGrid* pPass = m_pTerrain->GetForcePassableGrid();
    const int32_t b = m_pTerrain->GetBorder();
    for (int32_t y = 40; y < 80; ++y)
        for (int32_t x = 40; x < 80; ++x)
            pPass->Set(x, y, 1);
    V::EditorState_HeightOperationClearsForcedPassability.m_nValue = 1;
    V::EditorState_PassabilityThreshold.m_fValue = 0.5f;
    // M x S = 0.4: one step never passes 0.5.
    Activate("TerrainChangeHeight", 400, 10, 40, 0.01f);
    Stroke({{3000, 3000}});
    EXPECT_EQ(pPass->Get((3000 - b) / 50, (3000 - b) / 50), 1u);
    Activate("TerrainChangeHeight", 400, 10, 100, 0.01f);
    Stroke({{3000, 3000}});
    EXPECT_EQ(pPass->Get((3000 - b) / 50, (3000 - b) / 50), 0u);
    EXPECT_EQ(pPass->Get((3000 - b) / 50 + 6, (3000 - b) / 50), 1u); // 300 away: below the threshold
}

TEST_F(HeightBrushTest, ACombineOfTwoHeightBrushesUndoesAtOnce)
{
    Activate("Combine", 400, 500, 100, 0.01f);
    ASSERT_EQ(Run("editor.SetCombineBrush(1, 4) editor.SetCombineBrush(2, 3)"), "");
    Stroke({{3000, 3000}, {3100, 3000}});
    // Shows that the stroke changed something; otherwise the comparison after Undo would hold even
    // if nothing had been drawn.
    EXPECT_NE(Heights(), std::vector<uint16_t>(65 * 65, 1000));
    EXPECT_EQ(Run("local u = editor.GetQueues() return #u, u[1]"), "1,Height Edit, Height Edit");
    EXPECT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(Heights(), std::vector<uint16_t>(65 * 65, 1000));
}

TEST_F(HeightBrushTest, ACombineBrushNeverHoldsItself)
{
    Activate("Combine", 400, 500, 100, 0.01f);
    auto* pCombine = dynamic_cast<EDIT::CombineBrush*>(m_pEditor->m_pCurrentBrush.Get());
    ASSERT_NE(pCombine, nullptr);
    ASSERT_EQ(Run("editor.SetCombineBrush(1, 4) editor.SetCombineBrush(1, 21) editor.SetCombineBrush(2, 999)"), "");
    EXPECT_NE(pCombine->m_first.Get(), pCombine);
    // Slot 1 still holds the brush from the first call: the later request for 21 left it in place.
    EXPECT_NE(dynamic_cast<EDIT::ChangeHeightBrush*>(pCombine->m_first.Get()), nullptr);
    // The request for 999 leaves this slot empty, and the stroke below still works with the first
    // brush alone.
    EXPECT_EQ(pCombine->m_second.Get(), nullptr);
    Stroke({{3000, 3000}});
    EXPECT_EQ(Height(30, 30), 1500);
    // Without a brush number the call leaves exactly one Lua error.
    EXPECT_EQ(Run("editor.SetCombineBrush(1)"), "");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
}

} // namespace
