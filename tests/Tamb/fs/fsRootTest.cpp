#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>

#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "fs/fsTestUtil.h"

using namespace Tamb;

namespace {

// Writes a page-compressed file of that codec through the engine's own writer.
std::vector<uint8_t> Compressed(uint32_t uMagic, const std::vector<uint8_t>& data)
{
    BlockPtr inner, page;
    CreateMemBlock(inner, 4096);
    if (uMagic == kZlibBlockMagic)
        CreateZlibBlock(page, inner);
    else if (uMagic == kLZ4BlockMagic)
        CreateLZ4HCBlock(page, inner);
    else
        CreateZstdBlock(page, inner, 5);
    EXPECT_EQ(page->SetSize(data.size()), nullptr);
    EXPECT_EQ(page->Write(0, data.data(), data.size()), nullptr);
    EXPECT_EQ(page->Flush(), nullptr);
    page.Reset();
    return fstest::BlockBytes(inner.Get());
}

// The root API over a native folder, with the codecs registered as the application does.
struct RootFixture : ::testing::Test
{
    fstest::TempDir dir;
    void SetUp() override
    {
        FileSystemPtr fs;
        CreateWinFS(fs, dir.Root().c_str());
        FS::SetRoot(fs);
        FS::ClearCodecs();
        RegisterPageCodecs();
    }
    void TearDown() override
    {
        FS::ClearCodecs();
        FS::SetRoot(nullptr);
    }
};

// A file system holding its files in memory, for GetMemoryData.
class MemFS : public IFileSystem
{
public:
    std::map<std::string, std::vector<uint8_t>> files;
    ErrorText Open(BlockPtr& out, const char* p, uint32_t) override
    {
        auto it = files.find(p);
        if (it == files.end())
            return errFileNotFound;
        return CreateStaticMemBlock(out, it->second.data(), it->second.size());
    }
    bool Exists(const char* p) override { return files.count(p) != 0; }
    uint64_t GetSize(const char* p) override { return Exists(p) ? files[p].size() : 0; }
    ErrorText Delete(const char*) override { return errWriteProtect; }
    ErrorText Rename(const char*, const char*) override { return errWriteProtect; }
    ErrorText GetAttributes(uint32_t& a, const char*) override { a = 0; return nullptr; }
    ErrorText SetAttributes(const char*, uint32_t, uint32_t) override { return errWriteProtect; }
    ErrorText CreateDirectory(const char*) override { return errWriteProtect; }
    ErrorText GetMemoryData(const char* p, const void*& d, uint64_t& n) override
    {
        auto it = files.find(p);
        if (it == files.end())
            return errFileNotFound;
        d = it->second.data();
        n = it->second.size();
        return nullptr;
    }
    ErrorText Flush() override { return nullptr; }
    FileSystemPtr& GetInnerFS(FileSystemPtr& out) override { out = nullptr; return out; }
    void Reserved() override {}
    ErrorText Enumerate(std::vector<std::string>&, const char*, std::vector<uint32_t>*, std::vector<uint64_t>*,
                        std::vector<uint32_t>*, std::vector<uint32_t>*) override
    {
        return nullptr;
    }
};

ErrorText FailingOpener(BlockPtr& out, BlockPtr)
{
    out = nullptr;
    return errInvalidFormat;
}

} // namespace

