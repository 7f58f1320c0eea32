/*
 * Drives the task queue in two ways: by hand, where the test thread takes, runs and completes
 * tasks so that the order is exact, and with worker threads. Tasks stamp their start and end from
 * one shared counter, so an order check is a comparison of two numbers. The "CPU Task", "IO Task"
 * and "Audio Task" queues are global, so a test that starts workers on them retires and joins them
 * before it ends. Tasks are listed by address, so a test must not let one go out of scope while a
 * queue or worker can still reach it.
 */
#include "Tamb/base/tbTask.h"
#include "Tamb/base/tbTaskFront.h"
#include "Tamb/base/tbThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Tamb;

namespace {

// Generous bound for waits on other threads: reaching it means a hang, not slowness.
constexpr auto kTaskHangLimit = std::chrono::seconds(60);

// Global order of events, to check that dependencies ran first.
std::atomic<int> g_nClock{0};

// The counters are atomic because workers write them while the test thread may be reading.
// OnQueued, Run and OnFinished are counted apart, so a push that was ignored can be told from a
// run that was lost.
struct OrderedCountingTask : Task
{
    std::atomic<int> m_nRuns{0};
    std::atomic<int> m_nQueued{0};
    std::atomic<int> m_nFinished{0};
    std::atomic<int> m_nStart{0};
    std::atomic<int> m_nEnd{0};
    // Tells whether a worker or the waiting thread ran the task.
    std::atomic<std::thread::id> m_RunThread{};

