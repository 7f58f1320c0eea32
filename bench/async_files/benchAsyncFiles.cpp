// 10,000 files of 4 KiB read whole: async.AsyncFileToString started for all of them and then
// collected through AsyncOpDone (two "IO Task" workers), the same op run synchronously, and
// stock Lua 5.3 (`lua5.3`, a child process) with io.open and read("a"). Each script checks the
// bytes it got. Prints the ratios at the end.
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaUtility.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

extern char** environ;

namespace {

constexpr int nFiles = 10000;
constexpr int nFileBytes = 4096;

std::string s_sDir;

void MakeFiles()
{
    char tmpl[] = "/tmp/kesh_bench_async_XXXXXX";
    s_sDir = mkdtemp(tmpl);
    mkdir((s_sDir + "/f").c_str(), 0755);
    std::string data(nFileBytes, 'x');
    for (int i = 0; i < nFiles; ++i)
    {
        data[0] = char('a' + i % 26);
        FILE* f = fopen((s_sDir + "/f/" + std::to_string(i)).c_str(), "wb");
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }
}

void RemoveFiles()
{
    for (int i = 0; i < nFiles; ++i)
        unlink((s_sDir + "/f/" + std::to_string(i)).c_str());
    rmdir((s_sDir + "/f").c_str());
    rmdir(s_sDir.c_str());
}

const std::string sCheck = "assert(#s == " + std::to_string(nFileBytes) + " and s:byte(1) == 97 + i % 26)";
const std::string sAsync = "local left = {} "
                           "function AsyncOpDone(id, err, s) local i = left[id] left[id] = nil " + sCheck + " end "
                           "for i = 0, " + std::to_string(nFiles - 1) + " do "
                           "local _, id = async.AsyncFileToString(true, 'f/' .. i) left[id] = i end "
                           "while next(left) do AsyncOpsProcess() end";
const std::string sSync = "for i = 0, " + std::to_string(nFiles - 1) + " do "
                          "local err, s = async.AsyncFileToString(nil, 'f/' .. i) " + sCheck + " end";
std::string Lua53Script()
{
    return "for i = 0, " + std::to_string(nFiles - 1) + " do local f = io.open('" + s_sDir +
           "/f/' .. i, 'rb') local s = f:read('a') f:close() " + sCheck + " end";
}

void RunInEngine(benchmark::State& state, const std::string& sCode)
{
    FS::BuildFileSystemTree((s_sDir + "/").c_str());
    Kesh::SetLuaHeapSize(64 << 20);
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    RegisterUtilityFunctions();
    Tamb::g_IOTaskQueue.StartThreads(2, 512 * 1024);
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
        }
    Tamb::g_IOTaskQueue.StartThreads(0, 0);
    Tamb::g_IOTaskQueue.JoinRetiredThreads();
    Kesh::CloseLuaState();
    FS::ReleaseMountTargets();
    FS::SetRoot(nullptr);
}

void RunLua53(benchmark::State& state, const std::string& sCode)
{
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

void FileToStringAsync(benchmark::State& state) { RunInEngine(state, sAsync); }
void FileToStringSync(benchmark::State& state) { RunInEngine(state, sSync); }
void IoOpenReadLua53(benchmark::State& state) { RunLua53(state, Lua53Script()); }

BENCHMARK(FileToStringAsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(FileToStringSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(IoOpenReadLua53)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred)
                m_Times[r.run_name.function_name] = r.GetAdjustedRealTime();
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
    MakeFiles();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double a = reporter.Get("FileToStringAsync"), s = reporter.Get("FileToStringSync");
    const double peer = reporter.Get("IoOpenReadLua53");
    if (a > 0 && peer > 0)
        std::printf("10,000 x 4 KiB, AsyncFileToString async / lua5.3 io.open+read: %.3f\n", a / peer);
    if (s > 0 && peer > 0)
        std::printf("10,000 x 4 KiB, AsyncFileToString sync  / lua5.3 io.open+read: %.3f\n", s / peer);
    RemoveFiles();
    return 0;
}
