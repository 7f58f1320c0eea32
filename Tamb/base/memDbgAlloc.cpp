#include "base/memDbgAlloc.h"

#include "base/crDebug.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/mman.h>

namespace Tamb {

// --- CDbgAllocator ---

struct CDbgAllocator::THeader
{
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

CDbgAllocator::~CDbgAllocator()
{
    while (m_pHead)
        Free(reinterpret_cast<uint8_t*>(m_pHead) + nHeader);
}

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
    std::memcpy(pUser + nSize, &uGuard, 4);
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

void CDbgAllocator::MarkBegin()
{
    m_uMarkFirst = m_uNextSerial;
    m_uMarkEnd = UINT64_MAX;
}

void CDbgAllocator::MarkEnd()
{
    m_uMarkEnd = m_uNextSerial;
}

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
        if (h->uSerial < m_uMarkFirst || h->uSerial >= m_uMarkEnd)
            continue;
        ++uLeaks;
        uint8_t* pUser = reinterpret_cast<uint8_t*>(h) + nHeader;
        size_t nShow = h->uSize < 32 ? h->uSize : 32;
        for (size_t nLine = 0; nLine < nShow; nLine += 16)
        {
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
    THeader* pPrev;
    THeader* pNext;
    uint32_t uSize;
    uint32_t uChecksum;
};

const char* const CProtectionAllocator::szNotAllocated = "State: Not Allocated";
const char* const CProtectionAllocator::szFreed = "tState: Freed";

namespace {
size_t RoundPage(size_t n)
{
    return (n + 4095) / 4096 * 4096;
}
} // namespace

CProtectionAllocator::CProtectionAllocator(size_t nLeadingGuard, size_t nTrailingGuard, bool bEndAligned,
                                           bool bRelease)
    : m_nLeadingGuard(RoundPage(nLeadingGuard)), m_nTrailingGuard(RoundPage(nTrailingGuard)),
      m_bEndAligned(bEndAligned), m_bRelease(bRelease)
{
}

CProtectionAllocator::~CProtectionAllocator()
{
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
    for (uint32_t x : w)
        c = c * 0x67452301u + x;
    return c;
}

uint8_t* CProtectionAllocator::MiddleOf(THeader* h) const
{
    if (!m_bEndAligned)
        return reinterpret_cast<uint8_t*>(h);
    size_t nUsed = (size_t(h->uSize) + nHeader + 7) / 8 * 8;
    return reinterpret_cast<uint8_t*>(h) + nUsed - PagesOf(h->uSize);
}

void* CProtectionAllocator::Alloc(size_t nSize)
{
    if (nSize > UINT32_MAX - nPage)
        return nullptr;
    size_t nMiddle = PagesOf(nSize);
    size_t nTotal = m_nLeadingGuard + nMiddle + m_nTrailingGuard;
    void* pBase = mmap(nullptr, nTotal, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pBase == MAP_FAILED)
        return nullptr;
    uint8_t* pMiddle = static_cast<uint8_t*>(pBase) + m_nLeadingGuard;
    if (mprotect(pMiddle, nMiddle, PROT_READ | PROT_WRITE) != 0)
    {
        munmap(pBase, nTotal);
        return nullptr;
    }
    std::memset(pMiddle, uFill, nMiddle);
    size_t nUsed = (nSize + nHeader + 7) / 8 * 8;
    THeader* h = reinterpret_cast<THeader*>(m_bEndAligned ? pMiddle + nMiddle - nUsed : pMiddle);
    h->pPrev = nullptr;
    h->pNext = m_pHead;
    h->uSize = uint32_t(nSize);
    if (m_pHead)
    {
        m_pHead->pPrev = h;
        m_pHead->uChecksum = Checksum(m_pHead);
    }
    m_pHead = h;
    h->uChecksum = Checksum(h);
    if (++m_nBlocks > m_nPeakBlocks)
        m_nPeakBlocks = m_nBlocks;
    m_nCurrent += nSize;
    if (m_nCurrent > m_nPeak)
        m_nPeak = m_nCurrent;
    m_nCurrentPages += nMiddle;
    if (m_nCurrentPages > m_nPeakPages)
        m_nPeakPages = m_nCurrentPages;
    if (nSize > m_nLargest)
        m_nLargest = nSize;
    return reinterpret_cast<uint8_t*>(h) + nHeader;
}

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
        uint8_t* pPage = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(pHeader) & ~uintptr_t(nPage - 1));
        for (uint8_t* q = pPage; q < pHeader; ++q)
            if (*q != uFill)
                return false;
    }
    uint8_t* pEnd = static_cast<uint8_t*>(p) + h->uSize;
    uint8_t* pPageEnd =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(pEnd) + nPage - 1) & ~uintptr_t(nPage - 1));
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

const char* CProtectionAllocator::DescribeBlock(void* p, char* pBuffer, size_t nBuffer)
{
    uint8_t* q = static_cast<uint8_t*>(p);
    for (THeader* h = m_pHead; h; h = h->pNext)
    {
        uint8_t* pUser = reinterpret_cast<uint8_t*>(h) + nHeader;
        if (q >= pUser && q <= pUser + h->uSize)
        {
            std::snprintf(pBuffer, nBuffer, "Size: %u, Actual size: %u, State: Allocated", h->uSize,
                          unsigned(RoundPage(2 * m_nTrailingGuard + h->uSize + nHeader)));
            return pBuffer;
        }
    }
    for (const TRegion& r : m_Freed)
        if (q >= r.pBase && q < r.pBase + r.nSize)
            return szFreed;
    return szNotAllocated;
}

void CProtectionAllocator::PrintStats(void* pBlock)
{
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
    std::memcpy(p, &m_pFree, sizeof(void*));
    m_pFree = p;
}

// --- CAllocStats ---

int CAllocStats::Bucket(size_t nSize)
{
    if (nSize < 8)
        return 0;
    int nLog = 0;
    for (size_t n = nSize / 8; n > 1; n >>= 1)
        ++nLog;
    return nLog + 1 < 23 ? nLog + 1 : 23;
}

void* CAllocStats::Alloc(size_t nSize)
{
    ++m_uCount;
    m_uBytes += nSize;
    int b = Bucket(nSize);
    ++m_Session[b];
    ++m_Report[b];
    return m_pInner->Alloc(nSize);
}

std::string CAllocStats::Report() const
{
    std::string s;
    char sz[1024];
    std::snprintf(sz, sizeof(sz), "Total number of allocations: %d\n", int(m_uCount));
    s += sz;
    std::snprintf(sz, sizeof(sz), "Total size of memory allocated: %dKB\n", int(m_uBytes / 1024));
    s += sz;
    s += "Distribution:\n";
    for (int i = 0; i < 23; ++i)
    {
        std::snprintf(sz, sizeof(sz), "size under %d bytes : %d allocations\n", 8 << i, int(m_Report[i]));
        s += sz;
    }
    std::snprintf(sz, sizeof(sz), "larger sizes : %d allocations\n", int(m_Report[23]));
    s += sz;
    return s;
}

void CAllocStats::Reset()
{
    m_uCount = 0;
    m_uBytes = 0;
    for (int i = 0; i < nBuckets; ++i)
        m_Session[i] = m_Report[i] = 0;
}

} // namespace Tamb
