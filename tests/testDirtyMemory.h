// Tests that pixels never come from memory nobody wrote: the stack dirtied with a pattern before
// a call, the same test run again in child processes whose heap hands out blocks filled with
// different bytes (AddressSanitizer's malloc_fill_byte), and the C heap's allocations of a call
// counted through the sanitizer runtime's hooks.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

// The sanitizer runtimes' allocation hooks (declared here: not every compiler ships the header).
// Weak: a program without a sanitizer runtime links, and counts nothing.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*pfnMalloc)(const volatile void*, size_t),
                                                         void (*pfnFree)(const volatile void*))
    __attribute__((weak));

namespace dirty_test {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESH_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KESH_TEST_ASAN 1
#endif

inline constexpr bool bHeapFills =
#ifdef KESH_TEST_ASAN
    true;
#else
    false;
#endif

// Fills the stack below the caller's frame with the byte, so that a callee's locals that are
// read before they are written hold it.
[[gnu::noinline]] inline void DirtyStack(uint8_t uByte)
{
    volatile uint8_t a[256 * 1024];
    for (size_t i = 0; i < sizeof a; ++i)
        a[i] = uByte;
    __asm__ volatile("" : : "r"(a) : "memory");
}

// The name of the child's environment variable; a test that finds it set prints its digests
// and checks nothing else.
inline constexpr char szChildVar[] = "KESH_TEST_HEAP_FILL";

// The fill byte a child runs with, or -1 in the test's own process.
inline int ChildFill()
{
    const char* sz = std::getenv(szChildVar);
    return sz ? std::atoi(sz) : -1;
}

// FNV-1a of bytes, for the lines a child prints.
inline uint64_t Digest(const void* p, size_t n, uint64_t h = 14695981039346656037ull)
{
    for (size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
    return h;
}

// This program run again on one test (its full name), with the heap's fill byte: what the child
// printed to its standard output. Empty when it could not be run or failed.
inline std::string RunWithHeapFill(const char* szTest, int nFill)
{
    std::string sFilter = std::string("--gtest_filter=") + szTest;
    const char* szOld = std::getenv("ASAN_OPTIONS");
    std::string sAsan = std::string("ASAN_OPTIONS=") + (szOld && *szOld ? std::string(szOld) + ":" : "") +
                        "malloc_fill_byte=" + std::to_string(nFill) + ":max_malloc_fill_size=268435456";
    std::string sChild = std::string(szChildVar) + "=" + std::to_string(nFill);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*e, szChildVar, std::strlen(szChildVar)) != 0)
            env.emplace_back(*e);
    env.push_back(sAsan);
    env.push_back(sChild);
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    char szExe[] = "/proc/self/exe";
    char szQuiet[] = "--gtest_brief=1";
    char* argv[] = {szExe, sFilter.data(), szQuiet, nullptr};
    int aPipe[2];
    if (pipe(aPipe) != 0)
        return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, aPipe[1], 1);
    posix_spawn_file_actions_addclose(&fa, aPipe[0]);
    pid_t pid = 0;
    const int nErr = posix_spawn(&pid, szExe, &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(aPipe[1]);
    std::string sOut;
    char buf[4096];
    for (ssize_t n; nErr == 0 && (n = read(aPipe[0], buf, sizeof buf)) > 0;)
        sOut.append(buf, size_t(n));
    close(aPipe[0]);
    int nStatus = 0;
    if (nErr != 0 || waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
        return {};
    return sOut;
}

// The lines of a child's output that start with "digest ".
inline std::vector<std::string> DigestLines(const std::string& sOut)
{
    std::vector<std::string> a;
    for (size_t i = 0; i < sOut.size();)
    {
        size_t j = sOut.find('\n', i);
        if (j == std::string::npos)
            j = sOut.size();
        if (sOut.compare(i, 7, "digest ") == 0)
            a.push_back(sOut.substr(i, j - i));
        i = j + 1;
    }
    return a;
}

inline void PrintDigest(const char* szWhat, const void* p, size_t n)
{
    std::printf("digest %s %zu %016llx\n", szWhat, n, static_cast<unsigned long long>(Digest(p, n)));
    std::fflush(stdout);
}

// The C heap's allocations of the calling thread while a counter is armed: their number, total,
// the largest, and the most held at once (blocks made while armed and freed while armed leave
// the count; a table of them lives in the counter, so the hooks never allocate).
struct HeapCount
{
    size_t nCalls = 0, nTotal = 0, nLargest = 0, nLive = 0, nPeak = 0;
    struct Slot
    {
        const volatile void* p;
        size_t n;
    };
    static constexpr size_t nSlots = size_t(1) << 14;
    Slot aSlots[nSlots] = {};

    size_t Home(const volatile void* p) const { return (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 50; }
    void Add(const volatile void* p, size_t n)
    {
        ++nCalls;
        nTotal += n;
        nLive += n;
        nLargest = n > nLargest ? n : nLargest;
        nPeak = nLive > nPeak ? nLive : nPeak;
        for (size_t i = Home(p), k = 0; k < nSlots; ++k, i = (i + 1) % nSlots)
            if (!aSlots[i].p)
            {
                aSlots[i] = {p, n};
                return;
            }
        // A full table keeps the block counted as held: the peak can only come out higher.
    }
    void Remove(const volatile void* p)
    {
        for (size_t i = Home(p), k = 0; k < nSlots && aSlots[i].p; ++k, i = (i + 1) % nSlots)
            if (aSlots[i].p == p)
            {
                nLive -= aSlots[i].n;
                // Backward-shift deletion keeps every later entry findable from its home.
                for (size_t j = (i + 1) % nSlots; aSlots[j].p; j = (j + 1) % nSlots)
                {
                    const size_t h = Home(aSlots[j].p);
                    if ((j - h + nSlots) % nSlots >= (j - i + nSlots) % nSlots)
                    {
                        aSlots[i] = aSlots[j];
                        i = j;
                    }
                }
                aSlots[i] = {};
                return;
            }
    }
};

inline thread_local HeapCount* t_pHeapCount = nullptr;

inline void CountMalloc(const volatile void* p, size_t n)
{
    if (HeapCount* c = t_pHeapCount)
        c->Add(p, n);
}

inline void CountFree(const volatile void* p)
{
    if (HeapCount* c = t_pHeapCount; c && p)
        c->Remove(p);
}

// Arms a counter (made on the heap before: it is large) on this thread for its scope.
class CountHeap
{
public:
    explicit CountHeap(HeapCount& c) : m_pOld(t_pHeapCount)
    {
        static const bool s_bHooks = &__sanitizer_install_malloc_and_free_hooks != nullptr &&
                                     __sanitizer_install_malloc_and_free_hooks(&CountMalloc, &CountFree) != 0;
        m_bOk = s_bHooks;
        t_pHeapCount = &c;
    }
    ~CountHeap() { t_pHeapCount = m_pOld; }
    CountHeap(const CountHeap&) = delete;
    CountHeap& operator=(const CountHeap&) = delete;
    // Whether the runtime took the hooks (a program without a sanitizer has none).
    bool Counting() const { return m_bOk; }

private:
    HeapCount* m_pOld;
    bool m_bOk = false;
};

} // namespace dirty_test
