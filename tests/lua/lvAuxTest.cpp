// The auxiliary library: argument checks and their messages, buffers, references, loading
// and tracebacks.
#include "lvTestLib.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Gives every test its own Lua state, opened on an allocator that counts what is live. No state
// carries over, so names such as "ci" or "Thing" have to be registered again in each test that
// uses them.
class LuaAux : public ::testing::Test {
protected:
    void SetUp() override {
        L = lvTestOpen(&alloc);
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        lua_close(L);
        // Checked only after lua_close, which must have returned every block; a nonzero count
        // means the library leaked memory during the test. The counter is a fixture member, so it
        // outlives the state.
        EXPECT_EQ(alloc.live, 0u);
    }
    void Register(const char* name, lua_CFunction f) { lua_register(L, name, f); }
    // Results come back as one comma-separated string, and a raised error as its message behind
    // "ERR: ". The chunk is named test, hence the "test:1:" positions in the expected texts.
    std::string Run(const char* code) { return lvTestRun(L, code); }
    lvTestAlloc alloc;
    lua_State* L = nullptr;
};

// This and the next functions are thin wrappers that make one luaL_ check callable from Lua. A
// failed check raises an error and does not return, so the push happens only for accepted
// arguments.
int CheckInt(lua_State* L) { lua_pushinteger(L, luaL_checkinteger(L, 1)); return 1; }
int OptInt(lua_State* L) { lua_pushinteger(L, luaL_optinteger(L, 1, -7)); return 1; }
int CheckNum(lua_State* L) { lua_pushnumber(L, luaL_checknumber(L, 1)); return 1; }
int OptNum(lua_State* L) { lua_pushnumber(L, luaL_optnumber(L, 1, 0.25)); return 1; }
// Index -1 names the last argument as long as nothing has been pushed. The check runs before the
// push, so cl(5, '7') reads '7' and gives 7.
int CheckLastInt(lua_State* L) { lua_pushinteger(L, luaL_checkinteger(L, -1)); return 1; }
int CheckStr(lua_State* L) {
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    // The cast matters: lua_pushfstring is variadic and %d takes an int, while l is a size_t. For
    // the number 12 the check yields the text "12", giving "12/2".
    lua_pushfstring(L, "%s/%d", s, static_cast<int>(l));
    return 1;
}
int OptStr(lua_State* L) { lua_pushstring(L, luaL_optstring(L, 1, "dflt")); return 1; }
// An explicit nil passes and only a missing argument fails, unlike the optional checks above,
// which treat both alike.
int CheckAny(lua_State* L) { luaL_checkany(L, 1); return 0; }
int CheckTable(lua_State* L) { luaL_checktype(L, 1, LUA_TTABLE); return 0; }
int CheckOpt(lua_State* L) {
    // The list must end in nullptr, since luaL_checkoption walks it until then. The result is the
    // index: co('alpha') gives 0, and co() falls back to "beta" and gives 1.
    static const char* const opts[] = {"alpha", "beta", nullptr};
    lua_pushinteger(L, luaL_checkoption(L, 1, "beta", opts));
    return 1;
}
int CheckUd(lua_State* L) { luaL_checkudata(L, 1, "Thing"); lua_pushliteral(L, "ok"); return 1; }
int NewThing(lua_State* L) {
    lua_newuserdata(L, 4);
    // Attaches whatever the registry holds under "Thing", so luaL_newmetatable must have run first
    // for CheckUd to recognise the value.
    luaL_setmetatable(L, "Thing");
    return 1;
}
int SecondArg(lua_State* L) { luaL_checkinteger(L, 2); return 0; }
// luaL_tolstring pushes the converted string and leaves the argument alone, so returning 1 hands
// back that new value. The nullptr says the length is not wanted.
int ToStr(lua_State* L) { luaL_tolstring(L, 1, nullptr); return 1; }
int Len(lua_State* L) { lua_pushinteger(L, luaL_len(L, 1)); return 1; }

