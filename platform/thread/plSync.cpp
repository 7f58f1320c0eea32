/*
 * Builds locks, condition variables, events and threads on Linux futexes and pthreads. In LockSlow
 * the lock word is 0 when free, 1 when held and 2 when held with possible sleepers;
 * ConditionVariable sleeps on a sequence number that Wake raises. StartThread uses an Event to
 * learn the new thread's id. A handle must be given up once, through either WaitThread or
 * CloseThreadHandle, and not used afterwards.
 */
#include "platform/thread/plSync.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstring>
#include <new>

namespace Plat {

namespace {

// The private flag limits the word to threads of this process, which spares the kernel the lookup
// for shared memory.
long Futex(std::atomic<uint32_t>* pWord, int nOp, uint32_t uValue, const timespec* pTimeout)
{
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(pWord), nOp | FUTEX_PRIVATE_FLAG, uValue, pTimeout,
                   nullptr, 0);
}

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

void CriticalSection::LockSlow()
{
    // Spin while the holder is likely to let go soon; then sleep, marking the word so that the
    // holder knows to wake someone.
    for (uint32_t i = 0; i < m_uSpinCount; ++i)
    {
        CpuRelax();
        uint32_t uWord = m_uWord.load(std::memory_order_relaxed);
        if (uWord == 0 &&
            m_uWord.compare_exchange_weak(uWord, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        // A 2 means that others may already be asleep, so the lock is unlikely to come free soon.
        if (uWord == 2)
            break;
    }
    // Taking the lock this way leaves 2 in the word, because other sleepers may remain; at worst
    // that costs one needless wake. The kernel sleeps only while the word is still 2, so a release
    // just before the call is not missed.
    while (m_uWord.exchange(2, std::memory_order_acquire) != 0)
        Futex(&m_uWord, FUTEX_WAIT, 2, nullptr);
}

void CriticalSection::WakeWaiter()
{
    Futex(&m_uWord, FUTEX_WAKE, 1, nullptr);
}

bool ConditionVariable::WaitFor(CriticalSection& cs, int32_t nMilliseconds)
{
    return WaitForMicroseconds(cs, nMilliseconds < 0 ? -1 : int64_t(nMilliseconds) * 1000);
}

bool ConditionVariable::WaitForMicroseconds(CriticalSection& cs, int64_t nMicroseconds)
{
    // The caller must hold cs. Counting in and reading the sequence come before Leave: a Wake
    // after that changes the number, and the futex call returns at once instead of sleeping
    // through it.
    m_nSleepers.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t uSeq = m_uSequence.load(std::memory_order_seq_cst);
    const uint32_t uDepth = cs.m_uDepth;
    // Set to 1 so that the single Leave lets go of a lock entered several times; a depth of 3 is
    // put back after Enter.
    cs.m_uDepth = 1;
    cs.Leave();
    timespec ts{};
    const timespec* pTimeout = nullptr;
    if (nMicroseconds >= 0)
    {
        ts.tv_sec = time_t(nMicroseconds / 1000000);
        // 1500000 microseconds become 1 second and 500000000 nanoseconds.
        ts.tv_nsec = long(nMicroseconds % 1000000) * 1000L;
        pTimeout = &ts;
    }
    const long r = Futex(&m_uSequence, FUTEX_WAIT, uSeq, pTimeout);
    // errno is read before the calls below can change it. Only a timeout gives false; an
    // interrupted wait gives true, so callers must test their condition again.
    const bool bTimedOut = r != 0 && errno == ETIMEDOUT;
    m_nSleepers.fetch_sub(1, std::memory_order_relaxed);
    cs.Enter();
    cs.m_uDepth = uDepth;
    return !bTimedOut;
}

void ConditionVariable::Wake(int nCount)
{
    // Raised before the sleepers are counted, the mirror of the waiter's order: either this sees
    // the sleeper, or the sleeper sees the new number.
    m_uSequence.fetch_add(1, std::memory_order_seq_cst);
    if (m_nSleepers.load(std::memory_order_seq_cst) != 0)
        Futex(&m_uSequence, FUTEX_WAKE, uint32_t(nCount), nullptr);
}

void Event::Set()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bSignalled = true;
    // A manual event stays set for everyone; otherwise one waiter alone can take the signal, so
    // waking more is pointless.
    if (m_bManual)
        m_CV.notify_all();
    else
        m_CV.notify_one();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bSignalled = false;
}

bool Event::Wait(int32_t nMilliseconds)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    auto ready = [this] { return m_bSignalled; };
    if (nMilliseconds < 0)
        m_CV.wait(lock, ready);
    else if (!m_CV.wait_for(lock, std::chrono::milliseconds(nMilliseconds), ready))
        return false;
    // Cleared under the same lock that saw it set, so one Set lets one waiter through.
    if (!m_bManual)
        m_bSignalled = false;
    return true;
}

// Shared by the handle and the running thread; the last of the two to let go frees it.
struct ThreadRecord
{
    pthread_t thread;
    ThreadEntry pEntry;
    void* pArg;
    uint32_t uExitCode;
    std::atomic<int> nRefs;
};

namespace {
void DropRecord(ThreadRecord* pRec)
{
    if (pRec->nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete pRec;
}

void* ThreadMain(ThreadRecord* pRec)
{
    // The exit code is stored before the reference goes, since the drop may free the record.
    pRec->uExitCode = pRec->pEntry(pRec->pArg);
    DropRecord(pRec);
    return nullptr;
}
} // namespace

bool StartThread(ThreadHandle& hOut, size_t nStackSize, ThreadEntry pEntry, void* pArg, uint32_t* pIdOut)
{
    hOut = nullptr;
    if (!pEntry)
        return false;
    ThreadRecord* pRec = new (std::nothrow) ThreadRecord{};
    if (!pRec)
        return false;
    pRec->pEntry = pEntry;
    pRec->pArg = pArg;
    pRec->uExitCode = 1;
    // One reference for the handle, one for the thread.
    pRec->nRefs.store(2);

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
    {
        delete pRec;
        return false;
    }
    if (nStackSize)
    {
        // pthread_attr_setstacksize refuses a size below this minimum.
        if (nStackSize < static_cast<size_t>(PTHREAD_STACK_MIN))
            nStackSize = static_cast<size_t>(PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attr, nStackSize);
    }

    // Without an id to report the caller need not wait for the new thread to be scheduled (on a
    // busy machine that wait is most of a short-lived thread's cost).
    if (!pIdOut)
    {
        struct Direct
        {
            static void* Run(void* p) { return ThreadMain(static_cast<ThreadRecord*>(p)); }
        };
        const int rc = pthread_create(&pRec->thread, &attr, &Direct::Run, pRec);
        pthread_attr_destroy(&attr);
        if (rc != 0)
        {
            // No thread runs, so nobody else holds the second reference and the record is deleted
            // directly.
            delete pRec;
            return false;
        }
        hOut = pRec;
        return true;
    }

    // The id must be known when this returns, so the new thread reports it before its body runs.
    struct Boot
    {
        ThreadRecord* pRec;
        Event ready{true, false};
        uint32_t uId = 0;
    } boot{pRec};
    struct Trampoline
    {
        static void* Run(void* p)
        {
            Boot* pBoot = static_cast<Boot*>(p);
            ThreadRecord* pRecord = pBoot->pRec;
            pBoot->uId = GetCurrentThreadId();
            pBoot->ready.Set(); // pBoot may be gone after this
            return ThreadMain(pRecord);
        }
    };
    int rc = pthread_create(&pRec->thread, &attr, &Trampoline::Run, &boot);
    pthread_attr_destroy(&attr);
    if (rc != 0)
    {
        delete pRec;
        return false;
    }
    // This wait also keeps boot, which lives on this stack, alive while the new thread uses it.
    boot.ready.Wait(-1);
    if (pIdOut)
        *pIdOut = boot.uId;
    hOut = pRec;
    return true;
}

uint32_t WaitThread(ThreadHandle h)
{
    if (!h)
        return 1;
    uint32_t uCode = 1;
    // After a join the thread has finished and its exit code can be read; a failed join reports 1.
    if (pthread_join(h->thread, nullptr) == 0)
        uCode = h->uExitCode;
    else
        pthread_detach(h->thread);
    DropRecord(h);
    return uCode;
}

void CloseThreadHandle(ThreadHandle h)
{
    if (!h)
        return;
    // A thread still running carries on and frees the record itself when it ends.
    pthread_detach(h->thread);
    DropRecord(h);
}

uint32_t GetCurrentThreadId()
{
    // Cached for each thread, so the system call is made once.
    static thread_local uint32_t s_uId = 0;
    if (!s_uId)
        s_uId = static_cast<uint32_t>(syscall(SYS_gettid));
    return s_uId;
}

void SetCurrentThreadName(const char* szName)
{
    if (!szName)
        return;
    // Linux takes at most 15 characters and a terminator and refuses longer names, so the name is
    // cut. strncpy adds no terminator when it fills the count.
    char buf[16];
    std::strncpy(buf, szName, 15);
    buf[15] = 0;
    pthread_setname_np(pthread_self(), buf);
}

} // namespace Plat
