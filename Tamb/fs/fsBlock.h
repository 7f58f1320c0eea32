// Data blocks: the engine's one abstraction of a random-access run of bytes. Open files, pack
// entries, pool blocks, compressed files and in-memory buffers are all blocks.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"
#include "Tamb/base/tbRefCounted.h"

namespace Tamb {

class IBlock : public RefCounted
{
public:
    ~IBlock() override = default;

    // A range that does not lie entirely inside the block fails and transfers nothing.
    // Neither call changes the size: grow with SetSize first.
    virtual ErrorText Read(uint64_t uOffset, void* pDst, uint64_t uLen) = 0;
    virtual ErrorText Write(uint64_t uOffset, const void* pSrc, uint64_t uLen) = 0;
    virtual uint64_t GetSize() = 0;
    virtual ErrorText SetSize(uint64_t uSize) = 0;
    // Writes out what the block still holds back; memory blocks have nothing to flush.
    virtual ErrorText Flush() = 0;
    // Overlapping move inside the block (memmove semantics), through a bounce buffer of at
    // most 64 KiB.
    virtual ErrorText Move(uint64_t uDst, uint64_t uSrc, uint64_t uLen);
    // The whole contents when they lie contiguous in memory, else null. Valid until the size
    // changes or the block is destroyed.
    virtual void* GetData() { return nullptr; }

    // For a caller whose buffer is its own scratch: reads what the block holds of the range,
    // fewer bytes than asked when the block ends first (uGot of them; none from an offset at
    // or past the end). Unlike Read, a failure may leave anything in the buffer, which spares
    // a block whose size can change the size check before its read.
    virtual ErrorText ReadUpTo(uint64_t uOffset, void* pDst, uint64_t uLen, uint64_t& uGot);
    // The first bytes the block's open read anyway, with the size the block had then, for the
    // opener's first look (a codec's magic, a small file read whole) without another read.
    // They are the block as it stood at the open; false when the open read nothing.
    virtual bool GetOpenHead(const void*& pBytes, uint64_t& uLen, uint64_t& uSize)
    {
        (void)pBytes, (void)uLen, (void)uSize;
        return false;
    }
    // A write stream's step: grows the block to uOffset + uLen when it is smaller (bGrew says it
    // did, also when the write then fails), then writes the bytes unless pSrc is null. The same
    // as GetSize, SetSize and Write in turn; a block with a lock of its own takes it once.
    virtual ErrorText WriteGrowing(uint64_t uOffset, const void* pSrc, uint64_t uLen, bool& bGrew);
    // A read of the range is likely soon: a block whose bytes lie in memory may start bringing
    // them into the processor's caches (by default those that GetData shows). Changes nothing
    // that can be seen.
    virtual void Prefetch(uint64_t uOffset, uint64_t uLen);
};

using BlockPtr = RefPtr<IBlock>;

// Asks the processor to bring uLen bytes at p into its caches (a hint: reads nothing).
void PrefetchBytes(const void* p, uint64_t uLen);

// A growable heap buffer; capacity grows in steps of the granularity (a power of two).
class CMemBlock : public IBlock
{
public:
    explicit CMemBlock(uint64_t uGranularity);
    ~CMemBlock() override;

    ErrorText Read(uint64_t uOffset, void* pDst, uint64_t uLen) override;
    ErrorText Write(uint64_t uOffset, const void* pSrc, uint64_t uLen) override;
    uint64_t GetSize() override { return m_uSize; }
    ErrorText SetSize(uint64_t uSize) override;
    ErrorText Flush() override { return nullptr; }
    void* GetData() override { return m_pData; }

    uint64_t GetCapacity() const { return m_uCapacity; }
    // The bytes and the size as they stand, without a virtual call: for readers that copy
    // straight out of a plain memory block (see CReadBlockStream).
    const uint8_t* Bytes() const { return m_pData; }
    uint64_t Size() const { return m_uSize; }

protected:
    CMemBlock(uint8_t* pData, uint64_t uSize);

    uint8_t* m_pData = nullptr;
    uint64_t m_uSize = 0;
    uint64_t m_uCapacity = 0;
    uint64_t m_uGranularity = 256;
};

// A fixed-size view of a caller-owned buffer; never frees it.
class CStaticMemBlock : public CMemBlock
{
public:
    CStaticMemBlock(void* pData, uint64_t uSize);
    ~CStaticMemBlock() override;

    ErrorText SetSize(uint64_t uSize) override;
};

// A view of a caller-owned buffer whose size may change up to the buffer's length.
class CStaticMemBlockSizeable : public CStaticMemBlock
{
public:
    CStaticMemBlockSizeable(void* pData, uint64_t uLength);

    ErrorText Read(uint64_t uOffset, void* pDst, uint64_t uLen) override;
    ErrorText Write(uint64_t uOffset, const void* pSrc, uint64_t uLen) override;
    uint64_t GetSize() override { return m_uCurSize; }
    ErrorText SetSize(uint64_t uSize) override;

protected:
    uint64_t m_uCurSize = 0;
};

ErrorText CreateMemBlock(BlockPtr& out, uint64_t uGranularity);
ErrorText CreateStaticMemBlock(BlockPtr& out, void* pData, uint64_t uLen);
ErrorText CreateStaticMemBlockSizeable(BlockPtr& out, void* pData, uint64_t uLen);

// The destination ends with the source's size and contents. The destination is flushed at the
// end, so a write-back that fails (a compressed block's last page on a full disk) fails the copy.
ErrorText CopyBlock(BlockPtr src, BlockPtr dst);

// Replaces the block by a plain memory copy of its whole contents; on failure the reference
// is left as it was.
ErrorText LoadBlockToMemory(BlockPtr& block);

} // namespace Tamb
