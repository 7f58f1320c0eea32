// The debug library: hooks run by scripts, getinfo, locals, upvalues, tracebacks, argument
// errors, work on other threads, and the debug.debug console on redirected stdin/stderr.
#include "lvLibTest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Case = lvCase;

// Returns its single upvalue, so a script that calls cup gets "up". Being a C closure, its upvalue
// has no name: debug.getupvalue(cup, 1) yields an empty name and the value, which the upvalue
// cases expect as ",up".
int CUpvalue(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    return 1;
}

// Does nothing when called. Its use is to be a hook that was installed through lua_sethook rather
// than through debug.sethook, which gethook has to tell apart.
void NativeHook(lua_State*, lua_Debug*) {}

// Opens four libraries on top of the base fixture and adds two native globals, cup and ud. Scripts
// run within one test share the state and its globals, so a later Run can use what an earlier one
// stored, while locals end with their chunk. A hook or a type-wide metatable also outlives its
// script, which is why the scripts remove what they set.
class LuaDebugLib : public lvLibTest {
protected:
    void SetUp() override {
        // Comes first because the library openings and the pushes below work on the state in L.
        lvLibTest::SetUp();
        Open("_G", luaopen_base);
        Open(LUA_COLIBNAME, luaopen_coroutine);
        Open(LUA_STRLIBNAME, luaopen_string);
        Open(LUA_DBLIBNAME, luaopen_debug);
        // A native closure with one upvalue and a full userdata for the checks that need them.
        lua_pushstring(L, "up");
        // Takes the pushed string off the stack as upvalue 1 and leaves the closure there;
        // lua_setglobal then pops that, so SetUp leaves nothing behind on the stack.
        lua_pushcclosure(L, CUpvalue, 1);
        lua_setglobal(L, "cup");
        // A full userdata is needed because a user value can be attached to this kind only. The 8
        // bytes are neither written nor read here; the block matters just for its type and
        // identity.
        lua_newuserdata(L, 8);
        lua_setglobal(L, "ud");
    }
};


// Checks each name by its type and then the size of the table, so a missing function and an
// unlisted extra one both fail.
TEST_F(LuaDebugLib, RegistersEveryFunction) {
    const char* names[] = {"debug", "getuservalue", "gethook", "getinfo", "getlocal", "getregistry",
                           "getmetatable", "getupvalue", "upvaluejoin", "upvalueid", "setuservalue",
                           "sethook", "setlocal", "setmetatable", "setupvalue", "traceback"};
    for (const char* n : names) {
        std::string code = std::string("return type(debug.") + n + ")";
        EXPECT_EQ(Run(code.c_str()), "function") << n;
    }
    // 16 is the length of the names list above. A function added to the library needs an entry
    // there as well as a new count here.
    EXPECT_EQ(Run("local n = 0 for k in pairs(debug) do n = n + 1 end return n"), "16");
}

// Results are the returned values joined by commas, with nil spelled out and an empty string left
// empty: "nil,,0" means no hook, an empty mask and count 0. A failing script gives "ERR: " and its
// message. The mask comes back in the fixed order c, r, l with unknown letters dropped, so 'lrc'
// reads back as 'crl' and 'rx' as 'r'. Cases that keep a hook copy the three values into locals
// and remove it before returning, so that it does not run into the next case.
TEST_F(LuaDebugLib, HookMasksAndCounts) {
    static const Case cases[] = {
        {"return debug.gethook()", "nil,,0"},
        {"local f = function() end debug.sethook(f, 'crl', 5) local h, m, c = debug.gethook() debug.sethook()"
         " return h == f, m, c", "true,crl,5"},
        {"local f = function() end debug.sethook(f, 'lrc') local h, m, c = debug.gethook() debug.sethook()"
         " return h == f, m, c", "true,crl,0"},
        {"local f = function() end debug.sethook(f, 'rx') local h, m, c = debug.gethook() debug.sethook()"
         " return h == f, m, c", "true,r,0"},
        // An empty mask without count clears the hook.
        {"debug.sethook(function() end, '') return debug.gethook()", "nil,,0"},
        // A count alone keeps the hook; the mask string shows no letter for it.
        {"local f = function() end debug.sethook(f, '', 1000) local h, m, c = debug.gethook() debug.sethook()"
         " return h == f, m, c", "true,,1000"},
        {"debug.sethook(function() end, 'l', 3) debug.sethook() return debug.gethook()", "nil,,0"},
        {"debug.sethook(function() end, 'l', 3) debug.sethook(nil) return debug.gethook()", "nil,,0"},
        // Floats for the count are floored.
        {"local f = function() end debug.sethook(f, '', 7.9) local h, m, c = debug.gethook() debug.sethook()"
         " return c", "7"},
        {"debug.sethook(function() end, 5) return debug.gethook()", "nil,,0"},   // a number is a mask string
        {"debug.sethook(function() end)", "ERR: test:1: bad argument #2 to 'sethook' (string expected, got no value)"},
        {"debug.sethook(5, 'l')", "ERR: test:1: bad argument #1 to 'sethook' (function expected, got number)"},
        {"debug.sethook(print, 'l', 'x')", "ERR: test:1: bad argument #3 to 'sethook' (number expected, got string)"},
    };
    RunCases(cases);
}

