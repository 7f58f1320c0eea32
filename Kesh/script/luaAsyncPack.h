// The work of the asynchronous pack and compression ops, callable without a script state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Tamb/base/crError.h"

namespace Kesh {

// Extracts every file of the pack at szPack (root paths) under szDest ("" or null: each file
// under its pack name). Every name is checked before anything is written: a name that is empty,
// "." or "..", or holds '/', '\\', ':' or a control character, folders nested too deep and
// paths beyond 1023 characters fail the whole pack with "Invalid Format". The written paths are
// appended in the order written; what was written before a later failure stays.
Tamb::ErrorText UnpackPack(const char* szPack, const char* szDest, std::vector<std::string>& written);

// Builds a pack at szPack (page-compressed with LZ4HC) holding the files of the list, under their
// paths or, when flat, under their last components.
Tamb::ErrorText BuildPack(const char* szPack, std::vector<std::string> files, bool bFlat);

// Decompresses the engine's compressed-string form. On success pOut (std::free) holds nOut
// bytes. The error texts are those the script function reports.
const char* DecompressForm(const uint8_t* pData, size_t nSize, uint8_t*& pOut, int64_t& nOut);

} // namespace Kesh
