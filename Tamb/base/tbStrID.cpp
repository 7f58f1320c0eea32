#include "base/tbStrID.h"

#include "base/crDebug.h"
#include "base/memAlloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// Inlined: most texts are short names, where a call costs as much as the hashing.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

constexpr size_t nArenaSize = 1048576;
constexpr uint32_t nFirstBuckets = 8;
// Texts that no longer fit the arena go into overflow blocks of this size (or their own).
constexpr size_t nOverflowBlock = 65536;

// Hash of a text. Linear probing needs every bit mixed: names that differ only in a digit or
// two must land far apart, or they pile up in one run of slots.
inline uint32_t HashText(const char* sz, size_t nLen)
{
    return static_cast<uint32_t>(XXH3_64bits(sz, nLen));
}

struct Slot
{
    const char* sz; // null: free
    uint32_t hash;
};

struct OverflowBlock
{
    OverflowBlock* pNext;
    size_t nUsed;
    size_t nSize;
    char* Data() { return reinterpret_cast<char*>(this + 1); }
};

// Open addressing over a power-of-two table, kept at most half full.
struct Table
{
    Slot* pSlots = nullptr;
    uint32_t nMask = 0;
    uint32_t nCount = 0;
    void* pBlock = nullptr;
    Tamb::ArenaAlloc* pArena = nullptr;
    OverflowBlock* pOverflow = nullptr;
    size_t nTotalLength = 0;
    const char* szEmpty = nullptr;
};

Table* s_pTable = nullptr;
// The empty text of the current table, read without the lock: default StrIDs are everywhere
// (every record member starts as one) and need nothing of the table but this pointer.
std::atomic<const char*> s_szEmpty{nullptr};

// Never taken twice by one thread (interning calls nothing that interns), so a plain mutex;
// constant-initialised, it works from any static constructor.
constinit std::mutex s_TableLock;

using TableGuard = std::lock_guard<std::mutex>;

bool Grow(Table& t)
{
    uint32_t nNew = t.pSlots ? (t.nMask + 1) * 2 : nFirstBuckets * 2;
    Slot* pNew = static_cast<Slot*>(Tamb::MemAlloc(sizeof(Slot) * nNew));
    if (!pNew)
        return false;
    std::memset(pNew, 0, sizeof(Slot) * nNew);
    uint32_t nMask = nNew - 1;
    if (t.pSlots)
    {
        for (uint32_t i = 0; i <= t.nMask; ++i)
        {
            const Slot& s = t.pSlots[i];
            if (!s.sz)
                continue;
            uint32_t j = s.hash & nMask;
            while (pNew[j].sz)
                j = (j + 1) & nMask;
            pNew[j] = s;
        }
        Tamb::MemFree(t.pSlots);
    }
    t.pSlots = pNew;
    t.nMask = nMask;
    return true;
}

// The stored copy of a text, or null when the text cannot be stored.
char* StoreText(Table& t, const char* sz, size_t nLen)
{
    if (void* p = t.pArena->Alloc(nLen + 1))
        return static_cast<char*>(p);

    KESH_LOG(g_LogDebug, "Out of StrID memory");
    KESH_LOG(g_LogDebug, "Attempting to allocate new StrID of length %d '%.127s'", static_cast<int>(nLen), sz);
    // Callers expect a valid StrID for every text: keep going from overflow blocks.
    OverflowBlock* pBlock = t.pOverflow;
    if (!pBlock || pBlock->nSize - pBlock->nUsed < nLen + 1)
    {
        size_t nSize = nLen + 1 > nOverflowBlock ? nLen + 1 : nOverflowBlock;
        void* pMem = Tamb::MemAlloc(sizeof(OverflowBlock) + nSize);
        if (!pMem)
            return nullptr;
        pBlock = new (pMem) OverflowBlock{t.pOverflow, 0, nSize};
        t.pOverflow = pBlock;
    }
    char* p = pBlock->Data() + pBlock->nUsed;
    pBlock->nUsed += nLen + 1;
    return p;
}

