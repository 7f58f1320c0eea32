/*
 * Lays a TLSF heap over one block and serves objects from it, charging each block to a category by
 * its real size so that a free takes off exactly what the allocation added. Game objects also get
 * a stamp per granule, which Alloc marks and Free advances, and script values are built from it
 * and checked against it. Create has to come before the first allocation and starts by tearing
 * down any earlier pool. The file's mutex guards the heap and the counter updates, while the
 * report and the stats text read the counters without it.
 */
#include "objects/objPool.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/memPages.h"
#include "Tamb/base/memTLSF.h"

namespace Kesh {


uint8_t* ObjectPool::s_pBase = nullptr;
int32_t ObjectPool::s_nSize = 0;
std::atomic<int64_t> ObjectPool::s_nFreeBytes{0};
int32_t ObjectPool::s_Counts[poolCategories] = {};
int64_t ObjectPool::s_Bytes[poolCategories] = {};
int64_t ObjectPool::s_Peaks[poolCategories] = {};
uint32_t ObjectPool::s_uNullReference = 0;
uint32_t* ObjectPool::s_pStamps = nullptr;
uint32_t* ObjectPool::s_pMapHints = nullptr;
size_t ObjectPool::s_nGranules = 0;
ObjectStatsSender* ObjectPool::s_pStatsSender = nullptr;

namespace {

std::mutex s_PoolLock;
Tamb::TlsfHeap* s_pHeap = nullptr;
void* s_pBlock = nullptr;

// One stamp per 64 bytes of the block (ObjectPool::StampAt). Game objects take more than 64
// bytes with their block header, so no two live ones begin in the same granule.
constexpr int kGranuleShift = ObjectPool::kGranuleShift;
constexpr int kValueShift = ObjectPool::kValueShift;

// A block is accounted with its usable size and its header.
int64_t AccountedSize(const void* p)
{
    // Reads the size from the block itself, so it has to run before the heap takes the block back.
    return static_cast<int64_t>(Tamb::TlsfHeap::BlockSize(p) + Tamb::TlsfHeap::kBlockHeader);
}

} // namespace

uint8_t* ObjectPool::Create(int32_t nSize)
{
    // Destroy takes the pool lock itself, and std::mutex is not recursive, so Create locks only
    // further down. A refused size therefore still leaves the old pool gone.
    Destroy();
    if (nSize <= 0 || nSize > kMaxSize) {
        KESH_LOG(g_LogDebug, "ObjectPool: size %d is outside 1..%d", nSize, kMaxSize);
        return nullptr;
    }
    Tamb::IAllocator* pAlloc = Tamb::EnsureDefaultAllocator();
    // The heap begins at the base plus 16, rounded up to 16, which is 16 to 31 bytes in; the extra
    // 31 bytes keep nSize whole behind that. Offset 0 is thus never an object and can stand for
    // null.
    const size_t nBlock = static_cast<size_t>(nSize) + 31;
    // The extra one covers a partial last granule: a block of 100 bytes gives 1 + 1 = 2, and its
    // byte 99 lies in granule 1.
    const size_t nStamps = (nBlock >> kGranuleShift) + 1;
    // The stamps, then the hints; the same bytes as one pair of words a granule.
    const size_t nSide = nStamps * 2 * sizeof(uint32_t);
    void* pBlock = pAlloc->Alloc(nBlock);
    uint32_t* pStamps = static_cast<uint32_t*>(pAlloc->Alloc(nSide));
    // The block has to end below 2^48, because script values keep their tag in the bits from
    // kValueShift up.
    if (!pBlock || !pStamps || ((reinterpret_cast<uintptr_t>(pBlock) + nBlock) >> kValueShift) != 0) {
        KESH_LOG(g_LogDebug, "ObjectPool: no block of %d bytes", nSize);
        pAlloc->Free(pBlock);
        pAlloc->Free(pStamps);
        return nullptr;
    }
    // The map reads object records and their side words at random: advised before the first
    // write, while no page of either is backed yet.
    Tamb::AdviseHugePages(pBlock, nBlock);
    Tamb::AdviseHugePages(pStamps, nSide);
    uint8_t* pBase = static_cast<uint8_t*>(pBlock);
    uint8_t* pHeapStart = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(pBase) + 16 + 15) & ~uintptr_t(15));
    Tamb::TlsfHeap* pHeap = Tamb::TlsfHeap::Create(pHeapStart, static_cast<size_t>(nSize));
    if (!pHeap) {
        KESH_LOG(g_LogDebug, "ObjectPool: %d bytes cannot hold the heap's control record (%d bytes)", nSize,
                 int(Tamb::TlsfHeap::kControlSize));
        pAlloc->Free(pBlock);
        pAlloc->Free(pStamps);
        return nullptr;
    }
    // A zero stamp has bit 0 clear, so no address decodes to an object until Alloc marks one.
    std::memset(static_cast<void*>(pStamps), 0, nSide);
    std::lock_guard<std::mutex> lock(s_PoolLock);
    s_pBlock = pBlock;
    s_pHeap = pHeap;
    s_pBase = pBase;
    s_pStamps = pStamps;
    s_pMapHints = pStamps + nStamps;
    s_nGranules = nStamps;
    s_nSize = nSize;
    // What the heap can hand out: its one free block with that block's header.
    s_nFreeBytes = static_cast<int64_t>(pHeap->FreeBytes() + Tamb::TlsfHeap::kBlockHeader);
    for (int i = 0; i < poolCategories; ++i)
        s_Counts[i] = 0, s_Bytes[i] = 0, s_Peaks[i] = 0;
    // The count starts at 0 but the bytes at 16, so this figure stays 16 above the sum of the live
    // game object blocks.
    s_Bytes[poolGameObject] = 16;
    // What subtracting the base from a null address leaves in 32 bits: a base ending in 0x10000040
    // gives 0xEFFFFFC0.
    s_uNullReference = 0u - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pBase));
    s_pStatsSender = new (std::nothrow) ObjectStatsSender;
    return pBase;
}

