// The scheduler's advance: 10,000 game-time threads that each Sleep(1) in a loop, all due on
// every pass, beside stock Lua 5.3 (`lua5.3`, a child process) resuming 10,000 coroutines that
// each yield in a loop, and our VM doing the same with plain coroutines. Every side creates its
// threads outside the clock and times the same span, 100 passes, on the CPU clock of its own
// thread (lua5.3: os.clock); each counts the resumptions it made. The ratio of like work is the
// second row (plain coroutines on both VMs): stock Lua has no scheduler, so in the first row the
// engine also keeps its time queue (every Sleep re-queues its thread), which the peer's loop
// does not.
//
// Usage: bench_thread_scheduler [reps] (default 7; the best run of each side is kept).
#include "bench/common/benchEngine.h"
#include "lua/lua.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int nThreads = 10000;
constexpr int nPasses = 100;

const std::string sSetupThreads = "local resumed = 0 for i = 1, " + std::to_string(nThreads) +
                                  " do CreateGameTimeThread(function() while true do resumed = resumed + 1 Sleep(1) end end) end\n"
                                  "AdvanceGameTime(GameTime())";
const std::string sPassThreads = "local before = resumed for p = 1, " + std::to_string(nPasses) +
                                 " do AdvanceGameTime(GameTime() + 1) end return resumed - before";

const std::string sSetupCoroutines = "local resumed = 0 local cos = {} for i = 1, " + std::to_string(nThreads) +
                                     " do cos[i] = coroutine.create(function() while true do resumed = resumed + 1 coroutine.yield() end end) end";
const std::string sPassCoroutines = "local before = resumed local resume = coroutine.resume for p = 1, " +
                                    std::to_string(nPasses) + " do for i = 1, #cos do resume(cos[i]) end end return resumed - before";

} // namespace

int main(int argc, char** argv)
{
    const int nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const Bench::Timing sched = Bench::RunInEngineState(Bench::TimedScript(sSetupThreads, sPassThreads, nReps));
    const std::string sCoroutines = Bench::TimedScript(sSetupCoroutines, sPassCoroutines, nReps);
    const Bench::Timing ours = Bench::RunInEngineState(sCoroutines);
    const Bench::Timing peer = Bench::RunLua53(sCoroutines);
    Bench::Header("10,000 threads x 100 passes; work = resumptions", "CPU time of the running thread; lua5.3: os.clock");
    Bench::Row("scheduler Sleep(1) pass", sched, "lua5.3 coroutines", peer);
    Bench::Row("our coroutine pass", ours, "lua5.3 coroutines", peer);
    if (sched.Ok())
        std::printf("scheduler: %.1f ns per thread resumed and re-queued\n", sched.seconds * 1e9 / (double(nThreads) * nPasses));
    return Bench::Status();
}
