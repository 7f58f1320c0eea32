// Coroutine switches on both yield paths: a native function called straight from a call
// instruction yields by returning, everything else (continuations, iterators, metamethods,
// protected calls, deep chains) unwinds. Both must leave the same state behind; the expected
// texts are what stock Lua 5.3 gives for the same scripts.
#include "lvTestLib.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include <gtest/gtest.h>

namespace {

struct YieldCase {
    const char* script;
    const char* expected;
};

int YieldCont(lua_State* L, int status, lua_KContext ctx) {
    EXPECT_EQ(status, LUA_YIELD);
    lua_pushinteger(L, static_cast<lua_Integer>(ctx) + lua_tointeger(L, -1));
    return 1;
}

// Yields its first argument; on resume returns 100 + the resumed value.
int YieldWithCont(lua_State* L) {
    lua_settop(L, 1);
    return lua_yieldk(L, 1, 100, YieldCont);
}

class LuaYield : public ::testing::Test {
protected:
    void SetUp() override {
        L = lvTestOpen(&alloc);
        ASSERT_NE(L, nullptr);
        luaL_requiref(L, "_G", luaopen_base, 1);
        luaL_requiref(L, LUA_COLIBNAME, luaopen_coroutine, 1);
        luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
        lua_pop(L, 3);
        lua_register(L, "yk", YieldWithCont);
    }
    void TearDown() override {
        lua_close(L);
        EXPECT_EQ(alloc.live, 0u);
    }
    lvTestAlloc alloc;
    lua_State* L = nullptr;
};

TEST_F(LuaYield, ScriptsSeeTheSameValuesOnEveryPath) {
    const YieldCase cases[] = {
        // values both ways through the body
        {"local co = coroutine.create(function(a) local s = a while true do s = s + coroutine.yield(s) end end) "
         "local r = {} for i = 1, 5 do local ok, v = coroutine.resume(co, i) r[#r + 1] = v end return table.concat(r, ' ')",
         "1 3 6 10 15"},
        // nested script calls, several results
        {"local function g(x) local a, b = coroutine.yield(x, x * 2) return a + b end "
         "local function f(x) return 1 + g(x) end "
         "local co = coroutine.create(function(x) local y = f(x) return y, 'done' end) "
         "local a = {coroutine.resume(co, 5)} local b = {coroutine.resume(co, 10, 20)} "
         "return a[1], a[2], a[3], b[1], b[2], b[3], coroutine.status(co)",
         "true,5,10,true,31,done,dead"},
        // yield as a tail call
        {"local function t(x) return coroutine.yield(x + 1) end "
         "local co = coroutine.create(function(x) local r = t(x) return r * 3 end) "
         "local _, v1 = coroutine.resume(co, 1) local _, v2 = coroutine.resume(co, 7) return v1, v2, coroutine.status(co)",
         "2,21,dead"},
        // no values, and every resumed value kept (nil in the middle)
        {"local co = coroutine.wrap(function(...) local n = select('#', coroutine.yield()) "
         "local x, y, z = coroutine.yield(n) return x, y, z end) "
         "co() local n = co(1, nil, 3) return n, co('a', 'b')",
         "3,a,b,nil"},
        // through __call
        {"local callable = setmetatable({}, {__call = function(self, v) return coroutine.yield(v) end}) "
         "local co = coroutine.wrap(function() local r = callable(4) return r + 1 end) return co(), co(9)",
         "4,10"},
        // inside pcall, then an error caught by that pcall after resuming
        {"local co = coroutine.create(function() "
         "local ok, e = pcall(function() local v = coroutine.yield(1) error('boom' .. v, 0) end) "
         "local w = coroutine.yield(e) return ok, w end) "
         "local _, a = coroutine.resume(co) local _, b = coroutine.resume(co, 'X') local _, c, d = coroutine.resume(co, 'Y') "
         "return a, b, c, d",
         "1,boomX,false,Y"},
        // from a generic-for iterator and from an __index function
        {"local co = coroutine.wrap(function() local s = 0 "
         "for i, v in function(_, i) if i < 3 then return i + 1, coroutine.yield(i) end end, nil, 0 do s = s + v end "
         "local t = setmetatable({}, {__index = function(_, k) return coroutine.yield(k) end}) return s + t.key end) "
         "return co(), co(10), co(20), co(30), co(5)",
         "0,1,2,key,65"},
        // from a __newindex function reached by a store of a new key, by name and into an array hole
        {"local t = setmetatable({0, nil}, {__newindex = function(t, k, v) rawset(t, k, coroutine.yield(k) + v) end}) "
         "local co = coroutine.wrap(function() t.a = 1 t[2] = 2 return t.a + t[2] end) return co(), co(10), co(20)",
         "a,2,33"},
        // a chain of script frames deeper than the short path takes
        {"local function rec(n) if n == 0 then return coroutine.yield(0) end return rec(n - 1) + 1 + coroutine.yield(n) * 0 end "
         "local co = coroutine.create(function() return rec(40) end) local steps = 0 "
         "while true do local ok, v = coroutine.resume(co, 1) steps = steps + 1 "
         "if coroutine.status(co) == 'dead' then return steps, v end end",
         "42,41"},
        // a coroutine driven from inside another
        {"local inner = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end return 'in-end' end) "
         "local outer = coroutine.wrap(function() local s = '' for _ = 1, 4 do s = s .. tostring(inner()) coroutine.yield(s) end "
         "return 'out-end' end) return outer(), outer(), outer(), outer(), outer()",
         "1,12,123,123in-end,out-end"},
        // an error after a yield kills the coroutine; resuming the running one fails
        {"local co co = coroutine.create(function() coroutine.yield(coroutine.resume(co)) error({code = 7}) end) "
         "local ok1, a, b = coroutine.resume(co) local ok2, e = coroutine.resume(co) "
         "return ok1, a, b, ok2, e.code, coroutine.status(co)",
         "true,false,cannot resume non-suspended coroutine,false,7,dead"},
        // a native function without a continuation in between refuses the yield
        {"local co = coroutine.create(function() table.sort({3, 2, 1}, function(a, b) coroutine.yield() return a < b end) end) "
         "return coroutine.resume(co)",
         "false,attempt to yield across a C-call boundary"},
        // a native yield with a continuation: called from a call instruction and through pcall
        {"local co = coroutine.wrap(function(x) local r = yk(x) return r * 2 end) return co(5), co(7)", "5,214"},
        {"local co = coroutine.wrap(function(x) return pcall(yk, x) end) local a = co(3) return a, co(4)", "3,true,104"},
    };
    for (const YieldCase& c : cases) EXPECT_EQ(lvTestRun(L, c.script), c.expected) << "script: " << c.script;
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaYield, NativeResumeSeesYieldedValuesAndStatus) {
    lua_State* co = lua_newthread(L);
    ASSERT_EQ(luaL_loadstring(co, "local a = ... for i = 1, 3 do a = a + coroutine.yield(a, i) end return 'end', a"), LUA_OK);
    lua_pushinteger(co, 1);
    int nargs = 1;
    std::string seen;
    for (;;) {
        int status = lua_resume(co, L, nargs);
        ASSERT_TRUE(status == LUA_OK || status == LUA_YIELD) << lua_tostring(co, -1);
        ASSERT_EQ(lua_gettop(co), 2);
        seen += std::string(luaL_tolstring(co, 1, nullptr)) + ":" + luaL_tolstring(co, 2, nullptr) + " ";
        lua_settop(co, 0);
        if (status == LUA_OK) break;
        EXPECT_EQ(lua_status(co), LUA_YIELD);
        lua_pushinteger(co, 10);
    }
    EXPECT_EQ(seen, "1:1 11:2 21:3 end:31 ");
    EXPECT_EQ(lua_status(co), LUA_OK);
    lua_pop(L, 1);
}

// After an error caught by pcall or xpcall the resume goes on in its unroll; a yield there is
// still a yield for the resumer (a scheduler that saw "finished" would drop the thread).
TEST_F(LuaYield, AYieldAfterACaughtErrorIsReportedAsAYield) {
    const char* bodies[] = {
        "pcall(nil) coroutine.yield(1) return 2",
        "pcall(error, 'x') coroutine.yield(1) return 2",
        "xpcall(nil, function(e) return e end) coroutine.yield(1) return 2",
        "local function f() pcall(nil) end f() coroutine.yield(1) return 2",
        "local function f() pcall(nil) coroutine.yield(1) end f() return 2",
        "pcall(nil) local v = yk(1) return v - 99",
        "pcall(pcall, error) for i = 1, 2 do pcall(nil) coroutine.yield(1) end return 2",
    };
    for (const char* body : bodies) {
        lua_State* co = lua_newthread(L);
        ASSERT_EQ(luaL_loadstring(co, body), LUA_OK);
        int status = lua_resume(co, L, 0);
        int yields = 0;
        while (status == LUA_YIELD) {
            ++yields;
            EXPECT_EQ(lua_status(co), LUA_YIELD) << body;
            EXPECT_EQ(lua_tointeger(co, -1), 1) << body;
            lua_settop(co, 0);
            lua_pushinteger(co, 1);
            status = lua_resume(co, L, 1);
        }
        EXPECT_EQ(status, LUA_OK) << body << ": " << lua_tostring(co, -1);
        EXPECT_GE(yields, 1) << body;
        EXPECT_EQ(lua_tointeger(co, -1), 2) << body;
        EXPECT_EQ(lua_status(co), LUA_OK) << body;
        lua_pop(L, 1);
    }
}

}  // namespace
