// Render operations and the per-view render queue. Building threads add operations through
// their own staging buffers; the queue keeps one bucket per pass (passes 7 and 8 once per frame
// parity), sorts each bucket as a "CPU Task" task into a cheap drawing order, marks runs of
// equal operations for instanced drawing, and draws them on the render thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Kesh/objects/objPool.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/math/mathFloat.h"

namespace Vell {

class ShaderEffect;
class RenderObj;

// What the queue needs of a material; the render assets implement it.
class IMaterial
{
public:
    virtual ~IMaterial() = default;
    virtual uint32_t GetFlags() const = 0;
    virtual int32_t GetKind() const = 0;
    virtual int32_t GetBlendMode() const = 0;
    virtual uint32_t GetSortId() const = 0;
    virtual const char* GetName() const = 0;
    virtual float GetTextureFactor() const { return 1.0f; }
    virtual int32_t GetAnimColumns() const { return 1; }
    virtual int32_t GetAnimRows() const { return 1; }
    // Cycle of the frame-animated texture sheet in ms.
    virtual int32_t GetAnimTime() const { return 0; }
    // The sub-materials walked by RenderObj::SetMaterialFlags after the material itself.
    virtual int32_t GetSubMaterialCount() const { return 0; }
    virtual const IMaterial* GetSubMaterial(int32_t i) const { (void)i; return nullptr; }
    // False when it cannot answer at once (its effects are still loading).
    virtual bool SelectEffect(int32_t nIndex, uint32_t uRenderFlags, ShaderEffect*& pEffect,
                              ShaderEffect*& pInstanced) = 0;
    // The largest projected size of a run of operations with this material, in pixels.
    virtual void RequestTextures(float fSize) { (void)fSize; }
    // Decal materials: four floats of texture scale and offset; null for others.
    virtual const float* GetDecalScaleOffset() const { return nullptr; }
};

struct DrawParams
{
    int32_t hVertexBuffer = -1;
    int32_t hIndexBuffer = -1;
    int32_t hVertexFormat = -1;
    int32_t nVertexOffset = 0;
    int32_t nVertexCount = 0;
    int32_t nVertexStride = 0;
    int32_t nFirstIndex = 0;
    int32_t nIndexCount = 0;
};

enum : int32_t
{
    eiForward = 0,
    eiDeferred = 1,
    eiShadow = 2,
    eiBackFaces = 3,
    eiConstruction = 4,
    eiMarkedVolume = 5,
    nEffectIndexes = 6,
};

// Operations live in the render category of the object pool, like their owners: a new-expression
// gives null when the pool is spent.
class IRenderOp : public Kesh::ObjectPoolAllocated<Kesh::poolRender>
{
public:
    // Drops the op's queued effect selections: the render thread would make them on freed memory.
    virtual ~IRenderOp();
    virtual void Draw(ShaderEffect* pEffect, float fFade) { (void)pEffect, (void)fFade; }
    virtual void BindMaterial(ShaderEffect* pEffect) { (void)pEffect; }
    // The owner's per-object values go into the instance arrays.
    virtual void AppendInstance(const Matrix4x4& mWorld, ShaderEffect* pEffect, float fFade);
    virtual void GetDrawParams(DrawParams& out) = 0;
    virtual const float* GetDimensions() { return nullptr; }
    virtual void SetMaterial(IMaterial* pMaterial, uint32_t uRenderFlags);
    virtual void SelectEffect(int32_t nIndex, uint32_t uRenderFlags);
    virtual void UpdatePassEffects(uint32_t uRenderFlags, uint32_t uForce);
    virtual int32_t GetBlendKind() { return m_pMaterial ? m_pMaterial->GetBlendMode() : 0; }
    // Copies the name (empty without a material); returns the position behind its zero.
    virtual char* GetMaterialName(char* pOut, size_t uSize);

