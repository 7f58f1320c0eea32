/*
 * Collects the draw operations of a view and draws them pass by pass. AddOp picks passes and
 * effects and writes entries to the caller's staging buffer, whose flush copies them into the pass
 * buckets under one lock shared by the queues. ScheduleSorts then orders each filled bucket and
 * marks runs that can go out as one instanced draw, and DrawPass walks a bucket and issues the
 * draws. Passes 7 and 8 keep a bucket per frame parity, filled by build parity and read by render
 * parity.
 */
#include "Vell/scene/reRenderQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/memAlloc.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/shaders/reShaderEffect.h"

namespace Vell {

namespace {

// The queue lock: held only to copy a flushed staging buffer's blocks into the buckets, so a
// thread that finds it taken tries again for a while before it sleeps.
class QueueLock
{
public:
    void lock()
    {
        // Tries 256 times without sleeping, since the holder only copies blocks, then falls back
        // to the blocking lock.
        for (int i = 0; i < 256; ++i)
        {
            if (m_Mutex.try_lock())
                return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        m_Mutex.lock();
    }
    void unlock() { m_Mutex.unlock(); }

private:
    std::mutex m_Mutex;
};
QueueLock g_QueueLock;
// A negative handle means there is no buffer.
int32_t g_hInstanceBuffer = -1;
std::atomic<int32_t> s_nQueueInstanceCap{nMaxInstances};
std::vector<ShadowBiasEntry> g_aShadowBias;
// Stands in for every index while the bias table is empty, so GetShadowBias can return a reference
// in all cases.
const ShadowBiasEntry g_NoBias;
float g_fTextureRequestWidth = 1024.0f;

bool HasAny(uint32_t u, uint32_t bits)
{
    return (u & bits) != 0;
}

} // namespace

// ---- operations ------------------------------------------------------------------------------

uint32_t GetEffectSortId(const ShaderEffect* pEffect)
{
    return pEffect ? uint32_t(pEffect->m_nNumber) & 0x7FFF : 0;
}

void IRenderOp::AppendInstance(const Matrix4x4& mWorld, ShaderEffect* pEffect, float fFade)
{
    (void)pEffect;
    if (m_pOwner)
        m_pOwner->AppendInstanceData(mWorld, fFade);
}

// Derives the op flags from the material, then reselects the pass effects and writes the
// material's sort id into every state key, so ops of one material end up close together after
// sorting.
void IRenderOp::SetMaterial(IMaterial* pMaterial, uint32_t uRenderFlags)
{
    m_pMaterial = pMaterial;
    if (pMaterial)
    {
        uint32_t uFlags = pMaterial->GetFlags();
        const int32_t nKind = pMaterial->GetKind();
        // Bit 0x20000000 marks an op for the deferred passes. The setting adds it for blend mode 0
        // and for material kinds 2 and 4. Kind 2 then also gets 0x10000000, which sends it to pass
        // 3 or 4 in AddOp.
        if (Kesh::Vars::vell_RenderDeferred.m_nValue && (pMaterial->GetBlendMode() == 0 || nKind == 2 || nKind == 4))
            uFlags |= 0x20000000;
        if ((uFlags & 0x20000000) && nKind == 2)
            uFlags |= 0x10000000;
        m_uOpFlags = uFlags;
    }
    else
        m_uOpFlags = 0x208;
    // Forced, because the render flags may equal the last ones seen while the material behind the
    // effects has changed.
    UpdatePassEffects(uRenderFlags, 1);
    if (pMaterial)
        for (uint32_t& uKey : m_auStateKeys)
            uKey = (uKey & 0xC0003FFFu) | ((pMaterial->GetSortId() << 14) & 0x3FFFC000u);
}

IRenderOp::~IRenderOp()
{
    // A queued selection holds this op's raw pointer, so it has to leave the queue before the op's
    // memory goes.
    CancelOpEffectSelections(this);
}

namespace {

// The update queue's drain re-selects through this; installed before any op can queue one.
void SelectQueuedEffect(IRenderOp* pOp, int32_t nValue)
{
    // Uses the flags of the latest UpdatePassEffects call, which may be newer than those at the
    // time of queueing.
    pOp->SelectEffect(nValue, pOp->m_uSeenFlags);
}

// The comma expression installs the selector as a side effect of initializing the constant, during
// static initialization.
[[maybe_unused]] const bool s_bSelectorInstalled = (SetOpEffectSelector(&SelectQueuedEffect), true);

} // namespace

// Stores the plain and the instanced effect of one index and puts the plain one's sort id into the
// state key. An index out of range or an op without a material changes nothing.
void IRenderOp::SelectEffect(int32_t nIndex, uint32_t uRenderFlags)
{
    if (nIndex < 0 || nIndex >= nEffectIndexes || !m_pMaterial)
        return;
    ShaderEffect* pEffect = nullptr;
    ShaderEffect* pInstanced = nullptr;
    // When the material has no answer, another thread queues the selection for later, and the
    // index holds null effects meanwhile. AddOp drops an op whose effect for the view is null, so
    // it stays out of the view until a selection succeeds.
    if (!m_pMaterial->SelectEffect(nIndex, uRenderFlags, pEffect, pInstanced))
    {
        if (!IsRenderThread())
            QueueOpEffectSelection(this, nIndex);
        pEffect = pInstanced = nullptr;
    }
    if (pEffect == m_apEffects[nIndex] && pInstanced == m_apInstanced[nIndex])
        return;
    m_auStateKeys[nIndex] = (m_auStateKeys[nIndex] & ~0x7FFFu) | GetEffectSortId(pEffect);
    m_apEffects[nIndex] = pEffect;
    m_apInstanced[nIndex] = pInstanced;
}

// Reselects the effects that the op's flags and the render flags call for. AddOp calls it on
// submission with uForce 0, so the usual case has to end at the mask test below.
void IRenderOp::UpdatePassEffects(uint32_t uRenderFlags, uint32_t uForce)
{
    const uint32_t uPrevious = m_uSeenFlags;
    // Stored before the early returns: the sort key, the pass choice and queued selections read
    // these flags even when no effect changes.
    m_uSeenFlags = uRenderFlags;
    if (!m_pMaterial)
        return;
    // Only flag changes inside the mask matter. Going from 0x10 to 0x90 flips 0x80, which is
    // outside it, so nothing is reselected; going from 0x10 to 0x30 flips 0x20 and reselects. A
    // nonzero low byte of uForce skips the test.
    if ((uForce & 0xFF) == 0 && ((uRenderFlags ^ uPrevious) & 0xAA707E70u) == 0)
        return;
    // A deferred op selects no forward effects here. The construction and shadow effects below
    // come on top of either choice.
    if (m_uOpFlags & 0x20000000)
        SelectEffect(eiDeferred, uRenderFlags);
    else
    {
        SelectEffect(eiForward, uRenderFlags);
        if (m_pMaterial->GetBlendMode() == 5)
            SelectEffect(eiBackFaces, uRenderFlags);
        if (uRenderFlags & 0x20000000)
            SelectEffect(eiMarkedVolume, uRenderFlags);
    }
    if (uRenderFlags & 0x80000000u)
        SelectEffect(eiConstruction, uRenderFlags);
    if (m_uOpFlags & 0x200)
        SelectEffect(eiShadow, uRenderFlags);
}

// Copies the name, cut to fit, and returns the place after its terminator, so a caller can write
// several names in a row. "rock" with uSize 3 writes "ro" and a zero and returns pOut + 3. A null
// buffer or size 0 writes nothing.
char* IRenderOp::GetMaterialName(char* pOut, size_t uSize)
{
    if (!pOut || uSize == 0)
        return pOut;
    const char* sz = m_pMaterial ? m_pMaterial->GetName() : "";
    const size_t n = std::min(std::strlen(sz ? sz : ""), uSize - 1);
    std::memcpy(pOut, sz ? sz : "", n);
    pOut[n] = 0;
    return pOut + n + 1;
}

// ---- queue -----------------------------------------------------------------------------------

RenderQueue* RenderQueue::Create()
{
    // The memory comes from the engine allocator and the object is built in place, so it must go
    // back through Destroy and not through delete.
    void* p = Tamb::EnsureDefaultAllocator()->Alloc(sizeof(RenderQueue));
    if (!p)
        return nullptr;
    RenderQueue* q = new (p) RenderQueue;
    for (int i = 0; i < 7; ++i)
        q->m_aBuckets[i].m_nPass = i;
    // The four buckets are passes 7, 8, 7, 8: the first pair for parity 0, the second for parity
    // 1, matching the index in GetBucket.
    for (int i = 0; i < 4; ++i)
        q->m_aParityBuckets[i].m_nPass = 7 + (i & 1);
    return q;
}

void RenderQueue::Destroy(RenderQueue* pQueue)
{
    if (!pQueue)
        return;
    pQueue->~RenderQueue();
    Tamb::EnsureDefaultAllocator()->Free(pQueue);
}

// Pass 8 with parity 1 gives index 1 * 2 + 1 = 3. Passes 0 to 6 have a single bucket and ignore
// the parity. The pass isn't checked for range here.
RenderQueue::TROPBucket& RenderQueue::GetBucket(int32_t nPass, int32_t nParity)
{
    if (nPass >= 7)
        return m_aParityBuckets[(nParity & 1) * 2 + (nPass - 7)];
    return m_aBuckets[nPass];
}

void RenderQueue::Reset()
{
    std::lock_guard<QueueLock> lock(g_QueueLock);
    m_nCount.store(0, std::memory_order_relaxed);
    for (TROPBucket& b : m_aBuckets)
        b.m_aEntries.clear();
    // Only the build parity's pair is emptied; the other pair may still be waiting to be drawn
    // under the render parity.
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed);
    GetBucket(7, p).m_aEntries.clear();
    GetBucket(8, p).m_aEntries.clear();
}

// The caller holds g_QueueLock.
void RenderQueue::AppendLocked(int32_t nPass, const RenderQueueEntry& entry)
{
    GetBucket(nPass, g_nBuildParity.load(std::memory_order_relaxed)).m_aEntries.push_back(entry);
}

// Completes the entry for one pass and effect index and stages it. It overwrites the key and both
// effects in the entry passed in, so an entry can be staged again for another pass.
void RenderQueue::StageOp(StagingOps& staging, RenderQueueEntry& entry, int32_t nPass, int32_t nEffectIndex)
{
    IRenderOp* op = entry.pOp;
    // The state key fills the upper 32 bits, the upper half of the geometry key bits 16 to 31, and
    // eleven render flag bits the low end: seen flags 0x30 give 3 there. Pass 8 gets key 0, so
    // that distance alone decides its order.
    entry.uSortKey = nPass == 8 ? 0
                                : (uint64_t(op->m_auStateKeys[nEffectIndex]) << 32) | ((op->m_uSeenFlags >> 4) & 0x7FF) |
                                      (op->m_uGeometryKey & 0xFFFF0000u);
    entry.pEffect = op->m_apEffects[nEffectIndex];
    entry.pInstanced = op->m_apInstanced[nEffectIndex];
    // A full buffer is emptied first and the new entry goes straight to its bucket, which keeps
    // submission order within the pass. The lock is already held here, so this must be the flush
    // that takes none; the other would wait on itself.
    if (staging.nCount >= nStagingCapacity)
    {
        std::lock_guard<QueueLock> lock(g_QueueLock);
        FlushStagingOps(staging);
        AppendLocked(nPass, entry);
        m_nCount.fetch_add(1, std::memory_order_relaxed);
    }
    else
    {
        staging.anPasses[staging.nCount] = nPass;
        staging.aEntries[staging.nCount++] = entry;
    }
}

// Turns one submitted op into entries for one or more passes. Depending on the blend kind and
// flags it may stage none, or several with different effects and distances.
void RenderQueue::AddOp(StagingOps& staging, float fDistance, IRenderOp* pOp, uint32_t uSubmitFlags, float fFade)
{
    if (!pOp)
        return;
    // Fully dissolved objects are left out of every view kind but 2.
    if ((uSubmitFlags & rfDissolvedToZero) && m_nViewKind != 2)
        return;
    // A fading op carries bit 0x200 in its flags. The bit lies in the mask of UpdatePassEffects,
    // so crossing 0.99 in either direction reselects the effects.
    if (fFade < 0.99f)
        uSubmitFlags |= 0x200;
    if (m_nViewKind == 0 || m_nViewKind == 1 || m_nViewKind == 3)
        pOp->UpdatePassEffects(uSubmitFlags, 0);
    // Both the queue and the op must be deferred; otherwise the view kind itself serves as the
    // effect index.
    const bool bDeferred = m_bDeferred && (pOp->m_uOpFlags & 0x20000000);
    const int32_t nIndex = bDeferred ? int32_t(eiDeferred) : m_nViewKind;
    // This also catches an op whose effect selection is still queued.
    if (nIndex < 0 || nIndex >= nEffectIndexes || !pOp->m_apEffects[nIndex])
        return;

    RenderQueueEntry entry;
    // Only MarkRuns may set the run bit, so a submitted flag in the same position is removed.
    entry.uFlags = uSubmitFlags & ~uInstancedRun;
    entry.fFade = fFade;
    entry.pEffect = pOp->m_apEffects[nIndex];
    entry.pOp = pOp;
    // Distances far beyond any map (or not numbers) saturate instead of overflowing.
    const float fMilli = std::fabs(fDistance * 1000.0f);
    // Distances are kept in thousandths: 12.5 becomes 12500. A NaN fails the comparison and takes
    // the cap as well.
    entry.nDistance = fMilli < 2.0e9f ? int32_t(fMilli) : 2000000000;

    if (bDeferred)
    {
        int32_t nPass;
        // Submit flag 0x800000 leads to pass 2, or 4 with op flag 0x10000000. Without it, that op
        // flag leads to pass 3, op flag 0x800 to pass 1 unless seen flag 0x20 is set, and the rest
        // to pass 0.
        if (uSubmitFlags & 0x800000)
            nPass = (pOp->m_uOpFlags & 0x10000000) ? 4 : 2;
        else if (pOp->m_uOpFlags & 0x10000000)
            nPass = 3;
        else if ((pOp->m_uOpFlags & 0x800) && !(pOp->m_uSeenFlags & 0x20))
            nPass = 1;
        else
            nPass = 0;
        StageOp(staging, entry, nPass, eiDeferred);
    }
    else
    {
        // Blend kind 8 goes straight to pass 8 and kind 5 is split into back and front faces. Kind
        // 0 at a fade of 0.99 or more goes to pass 5 or 7 by op flag 0x800. Whatever remains,
        // faded kind 0 included, goes to pass 8, except in view kind 2 while shadows from
        // transparent ops are switched off.
        const int32_t nBlend = pOp->GetBlendKind();
        if (nBlend == 8)
            StageOp(staging, entry, 8, m_nViewKind);
        else if (nBlend == 5)
        {
            if (uSubmitFlags & 0x20000000)
            {
                // Staged from a copy, since StageOp writes the key and effects into what it is
                // given.
                RenderQueueEntry marked = entry;
                StageOp(staging, marked, 6, eiMarkedVolume);
            }
            // Ops with this flag stop after the marked volume: neither the two face entries nor
            // the construction overlay follow.
            if (uSubmitFlags & 0x40000000)
                return;
            const float fRadius = pOp->m_pOwner ? pOp->m_pOwner->m_aSphere[3] : 0.0f;
            // Only whole units of the radius count: 2.7 gives 2000. At distance 10000 the back
            // faces then sort at 12000 and the front faces at 8000, so pass 8, which runs from far
            // to near, draws the back faces first. A radius that is huge or NaN gives no shift,
            // which keeps the conversion in range.
            const int64_t nShift = std::fabs(fRadius) < 1.0e6f ? int64_t(1000) * int64_t(fRadius) : 0;
            RenderQueueEntry back = entry;
            // The sum is made in 64 bits and clamped, because a distance at the cap plus the shift
            // can pass the 32-bit range.
            back.nDistance = int32_t(std::clamp<int64_t>(entry.nDistance + nShift, INT32_MIN, INT32_MAX));
            StageOp(staging, back, 8, eiBackFaces);
            RenderQueueEntry front = entry;
            front.nDistance = int32_t(std::clamp<int64_t>(entry.nDistance - nShift, INT32_MIN, INT32_MAX));
            StageOp(staging, front, 8, m_nViewKind);
        }
        else if (fFade >= 0.99f && nBlend == 0)
            StageOp(staging, entry, (pOp->m_uOpFlags & 0x800) ? 5 : 7, m_nViewKind);
        else if (m_nViewKind == 2 && !Kesh::Vars::vell_ShadowFromTransparent.m_nValue)
        {
        }
        else
            StageOp(staging, entry, 8, m_nViewKind);
    }
    if ((uSubmitFlags & rfUnderConstruction) && m_nViewKind != 2)
    {
        // The overlay comes in addition to the op's normal entries. If the construction effect
        // isn't selected, the entry holds null and DrawOps passes over it.
        RenderQueueEntry overlay = entry;
        StageOp(staging, overlay, 8, eiConstruction);
    }
}

// A staging buffer's entries grouped by pass, each pass's in staging order, so that the flush
// under the queue lock appends one block per pass. A buffer of one pass (the usual case) is
// used as it is.
struct GroupedStaging
{
    // The empty body leaves the union's array unconstructed, so a grouping object costs little to
    // create even when the array goes unused.
    GroupedStaging() {}
    // Left unset: every entry used is written first.
    union
    {
        RenderQueueEntry aEntries[nStagingCapacity];
    };
    const RenderQueueEntry* pEntries = nullptr;
    int32_t anFirst[10] = {}; // entries of pass p: pEntries[anFirst[p] .. anFirst[p + 1] - 1]
};

namespace {

// A stable counting sort by pass. Staged passes 7, 0, 7 give the order second, first, third, with
// anFirst[0] = 0, anFirst[1] to anFirst[7] = 1 and anFirst[8] = 3.
void GroupByPass(const StagingOps& staging, GroupedStaging& out)
{
    int32_t anCount[9] = {};
    // A pass outside 0 to 8 counts as the nearest valid one. The placing loop below clamps the
    // same way, so the counts and places agree.
    for (int32_t i = 0; i < staging.nCount; ++i)
        ++anCount[std::clamp(staging.anPasses[i], 0, 8)];
    for (int32_t p = 0; p < 9; ++p)
        out.anFirst[p + 1] = out.anFirst[p] + anCount[p];
    const int32_t nFirstPass = staging.nCount ? std::clamp(staging.anPasses[0], 0, 8) : 0;
    if (anCount[nFirstPass] == staging.nCount)
    {
        // The result now points into the staging buffer itself, so the buffer must stay unchanged
        // until the blocks have been appended.
        out.pEntries = staging.aEntries;
        return;
    }
    int32_t anAt[9];
    std::copy(out.anFirst, out.anFirst + 9, anAt);
    for (int32_t i = 0; i < staging.nCount; ++i)
        out.aEntries[anAt[std::clamp(staging.anPasses[i], 0, 8)]++] = staging.aEntries[i];
    out.pEntries = out.aEntries;
}

} // namespace

// Takes no lock itself: StageOp calls it with g_QueueLock held. FlushStagingOpsLocked is the
// variant that acquires the lock.
void RenderQueue::FlushStagingOps(StagingOps& staging)
{
    GroupedStaging grouped;
    GroupByPass(staging, grouped);
    AppendGroupedLocked(grouped, staging.nCount);
    staging.nCount = 0;
}

void RenderQueue::FlushStagingOpsLocked(StagingOps& staging)
{
    // The grouping is done before the lock is taken: under it only the blocks are copied.
    GroupedStaging grouped;
    GroupByPass(staging, grouped);
    {
        std::lock_guard<QueueLock> lock(g_QueueLock);
        AppendGroupedLocked(grouped, staging.nCount);
    }
    // Reset only after the append, which may have read its entries directly from this buffer.
    staging.nCount = 0;
}

// Needs g_QueueLock held by the caller. One insert per pass lets the vector grow at most once for
// each block.
void RenderQueue::AppendGroupedLocked(const GroupedStaging& grouped, int32_t nCount)
{
    const int32_t nParity = g_nBuildParity.load(std::memory_order_relaxed);
    for (int32_t p = 0; p < 9; ++p)
        if (grouped.anFirst[p + 1] > grouped.anFirst[p])
        {
            std::vector<RenderQueueEntry>& v = GetBucket(p, nParity).m_aEntries;
            v.insert(v.end(), grouped.pEntries + grouped.anFirst[p], grouped.pEntries + grouped.anFirst[p + 1]);
        }
    if (nCount > 0)
        m_nCount.fetch_add(nCount, std::memory_order_relaxed);
}

// Sorts the filled buckets of the build parity, either as tasks ahead of the view task or at once
// on the calling thread. The buckets are read without g_QueueLock, so the view's staging buffers
// have to be flushed before this call.
void RenderQueue::ScheduleSorts(Tamb::Task* pViewTask)
{
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed);
    Tamb::Task* apBuckets[9];
    int32_t n = 0;
    for (int32_t nPass = 0; nPass < 9; ++nPass)
    {
        TROPBucket& b = GetBucket(nPass, p);
        if (!b.m_aEntries.empty())
            apBuckets[n++] = &b;
    }
    Tamb::TaskQueue& q = Tamb::g_CPUTaskQueue;
    if (!pViewTask)
    {
        for (int32_t i = 0; i < n; ++i)
            static_cast<TROPBucket*>(apBuckets[i])->Run();
        return;
    }
    // The queue's lock is held across the check and both pushes, so the view task can't be queued
    // twice by callers that come here together.
    std::lock_guard<Tamb::TaskQueue::Lock> lock(q.GetLock());
    if (pViewTask->IsQueued())
        return;
    // The buckets are the view task's dependencies; with none it is queued by itself.
    q.PushMany(apBuckets, n);
    q.Push(pViewTask, apBuckets, n);
}

