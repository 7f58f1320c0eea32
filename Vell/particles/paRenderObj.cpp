/*
 * Runs one live particle system from its creation to the render queue. Create copies a definition
 * and files its behaviours into lists by when they run. Update turns elapsed time into fixed
 * steps, which move emitters, age particles, put births into free slots and run behaviours over
 * one flat array. The bounds come from two boxes, one per space, either folded during the last
 * ageing or rebuilt by a full pass; both ways have to agree exactly. Submit builds the geometry on
 * the thread that ran the update, so it needs an Update before it.
 */
#include "Vell/particles/paRenderObj.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include <emmintrin.h>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objParticles.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathTransform.h"
#include "Vell/device/reEngineState.h"
#include "Vell/particles/paBehavior.h"
#include "Vell/particles/paEmitter.h"
#include "Vell/particles/paTrail.h"

namespace Vell {

using Particles::Behavior;
using Particles::Particle;

namespace {

// The start word packs two things: the low 31 bits are the start time, the top bit marks the
// system's emitters as important. 0x80000064 means a start at 100 with the mark set.
constexpr uint32_t uStartTimeMask = 0x7fffffffu;
constexpr uint32_t uImportantMark = 0x80000000u;
// Bit in the attachment's m_uFlags that asks the next Update to apply the dynamic values again.
constexpr uint32_t uDynamicChanged = 1;
// The dynamic values: word 0 is the start word, words 1 to 11 the values.
constexpr int32_t nAttachmentWords = 12;

// Null unless the object carries cfParticles, so the custom data of other classes is not read as a
// particle attachment. Callers treat null as having no start word and no dynamic values.
Kesh::CustomData* AttachmentOf(Kesh::GameObject* o)
{
    return o && (o->m_uClassFlags & Kesh::cfParticles) ? o->GetCustomData() : nullptr;
}

// Times are computed in 64 bits and saturate here; a plain cast would wrap a far future time into
// a negative one.
int32_t ClampToInt32(int64_t n)
{
    return int32_t(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

void IdentityMatrix(Matrix4x4& m)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = r == c ? 1.0f : 0.0f;
}

// A row vector through a 4x4 matrix (w = 1).
void TransformPoint(const Matrix4x4& m, const float* p, float* out)
{
    // The translation sits in row 3 and the fourth column is ignored, so this fits affine
    // matrices, not projections.
    for (int c = 0; c < 3; ++c)
        out[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c];
}

// Starts at 1 because SubmitOps writes 0 into m_nUpdateThread to mean that no update is waiting.
std::atomic<uint32_t> s_uNextThreadId{1};

// The object layer's door into this code: it knows render objects only as void pointers, and each
// query here accepts null or a render object of another kind.
class ParticleLibrary final : public Kesh::IParticleLibrary
{
public:
    bool FindParticleSystem(const StrID& id, Kesh::ParticleSystemInfo& out) override
    {
        // Held while the fields are read, since a reload may free the definition. When the name is
        // not found, out stays untouched.
        std::lock_guard<std::recursive_mutex> lock(ParticleSystemDef::GetLock());
        const ParticleSystemDef* d = ParticleSystemDef::Find(id);
        if (!d)
            return false;
        out.nDuration = d->m_nDuration;
        out.bEternal = (d->m_uFlags & pdfEternal) != 0;
        out.bVanish = (d->m_uFlags & pdfVanish) != 0;
        out.bGameTime = (d->m_uFlags & pdfGameTimeAnimated) != 0;
        return true;
    }
    bool IsParticleRenderObj(void* p) override { return Of(p) != nullptr; }
    bool HasEmitterInstances(void* p) override
    {
        const ParRenderObj* r = Of(p);
        return r && !r->m_aEmitters.empty();
    }
    void StopEmitters(void* p) override
    {
        // Only births stop: SpawnIntoFreeSlots tests this bit at each step, while living particles
        // go on ageing until their lifetime ends. The atomic access allows the call to come from
        // another thread than the simulation's.
        if (ParRenderObj* r = Of(p))
            std::atomic_ref<uint32_t>(r->m_uFlags).fetch_and(~uint32_t(pdfEmitting), std::memory_order_relaxed);
    }
    bool GetFrameTime(bool bGameTime, int32_t& nTime) override
    {
        EngineState* e = GetEngineState();
        if (!e)
            return false;
        const int32_t b = g_nBuildParity.load(std::memory_order_relaxed) & 1;
        // Entries 0 and 1 are the game clock by parity, 2 and 3 the other clock. Parity 1 without
        // bGameTime reads entry 3.
        nTime = int32_t(std::atomic_ref<uint32_t>(e->m_aTimes[bGameTime ? b : 2 + b]).load(std::memory_order_relaxed));
        return true;
    }

private:
    // The pointer must have been made from a RenderObj pointer, as the static cast relies on that
    // address; the dynamic cast then gives null for render objects that are not particle systems.
    static ParRenderObj* Of(void* p) { return p ? dynamic_cast<ParRenderObj*>(static_cast<RenderObj*>(p)) : nullptr; }
};

ParticleLibrary s_Library;

} // namespace

// The id is drawn at a thread's first call and stays the same for that thread afterwards.
uint32_t GetParticleThreadId()
{
    thread_local const uint32_t t_uId = s_uNextThreadId.fetch_add(1, std::memory_order_relaxed);
    return t_uId;
}

// The library keeps the address of a static object, so nothing has to be released.
void InstallParticles()
{
    Kesh::SetParticleLibrary(&s_Library);
    SetSpecialRenderObjFactory(sroParticles, &ParRenderObj::Create);
    InstallTrails();
}

// ---- life ------------------------------------------------------------------------------------

ParRenderObj::ParRenderObj(Kesh::GameObject* pObject) : RenderObj(pObject)
{
    m_uRenderFlags = (m_uRenderFlags | 0x3u) & ~0xCu;
    // Infinity here means that no update is waiting for its geometry; Update replaces it with a
    // real direction and SubmitOps puts it back.
    m_vViewDir[0] = std::numeric_limits<float>::infinity();
    m_aParticles.reserve(32);
    IdentityMatrix(m_mWorld);
    IdentityMatrix(m_mInvWorld);
    IdentityMatrix(m_mView);
    if (!pObject)
        for (Transform& t : m_aTransforms)
            t.SetPosition(0.0f, 0.0f, 0.0f);
}

ParRenderObj::~ParRenderObj()
{
    // The array was allocated as ParRenderOp and has to be deleted through that type. The base is
    // then told that it has no operations, so it cannot reach the freed ones.
    delete[] static_cast<ParRenderOp*>(m_pOps);
    SetOps(nullptr, 0, 0);
}

// Returns null for an object without a particle attachment, with an empty system name or with a
// name that has no definition.
RenderObj* ParRenderObj::Create(Kesh::GameObject* o)
{
    Kesh::CustomData* c = AttachmentOf(o);
    if (!c || c->m_Name.IsEmpty())
        return nullptr;
    // A reload may free the definition: it is copied before the lock is let go.
    std::lock_guard<std::recursive_mutex> lock(GetLock());
    const ParticleSystemDef* d = Find(c->m_Name);
    return d ? CreateFor(o, *d) : nullptr;
}

ParRenderObj* ParRenderObj::CreateFor(Kesh::GameObject* o, const ParticleSystemDef& def)
{
    auto* r = new ParRenderObj(o);
    if (!r)
        return nullptr;
    // The new object holds the definition's own values, and an earlier Update may have cleared the
    // mark. Setting it again makes the first Update apply the attachment's values.
    if (Kesh::CustomData* c = AttachmentOf(o))
        std::atomic_ref<uint32_t>(c->m_uFlags).fetch_or(uDynamicChanged, std::memory_order_relaxed);
    if (!r->CopyFrom(def) || !r->CreateRenderOps())
    {
        // The link to the object is cut before the half-built instance is destroyed.
        r->m_pObject.store(nullptr);
        delete r;
        return nullptr;
    }
    return r;
}

// Call it once, after CopyFrom: the lists below are filled by appending from m_aBehaviors, so a
// second call would enter each behaviour twice. They hold the same pointers as m_aBehaviors, not
// copies.
bool ParRenderObj::CreateRenderOps()
{
    const int64_t nOps = 2 * int64_t(m_nRenderGroups);
    if (nOps > 0)
    {
        ParRenderOp* pOps = new ParRenderOp[size_t(nOps)];
        if (!pOps)
            return false;
        SetOps(pOps, nOps, sizeof(ParRenderOp));
        // Two operations per render group, side by side. Three groups give six operations, and
        // operation 5 is group 2 with second index 1.
        for (int64_t i = 0; i < nOps; ++i)
            pOps[i].Init(this, int32_t(i / 2), int32_t(i & 1));
    }
    // These two bits are derived from the emitters: one sorted blending emitter sets the first,
    // one ribbon emitter the second. Values copied with the definition are dropped first.
    m_uFlags &= ~uint32_t(pdfSortBlended | pdfRibbons);
    for (Behavior* b : m_aBehaviors)
    {
        const uint32_t k = b->m_uKindFlags;
        if (k & Particles::bkEmitter)
        {
            m_aEmitters.push_back(b);
            if (const Particles::EmitterSettings* s = b->GetEmitterSettings())
            {
                if ((s->m_nShader == Particles::epsBlend || s->m_nShader == Particles::epsBlendAdd) &&
                    (s->m_uRenderFlags & Particles::erfSort))
                    m_uFlags |= pdfSortBlended;
                if (s->m_nGeometryBuilding == Particles::egbRibbon)
                    m_uFlags |= pdfRibbons;
            }
        }
        if (k & Particles::bkBirth)
            m_aBirthBehaviors.push_back(b);
        if (k & Particles::bkEveryStep)
            m_aStepBehaviors.push_back(b);
        // The last step runs this list instead of m_aStepBehaviors, so behaviours of every step
        // must be in both. In an update of four steps they run four times, those marked bkLastStep
        // alone run once.
        if (k & (Particles::bkLastStep | Particles::bkEveryStep))
            m_aLastStepBehaviors.push_back(b);
        if (k & Particles::bkEveryFrame)
            m_aFrameBehaviors.push_back(b);
        if (k & Particles::bkEmitterMover)
        {
            m_aMovers.push_back(b);
            // Collects the bins that movers act on, so that ResetMovedEmitters can leave other
            // emitters alone.
            m_uMoverBins |= b->m_uBins;
        }
    }
    // Drawn once per instance and added to the start time at each restart, so systems started
    // together need not run in step.
    m_nStartOffset = m_nRandStartTime > 0 ? Particles::RandomMod(m_nRandStartTime) : 0;
    return true;
}

// ---- the frame -------------------------------------------------------------------------------

uint32_t ParRenderObj::GetStartWord() const
{
    const Kesh::CustomData* c = AttachmentOf(m_pObject.load(std::memory_order_acquire));
    // Without an attachment the word is 0: start time 0 and not important.
    return c ? std::atomic_ref<const uint32_t>(c->m_Words[0]).load(std::memory_order_relaxed) : 0;
}

// Returns true when the base class has already dealt with the update, and then nothing is
// simulated; false after a full simulation or when the object is gone.
bool ParRenderObj::Update(int32_t nTime, uint32_t uUpdateFlags)
{
    Kesh::GameObject* o = m_pObject.load(std::memory_order_acquire);
    if (!o)
        return false;
    // Remembered for SubmitOps, which builds geometry only on the thread that updated the system.
    m_nUpdateThread = GetParticleThreadId();
    if (RenderObj::Update(nTime, uUpdateFlags))
        return true;
    if (Kesh::CustomData* c = AttachmentOf(o))
    {
        std::atomic_ref<uint32_t> flags(c->m_uFlags);
        if (flags.load(std::memory_order_relaxed) & uDynamicChanged)
        {
            // The mark is cleared before the words are read. A writer that changes a value and
            // marks it during the copy leaves the mark set, and the next Update picks the value
            // up; clearing afterwards could lose that change.
            flags.fetch_and(~uDynamicChanged, std::memory_order_relaxed);
            uint32_t aWords[nAttachmentWords];
            for (int32_t i = 0; i < nAttachmentWords; ++i)
                aWords[i] = std::atomic_ref<uint32_t>(c->m_Words[i]).load(std::memory_order_relaxed);
            // Applied before Simulate, so the steps of this update already use the new values. The
            // words live on the stack and the view of them must not outlive this call.
            ApplyDynamicParams(Particles::DynamicValues{aWords, nAttachmentWords});
        }
    }
    Simulate(nTime, uUpdateFlags);
    UpdateBounds();
    // The geometry of this update is not built yet.
    const EngineState* e = GetEngineState();
    const Matrix4x4* V = e ? e->GetBuildViewMatrix() : nullptr;
    if (!V)
        V = m_pViewOverride;
    if (V)
    {
        // With row vectors, column 2 of the view matrix is the view's depth axis in world space.
        // The fallback without a matrix is what an identity view would give.
        m_vViewDir[0] = V->m[0][2];
        m_vViewDir[1] = V->m[1][2];
        m_vViewDir[2] = V->m[2][2];
    }
    else
    {
        m_vViewDir[0] = m_vViewDir[1] = 0.0f;
        m_vViewDir[2] = 1.0f;
    }
    m_vViewDir[3] = 0.0f;
    return false;
}

// Joins the two space boxes into one object-space box and a sphere around it. A space whose
// largest size is 0 adds nothing; if both are 0, box and sphere shrink to the object's origin.
void ParRenderObj::UpdateBounds()
{
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    const Transform& t = m_aTransforms[p];
    const float s = (m_uFlags & pdfScaleWithObject) ? t.m_fScale : 1.0f;
    float lo[3] = {}, hi[3] = {};
    bool bAny = false;
    // Index 1 is the world-space box, index 0 the object-space one, matching pfWorldSpace in the
    // particle.
    if (m_fSpaceMaxSize[1] != 0.0f)
    {
        // The world-space box, grown by the particles' size, as an object-space box.
        const float g = 0.75f * m_fSpaceMaxSize[1] * s;
        Matrix4x4 inv;
        t.GetInverseMatrix(&inv, false);
        const float* b = m_aSpaceBox[1];
        for (int k = 0; k < 8; ++k)
        {
            // Bits 0, 1 and 2 of k choose the high or low side in x, y and z. All eight corners
            // are needed, because after a rotation any of them can become an extreme.
            const float corner[3] = {(k & 1) ? b[3] + g : b[0] - g, (k & 2) ? b[4] + g : b[1] - g,
                                     (k & 4) ? b[5] + g : b[2] - g};
            float q[3];
            TransformPoint(inv, corner, q);
            for (int c = 0; c < 3; ++c)
            {
                lo[c] = bAny ? std::min(lo[c], q[c]) : q[c];
                hi[c] = bAny ? std::max(hi[c], q[c]) : q[c];
            }
            bAny = true;
        }
    }
    if (m_fSpaceMaxSize[0] != 0.0f)
    {
        const float g = 0.75f * m_fSpaceMaxSize[0] * s;
        const float* b = m_aSpaceBox[0];
        for (int c = 0; c < 3; ++c)
        {
            lo[c] = bAny ? std::min(lo[c], b[c] - g) : b[c] - g;
            hi[c] = bAny ? std::max(hi[c], b[3 + c] + g) : b[3 + c] + g;
        }
        bAny = true;
    }
    // The sphere is centred in the box and its radius is half the diagonal. A box of 2 by 2 by 1
    // has the diagonal 3 and so the radius 1.5.
    float d2 = 0.0f;
    for (int c = 0; c < 3; ++c)
    {
        m_vBoxMin[c] = lo[c];
        m_vBoxMax[c] = hi[c];
        m_vSphereCenter[c] = (lo[c] + hi[c]) * 0.5f;
        d2 += (hi[c] - lo[c]) * (hi[c] - lo[c]);
    }
    m_fSphereRadius = 0.5f * std::sqrt(d2);
    GetWorldBoundingSphere(p);
}

bool ParRenderObj::GetLocalBoundingSphere(float* pSphere)
{
    std::memcpy(pSphere, m_vSphereCenter, sizeof m_vSphereCenter);
    pSphere[3] = m_fSphereRadius;
    return true;
}

// pBox takes six floats, the minimum followed by the maximum.
bool ParRenderObj::GetLocalBoundingBox(float* pBox)
{
    std::memcpy(pBox, m_vBoxMin, sizeof m_vBoxMin);
    std::memcpy(pBox + 3, m_vBoxMax, sizeof m_vBoxMax);
    return true;
}

void ParRenderObj::Submit(RenderQueue& queue, StagingOps& staging, uint32_t uSubmitFlags, float fFade)
{
    SubmitOps(queue, staging, uSubmitFlags, fFade);
}

// False means nothing was attempted: particles are switched off, there are no operations, or this
// thread has no update waiting. True is returned even if the build yields no geometry.
bool ParRenderObj::SubmitOps(RenderQueue& queue, StagingOps& staging, uint32_t uSubmitFlags, float fFade)
{
    if (Kesh::Vars::vell_RenderParticles.m_nValue == 0 || m_nOps <= 0)
        return false;
    if (m_nUpdateThread != GetParticleThreadId())
        return false;
    // Uses up the update: a second submit before the next Update fails the thread test above and
    // does not build the same geometry twice.
    m_nUpdateThread = 0;
    m_vViewDir[0] = std::numeric_limits<float>::infinity();
    const bool bBuilt = BuildGeometry();
    if (!bBuilt)
        return true;
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    for (int64_t i = 0; i < m_nOps; ++i)
    {
        auto* op = static_cast<ParRenderOp*>(GetOp(i));
        // A first quad of -1 marks an operation that has no quads in this parity. Deferred decals
        // go only into a queue that is itself deferred.
        if (op->m_anFirstQuad[p] == -1 || (op->IsDeferredDecal() && !queue.m_bDeferred))
            continue;
        // The operation's bias is added as it is, the system's in thousandths: an m_fDistanceBias
        // of 2500 moves the sort distance by 2.5.
        queue.AddOp(staging, m_fCameraDistance + op->m_fDrawingOrderBias + m_fDistanceBias / 1000.0f, op, uSubmitFlags, fFade);
    }
    return true;
}

// ---- the simulation --------------------------------------------------------------------------

void ParRenderObj::Simulate(int32_t nTime, uint32_t uFlags)
{
    // m_nSpeedUp is in thousandths, so 1000 is normal speed. Step length d is in simulation
    // milliseconds: 1000 at 30 steps a second gives 33, and double speed gives 66, which keeps the
    // number of steps per real second about the same.
    const int64_t nSpeedUp = m_nSpeedUp;
    // A step of less than a millisecond would never end the loop below.
    const int64_t d = std::max<int64_t>(1, nSpeedUp / std::max(m_nSimulFps, 1));
    int64_t nFirst;
    // Bit 0 restarts the clock. The first step then falls on the current time itself, while
    // otherwise it lies one step after the last one simulated.
    if (uFlags & 1)
    {
        const uint32_t uWord = GetStartWord();
        m_nStartTime = ClampToInt32(int64_t(uWord & uStartTimeMask) + m_nStartOffset);
        for (Behavior* e : m_aEmitters)
        {
            if (uWord & uImportantMark)
                e->m_uKindFlags |= Particles::bkImportant;
            else
                e->m_uKindFlags &= ~uint32_t(Particles::bkImportant);
        }
        m_nSimTime = ClampToInt32((int64_t(nTime) - m_nStartTime) * nSpeedUp / 1000);
        nFirst = m_nSimTime;
    }
    else
        nFirst = int64_t(m_nSimTime) + d;
    const int64_t nPresim = m_nPresimTime;
    // The presimulation time moves the target ahead of the clock. With normal speed, time 1500,
    // start 1000 and 3000 of presimulation, a restart begins at 500 and T is 3500, so 3000 ms are
    // simulated at once.
    const int64_t T = std::clamp<int64_t>((int64_t(nTime) + nPresim - m_nStartTime) * nSpeedUp / 1000, INT32_MIN, INT32_MAX);
    // After a long pause only the last presimulation's worth of the gap is simulated.
    if (T - m_nSimTime > std::max<int64_t>(nPresim, 2000))
    {
        // The distance from the simulation time to the first step is kept across the jump. With
        // the time at 1000, d = 33, presimulation 3000 and T = 8000, the time becomes 5000 and the
        // first step 5033.
        const int64_t nOffset = nFirst - m_nSimTime;
        m_nSimTime = ClampToInt32(T - nPresim);
        nFirst = m_nSimTime + nOffset;
    }
    // Limits the work of one update by dropping the earliest steps in whole multiples of d. Were
    // the limit 10, with d = 33, a first step at 0 and T = 660, the first step would move to 363
    // and ten steps would remain, the last at 660.
    if (nFirst <= T && (T - nFirst) / d >= nMaxStepsPerUpdate)
        nFirst += ((T - nFirst) / d - (nMaxStepsPerUpdate - 1)) * d;
    // Behaviours need current matrices before any step or frame pass; if neither is coming, the
    // work is skipped.
    if (nFirst <= T || !m_aFrameBehaviors.empty())
        SetBehaviorTransforms(ClampToInt32(std::max<int64_t>(T - m_nSimTime, 0) / d));
    int64_t t = nFirst;
    m_Fold.bPending = false;
    // Stops one step short, so that the final step can run the last-step list and fold the boxes.
    // With d = 33, a first step at 133 and T = 200, the loop does 133 and 166 and the last step is
    // 199; the remaining millisecond carries over to the next update.
    while (t + d <= T)
    {
        Step(int32_t(t), m_aStepBehaviors, false);
        t += d;
    }
    if (t <= T)
    {
        m_nSimTime = int32_t(t);
        Step(m_nSimTime, m_aLastStepBehaviors, true);
    }
    // Frame behaviours run even when no step was due. Once one has run, it may have moved or
    // resized particles, so the folded boxes no longer count.
    if (!m_aParticles.empty() &&
        RunBehaviorList(m_aParticles.data(), int32_t(m_aParticles.size()), m_nSimTime, m_aFrameBehaviors, ~0u))
        m_Fold.bPending = false;
    if (m_Fold.bPending)
    {
        // A space that no slot has keeps its box, as in the full pass.
        for (int s = 0; s < 2; ++s)
        {
            if (m_Fold.abSeen[s])
                std::memcpy(m_aSpaceBox[s], m_Fold.aBox[s], sizeof m_aSpaceBox[s]);
            m_fSpaceMaxSize[s] = m_Fold.abSeen[s] ? m_Fold.aMaxSize[s] : 0.0f;
        }
        std::atomic_ref<int32_t>(m_nLiveCount).store(m_Fold.nLive, std::memory_order_relaxed);
        m_Fold.bPending = false;
    }
    else
    {
        // Taken when no step ran, when the array was empty at the last ageing, or when a behaviour
        // or the birth fold cancelled the pending boxes.
        ++m_nFullBoxPasses;
        RebuildSpaceBoxes();
    }
}

// The order matters: movers set the emitters up for this step, ageing lists the free slots, births
// use that list, and the behaviours then see survivors and newborns alike.
void ParRenderObj::Step(int32_t t, const std::vector<Behavior*>& list, bool bFoldBoxes)
{
    if (!m_aMovers.empty())
    {
        // Movement is reset first, so nothing from the previous step remains when the movers set
        // it.
        ResetMovedEmitters();
        for (Behavior* m : m_aMovers)
            m->AdvanceEmitters(this, t);
    }
    uint32_t uBins = 0;
    if (!m_aParticles.empty())
        uBins = bFoldBoxes ? AgeAndFoldBoxes(t, m_fStepTime)
                           : AgeParticles(m_aParticles.data(), int32_t(m_aParticles.size()), t, m_fStepTime);
    // The union of the bins of survivors and newborns; a behaviour that shares no bin with it is
    // skipped.
    uBins |= SpawnParticles(t);
    if (!m_aParticles.empty() && RunBehaviorList(m_aParticles.data(), int32_t(m_aParticles.size()), t, list, uBins))
        m_Fold.bPending = false;
}

// Moves and ages the living records and frees those whose lifetime is over. It returns the bins of
// the survivors. For an array other than the system's own no slots are listed, since births go
// only into m_aParticles.
uint32_t ParRenderObj::AgeParticles(Particle* pParticles, int32_t nCount, int32_t t, float fSeconds)
{
    // The free slots of the own array, in order, for the births of the same step.
    const bool bOwn = pParticles == m_aParticles.data() && size_t(std::max(nCount, 0)) == m_aParticles.size();
    m_aFreeSlots.clear();
    uint32_t uBins = 0;
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        const uint32_t uOwn = p.m_uBins;
        if (!uOwn)
        {
            if (bOwn)
                m_aFreeSlots.push_back(i);
            continue;
        }
        const int32_t nAge = ClampToInt32(int64_t(t) - p.m_nBirthTime);
        p.m_nAge = nAge;
        for (int c = 0; c < 3; ++c)
            p.m_vPos[c] += fSeconds * p.m_vVel[c];
        p.m_fAngle += fSeconds * p.m_fAngVel;
        if (nAge >= p.m_nLifetime)
        {
            // Clearing the bins is all that frees a slot; position, size and flags stay, and the
            // box passes still read them.
            p.m_uBins = 0;
            if (bOwn)
                m_aFreeSlots.push_back(i);
            // The emitter is told so that it can keep count of its living particles.
            if (p.m_nEmitter < m_aBehaviors.size())
                m_aBehaviors[p.m_nEmitter]->OnParticleDied();
        }
        else
            uBins |= uOwn;
    }
    // Below this index the list of free slots is complete; from it on, births have to look at the
    // records.
    m_nFreeSlotsEnd = bOwn ? size_t(nCount) : 0;
    return uBins;
}

uint32_t ParRenderObj::AgeAndFoldBoxes(int32_t t, float fSeconds)
{
    // AgeParticles on the own array, and the full pass's fold over the slots that stay alive,
    // while their lines are at hand. Free and dying slots are listed and folded after the births.
    // Four lanes at once: position and direction[0], velocity and size x, the two sizes. The
    // operands' order gives std::min/std::max exactly: minps(a, b) is a < b ? a : b.
    static_assert(offsetof(Particle, m_vDir) == offsetof(Particle, m_vPos) + 12);
    static_assert(offsetof(Particle, m_vVel) + 12 == offsetof(Particle, m_fSizeX));
    static_assert(offsetof(Particle, m_fSizeY) == offsetof(Particle, m_fSizeX) + 4 &&
                  offsetof(Particle, m_fAngle) == offsetof(Particle, m_fSizeX) + 8 &&
                  offsetof(Particle, m_fAngVel) == offsetof(Particle, m_fSizeX) + 12);
    Particle* a = m_aParticles.data();
    const int32_t n = int32_t(m_aParticles.size());
    m_aFreeSlots.clear();
    SpaceFold& f = m_Fold;
    f.anFirst[0] = f.anFirst[1] = -1;
    f.abSeen[0] = f.abSeen[1] = false;
    const __m128 vSeconds = _mm_set1_ps(fSeconds);
    // Per space: lowest and highest position, the largest size x and y (lanes 0, 1), and
    // whether the box has started (a slot with a positive size).
    __m128 aLo[2] = {_mm_setzero_ps(), _mm_setzero_ps()}, aHi[2] = {aLo[0], aLo[0]}, aSize[2] = {aLo[0], aLo[0]};
    bool abStarted[2] = {};
    int s = 0;
    __m128 lo = aLo[0], hi = aHi[0], size = aSize[0];
    bool bStarted = false;
    uint32_t uBins = 0;
    int32_t nLive = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        Particle& p = a[i];
        const uint32_t uOwn = p.m_uBins;
        if (!uOwn)
        {
            m_aFreeSlots.push_back(i);
            continue;
        }
        // ClampToInt32(t - birth): on overflow the difference has the sign of t.
        int32_t nAge;
        if (__builtin_sub_overflow(t, p.m_nBirthTime, &nAge)) [[unlikely]]
            nAge = t >= 0 ? INT32_MAX : INT32_MIN;
        p.m_nAge = nAge;
        const __m128 pos = _mm_loadu_ps(p.m_vPos);
        // Read before the angle is stored: a wide load over a fresh narrow store stalls.
        const __m128 sizes = _mm_loadu_ps(&p.m_fSizeX);
        // Lane 3 mixes direction[0] with size x and has no meaning; it is neither compared nor
        // stored, and the box drops it.
        const __m128 moved = _mm_add_ps(pos, _mm_mul_ps(vSeconds, _mm_loadu_ps(p.m_vVel)));
        // A resting particle's lines stay clean: only changed bits are stored. Lane 3 keeps
        // direction[0].
        if ((_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(moved), _mm_castps_si128(pos))) & 0xfff) != 0xfff)
        {
            // Puts together x, y and z of the moved position with the old lane 3. Storing moved
            // directly would overwrite direction[0], which follows the position in the record.
            const __m128 zd = _mm_shuffle_ps(moved, pos, _MM_SHUFFLE(3, 3, 2, 2));
            _mm_storeu_ps(p.m_vPos, _mm_shuffle_ps(moved, zd, _MM_SHUFFLE(2, 0, 1, 0)));
        }
        const float fAngle = p.m_fAngle + fSeconds * p.m_fAngVel;
        if (std::bit_cast<uint32_t>(fAngle) != std::bit_cast<uint32_t>(p.m_fAngle))
            p.m_fAngle = fAngle;
        if (nAge >= p.m_nLifetime)
        {
            p.m_uBins = 0;
            m_aFreeSlots.push_back(i);
            if (p.m_nEmitter < m_aBehaviors.size())
                m_aBehaviors[p.m_nEmitter]->OnParticleDied();
            continue;
        }
        uBins |= uOwn;
        ++nLive;
        const int ps = (p.m_uFlags & Particles::pfWorldSpace) ? 1 : 0;
        if (ps != s)
        {
            // Only the current space is held in registers. Changing over saves its state and loads
            // the other's, which is cheap as long as particles of one space lie together.
            aLo[s] = lo, aHi[s] = hi, aSize[s] = size, abStarted[s] = bStarted;
            s = ps;
            lo = aLo[s], hi = aHi[s], size = aSize[s], bStarted = abStarted[s];
        }
        if (bStarted)
        {
            lo = _mm_min_ps(moved, lo);
            hi = _mm_max_ps(moved, hi);
            size = _mm_max_ps(sizes, size);
            continue;
        }
        // Until a slot with a positive size, each slot starts the box afresh.
        f.abSeen[s] = true;
        lo = hi = moved;
        // The full pass restarts a box as long as its largest size is 0, so slots without a
        // positive size must do the same here. anFirst keeps the slot at which the box really
        // began.
        const float m = std::max({0.0f, p.m_fSizeX, p.m_fSizeY});
        size = _mm_set1_ps(m);
        if (m != 0.0f)
        {
            bStarted = true;
            f.anFirst[s] = i;
        }
    }
    // Saves the space that was still in registers when the loop ended; its results would otherwise
    // be missing below.
    aLo[s] = lo, aHi[s] = hi, aSize[s] = size;
    for (int k = 0; k < 2; ++k)
    {
        float v[3][4];
        _mm_storeu_ps(v[0], aLo[k]);
        _mm_storeu_ps(v[1], aHi[k]);
        _mm_storeu_ps(v[2], aSize[k]);
        for (int c = 0; c < 3; ++c)
        {
            f.aBox[k][c] = v[0][c];
            f.aBox[k][3 + c] = v[1][c];
        }
        // Both lanes started from the same positive size, so the larger is the running largest.
        f.aMaxSize[k] = std::max(v[2][0], v[2][1]);
    }
    // Counts survivors only so far; FoldFreeSlots adds the births.
    f.nLive = nLive;
    f.bPending = true;
    m_nFreeSlotsEnd = size_t(n);
    return uBins;
}

