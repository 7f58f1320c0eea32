#include "Tamb/base/tbTaskFront.h"

#include <mutex>
#include <vector>

#include "Tamb/base/tbTask.h"

namespace Tamb {

bool PushFront(TaskQueue& queue, Task* pTask)
{
    std::lock_guard<TaskQueue::Lock> lock(queue.GetLock());
    if (!pTask->IsIdle() && !pTask->IsFinished())
        return false;
    // The list is linked from its head only: the runnable tasks are taken off and put back
    // behind the new one (the list is short: the frame's own tasks).
    std::vector<Task*> aListed;
    while (Task* p = queue.TakeLocked())
        aListed.push_back(p);
    queue.QueueLocked(pTask, 0);
    for (Task* p : aListed)
        queue.AppendLocked(p);
    queue.WakeOne();
    return true;
}

} // namespace Tamb
