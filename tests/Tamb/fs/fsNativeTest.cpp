#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Tamb/fs/fsNative.h"
#include "fs/fsTestUtil.h"

using namespace Tamb;

namespace {

struct NativeFixture : ::testing::Test
{
    fstest::TempDir dir;
    FileSystemPtr fs;
    void SetUp() override { ASSERT_EQ(CreateWinFS(fs, dir.Root().c_str()), nullptr); }
};

std::string Check(const char* szPath, ErrorText& e)
{
    std::string s;
    CWinFS::CheckPath(s, szPath, e);
    return s;
}

} // namespace

TEST(NativePath, CheckPathTable)
{
    struct Case { const char* in; const char* out; const char* err; };
    const Case cases[] = {
        {"", "", nullptr},
        {"C:/data/file.txt", "C:\\data\\file.txt", nullptr},
        {"./a/b", ".\\a\\b", nullptr},
        {"../a", "..\\a", nullptr},
        {"/a", "\\a", nullptr},
        {"a//b/", "a\\\\b\\", nullptr},
        {"\\a", "", "Invalid Char"},
        {"a/b:c", "", "Invalid Char"},
        {"a/b*", "", "Invalid Char"},
        {"a/q\"x", "", "Invalid Char"},
        {"a/name.", "", "Ends With Dot"},
        {"a./b", "a.\\b", nullptr},
        {"a/..", "a\\..", nullptr},
        {"a/ b", "", "Begins With Space"},
        {"a /b", "", "Begins With Space"},
        {"a/AUX.txt", "", "Reserved Win Name"},
        {"a/com7", "", "Reserved Win Name"},
        {"a/Clock$", "", "Reserved Win Name"},
        {"con.txt", "", "Reserved Win Name"},
        {"a/COM0", "a\\COM0", nullptr},
        {"file.con", "file.con", nullptr},
        {"\\\\server/share", "\\\\server\\share", nullptr},
        {"Ünïcödé/名前.txt", "Ünïcödé\\名前.txt", nullptr},
    };
    for (const Case& c : cases)
    {
        ErrorText e = nullptr;
        const std::string s = Check(c.in, e);
        EXPECT_EQ(s, c.out) << c.in;
        if (c.err)
            EXPECT_STREQ(e, c.err) << c.in;
        else
            EXPECT_EQ(e, nullptr) << c.in;
    }
    EXPECT_EQ(NormalizeSlashes("\\\\srv\\a\\b"), "\\\\srv/a/b");
    EXPECT_EQ(NormalizeSlashes("a\\b/c"), "a/b/c");
}

TEST_F(NativeFixture, CreateReadWriteAndBounds)
{
    BlockPtr b;
    ASSERT_EQ(fs->Open(b, "new.bin", 0x3E), nullptr); // "w"
    ASSERT_EQ(b->SetSize(6), nullptr);
    ASSERT_EQ(b->Write(0, "abcdef", 6), nullptr);
    // Writes never extend the file.
    EXPECT_STREQ(b->Write(6, "g", 1), "File System Error");
    ASSERT_EQ(b->Flush(), nullptr);
    b.Reset();
    EXPECT_EQ(fstest::ReadFileBytes(dir / "new.bin"), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}));
    EXPECT_EQ(fs->GetSize("new.bin"), 6u);
    EXPECT_TRUE(fs->Exists("new.bin"));
    EXPECT_FALSE(fs->Exists("nothing.bin"));
    EXPECT_FALSE(fs->Exists("bad:name"));

    // "r" (0x31) passes the write-protect rule but the system refuses the write.
    ASSERT_EQ(fs->Open(b, "new.bin", 0x31), nullptr);
    char buf[8] = {};
    ASSERT_EQ(b->Read(2, buf, 3), nullptr);
    EXPECT_STREQ(buf, "cde");
    EXPECT_STREQ(b->Read(4, buf, 3), "File System Error");
    EXPECT_STREQ(b->Write(0, "x", 1), "Access Denied");
    b.Reset();
    // 0x11 reads lock-free and refuses writes outright.
    ASSERT_EQ(fs->Open(b, "new.bin", 0x11), nullptr);
    EXPECT_STREQ(b->Write(0, "x", 1), "Write Protect");
    EXPECT_STREQ(b->SetSize(1), "Write Protect");
    EXPECT_EQ(b->Flush(), nullptr);
    b.Reset();

    BlockPtr missing;
    EXPECT_STREQ(fs->Open(missing, "nothing.bin", 0x11), "File Not Found");
    EXPECT_FALSE(missing);
    EXPECT_STREQ(fs->Open(missing, "no/such/dir.bin", 0x11), "Path Not Found");
    EXPECT_STREQ(fs->Open(missing, "a/AUX", 0x11), "Reserved Win Name");
    EXPECT_STREQ(fs->Open(missing, "C:/x", 0x11), "Volume Not Found");
    // Truncate-existing needs the file.
    EXPECT_STREQ(fs->Open(missing, "nothing.bin", 0x0A), "File Not Found");
}

