/*
 * Reads and writes a block in sequence through a position that the stream keeps. The read stream
 * settles at construction whether its block is plain memory, and the write stream can adjust the
 * block's size when it is destroyed. The factories clear the output, refuse a null block, and hand
 * the block reference over to the new stream.
 */
#include "fs/fsBlockStream.h"

#include <new>
#include <typeinfo>

namespace Tamb {

// The exact type comparison leaves out CStaticMemBlockSizeable, which a dynamic_cast would let
// through although its reads are limited by m_uCurSize and not by m_uSize.
CReadBlockStream::CReadBlockStream(BlockPtr block, uint64_t uPos) : m_Block(std::move(block)), m_uPos(uPos)
{
    // Only the types whose Read is the memory block's own copy; a subclass may read otherwise.
    if (IBlock* p = m_Block.Get(); p && (typeid(*p) == typeid(CMemBlock) || typeid(*p) == typeid(CStaticMemBlock)))
        m_pMem = static_cast<const CMemBlock*>(p);
}

ErrorText CReadBlockStream::ReadBlock(void* pDst, uint64_t uLen)
{
    // The position moves on even when the read fails, unlike in Skip.
    const uint64_t uOld = m_uPos;
    m_uPos += uLen;
    return m_Block->Read(uOld, pDst, uLen);
}

ErrorText CReadBlockStream::Skip(uint64_t uLen)
{
    const uint64_t uSize = m_Block->GetSize();
    // Testing the position first keeps the subtraction from wrapping. At position 90 of 100,
    // skipping 10 lands on the end and skipping 11 fails without moving.
    if (m_uPos > uSize || uLen > uSize - m_uPos)
        return ReturnError(errBlockError, "boundary check error");
    m_uPos += uLen;
    return nullptr;
}

CWriteBlockStream::~CWriteBlockStream()
{
    // A destructor cannot return an error, so a failed size change is only traced.
    if (m_bGrown)
        if (ErrorText err = m_Block->SetSize(m_uPos))
            TraceError("fsBlockStream", __LINE__, err);
}

ErrorText CWriteBlockStream::Overflow()
{
    return ReturnError(errBlockError, "block size is restricted to uint64!");
}

ErrorText CreateReadBlockStream(ReadStreamPtr& out, BlockPtr block)
{
    out = nullptr;
    if (!block)
        return ReturnError(errBlockError, "no block");
    auto* p = new (std::nothrow) CReadBlockStream(std::move(block));
    if (!p)
        return ReturnError(errAllocationError, "read block stream");
    out = p;
    return nullptr;
}

ErrorText CreateWriteBlockStream(WriteStreamPtr& out, BlockPtr block)
{
    out = nullptr;
    if (!block)
        return ReturnError(errBlockError, "no block");
    auto* p = new (std::nothrow) CWriteBlockStream(std::move(block));
    if (!p)
        return ReturnError(errAllocationError, "write block stream");
    out = p;
    return nullptr;
}

ErrorText CreateAppendBlockStream(WriteStreamPtr& out, BlockPtr block)
{
    out = nullptr;
    if (!block)
        return ReturnError(errBlockError, "no block");
    // The size must be read before the next line moves the reference out of block.
    const uint64_t uSize = block->GetSize();
    auto* p = new (std::nothrow) CWriteBlockStream(std::move(block), uSize);
    if (!p)
        return ReturnError(errAllocationError, "append block stream");
    out = p;
    return nullptr;
}

} // namespace Tamb
