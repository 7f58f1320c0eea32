// Base64 with the standard and a URL-safe alphabet, and two small path-name helpers.
#pragma once

#include <cstddef>
#include <string>

// Writes the text and a NUL to dst (2·len + 4 bytes always suffice), breaking lines so that the
// first holds 76 characters and every further one 75. Returns the characters written.
size_t Base64Encode(const void* pSrc, size_t nLen, char* pDst);
std::string Base64EncodeString(const void* pSrc, size_t nLen);

// Reads src up to nSrcLen characters or its first NUL, skipping every character outside the
// alphabet. Writes at most nDstCapacity bytes (none when pDst is null) and returns the length the
// input decodes to. nMode 3 selects the URL-safe alphabet ('-', '_', padding '.').
size_t Base64Decode(const char* pSrc, size_t nSrcLen, void* pDst, size_t nDstCapacity, int nMode);

namespace Tamb {

// The part after the last slash or backslash; null for an empty path.
const char* GetFileNamePart(const char* szPath);
// The part after the last '.'; null when there is none.
const char* GetFileExtension(const char* szName);

} // namespace Tamb
