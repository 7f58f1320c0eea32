// taskcrash_child FOLDER: opens the log under FOLDER, then a task on a "CPU Task" worker faults.
#include "Tamb/base/crCrash.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/base/tbThread.h"

#include <cstdio>
#include <string>

namespace {

struct FaultingTask : Tamb::Task
{
    void Run() override { Debug::Crash(); }
};

FaultingTask g_Task;

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: taskcrash_child FOLDER\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    Debug::ScopeGuard mainScope("Main");
    Debug::Init((folder + "logs/").c_str(), (folder + "crashes/").c_str(), (folder + "logs/default.dmp").c_str());

    Tamb::g_CPUTaskQueue.StartThreads(1, 1 << 20);
    Tamb::g_CPUTaskQueue.Push(&g_Task);
    // The crash handler ends the process; the wait never returns.
    Tamb::WaitForTask(&g_Task, true);
    return 3;
}
