#pragma once
// Fault capture on Linux: synchronous signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) caught on a
// per-thread alternate stack and turned into a fault record with the registers of the faulting context.
#include <cstdint>

namespace Plat {

// Fault codes: the same values as the Windows status codes of the same meaning, so that the crash report
// names faults with one table on every platform.
enum : uint32_t {
    kFaultDatatypeMisalignment = 0x80000002u,
    kFaultAccessViolation = 0xC0000005u,
    kFaultInPageError = 0xC0000006u,
    kFaultIllegalInstruction = 0xC000001Du,
    kFaultNoncontinuable = 0xC0000025u,
    kFaultInvalidDisposition = 0xC0000026u,
    kFaultArrayBoundsExceeded = 0xC000008Cu,
    kFaultFloatDenormalOperand = 0xC000008Du,
    kFaultFloatDivideByZero = 0xC000008Eu,
    kFaultFloatInexactResult = 0xC000008Fu,
    kFaultFloatInvalidOperation = 0xC0000090u,
    kFaultFloatOverflow = 0xC0000091u,
    kFaultFloatStackCheck = 0xC0000092u,
    kFaultFloatUnderflow = 0xC0000093u,
    kFaultIntegerDivideByZero = 0xC0000094u,
    kFaultIntegerOverflow = 0xC0000095u,
    kFaultPrivilegedInstruction = 0xC0000096u,
    kFaultStackOverflow = 0xC00000FDu,
    kFaultAbort = 0x40000015u, // abort() / SIGABRT: no name of its own, reads as "Unknown exception"
};

// Registers of the faulting context (x86-64). Segment registers Linux does not report (DS, ES) are 0.
struct FaultRegisters {
    uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp;
    uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    uint64_t rip, eflags;
    uint32_t cs, ss, ds, es, fs, gs;
};

// What the crash handler learns about a fault (the "exception record").
struct FaultRecord {
    uint32_t uCode = 0;        // one of kFault*
    int nSignal = 0;           // the signal and its si_code
    int nSigCode = 0;
    uint64_t uAddress = 0;     // instruction address
    uint32_t uNumParams = 0;   // access violations: 2 (param 0: 1 write / 0 read, param 1: the accessed address)
    uint64_t aParams[2] = {0, 0};
    FaultRegisters regs = {};
    uint32_t uThreadId = 0;    // kernel thread id
    uint64_t uStackLow = 0;    // the faulting thread's stack, [low, high); 0 when unknown
    uint64_t uStackHigh = 0;
};

// Called inside the signal handler (on the alternate stack) for a fault under a guard with a filter.
// When it returns, the guard leaves the guarded function.
using FaultFilter = void (*)(const FaultRecord& record, void* pContext);

// Runs fn(arg) under a fault guard. Guards nest; a fault is handled by the innermost guard of the faulting
// thread. Without a filter the guard only leaves the function. Returns true when fn returned normally.
bool RunFaultGuarded(void (*fn)(void*), void* arg, FaultFilter filter, void* pContext);

// True when a tracer (debugger) is attached to the process.
bool IsDebuggerAttached();

// Marks that a crash is being handled: a fault on a thread without a guard then waits for the handler to end
// the process instead of killing it with the default action.
void SetCrashInProgress();
bool IsCrashInProgress();

// Never returns; used by threads that must wait until the crash handler ends the process.
[[noreturn]] void WaitForProcessEnd();

// Kernel id of the calling thread.
uint32_t CurrentThreadId();

// The calling thread's stack range; false when it cannot be read.
bool GetCurrentThreadStack(uint64_t& uLow, uint64_t& uHigh);

// Exit code of a process ended by the crash handler (-1 as an 8-bit status).
constexpr int kCrashExitCode = 255;

// Ends the process at once with the code, without running exit handlers (the process state is not trusted).
[[noreturn]] void TerminateProcess(int nExitCode);

} // namespace Plat
