// The renderer's companion of one game object: its transforms per frame parity, world sphere,
// render flags and render operations. Subclasses (meshes, lights, particles, trails) submit
// their operations into a view's render queue.
#pragma once

#include <atomic>
#include <cstdint>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathTransform.h"
#include "Kesh/objects/objPool.h"

namespace Kesh {
struct GameObject;
}

namespace Vell {

class IRenderOp;
class IMaterial;
class RenderQueue;
class ShaderEffect;
struct StagingOps;

// Render flags.
enum : uint32_t
{
    rfMirrored = 0x10,
    rfWhite = 0x20,
    rfColorized = 0x40,
    rfCatenary = 0x80,
    rfNoDepthTest = 0x100,
    rfDepositionSecondary = 0x400,
    rfDeposition = 0x800,
    rfDust = 0x1000,
    rfTerrainDistorted = 0x2000,
    rfHeat = 0x4000,
    rfKind2Material = 0x20000,
    rfValid0 = 0x40000,
    rfValid1 = 0x80000,
    rfZClip = 0x200000,
    rfTransparentDecal = 0x400000,
    rfTerrainObject = 0x800000,
    rfSwitchesLOD = 0x1000000,
    rfFrameAnimatedTexture = 0x2000000,
    rfKind1Material = 0x4000000,
    rfDissolving = 0x8000000,
    rfDissolvedToZero = 0x10000000,
    rfMarkVolume = 0x20000000,
    rfGameSpecific1 = 0x40000000,
    rfUnderConstruction = 0x80000000,
};

class RenderObj : public Kesh::ObjectPoolAllocated<Kesh::poolRender>
{
public:
    explicit RenderObj(Kesh::GameObject* pObject);
    virtual ~RenderObj();
    RenderObj(const RenderObj&) = delete;
    RenderObj& operator=(const RenderObj&) = delete;

    virtual void Release() { delete this; }
    virtual void SetMaterialFlags(const IMaterial* pMaterial);
    virtual bool Update(int32_t nTime, uint32_t uUpdateFlags);
    virtual int32_t GetNumVertices() { return 0; }
    virtual int32_t GetNumTriangles() { return 0; }
    virtual int32_t GetLODIndex() { return 0; }
    virtual void Submit(RenderQueue& queue, StagingOps& staging, uint32_t uSubmitFlags, float fFade) = 0;
    virtual bool GetLocalBoundingSphere(float* pSphere) { (void)pSphere; return false; }
    virtual bool GetLocalBoundingBox(float* pBox) { (void)pBox; return false; }
    virtual bool HasScaledRadius() { return true; }
    virtual int32_t FindBone(const char* szName) { (void)szName; return -1; }
    virtual const Matrix4x4* GetBoneMatrix(int32_t nBone) { (void)nBone; return nullptr; }
    virtual void SelectStateMeshes(Kesh::GameObject* pObject) { (void)pObject; }
    // Mesh file of a level of detail of the bound state, for messages ("" when unknown).
    virtual const char* GetMeshFile(int32_t nLOD) { (void)nLOD; return ""; }

    // Fills the transform of the build parity from the object (own position or its spot on the
    // parent), then the ground height and the class's orientation mode.
    void ComputeTransform(Kesh::GameObject* pObject, int32_t nTime);
    // Re-orients a transform by the orientation mode of the object's class.
    void ApplyOrientMode(Kesh::GameObject* pObject, Transform& t);
    // Ground normal under (x, y) in world units: one sample, or with bLarge the sum over the
    // object's footprint (a radius under one sample step still samples the own position).
    static Vec3 GroundNormalFor(int32_t x, int32_t y, int32_t nRadius, bool bLarge);
    // Rows of a chain piece (span count n, piece index i, height difference h) turned by the
    // angle; its translation is added to the position.
    static void ComputeChainRows(Kesh::GameObject* pObject, int32_t n, int32_t i, int32_t h, int32_t nAngle,
                                 Transform& t);
    // The sheet cell of the first operation's material at the time (objects with a
    // frame-animated texture).
    void AdvanceAnimatedTexture(Kesh::GameObject* pObject, int32_t nTime);
    // The update flags, with 4 added when the dissolve starts or ends.
    uint32_t UpdateDissolveState(int32_t nParity, uint32_t uUpdateFlags);
    // The parent mesh's bone carrying a spot; -s for the static spot s; -1 when none.
    int32_t FindAttachBone(Kesh::GameObject* pParent, int32_t nSpot);
    // A spot as drawn in the build parity's frame (world units, arc-minutes, percent).
    bool GetSpotVisualPos(int32_t nSpot, Tamb::Point& out, Kesh::GameObject* pObject);
    bool GetSpotVisualAxisAngle(int32_t nSpot, Tamb::Point& axis, int32_t& nAngle);
    bool GetSpotVisualScale(int32_t nSpot, Tamb::Point& scale, Kesh::GameObject* pObject);

    int32_t SetOps(IRenderOp* pOps, int64_t nCount, int64_t nStride);
    IRenderOp* GetOp(int64_t i) const
    {
        return reinterpret_cast<IRenderOp*>(reinterpret_cast<uint8_t*>(m_pOps) + i * m_nOpStride);
    }
    // Turns the local sphere into the world sphere with the transform of the parity.
    void GetWorldBoundingSphere(int32_t nParity);
    // LOD band check with distance modifier m (percent): a scale k or m of 0 or less answers
    // false (no switch).
    static bool IsOutsideLODBand(float fRadius, float fDistance, int32_t nScalePercent, int32_t nModifier,
                                 int16_t nLow, int16_t nHigh);
    // Catenary parabola of one chain piece: P1 = (A, slope, height). Span count or tension 0
    // keeps P1 zero (a straight piece).
    static void ComputeCatenary(int32_t nSpans, int32_t nPiece, int32_t nHeightDiff, float fTension, float* pP1);
    // The two state words of every operation from its material, the render flags and the
    // shadow-bias class of the index (-1: the object has no entity).
    void UpdateOpStateWords(int32_t nShadowBiasIndex);

