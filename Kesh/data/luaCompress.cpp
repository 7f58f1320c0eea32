/*
 * Packs script bytes into header-prefixed blocks and unpacks them again. Packing runs from
 * CompressArg to PushCompressed, which picks the codec and pushes the block. Unpacking runs
 * through DecompressArg, which checks the size the header claims, allocates that much, decodes,
 * and pushes the bytes or the values read from them. GetDecompressedSize must succeed before
 * DecompressBlock is called, because the second repeats none of the checks. Both directions share
 * IsDecompressSizeAllowed, so the writer gives out no block that the reader's size limits would
 * refuse.
 */
#include "data/luaCompress.h"

#include <lz4.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <new>

#include "data/luaSerialize.h"
#include "lua/lua.h"
#include "script/luaCompressedForm.h"
#include "script/luaPStr.h"
#include "vars/varCatalogue.h"

namespace Kesh {

namespace {

constexpr uint32_t uLZ4Bit = 0x80000000u;
constexpr uint32_t uBit30 = 0x40000000u;
constexpr uint32_t uSizeMask = 0x3FFFFFFFu;

// Null when memory runs out, so callers can return no result instead of throwing through Lua. A
// size of 0 still allocates one byte.
std::unique_ptr<char[]> NewBuffer(size_t n)
{
    return std::unique_ptr<char[]>(new (std::nothrow) char[n ? n : 1]);
}

// Assembled byte by byte, so neither alignment nor the machine's byte order matters: 00 01 00 80
// reads as 0x80000100, an LZ4 block of 256 unpacked bytes.
uint32_t ReadHeader(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The whole block (header included) in the engine's one compressed-string form, or 0 when the
// coder fails. Script strings are packed with zstd at level 1.
size_t PackBlock(const void* pData, size_t nSize, CompressAlgo algo, std::unique_ptr<char[]>& out)
{
    const size_t nCapacity = CompressedFormBound(nSize, algo);
    out = nCapacity ? NewBuffer(nCapacity) : nullptr;
    if (!out)
        return 0;
    return WriteCompressedForm(pData, nSize, algo, 1, out.get(), nCapacity);
}

// Leaves n alone when it returns null, so callers set it to 0 first. The pointer belongs to the
// argument, which must stay on the stack while it is used.
const uint8_t* BlockArg(lua_State* L, size_t& n)
{
    if (lua_type(L, 1) == LUA_TSTRING)
        return reinterpret_cast<const uint8_t*>(lua_tolstring(L, 1, &n));
    if (const LuaPStr* p = lua_topstr(L, 1))
    {
        n = size_t(p->m_nLength);
        return reinterpret_cast<const uint8_t*>(p->m_pData);
    }
    return nullptr;
}

int CompressArg(lua_State* L, bool bAsPStr)
{
    size_t n = 0;
    const uint8_t* p = BlockArg(L, n);
    return PushCompressed(L, p ? p : reinterpret_cast<const uint8_t*>(""), p ? n : 0, bAsPStr);
}

} // namespace

int PushCompressed(lua_State* L, const void* pData, size_t nSize, bool bAsPStr)
{
    if (nSize == 0 || nSize > 0x7FFFFFFFu)
    {
        lua_pushstring(L, "");
        return 1;
    }
    // The reader refuses such a block: giving none is honest, giving one is data loss.
    if (nSize > nMaxDecompressedSize)
        return 0;
    std::unique_ptr<char[]> block;
    size_t nBlock = 0;
    if (Vars::config_SerializeCompressAlgo.m_nValue != 0)
    {
        // The limit compares against the block with its header, as the reader does: 100 MiB
        // (104857600 bytes) needs a block of at least 52429 bytes.
        nBlock = PackBlock(pData, nSize, CompressAlgo::Zstd, block);
        // A frame beyond the reader's ratio limit would never come back; LZ4 never gets there.
        if (nBlock && !IsDecompressSizeAllowed(nSize, nBlock))
            nBlock = 0;
    }
    // Reached when LZ4 is configured, and also when zstd failed or its frame was dropped above.
    if (!nBlock)
        nBlock = PackBlock(pData, nSize, CompressAlgo::LZ4, block);
    if (!nBlock)
        return 0;
    if (bAsPStr)
        LuaPushNewPStr(L, block.get(), int64_t(nBlock), 0, false);
    else
        lua_pushlstring(L, block.get(), nBlock);
    return 1;
}

bool GetDecompressedSize(const void* pBlock, size_t nBlockSize, uint32_t& uSize)
{
    if (!pBlock || nBlockSize < 4)
        return false;
    const uint32_t uHeader = ReadHeader(static_cast<const uint8_t*>(pBlock));
    // The two kinds leave bit 30 clear in an LZ4 block, so both bits together mark a bad header.
    if ((uHeader & uLZ4Bit) && (uHeader & uBit30))
        return false;
    uSize = uHeader & uSizeMask;
    return IsDecompressSizeAllowed(uSize, nBlockSize);
}

// Needs nBlockSize of at least 4, or the subtraction of the header length wraps around.
int64_t DecompressBlock(const void* pBlock, size_t nBlockSize, void* pOut, uint32_t uSize)
{
    const uint8_t* p = static_cast<const uint8_t*>(pBlock);
    const uint32_t uHeader = ReadHeader(p);
    if (uHeader & uLZ4Bit)
    {
        if (nBlockSize - 4 > size_t(INT32_MAX))
            return -1;
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(p + 4), static_cast<char*>(pOut),
                                          int(nBlockSize - 4), int(uSize));
        return n > 0 ? n : -1;
    }
    const size_t n = ZSTD_decompress(pOut, uSize, p + 4, nBlockSize - 4);
    return ZSTD_isError(n) ? -1 : int64_t(n);
}

int DecompressArg(lua_State* L, bool bUnserialize, bool bAsPStr)
{
    size_t n = 0;
    const uint8_t* p = BlockArg(L, n);
    if (!p)
        return 0;
    // An empty argument is what packing nothing produced, so it comes back as it is, a string or a
    // pstr whatever bAsPStr says.
    if (n == 0)
    {
        if (bUnserialize)
            return 0;
        lua_pushvalue(L, 1);
        return 1;
    }
    uint32_t uSize = 0;
    if (!GetDecompressedSize(p, n, uSize))
        return 0;
    std::unique_ptr<char[]> out = NewBuffer(uSize);
    if (!out)
        return 0;
    // The decoded length may be below the claimed one, so nOut and not uSize is the length used
    // from here on.
    const int64_t nOut = DecompressBlock(p, n, out.get(), uSize);
    if (nOut < 0)
        return 0;
    if (bUnserialize)
        return UnserializeAll(L, out.get(), size_t(nOut), 0);
    if (bAsPStr)
        LuaPushNewPStr(L, out.get(), nOut, 0, false);
    else
        lua_pushlstring(L, out.get(), size_t(nOut));
    return 1;
}

int l_Compress(lua_State* L) { return CompressArg(L, false); }
int l_CompressPstr(lua_State* L) { return CompressArg(L, true); }
int l_Decompress(lua_State* L) { return DecompressArg(L, false, false); }
int l_DecompressPstr(lua_State* L) { return DecompressArg(L, false, true); }
int l_DecompressAndUnserialize(lua_State* L) { return DecompressArg(L, true, false); }

} // namespace Kesh