// Under the lock.
// nLen bytes of sz, none of them NUL.
const char* Intern(Table& t, const char* sz, size_t nLen, uint32_t h)
{
    if (t.pSlots)
    {
        for (uint32_t i = h & t.nMask; t.pSlots[i].sz; i = (i + 1) & t.nMask)
            if (t.pSlots[i].hash == h && std::strncmp(t.pSlots[i].sz, sz, nLen) == 0 && t.pSlots[i].sz[nLen] == 0)
                return t.pSlots[i].sz;
    }
    if (!t.pSlots || (t.nCount + 1) * 2 > t.nMask + 1)
        if (!Grow(t))
            return nullptr;
    char* pCopy = StoreText(t, sz, nLen);
    if (!pCopy)
        return nullptr;
    std::memcpy(pCopy, sz, nLen);
    pCopy[nLen] = 0;
    uint32_t i = h & t.nMask;
    while (t.pSlots[i].sz)
        i = (i + 1) & t.nMask;
    t.pSlots[i] = {pCopy, h};
    ++t.nCount;
    t.nTotalLength += nLen;
    return pCopy;
}

// Under the lock.
Table& EnsureTable()
{
    if (s_pTable)
        return *s_pTable;
    void* pMem = Tamb::MemAlloc(sizeof(Table));
    void* pBlock = Tamb::MemAlloc(nArenaSize);
    void* pArenaMem = Tamb::MemAlloc(sizeof(Tamb::ArenaAlloc));
    if (!pMem || !pBlock || !pArenaMem)
    {
        // Without the table nothing can work; the engine cannot start without this memory.
        std::abort();
    }
    Table* t = new (pMem) Table;
    t->pBlock = pBlock;
    t->pArena = new (pArenaMem) Tamb::ArenaAlloc(pBlock, nArenaSize);
    s_pTable = t;
    t->szEmpty = Intern(*t, "", 0, HashText("", 0));
    s_szEmpty.store(t->szEmpty, std::memory_order_release);
    return *t;
}

// Built during static initialisation, before any thread can intern.
[[maybe_unused]] const bool s_bTableReady = (StrID::InitTable(), true);

} // namespace

void StrID::InitTable()
{
    TableGuard lock(s_TableLock);
    EnsureTable();
}

StrID::StrID()
{
    if (const char* sz = s_szEmpty.load(std::memory_order_acquire))
    {
        m_sz = sz;
        return;
    }
    TableGuard lock(s_TableLock);
    m_sz = EnsureTable().szEmpty;
}

StrID::StrID(const char* szText, int nLength)
{
    // The text ends at its length or its first NUL, whichever comes first: the interned copy is
    // a C text, and equal texts must hash and compare alike however they were passed.
    const size_t nLen = !szText ? 0 : nLength < 0 ? std::strlen(szText) : strnlen(szText, size_t(nLength));
    // Hashing needs no table: keep it out of the locked part.
    const uint32_t h = szText ? HashText(szText, nLen) : 0;
    TableGuard lock(s_TableLock);
    Table& t = EnsureTable();
    const char* p = szText ? Intern(t, szText, nLen, h) : nullptr;
    m_sz = p ? p : t.szEmpty;
}

StrID StrID::Empty()
{
    return StrID();
}

size_t StrID::GetStats()
{
    TableGuard lock(s_TableLock);
    return 1 + EnsureTable().nTotalLength;
}

size_t StrID::GetArenaUsed()
{
    TableGuard lock(s_TableLock);
    return EnsureTable().pArena->GetUsed();
}

void StrID::Shutdown()
{
    TableGuard lock(s_TableLock);
    Table* t = s_pTable;
    if (!t)
        return;
    s_szEmpty.store(nullptr, std::memory_order_release);
    KESH_LOG(g_LogDebug, "StrID statistics:");
    t->pArena->PrintStats(nullptr);
    Tamb::MemFree(t->pSlots);
    while (OverflowBlock* p = t->pOverflow)
    {
        t->pOverflow = p->pNext;
        Tamb::MemFree(p);
    }
    t->pArena->~ArenaAlloc();
    Tamb::MemFree(t->pArena);
    Tamb::MemFree(t->pBlock);
    t->~Table();
    Tamb::MemFree(t);
    s_pTable = nullptr;
}
