// The sound back-end as the application starts and stops it. Until the engine's own voice graph
// exists the back-end is silent: its periodic task runs every 50 ms and does nothing audible.
#pragma once

#include <cstdint>

namespace Tamb {

class SoundLib
{
public:
    virtual ~SoundLib() = default;
    // One step of the sound thread's work.
    virtual void Update() {}
};

extern SoundLib* g_pSoundLib;

// The silent back-end and its periodic task (50 ms). Replaces nothing when one exists.
void CreateSoundLib();
// Unregisters the task, waits until it no longer runs, then frees the back-end.
void ShutdownSound();
// Runs of the sound task so far (diagnostics and tests).
int64_t GetSoundTaskRuns();

} // namespace Tamb
