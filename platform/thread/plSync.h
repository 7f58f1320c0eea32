// Locks, condition variables and events for the engine, over the C++ standard library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Plat {

// A lock that the owning thread may take again while it holds it (the engine nests them freely).
// Meets BasicLockable, so std::lock_guard / std::unique_lock work on it. A contended Enter spins
// for a short while before it sleeps in the kernel, as a critical section with a spin count does:
// the sections these locks guard are short, and a sleep and wake-up cost far more than a wait of
// a few hundred cycles.
class CriticalSection
{
public:
    static constexpr uint32_t kDefaultSpinCount = 200;

    constexpr explicit CriticalSection(uint32_t uSpinCount = kDefaultSpinCount) : m_uSpinCount(uSpinCount) {}
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter()
    {
        const uintptr_t uMe = Self();
        if (m_uOwner.load(std::memory_order_relaxed) == uMe)
        {
            ++m_uDepth;
            return;
        }
        uint32_t uFree = 0;
        if (!m_uWord.compare_exchange_strong(uFree, 1, std::memory_order_acquire, std::memory_order_relaxed))
            LockSlow();
        m_uOwner.store(uMe, std::memory_order_relaxed);
        m_uDepth = 1;
    }
    void Leave()
    {
        if (--m_uDepth != 0)
            return;
        m_uOwner.store(0, std::memory_order_relaxed);
        if (m_uWord.exchange(0, std::memory_order_release) == 2)
            WakeWaiter();
    }
    bool TryEnter()
    {
        const uintptr_t uMe = Self();
        if (m_uOwner.load(std::memory_order_relaxed) == uMe)
        {
            ++m_uDepth;
            return true;
        }
        uint32_t uFree = 0;
        if (!m_uWord.compare_exchange_strong(uFree, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        m_uOwner.store(uMe, std::memory_order_relaxed);
        m_uDepth = 1;
        return true;
    }
    // True when the calling thread holds the section.
    bool IsHeldByMe() const { return m_uOwner.load(std::memory_order_relaxed) == Self(); }

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    friend class ConditionVariable;

    // A token of the calling thread: the address of one of its thread-local bytes.
    static uintptr_t Self()
    {
        static thread_local char t_cToken;
        return reinterpret_cast<uintptr_t>(&t_cToken);
    }
    void LockSlow();
    void WakeWaiter();

    // 0 free, 1 held, 2 held with sleepers.
    std::atomic<uint32_t> m_uWord{0};
    std::atomic<uintptr_t> m_uOwner{0};
    uint32_t m_uDepth = 0;
    uint32_t m_uSpinCount;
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

// Condition variable usable with a CriticalSection held by the waiting thread: the wait releases
// the section (every level of a recursively held one) and takes it back to the same depth.
// Waking with nobody asleep costs no system call. Wake-ups may be spurious: waiters test their
// condition.
class ConditionVariable
{
public:
    void Wait(CriticalSection& cs) { WaitFor(cs, -1); }
    // Returns false when the time ran out. A negative time waits without limit.
    bool WaitFor(CriticalSection& cs, int32_t nMilliseconds);
    bool WaitForMicroseconds(CriticalSection& cs, int64_t nMicroseconds);
    void WakeOne() { Wake(1); }
    void WakeAll() { Wake(0x7FFFFFFF); }
    // Whether a thread sleeps on it now.
    bool HasSleepers() const { return m_nSleepers.load(std::memory_order_relaxed) != 0; }

private:
    void Wake(int nCount);

    std::atomic<uint32_t> m_uSequence{0};
    std::atomic<int32_t> m_nSleepers{0};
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
