// Lexer, call filter and syntax error messages.
#include "lvCompileFixture.h"

#include <cstring>
#include <string>

namespace {

using lvtest::CompileTest;
using lvtest::Compiled;
using lvtest::FilterFlags;

class LexTest : public CompileTest {};

// The message is compared whole, so a change to the wording, the line number or the text after
// "near" shows up as a failure.
struct ErrorCase {
    const char* text;
    const char* message;  // full message, the chunk named "=t"
};

TEST_F(LexTest, SyntaxErrorMessages) {
    // For lexical errors, "near" quotes the raw text scanned so far, up to the character that
    // settled the error: '\xg1' stops at the g, and '\256' includes the closing quote. A numeral
    // takes in what looks like part of one, so 3..2 is a single bad number. The byte 0xC3 cannot
    // be printed alone and appears as its decimal code, 195. "to close ... at line" is added only
    // when the opening token stands on another line.
    const ErrorCase cases[] = {
        // lexical errors
        {"x = 'abc", "t:1: unfinished string near <eof>"},
        {"x = 'abc\ny'", "t:1: unfinished string near ''abc'"},
        {"x = \"\\q\"", "t:1: invalid escape sequence near '\"\\q'"},
        {"x = '\\xg1'", "t:1: hexadecimal digit expected near ''\\xg'"},
        {"x = '\\u{110000}'", "t:1: UTF-8 value too large near ''\\u{110000'"},
        {"x = '\\u110'", "t:1: missing '{' near ''\\u1'"},
        {"x = '\\u{12'", "t:1: missing '}' near ''\\u{12''"},
        {"x = '\\256'", "t:1: decimal escape too large near ''\\256''"},
        {"x = 3f", "t:1: malformed number near '3f'"},
        {"x = 0xg", "t:1: malformed number near '0x'"},
        {"x = 3..2", "t:1: malformed number near '3..2'"},
        {"x = [=a", "t:1: invalid long string delimiter near '[='"},
        {"x = [[\nabc", "t:2: unfinished long string (starting at line 1) near <eof>"},
        {"--[==[ open\n\n", "t:3: unfinished long comment (starting at line 1) near <eof>"},
        {"x = \xC3", "t:1: unexpected symbol near '<\\195>'"},
        // parser errors
        {"x = ", "t:1: unexpected symbol near <eof>"},
        {"x = 1 y", "t:1: syntax error near <eof>"},
        {"return 1 x = 2", "t:1: <eof> expected near 'x'"},
        {"if x then\n y()", "t:2: 'end' expected (to close 'if' at line 1) near <eof>"},
        {"if x then y() ", "t:1: 'end' expected near <eof>"},
        {"f(1", "t:1: ')' expected near <eof>"},
        {"t = {1,\n2", "t:2: '}' expected (to close '{' at line 1) near <eof>"},
        {"x = t[1", "t:1: ']' expected near <eof>"},
        {"for i do end", "t:1: '=' or 'in' expected near 'do'"},
        {"function f(a,) end", "t:1: <name> or '...' expected near ')'"},
        {"local function f() return ... end", "t:1: cannot use '...' outside a vararg function near '...'"},
        {"x:m", "t:1: function arguments expected near <eof>"},
        {"break", "t:1: <break> at line 1 not inside a loop"},
        {"goto nowhere", "t:1: no visible label 'nowhere' for <goto> at line 1"},
        {"::a:: ::a::", "t:1: label 'a' already defined on line 1"},
        {"goto l\nlocal a\n::l::\nprint(a)", "t:4: <goto l> at line 1 jumps into the scope of local 'a'"},
        // line breaks: \r\n, \n\r and a lone \n each count one line
        {"\r\n\n\r\nx = ", "t:4: unexpected symbol near <eof>"},
        {"\n\nx = ", "t:3: unexpected symbol near <eof>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The '=' tells Lua to use the rest of the chunk name as it is, which gives the short "t:"
        // prefix.
        Compiled r = Compile(c.text, "=t");
        EXPECT_EQ(r.status, LUA_ERRSYNTAX);
        EXPECT_EQ(r.error, c.message);
    }
}

TEST_F(LexTest, ChunkNamesInMessages) {
    // A name that starts with '@' is a file name and is shown without the '@'. The two calls below
    // pass no name, and the message then quotes the source text itself, cut to its first line and
    // marked with "..." when more follows.
    EXPECT_EQ(Compile("x = ", "@scripts/a.lua").error, "scripts/a.lua:1: unexpected symbol near <eof>");
    EXPECT_EQ(Compile("x = ").error, "[string \"x = \"]:1: unexpected symbol near <eof>");
    EXPECT_EQ(Compile("y = 1\nx = ").error, "[string \"y = 1...\"]:2: unexpected symbol near <eof>");
}

TEST_F(LexTest, LimitsOfTheParser) {
    // 200 locals compile, the 201st does not.
    std::string text = "local function f()\n";
    for (int i = 0; i < 200; i++) text += "local a" + std::to_string(i) + "\n";
    EXPECT_EQ(Compile(text + "end", "=t").status, LUA_OK);
    Compiled r = Compile(text + "local z = 1\nend", "=t");
    EXPECT_EQ(r.error, "t:202: too many local variables (limit is 200) in function at line 1 near '='");

    std::string main;
    for (int i = 0; i < 201; i++) main += "local a" + std::to_string(i) + "\n";
    EXPECT_EQ(Compile(main, "=t").error, "t:202: too many local variables (limit is 200) in main function near <eof>");

    // 256 captured locals need 256 upvalues.
    // A function that captures 256 outer locals (spread over two scopes: the local limit is 200).
    std::string up2 = "local function outer()\n";
    // The outer function declares 150 locals and the middle one 106, so both stay below 200 and
    // the local limit cannot fire first. The innermost function then refers to the whole set of
    // 256, one more than a function may capture.
    for (int i = 0; i < 150; i++) up2 += "local u" + std::to_string(i) + " = 1\n";
    up2 += "return function()\n";
    for (int i = 150; i < 256; i++) up2 += "local u" + std::to_string(i) + " = 1\n";
    up2 += "return function() return 0";
    for (int i = 0; i < 256; i++) up2 += " + u" + std::to_string(i);
    up2 += " end end end";
    r = Compile(up2, "=t");
    EXPECT_NE(r.error.find("too many upvalues (limit is 255)"), std::string::npos) << r.error;

    // Nesting parentheses past the nested-call limit.
    std::string deep = "x = " + std::string(300, '(') + "1" + std::string(300, ')');
    // 300 levels are well past the limit of 200, and the parentheses balance, so nesting depth is
    // the only thing wrong with the text.
    r = Compile(deep, "=t");
    EXPECT_NE(r.error.find("too many C levels (limit is 200) in main function"), std::string::npos) << r.error;
}

TEST_F(LexTest, ArrayLimitsAreRuntimeErrorsWithoutPosition) {
    std::string text;
    // The label comes last, so the gotos stay pending and pile up: the 32768th is one over the
    // limit. The failure has the status of a runtime error, and its message has no "t:" and line
    // number in front, unlike the syntax errors above.
    for (int i = 0; i < 32768; i++) text += "goto a\n";
    Compiled r = Compile(text + "::a::", "=t");
    EXPECT_EQ(r.status, LUA_ERRRUN);
    EXPECT_EQ(r.error, "too many labels/gotos (limit is 32767)");
    // "goto a" with its newline is 7 bytes, so this cuts off exactly one statement. The label that
    // follows does not count towards the gotos, otherwise 32767 of them plus a label would fail
    // too.
    text.resize(7 * 32767);  // one fewer: compiles
    EXPECT_EQ(Compile(text + "::a::", "=t").status, LUA_OK);
}

TEST_F(LexTest, GotoToTheEndOfALoopBodyMayPassLocals) {
    // A label with nothing but empty statements after it counts as lying outside the scope of the
    // block's locals, so the jump enters no scope. In the "jumps into the scope" row above,
    // print(a) follows the label, and the same kind of jump is refused.
    EXPECT_EQ(Compile("for i = 1, 2 do\n goto continue\n local x = 1\n ::continue::\nend").status, LUA_OK);
    EXPECT_EQ(Compile("while true do goto e local y ::e:: ; end").status, LUA_OK);
}

TEST_F(LexTest, StringsAndNumeralsBecomeConstants) {
    struct Case {
        const char* text;
        const char* listing;
    } cases[] = {
        {"x = 'a\\tb\\65\\x41\\u{48}\\z   \n  c'", "SETTABUP 0 k\"x\" k\"a\tbAAHc\"\nRETURN 0 1\n"},
        {"x = '\\u{10FFFF}'", "SETTABUP 0 k\"x\" k\"\xF4\x8F\xBF\xBF\"\nRETURN 0 1\n"},
        {"x = [==[\na]]b]==]", "SETTABUP 0 k\"x\" k\"a]]b\"\nRETURN 0 1\n"},
        {"x = [[\r\nline1\r\nline2]]", "SETTABUP 0 k\"x\" k\"line1\nline2\"\nRETURN 0 1\n"},
        {"x = 'a\\\nb'", "SETTABUP 0 k\"x\" k\"a\nb\"\nRETURN 0 1\n"},
        {"x = 0x10", "SETTABUP 0 k\"x\" k16\nRETURN 0 1\n"},
        {"x = 0x1p4", "SETTABUP 0 k\"x\" k16.0\nRETURN 0 1\n"},
        {"x = .5", "SETTABUP 0 k\"x\" k0.5\nRETURN 0 1\n"},
        {"x = 3.", "SETTABUP 0 k\"x\" k3.0\nRETURN 0 1\n"},
        {"x = 9223372036854775808", "SETTABUP 0 k\"x\" k-9223372036854775808\nRETURN 0 1\n"},
        {"x = 1 -- comment\n--[[ long\ncomment ]] y = 2",
         "SETTABUP 0 k\"x\" k1\nSETTABUP 0 k\"y\" k2\nRETURN 0 1\n"},
        {"x = a[ [[s]] ]", "GETTABUP 0 0 k\"a\"\nGETTABLE 0 0 k\"s\"\nSETTABUP 0 k\"x\" 0\nRETURN 0 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Listing(c.text), c.listing);
    }
}

// ---- call filter --------------------------------------------------------------------------

struct FilterCase {
    // A flag of 1 keeps the calls to that name and 0 drops them.
    int keepAssert, keepDbg;
    const char* text;
    const char* sameAs;  // compiled with both flags at 1
};

TEST_F(LexTest, CallFilterDropsCallsAsTheFlagsSay) {
    // A dropped call runs to its matching parenthesis, found by tokens: the ')' inside the string
    // in assert(f(')'), (x)) does not end it. Nothing is put in its place, so in "local ok =
    // assert(f())" followed by g(), the call to g becomes the value of ok. An unclosed assert(
    // swallows the rest of the text without an error.
    const FilterCase cases[] = {
        {1, 1, "assert(a) dbg(b)", "assert(a) dbg(b)"},
        {0, 1, "assert(a) dbg(b)", "dbg(b)"},
        {1, 0, "assert(a) dbg(b)", "assert(a)"},
        {0, 0, "assert(a) dbg(b)", ""},
        {0, 0, "assert(f(')'), (x))", ""},
        {0, 1, "x = 1 assert(", "x = 1"},
        {0, 1, "assert (x) y = 1", "y = 1"},
        {0, 1, "assert\n--c\n(x) y = 1", "y = 1"},
        {0, 0, "assert(1) dbg(2) assert(3) y = 1", "y = 1"},
        {0, 1, "local ok = assert(f())\ng()", "local ok = g()"},
        {0, 0, "assert 'x' dbg {1}", "assert 'x' dbg {1}"},        // no parentheses: kept
        {0, 0, "local check = assert", "local check = assert"},    // bare name: kept
        {0, 0, "Assert(1) assert2(2) debug(3)", "Assert(1) assert2(2) debug(3)"},
        {0, 0, "local t = {dbg = true}", "local t = {dbg = true}"},
        {0, 0, "local t = {a, dbg = 1}", "local t = {a, dbg = 1}"},
        // the name read past a kept bare name is not filtered again
        {0, 0, "local check = assert\ndbg(x)", "local check = assert\ndbg(x)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " assert=" << c.keepAssert << " dbg=" << c.keepDbg);
        // This has to be compiled before the FilterFlags object below changes the flags, as the
        // reference text may contain the very calls being dropped. The flags must also be back at
        // 1 when the next round gets here, which relies on that object ending with the loop body.
        std::string expected = Listing(c.sameAs);
        FilterFlags flags(c.keepAssert, c.keepDbg);
        EXPECT_EQ(Listing(c.text), expected);
    }
}

TEST_F(LexTest, CallFilterStillScansWhatItDrops) {
    // Both kinds of call are dropped until the end of this test. Dropping still means scanning
    // token by token, so lexical errors and line counts behave as they would in kept code.
    FilterFlags flags(0, 0);
    // Errors inside a dropped call are still raised.
    EXPECT_EQ(Compile("assert('abc)", "=t").error, "t:1: unfinished string near <eof>");
    EXPECT_EQ(Compile("dbg(3f)", "=t").error, "t:1: malformed number near '3f'");
    // Line breaks inside a dropped call are still counted.
    EXPECT_EQ(Compile("assert(\n\n)\nx = = 1", "=t").error, "t:4: unexpected symbol near '='");
    // What the filter leaves behind goes to the parser.
    EXPECT_EQ(Compile("assert(x)(y)", "=t").error, "t:1: syntax error near <eof>");
    // The filter goes by the name alone and ignores a '.' or ':' before it. Once the call is gone
    // the parser sees "t." and the end of the text, and in the next case "obj:y = 1".
    EXPECT_EQ(Compile("t.assert(x)", "=t").error, "t:1: <name> expected near <eof>");
    EXPECT_EQ(Compile("obj:dbg(x) y = 1", "=t").error, "t:1: function arguments expected near '='");
}

// The input stream hands out the reader's blocks byte by byte or in runs.
TEST(LuaInStream, ReadsAcrossBlocks) {
    // The reader's state: next is the block to hand out, and it stays at 3 once they are used up,
    // so asking again after the end gives the same answer.
    struct Blocks {
        const char* parts[3] = {"abc", "defg", "h"};
        int next = 0;
    } blocks;
    // The lambda captures nothing, which lets it convert to the plain function pointer the stream
    // expects; its state arrives through ud instead.
    auto reader = [](lua_State*, void* ud, size_t* sz) -> const char* {
        auto* b = static_cast<Blocks*>(ud);
        // A null pointer with size 0 is how a reader reports the end of the input.
        if (b->next == 3) {
            *sz = 0;
            return nullptr;
        }
        const char* p = b->parts[b->next++];
        *sz = std::strlen(p);
        return p;
    };
    lua_InStream z;
    lua_zio_init(nullptr, &z, reader, &blocks);
    EXPECT_EQ(lua_zio_getc(&z), 'a');
    char buf[8] = {};
    // The return value is the number of bytes that could not be read, so 0 means the request was
    // met in full, here from two blocks.
    EXPECT_EQ(lua_zio_read(&z, buf, 5), 0u);  // "bc" + "def"
    EXPECT_EQ(std::string(buf, 5), "bcdef");
    EXPECT_EQ(lua_zio_read(&z, buf, 4), 2u);  // only "gh" left: 2 missing
    EXPECT_EQ(std::string(buf, 2), "gh");
    // The earlier read already ran into the end, and a single-byte read must then report it as
    // LUA_EOZ.
    EXPECT_EQ(lua_zio_getc(&z), LUA_EOZ);
}

// A name the filter reads past while the parser looks ahead in a table constructor must not
// lose the token after it.
TEST_F(LexTest, FilterInsideConstructorLookAhead) {
    FilterFlags flags(0, 0);
    Compiled r = Compile("local t = {a assert 5}", "=t");
    EXPECT_EQ(r.status, LUA_ERRSYNTAX);
    // The parser stops at the kept name; the message shows the raw text scanned last (the 5
    // that the filter read past the name), as for any look-ahead.
    EXPECT_EQ(r.error, "t:1: '}' expected near '5'");
    // After the name a, the parser looks one token ahead for an '='. With the call dropped that
    // token is the comma, so a remains a plain list item and b = 2 is still parsed. The second
    // text has no filtered name, so it serves as the reference even with both flags at 0.
    EXPECT_EQ(Listing("local t = {a dbg(1), b = 2}"), Listing("local t = {a, b = 2}"));
}

}  // namespace
