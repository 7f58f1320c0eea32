#include "objects/objMap.h"

#include <emmintrin.h>

#include <atomic>
#include <cstring>
#include <new>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/memPages.h"
#include "objects/objGameObject.h"
#include "objects/objPool.h"
#include "objects/objWorld.h"
#include "vars/varCatalogue.h"

namespace Kesh {

namespace {

// The words a walk from another thread reads (see CMap::EnumCircleShared): stored atomically,
// with release so that a walker that finds a link or a reference also sees what was written
// before it.
template <class T>
inline void Put(T& w, T v)
{
    std::atomic_ref<T>(w).store(v, std::memory_order_release);
}

// A chunk taken for a chain: every word zero.
void ClearChunk(MapChunk* c)
{
    Put(c->m_nNext, 0);
    Put(c->m_uFlagsOr, 0u);
    for (int i = 0; i < 7; ++i)
        Put(c->m_nRefs[i], 0), Put(c->m_uFlags[i], 0u);
}

inline void PutEntry(MapChunk* c, int i, int32_t nRef, uint32_t uFlags, int32_t x, int32_t y)
{
    Put(PositionsOf(c)->m_nX[i], x);
    Put(PositionsOf(c)->m_nY[i], y);
    Put(c->m_uFlags[i], uFlags);
    Put(c->m_nRefs[i], nRef);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Chunk pool

MapChunkPool* MapChunkPool::s_pPool = nullptr;

MapChunkPool* MapChunkPool::Ensure()
{
    if (s_pPool)
        return s_pPool;
    const int32_t nKb = ClampKb(Vars::config_MapSlotChunksMem.m_nValue);
    if (nKb <= 0)
        return nullptr;
    Tamb::IAllocator* pAlloc = Tamb::EnsureDefaultAllocator();
    // KB x 16 chunks of 64 bytes, each followed by its 64 bytes of position copies.
    uint32_t n = static_cast<uint32_t>(nKb) * 16;
    const size_t nBlock = size_t(n + 2) * kStride;
    uint8_t* pBlock = static_cast<uint8_t*>(pAlloc->Alloc(nBlock));
    MapChunk** pRing = static_cast<MapChunk**>(pAlloc->Alloc(size_t(n + 1) * sizeof(MapChunk*)));
    auto* pPrev = static_cast<int32_t*>(pAlloc->Alloc(size_t(n + 1) * sizeof(int32_t)));
    // Chains, their side records and the ring are read at random: advised before the first
    // write, while no page is backed yet.
    if (pBlock)
        Tamb::AdviseHugePages(pBlock, nBlock);
    if (pRing)
        Tamb::AdviseHugePages(pRing, size_t(n + 1) * sizeof(MapChunk*));
    if (pPrev)
        Tamb::AdviseHugePages(pPrev, size_t(n + 1) * sizeof(int32_t));
    void* pMem = pAlloc->Alloc(sizeof(MapChunkPool));
    if (!pBlock || !pRing || !pPrev || !pMem) {
        pAlloc->Free(pBlock);
        pAlloc->Free(pRing);
        pAlloc->Free(pPrev);
        pAlloc->Free(pMem);
        return nullptr;
    }
    MapChunkPool* p = new (pMem) MapChunkPool;
    p->m_pBlock = pBlock;
    p->m_pRing = pRing;
    p->m_pPrev = pPrev;
    p->m_uCount = n;
    std::memset(pPrev, 0, size_t(n + 1) * sizeof(int32_t));
    // Chunk k sits 128 x k past the first 128-byte boundary above the block start, so no chunk
    // has offset 0, and a chunk and its position line share one aligned 128-byte pair (the
    // processor's adjacent-line fetch brings the second with the first).
    uint8_t* pAligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(pBlock) + 128) & ~uintptr_t(127));
    p->m_pFirst = pAligned;
    for (uint32_t k = 1; k <= n; ++k)
        pRing[k - 1] = reinterpret_cast<MapChunk*>(pAligned + kStride * size_t(k));
    p->m_uRead = 0;
    p->m_uWrite = n;
    s_pPool = p;
    return p;
}

// The last chunk, 128 x (16 x KB) past the first boundary, must lie below 2 GiB.
int32_t MapChunkPool::ClampKb(int32_t nKb)
{
    if (nKb <= nMaxKb)
        return nKb;
    KESH_LOG(g_LogDebug, "config.MapSlotChunksMem %d KB is more than 32-bit chunk offsets address; using %d KB", nKb,
             nMaxKb);
    return nMaxKb;
}

void MapChunkPool::DestroyForTests()
{
    if (!s_pPool)
        return;
    Tamb::IAllocator* pAlloc = Tamb::EnsureDefaultAllocator();
    int64_t nSlots = s_pPool->m_nSlots;
    pAlloc->Free(s_pPool->m_pBlock);
    pAlloc->Free(s_pPool->m_pRing);
    pAlloc->Free(s_pPool->m_pPrev);
    s_pPool->~MapChunkPool();
    pAlloc->Free(s_pPool);
    s_pPool = nullptr;
    // Maps that outlive the pool keep counting their slots in the next one.
    if (nSlots && Ensure())
        s_pPool->m_nSlots = nSlots;
}

MapChunk* MapChunkPool::Take()
{
    MapChunk* p = TakeUncleared();
    if (p) {
        ClearChunk(p);
        PositionsOf(p)->m_pOwner = nullptr;
    }
    return p;
}

MapChunk* MapChunkPool::TakeUncleared()
{
    if (m_uRead == m_uWrite)
        return nullptr;
    MapChunk* p = m_pRing[m_uRead];
    m_uRead = m_uRead == m_uCount ? 0 : m_uRead + 1;
    // Chunks come back to the ring long before they are taken again, so a taken chunk is never
    // in the cache: the one nTakeAhead takes ahead is asked for now, and is there when taken.
    if (GetFreeChunks() > nTakeAhead) {
        uint32_t r = m_uRead + nTakeAhead;
        if (r > m_uCount)
            r -= m_uCount + 1;
        const MapChunk* pAhead = m_pRing[r];
        __builtin_prefetch(pAhead, 1);
        __builtin_prefetch(PositionsOf(pAhead), 1);
    }
    return p;
}

void MapChunkPool::Release(MapChunk* p)
{
    m_pPrev[IndexOf(p)] = 0;
    ReleaseHead(p);
}

void MapChunkPool::ReleaseHead(MapChunk* p)
{
    PositionsOf(p)->m_pOwner = nullptr;
    m_pRing[m_uWrite] = p;
    m_uWrite = m_uWrite == m_uCount ? 0 : m_uWrite + 1;
}

// Every chunk of a chain holds an object. A chain of c <= 16 chunks has at most 7 empty entries
// after an erase (compaction) and 13 after an insert that opened a chunk, so c <= (n + 19) / 7
// for n objects; a longer one at most 7c / 16 after an erase and 7c / 16 + 6 after an insert,
// so c <= 16 (n + 6) / 105. Both are at most (16n + 285) / 105; summed over the slots, at most
// min(N, (16N + 285 S) / 105). One more chunk covers a move between its insert and its erase.
uint64_t MapChunkPool::WorstCaseChunks(int64_t nEntries) const
{
    const int64_t nSpread = (16 * nEntries + 285 * m_nSlots) / 105;
    return static_cast<uint64_t>((nEntries < nSpread ? nEntries : nSpread) + 1);
}

namespace {

inline MapChunkPool* Pool() { return MapChunkPool::Get(); }

inline int32_t RefOf(const GameObject* p) { return static_cast<int32_t>(ObjectPool::ToOffset(p)); }
inline GameObject* ObjOf(int32_t n) { return ObjectPool::FromOffset<GameObject>(static_cast<uint32_t>(n)); }

// The hint word of the object at reference nRef (not 0): the object lies nRef bytes into the
// object pool, so its granule is the reference's.
inline uint32_t& HintOfRef(uint32_t* pHints, int32_t nRef)
{
    return pHints[uint32_t(nRef) >> ObjectPool::kGranuleShift];
}

// The entry of the object at reference nRef is now entry i of chunk c.
inline void SetHint(int32_t nRef, const MapChunk* c, int i)
{
    HintOfRef(ObjectPool::s_pMapHints, nRef) = MapChunkPool::Get()->HintOf(c, i);
}

// The OR of a chunk's flags (entries 0-3 and 3-6 in two loads) but those of the lanes set in
// vOut0 and vOut1.
[[gnu::always_inline]] inline uint32_t FlagsOrBut(const MapChunk* c, __m128i vOut0, __m128i vOut1)
{
    const __m128i vF0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c->m_uFlags[0]));
    const __m128i vF1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c->m_uFlags[3]));
    __m128i vOr = _mm_or_si128(_mm_andnot_si128(vOut0, vF0), _mm_andnot_si128(vOut1, vF1));
    vOr = _mm_or_si128(vOr, _mm_shuffle_epi32(vOr, 0x4E));
    vOr = _mm_or_si128(vOr, _mm_shuffle_epi32(vOr, 0xB1));
    return uint32_t(_mm_cvtsi128_si32(vOr));
}

