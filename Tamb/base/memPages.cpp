/*
 * Shrinks a range inward to 2 MiB boundaries and hints only that part through madvise.
 */
#include "Tamb/base/memPages.h"

#include <sys/mman.h>

#include <cstdint>

namespace Tamb {

void AdviseHugePages(void* p, size_t n)
{
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t uBegin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t uEnd = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
    // For 1 to 3 MiB both ends become 2 MiB, so no call.
    if (uEnd > uBegin)
        madvise(reinterpret_cast<void*>(uBegin), uEnd - uBegin, MADV_HUGEPAGE);
}

} // namespace Tamb