namespace {

// One more value into a folded minimum or maximum. The full pass keeps the first of equal
// values; only -0 against +0 tells which came first, and then the fold gives up.
bool FoldMin(float& lo, float v)
{
    if (v < lo)
        lo = v;
    else if (v == lo && std::signbit(v) != std::signbit(lo))
        return false;
    return true;
}

bool FoldMax(float& hi, float v)
{
    if (hi < v)
        hi = v;
    else if (v == hi && std::signbit(v) != std::signbit(hi))
        return false;
    return true;
}

} // namespace

// Brings the slots that ageing left out into the fold, including those still free, because the
// full pass counts their leftover positions and sizes too. False means that the result could
// differ from the full pass; m_Fold is then unchanged and the caller cancels it.
bool ParRenderObj::FoldFreeSlots()
{
    // On a copy, so that the slots' reads cannot alias the fold.
    SpaceFold f = m_Fold;
    const Particle* a = m_aParticles.data();
    const size_t n = m_aParticles.size();
    // The listed slots ascend (those the births trimmed off the end are gone), then the slots
    // past the ageing's end.
    size_t k = 0, nTail = m_nFreeSlotsEnd;
    for (;;)
    {
        size_t j;
        // Suppose ageing covered 100 slots and listed 40 and 90, and births then grew the array to
        // 102: the slots visited are 40, 90, 100 and 101.
        if (k < m_aFreeSlots.size() && size_t(m_aFreeSlots[k]) < n)
            j = size_t(m_aFreeSlots[k++]);
        else if (nTail < n)
            j = nTail++;
        else
            break;
        const Particle& p = a[j];
        f.nLive += p.m_uBins != 0;
        const int s = (p.m_uFlags & Particles::pfWorldSpace) ? 1 : 0;
        // No surviving slot began this box, so where the full pass would begin it depends on the
        // slots skipped; it has to decide.
        if (f.anFirst[s] < 0)
            return false;
        // Before the box's first slot a slot only counts if it would have started the box.
        if (j < size_t(f.anFirst[s]))
        {
            // A positive size here would have begun the box earlier than the fold assumed. Without
            // one, the full pass would have thrown this slot's position away at the next restart,
            // so it can be skipped.
            if (p.m_fSizeX > 0.0f || p.m_fSizeY > 0.0f)
                return false;
            continue;
        }
        float* b = f.aBox[s];
        for (int c = 0; c < 3; ++c)
            if (!FoldMin(b[c], p.m_vPos[c]) || !FoldMax(b[3 + c], p.m_vPos[c]))
                return false;
        f.aMaxSize[s] = std::max(std::max(f.aMaxSize[s], p.m_fSizeX), p.m_fSizeY);
    }
    m_Fold = f;
    return true;
}

