// The scheduler's advance: 10,000 game-time threads that each Sleep(1) in a loop, all due on
// every pass, beside stock Lua 5.3 (`lua5.3`, run as a child process) resuming 10,000
// coroutines that each yield in a loop, and our VM doing the same with plain coroutines.
// One iteration is 100 passes. Prints the ratios at the end.
#include "Kesh/script/luaState.h"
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

constexpr int nThreads = 10000;
constexpr int nPasses = 100;

const std::string sSetupThreads = "for i = 1, " + std::to_string(nThreads) +
                                  " do CreateGameTimeThread(function() while true do Sleep(1) end end) end\n"
                                  "AdvanceGameTime(GameTime())";
const std::string sPassThreads = "for p = 1, " + std::to_string(nPasses) + " do AdvanceGameTime(GameTime() + 1) end";

const std::string sSetupCoroutines = "local cos = {} for i = 1, " + std::to_string(nThreads) +
                                     " do cos[i] = coroutine.create(function() while true do coroutine.yield() end end) end\n"
                                     "Cos = cos";
const std::string sPassCoroutines = "local resume, cos = coroutine.resume, Cos for p = 1, " + std::to_string(nPasses) +
                                    " do for i = 1, #cos do resume(cos[i]) end end";

// Runs the setup once, then the pass chunk per iteration.
void RunInEngine(benchmark::State& state, const std::string& sSetup, const std::string& sPass)
{
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    lua_State* L = Kesh::g_pLuaState;
    lua_settop(L, 0);
    if (luaL_dostring(L, sSetup.c_str()) != LUA_OK || luaL_loadbuffer(L, sPass.data(), sPass.size(), "=pass") != LUA_OK)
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
        }
    Kesh::CloseLuaState();
}

void SchedulerSleep1(benchmark::State& state) { RunInEngine(state, sSetupThreads, sPassThreads); }
void CoroutinesOurs(benchmark::State& state) { RunInEngine(state, sSetupCoroutines, sPassCoroutines); }

// lua5.3 runs the setup and one iteration's passes; its start-up is timed along (a few ms).
void CoroutinesLua53(benchmark::State& state)
{
    const std::string sCode = sSetupCoroutines + "\n" + sPassCoroutines;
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

BENCHMARK(SchedulerSleep1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(CoroutinesOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(CoroutinesLua53)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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
    const double sched = reporter.Get("SchedulerSleep1/min_time:2.000/real_time");
    const double ours = reporter.Get("CoroutinesOurs/min_time:2.000/real_time");
    const double peer = reporter.Get("CoroutinesLua53/min_time:2.000/real_time");
    const double resumes = double(nThreads) * nPasses;
    if (sched > 0)
        std::printf("scheduler: %.1f ns per thread resumed and re-queued\n", sched * 1e6 / resumes);
    if (sched > 0 && peer > 0)
        std::printf("scheduler Sleep(1) pass / lua5.3 coroutine pass: %.3f\n", sched / peer);
    if (ours > 0 && peer > 0)
        std::printf("our coroutine pass / lua5.3 coroutine pass:      %.3f\n", ours / peer);
    return 0;
}
