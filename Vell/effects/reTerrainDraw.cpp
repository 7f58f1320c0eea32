/*
 * Turns terrain draw items into render operations and submits them to the G-buffer and shadow
 * passes. An operation takes its setup, handles and effects from the scene, chunk and node when it
 * is made, and the queue later calls it back to set shader parameters and name its buffers.
 * Operations live in a pool that is rewound by a counter, so the same objects serve again from
 * frame to frame. A texture array with one layer per terrain type gives chunks without baked
 * textures their colour, and must be refreshed before such chunks are drawn. Effects have to be
 * loaded before operations are made, since an operation copies the effect pointers.
 */
#include "Vell/effects/reTerrainDraw.h"

#include <algorithm>
#include <bit>
#include <string>

#include "Kesh/terrain/geTerrainTypes.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/scene/reShadowBias.h"
#include "Vell/effects/reTerrainMode.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderKey.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

// Shared by the functions below: the effect table, the operation pool, the shadow lists and the
// layer colour array.
TerrainDraw g_TerrainDraw;

namespace {

constexpr const char* szTerrainEffect = "Terrain.fx";
// Layer textures repeat every this many cells when drawn without a chunk.
constexpr float fLayerTileCells = 4.0f;

// Null for a null effect and for one whose shader data is of another type, so the result must be
// tested.
Te2ShaderData* DataOf(ShaderEffect* pEffect)
{
    return pEffect ? dynamic_cast<Te2ShaderData*>(pEffect->GetShaderData()) : nullptr;
}

// The device texture of a layer material's base colour, or -1.
int32_t LayerColorSource(const Kesh::TerrainType& type)
{
    EngineState* e = GetEngineState();
    if (!e || !e->m_pMaterials || type.m_sMaterialName.empty() || !g_EffectInputs.pfnGetTextureHandle)
        return -1;
    const Material* m = e->m_pMaterials->GetMaterial(type.m_sMaterialName.c_str());
    if (!m || m->m_aTextures[0] < 0)
        return -1;
    return g_EffectInputs.pfnGetTextureHandle(m->m_aTextures[0]);
}

} // namespace

// Four bits, one per choice, giving 0 to 15. Shadow pass, chunk part, no ice, compressed: 8 + 4 +
// 0 + 1 = 13.
int32_t TerrainDrawEffectIndex(int32_t nPass, bool bPart, bool bIce, bool bCompressed)
{
    return 8 * (nPass & 1) + 4 * int32_t(bPart) + 2 * int32_t(bIce) + int32_t(bCompressed);
}

// Reads the bits TerrainDrawEffectIndex sets, so the two must change together: 13 gives
// "|PASS_SHADOW|CHUNK_PART|COMPRESSED".
std::string TerrainDrawEffectDefines(int32_t nIndex)
{
    std::string s = (nIndex & 8) ? "|PASS_SHADOW" : "|PASS_DEFER";
    if (nIndex & 4)
        s += "|CHUNK_PART";
    if (nIndex & 2)
        s += "|ICE";
    if (nIndex & 1)
        s += "|COMPRESSED";
    return s;
}

uint32_t TerrainMainStateWord()
{
    // Depth writes, the three colour targets and alpha; both faces (skirts hang below the edges).
    return 0xF01000u;
}

uint32_t TerrainShadowStateWord(int32_t nFaces)
{
    // Bias class 1 ("Terrain") and its faces. The shadow pass keeps the map's rows where the
    // G-buffer pass turns them over, so on this device the mesh's winding reads mirrored there:
    // "back" must keep the faces turned away from the sun (the lee slopes), not the lit ground,
    // which would shadow itself.
    return 0x701002u | (uint32_t(ShadowCullSelector(nFaces, true)) << 5);
}

void LoadTerrainDrawEffects()
{
    RenderDevice* d = g_pRenderDevice;
    // Without a device or cache the table is filled with nulls, and the queueing functions skip
    // operations whose effect is null.
    IShaderCache* pCache = d ? d->GetShaderCache() : nullptr;
    for (int32_t i = 0; i < nTerrainDrawEffects; ++i)
    {
        ShaderEffect* p = nullptr;
        if (pCache)
        {
            ShaderKey key;
            ParseShaderDefines(TerrainDrawEffectDefines(i).c_str(), key);
            p = pCache->GetEffect(StrID(szTerrainEffect), key, true);
        }
        // Most variants are never drawn (the ice ones never are): each links when first drawn.
        if (p)
            p->m_bLinkWhenDrawn = true;
        // An effect from the cache may already carry its data from an earlier load; new data is
        // attached just when there is none of the right type.
        if (p && !DataOf(p))
            p->SetShaderData(new Te2ShaderData);
        g_TerrainDraw.apEffects[i] = p;
    }
}

