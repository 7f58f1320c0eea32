// Two-level segregated-fit heap over a caller's memory area: constant-time allocation and
// freeing, merging of free neighbours, 8-byte aligned blocks. It serves the fixed heaps of the
// engine (script heap, object pool, canary heap). Not thread safe: owners lock.
//
// Small blocks (payloads below 256 bytes) that are freed wait in a short list per size before
// they are merged: the next request of that size takes one back without touching any other
// block. They are merged (as if freed at once) before a request would fail, before a block
// grows into its neighbour, and before the heap is walked or checked, so every answer the heap
// gives is the one it would give with immediate merging.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tamb {

class TlsfHeap
{
public:
    // The control structure lives at the start of the area and takes this many bytes.
    static constexpr size_t kControlSize = 6536;
    // Largest area a heap manages; the rest of a bigger area stays unused.
    static constexpr size_t kMaxArea = size_t(1) << 32;
    // Bytes in front of every block's payload.
    static constexpr size_t kBlockHeader = 16;

    // Builds a heap inside [pMemory, pMemory + nSize). Null when the area is too small to hold
    // the control structure and one block.
    static TlsfHeap* Create(void* pMemory, size_t nSize);

    // Null when no free block is large enough. Size 0 gives a minimal block.
    void* Malloc(size_t nSize);
    // Null keeps the old block; size 0 frees it and returns null; a null block allocates.
    void* Realloc(void* p, size_t nSize);
    void Free(void* p);
    // Usable bytes of an allocated block (at least what was asked for).
    static size_t BlockSize(const void* p);
    // Under AddressSanitizer only the bytes asked for are addressable; owners that use a block
    // up to its BlockSize make the rest addressable with this (no effect otherwise).
    static void ExposeSlack(void* p);

    bool Contains(const void* p) const;
    size_t FreeBytes() const;
    size_t UsedBytes() const;

    // Calls fn for every block of the area in address order (user pointer, usable size, used).
    using WalkFn = void (*)(void* p, size_t nSize, bool bUsed, void* pUser);
    void Walk(WalkFn fn, void* pUser) const;

    // Consistency of block chain, free lists and bitmaps; false at the first fault.
    bool Check() const;

private:
    struct Block;
    static constexpr int kSlLog2 = 5;
    static constexpr int kSlCount = 1 << kSlLog2;
    static constexpr int kFlCount = 25;   // payloads below 2^32

    static constexpr int kCacheClasses = 32;   // payloads of 0..248 bytes, by 8
    static constexpr int kCacheDepth = 32;     // blocks waiting per size at most

    TlsfHeap() = default;
    void Insert(Block* b);
    void Remove(Block* b);
    Block* FindFree(size_t nSize);
    void SplitTail(Block* b, size_t nSize);
    void FreeBlock(Block* b);
    // List heads are stored as 8-byte units from the first block, plus 1 (0 for none).
    Block* Head(int fl, int sl) const;
    void SetHead(int fl, int sl, Block* b);
    // Merges every waiting small block.
    void FlushCache();
    // Merges the waiting block b now (it must be one).
    void Uncache(Block* b);

    uint32_t m_uFlBitmap = 0;
    uint32_t m_SlBitmap[kFlCount] = {};
    uint32_t m_Heads[kFlCount][kSlCount] = {};
    char* m_pFirst = nullptr;   // first block header
    char* m_pEnd = nullptr;     // sentinel header (a used block of size 0)
    size_t m_nUsed = 0;
    Block* m_aCache[kCacheClasses] = {};
    uint8_t m_aCacheCount[kCacheClasses] = {};
    uint32_t m_nCached = 0;
};

} // namespace Tamb
