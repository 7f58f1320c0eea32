#include "base/memTLSF.h"

#include <bit>
#include <cstring>
#include <new>

// Under AddressSanitizer the heap keeps everything but the bytes handed out poisoned (headers,
// free blocks, the control structure), so overruns and uses after free on the heaps built on it
// are reported. The heap's own code is not instrumented: it walks those bytes.
#if defined(__SANITIZE_ADDRESS__)
#define KESH_TLSF_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESH_TLSF_ASAN 1
#endif
#endif

#ifdef KESH_TLSF_ASAN
#include <sanitizer/asan_interface.h>
#define TLSF_INTERNAL __attribute__((no_sanitize_address))
#define TLSF_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define TLSF_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define TLSF_INTERNAL
#define TLSF_POISON(p, n) ((void)(p), (void)(n))
#define TLSF_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace Tamb {

// Every block starts with this header; the user bytes follow the first two fields. The free
// list links exist only while the block is free (they lie in its payload).
struct TlsfHeap::Block
{
    Block* pPrevPhys;   // the block right before in memory (null for the first)
    size_t uSizeFlags;  // payload size | kFree | kPrevFree
    Block* pNextFree;
    // The block before in the free list. Not kept up for the head of a list (whose place the
    // list's head pointer tells): taking the head then touches no other block.
    Block* pPrevFree;
};

namespace {

constexpr size_t kHeader = TlsfHeap::kBlockHeader;   // pPrevPhys + uSizeFlags
constexpr size_t kMinPayload = 16;
constexpr size_t kAlign = 8;
constexpr size_t kFree = 1;
constexpr size_t kPrevFree = 2;
constexpr size_t kCached = 4;   // freed, waiting to be merged (counts as used for merging)
constexpr size_t kFlagMask = 7;
constexpr size_t kSmall = size_t(1) << (5 + 3);   // 32 second-level classes of 8 bytes

TLSF_INTERNAL inline size_t AlignUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

} // namespace

static_assert(sizeof(TlsfHeap) <= TlsfHeap::kControlSize);
static_assert(TlsfHeap::kControlSize % kAlign == 0);

namespace {

template <class B>
TLSF_INTERNAL inline size_t SizeOf(const B* b) { return b->uSizeFlags & ~kFlagMask; }
template <class B>
TLSF_INTERNAL inline bool IsFree(const B* b) { return (b->uSizeFlags & kFree) != 0; }
template <class B>
TLSF_INTERNAL inline B* NextPhys(B* b) { return reinterpret_cast<B*>(reinterpret_cast<char*>(b) + kHeader + SizeOf(b)); }
template <class B>
TLSF_INTERNAL inline B* FromUser(void* p) { return reinterpret_cast<B*>(static_cast<char*>(p) - kHeader); }
template <class B>
TLSF_INTERNAL inline void* ToUser(B* b) { return reinterpret_cast<char*>(b) + kHeader; }

// Class of a free block of payload nSize.
TLSF_INTERNAL inline void MapInsert(size_t nSize, int& fl, int& sl)
{
    if (nSize < kSmall) {
        fl = 0;
        sl = static_cast<int>(nSize / kAlign);
        return;
    }
    int f = 63 - std::countl_zero(static_cast<uint64_t>(nSize));
    sl = static_cast<int>((nSize >> (f - 5)) & 31);
    fl = f - 7;
}

// Smallest class whose every block holds nSize: round up to the next class boundary first.
TLSF_INTERNAL inline void MapSearch(size_t nSize, int& fl, int& sl)
{
    if (nSize >= kSmall) {
        int f = 63 - std::countl_zero(static_cast<uint64_t>(nSize));
        nSize += (size_t(1) << (f - 5)) - 1;
    }
    MapInsert(nSize, fl, sl);
}

} // namespace

TLSF_INTERNAL TlsfHeap* TlsfHeap::Create(void* pMemory, size_t nSize)
{
    if (!pMemory)
        return nullptr;
    uintptr_t uStart = reinterpret_cast<uintptr_t>(pMemory);
    uintptr_t uAligned = (uStart + kAlign - 1) & ~uintptr_t(kAlign - 1);
    if (nSize < uAligned - uStart)
        return nullptr;
    nSize -= uAligned - uStart;
    if (nSize > kMaxArea)
        nSize = kMaxArea;
    nSize &= ~(kAlign - 1);
    if (nSize < kControlSize + 2 * kHeader + kMinPayload)
        return nullptr;

    char* pBase = reinterpret_cast<char*>(uAligned);
    TlsfHeap* pHeap = new (pBase) TlsfHeap();
    pHeap->m_pFirst = pBase + kControlSize;
    size_t nPayload = nSize - kControlSize - 2 * kHeader;
    // The first block's payload must stay below 2^32 to have a class.
    if (nPayload >= (size_t(1) << 32))
        nPayload = (size_t(1) << 32) - kAlign;
    Block* pFirst = reinterpret_cast<Block*>(pHeap->m_pFirst);
    pFirst->pPrevPhys = nullptr;
    pFirst->uSizeFlags = nPayload | kFree;
    Block* pSentinel = NextPhys(pFirst);
    pSentinel->pPrevPhys = pFirst;
    pSentinel->uSizeFlags = kPrevFree;
    pHeap->m_pEnd = reinterpret_cast<char*>(pSentinel);
    pHeap->Insert(pFirst);
    TLSF_POISON(pBase, nSize);
    return pHeap;
}

