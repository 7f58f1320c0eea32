// Threads, thread scopes, locks and events of the base library.
#pragma once

#include "platform/thread/plSync.h"

#include <cstddef>
#include <cstdint>

namespace Tamb {

// Re-entrant lock; the owning thread may enter it again.
using CriticalSection = Plat::CriticalSection;
using CritSecLock = Plat::CritSecLock;
using ConditionVariable = Plat::ConditionVariable;

// Event; Create makes it manual-reset and not signalled. Using an event that was not created
// (or was closed) is harmless: Set and Reset do nothing, Wait reports not signalled.
class Event
{
public:
    Event() = default;
    ~Event() { Close(); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool Create(bool bManualReset = true, bool bSignalled = false);
    void Set();
    void Reset();
    bool Wait(int32_t nMilliseconds); // negative: no limit; true when signalled within the time
    bool IsSet() { return Wait(0); }
    void Close();
    bool IsCreated() const { return m_pEvent != nullptr; }

private:
    Plat::Event* m_pEvent = nullptr;
};

using ThreadHandle = Plat::ThreadHandle;
using ThreadEntry = Plat::ThreadEntry;

// Starts a thread (running at once) with the given stack size (0: default).
bool StartThread(ThreadHandle& hOut, size_t nStackSize, ThreadEntry pEntry, void* pArg, uint32_t* pIdOut);
// Lets the thread run on and releases the handle.
void CloseHandle(ThreadHandle h);
// Waits without limit, returns the exit code and releases the handle; 1 when the wait fails.
uint32_t WaitThread(ThreadHandle h);

// The calling thread's id (the kernel's thread id; never 0).
uint32_t GetCurrentThreadId();
// Names the calling thread for debuggers (the system keeps 15 characters).
void SetThreadName(const char* szName);

} // namespace Tamb

namespace Debug {

// The stack of scope names of one thread; the bottom entry is the thread's name. Name texts
// are referenced, not copied: they must outlive their entry.
struct ThreadScopes
{
    static constexpr int nMaxScopes = 128;

    const char* m_pScopes[nMaxScopes];
    int m_nCount;
    ThreadScopes* m_pNext;
    uint32_t m_uThreadId;

    // Entries bottom to top joined by " :: "; returns the characters written.
    size_t Format(char* pOut, size_t nSize) const;
    // All threads' texts, oldest thread first, one per line.
    static size_t FormatAll(char* pOut, size_t nSize);
};

ThreadScopes* GetThreadScopes();
// Returns the count before the push, or -1 when the stack is full.
int PushThreadScope(const char* szName);
void SetThreadScopeCount(int nCount);
// The calling thread's scope text (pOut holds 4,096 characters).
void GetScopeText(char* pOut);
inline constexpr size_t nScopeTextSize = 4096;
void GetAllScopesText(char* pOut, size_t nSize);
// The bottom entry of a thread's stack (0: the calling thread); "" when it has none.
const char* GetThreadName(uint32_t uThreadId);

class ScopeGuard
{
public:
    explicit ScopeGuard(const char* szName) : m_nPrev(PushThreadScope(szName)) {}
    ~ScopeGuard() { SetThreadScopeCount(m_nPrev); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    int m_nPrev;
};

class FormattedScopeGuard
{
public:
    explicit FormattedScopeGuard(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
    ~FormattedScopeGuard() { SetThreadScopeCount(m_nPrev); }
    FormattedScopeGuard(const FormattedScopeGuard&) = delete;
    FormattedScopeGuard& operator=(const FormattedScopeGuard&) = delete;

private:
    int m_nPrev;
    char m_szName[512];
};

} // namespace Debug
