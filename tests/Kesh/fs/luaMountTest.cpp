// The script mount and command-line functions over the engine's file-system tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Tamb/base/tbOS.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"
#include "luaStateFixture.h"

namespace stdfs = std::filesystem;
using namespace Tamb;

namespace {

// Gives each test a folder of its own with data/sub/hello.txt in it and a file-system tree rooted
// there. Tests call the script functions through Run, which returns the results as text joined by
// commas, and then check the effect by reading files through FS.
class LuaMountTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after the running test, so tests do not share files. What an earlier run left is
        // removed first, since a leftover file could make a lookup succeed wrongly.
        m_Root = stdfs::path(KESH_BINARY_DIR) / "lua_mount_tests" / info->name();
        stdfs::remove_all(m_Root);
        stdfs::create_directories(m_Root / "data" / "sub");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the tree is built over it.
        std::ofstream(m_Root / "data" / "sub" / "hello.txt", std::ios::binary) << "hello";
        ASSERT_EQ(FS::BuildFileSystemTree((m_Root.string() + "/").c_str()), nullptr);
        // The command line belongs to the whole process, so it is kept here and put back in
        // TearDown.
        m_sSavedLine = Tamb::GetAppCommandLine();
    }
    void TearDown() override
    {
        Tamb::SetAppCommandLineText(m_sSavedLine.c_str());
        // The word list is made from the text, so restoring the text alone would leave the words
        // of the last test in place.
        Tamb::SplitCommandLine();
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        FS::ClearCodecs();
        LuaStateTest::TearDown();
    }
    // Returns the content of a file, or the error text in angle brackets, so one comparison can
    // expect either: "hello" or "<Path Not Found>".
    std::string Read(const char* szPath)
    {
        BlockPtr b;
        if (ErrorText e = FS::Open(b, szPath, 0x11))
            return std::string("<") + e + ">";
        std::string s(size_t(b->GetSize()), '\0');
        EXPECT_EQ(b->Read(0, s.data(), s.size()), nullptr);
        return s;
    }
    // Takes the gathered script errors and returns the text if there is exactly one. Otherwise it
    // returns a count such as "<0 reports>", which fails the caller's search and shows why.
    std::string OneReport()
    {
        const std::vector<std::string> e = TakeLuaErrors();
        return e.size() == 1 ? e[0] : "<" + std::to_string(e.size()) + " reports>";
    }

    stdfs::path m_Root;
    std::string m_sSavedLine;
};

TEST_F(LuaMountTest, MountFolderNeedsAFolderPathEndingInASlash)
{
    // A missing slash is told twice, as the returned text and as a reported script error, and
    // nothing gets mounted.
    EXPECT_EQ(Run("return MountFolder('Stuff', 'data')"), "Malformed path");
    EXPECT_NE(OneReport().find("Kesh::l_MountFolder: pchPath && pchPath[ strlen(pchPath)-1 ] == '/'"), std::string::npos);
    EXPECT_EQ(Read("Stuff/sub/hello.txt"), "<Path Not Found>");

    // These functions return an error text or false, so "false" means that the mount succeeded.
    EXPECT_EQ(Run("return MountFolder('Stuff', 'data/')"), "false");
    EXPECT_EQ(Read("Stuff/sub/hello.txt"), "hello");
    // Other kinds: the native file system, the multi file system, an unknown word.
    EXPECT_EQ(Run("return MountFolder('N', 'data/sub/', 'nativefs'), MountFolder('M', 'data/', 'multifs'),"
                  " MountFolder('D', 'data/', 'whatever')"),
              "false,false,false");
    // N is mounted on data/sub/ and so has the file at its top, while M and D are mounted on data/
    // and keep the "sub" level. D also shows that an unknown kind still mounts the folder.
    EXPECT_EQ(Read("N/hello.txt"), "hello");
    EXPECT_EQ(Read("M/sub/hello.txt"), "hello");
    EXPECT_EQ(Read("D/sub/hello.txt"), "hello");
    // A folder that is not there is an error text; a file mounts nothing and succeeds.
    EXPECT_EQ(Run("return MountFolder('X', 'missing/')"), "Path Not Found");
    // Lua evaluates the calls from left to right: the first removes the mount and the second finds
    // none.
    EXPECT_EQ(Run("return Unmount('Stuff'), Unmount('Stuff')"), "false,Path Not Found");
    EXPECT_EQ(Read("Stuff/sub/hello.txt"), "<Path Not Found>");
}

