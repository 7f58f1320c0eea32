// The terrain renderer's CPU side: the map cut into square patches, each a complete quadtree of
// nodes drawn with four shared grid meshes (one per level of detail), the chunks that nodes are
// drawn with, the hole words through which the analysis tasks ask for hole index buffers, and
// the per-frame update and view traversal. Render thread, except the analysis tasks of each
// patch (reTerrainAnalysis.h), which run on the "CPU Task" queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Tamb/math/mathFloat.h"

namespace Tamb {
template <int tile, int bits>
class HierarchicalGrid;
}
namespace Kesh {
class Terrain;
}

namespace Vell {

class Frustum;
class RenderQueue;
class CalculateTerrainMinMax;
class CalculateTerrainHoles;
struct TerrainPatch;
struct TerrainChunk;
struct TerrainScene;
class Material;

inline constexpr int32_t nTerrainLODs = 4;
inline constexpr int32_t nTerrainParts = 5;
inline constexpr int32_t nTerrainMaxPatchSize = 1024;
inline constexpr float fTerrainSkirtDepth = -300.0f;

// What the renderer reads of a map's ground. The map is square: the height map has nWidth
// samples per row and per column.
struct TTerrainRect
{
    float x0, y0, x1, y1;
};

struct TTerrainSource
{
    int32_t nWidth = 0;    // height samples per row
    int32_t nRows = 0;     // height rows (the same as nWidth on square maps)
    int32_t nMapCells = 0; // map width in cells (patches cover it)
    int32_t nTypeWidth = 0;
    const uint16_t* pHeights = nullptr;
    const uint8_t* pTypes = nullptr;
    Tamb::HierarchicalGrid<128, 1>* pHoles = nullptr; // null: no holes
    // When set, the holes grid is taken from the terrain under the holes lock at each read: the
    // game thread may replace it while a run is under way.
    const Kesh::Terrain* pTerrain = nullptr;
};
TTerrainSource TerrainSourceOf(const Kesh::Terrain& terrain);

// ---- sizes and settings

// Mip levels of every chunk texture: max(t - 5, 1), t the lowest set bit of the chunk size.
int32_t TerrainMipCount(int32_t nChunkSize);
// Dirty rectangles are widened to multiples of this so every mip stays 4x4-block aligned.
int32_t TerrainBakeAlignment(int32_t nMipCount);
int32_t TerrainChunkThreshold(int32_t nPriorityModifier, int32_t nChunkSize);
// Node size (cells) at which chunk texels match layer texels; nLayerWidth <= 0 (no first-layer
// material) counts as the chunk size.
int32_t TerrainLeafSize(int32_t nLayerWidth, int32_t nChunkSize);
// Patch side from the type-map width, and patches per side of a map.
int32_t TerrainPatchSize(int32_t nTypeWidth);
int32_t TerrainPatchesPerSide(int32_t nMapCells, int32_t nTypeWidth);
// Nodes of a patch's quadtree, counted by the same rule that builds it (any patch size).
int32_t TerrainNodeCount(float fPatchSize, int32_t nLeafSize);

// Level of detail of a node size, and the vertices per side of that level's mesh.
int32_t TerrainNodeLOD(float fSize);
int32_t TerrainLODVertices(int32_t nLOD);
int32_t TerrainLODIndexCount(int32_t nLOD);
// Vertices (x, y, z triples, the outer ring is the skirt) and 16-bit indices of a level's mesh.
void BuildTerrainPatchMesh(int32_t nLOD, std::vector<float>& aVertices, std::vector<uint16_t>& aIndices);

// ---- scene objects

struct TerrainNode
{
    TerrainChunk* pChunk = nullptr;
    float x = 0.0f, y = 0.0f;
    float fSize = 0.0f;
    float fExtendedSize = 0.0f;
    // Written by the min/max task while the render thread reads them: go through atomic_ref.
    float fMinZ = 3.402823466e+38f;
    float fMaxZ = 0.0f;
    float afCone[4] = {0.0f, 0.0f, 1.0f, 0.0f}; // axis x, y, z, angle
    uint8_t uRefinable = 0;
    uint8_t uFlags = 0; // bit 0: holes in the node's area

