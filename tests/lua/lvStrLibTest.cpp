// The string library: format directives, pack formats, slicing and repetition, dump, and the
// string metatable. Most expectations come from stock Lua 5.3 run as a black-box peer
// (lvStrLibPeerCases.lua regenerates them); the engine's own dialect has its own table.
#include "lvLibTest.h"

#include <string>
#include <vector>

namespace {

using Case = lvCase;

// Shows binary results as hexadecimal; kept on the chunk's first line so errors read "test:1:".
constexpr const char* kPrelude =
    "local function hex(s) local r = \"\" for i = 1, #s do r = r .. string.format(\"%02x\", s:byte(i)) end "
    "return r end ";

// Loads a binary chunk given as a string: the function, or nil and the message.
int LoadBin(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    if (luaL_loadbufferx(L, s, l, "=dump", "b") != LUA_OK) {
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    return 1;
}

class LuaStrLib : public lvLibTest {
protected:
    void SetUp() override {
        lvLibTest::SetUp();
        Open("string", luaopen_string);
        lua_register(L, "loadbin", LoadBin);
    }
    std::string Run(const char* code) override { return lvTestRun(L, (kPrelude + std::string(code)).c_str()); }
    std::string Run(const std::string& code) { return Run(code.c_str()); }
};

// Results of stock Lua 5.3 for behaviour the dialect shares with it.
const std::vector<Case> kPeerCases = {
    {R"~(return string.format("%5.1f|%-3d|%x", 3.14159, 7, 255))~", "  3.1|7  |ff"},
    {R"~(return string.format("%d %i %o %u %x %X", -42, 42, 8, 3000000000, 255, 255))~", "-42 42 10 3000000000 ff FF"},
    {R"~(return string.format("%+d|% d|%05d|%-5d|%#x|%#o|%5.3d", 5, 5, 42, 42, 255, 8, 42))~", "+5| 5|00042|42   |0xff|010|  042"},
    {R"~(return string.format("%d|%d|%x|%X", 9223372036854775807, -9223372036854775807 - 1, -1, 3735928559))~", "9223372036854775807|-9223372036854775808|ffffffffffffffff|DEADBEEF"},
    {R"~(return string.format("%-+#0 5d|", 1))~", "+1   |"},
    {R"~(return string.format("%99d", 1), string.format("%-99x|", 255))~", "                                                                                                  1,ff                                                                                                 |"},
    {R"~(return string.format("%d|%x", "10", "0x10"))~", "10|10"},
    {R"~(return string.format("%c%c%c", 72, 105, 33))~", "Hi!"},
    {R"~(return string.format("%5c|%-5c|", 65, 66))~", "    A|B    |"},
    {R"~(return hex(string.format("[%c]", 0)))~", "5b005d"},
    {R"~(return string.format("%e|%E|%.3e|%12.4e", 12345.678, 0.000123, 1, -2.5))~", "1.234568e+04|1.230000E-04|1.000e+00| -2.5000e+00"},
    {R"~(return string.format("%g|%G|%.3g|%#g|%g", 1e20, 1e-10, 3.14159, 1, 100000))~", "1e+20|1E-10|3.14|1.00000|100000"},
    {R"~(return string.format("%.0f|%.10f|%10.3f|%-10.2f|%+.1f|% f", 2.5, 1.0 / 3, -3.14159, 2.0, 7, 1))~", "2|0.3333333333|    -3.142|2.00      |+7.0| 1.000000"},
    {R"~(return string.format("%99.99f", 1e308))~", "100000000000000001097906362944045541740492309677311846336810682903157585404911491537163328978494688899061249669721172515611590283743140088328307009198146046031271664502933027185697489699588559043338384466165001178426897626212945177628091195786707458122783970171784415105291802893207873272974885715430223118336.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
    {R"~(return string.format("%.99f", -1e308))~", "-100000000000000001097906362944045541740492309677311846336810682903157585404911491537163328978494688899061249669721172515611590283743140088328307009198146046031271664502933027185697489699588559043338384466165001178426897626212945177628091195786707458122783970171784415105291802893207873272974885715430223118336.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},
    {R"~(return string.format("%.99e|%.99g", 1.0 / 3, 2.0 / 3))~", "3.333333333333333148296162562473909929394721984863281250000000000000000000000000000000000000000000000e-01|0.66666666666666662965923251249478198587894439697265625"},
    {R"~(return string.format("%f|%g", 1e300 * 1e10, -1e300 * 1e10))~", "inf|-inf"},
    {R"~(return string.format("%5.2f", "3.14159"))~", " 3.14"},
    {R"~(return string.format("%a|%A", 1, 3))~", "0x1p+0|0X1.8P+1"},
    {R"~(return string.format("%a|%a|%a|%a|%a", 0.1, -2.5, 1e300, 0.0, -0.0))~", "0x1.999999999999ap-4|-0x1.4p+1|0x1.7e43c8800759cp+996|0x0p+0|-0x0p+0"},
    {R"~(return string.format("%A|%a", 1.0 / 3, 1e300 * 1e10))~", "0X1.5555555555555P-2|inf"},
    {R"~(return string.format("%a", 2.0^-1022))~", "0x1p-1022"},
    {R"~(return string.format("%s|%10s|%-10s|%.2s|%5.1s|", "abc", "abc", "abc", "abc", "abc"))~", "abc|       abc|abc       |ab|    a|"},
    {R"~(return string.format("%s %s %s %s", nil, true, 12, 1.5))~", "nil true 12 1.5"},
    {R"~(return string.format("%s|%s|%s|%s", 1e15, 0.1, -0.0, 1e100))~", "1e+15|0.1|-0.0|1e+100"},
    {R"~(return string.format("%10s|", string.rep("x", 150)))~", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx|"},
    {R"~(return string.format("%.3s|", string.rep("y", 150)))~", "yyy|"},
    {R"~(return string.format("%99s|", string.rep("z", 99)))~", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz|"},
    {R"~(return hex(string.format("%s%s", "a\0b", "c")))~", "61006263"},
    {R"~(return string.format("%s", setmetatable({}, {__tostring = function() return "T!" end})))~", "T!"},
    {R"~(return string.format("%5s|", setmetatable({}, {__tostring = function() return "T!" end})))~", "   T!|"},
    {R"~(return ("%d-%s"):format(1, "x"))~", "1-x"},
    {R"~(return string.format("100%% %s", "sure"), string.format(""), string.format("plain"))~", "100% sure,,plain"},
    {R"~(return string.format("%q", "a\nb\0001\r\"\\z\127\128\255\0"))~", "\"a\\\x0a""b\\0001\\13\\\"\\\\z\\127\x80""\xff""\\0\""},
    {R"~(return string.format("%q", "\0009\0x\1\0011\31"))~", "\"\\0009\\0x\\1\\0011\\31\""},
    {R"~(return string.format("%q", ""))~", "\"\""},
    {R"~(return string.format("%d"))~", "ERR: test:1: bad argument #2 to 'format' (no value)"},
    {R"~(return string.format("%d %d", 1))~", "ERR: test:1: bad argument #3 to 'format' (no value)"},
    {R"~(return string.format("%123d", 1))~", "ERR: test:1: invalid format (width or precision too long)"},
    {R"~(return string.format("%1.123f", 1))~", "ERR: test:1: invalid format (width or precision too long)"},
    {R"~(return string.format("%------d", 1))~", "ERR: test:1: invalid format (repeated flags)"},
    {R"~(return string.format("%-----d|", 1))~", "1|"},
    {R"~(return string.format("%y", 1))~", "ERR: test:1: invalid option '%y' to 'format'"},
    {R"~(return string.format("%d", "x"))~", "ERR: test:1: bad argument #2 to 'format' (number expected, got string)"},
    {R"~(return string.format("%d", 1e100))~", "ERR: test:1: bad argument #2 to 'format' (number has no integer representation)"},
    {R"~(return string.format("%f", {}))~", "ERR: test:1: bad argument #2 to 'format' (number expected, got table)"},
    {R"~(return string.format("%10s", "a\0b"))~", "ERR: test:1: bad argument #2 to 'format' (string contains zeros)"},
    {R"~(return string.format({}))~", "ERR: test:1: bad argument #1 to 'format' (string expected, got table)"},
    {R"~(return string.len(""), string.len("abc"), ("a\0b"):len(), string.len(123))~", "0,3,3,3"},
    {R"~(return string.sub("hello", 2), string.sub("hello", -3), string.sub("hello", 0), string.sub("hello", 2, 100))~", "ello,llo,hello,ello"},
    {R"~(return string.sub("hello", 3, 2), string.sub("hello", -100, 2), string.sub("hello", 6), string.sub("hello", -1, -1))~", ",he,,o"},
    {R"~(return string.sub("hello", 9223372036854775807), string.sub("hello", -9223372036854775807 - 1, -9223372036854775807 - 1), string.sub("hello", 2, -9223372036854775807 - 1))~", ",,"},
    {R"~(return string.sub("", 1), string.sub("", 0, 0), string.sub(12345, 2, 3))~", ",,23"},
    {R"~(return string.sub("hello"))~", "ERR: test:1: bad argument #2 to 'sub' (number expected, got no value)"},
    {R"~(return string.byte("ABC"), string.byte("ABC", 2), string.byte("ABC", -1))~", "65,66,67"},
    {R"~(return string.byte("ABC", 1, -1))~", "65,66,67"},
    {R"~(return select("#", string.byte("ABC", 3, 2)), select("#", string.byte("")), select("#", string.byte("ABC", 10)))~", "0,0,0"},
    {R"~(return string.byte("\255\0\128", 1, 3))~", "255,0,128"},
    {R"~(return string.byte("ABC", -100, 100))~", "65,66,67"},
    {R"~(return string.char(72, 105), string.char(), hex(string.char(0, 255)))~", "Hi,,00ff"},
    {R"~(return string.char(256))~", "ERR: test:1: bad argument #1 to 'char' (value out of range)"},
    {R"~(return string.char(65, -1))~", "ERR: test:1: bad argument #2 to 'char' (value out of range)"},
    {R"~(return string.char("x"))~", "ERR: test:1: bad argument #1 to 'char' (number expected, got string)"},
    {R"~(return string.rep("ab", 3, ","), string.rep("x", 0), string.rep("x", -5), string.rep("ab", 1, ","))~", "ab,ab,ab,,,ab"},
    {R"~(return string.rep("abc", 3), string.rep("", 5, "-"), string.rep("", 3), #string.rep("x", 40000))~", "abcabcabc,----,,40000"},
    {R"~(return #string.rep("ab", 20000, "cde"))~", "99997"},
    {R"~(return string.rep("x", 1 << 40))~", "ERR: test:1: resulting string too large"},
    {R"~(return string.reverse("hello"), string.reverse(""), hex(string.reverse("\0\1\2")))~", "olleh,,020100"},
    {R"~(return string.upper("Hello, World! \200"), string.lower("MiXeD 123"), string.upper(""))~", "HELLO, WORLD! \xc8"",mixed 123,"},
    {R"~(return string.upper(nil))~", "ERR: test:1: bad argument #1 to 'upper' (string expected, got nil)"},
    {R"~(return ("abc"):upper(), ("x"):rep(3), #("hello"))~", "ABC,xxx,5"},
    {R"~(return string.dump(print))~", "ERR: test:1: unable to dump given function"},
    {R"~(return string.dump(42))~", "ERR: test:1: bad argument #1 to 'dump' (function expected, got number)"},
    {R"~(return hex(string.pack("b B h H j J T", -1, 255, -2, 65535, -4, -1, 5)))~", "fffffefffffffcffffffffffffffffffffffffffffff0500000000000000"},
    {R"~(return hex(string.pack(">i2 <i2 =i2 >I3", 258, 258, 258, 65536 + 2)))~", "010202010201010002"},
    {R"~(return hex(string.pack("i1 i2 i3 i5 i7", 127, -32768, 8388607, -1, 36028797018963967)))~", "7f0080ffff7fffffffffffffffffffffff7f"},
    {R"~(return hex(string.pack("<i16 >i16 <I16 >i9", -2, 3, 4, -1)))~", "feffffffffffffffffffffffffffffff0000000000000000000000000000000304000000000000000000000000000000ffffffffffffffffff"},
    {R"~(return hex(string.pack("i", 7)), hex(string.pack("I", 7)), string.packsize("i I j"))~", "07000000,07000000,16"},
    {R"~(return string.pack("i2", 40000))~", "ERR: test:1: bad argument #2 to 'pack' (integer overflow)"},
    {R"~(return string.pack("i2", -32769))~", "ERR: test:1: bad argument #2 to 'pack' (integer overflow)"},
    {R"~(return string.pack("I2", -1))~", "ERR: test:1: bad argument #2 to 'pack' (unsigned overflow)"},
    {R"~(return string.pack("I1", 256))~", "ERR: test:1: bad argument #2 to 'pack' (unsigned overflow)"},
    {R"~(return string.pack("B b", 1, 200))~", "ERR: test:1: bad argument #3 to 'pack' (integer overflow)"},
    {R"~(return string.pack("i17", 1))~", "ERR: test:1: integral size (17) out of limits [1,16]"},
    {R"~(return string.pack("i0", 1))~", "ERR: test:1: integral size (0) out of limits [1,16]"},
    {R"~(return string.pack("i99999999999", 1))~", "ERR: test:1: integral size (999999999) out of limits [1,16]"},
    {R"~(return string.pack("j", "x"))~", "ERR: test:1: bad argument #2 to 'pack' (number expected, got string)"},
    {R"~(return string.pack("j", 1e100))~", "ERR: test:1: bad argument #2 to 'pack' (number has no integer representation)"},
    {R"~(return hex(string.pack("<f >f <d >d <n", 1.5, 1.5, -2.25, -2.25, 3)))~", "0000c03f3fc0000000000000000002c0c0020000000000000000000000000840"},
    {R"~(return string.unpack("<f >d n", string.pack("<f >d n", 0.5, 1e300, -7)))~", "0.5,1e+300,-7.0,21"},
    {R"~(return string.pack("f", "x"))~", "ERR: test:1: bad argument #2 to 'pack' (number expected, got string)"},
    {R"~(return hex(string.pack("c5", "ab")), hex(string.pack("c0", "")), hex(string.pack("c3", "abc")))~", "6162000000,,616263"},
    {R"~(return hex(string.pack("s1 s2 >s2 s", "hi", "abc", "abc", "xyz")))~", "02686903006162630003616263000000000000000378797a"},
    {R"~(return hex(string.pack("z z", "ab", "")))~", "61620000"},
    {R"~(return string.pack("z", "a\0b"))~", "ERR: test:1: bad argument #2 to 'pack' (string contains zeros)"},
    {R"~(return string.pack("s1", string.rep("x", 256)))~", "ERR: test:1: bad argument #2 to 'pack' (string length does not fit in given size)"},
    {R"~(return #string.pack("s1", string.rep("x", 255)))~", "256"},
    {R"~(return hex(string.pack("s16", "a")))~", "0100000000000000000000000000000061"},
    {R"~(return string.pack("c", "a"))~", "ERR: test:1: missing size for format option 'c'"},
    {R"~(return hex(string.pack("!4 b i4", 1, 2)), hex(string.pack("b i4", 1, 2)))~", "0100000002000000,0102000000"},
    {R"~(return hex(string.pack("!b h !2 b i8 !8 b d", 1, 2, 3, 4, 5, 6)))~", "010002000300040000000000000005000000000000001840"},
    {R"~(return hex(string.pack("b x x b", 1, 2)), hex(string.pack("!4 b Xi4 b", 1, 2)), hex(string.pack("!8 b Xh b", 1, 2)))~", "01000002,0100000002,010002"},
    {R"~(return hex(string.pack("!16 b i16", 1, 2)), hex(string.pack("!4 b i16", 1, 2)))~", "0100000000000000000000000000000002000000000000000000000000000000,0100000002000000000000000000000000000000"},
    {R"~(return hex(string.pack("! b Xj", 1)), hex(string.pack("!2 b Xi4", 1)))~", "0100000000000000,0100"},
    {R"~(return string.pack("!3 b i4", 1, 2))~", "ERR: test:1: bad argument #1 to 'pack' (format asks for alignment not power of 2)"},
    {R"~(return string.pack("!4 b i3", 1, 2))~", "ERR: test:1: bad argument #1 to 'pack' (format asks for alignment not power of 2)"},
    {R"~(return string.pack("X", 1))~", "ERR: test:1: bad argument #1 to 'pack' (invalid next option for option 'X')"},
    {R"~(return string.pack("Xz", 1))~", "ERR: test:1: bad argument #1 to 'pack' (invalid next option for option 'X')"},
    {R"~(return string.pack("Xc1", 1))~", "ERR: test:1: bad argument #1 to 'pack' (invalid next option for option 'X')"},
    {R"~(return string.pack("Xc", 1))~", "ERR: test:1: missing size for format option 'c'"},
    {R"~(return string.pack("! X!", 1))~", "ERR: test:1: bad argument #1 to 'pack' (invalid next option for option 'X')"},
    {R"~(return string.pack("!17", 1))~", "ERR: test:1: integral size (17) out of limits [1,16]"},
    {R"~(return string.pack("y", 1))~", "ERR: test:1: invalid format option 'y'"},
    {R"~(return hex(string.pack("  < > = b ", 1)), hex(string.pack("")))~", "01,"},
    {R"~(return string.packsize("!8 b d"), string.packsize("b d"), string.packsize(""), string.packsize("c100 x Xi8"))~", "16,9,0,101"},
    {R"~(return string.packsize("!8 b Xd"), string.packsize("!2 b i16"), string.packsize("i16 j"))~", "8,18,24"},
    {R"~(return string.packsize("z"))~", "ERR: test:1: bad argument #1 to 'packsize' (variable-length format)"},
    {R"~(return string.packsize("s4"))~", "ERR: test:1: bad argument #1 to 'packsize' (variable-length format)"},
    {R"~(return string.packsize("c2147483647"))~", "ERR: test:1: invalid format option '7'"},
    {R"~(return string.packsize("c2147483647 b"))~", "ERR: test:1: invalid format option '7'"},
    {R"~(return string.packsize("c1073741824 c1073741823"), string.packsize("c1073741824 c1073741824"))~", "ERR: test:1: bad argument #1 to 'packsize' (format result too large)"},
    {R"~(return string.unpack("b B h H", string.pack("b B h H", -1, 255, -2, 65535)))~", "-1,255,-2,65535,7"},
    {R"~(return string.unpack("<i3 >i3 <I3", "\255\255\255\255\255\255\255\255\255"))~", "-1,-1,16777215,10"},
    {R"~(return string.unpack("i16", string.rep("\255", 16)), string.unpack("<i16", "\1" .. string.rep("\0", 15)))~", "-1,1,17"},
    {R"~(return string.unpack("i16", string.rep("\255", 8) .. string.rep("\0", 8)))~", "ERR: test:1: 16-byte integer does not fit into Lua Integer"},
    {R"~(return string.unpack("I9", string.rep("\0", 8) .. "\1"))~", "ERR: test:1: 9-byte integer does not fit into Lua Integer"},
    {R"~(return string.unpack(">i9", "\255" .. string.rep("\0", 8)))~", "ERR: test:1: 9-byte integer does not fit into Lua Integer"},
    {R"~(return string.unpack("<j", string.rep("\255", 7) .. "\127"), string.unpack("<J", string.rep("\255", 8)))~", "9223372036854775807,-1,9"},
    {R"~(return string.unpack("c2 c0 c1", "abc"))~", "ab,,c,4"},
    {R"~(return string.unpack("z z B", "ab\0\0\7"))~", "ab,,7,6"},
    {R"~(return string.unpack("s1 >s2", "\3abc\0\2de"))~", "abc,de,9"},
    {R"~(return string.unpack("s1", "\5ab"))~", "ERR: test:1: bad argument #2 to 'unpack' (data string too short)"},
    {R"~(return string.unpack("i4", "abc"))~", "ERR: test:1: bad argument #2 to 'unpack' (data string too short)"},
    {R"~(return string.unpack("b", "abc", 2), string.unpack("b", "abc", -1), string.unpack("b", "abc", 3.0))~", "98,99,99,4"},
    {R"~(return string.unpack("b", "abc", -10))~", "ERR: test:1: bad argument #3 to 'unpack' (initial position out of string)"},
    {R"~(return string.unpack("b", "abc", 0))~", "ERR: test:1: bad argument #3 to 'unpack' (initial position out of string)"},
    {R"~(return string.unpack("b", "abc", 5))~", "ERR: test:1: bad argument #3 to 'unpack' (initial position out of string)"},
    {R"~(return string.unpack("b", "abc", 4))~", "ERR: test:1: bad argument #2 to 'unpack' (data string too short)"},
    {R"~(return string.unpack("", "abc", 4), string.unpack("", "abc"))~", "4,1"},
    {R"~(return string.unpack("!4 b i4", string.pack("!4 b i4", 1, 2)))~", "1,2,9"},
    {R"~(return string.unpack("!4 b Xi4 b", "\1\0\0\0\2"))~", "1,2,6"},
    {R"~(return string.unpack("!4 b Xi4 b", "\1\0\0"))~", "ERR: test:1: bad argument #2 to 'unpack' (data string too short)"},
    {R"~(return string.unpack("x b x", "\0\9\0"))~", "9,4"},
    {R"~(return string.unpack("d", "1234567"))~", "ERR: test:1: bad argument #2 to 'unpack' (data string too short)"},
    {R"~(return string.unpack("c3", "ab"))~", "ERR: test:1: bad argument #2 to 'unpack' (data string too short)"},
    {R"~(return string.unpack(" < b > h", "\1\0\2"))~", "1,2,4"},
    {R"~(return string.unpack("i2", 12345))~", "12849,3"},
};

TEST_F(LuaStrLib, MatchesStockLuaWhereTheDialectAgrees) { RunCases(kPeerCases); }

// Where the engine's dialect departs from stock Lua, or stock Lua misbehaves.
TEST_F(LuaStrLib, DialectIntegerArgumentsRoundDown) {
    RunCases({
        {R"(return string.sub("hello", 2.7), string.sub("hello", 1, 2.9), string.sub("hello", -1.5))", "ello,he,lo"},
        {R"(return string.byte("ABC", 1.9), string.byte("ABC", -0.5))", "65,67"},
        {R"(return string.char(65.9, 66.0), string.rep("ab", 2.9))", "AB,abab"},
        {R"(return string.char(-0.5))", "ERR: test:1: bad argument #1 to 'char' (value out of range)"},
        {R"(return string.char(1e300))", "ERR: test:1: bad argument #1 to 'char' (number has no integer representation)"},
        {R"(return string.format("%d|%x|%c|%5.2d|%i", 3.9, 255.5, 65.9, -3.5, "7.5"))", "3|ff|A|  -04|7"},
        {R"(return hex(string.pack("i2 I1 j", 3.9, 255.9, -0.5)))", "0300ffffffffffffffffff"},
        {R"(return string.pack("I1", 256.5))", "ERR: test:1: bad argument #2 to 'pack' (unsigned overflow)"},
        // "l" and "L" are 4 bytes wide whatever the size of the machine's long
        {R"(return hex(string.pack("l L <l >L", -3, 4294967295, 1, 2)), string.packsize("l L"))",
         "fdffffffffffffff0100000000000002,8"},
        {R"(return string.pack("L", 4294967296))", "ERR: test:1: bad argument #2 to 'pack' (unsigned overflow)"},
        {R"(return string.unpack("b", "abc", 1.9), string.unpack("b", "abc", -1.5))", "97,98,3"},
    });
}

TEST_F(LuaStrLib, DialectFormatQuotingAndHexFloats) {
    RunCases({
        // %q quotes numbers as their text, in quotes; other types are refused
        {R"(return string.format("%q|%q|%q", 12, 1.5, -0.0))", "\"12\"|\"1.5\"|\"-0.0\""},
        {R"(return string.format("%q", {}))", "ERR: test:1: bad argument #2 to 'format' (string expected, got table)"},
        {R"(return string.format("%q", nil))", "ERR: test:1: bad argument #2 to 'format' (string expected, got nil)"},
        {R"(return string.format("%q", true))", "ERR: test:1: bad argument #2 to 'format' (string expected, got boolean)"},
        // %a takes no modifiers
        {R"(return string.format("%5a", 1))", "ERR: test:1: modifiers for format '%a'/'%A' not implemented"},
        {R"(return string.format("%.1A", 1))", "ERR: test:1: modifiers for format '%a'/'%A' not implemented"},
        {R"(return string.format("%-a", 1))", "ERR: test:1: modifiers for format '%a'/'%A' not implemented"},
        // subnormals are written normalised, leading digit 1
        {R"(return string.format("%a|%a|%A", 2.0^-1074, 3 * 2.0^-1074, 2.0^-1073))", "0x1p-1074|0x1.8p-1073|0X1P-1073"},
        {R"(return string.format("%A|%a|%a", -0.0, 0.5, -1.0 * (2.0^53 - 1)))", "-0X0P+0|0x1p-1|-0x1.fffffffffffffp+52"},
        {R"(return string.format("%a|%A", 1e300 * 1e10, -1e300 * 1e10))", "inf|-INF"},
    });
}

TEST_F(LuaStrLib, FormatOfTextlessToString) {
    // a __tostring that returns neither string nor number: no text
    RunCases({
        {R"(local t = setmetatable({}, {__tostring = function() return {} end}) return string.format("[%s][%3s][%.2s]", t, t, t))",
         "[][   ][]"},
    });
}

TEST_F(LuaStrLib, PackDialectAndFixes) {
    RunCases({
        // "c" cuts a longer string instead of refusing it
        {R"(return string.pack("c3", "abcdef"), hex(string.pack("c2 b", "xyz", 1)))", "abc,787901"},
        // a missing argument reads as nil, also after the buffer has grown past its initial storage
        {R"(return string.pack("i4"))", "ERR: test:1: bad argument #2 to 'pack' (number expected, got nil)"},
        {R"(return string.pack("c40000 j", "x"))", "ERR: test:1: bad argument #3 to 'pack' (number expected, got nil)"},
        // a zero-terminated string without its zero is not read past the data (stock Lua 5.3
        // returns the rest of the data as the string)
        {R"(return string.unpack("z", "abc"))", "ERR: test:1: bad argument #2 to 'unpack' (data string too short)"},
        {R"(return string.unpack("z b", "ab\0"))", "ERR: test:1: bad argument #2 to 'unpack' (data string too short)"},
        {R"(return string.unpack("z", "abc", 4))", "ERR: test:1: bad argument #2 to 'unpack' (data string too short)"},
    });
}

TEST_F(LuaStrLib, RepLimits) {
    RunCases({
        {R"(return string.rep("x", 2147483648))", "ERR: test:1: resulting string too large"},
        {R"(return string.rep("ab", 1073741824))", "ERR: test:1: resulting string too large"},
        {R"(return string.rep("a", 1073741824, "b"))", "ERR: test:1: resulting string too large"},
        {R"(return string.rep("x", 9223372036854775807, "y"))", "ERR: test:1: resulting string too large"},
        // empty pieces return at once however large the count
        {R"(return string.rep("", 9223372036854775807), string.rep("", 1 << 40, ""))", ","},
        {R"(return string.rep("x", 1, "sep"), string.rep("x", 2, "sep"))", "x,xsepx"},
    });
}

TEST_F(LuaStrLib, ResultsBeyondTheInitialStorage) {
    RunCases({
        {R"(local s = string.format("%s|%10.3f|%s", string.rep("a", 40000), 1.5, string.rep("b", 40000))
            return #s, s:sub(39999, 40013), s:sub(-1))",
         "80012,aa|     1.500|b,b"},
        {R"(local s = string.rep("ab", 30000, "-") return #s, s:sub(1, 5), s:sub(-5))", "89999,ab-ab,ab-ab"},
        {R"(local s = string.upper(string.rep("abc", 20000)) return #s, s:sub(-4), #string.reverse(s))", "60000,CABC,60000"},
        {R"(local p = string.pack("s4 i4", string.rep("x", 40000), 7) local s, n, e = string.unpack("s4 i4", p)
            return #p, #s, n, e)",
         "40008,40000,7,40009"},
        {R"(local s = string.format(string.rep("%q", 3), string.rep("\0", 20000), "a", string.rep("\n", 5000))
            return #s)",
         "50007"},
        {R"(return #string.char(string.byte(string.rep("z", 5000), 1, -1)))", "5000"},
    });
}

TEST_F(LuaStrLib, LibraryTableAndStringMetatable) {
    RunCases({
        {R"(local mt = getmetatable("") local n = 0 for k in pairs(mt) do n = n + 1 end
            return rawequal(mt.__index, string), n, getmetatable("abc") == mt)",
         "true,1,true"},
        {R"(local names = "" local n = 0
            for _, k in pairs({"byte", "char", "dump", "find", "format", "gmatch", "gsub", "len", "lower", "match",
                               "rep", "reverse", "sub", "upper", "pack", "packsize", "unpack"}) do
              if type(string[k]) == "function" then names = names .. k .. " " end
            end
            for k in pairs(string) do n = n + 1 end
            return n, names)",
         "17,byte char dump find format gmatch gsub len lower match rep reverse sub upper pack packsize unpack "},
        // the pattern functions are methods of strings too
        {R"~(local s = "key=value" return s:find("="), s:match("(%w+)=(%w+)"), (s:gsub("%w+", "<%0>")))~",
         "4,key,<key>=<value>"},
        {R"~(local t = "" for w in ("a b c"):gmatch("%a") do t = t .. w end return t)~", "abc"},
        {R"(local s = "hello" return s:len(), s:sub(2, 3), s:upper(), (5):rep(2) == nil)",
         "ERR: test:1: attempt to index a number value"},
        {R"(local s = "hello" return s:len(), s:sub(2, 3), s:upper(), ("%d"):rep(2))", "5,el,HELLO,%d%d"},
        {R"(return ("x"):nosuch())", "ERR: test:1: attempt to call a nil value (method 'nosuch')"},
    });
}

TEST_F(LuaStrLib, DumpLoadRoundTrip) {
    RunCases({
        {R"(local function f(a, b) return a * b + 1 end local g = loadbin(string.dump(f)) return g(3, 4), g(2.5, 2))",
         "13,6.0"},
        {R"(local function f(...) local n = select("#", ...) local s = "" for i = 1, n do s = s .. tostring((select(i, ...))) end
              return n, s, string.rep("ab", 2) end
            local g = loadbin(string.dump(f, true, "extra", 42)) return g(1, nil, "x"))",
         "3,1nilx,abab"},
        {R"(local function f() local function inner(x) return x + 1 end return inner(41), 1.5, "k", true end
            local g = loadbin(string.dump(f)) return g())",
         "42,1.5,k,true"},
        {R"(local function f(a) local t = {a, a * 2} return t[2] end
            local full, stripped = string.dump(f), string.dump(f, true)
            return #stripped < #full, loadbin(stripped)(21), loadbin(full)(4))",
         "true,42,8"},
        {R"(return loadbin(string.dump(function() end)) ~= nil, (string.dump(function() end)):byte(1))", "true,27"},
        {R"(return string.dump())", "ERR: test:1: bad argument #1 to 'dump' (function expected, got no value)"},
        {R"(return string.dump(string.len))", "ERR: test:1: unable to dump given function"},
    });
}

TEST_F(LuaStrLib, DumpOfALargeFunctionGrowsTheBuffer) {
    // a function whose chunk is larger than the buffer's initial storage
    std::string big(50000, 'q');
    std::string code = "local function f() return '" + big + "', 7 end local d = string.dump(f) "
                       "local s, n = loadbin(d)() return #d > 50000, #s, n, s == string.rep('q', 50000)";
    EXPECT_EQ(Run(code), "true,50000,7,true");
}

}  // namespace
