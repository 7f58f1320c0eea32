/*
 * Carries changes of the map's heights, ground types and heat grid into device textures. The two
 * Apply...Changes functions take dirty boxes from the terrain once no invalidation is under way,
 * divide their coordinates by 100 to get cells, and upload just those cells. A height change then
 * queues each patch's analysis and redraws the normal map with its mips from the height texture; a
 * type change queues nodes for rebaking. Drawing the normal map needs the effects, the scratch
 * targets and the height texture to exist first. The heat texture is separate: a console variable
 * requests it and it is rebuilt whole.
 */
#include "Vell/effects/reTerrainTextures.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathGrid.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/scene/reSceneCollector.h"
#include "Vell/effects/reTerrainDecal.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

Tamb::Grid* g_pHeatGrid = nullptr;
float g_fHeatGridOffset = 0.0f;
float g_fHeatGridScale = 1.0f;
bool g_bHeatGrid = false;
// Recursive: a collection run under it may finalize into the script functions that take it.
std::recursive_mutex g_HeatGridLock;

using namespace Kesh::Vars;

TerrainTextures g_TerrainTextures;

namespace {

constexpr int32_t nNormalMapFormat = 12; // two 8-bit channels

// Copies the cells [x0, x1) x [y0, y1) of a map of nWidth cells a row into the same place of
// the texture's first level.
template <class T>
void UploadCells(RenderDevice& d, int32_t hTexture, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const T* pCells,
                 int32_t nWidth)
{
    int32_t nPitch = 0;
    void* pData = nullptr;
    // Only the rectangle is mapped, so the target rows count from y0 while the source is indexed
    // from the map's origin. Callers pass a rectangle that is not empty and lies inside the map.
    d.MapImage2D(hTexture, 0, 0, x0, y0, x1 - x0, y1 - y0, mfWrite, nPitch, pData);
    if (pData)
        for (int32_t y = y0; y < y1; ++y)
            std::memcpy(static_cast<uint8_t*>(pData) + size_t(y - y0) * size_t(nPitch),
                        pCells + size_t(y) * size_t(nWidth) + size_t(x0), size_t(x1 - x0) * sizeof(T));
    d.UnmapImage2D(hTexture, 0, 0);
}

ShaderEffect* LookUpTerrainEffect(const char* szFile)
{
    RenderDevice* d = g_pRenderDevice;
    IShaderCache* pCache = d ? d->GetShaderCache() : nullptr;
    return pCache ? pCache->GetEffectByName(StrID(szFile)) : nullptr;
}

// The effect ready to draw with its parameter table, or null.
Te2ShaderData* PrepareTerrainEffect(ShaderEffect* pEffect)
{
    // Draws come through here again after loading, so an effect that could not be loaded earlier
    // is tried again at the next draw.
    if (!pEffect || !pEffect->EnsureLoaded())
        return nullptr;
    // Shader data of another type, or none, is replaced by a fresh table, which is what makes the
    // static_cast below valid.
    if (!dynamic_cast<Te2ShaderData*>(pEffect->GetShaderData()))
        pEffect->SetShaderData(new Te2ShaderData);
    return static_cast<Te2ShaderData*>(pEffect->GetShaderData());
}

// An effect with its parameter table. A null pData turns both setters into no-ops, so pEffect is
// not dereferenced then; a zero handle skips that one parameter.
struct NormalPass
{
    ShaderEffect* pEffect;
    Te2ShaderData* pData;

