#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Tamb/base/tbBase64.h"
#include "fs/fsTestUtil.h"

namespace {

std::string Decode(const std::string& s, int mode = 1)
{
    const size_t n = Base64Decode(s.c_str(), SIZE_MAX, nullptr, 0, mode);
    std::string out(n, '\0');
    EXPECT_EQ(Base64Decode(s.c_str(), SIZE_MAX, out.data(), out.size(), mode), n);
    return out;
}

std::string RunCommand(const std::string& cmd)
{
    FILE* f = popen(cmd.c_str(), "r");
    std::string out;
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    pclose(f);
    return out;
}

} // namespace

TEST(Base64, EncodeKnownTexts)
{
    EXPECT_EQ(Base64EncodeString("abc", 3), "YWJj");
    EXPECT_EQ(Base64EncodeString("ab", 2), "YWI=");
    EXPECT_EQ(Base64EncodeString("a", 1), "YQ==");
    EXPECT_EQ(Base64EncodeString("", 0), "");
    // 57 bytes make exactly one line of 76 characters and its line break; then 75 per line.
    const std::string s57(57, 'x');
    const std::string e57 = Base64EncodeString(s57.data(), s57.size());
    ASSERT_EQ(e57.size(), 77u);
    EXPECT_EQ(e57[76], '\n');
    const std::string s200(200, 'y');
    const std::string e200 = Base64EncodeString(s200.data(), s200.size());
    EXPECT_EQ(e200.find('\n'), 76u);
    EXPECT_EQ(e200.find('\n', 77), 152u);
    // An encoding that ends exactly at a line end: padding before the break.
    const std::string s55(55, 'z');
    const std::string e55 = Base64EncodeString(s55.data(), s55.size());
    ASSERT_EQ(e55.size(), 77u);
    EXPECT_EQ(e55.substr(73), "g==\n");
    // The buffer bound holds.
    char buf[2 * 57 + 4];
    EXPECT_EQ(Base64Encode(s57.data(), s57.size(), buf), 77u);
    EXPECT_EQ(buf[77], 0);
}

TEST(Base64, DecodeIsTolerantAndBounded)
{
    EXPECT_EQ(Decode("YWI="), "ab");
    EXPECT_EQ(Decode("Y W\r\nI\t="), "ab");
    EXPECT_EQ(Decode("YWI"), std::string("ab\0", 3));
    EXPECT_EQ(Base64Decode("", SIZE_MAX, nullptr, 0, 1), 0u);
    // Stops at srcLen or NUL, whichever comes first.
    EXPECT_EQ(Base64Decode("YWJjYWJj", 4, nullptr, 0, 1), 3u);
    EXPECT_EQ(Base64Decode("YWJj\0YWJj", 9, nullptr, 0, 1), 3u);
    // A small destination gets what fits; the result still counts everything.
    char one[2] = {0, 0x7F};
    EXPECT_EQ(Base64Decode("YWJj", SIZE_MAX, one, 1, 1), 3u);
    EXPECT_EQ(one[0], 'a');
    EXPECT_EQ(one[1], 0x7F);
    // URL-safe: '-' and '_' are digits, '.' pads, '+', '/' and '=' are skipped.
    EXPECT_EQ(Decode("-_8.", 3), "\xfb\xff");
    EXPECT_EQ(Decode("+/8=", 3), std::string("\xf0\0\0", 3));
    // Stray padding never makes the length wrap below zero.
    EXPECT_EQ(Base64Decode("====", SIZE_MAX, nullptr, 0, 1), 0u);
    EXPECT_EQ(Base64Decode("========", SIZE_MAX, nullptr, 0, 1), 0u);
    EXPECT_EQ(Decode("YQ==" "===="), "a");
}

TEST(Base64, LineBreaksAtEveryLengthAndGroupsAcrossThem)
{
    // Lines of 75 digits split groups of four at every offset; the break sits at every 76th
    // character, padding included, and nowhere else.
    for (size_t n = 0; n <= 460; ++n)
    {
        const auto data = fstest::RandomBytes(n, uint32_t(n) * 7 + 3);
        const std::string enc = Base64EncodeString(data.data(), data.size());
        const size_t nDigits = (n + 2) / 3 * 4;
        size_t nBreaks = 0, nPads = 0;
        for (size_t j = 0; j < enc.size(); ++j)
        {
            EXPECT_EQ(enc[j] == '\n', j > 0 && j % 76 == 0) << n << " at " << j;
            nBreaks += enc[j] == '\n';
            nPads += enc[j] == '=';
        }
        EXPECT_EQ(enc.size() - nBreaks, nDigits) << n;
        EXPECT_EQ(nPads, (3 - n % 3) % 3) << n;
        EXPECT_EQ(Decode(enc), std::string(data.begin(), data.end())) << n;
    }
}

