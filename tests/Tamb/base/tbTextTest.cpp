#include "Tamb/base/crError.h"
#include "Tamb/base/tbText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(WildcardMatch, Table)
{
    struct
    {
        const char* mask;
        const char* name;
        bool match;
    } cases[] = {
        {"*.txt", "A.TXT", true},
        {"*.txt", "a.txt.bak", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a?c", "ac", false},
        {"a?c", "abc", true},
        {"*.*", "readme", false},
        {"*.*", "read.me", true},
        {"a*??", "abc", true},
        {"a*??", "ab", false},
        {"*?", "", false},
        {"*?", "x", true},
        {"[a]", "[a]", true},
        {"[a]", "a", false},
        {"**", "", true},
        {"a*", "a", true},
        {"a?", "a", false},
        {"*b*", "aaabccc", true},
        {"*ab", "aab", true},         // the first candidate fails, the next one matches
        {"*abc", "ababc", true},
        {"*a?b", "xxaxxaxb", true},
        {"*a?b", "ab", false},
        {"*x*y", "axbxcy", true},
        {"data/*.PAK", "DATA/Main.pak", true},
        {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true},
        {"\xC3\xA9*", "\xC3\x89t", false}, // only ASCII letters fold
        {"*?*?", "a", false},
        {"*?*?", "ab", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tamb::WildcardMatch(c.mask, c.name), c.match) << "'" << c.mask << "' vs '" << c.name << "'";
}

TEST(TextChars, SmallHelpers)
{
    EXPECT_TRUE(Tamb::CharEqualNoCase('a', 'A'));
    EXPECT_TRUE(Tamb::CharEqualNoCase('Z', 'z'));
    EXPECT_FALSE(Tamb::CharEqualNoCase('[', '{')); // 0x5B and 0x7B differ by 32 but are not letters
    EXPECT_FALSE(Tamb::CharEqualNoCase('\xC9', '\xE9'));
    EXPECT_FALSE(Tamb::CharEqual('a', 'A'));
    const std::pair<char, int> hex[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'G', -1}, {'g', -1}, {' ', -1}};
    for (auto [c, v] : hex)
        EXPECT_EQ(Tamb::HexDigitValue(c), v) << c;
    char buf[] = "a/b/c\0/";
    EXPECT_EQ(Tamb::ReplaceChar(buf, 7, '/', '\\'), 3u);
    EXPECT_EQ(std::memcmp(buf, "a\\b\\c\0\\", 7), 0);
    EXPECT_EQ(Tamb::ReplaceChar(nullptr, 5, 'a', 'b'), 0u);
    const std::pair<uint64_t, int> bits[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {1ull << 40, 40}, {~0ull, 63}};
    for (auto [v, b] : bits)
        EXPECT_EQ(Tamb::HighestBit(v), b) << v;
}

TEST(Colours, LerpHsvDistance)
{
    EXPECT_EQ(Tamb::LerpColor(0xFF000000, 0xFF0000FF, 1, 2), 0xFF00007Fu);
    EXPECT_EQ(Tamb::LerpColor(0x12345678, 0x9ABCDEF0, 5, 0), 0x9ABCDEF0u);
    EXPECT_EQ(Tamb::LerpColor(0x000000FF, 0x00000000, 1, 3), 0x000000AAu); // 255 - 255/3 toward zero
    EXPECT_EQ(Tamb::LerpColor(0x10203040, 0x50607080, 2, 2), 0x50607080u);

    auto hsv = [](uint32_t h, uint32_t s, uint32_t v) { return h << 20 | s << 10 | v; };
    EXPECT_EQ(Tamb::HSVToRGB(hsv(0, 0, 1020)), 0xFFFFFFu);
    EXPECT_EQ(Tamb::HSVToRGB(hsv(123, 0, 512)), 0x808080u);
    EXPECT_EQ(Tamb::HSVToRGB(hsv(0, 1020, 1020)), 0xFF0000u);
    EXPECT_EQ(Tamb::HSVToRGB(hsv(340, 1020, 1020)), 0x00FF00u);
    EXPECT_EQ(Tamb::HSVToRGB(hsv(680, 1020, 1020)), 0x0000FFu);
    EXPECT_EQ(Tamb::HSVToRGB(hsv(1020 + 340, 1020, 1020)), 0x00FF00u); // hue wraps at 1020
    EXPECT_EQ(Tamb::HSVToRGB(hsv(85, 1020, 1020)), 0xFF7F00u);           // half-way through sector 0

    EXPECT_EQ(Tamb::ColorDistance(0xFF000000, 0xFF000000), 0u);
    EXPECT_EQ(Tamb::ColorDistance(0x00000000, 0x00000300), 3u);
    EXPECT_EQ(Tamb::ColorDistance(0x00000003, 0x00000400), 5u);
    EXPECT_EQ(Tamb::ColorDistance(0x00000000, 0xFFFFFFFF), 510u);
}

TEST(Utf16ToUtf8, UnitsAndOverflow)
{
    const char16_t src[] = {0x41, 0x20AC, 0};
    char out[8];
    std::memset(out, 0x55, sizeof(out));
    EXPECT_EQ(Utf16ToUtf8(2, src, out, out + sizeof(out)), nullptr);
    EXPECT_EQ(std::memcmp(out, "\x41\xE2\x82\xAC\x00", 5), 0);
    char small[3];
    EXPECT_EQ(Utf16ToUtf8(2, src, small, small + 3), Tamb::errUtf8BufferOverflow);
    EXPECT_EQ(small[0], 'A'); // what fitted stays
    // Two-byte units and a lone surrogate (three bytes, not combined).
    const char16_t two[] = {0xE9, 0xD800, 0};
    EXPECT_EQ(Utf16StringToUtf8(two), "\xC3\xA9\xED\xA0\x80");
    const char* err = "unset";
    EXPECT_EQ(Utf16StringToUtf8(u"h\u00e9", &err), "h\xC3\xA9");
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(Utf16StringToUtf8(1, u"xyz"), "x");
    char buf[4];
    EXPECT_EQ(Utf16StringToUtf8(u"\u20ac", buf, buf + 4), nullptr);
    EXPECT_EQ(Utf16StringToUtf8(u"\u20ac", buf, buf + 3), Tamb::errUtf8BufferOverflow); // no room for the 0
}

TEST(Utf8ToUtf16, DecodingTable)
{
    struct
    {
        const char* src;
        std::u16string units; // what is written, terminator included
    } cases[] = {
        {"\xC3\xA9", std::u16string(u"\u00e9") + u'\0'},
        {"A\xE2\x82\xAC", std::u16string(u"A\u20ac") + u'\0'},
        {"\xF0\x9F\x98\x80", std::u16string(1, char16_t(0xF600)) + u'\0'}, // low 16 bits only
        {"\x80x", std::u16string(1, char16_t(0)) + u"x"}, // stray continuation: not counted, so no room for the 0
        {"a\xE2\x82", std::u16string(u"a")},                                // sequence cut by the end
    };
    for (const auto& c : cases)
    {
        char16_t out[16];
        std::fill(std::begin(out), std::end(out), char16_t(0xAAAA));
        EXPECT_EQ(Utf8ToUtf16(c.src, out, out + 16, -1), nullptr);
        EXPECT_EQ(std::u16string(out, c.units.size()), c.units) << c.src;
        EXPECT_EQ(out[c.units.size()], 0xAAAA) << "nothing more written";
    }
    char16_t tiny[1];
    EXPECT_EQ(Utf8ToUtf16("ab", tiny, tiny + 1, -1), Tamb::errUtf8BufferOverflow);
    // A count past the text stops at the terminator.
    char16_t out[8];
    std::fill(std::begin(out), std::end(out), char16_t(0xAAAA));
    EXPECT_EQ(Utf8ToUtf16("ab", out, out + 8, 6), nullptr);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0xAAAA);
}

