// String patterns: find, match, gmatch and gsub through scripts, their error messages, and
// the recursion and work budgets that stop hostile patterns.
#include "lvLibTest.h"

#include "lua/lvStrPattern.h"

#include <string>
#include <vector>

namespace {

using Row = lvCase;

std::string Rep(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

class LuaStrPattern : public lvLibTest {
protected:
    void SetUp() override {
        lvLibTest::SetUp();
        // only the pattern functions, in a table of the usual name
        static const luaL_Reg fns[] = {{"find", lua_str_find},
                                       {"match", lua_str_match},
                                       {"gmatch", lua_str_gmatch},
                                       {"gsub", lua_str_gsub},
                                       {nullptr, nullptr}};
        lua_createtable(L, 0, 4);
        luaL_setfuncs(L, fns, 0);
        lua_setglobal(L, "string");
    }
    using lvLibTest::Run;
    std::string Run(const std::string& code) { return Run(code.c_str()); }
    // Sets a global string (subjects and patterns too long to write inline).
    void SetGlobal(const char* name, const std::string& v) {
        lua_pushlstring(L, v.data(), v.size());
        lua_setglobal(L, name);
    }
    void Check(const std::vector<Row>& rows) { RunCases(rows); }
};

// Rows whose results agree with stock Lua 5.3.
TEST_F(LuaStrPattern, FindPositionsAndPlainSearch) {
    Check({
        {"return string.find('a.b', '.', 1, true)", "2,2"},
        {"return string.find('a.b', '.')", "1,1"},
        {"return string.find('abc', '', 10)", "nil"},
        {"return string.find('abc', '', 4)", "4,3"},
        {"return string.find('abc', '', 5)", "nil"},
        {"return string.find('hello', 'l')", "3,3"},
        {"return string.find('hello', 'xl')", "nil"},
        {"return string.find('hello', 'lo', -2)", "4,5"},
        {"return string.find('hello', 'e', -2)", "nil"},
        {"return string.find('hello', 'h', -100)", "1,1"},
        {"return string.find('hello', 'h', 0)", "1,1"},
        {"return string.find('hello', 'o', 9223372036854775807)", "nil"},
        {"return string.find('hello', 'h', -9223372036854775807 - 1)", "1,1"},
        {"return string.find('hello', '(l)(l)')", "3,4,l,l"},
        {"return string.find('hello', '()ll()')", "3,4,3,5"},
        {"return string.find('a+b', '+', 1, true)", "2,2"},
        {"return string.find('a+b', 'a+b', 1, true)", "1,3"},
        {"return string.find('a+b', '+b', 1, 1)", "2,3"},
        {"return string.find('aab', 'a+b', 1, false)", "1,3"},
        {"return string.find('xyxyxz', 'xyxz')", "3,6"},
        {"return string.find('xyxyx', 'xyxz')", "nil"},
        {"return string.find('ab', 'abc')", "nil"},
        {"return string.find(123456, 34)", "3,4"},
        {"return string.find('a\\0b', '\\0b')", "2,3"},
        // a special byte after a zero byte still makes it a pattern
        {"return string.find('x\\0*', '\\0*')", "1,0"},
        {"return string.find('abc', '^b')", "nil"},
        {"return string.find('abc', '^b', 2)", "2,2"},
        {"return string.find('abc', 'c$')", "3,3"},
        {"return string.find('abcc', 'c$')", "4,4"},
        {"return string.find('a$c', '$c')", "2,3"},
        {"return string.find('abc', '$')", "4,3"},
        {"return string.find('abc', '^$')", "nil"},
        {"return string.find('', '^$')", "1,0"},
        {"return string.find('a^b', 'a^')", "1,2"},
        {"return string.find('abc', '.-')", "1,0"},
        {"return string.find('abc', '.*')", "1,3"},
    });
}

TEST_F(LuaStrPattern, MatchItemsClassesAndSets) {
    Check({
        {"return string.match('width = 40', '(%w+)%s*=%s*(%w+)')", "width,40"},
        {"return string.match('hello', '()ll()')", "3,5"},
        {"return string.match('hello world', '%a+', 6)", "world"},
        {"return string.match('  x y  ', '^%s*(.-)%s*$')", "x y"},
        {"return string.match('x = 10', '^(%w+)%s*=%s*(%d+)$')", "x,10"},
        {"return string.match('0x1F', '^0[xX](%x+)$')", "1F"},
        {"return string.match('hello', '.-(l+)')", "ll"},
        {"return string.match('ab12CD!? \\t', '%d+')", "12"},
        {"return string.match('ab12CD!? \\t', '%u+')", "CD"},
        {"return string.match('ab12CD!? \\t', '%p+')", "!?"},
        {"return string.match('ab12CD!? \\tz', '%s+')", " \t"},
        {"return string.match('ab12CD!? \\tz', '%W+')", "!? \t"},
        {"return string.match('abc123', '%D+')", "abc"},
        {"return string.match('abc', '%A')", "nil"},
        {"return string.match('ab\\1c', '%c')", "\x01"},
        {"return string.match('  Ab', '%g%l')", "Ab"},
        {"return string.match('a\\0b', '%Z+', 2)", "b"},
        {"return string.find('a\\0b', '%z')", "2,2"},
        {"return string.find('a\\0b', '.%z.')", "1,3"},
        {"return string.match('a.b', '%.(.)')", "b"},
        {"return string.match('50%', '%d+%%')", "50%"},
        {"return string.match('hello123', '[a-f]+')", "e"},
        {"return string.match('x-y', '[%-]')", "-"},
        {"return string.match('za-z', '[a-]+')", "a-"},
        {"return string.match('2024-12 x', '[%d-]+')", "2024-12"},
        {"return string.match('ab', '[^%a]')", "nil"},
        {"return string.match('ab1', '[^%a]')", "1"},
        {"return string.match(']', '[]]')", "]"},
        {"return string.match('a]', '[^]]')", "a"},
        {"return string.match('x]]', '[]x]+')", "x]]"},
        {"return string.match('a%]b', '[%]]')", "]"},
        {"return string.match('\\200\\201z', '[\\128-\\255]+')", "\xC8\xC9"},
        {"return string.match('aaa', 'a-b')", "nil"},
        {"return string.match('aaab', 'a-b')", "aaab"},
        {"return string.match('aaab', '^a-')", ""},
        {"return string.match('aaa', 'a?a?a?a')", "aaa"},
        {"return string.match('ab', 'a?b?c?')", "ab"},
        {"return string.match('aab', 'a+')", "aa"},
        {"return string.match('b', 'a+')", "nil"},
        {"return string.match('b', 'a*')", ""},
    });
}

TEST_F(LuaStrPattern, CapturesBalanceFrontierAndBackReferences) {
    Check({
        {"return string.match('abc', '()')", "1"},
        {"return string.match('abc', 'a(b)()c')", "b,3"},
        {"return string.match('hello', '(h)(e)(l)(l)(o)')", "h,e,l,l,o"},
        {"return string.match('hello', '((l)(l))')", "ll,l,l"},
        {"return string.match('THE (quick) fox', '%((%a+)%)')", "quick"},
        {"return string.match('f(a(b)c)d', '%b()')", "(a(b)c)"},
        {"return string.match('f(a(b c)d', '%b()')", "(b c)"},
        {"return string.match('x\"a\"b\"', '%b\"\"')", "\"a\""},
        {"return string.match('[[x]]', '%[(%[?)')", "["},
        {"return string.match('if x then', '%f[%a]%a+')", "if"},
        {"return string.match('THE (quick) fox', '%f[%a]%a+', 5)", "quick"},
        {"return string.find('THE (quick) fox', '%f[%a]%a+%f[%A]', 7)", "13,15"},
        {"return string.find('hello', '%f[%l]')", "1,0"},
        {"return string.find('hello', '%f[%z]')", "6,5"},
        {"return string.find('hello ', '%f[%s]')", "6,5"},
        {"return string.match('abcabc', '(abc)%1')", "abc"},
        {"return string.match('abcab', '(abc)%1')", "nil"},
        {"return string.match('xyyz', '(y)%1')", "y"},
        {"return string.find('say \"hi\" and \\'yo\\'', '([\"\\'])(.-)%1')", "5,8,\",hi"},
        {"return string.match('aXb', '()X()%2')", "nil"},
    });
}

TEST_F(LuaStrPattern, GsubReplacementsByStringTableAndFunction) {
    Check({
        {"return string.gsub('hello world', 'o', '0', 1)", "hell0 world,1"},
        {"return string.gsub('abc', '%w', '%1%1')", "aabbcc,3"},
        {"return string.gsub('abc', '', '-')", "-a-b-c-,4"},
        {"return string.gsub('', '', '-')", "-,1"},
        {"return string.gsub('hello world', '(%w+)', '<%1>')", "<hello> <world>,2"},
        {"return string.gsub('hello world', '%w+', '%0 %0', 1)", "hello hello world,1"},
        {"return string.gsub('abc', 'b', '%%')", "a%c,1"},
        {"return string.gsub('hello', 'l', 'L', 0)", "hello,0"},
        {"return string.gsub('hello', 'l', 'L', -1)", "hello,0"},
        {"return string.gsub('aaa', '^a', 'x')", "xaa,1"},
        {"return string.gsub('aaa', '^', 'x')", "xaaa,1"},
        {"return string.gsub('aaa', 'a$', 'x')", "aax,1"},
        {"return string.gsub('hello', 'l', {l = 'L'})", "heLLo,2"},
        {"return string.gsub('hello', '(l)', {x = 1})", "hello,2"},
        {"return string.gsub('$name is $age', '%$(%w+)', {name = 'bob', age = 7})", "bob is 7,2"},
        {"return string.gsub('a1', '%w', {a = false, ['1'] = 2.5})", "a2.5,2"},
        {"return string.gsub('abc', '%w', function(c) return c .. c end)", "aabbcc,3"},
        {"return string.gsub('abc', '%w', function(c) if c == 'b' then return false end return 'x' end)", "xbx,3"},
        {"return string.gsub('abc', '%w', function() end)", "abc,3"},
        {"return string.gsub('abc', 'b', function() return 42 end)", "a42c,1"},
        {"return string.gsub('k=v, a=b', '(%w+)=(%w+)', function(k, v) return v .. '=' .. k end)", "v=k, b=a,2"},
        {"return string.gsub('abc', '()', '%1')", "1a2b3c4,4"},
        {"return string.gsub('abc', '()b', '%1')", "a2c,1"},
        {"return string.gsub('abc', '()(b)', function(p, c) return c .. p end)", "ab2c,1"},
        {"return string.gsub('x=1, y=2', '(%w+)=(%w+)', '%2=%1')", "1=x, 2=y,2"},
        {"return string.gsub(12345, 3, 9)", "12945,1"},
        {"return string.gsub('abc', 'b', 5)", "a5c,1"},
        {"return string.gsub('abc', 'b', '%0%0')", "abbc,1"},
        {"return string.gsub('a b', '%s', '%%%0%%')", "a% %b,1"},
    });
    // a table replacement is indexed with its metamethods
    EXPECT_EQ(Run("local t = setmetatable({}, {__index = function(_, k) return k .. '!' end})\n"
                  "return string.gsub('ab', '%a', t)"),
              "a!b!,2");
}

TEST_F(LuaStrPattern, GsubAfterEmptyAndNonEmptyMatches) {
    // after a non-empty match the search goes on at its end, where an empty match may follow
    Check({
        {"return string.gsub('abc', '%w*', 'x')", "xx,2"},
        {"return string.gsub('ab cd', '%w*', '<%0>')", "<ab><> <cd><>,4"},
        {"return string.gsub('abc', 'b*', '-')", "-a--c-,4"},
    });
}

TEST_F(LuaStrPattern, IntegerArgumentsRoundDown) {
    Check({
        {"return string.find('abc', 'b', 2.9)", "2,2"},
        {"return string.find('hello', 'l', -2.5)", "3,3"},
        {"return string.match('abc', '.', 3.999)", "c"},
        {"return string.gsub('aaa', 'a', 'b', 1.9)", "baa,1"},
        {"return string.gsub('aaa', 'a', 'b', -0.5)", "aaa,0"},
        {"return string.find('abc', 'a', 0.0 / 0)", "ERR: test:1: bad argument #3 to 'find' (number has no integer representation)"},
    });
}

TEST_F(LuaStrPattern, GmatchIteratesWithoutAnchor) {
    EXPECT_EQ(Run("local r = {} for w in string.gmatch('hello world from lua', '%a+') do r[#r + 1] = w end\n"
                  "return #r, r[1], r[4]"),
              "4,hello,lua");
    EXPECT_EQ(Run("local r = '' for k, v in string.gmatch('k1=v1, k2=v2', '(%w+)=(%w+)') do r = r .. k .. ':' .. v .. ';' end\n"
                  "return r"),
              "k1:v1;k2:v2;");
    // the empty match at the subject end comes after the whole word, then the iterator ends
    EXPECT_EQ(Run("local it = string.gmatch('abc', '%a*') return it(), it(), it(), select('#', it())"), "abc,,nil,0");
    EXPECT_EQ(Run("local it = string.gmatch('', 'x*') return it(), select('#', it())"), ",0");
    // a leading '^' is an ordinary byte; '$' still anchors at the end
    EXPECT_EQ(Run("local r = '' for w in string.gmatch('a^b^c', '^%a') do r = r .. w .. ';' end return r"), "^b;^c;");
    EXPECT_EQ(Run("local r = '' for w in string.gmatch('ab cd', '%a$') do r = r .. w .. ';' end return r"), "d;");
    EXPECT_EQ(Run("local r = '' for a, b in string.gmatch('abc', '()(.)') do r = r .. a .. b end return r"), "1a2b3c");
    // arguments after the pattern are ignored
    EXPECT_EQ(Run("local r = '' for w in string.gmatch('abc', '.', 3) do r = r .. w end return r"), "abc");
    // a number subject is converted
    EXPECT_EQ(Run("local r = '' for d in string.gmatch(1203, '[1-9]') do r = r .. d end return r"), "123");
}

TEST_F(LuaStrPattern, GmatchIteratorKeepsItsStringsAlive) {
    EXPECT_EQ(Run("local it = string.gmatch('ab' .. tostring(12), '%w')\n"
                  "collectgarbage() collectgarbage()\n"
                  "return it(), it(), it(), it(), select('#', it())"),
              "a,b,1,2,0");
}

TEST_F(LuaStrPattern, GmatchErrorsReachTheCallingThread) {
    // an iterator made on one thread and called in a coroutine raises there
    EXPECT_EQ(Run("local it = string.gmatch('abc', '(a')\n"
                  "local co = coroutine.create(function() return it() end)\n"
                  "return coroutine.resume(co)"),
              "false,test:2: unfinished capture");
    EXPECT_EQ(Run("local it\n"
                  "local co = coroutine.create(function() it = string.gmatch('abc', '(b') end)\n"
                  "coroutine.resume(co)\n"
                  "return pcall(it)"),
              "false,unfinished capture");
}

TEST_F(LuaStrPattern, GmatchRecoversItsRecursionBudgetAfterAnError) {
    // the error is raised 101 levels deep; calling again must take the same path, not report
    // the levels the first error left behind
    SetGlobal("s", Rep("a", 100) + "b");
    SetGlobal("p", Rep("a?", 100) + "b%2");
    EXPECT_EQ(Run("local it = string.gmatch(s, p)\n"
                  "local _, e1 = pcall(it) local _, e2 = pcall(it) local _, e3 = pcall(it)\n"
                  "return e1, e2, e3"),
              "invalid capture index %2,invalid capture index %2,invalid capture index %2");
}

TEST_F(LuaStrPattern, ErrorMessages) {
    Check({
        {"return string.gsub('abc', 'b', '%2')", "ERR: test:1: invalid capture index %2"},
        {"return string.gsub('abc', '(b)', '%2')", "ERR: test:1: invalid capture index %2"},
        {"return string.gsub('abc', 'b', '%')", "ERR: test:1: invalid use of '%' in replacement string"},
        {"return string.gsub('abc', 'b', 'x%y')", "ERR: test:1: invalid use of '%' in replacement string"},
        {"return string.gsub('abc', 'b', true)", "ERR: test:1: bad argument #3 to 'gsub' (string/function/table expected)"},
        {"return string.gsub('abc', 'b')", "ERR: test:1: bad argument #3 to 'gsub' (string/function/table expected)"},
        {"return string.gsub('abc', 'b', function() return {} end)", "ERR: test:1: invalid replacement value (a table)"},
        {"return string.gsub('abc', 'b', {b = true})", "ERR: test:1: invalid replacement value (a boolean)"},
        {"return string.gsub('abc', '(b', '%1')", "ERR: test:1: unfinished capture"},
        {"return string.find('abc', '%')", "ERR: test:1: malformed pattern (ends with '%')"},
        {"return string.find('abc', '[a')", "ERR: test:1: malformed pattern (missing ']')"},
        {"return string.find('abc', '[a%')", "ERR: test:1: malformed pattern (missing ']')"},
        {"return string.find('abc', '[a%]')", "ERR: test:1: malformed pattern (missing ']')"},
        {"return string.find('abc', '[]')", "ERR: test:1: malformed pattern (missing ']')"},
        {"return string.find('abc', '[^]')", "ERR: test:1: malformed pattern (missing ']')"},
        {"return string.find('abc', '%b')", "ERR: test:1: malformed pattern (missing arguments to '%b')"},
        {"return string.find('abc', '%ba')", "ERR: test:1: malformed pattern (missing arguments to '%b')"},
        {"return string.find('abc', '%fa')", "ERR: test:1: missing '[' after '%f' in pattern"},
        {"return string.find('abc', '%f')", "ERR: test:1: missing '[' after '%f' in pattern"},
        {"return string.find('abc', '%f[a')", "ERR: test:1: malformed pattern (missing ']')"},
        {"return string.find('abc', '%1')", "ERR: test:1: invalid capture index %1"},
        {"return string.find('abc', '%0')", "ERR: test:1: invalid capture index %0"},
        {"return string.find('abc', '(a%1)')", "ERR: test:1: invalid capture index %1"},
        {"return string.find('abc', '(a)%2')", "ERR: test:1: invalid capture index %2"},
        {"return string.find('abc', '.)')", "ERR: test:1: invalid pattern capture"},
        {"return string.find('abc', '(.))')", "ERR: test:1: invalid pattern capture"},
        {"return string.match('abc', '(a')", "ERR: test:1: unfinished capture"},
        {"return string.find('abc', '(a')", "ERR: test:1: unfinished capture"},
        {"return string.find('abc')", "ERR: test:1: bad argument #2 to 'find' (string expected, got no value)"},
        {"return string.match({}, 'a')", "ERR: test:1: bad argument #1 to 'match' (string expected, got table)"},
        {"return string.gmatch('a')", "ERR: test:1: bad argument #2 to 'gmatch' (string expected, got no value)"},
        {"return string.find('abc', 'a', 'x')", "ERR: test:1: bad argument #3 to 'find' (number expected, got string)"},
        {"return string.gsub('abc', 'a', 'x', {})", "ERR: test:1: bad argument #4 to 'gsub' (number expected, got table)"},
    });
    // the matcher checks a pattern only as far as a search gets
    EXPECT_EQ(Run("return string.find('abc', 'x%')"), "nil");
    EXPECT_EQ(Run("return string.find('abc', 'x%1')"), "nil");
}

TEST_F(LuaStrPattern, CaptureLimit) {
    SetGlobal("p32", Rep("()", 32));
    SetGlobal("p33", Rep("()", 33));
    EXPECT_EQ(Run("return select('#', string.match('x', p32))"), "32");
    EXPECT_EQ(Run("return string.match('x', p33)"), "ERR: test:1: too many captures");
    SetGlobal("c32", Rep("(.)", 32));
    SetGlobal("s32", Rep("ab", 16));
    EXPECT_EQ(Run("local t = {string.find(s32, c32)} return #t, t[3], t[34]"), "34,a,b");
}

TEST_F(LuaStrPattern, RecursionBudgetBoundsTheMatcher) {
    const std::string subject = Rep("a", 250);
    SetGlobal("s", subject);
    SetGlobal("p199", Rep("a?", 199));
    SetGlobal("p200", Rep("a?", 200));
    EXPECT_EQ(Run("local m = string.match(s, p199) return #m"), "199");
    EXPECT_EQ(Run("return string.match(s, p200)"), "ERR: test:1: pattern too complex");
    // a shorter subject never lets the matcher nest that deep
    SetGlobal("s150", Rep("a", 150));
    EXPECT_EQ(Run("local m = string.match(s150, p200) return #m"), "150");
    // nested captures nest the matcher too
    SetGlobal("pcap", Rep("(", 31) + "a" + Rep(")", 31));
    EXPECT_EQ(Run("return select('#', string.match(s, pcap))"), "31");
    SetGlobal("pcap", Rep("(", 32) + "a" + Rep(")", 32));
    EXPECT_EQ(Run("return select('#', string.match(s, pcap))"), "32");
    // items that fail at the subject end are skipped without nesting
    SetGlobal("pstar", Rep("a*", 250));
    EXPECT_EQ(Run("return #string.match(s, pstar)"), "250");
}

TEST_F(LuaStrPattern, WorkBudgetStopsRunawayBacktracking) {
    const std::string subject = Rep("a", 1000);
    SetGlobal("s", subject);
    SetGlobal("p", Rep("a*", 30) + "b");
    EXPECT_EQ(Run("return string.find(s, p)"), "ERR: test:1: pattern too complex");
    EXPECT_EQ(Run("return string.match(s, p)"), "ERR: test:1: pattern too complex");
    EXPECT_EQ(Run("return string.gsub(s, p, 'x')"), "ERR: test:1: pattern too complex");
    EXPECT_EQ(Run("return pcall(string.gmatch(s, p))"), "false,pattern too complex");
    // one item test per start position
    EXPECT_EQ(Run("return string.find(s, 'a+b')"), "nil");
    EXPECT_EQ(Run("return string.find(s .. 'b', 'a+b')"), "1,1001");
}

TEST_F(LuaStrPattern, WorkBudgetIsFourTestsPerByteAndAHundredThousand) {
    // Searching n 'a' bytes (then q bytes 'c') for k 'a' items and a 'b' costs, over all start
    // positions, k(k-1)/2 + (n-k+1)k successful item tests; the budget is 4(n+q) + 100000.
    // n=924, k=120, q=11: 103740 tests against a budget of 103740.
    // (match, not find: find would search these plain patterns as text)
    SetGlobal("s", Rep("a", 924) + Rep("c", 11));
    SetGlobal("p", Rep("a", 120) + "b");
    EXPECT_EQ(Run("return string.match(s, p)"), "nil");
    // n=1000, k=110, q=1: 104005 tests against 104004; one 'c' more and it fits again.
    SetGlobal("s", Rep("a", 1000) + "c");
    SetGlobal("p", Rep("a", 110) + "b");
    EXPECT_EQ(Run("return string.match(s, p)"), "ERR: test:1: pattern too complex");
    EXPECT_EQ(Run("return string.match(s .. 'c', p)"), "nil");
    EXPECT_EQ(Run("return string.find(s, p)"), "nil");
}

TEST_F(LuaStrPattern, GmatchSharesOneBudgetOverAllItsCalls) {
    // each match costs 90101 item tests; one fits the budget of 108008, two do not
    const std::string part = Rep("a", 1000) + "c";
    SetGlobal("s", part + part);
    SetGlobal("p", Rep("a", 100) + "c");
    EXPECT_EQ(Run("local it = string.gmatch(s, p) local m = it() return #m, pcall(it)"), "101,false,pattern too complex");
    // the same search as a new call has a fresh budget
    EXPECT_EQ(Run("return #string.match(s, p, 1002)"), "101");
}

TEST_F(LuaStrPattern, NestedGsubThroughCallbacksEndsCleanly) {
    // every nesting level keeps its result buffer on the native stack; the C-call limit stops
    // the nesting with a script error well before that stack runs out
    const char* fn = "local function f(d)\n"
                     "  if d == 0 then return 'x' end\n"
                     "  return (string.gsub('a', 'a', function() return f(d - 1) end))\n"
                     "end\n";
    EXPECT_EQ(Run(std::string(fn) + "return f(190)"), "x");
    EXPECT_EQ(Run(std::string(fn) + "return f(1000)"), "ERR: C stack overflow");
}

TEST_F(LuaStrPattern, LongResultsGrowPastTheBuffer) {
    const std::string subject = Rep("ab", 40000);
    SetGlobal("s", subject);
    EXPECT_EQ(Run("local r, n = string.gsub(s, 'b', '%0%0') return #r, n"), "120000,40000");
    EXPECT_EQ(Run("local r, n = string.gsub(s, 'a', function(c) return c .. 'x' end) return #r, n"), "120000,40000");
    EXPECT_EQ(Run("local r, n = string.gsub(s, 'x', 'y') return r == s, n"), "true,0");
}

}  // namespace