// The OR of a chunk's flags.
uint32_t ChunkOr(const MapChunk* c)
{
    return FlagsOrBut(c, _mm_setzero_si128(), _mm_setzero_si128());
}

int CountUsed(const MapChunk* c)
{
    int n = 0;
    for (int i = 0; i < 7; ++i)
        n += c->m_nRefs[i] != 0;
    return n;
}

// A bit for each entry of the chunk that holds an object (entries 0-3 and 3-6 in two loads).
inline uint32_t UsedMask(const MapChunk* c)
{
    const __m128i vZero = _mm_setzero_si128();
    const __m128i vR0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c->m_nRefs[0]));
    const __m128i vR1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c->m_nRefs[3]));
    const uint32_t uEmpty = uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(vR0, vZero)))) |
                            uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(vR1, vZero)))) << 3;
    return ~uEmpty & 0x7Fu;
}

// A chunk's references (entries 0-3 and 3-6 in two loads) compared with reference nRef (not 0):
// uMatch has a bit for the entry that holds it, if one does.
struct ChunkMatch
{
    __m128i vR0, vR1, vM0, vM1;
    uint32_t uMatch;
};

[[gnu::always_inline]] inline ChunkMatch MatchIn(const MapChunk* c, int32_t nRef)
{
    ChunkMatch m;
    const __m128i vRef = _mm_set1_epi32(nRef);
    m.vR0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c->m_nRefs[0]));
    m.vR1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c->m_nRefs[3]));
    m.vM0 = _mm_cmpeq_epi32(m.vR0, vRef);
    m.vM1 = _mm_cmpeq_epi32(m.vR1, vRef);
    m.uMatch = uint32_t(_mm_movemask_ps(_mm_castsi128_ps(m.vM0))) |
               uint32_t(_mm_movemask_ps(_mm_castsi128_ps(m.vM1))) << 3;
    return m;
}

inline uint32_t MatchMask(const MapChunk* c, int32_t nRef)
{
    return MatchIn(c, nRef).uMatch;
}

// The chunk's empty entries once the matched entry is cleared, from the loads made before.
[[gnu::always_inline]] inline uint32_t EmptyAfterErase(const ChunkMatch& m)
{
    const __m128i vZero = _mm_setzero_si128();
    return uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(m.vR0, vZero)))) |
           uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(m.vR1, vZero)))) << 3 | m.uMatch;
}

// The OR of the chunk's flags without the matched entry's.
[[gnu::always_inline]] inline uint32_t OrWithoutMatch(const MapChunk* c, const ChunkMatch& m)
{
    return FlagsOrBut(c, m.vM0, m.vM1);
}

// Set bits of a 7-bit mask (the build targets processors without a count instruction).
constexpr uint8_t BitsOf7(uint32_t u)
{
    return uint8_t((u & 1) + (u >> 1 & 1) + (u >> 2 & 1) + (u >> 3 & 1) + (u >> 4 & 1) + (u >> 5 & 1) + (u >> 6 & 1));
}
struct BitCounts7
{
    uint8_t n[128];
    constexpr BitCounts7() : n()
    {
        for (uint32_t u = 0; u < 128; ++u)
            n[u] = BitsOf7(u);
    }
};
constexpr BitCounts7 kBitCounts7;

// The set bits of a 7-bit mask from the highest down, three bits each, lowest first: a walk
// over a chunk's used entries takes a shift and a mask per entry.
struct LanesDown7
{
    uint32_t t[128];
    constexpr LanesDown7() : t()
    {
        for (uint32_t u = 0; u < 128; ++u) {
            uint32_t v = 0;
            int n = 0;
            for (int i = 6; i >= 0; --i)
                if (u >> i & 1)
                    v |= uint32_t(i) << (3 * n++);
            t[u] = v;
        }
    }
};
constexpr LanesDown7 kLanesDown7;

} // namespace

// ---------------------------------------------------------------------------------------------
// Slots

void CMapSlot::RecomputeOr()
{
    uint32_t u = 0;
    for (MapChunk* c = Pool()->At(m_nFirstChunk); c; c = Pool()->At(c->m_nNext))
        u |= c->m_uFlagsOr;
    Put(m_uFlagsOr, u);
    m_bLooseOr = false;
}

MapChunk* CMapSlot::NewChunk()
{
    MapChunkPool* pPool = Pool();
    if (m_nSpareCount == 0) {
        // The run grows with the chain: a slot of few objects holds no spares. Spares are taken
        // first and used in reverse, so that the chain runs through the run in ring order.
        const int32_t nRun = m_nChunks < nMaxRun ? m_nChunks : nMaxRun;
        if (nRun > 1 && pPool->CanSpare(nRun - 1)) {
            for (int32_t k = 1; k < nRun; ++k) {
                MapChunk* c = pPool->Take();
                Put(c->m_nNext, m_nSpare);
                m_nSpare = pPool->OffsetOf(c);
            }
            m_nSpareCount = nRun - 1;
            pPool->m_nSpareChunks += nRun - 1;
        }
    }
    if (m_nSpareCount == 0)
        return pPool->Take();
    MapChunk* c = pPool->At(m_nSpare);
    m_nSpare = c->m_nNext;
    --m_nSpareCount;
    --pPool->m_nSpareChunks;
    // A spare was cleared when it was taken; only its link to the next spare is left.
    Put(c->m_nNext, 0);
    return c;
}

