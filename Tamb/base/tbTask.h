// Task queues: units of work (Tamb::Task) run by worker threads of the three process-wide
// queues "CPU Task", "IO Task" and "Audio Task".
//
// A task carries its own queue state, so pushing, completing and waiting allocate nothing:
// while a task sits in a queue's list its state word links to the next task, the last one's
// word is the queue's marker; a finished task holds the done marker; an idle task holds null.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "base/tbThread.h"

namespace Tamb {

class TaskQueue;

class Task
{
public:
    Task() = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    virtual ~Task();

    // The work; runs on a worker (or a helping thread) without any queue lock.
    virtual void Run();
    // Called with the queue's lock held at the moment the task is queued.
    virtual void OnQueued();
    // Called with the queue's lock held after Run returned. True lets the task become idle
    // (unless it pushed itself again from here); after false the queue does not touch it again.
    virtual bool OnFinished();

    bool IsIdle() const { return m_pState.load(std::memory_order_acquire) == nullptr; }
    // Finished: between the end of Run and the decision of OnFinished, or for good.
    bool IsFinished() const;
    // Queued or running: neither idle nor finished.
    bool IsQueued() const;

    // State word: null idle; a queue marker or the next task while queued or running; the done
    // marker when finished. Written under the lock of the queue the task was pushed to; read
    // anywhere (waiters poll it), hence atomic.
    std::atomic<Task*> m_pState{nullptr};
    // The one task that waits for this one (guarded by the queue's lock).
    Task* m_pDependent = nullptr;
    // Unfinished dependencies (guarded by the queue's lock).
    int32_t m_nPending = 0;
    // A thread waits for this task; set by the waiter, cleared on completion.
    std::atomic<uint8_t> m_bWaiting{0};
};

// Runs one member function of an object; the object is reached through a pointer to the
// owner's pointer, so the task follows the object the owner currently holds.
template <class T>
class ObjMethodTask : public Task
{
public:
    using Method = void (T::*)();

    ObjMethodTask(T** ppObj, Method pfnMethod) : m_ppObj(ppObj), m_pfnMethod(pfnMethod) {}

    void Run() override
    {
        if (T* pObj = *m_ppObj)
            (pObj->*m_pfnMethod)();
    }

    T** m_ppObj;
    Method m_pfnMethod;
};

class TaskQueue
{
public:
    static constexpr int kMaxThreads = 64;
    // Idle workers look at their slot at least this often.
    static constexpr int kWorkerPollMs = 100;

    using Lock = CriticalSection;

    explicit TaskQueue(const char* szName);
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Queues the task unless it is queued or running; returns the state word it had before.
    // The task becomes runnable once every dependency that is queued or running has completed;
    // with bQueueDepsFirst the idle or finished dependencies are queued first (and waited for).
    // Dependencies must go to the same queue as their dependent, and a task may be the
    // dependency of only one task that has not become runnable yet.
    Task* Push(Task* pTask, Task* const* ppDeps = nullptr, int nDeps = 0, bool bQueueDepsFirst = false);
    // Queues every non-null task of the array that is idle or finished, then wakes workers.
    void PushMany(Task* const* ppTasks, int nCount);
    // The completion step: lock held, called by the thread that ran the task.
    void Complete(Task* pTask);
    // Replaces the workers by min(nCount, 64) new ones (none for 0 or less). Replaced workers
    // end by themselves after their current task. The engine's worker-count variables call it
    // from their change callbacks.
    void StartThreads(int nCount, size_t uStackSize);
    // Waits until the workers replaced by earlier StartThreads calls have ended. Must not be
    // called with the queue's lock held or from one of its tasks.
    void JoinRetiredThreads();

    // The lock is re-entrant: callers may hold it around several pushes so that workers see
    // them together, and may use the inline operations below under it.
    Lock& GetLock() { return m_Lock; }
    // Lock held: appends a task to the runnable list (its state word becomes the list link).
    void AppendLocked(Task* pTask);
    // Lock held: takes the head of the list, or null.
    Task* TakeLocked();
    // Lock held: marks the task queued with pending dependencies (see Push) and calls OnQueued;
    // appends it when nothing is pending.
    void QueueLocked(Task* pTask, int32_t nPending);
    // Lock held once: sleeps on the task-done condition for at most nMs.
    void WaitTaskDoneLocked(int nMs) { m_TaskDone.WaitFor(m_Lock, nMs); }
    // Wakes one worker (work-available condition).
    void WakeOne() { Wake(); }