// ---- sorting ---------------------------------------------------------------------------------

namespace {

// The near-to-far order regrouped by keys, made without moving entries until the end. The
// regrouping puts first the entries whose top 16 key bits equal the nearest entry's, then (in
// that group) those whose next 16 bits equal its nearest member's, and so on, each level's
// rest grouped the same way from its own nearest entry. Two entries with different keys are
// therefore ordered at the first 16-bit level where their keys differ, by which of their
// prefixes down to that level appeared first in distance order; entries of one key keep
// their distance order. Below, keys are numbered in order of first appearance (so the smaller
// number appeared first), each key gets for every level the number of the first key sharing
// its prefix, the keys are sorted by those numbers, and the entries are placed by a counting
// sort on their key's place.

// A table of 64-bit keys to numbers that doubles as it fills.
class KeyTable
{
public:
    // Empties the table and sizes it to a power of two, at least 16 and at least twice the
    // expected keys, so that a mask can replace the modulo. 64 expected keys give 128 slots.
    void Clear(size_t nExpected)
    {
        size_t n = 16;
        while (n < 2 * nExpected)
            n *= 2;
        m_aKeys.assign(n, 0);
        m_aValues.assign(n, 0);
        m_nUsed = 0;
    }
    // The number of the key; new keys get nNew.
    __attribute__((always_inline)) uint32_t Find(uint64_t uKey, uint32_t nNew)
    {
        const size_t mask = m_aKeys.size() - 1;
        size_t i = Hash(uKey) & mask;
        // The common hit on the first slot is settled inline. The value must be tested too: a free
        // slot holds key 0, which is also a valid key.
        if (m_aKeys[i] == uKey && m_aValues[i] != 0)
            return m_aValues[i] - 1;
        return Insert(uKey, nNew);
    }

private:
    uint32_t Insert(uint64_t uKey, uint32_t nNew)
    {
        // At most half the slots are ever filled, so the probe loop below always reaches a free
        // slot or the key.
        if (2 * (m_nUsed + 1) > m_aKeys.size())
            Grow();
        const size_t mask = m_aKeys.size() - 1;
        for (size_t i = Hash(uKey) & mask;; i = (i + 1) & mask)
        {
            if (m_aValues[i] == 0)
            {
                m_aKeys[i] = uKey;
                m_aValues[i] = nNew + 1;
                ++m_nUsed;
                return nNew;
            }
            if (m_aKeys[i] == uKey)
                return m_aValues[i] - 1;
        }
    }

