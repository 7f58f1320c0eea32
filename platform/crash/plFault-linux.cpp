// Fault guards on Linux: one process-wide handler for the fault signals, a stack of guard frames per thread
// and a per-thread alternate signal stack, so that even a stack overflow reaches the handler.
#include "platform/crash/plFault.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace Plat {
namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAltStackSize = 512 * 1024; // the whole crash report is written on it (sanitizers inflate frames)

struct GuardFrame {
    sigjmp_buf jb;
    GuardFrame* pPrev;
    FaultFilter filter;
    void* pContext;
    volatile sig_atomic_t bInFilter;
};

struct sigaction g_aOldActions[NSIG];
std::atomic<bool> g_bCrashInProgress{false};

thread_local GuardFrame* t_pTopFrame = nullptr;
thread_local uint64_t t_uStackLow = 0;
thread_local uint64_t t_uStackHigh = 0;

// The thread's own alternate stack; mapped on first use, unmapped when the thread ends. It is registered only
// while the thread runs under a guard, so whatever stack was there before (a sanitizer's) stays its owner's.
struct AltStack {
    void* pBase = nullptr;
    size_t uSize = 0;
    ~AltStack()
    {
        if (pBase)
            munmap(pBase, uSize);
    }
    bool Ensure()
    {
        if (pBase)
            return true;
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        void* p = mmap(nullptr, kAltStackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        mprotect(p, page, PROT_NONE); // a guard page below the stack
        pBase = p;
        uSize = kAltStackSize + page;
        return true;
    }
};
thread_local AltStack t_altStack;

void FillRecord(FaultRecord& r, int sig, const siginfo_t* info, const void* uctx)
{
    const ucontext_t* uc = static_cast<const ucontext_t*>(uctx);
    const greg_t* g = uc->uc_mcontext.gregs;
    FaultRegisters& x = r.regs;
    x.rax = (uint64_t)g[REG_RAX];
    x.rbx = (uint64_t)g[REG_RBX];
    x.rcx = (uint64_t)g[REG_RCX];
    x.rdx = (uint64_t)g[REG_RDX];
    x.rsi = (uint64_t)g[REG_RSI];
    x.rdi = (uint64_t)g[REG_RDI];
    x.rbp = (uint64_t)g[REG_RBP];
    x.rsp = (uint64_t)g[REG_RSP];
    x.r8 = (uint64_t)g[REG_R8];
    x.r9 = (uint64_t)g[REG_R9];
    x.r10 = (uint64_t)g[REG_R10];
    x.r11 = (uint64_t)g[REG_R11];
    x.r12 = (uint64_t)g[REG_R12];
    x.r13 = (uint64_t)g[REG_R13];
    x.r14 = (uint64_t)g[REG_R14];
    x.r15 = (uint64_t)g[REG_R15];
    x.rip = (uint64_t)g[REG_RIP];
    x.eflags = (uint64_t)g[REG_EFL];
    const uint64_t csgsfs = (uint64_t)g[REG_CSGSFS];
    x.cs = (uint32_t)(csgsfs & 0xFFFF);
    x.gs = (uint32_t)((csgsfs >> 16) & 0xFFFF);
    x.fs = (uint32_t)((csgsfs >> 32) & 0xFFFF);
    x.ss = (uint32_t)((csgsfs >> 48) & 0xFFFF);
    x.ds = 0;
    x.es = 0;

    r.nSignal = sig;
    r.nSigCode = info->si_code;
    r.uAddress = x.rip;
    r.uThreadId = CurrentThreadId();
    r.uStackLow = t_uStackLow;
    r.uStackHigh = t_uStackHigh;
    r.uNumParams = 0;
    const uint64_t addr = (uint64_t)(uintptr_t)info->si_addr;
    const bool bSentByProcess = info->si_code <= 0; // kill, tgkill, raise, sigqueue

    if (sig == SIGABRT) {
        r.uCode = kFaultAbort;
    } else if (bSentByProcess) {
        r.uCode = 0xE0000000u | (uint32_t)sig; // not a real fault: "Unknown exception"
    } else if (sig == SIGSEGV) {
        r.uCode = kFaultAccessViolation;
        r.uNumParams = 2;
        r.aParams[0] = (g[REG_ERR] & 2) ? 1 : 0; // page-fault error code: bit 1 is a write
        r.aParams[1] = addr;
        const uint64_t page = 4096;
        if (t_uStackLow && ((addr < t_uStackLow + page && addr + 64 * page >= t_uStackLow) ||
                            (x.rsp < t_uStackLow + page && x.rsp + 64 * page >= t_uStackLow)))
            r.uCode = kFaultStackOverflow;
    } else if (sig == SIGBUS) {
        r.uCode = info->si_code == BUS_ADRALN ? kFaultDatatypeMisalignment : kFaultInPageError;
        r.uNumParams = 2;
        r.aParams[0] = (g[REG_ERR] & 2) ? 1 : 0;
        r.aParams[1] = addr;
    } else if (sig == SIGILL) {
        r.uCode = (info->si_code == ILL_PRVOPC || info->si_code == ILL_PRVREG) ? kFaultPrivilegedInstruction
                                                                               : kFaultIllegalInstruction;
    } else if (sig == SIGFPE) {
        switch (info->si_code) {
        case FPE_INTDIV: r.uCode = kFaultIntegerDivideByZero; break;
        case FPE_INTOVF: r.uCode = kFaultIntegerOverflow; break;
        case FPE_FLTDIV: r.uCode = kFaultFloatDivideByZero; break;
        case FPE_FLTOVF: r.uCode = kFaultFloatOverflow; break;
        case FPE_FLTUND: r.uCode = kFaultFloatUnderflow; break;
        case FPE_FLTRES: r.uCode = kFaultFloatInexactResult; break;
        case FPE_FLTSUB: r.uCode = kFaultArrayBoundsExceeded; break;
        default: r.uCode = kFaultFloatInvalidOperation; break;
        }
    }
}

void OnFaultSignal(int sig, siginfo_t* info, void* uctx)
{
    const int savedErrno = errno;
    GuardFrame* pFrame = t_pTopFrame;
    if (!pFrame) {
        // A fault outside every guard: while another thread handles a crash, wait for it to end the process;
        // otherwise hand the signal back to whoever had it before us (the default action or a sanitizer).
        if (g_bCrashInProgress.load())
            WaitForProcessEnd();
        sigaction(sig, &g_aOldActions[sig], nullptr);
        if (info->si_code <= 0)
            raise(sig); // sent, not caused: send it again; a real fault repeats when we return
        errno = savedErrno;
        return;
    }
    if (pFrame->bInFilter) {
        // The filter itself faulted outside any guard of its own: the process cannot go on safely.
        TerminateProcess(kCrashExitCode);
    }
    if (pFrame->filter) {
        pFrame->bInFilter = 1;
        FaultRecord record;
        FillRecord(record, sig, info, uctx);
        pFrame->filter(record, pFrame->pContext);
    }
    siglongjmp(pFrame->jb, 1);
}

void InstallHandlers()
{
    static const bool bInstalled = [] {
        // Installed on first use, long after a sanitizer runtime set its own handlers, so ours replace them;
        // theirs are kept and get back every fault that happens outside a guard.
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = OnFaultSignal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        for (int sig : kSignals)
            sigaction(sig, &sa, &g_aOldActions[sig]);
        return true;
    }();
    (void)bInstalled;
}

} // namespace

