// One frame of the renderer on the OpenGL device, on a real window (run under xvfb-run): the
// scene frame (build on "CPU Task" workers, hand-over, render, present) and the UI-only frame,
// beside the bare device frame (clear and present). The outside peer, LÖVE, does the bare frame's
// work (clear and present an empty 1024 x 720 frame, plus its event pump): the ratio of like work
// is bare / LÖVE. No peer draws the engine's scene or UI, so those two are given over the bare
// frame only, as what the engine's own work adds to a frame.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsMount.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reRenderDevice.h"
#include "bench/benchBest.h"

namespace {

Kesh::ViewsLayout* s_pViews = nullptr;

bool Start(std::string& sError)
{
    char szRoot[] = "/tmp/kesh_frame_bench_XXXXXX";
    if (!mkdtemp(szRoot))
    {
        sError = "no temporary folder";
        return false;
    }
    if (FS::BuildFileSystemTree(szRoot))
    {
        sError = "no file systems";
        return false;
    }
    Kesh::Vars::config_GraphicsApi.Set(std::string("opengl"));
    Kesh::Vars::config_Width.Set(1024);
    Kesh::Vars::config_Height.Set(720);
    std::string sPattern;
    if (!Vell::CreateEngine(sPattern))
    {
        sError = Vell::GetInitFailure();
        return false;
    }
    Tamb::g_CPUTaskQueue.StartThreads(2, 1 << 20);
    s_pViews = new Kesh::ViewsLayout;
    s_pViews->SetViewCount(1);
    s_pViews->GetView(0)->m_Frame.SetPosition(0.0f, -500.0f, 300.0f);
    Vell::g_pEngine->SetViews(s_pViews);
    return true;
}

void Stop()
{
    if (Vell::g_pEngine)
        Vell::g_pEngine->FlushPending(true);
    Vell::ReleaseEngine();
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
    delete s_pViews;
}

void BM_SceneFrame(benchmark::State& state)
{
    for (auto _ : state)
        Vell::g_pEngine->Frame();
    Vell::g_pEngine->FlushPending(true);
}

void BM_UIFrame(benchmark::State& state)
{
    Vell::Engine& e = *Vell::g_pEngine;
    for (auto _ : state)
    {
        e.BeginUIFrame();
        e.RenderUIFrame();
        e.Present();
    }
}

// The device alone: the back buffer cleared and presented.
void BM_BareDeviceFrame(benchmark::State& state)
{
    Vell::RenderDevice& d = *Vell::g_pRenderDevice;
    for (auto _ : state)
    {
        d.SetRenderTarget(0, d.GetBackbuffer(), -1, 0);
        d.SetRenderTarget(-1, -1, -1, 0);
        d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1024, 720)));
        d.ClearColor(-1, 0xFF000000);
        d.Present(false);
    }
}

// LÖVE's empty frame in ms (its own best of five rounds); 0 when it could not run.
double RunLovePeer()
{
    FILE* f = popen("love " KESH_LOVE_PEER_DIR " 2>/dev/null", "r");
    if (!f)
        return 0.0;
    char szLine[256];
    double fMs = 0.0;
    while (std::fgets(szLine, sizeof szLine, f))
        if (std::sscanf(szLine, "LOVE_EMPTY_FRAME_MS %lf", &fMs) == 1)
            break;
    pclose(f);
    return fMs;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY"))
    {
        std::fprintf(stderr, "bench_frame_pipeline: no DISPLAY: run under xvfb-run\n");
        return 1;
    }
    std::string sError;
    if (!Start(sError))
    {
        std::fprintf(stderr, "bench_frame_pipeline: %s\n", sError.c_str());
        Stop();
        return 1;
    }
    benchmark::RegisterBenchmark("SceneFrame", BM_SceneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("UIFrame", BM_UIFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BareDeviceFrame", BM_BareDeviceFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, 5, reporter);
    Stop();

    const double fScene = reporter.Get("SceneFrame/real_time"), fUI = reporter.Get("UIFrame/real_time"),
                 fBare = reporter.Get("BareDeviceFrame/real_time");
    const double fLove = RunLovePeer();
    std::printf("\nFrames at 1024 x 720 on this X server (wall, best):\n");
    std::printf("  scene frame       %7.3f ms\n  UI-only frame     %7.3f ms\n  bare device frame %7.3f ms\n", fScene, fUI,
                fBare);
    if (fLove > 0)
        std::printf("  LÖVE empty frame  %7.3f ms\n  ratio of like work: bare device / LÖVE = %.2f\n", fLove,
                    fBare / fLove);
    else
    {
        std::printf("  LÖVE (Debian love) did not run: no ratio of like work\n");
        reporter.Fail();
    }
    if (fBare > 0)
        std::printf("  the engine's own work: scene / bare = %.2f, UI / bare = %.2f\n", fScene / fBare, fUI / fBare);
    return reporter.Status();
}