int32_t ObjectPool::SizeOfKb(int64_t nKb)
{
    if (nKb <= 0)
        return 0;   // Create refuses it with a log line
    // Compared in KB before multiplying, so the product cannot overflow: 2097151 KB is the last
    // value converted, and 2097152 is clamped.
    if (nKb <= kMaxSize / 1024)
        return static_cast<int32_t>(nKb * 1024);
    KESH_LOG(g_LogDebug, "ObjectPool: %lld KB is more than 32-bit object references address; using %d bytes",
             static_cast<long long>(nKb), kMaxSize);
    return kMaxSize;
}

void ObjectPool::Destroy()
{
    std::lock_guard<std::mutex> lock(s_PoolLock);
    delete s_pStatsSender;
    s_pStatsSender = nullptr;
    if (s_pBlock)
        Tamb::EnsureDefaultAllocator()->Free(s_pBlock);
    if (s_pStamps)
        Tamb::EnsureDefaultAllocator()->Free(s_pStamps);
    s_pBlock = nullptr;
    s_pStamps = nullptr;
    // The hints are the second half of the stamps' allocation, so they are only forgotten here,
    // not freed. With no granules left, decoding gives null for every value.
    s_pMapHints = nullptr;
    s_nGranules = 0;
    s_pHeap = nullptr;
    s_pBase = nullptr;
    s_nSize = 0;
    s_nFreeBytes = 0;
}

void* ObjectPool::Alloc(EPoolCategory eCat, size_t nSize)
{
    void* p = nullptr;
    {
        // The inner scope drops the lock before the failure reports below run. Having no pool ends
        // in the same failure path.
        std::lock_guard<std::mutex> lock(s_PoolLock);
        if (s_pHeap && (p = s_pHeap->Malloc(nSize)) != nullptr) {
            // The whole block is ours to use; the poisoning keeps covering freed blocks only.
            Tamb::TlsfHeap::ExposeSlack(p);
            int64_t n = AccountedSize(p);
            ++s_Counts[eCat];
            s_Bytes[eCat] += n;
            s_nFreeBytes -= n;
            if (s_Bytes[eCat] > s_Peaks[eCat])
                s_Peaks[eCat] = s_Bytes[eCat];
            if (eCat == poolGameObject) {
                uint32_t& u = s_pStamps[GranuleOf(p)];
                // Keeps the generation left by earlier frees, sets the live bit and replaces the
                // start. A stamp of 4 for an object 16 bytes into its granule becomes 0x20005.
                u = (u & 0xFFFF) | 1 | StartBits(reinterpret_cast<uintptr_t>(p));
                // The granule may still hold the hint of an object that began here before.
                s_pMapHints[GranuleOf(p)] = 0;
            }
            return p;
        }
    }
    if (g_bVerboseLogging)
        KESH_LOG(g_LogDebug, "Failed ObjectPool allocation");
    ObjectPoolReport();
    LogAllocatedGameObjects();
    return nullptr;
}

void ObjectPool::Free(EPoolCategory eCat, void* p)
{
    if (!p)
        return;
    std::lock_guard<std::mutex> lock(s_PoolLock);
    int64_t n = AccountedSize(p);
    --s_Counts[eCat];
    s_Bytes[eCat] -= n;
    s_nFreeBytes += n;
    if (eCat == poolGameObject) {
        // Clears bit 0 and the start, and carries into the generation.
        uint32_t& u = s_pStamps[GranuleOf(p)];
        // A tag of 5 becomes 6 here and 7 at the next allocation, so a script value still carrying
        // 5 no longer matches. The mask keeps a carry out of the start bits, 0xFFFF going to 0.
        u = ((u | 1) + 1) & 0xFFFF;
    }
    s_pHeap->Free(p);
}

