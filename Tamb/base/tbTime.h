// Clocks of the base library and the program start tick.
#pragma once

#include <cstdint>

namespace Tamb {

// The current time in the given units per second from the precise counter, cut to 32 bits.
uint32_t GetPreciseTicks(uint32_t uUnitsPerSecond);
// Milliseconds of the monotonic system clock.
uint64_t GetTickCount64();

// The program entry records the start tick before any other start-up step; the log and the
// statistics measure milliseconds since then. Before it is recorded the start tick is 0.
void RecordStartTick();
uint64_t GetStartTick();
// Milliseconds since the start tick.
uint64_t GetMsSinceStart();

} // namespace Tamb