TEST_F(LuaDebugLib, ScriptHookSeesEvents) {
    // The first case counts instructions. Each loop costs three loads, one FORPREP and one FORLOOP
    // per test, including the test that ends it: 1 to 3 makes 4 tests, so 8; 3 to 1 makes 1, so 5;
    // 10 down by 4 passes 10, 6, 2 and stops, so 8; 1.5 to 3 passes 1.5 and 2.5, so 7. That is 28,
    // and the closing debug.sethook() adds two lookups and the call, giving 31.
    static const Case cases[] = {
        // A count hook sees every numeric loop's first test as one instruction of its own, as
        // the stock interpreter runs it: loops that run, that do not, downwards and on floats.
        {"local n = 0\n"
         "debug.sethook(function() n = n + 1 end, '', 1)\n"
         "for i = 1, 3 do end\n"
         "for i = 3, 1 do end\n"
         "for i = 10, 1, -4 do end\n"
         "for i = 1.5, 3 do end\n"
         "debug.sethook()\n"
         "return n",
         "31"},
        {"local s = ''\n"
         "local function g() return 1 end\n"
         "debug.sethook(function(e, l) s = s .. e .. ',' end, 'cr')\n"
         "g()\n"
         "debug.sethook()\n"
         "return s",
         "return,call,return,call,"},
        {"local s = ''\n"
         "debug.sethook(function(e, l) s = s .. l .. ' ' end, 'l')\n"
         "local x = 1\n"
         "x = x + 1\n"
         "debug.sethook()\n"
         "return s",
         "3 4 5 "},
        {"local s = ''\n"
         "local function g() return 1 end\n"
         "local function t() return g() end\n"
         "debug.sethook(function(e) s = s .. e .. ',' end, 'c')\n"
         "t()\n"
         "debug.sethook()\n"
         "return s",
         "call,tail call,call,"},
        {"local s = ''\n"
         "local function h(e, l) s = s .. e .. (l and (':' .. l) or '') .. ',' end\n"
         "debug.sethook(h, 'crl')\n"
         "local x = 1\n"
         "debug.sethook()\n"
         "return s",
         "return,line:4,line:5,call,"},
        // Native functions called with return, line and count hooks set: every return is
        // seen, and the results (one, none, several kept to one) arrive as unhooked.
        {"local s = ''\n"
         "local up, sel = string.upper, select\n"
         "debug.sethook(function(e, l) s = s .. e .. (l and (':' .. l) or '') .. ',' end, 'rl')\n"
         "local a = up('x') .. sel('#', 1, 2)\n"
         "up('y')\n"
         "debug.sethook()\n"
         "return s .. a",
         "return,line:4,return,return,line:5,return,line:6,X2"},
        {"local n, sel = 0, select\n"
         "debug.sethook(function() n = n + 1 end, '', 1)\n"
         "local b = string.len('abcdefg') + sel('#', 1, 2, 3)\n"
         "debug.sethook()\n"
         "return n, b",
         "14,10"},
        // The same for a native iterator of a generic for.
        {"local s = ''\n"
         "debug.sethook(function(e, l) s = s .. e .. (l and (':' .. l) or '') .. ',' end, 'rl')\n"
         "for w in string.gmatch('ab', '%a') do s = s .. w .. ',' end\n"
         "debug.sethook()\n"
         "return s",
         "return,line:3,return,return,line:3,a,return,line:3,b,return,line:4,"},
        // A line hook runs on every pass of a loop body.
        {"local n = 0\n"
         "debug.sethook(function(e, l) if l == 4 then n = n + 1 end end, 'l')\n"
         "for i = 1, 3 do\n"
         "  local y = i\n"
         "end\n"
         "debug.sethook()\n"
         "return n",
         "3"},
        // A hook before every instruction leaves arithmetic and table access of every operand
        // form computing what they compute unhooked.
        {"local function work(f)\n"
         "  local t, s = {1, 2, 3, x = 1.5}, 0\n"
         "  for i = 1, 3 do s = s + t[i] * 2; t.x = t.x * f + i; t[i] = s - 1 end\n"
         "  return s, t.x, t[1], t[3]\n"
         "end\n"
         "local a, b, c, d = work(0.5)\n"
         "local n = 0\n"
         "debug.sethook(function() n = n + 1 end, '', 1)\n"
         "local e, f, g, h = work(0.5)\n"
         "debug.sethook()\n"
         "return a == e and b == f and c == g and d == h, n > 30, e, f, g, h",
         "true,true,12,4.4375,1,11"},
        // Count events carry no line.
        {"local n, bad = 0, 0\n"
         "debug.sethook(function(e, l) if e == 'count' and l == nil then n = n + 1 else bad = bad + 1 end end, '', 1)\n"
         "local x = 1\n"
         "x = x + 1\n"
         "debug.sethook()\n"
         "return n > 2, bad",
         "true,0"},
        // The hooked function is level 2 inside the hook; an error in the hook reaches the script.
        {"local function f() end\n"
         "debug.sethook(function(e) if debug.getinfo(2, 'f').func == f then error('boom', 0) end end, 'c')\n"
         "local ok, err = pcall(f)\n"
         "debug.sethook()\n"
         "return ok, err",
         "false,boom"},
        // While a hook runs, hooks are off: the hook's own calls are not reported.
        {"local n = 0\n"
         "local function g() end\n"
         "debug.sethook(function(e) n = n + 1 g() g() end, 'c')\n"
         "g()\n"
         "debug.sethook()\n"
         "return n",
         "2"},
        // A hook on the main thread does not fire in a coroutine, and one set on the coroutine
        // belongs to it alone.
        {"local main, inco = 0, 0\n"
         "debug.sethook(function() main = main + 1 end, 'l')\n"
         "local co = coroutine.create(function() local a = 1 local b = 2 end)\n"
         "local before = main\n"
         "coroutine.resume(co)\n"
         "local after = main\n"
         "debug.sethook()\n"
         "local co2 = coroutine.create(function() local a = 1\n local b = 2\n end)\n"
         "local f = function() inco = inco + 1 end\n"
         "debug.sethook(co2, f, 'l')\n"
         "local h1 = debug.gethook(co2)\n"
         "local h0 = debug.gethook()\n"
         "coroutine.resume(co2)\n"
         "return after - before, inco, h1 == f, h0",
         "2,3,true,nil"},
    };
    // In the coroutine case the difference 2 is made of the main chunk's own line events for the
    // resume and for reading main again; lines run inside co would raise it. The 3 counts the
    // lines of co2's body, the one with its end included.
    RunCases(cases);
}

