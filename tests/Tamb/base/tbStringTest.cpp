/*
 * Checks the text helpers against fixed inputs and the path helpers against a real file in a
 * temporary directory.
 */
#include "Tamb/base/tbString.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "fs/fsTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tamb;

TEST(StringHelpers, SplitCaseAndFormat)
{
    // The old entry shows that Split replaces the contents; empty pieces between separators are
    // dropped.
    std::vector<std::string> v = {"stale"};
    Split(",a,,bc;d,", ",;", v);
    EXPECT_EQ(v, (std::vector<std::string>{"a", "bc", "d"}));
    Split(",,,", ",", v);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(StrToUpper("aBc1-z"), "ABC1-Z");
    EXPECT_EQ(StrToLower("aBC1-Z"), "abc1-z");
    EXPECT_EQ(FormatString("%d-%s", 42, "x"), "42-x");
    std::string sLong(20000, 'q');
    // Output is cut at 16383 characters, here from 20000.
    EXPECT_EQ(FormatString("%s", sLong.c_str()), sLong.substr(0, 16383));
}

TEST(StringHelpers, StrNICmpTable)
{
    // Results are exactly -1, 0 or 1. Case is folded first: "Z" against "a" gives 1, while raw
    // bytes would order them the other way.
    struct
    {
        const char *a, *b;
        size_t n;
        int r;
    } cases[] = {{"Hello", "hELLO", 5, 0}, {"Hello", "hELLO", 99, 0}, {"abc", "abd", 3, -1}, {"abd", "ABC", 3, 1},
                 {"abd", "ABC", 2, 0},     {"ab", "abc", 3, -1},       {"", "", 4, 0},          {"Z", "a", 1, 1}};
    for (auto& c : cases)
        EXPECT_EQ(StrNICmp(c.a, c.b, c.n), c.r) << c.a << " " << c.b << " " << c.n;
}

TEST(StringHelpers, HexDump)
{
    const unsigned char bytes[] = {0x41, 0x0A, 0x42};
    EXPECT_STREQ(HexDump(bytes, 3), "41 0A 42 A.B");
    std::string sMany(300, 'z');
    // Each byte takes three characters of hex and one of text, and only the first 255 of the 300
    // bytes are dumped.
    EXPECT_EQ(std::string(HexDump(sMany.data(), sMany.size())).size(), 255u * 4);
    EXPECT_STREQ(HexDump(bytes, 0), "");
}

TEST(StringHelpers, PathsAndWideText)
{
    EXPECT_EQ(Utf8ToWide("a\xc3\xa9"), std::u16string(u"a\u00e9"));
    EXPECT_TRUE(Utf8ToWide("").empty());
    fstest::TempDir dir;
    FileSystemPtr fs;
    ASSERT_EQ(CreateWinFS(fs, dir.Root().c_str()), nullptr);
    BlockPtr b;
    ASSERT_EQ(fs->Open(b, "f.txt", FS::OpenFlagsWriteWhole), nullptr);
    b = nullptr;
    EXPECT_TRUE(FileExistsUtf8((dir.Root() + "/f.txt").c_str()));
    EXPECT_FALSE(FileExistsUtf8((dir.Root() + "/none").c_str()));
    FS::SetRoot(fs);
    EXPECT_EQ(FS::ToFullPath(":res/x"), ":res/x");
    EXPECT_EQ(FS::ToFullPath("none.txt"), "none.txt");
    std::string sFull = FS::ToFullPath("f.txt");
    // The root is global, so it is cleared before the checks and does not reach later tests.
    FS::SetRoot(nullptr);
    EXPECT_NE(sFull, "f.txt");
    EXPECT_TRUE(FileExistsUtf8(sFull.c_str())) << sFull;
}
