// Calls, errors, protected calls, stack limits and coroutines.
#include "lvTestLib.h"

#include "lua/lvDebug.h"
#include "lua/lvDo.h"
#include "lua/lvFunc.h"
#include "lua/lvGC.h"
#include "lua/lvString.h"
#include "lua/lvTable.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Each test runs against a fresh state whose memory is all drawn from the fixture's counting
// allocator. The state is closed in TearDown, while `alloc` still exists, because lua_close frees
// through it.
class LuaCall : public ::testing::Test {
protected:
    void SetUp() override {
        L = lvTestOpen(&alloc);
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        lua_close(L);
        // Every test doubles as a leak check: once the state is closed, no byte it took may still
        // be counted as live.
        EXPECT_EQ(alloc.live, 0u);
    }
    std::string Run(const char* code) { return lvTestRun(L, code); }
    // Leaves one value on top of the stack, the compiled function on success or the message on
    // failure, and the caller has to remove it. The length comes from strlen, so a chunk with an
    // embedded zero byte would be cut there.
    int Load(const char* code, const char* name, const char* mode = nullptr) {
        return lv_loadbuffer(L, code, std::strlen(code), name, mode);
    }
    lvTestAlloc alloc;
    lua_State* L = nullptr;
};

int g_freeSlots = -1;
int CountFreeSlots(lua_State* L) {
    // Measured before anything is pushed, since the loop below moves `top`. The start value -1 of
    // the global shows that the function never ran.
    g_freeSlots = static_cast<int>(L->stack_last - L->top);
    for (int i = 0; i < LUA_MINSTACK; i++) lv_setival(L->top++, i);   // guaranteed free at every call
    return LUA_MINSTACK;
}

int g_destroyed = 0;
struct Guard {
    ~Guard() { g_destroyed++; }
};
// Holds a C++ object with a destructor while a script error unwinds through it.
int CallWithGuard(lua_State* L) {
    Guard g;
    // The slot after the running function holds its first argument. That argument is called in
    // place, and as it is the only one passed, nothing lies above it and it receives no arguments.
    // An error raised inside leaves through this C++ frame, so the return below is not reached.
    lua_call_func(L, L->ci->func + 1, 0);
    return 0;
}

// Raises a plain C++ exception instead of a script error, to show what a protected call makes of
// one it did not throw itself.
int ThrowForeign(lua_State*) {
    throw std::runtime_error("from native code");
}

TEST_F(LuaCall, NativeFunctionsGetMinStackFreeSlots) {
    lv_register(L, "fill", CountFreeSlots);
    // `select('#', ...)` counts what fill returned, so the string checks that all pushed values
    // arrived, while the free space itself is checked through the global afterwards.
    EXPECT_EQ(Run("local function deep(n) if n == 0 then return select('#', fill()) end return deep(n - 1) end"
                  " return deep(100)"),
              std::to_string(LUA_MINSTACK));
    EXPECT_GE(g_freeSlots, LUA_MINSTACK);
}

// The destructor count proves that errors travel by C++ unwinding: a jump straight to the
// protected call would skip ~Guard and leave the count at 0. Exactly 1 also rules out a second
// destruction.
TEST_F(LuaCall, ScriptErrorsUnwindNativeFramesAndRunTheirDestructors) {
    lv_register(L, "guarded", CallWithGuard);
    // The counter is global and outlives a test, so a repeated run in the same process would
    // otherwise start from the old count.
    g_destroyed = 0;
    EXPECT_EQ(Run("return pcall(guarded, function() error('inner', 0) end)"), "false,inner");
    EXPECT_EQ(g_destroyed, 1);
    lv_register(L, "foreign", ThrowForeign);
    // The exception's own text does not reach the script; pcall reports a fixed message in its
    // place. The run after it checks that the state still works once such an exception has passed
    // through.
    EXPECT_EQ(Run("return pcall(foreign)"), "false,native exception");
    EXPECT_EQ(Run("return 'usable'"), "usable");
}

// Every round goes through callnative and so adds a native level until the limit raises an error,
// which the outer pcall returns as a value. The 5000 script calls that follow are real nested
// frames, as the pending addition rules out a tail call, and they go far beyond the native limit
// without touching it.
TEST_F(LuaCall, NestedNativeCallsOverflowAtTwoHundred) {
    std::string r = Run("local function f(n) return callnative(f, n + 1) end return pcall(f, 1)");
    EXPECT_EQ(r, "false,C stack overflow");
    // script-to-script calls do not count as native levels
    EXPECT_EQ(Run("local function f(n) if n == 0 then return 0 end return 1 + f(n - 1) end return f(5000)"), "5000");
    // The error skipped the normal returns of all the nested native calls, so the protected call
    // has to put the level count back. Levels left over would bring later calls closer to the
    // limit.
    EXPECT_EQ(L->nCcalls, 0);
}

