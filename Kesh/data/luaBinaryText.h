// Binary data as printable text: Base64 with every line break written as "-", so the text has
// no line breaks and survives inside script-code text; optionally zstd page-compressed first.
#pragma once

#include <cstddef>

#include "Tamb/fs/fsBlock.h"

namespace Kesh {

// On success the holder gets a new memory block with the text form of the bytes (compressed
// first when bCompress); returns null or the first error text, the holder then unchanged.
const char* EncodeBinaryText(Tamb::BlockPtr& holder, const void* pBytes, size_t nLength, bool bCompress);
// The reverse: the decoded bytes, decompressed when bDecompress is set and the data starts with
// the magic of a registered codec (other data is kept as decoded).
const char* DecodeBinaryText(Tamb::BlockPtr& holder, const char* pText, size_t nLength, bool bDecompress);

} // namespace Kesh
