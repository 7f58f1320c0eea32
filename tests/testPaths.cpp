#include "testPaths.h"

namespace kesh_test {

const char* SourceDir()
{
    return KESH_TEST_SOURCE_DIR;
}

const char* BinaryDir()
{
    return KESH_TEST_BINARY_DIR;
}

} // namespace kesh_test
