// The placement brush with a fixed stroke clock: the grid it lays, what it replaces and keeps,
// its ranges and terrain-type limit, and the noise behind it.
#include <gtest/gtest.h>

#include <set>

#include "edObjectWorld.h"
#include "edPlaceBrush.h"

namespace {

using ed_test::EditorObjectWorld;
using Tamb::Point;
namespace V = Kesh::Vars;

// Strokes known spots of the map and compares the crates that appear; with the clock held at one
// value, the same stroke gives the same layout. SetUp installs the clock before the first stroke,
// and Use sets the class list and density before it activates the brush. Layout and Count then
// read the map back, while undo and redo run through the script. The last test needs no world and
// checks the noise table and the draw directly.
int32_t FixedClock() { return 4242; }

class EditorPlaceBrushTest : public EditorObjectWorld
{
protected:
    void SetUp() override
    {
        EditorObjectWorld::SetUp();
        EDIT::SetPlacementClock(&FixedClock);
        ASSERT_EQ(Run(R"(
            function Crate.EditorCanPlace() return true end
            function ClassDescendantsList() return {} end)"),
                  "");
        Use("Crate");
    }
    void TearDown() override
    {
        // The setter is a free function, not tied to this fixture, so FixedClock would stay
        // installed after the test unless it is cleared.
        EDIT::SetPlacementClock(nullptr);
        EditorObjectWorld::TearDown();
    }
    void Use(const char* szClasses, int32_t nDensity = 400, int32_t nSize = 1000)
    {
        V::EditorState_ObjClassList.m_sValue = szClasses;
        V::EditorState_BrushObjectsDensity.m_nValue = nDensity;
        Activate("PlaceObjects", nSize);
    }
    // Ordered by x, then y. Two crates at one spot count once, so tests compare a plain object
    // count as well.
    std::set<std::pair<int32_t, int32_t>> Layout()
    {
        std::set<std::pair<int32_t, int32_t>> s;
        for (Kesh::GameObject* p : Find("Crate"))
            s.insert({p->GetPos().x, p->GetPos().y});
        return s;
    }
};

TEST_F(EditorPlaceBrushTest, OneSeedOneLayoutAndASpotPaintedTwicePlacesOnce)
{
    Stroke({Point(3000, 3000)});
    const auto once = Layout();
    ASSERT_GT(once.size(), 10u);
    EXPECT_EQ(EDIT::LiveObjects(m_pEditor->m_LastPlaced).size(), once.size());
    // Only the first result of GetQueues, the undo list, reaches table.concat. The text has no
    // '|', so one entry holds both operations and a single Undo takes back the stroke.
    EXPECT_EQ(Run("return table.concat(editor.GetQueues(), '|')"), "Delete Objects, Place Objects");
    ASSERT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(Count("Crate"), 0u);
    Stroke({Point(3000, 3000), Point(3000, 3000), Point(3000, 3000)});
    EXPECT_EQ(Layout(), once);
    ASSERT_EQ(Run("return editor.Undo()"), "true");
    ASSERT_EQ(Run("return editor.Redo()"), "true");
    EXPECT_EQ(Layout(), once);
    for (Kesh::GameObject* p : Find("Crate"))
    {
        EXPECT_TRUE(p->m_uGameFlags & Kesh::gofPermanent);
        EXPECT_EQ(p->m_nScale, 100);
        EXPECT_EQ(Point::Dist(p->GetPos(), Point(3000, 3000)) <= 1100, true);
    }
}

TEST_F(EditorPlaceBrushTest, ExistingObjectsAreKeptAtGridPointsAndReplacedElsewhere)
{
    Stroke({Point(3000, 3000)});
    const auto layout = Layout();
    ASSERT_EQ(Run("return editor.Undo()"), "true");
    // One crate in the cell of a grid point, one in a painted cell that has none.
    const auto first = *layout.begin();
    // Rounding down and adding 1 puts the crate near the corner of the grid point's 100-unit cell:
    // 2345 becomes 2301.
    Kesh::GameObject* kept = Put("Crate", first.first / 100 * 100 + 1, first.second / 100 * 100 + 1);
    std::set<std::pair<int32_t, int32_t>> cells;
    for (auto [x, y] : layout)
        cells.insert({x / 100, y / 100});
    // Cell (30, 30) must hold no grid point, or the crate put there would be kept rather than
    // replaced.
    ASSERT_FALSE(cells.count({30, 30}));
    Put("Crate", 3050, 3050);
    Put("Rock", 3060, 3050);
    const Kesh::Handle hKept = kept->m_hHandle;
    Stroke({Point(3000, 3000)});
    Kesh::Handle h = hKept;
    // The handle still resolves to the same pointer, so the crate itself stayed and was not
    // swapped for a new one.
    EXPECT_EQ(Kesh::ResolveHandle(h), kept);
    EXPECT_EQ(Count("Crate"), layout.size());
    EXPECT_EQ(Count("Crate", Tamb::Box({3000, 3000}, {3100, 3100})), 0u);
    EXPECT_EQ(Count("Rock"), 1u);
    for (Kesh::GameObject* p : Find("Crate"))
        EXPECT_TRUE(p->m_uEnumFlags & Kesh::efVisible);
    // Undo brings back the two that stood there; the kept one was in both operations.
    ASSERT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(Count("Crate"), 2u);
    EXPECT_EQ(Count("Crate", Tamb::Box({3000, 3000}, {3100, 3100})), 1u);
}

TEST_F(EditorPlaceBrushTest, ControlKeepsToTheStartTypeEvenAtTheFarEdge)
{
    // Types 1 left of x = 3000, 0 right of it.
    uint8_t* t = m_pTerrain->GetTypeMap();
    for (int32_t y = 0; y < m_pTerrain->GetTMapHeight(); ++y)
        for (int32_t x = 0; x < m_pTerrain->GetTMapWidth(); ++x)
            t[y * m_pTerrain->GetTMapWidth() + x] = x < 30 ? 1 : 0;
    Key(EDIT::vkControl, true);
    Stroke({Point(2900, 3000)});
    ASSERT_GT(Count("Crate"), 0u);
    // Half a type cell is added, so a crate at x = 2950 already fails.
    for (Kesh::GameObject* p : Find("Crate"))
        EXPECT_LT(p->GetPos().x + 50, 3000) << p->GetPos().x;
    // Points whose type cell lies past the map read the last column and row.
    Stroke({Point(6399, 6399)});
    Key(EDIT::vkControl, false);
    EXPECT_GT(Count("Crate", Tamb::Box({5000, 5000}, {6400, 6400})), 0u);
}

TEST_F(EditorPlaceBrushTest, NothingWithoutClassesOrSpacing)
{
    Put("Crate", 3000, 3000);
    Use("");
    Stroke({Point(3000, 3000)});
    // One crate is left only if the stroke neither deletes the standing one nor places more.
    EXPECT_EQ(Count("Crate"), 1u);
    Use("Crate", 0);
    Stroke({Point(3000, 3000)});
    EXPECT_EQ(Count("Crate"), 1u);
}

TEST_F(EditorPlaceBrushTest, RangesAndBrightness)
{
    // The scale range goes through locals because a Lua call in the middle of a return list gives
    // one value only.
    EXPECT_EQ(Run("editor.SetScaleRange(50, 150) editor.SetRotationRange(0, 360) "
                  "local a, b = editor.GetScaleRange() return a, b, editor.GetRotationRange()"),
              "50,150,0,360");
    Kesh::FindClassInfo(StrID("Crate"))->m_nColorDev = 20;
    Stroke({Point(3000, 3000)});
    std::set<int32_t> scales;
    for (Kesh::GameObject* p : Find("Crate"))
    {
        EXPECT_GE(p->m_nScale, 50);
        EXPECT_LE(p->m_nScale, 149);
        scales.insert(p->m_nScale);
        const int32_t b = p->m_ColorModifier[0];
        // The upper end is exclusive, as for the scale: a deviation of 20 gives 90 up to, but not
        // including, 110.
        EXPECT_GE(b, 90);
        EXPECT_LE(b, 109);
        EXPECT_EQ(p->m_ColorModifier[1], b);
        EXPECT_EQ(p->GetWorldAngle() % 60, 0);
    }
    EXPECT_GT(scales.size(), 3u);
    // Without arguments the scale range returns to 100, and a bound that is not a number reads as
    // 0.
    EXPECT_EQ(Run("editor.SetScaleRange() editor.SetRotationRange(5, 'x') "
                  "local a, b = editor.GetScaleRange() return a, b, editor.GetRotationRange()"),
              "100,100,5,0");
    Kesh::FindClassInfo(StrID("Crate"))->m_nColorDev = 1;
    // The first stroke's crates lie within 1100 of (3000, 3000), so none of them falls into the
    // box checked next.
    Stroke({Point(800, 800)});
    ASSERT_GT(Count("Crate", Tamb::Box({0, 0}, {1500, 1500})), 0u);
    for (Kesh::GameObject* p : Find("Crate", Tamb::Box({0, 0}, {1500, 1500})))
        EXPECT_EQ(p->m_ColorModifier[0], 100);
    // A map attach resets the ranges.
    EXPECT_EQ(Run("editor.SetScaleRange(20, 30) return editor.GetScaleRange()"), "20,30");
    m_pEditor->AttachTerrain(nullptr);
    EXPECT_EQ(Run("return editor.GetScaleRange()"), "100,100");
}

TEST(EditorPlacementNoise, TheTableShiftsTheSignedValue)
{
    EDIT::SeedPlacementNoise(-5);
    const uint32_t t0 = uint32_t(-5);
    // Shifting signed -5 right by 30 gives -1, all ones, where an unsigned shift would give 3. For
    // 5 the shift gives 0 and the xor drops out.
    EXPECT_EQ(EDIT::PlacementNoise[1], 1u + (t0 ^ 0xFFFFFFFFu) * 1812433253u);
    EDIT::SeedPlacementNoise(5);
    EXPECT_EQ(EDIT::PlacementNoise[1], 1u + 5u * 1812433253u);
    // Equal bounds return the bound itself, with no remainder by zero.
    EXPECT_EQ(EDIT::PlacementDraw(7, 7, 12345), 7);
    EXPECT_EQ(EDIT::PlacementDraw(50, 150, 1234), 50 + 34);
    // 0 - 10 as unsigned is 4294967286, so the remainder of 5 is 5 and the result 10 + 5.
    EXPECT_EQ(EDIT::PlacementDraw(10, 0, 5), 15); // an unsigned divisor
}

} // namespace
