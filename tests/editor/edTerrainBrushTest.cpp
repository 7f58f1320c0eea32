// The terrain type, passability and stamp brushes on the flat 65 x 65 map at 1000.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "Kesh/terrain/geTerrain.h"
#include "Tamb/math/mathFixed.h"
#include "Vell/debug/reGr.h"
#include "edBrushFiles.h"
#include "edStampBrush.h"
#include "edTypeBrushes.h"

namespace {

using namespace ed_test;
using namespace Tamb::Terminal;
using Tamb::Point;
namespace V = Kesh::Vars;

constexpr int32_t vkAlt = 0x12;
using EDIT::vkControl;
using EDIT::vkSpace;

class TerrainBrushTest : public BrushFileWorld
{
protected:
    // The images must be on disk before LoadBrushImages reads them. The tests then pick them by
    // number: pattern 1 is the default, pattern 2 the dim one.
    void SetUp() override
    {
        BrushFileWorld::SetUp();
        PutFile(szPatterns, "default.tga", GreyTga(2, 2, 0));
        PutFile(szPatterns, "dim.tga", GreyTga(2, 2, 50));
        m_pEditor->LoadBrushImages();
    }
    uint8_t Type(int32_t x, int32_t y) const { return m_pTerrain->GetTypeMap()[y * m_pTerrain->GetTMapWidth() + x]; }
    void FillTypes(uint8_t u)
    {
        std::fill_n(m_pTerrain->GetTypeMap(), m_pTerrain->GetTMapWidth() * m_pTerrain->GetTMapHeight(), u);
    }
    // Counts over the whole type map, so a test can also notice paint that landed far from the
    // stroke.
    int32_t CountType(uint8_t u) const
    {
        const int32_t n = m_pTerrain->GetTMapWidth() * m_pTerrain->GetTMapHeight();
        return int32_t(std::count(m_pTerrain->GetTypeMap(), m_pTerrain->GetTypeMap() + n, u));
    }
    // The types and the pattern are global editor values and are set before the brush is
    // activated, so that it starts with them.
    void TypeBrush(int32_t nHorizontal, int32_t nVertical, int32_t nPattern = 1, int32_t nSize = 300)
    {
        V::EditorState_BrushHorizontalTerrainType.m_nValue = nHorizontal;
        V::EditorState_BrushVerticalTerrainType.m_nValue = nVertical;
        V::EditorState_BrushPattern.m_nValue = nPattern;
        Activate("TerrainType", nSize);
    }
};

TEST_F(TerrainBrushTest, OneTypeIndexAndTheFullPatternPaintEveryCoveredCell)
{
    // The single entry, 7, is not what gets painted: the covered cells take type 2 from the
    // brush's own setting.
    ASSERT_EQ(Run("edTerrainTypeIndices = { 7 }"), "");
    TypeBrush(2, 2);
    const uint32_t uBefore = m_pTerrain->HashGrids();
    Stroke({{2000, 2000}, {3000, 2000}});
    EXPECT_EQ(Type(20, 20), 2);
    EXPECT_EQ(Type(30, 20), 2);
    // Row 23 is 300 units from the segment, exactly the brush's size, and still painted; the limit
    // is included.
    EXPECT_EQ(Type(25, 23), 2);
    EXPECT_EQ(Type(25, 24), 0); // 400 from the segment
    EXPECT_EQ(Type(15, 20), 0);
    EXPECT_EQ(Run("local u = editor.GetQueues() return u[1]"), "Terrain Type Edit");
    EXPECT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(CountType(2), 0);
    EXPECT_EQ(m_pTerrain->HashGrids(), uBefore);
}

TEST_F(TerrainBrushTest, NothingPaintsWithoutIndicesOnAClickOrUnderADarkPattern)
{
    TypeBrush(2, 2);
    Stroke({{2000, 2000}, {3000, 2000}}); // no "edTerrainTypeIndices" yet
    ASSERT_EQ(Run("edTerrainTypeIndices = {}"), "");
    Stroke({{2000, 2000}, {3000, 2000}});
    ASSERT_EQ(Run("edTerrainTypeIndices = { 1, 2, 3 }"), "");
    Stroke({{2000, 2000}}); // a click adds no weight
    // Pattern 2 reads 50: with three indices a cell needs 64 less its weight above 1, which one
    // pass does not give; the full pattern paints at once.
    TypeBrush(2, 2, 2);
    Stroke({{2000, 2000}, {3000, 2000}});
    // One count serves for all four strokes above, since none of them may leave a cell of type 2.
    EXPECT_EQ(CountType(2), 0);
    TypeBrush(2, 2, 1);
    // The same three indices with pattern 1: a stroke of just 50 units is enough, so it was the
    // pattern and not the indices that held the paint back.
    Stroke({{2000, 2000}, {2050, 2000}});
    EXPECT_GT(CountType(2), 0);
}

TEST_F(TerrainBrushTest, CtrlPaintsOnlyOverTheTypeUnderThePress)
{
    ASSERT_EQ(Run("edTerrainTypeIndices = { 1 }"), "");
    FillTypes(1);
    // Row 20 gets type 3 from column 18 to 24 and type 1 from there to 39, on a map otherwise of
    // type 1. The press at column 20 therefore picks type 3.
    for (int32_t x = 18; x < 40; ++x)
        m_pTerrain->GetTypeMap()[20 * m_pTerrain->GetTMapWidth() + x] = x < 25 ? 3 : 1;
    TypeBrush(2, 2);
    Key(vkControl, true);
    Stroke({{2000, 2000}, {3000, 2000}});
    Key(vkControl, false);
    EXPECT_EQ(Type(22, 20), 2);
    EXPECT_EQ(Type(27, 20), 1);
    EXPECT_EQ(Type(25, 21), 1);
    // All seven cells of type 3 lie within the brush's reach and have to be repainted, while the
    // type 1 cells beside them stay.
    EXPECT_EQ(CountType(3), 0);
}

TEST_F(TerrainBrushTest, SteepGroundTakesTheVerticalTypeBeyondTheThreshold)
{
    ASSERT_EQ(Run("edTerrainTypeIndices = { 1 }"), "");
    // 60 degrees: 173.2 units up per 100 along x, the normal's z 0.5 everywhere.
    for (int32_t y = 0; y < 65; ++y)
        for (int32_t x = 0; x < 65; ++x)
            m_pTerrain->GetHeightMap()[y * 65 + x] = uint16_t(1000 + 1732 * x / 10);
    // The normal's z of 0.5 is below 0.7, so the ground counts as steep and takes the vertical
    // type 3. It is above 0.4, so with that threshold the horizontal type 2 is used.
    for (auto [fThreshold, nExpected] : {std::pair{0.7f, 3}, {0.4f, 2}})
    {
        V::const_VerticalTextureZThreshold.m_fValue = fThreshold;
        // Clears the paint of the round before, which could otherwise be taken for this one's.
        FillTypes(0);
        TypeBrush(2, 3);
        m_pEditor->Reload(true); // the threshold is taken when the brush is made
        Stroke({{2000, 2000}, {3000, 2000}});
        EXPECT_EQ(Type(25, 20), nExpected) << fThreshold;
    }
}

TEST_F(TerrainBrushTest, TypeStepsWrapAtTheLastType)
{
    // The steps wrap at the number of types loaded, so the table is filled with 64 of them: after
    // 63 comes 0, and before 0 comes 63.
    std::string s = "TerrainTextures = {";
    for (int i = 0; i < 64; ++i)
        s += "{ name = 'T" + std::to_string(i) + "' },";
    ASSERT_EQ(Run((s + "}").c_str()), "");
    Kesh::LoadTerrainTypes(L);
    TypeBrush(5, 0);
    m_pEditor->Reload(true);
    EXPECT_EQ(Run("return editor.GetNextTerrainType(false), editor.GetPrevTerrainType(false)"), "6,4");
    for (auto [nType, szExpected] : {std::pair{63, "0,62"}, {0, "1,63"}})
    {
        m_pEditor->m_State.BrushHorizontalTerrainType = nType;
        EXPECT_EQ(Run("return editor.GetNextTerrainType(false), editor.GetPrevTerrainType(false)"), szExpected);
    }
    // The flag true asks for the vertical type, which is 0 here, so the next is 1. The number 1 is
    // no boolean and gives nil with one Lua error.
    EXPECT_EQ(Run("return editor.GetNextTerrainType(true)"), "1");
    EXPECT_EQ(Run("return editor.GetNextTerrainType(1)"), "nil");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
    Activate("TerrainChangeHeight");
    // With a brush that has no terrain types active, both functions answer 0.
    EXPECT_EQ(Run("return editor.GetNextTerrainType(false), editor.GetPrevTerrainType(false)"), "0,0");
}

TEST_F(TerrainBrushTest, PassabilityModesMarkAndClearTheOverrides)
{
    Kesh::FlagGrid* pImpassable = m_pTerrain->GetForceImpassableGrid();
    Kesh::FlagGrid* pPassable = m_pTerrain->GetForcePassableGrid();
    const int32_t b = m_pTerrain->GetBorder();
    // Passability cells are 50 units wide and start at the map's border, so the border is taken
    // off first. World positions 3000 and 3400 are eight cells apart.
    auto cell = [b](int32_t w) { return (w - b) / 50; };
    Activate("Passability", 400);
    EXPECT_EQ(Run("return editor.PassBrushGetWorkMode()"), "2");
    const uint32_t uBefore = m_pTerrain->HashGrids();
    Stroke({{3000, 3000}, {3100, 3000}});
    EXPECT_EQ(pImpassable->Get(cell(3000), cell(3000)), 1u);
    EXPECT_FALSE(m_pTerrain->IsPassable(Point(3000, 3000), 1));
    EXPECT_EQ(pImpassable->Get(cell(3000), cell(3400)), 0u); // 400 away, beyond the inner radius
    EXPECT_EQ(Run("local u = editor.GetQueues() return u[1]"), "Passability Edit");
    EXPECT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(pImpassable->Get(cell(3000), cell(3000)), 0u);
    EXPECT_EQ(m_pTerrain->HashGrids(), uBefore);

    // Mode 1 marks cells as passable, mode 2 as impassable, and mode 3 clears both marks. The
    // three clicks on one spot go through them in turn, and in the end neither grid may hold it.
    ASSERT_EQ(Run("editor.PassBrushSetWorkMode(1)"), "");
    Stroke({{2000, 2000}});
    EXPECT_EQ(pPassable->Get(cell(2000), cell(2000)), 1u);
    ASSERT_EQ(Run("editor.PassBrushSetWorkMode(2)"), "");
    Stroke({{2000, 2000}});
    // The fraction is dropped, so 3.5 selects mode 3, as the query below confirms.
    ASSERT_EQ(Run("editor.PassBrushSetWorkMode(3.5)"), "");
    Stroke({{2000, 2000}});
    EXPECT_EQ(pPassable->Get(cell(2000), cell(2000)), 0u);
    EXPECT_EQ(pImpassable->Get(cell(2000), cell(2000)), 0u);
    EXPECT_EQ(Run("return editor.PassBrushGetWorkMode()"), "3");
    EXPECT_EQ(Run("return editor.PassBrushSetWorkMode()"), "nil");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
}

// ---- the stamp brush ----

// Screen pixels: a tenth of the world's x and y.
bool TenthProjector(const Point& p, int32_t out[2])
{
    // World (3000, 3000) lands on pixel (300, 300). A drag of 640 units is then 64 pixels, which
    // lets the tests state pixel moves in world units.
    out[0] = p.x / 10;
    out[1] = p.y / 10;
    return true;
}

class StampBrushTest : public TerrainBrushTest
{
protected:
    void SetUp() override
    {
        TerrainBrushTest::SetUp();
        // The projector is global and stays set until TearDown takes it away, so that other
        // fixtures do not inherit it.
        EDIT::SetScreenProjector(&TenthProjector);
        PutFile(szStamps, "full.raw", Raw({65535, 65535, 65535, 65535}));
        PutFile(szStamps, "ramp.tga", Tga(2, 2, 8, {0, 255, 0, 255}));
        m_pEditor->LoadBrushImages();
    }
    void TearDown() override
    {
        EDIT::SetScreenProjector(nullptr);
        TerrainBrushTest::TearDown();
    }
    // Activates the stamp with a size of 400, though the radius then comes from the drag. The
    // result is null if another brush is active, which is why the first test asserts on it.
    EDIT::ZBrush* Stamp(int32_t nHeightScale, int32_t nBase = 0, int32_t nTexture = 1)
    {
        V::EditorState_BrushPattern.m_nValue = nTexture;
        Activate("ZBrush", 400, nHeightScale, nBase);
        return dynamic_cast<EDIT::ZBrush*>(m_pEditor->m_pCurrentBrush.Get());
    }
    std::vector<uint16_t> Heights() const
    {
        return std::vector<uint16_t>(m_pTerrain->GetHeightMap(), m_pTerrain->GetHeightMap() + 65 * 65);
    }
};

TEST_F(StampBrushTest, AClickStampsASquareOfOneHundredUnitsAndUndoes)
{
    EDIT::ZBrush* z = Stamp(1000);
    ASSERT_NE(z, nullptr);
    const uint32_t uBefore = m_pTerrain->HashGrids();
    Stroke({{3000, 3000}});
    // A click has no drag length, so the radius takes its smallest value of 50, a stamp 100 units
    // wide.
    EXPECT_EQ(z->m_nRadius, 50);
    EXPECT_EQ(z->m_nSin, 0);
    // The texture is 2 texels of 100 units, so a stamp 100 units wide is half its natural size and
    // adds 1000 x 0.5. Neighbouring samples lie two texels apart at this size, so 29 and 31 fall
    // off the texture.
    EXPECT_EQ(Height(30, 30), 1500); // half the stamp's side over the full texture's height
    EXPECT_EQ(Height(31, 30), 1000);
    EXPECT_EQ(Height(29, 30), 1000);
    EXPECT_EQ(V::EditorState_StatusText3.m_sValue, "Size 1.0m, Min Height 10.0m, Max Height 15.0m");
    EXPECT_EQ(Run("local u = editor.GetQueues() return u[1]"), "Height Edit");
    EXPECT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(Heights(), std::vector<uint16_t>(65 * 65, 1000));
    EXPECT_EQ(m_pTerrain->HashGrids(), uBefore);
}

TEST_F(StampBrushTest, DraggingSizesAndTurnsTheStamp)
{
    EDIT::ZBrush* z = Stamp(440);
    // The ground is raised before the press, since the stamp is drawn over the heights found at
    // that moment.
    std::fill_n(m_pTerrain->GetHeightMap(), 65 * 65, uint16_t(1200));
    Mouse(kMouseLButtonDown, 3000, 3000);
    Mouse(kMouseMove, 3500, 3000);
    EXPECT_EQ(z->m_nRadius, 500);
    // Five samples per texel over 2 x 2 texels, samples 25 to 30 of both axes the full height:
    // 1200 + 440 x 5.
    EXPECT_EQ(V::EditorState_StatusText3.m_sValue, "Size 10.0m, Min Height 12.0m, Max Height 34.0m");
    Mouse(kMouseMove, 4000, 3000);
    EXPECT_EQ(z->m_nRadius, 1000);
    EXPECT_EQ(z->m_nAngle - z->m_nRefAngle, 0);
    // The cursor goes from straight right of the centre to straight along y at the same distance.
    // The radius stays 1000 and the turn is 5400, or 90 degrees, with 4096 standing for a sine of
    // 1.
    Mouse(kMouseMove, 3000, 4000);
    EXPECT_EQ(z->m_nRadius, 1000);
    EXPECT_EQ(z->m_nAngle - z->m_nRefAngle, 5400);
    EXPECT_EQ(z->m_nSin, 4096);
    EXPECT_EQ(z->m_nCos, 0);
    // CTRL moves the stamp with the cursor, its size and turn kept.
    Key(vkControl, true);
    // The cursor moves by (500, 200) from its last place, and the centre goes from (3000, 3000) to
    // (3500, 3200) by the same amount, not to the cursor itself.
    Mouse(kMouseMove, 3500, 4200);
    Key(vkControl, false);
    EXPECT_EQ(z->m_ptCentre.x, 3500);
    EXPECT_EQ(z->m_ptCentre.y, 3200);
    EXPECT_EQ(z->m_nRadius, 1000);
    EXPECT_EQ(z->m_nAngle - z->m_nRefAngle, 5400);
    Mouse(kMouseLButtonUp, 3500, 4200);
    // The old places of the stamp are back to the ground of the press, the new one stamped.
    EXPECT_EQ(Height(25, 30), 1200);
    EXPECT_GT(Height(35, 32), 1200);
    EXPECT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(Heights(), std::vector<uint16_t>(65 * 65, 1200));
}

TEST_F(StampBrushTest, TheCursorOutlinesTheStampWhileDrawing)
{
    Stamp(1000);
    // An empty Begin and End pair first resets the recorded primitive. What GrGetInfo returns
    // after Update is then either the last side drawn or 0 vertices if there was no outline.
    auto lastSide = [&] {
        Vell::GrBegin(2, 1, 0);
        Vell::GrEnd();
        m_pEditor->Update();
        return Vell::GrGetInfo();
    };
    EXPECT_EQ(lastSide().nVertices, 0); // no stroke, no outline
    Mouse(kMouseLButtonDown, 3000, 3000);
    Mouse(kMouseMove, 4000, 3000);
    const Vell::GrInfo g = lastSide();
    // The side from corner (-r, r) back to (-r, -r): (2000 + 50) / 100 + 1 points, in metres, 100
    // units over the ground.
    ASSERT_EQ(g.nVertices, 21);
    // The corner is 1000 units from the centre (3000, 3000) each way: 20 m and 40 m. The ground at
    // 10 m plus the lift of 100 units gives 11 m.
    EXPECT_FLOAT_EQ(g.pVertices[0], 20.0f);
    EXPECT_FLOAT_EQ(g.pVertices[1], 40.0f);
    EXPECT_FLOAT_EQ(g.pVertices[2], 11.0f);
    // The stride counts floats, so 20 strides lead to the last of the 21 points.
    const float* pLast = g.pVertices + 20 * g.nStride;
    EXPECT_FLOAT_EQ(pLast[0], 20.0f);
    EXPECT_FLOAT_EQ(pLast[1], 20.0f);
    Mouse(kMouseLButtonUp, 4000, 3000);
    EXPECT_EQ(lastSide().nVertices, 0);
}

TEST_F(StampBrushTest, AltDragSetsTheHeightByTheSquareOfTheMove)
{
    // Moving up raises the scale and moving down lowers it by the same 1023. The second case ends
    // at -23, as the scale may go below zero and is not stopped there.
    for (auto [nDy, nExpected] : {std::pair{-640, 1000 + 1023}, {640, 1000 - 1023}})
    {
        EDIT::ZBrush* z = Stamp(1000);
        Mouse(kMouseLButtonDown, 3000, 3000);
        Mouse(kMouseMove, 3500, 3000);
        Key(vkAlt, true);
        // A move on the spot with ALT down comes first, so the next one is a clean 64 pixels from
        // a position already seen with the key held.
        Mouse(kMouseMove, 3500, 3000);
        Mouse(kMouseMove, 3500, 3000 + nDy); // 64 pixels
        Key(vkAlt, false);
        EXPECT_EQ(z->m_nHeightScale, nExpected) << nDy;
        EXPECT_EQ(z->m_nRadius, 500) << nDy; // the drag with ALT resizes nothing
        Mouse(kMouseLButtonUp, 3500, 3000 + nDy);
    }
}

TEST_F(StampBrushTest, SpaceDistortsFromSeededNoiseWithinTheStamp)
{
    // The ramp is used because a uniform texture reads the same wherever it is sampled, and
    // distortion would not show inside it.
    EDIT::ZBrush* z = Stamp(2000, 0, 2);
    // A fixed seed makes the noise the same on each run.
    z->m_pRandom->SeedInt(7);
    Mouse(kMouseLButtonDown, 3000, 3000);
    Mouse(kMouseMove, 4000, 3000);
    const std::vector<uint16_t> plain = Heights();
    Key(vkSpace, true);
    Mouse(kMouseMove, 4000, 3000);
    // The cursor moves along x alone, so just the x distortion may change. The radius also has to
    // stay at 1000: at 1500 the stamp would reach beyond the 10 samples allowed for below.
    Mouse(kMouseMove, 4500, 3000);
    Key(vkSpace, false);
    EXPECT_TRUE(z->m_bNoiseReady);
    EXPECT_NE(z->m_fDistortX, 0.0f);
    EXPECT_EQ(z->m_fDistortY, 0.0f);
    const std::vector<uint16_t> distorted = Heights();
    EXPECT_NE(distorted, plain);
    // Only samples under the stamp move.
    for (int32_t y = 0; y < 65; ++y)
        for (int32_t x = 0; x < 65; ++x)
            if (std::abs(x - 30) > 10 || std::abs(y - 30) > 10)
            {
                ASSERT_EQ(distorted[size_t(y * 65 + x)], 1000) << x << "," << y;
            }
    Mouse(kMouseLButtonUp, 4500, 3000);
    EXPECT_EQ(Run("return editor.Undo()"), "true");
    EXPECT_EQ(Heights(), std::vector<uint16_t>(65 * 65, 1000));
}

} // namespace