    // Every bit of the key reaches the low bits the table uses: sort keys often differ only in
    // their upper half (the state keys).
    static size_t Hash(uint64_t u)
    {
        u ^= u >> 33;
        u *= 0xFF51AFD7ED558CCDull;
        u ^= u >> 33;
        u *= 0xC4CEB9FE1A85EC53ull;
        return size_t(u ^ (u >> 33));
    }
    void Grow()
    {
        std::vector<uint64_t> aKeys;
        std::vector<uint32_t> aValues;
        aKeys.swap(m_aKeys);
        aValues.swap(m_aValues);
        // Clear doubles the old size and zeroes the count. Reinserting through Find counts the
        // keys again and can't trigger another Grow, as the old table was at most half full.
        Clear(aKeys.size());
        for (size_t i = 0; i < aKeys.size(); ++i)
            if (aValues[i])
                Find(aKeys[i], aValues[i] - 1);
    }
    std::vector<uint64_t> m_aKeys;
    std::vector<uint32_t> m_aValues; // number + 1; 0 for a free slot
    size_t m_nUsed = 0;
};

struct RegroupScratch
{
    std::vector<uint64_t> aOrder, aSwap; // distance (flipped sign) << 32 | index
    std::vector<uint32_t> aProvisional;  // per entry: the key's number in entry order
    std::vector<uint64_t> aProvisionalKeys;
    std::vector<uint32_t> aRenumber;     // provisional number to the number by distance order
    std::vector<uint32_t> aKeyOf;        // per place in distance order: the key's number
    std::vector<uint64_t> aKeys;         // per key number: the key
    std::vector<uint32_t> aFirst[3];     // per key number and level 1..3: first key of its prefix
    std::vector<uint32_t> aKeyOrder, aPlace, aStart;
    std::vector<RenderQueueEntry> aOut;
    KeyTable table;
};

// Sorts by the upper 32 bits, keeping the order of equal ones (least significant digit first).
void RadixSortHigh(std::vector<uint64_t>& a, std::vector<uint64_t>& tmp)
{
    // Three digits of 11, 11 and 10 bits cover bits 32 to 63. Their counts don't depend on the
    // order of the entries, so a single pass gathers all of them. The vector must not be empty, as
    // a[0] is read below.
    constexpr int kBits[3] = {11, 11, 10}, kShift[3] = {32, 43, 54};
    uint32_t aCounts[3][2048] = {};
    for (uint64_t u : a)
        for (int d = 0; d < 3; ++d)
            ++aCounts[d][(u >> kShift[d]) & ((1u << kBits[d]) - 1)];
    tmp.resize(a.size());
    for (int d = 0; d < 3; ++d)
    {
        uint32_t* c = aCounts[d];
        // A digit every entry shares moves nothing.
        if (c[(a[0] >> kShift[d]) & ((1u << kBits[d]) - 1)] == a.size())
            continue;
        uint32_t nSum = 0;
        // Turns counts into start positions: 2, 0, 3 becomes 0, 2, 2.
        for (uint32_t i = 0; i < (1u << kBits[d]); ++i)
            nSum += std::exchange(c[i], nSum);
        for (uint64_t u : a)
            tmp[c[(u >> kShift[d]) & ((1u << kBits[d]) - 1)]++] = u;
        // After each pass the result is back in a, so skipped digits need no extra copy.
        a.swap(tmp);
    }
}

// With distance order A1, B1, A2, A1, where A1 and A2 share their top 16 bits, the result is A1,
// A1, A2, B1: the group of the nearest entry comes first, and inside it A1, which appeared before
// A2.
void RegroupByDistance(std::vector<RenderQueueEntry>& a)
{
    // Buckets can be sorted on several threads, so each thread keeps its own buffers, and they
    // retain their capacity from one bucket to the next.
    static thread_local RegroupScratch s;
    const size_t n = a.size();
    // One pass over the entries: the distance order's sort keys, and the keys numbered
    // provisionally in entry order (renumbered by first appearance in distance order below, so
    // that the entries themselves are read in order).
    s.aOrder.resize(n);
    s.table.Clear(64);
    s.aProvisionalKeys.clear();
    s.aProvisional.resize(n);
    for (size_t i = 0; i < n; ++i)
    {
        // Flipping the sign bit makes unsigned order match signed order: -1 becomes 0x7FFFFFFF and
        // sorts below 0, which becomes 0x80000000. The low half carries the entry's index, which
        // later casts to 32 bits read back.
        s.aOrder[i] = (uint64_t(uint32_t(a[i].nDistance) ^ 0x80000000u) << 32) | i;
        const uint64_t uKey = a[i].uSortKey;
        const uint32_t k = s.table.Find(uKey, uint32_t(s.aProvisionalKeys.size()));
        // Find returns the number offered to it only for a new key, so equality with the count
        // means the key has to be recorded.
        if (k == s.aProvisionalKeys.size())
            s.aProvisionalKeys.push_back(uKey);
        s.aProvisional[i] = k;
    }
    RadixSortHigh(s.aOrder, s.aSwap);
    s.aRenumber.assign(s.aProvisionalKeys.size(), UINT32_MAX);
    s.aKeys.clear();
    s.aKeyOf.resize(n);
    for (size_t i = 0; i < n; ++i)
    {
        // k refers to the table slot itself, so the number given at a key's first appearance
        // serves its later entries too.
        uint32_t& k = s.aRenumber[s.aProvisional[uint32_t(s.aOrder[i])]];
        if (k == UINT32_MAX)
        {
            k = uint32_t(s.aKeys.size());
            s.aKeys.push_back(s.aProvisionalKeys[s.aProvisional[uint32_t(s.aOrder[i])]]);
        }
        s.aKeyOf[i] = k;
    }
    const size_t nKeys = s.aKeys.size();
    if (nKeys > 1)
    {
        // Per level, the first key (smallest number) sharing the key's top 16, 32 or 48 bits.
        for (int nLevel = 0; nLevel < 3; ++nLevel)
        {
            std::vector<uint32_t>& first = s.aFirst[nLevel];
            first.resize(nKeys);
            s.table.Clear(nKeys);
            // The shifts are 48, 32 and 16, which leave the top 16, 32 and 48 bits of the key.
            const int nShift = 48 - 16 * nLevel;
            for (size_t k = 0; k < nKeys; ++k)
                first[k] = s.table.Find(s.aKeys[k] >> nShift, uint32_t(k));
        }
        s.aKeyOrder.resize(nKeys);
        for (size_t k = 0; k < nKeys; ++k)
            s.aKeyOrder[k] = uint32_t(k);
        std::sort(s.aKeyOrder.begin(), s.aKeyOrder.end(), [&](uint32_t x, uint32_t y) {
            // The first level where the prefixes differ decides. Keys equal in all 48 upper bits
            // differ only in the lowest 16, and there their own numbers, given by first
            // appearance, settle the order.
            for (const std::vector<uint32_t>& first : s.aFirst)
                if (first[x] != first[y])
                    return first[x] < first[y];
            return x < y;
        });
        s.aPlace.resize(nKeys);
        // Inverts the order: from the key at each place to the place of each key, which the
        // counting sort looks up per entry.
        for (size_t k = 0; k < nKeys; ++k)
            s.aPlace[s.aKeyOrder[k]] = uint32_t(k);
    }
    else
        s.aPlace.assign(nKeys, 0);

    // Counting sort of the distance order by the place of each entry's key.
    s.aStart.assign(nKeys + 1, 0);
    // Counts go one slot higher, so that after the running sum aStart[p] is where the entries of
    // place p begin.
    for (size_t i = 0; i < n; ++i)
        ++s.aStart[s.aPlace[s.aKeyOf[i]] + 1];
    for (size_t k = 0; k < nKeys; ++k)
        s.aStart[k + 1] += s.aStart[k];
    s.aOut.resize(n);
    constexpr size_t nAhead = 16; // entries are read out of order: ask for them early
    for (size_t i = 0; i < n; ++i)
    {
        if (i + nAhead < n)
            __builtin_prefetch(&a[uint32_t(s.aOrder[i + nAhead])]);
        // The increment moves the key's start to its next free position. Entries arrive by
        // distance, so those of one key stay in that order.
        s.aOut[s.aStart[s.aPlace[s.aKeyOf[i]]]++] = a[uint32_t(s.aOrder[i])];
    }
    // The bucket's old storage goes to the scratch and serves the next sort on this thread.
    a.swap(s.aOut);
}

// A height that is no number sorts as 0, so the order stays strict.
float OwnerHeight(const IRenderOp* op)
{
    const float z = op && op->m_pOwner ? op->m_pOwner->m_aSphere[2] : 0.0f;
    return std::isnan(z) ? 0.0f : z;
}

} // namespace

