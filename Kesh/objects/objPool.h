// The object pool: one fixed block under a TLSF heap holding every game object, render object
// and a few object-side records, so that the object map can name objects by 32-bit offsets from
// the block's start. Per-category counters; a failed allocation is reported and gives null.
// Allocation and freeing take the pool lock; the counters are read without it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Tamb/base/crDebug.h"

namespace Kesh {

// The debug module's verbose switch, as the pool's and the map's diagnostic reports read it.
inline bool& g_bVerboseLogging = Debug::g_bVerbose;

enum EPoolCategory : int { poolGameObject = 0, poolRender = 1, poolOther = 2, poolCategories = 3 };

class ObjectStatsSender;

class ObjectPool
{
public:
    // Lays the heap over a new block of nSize bytes (plus alignment room); returns the base,
    // null (logged) when the block cannot be allocated or cannot even hold the heap's control
    // record. Replaces an existing pool.
    static uint8_t* Create(int32_t nSize);
    // Largest size a pool may have: object references are 32-bit offsets from the base.
    static constexpr int32_t kMaxSize = 0x7FFFFFFF - 63;
    // The byte size of an engine variable's KB value, at most kMaxSize (clamping is logged).
    static int32_t SizeOfKb(int64_t nKb);
    // Forgets the heap and frees the block; every object in it must be gone.
    static void Destroy();
    static bool Exists() { return s_pBase != nullptr; }

    static void* AllocGameObject(size_t nSize) { return Alloc(poolGameObject, nSize); }
    static void* AllocOther(size_t nSize) { return Alloc(poolOther, nSize); }
    // The three extra animation channels (3 x 44 bytes) in category Other.
    static void* AllocChannelArray() { return Alloc(poolOther, 132); }
    static void FreeGameObject(void* p) { Free(poolGameObject, p); }
    static void FreeOther(void* p) { Free(poolOther, p); }
    static void* Alloc(EPoolCategory eCat, size_t nSize);
    static void Free(EPoolCategory eCat, void* p);
    // The counter part of a free, without the heap.
    static void AccountFree(EPoolCategory eCat, void* p);

    // The start of the block: the base of every object reference of the map.
    static uint8_t* GetBase() { return s_pBase; }
    static int32_t GetSize() { return s_nSize; }
    // Written under the pool lock, read by build workers without it.
    static int64_t GetFreeBytes() { return s_nFreeBytes.load(std::memory_order_relaxed); }
    // True when p lies inside the pool's block.
    static bool Owns(const void* p)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        return s_pBase && b >= s_pBase && b < s_pBase + s_nSize;
    }
    static int32_t GetCount(EPoolCategory e) { return s_Counts[e]; }
    static int64_t GetBytes(EPoolCategory e) { return s_Bytes[e]; }
    static int64_t GetPeak(EPoolCategory e) { return s_Peaks[e]; }
    // The reference word a null pointer would have.
    static uint32_t GetNullReference() { return s_uNullReference; }
    static ObjectStatsSender* GetStatsSender() { return s_pStatsSender; }
    // The heap's own consistency check (tests).
    static bool CheckHeap();

