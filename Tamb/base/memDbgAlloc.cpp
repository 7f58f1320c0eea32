/*
 * Allocators that help find memory errors and measure memory use, each behind the common allocator
 * interface. CDbgAllocator puts guards and a leak list around the blocks of an inner allocator,
 * CProtectionAllocator gives each block its own pages with inaccessible ranges around them, and
 * CCanaryHeap checks canaries in a private TLSF heap. CAllocStats only counts requests by size
 * before passing them on, and FixedSizeAllocator hands out blocks from a free list.
 * FixedSizeAllocator locks its list and CAllocStats counts with atomics; the block lists and
 * counters of the others are changed without a lock in this code, so calls to them need to be
 * serialised.
 */
#include "base/memDbgAlloc.h"

#include "base/crDebug.h"
#include "base/memTLSF.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <string>
#include <sys/mman.h>

namespace Tamb {

// --- CDbgAllocator ---

struct CDbgAllocator::THeader
{
    // The fields take 56 bytes, and the user bytes are found by adding nHeader to the header's
    // start. The two sizes must agree for uFrontGuard, the last field, to sit directly before the
    // user bytes, where an underrun hits it first.
    THeader* pNext;
    THeader* pPrev;
    uint64_t uSize;
    uint64_t uFile; // not filled by the allocator
    uint64_t uLine;
    uint64_t uSerial;
    uint32_t uPad;
    uint32_t uFrontGuard;
};

namespace {
template <class T>
T* HeaderOf(void* p, size_t nHeader)
{
    return reinterpret_cast<T*>(static_cast<uint8_t*>(p) - nHeader);
}
} // namespace

// Frees the blocks that are still live. Each Free moves m_pHead on, which is what ends the loop.
CDbgAllocator::~CDbgAllocator()
{
    while (m_pHead)
        Free(reinterpret_cast<uint8_t*>(m_pHead) + nHeader);
}

// Lays out header, user bytes and a 4-byte rear guard in one inner block and links it at the head,
// so the list runs from newest to oldest. A failed inner allocation returns null and leaves the
// list and counters unchanged.
void* CDbgAllocator::Alloc(size_t nSize)
{
    void* pRaw = m_pInner->Alloc(nSize + nOverhead);
    if (!pRaw)
        return nullptr;
    THeader* h = static_cast<THeader*>(pRaw);
    std::memset(h, 0, sizeof(*h));
    h->pNext = m_pHead;
    if (m_pHead)
        m_pHead->pPrev = h;
    m_pHead = h;
    h->uSize = nSize;
    h->uSerial = m_uNextSerial++;
    h->uFrontGuard = uGuard;
    uint8_t* pUser = reinterpret_cast<uint8_t*>(h) + nHeader;
    // Copied bytewise because the guard follows the user bytes without padding: for a size of 10
    // it starts at pUser + 10, which is not 4-byte aligned.
    std::memcpy(pUser + nSize, &uGuard, 4);
    // A visible pattern instead of zeros, so that code reading memory it never set shows up.
    std::memset(pUser, 0xCE, nSize);
    m_nCurrent += nSize;
    if (m_nCurrent > m_nPeak)
        m_nPeak = m_nCurrent;
    if (++m_nBlocks > m_nPeakBlocks)
        m_nPeakBlocks = m_nBlocks;
    if (nSize > m_nLargest)
        m_nLargest = nSize;
    return pUser;
}

// Takes the block out of the list, overwrites it and gives it to the inner allocator. The guards
// are not looked at here; CheckBlock and CheckAll do that.
void CDbgAllocator::Free(void* p)
{
    if (!p)
        return;
    THeader* h = HeaderOf<THeader>(p, nHeader);
    if (h->pPrev)
        h->pPrev->pNext = h->pNext;
    else
        m_pHead = h->pNext;
    if (h->pNext)
        h->pNext->pPrev = h->pPrev;
    // Saved first, as the fill below wipes the header along with the user bytes and the rear
    // guard.
    size_t nSize = h->uSize;
    std::memset(h, 0xDD, nSize + nOverhead);
    m_pInner->Free(h);
    m_nCurrent -= nSize;
    --m_nBlocks;
}

size_t CDbgAllocator::GetSize(void* p)
{
    return p ? HeaderOf<THeader>(p, nHeader)->uSize : 0;
}

// Opens the range of serials that DumpMarked reports. m_uNextSerial is the number the next block
// will get, so blocks that exist already stay outside; the end remains open until MarkEnd.
void CDbgAllocator::MarkBegin()
{
    m_uMarkFirst = m_uNextSerial;
    m_uMarkEnd = UINT64_MAX;
}

void CDbgAllocator::MarkEnd()
{
    // The end is exclusive: with a begin at 5 and an end at 9, blocks 5 to 8 are in the range.
    m_uMarkEnd = m_uNextSerial;
}

// True when both guards are intact; false for null. The rear guard is found through the stored
// size, so p must be a live block of this allocator.
bool CDbgAllocator::CheckBlock(void* p)
{
    if (!p)
        return false;
    THeader* h = HeaderOf<THeader>(p, nHeader);
    uint32_t uRear;
    std::memcpy(&uRear, static_cast<uint8_t*>(p) + h->uSize, 4);
    return h->uFrontGuard == uGuard && uRear == uGuard;
}

bool CDbgAllocator::CheckAll()
{
    for (THeader* h = m_pHead; h; h = h->pNext)
        if (!CheckBlock(reinterpret_cast<uint8_t*>(h) + nHeader))
            return false;
    return true;
}

void CDbgAllocator::PrintStats(void*)
{
    if (m_bSilenced)
        return;
    KESH_LOG(g_LogMemDbgAlloc, "\r\n\tCurrent memory: %u", unsigned(m_nCurrent));
    KESH_LOG(g_LogMemDbgAlloc, "\r\n\tMaxNumBlocks allocated : %u, MaxMem used : %u, MaxMemBlock allocated : %u\r\n",
             unsigned(m_nPeakBlocks), unsigned(m_nPeak), unsigned(m_nLargest));
}

void CDbgAllocator::DumpMarked()
{
    if (m_bSilenced)
        return;
    unsigned uLeaks = 0;
    for (THeader* h = m_pHead; h; h = h->pNext)
    {
        // Blocks made before MarkBegin or after MarkEnd are not leaks, even when they are still
        // live.
        if (h->uSerial < m_uMarkFirst || h->uSerial >= m_uMarkEnd)
            continue;
        ++uLeaks;
        uint8_t* pUser = reinterpret_cast<uint8_t*>(h) + nHeader;
        // At most 32 bytes are shown, in lines of 16: a block of 20 bytes gives one line of 16 and
        // one of 4.
        size_t nShow = h->uSize < 32 ? h->uSize : 32;
        for (size_t nLine = 0; nLine < nShow; nLine += 16)
        {
            // Room for 16 characters, the space after the eighth and the terminating zero.
            char sz[18];
            size_t o = 0;
            for (size_t i = nLine; i < nLine + 16 && i < nShow; ++i)
            {
                sz[o++] = pUser[i] > 31 ? char(pUser[i]) : '.';
                if (i - nLine == 7)
                    sz[o++] = ' ';
            }
            sz[o] = 0;
            KESH_LOG(g_LogMemDbgAlloc, "%p: %s\n", static_cast<void*>(pUser + nLine), sz);
        }
    }
    KESH_LOG(g_LogMemDbgAlloc,
             "\r\n\tMaxNumBlocks allocated : %u, MaxMem used : %u, MaxMemBlock allocated : %u\r\n\tAll "
             "allocations : %s, Allocation leaks : %u\r\n",
             unsigned(m_nPeakBlocks), unsigned(m_nPeak), unsigned(m_nLargest),
             std::to_string(m_uNextSerial).c_str(), uLeaks);
    m_uLastLeaks = uLeaks;
}

// --- CProtectionAllocator ---

struct CProtectionAllocator::THeader
{
    // Checksum covers the first 20 bytes, that is both links and the size. Code that changes one
    // of these must store a new checksum, or CheckBlock reports the block as damaged.
    THeader* pPrev;
    THeader* pNext;
    uint32_t uSize;
    uint32_t uChecksum;
};

const char* const CProtectionAllocator::szNotAllocated = "State: Not Allocated";
const char* const CProtectionAllocator::szFreed = "tState: Freed";

namespace {
// Rounds up to whole pages: 1 gives 4096, 4096 stays, and 0 stays 0, which means no guard on that
// side.
size_t RoundPage(size_t n)
{
    return (n + 4095) / 4096 * 4096;
}
} // namespace

// The guards are rounded to pages because access rights apply to whole pages, and the middle part
// must start on a page boundary for mprotect.
CProtectionAllocator::CProtectionAllocator(size_t nLeadingGuard, size_t nTrailingGuard, bool bEndAligned,
                                           bool bRelease)
    : m_nLeadingGuard(RoundPage(nLeadingGuard)), m_nTrailingGuard(RoundPage(nTrailingGuard)),
      m_bEndAligned(bEndAligned), m_bRelease(bRelease)
{
}

CProtectionAllocator::~CProtectionAllocator()
{
    // Runs before the loop below, since Free may add its range to m_Freed, and that loop then
    // unmaps it.
    while (m_pHead)
        Free(reinterpret_cast<uint8_t*>(m_pHead) + nHeader);
    for (const TRegion& r : m_Freed)
        munmap(r.pBase, r.nSize);
}

uint32_t CProtectionAllocator::Checksum(const THeader* h)
{
    uint32_t w[5];
    std::memcpy(w, h, 20);
    uint32_t c = 0xDEADBEEF;
    // Each step multiplies the sum so far, so swapping two words changes the result as well.
    for (uint32_t x : w)
        c = c * 0x67452301u + x;
    return c;
}

// The way back from a header to the first page of its block, needed to find the mapping's base. It
// must use the same rounding as Alloc, or Free would work on the wrong range.
uint8_t* CProtectionAllocator::MiddleOf(THeader* h) const
{
    if (!m_bEndAligned)
        return reinterpret_cast<uint8_t*>(h);
    size_t nUsed = (size_t(h->uSize) + nHeader + 7) / 8 * 8;
    return reinterpret_cast<uint8_t*>(h) + nUsed - PagesOf(h->uSize);
}

void* CProtectionAllocator::Alloc(size_t nSize)
{
    // The size is kept in 32 bits, so larger requests are refused instead of being cut.
    if (nSize > UINT32_MAX - nPage)
        return nullptr;
    size_t nMiddle = PagesOf(nSize);
    size_t nTotal = m_nLeadingGuard + nMiddle + m_nTrailingGuard;
    // The whole range starts out inaccessible and only the middle is opened below; what stays
    // closed on both sides is the guard.
    void* pBase = mmap(nullptr, nTotal, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pBase == MAP_FAILED)
        return nullptr;
    uint8_t* pMiddle = static_cast<uint8_t*>(pBase) + m_nLeadingGuard;
    if (mprotect(pMiddle, nMiddle, PROT_READ | PROT_WRITE) != 0)
    {
        munmap(pBase, nTotal);
        return nullptr;
    }
    // Fills all the open pages before the header is written. CheckBlock later expects this value
    // in the bytes around the block that nobody should touch.
    std::memset(pMiddle, uFill, nMiddle);
    // Rounding to 8 keeps the header aligned. With a 24-byte header and one page, a size of 100
    // uses 128 bytes: end-aligned, the header starts at offset 3968 and the user bytes end at
    // 4092. An overrun thus passes 4 filled bytes before it reaches the trailing guard.
    size_t nUsed = (nSize + nHeader + 7) / 8 * 8;
    THeader* h = reinterpret_cast<THeader*>(m_bEndAligned ? pMiddle + nMiddle - nUsed : pMiddle);
    h->pPrev = nullptr;
    h->pNext = m_pHead;
    h->uSize = uint32_t(nSize);
    if (m_pHead)
    {
        m_pHead->pPrev = h;
        // The old head's pPrev has just changed, so its checksum has to follow.
        m_pHead->uChecksum = Checksum(m_pHead);
    }
    m_pHead = h;
    h->uChecksum = Checksum(h);
    if (++m_nBlocks > m_nPeakBlocks)
        m_nPeakBlocks = m_nBlocks;
    m_nCurrent += nSize;
    if (m_nCurrent > m_nPeak)
        m_nPeak = m_nCurrent;
    // Counts bytes in whole pages, not a number of pages.
    m_nCurrentPages += nMiddle;
    if (m_nCurrentPages > m_nPeakPages)
        m_nPeakPages = m_nCurrentPages;
    if (nSize > m_nLargest)
        m_nLargest = nSize;
    return reinterpret_cast<uint8_t*>(h) + nHeader;
}

// Unlinks the block, stores new checksums in both neighbours and closes its pages. Everything
// needed from the header is read before that, because the header lies in the same pages.
void CProtectionAllocator::Free(void* p)
{
    if (!p)
        return;
    THeader* h = HeaderOf<THeader>(p, nHeader);
    size_t nMiddle = PagesOf(h->uSize);
    --m_nBlocks;
    m_nCurrent -= h->uSize;
    m_nCurrentPages -= nMiddle;
    if (h->pPrev)
    {
        h->pPrev->pNext = h->pNext;
        h->pPrev->uChecksum = Checksum(h->pPrev);
    }
    else
        m_pHead = h->pNext;
    if (h->pNext)
    {
        h->pNext->pPrev = h->pPrev;
        h->pNext->uChecksum = Checksum(h->pNext);
    }
    uint8_t* pBase = MiddleOf(h) - m_nLeadingGuard;
    size_t nTotal = m_nLeadingGuard + nMiddle + m_nTrailingGuard;
    // Unmapping lets the system reuse the addresses. Otherwise the range stays reserved, so a late
    // access still faults and DescribeBlock can tell that the block was freed, at the price of
    // address space that is held until the destructor.
    if (m_bRelease)
        munmap(pBase, nTotal);
    else
    {
        // Decommit: the pages go back to the system, the range stays reserved and inaccessible.
        mprotect(pBase, nTotal, PROT_NONE);
        madvise(pBase, nTotal, MADV_DONTNEED);
        m_Freed.push_back({pBase, nTotal});
    }
}

size_t CProtectionAllocator::GetSize(void* p)
{
    return p ? HeaderOf<THeader>(p, nHeader)->uSize : 0;
}

// Moves the data to a new block in each case. The old block is freed even when the new one could
// not be made, unlike with C realloc, so p must not be used afterwards. A null p acts as a plain
// Alloc, and size 0 still makes a new block.
void* CProtectionAllocator::Realloc(void* p, size_t nNewSize)
{
    void* pNew = Alloc(nNewSize);
    if (p && pNew && nNewSize)
    {
        size_t nOld = GetSize(p);
        std::memcpy(pNew, p, nOld < nNewSize ? nOld : nNewSize);
    }
    Free(p);
    return pNew;
}

// Checks the header's checksum first, as the stored size is needed to find the end of the user
// bytes. Then the unused bytes of the block's pages must still hold the fill value.
bool CProtectionAllocator::CheckBlock(void* p)
{
    if (!p)
        return false;
    THeader* h = HeaderOf<THeader>(p, nHeader);
    if (h->uChecksum != Checksum(h))
        return false;
    uint8_t* pHeader = reinterpret_cast<uint8_t*>(h);
    if (m_bEndAligned)
    {
        // An end-aligned block leaves its free space in front of the header, from the start of the
        // page.
        uint8_t* pPage = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(pHeader) & ~uintptr_t(nPage - 1));
        for (uint8_t* q = pPage; q < pHeader; ++q)
            if (*q != uFill)
                return false;
    }
    uint8_t* pEnd = static_cast<uint8_t*>(p) + h->uSize;
    uint8_t* pPageEnd =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(pEnd) + nPage - 1) & ~uintptr_t(nPage - 1));
    // When the user bytes end exactly on a page boundary, there is nothing to check and the loop
    // does not run.
    for (uint8_t* q = pEnd; q < pPageEnd; ++q)
        if (*q != uFill)
            return false;
    return true;
}