    void Ints(int32_t n, const int32_t* p) const
    {
        if (pData && pData->m_aHandles[n])
            pEffect->m_pProgram->SetParameterData(pData->m_aHandles[n], p, 1);
    }
    void Texture(int32_t n, int32_t h) const
    {
        if (pData && pData->m_aHandles[n])
            pEffect->m_pProgram->SetTexture(pData->m_aHandles[n], h);
    }
};

// One quad of a normal-map effect into a level of a target.
void DrawNormalQuad(ShaderEffect* pEffect, int32_t hTarget, int32_t nMip, int32_t nLevelSize, const int32_t aRect[4],
                    const int32_t aInfo[4], int32_t nTextureParam, int32_t hTexture)
{
    RenderDevice* d = g_pRenderDevice;
    d->SetRenderTarget(0, hTarget, -1, nMip);
    d->SetRenderTarget(-1, -1, -1, 0);
    // The viewport spans the whole level, while aRect stays in level 0 cells whatever the level.
    // Limiting the quad to the changed area is therefore left to the effect's Rect parameter.
    d->SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nLevelSize, nLevelSize)));
    const NormalPass pass{pEffect, PrepareTerrainEffect(pEffect)};
    ShaderEffect::ApplyRenderState(pass.pData ? pEffect : nullptr);
    pass.Ints(Te2ShaderData::Rect, aRect);
    pass.Ints(Te2ShaderData::NormalMapInfo, aInfo);
    pass.Texture(nTextureParam, hTexture);
    // No vertex format or buffer is bound: the vertex shader has only the four indices and the
    // parameters to place the corners with.
    d->SetVertexFormat(-1);
    d->SetVertexBuffers(0, -1, 0, 0);
    d->SetIndexBuffer(g_TerrainRenderer.hQuadIndexBuffer, 1);
    d->DrawIndexed(primTriangleStrip, 4, 0, 0, 1, true);
}

// While this is not zero the Apply functions return before taking anything, so the dirty boxes
// stay with the terrain for a later call. The relaxed load gives the count alone and orders no
// other memory.
int32_t InvalidationCount(const Kesh::Terrain& terrain)
{
    // Raised and lowered by the game thread around an area invalidation.
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(terrain.m_nUpdating)).load(std::memory_order_relaxed);
}

bool Overlap(const TTerrainRect& a, const TTerrainRect& b)
{
    // Strict comparisons: rectangles that only share an edge, such as 0 to 16 and 16 to 32, do not
    // overlap, and an empty rectangle overlaps nothing.
    return std::max(a.x0, b.x0) < std::min(a.x1, b.x1) && std::max(a.y0, b.y0) < std::min(a.y1, b.y1);
}

// The node's square widened by its skirt margin and the largest layer blur.
TTerrainRect GrownBox(const TerrainNode& node, int32_t nSkirtExtension)
{
    // For a node of size 64 with extended size 72 and a skirt extension of 8, e is 4 + 8 = 12, so
    // the box runs from x - 12 to x + 76.
    const float e = node.Margin() + float(nSkirtExtension);
    return {node.x - e, node.y - e, node.x + node.fSize + e, node.y + node.fSize + e};
}

// Walks the quadtree from node k and files one request per touched node, a parent before its
// children. The rectangles are clipped for the request only; the children are tested against the
// full ones.
void VisitRebakes(TerrainScene& scene, TerrainPatch& patch, size_t k, const std::vector<TTerrainRect>& aRects)
{
    if (k >= patch.m_aNodes.size())
        return;
    TerrainNode& node = patch.m_aNodes[k];
    const TTerrainRect grown = GrownBox(node, scene.nSkirtExtension);
    TerrainChunkRequest rebake;
    rebake.pScene = &scene;
    rebake.pPatch = &patch;
    rebake.nNode = int32_t(k);
    for (const TTerrainRect& r : aRects)
    {
        const TTerrainRect c{std::max(r.x0, grown.x0), std::max(r.y0, grown.y0), std::min(r.x1, grown.x1),
                             std::min(r.y1, grown.y1)};
        if (c.x0 < c.x1 && c.y0 < c.y1)
            rebake.aRects.push_back(c);
    }
    // A node that no rectangle reaches ends the descent, so its whole subtree is left alone.
    if (rebake.aRects.empty())
        return;
    g_TerrainRenderer.aRebakeQueue.push_back(std::move(rebake));
    // Detailed ground decals may have come or gone with the types; without them a leaf-sized
    // node stays whole.
    node.uRefinable = TerrainNodeRefinable(node, scene.nLeafSize);
    // The children of k sit at 4k + 1 to 4k + 4. With 21 nodes, node 4 has its last child at 20
    // and is descended, while node 5 would need index 24 and is a leaf.
    if (!node.uRefinable || 4 * k + 4 >= patch.m_aNodes.size())
        return;
    for (size_t i = 1; i <= 4; ++i)
        VisitRebakes(scene, patch, 4 * k + i, aRects);
}

} // namespace

