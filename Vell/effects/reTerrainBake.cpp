/*
 * Plans and draws one terrain chunk's surface. BakeTerrainChunk turns the type map and the changed
 * rectangles into a layer set and an aligned bake rectangle, then draws the masks, blends the
 * layer arrays through them, adds decals and fills the mips. In compressed mode
 * CompressTerrainChunk then encodes the changed texels. The targets in g_TerrainBake are shared by
 * the chunks, so each bake draws over what the last one left and has to copy its result out before
 * the next begins. CreateTerrainBakeResources must have run before a bake, and
 * ReleaseTerrainBakeResources also drops the cached effects.
 */
#include "Vell/effects/reTerrainBake.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Kesh/terrain/geTerrainTypes.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/effects/reTerrainChunks.h"
#include "Vell/effects/reTerrainDecal.h"
#include "Vell/effects/reTerrainEffectParams.h"

namespace Vell {

using namespace Kesh::Vars;

TerrainBakeResources g_TerrainBake;

// ---- block tables

namespace {

// Tries each ordered pair of endpoints for each byte value, with b weighing twice as much as a.
// For v = 5 in the 5-bit table, a = 0 and b = 1 expand to 0 and 8, and (0 + 16) / 3 = 5 gives cost
// 0, so pA[5] = 0 and pB[5] = 1.
void FillPairs(const uint32_t* pExpand, int32_t nCount, uint32_t* pB, uint32_t* pA)
{
    for (int32_t v = 0; v < 256; ++v)
    {
        int32_t nBest = 0x7FFFFFFF, nA = 0, nB = 0;
        for (int32_t a = 0; a < nCount; ++a)
            for (int32_t b = 0; b < nCount; ++b)
            {
                const int32_t ea = int32_t(pExpand[a]), eb = int32_t(pExpand[b]);
                // The second term favours endpoints that lie close together. In integer arithmetic
                // it stays 0 until they differ by 34, so it mostly decides between wide pairs that
                // hit v about equally well.
                const int32_t nCost = std::abs((ea + 2 * eb) / 3 - v) + (3 * std::abs(eb - ea)) / 100;
                // The strict comparison keeps the first of equally good pairs, the one with the
                // lowest a and then the lowest b, so the tables come out the same on each run.
                if (nCost < nBest)
                {
                    nBest = nCost;
                    nA = a;
                    nB = b;
                }
            }
        pB[v] = uint32_t(nB);
        pA[v] = uint32_t(nA);
    }
}

} // namespace

// pOut needs room for nTerrainBlockTableWords words. Words 0 to 31 and 32 to 95 hold the
// expansions; the 5-bit pairs follow with b at 96 and a at 352, the 6-bit pairs with b at 608 and
// a at 864. The last block ends at 864 + 256 = 1120. The shaders read the same layout, so an
// offset can't be moved here alone.
void BuildTerrainBlockTables(uint32_t* pOut)
{
    uint32_t* e5 = pOut;
    uint32_t* e6 = pOut + 32;
    // The top bits are repeated in the low ones so that the range reaches both ends: 0 stays 0, 16
    // becomes 128 + 4 = 132 and 31 becomes 248 + 7 = 255.
    for (uint32_t i = 0; i < 32; ++i)
        e5[i] = (i << 3) | (i >> 2);
    for (uint32_t i = 0; i < 64; ++i)
        e6[i] = (i << 2) | (i >> 4);
    FillPairs(e5, 32, pOut + 96, pOut + 352);
    FillPairs(e6, 64, pOut + 608, pOut + 864);
}

// ---- planning

int32_t TerrainNearest(float v)
{
    return int32_t(v >= 0.0f ? v + 0.5f : v - 0.5f);
}

// The type map is read as a square of nTypeWidth cells a side, and the area is cut to it. The low
// edge is rounded down and the high edge up, so cells that are only partly covered count too: from
// 60.5 to 131.5 the columns 60 to 131 are read. Without a map the set is empty, and no mask is
// drawn.
TTerrainLayerSet TerrainUsedLayers(const uint8_t* pTypes, int32_t nTypeWidth, const TerrainNode& node,
                                   int32_t nSkirt, int32_t nLayers)
{
    TTerrainLayerSet used;
    if (!pTypes || nTypeWidth <= 0)
        return used;
    const float a = float(nSkirt);
    const float x0 = node.x - node.Margin() - a;
    const float y0 = node.y - node.Margin() - a;
    const float fSpan = node.fExtendedSize + 2.0f * a;
    const float tw = float(nTypeWidth);
    const int32_t ix0 = int32_t(std::floor(std::max(x0, 0.0f)));
    const int32_t iy0 = int32_t(std::floor(std::max(y0, 0.0f)));
    const int32_t ix1 = int32_t(std::ceil(std::min(x0 + fSpan, tw)));
    const int32_t iy1 = int32_t(std::ceil(std::min(y0 + fSpan, tw)));
    for (int32_t y = iy0; y < iy1; ++y)
        for (int32_t x = ix0; x < ix1; ++x)
        {
            // A type number is also the slice of its layer in the splat maps, so types from
            // nLayers up, which have no slice, are left out. The index is built in size_t because
            // the product could overflow 32 bits on a very wide map.
            const int32_t t = pTypes[size_t(y) * size_t(nTypeWidth) + size_t(x)];
            if (t < nLayers)
                used.Add(t);
        }
    return used;
}

// Layers come out in ascending order: the set {0, 2, 5, 9} gives {0, 2, 5} and {9, -1, -1}. An
// empty set gives no groups.
std::vector<TTerrainMaskGroup> TerrainMaskGroups(const TTerrainLayerSet& used)
{
    std::vector<TTerrainMaskGroup> groups;
    TTerrainMaskGroup group;
    int32_t n = 0;
    for (int32_t i = 0; i < 256; ++i)
    {
        if (used.Has(i))
            group.anLayers[n++] = i;
        // A full group is closed at once, and the last index closes a partly filled one. Since n
        // returns to 0, index 255 can't push the same group twice.
        if (n == 3 || (i == 255 && n > 0))
        {
            groups.push_back(group);
            group = TTerrainMaskGroup{};
            n = 0;
        }
    }
    return groups;
}

// Works in cells, while the alignment is in texels. With a chunk of 512 texels over 128 cells, s
// is 4 and an alignment of 16 texels is a block of 4 cells. From a node corner at 0, a union of 5
// to 9 with a skirt of 1 grows to 4 to 10 and snaps to 4 to 12, which is texels 16 to 48. The
// alignment must be above zero, as it ends up as a divisor.
TTerrainRect TerrainBakeRectangle(const std::vector<TTerrainRect>& rects, const TerrainNode& node, int32_t nSkirt,
                                  int32_t nChunkSize, int32_t nAlignment)
{
    if (rects.empty())
        return {0.0f, 0.0f, 0.0f, 0.0f};
    TTerrainRect u = rects[0];
    for (const TTerrainRect& r : rects)
    {
        u.x0 = std::min(u.x0, r.x0);
        u.y0 = std::min(u.y0, r.y0);
        u.x1 = std::max(u.x1, r.x1);
        u.y1 = std::max(u.y1, r.y1);
    }
    const float a = float(nSkirt);
    const float ox = node.x - node.Margin();
    const float oy = node.y - node.Margin();
    const float s = float(nChunkSize) / node.fExtendedSize;
    const float fBlock = float(nAlignment) / s;
    // Low edges go down and high edges up, so snapping never loses a part that changed. The result
    // may reach past the node; the users of the rectangle cut it themselves.
    return {std::floor((u.x0 - a - ox) / fBlock) * fBlock + ox, std::floor((u.y0 - a - oy) / fBlock) * fBlock + oy,
            std::ceil((u.x1 + a - ox) / fBlock) * fBlock + ox, std::ceil((u.y1 + a - oy) / fBlock) * fBlock + oy};
}

// Undoes the scaling of TerrainBakeRectangle: cells 4 to 12 at 4 texels per cell give 16 to 48. It
// rounds to nearest because an edge that float arithmetic leaves at 47.999 would be truncated to
// 47 and no longer fall on a block. A rectangle fully outside the node ends with a width or height
// of zero or less, which CompressTerrainChunk skips.
TTerrainTexelRect TerrainCompressionRect(const TTerrainRect& bake, const TerrainNode& node, int32_t nChunkSize)
{
    const float s = float(nChunkSize) / node.fExtendedSize;
    const float ox = node.x - node.Margin();
    const float oy = node.y - node.Margin();
    TTerrainTexelRect t;
    t.x0 = TerrainNearest((bake.x0 - ox) * s);
    t.y0 = TerrainNearest((bake.y0 - oy) * s);
    // Edges left of or above the node become 0, since the blit takes texel positions inside the
    // chunk.
    if (t.x0 < 1)
        t.x0 = 0;
    if (t.y0 < 1)
        t.y0 = 0;
    t.x1 = std::min(TerrainNearest((bake.x1 - ox) * s), nChunkSize);
    t.y1 = std::min(TerrainNearest((bake.y1 - oy) * s), nChunkSize);
    return t;
}

// ---- decals

std::vector<const TTerrainDecalCandidate*> SelectTerrainBakeDecals(std::vector<TTerrainDecalCandidate>& candidates,
                                                                   const TTerrainRect& bake, const TerrainNode& node,
                                                                   TerrainChunk& chunk, int32_t nChunkSize,
                                                                   int32_t nThreshold)
{
    // Brings decals of the same material name together. Stable sorting keeps the given order
    // inside a name. The resulting order depends on where the names lie in memory, so it serves
    // only for grouping and is replaced before the decals are returned.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TTerrainDecalCandidate& a, const TTerrainDecalCandidate& b) {
                         // std::less gives a total order for unrelated pointers, which a plain <
                         // does not guarantee and the sort needs.
                         return std::less<const void*>()(a.pMaterialName, b.pMaterialName);
                     });
    // The kept pointers point into candidates, so that vector must not be changed while the
    // returned list is in use.
    std::vector<const TTerrainDecalCandidate*> kept;
    // The largest size in texels wanted since the last request; 0 means no decal was kept since
    // then, so there is nothing to ask for.
    float fNeeded = 0.0f;
    const void* pEntity = candidates.empty() ? nullptr : candidates[0].pEntity;
    // Asks for the material of the decal kept last, at the size gathered so far. False means the
    // chunk's pending list is full, and the loop then stops adding decals.
    auto Request = [&]() {
        if (kept.empty())
            return true;
        // The object finds its own material; an object without material never blocks a bake.
        if (kept.back()->pObject)
            return RequestTerrainDecalTexture(*kept.back()->pObject, node, chunk, TerrainNearest(fNeeded));
        const Material* pMaterial = kept.back()->pMaterial;
        return !pMaterial || RequestTerrainDecalTexture(*pMaterial, node, chunk, TerrainNearest(fNeeded));
    };
    // Records that a request was refused, so that it isn't sent again after the loop. When the
    // loop runs to its end, the last group still needs a request there, because no change of
    // entity follows it.
    bool bStopped = false;
    for (const TTerrainDecalCandidate& c : candidates)
    {
        if (fNeeded != 0.0f && c.pEntity != pEntity)
        {
            if (!Request())
            {
                bStopped = true;
                break;
            }
            pEntity = c.pEntity;
            fNeeded = 0.0f;
        }
        const bool bOverlaps = c.box.x0 < bake.x1 && c.box.x1 > bake.x0 && c.box.y0 < bake.y1 && c.box.y1 > bake.y0;
        // The longer side of the decal relative to the node. With nThreshold at 4, r * r must
        // reach 0.04, so on a node of 64 cells a decal needs a side of about 12.8 cells. Large
        // decals skip this test but must still overlap the bake rectangle; touching edges do not
        // count.
        const float r = std::max(c.box.x1 - c.box.x0, c.box.y1 - c.box.y0) / node.fSize;
        if (bOverlaps && (r * r >= float(nThreshold) * 0.01f || c.bLarge))
        {
            // The texels the decal covers in the chunk: a quarter of the node's side in a chunk of
            // 512 wants 128.
            fNeeded = std::max(fNeeded, float(nChunkSize) * r);
            kept.push_back(&c);
        }
    }
    // A stopped selection still draws the decals kept so far.
    if (!bStopped && fNeeded != 0.0f)
        Request();
    // Higher decals are drawn later and so lie on top. The handle settles equal heights, which
    // keeps overlapping decals from changing places between bakes.
    std::stable_sort(kept.begin(), kept.end(), [](const TTerrainDecalCandidate* a, const TTerrainDecalCandidate* b) {
        if (a->fHeight != b->fHeight)
            return a->fHeight < b->fHeight;
        return a->uHandle < b->uHandle;
    });
    return kept;
}