    float Margin() const { return (fExtendedSize - fSize) * 0.5f; }
};

float TerrainExtendedSize(float fSize);

// What one draw of a chunk part needs beside the shared mesh.
struct TTerrainOpSetup
{
    int32_t nLOD = 0;
    int32_t nVertices = 0; // per side
    int32_t nFullIndexCount = 0;
    float afRenderParams[4] = {};
    float fTexturesSize = 0.0f;
    float fParentSkirtSize = 0.0f;
    Matrix4x4 mWorld = {};
    int32_t anEffects[2] = {}; // draw-effect index of the G-buffer and of the shadow pass
};
TTerrainOpSetup SetUpTerrainOp(const TerrainNode& node, int32_t nPart, int32_t nSceneWidth, bool bCompressed);

// Decal materials a chunk was baked with before their textures were sharp enough; the chunk is
// baked again once every one of them has grown past its size at the request.
inline constexpr int32_t nTerrainMaxPending = 200;
struct TTerrainPending
{
    int32_t nCount = 0;
    const Material* apMaterials[nTerrainMaxPending] = {};
    uint16_t auNeeded[nTerrainMaxPending] = {};
    uint16_t auAtRequest[nTerrainMaxPending] = {};
};

struct TTerrainPartDraw
{
    int32_t hHoleIndexBuffer = -1;
    int32_t nHoleIndexCount = 0;
};

// A set of textures baked for one node; the pool's and the patches' root chunks.
struct TerrainChunk
{
    int32_t nSlot = -1;
    TerrainPatch* pPatch = nullptr;
    int32_t nNode = -1; // in the patch's node array; -1 detached
    float fPriority = 0.0f;
    uint32_t uDrawnStamp = 0;
    int32_t ahTextures[5] = {-1, -1, -1, -1, -1};
    TTerrainPartDraw aParts[nTerrainParts];
    TTerrainPending pending;

    TerrainNode* GetNode() const;
    void DropHoleBuffers();
};

struct TerrainPatch
{
    TerrainPatch(TerrainScene& scene, int32_t nIndex, float x, float y, float fSize, int32_t nLeafSize);
    ~TerrainPatch();
    TerrainPatch(const TerrainPatch&) = delete;
    TerrainPatch& operator=(const TerrainPatch&) = delete;

    // Queues both analysis tasks over a rectangle in cells (waits for each first).
    void QueueAnalysis(float x0, float y0, float x1, float y1);
    void WaitHoles();
    void WaitAnalysis();

    TerrainScene& m_Scene;
    int32_t m_nIndex;
    TerrainChunk m_RootChunk;
    std::vector<TerrainNode> m_aNodes;
    CalculateTerrainMinMax* m_pMinMax = nullptr;
    CalculateTerrainHoles* m_pHoles = nullptr;
};

struct TerrainScene
{
    ~TerrainScene();

