// Debug interface (frames, locals, hooks) and the message services of the values Part
// (formatted messages, printable chunk names).
#include "lvTestLib.h"

#include "lua/lvDebug.h"
#include "lua/lvDo.h"
#include "lua/lvGC.h"
#include "lua/lvOpcodes.h"
#include "lua/lvString.h"
#include "lua/lvTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class LuaDebug : public ::testing::Test {
protected:
    void SetUp() override {
        L = lvTestOpen(&alloc);
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        lua_close(L);
        EXPECT_EQ(alloc.live, 0u);
    }
    lvTestAlloc alloc;
    lua_State* L = nullptr;
};

std::string Fmt(lua_State* L, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = lua_obj_pushvfstring(L, fmt, ap);
    va_end(ap);
    L->top--;
    return s;
}

int Load(lua_State* L, const char* code, const char* name) {
    return lv_loadbuffer(L, code, std::strlen(code), name);
}

std::string ChunkId(const std::string& source) {
    char buf[LUA_IDSIZE];
    lua_obj_chunkid(buf, source.c_str(), LUA_IDSIZE);
    return buf;
}

TEST_F(LuaDebug, FormatterDirectives) {
    EXPECT_EQ(Fmt(L, "%d%%", 5), "5%");
    EXPECT_EQ(Fmt(L, "%c|%c", 65, 7), "A|<\\7>");
    EXPECT_EQ(Fmt(L, "[%s]", static_cast<const char*>(nullptr)), "[(null)]");
    EXPECT_EQ(Fmt(L, "%f %f", 3.0, 1e100), "3.0 1e+100");
    EXPECT_EQ(Fmt(L, "%I", static_cast<long long>(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(Fmt(L, "%U%U", 0x41L, 0x20ACL), "A\xE2\x82\xAC");
    EXPECT_EQ(Fmt(L, "no directives"), "no directives");
}

int BadFormat(lua_State* L) {
    lua_obj_pushfstring(L, "%q", 1);
    return 1;
}

TEST_F(LuaDebug, UnknownDirectiveIsAnError) {
    lv_register(L, "badformat", BadFormat);
    EXPECT_EQ(lvTestRun(L, "return pcall(badformat)"), "false,invalid option '%q' to 'lua_pushfstring'");
}

TEST(LuaChunkId, PrintableNames) {
    EXPECT_EQ(ChunkId("=stdin"), "stdin");
    EXPECT_EQ(ChunkId("=" + std::string(80, 'n')), std::string(59, 'n'));
    EXPECT_EQ(ChunkId("@short.lua"), "short.lua");
    std::string longname(100, 'd');
    longname[99] = 'Z';
    EXPECT_EQ(ChunkId("@" + longname), "..." + longname.substr(100 - 56));
    EXPECT_EQ(ChunkId("x=1\ny=2"), "[string \"x=1...\"]");
    EXPECT_EQ(ChunkId("return 1"), "[string \"return 1\"]");
    std::string body(50, 'b');
    EXPECT_EQ(ChunkId(body), "[string \"" + std::string(45, 'b') + "...\"]");
}

int InfoOfCaller(lua_State* L) {
    lua_Debug ar;
    std::string out;
    for (int level = 0; lua_getstack(L, level, &ar); level++) {
        lua_getinfo(L, "nSl", &ar);
        out += std::string(ar.what) + ":" + (ar.name ? ar.name : "?") + ":" + ar.namewhat + ":" +
               std::to_string(ar.currentline) + ":" + ar.source + ";";
    }
    lv_pushstring(L, out.c_str());
    return 1;
}

TEST_F(LuaDebug, FramesDescribeThemselves) {
    lv_register(L, "where", InfoOfCaller);
    EXPECT_EQ(lvTestRun(L, "local function inner() return where() end\n"
                           "local function outer() local r = inner() return r end\n"
                           "local r = outer() return r"),
              "C:where:global:-1:=[C];Lua:inner:upvalue:1:=test;Lua:outer:local:2:=test;main:?::3:=test;");
    // a tail call replaces its caller's frame and has no name
    EXPECT_EQ(lvTestRun(L, "local function f() return where() end return f()"),
              "C:where:global:-1:=[C];Lua:?::1:=test;");
    lua_Debug ar;
    EXPECT_EQ(lua_getstack(L, -1, &ar), 0);
    EXPECT_EQ(lua_getstack(L, 5, &ar), 0);
}

TEST_F(LuaDebug, GetInfoOfAFunctionValue) {
    ASSERT_EQ(Load(L, "local a = 1\n\nreturn function(x, y, ...)\n  return x\nend", "=chunk"), LUA_OK);
    ASSERT_EQ(lv_pcall(L, 0, 1), LUA_OK);
    lua_Debug ar;
    lv_setobj(L->top, L->top - 1);
    L->top++;
    EXPECT_EQ(lua_getinfo(L, ">SuL", &ar), 1);
    EXPECT_STREQ(ar.what, "Lua");
    EXPECT_EQ(ar.linedefined, 3);
    EXPECT_EQ(ar.lastlinedefined, 5);
    EXPECT_EQ(ar.nparams, 2);
    EXPECT_EQ(ar.isvararg, 1);
    EXPECT_STREQ(ar.short_src, "chunk");
    ASSERT_TRUE(lv_istable(L->top - 1));   // the lines with code
    EXPECT_EQ(lvTestToString(L, lua_table_getint(lv_hvalue(L->top - 1), 4)), "true");
    EXPECT_EQ(lvTestToString(L, lua_table_getint(lv_hvalue(L->top - 1), 2)), "nil");
    L->top--;
    EXPECT_EQ(lua_getlocal(L, nullptr, 1), std::string("x"));
    EXPECT_EQ(lua_getlocal(L, nullptr, 3), nullptr);
    // a native function, and an option letter outside the set
    lv_setfvalue(L->top++, InfoOfCaller);
    EXPECT_EQ(lua_getinfo(L, ">Sluz", &ar), 0);
    EXPECT_STREQ(ar.what, "C");
    EXPECT_STREQ(ar.source, "=[C]");
    EXPECT_EQ(ar.currentline, -1);
    EXPECT_EQ(ar.linedefined, -1);
    EXPECT_EQ(ar.isvararg, 1);
    L->top--;
}

int LocalsOfCaller(lua_State* L) {
    lua_Debug ar;
    std::string out;
    lua_getstack(L, 1, &ar);
    for (int n = 1;; n++) {
        const char* name = lua_getlocal(L, &ar, n);
        if (name == nullptr) break;
        out += std::string(name) + "=" + lvTestToString(L, L->top - 1) + ";";
        L->top--;
    }
    for (int n = -1;; n--) {
        const char* name = lua_getlocal(L, &ar, n);
        if (name == nullptr) break;
        out += std::string(name) + "=" + lvTestToString(L, L->top - 1) + ";";
        L->top--;
    }
    lv_pushinteger(L, 99);
    lua_setlocal(L, &ar, 1);
    lv_pushstring(L, out.c_str());
    return 1;
}

TEST_F(LuaDebug, LocalsOfARunningFunction) {
    lv_register(L, "locals", LocalsOfCaller);
    std::string r = lvTestRun(L, "local function f(a, ...) local b = 'x' local s = locals() return s, a end return f(1, 2, 3)");
    EXPECT_EQ(r.substr(0, 10), "a=1;b=x;(*");
    EXPECT_NE(r.find("(*vararg)=2;(*vararg)=3;"), std::string::npos) << r;
    EXPECT_EQ(r.substr(r.size() - 3), ",99") << "lua_setlocal wrote the first local";
}

std::vector<int> g_lines;
int g_counts = 0;
void LineHook(lua_State*, lua_Debug* ar) {
    if (ar->event == LUA_HOOKLINE) g_lines.push_back(ar->currentline);
    if (ar->event == LUA_HOOKCOUNT) g_counts++;
}

TEST_F(LuaDebug, LineHookFiresOnEveryIteration) {
    g_lines.clear();
    ASSERT_EQ(Load(L, "local s = 0\nfor i = 1, 3 do\n  s = s + i\nend\nreturn s", "=loop"), LUA_OK);
    lua_sethook(L, LineHook, LUA_MASKLINE, 0);
    ASSERT_EQ(lv_pcall(L, 0, 1), LUA_OK);
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_EQ(lvTestToString(L, L->top - 1), "6");
    L->top--;
    int body = 0;
    for (int l : g_lines) body += (l == 3);
    EXPECT_EQ(body, 3) << "line 3 runs once per iteration";
    EXPECT_EQ(g_lines.front(), 1);
    EXPECT_EQ(g_lines.back(), 5);
}

TEST_F(LuaDebug, CountHookOfOneRunsBeforeEveryInstruction) {
    g_counts = 0;
    ASSERT_EQ(Load(L, "local a = 1 local b = 2 return a + b", "=c"), LUA_OK);
    lua_Proto* p = lv_clLvalue(L->top - 1)->p;
    int ninstr = p->sizecode;
    lua_sethook(L, LineHook, LUA_MASKCOUNT, 1);
    ASSERT_EQ(lv_pcall(L, 0, 1), LUA_OK);
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_EQ(g_counts, ninstr - 1) << "every instruction but the final return, which is not reached";
    L->top--;
    EXPECT_EQ(lua_gethookmask(L), 0);
}

int HookInfo(lua_State* L) {
    lua_Debug ar;
    lua_getstack(L, 0, &ar);
    lua_getinfo(L, "n", &ar);
    lv_pushstring(L, (std::string(ar.namewhat) + ":" + (ar.name ? ar.name : "")).c_str());
    return 1;
}
void CallHook(lua_State* L, lua_Debug*) {
    lv_setfvalue(L->top++, HookInfo);
    lua_call_func(L, L->top - 1, 1);
    lvTestRun(L, "return 1");   // scripts run fine inside a hook
    L->top--;
}

TEST_F(LuaDebug, CallHookSeesTheCallAndHooksAreOffInside) {
    lua_sethook(L, CallHook, LUA_MASKCALL, 0);
    EXPECT_EQ(lvTestRun(L, "local function f() return 1 end return f()"), "1");
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_EQ(L->allowhook, 1);
}

}  // namespace

namespace {

TEST_F(LuaDebug, LineHookAcrossFunctionsOfDifferentSizes) {
    // the last traced position may belong to another (longer or shorter) function
    g_lines.clear();
    const char* code =
        "local function tiny() return 1 end\n"
        "local s = 0\n"
        "for i = 1, 3 do s = s + tiny() end\n"
        "local t = {} for i = 1, 50 do t[i] = i * 2 + (i % 3) end\n"
        "return s + tiny()";
    ASSERT_EQ(Load(L, code, "=hooks"), LUA_OK);
    lua_sethook(L, LineHook, LUA_MASKLINE, 0);
    ASSERT_EQ(lv_pcall(L, 0, 1), LUA_OK);
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_EQ(lvTestToString(L, L->top - 1), "4");
    L->top--;
    for (int l : g_lines) EXPECT_TRUE(l >= 1 && l <= 5) << l;
}

}  // namespace

namespace {

// Per count-hook tick (count 1): the running instruction's index and the line the debug
// interface reports for it.
struct Tick {
    int pc;
    int line;
};
std::vector<Tick> g_ticks;
void TickHook(lua_State* L, lua_Debug* ar) {
    if (ar->event != LUA_HOOKCOUNT) return;
    lua_getinfo(L, "l", ar);
    g_ticks.push_back({lv_pcRel(L->ci->u.l.savedpc, lv_clLvalue(L->ci->func)->p), ar->currentline});
}

TEST_F(LuaDebug, HooksSeeTheRunningInstructionAndItsLine) {
    struct Case {
        const char* code;
        bool straight;   // no jumps: the hook sees every instruction in order
    } cases[] = {
        {"local a = 1\nlocal b = a * 2\n\nlocal c = b - a\nreturn a + b + c", true},
        {"local s = 0\nfor i = 1, 3 do\n  s = s + i\n  s = s * 2\nend\nreturn s", false},
    };
    for (const Case& c : cases) {
        g_ticks.clear();
        ASSERT_EQ(Load(L, c.code, "=ticks"), LUA_OK);
        const lua_Proto* p = lv_clLvalue(L->top - 1)->p;
        lua_sethook(L, TickHook, LUA_MASKCOUNT, 1);
        ASSERT_EQ(lv_pcall(L, 0, 1), LUA_OK);
        lua_sethook(L, nullptr, 0, 0);
        L->top--;
        ASSERT_FALSE(g_ticks.empty()) << c.code;
        EXPECT_EQ(g_ticks.front().pc, 0) << c.code;
        for (const Tick& t : g_ticks) {
            ASSERT_TRUE(t.pc >= 0 && t.pc < p->sizecode) << c.code << " pc " << t.pc;
            EXPECT_EQ(t.line, p->lineinfo[t.pc]) << c.code << " pc " << t.pc;
        }
        if (c.straight) {
            ASSERT_EQ(static_cast<int>(g_ticks.size()), p->sizecode - 1) << "all but the return that ends it";
            for (size_t j = 0; j < g_ticks.size(); j++) EXPECT_EQ(g_ticks[j].pc, static_cast<int>(j));
        } else {
            // the loop body's first instruction follows the loop's preparation; it runs per iteration
            int body = -1;
            for (int pc = 0; pc < p->sizecode; pc++)
                if (GET_OPCODE(p->code[pc]) == OP_FORPREP) body = pc + 1;
            ASSERT_GT(body, 0);
            int runs = 0;
            for (const Tick& t : g_ticks) runs += (t.pc == body);
            EXPECT_EQ(runs, 3);
        }
    }
}

// An error raised by an instruction names its line, whichever instruction of a long function
// raises it.
TEST_F(LuaDebug, ErrorPositionsNameTheFailingLine) {
    const int nlocals = 40;
    std::string code;
    for (int line = 1; line <= nlocals; line++) code += "local v" + std::to_string(line) + " = " + std::to_string(line) + "\n";
    code += "local t = nil\nreturn t.x\n";   // the index fails two lines further down
    ASSERT_EQ(Load(L, code.c_str(), "=far"), LUA_OK);
    ASSERT_NE(lv_pcall(L, 0, 1), LUA_OK);
    std::string msg = lvTestToString(L, L->top - 1);
    L->top--;
    EXPECT_NE(msg.find("far:" + std::to_string(nlocals + 2) + ":"), std::string::npos) << msg;
}

}  // namespace
