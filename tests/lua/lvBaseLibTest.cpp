// The base and coroutine libraries, driven from scripts: results, messages and the edge cases of
// integer conversion, loading, protected calls and resuming.
#include "lvLibTest.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using Case = lvCase;

// Fixture for every test here but BaseLibOpen, which builds its own state. Only the base and
// coroutine libraries are opened up front, so a test whose scripts need string or table opens them
// itself, as NativeCallsInEveryPosition does.
class BaseLib : public lvLibTest {
protected:
    // The parent's set-up runs first because Open works on the state it prepares. An override that
    // left out that call would give the scripts no state to run in.
    void SetUp() override {
        lvLibTest::SetUp();
        Open("_G", luaopen_base);
        Open(LUA_COLIBNAME, luaopen_coroutine);
    }
};

// A file under the test's temporary folder, removed at the end of the test.
class TempFile {
public:
    // The process id keeps test processes running side by side from sharing a file, and name keeps
    // apart the files of one process, so two live objects in a test need different names. The
    // stream is a temporary: it is flushed and closed when the statement ends, before any script
    // can open the path. Binary mode writes the bytes as given, which the byte-order mark and the
    // counted lines in later tests rely on.
    TempFile(const char* name, const std::string& content) {
        path_ = std::filesystem::temp_directory_path() /
                ("lvbase_" + std::to_string(::getpid()) + "_" + name);
        std::ofstream(path_, std::ios::binary) << content;
    }
    // One object owns the file on disk, so it is handed around by reference, as withStdin does. A
    // file that is already gone is no error for remove.
    ~TempFile() { std::filesystem::remove(path_); }
    // Returns a fresh string, so a c_str() taken from it lasts only to the end of the full
    // expression. That is long enough for lua_pushstring and open, but the pointer must not be
    // kept.
    std::string path() const { return path_.string(); }

private:
    // Set once in the constructor; the destructor removes exactly this path.
    std::filesystem::path path_;
};

// On a bare state (no test functions) the two openers make exactly the globals of the libraries.
TEST(BaseLibOpen, RegistersEveryFunctionAndTheVersion) {
    // The allocator's bookkeeping, handed to each call of lvTestAllocFn as its user data. It is
    // declared before the state and must outlive it, since lua_close still frees through it.
    lvTestAlloc alloc;
    lua_State* L = lua_newstate(lvTestAllocFn, &alloc);
    ASSERT_NE(L, nullptr);
    // The final 1 also stores the module as a global. A copy of it stays on the stack, which is
    // what the raw comparison below checks against the real global table; the pop of 2 then drops
    // both.
    luaL_requiref(L, "_G", luaopen_base, 1);
    lua_pushglobaltable(L);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));   // the base opener returns the global table
    lua_pop(L, 2);
    luaL_requiref(L, LUA_COLIBNAME, luaopen_coroutine, 1);
    lua_pop(L, 1);
    // The scripts use type, ipairs and pairs, so the base library has to be open already. The
    // expected numbers are sums: 22 functions plus the three other globals give 25, and the
    // coroutine table counts 7 functions by name plus 7 keys by traversal, giving 14, so an extra
    // or missing entry changes a total. The loop variables are local, so the scripts add no
    // globals of their own to the count.
    const Case cases[] = {
        {"local n = 0 for _, k in ipairs{'assert', 'collectgarbage', 'dofile', 'error', 'getmetatable', 'ipairs', "
         "'loadfile', 'load', 'next', 'pairs', 'pcall', 'print', 'rawequal', 'rawlen', 'rawget', 'rawset', "
         "'select', 'setmetatable', 'tonumber', 'tostring', 'type', 'xpcall'} do "
         "if type(_G[k]) == 'function' then n = n + 1 end end return n",
         "22"},
        {"local n = 0 for k in pairs(_G) do n = n + 1 end return n", "25"},   // and _G, _VERSION, coroutine
        {"return _G._G == _G, _VERSION", "true,Lua 5.3"},
        {"local n = 0 for _, k in ipairs{'create', 'resume', 'running', 'status', 'wrap', 'yield', 'isyieldable'} do "
         "if type(coroutine[k]) == 'function' then n = n + 1 end end "
         "for k in pairs(coroutine) do n = n + 1 end return n",
         "14"},
    };
    // lvTestRun gives the results as text joined by commas, or "ERR: " and the message when the
    // script fails, so one string comparison covers both outcomes.
    for (const Case& c : cases) EXPECT_EQ(lvTestRun(L, c.code), c.want) << c.code;
    lua_close(L);
    // Closing the state has to give back every block, so anything still live here was leaked by
    // the state or by one of the two libraries.
    EXPECT_EQ(alloc.live, 0u);
}

// The position in a message comes from the function at the requested level. A script line yields
// "test:1: ", but when pcall calls assert or error directly, level 1 is native and nothing is
// added. Tables pass through as the same object, which the e == t cases check by identity.
TEST_F(BaseLib, AssertAndError) {
    RunCases({
        {"return assert(1, 2, 3)", "1,2,3"},
        {"return select('#', assert(true))", "1"},
        {"assert(false)", "ERR: test:1: assertion failed!"},
        {"assert(nil, 'custom')", "ERR: test:1: custom"},
        {"local t = {} local ok, e = pcall(assert, false, t) return e == t", "true"},
        {"assert()", "ERR: test:1: bad argument #1 to 'assert' (value expected)"},
        {"return pcall(assert, false)", "false,assertion failed!"},
        {"error('plain')", "ERR: test:1: plain"},
        {"error('bare', 0)", "ERR: bare"},
        {"local function f() error('up', 2) end\nf()", "ERR: test:2: up"},
        // a number gets the position as well, which makes it a string
        {"local function f() error(12) end local ok, e = pcall(f) return e, type(e)", "test:1: 12,string"},
        {"local t = {} local ok, e = pcall(error, t) return e == t", "true"},
        {"return pcall(error)", "false,nil"},
        // level 2 seen from error: pcall is level 1, the chunk level 2 (2.9 floors to 2)
        {"return pcall(error, 'lvl', 2.9)", "false,test:1: lvl"},
        {"error('x', 1e300)", "ERR: test:1: bad argument #2 to 'error' (number has no integer representation)"},
    });
}