// Script-to-script calls take a shortcut unless a call hook is set; the hook must see every
// call from the moment it is set, across stack growth and in threads made meanwhile, and stop
// seeing them once removed.
int g_recCalls = 0;
// Counts calls that the interpreter can name "rec". The name is derived from the calling
// instruction, so a function entered from C or by a tail call has none and is left out, as are
// coroutine.create and the other calls the script makes.
void CountRecCalls(lua_State* L, lua_Debug* ar) {
    // The null test has to precede strcmp, since lua_getinfo can succeed and still leave name
    // null, for example for the body of a coroutine started by resume.
    if (lua_getinfo(L, "n", ar) != 0 && ar->name != nullptr && std::strcmp(ar->name, "rec") == 0) g_recCalls++;
}

// Counts are exact, so one missed or doubled call fails. rec(300) makes 301 calls, for d from 300
// down to 0, and the removing sethook is the 302nd; rec(2000) afterwards must leave that number
// alone. With a return hook, rec(50) gives 51 returns plus that of the installing sethook, 52. In
// the last case just h and the sethook inside it are seen, so c is 2, while the sum 1 + 2 + 3 is
// 6.
TEST_F(LuaDebugLib, CallHookSeesEveryScriptCall) {
    static const Case cases[] = {
        // set two frames deep, then a recursion that grows the stack; the removing call counts
        {"local function rec(d) if d == 0 then return 0 end return 1 + rec(d - 1) end local n = 0"
         " local function f() debug.sethook(function() n = n + 1 end, 'c') local r = rec(300) debug.sethook() return r end"
         " local r = f() local n1 = n return r, n1, rec(2000), n",
         "300,302,2000,302"},
        // a return hook alone leaves calls on the shortcut and still sees every return
        {"local function rec(d) if d == 0 then return 0 end return 1 + rec(d - 1) end local m = 0"
         " debug.sethook(function() m = m + 1 end, 'r') local r = rec(50) debug.sethook() return r, m",
         "50,52"},
        // removed inside a callee: the callee's later calls and the caller's are not seen
        {"local c = 0 local function g(x) return x end local function h() debug.sethook() return g(1) + g(2) end"
         " debug.sethook(function() c = c + 1 end, 'c') return h() + g(3), c",
         "6,2"},
    };
    RunCases(cases);
    // A thread made while a native call hook is set inherits it.
    g_recCalls = 0;
    // Set from C on the main thread before the coroutine exists, because a new thread copies the
    // hook of the thread that creates it. The main chunk itself calls nothing named rec, so every
    // counted call comes from the coroutine.
    lua_sethook(L, CountRecCalls, LUA_MASKCALL, 0);
    // The parentheses in return (rec(40)) matter: they cut the result to one value and so rule out
    // a tail call. A tail call would leave the first rec without a name, and the count would be 40
    // instead of 41.
    EXPECT_EQ(Run("local function rec(d) if d == 0 then return 0 end return 1 + rec(d - 1) end"
                  " local co = coroutine.create(function() return (rec(40)) end) return coroutine.resume(co)"),
              "true,40");
    // Removes the hook from the main thread. The coroutine has its own copy, but it has finished
    // by now and is not resumed again.
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_EQ(g_recCalls, 41);
    EXPECT_EQ(Run("local function rec(d) if d == 0 then return 0 end return 1 + rec(d - 1) end return rec(40)"), "40");
    // Still 41: a recursion of the same depth on the main thread added nothing once the hook was
    // gone.
    EXPECT_EQ(g_recCalls, 41);
}

// A hook set from C has no script function to hand back, so gethook returns the text "external
// hook" in its place. The mask and count are still read from the thread, hence "cl" and 0.
TEST_F(LuaDebugLib, ExternalHookIsReportedAsSuch) {
    lua_sethook(L, NativeHook, LUA_MASKCALL | LUA_MASKLINE, 0);
    EXPECT_EQ(Run("return debug.gethook()"), "external hook,cl,0");
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_EQ(Run("return debug.gethook()"), "nil,,0");
}

// The scripts build on one another in the same state: the first expects no hook table, the second
// creates it, and the later ones look it up again. Their order must stay as it is, and a sethook
// call placed before the first check would break it.
TEST_F(LuaDebugLib, HookTableHasWeakThreadKeys) {
    // Prepended to each script here. It finds the table by its shape, a userdata key whose value
    // is a table that is its own metatable, and returns the key too, so that scripts can overwrite
    // the registry slot.
    const char* findTable =
        "local function hooktable()\n"
        "  for k, v in pairs(debug.getregistry()) do\n"
        "    if type(k) == 'userdata' and type(v) == 'table' and getmetatable(v) == v then return k, v end\n"
        "  end\n"
        "end\n";
    // No hook table before the first sethook, which creates it even when it removes a hook.
    EXPECT_EQ(Run((std::string(findTable) + "return hooktable() == nil").c_str()), "true");
    // Calling sethook without arguments still creates the table. Its __mode of "k" takes effect
    // because the table is its own metatable, and the running thread has no entry since no hook
    // was given.
    EXPECT_EQ(Run((std::string(findTable) + "debug.sethook() local k, t = hooktable() return t.__mode, t[coroutine.running()]").c_str()),
              "k,nil");
    // Before the collection co is the one thread with an entry. Dropping the last strong reference
    // and running a full collection must remove it; with strong keys the table would keep the
    // coroutine alive and the second count would stay 1.
    EXPECT_EQ(Run((std::string(findTable) +
                   "local co = coroutine.create(function() end)\n"
                   "local function count(t) local n = 0 for k in pairs(t) do if type(k) == 'thread' then n = n + 1 end end return n end\n"
                   "debug.sethook(co, function() end, 'l')\n"
                   "local k, t = hooktable()\n"
                   "local before = count(t)\n"
                   "co = nil\n"
                   "collectgarbage()\n"
                   "return before, count(t)").c_str()),
              "1,0");
    // Something else stored under the key is replaced rather than indexed.
    EXPECT_EQ(Run((std::string(findTable) +
                   "local k = hooktable()\n"
                   "debug.getregistry()[k] = 5\n"
                   "local n = 0\n"
                   "debug.sethook(function() n = n + 1 end, 'l')\n"
                   "local x = 1\n"
                   "debug.sethook()\n"
                   "return n > 0, type(debug.getregistry()[k])").c_str()),
              "true,table");
    // The function is stored in the registry table but the mask in the thread. With the table gone
    // gethook finds no function, yet still reports "l", and the line events up to the removal have
    // nothing to call.
    EXPECT_EQ(Run((std::string(findTable) +
                   "local k = hooktable()\n"
                   "debug.sethook(function() end, 'l')\n"
                   "debug.getregistry()[k] = nil\n"
                   "local h, m = debug.gethook()\n"
                   "debug.sethook()\n"
                   "return h, m").c_str()),
              "nil,l");
}