// ---- resources

namespace {

TerrainDecalQueryFn s_pfnDecalQuery = nullptr;
// Looked up on the first bake after the resources were made.
ShaderEffect* s_pSplat = nullptr;
ShaderEffect* s_pMask = nullptr;
ShaderEffect* s_apCompress[12] = {};

// Targets are square. A null name leaves the description's own default name in place.
int32_t CreateTarget(const char* szName, int32_t nSize, int32_t nLayers, int32_t nFlags, int32_t nMips,
                     int32_t nFormat)
{
    TRenderTargetDesc desc;
    if (szName)
        desc.name = StrID(szName);
    desc.width = desc.height = nSize;
    desc.arraySize = nLayers;
    desc.flags = nFlags;
    desc.mips = nMips;
    desc.format = nFormat;
    return g_pRenderDevice->CreateRenderTarget(desc);
}

} // namespace

// Slice k of each array holds layer k, so the order of layers has to match the type numbers used
// by the masks. Size, format and mip count come from the reference layer alone and are applied to
// each source. A slot whose reference has no texture is skipped and keeps the array it had.
int32_t CreateTerrainLayerArrays(const std::vector<TTerrainLayerTextures>& layers, int32_t nReduction)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d || layers.empty())
        return 0;
    // Each step of reduction drops the largest mip: 1024 texels with 11 mips become 512 with 10 at
    // q = 1. The upper bound also keeps the shifts below the width of the type.
    const int32_t q = std::clamp(nReduction, 0, 15);
    int32_t nLayerWidth = 0;
    for (int32_t j = 0; j < 3; ++j)
    {
        // A map of fewer layers than slots has no layer j: its arrays follow layer 0.
        const TTerrainLayerTextures& ref = layers[size_t(j) < layers.size() ? size_t(j) : 0];
        if (!ref.bNamed || ref.ahTextures[j] < 0)
            continue;
        TResourceDesc desc;
        d->GetResourceDesc(ref.ahTextures[j], desc);
        const int32_t W = desc.width >> q, H = desc.height >> q;
        const int32_t nMips = desc.mips - q;
        if (W <= 0 || H <= 0 || nMips <= 0)
            continue;
        if (j == 0)
            nLayerWidth = W;
        // The old array goes only after the new size has proved usable, so a reduction that leaves
        // no mip does not cost the existing one.
        DestroyDeviceResource(g_TerrainBake.ahLayerArrays[j]);
        const int32_t hArray = d->CreateTexture2D(W, H, int32_t(layers.size()), nMips, desc.format, tfArray, nullptr);
        g_TerrainBake.ahLayerArrays[j] = hArray;
        if (hArray < 0)
            continue;
        for (size_t k = 0; k < layers.size(); ++k)
        {
            const int32_t hSource = layers[k].ahTextures[j];
            if (hSource < 0)
                continue;
            for (int32_t m = 0; m < nMips; ++m)
            {
                // The shorter side of an oblong texture runs out first: 512 x 128 at mip 8 would
                // be 2 x 0, and the copy needs at least 1.
                const int32_t w = std::max(W >> m, 1), h = std::max(H >> m, 1);
                d->Blit(hArray, m, int32_t(k), 0, 0, w, h, hSource, q + m, 0, 0, 0, w, h, 0);
            }
        }
    }
    return nLayerWidth;
}

