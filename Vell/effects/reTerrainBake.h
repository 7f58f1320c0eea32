// Baking of terrain chunks: coverage masks of the layers from the type map, the layers' material
// textures blended through them, the ground decals of the area, and block compression of the
// result on the GPU into the chunk's BC textures. Render thread.
#pragma once

#include <cstdint>
#include <vector>

#include "Vell/effects/reTerrainRender.h"

namespace Kesh {
struct GameObject;
}

namespace Vell {

// ---- block tables of the compression shaders

inline constexpr int32_t nTerrainBlockTableWords = 1120;
// 5- and 6-bit endpoint expansions, then for every 8-bit value the endpoint pair whose
// two-thirds point is nearest it (5-bit pairs, then 6-bit pairs).
void BuildTerrainBlockTables(uint32_t* pOut);

// ---- planning a bake

// A set of layer indices 0..255.
struct TTerrainLayerSet
{
    uint64_t auWords[4] = {};
    void Add(int32_t i) { auWords[(i >> 6) & 3] |= uint64_t(1) << (i & 63); }
    bool Has(int32_t i) const { return (auWords[(i >> 6) & 3] >> (i & 63)) & 1; }
};

// Layers whose types appear in the node's extended area widened by the skirt extension.
TTerrainLayerSet TerrainUsedLayers(const uint8_t* pTypes, int32_t nTypeWidth, const TerrainNode& node,
                                   int32_t nSkirt, int32_t nLayers);

// The used layers in mask draws of up to three (-1 pads the last).
struct TTerrainMaskGroup
{
    int32_t anLayers[3] = {-1, -1, -1};
};
std::vector<TTerrainMaskGroup> TerrainMaskGroups(const TTerrainLayerSet& used);

// The union of the rectangles widened by the skirt and aligned, from the node's extended corner,
// to whole blocks of the bake alignment.
TTerrainRect TerrainBakeRectangle(const std::vector<TTerrainRect>& rects, const TerrainNode& node, int32_t nSkirt,
                                  int32_t nChunkSize, int32_t nAlignment);

// The bake rectangle in texels of mip 0 (left, top, right, bottom) for the compression passes.
struct TTerrainTexelRect
{
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
TTerrainTexelRect TerrainCompressionRect(const TTerrainRect& bake, const TerrainNode& node, int32_t nChunkSize);

// Half away from zero, then toward zero.
int32_t TerrainNearest(float v);

// ---- decals

struct TTerrainDecalCandidate
{
    const void* pEntity = nullptr;       // decals of one entity share one texture request
    const void* pMaterialName = nullptr; // interned name: decals are grouped by its address
    const Material* pMaterial = nullptr;
    TTerrainRect box = {};               // in cells
    bool bLarge = false;                 // efBakedTerrainDecalLarge
    float fHeight = 0.0f;                // visual height now
    uint32_t uHandle = 0;
    Kesh::GameObject* pObject = nullptr; // what DrawBakedDecal draws; none: nothing is drawn
};

// The decals a bake draws, in drawing order (by height, then handle). Texture requests go to the
// chunk through RequestTerrainDecalTexture; a full pending list ends the selection.
std::vector<const TTerrainDecalCandidate*> SelectTerrainBakeDecals(std::vector<TTerrainDecalCandidate>& candidates,
                                                                   const TTerrainRect& bake, const TerrainNode& node,
                                                                   TerrainChunk& chunk, int32_t nChunkSize,
                                                                   int32_t nThreshold);

// ---- renderer-wide bake resources

struct TTerrainLayerTextures
{
    bool bNamed = false;                // the layer has a material name
    int32_t ahTextures[3] = {-1, -1, -1}; // device handles of the material's slots 0, 1, 2
};

struct TerrainBakeResources
{
    int32_t hSplatMaps = -1;
    int32_t ahLayerArrays[3] = {-1, -1, -1};
    int32_t ahBakeTargets[3] = {-1, -1, -1};
    int32_t ahBlockTargets[5] = {-1, -1, -1, -1, -1};
    int32_t hBlockTables = -1;
    int32_t nLayers = 0;
};
extern TerrainBakeResources g_TerrainBake;

// Layer arrays of slots 0, 1, 2 sized from a reference layer's texture; maps with fewer layers
// than slots take layer 0's. Returns the first array's layer width (0 when it was not made).
int32_t CreateTerrainLayerArrays(const std::vector<TTerrainLayerTextures>& layers, int32_t nReduction);
// The layers' textures from the terrain types' materials (direct loads).
std::vector<TTerrainLayerTextures> GetTerrainLayerTextures();
// Everything of the bake: splat maps, layer arrays, bake and block targets, block tables.
// Returns the layer width.
int32_t CreateTerrainBakeResources(int32_t nChunkSize, int32_t nMips, int32_t nLayers);
void ReleaseTerrainBakeResources();
int32_t GetTerrainBlockTablesBuffer();

// Encodes the rectangle (texels of mip 0) of the bake targets into block targets, every mip, and
// copies the blocks into the chunk's compressed textures.
void CompressTerrainChunk(TerrainChunk& chunk, TTerrainTexelRect rect, int32_t nMips, bool bHighQuality);

// Bakes the chunk for its node over the rectangles (consumed).
void BakeTerrainChunk(TerrainScene& scene, TerrainChunk& chunk, std::vector<TTerrainRect>& rects);

// The decals a bake queries, for tests and tools; null: the engine's object map.
using TerrainDecalQueryFn = void (*)(const TTerrainRect& area, bool bLargeOnly,
                                     std::vector<TTerrainDecalCandidate>& out);
void SetTerrainDecalQuery(TerrainDecalQueryFn pfn);

} // namespace Vell
