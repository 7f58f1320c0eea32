// One point workload (construction, +, -, *, Dist, Len, ==) three ways, side by side: points as
// "Kesh.Point" values in the engine's script state, the same arithmetic on plain tables
// {x=, y=, z=} in the same state of our VM, and the plain tables in stock Lua 5.3 (`lua5.3`, a child process).
// Prints the time ratios at the end.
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

constexpr int nRounds = 1000000;

const std::string sN = std::to_string(nRounds);

// Both versions compute the same sum; the script fails when it comes out different.
const std::string sPoints = "local point = point\n"
                            "local a, b = point(10, 20, 30), point(3, 4, 5)\n"
                            "local n = 0\n"
                            "for i = 1, " + sN + " do\n"
                            "  local k = i % 1000\n"
                            "  local p = point(k, k + 1, k + 2)\n"
                            "  local q = (p + a - b) * 2\n"
                            "  n = n + q:Dist(a) + p:Len()\n"
                            "  if q == p then n = n + 1 end\n"
                            "end\n"
                            "result = n\n";

const std::string sTables = "local function P(x, y, z) return { x = x, y = y, z = z } end\n"
                            "local function add(p, q) return P(p.x + q.x, p.y + q.y, p.z + q.z) end\n"
                            "local function sub(p, q) return P(p.x - q.x, p.y - q.y, p.z - q.z) end\n"
                            "local function mul(p, k) return P(p.x * k, p.y * k, p.z * k) end\n"
                            "local function len(p) return (p.x * p.x + p.y * p.y + p.z * p.z) ^ 0.5 // 1 end\n"
                            "local function dist(p, q) return len(sub(p, q)) end\n"
                            "local function eq(p, q) return p.x == q.x and p.y == q.y and p.z == q.z end\n"
                            "local a, b = P(10, 20, 30), P(3, 4, 5)\n"
                            "local n = 0\n"
                            "for i = 1, " + sN + " do\n"
                            "  local k = i % 1000\n"
                            "  local p = P(k, k + 1, k + 2)\n"
                            "  local q = mul(sub(add(p, a), b), 2)\n"
                            "  n = n + dist(q, a) + len(p)\n"
                            "  if eq(q, p) then n = n + 1 end\n"
                            "end\n"
                            "result = n\n";

long long g_nPointsResult = 0;
long long g_nTablesResult = 0;

bool RunChunk(benchmark::State& state, lua_State* L, const std::string& sCode, long long& nResult)
{
    if (luaL_loadbuffer(L, sCode.data(), sCode.size(), "=bench") != LUA_OK)
    {
        state.SkipWithError(lua_tostring(L, -1));
        return false;
    }
    for (auto _ : state)
    {
        lua_pushvalue(L, -1);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK)
        {
            state.SkipWithError(lua_tostring(L, -1));
            return false;
        }
    }
    lua_getglobal(L, "result");
    nResult = (long long)lua_tointegerx(L, -1, nullptr);
    return true;
}

void PointsInEngine(benchmark::State& state)
{
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    RegisterUtilityFunctions();
    RunChunk(state, Kesh::g_pLuaState, sPoints, g_nPointsResult);
    Kesh::CloseLuaState();
}

void TablesInOurVM(benchmark::State& state)
{
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    RegisterUtilityFunctions();
    RunChunk(state, Kesh::g_pLuaState, sTables, g_nTablesResult);
    Kesh::CloseLuaState();
}

void TablesInLua53(benchmark::State& state)
{
    const std::string sCode = sTables + "if result ~= " + std::to_string(g_nTablesResult) + " then os.exit(1) end";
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
            state.SkipWithError("lua5.3 failed or computed another sum");
            break;
        }
    }
}

BENCHMARK(PointsInEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(TablesInOurVM)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(TablesInLua53)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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
    const double points = reporter.Get("PointsInEngine/min_time:2.000/real_time");
    const double ours = reporter.Get("TablesInOurVM/min_time:2.000/real_time");
    const double peer = reporter.Get("TablesInLua53/min_time:2.000/real_time");
    if (g_nPointsResult != g_nTablesResult)
        std::printf("the two workloads disagree: %lld against %lld\n", g_nPointsResult, g_nTablesResult);
    if (points > 0 && ours > 0)
        std::printf("engine points / tables in our VM:   %.3f\n", points / ours);
    if (points > 0 && peer > 0)
        std::printf("engine points / tables in lua5.3:   %.3f\n", points / peer);
    if (ours > 0 && peer > 0)
        std::printf("tables in our VM / tables in lua5.3: %.3f\n", ours / peer);
    return 0;
}