// The handler raises an error itself, which calls for the handler again. That cycle has to end
// with its own status and a fixed message, not with an endless loop or the first error's text.
TEST_F(LuaCall, HandlerThatKeepsFailingEndsInErrorInErrorHandling) {
    ASSERT_EQ(Load("local function h(m) error(m, 0) end return h", "=h"), LUA_OK);
    ASSERT_EQ(lv_pcall(L, 0, 1), LUA_OK);   // the handler is now on the stack
    // The handler is named by its offset from the stack base, not by a pointer, because the stack
    // may be reallocated while the call runs and a pointer would then be stale.
    ptrdiff_t h = lv_savestack(L, L->top - 1);
    ASSERT_EQ(Load("error('first', 0)", "=f"), LUA_OK);
    EXPECT_EQ(lv_pcall(L, 0, 0, h), LUA_ERRERR);
    EXPECT_EQ(lvTestToString(L, L->top - 1), "error in error handling");
    // Two slots are dropped: the message, which took the place of the called function, and the
    // handler below it.
    L->top -= 2;
}

// The handler receives the finished message, with position and variable name already in it, and
// what it returns becomes the error object. As the handler itself succeeds, the status stays
// LUA_ERRRUN, unlike the case above.
TEST_F(LuaCall, HandlerRewritesTheErrorObject) {
    ASSERT_EQ(Load("return function(m) return 'handled: ' .. m end", "=h"), LUA_OK);
    ASSERT_EQ(lv_pcall(L, 0, 1), LUA_OK);
    ptrdiff_t h = lv_savestack(L, L->top - 1);
    ASSERT_EQ(Load("local x = nil return x.y", "=f"), LUA_OK);
    EXPECT_EQ(lv_pcall(L, 0, 0, h), LUA_ERRRUN);
    EXPECT_EQ(lvTestToString(L, L->top - 1), "handled: f:1: attempt to index a nil value (local 'x')");
    L->top -= 2;
}

// The pending addition keeps each call from being a tail call, so frames pile up until the stack
// limit raises an ordinary error that pcall can catch. The large stack is given back by the
// collection, not by the unwinding, hence the full collection before the size check.
TEST_F(LuaCall, EndlessRecursionOverflowsTheStackAndRecovers) {
    EXPECT_EQ(Run("local function r() return 1 + r() end local ok, e = pcall(r) return ok, e"),
              "false,test:1: stack overflow");
    lua_gc_full(L, 0);
    EXPECT_LT(L->stacksize, 1000) << "the stack shrinks back after the overflow";
}

TEST_F(LuaCall, DeepRecursionShrinksAfterwards) {
    EXPECT_EQ(Run("local function d(n) if n == 0 then return 0 end return 1 + d(n - 1) end return d(20000)"), "20000");
    // 20000 nested frames take at least one slot each. The size is still that large after they
    // have returned, which gives the collection below something to shrink.
    EXPECT_GT(L->stacksize, 20000);
    lua_gc_full(L, 0);
    int inuse = lua_stack_inuse(L);
    // The bound allows an eighth of the used slots plus 30 as slack. With 40 slots in use, for
    // example, the stack may keep at most 40 + 5 + 30 = 75.
    EXPECT_LE(L->stacksize, inuse + inuse / 8 + 30);
}

TEST_F(LuaCall, LoadModeIsChecked) {
    EXPECT_EQ(Load("return 1", "=m", "b"), LUA_ERRSYNTAX);
    EXPECT_EQ(lvTestToString(L, L->top - 1), "attempt to load a text chunk (mode is 'b')");
    L->top--;
    // The leading 0x1B alone marks the chunk as binary. These four bytes are no complete header,
    // yet the message is about the mode, so the mode is compared before the header is read.
    EXPECT_EQ(Load("\x1bLua", "=m", "t"), LUA_ERRSYNTAX);
    EXPECT_EQ(lvTestToString(L, L->top - 1), "attempt to load a binary chunk (mode is 't')");
    L->top--;
    EXPECT_EQ(Load("x = ", "=m"), LUA_ERRSYNTAX);
    EXPECT_EQ(lvTestToString(L, L->top - 1), "m:1: unexpected symbol near <eof>");
    L->top--;
}

