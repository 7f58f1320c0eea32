/*
 * Implements the default operations of data blocks and the blocks that lie in memory: a growing
 * heap buffer, a fixed view of a caller's buffer and a view whose size moves within such a buffer.
 * The defaults for moving, partial reads and growing writes are built on the virtual Read, Write,
 * GetSize and SetSize, so a block type that supplies those gets the rest. Errors travel as
 * ErrorText, where null means success. The free functions at the end create blocks and copy
 * contents between them through the same virtual calls.
 */
#include "Tamb/fs/fsBlock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Tamb {

namespace {
constexpr uint64_t kMoveChunk = 65536;
constexpr uint64_t kCopyChunk = 1024 * 1024;

// Scratch memory that is released on every return path. p is null when the allocation failed, so
// it must be checked before use.
struct TempBuffer
{
    explicit TempBuffer(uint64_t uSize) : p(static_cast<uint8_t*>(::operator new(uSize, std::nothrow))) {}
    ~TempBuffer() { ::operator delete(p); }
    TempBuffer(const TempBuffer&) = delete;
    TempBuffer& operator=(const TempBuffer&) = delete;
    uint8_t* p;
};

// Subtracting instead of adding keeps large values from wrapping: with offset 8, length UINT64_MAX
// and size 16 the sum would wrap to 7 and pass, while here the length is compared with 8 and
// fails. An empty range exactly at the end is accepted.
bool InRange(uint64_t uOffset, uint64_t uLen, uint64_t uSize)
{
    return uOffset <= uSize && uLen <= uSize - uOffset;
}
} // namespace

void PrefetchBytes(const void* p, uint64_t uLen)
{
    const auto* b = static_cast<const char*>(p);
    for (uint64_t o = 0; o < uLen; o += 64)
        __builtin_prefetch(b + o);
}

void IBlock::Prefetch(uint64_t uOffset, uint64_t uLen)
{
    const void* p = GetData();
    // A block that shows no contiguous data counts as empty here, so the hint does nothing for it.
    const uint64_t uSize = p ? GetSize() : 0;
    if (uOffset < uSize)
        PrefetchBytes(static_cast<const char*>(p) + uOffset, std::min(uLen, uSize - uOffset));
}

ErrorText IBlock::ReadUpTo(uint64_t uOffset, void* pDst, uint64_t uLen, uint64_t& uGot)
{
    uGot = 0;
    const uint64_t uSize = GetSize();
    // Starting at or past the end is a success with uGot 0, not an error. Otherwise the length is
    // cut to what is left: size 100, offset 90 and length 20 read 10 bytes.
    if (uOffset >= uSize)
        return nullptr;
    const uint64_t n = std::min(uLen, uSize - uOffset);
    if (ErrorText e = Read(uOffset, pDst, n))
        return e;
    uGot = n;
    return nullptr;
}

ErrorText IBlock::WriteGrowing(uint64_t uOffset, const void* pSrc, uint64_t uLen, bool& bGrew)
{
    bGrew = false;
    const uint64_t uEnd = uOffset + uLen;
    // The block is only ever enlarged here: size 10 with offset 8 and length 4 becomes 12, while a
    // write that ends inside the block leaves the size alone.
    if (GetSize() < uEnd)
    {
        if (ErrorText e = SetSize(uEnd))
            return e;
        bGrew = true;
    }
    return pSrc && uLen ? Write(uOffset, pSrc, uLen) : nullptr;
}

