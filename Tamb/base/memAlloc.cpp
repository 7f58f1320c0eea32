#include "base/memAlloc.h"

#include "base/crDebug.h"
#include "base/memDbgAlloc.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Tamb {

// ---- interface defaults -------------------------------------------------------------------

void* IAllocator::ReallocCopy(void* p, size_t nNewSize)
{
    if (!p)
        return Alloc(nNewSize);
    size_t nOld = GetSize(p);
    void* pNew = Alloc(nNewSize);
    if (pNew)
        std::memcpy(pNew, p, std::min(nOld, nNewSize));
    Free(p);
    return pNew;
}

// ---- standard allocator --------------------------------------------------------------------

void* CStdAllocator::Alloc(size_t nSize)
{
    return std::malloc(nSize);
}

void CStdAllocator::Free(void* p)
{
    std::free(p);
}

size_t CStdAllocator::GetSize(void* p)
{
    return p ? malloc_usable_size(p) : 0;
}

void* CStdAllocator::Realloc(void* p, size_t nNewSize)
{
    return std::realloc(p, nNewSize);
}

// ---- arena ---------------------------------------------------------------------------------

void* ArenaAlloc::Alloc(size_t nSize)
{
    if (!m_pBase || nSize > m_nCapacity - m_nUsed)
        return nullptr;
    void* p = m_pBase + m_nUsed;
    m_nUsed += nSize;
    ++m_nAllocs;
    return p;
}

void ArenaAlloc::PrintStats(void*)
{
    KESH_LOG(g_LogDebug, "Arena allocator stats: %d allocs, %d bytes out of %d total (%d%%)",
             static_cast<int>(m_nAllocs), static_cast<int>(m_nUsed), static_cast<int>(m_nCapacity),
             m_nCapacity ? static_cast<int>(m_nUsed * 100 / m_nCapacity) : 0);
}

// ---- pool ----------------------------------------------------------------------------------
// A chunk (or a large block) starts with 8 bytes counting its live blocks; every block is
// preceded by 8 bytes pointing to its chunk.

namespace {
inline uint64_t& LiveCount(uint8_t* pChunk)
{
    return *reinterpret_cast<uint64_t*>(pChunk);
}
} // namespace

// Chunks with live blocks stay until their blocks are freed (by this pool's Free).
CPoolAllocator::~CPoolAllocator() = default;

void* CPoolAllocator::Alloc(size_t nSize)
{
    Plat::CritSecLock lock(m_Lock);
    m_nRequested += nSize;
    ++m_nAllocCalls;
    if (nSize > SIZE_MAX / 2)
        return nullptr;
    size_t m = nSize + nHeader;
    // Blocks stay 8-byte aligned so that any record may live in them.
    size_t mAligned = (m + 7) & ~size_t(7);

    if (!m_pChunk || m_nFree < mAligned)
    {
        ++m_nChunksObtained;
        if (m < m_nChunkSize - 2 * m_nPadding)
        {
            uint8_t* pChunk = static_cast<uint8_t*>(MemAlloc(m_nChunkSize));
            if (!pChunk)
                return nullptr;
            m_nObtained += m_nChunkSize;
            LiveCount(pChunk) = 0;
            // The old chunk is forgotten: it goes when its last block is freed.
            m_pChunk = pChunk;
            m_nFree = m_nChunkSize - 2 * m_nPadding;
            m_pNext = pChunk + m_nPadding;
        }
        else
        {
            size_t nBlock = m + 2 * m_nPadding;
            uint8_t* pBlock = static_cast<uint8_t*>(MemAlloc(nBlock));
            if (!pBlock)
                return nullptr;
            m_nObtained += nBlock;
            LiveCount(pBlock) = 1;
            uint8_t* pHeader = pBlock + m_nPadding;
            *reinterpret_cast<uint8_t**>(pHeader) = pBlock;
            return pHeader + nHeader;
        }
    }
    uint8_t* pHeader = m_pNext;
    *reinterpret_cast<uint8_t**>(pHeader) = m_pChunk;
    ++LiveCount(m_pChunk);
    m_pNext += mAligned;
    m_nFree -= mAligned;
    return pHeader + nHeader;
}

