#include "Tamb/base/tbPeriodic.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/base/tbThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Tamb;

namespace {

constexpr auto kHangLimit = std::chrono::seconds(60);

// A clock the test steps by hand: the periodic thread's sleeps block until the test moves time.
class StepClock final : public IPeriodicClock
{
public:
    explicit StepClock(uint32_t uStart) : m_uNow(uStart) {}

    uint32_t NowMs() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_uNow;
    }

    void SleepMs(uint32_t uMs) override
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        const uint64_t uMine = ++m_uSleeps;
        m_uAsked = uMs;
        m_Cond.notify_all();
        m_Cond.wait(lock, [&] { return m_bFree || m_uReleased >= uMine; });
    }

    // Waits until the thread sleeps again after the last step; returns the time it asked for.
    uint32_t WaitSleep()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        const bool bSlept = m_Cond.wait_for(lock, kHangLimit, [&] { return m_uSleeps > m_uReleased; });
        EXPECT_TRUE(bSlept) << "the periodic thread never went to sleep";
        return m_uAsked;
    }

    // Moves time on and ends the current sleep.
    void Step(uint32_t uMs)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_uNow += uMs;
        m_uReleased = m_uSleeps;
        m_Cond.notify_all();
    }

    // From now on sleeps return at once.
    void Free()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bFree = true;
        m_Cond.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    uint32_t m_uNow;
    uint32_t m_uAsked = 0;
    uint64_t m_uSleeps = 0;
    uint64_t m_uReleased = 0;
    bool m_bFree = false;
};

struct CountingTask : Task
{
    std::atomic<int> m_nRuns{0};
    std::atomic<int> m_nQueued{0};
    std::atomic<std::thread::id> m_RunThread{};
    std::string m_QueuedBy; // thread name at the last queueing (under the "CPU Task" lock)

    void Run() override
    {
        m_RunThread.store(std::this_thread::get_id());
        m_nRuns.fetch_add(1);
    }
    void OnQueued() override
    {
        m_QueuedBy = Debug::GetThreadName(0);
        m_nQueued.fetch_add(1);
    }
};

// Runs what the periodic thread queued, on this thread ("CPU Task" has no workers here).
int RunQueued()
{
    int n = 0;
    while (RunOneTask())
        ++n;
    return n;
}

class PeriodicTaskTest : public ::testing::Test
{
protected:
    // Close below the 32-bit wrap, so every test crosses it.
    static constexpr uint32_t kStart = 0xFFFFFF00u;

    void SetUp() override
    {
        g_CPUTaskQueue.StartThreads(0, 0);
        g_CPUTaskQueue.JoinRetiredThreads();
        RunQueued();
        ASSERT_FALSE(IsPeriodicThreadRunning());
        SetPeriodicClock(&m_Clock);
    }

    void TearDown() override
    {
        m_Clock.Free();
        StopPeriodicTasks();
        EXPECT_FALSE(IsPeriodicThreadRunning());
        g_CPUTaskQueue.StartThreads(0, 0);
        g_CPUTaskQueue.JoinRetiredThreads();
        RunQueued();
        for (auto& t : m_Tasks)
            WaitForTask(&t, true);
        SetPeriodicClock(nullptr);
    }

    StepClock m_Clock{kStart};
    CountingTask m_Tasks[kMaxPeriodicTasks + 1];
};

} // namespace