// ---- effects and targets

void LoadTerrainTextureEffects()
{
    TerrainTextures& t = g_TerrainTextures;
    t.pNormalEffect = LookUpTerrainEffect("TerrainNormalMap.fx");
    t.pNormalMipEffect = LookUpTerrainEffect("TerrainNormalMapMip.fx");
    PrepareTerrainEffect(t.pNormalEffect);
    PrepareTerrainEffect(t.pNormalMipEffect);
}

void ForgetTerrainTextureEffects()
{
    // The pointers are only dropped, not deleted: the effects were looked up in the shader cache.
    g_TerrainTextures.pNormalEffect = nullptr;
    g_TerrainTextures.pNormalMipEffect = nullptr;
}

void CreateTerrainNormalScratch(int32_t nMapCells)
{
    RenderDevice* d = g_pRenderDevice;
    // Frees earlier targets first, so the function can be called again for a map of another size;
    // without a device or cells the old ones are still gone.
    DestroyTerrainNormalScratch();
    if (!d || nMapCells <= 0)
        return;
    // Sides of mip levels 1 and 3, the odd levels that BuildTerrainNormalMips draws through
    // scratch. A map of 4096 cells gets 2048 and 512. Two targets serve at most five normal map
    // levels.
    const int32_t aSides[2] = {nMapCells / 2, nMapCells / 8};
    for (int32_t i = 0; i < 2; ++i)
    {
        TRenderTargetDesc desc;
        desc.width = desc.height = std::max(aSides[i], 1);
        desc.flags = rtfReadable;
        desc.mips = 1;
        desc.format = nNormalMapFormat;
        g_TerrainTextures.ahNormalScratch[i] = d->CreateRenderTarget(desc);
    }
}

void DestroyTerrainNormalScratch()
{
    for (int32_t& h : g_TerrainTextures.ahNormalScratch)
        DestroyDeviceResource(h);
}

void CreateTerrainNormalMap(TerrainScene& scene)
{
    RenderDevice* d = g_pRenderDevice;
    const int32_t w = scene.source.nWidth;
    if (!d || w <= 0)
        return;
    TRenderTargetDesc desc;
    desc.name = StrID("terrain_normal_map");
    desc.width = desc.height = w;
    desc.flags = rtfReadable | rtfAutoMips;
    desc.mips = nTerrainNormalMips;
    desc.format = nNormalMapFormat;
    scene.hNormalMap = d->CreateRenderTarget(desc);
    const int32_t aRect[4] = {0, 0, w - 1, w - 1};
    // Fills level 0 and then the mips, so the height texture must already hold the map.
    DrawTerrainNormalMap(scene, aRect);
}

void DrawTerrainNormalMap(TerrainScene& scene, const int32_t aRect[4])
{
    const int32_t w = scene.source.nWidth;
    const int32_t aInfo[4] = {100, w, 0, 0};
    DrawNormalQuad(g_TerrainTextures.pNormalEffect, scene.hNormalMap, 0, w, aRect, aInfo, Te2ShaderData::HeightMap,
                   scene.hHeightTexture);
    BuildTerrainNormalMips(scene, aRect);
}

