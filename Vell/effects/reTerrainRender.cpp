/*
 * Keeps a map's terrain as square patches, each a quadtree of nodes in one flat array, and decides
 * for each view which nodes are drawn with which texture chunk. A scene is built from a source,
 * gets its height, normal and type textures, and has the root chunk of each patch baked; pool
 * chunks can then be attached to smaller nodes for finer detail. UpdateTerrain takes in finished
 * hole analysis and runs the chunk work, and DrawTerrainView picks, sorts and queues the nodes.
 * Analysis tasks run in the background, so AssignTerrainChunk waits for the hole tasks before it
 * changes a link.
 */
#include "Vell/effects/reTerrainRender.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "Kesh/terrain/geTerrain.h"
#include "Kesh/terrain/geTerrainTypes.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/scene/reFrustum.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/effects/reTerrainAnalysis.h"
#include "Vell/effects/reTerrainBake.h"
#include "Vell/effects/reTerrainChunks.h"
#include "Vell/effects/reTerrainDecal.h"
#include "Vell/effects/reTerrainDraw.h"
#include "Vell/effects/reTerrainTextures.h"
#include "Vell/shaders/reShaderEffect.h"

namespace Vell {

using namespace Kesh::Vars;

TerrainRenderer g_TerrainRenderer;

// The height and type arrays are not copied here, so the terrain has to outlive a scene built from
// this source. The map width is divided by 100 to get cells: 51200 gives 512.
TTerrainSource TerrainSourceOf(const Kesh::Terrain& terrain)
{
    TTerrainSource s;
    s.nWidth = terrain.GetHMapWidth();
    s.nRows = terrain.GetHMapHeight();
    s.nMapCells = terrain.GetMapWidth() / 100;
    s.nTypeWidth = terrain.GetTMapWidth();
    s.pHeights = terrain.GetHeightMap();
    s.pTypes = terrain.GetTypeMap();
    s.pTerrain = &terrain;
    return s;
}

// ---- sizes and settings

int32_t TerrainMipCount(int32_t nChunkSize)
{
    if (nChunkSize <= 0)
        return 1;
    // Counts trailing zero bits, so the size is expected to be a power of two: 512 has nine and
    // gives 4 mips, 256 gives 3, and 64 gives 1.
    return std::max(std::countr_zero(uint32_t(nChunkSize)) - 5, 1);
}

int32_t TerrainBakeAlignment(int32_t nMipCount)
{
    // A step in top-mip texels that is still 4 texels wide in the smallest mip: 4 mips give 4 << 3
    // = 32, which is 4 at mip 3.
    return 4 << std::clamp(nMipCount - 1, 0, 24);
}

int32_t TerrainChunkThreshold(int32_t nPriorityModifier, int32_t nChunkSize)
{
    // Multiplied as doubles because the integer product could overflow. A modifier of 10 with a
    // chunk size of 512 gives 10 x 262144 x 0.1 = 262144.
    return int32_t(double(nPriorityModifier) * double(nChunkSize) * double(nChunkSize) * 0.1);
}

// The leaf shrinks as the layers get wider than the chunk: chunk 512 with layer 1024 gives 64 / 2
// = 32, chunk 1024 with layer 512 gives 2 x 64 = 128. A layer width of zero or less counts as the
// chunk's own and gives 64. The two branches keep the integer ratio from truncating to zero.
int32_t TerrainLeafSize(int32_t nLayerWidth, int32_t nChunkSize)
{
    const int32_t c = std::max(nChunkSize, 1);
    const int32_t l = nLayerWidth > 0 ? nLayerWidth : c;
    const int32_t nLeaf = c < l ? 64 / (l / c) : (c / l) * 64;
    // The meshes reach down to 8-cell nodes, half the smallest leaf.
    return std::max(nLeaf, 16);
}

int32_t TerrainPatchSize(int32_t nTypeWidth)
{
    return std::min(nTypeWidth, nTerrainMaxPatchSize);
}

int32_t TerrainPatchesPerSide(int32_t nMapCells, int32_t nTypeWidth)
{
    const int32_t s = TerrainPatchSize(nTypeWidth);
    // Only whole patches count: 1024 cells with patches of 512 give 2 per side, and a map smaller
    // than one patch gives 0.
    return s > 0 && nMapCells > 0 ? nMapCells / s : 0;
}

namespace {

// Levels of the quadtree: a node is split while it is larger than half the leaf.
int32_t TerrainTreeLevels(float fPatchSize, int32_t nLeafSize)
{
    // Has to stop at the same size as BuildNode, or the array would not match the tree. A 512
    // patch with leaf 32 stops at 16: 512, 256, 128, 64, 32 and 16 make 6 levels.
    const float fStop = float(std::max(nLeafSize, 2)) * 0.5f;
    int32_t nLevels = 1;
    for (float s = fPatchSize; s > fStop && nLevels < 12; s *= 0.5f)
        ++nLevels;
    return nLevels;
}

// Node bounds and cones are read while an analysis task may still be running. Each float is loaded
// atomically, but several read in a row can come from different updates.
float LoadRelaxed(const float& f)
{
    return std::atomic_ref<float>(const_cast<float&>(f)).load(std::memory_order_relaxed);
}

} // namespace

int32_t TerrainNodeCount(float fPatchSize, int32_t nLeafSize)
{
    const int32_t nLevels = TerrainTreeLevels(fPatchSize, nLeafSize);
    // Closed form of 1 + 4 + 16 and so on over the levels: 6 levels give (4096 - 1) / 3 = 1365
    // nodes.
    return int32_t(((int64_t(1) << (2 * nLevels)) - 1) / 3);
}

int32_t TerrainNodeLOD(float fSize)
{
    if (fSize >= 64.0f)
        return 0;
    int32_t nLOD = 0;
    // Each halving below 64 moves one mesh down, so a mesh cell stays one map cell wide: 32 gives
    // LOD 1 and 16 gives LOD 2. Sizes between 32 and 64 stay at LOD 0.
    while (nLOD < nTerrainLODs - 1 && fSize <= float(32 >> nLOD))
        ++nLOD;
    return nLOD;
}

int32_t TerrainLODVertices(int32_t nLOD)
{
    // The cells per side need one vertex more than their number, and the skirt ring adds two: LOD
    // 0 has 64 + 3 = 67, LOD 1 has 35.
    return (64 >> std::clamp(nLOD, 0, nTerrainLODs - 1)) + 3;
}

int32_t TerrainLODIndexCount(int32_t nLOD)
{
    const int32_t n = TerrainLODVertices(nLOD);
    return (n - 1) * (n - 1) * 6;
}

// Lays out a square grid whose outermost ring is the skirt: the surface runs from 0 to a in mesh
// units, and the ring lies at -1 and a + 1 with the skirt depth as its z. LOD 0 has 67 x 67 = 4489
// vertices, so 16-bit indices are enough. The number of indices has to equal TerrainLODIndexCount,
// here 66 x 66 x 6 = 26136. Both vectors are cleared first, so callers can reuse them.
void BuildTerrainPatchMesh(int32_t nLOD, std::vector<float>& aVertices, std::vector<uint16_t>& aIndices)
{
    const int32_t n = TerrainLODVertices(nLOD);
    const int32_t a = n - 3;
    aVertices.clear();
    aIndices.clear();
    aVertices.reserve(size_t(n) * n * 3);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            const bool bSkirt = c == 0 || r == 0 || c == n - 1 || r == n - 1;
            aVertices.insert(aVertices.end(), {float(c - 1), float(r - 1), bSkirt ? fTerrainSkirtDepth : 0.0f});
        }
    aIndices.reserve(size_t(a + 2) * (a + 2) * 6);
    for (int32_t r = 0; r < a + 2; ++r)
        for (int32_t c = 0; c < a + 2; ++c)
        {
            // The row length is a + 3, so e + a + 3 is the vertex one row further on. The two
            // triangles share the diagonal from there to e + 1.
            const int32_t e = r * (a + 3) + c;
            aIndices.insert(aIndices.end(), {uint16_t(e), uint16_t(e + 1), uint16_t(e + a + 3)});
            aIndices.insert(aIndices.end(), {uint16_t(e + a + 3), uint16_t(e + 1), uint16_t(e + a + 4)});
        }
}

