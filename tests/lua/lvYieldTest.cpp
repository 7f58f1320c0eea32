// Coroutine switches on both yield paths: a native function called straight from a call
// instruction yields by returning, everything else (continuations, iterators, metamethods,
// protected calls, deep chains) unwinds. Both must leave the same state behind; the expected
// texts are what stock Lua 5.3 gives for the same scripts.
#include "lvTestLib.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

// The native stack depth of the caller, as an integer.
int NativeDepth(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(reinterpret_cast<uintptr_t>(__builtin_frame_address(0))));
    return 1;
}

struct InPlaceCase {
    const char* script;
    const char* expected;
    // a resume through a native caller gives the same (not where the frames it adds show, or
    // where the overflow hits that caller)
    bool throughNativeToo = true;
};

// A script's resume of a coroutine that yielded from a script call runs it in the resumer's
// own interpreter activation; a resume through a native caller (pcall here) takes lua_resume.
// Both give what stock Lua 5.3 gives for the same scripts.
TEST_F(LuaYield, ResumesInPlaceLeaveWhatANativeResumeLeaves) {
    luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
    luaL_requiref(L, LUA_DBLIBNAME, luaopen_debug, 1);
    lua_pop(L, 2);
    const InPlaceCase cases[] = {
        // values both ways, counts kept (nil in the middle), the end and a dead coroutine
        {"local co = coroutine.create(function(...) local n = select('#', ...) local a, b, c = coroutine.yield(n, ...) local t = table.pack(coroutine.yield()) return t.n, a, b, c end)\n"
         "local r = {}\n"
         "local function add(...) for i = 1, select('#', ...) do r[#r + 1] = tostring((select(i, ...))) end end\n"
         "add(coroutine.resume(co, 1, nil, 3)) add(coroutine.resume(co, 'x')) add(coroutine.resume(co, 'p', 'q', nil, nil)) add(coroutine.resume(co))\n"
         "return table.concat(r, ' ')",
         "true 3 1 nil 3 true true 4 x nil nil false cannot resume dead coroutine"},
        // every count of results the resume's call wants
        {"local co = coroutine.create(function() for i = 1, 6 do coroutine.yield(i, i * 10, i * 100) end end)\n"
         "local a = coroutine.resume(co) coroutine.resume(co)\n"
         "local b, c, d, e, f = coroutine.resume(co)\n"
         "local t = {coroutine.resume(co)}\n"
         "local g = select('#', coroutine.resume(co))\n"
         "return a, b, c, d, e, f, #t, t[4], g",
         "true,true,3,30,300,nil,4,400,4"},
        // one value each way, the commonest call: none given reads nil (the slot past the values
        // holds an earlier one), extra ones are dropped
        {"local co = coroutine.create(function(x)\n"
         "  local log = {}\n"
         "  local v = coroutine.yield(x) log[#log + 1] = tostring(v)\n"
         "  v = coroutine.yield() log[#log + 1] = tostring(v)\n"
         "  v = coroutine.yield(v, 'extra') log[#log + 1] = tostring(v)\n"
         "  return table.concat(log, ' ')\n"
         "end)\n"
         "local r = {}\n"
         "local ok, a = coroutine.resume(co, 'first') r[#r + 1] = tostring(a)\n"
         "ok, a = coroutine.resume(co) r[#r + 1] = tostring(a)\n"
         "ok, a = coroutine.resume(co, 'p', 'q') r[#r + 1] = tostring(a)\n"
         "ok, a = coroutine.resume(co, 'z') r[#r + 1] = tostring(a)\n"
         "return table.concat(r, ' ')",
         "first nil p nil p z"},
        // a body that returns after an in-place resume
        {"local co = coroutine.create(function(x) local y = coroutine.yield(x) return y * 2, coroutine.status(coroutine.running()) end)\n"
         "coroutine.resume(co, 5)\n"
         "local ok, v, st = coroutine.resume(co, 21)\n"
         "return ok, v, st, coroutine.status(co), coroutine.resume(co)",
         "true,42,running,dead,false,cannot resume dead coroutine"},
        // errors of every kind kill the coroutine
        {"local r = {}\n"
         "for _, f in ipairs{function() error('plain') end, function() error({}) end, function() local t = nil return t.x end, function() error('lvl', 0) end, function() error() end} do\n"
         "  local co = coroutine.create(function() coroutine.yield() f() end)\n"
         "  coroutine.resume(co)\n"
         "  local ok, e = coroutine.resume(co)\n"
         "  r[#r + 1] = tostring(ok) .. ':' .. type(e) .. ':' .. (type(e) == 'string' and e or '') .. ':' .. coroutine.status(co)\n"
         "end\n"
         "return table.concat(r, '|')",
         "false:string:test:2: plain:dead|false:table::dead|false:string:test:2: attempt to index a nil value (local 't'):dead|false:string:lvl:dead|false:nil::dead"},
        // a yield inside pcall, the error it catches after the resume, then a plain yield
        {"local co = coroutine.create(function()\n"
         "  local ok, e = pcall(function() local v = coroutine.yield(1) error('boom' .. v, 0) end)\n"
         "  local w = coroutine.yield(e)\n"
         "  return w .. '!'\n"
         "end)\n"
         "local a = {coroutine.resume(co)} local b = {coroutine.resume(co, 'X')} local c = {coroutine.resume(co, 'end')}\n"
         "return a[2], b[2], c[2], coroutine.status(co)",
         "1,boomX,end!,dead"},
        // errors caught by pcall inside a coroutine resumed in place
        {"local co = coroutine.create(function()\n"
         "  coroutine.yield('start')\n"
         "  local ok, e = pcall(function() error('inner', 0) end)\n"
         "  local ok2, e2 = pcall(error, {})\n"
         "  local v = coroutine.yield(tostring(ok) .. e .. tostring(ok2) .. type(e2))\n"
         "  return v\n"
         "end)\n"
         "coroutine.resume(co)\n"
         "local _, a = coroutine.resume(co)\n"
         "local _, b = coroutine.resume(co, 'fin')\n"
         "return a, b, coroutine.status(co)",
         "falseinnerfalsetable,fin,dead"},
        // a yield inside pcall from a coroutine resumed in place
        {"local co = coroutine.create(function()\n"
         "  coroutine.yield(0)\n"
         "  local ok, v = pcall(function() return coroutine.yield(1) + 1 end)\n"
         "  local w = coroutine.yield(v)\n"
         "  return ok, w\n"
         "end)\n"
         "coroutine.resume(co)\n"
         "local r = {coroutine.resume(co)} local s = {coroutine.resume(co, 41)} local t = {coroutine.resume(co, 'w')}\n"
         "return r[2], s[2], t[2], t[3]",
         "1,42,true,w"},
        // an in-place resume inside one, of a coroutine that dies
        {"local inner = coroutine.create(function() local x = coroutine.yield('i1') error('ierr ' .. x, 0) end)\n"
         "local outer = coroutine.create(function()\n"
         "  local _, a = coroutine.resume(inner)\n"
         "  local b = coroutine.yield(a)\n"
         "  local ok, e = coroutine.resume(inner, b)\n"
         "  local c = coroutine.yield(tostring(ok) .. ' ' .. e)\n"
         "  return c, coroutine.status(inner)\n"
         "end)\n"
         "local r = {}\n"
         "local _, v, w = coroutine.resume(outer) r[#r + 1] = v\n"
         "_, v = coroutine.resume(outer, 'B') r[#r + 1] = v\n"
         "_, v, w = coroutine.resume(outer, 'C') r[#r + 1] = v r[#r + 1] = w\n"
         "return table.concat(r, ' ')",
         "i1 false ierr B C dead"},
        // status, running and isyieldable inside; resuming the running and the normal thread
        {"local main = coroutine.running()\n"
         "local co\n"
         "co = coroutine.create(function()\n"
         "  coroutine.yield()\n"
         "  local me, ismain = coroutine.running()\n"
         "  local again = {coroutine.resume(co)}\n"
         "  local back = {coroutine.resume(main)}\n"
         "  return coroutine.status(co), me == co, ismain, coroutine.isyieldable(), coroutine.status(main), again[2], back[2]\n"
         "end)\n"
         "coroutine.resume(co)\n"
         "return coroutine.resume(co)",
         "true,running,true,false,true,normal,cannot resume non-suspended coroutine,cannot resume non-suspended coroutine"},
        // collections while coroutines and their resumer run
        {"local co = coroutine.create(function() local t = {} for i = 1, 50 do t[i] = {i, tostring(i)} coroutine.yield(#t) collectgarbage() end return #t end)\n"
         "local s = 0\n"
         "for i = 1, 51 do local ok, v = coroutine.resume(co) s = s + v if i % 7 == 0 then collectgarbage() end end\n"
         "return s, coroutine.status(co)",
         "1325,dead"},
        // hundreds of values each way
        {"local co = coroutine.create(function(...) local t = table.pack(coroutine.yield(...)) return t.n, select('#', coroutine.yield(table.unpack(t, 1, t.n))) end)\n"
         "local big = {} for i = 1, 300 do big[i] = i end\n"
         "local r1 = table.pack(coroutine.resume(co, table.unpack(big)))\n"
         "local r2 = table.pack(coroutine.resume(co, table.unpack(big, 1, 250)))\n"
         "local r3 = table.pack(coroutine.resume(co, 1, 2))\n"
         "return r1.n, r2.n, r2[251], r3[2], r3[3]",
         "301,251,250,250,2"},
        // a count hook set and cleared inside
        {"local co = coroutine.create(function()\n"
         "  coroutine.yield(1)\n"
         "  local n = 0\n"
         "  debug.sethook(function() n = n + 1 end, '', 1)\n"
         "  for i = 1, 10 do end\n"
         "  debug.sethook()\n"
         "  local v = coroutine.yield(n > 10)\n"
         "  return v\n"
         "end)\n"
         "coroutine.resume(co)\n"
         "local _, a = coroutine.resume(co)\n"
         "local _, b = coroutine.resume(co, 'done')\n"
         "return a, b",
         "true,done"},
        // a stack overflow inside kills only that coroutine
        {"local co = coroutine.create(function() coroutine.yield() local function f() return 1 + f() end return f() end)\n"
         "coroutine.resume(co)\n"
         "local ok, e = coroutine.resume(co)\n"
         "local co2 = coroutine.create(function(a) return coroutine.yield(a) end)\n"
         "coroutine.resume(co2, 1)\n"
         "return ok, (e:gsub('^.-:%d+: ', '')), coroutine.status(co), coroutine.resume(co2, 'still')",
         "false,stack overflow,dead,true,still"},
        // a chain of resumes deeper than the native call limit
        {"local cos = {}\n"
         "for i = 1, 250 do\n"
         "  cos[i] = coroutine.create(function()\n"
         "    coroutine.yield()\n"
         "    if cos[i + 1] then local ok, e = coroutine.resume(cos[i + 1]) if not ok then error(e, 0) end return e end\n"
         "    return 'bottom'\n"
         "  end)\n"
         "end\n"
         "for i = 1, 250 do coroutine.resume(cos[i]) end\n"
         "local ok, e = coroutine.resume(cos[1])\n"
         "return ok, e, coroutine.status(cos[1]), coroutine.status(cos[250])",
         "false,C stack overflow,dead,suspended", false},
        // resumes through a native caller and in place, taking turns
        {"local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) local c = coroutine.yield(b + 1) return c + 1 end)\n"
         "local _, a = coroutine.resume(co, 1)\n"
         "local _, _, b = pcall(coroutine.resume, co, 10)\n"
         "local _, c = coroutine.resume(co, 100)\n"
         "return a, b, c",
         "2,11,101"},
        // an in-place yield from a nested frame, a native resume that yields elsewhere, then
        // an in-place resume, which goes on where the native one left it
        {"local co = coroutine.create(function()\n"
         "  local function g(x) return coroutine.yield(x) end\n"
         "  local a = coroutine.yield(1) local b = g(a + 1) local c = coroutine.yield(b + 1) return c + 1\n"
         "end)\n"
         "local _, r1 = coroutine.resume(co) local _, r2 = coroutine.resume(co, 10)\n"
         "local _, _, r3 = pcall(coroutine.resume, co, 20) local _, r4 = coroutine.resume(co, 30)\n"
         "return r1, r2, r3, r4, coroutine.status(co)",
         "1,11,21,31,dead"},
        // a yield from an __index function (by unwinding)
        {"local mt = {__index = function(t, k) return coroutine.yield(k) end}\n"
         "local co = coroutine.create(function() coroutine.yield('s') local t = setmetatable({}, mt) local v = t.foo local w = coroutine.yield(v) return v .. w end)\n"
         "coroutine.resume(co)\n"
         "local _, a = coroutine.resume(co)\n"
         "local _, b = coroutine.resume(co, 'bar')\n"
         "local _, c = coroutine.resume(co, '!')\n"
         "return a, b, c",
         "foo,bar,bar!"},
        // the suspended coroutine's traceback
        {"local co = coroutine.create(function() local function g() coroutine.yield(1) end g() coroutine.yield(2) return 3 end)\n"
         "coroutine.resume(co)\n"
         "local tb1 = debug.traceback(co)\n"
         "coroutine.resume(co)\n"
         "local tb2 = debug.traceback(co)\n"
         "return tb1, tb2",
         "stack traceback:\n"
         "\t[C]: in function 'coroutine.yield'\n"
         "\ttest:1: in local 'g'\n"
         "\ttest:1: in function <test:1>,stack traceback:\n"
         "\t[C]: in function 'coroutine.yield'\n"
         "\ttest:1: in function <test:1>"},
        // the resumer's frames while the coroutine runs: the resume's own on top
        {"local main = coroutine.running()\n"
         "local co = coroutine.create(function() coroutine.yield() return debug.traceback(main):match('^[^\\n]*\\n[^\\n]*\\n[^\\n]*'), debug.traceback() end)\n"
         "coroutine.resume(co)\n"
         "local _, a, b = coroutine.resume(co)\n"
         "return a, b",
         "stack traceback:\n"
         "\t[C]: in function 'coroutine.resume'\n"
         "\ttest:4: in main chunk,stack traceback:\n"
         "\ttest:2: in function <test:2>", false},
        // a wrapped coroutine driven from one resumed in place
        {"local log = {}\n"
         "local co = coroutine.wrap(function(a) while true do a = coroutine.yield(a * 2) end end)\n"
         "local co2 = coroutine.create(function(x) while true do x = coroutine.yield(co(x)) end end)\n"
         "for i = 1, 4 do local ok, v = coroutine.resume(co2, i) log[#log + 1] = v end\n"
         "return table.concat(log, ' ')",
         "2 4 6 8"},
        // yields from frames of changing depth, the resumer's stack grown and shrunk between
        {"local co = coroutine.create(function()\n"
         "  local function deep(n) if n == 0 then return coroutine.yield('d') end return deep(n - 1) .. n end\n"
         "  local a = coroutine.yield('top') local b = deep(3) local c = coroutine.yield(a .. b) return c .. deep(2)\n"
         "end)\n"
         "local function rec(n) if n == 0 then return 0 end return 1 + rec(n - 1) end\n"
         "local r = {}\n"
         "for _, v in ipairs{'A', 'B', 'C', 'D', 'E'} do r[#r + 1] = select(2, coroutine.resume(co, v)) rec(3000) collectgarbage() end\n"
         "return table.concat(r, ' '), coroutine.status(co)",
         "top d BC123 d DE12,dead"},
        // isyieldable, and a last value through the body's end
        {"local co = coroutine.create(function() coroutine.yield() return coroutine.yield(coroutine.isyieldable()) end)\n"
         "coroutine.resume(co)\n"
         "local a = {coroutine.resume(co)} local b = {coroutine.resume(co, 'z')} local c = {coroutine.resume(co)}\n"
         "return a[1], a[2], b[1], b[2], c[1], c[2]",
         "true,true,true,z,false,cannot resume dead coroutine"},
    };
    const std::string throughNative =
        "local coroutine = setmetatable({resume = function(...) return select(2, pcall(coroutine.resume, ...)) end}, "
        "{__index = coroutine}) ";
    // With a call hook set (which new coroutines inherit) every resume and yield is a call
    // through the library functions: the hook sees each, and the results stay the same.
    const std::string hookedHead =
        "local calls = 0 debug.sethook(function() calls = calls + 1 end, 'c') "
        "local r = table.pack((function() ";
    const std::string hookedTail =
        "\nend)()) debug.sethook() assert(calls > 0) return table.unpack(r, 1, r.n)";
    for (const InPlaceCase& c : cases) {
        EXPECT_EQ(lvTestRun(L, c.script), c.expected) << "script: " << c.script;
        if (c.throughNativeToo) {
            EXPECT_EQ(lvTestRun(L, (throughNative + c.script).c_str()), c.expected) << "through pcall: " << c.script;
            EXPECT_EQ(lvTestRun(L, (hookedHead + c.script + hookedTail).c_str()), c.expected) << "hooked: " << c.script;
        }
        lvTestRun(L, "collectgarbage()");
    }
    EXPECT_EQ(lua_gettop(L), 0);
}

