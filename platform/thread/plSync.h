// Locks, condition variables and events for the engine, over the C++ standard library.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Plat {

// A lock that the owning thread may take again while it holds it (the engine nests them freely).
// Meets BasicLockable, so std::lock_guard / std::unique_lock work on it.
class CriticalSection
{
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { m_Mutex.lock(); }
    void Leave() { m_Mutex.unlock(); }
    bool TryEnter() { return m_Mutex.try_lock(); }

    void lock() { m_Mutex.lock(); }
    void unlock() { m_Mutex.unlock(); }
    bool try_lock() { return m_Mutex.try_lock(); }

private:
    std::recursive_mutex m_Mutex;
};

// Scoped holder of a CriticalSection.
class CritSecLock
{
public:
    explicit CritSecLock(CriticalSection& cs) : m_pCS(&cs) { cs.Enter(); }
    ~CritSecLock() { m_pCS->Leave(); }
    CritSecLock(const CritSecLock&) = delete;
    CritSecLock& operator=(const CritSecLock&) = delete;

private:
    CriticalSection* m_pCS;
};

// Condition variable usable with a CriticalSection. The section must be held exactly once by
// the waiting thread (a recursively held section is not released by the wait).
class ConditionVariable
{
public:
    void Wait(CriticalSection& cs) { m_CV.wait(cs); }
    // Returns false when the time ran out. A negative time waits without limit.
    bool WaitFor(CriticalSection& cs, int32_t nMilliseconds);
    void WakeOne() { m_CV.notify_one(); }
    void WakeAll() { m_CV.notify_all(); }

private:
    std::condition_variable_any m_CV;
};

// Event over a mutex and a condition variable. A manual-reset event stays signalled until Reset;
// an auto-reset event lets exactly one waiter through per Set.
class Event
{
public:
    explicit Event(bool bManualReset = true, bool bSignalled = false)
        : m_bManual(bManualReset), m_bSignalled(bSignalled) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits up to nMilliseconds (negative: without limit); true when signalled in time.
    bool Wait(int32_t nMilliseconds);
    bool IsSet() { return Wait(0); }

private:
    std::mutex m_Mutex;
    std::condition_variable m_CV;
    bool m_bManual;
    bool m_bSignalled;
};

// Thread handles: an owned OS thread that may be joined once.
struct ThreadRecord;
using ThreadHandle = ThreadRecord*;
using ThreadEntry = uint32_t (*)(void*);

// Starts a thread at once; nStackSize 0 keeps the system default. Returns false when it could
// not be created (hOut is then null).
bool StartThread(ThreadHandle& hOut, size_t nStackSize, ThreadEntry pEntry, void* pArg, uint32_t* pIdOut);
// Joins the thread, returns its exit code and frees the handle; 1 when the join fails.
uint32_t WaitThread(ThreadHandle h);
// Lets the thread run on unjoined and frees the handle.
void CloseThreadHandle(ThreadHandle h);

// The kernel id of the calling thread (never 0).
uint32_t GetCurrentThreadId();
// Names the calling thread for debuggers and tools; cut to the system's 15 characters.
void SetCurrentThreadName(const char* szName);

} // namespace Plat
