// Thread plumbing shared by the task queues and the periodic-task thread.
#pragma once

#include <cstddef>

namespace Tamb {

using TaskThreadEntry = void (*)(void*);

// Starts a thread with at least the given stack (raised to what the platform accepts).
// The handle is released by JoinTaskThread.
bool StartTaskThread(void*& hThread, size_t uStackSize, TaskThreadEntry pfnEntry, void* pArg);
void JoinTaskThread(void* hThread);

// Runs a thread body under the crash guard with the given crash callback.
void RunThreadBodyGuarded(TaskThreadEntry pfnBody, void* pArg, void (*pfnOnCrash)());
// Crash callback of the worker threads.
void OnWorkerCrash();

// Pushes a scope name on the calling thread's scope stack (the first names the thread).
class ThreadScope
{
public:
    explicit ThreadScope(const char* szName);
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

private:
    int m_nPrev;
};

void LogTaskError(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));

} // namespace Tamb