// Traced: resuming with 1, 2 yields 3; the 10 becomes c and yields 20; 3 and 4 become d and e, so
// the body returns 7 and 'end'. Only then is the status dead.
TEST_F(LuaCall, CoroutinesPassValuesBothWays) {
    EXPECT_EQ(Run("local co = coroutine.create(function(a, b)\n"
                  "  local c = coroutine.yield(a + b)\n"
                  "  local d, e = coroutine.yield(c * 2)\n"
                  "  return d + e, 'end' end)\n"
                  "local r = {}\n"
                  "local _, x = coroutine.resume(co, 1, 2) r[1] = x\n"
                  "_, x = coroutine.resume(co, 10) r[2] = x\n"
                  "local ok, s, t = coroutine.resume(co, 3, 4)\n"
                  "return r[1], r[2], s, t, coroutine.status(co)"),
              "3,20,7,end,dead");
}

// In the first case the inner resume fails but the outer one succeeds, so the coroutine ends
// normally. The two boundary cases have a native call between the coroutine's body and the yield:
// one yields directly, the other from a metamethod below it. Either way the yield is refused, and
// the error ends the coroutine.
TEST_F(LuaCall, CoroutineMisuseIsReported) {
    static const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"local co co = coroutine.create(function() return coroutine.resume(co) end)\n"
         "local ok, a, b = coroutine.resume(co) return ok, a, b, coroutine.status(co)",
         "true,false,cannot resume non-suspended coroutine,dead"},
        {"local co = coroutine.create(function() error('oops', 0) end)\n"
         "local ok, e = coroutine.resume(co) local ok2, e2 = coroutine.resume(co)\n"
         "return ok, e, coroutine.status(co), ok2, e2",
         "false,oops,dead,false,cannot resume dead coroutine"},
        {"return pcall(coroutine.yield, 1)", "false,attempt to yield from outside a coroutine"},
        {"local co = coroutine.create(function() return callnative(coroutine.yield, 1) end)\n"
         "return coroutine.resume(co)",
         "false,attempt to yield across a C-call boundary"},
        {"local t = setmetatable({}, {__index = function(t, k) return coroutine.yield(k) end})\n"
         "local co = coroutine.create(function() return callnative(function() return t.x end) end)\n"
         "return coroutine.resume(co)",
         "false,attempt to yield across a C-call boundary"},
        {"return coroutine.isyieldable(), select(2, coroutine.running())", "false,true"},
        {"local co = coroutine.create(function() return coroutine.isyieldable() end) return coroutine.resume(co)",
         "true,true"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c.code;
}

// Each metamethod yields in the middle of an instruction, and the value passed to the next resume
// becomes that instruction's operand result. 'got' is joined with '!', and 42 is the sum. There is
// no __le, so `t <= 5` is computed as not (5 < t), and the false sent back makes it true.
TEST_F(LuaCall, YieldInsideMetamethodsResumesTheInstruction) {
    EXPECT_EQ(Run("local t = setmetatable({}, {__index = function(t, k) return coroutine.yield(k) end,\n"
                  "  __add = function(a, b) return coroutine.yield('add') end,\n"
                  "  __lt = function(a, b) return coroutine.yield('lt') end,\n"
                  "  __concat = function(a, b) return coroutine.yield('cat') end})\n"
                  "local co = coroutine.create(function()\n"
                  "  local v = t.field .. '!'\n"
                  "  local s = t + 1\n"
                  "  local le = t <= 5\n"
                  "  local c = 'a' .. t .. 'b'\n"   // __concat(t, 'b') yields; its result joins 'a'
                  "  return v, s, le, c end)\n"
                  "local _, k = coroutine.resume(co)\n"
                  "local _, a = coroutine.resume(co, 'got')\n"
                  "local _, l = coroutine.resume(co, 42)\n"
                  "local _, c = coroutine.resume(co, false)\n"
                  "local ok, v, s, le, cc = coroutine.resume(co, 'T')\n"
                  "return k, a, l, c, v, s, le, cc"),
              "field,add,lt,cat,got!,42,true,aT");
}

