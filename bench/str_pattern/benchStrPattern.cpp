// Pattern functions on typical script work (plain search, parsing with captures, word
// replacement and iteration, backtracking), each run by our VM and, in the same program, by
// stock Lua 5.3 as a child process when `lua5.3` is on the path. Compare the pairs' times.
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace {

void* Alloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

// Shared set-up text: a subject of about 40 KB of "key = value" lines and prose.
const char* const kSetup =
    "local parts = {}\n"
    "for i = 1, 1000 do parts[#parts + 1] = 'name' .. i .. ' = value_' .. (i * 7) .. ' -- the quick brown fox'\n end\n"
    "local text = table.concat(parts, '\\n')\n";

struct Workload {
    const char* name;
    const char* body;   // runs with `text` in scope; repeated by the outer loop
};

const Workload kWorkloads[] = {
    {"FindPlain", "local n = 0 for i = 1, 200 do local p = 1 while true do local s, e = text:find('fox', p, true) if not s then break end n = n + 1 p = e + 1 end end"},
    {"MatchCaptures", "local n = 0 for i = 1, 20 do for line in text:gmatch('[^\\n]+') do local k, v = line:match('^(%w+)%s*=%s*([%w_]+)') if k then n = n + #v end end end"},
    {"GsubString", "for i = 1, 20 do local r = text:gsub('%w+', '<%0>') end"},
    {"GsubFunction", "local t = {} for i = 1, 10 do local r = text:gsub('(%w+)_(%d+)', function(a, b) return b .. a end) end"},
    {"GmatchWords", "local n = 0 for i = 1, 20 do for w in text:gmatch('%a+') do n = n + 1 end end"},
    {"Backtracking", "for i = 1, 20 do for line in text:gmatch('[^\\n]+') do local a, b = line:match('^(.-)%s*=%s*(.-)%s*%-%-.*$') end end"},
};

std::string Script(const Workload& w) { return std::string(kSetup) + w.body + "\n"; }

void Ours(benchmark::State& state, const Workload* w) {
    lua_State* L = lua_newstate(Alloc, nullptr);
    luaL_requiref(L, "_G", luaopen_base, 1);
    luaL_requiref(L, "string", luaopen_string, 1);
    luaL_requiref(L, "table", luaopen_table, 1);
    lua_settop(L, 0);
    const std::string code = Script(*w);
    if (luaL_loadbuffer(L, code.data(), code.size(), "=bench") != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    for (auto _ : state) {
        lua_pushvalue(L, 1);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    lua_close(L);
}

// The same script run by `lua5.3 -e`, one process per iteration (start-up of a few hundred
// microseconds is included, so short workloads favour us slightly).
void Peer(benchmark::State& state, const Workload* w) {
    const std::string code = Script(*w);
    char* argv[] = {const_cast<char*>("lua5.3"), const_cast<char*>("-e"), const_cast<char*>(code.c_str()), nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "lua5.3", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("lua5.3 not found");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("lua5.3 failed");
            break;
        }
    }
}

int Register() {
    for (const Workload& w : kWorkloads) {
        benchmark::RegisterBenchmark((std::string(w.name) + "/ours").c_str(), Ours, &w)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark((std::string(w.name) + "/lua5.3").c_str(), Peer, &w)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    return 0;
}
[[maybe_unused]] const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