// Adds an entry for each terrain type, even one without a material, so that an entry's index stays
// its type number. Handles that can't be found stay -1, and CreateTerrainLayerArrays then leaves
// that slice uncopied.
std::vector<TTerrainLayerTextures> GetTerrainLayerTextures()
{
    std::vector<TTerrainLayerTextures> layers;
    IMaterialManager* pMaterials = GetEngineState() ? GetEngineState()->m_pMaterials : nullptr;
    TextureManager* m = g_pTextureManager;
    for (const Kesh::TerrainType& type : Kesh::GetTerrainTypeList())
    {
        TTerrainLayerTextures& layer = layers.emplace_back();
        layer.bNamed = !type.m_sMaterialName.empty();
        Material* pMaterial = layer.bNamed && pMaterials ? pMaterials->GetMaterial(type.m_sMaterialName.c_str()) : nullptr;
        if (!pMaterial || !m)
            continue;
        for (int32_t j = 0; j < 3; ++j)
        {
            const int32_t id = pMaterial->m_aTextures[j];
            if (id == -1)
                continue;
            m->SetTextureLoadMode(id, 0);
            layer.ahTextures[j] = m->GetTextureHandleOrError(id);
        }
    }
    return layers;
}

// Releases the previous set first, so it can be called again when the chunk size or the layers
// change. Without a device or a usable size, nothing is created and the result is 0.
int32_t CreateTerrainBakeResources(int32_t nChunkSize, int32_t nMips, int32_t nLayers)
{
    RenderDevice* d = g_pRenderDevice;
    ReleaseTerrainBakeResources();
    if (!d || nChunkSize <= 0)
        return 0;
    TerrainBakeResources& b = g_TerrainBake;
    b.nLayers = nLayers;
    if (nLayers > 0)
        b.hSplatMaps = CreateTarget("terrain_splat_maps", nChunkSize, nLayers, rtfReadable | rtfArray, 1, 11);
    const int32_t nLayerWidth = CreateTerrainLayerArrays(GetTerrainLayerTextures(),
                                                         vell_TR_MaterialQualityReductionLevel.m_nValue);
    static constexpr const char* aszTargets[3] = {"gb0_temp_splat", "gb1_temp_splat", "gb2_temp_splat"};
    for (int32_t i = 0; i < 3; ++i)
        b.ahBakeTargets[i] = CreateTarget(aszTargets[i], nChunkSize, 1, 6, nMips, 3);
    static constexpr int32_t anBlockFormats[5] = {46, 44, 46, 44, 44};
    // One texel of a block target holds one encoded block of 4 x 4 texels, hence a quarter of the
    // chunk size per side.
    for (int32_t i = 0; i < 5; ++i)
        b.ahBlockTargets[i] = d->CreateTexture2D(nChunkSize / 4, nChunkSize / 4, 1, nMips, anBlockFormats[i], 128, nullptr);
    uint32_t auTables[nTerrainBlockTableWords];
    BuildTerrainBlockTables(auTables);
    b.hBlockTables = d->CreateConstantBuffer(sizeof(auTables), 1);
    if (b.hBlockTables >= 0)
        d->UploadConstantBuffer(b.hBlockTables, sizeof(auTables), auTables);
    return nLayerWidth;
}