TEST_F(LuaCall, CoroutineErrorLeavesMessageOnItsStack) {
    ASSERT_EQ(Load("error('in co', 0)", "=c"), LUA_OK);
    lua_State* co = lua_newthread(L);
    // lua_newthread pushed the thread above the loaded function, so the function is now second
    // from the top. It is copied onto the coroutine's own stack, where lua_resume expects it. The
    // thread's slot on L also keeps `co` from being collected until the end of the test.
    lv_setobj(co->top++, L->top - 2);
    EXPECT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
    EXPECT_EQ(lvTestToString(co, co->top - 1), "in co");
    // The error status stays in the thread and marks it as dead. The second resume therefore
    // returns the same code without running anything, and only the message tells the two failures
    // apart.
    EXPECT_EQ(co->status, LUA_ERRRUN);
    EXPECT_EQ(lua_resume(co, L, 0), LUA_ERRRUN);
    EXPECT_EQ(lvTestToString(co, co->top - 1), "cannot resume dead coroutine");
    L->top -= 2;
}

TEST_F(LuaCall, ExtraSpaceIsPrivateAndZeroed) {
    unsigned char* mainExtra = static_cast<unsigned char*>(lv_getextraspace(L));
    for (int i = 0; i < LUA_EXTRASPACE; i++) EXPECT_EQ(mainExtra[i], 0);
    // The main thread's space is filled before the coroutine is created, so zeros in the new
    // thread show that it starts cleared and does not copy or share the main one.
    std::memset(mainExtra, 0xAB, LUA_EXTRASPACE);
    lua_State* co = lua_newthread(L);
    unsigned char* coExtra = static_cast<unsigned char*>(lv_getextraspace(co));
    // The extra space ends exactly where the thread's lua_State begins, so it is found from the
    // state pointer by subtraction alone.
    EXPECT_EQ(coExtra + LUA_EXTRASPACE, reinterpret_cast<unsigned char*>(co));
    for (int i = 0; i < LUA_EXTRASPACE; i++) EXPECT_EQ(coExtra[i], 0);
    EXPECT_EQ(Run("collectgarbage() return 1"), "1");
    EXPECT_EQ(mainExtra[0], 0xAB) << "the VM never touches the extra space";
    L->top--;
}

}  // namespace

// The error message is on top of the stack when the panic function runs. It is read as a string
// without a check, which holds here because the test raises one. Returning does not resume the
// script: the process ends.
static int PanicReport(lua_State* L) {
    std::fprintf(stderr, "PANIC: %s\n", lv_svalue(L->top - 1));
    return 0;
}

// Where a frame with a numeric loop starts decides which registers have their payload across a
// 32-byte half of a line (slow to store and read back): for every byte its first register may
// fall on, the move its first loop makes leaves none of the loop's registers across one whenever
// some move within reach does. The registers outside the loop weigh far less and may be left so.
TEST_F(LuaCall, LoopFramesKeepTheirLoopRegistersWithinHalfLines) {
    struct Case {
        const char* code;
        int first, last;   // the registers the loop uses
        const char* expected;
    };
    // In the first case n is register 0, s is 1 and the loop takes 2 to 5, so the range is 1 to 5.
    // In the second, a, b and c push s up to 4 and the loop to 5 through 8; the result is 55 + 6 =
    // 61.
    static const Case cases[] = {
        {"return function(n) local s = 0 for i = 1, n do s = s + i end return s end", 1, 5, "55"},
        {"return function(n) local a, b, c = 1, 2, 3 local s = 0 for i = 1, n do s = s + i end return s + a + b + c end",
         4, 8, "61"},
        {"return function(n) local s = 0.5 for i = n, 1, -1 do s = s * 1.5 end return s > 1 end", 1, 5, "true"},
    };
    // True when an 8-byte payload at this address runs over a 32-byte boundary: at 27 it covers
    // bytes 27 to 34. Offset 28, which splits it into two halves of 4 bytes, is not counted.
    auto across = [](int at) { return (at & 31) >= 25 && (at & 31) != 28; };
    for (const Case& c : cases) {
        ASSERT_EQ(luaL_loadstring(L, c.code), LUA_OK) << c.code;
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << c.code;
        // The call consumes the function it runs, so a copy is called and the original stays for
        // the inspection below. The call has to come first, because the function has no
        // interpreter code before it.
        lua_pushvalue(L, -1);
        lua_pushinteger(L, 10);
        ASSERT_EQ(lua_pcall(L, 1, 1, 0), LUA_OK) << c.code;
        EXPECT_EQ(std::string(luaL_tolstring(L, -1, nullptr)), c.expected) << c.code;
        // Drops the result and the string that luaL_tolstring pushed, which brings the function
        // back to the top.
        lua_pop(L, 2);
        const lua_Proto* p = lv_clLvalue(L->top - 1)->p;
        ASSERT_TRUE(p->xcode != nullptr) << c.code;   // packed: no reference
        bool moves = false;
        for (int pc = 0; pc < p->sizecode; pc++) moves |= p->xcode[pc].op == LV_XOP_FORPREPMOVE;
        ASSERT_TRUE(moves) << c.code;
        const uint8_t* plan = lv_frameplan(p);
        // Registers lie 9 bytes apart, so register r of a frame at `start` is at start + 9 * r,
        // and moving the frame by k registers adds 9 * k.
        auto clean = [&](int start) {
            for (int r = c.first; r <= c.last; r++)
                if (across(start + 9 * r)) return false;
            return true;
        };
        // The plan has one entry for each byte of a 64-byte line and gives the number of registers
        // to move. Where no allowed move, including none at all, gives a clean loop, only the
        // upper limit of the entry is checked.
        for (int start = 0; start < 64; start++) {
            ASSERT_LE(plan[start], LV_FRAMESHIFT_MAX) << c.code;
            bool reachable = false;
            for (int k = 0; k <= LV_FRAMESHIFT_MAX; k++) reachable |= clean(start + 9 * k);
            if (reachable) {
                EXPECT_TRUE(clean(start + 9 * plan[start])) << c.code << " from byte " << start;
            }
        }
        lua_pop(L, 1);
    }
}