TEST(Base64, DecodeGroupsBetweenSkippedCharactersAndLimits)
{
    struct Case
    {
        std::string text;
        size_t nSrcLen, nCapacity, nResult;
        std::string written; // the first bytes of a buffer filled with '#'
    };
    const Case cases[] = {
        // Skipped characters inside and between groups keep the grouping.
        {"YWJj\nYWJj", SIZE_MAX, 16, 6, "abcabc"},
        {"YW\nJjYW\r\nJj", SIZE_MAX, 16, 6, "abcabc"},
        // Every group writes its three bytes; padding only shortens the count.
        {"YQ==YWI=", SIZE_MAX, 16, 3, std::string("a\0\0ab\0", 6)},
        {"YWI=YWJj", SIZE_MAX, 16, 5, std::string("ab\0abc", 6)},
        // The capacity cuts inside a group of whole digits.
        {"YWJjYWJj", SIZE_MAX, 4, 6, "abca##"},
        {"YWJjYWJj", SIZE_MAX, 0, 6, "######"},
        // NUL and the length end the text inside a group.
        {std::string("YWJjYW\0Jj", 9), 9, 16, 6, std::string("abca`\0", 6)},
        {"YWJjYWJj", 6, 16, 6, std::string("abca`\0", 6)},
        {"YWJjYWJj", 5, 16, 6, std::string("abc`\0\0", 6)},
    };
    for (const Case& c : cases)
    {
        std::string buf(16, '#');
        EXPECT_EQ(Base64Decode(c.text.data(), c.nSrcLen, buf.data(), c.nCapacity, 1), c.nResult) << c.text;
        EXPECT_EQ(buf.substr(0, c.written.size()), c.written) << c.text;
    }
}

TEST(Base64, RoundTripsAndAgreesWithCoreutils)
{
    fstest::TempDir dir;
    for (size_t n : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 1000u, 4097u})
    {
        const auto data = fstest::RandomBytes(n, uint32_t(n) + 1);
        const std::string enc = Base64EncodeString(data.data(), data.size());
        EXPECT_EQ(Decode(enc), std::string(data.begin(), data.end())) << n;

        fstest::WriteFileBytes(dir / "in.bin", data);
        fstest::WriteFileText(dir / "ours.txt", enc);
        // coreutils reads our text back to the same bytes, and we read its text.
        const std::string theirs = RunCommand("base64 '" + (dir / "in.bin") + "'");
        EXPECT_EQ(RunCommand("base64 -d '" + (dir / "ours.txt") + "'"), std::string(data.begin(), data.end())) << n;
        EXPECT_EQ(Decode(theirs), std::string(data.begin(), data.end())) << n;
        // Up to 57 bytes both write the same single line (coreutils adds a final newline).
        if (n <= 57)
        {
            std::string t = theirs;
            if (!t.empty() && t.back() == '\n')
                t.pop_back();
            std::string o = enc;
            if (!o.empty() && o.back() == '\n')
                o.pop_back();
            EXPECT_EQ(o, t) << n;
        }
    }
}

TEST(Base64, FileNameHelpers)
{
    EXPECT_STREQ(Tamb::GetFileNamePart("a/b\\c.txt"), "c.txt");
    EXPECT_STREQ(Tamb::GetFileNamePart("name"), "name");
    EXPECT_STREQ(Tamb::GetFileNamePart("dir/"), "");
    EXPECT_EQ(Tamb::GetFileNamePart(""), nullptr);
    EXPECT_EQ(Tamb::GetFileNamePart(nullptr), nullptr);
    EXPECT_STREQ(Tamb::GetFileExtension("c.txt"), "txt");
    EXPECT_STREQ(Tamb::GetFileExtension("name."), "");
    EXPECT_STREQ(Tamb::GetFileExtension("a.b/c"), "b/c");
    EXPECT_EQ(Tamb::GetFileExtension("noext"), nullptr);
    EXPECT_EQ(Tamb::GetFileExtension(""), nullptr);
    EXPECT_EQ(Tamb::GetFileExtension(nullptr), nullptr);
}
