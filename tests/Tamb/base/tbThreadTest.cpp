#include "Tamb/base/tbThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the body on a fresh thread, so it starts with an empty scope stack.
template <class F>
void OnFreshThread(F f)
{
    std::thread t(f);
    t.join();
}

TEST(ThreadScopes, PushFormatAndGuards)
{
    OnFreshThread([] {
        EXPECT_STREQ(Debug::GetThreadName(0), "");
        char out[Debug::nScopeTextSize];
        Debug::GetScopeText(out);
        EXPECT_STREQ(out, "");
        {
            Debug::ScopeGuard a("Render");
            Debug::ScopeGuard b("Frame");
            Debug::FormattedScopeGuard c("Load %s #%d", "mesh", 3);
            Debug::GetScopeText(out);
            EXPECT_STREQ(out, "Render :: Frame :: Load mesh #3");
            EXPECT_STREQ(Debug::GetThreadName(0), "Render");
            EXPECT_STREQ(Debug::GetThreadName(Tamb::GetCurrentThreadId()), "Render");
            char sys[16] = {};
            pthread_getname_np(pthread_self(), sys, sizeof(sys));
            EXPECT_STREQ(sys, "Render");
        }
        Debug::GetScopeText(out);
        EXPECT_STREQ(out, "");
    });
}

TEST(ThreadScopes, GuardRestoresBelowAnUnguardedInnerPush)
{
    OnFreshThread([] {
        Debug::ScopeGuard base("Base");
        {
            Debug::ScopeGuard g("Guarded");
            Debug::PushThreadScope("Unguarded");
            EXPECT_EQ(Debug::GetThreadScopes()->m_nCount, 3);
        }
        EXPECT_EQ(Debug::GetThreadScopes()->m_nCount, 1);
    });
}

TEST(ThreadScopes, FullStackRefusesAndItsGuardRestoresNothing)
{
    OnFreshThread([] {
        for (int i = 0; i < Debug::ThreadScopes::nMaxScopes; ++i)
            ASSERT_EQ(Debug::PushThreadScope("x"), i);
        EXPECT_EQ(Debug::PushThreadScope("overflow"), -1);
        {
            Debug::ScopeGuard g("also overflow");
            EXPECT_EQ(Debug::GetThreadScopes()->m_nCount, 128);
        }
        EXPECT_EQ(Debug::GetThreadScopes()->m_nCount, 128);
        Debug::SetThreadScopeCount(-1); // ignored
        EXPECT_EQ(Debug::GetThreadScopes()->m_nCount, 128);
        Debug::SetThreadScopeCount(0);
    });
}

TEST(ThreadScopes, FormatStopsAtTheFirstEntryThatDoesNotFit)
{
    Debug::ThreadScopes s{};
    s.m_pScopes[0] = "First";
    s.m_pScopes[1] = "Second";
    s.m_pScopes[2] = "Third";
    s.m_nCount = 3;
    struct
    {
        size_t size;
        const char* expected;
    } cases[] = {
        {64, "First :: Second :: Third"},
        {10, "First"},          // 5 + 5 fits, the second entry does not
        {9, ""},               // not even the first
        {5 + 4 + 6 + 5, "First :: Second"},
    };
    for (const auto& c : cases)
    {
        char out[64];
        size_t n = s.Format(out, c.size);
        EXPECT_STREQ(out, c.expected) << c.size;
        EXPECT_EQ(n, std::strlen(c.expected));
    }
}

TEST(ThreadScopes, AllThreadsOldestFirstAndUnknownIds)
{
    std::atomic<uint32_t> idA{0};
    OnFreshThread([&] {
        Debug::PushThreadScope("OldThreadA");
        idA = Tamb::GetCurrentThreadId();
    });
    OnFreshThread([] { Debug::PushThreadScope("NewThreadB"); });
    std::string all(1 << 16, '\0');
    Debug::GetAllScopesText(all.data(), all.size());
    all.resize(std::strlen(all.c_str()));
    size_t a = all.find("OldThreadA"), b = all.find("NewThreadB");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_EQ(all.substr(a, 11), "OldThreadA\n");
    // Ended threads keep their records.
    EXPECT_STREQ(Debug::GetThreadName(idA), "OldThreadA");
    EXPECT_STREQ(Debug::GetThreadName(0xFFFFFFF0u), "");
}

TEST(Event, ManualResetStaysSignalled)
{
    Tamb::Event e;
    EXPECT_FALSE(e.IsSet()); // not created
    ASSERT_TRUE(e.Create());
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.Wait(1));
    e.Set();
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(-1));
    e.Reset();
    EXPECT_FALSE(e.IsSet());
    e.Close();
    e.Set(); // harmless after close
    EXPECT_FALSE(e.IsSet());
}

TEST(Event, WakesAWaitingThread)
{
    Tamb::Event e;
    e.Create();
    std::atomic<bool> bWoke{false};
    std::thread t([&] {
        bWoke = e.Wait(-1);
    });
    e.Set();
    t.join();
    EXPECT_TRUE(bWoke);
}

TEST(Event, AutoResetLetsOneWaiterThrough)
{
    Plat::Event e(false, false);
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));
}

uint32_t ExitWith(void* p)
{
    return *static_cast<uint32_t*>(p);
}