float TerrainExtendedSize(float fSize)
{
    const float m = std::min(fSize, 64.0f) + 3.0f;
    // The node's size with one mesh cell of skirt on each side: 128 uses the 67-vertex mesh and
    // gives 128 x 66 / 64 = 132, while 16 gives 16 x 18 / 16 = 18.
    return fSize * (m - 1.0f) / (m - 3.0f);
}

TTerrainOpSetup SetUpTerrainOp(const TerrainNode& node, int32_t nPart, int32_t nSceneWidth, bool bCompressed)
{
    TTerrainOpSetup op;
    const float z = node.fSize;
    op.nLOD = TerrainNodeLOD(z);
    op.nVertices = TerrainLODVertices(op.nLOD);
    op.nFullIndexCount = TerrainLODIndexCount(op.nLOD);
    const float n = float(op.nVertices);
    op.fTexturesSize = nSceneWidth > 0 ? 1.0f / float(nSceneWidth) : 0.0f;
    // Vertices per side of the parent's mesh. A node of 32 gives 67, the mesh of its parent of 64;
    // from 64 upwards the parent uses the same mesh as the node, so n is taken instead.
    float g = 2.0f * z + 3.0f;
    if (g > 67.0f)
        g = n;
    op.fParentSkirtSize = 1.0f / (g - 1.0f);
    const float fScale = z / (n - 3.0f);
    // A quadrant divides by the surface cells alone, a whole node by the skirt cells too: at LOD 0
    // that is 1/64 against 1/66.
    op.afRenderParams[0] = nPart != 0 ? 1.0f / (n - 3.0f) : 1.0f / (n - 1.0f);
    op.afRenderParams[1] = fScale;
    op.afRenderParams[2] = node.x;
    op.afRenderParams[3] = node.y;
    // Turns mesh units into map cells: a node of 128 on the 64-cell mesh is scaled by 2. The
    // translation sits in the fourth row, as row vectors need it.
    op.mWorld.m[0][0] = fScale;
    op.mWorld.m[1][1] = fScale;
    op.mWorld.m[2][2] = 0.01f;
    op.mWorld.m[3][0] = node.x;
    op.mWorld.m[3][1] = node.y;
    op.mWorld.m[3][3] = 1.0f;
    // Entry 0 is the G-buffer effect and entry 1, eight further on, the shadow effect, numbered as
    // in TerrainDrawEffectIndex. The ice bit is not included here.
    op.anEffects[0] = 4 * (nPart != 0) + (bCompressed ? 1 : 0);
    op.anEffects[1] = op.anEffects[0] + 8;
    return op;
}