// A __metatable field of any value, even false, replaces what getmetatable shows, and while one is
// present setmetatable refuses every change, removal with nil included. The raw functions skip
// metamethods: with an __index that returns 'mm', rawget(t, 'z') is nil while t.z is 'mm'.
TEST_F(BaseLib, MetatablesAndRawAccess) {
    // In the method call case the first o:m() finds nothing in o or B and ends at A. The rawset
    // then puts m into B, and the same call site must now return 'raw'; a lookup result kept from
    // the first call would show up as "A,A". A nil key fails inside the store itself rather than
    // in an argument check, so that message has no position.
    RunCases({
        {"local mt = {} local t = setmetatable({}, mt) return getmetatable(t) == mt", "true"},
        {"return getmetatable({}), getmetatable(1)", "nil,nil"},
        {"local t = setmetatable({}, {__metatable = 'locked'}) return getmetatable(t)", "locked"},
        {"local t = setmetatable({}, {__metatable = false}) return getmetatable(t)", "false"},
        {"local t = setmetatable({}, {__metatable = 1}) setmetatable(t, {})",
         "ERR: test:1: cannot change a protected metatable"},
        {"local t = setmetatable({}, {__metatable = 1}) setmetatable(t, nil)",
         "ERR: test:1: cannot change a protected metatable"},
        {"local t = setmetatable({}, {}) setmetatable(t, nil) return getmetatable(t)", "nil"},
        {"setmetatable({})", "ERR: test:1: bad argument #2 to 'setmetatable' (nil or table expected)"},
        {"setmetatable({}, 1)", "ERR: test:1: bad argument #2 to 'setmetatable' (nil or table expected)"},
        {"setmetatable(1, {})", "ERR: test:1: bad argument #1 to 'setmetatable' (table expected, got number)"},
        {"getmetatable()", "ERR: test:1: bad argument #1 to 'getmetatable' (value expected)"},
        {"local t = setmetatable({}, {__index = function() return 'mm' end, __newindex = function() end}) "
         "rawset(t, 'k', 1) return rawget(t, 'k'), rawget(t, 'z'), t.z",
         "1,nil,mm"},
        {"local t = {} return rawset(t, 1, 2) == t", "true"},
        // a method call site that went past a removed method sees it stored back raw
        {"local A = {m = function() return 'A' end} A.__index = A local B = setmetatable({m = 0}, A) B.__index = B"
         " B.m = nil local o = setmetatable({}, B) local function call() return o:m() end local a = call()"
         " rawset(B, 'm', function() return 'raw' end) return a, call()",
         "A,raw"},
        {"rawset({}, nil, 1)", "ERR: table index is nil"},
        {"rawset({}, 1)", "ERR: test:1: bad argument #3 to 'rawset' (value expected)"},
        {"rawget({})", "ERR: test:1: bad argument #2 to 'rawget' (value expected)"},
        {"rawget('s', 1)", "ERR: test:1: bad argument #1 to 'rawget' (table expected, got string)"},
        {"local t = setmetatable({1, 2}, {__len = function() return 9 end}) return rawlen(t), #t, rawlen('abc')",
         "2,9,3"},
        {"rawlen(5)", "ERR: test:1: bad argument #1 to 'rawlen' (table or string expected)"},
        {"local a = setmetatable({}, {__eq = function() return true end}) "
         "local b = setmetatable({}, getmetatable(a)) return a == b, rawequal(a, b), rawequal(1, 1.0), rawequal(1, 1.5)",
         "true,false,true,false"},
        {"rawequal(1)", "ERR: test:1: bad argument #2 to 'rawequal' (value expected)"},
    });
}

// ipairs stops at the first nil but reads through __index, so the third slot of {10, 20, nil, 40}
// ends the loop with 1*10 + 2*20 = 50, while the empty table with an __index function runs on
// until that function returns nil at 4.
TEST_F(BaseLib, Iteration) {
    // The function from ipairs can be called by hand: it floors the control value, adds one and
    // reads that slot, so 0.9 becomes 0, then 1, and gives 1,5. pairs hands back next itself
    // unless a __pairs metamethod supplies the three values.
    RunCases({
        {"local s = 0 for i, v in ipairs{10, 20, nil, 40} do s = s + i * v end return s", "50"},
        {"local t = setmetatable({}, {__index = function(_, i) if i <= 3 then return i * 10 end end}) "
         "local r = '' for i, v in ipairs(t) do r = r .. i .. '=' .. v .. ' ' end return r",
         "1=10 2=20 3=30 "},
        {"local f, t, i = ipairs({}) return type(f), i", "function,0"},
        {"local f = ipairs({}) return f({5, 6}, 1)", "2,6"},
        {"local f = ipairs({}) return f({5, 6}, 0.9)", "1,5"},   // the control value is floored
        {"ipairs()", "ERR: test:1: bad argument #1 to 'ipairs' (value expected)"},
        // the control value wraps like integer addition
        {"local f = ipairs({}) return f({[-0x7fffffffffffffff - 1] = 'w'}, 0x7fffffffffffffff)",
         "-9223372036854775808,w"},
        {"local n = 0 for k, v in pairs{a = 1, b = 2, 3} do n = n + v end return n", "6"},
        {"local f, t, k = pairs({}) return f == next, k", "true,nil"},
        {"local t = setmetatable({}, {__pairs = function(t) return function(_, k) if not k then return 1, 'x' end end, t, nil end}) "
         "local r = '' for k, v in pairs(t) do r = r .. k .. v end return r",
         "1x"},
        {"pairs(1)", "ERR: test:1: bad argument #1 to 'pairs' (table expected, got number)"},
        {"return next({})", "nil"},
        {"return next({7})", "1,7"},
        {"return next({7}, 1)", "nil"},
        {"next({}, 'nokey')", "ERR: invalid key to 'next'"},
        {"next(1)", "ERR: test:1: bad argument #1 to 'next' (table expected, got number)"},
    });
}