    ShaderEffect* m_apEffects[nEffectIndexes] = {};
    ShaderEffect* m_apInstanced[nEffectIndexes] = {};
    uint32_t m_auStateKeys[nEffectIndexes] = {};
    RenderObj* m_pOwner = nullptr;
    IMaterial* m_pMaterial = nullptr;
    uint32_t m_uSeenFlags = 0;
    uint32_t m_uOpFlags = 0x208;
    uint32_t m_uGeometryKey = 0;
    uint32_t m_uShadowState = 0;
    uint32_t m_uMainState = 0;
    uint8_t m_uParameterSwitch = 0;
};

// The effect's program sort id (below 0x8000); 0 for none.
uint32_t GetEffectSortId(const ShaderEffect* pEffect);

struct RenderQueueEntry
{
    uint32_t uFlags = 0;
    float fFade = 1.0f;
    ShaderEffect* pEffect = nullptr;
    IRenderOp* pOp = nullptr;
    int32_t nDistance = 0;
    ShaderEffect* pInstanced = nullptr;
    uint64_t uSortKey = 0;
};

inline constexpr uint32_t uInstancedRun = 0x10000;
inline constexpr int32_t nStagingCapacity = 128;
inline constexpr int32_t nMaxInstances = 192;

// One building thread's entries, added without a lock: entry i goes to pass anPasses[i]. The
// entries lie side by side so that a flush can copy a run of one pass as a block.
struct StagingOps
{
    int32_t anPasses[nStagingCapacity];
    RenderQueueEntry aEntries[nStagingCapacity];
    int32_t nCount = 0;
};

struct GroupedStaging;

class RenderQueue
{
public:
    class TROPBucket final : public Tamb::Task
    {
    public:
        void Run() override;
        void Sort();
        void MarkRuns();
        std::vector<RenderQueueEntry> m_aEntries;
        int32_t m_nPass = 0;
    };

    static RenderQueue* Create();
    static void Destroy(RenderQueue* pQueue);

    void Reset();
    void SetViewKind(int32_t nKind) { m_nViewKind = nKind; }
    void SetDeferred(int32_t nOn) { m_bDeferred = uint8_t(nOn); }
    void AddOp(StagingOps& staging, float fDistance, IRenderOp* pOp, uint32_t uSubmitFlags, float fFade);
    void StageOp(StagingOps& staging, RenderQueueEntry& entry, int32_t nPass, int32_t nEffectIndex);
    void FlushStagingOps(StagingOps& staging);
    void FlushStagingOpsLocked(StagingOps& staging);
    void ScheduleSorts(Tamb::Task* pViewTask);
    void DrawPass(int32_t nPass);
    void DrawOps(TROPBucket& bucket, int32_t nMode, int32_t nPass);
    int32_t GetPass3Count() const { return int32_t(m_aBuckets[3].m_aEntries.size()); }
    static void ApplyStateChanges(uint32_t uChanged, uint32_t uState, float fBiasScale);
    static void BindGeometry(const DrawParams& params);
    static bool CreateInstanceBuffer();
    static void DestroyInstanceBuffer();
    static int32_t GetInstanceBuffer();

    // Passes 0 to 6, then passes 7 and 8 of the given parity.
    TROPBucket& GetBucket(int32_t nPass, int32_t nParity);

    TROPBucket m_aBuckets[7];
    TROPBucket m_aParityBuckets[4]; // parity 0: passes 7, 8; parity 1: passes 7, 8
    std::atomic<int64_t> m_nCount{0};
    int32_t m_nViewKind = -1;
    uint8_t m_bDeferred = 0;
    float m_fDepthBiasScale = 1.0f;
    float m_fTextureScale = 1.0f;

private:
    void AppendLocked(int32_t nPass, const RenderQueueEntry& entry);
    void AppendGroupedLocked(const GroupedStaging& grouped, int32_t nCount);
};

// The instance cap: "vell.MaxInstanceCap" kept within 1..192 (the renderer sets it at start).
int32_t GetInstanceCap();
void SetInstanceCap(int32_t nCap);

// Shadow-bias table entries (depth-bias presets n >= 1 select entry n - 1).
struct ShadowBiasEntry
{
    float fBias = 0.0f;      // constant, times the queue's depth-bias scale
    float fSlopeBias = 0.0f; // slope-scaled
    int32_t nCullMode = 0;
};
void SetShadowBiasTable(const ShadowBiasEntry* pEntries, int32_t nCount);
const ShadowBiasEntry& GetShadowBias(int32_t nIndex);

// The width in pixels the texture requests of a draw are measured against.
void SetTextureRequestWidth(float fWidth);

} // namespace Vell
