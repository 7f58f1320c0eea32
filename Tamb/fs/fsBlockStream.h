// Sequential streams over data blocks. A write stream grows its block as data comes and, when it
// is released, cuts the block to the last byte it wrote.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"
#include "Tamb/base/tbRefCounted.h"
#include "Tamb/fs/fsBlock.h"

namespace Tamb {

class IReadStream : public RefCounted
{
public:
    virtual ErrorText Read(void* pDst, uint64_t uLen) = 0;
    virtual ErrorText Skip(uint64_t uLen) = 0;
};

class IWriteStream : public RefCounted
{
public:
    virtual ErrorText Write(const void* pSrc, uint64_t uLen) = 0;
    // Advances like Write (growing the block) without writing the bytes.
    virtual ErrorText Skip(uint64_t uLen) = 0;
};

using ReadStreamPtr = RefPtr<IReadStream>;
using WriteStreamPtr = RefPtr<IWriteStream>;

class CWriteBlockStream : public IWriteStream
{
public:
    CWriteBlockStream(BlockPtr block, uint64_t uPosition);
    ~CWriteBlockStream() override;

    ErrorText Write(const void* pSrc, uint64_t uLen) override;
    ErrorText Skip(uint64_t uLen) override;

private:
    ErrorText Advance(const void* pSrc, uint64_t uLen);

    BlockPtr m_Block;
    bool m_bGrown = false;
    uint64_t m_uPosition;
};

// A write stream at position 0.
ErrorText CreateWriteBlockStream(WriteStreamPtr& out, BlockPtr block);
// A write stream at the block's current size, so that writes append.
ErrorText CreateAppendBlockStream(WriteStreamPtr& out, BlockPtr block);

} // namespace Tamb