// Folding has to wait until the births are done, as a listed slot may have been refilled with a
// new position and size or trimmed off the end.
uint32_t ParRenderObj::SpawnParticles(int32_t t)
{
    const uint32_t uBins = SpawnIntoFreeSlots(t);
    if (m_Fold.bPending && !FoldFreeSlots())
        m_Fold.bPending = false;
    // The free slots listed by the ageing hold for this step only.
    m_aFreeSlots.clear();
    m_nFreeSlotsEnd = 0;
    return uBins;
}

// Returns the bins of the newborns. Without pdfEmitting the array is neither filled, grown nor
// trimmed.
uint32_t ParRenderObj::SpawnIntoFreeSlots(int32_t t)
{
    if (!(std::atomic_ref<uint32_t>(m_uFlags).load(std::memory_order_relaxed) & pdfEmitting))
        return 0;
    uint32_t uBins = 0;
    // Both cursors only move forward and are shared by the emitters, so slots are filled in
    // ascending order and the search does not start over for each birth.
    size_t nCursor = 0, nFree = 0;
    // The listed slots lie apart and the ageing has long moved past them: a birth asks for the
    // lines of the one a few births on.
    constexpr size_t nFetchAhead = 24;
    const auto FetchSlot = [this](size_t j) {
        const char* q = reinterpret_cast<const char*>(m_aParticles.data() + j);
        __builtin_prefetch(q, 1);
        __builtin_prefetch(q + 64, 1);
        __builtin_prefetch(q + 128, 1);
        __builtin_prefetch(q + sizeof(Particle) - 1, 1);
    };
    for (size_t k = 0; k < std::min(nFetchAhead, m_aFreeSlots.size()); ++k)
        FetchSlot(size_t(m_aFreeSlots[k]));
    const size_t nBits = std::min<size_t>(m_aBehaviors.size(), 31);
    for (Behavior* e : m_aEmitters)
    {
        // A particle keeps its emitter's index in 8 bits: a later emitter could not be told
        // of its particles' deaths.
        if (e->m_nIndex > 255 || !e->IsActiveAt(t))
            continue;
        const int32_t n = e->GetBirthCount(t);
        for (int32_t k = 0; k < n; ++k)
        {
            // Below the end of the last ageing every free slot is listed; past it, look.
            while (nFree < m_aFreeSlots.size() && size_t(m_aFreeSlots[nFree]) < nCursor)
                ++nFree;
            if (nFree < m_aFreeSlots.size())
            {
                nCursor = size_t(m_aFreeSlots[nFree]);
                if (nFree + nFetchAhead < m_aFreeSlots.size())
                    FetchSlot(size_t(m_aFreeSlots[nFree + nFetchAhead]));
            }
            else
                nCursor = std::max(nCursor, m_nFreeSlotsEnd);
            // Past the listed slots this is the actual search; it also steps over a listed slot
            // that is no longer free.
            while (nCursor < m_aParticles.size() && m_aParticles[nCursor].m_uBins)
                ++nCursor;
            if (nCursor == m_aParticles.size())
            {
                const size_t nRoom = size_t(nMaxSystemParticles) - std::min(m_aParticles.size(), size_t(nMaxSystemParticles));
                if (nRoom == 0)
                {
                    // Never born: the emitter counts them as gone.
                    for (int32_t r = k; r < n; ++r)
                        e->OnParticleDied();
                    break;
                }
                // Grows by the emitter's remaining births at once, within the system's limit. This
                // can move the array, so a reference to a particle may be taken only afterwards.
                m_aParticles.resize(m_aParticles.size() + std::min(size_t(n - k), nRoom), Particle{});
            }
            Particle& p = m_aParticles[nCursor];
            e->InitParticle(p, t, float(k));
            uint32_t uBits = 0;
            for (size_t i = 0; i < nBits; ++i)
            {
                // A probability of 100 takes no random draw; otherwise the draw decides at birth
                // whether the behaviour's bit is set in this particle.
                const int32_t nProbability = m_aBehaviors[i]->m_Probability.m_nValue;
                if (nProbability == 100 || nProbability >= Particles::RandomMod(101))
                    uBits |= 1u << i;
            }
            // Bit 31 is set in each newborn. Only the first 31 behaviours get a bit of their own,
            // which is why nBits stops at 31.
            p.m_uBehaviorBits = uBits | 0x80000000u;
            for (Behavior* b : m_aBirthBehaviors)
                if (b->IsActiveAt(t))
                    b->BirthParticles(&m_aParticles[nCursor], 1, t, this, n);
            // Read after the birth behaviours have run, so a change they make to the bins is
            // included.
            uBins |= m_aParticles[nCursor].m_uBins;
            ++nCursor;
        }
    }
    size_t nEnd = m_aParticles.size();
    // Cuts free slots off the end, back to the cursor at most, so a slot filled in this step
    // stays. Survivors are never cut, so what ageing has already folded remains valid.
    while (nEnd > nCursor && !m_aParticles[nEnd - 1].m_uBins)
        --nEnd;
    m_aParticles.resize(nEnd);
    return uBins;
}

