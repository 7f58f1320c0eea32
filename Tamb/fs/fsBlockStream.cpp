#include "fs/fsBlockStream.h"

#include <utility>

namespace Tamb {

CWriteBlockStream::CWriteBlockStream(BlockPtr block, uint64_t uPosition)
    : m_Block(std::move(block)), m_uPosition(uPosition)
{
}

CWriteBlockStream::~CWriteBlockStream()
{
    // Something else may have enlarged the block meanwhile: end it at what this stream wrote.
    if (m_bGrown && m_Block)
        if (ErrorText err = m_Block->SetSize(m_uPosition))
            TraceError("fsBlockStream", __LINE__, err);
}

ErrorText CWriteBlockStream::Advance(const void* pSrc, uint64_t uLen)
{
    uint64_t uEnd = m_uPosition + uLen;
    if (m_Block->GetSize() < uEnd)
    {
        if (uEnd < uLen)
            return ReturnError(errBlockError, "block size is restricted to uint64!");
        if (ErrorText err = m_Block->SetSize(uEnd))
            return err;
        m_bGrown = true;
    }
    if (pSrc)
        if (ErrorText err = m_Block->Write(m_uPosition, pSrc, uLen))
            return err;
    m_uPosition = uEnd;
    return nullptr;
}

ErrorText CWriteBlockStream::Write(const void* pSrc, uint64_t uLen)
{
    return Advance(pSrc ? pSrc : "", pSrc ? uLen : 0);
}

ErrorText CWriteBlockStream::Skip(uint64_t uLen)
{
    return Advance(nullptr, uLen);
}

ErrorText CreateWriteBlockStream(WriteStreamPtr& out, BlockPtr block)
{
    if (!block)
        return ReturnError(errBlockError, "no block");
    out = WriteStreamPtr(new CWriteBlockStream(std::move(block), 0));
    return nullptr;
}

ErrorText CreateAppendBlockStream(WriteStreamPtr& out, BlockPtr block)
{
    if (!block)
        return ReturnError(errBlockError, "no block");
    uint64_t uSize = block->GetSize();
    out = WriteStreamPtr(new CWriteBlockStream(std::move(block), uSize));
    return nullptr;
}

} // namespace Tamb