// ---- chunks

TerrainNode* TerrainChunk::GetNode() const
{
    // A detached chunk, or one with an index outside the tree, has no node, so callers have to
    // test for null.
    if (!pPatch || nNode < 0 || size_t(nNode) >= pPatch->m_aNodes.size())
        return nullptr;
    return &pPatch->m_aNodes[size_t(nNode)];
}

// The handles are reset even when there is no device, so a repeated call does not destroy a buffer
// twice.
void TerrainChunk::DropHoleBuffers()
{
    for (TTerrainPartDraw& part : aParts)
    {
        if (part.hHoleIndexBuffer >= 0 && g_pRenderDevice)
            g_pRenderDevice->DestroyResource(part.hHoleIndexBuffer);
        part.hHoleIndexBuffer = -1;
        part.nHoleIndexCount = 0;
    }
}

// Moves a chunk to a node, or detaches it when the patch is null or the index lies outside the
// tree. The link runs both ways, and both ends are changed here so that a node and its chunk keep
// naming each other.
void AssignTerrainChunk(TerrainChunk& chunk, TerrainPatch* pPatch, int32_t nNode)
{
    // Both the old and the new patch's holes runs may be following this chunk's links.
    if (chunk.pPatch)
        chunk.pPatch->WaitHoles();
    if (pPatch && pPatch != chunk.pPatch)
        pPatch->WaitHoles();
    if (TerrainNode* pOld = chunk.GetNode(); pOld && pOld->pChunk == &chunk)
        pOld->pChunk = nullptr;
    chunk.pPatch = pPatch;
    chunk.nNode = pPatch ? nNode : -1;
    if (TerrainNode* pNew = chunk.GetNode())
    {
        if (pNew->pChunk && pNew->pChunk != &chunk)
        {
            // The chunk that held the node until now is only detached; it keeps its textures and
            // hole buffers.
            pNew->pChunk->pPatch = nullptr;
            pNew->pChunk->nNode = -1;
        }
        pNew->pChunk = &chunk;
        // Pool chunks take their textures when they first hold a node (the patches' root
        // chunks make theirs as their scene is built).
        const TerrainRenderer& r = g_TerrainRenderer;
        if (chunk.nSlot >= 0 && size_t(chunk.nSlot) < r.aPool.size() && &r.aPool[size_t(chunk.nSlot)] == &chunk)
            CreateTerrainChunkTextures(chunk, r.bCompressed, vell_TR_ChunkSize.m_nValue, r.nMipCount);
    }
    else
    {
        chunk.pPatch = nullptr;
        chunk.nNode = -1;
    }
}

// Applies one result word of the hole analysis. A negative word drops all the chunk's hole
// buffers; otherwise a set bit p rebuilds part p, so 5 (bits 0 and 2) rebuilds the whole node and
// the quadrant of child 4k + 2. The word is cleared first, so a result is applied once, and it is
// discarded if the chunk has lost its node. Access is not atomic: the hole tasks must have
// finished.
void ApplyTerrainHoleWord(TerrainChunk& chunk, int32_t& nWord)
{
    const int32_t nApplied = nWord;
    nWord = 0;
    if (nApplied == 0)
        return;
    if (nApplied < 0)
    {
        chunk.DropHoleBuffers();
        return;
    }
    const TerrainNode* pNode = chunk.GetNode();
    if (!pNode)
        return;
    const std::vector<TerrainNode>& nodes = chunk.pPatch->m_aNodes;
    const TTerrainSource& source = chunk.pPatch->m_Scene.source;
    for (int32_t p = 0; p < nTerrainParts; ++p)
    {
        if (!(nApplied & (1 << p)))
            continue;
        TTerrainPartDraw& part = chunk.aParts[p];
        if (part.hHoleIndexBuffer >= 0 && g_pRenderDevice)
            g_pRenderDevice->DestroyResource(part.hHoleIndexBuffer);
        part.hHoleIndexBuffer = -1;
        part.nHoleIndexCount = 0;
        const TerrainNode* pTarget = pNode;
        if (p > 0)
        {
            const size_t nChild = size_t(chunk.nNode) * 4 + size_t(p);
            // The old buffer is already gone at this point, so a quadrant of a node that is not
            // refinable is left without one.
            if (!pNode->uRefinable || nChild >= nodes.size())
                continue;
            pTarget = &nodes[nChild];
        }
        part.hHoleIndexBuffer = CreateTerrainHoleIndexBuffer(*pTarget, source, part.nHoleIndexCount);
    }
}

// ---- patches and scenes

namespace {

// Fills the tree depth first. The children of node k are 4k + 1 to 4k + 4, where bit 0 of i steps
// in x and bit 1 in y: under a 64 node at (0, 0), i = 3 starts at (32, 32). Traversal and hole
// parts rely on this numbering.
void BuildNode(std::vector<TerrainNode>& nodes, size_t k, float x, float y, float fSize, int32_t nLeaf)
{
    // Ends the recursion at the array's end when the level limit has kept the node count below the
    // full tree.
    if (k >= nodes.size())
        return;
    TerrainNode& node = nodes[k];
    node = TerrainNode{};
    node.x = x;
    node.y = y;
    node.fSize = fSize;
    node.fExtendedSize = TerrainExtendedSize(fSize);
    // A node of exactly the leaf size is refined only for detailed ground decals.
    node.uRefinable = TerrainNodeRefinable(node, nLeaf);
    if (fSize <= float(nLeaf) * 0.5f)
        return;
    const float h = fSize * 0.5f;
    for (size_t i = 0; i < 4; ++i)
        BuildNode(nodes, 4 * k + 1 + i, x + float(i & 1) * h, y + float(i >> 1) * h, h, nLeaf);
}

} // namespace