// Tells whether any behaviour ran, which callers take as a sign that particles may have changed.
// It passes the whole array, free slots included, so behaviours have to check the records
// themselves.
bool ParRenderObj::RunBehaviorList(Particle* pParticles, int32_t nCount, int32_t t, const std::vector<Behavior*>& list,
                                   uint32_t uBins)
{
    if (nCount <= 0)
        return false;
    bool bRan = false;
    for (Behavior* b : list)
        if ((b->m_uBins & uBins) && b->IsActiveAt(t))
        {
            b->UpdateParticles(pParticles, nCount, t, this);
            bRan = true;
        }
    return bRan;
}

void ParRenderObj::SetBehaviorTransforms(int32_t nStepsDue)
{
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    const bool bIgnoreScale = !(m_uFlags & pdfScaleWithObject);
    m_aTransforms[p].GetMatrix(&m_mWorld, bIgnoreScale);
    m_aTransforms[p].GetInverseMatrix(&m_mInvWorld, bIgnoreScale);
    const EngineState* e = GetEngineState();
    const Matrix4x4* V = e ? e->GetBuildViewMatrix() : nullptr;
    if (!V)
        V = m_pViewOverride;
    if (V)
        m_mView = *V;
    else
        IdentityMatrix(m_mView);
    // With no step due, only behaviours that run every frame will read the matrices in this
    // update, so the others are left out.
    for (Behavior* b : m_aBehaviors)
        if (nStepsDue != 0 || (b->m_uKindFlags & Particles::bkEveryFrame))
            b->SetTransform(this, m_mWorld, m_mInvWorld, m_mView, nStepsDue);
}