void BuildTerrainNormalMips(TerrainScene& scene, const int32_t aRect[4])
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    const int32_t w = scene.source.nWidth;
    const int32_t x0 = aRect[0], y0 = aRect[1];
    const int32_t W = aRect[2] - aRect[0], H = aRect[3] - aRect[1];
    ShaderEffect* pMip = g_TerrainTextures.pNormalMipEffect;
    // Levels must be built in rising order, each from the one before. Level 1 goes from the map to
    // scratch 0 and is copied back, level 2 is drawn from scratch 0 straight into the map, and
    // levels 3 and 4 repeat this with scratch 1.
    for (int32_t a = 1; a < nTerrainNormalMips; ++a)
    {
        const int32_t nSize = std::max(w >> a, 1);
        if (a & 1)
        {
            const int32_t hScratch = g_TerrainTextures.ahNormalScratch[(a - 1) / 2];
            const int32_t aInfo[4] = {0, w, a - 1, a - 1};
            DrawNormalQuad(pMip, hScratch, 0, nSize, aRect, aInfo, Te2ShaderData::NormalMap, scene.hNormalMap);
            // A level cannot be drawn while the level above it is read: it goes through scratch.
            d->SetRenderTarget(0, -1, -1, 0);
            // The scratch holds the level at its true position, so source and destination offsets
            // are equal. A rectangle starting at 16 and 32 wide lands at 2 with width 4 on level
            // 3.
            d->Blit(scene.hNormalMap, a, 0, x0 >> a, y0 >> a, W >> a, H >> a, hScratch, 0, 0, x0 >> a, y0 >> a,
                    W >> a, H >> a, 0);
        }
        else
        {
            // The scratch still holds level a - 1 from the previous pass. Its third entry is 0
            // here, as a scratch target has a single level, where the odd pass gives a - 1.
            const int32_t aInfo[4] = {1, w, 0, a - 1};
            DrawNormalQuad(pMip, scene.hNormalMap, a, nSize, aRect, aInfo, Te2ShaderData::NormalMap,
                           g_TerrainTextures.ahNormalScratch[(a - 2) / 2]);
        }
    }
}

bool TerrainNormalMapRect(const Tamb::Box& box, int32_t aRect[4])
{
    const int32_t x0 = box.min.x / 100, y0 = box.min.y / 100;
    const int32_t x1 = box.max.x / 100, y1 = box.max.y / 100;
    // Compared after the division: a box whose edges fall in the same cell column or row yields
    // false and leaves aRect untouched.
    if (x0 == x1 || y0 == y1)
        return false;
    // Widened outward to multiples of 16, so that shifting the edges down by up to four levels
    // loses nothing. A box from 2050 to 3320 covers cells 20 to 33 and becomes 16 to 48. The
    // result may pass the map's edge; the caller clamps it.
    aRect[0] = x0 & ~15;
    aRect[1] = y0 & ~15;
    aRect[2] = (x1 + 15) & ~15;
    aRect[3] = (y1 + 15) & ~15;
    return true;
}

// ---- height changes

