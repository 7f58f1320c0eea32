// Allocators for finding memory faults; each can be installed where an allocator is expected.
// CDbgAllocator keeps every block in a list with guard words and serial numbers for leak
// reports; CProtectionAllocator gives every block pages of its own between inaccessible guard
// pages, so that an overrun or a use after free faults at once; CAllocStats counts allocations
// by size; FixedSizeAllocator recycles blocks of one size.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Tamb/base/memAlloc.h"
#include "platform/thread/plSync.h"

namespace Tamb {

class CDbgAllocator : public IAllocator
{
public:
    static constexpr size_t nHeader = 56;
    static constexpr size_t nOverhead = 60;
    static constexpr uint32_t uGuard = 0xCDCDCDCD;

    explicit CDbgAllocator(IAllocator* pInner) : m_pInner(pInner) {}
    ~CDbgAllocator() override;

    void* Alloc(size_t nSize) override;
    void Free(void* p) override;
    size_t GetSize(void* p) override;
    void* Realloc(void* p, size_t nNewSize) override { return ReallocCopy(p, nNewSize); }
    void DumpMarked() override;
    void PrintStats(void* pBlock) override;
    size_t GetUsage() override { return m_nCurrent; }
    void MarkBegin() override;
    void MarkEnd() override;
    void StopReports() override { m_bSilenced = true; }
    bool CheckBlock(void* p) override;
    bool CheckAll() override;

    size_t GetBlockCount() const { return m_nBlocks; }
    // Blocks counted by the last DumpMarked.
    unsigned GetLastLeaks() const { return m_uLastLeaks; }

private:
    struct THeader;
    IAllocator* m_pInner;
    THeader* m_pHead = nullptr;
    size_t m_nCurrent = 0;
    size_t m_nPeak = 0;
    size_t m_nBlocks = 0;
    size_t m_nPeakBlocks = 0;
    size_t m_nLargest = 0;
    uint64_t m_uNextSerial = 0;
    uint64_t m_uMarkFirst = 0;
    uint64_t m_uMarkEnd = UINT64_MAX;
    bool m_bSilenced = false;
    unsigned m_uLastLeaks = 0;
};

class CProtectionAllocator : public IAllocator
{
public:
    static constexpr size_t nHeader = 24;
    static constexpr size_t nPage = 4096;
    static constexpr uint8_t uFill = 0xAC;

    // Guard sizes are rounded up to whole pages.
    CProtectionAllocator(size_t nLeadingGuard, size_t nTrailingGuard, bool bEndAligned, bool bRelease);
    ~CProtectionAllocator() override;

    void* Alloc(size_t nSize) override;
    void Free(void* p) override;
    size_t GetSize(void* p) override;
    void* Realloc(void* p, size_t nNewSize) override;
    void PrintStats(void* pBlock) override;
    size_t GetUsage() override { return m_nCurrent; }
    bool CheckBlock(void* p) override;
    bool CheckAll() override;

    // The text PrintStats writes for a block (or the totals for null).
    static const char* const szNotAllocated;
    static const char* const szFreed;
    const char* DescribeBlock(void* p, char* pBuffer, size_t nBuffer);

private:
    struct THeader;
    static uint32_t Checksum(const THeader* h);
    uint8_t* MiddleOf(THeader* h) const;
    size_t PagesOf(size_t nSize) const { return (nSize + nHeader + nPage - 1) / nPage * nPage; }

    size_t m_nLeadingGuard;
    size_t m_nTrailingGuard;
    bool m_bEndAligned;
    bool m_bRelease;
    THeader* m_pHead = nullptr;
    size_t m_nBlocks = 0;
    size_t m_nPeakBlocks = 0;
    size_t m_nLargest = 0;
    size_t m_nCurrent = 0;
    size_t m_nPeak = 0;
    size_t m_nCurrentPages = 0;
    size_t m_nPeakPages = 0;
    // Regions given up without release: still reserved, inaccessible.
    struct TRegion
    {
        uint8_t* pBase;
        size_t nSize;
    };
    std::vector<TRegion> m_Freed;
};

class FixedSizeAllocator : public IAllocator
{
public:
    explicit FixedSizeAllocator(size_t nBlockSize) : m_nBlockSize(nBlockSize) {}