void ReleaseTerrainBakeResources()
{
    TerrainBakeResources& b = g_TerrainBake;
    DestroyDeviceResource(b.hSplatMaps);
    for (int32_t& h : b.ahLayerArrays)
        DestroyDeviceResource(h);
    for (int32_t& h : b.ahBakeTargets)
        DestroyDeviceResource(h);
    for (int32_t& h : b.ahBlockTargets)
        DestroyDeviceResource(h);
    DestroyDeviceResource(b.hBlockTables);
    b.nLayers = 0;
    // LoadBakeEffects tests only s_pSplat, so clearing it makes the next bake look up the whole
    // set again.
    s_pSplat = s_pMask = nullptr;
    ReleaseTerrainDecalEffects();
    std::fill(std::begin(s_apCompress), std::end(s_apCompress), nullptr);
}

int32_t GetTerrainBlockTablesBuffer()
{
    return g_TerrainBake.hBlockTables;
}

void SetTerrainDecalQuery(TerrainDecalQueryFn pfn)
{
    s_pfnDecalQuery = pfn;
}

// ---- the bake

namespace {

void LoadBakeEffects()
{
    if (s_pSplat)
        return;
    s_pSplat = LookUpTerrainEffect("TerrainSplat.fx", "");
    s_pMask = LookUpTerrainEffect("TerrainSplatMask.fx", "");
    static constexpr const char* aszStage[2] = {"|COMPUTE", "|PIXEL"};
    static constexpr const char* aszFormat[3] = {"|BC1", "|BC4", "|BC5"};
    static constexpr const char* aszQuality[2] = {"|LOW_QUALITY", "|HIGH_QUALITY"};
    for (int32_t st = 0; st < 2; ++st)
        for (int32_t f = 0; f < 3; ++f)
            for (int32_t q = 0; q < 2; ++q)
            {
                std::string s = std::string(aszStage[st]) + aszFormat[f] + aszQuality[q];
                // Stage, format and quality form the index: pixel, BC4 and high quality give 6 + 2
                // + 1 = 9. CompressTerrainChunk uses the compute half, 0 to 5, and relies on this
                // order.
                s_apCompress[6 * st + 2 * f + q] = LookUpTerrainEffect("TerrainCompressChunk.fx", s.c_str());
            }
}

// Draws two triangles from a strip of four indices. The caller must already have set the targets
// and the viewport and applied the effect.
void DrawQuad()
{
    RenderDevice* d = g_pRenderDevice;
    const TerrainRenderer& r = g_TerrainRenderer;
    // The shaders place the corners from the vertex index; any mesh feeds the input stage.
    d->SetVertexBuffers(0, r.ahVertexBuffers[0], 0, 12);
    d->SetVertexFormat(r.hVertexFormat);
    d->SetIndexBuffer(r.hQuadIndexBuffer, 1);
    d->DrawIndexed(primTriangleStrip, 4, 0, 0, 1, true);
}

void SetViewport(int32_t nSize)
{
    g_pRenderDevice->SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nSize, nSize)));
}

} // namespace