void ApplyTerrainHeightBox(TerrainScene& scene, const Tamb::Box& box)
{
    if (box.min.x == box.max.x && box.min.y == box.max.y)
        return;
    // The culling grid's height ranges must cover the new ground, or raised ground and what
    // stands on it drop out of views that should see it.
    if (GetEngineState() && GetEngineState()->m_pSceneCollector)
        GetEngineState()->m_pSceneCollector->GetTree().UpdateHeights(box);
    RenderDevice* d = g_pRenderDevice;
    const TTerrainSource& s = scene.source;
    // Cells of the height texture, kept inside the map's samples.
    const int32_t x0 = std::clamp(box.min.x / 100, 0, s.nWidth), y0 = std::clamp(box.min.y / 100, 0, s.nRows);
    // The ends are exclusive, hence the + 1: a box maximum of 3320 gives 34, so sample 33 is still
    // uploaded.
    const int32_t x1 = std::clamp(box.max.x / 100 + 1, 0, s.nWidth), y1 = std::clamp(box.max.y / 100 + 1, 0, s.nRows);
    if (x1 > x0 && y1 > y0)
    {
        if (d && scene.hHeightTexture >= 0 && s.pHeights)
            UploadCells(*d, scene.hHeightTexture, x0, y0, x1, y1, s.pHeights, s.nWidth);
        // Runs even without a device, since the analysis is CPU work. QueueAnalysis waits for each
        // patch's earlier tasks, so this loop can block.
        for (TerrainPatch* p : scene.aPatches)
            p->QueueAnalysis(float(x0), float(y0), float(x1), float(y1));
    }
    int32_t aRect[4];
    if (!d || !TerrainNormalMapRect(box, aRect))
        return;
    // Leaves slot 0 as the only colour target, because DrawNormalQuad sets no others.
    d->SetRenderTarget(1, -1, -1, 0);
    d->SetRenderTarget(2, -1, -1, 0);
    // The widening to 16 can pass the last sample; this is the same limit that the full draw in
    // CreateTerrainNormalMap uses.
    aRect[2] = std::min(aRect[2], s.nWidth - 1);
    aRect[3] = std::min(aRect[3], s.nWidth - 1);
    DrawTerrainNormalMap(scene, aRect);
    // Unbinds the normal map's last drawn level so that later passes can read the texture.
    d->SetRenderTarget(0, -1, -1, 0);
}

void ApplyTerrainHeightChanges()
{
    TerrainScene* pScene = g_TerrainRenderer.pScene;
    if (!pScene || !pScene->pTerrain || InvalidationCount(*pScene->pTerrain) != 0)
        return;
    ApplyTerrainHeightBox(*pScene, pScene->pTerrain->TakeHeightDirtyBox());
}

// ---- type changes

void MergeTerrainTypeBoxes(const std::vector<Tamb::Box>& aBoxes, std::vector<TTerrainRect>& out)
{
    out.clear();
    for (const Tamb::Box& b : aBoxes)
    {
        // Unlike the height boxes, the maximum is taken as an exclusive end with no cell added:
        // 1000 to 1600 covers cells 10 to 15. A box that shrinks to no width or height here is
        // dropped below.
        const TTerrainRect r{float(b.min.x / 100), float(b.min.y / 100), float(b.max.x / 100),
                             float(b.max.y / 100)};
        // Only the first overlapping entry grows, and it is not compared with the others again.
        // With equal rows, 0 to 10 and 20 to 30 followed by 8 to 22 leave 0 to 22 and 20 to 30, so
        // results may overlap.
        auto it = std::find_if(out.begin(), out.end(), [&](const TTerrainRect& m) { return Overlap(m, r); });
        if (it != out.end())
        {
            it->x0 = std::min(it->x0, r.x0);
            it->y0 = std::min(it->y0, r.y0);
            it->x1 = std::max(it->x1, r.x1);
            it->y1 = std::max(it->y1, r.y1);
        }
        else if (r.x1 > r.x0 && r.y0 < r.y1)
            out.push_back(r);
    }
}

void ApplyTerrainTypeBoxes(TerrainScene& scene, const std::vector<Tamb::Box>& aBoxes)
{
    std::vector<TTerrainRect> aRects;
    MergeTerrainTypeBoxes(aBoxes, aRects);
    if (aRects.empty())
        return;
    RenderDevice* d = g_pRenderDevice;
    const TTerrainSource& s = scene.source;
    const int32_t tw = s.nTypeWidth;
    for (const TTerrainRect& r : aRects)
    {
        // Cells outside the type map are not in the texture.
        const int32_t x0 = std::clamp(int32_t(r.x0), 0, tw), y0 = std::clamp(int32_t(r.y0), 0, tw);
        const int32_t x1 = std::clamp(int32_t(r.x1), 0, tw), y1 = std::clamp(int32_t(r.y1), 0, tw);
        // Skips the upload alone: the rectangle stays in aRects and its nodes are still queued for
        // rebaking.
        if (!d || scene.hTypeTexture < 0 || !s.pTypes || x1 <= x0 || y1 <= y0)
            continue;
        UploadCells(*d, scene.hTypeTexture, x0, y0, x1, y1, s.pTypes, tw);
    }
    QueueTerrainRebakes(scene, aRects);
}