// A function passed by value is not running, so currentline is -1, namewhat is empty and name is
// nil; activelines is nil too because the default options leave out 'L'. Cases that ask for a name
// store the call's result in a local first: return foo() would be a tail call, which loses the
// name. Active lines "2 3 4" include the line of the end, where the implicit final return sits.
TEST_F(LuaDebugLib, GetinfoFields) {
    static const Case cases[] = {
        {"local function f(a, b, ...)\n"
         "  return 1\n"
         "end\n"
         "local i = debug.getinfo(f)\n"
         "return i.what, i.source, i.short_src, i.linedefined, i.lastlinedefined, i.nparams, i.isvararg,"
         " i.nups, i.func == f, i.currentline, i.activelines, i.namewhat, i.name, i.istailcall",
         "Lua,=test,test,1,3,2,true,0,true,-1,nil,,nil,false"},
        {"local i = debug.getinfo(print)\n"
         "return i.what, i.source, i.short_src, i.linedefined, i.lastlinedefined, i.currentline, i.nups,"
         " i.nparams, i.isvararg",
         "C,=[C],[C],-1,-1,-1,0,0,true"},
        {"local i = debug.getinfo(cup, 'u') return i.nups, i.source", "1,nil"},
        {"local x = 1\nlocal function f() return x end\nreturn debug.getinfo(f, 'u').nups", "1"},
        {"local i = debug.getinfo(1, 'S') return i.what, i.linedefined", "main,0"},
        {"\n\nreturn debug.getinfo(1, 'l').currentline", "3"},
        {"\n\nreturn debug.getinfo(1.9, 'l').currentline", "3"},
        {"local function foo() return debug.getinfo(1, 'n') end\nlocal t = foo() return t.name, t.namewhat", "foo,local"},
        {"function gfoo() return debug.getinfo(1, 'n') end\nlocal t = gfoo() return t.name, t.namewhat", "gfoo,global"},
        {"local o = {} function o:m() return debug.getinfo(1, 'n') end\nlocal t = o:m() return t.name, t.namewhat", "m,method"},
        {"local function g() return debug.getinfo(1, 't').istailcall end\nlocal function f() return g() end\nreturn f()", "true"},
        {"local function f()\n"
         "  local x = 1\n"
         "  return x\n"
         "end\n"
         "local L = debug.getinfo(f, 'L').activelines\n"
         "local s = ''\n"
         "for i = 0, 10 do if L[i] then s = s .. i .. ' ' end end\n"
         "return s",
         "2 3 4 "},
        {"return debug.getinfo(print, 'L').activelines", "nil"},
        {"local function f() return debug.getinfo(2, 'f').func end\nlocal function g() return f() == g end\nreturn g()", "true"},
        {"return debug.getinfo(100)", "nil"},
        {"return debug.getinfo(-1)", "nil"},
        {"return debug.getinfo(4294967297)", "nil"},   // not level 1 by wrap-around
        {"return debug.getinfo(0, 'n').name", "getinfo"},
    };
    RunCases(cases);
}

// Option letters are checked as a whole, so one bad letter after good ones still fails, as in
// 'Sx'. A leading thread argument shifts the reported position by one: the same error is #2
// without it and #3 with it. An empty option string is valid and gives a table without fields.
TEST_F(LuaDebugLib, GetinfoArgumentErrors) {
    static const Case cases[] = {
        {"debug.getinfo(1, 'x')", "ERR: test:1: bad argument #2 to 'getinfo' (invalid option)"},
        {"debug.getinfo(1, 'Sx')", "ERR: test:1: bad argument #2 to 'getinfo' (invalid option)"},
        {"debug.getinfo(print, 'lq')", "ERR: test:1: bad argument #2 to 'getinfo' (invalid option)"},
        // The caller may not smuggle in the "function on the stack top" form.
        {"debug.getinfo(1, '>S')", "ERR: test:1: bad argument #2 to 'getinfo' (invalid option)"},
        {"debug.getinfo(print, '>S')", "ERR: test:1: bad argument #2 to 'getinfo' (invalid option)"},
        {"local co = coroutine.create(print) debug.getinfo(co, 0, 'z')",
         "ERR: test:1: bad argument #3 to 'getinfo' (invalid option)"},
        {"debug.getinfo(1, {})", "ERR: test:1: bad argument #2 to 'getinfo' (string expected, got table)"},
        {"debug.getinfo('x')", "ERR: test:1: bad argument #1 to 'getinfo' (number expected, got string)"},
        {"debug.getinfo()", "ERR: test:1: bad argument #1 to 'getinfo' (number expected, got no value)"},
        {"return debug.getinfo(1, '').what", "nil"},
    };
    RunCases(cases);
}

