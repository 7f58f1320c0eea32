// Object handles: 32-bit names of game objects that survive saves and can be checked for
// staleness without touching the object. One process-wide pool maps a handle's index to the
// object and keeps a generation byte per index; a handle whose generation no longer matches
// reads as no object. Game thread only, under the game lock.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"

namespace Tamb {
class IPersistStream;
}

namespace Kesh {

struct GameObject;

// index << 8 | generation; any value below 256 read as unsigned names no object.
using Handle = int32_t;

inline bool IsNoneHandle(Handle h) { return static_cast<uint32_t>(h) < 256; }
inline int32_t HandleIndex(Handle h) { return h >> 8; }

class ObjectHandlePool
{
public:
    // Allocates the pool and its arrays through the global allocator; the pool pointer stays
    // null when the pool object cannot be allocated. Replaces an existing pool.
    static void Create(uint32_t uPoolSize, uint32_t uAsyncCount);
    // Frees the arrays and the pool object.
    static void Destroy();
    static ObjectHandlePool* Get() { return s_pPool; }
    // A pool of the same kind that is not installed (loads read into it aside); null when out
    // of memory. Delete frees one.
    static ObjectHandlePool* New(uint32_t uPoolSize, uint32_t uAsyncCount);
    static void Delete(ObjectHandlePool* p);
    // Installs p as the process's pool; returns the one it replaces.
    static ObjectHandlePool* Exchange(ObjectHandlePool* p);
    uint32_t GetPoolSize() const { return m_uPoolSize; }
    uint32_t GetAsyncCount() const { return m_uAsyncCount; }

    void SetRange(uint32_t uPoolSize, uint32_t uAsyncCount);
    // Every index free, generations 0; the async list issues -1, -2, ... first.
    void Reset();
    // A handle from the async range, 0 when the range is used up.
    Handle Allocate(GameObject* pObject);
    // A live handle goes back to the tail of its free list; the variable becomes 0. A stale
    // handle is only zeroed; a none handle is left as it is.
    void Release(Handle& h);
    // Points a live handle's slot at the object (moves and loads); a stale handle is zeroed.
    void Bind(Handle& h, GameObject* pObject);
    // Frees both arrays; the pool object stays, with empty lists and counts.
    void Free();

    // Not none, index in range, generation matching, and the index issued (not on a free list).
    // Inline: list walks resolve a handle per entry.
    bool IsValid(Handle h) const
    {
        if (IsNoneHandle(h) || !m_pSlots)
            return false;
        const int32_t n = HandleIndex(h);
        return n >= m_nMinIndex && n <= m_nMaxIndex && m_pGenerations[n] == static_cast<uint8_t>(h) && !IsFree(n);
    }
    // Null for none and stale handles (a stale variable is zeroed).
    GameObject* Resolve(Handle& h) const
    {
        if (IsNoneHandle(h))
            return nullptr;
        if (!IsValid(h)) {
            h = 0;
            return nullptr;
        }
        return static_cast<GameObject*>(m_pSlots[HandleIndex(h)]);
    }

    int32_t GetMinIndex() const { return m_nMinIndex; }
    int32_t GetMaxIndex() const { return m_nMaxIndex; }
    int32_t GetAsyncUsed() const { return m_nAsyncUsed; }
    int32_t GetSyncUsed() const { return m_nSyncUsed; }
    uint8_t GetGeneration(int32_t nIndex) const { return m_pGenerations[nIndex]; }
    void SetGeneration(int32_t nIndex, uint8_t g) { m_pGenerations[nIndex] = g; }
    bool HasArrays() const { return m_pSlotMemory != nullptr; }
    // The index (within the pool's range) is live: not on a free list.
    bool IsIssued(int32_t nIndex) const { return !IsFree(nIndex); }

    // The pool's persist operation; reading refuses an inconsistent stream with "Persist
    // Error" and leaves the pool as it was.
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream);

    // Walks a free list from its head (tests and checks): calls fn(index) per entry, stops
    // after nLimit entries; returns the number walked.
    template <class Fn>
    uint32_t WalkFreeList(bool bAsync, uint32_t nLimit, Fn fn) const
    {
        uint32_t n = 0;
        for (void** p = bAsync ? m_pAsyncHead : m_pSyncHead; p && n < nLimit; p = NextFree(p), ++n)
            fn(static_cast<int32_t>(p - m_pSlots));
        return n;
    }

private:
    // A free slot holds the address of the next free slot with bit 0 set (1 alone at the end
    // of a list); a live slot holds the object pointer, which is aligned. So whether an index
    // is issued is read from its slot.
    static void* FreeLink(void** pNext) { return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(pNext) | 1); }
    static void** NextFree(void** p) { return reinterpret_cast<void**>(reinterpret_cast<uintptr_t>(*p) & ~uintptr_t(1)); }
    bool IsFree(int32_t nIndex) const { return (reinterpret_cast<uintptr_t>(m_pSlots[nIndex]) & 1) != 0; }
    void AppendFree(int32_t nIndex);

    void** m_pSlots = nullptr;          // based so that m_pSlots[index] is the slot of index
    uint8_t* m_pGenerations = nullptr;  // based the same way
    void* m_pSlotMemory = nullptr;
    void* m_pGenerationMemory = nullptr;
    void** m_pAsyncHead = nullptr;
    void** m_pAsyncTail = nullptr;
    void** m_pSyncHead = nullptr;
    void** m_pSyncTail = nullptr;
    uint32_t m_uPoolSize = 0;
    uint32_t m_uAsyncCount = 0;
    int32_t m_nMinIndex = 0;
    int32_t m_nMaxIndex = -1;
    int32_t m_nAsyncUsed = 0;
    int32_t m_nSyncUsed = 0;

    static ObjectHandlePool* s_pPool;
};

// The object of a handle, null for none or stale handles (a stale variable is zeroed).
inline GameObject* ResolveHandle(Handle& h)
{
    ObjectHandlePool* p = ObjectHandlePool::Get();
    return p ? p->Resolve(h) : nullptr;
}
// One handle field through a persist stream: writing stores 0 for handles that are not valid;
// reading restores the generation of the handle's index.
Tamb::ErrorText PersistHandle(Tamb::IPersistStream* pStream, Handle& h);
// The pool's free lists and used counts (save games).
Tamb::ErrorText PersistObjectHandles(Tamb::IPersistStream* pStream);

} // namespace Kesh
