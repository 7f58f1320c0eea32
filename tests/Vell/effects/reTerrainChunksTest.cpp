#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/scene/reFrustum.h"
#include "Vell/effects/reTerrainChunks.h"
#include "Vell/script/luaVellTable.h"
#include "effects/terrainTestUtil.h"

using namespace Vell;
using terrain_test::Ground;

namespace {

// Every node is partly inside, except those listed.
class ChunkCuller final : public ITerrainCuller
{
public:
    ChunkCuller(const TerrainPatch& patch, std::set<size_t> outside) : m_Patch(patch), m_Outside(std::move(outside)) {}
    uint32_t TestNode(const TerrainNode& node) override
    {
        return m_Outside.count(size_t(&node - m_Patch.m_aNodes.data())) ? frOutside : 1u;
    }

private:
    const TerrainPatch& m_Patch;
    std::set<size_t> m_Outside;
};

// A flat view: one cell is one pixel and every corner has the same depth, so a node's metric is
// its size squared.
TTerrainViewMetric FlatView()
{
    TTerrainViewMetric v{};
    v.mViewProjection.m[0][0] = v.mViewProjection.m[1][1] = v.mViewProjection.m[2][2] = 1.0f;
    v.mViewProjection.m[3][3] = 1.0f;
    v.fLeft = 0.0f, v.fRight = 2.0f, v.fTop = 0.0f, v.fBottom = 2.0f;
    v.fNear = 1.0f, v.fFar = 100.0f;
    return v;
}

// Bakes nothing; remembers what it was asked.
struct BakeLog
{
    struct Entry
    {
        TerrainChunk* pChunk;
        int32_t nNode;
        std::vector<TTerrainRect> aRects;
    };
    static std::vector<Entry>& Entries()
    {
        static std::vector<Entry> a;
        return a;
    }
    static void Bake(TerrainScene&, TerrainChunk& chunk, std::vector<TTerrainRect>& rects)
    {
        Entries().push_back({&chunk, chunk.nNode, rects});
        rects.clear();
    }
};

class TerrainChunks : public ::testing::Test
{
protected:
    TerrainChunks() : m_Ground(256, 256), m_pScene(BuildTerrainScene(m_Ground.source, 4, 64, 0))
    {
        m_pPatch = m_pScene->aPatches[0];
        m_pPatch->WaitAnalysis();
        for (int32_t i = 0; i < 4; ++i)
        {
            m_aPool[i].nSlot = i;
            m_apOrder.push_back(&m_aPool[i]);
        }
        BakeLog::Entries().clear();
        SetTerrainBakeFn(&BakeLog::Bake);
    }
    ~TerrainChunks() override
    {
        SetTerrainBakeFn(nullptr);
        SetTerrainDecalTextures(nullptr);
        m_pScene.reset();
    }
    std::vector<TerrainChunkRequest> Collect(float fThreshold, std::set<size_t> outside = {})
    {
        ChunkCuller culler(*m_pPatch, std::move(outside));
        std::vector<TerrainChunkRequest> out;
        CollectTerrainRequests(*m_pPatch, culler, FlatView(), fThreshold, out);
        return out;
    }
    TerrainChunkRequest RequestFor(int32_t nNode, float fPriority)
    {
        TerrainChunkRequest r;
        r.fPriority = fPriority;
        r.pScene = m_pScene.get();
        r.pPatch = m_pPatch;
        r.nNode = nNode;
        const TerrainNode& n = m_pPatch->m_aNodes[size_t(nNode)];
        r.aRects.push_back({n.x, n.y, n.x + n.fSize, n.y + n.fSize});
        return r;
    }