TEST_F(LuaAux, ArgumentChecksAndMessages) {
    Register("ci", CheckInt);
    Register("oi", OptInt);
    Register("cn", CheckNum);
    Register("on", OptNum);
    Register("cl", CheckLastInt);
    Register("cs", CheckStr);
    Register("os", OptStr);
    Register("ca", CheckAny);
    Register("ct", CheckTable);
    Register("co", CheckOpt);
    Register("cu", CheckUd);
    Register("newthing", NewThing);
    Register("tostr", ToStr);
    Register("len", Len);
    // Creates the registry entry that CheckUd and NewThing look up. The table stays alive there,
    // so the stack copy can be popped.
    luaL_newmetatable(L, "Thing");
    lua_pop(L, 1);
    struct Case { const char* code; const char* want; };
    // Integer checks round floats down instead of rejecting fractions: 3.7 gives 3 and -0.5 gives
    // -1. Only values with no integer in range fail, such as 2.0^63, infinity and NaN. Number
    // checks push floats, so cn(3) prints 3.0. Type errors use a metatable's __name ("got Other"),
    // and the function name comes from the call, so t.f reports 'f'. The global io is not set
    // here, so cu(io) passes nil.
    const Case cases[] = {
        {"return ci(3.7), ci(-0.5), ci('10'), ci(' 0x10 '), ci(5)", "3,-1,10,16,5"},
        {"return ci(2.0^63)", "ERR: test:1: bad argument #1 to 'ci' (number has no integer representation)"},
        {"return ci(1.0/0)", "ERR: test:1: bad argument #1 to 'ci' (number has no integer representation)"},
        {"return ci(0.0/0)", "ERR: test:1: bad argument #1 to 'ci' (number has no integer representation)"},
        {"return ci('x')", "ERR: test:1: bad argument #1 to 'ci' (number expected, got string)"},
        {"return ci()", "ERR: test:1: bad argument #1 to 'ci' (number expected, got no value)"},
        {"return oi(), oi(nil), oi(2.5)", "-7,-7,2"},
        {"return cn('1.5'), cn(3), cn(2.5), cn(-0.0)", "1.5,3.0,2.5,-0.0"},
        {"return on(), on(nil), on(4), on(' 8 ')", "0.25,0.25,4.0,8.0"},
        {"return on(false)", "ERR: test:1: bad argument #1 to 'on' (number expected, got boolean)"},
        {"return cl(1, 2), cl(5, '7'), cl(6.0)", "2,7,6"},
        {"return cn({})", "ERR: test:1: bad argument #1 to 'cn' (number expected, got table)"},
        {"return cs('ab'), cs(12)", "ab/2,12/2"},
        {"return cs(true)", "ERR: test:1: bad argument #1 to 'cs' (string expected, got boolean)"},
        {"return os(), os('x')", "dflt,x"},
        {"ca(nil) return 'nil accepted'", "nil accepted"},
        {"ca()", "ERR: test:1: bad argument #1 to 'ca' (value expected)"},
        {"ct(1)", "ERR: test:1: bad argument #1 to 'ct' (table expected, got number)"},
        {"return co('alpha'), co()", "0,1"},
        {"return co('gamma')", "ERR: test:1: bad argument #1 to 'co' (invalid option 'gamma')"},
        {"return cu(newthing())", "ok"},
        {"return cu(setmetatable({}, {__name = 'Other'}))",
         "ERR: test:1: bad argument #1 to 'cu' (Thing expected, got Other)"},
        {"return cu(io)", "ERR: test:1: bad argument #1 to 'cu' (Thing expected, got nil)"},
        {"local t = {f = ci} return t.f('q')", "ERR: test:1: bad argument #1 to 'f' (number expected, got string)"},
        {"return tostr(nil), tostr(true), tostr(12), tostr(1.5), tostr('s')", "nil,true,12,1.5,s"},
        {"return tostr(setmetatable({}, {__tostring = function() return 'custom' end}))", "custom"},
        {"return len({1, 2, 3}), len('abcd')", "3,4"},
        {"return len(setmetatable({}, {__len = function() return 2.9 end}))", "2"},
        {"return len(setmetatable({}, {__len = function() return 'x' end}))",
         "ERR: test:1: object length is not an integer"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.want) << c.code;
}

TEST_F(LuaAux, ToStringNamesOtherValuesByTheirPlainType) {
    Register("tostr", ToStr);
    Register("newthing", NewThing);
    luaL_newmetatable(L, "Thing");
    lua_pop(L, 1);
    std::string t = Run("return tostr({})");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The address after it differs between runs.
    EXPECT_EQ(t.rfind("table: 0x", 0), 0u) << t;
    std::string u = Run("return tostr(newthing())");
    // The metatable made by luaL_newmetatable carries __name "Thing", yet the text still says
    // userdata: here __name serves argument errors, not string conversion.
    EXPECT_EQ(u.rfind("userdata: 0x", 0), 0u) << u;
}

TEST_F(LuaAux, MethodCallsReportTheirSelf) {
    Register("second", SecondArg);
    Register("ci", CheckInt);
    // In a method call, self is argument 1 but is not counted in messages. A failure on it becomes
    // "bad self".
    EXPECT_EQ(Run("local o = {m = ci} return o:m()"),
              "ERR: test:1: calling 'm' on bad self (number expected, got table)");
    // The string is argument 2 on the stack, and the message lowers it by one to #1, the position
    // the caller sees after the colon.
    EXPECT_EQ(Run("local o = {m = second} return o:m('x')"),
              "ERR: test:1: bad argument #1 to 'm' (number expected, got string)");
}

TEST_F(LuaAux, ArgumentErrorOutsideAnyCall) {
    EXPECT_EQ(lua_gettop(L), 0);
    // Called straight from lua_pcall, the function has no Lua caller. The message therefore has no
    // "test:1:" position and shows '?' for the name. The lambda captures nothing, which lets it
    // convert to a lua_CFunction.
    lua_pushcfunction(L, [](lua_State* L1) -> int {
        lua_pushinteger(L1, 1);
        luaL_argerror(L1, 3, "odd");
        return 0;
    });
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "bad argument #3 to '?' (odd)");
    lua_pop(L, 1);
}