TEST_F(NativeFixture, ResolvesNamesIgnoringCaseWhenNoExactMatch)
{
    ASSERT_EQ(mkdir((dir / "Data").c_str(), 0777), 0);
    fstest::WriteFileText(dir / "Data/Mixed.TXT", "mixed");
    fstest::WriteFileText(dir / "Data/exact.txt", "lower");
    fstest::WriteFileText(dir / "Data/EXACT.txt", "upper");
    BlockPtr b;
    ASSERT_EQ(fs->Open(b, "data/mixed.txt", 0x11), nullptr);
    EXPECT_EQ(b->GetSize(), 5u);
    EXPECT_TRUE(fs->Exists("DATA/MIXED.txt"));
    // Folders of the exact name ahead of names of another case, one and two levels down.
    ASSERT_EQ(mkdir((dir / "Data/Deep").c_str(), 0777), 0);
    fstest::WriteFileText(dir / "Data/Deep/Inner.Txt", "deep");
    EXPECT_TRUE(fs->Exists("Data/mixed.txt"));
    EXPECT_TRUE(fs->Exists("Data/deep/inner.txt"));
    EXPECT_TRUE(fs->Exists("Data/Deep/INNER.TXT"));
    EXPECT_FALSE(fs->Exists("Data/Deep/Inner.Txt/x"));
    EXPECT_FALSE(fs->Exists("Data/Deeper/Inner.Txt"));
    // An exact match wins over others that differ only in case.
    ASSERT_EQ(fs->Open(b, "Data/EXACT.txt", 0x11), nullptr);
    char buf[6] = {};
    ASSERT_EQ(b->Read(0, buf, 5), nullptr);
    EXPECT_STREQ(buf, "upper");
    b.Reset();
    // Writing through a differently cased name reaches the existing file.
    ASSERT_EQ(fs->Open(b, "data/MIXED.txt", 0x3E), nullptr);
    b.Reset();
    EXPECT_TRUE(fstest::ReadFileBytes(dir / "Data/Mixed.TXT").empty());
    // A new file in an existing folder of other case lands in that folder.
    ASSERT_EQ(fs->Open(b, "DATA/Fresh.txt", 0x3E), nullptr);
    b.Reset();
    EXPECT_EQ(access((dir / "Data/Fresh.txt").c_str(), F_OK), 0);
}

TEST_F(NativeFixture, ShareModesApplyBetweenHandles)
{
    fstest::WriteFileText(dir / "s.txt", "shared");
    BlockPtr reader, other;
    ASSERT_EQ(fs->Open(reader, "s.txt", 0x11), nullptr); // read, share read only
    EXPECT_STREQ(fs->Open(other, "s.txt", 0x3E), "Sharing Violation");
    EXPECT_STREQ(fs->Open(other, "s.txt", 0x33), "Sharing Violation");
    // The refused truncating open left the file alone.
    EXPECT_EQ(reader->GetSize(), 6u);
    EXPECT_EQ(fs->Open(other, "s.txt", 0x11), nullptr);
    other.Reset();
    EXPECT_STREQ(fs->Delete("s.txt"), "Sharing Violation");
    EXPECT_STREQ(fs->Rename("s.txt", "t.txt"), "Sharing Violation");
    reader.Reset();
    // A writer that shares nothing keeps readers out.
    BlockPtr writer;
    ASSERT_EQ(fs->Open(writer, "s.txt", 0x0F), nullptr);
    EXPECT_STREQ(fs->Open(other, "s.txt", 0x31), "Sharing Violation");
    writer.Reset();
    EXPECT_EQ(fs->Open(other, "s.txt", 0x31), nullptr);
}