    // Per-object shader values (reObjShaderParams.cpp). UpdateShaderParams rebuilds the block
    // and the render flags from the game object at a time of its clock (building threads);
    // the rest runs on the render thread.
    void UpdateShaderParams(Kesh::GameObject* pObject, int32_t nTime);
    void SetObjectShaderParams(ShaderEffect& effect, float fFade) const;
    // Appends one instance to the renderer's instance arrays; ignored once they are full.
    void AppendInstanceData(const Matrix4x4& mWorld, float fFade) const;
    // Sends the filled instance arrays; this object's flags (the run's first) pick the extras.
    void UploadInstanceArrays(ShaderEffect& effect) const;
    // Volume materials: culling and depth test of the first operation flip while a camera is
    // inside the object's box.
    void UpdateCameraInsideState();
    // misc.w of the render parity as the shaders get it.
    float GetMiscW() const;
    // The precise-selection id the frame being drawn gave the object.
    int32_t PickIdOfRenderParity() const;

    // Live render objects of the whole family.
    static std::atomic<int32_t> s_nLive;

    std::atomic<Kesh::GameObject*> m_pObject;
    int32_t m_nAttachBone = -1;
    uint32_t m_auColorization[4];
    uint32_t m_uColorModifier = 0;
    // misc x, y, z as floats; w as a float with rfKind2Material, else one signed 16-bit value
    // per frame parity (parity 1 in the high half).
    uint32_t m_auMisc[4] = {};
    float m_aParams[3][4] = {};
    float m_fCameraDistance = 0.0f;
    float m_afProjectedSize[2] = {}; // per parity, when the pass asks for it
    uint8_t m_auPickId[2] = {};      // per parity: the precise-selection id of the main view, 0 none
    float m_aSphere[4] = {}; // world sphere: centre, radius (metres)
    int32_t m_nBuildStamp = 0;
    uint32_t m_uRenderFlags = 0;
    IRenderOp* m_pOps = nullptr;
    int64_t m_nOps = 0;
    int64_t m_nOpStride = 0;
    int16_t m_nLODLow = 0;
    int16_t m_nLODHigh = 0;
    int16_t m_nBoundState = -1;
    float m_aDecalNormals[4][4] = {};
    float m_aConstruction[2] = {};
    Transform m_aTransforms[2];
    float m_fDissolve = 0.0f;
    // Sheet cell of a frame-animated texture: u, v offsets and the cell's width and height.
    float m_aAnimatedTexture[4] = {};
};

// The object's render object, null without one (or for a null object).
RenderObj* RenderObjOf(Kesh::GameObject* pObject);
// The frame-animation sheet of the object's render object (first operation's material): cycle in
// ms, frame count, and the render parity's frame time on the object's clock (real time for
// objects that run on it); false without a render object, material or renderer.
bool GetRenderObjFrameSheet(Kesh::GameObject* pObject, float& fCycleMs, int32_t& nFrames, float& fFrameTime);

inline constexpr int32_t nInstanceSlots = 192;

// The renderer's instance arrays (render thread only).
struct InstanceArrays
{
    float aWorld[nInstanceSlots][16];
    float aColor[nInstanceSlots][4];
    uint32_t auColor[nInstanceSlots];
    float aMisc[nInstanceSlots][4];
    uint32_t aColorization[nInstanceSlots][4];
    float aDeposition[3][nInstanceSlots][4];
    float aDust[2][nInstanceSlots][4];
    float aPickId[nInstanceSlots][4];
    int32_t nCount;
};
const InstanceArrays& GetInstanceArrays();
void ResetInstanceArrays();

// Pool (kind 1) and decal (kind 2) parameters of the material kind in bits 7-11 of the state
// word; other kinds do nothing.
void SetExtraObjectParameters(ShaderEffect& effect, uint32_t uStateWord, IRenderOp& op);

// The mesh render objects' maker: a new one for the object, or `pExisting` brought up to date
// (or replaced) from the camera position. Null until the meshes are installed.
using MeshRenderObjFactory = RenderObj* (*)(Kesh::GameObject* pObject, RenderObj* pExisting, const float* pCamera);
void SetMeshRenderObjFactory(MeshRenderObjFactory pfn);
// The render objects other renderers draw, chosen by the class flags in this order: particles
// (cfParticles), trails (cfTrail) and code-drawn objects (cfCodeRenderable). Each renderer
// installs its maker; such an object gets no render object while its maker is missing.
enum ESpecialRenderObj : int32_t { sroParticles = 0, sroTrail = 1, sroCodeDrawn = 2, sroKinds = 3 };
using SpecialRenderObjFactory = RenderObj* (*)(Kesh::GameObject* pObject);
void SetSpecialRenderObjFactory(ESpecialRenderObj eKind, SpecialRenderObjFactory pfn);
// Takes the object's render object when its class flags hold all of the mask.
void DetachRenderObject(Kesh::GameObject* pObject, uint32_t uClassMask);
// Squared distance between two points of three floats.
float DistanceSquared(const float* a, const float* b);

// The installed makers (the engine driver's object submission asks them).
MeshRenderObjFactory GetMeshRenderObjFactory();
SpecialRenderObjFactory GetSpecialRenderObjFactory(ESpecialRenderObj eKind);

} // namespace Vell
