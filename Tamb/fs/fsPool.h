// Block pool: any number of independently growable blocks stored inside one outer block (a pack
// file, a memory buffer or a page-compressed block). Blocks are addressed by u32 handles; one
// handle is marked as the root. All stored integers are little-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/base/crError.h"
#include "Tamb/base/tbRefCounted.h"
#include "Tamb/fs/fsBlock.h"

namespace Tamb {

class IPool : public RefCounted
{
public:
    ~IPool() override = default;

    // 0: no root.
    virtual uint32_t GetRoot() = 0;
    virtual void SetRoot(uint32_t uHandle) = 0;
    // A handle of a new empty block.
    virtual ErrorText NewHandle(uint32_t& uHandle) = 0;
    // Frees the block's spans and the handle; refused while the block is open.
    virtual ErrorText FreeHandle(uint32_t uHandle) = 0;
    // The block of that handle, shared with every holder that has it open.
    virtual ErrorText OpenBlock(BlockPtr& out, uint32_t uHandle) = 0;
    // The first bytes of that handle's block are likely read soon (see IBlock::Prefetch).
    virtual void Prefetch(uint32_t uHandle, uint32_t uLen) { (void)uHandle, (void)uLen; }
    // Handle of the block when it belongs to this pool, else 0.
    virtual uint32_t GetHandle(BlockPtr block) = 0;
    // Stored size (the size at the last flush of the block); 0 on any error.
    virtual uint32_t GetBlockSize(uint32_t uHandle) = 0;
    // Writes the handle table, the free-span table and the header. Open blocks are not flushed.
    virtual ErrorText Flush() = 0;

    // The pool block exposes its contents in place.
    bool IsInMemory() const { return m_bInMemory; }

protected:
    bool m_bInMemory = false;
};

using PoolPtr = RefPtr<IPool>;

class CBlockPool : public IPool
{
public:
    struct Span
    {
        uint32_t uStart;
        uint32_t uLength;
    };
    class Block;
    class FAT;
    class FreeSpanTable;

    static constexpr uint32_t kMagic = 0x4C555042; // "BPUL"
    static constexpr uint32_t kHeaderSize = 28;
    static constexpr uint32_t kDefaultSpans = 8;
    // Pools with more spans per handle than this are refused as damaged.
    static constexpr uint32_t kMaxSpans = 4096;

    CBlockPool();
    ~CBlockPool() override;

    uint32_t GetRoot() override;
    void SetRoot(uint32_t uHandle) override;
    ErrorText NewHandle(uint32_t& uHandle) override;
    ErrorText FreeHandle(uint32_t uHandle) override;
    ErrorText OpenBlock(BlockPtr& out, uint32_t uHandle) override;
    void Prefetch(uint32_t uHandle, uint32_t uLen) override;
    uint32_t GetHandle(BlockPtr block) override;
    uint32_t GetBlockSize(uint32_t uHandle) override;
    ErrorText Flush() override;

    virtual ErrorText Create(BlockPtr block, uint32_t uSpans);
    virtual ErrorText Open(BlockPtr block);

    // Diagnostics: checks that the header, the handle table, every block's spans and the free
    // spans cover disjoint parts of the pool block. Open blocks are checked with their current
    // spans. Returns "Invalid Format" on the first inconsistency.
    ErrorText CheckConsistency();
    // Spans of a handle as the pool knows them now (the open block's, else the stored record).
    ErrorText GetSpans(uint32_t uHandle, std::vector<Span>& spans);

private:
    friend class Block;
    friend class FAT;
    friend class FreeSpanTable;

    struct Header
    {
        uint32_t uMagic = 0;
        uint32_t uHeaderSize = 0;
        uint32_t uSpans = 0;
        uint32_t uFirstFree = 0;
        uint32_t uFreeTableOffset = 0;
        uint32_t uFreeTableCount = 0;
        uint32_t uRoot = 0;
    };

    ErrorText WriteHeader();
    uint32_t DataStart() const { return kHeaderSize + 8 * m_Header.uSpans; }
    Block* FindOpen(uint32_t uHandle); // caller holds the reference-count lock

    BlockPtr m_pBlock;
    bool m_bOpened = false;
    Header m_Header;
    bool m_bHeaderDirty = false;
    FreeSpanTable* m_pFree = nullptr;
    FAT* m_pFAT = nullptr;
    Block* m_pOpenBlocks = nullptr;
};

// Both release the block reference they are given; on failure the out reference is null.
ErrorText CreateBlockPool(PoolPtr& out, BlockPtr block);
ErrorText OpenBlockPool(PoolPtr& out, BlockPtr block);

} // namespace Tamb