TEST_F(RootFixture, OpensPageCompressedFilesTransparently)
{
    const auto data = fstest::TextBytes(400000, 9);
    const struct { uint32_t magic; const char* name; } kFiles[] = {
        {kZlibBlockMagic, "z.bin"}, {kLZ4BlockMagic, "l.bin"}, {kZstdBlockMagic, "s.bin"}};
    for (const auto& f : kFiles)
    {
        const auto stored = Compressed(f.magic, data);
        fstest::WriteFileBytes(dir / f.name, stored);
        BlockPtr b;
        ASSERT_EQ(FS::Open(b, f.name, 0x31), nullptr) << f.name;
        EXPECT_EQ(fstest::BlockBytes(b.Get()), data) << f.name;
        EXPECT_EQ(FS::GetFileSize(f.name, false), data.size());
        EXPECT_EQ(FS::GetFileSize(f.name, true), stored.size());
        // Raw ("r~") or any write access gives the stored bytes.
        for (uint32_t uFlags : {0x71u, 0x33u, 0x51u})
        {
            b.Reset(); // a reader that shares no writing would keep the writers out
            ASSERT_EQ(FS::Open(b, f.name, uFlags), nullptr) << std::hex << uFlags;
            EXPECT_EQ(fstest::BlockBytes(b.Get()), stored) << std::hex << uFlags;
        }
    }
    // Without codecs the stored bytes come back and the size is the stored size.
    FS::ClearCodecs();
    BlockPtr b;
    ASSERT_EQ(FS::Open(b, "s.bin", 0x11), nullptr);
    EXPECT_EQ(fstest::BlockBytes(b.Get()), fstest::ReadFileBytes(dir / "s.bin"));
    EXPECT_EQ(FS::GetFileSize("s.bin", false), fstest::ReadFileBytes(dir / "s.bin").size());
}

TEST_F(RootFixture, DamagedCompressedFileFailsToOpen)
{
    // Begins with a registered magic but is no page block: opening must not pass the stored bytes
    // off as the contents.
    fstest::WriteFileText(dir / "bad.bin", "ZLIB this is not a page-compressed file at all");
    BlockPtr b;
    EXPECT_STREQ(FS::Open(b, "bad.bin", 0x11), "Invalid Format");
    EXPECT_FALSE(b);
    EXPECT_EQ(FS::GetFileSize("bad.bin", false), 0u);
    EXPECT_EQ(FS::GetFileSize("bad.bin", true), 46u);
    ASSERT_EQ(FS::Open(b, "bad.bin", 0x51), nullptr);
    EXPECT_EQ(b->GetSize(), 46u);
    // Too short to carry a magic: never decoded.
    fstest::WriteFileText(dir / "short.bin", "ZLI");
    ASSERT_EQ(FS::Open(b, "short.bin", 0x11), nullptr);
    EXPECT_EQ(b->GetSize(), 3u);
    // Called directly, the wrapper returns the codec's error.
    BlockPtr raw, out;
    ASSERT_EQ(FS::Open(raw, "bad.bin", 0x51), nullptr);
    EXPECT_STREQ(FS::WrapCodecBlock(raw, out), "Invalid Format");
    // A plain file is handed through as itself.
    fstest::WriteFileText(dir / "plain.txt", "plain text");
    ASSERT_EQ(FS::Open(raw, "plain.txt", 0x51), nullptr);
    EXPECT_EQ(FS::WrapCodecBlock(raw, out), nullptr);
    EXPECT_EQ(out.Get(), raw.Get());
}

