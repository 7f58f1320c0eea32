// The utf8 library: encoding, strict decoding (over-long forms, range, truncation), relative
// positions and the errors of each function.
#include "lvLibTest.h"

#include <string>

namespace {

// Opens utf8 for each test, plus table, whose unpack supplies the 12001 arguments of the long
// utf8.char case.
class LuaUtf8Lib : public lvLibTest {
protected:
    void SetUp() override {
        lvLibTest::SetUp();
        Open("utf8", luaopen_utf8);
        Open("table", luaopen_table);
    }
};

using Case = lvCase;

// Covers one to four bytes at the boundaries: 0x7FF is the last two-byte code and 0x10000 the
// first four-byte one. Surrogates such as 0xD800 are encoded like other codes, and 0x10FFFF is the
// upper limit. In the long case 12000 three-byte characters and one single byte make 36001 bytes,
// so the last three-byte character starts at 3 * 11999 + 1 = 35998.
TEST_F(LuaUtf8Lib, CharEncodesEveryLength) {
    const Case cases[] = {
        {"return utf8.char(72, 228, 8364)", "H\xC3\xA4\xE2\x82\xAC"},
        {"return utf8.char(0x10FFFF), utf8.char(0x10000), utf8.char(0x7FF), utf8.char(0x80)",
         "\xF4\x8F\xBF\xBF,\xF0\x90\x80\x80,\xDF\xBF,\xC2\x80"},
        {"return utf8.char(0xD800), utf8.char(65.9), utf8.char() == ''", "\xED\xA0\x80,A,true"},
        {"return #utf8.char(0)", "1"},
        {"return utf8.char(0x110000)", "ERR: test:1: bad argument #1 to 'char' (value out of range)"},
        {"return utf8.char(65, -1)", "ERR: test:1: bad argument #2 to 'char' (value out of range)"},
        {"return utf8.char('x')", "ERR: test:1: bad argument #1 to 'char' (number expected, got string)"},
        // joined in a buffer past its initial storage
        {"local t = {} for i = 1, 12000 do t[i] = 8364 end t[12001] = 72 local s = utf8.char(table.unpack(t)) "
         "return #s, utf8.len(s), utf8.codepoint(s, -1), utf8.codepoint(s, 35998)",
         "36001,12001,72,8364"},
    };
    RunCases(cases);
}

// The end position defaults to the start, which is why an empty string fails on argument 3: both
// are 1 and the length is 0. Negative positions count from the end, so -3 in the six-byte string
// is byte 4, the start of 8364. Over-long forms are refused although their bits decode: E0 9F BF
// would give 0x7FF, which fits in two bytes. An empty range returns nothing and raises no error.
TEST_F(LuaUtf8Lib, CodepointDecodesStrictly) {
    // The doubled backslashes pass the escapes on to the script, whose own lexer turns them into
    // bytes.
    const Case cases[] = {
        {"return utf8.codepoint('H\\xC3\\xA4\\xE2\\x82\\xAC', 1, -1)", "72,228,8364"},
        {"return utf8.codepoint('H\\xC3\\xA4\\xE2\\x82\\xAC')", "72"},
        {"return utf8.codepoint('H\\xC3\\xA4\\xE2\\x82\\xAC', 2, 2)", "228"},   // may end after j
        {"return utf8.codepoint('H\\xC3\\xA4\\xE2\\x82\\xAC', -3)", "8364"},
        {"return utf8.codepoint('abc', 2.7, 3.2)", "98,99"},
        {"return select('#', utf8.codepoint('abc', 3, 2))", "0"},
        {"return utf8.codepoint('\\xED\\xA0\\x80'), utf8.codepoint('\\xF4\\x8F\\xBF\\xBF')", "55296,1114111"},
        {"return utf8.codepoint('H\\xC3\\xA4', 3)", "ERR: test:1: invalid UTF-8 code"},   // starts on a continuation byte
        {"return utf8.codepoint('\\xC0\\x80')", "ERR: test:1: invalid UTF-8 code"},       // over-long zero
        {"return utf8.codepoint('\\xE0\\x9F\\xBF')", "ERR: test:1: invalid UTF-8 code"},  // over-long 3 bytes
        {"return utf8.codepoint('\\xF0\\x8F\\xBF\\xBF')", "ERR: test:1: invalid UTF-8 code"},
        {"return utf8.codepoint('\\xF4\\x90\\x80\\x80')", "ERR: test:1: invalid UTF-8 code"},  // above 0x10FFFF
        {"return utf8.codepoint('\\xF8\\x88\\x80\\x80\\x80')", "ERR: test:1: invalid UTF-8 code"},
        {"return utf8.codepoint('\\xFF')", "ERR: test:1: invalid UTF-8 code"},
        {"return utf8.codepoint('\\xE2\\x82')", "ERR: test:1: invalid UTF-8 code"},        // cut short by the end
        {"return utf8.codepoint('\\xC3\\x00', 1)", "ERR: test:1: invalid UTF-8 code"},
        {"return utf8.codepoint('abc', 0)", "ERR: test:1: bad argument #2 to 'codepoint' (out of range)"},
        {"return utf8.codepoint('abc', 1, 4)", "ERR: test:1: bad argument #3 to 'codepoint' (out of range)"},
        {"return utf8.codepoint('')", "ERR: test:1: bad argument #3 to 'codepoint' (out of range)"},
        {"return utf8.codepoint('abc', -100)", "ERR: test:1: bad argument #2 to 'codepoint' (out of range)"},
    };
    RunCases(cases);
}

// A bad sequence is not an error here: the result is nil and the byte position where decoding
// failed, counted from the start of the string even when the scan begins later. The end position
// bounds where characters start, not where they finish, so len(s, 1, 2) counts the two-byte
// character at byte 2. A start one past the end is accepted and gives 0, while one further raises.
TEST_F(LuaUtf8Lib, LenCountsOrPointsAtTheBadByte) {
    const Case cases[] = {
        {"return utf8.len('H\\xC3\\xA4\\xE2\\x82\\xAC')", "3"},
        {"return utf8.len('H\\xC3\\xA4\\xE2\\x82\\xAC', 2), utf8.len('H\\xC3\\xA4\\xE2\\x82\\xAC', 1, 2)", "2,2"},
        {"return utf8.len('\\xC3\\x28')", "nil,1"},
        {"return utf8.len('a\\xC3\\xA4b', 3)", "nil,3"},
        {"return utf8.len('ab\\xC0\\x80')", "nil,3"},
        {"return utf8.len(''), utf8.len('abc', 4), utf8.len('abc', -1), utf8.len('abc', 3, 2)", "0,0,1,0"},
        {"return utf8.len('abc', 5)", "ERR: test:1: bad argument #2 to 'len' (initial position out of string)"},
        {"return utf8.len('abc', 0)", "ERR: test:1: bad argument #2 to 'len' (initial position out of string)"},
        {"return utf8.len('abc', 1, 4)", "ERR: test:1: bad argument #3 to 'len' (final position out of string)"},
        {"return utf8.len({})", "ERR: test:1: bad argument #1 to 'len' (string expected, got table)"},
        {"return utf8.len(12345)", "5"},
    };
    RunCases(cases);
}

// In the three-byte string, 'a' is byte 1 and the two-byte character fills bytes 2 and 3. A
// positive count starts from byte 1 and a negative one from just past the end, so -1 gives 2 and
// -3 runs off the front as nil. Count 0 finds the start of the character that holds the given
// byte, so byte 3 gives 2. Other counts must not start on a continuation byte.
TEST_F(LuaUtf8Lib, OffsetMovesByCharacters) {
    const Case cases[] = {
        {"return utf8.offset('a\\xC3\\xA9', 3)", "4"},   // just past the end
        {"return utf8.offset('a\\xC3\\xA9', 4)", "nil"},
        {"return utf8.offset('a\\xC3\\xA9', 1), utf8.offset('a\\xC3\\xA9', 2)", "1,2"},
        {"return utf8.offset('a\\xC3\\xA9', -1), utf8.offset('a\\xC3\\xA9', -2), utf8.offset('a\\xC3\\xA9', -3)",
         "2,1,nil"},
        {"return utf8.offset('a\\xC3\\xA9', 0, 3), utf8.offset('a\\xC3\\xA9', 0, 4), utf8.offset('a\\xC3\\xA9', 0, -1)",
         "2,4,2"},
        {"return utf8.offset('a\\xC3\\xA9b', 2, 2), utf8.offset('a\\xC3\\xA9b', -1, 4)", "4,2"},
        {"return utf8.offset('', 1), utf8.offset('', 2), utf8.offset('', -1)", "1,nil,nil"},
        {"return utf8.offset('a\\xC3\\xA9', 1, 3)", "ERR: test:1: initial position is a continuation byte"},
        {"return utf8.offset('abc', 1, 5)", "ERR: test:1: bad argument #3 to 'offset' (position out of range)"},
        {"return utf8.offset('abc', 1, 0)", "ERR: test:1: bad argument #3 to 'offset' (position out of range)"},
        {"return utf8.offset('abc')", "ERR: test:1: bad argument #2 to 'offset' (number expected, got no value)"},
    };
    RunCases(cases);
}

TEST_F(LuaUtf8Lib, CodesIteratesAndRejectsBadSequences) {
    // Joins each step as "position:code " with the trailing space, so one string checks both the
    // byte positions and the decoded values. The %s takes a quoted script literal, not raw bytes.
    const char* collect = "local r = '' for p, c in utf8.codes(%s) do r = r .. p .. ':' .. c .. ' ' end return r";
    const Case cases[] = {
        {"'H\\xC3\\xA4\\xE2\\x82\\xAC\\xF0\\x9F\\x98\\x80'", "1:72 2:228 4:8364 7:128512 "},
        {"''", ""},
        {"'a\\xC3'", "ERR: test:1: invalid UTF-8 code"},
        {"'\\xC3\\xA4\\x80'", "ERR: test:1: invalid UTF-8 code"},   // a stray continuation byte
        {"'\\x80a'", "ERR: test:1: invalid UTF-8 code"},
    };
    for (const Case& c : cases) {
        char code[512];
        std::snprintf(code, sizeof code, collect, c.code);
        EXPECT_EQ(Run(code), c.want) << c.code;
    }
    // Calls the iterator by hand with the control value a loop would pass: the position of the
    // previous character. After 1 comes position 2 with code 98, and after 2 no values, which ends
    // a loop. Negative controls start again at the first character, and positions past the end
    // finish quietly.
    const Case direct[] = {
        {"local f, s, i = utf8.codes('ab') return type(f), s, i", "function,ab,0"},
        {"local f = utf8.codes('ab') return f('ab', 1)", "2,98"},
        {"local f = utf8.codes('ab') return f('ab', 1.9)", "2,98"},
        {"local f = utf8.codes('ab') return select('#', f('ab', 2))", "0"},
        {"local f = utf8.codes('ab') return f('ab', -5)", "1,97"},
        {"local f = utf8.codes('ab') return f('ab', 1e300)", "1,97"},   // no integer form: from the start
        {"local f = utf8.codes('ab') return select('#', f('ab', 100))", "0"},
        {"return utf8.codes(nil)", "ERR: test:1: bad argument #1 to 'codes' (string expected, got nil)"},
    };
    RunCases(direct);
}

// The length of 14 counts the embedded zero byte, so a pattern cut off at that zero would fail
// here.
TEST_F(LuaUtf8Lib, CharpatternField) {
    EXPECT_EQ(Run("return #utf8.charpattern, utf8.charpattern == '[\\0-\\x7F\\xC2-\\xF4][\\x80-\\xBF]*'"), "14,true");
}

}  // namespace