TerrainPatch::TerrainPatch(TerrainScene& scene, int32_t nIndex, float x, float y, float fSize, int32_t nLeafSize)
    : m_Scene(scene), m_nIndex(nIndex)
{
    // The array gets its full size before anything points into it. Draw items keep node addresses,
    // which a later resize would break.
    m_aNodes.resize(size_t(TerrainNodeCount(fSize, nLeafSize)));
    BuildNode(m_aNodes, 0, x, y, fSize, nLeafSize);
    m_pMinMax = new CalculateTerrainMinMax(*this);
    m_pHoles = new CalculateTerrainHoles(*this);
}

TerrainPatch::~TerrainPatch()
{
    // Both tasks were given this patch, so they have to finish before it is taken apart.
    WaitAnalysis();
    m_RootChunk.DropHoleBuffers();
    delete m_pMinMax;
    delete m_pHoles;
}

void TerrainPatch::WaitHoles()
{
    Tamb::WaitForTask(m_pHoles);
}

void TerrainPatch::WaitAnalysis()
{
    Tamb::WaitForTask(m_pMinMax);
    Tamb::WaitForTask(m_pHoles);
}

// A patch has one task object of each kind, so a run still under way is waited for before its
// rectangle is overwritten. The min-max task is pushed before the wait for the hole task, so the
// two may overlap. Its range starts from the root node's current bounds.
void TerrainPatch::QueueAnalysis(float x0, float y0, float x1, float y1)
{
    const TTerrainRect rect{x0, y0, x1, y1};
    Tamb::WaitForTask(m_pMinMax);
    m_pMinMax->m_Rect = rect;
    m_pMinMax->m_fMin = LoadRelaxed(m_aNodes[0].fMinZ);
    m_pMinMax->m_fMax = LoadRelaxed(m_aNodes[0].fMaxZ);
    m_pMinMax->m_Cone = TTerrainCone{};
    Tamb::g_CPUTaskQueue.Push(m_pMinMax);
    Tamb::WaitForTask(m_pHoles);
    m_pHoles->m_Rect = rect;
    Tamb::g_CPUTaskQueue.Push(m_pHoles);
}

TerrainScene::~TerrainScene()
{
    // All patches are waited for before the first is deleted, so none of their tasks is running
    // while the scene comes apart.
    for (TerrainPatch* p : aPatches)
        p->WaitAnalysis();
    for (TerrainPatch* p : aPatches)
        delete p;
    aPatches.clear();
}

// Builds the tree and starts its analysis without making device textures. The caller owns the
// scene, and tasks may already be running on it when this returns.
TerrainScene* BuildTerrainScene(const TTerrainSource& source, int32_t nPoolChunks, int32_t nLeafSize,
                                int32_t nSkirtExtension)
{
    auto* pScene = new TerrainScene;
    pScene->source = source;
    pScene->nLeafSize = nLeafSize;
    pScene->nSkirtExtension = nSkirtExtension;
    pScene->nPatchSize = TerrainPatchSize(source.nTypeWidth);
    pScene->nPatchesPerSide = TerrainPatchesPerSide(source.nMapCells, source.nTypeWidth);
    const int32_t k = pScene->nPatchesPerSide;
    // Every patch's root chunk has its own word behind the pool's, however many patches.
    pScene->aHoleWords.assign(size_t(std::max(nPoolChunks, 0)) + size_t(k) * size_t(k), 0);
    const float s = float(pScene->nPatchSize);
    pScene->aPatches.reserve(size_t(k) * size_t(k));
    for (int32_t r = 0; r < k; ++r)
        for (int32_t c = 0; c < k; ++c)
        {
            const int32_t nIndex = r * k + c;
            auto* pPatch = new TerrainPatch(*pScene, nIndex, float(c) * s, float(r) * s, s, nLeafSize);
            pPatch->m_RootChunk.nSlot = std::max(nPoolChunks, 0) + nIndex;
            // The largest float keeps a root from falling below the threshold, so the traversal
            // goes on to look at its children. The slot follows the pool's: with 100 pool chunks,
            // patch 3 has slot 103.
            pPatch->m_RootChunk.fPriority = 3.402823466e+38f;
            AssignTerrainChunk(pPatch->m_RootChunk, pPatch, 0);
            pScene->aPatches.push_back(pPatch);
        }
    // Started only when all patches and hole words exist, so no task sees a half-built scene.
    for (TerrainPatch* pPatch : pScene->aPatches)
    {
        const TerrainNode& root = pPatch->m_aNodes[0];
        pPatch->QueueAnalysis(root.x, root.y, root.x + root.fSize, root.y + root.fSize);
    }
    return pScene;
}

// ---- traversal

namespace {

// Collects the draw items of one patch. A node with a chunk is drawn from it, and a child without
// one is drawn as a quadrant of its parent's chunk. Chunks below a node that has none are not
// reached.
struct Traversal
{
    TerrainPatch& patch;
    ITerrainCuller& culler;
    Vec3 vCamera;
    float fThreshold;
    uint32_t nStamp;
    bool bShadows;
    const Vec3* pSun;
    std::vector<TTerrainDrawItem>& out;

