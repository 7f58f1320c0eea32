/*
 * Checks the terrain bake from its parts up to whole runs: the block compression tables, the
 * planning of layers and rectangles, the choice of decals, and then complete bakes on a recording
 * device. The first parts compare results with values worked out in the test itself. The device
 * tests set the chunk variables before InitTerrainRendering, create a scene, empty the call trace
 * and bake, and then count the recorded calls. Renderer, bake resources and variables are global,
 * so the fixtures put back what they change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <random>
#include <set>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/effects/reTerrainBake.h"
#include "Vell/effects/reTerrainChunks.h"
#include "effects/deferredTestUtil.h"
#include "effects/terrainTestUtil.h"

using namespace Vell;
using terrain_test::Ground;

namespace {

// ---- block tables

TEST(TerrainBlockTables, EndpointExpansionsRepeatTheirTopBits)
{
    uint32_t t[nTerrainBlockTableWords];
    BuildTerrainBlockTables(t);
    // Words 0 to 31 widen five bits to eight by repeating the top three below. For 17, binary
    // 10001, the result is 10001100 = 140: 140 >> 3 is 17 again and 140 & 7 is 4 = 17 >> 2.
    for (uint32_t i = 0; i < 32; ++i)
    {
        EXPECT_EQ(t[i] >> 3, i);
        EXPECT_EQ(t[i] & 7, i >> 2);
    }
    // Six-bit values follow at word 32 and repeat two bits: 33 becomes 134, whose low two bits are
    // 2 = 33 >> 4.
    for (uint32_t i = 0; i < 64; ++i)
    {
        EXPECT_EQ(t[32 + i] >> 2, i);
        EXPECT_EQ(t[32 + i] & 3, i >> 4);
    }
    EXPECT_EQ(t[31], 255u);
    EXPECT_EQ(t[32 + 63], 255u);
}

// The pair tables from a search of their own: all costs first, then the smallest pair (a, b) in
// order among those of the least cost.
void ExpectPairs(const uint32_t* pTables, int32_t nBits, int32_t nB, int32_t nA)
{
    const int32_t n = 1 << nBits;
    std::vector<int32_t> expand(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
    {
        // Bit replication written out: the value's bits repeated from the top down to 8 bits.
        int32_t e = 0;
        for (int32_t bit = 7; bit >= 0; --bit)
        {
            // Counts down through the source bits and starts again at the top. With five bits,
            // target bits 7 to 3 take bits 4 to 0, and target bits 2 to 0 take bits 4 to 2.
            const int32_t from = nBits - 1 - ((7 - bit) % nBits);
            e |= ((i >> from) & 1) << bit;
        }
        expand[size_t(i)] = e;
    }
    for (int32_t v = 0; v < 256; ++v)
    {
        std::vector<int32_t> cost(static_cast<size_t>(n * n));
        for (int32_t b = 0; b < n; ++b)
            for (int32_t a = 0; a < n; ++a)
            {
                const int32_t ea = expand[size_t(a)], eb = expand[size_t(b)];
                // Whole-number division throughout, which decides ties and so has to match the
                // tables. In the spread term below, endpoints 33 apart cost 99 / 100 = 0 and
                // endpoints 34 apart cost 102 / 100 = 1.
                const int32_t third = (ea + eb * 2) / 3;
                cost[size_t(a * n + b)] = (third > v ? third - v : v - third) + (eb > ea ? eb - ea : ea - eb) * 3 / 100;
            }
        const int32_t nLeast = *std::min_element(cost.begin(), cost.end());
        // find stops at the first entry of least cost. As a is the high part of the index, ties go
        // to the smallest a and then to the smallest b; k % n and k / n split the index again.
        const size_t k = size_t(std::find(cost.begin(), cost.end(), nLeast) - cost.begin());
        ASSERT_EQ(int32_t(pTables[nB + v]), int32_t(k) % n) << "b of " << v;
        ASSERT_EQ(int32_t(pTables[nA + v]), int32_t(k) / n) << "a of " << v;
        // The chosen pair's two-thirds point lands near the value.
        const int32_t ea = expand[k / size_t(n)], eb = expand[k % size_t(n)];
        // The bounds follow from pairs with a = b, which have no spread and land on the endpoint
        // itself. Five-bit endpoints are 8 or 9 apart, so one of them is within 4 of v; six-bit
        // endpoints are 4 or 5 apart, so one is within 2. The least cost cannot exceed that.
        EXPECT_LE(std::abs((ea + 2 * eb) / 3 - v), nBits == 5 ? 4 : 2) << v;
    }
}

TEST(TerrainBlockTables, PairTablesAgainstAnIndependentSearch)
{
    uint32_t t[nTerrainBlockTableWords];
    BuildTerrainBlockTables(t);
    // The four pair tables of 256 words follow the 32 + 64 = 96 expansion words. Each pair has b
    // first and a 256 words later, with the five-bit pair ahead of the six-bit one.
    ExpectPairs(t, 5, 96, 352);
    ExpectPairs(t, 6, 608, 864);
}

// ---- planning

TEST(TerrainBakePlan, UsedLayersComeFromTheWidenedArea)
{
    Ground g(256, 256);
    std::unique_ptr<TerrainScene> pScene(BuildTerrainScene(g.source, 0, 64, 0));
    const TerrainNode& node = pScene->aPatches[0]->m_aNodes[5]; // 64 cells at (0, 0)
    ASSERT_EQ(node.fSize, 64.0f);
    // Layer 3 just outside the extended area, layer 2 just inside, 9 beyond the layer count.
    const int32_t nEdge = int32_t(std::ceil(node.x + node.fSize + node.Margin()));
    g.aTypes[size_t(10) * 256 + size_t(nEdge - 1)] = 2;
    g.aTypes[size_t(10) * 256 + size_t(nEdge + 1)] = 3;
    g.aTypes[size_t(20) * 256 + 20] = 9;
    // Type 9 lies well inside the node, so its absence from the set can come only from the layer
    // count of 4.
    const TTerrainLayerSet used = TerrainUsedLayers(g.aTypes.data(), 256, node, 0, 4);
    EXPECT_TRUE(used.Has(0));
    EXPECT_TRUE(used.Has(2));
    EXPECT_FALSE(used.Has(3));
    EXPECT_FALSE(used.Has(9));
    // A skirt of two cells reaches layer 3.
    EXPECT_TRUE(TerrainUsedLayers(g.aTypes.data(), 256, node, 2, 4).Has(3));
}

// Groups are filled in ascending layer order, three at a time, which makes the count (n + 2) / 3:
// five layers give 2 groups and none gives 0. Empty places hold a negative number. Layers 254 and
// 255 are there because a map cell is one byte, so the set must reach to 255.
TEST(TerrainBakePlan, MaskDrawsTakeThreeLayersEach)
{
    struct Case
    {
        std::vector<int32_t> aUsed;
    };
    const Case aCases[] = {{{0, 1, 2, 3}}, {{4}}, {{0, 1, 2}}, {{1, 7, 200, 254, 255}}, {{}}};
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.aUsed));
        TTerrainLayerSet used;
        for (int32_t i : c.aUsed)
            used.Add(i);
        const std::vector<TTerrainMaskGroup> groups = TerrainMaskGroups(used);
        EXPECT_EQ(groups.size(), (c.aUsed.size() + 2) / 3);
        std::vector<int32_t> seen;
        for (size_t g = 0; g < groups.size(); ++g)
            for (int32_t i = 0; i < 3; ++i)
            {
                if (groups[g].anLayers[i] >= 0)
                    seen.push_back(groups[g].anLayers[i]);
                else
                    EXPECT_EQ(g, groups.size() - 1); // only the last group is short
            }
        // Also checks the order, which works because the lists in aCases are written in ascending
        // order.
        EXPECT_EQ(seen, c.aUsed);
    }
}

// Compression works on blocks of 4 by 4 texels. A block of mip m covers 4 << m texels of the top
// mip, 16 of them at mip 2, so a rectangle off that grid would cut through a block of a smaller
// mip. Random rectangles are run through the two planning steps and tested against the grid of
// each mip.
TEST(TerrainBakePlan, EveryMipOfTheDirtyRectangleStaysOnBlocks)
{
    Ground g(1024, 1024);
    std::unique_ptr<TerrainScene> pScene(BuildTerrainScene(g.source, 0, 64, 0));
    const std::vector<TerrainNode>& nodes = pScene->aPatches[0]->m_aNodes;
    std::mt19937 rng(58);
    for (const int32_t C : {512, 256, 128})
    {
        const int32_t nMips = TerrainMipCount(C);
        const int32_t nAlign = TerrainBakeAlignment(nMips);
        for (int32_t trial = 0; trial < 200; ++trial)
        {
            const TerrainNode& node = nodes[rng() % nodes.size()];
            const float e = node.Margin();
            std::uniform_real_distribution<float> px(node.x - e, node.x + node.fSize + e);
            // Corners are drawn from the node widened by its margin, the area a chunk's textures
            // cover, so many rectangles reach its edge.
            std::uniform_real_distribution<float> py(node.y - e, node.y + node.fSize + e);
            float x0 = px(rng), x1 = px(rng), y0 = py(rng), y1 = py(rng);
            // The two draws per axis come in no order, so they are sorted into a proper rectangle
            // here.
            std::vector<TTerrainRect> rects{{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)}};
            const int32_t a = int32_t(rng() % 3);
            const TTerrainRect bake = TerrainBakeRectangle(rects, node, a, C, nAlign);
            // The bake covers the rectangle widened by the skirt.
            EXPECT_LE(bake.x0, rects[0].x0 - float(a) + 1e-3f);
            EXPECT_GE(bake.y1, rects[0].y1 + float(a) - 1e-3f);
            const TTerrainTexelRect t = TerrainCompressionRect(bake, node, C);
            // Near the edge, the skirt and the rounding can carry the bake past the texture, so
            // the texel rectangle has to be cut to 0..C and still end on a block.
            ASSERT_GE(t.x0, 0);
            ASSERT_LE(t.x1, C);
            for (int32_t m = 0; m < nMips; ++m)
            {
                const int32_t d = 4 << m;
                ASSERT_EQ(t.x0 % d, 0) << node.fSize << " " << C << " mip " << m;
                ASSERT_EQ(t.y0 % d, 0);
                ASSERT_EQ((t.x1 - t.x0) % d, 0);
                ASSERT_EQ((t.y1 - t.y0) % d, 0);
            }
        }
    }
}

// ---- decals

struct DecalTextures final : public ITerrainDecalTextures
{
    // Stands in for texture streaming: textures are 16 wide now and could be 4096, and requests do
    // nothing. A decal that needs more than 16 thus stays short, which
    // EachEntityAsksForItsLargestDecalsTexture relies on.
    int32_t CurrentWidth(const Material&) override { return nWidth; }
    int32_t FullSize(const Material&) override { return 4096; }
    void Request(const Material&, float) override {}
    int32_t nWidth = 16;
};

// Holds one chunk on node 1 of a 256-cell map. m_Ground comes before m_pScene because the scene is
// built from it and has to be destroyed first.
class TerrainBakeDecals : public ::testing::Test
{
protected:
    TerrainBakeDecals() : m_Ground(256, 256), m_pScene(BuildTerrainScene(m_Ground.source, 1, 64, 0))
    {
        m_pPatch = m_pScene->aPatches[0];
        // The analysis is finished before the chunk is given its node, so the tests work on
        // settled node data.
        m_pPatch->WaitAnalysis();
        m_Chunk.nSlot = 0;
        AssignTerrainChunk(m_Chunk, m_pPatch, 1);
        SetTerrainDecalTextures(&m_Textures);
    }
    // The registered pointer leads to a member, so it is withdrawn before the members are
    // destroyed.
    ~TerrainBakeDecals() override { SetTerrainDecalTextures(nullptr); }
    TTerrainDecalCandidate Decal(float x, float y, float fSide, float fHeight, uint32_t uHandle, int32_t nEntity = 0)
    {
        TTerrainDecalCandidate c;
        // The addresses serve as identities: decals with the same nEntity share entity, name and
        // material. nEntity runs from 0 to 2, the size of the arrays.
        c.pEntity = &m_aEntities[nEntity];
        c.pMaterialName = &m_aNames[nEntity];
        c.pMaterial = &m_aMaterials[nEntity];
        c.box = {x, y, x + fSide, y + fSide};
        c.fHeight = fHeight;
        c.uHandle = uHandle;
        return c;
    }
    const TerrainNode& Node() const { return m_pPatch->m_aNodes[1]; }
    // Larger than the 256-cell map on each side, so the rectangle test turns down none of the
    // decals placed on it.
    TTerrainRect All() const { return {-10.0f, -10.0f, 300.0f, 300.0f}; }

    Ground m_Ground;
    std::unique_ptr<TerrainScene> m_pScene;
    TerrainPatch* m_pPatch = nullptr;
    TerrainChunk m_Chunk;
    DecalTextures m_Textures;
    int m_aEntities[3] = {};
    char m_aNames[3] = {};
    Material m_aMaterials[3];
};

// Lower decals are drawn first, and the handle settles equal heights, so the order does not hang
// on how the candidates came in. Handles 30, 50, 10, 40 with heights 2, 1, 2, 1 come out as 40,
// 50, 10, 30.
TEST_F(TerrainBakeDecals, EqualHeightsAreDrawnByHandle)
{
    std::vector<TTerrainDecalCandidate> c = {Decal(1, 1, 8, 2.0f, 30), Decal(2, 2, 8, 1.0f, 50),
                                             Decal(3, 3, 8, 2.0f, 10, 1), Decal(4, 4, 8, 1.0f, 40, 2)};
    const auto kept = SelectTerrainBakeDecals(c, All(), Node(), m_Chunk, 512, 0);
    ASSERT_EQ(kept.size(), 4u);
    for (size_t i = 1; i < kept.size(); ++i)
    {
        const bool bOrdered = kept[i - 1]->fHeight < kept[i]->fHeight ||
                              (kept[i - 1]->fHeight == kept[i]->fHeight && kept[i - 1]->uHandle < kept[i]->uHandle);
        EXPECT_TRUE(bOrdered) << i;
    }
    EXPECT_EQ(kept[0]->uHandle, 40u);
    EXPECT_EQ(kept[3]->uHandle, 30u);
}

TEST_F(TerrainBakeDecals, SmallDecalsNeedTheThresholdOrTheLargeFlag)
{
    // Node 1 is 128 cells: a 16-cell decal has r = 1/8, r^2 = 1/64 (1.5625 hundredths).
    ASSERT_EQ(Node().fSize, 128.0f);
    struct Case
    {
        int32_t nThreshold;
        bool bLarge;
        bool bKept;
    };
    // The threshold is in hundredths of r^2: 1.5625 passes a threshold of 1 and fails 2, unless
    // the large flag lets it through. A threshold of 0 turns nothing away.
    const Case aCases[] = {{1, false, true}, {2, false, false}, {2, true, true}, {0, false, true}};
    for (const Case& k : aCases)
    {
        // Packs both inputs into one number for the failure message: 21 is threshold 2 with the
        // large flag.
        SCOPED_TRACE(k.nThreshold * 10 + k.bLarge);
        std::vector<TTerrainDecalCandidate> c = {Decal(10, 10, 16, 0, 1)};
        c[0].bLarge = k.bLarge;
        EXPECT_EQ(SelectTerrainBakeDecals(c, All(), Node(), m_Chunk, 512, k.nThreshold).size(), k.bKept ? 1u : 0u);
    }
    // Outside the bake rectangle nothing is kept, large or not.
    std::vector<TTerrainDecalCandidate> c = {Decal(200, 200, 16, 0, 1)};
    c[0].bLarge = true;
    EXPECT_TRUE(SelectTerrainBakeDecals(c, {0, 0, 100, 100}, Node(), m_Chunk, 512, 0).empty());
}

// Choosing decals also fills the chunk's pending list with the texture widths they lack. The
// return value is ignored here, since that list is what is being tested.
TEST_F(TerrainBakeDecals, EachEntityAsksForItsLargestDecalsTexture)
{
    // Two decals of entity 0 (sides 16 and 32), one of entity 1 (side 8): needs C * r.
    std::vector<TTerrainDecalCandidate> c = {Decal(1, 1, 16, 0, 1), Decal(1, 1, 32, 0, 2), Decal(1, 1, 8, 0, 3, 1)};
    // Distinct name addresses keep the entities apart after grouping.
    SelectTerrainBakeDecals(c, All(), Node(), m_Chunk, 512, 0);
    ASSERT_EQ(m_Chunk.pending.nCount, 2);
    std::set<int32_t> needs;
    for (int32_t i = 0; i < m_Chunk.pending.nCount; ++i)
        needs.insert(m_Chunk.pending.auNeeded[i]);
    // Node 1 is refinable: the need doubles.
    EXPECT_EQ(needs, (std::set<int32_t>{2 * 512 * 32 / 128, 2 * 512 * 8 / 128}));
}

// ---- layer arrays and the bake on the recording device

class TerrainBakeDevice : public deferred_test::DeferredTest
{
protected:
    void TearDown() override
    {
        // The scene goes first, then the renderer and the bake resources, and the base fixture
        // last, so that the recording device is still there while they release their textures.
        ReleaseTerrainScene();
        ShutdownTerrainRendering();
        ReleaseTerrainBakeResources();
        Kesh::Vars::vell_TR_MaxChunks.m_nValue = 100;
        Kesh::Vars::vell_TR_ChunkSize.m_nValue = 512;
        DeferredTest::TearDown();
    }
    int32_t Texture(int32_t w, int32_t h, int32_t nMips, int32_t nFormat)
    {
        return m_Device.CreateTexture2D(w, h, 1, nMips, nFormat, 0, nullptr);
    }

    // Outlives the scene, whose analysis tasks read it.
    Ground m_Ground{256, 256};
};

TEST_F(TerrainBakeDevice, OneLayerFillsEveryArrayFromLayerZero)
{
    std::vector<TTerrainLayerTextures> layers(1);
    layers[0].bNamed = true;
    layers[0].ahTextures[0] = Texture(256, 256, 9, 0);
    layers[0].ahTextures[1] = Texture(128, 128, 8, 42);
    layers[0].ahTextures[2] = Texture(64, 64, 7, 42);
    // Drops the calls that made the source textures, so the blits counted below belong to the
    // arrays.
    m_Device.TakeTrace();
    // One level of quality reduction halves each array and drops a mip.
    EXPECT_EQ(CreateTerrainLayerArrays(layers, 1), 128);
    const int32_t anSizes[3] = {128, 64, 32};
    // The three kinds keep separate sizes and formats: 256, 128 and 64 are halved each for itself,
    // and their 9, 8 and 7 mips become 8, 7 and 6.
    for (int32_t j = 0; j < 3; ++j)
    {
        SCOPED_TRACE(j);
        const int32_t hArray = g_TerrainBake.ahLayerArrays[j];
        ASSERT_GE(hArray, 0);
        TResourceDesc desc, source;
        m_Device.GetResourceDesc(hArray, desc);
        m_Device.GetResourceDesc(layers[0].ahTextures[j], source);
        EXPECT_EQ(desc.width, anSizes[j]);
        EXPECT_EQ(desc.depth, 1);
        EXPECT_EQ(desc.mips, source.mips - 1);
        EXPECT_EQ(desc.format, source.format);
    }
    // Every mip of every array copied from the layer's own texture, one level down.
    const std::vector<std::string> blits = deferred_test::Calls(m_Device.GetTrace(), "Blit");
    EXPECT_EQ(blits.size(), size_t(8 + 7 + 6));
    ReleaseTerrainBakeResources();
}

TEST_F(TerrainBakeDevice, FourLayersTakeTwoMaskDrawsAndCompressionRunsPerMip)
{
    // Both variables are set ahead of InitTerrainRendering, which works out nMipCount from the
    // chunk size.
    Kesh::Vars::vell_TR_MaxChunks.m_nValue = 1;
    Kesh::Vars::vell_TR_ChunkSize.m_nValue = 128; // two mips
    InitTerrainRendering();
    TerrainRenderer& r = g_TerrainRenderer;
    ASSERT_EQ(r.nMipCount, 2);
    // Four layers used under the patch root.
    CreateTerrainBakeResources(128, r.nMipCount, 4);
    // The map is 256 cells wide, a multiple of 4, so each row repeats 0, 1, 2, 3 and the four
    // layers turn up all over the map. Groups of three and one follow, hence two mask draws.
    for (size_t i = 0; i < m_Ground.aTypes.size(); ++i)
        m_Ground.aTypes[i] = uint8_t(i % 4);
    CreateTerrainSceneFrom(m_Ground.source);
    ASSERT_TRUE(r.pScene);
    TerrainChunk& root = r.pScene->aPatches[0]->m_RootChunk;
    std::vector<TTerrainRect> rects = {{10, 10, 20, 20}};
    // Creating the scene has already baked the root chunk. Emptying the trace leaves just the bake
    // under test to be counted.
    m_Device.TakeTrace();
    BakeTerrainChunk(*r.pScene, root, rects);
    // The bake uses up the list of dirty rectangles, so the same area is not baked again next
    // time.
    EXPECT_TRUE(rects.empty());
    const std::vector<std::string> trace = m_Device.TakeTrace();
    // The comma after the handle is part of the prefix; without it handle 12 would also match 123.
    const std::string sSplat = "SetRenderTarget(0, " + std::to_string(g_TerrainBake.hSplatMaps) + ", ";
    std::vector<std::string> maskBinds;
    for (const std::string& s : trace)
        if (s.rfind(sSplat, 0) == 0)
            maskBinds.push_back(s);
    ASSERT_EQ(maskBinds.size(), 2u);
    EXPECT_EQ(maskBinds[0], sSplat + "0, 0)");
    EXPECT_EQ(maskBinds[1], sSplat + "3, 0)");
    // Two mask draws and one splat draw.
    EXPECT_EQ(deferred_test::Calls(trace, "DrawIndexed").size(), 3u);
    // Three compression passes per mip, five block copies per mip.
    EXPECT_EQ(deferred_test::Calls(trace, "Dispatch").size(), size_t(3 * r.nMipCount));
    std::vector<std::string> copies;
    for (const std::string& s : deferred_test::Calls(trace, "Blit"))
        for (int32_t k = 0; k < 5; ++k)
            if (s.rfind("Blit(" + std::to_string(root.ahTextures[k]) + ", ", 0) == 0)
                copies.push_back(s);
    EXPECT_EQ(copies.size(), size_t(5 * r.nMipCount));
    // The splat pass drew into the bake targets, not the chunk.
    EXPECT_NE(deferred_test::Find(trace, "SetRenderTarget(0, " + std::to_string(g_TerrainBake.ahBakeTargets[0]) + ", "),
              -1);
}

TEST_F(TerrainBakeDevice, PoolChunksMakeTheirTexturesWhenTheyFirstHoldANode)
{
    Kesh::Vars::vell_TR_MaxChunks.m_nValue = 3;
    Kesh::Vars::vell_TR_ChunkSize.m_nValue = 64;
    InitTerrainRendering();
    TerrainRenderer& r = g_TerrainRenderer;
    CreateTerrainSceneFrom(m_Ground.source);
    ASSERT_TRUE(r.pScene);
    ASSERT_EQ(r.aPool.size(), 3u);
    TerrainPatch* pPatch = r.pScene->aPatches[0];
    ASSERT_GT(pPatch->m_aNodes.size(), 2u);
    // A handle of 0 or more is a texture that exists, and a negative one marks an empty place.
    auto Made = [](const TerrainChunk& c) {
        int32_t n = 0;
        for (int32_t h : c.ahTextures)
            n += h >= 0 ? 1 : 0;
        return n;
    };
    int32_t nKinds = 0;
    // Not each of the five places is used in both compression modes; a negative format marks the
    // ones to leave out. Counting them keeps the test independent of the mode.
    for (int32_t i = 0; i < 5; ++i)
        nKinds += TerrainChunkTextureKind(i, r.bCompressed).nFormat >= 0 ? 1 : 0;
    // The root chunk is baked with its scene; the pool waits.
    EXPECT_EQ(Made(pPatch->m_RootChunk), nKinds);
    for (const TerrainChunk& c : r.aPool)
        EXPECT_EQ(Made(c), 0);

    // Takes the middle chunk, so that filling the pool from the front or the back would be
    // noticed.
    AssignTerrainChunk(r.aPool[1], pPatch, 1);
    EXPECT_EQ(Made(r.aPool[1]), nKinds);
    EXPECT_EQ(Made(r.aPool[0]), 0);
    EXPECT_EQ(Made(r.aPool[2]), 0);
    TResourceDesc desc;
    m_Device.GetResourceDesc(r.aPool[1].ahTextures[0], desc);
    EXPECT_EQ(desc.width, 64);
    EXPECT_EQ(desc.mips, r.nMipCount);
    // Moving to another node keeps them.
    int32_t ahBefore[5];
    std::copy(std::begin(r.aPool[1].ahTextures), std::end(r.aPool[1].ahTextures), ahBefore);
    AssignTerrainChunk(r.aPool[1], pPatch, 2);
    // Compares the handles themselves: making the textures again for the new node would give the
    // right count but different handles.
    EXPECT_TRUE(std::equal(std::begin(ahBefore), std::end(ahBefore), std::begin(r.aPool[1].ahTextures)));
    // Remade textures (a compression toggle) go to the chunks that hold a node only.
    RecreateTerrainPoolTextures();
    EXPECT_EQ(Made(r.aPool[1]), nKinds);
    EXPECT_EQ(Made(r.aPool[0]), 0);
}

TEST_F(TerrainBakeDevice, UncompressedBakesWriteTheChunkAndDispatchNothing)
{
    Kesh::Vars::vell_TR_MaxChunks.m_nValue = 1;
    Kesh::Vars::vell_TR_ChunkSize.m_nValue = 64;
    InitTerrainRendering();
    TerrainRenderer& r = g_TerrainRenderer;
    r.bCompressed = false;
    // The flag decides which textures a chunk gets, so the pool is remade after it changes, and
    // the scene is created later so that its root chunk is made in the same mode.
    RecreateTerrainPoolTextures();
    CreateTerrainSceneFrom(m_Ground.source);
    ASSERT_TRUE(r.pScene);
    TerrainChunk& root = r.pScene->aPatches[0]->m_RootChunk;
    std::vector<TTerrainRect> rects = {{0, 0, 256, 256}};
    m_Device.TakeTrace();
    BakeTerrainChunk(*r.pScene, root, rects);
    const std::vector<std::string> trace = m_Device.TakeTrace();
    EXPECT_TRUE(deferred_test::Calls(trace, "Dispatch").empty());
    // Without compression the bake draws straight into the chunk: its first three textures are
    // bound to slots 0 to 2, and their smaller mips come from GenerateMips rather than from passes
    // per mip.
    for (int32_t i = 0; i < 3; ++i)
    {
        ASSERT_GE(root.ahTextures[i], 0);
        EXPECT_NE(deferred_test::Find(trace, "SetRenderTarget(" + std::to_string(i) + ", " +
                                                 std::to_string(root.ahTextures[i]) + ", "),
                  -1)
            << i;
        EXPECT_NE(deferred_test::Find(trace, "GenerateMips(" + std::to_string(root.ahTextures[i]) + ")"), -1);
    }
    // The flag is in the global renderer and the fixture's TearDown does not set it, so it is put
    // back here.
    r.bCompressed = true;
}

} // namespace