// Given a function instead of a level, getlocal returns parameter names without values, and nil
// for a native function. Negative indices count the extra arguments: in f(7, 8) index -1 is 7, and
// -3 is past the end. Where level 2 must be the caller, the inner call is not returned directly,
// since a tail call would replace that frame. In the 'changed' case local 2 of the main chunk is
// q, because f itself is local 1.
TEST_F(LuaDebugLib, LocalsReadAndWrite) {
    static const Case cases[] = {
        {"return debug.getlocal(print, 1)", "nil"},
        {"return debug.getlocal(function(a, b) end, 2)", "b"},
        {"return debug.getlocal(function(a, b) end, 3)", "nil"},
        {"local a, b = 10, 20 return debug.getlocal(1, 2)", "b,20"},
        {"local a, b = 10, 20 return debug.getlocal(1, 2.5)", "b,20"},
        {"local a = 10 return debug.getlocal(1, 50)", "nil"},
        {"local a = 10 return debug.getlocal(1, 4294967297)", "nil"},
        {"local function f(...) return debug.getlocal(1, -1) end return f(7, 8)", "(*vararg),7"},
        {"local function f(...) return debug.getlocal(1, -3) end return f(7, 8)", "nil"},
        {"local function f(p) local function g() return debug.getlocal(2, 1) end local n, v = g() return n, v end return f('v')",
         "p,v"},
        {"debug.getlocal(50, 1)", "ERR: test:1: bad argument #1 to 'getlocal' (level out of range)"},
        {"debug.getlocal(1)", "ERR: test:1: bad argument #2 to 'getlocal' (number expected, got no value)"},
        {"debug.getlocal({}, 1)", "ERR: test:1: bad argument #1 to 'getlocal' (number expected, got table)"},
        {"local a = 1 local n = debug.setlocal(1, 1, 42) return n, a", "a,42"},
        {"local a = 1 return debug.setlocal(1, 7, 42), a", "nil,1"},
        {"local function f(x) debug.setlocal(2, 2, 'changed') end local q = 'orig' f() return q", "changed"},
        // Tail calls replaced both callers' frames: there is no level 2.
        {"local function f(p) local function g() return debug.getlocal(2, 1) end return g() end return f('v')",
         "ERR: test:1: bad argument #1 to 'getlocal' (level out of range)"},
        {"debug.setlocal(50, 1, 1)", "ERR: test:1: bad argument #1 to 'setlocal' (level out of range)"},
        {"debug.setlocal(1, 1)", "ERR: test:1: bad argument #3 to 'setlocal' (value expected)"},
        {"debug.setlocal(1, 'x', 1)", "ERR: test:1: bad argument #2 to 'setlocal' (number expected, got string)"},
    };
    RunCases(cases);
}

// An index out of range gives no values at all from getupvalue and setupvalue, so the expected
// text is "" and not "nil", whereas upvalueid and upvaluejoin raise an error for it. Writing
// through setupvalue changes the variable itself, so f() and x both read 9. After the join f
// shares y's variable: it returns 30 while x keeps its 1.
TEST_F(LuaDebugLib, UpvalueFunctions) {
    static const Case cases[] = {
        {"local x = 5 local function f() return x end return debug.getupvalue(f, 1)", "x,5"},
        {"local x = 5 local function f() return x end return debug.getupvalue(f, 2)", ""},
        {"local x = 5 local function f() return x end return debug.getupvalue(f, 4294967297)", ""},
        {"return debug.getupvalue(cup, 1)", ",up"},
        {"local x = 5 local function f() return x end local n = debug.setupvalue(f, 1, 9) return n, f(), x", "x,9,9"},
        {"local x = 5 local function f() return x end return debug.setupvalue(f, 3, 9)", ""},
        {"local x = 5 local function f() return x end return debug.setupvalue(f, 1)",
         "ERR: test:1: bad argument #3 to 'setupvalue' (value expected)"},
        {"return debug.getupvalue(1, 1)", "ERR: test:1: bad argument #1 to 'getupvalue' (function expected, got number)"},
        {"return debug.getupvalue(print)", "ERR: test:1: bad argument #2 to 'getupvalue' (number expected, got no value)"},
        // Shared variables share an id; distinct ones do not.
        {"local x, y = 1, 2\n"
         "local function f() return x end\n"
         "local function g() return x + y end\n"
         "return debug.upvalueid(f, 1) == debug.upvalueid(g, 1), debug.upvalueid(f, 1) == debug.upvalueid(g, 2),"
         " type(debug.upvalueid(f, 1))",
         "true,false,userdata"},
        {"return type(debug.upvalueid(cup, 1))", "userdata"},
        {"local function f() end return debug.upvalueid(f, 1)",
         "ERR: test:1: bad argument #2 to 'upvalueid' (invalid upvalue index)"},
        {"return debug.upvalueid(print, 1)", "ERR: test:1: bad argument #2 to 'upvalueid' (invalid upvalue index)"},
        {"return debug.upvalueid({}, 1)", "ERR: test:1: bad argument #1 to 'upvalueid' (function expected, got table)"},
        {"local x, y = 1, 2\n"
         "local function f() return x end\n"
         "local function g() return y end\n"
         "debug.upvaluejoin(f, 1, g, 1)\n"
         "y = 30\n"
         "return f(), x, debug.upvalueid(f, 1) == debug.upvalueid(g, 1)",
         "30,1,true"},
        {"local x = 1 local function f() return x end debug.upvaluejoin(f, 2, f, 1)",
         "ERR: test:1: bad argument #2 to 'upvaluejoin' (invalid upvalue index)"},
        {"local x = 1 local function f() return x end debug.upvaluejoin(f, 1, f, 3)",
         "ERR: test:1: bad argument #4 to 'upvaluejoin' (invalid upvalue index)"},
        {"local x = 1 local function f() return x end debug.upvaluejoin(f, 1, 5, 1)",
         "ERR: test:1: bad argument #3 to 'upvaluejoin' (function expected, got number)"},
        {"local x = 1 local function f() return x end debug.upvaluejoin(cup, 1, f, 1)",
         "ERR: test:1: bad argument #1 to 'upvaluejoin' (Lua function expected)"},
        {"local x = 1 local function f() return x end debug.upvaluejoin(f, 1, cup, 1)",
         "ERR: test:1: bad argument #3 to 'upvaluejoin' (Lua function expected)"},
    };
    RunCases(cases);
}