// Orders the bucket as its pass needs: pass 8 from far to near, passes 3 and 4 by key and owner
// height, the others from near to far, regrouped by key to keep equal state together.
void RenderQueue::TROPBucket::Sort()
{
    std::vector<RenderQueueEntry>& a = m_aEntries;
    if (a.size() < 2)
        return;
    if (m_nPass == 8)
        std::sort(a.begin(), a.end(), [](const RenderQueueEntry& x, const RenderQueueEntry& y) {
            if (x.uSortKey != y.uSortKey)
                return x.uSortKey < y.uSortKey;
            // Larger distances come first, so that blended surfaces are drawn over what lies
            // behind them. StageOp gives these entries key 0, which leaves the distance to decide.
            if (x.nDistance != y.nDistance)
                return x.nDistance > y.nDistance;
            // The pointer breaks ties. std::less gives pointers a total order, which the built-in
            // operator doesn't promise for unrelated objects.
            return std::less<const void*>()(x.pOp, y.pOp);
        });
    else if (m_nPass == 3 || m_nPass == 4)
        std::sort(a.begin(), a.end(), [](const RenderQueueEntry& x, const RenderQueueEntry& y) {
            if (x.uSortKey != y.uSortKey)
                return x.uSortKey < y.uSortKey;
            // Within one key the lower sphere centre is drawn first, so a higher one ends up on
            // top.
            const float zx = OwnerHeight(x.pOp);
            const float zy = OwnerHeight(y.pOp);
            if (zx != zy)
                return zx < zy;
            return std::less<const void*>()(x.pOp, y.pOp);
        });
    else
        RegroupByDistance(a);
}