    Ground m_Ground;
    std::unique_ptr<TerrainScene> m_pScene;
    TerrainPatch* m_pPatch = nullptr;
    TerrainChunk m_aPool[4];
    std::vector<TerrainChunk*> m_apOrder;
};

TEST_F(TerrainChunks, ScreenMetricIsTheLargestSquaredEdge)
{
    const TerrainNode& root = m_pPatch->m_aNodes[0];
    EXPECT_FLOAT_EQ(TerrainScreenMetric(root, FlatView()), root.fSize * root.fSize);
    // Stretching the target's width stretches the x edges only.
    TTerrainViewMetric wide = FlatView();
    wide.fRight = 6.0f;
    EXPECT_FLOAT_EQ(TerrainScreenMetric(root, wide), 9.0f * root.fSize * root.fSize);
    // Depth counts as a third coordinate: a view that maps y to depth as well.
    TTerrainViewMetric deep = FlatView();
    deep.mViewProjection.m[1][2] = 1.0f;
    const float fDepth = root.fSize * (deep.fFar - deep.fNear);
    EXPECT_FLOAT_EQ(TerrainScreenMetric(root, deep), root.fSize * root.fSize + fDepth * fDepth);
}

TEST_F(TerrainChunks, NodesUnderTheThresholdFileNoRequest)
{
    // The root has its chunk; the four 128-cell children reach the threshold, their children do not.
    const float fThreshold = 100.0f * 100.0f;
    const std::vector<TerrainChunkRequest> requests = Collect(fThreshold);
    const std::vector<TerrainNode>& nodes = m_pPatch->m_aNodes;
    std::set<int32_t> asked;
    for (const TerrainChunkRequest& r : requests)
    {
        const TerrainNode& n = nodes[size_t(r.nNode)];
        EXPECT_GE(n.fSize * n.fSize, fThreshold);
        EXPECT_FLOAT_EQ(r.fPriority, n.fSize * n.fSize);
        EXPECT_EQ(r.pPatch, m_pPatch);
        ASSERT_EQ(r.aRects.size(), 1u);
        // One rectangle: the node's extended area.
        EXPECT_FLOAT_EQ(r.aRects[0].x0, n.x - n.Margin());
        EXPECT_FLOAT_EQ(r.aRects[0].y1, n.y + n.fSize + n.Margin());
        asked.insert(r.nNode);
    }
    EXPECT_EQ(asked, (std::set<int32_t>{1, 2, 3, 4}));
    EXPECT_FLOAT_EQ(m_pPatch->m_RootChunk.fPriority, nodes[0].fSize * nodes[0].fSize);
    // Outside nodes ask for nothing, and neither do their children.
    const std::vector<TerrainChunkRequest> partial = Collect(64.0f * 64.0f, {2});
    for (const TerrainChunkRequest& r : partial)
        EXPECT_TRUE(r.nNode != 2 && (r.nNode - 1) / 4 != 2) << r.nNode;
    EXPECT_EQ(partial.size(), 3u + 12u);
}

TEST_F(TerrainChunks, NodesWithAChunkAreVisitedWhateverTheirMetric)
{
    AssignTerrainChunk(m_aPool[0], m_pPatch, 1);
    AssignTerrainChunk(m_aPool[1], m_pPatch, 5); // a child of node 1
    m_aPool[1].fPriority = -1.0f;
    // Far above every node's metric: no requests, but chunked nodes get their metric.
    EXPECT_TRUE(Collect(1e12f).empty());
    const std::vector<TerrainNode>& nodes = m_pPatch->m_aNodes;
    EXPECT_FLOAT_EQ(m_aPool[0].fPriority, nodes[1].fSize * nodes[1].fSize);
    EXPECT_FLOAT_EQ(m_aPool[1].fPriority, nodes[5].fSize * nodes[5].fSize);
}

struct SelectionCase
{
    std::vector<float> afPool;
    std::vector<float> afRequests;
    int32_t nMaxPerFrame;
};

TEST_F(TerrainChunks, ReplacementStopsAtTheFirstLosingRequest)
{
    const SelectionCase aCases[] = {
        {{5, 1, 9, 3}, {4, 10, 2, 8}, 10}, // 10 > 1, 8 > 3, then 4 < 5 ends it
        {{5, 1, 9, 3}, {4, 10, 2, 8}, 1},  // one per frame
        {{1, 1, 1, 1}, {1, 1, 1}, 10},     // equal priorities never replace
        {{0, 0, 0, 0}, {7, 6, 5, 4, 3, 2}, 10}, // more requests than chunks
        {{2, 50, 60, 70}, {100, 1, 99}, 10}, // the second request loses although the third would win
        {{3, 3, 3, 3}, {}, 10},
    };
    for (const SelectionCase& c : aCases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.afRequests) + " max " + std::to_string(c.nMaxPerFrame));
        for (size_t i = 0; i < 4; ++i)
            m_aPool[i].fPriority = c.afPool[i];
        std::vector<TerrainChunk*> order = m_apOrder;
        std::vector<TerrainChunkRequest> requests;
        for (float f : c.afRequests)
            requests.push_back(RequestFor(1, f));
        SelectTerrainReplacements(order, requests, c.nMaxPerFrame);