TEST_F(NativeFixture, FoldersRenameDeleteAttributes)
{
    EXPECT_EQ(fs->CreateDirectory("a/b/c"), nullptr);
    EXPECT_EQ(fs->CreateDirectory("a/b/c"), nullptr);
    uint32_t uAttr = 0;
    ASSERT_EQ(fs->GetAttributes(uAttr, "a/b/c"), nullptr);
    EXPECT_EQ(uAttr, FS::faDirectory);
    EXPECT_STREQ(fs->GetAttributes(uAttr, "a/zz"), "File Not Found");

    fstest::WriteFileText(dir / "a/f.txt", "f");
    fstest::WriteFileText(dir / "a/g.txt", "g");
    // Never replaces the destination.
    EXPECT_STREQ(fs->Rename("a/f.txt", "a/g.txt"), "File System Error");
    EXPECT_EQ(fs->Rename("a/f.txt", "a/b/h.txt"), nullptr);
    EXPECT_TRUE(fs->Exists("a/b/h.txt"));
    EXPECT_FALSE(fs->Exists("a/f.txt"));
    EXPECT_STREQ(fs->Rename("a/nope", "a/x"), "File Not Found");
    EXPECT_STREQ(fs->Rename("a/g.txt", "bad|name"), "Invalid Char");

    EXPECT_STREQ(fs->Delete("a/b"), "File System Error"); // not empty
    EXPECT_EQ(fs->Delete("a/b/h.txt"), nullptr);
    EXPECT_EQ(fs->Delete("a/b/c"), nullptr);
    EXPECT_STREQ(fs->Delete("a/b/c"), "File Not Found");

    EXPECT_STREQ(fs->SetAttributes("a/g.txt", FS::faDirectory, 0), "File System Error");
    EXPECT_STREQ(fs->SetAttributes("a/g.txt", 0, FS::faDirectory), "File System Error");
    ASSERT_EQ(fs->SetAttributes("a/g.txt", FS::faReadOnly, 0), nullptr);
    ASSERT_EQ(fs->GetAttributes(uAttr, "a/g.txt"), nullptr);
    EXPECT_EQ(uAttr, FS::faReadOnly);
    // Clearing wins when both are asked.
    ASSERT_EQ(fs->SetAttributes("a/g.txt", FS::faReadOnly, FS::faReadOnly), nullptr);
    ASSERT_EQ(fs->GetAttributes(uAttr, "a/g.txt"), nullptr);
    EXPECT_EQ(uAttr, 0u);

    ASSERT_EQ(fs->SetModificationTimestamp("a/g.txt", 1000000000u), nullptr);
    uint32_t t = 0;
    ASSERT_EQ(fs->GetModificationTimestamp("a/g.txt", t), nullptr);
    EXPECT_EQ(t, 1000000000u);
    EXPECT_EQ(fs->GetCreationTimestamp("a/g.txt", t), nullptr);
    EXPECT_GT(t, 0u);
    EXPECT_STREQ(fs->GetModificationTimestamp("a/none", t), "File Not Found");
    EXPECT_EQ(t, 0u);

    std::string sFull;
    ASSERT_EQ(fs->GetFullPath("a/./b/../g.txt", sFull), nullptr);
    char real[4096];
    ASSERT_NE(realpath((dir / "a/g.txt").c_str(), real), nullptr);
    EXPECT_EQ(sFull, real);
    const void* p = &t;
    uint64_t n = 5;
    EXPECT_STREQ(fs->GetMemoryData("a/g.txt", p, n), "File System Error");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0u);
}

