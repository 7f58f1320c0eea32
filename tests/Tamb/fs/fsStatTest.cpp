/*
 * Checks CStatFS, a file system wrapper that counts and logs the calls passing through it to the
 * one below. The fixture fills a scratch folder with three files of known size, the tests make a
 * fixed series of calls on them, and the reports are then compared line by line. The second test
 * stacks one wrapper on another and reads back the log that the outer one writes. Errors are
 * texts, so a null result means success.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsStat.h"
#include "fs/fsTestUtil.h"

using namespace Tamb;

namespace {

struct StatFixture : ::testing::Test
{
    // Declared before native, so it is destroyed after it: the folder is removed only when the
    // fixture's file system reference is gone.
    fstest::TempDir dir;
    FileSystemPtr native;
    void SetUp() override
    {
        ASSERT_EQ(CreateWinFS(native, dir.Root().c_str()), nullptr);
        Put("a.bin", 4096);
        Put("b.txt", 1500);
        Put("data.OPK", 100);
    }
    void Put(const char* szPath, size_t n)
    {
        BlockPtr b;
        ASSERT_EQ(native->Open(b, szPath, FS::OpenFlagsWriteWhole), nullptr);
        std::string s(n, 'x');
        b->SetSize(n);
        b->Write(0, s.data(), n);
        b->Flush();
    }
    std::string ReadText(const char* szPath)
    {
        BlockPtr b;
        if (native->Open(b, szPath, FS::OpenRead))
            return "";
        std::string s(b->GetSize(), '\0');
        b->Read(0, s.data(), s.size());
        return s;
    }
};

// Text after the last line end is dropped, so an entry counts only if it ends in a newline.
std::vector<std::string> Lines(const std::string& s)
{
    std::vector<std::string> v;
    size_t b = 0, e;
    while ((e = s.find('\n', b)) != std::string::npos)
    {
        v.push_back(s.substr(b, e - b));
        b = e + 1;
    }
    return v;
}

} // namespace

TEST_F(StatFixture, CountsReadsAndReports)
{
    RefPtr<CStatFS> stat(new CStatFS(native));
    BlockPtr b;
    char buf[4096];
    ASSERT_EQ(stat->Open(b, "a.bin", FS::OpenRead), nullptr);
    EXPECT_EQ(b->Read(0, buf, 4096), nullptr);  // whole file, 4 KB
    EXPECT_EQ(b->Read(0, buf, 2048), nullptr);  // 2 KB
    EXPECT_EQ(b->Read(2048, buf, 2048), nullptr);
    EXPECT_NE(b->Read(4000, buf, 200), nullptr); // failed: no trace
    BlockPtr t;
    ASSERT_EQ(stat->Open(t, "b.txt", FS::OpenRead), nullptr);
    EXPECT_EQ(t->Read(0, buf, 1500), nullptr); // 1 KB, whole file
    EXPECT_EQ(t->Read(0, buf, 1000), nullptr); // 0 KB
    EXPECT_EQ(t->Read(0, buf, 1000), nullptr);
    BlockPtr p;
    ASSERT_EQ(stat->Open(p, "data.OPK", FS::OpenRead), nullptr);
    EXPECT_EQ(p->Read(0, buf, 10), nullptr);
    EXPECT_NE(stat->Open(b, "missing", FS::OpenRead), nullptr);
    EXPECT_TRUE(stat->Exists("a.bin"));
    std::vector<std::string> names;
    EXPECT_EQ(stat->Enumerate(names, "", nullptr, nullptr, nullptr, nullptr), nullptr);

    std::vector<std::string> report = Lines(stat->PrintReport());
    ASSERT_EQ(report.size(), 6u);
    // The failed open of "missing" counts too: 3 + 1 = 4.
    EXPECT_EQ(report[0], "Calls (Open/Exists/FindFirst: 4 / 1 / 1");
    EXPECT_EQ(report[1], "Total reads: 7");
    EXPECT_EQ(report[2], "Whole file reads: 2");
    // Each read is cut to whole KB before it is added: 4 + 2 + 2 for a.bin, 1 + 0 + 0 for b.txt
    // and 0 for data.OPK make 9.
    EXPECT_EQ(report[3].rfind("Total size/time of reads: 9 KB, ", 0), 0u) << report[3];
    // 9 KB over 7 reads, in whole numbers.
    EXPECT_EQ(report[5], "Average read size: 1 KB");
    // A file is listed once however often it was read, and data.OPK is left out.
    EXPECT_EQ(stat->PackReport(), "a.bin\nb.txt\n");

    stat->Reset();
    EXPECT_EQ(Lines(stat->PrintReport())[1], "Total reads: 0");
    EXPECT_EQ(Lines(stat->PrintReport())[5], "Average read size: 0 bytes");
    EXPECT_EQ(stat->PackReport(), "");
    // The argument is in KB, not bytes.
    EXPECT_EQ(FormatStatSize(2048), "2.00 MB");
    EXPECT_EQ(FormatStatSize(1023), "1023 KB");
}

TEST_F(StatFixture, StackedLogsMergeBySequenceWithInnerIndented)
{
    RefPtr<CStatFS> inner(new CStatFS(native));
    RefPtr<CStatFS> outer(new CStatFS(FileSystemPtr(inner.Get())));
    BlockPtr b;
    char buf[16];
    EXPECT_NE(outer->Open(b, "missing", FS::OpenRead), nullptr);
    ASSERT_EQ(outer->Open(b, "b.txt", FS::OpenRead), nullptr);
    ASSERT_EQ(b->Read(8, buf, 16), nullptr);
    BlockPtr direct;
    ASSERT_EQ(inner->Open(direct, "a.bin", FS::OpenRead), nullptr);

    // PrintLog writes through the global root, so the log file goes to the native system and adds
    // no entries of its own.
    FS::SetRoot(native);
    outer->PrintLog("log.txt");
    FS::SetRoot(nullptr);
    std::vector<std::string> lines = Lines(ReadText("log.txt"));
    ASSERT_EQ(lines.size(), 7u);
    // An open shows the outer entry first, a read the inner one. The last open went straight to
    // the inner wrapper, so it has no outer line.
    const char* expected[] = {"open, missing",  "  open, missing",           "open, b.txt", "  open, b.txt",
                              "  read, b.txt, 8, 16, 1500", "read, b.txt, 8, 16, 1500", "  open, a.bin"};
    for (size_t i = 0; i < lines.size(); ++i)
    {
        // "hh:mm:ss.mmm, " then the entry
        ASSERT_GT(lines[i].size(), 14u);
        EXPECT_EQ(lines[i][2], ':');
        EXPECT_EQ(lines[i].substr(12, 2), ", ");
        EXPECT_EQ(lines[i].substr(14), expected[i]) << i;
    }
}