// A negative index counts from the end of the extra arguments: with three of them, -1 is the last,
// -3 is the first and -4 is out of range, as is 0. An index past the end is no error and selects
// nothing. For the count, only the leading '#' matters, so '#x' works too.
TEST_F(BaseLib, Select) {
    // Numbers are floored, not truncated: 2.7 becomes 2, but -0.5 becomes -1 and picks the last
    // value. 1e10 still fits an integer and selects nothing, whereas 1e308 * 10 is infinity and is
    // rejected before any range check.
    RunCases({
        {"return select('#')", "0"},
        {"return select('#', nil, nil)", "2"},
        {"return select('#x', 1, 2, 3)", "3"},
        {"return select(2, 'a', 'b', 'c')", "b,c"},
        {"return select(2.7, 'a', 'b', 'c')", "b,c"},
        {"return select('2', 'a', 'b', 'c')", "b,c"},
        {"return select(-1, 'a', 'b', 'c')", "c"},
        {"return select(-3, 'a', 'b', 'c')", "a,b,c"},
        {"return select('#', select(4, 'a', 'b', 'c'))", "0"},
        {"return select('#', select(1e10, 'a'))", "0"},
        {"select(0, 'a')", "ERR: test:1: bad argument #1 to 'select' (index out of range)"},
        {"select(-4, 'a', 'b', 'c')", "ERR: test:1: bad argument #1 to 'select' (index out of range)"},
        {"return select(-0.5, 'a', 'b')", "b"},   // floors to -1
        {"select('x', 1)", "ERR: test:1: bad argument #1 to 'select' (number expected, got string)"},
        {"select(1e308 * 10, 1)", "ERR: test:1: bad argument #1 to 'select' (number has no integer representation)"},
    });
}

// Native functions called in every position a call takes: one result, none, several, all of
// them into another call or a table, in tail position (plain, growing the stack, yielding,
// failing), as the iterator of a generic for.
TEST_F(BaseLib, NativeCallsInEveryPosition) {
    // The fixture leaves these two out. string.byte, string.gmatch and table.unpack are handy
    // native functions here because the number of their results depends on the arguments.
    Open(LUA_STRLIBNAME, luaopen_string);
    Open(LUA_TABLIBNAME, luaopen_table);
    // A call yields as many values as its place asks for: string.byte('ab', 1, 2) has two results,
    // so the third variable becomes nil, and the pcall with three bytes loses its surplus. In the
    // wrap case 1 + 1 yields 2, then 5 * 2 yields 10, and the last resume's x,y leave through a
    // yield in tail position. The pattern '()' matches at four places in 'xyz', the end included,
    // hence 4 rounds.
    RunCases({
        {"local up = string.upper local a = up('x') up('y') return a .. up('z')", "XZ"},
        {"local function f(...) return select(2, ...) end return f(1, 2, 3)", "2,3"},
        {"local function f() return select(4, 1, 2, 3) end return select('#', f())", "0"},
        {"local a, b, c = string.byte('ab', 1, 2) return a, b, c", "97,98,nil"},
        {"local ok, a, b = pcall(string.byte, 'abc', 1, 3) return ok, a, b", "true,97,98"},
        {"return select('#', string.byte('abcdef', 1, -1))", "6"},
        {"local t = {string.byte('abc', 1, 3)} return #t, t[3]", "3,99"},
        {"local t = {} for i = 1, 5000 do t[i] = i end\n"
         "local function f() return table.unpack(t) end\n"
         "return select('#', f()), select(5000, table.unpack(t))",
         "5000,5000"},
        {"local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return coroutine.yield(b * 2) end)\n"
         "return co(1), co(5), co('x', 'y')",
         "2,10,x,y"},
        {"local function f(s) return string.rep(s) end return f('x')",
         "ERR: test:1: bad argument #2 to 'rep' (number expected, got no value)"},
        // Native iterators of a generic for: results placed, missing ones nil, errors named,
        // a yield from the loop body.
        {"local s = 0 for i, v in ipairs({5, 6, 7}) do s = s + i * v end\n"
         "local n = 0 for k, v in pairs({a = 1, b = 2}) do n = n + v end return s, n",
         "38,3"},
        {"local o = {} for a, b in string.gmatch('k1=v1, k2=v2', '(%w+)=(%w+)') do o[#o + 1] = a .. b end\n"
         "return table.concat(o, ' ')",
         "k1v1 k2v2"},
        {"local n = 0 for a, b, c in string.gmatch('xyz', '()') do n = n + 1 assert(b == nil and c == nil) end\n"
         "return n",
         "4"},
        {"for k in next, 5 do end", "ERR: test:1: bad argument #1 to 'for iterator' (table expected, got number)"},
        {"local co = coroutine.wrap(function() for _, v in ipairs({1, 2}) do coroutine.yield(v) end return 'done' end)\n"
         "return co(), co(), co()",
         "1,2,done"},
    });
}

// Without a base the text follows the rules for Lua numerals, so '1e1' is a float and prints as
// 10.0. With a base only whitespace, a single sign and digits below the base are accepted: '8'
// fails in base 8, and '0x10' fails in base 16 because x is no digit there.
TEST_F(BaseLib, ToNumber) {
    // Letters count as digits from 10 to 35, so 'zz' in base 36 is 35 * 36 + 35 = 1295. Sixteen
    // hex zeros after a 1 stand for 2^64, which wraps to 0, and sixteen f's read as -1. A nil base
    // counts as no base, and 16.9 is floored to 16.
    RunCases({
        {"return tonumber(10), tonumber(2.5), tonumber('0x10'), tonumber('  12  '), tonumber('1e1')",
         "10,2.5,16,12,10.0"},
        {"return tonumber('abc'), tonumber(''), tonumber({}), tonumber(nil), tonumber(true)", "nil,nil,nil,nil,nil"},
        {"return tonumber('10', 16), tonumber('ff', 16), tonumber('FF', 16), tonumber('8', 8), tonumber('zz', 36)",
         "16,255,255,nil,1295"},
        {"return tonumber(' -ff\\t\\n', 16), tonumber('+11', 2), tonumber('7fffffffffffffff', 16)",
         "-255,3,9223372036854775807"},
        // wraps in unsigned 64-bit arithmetic
        {"return tonumber('10000000000000000', 16), tonumber('ffffffffffffffff', 16)", "0,-1"},
        {"return tonumber('', 10), tonumber('-', 10), tonumber(' ', 10), tonumber('1 2', 10), tonumber('1.5', 10)",
         "nil,nil,nil,nil,nil"},
        {"return tonumber('--1', 10), tonumber('0x10', 16), tonumber('10', 16.9)", "nil,nil,16"},
        {"return tonumber('10', nil)", "10"},
        {"tonumber('10', 1)", "ERR: test:1: bad argument #2 to 'tonumber' (base out of range)"},
        {"tonumber('10', 37)", "ERR: test:1: bad argument #2 to 'tonumber' (base out of range)"},
        {"tonumber(10, 10)", "ERR: test:1: bad argument #1 to 'tonumber' (string expected, got number)"},
        {"tonumber()", "ERR: test:1: bad argument #1 to 'tonumber' (value expected)"},
    });
    // the whole string must be the numeral: an embedded zero is not the end of the text
    lua_pushcfunction(L, [](lua_State* S) {
        // This first call takes the path without a base; the one below takes the digit loop with
        // base 10. Both must refuse the same text, as each path decides for itself where the
        // numeral ends.
        lua_getglobal(S, "tonumber");
        // The length is passed explicitly so that the zero byte becomes part of the Lua string.
        // lua_pushstring would stop at it and push a plain 12, which converts without trouble and
        // would test nothing.
        lua_pushlstring(S, "12\0", 3);
        lua_call(S, 1, 1);
        lua_getglobal(S, "tonumber");
        lua_pushlstring(S, "12\0", 3);
        lua_pushinteger(S, 10);
        lua_call(S, 2, 1);
        // Each lua_call leaves exactly one value, so the two answers are the top two stack slots
        // and become the results in order.
        return 2;
    });
    // Running the calls inside a function under lua_pcall turns an unexpected error into a failed
    // status here instead of a panic outside any protected call.
    ASSERT_EQ(lua_pcall(L, 0, 2, 0), LUA_OK);
    EXPECT_TRUE(lua_isnil(L, -1));
    EXPECT_TRUE(lua_isnil(L, -2));
    lua_pop(L, 2);
}