namespace {

// What a run's first entry is compared by: its own fields and its op's, read once per run.
struct RunHead
{
    // pKnown: the entry's draw parameters when they were just read.
    RunHead(const RenderQueueEntry& e, const DrawParams* pKnown)
        : uFlags(e.uFlags), pEffect(e.pEffect), pInstanced(e.pInstanced), uShadowState(e.pOp->m_uShadowState),
          uMainState(e.pOp->m_uMainState), pMaterial(e.pOp->m_pMaterial)
    {
        if (pKnown)
            params = *pKnown;
        else
            e.pOp->GetDrawParams(params);
    }
    // py gets b's draw parameters when they were read (bRead).
    bool Matches(const RenderQueueEntry& b, DrawParams& py, bool& bRead) const
    {
        bRead = false;
        // The entry's own fields are compared before the op is touched, and the draw parameters
        // are fetched last. The fade isn't compared, because each instance brings its own.
        if (uFlags != b.uFlags || pEffect != b.pEffect || pInstanced != b.pInstanced)
            return false;
        IRenderOp* y = b.pOp;
        if (uShadowState != y->m_uShadowState || uMainState != y->m_uMainState || pMaterial != y->m_pMaterial)
            return false;
        y->GetDrawParams(py);
        bRead = true;
        return params.hVertexBuffer == py.hVertexBuffer && params.hIndexBuffer == py.hIndexBuffer &&
               params.nVertexCount == py.nVertexCount && params.nIndexCount == py.nIndexCount;
    }
    uint32_t uFlags;
    ShaderEffect* pEffect;
    ShaderEffect* pInstanced;
    uint32_t uShadowState, uMainState;
    IMaterial* pMaterial;
    DrawParams params;
};

} // namespace