void CMapSlot::ReleaseSpares()
{
    MapChunkPool* pPool = Pool();
    while (m_nSpareCount > 0) {
        MapChunk* c = pPool->At(m_nSpare);
        m_nSpare = c->m_nNext;
        --m_nSpareCount;
        --pPool->m_nSpareChunks;
        pPool->Release(c);
    }
    m_nSpare = 0;
}

void CMapSlot::JoinLooseList()
{
    if (m_bLoose)
        return;
    MapChunkPool* pPool = Pool();
    m_bLoose = true;
    m_pLooseNext = nullptr;
    m_pLoosePrev = pPool->m_pLooseLast;
    if (m_pLoosePrev)
        m_pLoosePrev->m_pLooseNext = this;
    else
        pPool->m_pLooseFirst = this;
    pPool->m_pLooseLast = this;
}

void CMapSlot::LeaveLooseList()
{
    if (!m_bLoose)
        return;
    MapChunkPool* pPool = Pool();
    if (m_pLoosePrev)
        m_pLoosePrev->m_pLooseNext = m_pLooseNext;
    else
        pPool->m_pLooseFirst = m_pLooseNext;
    if (m_pLooseNext)
        m_pLooseNext->m_pLoosePrev = m_pLoosePrev;
    else
        pPool->m_pLooseLast = m_pLoosePrev;
    m_pLoosePrev = m_pLooseNext = nullptr;
    m_bLoose = false;
}

void MapChunkPool::TightenLooseSlots()
{
    while (m_pLooseFirst && !HasHeadroom()) {
        CMapSlot* s = m_pLooseFirst;
        s->LeaveLooseList();
        if (CMapSlot::NeedsCompaction(s->m_nFreeCount + s->m_nHoleCount, s->m_nChunks))
            s->Compact();
    }
}

// Entry nEntry of chunk c, the head's last free one, takes the object.
[[gnu::always_inline]] inline void CMapSlot::PlaceEntry(MapChunkPool* pPool, MapChunk* c, int nEntry,
                                                        GameObject* pObject, uint32_t uFlags, const Tamb::Point& pos)
{
    // The ORs first and the reference last: a walker that finds the entry passes its filters.
    Put(c->m_uFlagsOr, c->m_uFlagsOr | uFlags);
    Put(m_uFlagsOr, m_uFlagsOr | uFlags);
    PutEntry(c, nEntry, RefOf(pObject), uFlags, pos.x, pos.y);
    ObjectPool::MapHintOf(pObject) = pPool->HintOf(c, nEntry);
    m_nFreeCount = nEntry;
    ++pPool->m_nPlacedEntries;
}

// An insert into the head chunk's free entries inline (Add and Move call it directly); one
// that needs a new chunk out of line.
[[gnu::always_inline]] inline bool CMapSlot::InsertInline(GameObject* pObject, uint32_t uFlags, const Tamb::Point& pos)
{
    if (m_nFreeCount == 0) [[unlikely]]
        return InsertInNewChunk(pObject, uFlags, pos);
    MapChunkPool* pPool = Pool();
    MapChunk* c = pPool->At(m_nFirstChunk);
    PlaceEntry(pPool, c, m_nFreeCount - 1, pObject, uFlags, pos);
    return true;
}

bool CMapSlot::Insert(GameObject* pObject, uint32_t uFlags, const Tamb::Point& pos)
{
    return InsertInline(pObject, uFlags, pos);
}

bool CMapSlot::InsertInNewChunk(GameObject* pObject, uint32_t uFlags, const Tamb::Point& pos)
{
    MapChunkPool* pPool = Pool();
    if (!pPool)
        return false;
    // Before the free count is read again: the slot may be one of those compacted.
    if (pPool->m_pLooseFirst && !pPool->HasHeadroom()) {
        pPool->TightenLooseSlots();
        if (m_nFreeCount > 0)
            return InsertInline(pObject, uFlags, pos);
    }
    MapChunk* c = NewChunk();
    if (!c)
        return false;
    ++m_nChunks;
    Put(c->m_nNext, m_nFirstChunk);
    if (MapChunk* pOldHead = pPool->At(m_nFirstChunk))
        pPool->SetPrev(pOldHead, c);
    else
        m_nLastChunk = pPool->OffsetOf(c);
    pPool->SetOwner(c, this);
    PlaceEntry(pPool, c, 6, pObject, uFlags, pos);
    // Walkers reach the new chunk only once its entry is written.
    Put(m_nFirstChunk, pPool->OffsetOf(c));
    return true;
}

// A hint names the chunk; the entry is found among the chunk's seven, so that an entry that a
// compaction moves within its chunk keeps its hint.
inline MapChunk* CMapSlot::ChunkOfHint(uint32_t uHint, int32_t nRef, int& nEntry) const
{
    MapChunkPool* pPool = Pool();
    if (MapChunk* c = pPool->ChunkOfHint(uHint)) {
        const uint32_t uMatch = MatchMask(c, nRef);
        if (uMatch && pPool->OwnerOf(c) == this) {
            nEntry = __builtin_ctz(uMatch);
            return c;
        }
    }
    return nullptr;
}

MapChunk* CMapSlot::FindInChain(int32_t nRef, int& nEntry) const
{
    MapChunkPool* pPool = Pool();
    for (MapChunk* c = pPool->At(m_nFirstChunk); c; c = pPool->At(c->m_nNext))
        for (int i = 0; i < 7; ++i)
            if (c->m_nRefs[i] == nRef) {
                nEntry = i;
                return c;
            }
    return nullptr;
}

MapChunk* CMapSlot::Locate(const GameObject* pObject, int32_t nRef, int& nEntry) const
{
    if (MapChunk* c = ChunkOfHint(ObjectPool::MapHintOf(pObject), nRef, nEntry))
        return c;
    return FindInChain(nRef, nEntry);
}

// In the head chunk the free run extends over the empty entries that follow it (entries below
// the run are empty, and one entry is still used, so the shifted mask has a zero); elsewhere it
// stays. No branch: whether c is the head depends on the chunk's and the slot's misses.
[[gnu::always_inline]] inline void CMapSlot::GrowFreeRun(const MapChunkPool* pPool, const MapChunk* c, uint32_t uEmpty)
{
    const uint32_t uUsedFromFree = ((~uEmpty & 0x7Fu) >> m_nFreeCount) | 0x80u;
    const int32_t nGrow = pPool->OffsetOf(c) == m_nFirstChunk ? __builtin_ctz(uUsedFromFree) : 0;
    m_nFreeCount += nGrow;
    m_nHoleCount -= nGrow;
}