TEST_F(NativeFixture, EnumerateListsWithoutFollowingLinks)
{
    ASSERT_EQ(fs->CreateDirectory("x/sub"), nullptr);
    fstest::WriteFileText(dir / "x/one.txt", "12345");
    fstest::WriteFileText(dir / "x/.hidden", "h");
    fstest::TempDir outside;
    ASSERT_EQ(mkdir((outside / "d").c_str(), 0777), 0);
    ASSERT_EQ(symlink((outside / "d").c_str(), (dir / "x/link").c_str()), 0);

    std::vector<std::string> names;
    std::vector<uint32_t> attrs, created, modified;
    std::vector<uint64_t> sizes;
    names.push_back("keep");
    ASSERT_EQ(fs->Enumerate(names, "x", &attrs, &sizes, &created, &modified), nullptr);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "keep"); // appends, never clears
    ASSERT_EQ(attrs.size(), 4u);
    ASSERT_EQ(sizes.size(), 4u);
    ASSERT_EQ(modified.size(), 4u);
    for (size_t i = 1; i < names.size(); ++i)
    {
        const std::string& n = names[i];
        const uint32_t a = attrs[i - 1];
        if (n == "x/sub")
            EXPECT_EQ(a, FS::faDirectory);
        else if (n == "x/one.txt")
        {
            EXPECT_EQ(a, 0u);
            EXPECT_EQ(sizes[i - 1], 5u);
        }
        else if (n == "x/.hidden")
            EXPECT_EQ(a, FS::faHidden);
        else if (n == "x/link")
            EXPECT_EQ(a & FS::faDirectory, 0u) << "a link out of the tree must not look like a folder";
        else
            ADD_FAILURE() << n;
    }
    names.clear();
    ASSERT_EQ(fs->Enumerate(names, "x/", nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(std::count(names.begin(), names.end(), "x/sub"), 1);
    names.clear();
    ASSERT_EQ(fs->Enumerate(names, "", nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(names, std::vector<std::string>{"x"});
    EXPECT_STREQ(fs->Enumerate(names, "missing", nullptr, nullptr, nullptr, nullptr), "Path Not Found");

    EXPECT_TRUE(FS::IsNativeFolder(dir.Path().c_str()));
    EXPECT_FALSE(FS::IsNativeFolder((dir / "x/one.txt").c_str()));
}

namespace {

// Waits until the folder's last change lies far enough back that its listing is kept: the
// listing of a folder changed within the last moments is read afresh on every lookup.
void LetFolderSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

} // namespace

TEST_F(NativeFixture, OtherCaseLookupsSeeEveryChangeToAFolderListedBefore)
{
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);
    fstest::WriteFileText(dir / "sub/Known.txt", "k");
    LetFolderSettle();
    EXPECT_TRUE(fs->Exists("sub/known.TXT")); // lists sub, and keeps the listing
    EXPECT_FALSE(fs->Exists("sub/nope.txt"));
    EXPECT_FALSE(fs->Exists("sub/nope.txt/deeper"));
    BlockPtr b;
    EXPECT_STREQ(fs->Open(b, "sub/nope.txt", 0x11), "File Not Found");

    // A file made by someone else is found at once, in any case.
    fstest::WriteFileText(dir / "sub/NOPE.TXT", "now");
    EXPECT_TRUE(fs->Exists("sub/nope.txt"));
    ASSERT_EQ(fs->Open(b, "SUB/nope.txt", 0x11), nullptr);
    EXPECT_EQ(b->GetSize(), 3u);
    b.Reset();

    // A change that leaves the folder's modification time as it was still shows (its change
    // time moves).
    LetFolderSettle();
    EXPECT_FALSE(fs->Exists("sub/other.txt"));
    struct stat before;
    ASSERT_EQ(stat((dir / "sub").c_str(), &before), 0);
    fstest::WriteFileText(dir / "sub/OTHER.txt", "o");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "sub").c_str(), times, 0), 0);
    EXPECT_TRUE(fs->Exists("sub/other.txt"));

    // Removal shows too, and the folder itself going away.
    LetFolderSettle();
    EXPECT_TRUE(fs->Exists("sub/Nope.txt"));
    ASSERT_EQ(unlink((dir / "sub/NOPE.TXT").c_str()), 0);
    EXPECT_FALSE(fs->Exists("sub/nope.txt"));
    LetFolderSettle();
    EXPECT_FALSE(fs->Exists("SUB/missing"));
    ASSERT_EQ(system(("rm -rf '" + (dir / "sub") + "'").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);
    fstest::WriteFileText(dir / "sub/missing", "back");
    EXPECT_TRUE(fs->Exists("SUB/missing"));
    EXPECT_FALSE(fs->Exists("sub/known.txt"));
}

