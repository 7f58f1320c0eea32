// Terrain edit operations over their covered rectangles, and the raster helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "edRaster.h"
#include "edTerrainOps.h"
#include "edTestWorld.h"

namespace {

using ed_test::EditorWorld;
using Tamb::Box;
using Tamb::Point;

// The expected numbers rest on a map of 6400 units a side: 65 x 65 height samples and 64 x 64 type
// cells, 100 units apart.
class TerrainOpsTest : public EditorWorld
{
protected:
    // Takes over the op: it is released here, so callers pass a fresh one and must not use it
    // again.
    EDIT::OpCoverage Coverage(EDIT::IEditOp* p)
    {
        EDIT::OpCoverage c;
        EXPECT_TRUE(EDIT::GetOpCoverage(p, c));
        p->Release();
        return c;
    }
    uint16_t* H() { return m_pTerrain->GetHeightMap(); }
    uint8_t* T() { return m_pTerrain->GetTypeMap(); }
};

TEST_F(TerrainOpsTest, BoxesCoverTheirSamplesAndCells)
{
    const uint16_t* h = H();
    const uint8_t* t = T();
    // Heights include the sample at or below the far edge, while a cell that starts at the far
    // edge is left out: 250 gives sample 2 and x1 = 3, but for types 300 leaves cell 3 out and x1
    // is 3 again. A box of no size at 300 still takes cell 3. The far edge at 9000 is cut to 6400,
    // which is sample 64 for heights and the end of cell 63 for types.
    struct Row
    {
        bool bHeights;
        Box box;
        int32_t x0, x1; // covered columns x0 .. x1 - 1 (rows alike)
    } rows[] = {
        {true, Box(Point(150, 150), Point(250, 250)), 1, 3},
        {false, Box(Point(150, 150), Point(250, 250)), 1, 3},
        {false, Box(Point(100, 100), Point(300, 300)), 1, 3},
        {false, Box(Point(300, 300), Point(300, 300)), 3, 4},
        {true, Box(Point(6300, 6300), Point(9000, 9000)), 63, 65},
        {false, Box(Point(6300, 6300), Point(9000, 9000)), 63, 64},
    };
    for (const Row& r : rows)
    {
        const EDIT::OpCoverage c = Coverage(r.bHeights ? EDIT::MakeHeightEditOp(h, nullptr, h, nullptr, r.box, 6400, 6400)
                                                       : EDIT::MakeTypeEditOp(t, nullptr, t, nullptr, r.box, 6400, 6400));
        EXPECT_EQ(c.x0, r.x0) << r.box.min.x;
        EXPECT_EQ(c.x1, r.x1) << r.box.min.x;
        EXPECT_EQ(c.y0, r.x0) << r.box.min.x;
        EXPECT_EQ(c.y1, r.x1) << r.box.min.x;
    }
    // Four samples: (1, 1) to (2, 2).
    EDIT::OpCoverage c = Coverage(EDIT::MakeHeightEditOp(h, nullptr, h, nullptr, rows[0].box, 6400, 6400));
    EXPECT_EQ((c.x1 - c.x0) * (c.y1 - c.y0), 4);
}

TEST_F(TerrainOpsTest, PassabilityCoversWholeTiles)
{
    ASSERT_EQ(m_pTerrain->GetBorder(), 0);
    Kesh::FlagGrid* a = m_pTerrain->GetForceImpassableGrid();
    Kesh::FlagGrid* b = m_pTerrain->GetForcePassableGrid();
    // Coverage grows to whole tiles of 128, so 100 to 200 in y still gives 128 rows. In x, an end
    // at 6400 stays within one tile; 6450 on the larger map below reaches a second.
    EDIT::OpCoverage c = Coverage(EDIT::MakePassabilityEditOp(a, b, a, b, Box(Point(100, 100), Point(6400, 200)), 6400, 6400));
    EXPECT_EQ(c.x1 - c.x0, 128);
    EXPECT_EQ(c.y1 - c.y0, 128);
    c = Coverage(EDIT::MakePassabilityEditOp(a, b, a, b, Box(Point(100, 100), Point(6450, 200)), 6400, 6400));
    EXPECT_EQ(c.x1 - c.x0, 128); // the map ends at 6400: the box is cut there first
    c = Coverage(EDIT::MakePassabilityEditOp(a, b, a, b, Box(Point(100, 100), Point(6450, 200)), 12800, 12800));
    EXPECT_EQ(c.x1 - c.x0, 256);
}

TEST_F(TerrainOpsTest, UndoAndRedoRestoreHeightsXorAndTypesExactly)
{
    // The copies have to be taken before the edit, because the script changes the terrain's own
    // arrays.
    std::vector<uint16_t> before(H(), H() + 65 * 65);
    Kesh::HeightXorGrid xorBefore(*m_pTerrain->GetHeightXor());
    // An edit with xor tracking, as the terrain's own edits make it.
    Run("terrain.SetHeightCircle(point(1000, 1000), 200, 600, 3000)");
    std::vector<uint16_t> after(H(), H() + 65 * 65);
    const Box box(Point(0, 0), Point(6400, 6400));
    EDIT::IEditOp* op = EDIT::MakeHeightEditOp(before.data(), &xorBefore, H(), m_pTerrain->GetHeightXor(), box, 6400, 6400);
    Kesh::Realm* r = Kesh::GameSession::GetRealm();
    // Undo writes into the array that was passed as the after state, so Redo can only give the
    // edit back from data the op keeps itself.
    op->Undo(r);
    EXPECT_EQ(std::vector<uint16_t>(H(), H() + 65 * 65), before);
    EXPECT_EQ(m_pTerrain->GetHeightXor()->Hash(), xorBefore.Hash());
    op->Redo(r);
    EXPECT_EQ(std::vector<uint16_t>(H(), H() + 65 * 65), after);
    op->Release();

    // One xor grid given: the xor grid is left alone.
    T()[5 * 64 + 3] = 2;
    // The before state is made backwards: the map already holds 2 at cell (3, 5) and the copy gets
    // 0. The 7 in the xor grid is a mark that has to survive the undo.
    std::vector<uint8_t> types(T(), T() + 64 * 64);
    types[5 * 64 + 3] = 0;
    m_pTerrain->GetTypeXor()->Set(3, 5, 7);
    op = EDIT::MakeTypeEditOp(types.data(), nullptr, T(), m_pTerrain->GetTypeXor(), Box(Point(300, 500), Point(301, 501)),
                              6400, 6400);
    op->Undo(r);
    EXPECT_EQ(T()[5 * 64 + 3], 0);
    EXPECT_EQ(m_pTerrain->GetTypeXor()->Get(3, 5), 7u);
    op->Redo(r);
    EXPECT_EQ(T()[5 * 64 + 3], 2);
    op->Release();
}

TEST_F(TerrainOpsTest, BoxesOutsideOrAtTheFarCornerStayInTheMap)
{
    // Made without the Coverage helper, which expects a covered rectangle; this box has none.
    EDIT::IEditOp* outside = EDIT::MakeHeightEditOp(H(), nullptr, H(), nullptr, Box(Point(-900, -900), Point(-100, -100)),
                                                    6400, 6400);
    EDIT::OpCoverage c;
    EXPECT_FALSE(EDIT::GetOpCoverage(outside, c));
    outside->Undo(Kesh::GameSession::GetRealm());
    outside->Release();
    std::vector<uint16_t> before(H(), H() + 65 * 65);
    // Index 64 * 65 + 64 = 4224 is the last sample. A box of no size on the map's edge must still
    // take it back.
    H()[64 * 65 + 64] = 4000;
    EDIT::IEditOp* corner = EDIT::MakeHeightEditOp(before.data(), nullptr, H(), nullptr,
                                                   Box(Point(6400, 6400), Point(6400, 6400)), 6400, 6400);
    corner->Undo(Kesh::GameSession::GetRealm());
    EXPECT_EQ(H()[64 * 65 + 64], 1000);
    corner->Release();
}

// ---- raster helpers ----

void Add(float w, float& v) { v += w; }

TEST(EditorRaster, ZeroLengthSegmentStampsADisc)
{
    std::vector<float> g(11 * 11, 0.0f);
    // On row 5, column 7 is 200 away and gets 1, column 8 at 300 lies in the falloff and column 9
    // at 400 gets 0. The callback adds, so a cell stamped twice would show 2.
    EDIT::StampSegment(g.data(), 11, 11, 100, Point(500, 500), Point(500, 500), 200, 400,
                       [](float w, float& v, void*) { Add(w, v); }, nullptr, true);
    for (int32_t j = 0; j < 11; ++j)
        for (int32_t i = 0; i < 11; ++i)
        {
            const double d = std::hypot(i * 100 - 500, j * 100 - 500);
            const float v = g[j * 11 + i];
            if (d <= 200)
                EXPECT_EQ(v, 1.0f);
            else if (d >= 400) // at the outer radius the weight is 0
                EXPECT_EQ(v, 0.0f);
            else
                EXPECT_TRUE(v > 0.0f && v < 1.0f) << i << "," << j;
        }
}

TEST(EditorRaster, EqualRadiiGiveFullWeightWithinAndClampNaN)
{
    std::vector<float> g(20 * 3, 0.5f);
    g[20 + 5] = std::numeric_limits<float>::quiet_NaN();
    // Equal radii leave a falloff band of width 0. Along y = 100 the reach is x = 50 to 1550, so
    // columns 1 to 15, where 0.5 + 1 is clamped to 1.
    EDIT::StampSegment(g.data(), 20, 3, 100, Point(300, 100), Point(1300, 100), 250, 250,
                       [](float w, float& v, void*) { v = v + w; }, nullptr, true);
    for (int32_t i = 0; i < 20; ++i)
    {
        const bool bInside = i >= 1 && i <= 15; // the lower corners within 250 of the segment
        EXPECT_EQ(g[20 + i], i == 5 ? 0.0f : bInside ? 1.0f : 0.5f) << i; // a NaN value becomes 0
    }
}

TEST(EditorRaster, LargeDistancesStayExact)
{
    // A cell 70000 units away: the squared distance exceeds 2^32.
    std::vector<float> g(1000, 0.0f);
    EDIT::StampSegment(g.data(), 1000, 1, 100, Point(0, 0), Point(0, 0), 69000, 71000,
                       [](float w, float& v, void*) { v = w; }, nullptr, false);
    // Cell 700 is halfway through the falloff: c = 0.5, and the curve gives 0.25 * 2 = 0.5.
    const float c = 1.0f - float(70000 - 69000) / 2000.0f;
    EXPECT_FLOAT_EQ(g[700], c * c * (3 - 2 * c));
    // Cell 999 is 99900 away. Its square cut to 32 bits would pass for about 37284 units, inside
    // the inner radius, and give 1.
    EXPECT_EQ(g[999], 0.0f);
    EXPECT_EQ(g[690], 1.0f);
}

TEST(EditorRaster, ChangedCellsGrowTheBoxByOneUnitEach)
{
    std::vector<uint16_t> a(10 * 10, 7), b = a;
    Box box;
    EDIT::AddChangedCells(box, a.data(), b.data(), 10, 10);
    EXPECT_TRUE(box.IsEmpty());
    b[5 * 10 + 3] = 8;
    // The far corner is one unit past the near one, not a whole step: with 400 there, a height op
    // would also cover sample 4.
    EDIT::AddChangedCells(box, a.data(), b.data(), 10, 10);
    EXPECT_EQ(box, Box(Point(300, 500), Point(301, 501)));
    // The box is added to, not started again: cell (8, 1) brings 800 to 801 and 100 to 101, joined
    // with what it held.
    b[1 * 10 + 8] = 9;
    EDIT::AddChangedCells(box, a.data(), b.data(), 10, 10);
    EXPECT_EQ(box, Box(Point(300, 100), Point(801, 501)));
}

} // namespace