TEST(WideString, RoundTripSmallAndLarge)
{
    std::string small = "x\xC3\xA9y";
    EXPECT_EQ(Tamb::ToWideString(small), u"x\u00e9y");
    std::string large;
    for (int i = 0; i < 9000; ++i)
        large += "\xC3\xA9";
    std::u16string w = Tamb::ToWideString(large); // 18000 bytes: heap buffer
    EXPECT_EQ(w.size(), 9000u);
    EXPECT_EQ(Utf16StringToUtf8(w.c_str()), large);
}

TEST(DecodeUnicodeEscapes, Table)
{
    struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"x\\u00e9y", "x\xC3\xA9y"},
        {"\\u20AC", "\xE2\x82\xAC"},
        {"\\u00g1", "\\u00g1"},
        {"ab\\u00e", "ab\\u00e"},   // cut off by the end
        {"a\\u0000b", "a"},         // an escape of 0 ends the text
        // A high byte is one unit of its own, taken as a signed byte: 0xFF80 to 0xFFFF.
        {"\xE9", "\xEF\xBF\xA9"},
        {"\x80", "\xEF\xBE\x80"},
        {"\xFF", "\xEF\xBF\xBF"},
        {"\x7F", "\x7F"},
        {"\xC3\xA9\\u00e9", "\xEF\xBF\x83\xEF\xBE\xA9\xC3\xA9"}, // UTF-8 bytes each become a unit
        {"", ""},
    };
    for (const auto& c : cases)
    {
        std::string out = "junk";
        EXPECT_EQ(Tamb::DecodeUnicodeEscapes(out, c.in), nullptr);
        EXPECT_EQ(out, c.out) << c.in;
    }
    std::u16string scratch;
    std::string out;
    EXPECT_EQ(Tamb::DecodeUnicodeEscapes(out, "\\u0041BC", 7, &scratch), nullptr);
    EXPECT_EQ(out, "AB"); // the length limits the text
}

