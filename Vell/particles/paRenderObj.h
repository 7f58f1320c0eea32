// The render object of a game object that shows a particle system: its own copy of the
// system's definition, the particle array and the render operations that draw it. Each frame's
// update simulates the system up to the frame's time in fixed steps and refreshes the bounds;
// the submission on the same thread builds the geometry and queues one operation per render
// group and facing kind.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "Tamb/base/memPages.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/math/mathFloat.h"
#include "Vell/particles/paParticle.h"
#include "Vell/particles/paSystemDef.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/scene/reRenderQueue.h"

namespace Kesh {
struct GameObject;
}

namespace Vell {

namespace Particles {
class Behavior;
struct EmitterSettings;

// The slot array's allocator: a large array gets huge pages before its first touch, so the
// passes over every slot do not miss the TLB every few records.
template <class T>
struct SlotAllocator
{
    using value_type = T;
    static constexpr size_t nLarge = size_t(4) << 20;
    static constexpr std::align_val_t nPageAlign{size_t(2) << 20};

    SlotAllocator() = default;
    template <class U>
    SlotAllocator(const SlotAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        const size_t nBytes = n * sizeof(T);
        if (nBytes < nLarge)
            return static_cast<T*>(::operator new(nBytes));
        void* p = ::operator new(nBytes, nPageAlign);
        Tamb::AdviseHugePages(p, nBytes);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (n * sizeof(T) < nLarge)
            ::operator delete(p);
        else
            ::operator delete(p, nPageAlign);
    }
    friend bool operator==(const SlotAllocator&, const SlotAllocator&) noexcept { return true; }
};

using SlotArray = std::vector<Particle, SlotAllocator<Particle>>;
} // namespace Particles
struct ParticleVertex;
struct DecalVertex;
struct ParticleSortRecord;

// The most slots a live system keeps; births past it do not happen (their emitter gets them
// back as deaths).
inline constexpr int32_t nMaxSystemParticles = 1 << 18;
// The most steps one update runs; a longer gap (a long presimulation) starts that many steps
// before the frame's time, as the catch-up after a pause does.
inline constexpr int32_t nMaxStepsPerUpdate = 10000;

class ParRenderObj final : public RenderObj, public ParticleSystemDef
{
public:
    // Draws the camera-facing particles (kind 0) or those with a facing direction (kind 1) of
    // one render group through "Particle.fx".
    class ParRenderOp final : public IRenderOp
    {
    public:
        ParRenderOp();
        ~ParRenderOp() override;
        void Init(ParRenderObj* pOwner, int32_t nGroup, int32_t nFaceNormal);
        void Draw(ShaderEffect* pEffect, float fFade) override;
        void GetDrawParams(DrawParams& out) override;
        void SelectEffect(int32_t nIndex, uint32_t uRenderFlags) override;
        void UpdatePassEffects(uint32_t uRenderFlags, uint32_t uForce) override;
        int32_t GetBlendKind() override;
        // Writes this operation's vertices at the cursors (each advanced past what it wrote).
        void BuildOpGeometry(const Matrix4x4& mWorld, const ParticleSortRecord* pSort, int32_t nSorted,
                             ParticleVertex*& pParticleCursor, DecalVertex*& pDecalCursor);
        bool IsDecal() const { return (m_uFlags & 0x1000u) != 0; }
        // Decal prisms of a face-normal operation: projected into the G-buffer in the deferred
        // lighting's decal pass.
        bool IsDeferredDecal() const { return (m_uFlags & 0x1080u) == 0x1080u; }
        // The box matrix of a parity: box coordinates (stored / 32767 in -1..1) to object or world space.
        void GetBoxMatrix(int32_t nParity, Matrix4x4& out) const;

        ParRenderObj* m_pObj = nullptr;
        // Per frame parity: the first quad in the frame's arrays (-1: nothing to draw) and the count.
        int32_t m_anFirstQuad[2] = {-1, -1};
        float m_avBoxCenter[2][3] = {};
        float m_avBoxHalf[2][3] = {};
        int32_t m_anQuads[2] = {0, 0};
        float m_afMaxParticleSize[2] = {};
        int32_t m_nGroup = 0;
        int32_t m_nFaceNormal = 0;
        int32_t* m_pTextures = nullptr;
        int32_t m_nTextures = 0;
        int32_t m_nDiffuse = -1;
        int32_t m_nNormalMap = -1;
        int32_t m_nSrcBlend = 0;
        int32_t m_nDstBlend = 0;
        float m_fTexturePriority = 0.0f;
        float m_fDrawingOrderBias = 0.0f;
        float m_fIceFactor = 0.0f;
        Particles::EmitterSettings* m_pSettings = nullptr;
        uint32_t m_uFlags = 0;
        StrID m_Defines;
        uint64_t m_uMaterialFlags = 0;
    };

    // For a game object with the particle flag whose attachment names a known system; null
    // otherwise. The definition is looked up and copied under the definition lock.
    static RenderObj* Create(Kesh::GameObject* pObject);
    // A live system of a definition, for an object or none; the caller holds the definition
    // lock when the definition is in the map. Null when out of memory.
    static ParRenderObj* CreateFor(Kesh::GameObject* pObject, const ParticleSystemDef& def);
    ~ParRenderObj() override;

