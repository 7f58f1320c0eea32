// Where the tests find the sources and the build. KESH_SOURCE_DIR and KESH_BINARY_DIR stand for
// these calls, so that no test but one is compiled with a folder in it: a clone in another
// folder reuses what the compiler cache holds.
#pragma once

namespace kesh_test {
const char* SourceDir();
const char* BinaryDir();
} // namespace kesh_test
