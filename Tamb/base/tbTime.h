// Clocks of the base library and the program start tick.
#pragma once

#include <cstdint>

namespace Tamb {

// The current time in the given units per second from the precise counter, cut to 32 bits
// (1000 gives milliseconds, 1000000 microseconds). The unit counts in whole tens: 19 counts as
// 10, a unit below 10 gives 0.
uint32_t GetPreciseTicks(uint32_t uUnitsPerSecond);
// The same for a counter reading of the caller's.
uint32_t CounterToTicks(uint64_t uCounter, uint32_t uUnitsPerSecond);
// Milliseconds of the monotonic system clock.
uint64_t GetTickCount64();
// The counter's frequency divided by 10 (the counter counts nanoseconds).
uint32_t GetCounterFrequency10();

// The program entry records the start tick before any other start-up step; the log, the
// statistics, the change monitor and os.clock measure milliseconds since then. Until the entry
// records it, the start tick is the time the program was loaded.
void InitTimers();
uint64_t GetStartTick();
// Milliseconds since the start tick; GetTicksSinceStart wraps with 32 bits.
uint64_t GetMsSinceStart();
uint32_t GetTicksSinceStart();

} // namespace Tamb
