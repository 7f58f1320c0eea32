#include "base/tbPeriodic.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/crCrash.h"
#include "base/crDebug.h"
#include "base/tbTask.h"
#include "base/tbThread.h"
#include "base/tbTime.h"

namespace Tamb {

namespace {

// The thread only queues tasks, so its stack is tiny: thread creation raises the first size to
// the smallest the platform accepts. Where the thread's static TLS makes that too small, the
// larger sizes are tried.
constexpr size_t kPeriodicStackSizes[] = {4096, 65536, 0};

struct PeriodicEntry
{
    Task* m_pTask;
    int32_t m_nPeriod;
    uint32_t m_uDue;
};

class PreciseClock final : public IPeriodicClock
{
public:
    uint32_t NowMs() override { return GetPreciseTicks(1000); }
    void SleepMs(uint32_t uMs) override { std::this_thread::sleep_for(std::chrono::milliseconds(uMs)); }
};

PreciseClock g_PreciseClock;
std::atomic<IPeriodicClock*> g_pClock{&g_PreciseClock};

// Guarded by the "CPU Task" queue's lock.
PeriodicEntry g_aEntries[kMaxPeriodicTasks];
int g_nEntries = 0;
bool g_bThreadRunning = false;
// The last periodic thread; joined once it has ended (it needs the lock no more by then).
ThreadHandle g_hThread = nullptr;
bool g_bAtExitRegistered = false;

// Manual reset, signalled when the periodic thread ends.
struct EndEvent
{
    Event m_Event;
    EndEvent() { m_Event.Create(true, false); }
} g_End;

IPeriodicClock& Clock() { return *g_pClock.load(std::memory_order_acquire); }

// One pass over the table at time uNow; returns how long to sleep. Lock held.
uint32_t RunPass(uint32_t uNow)
{
    int32_t nSleep = kPeriodicMaxSleepMs;
    for (int i = 0; i < g_nEntries; ++i)
    {
        PeriodicEntry& entry = g_aEntries[i];
        int32_t nRemaining = static_cast<int32_t>(entry.m_uDue - uNow);
        if (nRemaining <= 0)
        {
            // A task still queued, running or finished is skipped for this period.
            if (entry.m_pTask->IsIdle())
                g_CPUTaskQueue.Push(entry.m_pTask);
            // Stay in step with the first due time: a late pass does not shift later runs.
            nRemaining = entry.m_nPeriod + nRemaining % entry.m_nPeriod;
            entry.m_uDue = uNow + static_cast<uint32_t>(nRemaining);
        }
        if (nRemaining < nSleep)
            nSleep = nRemaining;
    }
    return static_cast<uint32_t>(nSleep);
}

void PeriodicThreadBody(void*)
{
    // The first scope also names the thread.
    Debug::ScopeGuard scope("PeriodicTasks");
    std::unique_lock<TaskQueue::Lock> lock(g_CPUTaskQueue.GetLock());
    while (g_nEntries > 0)
    {
        const uint32_t uSleep = RunPass(Clock().NowMs());
        lock.unlock();
        Clock().SleepMs(uSleep);
        lock.lock();
    }
    // Ended under the lock, so a registration never races with the end.
    g_bThreadRunning = false;
    g_End.m_Event.Set();
}

uint32_t PeriodicThreadEntry(void* pArg)
{
    Debug::RunGuardedWithHandler(&PeriodicThreadBody, pArg, nullptr);
    return 0;
}

void StopAtExit() { StopPeriodicTasks(); }

// Lock held.
void JoinEndedThread()
{
    if (g_hThread && !g_bThreadRunning)
    {
        Tamb::WaitThread(g_hThread);
        g_hThread = nullptr;
    }
}

} // namespace

void RegisterPeriodicTask(Task* pTask, int32_t nPeriodMs)
{
    if (!pTask)
        return;
    if (nPeriodMs < 1)
        nPeriodMs = 1;

    std::lock_guard<TaskQueue::Lock> lock(g_CPUTaskQueue.GetLock());
    if (!g_bThreadRunning)
    {
        JoinEndedThread();
        g_End.m_Event.Reset();
        // Above-normal priority is not asked for: unprivileged processes cannot raise it here.
        bool bStarted = false;
        for (size_t uStack : kPeriodicStackSizes)
            if ((bStarted = Tamb::StartThread(g_hThread, uStack, &PeriodicThreadEntry, nullptr, nullptr)))
                break;
        if (bStarted)
        {
            g_bThreadRunning = true;
            // Registered after the queues exist, so it runs before they are destroyed.
            if (!g_bAtExitRegistered)
            {
                g_bAtExitRegistered = true;
                std::atexit(&StopAtExit);
            }
        }
        else
        {
            g_End.m_Event.Set();
            KESH_LOG(g_LogDebug, "Could not start the PeriodicTasks thread\n");
        }
    }

    for (int i = 0; i < g_nEntries; ++i)
    {
        PeriodicEntry& entry = g_aEntries[i];
        if (entry.m_pTask == pTask)
        {
            entry.m_uDue += static_cast<uint32_t>(nPeriodMs - entry.m_nPeriod);
            entry.m_nPeriod = nPeriodMs;
            return;
        }
    }
    if (g_nEntries >= kMaxPeriodicTasks)
        return;
    g_aEntries[g_nEntries++] = {pTask, nPeriodMs, Clock().NowMs() + static_cast<uint32_t>(nPeriodMs)};
    if (pTask->IsIdle())
        g_CPUTaskQueue.Push(pTask);
}

void UnregisterPeriodicTask(Task* pTask)
{
    std::lock_guard<TaskQueue::Lock> lock(g_CPUTaskQueue.GetLock());
    for (int i = 0; i < g_nEntries;)
    {
        if (g_aEntries[i].m_pTask == pTask)
            g_aEntries[i] = g_aEntries[--g_nEntries];
        else
            ++i;
    }
}

bool IsPeriodicTaskRegistered(const Task* pTask)
{
    std::lock_guard<TaskQueue::Lock> lock(g_CPUTaskQueue.GetLock());
    for (int i = 0; i < g_nEntries; ++i)
        if (g_aEntries[i].m_pTask == pTask)
            return true;
    return false;
}

void StopPeriodicTasks()
{
    {
        std::lock_guard<TaskQueue::Lock> lock(g_CPUTaskQueue.GetLock());
        if (!g_bThreadRunning)
        {
            JoinEndedThread();
            return;
        }
        g_nEntries = 0;
    }
    g_End.m_Event.Wait(-1);
    std::lock_guard<TaskQueue::Lock> lock(g_CPUTaskQueue.GetLock());
    JoinEndedThread();
}

bool IsPeriodicThreadRunning()
{
    std::lock_guard<TaskQueue::Lock> lock(g_CPUTaskQueue.GetLock());
    return g_bThreadRunning;
}

void SetPeriodicClock(IPeriodicClock* pClock)
{
    g_pClock.store(pClock ? pClock : &g_PreciseClock, std::memory_order_release);
}

} // namespace Tamb