// Sets the brush's fields directly and calls Apply without any mouse input, then works out every
// sample of the map with plain scalar code. The comparison is exact, so the float operations below
// have to keep their order.
TEST_F(StampBrushTest, TurnedStampsGiveEverySampleAsTheSampleBySampleRule)
{
    EDIT::ZBrush* z = Stamp(1000);
    ASSERT_NE(z, nullptr);
    Kesh::HeightXorGrid* pXor = m_pTerrain->GetHeightXor();
    ASSERT_NE(pXor, nullptr);
    // Texture sides below and above a row of lanes, turns of every quadrant, steps that saturate
    // at both ends, stamps cut by the map's edges.
    struct Case { int32_t nSide, nAngle, nRadius, x, y, nScale, nBase; };
    const Case aCases[] = {{16, 1800, 1600, 3200, 3200, 3000, 0},      {37, 7777, 2000, 3000, 3300, 900, 20000},
                           {3, 5400, 900, 3300, 3100, 2500, 100},       {37, -3000, 2400, 600, 6200, 200000, 0},
                           {16, 15000, 2200, 6100, 500, 200000, 65535}, {37, 0, 1900, 3150, 3250, -4000, 30000}};
    for (const Case& c : aCases)
    {
        std::vector<uint16_t> raw(size_t(c.nSide) * c.nSide);
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = uint16_t((i * 7919 + 13) % 65536);
        EDIT::BrushImage tex;
        ASSERT_EQ(tex.LoadBytes(raw.data(), raw.size() * 2, EDIT::BrushImage::kRaw), nullptr);
        uint16_t* pMap = m_pTerrain->GetHeightMap();
        for (int32_t k = 0; k < 65 * 65; ++k)
        {
            // Snapshot heights run from 1000 to 1499, while the map holds 7 and the xor grid 5.
            // Samples that Apply leaves alone can thus be told from those it sets back to the
            // snapshot.
            z->m_pSnapshot[k] = uint16_t(1000 + (k * 37) % 500);
            pMap[k] = 7;
            pXor->Set(k % 65, k / 65, 5);
        }
        z->m_pTexture = &tex;
        z->m_nRadius = c.nRadius;
        z->m_ptCentre = Point(c.x, c.y);
        z->m_nHeightScale = c.nScale;
        z->m_nBaseLevel = c.nBase;
        z->m_nDistortDistance = 0;
        Tamb::SinCos(c.nAngle, z->m_nSin, z->m_nCos);
        // Half the side of the upright box around the turned square. For a quarter turn, sine 4096
        // and cosine 0, a radius of 900 gives 900; at angles between the quarters the box is
        // larger than the stamp. The product is taken in 64 bits.
        const int32_t he = int32_t((int64_t(c.nRadius) * (std::abs(z->m_nSin) + std::abs(z->m_nCos)) + 2048) / 4096);
        z->m_changed = Tamb::Box(Point(c.x - he, c.y - he), Point(c.x + he, c.y + he));
        z->Apply();

        // The rule sample by sample: the turned texture's bilinear sample (only the neighbours
        // that exist blend), its step truncated and the height saturated.
        const float m = float(2 * int64_t(c.nRadius)) / float(uint64_t(c.nSide) * 100), o = (1.0f / 4096.0f) / m;
        // The factor m is the stamp's size over the texture's natural 100 units per texel. With
        // side 16 and radius 1600 it is 3200 / 1600 = 2, so at scale 3000 a full texel adds 6000
        // units.
        const float cx = float(c.x) * 0.01f, cy = float(c.y) * 0.01f, gain = float(c.nScale) * m / 65535.0f;
        const float fS = float(z->m_nSin), fC = float(z->m_nCos), fSide = float(c.nSide);
        auto texel = [&](int64_t x, int64_t y) { return float(raw[size_t(y * c.nSide + x)]); };
        // The box is cut to samples 0 to 64. Division truncates towards zero, so small negative
        // edges already become 0 and larger ones are caught by max.
        const int32_t x0 = std::max((c.x - he) / 100, 0), x1 = std::min((c.x + he) / 100, 64);
        const int32_t y0 = std::max((c.y - he) / 100, 0), y1 = std::min((c.y + he) / 100, 64);
        int32_t nLow = 65535, nHigh = 0, nStamped = 0;
        for (int32_t y = 0; y < 65; ++y)
            for (int32_t x = 0; x < 65; ++x)
            {
                // Three outcomes are possible: outside the box the map keeps its 7, inside the box
                // but off the texture it gets the snapshot height, and on the texture the snapshot
                // plus a step.
                const bool bIn = x >= x0 && x <= x1 && y >= y0 && y <= y1;
                int32_t q = bIn ? z->m_pSnapshot[y * 65 + x] : 7;
                const float ry = float(y) - cy, rx = float(x) - cx;
                // Turns the sample back into the texture's own axes around the stamp's centre and
                // then moves the origin to the texture's corner.
                const float u = (ry * fS + rx * fC) * o + fSide / 2.0f, v = (ry * fC - rx * fS) * o + fSide / 2.0f;
                if (bIn && u >= 0.0f && u <= fSide - 1.0f && v >= 0.0f && v <= fSide - 1.0f)
                {
                    const int64_t iu = int64_t(u), iv = int64_t(v);
                    // On the last texel there is no next one. The index is held at the edge, where
                    // the fraction is 0 and the second texel has no weight.
                    const int64_t iu1 = std::min<int64_t>(iu + 1, c.nSide - 1), iv1 = std::min<int64_t>(iv + 1, c.nSide - 1);
                    const float fu = u - float(iu), fv = v - float(iv);
                    const float a = texel(iu, iv) + (texel(iu1, iv) - texel(iu, iv)) * fu;
                    const float b = texel(iu, iv1) + (texel(iu1, iv1) - texel(iu, iv1)) * fu;
                    // Texels under the base level give a negative step and lower the ground. With
                    // base 65535 no step is positive, and a scale of 200000 drives most heights to
                    // 0.
                    const float d = (a + (b - a) * fv - float(c.nBase)) * gain;
                    // The step is limited before the cast, as converting a float outside the
                    // integer's range is undefined. The cast cuts towards zero and the sum is then
                    // held to 16 bits.
                    q = int32_t(std::clamp<int64_t>(int64_t(std::clamp(d, -1e9f, 1e9f)) + q, 0, 65535));
                    ++nStamped;
                }
                if (bIn)
                {
                    // Lowest and highest are taken over the whole box, including samples the
                    // texture does not touch.
                    nLow = std::min(nLow, q);
                    nHigh = std::max(nHigh, q);
                }
                ASSERT_EQ(pMap[y * 65 + x], q) << "angle " << c.nAngle << " at " << x << "," << y;
                // The xor grid is cleared throughout the box, even where the height is just the
                // snapshot, and keeps its 5 outside.
                ASSERT_EQ(pXor->Get(x, y), bIn ? 0u : 5u) << "angle " << c.nAngle << " at " << x << "," << y;
            }
        // Makes sure that each case really stamps some samples and does not agree merely because
        // the texture missed the map.
        EXPECT_GT(nStamped, 8) << c.nAngle;
        EXPECT_EQ(z->m_nLowest, nLow) << c.nAngle;
        EXPECT_EQ(z->m_nHighest, nHigh) << c.nAngle;
        // The texture is local to this round, so the brush must not keep a pointer to it.
        z->m_pTexture = nullptr;
    }
    // Leaves the map with the snapshot's heights instead of the last case's mix of stamped samples
    // and 7s.
    std::copy_n(z->m_pSnapshot, 65 * 65, m_pTerrain->GetHeightMap());
}
