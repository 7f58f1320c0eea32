// Intrusive hash table with separate chaining. Items are records owned elsewhere that carry their
// own chain link; two byte offsets say where an item's link and key lie, so one table type serves
// records of any layout.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"

namespace Tamb {

class CHashTable
{
public:
    // Returns the bucket index, already reduced below uBuckets.
    using HashFn = uint32_t (*)(const void* pKey, uint32_t uBuckets);
    // 0 when the probe key equals the item's key.
    using CompareFn = int32_t (*)(const void* pProbeKey, const void* pItemKey);
    // Called for an item that leaves the table through Remove or Clear.
    using ReleaseFn = void (*)(void* pItem, uint64_t uUserData);

    CHashTable(uint32_t uBuckets, HashFn pfnHash, CompareFn pfnCompare, ReleaseFn pfnRelease,
               uint32_t uLinkOffset, uint32_t uKeyOffset, uint64_t uUserData);
    ~CHashTable();
    CHashTable(const CHashTable&) = delete;
    CHashTable& operator=(const CHashTable&) = delete;

    void Insert(void* pItem);
    // A probe points at a record laid out like an item from the key offset on.
    void* Find(const void* pProbe);
    ErrorText Remove(const void* pProbe);
    // Removes exactly this item (items with equal keys stay); same failure as Remove.
    ErrorText RemoveItem(void* pItem);
    void Clear();
    // Clear, then free the bucket array; the table is unusable afterwards.
    void Destroy();

    int32_t GetCount() const { return m_nCount; }
    int32_t GetLookups() const { return m_nLookups; }
    int32_t GetProbes() const { return m_nProbes; }

private:
    void*& Link(void* pItem) const
    {
        return *reinterpret_cast<void**>(static_cast<uint8_t*>(pItem) + m_uLinkOffset);
    }
    const void* Key(void* pItem) const { return static_cast<uint8_t*>(pItem) + m_uKeyOffset; }

    void** m_ppBuckets;
    uint32_t m_uBuckets;
    int32_t m_nCount = 0;
    HashFn m_pfnHash;
    CompareFn m_pfnCompare;
    ReleaseFn m_pfnRelease;
    uint32_t m_uLinkOffset;
    uint32_t m_uKeyOffset;
    int32_t m_nLookups = 0;
    int32_t m_nProbes = 0;
    uint64_t m_pUserData;
};

} // namespace Tamb
