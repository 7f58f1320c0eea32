// Memory packs in the main file system, for the script mounts and the application shell.
#pragma once

#include <cstdint>

namespace Kesh {

// Mounts an empty memory pack of that many bytes (LZ4 pages of 128 KiB over the buffer) under
// the name in the main dispatch file system. Keeps no in-memory record and reports nothing.
void MountMemoryPack(const char* szName, int64_t nSize);

} // namespace Kesh
