// Compressed byte blocks: a 4-byte little-endian header (bit 31 set: an LZ4 block, clear: a
// zstd frame; bits 0 to 29: the unpacked size) and the payload. New blocks use the codec that
// config.SerializeCompressAlgo names (0 LZ4, else zstd); both kinds are always readable.
// Stack effects as in script/luaRegister.h.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace Kesh {

// Blocks that claim more than this, or more than nMaxCompressRatio times their own length,
// are not unpacked (a small forged block must not claim a huge allocation).
inline constexpr uint64_t nMaxDecompressedSize = 256u << 20;
inline constexpr uint64_t nMaxCompressRatio = 2000;

// Whether a block of nBlockSize bytes may claim nSize unpacked bytes.
inline bool IsDecompressSizeAllowed(uint64_t nSize, uint64_t nBlockSize)
{
    return nSize <= nMaxDecompressedSize && nSize <= nMaxCompressRatio * nBlockSize;
}

// [-0, +1 or +0, m] Packs the bytes and pushes the block as a string or a new pstr; returns the
// number of results. Sizes of 0 or above 2^31 - 1 push "". A size the reader would refuse
// (above nMaxDecompressedSize) and a failed packing push nothing and return 0. A zstd frame
// past the ratio limit is written as an LZ4 block instead, so every block comes back.
int PushCompressed(lua_State* L, const void* pData, size_t nSize, bool bAsPStr);

// [-0, +n, e] Unpacks argument 1 (a string or pstr) and pushes the bytes (a string, or a pstr
// with bAsPStr) or, with bUnserialize, the values read from them. Returns the number of
// results: none for a short, malformed, oversized or undecodable block.
int DecompressArg(lua_State* L, bool bUnserialize, bool bAsPStr);

// The unpacked size of a block, or false when its header is bad or its size is over the
// limits. The bytes themselves are not checked.
bool GetDecompressedSize(const void* pBlock, size_t nBlockSize, uint32_t& uSize);
// Unpacks into a buffer of the size GetDecompressedSize gave; the unpacked length, or -1.
int64_t DecompressBlock(const void* pBlock, size_t nBlockSize, void* pOut, uint32_t uSize);

int l_Compress(lua_State* L);
int l_CompressPstr(lua_State* L);
int l_Decompress(lua_State* L);
int l_DecompressPstr(lua_State* L);
int l_DecompressAndUnserialize(lua_State* L);

} // namespace Kesh
