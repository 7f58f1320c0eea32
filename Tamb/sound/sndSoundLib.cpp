#include "Tamb/sound/sndSoundLib.h"

#include <atomic>
#include <new>

#include "Tamb/base/tbPeriodic.h"
#include "Tamb/base/tbTask.h"

namespace Tamb {

SoundLib* g_pSoundLib = nullptr;

namespace {

std::atomic<int64_t> s_nRuns{0};

class SoundTask : public Task
{
public:
    void Run() override
    {
        ++s_nRuns;
        if (SoundLib* p = g_pSoundLib)
            p->Update();
    }
};

SoundTask s_SoundTask;

} // namespace

void CreateSoundLib()
{
    if (g_pSoundLib)
        return;
    g_pSoundLib = new (std::nothrow) SoundLib();
    RegisterPeriodicTask(&s_SoundTask, 50);
}

void ShutdownSound()
{
    // The periodic thread may still hold the task in a queue: take it out, then let it finish
    // before the back-end goes.
    UnregisterPeriodicTask(&s_SoundTask);
    WaitForTask(&s_SoundTask, true);
    delete g_pSoundLib;
    g_pSoundLib = nullptr;
}

int64_t GetSoundTaskRuns()
{
    return s_nRuns.load();
}

} // namespace Tamb
