/*
 * Exercises the helper functions above the file system: open modes, path splitting, loading,
 * copying, hashing, enumeration, and reads by queued task or by BlockReader. The first two tests
 * are pure string checks. The others use a fixture that makes a folder on disk the global root,
 * and some mount a pack in it. Files are often written or read back through the standard library
 * instead, so that a test sees the bytes really stored on disk.
 */
#include "Tamb/fs/fsUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Tamb/fs/fsMount.h"

using namespace Tamb;
namespace stdfs = std::filesystem;

namespace {

// The flags of the letters are OR-ed onto 0x30: 'r' gives 0x01, 'w' 0x0E, 'a' 0x06, '+' 0x03 and
// '~' 0x40, while 'b' adds nothing. So "a+~" is 0x30 | 0x06 | 0x03 | 0x40 = 0x77, and "rw" comes
// out equal to "w+".
TEST(FsUtil, ParseOpenMode)
{
    const std::pair<const char*, uint32_t> cases[] = {
        {"r", 0x31}, {"r+", 0x33}, {"w", 0x3E}, {"w+", 0x3F}, {"a", 0x36}, {"a+", 0x37},
        {"rb", 0x31}, {"a+~", 0x77}, {"", 0x30}, {"rw", 0x3F}, {"r~", 0x71},
    };
    for (auto& [mode, flags] : cases)
    {
        EXPECT_EQ(FS::ParseOpenMode(mode), flags) << mode;
    }
}

TEST(FsUtil, SplitPaths)
{
    struct Case
    {
        const char *szPath, *szFolder, *szName, *szExt;
    };
    // The folder keeps its separator and the extension its dot, so the parts can be joined again.
    // Only the last dot splits: "z.tar.gz" gives "z.tar" and ".gz". Either slash separates, but
    // the last one comes back as '/' while earlier ones stay as written.
    const Case cases[] = {
        {"x/y/z.tar.gz", "x/y/", "z.tar", ".gz"},
        {"name.txt", "", "name", ".txt"},
        {"a\\b\\c", "a\\b/", "c", ""},
        {"dir/", "dir/", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases)
    {
        std::string f, n, e;
        FS::SplitPath(c.szPath, f, n, e);
        EXPECT_EQ(f, c.szFolder) << c.szPath;
        EXPECT_EQ(n, c.szName) << c.szPath;
        EXPECT_EQ(e, c.szExt) << c.szPath;
    }
    std::string f, n;
    // Unlike SplitPath, this drops the separator between folder and name.
    SplitDirName("x\\y/z", f, n);
    EXPECT_EQ(f, "x\\y");
    EXPECT_EQ(n, "z");
    SplitDirName("plain", f, n);
    EXPECT_EQ(f, "");
    EXPECT_EQ(n, "plain");
    std::string s = "a";
    FS::EnsureTrailingSlash(s);
    EXPECT_EQ(s, "a/");
    // A backslash already counts as a trailing slash, so nothing is added.
    s = "b\\";
    FS::EnsureTrailingSlash(s);
    EXPECT_EQ(s, "b\\");
}

// Builds the file system tree on an empty folder named after the test. The root, mounts and codecs
// are global and outlive the fixture object, so TearDown has to clear them for the next test.
struct UtilFixture : ::testing::Test
{
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = stdfs::path(KESH_BINARY_DIR) / "fs_util_tests" / info->name();
        stdfs::remove_all(root);
        stdfs::create_directories(root);
        ASSERT_EQ(FS::BuildFileSystemTree((root.string() + "/").c_str()), nullptr);
    }
    void TearDown() override
    {
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        FS::ClearCodecs();
    }
    // Writes past the file system under test, so the contents do not depend on it.
    void Put(const stdfs::path& rel, const std::string& s)
    {
        stdfs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << s;
    }
    // Returns the bytes as stored, still compressed if the file is compressed.
    std::string Native(const stdfs::path& rel)
    {
        std::ifstream in(root / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    stdfs::path root;
};

TEST_F(UtilFixture, LoadFileFromDiskAndFromMemoryPack)
{
    Put("loose.txt", "loose bytes");
    const void* p = nullptr;
    uint64_t n = 0;
    uint8_t* owned = nullptr;
    ASSERT_EQ(FS::LoadFile("loose.txt", p, n, owned), nullptr);
    // A non-null owned means that the bytes were allocated for the caller, who must free them with
    // delete[].
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(p), size_t(n)), "loose bytes");
    delete[] owned;

    ASSERT_EQ(FS::MountPack("Mem", "mem.opk", "create,scratch", 65536), nullptr);
    {
        // The block lives only in this scope, so it is released before the flush.
        BlockPtr b;
        ASSERT_EQ(FS::Open(b, "Mem/f", 0x0E), nullptr);
        ASSERT_EQ(b->SetSize(6), nullptr);
        ASSERT_EQ(b->Write(0, "inpack", 6), nullptr);
    }
    ASSERT_EQ(FS::Flush(), nullptr);
    ASSERT_EQ(FS::LoadFile("Mem/f", p, n, owned), nullptr);
    // Here p points into the pack, so it must not be freed.
    EXPECT_EQ(owned, nullptr); // the pack's own memory
    EXPECT_EQ(std::string(static_cast<const char*>(p), size_t(n)), "inpack");

    // The outputs still hold the pack's values from the call before, so the checks below prove
    // that a failed load resets them.
    EXPECT_NE(FS::LoadFile("missing", p, n, owned), nullptr);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(owned, nullptr);
}

TEST_F(UtilFixture, CopyFileWithEveryCompression)
{
    std::string text;
    for (int i = 0; text.size() < 200000; ++i)
        text += "row " + std::to_string(i) + " of the copied file\n";
    Put("src.txt", text);
    // Methods 2 and 3 both store LZ4 data, so the first four bytes do not tell them apart.
    const std::pair<int, const char*> cases[] = {{1, "ZLIB"}, {2, "LZ4 "}, {3, "LZ4 "}, {4, "ZSTD"}};
    for (auto& [nComp, szMagic] : cases)
    {
        const std::string dst = "c" + std::to_string(nComp) + ".bin";
        ASSERT_EQ(FS::CopyFile("src.txt", dst.c_str(), false, nComp, 3), nullptr) << nComp;
        const std::string stored = Native(dst);
        EXPECT_EQ(stored.substr(0, 4), szMagic);
        EXPECT_LT(stored.size(), text.size() / 2);
        const void* p;
        uint64_t n;
        uint8_t* owned;
        ASSERT_EQ(FS::LoadFile(dst.c_str(), p, n, owned), nullptr);
        // LoadFile gives the decoded contents, without being told how the file was compressed.
        EXPECT_EQ(std::string(static_cast<const char*>(p), size_t(n)), text) << nComp;
        delete[] owned;
        // Copying back plain decodes; a raw copy keeps the stored bytes.
        ASSERT_EQ(FS::CopyFile(dst.c_str(), "plain.txt", false, 0, 0), nullptr);
        EXPECT_EQ(Native("plain.txt"), text);
        ASSERT_EQ(FS::CopyFile(dst.c_str(), "raw.bin", true, 0, 0), nullptr);
        EXPECT_EQ(Native("raw.bin"), stored);
    }
    EXPECT_NE(FS::CopyFile("nope", "x", false, 0, 0), nullptr);

    // Hashes: the decoded contents unless raw; the empty text for a missing file.
    Put("abc.txt", "abc");
    EXPECT_EQ(FS::FileMD5("abc.txt", false), "900150983cd24fb0d6963f7d28e17f72");
    // A file of zero bytes still has a hash, which sets it apart from a missing file.
    Put("empty.txt", "");
    EXPECT_EQ(FS::FileMD5("empty.txt", false), "d41d8cd98f00b204e9800998ecf8427e");
    // c4.bin was left by the last pass of the loop above.
    EXPECT_EQ(FS::FileMD5("c4.bin", false), FS::FileMD5("src.txt", false));
    EXPECT_NE(FS::FileMD5("c4.bin", true), FS::FileMD5("src.txt", false));
    EXPECT_EQ(FS::FileMD5("nope", false), "");
    EXPECT_EQ(FS::FileMD5("", false), "");
}

TEST_F(UtilFixture, EnumerateMasksRecursionAndDeleteTree)
{
    // In a pack, so that the folder order is the order of creation.
    ASSERT_EQ(FS::MountPack("P", "p.opk", "create,scratch", 1 << 16), nullptr);
    ASSERT_EQ(FS::CreateDirectory("P/a/b"), nullptr);
    // "P/a/b" already exists at this point, so it comes before the files of "P/a" in the results.
    for (const char* f : {"P/a/b/c.txt", "P/a/d.txt", "P/a/e.lua", "P/a/b/g.lua"})
    {
        BlockPtr b;
        ASSERT_EQ(FS::Open(b, f, 0x0E), nullptr);
        ASSERT_EQ(b->SetSize(3), nullptr);
    }
    std::vector<std::string> names;
    std::vector<uint32_t> attrs;
    std::vector<uint64_t> sizes;
    FS::Enumerate(names, "P/a/", "*.txt", true, &attrs, &sizes, nullptr, nullptr);
    // The mask picks names but does not stop the descent: folder "b" does not match "*.txt", yet
    // its c.txt is found. Attributes and sizes get one entry for each name.
    EXPECT_EQ(names, (std::vector<std::string>{"P/a/b/c.txt", "P/a/d.txt"}));
    EXPECT_EQ(attrs.size(), 2u);
    EXPECT_EQ(sizes.size(), 2u);

    names.clear();
    FS::Enumerate(names, "P/a", "*", true, nullptr, nullptr, nullptr, nullptr);
    // A folder comes after its own contents, so deleting in this order would find each folder
    // already empty. The prefix gets its slash if it lacks one.
    EXPECT_EQ(names, (std::vector<std::string>{"P/a/b/c.txt", "P/a/b/g.lua", "P/a/b", "P/a/d.txt", "P/a/e.lua"}));
    names.clear();
    FS::Enumerate(names, "P/a", "*.LUA", false, nullptr, nullptr, nullptr, nullptr);
    // The mask ignores case, and without recursion g.lua in the subfolder is left out.
    EXPECT_EQ(names, std::vector<std::string>{"P/a/e.lua"});
    names.clear();
    // A missing folder is no error, just an empty result.
    EXPECT_EQ(FS::Enumerate(names, "P/missing", "*", true, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(names.empty());

    ASSERT_EQ(FS::DeleteFolderTree("P/a"), nullptr);
    EXPECT_FALSE(FS::Exists("P/a"));
}

TEST_F(UtilFixture, ReadTaskOnTheIOQueueAndBlockReader)
{
    std::string data(100000, '\0');
    // The value changes with the offset, so a read from a wrong place shows up: byte 0 is 0, byte
    // 1000 is 7000 mod 256 = 88.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    Put("big.bin", data);

    g_IOTaskQueue.StartThreads(1, 512 * 1024);
    // A size of 0 reads to the end of the file.
    FSReadTask whole("big.bin", 0, 0);
    FSReadTask part("big.bin", 1000, 500);
    FSReadTask missing("no/such/file", 0, 0);
    // Starts past the 100000 bytes of the file, which is a failure rather than an empty read.
    FSReadTask beyond("big.bin", 200000, 0);
    FSReadTask* tasks[] = {&whole, &part, &missing, &beyond};
    EXPECT_EQ(whole.GetState(), FSReadTask::StateCreated);
    for (FSReadTask* t : tasks)
        g_IOTaskQueue.Push(t);
    // The tasks are on the stack, so each must be finished before a failed ASSERT can leave the
    // function.
    for (FSReadTask* t : tasks)
        WaitForTask(t, true);
    ASSERT_EQ(whole.GetState(), FSReadTask::StateDone);
    EXPECT_EQ(std::string(static_cast<const char*>(whole.GetBuffer()), size_t(whole.GetSize())), data);
    ASSERT_EQ(part.GetState(), FSReadTask::StateDone);
    EXPECT_EQ(std::string(static_cast<const char*>(part.GetBuffer()), 500), data.substr(1000, 500));
    EXPECT_EQ(missing.GetState(), FSReadTask::StateFailed);
    EXPECT_EQ(beyond.GetState(), FSReadTask::StateFailed);
    g_IOTaskQueue.StartThreads(0, 0);
    g_IOTaskQueue.JoinRetiredThreads();

    BlockReader reader;
    ASSERT_EQ(reader.Open("big.bin"), nullptr);
    char buf[10];
    EXPECT_EQ(reader.Read(buf, 10), 10u);
    EXPECT_EQ(std::string(buf, 10), data.substr(0, 10));
    // Origin 2 counts from the end: the position becomes 99996, and the read of 10 gets the 4
    // bytes left.
    EXPECT_TRUE(reader.Seek(-4, 2));
    EXPECT_EQ(reader.Read(buf, 10), 4u);
    EXPECT_TRUE(reader.Seek(0, 2));
    EXPECT_EQ(reader.Read(buf, 10), 0u);
    // Origin 1 counts from the current position, here the end, so one byte further is refused. A
    // refused seek leaves the position where it was.
    EXPECT_FALSE(reader.Seek(1, 1));
    EXPECT_FALSE(reader.Seek(-1, 0));
    EXPECT_EQ(reader.GetPosition(), data.size());
    reader.Close();
    EXPECT_EQ(reader.Read(buf, 10), 0u);
    // A closed reader refuses even a seek to the start.
    EXPECT_FALSE(reader.Seek(0, 0));
    EXPECT_NE(reader.Open("missing"), nullptr);
}

} // namespace
