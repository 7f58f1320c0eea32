#include "base/tbXXHash.h"

#include <xxhash.h>

namespace Tamb {

uint32_t XXHash32(const void* pData, size_t nSize)
{
    return XXH32(pData, nSize, uXXHashSeed);
}

uint32_t XXHash32(const void* pData, size_t nSize, uint32_t uSeed)
{
    return XXH32(pData, nSize, uSeed);
}

uint64_t XXHash64(const void* pData, size_t nSize, uint64_t uSeed)
{
    return XXH64(pData, nSize, uSeed);
}

} // namespace Tamb
