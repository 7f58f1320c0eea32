// Library functions the call instruction runs through their variants for plain arguments: the
// results, errors, hooks and call sites they may meet must be those of the ordinary call.
#include "lvLibTest.h"

#include <string>
#include <vector>

namespace {

// A count hook too rare to fire: any hook sends calls the ordinary way.
void IdleHook(lua_State*, lua_Debug*) {}

class LuaFastCall : public lvLibTest {
protected:
    // The code gives the same text without a hook as with one (the ordinary calls), and no error.
    void ExpectAsTheOrdinaryCall(const std::string& code, const char* fn) {
        std::string fast = Run(code.c_str());
        lua_sethook(L, IdleHook, LUA_MASKCOUNT, 1 << 30);
        std::string ordinary = Run(code.c_str());
        lua_sethook(L, nullptr, 0, 0);
        EXPECT_EQ(fast, ordinary) << fn;
        EXPECT_EQ(fast.find("ERR:"), std::string::npos) << fn << ": " << fast;
    }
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
        ExpectAsTheOrdinaryCall(code, fn);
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

// A function kept in an upvalue and called at once with one local argument for one result
// (`local sqrt = math.sqrt ... sqrt(d)`) runs with the read and the move: every outcome, the
// callee's name in messages and hooks, and what an instruction hook counts stay the ordinary
// call's.
TEST_F(LuaFastCall, AnUpvaluesFunctionCalledWithOneArgumentMatchesTheOrdinaryCall) {
    const char* values = "0, -0.0, 3, -7, 2.5, -2.5, 0.25, 1e308 * 10, (1e308 * 10) - (1e308 * 10), math.mininteger,"
                         " '16', ' 0x10 ', 'abc', true, {1, 2}, print";
    const char* functions[] = {
        "math.sqrt", "math.abs", "math.floor", "math.tointeger", "math.sin", "string.len", "tostring",
        "rawlen", "function(x) return x end", "nil", "setmetatable({}, {__call = function(_, x) return x end})",
    };
    for (const char* fn : functions) {
        std::string code = std::string("local f = ") + fn +
                           "\nlocal function one(x) local v = f(x) return v end"
                           "\nlocal out = {}"
                           "\nfor i, a in ipairs({" + values + "}) do"
                           "\n  for _ = 1, 2 do"
                           "\n    local ok, v = pcall(one, a)"
                           "\n    out[#out + 1] = tostring(ok) .. ':' .. (math.type(v) or type(v)) .. '=' .. tostring(v):gsub('0x%x+', 'p')"
                           "\n  end"
                           "\nend"
                           "\nreturn table.concat(out, ' ')";
        ExpectAsTheOrdinaryCall(code, fn);
    }
    const lvCase cases[] = {
        {"local f = math.sqrt local function one(x) local v = f(x) return v end\n"
         "local r = {one(16), pcall(one, 'x')} f = nil r[#r + 1] = select(2, pcall(one, 4))\n"
         "return table.unpack(r)",
         "4.0,false,test:1: bad argument #1 to 'f' (number expected, got string),"
         "test:1: attempt to call a nil value (upvalue 'f')"},
        // each of the three instructions is counted, and the call is seen under its local name
        {"local f = math.sqrt local function one(x) local v = f(x) return v end\n"
         "local n, seen = 0, {}\n"
         "debug.sethook(function() if debug.getinfo(2, 'f').func == one then n = n + 1 end end, '', 1)\n"
         "local r = one(16)\n"
         "debug.sethook(function(ev) local i = debug.getinfo(2, 'nS')\n"
         "  if i.what == 'C' then seen[#seen + 1] = ev .. ' ' .. tostring(i.name) end end, 'cr')\n"
         "local y = one(9)\n"
         "debug.sethook()\n"
         "return n, r, table.concat(seen, ','), y",
         "4,4.0,return sethook,call f,return f,call sethook,3.0"},
    };
    RunCases(cases);
}

// ---- native methods' quick forms (lua_setintmethod) ----------------------------------------

// Objects of four integer cells: get(o, i) gives cell i (0..3), put(o, i, v) stores v and gives
// nothing; both check their arguments as the auxiliary library does. Their quick forms take
// what passes those checks and count their runs.
int g_nQuickRuns = 0;
const char kCellsMeta[] = "test.cells";

lua_Integer* CheckCell(lua_State* L, lua_Integer* i) {
    auto* cells = static_cast<lua_Integer*>(luaL_checkudata(L, 1, kCellsMeta));
    *i = luaL_checkinteger(L, 2);
    luaL_argcheck(L, *i >= 0 && *i < 4, 2, "no such cell");
    return cells;
}
int CellsGet(lua_State* L) {
    lua_Integer i;
    lua_Integer* cells = CheckCell(L, &i);
    lua_pushinteger(L, cells[i]);
    return 1;
}
int CellsPut(lua_State* L) {
    lua_Integer i;
    lua_Integer* cells = CheckCell(L, &i);
    cells[i] = luaL_checkinteger(L, 3);
    return 0;
}
int CellsGetQuick(void* block, const lua_Integer* args, int nargs, lua_Integer* res) {
    if (nargs < 1 || args[0] < 0 || args[0] >= 4) return -1;
    g_nQuickRuns++;
    *res = static_cast<lua_Integer*>(block)[args[0]];
    return 1;
}
int CellsPutQuick(void* block, const lua_Integer* args, int nargs, lua_Integer*) {
    if (nargs < 2 || args[0] < 0 || args[0] >= 4) return -1;
    g_nQuickRuns++;
    static_cast<lua_Integer*>(block)[args[0]] = args[1];
    return 0;
}
// A quick form that declines everything: the functions run as if it were not there.
int Decline(void*, const lua_Integer*, int, lua_Integer*) { return -1; }

class LuaIntMethod : public LuaFastCall {
protected:
    void SetUp() override {
        LuaFastCall::SetUp();
        luaL_newmetatable(L, kCellsMeta);
        lua_pushcfunction(L, CellsGet);
        lua_setfield(L, -2, "get");
        lua_pushcfunction(L, CellsPut);
        lua_setfield(L, -2, "put");
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
        metaRef = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_register(L, "cells", [](lua_State* S) {
            auto* c = static_cast<lua_Integer*>(lua_newuserdata(S, 4 * sizeof(lua_Integer)));
            for (int k = 0; k < 4; k++) c[k] = 10 * (k + 1);
            luaL_setmetatable(S, kCellsMeta);
            return 1;
        });
        luaL_newmetatable(L, "test.twin");
        lua_pop(L, 1);
        lua_register(L, "twin", [](lua_State* S) {
            auto* c = static_cast<lua_Integer*>(lua_newuserdata(S, 4 * sizeof(lua_Integer)));
            for (int k = 0; k < 4; k++) c[k] = -1;
            luaL_setmetatable(S, "test.twin");
            return 1;
        });
        lua_register(L, "get", CellsGet);
        lua_register(L, "put", CellsPut);
        ASSERT_EQ(lua_setintmethod(L, CellsGet, CellsGetQuick, metaRef), 1);
        ASSERT_EQ(lua_setintmethod(L, CellsPut, CellsPutQuick, metaRef), 1);
        g_nQuickRuns = 0;
    }
    int metaRef = LUA_NOREF;
};

TEST_F(LuaIntMethod, EveryOutcomeMatchesTheOrdinaryCall) {
    // Objects of the kind, of another kind (the same block), not userdata; integers in and out
    // of range, floats, numeric strings, missing and extra arguments.
    const char* prelude =
        "local o, twin = cells(), twin()\n";
    const std::vector<std::string> objects = {"o", "twin", "{}", "1", "nil"};
    const std::vector<std::string> values = {"0", "3", "4", "-1", "2.0", "2.5", "'1'", "math.maxinteger", "nil", "{}"};
    std::string lists = "table.pack()";
    for (const std::string& obj : objects) {
        lists += ", table.pack(" + obj + ")";
        for (const std::string& a : values) {
            lists += ", table.pack(" + obj + ", " + a + ")";
            for (const char* b : {"7", "-8.0", "'x'"}) lists += ", table.pack(" + obj + ", " + a + ", " + b + ")";
        }
        lists += ", table.pack(" + obj + ", 1, 2, 3, 4, 5), table.pack(" + obj + ", 1, 2, 3, 4, 5, 6)";
    }
    for (const char* fn : {"get", "put"}) {
        // each object's cells shown after the sweep: what put stored
        std::string code = std::string(prelude) + Sweep(fn, lists.c_str());
        code.replace(code.rfind("return table.concat"), 0,
                     "for i = 0, 3 do out[#out + 1] = get(o, i) end ");
        g_nQuickRuns = 0;
        std::string quick = Run(code.c_str());
        EXPECT_GT(g_nQuickRuns, 0) << fn;
        lua_sethook(L, IdleHook, LUA_MASKCOUNT, 1 << 30);
        g_nQuickRuns = 0;
        std::string ordinary = Run(code.c_str());
        lua_sethook(L, nullptr, 0, 0);
        EXPECT_EQ(g_nQuickRuns, 0) << fn;
        EXPECT_EQ(quick, ordinary) << fn;
        EXPECT_EQ(quick.find("ERR:"), std::string::npos) << fn << ": " << quick;
    }
}

TEST_F(LuaIntMethod, ResultsFillWhatTheCallAsksFor) {
    const lvCase cases[] = {
        {"local o = cells() local a, b = o:get(1) return a, b", "20,nil"},
        {"local o = cells() local a, b = o:put(1, 5) return a, b, o:get(1)", "nil,nil,5"},
        {"local o = cells() return select('#', o:put(0, 1)), select('#', o:get(0)), #{o:put(0, 2)}", "0,1,0"},
        {"local o = cells() local function t() return o:put(2, 9) end return select('#', t()), o:get(2)", "0,9"},
        {"local o = cells() local function t() return o:get(3) end return t()", "40"},
        {"local o = cells() local x = 6 o:put(3, x) return x, o:get(3)", "6,6"},
        {"local o = cells() return coroutine.wrap(function() coroutine.yield(o:get(0)) end)()", "10"},
        // a cell out of range still raises, from the function itself
        {"local o = cells() return pcall(o.get, o, 9)", "false,bad argument #2 to 'get' (no such cell)"},
        {"return cells():get(4)", "ERR: test:1: bad argument #1 to 'get' (no such cell)"},
    };
    RunCases(cases);
    EXPECT_GT(g_nQuickRuns, 0);
}

TEST_F(LuaIntMethod, OnlyObjectsOfTheRecordedMetatableAreTaken) {
    // The registry's entry changed under the recorded reference: the functions run.
    EXPECT_EQ(Run("O = cells() return O:get(1)"), "20");
    ASSERT_EQ(g_nQuickRuns, 1);
    lua_newtable(L);
    lua_rawseti(L, LUA_REGISTRYINDEX, metaRef);
    EXPECT_EQ(Run("return O:get(1), O:put(1, 3), O:get(1)"), "20,nil,3");
    EXPECT_EQ(g_nQuickRuns, 1);
    // another reference recorded for the function replaces the first
    luaL_getmetatable(L, kCellsMeta);
    lua_rawseti(L, LUA_REGISTRYINDEX, metaRef + 1000);
    ASSERT_EQ(lua_setintmethod(L, CellsGet, CellsGetQuick, metaRef + 1000), 1);
    EXPECT_EQ(Run("return O:get(1)"), "3");
    EXPECT_EQ(g_nQuickRuns, 2);
}

TEST_F(LuaIntMethod, AReferenceInTheRegistrysHashPartIsFollowedThroughItsMoves) {
    const lua_Integer far = lua_Integer{1} << 40;   // never in the array part
    luaL_getmetatable(L, kCellsMeta);
    lua_rawseti(L, LUA_REGISTRYINDEX, far);
    ASSERT_EQ(lua_setintmethod(L, CellsGet, CellsGetQuick, far), 1);
    EXPECT_EQ(Run("O = cells() return O:get(2)"), "30");
    EXPECT_EQ(g_nQuickRuns, 1);
    // the registry grows past many rehashes: its nodes move, the entry is found again
    for (int k = 0; k < 3000; k++) {
        lua_pushinteger(L, k);
        lua_rawseti(L, LUA_REGISTRYINDEX, far + 1 + k);
    }
    EXPECT_EQ(Run("return O:get(2)"), "30");
    EXPECT_EQ(g_nQuickRuns, 2);
    // its value replaced in place (no key added): the function runs
    lua_newtable(L);
    lua_rawseti(L, LUA_REGISTRYINDEX, far);
    EXPECT_EQ(Run("return O:get(2)"), "30");
    EXPECT_EQ(g_nQuickRuns, 2);
    // and put back
    luaL_getmetatable(L, kCellsMeta);
    lua_rawseti(L, LUA_REGISTRYINDEX, far);
    EXPECT_EQ(Run("return O:get(2)"), "30");
    EXPECT_EQ(g_nQuickRuns, 3);
}

TEST_F(LuaIntMethod, AStateHoldsAFewAndRefusesTheRest) {
    // Two are held; functions of their own fill the rest.
    const lua_CFunction others[] = {
        [](lua_State*) { return 0; }, [](lua_State*) { return 1; }, [](lua_State*) { return 2; },
        [](lua_State*) { return 3; }, [](lua_State*) { return 4; }, [](lua_State*) { return 5; },
        [](lua_State*) { return 6; },
    };
    int taken = 0;
    for (lua_CFunction f : others) taken += lua_setintmethod(L, f, Decline, metaRef);
    EXPECT_EQ(taken, 6);
    EXPECT_EQ(lua_setintmethod(L, CellsPut, Decline, metaRef), 1);   // held: replaced
    EXPECT_EQ(Run("local o = cells() o:put(0, 1) return o:get(0)"), "1");
    EXPECT_EQ(g_nQuickRuns, 1);   // get's quick form only
}

TEST_F(LuaIntMethod, HooksSeeTheCall) {
    const lvCase cases[] = {
        {"local o, seen = cells(), {}\n"
         "debug.sethook(function(ev) local i = debug.getinfo(2, 'nS')\n"
         "  if i.what == 'C' then seen[#seen + 1] = ev .. ' ' .. tostring(i.name) end end, 'cr')\n"
         "local x = o:get(1) o:put(1, 2)\n"
         "debug.sethook()\n"
         "return table.concat(seen, ','), x, o:get(1)",
         "return sethook,call get,return get,call put,return put,call sethook,20,2"},
    };
    RunCases(cases);
}

}  // namespace