// Expects the mips of the bake targets to be filled. Edges should stay multiples of 4 down to the
// last mip, since blocks can't be split: an edge at 16 lasts for three mips, as 16, 8 and 4. The
// loop ends early once a side reaches zero.
void CompressTerrainChunk(TerrainChunk& chunk, TTerrainTexelRect t, int32_t nMips, bool bHighQuality)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    const TerrainBakeResources& b = g_TerrainBake;
    LoadBakeEffects();
    int32_t w = t.x1 - t.x0, h = t.y1 - t.y0;
    // The bake targets were drawn to just before and are read as textures here, so they must be
    // unbound as targets first.
    for (int32_t i = 0; i < 3; ++i)
        d->SetRenderTarget(i, -1, -1, 0);
    const int32_t q = bHighQuality ? 1 : 0;
    for (int32_t j = 0; j < nMips && w > 0 && h > 0; ++j)
    {
        const float afRect[4] = {float(t.x0), float(t.y0), float(t.x1), float(t.y1)};
        // One thread group per 64 texels begun: a width of 100 takes (100 + 63) / 64 = 2 groups.
        const uint32_t gx = uint32_t((w + 63) / 64), gy = uint32_t((h + 63) / 64), gz = 1;
        struct Pass
        {
            int32_t nFormat, nSource, nInput;
            int32_t anOutputs[2], anTargets[2];
        };
        // Each row names the format, the bake target read and the block targets written. The block
        // target numbers are also the chunk's texture slots, which is why the copy below uses one
        // k for both. The second and third sources hold two maps each and are split over two
        // outputs.
        static constexpr Pass aPasses[3] = {
            {0, 0, Te2ShaderData::UncompressedTextureRGB, {Te2ShaderData::CompressedTextureRGB, -1}, {1, -1}},
            {1, 2, Te2ShaderData::UncompressedTextureSIH,
             {Te2ShaderData::CompressedTextureHeight, Te2ShaderData::CompressedTextureSI}, {3, 4}},
            {2, 1, Te2ShaderData::UncompressedTextureNormalRM,
             {Te2ShaderData::CompressedTextureNormal, Te2ShaderData::CompressedTextureRM}, {0, 2}},
        };
        for (const Pass& pass : aPasses)
        {
            const TerrainEffectParams p(s_apCompress[2 * pass.nFormat + q]);
            if (!p.pEffect)
                continue;
            p.Int(Te2ShaderData::Lod, j);
            p.Vector(Te2ShaderData::Rect, afRect);
            p.Texture(pass.nInput, b.ahBakeTargets[pass.nSource]);
            for (int32_t o = 0; o < 2; ++o)
                if (pass.anOutputs[o] >= 0)
                    p.UAV(pass.anOutputs[o], b.ahBlockTargets[pass.anTargets[o]], j);
            p.Apply();
            d->Dispatch(gx, gy, gz);
        }
        // Blocks are copied whole: 4 x 4 texels of the chunk per block texel.
        for (int32_t k = 0; k < 5; ++k)
            if (chunk.ahTextures[k] >= 0 && b.ahBlockTargets[k] >= 0)
                d->Blit(chunk.ahTextures[k], j, 0, t.x0, t.y0, w, h, b.ahBlockTargets[k], j, 0, t.x0 / 4, t.y0 / 4,
                        w / 4, h / 4, 0);
        // The next mip covers the same area with half the texels: 16 to 48 becomes 8 to 24, and
        // the width of 32 becomes 16.
        t.x0 /= 2;
        t.y0 /= 2;
        t.x1 /= 2;
        t.y1 /= 2;
        w /= 2;
        h /= 2;
    }
}

