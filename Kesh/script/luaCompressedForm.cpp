/*
 * Packs bytes as a four-byte header followed by an LZ4 or zstd stream. A caller picks the
 * algorithm, sizes its buffer with CompressedFormBound and hands the same algorithm to
 * WriteCompressedForm, where 0 can only mean failure because a success counts the header.
 */
#include "script/luaCompressedForm.h"

#include <lz4.h>
#include <zstd.h>

#include "vars/varCatalogue.h"

namespace Kesh {

namespace {

void PutHeader(uint8_t* p, uint32_t u)
{
    // Low byte first whatever the host order: 1000 bytes under LZ4 give 0x800003E8, stored as E8
    // 03 00 80.
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(u >> (8 * i));
}

} // namespace

size_t CompressedFormBound(size_t nSize, CompressAlgo algo)
{
    if (nSize > nCompressedFormMaxInput)
        return 0;
    if (algo == CompressAlgo::LZ4)
        return 4 + size_t(LZ4_compressBound(int(nSize)));
    return 4 + nSize + nSize / 128 + 524;
}

size_t WriteCompressedForm(const void* pData, size_t nSize, CompressAlgo algo, int nZstdLevel, void* pOut,
                           size_t nCapacity)
{
    if (nSize > nCompressedFormMaxInput || nCapacity < 4)
        return 0;
    uint8_t* p = static_cast<uint8_t*>(pOut);
    if (algo == CompressAlgo::LZ4)
    {
        PutHeader(p, uint32_t(nSize) | 0x80000000u);
        // LZ4 takes its capacity as an int, so a larger room is clamped before the cast.
        const size_t nRoom = nCapacity - 4 > size_t(INT32_MAX) ? size_t(INT32_MAX) : nCapacity - 4;
        const int n = LZ4_compress_default(static_cast<const char*>(pData), reinterpret_cast<char*>(p + 4),
                                           int(nSize), int(nRoom));
        return n > 0 ? size_t(n) + 4 : 0;
    }
    PutHeader(p, uint32_t(nSize) & 0x7FFFFFFFu);
    const size_t n = ZSTD_compress(p + 4, nCapacity - 4, pData, nSize, nZstdLevel);
    return ZSTD_isError(n) ? 0 : n + 4;
}

CompressAlgo ConfiguredCompressAlgo()
{
    return Vars::config_SerializeCompressAlgo.m_nValue != 0 ? CompressAlgo::Zstd : CompressAlgo::LZ4;
}

} // namespace Kesh
