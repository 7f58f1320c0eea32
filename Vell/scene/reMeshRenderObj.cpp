/*
 * Turns a game object's current state into a drawable mesh object and feeds its submeshes to the
 * render queues. Create picks the mesh and class, then binds mesh, state and materials in that
 * order, because the material step walks the operations and reads the bound state. Update reports
 * when the object's state needs another mesh than the bound one. Submit hands the operations to a
 * queue, and their Draw and BindMaterial later read the mesh, transform and material back through
 * the owner. Transforms are kept per parity: the build side reads one slot by g_nBuildParity, Draw
 * reads one by g_nRenderParity.
 */
#include "Vell/scene/reMeshRenderObj.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Kesh/entities/entEntity.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathGeom3D.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaMesh.h"
#include "Vell/device/reEngineState.h"
#include "Vell/scene/reStateRenderData.h"
#include "Vell/device/reVertexFormats.h"
#include "Vell/scene/reAnimRenderObj.h"
#include "Vell/scene/reObjectReads.h"
#include "Vell/shaders/reShaderEffect.h"

namespace Vell {

// Relaxed order is enough for both live counts: they are plain tallies and no other data is
// published through them.
std::atomic<int32_t> VellRenderObj::s_nLive{0};
std::atomic<int32_t> VellRenderObj::RenderOp::s_nLive{0};

namespace {

constexpr uint32_t uCastsShadow = 0x8000;
constexpr uint32_t uNearMarkedVolume = 0x40000000;
constexpr uint32_t uMarkVolumeSubmit = 0x20000000;
// Written over the mesh field as the object goes, so a late use shows up.
const uintptr_t uDeadMesh = 0xAA55F0CC;

// Null covers a missing object, a missing entity and a state without render data, so callers test
// one pointer. The data belongs to the object's present state, which can differ from m_nBoundState
// until Update has run.
StateRenderData* DataOf(Kesh::GameObject* o, bool bLoad = true)
{
    return o && o->m_pEntity ? GetStateRenderData(o->m_pEntity, StateOf(o), bLoad) : nullptr;
}

// An object attached to a parent uses its world scale, any other its own; 100 stands for unscaled.
int32_t ScalePercent(Kesh::GameObject* o)
{
    if (Kesh::AttachData* a = o->GetAttachData(); a && a->m_pParent)
        return a->m_nWorldScale;
    return std::atomic_ref<const uint16_t>(o->m_nScale).load(std::memory_order_relaxed);
}

// Never null: before the engine state exists the origin stands in for the camera. The result
// points at the engine's own vector and is not a copy.
const float* CameraPosition()
{
    static const float s_aZero[3] = {};
    EngineState* e = GetEngineState();
    return e ? e->m_vCameraPos : s_aZero;
}

} // namespace

// Scale and modifier are both percentages, so 100 and 100 leave the distance as it is, and a
// bigger object keeps its fine mesh for longer. With LOD distances 0, 20 and 50, a scale of 200, a
// modifier of 100 and a camera 60 m away, the divisor is 20000 and x is 30, which gives LOD 1.
int32_t ChooseObjectLOD(Kesh::GameObject* o, const StateRenderData* pData, float fDistance)
{
    const int32_t n = pData ? pData->m_nLODs : 0;
    if (n <= 1 || !Kesh::Vars::vell_UseObjectLOD.m_nValue)
        return 0;
    // 64 bits keep the product of scale and modifier from overflowing.
    const int64_t k = o ? ScalePercent(o) : 100;
    const int64_t nDivisor = k * Kesh::Vars::vell_LODDistanceModifier.m_nValue;
    // A zero scale or modifier (or a distance that is no number) picks the finest mesh.
    if (nDivisor <= 0 || !(fDistance >= 0.0f) || !std::isfinite(fDistance))
        return 0;
    const double x = double(fDistance) * (10000.0 / double(nDivisor));
    // The search starts at the lower cap, clamped to a LOD that exists, so no finer one can come
    // out of it.
    int32_t f = std::clamp(Kesh::Vars::vell_ObjectLODCapMin.m_nValue, 0, n - 1);
    // Stops at the first threshold not reached, so the LODs have to be in order of rising
    // distance.
    while (f + 1 < n && double(pData->m_pLODs[f + 1].m_uDistance) <= x)
        ++f;
    // The upper cap is applied last and wins over the lower one; a negative cap ends at 0.
    return std::max(0, std::min(f, Kesh::Vars::vell_ObjectLODCapMax.m_nValue));
}

// ---- operations

VellRenderObj::RenderOp::RenderOp()
{
    s_nLive.fetch_add(1, std::memory_order_relaxed);
}

VellRenderObj::RenderOp::~RenderOp()
{
    s_nLive.fetch_sub(1, std::memory_order_relaxed);
}

// An index out of range, or an owner without a mesh, leaves the earlier submesh and key untouched.
// The low half of the key survives: serial 3 over a low half of 5 gives 0x00030005.
void VellRenderObj::RenderOp::SetSubmesh(int32_t nIndex)
{
    auto* pOwner = static_cast<VellRenderObj*>(m_pOwner);
    VellMesh* pMesh = pOwner ? pOwner->m_pMesh : nullptr;
    if (!pMesh || nIndex < 0 || nIndex >= pMesh->m_nSubMeshes)
        return;
    m_pSubMesh = &pMesh->m_pSubMeshes[nIndex];
    m_uGeometryKey = (uint32_t(m_pSubMesh->m_nSerial) << 16) | (m_uGeometryKey & 0xFFFF);
}

namespace {

// The binding's view of an op's material: its seven maps, wind kind and depth smoothing; null
// when the op has no loaded material (nothing of a material is bound then).
const TMaterialRenderData* MaterialDataOf(const IMaterial* pMaterial, TMaterialRenderData& data)
{
    const auto* v = dynamic_cast<const MaterialView*>(pMaterial);
    if (!v || !v->m_pMaterial)
        return nullptr;
    const Material& m = *v->m_pMaterial;
    for (int32_t i = 0; i < nMapKinds; ++i)
        data.anTextures[i] = m.m_aTextures[i];
    data.nWindKind = m.m_nWind;
    data.fDepthSmoothRange = m.m_fDepthSmooth;
    return &data;
}

} // namespace

void VellRenderObj::RenderOp::Draw(ShaderEffect* pEffect, float fFade)
{
    auto* pOwner = static_cast<VellRenderObj*>(m_pOwner);
    if (!pEffect || !pOwner || !pOwner->m_pMesh)
        return;
    Matrix4x4 mWorld;
    // The render parity selects the transform here, while the build side works with its own
    // parity. Mixing the two could read a matrix that is being rewritten for another frame.
    pOwner->m_aTransforms[g_nRenderParity.load(std::memory_order_relaxed) & 1].GetMatrix(&mWorld, false);
    TMaterialRenderData data;
    TEffectObjectData object;
    object.pObject = pOwner;
    object.bGameObject = pOwner->m_pObject.load(std::memory_order_relaxed) != nullptr;
    object.fDissolve = pOwner->m_fDissolve;
    std::memcpy(object.aAnimatedTextureParams, pOwner->m_aAnimatedTexture, sizeof object.aAnimatedTextureParams);
    // The owner's colour, palette and instanced values follow from the queue with the fade.
    (void)fFade;
    // The switch (deposition objects) binds the terrain's arrays; the seen flags carry the
    // white override of the base colour.
    pEffect->SetObjectParameters(mWorld, MaterialDataOf(m_pMaterial, data), m_uParameterSwitch != 0, m_uSeenFlags,
                                 &object, pOwner->m_uColorModifier);
    pEffect->SetUnpackCoef(pOwner->m_pMesh->m_afPositionDecode);
    // A skinned submesh indexes its own bone list: the palette follows that order.
    if (m_pSubMesh && m_pSubMesh->m_nBoneIndices > 0)
        if (auto* pAnim = dynamic_cast<VellAnimRenderObj*>(pOwner); pAnim && pAnim->GetBoneCount() > 0)
        {
            const float* pSkin = pAnim->GetSkinningMatrices(g_nRenderParity.load(std::memory_order_relaxed));
            const int32_t n = m_pSubMesh->m_nBoneIndices;
            // Twelve floats per bone, all zero at first. With a bone list of 4, 9 the palette
            // holds bone 4 in entry 0 and bone 9 in entry 1.
            std::vector<float> aPalette(size_t(n) * 12);
            for (int32_t i = 0; i < n; ++i)
            {
                const uint32_t b = m_pSubMesh->m_pBoneIndices[i];
                float* p = &aPalette[size_t(i) * 12];
                if (b < uint32_t(pAnim->GetBoneCount()))
                    std::memcpy(p, pSkin + size_t(b) * 12, 12 * sizeof(float));
                else
                    p[0] = p[5] = p[10] = 1.0f;
            }
            pEffect->SetSkeleton(aPalette.data(), n);
        }
}

// The part of Draw that does not depend on the object's transform or skeleton: material and
// position decoding only.
void VellRenderObj::RenderOp::BindMaterial(ShaderEffect* pEffect)
{
    auto* pOwner = static_cast<VellRenderObj*>(m_pOwner);
    if (!pEffect || !pOwner || !pOwner->m_pMesh)
        return;
    TMaterialRenderData data;
    pEffect->SetMaterialParameters(MaterialDataOf(m_pMaterial, data), m_uParameterSwitch != 0, m_uSeenFlags);
    pEffect->SetUnpackCoef(pOwner->m_pMesh->m_afPositionDecode);
}

void VellRenderObj::RenderOp::AppendInstance(const Matrix4x4& mWorld, ShaderEffect* pEffect, float fFade)
{
    IRenderOp::AppendInstance(mWorld, pEffect, fFade);
}

// Parameters are reset first, so an operation without a submesh yields the defaults and not values
// left from an earlier call.
void VellRenderObj::RenderOp::GetDrawParams(DrawParams& out)
{
    out = DrawParams();
    if (!m_pSubMesh)
        return;
    const SubMeshDev& s = *m_pSubMesh;
    out.hVertexBuffer = s.m_VB.m_hBuffer;
    out.nVertexOffset = s.m_VB.m_nOffset;
    out.nVertexCount = s.m_VB.m_nCount;
    out.nVertexStride = s.m_VB.m_nStride;
    out.hIndexBuffer = s.m_IB.m_hBuffer;
    // Halving turns an offset in bytes into one in 16-bit indices: byte 600 is index 300.
    out.nFirstIndex = s.m_IB.m_nOffset / 2;
    out.nIndexCount = s.m_IB.m_nCount;
    out.hVertexFormat = GetVertexFormatHandle(s.m_nFormat);
}

const float* VellRenderObj::RenderOp::GetDimensions()
{
    return m_pSubMesh ? m_pSubMesh->m_afExtra : nullptr;
}

// Writes the mesh's name, cut to fit and always terminated, and returns the place just after the
// terminator so that calls can be chained. With a size of 4, "abcdef" becomes "abc" and the result
// is pOut + 4. A null buffer or a size of 0 writes nothing and returns pOut.
char* VellRenderObj::RenderOp::GetMaterialName(char* pOut, size_t uSize)
{
    auto* pOwner = static_cast<VellRenderObj*>(m_pOwner);
    const char* s = pOwner && pOwner->m_pMesh ? pOwner->m_pMesh->m_sName.c_str() : "";
    if (!pOut || uSize == 0)
        return pOut;
    const size_t n = std::min(std::strlen(s), uSize - 1);
    std::memcpy(pOut, s, n);
    pOut[n] = '\0';
    return pOut + n + 1;
}

// ---- the render object

VellRenderObj::VellRenderObj(Kesh::GameObject* pObject) : RenderObj(pObject)
{
    m_uRenderFlags &= ~0xFu;
    // The widest 16-bit window, meaning no LOD limit on either side; Create narrows it where a
    // neighbouring LOD may be chosen.
    m_nLODLow = -32768;
    m_nLODHigh = 32767;
    s_nLive.fetch_add(1, std::memory_order_relaxed);
}

VellRenderObj::~VellRenderObj()
{
    // Every element's destructor, then the one block back to the pool.
    delete[] static_cast<RenderOp*>(m_pOps);
    // Cleared before the base destructor runs, so nothing there can reach the freed operations.
    // The mesh is only referred to and is not deleted here.
    m_pOps = nullptr;
    m_nOps = 0;
    m_pMesh = reinterpret_cast<VellMesh*>(uDeadMesh);
    s_nLive.fetch_sub(1, std::memory_order_relaxed);
}

// The caller receives a new object holding its mesh, state and materials, or null with nothing
// left allocated. pPrevious, when given, supplies the position for the distance test and gets the
// new distance stored in it.
RenderObj* VellRenderObj::Create(Kesh::GameObject* o, RenderObj* pPrevious, const float* pCamera)
{
    if (!o)
        return nullptr;
    StateRenderData* pData = DataOf(o);
    VellMesh* pMesh = nullptr;
    // Stays -1 unless a LOD was chosen by distance; the window and the switching flag below depend
    // on that.
    int32_t a = -1;
    if (pData && pData->m_nLODs > 0)
    {
        if (pData->m_nLODs > 1 && Kesh::Vars::vell_UseObjectLOD.m_nValue)
        {
            const float* c = pCamera ? pCamera : CameraPosition();
            float p[3];
            if (pPrevious)
                std::memcpy(p, pPrevious->m_aSphere, sizeof p);
            else
            {
                // Game coordinates are in hundredths of a metre, the camera position in metres.
                p[0] = float(std::atomic_ref<int32_t>(o->m_nPos[0]).load(std::memory_order_relaxed)) / 100.0f;
                p[1] = float(std::atomic_ref<int32_t>(o->m_nPos[1]).load(std::memory_order_relaxed)) / 100.0f;
                p[2] = float(o->GetCachedZ()) / 100.0f;
            }
            const float d = std::sqrt(DistanceSquared(p, c));
            if (pPrevious)
                pPrevious->m_fCameraDistance = d;
            a = ChooseObjectLOD(o, pData, d);
            pMesh = pData->m_pLODs[a].m_pMesh;
        }
        else
            pMesh = pData->m_pLODs[0].m_pMesh;
    }
    // A mesh can only have come from pData, so past this point pData is not null and may be used
    // freely.
    if (!pMesh)
        return nullptr;
    // A skinned mesh is posed by its state's clip.
    VellRenderObj* ro = pMesh->IsStatic() ? new VellRenderObj(o)
                                          : new VellAnimRenderObj(o, pData->m_pAnim);
    if (!ro)
        return nullptr;
    // True means failure here: the operations could not be allocated, and the half-built object is
    // released.
    if (ro->SetStateData(pMesh))
    {
        ro->Release();
        return nullptr;
    }
    ro->m_nBoundState = int16_t(StateOf(o));
    const int32_t n = pData->m_nLODs;
    const auto Clamp16 = [](uint32_t v) { return int16_t(std::min<uint32_t>(v, 32767)); };
    // A window side is closed only if the caps allow a LOD beyond it. With distances 0, 20 and 50,
    // LOD 1 and caps that allow 0 to 2, the window is 20 to 50; with a lower cap of 1 the near
    // side stays open, since no finer mesh could be chosen.
    if (a > 0 && Kesh::Vars::vell_ObjectLODCapMin.m_nValue < a)
        ro->m_nLODLow = Clamp16(pData->m_pLODs[a].m_uDistance);
    if (a >= 0 && a < n - 1 && a < Kesh::Vars::vell_ObjectLODCapMax.m_nValue)
        ro->m_nLODHigh = Clamp16(pData->m_pLODs[a + 1].m_uDistance);
    if (a >= 0)
        ro->m_uRenderFlags |= rfSwitchesLOD;
    // Has to follow SetStateData, which creates the operations that receive the materials, and the
    // recording of the bound state, which the shadow test reads.
    ro->GiveMaterials(pData);
    return ro;
}

// A null mesh or one without submeshes returns false as well, leaving the object without new
// operations; only a failed allocation returns true.
bool VellRenderObj::SetStateData(VellMesh* pMesh)
{
    if (!pMesh)
        return false;
    m_pMesh = pMesh;
    const int32_t n = pMesh->m_nSubMeshes;
    if (n <= 0)
        return false;
    // One pooled block holds them all; null when the pool is spent.
    auto* pOps = new RenderOp[size_t(n)];
    if (!pOps)
        return true;
    // Comes before the loop because SetSubmesh looks up the mesh through each operation's owner
    // and does nothing without one.
    SetOps(pOps, n, sizeof(RenderOp));
    for (int32_t i = 0; i < n; ++i)
    {
        pOps[i].m_uGeometryKey = 0;
        pOps[i].SetSubmesh(i);
    }
    return false;
}

// The materials come from the LOD whose mesh is bound, so their part indices fit its submeshes.
// The list's first entry is the default when the object has no extra data or its variant is not
// listed.
void VellRenderObj::GiveMaterials(const StateRenderData* pData)
{
    if (!pData || pData->m_nLODs <= 0)
        return;
    const StateLOD& lod = pData->m_pLODs[std::clamp(GetLODIndex(), 0, pData->m_nLODs - 1)];
    if (lod.m_aMaterials.empty())
        return;
    StrID variant;
    if (Kesh::GameObject* o = m_pObject.load(std::memory_order_relaxed))
        if (Kesh::ExData* x = o->GetExData())
            variant = x->m_MaterialId;
    const StateMaterial* pPick = &lod.m_aMaterials[0];
    for (const StateMaterial& m : lod.m_aMaterials)
        if (m.m_id == variant)
        {
            pPick = &m;
            break;
        }
    SetMaterialFlags(pPick->m_pView);
}

// Shares a material out among the submeshes by their material index and works out whether the
// object casts a shadow. A null material stops after the base class's part and leaves the
// operations as they were.
void VellRenderObj::SetMaterialFlags(const IMaterial* pMaterial)
{
    RenderObj::SetMaterialFlags(pMaterial);
    if (!pMaterial)
        return;
    Kesh::GameObject* o = m_pObject.load(std::memory_order_relaxed);
    auto* pView = const_cast<MaterialView*>(dynamic_cast<const MaterialView*>(pMaterial));
    uint32_t a = m_uRenderFlags & ~uCastsShadow;
    const bool bSwitch = o && (GameFlagsOf(o) & (Kesh::gofGameSpecificFlag0 | Kesh::gofDeposition));
    for (int64_t i = 0; i < m_nOps; ++i)
    {
        auto* op = static_cast<RenderOp*>(GetOp(i));
        const int32_t nIndex = op->m_pSubMesh ? op->m_pSubMesh->m_nMaterialIndex : 0;
        // A material that is not a view has just one part, so submeshes with an index other than 0
        // get none.
        IMaterial* pPart = pView ? pView->GetPart(nIndex) : (nIndex == 0 ? const_cast<IMaterial*>(pMaterial) : nullptr);
        op->m_uParameterSwitch = bSwitch ? 1 : 0;
        op->SetMaterial(pPart, a);
        if (pPart && (pPart->GetFlags() & 0x200))
            a |= uCastsShadow;
    }
    // A shadow needs a casting part and the object's own shadow flag, and the bound state must not
    // forbid it. Without a game object there is no shadow.
    bool bNoShadow = !o || !(EnumFlagsOf(o) &
                             Kesh::efShadow);
    if (!bNoShadow && o->m_pEntity)
    {
        const int32_t s = m_nBoundState >= 0 ? m_nBoundState : StateOf(o);
        if (o->m_pEntity->FindState(s, true))
            bNoShadow = (o->m_pEntity->GetStateFlags(s) & Kesh::Entity::State::sfNoShadow) != 0;
    }
    if (bNoShadow)
        a &= ~uCastsShadow;
    m_uRenderFlags = a;
}

// The state is recorded before any test, so a state that cannot be found is not looked up again on
// each update. A known state without render data counts as a change when a mesh is still bound.
bool VellRenderObj::StateChangesMesh(Kesh::GameObject* o, int32_t nState)
{
    m_nBoundState = int16_t(nState);
    if (!o || !o->m_pEntity || !o->m_pEntity->FindState(nState, true))
        return false;
    StateRenderData* pData = GetStateRenderData(o->m_pEntity, nState, true);
    if (!pData || pData->m_nLODs <= 0)
        return m_pMesh != nullptr;
    // Meshes are compared, not states: two states sharing a mesh at this distance need no new
    // object.
    return pData->m_pLODs[ChooseObjectLOD(o, pData, m_fCameraDistance)].m_pMesh != m_pMesh;
}

bool VellRenderObj::Update(int32_t nTime, uint32_t uUpdateFlags)
{
    Kesh::GameObject* o = m_pObject.load(std::memory_order_acquire);
    if (!o)
        return false;
    if (RenderObj::Update(nTime, uUpdateFlags))
        return true;
    // Leaves before the state is compared, so the bound state stays as it is and a later update
    // still notices the change.
    if (uUpdateFlags & 2)
        return false;
    const int32_t s = StateOf(o);
    return s != m_nBoundState && StateChangesMesh(o, s) && !(uUpdateFlags & 1);
}

// Finds the LOD by the bound mesh. 0 is also the answer when the mesh is not among the present
// state's LODs, as between a state change and the rebuild.
int32_t VellRenderObj::GetLODIndex()
{
    Kesh::GameObject* o = m_pObject.load(std::memory_order_relaxed);
    const StateRenderData* pData = DataOf(o);
    if (!pData)
        return 0;
    for (int32_t i = 0; i < pData->m_nLODs; ++i)
        if (pData->m_pLODs[i].m_pMesh == m_pMesh)
            return i;
    return 0;
}

// Moves the camera into the object's space and tests box, sphere and collision triangles in turn,
// cheapest first. Each early return hands the flags back unchanged.
uint32_t VellRenderObj::MarkedVolumeFlags(Kesh::GameObject* o, uint32_t uSubmitFlags)
{
    Kesh::Entity* e = o->m_pEntity;
    if (!e)
        return uSubmitFlags;
    const int32_t s = StateOf(o);
    const float* c = CameraPosition();
    Matrix4x4 mInverse;
    // The inverse brings the camera to the geometry, so the entity's bounds and triangles can be
    // used untransformed.
    m_aTransforms[g_nBuildParity.load(std::memory_order_relaxed) & 1].GetInverseMatrix(&mInverse, false);
    Vec3 v;
    Vec3TransformCoord(&v, Vec3{c[0], c[1], c[2]}, mInverse);
    const auto ToGame = [](float f) {
        // The small bias keeps a value just below a whole unit from being cut down: 0.29 m is
        // stored as slightly less, and becomes 29, not 28. Values too large for the conversion,
        // and NaN, become 0.
        const double d = double(f) * 100.0 + 0.1;
        return d > -2.0e9 && d < 2.0e9 ? int32_t(d) : 0;
    };
    const Tamb::Point p(ToGame(v.x), ToGame(v.y), ToGame(v.z));
    Tamb::Point bmin, bmax, centre;
    int32_t nRadius = 0;
    if (!e->GetStateBBox(s, bmin, bmax) || !e->GetStateBSphere(s, centre, nRadius))
        return uSubmitFlags;
    // The upper bounds are exclusive. There is no lower limit on z in this test; depth below the
    // volume is bounded by the sphere that follows.
    if (!(bmin.x <= p.x && p.x < bmax.x && bmin.y <= p.y && p.y < bmax.y && p.z < bmax.z))
        return uSubmitFlags;
    // 64-bit squares: a distance of 1 km is 100000 units, whose square does not fit 32 bits.
    const int64_t dx = int64_t(p.x) - centre.x, dy = int64_t(p.y) - centre.y;
    int64_t d2 = dx * dx + dy * dy;
    // Without a valid z on both sides the sphere test is made in the ground plane only.
    if (p.z != Tamb::nInvalidZ && centre.z != Tamb::nInvalidZ)
        d2 += (int64_t(p.z) - centre.z) * (int64_t(p.z) - centre.z);
    if (d2 > int64_t(nRadius) * nRadius)
        return uSubmitFlags;
    const Kesh::Entity::Surface* pTris = e->GetSurfaces(s, Kesh::stCollision);
    const uint64_t nTris = e->GetSurfaceCount(s, Kesh::stCollision);
    if (!pTris || nTris == 0)
        return uSubmitFlags;
    Camera* pCamera = GetEngineState() ? GetEngineState()->m_pCamera : nullptr;
    const float fNear = pCamera ? pCamera->m_fNearZ : 1.0f;
    const Vec3 q{float(p.x), float(p.y), float(p.z)};
    // If the caller has already set the flag, the distance tests are skipped and only the ray test
    // remains.
    bool bNear = (uSubmitFlags & uNearMarkedVolume) != 0, bAbove = false;
    for (uint64_t i = 0; i < nTris && !(bNear && bAbove); ++i)
    {
        const Tamb::Point* t = pTris[i].m_aCorners;
        const Vec3 a{float(t[0].x), float(t[0].y), float(t[0].z)};
        const Vec3 b{float(t[1].x), float(t[1].y), float(t[1].z)};
        const Vec3 cc{float(t[2].x), float(t[2].y), float(t[2].z)};
        if (!bNear)
            bNear = PointTriangleDistance2FromVertices(q, a, b, cc, nullptr) <= fNear + 1.0f;
        if (!bAbove)
        {
            Vec3 hit;
            // A ray straight up that meets a collision triangle means the camera is below that
            // surface.
            bAbove = IntersectRayWithTriangle(q, Vec3{0, 0, 1}, a, b, cc, &hit);
        }
    }
    if (bAbove && pCamera)
        std::atomic_ref<uint32_t>(pCamera->m_uFlags).fetch_or(1u, std::memory_order_relaxed);
    return bNear ? uSubmitFlags | uNearMarkedVolume : uSubmitFlags;
}

void VellRenderObj::Submit(RenderQueue& queue, StagingOps& staging, uint32_t uSubmitFlags, float fFade)
{
    if (!m_pMesh)
        return;
    Kesh::GameObject* o = m_pObject.load(std::memory_order_relaxed);
    // The inside test is made for views of kind 0 only, and needs a game object for its collision
    // surfaces.
    const bool bMarked = queue.m_nViewKind == 0 && o && (uSubmitFlags & uMarkVolumeSubmit);
    for (int64_t i = 0; i < m_nOps; ++i)
    {
        IRenderOp* op = GetOp(i);
        // A view of kind 2 takes only the operations that carry this bit.
        if (queue.m_nViewKind == 2 && !(op->m_uOpFlags & 0x200))
            continue;
        const uint32_t f = bMarked ? MarkedVolumeFlags(o, uSubmitFlags) : uSubmitFlags;
        queue.AddOp(staging, m_fCameraDistance, op, f, fFade);
    }
}

// The entity's bounds, converted from hundredths of a metre, come before the mesh's own. False
// means there is neither, and pOut is then not written.
bool VellRenderObj::GetLocalBoundingSphere(float* pOut)
{
    Kesh::GameObject* o = m_pObject.load(std::memory_order_relaxed);
    if (o && o->m_pEntity)
    {
        Tamb::Point c;
        int32_t r = 0;
        if (o->m_pEntity->FindState(StateOf(o), true) && o->m_pEntity->GetStateBSphere(StateOf(o), c, r))
        {
            pOut[0] = float(c.x) / 100.0f;
            pOut[1] = float(c.y) / 100.0f;
            pOut[2] = float(c.z) / 100.0f;
            pOut[3] = float(r) / 100.0f;
            return true;
        }
    }
    if (!m_pMesh)
        return false;
    std::memcpy(pOut, m_pMesh->m_afSphereCenter, 3 * sizeof(float));
    pOut[3] = m_pMesh->m_fSphereRadius;
    return true;
}

bool VellRenderObj::GetLocalBoundingBox(float* pOut)
{
    Kesh::GameObject* o = m_pObject.load(std::memory_order_relaxed);
    Tamb::Point a, b;
    if (o && o->m_pEntity && o->m_pEntity->GetStateBBox(StateOf(o), a, b))
    {
        const float box[6] = {float(a.x) / 100.0f, float(a.y) / 100.0f, float(a.z) / 100.0f,
                              float(b.x) / 100.0f, float(b.y) / 100.0f, float(b.z) / 100.0f};
        std::memcpy(pOut, box, sizeof box);
        // The box describes the straight cable, so both z limits are moved by the lowest and
        // highest sag within its x range.
        if (m_uRenderFlags & rfCatenary)
        {
            // The cable's sag y(x) = (A x + B) x over the box's x range.
            const float A = m_aParams[1][0], B = m_aParams[1][1];
            const auto y = [A, B](float x) { return (A * x + B) * x; };
            const float x0 = box[0], x1 = box[3];
            // The lowest point of an upward-opening curve. With A = 0.01, B = -0.1 and x from 0 to
            // 10 it lies at x = 5: the lower limit drops by 0.25 and the upper one stays, as the
            // sag is 0 at both ends. If the vertex lies outside the range, the curve only rises or
            // only falls, and the two ends give the limits.
            const float vx = A != 0.0f ? -B / (2.0f * A) : x0;
            if (vx <= x0)
                pOut[2] += y(x0), pOut[5] += y(x1);
            else if (vx > x1)
                pOut[2] += y(x1), pOut[5] += y(x0);
            else
                pOut[2] += y(vx), pOut[5] += std::max(y(x0), y(x1));
        }
        return true;
    }
    if (!m_pMesh)
        return false;
    std::memcpy(pOut, m_pMesh->m_afBoundsMin, 3 * sizeof(float));
    std::memcpy(pOut + 3, m_pMesh->m_afBoundsMax, 3 * sizeof(float));
    return true;
}

// Never returns null. The bound state is preferred to the object's present one, so the name
// matches the mesh being drawn during a state change.
const char* VellRenderObj::GetMeshFile(int32_t nLOD)
{
    Kesh::GameObject* o = m_pObject.load(std::memory_order_relaxed);
    if (!o || !o->m_pEntity || nLOD < 0)
        return "";
    const char* s = o->m_pEntity->GetStateMeshFile(m_nBoundState >= 0 ? m_nBoundState : StateOf(o), uint32_t(nLOD));
    return s ? s : "";
}

void VellRenderObj::SelectStateMeshes(Kesh::GameObject* pObject)
{
    GiveMaterials(DataOf(pObject));
}

// Counts the bound LOD's mesh only; both counts are 0 without a mesh.
int32_t VellRenderObj::GetNumVertices()
{
    return m_pMesh ? m_pMesh->GetNumVertices() : 0;
}

int32_t VellRenderObj::GetNumTriangles()
{
    return m_pMesh ? m_pMesh->GetNumTriangles() : 0;
}

} // namespace Vell