// A float keeps its ".0" in the text, so 3 and 3.0 stay distinguishable. type and tostring tell an
// absent argument from nil: type(nil) is fine, type() is an error.
TEST_F(BaseLib, ToStringAndType) {
    RunCases({
        {"return tostring(3), tostring(3.0), tostring(nil), tostring(true), tostring('s')", "3,3.0,nil,true,s"},
        {"return tostring(setmetatable({}, {__tostring = function() return 'obj' end}))", "obj"},
        // the metamethod's result is returned as it is, whatever its type
        {"local r = {} return tostring(setmetatable({}, {__tostring = function() return r end})) == r", "true"},
        {"return type(nil), type(1), type('s'), type({}), type(print), type(coroutine.create(print))",
         "nil,number,string,table,function,thread"},
        {"type()", "ERR: test:1: bad argument #1 to 'type' (value expected)"},
        {"tostring()", "ERR: test:1: bad argument #1 to 'tostring' (value expected)"},
    });
    // The address differs from run to run, so only the start is compared. rfind with position 0
    // can match nowhere but at the beginning and returns 0 exactly when the text starts with the
    // prefix.
    EXPECT_EQ(lvTestRun(L, "return tostring({})").rfind("table: 0x", 0), 0u);
}

// A value that cannot be called fails inside the protected call, so pcall(nil) returns false and a
// message; leaving the argument out is a misuse of pcall itself and raises. An xpcall without a
// handler raises in the same way.
TEST_F(BaseLib, ProtectedCalls) {
    // On failure the handler's result takes the place of the error value: 'x' becomes 'H:x', and a
    // table reaches the handler as the same object. On success the handler is never called, so
    // passing print there writes nothing. A function without results leaves just the true, hence a
    // count of 1.
    RunCases({
        {"return pcall(function(...) return ... end, 1, 2)", "true,1,2"},
        {"return pcall(error, 'e')", "false,e"},
        {"return pcall(error)", "false,nil"},
        {"return pcall(nil)", "false,attempt to call a nil value"},
        {"pcall()", "ERR: test:1: bad argument #1 to 'pcall' (value expected)"},
        {"return xpcall(function(a, b) return a + b end, print, 1, 2)", "true,3"},
        {"return xpcall(error, function(m) return 'H:' .. m end, 'x')", "false,H:x"},
        {"local t = {} local ok, e = xpcall(error, function(m) return {m} end, t) return e[1] == t", "true"},
        {"xpcall(print)", "ERR: test:1: bad argument #2 to 'xpcall' (function expected, got no value)"},
        // an error in the handler is an error in error handling
        {"return xpcall(error, function() error('again') end)", "false,error in error handling"},
        {"return select('#', pcall(function() end))", "1"},
    });
}

// Each capture has to be closed with GetCapturedStdout before the next one starts, because
// googletest allows only one at a time for standard output.
TEST_F(BaseLib, PrintWritesToStandardOutput) {
    testing::internal::CaptureStdout();
    // The empty result shows that print returns nothing. A __tostring that returns the number 42
    // is accepted, since numbers convert to strings; the table and the boolean further down are
    // refused.
    EXPECT_EQ(lvTestRun(L, "print(3, 3.0, nil, 'a\\0b', true) print() "
                           "print(setmetatable({}, {__tostring = function() return 42 end}))"),
              "");
    std::string out = testing::internal::GetCapturedStdout();
    static const char kExpected[] = "3\t3.0\tnil\ta\0b\ttrue\n\n42\n";
    // The expected text contains a zero byte, so its length must come from the array. sizeof minus
    // 1 drops just the terminator, whereas building the string from the bare pointer would end it
    // after "a".
    EXPECT_EQ(out, std::string(kExpected, sizeof kExpected - 1));
    // print looks the global tostring up once per call
    testing::internal::CaptureStdout();
    // The counter reaches 2 because the replacement is called once for each argument. The script
    // puts the old tostring back before it returns, as the later scripts run in the same state and
    // would otherwise print through the replacement.
    EXPECT_EQ(lvTestRun(L, "local n = 0 local old = tostring "
                           "tostring = function(v) n = n + 1 return '<' .. old(v) .. '>' end "
                           "print(1, 2) tostring = old return n"),
              "2");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "<1>\t<2>\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(lvTestRun(L, "print(setmetatable({}, {__tostring = function() return {} end}))"),
              "ERR: test:1: 'tostring' must return a string to 'print'");
    // The same failure seen through pcall: print's caller is now native, so the message has no
    // "test:1: " in front. The error is caught so that the script can restore tostring before
    // returning.
    EXPECT_EQ(lvTestRun(L, "local old = tostring tostring = function() return true end "
                           "local ok, e = pcall(print, 1) tostring = old return e"),
              "'tostring' must return a string to 'print'");
    EXPECT_EQ(lvTestRun(L, "local old = tostring tostring = nil local ok, e = pcall(print, 1) tostring = old return e"),
              "attempt to call a nil value");
    // This capture covers all three failing scripts. In each one the first argument already fails,
    // so not a single byte may have been written.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The setters return the previous value, which is how the scripts read back what was stored:
