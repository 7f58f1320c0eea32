// Program entry. Until the application shell exists, ostra starts and stops the base runtime:
// start tick, main thread name, the log under logs/ of the working folder, the start-up report,
// the worker threads of the three task queues.
#include "Kesh/vars/varCallbacks.h"
#include "Tamb/base/crCrash.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbThread.h"
#include "Tamb/base/tbSysInfo.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/base/tbTime.h"
#include "platform/crash/plModules.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string CurrentDir()
{
    char buf[4096];
    if (!getcwd(buf, sizeof(buf)))
        return ".";
    return buf;
}

// The start-up report: the system information, then the base runtime's own lines.
void WriteStartupReport()
{
    Debug::WriteStartupReport(Plat::GetExecutablePath());
    KESH_LOG(g_LogSystem, "Executable:    \t%s\r\n", Debug::GetExeBaseName());
    KESH_LOG(g_LogSystem, "Log file:      \t%s\r\n", Debug::GetLogFileName());
    KESH_LOG(g_LogSystem, "Main thread:   \t%u \"%s\"\r\n", Tamb::GetCurrentThreadId(), Debug::GetThreadName(0));
    KESH_LOG(g_LogSystem, "Processors:    \t%ld\r\n", sysconf(_SC_NPROCESSORS_ONLN));
    KESH_LOG(g_LogSystem, "Allocator:     \t%s\r\n",
             Tamb::GetGlobalAllocator() == Tamb::GetDefaultAllocator() ? "standard" : "custom");
}

// Proves the queues run work at start: one task on each queue, waited for by the main thread.
class CStartupProbe : public Tamb::Task
{
public:
    void Run() override { m_nRuns++; }
    int m_nRuns = 0;
};

void StartTaskQueues()
{
    Kesh::StartTaskThreads();
    CStartupProbe probes[3];
    Tamb::TaskQueue* queues[3] = {&Tamb::g_CPUTaskQueue, &Tamb::g_IOTaskQueue, &Tamb::g_AudioTaskQueue};
    for (int i = 0; i < 3; ++i)
        queues[i]->Push(&probes[i]);
    for (int i = 0; i < 3; ++i)
        Tamb::WaitForTask(&probes[i]);
    KESH_LOG(g_LogSystem, "Task threads:  \tCPU %d, IO %d, Audio %d (probe runs %d/%d/%d)\r\n",
             Tamb::g_CPUTaskQueue.GetThreadCount(), Tamb::g_IOTaskQueue.GetThreadCount(),
             Tamb::g_AudioTaskQueue.GetThreadCount(), probes[0].m_nRuns, probes[1].m_nRuns, probes[2].m_nRuns);
}

} // namespace

int main(int argc, char** argv)
{
    Tamb::InitTimers();
    Tamb::SetAppCommandLine(argc, argv);
    Tamb::SplitCommandLine();
    Debug::ScopeGuard mainScope("Main");

    std::string cwd = CurrentDir();
    if (cwd.empty() || cwd.back() != '/')
        cwd += '/';
    const std::string logs = cwd + "logs/";
    const std::string crashes = cwd + "crashes/";
    const std::string dump = logs + "default.dmp";
    // Everything after the start tick runs under the crash guard: a fault ends in a crash report.
    Debug::RunGuardedCall([&] {
        Debug::SetStartupReport(&WriteStartupReport);
        Debug::Init(logs.c_str(), crashes.c_str(), dump.c_str());
        StartTaskQueues();

        std::printf("ostra: base runtime up, log %s\n", Debug::IsLogOpen() ? Debug::GetLogFileName() : "(none)");

        StrID::Shutdown();
        Debug::Done();
    });
    Tamb::FreeCommandLine();
    return 0;
}