    // Null when no block has been freed to it yet.
    void* Alloc(size_t nSize) override;
    void Free(void* p) override;
    size_t GetSize(void*) override { return m_nBlockSize; }
    void* Realloc(void* p, size_t) override { return p; }
    bool CheckBlock(void*) override { return true; }

private:
    size_t m_nBlockSize;
    void* m_pFree = nullptr;
    Plat::CriticalSection m_Lock;
};

class TlsfHeap;

// Keeps tracked blocks in a fixed TLSF heap with canary words on both sides and checks every
// block before each 500th tracked allocation; findings and reports go to the debugger output.
// Requests made while the source tag is 0 are not tracked and go to the C heap.
class CCanaryHeap : public IAllocator
{
public:
    static constexpr size_t nHeapSize = 10485760;
    static constexpr uint32_t uCanary = 0x6D726472;
    static constexpr uint32_t uGuard = 0x2D2B2D2B;
    static constexpr size_t nHeader = 40;
    static constexpr size_t nTrailer = 16;
    static constexpr size_t nOverhead = nHeader + nTrailer;
    static constexpr int nSources = 2048;
    static constexpr int nCheckEvery = 500;

    CCanaryHeap();
    ~CCanaryHeap() override;
    CCanaryHeap(const CCanaryHeap&) = delete;
    CCanaryHeap& operator=(const CCanaryHeap&) = delete;

    void SetSourceTag(uint8_t uTag) { m_uTag = uTag; }
    uint8_t GetSourceTag() const { return m_uTag; }

    void* Alloc(size_t nSize) override;
    void Free(void* p) override;
    size_t GetSize(void* p) override;
    void* Realloc(void* p, size_t nNewSize) override { return ReallocCopy(p, nNewSize); }
    size_t GetUsage() override;
    bool CheckBlock(void* p) override;   // false (and a report) when a canary is dead
    bool CheckAll() override;
    bool InHeap(const void* p) const;

    // Dumps the heap by allocation source to the debugger output and starts a new session.
    void Report();

private:
    struct TSource
    {
        uint32_t uId;
        uint32_t uBlocks;
        uint64_t uBytes;
    };
    bool CheckUser(char* pUser, size_t nBlock);
    void Tally(bool bSessionOnly, bool bCheck);
    void PrintSources(const char* szTitle, bool bSessionOnly);

    char* m_pMemory = nullptr;
    TlsfHeap* m_pHeap = nullptr;
    uint8_t m_uTag = 0;
    uint64_t m_uAllocs = 0;            // tracked allocations so far
    uint64_t m_uAllocsAtReport = 0;
    uint64_t m_uTotalAtReport = 0;
    uint32_t m_uSession = 0;
    int m_nUsedSources = 0;
    TSource m_Sources[nSources] = {};
};

// Forwards everything to an inner allocator and counts allocations by size. The counters are
// atomic: installed as the global allocator it serves every thread.
class CAllocStats : public IAllocator
{
public:
    static constexpr int nBuckets = 24;

    explicit CAllocStats(IAllocator* pInner) : m_pInner(pInner) {}

    // 0 below 8 bytes, else min(floor(log2(n / 8)) + 1, 23).
    static int Bucket(size_t nSize);

    void* Alloc(size_t nSize) override;
    void Free(void* p) override { m_pInner->Free(p); }
    size_t GetSize(void* p) override { return m_pInner->GetSize(p); }
    void* Realloc(void* p, size_t nNewSize) override { return m_pInner->Realloc(p, nNewSize); }
    void DumpMarked() override { m_pInner->DumpMarked(); }
    // The report on "AllocStats", then the inner allocator's statistics.
    void PrintStats(void* pBlock) override;
    size_t GetUsage() override { return m_pInner->GetUsage(); }
    void MarkBegin() override { m_pInner->MarkBegin(); }
    void MarkEnd() override { m_pInner->MarkEnd(); }
    void StopReports() override { m_pInner->StopReports(); }
    bool CheckBlock(void* p) override { return m_pInner->CheckBlock(p); }
    bool CheckAll() override { return m_pInner->CheckAll(); }

    std::string Report() const;
    void Reset();
    uint64_t GetCount() const { return m_uCount.load(std::memory_order_relaxed); }
    uint64_t GetBucket(int n) const { return m_Report[n].load(std::memory_order_relaxed); }
    uint64_t GetSessionBucket(int n) const { return m_Session[n].load(std::memory_order_relaxed); }

private:
    IAllocator* m_pInner;
    std::atomic<uint64_t> m_uCount{0};
    std::atomic<uint64_t> m_uBytes{0};
    std::atomic<uint64_t> m_Session[nBuckets] = {};
    std::atomic<uint64_t> m_Report[nBuckets] = {};
};

// The developer switch: with the environment variable KESH_ALLOC_STATS set (to anything but
// "0") the process's global allocator is a CAllocStats over the standard one, installed on the
// first allocation. The installed one, or null.
CAllocStats* GetAllocStats();
// Clears its counts and histograms; nothing without it.
void ClearAllocSizeStats();
// SaveAllocSizeStats (Tamb/fs/fsUtil.h) writes its report to a file.

} // namespace Tamb
