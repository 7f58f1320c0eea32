// Sequential readers and writers over a block, each with a position of its own. Streams buffer
// nothing: every call is one call of the block.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "Tamb/fs/fsBlock.h"

namespace Tamb {

class IReadStream : public RefCounted
{
public:
    // The position advances by the length even when the read fails, so a reader stops at its
    // first error.
    virtual ErrorText Read(void* pDst, uint64_t uLen) = 0;
    // Fails without moving when the skip would pass the end of the block.
    virtual ErrorText Skip(uint64_t uLen) = 0;
};

class IWriteStream : public RefCounted
{
public:
    // Grows the block as needed; a failed write leaves the position where it was.
    virtual ErrorText Write(const void* pSrc, uint64_t uLen) = 0;
    // Like Write without copying: the skipped bytes keep what the block holds there.
    virtual ErrorText Skip(uint64_t uLen) = 0;
};

using ReadStreamPtr = RefPtr<IReadStream>;
using WriteStreamPtr = RefPtr<IWriteStream>;

class CReadBlockStream final : public IReadStream
{
public:
    explicit CReadBlockStream(BlockPtr block, uint64_t uPos = 0);

    // Readers of many small values (persist streams) call this directly: over a plain memory
    // block a read that fits is a copy; anything else goes through the block.
    ErrorText Read(void* pDst, uint64_t uLen) override
    {
        if (m_pMem && m_uPos <= m_pMem->Size() && uLen <= m_pMem->Size() - m_uPos)
        {
            if (uLen)
                std::memcpy(pDst, m_pMem->Bytes() + m_uPos, uLen);
            m_uPos += uLen;
            return nullptr;
        }
        return ReadBlock(pDst, uLen);
    }
    ErrorText Skip(uint64_t uLen) override;

    uint64_t GetPosition() const { return m_uPos; }
    // The bytes from the position to the end of a plain memory block (null for other blocks or
    // none left), for readers that copy small items themselves and then Skip what they took.
    const uint8_t* InMemory(uint64_t& uAvail) const
    {
        uAvail = 0;
        if (!m_pMem || m_uPos >= m_pMem->Size())
            return nullptr;
        uAvail = m_pMem->Size() - m_uPos;
        return m_pMem->Bytes() + m_uPos;
    }
    // Bytes between the position and the end of the block (0 past the end).
    uint64_t GetRemaining()
    {
        const uint64_t uSize = m_pMem ? m_pMem->Size() : m_Block->GetSize();
        return m_uPos < uSize ? uSize - m_uPos : 0;
    }

private:
    ErrorText ReadBlock(void* pDst, uint64_t uLen);

    BlockPtr m_Block;
    // The block, when it is a plain memory block whose reads are copies of its bytes.
    const CMemBlock* m_pMem = nullptr;
    uint64_t m_uPos;
};

class CWriteBlockStream : public IWriteStream
{
public:
    explicit CWriteBlockStream(BlockPtr block, uint64_t uPos = 0) : m_Block(std::move(block)), m_uPos(uPos) {}
    // A stream that grew the block cuts it to its position, so the block ends at the last byte
    // written even when something else enlarged it meanwhile.
    ~CWriteBlockStream() override;

    // Final, so that writers holding this class (persist streams) call them directly. A null
    // source writes nothing.
    ErrorText Write(const void* pSrc, uint64_t uLen) final { return Advance(pSrc, pSrc ? uLen : 0, true); }
    ErrorText Skip(uint64_t uLen) final { return Advance(nullptr, uLen, false); }

    uint64_t GetPosition() const { return m_uPos; }

private:
    // Inline: persist writers make one of these per stored value.
    ErrorText Advance(const void* pSrc, uint64_t uLen, bool bCopy)
    {
        // The overflow check comes first: a wrapped end would pass the size test and move the
        // position backwards.
        const uint64_t uEnd = m_uPos + uLen;
        if (uEnd < uLen)
            return Overflow();
        // Growth and write in one call of the block (a page block takes its lock once).
        bool bGrew = false;
        ErrorText err = m_Block->WriteGrowing(m_uPos, bCopy ? pSrc : nullptr, uLen, bGrew);
        m_bGrown = m_bGrown || bGrew;
        if (err)
            return err;
        m_uPos = uEnd;
        return nullptr;
    }
    static ErrorText Overflow();

    BlockPtr m_Block;
    bool m_bGrown = false;
    uint64_t m_uPos;
};

ErrorText CreateReadBlockStream(ReadStreamPtr& out, BlockPtr block);
ErrorText CreateWriteBlockStream(WriteStreamPtr& out, BlockPtr block);
// Starts at the block's current size, so that writes append.
ErrorText CreateAppendBlockStream(WriteStreamPtr& out, BlockPtr block);

} // namespace Tamb