TEST_F(LuaAux, References) {
    lua_pushnil(L);
    // A nil gets the fixed LUA_REFNIL and takes no slot, but it is still popped, as the empty
    // stack shows.
    EXPECT_EQ(luaL_ref(L, LUA_REGISTRYINDEX), LUA_REFNIL);
    EXPECT_EQ(lua_gettop(L), 0);
    lua_newtable(L);
    int t = lua_gettop(L);
    lua_pushliteral(L, "a");
    int ra = luaL_ref(L, t);
    lua_pushliteral(L, "b");
    int rb = luaL_ref(L, t);
    lua_pushliteral(L, "c");
    int rc = luaL_ref(L, t);
    EXPECT_EQ(ra, 1);
    EXPECT_EQ(rb, 2);
    EXPECT_EQ(rc, 3);
    // Released slots form a last-in, first-out list. Freeing rb (2) and then ra (1) makes the next
    // references 1 and then 2; with the list empty, the third takes the new slot 4.
    luaL_unref(L, t, rb);
    luaL_unref(L, t, ra);
    lua_pushliteral(L, "d");
    EXPECT_EQ(luaL_ref(L, t), ra);   // most recently released first
    lua_pushliteral(L, "e");
    EXPECT_EQ(luaL_ref(L, t), rb);
    lua_pushliteral(L, "f");
    EXPECT_EQ(luaL_ref(L, t), 4);
    lua_rawgeti(L, t, rb);
    EXPECT_STREQ(lua_tostring(L, -1), "e");
    luaL_unref(L, t, LUA_REFNIL);   // ignored
    lua_settop(L, 0);

    lua_pushliteral(L, "registry value");
    int r = luaL_ref(L, LUA_REGISTRYINDEX);
    // The registry's first integer keys are reserved for the main thread and the globals table, so
    // a new reference must come after LUA_RIDX_GLOBALS and not overwrite them.
    EXPECT_GT(r, LUA_RIDX_GLOBALS);
    lua_rawgeti(L, LUA_REGISTRYINDEX, r);
    EXPECT_STREQ(lua_tostring(L, -1), "registry value");
    luaL_unref(L, LUA_REGISTRYINDEX, r);
    lua_settop(L, 0);
}