bool CProtectionAllocator::CheckAll()
{
    for (THeader* h = m_pHead; h; h = h->pNext)
        if (!CheckBlock(reinterpret_cast<uint8_t*>(h) + nHeader))
            return false;
    return true;
}

// Gives the state of an address. The text is in pBuffer for a live block and a constant string
// otherwise, so the caller must use the returned pointer and not the buffer.
const char* CProtectionAllocator::DescribeBlock(void* p, char* pBuffer, size_t nBuffer)
{
    uint8_t* q = static_cast<uint8_t*>(p);
    for (THeader* h = m_pHead; h; h = h->pNext)
    {
        uint8_t* pUser = reinterpret_cast<uint8_t*>(h) + nHeader;
        // The address just past the user bytes counts as part of the block, so an overrunning
        // pointer is still matched to it.
        if (q >= pUser && q <= pUser + h->uSize)
        {
            std::snprintf(pBuffer, nBuffer, "Size: %u, Actual size: %u, State: Allocated", h->uSize,
                          unsigned(RoundPage(2 * m_nTrailingGuard + h->uSize + nHeader)));
            return pBuffer;
        }
    }
    // The list is filled only when freed ranges are kept; with m_bRelease set, a freed address
    // reads as not allocated.
    for (const TRegion& r : m_Freed)
        if (q >= r.pBase && q < r.pBase + r.nSize)
            return szFreed;
    return szNotAllocated;
}