uint32_t CurrentThreadId()
{
    return (uint32_t)syscall(SYS_gettid);
}

bool GetCurrentThreadStack(uint64_t& uLow, uint64_t& uHigh)
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return false;
    void* pAddr = nullptr;
    size_t uSize = 0;
    const bool bOk = pthread_attr_getstack(&attr, &pAddr, &uSize) == 0;
    pthread_attr_destroy(&attr);
    if (!bOk)
        return false;
    uLow = (uint64_t)(uintptr_t)pAddr;
    uHigh = uLow + uSize;
    return true;
}

bool IsDebuggerAttached()
{
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // TracerPid is the eighth line, well inside the first 512 bytes; a small buffer keeps the
    // check safe on the periodic thread's small stack.
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return false;
    buf[n] = 0;
    const char* p = strstr(buf, "TracerPid:");
    return p && atoi(p + 10) != 0;
}

void SetCrashInProgress()
{
    g_bCrashInProgress.store(true);
}

bool IsCrashInProgress()
{
    return g_bCrashInProgress.load();
}

void WaitForProcessEnd()
{
    for (;;) {
        struct timespec ts = {1, 0};
        nanosleep(&ts, nullptr);
    }
}

void TerminateProcess(int nExitCode)
{
    _exit(nExitCode);
}

namespace {

// Restores the thread's guard stack and alternate stack however the guarded call ends: normally, by
// the guard's jump after a fault, or by an exception passing through.
class GuardScope {
public:
    explicit GuardScope(GuardFrame* pFrame) : m_pFrame(pFrame)
    {
        if (pFrame->pPrev)
            return;
        if (!GetCurrentThreadStack(t_uStackLow, t_uStackHigh))
            t_uStackLow = t_uStackHigh = 0;
        memset(&m_oldStack, 0, sizeof m_oldStack);
        if (t_altStack.Ensure()) {
            stack_t ss;
            ss.ss_sp = t_altStack.pBase;
            ss.ss_size = t_altStack.uSize;
            ss.ss_flags = 0;
            m_bOwnStack = sigaltstack(&ss, &m_oldStack) == 0;
        }
    }
    ~GuardScope()
    {
        t_pTopFrame = m_pFrame->pPrev;
        if (m_bOwnStack) {
            if (m_oldStack.ss_sp == nullptr)
                m_oldStack.ss_flags = SS_DISABLE;
            m_oldStack.ss_flags &= SS_DISABLE;
            sigaltstack(&m_oldStack, nullptr);
        }
    }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;

private:
    GuardFrame* m_pFrame;
    stack_t m_oldStack;
    bool m_bOwnStack = false;
};

} // namespace

bool RunFaultGuarded(void (*fn)(void*), void* arg, FaultFilter filter, void* pContext)
{
    InstallHandlers();
    GuardFrame frame;
    frame.pPrev = t_pTopFrame;
    frame.filter = filter;
    frame.pContext = pContext;
    frame.bInFilter = 0;
    GuardScope scope(&frame);
    if (sigsetjmp(frame.jb, 1) != 0)
        return false; // left after a fault
    t_pTopFrame = &frame;
    fn(arg);
    return true;
}

} // namespace Plat
