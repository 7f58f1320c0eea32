// Where the tests find the sources and the build. KESH_SOURCE_DIR and KESH_BINARY_DIR stand for
// these calls, so that no test but one is compiled with a folder in it: a clone in another
// folder reuses what the compiler cache holds.
#pragma once

#include <string>

namespace kesh_test {
const char* SourceDir();
const char* BinaryDir();
// Copies a file so that a test process beside this one reads the whole old or the whole new
// file, never one half written (ctest runs suites side by side on shared scratch folders).
void CopyFileWhole(const std::string& sFrom, const std::string& sTo);
} // namespace kesh_test