    const char* GetName() const { return m_szName; }
    int GetThreadCount() const { return m_nThreads.load(std::memory_order_relaxed); }
    bool IsRunning() const { return m_bRunning.load(std::memory_order_acquire) != 0; }
    Task* GetMarker() { return &m_Marker; }
    // Lock held: whether the runnable list is empty.
    bool IsEmptyLocked() const { return m_pHead.load(std::memory_order_relaxed) == nullptr; }
    // Without the lock: whether the list looked empty a moment ago (a hint for spinning threads).
    bool LooksEmpty() const { return m_pHead.load(std::memory_order_relaxed) == nullptr; }

    // Number of work-available wake-ups sent (statistics).
    uint64_t GetWakeCount() const { return m_uWakes.load(std::memory_order_relaxed); }

private:
    friend bool RunOneTask(uint32_t uMaxWaitUs, bool (*pfnStop)());
    friend void WakeHelpingThreads();
    friend void WaitForTask(Task* pTask, bool bSleepOnly);
    struct WorkerStart;

    static uint32_t WorkerEntry(void* pArg);
    void WorkerLoop(uint64_t uId);
    void Wake();
    // Without the lock: waits a short while for work to appear before a worker goes to sleep.
    // True when the slot changed or work came; bLocked is then set when the lock is held.
    bool SpinForWork(const std::atomic<uint64_t>& slot, uint64_t uId, bool& bLocked);

    // Written under the lock; read without it by threads that spin for work.
    alignas(64) std::atomic<Task*> m_pHead{nullptr};
    Task* m_pTail = nullptr;
    alignas(64) Task m_Marker;
    ConditionVariable m_WorkAvailable;
    // Threads helping in RunOneTask sleep here, apart from the workers, so that they can be
    // woken alone (WakeHelpingThreads); a push wakes one of each.
    ConditionVariable m_HelperWork;
    ConditionVariable m_TaskDone;
    std::atomic<uint8_t> m_bRunning{1};
    const char* m_szName;
    Lock m_Lock;
    // Manual reset: stays signalled once set, so later workers begin at once.
    Event m_StartEvent;
    std::atomic<int> m_nThreads{0};
    // Serialises StartThreads and the destructor over the thread tables.
    std::mutex m_ThreadsMutex;
    ThreadHandle m_aThreads[kMaxThreads];
    // Worker slot owners: a worker serves while its slot holds its own id.
    std::atomic<uint64_t> m_aThreadIds[kMaxThreads];
    std::atomic<uint64_t> m_uNextId{1};
    std::atomic<uint64_t> m_uWakes{0};
    // Workers replaced by a later StartThreads; they end by themselves and are joined here.
    struct Retired;
    Retired* m_pRetired = nullptr;
};

extern TaskQueue g_CPUTaskQueue;
extern TaskQueue g_IOTaskQueue;
extern TaskQueue g_AudioTaskQueue;

// Runs one task of the "CPU Task" queue on the calling thread (waits at most 1 ms for one, or
// the given microseconds when fewer). With pfnStop the wait does not begin while it answers true
// and ends when WakeHelpingThreads is called; it is asked under the queue's lock, which
// WakeHelpingThreads takes, so a condition made true before that call is never slept through.
bool RunOneTask(uint32_t uMaxWaitUs = 1000, bool (*pfnStop)() = nullptr);
// Wakes the threads waiting in RunOneTask (they return, with no task unless one came).
void WakeHelpingThreads();
// Returns when the task is idle. Unless bSleepOnly, the caller runs "CPU Task" tasks meanwhile.
void WaitForTask(Task* pTask, bool bSleepOnly = false);
// Sets an idle or finished task's state word to the done marker (under the "CPU Task" lock);
// returns false when the task is queued or running.
bool MarkTaskDone(Task* pTask);

} // namespace Tamb