        // The expected cut, from sorted copies.
        std::vector<float> pool = c.afPool, asked = c.afRequests;
        std::sort(pool.begin(), pool.end());
        std::sort(asked.rbegin(), asked.rend());
        const size_t n = std::min<size_t>(size_t(c.nMaxPerFrame), pool.size());
        size_t nKept = 0;
        while (nKept < asked.size() && nKept < n && pool[nKept] < asked[nKept])
            ++nKept;
        ASSERT_EQ(requests.size(), nKept);
        for (size_t i = 0; i < nKept; ++i)
        {
            EXPECT_EQ(requests[i].fPriority, asked[i]);
            EXPECT_EQ(order[i]->fPriority, pool[i]);
        }
    }
}

TEST_F(TerrainChunks, AppliedRequestsTakeTheirPoolEntryAndHoles)
{
    // Holes in node 2's quadrant 1 area (node 9 is its first child).
    const TerrainNode& hole = m_pPatch->m_aNodes[9];
    m_Ground.SetHole(int32_t(hole.x) + 3, int32_t(hole.y) + 3, true);
    const TerrainNode& n2 = m_pPatch->m_aNodes[2];
    m_pPatch->QueueAnalysis(n2.x, n2.y, n2.x + n2.fSize, n2.y + n2.fSize);
    m_pPatch->WaitAnalysis();
    ASSERT_TRUE(m_pPatch->m_aNodes[2].uFlags & 1);

    RecordingRenderDevice device;
    ASSERT_TRUE(device.Init());
    RenderDevice* pSaved = g_pRenderDevice;
    g_pRenderDevice = &device;

    AssignTerrainChunk(m_aPool[0], m_pPatch, 1);
    std::vector<TerrainChunkRequest> requests = {RequestFor(2, 500.0f), RequestFor(3, 400.0f)};
    std::vector<TerrainChunk*> order = {&m_aPool[0], &m_aPool[1]};
    ApplyTerrainRequests(order, requests);
    EXPECT_TRUE(requests.empty());
    // Entry 0 left node 1 for node 2; entry 1 took node 3.
    EXPECT_EQ(m_pPatch->m_aNodes[1].pChunk, nullptr);
    EXPECT_EQ(m_pPatch->m_aNodes[2].pChunk, &m_aPool[0]);
    EXPECT_EQ(m_pPatch->m_aNodes[3].pChunk, &m_aPool[1]);
    EXPECT_EQ(m_aPool[0].fPriority, 500.0f);
    ASSERT_EQ(BakeLog::Entries().size(), 2u);
    EXPECT_EQ(BakeLog::Entries()[0].nNode, 2);
    EXPECT_EQ(BakeLog::Entries()[1].nNode, 3);
    // Node 2's whole part and its first quadrant have hole buffers; the others none.
    EXPECT_GE(m_aPool[0].aParts[0].hHoleIndexBuffer, 0);
    EXPECT_GE(m_aPool[0].aParts[1].hHoleIndexBuffer, 0);
    for (int32_t p = 2; p < nTerrainParts; ++p)
        EXPECT_EQ(m_aPool[0].aParts[p].hHoleIndexBuffer, -1) << p;
    for (const TTerrainPartDraw& part : m_aPool[1].aParts)
        EXPECT_EQ(part.hHoleIndexBuffer, -1);
    m_aPool[0].DropHoleBuffers();
    g_pRenderDevice = pSaved;
}