[[gnu::always_inline]] inline bool CMapSlot::MayStayLoose(const MapChunkPool* pPool, int32_t nEmpty) const
{
    return WithinLooseBound(nEmpty, m_nChunks) && pPool->HasHeadroom();
}

// After an entry of chunk c was cleared: uEmpty has a bit for each of its empty entries, uOr and
// uOldOr are its flag OR without and with the entry.
[[gnu::always_inline]] inline bool CMapSlot::FinishErase(MapChunk* c, uint32_t uEmpty, uint32_t uOr, uint32_t uOldOr)
{
    Put(c->m_uFlagsOr, uOr);
    if (uEmpty == 0x7F) [[unlikely]] {
        // A chain of one chunk without spares or a place in the loose list (a cell of a few
        // objects losing its last) ends here as EraseEmptied ends it, in its order of stores,
        // without its unlinking.
        if (m_nChunks == 1 && (m_nSpareCount | int32_t(m_bLoose)) == 0) {
            Put(m_nFirstChunk, 0);
            m_nHoleCount += m_nFreeCount - 6;
            m_nFreeCount = 0;
            m_nLastChunk = 0;
            m_nChunks = 0;
            Pool()->ReleaseHead(c);
            Put(m_uFlagsOr, 0u);
            m_bLooseOr = false;
            return true;
        }
        return EraseEmptied(c);
    }
    ++m_nHoleCount;
    m_bLooseOr |= uOr != uOldOr;
    const int32_t nEmpty = m_nFreeCount + m_nHoleCount;
    // Most erases in a loose chain are past the compaction point: those that leave it loose
    // finish here, as without.
    if (NeedsCompaction(nEmpty, m_nChunks) && !(m_bLoose && MayStayLoose(Pool(), nEmpty))) [[unlikely]]
        return CompactOrGrowRun(c, uEmpty, nEmpty);
    GrowFreeRun(Pool(), c, uEmpty);
    return true;
}

// An erase whose counts (nEmpty empty entries, the erased one among them) passed the compaction
// point: it compacts, or the chain stays loose and the head's free run grows as without.
bool CMapSlot::CompactOrGrowRun(MapChunk* c, uint32_t uEmpty, int32_t nEmpty)
{
    if (!CompactAfterErase(nEmpty))
        GrowFreeRun(Pool(), c, uEmpty);
    return true;
}

// The common case of an erase takes no call and no branch on the words it waits for but the
// hint's checks: the chunk's empty entries and flag OR come from loads made before the entry is
// cleared, and the head's free run grows by a bit count. Erases of consecutive objects are
// independent, so the fewer instructions one takes, the more of them the processor has in
// flight while their misses are outstanding. The hint is checked before the slot's own words are
// read: the object's side word and the chunk it names are the misses of a removal, and they do
// not wait on the slot. A chunk this slot owns lies in its chain, so a hit also says the chain
// is not empty.
[[gnu::always_inline]] inline bool CMapSlot::EraseAt(int32_t nRef, uint32_t uHint, uint32_t& rHint)
{
    MapChunkPool* pPool = Pool();
    MapChunk* c = pPool->ChunkOfHint(uHint);
    if (!c) [[unlikely]]
        return EraseByWalk(nRef, rHint);
    // The references and flags as they are before the clear: the lanes that hold the reference
    // give the entry and leave its flags out of the chunk's OR.
    const ChunkMatch m = MatchIn(c, nRef);
    if (!m.uMatch || pPool->OwnerOf(c) != this) [[unlikely]]
        return EraseByWalk(nRef, rHint);
    const int nEntry = __builtin_ctz(m.uMatch);
    const uint32_t uOldOr = c->m_uFlagsOr;
    const uint32_t uEmpty = EmptyAfterErase(m);
    const uint32_t uOr = OrWithoutMatch(c, m);
    --pPool->m_nPlacedEntries;
    rHint = 0;
    Put(c->m_nRefs[nEntry], 0);
    Put(c->m_uFlags[nEntry], 0u);
    return FinishErase(c, uEmpty, uOr, uOldOr);
}

[[gnu::always_inline]] inline bool CMapSlot::EraseInline(GameObject* pObject)
{
    const int32_t nRef = RefOf(pObject);
    if (!Pool() || !nRef) [[unlikely]]
        return false;
    uint32_t& rHint = ObjectPool::MapHintOf(pObject);
    return EraseAt(nRef, rHint, rHint);
}

bool CMapSlot::Erase(GameObject* pObject)
{
    return EraseInline(pObject);
}

// The erase of an entry found by walking the chain (a hint that did not lead to it).
bool CMapSlot::EraseByWalk(int32_t nRef, uint32_t& rHint)
{
    MapChunkPool* pPool = Pool();
    int nEntry = 0;
    MapChunk* c = FindInChain(nRef, nEntry);
    if (!c)
        return false;
    --pPool->m_nPlacedEntries;
    rHint = 0;
    const uint32_t uOldOr = c->m_uFlagsOr;
    Put(c->m_nRefs[nEntry], 0);
    Put(c->m_uFlags[nEntry], 0u);
    uint32_t uEmpty = 0;
    for (int i = 0; i < 7; ++i)
        uEmpty |= uint32_t(c->m_nRefs[i] == 0) << i;
    return FinishErase(c, uEmpty, ChunkOr(c), uOldOr);
}

// The erase left chunk c without objects: it leaves the chain.
bool CMapSlot::EraseEmptied(MapChunk* c)
{
    MapChunkPool* pPool = Pool();
    const bool bHead = pPool->OffsetOf(c) == m_nFirstChunk;
    MapChunk* pNext = pPool->At(c->m_nNext);
    MapChunk* pPrev = bHead ? nullptr : pPool->PrevOf(c);
    MapChunk* pHeadCheck = nullptr;
    if (bHead) {
        Put(m_nFirstChunk, c->m_nNext);
        m_nHoleCount += m_nFreeCount - 6;
        m_nFreeCount = 0;
        pHeadCheck = pNext;
    } else {
        Put(pPrev->m_nNext, c->m_nNext);
        m_nHoleCount -= 6;
    }
    if (pNext)
        pPool->SetPrev(pNext, pPrev);
    else
        m_nLastChunk = pPrev ? pPool->OffsetOf(pPrev) : 0;
    pPool->Release(c);
    --m_nChunks;
    m_bLooseOr = true;
    if (!m_nFirstChunk) {
        Put(m_uFlagsOr, 0u), m_bLooseOr = false;
        ReleaseSpares();
        LeaveLooseList();
    }
    const int32_t nEmpty = m_nFreeCount + m_nHoleCount;
    if (NeedsCompaction(nEmpty, m_nChunks) && CompactAfterErase(nEmpty))
        return true;
    if (pHeadCheck) {
        while (m_nFreeCount < 7 && pHeadCheck->m_nRefs[m_nFreeCount] == 0) {
            ++m_nFreeCount;
            --m_nHoleCount;
        }
    }
    return true;
}