    bool Update(int32_t nTime, uint32_t uUpdateFlags) override;
    void Submit(RenderQueue& queue, StagingOps& staging, uint32_t uSubmitFlags, float fFade) override;
    bool GetLocalBoundingSphere(float* pSphere) override;
    bool GetLocalBoundingBox(float* pBox) override;
    // A live particle is a quad; any thread reads the count of the last simulation.
    int32_t GetNumVertices() override { return 4 * LiveCount(); }
    int32_t GetNumTriangles() override { return 2 * LiveCount(); }
    int32_t LiveCount() const { return std::atomic_ref<const int32_t>(m_nLiveCount).load(std::memory_order_relaxed); }

    // False when particles are switched off, nothing can be drawn, or the thread did not run
    // this update (a second submission of one update too).
    bool SubmitOps(RenderQueue& queue, StagingOps& staging, uint32_t uSubmitFlags, float fFade);
    bool CreateRenderOps();
    // Turns the live particles into vertices in the frame's arrays once per update (the
    // operations' ranges of the build parity); false when nothing was built.
    bool BuildGeometry();
    // Fills and sorts the records (at most the frame's capacity); returns their count.
    int32_t SortParticles(std::vector<ParticleSortRecord>& out, bool bFallingSlots) const;

    // Advances to the frame-clock time; flags bit 0 restarts the clock from the start word.
    void Simulate(int32_t nTime, uint32_t uFlags);
    uint32_t AgeParticles(Particles::Particle* pParticles, int32_t nCount, int32_t nStepTime, float fStepSeconds);
    uint32_t SpawnParticles(int32_t nStepTime);
    // True when a behaviour of the list ran.
    bool RunBehaviorList(Particles::Particle* pParticles, int32_t nCount, int32_t nStepTime,
                         const std::vector<Particles::Behavior*>& list, uint32_t uBins);
    void SetBehaviorTransforms(int32_t nStepsDue);
    void ResetMovedEmitters();
    // The attachment's start word (0 without an object or attachment).
    uint32_t GetStartWord() const;
    // Recomputes the object-space bounds from the space boxes and the build parity's transform.
    void UpdateBounds();

    uint32_t m_nUpdateThread = 0;
    std::vector<Particles::Behavior*> m_aEmitters;
    std::vector<Particles::Behavior*> m_aBirthBehaviors;
    std::vector<Particles::Behavior*> m_aStepBehaviors;
    std::vector<Particles::Behavior*> m_aLastStepBehaviors;
    std::vector<Particles::Behavior*> m_aFrameBehaviors;
    std::vector<Particles::Behavior*> m_aMovers;
    int32_t m_nLiveCount = 0;
    float m_vSphereCenter[3] = {};
    float m_fSphereRadius = 0.0f;
    float m_vBoxMin[3] = {};
    float m_vBoxMax[3] = {};
    Particles::SlotArray m_aParticles;
    int32_t m_nStartTime = 0;
    int32_t m_nSimTime = 0;
    float m_vViewDir[4] = {};
    float m_aSpaceBox[2][6] = {};
    float m_fSpaceMaxSize[2] = {};
    // Updates whose space boxes took a pass of their own over the slots; the others had them
    // folded into their last ageing.
    uint32_t m_nFullBoxPasses = 0;
    uint32_t m_uMoverBins = 0;

    // The matrices of the last SetBehaviorTransforms, for behaviours that need them later.
    Matrix4x4 m_mWorld = {};
    Matrix4x4 m_mInvWorld = {};
    Matrix4x4 m_mView = {};
    // Stands in for the renderer's view matrix when set (tools and tests without a renderer).
    const Matrix4x4* m_pViewOverride = nullptr;

private:
    explicit ParRenderObj(Kesh::GameObject* pObject);
    // bFoldBoxes: the update's last step, whose ageing folds the space boxes.
    void Step(int32_t nStepTime, const std::vector<Particles::Behavior*>& list, bool bFoldBoxes);
    void RebuildSpaceBoxes();
    // The ageing of the own array that also folds the space boxes over the slots it keeps alive.
    uint32_t AgeAndFoldBoxes(int32_t nStepTime, float fStepSeconds);
    // Completes the fold over the listed free slots and those past them as the births left
    // them; false when only a full pass gives the boxes exactly.
    bool FoldFreeSlots();
    uint32_t SpawnIntoFreeSlots(int32_t nStepTime);

    // The free slots the last ageing of the own array found, in order, up to m_nFreeSlotsEnd.
    std::vector<int32_t> m_aFreeSlots;
    size_t m_nFreeSlotsEnd = 0;

    // The space boxes of the slots kept alive by the last ageing (see AgeAndFoldBoxes).
    struct SpaceFold
    {
        float aBox[2][6] = {};
        float aMaxSize[2] = {};
        // The first live slot of the space with a positive size (-1: none yet); a free slot
        // before it with a positive size would have started the box instead.
        int32_t anFirst[2] = {-1, -1};
        bool abSeen[2] = {};
        int32_t nLive = 0;
        // Folded and nothing since could have moved a particle outside the listed slots.
        bool bPending = false;
    };
    SpaceFold m_Fold;
};

namespace Particles {
// The space boxes over a slot array in slot order, free slots too: each space's box spans its
// slots from the first with a positive size on (until then every slot of the space starts it
// afresh), with the largest size of its slots; a space without slots keeps its box and gets
// size 0. Returns the number of live slots.
int32_t BuildSpaceBoxes(const Particle* pParticles, size_t nCount, float aBox[2][6], float aMaxSize[2]);
} // namespace Particles

// The identity of the calling thread as the update records it (never 0).
uint32_t GetParticleThreadId();
// Installs the particle library and the particle render object's maker.
void InstallParticles();

} // namespace Vell
