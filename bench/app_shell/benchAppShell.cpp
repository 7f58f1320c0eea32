// The application shell's own costs, for bench/app_shell/app_shell.py, which runs LÖVE doing the
// same beside them and prints the ratios:
//   EmptyGameThreadPass  one game-thread pass with nothing to do (selection bounds, async
//                        completions, input, cross-thread calls, the session's time advanced
//                        through the scheduler), under the game lock as the game thread runs it;
//   EmptyFrame           one UI frame (clear and present) on the OpenGL device and the main
//                        loop's message pump, on the X server in DISPLAY (Mesa's llvmpipe).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdlib.h>
#include <time.h>

#include "Kesh/app/appGameApp.h"
#include "Kesh/script/luaGameLock.h"
#include "Kesh/app/appLuaState.h"
#include "Kesh/input/inTerminal.h"
#include "Kesh/input/inWindow.h"
#include "Kesh/script/luaState.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbThread.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/fs/fsMount.h"
#include "Vell/core/reEngine.h"
#include "Vell/script/reRendererBridge.h"

namespace {

double ProcessCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

void EmptyGameThreadPass(benchmark::State& state)
{
    Tamb::InitTimers();
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    Kesh::CGameApp app; // never the application: only makes the session
    Kesh::g_pGameSession = app.CreateGameSession();
    Tamb::Terminal::SetGameThreadId(Tamb::GetCurrentThreadId());
    {
        Tamb::CritSecLock lock(Kesh::g_GameLock);
        for (auto _ : state)
            benchmark::DoNotOptimize(Kesh::RunGamePassSteps(Kesh::g_pLuaState));
    }
    delete Kesh::g_pGameSession;
    Kesh::g_pGameSession = nullptr;
    Kesh::CloseLuaState();
}

// The window and device are made once: the benchmark library calls the function more than
// once, and SDL does not open its video subsystem again in the same process.
Vell::Engine* StartedEngine()
{
    static Vell::Engine* s_pEngine = [] {
        Kesh::Vars::config_GraphicsApi.Set(std::string("opengl"));
        Kesh::Vars::config_Width.Set(1024);
        Kesh::Vars::config_Height.Set(720);
        // The renderer mounts its shader cache, so the file systems must exist first.
        char szRoot[] = "/tmp/kesh_shell_bench_XXXXXX";
        if (!mkdtemp(szRoot) || FS::BuildFileSystemTree(szRoot))
            return static_cast<Vell::Engine*>(nullptr);
        Vell::InstallRenderer();
        std::string sPattern;
        return Vell::CreateEngine(sPattern) ? Vell::g_pEngine : nullptr;
    }();
    return s_pEngine;
}

void EmptyFrame(benchmark::State& state)
{
    if (!std::getenv("DISPLAY"))
    {
        state.SkipWithError("no DISPLAY: run under xvfb-run");
        return;
    }
    if (!StartedEngine())
    {
        state.SkipWithError(Vell::GetInitFailure());
        return;
    }
    const double t0 = ProcessCpuNs();
    for (auto _ : state)
    {
        Tamb::PumpMessages();
        Kesh::PresentUIFrame();
    }
    // llvmpipe draws on threads of its own: the process's CPU time, not the main thread's.
    state.counters["process_cpu_ns"] = benchmark::Counter(ProcessCpuNs() - t0, benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(EmptyGameThreadPass);
BENCHMARK(EmptyFrame)->UseRealTime();
BENCHMARK_MAIN();