// Widths of decal textures as a test sets them.
class FakeDecalTextures final : public ITerrainDecalTextures
{
public:
    int32_t CurrentWidth(const Material& m) override { return aWidth[&m]; }
    int32_t FullSize(const Material& m) override { return aFull.count(&m) ? aFull[&m] : 1024; }
    void Request(const Material& m, float f) override { aAsked[&m] = f; }
    std::map<const Material*, int32_t> aWidth, aFull;
    std::map<const Material*, float> aAsked;
};

TEST_F(TerrainChunks, DecalTexturesWaitAndKeepTheLargerNeed)
{
    FakeDecalTextures textures;
    SetTerrainDecalTextures(&textures);
    Material a, b;
    textures.aWidth[&a] = 64;
    textures.aWidth[&b] = 512;
    TerrainChunk& chunk = m_aPool[0];
    AssignTerrainChunk(chunk, m_pPatch, 1);
    const TerrainNode& node = m_pPatch->m_aNodes[1]; // refinable: needs double
    ASSERT_TRUE(node.uRefinable);
    EXPECT_TRUE(RequestTerrainDecalTexture(a, node, chunk, 100));
    EXPECT_TRUE(RequestTerrainDecalTexture(b, node, chunk, 100)); // already wide enough
    EXPECT_TRUE(RequestTerrainDecalTexture(a, node, chunk, 300));
    EXPECT_TRUE(RequestTerrainDecalTexture(a, node, chunk, 50));
    ASSERT_EQ(chunk.pending.nCount, 1);
    EXPECT_EQ(chunk.pending.apMaterials[0], &a);
    EXPECT_EQ(chunk.pending.auNeeded[0], 600);
    EXPECT_EQ(chunk.pending.auAtRequest[0], 64);
    // The file's own size caps the need: a texture already at its full size never waits.
    textures.aFull[&b] = 32;
    textures.aWidth[&b] = 32;
    EXPECT_TRUE(RequestTerrainDecalTexture(b, node, chunk, 4000));
    EXPECT_EQ(chunk.pending.nCount, 1);
}

TEST_F(TerrainChunks, FullPendingListRefusesNewMaterials)
{
    FakeDecalTextures textures;
    SetTerrainDecalTextures(&textures);
    std::vector<Material> materials(size_t(nTerrainMaxPending) + 1);
    TerrainChunk& chunk = m_aPool[0];
    AssignTerrainChunk(chunk, m_pPatch, 1);
    const TerrainNode& node = m_pPatch->m_aNodes[1];
    for (int32_t i = 0; i < nTerrainMaxPending; ++i)
        ASSERT_TRUE(RequestTerrainDecalTexture(materials[size_t(i)], node, chunk, 64));
    EXPECT_FALSE(RequestTerrainDecalTexture(materials.back(), node, chunk, 64));
    // One already listed still raises its need.
    EXPECT_TRUE(RequestTerrainDecalTexture(materials[0], node, chunk, 256));
    EXPECT_EQ(chunk.pending.nCount, nTerrainMaxPending);
}