// Names asked for under a first folder the root does not hold (a pack's files, asked for loose
// first) are answered from the root's kept listing; one made since is found at once.
TEST_F(NativeFixture, FirstNamesMissingFromTheRootShowOnceMade)
{
    ASSERT_EQ(mkdir((dir / "Sub").c_str(), 0777), 0);
    LetFolderSettle();
    EXPECT_TRUE(fs->Exists("sub")); // another case: lists the root, and keeps the listing
    BlockPtr b;
    bool bExists = true;
    EXPECT_FALSE(fs->Exists("pack/a.txt"));
    EXPECT_EQ(fs->OpenIfExists(b, "pack/a.txt", 0x11, bExists), nullptr);
    EXPECT_FALSE(bExists);
    EXPECT_EQ(b, nullptr);

    ASSERT_EQ(mkdir((dir / "PACK").c_str(), 0777), 0);
    fstest::WriteFileText(dir / "PACK/a.txt", "abc");
    EXPECT_TRUE(fs->Exists("pack/a.txt"));
    ASSERT_EQ(fs->OpenIfExists(b, "Pack\\a.txt", 0x11, bExists), nullptr);
    EXPECT_TRUE(bExists);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetSize(), 3u);
    b.Reset();

    // Gone again once removed; first names that are not plain names take the whole way.
    LetFolderSettle();
    EXPECT_TRUE(fs->Exists("./pack/a.txt"));
    ASSERT_EQ(unlink((dir / "PACK/a.txt").c_str()), 0);
    ASSERT_EQ(rmdir((dir / "PACK").c_str()), 0);
    EXPECT_FALSE(fs->Exists("pack/a.txt"));
    EXPECT_EQ(fs->OpenIfExists(b, "pack/a.txt", 0x11, bExists), nullptr);
    EXPECT_FALSE(bExists);
    EXPECT_TRUE(fs->Exists("./sub"));
}

TEST_F(NativeFixture, ReadsOfAFileNobodyMayChangeMatchItsBytesInAnyOrder)
{
    // Blocks that neither write nor let others write keep the size and read small pieces
    // through a window; every order of reads must still give the file's bytes.
    for (size_t uSize : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(4097), size_t(200000)})
    {
        const std::vector<uint8_t> data = fstest::RandomBytes(uSize, uint32_t(uSize) + 7);
        fstest::WriteFileBytes(dir / "w.bin", data);
        std::vector<std::pair<uint64_t, uint64_t>> reads = {{0, 4}, {0, uSize}, {uSize / 2, 100}, {0, 1}};
        for (uint64_t o = 0; o + 37 <= uSize; o += 1013)
            reads.push_back({o, 37}); // walking forward: the window grows
        for (uint64_t o = uSize; o >= 600; o = o >= 5003 ? o - 5003 : 0)
            reads.push_back({o - 600, 500}); // walking back
        for (uint64_t uEdge : {4096u, 65536u, 131072u})
            if (uEdge + 10 <= uSize)
                reads.push_back({uEdge - 10, 20}); // across window sizes
        for (uint32_t uFlags : {0x11u, 0x51u, 0x31u})
        {
            BlockPtr b;
            ASSERT_EQ(fs->Open(b, "w.bin", uFlags), nullptr);
            ASSERT_EQ(b->GetSize(), uSize);
            for (auto [o, n] : reads)
            {
                if (o + n > uSize)
                    continue;
                std::vector<uint8_t> got(size_t(n) + 1, 0xEE);
                ASSERT_EQ(b->Read(o, got.data(), n), nullptr) << uSize << " " << o << "+" << n;
                EXPECT_TRUE(std::equal(got.begin(), got.begin() + ptrdiff_t(n), data.begin() + ptrdiff_t(o)))
                    << uSize << " " << o << "+" << n << " flags " << uFlags;
                EXPECT_EQ(got[size_t(n)], 0xEE); // nothing beyond the range
            }
            uint8_t c = 0x5A;
            EXPECT_STREQ(b->Read(uSize, &c, 1), "File System Error");
            EXPECT_EQ(c, 0x5A);
        }
    }
}

