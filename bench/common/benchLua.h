// One timed script for both script VMs. The script runs `setup` once at chunk level, then the
// function body `body` (which must return what it did: a count, a sum, a checksum) nReps times,
// timing each run with BENCH_CLOCK (set by the engine's side to the CPU clock of the calling
// thread or of the process) or else os.clock (stock Lua: the CPU time of its process). The
// chunk returns the best seconds and tostring() of the last run's result. Collections run
// between the runs, outside the clock. Avoid integer `/` and `^` in the text: the engine's
// dialect differs there.
#pragma once

#include "bench/common/benchCommon.h"

#include <string>
#include <vector>

struct lua_State;

namespace Bench {

std::string TimedScript(const std::string& sSetup, const std::string& sBody, int nReps);

// Runs the script in stock `lua5.3` (a child process) with the arguments as `...`.
Timing RunLua53(const std::string& sScript, const std::vector<std::string>& args = {});
enum class Clock
{
    Thread,  // CPU time of the calling thread
    Process, // CPU time of all threads of the process (work handed to worker threads)
    Wall,
};

// Runs the script on the engine's VM state L with the arguments as `...`, BENCH_CLOCK reading
// the given clock.
Timing RunOurs(lua_State* L, const std::string& sScript, Clock clock = Clock::Thread,
               const std::vector<std::string>& args = {});

} // namespace Bench
