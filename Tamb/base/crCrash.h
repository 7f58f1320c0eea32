#pragma once
// Crash handling: the crash guard every thread body runs under, the crash report and the minidump.
#include <cstddef>
#include <cstdint>

namespace Plat {
struct FaultRecord;
}

namespace Debug {

// The fault as the handler sees it (code, instruction address, registers, thread, stack range).
using CrashRecord = Plat::FaultRecord;

// Called by the handler of the first crash, after the report and before the log is closed.
using CrashCallback = void (*)();

// Runs fn under the crash guard: a fault in it (access violation, illegal instruction, bad arithmetic,
// stack overflow, abort) reaches HandleCrash, which writes the report and ends the process with a
// non-zero exit code. With a debugger attached fn runs unguarded, so the debugger sees the fault.
void RunGuarded(void (*fn)(), CrashCallback callback = nullptr);

// The same for a function taking one argument (worker threads, threads of asynchronous operations).
void RunGuardedWithHandler(void (*fn)(void*), void* arg, CrashCallback callback = nullptr);

// Convenience for callables: RunGuardedCall([&] { ... }, callback).
template <class F>
void RunGuardedCall(F&& f, CrashCallback callback = nullptr)
{
    RunGuardedWithHandler([](void* p) { (*static_cast<F*>(p))(); }, (void*)&f, callback);
}

// Handles a fault. For the first crash it does not return: it writes the report and the dump, runs the
// callback, closes the log, moves log and dump into the crash folder and ends the process. A later crash
// (or one after an Abort of the assert dialog) returns at once; the guard then leaves the faulting function.
void HandleCrash(uint32_t uCode, const CrashRecord* pRecord, CrashCallback callback);

// A requested crash: pushes the scope "Debug::Crash" and writes through a null pointer.
[[noreturn]] void Crash();

// Adds a line to the gossip list the report prints (the 64 newest are kept).
void AddGossip(const char* pszText, size_t uLength);

// The report, written on the "Debug" log channel, and the minidump written at the dump path.
void WriteCrashReport(const CrashRecord* pRecord);
void WriteMiniDump(const CrashRecord* pRecord);

// Moves the log and the dump into the crash folder (into a sub-folder named after the crashing function
// when the report found one) as "<user>-<log name>.crash" and ".dmp", made unique with "-1", "-2", ...
void MoveCrashFiles();

// Build number handed along with the minidump (1 by default).
void SetSteamCrashBuildNumber(uint32_t uBuildNumber);
uint32_t GetSteamCrashBuildNumber();

// Name of the function the fault happened in, filled by the report when the symbol map names it.
const char* GetCrashFunctionName();
void SetCrashFunctionName(const char* pszName, size_t uLength);

// Name of the fault for a fault code ("Access violation", ..., "Unknown exception").
const char* GetFaultName(uint32_t uCode);

// The step of the first crash that releases the root file system, after the crash files are moved.
// The file system installs it when a root is set; without one the step is skipped.
void SetCrashRootRelease(void (*fnRelease)());

// Installs the handler for calls of pure virtual functions (they lead to Crash()). Debug::Init calls it.
void InstallPureCallHandler();

} // namespace Debug