    // The value scripts hold for a game object: its address with the generation of the memory
    // it lies in. Every free of a game object's memory starts a new generation there, so a
    // value kept past its object's collection (a copied table, say) never names a later
    // object at the same address.
    // Any other address is returned as it is.
    static void* ScriptValueOf(const void* pObject);
    // The game object a script value names, null for any other value and for a stale one. The
    // object may be dead (removed, not yet collected). Inline: searches decode one per element.
    static void* ObjectOfScriptValue(const void* pValue) { return Decoder().ObjectOf(pValue); }
    // The address a script value would name (no check that it does), for reading ahead.
    static const void* AddressOfScriptValue(const void* pValue)
    {
        return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(pValue) & kAddressMask);
    }

    // A word the object map keeps for each game object it holds (where the object's entry is),
    // so that it finds the entry without walking a chain. 0 for a new object.
    static uint32_t& MapHintOf(const void* pObject)
    {
        return s_pMapHints[GranuleOf(pObject)];
    }

    // Offsets from the base and back; null maps to 0 and 0 to null.
    static uint32_t ToOffset(const void* p)
    {
        return p ? static_cast<uint32_t>(static_cast<const uint8_t*>(p) - s_pBase) : 0;
    }
    template <class T>
    static T* FromOffset(uint32_t u)
    {
        return u ? reinterpret_cast<T*>(s_pBase + u) : nullptr;
    }

    // Side words per 64 bytes of the block (a granule): no two game objects begin in one. The
    // stamps (the generation scripts' values carry, objPool.cpp) and the map's hints lie in two
    // arrays of one allocation, so that each array is half as wide as the pairs were: the map's
    // removals and compactions touch only hints, the scripts' value checks only stamps.
    static constexpr int kGranuleShift = 6;
    static uint32_t* s_pStamps;
    static uint32_t* s_pMapHints;
    static size_t s_nGranules;

    // The granule of an address inside the block.
    static size_t GranuleOf(const void* p)
    {
        return static_cast<size_t>(static_cast<const uint8_t*>(p) - s_pBase) >> kGranuleShift;
    }
    // A stamp's bits 16..18: where in its granule an object starts (8-byte units).
    static uint32_t StartBits(uintptr_t uAddress)
    {
        return static_cast<uint32_t>((uAddress & 63) >> 3) << 16;
    }

    // The stamp of a game object beginning exactly at the address, 0 for any other address. The
    // low 16 bits are the tag a script value carries: bit 0 says a game object begins here, bits
    // 1..15 count the frees of game objects that began here. Bits 16..18 place the object's start
    // inside the granule (8-byte units), so only the exact start is taken for an object. Only the
    // game thread allocates and frees game objects, so readers on it need no lock.
    static uint32_t StampAt(uintptr_t uAddress)
    {
        const uintptr_t uBase = reinterpret_cast<uintptr_t>(s_pBase);
        if (!uBase || uAddress < uBase || (uAddress & 7))
            return 0;
        const size_t nGranule = (uAddress - uBase) >> kGranuleShift;
        if (nGranule >= s_nGranules)
            return 0;
        const uint32_t u = s_pStamps[nGranule];
        return (u & 1) && (u & ~0xFFFFu) == StartBits(uAddress) ? u : 0;
    }
    // The stamp word of an address inside the block, for reading ahead (any address gives a
    // pointer; only one inside the block names a granule).
    static const uint32_t* StampAddress(uintptr_t uAddress) { return Decoder().StampAddress(uAddress); }
    // Script values carry the stamp's tag above the address (user-space addresses stay below 2^47).
    static constexpr int kValueShift = 48;
    static constexpr uintptr_t kAddressMask = (uintptr_t(1) << kValueShift) - 1;

    // ObjectOfScriptValue and StampAddress over a copy of the block's words (those two take a
    // fresh one), for a loop that decodes many values: the copy stays right while no game object is made or freed and no
    // pool is made, which a loop that runs no script code can rely on.
    struct ValueDecoder
    {
        uintptr_t uBase;
        const uint32_t* pStamps;
        size_t nGranules;

        void* ObjectOf(const void* pValue) const
        {
            const uintptr_t u = reinterpret_cast<uintptr_t>(pValue);
            const uintptr_t uTag = u >> kValueShift;
            const uintptr_t uAddress = u & kAddressMask;
            // StampAt's tests folded: an address below the base wraps to a granule past the last
            // (there are none without a block), and the stamp must be exactly the start bits with
            // the tag.
            const size_t nGranule = (uAddress - uBase) >> kGranuleShift;
            if (!(uTag & 1) || (uAddress & 7) || nGranule >= nGranules ||
                pStamps[nGranule] != (StartBits(uAddress) | static_cast<uint32_t>(uTag)))
                return nullptr;
            return reinterpret_cast<void*>(uAddress);
        }
        const uint32_t* StampAddress(uintptr_t uAddress) const
        {
            return reinterpret_cast<const uint32_t*>(reinterpret_cast<uintptr_t>(pStamps) +
                                                     ((uAddress - uBase) >> kGranuleShift) * sizeof(uint32_t));
        }
    };
    static ValueDecoder Decoder() { return {reinterpret_cast<uintptr_t>(s_pBase), s_pStamps, s_nGranules}; }

private:
    static uint8_t* s_pBase;
    static int32_t s_nSize;
    static std::atomic<int64_t> s_nFreeBytes;
    static int32_t s_Counts[poolCategories];
    static int64_t s_Bytes[poolCategories];
    static int64_t s_Peaks[poolCategories];
    static uint32_t s_uNullReference;
    static ObjectStatsSender* s_pStatsSender;
};

// Base of records that live in one category of the pool (1: render objects and render
// operations). A failed allocation gives null, as every pool allocation does: a new-expression
// of such a record (or array of them) then yields null and constructs nothing. An array is one
// block, counted once. A program that never made a pool (tools, render-side tests) keeps them
// on the C heap; the free tells the two apart by the address.
void* AllocOutsidePool(size_t nSize) noexcept;
void FreeOutsidePool(void* p) noexcept;
template <int nCategory>
struct ObjectPoolAllocated
{
    static void* operator new(size_t nSize) noexcept
    {
        return ObjectPool::Exists() ? ObjectPool::Alloc(EPoolCategory(nCategory), nSize) : AllocOutsidePool(nSize);
    }
    static void operator delete(void* p)
    {
        if (ObjectPool::Owns(p))
            ObjectPool::Free(EPoolCategory(nCategory), p);
        else
            FreeOutsidePool(p);
    }
    static void* operator new[](size_t nSize) noexcept { return operator new(nSize); }
    static void operator delete[](void* p) { operator delete(p); }
};

// Logs the category report (verbose logging only).
void ObjectPoolReport();
// Logs the per-class table of allocated game objects (kept empty: only its frame appears).
void LogAllocatedGameObjects();

class ObjectStatsSender
{
public:
    // "GameObjects: n (k Kb), Render: ..., Other: ..., Pool Size (k Kb)\n" into the buffer;
    // 0 when n <= 0, the buffer size when a piece did not fit, else the characters written.
    int Stats(void* pUnused1, void* pUnused2, int n, char* pBuffer, size_t nSize);
};

} // namespace Kesh
