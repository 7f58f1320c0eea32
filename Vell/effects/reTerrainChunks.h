// Terrain chunks over time: their textures, the requests the view pass files for nodes that are
// large on screen, the replacement of the least wanted pool chunks by the most wanted requests,
// and the rebakes of chunks whose decal textures were not yet sharp enough. Render thread.
#pragma once

#include <cstdint>
#include <vector>

#include "Vell/effects/reTerrainRender.h"

namespace Vell {

// ---- chunk textures

struct TTerrainChunkTexture
{
    int32_t nFormat;
    bool bRenderTarget;
};
// Texture i (0..4) of a chunk in a mode; format -1: the mode has no such texture.
TTerrainChunkTexture TerrainChunkTextureKind(int32_t i, bool bCompressed);
// Creates the chunk's textures in the mode when it has none yet.
void CreateTerrainChunkTextures(TerrainChunk& chunk, bool bCompressed, int32_t nChunkSize, int32_t nMips);
void ReleaseTerrainChunkTextures(TerrainChunk& chunk);
// Destroys and recreates the textures of every pool chunk in the renderer's current mode.
void RecreateTerrainPoolTextures();

// ---- the screen metric and the request pass

// The largest squared distance between consecutive screen corners (pixels, and depth).
float TerrainScreenMetric(const TerrainNode& node, const TTerrainViewMetric& view);

// Visits a patch as the view saw it: chunks take their node's metric as priority, nodes without
// a chunk whose metric reaches the threshold file a request for their extended area.
void CollectTerrainRequests(TerrainPatch& patch, ITerrainCuller& culler, const TTerrainViewMetric& view,
                            float fThreshold, std::vector<TerrainChunkRequest>& out);

// Sorts the lowest-priority chunks to the front of the order and the best requests to the front
// of the list, and cuts the list at the first request that does not beat its pool chunk.
void SelectTerrainReplacements(std::vector<TerrainChunk*>& order, std::vector<TerrainChunkRequest>& requests,
                               int32_t nMaxPerFrame);

// ---- assignment and rebakes

// The bake of a chunk for its node over rectangles; tests put their own in. The list is consumed.
using TerrainBakeFn = void (*)(TerrainScene& scene, TerrainChunk& chunk, std::vector<TTerrainRect>& rects);
void SetTerrainBakeFn(TerrainBakeFn pfn); // null: the renderer's bake
TerrainBakeFn GetTerrainBakeFn();

// Gives the chunk to the request's node (the chunk's old node loses it), bakes it, and rebuilds
// the hole buffers of the node and, when it has children, of its four quadrants.
void AssignTerrainChunkToRequest(TerrainChunk& chunk, TerrainChunkRequest& request);

// Each kept request takes the pool chunk at its index in the order; the list is then empty.
void ApplyTerrainRequests(std::vector<TerrainChunk*>& order, std::vector<TerrainChunkRequest>& requests);

// What the chunks need to know of decal textures; the engine's texture manager unless replaced.
class ITerrainDecalTextures
{
public:
    // Width of the material's base-colour texture as the device holds it now.
    virtual int32_t CurrentWidth(const Material& material) = 0;
    // The larger side of that texture's file; 0 without a texture.
    virtual int32_t FullSize(const Material& material) = 0;
    virtual void Request(const Material& material, float fPriority) = 0;

protected:
    ~ITerrainDecalTextures() = default;
};
void SetTerrainDecalTextures(ITerrainDecalTextures* p); // null: the engine's
ITerrainDecalTextures& GetTerrainDecalTextures();

// Rebakes the chunks, in the order, whose pending decal textures have all grown; at most the
// budget of them. Returns how many were rebaked.
int32_t RebakeWaitingTerrainChunks(std::vector<TerrainChunk*>& order, int32_t nBudget);

// Notes that a decal of the material was baked into the chunk while its texture was narrower than
// it needs to be; false when the chunk's list is full.
bool RequestTerrainDecalTexture(const Material& material, const TerrainNode& node, TerrainChunk& chunk,
                                int32_t nNeededSize);

// The request pass of the renderer's current scene for a view, collected into its request list.
void CollectTerrainRequestsForView(const Frustum& frustum, const TTerrainViewMetric& view);
// The selection at the end of the view pass.
void SelectTerrainReplacementsForFrame();
// The chunk work of a frame's update: texture-wait rebakes, the kept requests, the rebake queue.
// False when there was none of it.
bool ProcessTerrainChunkWork();

} // namespace Vell