// The fill sizes sit on both sides of each capacity. 8192 bytes still fit the small buffer's own
// storage; byte 8193 moves the contents to a box on the Lua stack and doubles the capacity to
// 16384. The big buffer does the same at 32768.
TEST_F(LuaAux, BuffersGrowIntoABoxOnlyPastTheirStorage) {
    struct Case { bool big; size_t fill; bool boxed; size_t capacity; };
    const Case cases[] = {
        {false, 8192, false, 8192},
        {false, 8193, true, 16384},
        {true, 32768, false, 32768},
        {true, 32769, true, 65536},
    };
    std::string bytes(40000, 'x');
    for (const Case& c : cases) {
        // Both buffers are declared in the loop body because B points into one of them and their
        // own storage must last until luaL_pushresult. Only the chosen one is initialised.
        lua_aux_BigBuffer big;
        luaL_Buffer small;
        luaL_Buffer* B = c.big ? static_cast<luaL_Buffer*>(&big) : &small;
        if (c.big) lua_aux_buffinitbig(L, &big); else luaL_buffinit(L, &small);
        // Stops one byte short, so the single luaL_addchar below is what reaches the limit or
        // crosses it.
        luaL_addlstring(B, bytes.data(), c.fill - 1);
        luaL_addchar(B, 'y');
        // A box occupies one stack slot while the buffer is in use. Code that pushes values
        // between buffer calls must leave that slot where it is.
        EXPECT_EQ(lua_gettop(L), c.boxed ? 1 : 0) << c.fill;
        EXPECT_EQ(B->size, c.capacity) << c.fill;
        // With fill 8192 the storage is already full, so adding "5" must create the box while the
        // value itself is on top of the stack. The final length is fill + 1 in every case.
        lua_pushinteger(L, 5);
        luaL_addvalue(B);   // taken from above the box
        luaL_pushresult(B);
        ASSERT_EQ(lua_gettop(L), 1);
        size_t len;
        const char* s = lua_tolstring(L, -1, &len);
        EXPECT_EQ(len, c.fill + 1);
        EXPECT_EQ(s[c.fill - 1], 'y');
        EXPECT_EQ(s[c.fill], '5');
        lua_pop(L, 1);
    }
    lua_gc(L, LUA_GCCOLLECT, 0);

    // The pattern is plain text, so "." matches only a dot. Matches do not overlap: in "aaa" the
    // first "aa" becomes "b" and the last "a" stays.
    EXPECT_STREQ(luaL_gsub(L, "a.b.c", ".", "::"), "a::b::c");
    EXPECT_STREQ(luaL_gsub(L, "aaa", "aa", "b"), "ba");
    lua_settop(L, 0);
}

// Calls itself through the global "deep", so it must be registered under that name. Each step adds
// a native frame until n is 1; the traceback then passes back unchanged through all the returns.
int Deep(lua_State* L) {
    lua_Integer n = luaL_checkinteger(L, 1);
    if (n > 1) {
        lua_getglobal(L, "deep");
        lua_pushinteger(L, n - 1);
        lua_call(L, 1, 1);
        return 1;
    }
    // Level 1 skips the running function, so deep(3) lists two deep frames and the chunk, three
    // levels in all.
    luaL_traceback(L, L, "msg", 1);
    return 1;
}