TEST_F(LuaMountTest, DataMountedAsItsOwnFolderServesItsFiles)
{
    EXPECT_EQ(Run("return MountFolder('Data', 'data')"), "Malformed path");
    EXPECT_NE(OneReport().find("Kesh::l_MountFolder: "), std::string::npos);
    // The mount name differs from the folder it shows in letter case alone.
    EXPECT_EQ(Run("return MountFolder('Data', 'data/')"), "false");
    EXPECT_EQ(Read("Data/sub/hello.txt"), "hello");
    // The same mount again, now with "Data" already in place: the path must still lead to the real
    // folder.
    EXPECT_EQ(Run("return MountFolder('Data', 'data/')"), "false");
    EXPECT_EQ(Read("Data/sub/hello.txt"), "hello");
}

TEST_F(LuaMountTest, BadArgumentsAreReportedAndGiveNil)
{
    // Covers missing, surplus and wrongly typed arguments, and a negative size for the memory
    // pack.
    const struct
    {
        const char* szCode;
        const char* szName;
    } cases[] = {
        {"return MountFolder('Stuff')", "Kesh::l_MountFolder"},
        {"return MountFolder('Stuff', 5)", "Kesh::l_MountFolder"},
        {"return MountFolder('Stuff', 'data/', 1)", "Kesh::l_MountFolder"},
        {"return MountPack('P')", "Kesh::l_MountPack"},
        {"return MountPack('P', 'p.opk', 'in_mem', 'big')", "Kesh::l_MountPack"},
        {"return MountMemoryFS('M')", "Kesh::l_MountMemoryFS"},
        {"return MountMemoryFS('M', -1)", "Kesh::l_MountMemoryFS"},
        {"return Unmount()", "Kesh::l_Unmount"},
        {"return Unmount('a', 'b')", "Kesh::l_Unmount"},
        {"return TestAppCmdParam()", "Kesh::l_TestAppCmdParam"},
        {"return TestAppCmdParam({})", "Kesh::l_TestAppCmdParam"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szCode);
        // Bad arguments give nil, which a script can tell from the false of a success.
        EXPECT_EQ(Run(c.szCode), "nil");
        // OneReport also empties the error list, so the next case starts from none.
        EXPECT_NE(OneReport().find(std::string(c.szName) + ": "), std::string::npos);
    }
    // The query is lenient: a missing argument or a number is answered with false.
    EXPECT_EQ(Run("return IsMountedInMemory(), IsMountedInMemory(5)"), "false,false");
}

