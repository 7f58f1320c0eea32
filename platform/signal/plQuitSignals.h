// Ending the program from outside: SIGINT, SIGTERM and SIGHUP. The first asks the program to
// quit in order; when it has not finished within a grace period, or on a second signal, the
// process is ended. SDL's own handlers for these signals (which post a quit event that a hung
// program never reads) are kept away.
#pragma once

#include <cstdint>

namespace Plat {

struct QuitSignalHooks
{
    // The first signal: ask for an orderly quit. Runs on the watcher thread.
    void (*pfnRequestQuit)(int nSignal) = nullptr;
    // Just before the forced end: say why and flush what must survive. Runs on the watcher
    // thread; bSecond is true for a second signal, false when the grace period ran out.
    void (*pfnBeforeForcedEnd)(int nSignal, bool bSecond, uint32_t uGraceMs) = nullptr;
};

// Installs the handlers and starts the watcher thread; call before SDL starts. False when the
// process could not take the signals over (they keep their default action then).
bool InstallQuitSignals(const QuitSignalHooks& hooks, uint32_t uGraceMs);
// What could hang is over (the game has stopped): no forced end follows when the grace period
// runs out; a second signal still ends the process at once.
void EndQuitGrace();
// The orderly shutdown has finished: no forced end follows; the watcher thread ends and the
// signals get their default action back.
void QuitSignalsDone();
// The exit code of a forced end by the signal: 128 + its number.
int ForcedExitCode(int nSignal);

} // namespace Plat