TEST(Threads, WaitThreadReturnsTheExitCode)
{
    uint32_t codes[] = {7, 0, 0xFFFFFFFFu};
    for (uint32_t& code : codes)
    {
        Tamb::ThreadHandle h = nullptr;
        uint32_t id = 0;
        ASSERT_TRUE(Tamb::StartThread(h, 256 * 1024, &ExitWith, &code, &id));
        EXPECT_NE(id, 0u);
        EXPECT_NE(id, Tamb::GetCurrentThreadId());
        EXPECT_EQ(Tamb::WaitThread(h), code);
        // Without an id the start does not wait for the thread; the join still gets its code,
        // whether or not the thread has ended by then.
        ASSERT_TRUE(Tamb::StartThread(h, 0, &ExitWith, &code, nullptr));
        EXPECT_EQ(Tamb::WaitThread(h), code);
    }
    EXPECT_EQ(Tamb::WaitThread(nullptr), 1u);
}

struct GoDone
{
    Tamb::Event go, done;
};

uint32_t WaitThenSignal(void* p)
{
    auto* pEvents = static_cast<GoDone*>(p);
    pEvents->go.Wait(-1);
    pEvents->done.Set();
    return 3;
}

TEST(Threads, ClosedHandleLetsTheThreadFinish)
{
    GoDone events;
    events.go.Create();
    events.done.Create();
    Tamb::ThreadHandle h = nullptr;
    ASSERT_TRUE(Tamb::StartThread(h, 0, &WaitThenSignal, &events, nullptr));
    Tamb::CloseHandle(h); // the thread runs on and frees its own record when it ends
    events.go.Set();
    EXPECT_TRUE(events.done.Wait(-1));
}

TEST(Threads, LongNamesAreCutToFifteen)
{
    OnFreshThread([] {
        Tamb::SetThreadName("A-very-long-thread-name");
        char sys[32] = {};
        pthread_getname_np(pthread_self(), sys, sizeof(sys));
        EXPECT_STREQ(sys, "A-very-long-thr");
    });
}

TEST(CriticalSection, IsReentrant)
{
    Tamb::CriticalSection cs;
    Tamb::CritSecLock a(cs);
    Tamb::CritSecLock b(cs);
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
}

TEST(CriticalSection, OtherThreadsWaitUntilTheLastLevelIsLeft)
{
    Tamb::CriticalSection cs;
    cs.Enter();
    cs.Enter();
    std::atomic<bool> bGot{false};
    std::atomic<bool> bTried{false};
    std::thread t([&] {
        EXPECT_FALSE(cs.TryEnter());
        bTried = true;
        cs.Enter();
        bGot = true;
        cs.Leave();
    });
    // The thread may start late on a busy machine: its TryEnter must see both levels held.
    while (!bTried.load())
        std::this_thread::yield();
    cs.Leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(bGot.load()); // still held once
    EXPECT_TRUE(cs.IsHeldByMe());
    cs.Leave();
    t.join();
    EXPECT_TRUE(bGot.load());
    EXPECT_FALSE(cs.IsHeldByMe());
}

TEST(CriticalSection, ExcludesUnderHeavyContention)
{
    // Enough threads and rounds that some of them spin and some sleep in the kernel.
    Tamb::CriticalSection cs;
    long nCounter = 0; // guarded by cs only
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 20000; ++k)
            {
                Tamb::CritSecLock outer(cs);
                Tamb::CritSecLock inner(cs);
                ++nCounter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(nCounter, 8L * 20000);
}

TEST(ConditionVariable, TimesOutWithTheSectionHeldAgain)
{
    Tamb::CriticalSection cs;
    Tamb::ConditionVariable cv;
    Tamb::CritSecLock lock(cs);
    EXPECT_FALSE(cv.WaitFor(cs, 5));
    EXPECT_TRUE(cs.IsHeldByMe());
    EXPECT_FALSE(cv.HasSleepers());
}

TEST(ConditionVariable, WakeOneAndWakeAllReachSleepers)
{
    Tamb::CriticalSection cs;
    Tamb::ConditionVariable cv;
    int nGeneration = 0; // guarded by cs
    int nAsleep = 0;     // guarded by cs: sleepers that took the generation and went to wait
    std::atomic<int> nWoken{0};
    auto sleeper = [&] {
        Tamb::CritSecLock lock(cs);
        const int nSeen = nGeneration;
        ++nAsleep;
        while (nGeneration == nSeen)
            cv.WaitFor(cs, -1);
        ++nWoken;
    };
    for (int nWake : {1, 3})
    {
        nWoken = 0;
        std::vector<std::thread> threads;
        {
            Tamb::CritSecLock lock(cs);
            nAsleep = 0;
        }
        for (int i = 0; i < nWake; ++i)
            threads.emplace_back(sleeper);
        // A sleeper counts itself and waits without letting go of the section in between, so
        // once the main thread holds it with every one counted, all of them are waiting.
        for (bool bWoke = false; !bWoke; std::this_thread::yield())
        {
            Tamb::CritSecLock lock(cs);
            if (nAsleep != nWake)
                continue;
            ++nGeneration;
            if (nWake == 1)
                cv.WakeOne();
            else
                cv.WakeAll();
            bWoke = true;
        }
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(nWoken.load(), nWake);
    }
}

TEST(ConditionVariable, WaitReleasesARecursivelyHeldSectionAndRestoresItsDepth)
{
    Tamb::CriticalSection cs;
    Tamb::ConditionVariable cv;
    bool bSignalled = false; // guarded by cs
    cs.Enter();
    cs.Enter();
    std::thread t([&] {
        Tamb::CritSecLock lock(cs);
        bSignalled = true;
        cv.WakeAll();
    });
    while (!bSignalled)
        cv.WaitFor(cs, 100);
    t.join();
    cs.Leave();
    EXPECT_TRUE(cs.IsHeldByMe()); // one level is still held
    cs.Leave();
    EXPECT_FALSE(cs.IsHeldByMe());
}

} // namespace