// Operations are owned here and deleted; effects are merely forgotten. Queue entries hold raw
// pointers to the operations, so none may still be waiting to be drawn.
void ReleaseTerrainDraw()
{
    TerrainDraw& t = g_TerrainDraw;
    std::fill(std::begin(t.apEffects), std::end(t.apEffects), nullptr);
    for (TerrainRenderOp* p : t.aOps)
        delete p;
    t.aOps.clear();
    t.nOpsUsed = 0;
    DestroyDeviceResource(t.hLayerColors);
    t.nLayerColors = 0;
    t.aLayerSources.clear();
}

// ---- the operation

void TerrainRenderOp::Set(const TerrainScene& scene, const TerrainChunk& chunk, const TerrainNode& node, int32_t nPart,
                          bool bCompressed)
{
    // Comes first because the effect indices picked below are read from it.
    m_Setup = SetUpTerrainOp(node, nPart, scene.source.nWidth, bCompressed);
    m_nPart = nPart;
    m_hHeightMap = scene.hHeightTexture;
    m_hNormalMap = scene.hNormalMap;
    m_hTypesMap = scene.hTypeTexture;
    // Handles are copied, so the operation keeps the textures the chunk had at this moment, even
    // if the chunk is given others before the draw.
    std::copy(std::begin(chunk.ahTextures), std::end(chunk.ahTextures), m_ahChunk);
    const TTerrainPartDraw& part = chunk.aParts[std::clamp(nPart, 0, nTerrainParts - 1)];
    m_hHoleIndexBuffer = part.hHoleIndexBuffer;
    m_nHoleIndexCount = part.nHoleIndexCount;
    m_nIce = GetTerrainRenderMode() == 1 ? 1 : 0;
    const IShadowBias* pBias = GetShadowBiasObject();
    const int32_t nFaces = pBias ? pBias->GetClass(1).faces : 0;
    m_uOpFlags = 0x20000800;
    m_uMainState = TerrainMainStateWord();
    m_uShadowState = TerrainShadowStateWord(nFaces);
    for (uint32_t& k : m_auStateKeys)
        k = 0xF01040;
    ShaderEffect* const* ap = g_TerrainDraw.apEffects;
    // The ice variants where they were made; the normal ones otherwise.
    auto pick = [&](int32_t n) {
        // Bit 2 selects the ice variant, turning index 5 into 7; the mask keeps the index inside
        // the table.
        ShaderEffect* pIce = m_nIce ? ap[(n | 2) & 15] : nullptr;
        return pIce ? pIce : ap[n & 15];
    };
    m_apEffects[eiDeferred] = pick(m_Setup.anEffects[0]);
    m_apEffects[eiShadow] = pick(m_Setup.anEffects[1]);
    // The low 15 bits become the effect's sort id, so that sorting brings draws of one effect
    // together. Of 0xF01040 the part that stays is 0xF00000.
    m_auStateKeys[eiDeferred] = (m_auStateKeys[eiDeferred] & ~0x7FFFu) | GetEffectSortId(m_apEffects[eiDeferred]);
    m_auStateKeys[eiShadow] = (m_auStateKeys[eiShadow] & ~0x7FFFu) | GetEffectSortId(m_apEffects[eiShadow]);
}