    TTerrainSource source;
    Kesh::Terrain* pTerrain = nullptr; // not owned; null for a scene over a bare source
    int32_t nLeafSize = 64;
    int32_t nSkirtExtension = 0;
    int32_t nPatchSize = 0;
    int32_t nPatchesPerSide = 0;
    int32_t hHeightTexture = -1;
    int32_t hNormalMap = -1;
    int32_t hTypeTexture = -1;
    std::vector<TerrainPatch*> aPatches;
    // One word per chunk slot: the pool's slots, then a root slot per patch.
    std::vector<int32_t> aHoleWords;
};

// Builds the patches of a map (and queues their analysis) without touching the device.
TerrainScene* BuildTerrainScene(const TTerrainSource& source, int32_t nPoolChunks, int32_t nLeafSize,
                                int32_t nSkirtExtension);

// Moves a chunk to a node of a patch (null detaches it). The patch's holes run follows the
// node-to-chunk links to find hole words, so this first waits for it.
void AssignTerrainChunk(TerrainChunk& chunk, TerrainPatch* pPatch, int32_t nNode);

// Bit p: rebuild the hole buffer of part p; negative: drop all five. The word is then 0.
void ApplyTerrainHoleWord(TerrainChunk& chunk, int32_t& nWord);

// ---- view traversal

struct TTerrainDrawItem
{
    TerrainChunk* pChunk;
    const TerrainNode* pNode; // the node drawn (the child for parts)
    int32_t nPart;
    float fDistance;
};

// Box tests of nodes: 0 wholly inside, frOutside outside, else partly inside.
class ITerrainCuller
{
public:
    virtual uint32_t TestNode(const TerrainNode& node) = 0;

protected:
    ~ITerrainCuller() = default;
};

// Collects the chunk parts that draw a patch. nStamp is stored as the drawn stamp of visited
// chunks unless bShadows; with bShadows and a direction, nodes whose normal cone faces away
// from it are left out.
void TraverseTerrainPatch(TerrainPatch& patch, ITerrainCuller& culler, const Vec3& vCamera, float fThreshold,
                          uint32_t nStamp, bool bShadows, const Vec3* pSunDirection,
                          std::vector<TTerrainDrawItem>& out);

// A node to bake (again) and the parts of its extended area that need it, in cells.
struct TerrainChunkRequest
{
    float fPriority = 0.0f;
    TerrainScene* pScene = nullptr;
    TerrainPatch* pPatch = nullptr;
    int32_t nNode = -1;
    std::vector<TTerrainRect> aRects;
};

// How a view maps the ground to its target, for the screen size of nodes.
struct TTerrainViewMetric
{
    Matrix4x4 mViewProjection; // row vectors: p x M
    float fLeft = 0.0f, fTop = 0.0f, fRight = 0.0f, fBottom = 0.0f; // the target's rectangle
    float fNear = 0.0f, fFar = 1.0f;
};

// ---- renderer-wide state and frame flow

struct TerrainRenderer
{
    int32_t nMipCount = 4;
    int32_t nBakeAlignment = 32;
    // Set by the change callback of vell.TR_PriorityModifier (on the thread that changes it).
    std::atomic<int32_t> nChunkThreshold{0};
    int32_t nLeafSize = 64;
    int32_t nLayerWidth = 0;
    int32_t nSkirtExtension = 0;
    bool bCompressed = true;
    std::vector<TerrainChunk> aPool;
    std::vector<int32_t> aLayerNames; // terrain type index per layer
    std::vector<int32_t> aInsideLayers;
    int32_t hLayerBuffer = -1;
    int32_t ahVertexBuffers[nTerrainLODs] = {-1, -1, -1, -1};
    int32_t ahIndexBuffers[nTerrainLODs] = {-1, -1, -1, -1};
    int32_t hQuadIndexBuffer = -1;
    int32_t hVertexFormat = -1;
    TerrainScene* pScene = nullptr;
    std::vector<TTerrainDrawItem> aDrawn;
    // The pool in replacement order: the selection sorts this, never the chunks themselves.
    std::vector<TerrainChunk*> aPoolOrder;
    std::vector<TerrainChunkRequest> aRequests;
    std::vector<TerrainChunkRequest> aRebakeQueue; // first in, first out
};

extern TerrainRenderer g_TerrainRenderer;

// Pool, bake resources and layer arrays; a scene made before them is made again with them.
void InitTerrainRendering();
void ShutdownTerrainRendering();
void CreateTerrainScene(Kesh::Terrain* pTerrain);
// For tests and tools: a scene over any source.
void CreateTerrainSceneFrom(const TTerrainSource& source);
void ReleaseTerrainScene();
void UpdateTerrain();
// The chunk parts of the current scene that a frustum sees (kept in g_TerrainRenderer.aDrawn),
// drawn at once into the bound G-buffer with the queue's drawing when a queue is given; with a
// view metric, the nodes it sees large file chunk requests.
void DrawTerrainView(const Frustum& frustum, const Vec3& vCamera, uint32_t nStamp,
                     const TTerrainViewMetric* pView = nullptr, RenderQueue* pQueue = nullptr);
// The chunk parts of the current scene that cast shadows into a cascade; with
// vell.TR_BoundingConeCull, parts whose normals all face away from the sun are left out.
void QueueTerrainShadows(const Frustum& frustum, const Vec3& vPosition, const Vec3& vSunDirection,
                         std::vector<TTerrainDrawItem>& out);
// The change callback of vell.TR_PriorityModifier.
void OnTerrainPriorityModifierChanged();

} // namespace Vell
