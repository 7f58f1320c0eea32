#include "Tamb/sound/sndSoundLib.h"

#include <atomic>
#include <new>

#include "Tamb/base/tbPeriodic.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/sound/sndObjectSounds.h"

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

namespace Tamb {

namespace {
IObjectSoundLib s_SilentObjectSounds;
std::atomic<IObjectSoundLib*> s_pObjectSounds{&s_SilentObjectSounds};
} // namespace

IObjectSoundLib& GetObjectSoundLib()
{
    return *s_pObjectSounds.load(std::memory_order_acquire);
}

void SetObjectSoundLib(IObjectSoundLib* pLib)
{
    s_pObjectSounds.store(pLib ? pLib : &s_SilentObjectSounds, std::memory_order_release);
}

const char* StartSound(Sound*& rpSound, const char* szName, const void* pType, int32_t nStartOffset, uint32_t uFlags,
                       void* pStream, int32_t n1, int32_t n2)
{
    IObjectSoundLib& lib = GetObjectSoundLib();
    std::lock_guard<std::recursive_mutex> lock(lib.GetLiveSoundLock());
    return lib.StartSound(rpSound, szName, pType, nStartOffset, uFlags, pStream, n1, n2);
}

} // namespace Tamb
