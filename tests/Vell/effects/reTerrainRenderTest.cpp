/*
 * Checks the terrain renderer in layers, from size arithmetic up to whole frames. The first tests
 * call plain functions for chunk sizes, patch meshes, node counts and draw set-up; the next build
 * a scene straight from a test ground and walk one patch's quadtree with a scripted culler. The
 * later tests go through the global renderer: it is started, given a scene, then stepped by
 * UpdateTerrain, which applies hole words and variable changes before a view or shadow pass
 * collects draw items. Pool chunks take the low slots and patch root chunks the slots after them,
 * and a scene's hole words are indexed by that same slot. The renderer, the variables and the
 * terrain type list are shared by the whole process, so tests that change them put values back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Kesh/terrain/geTerrainTypes.h"
#include "luaStateFixture.h"
#include "Vell/scene/reFrustum.h"
#include "Vell/effects/reTerrainBake.h"
#include "Vell/effects/reTerrainChunks.h"
#include "effects/terrainTestUtil.h"

using namespace Vell;
using terrain_test::Ground;

namespace {

// One row of inputs (chunk size, layer width) and the four settings derived from them.
struct SettingCase
{
    int32_t nChunkSize;
    int32_t nLayerWidth; // 0: no first-layer material
    int32_t nMips, nAlignment, nThreshold, nLeaf;
};

TEST(TerrainSizes, ChunkSettingsFromTheVariables)
{
    // The rows follow simple relations. The alignment is 4 doubled for each mip after the first,
    // so 4 mips give 32 and 1 mip gives 4. The threshold is the chunk size squared, 512 * 512 =
    // 262144. With a layer the leaf is 64 * chunk size / layer width, so 512 with 1024 gives 32
    // and 512 with 256 gives 128; without a layer it is 64.
    constexpr SettingCase aCases[] = {
        {512, 0, 4, 32, 262144, 64},   {512, 1024, 4, 32, 262144, 32}, {512, 256, 4, 32, 262144, 128},
        {256, 256, 3, 16, 65536, 64},  {256, 1024, 3, 16, 65536, 16},  {64, 64, 1, 4, 4096, 64},
    };
    for (const SettingCase& c : aCases)
    {
        // Packs both inputs into one number for the failure message: 512 with 1024 reads 51201024.
        SCOPED_TRACE(c.nChunkSize * 100000 + c.nLayerWidth);
        const int32_t nMips = TerrainMipCount(c.nChunkSize);
        EXPECT_EQ(nMips, c.nMips);
        EXPECT_EQ(TerrainBakeAlignment(nMips), c.nAlignment);
        EXPECT_EQ(TerrainChunkThreshold(10, c.nChunkSize), c.nThreshold);
        EXPECT_EQ(TerrainLeafSize(c.nLayerWidth, c.nChunkSize), c.nLeaf);
    }
}

TEST(TerrainSizes, PatchMeshesShareOneGridWithASkirt)
{
    // Each count is a power of two plus 3: 64 quads need 65 vertices, and the skirt adds one on
    // either side, giving 67. The other levels do the same with 32, 16 and 8 quads.
    constexpr int32_t aVertices[nTerrainLODs] = {67, 35, 19, 11};
    for (int32_t nLOD = 0; nLOD < nTerrainLODs; ++nLOD)
    {
        SCOPED_TRACE(nLOD);
        std::vector<float> v;
        std::vector<uint16_t> idx;
        BuildTerrainPatchMesh(nLOD, v, idx);
        const int32_t n = aVertices[nLOD];
        EXPECT_EQ(TerrainLODVertices(nLOD), n);
        ASSERT_EQ(int32_t(v.size()), n * n * 3);
        // Six indices for each quad, skirt quads included: 66 * 66 * 6 = 26136 at the finest
        // level.
        EXPECT_EQ(int32_t(idx.size()), (n - 1) * (n - 1) * 6);
        EXPECT_EQ(TerrainLODIndexCount(nLOD), int32_t(idx.size()));
        for (int32_t r = 0; r < n; ++r)
            for (int32_t c = 0; c < n; ++c)
            {
                const float* p = &v[size_t(r * n + c) * 3];
                // The outer ring is the skirt. It sits at -1 and n - 2 in grid coordinates, so the
                // inner grid runs from 0 to n - 3, and it hangs 300 below the surface to cover
                // gaps against neighbours of another level.
                const bool bRing = r == 0 || c == 0 || r == n - 1 || c == n - 1;
                ASSERT_EQ(p[0], float(c - 1));
                ASSERT_EQ(p[1], float(r - 1));
                ASSERT_EQ(p[2], bRing ? -300.0f : 0.0f);
            }
        // Every quad is split into two triangles that together touch its four corners.
        for (size_t t = 0; t < idx.size(); t += 6)
        {
            // Six indices collapse to four distinct ones when the two triangles share an edge. The
            // smallest is the quad's first corner, and its neighbours are one column (+1) and one
            // row (+n) further.
            const std::set<uint16_t> corners(idx.begin() + std::ptrdiff_t(t), idx.begin() + std::ptrdiff_t(t + 6));
            ASSERT_EQ(corners.size(), 4u);
            const uint16_t e = *corners.begin();
            EXPECT_EQ(corners, (std::set<uint16_t>{e, uint16_t(e + 1), uint16_t(e + n), uint16_t(e + n + 1)}));
        }
    }
    EXPECT_EQ(TerrainLODIndexCount(0), 26136);
}

TEST(TerrainSizes, NodeArraysHoldTheWholeRecursion)
{
    // Powers of two give the closed count; any other size the count of its own recursion.
    EXPECT_EQ(TerrainNodeCount(256.0f, 64), 85);
    // The recursion goes one level below the leaf size, to 32: 1024, 512, 256, 128, 64 and 32 make
    // 1 + 4 + 16 + 64 + 256 + 1024 = 1365 nodes.
    EXPECT_EQ(TerrainNodeCount(1024.0f, 64), 1365);
    // Sizes that are not powers of two may end below 32. For 96 the levels are 96, 48 and 24, so 1
    // + 4 + 16 = 21 nodes.
    for (const float fSize : {256.0f, 700.0f, 128.0f, 1000.0f, 96.0f})
    {
        SCOPED_TRACE(fSize);
        // The type width equals the cell count, which makes the map a single patch whose root node
        // has the size under test.
        Ground g{int32_t(fSize), int32_t(fSize)};
        std::unique_ptr<TerrainScene> pScene(BuildTerrainScene(g.source, 0, 64, 0));
        ASSERT_EQ(pScene->aPatches.size(), 1u);
        const std::vector<TerrainNode>& nodes = pScene->aPatches[0]->m_aNodes;
        ASSERT_EQ(int32_t(nodes.size()), TerrainNodeCount(fSize, 64));
        for (size_t k = 0; k < nodes.size(); ++k)
        {
            // Nodes lie in heap order, the children of k at 4k + 1 to 4k + 4. A node larger than
            // 32 must have its last child inside the array, and for a smaller one even the first
            // child index must fall past the end, so the array is neither short nor padded.
            ASSERT_GT(nodes[k].fSize, 0.0f) << "node " << k << " never built";
            if (nodes[k].fSize > 32.0f)
                ASSERT_LT(4 * k + 4, nodes.size()) << "children of node " << k << " outside the array";
            else
                ASSERT_GE(4 * k + 1, nodes.size());
        }
    }
}

struct LayoutCase
{
    int32_t nCells, nTypeWidth, nPerSide, nPatchSize;
};

TEST(TerrainSizes, PatchesCoverTheMapRowByRow)
{
    // Only whole patches are laid out: 1000 cells at width 300 give 3 a side, which is 900 cells.
    // A width of 4096 is divided into patches of 1024, and a width of 0 gives no patches at all.
    constexpr LayoutCase aCases[] = {{4096, 4096, 4, 1024}, {2048, 128, 16, 128}, {700, 700, 1, 700},
                                     {1000, 300, 3, 300},   {256, 0, 0, 0}};
    for (const LayoutCase& c : aCases)
    {
        SCOPED_TRACE(c.nCells * 10000 + c.nTypeWidth);
        EXPECT_EQ(TerrainPatchesPerSide(c.nCells, c.nTypeWidth), c.nPerSide);
        Ground g(c.nCells, c.nTypeWidth);
        g.source.pHeights = nullptr; // the layout alone: no sampling
        // The 7 is the first slot for root chunks, as if a pool of seven chunks came before them.
        std::unique_ptr<TerrainScene> pScene(BuildTerrainScene(g.source, 7, 64, 0));
        ASSERT_EQ(int32_t(pScene->aPatches.size()), c.nPerSide * c.nPerSide);
        EXPECT_EQ(pScene->nPatchSize, c.nPatchSize);
        // With no patches the body never runs, so the division by nPerSide below cannot meet a
        // zero.
        for (int32_t i = 0; i < int32_t(pScene->aPatches.size()); ++i)
        {
            const TerrainPatch& p = *pScene->aPatches[size_t(i)];
            // The index runs along x first. With 16 patches a side of 128 cells, patch 17 starts
            // at (128, 128).
            EXPECT_EQ(p.m_aNodes[0].x, float((i % c.nPerSide) * c.nPatchSize));
            EXPECT_EQ(p.m_aNodes[0].y, float((i / c.nPerSide) * c.nPatchSize));
            // The root node is bound to the chunk held by the patch itself, so it has something to
            // draw without taking one from the pool.
            EXPECT_EQ(p.m_aNodes[0].pChunk, &p.m_RootChunk);
            EXPECT_EQ(p.m_RootChunk.nSlot, 7 + i);
        }
        // One word for each slot, counting the seven reserved ones, so that a chunk's nSlot
        // indexes the array directly.
        EXPECT_EQ(pScene->aHoleWords.size(), size_t(7 + c.nPerSide * c.nPerSide));
    }
}

// One node size and part number with the mesh level and shader values expected for them; nPart 0
// draws the whole node and 1 to 4 draw one child's quarter.
struct OpCase
{
    float fSize;
    int32_t nPart;
    int32_t nLOD, nVertices, nIndices;
    float fParentSkirt;
};

TEST(TerrainSizes, RenderOperationSetUp)
{
    // Nodes of 64 and above use level 0, and each halving below that moves to the next coarser
    // mesh. The parent's skirt size is one over the parent mesh's quads a side: a 16-cell node has
    // a 32-cell parent with 35 vertices, hence 1/34. At level 0 the parent uses the same mesh,
    // hence 1/66.
    constexpr OpCase aCases[] = {
        {1024, 0, 0, 67, 26136, 1.0f / 66}, {64, 0, 0, 67, 26136, 1.0f / 66}, {32, 2, 1, 35, 34 * 34 * 6, 1.0f / 66},
        {16, 0, 2, 19, 18 * 18 * 6, 1.0f / 34}, {8, 4, 3, 11, 10 * 10 * 6, 1.0f / 18},
    };
    for (const OpCase& c : aCases)
    {
        SCOPED_TRACE(c.fSize);
        TerrainNode node;
        node.x = 128.0f;
        node.y = 256.0f;
        node.fSize = c.fSize;
        for (const bool bCompressed : {false, true})
        {
            const TTerrainOpSetup op = SetUpTerrainOp(node, c.nPart, 2049, bCompressed);
            EXPECT_EQ(op.nLOD, c.nLOD);
            EXPECT_EQ(op.nVertices, c.nVertices);
            EXPECT_EQ(op.nFullIndexCount, c.nIndices);
            EXPECT_FLOAT_EQ(op.fParentSkirtSize, c.fParentSkirt);
            EXPECT_FLOAT_EQ(op.fTexturesSize, 1.0f / 2049.0f);
            const float n = float(c.nVertices);
            // A whole chunk spreads its texture over the skirt as well (66 quads at level 0),
            // while a part divides by the inner quads only (64), since its edges may lie inside
            // the parent's texture.
            EXPECT_FLOAT_EQ(op.afRenderParams[0], c.nPart ? 1.0f / (n - 3) : 1.0f / (n - 1));
            // Cells covered by one mesh quad: 1024 / 64 = 16 for the largest node, and 32 / 32 = 1
            // for the 32-cell one.
            EXPECT_FLOAT_EQ(op.afRenderParams[1], c.fSize / (n - 3));
            // The mesh's inner grid spans the node exactly; heights go to renderer units.
            const float fFar = (n - 3) * op.mWorld.m[0][0] + op.mWorld.m[3][0];
            EXPECT_FLOAT_EQ(fFar, node.x + c.fSize);
            EXPECT_FLOAT_EQ(1000.0f * op.mWorld.m[2][2], 10.0f);
            // The index is built from flags: 1 for compressed textures, 4 for a part, 8 for the
            // second effect. Part 2 with compression gives 5 and 13.
            EXPECT_EQ(op.anEffects[0], 4 * (c.nPart != 0) + int32_t(bCompressed));
            EXPECT_EQ(op.anEffects[1], op.anEffects[0] + 8);
        }
    }
}

// Culls by a set of node indices of the first patch.
class IndexCuller final : public ITerrainCuller
{
public:
    IndexCuller(const TerrainPatch& patch, std::set<size_t> outside) : m_Patch(patch), m_Outside(std::move(outside)) {}
    // The node's index is recovered by subtracting the array's start from its address, so the
    // culler may only be given nodes stored in that patch's m_aNodes.
    uint32_t TestNode(const TerrainNode& node) override
    {
        ++nTests;
        return m_Outside.count(size_t(&node - m_Patch.m_aNodes.data())) ? frOutside : 1u;
    }
    int32_t nTests = 0;

private:
    const TerrainPatch& m_Patch;
    std::set<size_t> m_Outside;
};

// A single 256-cell patch with a four-chunk pool of its own, walked without a device or the global
// renderer.
class TerrainTraversal : public ::testing::Test
{
protected:
    // The pool has slots 0 to 3, so root chunks start at 4. The analysis is waited for because
    // tests write to the nodes, which a run still under way would also touch.
    TerrainTraversal() : m_Ground(256, 256), m_pScene(BuildTerrainScene(m_Ground.source, 4, 64, 0))
    {
        m_pPatch = m_pScene->aPatches[0];
        m_pPatch->WaitAnalysis();
        for (int32_t i = 0; i < 4; ++i)
            m_aPool[i].nSlot = i;
        // Twice the 500 that Draw passes as the threshold, so by default the walk goes past the
        // root and looks at its children.
        m_pPatch->m_RootChunk.fPriority = 1000.0f;
    }
    // Walks the patch from the origin with threshold 500 and stamp 77. Nodes listed in the set
    // count as outside the view.
    std::vector<TTerrainDrawItem> Draw(std::set<size_t> outside, bool bShadows = false, const Vec3* pSun = nullptr)
    {
        IndexCuller culler(*m_pPatch, std::move(outside));
        std::vector<TTerrainDrawItem> out;
        TraverseTerrainPatch(*m_pPatch, culler, Vec3{0, 0, 0}, 500.0f, 77, bShadows, pSun, out);
        return out;
    }

    // Declared before the scene because the scene is built from its source; members are destroyed
    // in reverse order, so the ground also outlives the scene.
    Ground m_Ground;
    std::unique_ptr<TerrainScene> m_pScene;
    TerrainPatch* m_pPatch = nullptr;
    TerrainChunk m_aPool[4];
};

TEST_F(TerrainTraversal, NodeUnderThresholdDrawsItsOwnChunk)
{
    AssignTerrainChunk(m_aPool[0], m_pPatch, 1);
    // Just under the threshold of 500, the root is drawn whole even though node 1 has a chunk of
    // its own.
    m_pPatch->m_RootChunk.fPriority = 499.0f;
    const auto out = Draw({});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pChunk, &m_pPatch->m_RootChunk);
    EXPECT_EQ(out[0].nPart, 0);
    EXPECT_EQ(m_pPatch->m_RootChunk.uDrawnStamp, 77u);
}

TEST_F(TerrainTraversal, ChildrenWithoutChunkArePartsOfTheParent)
{
    // Arguments are the chunk, its patch and the node index. Node 2 gets a chunk while nodes 1 and
    // 3 must borrow the root's texture.
    AssignTerrainChunk(m_aPool[0], m_pPatch, 2);
    m_aPool[0].fPriority = 100.0f; // under the threshold: drawn whole
    const auto out = Draw({4});    // child 4 (node 4) outside
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].pChunk, &m_pPatch->m_RootChunk);
    // The part number is the child's position, 1 to 4, and items come out in child order: part 1
    // of the root, the chunk of node 2, then part 3.
    EXPECT_EQ(out[0].nPart, 1);
    EXPECT_EQ(out[0].pNode, &m_pPatch->m_aNodes[1]);
    EXPECT_EQ(out[1].pChunk, &m_aPool[0]);
    EXPECT_EQ(out[1].nPart, 0);
    EXPECT_EQ(out[2].nPart, 3);
    EXPECT_EQ(m_aPool[0].uDrawnStamp, 77u);
}

TEST_F(TerrainTraversal, OnlyOutsideChildrenWithChunksLeaveTheParentWhole)
{
    // Node 3 holds the only child chunk and is culled below. No visible child then has finer data,
    // so one draw of the whole root replaces three parts of it.
    AssignTerrainChunk(m_aPool[0], m_pPatch, 3);
    m_aPool[0].fPriority = 1000.0f;
    const auto out = Draw({3});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].nPart, 0);
    EXPECT_EQ(out[0].pChunk, &m_pPatch->m_RootChunk);
    EXPECT_EQ(m_aPool[0].uDrawnStamp, 0u);
    // With the root itself outside, the walk stops at once and yields nothing.
    EXPECT_TRUE(Draw({0}).empty());
}

TEST_F(TerrainTraversal, ShadowCastersFacingAwayAreSkippedAndStampsKept)
{
    AssignTerrainChunk(m_aPool[0], m_pPatch, 1);
    m_aPool[0].fPriority = 100.0f;
    // Node 1 leans steeply to +x within a narrow cone; the other parts face up.
    TerrainNode& lean = m_pPatch->m_aNodes[1];
    // The first three values are the cone's axis and the last its spread. A sun vector opposite to
    // the axis drops the node; one along it keeps the node, which brings the count from 3 back to
    // 4.
    lean.afCone[0] = 1.0f, lean.afCone[1] = 0.0f, lean.afCone[2] = 0.0f, lean.afCone[3] = 0.1f;
    const Vec3 vSunFromMinusX{-1.0f, 0.0f, 0.0f};
    auto out = Draw({}, true, &vSunFromMinusX);
    EXPECT_EQ(out.size(), 3u);
    for (const TTerrainDrawItem& d : out)
        EXPECT_NE(d.pNode, &lean);
    // A shadow pass must not mark chunks as drawn, so the stamp keeps its initial 0 here, whereas
    // a view pass would have written 77.
    EXPECT_EQ(m_aPool[0].uDrawnStamp, 0u);
    const Vec3 vSunFromPlusX{1.0f, 0.0f, 0.0f};
    EXPECT_EQ(Draw({}, true, &vSunFromPlusX).size(), 4u);
}

class TerrainHoleWords : public terrain_test::DeviceTest
{
};

TEST_F(TerrainHoleWords, NegativeWordDropsAllFiveBuffers)
{
    Ground g(128, 128);
    for (int32_t y = 10; y < 14; ++y)
        g.SetHole(10, y, true);
    std::unique_ptr<TerrainScene> pScene(BuildTerrainScene(g.source, 0, 64, 0));
    TerrainChunk& root = pScene->aPatches[0]->m_RootChunk;
    // The word is applied from this thread, so the patch's queued analysis has to finish first.
    pScene->aPatches[0]->WaitAnalysis();
    // 31 has the five lowest bits set, one for the whole chunk and one for each of its four
    // children. Applying the word consumes it, leaving 0.
    int32_t nAll = 31;
    ApplyTerrainHoleWord(root, nAll);
    EXPECT_EQ(nAll, 0);
    for (const TTerrainPartDraw& part : root.aParts)
    {
        ASSERT_GE(part.hHoleIndexBuffer, 0);
        EXPECT_EQ(m_Device.GetTable().GetKind(part.hHoleIndexBuffer), rkIndexBuffer);
    }
    // Part 1 (child at 0, 0) holds the holes: fewer indices than the full mesh.
    EXPECT_LT(root.aParts[1].nHoleIndexCount, TerrainLODIndexCount(0));
    // The shared meshes were never created in this test, so only the five hole buffers are
    // counted.
    EXPECT_EQ(LiveIndexBuffers(), 5);
    // A negative word means the chunk's hole buffers are to be released; the handles return to -1,
    // so that drawing falls back to the full mesh.
    int32_t nDrop = -1;
    ApplyTerrainHoleWord(root, nDrop);
    EXPECT_EQ(nDrop, 0);
    for (const TTerrainPartDraw& part : root.aParts)
    {
        EXPECT_EQ(part.hHoleIndexBuffer, -1);
        EXPECT_EQ(part.nHoleIndexCount, 0);
    }
    EXPECT_EQ(LiveIndexBuffers(), 0);
}

// More patches than the pool leaves room for: each root chunk still gets its own word.
TEST_F(TerrainHoleWords, EveryPatchRootHasAWordOnLargeMaps)
{
    // 2048 cells in patches of 128 make 16 a side, 256 in all. The hole at (2040, 2040) lies in
    // the last patch and the one at (5, 5) in the first.
    Ground g(2048, 128);
    g.SetHole(2040, 2040, true);
    g.SetHole(5, 5, true);
    // Set before the renderer starts, because the pool is sized then. Root words therefore begin
    // at slot 32.
    Kesh::Vars::vell_TR_MaxChunks.Set(32);
    InitTerrainRendering();
    CreateTerrainSceneFrom(g.source);
    TerrainScene* pScene = g_TerrainRenderer.pScene;
    ASSERT_TRUE(pScene);
    ASSERT_EQ(pScene->aPatches.size(), 256u);
    EXPECT_EQ(pScene->aHoleWords.size(), 32u + 256u);
    // The words are filled by queued runs, so reading them before this wait could still find
    // zeros.
    for (TerrainPatch* p : pScene->aPatches)
        p->WaitHoles();
    const TerrainPatch& last = *pScene->aPatches.back();
    // Bit 0 stands for the whole chunk, which has a hole somewhere in the patch.
    EXPECT_EQ(pScene->aHoleWords[size_t(last.m_RootChunk.nSlot)] & 1, 1);
    EXPECT_EQ(pScene->aHoleWords[32] & 1, 1);
    // The frame turns the pending words into index buffers and clears them. Patch 1 has no holes
    // and keeps -1.
    UpdateTerrain();
    EXPECT_GE(last.m_RootChunk.aParts[0].hHoleIndexBuffer, 0);
    EXPECT_EQ(pScene->aHoleWords[size_t(last.m_RootChunk.nSlot)], 0);
    EXPECT_EQ(pScene->aPatches[1]->m_RootChunk.aParts[0].hHoleIndexBuffer, -1);
    // The variables outlive the test, so the small pool and a pending reload must not reach the
    // next one.
    Kesh::Vars::vell_TR_MaxChunks.Set(100);
    Kesh::Vars::vell_TR_ForceReload.Set(0);
}

TEST_F(TerrainHoleWords, SceneTexturesAndMeshesOnTheDevice)
{
    Ground g(256, 256);
    g.aHeights[3] = 4321;
    InitTerrainRendering();
    CreateTerrainSceneFrom(g.source);
    const TerrainRenderer& r = g_TerrainRenderer;
    for (int32_t nLOD = 0; nLOD < nTerrainLODs; ++nLOD)
    {
        // Indices take 2 bytes and vertices three floats, 12 bytes: level 0 needs 26136 * 2 =
        // 52272 and 67 * 67 * 12 = 53868 bytes.
        const std::vector<uint8_t>* pBytes = m_Device.GetBufferBytes(r.ahIndexBuffers[nLOD]);
        ASSERT_TRUE(pBytes);
        EXPECT_EQ(pBytes->size(), size_t(TerrainLODIndexCount(nLOD)) * 2);
        ASSERT_TRUE(m_Device.GetBufferBytes(r.ahVertexBuffers[nLOD]));
        EXPECT_EQ(m_Device.GetBufferBytes(r.ahVertexBuffers[nLOD])->size(),
                  size_t(TerrainLODVertices(nLOD) * TerrainLODVertices(nLOD) * 12));
    }
    TResourceDesc desc{};
    // The handles are copied now because the scene that holds them is gone when they are checked
    // after the release.
    const int32_t hHeights = r.pScene->hHeightTexture, hTypes = r.pScene->hTypeTexture;
    m_Device.GetResourceDesc(hHeights, desc);
    // Heights sit on cell corners, one more than the 256 cells, while types are stored for each
    // cell.
    EXPECT_EQ(desc.width, 257);
    EXPECT_EQ(desc.format, 16);
    m_Device.GetResourceDesc(hTypes, desc);
    EXPECT_EQ(desc.width, 256);
    EXPECT_EQ(desc.format, 34);
    // Nothing of the scene stays behind a release.
    const int32_t nBefore = LiveIndexBuffers();
    // Releasing the scene leaves the index buffers shared by every patch alone; only shutting the
    // renderer down frees those.
    ReleaseTerrainScene();
    EXPECT_FALSE(m_Device.GetTable().IsLive(hHeights));
    EXPECT_FALSE(m_Device.GetTable().IsLive(hTypes));
    EXPECT_EQ(LiveIndexBuffers(), nBefore);
    ShutdownTerrainRendering();
    EXPECT_EQ(LiveIndexBuffers(), 0);
}

} // namespace

namespace {

// The game thread may make the terrain's grids anew (a new map) before the renderer hears of
// it; runs still queued then read the new holes grid, never the freed one.
TEST_F(TerrainHoleWords, RunsReadTheTerrainsCurrentHolesGrid)
{
    Kesh::Terrain t;
    // Init returns null on success. 129 corners a side make 128 cells, which form one patch.
    ASSERT_EQ(t.Init(129, 129, 0), nullptr);
    InitTerrainRendering();
    CreateTerrainScene(&t);
    ASSERT_TRUE(g_TerrainRenderer.pScene);
    ASSERT_EQ(g_TerrainRenderer.pScene->aPatches.size(), 1u);
    // Replaces the grids behind the scene's back: the scene was created from the first ones and is
    // not told.
    ASSERT_EQ(t.Init(129, 129, 0), nullptr);
    {
        // Queued runs may be reading the holes on another thread, so the write is made under the
        // holes lock.
        Tamb::CritSecLock lock(Kesh::GetHolesLock());
        t.GetHoles()->Set(20, 20, 1);
    }
    TerrainPatch& patch = *g_TerrainRenderer.pScene->aPatches[0];
    patch.WaitAnalysis();
    EXPECT_EQ(patch.m_aNodes[0].uFlags & 1, 1);
    UpdateTerrain();
    EXPECT_GE(patch.m_RootChunk.aParts[0].hHoleIndexBuffer, 0);
    EXPECT_LT(patch.m_RootChunk.aParts[0].nHoleIndexCount, TerrainLODIndexCount(0));
    // The scene reads from t, a local, and so has to be released before t goes out of scope.
    ReleaseTerrainScene();
}

} // namespace

namespace {

// Runs frames through the global renderer with one 256-cell patch, and puts back the settings the
// tests change.
class TerrainFrame : public terrain_test::DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        InitTerrainRendering();
        CreateTerrainSceneFrom(m_Ground.source);
        ASSERT_TRUE(g_TerrainRenderer.pScene);
        // One frame up front applies what creating the scene left pending, so that each test
        // starts from a settled state.
        UpdateTerrain();
        // Everything left of x = 100 is in view.
        m_Frustum.m_planes[0] = Plane{-1.0f, 0.0f, 0.0f, 100.0f};
        // A plane with a zero normal and distance 1 gives 1 for every point, so these five never
        // cull and only the x plane decides.
        for (int i = 1; i < 6; ++i)
            m_Frustum.m_planes[i] = Plane{0.0f, 0.0f, 0.0f, 1.0f};
        m_Frustum.m_nPlanes = 6;
    }
    void TearDown() override
    {
        Kesh::Vars::vell_TR_Process.Set(1);
        // The renderer and its variables outlive the test: later tests in the process expect the
        // compressed mode and the chunk size they started with.
        g_TerrainRenderer.bCompressed = m_bCompressed;
        // These are written to m_nValue directly because Set on the chunk size would request a
        // reload, which would then be left for the next test.
        Kesh::Vars::vell_TR_ToggleTextureCompression.m_nValue = 0;
        Kesh::Vars::vell_TR_ChunkSize.m_nValue = m_nChunkSize;
        Kesh::Vars::vell_TR_ForceReload.m_nValue = 0;
        DeviceTest::TearDown();
    }

    Ground m_Ground{256, 256};
    Frustum m_Frustum;
    // Member initialisers run before SetUp, so both values are taken before the renderer is
    // started for the test.
    bool m_bCompressed = g_TerrainRenderer.bCompressed;
    int32_t m_nChunkSize = Kesh::Vars::vell_TR_ChunkSize.m_nValue;
};

TEST_F(TerrainFrame, ViewsDrawWithAndWithoutProcessing)
{
    TerrainPatch& patch = *g_TerrainRenderer.pScene->aPatches[0];
    TerrainChunk& near = g_TerrainRenderer.aPool[0];
    TerrainChunk& idle = g_TerrainRenderer.aPool[1];
    // Node 1 gets a chunk from the pool, while the second pool chunk stays without a node.
    AssignTerrainChunk(near, &patch, 1);
    for (const int32_t nProcess : {1, 0})
    {
        SCOPED_TRACE(nProcess);
        Kesh::Vars::vell_TR_Process.Set(nProcess);
        // Reset in each round because a frame changes priorities: a chunk not in use loses a
        // twentieth, 1000 to 950, whereas the drawn one keeps its value, whether processing is on
        // or off.
        near.fPriority = 300000.0f;
        idle.fPriority = 1000.0f;
        UpdateTerrain();
        DrawTerrainView(m_Frustum, Vec3{0, 0, 0}, 1024);
        const std::vector<TTerrainDrawItem>& drawn = g_TerrainRenderer.aDrawn;
        // Nodes 2 and 4 start at x = 128, beyond the plane at 100, so only nodes 1 and 3 remain,
        // and node 3 has no chunk of its own.
        ASSERT_EQ(drawn.size(), 2u);
        // Nearest first: the chunk of node 1 (0..128 on both axes), then part 3 of the root.
        EXPECT_EQ(drawn[0].pChunk, &near);
        EXPECT_EQ(drawn[0].nPart, 0);
        EXPECT_EQ(drawn[1].pChunk, &patch.m_RootChunk);
        EXPECT_EQ(drawn[1].nPart, 3);
        EXPECT_LT(drawn[0].fDistance, drawn[1].fDistance);
        EXPECT_EQ(near.fPriority, 300000.0f);
        EXPECT_FLOAT_EQ(idle.fPriority, 950.0f);
    }
}

TEST_F(TerrainFrame, OneShotVariablesRebuildWithinTheFrame)
{
    ASSERT_TRUE(g_TerrainRenderer.bCompressed);
    Kesh::Vars::vell_TR_ToggleTextureCompression.Set(1);
    UpdateTerrain();
    EXPECT_FALSE(g_TerrainRenderer.bCompressed);
    // The variable acts as a trigger: the frame flips the mode and resets it to 0, so setting 1
    // again later flips back.
    EXPECT_EQ(Kesh::Vars::vell_TR_ToggleTextureCompression.m_nValue, 0);
    ASSERT_TRUE(g_TerrainRenderer.pScene);
    const TerrainNode& root = g_TerrainRenderer.pScene->aPatches[0]->m_aNodes[0];
    // A whole chunk without compression selects effect 0; with compression it is 1, as checked at
    // the end.
    EXPECT_EQ(SetUpTerrainOp(root, 0, 257, g_TerrainRenderer.bCompressed).anEffects[0], 0);
    // A chunk-size change asks for a reload, which the next frame carries out and clears.
    Kesh::Vars::vell_TR_ChunkSize.Set(256);
    EXPECT_EQ(Kesh::Vars::vell_TR_ForceReload.m_nValue, 1);
    UpdateTerrain();
    EXPECT_EQ(Kesh::Vars::vell_TR_ForceReload.m_nValue, 0);
    // A 256 chunk has 3 mips, which shows that the reload recomputed the sizes and not just the
    // scene.
    EXPECT_EQ(g_TerrainRenderer.nMipCount, 3);
    ASSERT_TRUE(g_TerrainRenderer.pScene);
    EXPECT_EQ(g_TerrainRenderer.pScene->aPatches.size(), 1u);
    // Toggled back, the frame returns to the compressed chunk textures.
    Kesh::Vars::vell_TR_ChunkSize.Set(m_nChunkSize);
    // The chunk size change has also requested a reload, so a single frame has to carry out both
    // and clear both variables.
    Kesh::Vars::vell_TR_ToggleTextureCompression.Set(1);
    UpdateTerrain();
    EXPECT_TRUE(g_TerrainRenderer.bCompressed);
    EXPECT_EQ(Kesh::Vars::vell_TR_ForceReload.m_nValue, 0);
    ASSERT_TRUE(g_TerrainRenderer.pScene);
    // Taken afresh, since the frame replaced the scene and the earlier root reference belonged to
    // the old one.
    const TerrainNode& rebuilt = g_TerrainRenderer.pScene->aPatches[0]->m_aNodes[0];
    EXPECT_EQ(SetUpTerrainOp(rebuilt, 0, 257, g_TerrainRenderer.bCompressed).anEffects[0], 1);
}

} // namespace

namespace {

TEST_F(TerrainFrame, ShadowCastersAndTheConeSwitch)
{
    TerrainPatch& patch = *g_TerrainRenderer.pScene->aPatches[0];
    TerrainChunk& near = g_TerrainRenderer.aPool[0];
    AssignTerrainChunk(near, &patch, 1);
    near.fPriority = 300000.0f;
    // Node 1's ground faces the +x side only.
    patch.m_aNodes[1].afCone[0] = 1.0f, patch.m_aNodes[1].afCone[2] = 0.0f, patch.m_aNodes[1].afCone[3] = 0.2f;
    for (const int32_t nCull : {1, 0})
    {
        Kesh::Vars::vell_TR_BoundingConeCull.Set(nCull);
        std::vector<TTerrainDrawItem> out;
        QueueTerrainShadows(m_Frustum, Vec3{0, 0, 0}, Vec3{-1.0f, 0.0f, 0.0f}, out);
        // The frustum leaves nodes 1 and 3. With the cone test on, node 1 is dropped and one item
        // remains; with it off there are two, and part 3 comes last either way.
        ASSERT_EQ(out.size(), nCull ? 1u : 2u) << nCull;
        EXPECT_EQ(out.back().nPart, 3);
        EXPECT_EQ(near.uDrawnStamp, 0u);
    }
    Kesh::Vars::vell_TR_BoundingConeCull.Set(1);
}

TEST_F(TerrainFrame, LayerBlurRadiiWidenTheSkirt)
{
    // Layers of its own, whatever an earlier test in the process left in the type list.
    lua_State* L = kesh_test::CreateEngineState();
    ASSERT_TRUE(L);
    // RunChunk gives back an empty string when the script ran without error. Grass names no
    // radius, which covers the default.
    ASSERT_EQ(kesh_test::RunChunk(L, "TerrainTextures = { {name = 'Sand', blur_radius = 3},"
                                     " {name = 'Rock', blur_radius = 7}, {name = 'Grass'} }"),
              "");
    Kesh::LoadTerrainTypes(L);
    kesh_test::CloseEngineState();
    // The skirt width and the layer buffer are worked out when the renderer starts, so it is shut
    // down and started again to pick up the new list.
    ReleaseTerrainScene();
    ShutdownTerrainRendering();
    InitTerrainRendering();
    const std::vector<Kesh::TerrainType>& types = Kesh::GetTerrainTypeList();
    ASSERT_EQ(types.size(), 3u);
    // The largest radius of any layer, here Rock's 7, widens the skirt for all of them.
    EXPECT_EQ(g_TerrainRenderer.nSkirtExtension, 7);
    EXPECT_EQ(g_TerrainRenderer.aLayerNames.size(), types.size());
    const std::vector<uint8_t>* pBytes = m_Device.GetBufferBytes(g_TerrainRenderer.hLayerBuffer);
    ASSERT_TRUE(pBytes);
    // One float for each layer, in list order, padded to a multiple of 16 bytes: three layers need
    // 12 and take at least 16.
    EXPECT_EQ(pBytes->size() % 16, 0u);
    EXPECT_GE(pBytes->size(), types.size() * 4);
    for (size_t j = 0; j < types.size(); ++j)
    {
        float f = 0.0f;
        std::memcpy(&f, pBytes->data() + 4 * j, 4);
        EXPECT_EQ(f, float(types[j].m_nBlurRadius)) << j;
    }
    // The type list is shared by the process and would otherwise carry these three layers into
    // later tests.
    Kesh::ResetTerrainTypes();
}

} // namespace

namespace {

// The chunks baked and whether the renderer's bake targets were there for each.
struct RenderBakeLog
{
    // Static because the bake hook is a plain function with no object behind it; the contents
    // therefore last until a test clears them.
    static inline std::vector<std::pair<const TerrainChunk*, bool>> s_aBakes;
    static void Bake(TerrainScene&, TerrainChunk& chunk, std::vector<TTerrainRect>& rects)
    {
        // A negative handle means that the target has not been created.
        s_aBakes.emplace_back(&chunk, g_TerrainBake.ahBakeTargets[0] >= 0);
        // Taking the rectangles tells the caller that nothing is left to bake for this chunk.
        rects.clear();
    }
};

// Covers a scene made before the renderer is started, with bakes going to the log instead of the
// device.
class TerrainEarlyScene : public terrain_test::DeviceTest
{
protected:
    void TearDown() override
    {
        SetTerrainBakeFn(nullptr);
        // The entries point at chunks of a scene that is about to be released.
        RenderBakeLog::s_aBakes.clear();
        DeviceTest::TearDown();
        ReleaseTerrainBakeResources();
    }

    Ground m_Ground{512, 512};
};

// The game can hand its map to the renderer before the renderer's materials (and with them the
// terrain's layer arrays, bake targets and chunk pool) exist. That scene's bake had nothing to
// blend, and nothing asked for another: the ground stayed untextured for good.
TEST_F(TerrainEarlyScene, AMapHandedOverBeforeTheTerrainRendererStartedIsMadeAgain)
{
    TerrainRenderer& r = g_TerrainRenderer;
    // An earlier test may have left the renderer started; dropping the targets and emptying the
    // pool and its order recreates the state before the first start.
    ReleaseTerrainBakeResources();
    r.aPool.clear();
    r.aPoolOrder.clear();
    SetTerrainBakeFn(&RenderBakeLog::Bake);
    CreateTerrainSceneFrom(m_Ground.source);
    ASSERT_TRUE(r.pScene);
    ASSERT_FALSE(RenderBakeLog::s_aBakes.empty());
    for (const auto& bake : RenderBakeLog::s_aBakes)
        ASSERT_FALSE(bake.second) << "the early bake had the renderer's targets";
    // Emptied so that the count below covers only the bakes caused by starting the renderer.
    RenderBakeLog::s_aBakes.clear();

    InitTerrainRendering();
    ASSERT_TRUE(r.pScene);
    ASSERT_FALSE(r.aPool.empty());
    // Bound only after the start, because the scene made earlier has been replaced.
    const TerrainScene& scene = *r.pScene;
    // The early scene could not know the renderer's pool or leaf size; the new one takes both,
    // with its root slots following the real pool.
    EXPECT_EQ(scene.nLeafSize, r.nLeafSize);
    EXPECT_EQ(scene.aHoleWords.size(), r.aPool.size() + scene.aPatches.size());
    // Every patch's root is baked again, now with the targets.
    ASSERT_EQ(RenderBakeLog::s_aBakes.size(), scene.aPatches.size());
    for (size_t i = 0; i < scene.aPatches.size(); ++i)
    {
        EXPECT_EQ(RenderBakeLog::s_aBakes[i].first, &scene.aPatches[i]->m_RootChunk) << i;
        EXPECT_TRUE(RenderBakeLog::s_aBakes[i].second) << i;
    }
}

} // namespace
