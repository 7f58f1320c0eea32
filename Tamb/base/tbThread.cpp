/*
 * Wraps the platform layer's events and threads, and keeps for each thread a stack of scope names
 * that other threads can read. A thread's record is allocated on its first use, linked in at the
 * head of one shared atomic list and cached in a thread-local pointer. The guards push a name and
 * on destruction set the count back to the value the push returned. The formatters and the name
 * lookup walk the list without a lock, which relies on records never being unlinked or freed.
 */
#include "base/tbThread.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace Tamb {

bool Event::Create(bool bManualReset, bool bSignalled)
{
    // Closing first lets the same object be created again without leaking the earlier event; if
    // the allocation then fails, the object is left not created.
    Close();
    m_pEvent = new (std::nothrow) Plat::Event(bManualReset, bSignalled);
    return m_pEvent != nullptr;
}

void Event::Set()
{
    if (m_pEvent)
        m_pEvent->Set();
}

void Event::Reset()
{
    if (m_pEvent)
        m_pEvent->Reset();
}

bool Event::Wait(int32_t nMilliseconds)
{
    return m_pEvent && m_pEvent->Wait(nMilliseconds);
}

void Event::Close()
{
    delete m_pEvent;
    m_pEvent = nullptr;
}

bool StartThread(ThreadHandle& hOut, size_t nStackSize, ThreadEntry pEntry, void* pArg, uint32_t* pIdOut)
{
    return Plat::StartThread(hOut, nStackSize, pEntry, pArg, pIdOut);
}

void CloseHandle(ThreadHandle h)
{
    Plat::CloseThreadHandle(h);
}

uint32_t WaitThread(ThreadHandle h)
{
    return Plat::WaitThread(h);
}

uint32_t GetCurrentThreadId()
{
    return Plat::GetCurrentThreadId();
}

void SetThreadName(const char* szName)
{
    Plat::SetCurrentThreadName(szName);
}

} // namespace Tamb