void CPoolAllocator::Free(void* p)
{
    if (!p)
        return;
    Plat::CritSecLock lock(m_Lock);
    ++m_nFreeCalls;
    uint8_t* pChunk = *reinterpret_cast<uint8_t**>(static_cast<uint8_t*>(p) - nHeader);
    if (--LiveCount(pChunk) == 0)
    {
        if (pChunk == m_pChunk)
        {
            m_pChunk = nullptr;
            m_nFree = 0;
            m_pNext = nullptr;
        }
        MemFree(pChunk);
        ++m_nChunksReturned;
    }
}

CPoolAllocator::TStats CPoolAllocator::GetStats()
{
    Plat::CritSecLock lock(m_Lock);
    return {m_nAllocCalls, m_nFreeCalls, m_nRequested, m_nObtained, m_nChunksObtained, m_nChunksReturned};
}

void CPoolAllocator::PrintStats(void*)
{
    TStats s = GetStats();
    KESH_LOG(g_LogDebug, "CPoolAllocator stats:");
    KESH_LOG(g_LogDebug, "\t%d Alloc(), %d Free() calls", static_cast<int>(s.nAllocCalls),
             static_cast<int>(s.nFreeCalls));
    KESH_LOG(g_LogDebug, "\t%d allocated blocks, %d freed blocks", static_cast<int>(s.nChunksObtained),
             static_cast<int>(s.nChunksReturned));
    KESH_LOG(g_LogDebug,
             "\t%d memory requested, %d actually allocated (%d waste of which %d is for safety padding and %d for "
             "block pointers)",
             static_cast<int>(s.nRequested), static_cast<int>(s.nObtained),
             static_cast<int>(s.nObtained - s.nRequested), static_cast<int>(m_nPadding * s.nChunksObtained * 2),
             static_cast<int>((s.nAllocCalls - s.nFreeCalls) * nHeader));
}

// ---- global state --------------------------------------------------------------------------

namespace {
std::atomic<IAllocator*> s_pGlobal{nullptr};
std::atomic<bool> s_bDumpMemLeaks{false};
std::atomic<bool> s_bCrashedOrAborted{false};

// Set up in place on first use and never destroyed: allocations may happen before any
// constructor of this file runs and after its destructors.
alignas(CStdAllocator) unsigned char s_DefaultStorage[sizeof(CStdAllocator)];
std::atomic<CStdAllocator*> s_pDefault{nullptr};

// At exit: close the marked range, and report leaks when asked.
struct ExitHook
{
    ~ExitHook()
    {
        if (s_bCrashedOrAborted.load())
            return;
        if (IAllocator* p = s_pGlobal.load())
        {
            p->MarkEnd();
            if (s_bDumpMemLeaks.load())
                p->DumpMarked();
        }
    }
} s_ExitHook;
} // namespace

CStdAllocator* GetDefaultAllocator()
{
    CStdAllocator* p = s_pDefault.load(std::memory_order_acquire);
    if (!p)
    {
        // Static initialisation is single-threaded, but be safe against a race anyway: the
        // object has no state, so building it twice in place is harmless.
        p = new (s_DefaultStorage) CStdAllocator;
        s_pDefault.store(p, std::memory_order_release);
    }
    return p;
}

CStdAllocator* ConstructStdAllocator(void* pMemory)
{
    return pMemory ? new (pMemory) CStdAllocator : nullptr;
}

IAllocator* GetGlobalAllocator()
{
    return s_pGlobal.load(std::memory_order_acquire);
}

bool InstallGlobalAllocator(IAllocator* pAllocator)
{
    IAllocator* pExpected = nullptr;
    if (!pAllocator || !s_pGlobal.compare_exchange_strong(pExpected, pAllocator, std::memory_order_acq_rel))
        return false;
    pAllocator->MarkBegin();
    return true;
}