bool CMapSlot::CompactAfterErase(int32_t nEmpty)
{
    if (!MayStayLoose(Pool(), nEmpty)) {
        LeaveLooseList();
        Compact();
        return true;
    }
    JoinLooseList();
    return false;
}

// Compaction rewrites the chain's own chunks, from the chunk holding the last empty entry back
// to the head: every entry's place in the compacted chain is at or behind its place now, so a
// backward pass writes only over entries it has read, leaves the entries behind the last empty
// one where they are (their hints too), and the front chunks it empties leave the chain. No
// chunk is taken, so it needs no free chunk, and no line is written but those the entries move
// into and their hints. A walker beside it may meet a moved entry twice, never miss one: an
// entry is written at its new place before the place it left is written over.
void CMapSlot::Compact()
{
    MapChunkPool* pPool = Pool();
    // The chunks up to the one holding the last empty entry; with counts that promised more
    // empty entries than the chain has, the ones it has. The last nKept of them are kept at
    // hand for the backward pass (the ones before are reached through the back links).
    // The walk along the links waits on each chunk in turn, so each of its steps also takes a
    // step from the chain's last chunk back through the table of back links, asking for that
    // chunk: the two meet in the middle, and the walk finds the second half in the cache.
    const int32_t nCounted = m_nFreeCount + m_nHoleCount;
    int32_t nChunks = 0, nEmpty = 0;
    MapChunk* pLast = nullptr;
    constexpr int32_t nKept = 64;
    MapChunk* aKept[nKept];
    const MapChunk* pBack = pPool->At(m_nLastChunk);
    int32_t nBackSteps = 0;
    for (MapChunk* c = pPool->At(m_nFirstChunk); c && nEmpty < nCounted; c = pPool->At(c->m_nNext)) {
        if (pBack && nBackSteps < nPrefetchChunks && nBackSteps + nChunks < m_nChunks) {
            __builtin_prefetch(pBack);
            __builtin_prefetch(PositionsOf(pBack));
            pBack = pPool->PrevOf(pBack);
            ++nBackSteps;
        }
        aKept[uint32_t(nChunks) % nKept] = c;
        // The hints the backward pass rewrites are not asked for here: their stores wait in the
        // store buffer without holding up the walk, where a read-ahead of each costs as much.
        nEmpty += 7 - kBitCounts7.n[UsedMask(c)];
        pLast = c;
        ++nChunks;
    }
    if (!pLast)
        return;
    // The chunk before chunk nAt (> 0) of the run.
    const auto before = [&](MapChunk* c, int32_t nAt) {
        return nAt - 1 >= nChunks - nKept ? aKept[uint32_t(nAt - 1) % nKept] : pPool->PrevOf(c);
    };
    // A chunk's OR covers the slot's before entries move into it, so that a walker that finds
    // an entry passes its filters; the exact ORs are set once every entry is in place.
    const uint32_t uSlotOr = m_uFlagsOr;
    MapChunk* pWrite = pLast;
    int32_t nWrite = nChunks - 1;
    int nWriteAt = 6;
    uint32_t uWriteHint = pPool->HintOf(pWrite, 0);
    Put(pWrite->m_uFlagsOr, pWrite->m_uFlagsOr | uSlotOr);
    uint32_t* const pHints = ObjectPool::s_pMapHints;
    MapChunk* r = pLast;
    for (int32_t nRead = nChunks - 1;;) {
        const MapChunkPositions* pPos = PositionsOf(r);
        // Entries from the last to the first: those that go to the write chunk, then, once it
        // is full, the rest to the one before it.
        const uint32_t uUsed = UsedMask(r);
        uint32_t uLanes = kLanesDown7.t[uUsed];
        for (int n = kBitCounts7.n[uUsed]; n > 0;) {
            int k = n < nWriteAt + 1 ? n : nWriteAt + 1;
            n -= k;
            if (r != pWrite) {
                for (; k > 0; --k, uLanes >>= 3, --nWriteAt) {
                    const int i = int(uLanes & 7);
                    const int32_t nRef = r->m_nRefs[i];
                    PutEntry(pWrite, nWriteAt, nRef, r->m_uFlags[i], pPos->m_nX[i], pPos->m_nY[i]);
                    HintOfRef(pHints, nRef) = uWriteHint | uint32_t(nWriteAt);
                }
            } else {
                // Within its chunk: the hint still names it.
                for (; k > 0; --k, uLanes >>= 3, --nWriteAt) {
                    const int i = int(uLanes & 7);
                    if (i != nWriteAt)
                        PutEntry(pWrite, nWriteAt, r->m_nRefs[i], r->m_uFlags[i], pPos->m_nX[i], pPos->m_nY[i]);
                }
            }
            if (nWriteAt < 0) {
                nWriteAt = 6;
                if (nWrite > 0) {
                    pWrite = before(pWrite, nWrite--);
                    uWriteHint = pPool->HintOf(pWrite, 0);
                    Put(pWrite->m_uFlagsOr, pWrite->m_uFlagsOr | uSlotOr);
                }
            }
        }
        if (nRead == 0)
            break;
        r = before(r, nRead--);
    }
    // The entries now fill every place from the nEmpty-th on (every chunk holds one, so fewer
    // than nChunks chunks' worth are empty): the chunks before nEmpty / 7 leave, in chain order
    // and with their words intact, so that a walker still in them goes on into the chain; the
    // new head's first nEmpty % 7 entries are its free ones.
    const int32_t nGone = nEmpty / 7, nFront = nEmpty % 7;
    MapChunk* const pOldHead = pPool->At(m_nFirstChunk);
    MapChunk* pHead = pOldHead;
    for (int32_t k = 0; k < nGone; ++k)
        pHead = pPool->At(pHead->m_nNext);
    for (int i = 0; i < nFront; ++i)
        Put(pHead->m_nRefs[i], 0), Put(pHead->m_uFlags[i], 0u);
    for (MapChunk* c = pHead;; c = pPool->At(c->m_nNext)) {
        Put(c->m_uFlagsOr, ChunkOr(c));
        if (c == pLast)
            break;
    }
    pPool->SetPrev(pHead, nullptr);
    Put(m_nFirstChunk, pPool->OffsetOf(pHead));
    for (MapChunk* c = pOldHead; c != pHead;) {
        MapChunk* pNext = pPool->At(c->m_nNext);
        pPool->Release(c);
        c = pNext;
    }
    m_nChunks -= nGone;
    m_nFreeCount = nFront;
    m_nHoleCount = 0;
    // Compaction moves entries but drops no flags: only a loose OR needs the walk.
    if (m_bLooseOr)
        RecomputeOr();
}