TEST_F(NativeFixture, LargeFilesNobodyMayChangeReadScatteredMatchTheirBytes)
{
    // Scattered small reads of a large file that cannot change (a pack) move from the window to
    // a view of the whole file after a few misses; the bytes and the bounds must not change, in
    // blocks opened apart from one another and for those that let others write (no view).
    const size_t uSize = (3u << 20) + 123;
    const std::vector<uint8_t> data = fstest::RandomBytes(uSize, 99);
    fstest::WriteFileBytes(dir / "big.bin", data);
    std::vector<std::pair<uint64_t, uint64_t>> reads;
    for (uint64_t i = 0; i < 400; ++i)
        reads.push_back({(i * 7919 * 4099) % (uSize - 5000), 1 + (i * 37) % 4999});
    reads.push_back({uSize - 1, 1});
    reads.push_back({0, uSize});
    for (uint32_t uFlags : {0x11u, 0x51u, 0x31u})
        for (int nBlock = 0; nBlock < 2; ++nBlock)
        {
            BlockPtr b;
            ASSERT_EQ(fs->Open(b, "big.bin", uFlags), nullptr);
            for (auto [o, n] : reads)
            {
                std::vector<uint8_t> got(size_t(n) + 1, 0xEE);
                ASSERT_EQ(b->Read(o, got.data(), n), nullptr) << o << "+" << n << " flags " << uFlags;
                ASSERT_TRUE(std::equal(got.begin(), got.begin() + ptrdiff_t(n), data.begin() + ptrdiff_t(o)))
                    << o << "+" << n << " flags " << uFlags;
                ASSERT_EQ(got[size_t(n)], 0xEE);
            }
            uint8_t c = 0x5A;
            EXPECT_STREQ(b->Read(uSize - 1, &c, 2), "File System Error");
            EXPECT_EQ(c, 0x5A);
        }
}

TEST_F(NativeFixture, ReadersKeepWritersOutHoweverTheyWereOpened)
{
    fstest::WriteFileText(dir / "a.txt", "aaa");
    fstest::WriteFileText(dir / "b.txt", "bbb");
    fstest::WriteFileText(dir / "c.txt", "ccc");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0777), 0);
    // Readers opened while nothing else is open.
    BlockPtr r1, r2, r3, other;
    ASSERT_EQ(fs->Open(r1, "a.txt", 0x11), nullptr);
    ASSERT_EQ(fs->Open(r2, "a.txt", 0x11), nullptr);
    ASSERT_EQ(fs->Open(r3, "b.txt", 0x11), nullptr);
    EXPECT_STREQ(fs->Open(other, "a.txt", 0x3E), "Sharing Violation");
    EXPECT_STREQ(fs->Open(other, "A.TXT", 0x33), "Sharing Violation");
    EXPECT_STREQ(fs->Delete("b.txt"), "Sharing Violation");
    EXPECT_STREQ(fs->Rename("b.txt", "z.txt"), "Sharing Violation");
    // "r" shares writing, so it may join the readers; readers that do not share writing keep
    // it from writing anyway.
    ASSERT_EQ(fs->Open(other, "a.txt", 0x31), nullptr);
    other.Reset();
    // A writer first, then a reader.
    BlockPtr w;
    ASSERT_EQ(fs->Open(w, "c.txt", 0x0F), nullptr);
    EXPECT_STREQ(fs->Open(other, "c.txt", 0x11), "Sharing Violation");
    ASSERT_EQ(fs->Open(other, "b.txt", 0x11), nullptr); // another file is fine
    other.Reset();
    w.Reset();
    ASSERT_EQ(fs->Open(other, "c.txt", 0x11), nullptr);
    other.Reset();
    // Once the readers are gone the writer gets in.
    r1.Reset();
    EXPECT_STREQ(fs->Open(other, "a.txt", 0x3E), "Sharing Violation");
    r2.Reset();
    ASSERT_EQ(fs->Open(other, "a.txt", 0x3E), nullptr);
    other.Reset();
    // A folder never opens as a file, whatever the flags.
    for (uint32_t uFlags : {0x11u, 0x51u, 0x31u, 0x01u})
        EXPECT_STREQ(fs->Open(other, "folder", uFlags), "Access Denied") << uFlags;
}

