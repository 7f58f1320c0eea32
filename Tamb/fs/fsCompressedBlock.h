// Page-compressed blocks: contents stored inside another block as independently compressed pages,
// so random access decompresses one page. Signatures "ZLIB", "LZ4 " and "ZSTD".
#pragma once

#include <cstdint>

#include "Tamb/fs/fsBlock.h"

namespace Tamb {

// The file's first four bytes read as a little-endian u32.
inline constexpr uint32_t kZlibBlockMagic = 0x42494C5A; // "ZLIB"
inline constexpr uint32_t kLZ4BlockMagic = 0x20345A4C;  // "LZ4 "
inline constexpr uint32_t kZstdBlockMagic = 0x4454535A; // "ZSTD"

// Each takes the inner block (released) and gives a new empty page block over it; the inner
// block's old contents are replaced by the header. On failure the out reference is null.
ErrorText CreateZlibBlock(BlockPtr& out, BlockPtr inner);
ErrorText CreateLZ4Block(BlockPtr& out, BlockPtr inner);
ErrorText CreateLZ4HCBlock(BlockPtr& out, BlockPtr inner);
ErrorText CreateZstdBlock(BlockPtr& out, BlockPtr inner, int32_t nLevel);

// Open an existing page block of that codec ("Invalid Format" when the block is not one).
ErrorText OpenZlibBlockCodec(BlockPtr& out, BlockPtr inner);
ErrorText OpenLZ4BlockCodec(BlockPtr& out, BlockPtr inner);
ErrorText OpenZstdBlockCodec(BlockPtr& out, BlockPtr inner);

// Registers the three openers with the root API, in the order "ZLIB", "LZ4 ", "ZSTD".
void RegisterPageCodecs();

} // namespace Tamb