TEST_F(LuaAux, TracebackShortensLongStacks) {
    Register("deep", Deep);
    // Globals reachable as _LOADED._G, so native frames get their global names.
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_pushglobaltable(L);
    lua_setfield(L, -2, "_G");
    lua_pop(L, 1);
    struct Case { int depth; int levels; bool cut; };
    // deep(n) nests n native frames; the innermost is level 0 and not listed, the chunk is.
    const Case cases[] = {{22, 22, false}, {30, 21, true}, {3, 3, false}};
    for (const Case& c : cases) {
        std::string code = "return deep(" + std::to_string(c.depth) + ")";
        std::string tb = Run(code.c_str());
        ASSERT_EQ(tb.rfind("msg\nstack traceback:", 0), 0u) << tb;
        int lines = 0;
        for (char ch : tb) lines += ch == '\n';
        // Each listed level starts with a newline, and so does the "stack traceback:" heading,
        // which the -1 removes. Depth 22 is shown whole; depth 30 keeps 21 levels plus one "..."
        // line, 22 in total.
        EXPECT_EQ(lines - 1, c.levels + (c.cut ? 1 : 0)) << tb;
        EXPECT_EQ(tb.find("\n\t...") != std::string::npos, c.cut) << tb;
        EXPECT_NE(tb.find("\n\t[C]: in function 'deep'"), std::string::npos) << tb;
        EXPECT_NE(tb.find("\n\ttest:1: in main chunk"), std::string::npos) << tb;
    }
    // A native function called in a return does not replace its caller's frame, so f is still
    // listed. Storing f() in x keeps that call an ordinary one, which lets the name 'f' be found.
    std::string tb = Run("local function f() return deep(1) end local x = f() return x");
    EXPECT_NE(tb.find("\n\ttest:1: in local 'f'"), std::string::npos) << tb;
    // Here f returns a call to a Lua function, so g takes over f's frame, and the traceback marks
    // the lost caller with the tail calls line.
    tb = Run("local function g() local r = deep(1) return r end local function f() return g() end "
             "local x = f() return x");
    EXPECT_NE(tb.find("\n\t(...tail calls...)"), std::string::npos) << tb;
}

std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string("kesh_lvaux_") + name)).string();
}

TEST_F(LuaAux, LoadFileSkipsMarkAndHashLine) {
    std::string path = TempPath("bom.lua");
    {
        // The inner block closes the stream, so the text is on disk before the load. Binary mode
        // keeps the bytes exactly as written.
        std::ofstream f(path, std::ios::binary);
        f << "\xEF\xBB\xBF#!/usr/bin/env lua\nlocal x = 1\nerror('line three')\n";
    }
    ASSERT_EQ(luaL_loadfile(L, path.c_str()), LUA_OK) << lua_tostring(L, -1);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    std::string msg = lua_tostring(L, -1);
    EXPECT_NE(msg.find(":3: line three"), std::string::npos) << msg;
    lua_settop(L, 0);

    {
        std::ofstream f(path, std::ios::binary);
        // A hex escape takes every hex digit that follows it. It ends here only because 'r' is not
        // one; text starting with a letter from a to f would be swallowed.
        f << "\xEF\xBBreturn 1";   // a partial mark stays in the text
    }
    EXPECT_EQ(luaL_loadfilex(L, path.c_str(), "t"), LUA_ERRSYNTAX);
    lua_settop(L, 0);
    {
        std::ofstream f(path, std::ios::binary);
        f << "return 'text'";
    }
    EXPECT_EQ(luaL_loadfilex(L, path.c_str(), "b"), LUA_ERRSYNTAX);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("attempt to load a text chunk (mode is 'b')"), std::string::npos);
    lua_settop(L, 0);
    ASSERT_EQ(luaL_loadfilex(L, path.c_str(), "bt"), LUA_OK);
    lua_call(L, 0, 1);
    EXPECT_STREQ(lua_tostring(L, -1), "text");
    lua_settop(L, 0);
    std::filesystem::remove(path);

    std::string missing = TempPath("missing.lua");
    // The marker shows that a failed open adds just the message: two values on the stack, with
    // this one untouched underneath.
    lua_pushliteral(L, "below");
    EXPECT_EQ(luaL_loadfile(L, missing.c_str()), LUA_ERRFILE);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), "cannot open " + missing + ": " + std::strerror(ENOENT));
    EXPECT_EQ(lua_gettop(L), 2);
    lua_settop(L, 0);
}