// Sets the run bit on every entry of a run but the last; the unmarked entry tells DrawOps where
// the run ends. For a run at 4, 5 and 6, entries 4 and 5 are marked. A cap of 1 turns instancing
// off.
void RenderQueue::TROPBucket::MarkRuns()
{
    const int32_t nCap = GetInstanceCap();
    if (nCap <= 1)
        return;
    // A run needs at least two entries whatever the setting says, since one entry gains nothing.
    const size_t nMinRun = size_t(std::max(2, Kesh::Vars::vell_MinRopsToInstance.m_nValue));
    std::vector<RenderQueueEntry>& a = m_aEntries;
    size_t i = 0;
    // The parameters of the entry that ended the last run, read while it was compared.
    DrawParams next;
    bool bNext = false;
    while (i < a.size())
    {
        if (!a[i].pInstanced || !a[i].pOp)
        {
            ++i;
            bNext = false;
            continue;
        }
        const RunHead head(a[i], bNext ? &next : nullptr);
        bNext = false;
        size_t j = i + 1;
        // The ops live apart from the entries: ask for the next ones early.
        constexpr size_t nAhead = 12;
        // The cap bounds the run, and SetInstanceCap keeps the cap within nMaxInstances, so
        // DrawOps can take a marked run in one draw.
        while (j < a.size() && j - i < size_t(nCap) && a[j].pOp)
        {
            if (j + nAhead < a.size())
            {
                // Its vtable and, two lines on, the state words and material.
                if (const char* pAhead = reinterpret_cast<const char*>(a[j + nAhead].pOp))
                {
                    __builtin_prefetch(pAhead);
                    __builtin_prefetch(pAhead + 128);
                }
            }
            // On a mismatch the parameters of a[j] may already have been read. bNext then stays
            // set, and the next run's head, which is that same entry, reuses them.
            if (!head.Matches(a[j], next, bNext))
                break;
            // These parameters belong to an entry now inside the run. If the cap ends the run,
            // they must not pass for those of the next head.
            bNext = false;
            ++j;
        }
        if (j - i >= nMinRun)
            for (size_t k = i; k + 1 < j; ++k)
                a[k].uFlags |= uInstancedRun;
        // j is at least i + 1, so the loop advances even when nothing matched.
        i = j;
    }
}

void RenderQueue::TROPBucket::Run()
{
    // Runs are made of neighbours only, so sorting has to come first.
    Sort();
    MarkRuns();
}

// ---- drawing ---------------------------------------------------------------------------------