// setting 150 and then the old pause returns 150. Each case that stops the collector or changes
// the pause puts it back, because the cases share one state.
TEST_F(BaseLib, CollectGarbage) {
    // A step multiplier of 10 reads back as 40, so small values are raised to a minimum, and 200.9
    // is floored to 200. The numeric second argument is checked even for options that make no use
    // of it, which is why 'count' with 'x' fails.
    RunCases({
        {"return collectgarbage()", "0"},
        {"return collectgarbage('collect')", "0"},
        {"return type(collectgarbage('step')), collectgarbage('step', 1e6)", "boolean,true"},
        {"return collectgarbage('isrunning')", "true"},
        {"collectgarbage('stop') local r = collectgarbage('isrunning') collectgarbage('restart') "
         "return r, collectgarbage('isrunning')",
         "false,true"},
        {"local old = collectgarbage('setpause', 150) return collectgarbage('setpause', old), old > 0", "150,true"},
        {"local old = collectgarbage('setstepmul', 10) local stored = collectgarbage('setstepmul', old) return stored",
         "40"},
        {"collectgarbage('setstepmul', 200.9) return collectgarbage('setstepmul', 100)", "200"},
        {"collectgarbage('bogus')", "ERR: test:1: bad argument #1 to 'collectgarbage' (invalid option 'bogus')"},
        {"collectgarbage('count', 'x')", "ERR: test:1: bad argument #2 to 'collectgarbage' (number expected, got string)"},
    });
    // "count" is a whole number of kilobytes, an integer
    ASSERT_EQ(luaL_loadstring(L, "return collectgarbage('count')"), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    // The amount varies, so it cannot stand in the table of fixed results. The value is examined
    // through the API instead, first its type and then its range.
    EXPECT_TRUE(lua_isinteger(L, -1));
    lua_Integer kb = lua_tointeger(L, -1);
    lua_pop(L, 1);
    EXPECT_GT(kb, 0);
    // Between the script's reading and this one the result is only popped, and popping frees
    // nothing until a collection runs, so the later figure cannot be the lower one.
    EXPECT_LE(kb, lua_gc(L, LUA_GCCOUNT, 0));
}

// Compile errors and reader errors come back as nil and a message; only a wrong first argument
// raises. Without a name the source text itself names the chunk, or (load) when a reader supplies
// it, while a name that starts with = or @ is shown without the [string "..."] wrapping.
TEST_F(BaseLib, LoadFromStringsAndReaders) {
    // An environment passed as nil differs from one left out: the explicit nil is installed as
    // _ENV, so reading x fails, while the shorter call sees the global x = 9. The reader is called
    // until it returns nil; the pieces 'return ', '1', ' + ' and the number 41 join into one
    // expression worth 42, and a reader that gives nil at once makes an empty chunk.
    RunCases({
        {"return load('return 1')()", "1"},
        {"return load('return ...')(4, 5)", "4,5"},
        {"local f, e = load('x =') return f, e", "nil,[string \"x =\"]:1: unexpected symbol near <eof>"},
        {"local f, e = load('x =', '=chunk') return e", "chunk:1: unexpected symbol near <eof>"},
        {"local f, e = load('error(\"in\")', '@file.lua') local ok, m = pcall(f) return m", "file.lua:1: in"},
        {"return load(12)", "nil,[string \"12\"]:1: unexpected symbol near '12'"},
        {"local f, e = load('return 1', 'n', 'b') return f, e", "nil,attempt to load a text chunk (mode is 'b')"},
        {"return load('return 1', 'n', 't')()", "1"},
        {"return load('return x', 'n', 't', {x = 5})()", "5"},
        {"x = 9 local f = load('return x', 'n', 't', nil) return pcall(f)", "false,[string \"n\"]:1: attempt to index a nil value (upvalue '_ENV')"},
        {"x = 9 return load('return x')()", "9"},
        // with no upvalue the environment is simply not used
        {"return load('local a = 1', 'n', 't', {})()", ""},
        {"local parts = {'return ', '1', ' + ', 41} local i = 0 "
         "return load(function() i = i + 1 return parts[i] end)()",
         "42"},
        {"local f, e = load(function() return {} end) return f, e", "nil,test:1: reader function must return a string"},
        {"local f, e = load(function() error('rd', 0) end) return f, e", "nil,rd"},
        {"local n = 0 local f, e = load(function() n = n + 1 if n == 1 then return 'x =' end end) return e",
         "(load):1: unexpected symbol near <eof>"},
        {"local n = 0 local f, e = load(function() n = n + 1 if n == 1 then return 'x =' end end, '=rd') return e",
         "rd:1: unexpected symbol near <eof>"},
        {"local f = load(function() return nil end) return f()", ""},
        {"load({})", "ERR: test:1: bad argument #1 to 'load' (function expected, got table)"},
        {"load()", "ERR: test:1: bad argument #1 to 'load' (function expected, got no value)"},
    });
}

TEST_F(BaseLib, LoadsPrecompiledChunksByMode) {
    // a precompiled chunk made by the chunk writer
    ASSERT_EQ(luaL_loadstring(L, "return 7"), LUA_OK);
    // Collects the chunk. lua_dump may call the writer many times, with one piece each, so the
    // pieces are appended. The writer is a plain function pointer and cannot capture, hence the
    // string travels as its user data.
    std::string bin;
    lua_dump(
        L,
        [](lua_State*, const void* p, size_t sz, void* ud) {
            // The pieces are raw bytes that may contain zeros, so the size counts and not a
            // terminator. Returning 0 asks for the next piece; any other value would stop the
            // dump.
            static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
            return 0;
        },
        &bin, 0);
    // lua_dump leaves the function on the stack, so it is removed here before the bytes are
    // pushed.
    lua_pop(L, 1);
    // Pushed with its length for the same reason: a binary chunk cut at its first zero byte would
    // no longer load.
    lua_pushlstring(L, bin.data(), bin.size());
    lua_setglobal(L, "bin");
    // Without a mode both kinds of chunk are accepted. The last case mirrors the text chunk
    // refused under mode 'b' in the test above.
    RunCases({
        {"return load(bin)()", "7"},
        {"return load(bin, 'b', 'b')()", "7"},
        {"return load(bin, 'b', 't')", "nil,attempt to load a binary chunk (mode is 't')"},
    });
}

TEST_F(BaseLib, LoadFileAndDoFile) {
    // The defaults show which arguments arrived: 10 and 20 give 30, while dofile passes none and
    // gives 1 + 2 = 3. The trailing x reveals the environment the chunk was loaded with.
    TempFile ok("ok.lua", "local a, b = ...\nreturn (a or 1) + (b or 2), x");
    TempFile bad("bad.lua", "\n\nreturn +");
    TempFile shebang("shebang.lua", "\xEF\xBB\xBF#!/usr/bin/env lua\nerror('line')");
    // Built from the path of a file that does exist, so the folder is present and only the file is
    // absent; that makes ENOENT the expected cause.
    const std::string missing = ok.path() + ".missing";
    // Makes the paths available to the scripts as globals. The first element spells out its pair
    // type because the element type of the list is deduced from it; the braced elements after it
    // then convert to that type.
    for (auto [name, path] : {std::pair<const char*, std::string>{"OK", ok.path()}, {"BAD", bad.path()},
                              {"SHEBANG", shebang.path()}, {"MISSING", missing}}) {
        lua_pushstring(L, path.c_str());
        lua_setglobal(L, name);
    }
    // loadfile reports a refused mode as nil and a message, but a wrong argument type raises. A
    // table given as environment replaces the globals completely, so x comes from it and not from
    // the global set earlier.
    RunCases({
        {"x = 'g' return loadfile(OK)(10, 20)", "30,g"},
        {"return loadfile(OK, 't', {x = 'env'})()", "3,env"},
        {"return loadfile(OK, 'b')", "nil,attempt to load a text chunk (mode is 'b')"},
        {"loadfile({})", "ERR: test:1: bad argument #1 to 'loadfile' (string expected, got table)"},
        {"loadfile(OK, {})", "ERR: test:1: bad argument #2 to 'loadfile' (string expected, got table)"},
        {"x = 'd' return dofile(OK)", "3,d"},
        {"dofile({})", "ERR: test:1: bad argument #1 to 'dofile' (string expected, got table)"},
    });
    // an explicit nil environment is still installed
    EXPECT_EQ(lvTestRun(L, "return pcall(loadfile(OK, 't', nil))"),
              "false," + ok.path() + ":2: attempt to index a nil value (upvalue '_ENV')");
    // Both functions produce the same message and differ only in delivery: loadfile returns it
    // after nil, dofile raises it. The missing file below repeats the comparison.
    EXPECT_EQ(lvTestRun(L, "return loadfile(BAD)"), "nil," + bad.path() + ":3: unexpected symbol near '+'");
    EXPECT_EQ(lvTestRun(L, "return dofile(BAD)"), "ERR: " + bad.path() + ":3: unexpected symbol near '+'");
    // The system's own wording for the error is taken from strerror, so the expected text does not
    // depend on the platform's phrasing.
    const std::string cannot = "cannot open " + missing + ": " + std::strerror(ENOENT);
    EXPECT_EQ(lvTestRun(L, "return loadfile(MISSING)"), "nil," + cannot);
    EXPECT_EQ(lvTestRun(L, "return dofile(MISSING)"), "ERR: " + cannot);
    // byte-order mark and #! line skipped, line numbers kept
    EXPECT_EQ(lvTestRun(L, "return dofile(SHEBANG)"), "ERR: " + shebang.path() + ":2: line");
}

// Without a file name both read the standard input.
TEST_F(BaseLib, LoadFileAndDoFileReadStandardInput) {
    // The argument count is part of the result, which separates dofile, passing nothing, from a
    // loaded function called with 1 and 2.
    TempFile in("stdin.lua", "local n = select('#', ...) return 'from stdin', n");
    TempFile failing("stdin_err.lua", "\nerror('s')");
    // Runs a script while descriptor 0 refers to the given file. The C stream stdin stays the same
    // object; only the descriptor beneath it is exchanged, so the loader reads the file without
    // knowing about it.
    auto withStdin = [&](const TempFile& f, const char* script) {
        // Keeps a second descriptor for the original input, because dup2 closes what was on 0.
        // Without it the input could not be put back after the script.
        int saved = ::dup(0);
        int fd = ::open(f.path().c_str(), O_RDONLY);
        ::dup2(fd, 0);
        ::close(fd);
        // The end-of-file mark belongs to the stream and survives a change of descriptor. If it
        // stayed set from earlier reading, the loader could see an empty input.
        std::clearerr(stdin);
        std::string r = lvTestRun(L, script);
        ::dup2(saved, 0);
        ::close(saved);
        // The script has read to the end of the file and so set the mark again. It is cleared once
        // the original input is back, so that later readers of stdin are not affected.
        std::clearerr(stdin);
        return r;
    };
    EXPECT_EQ(withStdin(in, "return dofile()"), "from stdin,0");
    EXPECT_EQ(withStdin(in, "return loadfile(nil)(1, 2)"), "from stdin,2");
    EXPECT_EQ(withStdin(failing, "return dofile()"), "ERR: stdin:2: s");
}

// Resume reports failures as false and a message instead of raising, including attempts on a dead,
// running or normal coroutine. "Normal" is the state of a coroutine that has resumed another one
// and waits for it, as outer does while inner runs.
TEST_F(BaseLib, CoroutineBasics) {
    // In the first case 1 + 2 is yielded as 3, and the 10 from the second resume becomes c, so the
    // body returns 20 and 'end'. Scripts that write "local co co = ..." declare the name first so
    // that the function body can refer to it. A call through callnative blocks yielding, whereas
    // pcall lets it through, as the isyieldable cases show.
    RunCases({
        {"local co = coroutine.create(function(a, b) local c = coroutine.yield(a + b) return c * 2, 'end' end) "
         "local r1 = {coroutine.resume(co, 1, 2)} local s1 = coroutine.status(co) "
         "local r2 = {coroutine.resume(co, 10)} "
         "return r1[1], r1[2], s1, r2[1], r2[2], r2[3], coroutine.status(co)",
         "true,3,suspended,true,20,end,dead"},
        {"local co = coroutine.create(print) return coroutine.status(co)", "suspended"},
        {"local co = coroutine.create(function() end) coroutine.resume(co) return coroutine.resume(co)",
         "false,cannot resume dead coroutine"},
        {"local co = coroutine.create(function() error('bad', 0) end) "
         "local ok, e = coroutine.resume(co) return ok, e, coroutine.status(co), coroutine.resume(co)",
         "false,bad,dead,false,cannot resume dead coroutine"},
        {"local t = {} local co = coroutine.create(function() error(t) end) local ok, e = coroutine.resume(co) "
         "return e == t",
         "true"},
        {"local co co = coroutine.create(function() return coroutine.status(co), coroutine.resume(co) end) "
         "return coroutine.resume(co)",
         "true,running,false,cannot resume non-suspended coroutine"},
        {"local outer outer = coroutine.create(function() "
         "local inner = coroutine.create(function() return coroutine.status(outer), coroutine.resume(outer) end) "
         "return coroutine.resume(inner) end) "
         "return coroutine.resume(outer)",
         "true,true,normal,false,cannot resume non-suspended coroutine"},
        {"local co co = coroutine.create(function() local t, m = coroutine.running() return t == co, m end) "
         "return coroutine.resume(co)",
         "true,true,false"},
        {"return coroutine.isyieldable()", "false"},
        {"return coroutine.resume(coroutine.create(function() return coroutine.isyieldable() end))", "true,true"},
        {"return coroutine.resume(coroutine.create(function() return callnative(coroutine.isyieldable) end))",
         "true,false"},
        {"return coroutine.resume(coroutine.create(function() return pcall(coroutine.isyieldable) end))",
         "true,true,true"},
        {"coroutine.yield(1)", "ERR: attempt to yield from outside a coroutine"},
        {"return coroutine.resume(coroutine.create(function() callnative(coroutine.yield, 1) end))",
         "false,attempt to yield across a C-call boundary"},
        {"return coroutine.resume(coroutine.create(function(...) return select('#', ...), ... end), nil, nil)",
         "true,2,nil,nil"},
    });
}

// The function's name in a message comes from the call site, so a script line gives 'create'.
// Called by pcall there is no such name, and the qualified 'coroutine.create' appears, without a
// position because the caller is native.
TEST_F(BaseLib, CoroutineArgumentErrors) {
    RunCases({
        {"coroutine.create(1)", "ERR: test:1: bad argument #1 to 'create' (function expected, got number)"},
        {"return pcall(coroutine.create, 1)",
         "false,bad argument #1 to 'coroutine.create' (function expected, got number)"},
        {"coroutine.resume(1)", "ERR: test:1: bad argument #1 to 'resume' (thread expected)"},
        {"coroutine.status()", "ERR: test:1: bad argument #1 to 'status' (thread expected)"},
        {"coroutine.wrap({})", "ERR: test:1: bad argument #1 to 'wrap' (function expected, got table)"},
    });
}

// Outside any coroutine running still returns a thread, with true to mark it as the main one.
// Resuming it from itself is refused with an ordinary false result, not an error.
TEST_F(BaseLib, MainThreadIsRunning) {
    EXPECT_EQ(lvTestRun(L, "local t, m = coroutine.running() return type(t), m, coroutine.status(t)"),
              "thread,true,running");
    EXPECT_EQ(lvTestRun(L, "return coroutine.resume(coroutine.running())"),
              "false,cannot resume non-suspended coroutine");
}

// pcall, xpcall and dofile are native, yet a yield below them must be able to leave and later
// continue in the middle of the call, with the protection and the message handler still in force.
// Without that these scripts would end with "attempt to yield across a C-call boundary".
TEST_F(BaseLib, YieldsAcrossProtectedCallsAndDoFile) {
    // The file yields 5 and adds 1 to whatever the resume passes in, so resuming with 10 makes
    // dofile return 11.
    TempFile yields("yields.lua", "return coroutine.yield(5) + 1");
    lua_pushstring(L, yields.path().c_str());
    lua_setglobal(L, "YIELDS");
    // In the first case the value 'boom' arrives through the second resume, is raised inside the
    // inner function and is caught by the pcall entered before the yield, giving "false:boom". In
    // the xpcall case with arguments, 1 and 2 go out through the yield, and 'r' comes back behind
    // true and the count 2.
    RunCases({
        // yield inside pcall, then an error after the resume is caught by that pcall
        {"local co = coroutine.create(function() "
         "local ok, e = pcall(function() local x = coroutine.yield(1) error(x, 0) end) "
         "coroutine.yield(tostring(ok) .. ':' .. e) return 'done' end) "
         "local a = {coroutine.resume(co)} local b = {coroutine.resume(co, 'boom')} local c = {coroutine.resume(co)} "
         "return a[2], b[2], c[2], coroutine.status(co)",
         "1,false:boom,done,dead"},
        // results of a pcall that yielded come after true
        {"local co = coroutine.wrap(function() return pcall(coroutine.yield, 'y') end) "
         "local y = co() return y, co(1, 2)",
         "y,true,1,2"},
        {"local co = coroutine.wrap(function() return xpcall(function() local v = coroutine.yield() error(v, 0) end, "
         "function(m) return 'h:' .. m end) end) co() return co('z')",
         "false,h:z"},
        {"local co = coroutine.wrap(function(...) return xpcall(function(...) return select('#', ...), coroutine.yield(...) end, "
         "print, ...) end) local a, b = co(1, 2) return a, b, co('r')",
         "1,2,true,2,r"},
        {"local co = coroutine.wrap(function() return dofile(YIELDS) end) return co(), co(10)", "5,11"},
        {"local co = coroutine.wrap(function() return load('return coroutine.yield(3)')() end) return co(), co(4)",
         "3,4"},
    });
}

// Unlike resume, a wrapper raises the coroutine's error again and puts its caller's position in
// front of a string. An error that already has a position therefore carries two: "test:2: " from
// the call and "test:1: " from where it was raised. Tables are passed on unchanged.
TEST_F(BaseLib, WrapRaisesWithTheCallersPosition) {
    RunCases({
        {"local f = coroutine.wrap(function(a) local b = coroutine.yield(a) return b end) return f(1), f(2)", "1,2"},
        {"local f = coroutine.wrap(function() error('boom', 0) end)\n"
         "f()",
         "ERR: test:2: boom"},
        {"local f = coroutine.wrap(function() error('boom') end)\n"
         "f()",
         "ERR: test:2: test:1: boom"},
        {"local f = coroutine.wrap(function() error(7, 0) end)\n"
         "local ok, e = pcall(function()\n f() end) return e",
         "test:3: 7"},
        // from pcall directly the caller is native: no position
        {"return pcall(coroutine.wrap(function() error('boom', 0) end))", "false,boom"},
        {"local t = {} local ok, e = pcall(coroutine.wrap(function() error(t) end)) return e == t", "true"},
        {"local f = coroutine.wrap(function() end) f()\n"
         "f()",
         "ERR: test:2: cannot resume dead coroutine"},
        // a wrapper calling itself sees its own empty frame, which reads as a dead coroutine
        {"local f f = coroutine.wrap(function() f() end)\nf()",
         "ERR: test:2: test:1: cannot resume dead coroutine"},
    });
}

// Resume's own stack checks: arguments that do not fit into the coroutine, and results that do
// not fit into the caller, fail with their messages instead of overflowing either stack.
TEST_F(BaseLib, ResumeRefusesWhatDoesNotFit) {
    // Chosen so that one load of this size fits on a stack, as the lua_checkstack calls confirm,
    // while two loads on the same stack do not. Being constexpr, it can be used in the lambda
    // below without a capture.
    constexpr int kHalf = 600000;
    // a coroutine whose stack is already more than half full cannot take that many arguments
    lua_getglobal(L, "coroutine");
    // Fetched through the library table, which is then removed, so that resume alone is left at
    // the bottom as the function to call.
    lua_getfield(L, -1, "resume");
    lua_remove(L, -2);
    // The new thread also lands on L right above resume, which makes it the first argument of the
    // call.
    lua_State* co = lua_newthread(L);
    // A coroutine that has not started needs its function at the bottom of its stack with the
    // arguments above it. This one is there only to make the thread resumable; the refusal comes
    // before it would run.
    lua_pushcfunction(co, [](lua_State*) { return 0; });
    ASSERT_TRUE(lua_checkstack(co, kHalf));
    for (int i = 0; i < kHalf; i++) lua_pushinteger(co, i);
    ASSERT_TRUE(lua_checkstack(L, kHalf));
    for (int i = 0; i < kHalf; i++) lua_pushinteger(L, i);
    // The arguments are the thread and kHalf integers, hence the extra 1. The status is LUA_OK
    // because resume turns the refusal into results.
    ASSERT_EQ(lua_pcall(L, kHalf + 1, LUA_MULTRET, 0), LUA_OK);
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_FALSE(lua_toboolean(L, 1));
    EXPECT_STREQ(lua_tostring(L, 2), "too many arguments to resume");
    // The function and its kHalf integers are all still there, so the check for room takes place
    // before any argument is transferred.
    EXPECT_EQ(lua_gettop(co), kHalf + 1);   // nothing was moved
    lua_settop(L, 0);

    // a coroutine that returns more values than the caller has room for
    lua_settop(co, 0);
    // Now the coroutine itself starts out empty and produces the bulk. It reserves room on its own
    // stack first, and that succeeds, so the failure can only come from handing the results to the
    // caller.
    lua_pushcfunction(co, [](lua_State* S) {
        if (!lua_checkstack(S, kHalf)) return luaL_error(S, "no room");
        for (int i = 0; i < kHalf; i++) lua_pushinteger(S, i);
        return kHalf;
    });
    ASSERT_TRUE(lua_checkstack(L, kHalf));
    // These nils fill the caller's stack to the point where another kHalf values have no room.
    // They lie below the function being called, so they are still there after the call.
    for (int i = 0; i < kHalf; i++) lua_pushnil(L);
    lua_getglobal(L, "coroutine");
    lua_getfield(L, -1, "resume");
    lua_remove(L, -2);
    // Pushing the thread on its own stack and moving it across is the way to obtain it as a value
    // on L. The move takes it off co again, leaving only the function there.
    lua_pushthread(co);
    lua_xmove(co, L, 1);
    ASSERT_EQ(lua_pcall(L, 1, LUA_MULTRET, 0), LUA_OK);
    // The nils are untouched, with just false and the message above them. The two results are
    // therefore read from the top with negative indices.
    ASSERT_EQ(lua_gettop(L), kHalf + 2);
    EXPECT_FALSE(lua_toboolean(L, -2));
    EXPECT_STREQ(lua_tostring(L, -1), "too many results to resume");
    EXPECT_EQ(lua_gettop(co), 0);   // the results were dropped: the coroutine reads as dead
    lua_settop(L, 0);
}

// A refused resume leaves the target thread as it was, its count of nested calls included: a
// running thread that is asked to resume again and again must not drift towards "C stack overflow".
TEST_F(BaseLib, RefusedResumesLeaveTheCallDepthAlone) {
    // f(150) nests 150 pcalls, and each level adds 1 to what select takes from behind the true, so
    // the result is 150 only if all the levels fit. Had each of the 1000 refused resumes left a
    // count behind on the target, this nesting would fail. The first case targets the main thread,
    // the second a coroutine waiting in the normal state, where inner yields the refusal back to
    // be checked on every round.
    RunCases({
        {"local main = coroutine.running() "
         "local co = coroutine.create(function() while true do coroutine.resume(main) coroutine.yield() end end) "
         "for i = 1, 1000 do local ok, e = coroutine.resume(co) if not ok then return i, e end end "
         "local function f(n) if n == 0 then return 0 end return 1 + select(2, pcall(f, n - 1)) end return f(150)",
         "150"},
        {"local outer outer = coroutine.create(function() "
         "local inner = coroutine.create(function() while true do coroutine.yield(coroutine.resume(outer)) end end) "
         "for i = 1, 1000 do local _, ok, e = coroutine.resume(inner) "
         "if e ~= 'cannot resume non-suspended coroutine' then return e end end "
         "local function f(n) if n == 0 then return 0 end return 1 + select(2, pcall(f, n - 1)) end return f(150) end) "
         "return coroutine.resume(outer)",
         "true,150"},
    });
}

}  // namespace