TEST(LuaPanic, UnprotectedErrorCallsPanicThenEnds) {
    // The statement runs in a child process, so its end does not stop the test run and the state
    // needs no close. No protected call surrounds lua_call_func, so the error finds nothing to
    // catch it and goes to the panic function.
    EXPECT_DEATH(
        {
            lvTestAlloc a;
            lua_State* L = lvTestOpen(&a);
            G(L)->panic = PanicReport;
            lv_loadbuffer(L, "error('unprotected', 0)", 23, "=p");
            lua_call_func(L, L->top - 1, 0);
        },
        "PANIC: unprotected");
}

TEST_F(LuaCall, FunctionsGetTheirInterpreterCodeAtTheFirstCallByAnyEntry) {
    // A loaded function has no interpreter code until a frame of it starts; each case first
    // enters f another way: the call instruction with its parameters exactly, with fewer or
    // more, varargs, a tail call, a loop whose frame may move, a protected call from native
    // code, a coroutine's body and resume, a metamethod, a for-in iterator.
    struct Case {
        const char* code;
        const char* expected;
    };
    static const Case cases[] = {
        {"local function f(a, b) return a + b end return f(1, 2)", "3"},
        {"local function f(a, b) return b == nil, a end return f(7)", "true,7"},
        {"local function f(a) return a end return f(1, 2, 3)", "1"},
        {"local function f(...) return select('#', ...), ... end return f(4, 5)", "2,4,5"},
        {"local function f(a) return a * 2 end local function g(a) return f(a) end return g(21)", "42"},
        {"local function f(n) local s = 0 for i = 1, n do s = s + i end return s end "
         "return (function(n) return f(n) end)(10)",
         "55"},
        {"local function f(x) if x then error('no ' .. x, 0) end return 'yes' end local ok, e = pcall(f, 'way') return ok, e, pcall(f)",
         "false,no way,true,yes"},
        {"local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end) "
         "local _, x = coroutine.resume(co, 1) local _, y = coroutine.resume(co, 5) return x, y",
         "2,10"},
        {"local t = setmetatable({}, {__index = function(_, k) return k .. '!' end}) return t.hi", "hi!"},
        {"local function it(n, i) if i < n then return i + 1 end end local s = 0 for i in it, 3, 0 do s = s + i end "
         "return s",
         "6"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Load(c.code, "=first"), LUA_OK) << c.code;
        const lua_Proto* p = lv_clLvalue(L->top - 1)->p;
        // Only the nested functions are looked at, while nothing of the chunk has run. The chunk
        // is then dropped and Run compiles it anew, so the call inside it is the first entry of a
        // fresh function.
        for (int i = 0; i < p->sizep; i++) EXPECT_TRUE(p->p[i]->xcode == nullptr) << c.code;   // packed: no reference
        L->top--;
        EXPECT_EQ(Run(c.code), c.expected) << c.code;
    }
}