ErrorText IBlock::Move(uint64_t uDst, uint64_t uSrc, uint64_t uLen)
{
    const uint64_t uSize = GetSize();
    // Both ranges are checked before any byte moves, so a bad range changes nothing. A read or
    // write that fails later can leave the move partly done.
    if (!InRange(uSrc, uLen, uSize) || !InRange(uDst, uLen, uSize))
        return ReturnError(errBlockError, "boundary check error");
    if (uLen == 0 || uDst == uSrc)
        return nullptr;
    TempBuffer buf(std::min(uLen, kMoveChunk));
    if (!buf.p)
        return ReturnError(errAllocationError, "move buffer");
    if (uSrc < uDst)
    {
        // Backwards, so an overlapping destination after the source reads unmoved bytes.
        uint64_t uLeft = uLen;
        // For 150000 bytes the chunks start at 84464, 18928 and 0, the last one 18928 bytes long.
        // Each chunk is read whole into the buffer before it is written, so overlap within a chunk
        // does no harm.
        while (uLeft > 0)
        {
            const uint64_t n = std::min(uLeft, kMoveChunk);
            uLeft -= n;
            if (ErrorText e = Read(uSrc + uLeft, buf.p, n))
                return e;
            if (ErrorText e = Write(uDst + uLeft, buf.p, n))
                return e;
        }
    }
    else
    {
        // With the destination before the source, going front to back overwrites only source bytes
        // that were already read.
        for (uint64_t uDone = 0; uDone < uLen;)
        {
            const uint64_t n = std::min(uLen - uDone, kMoveChunk);
            if (ErrorText e = Read(uSrc + uDone, buf.p, n))
                return e;
            if (ErrorText e = Write(uDst + uDone, buf.p, n))
                return e;
            uDone += n;
        }
    }
    return nullptr;
}

// --- CMemBlock ---

CMemBlock::CMemBlock(uint64_t uGranularity) : m_uGranularity(uGranularity ? uGranularity : 1) {}

// Capacity 0 marks memory that this object does not own; the destructor frees the buffer only when
// the capacity is not zero.
CMemBlock::CMemBlock(uint8_t* pData, uint64_t uSize) : m_pData(pData), m_uSize(uSize), m_uCapacity(0), m_uGranularity(256) {}

CMemBlock::~CMemBlock()
{
    if (m_uCapacity)
        ::operator delete(m_pData);
}

ErrorText CMemBlock::Read(uint64_t uOffset, void* pDst, uint64_t uLen)
{
    if (!InRange(uOffset, uLen, GetSize()))
        return ReturnError(errBlockError, "boundary check error");
    if (uLen)
        std::memcpy(pDst, m_pData + uOffset, uLen);
    return nullptr;
}

ErrorText CMemBlock::Write(uint64_t uOffset, const void* pSrc, uint64_t uLen)
{
    if (!InRange(uOffset, uLen, GetSize()))
        return ReturnError(errBlockError, "block size is exceeded");
    // memmove allows the source to lie inside this same block.
    if (uLen)
        std::memmove(m_pData + uOffset, pSrc, uLen);
    return nullptr;
}

ErrorText CMemBlock::SetSize(uint64_t uSize)
{
    // Size 0 gives the buffer back, so GetData returns null until the block grows again.
    if (uSize == 0)
    {
        ::operator delete(m_pData);
        m_pData = nullptr;
        m_uSize = m_uCapacity = 0;
        return nullptr;
    }
    // Shrinking keeps the buffer and its capacity, so growing again within that capacity neither
    // allocates nor moves the data.
    if (uSize > m_uCapacity)
    {
        const uint64_t g = m_uGranularity;
        // The rounding below adds g - 1, and this check keeps that sum from wrapping.
        if (uSize > UINT64_MAX - (g - 1))
            return ReturnError(errAllocationError, "size %llu", static_cast<unsigned long long>(uSize));
        // Rounds up to a whole number of steps: size 300 with granularity 256 gives 555 / 256 = 2
        // steps, so 512 bytes.
        const uint64_t uCap = (uSize + g - 1) / g * g;
        if (uCap > SIZE_MAX)
            return ReturnError(errAllocationError, "size %llu", static_cast<unsigned long long>(uSize));
        // The old buffer is freed only after the new one exists and holds the contents, so a
        // failed allocation leaves data, size and capacity as they were.
        auto* pNew = static_cast<uint8_t*>(::operator new(static_cast<size_t>(uCap), std::nothrow));
        if (!pNew)
            return ReturnError(errAllocationError, "size %llu", static_cast<unsigned long long>(uSize));
        if (m_uSize)
            std::memcpy(pNew, m_pData, m_uSize);
        ::operator delete(m_pData);
        m_pData = pNew;
        m_uCapacity = uCap;
    }
    m_uSize = uSize;
    return nullptr;
}

// --- CStaticMemBlock ---

CStaticMemBlock::CStaticMemBlock(void* pData, uint64_t uSize) : CMemBlock(static_cast<uint8_t*>(pData), uSize) {}

