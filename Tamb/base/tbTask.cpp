#include "base/tbTask.h"

#include <algorithm>
#include <thread>

#include "base/crCrash.h"
#include "base/crDebug.h"

namespace Tamb {

namespace {

// The one process-wide done marker: a finished task's state word points here.
Task g_DoneMarker;

// Helping and waiting threads poll this often (ms); tasks of other queues wake nobody here.
constexpr int kHelperPollMs = 1;

// A spinning worker looks at the list every kWorkerGap pauses and takes a task only once the
// head has stayed the same for kWorkerPatience looks (a few microseconds): short tasks are
// taken faster by the threads already at the list than by one more thread crowding its lock.
constexpr int kWorkerGap = 16;
constexpr int kWorkerPatience = 8;

void OnWorkerCrash() { KESH_LOG(g_LogDebug, "\nTask queue crash!\n"); }

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A thread that runs out of work looks for more for a short while before it sleeps: going to
// sleep and being woken cost microseconds each, and work comes in bursts (a frame's batch of
// tasks, a chain of dependencies). It spins only briefly, then yields its processor between
// looks: on a machine with more runnable threads than processors a spinning worker would take
// the processor from the very thread whose tasks it waits for. Returns true as soon as bReady
// does.
// nGap pauses lie between two looks (one pause is some tens of nanoseconds).
template <class Ready>
bool SpinWhileIdle(Ready bReady, int nGap)
{
    constexpr int kSpins = 100;
    constexpr int kYields = 200;
    for (int i = 0; i < kSpins; ++i)
    {
        if (bReady())
            return true;
        for (int k = 0; k < nGap; ++k)
            CpuRelax();
    }
    for (int i = 0; i < kYields; ++i)
    {
        if (bReady())
            return true;
        std::this_thread::yield();
    }
    return bReady();
}

bool IsPushable(const Task* pTask)
{
    Task* pState = pTask->m_pState.load(std::memory_order_relaxed);
    return pState == nullptr || pState == &g_DoneMarker;
}

} // namespace

TaskQueue g_CPUTaskQueue("CPU Task");
TaskQueue g_IOTaskQueue("IO Task");
TaskQueue g_AudioTaskQueue("Audio Task");

// ---------------------------------------------------------------------------------------------
// Task

Task::~Task() = default;
void Task::Run() {}
void Task::OnQueued() {}
bool Task::OnFinished() { return true; }

bool Task::IsFinished() const { return m_pState.load(std::memory_order_acquire) == &g_DoneMarker; }

bool Task::IsQueued() const
{
    Task* pState = m_pState.load(std::memory_order_acquire);
    return pState != nullptr && pState != &g_DoneMarker;
}

// ---------------------------------------------------------------------------------------------
// TaskQueue

struct TaskQueue::WorkerStart
{
    TaskQueue* m_pQueue;
    uint64_t m_uId;
};

struct TaskQueue::Retired
{
    ThreadHandle m_hThread;
    Retired* m_pNext;
};

TaskQueue::TaskQueue(const char* szName) : m_szName(szName)
{
    m_StartEvent.Create(true, false);
    for (auto& id : m_aThreadIds)
        id.store(0, std::memory_order_relaxed);
    for (auto& h : m_aThreads)
        h = nullptr;
}

TaskQueue::~TaskQueue()
{
    {
        std::lock_guard<Lock> lock(m_Lock);
        // Tasks still in the list are dropped: they keep their queued state word.
        m_pHead.store(nullptr, std::memory_order_relaxed);
        m_pTail = nullptr;
        for (auto& id : m_aThreadIds)
            id.store(0, std::memory_order_release);
        m_bRunning.store(0, std::memory_order_release);
        m_WorkAvailable.WakeAll();
        m_HelperWork.WakeAll();
        m_TaskDone.WakeAll();
    }
    // Workers that never saw the start event must still be able to leave.
    m_StartEvent.Set();

    std::lock_guard<std::mutex> threads(m_ThreadsMutex);
    for (auto& h : m_aThreads)
    {
        if (h)
            Tamb::WaitThread(h); // the exit code does not matter
        h = nullptr;
    }
    while (Retired* pRetired = m_pRetired)
    {
        m_pRetired = pRetired->m_pNext;
        Tamb::WaitThread(pRetired->m_hThread);
        delete pRetired;
    }
    m_StartEvent.Close();
}

void TaskQueue::Wake()
{
    m_uWakes.fetch_add(1, std::memory_order_relaxed);
    m_WorkAvailable.WakeOne();
    // Costs no system call while no thread helps.
    m_HelperWork.WakeOne();
}

void TaskQueue::AppendLocked(Task* pTask)
{
    pTask->m_pState.store(&m_Marker, std::memory_order_release);
    if (m_pTail)
        m_pTail->m_pState.store(pTask, std::memory_order_release);
    else
        m_pHead.store(pTask, std::memory_order_relaxed);
    m_pTail = pTask;
}

Task* TaskQueue::TakeLocked()
{
    Task* pTask = m_pHead.load(std::memory_order_relaxed);
    if (!pTask)
        return nullptr;
    // The state word keeps its value (next task or marker) while the task runs.
    if (pTask == m_pTail)
    {
        m_pHead.store(nullptr, std::memory_order_relaxed);
        m_pTail = nullptr;
    }
    else
        m_pHead.store(pTask->m_pState.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return pTask;
}

void TaskQueue::QueueLocked(Task* pTask, int32_t nPending)
{
    pTask->m_pDependent = nullptr;
    pTask->m_pState.store(&m_Marker, std::memory_order_release);
    pTask->m_nPending = nPending;
    pTask->OnQueued();
    if (nPending == 0)
        AppendLocked(pTask);
}

Task* TaskQueue::Push(Task* pTask, Task* const* ppDeps, int nDeps, bool bQueueDepsFirst)
{
    std::lock_guard<Lock> lock(m_Lock);
    Task* pOld = pTask->m_pState.load(std::memory_order_relaxed);
    if (!IsPushable(pTask))
        return pOld;

    if (bQueueDepsFirst && nDeps > 0)
        PushMany(ppDeps, nDeps);

    int32_t nPending = 0;
    for (int i = 0; i < nDeps; ++i)
    {
        Task* pDep = ppDeps[i];
        // A task never waits for itself, and a dependency listed twice is counted once:
        // either would leave the task pending for good.
        if (!pDep || pDep == pTask || IsPushable(pDep) || pDep->m_pDependent == pTask)
            continue;
        pDep->m_pDependent = pTask;
        ++nPending;
    }
    QueueLocked(pTask, nPending);
    Wake();
    return pOld;
}

void TaskQueue::PushMany(Task* const* ppTasks, int nCount)
{
    int nQueued = 0;
    {
        std::lock_guard<Lock> lock(m_Lock);
        for (int i = 0; i < nCount; ++i)
        {
            Task* pTask = ppTasks[i];
            if (!pTask || !IsPushable(pTask))
                continue;
            QueueLocked(pTask, 0);
            ++nQueued;
        }
    }
    const int nWakes = std::min(nQueued, GetThreadCount() + 2);
    if (nWakes > 0)
    {
        std::lock_guard<Lock> lock(m_Lock);
        for (int i = 0; i < nWakes; ++i)
            Wake();
    }
}

void TaskQueue::Complete(Task* pTask)
{
    Task* pDependent = pTask->m_pDependent;
    pTask->m_pState.store(&g_DoneMarker, std::memory_order_release);
    pTask->m_pDependent = nullptr;
    pTask->m_nPending = 0;

    if (pTask->OnFinished() && pTask->m_pState.load(std::memory_order_relaxed) == &g_DoneMarker)
    {
        // The waiting byte is read before the task turns idle: a waiter that sees it idle may
        // free it at once, so the task is not touched afterwards.
        const bool bWaited = pTask->m_bWaiting.load(std::memory_order_relaxed) != 0 &&
                             pTask->m_bWaiting.exchange(0, std::memory_order_acq_rel) != 0;
        pTask->m_pState.store(nullptr, std::memory_order_release);
        if (bWaited)
            m_TaskDone.WakeAll();
    }

    // The dependent joins this queue's list; the completing thread takes it next itself.
    if (pDependent && --pDependent->m_nPending == 0)
        AppendLocked(pDependent);
}

void TaskQueue::StartThreads(int nCount, size_t uStackSize)
{
    std::lock_guard<std::mutex> threads(m_ThreadsMutex);

    // Earlier workers find their slot changed and end after their current task; they are
    // joined by JoinRetiredThreads or when the queue goes.
    for (int i = 0; i < kMaxThreads; ++i)
    {
        m_aThreadIds[i].store(0, std::memory_order_release);
        if (m_aThreads[i])
        {
            m_pRetired = new Retired{m_aThreads[i], m_pRetired};
            m_aThreads[i] = nullptr;
        }
    }
    m_nThreads.store(0, std::memory_order_relaxed);
    {
        // Idle replaced workers notice at once rather than at their next poll.
        std::lock_guard<Lock> lock(m_Lock);
        m_WorkAvailable.WakeAll();
    }

    const int nWanted = std::min(nCount, kMaxThreads);
    int nStarted = 0;
    while (nStarted < nWanted)
    {
        const uint64_t uId = m_uNextId.fetch_add(1, std::memory_order_relaxed);
        m_aThreadIds[nStarted].store(uId, std::memory_order_release);
        auto* pStart = new WorkerStart{this, uId};
        if (!Tamb::StartThread(m_aThreads[nStarted], uStackSize, &TaskQueue::WorkerEntry, pStart, nullptr))
        {
            m_aThreadIds[nStarted].store(0, std::memory_order_release);
            delete pStart;
            KESH_LOG(g_LogDebug, "Task queue \"%s\": could not start worker thread %d\n", m_szName, nStarted);
            break;
        }
        ++nStarted;
    }
    m_nThreads.store(nStarted, std::memory_order_relaxed);
    m_StartEvent.Set();
}

void TaskQueue::JoinRetiredThreads()
{
    Retired* pRetired;
    {
        std::lock_guard<std::mutex> threads(m_ThreadsMutex);
        pRetired = m_pRetired;
        m_pRetired = nullptr;
    }
    while (pRetired)
    {
        Retired* pNext = pRetired->m_pNext;
        Tamb::WaitThread(pRetired->m_hThread);
        delete pRetired;
        pRetired = pNext;
    }
}

bool TaskQueue::SpinForWork(const std::atomic<uint64_t>& slot, uint64_t uId, bool& bLocked)
{
    // A spinning worker joins in only when the head of the list stays the same for a moment:
    // while other threads take tasks quickly (short tasks), another taker would only crowd the
    // lock. Once it joins, it leaves the spin holding the lock.
    Task* pSeen = nullptr;
    int nSame = 0;
    return SpinWhileIdle([&] {
        if (slot.load(std::memory_order_relaxed) != uId)
            return true;
        Task* pHead = m_pHead.load(std::memory_order_relaxed);
        if (pHead != pSeen)
        {
            pSeen = pHead;
            nSame = 0;
            return false;
        }
        if (!pHead || ++nSame < kWorkerPatience)
            return false;
        if (m_Lock.TryEnter())
        {
            if (!IsEmptyLocked())
                return bLocked = true;
            m_Lock.Leave();
        }
        nSame = 0; // someone else holds the lock: it is busy with the list
        return false;
    }, kWorkerGap);
}

uint32_t TaskQueue::WorkerEntry(void* pArg)
{
    WorkerStart start = *static_cast<WorkerStart*>(pArg);
    delete static_cast<WorkerStart*>(pArg);
    // A fault in any task produces the crash report and ends the process.
    Debug::RunGuardedWithHandler(
        [](void* p) {
            auto* pStart = static_cast<WorkerStart*>(p);
            pStart->m_pQueue->WorkerLoop(pStart->m_uId);
        },
        &start, &OnWorkerCrash);
    return 0;
}

void TaskQueue::WorkerLoop(uint64_t uId)
{
    // The first scope also names the thread.
    Debug::ScopeGuard scope(m_szName);
    m_StartEvent.Wait(-1);

    int nSlot = -1;
    for (int i = 0; i < kMaxThreads; ++i)
        if (m_aThreadIds[i].load(std::memory_order_acquire) == uId)
        {
            nSlot = i;
            break;
        }
    if (nSlot < 0)
        return;

    std::atomic<uint64_t>& slot = m_aThreadIds[nSlot];
    Task* pRan = nullptr;
    bool bLocked = false; // the spin for work hands over the lock it took
    for (;;)
    {
        if (!bLocked)
            m_Lock.Enter();
        bLocked = false;
        // Completing the last task and taking the next share one lock acquisition.
        if (pRan)
        {
            Complete(pRan);
            pRan = nullptr;
        }
        // Checked under the lock: the destructor and StartThreads clear slots, then wake.
        if (slot.load(std::memory_order_acquire) != uId)
        {
            m_Lock.Leave();
            break;
        }
        if (Task* pTask = TakeLocked())
        {
            m_Lock.Leave();
            pTask->Run();
            pRan = pTask;
            continue;
        }
        m_Lock.Leave();
        if (SpinForWork(slot, uId, bLocked))
            continue;
        m_Lock.Enter();
        if (IsEmptyLocked() && slot.load(std::memory_order_acquire) == uId)
            m_WorkAvailable.WaitFor(m_Lock, kWorkerPollMs);
        m_Lock.Leave();
    }
}

// ---------------------------------------------------------------------------------------------
// Helping threads

bool RunOneTask(uint32_t uMaxWaitUs, bool (*pfnStop)())
{
    TaskQueue& queue = g_CPUTaskQueue;
    std::unique_lock<TaskQueue::Lock> lock(queue.m_Lock);
    if (queue.IsEmptyLocked() && !(pfnStop && pfnStop()))
        queue.m_HelperWork.WaitForMicroseconds(queue.m_Lock, std::min<int64_t>(uMaxWaitUs, kHelperPollMs * 1000));
    Task* pTask = queue.TakeLocked();
    if (!pTask)
        return false;
    lock.unlock();
    pTask->Run();
    lock.lock();
    queue.Complete(pTask);
    return true;
}

void WakeHelpingThreads()
{
    TaskQueue& queue = g_CPUTaskQueue;
    std::lock_guard<TaskQueue::Lock> lock(queue.m_Lock);
    queue.m_HelperWork.WakeAll();
}

void WaitForTask(Task* pTask, bool bSleepOnly)
{
    TaskQueue& queue = g_CPUTaskQueue;
    if (pTask->IsIdle())
        return;

    std::unique_lock<TaskQueue::Lock> lock(queue.m_Lock);
    if (pTask->IsIdle())
        return;
    // Set under the lock so that a completion on this queue cannot miss it; a task of another
    // queue is noticed by the polling below.
    pTask->m_bWaiting.store(1, std::memory_order_release);

    if (bSleepOnly)
    {
        while (!pTask->IsIdle() && queue.IsRunning())
            queue.m_TaskDone.WaitFor(queue.m_Lock, kHelperPollMs);
        return;
    }

    Task* pRan = nullptr;
    while (queue.IsRunning())
    {
        if (pRan)
        {
            queue.Complete(pRan);
            pRan = nullptr;
        }
        if (pTask->IsIdle())
            return;
        if (Task* pNext = queue.TakeLocked())
        {
            lock.unlock();
            pNext->Run();
            pRan = pNext;
            lock.lock();
            continue;
        }
        lock.unlock();
        const bool bChanged =
            SpinWhileIdle([&] { return pTask->IsIdle() || !queue.LooksEmpty() || !queue.IsRunning(); }, 1);
        lock.lock();
        if (bChanged)
            continue;
        queue.m_TaskDone.WaitFor(queue.m_Lock, kHelperPollMs);
        if (pTask->IsIdle())
            return;
    }
    // The queue stopped: what this thread ran is still completed.
    if (pRan)
        queue.Complete(pRan);
}

bool MarkTaskDone(Task* pTask)
{
    std::lock_guard<TaskQueue::Lock> lock(g_CPUTaskQueue.GetLock());
    if (!IsPushable(pTask))
        return false;
    pTask->m_pState.store(&g_DoneMarker, std::memory_order_release);
    return true;
}

} // namespace Tamb