TEST(Utf8Stepping, AdvanceRetreatCount)
{
    const char* s = "a\xC3\xA9"; // "aé"
    EXPECT_EQ(Utf8CharCount(s), 2u);
    EXPECT_EQ(Utf8CharCount(""), 0u);
    EXPECT_EQ(Utf8Advance(s, 0), s);
    EXPECT_EQ(Utf8Advance(s, -3), s);
    EXPECT_EQ(Utf8Advance(s, 1), s + 1);
    EXPECT_EQ(Utf8Advance(s, 2), s + 3);
    EXPECT_EQ(Utf8Advance(s, 5), s + 3); // at most the terminator
    EXPECT_EQ(Utf8Retreat(s, s + 3, 1), s + 1);
    EXPECT_EQ(static_cast<unsigned char>(*Utf8Retreat(s, s + 3, 1)), 0xC3);
    EXPECT_EQ(Utf8Retreat(s, s + 3, 9), s);
    EXPECT_TRUE(IsUtf8CharStart('a'));
    EXPECT_TRUE(IsUtf8CharStart(0xC3));
    EXPECT_FALSE(IsUtf8CharStart(0xA9));
}

TEST(Utf8FindLast, Table)
{
    const char* abab = "abab";
    EXPECT_EQ(Utf8FindLast(abab, "ab"), abab + 2);
    EXPECT_EQ(Utf8FindLast("a", "ab"), nullptr);
    EXPECT_EQ(Utf8FindLast("abc", ""), nullptr);
    EXPECT_EQ(Utf8FindLast("", "a"), nullptr);
    EXPECT_EQ(Utf8FindLast(abab, "AB"), nullptr); // case-sensitive
    const char* s = "\xC3\xA9x\xC3\xA9x";
    EXPECT_EQ(Utf8FindLast(s, "\xC3\xA9x"), s + 3);
    EXPECT_EQ(Utf8FindLast(s, "\xC3\xA9"), s + 3);
    EXPECT_EQ(Utf8FindLast(s, s), s);
}

TEST(IsNonLetterChar, Table)
{
    struct
    {
        const char* text;
        int len;
        bool nonLetter;
    } cases[] = {
        {"a", -1, false}, {"Z", -1, false}, {"1", -1, true}, {" ", -1, true}, {"", -1, true},
        {"\xC3\xA9", -1, false},     // é
        {"\xE2\x82\xAC", -1, true},  // €
        {"\xD0\x96", -1, false},     // Cyrillic Zhe
        {"ab", 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNonLetterChar(c.text, c.len), c.nonLetter) << c.text;
}

} // namespace
