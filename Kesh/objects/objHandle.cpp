/*
 * Hands out 32-bit handles for game objects from a fixed pool of slots, so that a stale handle can
 * be told from a live one by its generation byte. Negative indices form the async range and
 * positive ones the sync range, each with its own free list threaded through the unused slots. A
 * slot holds either an object pointer or a tagged link to the next free slot. On load the pool
 * must be persisted before the individual handles, because PersistHandle consults the restored
 * slots to decide which handles survive.
 */
#include "objects/objHandle.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Tamb/base/memAlloc.h"
#include "Tamb/fs/fsPersist.h"

namespace Kesh {

ObjectHandlePool* ObjectHandlePool::s_pPool = nullptr;

// The previous pool is destroyed first, so its handles must no longer be in use. If the new object
// cannot be allocated, s_pPool ends up null.
void ObjectHandlePool::Create(uint32_t uPoolSize, uint32_t uAsyncCount)
{
    Destroy();
    s_pPool = New(uPoolSize, uAsyncCount);
}

// Returns null only if the pool object itself cannot be allocated. When the arrays fail, or the
// size is zero, the caller still gets a pool, but one without arrays: Reset does nothing on it,
// Allocate returns 0 and Persist reports an error.
ObjectHandlePool* ObjectHandlePool::New(uint32_t uPoolSize, uint32_t uAsyncCount)
{
    Tamb::IAllocator* pAlloc = Tamb::EnsureDefaultAllocator();
    void* pMem = pAlloc->Alloc(sizeof(ObjectHandlePool));
    if (!pMem)
        return nullptr;
    ObjectHandlePool* p = new (pMem) ObjectHandlePool;
    // At least one slot must stay outside the async range, since index 0 has to exist in the
    // arrays. A pool of 10 asked for 10 async slots gets 9, giving indices -9 to 0.
    if (uAsyncCount >= uPoolSize)
        uAsyncCount = uPoolSize ? uPoolSize - 1 : 0;
    p->SetRange(uPoolSize, uAsyncCount);
    if (uPoolSize) {
        p->m_pSlotMemory = pAlloc->Alloc(size_t(uPoolSize) * sizeof(void*));
        p->m_pGenerationMemory = pAlloc->Alloc(uPoolSize);
    }
    if (!p->m_pSlotMemory || !p->m_pGenerationMemory) {
        p->Free();
    } else {
        // The pointers are biased so that signed indices work directly: with m_nMinIndex at -4,
        // m_pSlots[-4] is the first allocated element and m_pSlots[0] the fifth.
        p->m_pSlots = static_cast<void**>(p->m_pSlotMemory) - p->m_nMinIndex;
        p->m_pGenerations = static_cast<uint8_t*>(p->m_pGenerationMemory) - p->m_nMinIndex;
        p->Reset();
    }
    return p;
}

// Undoes New by hand, because the object was built with placement new in allocator memory: arrays
// first, then the destructor, then the block itself.
void ObjectHandlePool::Delete(ObjectHandlePool* p)
{
    if (!p)
        return;
    p->Free();
    p->~ObjectHandlePool();
    Tamb::EnsureDefaultAllocator()->Free(p);
}

// Swaps the current pool without freeing anything. The caller takes over the returned pool and p
// becomes the one Destroy will delete.
ObjectHandlePool* ObjectHandlePool::Exchange(ObjectHandlePool* p)
{
    ObjectHandlePool* pOld = s_pPool;
    s_pPool = p;
    return pOld;
}

void ObjectHandlePool::Destroy()
{
    Delete(s_pPool);
    s_pPool = nullptr;
}

// Splits the pool around zero. A size of 10 with 4 async slots gives -4 to 5: four async indices,
// index 0, and five sync ones.
void ObjectHandlePool::SetRange(uint32_t uPoolSize, uint32_t uAsyncCount)
{
    m_uPoolSize = uPoolSize;
    m_uAsyncCount = uAsyncCount;
    m_nMinIndex = -static_cast<int32_t>(uAsyncCount);
    m_nMaxIndex = static_cast<int32_t>(uPoolSize - uAsyncCount) - 1;
}

// Marks every slot free and rebuilds both lists outwards from zero: with a range of -4 to 5, async
// runs -1, -2, -3, -4 and sync runs 1 to 5. Generations restart at 0, so handle values issued
// earlier can come up again.
void ObjectHandlePool::Reset()
{
    if (!m_pSlots)
        return;
    for (int32_t i = -1; i > m_nMinIndex; --i)
        m_pSlots[i] = FreeLink(&m_pSlots[i - 1]);
    m_pAsyncHead = m_pAsyncTail = nullptr;
    // With no async slots the list stays empty and Allocate returns 0.
    if (m_nMinIndex <= -1) {
        m_pSlots[m_nMinIndex] = FreeLink(nullptr);
        m_pAsyncHead = &m_pSlots[-1];
        m_pAsyncTail = &m_pSlots[m_nMinIndex];
    }
    // Index 0 is never issued: it reads as free.
    m_pSlots[0] = FreeLink(nullptr);
    for (int32_t i = 1; i < m_nMaxIndex; ++i)
        m_pSlots[i] = FreeLink(&m_pSlots[i + 1]);
    m_pSyncHead = m_pSyncTail = nullptr;
    if (m_nMaxIndex >= 1) {
        m_pSlots[m_nMaxIndex] = FreeLink(nullptr);
        m_pSyncHead = &m_pSlots[1];
        m_pSyncTail = &m_pSlots[m_nMaxIndex];
    }
    for (int32_t i = m_nMinIndex; i <= m_nMaxIndex; ++i)
        m_pGenerations[i] = 0;
    m_nAsyncUsed = m_nSyncUsed = 0;
}

// Takes the head of the async list and returns 0 when that list is exhausted. The handle carries
// the index in its upper 24 bits and the generation in the low byte, so the first one after Reset
// is index -1, generation 0: 0xFFFFFF00.
Handle ObjectHandlePool::Allocate(GameObject* pObject)
{
    if (!m_pAsyncHead)
        return 0;
    void** p = m_pAsyncHead;
    m_pAsyncHead = NextFree(p);
    // AppendFree decides whether a list is empty by its tail, so the tail must not keep pointing
    // at a slot now in use.
    if (!m_pAsyncHead)
        m_pAsyncTail = nullptr;
    *p = pObject;
    ++m_nAsyncUsed;
    int32_t n = static_cast<int32_t>(p - m_pSlots);
    return static_cast<Handle>(static_cast<uint32_t>(n) << 8 | m_pGenerations[n]);
}

// Adds at the tail while Allocate takes from the head, so a released slot waits behind all others
// in its list. That puts off reuse of the same index and slows the wrap of its generation.
void ObjectHandlePool::AppendFree(int32_t n)
{
    void** p = &m_pSlots[n];
    *p = FreeLink(nullptr);
    void**& rHead = n < 0 ? m_pAsyncHead : m_pSyncHead;
    void**& rTail = n < 0 ? m_pAsyncTail : m_pSyncTail;
    if (rTail)
        *rTail = FreeLink(p);
    else
        rHead = p;
    rTail = p;
}

void ObjectHandlePool::Release(Handle& h)
{
    if (IsNoneHandle(h))
        return;
    // A rejected handle is only cleared. Appending its slot anyway could list it twice or free a
    // slot that has since been given to another object.
    if (!IsValid(h)) {
        h = 0;
        return;
    }
    int32_t n = HandleIndex(h);
    AppendFree(n);
    // Makes remaining copies of this handle stale. The byte wraps from 255 to 0, so a slot repeats
    // its generation after 256 releases.
    ++m_pGenerations[n];
    if (n < 0)
        --m_nAsyncUsed;
    else
        --m_nSyncUsed;
    h = 0;
}

// Points an already issued slot at its object, as needed after a load, when live slots hold null.
// A stale handle is reset to 0 and the pool is left alone.
void ObjectHandlePool::Bind(Handle& h, GameObject* pObject)
{
    if (IsValid(h))
        m_pSlots[HandleIndex(h)] = pObject;
    else if (!IsNoneHandle(h))
        h = 0;
}

// Memory goes back through the addresses Alloc returned, not the biased m_pSlots and
// m_pGenerations. Null m_pSlots then marks the pool as having no arrays; the index range is kept.
void ObjectHandlePool::Free()
{
    Tamb::IAllocator* pAlloc = Tamb::EnsureDefaultAllocator();
    if (m_pSlotMemory)
        pAlloc->Free(m_pSlotMemory);
    if (m_pGenerationMemory)
        pAlloc->Free(m_pGenerationMemory);
    m_pSlotMemory = m_pGenerationMemory = nullptr;
    m_pSlots = nullptr;
    m_pGenerations = nullptr;
    m_pAsyncHead = m_pAsyncTail = m_pSyncHead = m_pSyncTail = nullptr;
    m_nAsyncUsed = m_nSyncUsed = 0;
}

Tamb::ErrorText PersistHandle(Tamb::IPersistStream* pStream, Handle& h)
{
    ObjectHandlePool* pPool = ObjectHandlePool::Get();
    if (pStream->IsWriting()) {
        // This changes the caller's handle too, not just the saved value: after a save, a stale
        // handle reads 0 in memory as well.
        if (!pPool || !pPool->IsValid(h))
            h = 0;
        return pStream->PersistInt32(&h);
    }
    if (Tamb::ErrorText e = pStream->PersistInt32(&h))
        return e;
    if (pPool && pPool->HasArrays() && !IsNoneHandle(h)) {
        int32_t n = HandleIndex(h);
        // Only issued indices take the generation back; a handle of a free index was never
        // written by a save of this pool and reads as none.
        if (n < pPool->GetMinIndex() || n > pPool->GetMaxIndex())
            return nullptr;
        // The pool's own record holds generations for free slots only, so a live slot gets its
        // generation from the handle that refers to it. A loaded 0x503 sets slot 5 to generation
        // 3.
        if (pPool->IsIssued(n))
            pPool->SetGeneration(n, static_cast<uint8_t>(h));
        else
            h = 0;
    }
    return nullptr;
}

namespace {

// The free lists are saved as (index int32, generation uint8) records, a million of them in a
// full pool: they go through the stream in chunks of raw records rather than two calls each.
constexpr uint32_t kRecordBytes = 5;
constexpr uint32_t kRecordsPerChunk = 8192;

} // namespace

// The layout is the two used counts, then the async free records, then the sync ones, each in list
// order so that slots are reused in the same order after a load. Object pointers are not saved.
// Pool size and async count are not saved either, so the reading pool needs the same ranges.
Tamb::ErrorText ObjectHandlePool::Persist(Tamb::IPersistStream* pStream)
{
    if (!m_pSlots)
        return Tamb::ReturnError(Tamb::errPersistError, "handle pool without arrays");
    const uint32_t uAsyncSize = m_uAsyncCount;
    // Index 0 is left out, so the sync size equals the highest index.
    const uint32_t uSyncSize = m_nMaxIndex > 0 ? static_cast<uint32_t>(m_nMaxIndex) : 0;
    if (pStream->IsWriting()) {
        uint32_t uAsyncUsed = static_cast<uint32_t>(m_nAsyncUsed);
        uint32_t uSyncUsed = static_cast<uint32_t>(m_nSyncUsed);
        if (Tamb::ErrorText e = pStream->PersistUInt32(&uAsyncUsed))
            return e;
        if (Tamb::ErrorText e = pStream->PersistUInt32(&uSyncUsed))
            return e;
        std::vector<uint8_t> chunk;
        for (int nList = 0; nList < 2; ++nList) {
            uint32_t uCount = nList == 0 ? uAsyncSize - uAsyncUsed : uSyncSize - uSyncUsed;
            void** p = nList == 0 ? m_pAsyncHead : m_pSyncHead;
            for (uint32_t i = 0; i < uCount;) {
                const uint32_t uTake = std::min(uCount - i, kRecordsPerChunk);
                chunk.resize(size_t(uTake) * kRecordBytes);
                for (uint32_t j = 0; j < uTake; ++j, p = NextFree(p)) {
                    // Catches a used count that disagrees with the list before a null link is
                    // followed.
                    if (!p)
                        return Tamb::ReturnError(Tamb::errPersistError, "free list shorter than its count");
                    const int32_t n = static_cast<int32_t>(p - m_pSlots);
                    // In the writer's byte order, as PersistInt32 writes it.
                    std::memcpy(&chunk[size_t(j) * kRecordBytes], &n, 4);
                    chunk[size_t(j) * kRecordBytes + 4] = m_pGenerations[n];
                }
                if (Tamb::ErrorText e = pStream->PersistRaw(chunk.data(), uTake * kRecordBytes))
                    return e;
                i += uTake;
            }
        }
        return nullptr;
    }

    // Reading: everything is checked before the pool changes. The entry counts follow from the
    // used counts, so a count beyond its range, an index of the other range or index 0, and an
    // index listed twice (which would make a cyclic list) are all refused.
    uint32_t uAsyncUsed = 0, uSyncUsed = 0;
    if (Tamb::ErrorText e = pStream->PersistUInt32(&uAsyncUsed))
        return e;
    if (Tamb::ErrorText e = pStream->PersistUInt32(&uSyncUsed))
        return e;
    if (uAsyncUsed > uAsyncSize || uSyncUsed > uSyncSize)
        return Tamb::ReturnError(Tamb::errPersistError, "n > m_nMaxIndex || n < m_nMinIndex");
    const uint32_t uAsyncFree = uAsyncSize - uAsyncUsed;
    const uint32_t uSyncFree = uSyncSize - uSyncUsed;
    // Asked before the vectors are sized from counts that came out of the stream. The sum cannot
    // overflow, as both terms are bounded by the pool's ranges.
    if (Tamb::ErrorText e = pStream->CheckReadable(uint64_t(uAsyncFree + uSyncFree) * 5))
        return e;
    std::vector<int32_t> indices(uAsyncFree + uSyncFree);
    std::vector<uint8_t> generations(indices.size());
    std::vector<bool> seen(m_uPoolSize);
    // Raw records carry the writer's byte order; a stream of the other order swaps them.
    const bool bSwapped = dynamic_cast<Tamb::CStreamPSReadSwapped*>(pStream) != nullptr;
    std::vector<uint8_t> chunk;
    for (uint32_t i = 0; i < indices.size();) {
        const uint32_t uTake = std::min(uint32_t(indices.size()) - i, kRecordsPerChunk);
        chunk.resize(size_t(uTake) * kRecordBytes);
        if (Tamb::ErrorText e = pStream->PersistRaw(chunk.data(), uTake * kRecordBytes))
            return e;
        for (uint32_t j = 0; j < uTake; ++j, ++i) {
            uint32_t u = 0;
            std::memcpy(&u, &chunk[size_t(j) * kRecordBytes], 4);
            const int32_t n = static_cast<int32_t>(bSwapped ? __builtin_bswap32(u) : u);
            const bool bAsync = i < uAsyncFree;
            const bool bInRange = bAsync ? (n >= m_nMinIndex && n <= -1) : (n >= 1 && n <= m_nMaxIndex);
            // Subtracting m_nMinIndex maps the signed range onto 0 to m_uPoolSize - 1; with a
            // minimum of -4, index -4 uses bit 0 and index 5 uses bit 9.
            if (!bInRange || seen[static_cast<size_t>(n - m_nMinIndex)])
                return Tamb::ReturnError(Tamb::errPersistError, "n > m_nMaxIndex || n < m_nMinIndex");
            seen[static_cast<size_t>(n - m_nMinIndex)] = true;
            indices[i] = n;
            generations[i] = chunk[size_t(j) * kRecordBytes + 4];
        }
    }
    m_nAsyncUsed = static_cast<int32_t>(uAsyncUsed);
    m_nSyncUsed = static_cast<int32_t>(uSyncUsed);
    // Both lists must be emptied before the AppendFree calls below, which would otherwise link
    // onto the old tails.
    m_pAsyncHead = m_pAsyncTail = m_pSyncHead = m_pSyncTail = nullptr;
    // Live slots read as no object until their objects bind their handles, rather than as a
    // stale list link; index 0 stays free.
    for (int32_t n = m_nMinIndex; n <= m_nMaxIndex; ++n)
        m_pSlots[n] = nullptr;
    m_pSlots[0] = FreeLink(nullptr);
    for (size_t i = 0; i < indices.size(); ++i) {
        m_pGenerations[indices[i]] = generations[i];
        AppendFree(indices[i]);
    }
    return nullptr;
}

// A missing pool is an error here, whereas PersistHandle tolerates one.
Tamb::ErrorText PersistObjectHandles(Tamb::IPersistStream* pStream)
{
    ObjectHandlePool* p = ObjectHandlePool::Get();
    if (!p)
        return Tamb::ReturnError(Tamb::errPersistError, "no handle pool");
    return p->Persist(pStream);
}

} // namespace Kesh
