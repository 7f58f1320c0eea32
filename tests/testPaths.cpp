/*
 * Hands out two folder paths fixed at compile time, and replaces files through a temporary copy
 * and a rename.
 */
#include "testPaths.h"

#include <unistd.h>

#include <filesystem>

namespace kesh_test {

const char* SourceDir()
{
    return KESH_TEST_SOURCE_DIR;
}

const char* BinaryDir()
{
    return KESH_TEST_BINARY_DIR;
}

void CopyFileWhole(const std::string& sFrom, const std::string& sTo)
{
    // The process id gives each copying process its own temporary, beside the target so the rename
    // stays in one folder.
    const std::string sTemp = sTo + ".part" + std::to_string(::getpid());
    std::filesystem::copy_file(sFrom, sTemp, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(sTemp, sTo);
}

} // namespace kesh_test