// The steps build on one another: masks before the layers that read them, decals over the layers,
// mips after both, compression last. The rectangles are cleared on the early return too, so a
// caller can't bake them twice.
void BakeTerrainChunk(TerrainScene& scene, TerrainChunk& chunk, std::vector<TTerrainRect>& rects)
{
    RenderDevice* d = g_pRenderDevice;
    const TerrainNode* pNode = chunk.GetNode();
    if (!d || !pNode || rects.empty())
    {
        rects.clear();
        return;
    }
    const TerrainNode& node = *pNode;
    const TerrainRenderer& r = g_TerrainRenderer;
    const TerrainBakeResources& b = g_TerrainBake;
    const int32_t C = std::max(vell_TR_ChunkSize.m_nValue, 4);
    const int32_t a = r.nSkirtExtension;
    const float fa = float(a);
    const float e = node.Margin();
    const float x = node.x, y = node.y, size = node.fSize;
    const int32_t nLayers = b.nLayers;
    const int32_t tw = scene.source.nTypeWidth;
    LoadBakeEffects();

    const TTerrainLayerSet used = TerrainUsedLayers(scene.source.pTypes, tw, node, a, nLayers);
    std::vector<TTerrainDecalCandidate> decals;
    if (vell_TR_BakeTerrainDecals.m_nValue)
    {
        // The query covers the same widened area as the layer search. Nodes of at least
        // vell_TR_MinVisibleDecalChunkSize cells ask for large decals only.
        const float x0 = x - e - fa, y0 = y - e - fa, fSpan = node.fExtendedSize + 2.0f * fa;
        (s_pfnDecalQuery ? s_pfnDecalQuery : &QueryEngineTerrainDecals)({x0, y0, x0 + fSpan, y0 + fSpan}, size >= float(vell_TR_MinVisibleDecalChunkSize.m_nValue),
                        decals);
    }
    const TTerrainRect bake = TerrainBakeRectangle(rects, node, a, C, r.nBakeAlignment);

    // Masks, three layers per draw.
    for (int32_t i = 0; i < 3; ++i)
        d->SetRenderTarget(i, -1, -1, 0);
    TTerrainLayerSet active;
    {
        const TerrainEffectParams p(s_pMask);
        // Cells per texel when the widened node has more cells than the chunk has texels. For
        // smaller nodes it is 1.
        const float t = node.fExtendedSize > float(C) ? (2.0f * e + 2.0f * fa + size) / float(C) : 1.0f;
        const float afChunk[4] = {x - fa - e, y - fa - e, size + 2.0f * e + 2.0f * fa, t};
        // Snapping can push the bake rectangle past the node, so it is cut to the area that the
        // masks cover.
        const float afRect[4] = {std::max(bake.x0 - fa - e, x - fa - e), std::max(bake.y0 - fa - e, y - fa - e),
                                 std::min(x + size + fa + e, bake.x1 + fa + e),
                                 std::min(y + size + fa + e, bake.y1 + fa + e)};
        for (const TTerrainMaskGroup& g : TerrainMaskGroups(used))
        {
            for (int32_t i = 0; i < 3; ++i)
            {
                // The layer index picks the slice of the splat map array. Unused places of the
                // last group are unbound, so that nothing is written to a slice of an earlier
                // draw.
                d->SetRenderTarget(i, g.anLayers[i] >= 0 ? b.hSplatMaps : -1, g.anLayers[i], 0);
                if (g.anLayers[i] >= 0)
                    active.Add(g.anLayers[i]);
            }
            SetViewport(C);
            const int32_t anIndices[4] = {g.anLayers[0], g.anLayers[1], g.anLayers[2], -1};
            p.Texture(Te2ShaderData::TypesMap, scene.hTypeTexture);
            p.Ints(Te2ShaderData::Indices, anIndices);
            p.Vector(Te2ShaderData::ChunkData, afChunk);
            p.Vector(Te2ShaderData::Rect, afRect);
            p.Int(Te2ShaderData::Scale, int32_t(std::ceil(size / float(C))));
            p.Int(Te2ShaderData::SplatMapSize, C);
            p.Apply();
            DrawQuad();
        }
    }

    // Layers blended through the masks.
    const int32_t* ahTargets = r.bCompressed ? b.ahBakeTargets : chunk.ahTextures;
    // Compressed chunks are drawn into the shared bake targets and encoded later, uncompressed
    // ones straight into their own first three textures. This also unbinds the splat maps, which
    // the next draw reads.
    for (int32_t i = 0; i < 3; ++i)
        d->SetRenderTarget(i, ahTargets[i], -1, 0);
    SetViewport(C);
    const float afChunk[4] = {x - e, y - e, size + 2.0f * e, 1.0f / std::max(float(C), node.fExtendedSize)};
    {
        const TerrainEffectParams p(s_pSplat);
        const float afRect[4] = {std::max(bake.x0 - e, x - e), std::max(bake.y0 - e, y - e),
                                 std::min(x + size + e, bake.x1 + e), std::min(y + size + e, bake.y1 + e)};
        const int32_t anSplat[4] = {C, 64, tw, nLayers};
        int32_t anActive[4];
        // Copies the first 16 bytes of the set, which cover layers 0 to 127. Layer 33 is bit 33 of
        // word 0 and so, on a little-endian machine, bit 1 of the second int.
        std::memcpy(anActive, active.auWords, sizeof(anActive));
        p.Texture(Te2ShaderData::BaseColorMaps, b.ahLayerArrays[0]);
        p.Texture(Te2ShaderData::RMMaps, b.ahLayerArrays[1]);
        p.Texture(Te2ShaderData::NormalMaps, b.ahLayerArrays[2]);
        p.Texture(Te2ShaderData::SplatMaps, b.hSplatMaps);
        p.Vector(Te2ShaderData::ChunkData, afChunk);
        p.Vector(Te2ShaderData::Rect, afRect);
        p.Ints(Te2ShaderData::SplatParams, anSplat);
        p.Ints(Te2ShaderData::ActiveTextures, anActive);
        p.Float(Te2ShaderData::ForcedSkirtExtension, fa);
        p.Apply();
        DrawQuad();
    }

    // Decals lying in the area, over the blended layers.
    if (!decals.empty())
        for (const TTerrainDecalCandidate* pDecal :
             SelectTerrainBakeDecals(decals, bake, node, chunk, C, vell_TR_BakedDecalThreshold.m_nValue))
            if (pDecal->pObject)
                DrawBakedDecal(scene, *pDecal->pObject, afChunk);

    // Runs after the decals so that they show in the smaller mips too, and before the compression,
    // which reads one source mip per step.
    for (int32_t i = 0; i < 3; ++i)
        if (ahTargets[i] >= 0)
            d->GenerateMips(ahTargets[i]);

    // Uncompressed chunks are finished here, as they were drawn in place. Otherwise only the
    // changed rectangle is encoded and copied, and the rest of the chunk's blocks stay as they
    // were.
    if (r.bCompressed)
        CompressTerrainChunk(chunk, TerrainCompressionRect(bake, node, C), r.nMipCount,
                             vell_TR_UseQualityCompression.m_nValue != 0);
    rects.clear();
}

} // namespace Vell