// Touches neither the heap nor the stamp. The block must still be intact, since its size is read
// from it, and must not also go through Free, which would subtract it twice.
void ObjectPool::AccountFree(EPoolCategory eCat, void* p)
{
    if (!p)
        return;
    std::lock_guard<std::mutex> lock(s_PoolLock);
    int64_t n = AccountedSize(p);
    --s_Counts[eCat];
    s_Bytes[eCat] -= n;
    s_nFreeBytes += n;
}

void* AllocOutsidePool(size_t nSize) noexcept
{
    return ::operator new(nSize, std::nothrow);
}

void FreeOutsidePool(void* p) noexcept
{
    ::operator delete(p);
}

void* ObjectPool::ScriptValueOf(const void* pObject)
{
    const uintptr_t u = reinterpret_cast<uintptr_t>(pObject);
    // A live object's tag has bit 0 set and so is never zero. Tag 5 on address 0x7F0000001010
    // gives 0x00057F0000001010.
    const uintptr_t uTag = StampAt(u) & 0xFFFF;
    return uTag ? reinterpret_cast<void*>(u | uTag << kValueShift) : const_cast<void*>(pObject);
}

bool ObjectPool::CheckHeap()
{
    std::lock_guard<std::mutex> lock(s_PoolLock);
    return !s_pHeap || s_pHeap->Check();
}

void ObjectPoolReport()
{
    if (!g_bVerboseLogging)
        return;
    int64_t nUsed = 0, nPeak = 0;
    // The peak total adds up peaks the categories may have reached at different times, so it can
    // exceed what was ever in use at once.
    for (int i = 0; i < poolCategories; ++i)
        nUsed += ObjectPool::GetBytes(EPoolCategory(i)), nPeak += ObjectPool::GetPeak(EPoolCategory(i));
    KESH_LOG(g_LogDebug, "ObjectPool by category (total used %d (max %d) of %d):", int(nUsed), int(nPeak),
             ObjectPool::GetSize());
    KESH_LOG(g_LogDebug, "\tGameObject: %8d, max %8d", int(ObjectPool::GetBytes(poolGameObject)),
             int(ObjectPool::GetPeak(poolGameObject)));
    KESH_LOG(g_LogDebug, "\tRender:     %8d, max %8d", int(ObjectPool::GetBytes(poolRender)),
             int(ObjectPool::GetPeak(poolRender)));
    KESH_LOG(g_LogDebug, "\tOther:      %8d, max %8d", int(ObjectPool::GetBytes(poolOther)),
             int(ObjectPool::GetPeak(poolOther)));
}

void LogAllocatedGameObjects()
{
    if (!g_bVerboseLogging)
        return;
    KESH_LOG(g_LogDebug, "\n\nAllocated game objects:");
    KESH_LOG(g_LogDebug, "\n");
}

namespace {

// Formats one piece into the rest of the buffer; false when it did not fit.
bool AppendPiece(char* pBuffer, size_t nSize, size_t& nUsed, const char* szFormat, ...)
    __attribute__((format(printf, 4, 5)));
bool AppendPiece(char* pBuffer, size_t nSize, size_t& nUsed, const char* szFormat, ...)
{
    size_t nLeft = nSize - nUsed;
    va_list args;
    va_start(args, szFormat);
    int n = vsnprintf(pBuffer + nUsed, nLeft, szFormat, args);
    va_end(args);
    // vsnprintf returns the length without the terminator, so n equal to nLeft is already cut off.
    // Requiring less keeps nUsed below nSize, and the next piece has at least one byte of room.
    if (n < 0 || static_cast<size_t>(n) >= nLeft)
        return false;
    nUsed += static_cast<size_t>(n);
    return true;
}

} // namespace

int ObjectStatsSender::Stats(void*, void*, int n, char* pBuffer, size_t nSize)
{
    if (n <= 0 || !pBuffer || nSize == 0)
        return 0;
    static const char* const s_Names[poolCategories] = {"GameObjects", "Render", "Other"};
    size_t nUsed = 0;
    for (int i = 0; i < poolCategories; ++i) {
        EPoolCategory e = EPoolCategory(i);
        if (!AppendPiece(pBuffer, nSize, nUsed, "%s: %d (%d Kb), ", s_Names[i], ObjectPool::GetCount(e),
                         int(ObjectPool::GetBytes(e) >> 10)))
            return static_cast<int>(nSize);
    }
    if (!AppendPiece(pBuffer, nSize, nUsed, "Pool Size (%d Kb)\n", ObjectPool::GetSize() / 1024))
        return static_cast<int>(nSize);
    return static_cast<int>(nUsed);
}

} // namespace Kesh
