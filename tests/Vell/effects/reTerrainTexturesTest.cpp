/*
 * Checks how the terrain renderer turns map edits into texture uploads, normal-map redraws, chunk
 * rebakes and draw operations. The first group calls the rectangle, byte and index rules directly.
 * The second runs on a recording device: the fixture builds a scene over a small ground, and a
 * test then edits the map arrays, reports the changed box and compares the recorded calls, the
 * stored texels or the rebake queue with values worked out by hand. Much of the renderer's state
 * is global, so the order of tear-down and the restoring of changed variables matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Kesh/objects/objPool.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathGrid.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrustum.h"
#include "Vell/scene/reShadowBias.h"
#include "Vell/effects/reTerrainChunks.h"
#include "Vell/effects/reTerrainDraw.h"
#include "Vell/effects/reTerrainTextures.h"
#include "Vell/scene/reSceneCollector.h"
#include "Vell/script/luaRenderer.h"
#include "effects/deferredTestUtil.h"
#include "effects/terrainTestUtil.h"

using namespace Vell;
using deferred_test::Calls;
using terrain_test::Ground;

namespace {

// Corners are in world units, 100 to a map cell: 1200 to 1250 stays inside cell 12, while 1200 to
// 1300 reaches cell 13. Height edits count the far cell in, type edits leave it out.
Tamb::Box WorldBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return Tamb::Box(Tamb::Point(x0, y0), Tamb::Point(x1, y1));
}

// Spells the trace line for binding level nMip of target h. The tests look this text up in the
// trace, so it has to follow the recorder's format exactly.
std::string Target(int32_t h, int32_t nMip)
{
    return "SetRenderTarget(0, " + std::to_string(h) + ", -1, " + std::to_string(nMip) + ")";
}

bool SameRect(const TTerrainRect& a, const TTerrainRect& b)
{
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// ---- rules without a device

TEST(TerrainNormalMapRect, WidenedToSixteenCellsAndSkippedWhenThin)
{
    struct Case
    {
        Tamb::Box box;
        // When false, the rectangle is not compared, so its contents in the table do not matter.
        bool bDrawn;
        int32_t aRect[4];
    };
    // Edges move outwards to multiples of 16. The fourth box covers cells 17 to 50 by 33 to 35 and
    // becomes 16..64 by 32..48. The last one lies on multiples of 16 already, and its edges stay
    // where they are.
    const Case aCases[] = {
        {WorldBox(1200, 300, 1250, 900), false, {}},            // inside one column of cells
        {WorldBox(300, 1200, 900, 1299), false, {}},            // inside one row
        {WorldBox(1200, 300, 1300, 900), true, {0, 0, 16, 16}}, // one column wide, two cells apart
        {WorldBox(1700, 3300, 5000, 3500), true, {16, 32, 64, 48}},
        {WorldBox(3200, 3200, 4800, 4800), true, {32, 32, 48, 48}},
    };
    for (const Case& c : aCases)
    {
        // Builds one number that names the failing case: the first gives 1200 * 10000 + 300 =
        // 12000300.
        SCOPED_TRACE(c.box.min.x * 10000 + c.box.min.y);
        int32_t aRect[4] = {-1, -1, -1, -1};
        ASSERT_EQ(TerrainNormalMapRect(c.box, aRect), c.bDrawn);
        if (c.bDrawn)
        {
            EXPECT_EQ(std::vector<int32_t>(aRect, aRect + 4), std::vector<int32_t>(c.aRect, c.aRect + 4));
        }
    }
}

TEST(TerrainTypeMerge, OverlapsJoinTheFirstRectangleAndEmptyBoxesDrop)
{
    struct Case
    {
        const char* szName;
        std::vector<Tamb::Box> boxes;
        std::vector<TTerrainRect> rects;
    };
    // Rectangles are in cells with exclusive far edges: world units divided by 100, fraction
    // dropped. The box 500..550 by 500..590 becomes 5..5 both ways, so it counts as empty although
    // its world size is not zero.
    const Case aCases[] = {
        {"two overlapping", {WorldBox(1000, 1000, 3000, 3000), WorldBox(2000, 2000, 5000, 4000)}, {{10, 10, 50, 40}}},
        {"apart", {WorldBox(1000, 1000, 2000, 2000), WorldBox(3000, 3000, 4000, 4000)}, {{10, 10, 20, 20}, {30, 30, 40, 40}}},
        {"touching edges stay apart", {WorldBox(1000, 1000, 2000, 2000), WorldBox(2000, 1000, 3000, 2000)},
         {{10, 10, 20, 20}, {20, 10, 30, 20}}},
        {"empty dropped", {WorldBox(1000, 1000, 1000, 3000), WorldBox(500, 500, 550, 590)}, {}},
        // The third joins the first, which then reaches the second: merged rectangles are not
        // merged again.
        {"grown overlap kept apart",
         {WorldBox(1000, 1000, 2000, 2000), WorldBox(3000, 1000, 4000, 2000), WorldBox(1500, 1500, 3500, 1800)},
         {{10, 10, 35, 20}, {30, 10, 40, 20}}},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.szName);
        std::vector<TTerrainRect> out;
        MergeTerrainTypeBoxes(c.boxes, out);
        // Has to stop the test on a mismatch, because the loop below indexes the expected list by
        // the size of the result.
        ASSERT_EQ(out.size(), c.rects.size());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE(SameRect(out[i], c.rects[i])) << i << ": " << out[i].x0 << " " << out[i].y0 << " " << out[i].x1
                                                      << " " << out[i].y1;
    }
}

TEST(TerrainHeat, BytesAreTheDefaultLessTheCell)
{
    // The third argument is the default that the bytes are counted down from. An untouched cell
    // gives 0, a cell of 0 gives 200, 150 gives 50, and 201 wraps round to 255.
    Tamb::BitGrid<8> grid(5, 3, 200);
    grid.Set(0, 0, 200);
    grid.Set(4, 0, 0);
    grid.Set(2, 1, 150);
    grid.Set(1, 2, 201); // above the default: wraps like the byte it is written into
    // Wider than the five cells of a row, so a fill that ignored the pitch would put the second
    // row at the wrong offset. The 0xEE bytes show what was not written.
    const int32_t nPitch = 8;
    std::vector<uint8_t> bytes(size_t(nPitch) * 3, 0xEE);
    FillHeatBytes(grid, bytes.data(), nPitch);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(bytes[size_t(y * nPitch + x)], uint8_t(200u - grid.Get(x, y))) << x << "," << y;
    EXPECT_EQ(bytes[5], 0xEE); // the pitch's padding is left alone
}

TEST(TerrainDrawEffects, VariantIndicesAndDefines)
{
    struct Case
    {
        int32_t nPass;
        bool bPart, bIce, bCompressed;
        int32_t nIndex;
        const char* szDefines;
    };
    // The index is 8 for the shadow pass, plus 4 for a chunk part, 2 for ice and 1 for compressed.
    // A compressed part in pass 0 is 4 + 1 = 5, and everything set is 8 + 4 + 2 + 1 = 15.
    const Case aCases[] = {
        {0, false, false, false, 0, "|PASS_DEFER"},
        {0, false, false, true, 1, "|PASS_DEFER|COMPRESSED"},
        {0, true, false, true, 5, "|PASS_DEFER|CHUNK_PART|COMPRESSED"},
        {0, false, true, false, 2, "|PASS_DEFER|ICE"},
        {1, false, false, false, 8, "|PASS_SHADOW"},
        {1, true, true, true, 15, "|PASS_SHADOW|CHUNK_PART|ICE|COMPRESSED"},
    };
    for (const Case& c : aCases)
    {
        EXPECT_EQ(TerrainDrawEffectIndex(c.nPass, c.bPart, c.bIce, c.bCompressed), c.nIndex);
        // The defines are rebuilt from the index alone, so both functions must agree on the
        // meaning of its bits. A change to one needs the same change in the other.
        EXPECT_EQ(TerrainDrawEffectDefines(c.nIndex), c.szDefines);
    }
    // The shadow word names bias class 1; its faces pick the culling as for a mirrored entity
    // (the shadow pass turns the winding over): "back" culls the device's back faces, which
    // there are the ground's lit side.
    EXPECT_EQ(TerrainShadowStateWord(0) & 0x1F, 2u);
    // Culling occupies bits 5 and 6, just above the five bits tested before. Argument 0 leaves
    // both at zero.
    EXPECT_EQ((TerrainShadowStateWord(0) >> 5) & 3, 0u);
    EXPECT_EQ((TerrainShadowStateWord(1) >> 5) & 3, uint32_t(cullBack));
    EXPECT_EQ((TerrainShadowStateWord(2) >> 5) & 3, uint32_t(cullFront));
    // The G-buffer word writes depth and all three targets.
    EXPECT_EQ(TerrainMainStateWord() & 0xF01000u, 0xF01000u);
}

// ---- on the recording device

class TerrainTextures : public terrain_test::DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        m_Device.SetShaderCache(&m_Cache);
        m_Device.KeepImagePixels(0);
        // The variable is global and a test below switches it, so the value found here is kept for
        // TearDown.
        m_nProcess = Kesh::Vars::vell_TR_Process.m_nValue;
    }
    // The bake function and its records are static and would carry over into the next test. The
    // shader cache is a member of this class and is destroyed before the base class's members, so
    // the device has to let go of it here.
    void TearDown() override
    {
        SetTerrainBakeFn(nullptr);
        s_aBaked.clear();
        Kesh::Vars::vell_TR_Process.Set(m_nProcess);
        DeviceTest::TearDown();
        m_Device.SetShaderCache(nullptr);
        m_pGround.reset(); // after the scene and its analysis are gone
    }
    // A map that outlives the scene over it.
    Ground& MakeGround(int32_t nCells, int32_t nTypeWidth)
    {
        // The fixture owns the ground, so the returned reference holds until TearDown or until a
        // second call replaces it.
        m_pGround = std::make_unique<Ground>(nCells, nTypeWidth);
        return *m_pGround;
    }
    // Brings a scene to rest for tests that look at a later edit. What the set-up recorded is
    // thrown away at the end, so the next trace starts with the test's own calls.
    TerrainScene& Start(const TTerrainSource& source)
    {
        InitTerrainRendering();
        CreateTerrainSceneFrom(source);
        TerrainScene* p = g_TerrainRenderer.pScene;
        EXPECT_TRUE(p);
        // Node bounds and hole words come from the analysis. A test that read them before it had
        // finished could see unfinished values.
        for (TerrainPatch* patch : p->aPatches)
            patch->WaitAnalysis();
        m_Device.TakeTrace();
        return *p;
    }
    // The rows of a height-texture region as the device holds them.
    std::vector<uint16_t> HeightRegion(const TerrainScene& s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) const
    {
        std::vector<uint16_t> out;
        // Without stored pixels the result is empty, so a comparison with expected heights fails
        // instead of reading through a null pointer.
        const std::vector<uint8_t>* p = m_Device.GetImagePixels(s.hHeightTexture, 0, 0);
        if (!p)
            return out;
        // Far edges are exclusive here: 12, 3, 13, 10 reads the seven texels of column 12 from row
        // 3 to row 9.
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
            {
                uint16_t u;
                // Rows are nWidth texels of two bytes with no padding: at a width of 257, texel
                // (5, 5) starts at byte (5 * 257 + 5) * 2 = 2580. The copy avoids reading a
                // uint16_t through a byte pointer.
                std::memcpy(&u, p->data() + (size_t(y) * size_t(s.source.nWidth) + size_t(x)) * 2, 2);
                out.push_back(u);
            }
        return out;
    }

    struct Baked
    {
        TerrainPatch* pPatch;
        int32_t nNode;
        std::vector<TTerrainRect> rects;
    };
    // Takes the place of the real bake and only notes what it was asked for. The hook is a plain
    // function with no fixture pointer, hence the static list. The rectangles are copied before
    // the chunk's list is cleared, as if they had been baked.
    static void RecordBake(TerrainScene&, TerrainChunk& chunk, std::vector<TTerrainRect>& aRects)
    {
        s_aBaked.push_back({chunk.pPatch, chunk.nNode, aRects});
        aRects.clear();
    }
    static inline std::vector<Baked> s_aBaked;

    deferred_test::FakeShaderCache m_Cache;
    int32_t m_nProcess = 1;
    std::unique_ptr<Ground> m_pGround;
};

TEST_F(TerrainTextures, SceneDrawsTheNormalMapAndItsFourMips)
{
    Ground& g = MakeGround(256, 256);
    InitTerrainRendering();
    // Dropped between the two set-up steps, so that what follows holds scene creation alone.
    // Start() is not used here because it would discard that very trace.
    m_Device.TakeTrace();
    CreateTerrainSceneFrom(g.source);
    const TerrainScene& s = *g_TerrainRenderer.pScene;
    const std::vector<std::string> trace = m_Device.TakeTrace();
    TRenderTargetDesc desc;
    m_Device.GetRenderTargetDesc(s.hNormalMap, desc);
    EXPECT_EQ(desc.width, g.source.nWidth);
    // Level 0 and the four smaller levels.
    EXPECT_EQ(desc.mips, 5);
    EXPECT_EQ(desc.format, 12);
    EXPECT_EQ(m_Device.FindRenderTarget("terrain_normal_map"), s.hNormalMap);
    const int32_t h0 = g_TerrainTextures.ahNormalScratch[0], h1 = g_TerrainTextures.ahNormalScratch[1];
    int32_t w = 0, h = 0;
    m_Device.GetRenderTargetSize(h0, w, h);
    // The scratch targets have the size of the levels they stand in for: 256 >> 1 = 128 for level
    // 1 and 256 >> 3 = 32 for level 3.
    EXPECT_EQ(w, 128);
    m_Device.GetRenderTargetSize(h1, w, h);
    EXPECT_EQ(w, 32);
    // Level 0 from the heights, 1 and 3 through scratch and copied, 2 and 4 in place.
    int i = deferred_test::Find(trace, Target(s.hNormalMap, 0));
    ASSERT_GE(i, 0);
    // Each search begins after the previous hit, so this checks the order of the passes as well as
    // their presence. A level is made from the one before it, so the order cannot be changed
    // freely.
    for (const auto& [hTarget, nMip] : {std::pair{h0, 0}, {s.hNormalMap, 2}, {h1, 0}, {s.hNormalMap, 4}})
    {
        i = deferred_test::Find(trace, Target(hTarget, nMip), i + 1);
        ASSERT_GE(i, 0) << hTarget << " mip " << nMip;
    }
    // The scene's root chunks bake too: only the copies into the normal map count here.
    std::vector<std::string> blits = Calls(trace, "Blit");
    const std::string sIntoNormal = "Blit(" + std::to_string(s.hNormalMap) + ", ";
    // rfind with position 0 is a starts-with test: lines that do not begin with a copy into the
    // normal map are removed.
    std::erase_if(blits, [&](const std::string& b) { return b.rfind(sIntoNormal, 0) != 0; });
    ASSERT_EQ(blits.size(), 2u);
    const int32_t W = g.source.nWidth - 1;
    // With W at 256 the copied regions are 128 texels a side for level 1 and 32 for level 3, each
    // taken from the corner of its own scratch target.
    for (int32_t a : {1, 3})
    {
        const std::string sRegion = std::to_string(W >> a) + ", " + std::to_string(W >> a);
        const std::string sExpect = "Blit(" + std::to_string(s.hNormalMap) + ", " + std::to_string(a) + ", 0, 0, 0, " +
                                    sRegion + ", " + std::to_string(a == 1 ? h0 : h1) + ", 0, 0, 0, 0, " + sRegion +
                                    ", 0)";
        EXPECT_EQ(blits[a == 1 ? 0 : 1], sExpect);
    }
    // One draw per level, each into the normal map or a scratch target.
    int32_t nNormalDraws = 0;
    // Remembers whether the target bound last is one of the three, since a draw line does not name
    // its target. The comma after the handle in the prefix keeps handle 1 from matching handle 12.
    bool bIntoNormal = false;
    for (const std::string& line : trace)
    {
        if (line.rfind("SetRenderTarget(0, ", 0) == 0)
        {
            bIntoNormal = false;
            for (int32_t hTarget : {s.hNormalMap, h0, h1})
                bIntoNormal |= line.rfind("SetRenderTarget(0, " + std::to_string(hTarget) + ", ", 0) == 0;
        }
        else if (bIntoNormal && line.rfind("DrawIndexed", 0) == 0)
            ++nNormalDraws;
    }
    EXPECT_EQ(nNormalDraws, 5);
}

TEST_F(TerrainTextures, OneColumnEditSkipsTheNormalMap)
{
    Ground& g = MakeGround(256, 256);
    TerrainScene& s = Start(g.source);
    // Start() has waited for the analysis, so this is the settled bound from before the edit.
    const float fMaxBefore = s.aPatches[0]->m_aNodes[0].fMaxZ;
    // Heights are stored in hundredths: 5003 to 5009 mean 50.03 to 50.09, which is why the node's
    // top is later expected to be at least 50.
    for (int32_t y = 3; y <= 9; ++y)
        g.aHeights[size_t(y) * size_t(g.source.nWidth) + 12] = uint16_t(5000 + y);
    ApplyTerrainHeightBox(s, WorldBox(1200, 300, 1250, 900));
    const std::vector<std::string> trace = m_Device.TakeTrace();
    const std::vector<std::string> maps = Calls(trace, "MapImage2D");
    ASSERT_EQ(maps.size(), 1u);
    // Cells 12 to 12 by 3 to 9 with the far cell counted in: one wide and seven high.
    EXPECT_EQ(maps[0], "MapImage2D(" + std::to_string(s.hHeightTexture) + ", 0, 0, 12, 3, 1, 7, 0x2)");
    std::vector<uint16_t> expected;
    for (int32_t y = 3; y < 10; ++y)
        expected.push_back(g.aHeights[size_t(y) * size_t(g.source.nWidth) + 12]);
    EXPECT_EQ(HeightRegion(s, 12, 3, 13, 10), expected);
    // The box stays inside one column, the thin case of TerrainNormalMapRect, so the heights are
    // uploaded but no level is redrawn.
    EXPECT_EQ(Calls(trace, "DrawIndexed").size(), 0u);
    EXPECT_EQ(deferred_test::Find(trace, Target(s.hNormalMap, 0)), -1);
    // The analysis ran again over the column and widened the bounds to the new heights: the
    // smallest node there samples every cell.
    TerrainPatch& patch = *s.aPatches[0];
    // The edit sets the analysis going again, so the nodes may be read only after another wait.
    patch.WaitAnalysis();
    // Finds the smallest node whose square holds cell (12, 5). The near edge belongs to a node and
    // the far edge does not, so two neighbours cannot both claim the cell.
    const TerrainNode* pSmall = nullptr;
    for (const TerrainNode& n : patch.m_aNodes)
        if (n.x <= 12.0f && n.x + n.fSize > 12.0f && n.y <= 5.0f && n.y + n.fSize > 5.0f &&
            (!pSmall || n.fSize < pSmall->fSize))
            pSmall = &n;
    ASSERT_TRUE(pSmall);
    EXPECT_GT(patch.m_aNodes[0].fMaxZ, fMaxBefore);
    EXPECT_GE(pSmall->fMaxZ, 50.0f);
}

// A raised region reaches the culling grid: the cell under it takes the new height range (so
// what stands on the raised ground stays in the views), the others keep theirs.
TEST_F(TerrainTextures, RaisedGroundWidensTheCullingGridsCells)
{
    Ground& g = MakeGround(128, 128);
    TerrainScene& s = Start(g.source);
    Engine* pSaved = g_pEngine;
    // Raw storage lets the engine's destructor be called by hand at the end, at a moment when the
    // device pointer is hidden from it.
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    g_pEngine = new (mem) Engine;
    const HeightGrid grid{g.source.nWidth, g.source.nRows, g.source.nWidth, g.aHeights.data()};
    // ApplyTerrainHeightBox is not given a collector. It reaches this one through g_pEngine, so
    // the pointer must be set before the edit.
    g_pEngine->m_pSceneCollector = SceneCollector::Create(grid, nullptr);
    ASSERT_TRUE(g_pEngine->m_pSceneCollector);
    const VisibilityTree& tree = g_pEngine->m_pSceneCollector->GetTree();
    const float fPad = float(Kesh::Vars::vell_MaxVisHeight.m_nValue);
    // Two cells a side: node 0 the map, node 1 cell (0, 0), node 4 cell (1, 1).
    ASSERT_EQ(tree.GetNodes().size(), 5u);
    // The ground starts at a height of 10. The padding for things standing on it is added to the
    // top only; the lowest value further down has none.
    EXPECT_FLOAT_EQ(tree.GetNodes()[4].fHighest, 10.0f + fPad);

    for (int32_t y = 80; y < 90; ++y)
        for (int32_t x = 70; x < 75; ++x)
            g.aHeights[size_t(y) * size_t(g.source.nWidth) + size_t(x)] = 42000;
    g.aHeights[size_t(100) * size_t(g.source.nWidth) + 100] = 200; // a pit in the same cell
    // The box ends at 10000, which is cell 100, and the far cell counts, so the pit at (100, 100)
    // is included. The stored 42000 becomes 420 and the stored 200 becomes 2.
    ApplyTerrainHeightBox(s, WorldBox(7000, 8000, 10000, 10000));
    EXPECT_FLOAT_EQ(tree.GetNodes()[4].fHighest, 420.0f + fPad);
    EXPECT_FLOAT_EQ(tree.GetNodes()[4].fLowest, 2.0f);
    EXPECT_FLOAT_EQ(tree.GetNodes()[0].fHighest, 420.0f + fPad) << "the map follows its cells";
    EXPECT_FLOAT_EQ(tree.GetNodes()[1].fHighest, 10.0f + fPad) << "a cell away from the edit";

    // An empty box reaches nothing.
    g.aHeights[size_t(10) * size_t(g.source.nWidth) + 10] = 60000;
    // Had the raised cell (10, 10) been read, the top of node 1 would have gone to 600 plus the
    // padding.
    ApplyTerrainHeightBox(s, WorldBox(1000, 1000, 1000, 1000));
    EXPECT_FLOAT_EQ(tree.GetNodes()[1].fHighest, 10.0f + fPad);

    // The collector goes first and its pointer is cleared, so the engine's destructor finds
    // nothing left of it. The tree reference taken above is dead from here on.
    g_pEngine->m_pSceneCollector->Release();
    g_pEngine->m_pSceneCollector = nullptr;
    // The engine's shutdown would take the fixture's device with it.
    RenderDevice* pDevice = g_pRenderDevice;
    g_pRenderDevice = nullptr;
    g_pEngine->~Engine();
    g_pRenderDevice = pDevice;
    g_pEngine = pSaved;
}

TEST_F(TerrainTextures, WiderEditRedrawsTheAlignedNormalMapRegion)
{
    Ground& g = MakeGround(256, 256);
    TerrainScene& s = Start(g.source);
    g.aHeights[size_t(40) * size_t(g.source.nWidth) + 20] = 3000;
    // Covers cells 17 to 50 by 33 to 41 with the far cells counted in, hence an upload of 34 by 9
    // from (17, 33).
    ApplyTerrainHeightBox(s, WorldBox(1700, 3300, 5000, 4100));
    const std::vector<std::string> trace = m_Device.TakeTrace();
    ASSERT_EQ(Calls(trace, "MapImage2D").size(), 1u);
    EXPECT_EQ(Calls(trace, "MapImage2D")[0], "MapImage2D(" + std::to_string(s.hHeightTexture) + ", 0, 0, 17, 33, 34, 9, 0x2)");
    EXPECT_EQ(HeightRegion(s, 20, 40, 21, 41), std::vector<uint16_t>{3000});
    EXPECT_GE(deferred_test::Find(trace, Target(s.hNormalMap, 0)), 0);
    // Cells (16, 32)-(64, 48): the copies of levels 1 and 3 cover that rectangle's cells there.
    const std::vector<std::string> blits = Calls(trace, "Blit");
    ASSERT_EQ(blits.size(), 2u);
    const int32_t h0 = g_TerrainTextures.ahNormalScratch[0];
    const int32_t h1 = g_TerrainTextures.ahNormalScratch[1];
    // Level 1 halves the rectangle 16..64 by 32..48 to 8..32 by 16..24: origin (8, 16), size 24 by
    // 8. Source and destination use the same offsets.
    EXPECT_EQ(blits[0], "Blit(" + std::to_string(s.hNormalMap) + ", 1, 0, 8, 16, 24, 8, " + std::to_string(h0) +
                            ", 0, 0, 8, 16, 24, 8, 0)");
    // Level 3 divides by eight: 2..8 by 4..6, so origin (2, 4) and size 6 by 2.
    EXPECT_EQ(blits[1], "Blit(" + std::to_string(s.hNormalMap) + ", 3, 0, 2, 4, 6, 2, " + std::to_string(h1) +
                            ", 0, 0, 2, 4, 6, 2, 0)");
    // One draw for each of the five levels, which also shows that a height edit bakes no chunk at
    // this point.
    EXPECT_EQ(Calls(trace, "DrawIndexed").size(), 5u);
}

TEST_F(TerrainTextures, TypeChangesUploadAndQueueRebakesForEveryNodeUnderThem)
{
    Ground& g = MakeGround(256, 256);
    TerrainScene& s = Start(g.source);
    for (int32_t y = 10; y < 14; ++y)
        for (int32_t x = 100; x < 110; ++x)
            g.aTypes[size_t(y) * 256 + size_t(x)] = uint8_t(1 + (x + y) % 3);
    // In cells these are 100..105 by 10..14 and 102..110 by 10..13. They overlap and join to
    // 100..110 by 10..14. With exclusive far edges that is an upload of 10 by 4.
    ApplyTerrainTypeBoxes(s, {WorldBox(10000, 1000, 10500, 1400), WorldBox(10200, 1000, 11000, 1300)});
    const std::vector<std::string> maps = Calls(m_Device.GetTrace(), "MapImage2D");
    ASSERT_EQ(maps.size(), 1u); // one merged rectangle
    EXPECT_EQ(maps[0], "MapImage2D(" + std::to_string(s.hTypeTexture) + ", 0, 0, 100, 10, 10, 4, 0x2)");
    const std::vector<uint8_t>* pTypes = m_Device.GetImagePixels(s.hTypeTexture, 0, 0);
    ASSERT_TRUE(pTypes);
    for (int32_t y = 10; y < 14; ++y)
        for (int32_t x = 100; x < 110; ++x)
            ASSERT_EQ((*pTypes)[size_t(y) * 256 + size_t(x)], g.aTypes[size_t(y) * 256 + size_t(x)]);
    // Root node and the refinable nodes down the tree above the rectangle, each clipped to its box.
    const std::vector<TerrainChunkRequest>& q = g_TerrainRenderer.aRebakeQueue;
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q.front().nNode, 0);
    const TerrainPatch& patch = *s.aPatches[0];
    for (const TerrainChunkRequest& r : q)
    {
        const TerrainNode& node = patch.m_aNodes[size_t(r.nNode)];
        // Rebakes go first: no request outranks a chunk the player already sees.
        EXPECT_EQ(r.fPriority, 0.0f);
        EXPECT_EQ(r.pScene, &s);
        EXPECT_EQ(r.pPatch, &patch);
        ASSERT_EQ(r.aRects.size(), 1u);
        // A node's chunk reaches past its square by its margin and the skirt, so a change just
        // outside the square still concerns it. The rectangle is clipped to that larger area and
        // must not come out empty.
        const float e = node.Margin() + float(s.nSkirtExtension);
        EXPECT_GE(r.aRects[0].x0, std::max(100.0f, node.x - e));
        EXPECT_LE(r.aRects[0].x1, std::min(110.0f, node.x + node.fSize + e));
        EXPECT_LT(r.aRects[0].x0, r.aRects[0].x1);
    }
    // Leaves under the rectangle are reached; nodes far from it are not.
    auto queued = [&](float x, float y, float fSize) {
        return std::any_of(q.begin(), q.end(), [&](const TerrainChunkRequest& r) {
            const TerrainNode& n = patch.m_aNodes[size_t(r.nNode)];
            return n.x == x && n.y == y && n.fSize == fSize;
        });
    };
    // Rounds column 100 down to the edge of its leaf: a leaf size of 32 would give 96. The node at
    // (128, 128) lies too far from the rectangle to be queued.
    const float fLeaf = float(s.nLeafSize);
    EXPECT_TRUE(queued(std::floor(100.0f / fLeaf) * fLeaf, 0.0f, fLeaf));
    EXPECT_FALSE(queued(128.0f, 128.0f, 128.0f));

    // Only the root has a chunk: the other requests are dropped when processed.
    SetTerrainBakeFn(&RecordBake);
    // Counted before processing, since q is empty afterwards. More than one request against a
    // single recorded bake shows that the others were dropped.
    const size_t nQueued = q.size();
    EXPECT_TRUE(ProcessTerrainChunkWork());
    EXPECT_TRUE(q.empty());
    ASSERT_GT(nQueued, 1u);
    ASSERT_EQ(s_aBaked.size(), 1u);
    EXPECT_EQ(s_aBaked[0].pPatch, &patch);
    EXPECT_EQ(s_aBaked[0].nNode, 0);
    ASSERT_EQ(s_aBaked[0].rects.size(), 1u);
    EXPECT_TRUE(SameRect(s_aBaked[0].rects[0], {100, 10, 110, 14}));
}

TEST_F(TerrainTextures, InvalidationAndProcessingDeferTheTerrainsChanges)
{
    Kesh::Terrain t;
    // Init returns null on success. There are 257 heights a side but 256 types, so the two maps
    // are indexed with different row lengths below.
    ASSERT_EQ(t.Init(257, 257, 0), nullptr);
    std::fill(t.GetHeightMap(), t.GetHeightMap() + 257 * 257, uint16_t(1000));
    std::fill(t.GetTypeMap(), t.GetTypeMap() + 256 * 256, uint8_t(0));
    InitTerrainRendering();
    CreateTerrainScene(&t);
    TerrainScene& s = *g_TerrainRenderer.pScene;
    for (TerrainPatch* p : s.aPatches)
        p->WaitAnalysis();
    m_Device.TakeTrace();

    // While the realm invalidates an area, both kinds of change stay with the terrain.
    t.m_nUpdating = 1;
    t.GetHeightMap()[5 * 257 + 5] = 2000;
    t.AddHeightDirtyBox(WorldBox(500, 500, 600, 600));
    t.GetTypeMap()[7 * 256 + 7] = 2;
    t.AddTypeDirtyBox(WorldBox(700, 700, 800, 800));
    ApplyTerrainHeightChanges();
    ApplyTerrainTypeChanges();
    EXPECT_EQ(Calls(m_Device.TakeTrace(), "MapImage2D").size(), 0u);

    // Processing off: heights still arrive, types wait in the terrain and gather.
    t.m_nUpdating = 0;
    Kesh::Vars::vell_TR_Process.Set(0);
    // The flag is down again, so the height box kept since the earlier calls is taken now. It
    // covers cells 5 to 6 both ways with the far cell counted in, a 2 by 2 upload.
    UpdateTerrain();
    std::vector<std::string> maps = Calls(m_Device.TakeTrace(), "MapImage2D");
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].rfind("MapImage2D(" + std::to_string(s.hHeightTexture) + ", 0, 0, 5, 5, 2, 2", 0), 0u);
    EXPECT_EQ(HeightRegion(s, 5, 5, 6, 6), std::vector<uint16_t>{2000});
    t.GetTypeMap()[8 * 256 + 8] = 1;
    // In cells the waiting box is 7..8 and this one 7..9 both ways. They merge to 7..9, the single
    // 2 by 2 upload expected further down.
    t.AddTypeDirtyBox(WorldBox(750, 750, 900, 900));
    const Frustum everything;
    // Drawing a view also picks up waiting type changes, but not while processing is off.
    DrawTerrainView(everything, Vec3{0, 0, 0}, 1024);
    EXPECT_EQ(Calls(m_Device.TakeTrace(), "MapImage2D").size(), 0u);

    // Processing again: both boxes at once, merged into one upload.
    Kesh::Vars::vell_TR_Process.Set(1);
    DrawTerrainView(everything, Vec3{0, 0, 0}, 2048);
    maps = Calls(m_Device.TakeTrace(), "MapImage2D");
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0], "MapImage2D(" + std::to_string(s.hTypeTexture) + ", 0, 0, 7, 7, 2, 2, 0x2)");
    const std::vector<uint8_t>* pTypes = m_Device.GetImagePixels(s.hTypeTexture, 0, 0);
    ASSERT_TRUE(pTypes);
    EXPECT_EQ((*pTypes)[7 * 256 + 7], 2);
    EXPECT_EQ((*pTypes)[8 * 256 + 8], 1);
    std::vector<Tamb::Box> left;
    // Getting nothing back shows that the upload took the boxes out of the terrain, so a later
    // view does not send them again.
    t.TakeTypeDirtyBoxes(left);
    EXPECT_TRUE(left.empty());
    // The terrain is a local and is destroyed before TearDown runs, so the scene built over it has
    // to go first.
    ReleaseTerrainScene();
}

TEST_F(TerrainTextures, HeatGridReachesTheHeatTexture)
{
    Ground& g = MakeGround(64, 64);
    Start(g.source);
    // The default of 255 is the value bytes are counted down from: the cell set to 55 ends up as
    // 200, the untouched ones as 0.
    Tamb::BitGrid<8> grid(6, 4, 255);
    grid.Set(1, 2, 55);
    Tamb::Grid* pSaved = g_pHeatGrid;
    const bool bSaved = g_bHeatGrid;
    g_pHeatGrid = &grid;
    g_bHeatGrid = true;
    Kesh::Vars::vell_TR_UpdateHeatGrid.Set(1);
    UpdateTerrain();
    // Put back straight after the update, before an ASSERT can leave the test with the global
    // pointing at a grid that no longer exists.
    g_pHeatGrid = pSaved;
    g_bHeatGrid = bSaved;
    // The variable works as a request for one update: UpdateTerrain carries it out and sets it
    // back to 0.
    EXPECT_EQ(Kesh::Vars::vell_TR_UpdateHeatGrid.m_nValue, 0);
    const int32_t h = g_TerrainTextures.hHeatTexture;
    ASSERT_GE(h, 0);
    EXPECT_EQ(g_EffectInputs.hHeatMap, h);
    TResourceDesc desc;
    m_Device.GetResourceDesc(h, desc);
    EXPECT_EQ(desc.width, 6);
    EXPECT_EQ(desc.height, 4);
    EXPECT_EQ(desc.format, 11);
    const std::vector<uint8_t>* p = m_Device.GetImagePixels(h, 0, 0);
    ASSERT_TRUE(p);
    // Six by four cells of one byte, stored without row padding, so the loop can index by y * 6 +
    // x.
    ASSERT_EQ(p->size(), 24u);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ((*p)[size_t(y * 6 + x)], uint8_t(255 - grid.Get(x, y)));

    // Without a grid (DoneHeatGrid) only the variable is cleared; the texture stays.
    Kesh::Vars::vell_TR_UpdateHeatGrid.Set(1);
    m_Device.TakeTrace();
    UpdateTerrain();
    EXPECT_EQ(Kesh::Vars::vell_TR_UpdateHeatGrid.m_nValue, 0);
    EXPECT_EQ(g_TerrainTextures.hHeatTexture, h);
    EXPECT_EQ(Calls(m_Device.TakeTrace(), "CreateTexture2D").size(), 0u);
}

TEST_F(TerrainTextures, OperationsDrawTheirLevelAndHoleBuffer)
{
    Ground& g = MakeGround(256, 256);
    // Set before the scene is made, so that its first analysis already finds the hole.
    g.SetHole(10, 10, true);
    TerrainScene& s = Start(g.source);
    UpdateTerrain(); // applies the hole words of the analysis
    TerrainPatch& patch = *s.aPatches[0];
    TerrainChunk& root = patch.m_RootChunk;
    ASSERT_GE(root.aParts[0].hHoleIndexBuffer, 0);

    const TerrainNode& node = patch.m_aNodes[0];
    // The third value picks the part of the chunk: 0 draws all of it, 4 one quadrant. The matching
    // entry of aParts supplies the index buffer.
    TerrainRenderOp* op = MakeTerrainOp({&root, &node, 0, 10.0f}, false);
    ASSERT_TRUE(op);
    DrawParams dp;
    op->GetDrawParams(dp);
    EXPECT_EQ(dp.hIndexBuffer, root.aParts[0].hHoleIndexBuffer);
    EXPECT_EQ(dp.nIndexCount, root.aParts[0].nHoleIndexCount);
    EXPECT_LT(dp.nIndexCount, 26136);
    EXPECT_EQ(dp.hVertexBuffer, g_TerrainRenderer.ahVertexBuffers[0]);
    EXPECT_EQ(dp.nVertexStride, 12);
    // The index follows TerrainDrawEffectIndex: pass 0, not a part, no ice, so only the compressed
    // bit remains. The quadrant below adds 4 for being a part.
    EXPECT_EQ(op->m_apEffects[eiDeferred], g_TerrainDraw.apEffects[g_TerrainRenderer.bCompressed ? 1 : 0]);

    // The quadrant away from the hole, drawn with the root's chunk: the full mesh.
    const TerrainNode& child = patch.m_aNodes[4];
    TerrainRenderOp* part = MakeTerrainOp({&root, &child, 4, 10.0f}, false);
    ASSERT_TRUE(part);
    part->GetDrawParams(dp);
    // -1 marks a part without holes. Such a part falls back to the shared index buffer and its
    // full count.
    EXPECT_EQ(root.aParts[4].hHoleIndexBuffer, -1);
    EXPECT_EQ(dp.hIndexBuffer, g_TerrainRenderer.ahIndexBuffers[0]);
    EXPECT_EQ(dp.nIndexCount, 26136);
    EXPECT_EQ(part->m_apEffects[eiDeferred], g_TerrainDraw.apEffects[4 + (g_TerrainRenderer.bCompressed ? 1 : 0)]);
    EXPECT_NE(op, part);
    // The effects of all sixteen variants were asked for once.
    size_t nTerrain = 0;
    for (const deferred_test::Lookup& l : m_Cache.aLookups)
        nTerrain += l.sName == "Terrain.fx";
    // Two passes times the eight combinations of part, ice and compressed.
    EXPECT_EQ(nTerrain, 16u);
}

// Terrain operations come from the render pool, are reused by the next view, and go back with
// the terrain's draw set-up; a spent pool leaves the part undrawn.
TEST_F(TerrainTextures, OperationsComeFromTheRenderPool)
{
    using Kesh::ObjectPool;
    // The operations go back before the pool does.
    struct PoolScope
    {
        // Rendering is shut down first, so that the operations counted below are made after the
        // pool exists. The result is kept in bMade because ASSERT macros cannot be used in a
        // constructor.
        PoolScope() { ShutdownTerrainRendering(); bMade = ObjectPool::Create(1 << 20) != nullptr; }
        // Also runs when an ASSERT leaves the test early, so the pool never outlasts this test.
        ~PoolScope()
        {
            ShutdownTerrainRendering();
            ObjectPool::Destroy();
        }
        bool bMade = false;
    } pool;
    ASSERT_TRUE(pool.bMade);
    Ground& g = MakeGround(256, 256);
    TerrainScene& s = Start(g.source);
    TerrainChunk& root = s.aPatches[0]->m_RootChunk;
    const TerrainNode& node = s.aPatches[0]->m_aNodes[0];
    // Later counts are compared with this one, so render objects already there do not disturb
    // them.
    const int32_t nBefore = ObjectPool::GetCount(Kesh::poolRender);

    constexpr int nOps = 5;
    std::vector<TerrainRenderOp*> made;
    BeginTerrainOps();
    for (int i = 0; i < nOps; ++i)
    {
        // Alternates the last argument. The second round asks with false throughout and still
        // expects the same objects, so a kept operation is not tied to the way it was first made.
        made.push_back(MakeTerrainOp({&root, &node, 0, 10.0f}, i % 2 == 1));
        ASSERT_TRUE(made.back());
        EXPECT_TRUE(ObjectPool::Owns(made.back()));
    }
    EXPECT_EQ(ObjectPool::GetCount(Kesh::poolRender), nBefore + nOps);
    EXPECT_GE(ObjectPool::GetBytes(Kesh::poolRender), int64_t(nOps * sizeof(TerrainRenderOp)));

    // The next view takes the same ones.
    BeginTerrainOps();
    for (int i = 0; i < nOps; ++i)
        EXPECT_EQ(MakeTerrainOp({&root, &node, 0, 10.0f}, false), made[size_t(i)]) << i;
    EXPECT_EQ(ObjectPool::GetCount(Kesh::poolRender), nBefore + nOps);

    // With the pool spent one more is not made; those made stay usable.
    std::vector<void*> fill;
    // Goes from large blocks to small ones: when 4096 bytes no longer fit, the smaller sizes use
    // up the gaps that are left.
    for (size_t nSize : {size_t(4096), size_t(256), size_t(8)})
        while (void* p = ObjectPool::AllocOther(nSize))
            fill.push_back(p);
    // All five operations are taken in this view, so a sixth would need new memory. The failed
    // attempt must not leave an entry in aOps either.
    EXPECT_EQ(MakeTerrainOp({&root, &node, 0, 10.0f}, false), nullptr);
    EXPECT_EQ(g_TerrainDraw.aOps.size(), size_t(nOps));
    BeginTerrainOps();
    // A new view starts again at the first operation. This needs no memory, so it works while the
    // pool is still full.
    EXPECT_EQ(MakeTerrainOp({&root, &node, 0, 10.0f}, false), made[0]);
    for (void* p : fill)
        ObjectPool::FreeOther(p);

    ReleaseTerrainDraw();
    EXPECT_EQ(ObjectPool::GetCount(Kesh::poolRender), nBefore);
    EXPECT_TRUE(ObjectPool::CheckHeap());
}

} // namespace
