/*
 * Converts bytes to base64 text and back inside growing memory blocks, with optional Zstandard
 * compression. Encoding compresses first and then applies base64; decoding runs the other way
 * round. Each step returns an error text or null for success, and holder is assigned last, so a
 * failure leaves the caller's block as it was.
 */
#include "data/luaBinaryText.h"

#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "script/luaHelpers.h"

namespace Kesh {

namespace {

constexpr uint64_t nGrowthStep = 8192;

// Size, write at 0, flush.
const char* WriteAll(Tamb::BlockPtr& block, const void* pBytes, size_t nLength)
{
    if (const char* e = block->SetSize(nLength))
        return e;
    // Empty input skips the write but is still flushed.
    if (nLength)
        if (const char* e = block->Write(0, pBytes, nLength))
            return e;
    return block->Flush();
}

} // namespace

const char* EncodeBinaryText(Tamb::BlockPtr& holder, const void* pBytes, size_t nLength, bool bCompress)
{
    Tamb::BlockPtr work;
    if (const char* e = Tamb::CreateMemBlock(work, nGrowthStep))
        return e;
    if (bCompress)
    {
        // Bytes written to zstd arrive compressed in work, so WriteAll has to flush before work is
        // turned into base64.
        Tamb::BlockPtr zstd;
        if (const char* e = Tamb::CreateZstdBlock(zstd, work, 0))
            return e;
        if (const char* e = WriteAll(zstd, pBytes, nLength))
            return e;
    }
    else if (const char* e = WriteAll(work, pBytes, nLength))
        return e;
    if (const char* e = EncodeBlockBase64(work))
        return e;
    holder = work;
    return nullptr;
}

const char* DecodeBinaryText(Tamb::BlockPtr& holder, const char* pText, size_t nLength, bool bDecompress)
{
    Tamb::BlockPtr work;
    if (const char* e = Tamb::CreateMemBlock(work, nGrowthStep))
        return e;
    if (const char* e = WriteAll(work, pText, nLength))
        return e;
    if (const char* e = DecodeBlockBase64(work))
        return e;
    if (!bDecompress)
    {
        holder = work;
        return nullptr;
    }
    Tamb::BlockPtr decoded;
    if (const char* e = FS::WrapCodecBlock(work, decoded))
        return e;
    // The decoded data is copied so that holder receives a plain memory block, not a codec wrapper
    // over work.
    Tamb::BlockPtr copy;
    if (const char* e = Tamb::CreateMemBlock(copy, nGrowthStep))
        return e;
    if (const char* e = Tamb::CopyBlock(decoded, copy))
        return e;
    holder = copy;
    return nullptr;
}

} // namespace Kesh