void CMapSlot::UpdateFlags(GameObject* pObject, uint32_t uFlags)
{
    const int32_t nRef = RefOf(pObject);
    int i = 0;
    MapChunk* c = nRef && m_nFirstChunk ? Locate(pObject, nRef, i) : nullptr;
    if (!c)
        return;
    uint32_t uOld = c->m_uFlags[i];
    if (uOld & ~uFlags) {
        Put(c->m_uFlags[i], uFlags);
        uint32_t uOldOr = c->m_uFlagsOr;
        Put(c->m_uFlagsOr, ChunkOr(c));
        if (uOldOr & ~c->m_uFlagsOr)
            m_bLooseOr = true;
        Put(m_uFlagsOr, m_uFlagsOr | uFlags);
    } else {
        // Wider ORs before the entry's flags, so that a walker never skips what the entry passes.
        Put(c->m_uFlagsOr, c->m_uFlagsOr | uFlags);
        Put(m_uFlagsOr, m_uFlagsOr | uFlags);
        Put(c->m_uFlags[i], uFlags);
    }
}

void CMapSlot::UpdatePosition(GameObject* pObject, const Tamb::Point& pos)
{
    const int32_t nRef = RefOf(pObject);
    int i = 0;
    if (MapChunk* c = nRef && m_nFirstChunk ? Locate(pObject, nRef, i) : nullptr) {
        Put(PositionsOf(c)->m_nX[i], pos.x);
        Put(PositionsOf(c)->m_nY[i], pos.y);
    }
}

void CMapSlot::Replace(GameObject* pOld, GameObject* pNew)
{
    const int32_t nRef = RefOf(pOld);
    int i = 0;
    MapChunk* c = nRef && m_nFirstChunk ? Locate(pOld, nRef, i) : nullptr;
    if (!c)
        return;
    Put(c->m_nRefs[i], RefOf(pNew));
    ObjectPool::MapHintOf(pOld) = 0;
    if (pNew)
        ObjectPool::MapHintOf(pNew) = Pool()->HintOf(c, i);
}

void CMapSlot::Clear()
{
    MapChunkPool* pPool = Pool();
    if (!pPool)
        return;
    for (MapChunk* c = pPool->At(m_nFirstChunk); c;) {
        MapChunk* pNext = pPool->At(c->m_nNext);
        for (int i = 0; i < 7; ++i)
            if (GameObject* p = ObjOf(c->m_nRefs[i])) {
                --pPool->m_nPlacedEntries;
                p->Destroy();
                ObjectPool::FreeGameObject(p);
            }
        pPool->Release(c);
        c = pNext;
    }
    ReleaseSpares();
    LeaveLooseList();
    Put(m_nFirstChunk, 0);
    m_nLastChunk = 0;
    m_nChunks = 0;
    Put(m_uFlagsOr, 0u);
    m_nFreeCount = 0;
    m_nHoleCount = 0;
    m_bLooseOr = false;
}

int32_t CMapSlot::CountObjects() const
{
    int32_t n = 0;
    for (MapChunk* c = Pool() ? Pool()->At(m_nFirstChunk) : nullptr; c; c = Pool()->At(c->m_nNext))
        n += CountUsed(c);
    return n;
}

int32_t CMapSlot::CountChunks() const
{
    int32_t n = 0;
    for (MapChunk* c = Pool() ? Pool()->At(m_nFirstChunk) : nullptr; c; c = Pool()->At(c->m_nNext))
        ++n;
    return n;
}

void CMapSlot::GetObjects(std::vector<GameObject*>& out) const
{
    for (MapChunk* c = Pool() ? Pool()->At(m_nFirstChunk) : nullptr; c; c = Pool()->At(c->m_nNext))
        for (int i = 0; i < 7; ++i)
            if (c->m_nRefs[i])
                out.push_back(ObjOf(c->m_nRefs[i]));
}

bool CMapSlot::Check() const
{
    MapChunkPool* pPool = Pool();
    int32_t nSpares = 0;
    for (const MapChunk* c = pPool ? pPool->At(m_nSpare) : nullptr; c; c = pPool->At(c->m_nNext))
        if (++nSpares > nMaxRun || pPool->OwnerOf(c))
            return false;
    if (nSpares != m_nSpareCount)
        return false;
    if (!m_nFirstChunk)
        return m_nFreeCount == 0 && m_nHoleCount == 0 && m_uFlagsOr == 0 && !m_bLooseOr && m_nChunks == 0 &&
               m_nSpareCount == 0 && !m_bLoose && m_nLastChunk == 0;
    if (!pPool || m_nFreeCount < 0 || m_nFreeCount > 6 || m_nHoleCount < 0)
        return false;
    uint32_t uOr = 0;
    int32_t nEmpty = 0, nChunks = 0;
    const MapChunk* pHead = pPool->At(m_nFirstChunk);
    for (int i = 0; i < m_nFreeCount; ++i)
        if (pHead->m_nRefs[i] || pHead->m_uFlags[i])
            return false;
    const MapChunk* pPrev = nullptr;
    for (const MapChunk* c = pHead; c; pPrev = c, c = pPool->At(c->m_nNext)) {
        if (++nChunks > static_cast<int32_t>(pPool->GetChunkCount()))
            return false;   // a cycle
        if (c->m_uFlagsOr != ChunkOr(c) || CountUsed(c) == 0 || pPool->OwnerOf(c) != this || pPool->PrevOf(c) != pPrev)
            return false;
        for (int i = 0; i < 7; ++i) {
            if (!c->m_nRefs[i] && c->m_uFlags[i])
                return false;
            if (c->m_nRefs[i] && pPool->ChunkOfHint(HintOfRef(ObjectPool::s_pMapHints, c->m_nRefs[i])) != c)
                return false;
        }
        nEmpty += 7 - CountUsed(c);
        uOr |= c->m_uFlagsOr;
    }
    const bool bOrOk = m_bLooseOr ? (uOr & ~m_uFlagsOr) == 0 : uOr == m_uFlagsOr;
    // An insert adds at most six free entries to either bound.
    const bool bBoundOk = m_bLoose ? nEmpty <= 13 || nEmpty <= nChunks * 7 / 2 + 6
                                   : nEmpty <= 13 || nEmpty <= nChunks * 7 / nWasteDivisor + 6;
    return bOrOk && nEmpty == m_nFreeCount + m_nHoleCount && nChunks == m_nChunks && bBoundOk &&
           pPool->OffsetOf(pPrev) == m_nLastChunk;
}

// ---------------------------------------------------------------------------------------------
// Map

CMap::CMap()
{
    if (MapChunkPool* p = MapChunkPool::Ensure())
        p->m_nSlots += 2;
}

CMap::CMap(const Tamb::Point& size) : CMap()
{
    Init(size);
}

CMap::~CMap()
{
    if (m_pCells)
        Clear();
    m_Outsiders.Clear();
    m_NoPos.Clear();
    if (MapChunkPool* p = MapChunkPool::Get())
        p->m_nSlots -= 2;
}

