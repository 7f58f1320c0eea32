// SSV index files: a sorted hash index from text keys to u32 values, loaded whole and searched
// in place. Layout (little-endian): magic " VSS" (0x53535620), 0, the entry count n, five words
// that the reader fills with the offsets of the arrays, then n key hashes (ascending), n key
// offsets into the string area, n values, and the string area of NUL-terminated keys. Hashes
// are XXH32 of the key bytes with the seed 0x12345678.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Tamb/base/crError.h"
#include "Tamb/fs/fsBlockStream.h"

namespace Tamb {

inline constexpr uint32_t uSsvMagic = 0x53535620;
inline constexpr uint32_t uSsvSeed = 0x12345678;
inline constexpr uint32_t uSsvHeaderSize = 32;

// Checks an image of nSize bytes and stores the array offsets in it; false, leaving it
// unsearchable, for a wrong magic, arrays that run past the end, or a key offset outside the
// string area or without a NUL after it there.
bool SsvParseHeader(void* pImage, uint64_t uSize);
// On a parsed image: the value of a key (the whole text, NUL included, must match).
bool SsvFind(const void* pImage, const char* szKey, uint32_t& uValue);
// On a parsed image, entries by position (the order of the hashes).
uint32_t SsvGetCount(const void* pImage);
const char* SsvGetKey(const void* pImage, uint32_t uIndex);
uint32_t SsvGetValue(const void* pImage, uint32_t uIndex);

// Writes an index of the map; "Invalid Parameter" for a key holding a NUL or an index past
// 4 GiB, else the stream's error.
ErrorText SsvWrite(const std::map<std::string, uint32_t>& entries, IWriteStream& stream);

} // namespace Tamb