void CProtectionAllocator::PrintStats(void* pBlock)
{
    // Null asks for the totals, another pointer for the state of that address.
    if (!pBlock)
    {
        KESH_LOG(g_LogMemProtectionAlloc, "Current memory: %u, Actual memory: %u", unsigned(m_nCurrent),
                 unsigned(m_nCurrentPages));
        KESH_LOG(g_LogMemProtectionAlloc,
                 "MaxNumBlocks allocated: %u, MaxMem used: %u, MaxMemBlock allocated: %u, m_uMaxRealMem used: %u",
                 unsigned(m_nPeakBlocks), unsigned(m_nPeak), unsigned(m_nLargest), unsigned(m_nPeakPages));
        return;
    }
    char sz[128];
    KESH_LOG(g_LogMemProtectionAlloc, "%s", DescribeBlock(pBlock, sz, sizeof(sz)));
}

// --- FixedSizeAllocator ---

void* FixedSizeAllocator::Alloc(size_t)
{
    // The requested size is ignored, since the blocks are alike. A free block holds the pointer to
    // the next one in its first bytes, so taking one means reading the new head out of it; an
    // empty list gives null.
    std::lock_guard<Plat::CriticalSection> lock(m_Lock);
    void* p = m_pFree;
    if (p)
        std::memcpy(&m_pFree, p, sizeof(void*));
    return p;
}