TEST_F(PeriodicTaskTest, IdleTaskIsQueuedAtOnceAndAgainEachPeriod)
{
    CountingTask& task = m_Tasks[0];
    RegisterPeriodicTask(&task, 100);
    EXPECT_EQ(task.m_nQueued.load(), 1) << "queued at registration";
    EXPECT_EQ(m_Clock.WaitSleep(), 100u);
    EXPECT_EQ(RunQueued(), 1);

    struct Step
    {
        uint32_t uAdvance;
        int nQueued;      // total queued after the pass
        uint32_t uSleep;  // what the thread asks for next
    };
    const Step steps[] = {
        {60, 1, 40},  // not yet due
        {40, 2, 100}, // due exactly
        {99, 2, 1},   // one short
        {1, 3, 100},  // due again
    };
    for (const Step& s : steps)
    {
        m_Clock.Step(s.uAdvance);
        EXPECT_EQ(m_Clock.WaitSleep(), s.uSleep) << "after +" << s.uAdvance;
        EXPECT_EQ(task.m_nQueued.load(), s.nQueued) << "after +" << s.uAdvance;
        RunQueued();
    }
    EXPECT_EQ(task.m_nRuns.load(), 3);
    EXPECT_EQ(task.m_QueuedBy, "PeriodicTasks");
}

TEST_F(PeriodicTaskTest, TaskStillQueuedOrRunningIsNotQueuedTwice)
{
    CountingTask& task = m_Tasks[0];
    RegisterPeriodicTask(&task, 10);
    m_Clock.WaitSleep();

    // Still queued: five periods pass without a second queueing.
    for (int i = 0; i < 5; ++i)
    {
        m_Clock.Step(10);
        m_Clock.WaitSleep();
    }
    EXPECT_EQ(task.m_nQueued.load(), 1);

    // Running: a helper thread is inside Run while periods pass.
    struct SlowTask : CountingTask
    {
        std::mutex m_Mutex;
        std::condition_variable m_Cond;
        bool m_bInside = false, m_bGo = false;
        void Run() override
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_bInside = true;
            m_Cond.notify_all();
            m_Cond.wait(lock, [&] { return m_bGo; });
            CountingTask::Run();
        }
    } slow;
    UnregisterPeriodicTask(&task);
    RunQueued();
    RegisterPeriodicTask(&slow, 10);
    std::thread runner([] { RunOneTask(); });
    {
        std::unique_lock<std::mutex> lock(slow.m_Mutex);
        ASSERT_TRUE(slow.m_Cond.wait_for(lock, kHangLimit, [&] { return slow.m_bInside; }));
    }
    for (int i = 0; i < 3; ++i)
    {
        m_Clock.Step(10);
        m_Clock.WaitSleep();
    }
    EXPECT_EQ(slow.m_nQueued.load(), 1);
    {
        std::lock_guard<std::mutex> lock(slow.m_Mutex);
        slow.m_bGo = true;
        slow.m_Cond.notify_all();
    }
    runner.join();
    EXPECT_TRUE(slow.IsIdle());
    m_Clock.Step(10);
    m_Clock.WaitSleep();
    EXPECT_EQ(slow.m_nQueued.load(), 2) << "queued again once idle";
    UnregisterPeriodicTask(&slow);
    RunQueued();
}