    void Run() override
    {
        // Counting up before storing makes the first stamp 1, so 0 means the task never ran. If a
        // dependency gets 1 and 2, a task that waited for it starts at 3 or later.
        m_nStart.store(++g_nClock);
        m_RunThread.store(std::this_thread::get_id());
        m_nRuns.fetch_add(1);
        m_nEnd.store(++g_nClock);
    }
    void OnQueued() override { m_nQueued.fetch_add(1); }
    // The result picks the state after the run: true makes the task idle, false leaves it
    // finished.
    bool OnFinished() override
    {
        m_nFinished.fetch_add(1);
        return true;
    }
};

// Blocks in Run until opened.
class Gate
{
public:
    // The flag stays set, so a Wait that comes after Open returns at once and no wake-up can be
    // missed.
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bOpen = true;
        m_Cond.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait(lock, [this] { return m_bOpen; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    bool m_bOpen = false;
};

// Waits until n threads have arrived; false when they never do.
class Meeting
{
public:
    explicit Meeting(int n) : m_nWanted(n) {}
    bool Arrive()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The count never goes down, so once the last thread has arrived the condition stays true
        // for the others, however late they wake.
        if (++m_nArrived >= m_nWanted)
            m_Cond.notify_all();
        return m_Cond.wait_for(lock, kTaskHangLimit, [this] { return m_nArrived >= m_nWanted; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    int m_nWanted;
    int m_nArrived = 0;
};

// Runs every runnable task of a queue without workers on the calling thread.
int Drain(TaskQueue& queue)
{
    int nRan = 0;
    // TakeLocked and Complete are called with the queue's lock held, and Run without it, so a task
    // may take as long as it likes or use the queue itself.
    std::unique_lock<TaskQueue::Lock> lock(queue.GetLock());
    while (Task* pTask = queue.TakeLocked())
    {
        lock.unlock();
        pTask->Run();
        lock.lock();
        // Completing a task can make one that waited for it runnable, so the loop goes on to run
        // that one too and the returned count includes it.
        queue.Complete(pTask);
        ++nRan;
    }
    return nRan;
}

// Leaves the "CPU Task" queue with no workers and an empty list.
void ResetCPUQueue()
{
    // The order matters: workers are retired, then joined, and only then is the list drained.
    // Draining earlier would compete with workers that are still taking tasks.
    g_CPUTaskQueue.StartThreads(0, 0);
    g_CPUTaskQueue.JoinRetiredThreads();
    Drain(g_CPUTaskQueue);
}

} // namespace

TEST(TaskQueueBasics, PushingQueuedTaskChangesNothingAndReturnsItsStateWord)
{
    TaskQueue queue("Test Task");
    OrderedCountingTask a, b;

    // Push returns the state word from before the call, which is null for an idle task.
    EXPECT_EQ(queue.Push(&a), nullptr);
    EXPECT_TRUE(a.IsQueued());
    // The last task in the list links to the queue's marker.
    EXPECT_EQ(queue.Push(&a), queue.GetMarker());
    EXPECT_EQ(queue.Push(&b), nullptr);
    // Now a links to b.
    EXPECT_EQ(queue.Push(&a), &b);
    // The two ignored pushes of a did not call OnQueued again.
    EXPECT_EQ(a.m_nQueued.load(), 1);

    EXPECT_EQ(Drain(queue), 2);
    EXPECT_EQ(a.m_nRuns.load(), 1);
    EXPECT_EQ(b.m_nRuns.load(), 1);
    EXPECT_TRUE(a.IsIdle());
    EXPECT_TRUE(b.IsIdle());
    EXPECT_LT(a.m_nStart.load(), b.m_nStart.load()) << "the list runs in push order";
}

TEST(TaskQueueBasics, FinishedTasksStayFinishedAndArePushableAgain)
{
    struct OneShot : OrderedCountingTask
    {
        bool OnFinished() override
        {
            OrderedCountingTask::OnFinished();
            return false;
        }
    } task;
    TaskQueue queue("Test Task");

    queue.Push(&task);
    Drain(queue);
    EXPECT_TRUE(task.IsFinished());
    EXPECT_FALSE(task.IsQueued());

    // A finished task counts as pushable.
    EXPECT_NE(queue.Push(&task), nullptr);
    // The result above was the finished state word, so a non-null result alone does not mean that
    // the push was refused.
    EXPECT_TRUE(task.IsQueued());
    Drain(queue);
    EXPECT_EQ(task.m_nRuns.load(), 2);

    // The marking operation takes idle or finished tasks only.
    OrderedCountingTask idle, queued;
    EXPECT_TRUE(MarkTaskDone(&idle));
    EXPECT_TRUE(idle.IsFinished());
    queue.Push(&queued);
    EXPECT_FALSE(MarkTaskDone(&queued));
    EXPECT_TRUE(queued.IsQueued());
    // The task is destroyed before the queue, so it has to leave the list first.
    Drain(queue);
}

TEST(TaskQueueBasics, TaskRunsOnlyAfterAllItsDependencies)
{
    TaskQueue queue("Test Task");
    OrderedCountingTask a, b, c, idleDep, join;

    queue.Push(&a);
    queue.Push(&b);
    // idleDep is neither queued nor running, so it is not waited for; a and b are.
    Task* deps[] = {&a, nullptr, &idleDep, &b};
    EXPECT_EQ(queue.Push(&join, deps, 4), nullptr);
    EXPECT_TRUE(join.IsQueued());
    // OnQueued is called at the push, even though the task is still waiting for its dependencies
    // and not in the list.
    EXPECT_EQ(join.m_nQueued.load(), 1);

    std::unique_lock<TaskQueue::Lock> lock(queue.GetLock());
    // Both dependencies are taken before either completes, so join has two pending and must
    // survive the first completion without being listed.
    Task* pFirst = queue.TakeLocked();
    Task* pSecond = queue.TakeLocked();
    EXPECT_EQ(pFirst, &a);
    EXPECT_EQ(pSecond, &b);
    EXPECT_EQ(queue.TakeLocked(), nullptr) << "join waits outside the list";

    pFirst->Run();
    queue.Complete(pFirst);
    EXPECT_TRUE(queue.IsEmptyLocked()) << "one dependency still pending";
    pSecond->Run();
    queue.Complete(pSecond);
    EXPECT_EQ(queue.TakeLocked(), &join) << "the last completion makes it runnable";
    lock.unlock();
    join.Run();
    lock.lock();
    queue.Complete(&join);
    EXPECT_TRUE(join.IsIdle());
    EXPECT_EQ(idleDep.m_nRuns.load(), 0);
}

TEST(TaskQueueBasics, QueueDependenciesFirstPushesIdleOnesAndWaitsForThem)
{
    TaskQueue queue("Test Task");
    OrderedCountingTask a, b, join;
    Task* deps[] = {&a, &b, &join, &a};

    // join lists itself and a twice: neither may leave it pending for good.
    queue.Push(&join, deps, 4, true);
    EXPECT_TRUE(a.IsQueued());
    EXPECT_TRUE(b.IsQueued());
    // Three runs from four entries: the repeated a does not run twice, and join's entry for itself
    // is ignored.
    EXPECT_EQ(Drain(queue), 3);
    EXPECT_TRUE(join.IsIdle());
    EXPECT_GT(join.m_nStart.load(), a.m_nEnd.load());
    EXPECT_GT(join.m_nStart.load(), b.m_nEnd.load());
    EXPECT_EQ(a.m_nRuns.load(), 1);
}

TEST(TaskQueueBasics, PushManyQueuesOnlyIdleOrFinishedTasks)
{
    TaskQueue queue("Test Task");
    // Tasks hold atomics and cannot be moved, so a vector that grows has to keep pointers to them.
    std::vector<std::unique_ptr<OrderedCountingTask>> tasks;
    for (int i = 0; i < 4; ++i)
        tasks.push_back(std::make_unique<OrderedCountingTask>());
    queue.Push(tasks[1].get());
    // Five entries with one null and one already queued: three are added to the one in the list,
    // which makes the four runs below.
    Task* batch[] = {tasks[0].get(), nullptr, tasks[1].get(), tasks[2].get(), tasks[3].get()};

    queue.PushMany(batch, 5);
    for (auto& t : tasks)
        EXPECT_EQ(t->m_nQueued.load(), 1);
    EXPECT_EQ(Drain(queue), 4);
}

TEST(TaskQueueBasics, PushFrontRunsAheadOfQueuedTasksAndKeepsTheListWhole)
{
    TaskQueue queue("Test Task");
    OrderedCountingTask a, b, c, d;
    ASSERT_TRUE(PushFront(queue, &d)) << "into an empty list: head and tail";
    queue.Push(&a);
    queue.Push(&b);
    // The list was d, a, b; after this it is c, d, a, b.
    ASSERT_TRUE(PushFront(queue, &c));
    EXPECT_FALSE(PushFront(queue, &c)) << "already queued";
    EXPECT_EQ(c.m_nQueued.load(), 1);

    EXPECT_EQ(Drain(queue), 4);
    EXPECT_LT(c.m_nStart.load(), d.m_nStart.load());
    EXPECT_LT(d.m_nStart.load(), a.m_nStart.load());
    EXPECT_LT(a.m_nStart.load(), b.m_nStart.load());
    for (OrderedCountingTask* t : {&a, &b, &c, &d})
        EXPECT_TRUE(t->IsIdle());
    // Appending after the list emptied still works: the tail was kept right.
    queue.Push(&a);
    EXPECT_EQ(Drain(queue), 1);
}

TEST(TaskQueueBasics, ObjMethodTaskCallsTheObjectTheOwnerHoldsNow)
{
    struct Counter
    {
        int m_nCalls = 0;
        void Bump() { ++m_nCalls; }
    };
    Counter first, second;
    Counter* pCurrent = &first;
    // The task keeps the address of the owner's pointer, not the object, and reads it at each run.
    // pCurrent must therefore outlive the task.
    ObjMethodTask<Counter> task(&pCurrent, &Counter::Bump);
    TaskQueue queue("Test Task");

    queue.Push(&task);
    Drain(queue);
    pCurrent = &second;
    queue.Push(&task);
    Drain(queue);
    // With no object the run does nothing, but the task still completes and becomes idle.
    pCurrent = nullptr;
    queue.Push(&task);
    Drain(queue);

    EXPECT_EQ(first.m_nCalls, 1);
    EXPECT_EQ(second.m_nCalls, 1);
    EXPECT_TRUE(task.IsIdle());
}

TEST(TaskQueueWorkers, StartThreadsClampsTheCount)
{
    struct Case
    {
        int nAsked;
        int nExpected;
    };
    // The count is held between 0 and 64: 100 becomes 64 and -3 becomes 0.
    for (Case c : {Case{100, 64}, Case{0, 0}, Case{-3, 0}, Case{3, 3}})
    {
        TaskQueue queue("Test Task");
        queue.StartThreads(c.nAsked, 65536);
        EXPECT_EQ(queue.GetThreadCount(), c.nExpected) << "asked " << c.nAsked;
    }
}

TEST(TaskQueueWorkers, SixtyFourWorkersServeAtOnce)
{
    TaskQueue queue("Test Task");
    // Asking for 100 gives the limit of 64 workers, one for each task below.
    queue.StartThreads(100, 65536);

    // Every task blocks until all 64 run together, which needs 64 distinct workers.
    Meeting meeting(64);
    std::atomic<int> nMet{0};
    struct MeetTask : Task
    {
        Meeting* m_pMeeting;
        std::atomic<int>* m_pMet;
        void Run() override
        {
            if (m_pMeeting->Arrive())
                m_pMet->fetch_add(1);
        }
    };
    // Created at full size and never resized, because the queue keeps the addresses of the
    // elements.
    std::vector<MeetTask> tasks(64);
    std::vector<Task*> ptrs;
    for (auto& t : tasks)
    {
        t.m_pMeeting = &meeting;
        t.m_pMet = &nMet;
        ptrs.push_back(&t);
    }
    queue.PushMany(ptrs.data(), 64);
    for (auto& t : tasks)
    {
        // Waits for idle rather than for the counter: a worker still has to complete the task
        // after Run returns, and the tasks are destroyed before the queue.
        while (!t.IsIdle())
            std::this_thread::yield();
    }
    EXPECT_EQ(nMet.load(), 64);
}

TEST(TaskQueueWorkers, WakesOneWorkerPerPushAndAtMostWorkersPlusTwoPerBatch)
{
    TaskQueue queue("Test Task");
    queue.StartThreads(3, 65536);
    std::vector<OrderedCountingTask> tasks(13);
    std::vector<Task*> ptrs;
    for (auto& t : tasks)
        ptrs.push_back(&t);

    struct Case
    {
        int nFirst, nCount, nWakes;
    };
    // A batch wakes the smaller of its task count and workers + 2. With 3 workers, 10 tasks give 5
    // wakes, 2 give 2 and 1 gives 1. The ranges do not overlap, so no task is pushed while it may
    // still be queued.
    for (Case c : {Case{0, 10, 5}, Case{10, 2, 2}, Case{12, 1, 1}})
    {
        const uint64_t uBefore = queue.GetWakeCount();
        queue.PushMany(ptrs.data() + c.nFirst, c.nCount);
        EXPECT_EQ(queue.GetWakeCount() - uBefore, uint64_t(c.nWakes)) << c.nCount << " tasks";
    }
    const uint64_t uBefore = queue.GetWakeCount();
    OrderedCountingTask single;
    queue.Push(&single);
    EXPECT_EQ(queue.GetWakeCount() - uBefore, 1u);

    for (auto& t : tasks)
        while (!t.IsIdle())
            std::this_thread::yield();
    while (!single.IsIdle())
        std::this_thread::yield();
}

TEST(TaskQueueWorkers, DestroyingQueueJoinsWorkersAndDropsListedTasks)
{
    auto queue = std::make_unique<TaskQueue>("Test Task");
    queue->StartThreads(2, 65536);
    std::vector<OrderedCountingTask> tasks(200);
    for (auto& t : tasks)
        queue->Push(&t);
    // The destructor joins the workers, so from here on nothing changes the tasks and they can be
    // read one by one.
    queue.reset();

    // Each task either ran and completed, or was dropped with a queued state word.
    for (auto& t : tasks)
    {
        EXPECT_FALSE(t.IsFinished());
        // Idle means it ran exactly once; a dropped task is still marked as queued and never ran.
        EXPECT_EQ(t.m_nRuns.load(), t.IsIdle() ? 1 : 0);
    }

    // Without workers nothing runs; dropped tasks keep their state word.
    TaskQueue* pQueue = new TaskQueue("Test Task");
    OrderedCountingTask kept;
    pQueue->Push(&kept);
    delete pQueue;
    EXPECT_TRUE(kept.IsQueued());
    EXPECT_EQ(kept.m_nRuns.load(), 0);
}

TEST(TaskQueueWorkers, WorkersAreNamedAfterTheirQueue)
{
    TaskQueue queue("Sound Mixing");
    queue.StartThreads(1, 65536);
    // The name is a plain string, so the test reads it only once the task is idle and the worker
    // is done writing.
    struct NameTask : Task
    {
        std::string m_Name;
        void Run() override { m_Name = Debug::GetThreadName(0); }
    } task;
    queue.Push(&task);
    while (!task.IsIdle())
        std::this_thread::yield();
    EXPECT_EQ(task.m_Name, "Sound Mixing");
}

TEST(TaskQueueWorkers, ReplacedWorkersEndAndNewOnesServe)
{
    TaskQueue queue("Test Task");
    queue.StartThreads(4, 65536);
    // The second call replaces the four workers instead of adding to them.
    queue.StartThreads(1, 65536);
    // Without this join a retired worker might still take one of the tasks below and break the
    // check for a single thread.
    queue.JoinRetiredThreads();
    EXPECT_EQ(queue.GetThreadCount(), 1);

    std::vector<OrderedCountingTask> tasks(50);
    for (auto& t : tasks)
        queue.Push(&t);
    std::thread::id worker;
    for (auto& t : tasks)
    {
        while (!t.IsIdle())
            std::this_thread::yield();
        // A default id means none noted yet, so the first task sets the thread that the others are
        // compared with.
        if (worker == std::thread::id())
            worker = t.m_RunThread.load();
        EXPECT_EQ(t.m_RunThread.load(), worker) << "only the one new worker runs tasks";
    }
}

TEST(TaskQueueWorkers, TaskThatPushesItselfAgainIsWaitedForUntilItStops)
{
    ResetCPUQueue();
    g_CPUTaskQueue.StartThreads(2, 262144);

    struct Repeater : OrderedCountingTask
    {
        int m_nLeft = 25;
        bool m_bWasIdle = false;
        bool OnFinished() override
        {
            OrderedCountingTask::OnFinished();
            // The task must not look idle between its runs, or a waiter could return after the
            // first one.
            m_bWasIdle |= IsIdle();
            // 25 goes down to 0 in as many runs, with a new push after each of the first 24.
            if (--m_nLeft > 0)
                g_CPUTaskQueue.Push(this);
            // True would normally make the task idle, but a push made just above takes precedence
            // and keeps it queued.
            return true;
        }
    } task;

    g_CPUTaskQueue.Push(&task);
    WaitForTask(&task);
    EXPECT_TRUE(task.IsIdle());
    EXPECT_EQ(task.m_nRuns.load(), 25);
    EXPECT_FALSE(task.m_bWasIdle);
    ResetCPUQueue();
}

TEST(TaskQueueHelpers, WaitingThreadRunsTheWorkWhenThereAreNoWorkers)
{
    ResetCPUQueue();
    OrderedCountingTask a, b, c, join;
    Task* deps[] = {&a, &b, &c};
    g_CPUTaskQueue.Push(&join, deps, 3, true);

    // With no workers the waiting thread runs queued tasks itself. It has to run the three
    // dependencies first, as join is not runnable before them.
    WaitForTask(&join);
    for (OrderedCountingTask* t : {&a, &b, &c, &join})
    {
        EXPECT_TRUE(t->IsIdle());
        EXPECT_EQ(t->m_nRuns.load(), 1);
        EXPECT_EQ(t->m_RunThread.load(), std::this_thread::get_id());
    }
    EXPECT_GT(join.m_nStart.load(), c.m_nEnd.load());

    // An idle task is not waited for; RunOneTask reports an empty queue.
    WaitForTask(&join);
    // With true the caller does not help, so on a queue without workers this returns only because
    // the task is already idle.
    WaitForTask(&join, true);
    EXPECT_FALSE(RunOneTask());
    g_CPUTaskQueue.Push(&a);
    EXPECT_TRUE(RunOneTask());
    EXPECT_EQ(a.m_nRuns.load(), 2);
}

TEST(TaskQueueHelpers, SleepingWaiterIsWokenByTheWorkerThatCompletes)
{
    ResetCPUQueue();
    g_CPUTaskQueue.StartThreads(1, 262144);
    Gate gate;
    struct GatedTask : OrderedCountingTask
    {
        Gate* m_pGate;
        void Run() override
        {
            m_pGate->Wait();
            OrderedCountingTask::Run();
        }
    } task;
    task.m_pGate = &gate;

    g_CPUTaskQueue.Push(&task);
    // Opens the gate from a third thread, since this one is about to wait and the worker is held
    // inside Run. Either order works, because the gate stays open.
    std::thread opener([&] { gate.Open(); });
    // The caller does not run the task itself, so the thread check below must find the worker.
    WaitForTask(&task, true);
    opener.join();
    EXPECT_TRUE(task.IsIdle());
    EXPECT_EQ(task.m_nRuns.load(), 1);
    EXPECT_NE(task.m_RunThread.load(), std::this_thread::get_id());
    // The mark left by the waiter is cleared again once the wait is over.
    EXPECT_EQ(task.m_bWaiting.load(), 0);
    ResetCPUQueue();
}

// Many small dependency graphs on the three queues at once, pushed from several threads while
// other threads wait for them (helping on "CPU Task", polling on the others). In the end every
// task is idle, ran exactly as often as it was pushed, and never before its dependencies.
TEST(TaskQueueStress, DependencyGraphsOnAllThreeQueuesEndIdle)
{
    ResetCPUQueue();
    g_CPUTaskQueue.StartThreads(2, 262144);
    g_IOTaskQueue.StartThreads(2, 262144);
    g_AudioTaskQueue.StartThreads(1, 262144);

    constexpr int kDeps = 4;
    constexpr int kRounds = 40;
    struct Graph
    {
        OrderedCountingTask deps[kDeps];
        OrderedCountingTask join;
    };
    TaskQueue* queues[] = {&g_CPUTaskQueue, &g_IOTaskQueue, &g_AudioTaskQueue};
    // Two producers share each queue, as p % 3 picks it. Each has its own graph, so they meet only
    // in the queue and never push each other's tasks.
    constexpr int kProducers = 6;
    std::vector<std::unique_ptr<Graph>> graphs;
    for (int i = 0; i < kProducers; ++i)
        graphs.push_back(std::make_unique<Graph>());

    std::atomic<int> nOrderErrors{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
    {
        producers.emplace_back([&, p] {
            TaskQueue& queue = *queues[p % 3];
            Graph& g = *graphs[p];
            for (int r = 0; r < kRounds; ++r)
            {
                Task* deps[kDeps];
                for (int d = 0; d < kDeps; ++d)
                    deps[d] = &g.deps[d];
                // Even rounds let one call queue the dependencies and join together; odd rounds
                // push them separately.
                if (r % 2 == 0)
                {
                    queue.Push(&g.join, deps, kDeps, true);
                }
                else
                {
                    // Several pushes under one lock acquisition, as the renderer does.
                    std::lock_guard<TaskQueue::Lock> lock(queue.GetLock());
                    // Holding the lock over both calls keeps workers from completing a dependency
                    // before join is registered as waiting for it.
                    queue.PushMany(deps, kDeps);
                    queue.Push(&g.join, deps, kDeps);
                }
                // Helping on "CPU Task"; the others are polled.
                WaitForTask(&g.join, p % 3 != 0 && r % 3 == 0);
                // Every dependency has to be idle before the next round. Otherwise its push there
                // would be ignored and its run count would end below kRounds.
                for (int d = 0; d < kDeps; ++d)
                {
                    // The dependencies completed before join ran; under the queue's lock a
                    // task is idle after completion.
                    if (g.join.m_nStart.load() < g.deps[d].m_nEnd.load())
                        nOrderErrors.fetch_add(1);
                    WaitForTask(&g.deps[d], true);
                }
            }
        });
    }
    for (auto& t : producers)
        t.join();

    EXPECT_EQ(nOrderErrors.load(), 0);
    for (auto& g : graphs)
    {
        EXPECT_TRUE(g->join.IsIdle());
        // One push per round, so any lost or doubled run shows as a number other than 40.
        EXPECT_EQ(g->join.m_nRuns.load(), kRounds);
        EXPECT_EQ(g->join.m_nQueued.load(), kRounds);
        for (auto& d : g->deps)
        {
            EXPECT_TRUE(d.IsIdle());
            EXPECT_EQ(d.m_nRuns.load(), kRounds);
            EXPECT_EQ(d.m_nFinished.load(), kRounds);
        }
    }
    // The workers go while the graphs still exist, so none can touch a destroyed task.
    ResetCPUQueue();
    g_IOTaskQueue.StartThreads(0, 0);
    g_AudioTaskQueue.StartThreads(0, 0);
    g_IOTaskQueue.JoinRetiredThreads();
    g_AudioTaskQueue.JoinRetiredThreads();
}

TEST(TaskQueueThreads, StartThreadsSetsTheWorkerCount)
{
    // Each queue is given its start-up count, then a count past the limit, then none.
    struct Case
    {
        TaskQueue* pQueue;
        const char* szName;
        int nCount;
    };
    const Case cases[] = {{&g_IOTaskQueue, "IO Task", 2}, {&g_AudioTaskQueue, "Audio Task", 1}, {&g_CPUTaskQueue, "CPU Task", 3}};
    for (const Case& c : cases)
    {
        EXPECT_STREQ(c.pQueue->GetName(), c.szName);
        c.pQueue->StartThreads(c.nCount, 524288);
        EXPECT_EQ(c.pQueue->GetThreadCount(), c.nCount) << c.szName;
        // 80 is over the limit and gives 64. The new count replaces the earlier one and is not
        // added to it.
        c.pQueue->StartThreads(80, 524288);
        EXPECT_EQ(c.pQueue->GetThreadCount(), 64) << c.szName;
        // A count of zero retires all workers, and the join after it waits until their threads
        // have ended.
        c.pQueue->StartThreads(0, 0);
        c.pQueue->JoinRetiredThreads();
        EXPECT_EQ(c.pQueue->GetThreadCount(), 0) << c.szName;
    }
}