// The default start level differs: 1 on the running thread, which skips traceback itself, and 0 on
// another thread, so traceback(co) begins with coroutine.yield while level 1 begins with the
// script function. A message that is neither string, number nor nil comes back unchanged, without
// a trace. Levels with no frame give the bare header; 4294967296 is 2^32, which would turn into
// level 0 if cut to 32 bits.
TEST_F(LuaDebugLib, Tracebacks) {
    static const Case cases[] = {
        {"return debug.traceback('hi')", "hi\nstack traceback:\n\ttest:1: in main chunk"},
        {"return debug.traceback(12)", "12\nstack traceback:\n\ttest:1: in main chunk"},
        {"return debug.traceback()", "stack traceback:\n\ttest:1: in main chunk"},
        {"return debug.traceback(nil, 1)", "stack traceback:\n\ttest:1: in main chunk"},
        {"return debug.traceback('hi', 0)", "hi\nstack traceback:\n\t[C]: in function 'debug.traceback'\n\ttest:1: in main chunk"},
        {"return debug.traceback('hi', 2)", "hi\nstack traceback:"},
        {"return debug.traceback('hi', -3)", "hi\nstack traceback:"},
        {"return debug.traceback('hi', 4294967296)", "hi\nstack traceback:"},
        {"local function f()\n  return debug.traceback('x')\nend\nreturn f()",
         "x\nstack traceback:\n\ttest:2: in function <test:1>\n\t(...tail calls...)"},
        {"local function f()\n  return debug.traceback('x')\nend\nlocal r = f()\nreturn r",
         "x\nstack traceback:\n\ttest:2: in local 'f'\n\ttest:4: in main chunk"},
        {"local t = {} return debug.traceback(t) == t", "true"},
        {"local t = {} return debug.traceback(t, 'ignored') == t", "true"},
        {"return debug.traceback(true)", "true"},
        {"local co = coroutine.create(function(a)\n"
         "  local b = a + 1\n"
         "  coroutine.yield(b)\n"
         "end)\n"
         "coroutine.resume(co, 1)\n"
         "return debug.traceback(co, 'm', 1), debug.traceback(co)",
         "m\nstack traceback:\n\ttest:3: in function <test:1>,"
         "stack traceback:\n\t[C]: in function 'coroutine.yield'\n\ttest:3: in function <test:1>"},
        {"local co = coroutine.create(function() coroutine.yield() end)\n"
         "coroutine.resume(co)\n"
         "local t = {} return debug.traceback(co, t) == t",
         "true"},
        {"local co = coroutine.create(print) return debug.traceback(co)", "stack traceback:"},
    };
    RunCases(cases);
}

// debug.getmetatable looks past the __metatable field, so the locked table still shows tag 7.
// Numbers share one metatable: setting it through 10 makes (5).x give "x5", and the same script
// takes it off again so that later cases see plain numbers. A missing second argument to
// setmetatable is an error, not a nil.
TEST_F(LuaDebugLib, MetatablesRegistryAndUserValues) {
    static const Case cases[] = {
        {"return type(debug.getregistry())", "table"},
        {"local t = setmetatable({}, {__metatable = 'locked', tag = 7}) return debug.getmetatable(t).tag", "7"},
        {"return debug.getmetatable(1)", "nil"},
        {"debug.getmetatable()", "ERR: test:1: bad argument #1 to 'getmetatable' (value expected)"},
        {"local t = {} local mt = {__index = function() return 'dflt' end}\n"
         "local r = debug.setmetatable(t, mt) return r == t, t.anything",
         "true,dflt"},
        // Metatables of basic types, then removed again.
        {"debug.setmetatable(10, {__index = function(n, k) return k .. n end})\n"
         "local v = (5).x\n"
         "debug.setmetatable(10, nil)\n"
         "return v, debug.getmetatable(3)",
         "x5,nil"},
        {"debug.setmetatable({}, 5)", "ERR: test:1: bad argument #2 to 'setmetatable' (nil or table expected)"},
        {"debug.setmetatable({})", "ERR: test:1: bad argument #2 to 'setmetatable' (nil or table expected)"},
        {"return debug.getuservalue({})", "nil"},
        {"return debug.getuservalue()", "nil"},
        {"local x = 1 local function f() return x end return debug.getuservalue(debug.upvalueid(f, 1))", "nil"},
        {"local t = {} local r = debug.setuservalue(ud, t) return r == ud, debug.getuservalue(ud) == t", "true,true"},
        {"debug.setuservalue({}, 1)", "ERR: test:1: bad argument #1 to 'setuservalue' (userdata expected, got table)"},
        {"debug.setuservalue(ud)", "ERR: test:1: bad argument #2 to 'setuservalue' (value expected)"},
    };
    RunCases(cases);
}