void FixedSizeAllocator::Free(void* p)
{
    if (!p)
        return;
    std::lock_guard<Plat::CriticalSection> lock(m_Lock);
    // The link overwrites the start of the freed block, so a block needs room for at least one
    // pointer. The block freed last is handed out first.
    std::memcpy(p, &m_pFree, sizeof(void*));
    m_pFree = p;
}

// --- CAllocStats ---

int CAllocStats::Bucket(size_t nSize)
{
    // Bucket 0 holds sizes under 8, and each further one doubles the limit. For 100, 100 / 8 = 12
    // is halved three times to 1, which gives bucket 4, the sizes from 64 to 127. From 33554432
    // bytes on, sizes share bucket 23.
    if (nSize < 8)
        return 0;
    int nLog = 0;
    for (size_t n = nSize / 8; n > 1; n >>= 1)
        ++nLog;
    return nLog + 1 < 23 ? nLog + 1 : 23;
}

// Counts the request before passing it on, so one that the inner allocator then fails is counted
// too. Relaxed order is enough because no other data depends on the counters.
void* CAllocStats::Alloc(size_t nSize)
{
    m_uCount.fetch_add(1, std::memory_order_relaxed);
    m_uBytes.fetch_add(nSize, std::memory_order_relaxed);
    const int b = Bucket(nSize);
    m_Session[b].fetch_add(1, std::memory_order_relaxed);
    m_Report[b].fetch_add(1, std::memory_order_relaxed);
    return m_pInner->Alloc(nSize);
}