void TerrainRenderOp::Draw(ShaderEffect* pEffect, float fFade)
{
    (void)fFade;
    if (!pEffect || !pEffect->m_pProgram)
        return;
    pEffect->SetObjectParameters(m_Setup.mWorld, nullptr, false, 0, nullptr, 0);
    Te2ShaderData* pData = DataOf(pEffect);
    if (!pData)
        return;
    ShaderProgram* p = pEffect->m_pProgram;
    // A zero handle means this variant lacks the parameter, hence the test before each set.
    const uint32_t* h = pData->m_aHandles;
    if (h[Te2ShaderData::RenderParams])
        p->SetVector(h[Te2ShaderData::RenderParams], m_Setup.afRenderParams);
    if (h[Te2ShaderData::HeightMap])
        p->SetTexture(h[Te2ShaderData::HeightMap], m_hHeightMap);
    if (h[Te2ShaderData::Part])
        p->SetParameterInt(h[Te2ShaderData::Part], m_nPart);
    if (h[Te2ShaderData::ParentSkirtSize])
        p->SetFloat(h[Te2ShaderData::ParentSkirtSize], m_Setup.fParentSkirtSize);
    // A variant without a normal map gets the height scale and is done; what follows serves the
    // variants that shade the surface.
    if (!h[Te2ShaderData::NormalMap])
    {
        if (h[Te2ShaderData::HeightScale])
            p->SetFloat(h[Te2ShaderData::HeightScale], 0.01f);
        return;
    }
    p->SetTexture(h[Te2ShaderData::NormalMap], m_hNormalMap);
    if (h[Te2ShaderData::TexturesSize])
        p->SetFloat(h[Te2ShaderData::TexturesSize], m_Setup.fTexturesSize);
    // Bit 0 of the effect index is the compressed choice made in Set. Reading it here rather than
    // from the renderer keeps the textures in step with the effect picked then.
    const bool bCompressed = (m_Setup.anEffects[0] & 1) != 0;
    auto texture = [&](int32_t n, int32_t hTexture) {
        if (h[n])
            p->SetTexture(h[n], hTexture);
    };
    // The same array has two layouts. Compressed, slot 0 is the normal and slot 1 the colour;
    // otherwise colour comes first and the normal shares slot 1 with RM. Binding by the wrong
    // layout would swap them.
    if (bCompressed)
    {
        texture(Te2ShaderData::ChunkNormal, m_ahChunk[0]);
        texture(Te2ShaderData::ChunkColor, m_ahChunk[1]);
        texture(Te2ShaderData::ChunkRM, m_ahChunk[2]);
        texture(Te2ShaderData::ChunkSI, m_ahChunk[4]);
    }
    else
    {
        texture(Te2ShaderData::ChunkColor, m_ahChunk[0]);
        texture(Te2ShaderData::ChunkNormalRM, m_ahChunk[1]);
        texture(Te2ShaderData::ChunkSIH, m_ahChunk[2]);
    }
    // A chunk not baked yet: the node blends the layer colours by the type map.
    const bool bBaked = m_ahChunk[0] >= 0 && m_ahChunk[1] >= 0;
    texture(Te2ShaderData::TypesMap, m_hTypesMap);
    texture(Te2ShaderData::BaseColorMaps, g_TerrainDraw.hLayerColors);
    if (h[Te2ShaderData::ChunkData])
    {
        // First the baked switch, then the number of layers, which is 0 while the array does not
        // exist, then the tile size in cells.
        const float v[4] = {bBaked ? 1.0f : 0.0f, float(g_TerrainDraw.nLayerColors), fLayerTileCells, 0.0f};
        p->SetVector(h[Te2ShaderData::ChunkData], v);
    }
}

void TerrainRenderOp::GetDrawParams(DrawParams& out)
{
    const TerrainRenderer& r = g_TerrainRenderer;
    const int32_t nLOD = std::clamp(m_Setup.nLOD, 0, nTerrainLODs - 1);
    out.hVertexBuffer = r.ahVertexBuffers[nLOD];
    out.hVertexFormat = r.hVertexFormat;
    out.nVertexOffset = 0;
    // The setup counts vertices along one side: 33 gives 1089.
    out.nVertexCount = m_Setup.nVertices * m_Setup.nVertices;
    out.nVertexStride = 12;
    // A part with holes swaps in its own index buffer and count, over the same shared vertex
    // buffer of its level.
    const bool bHoles = m_hHoleIndexBuffer >= 0;
    out.hIndexBuffer = bHoles ? m_hHoleIndexBuffer : r.ahIndexBuffers[nLOD];
    out.nIndexCount = bHoles ? m_nHoleIndexCount : m_Setup.nFullIndexCount;
    out.nFirstIndex = 0;
}

// ---- queueing

void BeginTerrainOps()
{
    // Rewinds the pool without freeing it. The next operations made overwrite the old ones, so
    // whatever was queued with them must have been drawn. QueueTerrainShadowOps does not rewind;
    // it takes entries after those in use.
    g_TerrainDraw.nOpsUsed = 0;
}

TerrainRenderOp* MakeTerrainOp(const TTerrainDrawItem& item, bool bShadow)
{
    TerrainDraw& t = g_TerrainDraw;
    const TerrainRenderer& r = g_TerrainRenderer;
    if (!item.pChunk || !item.pNode || !r.pScene)
        return nullptr;
    // The pool grows when its entries are used up: with 40 in it, a frame that needs 45 allocates
    // five. It stores pointers, so growth does not move operations a queue already refers to.
    if (t.nOpsUsed == t.aOps.size())
    {
        // From the render pool: when it is spent this part is not drawn this frame.
        TerrainRenderOp* pNew = new TerrainRenderOp;
        if (!pNew)
            return nullptr;
        t.aOps.push_back(pNew);
    }
    TerrainRenderOp* op = t.aOps[t.nOpsUsed++];
    op->Set(*r.pScene, *item.pChunk, *item.pNode, item.nPart, r.bCompressed);
    if (bShadow)
        op->m_uOpFlags &= ~0x20000000u; // a queue files it by its view kind, never as a G-buffer draw
    return op;
}