TEST_F(LuaAux, LoadBufferModesAndNames) {
    struct Case { const char* text; const char* name; const char* mode; int status; const char* msg; };
    // A leading '=' makes the rest of the name appear as it is, while a null name shows as [string
    // "?"]. The mode is checked against the first byte before any parsing, so the four bytes of
    // "\x1bLua" are refused without needing a complete binary chunk.
    const Case cases[] = {
        {"return 1", "=chunk", nullptr, LUA_OK, nullptr},
        {"return 1", "=chunk", "t", LUA_OK, nullptr},
        {"return 1", "=chunk", "b", LUA_ERRSYNTAX, "attempt to load a text chunk (mode is 'b')"},
        {"\x1bLua", "=chunk", "t", LUA_ERRSYNTAX, "attempt to load a binary chunk (mode is 't')"},
        {"return +", "=chunk", nullptr, LUA_ERRSYNTAX, "chunk:1: unexpected symbol near '+'"},
        {"return +", nullptr, nullptr, LUA_ERRSYNTAX, "[string \"?\"]:1: unexpected symbol near '+'"},
    };
    for (const Case& c : cases) {
        int status = luaL_loadbufferx(L, c.text, std::strlen(c.text), c.name, c.mode);
        EXPECT_EQ(status, c.status) << c.text;
        if (c.msg) {
            EXPECT_STREQ(lua_tostring(L, -1), c.msg) << c.text;
        }
        lua_settop(L, 0);
    }
    // With no separate name, the source text itself serves as the chunk name, as the message
    // shows.
    EXPECT_EQ(luaL_loadstring(L, "return +"), LUA_ERRSYNTAX);
    EXPECT_STREQ(lua_tostring(L, -1), "[string \"return +\"]:1: unexpected symbol near '+'");
    lua_settop(L, 0);
}

int OpenMod(lua_State* L) {
    // A null name ends the list, not a null function, so "placeholder" is still registered, and
    // the test reads only its type. This must stay an array, because luaL_newlib takes the table
    // size from its declared length.
    static const luaL_Reg funcs[] = {{"ci", CheckInt}, {"placeholder", nullptr}, {nullptr, nullptr}};
    luaL_newlib(L, funcs);
    // luaL_requiref passes the module name as argument 1, so the table can record the name it was
    // loaded under.
    lua_pushstring(L, lua_tostring(L, 1));
    lua_setfield(L, -2, "name");
    return 1;
}