// The allocation paths are short and run very often: everything they call is inlined, and
// neighbours that will be needed are asked for early so that their cache misses overlap.
#define TLSF_INLINE TLSF_INTERNAL __attribute__((always_inline)) inline

TLSF_INLINE TlsfHeap::Block* TlsfHeap::Head(int fl, int sl) const
{
    const uint32_t u = m_Heads[fl][sl];
    return u ? reinterpret_cast<Block*>(m_pFirst + (size_t(u - 1) << 3)) : nullptr;
}

TLSF_INLINE void TlsfHeap::SetHead(int fl, int sl, Block* b)
{
    m_Heads[fl][sl] = b ? uint32_t(size_t(reinterpret_cast<char*>(b) - m_pFirst) >> 3) + 1 : 0;
}

TLSF_INLINE void TlsfHeap::Insert(Block* b)
{
    int fl, sl;
    MapInsert(SizeOf(b), fl, sl);
    Block* pHead = Head(fl, sl);
    b->pNextFree = pHead;
    if (pHead)
        pHead->pPrevFree = b;
    SetHead(fl, sl, b);
    m_uFlBitmap |= 1u << fl;
    m_SlBitmap[fl] |= 1u << sl;
}

TLSF_INLINE void TlsfHeap::Remove(Block* b)
{
    int fl, sl;
    MapInsert(SizeOf(b), fl, sl);
    Block* pNext = b->pNextFree;
    if (Head(fl, sl) == b) {
        // The next block becomes the head: its stale back link is never read.
        SetHead(fl, sl, pNext);
        if (!pNext) {
            m_SlBitmap[fl] &= ~(1u << sl);
            if (!m_SlBitmap[fl])
                m_uFlBitmap &= ~(1u << fl);
        }
        return;
    }
    Block* pPrev = b->pPrevFree;
    pPrev->pNextFree = pNext;
    if (pNext)
        pNext->pPrevFree = pPrev;
}

TLSF_INLINE TlsfHeap::Block* TlsfHeap::FindFree(size_t nSize)
{
    int fl, sl;
    MapSearch(nSize, fl, sl);
    if (fl < kFlCount) {
        uint32_t uSl = m_SlBitmap[fl] & (~0u << sl);
        if (!uSl) {
            uint32_t uFl = fl + 1 < 32 ? m_uFlBitmap & (~0u << (fl + 1)) : 0;
            uSl = uFl ? m_SlBitmap[std::countr_zero(uFl)] : 0;
            fl = uFl ? std::countr_zero(uFl) : fl;
        }
        if (uSl)
            return Head(fl, std::countr_zero(uSl));
    }
    // Every larger class is empty; a block of the request's own class may still fit.
    MapInsert(nSize, fl, sl);
    for (Block* b = Head(fl, sl); b; b = b->pNextFree)
        if (SizeOf(b) >= nSize)
            return b;
    return nullptr;
}

// Cuts what the used block b does not need beyond nSize into a free block of its own. Its
// next neighbour is used or free; a free one is merged into the cut-off part.
TLSF_INLINE void TlsfHeap::SplitTail(Block* b, size_t nSize)
{
    size_t nHave = SizeOf(b);
    if (nHave < nSize + kHeader + kMinPayload)
        return;
    Block* pRest = reinterpret_cast<Block*>(reinterpret_cast<char*>(b) + kHeader + nSize);
    b->uSizeFlags = nSize | (b->uSizeFlags & kFlagMask);
    pRest->pPrevPhys = b;
    pRest->uSizeFlags = nHave - nSize - kHeader;   // used for now; FreeBlock frees it
    NextPhys(pRest)->pPrevPhys = pRest;
    m_nUsed -= nHave - nSize;
    FreeBlock(pRest);
}

