// The sink for warnings nobody reads: the engine's rooms report odd calls here whatever room
// they live in, so it sits at the bottom beside the other operating-system services.
#pragma once

namespace Kesh {

// Discards its text.
void DebugPrint(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));

} // namespace Kesh