std::string CAllocStats::Report() const
{
    // The counters first: the text's own allocations are not in it.
    const uint64_t uCount = GetCount(), uBytes = m_uBytes.load(std::memory_order_relaxed);
    uint64_t aBuckets[nBuckets];
    for (int i = 0; i < nBuckets; ++i)
        aBuckets[i] = GetBucket(i);
    std::string s;
    char sz[1024];
    std::snprintf(sz, sizeof(sz), "Total number of allocations: %d\n", int(uCount));
    s += sz;
    std::snprintf(sz, sizeof(sz), "Total size of memory allocated: %dKB\n", int(uBytes / 1024));
    s += sz;
    s += "Distribution:\n";
    for (int i = 0; i < 23; ++i)
    {
        // 8 << i is the upper limit of bucket i, from 8 up to 33554432 at i = 22, and must match
        // Bucket.
        std::snprintf(sz, sizeof(sz), "size under %d bytes : %d allocations\n", 8 << i, int(aBuckets[i]));
        s += sz;
    }
    std::snprintf(sz, sizeof(sz), "larger sizes : %d allocations\n", int(aBuckets[23]));
    s += sz;
    return s;
}

void CAllocStats::PrintStats(void* pBlock)
{
    const std::string s = Report();
    // Logs the report line by line. This relies on Report ending each line with a newline: without
    // the last one, find would return npos, n + 1 would wrap to 0 and the loop would start over.
    for (size_t i = 0; i < s.size();)
    {
        const size_t n = s.find('\n', i);
        KESH_LOG(g_LogAllocStats, "%.*s", int(n - i), s.c_str() + i);
        i = n + 1;
    }
    m_pInner->PrintStats(pBlock);
}

// Clears the counters one by one, so an allocation on another thread in the meantime may remain in
// some of them and be missing in others.
void CAllocStats::Reset()
{
    m_uCount.store(0, std::memory_order_relaxed);
    m_uBytes.store(0, std::memory_order_relaxed);
    for (int i = 0; i < nBuckets; ++i)
    {
        m_Session[i].store(0, std::memory_order_relaxed);
        m_Report[i].store(0, std::memory_order_relaxed);
    }
}

