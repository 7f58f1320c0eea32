/*
 * Compares the files of a built-in resource module, byte for byte, with their sources under
 * DATA_DIR. The module is reached through a dispatching file system that mounts it under a prefix.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Tamb/fs/fsDispatch.h"
#include "Tamb/fs/fsTranslate.h"

using namespace Tamb;

namespace {
std::vector<uint8_t> ReadSource(const std::string& sName)
{
    std::ifstream f(std::string(DATA_DIR) + "/" + sName, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
} // namespace

TEST(EmbeddedResources, FilesReadBackAsBuilt)
{
    const TResourceModule* mod = FindResourceModule("test_blobs");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(FindResourceModule("no_such_module"), nullptr);
    FileSystemPtr fs;
    ASSERT_EQ(CreateResourceFS(fs, mod), nullptr);
    // Mounted like any other file system.
    DispatchFSPtr root;
    CreateDispatchFS(root);
    root->Mount(fs, "res");
    for (const char* name : {"readme.txt", "Fonts/blob.bin"})
    {
        const std::vector<uint8_t> want = ReadSource(name);
        BlockPtr b;
        ASSERT_EQ(root->Open(b, (std::string("res/") + name).c_str(), 0x11), nullptr) << name;
        // Sized from the block and not from the source, so the comparison below also catches a
        // wrong length.
        std::vector<uint8_t> got(b->GetSize());
        ASSERT_EQ(b->Read(0, got.data(), got.size()), nullptr);
        EXPECT_EQ(got, want) << name;
    }
    // The file is named Fonts/blob.bin, so this passes only when the lookup ignores case.
    EXPECT_TRUE(root->Exists("res/fonts/BLOB.bin"));
    EXPECT_FALSE(root->Exists("res/missing"));
}