void RenderQueue::ApplyStateChanges(uint32_t uChanged, uint32_t uState, float fBiasScale)
{
    // Only the fields named in uChanged reach the device. Each value is taken from uState, so
    // uChanged must be the difference from what was last applied.
    RenderDevice* d = g_pRenderDevice;
    static const int32_t aDepthFunc[4] = {7, 2, 4, 0};
    static const int32_t aCull[4] = {0, 1, 2, -1};
    if (uChanged & 0x1000)
        d->SetDepthState(-1, -1, (uState >> 12) & 1);
    if (uChanged & 0xC0000)
        d->SetDepthState(-1, aDepthFunc[(uState >> 18) & 3], -1);
    if (uChanged & 0x60)
        d->SetCullMode(aCull[(uState >> 5) & 3]);
    if (uChanged & 0x4000)
        d->SetBlendState(-1, (uState >> 14) & 1, -1, -1, -1, bchColorAndAlpha);
    // Bit 0x800000 adds 8 to the write mask of all three targets, which is why each test below
    // includes it. State 0x900000 gives target 0 the mask 15, and 0x100000 alone gives 7.
    const int32_t a = (uState & 0x800000) ? 8 : 0;
    if (HasAny(uChanged, 0x900000))
        d->SetColorWriteMask(0, (uState & 0x100000) ? (a | 7) : a);
    if (HasAny(uChanged, 0xA00000))
        d->SetColorWriteMask(1, (uState & 0x200000) ? (a | 7) : a);
    if (HasAny(uChanged, 0xC00000))
        d->SetColorWriteMask(2, (uState & 0x400000) ? (a | 7) : a);
    // The low five bits hold the bias index plus one: 3 reads entry 2, and 0 names no entry.
    if (uChanged & 0x1F)
        if (const int32_t n = int32_t(uState & 0x1F); n >= 1)
        {
            const ShadowBiasEntry& e = GetShadowBias(n - 1);
            d->SetDepthBias(fBiasScale * e.fBias, e.fSlopeBias);
        }
}

void RenderQueue::BindGeometry(const DrawParams& dp)
{
    RenderDevice* d = g_pRenderDevice;
    d->SetVertexBuffers(0, dp.hVertexBuffer, uint32_t(dp.nVertexOffset), uint32_t(dp.nVertexStride));
    d->SetIndexBuffer(dp.hIndexBuffer, 1);
    d->SetVertexFormat(dp.hVertexFormat);
}

// Chooses how a pass is drawn: passes 0 to 4 use mode 1, pass 6 mode 5, and passes 5, 7 and 8 the
// view kind. The bucket comes from the render parity, while building fills the other index of
// passes 7 and 8 when the parities differ.
void RenderQueue::DrawPass(int32_t nPass)
{
    if (nPass < 0 || nPass > 8)
        return;
    int32_t nMode;
    if (nPass <= 4)
        nMode = 1;
    else if (nPass == 6)
        nMode = 5;
    else
        nMode = m_nViewKind;
    DrawOps(GetBucket(nPass, g_nRenderParity.load(std::memory_order_relaxed)), nMode, nPass);
}

// Sets a known device state, draws the entries in bucket order with only the state changes between
// neighbours, and puts common defaults back at the end.
void RenderQueue::DrawOps(TROPBucket& bucket, int32_t nMode, int32_t nPass)
{
    RenderDevice* d = g_pRenderDevice;
    std::vector<RenderQueueEntry>& a = bucket.m_aEntries;
    if (!d || a.empty())
        return;
    // The mask limits which state bits an op may change. Only mode 1 includes 0x100000 and
    // 0x800000, so in other modes an op can't alter the write mask of target 0.
    const uint32_t uStateMask = nMode == 1 ? 0xFC507Fu : 0x6C507Fu;
    int32_t nColorMask = nMode == 1 ? 15 : (nPass == 8 ? 15 : 7);
    // Modes 2 and 5 write no colour at first.
    if (nMode == 2 || nMode == 5)
        nColorMask = 0;
    for (int32_t t = 0; t < 3; ++t)
        d->SetColorWriteMask(t, nColorMask);
    d->SetCullMode(cullNone);
    d->SetDepthState(-1, -1, 0);
    d->SetBlendState(-1, 0, bfSrcAlpha, bfInvSrcAlpha, -1, bchColorAndAlpha);
    d->SetDepthState(1, cmpGreaterEqual, -1);
    d->SetDepthBias(0.0f, 0.0f);
    // The tracked word has to agree with the device state set above. In mode 1 target 0 starts
    // with mask 15, which is 0x900000 in the word; the other modes leave those bits out and start
    // from 0.
    uint32_t uCurrent = uStateMask & 0x900000;
    bool bTextures = false;
    // Mode 5 raises the stencil value with wrapping; other modes run with the stencil test off.
    if (nMode == 5)
        d->SetStencilState(1, cmpAlways, 1, 0, 1, sopIncrWrap, sopKeep, sopIncrWrap, sfBoth);
    else
    {
        d->SetStencilState(0, -1, -1, -1, -1, -1, -1, -1, sfBoth);
        bTextures = nMode == 0 || nMode == 1;
    }
    const bool bShadowWords = nMode == 2;

    ShaderEffect* pPrevEffect = nullptr;
    IMaterial* pTexMaterial = nullptr;
    float fTexSize = 0.0f;
    auto stateOf = [&](IRenderOp* op) { return (bShadowWords ? op->m_uShadowState : op->m_uMainState) & uStateMask; };
    auto applyState = [&](IRenderOp* op) {
        const uint32_t uState = stateOf(op);
        // The exclusive or leaves exactly the bits that differ from the last op, so equal
        // neighbours cost no device calls.
        if (uState != uCurrent)
        {
            ApplyStateChanges(uState ^ uCurrent, uState, m_fDepthBiasScale);
            uCurrent = uState;
        }
    };

    for (size_t i = 0; i < a.size(); ++i)
    {
        RenderQueueEntry& e = a[i];
        const bool bRun = (e.uFlags & uInstancedRun) != 0;
        ShaderEffect* pEffect = bRun ? e.pInstanced : e.pEffect;
        IRenderOp* op = e.pOp;
        if (!pEffect || !op)
            continue;
        if (pEffect != pPrevEffect)
        {
            if (!pEffect->EnsureLoaded())
            {
                // Forgetting the effect makes the next entry try to load again, and makes sure
                // frame parameters are set once an effect has loaded.
                pPrevEffect = nullptr;
                continue;
            }
            pEffect->SetFrameParameters();
            pPrevEffect = pEffect;
        }
        if (bTextures)
        {
            IMaterial* m = op->m_pMaterial;
            if (m != pTexMaterial)
            {
                // One request per stretch of entries sharing a material, with the largest size any
                // of them needed.
                if (pTexMaterial && fTexSize > 0.0f)
                    pTexMaterial->RequestTextures(fTexSize);
                fTexSize = 0.0f;
                pTexMaterial = m;
            }
            const float f = m ? m->GetTextureFactor() : 1.0f;
            const float r = op->m_pOwner ? op->m_pOwner->m_aSphere[3] : 0.0f;
            const float R = f < 0.0f ? 10.0f : r;
            // The distance runs to the sphere's surface and is at least 1, so a camera inside the
            // sphere causes no division by zero or negative size.
            const float dist = std::max(1.0f, float(e.nDistance) / 1000.0f - r);
            // With width 1024, radius 2, distance 10 and scale 1 this is 1024 * 2 / 8 = 256. A
            // sheet of 4 by 2 cells then multiplies it by 8, as each cell fills only part of the
            // texture. A negative texture factor puts 10 in place of the radius.
            float fSize = g_fTextureRequestWidth * R / (dist * (m_fTextureScale != 0.0f ? m_fTextureScale : 1.0f));
            if (m)
                fSize *= float(m->GetAnimColumns() * m->GetAnimRows());
            fTexSize = std::max(fTexSize, fSize);
        }
        DrawParams dp;
        if (!bRun)
        {
            applyState(op);
            op->Draw(pEffect, e.fFade);
            if (op->m_pOwner)
                op->m_pOwner->SetObjectShaderParams(*pEffect, e.fFade);
            SetExtraObjectParameters(*pEffect, op->m_uMainState, *op);
            op->GetDrawParams(dp);
            BindGeometry(dp);
            ShaderEffect::ApplyRenderState(pEffect);
            d->DrawIndexed(0, dp.nIndexCount, dp.nFirstIndex, 0, 1, dp.hVertexBuffer != -1);
            continue;
        }
        // Slot 1 feeds each instance its index, by which the shader can find its row in the
        // instance arrays.
        d->SetVertexBuffers(1, g_hInstanceBuffer, 0, 4);
        op->GetDrawParams(dp);
        BindGeometry(dp);
        op->BindMaterial(pEffect);
        int32_t nInstances = 0;
        size_t j = i;
        // Each run fills the arrays from the start, as the index buffer counts from 0 for every
        // draw.
        ResetInstanceArrays();
        for (; j < a.size() && nInstances < nMaxInstances; ++j)
        {
            RenderQueueEntry& r = a[j];
            Matrix4x4 mWorld;
            if (r.pOp->m_pOwner)
                r.pOp->m_pOwner->m_aTransforms[g_nRenderParity.load(std::memory_order_relaxed) & 1].GetMatrix(&mWorld,
                                                                                                            false);
            else
                MatrixIdentity(&mWorld);
            r.pOp->AppendInstance(mWorld, pEffect, r.fFade);
            ++nInstances;
            // The entry without the run bit is the last of its run. It has been appended already,
            // so j steps past it before the loop ends.
            if (!(r.uFlags & uInstancedRun))
            {
                ++j;
                break;
            }
        }
        // The run's first object decides which extra arrays go (runs join equal flags).
        if (op->m_pOwner && pEffect)
            op->m_pOwner->UploadInstanceArrays(*pEffect);
        SetExtraObjectParameters(*pEffect, op->m_uMainState, *op);
        applyState(op);
        ShaderEffect::ApplyRenderState(pEffect);
        d->DrawIndexed(0, dp.nIndexCount, dp.nFirstIndex, 0, nInstances, true);
        // The outer loop adds one. For a run at 4, 5 and 6, j ends at 7, three instances are
        // drawn, i becomes 6 and the next entry is 7.
        i = j - 1;
    }
    // The loop sends a request only when the material changes, so the last material's is still
    // open here.
    if (pTexMaterial && fTexSize > 0.0f)
        pTexMaterial->RequestTextures(fTexSize);
    // Unbinds the geometry and the instance stream and restores defaults, so later drawing doesn't
    // inherit this pass's buffers, blending or bias.
    d->SetIndexBuffer(-1, 1);
    d->SetVertexBuffers(0, -1, 0, 0);
    d->SetVertexBuffers(1, -1, 0, 0);
    d->SetDepthState(-1, cmpGreaterEqual, 1);
    d->SetBlendState(-1, 0, bfSrcAlpha, bfInvSrcAlpha, bopAdd, bchColorAndAlpha);
    d->SetDepthBias(0.0f, 0.0f);
    d->SetColorWriteMask(0, 15);
}

