// Files of 4 KiB read whole, N = 1,000, 10,000 and 100,000 of them (file i % 10,000 of a folder
// of 10,000): async.AsyncFileToString started for all N at once and collected through
// AsyncOpDone (two "IO Task" workers, the game thread polling AsyncOpsProcess), the same op run
// synchronously, and stock Lua 5.3 (`lua5.3`, a child process timing itself) with io.open and
// read("a"). Every side runs the same check on the bytes it got and reports the files, bytes
// and a sum over their first bytes.
//
// Clocks: the synchronous sides on the CPU time of their thread (lua5.3: os.clock, its
// single-threaded process's CPU time, which is its busy time on a reader of cached files); the
// asynchronous one on wall time (the workers run beside the polling game thread) and on the CPU
// time of the whole process (game thread and workers: what the reads cost). Best of several
// runs each. The time per file shows whether the asynchronous side grows linearly with the
// operations in flight. On a machine with more runnable threads than processors the wall time
// of three threads suffers more than one thread's CPU time: quote the wall ratio from a quiet
// machine, the CPU ratio from any.
//
// Usage: bench_async_files [reps] [ops] [async] (default 5 runs of each size; ops picks one size,
// "async" runs only the asynchronous side, for a profiler).
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "bench/common/benchLua.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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

// `N` (the number of reads) and `path(k)` come from the set-up; each side reads file k = i % nFiles.
const std::string sSetup = "local N = tonumber((...)) local files = " + std::to_string(nFiles) + "\n"
                           "local got, bytes, sum = 0, 0, 0\n"
                           "local function take(k, s)\n"
                           "  assert(#s == " + std::to_string(nFileBytes) + " and s:byte(1) == 97 + k % 26)\n"
                           "  got, bytes, sum = got + 1, bytes + #s, sum + s:byte(1)\n"
                           "end\n";
const std::string sResult = " return got .. ' files, ' .. bytes .. ' bytes, sum ' .. sum";

// A count of the ops in flight ends the polling loop (next() over a table that empties from
// its front would cost the script more than the reads). Between polls that leave ops in flight
// the game thread waits as it does between its passes (Tamb::RunOneTask: a "CPU Task" task, or
// a wait of at most 1 ms for one), so that the process's CPU time is the work of the reads
// rather than of a spinning poll. (Naps of a few microseconds came to about one per read, each
// a system call and a wake-up that cost the process as much CPU as a third of the read.)
const std::string sAsyncSetup = sSetup + "local left, inflight = {}, 0\n"
                                         "function AsyncOpDone(id, err, s) local k = left[id] left[id] = nil "
                                         "inflight = inflight - 1 take(k, s) end\n";
const std::string sAsync = "got, bytes, sum = 0, 0, 0 "
                           "for i = 0, N - 1 do local k = i % files local _, id = async.AsyncFileToString(true, 'f/' .. k) "
                           "left[id] = k inflight = inflight + 1 end "
                           "while inflight > 0 do AsyncOpsProcess() if inflight > 0 then BENCH_IDLE() end end" + sResult;
const std::string sSync = "got, bytes, sum = 0, 0, 0 "
                          "for i = 0, N - 1 do local k = i % files local err, s = async.AsyncFileToString(nil, 'f/' .. k) "
                          "take(k, s) end" + sResult;
std::string Lua53Body()
{
    return "got, bytes, sum = 0, 0, 0 "
           "for i = 0, N - 1 do local k = i % files local f = io.open('" + s_sDir +
           "/f/' .. k, 'rb') local s = f:read('a') f:close() take(k, s) end" + sResult;
}

int l_Idle(lua_State*)
{
    Tamb::RunOneTask();
    return 0;
}

Bench::Timing InEngine(const std::string& sScript, Bench::Clock clock, int nOps)
{
    FS::BuildFileSystemTree((s_sDir + "/").c_str());
    Kesh::SetLuaHeapSize(256 << 20);
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    RegisterUtilityFunctions();
    lua_register(Kesh::g_pLuaState, "BENCH_IDLE", l_Idle);
    Tamb::g_IOTaskQueue.StartThreads(2, 512 * 1024);
    const Bench::Timing t = Bench::RunOurs(Kesh::g_pLuaState, sScript, clock, {std::to_string(nOps)});
    Tamb::g_IOTaskQueue.StartThreads(0, 0);
    Tamb::g_IOTaskQueue.JoinRetiredThreads();
    Kesh::CloseLuaState();
    FS::ReleaseMountTargets();
    FS::SetRoot(nullptr);
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    const int nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int nOnly = argc > 2 ? std::atoi(argv[2]) : 0;
    const bool bAsyncOnly = argc > 3 && std::string(argv[3]) == "async";
    MakeFiles();
    std::printf("4 KiB files read whole; async: wall time (process CPU time beside it); sync and lua5.3: CPU time "
                "of the reading thread; best of %d runs\n", nReps);
    std::printf("%8s %10s %10s %10s %10s %10s %10s %10s %10s\n", "in flight", "async ms", "async cpu", "sync ms",
                "lua5.3 ms", "us/file", "async/5.3", "cpu/5.3", "sync/5.3");
    const std::string sAsyncScript = Bench::TimedScript(sAsyncSetup, sAsync, nReps);
    for (const int nOps : {1000, 10000, 100000})
    {
        if (nOnly && nOps != nOnly)
            continue;
        const std::vector<std::string> args{std::to_string(nOps)};
        const Bench::Timing wall = InEngine(sAsyncScript, Bench::Clock::Wall, nOps);
        const Bench::Timing cpu = InEngine(sAsyncScript, Bench::Clock::Process, nOps);
        if (bAsyncOnly)
        {
            std::printf("%8d %10.3f %10.3f  %s\n", nOps, wall.seconds * 1e3, cpu.seconds * 1e3, wall.work.c_str());
            continue;
        }
        const Bench::Timing sync = InEngine(Bench::TimedScript(sSetup, sSync, nReps), Bench::Clock::Thread, nOps);
        const Bench::Timing peer = Bench::RunLua53(Bench::TimedScript(sSetup, Lua53Body(), nReps), args);
        if (!wall.Ok() || !cpu.Ok() || !sync.Ok() || !peer.Ok())
        {
            std::printf("%8d FAILED: %s%s%s%s\n", nOps, wall.error.c_str(), cpu.error.c_str(), sync.error.c_str(),
                        peer.error.c_str());
            Bench::Fail();
            continue;
        }
        std::printf("%8d %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f\n", nOps, wall.seconds * 1e3,
                    cpu.seconds * 1e3, sync.seconds * 1e3, peer.seconds * 1e3, wall.seconds * 1e6 / nOps,
                    wall.seconds / peer.seconds, cpu.seconds / peer.seconds, sync.seconds / peer.seconds);
        const bool bSame = wall.work == peer.work && sync.work == peer.work;
        if (!bSame)
            Bench::Fail();
        std::printf("%8s work: async %s | sync %s | lua5.3 %s%s\n", "", wall.work.c_str(), sync.work.c_str(),
                    peer.work.c_str(), bSame ? "" : "  (DIFFERENT WORK)");
    }
    RemoveFiles();
    return Bench::Status();
}
