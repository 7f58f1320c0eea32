// Page hints for large blocks that are read at random (object and chunk pools): huge pages
// keep their reads from missing the TLB on nearly every access.
#pragma once

#include <cstddef>

namespace Tamb {

// Asks the system to back the whole pages inside [p, p + n) with huge pages; a hint only.
void AdviseHugePages(void* p, size_t n);

} // namespace Tamb