CAllocStats* GetAllocStats()
{
    // Null unless the statistics are the global allocator, as after a start with KESH_ALLOC_STATS
    // set, and also null before the first allocation.
    return dynamic_cast<CAllocStats*>(GetGlobalAllocator());
}

void ClearAllocSizeStats()
{
    if (CAllocStats* p = GetAllocStats())
        p->Reset();
}

// --- CCanaryHeap ---

namespace {

// Header right before the user bytes. The session sits above the tag byte in its slot, so a
// report can tell the blocks of the last session apart.
struct TCanaryHeader
{
    uint64_t uGuard0;
    uint64_t uGuard1;
    uint64_t uTagAndSession;   // tag in bits 0-7, session in bits 8-39
    uint64_t uSourceId;
    uint32_t uSize;            // the user size: the rear canary follows the user bytes
    uint32_t uFrontCanary;
};
// The 40 bytes must equal nHeader: the checks go back from the user pointer by nHeader and expect
// the header there, with the front canary in the last 4 bytes before the user bytes.
static_assert(sizeof(TCanaryHeader) == CCanaryHeap::nHeader);

// Takes the start of the block, not the user pointer.
TCanaryHeader* CanaryHeaderOf(char* pBlock) { return reinterpret_cast<TCanaryHeader*>(pBlock); }

uint32_t Load32(const char* p)
{
    // Goes through memcpy as the rear canary can lie at an odd address.
    uint32_t u;
    std::memcpy(&u, p, 4);
    return u;
}

void Store32(char* p, uint32_t u) { std::memcpy(p, &u, 4); }

// Formats into a buffer on the stack, so the reports need no heap for it; text over 511 characters
// is cut. The attribute lets the compiler check the arguments against the format.
void CanaryOut(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
void CanaryOut(const char* szFormat, ...)
{
    char sz[512];
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(sz, sizeof(sz), szFormat, args);
    va_end(args);
    Debug::OutputDebugText(sz);
}

// The user size a block can hold at most; guards against a damaged size field.
size_t UserCapacity(size_t nBlock) { return nBlock - CCanaryHeap::nOverhead; }

} // namespace

CCanaryHeap::CCanaryHeap()
{
    // When this fails no heap is created, and Alloc then serves requests from malloc.
    m_pMemory = static_cast<char*>(std::malloc(nHeapSize));
    if (m_pMemory)
        m_pHeap = TlsfHeap::Create(m_pMemory, nHeapSize);
}

// Releases the whole region at once, with the blocks still live in it. Blocks that came from
// malloc are not tracked and stay.
CCanaryHeap::~CCanaryHeap() { std::free(m_pMemory); }

// Tells the two kinds of blocks apart by address. Free and GetSize rely on this and not on the
// tag, so the tag may change while blocks are live.
bool CCanaryHeap::InHeap(const void* p) const { return m_pHeap && m_pHeap->Contains(p); }

// With tag 0 the block comes from malloc without header or canaries; otherwise it comes from the
// TLSF heap with both.
void* CCanaryHeap::Alloc(size_t nSize)
{
    if (m_uTag == 0 || !m_pHeap)
        return std::malloc(nSize ? nSize : 1);
    // A full check on every nCheckEvery-th allocation. Its result is not used, since CheckUser
    // already writes out each damaged block.
    if (m_uAllocs++ % nCheckEvery == 0)
        CheckAll();
    if (nSize > UINT32_MAX - nOverhead)
        return nullptr;
    char* pBlock = static_cast<char*>(m_pHeap->Malloc(nSize + nOverhead));
    TlsfHeap::ExposeSlack(pBlock); // the checks read up to the block's capacity
    if (!pBlock)
        return nullptr;
    TCanaryHeader* h = CanaryHeaderOf(pBlock);
    h->uGuard0 = h->uGuard1 = uGuard;
    // Tag 3 in session 2 is stored as 0x203.
    h->uTagAndSession = m_uTag | (uint64_t(m_uSession) << 8);
    h->uSourceId = 0;
    h->uSize = static_cast<uint32_t>(nSize);
    h->uFrontCanary = uCanary;
    char* pUser = pBlock + nHeader;
    // The user bytes are followed by 16 more: the canary, a guard word and eight zero bytes.
    // nOverhead has to cover these and the 40-byte header.
    Store32(pUser + nSize, uCanary);
    Store32(pUser + nSize + 4, uGuard);
    std::memset(pUser + nSize + 8, 0, 8);
    return pUser;
}

bool CCanaryHeap::CheckUser(char* pUser, size_t nBlock)
{
    // Blocks under 60 bytes count as intact without being read.
    if (nBlock < 60)
        return true;
    TCanaryHeader* h = CanaryHeaderOf(pUser - nHeader);
    // A damaged size could place the rear canary outside the block, so it is limited to what the
    // block can hold. With 56 bytes of overhead, a 96-byte block gives 40 at most, whatever the
    // header says.
    size_t nSize = h->uSize <= UserCapacity(nBlock) ? h->uSize : UserCapacity(nBlock);
    uint32_t uFront = h->uFrontCanary;
    uint32_t uRear = Load32(pUser + nSize);
    if (uFront == uCanary && uRear == uCanary)
        return true;
    CanaryOut("\r\nCanary (%8x) is dead in freed block. Prefix canary: %8x, suffix canary: %8x",
              uCanary, uFront, uRear);
    // The size shown comes from the heap's own block size and not from the header, which may be
    // damaged.
    if (uFront == uCanary || uRear == uCanary)
        CanaryOut("\r\nAllocation source %s, size: %d (aligned to 4 by tlsf)", "(unknown)",
                  int(UserCapacity(nBlock)));
    else
        CanaryOut("\r\nBoth canaries are dead, no reliable allocation info available, except the size: %d",
                  int(UserCapacity(nBlock)));
    return false;
}

bool CCanaryHeap::CheckBlock(void* p)
{
    // A block from malloc has no header to check and counts as intact.
    if (!InHeap(p))
        return true;
    char* pBlock = static_cast<char*>(p) - nHeader;
    return CheckUser(static_cast<char*>(p), TlsfHeap::BlockSize(pBlock));
}

bool CCanaryHeap::CheckAll()
{
    if (!m_pHeap)
        return true;
    struct Ctx { CCanaryHeap* pThis; bool bOk; } ctx{this, true};
    // Walk calls a plain function, so the lambda captures nothing and gets its state through pCtx.
    // The walk goes on after a bad block, so that each one is reported.
    m_pHeap->Walk([](void* pBlock, size_t nBlock, bool bUsed, void* pCtx) {
        auto* c = static_cast<Ctx*>(pCtx);
        if (bUsed && !c->pThis->CheckUser(static_cast<char*>(pBlock) + nHeader, nBlock))
            c->bOk = false;
    }, &ctx);
    return ctx.bOk;
}

void CCanaryHeap::Free(void* p)
{
    if (!p)
        return;
    if (!InHeap(p)) {
        std::free(p);
        return;
    }
    // Must come before the block goes back to the heap, which may then reuse its bytes. A damaged
    // block is reported and still freed.
    CheckBlock(p);
    m_pHeap->Free(static_cast<char*>(p) - nHeader);
}

size_t CCanaryHeap::GetSize(void* p)
{
    if (!p)
        return 0;
    // For blocks from malloc this may be more than was asked for.
    if (!InHeap(p))
        return malloc_usable_size(p);
    CheckBlock(p);
    // The user size, not the whole block: callers copy that many bytes from p.
    char* pBlock = static_cast<char*>(p) - nHeader;
    size_t nSize = CanaryHeaderOf(pBlock)->uSize;
    size_t nCap = UserCapacity(TlsfHeap::BlockSize(pBlock));
    return nSize <= nCap ? nSize : nCap;
}

// Counts the TLSF heap only; blocks served by malloc are not included.
size_t CCanaryHeap::GetUsage() { return m_pHeap ? m_pHeap->UsedBytes() : 0; }

// Fills the source table from the used blocks (those of the current session only, or all),
// checking each block's canaries on the way when asked.
void CCanaryHeap::Tally(bool bSessionOnly, bool bCheck)
{
    // Needs a heap, which Report makes sure of before it calls this.
    struct Ctx { CCanaryHeap* pThis; bool bSessionOnly; bool bCheck; } ctx{this, bSessionOnly, bCheck};
    m_nUsedSources = 0;
    m_pHeap->Walk([](void* pBlock, size_t nBlock, bool bUsed, void* pCtx) {
        auto* c = static_cast<Ctx*>(pCtx);
        CCanaryHeap* self = c->pThis;
        if (!bUsed || nBlock < nOverhead)
            return;
        TCanaryHeader* h = CanaryHeaderOf(static_cast<char*>(pBlock));
        // Bits 8 to 39 hold the session, so the shift drops the tag and the mask keeps 32 bits:
        // 0x203 gives 2.
        if (c->bSessionOnly && ((h->uTagAndSession >> 8) & 0xFFFFFFFFu) != self->m_uSession)
            return;
        if (c->bCheck)
            self->CheckUser(static_cast<char*>(pBlock) + nHeader, nBlock);
        uint32_t uId = static_cast<uint32_t>(h->uSourceId);
        int i = 0;
        while (i < self->m_nUsedSources && self->m_Sources[i].uId != uId)
            ++i;
        if (i == self->m_nUsedSources) {
            // The table is full, so blocks of further sources are left out of the counts.
            if (i == nSources)
                return;
            self->m_Sources[self->m_nUsedSources++] = {uId, 0, 0};
        }
        ++self->m_Sources[i].uBlocks;
        // Adds what the block can hold, which can be more than the user asked for, so the totals
        // include the heap's rounding.
        self->m_Sources[i].uBytes += UserCapacity(nBlock);
    }, &ctx);
}

void CCanaryHeap::PrintSources(const char* szTitle, bool bSessionOnly)
{
    // Fills m_Sources anew, as the table is shared and each list overwrites the one before it.
    Tally(bSessionOnly, false);
    Debug::OutputDebugText(szTitle);
    for (int i = 0; i < m_nUsedSources; ++i)
        CanaryOut("\r\n%d bytes in %d allocations from %s", int(m_Sources[i].uBytes),
                  int(m_Sources[i].uBlocks), "(unknown)");
    Debug::OutputDebugText("\r\n\r\nDetails for allocations from unknown sources (topmost line in the above list):");
    // Unknown-source blocks grouped by size, in a fixed table: the heap may be the process's
    // allocator, so the report must not allocate.
    struct TSize { size_t nSize; int nCount; };
    struct Ctx { CCanaryHeap* pThis; bool bSessionOnly; TSize sizes[256]; int n; };
    Ctx ctx;
    ctx.pThis = this;
    ctx.bSessionOnly = bSessionOnly;
    ctx.n = 0;
    m_pHeap->Walk([](void* pBlock, size_t nBlock, bool bUsed, void* pCtx) {
        auto* c = static_cast<Ctx*>(pCtx);
        if (!bUsed || nBlock < nOverhead)
            return;
        TCanaryHeader* h = CanaryHeaderOf(static_cast<char*>(pBlock));
        if (h->uSourceId != 0)
            return;
        if (c->bSessionOnly && ((h->uTagAndSession >> 8) & 0xFFFFFFFFu) != c->pThis->m_uSession)
            return;
        size_t nSize = UserCapacity(nBlock);
        int i = 0;
        while (i < c->n && c->sizes[i].nSize != nSize)
            ++i;
        if (i == c->n) {
            // Once there are 256 different sizes, blocks of other sizes are left out of the list.
            if (c->n == 256)
                return;
            c->sizes[c->n++] = {nSize, 0};
        }
        ++c->sizes[i].nCount;
    }, &ctx);
    for (int i = 0; i < ctx.n; ++i)
        CanaryOut("\r\n%d bytes in %d allocations from unknown source with size %d",
                  int(ctx.sizes[i].nSize * ctx.sizes[i].nCount), ctx.sizes[i].nCount, int(ctx.sizes[i].nSize));
}

// Checks the blocks, prints the totals, then lists the blocks of the current session and after
// them all live ones. Without a heap it prints nothing.
void CCanaryHeap::Report()
{
    if (!m_pHeap)
        return;
    Debug::OutputDebugText("\r\nDumping tlsf memory: ----------------------------");
    Tally(false, true);   // the one check of every block
    uint64_t uTotal = 0;
    // Summed before PrintSources is called, because that refills the table.
    for (int i = 0; i < m_nUsedSources; ++i)
        uTotal += m_Sources[i].uBytes;
    CanaryOut("\r\nTotal memory: %d (was %d) \r\n New allocations: %d \r\n---------------------------------------------",
              int(uTotal), int(m_uTotalAtReport), int(m_uAllocs - m_uAllocsAtReport));
    PrintSources("\r\n\r\n\r\nDumping bucket stats for last session: ----------------------------", true);
    PrintSources("\r\n\r\n\r\nDumping bucket stats for all active allocations: ----------------------------", false);
    // Stored after printing, so that the "was" figure and the count of new allocations refer to
    // the previous report.
    m_uTotalAtReport = uTotal;
    m_uAllocsAtReport = m_uAllocs;
    // Blocks allocated from here on carry a new number, so the session list of the next report
    // shows only those made since this one.
    ++m_uSession;
}

} // namespace Tamb
