#include "base/tbXXHash.h"

#include <xxhash.h>

namespace Tamb {

uint32_t XXHash32(const void* pData, size_t nSize)
{
    return XXH32(pData, nSize, uXXHashSeed);
}

} // namespace Tamb
