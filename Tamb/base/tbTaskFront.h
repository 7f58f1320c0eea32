// Queueing a task ahead of everything already runnable: the frame's early build must start
// before work queued earlier.
#pragma once

namespace Tamb {

class Task;
class TaskQueue;

// Queues an idle or finished task without dependencies at the head of the runnable list and
// wakes a worker; false (nothing changed) when it is queued or running already. The tasks that
// were runnable keep their order behind it.
bool PushFront(TaskQueue& queue, Task* pTask);

} // namespace Tamb
