// The application's own operating-system services: the registry values written at start and text
// conversion for system calls that take UTF-16 (the sink for warnings is os/osDebugPrint.h).
#pragma once

#include <string>

namespace Kesh {

// Writes "Version" ("0.01") and "Path" (the executable's folder with its final "/") into the
// application's key under the maker's key, and "LastRun" (the executable's full path) and
// "LastRunPath" into the maker's key. Failures are ignored.
void WriteRegistrySettings(const char* szAppName);
// At most 2048 UTF-16 units; empty when the text is not UTF-8 or longer.
std::u16string Utf8ToWide(const char* szText);

} // namespace Kesh
