// The path task: one static task that takes one request off the ring each time it is queued,
// searches on a "CPU Task" worker and queues itself again while requests remain.
#include "pathfind/pfPathTask.h"

#include <atomic>

#include "Tamb/base/tbTask.h"
#include "objects/objGameObject.h"
#include "pathfind/pfPathFinder.h"

namespace Kesh {

namespace {

constexpr uint32_t kRingMask = 0x1FF;

struct PathRequestRing
{
    GameObject* m_aSlots[kRingMask + 1] = {};
    // The producer index is written by the game thread only, the consumer index under the
    // queue's lock by the task being queued.
    std::atomic<uint32_t> m_uProducer{0};
    std::atomic<uint32_t> m_uConsumer{0};

    bool Empty() const
    {
        return m_uProducer.load(std::memory_order_acquire) == m_uConsumer.load(std::memory_order_acquire);
    }
    bool Full() const
    {
        return ((m_uProducer.load(std::memory_order_acquire) + 1) & kRingMask) ==
               m_uConsumer.load(std::memory_order_acquire);
    }
};

PathRequestRing s_Ring;

class PathTask final : public Tamb::Task
{
public:
    void Run() override
    {
        GameObject* o = m_pObject;
        m_pObject = nullptr;
        if (!o)
            return;
        PathData* p = o->GetPathData();
        if (!p)
            return;
        int32_t r = 0;
        const uint32_t uEnum = std::atomic_ref<uint32_t>(o->m_uEnumFlags).load(std::memory_order_relaxed);
        AStarPathfinder* f = GetCurrentPathFinder();
        if ((uEnum & efAlive) && f)
            r = f->FindPath(p->m_Start, p->m_Destinations, int32_t(p->m_uStatus.load(std::memory_order_relaxed) & 0xFF),
                            p->m_nMaxRange, p->m_nMinRange, o, p->m_Path);
        p->m_uStatus.fetch_or(uint32_t(r) | pfsDone, std::memory_order_release);
    }
    // Queued: takes exactly one request.
    void OnQueued() override
    {
        const uint32_t c = s_Ring.m_uConsumer.load(std::memory_order_relaxed);
        m_pObject = s_Ring.m_aSlots[c];
        s_Ring.m_uConsumer.store((c + 1) & kRingMask, std::memory_order_release);
    }
    // Completed: goes round again while requests remain.
    bool OnFinished() override
    {
        if (!s_Ring.Empty())
        {
            Tamb::g_CPUTaskQueue.QueueLocked(this, 0);
            Tamb::g_CPUTaskQueue.WakeOne();
        }
        return true;
    }

    GameObject* m_pObject = nullptr;
};

PathTask s_PathTask;

} // namespace

void RequestPath(GameObject* pObject, PathData* pBlock)
{
    Tamb::TaskQueue& q = Tamb::g_CPUTaskQueue;
    while (s_Ring.Full())
        Tamb::RunOneTask();
    std::lock_guard<Tamb::TaskQueue::Lock> lock(q.GetLock());
    pBlock->m_uStatus.fetch_or(pfsPending, std::memory_order_relaxed);
    const uint32_t p = s_Ring.m_uProducer.load(std::memory_order_relaxed);
    s_Ring.m_aSlots[p] = pObject;
    s_Ring.m_uProducer.store((p + 1) & kRingMask, std::memory_order_release);
    if (s_PathTask.IsIdle() || s_PathTask.IsFinished())
    {
        q.QueueLocked(&s_PathTask, 0);
        q.WakeOne();
    }
}

void WaitForObjectPath(PathData* pBlock)
{
    while ((pBlock->m_uStatus.load(std::memory_order_acquire) & (pfsPending | pfsDone)) == pfsPending)
        Tamb::RunOneTask();
}

void WaitForPathTask()
{
    if (s_PathTask.IsIdle())
        return;
    // Without workers the waiting thread has to run the task itself.
    Tamb::WaitForTask(&s_PathTask, Tamb::g_CPUTaskQueue.GetThreadCount() > 0);
}

bool IsPathTaskBusy()
{
    return !s_PathTask.IsIdle();
}

void ResetPathRequest(PathData* pBlock)
{
    pBlock->m_uStatus.fetch_and(~0x1E600u, std::memory_order_relaxed);
    pBlock->m_uStatus.fetch_or(0x800, std::memory_order_relaxed);
    pBlock->m_Start = ptInvalidPos;
    pBlock->m_Destinations.clear();
    pBlock->m_Path.clear();
    pBlock->m_nMaxRange = pBlock->m_nMinRange = 0;
}

int32_t GetQueuedPathRequests()
{
    return int32_t((s_Ring.m_uProducer.load(std::memory_order_acquire) -
                    s_Ring.m_uConsumer.load(std::memory_order_acquire)) &
                   kRingMask);
}

} // namespace Kesh
