// Interpreter hot paths: calls, arithmetic loops, table access, method calls through
// metatables, closures and string building, each run through the VM's own entry points on a
// bare state (for a profiler). No peer here, so no ratio: stock Lua 5.3 and LuaJIT run beside
// the VM on like work (the same scripts, outputs compared) in bench/lua_peers/lua_peers.py.
#include "lua/lvRun.h"
#include "lua/lvState.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace {

void* Alloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

int SetMetatable(lua_State* L) {
    lua_Value* t = L->ci->func + 1;
    lv_hvalue(t)->metatable = lv_hvalue(t + 1);
    L->top = t + 1;
    return 1;
}

void RunScript(benchmark::State& state, const char* code) {
    lua_State* L = lua_newstate(Alloc, nullptr);
    lv_register(L, "setmetatable", SetMetatable);
    if (lv_loadbuffer(L, code, std::strlen(code), "=bench") != LUA_OK) {
        state.SkipWithError("compile error");
        lua_close(L);
        return;
    }
    lua_Value* fn = L->top - 1;
    for (auto _ : state) {
        lv_setobj(L->top, fn);
        L->top++;
        if (lv_pcall(L, 0, 0) != LUA_OK) {
            state.SkipWithError("run error");
            break;
        }
        fn = L->top - 1;
    }
    lua_close(L);
}

void BM_Fib(benchmark::State& s) {
    RunScript(s, "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(24)");
}
void BM_ArithLoop(benchmark::State& s) {
    RunScript(s, "local a, b = 0, 0.5 for i = 1, 1000000 do a = a + i * 3 // 2 - (i & 7) b = b * 0.999 + i end");
}
void BM_TableFill(benchmark::State& s) {
    RunScript(s, "local t = {} for i = 1, 200000 do t[i] = i end local s = 0 for i = 1, #t do s = s + t[i] end"
                 " local h = {} for i = 1, 50000 do h['k' .. (i % 1000)] = i end");
}
void BM_MethodCalls(benchmark::State& s) {
    RunScript(s, "local P = {} P.__index = P function P:get() return self.x end"
                 " local objs = {} for i = 1, 100 do objs[i] = setmetatable({x = i}, P) end"
                 " local s = 0 for r = 1, 2000 do for i = 1, 100 do s = s + objs[i]:get() end end");
}
void BM_Closures(benchmark::State& s) {
    RunScript(s, "local n = 0 for i = 1, 100000 do local f = function() n = n + i end f() end");
}
void BM_Concat(benchmark::State& s) {
    RunScript(s, "local parts = {} for i = 1, 20000 do parts[#parts + 1] = 'item' .. i .. ';' end");
}

}  // namespace

BENCHMARK(BM_Fib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArithLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MethodCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Closures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Concat)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
