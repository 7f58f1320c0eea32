// Scripts run end to end through the interpreter: value operations, control flow, closures,
// metamethods and the messages of runtime errors.
#include "lvTestLib.h"

#include "lua/lauxlib.h"
#include "lua/lvState.h"
#include "lua/lualib.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* code;
    const char* expected;
};

class LuaScript : public ::testing::Test {
protected:
    void SetUp() override {
        L = lvTestOpen(&alloc);
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        lua_close(L);
        EXPECT_EQ(alloc.live, 0u) << "memory left after close";
    }
    void RunTable(const Case* cases, size_t n) {
        for (size_t i = 0; i < n; i++) EXPECT_EQ(lvTestRun(L, cases[i].code), cases[i].expected) << cases[i].code;
    }
    // Runs code with the debug library open as "debug" and, on a first line of its own,
    // count(f, ...): how many instructions f(...) runs, by a count hook of one.
    std::string RunCounting(const char* code) {
        lua_pushcfunction(L, luaopen_debug);
        lua_call(L, 0, 1);
        lua_setglobal(L, "debug");
        std::string all = "local function count(f, ...) local n = 0 debug.sethook(function() n = n + 1 end, '', 1)"
                          " f(...) debug.sethook() return n end\n";
        return lvTestRun(L, (all + code).c_str());
    }
    lvTestAlloc alloc;
    lua_State* L = nullptr;
};

