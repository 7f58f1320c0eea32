// The engine's io and os libraries beside stock Lua 5.3 (`lua5.3`, a child process timing
// itself): io.lines over a 200 MB text file of short lines, and capturing 100 MB of a child's
// output with os.exec{wait = true} against io.popen():read("a"). Every side times the same span
// on the CPU clock of its thread (lua5.3: os.clock; the child writing the output is outside
// both clocks) and reports what it read.
//
// Usage: bench_os_io [reps] (default 3; the best run of each side is kept).
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/script/luaState.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "bench/common/benchLua.h"
#include "lua/lua.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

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

std::string LinesBody(const std::string& sPath)
{
    return "local n, b = 0, 0 for l in io.lines('" + sPath + "') do n = n + 1 b = b + #l end "
           "return n .. ' lines, ' .. b .. ' bytes without ends'";
}

const std::string sExecOurs = "local e, o = os.exec({command = 'head -c " + std::to_string(nCapture) +
                              " /dev/zero', wait = true}) assert(e == 0) return #o .. ' bytes'";
const std::string sPopenLua = "local p = io.popen('head -c " + std::to_string(nCapture) +
                              " /dev/zero') local s = p:read('a') p:close() return #s .. ' bytes'";

Bench::Timing InEngine(const std::string& sScript)
{
    FS::BuildFileSystemTree((s_sDir + "/").c_str());
    Kesh::SetLuaHeapSize(512u << 20);
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    RegisterUtilityFunctions();
    const Bench::Timing t = Bench::RunOurs(Kesh::g_pLuaState, sScript);
    Kesh::CloseLuaState();
    FS::ReleaseMountTargets();
    FS::SetRoot(nullptr);
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    const int nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    MakeFile();
    const Bench::Timing linesOurs = InEngine(Bench::TimedScript("", LinesBody("lines.txt"), nReps));
    const Bench::Timing linesPeer = Bench::RunLua53(Bench::TimedScript("", LinesBody(s_sDir + "/lines.txt"), nReps));
    const Bench::Timing execOurs = InEngine(Bench::TimedScript("", sExecOurs, nReps));
    const Bench::Timing execPeer = Bench::RunLua53(Bench::TimedScript("", sPopenLua, nReps));
    Bench::Header("io and os libraries", "CPU time of the running thread; lua5.3: os.clock");
    // The engine's lines drop a "\r" before the "\n"; stock Lua keeps it: the byte counts differ.
    Bench::Row("io.lines, 200 MB", linesOurs, "lua5.3", linesPeer, false);
    Bench::Row("os.exec capture / io.popen read", execOurs, "lua5.3", execPeer);
    unlink((s_sDir + "/lines.txt").c_str());
    rmdir(s_sDir.c_str());
    return Bench::Status();
}
