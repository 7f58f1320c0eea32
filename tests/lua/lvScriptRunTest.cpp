// Compiled scripts run end to end through the interpreter: the dialect's arithmetic,
// control structures, closures and the call filter as a running program sees them.
#include "lvCompileFixture.h"
#include "lvRun.h"

#include <string>

namespace {

using lvtest::CompileTest;
using lvtest::FilterFlags;

class ScriptRunTest : public CompileTest {
protected:
    // Runs the chunk and returns its results as "a, b, c" (strings quoted), or "error: msg".
    std::string Run(const std::string& text) {
        ptrdiff_t baseOffset = lv_savestack(L, L->top);  // the stack may move
        int status = lv_dostring(L, text.c_str(), "=s");
        lua_Value* base = lv_restorestack(L, baseOffset);
        std::string out;
        if (status != LUA_OK) {
            out = "error: ";
            if (lv_isstring(L->top - 1)) out.append(lv_svalue(L->top - 1), lv_vslen(L->top - 1));
        } else {
            for (lua_Value* v = base; v < L->top; v++) {
                if (v != base) out += ", ";
                out += lua_listing_constant(v);
            }
        }
        L->top = base;
        return out;
    }
};

struct RunCase {
    const char* text;
    const char* results;
};

TEST_F(ScriptRunTest, ArithmeticOfTheDialect) {
    const RunCase cases[] = {
        // integer / and ^, folded and at run time
        {"return 7 / 2, -7 / 2, 7 / -1", "3, -4, -7"},
        {"local a, b = 7, 2 return a / b, -a / b, a / -1", "3, -4, -7"},
        {"local m = math_min or -9223372036854775807 - 1 return m / -1", "-9223372036854775808"},
        {"local a, b = 7.0, 2 return a / b, 7 / 2.0", "3.5, 3.5"},
        {"local a, b = '7', '2' return a / b", "3.5"},
        {"local a = 7.0 return a / 0, -a / 0 < 0", "inf, true"},
        {"local a = 2 return a ^ 10, a ^ 63, a ^ 64, 3 ^ 0, 3 ^ -1", "1024, -9223372036854775808, 0, 1, 1"},
        {"local a = 2.0 return a ^ 2, 2 ^ 0.5 == a ^ 0.5", "4.0, true"},
        {"local a = 7 return a % -3, -a % 3, 5.5 % -2", "-2, 2, -0.5"},
        {"local x = 3.7 return x | 0, -3.5 | 0, '3.7' | 0, -3.5 & -1", "3, -4, 3, -4"},
        {"local a = 1 return a << 64, a << -1, -a >> 1, a << 63", "0, 0, 9223372036854775807, -9223372036854775808"},
        {"local x = 5 return x | 0.5, ~x", "5, -6"},
        {"return 9223372036854775807 + 1, 9223372036854775808", "-9223372036854775808, -9223372036854775808"},
        {"local a = '10' return a + 1, a * 1", "11.0, 10.0"},
        {"local a, b = 1, 1.0 return a == b, 1 == 1.5, 2^53 == 2^53 + 0.0", "true, false, true"},
        {"local n = 0.0 / 0 return n == n, n ~= n, n < 1, n >= 1", "false, true, false, false"},
        {"return 'a' < 'b', 'Z' < 'a', 'a' < 'a\\0', '\\255' > 'a'", "true, true, true, true"},
        {"return 1 .. 2, 1.5 .. '', '' .. 1.5, 2^63 .. ''", "\"12\", \"1.5\", \"1.5\", \"-9223372036854775808\""},
        {"local f = 3.0 return f .. '', 1e15 .. '', -0.0 .. ''", "\"3.0\", \"1e+15\", \"-0.0\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Run(c.text), c.results);
    }
}

TEST_F(ScriptRunTest, ArithmeticErrors) {
    const RunCase cases[] = {
        {"local a = 7 return a / 0", "error: s:1: attempt to divide by zero"},
        {"local a = 7 return a // 0", "error: s:1: attempt to divide by zero"},
        {"local a = 5 return a % 0", "error: s:1: attempt to perform 'n%0'"},
        {"return 7 // 0", "error: s:1: attempt to divide by zero"},  // not folded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Run(c.text), c.results);
    }
    EXPECT_NE(Run("local x = 1e100 return x | 0").find("has no integer representation"), std::string::npos);
    EXPECT_NE(Run("local s = 'x' return s | 0").find("attempt to perform bitwise operation on"), std::string::npos);
}

TEST_F(ScriptRunTest, ControlStructuresAndClosures) {
    const RunCase cases[] = {
        {"local s = 0 for i = 1, 10 do s = s + i end return s", "55"},
        {"local t = {} for i = 10, 1, -3 do t[#t + 1] = i end return #t, t[1], t[4]", "4, 10, 1"},
        {"local s = 0 for i = 1, 2, 0.5 do s = s + i end return s", "4.5"},
        {"local s = 0 local i = 0 while true do i = i + 1 if i > 5 then break end s = s + i end return s", "15"},
        {"local n = 0 repeat local k = n n = n + 1 until k >= 3 return n", "4"},
        {"local s = 0 for i = 1, 5 do if i % 2 == 0 then goto continue end s = s + i ::continue:: end return s", "9"},
        // gotos to two labels interleaved: those to `a` resolve while those to `b` stay pending
        {"local n = 0 for i = 1, 6 do "
         "if i == 1 then goto a end if i == 2 then goto b end if i == 3 then goto a end "
         "if i == 4 then goto b end if i == 5 then goto a end "
         "n = n + 100 ::a:: n = n + 1 goto c ::b:: n = n + 10 ::c:: end return n",
         "124"},
        {"local fs = {} local i = 1 ::top:: do local k = i fs[i] = function() return k end "
         "i = i + 1 if i <= 3 then goto top end if i == 99 then goto top end end return fs[1](), fs[3]()",
         "1, 3"},
        {"local function counter() local n = 0 return function() n = n + 1 return n end end "
         "local c = counter() c() c() return c()",
         "3"},
        {"local fs = {} for i = 1, 3 do fs[i] = function() return i end end return fs[1](), fs[3]()", "1, 3"},
        {"local function f(...) local a, b = ... return b, a end return f(1, 2)", "2, 1"},
        {"local function f(...) return ... end return f(1, nil, 3)", "1, nil, 3"},
        {"local o = {v = 5} function o:get(k) return self.v + k end return o:get(1)", "6"},
        {"local t, i = {}, 1 i, t[i] = i + 1, 20 return i, t[1], t[2]", "2, 20, nil"},
        {"local a, b = 1, 2 a, b = b, a return a, b", "2, 1"},
        {"local x = nil local y = x and 1 or 2 local z = 0 and 'zero' return y, z", "2, \"zero\""},
        {"local a, b = 3, 4 return a < b and 'lt' or 'ge', not (a == b)", "\"lt\", true"},
        {"local t = {1, 2, 3, n = 'x', [10] = 'ten'} return #t, t.n, t[10]", "3, \"x\", \"ten\""},
        {"local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(20)",
         "6765"},
        {"local function tail(n) if n == 0 then return 'done' end return tail(n - 1) end return tail(10000)",
         "\"done\""},
        {"local s = '' for k = 1, 3 do s = s .. k .. ',' end return s", "\"1,2,3,\""},
        {"x = 5 return x, _ENV.x", "5, 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Run(c.text), c.results);
    }
}

TEST_F(ScriptRunTest, CallFilterAtRunTime) {
    const char* text =
        "local n = 0\n"
        "assert = function(v) n = n + 1 return v end\n"
        "dbg = function() n = n + 10 end\n"
        "assert(true) dbg('x') local v = assert(7)\n"
        "return n, v";
    EXPECT_EQ(Run(text), "12, 7");
    {
        FilterFlags flags(0, 1);
        EXPECT_EQ(Run("local n = 0\ndbg = function() n = n + 10 end\nassert(1) dbg() return n"), "10");
    }
    {
        FilterFlags flags(0, 0);
        EXPECT_EQ(Run("local n = 0\ndbg = function() n = n + 10 end\nassert(1) dbg() return n"), "0");
        // A dropped call inside an expression takes its place in the grammar with it.
        EXPECT_EQ(Run("local ok = assert(f())\nreturn 5"), "error: s:2: unexpected symbol near 'return'");
        EXPECT_EQ(Run("function g() return 9 end local ok = assert(f())\ng()\nreturn ok"), "9");
    }
}

TEST_F(ScriptRunTest, SetLoadfileParamsSetsTheFlagsByTruth) {
    FilterFlags restore(1, 1);
    int big = lua_dump_big_endian;
    lv_register(L, "set_loadfile_params", l_set_loadfile_params);
    struct Case {
        const char* call;
        int a, d, b;
    } cases[] = {
        {"set_loadfile_params(false, nil, 0)", 0, 0, 1},  // 0 is true in scripts
        {"set_loadfile_params(true, 'x', false)", 1, 1, 0},
        {"set_loadfile_params()", 0, 0, 0},
        {"set_loadfile_params({}, false)", 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(Run(c.call), "");
        EXPECT_EQ(lua_keep_assert, c.a);
        EXPECT_EQ(lua_keep_dbg, c.d);
        EXPECT_EQ(lua_dump_big_endian, c.b);
    }
    // Flags set by a script apply to every chunk compiled afterwards.
    EXPECT_EQ(Run("set_loadfile_params(false, true)"), "");
    EXPECT_EQ(Run("local n = 0 assert = function() n = n + 1 end assert() return n"), "0");
    lua_dump_big_endian = big;
}

}  // namespace
