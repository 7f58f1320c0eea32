// The map's own textures on the GPU: heights, types, and the two-channel normal map with four
// mips derived from the heights; how height and type edits reach them (uploads of the changed
// region, restarted analysis, a 16-cell aligned normal-map refresh, rebakes of the chunks under
// changed types); and the heat texture made from a script's heat grid. Render thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Vell/effects/reTerrainAnalysis.h"

namespace Tamb {
struct Box;
class Grid;
} // namespace Tamb

namespace Vell {

class ShaderEffect;

inline constexpr int32_t nTerrainNormalMips = 5;

struct TerrainTextures
{
    int32_t ahNormalScratch[2] = {-1, -1};
    int32_t hHeatTexture = -1;
    // Effects of the normal map and its mips (looked up with the renderer's effects).
    ShaderEffect* pNormalEffect = nullptr;
    ShaderEffect* pNormalMipEffect = nullptr;
};
extern TerrainTextures g_TerrainTextures;

void LoadTerrainTextureEffects();
void ForgetTerrainTextureEffects();

// Scratch targets of the normal-map mips for a map of nMapCells cells; and their release.
void CreateTerrainNormalScratch(int32_t nMapCells);
void DestroyTerrainNormalScratch();

// Creates "terrain_normal_map" for the scene and draws it with its mips.
void CreateTerrainNormalMap(TerrainScene& scene);
// Draws the normal map's mip 0 over a rectangle of cells (x0, y0, x1, y1), then its mips.
void DrawTerrainNormalMap(TerrainScene& scene, const int32_t aRect[4]);
void BuildTerrainNormalMips(TerrainScene& scene, const int32_t aRect[4]);

// The cell rectangle a changed-height box (world units) refreshes in the normal map, widened to
// multiples of 16; false when the box is thinner than a cell on either axis.
bool TerrainNormalMapRect(const Tamb::Box& box, int32_t aRect[4]);

// A changed-height box (world units) applied to the scene: the height texture's region, the
// analysis of every patch, the normal map. An empty box (minimum equal to maximum) does nothing.
// The scene collector's culling grid keeps no heights of its own, so it is not told.
void ApplyTerrainHeightBox(TerrainScene& scene, const Tamb::Box& box);
// The terrain's changed-height box, unless its area invalidation is under way.
void ApplyTerrainHeightChanges();

// Changed-type boxes (world units) merged into cell rectangles: a box joins the first rectangle
// it overlaps, else an empty box is left out and others are appended.
void MergeTerrainTypeBoxes(const std::vector<Tamb::Box>& aBoxes, std::vector<TTerrainRect>& out);
void ApplyTerrainTypeBoxes(TerrainScene& scene, const std::vector<Tamb::Box>& aBoxes);
// The terrain's queued changed-type boxes, unless its area invalidation is under way.
void ApplyTerrainTypeChanges();

// Queues rebakes of every node under the rectangles (nodes without a chunk too) on the
// renderer's rebake queue, whose chunk work bakes those that have a chunk by then.
void QueueTerrainRebakes(TerrainScene& scene, const std::vector<TTerrainRect>& aRects);

// The heat grid of InitHeatGrid: the grid inside a "Kesh.Grid" userdata, kept alive by a
// registry reference until DoneHeatGrid or the next grid.
extern Tamb::Grid* g_pHeatGrid;
extern float g_fHeatGridOffset;
extern float g_fHeatGridScale;
extern bool g_bHeatGrid;
// Held by the script functions that set or drop the heat grid and by the render thread while it
// reads the grid: a dropped grid's userdata may be collected as soon as the lock is let go.
extern std::recursive_mutex g_HeatGridLock;

// When vell.TR_UpdateHeatGrid is set (or the texture was lost with a registered grid): remakes
// the heat texture from the grid, then clears the variable. Takes the heat grid's lock.
void UpdateHeatTexture(bool bTextureLost = false);
void ReleaseHeatTexture();
// The heat texture's bytes of a grid: default value minus the cell's value, row by row.
void FillHeatBytes(Tamb::Grid& grid, uint8_t* pOut, int32_t nPitch);

} // namespace Vell
