// The table behind a device's resource handles: a handle is the index of an entry that holds
// the resource's kind and a pointer to the device's record of it. Both devices use it.
#pragma once

#include <cstdint>

namespace Vell {

// Resource kinds; the same numbers on every device.
enum EResourceKind : int32_t
{
    rkFree = 0,
    rkTexture2D = 1,
    rkTextureCube = 2,
    rkTexture2DArray = 3,
    rkTexture3D = 4,
    rkRenderTarget = 5,
    rkRenderTargetArray = 6,
    rkVertexBuffer = 7,
    rkIndexBuffer = 8,
    rkConstantBuffer = 9,
    rkVertexFormat = 10,
};

inline bool IsTextureKind(int32_t nKind)
{
    return nKind >= rkTexture2D && nKind <= rkTexture3D;
}
inline bool IsRenderTargetKind(int32_t nKind)
{
    return nKind == rkRenderTarget || nKind == rkRenderTargetArray;
}

class ResourceTable
{
public:
    static constexpr int32_t nGrowth = 64;

    ResourceTable() = default;
    // Frees the entry array only: the records are the device's.
    ~ResourceTable();
    ResourceTable(const ResourceTable&) = delete;
    ResourceTable& operator=(const ResourceTable&) = delete;

    // Takes the most recently freed entry, else grows the table by nGrowth entries (the first
    // time) or by its own size (later) and takes the first new one; -1 when the table cannot grow or the kind is not 1 to 10. Records
    // never move; the entry array may.
    int32_t Add(int32_t nKind, void* pObject);
    // Frees a live entry (it is handed out next) and returns its record; null, with nothing
    // changed, for a handle outside the table or a free entry.
    void* Remove(int32_t nHandle);

    // The record of a live entry; null outside the table or on a free entry.
    void* Find(int32_t nHandle) const;
    // The record when the entry is live and of that kind, else null.
    void* Find(int32_t nHandle, int32_t nKind) const;
    // The kind of a live entry; 0 (free) outside the table.
    int32_t GetKind(int32_t nHandle) const;
    bool IsLive(int32_t nHandle) const { return GetKind(nHandle) != rkFree; }

    // Entries in the table, live or free; handles run from 0 to GetSize() - 1.
    int32_t GetSize() const { return m_nSize; }
    // The entry handed out next; -1 when the table is full.
    int32_t GetFirstFree() const { return m_nFirstFree; }
    int32_t GetLiveCount() const { return m_nLive; }

private:
    struct Entry
    {
        int32_t nKind;
        union
        {
            void* pObject;      // live entries
            int32_t nNextFree;  // free entries: the next free one, -1 ends the list
        };
    };

    bool Grow();

    Entry* m_pEntries = nullptr;
    int32_t m_nSize = 0;
    int32_t m_nFirstFree = -1;
    int32_t m_nLive = 0;
};

} // namespace Vell