TEST_F(PeriodicTaskTest, DueTimesFollowPeriodChangesAndStayInStepWhenLate)
{
    struct Case
    {
        const char* szWhat;
        int32_t nPeriod;
        int32_t nNewPeriod;   // 0: no re-registration
        uint32_t uAdvance;    // time of the next pass
        bool bQueued;         // queued in that pass
        uint32_t uSleep;      // sleep asked after that pass
    };
    const Case cases[] = {
        {"on time", 100, 0, 100, true, 100},
        {"250 late with period 100: next in 50", 100, 0, 350, true, 50},
        {"exactly one period late", 100, 0, 200, true, 100},
        {"longer period moves due by +50", 100, 150, 100, false, 50},
        {"shorter period moves due by -40", 100, 60, 60, true, 60},
        {"period 0 counts as 1 ms", 0, 0, 5, true, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        CountingTask& task = m_Tasks[0];
        RegisterPeriodicTask(&task, c.nPeriod);
        m_Clock.WaitSleep();
        RunQueued();
        const int nQueued = task.m_nQueued.load();
        if (c.nNewPeriod)
            RegisterPeriodicTask(&task, c.nNewPeriod);
        EXPECT_EQ(task.m_nQueued.load(), nQueued) << "re-registration does not queue";
        m_Clock.Step(c.uAdvance);
        EXPECT_EQ(m_Clock.WaitSleep(), c.uSleep);
        EXPECT_EQ(task.m_nQueued.load() - nQueued, c.bQueued ? 1 : 0);
        UnregisterPeriodicTask(&task);
        RunQueued();
        // Let the thread see the empty table and end before the next case.
        m_Clock.Step(1);
        while (IsPeriodicThreadRunning())
            std::this_thread::yield();
    }
}

TEST_F(PeriodicTaskTest, TableHoldsThirtyTwoTasks)
{
    for (auto& t : m_Tasks)
        RegisterPeriodicTask(&t, 50);
    m_Clock.WaitSleep();
    EXPECT_EQ(RunQueued(), kMaxPeriodicTasks);
    EXPECT_EQ(m_Tasks[kMaxPeriodicTasks].m_nQueued.load(), 0) << "the 33rd is ignored";

    m_Clock.Step(50);
    m_Clock.WaitSleep();
    EXPECT_EQ(RunQueued(), kMaxPeriodicTasks);

    // Removing one makes room; the moved-up entry keeps its own schedule.
    UnregisterPeriodicTask(&m_Tasks[3]);
    RegisterPeriodicTask(&m_Tasks[kMaxPeriodicTasks], 50);
    EXPECT_EQ(RunQueued(), 1);
    m_Clock.Step(50);
    m_Clock.WaitSleep();
    EXPECT_EQ(RunQueued(), kMaxPeriodicTasks);
    EXPECT_EQ(m_Tasks[3].m_nRuns.load(), 2);
    EXPECT_EQ(m_Tasks[kMaxPeriodicTasks].m_nRuns.load(), 2);
    EXPECT_EQ(m_Tasks[31].m_nRuns.load(), 3);
}

TEST_F(PeriodicTaskTest, ThreadEndsWithTheLastTaskAndRestartsOnRegistration)
{
    RegisterPeriodicTask(&m_Tasks[0], 20);
    RegisterPeriodicTask(&m_Tasks[1], 30);
    m_Clock.WaitSleep();
    EXPECT_TRUE(IsPeriodicThreadRunning());

    UnregisterPeriodicTask(&m_Tasks[0]);
    UnregisterPeriodicTask(&m_Tasks[1]);
    UnregisterPeriodicTask(&m_Tasks[1]);
    m_Clock.Step(20);
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (IsPeriodicThreadRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_FALSE(IsPeriodicThreadRunning());
    RunQueued();

    RegisterPeriodicTask(&m_Tasks[0], 20);
    EXPECT_TRUE(IsPeriodicThreadRunning());
    EXPECT_EQ(m_Clock.WaitSleep(), 20u);
    EXPECT_EQ(m_Tasks[0].m_nQueued.load(), 2);
}

TEST_F(PeriodicTaskTest, TasksRunOnWorkersAndMayReregisterThemselves)
{
    g_CPUTaskQueue.StartThreads(2, 262144);

    // Halves its own period on every run, from within Run.
    struct Shrinking : CountingTask
    {
        std::atomic<int32_t> m_nPeriod{64};
        void Run() override
        {
            CountingTask::Run();
            const int32_t nNext = m_nPeriod.load() / 2;
            if (nNext >= 8)
            {
                m_nPeriod.store(nNext);
                RegisterPeriodicTask(this, nNext);
            }
        }
    } task;
    RegisterPeriodicTask(&task, 64);
    WaitForTask(&task, true);

    // Each step lands exactly on the next due time, so the task runs once per step.
    for (int i = 0; i < 6; ++i)
    {
        const uint32_t uSleep = m_Clock.WaitSleep();
        m_Clock.Step(uSleep);
        m_Clock.WaitSleep();
        WaitForTask(&task, true);
        EXPECT_NE(task.m_RunThread.load(), std::this_thread::get_id());
    }
    EXPECT_EQ(task.m_nRuns.load(), 7);
    EXPECT_EQ(task.m_nPeriod.load(), 8);
    UnregisterPeriodicTask(&task);
}
