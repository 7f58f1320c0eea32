// Keyboard and case lighting for scripts: the global functions "Alienware..." over the vendor's
// lighting library, loaded on a script's request, and the colour fades of
// AlienwareSetUserColor, run by a periodic task that sends the in-between colours every 16 ms.
#pragma once

#include <cstdint>

#include "Tamb/base/tbTask.h"

struct lua_State;

namespace Kesh {

// One channel of a fade: values 0 to 255, times in milliseconds since program start.
struct ColorChannel
{
    int32_t nStart;
    int32_t nTarget;
    int32_t nStartTime;
    int32_t nEndTime;
};

// Red, green, blue and brightness, in that order.
struct ColorFade
{
    ColorChannel aChannels[4];
};

// The channel's value at the time (clamped into the fade), in integers.
int32_t InterpolateChannel(const ColorChannel& c, int32_t nTime);
// The fade's colour at the time as 0xAARRGGBB (brightness in the top byte).
uint32_t InterpolateColor(const ColorFade& fade, int32_t nTime);

// The fading task: one static instance, queued by the periodic thread while a fade runs.
class AlienwareColorBlend final : public Tamb::Task
{
public:
    static constexpr int32_t nPeriodMs = 16;
    ~AlienwareColorBlend() override;
    void Run() override;
};

AlienwareColorBlend& GetAlienwareColorBlend();

// [-0, +0, m] The 18 global functions.
void RegisterAlienwareLua(lua_State* L);

// Clears the entry points and unloads the library; whether one was loaded.
bool UnloadLightFX();
// LFX_Release when the library is initialised; whether it succeeded.
bool ReleaseLightFX();
// Release, then unload (shutdown, under the game lock).
void ShutdownLightFX();

// Tests: the millisecond clock of the fades (null: milliseconds since program start), and a
// reset of the library state and the fade records (the task must be idle and unregistered).
void SetLightsClock(uint32_t (*pfnNow)());
void ResetLightsForTest();

} // namespace Kesh
