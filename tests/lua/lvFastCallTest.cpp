// Library functions the call instruction runs through their variants for plain arguments: the
// results, errors, hooks and call sites they may meet must be those of the ordinary call.
#include "lvLibTest.h"

#include <string>
#include <vector>

namespace {

class LuaFastCall : public lvLibTest {
protected:
    void SetUp() override {
        lvLibTest::SetUp();
        Open("_G", luaopen_base);
        Open(LUA_MATHLIBNAME, luaopen_math);
        Open(LUA_STRLIBNAME, luaopen_string);
        Open(LUA_TABLIBNAME, luaopen_table);
        Open(LUA_DBLIBNAME, luaopen_debug);
        Open(LUA_COLIBNAME, luaopen_coroutine);
    }
};

// A count hook too rare to fire: any hook sends calls the ordinary way.
void IdleHook(lua_State*, lua_Debug*) {}

// Calls `fn` at one call site for every argument list, each twice (the second call finds what
// the first one left in the site's hint), once with one result kept and once as a tail call;
// the text shows every outcome with its kind, error messages included.
std::string Sweep(const char* fn, const char* lists) {
    return std::string("local f = ") + fn +
           "\nlocal function one(...) local v = f(...) return v end"
           "\nlocal function tail(...) return f(...) end"
           "\nlocal function show(ok, ...)"
           "\n  local n = select('#', ...) local s = tostring(ok) .. '/' .. n"
           "\n  for i = 1, n do local v = select(i, ...)"
           "\n    s = s .. ':' .. (math.type(v) or type(v)) .. '=' .. (type(v) == 'table' and #v or tostring(v)) end"
           "\n  return s end"
           "\nlocal out = {}"
           "\nfor _, a in ipairs({" + lists + "}) do"
           "\n  for _ = 1, 2 do"
           "\n    out[#out + 1] = show(pcall(one, table.unpack(a, 1, a.n)))"
           "\n    out[#out + 1] = show(pcall(tail, table.unpack(a, 1, a.n)))"
           "\n  end"
           "\nend"
           "\nreturn table.concat(out, ' ')";
}

TEST_F(LuaFastCall, EveryOutcomeMatchesTheOrdinaryCall) {
    // Kinds, signed zeros, infinities, NaN, the integer limits and floats beyond them, numeric
    // and other strings, other types and missing arguments.
    const std::vector<std::string> values = {
        "0", "-0.0", "0.0", "3", "-7", "-1", "2.5", "-2.5", "1e308 * 10", "-1e308 * 10", "(1e308 * 10) - (1e308 * 10)",
        "math.maxinteger", "math.mininteger", "2.0^63", "-2.0^63", "2.0^53", "9007199254740993",
        "'16'", "' 0x10 '", "'1e2'", "'5\\0'", "'#'", "'#x'", "''", "'abc'", "true", "nil", "{1, 2, 3}",
        "setmetatable({}, {__index = function() return 1 end, __len = function() return 9 end})",
    };
    std::string lists = "table.pack()";
    for (const std::string& a : values) {
        lists += ", table.pack(" + a + ")";
        for (const std::string& b : values) lists += ", table.pack(" + a + ", " + b + ")";
    }
    lists += ", table.pack(1, 2.0, 3), table.pack(4.0, 5.5, -1.0), table.pack(1, 2, '3'), table.pack(2, 1, 0 / 0.0)";
    const char* functions[] = {
        "math.abs", "math.acos", "math.asin", "math.atan", "math.ceil", "math.cos", "math.deg",
        "math.exp", "math.tointeger", "math.floor", "math.fmod", "math.ult", "math.log", "math.max",
        "math.min", "math.rad", "math.sin", "math.sqrt", "math.tan", "string.len", "string.byte",
        "rawequal", "rawlen", "rawget", "select", "tonumber",
    };
    for (const char* fn : functions) {
        std::string code = Sweep(fn, lists.c_str());
        std::string fast = Run(code.c_str());
        lua_sethook(L, IdleHook, LUA_MASKCOUNT, 1 << 30);
        std::string ordinary = Run(code.c_str());
        lua_sethook(L, nullptr, 0, 0);
        EXPECT_EQ(fast, ordinary) << fn;
        EXPECT_EQ(fast.find("ERR:"), std::string::npos) << fn << ": " << fast;
    }
}

TEST_F(LuaFastCall, ResultsFillWhatTheCallAsksFor) {
    const lvCase cases[] = {
        {"local a, b, c = math.sqrt(4) return a, b, c", "2.0,nil,nil"},
        {"return select('#', math.floor(2.5)), select('#', select('#', 1, nil, nil))", "1,1"},
        {"local t = {math.floor(2.5), math.abs(-3)} return #t, t[1], t[2]", "2,2,3"},
        {"local x = 1 math.sqrt(4) return x", "1"},
        {"return (math.max(1, 2)), math.min(7, 3, 5)", "2,3"},
        {"return coroutine.wrap(function() coroutine.yield(math.sqrt(9)) end)()", "3.0"},
    };
    RunCases(cases);
}

TEST_F(LuaFastCall, ACallSiteCallsWhateverItIsGiven) {
    const lvCase cases[] = {
        // one site, several functions: library ones with and without a variant, a script one
        {"local function call(g, x) local v = g(x) return v end\n"
         "return call(math.sqrt, 4), call(function(x) return 'mine' .. x end, 4), call(math.abs, -3),"
         " call(tostring, 5), call(math.sqrt, 9), call(math.sqrt, '16'), call(string.upper, 'a')",
         "2.0,mine4,3,5,3.0,4.0,A"},
        // a library function replaced between calls of the same site, then put back
        {"local lib, r = math.sqrt, {}\n"
         "for i = 1, 3 do r[i] = math.sqrt(4)\n"
         "  if i == 1 then math.sqrt = function(x) return x * 10 end else math.sqrt = lib end\n"
         "end return r[1], r[2], r[3]",
         "2.0,40,2.0"},
        {"local ok, e = pcall(math.sqrt) return e", "bad argument #1 to 'math.sqrt' (number expected, got no value)"},
        {"return math.floor({})", "ERR: test:1: bad argument #1 to 'floor' (number expected, got table)"},
    };
    RunCases(cases);
}

TEST_F(LuaFastCall, HooksSeeTheCall) {
    const lvCase cases[] = {
        // call and return events, and the function's name seen from inside the hook
        {"local seen = {}\n"
         "debug.sethook(function(ev) local i = debug.getinfo(2, 'nS')\n"
         "  if i.what == 'C' then seen[#seen + 1] = ev .. ' ' .. tostring(i.name) end end, 'cr')\n"
         "local x = math.sqrt(4) local y = math.abs(-1)\n"
         "debug.sethook()\n"
         "return table.concat(seen, ','), x, y",
         "return sethook,call sqrt,return sqrt,call abs,return abs,call sethook,2.0,1"},
        // a count hook of every instruction still runs the calls it would run without one
        {"local n = 0 debug.sethook(function() n = n + 1 end, '', 1)\n"
         "local s = 0 for i = 1, 4 do s = s + math.sqrt(i * i) end\n"
         "debug.sethook() return s, n > 0",
         "10.0,true"},
    };
    RunCases(cases);
}

}  // namespace
