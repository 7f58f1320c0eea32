/*
 * Finds the decal objects of the object map over an area and draws them into the bake targets with
 * a shader variant picked from eight. A query widens the area, collects objects from the map and
 * turns them into candidates; a later draw takes the object itself and looks up its mesh, material
 * and transform again at the object's current time. The effect table is the state kept between
 * draws: it fills as variants are first needed and is emptied on release. Positions and boxes come
 * in world units, 100 to a cell, and are converted to cells for the bake.
 */
#include "Vell/effects/reTerrainDecal.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Kesh/entities/entEntity.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objRealmMap.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaMesh.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reEngineState.h"
#include "Vell/scene/reStateRenderData.h"
#include "Vell/device/reVertexFormats.h"
#include "Vell/effects/reTerrainChunks.h"
#include "Vell/effects/reTerrainEffectParams.h"

namespace Vell {

namespace {

// Indexed by TerrainDecalVariant, values 0 to 7. A null entry is looked up by the next draw that
// needs it, so a failed lookup is tried again.
ShaderEffect* s_apDecalEffects[8] = {};

// An object without extra data yields a default id, which FindTerrainDecalMaterial takes as no
// override by testing its first character.
StrID MaterialOverride(Kesh::GameObject& obj)
{
    const Kesh::ExData* x = obj.GetExData();
    return x ? x->m_MaterialId : StrID();
}

// Null when the object has no entity, no render data for its state, or no level of detail; callers
// must test it before use.
StateLOD* FirstLOD(Kesh::GameObject& obj)
{
    StateRenderData* p = obj.m_pEntity ? GetStateRenderData(obj.m_pEntity, obj.m_nState, true) : nullptr;
    return p && p->m_nLODs > 0 ? &p->m_pLODs[0] : nullptr;
}

// An attached object's world scale follows its attachment.
int32_t DecalScale(Kesh::GameObject& obj, int32_t nTime)
{
    Kesh::AttachData* a = obj.GetAttachData();
    if (!a || !a->m_pParent)
        return obj.m_nScale;
    // The update has to come before the read below, or the world scale would belong to an earlier
    // time.
    obj.UpdateAttachTransform(nTime, false);
    return a->m_nWorldScale;
}

} // namespace

Material* FindTerrainDecalMaterial(Kesh::GameObject& obj)
{
    StateLOD* pLOD = FirstLOD(obj);
    if (!pLOD || pLOD->m_aMaterials.empty())
        return nullptr;
    const StrID name = MaterialOverride(obj);
    // The override may match a slot's id or the name of the material in it. An override that
    // matches no slot falls through to the first material, and a slot matched by id may still hold
    // a null material, so callers test the result.
    if (*name.c_str())
        for (const StateMaterial& m : pLOD->m_aMaterials)
            if (m.m_id == name || (m.m_pMaterial && m.m_pMaterial->m_Name == name))
                return m.m_pMaterial;
    return pLOD->m_aMaterials[0].m_pMaterial;
}

bool RequestTerrainDecalTexture(Kesh::GameObject& obj, const TerrainNode& node, TerrainChunk& chunk,
                                int32_t nNeededSize)
{
    const Material* pMaterial = FindTerrainDecalMaterial(obj);
    return !pMaterial || RequestTerrainDecalTexture(*pMaterial, node, chunk, nNeededSize);
}

TTerrainDecalCandidate TerrainDecalCandidateOf(Kesh::GameObject& obj)
{
    TTerrainDecalCandidate c;
    c.pObject = &obj;
    c.pEntity = obj.m_pEntity;
    // Interned names: equal names share one address.
    c.pMaterialName = MaterialOverride(obj).c_str();
    c.pMaterial = FindTerrainDecalMaterial(obj);
    const Tamb::Box b = obj.GetBBox();
    // World units to cells: a minimum x of 250 becomes 2.5.
    c.box = {float(b.min.x) * 0.01f, float(b.min.y) * 0.01f, float(b.max.x) * 0.01f, float(b.max.y) * 0.01f};
    c.bLarge = (obj.m_uEnumFlags & Kesh::efBakedTerrainDecalLarge) != 0;
    const Tamb::Point p = obj.GetVisualPos(obj.GetTime());
    // The height stays in world units, unlike the box above; an invalid z counts as 0.
    c.fHeight = p.z == Tamb::nInvalidZ ? 0.0f : float(p.z);
    c.uHandle = uint32_t(obj.m_hHandle);
    return c;
}

void QueryTerrainDecals(Kesh::IMap& map, const TTerrainRect& area, bool bLargeOnly,
                        std::vector<TTerrainDecalCandidate>& out)
{
    // Cells to world units, clamped so that far-off areas cannot overflow the box.
    auto World = [](float fCells, int32_t nGrow) {
        // With x0 = 12.5 the lower bound is 1250 - 11000 = -9750. The clamp comes before the cast
        // because converting an out-of-range double to an integer is undefined.
        const double v = std::floor(double(fCells) * 100.0) + double(nGrow);
        return int32_t(std::clamp(v, -2.0e9, 2.0e9));
    };
    const Tamb::Box box(Tamb::Point(World(area.x0, -nTerrainDecalReach), World(area.y0, -nTerrainDecalReach)),
                        Tamb::Point(World(area.x1, nTerrainDecalReach), World(area.y1, nTerrainDecalReach)));
    std::vector<Kesh::GameObject*> objects;
    map.CollectInBox(box, objects, bLargeOnly ? Kesh::efBakedTerrainDecalLarge : Kesh::efBakedTerrainDecal, 0);
    // Results are appended; what the caller already has in the list stays.
    out.reserve(out.size() + objects.size());
    for (Kesh::GameObject* pObject : objects)
        out.push_back(TerrainDecalCandidateOf(*pObject));
}

bool TerrainNodeHasDetailedDecals(Kesh::IMap& map, const TerrainNode& node)
{
    // The limit leaves room for the reach added below: 2,000,000,000 + 11,000 still fits in 32
    // bits.
    const auto World = [](float fCells) { return int32_t(std::clamp(double(fCells) * 100.0, -2.0e9, 2.0e9)); };
    const Tamb::Box box(Tamb::Point(World(node.x), World(node.y)),
                        Tamb::Point(World(node.x + node.fSize), World(node.y + node.fSize)));
    // The widened box is for the search alone; the corner test below compares with the node's own
    // box.
    const Tamb::Box query(Tamb::Point(box.min.x - nTerrainDecalReach, box.min.y - nTerrainDecalReach),
                          Tamb::Point(box.max.x + nTerrainDecalReach, box.max.y + nTerrainDecalReach));
    std::vector<Kesh::GameObject*> objects;
    map.CollectInBox(query, objects, Kesh::efBakedTerrainDecal, 0);
    for (Kesh::GameObject* o : objects)
    {
        if (!(o->m_uClassFlags & Kesh::cfDetailedDecal))
            continue;
        const Tamb::Box b = o->GetBBox();
        // Equality means the two ranges share one coordinate on this axis. For a node from 0 to
        // 800 and a decal from 800 to 900, both sides give 800. The object is passed over when
        // this holds on both axes; touching along an edge still counts.
        const bool bCornerX = std::max(b.min.x, box.min.x) == std::min(b.max.x, box.max.x);
        const bool bCornerY = std::max(b.min.y, box.min.y) == std::min(b.max.y, box.max.y);
        if (!(bCornerX && bCornerY))
            return true;
    }
    return false;
}

uint8_t TerrainNodeRefinable(const TerrainNode& node, int32_t nLeafSize)
{
    // Sizes other than the leaf size are settled here, so the map is searched for leaf-size nodes
    // alone. Without a scene map those are not refinable.
    if (node.fSize != float(nLeafSize))
        return node.fSize > float(nLeafSize) ? 1 : 0;
    Kesh::IRealmObjectMap* pRealmMap = GetEngineState() ? GetEngineState()->GetSceneMap() : nullptr;
    Kesh::CMap* pMap = pRealmMap ? Kesh::GetObjectMap(pRealmMap) : nullptr;
    return pMap && TerrainNodeHasDetailedDecals(*pMap, node) ? 1 : 0;
}

int32_t TerrainDecalVariant(Kesh::GameObject& obj, const Material& material)
{
    // Texture slot 4 decides self-illumination. The weights must agree with the bits
    // DrawBakedDecal turns into defines: self-illuminated and outside but not mirrored gives 4 + 0
    // + 1 = 5.
    const bool bSI = material.m_aTextures[4] != -1;
    const bool bOutside = (obj.m_uGameFlags & Kesh::gofBakedTerrainDecalOutside) != 0;
    return 4 * int32_t(bSI) + 2 * int32_t(obj.IsMirrored()) + int32_t(bOutside);
}

TTerrainDecalTransform TerrainDecalTransform(Kesh::GameObject& obj, int32_t nTime)
{
    // Scale is in percent: 150 becomes 1.5.
    const float s = float(DecalScale(obj, nTime)) * 0.01f;
    const Tamb::Point axis = obj.GetVisualAxisAt(nTime);
    // Angles are in arc minutes, 21600 to a full turn: 5400 gives a quarter turn, pi / 2.
    const float fAngle = float(obj.GetVisualAngleAt(nTime)) * 3.14159265358979f / 10800.0f;
    const Tamb::Point p = obj.GetVisualPos(nTime);
    Vec3 u = {float(axis.x), float(axis.y), float(axis.z)};
    // A zero axis has no direction to normalise, so the vertical one stands in.
    if (u.x == 0.0f && u.y == 0.0f && u.z == 0.0f)
        u.z = 1.0f;
    Vec3Normalize(&u, u);
    Matrix4x4 S, T;
    TTerrainDecalTransform t;
    MatrixScaling(&S, s, s, s);
    MatrixRotationAxis(&t.mRotate, u, fAngle);
    MatrixTranslation(&T, float(p.x) * 0.01f, float(p.y) * 0.01f, 0.0f);
    Matrix4x4 SR;
    // With row vectors the leftmost matrix acts first. Translation comes last so that the position
    // is neither scaled nor rotated.
    MatrixMultiply(&SR, S, t.mRotate);
    MatrixMultiply(&t.mFull, SR, T);
    MatrixMultiply(&t.mNonRotated, S, T);
    return t;
}

void DrawBakedDecal(TerrainScene& scene, Kesh::GameObject& obj, const float afChunkData[4])
{
    RenderDevice* d = g_pRenderDevice;
    StateLOD* pLOD = FirstLOD(obj);
    Material* pMaterial = FindTerrainDecalMaterial(obj);
    // The checks come before any device state is touched, so a decal that cannot be drawn leaves
    // the bake's bindings alone.
    if (!d || !pLOD || !pMaterial || !pLOD->m_pMesh || pLOD->m_pMesh->m_nSubMeshes <= 0)
        return;
    const VellMesh& mesh = *pLOD->m_pMesh;
    const SubMeshDev& sub = mesh.m_pSubMeshes[0];
    if (sub.m_VB.m_hBuffer < 0 || sub.m_IB.m_hBuffer < 0 || sub.m_IB.m_nCount <= 0)
        return;
    const int32_t nVariant = TerrainDecalVariant(obj, *pMaterial);
    // A reference into the table, so that the lookup below is stored for later draws.
    ShaderEffect*& pEffect = s_apDecalEffects[nVariant];
    if (!pEffect)
    {
        std::string sDefines;
        if (nVariant & 4)
            sDefines += "|SI";
        if (nVariant & 2)
            sDefines += "|MIRRORED";
        if (nVariant & 1)
            sDefines += "|OUTSIDE";
        pEffect = LookUpTerrainEffect("TerrainSplatDecal.fx", sDefines.c_str());
    }
    const TerrainEffectParams p(pEffect);
    if (!p.pData)
        return;
    TextureManager* m = g_pTextureManager;
    // An empty slot, -1, leaves its parameter unset by this draw.
    auto Bind = [&](int32_t nParam, int32_t nSlot) {
        const int32_t id = pMaterial->m_aTextures[nSlot];
        if (id != -1 && m)
            p.Texture(nParam, m->GetTextureHandleOrError(id));
    };
    Bind(Te2ShaderData::BaseColorMap, 0);
    Bind(Te2ShaderData::NormalMap, 2);
    Bind(Te2ShaderData::RMMap, 1);
    if (nVariant & 4)
        Bind(Te2ShaderData::SIMap, 4);

    const int32_t nTime = obj.GetTime();
    const TTerrainDecalTransform t = TerrainDecalTransform(obj, nTime);
    // Read at the same time as the transform, so that the scale in the box's fourth component
    // agrees with the matrices.
    const float fScale = float(DecalScale(obj, nTime)) * 0.01f;
    const float afBox[4] = {sub.m_afExtra[0], sub.m_afExtra[1], sub.m_afExtra[2], fScale};
    const float afColour[4] = {float(obj.m_ColorModifier[0]) * 0.01f, float(obj.m_ColorModifier[1]) * 0.01f,
                               float(obj.m_ColorModifier[2]) * 0.01f, float(obj.m_nOpacity) * 0.01f};
    const float afScaleOffset[4] = {pMaterial->m_fUSize, pMaterial->m_fVSize, pMaterial->m_fUOffset,
                                    pMaterial->m_fVOffset};
    p.Vector(Te2ShaderData::ChunkData, afChunkData);
    p.Rows(Te2ShaderData::TransformationMatrix, &t.mFull.m[0][0], 4);
    p.Rows(Te2ShaderData::NonRotatedMatrix, &t.mNonRotated.m[0][0], 4);
    p.Rows(Te2ShaderData::RotateMatrix, &t.mRotate.m[0][0], 4);
    p.Vector(Te2ShaderData::DecalBox, afBox);
    p.Vector(Te2ShaderData::ColorModifier, afColour);
    p.Vector(Te2ShaderData::UnpackCoef, mesh.m_afPositionDecode);
    p.Vector(Te2ShaderData::DecalScaleOffset, afScaleOffset);
    if (nVariant & 1)
    {
        // Inside layers four to a vector, at most sixteen of them.
        const std::vector<int32_t>& inside = g_TerrainRenderer.aInsideLayers;
        int32_t anTypes[16];
        // The array goes up as four whole vectors, so unused entries are filled with -1. With 20
        // inside layers n is 16 and the last four are left out.
        std::fill(std::begin(anTypes), std::end(anTypes), -1);
        const int32_t n = std::min<int32_t>(int32_t(inside.size()), 16);
        std::copy_n(inside.begin(), n, anTypes);
        const int32_t anParams[4] = {n, 0, 0, 0};
        p.Ints(Te2ShaderData::InsideParams, anParams);
        p.Rows(Te2ShaderData::InsideTypes, anTypes, 4);
        p.Texture(Te2ShaderData::TypesMap, scene.hTypeTexture);
    }
    p.Apply();
    d->SetVertexBuffers(0, sub.m_VB.m_hBuffer, uint32_t(sub.m_VB.m_nOffset), uint32_t(sub.m_VB.m_nStride));
    d->SetIndexBuffer(sub.m_IB.m_hBuffer, 1);
    d->SetVertexFormat(GetVertexFormatHandle(sub.m_nFormat));
    // The buffer offset is in bytes and indices take two bytes: an offset of 600 starts at index
    // 300.
    d->DrawIndexed(primTriangleList, sub.m_IB.m_nCount, sub.m_IB.m_nOffset / 2, 0, 1, true);
    // The effect writes only the channels a decal owns; the bake's other effects set no masks.
    for (int32_t i = 0; i < 3; ++i)
        d->SetColorWriteMask(i, 15);
}

void ReleaseTerrainDecalEffects()
{
    // Drops the pointers without deleting the effects; the next draw of a variant looks it up
    // again.
    std::fill(std::begin(s_apDecalEffects), std::end(s_apDecalEffects), nullptr);
}

void QueryEngineTerrainDecals(const TTerrainRect& area, bool bLargeOnly, std::vector<TTerrainDecalCandidate>& out)
{
    Kesh::IRealmObjectMap* pRealmMap = GetEngineState() ? GetEngineState()->GetSceneMap() : nullptr;
    if (Kesh::CMap* pMap = pRealmMap ? Kesh::GetObjectMap(pRealmMap) : nullptr)
        QueryTerrainDecals(*pMap, area, bLargeOnly, out);
}

} // namespace Vell