// Zeroes the movement of emitters that share a bin with some mover. Emitters that are not
// PlainEmitter are passed over.
void ParRenderObj::ResetMovedEmitters()
{
    static const float s_vZero[3] = {};
    for (Behavior* e : m_aEmitters)
        if (e->m_uBins & m_uMoverBins)
            if (auto* pe = dynamic_cast<Particles::PlainEmitter*>(e))
                pe->SetMovement(s_vZero);
}

// The live count is stored atomically because it may be read while the simulation runs.
void ParRenderObj::RebuildSpaceBoxes()
{
    const int32_t nLive = Particles::BuildSpaceBoxes(m_aParticles.data(), m_aParticles.size(), m_aSpaceBox, m_fSpaceMaxSize);
    std::atomic_ref<int32_t>(m_nLiveCount).store(nLive, std::memory_order_relaxed);
}

// The reference result that AgeAndFoldBoxes and FoldFreeSlots have to match. Free slots count
// towards boxes and sizes but not towards the returned live count, and the box of a space without
// slots is left as it was.
int32_t Particles::BuildSpaceBoxes(const Particle* a, size_t n, float aBox[2][6], float aMaxSize[2])
{
    // Runs of one space are walked in registers.
    int32_t nLive = 0;
    aMaxSize[0] = aMaxSize[1] = 0.0f;
    size_t i = 0;
    while (i < n)
    {
        const int s = (a[i].m_uFlags & Particles::pfWorldSpace) ? 1 : 0;
        float* b = aBox[s];
        // A largest size of 0 means that the box has not begun, so each slot replaces it. With
        // sizes 0, 0, 2 and 1 in one space, the box begins at the third slot, the fourth widens
        // it, and the largest size is 2.
        if (aMaxSize[s] == 0.0f)
        {
            const Particle& p = a[i++];
            nLive += p.m_uBins != 0;
            for (int c = 0; c < 3; ++c)
                b[c] = b[3 + c] = p.m_vPos[c];
            aMaxSize[s] = std::max({aMaxSize[s], p.m_fSizeX, p.m_fSizeY});
            continue;
        }
        float x0 = b[0], y0 = b[1], z0 = b[2], x1 = b[3], y1 = b[4], z1 = b[5], m = aMaxSize[s];
        int32_t nRunLive = 0;
        // The run ends at the first slot of the other space; the results are then written back and
        // the outer loop picks up that space's box.
        for (; i < n && ((a[i].m_uFlags & Particles::pfWorldSpace) ? 1 : 0) == s; ++i)
        {
            const Particle& p = a[i];
            nRunLive += p.m_uBins != 0;
            x0 = std::min(x0, p.m_vPos[0]), y0 = std::min(y0, p.m_vPos[1]), z0 = std::min(z0, p.m_vPos[2]);
            x1 = std::max(x1, p.m_vPos[0]), y1 = std::max(y1, p.m_vPos[1]), z1 = std::max(z1, p.m_vPos[2]);
            m = std::max(std::max(m, p.m_fSizeX), p.m_fSizeY);
        }
        nLive += nRunLive;
        b[0] = x0, b[1] = y0, b[2] = z0, b[3] = x1, b[4] = y1, b[5] = z1;
        aMaxSize[s] = m;
    }
    return nLive;
}

} // namespace Vell
