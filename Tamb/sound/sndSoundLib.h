// The sound back end as the manager drives it. The base class is the silent back end, used when
// no audio device opens: its sounds make no sound and are done at once.
#pragma once

#include <cstdint>

#include "Tamb/base/tbTask.h"

namespace Tamb {

class Sound;
class SoundFile;
struct SoundType;

// Dry level (percent), wet-dry mix, reflections delay, reverb delay, early and late diffusion,
// low EQ gain and cutoff, high EQ gain and cutoff, room filter frequency, main and HF,
// reflections gain, reverb gain, decay time, density, room size.
struct ReverbSettings
{
    float afValues[18];
};

class SoundLib
{
public:
    // Ends the back end; the silent one deletes itself.
    virtual void Shutdown();
    virtual Sound* CreateSound(const char* szName, SoundType* pType, int32_t nStartOffsetMs, uint32_t uFlags,
                               SoundFile* pStream);
    virtual void SetListener(const float* pPos, const float* pTarget, const float* pVelocity);
    virtual void SetReverbParameters(const ReverbSettings& settings);
    virtual void Reserved() {}
    // The sound file of a name (".opus" first, then ".wav"), owned by the caller; null when
    // neither opens.
    virtual SoundFile* OpenSoundFile(const char* szName);
    // -1 when the file cannot be opened.
    virtual int32_t GetSoundDurationMs(const char* szName);
    virtual void SetMute(bool bMute) { (void)bMute; }
    virtual bool IsMuted() { return false; }
    virtual ~SoundLib() = default;
};

// The current back end; null before SetSoundLib and after ShutdownSound.
extern SoundLib* g_SoundLib;

// Installs the back end (a new silent one for null) and the sound task every 50 ms. A back end
// installed before is shut down first.
void SetSoundLib(SoundLib* pLib);
// Takes the sound task out and waits for it, stops and releases every sound, ends the back end.
void ShutdownSound();

// The periodic step of the manager: always advances 50 ms.
class SoundTask : public Task
{
public:
    void Run() override;
};

// Runs of the sound task so far (diagnostics and tests).
int64_t GetSoundTaskRuns();

} // namespace Tamb