namespace Debug {

namespace {
// Newest record first; only ever extended at the head, read without locking.
std::atomic<ThreadScopes*> s_pScopesHead{nullptr};
thread_local ThreadScopes* t_pScopes = nullptr;
} // namespace

ThreadScopes* GetThreadScopes()
{
    if (t_pScopes)
        return t_pScopes;
    // Records live until the process ends (the crash report shows threads that already ended),
    // so they come from plain static-duration style storage that is never freed.
    ThreadScopes* p = new (std::nothrow) ThreadScopes;
    // The thread-local pointer stays null here, so the next call tries the allocation again.
    if (!p)
        return nullptr;
    p->m_nCount = 0;
    p->m_uThreadId = Tamb::GetCurrentThreadId();
    // A failed exchange reloads pHead, so m_pNext is set anew in each round. The release order
    // makes the fields filled in above visible to readers that load the head with acquire.
    ThreadScopes* pHead = s_pScopesHead.load(std::memory_order_relaxed);
    do
        p->m_pNext = pHead;
    while (!s_pScopesHead.compare_exchange_weak(pHead, p, std::memory_order_release, std::memory_order_relaxed));
    t_pScopes = p;
    return p;
}

int PushThreadScope(const char* szName)
{
    ThreadScopes* p = GetThreadScopes();
    // A push that fails returns -1, which SetThreadScopeCount ignores, so the guard of a failed
    // push leaves the stack alone.
    if (!p || p->m_nCount >= ThreadScopes::nMaxScopes)
        return -1;
    int nPrev = p->m_nCount;
    p->m_pScopes[nPrev] = szName ? szName : "";
    // Publish the entry before the count, for readers on other threads (a release store rather
    // than a fence, which ThreadSanitizer does not support).
    __atomic_store_n(&p->m_nCount, nPrev + 1, __ATOMIC_RELEASE);
    if (nPrev == 0)
        Tamb::SetThreadName(p->m_pScopes[0]);
    return nPrev;
}

void SetThreadScopeCount(int nCount)
{
    if (nCount == -1)
        return;
    ThreadScopes* p = GetThreadScopes();
    // Going back to a saved count drops that entry and whatever was pushed above it: a push at
    // count 2 returns 2 and makes the count 3, and the guard's end sets 2 again. Guards must
    // therefore end on their own thread, in reverse order.
    if (p && nCount >= 0 && nCount <= ThreadScopes::nMaxScopes)
        p->m_nCount = nCount;
}

size_t ThreadScopes::Format(char* pOut, size_t nSize) const
{
    if (!pOut || nSize == 0)
        return 0;
    size_t nLen = 0;
    pOut[0] = 0;
    int nCount = m_nCount;
    if (nCount > nMaxScopes)
        nCount = nMaxScopes;
    for (int i = 0; i < nCount; ++i)
    {
        const char* sz = m_pScopes[i] ? m_pScopes[i] : "";
        size_t nEntry = std::strlen(sz);
        // The 5 stands for the four separator characters and the terminator. With nSize 10, "abc"
        // needs 8 and then "de" needs 3 + 2 + 5 = 10, giving "abc :: de" and its zero. An entry
        // that does not fit is left out whole, with those above it.
        if (nLen + nEntry + 5 > nSize)
            break;
        if (i > 0)
        {
            std::memcpy(pOut + nLen, " :: ", 4);
            nLen += 4;
        }
        std::memcpy(pOut + nLen, sz, nEntry);
        nLen += nEntry;
        pOut[nLen] = 0;
    }
    return nLen;
}

namespace {
size_t FormatFrom(const ThreadScopes* p, char* pOut, size_t nSize)
{
    if (!p)
        return 0;
    size_t nLen = FormatFrom(p->m_pNext, pOut, nSize); // older threads first
    // The line break goes in only after earlier text, and only when it and the terminator both
    // fit.
    if (nLen > 0 && nLen + 1 < nSize)
    {
        pOut[nLen++] = '\n';
        pOut[nLen] = 0;
    }
    if (nLen < nSize)
        nLen += p->Format(pOut + nLen, nSize - nLen);
    return nLen;
}
} // namespace

size_t ThreadScopes::FormatAll(char* pOut, size_t nSize)
{
    if (!pOut || nSize == 0)
        return 0;
    pOut[0] = 0;
    return FormatFrom(s_pScopesHead.load(std::memory_order_acquire), pOut, nSize);
}

void GetScopeText(char* pOut)
{
    if (!pOut)
        return;
    pOut[0] = 0;
    if (ThreadScopes* p = GetThreadScopes())
        p->Format(pOut, nScopeTextSize);
}

void GetAllScopesText(char* pOut, size_t nSize)
{
    ThreadScopes::FormatAll(pOut, nSize);
}

const char* GetThreadName(uint32_t uThreadId)
{
    const ThreadScopes* p = nullptr;
    // Reading the thread-local pointer directly means that asking for a name never creates a
    // record. The search for other ids runs newest first, so if the system reused an id, the later
    // thread is found.
    if (uThreadId == 0)
        p = t_pScopes;
    else
        for (p = s_pScopesHead.load(std::memory_order_acquire); p; p = p->m_pNext)
            if (p->m_uThreadId == uThreadId)
                break;
    if (!p || p->m_nCount <= 0)
        return "";
    return p->m_pScopes[0] ? p->m_pScopes[0] : "";
}

FormattedScopeGuard::FormattedScopeGuard(const char* szFormat, ...)
{
    // The pushed entry points at this buffer, so it must hold a valid string before the push.
    // Formatting then fills the entry in place, cut to 511 characters.
    m_szName[0] = 0;
    m_nPrev = PushThreadScope(m_szName);
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(m_szName, sizeof(m_szName), szFormat, args);
    va_end(args);
    // The bottom entry names the thread; name it again now that the text is there.
    if (m_nPrev == 0)
        Tamb::SetThreadName(m_szName);
}

} // namespace Debug
