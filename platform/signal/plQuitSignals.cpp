/*
 * Turns SIGINT, SIGTERM and SIGHUP into bytes on a pipe that a watcher thread reads, so the hooks
 * run on an ordinary thread and not inside a signal handler. The first signal byte sets a deadline
 * and calls the quit hook; a second one, or the deadline passing, ends the process through
 * ForcedEnd. EndQuitGrace and QuitSignalsDone steer the same thread with two reserved byte values.
 */
#include "platform/signal/plQuitSignals.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace Plat {

namespace {

constexpr int s_aSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler only writes the signal's number into the pipe; the watcher does the rest.
int s_aPipe[2] = {-1, -1};
std::thread s_Watcher;
QuitSignalHooks s_Hooks;
uint32_t s_uGraceMs = 0;

void OnSignal(int nSignal)
{
    // write may change errno, and the handler can interrupt code that has yet to look at the errno
    // of its own failed call.
    const int nSavedErrno = errno;
    const unsigned char c = static_cast<unsigned char>(nSignal);
    [[maybe_unused]] const ssize_t n = write(s_aPipe[1], &c, 1);
    errno = nSavedErrno;
}

// The next byte from the pipe, or -1 when none came within nTimeoutMs (-1: no limit).
int ReadByte(int nTimeoutMs)
{
    pollfd p{s_aPipe[0], POLLIN, 0};
    for (;;)
    {
        const int r = poll(&p, 1, nTimeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        unsigned char c = 0;
        const ssize_t n = read(s_aPipe[0], &c, 1);
        if (n == 1)
            return c;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return -1;
    }
}

[[noreturn]] void ForcedEnd(int nSignal, bool bSecond)
{
    if (s_Hooks.pfnBeforeForcedEnd)
        s_Hooks.pfnBeforeForcedEnd(nSignal, bSecond, s_uGraceMs);
    // _exit runs no atexit handlers or static destructors, which could wait for the very thing
    // that hangs.
    _exit(ForcedExitCode(nSignal));
}

// Bytes that are no signal: the end of the watcher, and the end of the grace period.
constexpr unsigned char uDoneByte = 0;
constexpr unsigned char uSettledByte = 255;

void Watch()
{
    pthread_setname_np(pthread_self(), "Signals");
    int nFirst = 0;
    bool bSettled = false;
    auto deadline = std::chrono::steady_clock::time_point::max();
    for (;;)
    {
        int nTimeoutMs = -1;
        // Before the first signal, and once settled, the timeout stays -1 and the thread sleeps
        // until a byte comes.
        if (nFirst && !bSettled)
        {
            // Rounded up: 0.4 ms left becomes 1, where cutting it to 0 would force the end too
            // early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                ForcedEnd(nFirst, false);
            nTimeoutMs = int(left.count());
        }
        const int n = ReadByte(nTimeoutMs);
        if (n == uDoneByte)
            return;
        if (n < 0)
            continue;
        if (n == uSettledByte)
        {
            // Never cleared again, so a first signal that comes after this starts no countdown
            // either.
            bSettled = true;
            continue;
        }
        if (nFirst)
            ForcedEnd(n, true);
        nFirst = n;
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_uGraceMs);
        if (s_Hooks.pfnRequestQuit)
            s_Hooks.pfnRequestQuit(n);
    }
}

void Send(unsigned char c)
{
    if (s_aPipe[1] >= 0)
    {
        [[maybe_unused]] const ssize_t n = write(s_aPipe[1], &c, 1);
    }
}

} // namespace

int ForcedExitCode(int nSignal)
{
    // SIGTERM is 15 and gives 143.
    return 128 + nSignal;
}

bool InstallQuitSignals(const QuitSignalHooks& hooks, uint32_t uGraceMs)
{
    if (s_aPipe[0] >= 0)
        return false;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (pipe2(s_aPipe, O_CLOEXEC) != 0)
        return false;
    // A full pipe drops the signal rather than block its handler.
    fcntl(s_aPipe[1], F_SETFL, fcntl(s_aPipe[1], F_GETFL) | O_NONBLOCK);
    s_Hooks = hooks;
    s_uGraceMs = uGraceMs;
    // The watcher reads the hooks and the grace time without a lock, so they are set before it
    // starts. The handlers come last, when the pipe has its reader.
    s_Watcher = std::thread(&Watch);
    struct sigaction sa = {};
    sa.sa_handler = &OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int nSignal : s_aSignals)
        sigaction(nSignal, &sa, nullptr);
    return true;
}

void EndQuitGrace()
{
    Send(uSettledByte);
}

void QuitSignalsDone()
{
    if (s_aPipe[0] < 0)
        return;
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    // The default actions return before the pipe closes, so that a later signal does not reach
    // OnSignal and write to a closed descriptor.
    for (int nSignal : s_aSignals)
        sigaction(nSignal, &sa, nullptr);
    Send(uDoneByte);
    // The pipe must stay open until the watcher has read the done byte. Calling this from a hook
    // would make the watcher join itself.
    s_Watcher.join();
    close(s_aPipe[0]);
    close(s_aPipe[1]);
    s_aPipe[0] = s_aPipe[1] = -1;
}

} // namespace Plat
