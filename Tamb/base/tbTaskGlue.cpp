/*
 * Wraps pthreads for the task code: a heap record carries entry and argument into the new thread,
 * and the caller gets the thread id back as a pointer to join later. A per-thread depth counter
 * lets only the outermost live scope name its thread. Errors go to stderr.
 */
#include "base/tbTaskGlue.h"

#include <pthread.h>
#include <limits.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace Tamb {

namespace {

struct ThreadStart
{
    TaskThreadEntry m_pfnEntry;
    void* m_pArg;
};

void* ThreadMain(void* p)
{
    ThreadStart start = *static_cast<ThreadStart*>(p);
    // The new thread owns the record and frees it before the entry runs, so a long-lived worker
    // does not hold it.
    delete static_cast<ThreadStart*>(p);
    start.m_pfnEntry(start.m_pArg);
    return nullptr;
}

} // namespace

bool StartTaskThread(void*& hThread, size_t uStackSize, TaskThreadEntry pfnEntry, void* pArg)
{
    hThread = nullptr;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    const size_t uMin = PTHREAD_STACK_MIN;
    // pthread_attr_setstacksize rejects sizes below this minimum.
    if (uStackSize < uMin)
        uStackSize = uMin;
    pthread_attr_setstacksize(&attr, uStackSize);
    auto* pStart = new ThreadStart{pfnEntry, pArg};
    pthread_t tid;
    const int nErr = pthread_create(&tid, &attr, &ThreadMain, pStart);
    pthread_attr_destroy(&attr);
    if (nErr != 0)
    {
        // ThreadMain never ran, so the record is still ours to free.
        delete pStart;
        return false;
    }
    hThread = reinterpret_cast<void*>(static_cast<uintptr_t>(tid));
    return true;
}

void JoinTaskThread(void* hThread)
{
    pthread_join(static_cast<pthread_t>(reinterpret_cast<uintptr_t>(hThread)), nullptr);
}

void RunThreadBodyGuarded(TaskThreadEntry pfnBody, void* pArg, void (*)())
{
    pfnBody(pArg);
}

void OnWorkerCrash() { LogTaskError("\nTask queue crash!\n"); }

namespace {
thread_local int t_nScopes = 0;
}

ThreadScope::ThreadScope(const char* szName) : m_nPrev(t_nScopes++)
{
    if (m_nPrev == 0)
    {
        // Linux refuses thread names over 16 bytes with the terminator, so longer names are cut to
        // 15.
        char szShort[16];
        snprintf(szShort, sizeof szShort, "%s", szName);
        pthread_setname_np(pthread_self(), szShort);
    }
}

ThreadScope::~ThreadScope() { t_nScopes = m_nPrev; }

void LogTaskError(const char* szFormat, ...)
{
    va_list args;
    va_start(args, szFormat);
    vfprintf(stderr, szFormat, args);
    va_end(args);
}

} // namespace Tamb
