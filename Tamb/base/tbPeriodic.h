// Periodic tasks: the thread "PeriodicTasks" puts each registered task on the "CPU Task" queue
// whenever its period has passed. The task runs on a worker, never on the periodic thread.
#pragma once

#include <cstdint>

namespace Tamb {

class Task;

inline constexpr int kMaxPeriodicTasks = 32;
// The periodic thread looks at the table at least this often.
inline constexpr int kPeriodicMaxSleepMs = 100;

// Registers a task (queued at once when idle, then every period) or changes its period, which
// moves its next due time by the difference. Starts the periodic thread when none runs.
// Registrations beyond 32 tasks are ignored. Periods below 1 ms count as 1 ms.
void RegisterPeriodicTask(Task* pTask, int32_t nPeriodMs);
// Removes the task from the table; a queued or running task finishes but is not queued again.
void UnregisterPeriodicTask(Task* pTask);
// Whether the task is in the table.
bool IsPeriodicTaskRegistered(const Task* pTask);
// Empties the table and waits until the periodic thread has ended.
void StopPeriodicTasks();
// Whether a periodic thread runs (it ends once it finds the table empty).
bool IsPeriodicThreadRunning();

// The periodic thread's time source: a millisecond clock (32 bits, wrapping) and a sleep.
// Tests install their own to step the thread deterministically.
class IPeriodicClock
{
public:
    virtual uint32_t NowMs() = 0;
    virtual void SleepMs(uint32_t uMs) = 0;

protected:
    ~IPeriodicClock() = default;
};

// Null restores the precise clock and a real sleep. Install only while no periodic thread runs.
void SetPeriodicClock(IPeriodicClock* pClock);

} // namespace Tamb
