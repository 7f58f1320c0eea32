// The path brush on a slope rising 20 a sample along y, and the null brush.
#include <gtest/gtest.h>

#include <typeinfo>

#include "Vell/debug/reGr.h"
#include "edPathBrush.h"
#include "edRampBrush.h"
#include "edSmoothBrush.h"
#include "edTerrainOps.h"
#include "edTestWorld.h"

namespace {

using ed_test::EditorWorld;
using namespace Tamb::Terminal;
using Tamb::Point;

// Checks strokes against exact heights on a map of 65 by 65 samples, 100 units apart. SetUp writes
// the slope and copies it to m_before, which the tests compare with Heights after a stroke or an
// undo. Height depends on y alone, so a path along x is level and a path along y climbs, which
// keeps the expected values easy to work out. The last test activates five terrain tools in turn
// and checks type, status and cursor drawing.
class PathBrushTest : public EditorWorld
{
protected:
    void SetUp() override
    {
        EditorWorld::SetUp();
        for (int32_t y = 0; y < 65; ++y)
            std::fill_n(m_pTerrain->GetHeightMap() + y * 65, 65, uint16_t(1000 + 20 * y));
        m_before.assign(m_pTerrain->GetHeightMap(), m_pTerrain->GetHeightMap() + 65 * 65);
    }
    std::vector<uint16_t> Heights() const
    {
        return std::vector<uint16_t>(m_pTerrain->GetHeightMap(), m_pTerrain->GetHeightMap() + 65 * 65);
    }
    size_t UndoCount()
    {
        std::vector<EDIT::OpRef> undo, redo;
        m_pEditor->m_pUndo->GetQueues(undo, redo);
        return undo.size();
    }
    std::vector<uint16_t> m_before;
};

TEST_F(PathBrushTest, AClickChangesNothingButIsRecorded)
{
    Activate("TerrainMakePath", 400);
    EXPECT_EQ(Kesh::Vars::EditorState_StatusText2.m_sValue, "Make Path Tool");
    Stroke({{1000, 3000}});
    EXPECT_EQ(Heights(), m_before);
    EXPECT_EQ(Run("local u = editor.GetQueues() return #u, u[1]"), "1,Height Edit");
    std::vector<EDIT::OpRef> undo, redo;
    m_pEditor->m_pUndo->GetQueues(undo, redo);
    EDIT::OpCoverage c;
    ASSERT_TRUE(EDIT::GetOpCoverage(undo[0].Get(), c));
    // The radius reaches (1000 - 400) / 100 = 6 on the left and (3000 + 400) / 100 = 34 at the far
    // side; y1 is one past that.
    EXPECT_EQ(c.x0, 6);
    EXPECT_EQ(c.y1, 35);
}

TEST_F(PathBrushTest, PiecesOfFiveHundredLevelAcrossThePath)
{
    m_pTerrain->GetHeightXor()->Set(6, 26, 9); // in the stroke's box, farther than 400 from the path
    Activate("TerrainMakePath", 400);
    Mouse(kMouseLButtonDown, 1000, 3000);
    // 400 from the press is too short for a piece; the next move, 600 from it, completes one.
    Mouse(kMouseMove, 1400, 3000);
    EXPECT_EQ(Heights(), m_before);
    Mouse(kMouseMove, 1600, 3000);
    // The centre line keeps its height; within the inner radius 200 the ground takes it;
    // halfway to the outer radius 400 it moves halfway.
    for (int32_t x : {10, 12, 14})
    {
        EXPECT_EQ(Height(x, 30), 1600) << x;
        EXPECT_EQ(Height(x, 31), 1600) << x;
        EXPECT_EQ(Height(x, 28), 1600) << x;
        // Row 33 lies 300 from the path on ground at 1660, so it drops half of the 60 down to
        // 1600; row 27 rises from 1540 in the same way.
        EXPECT_EQ(Height(x, 33), 1630) << x;
        EXPECT_EQ(Height(x, 27), 1570) << x;
    }
    EXPECT_EQ(Height(10, 35), m_before[35 * 65 + 10]);
    EXPECT_EQ(Height(6, 26), m_before[26 * 65 + 6]);
    // The stroke clears this xor entry even though it leaves the height of the sample alone.
    EXPECT_EQ(m_pTerrain->GetHeightXor()->Get(6, 26), 0u);
    Mouse(kMouseLButtonUp, 1600, 3000);
    // Undo puts the xor entry back, and the realm's refresh then takes the sample to its base.
    EXPECT_EQ(Run("return editor.Undo()"), "true");
    // 1520 ^ 9 is 1529, the height expected at this sample after the undo.
    m_before[26 * 65 + 6] ^= 9;
    EXPECT_EQ(Heights(), m_before);
}

TEST_F(PathBrushTest, TheNearerPieceSetsTheTarget)
{
    Activate("TerrainMakePath", 400);
    auto* b = dynamic_cast<EDIT::MakePathBrush*>(m_pEditor->m_pCurrentBrush.Get());
    ASSERT_NE(b, nullptr);
    const size_t v = 33 * 65 + 13; // (1300, 3300)
    Mouse(kMouseLButtonDown, 1000, 3000);
    Mouse(kMouseMove, 1000, 3600); // x = 1000: 300 away
    EXPECT_EQ(b->m_distances[v], 300.0f);
    EXPECT_EQ(b->m_pWeights[v], 0.5f);
    // The nearest point of the piece is (1000, 3300), so the target is the path's height there,
    // 1660.
    EXPECT_EQ(b->m_targets[v], 1000 + 20 * 33);
    Mouse(kMouseMove, 1600, 3600); // from (1000, 3000): through the vertex
    EXPECT_EQ(b->m_distances[v], 0.0f);
    EXPECT_EQ(b->m_pWeights[v], 1.0f);
    // The vertex is nearest to the start of this piece, about 424 away, which must not overwrite
    // the stored 0.
    Mouse(kMouseMove, 1600, 4400); // from (1000, 3600): farther, keeps the nearer one
    EXPECT_EQ(b->m_distances[v], 0.0f);
    Mouse(kMouseLButtonUp, 1600, 4400);
}

TEST_F(PathBrushTest, TheNullBrushRecordsNothing)
{
    Activate("Null", 400);
    Stroke({{1000, 3000}, {3000, 3000}});
    EXPECT_EQ(UndoCount(), 0u);
    EXPECT_EQ(Heights(), m_before);
}

TEST_F(PathBrushTest, EachTerrainToolIsChosenWithItsStatusAndDrawsItsCursor)
{
    struct Case { const char* szType; const std::type_info& brush; const char* szText2; const char* szIcon; };
    const Case aCases[] = {
        {"TerrainSmoothHeight", typeid(EDIT::SmoothHeightBrush), "Smooth", "smooth_terrain.tga"},
        {"TerrainErodeHeight", typeid(EDIT::ErodeHeightBrush), "Erode", "erode_terrain.tga"},
        {"VertexPushHeight", typeid(EDIT::VertexPushBrush), "Vertex Push", "set_height.tga"},
        {"TerrainMakePath", typeid(EDIT::MakePathBrush), "Make Path Tool", "set_height.tga"},
        {"TerrainRamp", typeid(EDIT::TerrainRampBrush), "Ramp Tool", "ramp.tga"},
    };
    for (const Case& c : aCases)
    {
        Activate(c.szType, 400, 0, 70);
        ASSERT_NE(m_pEditor->m_pCurrentBrush.Get(), nullptr) << c.szType;
        const EDIT::IEditBrush& brush = *m_pEditor->m_pCurrentBrush.Get();
        // typeid on a reference to a polymorphic object gives its real type, so a brush of a
        // derived class fails here where dynamic_cast would accept it.
        EXPECT_TRUE(typeid(brush) == c.brush) << c.szType;
        EXPECT_EQ(Kesh::Vars::EditorState_StatusText2.m_sValue, c.szText2);
        EXPECT_EQ(Kesh::Vars::EditorState_StatusIcon2.m_sValue, std::string("CommonAssets/UI/editor/status/") + c.szIcon);
        Mouse(kMouseMove, 3000, 3000);
        Vell::GrBegin(2, 1, 0);
        Vell::GrEnd();
        m_pEditor->Update();
        EXPECT_GT(Vell::GrGetInfo().nVertices, 0) << c.szType;
    }
    // Read after the loop, so it tests the ramp tool, the last one activated.
    EXPECT_EQ(Kesh::Vars::EditorState_StatusText3.m_sValue, "Brush Size 400");
}

} // namespace
