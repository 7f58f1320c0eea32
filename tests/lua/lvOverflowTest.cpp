// Script stack overflow under an eager collector: the error must come at once, whatever runs
// between the raise and its catch (collector steps, a message handler, finalizers).
// A hang shows as the test timeout; the cases check results only.
#include "lvLibTest.h"

#include "lua/lvGC.h"

#include <string>
#include <tuple>

namespace {

// The runaway recursion of every case; its error reads "test:1: stack overflow".
const char* const kRunaway = "local function f() return 1 + f() end ";
const std::string kOverflow = "test:1: stack overflow";

class OverflowBase : public lvLibTest {
protected:
    void OpenState(int pause, int stress) {
        Open("_G", luaopen_base);
        Open(LUA_COLIBNAME, luaopen_coroutine);
        Open(LUA_STRLIBNAME, luaopen_string);
        Open(LUA_TABLIBNAME, luaopen_table);
        G(L)->gcstress = static_cast<uint8_t>(stress);
        m_pause = pause;
    }
    // Runs a chunk after setting the collector's pause. Every case overflows; once it is
    // caught the mark is gone and the stack is back under the maximum, and a collection
    // shrinks it as usual. Cases run one after another in one state, so each also checks that
    // an overflow leaves nothing behind that would change the next one.
    void Expect(const std::string& body, const std::string& want) {
        std::string code = "collectgarbage('setpause', " + std::to_string(m_pause) + ") " + kRunaway + m_prelude + body;
        EXPECT_EQ(Run(code.c_str()), want) << body;
        EXPECT_EQ(L->overflowing, 0);
        EXPECT_LE(L->stacksize, LUAI_MAXSTACK);
        lua_gc_full(L, 0);
        EXPECT_LT(L->stacksize, 1000) << "the stack shrinks back after the overflow";
    }
    int m_pause = 0;
    std::string m_prelude;   // more definitions ahead of each body
};

// The reported reproducer, a recursion from an empty stack. (pause)
class LuaOverflowReported : public OverflowBase, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        OverflowBase::SetUp();
        OpenState(GetParam(), 0);
    }
};

TEST_P(LuaOverflowReported, RunawayRecursionRaisesStackOverflow) {
    Expect("return pcall(f)", "false," + kOverflow);
    Expect("local co = coroutine.create(f) local ok, e = coroutine.resume(co) return ok, e, coroutine.status(co)",
           "false," + kOverflow + ",dead");
}

INSTANTIATE_TEST_SUITE_P(Pause, LuaOverflowReported, ::testing::Values(0, 50, 80),
                         [](const ::testing::TestParamInfo<int>& p) { return "pause" + std::to_string(p.param); });

// The same raise, with the recursion started on a nearly full stack (the varargs of
// `near_top`): the recursion moves one slot a level, so the raise lands exactly where it does
// at the end of the long one, at a fraction of the cost. That also keeps the collector's
// stress levels affordable; at level 2 every new call record costs a full collection.
// (pause, stress level)
class LuaOverflow : public OverflowBase, public ::testing::WithParamInterface<std::tuple<int, int>> {
protected:
    void SetUp() override {
        OverflowBase::SetUp();
        OpenState(std::get<0>(GetParam()), std::get<1>(GetParam()));
        m_prelude = "local function near_top(g, ...) local r = {g()} return table.unpack(r) end ";
    }
    // An expression that evaluates `call` with all but about `slack` slots of the maximum taken.
    static std::string NearTop(const std::string& call, int slack = 60) {
        return "near_top(function() return " + call + " end, string.rep('x', " +
               std::to_string(LUAI_MAXSTACK - slack) + "):byte(1, -1))";
    }
};

// "local p1, p2, ... pn ": a frame n slots wide.
std::string Locals(const char* p, int n) {
    std::string s = "local ";
    for (int i = 1; i <= n; i++) s += p + std::to_string(i) + (i < n ? ", " : " ");
    return s;
}

// A runaway function with wide frames raises the overflow further below the maximum (up to a
// frame's width). Code that then catches an error of its own and needs more slots than are
// left under the maximum must still find the headroom, so that catch must not shrink the
// stack either. The start points are spread over the frame's width.
const std::string kWide = "local function big() " + Locals("a", 40) + "return 1 + big() end "
                          "local function wide(m) " + Locals("b", 80) + "return m end ";
constexpr int kWideSlacks[] = {150, 164, 178};

TEST_P(LuaOverflow, RunawayRecursionRaisesStackOverflow) {
    Expect("return " + NearTop("pcall(f)"), "false," + kOverflow);
}