namespace {

// A heap whose blocks start 8 bytes further into a cache line each time; every block remembers
// its size, so that a free of another size is seen.
struct SteppingHeap {
    unsigned next = 0;
    size_t live = 0;
    int wrongSizes = 0;
    static void* Fn(void* ud, void* ptr, size_t osize, size_t nsize) {
        auto* h = static_cast<SteppingHeap*>(ud);
        void* out = nullptr;
        if (nsize != 0) {
            // Room beyond the block: 16 bytes for the two words kept in front of it, up to 63 for
            // rounding up to a line, and up to 56 for the step into the line.
            char* raw = static_cast<char*>(std::malloc(nsize + 16 + 64 + 56));
            if (raw == nullptr) return nullptr;
            // The 16 bytes are added before rounding, so the two words fit below the block even
            // when the step is 0. With `next` at 3 the block starts 24 bytes into its line, and
            // with 8 it is back at the line's start.
            uintptr_t line = (reinterpret_cast<uintptr_t>(raw) + 16 + 63) & ~uintptr_t{63};
            char* p = reinterpret_cast<char*>(line) + 8 * (h->next++ % 8);
            reinterpret_cast<void**>(p)[-1] = raw;
            reinterpret_cast<size_t*>(p)[-2] = nsize;
            h->live += nsize;
            out = p;
            // A resize always moves the block. The smaller of the two sizes is copied, and the old
            // block is freed only afterwards; when malloc fails, the early return leaves it
            // untouched.
            if (ptr != nullptr) std::memcpy(out, ptr, osize < nsize ? osize : nsize);
        }
        if (ptr != nullptr) {
            char* p = static_cast<char*>(ptr);
            if (reinterpret_cast<size_t*>(p)[-2] != osize) h->wrongSizes++;
            // Subtracts the recorded size, not the one the caller gave, so a wrong size shows up
            // in its own counter without disturbing the live total.
            h->live -= reinterpret_cast<size_t*>(p)[-2];
            std::free(reinterpret_cast<void**>(p)[-1]);
        }
        return out;
    }
};

// The frame records of the calls under it that start off a cache line (the thread's own first
// record and a coroutine's records kept in its own block aside).
int OffLineFrames(lua_State* L) {
    int n = 0;
    const lua_CallInfo* own = (L->threadci & LV_THREADCI_OWN) ? lv_threadci(L) : nullptr;
    // Starts with the record of this native call itself and ends before the base record, which is
    // part of the thread. A record counts when any of the low six bits of its address is set.
    for (const lua_CallInfo* ci = L->ci; ci != &L->base_ci; ci = ci->previous)
        if (own == nullptr || ci < own || ci >= own + LV_THREADCI)
            n += (reinterpret_cast<uintptr_t>(ci) & 63) != 0;
    lua_pushinteger(L, n);
    return 1;
}

}  // namespace

// Frame records start on a cache line wherever the heap puts their blocks, on the main thread and
// in coroutines, also after the collector freed the unused ones; each block goes back whole.
TEST(LuaCallFrames, RecordsStartOnACacheLineOnEveryHeap) {
    // The step repeats after 8 blocks, so the eight starts put the state's first block, and each
    // one after it, at every 8-byte position of a line.
    for (unsigned start = 0; start < 8; start++) {
        SteppingHeap heap;
        heap.next = start;
        lua_State* L = lua_newstate(SteppingHeap::Fn, &heap);
        ASSERT_NE(L, nullptr);
        lvTestRegisterBase(L);
        lua_register(L, "offline", OffLineFrames);
        // The `+ 0` prevents a tail call, so each level needs its own record. After the collection
        // both the main thread and the coroutine go deeper than before, 60 against 50 and 45
        // against 40, so they also need new records.
        const char* code =
            "local function deep(n) if n == 0 then return offline() end return deep(n - 1) + 0 end\n"
            "local co = coroutine.create(function(m) coroutine.yield(deep(m)) return deep(m + 5) end)\n"
            "local r = {deep(50), select(2, coroutine.resume(co, 40))} collectgarbage()\n"
            "r[3] = deep(60) r[4] = select(2, coroutine.resume(co)) return r[1], r[2], r[3], r[4]";
        EXPECT_EQ(lvTestRun(L, code), "0,0,0,0") << "heap start " << start;
        lua_close(L);
        EXPECT_EQ(heap.live, 0u) << "heap start " << start;
        EXPECT_EQ(heap.wrongSizes, 0) << "heap start " << start;
    }
}