// Operations on a suspended coroutine see its frames and leave its stack as it was.
TEST_F(LuaDebugLib, OtherThreadStaysIntact) {
    ASSERT_EQ(Run("co = coroutine.create(function(a)\n"
                  "  local b = a + 1\n"
                  "  local r1, r2 = coroutine.yield(b)\n"
                  "  return b, r1, r2\n"
                  "end)\n"
                  "return coroutine.resume(co, 1)"),
              "true,2");
    ASSERT_EQ(lua_getglobal(L, "co"), LUA_TTHREAD);
    // The pointer stays valid after the pop because the global co keeps the thread from being
    // collected.
    lua_State* co = lua_tothread(L, -1);
    lua_pop(L, 1);
    // Baseline for the checks below. Functions working on another thread pass values over its
    // stack, so each path, including those that find no local or raise an error, has to leave the
    // height at this value.
    int top = lua_gettop(co);
    static const Case cases[] = {
        {"local i = debug.getinfo(co, 1, 'Slf') return i.currentline, i.what, type(i.func)", "3,Lua,function"},
        {"local i = debug.getinfo(co, 1, 'fL') return type(i.func), i.activelines[4]", "function,true"},
        {"local i = debug.getinfo(co, 1, 'L') return i.activelines[2]", "true"},
        {"return debug.getinfo(co, 1, 'Lz')", "ERR: test:1: bad argument #3 to 'getinfo' (invalid option)"},
        {"return debug.getinfo(co, print, 'fS').what", "C"},
        {"return debug.getinfo(co, 9)", "nil"},
        {"return debug.getlocal(co, 1, 1)", "a,1"},
        {"return debug.getlocal(co, 1, 2)", "b,2"},
        {"return debug.getlocal(co, 1, 40)", "nil"},
        {"return debug.getlocal(co, 9, 1)", "ERR: test:1: bad argument #2 to 'getlocal' (level out of range)"},
        {"return debug.setlocal(co, 1, 40, 'lost')", "nil"},
        {"return debug.setlocal(co, 9, 1, 'lost')", "ERR: test:1: bad argument #2 to 'setlocal' (level out of range)"},
        {"return debug.gethook(co)", "nil,,0"},
        {"debug.sethook(co, function() end, 'l') local h, m = debug.gethook(co) debug.sethook(co) return type(h), m",
         "function,l"},
        {"return debug.traceback(co, 'm', 1)", "m\nstack traceback:\n\ttest:3: in function <test:1>"},
    };
    RunCases(cases);
    EXPECT_EQ(lua_gettop(co), top);
    // Local 2 is b, so this replaces 2 by 40 in the suspended frame.
    EXPECT_EQ(Run("return debug.setlocal(co, 1, 2, 40)"), "b");
    EXPECT_EQ(lua_gettop(co), top);
    // The resume proves more than the height does: b returns as 40, so the write reached the live
    // variable, and 'x' and 'y' arrive as the results of yield with no stray value among them.
    EXPECT_EQ(Run("return coroutine.resume(co, 'x', 'y')"), "true,40,x,y");
}

// Every function with every combination of awkward arguments, directly and on other threads:
// errors are fine, crashes and values left on a coroutine's stack are not.
TEST_F(LuaDebugLib, ArgumentMatrixNeverBreaksState) {
    // This coroutine serves as a target in the matrix and must stay suspended throughout, so that
    // there is a live frame to inspect and write to.
    ASSERT_EQ(Run("co = coroutine.create(function(a) local b = a coroutine.yield(b) return b end)\n"
                  "return coroutine.resume(co, 1)"),
              "true,1");
    ASSERT_EQ(lua_getglobal(L, "co"), LUA_TTHREAD);
    lua_State* co = lua_tothread(L, -1);
    lua_pop(L, 1);
    int coTop = lua_gettop(co);
    int top = lua_gettop(L);
    // Each of the 15 names is tried with 16^3 triples, once directly and once behind each of three
    // first arguments: 15 * 4 * 4096 = 245760. The function debug is left out, as it would wait
    // for standard input. n is written out because vals starts with nil, which makes its length
    // operator unreliable. Hooks are removed after each sethook try and type-wide metatables after
    // each name; otherwise they would act on the script's own later calls, strings and numbers.
    EXPECT_EQ(Run("local nop = function() end\n"
                  "local u = 1\n"
                  "local clu = function() return u end\n"
                  "local dead = coroutine.create(nop) coroutine.resume(dead)\n"
                  "local main = coroutine.running()\n"
                  "local tbl = {}\n"
                  "local vals = {nil, 0, 1, -1, 1.5, 4294967297, 1e308 * 10, 'flnStuL', '>x',\n"
                  "              tbl, type, clu, cup, dead, ud, debug.upvalueid(clu, 1)}\n"
                  "local n = 16\n"
                  "local firsts = {co, main, clu}\n"
                  "local names = {'getuservalue', 'gethook', 'getinfo', 'getlocal', 'getregistry', 'getmetatable',\n"
                  "  'getupvalue', 'upvaluejoin', 'upvalueid', 'setuservalue', 'sethook', 'setlocal', 'setmetatable',\n"
                  "  'setupvalue', 'traceback'}\n"
                  "local calls, fails = 0, 0\n"
                  "for _, name in pairs(names) do\n"
                  "  local f = debug[name]\n"
                  "  local function try(...)\n"
                  "    local ok = pcall(f, ...)\n"
                  "    if ok ~= true then fails = fails + 1 end\n"
                  "    calls = calls + 1\n"
                  "    if name == 'sethook' then debug.sethook() debug.sethook(co) end\n"
                  "  end\n"
                  "  for i = 1, n do for j = 1, n do for k = 1, n do try(vals[i], vals[j], vals[k]) end end end\n"
                  "  for t = 1, 3 do for i = 1, n do for j = 1, n do for k = 1, n do\n"
                  "    try(firsts[t], vals[i], vals[j], vals[k])\n"
                  "  end end end end\n"
                  "  debug.setmetatable(nil, nil) debug.setmetatable(0, nil) debug.setmetatable('', nil)\n"
                  "  debug.setmetatable(print, nil) debug.setmetatable(true, nil) debug.setmetatable(co, nil)\n"
                  "end\n"
                  "return calls, fails > 0"),
              "245760,true");
    lvTestTakeOutput();
    // Heights are compared for both threads after all the calls, and the status below shows that
    // none of them resumed or ended the coroutine. Its locals are not checked, since setlocal may
    // have overwritten them.
    EXPECT_EQ(lua_gettop(co), coTop);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(Run("return coroutine.status(co)"), "suspended");
}

// ---- the console -------------------------------------------------------------------------------