    void Add(TerrainChunk* pChunk, const TerrainNode& node, int32_t nPart)
    {
        if (pSun)
        {
            const float fCone[4] = {LoadRelaxed(node.afCone[0]), LoadRelaxed(node.afCone[1]),
                                    LoadRelaxed(node.afCone[2]), LoadRelaxed(node.afCone[3])};
            const float fDot = fCone[0] * pSun->x + fCone[1] * pSun->y + fCone[2] * pSun->z;
            // The first three cone values are the axis and the fourth is the half-angle. If the
            // axis is further from pSun than that angle plus a quarter turn, all directions in the
            // cone face away: a half-angle of 0.3 gives a limit of 1.87. The clamp keeps rounding
            // from taking the dot product outside the range of acos.
            if (std::acos(std::clamp(fDot, -1.0f, 1.0f)) > fCone[3] + 1.57f)
                return;
        }
        const float dx = node.x + node.fSize * 0.5f - vCamera.x;
        const float dy = node.y + node.fSize * 0.5f - vCamera.y;
        const float dz = (LoadRelaxed(node.fMinZ) + LoadRelaxed(node.fMaxZ)) * 0.5f - vCamera.z;
        out.push_back({pChunk, &node, nPart, std::sqrt(dx * dx + dy * dy + dz * dz)});
    }

    void Visit(size_t k, uint32_t f)
    {
        const std::vector<TerrainNode>& nodes = patch.m_aNodes;
        const TerrainNode& node = nodes[k];
        TerrainChunk* pChunk = node.pChunk;
        if (!pChunk)
            return;
        // Shadow traversals leave the stamp alone, so a pool chunk seen only by the sun still
        // loses priority in DrawTerrainView.
        if (!bShadows)
            pChunk->uDrawnStamp = nStamp;
        const size_t nFirst = 4 * k + 1;
        // A chunk below the threshold, or a node on the last level, is drawn whole; finer chunks
        // attached below it are then not used.
        if (pChunk->fPriority < fThreshold || nFirst + 3 >= nodes.size())
        {
            Add(pChunk, node, 0);
            return;
        }
        uint32_t af[4] = {};
        bool bAnyOwn = false;
        for (size_t i = 0; i < 4; ++i)
        {
            // A result of 0 means the parent lies fully inside the frustum, so its children are
            // taken as inside without a test.
            af[i] = f == 0 ? 0 : culler.TestNode(nodes[nFirst + i]);
            bAnyOwn = bAnyOwn || (af[i] != frOutside && nodes[nFirst + i].pChunk);
        }
        // With no finer chunk in view, one draw of the whole node replaces up to four quadrant
        // draws.
        if (!bAnyOwn)
        {
            Add(pChunk, node, 0);
            return;
        }
        for (size_t i = 0; i < 4; ++i)
        {
            if (af[i] == frOutside)
                continue;
            // Part numbers are the child's index plus 1, the same as in the hole words, because 0
            // means the whole node.
            if (nodes[nFirst + i].pChunk)
                Visit(nFirst + i, af[i]);
            else
                Add(pChunk, nodes[nFirst + i], int32_t(i) + 1);
        }
    }
};

// Tests the box made of a node's square and its current height range. It keeps a reference, so the
// frustum has to outlive it.
class FrustumCuller final : public ITerrainCuller
{
public:
    explicit FrustumCuller(const Frustum& frustum) : m_Frustum(frustum) {}
    uint32_t TestNode(const TerrainNode& node) override
    {
        const AABox box{{node.x, node.y, LoadRelaxed(node.fMinZ)},
                        {node.x + node.fSize, node.y + node.fSize, LoadRelaxed(node.fMaxZ)}};
        return m_Frustum.TestBox(box, frAllPlanes);
    }

private:
    const Frustum& m_Frustum;
};

} // namespace

// Appends to out without clearing it, so one list can gather several patches. The sun direction is
// passed on for shadow traversals only.
void TraverseTerrainPatch(TerrainPatch& patch, ITerrainCuller& culler, const Vec3& vCamera, float fThreshold,
                          uint32_t nStamp, bool bShadows, const Vec3* pSunDirection,
                          std::vector<TTerrainDrawItem>& out)
{
    if (patch.m_aNodes.empty())
        return;
    const uint32_t f = culler.TestNode(patch.m_aNodes[0]);
    if (f == frOutside)
        return;
    Traversal t{patch, culler, vCamera, fThreshold, nStamp, bShadows, bShadows ? pSunDirection : nullptr, out};
    t.Visit(0, f);
}

// ---- renderer-wide state