TEST_F(LuaMountTest, PacksAndMemoryPacks)
{
    // A pack file made with the engine's own writers.
    {
        // The pack is first built in a memory block: a block pool on the block, then a pack file
        // system on the pool.
        BlockPtr mem;
        ASSERT_EQ(CreateMemBlock(mem, 4096), nullptr);
        PoolPtr pool;
        ASSERT_EQ(CreateBlockPool(pool, mem), nullptr);
        FileSystemPtr fs;
        ASSERT_EQ(CreatePackFS(fs, pool), nullptr);
        BlockPtr b;
        ASSERT_EQ(fs->Open(b, "inside.txt", 0x0E), nullptr);
        ASSERT_EQ(b->SetSize(6), nullptr);
        ASSERT_EQ(b->Write(0, "packed", 6), nullptr);
        b = nullptr;
        // Flush has to come before the copy below, because the bytes in mem must be the finished
        // pack when they go to p.opk.
        ASSERT_EQ(fs->Flush(), nullptr);
        BlockPtr file;
        ASSERT_EQ(FS::Open(file, "p.opk", 0x0E), nullptr);
        ASSERT_EQ(CopyBlock(mem, file), nullptr);
    }
    // The scope above has released its handle on p.opk by now. The second call runs after the
    // mount and so sees it.
    EXPECT_EQ(Run("return MountPack('P', 'p.opk', 'in_mem'), IsMountedInMemory('P')"), "false,true");
    EXPECT_EQ(Read("P/inside.txt"), "packed");
    EXPECT_EQ(Run("return MountPack('Q', 'missing.opk')"), "Path Not Found");
    // Unmounting also removes the note that P was held in memory.
    EXPECT_EQ(Run("return Unmount('P'), IsMountedInMemory('P')"), "false,false");

    // A memory pack: mounted, writable, never remembered as an in-memory mount.
    EXPECT_EQ(Run("return select('#', MountMemoryFS('Shots', 1 << 20))"), "0");
    EXPECT_EQ(Run("return IsMountedInMemory('Shots')"), "false");
    {
        BlockPtr b;
        // The new file is made through the root path, which shows that the mounted memory pack
        // takes writes. The scope releases the block before the file is read back.
        ASSERT_EQ(FS::Open(b, "Shots/a.bin", 0x0E), nullptr);
        ASSERT_EQ(b->SetSize(4), nullptr);
        ASSERT_EQ(b->Write(0, "shot", 4), nullptr);
    }
    EXPECT_EQ(Read("Shots/a.bin"), "shot");
    EXPECT_EQ(Run("return Unmount('Shots')"), "false");
    EXPECT_EQ(Run("return Unmount('NeverMounted')"), "Path Not Found");

    // Without the native file system no new file can be made through the root.
    EXPECT_EQ(Run("return select('#', UnmountNativeFS())"), "0");
    BlockPtr b;
    // The exact error is left open; what counts is that the open fails.
    EXPECT_NE(FS::Open(b, "new.txt", 0x0E), nullptr);
}

TEST_F(LuaMountTest, CommandLine)
{
    const char* argv[] = {"ostra", "-SAFE", "-map", "My Map", "safe2"};
    Tamb::SetAppCommandLine(5, argv);
    Tamb::SplitCommandLine();
    // The program name is dropped, so five arguments give four words, and the argument containing
    // a blank gets quotes.
    EXPECT_EQ(std::string(Tamb::GetAppCommandLine()), "-SAFE -map \"My Map\" safe2");
    ASSERT_EQ(Tamb::GetCommandLineWordCount(), 4);
    EXPECT_STREQ(Tamb::GetCommandLineWord(2), "\"My Map\"");
    EXPECT_EQ(Run("return GetAppCmdLine()"), "-SAFE -map \"My Map\" safe2");
    // A parameter is named without its dash and in any letter case, but the word on the command
    // line must start with a dash. That is why "safe2" and "My Map" give false.
    EXPECT_EQ(Run("return TestAppCmdParam('safe'), TestAppCmdParam('SaFe'), TestAppCmdParam('MAP'),"
                  " TestAppCmdParam('safe2'), TestAppCmdParam('My Map')"),
              "true,true,true,false,false");
    // Words are cut at blanks outside quotes; a quoted word keeps its quotes.
    Tamb::SetAppCommandLineText("safe  \"-x y\"d  \"\" -e");
    // The text gives four words: safe, "-x y"d, an empty pair of quotes, and -e. The second starts
    // with a quote instead of a dash, so "-e" is the one that counts as a parameter.
    Tamb::SplitCommandLine();
    EXPECT_EQ(Run("return TestAppCmdParam('safe'), TestAppCmdParam('x y'), TestAppCmdParam('e')"), "false,false,true");
    // Splitting leaves the text as it was, double blanks included.
    EXPECT_EQ(Run("return GetAppCmdLine()"), "safe  \"-x y\"d  \"\" -e");
}

} // namespace
