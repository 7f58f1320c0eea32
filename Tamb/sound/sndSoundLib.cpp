#include "Tamb/sound/sndSoundLib.h"

#include <atomic>
#include <new>

#include "Tamb/base/tbPeriodic.h"
#include "Tamb/sound/sndLiveSound.h"
#include "Tamb/sound/sndSoundFile.h"

namespace Tamb {

SoundLib* g_SoundLib = nullptr;

namespace {

std::atomic<int64_t> s_nRuns{0};
SoundTask s_SoundTask;

// Every live sound stopped, and what the back end lets go released, before it changes or ends.
void StopAndReleaseAll()
{
    CritSecLock lock(GetSoundTableLock());
    StopAllSounds();
    UpdateSounds(0);
}

} // namespace

void SoundTask::Run()
{
    ++s_nRuns;
    UpdateSounds(50);
}

int64_t GetSoundTaskRuns()
{
    return s_nRuns.load();
}

void SoundLib::Shutdown()
{
    delete this;
}

Sound* SoundLib::CreateSound(const char* szName, SoundType* pType, int32_t nStartOffsetMs, uint32_t uFlags,
                             SoundFile* pStream)
{
    (void)nStartOffsetMs;
    Sound* p = new (std::nothrow) Sound(szName, pType, uFlags);
    if (p)
        p->m_pFile = pStream;
    return p;
}

void SoundLib::SetListener(const float* pPos, const float* pTarget, const float* pVelocity)
{
    (void)pPos, (void)pTarget, (void)pVelocity;
}

void SoundLib::SetReverbParameters(const ReverbSettings& settings)
{
    (void)settings;
}

SoundFile* SoundLib::OpenSoundFile(const char* szName)
{
    return OpenSoundFileByName(szName);
}

int32_t SoundLib::GetSoundDurationMs(const char* szName)
{
    SoundFile* p = OpenSoundFile(szName);
    if (!p)
        return -1;
    const int32_t n = p->GetDurationMs();
    delete p;
    return n;
}

void SetSoundLib(SoundLib* pLib)
{
    if (g_SoundLib)
    {
        StopAndReleaseAll();
        g_SoundLib->Shutdown();
    }
    g_SoundLib = pLib ? pLib : new (std::nothrow) SoundLib();
    RegisterPeriodicTask(&s_SoundTask, 50);
}

void ShutdownSound()
{
    // The periodic thread may still hold the task in a queue: take it out, then let it finish
    // before the back end goes.
    UnregisterPeriodicTask(&s_SoundTask);
    WaitForTask(&s_SoundTask, true);
    StopAndReleaseAll();
    if (g_SoundLib)
        g_SoundLib->Shutdown();
    g_SoundLib = nullptr;
}

} // namespace Tamb