namespace {

// The vertex format is created last and marks the meshes as made, so a later call returns at once.
// A buffer that could not be created is skipped when writing.
void CreatePatchMeshes(TerrainRenderer& r)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d || r.hVertexFormat >= 0)
        return;
    std::vector<float> aVertices;
    std::vector<uint16_t> aIndices;
    for (int32_t nLOD = 0; nLOD < nTerrainLODs; ++nLOD)
    {
        BuildTerrainPatchMesh(nLOD, aVertices, aIndices);
        const uint32_t uIndexBytes = uint32_t(aIndices.size() * sizeof(uint16_t));
        r.ahIndexBuffers[nLOD] = d->CreateIndexBuffer(uIndexBytes, 0);
        if (r.ahIndexBuffers[nLOD] >= 0)
            d->WriteBuffer(r.ahIndexBuffers[nLOD], 0, uIndexBytes, mfWrite, aIndices.data());
    }
    static constexpr uint16_t aQuad[4] = {0, 1, 2, 3};
    r.hQuadIndexBuffer = d->CreateIndexBuffer(sizeof(aQuad), 0);
    if (r.hQuadIndexBuffer >= 0)
        d->WriteBuffer(r.hQuadIndexBuffer, 0, sizeof(aQuad), mfWrite, aQuad);
    for (int32_t nLOD = 0; nLOD < nTerrainLODs; ++nLOD)
    {
        BuildTerrainPatchMesh(nLOD, aVertices, aIndices);
        const uint32_t uVertexBytes = uint32_t(aVertices.size() * sizeof(float));
        r.ahVertexBuffers[nLOD] = d->CreateVertexBuffer(uVertexBytes, 0);
        if (r.ahVertexBuffers[nLOD] >= 0)
            d->WriteBuffer(r.ahVertexBuffers[nLOD], 0, uVertexBytes, mfWrite, aVertices.data());
    }
    const VertexElement position{vsPosition, 0, vetFloat3, 0, 0};
    r.hVertexFormat = d->CreateVertexFormat(1, &position);
}

void ResetToZero(Kesh::LuaInt& var)
{
    var.Set(0);
}

} // namespace

void OnTerrainPriorityModifierChanged()
{
    g_TerrainRenderer.nChunkThreshold = TerrainChunkThreshold(vell_TR_PriorityModifier.m_nValue,
                                                              vell_TR_ChunkSize.m_nValue);
}

// The order matters. The old scene is released while the old pool still exists, because its nodes
// point to pool chunks; the pool then gets its final size before a new scene links to it. Skirt
// extension and leaf size are worked out before the scene is remade, since it is built with them.
void InitTerrainRendering()
{
    TerrainRenderer& r = g_TerrainRenderer;
    // A map handed over before the renderer's materials started was baked without layer arrays
    // (and built for a pool and leaf size not known yet): it is made again at the end.
    const bool bRemake = r.pScene != nullptr;
    // Copied now, because releasing the scene deletes the original.
    const TTerrainSource source = bRemake ? r.pScene->source : TTerrainSource{};
    Kesh::Terrain* pTerrain = bRemake ? r.pScene->pTerrain : nullptr;
    ReleaseTerrainScene();
    r.nMipCount = TerrainMipCount(vell_TR_ChunkSize.m_nValue);
    r.nBakeAlignment = TerrainBakeAlignment(r.nMipCount);
    const int32_t nPool = std::max(vell_TR_MaxChunks.m_nValue, 0);
    r.aPoolOrder.clear();
    r.aPool.assign(size_t(nPool), TerrainChunk{});
    // A pool chunk's textures are made when it first holds a node (AssignTerrainChunk).
    for (int32_t i = 0; i < nPool; ++i)
        r.aPool[size_t(i)].nSlot = i;

    r.nSkirtExtension = 0;
    OnTerrainPriorityModifierChanged();
    r.aLayerNames.clear();
    r.aInsideLayers.clear();
    std::vector<float> aBlur;
    const std::vector<Kesh::TerrainType>& types = Kesh::GetTerrainTypeList();
    for (size_t j = 0; j < types.size(); ++j)
    {
        // A type with a negative index goes by its position in the list.
        r.aLayerNames.push_back(types[j].m_nIndex >= 0 ? types[j].m_nIndex : int32_t(j));
        aBlur.push_back(float(types[j].m_nBlurRadius));
        r.nSkirtExtension = std::max(r.nSkirtExtension, types[j].m_nBlurRadius);
        if (types[j].m_bInsideDome)
            r.aInsideLayers.push_back(int32_t(j));
    }
    if (RenderDevice* d = g_pRenderDevice; d && !aBlur.empty())
    {
        // The mask effect's block holds a radius for every possible layer: a smaller buffer
        // bound under it would leave its reads undefined.
        aBlur.resize(std::max<size_t>((aBlur.size() + 3) & ~size_t(3), 256), 0.0f);
        // The count is by now a multiple of four and at least 256: 10 layers give 12 and then 256,
        // 257 layers give 260.
        const uint32_t uBytes = uint32_t(aBlur.size() * sizeof(float));
        r.hLayerBuffer = d->CreateConstantBuffer(uBytes, 1);
        if (r.hLayerBuffer >= 0)
            d->UploadConstantBuffer(r.hLayerBuffer, uBytes, aBlur.data());
    }
    r.nLayerWidth = CreateTerrainBakeResources(vell_TR_ChunkSize.m_nValue, r.nMipCount, int32_t(types.size()));
    // Without layer arrays the layer width is unknown: chunk texels then match layer texels.
    r.nLeafSize = TerrainLeafSize(r.nLayerWidth, vell_TR_ChunkSize.m_nValue);
    CreatePatchMeshes(r);
    LoadTerrainDrawEffects();
    LoadTerrainTextureEffects();
    if (vell_TR_ForceReload.m_nValue != 0)
        ResetToZero(vell_TR_ForceReload);
    if (bRemake)
    {
        CreateTerrainSceneFrom(source);
        // CreateTerrainSceneFrom does not set the terrain pointer, so it is put back here.
        r.pScene->pTerrain = pTerrain;
    }
}

