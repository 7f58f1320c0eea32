// Drawing terrain nodes: the sixteen variants of "Terrain.fx", the render operation that draws
// one node (or one quadrant of a node with its parent's chunk) with a shared patch mesh, and
// the hand-over of a view's collected chunk parts to a render queue. Until a chunk has baked
// textures its nodes blend the layer materials' base colours by the type map, from an array
// built here out of the layer materials. Render thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Vell/effects/reTerrainRender.h"
#include "Vell/scene/reRenderQueue.h"

namespace Vell {

class ShaderEffect;

inline constexpr int32_t nTerrainDrawEffects = 16;
// The draw-effect index: 8 x pass (0 G-buffer, 1 shadow) + 4 x part + 2 x ice + compressed.
int32_t TerrainDrawEffectIndex(int32_t nPass, bool bPart, bool bIce, bool bCompressed);
// The define text of a draw effect ("|PASS_DEFER|CHUNK_PART|COMPRESSED").
std::string TerrainDrawEffectDefines(int32_t nIndex);

// The render-state words of terrain operations: the G-buffer's, and the shadow map's with bias
// class 1 and the culling of that class's faces.
uint32_t TerrainMainStateWord();
uint32_t TerrainShadowStateWord(int32_t nFaces);

class TerrainRenderOp final : public IRenderOp
{
public:
    void Draw(ShaderEffect* pEffect, float fFade) override;
    void GetDrawParams(DrawParams& out) override;

    // Takes the node's draw set-up, chunk textures and the part's hole buffer.
    void Set(const TerrainScene& scene, const TerrainChunk& chunk, const TerrainNode& node, int32_t nPart,
             bool bCompressed);

    TTerrainOpSetup m_Setup;
    int32_t m_nPart = 0;
    int32_t m_hHeightMap = -1;
    int32_t m_hNormalMap = -1;
    int32_t m_hTypesMap = -1;
    int32_t m_ahChunk[5] = {-1, -1, -1, -1, -1};
    int32_t m_hHoleIndexBuffer = -1;
    int32_t m_nHoleIndexCount = 0;
    int32_t m_nIce = 0;
};

struct TerrainDraw
{
    ShaderEffect* apEffects[nTerrainDrawEffects] = {};
    // Operations handed out this frame, reused from frame to frame.
    std::vector<TerrainRenderOp*> aOps;
    size_t nOpsUsed = 0;
    // The layer materials' base colours by type index, while chunks have none.
    int32_t hLayerColors = -1;
    int32_t nLayerColors = 0;
    std::vector<int32_t> aLayerSources; // device textures the array was made of
    // The shadow casters' parts and staging, kept from cascade to cascade.
    std::vector<TTerrainDrawItem> aShadowItems;
    StagingOps shadowStaging;
};
extern TerrainDraw g_TerrainDraw;

void LoadTerrainDrawEffects();
void ReleaseTerrainDraw();

// The render operation of one collected chunk part, for the G-buffer or a shadow queue. Valid
// until the next BeginTerrainOps, which each view's DrawTerrainItems calls first: shadow
// cascades queued after the main view's terrain keep theirs for the frame.
void BeginTerrainOps();
TerrainRenderOp* MakeTerrainOp(const TTerrainDrawItem& item, bool bShadow);

// Sorts the collected parts in the queue's order and draws them into the bound G-buffer.
void DrawTerrainItems(RenderQueue& queue, const std::vector<TTerrainDrawItem>& aItems);

// A sun-shadow cascade's terrain casters: the chunk parts QueueTerrainShadows finds, added to
// the cascade's queue as shadow-pass operations (vToSun points towards the sun). The operations
// live until the next BeginTerrainOps.
void QueueTerrainShadowOps(RenderQueue& queue, const Frustum& frustum, const Vec3& vPosition, const Vec3& vToSun);

// Keeps the fallback layer array in step with the layer materials' textures.
void RefreshTerrainLayerColors();

} // namespace Vell