TEST_P(LuaOverflow, RunawayRecursionInsideACoroutine) {
    // the error ends the coroutine
    Expect("co = coroutine.create(function() return " + NearTop("f()") + " end) "
           "local ok, e = coroutine.resume(co) return ok, e, coroutine.status(co)",
           "false," + kOverflow + ",dead");
    // The dead coroutine keeps its frames (for tracebacks) and its headroom; a collection
    // must not shrink it under what those frames use.
    ASSERT_EQ(lua_getglobal(L, "co"), LUA_TTHREAD);
    lua_State* co = lua_tothread(L, -1);
    lua_pop(L, 1);
    EXPECT_EQ(co->overflowing, 0);
    lua_gc_full(L, 0);
    EXPECT_LE(co->top, co->stack_last);
    EXPECT_LE(lua_stack_inuse(co) + LV_EXTRA_STACK, co->stacksize);
    // caught by a protected call inside the coroutine (the yieldable kind), which then goes on
    Expect("return coroutine.resume(coroutine.create(function() return " + NearTop("pcall(f)") + " end))",
           "true,false," + kOverflow);
}

// The message handler runs on top of the overflow: it collects (traversing this very thread),
// allocates, catches an error of its own and makes calls, all in the headroom.
TEST_P(LuaOverflow, MessageHandlerKeepsTheHeadroom) {
    const std::string handler =
        "local function id(x) return x end "
        "local function h(m) collectgarbage() local t = {} for i = 1, 4 do t[i] = {i} end "
        "  local ok, e = pcall(error, 'inner', 0) collectgarbage('step') "
        "  return id('handled: ' .. m .. ' / ' .. e) end ";
    const std::string want = "false,handled: " + kOverflow + " / inner";
    Expect(handler + "return " + NearTop("xpcall(f, h)"), want);
    Expect(handler + "return coroutine.resume(coroutine.create(function() return " + NearTop("xpcall(f, h)") + " end))",
           "true," + want);
    for (int slack : kWideSlacks) {
        // an overflow inside the handler would call it again, with the same text: count calls
        Expect(kWide + "local n = 0 local function h(m) n = n + 1 pcall(error, 'inner') "
                       "return wide('handled: ' .. m) end "
                       "local ok, e = " + NearTop("xpcall(big, h)", slack) + " return ok, e, n",
               "false,handled: " + kOverflow + ",1");
    }
}

// Finalizers that run while the overflow is being raised (from the raise's own collector step
// or from the handler's collection) allocate and catch an error of their own.
TEST_P(LuaOverflow, FinalizersDuringTheUnwindKeepTheHeadroom) {
    // `keep` holds the finalized objects until the recursion starts, so that they become
    // garbage while it runs.
    const std::string setup =
        "fin = 0 "
        "local mt = {__gc = function(o) local t = {} for i = 1, 4 do t[i] = {o} end "
        "  local ok = pcall(error, 'in __gc') if not ok then fin = fin + 1 end end} "
        "keep = {} for i = 1, 10 do keep[i] = setmetatable({}, mt) end "
        "local function g() keep = nil return 1 + g() end "
        "local function h(m) collectgarbage() return m end ";
    const std::string want = "false," + kOverflow + ",true";
    // without a handler only the raise's own collector step may finalize; count after a collection
    Expect(setup + "local ok, e = " + NearTop("pcall(g)") + " collectgarbage() return ok, e, fin == 10", want);
    Expect(setup + "local ok, e = " + NearTop("xpcall(g, h)") + " return ok, e, fin == 10", want);
    for (int slack : kWideSlacks) {
        Expect(kWide + "fin = 0 "
                       "local mt = {__gc = function(o) pcall(error, 'in __gc') wide(o) fin = fin + 1 end} "
                       "keep = {} for i = 1, 10 do keep[i] = setmetatable({}, mt) end "
                       "local function g() keep = nil " + Locals("a", 40) + "return 1 + g() end "
                       "local function h(m) collectgarbage() return m end "
                       "local ok, e = " + NearTop("xpcall(g, h)", slack) + " return ok, e, fin == 10",
               want);
    }
}

// At level 2 the pause no longer decides when the collector runs (every check point steps and
// every growing allocation collects in full), and each collection walks the million slots: one
// pause there.
INSTANTIATE_TEST_SUITE_P(PauseAndStress, LuaOverflow,
                         ::testing::Values(std::tuple(0, 0), std::tuple(50, 0), std::tuple(80, 0), std::tuple(0, 1),
                                           std::tuple(50, 1), std::tuple(80, 1), std::tuple(0, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& p) {
                             return "pause" + std::to_string(std::get<0>(p.param)) + "_stress" +
                                    std::to_string(std::get<1>(p.param));
                         });

}  // namespace