// ---- shared state ----------------------------------------------------------------------------

bool RenderQueue::CreateInstanceBuffer()
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return false;
    DestroyInstanceBuffer();
    // The setting is clamped before it sizes the buffer, and the same value becomes the run cap,
    // so no marked run needs more indices than the buffer holds.
    const int32_t nCap = std::clamp(Kesh::Vars::vell_MaxInstanceCap.m_nValue, 1, nMaxInstances);
    SetInstanceCap(nCap);
    std::vector<uint8_t> aBytes(size_t(nCap) * 4, 0);
    for (int32_t i = 0; i < nCap; ++i)
    {
        const uint16_t u = uint16_t(i);
        // Each instance takes four bytes: its number in the first two, in the host's byte order,
        // and zeros after it. Instance 5 sits at byte 20, matching the stride of 4 in DrawOps.
        std::memcpy(&aBytes[size_t(i) * 4], &u, 2);
    }
    g_hInstanceBuffer = d->CreateVertexBuffer(uint32_t(aBytes.size()), 0);
    if (g_hInstanceBuffer < 0)
        return false;
    d->WriteBuffer(g_hInstanceBuffer, 0, uint32_t(aBytes.size()), 2, aBytes.data());
    return true;
}

void RenderQueue::DestroyInstanceBuffer()
{
    if (g_hInstanceBuffer >= 0)
        if (RenderDevice* d = g_pRenderDevice)
            d->DestroyResource(g_hInstanceBuffer);
    // With the handle back at -1, a second call does nothing.
    g_hInstanceBuffer = -1;
}

int32_t RenderQueue::GetInstanceBuffer()
{
    return g_hInstanceBuffer;
}

int32_t GetInstanceCap()
{
    return s_nQueueInstanceCap.load(std::memory_order_relaxed);
}

void SetInstanceCap(int32_t nCap)
{
    // The lower bound 1 means no instancing, as MarkRuns returns at once for it.
    s_nQueueInstanceCap.store(std::clamp(nCap, 1, nMaxInstances), std::memory_order_relaxed);
}

void SetShadowBiasTable(const ShadowBiasEntry* pEntries, int32_t nCount)
{
    // The entries are copied, so the caller may drop its array. A count of zero or less empties
    // the table.
    g_aShadowBias.assign(pEntries, pEntries + std::max(nCount, 0));
}

// An index outside the table falls back to entry 0. The reference points into the table and ends
// with the next SetShadowBiasTable.
const ShadowBiasEntry& GetShadowBias(int32_t nIndex)
{
    if (g_aShadowBias.empty())
        return g_NoBias;
    if (nIndex < 0 || nIndex >= int32_t(g_aShadowBias.size()))
        nIndex = 0;
    return g_aShadowBias[size_t(nIndex)];
}

void SetTextureRequestWidth(float fWidth)
{
    g_fTextureRequestWidth = fWidth;
}

} // namespace Vell