void QueueTerrainShadowOps(RenderQueue& queue, const Frustum& frustum, const Vec3& vPosition, const Vec3& vToSun)
{
    std::vector<TTerrainDrawItem>& aItems = g_TerrainDraw.aShadowItems;
    aItems.clear();
    QueueTerrainShadows(frustum, vPosition, vToSun, aItems);
    if (aItems.empty())
        return;
    // Opaque casters at full fade: the queue files them in its shadow pass 5.
    StagingOps& staging = g_TerrainDraw.shadowStaging;
    staging.nCount = 0;
    for (const TTerrainDrawItem& item : aItems)
    {
        TerrainRenderOp* op = MakeTerrainOp(item, true);
        if (op && op->m_apEffects[eiShadow])
            queue.AddOp(staging, item.fDistance, op, 0x8000, 100.0f);
    }
    queue.FlushStagingOpsLocked(staging);
}

void DrawTerrainItems(RenderQueue& queue, const std::vector<TTerrainDrawItem>& aItems)
{
    // Has to precede the draws, because Draw reads the array's handle and layer count.
    RefreshTerrainLayerColors();
    BeginTerrainOps();
    RenderQueue::TROPBucket bucket;
    bucket.m_nPass = 0;
    bucket.m_aEntries.reserve(aItems.size());
    for (const TTerrainDrawItem& item : aItems)
    {
        TerrainRenderOp* op = MakeTerrainOp(item, false);
        if (!op || !op->m_apEffects[eiDeferred])
            continue;
        RenderQueueEntry e;
        e.uFlags = 0;
        e.fFade = 1.0f;
        e.pEffect = op->m_apEffects[eiDeferred];
        e.pOp = op;
        const float fMilli = item.fDistance * 1000.0f;
        // Distance in thousandths, so 12.5 sorts as 12500. The cap keeps the cast within 32 bits.
        e.nDistance = fMilli < 2.0e9f ? int32_t(fMilli) : 2000000000;
        // The state key fills the upper half, so it outweighs whatever lies in the lower half.
        e.uSortKey = uint64_t(op->m_auStateKeys[eiDeferred]) << 32;
        bucket.m_aEntries.push_back(e);
    }
    bucket.Sort();
    queue.DrawOps(bucket, 1, 0);
}

void RefreshTerrainLayerColors()
{
    TerrainDraw& t = g_TerrainDraw;
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    // The type map stores positions in the type list: layer i is the colour of type i.
    const std::vector<Kesh::TerrainType>& types = Kesh::GetTerrainTypeList();
    // Types past the first 256 get no layer.
    const int32_t nLayers = int32_t(std::min<size_t>(types.size(), 256));
    std::vector<int32_t> aSources(size_t(nLayers), -1);
    for (int32_t i = 0; i < nLayers; ++i)
        aSources[size_t(i)] = LayerColorSource(types[size_t(i)]);
    // Makes calling this per frame cheap: nothing is rebuilt while the source handles are the same
    // and the array exists. An array that could not be created is tried again on the next call.
    if (aSources == t.aLayerSources && (t.hLayerColors >= 0 || nLayers == 0))
        return;
    t.aLayerSources = aSources;
    DestroyDeviceResource(t.hLayerColors);
    // Stays 0 through the early returns below, so the shader is not told of layers that do not
    // exist.
    t.nLayerColors = 0;
    int32_t nWidth = 0, nFormat = 3;
    for (int32_t h : aSources)
    {
        TResourceDesc desc;
        if (h < 0)
            continue;
        d->GetResourceDesc(h, desc);
        // The layers of an array share one size and format, and the widest source sets both. For
        // widths 512, 1024 and 1024 the second wins, as a tie keeps the earlier one.
        if (desc.width > nWidth)
        {
            nWidth = desc.width;
            nFormat = desc.format;
        }
    }
    if (nLayers == 0 || nWidth <= 0)
        return;
    // A full chain down to one texel: a width of 1024 gives 11 levels.
    const int32_t nMips = std::max(1, int32_t(std::bit_width(uint32_t(nWidth))));
    t.hLayerColors = d->CreateTexture2D(nWidth, nWidth, nLayers, nMips, nFormat, tfArray, nullptr);
    if (t.hLayerColors < 0)
        return;
    t.nLayerColors = nLayers;
    // A type without a source is skipped but keeps its layer number, so the layers after it still
    // match the type map.
    for (int32_t i = 0; i < nLayers; ++i)
        if (aSources[size_t(i)] >= 0)
            d->Blit(t.hLayerColors, 0, i, 0, 0, nWidth, nWidth, aSources[size_t(i)], 0, 0, 0, 0, 0, 0, 1);
    // Comes after the copies, since the smaller levels are made from the top level they fill.
    d->GenerateMips(t.hLayerColors);
}

} // namespace Vell
