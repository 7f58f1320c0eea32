// Pattern functions on typical script work (plain search, parsing with captures, word
// replacement and iteration, backtracking), run by our VM in-process and by stock Lua 5.3 (a
// child process) on the same script text: both build the same 40 KB subject outside the clock,
// then time the same loop with the CPU clock of their own thread/process and report the count or
// checksum of what the loop found, so the two can be seen to have done the same work.
//
// Usage: bench_str_pattern [reps] (default 7; the best run of each side is kept).
#include "bench/common/benchLua.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void* Alloc(void*, void* ptr, size_t, size_t nsize)
{
    if (nsize == 0)
    {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

// Shared set-up: a subject of about 40 KB of "key = value" lines and prose.
const char* const kSetup =
    "local parts = {}\n"
    "for i = 1, 1000 do parts[#parts + 1] = 'name' .. i .. ' = value_' .. (i * 7) .. ' -- the quick brown fox' end\n"
    "local text = table.concat(parts, '\\n')\n";

struct Workload
{
    const char* name;
    const char* body; // a function body over `text`; returns what it found
};

const Workload kWorkloads[] = {
    {"FindPlain", "local n = 0 for i = 1, 200 do local p = 1 while true do local s, e = text:find('fox', p, true) "
                  "if not s then break end n = n + 1 p = e + 1 end end return n"},
    {"MatchCaptures", "local n = 0 for i = 1, 20 do for line in text:gmatch('[^\\n]+') do "
                      "local k, v = line:match('^(%w+)%s*=%s*([%w_]+)') if k then n = n + #k + #v end end end return n"},
    {"GsubString", "local n, c = 0, 0 for i = 1, 20 do local r, k = text:gsub('%w+', '<%0>') n = n + #r c = c + k end "
                   "return n .. '/' .. c"},
    {"GsubFunction", "local n = 0 for i = 1, 10 do local r = text:gsub('(%w+)_(%d+)', function(a, b) return b .. a end) "
                     "n = n + #r end return n"},
    {"GmatchWords", "local n = 0 for i = 1, 20 do for w in text:gmatch('%a+') do n = n + 1 end end return n"},
    {"Backtracking", "local n = 0 for i = 1, 20 do for line in text:gmatch('[^\\n]+') do "
                     "local a, b = line:match('^(.-)%s*=%s*(.-)%s*%-%-.*$') n = n + #a + #b end end return n"},
};

} // namespace

int main(int argc, char** argv)
{
    const int nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    lua_State* L = lua_newstate(Alloc, nullptr);
    luaL_requiref(L, "_G", luaopen_base, 1);
    luaL_requiref(L, "string", luaopen_string, 1);
    luaL_requiref(L, "table", luaopen_table, 1);
    lua_settop(L, 0);
    Bench::Header("string patterns, ours / lua5.3; work = matches, bytes or checksums found",
                  "CPU time of the running thread; lua5.3 times itself with os.clock");
    for (const Workload& w : kWorkloads)
    {
        const std::string script = Bench::TimedScript(kSetup, w.body, nReps);
        const Bench::Timing ours = Bench::RunOurs(L, script);
        const Bench::Timing peer = Bench::RunLua53(script);
        Bench::Row(w.name, ours, "lua5.3", peer);
    }
    lua_close(L);
    return Bench::Status();
}
