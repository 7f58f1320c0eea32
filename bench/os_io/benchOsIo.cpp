// The engine's io and os libraries beside stock Lua 5.3 (`lua5.3`, run as a child process):
// io.lines over a 200 MB text file of short lines, and capturing 100 MB of a child's output
// with os.exec{wait = true} against io.popen():read("a"). Each script checks what it read.
// Prints the ratios at the end.
#include "Kesh/script/luaState.h"
#include "Kesh/script/luaUtility.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

extern char** environ;

namespace {

constexpr long long nLineBytes = 200ll * 1000 * 1000;
constexpr long long nCapture = 100ll * 1000 * 1000;

std::string s_sDir;
long long s_nLines = 0;

// Lines of 20 to 60 characters, "\n" ends (every 7th "\r\n").
void MakeFile()
{
    char tmpl[] = "/tmp/kesh_bench_os_io_XXXXXX";
    s_sDir = mkdtemp(tmpl);
    FILE* f = fopen((s_sDir + "/lines.txt").c_str(), "wb");
    long long nWritten = 0;
    std::string line;
    while (nWritten < nLineBytes)
    {
        line.assign(size_t(20 + s_nLines % 41), char('a' + s_nLines % 26));
        line += s_nLines % 7 == 0 ? "\r\n" : "\n";
        fwrite(line.data(), 1, line.size(), f);
        nWritten += (long long)line.size();
        ++s_nLines;
    }
    fclose(f);
}

std::string LinesScript(const std::string& sPath)
{
    return "local n = 0 for l in io.lines('" + sPath + "') do n = n + 1 end assert(n == " + std::to_string(s_nLines) +
           ", 'read ' .. n .. ' lines')";
}

const std::string sExecOurs = "local e, o = os.exec({command = 'head -c " + std::to_string(nCapture) +
                              " /dev/zero', wait = true}) assert(e == 0 and #o == " + std::to_string(nCapture) + ")";
const std::string sPopenLua = "local p = io.popen('head -c " + std::to_string(nCapture) +
                              " /dev/zero') local s = p:read('a') p:close() assert(#s == " + std::to_string(nCapture) +
                              ")";

void RunInEngine(benchmark::State& state, const std::string& sCode)
{
    FS::BuildFileSystemTree((s_sDir + "/").c_str());
    Kesh::SetLuaHeapSize(64 << 20);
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

void IoLinesOurs(benchmark::State& state) { RunInEngine(state, LinesScript("lines.txt")); }
void IoLinesLua53(benchmark::State& state) { RunLua53(state, LinesScript(s_sDir + "/lines.txt")); }
void ExecCaptureOurs(benchmark::State& state) { RunInEngine(state, sExecOurs); }
void PopenReadLua53(benchmark::State& state) { RunLua53(state, sPopenLua); }

BENCHMARK(IoLinesOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(IoLinesLua53)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ExecCaptureOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PopenReadLua53)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
    MakeFile();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double linesOurs = reporter.Get("IoLinesOurs"), linesPeer = reporter.Get("IoLinesLua53");
    const double execOurs = reporter.Get("ExecCaptureOurs"), execPeer = reporter.Get("PopenReadLua53");
    if (linesOurs > 0 && linesPeer > 0)
        std::printf("io.lines 200 MB, ours / lua5.3:                       %.3f\n", linesOurs / linesPeer);
    if (execOurs > 0 && execPeer > 0)
        std::printf("100 MB captured, os.exec / lua5.3 io.popen():read:    %.3f\n", execOurs / execPeer);
    unlink((s_sDir + "/lines.txt").c_str());
    rmdir(s_sDir.c_str());
    return 0;
}
