#include "Tamb/fs/fsMount.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"

using namespace Tamb;
namespace stdfs = std::filesystem;

namespace {

std::string ReadNative(const stdfs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteNative(const stdfs::path& p, const std::string& s)
{
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// The engine's file-system tree over a fresh native folder.
struct MountFixture : ::testing::Test
{
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = stdfs::path(KESH_BINARY_DIR) / "fs_mount_tests" / info->name();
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
    // A pack file on disk with the given files, optionally stored through an LZ4 page block.
    void MakePack(const char* szName, const std::vector<std::pair<std::string, std::string>>& files,
                  bool bCompressed = false)
    {
        BlockPtr mem;
        ASSERT_EQ(CreateMemBlock(mem, 4096), nullptr);
        {
            PoolPtr pool;
            ASSERT_EQ(CreateBlockPool(pool, mem), nullptr);
            FileSystemPtr fs;
            ASSERT_EQ(CreatePackFS(fs, pool), nullptr);
            for (auto& [path, data] : files)
            {
                const size_t nSlash = path.rfind('/');
                if (nSlash != std::string::npos)
                {
                    ASSERT_EQ(fs->CreateDirectory(path.substr(0, nSlash).c_str()), nullptr);
                }
                BlockPtr b;
                ASSERT_EQ(fs->Open(b, path.c_str(), 0x0E), nullptr);
                ASSERT_EQ(b->SetSize(data.size()), nullptr);
                ASSERT_EQ(b->Write(0, data.data(), data.size()), nullptr);
            }
            ASSERT_EQ(fs->Flush(), nullptr);
        }
        BlockPtr out = mem;
        if (bCompressed)
        {
            BlockPtr dst, page;
            ASSERT_EQ(CreateMemBlock(dst, 4096), nullptr);
            ASSERT_EQ(CreateLZ4Block(page, dst), nullptr);
            ASSERT_EQ(CopyBlock(mem, page), nullptr);
            page = nullptr;
            out = dst;
        }
        std::string bytes(static_cast<const char*>(out->GetData()), size_t(out->GetSize()));
        WriteNative(root / szName, bytes);
    }
    std::string Read(const char* szPath)
    {
        BlockPtr b;
        if (ErrorText e = FS::Open(b, szPath, 0x11))
            return std::string("<") + e + ">";
        std::string s(size_t(b->GetSize()), '\0');
        EXPECT_EQ(b->Read(0, s.data(), s.size()), nullptr);
        return s;
    }
    void Write(const char* szPath, const std::string& s)
    {
        BlockPtr b;
        ASSERT_EQ(FS::Open(b, szPath, 0x0E), nullptr) << szPath;
        ASSERT_EQ(b->SetSize(s.size()), nullptr);
        ASSERT_EQ(b->Write(0, s.data(), s.size()), nullptr);
    }
    stdfs::path root;
};

TEST_F(MountFixture, InMemoryInMultiFSOverridesLooseFiles)
{
    MakePack("Lua.opk", {{"init.lua", "from pack"}, {"lib/util.lua", "util"}});
    WriteNative(root / "init.lua", "loose");
    WriteNative(root / "other.lua", "only loose");
    ASSERT_EQ(FS::MountPack("Lua", "Lua.opk", "in_mem,in_multifs", 0), nullptr);
    EXPECT_TRUE(FS::IsMountedInMemory("Lua"));
    EXPECT_FALSE(FS::IsMountedInMemory("lua")); // names compare exactly
    EXPECT_EQ(Read("init.lua"), "from pack");
    EXPECT_EQ(Read("lib/util.lua"), "util");
    EXPECT_EQ(Read("other.lua"), "only loose");
    // The file was read whole: the pack's bytes are served from memory.
    const void* p = nullptr;
    uint64_t n = 0;
    ASSERT_EQ(FS::GetMemoryData("lib/util.lua", p, n), nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(p), size_t(n)), "util");
    stdfs::remove(root / "Lua.opk");
    EXPECT_EQ(Read("lib/util.lua"), "util");

    ASSERT_EQ(FS::Unmount("Lua"), nullptr);
    EXPECT_FALSE(FS::IsMountedInMemory("Lua"));
    EXPECT_EQ(Read("init.lua"), "loose");
    EXPECT_FALSE(FS::Exists("lib/util.lua"));
}

TEST_F(MountFixture, OpenedPackUnderANameIsOverriddenByLooseFiles)
{
    MakePack("Data.opk", {{"Data/a.txt", "pack a"}, {"Data/b.txt", "pack b"}});
    WriteNative(root / "Data/a.txt", "loose a");
    ASSERT_EQ(FS::MountPack("Data", "Data.opk", nullptr, 0), nullptr);
    EXPECT_FALSE(FS::IsMountedInMemory("Data"));
    // Mounted under its name in the second dispatch: Data/... reaches the pack's Data/... folder
    // only through the name, and loose files come first.
    EXPECT_EQ(Read("Data/Data/b.txt"), "pack b");
    EXPECT_EQ(Read("Data/a.txt"), "loose a");
    ASSERT_EQ(FS::Unmount("Data"), nullptr);
    EXPECT_FALSE(FS::Exists("Data/Data/b.txt"));
    EXPECT_STREQ(FS::Unmount("Data"), "Path Not Found");
}

TEST_F(MountFixture, CreatedInMemoryIsWrittenAtUnmount)
{
    for (bool bCompress : {false, true})
    {
        SCOPED_TRACE(bCompress ? "compress" : "plain");
        const char* szOptions = bCompress ? "create,compress" : "create";
        ASSERT_EQ(FS::MountPack("Save", "save.opk", szOptions, 1 << 20), nullptr);
        EXPECT_TRUE(FS::IsMountedInMemory("Save"));
        ASSERT_EQ(FS::CreateDirectory("Save/slot1"), nullptr);
        for (int i = 0; i < 20; ++i)
            Write(("Save/slot1/f" + std::to_string(i)).c_str(), std::string(size_t(100 + i * 50), char('a' + i)));
        EXPECT_FALSE(stdfs::exists(root / "save.opk")); // nothing written before the unmount
        // Unmounted without any flush: the pack's folders and tables must reach the file.
        ASSERT_EQ(FS::Unmount("Save"), nullptr);
        ASSERT_TRUE(stdfs::exists(root / "save.opk"));
        const std::string bytes = ReadNative(root / "save.opk");
        EXPECT_EQ(bytes.substr(0, 4), bCompress ? "LZ4 " : "BPUL");

        // Opened again: a compressed pack decodes by itself.
        ASSERT_EQ(FS::MountPack("Save", "save.opk", "in_mem", 0), nullptr);
        for (int i = 0; i < 20; ++i)
        {
            EXPECT_EQ(Read(("Save/slot1/f" + std::to_string(i)).c_str()), std::string(size_t(100 + i * 50), char('a' + i)));
        }
        ASSERT_EQ(FS::Unmount("Save"), nullptr);
        stdfs::remove(root / "save.opk");
    }
}

TEST_F(MountFixture, ScratchPackIsNeverWritten)
{
    ASSERT_EQ(FS::MountPack("Tmp", "tmp.opk", "create,scratch", 65536), nullptr);
    Write("Tmp/x", "scratch data");
    EXPECT_EQ(Read("Tmp/x"), "scratch data");
    ASSERT_EQ(FS::Unmount("Tmp"), nullptr);
    EXPECT_FALSE(stdfs::exists(root / "tmp.opk"));
}

TEST_F(MountFixture, CreatedOnDiskAndCompressedOpen)
{
    ASSERT_EQ(FS::MountPack("Cache", "cache.opk", "create,compress", 0), nullptr);
    Write("Cache/shader.bin", std::string(50000, 's'));
    ASSERT_EQ(FS::Unmount("Cache"), nullptr); // the last reference: the pack flushes into its file
    EXPECT_EQ(ReadNative(root / "cache.opk").substr(0, 4), "LZ4 ");
    EXPECT_LT(stdfs::file_size(root / "cache.opk"), 50000u);

    // "compress" with "in_mem": memory keeps the compressed bytes, decoded on access.
    ASSERT_EQ(FS::MountPack("Cache", "cache.opk", "compress,in_mem", 0), nullptr);
    EXPECT_EQ(Read("Cache/shader.bin"), std::string(50000, 's'));
    const void* p = nullptr;
    uint64_t n = 0;
    EXPECT_NE(FS::GetMemoryData("Cache/shader.bin", p, n), nullptr); // not contiguous in memory
    ASSERT_EQ(FS::Unmount("Cache"), nullptr);

    // Without "compress" the compressed file is decoded while it is read into memory.
    ASSERT_EQ(FS::MountPack("Cache", "cache.opk", "in_mem", 0), nullptr);
    ASSERT_EQ(FS::GetMemoryData("Cache/shader.bin", p, n), nullptr);
    EXPECT_EQ(n, 50000u);
    ASSERT_EQ(FS::Unmount("Cache"), nullptr);
}

TEST_F(MountFixture, MountErrors)
{
    MakePack("p.opk", {{"f", std::string(3000, 'x')}});
    EXPECT_STREQ(FS::MountPack("P", "p.opk", "in_mem", 100), "Block Error"); // smaller than the file
    EXPECT_STREQ(FS::MountPack("P", "missing.opk", nullptr, 0), "Path Not Found"); // no member has it
    WriteNative(root / "junk.opk", "not a pack at all");
    EXPECT_STREQ(FS::MountPack("J", "junk.opk", "in_mem", 0), "Invalid Format");
    EXPECT_FALSE(FS::IsMountedInMemory("J"));
    EXPECT_STREQ(FS::Unmount("P"), "Path Not Found");

    // One in-memory mount per non-empty name.
    ASSERT_EQ(FS::MountPack("Mem", "p.opk", "in_mem", 0), nullptr);
    EXPECT_STREQ(FS::MountPack("Mem", "p.opk", "in_mem", 0), "File System Error");
    EXPECT_TRUE(FS::IsMountedInMemory("Mem"));
    EXPECT_EQ(Read("Mem/f"), std::string(3000, 'x'));
}

// Memory data asked for with a holder stays readable after its pack is unmounted and after the
// mount targets go; bytes that are not held in memory give no holder.
TEST_F(MountFixture, HeldMemoryDataOutlivesItsMount)
{
    MakePack("p.opk", {{"Data/f.bin", std::string(5000, 'p')}});
    WriteNative(root / "loose.bin", "loose bytes");
    for (const bool bReleaseAll : {false, true})
    {
        SCOPED_TRACE(bReleaseAll ? "release the mount targets" : "unmount");
        ASSERT_EQ(FS::MountPack("P", "p.opk", "in_mem", 0), nullptr);
        const void* p = nullptr;
        uint64_t n = 0;
        BlockPtr holder;
        ASSERT_EQ(FS::GetMemoryData("P/Data/f.bin", p, n, holder), nullptr);
        ASSERT_TRUE(holder);
        ASSERT_EQ(n, 5000u);
        if (bReleaseAll)
            FS::ReleaseMountTargets();
        else
            ASSERT_EQ(FS::Unmount("P"), nullptr);
        EXPECT_FALSE(FS::Exists("P/Data/f.bin"));
        EXPECT_EQ(std::string(static_cast<const char*>(p), size_t(n)), std::string(5000, 'p'));
        holder = nullptr;
        if (bReleaseAll)
            ASSERT_EQ(FS::BuildFileSystemTree((root.string() + "/").c_str()), nullptr);
    }
    const void* p = nullptr;
    uint64_t n = 0;
    BlockPtr holder;
    EXPECT_NE(FS::GetMemoryData("loose.bin", p, n, holder), nullptr);
    EXPECT_FALSE(holder);
    EXPECT_EQ(p, nullptr);
}

TEST_F(MountFixture, SeveralNamelessInMemoryPacksMountAndServe)
{
    // Nameless packs keep no record: their memory lives with the block that holds it.
    MakePack("a.opk", {{"Data/a.txt", "from a"}});
    MakePack("b.opk", {{"Data/b.txt", "from b"}});
    MakePack("c.opk", {{"Data/a.txt", "from c"}});
    ASSERT_EQ(FS::MountPack("", "a.opk", "in_mem,in_multifs", 0), nullptr);
    ASSERT_EQ(FS::MountPack("", "b.opk", "in_mem,in_multifs", 0), nullptr);
    ASSERT_EQ(FS::MountPack(nullptr, "c.opk", "in_mem,in_multifs", 0), nullptr);
    EXPECT_FALSE(FS::IsMountedInMemory(""));
    // The pack files may go: memory holds them.
    stdfs::remove(root / "a.opk");
    stdfs::remove(root / "b.opk");
    stdfs::remove(root / "c.opk");
    EXPECT_EQ(Read("Data/b.txt"), "from b");
    // The latest pack added in_multifs is searched first.
    EXPECT_EQ(Read("Data/a.txt"), "from c");
}

TEST_F(MountFixture, UnmountingANativeFolderNameKeepsTheNativeFS)
{
    stdfs::create_directories(root / "Shaders");
    WriteNative(root / "Shaders/a.hlsl", "loose shader");
    MakePack("shaders.opk", {{"Shaders/b.hlsl", "packed shader"}});
    ASSERT_EQ(FS::MountPack("ShaderPack", "shaders.opk", "in_multifs", 0), nullptr);
    EXPECT_EQ(Read("Shaders/b.hlsl"), "packed shader");

    // The name is a folder of the native file system and of the pack: only the pack goes.
    ASSERT_EQ(FS::Unmount("Shaders"), nullptr);
    EXPECT_FALSE(FS::Exists("Shaders/b.hlsl"));
    EXPECT_EQ(Read("Shaders/a.hlsl"), "loose shader");
    // Nothing else holds it: refused, and the native file system still serves and takes files.
    EXPECT_STREQ(FS::Unmount("Shaders"), "Path Not Found");
    EXPECT_EQ(Read("Shaders/a.hlsl"), "loose shader");
    Write("Shaders/new.hlsl", "created");
    EXPECT_EQ(ReadNative(root / "Shaders/new.hlsl"), "created");
}

TEST_F(MountFixture, MemoryOutlivesTheMountWhileFilesAreOpen)
{
    ASSERT_EQ(FS::MountPack("Mem", "mem.opk", "create,scratch", 65536), nullptr);
    Write("Mem/f", "still readable");
    BlockPtr open;
    ASSERT_EQ(FS::Open(open, "Mem/f", 0x11), nullptr);
    ASSERT_EQ(FS::Unmount("Mem"), nullptr);
    EXPECT_FALSE(FS::Exists("Mem/f"));
    std::string s(size_t(open->GetSize()), '\0');
    ASSERT_EQ(open->Read(0, s.data(), s.size()), nullptr);
    EXPECT_EQ(s, "still readable");
}

TEST_F(MountFixture, MountFolderAndNativeRemoval)
{
    WriteNative(root / "assets/tex/a.png", "png");
    WriteNative(root / "file.txt", "text");
    ASSERT_EQ(FS::MountFolder("Textures", "assets/tex", FS::MountIntoNative), nullptr);
    EXPECT_EQ(Read("Textures/a.png"), "png");
    ASSERT_EQ(FS::MountFolder("NotAFolder", "file.txt", FS::MountIntoMulti), nullptr);
    EXPECT_FALSE(FS::Exists("NotAFolder"));
    EXPECT_STREQ(FS::MountFolder("Missing", "no/such", FS::MountIntoMulti), "Path Not Found");

    ASSERT_EQ(FS::UnmountNativeFS(), nullptr);
    BlockPtr b;
    EXPECT_STREQ(FS::Open(b, "new.txt", 0x0E), "Access Denied");
    EXPECT_FALSE(FS::Exists("file.txt"));
}

} // namespace

TEST_F(MountFixture, FolderMountsThatLeadBackIntoThemselvesResolvePastThemselves)
{
    WriteNative(root / "data/sub/hello.txt", "hello");
    WriteNative(root / "b/x.txt", "in b");
    // "Data" mounted as the main dispatch's own "data/": mount prefixes ignore case, so the
    // translated path names the mount again. It resolves through the next mount instead.
    ASSERT_EQ(FS::MountFolder("Data", "data/", FS::MountIntoMainDispatch), nullptr);
    EXPECT_EQ(Read("Data/sub/hello.txt"), "hello");
    EXPECT_TRUE(FS::Exists("Data/sub"));
    // Mounting again over the same name asks the attributes through the first mount.
    ASSERT_EQ(FS::MountFolder("Data", "data/", FS::MountIntoMainDispatch), nullptr);
    // A cycle of two mounts ends in the multi file system as well: "A/x.txt" goes to "b/x.txt",
    // which "B" takes to "a/x.txt", which passes over "A" to the native "a/x.txt" (none);
    // "B/x.txt" ends, the same way, at the native "b/x.txt".
    ASSERT_EQ(FS::MountFolder("A", "b/", FS::MountIntoMainDispatch), nullptr);
    ASSERT_EQ(FS::MountFolder("B", "a/", FS::MountIntoMainDispatch), nullptr);
    EXPECT_EQ(Read("A/x.txt"), "<Path Not Found>");
    EXPECT_EQ(Read("B/x.txt"), "in b");

    // Each such mount holds the dispatch that holds it; releasing the tree breaks the cycle.
    FS::DispatchFSPtr main = FS::GetMainDispatch();
    FS::ReleaseMountTargets();
    FS::SetRoot(nullptr);
    EXPECT_EQ(main->GetRefCount(), 1u);
}