TLSF_INLINE void TlsfHeap::FreeBlock(Block* b)
{
    Block* pNext = NextPhys(b);
    __builtin_prefetch(pNext);
    if (b->uSizeFlags & kPrevFree)
        __builtin_prefetch(b->pPrevPhys);
    b->uSizeFlags |= kFree;
    if (b->uSizeFlags & kPrevFree) {
        Block* pPrev = b->pPrevPhys;
        Remove(pPrev);
        pPrev->uSizeFlags += kHeader + SizeOf(b);
        b = pPrev;
    }
    if (IsFree(pNext)) {
        Remove(pNext);
        b->uSizeFlags += kHeader + SizeOf(pNext);
        pNext = NextPhys(b);
    }
    pNext->pPrevPhys = b;
    pNext->uSizeFlags |= kPrevFree;
    Insert(b);
}

TLSF_INTERNAL void TlsfHeap::FlushCache()
{
    for (int c = 0; c < kCacheClasses; ++c) {
        while (Block* b = m_aCache[c]) {
            m_aCache[c] = b->pNextFree;
            b->uSizeFlags &= ~kCached;
            FreeBlock(b);
        }
        m_aCacheCount[c] = 0;
    }
    m_nCached = 0;
}

TLSF_INTERNAL void TlsfHeap::Uncache(Block* b)
{
    const int c = int(SizeOf(b) / kAlign);
    for (Block** pp = &m_aCache[c]; *pp; pp = &(*pp)->pNextFree)
        if (*pp == b) {
            *pp = b->pNextFree;
            --m_aCacheCount[c];
            --m_nCached;
            b->uSizeFlags &= ~kCached;
            FreeBlock(b);
            return;
        }
}

TLSF_INTERNAL void* TlsfHeap::Malloc(size_t nSize)
{
    if (nSize > kMaxArea)
        return nullptr;
    size_t n = nSize < kMinPayload ? kMinPayload : AlignUp(nSize);
    if (n < kCacheClasses * kAlign) {
        const size_t c = n / kAlign;
        if (Block* b = m_aCache[c]) {
            m_aCache[c] = b->pNextFree;
            --m_aCacheCount[c];
            --m_nCached;
            b->uSizeFlags &= ~kCached;
            m_nUsed += n;
            TLSF_UNPOISON(ToUser(b), nSize);
            return ToUser(b);
        }
    }
    Block* b = FindFree(n);
    if (!b) {
        if (!m_nCached)
            return nullptr;
        FlushCache();
        if (!(b = FindFree(n)))
            return nullptr;
    }
    Remove(b);
    const size_t nHave = SizeOf(b);
    b->uSizeFlags &= ~kFree;
    m_nUsed += nHave;
    Block* pNext = NextPhys(b);
    if (nHave < n + kHeader + kMinPayload) {
        pNext->uSizeFlags &= ~kPrevFree;
        TLSF_UNPOISON(ToUser(b), nSize);
        return ToUser(b);
    }
    // The cut-off tail stays free. A free block never touches another free one, so the tail's
    // next neighbour is used: no merging, it only learns about its new free neighbour.
    Block* pRest = reinterpret_cast<Block*>(reinterpret_cast<char*>(b) + kHeader + n);
    b->uSizeFlags = n | (b->uSizeFlags & kFlagMask);
    pRest->pPrevPhys = b;
    pRest->uSizeFlags = (nHave - n - kHeader) | kFree;
    pNext->pPrevPhys = pRest;
    m_nUsed -= nHave - n;
    Insert(pRest);
    TLSF_UNPOISON(ToUser(b), nSize);
    return ToUser(b);
}

TLSF_INTERNAL void TlsfHeap::Free(void* p)
{
    if (!p)
        return;
    Block* b = FromUser<Block>(p);
    const size_t nSize = SizeOf(b);
    m_nUsed -= nSize;
    TLSF_POISON(p, nSize);
    if (nSize < kCacheClasses * kAlign) {
        const size_t c = nSize / kAlign;
        if (m_aCacheCount[c] < kCacheDepth) {
            b->uSizeFlags |= kCached;
            b->pNextFree = m_aCache[c];
            m_aCache[c] = b;
            ++m_aCacheCount[c];
            ++m_nCached;
            return;
        }
    }
    // Most blocks are small: the next block's header lies in one of the two cache lines after
    // the header. Ask for them while the previous one is looked at.
    __builtin_prefetch(static_cast<char*>(p) + 64);
    FreeBlock(b);
}

