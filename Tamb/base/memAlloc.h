// The allocator interface, the global allocator and the special-purpose allocators.
#pragma once

#include "platform/thread/plSync.h"

#include <cstddef>
#include <cstdint>

namespace Tamb {

class IAllocator
{
public:
    virtual void* Alloc(size_t nSize) = 0;
    virtual void Free(void* p) = 0;
    virtual size_t GetSize(void* p) = 0;
    virtual void* Realloc(void* p, size_t nNewSize) = 0;
    // New block, copy of the smaller size, old block freed in either case; null on failure.
    virtual void* ReallocCopy(void* p, size_t nNewSize);
    virtual void DumpMarked() {}
    virtual void PrintStats(void* /*pBlock*/) {}
    virtual size_t GetUsage() { return 0; }
    virtual void MarkBegin() {}
    virtual void MarkEnd() {}
    virtual void StopReports() {}
    virtual bool CheckBlock(void* /*p*/) { return true; }
    virtual bool CheckAll() { return true; }
    virtual ~IAllocator() = default;
};

// The C heap.
class CStdAllocator : public IAllocator
{
public:
    void* Alloc(size_t nSize) override;
    void Free(void* p) override;
    size_t GetSize(void* p) override;
    void* Realloc(void* p, size_t nNewSize) override;
};

// Bump allocator over a caller's block; no alignment, no freeing of single blocks.
class ArenaAlloc : public IAllocator
{
public:
    static constexpr size_t nDefaultCapacity = 1048576;

    explicit ArenaAlloc(void* pBase, size_t nCapacity = nDefaultCapacity)
        : m_pBase(static_cast<uint8_t*>(pBase)), m_nUsed(0), m_nCapacity(nCapacity), m_nAllocs(0) {}

    void* Alloc(size_t nSize) override;
    void Free(void*) override {}
    size_t GetSize(void*) override { return 0; }
    void* Realloc(void*, size_t) override { return nullptr; }
    void PrintStats(void* pBlock) override;

    size_t GetUsed() const { return m_nUsed; }
    size_t GetCapacity() const { return m_nCapacity; }
    size_t GetAllocCount() const { return m_nAllocs; }

private:
    uint8_t* m_pBase;
    size_t m_nUsed;
    size_t m_nCapacity;
    size_t m_nAllocs;
};

// Small short-lived blocks of one owner share 128 KiB chunks from the global allocator; a chunk
// goes back when its last block is freed. Blocks are 8-byte aligned.
class CPoolAllocator : public IAllocator
{
public:
    static constexpr size_t nChunkSize = 131072;
    static constexpr size_t nPadding = 32;
    static constexpr size_t nHeader = 8;
    // Requests of this size or more get a block of their own.
    static constexpr size_t nLargeThreshold = nChunkSize - 2 * nPadding - nHeader;

    CPoolAllocator() = default;
    ~CPoolAllocator() override;

    void* Alloc(size_t nSize) override;
    void Free(void* p) override;
    size_t GetSize(void*) override { return 0; }
    void* Realloc(void*, size_t) override { return nullptr; }
    void PrintStats(void* pBlock) override;

    struct TStats
    {
        size_t nAllocCalls, nFreeCalls, nRequested, nObtained, nChunksObtained, nChunksReturned;
    };
    TStats GetStats();
    const void* GetCurrentChunk() const { return m_pChunk; }

private:
    size_t m_nChunkSize = nChunkSize;
    size_t m_nPadding = nPadding;
    uint8_t* m_pChunk = nullptr;
    size_t m_nFree = 0;
    uint8_t* m_pNext = nullptr;
    size_t m_nAllocCalls = 0;
    size_t m_nFreeCalls = 0;
    size_t m_nRequested = 0;
    size_t m_nObtained = 0;
    size_t m_nChunksObtained = 0;
    size_t m_nChunksReturned = 0;
    Plat::CriticalSection m_Lock;
};

// The global allocator: null until the first allocation.
IAllocator* GetGlobalAllocator();
// Installs the standard allocator when none is installed yet; returns the global allocator.
IAllocator* EnsureDefaultAllocator();
// Makes another allocator global; only before the first allocation (false afterwards).
bool InstallGlobalAllocator(IAllocator* pAllocator);
// The default allocator object (set up on first use).
CStdAllocator* GetDefaultAllocator();
// Constructs a CStdAllocator in caller memory (at least sizeof(CStdAllocator) bytes).
CStdAllocator* ConstructStdAllocator(void* pMemory);
// A new pool allocator from the global allocator; destroy with DestroyPoolAllocator.
IAllocator* CreatePoolAllocator();
void DestroyPoolAllocator(IAllocator* pAllocator);
// The pool that holds the renderer's animation track data.
IAllocator* GetAnimTrackPool();

// Allocation through the global allocator; null on failure.
void* MemAlloc(size_t nSize);
void MemFree(void* p);
void* MemRealloc(void* p, size_t nNewSize);

// The flags that steer the end-of-run reports.
bool SetDumpMemLeaks(bool bOn); // returns the previous value
bool GetDumpMemLeaks();
void SetCrashedOrAborted();
bool IsCrashedOrAborted();
// On a script-requested quit and on the crash path: MarkEnd, then StopReports.
void EndAllocTracking();

} // namespace Tamb

// Callbacks for outside C code that takes memory functions.
extern "C" {
void* TambMemAlloc(size_t nSize);
void TambMemFree(void* p);
void* TambMemRealloc(void* p, size_t nNewSize);
}