TEST_F(TerrainChunks, WaitingChunksRebakeOnceEveryTextureGrew)
{
    FakeDecalTextures textures;
    SetTerrainDecalTextures(&textures);
    Material a, b;
    textures.aWidth[&a] = textures.aWidth[&b] = 64;
    for (int32_t i = 0; i < 2; ++i)
    {
        AssignTerrainChunk(m_aPool[i], m_pPatch, 1 + i);
        m_aPool[i].fPriority = 5000.0f;
        ASSERT_TRUE(RequestTerrainDecalTexture(a, m_pPatch->m_aNodes[size_t(1 + i)], m_aPool[i], 256));
    }
    ASSERT_TRUE(RequestTerrainDecalTexture(b, m_pPatch->m_aNodes[1], m_aPool[0], 256));

    // Nothing grew: no rebake, but the textures were asked for at their needed size.
    EXPECT_EQ(RebakeWaitingTerrainChunks(m_apOrder, 10), 0);
    EXPECT_FLOAT_EQ(textures.aAsked[&a], float(m_aPool[0].pending.auNeeded[0]));
    // a grew: chunk 1 (only a) is ready, chunk 0 still waits for b.
    textures.aWidth[&a] = 128;
    EXPECT_EQ(RebakeWaitingTerrainChunks(m_apOrder, 10), 1);
    ASSERT_EQ(BakeLog::Entries().size(), 1u);
    EXPECT_EQ(BakeLog::Entries()[0].pChunk, &m_aPool[1]);
    const TerrainNode& n2 = m_pPatch->m_aNodes[2];
    ASSERT_EQ(BakeLog::Entries()[0].aRects.size(), 1u);
    EXPECT_FLOAT_EQ(BakeLog::Entries()[0].aRects[0].x0, n2.x - n2.Margin());
    EXPECT_FLOAT_EQ(BakeLog::Entries()[0].aRects[0].x1, n2.x + n2.fSize + n2.Margin());
    EXPECT_EQ(m_aPool[1].pending.nCount, 0);
    EXPECT_EQ(m_aPool[1].fPriority, 0.0f);
    EXPECT_EQ(m_aPool[1].nNode, 2);
    EXPECT_EQ(m_aPool[0].fPriority, 5000.0f);
    // b grew too, but a spent budget rebakes nothing.
    textures.aWidth[&b] = 128;
    EXPECT_EQ(RebakeWaitingTerrainChunks(m_apOrder, 0), 0);
    EXPECT_EQ(m_aPool[0].pending.nCount, 2);
    EXPECT_EQ(RebakeWaitingTerrainChunks(m_apOrder, 1), 1);
    EXPECT_EQ(m_aPool[0].pending.nCount, 0);
    EXPECT_EQ(BakeLog::Entries().size(), 2u);
}

// The renderer's frame on the recording device: requests of a view, the 0.95 decay, and the
// application in the next update with the per-frame budget.
class TerrainChunkFrame : public terrain_test::DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        Kesh::Vars::vell_TR_MaxChunks.m_nValue = 4;
        Kesh::Vars::vell_TR_ChunkSize.m_nValue = 64;
        InitTerrainRendering();
        BakeLog::Entries().clear();
        SetTerrainBakeFn(&BakeLog::Bake);
        CreateTerrainSceneFrom(m_Ground.source);
        ASSERT_TRUE(g_TerrainRenderer.pScene);
        UpdateTerrain();
        for (int i = 0; i < 6; ++i)
            m_Frustum.m_planes[i] = Plane{0.0f, 0.0f, 0.0f, 1.0f};
    }
    void TearDown() override
    {
        SetTerrainBakeFn(nullptr);
        DeviceTest::TearDown();
        Kesh::Vars::vell_TR_MaxChunks.m_nValue = 100;
        Kesh::Vars::vell_TR_ChunkSize.m_nValue = 512;
        Kesh::Vars::vell_TR_MaxChunksPerFrame.m_nValue = 10;
    }

    Ground m_Ground{256, 256};
    Frustum m_Frustum;
};