// No native call lies between a script's resume and the coroutine it runs, however many
// switches; through a native caller there is one.
TEST_F(LuaYield, ResumesFromScriptsNestNoNativeCalls) {
    lua_register(L, "depth", NativeDepth);
    const char* script =
        "local co = coroutine.create(function() while true do coroutine.yield(depth()) end end) "
        "coroutine.resume(co) local here = depth() local same = true "
        "for _ = 1, 3 do local _, d = coroutine.resume(co) same = same and d == here end "
        "local _, _, d = pcall(coroutine.resume, co) return same, d < here";
    EXPECT_EQ(lvTestRun(L, script), "true,true");
}

// A coroutine suspended by an in-place yield resumes from native code, and one a native resume
// left suspended resumes in place.
TEST_F(LuaYield, InPlaceAndNativeResumesTakeTurns) {
    ASSERT_EQ(lvTestRun(L, "co = coroutine.create(function(a) while true do a = a * 2 + coroutine.yield(a) end end) "
                           "coroutine.resume(co, 1) return select(2, coroutine.resume(co, 1))"),
              "3");
    lua_getglobal(L, "co");
    lua_State* co = lua_tothread(L, -1);
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(lua_status(co), LUA_YIELD);
    lua_pushinteger(co, 10);
    ASSERT_EQ(lua_resume(co, L, 1), LUA_YIELD);
    EXPECT_EQ(lua_tointeger(co, -1), 16);
    lua_settop(co, 0);
    EXPECT_EQ(lvTestRun(L, "return select(2, coroutine.resume(co, 100)), coroutine.status(co)"), "132,suspended");
    lua_pop(L, 1);
}

}  // namespace