void CMap::FreeCells()
{
    if (!m_pCells)
        return;
    int32_t n = m_nCellsX * m_nCellsY;
    for (int32_t i = 0; i < n; ++i)
        m_pCells[i].~CMapSlot();
    Tamb::EnsureDefaultAllocator()->Free(m_pCells);
    m_pCells = nullptr;
    if (MapChunkPool* p = MapChunkPool::Get())
        p->m_nSlots -= n;
    m_nCellsX = m_nCellsY = 0;
}

void CMap::Clear()
{
    // Everything goes, also what a search may still be reading.
    GetObjectServices().WaitForPathTask();
    int32_t n = m_nCellsX * m_nCellsY;
    for (int32_t i = 0; i < n; ++i)
        m_pCells[i].Clear();
    FreeCells();
    m_Outsiders.Clear();
    m_NoPos.Clear();
    m_nEntries = 0;
    CollectGarbage();
    CollectGarbage();
    CollectGarbage();
    CollectGarbage();
}

void CMap::Init(const Tamb::Point& size)
{
    MapChunkPool::Ensure();
    Clear();
    m_Size = size;
    m_MinimapDirty = Tamb::Box(Tamb::Point(0, 0), size);
    m_BillboardDirty = m_MinimapDirty;
    int64_t nBandVar = Vars::config_MapSlotsBand.m_nValue;
    if (nBandVar < 0)
        nBandVar = 0;
    int64_t b = ((nBandVar * 100 + 1599) / 1600) * 1600;
    if (b / 100 != Vars::config_MapSlotsBand.m_nValue)
        Vars::config_MapSlotsBand.Set(static_cast<int32_t>(b / 100));
    int64_t nMinX = -b, nMinY = -b;
    int64_t nMaxX = int64_t(size.x) + b, nMaxY = int64_t(size.y) + b;
    auto clamp32 = [](int64_t v) { return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
    m_GridBox = Tamb::Box(Tamb::Point(clamp32(nMinX), clamp32(nMinY)), Tamb::Point(clamp32(nMaxX), clamp32(nMaxY)));
    int64_t nW = int64_t(m_GridBox.max.x) - m_GridBox.min.x;
    int64_t nH = int64_t(m_GridBox.max.y) - m_GridBox.min.y;
    int32_t nX = static_cast<int32_t>(((nW > 0 ? nW : 0) + 1599) / 1600);
    int32_t nY = static_cast<int32_t>(((nH > 0 ? nH : 0) + 1599) / 1600);
    size_t nCells = size_t(nX) * size_t(nY);
    if (nCells) {
        void* pMem = Tamb::EnsureDefaultAllocator()->Alloc(nCells * sizeof(CMapSlot));
        if (pMem) {
            m_pCells = static_cast<CMapSlot*>(pMem);
            for (size_t i = 0; i < nCells; ++i)
                new (&m_pCells[i]) CMapSlot;
            m_nCellsX = nX;
            m_nCellsY = nY;
            if (MapChunkPool* p = MapChunkPool::Get())
                p->m_nSlots += static_cast<int64_t>(nCells);
        }
    }
}

CMapSlot* CMap::SlotOf(const Tamb::Point& p)
{
    return SlotAt(p);
}

inline CMapSlot* CMap::SlotAt(const Tamb::Point& p)
{
    // Inside the grid box the offsets from its corner are below 2^32, so one unsigned compare
    // per axis tests both bounds and the cell divides without sign fixes. An x of INT32_MIN
    // inside the box (a box clamped down to it) takes the full test below.
    const uint32_t uDx = uint32_t(p.x) - uint32_t(m_GridBox.min.x), uDy = uint32_t(p.y) - uint32_t(m_GridBox.min.y);
    if (uDx < uint32_t(m_GridBox.max.x) - uint32_t(m_GridBox.min.x) &&
        uDy < uint32_t(m_GridBox.max.y) - uint32_t(m_GridBox.min.y) && p.x != INT32_MIN && m_pCells) [[likely]]
        return &m_pCells[size_t(uDy / nMapCellSize) * size_t(m_nCellsX) + uDx / nMapCellSize];
    if (p == ptInvalidPos)
        return &m_NoPos;
    if (m_pCells && p.x >= m_GridBox.min.x && p.x < m_GridBox.max.x && p.y >= m_GridBox.min.y &&
        p.y < m_GridBox.max.y) {
        int32_t nCol = static_cast<int32_t>((int64_t(p.x) - m_GridBox.min.x) / nMapCellSize);
        int32_t nRow = static_cast<int32_t>((int64_t(p.y) - m_GridBox.min.y) / nMapCellSize);
        return &m_pCells[nRow * m_nCellsX + nCol];
    }
    return &m_Outsiders;
}

bool CMap::CanTakeObject() const
{
    MapChunkPool* p = MapChunkPool::Get();
    return p && int64_t(p->WorstCaseChunks(p->m_nPlacedEntries + 2)) + p->m_nSpareChunks <= int64_t(p->GetChunkCount());
}

inline void CMap::DirtyPointsOf(const Tamb::Point& pos, uint32_t uEnumFlags, uint32_t uClassFlags)
{
    if ((uEnumFlags & efVisibleOnMinimap) && !(pos == ptInvalidPos)) [[unlikely]]
        AddMinimapDirtyPoint(pos);
    if ((uEnumFlags & efHasBillboard) || (uClassFlags & cfHasBillboard)) [[unlikely]]
        AddBillboardDirtyPoint(pos);
}

void CMap::ReportChunkOverflow()
{
    if (!g_bVerboseLogging)
        return;
    std::string sReport;
    UsageReport(sReport);
    Debug::LogText(g_LogDebug, ("Chunks overflow\n" + sReport).c_str(), false);
}

bool CMap::Add(GameObject* pObject)
{
    if (!CanTakeObject()) {
        ReportChunkOverflow();
        return false;
    }
    if (!SlotAt(pObject->GetPos())->InsertInline(pObject, pObject->m_uEnumFlags, pObject->GetPos()))
        return false;
    ++m_nEntries;
    DirtyPointsOf(pObject->GetPos(), pObject->m_uEnumFlags, pObject->m_uClassFlags);
    return true;
}

// The common removal (an object inside the grid, no dirty points, a hint that names its
// entry's chunk) only reads until it knows it is that case, and then writes: it takes no call,
// saves no register and spills nothing, so that many removals fit in the processor's window
// while their misses (the object, its hint, the chunk) are outstanding. Anything else goes to
// RemoveSlow before a word is written; an emptied chunk and a compaction finish out of line.
void CMap::Remove(GameObject* pObject)
{
    const int32_t x = pObject->m_nPos[0], y = pObject->m_nPos[1];
    const uint32_t uDx = uint32_t(x) - uint32_t(m_GridBox.min.x), uDy = uint32_t(y) - uint32_t(m_GridBox.min.y);
    MapChunkPool* pPool = MapChunkPool::Get();
    const uint32_t uDirty = (pObject->m_uEnumFlags & (efVisibleOnMinimap | efHasBillboard)) |
                            (pObject->m_uClassFlags & cfHasBillboard);
    // SlotAt's first test, and a hint that names a chunk of the pool.
    if (uDx >= uint32_t(m_GridBox.max.x) - uint32_t(m_GridBox.min.x) ||
        uDy >= uint32_t(m_GridBox.max.y) - uint32_t(m_GridBox.min.y) || x == INT32_MIN || !m_pCells || uDirty ||
        !pPool) [[unlikely]]
        return RemoveSlow(pObject);
    const int32_t nRef = RefOf(pObject);
    uint32_t& rHint = ObjectPool::MapHintOf(pObject);
    MapChunk* c = pPool->ChunkOfHint(rHint);
    if (!c || !nRef) [[unlikely]]
        return RemoveSlow(pObject);
    CMapSlot* s = &m_pCells[size_t(uDy / nMapCellSize) * size_t(m_nCellsX) + uDx / nMapCellSize];
    const ChunkMatch m = MatchIn(c, nRef);
    if (!m.uMatch || pPool->OwnerOf(c) != s) [[unlikely]]
        return RemoveSlow(pObject);
    const uint32_t uEmpty = EmptyAfterErase(m);
    const uint32_t uOr = OrWithoutMatch(c, m);
    const uint32_t uOldOr = c->m_uFlagsOr;
    const int nEntry = __builtin_ctz(m.uMatch);
    --pPool->m_nPlacedEntries;
    --m_nEntries;
    rHint = 0;
    Put(c->m_nRefs[nEntry], 0);
    Put(c->m_uFlags[nEntry], 0u);
    s->FinishErase(c, uEmpty, uOr, uOldOr);
}

void CMap::RemoveSlow(GameObject* pObject)
{
    // The object's words are read once, before the erase: its dirty points need them after.
    const Tamb::Point pos = pObject->GetPos();
    const uint32_t uEnum = pObject->m_uEnumFlags, uClass = pObject->m_uClassFlags;
    if (SlotAt(pos)->EraseInline(pObject))
        --m_nEntries;
    DirtyPointsOf(pos, uEnum, uClass);
}

bool CMap::Move(GameObject* pObject, const Tamb::Point& newPos)
{
    const bool bMinimap = (pObject->m_uEnumFlags & efVisibleOnMinimap) != 0;
    Tamb::Point cur = pObject->GetPos();
    if (bMinimap && !(cur == ptInvalidPos))
        AddMinimapDirtyPoint(cur);
    CMapSlot* pOld = SlotAt(cur);
    if (bMinimap && !(newPos == ptInvalidPos))
        AddMinimapDirtyPoint(newPos);
    CMapSlot* pNew = SlotAt(newPos);
    if (pOld == pNew) {
        // The entry stays; only its position copy follows.
        pOld->UpdatePosition(pObject, newPos);
        return true;
    }
    // Insert before erase: a failed insert leaves the object where it was. The erase finds the
    // old entry through the hint the object had before the insert, and leaves the hint word to
    // the new entry (it clears a copy).
    const uint32_t uOldHint = ObjectPool::MapHintOf(pObject);
    if (!pNew->InsertInline(pObject, pObject->m_uEnumFlags, newPos))
        return false;
    const int32_t nRef = RefOf(pObject);
    uint32_t uCleared = uOldHint;
    if (!nRef || !pOld->EraseAt(nRef, uOldHint, uCleared))
        ++m_nEntries;   // it was in no slot before
    return true;
}

void CMap::ReplaceObject(GameObject* pOld, GameObject* pNew)
{
    SlotOf(pOld->GetPos())->Replace(pOld, pNew);
}

void CMap::UpdateObjectFlags(GameObject* pObject, uint32_t uFlags)
{
    SlotOf(pObject->GetPos())->UpdateFlags(pObject, uFlags);
}

void CMap::DeferDelete(GameObject* pObject)
{
    m_DeferredDelete.push_back(pObject);
}

void CMap::CollectGarbage()
{
    // The path task's lock test may hold references it read from the map before their objects
    // left it: nothing is freed while the task runs. The lists then keep their age and wait for a
    // later run; past nMaxHeldBack held objects the step waits for the task instead, so that a
    // task kept busy by a stream of requests cannot hold memory back without bound.
    if (!m_Pending[0].empty() && GetObjectServices().IsPathTaskBusy()) {
        if (GetPendingCount() < nMaxHeldBack)
            return;
        GetObjectServices().WaitForPathTask();
    }
    std::vector<GameObject*> oldest;
    oldest.swap(m_Pending[0]);
    for (GameObject* p : oldest)
        if (p) {
            p->Destroy();
            ObjectPool::FreeGameObject(p);
        }
    oldest.clear();
    m_Pending[0].swap(m_Pending[1]);
    m_Pending[1].swap(m_Pending[2]);
    m_Pending[2].swap(m_DeferredDelete);
    m_DeferredDelete.swap(oldest);
}

size_t CMap::GetPendingCount() const
{
    return m_DeferredDelete.size() + m_Pending[0].size() + m_Pending[1].size() + m_Pending[2].size();
}

bool CMap::TakeMinimapDirtyBox(Tamb::Box& out)
{
    if (m_MinimapDirty.IsEmpty())
        return false;
    out = m_MinimapDirty;
    m_MinimapDirty = Tamb::Box();
    return true;
}

void CMap::AddMinimapDirtyPoint(const Tamb::Point& p)
{
    m_MinimapDirty.AddPoint(p);
}

bool CMap::TakeBillboardDirtyBox(Tamb::Box& out)
{
    if (m_BillboardDirty.IsEmpty())
        return false;
    out = m_BillboardDirty;
    m_BillboardDirty = Tamb::Box();
    return true;
}

void CMap::AddBillboardDirtyPoint(const Tamb::Point& p)
{
    if (p.x >= 0 && p.x < m_Size.x && p.y >= 0 && p.y < m_Size.y)
        m_BillboardDirty.AddPoint(p);
}

bool CMap::Check()
{
    auto checkSlot = [&](CMapSlot& s) {
        if (!s.Check())
            return false;
        MapChunkPool* pPool = MapChunkPool::Get();
        for (MapChunk* c = pPool ? pPool->At(s.m_nFirstChunk) : nullptr; c; c = pPool->At(c->m_nNext))
            for (int i = 0; i < 7; ++i) {
                GameObject* p = ObjOf(c->m_nRefs[i]);
                if (p && (SlotOf(p->GetPos()) != &s || c->m_uFlags[i] != p->m_uEnumFlags ||
                          PositionsOf(c)->m_nX[i] != p->m_nPos[0] || PositionsOf(c)->m_nY[i] != p->m_nPos[1]))
                    return false;
            }
        return true;
    };
    int64_t nEntries = m_Outsiders.CountObjects() + m_NoPos.CountObjects();
    for (int32_t i = 0; i < m_nCellsX * m_nCellsY; ++i) {
        if (!checkSlot(m_pCells[i]))
            return false;
        nEntries += m_pCells[i].CountObjects();
    }
    return checkSlot(m_Outsiders) && checkSlot(m_NoPos) && nEntries == m_nEntries;
}

} // namespace Kesh