TEST_F(TerrainChunkFrame, ViewRequestsAreAppliedInTheNextUpdate)
{
    TerrainRenderer& r = g_TerrainRenderer;
    ASSERT_EQ(BakeLog::Entries().size(), 1u); // the root chunk
    EXPECT_EQ(BakeLog::Entries()[0].pChunk, &r.pScene->aPatches[0]->m_RootChunk);
    BakeLog::Entries().clear();
    // Pool chunks take their textures when they first hold a node: none yet.
    for (const TerrainChunk& c : r.aPool)
        for (int32_t h : c.ahTextures)
            EXPECT_EQ(h, -1);
    // Threshold 64 * 64 * 0.1 * 10: the four 128-cell nodes and sixteen 64-cell nodes qualify.
    ASSERT_EQ(r.nChunkThreshold.load(), 4096);
    Kesh::Vars::vell_TR_MaxChunksPerFrame.m_nValue = 3;
    const TTerrainViewMetric view = FlatView();
    DrawTerrainView(m_Frustum, Vec3{0, 0, 0}, 1024, &view);
    // Three kept, the largest nodes first.
    ASSERT_EQ(r.aRequests.size(), 3u);
    for (const TerrainChunkRequest& q : r.aRequests)
        EXPECT_FLOAT_EQ(q.fPriority, 128.0f * 128.0f);
    UpdateTerrain();
    EXPECT_TRUE(r.aRequests.empty());
    ASSERT_EQ(BakeLog::Entries().size(), 3u);
    std::set<int32_t> baked;
    for (const BakeLog::Entry& e : BakeLog::Entries())
        baked.insert(e.nNode);
    EXPECT_EQ(baked.size(), 3u);
    for (int32_t n : baked)
        EXPECT_TRUE(n >= 1 && n <= 4) << n;
    // The chunks that took nodes have their five compressed textures; the others still none.
    for (const TerrainChunk& c : r.aPool)
        for (int32_t h : c.ahTextures)
        {
            if (c.nNode >= 0)
            {
                EXPECT_GE(h, 0);
            }
            else
            {
                EXPECT_EQ(h, -1);
            }
        }
    // The chunk that was not drawn decays; drawn ones keep their metric.
    TerrainChunk* pIdle = nullptr;
    for (TerrainChunk& c : r.aPool)
        if (c.nNode < 0)
            pIdle = &c;
    ASSERT_TRUE(pIdle);
    pIdle->fPriority = 1000.0f;
    const float fBefore = pIdle->fPriority;
    DrawTerrainView(m_Frustum, Vec3{0, 0, 0}, 2048, &view);
    EXPECT_FLOAT_EQ(pIdle->fPriority, fBefore * 0.95f);
    for (const TerrainChunk& c : r.aPool)
    {
        if (c.nNode >= 0)
        {
            EXPECT_FLOAT_EQ(c.fPriority, 128.0f * 128.0f);
        }
    }
    // With processing off nothing is applied.
    Kesh::Vars::vell_TR_Process.Set(0);
    BakeLog::Entries().clear();
    UpdateTerrain();
    EXPECT_TRUE(BakeLog::Entries().empty());
    Kesh::Vars::vell_TR_Process.Set(1);
}

// The threshold is made when the terrain renderer starts and when its modifier changes (the
// change callback), not by the frame: a value stored past the change rule is not seen.
TEST_F(TerrainChunkFrame, PriorityThresholdFollowsItsModifierChanges)
{
    TerrainRenderer& r = g_TerrainRenderer;
    InstallRenderSettingCallbacks();
    ASSERT_EQ(r.nChunkThreshold.load(), 4096);
    Kesh::Vars::vell_TR_PriorityModifier.Set(20);
    EXPECT_EQ(r.nChunkThreshold.load(), 8192);
    Kesh::Vars::vell_TR_PriorityModifier.m_nValue = 5;
    UpdateTerrain();
    EXPECT_EQ(r.nChunkThreshold.load(), 8192);
    Kesh::Vars::vell_TR_PriorityModifier.Set(10);
    EXPECT_EQ(r.nChunkThreshold.load(), 4096);
    UpdateTerrain();
    EXPECT_EQ(r.nChunkThreshold.load(), 4096);
}

TEST_F(TerrainChunkFrame, UncompressedChunksHaveThreeTargets)
{
    // The toggle makes the scene again; pool chunks take textures of the new kind as they
    // next hold nodes (here the four 128-cell ones).
    auto HoldNodes = [] {
        TerrainPatch& patch = *g_TerrainRenderer.pScene->aPatches[0];
        for (TerrainChunk& c : g_TerrainRenderer.aPool)
        {
            for (int32_t h : c.ahTextures)
                EXPECT_EQ(h, -1);
            AssignTerrainChunk(c, &patch, c.nSlot + 1);
        }
    };
    Kesh::Vars::vell_TR_ToggleTextureCompression.Set(1);
    UpdateTerrain();
    ASSERT_FALSE(g_TerrainRenderer.bCompressed);
    HoldNodes();
    for (const TerrainChunk& c : g_TerrainRenderer.aPool)
        for (int32_t i = 0; i < 5; ++i)
        {
            if (i >= 3)
            {
                EXPECT_EQ(c.ahTextures[i], -1);
                continue;
            }
            ASSERT_GE(c.ahTextures[i], 0);
            TResourceDesc desc;
            m_Device.GetResourceDesc(c.ahTextures[i], desc);
            EXPECT_EQ(desc.format, 3);
            EXPECT_EQ(desc.width, 64);
            EXPECT_EQ(desc.mips, g_TerrainRenderer.nMipCount);
        }
    Kesh::Vars::vell_TR_ToggleTextureCompression.Set(1);
    UpdateTerrain();
    ASSERT_TRUE(g_TerrainRenderer.bCompressed);
    HoldNodes();
    constexpr int32_t anFormats[5] = {42, 0, 42, 41, 41};
    for (const TerrainChunk& c : g_TerrainRenderer.aPool)
        for (int32_t i = 0; i < 5; ++i)
        {
            TResourceDesc desc;
            m_Device.GetResourceDesc(c.ahTextures[i], desc);
            EXPECT_EQ(desc.format, anFormats[i]) << i;
        }
}