void ApplyTerrainTypeChanges()
{
    TerrainScene* pScene = g_TerrainRenderer.pScene;
    if (!pScene || !pScene->pTerrain || InvalidationCount(*pScene->pTerrain) != 0)
        return;
    std::vector<Tamb::Box> aBoxes;
    pScene->pTerrain->TakeTypeDirtyBoxes(aBoxes);
    ApplyTerrainTypeBoxes(*pScene, aBoxes);
}

// ---- rebakes

void QueueTerrainRebakes(TerrainScene& scene, const std::vector<TTerrainRect>& aRects)
{
    // Starts at each patch's root, where patches away from the change drop out at once.
    for (TerrainPatch* p : scene.aPatches)
        VisitRebakes(scene, *p, 0, aRects);
}

// ---- heat

void FillHeatBytes(Tamb::Grid& grid, uint8_t* pOut, int32_t nPitch)
{
    // Stores the distance below the default, so an untouched cell becomes 0; with a default of 255
    // a value of 200 gives 55. Only the low eight bits are kept. The caller holds the heat grid
    // lock.
    const uint32_t uDefault = grid.GetDefault();
    for (int32_t y = 0; y < grid.GetHeight(); ++y)
        for (int32_t x = 0; x < grid.GetWidth(); ++x)
            pOut[size_t(y) * size_t(nPitch) + size_t(x)] = uint8_t(uDefault - grid.Get(x, y));
}

void UpdateHeatTexture(bool bTextureLost)
{
    std::lock_guard lock(g_HeatGridLock);
    // A lost texture raises the request itself, but only while the grid is in use; a request
    // already pending is left as it is.
    if (bTextureLost && g_bHeatGrid && vell_TR_UpdateHeatGrid.m_nValue == 0)
        vell_TR_UpdateHeatGrid.Set(1);
    if (vell_TR_UpdateHeatGrid.m_nValue == 0)
        return;
    RenderDevice* d = g_pRenderDevice;
    Tamb::Grid* pGrid = g_bHeatGrid ? g_pHeatGrid : nullptr;
    if (d && pGrid && pGrid->GetWidth() > 0 && pGrid->GetHeight() > 0)
    {
        int32_t& h = g_TerrainTextures.hHeatTexture;
        // Made anew at every request, since the grid's size may differ from the old texture's. The
        // handle changes with it, so hHeatMap has to be set again below.
        DestroyDeviceResource(h);
        h = d->CreateTexture2D(pGrid->GetWidth(), pGrid->GetHeight(), 1, 1, 11, 32, nullptr);
        int32_t nPitch = 0;
        void* pData = nullptr;
        d->MapImage2D(h, 0, 0, 0, 0, 0, 0, mfWrite, nPitch, pData);
        if (pData)
            FillHeatBytes(*pGrid, static_cast<uint8_t*>(pData), nPitch);
        d->UnmapImage2D(h, 0, 0);
        g_EffectInputs.hHeatMap = h;
    }
    // Cleared even when there was no device or grid to build from, so one request means one
    // attempt. In that case the previous texture and hHeatMap remain.
    vell_TR_UpdateHeatGrid.Set(0);
}

void ReleaseHeatTexture()
{
    DestroyDeviceResource(g_TerrainTextures.hHeatTexture);
    // Keeps the effects from binding the handle of the destroyed texture.
    g_EffectInputs.hHeatMap = -1;
}

} // namespace Vell