TEST_F(LuaScript, ArithmeticFollowsTheDialectAtRunTime) {
    // Operands come from locals so that nothing is folded at compile time.
    static const Case cases[] = {
        {"local a, b = 7, 2 return a / b, -a / b, a / -1", "3,-4,-7"},
        {"local a = math_min or -9223372036854775807 - 1 return a / -1, a // -1", "-9223372036854775808,-9223372036854775808"},
        {"local a, b = 7, 0 return a / b", "ERR: test:1: attempt to divide by zero"},
        {"local a, b = 5, 0 return a % b", "ERR: test:1: attempt to perform 'n%0'"},
        {"local a, b = 7.0, 0 return a / b", "inf"},
        {"local a, b = '7', '2' return a / b, '10' + 1", "3.5,11.0"},
        {"local a, b, c = 2, 10, 63 return a ^ b, a ^ c, a ^ 64, 3 ^ 0, 3 ^ -1", "1024,-9223372036854775808,0,1,1"},
        {"local a = 2.0 return a ^ 2", "4.0"},
        {"local a, b = 7, -3 return a % b, -a % -b, 5.5 % -2", "-2,2,-0.5"},
        {"local a, b = 3.7, -3.5 return a | 0, b | 0, b & -1, '3.7' | 0", "3,-4,-4,3"},
        {"return 1e100 | 0", "ERR: test:1: number has no integer representation"},
        {"local a = 1e100 return a | 0", "ERR: test:1: number (local 'a') has no integer representation"},
        {"local s = 'x' return s | 0", "ERR: test:1: attempt to perform bitwise operation on a string value (local 's')"},
        {"local a, b = 1, 64 return a << b, a << -1, -1 >> 1", "0,0,9223372036854775807"},
        {"local a, b = '1', '2' return a & b", "0"},
        {"local x = 5 return x | 0.5, ~x, -x, - -x", "5,-6,-5,5"},
        {"local t = {} return t + 1", "ERR: test:1: attempt to perform arithmetic on a table value (local 't')"},
        {"local t = {} return 1.5 & t", "ERR: test:1: attempt to perform bitwise operation on a table value (local 't')"},
        {"local i = 9223372036854775807 return i + 1 == -9223372036854775807 - 1", "true"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, ArithmeticGivesTheSameForEveryOperandForm) {
    // Each operator with two registers, a register and a constant, and a constant and a
    // register; kinds the fast paths do not take (mixed, strings, tables) fall back.
    static const Case cases[] = {
        {"local a, b = 6, 4 return a + b, a - b, a * b, a / b, a % b, a // b, a ^ b", "10,2,24,1,2,1,1296"},
        {"local a, b = 1.5, 0.5 return a + b, a - b, a * b, a / b, a % b, a // b", "2.0,1.0,0.75,3.0,0.0,3.0"},
        {"local a, b = 3, 0.5 return a * b, b * a, a - b, b - a", "1.5,1.5,2.5,-2.5"},
        {"local a = 6 return a + 4, 4 - a, a * 0.5, 2.5 / a, a % 4, 13 // a", "10,-2,3.0,0.41666666666667,2,2"},
        {"local a, b = '6', '4' return a * b, a + b, a - 4", "24.0,10.0,2.0"},
        {"local mt = {__add = function(x, y) return 'add' end, __mul = function(x, y) return 'mul' end} "
         "local t, n = setmetatable({}, mt), 1 return t + n, n * t, t + 1, 2 * t",
         "add,mul,add,mul"},
        {"local t, n = {}, 1 return n - t", "ERR: test:1: attempt to perform arithmetic on a table value (local 't')"},
        {"local t, n = {}, 1 return t * n", "ERR: test:1: attempt to perform arithmetic on a table value (local 't')"},
        {"local a, b = 7, 0 return a // b", "ERR: test:1: attempt to divide by zero"},
        // float constants on either side of an integer, a float, a string, a table
        {"local a, b = 3, 2.5 return a + 0.5, a - 0.5, a * 0.5, a / 0.5, b + 0.5, b * 2.0, 0.5 + a, 0.5 - a, 1.5 * a, "
         "1.0 / a, 1.0 / b",
         "3.5,2.5,1.5,6.0,3.0,5.0,3.5,-2.5,4.5,0.33333333333333,0.4"},
        {"local s = '3' return s * 0.5, 0.5 - s, s / 2.0, 2.0 + s", "1.5,-2.5,1.5,5.0"},
        {"local t = setmetatable({}, {__mul = function() return 'mul' end, __div = function() return 'div' end}) "
         "return t * 0.5, 0.5 * t, t / 2.0, 1.0 / t",
         "mul,mul,div,div"},
        {"local t = {} return t * 0.5", "ERR: test:1: attempt to perform arithmetic on a table value (local 't')"},
        {"local t = {} return 1.5 - t", "ERR: test:1: attempt to perform arithmetic on a table value (local 't')"},
        {"local m = 9007199254740993 return m * 1.0, m + 0.0, -m / 2.0", "9.007199254741e+15,9.007199254741e+15,-4.5035996273705e+15"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, OneOperatorSiteServesEveryOperandKind) {
    // A sum, difference and product of two registers each take the form for the kinds they last
    // saw: kinds changing at one site in every order, strings, metamethods and integer wrapping
    // give what they give anywhere (stock Lua's results).
    static const Case cases[] = {
        {"local mt = {__add = function() return 'add' end, __sub = function() return 'sub' end, "
         "__mul = function() return 'mul' end} local o = setmetatable({}, mt) "
         "local function f(a, b) return a + b, a - b, a * b end "
         "local kinds = {{1, 2}, {1.5, 2.5}, {1, 2.5}, {1.5, 2}, {'3', 4}, {1, 2}, {2.5, 1}, {3, 0.5}, "
         "{9223372036854775807, 1}, {o, 1}, {2, o}, {1.5, 2}, {1.5, 2.5}, {7, 3}, {-0.0, 0}, {0, -0.0}} "
         "local r = {} for i = 1, #kinds do local x, y, z = f(kinds[i][1], kinds[i][2]) "
         "r[#r + 1] = tostring(x) .. ' ' .. tostring(y) .. ' ' .. tostring(z) end return table.concat(r, ' | ')",
         "3 -1 2 | 4.0 -1.0 3.75 | 3.5 -1.5 2.5 | 3.5 -0.5 3.0 | 7.0 -1.0 12.0 | 3 -1 2 | 3.5 1.5 2.5 | "
         "3.5 2.5 1.5 | -9223372036854775808 9223372036854775806 9223372036854775807 | add sub mul | add sub mul | "
         "3.5 -0.5 3.0 | 4.0 -1.0 3.75 | 10 4 21 | 0.0 -0.0 -0.0 | 0.0 0.0 -0.0"},
        {"local function f(a, b) return a * b end local t = {} return f(2, 3), f(2.0, 3), f(2, 3), f(t, 1)",
         "ERR: test:1: attempt to perform arithmetic on a table value (local 'a')"},
    };
    lua_pushcfunction(L, luaopen_table);
    lua_call(L, 0, 1);
    lua_setglobal(L, "table");
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, ConstructorsSizeTheirTablesAsTheirListsSay) {
    // A constructor ending in a call learns how long its lists run, yet every table it makes has
    // exactly the array part its list gave it: borders, traversal order and later growth show it.
    lua_pushcfunction(L, luaopen_table);
    lua_call(L, 0, 1);
    lua_setglobal(L, "table");
    static const Case cases[] = {
        {"local function f(...) return ... end local all = {} for i = 1, 70 do all[i] = i end local r = {} "
         "local ns = {5, 1, 0, 8, 2, 70, 3} for j = 1, #ns do local n = ns[j] local t = {f(table.unpack(all, 1, n))} "
         "t[n + 2] = 'x' local k = {} "
         "for key in pairs(t) do k[#k + 1] = tostring(key) end "
         "r[#r + 1] = #t .. ':' .. tostring(t[n]) .. ':' .. table.concat(k, '.', 1, #k < 6 and #k or 6) end "
         "return table.concat(r, ' ')",
         "5:5:1.2.3.4.5.7 1:1:1.3 0:nil:2 10:8:1.2.3.4.5.6 4:2:1.2.4 72:70:1.2.3.4.5.6 3:3:1.2.3.5"},
        {"local function g() return 7, 8, 9 end local r = {} for i = 1, 4 do local t = {i, g()} t.a = i t[6] = 6 t[5] = nil "
         "local k = {} for key, v in pairs(t) do k[#k + 1] = tostring(key) .. '=' .. tostring(v) end "
         "r[#r + 1] = table.concat(k, ' ') end return table.concat(r, ' | ')",
         "1=1 2=7 3=8 4=9 6=6 a=1 | 1=2 2=7 3=8 4=9 6=6 a=2 | 1=3 2=7 3=8 4=9 6=6 a=3 | 1=4 2=7 3=8 4=9 6=6 a=4"},
        {"local t = {1, 2, 3} for i = 4, 40 do t[i] = i end for i = 40, 2, -1 do t[i] = nil end collectgarbage() "
         "local s = 0 for _, v in pairs(t) do s = s + v end return #t, s, next(t)",
         "1,1,1,1"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, ComparisonsAreExact) {
    static const Case cases[] = {
        {"local a, b = 1, 1.0 return a == b, 1 == 1.5, a < 1.5, 2 <= b", "true,false,true,false"},
        {"local i = 9007199254740992 return i == i + 0.0, i + 1 == (i + 1) + 0.0", "true,false"},
        {"local i = 9007199254740993 return i < 9007199254740994.0, i > 9007199254740992.0, i <= 2^53 + 0.0", "true,true,false"},
        {"local m = -9223372036854775807 - 1 return m < -9.3e18, m > -9.3e18, 9223372036854775807 < 2.0^63", "false,true,true"},
        {"local n = 0.0/0 return n == n, n ~= n, n < 1, n <= 1, 1 < n, n >= 1", "false,true,false,false,false,false"},
        {"return 'a' < 'b', 'Z' < 'a', 'a' < 'a\\0', '\\255' > 'a', 'ab' <= 'ab'", "true,true,true,true,true"},
        {"local t, u = {}, {} return t < u", "ERR: test:1: attempt to compare two table values"},
        {"local t = setmetatable({}, {__name = 'Thing'}) return t < 1", "ERR: test:1: attempt to compare table with number"},
        {"local x = 1 return x < 'x'", "ERR: test:1: attempt to compare number with string"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, ComparisonsGiveTheSameForEveryOperandForm) {
    // Two registers, a register and a constant, a constant and a register, two constants; kinds
    // the fast paths do not take (mixed, strings, metamethods) fall back.
    static const Case cases[] = {
        {"local a, b = 3, 4 return a < b, a <= b, a == b, b < a, b <= a, a ~= b", "true,true,false,false,false,true"},
        {"local a = 3 return a < 4, a <= 3, a == 3, a > 2, a >= 4, a ~= 3", "true,true,true,true,false,false"},
        {"local a = 3 return 4 < a, 3 <= a, 3 == a, 2 > a, 4 >= a, 3 ~= a", "false,true,true,false,true,false"},
        {"return 1 < 2, 2 <= 1, 1 == 1, 'a' < 'b'", "true,false,true,true"},
        {"local a, b = 1.5, 2 return a < b, 2 <= a, a == 1.5, b == 2.0, a < 2", "true,false,true,true,true"},
        {"local s, t = 'x', 'xy' return s < t, s == 'x', 'xy' == t, s <= 'w'", "true,true,true,false"},
        {"local mt = {__lt = function(a, b) return true end, __le = function(a, b) return false end}"
         " local t, n = setmetatable({}, mt), 1 return t < n, n < t, t <= n, t < 1, 1 <= t",
         "true,true,false,true,false"},
        {"local n, t = 1, {} return n < t", "ERR: test:1: attempt to compare number with table"},
        {"local t = {} return t <= 1", "ERR: test:1: attempt to compare table with number"},
        {"local t = {} return 1 < t", "ERR: test:1: attempt to compare number with table"},
        {"local i, n = 0, 0 repeat i = i + 1 if i == 3 then n = n + 10 end until i >= 5 return i, n", "5,10"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, ConcatenationAndLength) {
    static const Case cases[] = {
        {"local a, b = 1, 2 return a .. b, 1.5 .. '', '' .. 1.5, 'a' .. 'b' .. 'c' .. 1", "12,1.5,1.5,abc1"},
        {"local s = string_rep or 'x' for i = 1, 6 do s = s .. s end return #s, #(s .. s .. 'y')", "64,129"},
        {"local t = {} return 'a' .. t", "ERR: test:1: attempt to concatenate a table value (local 't')"},
        {"local t = {} return t .. 'a'", "ERR: test:1: attempt to concatenate a table value (local 't')"},
        {"local mt = {__concat = function(a, b) return 'cat' end} local t = setmetatable({}, mt) return t .. 'a', 1 .. t",
         "cat,cat"},
        {"return #'hello', #{1, 2, 3}, #setmetatable({}, {__len = function() return 42 end})", "5,3,42"},
        {"local n = 5 return #n", "ERR: test:1: attempt to get length of a number value (local 'n')"},
        // one length instruction over every kind of operand; a "__len" stored late is seen
        {"local function len(x) return #x end local s = 'x' for i = 1, 6 do s = s .. s end local mt = {}"
         " local t = setmetatable({1, 2}, mt) local a, b = len(t), len(t) mt.__len = function() return 9 end"
         " return len('ab'), len(s), len({}), len({1, nil, 3}), a, b, len(t)",
         "2,64,0,3,2,2,9"},
        {"local function len(x) return #x end len({}) return len(true)",
         "ERR: test:1: attempt to get length of a boolean value (local 'x')"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, IndexingWithMetamethods) {
    static const Case cases[] = {
        {"local b = {x = 1} local t = setmetatable({}, {__index = b}) return t.x, t.y", "1,nil"},
        {"local t = setmetatable({}, {__index = function(t, k) return k .. '!' end}) return t.hi", "hi!"},
        {"local log = {} local t = setmetatable({}, {__newindex = function(t, k, v) log[#log + 1] = k end})"
         " t.a = 1 t.b = 2 return #log, rawequal(t.a, nil)",
         "2,true"},
        {"local a, b = {}, {} setmetatable(a, {__index = b}) setmetatable(b, {__index = a}) return a.x",
         "ERR: test:1: gettable chain too long; possible loop"},
        {"local a, b = {}, {} setmetatable(a, {__newindex = b}) setmetatable(b, {__newindex = a}) a.x = 1",
         "ERR: test:1: settable chain too long; possible loop"},
        // absence of __index is cached, and storing __index into the metatable is seen afterwards
        {"local mt = {} local t = setmetatable({}, mt) local r = t.k for i = 1, 10 do r = t.k end"
         " mt.__index = {k = 'late'} return r, t.k",
         "nil,late"},
        {"local t = {} t[1.0] = 'a' t[1.5] = 'b' t[-0.0] = 'z' return t[1], t[1.5], t[0], t[2^53] == nil", "a,b,z,true"},
        {"local t = {} t[nil] = 1", "ERR: test:1: table index is nil"},
        {"local t = {} t[0.0/0] = 1", "ERR: test:1: table index is NaN"},
        {"local t = {} return t[0.0/0]", "nil"},
        {"local mt = {__eq = function() return true end} local a, b = setmetatable({}, mt), setmetatable({}, mt)"
         " return a == b, a ~= b, rawequal(a, b)",
         "true,false,false"},
        {"local t = setmetatable({}, {__lt = function(a, b) return type(a) == 'table' and b == 5 end}) return t < 5, 5 < t",
         "true,false"},
        {"local t = setmetatable({}, {__lt = function(a, b) return false end}) return t <= 1", "true"},
        {"local t = setmetatable({}, {__call = function(self, a) return a * 2 end}) return t(21)", "42"},
        {"local t = setmetatable({}, {__name = 'Thing'}) t()", "ERR: test:1: attempt to call a table value (local 't')"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, OneFieldAccessServesTablesOfEveryShape) {
    // The same instructions read and write one field of tables whose nodes differ, whose key
    // moved with a rehash, was cleared, collected, or lives behind metamethods.
    static const Case cases[] = {
        {"local function get(t) return t.a end local s = {{a = 1}, {b = 2, a = 3}, {c = 1, d = 2, e = 3, a = 4},"
         " {b = 5}, setmetatable({}, {__index = {a = 6}})} return get(s[1]), get(s[2]), get(s[3]), get(s[4]),"
         " get(s[5]), get(s[1])",
         "1,3,4,nil,6,1"},
        {"local function get(t) return t.k end local function set(t, v) t.k = v end local t = {k = 1, x = 2}"
         " local a = get(t) set(t, nil) local b = get(t) for i = 1, 40 do t['f' .. i] = i end set(t, 7)"
         " local c = get(t) set(t, nil) collectgarbage() local d = get(t) local seen"
         " local u = setmetatable({}, {__newindex = function(t, k, v) seen = k .. '=' .. v end}) set(u, 5)"
         " return a, b, c, d, seen, get(u)",
         "1,nil,7,nil,k=5,nil"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, OneIndexAccessServesEveryArraySlot) {
    // The same instructions read and write by integer key inside the array part, at its holes,
    // past either end, by float keys and on tables with metamethods.
    static const Case cases[] = {
        {"local function get(t, k) return t[k] end local t = {10, nil, 30}"
         " return get(t, 1), get(t, 2), get(t, 3), get(t, 0), get(t, -1), get(t, 4), get(t, 3.0), get(t, 2^63)",
         "10,nil,30,nil,nil,nil,30,nil"},
        {"local function get(t, k) return t[k] end local t = setmetatable({1, nil, 3}, {__index = function(t, k)"
         " return 'i' .. k end}) return get(t, 1), get(t, 2), get(t, 4), get({5}, 1)",
         "1,i2,i4,5"},
        {"local function set(t, k, v) t[k] = v end local store = {} local t = setmetatable({1, 2, 3}, {__newindex ="
         " store}) set(t, 1, 7) set(t, 2, nil) set(t, 2, 5) set(t, 4, 6) set(t, 3.0, 8)"
         " return t[1], t[2], t[3], store[2], store[4], store[3]",
         "7,nil,8,5,6,nil"},
        {"local function set(t, k, v) t[k] = v end local t = {} for i = 1, 20 do set(t, i, i * i) end"
         " set(t, 0, 'z') set(t, -3, 'n') local s = 0 for i = 1, #t do s = s + t[i] end return #t, s, t[0], t[-3]",
         "20,2870,z,n"},
        {"local function set(t, k, v) t[k] = v end local t = {1} set(t, 1, {}) set(t, 1, nil) collectgarbage()"
         " set(t, 1, 'x') return t[1], #t",
         "x,1"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, KeysOfEveryPlaceAndKindReachTheirSlot) {
    // Constant keys that are no short strings and register keys that are no integers take the
    // other way, for reads and writes alike; missing keys and non-tables fall back.
    static const Case cases[] = {
        {"local t = {10, 20, x = 'f', [1.5] = 'h', [true] = 'b'} t['a rather long key that is no short string'] = 'l'"
         " local k, i = 'x', 2 return t[1], t[1.5], t[true], t['a rather long key that is no short string'], t[k], t[i], t.y",
         "10,h,b,l,f,20,nil"},
        {"local t = {} local k, i = 'x', 3 t[1] = 'a' t[1.5] = 'b' t[k] = 'c' t[i] = 'd' t.y = 2.5 t[2] = true"
         " return t[1], t[1.5], t.x, t[3], t.y, t[2], #t",
         "a,b,c,d,2.5,true,3"},
        {"local t = setmetatable({}, {__index = function(t, k) return 'i' .. tostring(k) end}) local k = 'z'"
         " return t[1], t.x, t[k], t[2.5]",
         "i1,ix,iz,i2.5"},
        {"local log = '' local t = setmetatable({}, {__newindex = function(t, k, v) log = log .. tostring(k) .. v end})"
         " local k = 'r' t.a = 1 t[2] = 3 t[k] = 4 return log",
         "a123r4"},
        {"local n return n.x", "ERR: test:1: attempt to index a nil value (local 'n')"},
        {"local n, i = 5, 1 return n[i]", "ERR: test:1: attempt to index a number value (local 'n')"},
        {"local n = 'abc' n.x = 1", "ERR: test:1: attempt to index a string value (local 'n')"},
        {"local n, i = true, 1 n[i] = 1", "ERR: test:1: attempt to index a boolean value (local 'n')"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, OneMethodCallServesEveryClassShape) {
    // One call site meets methods on the object, one to three "__index" tables down, replaced,
    // moved by a rehash, shadowed later, behind a function or missing.
    static const Case cases[] = {
        {"local A = {} A.__index = A function A:m() return 'A' end local B = setmetatable({}, A) B.__index = B"
         " local C = setmetatable({}, B) C.__index = C local function call(o) return o:m() end"
         " local own = setmetatable({m = function() return 'own' end}, C)"
         " return call(setmetatable({}, A)), call(setmetatable({}, B)), call(setmetatable({}, C)), call(own)",
         "A,A,A,own"},
        {"local A = {} A.__index = A function A:m() return 1 end local o = setmetatable({}, A)"
         " local function call() return o:m() end local a = call() function A:m() return 2 end local b = call()"
         " for i = 1, 40 do A['f' .. i] = i end local c = call() A.m = nil local d = pcall(call)"
         " o.m = function() return 5 end return a, b, c, d, call()",
         "1,2,2,false,5"},
        {"local B = {} B.__index = B function B:m() return 'B' end local A = setmetatable({}, B) A.__index = A"
         " local o = setmetatable({}, A) local function call() return o:m() end local a = call()"
         " function A:m() return 'A' end return a, call()",
         "B,A"},
        {"local o = setmetatable({}, {__index = function(t, k) return function() return k end end}) return o:m()", "m"},
        {"local o = setmetatable({}, {__index = setmetatable({}, {__index = function(t, k) return function() return k end end})})"
         " return o:deep()",
         "deep"},
        {"local o = setmetatable({}, {}) o:m()", "ERR: test:1: attempt to call a nil value (method 'm')"},
        {"local A = {} A.__index = A local o = setmetatable({}, A) o:m()",
         "ERR: test:1: attempt to call a nil value (method 'm')"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, RecursionServesEveryCallShape) {
    // A function calling itself: deep enough to grow the stack and the call records, with
    // varargs, with fewer arguments than parameters, switching to another closure of the same
    // function halfway, unwound by an error and then reused, and entered from a metamethod.
    static const Case cases[] = {
        {"local function f(n) if n == 0 then return 0 end return 1 + f(n - 1) end return f(10000), f(3)", "10000,3"},
        {"local function f(n, ...) if n == 0 then return select('#', ...) end return f(n - 1, n, ...) end return f(50)", "50"},
        {"local function f(n, a, b) if n == 0 then return tostring(a) .. tostring(b) end return f(n - 1) end return f(5, 1, 2)",
         "nilnil"},
        {"local mk mk = function(tag) local self self = function(n) if n == 0 then return tag end"
         " if n == 3 then self = mk(tag .. '+') end return self(n - 1) .. '' end return self end return mk('a')(6)",
         "a+"},
        {"local function f(n) if n == 0 then error('deep', 0) end return f(n - 1) + 1 end local ok, e = pcall(f, 500)"
         " local function g(m) if m == 0 then return 7 end return g(m - 1) end return ok, e, select(2, pcall(f, 0)), g(900)",
         "false,deep,deep,7"},
        {"local function f(n) if n == 0 then return 0 end return f(n - 1) + 1 end"
         " local t = setmetatable({}, {__index = function(t, k) return f(k) end}) return t[300], t[2]",
         "300,2"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, OneCallSiteServesEveryFunction) {
    // One call instruction meets functions of every shape in turn: fixed parameters, more
    // registers, varargs, native.
    EXPECT_EQ(lvTestRun(L, "local fs = {function(a) return a end,"
                           " function(a, b, c) local x, y = 10, 20 return tostring(c) .. (x + y) end,"
                           " function(...) return select('#', ...) end, tostring}"
                           " local s = '' for i = 1, 8 do s = s .. tostring(fs[(i - 1) % 4 + 1](i, i)) .. ' ' end return s"),
              "1 nil30 2 4 5 nil30 2 8 ");
    // The same instruction calls functions of chunks collected in between, whose memory the
    // next chunk's functions take over with other shapes.
    ASSERT_EQ(lvTestRun(L, "site = function(f, n) return f(n, n + 1) end"), "");
    static const char* const shapes[] = {
        "local function g(a) return a end",
        "local function g(a, b, c) local x, y, z = 1, 2, 3 return a + b + x + y + z + (c or 100) end",
        "local function g(...) local a, b = ... return a * b end",
    };
    for (int n = 0; n < 30; n++) {
        std::string code = std::string(shapes[n % 3]) + " collectgarbage() return site(g, " + std::to_string(n) + ")";
        long long expected = n % 3 == 0 ? n : n % 3 == 1 ? n + (n + 1) + 106 : static_cast<long long>(n) * (n + 1);
        EXPECT_EQ(lvTestRun(L, code.c_str()), std::to_string(expected)) << code;
        lvTestRun(L, "collectgarbage()");
    }
}

TEST_F(LuaScript, MethodCallsSeeEveryChangeToTheirClasses) {
    // A call site that went down a class chain before takes it again only while it still holds:
    // an "__index" or metatable replaced in place, a key revived in a class above the one that
    // had it, classes collected and new ones made, and many call sites sharing memory slots.
    static const Case cases[] = {
        {"local A = {} A.__index = A function A:m() return 'A' end local B = setmetatable({}, A) B.__index = B"
         " local C, D, E = {m = function() return 'C' end}, {__index = {m = function() return 'D' end}},"
         " {m = function() return 'E' end} local o = setmetatable({}, B) local function call() return o:m() end"
         " local a = call() A.__index = C local b = call() setmetatable(B, D) local c = call() B.__index = E"
         " return a, b, c, call()",
         "A,C,D,E"},
        {"local A = {} A.__index = A function A:m() return 'A' end local B = setmetatable({m = 0}, A) B.__index = B"
         " B.m = nil local o = setmetatable({}, B) local function call() return o:m() end local a = call()"
         " B.m = function() return 'B' end local b = call() B.m = nil return a, b, call()",
         "A,B,A"},
        {"local mt = {} local A = setmetatable({}, mt) A.__index = A local o = setmetatable({}, A) local s = 0"
         " for i = 1, 30 do local C = {} C.__index = C function C:m() return i end mt.__index = C"
         " s = s + o:m() collectgarbage() end return s",
         "465"},
    };
    RunTable(cases, std::size(cases));
    // More call sites than memory slots, each calling its own method two classes down, twice.
    std::string code = "local A = {} A.__index = A for i = 1, 300 do A['m' .. i] = function() return i end end"
                       " local B = setmetatable({}, A) B.__index = B local o = setmetatable({}, B) local bad = 0"
                       " for pass = 1, 2 do";
    for (int i = 1; i <= 300; i++) code += " if o:m" + std::to_string(i) + "() ~= " + std::to_string(i) + " then bad = bad + 1 end";
    code += " end return bad";
    EXPECT_EQ(lvTestRun(L, code.c_str()), "0");
}

// object([mt]): a new full userdata with the metatable mt, as native objects are made.
int newObject(lua_State* L) {
    lua_newuserdata(L, 8);
    if (lua_istable(L, 1)) {
        lua_pushvalue(L, 1);
        lua_setmetatable(L, -2);
    }
    return 1;
}

TEST_F(LuaScript, UserdataMethodCallsSeeEveryChangeToTheirMetatables) {
    // A call site taking methods of native objects from their metatable's "__index" table: the
    // method replaced or removed, "__index" replaced by another table or a function, a key
    // found only further down, objects of two kinds and tables meeting one site, no metatable.
    lua_register(L, "object", newObject);
    static const Case cases[] = {
        {"local M = {} M.__index = M function M:m() return 'a' end local o = object(M)"
         " local function call(x) return x:m() end local a = call(o) function M:m() return 'b' end local b = call(o)"
         " M.__index = {m = function() return 'c' end} local c = call(o)"
         " M.__index = function(t, k) return function() return k end end local d = call(o)"
         " M.__index = M M.m = nil local e = pcall(call, o) return a, b, c, d, e",
         "a,b,c,m,false"},
        {"local A, B = {}, {} A.__index = A B.__index = B function A:m() return 'A' end function B:m() return 'B' end"
         " local function call(x) return x:m() end local s = ''"
         " for i = 1, 6 do s = s .. call(object(i % 2 == 0 and A or B)) end return s .. call(setmetatable({}, A))",
         "BABABAA"},
        {"local M = {} M.__index = M function M:m() return 1 end local o = object(M) local function call() return o:m() end"
         " local a = call() for i = 1, 40 do M['f' .. i] = i end local b = call() M.m = nil"
         " setmetatable(M, {__index = {m = function() return 2 end}}) return a, b, call()",
         "1,1,2"},
        {"local o = object() return o:m()", "ERR: test:1: attempt to index a userdata value (local 'o')"},
        {"local o = object({}) return o:m()", "ERR: test:1: attempt to index a userdata value (local 'o')"},
        {"local M = {} M.__index = M local o = object(M) o:m()", "ERR: test:1: attempt to call a nil value (method 'm')"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, TailCallsTakeTheirCallersPlace) {
    // Fewer or more arguments than parameters, from and into functions with varargs, with the
    // caller's upvalues to close, into native functions and callable tables, and deep enough
    // that a frame per call would overflow.
    static const Case cases[] = {
        {"local function f(a, b, c) return a, b, c end local function g(x) return f(x) end"
         " local function h(x) return f(x, 2, 3, 4, 5) end return h(1), g(1)",
         "1,1,nil,nil"},
        {"local function f(...) return select('#', ...), ... end local function g(a) return f(a, nil) end return g(7)",
         "2,7,nil"},
        {"local function f(a, b) return b, a end local function g(...) local x = ... return f(...) end"
         " return g(1, 2, 3)",
         "2,1"},
        {"local function f(a) return a end local function g(n) local fs = {} for i = 1, 3 do fs[i] = function() return i + n end end"
         " return f(fs) end local fs = g(10) return fs[1](), fs[2](), fs[3]()",
         "11,12,13"},
        {"local function g(n) local c = function() return n end return tostring(c()) end return g(5)", "5"},
        {"local t = setmetatable({}, {__call = function(self, a) return a * 2 end}) local function g(a) return t(a) end"
         " return g(21)",
         "42"},
        {"local function even(n) if n == 0 then return true end return odd(n - 1) end"
         " function odd(n) if n == 0 then return false end return even(n - 1) end return even(300001)",
         "false"},
        {"local function f(a, b, c, d, e, g, h, i, j, k) return k end local function g() return f(1, 2, 3, 4, 5, 6, 7, 8, 9, 10) end"
         " local function deep(n) if n == 0 then return g() end return deep(n - 1) end return deep(1000)",
         "10"},
        // a function entered by a tail call, through the general routine (varargs) or in place,
        // that then calls itself: its frame record now runs its code, not the caller's
        {"local function g(n, ...) if n == 0 then return select('#', ...) end return 1 + g(n - 1, ...) end"
         " local function h(n) if n == 0 then return 0 end return 2 + h(n - 1) end"
         " local function f(n) if n > 0 then return g(n, 1, 2) end return h(-n) end return f(10), f(-4)",
         "12,8"},
    };
    RunTable(cases, std::size(cases));
    // The same from every depth of the stack, so that some tail call finds too little room
    // for the callee's large frame and goes the general way.
    std::string locals = "local x0", values = "n";
    for (int i = 1; i < 120; i++) {
        locals += ", x" + std::to_string(i);
        values += ", n";
    }
    const std::string code = "local function h(n) " + locals + " = " + values +
                             " if n == 0 then return x7 end return 1 + h(n - 1) + h(n - 1) end"
                             " local function f(n) return h(n + 1) end"
                             " local function deep(d, n) if d == 0 then return f(n) end return deep(d - 1, n) + 0 end"
                             " local s = 0 for d = 1, 400 do s = s + deep(d, 3) end return s";
    EXPECT_EQ(lvTestRun(L, code.c_str()), "6000");
}

TEST_F(LuaScript, ReturnsServeEveryShape) {
    // Returns of none or one value into callers wanting that many, and beside them every way a
    // return can differ: other counts, upvalues still open into the returning frame, frames
    // entered from native code, return, line and count hooks, a collection inside the callee,
    // and a yield from inside the callee.
    luaL_requiref(L, LUA_DBLIBNAME, luaopen_debug, 1);
    luaL_requiref(L, LUA_COLIBNAME, luaopen_coroutine, 1);
    lua_pop(L, 2);
    static const Case cases[] = {
        {"local n = 0 local function f() n = n + 1 end local function g(x) return x end"
         " for i = 1, 5 do f() end return n, g(7), g()",
         "5,7,nil"},
        {"local function f() end local function g(x) return x end local a, b = g(1) local c = f()"
         " g(2) local t = {g(3), f(), g(4)} return a, b, c, #t, t[3]",
         "1,nil,nil,3,4"},
        {"local function mk(t) local x = 0 t.inc = function() x = x + 1 return x end end"
         " local function get() local y = 10 return function() y = y + 1 return y end end"
         " local function clobber(a, b, c) local d, e = a, b return c end"
         " local t = {} mk(t) clobber(50, 60, 70) local h = get() clobber(1, 2, 3) return t.inc(), t.inc(), h(), h()",
         "1,2,11,12"},
        {"local function f() end local function g(x) return x end"
         " return select('#', pcall(f)), select(2, pcall(g, 8)), coroutine.wrap(g)(9)",
         "1,8,9"},
        // one value from a frame a tail call took over, into callers wanting one
        {"local function f(a) return a + 1 end local function g(x) return f(x) end"
         " local function h(x) return g(x) * 10 end return h(1), h(2) + g(3)",
         "20,34"},
        // one value from a function that makes closures: with an upvalue of the caller open
        // below the frame, then with one open into the frame itself
        {"local k = 0 local function mk(n) if n > 0 then return n + k end"
         " local c = function() k = k + 1 return n + k end return c end"
         " local c = mk(0) local a = mk(5) return a, c(), c(), mk(2)",
         "5,1,2,4"},
        {"local function f() end local function g(x) return x end local hf, hg = 0, 0"
         " debug.sethook(function() local fn = debug.getinfo(2, 'f').func"
         " if fn == f then hf = hf + 1 elseif fn == g then hg = hg + 1 end end, 'r')"
         " f() local v = g(3) g(1) debug.sethook() return v, hf, hg",
         "3,1,2"},
        {"local t = '' local function f() end local function g(x) return x end\n"
         "debug.sethook(function(e, l) t = t .. l .. ' ' end, 'l')\n"
         "f() local v = g(4)\n"
         "local w = v\n"
         "debug.sethook() return t, w",
         "3 1 1 4 5 ,4"},
        {"local ticks = 0 local function f() end local function g(x) return x end"
         " debug.sethook(function() ticks = ticks + 1 end, '', 1) local s, i = 0, 0 while i < 10 do i = i + 1 f() s = s + g(i) end"
         " debug.sethook() return s, ticks",
         "55,116"},
        {"local function f() collectgarbage() end local function g(n) collectgarbage() return {n} end"
         " local s = 0 for i = 1, 20 do f() s = s + g(i)[1] end return s",
         "210"},
        {"local function f() coroutine.yield('in f') end local function g(x) coroutine.yield(x) return x * 2 end"
         " local co = coroutine.wrap(function() f() local v = g(5) return 'done', v end)"
         " return co(), co(), co()",
         "in f,5,done,10"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, LoopsAndVarargs) {
    static const Case cases[] = {
        {"local r = '' for i = 1, 3.9 do r = r .. i end return r", "123"},
        {"local r = '' for i = 3, 1.1, -1 do r = r .. i end return r", "32"},
        {"local n = 0 for i = 1, 2, 0 do n = n + 1 end return n", "0"},
        {"local n = 0 for i = 2, 1, 0 do n = n + 1 if n == 100 then break end end return n", "100"},
        {"local r = '' for i = 1, '3' do r = r .. i end return r", "123"},
        {"for i = 1, 'x' do end", "ERR: test:1: 'for' limit must be a number"},
        {"for i = 1, 2, {} do end", "ERR: test:1: 'for' step must be a number"},
        {"for i = {}, 2 do end", "ERR: test:1: 'for' initial value must be a number"},
        // an integer loop ends at the top of the range instead of wrapping around: from
        // math.maxinteger - 1 to math.maxinteger it runs twice (stock Lua 5.3 wraps and runs on)
        {"local n = 0 for i = 9223372036854775806, 9223372036854775807 do n = n + 1 end return n", "2"},
        {"local n, last = 0 for i = 9223372036854775805, 1e300 do n = n + 1 last = i end return n, last",
         "3,9223372036854775807"},
        {"local n = 0 for i = -9223372036854775807 - 1, -9223372036854775806 do n = n + 1 end return n", "3"},
        {"local n = 0 for i = -9223372036854775806, -1e300, -1 do n = n + 1 end return n", "3"},
        {"local n = 0 for i = 1.0, 2.0, 0.5 do n = n + 1 end for i = 1, 0.0/0 do n = n + 100 end return n", "3"},
        {"local function f(a, b, ...) return a, b, select('#', ...), ... end return f(1)", "1,nil,0"},
        {"local function f(a, ...) return ... end return f(1, 2, 3, 4)", "2,3,4"},
        // fixed parameters beside varargs, with fewer, as many and more arguments, then the
        // caller's registers below the callee's frame intact
        {"local function f(a, b, ...) local c, d = ... return a, b, c, d, select('#', ...) end"
         " local x, y = 'x', 'y' local r = {f(1)} local s = {f(1, 2)} local t = {f(1, 2, 3, 4, 5)}"
         " return r[1], r[2], r[5], s[2], s[5], t[3], t[4], t[5], x, y",
         "1,nil,0,2,0,3,4,3,x,y"},
        {"local function f(...) local a = ... return a, (select(2, ...)) end local function g() return 7, 8 end"
         " return f(g())",
         "7,8"},
        {"local function g() return 1, 2, 3 end local function f(...) return select('#', ...) end return f(g()), f(g(), 9)",
         "3,2"},
        {"local t = {} for k, v in pairs({a = 1, b = 2, 3}) do t[#t + 1] = tostring(k) .. '=' .. v end return #t", "3"},
        {"local s = 0 local t = {} for i = 1, 300 do t[i] = i end for i = 1, #t do s = s + t[i] end return s, #t", "45150,300"},
        {"local t = {1, 2, 3, n = 'x', [10] = 10, f(), 'z'}", "ERR: test:1: attempt to call a nil value (global 'f')"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, ClosuresShareUpvalues) {
    static const Case cases[] = {
        {"local function mk() local n = 0 return function() n = n + 1 return n end, function() return n end end"
         " local inc, get = mk() inc() inc() return get()",
         "2"},
        {"local fs = {} for i = 1, 3 do local j = i fs[i] = function() return j end end return fs[1](), fs[2](), fs[3]()",
         "1,2,3"},
        // (a prototype black for a collection in progress does not cache: settle the collector first)
        {"collectgarbage() collectgarbage('stop') local fs = {} for i = 1, 2 do fs[i] = function() return 1 end end"
         " collectgarbage('restart') return rawequal(fs[1], fs[2])",
         "true"},
        {"local fs = {} for i = 1, 2 do local j = i fs[i] = function() return j end end return rawequal(fs[1], fs[2])",
         "false"},
        {"local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end return fact(20)",
         "2432902008176640000"},
        {"local function loop(n) if n == 0 then return 'done' end return loop(n - 1) end return loop(100000)", "done"},
        {"local x = 1 local function f() x = x + 1 end f() f() return x", "3"},
        // a return closes the upvalues of its own frame and leaves the caller's open
        {"local n = 0 local function bump() n = n + 1 end"
         " local function inner() local m = 10 local g = function() m = m + 1 return m end g() bump() return g end"
         " local g = inner() bump() return n, g(), g()",
         "2,12,13"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, RuntimeErrorsNameTheirCulprits) {
    static const Case cases[] = {
        {"local t t.x = 1", "ERR: test:1: attempt to index a nil value (local 't')"},
        {"return x.y", "ERR: test:1: attempt to index a nil value (global 'x')"},
        {"local a = {} return a.b.c", "ERR: test:1: attempt to index a nil value (field 'b')"},
        {"local obj = {} obj:m()", "ERR: test:1: attempt to call a nil value (method 'm')"},
        {"local u = 1 local function f() return u.x end return f()", "ERR: test:1: attempt to index a number value (upvalue 'u')"},
        {"\n\nerror('deep')", "ERR: test:3: deep"},
        {"error({})", "ERR: table: "},
    };
    for (const Case& c : cases) {
        std::string r = lvTestRun(L, c.code);
        EXPECT_EQ(r.substr(0, std::strlen(c.expected)), c.expected) << c.code;
    }
    EXPECT_EQ(lvTestRun(L, "x = = 1"), "ERR: test:1: unexpected symbol near '='");
    // string chunks are named after their first line
    EXPECT_EQ(lvTestRun(L, "local t = nil\nreturn t.x", nullptr),
              "ERR: [string \"local t = nil...\"]:2: attempt to index a nil value (local 't')");
}

TEST_F(LuaScript, ProtectedCallsRecover) {
    static const Case cases[] = {
        {"return pcall(error, 'msg', 0)", "false,msg"},
        {"local ok, e = pcall(function() local x = nil; return x.y end) return ok, e",
         "false,test:1: attempt to index a nil value (local 'x')"},
        {"return pcall(function(...) return ... end, 1, 2)", "true,1,2"},
        {"local ok, e = pcall(pcall) return ok, e", "false,bad argument #1 to 'pcall' (value expected)"},
        {"local n = 0 for i = 1, 100 do if not pcall(error, i) then n = n + 1 end end return n", "100"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, PrintGoesToTheCapture) {
    lvTestTakeOutput();
    EXPECT_EQ(lvTestRun(L, "print(1, 'a', nil, true, 2.5)"), "");
    EXPECT_EQ(lvTestTakeOutput(), "1\ta\tnil\ttrue\t2.5\n");
}

}  // namespace

namespace {
// How many slots the script frame that called this native function starts above its function
// and arguments' first slot (0 for a frame that was not moved).
int FrameGap(lua_State* L) {
    const lua_CallInfo* ci = L->ci->previous;
    lua_pushinteger(L, static_cast<lua_Integer>(ci->u.l.base - ci->func) - 1);
    return 1;
}
}  // namespace

TEST_F(LuaScript, LoopFramesServeEveryPlacement) {
    // Frames of functions with loops may start a few slots above their arguments, by where they
    // fall in a cache line. Moving every frame by 0..20 slots: arguments fewer, as many and more
    // than the parameters, varargs, a moved argument that must not stay reachable below the
    // frame, no varargs seen by the debug library in a fixed-parameter frame, errors.
    lua_register(L, "framegap", FrameGap);
    for (lua_CFunction open : {luaopen_debug, luaopen_table}) {
        lua_pushcfunction(L, open);
        lua_call(L, 0, 1);
        lua_setglobal(L, open == luaopen_debug ? "debug" : "table");
    }
    int moved = 0;
    for (int k = 0; k <= 20; k++) {
        std::string code;
        for (int j = 0; j < k; j++) code += "local p" + std::to_string(j) + " = " + std::to_string(j) + " ";
        code += R"(
            local function sum(a, b, c) local s = 0 for i = a, b or a do s = s + i end return s + (c or 0), framegap() end
            local function va(...) local s = 0 for i = 1, select('#', ...) do s = s + select(i, ...) end return s, debug.getlocal(1, -1) end
            local w = setmetatable({}, {__mode = 'k'})
            local function reg(o) w[o] = true return o end
            local function hold(o) local n = 0 for i = 1, 3 do n = n + i end o = nil
                collectgarbage() collectgarbage() return next(w) == nil, debug.getlocal(1, -1) end
            local s1, gap = sum(1, 4)
            local s2, s3, s4 = sum(1, 4, 10), sum(1, 4, 10, 99), sum(3)
            local v, vname = va(4, 5)
            local gone, name = hold(reg({}))
            local ok, e = pcall(sum, 'x', 2)
            return table.concat({s1, s2, s3, s4, v, vname, tostring(gone), tostring(name), tostring(ok), e, gap}, ' ')
        )";
        std::string out = lvTestRun(L, code.c_str());
        const std::string expected = "10 20 20 3 9 (*vararg) true nil false test:2: 'for' initial value must be a number ";
        ASSERT_EQ(out.substr(0, expected.size()), expected) << k;
        int gap = std::stoi(out.substr(expected.size()));
        EXPECT_GE(gap, 0);
        EXPECT_LE(gap, LV_FRAMESHIFT_MAX);
        moved += gap > 0;
    }
    EXPECT_GT(moved, 0);   // some placements did move the frame
}

TEST_F(LuaScript, ProductsFeedingSumsAndDifferences) {
    // A product whose sum or difference follows at once runs with it when all are floats; the
    // product on either side, the product register reused, other kinds, strings, metamethods
    // and errors give what the two steps give apart.
    static const Case cases[] = {
        {"local a, b, c = 1.5, 2.0, 0.25 return a * b + c, c + a * b, a * b - c, c - a * b", "3.25,3.25,2.75,-2.75"},
        {"local a, b = 1.5, 2.0 local r = a * b r = r + r return r, a * b - a * b", "6.0,0.0"},
        {"local a, b, c = 3, 4, 5 return a * b + c, c - a * b", "17,-7"},
        {"local a, b, c = 1.5, 2.0, 1 return a * b + c, c - a * b", "4.0,-2.0"},
        {"local a, b, c = 2, 1.5, 0.5 return a * b + c, c - b * a", "3.5,-2.5"},
        {"local a, b, c = '2', '3', 1.5 return a * b + c, 1.5 * 2.0 + '1'", "7.5,4.0"},
        {"local mt = {__add = function() return 'add' end, __sub = function() return 'sub' end}"
         " local t, a, b = setmetatable({}, mt), 1.5, 2.0 return a * b + t, t - a * b",
         "add,sub"},
        {"local a, b, t = 1.5, 2.0, {} return a * b + t",
         "ERR: test:1: attempt to perform arithmetic on a table value (local 't')"},
        // quotients: the product on either side, integers (floor division here), zero
        {"local a, b, c = 1.5, 2.0, 0.5 return a * b / c, c / (a * b), a * b / 0.0 > 1e308", "6.0,0.16666666666667,true"},
        {"local a, b, c = 6, 4, 5 return a * b / c, 50 / (a * b), a * 1.0 / c", "4,2,1.2"},
        {"local a, b, c = 2, 3, 0 return a * b / c", "ERR: test:1: attempt to divide by zero"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, FieldsFeedingArithmetic) {
    // A field read whose value the next sum, difference or product takes, on either side: floats,
    // integers, mixed kinds, a field the hint misses, a field behind "__index", a value of the
    // wrong kind (named in the error as the field), a table that is not one, and the field's
    // register reused as the result or the other operand. Each runs three times, as the read
    // runs with the arithmetic only once its hint holds.
    static const Case cases[] = {
        {"local p, q = {x = 1.5, y = 2.5}, 0.25 local a, b, c, d, e, f for i = 1, 3 do"
         " a, b, c, d, e, f = p.x - q, q - p.x, p.x + q, q + p.y, p.x * q, q * p.y end return a, b, c, d, e, f",
         "1.25,-1.25,1.75,2.75,0.375,0.625"},
        {"local p, q = {x = 7, y = 2}, 3 local a, b, c, d for i = 1, 3 do a, b, c, d = p.x - q, q - p.x, p.y * q, q + p.x end"
         " return a, b, c, d",
         "4,-4,6,10"},
        {"local p, q = {x = 7, y = 2.0}, 3.5 local a, b, c for i = 1, 3 do a, b, c = p.x - q, p.y * q, q + p.x end"
         " return a, b, c",
         "3.5,7.0,10.5"},
        {"local ps = {{x = 1.0}, {w = 0, x = 2.0}, setmetatable({}, {__index = {x = 3.0}}), {x = 4.0}}"
         " local s, q = '', 0.5 for n = 1, 2 do for i = 1, #ps do s = s .. (ps[i].x - q) .. ' ' end end return s",
         "0.5 1.5 2.5 3.5 0.5 1.5 2.5 3.5 "},
        {"local p, q = {x = 1.0}, 1.0 for i = 1, 3 do if i == 3 then p.x = 'a' end local r = p.x - q end",
         "ERR: test:1: attempt to perform arithmetic on a string value (field 'x')"},
        {"local p, q, r = {x = 1.0}, 1.5 for i = 1, 3 do if i == 3 then p.x = '4' end r = p.x * q end return r", "6.0"},
        {"local p, q = {x = 2.0}, 1.0 for i = 1, 3 do if i == 3 then p = 5 end local r = p.x + q end",
         "ERR: test:1: attempt to index a number value (local 'p')"},
        {"local p, r, d = {x = 2.0} for i = 1, 3 do r = p.x r = p.x * r d = p.x - p.x end return r, d", "4.0,0.0"},
        {"local p, n, m = {x = 0.0 / 0, y = 1.0} for i = 1, 3 do n = p.x + p.y m = p.y - p.x end return n ~= n, m ~= m",
         "true,true"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, HooksSeeBothStepsOfAFieldInArithmetic) {
    // Under hooks the field read and the arithmetic run as two instructions: a count hook counts
    // the same as for arithmetic on a local.
    const char* code = R"(local fused = count(function() local p, q, r = {x = 1.5}, 0.5 for i = 1, 10 do r = q - p.x end end)
local plain = count(function() local p, q, r = {x = 1.5}, 0.5 for i = 1, 10 do local x = p.x r = 0.5 - x end end)
return fused == plain, fused > 30)";
    EXPECT_EQ(RunCounting(code), "true,true");
}

TEST_F(LuaScript, HooksSeeBothStepsOfAFusedProduct) {
    // Under hooks the product and its sum or difference run as two instructions, the product on
    // either side: a count hook counts the same as for one that does not run with its product
    // (a constant operand), and a line hook sees the sum's own line (7).
    const char* code = R"(local fused = count(function() local a, b, c, r = 1.5, 2.0, 0.25 for i = 1, 10 do r = a * b + c end end)
local plain = count(function() local a, b, c, r = 1.5, 2.0, 0.25 for i = 1, 10 do r = a * b + 0.25 end end)
local fusedr = count(function() local a, b, c, r = 1.5, 2.0, 0.25 for i = 1, 10 do r = c - a * b end end)
local plainr = count(function() local a, b, c, r = 1.5, 2.0, 0.25 for i = 1, 10 do r = 0.25 - a * b end end)
local function f(a, b, c) local r = a * b
  + c
  return r end
local seen = {}
debug.sethook(function(_, l) seen[l] = (seen[l] or 0) + 1 end, 'l') local r = f(1.5, 2.0, 0.25) debug.sethook()
return fused == plain, fused > 20, fusedr == plainr, seen[6], seen[7], r)";
    EXPECT_EQ(RunCounting(code), "true,true,true,1,1,3.25");
}

TEST_F(LuaScript, ArithmeticThatIsReturnedAtOnce) {
    // `return a op b` of two registers or of a register and a float constant runs with its
    // return: integers, floats, mixed kinds, strings, metamethods and errors give what the two
    // steps give apart, into callers wanting one value, none, all of them (a constructor, a
    // native caller, a coroutine) and from a function that makes closures, which keeps them apart.
    luaL_requiref(L, LUA_COLIBNAME, luaopen_coroutine, 1);
    lua_pop(L, 1);
    static const Case cases[] = {
        {"local function f(a, b) return a + b end local function g(a, b) return a - b end"
         " local function h(a, b) return a * b end local function q(a, b) return a / b end"
         " return f(2, 3), g(2, 3), h(2, 3), q(3, 2), f(0.5, 0.25), g(0.5, 0.25), h(0.5, 0.25), q(0.5, 0.25)",
         "5,-1,6,1,0.75,0.25,0.125,2.0"},
        {"local function f(a, b) return a + b end local function h(a, b) return a * b end"
         " local function q(a, b) return a / b end"
         " return f(1, 0.5), f(0.5, 1), h(2, 0.5), h(0.5, 2), q(1, 4), f('1', 2), h(2, '3'), q('6', 3)",
         "1.5,1.5,1.0,1.0,0,3.0,6.0,2.0"},
        {"local function f(x) return x + 0.5 end local function g(x) return x - 0.5 end"
         " local function h(x) return x * 0.5 end local function q(x) return x / 0.5 end"
         " return f(1), g(1), h(3), q(3), f(1.5), g(1.5), h(1.5), q(1.5), f('2'), q('1')",
         "1.5,0.5,1.5,6.0,2.0,1.0,0.75,3.0,2.5,2.0"},
        {"local function f(x) return 0.5 + x end local function g(x) return 0.5 - x end"
         " local function h(x) return 0.5 * x end local function q(x) return 1.0 / x end"
         " return f(1), g(1), h(3), q(4), f(1.5), g(1.5), h(1.5), q(0.5), g('2'), q(0)",
         "1.5,-0.5,1.5,0.25,2.0,-1.0,0.75,2.0,-1.5,inf"},
        {"local i = 9223372036854775807 local function f(a, b) return a + b end local function g(a, b) return a - b end"
         " local function h(a, b) return a * b end return f(i, 1) == -i - 1, g(-i - 1, 1) == i, h(i, 2)",
         "true,true,-2"},
        {"local mt = {__add = function() return 'add' end, __mul = function() return 'mul' end,"
         " __div = function(a, b) return 'div' end} local t = setmetatable({}, mt)"
         " local function f(a, b) return a + b end local function h(a) return a * 0.5 end"
         " local function q(a) return 1.0 / a end return f(t, 1), f(1, t), h(t), q(t)",
         "add,add,mul,div"},
        {"local function f(a, b) return a + b end f(1, 2) f(1.5, 2.5) return f(1, {})",
         "ERR: test:1: attempt to perform arithmetic on a table value (local 'b')"},
        {"local function q(x) return 1.0 / x end q(2) return q('x')",
         "ERR: test:1: attempt to perform arithmetic on a string value (local 'x')"},
        {"local function f(a, b) return a + b end local function q(x) return x / 0.5 end"
         " f(1, 2) local a, b, c = f(1, 2) local t = {f(3, 4), q(1)} f(5, 6)"
         " return a, b, c, #t, t[1], t[2], select(2, pcall(f, 7, 8)), coroutine.wrap(q)(2), select('#', pcall(f, 1, 2))",
         "3,nil,nil,2,7,2.0,15,4.0,2"},
        {"local function mk(a, b) if a == nil then return function() end end return a * b end"
         " return mk(3, 4), mk(0.5, 3)",
         "12,1.5"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, IntegersHandedToTheNextInstruction) {
    // An integer sum or difference whose value the next instruction takes hands it on in a
    // register: chains of them, the value as B or C or both, wrap-around, floats, strings,
    // metamethods and errors on either side, a next instruction that has changed its form since
    // (products learning their kinds) and one reached by a jump as well give what they give apart.
    static const Case cases[] = {
        {"local function a(i, j) local ij = i + j - 1 return 1.0 / (ij * (ij - 1) * 0.5 + i) end"
         " local s = 0 for i = 1, 4 do for j = 1, 4 do s = s + a(i, j) end end return s",
         "3.3088403701562"},
        {"local i, j, k = 7, 3, 5 local a = i + j + 2 local b = i - j - 2 local c = k - (i + j) local d = (i - j) * k"
         " local e = k * (i + j) local f = (i + 1) * (i + 1) local g = i + 1 g = g * g return a, b, c, d, e, f, g",
         "12,2,-5,20,50,64,64"},
        {"local i = 9223372036854775807 local a = i + 1 - 1 local b = (i + 1) * 2 local c = -i - 2 + 1 return a == i, b, c == i",
         "true,0,false"},
        {"local i, j = 3, 4 local a = (i + j) * 0.5 local b = (i - j) / 2.0 local c = (i + 1) - 0.25 local d = (j - 1) + 0.5"
         " return a, b, c, d",
         "3.5,-0.5,3.75,3.5"},
        {"local i, j, x = 3, 4, 0.5 local a = (i + j) * x local b = x - (i + j) local c = (i + 1) + x return a, b, c",
         "3.5,-6.5,4.5"},
        {"local i, j = 3.5, 4 local a = i + j - 1 local b = (i + 1) * 2 local c = '3' + j - 1 local d = (j - 1) * '2'"
         " return a, b, c, d",
         "6.5,9.0,6.0,6.0"},
        {"local mt = {__add = function(a, b) return 10 end, __sub = function(a, b) return 20 end}"
         " local t, i = setmetatable({}, mt), 2 return t + i - 1, i + 1 - t, (i + 1) * 3",
         "9,20,9"},
        {"local i, t = 2, {} local a = i + 1 return a * t",
         "ERR: test:1: attempt to perform arithmetic on a table value (local 't')"},
        {"local i, t = 2, {} return (i + 1) * t",
         "ERR: test:1: attempt to perform arithmetic on a table value (local 't')"},
        {"local s, x = 0, 1 for n = 1, 6 do local v = n + x * 1 if n == 4 then x = 0.5 end s = s + (n + 1) * x end return s",
         "18.0"},
        {"local s, n = 0, 0 repeat n = n + 1 local m = n + 1 s = s + m * n until n >= 5 return s", "70"},
        {"local n, s = 0, 0 while true do n = n + 1 if n > 5 then break end local m = n - 1 s = s + (m + 1) * 2 end return s",
         "30"},
        // comparisons taking the value on either side, against integers, floats and strings
        {"local i, n, c = 0, 5, 0 while i + 1 < n do i = i + 1 c = c + 1 end local a = i - 1 == 3 local b = n <= i + 1"
         " local d = 9 < i + 1 local e = i + 0 == 4.0 local f = i + 1 < 5.5 return i, c, a, b, d, e, f",
         "4,4,true,true,false,true,true"},
        {"local i, s = 1, '2' return pcall(function() return i + 1 < s end)",
         "false,test:1: attempt to compare number with string"},
        {"local i, s = 1, '2' return i + 1 == s, i + 0 ~= i", "false,false"},
        // element reads keyed by it: array part, holes, outside the array, hash part, "__index",
        // a table that is none
        {"local t, i = {10, 20, nil, 40}, 1 local a, b, c, d = t[i + 1], t[i + 2], t[i + 4], t[i - 1] t[100] = 'h'"
         " local e = t[i + 99] return a, b, c, d, e",
         "20,nil,nil,nil,h"},
        {"local t, i = setmetatable({1}, {__index = function(_, k) return k * 2 end}), 1 return t[i + 0], t[i + 1], t[i - 3]",
         "1,4,-4"},
        {"local s, i = 'abc', 1 return s[i + 1]", "ERR: test:1: attempt to index a string value (local 's')"},
        {"local n, i = 5, 1 return n[i + 1]", "ERR: test:1: attempt to index a number value (local 'n')"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, HooksSeeEachStepOfAHandedOnInteger) {
    // Under hooks the sum and the instruction taking its value run as two: a count hook counts
    // the same as for an instruction that takes nothing on (floor division), and a line hook
    // sees each line of a chain once.
    const char* code = R"(local fused = count(function(i, j) local a = i + j local b = a - 1 local c = b * j return c end, 3, 4)
local plain = count(function(i, j) local a = i + j local b = a // 1 local c = b // j return c end, 3, 4)
local function f(i, j) local a = i + j
  - 1
  return a * 2 end
local seen = {}
debug.sethook(function(_, l) seen[l] = (seen[l] or 0) + 1 end, 'l') local r = f(3, 4) debug.sethook()
return fused == plain, fused > 3, seen[5], seen[6], r)";
    EXPECT_EQ(RunCounting(code), "true,true,1,1,12");
}

TEST_F(LuaScript, HooksSeeBothStepsOfAReturnedArithmetic) {
    // Under hooks the arithmetic and its return run as two instructions: a count hook counts the
    // same as for a function that makes closures (which keeps them apart), and a return hook
    // sees each return once, the values unchanged.
    const char* code = R"(local function fused(a, b) if a == nil then return nil end return a * b end
local function plain(a, b) if a == nil then return function() end end return a * b end
local function fusedk(a) if a == nil then return nil end return 1.0 / a end
local function plaink(a) if a == nil then return function() end end return 1.0 / a end
local same = count(fused, 2, 3) == count(plain, 2, 3) and count(fused, 0.5, 3) == count(plain, 0.5, 3)
  and count(fusedk, 4) == count(plaink, 4)
local rets, s = 0, 0
debug.sethook(function() rets = rets + 1 end, 'r') for i = 1, 10 do s = s + fused(i, 0.5) + fusedk(2) end debug.sethook()
return same, count(fused, 2, 3) > 3, rets >= 20, s)";
    EXPECT_EQ(RunCounting(code), "true,true,true,32.5");
}

TEST_F(LuaScript, ElementCopiesBetweenArrays) {
    // An element read whose value the next instruction stores by a register key runs with it
    // when both are plain array slots; holes, keys outside the array, the hash part, __index and
    // __newindex, non-tables, the temporary naming the target and errors give what the two
    // instructions give apart.
    static const Case cases[] = {
        {"local p, q = {1, 2, 3}, {0, 0, 0} for i = 1, 3 do q[i] = p[i] end return q[1], q[2], q[3]", "1,2,3"},
        {"local p, q = {1, 2, 3}, {0, 0, 0} for i = 1, 3 do q[4 - i] = p[i] end return q[1], q[2], q[3]", "3,2,1"},
        {"local p, q = {1, 2, 3}, {} for i = 1, 3 do q[i] = p[i] end return #q, q[3]", "3,3"},
        {"local p, q = {1, nil, 3}, {0, 0, 0} for i = 1, 3 do q[i] = p[i] end return q[1], q[2], q[3]", "1,nil,3"},
        {"local p, q, k = {x = 5}, {0}, 'x' local j = 1 q[j] = p[k] return q[1]", "5"},
        {"local p = setmetatable({1}, {__index = function(t, k) return k * 10 end}) local q = {0, 0}"
         " for i = 1, 2 do q[i] = p[i] end return q[1], q[2]",
         "1,20"},
        {"local log = '' local q = setmetatable({}, {__newindex = function(t, k, v) log = log .. k .. '=' .. v .. ' ' end})"
         " local p = {7, 8} for i = 1, 2 do q[i] = p[i] end return log",
         "1=7 2=8 "},
        {"local p, t = {{}, {}}, {} local a, b = 1, 2 t[a] = p[b] return t[1] == p[2]", "true"},
        {"local p, q = {1}, 'str' local i = 1 q[i] = p[i]", "ERR: test:1: attempt to index a string value (local 'q')"},
        {"local p, q = 5, {} local i = 1 q[i] = p[i]", "ERR: test:1: attempt to index a number value (local 'p')"},
    };
    RunTable(cases, std::size(cases));
    // a collected copy source: the target keeps its element alive
    EXPECT_EQ(lvTestRun(L, "local q = {0} do local p = {{}} local i = 1 q[i] = p[i] end collectgarbage()"
                           " return type(q[1])"),
              "table");
}

TEST_F(LuaScript, HooksSeeBothStepsOfAnElementCopy) {
    // A count hook counts an element copy as two instructions, as it does a read by a constant
    // key followed by the same store.
    const char* code = R"(local fused = count(function() local p, q = {1, 2}, {0, 0} for i = 1, 2 do q[i] = p[i] end end)
local plain = count(function() local p, q = {1, 2}, {0, 0} for i = 1, 2 do q[i] = p[1] end end)
return fused == plain, fused > 10)";
    EXPECT_EQ(RunCounting(code), "true,true");
}

TEST_F(LuaScript, ComparisonsAndCountersWithSmallIntegerConstants) {
    // A register compared with, added to or less an integer constant: integers at and past the
    // 32-bit edge, floats, NaN, strings, nil, metamethods and errors give what the general
    // operators give.
    static const Case cases[] = {
        {"local x = 5 return x == 5, x ~= 5, x < 5, x <= 5, 5 < x, 5 <= x, x > 4, x >= 6, x + 1, x - 1",
         "true,false,false,true,false,true,true,false,6,4"},
        {"local x = -3 return -5 < x, -3 <= x, -2 <= x, x < -2, x <= -4, x + -7, x - -7", "true,true,false,true,false,-10,4"},
        // tests of both senses in conditions, on integers and on floats
        {"local function f(x) local s = '' if x < 5 then s = s .. 'a' end if not (x <= 5) then s = s .. 'b' end"
         " if 4 < x then s = s .. 'c' end if not (6 <= x) then s = s .. 'd' end if x == 6 then s = s .. 'e' end"
         " if not (x == 3) then s = s .. 'f' end return s end"
         " local xs, r = {3, 4, 5, 6, 7, 3.0, 5.0, 6.0}, '' for i = 1, #xs do r = r .. f(xs[i]) .. ' ' end return r",
         "ad adf cdf bcef bcf ad cdf bcef "},
        {"local x = 2147483647 return x == 2147483647, x < 2147483647, x <= 2147483647, x + 2147483647, x - -2147483648",
         "true,false,true,4294967294,4294967295"},
        {"local x = -2147483648 return x == -2147483648, -2147483648 <= x, x - 2147483647, x + -2147483648",
         "true,true,-4294967295,-4294967296"},
        {"local x = 2147483648 return x == 2147483648, x < 2147483648, 2147483648 <= x, x + 4294967296, x - 2147483648",
         "true,false,true,6442450944,0"},
        {"local x = 4294967296 + 5 return x == 5, x < 6, 6 <= x, x - 5", "false,false,true,4294967296"},
        {"local x = 9223372036854775807 local y = -x - 1 return x + 1 == y, y - 1 == x, x + 1 < 0", "true,true,true"},
        {"local x = 5.0 return x == 5, x < 6, 4 <= x, 5 < x, x + 1, x - 2", "true,true,true,false,6.0,3.0"},
        {"local x = 0.0 / 0 return x == 1, x ~= 1, x < 1, x <= 1, 1 < x, 1 <= x", "false,true,false,false,false,false"},
        {"local x = 2.0 ^ 53 return x == 9007199254740992, x < 1, x + 1 == x", "true,false,true"},
        {"local s = '10' return s == 10, s + 1, s - 1, '2.5' + 1", "false,11.0,9.0,3.5"},
        {"local s = '10' return s < 5", "ERR: test:1: attempt to compare string with number"},
        {"local x return x == 1, x ~= 1", "false,true"},
        {"local x return 1 <= x", "ERR: test:1: attempt to compare number with nil"},
        {"local t = {} return t - 1", "ERR: test:1: attempt to perform arithmetic on a table value (local 't')"},
        {"local t = setmetatable({}, {__eq = function() return true end}) return t == 1", "false"},
        {"local mt = {__lt = function(a, b) return type(a) == 'number' end, __le = function(a, b) return type(b) == 'number' end,"
         " __add = function(a, b) return 'add' .. tostring(b) end, __sub = function(a, b) return 'sub' .. tostring(b) end}"
         " local t = setmetatable({}, mt) return t < 3, 3 < t, t <= 4, 4 <= t, t + 1, t - 2",
         "false,true,true,false,add1,sub2"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, ElementWritesOfConstantValues) {
    // A constant stored by a register key: array and hash parts, new keys, __newindex, bad keys
    // and non-tables.
    static const Case cases[] = {
        {"local t = {} for i = 1, 3 do t[i] = 0 end local j = 2 t[j] = 'a' return t[1], t[2], t[3], #t", "0,a,0,3"},
        {"local t, k = {}, 1.0 t[k] = true return t[1], next(t)", "true,1,true"},
        {"local t, k = {}, 'name' t[k] = 2.5 return t.name", "2.5"},
        {"local log = {} local t = setmetatable({}, {__newindex = function(_, k, v) log[#log + 1] = k .. '=' .. v end})"
         " for i = 1, 2 do t[i] = 'x' end return log[1], log[2], t[1]",
         "1=x,2=x,nil"},
        {"local t, k = {} t[k] = 1", "ERR: test:1: table index is nil"},
        {"local t, k = {}, 0.0 / 0 t[k] = 1", "ERR: test:1: table index is NaN"},
        {"local s, i = 'x', 1 s[i] = true", "ERR: test:1: attempt to index a string value (local 's')"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, TestsTakeTheirJumps) {
    // Conditions jump forward and back, through and/or values, out of blocks whose locals are
    // captured (the jump closes them) and over constant conditions that always jump.
    static const Case cases[] = {
        {"local n, i = 0, 0 repeat i = i + 1 n = n + i if i == 4 then break end until false return n, i", "10,4"},
        {"local n = 0 while false do n = n + 1 end return n", "0"},
        {"local i, j, t = 1, 5, {1, 2, 3, 4, 5} repeat t[i], t[j] = t[j], t[i] i = i + 1 j = j - 1 until i >= j"
         " return t[1], t[2], t[3], t[4], t[5]",
         "5,4,3,2,1"},
        {"local fs, i = {}, 0 repeat i = i + 1 local j = i fs[i] = function() return j end until false and j"
         " or i >= 3 return fs[1](), fs[2](), fs[3]()",
         "1,2,3"},
        {"local fs, i = {}, 0 repeat i = i + 1 local j = i * 10 fs[i] = function() return j end if i == 3 then break end"
         " until false return #fs, fs[1](), fs[3]()",
         "3,10,30"},
        {"local fs = {} for i = 1, 5 do local j = i fs[i] = function() return j end if j >= 2 then break end end"
         " return #fs, fs[1](), fs[2]()",
         "2,1,2"},
        {"local a, b, c = nil, 2, false return a or b, a and b, b and 3 or 4, c or a, not c and b", "2,nil,3,nil,2"},
        {"local n = 0 for i = 1, 10 do if i % 2 == 0 then goto skip end n = n + i ::skip:: end return n", "25"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, HooksSeeAConstantConditionStepByStep) {
    // A count hook before every instruction sees the constant load and its test at the end of
    // `repeat ... until false` as two instructions, the same count as for a local condition.
    const char* code = R"(local fused = count(function() local i, f = 0, false repeat i = i + 1 if i == 5 then break end until false end)
local plain = count(function() local i, f = 0, false repeat i = i + 1 if i == 5 then break end local g = f until g end)
return fused == plain, fused > 20)";
    EXPECT_EQ(RunCounting(code), "true,true");
}

TEST_F(LuaScript, IntegerLoopsStartAtTheirFirstTest) {
    // Loops of three integers start in their first instruction: empty, one-step and nested
    // loops, negative steps, the ends of the integer range and a body that assigns its variable.
    static const Case cases[] = {
        {"local n = 0 for i = 1, 0 do n = n + 1 end for i = 1, 1 do n = n + 10 end return n", "10"},
        {"local r = '' for i = 5, 1, -2 do r = r .. i end for i = 1, 2, -1 do r = r .. 'x' end return r", "531"},
        {"local n = 0 for i = 1, 3 do for j = i, 3 do n = n + j end end return n", "14"},
        {"local n = 0 for i = 9223372036854775807, 9223372036854775807 do n = n + 1 end return n", "1"},
        {"local n, m = -9223372036854775807 - 1, 0 for i = n, n, -1 do m = m + 1 end return m", "1"},
        {"local r = '' for i = 1, 3 do local j = i i = 10 r = r .. j .. i end return r", "110210310"},
        {"local r, s = '', 2 for i = s, s * 2, s do r = r .. i end return r", "24"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, FieldRunsOnOneTable) {
    // Field reads from one table register in a row, and field writes into one, run together
    // when every key sits where its instruction found it last; tables of other shapes, absent
    // keys, __index and __newindex, constants stored, a read into the table's own register,
    // non-tables and errors give what the instructions give apart.
    static const Case cases[] = {
        {"local function get(t) local a, b, c = t.x, t.y, t.z return a, b, c end"
         " local r = {get({x = 1, y = 2, z = 3})} local s = {get({z = 4, y = 5, x = 6, w = 0})}"
         " local u = {get(setmetatable({x = 7}, {__index = {y = 8}}))} local v = {get({y = 9})}"
         " return r[1], r[2], r[3], s[1], s[2], s[3], u[1], u[2], u[3], v[1], v[2], v[3]",
         "1,2,3,6,5,4,7,8,nil,nil,9,nil"},
        {"local o = {n = {n = 0, v = 1}, v = 2} local function f(t) t = t.n return t.v end return f(o), f(o), f(o)", "1,1,1"},
        {"local function get(t) local a, b = t.x, t.y return a, b end get({x = 1, y = 2}) return get(5)",
         "ERR: test:1: attempt to index a number value (local 't')"},
        {"local function set(t, a, b) t.x = a t.z = 0 t.y, t.w = b, a return t end"
         " local r = set({x = 0, y = 0, z = 1, w = 0}, 1, 2) local s = set({w = 1, z = 5, y = 0, x = 0}, 3, 4)"
         " local u = set({}, 5, 6) return r.x, r.y, r.z, r.w, s.x, s.y, s.z, s.w, u.x, u.y, u.z, u.w",
         "1,2,0,1,3,4,0,3,5,6,0,5"},
        {"local function set(t) t.a, t.b, t.c, t.d = 1, 2, 3, 4 return t end local r = set({a = 0, b = 0, c = 0, d = 0})"
         " set(r) local s = set({d = 0, a = 0, b = 0}) local u = set(setmetatable({a = 0, d = 0}, {__newindex = rawset}))"
         " return r.a .. r.b .. r.c .. r.d, s.a .. s.b .. s.c .. s.d, u.a .. u.b .. u.c .. u.d",
         "1234,1234,1234"},
        {"local log = '' local mt = {__newindex = function(t, k, v) log = log .. k .. '=' .. v .. ' ' end}"
         " local function set(t, a, b) t.x = a t.y = b end set({x = 0, y = 0}, 1, 2)"
         " set(setmetatable({x = 0}, mt), 3, 4) set(setmetatable({}, mt), 5, 6) return log",
         "y=4 x=5 y=6 "},
        {"local function set(t, a, b) t.x = a t.y = b end set({x = 0, y = 0}, 1, 2) set('str', 1, 2)",
         "ERR: test:1: attempt to index a string value (local 't')"},
        {"local function set(t, a) t.x = a t.y = a end local r = {x = 0, y = 0} set(r, 1) set(r, nil)"
         " return r.x, r.y, next(r)",
         "nil,nil,nil"},
        {"local a, b, c = 1, 'two', 3.5 local x, y, z = a, b, c a, b = b, a return x, y, z, a, b", "1,two,3.5,two,1"},
    };
    RunTable(cases, std::size(cases));
    // values stored two at a time stay alive in their table
    EXPECT_EQ(lvTestRun(L, "local q = {x = 0, y = 0} collectgarbage() do local a, b = {}, {} q.x = a q.y = b end"
                           " collectgarbage() return type(q.x), type(q.y)"),
              "table,table");
}

TEST_F(LuaScript, HooksSeeEachStepOfAFieldRun) {
    // A count hook counts field reads and writes in a row and moves in a row one by one, as it
    // does the same instructions on two tables (or a move next to a constant).
    const char* code = R"(local t, u = {x = 1, y = 2}, {x = 1, y = 2}
local fused = count(function(t, u) for i = 1, 3 do local a, b = t.x, t.y t.x, t.y = b, a local c, d = a, b end end, t, u)
local plain = count(function(t, u) for i = 1, 3 do local a, b = t.x, u.y t.x, u.y = b, a local c, d = a, 2 end end, t, u)
return fused == plain, fused > 20, t.x, t.y)";
    EXPECT_EQ(RunCounting(code), "true,true,2,1");
}

TEST_F(LuaScript, FieldsOfGlobalsFollowTheirTables) {
    // A global read with a read of its field runs as one step while both are where they were:
    // absent fields, __index, non-tables, a global replaced or a field removed between runs.
    static const Case cases[] = {
        {"lib = {f = function() return 1 end} return lib.f()", "1"},
        {"lib = {} return lib.f", "nil"},
        {"lib = setmetatable({}, {__index = {f = 5}}) return lib.f", "5"},
        {"lib = 3 return lib.f", "ERR: test:1: attempt to index a number value (global 'lib')"},
        {"return nolib.f", "ERR: test:1: attempt to index a nil value (global 'nolib')"},
        {"lib = {f = 1} local function g() return lib.f end local a = g() lib = {x = 0, y = 1, f = 2} local b = g() "
         "lib.f = nil local c = g() lib = {f = {}} return a, b, c, type(g())",
         "1,2,nil,table"},
        // the chain found by an earlier run is taken again only while both tables and the
        // field's value are still there: a field changed in place, the global replaced by
        // another table of the same shape and back, closures of one function over other
        // environments, a removed field revived
        {"lib = {f = 1} local function g() return lib.f end local a, b = g(), g() lib.f = 5 local c, d = g(), g() "
         "local t = lib lib = {f = 6} local e, f = g(), g() lib = t local h = g() t.f = nil local i = g() t.f = 7 "
         "return a, b, c, d, e, f, h, i, g()",
         "1,1,5,5,6,6,5,nil,7"},
        {"local function mk(env) local _ENV = env return function() return lib.f end end "
         "local g1, g2 = mk({lib = {f = 'a'}}), mk({lib = {f = 'b'}}) local r = '' "
         "for i = 1, 3 do r = r .. g1() .. g2() end return r",
         "ababab"},
    };
    RunTable(cases, std::size(cases));
    // and a count hook sees both steps, as in stock Lua
    EXPECT_EQ(RunCounting("lib = {f = 1} return count(function() local x = lib.f end), count(function() local x = lib.f + 1 end)"),
              "9,10");
}

TEST_F(LuaScript, FieldsByConstantKeysFollowTheirTables) {
    // A field read or write remembers where its key was: large tables, tables that grow or shrink
    // between uses, __index functions (which get the key) and errors still give the plain
    // results.
    static const Case cases[] = {
        {"local t = {} for i = 1, 5000 do t['k' .. i] = i end local function get(t) return t.k4999, t.k1 end"
         " local a, b = get(t) local c, d = get(t) return a, b, c, d",
         "4999,1,4999,1"},
        {"local t = {a = 1} local function g(t) return t.a end local r = g(t) for i = 1, 100 do t['x' .. i] = i end"
         " local s = g(t) for i = 1, 100 do t['x' .. i] = nil end t.y = 2 collectgarbage() return r, s, g(t), g({b = 0, a = 3})",
         "1,1,1,3"},
        {"local t = setmetatable({}, {__index = function(t, k) return k .. '!' end}) local function g(t) return t.name end"
         " return g(t), g({name = 'x'}), g(t)",
         "name!,x,name!"},
        {"local function g(t) return t.a.b end g({a = {b = 1}}) return g({})",
         "ERR: test:1: attempt to index a nil value (field 'a')"},
        {"local t = {} for i = 1, 5000 do t['k' .. i] = i end local function set(t, v) t.k4999 = v t.new = v end"
         " set(t, 1) set(t, 2) local u = {new = 0} set(u, 3) return t.k4999, t.new, t.k1, u.k4999, u.new",
         "2,2,1,3,3"},
        {"local function set(t, v) t.a = v end set({a = 0}, 1) set(nil, 1)",
         "ERR: test:1: attempt to index a nil value (local 't')"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, ElementsByIntegerConstantKeys) {
    // Reads and writes by a constant integer key: array elements, holes, keys past the array and
    // in the hash part, zero and negative keys, keys past 32 bits, __index and __newindex,
    // strings and non-tables.
    static const Case cases[] = {
        {"local t = {10, 20, 30} t[2] = t[3] + t[1] return t[1], t[2], t[3], t[4]", "10,40,30,nil"},
        {"local t = {1, nil, 3} t[2] = 'a' t[5] = 'b' return t[2], t[4], t[5]", "a,nil,b"},
        {"local t = {} t[0] = 'z' t[-1] = 'm' t[4294967297] = 'w' t[1] = 1 return t[0], t[-1], t[4294967297], t[1], t[2]",
         "z,m,w,1,nil"},
        {"local t = setmetatable({1}, {__index = function(_, k) return k * 2 end}) return t[1], t[2], t[7]", "1,4,14"},
        {"local log = '' local t = setmetatable({5}, {__newindex = function(_, k, v) log = log .. k .. '=' .. v end})"
         " t[1] = 6 t[2] = 7 return t[1], t[2], log",
         "6,nil,2=7"},
        {"local t = {1, 2} t[1] = nil return t[1], t[2]", "nil,2"},
        {"local s = 'abc' return s[1]", "ERR: test:1: attempt to index a string value (local 's')"},
        {"local n = 5 return n[1]", "ERR: test:1: attempt to index a number value (local 'n')"},
        {"local n = true n[1] = 0", "ERR: test:1: attempt to index a boolean value (local 'n')"},
    };
    RunTable(cases, std::size(cases));
    // a constant stored into the array part stays reachable after a collection
    EXPECT_EQ(lvTestRun(L, "local t = {0, 0} t[2] = 'kept' .. 1 collectgarbage() return t[2]"), "kept1");
}

TEST_F(LuaScript, ConstantFirstOperands) {
    // An operator whose first operand is a constant (1 / x, 0 < n) over integers, floats,
    // strings, metamethods, a second constant and errors.
    static const Case cases[] = {
        {"local a, f = 4, 2.5 return 10 - a, 1.5 * a, 1 / f, 7 // a, 7 % a, 10 - f", "6,6.0,0.4,1,3,7.5"},
        {"local b = 3 return 1 < b, 5 < b, 3 <= b, 4 <= b, 3 == b, 'x' == b, 2.5 < b", "true,false,true,false,true,false,true"},
        {"local s = '4' return 10 - s, 1 < #s", "6.0,false"},
        {"local t = setmetatable({}, {__sub = function() return 'sub' end, __lt = function() return true end})"
         " return 1 - t, 1 < t",
         "sub,true"},
        {"local t = {} return 1 - t", "ERR: test:1: attempt to perform arithmetic on a table value (local 't')"},
        {"return 1 // 0", "ERR: test:1: attempt to divide by zero"},
    };
    RunTable(cases, std::size(cases));
}

TEST_F(LuaScript, GlobalsByNameFollowTheirTable) {
    // A global read by name remembers where the name was: a global table that grows between
    // reads, absent names, an environment with __index and one that is no table.
    static const Case cases[] = {
        {"x_g = 5 local function g() return x_g, missing_global end local a = g()"
         " for i = 1, 300 do _ENV['g' .. i] = i end local b, c = g() return a, b, c",
         "5,5,nil"},
        {"local _ENV = setmetatable({}, {__index = {y = 7}}) local function f() return y, z end return f()", "7,nil"},
        {"local _ENV = 5 local function f() return y end return f()",
         "ERR: test:1: attempt to index a number value (upvalue '_ENV')"},
    };
    RunTable(cases, std::size(cases));
}
