// One large text built from many small appends (a word, an integer and a separator per step):
// with a pstr in the engine's script state, with table.concat in our VM, and with table.concat
// in stock Lua 5.3 (`lua5.3`, run as a child process). Each script checks the length it built.
// Prints the ratios at the end.
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaUtility.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr int nSteps = 1000000;
const std::string sSteps = std::to_string(nSteps);

// "item" .. i .. ";" for i = 1..n: 5 bytes per step plus the digits of i.
size_t ExpectedLength()
{
    size_t n = 0;
    for (int i = 1; i <= nSteps; ++i)
        n += 5 + std::to_string(i).size();
    return n;
}
const std::string sCheck = " assert(len == " + std::to_string(ExpectedLength()) + ", 'built ' .. len .. ' bytes')";

const std::string sPStr = "local p = pstr() for i = 1, " + sSteps + " do p:append('item', i, ';') end local len = #p" + sCheck;
const std::string sConcat = "local t, n = {}, 0 for i = 1, " + sSteps +
                            " do t[n + 1] = 'item' t[n + 2] = i t[n + 3] = ';' n = n + 3 end "
                            "local len = #table.concat(t)" + sCheck;

void RunInEngine(benchmark::State& state, const std::string& sCode)
{
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    RegisterUtilityFunctions();
    lua_State* L = Kesh::g_pLuaState;
    if (luaL_loadbuffer(L, sCode.data(), sCode.size(), "=bench") != LUA_OK)
        state.SkipWithError(lua_tostring(L, -1));
    else
        for (auto _ : state)
        {
            lua_pushvalue(L, -1);
            if (lua_pcall(L, 0, 0, 0) != LUA_OK)
            {
                state.SkipWithError(lua_tostring(L, -1));
                break;
            }
            lua_gc(L, LUA_GCCOLLECT, 0);
        }
    Kesh::CloseLuaState();
}

void PStrAppend(benchmark::State& state) { RunInEngine(state, sPStr); }
void TableConcatOurs(benchmark::State& state) { RunInEngine(state, sConcat); }

void TableConcatLua53(benchmark::State& state)
{
    // The same collection after each run as in our state.
    const std::string sCode = sConcat + " collectgarbage()";
    char* argv[] = {const_cast<char*>("lua5.3"), const_cast<char*>("-e"), const_cast<char*>(sCode.c_str()), nullptr};
    for (auto _ : state)
    {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "lua5.3", nullptr, nullptr, argv, environ) != 0)
        {
            state.SkipWithError("lua5.3 not found");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("lua5.3 failed");
            break;
        }
    }
}

BENCHMARK(PStrAppend)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(TableConcatOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(TableConcatLua53)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred)
                m_Times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    double Get(const char* szName) const
    {
        auto it = m_Times.find(szName);
        return it == m_Times.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> m_Times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double pstr = reporter.Get("PStrAppend/min_time:2.000/real_time");
    const double ours = reporter.Get("TableConcatOurs/min_time:2.000/real_time");
    const double peer = reporter.Get("TableConcatLua53/min_time:2.000/real_time");
    if (pstr > 0 && peer > 0)
        std::printf("pstr appends / lua5.3 table.concat:       %.3f\n", pstr / peer);
    if (ours > 0 && peer > 0)
        std::printf("our table.concat / lua5.3 table.concat:   %.3f\n", ours / peer);
    if (pstr > 0 && ours > 0)
        std::printf("pstr appends / our table.concat:          %.3f\n", pstr / ours);
    return 0;
}
