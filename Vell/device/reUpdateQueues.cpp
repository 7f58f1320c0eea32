/*
 * Holds writes to vertex and index buffers, and effect selections for render ops, until the render
 * thread carries them out. Its own deferred writes go into one of two halves picked by
 * g_nUpdateParity; those of other threads go into a list under g_CrossThreadLock. When work is
 * pending, ProcessDeferredUpdates flips the parity and runs the selections, then
 * FlushBufferUpdates appends the cross-thread list to the half just filled and runs it. What the
 * render thread queues during the selections lands in the new half and waits for the next pass.
 */
#include "Vell/device/reUpdateQueues.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "Vell/device/reBufferLists.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reRenderDevice.h"

namespace Vell {

namespace {

struct OpSelection
{
    IRenderOp* pOp;
    int32_t nValue;
};

int32_t g_nUpdateParity = 0;
std::vector<DeferredBufferUpdate> g_aUpdateHalves[2];
std::mutex g_CrossThreadLock;
std::vector<DeferredBufferUpdate> g_aCrossThreadUpdates;
std::mutex g_SelectionLock;
std::vector<OpSelection> g_aOpSelections;
std::atomic<OpEffectSelector> g_pfnSelectEffect{nullptr};
// Selections queued since the count was last taken or dropped; running or cancelling them does not
// lower it. Guarded by g_SelectionLock.
int32_t g_nOpSelectionCount = 0;
IVBManager* g_pVertexLists = nullptr;
IIBManager* g_pIndexLists = nullptr;

constexpr size_t uReservedSelections = 24000;

int32_t ElementSize(const DeferredBufferUpdate& u)
{
    return u.m_pVertexBuffer ? u.m_pVertexBuffer->m_nStride : 2;
}

// Render thread: writes the record's data (unless discarding), frees owned data.
void Run(DeferredBufferUpdate& u, bool bDiscard)
{
    RenderDevice* d = g_pRenderDevice;
    // Reads the vertex buffer's stride even when discarding, so the buffer object must still exist
    // when its records are cancelled.
    const size_t uBytes = size_t(u.m_nCount) * size_t(ElementSize(u));
    if (!bDiscard && d && u.m_pData && u.m_nCount > 0)
    {
        if (VertexBuffer* vb = u.m_pVertexBuffer)
        {
            // A buffer without a device handle is given one on its first write; if it still has
            // none afterwards, the write is skipped.
            if (vb->m_hBuffer < 0 && g_pVertexLists)
                g_pVertexLists->Allocate(vb, vb->m_nCount, vb->m_nStride);
            if (vb->m_hBuffer >= 0)
            {
                if (void* p = vb->Map(u.m_nFirst, u.m_nCount, uint32_t(u.m_nMapMode)))
                    std::memcpy(p, u.m_pData, uBytes);
                d->UnmapBuffer(vb->m_hBuffer);
            }
        }
        else if (IndexBuffer* ib = u.m_pIndexBuffer)
        {
            if (ib->m_hBuffer < 0 && g_pIndexLists)
                g_pIndexLists->Allocate(ib, ib->m_nCount);
            if (ib->m_hBuffer >= 0)
            {
                void* p = nullptr;
                // Offsets here are in bytes and an index takes two: a first index of 10 and a
                // count of 6 map 12 bytes at m_nOffset + 20.
                d->MapBuffer(ib->m_hBuffer, uint32_t(ib->m_nOffset + u.m_nFirst * 2), uint32_t(uBytes), 2, p);
                if (p)
                    std::memcpy(p, u.m_pData, uBytes);
                d->UnmapBuffer(ib->m_hBuffer);
            }
        }
    }
    // Done on the discard path too, or cancelled records would leak their data. Owned data must
    // come from malloc.
    if (u.m_nOwned)
        std::free(u.m_pData);
    u.m_pData = nullptr;
    u.m_pVertexBuffer = nullptr;
    u.m_pIndexBuffer = nullptr;
}

void Queue(DeferredBufferUpdate u, int32_t nElementCount, int32_t nOwnership, bool bNow)
{
    // Only the render thread writes at once; another thread asking for it is queued.
    const bool bRenderThread = IsRenderThread();
    bNow = bNow && bRenderThread;
    // A count of 0 means the whole buffer, whatever first element was given.
    if (u.m_nCount == 0)
    {
        u.m_nFirst = 0;
        u.m_nCount = nElementCount;
    }
    if (u.m_nFirst < 0 || u.m_nCount < 0)
        return;
    const size_t uBytes = size_t(u.m_nCount) * size_t(ElementSize(u));
    // With uoCopy the caller may reuse its memory on return: an immediate write reads it directly,
    // a queued one reads a copy. Another nonzero value hands the data over to be freed after the
    // write; zero leaves it with the caller, who must keep it alive until the record has run.
    if (nOwnership == uoCopy)
    {
        u.m_nOwned = 0;
        if (!bNow && u.m_pData && uBytes > 0)
        {
            void* pCopy = std::malloc(uBytes);
            if (!pCopy)
                return;
            std::memcpy(pCopy, u.m_pData, uBytes);
            u.m_pData = pCopy;
            u.m_nOwned = 1;
        }
    }
    else
        u.m_nOwned = nOwnership != 0;
    if (bNow)
    {
        // This write goes ahead of updates already queued for the same buffer, which later write
        // over it where they overlap.
        Run(u, false);
        return;
    }
    if (bRenderThread)
        g_aUpdateHalves[g_nUpdateParity].push_back(u);
    else
    {
        std::lock_guard<std::mutex> lock(g_CrossThreadLock);
        g_aCrossThreadUpdates.push_back(u);
    }
}

// The first record, then the rest from the last backwards.
void RunHalf(std::vector<DeferredBufferUpdate>& half, bool bDiscard)
{
    if (half.empty())
        return;
    Run(half[0], bDiscard);
    // Four records run as 0, 3, 2, 1, so updates with overlapping ranges cannot count on the order
    // they were queued in.
    for (size_t i = half.size(); i-- > 1;)
        Run(half[i], bDiscard);
    half.clear();
}

} // namespace

DeferredBufferUpdate::DeferredBufferUpdate(VertexBuffer* pBuffer, void* pData, int32_t nOwned)
    : m_pVertexBuffer(pBuffer), m_pData(pData), m_nOwned(nOwned)
{
}

DeferredBufferUpdate::DeferredBufferUpdate(IndexBuffer* pBuffer, void* pData, int32_t nOwned)
    : m_pIndexBuffer(pBuffer), m_pData(pData), m_nOwned(nOwned)
{
}

void DeferredBufferUpdate::Execute()
{
    const bool bNow = IsRenderThread();
    if (m_pVertexBuffer)
        QueueBufferUpdate(m_pVertexBuffer, m_nFirst, m_nCount, m_nMapMode, m_pData, m_nOwned, bNow);
    else if (m_pIndexBuffer)
        QueueIndexBufferUpdate(m_pIndexBuffer, m_nFirst, m_nCount, m_nMapMode, m_pData, m_nOwned, bNow);
}

void QueueBufferUpdate(VertexBuffer* pBuffer, int32_t nFirst, int32_t nCount, int32_t nMapMode, void* pData,
                       int32_t nOwnership, bool bNow)
{
    if (!pBuffer)
        return;
    DeferredBufferUpdate u;
    u.m_pVertexBuffer = pBuffer;
    u.m_nMapMode = nMapMode;
    u.m_pData = pData;
    u.m_nFirst = nFirst;
    u.m_nCount = nCount;
    Queue(u, pBuffer->m_nCount, nOwnership, bNow);
}

void QueueIndexBufferUpdate(IndexBuffer* pBuffer, int32_t nFirst, int32_t nCount, int32_t, void* pData,
                            int32_t nOwnership, bool bNow)
{
    if (!pBuffer)
        return;
    DeferredBufferUpdate u;
    u.m_pIndexBuffer = pBuffer;
    u.m_nMapMode = 2;
    u.m_pData = pData;
    u.m_nFirst = nFirst;
    u.m_nCount = nCount;
    Queue(u, pBuffer->m_nCount, nOwnership, bNow);
}

void CancelBufferUpdates(const void* pBegin, const void* pEnd)
{
    auto inRange = [&](const DeferredBufferUpdate& u) {
        const void* p = u.m_pVertexBuffer ? static_cast<const void*>(u.m_pVertexBuffer)
                                          : static_cast<const void*>(u.m_pIndexBuffer);
        // Tests the address of the buffer object, not of its data, with pEnd excluded, so one call
        // can cover an array of buffers. std::less orders even pointers into unrelated objects,
        // which plain < does not promise.
        return std::less_equal<const void*>()(pBegin, p) && std::less<const void*>()(p, pEnd);
    };
    auto drop = [&](std::vector<DeferredBufferUpdate>& list) {
        for (size_t i = 0; i < list.size();)
        {
            if (!inRange(list[i]))
            {
                ++i;
                continue;
            }
            Run(list[i], true);
            list.erase(list.begin() + std::ptrdiff_t(i));
        }
    };
    // The lock covers the cross-thread list alone. Queue pushes to the halves without it, so this
    // must not overlap with the render thread queueing or flushing.
    std::lock_guard<std::mutex> lock(g_CrossThreadLock);
    drop(g_aCrossThreadUpdates);
    drop(g_aUpdateHalves[0]);
    drop(g_aUpdateHalves[1]);
}

void SetOpEffectSelector(OpEffectSelector pfn)
{
    g_pfnSelectEffect.store(pfn, std::memory_order_relaxed);
}

void QueueOpEffectSelection(IRenderOp* pOp, int32_t nValue)
{
    std::lock_guard<std::mutex> lock(g_SelectionLock);
    ++g_nOpSelectionCount;
    g_aOpSelections.push_back(OpSelection{pOp, nValue});
}

void CancelOpEffectSelections(const IRenderOp* pOp)
{
    std::lock_guard<std::mutex> lock(g_SelectionLock);
    // Entries are blanked, not erased, and ProcessDeferredUpdates skips them. Selections it has
    // already taken are out of reach here.
    for (OpSelection& s : g_aOpSelections)
        if (s.pOp == pOp)
            s.pOp = nullptr;
}

bool HasDeferredUpdates()
{
    if (!g_aUpdateHalves[g_nUpdateParity].empty())
        return true;
    {
        std::lock_guard<std::mutex> lock(g_CrossThreadLock);
        if (!g_aCrossThreadUpdates.empty())
            return true;
    }
    std::lock_guard<std::mutex> lock(g_SelectionLock);
    return !g_aOpSelections.empty();
}

void FlushBufferUpdates(bool bDiscard)
{
    {
        // Released before the records run, so other threads can go on queueing during the writes.
        std::lock_guard<std::mutex> lock(g_CrossThreadLock);
        std::vector<DeferredBufferUpdate>& other = g_aUpdateHalves[g_nUpdateParity ^ 1];
        other.insert(other.end(), g_aCrossThreadUpdates.begin(), g_aCrossThreadUpdates.end());
        g_aCrossThreadUpdates.clear();
    }
    for (int i = 0; i < 2; ++i)
        if (bDiscard || i != g_nUpdateParity)
            RunHalf(g_aUpdateHalves[i], bDiscard);
}

void ProcessDeferredUpdates()
{
    if (HasDeferredUpdates())
    {
        g_nUpdateParity ^= 1;
        std::vector<OpSelection> taken;
        {
            std::lock_guard<std::mutex> lock(g_SelectionLock);
            // Swapping the list out lets the selector run without the lock, so it can queue a
            // further selection for the next pass without deadlock.
            taken.swap(g_aOpSelections);
            g_aOpSelections.reserve(uReservedSelections);
        }
        const OpEffectSelector pfnSelect = g_pfnSelectEffect.load(std::memory_order_relaxed);
        for (const OpSelection& s : taken)
            if (s.pOp && pfnSelect)
                pfnSelect(s.pOp, s.nValue);
    }
    FlushBufferUpdates(false);
}

void DropOpEffectSelections()
{
    std::lock_guard<std::mutex> lock(g_SelectionLock);
    g_aOpSelections.clear();
    // Dropped selections no longer hold a build back.
    g_nOpSelectionCount = 0;
}

void ClearDeferredUpdates()
{
    // Nothing is run or written: selections are dropped, then both halves and the cross-thread
    // list are emptied and their owned data freed.
    DropOpEffectSelections();
    FlushBufferUpdates(true);
}

void ReserveOpEffectSelections()
{
    std::lock_guard<std::mutex> lock(g_SelectionLock);
    if (g_aOpSelections.capacity() < uReservedSelections)
        g_aOpSelections.reserve(uReservedSelections);
}

int32_t TakeOpSelectionCount()
{
    std::lock_guard<std::mutex> lock(g_SelectionLock);
    return std::exchange(g_nOpSelectionCount, 0);
}

int32_t GetUpdateParity()
{
    return g_nUpdateParity;
}

void SetUpdateBufferLists(IVBManager* pVertices, IIBManager* pIndices)
{
    g_pVertexLists = pVertices;
    g_pIndexLists = pIndices;
}

} // namespace Vell
