// crash_child MODE FOLDER: sets up the log under FOLDER and then crashes as MODE says.
#include "base/crAssert.h"
#include "base/crCrash.h"
#include "base/crDebug.h"
#include "base/crMapFile.h"
#include "base/tbThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace CrashTest {

std::atomic<int> g_nReady{0};

// Built without sanitizer checks so that the null write reaches the hardware and raises a real
// fault instead of a sanitizer report; noinline keeps a stack frame of its own.
__attribute__((noinline, no_sanitize("address", "undefined"))) void FaultHere(volatile int* p)
{
    *p = 42;
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void Middle(volatile int* p)
{
    FaultHere(p);
    asm volatile("" ::: "memory"); // keeps the call from being a tail call
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int DivideHere(int a, int b)
{
    // The volatile copies stop the compiler from working out or dropping the division, so 1 / 0 is
    // carried out at run time.
    volatile int x = a, y = b;
    return x / y;
}

// Counts up from 0, so the exit at -1 is out of reach before the stack runs out: with at least 512
// bytes a frame, 8 MiB lasts for fewer than 16384 calls. Reading pad after the call keeps the
// recursion from becoming a loop.
__attribute__((noinline)) int Recurse(int n)
{
    volatile char pad[512];
    pad[0] = (char)n;
    if (n == -1)
        return 0;
    return Recurse(n + 1) + pad[0];
}

void WorkerBody()
{
    Debug::ScopeGuard name("CrashWorker");
    Debug::ScopeGuard inner("doing work");
    Middle(nullptr);
}

// Both threads fault together: each waits until the other is ready.
void TwinBody()
{
    Debug::ScopeGuard name("Twin");
    g_nReady.fetch_add(1);
    // Spins rather than sleeps, so both threads leave within moments of the second increment.
    while (g_nReady.load() < 2) {
    }
    Middle(nullptr);
}

// A pure virtual function called from the base's constructor.
struct Base {
    Base() { CallIt(); }
    virtual ~Base() = default;
    // While Base is being constructed the object's dynamic type is still Base, so this virtual
    // call finds the pure slot and not Derived's override.
    void CallIt() { Pure(); }
    virtual void Pure() = 0;
};
struct Derived : Base {
    void Pure() override {}
};

void OnTaskCrash()
{
    KESH_LOG(g_LogDebug, "\nTask queue crash!\n");
}

} // namespace CrashTest

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: crash_child MODE FOLDER\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string folder = std::string(argv[2]) + "/";
    Debug::PushThreadScope("Main");
    Debug::Init((folder + "logs/").c_str(), (folder + "crashes/").c_str(), (folder + "logs/default.dmp").c_str());
    Debug::SetSteamCrashBuildNumber(4711);
    if (mode == "nomap")
        Debug::SetMapFileLocation("no-such-file.map");
    for (int i = 0; i < 65; ++i) {
        char sz[32];
        snprintf(sz, sizeof sz, "gossip %d", i);
        Debug::AddGossip(sz, strlen(sz));
    }

    // Both modes crash the same way; nomap differs only in the map file location set above.
    if (mode == "worker" || mode == "nomap") {
        std::thread t([] { Debug::RunGuarded(CrashTest::WorkerBody, CrashTest::OnTaskCrash); });
        t.join();
    } else if (mode == "twins") {
        std::thread a([] { Debug::RunGuarded(CrashTest::TwinBody, CrashTest::OnTaskCrash); });
        std::thread b([] { Debug::RunGuarded(CrashTest::TwinBody, CrashTest::OnTaskCrash); });
        a.join();
        b.join();
    } else if (mode == "divide") {
        Debug::RunGuardedCall([] { printf("%d\n", CrashTest::DivideHere(1, 0)); });
    } else if (mode == "abort") {
        Debug::RunGuardedCall([] { abort(); });
    } else if (mode == "requested") {
        Debug::RunGuardedCall([] { Debug::Crash(); });
    } else if (mode == "purecall") {
        Debug::RunGuardedCall([] { CrashTest::Derived d; });
    } else if (mode == "overflow") {
        // Runs on a second thread, so the stack that is used up is not main's.
        std::thread t([] { Debug::RunGuardedCall([] { printf("%d\n", CrashTest::Recurse(0)); }); });
        t.join();
    } else if (mode == "assert-abort") {
        // Answers the assert at once with Abort, and unlike the other modes runs outside any
        // guarded call.
        Debug::SetAssertDialog([](const char*) { return Debug::AssertAnswer::Abort; });
        Debug::ReportAssert("script error", "stack");
    } else {
        fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    // Reaching here means the crash was not handled.
    Debug::Done();
    return 0;
}