TLSF_INTERNAL void* TlsfHeap::Realloc(void* p, size_t nSize)
{
    if (!p)
        return Malloc(nSize);
    if (nSize == 0) {
        Free(p);
        return nullptr;
    }
    if (nSize > kMaxArea)
        return nullptr;
    size_t n = nSize < kMinPayload ? kMinPayload : AlignUp(nSize);
    Block* b = FromUser<Block>(p);
    size_t nHave = SizeOf(b);
    if (n > nHave) {
        Block* pNext = NextPhys(b);
        // A neighbour waiting to be merged is merged now, as it would have been at its free.
        if (pNext->uSizeFlags & kCached) {
            Uncache(pNext);
            pNext = NextPhys(b);
        }
        if (IsFree(pNext) && nHave + kHeader + SizeOf(pNext) >= n) {
            Remove(pNext);
            size_t nGain = kHeader + SizeOf(pNext);
            b->uSizeFlags += nGain;
            m_nUsed += nGain;
            Block* pAfter = NextPhys(b);
            pAfter->pPrevPhys = b;
            pAfter->uSizeFlags &= ~kPrevFree;
        } else {
            void* q = Malloc(nSize);
            if (!q)
                return nullptr;
            TLSF_UNPOISON(p, nHave); // the old block's slack is copied too
            std::memcpy(q, p, nHave);
            Free(p);
            return q;
        }
    }
    TLSF_POISON(p, SizeOf(b)); // slack and any tail cut off below
    SplitTail(b, n);
    TLSF_UNPOISON(p, nSize);
    return p;
}

TLSF_INTERNAL void TlsfHeap::ExposeSlack(void* p)
{
    if (p)
        TLSF_UNPOISON(p, SizeOf(FromUser<Block>(p)));
}

TLSF_INTERNAL size_t TlsfHeap::BlockSize(const void* p)
{
    return p ? SizeOf(FromUser<const Block>(const_cast<void*>(p))) : 0;
}

TLSF_INTERNAL bool TlsfHeap::Contains(const void* p) const
{
    const char* c = static_cast<const char*>(p);
    return c >= m_pFirst + kHeader && c < m_pEnd;
}

TLSF_INTERNAL size_t TlsfHeap::UsedBytes() const { return m_nUsed; }

TLSF_INTERNAL size_t TlsfHeap::FreeBytes() const
{
    size_t n = 0;
    Walk([](void*, size_t nSize, bool bUsed, void* pUser) {
        if (!bUsed)
            *static_cast<size_t*>(pUser) += nSize;
    }, &n);
    return n;
}

TLSF_INTERNAL void TlsfHeap::Walk(WalkFn fn, void* pUser) const
{
    // Waiting blocks are merged first: the walk shows the heap as immediate merging leaves it.
    const_cast<TlsfHeap*>(this)->FlushCache();
    Block* b = reinterpret_cast<Block*>(m_pFirst);
    Block* pEnd = reinterpret_cast<Block*>(m_pEnd);
    while (b != pEnd) {
        Block* pNext = NextPhys(b);   // fn may not free b, but read it before calling anyway
        fn(ToUser(b), SizeOf(b), !IsFree(b), pUser);
        b = pNext;
    }
}

TLSF_INTERNAL bool TlsfHeap::Check() const
{
    const_cast<TlsfHeap*>(this)->FlushCache();
    size_t nFreeInChain = 0, nUsed = 0;
    Block* pPrev = nullptr;
    Block* b = reinterpret_cast<Block*>(m_pFirst);
    Block* pEnd = reinterpret_cast<Block*>(m_pEnd);
    for (;;) {
        if (reinterpret_cast<char*>(b) > m_pEnd || b->pPrevPhys != pPrev)
            return false;
        bool bPrevFree = pPrev && IsFree(pPrev);
        if (((b->uSizeFlags & kPrevFree) != 0) != bPrevFree)
            return false;
        if (b == pEnd)
            break;
        if (SizeOf(b) < kMinPayload)
            return false;
        if (IsFree(b)) {
            if (bPrevFree)
                return false;   // two free neighbours must have been merged
            ++nFreeInChain;
        } else
            nUsed += SizeOf(b);
        pPrev = b;
        b = NextPhys(b);
    }
    if (IsFree(pEnd) || SizeOf(pEnd) != 0 || nUsed != m_nUsed)
        return false;
    size_t nFreeInLists = 0;
    for (int fl = 0; fl < kFlCount; ++fl) {
        if (((m_uFlBitmap >> fl) & 1) != (m_SlBitmap[fl] != 0))
            return false;
        for (int sl = 0; sl < kSlCount; ++sl) {
            Block* f = Head(fl, sl);
            if (((m_SlBitmap[fl] >> sl) & 1) != (f != nullptr))
                return false;
            Block* pBack = nullptr;
            for (; f; pBack = f, f = f->pNextFree) {
                int a, c;
                MapInsert(SizeOf(f), a, c);
                if (!IsFree(f) || (pBack && f->pPrevFree != pBack) || a != fl || c != sl)
                    return false;
                if (++nFreeInLists > nFreeInChain)
                    return false;
            }
        }
    }
    return nFreeInLists == nFreeInChain;
}

} // namespace Tamb
