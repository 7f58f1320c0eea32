// Path requests: a ring of 512 object pointers served in order by one static task on the
// "CPU Task" queue, one search at a time. The game thread is the only producer.
#pragma once

#include <cstdint>

namespace Kesh {

struct GameObject;
struct PathData;

inline constexpr uint32_t pfsPending = 0x4000;
inline constexpr uint32_t pfsDone = 0x8000;

// Queues the object's request (start, destinations, ranges and pf class filled in); while the
// ring is full the caller runs queued tasks.
void RequestPath(GameObject* pObject, PathData* pBlock);
// Returns once the block has no request pending that is not done.
void WaitForObjectPath(PathData* pBlock);
// Returns once the path task is idle: every queued request is done.
void WaitForPathTask();
// Whether the path task is queued or searching. Read on the game thread, the only producer: once
// idle it stays idle until the next request, and the searches before it are complete.
bool IsPathTaskBusy();
void ResetPathRequest(PathData* pBlock);
// Requests in the ring not yet taken by the task.
int32_t GetQueuedPathRequests();

} // namespace Kesh