TEST_F(LuaAux, LibrariesAndModules) {
    luaL_requiref(L, "mod", OpenMod, 1);
    EXPECT_EQ(lua_type(L, -1), LUA_TTABLE);
    lua_settop(L, 0);
    EXPECT_EQ(Run("return mod.name, mod.ci(2.5), type(mod.placeholder)"), "mod,2,function");
    // Marks the loaded table. If the second luaL_requiref ran OpenMod again, the new table would
    // have no "extra" and the read would give 0 instead of 1.
    EXPECT_EQ(Run("mod.extra = 1 return 1"), "1");
    luaL_requiref(L, "mod", OpenMod, 0);   // already loaded: the same table
    lua_getfield(L, -1, "extra");
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_settop(L, 0);

    // upvalues shared by every function of the list
    static const luaL_Reg up[] = {{"get", [](lua_State* L1) -> int {
                                       lua_pushvalue(L1, lua_upvalueindex(1));
                                       return 1;
                                   }},
                                  {nullptr, nullptr}};
    lua_newtable(L);
    lua_pushliteral(L, "shared");
    // Takes the one upvalue off the stack after binding it, leaving just the table, as the next
    // check confirms.
    luaL_setfuncs(L, up, 1);
    EXPECT_EQ(lua_gettop(L), 1);
    lua_setglobal(L, "withup");
    EXPECT_EQ(Run("return withup.get()"), "shared");

    // The return value says whether the table already existed: 0 when it is created, 1 when found.
    // Both calls push it, so the two top values must be the same table.
    EXPECT_EQ(luaL_getsubtable(L, LUA_REGISTRYINDEX, "sub"), 0);
    EXPECT_EQ(luaL_getsubtable(L, LUA_REGISTRYINDEX, "sub"), 1);
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_settop(L, 0);

    // old-style dotted modules
    lua_aux_openlib(L, "a.b", up, 0);
    lua_settop(L, 0);
    EXPECT_EQ(Run("return type(a.b.get)"), "function");
    // With x holding a number, the path x.y cannot be followed through it, which forces the name
    // conflict below.
    EXPECT_EQ(Run("x = 5 return 1"), "1");
    lua_pushcfunction(L, [](lua_State* L1) -> int {
        lua_aux_pushmodule(L1, "x.y", 0);
        return 1;
    });
    EXPECT_EQ(lua_pcall(L, 0, 1, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "name conflict for module 'x.y'");
    lua_settop(L, 0);

    luaL_checkversion(L);   // our own core: passes
    lua_pushcfunction(L, [](lua_State* L1) -> int {
        // The number sizes match, so only the version can fail. It is reported as a float, hence
        // 502.0 against 503.0.
        luaL_checkversion_(L1, 502, LUAL_NUMSIZES);
        return 0;
    });
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "version mismatch: app. needs 502.0, Lua core provides 503.0");
    lua_settop(L, 0);
}

TEST_F(LuaAux, NewMetatableAndStackChecks) {
    EXPECT_EQ(luaL_newmetatable(L, "T"), 1);
    EXPECT_EQ(lua_getfield(L, -1, "__name"), LUA_TSTRING);
    EXPECT_STREQ(lua_tostring(L, -1), "T");
    lua_settop(L, 0);
    // A taken name gives 0, but the existing table is still pushed, so callers must pop it in both
    // cases.
    EXPECT_EQ(luaL_newmetatable(L, "T"), 0);
    EXPECT_EQ(lua_gettop(L), 1);
    lua_settop(L, 0);
    // A missing field, or a value without a metatable, pushes nothing. Popping after LUA_TNIL
    // would remove someone else's value.
    EXPECT_EQ(luaL_getmetafield(L, LUA_REGISTRYINDEX, "x"), LUA_TNIL);
    EXPECT_EQ(lua_gettop(L), 0);

    lua_pushcfunction(L, [](lua_State* L1) -> int {
        luaL_checkstack(L1, 2000000, "too many things");
        return 0;
    });
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "stack overflow (too many things)");
    lua_settop(L, 0);

    // wait statuses: exit 0, exit 1, killed by signal 9
    struct { int stat; bool ok; const char* what; int code; } execs[] = {
        {0, true, "exit", 0}, {1 << 8, false, "exit", 1}, {9, false, "signal", 9}};
    for (const auto& e : execs) {
        EXPECT_EQ(luaL_execresult(L, e.stat), 3);
        EXPECT_EQ(lua_toboolean(L, 1), e.ok);
        EXPECT_STREQ(lua_tostring(L, 2), e.what);
        EXPECT_EQ(lua_tointeger(L, 3), e.code);
        lua_settop(L, 0);
    }
    // luaL_fileresult reads errno when its status is 0, so it has to be set right before the call,
    // with nothing between that could change it.
    errno = ENOENT;
    EXPECT_EQ(luaL_fileresult(L, 0, "f.txt"), 3);
    EXPECT_EQ(std::string(lua_tostring(L, 2)), std::string("f.txt: ") + std::strerror(ENOENT));
    EXPECT_EQ(lua_tointeger(L, 3), ENOENT);
    lua_settop(L, 0);
}

}  // namespace