namespace {

// The developer switch KESH_ALLOC_STATS: the first allocation then installs the size statistics
// over the standard allocator. Read with getenv, which does not allocate; the object lives in
// storage of its own and is never destroyed, as late frees still reach it.
IAllocator* FirstAllocator()
{
    const char* sz = std::getenv("KESH_ALLOC_STATS");
    if (!sz || !*sz || std::strcmp(sz, "0") == 0)
        return GetDefaultAllocator();
    alignas(CAllocStats) static unsigned char s_Storage[sizeof(CAllocStats)];
    static CAllocStats* const s_pStats = new (s_Storage) CAllocStats(GetDefaultAllocator());
    return s_pStats;
}

} // namespace

IAllocator* EnsureDefaultAllocator()
{
    IAllocator* p = s_pGlobal.load(std::memory_order_acquire);
    if (p)
        return p;
    IAllocator* pDefault = FirstAllocator();
    if (s_pGlobal.compare_exchange_strong(p, pDefault, std::memory_order_acq_rel))
    {
        pDefault->MarkBegin();
        return pDefault;
    }
    return p;
}

void* MemAlloc(size_t nSize)
{
    IAllocator* p = s_pGlobal.load(std::memory_order_acquire);
    if (!p)
        p = EnsureDefaultAllocator();
    return p->Alloc(nSize);
}

void MemFree(void* p)
{
    if (!p)
        return;
    IAllocator* pAlloc = s_pGlobal.load(std::memory_order_acquire);
    if (!pAlloc)
        pAlloc = EnsureDefaultAllocator();
    pAlloc->Free(p);
}

void* MemRealloc(void* p, size_t nNewSize)
{
    IAllocator* pAlloc = s_pGlobal.load(std::memory_order_acquire);
    if (!pAlloc)
        pAlloc = EnsureDefaultAllocator();
    return pAlloc->Realloc(p, nNewSize);
}

IAllocator* CreatePoolAllocator()
{
    void* pMem = MemAlloc(sizeof(CPoolAllocator));
    return pMem ? new (pMem) CPoolAllocator : nullptr;
}

void DestroyPoolAllocator(IAllocator* pAllocator)
{
    if (!pAllocator)
        return;
    pAllocator->~IAllocator();
    MemFree(pAllocator);
}

IAllocator* GetAnimTrackPool()
{
    static IAllocator* s_pPool = CreatePoolAllocator();
    return s_pPool;
}

bool SetDumpMemLeaks(bool bOn)
{
    return s_bDumpMemLeaks.exchange(bOn);
}

bool GetDumpMemLeaks()
{
    return s_bDumpMemLeaks.load();
}

void SetCrashedOrAborted()
{
    s_bCrashedOrAborted.store(true);
}

bool IsCrashedOrAborted()
{
    return s_bCrashedOrAborted.load();
}

void EndAllocTracking()
{
    IAllocator* p = s_pGlobal.load();
    if (!p || dynamic_cast<CPoolAllocator*>(p))
        return;
    p->MarkEnd();
    p->StopReports();
}

} // namespace Tamb

extern "C" {
void* TambMemAlloc(size_t nSize)
{
    return Tamb::MemAlloc(nSize);
}
void TambMemFree(void* p)
{
    Tamb::MemFree(p);
}
void* TambMemRealloc(void* p, size_t nNewSize)
{
    return Tamb::MemRealloc(p, nNewSize);
}
}

// ---- the program's global new and delete -------------------------------------------------
// Routed through the global allocator. The standard allocator sits on malloc and free, so the
// sanitizers still see every block. A failed allocation throws std::bad_alloc as the language
// requires (callers and the compiler rely on new never returning null); the nothrow forms
// return null. Over-aligned forms keep the library's own implementation.

namespace {
inline void* GlobalNew(size_t n)
{
    return Tamb::MemAlloc(n ? n : 1);
}
} // namespace

void* operator new(size_t n)
{
    if (void* p = GlobalNew(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n)
{
    if (void* p = GlobalNew(n))
        return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    return GlobalNew(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept
{
    return GlobalNew(n);
}
void operator delete(void* p) noexcept
{
    Tamb::MemFree(p);
}
void operator delete[](void* p) noexcept
{
    Tamb::MemFree(p);
}
void operator delete(void* p, size_t) noexcept
{
    Tamb::MemFree(p);
}
void operator delete[](void* p, size_t) noexcept
{
    Tamb::MemFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    Tamb::MemFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    Tamb::MemFree(p);
}
