// A script loop calling a registered native function (two integer reads, one push) in the
// engine's script state, beside stock Lua 5.3 (`lua5.3`, run as a child process) calling
// string.len as often, and our VM calling string.len too. Prints the ratios at the end.
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaRegister.h"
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

constexpr int nCalls = 10000000;

int l_Add(lua_State* L)
{
    int32_t a, b;
    if (Kesh::LuaGetInt(L, 1, a) || Kesh::LuaGetInt(L, 2, b))
        return 0;
    return Kesh::LuaPush(L, a + b);
}

const std::string sNative = "local Add = Add local r = 0 for i = 1, " + std::to_string(nCalls) + " do r = Add(i, 7) end";
const std::string sLen = "local len, s = string.len, 'abc' local r = 0 for i = 1, " + std::to_string(nCalls) + " do r = len(s) end";

void RunInEngine(benchmark::State& state, const std::string& sCode)
{
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    lua_State* L = Kesh::g_pLuaState;
    static const luaL_Reg s_Funcs[] = {{"Add", &l_Add}, {nullptr, nullptr}};
    Kesh::LuaRegisterFunctions(L, "", s_Funcs);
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
        }
    Kesh::CloseLuaState();
}

void NativeCall(benchmark::State& state) { RunInEngine(state, sNative); }
void StringLenOurs(benchmark::State& state) { RunInEngine(state, sLen); }

void StringLenLua53(benchmark::State& state)
{
    char* argv[] = {const_cast<char*>("lua5.3"), const_cast<char*>("-e"), const_cast<char*>(sLen.c_str()), nullptr};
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

BENCHMARK(NativeCall)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(StringLenOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(StringLenLua53)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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
    const double native = reporter.Get("NativeCall/min_time:2.000/real_time");
    const double ours = reporter.Get("StringLenOurs/min_time:2.000/real_time");
    const double peer = reporter.Get("StringLenLua53/min_time:2.000/real_time");
    if (native > 0 && peer > 0)
        std::printf("registered native call / lua5.3 string.len: %.3f\n", native / peer);
    if (ours > 0 && peer > 0)
        std::printf("our string.len / lua5.3 string.len:         %.3f\n", ours / peer);
    return 0;
}