// Readers that let others write: the open hands its first bytes to the opener as they stood
// then, ReadUpTo reads what the file holds now (another handle's growth included) without a
// size check, and Read still transfers nothing for a range past the end.
TEST_F(NativeFixture, ReadersThatShareWritingSeeTheirHeadAndTheFileAsItIsNow)
{
    for (const size_t n : {size_t(0), size_t(3), size_t(4096), size_t(4097), size_t(10000)})
    {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> data = fstest::RandomBytes(n, uint32_t(n) + 1);
        fstest::WriteFileBytes(dir / "shared.bin", data);
        for (const uint32_t uFlags : {0x31u, 0x71u})
        {
            BlockPtr b;
            ASSERT_EQ(fs->Open(b, "shared.bin", uFlags), nullptr);
            const void* pHead = nullptr;
            uint64_t uHead = 0, uSize = 0;
            if (n == 0)
                EXPECT_FALSE(b->GetOpenHead(pHead, uHead, uSize));
            else
            {
                ASSERT_TRUE(b->GetOpenHead(pHead, uHead, uSize));
                EXPECT_EQ(uSize, n);
                ASSERT_EQ(uHead, std::min<uint64_t>(n, 4097));
                EXPECT_EQ(std::memcmp(pHead, data.data(), size_t(uHead)), 0);
            }
            std::vector<uint8_t> got(n + 8, 0xEE);
            uint64_t uGot = 99;
            ASSERT_EQ(b->ReadUpTo(0, got.data(), n + 8, uGot), nullptr);
            ASSERT_EQ(uGot, n);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
            ASSERT_EQ(b->ReadUpTo(n + 1, got.data(), 4, uGot), nullptr);
            EXPECT_EQ(uGot, 0u);
            // A range past the end fails and leaves the buffer as it was.
            std::fill(got.begin(), got.end(), 0xEE);
            EXPECT_STREQ(b->Read(0, got.data(), n + 1), "File System Error");
            EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t c) { return c == 0xEE; }));
        }
    }

    // Another handle grows the file after the open: the head keeps the open's view, reads see
    // the new bytes.
    fstest::WriteFileBytes(dir / "shared.bin", {'a', 'b', 'c'});
    BlockPtr reader, writer;
    ASSERT_EQ(fs->Open(reader, "shared.bin", 0x31), nullptr);
    ASSERT_EQ(fs->Open(writer, "shared.bin", 0x33), nullptr);
    ASSERT_EQ(writer->SetSize(5), nullptr);
    ASSERT_EQ(writer->Write(3, "de", 2), nullptr);
    const void* pHead = nullptr;
    uint64_t uHead = 0, uSize = 0;
    ASSERT_TRUE(reader->GetOpenHead(pHead, uHead, uSize));
    EXPECT_EQ(uSize, 3u);
    EXPECT_EQ(reader->GetSize(), 5u);
    char buf[8] = {};
    uint64_t uGot = 0;
    ASSERT_EQ(reader->ReadUpTo(1, buf, sizeof buf, uGot), nullptr);
    EXPECT_EQ(std::string(buf, size_t(uGot)), "bcde");
    ASSERT_EQ(reader->Read(0, buf, 5), nullptr);
    EXPECT_EQ(std::string(buf, 5), "abcde");
    // A handle that may write keeps no head.
    EXPECT_FALSE(writer->GetOpenHead(pHead, uHead, uSize));
}
