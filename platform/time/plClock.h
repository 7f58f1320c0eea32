// Monotonic clocks of the engine.
#pragma once

#include <cstdint>

namespace Plat {

// The high-resolution counter: nanoseconds of CLOCK_MONOTONIC.
uint64_t QueryCounter();
// Counter ticks per second.
inline constexpr uint64_t uCounterFrequency = 1000000000ull;
// Milliseconds of the monotonic clock (the system tick count).
uint64_t GetTickCount64();

} // namespace Plat