// The scene has to be released first, as UpdateTerrain does: emptying the pool destroys chunks
// that the nodes of a live scene would still point to.
void ShutdownTerrainRendering()
{
    TerrainRenderer& r = g_TerrainRenderer;
    for (int32_t n = 0; n < nTerrainLODs; ++n)
    {
        DestroyDeviceResource(r.ahVertexBuffers[n]);
        DestroyDeviceResource(r.ahIndexBuffers[n]);
    }
    DestroyDeviceResource(r.hQuadIndexBuffer);
    DestroyDeviceResource(r.hVertexFormat);
    DestroyDeviceResource(r.hLayerBuffer);
    for (TerrainChunk& c : r.aPool)
    {
        c.DropHoleBuffers();
        for (int32_t& h : c.ahTextures)
            DestroyDeviceResource(h);
    }
    ReleaseTerrainBakeResources();
    r.aPoolOrder.clear();
    r.aRequests.clear();
    r.aRebakeQueue.clear();
    r.aPool.clear();
    r.aLayerNames.clear();
    r.aInsideLayers.clear();
    ReleaseTerrainDraw();
    ForgetTerrainTextureEffects();
    ReleaseHeatTexture();
}

// A null terrain leaves the current scene in place.
void CreateTerrainScene(Kesh::Terrain* pTerrain)
{
    if (!pTerrain)
        return;
    CreateTerrainSceneFrom(TerrainSourceOf(*pTerrain));
    if (g_TerrainRenderer.pScene)
        g_TerrainRenderer.pScene->pTerrain = pTerrain;
}

// Replaces the current scene. The source is taken by reference and the old scene is deleted right
// away, so callers pass a copy, not the old scene's own member.
void CreateTerrainSceneFrom(const TTerrainSource& source)
{
    TerrainRenderer& r = g_TerrainRenderer;
    ReleaseTerrainScene();
    TerrainScene* pScene =
        BuildTerrainScene(source, int32_t(r.aPool.size()), r.nLeafSize, r.nSkirtExtension);
    if (RenderDevice* d = g_pRenderDevice)
    {
        const int32_t w = source.nWidth;
        if (w > 0 && source.pHeights)
        {
            pScene->hHeightTexture = d->CreateTexture2D(w, w, 1, 1, 16, 32, "terrain_height");
            // The texture is square, but the upload stops at the rows the source has: with a width
            // of 513 and 400 rows, 400 are sent.
            if (pScene->hHeightTexture >= 0)
                d->UpdateImage(pScene->hHeightTexture, 0, 0, 0, 0, w, std::min(w, source.nRows),
                               w * int32_t(sizeof(uint16_t)), source.pHeights);
            CreateTerrainNormalScratch(source.nMapCells);
            CreateTerrainNormalMap(*pScene);
        }
        g_EffectInputs.hTerrainHeightMap = pScene->hHeightTexture;
        const int32_t tw = source.nTypeWidth;
        if (tw > 0 && source.pTypes)
        {
            pScene->hTypeTexture = d->CreateTexture2D(tw, tw, 1, 1, 34, 32, "terrain_types");
            if (pScene->hTypeTexture >= 0)
                d->UpdateImage(pScene->hTypeTexture, 0, 0, 0, 0, tw, tw, tw, source.pTypes);
        }
    }
    r.pScene = pScene;
    // Each patch's root chunk is baked at once for the whole patch.
    for (TerrainPatch* p : pScene->aPatches)
    {
        // The traversal draws nothing for a patch whose root has no chunk and falls back to the
        // root where nothing finer is attached, so this bake gives the whole patch something to
        // draw from the start.
        TerrainChunk& root = p->m_RootChunk;
        CreateTerrainChunkTextures(root, r.bCompressed, vell_TR_ChunkSize.m_nValue, r.nMipCount);
        if (RenderDevice* d = g_pRenderDevice)
        {
            d->SetConstantBuffers(6, r.hLayerBuffer, 16);
            d->SetConstantBuffers(7, GetTerrainBlockTablesBuffer(), 32);
            const TerrainNode& n0 = p->m_aNodes[0];
            const float e = n0.Margin();
            std::vector<TTerrainRect> rects{{n0.x - e, n0.y - e, n0.x + n0.fSize + e, n0.y + n0.fSize + e}};
            GetTerrainBakeFn()(*pScene, root, rects);
            // The constant buffers and render targets are unbound again so that later passes do
            // not inherit the bake's bindings.
            d->SetConstantBuffers(6, -1, 16);
            d->SetConstantBuffers(7, -1, 32);
            for (int32_t i = 0; i < 3; ++i)
                d->SetRenderTarget(i, -1, -1, 0);
        }
    }
}

// Chunks are detached while the patches still exist, because AssignTerrainChunk waits on the old
// patch and clears its node. Pool chunks keep their textures here, while those of the root chunks
// are released. The draw list holds pointers to nodes and chunks, so it is emptied too. Without a
// scene nothing happens.
void ReleaseTerrainScene()
{
    TerrainRenderer& r = g_TerrainRenderer;
    if (!r.pScene)
        return;
    TerrainScene* pScene = r.pScene;
    for (TerrainPatch* p : pScene->aPatches)
        p->WaitAnalysis();
    for (TerrainChunk& c : r.aPool)
    {
        AssignTerrainChunk(c, nullptr, -1);
        c.DropHoleBuffers();
        c.pending.nCount = 0;
    }
    for (TerrainPatch* p : pScene->aPatches)
        ReleaseTerrainChunkTextures(p->m_RootChunk);
    r.aRequests.clear();
    r.aRebakeQueue.clear();
    DestroyTerrainNormalScratch();
    g_EffectInputs.hTerrainHeightMap = -1;
    DestroyDeviceResource(pScene->hHeightTexture);
    DestroyDeviceResource(pScene->hNormalMap);
    DestroyDeviceResource(pScene->hTypeTexture);
    delete pScene;
    r.pScene = nullptr;
    r.aDrawn.clear();
}