// Edits every frame while chunks move: assignments wait for the holes run that follows the
// node-to-chunk links.
TEST_F(TerrainChunkFrame, EditsEveryFrameDuringReplacement)
{
    TerrainRenderer& r = g_TerrainRenderer;
    TerrainPatch& patch = *r.pScene->aPatches[0];
    const TTerrainViewMetric view = FlatView();
    for (int32_t frame = 0; frame < 12; ++frame)
    {
        m_Ground.SetHole(5 + frame * 7, 9 + frame * 3, frame % 2 == 0);
        const TerrainNode& root = patch.m_aNodes[0];
        patch.QueueAnalysis(root.x, root.y, root.x + root.fSize, root.y + root.fSize);
        // Every chunk loses, so the requests win the pool each frame.
        for (TerrainChunk& c : r.aPool)
            c.fPriority = -1.0f;
        DrawTerrainView(m_Frustum, Vec3{0, 0, 0}, uint32_t(frame + 1) << 10, &view);
        UpdateTerrain();
    }
    patch.WaitAnalysis();
    for (const TerrainChunk& c : r.aPool)
    {
        if (const TerrainNode* n = c.GetNode())
        {
            EXPECT_EQ(n->pChunk, &c);
        }
    }
}

} // namespace

namespace {

TEST_F(TerrainChunkFrame, QueuedWorkTakesTheTextureWaitBudgetFirst)
{
    TerrainRenderer& r = g_TerrainRenderer;
    TerrainPatch& patch = *r.pScene->aPatches[0];
    FakeDecalTextures textures;
    SetTerrainDecalTextures(&textures);
    Material m;
    textures.aWidth[&m] = 32;
    TerrainChunk& waiting = r.aPool[0];
    AssignTerrainChunk(waiting, &patch, 1);
    ASSERT_TRUE(RequestTerrainDecalTexture(m, patch.m_aNodes[1], waiting, 200));
    textures.aWidth[&m] = 64; // grown: ready
    Kesh::Vars::vell_TR_MaxChunksPerFrame.m_nValue = 2;
    // Two queued rebakes use the whole budget of the frame.
    for (int32_t n : {2, 3})
    {
        TerrainChunkRequest q;
        q.pScene = r.pScene;
        q.pPatch = &patch;
        q.nNode = 0;
        q.aRects.push_back({float(n), 0.0f, float(n) + 4.0f, 4.0f});
        r.aRebakeQueue.push_back(std::move(q));
    }
    BakeLog::Entries().clear();
    UpdateTerrain();
    EXPECT_TRUE(r.aRebakeQueue.empty());
    ASSERT_EQ(BakeLog::Entries().size(), 2u); // the queue, baked into the root's chunk
    for (const BakeLog::Entry& e : BakeLog::Entries())
        EXPECT_EQ(e.pChunk, &patch.m_RootChunk);
    EXPECT_EQ(waiting.pending.nCount, 1);
    // The next frame has the budget for it.
    UpdateTerrain();
    ASSERT_EQ(BakeLog::Entries().size(), 3u);
    EXPECT_EQ(BakeLog::Entries()[2].pChunk, &waiting);
    EXPECT_EQ(waiting.pending.nCount, 0);
    SetTerrainDecalTextures(nullptr);
}

} // namespace
