// xxHash32 with the engine's one fixed seed; every use of xxHash32 in the engine takes this seed
// so that hashes agree everywhere (once-only log lines, grid hashes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Tamb {

inline constexpr uint32_t uXXHashSeed = 0x4B657368u; // "Kesh"

uint32_t XXHash32(const void* pData, size_t nSize);
// With a seed of the caller's: for hashes whose values are stored in data files.
uint32_t XXHash32(const void* pData, size_t nSize, uint32_t uSeed);
uint64_t XXHash64(const void* pData, size_t nSize, uint64_t uSeed);

} // namespace Tamb
