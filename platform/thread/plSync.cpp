#include "platform/thread/plSync.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>

namespace Plat {

bool ConditionVariable::WaitFor(CriticalSection& cs, int32_t nMilliseconds)
{
    if (nMilliseconds < 0)
    {
        m_CV.wait(cs);
        return true;
    }
    return m_CV.wait_for(cs, std::chrono::milliseconds(nMilliseconds)) == std::cv_status::no_timeout;
}

void Event::Set()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bSignalled = true;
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
    pRec->nRefs.store(2);

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
    {
        delete pRec;
        return false;
    }
    if (nStackSize)
    {
        if (nStackSize < static_cast<size_t>(PTHREAD_STACK_MIN))
            nStackSize = static_cast<size_t>(PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attr, nStackSize);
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
    pthread_detach(h->thread);
    DropRecord(h);
}

uint32_t GetCurrentThreadId()
{
    static thread_local uint32_t s_uId = 0;
    if (!s_uId)
        s_uId = static_cast<uint32_t>(syscall(SYS_gettid));
    return s_uId;
}

void SetCurrentThreadName(const char* szName)
{
    if (!szName)
        return;
    char buf[16];
    std::strncpy(buf, szName, 15);
    buf[15] = 0;
    pthread_setname_np(pthread_self(), buf);
}

} // namespace Plat