CStaticMemBlock::~CStaticMemBlock()
{
    // The buffer belongs to the caller: keep the base destructor from freeing it.
    m_pData = nullptr;
    m_uCapacity = 0;
}

ErrorText CStaticMemBlock::SetSize(uint64_t uSize)
{
    // Accepting the present size lets callers that always set the size, such as CopyBlock, write
    // into a view of exactly the right length.
    if (uSize == m_uSize)
        return nullptr;
    return ReturnError(errMemBlockNotSizable, "trying to change size of static memory block");
}

// --- CStaticMemBlockSizeable ---

CStaticMemBlockSizeable::CStaticMemBlockSizeable(void* pData, uint64_t uLength) : CStaticMemBlock(pData, uLength) {}

ErrorText CStaticMemBlockSizeable::Read(uint64_t uOffset, void* pDst, uint64_t uLen)
{
    if (!InRange(uOffset, uLen, m_uCurSize))
        return ReturnError(errBlockError, "boundary check error");
    if (uLen)
        std::memcpy(pDst, m_pData + uOffset, uLen);
    return nullptr;
}

ErrorText CStaticMemBlockSizeable::Write(uint64_t uOffset, const void* pSrc, uint64_t uLen)
{
    if (!InRange(uOffset, uLen, m_uCurSize))
        return ReturnError(errBlockError, "block size is exceeded");
    if (uLen)
        std::memmove(m_pData + uOffset, pSrc, uLen);
    return nullptr;
}

// m_uSize stays the length of the whole buffer and is the upper limit, while m_uCurSize is the
// size that reads and writes are checked against. It starts at 0, so a new view must be given a
// size before it can transfer bytes. Changing it leaves the buffer's bytes untouched.
ErrorText CStaticMemBlockSizeable::SetSize(uint64_t uSize)
{
    if (uSize > m_uSize)
        return ReturnError(errBlockError, "size %llu beyond the buffer", static_cast<unsigned long long>(uSize));
    m_uCurSize = uSize;
    return nullptr;
}

// --- free functions ---

ErrorText CreateMemBlock(BlockPtr& out, uint64_t uGranularity)
{
    out.Reset(new CMemBlock(uGranularity));
    return nullptr;
}

ErrorText CreateStaticMemBlock(BlockPtr& out, void* pData, uint64_t uLen)
{
    out.Reset(new CStaticMemBlock(pData, uLen));
    return nullptr;
}

ErrorText CreateStaticMemBlockSizeable(BlockPtr& out, void* pData, uint64_t uLen)
{
    out.Reset(new CStaticMemBlockSizeable(pData, uLen));
    return nullptr;
}

ErrorText CopyBlock(BlockPtr src, BlockPtr dst)
{
    const uint64_t uSize = src->GetSize();
    // Sizing the destination first makes one that cannot take the size fail before any byte is
    // copied.
    if (ErrorText e = dst->SetSize(uSize))
        return e;
    if (uSize > 0)
    {
        TempBuffer buf(std::min(uSize, kCopyChunk));
        if (!buf.p)
            return ReturnError(errAllocationError, "copy buffer");
        // Only the last chunk can be shorter: 2.5 MiB goes over as 1, 1 and 0.5 MiB.
        for (uint64_t uOff = 0; uOff < uSize; uOff += kCopyChunk)
        {
            const uint64_t n = std::min(kCopyChunk, uSize - uOff);
            if (ErrorText e = src->Read(uOff, buf.p, n))
                return e;
            if (ErrorText e = dst->Write(uOff, buf.p, n))
                return e;
        }
    }
    // A destination that holds data back (a page block's last page) must report its write-back
    // here: once the caller drops it, an error can no longer reach anyone.
    return dst->Flush();
}

ErrorText LoadBlockToMemory(BlockPtr& block)
{
    BlockPtr mem;
    // Granularity 4 keeps the unused capacity of the copy to at most 3 bytes.
    CreateMemBlock(mem, 4);
    const uint64_t uSize = block->GetSize();
    if (ErrorText e = mem->SetSize(uSize))
        return e;
    if (uSize)
    {
        // SetSize has already made the new block's memory large enough, so the source reads
        // straight into it without a second buffer.
        if (ErrorText e = block->Read(0, mem->GetData(), uSize))
            return e;
    }
    block = mem;
    return nullptr;
}

} // namespace Tamb