TEST_F(RootFixture, ForwardsAndChecksArguments)
{
    EXPECT_FALSE(FS::Exists(""));
    EXPECT_FALSE(FS::Exists(nullptr));
    EXPECT_EQ(FS::CreateDirectory("d/e"), nullptr);
    EXPECT_TRUE(FS::Exists("d/e"));
    uint32_t a = 0;
    EXPECT_EQ(FS::GetAttributes(a, "d"), nullptr);
    EXPECT_EQ(a, FS::faDirectory);
    fstest::WriteFileText(dir / "d/f", "x");
    EXPECT_EQ(FS::Rename("d/f", "d/g"), nullptr);
    EXPECT_EQ(FS::SetModificationTimestamp("d/g", 12345), nullptr);
    uint32_t t = 0;
    EXPECT_EQ(FS::GetModificationTimestamp("d/g", t), nullptr);
    EXPECT_EQ(t, 12345u);
    std::vector<std::string> names;
    EXPECT_EQ(FS::EnumerateRaw(names, "d", nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(FS::Delete("d/g"), nullptr);
    EXPECT_STREQ(FS::Delete("d/g"), "File Not Found");
    EXPECT_EQ(FS::Flush(), nullptr);
    FileSystemPtr root;
    EXPECT_EQ(FS::GetRoot(root).Get(), FS::g_pRoot.Get());
}

TEST_F(RootFixture, CodecRegistry)
{
    EXPECT_EQ(FS::FindCodec(kZlibBlockMagic), 0);
    EXPECT_EQ(FS::FindCodec(kLZ4BlockMagic), 1);
    EXPECT_EQ(FS::FindCodec(kZstdBlockMagic), 2);
    EXPECT_EQ(FS::FindCodec(0x12345678), -1);
    // Registering again replaces the opener in place.
    FS::RegisterCodec(kZlibBlockMagic, &FailingOpener);
    EXPECT_EQ(FS::FindCodec(kZlibBlockMagic), 0);
    fstest::WriteFileBytes(dir / "z.bin", Compressed(kZlibBlockMagic, {1, 2, 3}));
    BlockPtr b;
    EXPECT_STREQ(FS::Open(b, "z.bin", 0x11), "Invalid Format");
    // Five at most; a sixth is dropped.
    FS::RegisterCodec(0x11111111, &FailingOpener);
    FS::RegisterCodec(0x22222222, &FailingOpener);
    FS::RegisterCodec(0x33333333, &FailingOpener);
    EXPECT_EQ(FS::FindCodec(0x22222222), 4);
    EXPECT_EQ(FS::FindCodec(0x33333333), -1);
}

TEST(RootMemory, CompressedInMemoryIsRefused)
{
    RefPtr<MemFS> mem(new MemFS);
    const std::string z = "ZSTD....";
    mem->files["c.bin"] = std::vector<uint8_t>(z.begin(), z.end());
    mem->files["p.bin"] = {'p', 'l', 'a', 'i', 'n'};
    FS::SetRoot(FileSystemPtr(mem.Get()));
    FS::ClearCodecs();
    RegisterPageCodecs();
    const void* p = nullptr;
    uint64_t n = 0;
    EXPECT_STREQ(FS::GetMemoryData("c.bin", p, n), "File is compressed in mem");
    EXPECT_EQ(p, mem->files["c.bin"].data());
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(FS::GetMemoryData("p.bin", p, n), nullptr);
    EXPECT_EQ(n, 5u);
    FS::ClearCodecs();
    FS::SetRoot(nullptr);
}

TEST(RootLock, NativeOpenReleasesEveryLevelOfTheLock)
{
    // Opening a named pipe for reading blocks until a writer comes. The opener holds the
    // file-system lock twice; the writer can only come once it has taken that lock itself.
    fstest::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    FileSystemPtr fs;
    CreateWinFS(fs, dir.Root().c_str());
    std::atomic<bool> bWriterHadLock{false}, bOpenerHolds{false};
    std::thread writer([&] {
        while (!bOpenerHolds)
            std::this_thread::yield();
        FS::ScopedLock lock; // blocks until the opener releases every level
        bWriterHadLock = true;
        const int fd = open((dir / "pipe").c_str(), O_WRONLY);
        if (fd >= 0)
            close(fd);
    });
    {
        FS::ScopedLock outer;
        FS::ScopedLock inner;
        bOpenerHolds = true;
        BlockPtr b;
        EXPECT_EQ(fs->Open(b, "pipe", 0x11), nullptr);
        EXPECT_TRUE(FS::g_pLock->IsHeldByMe());
        EXPECT_EQ(FS::g_pLock->ReleaseAll(), 2u);
        FS::g_pLock->Restore(2);
    }
    writer.join();
    EXPECT_TRUE(bWriterHadLock);
}