// Moves a descriptor off 0..2, which may be free when the runner started us without them.
int AboveStdio(int fd) {
    // Negative values pass through, so that the caller's check sees the failed open.
    if (fd < 0 || fd > 2) return fd;
    // Yields the lowest free descriptor from 3 upwards. Without the move, a runner started without
    // stdin could get 0 from mkstemp; dup2(in, 0) would then change nothing and the close(in)
    // after it would shut the new standard input.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// Feeds `input` as standard input and collects standard error while alive.
class StdioRedirect {
public:
    // Swaps descriptors 0 and 2 underneath the C streams, so code using stdin and stderr needs no
    // change. The real streams come back through Finish, which must be called once for each
    // object, before the next one is made.
    explicit StdioRedirect(const std::string& input) {
        char inName[] = "/tmp/lvDebugLibIn-XXXXXX";
        int in = AboveStdio(mkstemp(inName));
        EXPECT_GE(in, 0);
        // With the name gone the file lives as long as a descriptor refers to it, so nothing is
        // left on disk even if the test aborts.
        unlink(inName);
        EXPECT_EQ(write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        // Writing left the offset at the end, and dup2 shares the offset; without the rewind stdin
        // would report end of file at once.
        lseek(in, 0, SEEK_SET);
        char errName[] = "/tmp/lvDebugLibErr-XXXXXX";
        errFd_ = AboveStdio(mkstemp(errName));
        EXPECT_GE(errFd_, 0);
        unlink(errName);
        // Text written earlier and still buffered must go to the real stderr before descriptor 2
        // changes.
        std::fflush(stderr);
        // The copies go to 3 or above, clear of the standard numbers. If a descriptor was not
        // open, fcntl fails and the saved value is -1, which Restore understands.
        savedIn_ = fcntl(0, F_DUPFD_CLOEXEC, 3);
        savedErr_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
        dup2(in, 0);
        // Descriptor 0 now refers to the same open file, so this one is no longer needed.
        close(in);
        dup2(errFd_, 2);
        // An end-of-file mark left on stdin by an earlier case would otherwise make the next read
        // fail even though new data is there.
        std::clearerr(stdin);
    }
    // Restores the streams and returns what went to standard error.
    std::string Finish() {
        // A console that stops at cont leaves input behind: for "a = 1\ncont\na = 2\n" the last
        // line can already sit in the stdio buffer, where swapping the descriptor does not reach
        // it, and the next case would run it as a command.
        while (std::fgetc(stdin) != EOF) {   // leave nothing buffered for the next user of stdin
        }
        // Reading to the end has just set the end-of-file mark, so it is cleared for whoever reads
        // stdin next.
        std::clearerr(stdin);
        // Has to happen before the restore, so that buffered text lands in the file and not on the
        // real stderr.
        std::fflush(stderr);
        Restore(savedIn_, 0);
        Restore(savedErr_, 2);
        std::string out;
        char buf[512];
        off_t pos = 0;
        for (;;) {
            // errFd_ shares its offset with the former descriptor 2, which stands at the end after
            // the writes. Reading at an explicit position ignores that offset; 0 at the end of the
            // file, or -1 on failure, ends the loop.
            ssize_t n = pread(errFd_, buf, sizeof buf, pos);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
            pos += n;
        }
        close(errFd_);
        return out;
    }

private:
    // Puts a descriptor back as the constructor found it: a saved copy is duplicated onto fd and
    // released, and -1 means fd was closed, so it is closed again.
    static void Restore(int saved, int fd) {
        if (saved >= 0) {
            dup2(saved, fd);
            close(saved);
        } else {
            close(fd);   // it was closed before
        }
    }
    int savedIn_ = -1;
    int savedErr_ = -1;
    // Kept apart from descriptor 2 so that the collected text can still be read after stderr has
    // been restored.
    int errFd_ = -1;
};

// One console session. stderrText holds prompts and messages in the order written, since the
// console sends both to standard error.
struct ConsoleCase {
    std::string input;
    const char* after;      // script run after the console returned
    const char* expected;   // its result
    std::string stderrText;
};

// A prompt is printed before each read, including the read that meets the end of input: two
// commands give three prompts, while cont ends the session without a further one. The word counts
// only as a full line; "cont" without a newline is compiled as a chunk and fails near <eof>. An
// error value that is neither string nor number is shown as (null).
TEST_F(LuaDebugLib, ConsoleRunsCommandsUntilContOrEnd) {
    const std::string p = "lua_debug> ";
    // 260 blanks ahead of the assignment push it beyond the first piece. That piece is just
    // blanks, which compile to an empty chunk, and the second sets q; with the prompt at the end
    // of input this makes three.
    const std::string longLine = std::string(260, ' ') + "q = 1\n";
    const ConsoleCase cases[] = {
        {"", "return 'back'", "back", p},
        {"x = 1\ny = x + 1\n", "return x, y", "1,2", p + p + p},
        {"a = 1\ncont\na = 2\n", "return a", "1", p + p},
        {"b = 1\ncont", "return b", "1", p + p + "(debug command):1: syntax error near <eof>\n" + p},
        {"error('bad')\n", "return 1", "1", p + "(debug command):1: bad\n" + p},
        {"error(42, 0)\n", "return 1", "1", p + "42\n" + p},
        {"error(true)\n", "return 1", "1", p + "(null)\n" + p},
        {"error({})\n", "return 1", "1", p + "(null)\n" + p},
        {"x = = 1\n", "return 1", "1", p + "(debug command):1: unexpected symbol near '='\n" + p},
        {"return 1, 2, 3\nc = 3\n", "return c", "3", p + p + p},
        // Commands are text; a precompiled chunk is refused.
        {"\x1bLua\n", "return 1", "1",
         p + "attempt to load a binary chunk (mode is 't')\n" + p},
        // A line longer than the buffer is read and run in pieces.
        {longLine, "return q", "1", p + p + p},
    };
    for (const ConsoleCase& c : cases) {
        // All cases share one state, so the names they set are cleared first; otherwise a value
        // left by an earlier session could satisfy the check of a later one whose command did not
        // run.
        lvTestRun(L, "x, y, a, b, c, q = nil");
        StdioRedirect io(c.input);
        std::string r = Run("debug.debug()");
        // Restores the streams before the checks and before the next script, so that both run with
        // the real ones.
        std::string err = io.Finish();
        // debug.debug returns no values, so an empty result also shows that errors inside the
        // console stayed there and did not reach the calling script.
        EXPECT_EQ(r, "") << c.input;
        EXPECT_EQ(err, c.stderrText) << c.input;
        EXPECT_EQ(Run(c.after), c.expected) << c.input;
    }
}

}  // namespace