void UpdateTerrain()
{
    TerrainRenderer& r = g_TerrainRenderer;
    if (!r.pScene)
        return;
    bool bHeatTextureLost = false;
    if (vell_TR_ForceReload.m_nValue != 0 || vell_TR_ToggleTextureCompression.m_nValue != 0)
    {
        // The source is copied before the release deletes the scene. As no scene is left,
        // InitTerrainRendering does not remake one, and it is built once below, after the
        // compression switch. Both variables return to 0, ForceReload inside InitTerrainRendering,
        // so one request gives one reload.
        const TTerrainSource source = r.pScene->source;
        Kesh::Terrain* pTerrain = r.pScene->pTerrain;
        ReleaseTerrainScene();
        if (vell_TR_ForceReload.m_nValue != 0)
        {
            ShutdownTerrainRendering();
            InitTerrainRendering();
        }
        if (vell_TR_ToggleTextureCompression.m_nValue != 0)
        {
            r.bCompressed = !r.bCompressed;
            ResetToZero(vell_TR_ToggleTextureCompression);
        }
        RecreateTerrainPoolTextures();
        CreateTerrainSceneFrom(source);
        r.pScene->pTerrain = pTerrain;
        bHeatTextureLost = true; // it went with the renderer
    }
    UpdateHeatTexture(bHeatTextureLost);
    TerrainScene& scene = *r.pScene;
    // The hole words are plain integers, so no hole task may still be running when they are read
    // below.
    for (TerrainPatch* p : scene.aPatches)
        p->WaitHoles();
    // Word i belongs to pool chunk i. The smaller count keeps the loop inside both arrays if the
    // scene was built for another pool size.
    const size_t nPool = std::min(r.aPool.size(), scene.aHoleWords.size());
    for (size_t i = 0; i < nPool; ++i)
        ApplyTerrainHoleWord(r.aPool[i], scene.aHoleWords[i]);
    for (TerrainPatch* p : scene.aPatches)
    {
        const size_t nSlot = size_t(p->m_RootChunk.nSlot);
        if (nSlot < scene.aHoleWords.size())
            ApplyTerrainHoleWord(p->m_RootChunk, scene.aHoleWords[nSlot]);
    }
    ApplyTerrainHeightChanges();
    // Switching processing off holds back the chunk work only; reloads, hole results and height
    // changes above still go through.
    if (vell_TR_Process.m_nValue == 0)
        return;
    ProcessTerrainChunkWork();
}

// Splits nodes by the same threshold as the main view and appends the casters unsorted. The stamp
// of 0 has no effect, since shadow traversals do not write it.
void QueueTerrainShadows(const Frustum& frustum, const Vec3& vPosition, const Vec3& vSunDirection,
                         std::vector<TTerrainDrawItem>& out)
{
    TerrainRenderer& r = g_TerrainRenderer;
    if (!r.pScene)
        return;
    FrustumCuller culler(frustum);
    const Vec3* pCone = vell_TR_BoundingConeCull.m_nValue ? &vSunDirection : nullptr;
    for (TerrainPatch* p : r.pScene->aPatches)
        TraverseTerrainPatch(*p, culler, vPosition, float(r.nChunkThreshold), 0, true, pCone, out);
}

// A null pQueue skips the drawing, and a null pView skips the requests and replacements; chunks
// are stamped and lose priority in either case. The list is cleared before the scene test, so no
// old items remain when there is no scene.
void DrawTerrainView(const Frustum& frustum, const Vec3& vCamera, uint32_t nStamp, const TTerrainViewMetric* pView,
                     RenderQueue* pQueue)
{
    TerrainRenderer& r = g_TerrainRenderer;
    r.aDrawn.clear();
    if (!r.pScene)
        return;
    FrustumCuller culler(frustum);
    for (TerrainPatch* p : r.pScene->aPatches)
        TraverseTerrainPatch(*p, culler, vCamera, float(r.nChunkThreshold), nStamp, false, nullptr, r.aDrawn);
    // Nearest first; items at equal distance keep their traversal order.
    std::stable_sort(r.aDrawn.begin(), r.aDrawn.end(),
                     [](const TTerrainDrawItem& a, const TTerrainDrawItem& b) { return a.fDistance < b.fDistance; });
    if (pQueue)
        DrawTerrainItems(*pQueue, r.aDrawn);
    if (pView)
        CollectTerrainRequestsForView(frustum, *pView);
    // Has to follow the traversal, which sets the stamps. An unseen chunk loses 5% per call: 1000
    // becomes 950, then 902.5, and about half is left after 14 calls. Below the threshold its node
    // is no longer split.
    for (TerrainChunk& c : r.aPool)
        if (c.uDrawnStamp != nStamp)
            c.fPriority *= 0.95f;
    if (pView)
        SelectTerrainReplacementsForFrame();
    if (vell_TR_Process.m_nValue != 0)
        ApplyTerrainTypeChanges();
}

} // namespace Vell
