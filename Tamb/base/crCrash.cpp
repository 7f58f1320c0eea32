/*
 * Turns a fault in guarded code into a log report, a minidump and an end of the process with a
 * crash code. RunGuarded and RunGuardedWithHandler put the platform's fault guard around a
 * function; on a fault CrashFilter passes the record to HandleCrash, which lets the first crash
 * through and runs the report, the caller's callback, the closing of the log and the moving of the
 * files in that order. The order matters: the report settles the function name that later names
 * the target folder, and closing the log writes out its buffered lines before the file is moved.
 * Gossip lines, the build number and the root release hook are stored beforehand for the handler
 * to pick up.
 */
#include "base/crCrash.h"

#include "base/crDebug.h"
#include "base/crMapFile.h"
#include "base/memAlloc.h"
#include "base/tbSysInfo.h"
#include "base/tbThread.h"
#include "platform/crash/plFault.h"
#include "platform/crash/plMiniDump.h"
#include "platform/crash/plModules.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <sys/stat.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace Debug {
namespace {

constexpr size_t kMaxGossips = 64;
constexpr unsigned kWatchdogSeconds = 60; // a handler stuck on a lock the faulting code held still ends

// The crash lock: a spin lock, usable inside the signal handler and constant-initialised.
std::atomic_flag g_crashLock = ATOMIC_FLAG_INIT;
// Installed by the file system (SetCrashRootRelease).
std::atomic<void (*)()> g_fnRootRelease{nullptr};

// Atomic because the handler reads it on whatever thread faulted, possibly while another thread
// sets it.
std::atomic<uint32_t> g_uSteamBuildNumber{1};
// Holds up to 1,024 characters and the terminator. Empty means that no function is known, and
// MoveCrashFilesImpl then makes no sub-folder.
char g_szCrashFunctionName[1025];
// Filled by HandleCrash once it knows that this is the first crash, so a later crash cannot change
// the text while the dump is being written.
char g_szCrashComment[1024];
std::atomic<bool> g_bPureCallHandler{false};

// A function-local static is built on first use, so gossip can be added from constructors of
// globals in other files, whatever order they run in.
Plat::CriticalSection& GossipLock()
{
    static Plat::CriticalSection cs;
    return cs;
}

std::deque<std::string>& Gossips()
{
    static std::deque<std::string> list;
    return list;
}

// Log cuts each text at 2,047 characters and adds a newline when there is none, so each use makes
// at least one line in the report.
#define CRASH_LOG(...) ::Debug::Log(g_LogDebug, __VA_ARGS__)

// Lives in the stack frame of RunGuardedWithHandler, which is still active while the filter runs,
// so a plain pointer to it is enough.
struct GuardContext {
    CrashCallback callback;
};

// HandleCrash comes back only when a crash or an abort was noted earlier. The two cases part
// below: during a crash the thread is parked, otherwise the filter returns to the guard.
void CrashFilter(const Plat::FaultRecord& record, void* pContext)
{
    HandleCrash(record.uCode, &record, static_cast<GuardContext*>(pContext)->callback);
    // A later crash while the first is being handled: running on could let the program end normally
    // (exit code 0) before the report is written, so this thread waits for the handler to end the process.
    if (Plat::IsCrashInProgress())
        Plat::WaitForProcessEnd();
}

// Runs one step of crash handling under its own guard: a fault ends the step, not the handling.
template <class F>
bool RunStep(F&& f)
{
    // The lambda captures nothing and so converts to a plain function pointer; the callable itself
    // travels as the void pointer. No filter is given, so a fault in a step does not enter
    // HandleCrash again, and callers take false to mean that the step faulted.
    return Plat::RunFaultGuarded([](void* p) { (*static_cast<F*>(p))(); }, (void*)&f, nullptr, nullptr);
}

// The result points into the given path and lives as long as it does. "/usr/lib/libc.so.6" gives
// "libc.so.6"; a path without a slash comes back whole.
const char* FileNameOf(const char* pszPath)
{
    const char* p = strrchr(pszPath, '/');
    return p ? p + 1 : pszPath;
}

// File name of the module holding the address, "Unknown" when none does.
void ModuleNameOf(uint64_t uAddress, char* pszOut, size_t uSize)
{
    char szPath[1024];
    const char* pszName = Plat::FindModuleOf(uAddress, szPath, sizeof szPath) ? FileNameOf(szPath) : "Unknown";
    if (uSize) {
        // The bound of uSize - 1 keeps a byte for the terminator: a buffer of 256 takes at most
        // 255 characters of the name.
        const size_t n = strnlen(pszName, uSize - 1);
        memcpy(pszOut, pszName, n);
        pszOut[n] = 0;
    }
}

// Without a record the numbers print as zeros and the module is looked up for address 0. A write
// through a null pointer puts "Access violation write to 0000000000000000" into the text; for
// other faults the direction is left blank.
void BuildComment(uint32_t uCode, const CrashRecord* r, char* pszOut, size_t uSize)
{
    char szModule[256];
    ModuleNameOf(r ? r->uAddress : 0, szModule, sizeof szModule);
    // aParams[0] tells a write (not 0) from a read and aParams[1] is the address touched, so both
    // are used only when at least two parameters were recorded.
    const bool bAccess = r && uCode == Plat::kFaultAccessViolation && r->uNumParams > 1;
    const Tamb::RenderDeviceInfo* pDevice = Tamb::GetRenderDeviceInfo();
    snprintf(pszOut, uSize, "%s (%s) %08x:%016llx %s %s %016llx, %30s", szModule, GetThreadName(0),
             r ? r->regs.cs : 0u, (unsigned long long)(r ? r->uAddress : 0), GetFaultName(uCode),
             bAccess ? (r->aParams[0] ? "write to" : "read from") : "",
             (unsigned long long)(bAccess ? r->aParams[1] : 0),
             pDevice ? pDevice->GetAdapterDescription() : "");
}

// An entry that already exists counts as success, so several crashes can share a folder. Only the
// last part of the path is made; a missing parent is a failure.
bool MakeFolder(const char* pszPath)
{
    return mkdir(pszPath, 0755) == 0 || errno == EEXIST;
}

bool Exists(const char* pszPath)
{
    struct stat st;
    return stat(pszPath, &st) == 0;
}

// Takes the place of rename between two file systems. O_EXCL refuses a target that exists, so an
// older report is not overwritten, and the source goes only after a complete copy.
bool CopyThenRemove(const char* pszFrom, const char* pszTo)
{
    const int in = open(pszFrom, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = open(pszTo, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool bOk = out >= 0;
    char buf[16384];
    while (bOk) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n == 0)
            break;
        // A read error gives a negative n and a partial write a smaller count than n; either one
        // ends the loop as a failure.
        bOk = n > 0 && write(out, buf, (size_t)n) == n;
    }
    close(in);
    // close may be the first call to report a write that failed late, for example on a network
    // file system, so its result is checked before the source is deleted.
    if (out >= 0 && close(out) != 0)
        bOk = false;
    if (bOk)
        unlink(pszFrom);
    else if (out >= 0)
        unlink(pszTo); // keep the original rather than a half copy
    return bOk;
}

// Moves the file into the target folder as "<user>-<base><ext>", made unique with "-1", "-2", ...
void MoveInto(const char* pszFile, const char* pszFolder, const char* pszUser, const char* pszBase, const char* pszExt)
{
    // The dump path may be empty, or its file may be missing because no dump could be written;
    // both simply mean that there is nothing to move.
    if (!pszFile || !*pszFile || !Exists(pszFile))
        return;
    const size_t n = strlen(pszFolder);
    const bool bSlash = n && pszFolder[n - 1] == '/';
    char szStem[2048];
    // Both "/crash/" and "/crash" with the user "u1" and the base "game" give "/crash/u1-game".
    snprintf(szStem, sizeof szStem, bSlash ? "%s%s-%s" : "%s/%s-%s", pszFolder, pszUser, pszBase);
    char szTarget[2100];
    snprintf(szTarget, sizeof szTarget, "%s%s", szStem, pszExt);
    // rename would silently replace an existing target, so a free name is looked for first. The
    // number goes before the extension: when "x.crash" is taken, "x-1.crash" is tried next.
    for (unsigned u = 1; Exists(szTarget) && u < 100000; ++u)
        snprintf(szTarget, sizeof szTarget, "%s-%u%s", szStem, u, pszExt);
    // rename cannot cross file systems and reports EXDEV there. After any other error the file
    // stays where it is.
    if (rename(pszFile, szTarget) != 0 && errno == EXDEV)
        CopyThenRemove(pszFile, szTarget);
}

// Works after Done, because closing the log leaves the stored paths in place. When a target folder
// cannot be made, both files stay where they are.
void MoveCrashFilesImpl()
{
    // 1. The log's base name.
    char szBase[1024];
    snprintf(szBase, sizeof szBase, "%s", FileNameOf(GetLogFileName()));
    // Only the part from the last dot goes, since the log's name holds dots in its time:
    // "game-10.20.30.log" becomes "game-10.20.30".
    if (char* pDot = strrchr(szBase, '.'))
        *pDot = 0;

    // 2. The target folder: the crash folder, or its sub-folder named after the crashing function.
    char szTarget[2048];
    const char* pszCrashFolder = GetCrashFolder();
    if (pszCrashFolder && *pszCrashFolder) {
        const size_t n = strlen(pszCrashFolder);
        // The closing slash is needed because the sub-folder's name is appended directly to this
        // text.
        snprintf(szTarget, sizeof szTarget, "%s%s", pszCrashFolder, pszCrashFolder[n - 1] == '/' ? "" : "/");
        if (!MakeFolder(szTarget))
            return;
        if (g_szCrashFunctionName[0]) {
            // Characters that no file name may hold become "_"; the name is cut to fit a file name.
            char szSub[201];
            size_t i = 0;
            // Keeps at most 200 characters, below the usual limit of 255 bytes for a file name.
            // "ns::Run" becomes "ns__Run".
            for (; g_szCrashFunctionName[i] && i < sizeof szSub - 1; ++i) {
                const char c = g_szCrashFunctionName[i];
                // The loop condition has ruled out a zero character, which strchr would otherwise
                // find as the end of the set.
                szSub[i] = strchr("\\/:*?\"<>|", c) ? '_' : c;
            }
            szSub[i] = 0;
            const size_t uLen = strlen(szTarget);
            snprintf(szTarget + uLen, sizeof szTarget - uLen, "%s", szSub);
            if (!MakeFolder(szTarget))
                return;
        }
    } else {
        // Without a crash folder the files go to the log folder, so the log itself is only renamed
        // there.
        snprintf(szTarget, sizeof szTarget, "%s", GetLogFolder());
    }

    // 3. and 4. The log, then the dump.
    const char* pszUser = Tamb::GetUserName();
    MoveInto(GetLogFileName(), szTarget, pszUser, szBase, ".crash");
    MoveInto(GetDumpPath(), szTarget, pszUser, szBase, ".dmp");
}

struct ModuleLogState {
    int nCount;
};

void LogModule(const Plat::ModuleInfo& m, void* pContext)
{
    ModuleLogState& st = *static_cast<ModuleLogState*>(pContext);
    // Mappings without an ELF header are passed over, and after 256 logged modules the rest is
    // left out.
    if (!m.bHasElfHeader || st.nCount >= 256)
        return;
    ++st.nCount;
    struct stat sb;
    // This is the file's size on disk, not the size mapped in memory. It is 0 when the module has
    // no path, as with the kernel's vdso, or when the file can no longer be found.
    const long long size = (m.pszPath[0] && stat(m.pszPath, &sb) == 0) ? (long long)sb.st_size : 0;
    CRASH_LOG("%s, loaded at 0x%llx, size %d bytes\r\n", m.pszPath[0] ? m.pszPath : "[vdso]",
              (unsigned long long)m.uBase, (int)size);
}

// Raw reads of stack memory: the stack holds the sanitizer's poisoned red zones, which a crash report
// must read like any other byte.
__attribute__((no_sanitize("address"), noinline)) uint8_t PeekByte(uint64_t uAddress)
{
    // volatile makes the compiler do this read as written. The address may not be mapped, so calls
    // belong inside a guarded step.
    return *reinterpret_cast<const volatile uint8_t*>(uAddress);
}

__attribute__((no_sanitize("address"), noinline)) uint64_t PeekWord(uint64_t uAddress)
{
    return *reinterpret_cast<const volatile uint64_t*>(uAddress);
}

// The text naming an address in "Calls:": the symbol text, or a fallback when the address is a
// symbol's start or not code.
void SymbolText(uint64_t uAddress, char* pOut)
{
    // pOut must hold 128 bytes, the size that the texts below are cut to.
    const TAddress* pSymbol = FindSymbol(uAddress);
    if (!pSymbol) {
        snprintf(pOut, 128, "Unknown Function");
        return;
    }
    if (!FormatSymbol(uAddress, pSymbol, pOut)) {
        char szName[128];
        ReadableName(pSymbol->m_szName, szName, sizeof szName);
        if (snprintf(pOut, 128, "%016llx %s (%s)", (unsigned long long)uAddress, szName, pSymbol->m_szLib) < 0)
            pOut[0] = 0; // the text is cut to 127 characters
    }
}

} // namespace

// The length decides how much is copied, so the name needs no terminator. Names over 1,024
// characters are cut.
void SetCrashFunctionName(const char* pszName, size_t uLength)
{
    if (uLength > sizeof g_szCrashFunctionName - 1)
        uLength = sizeof g_szCrashFunctionName - 1;
    memcpy(g_szCrashFunctionName, pszName, uLength);
    g_szCrashFunctionName[uLength] = 0;
}

const char* GetCrashFunctionName()
{
    return g_szCrashFunctionName;
}

// Returns string literals, so it needs neither a buffer nor memory from the heap while a crash is
// being handled.
const char* GetFaultName(uint32_t uCode)
{
    switch (uCode) {
    case Plat::kFaultDatatypeMisalignment: return "Datatype misalignment";
    case Plat::kFaultAccessViolation: return "Access violation";
    case Plat::kFaultInPageError: return "In page error";
    case Plat::kFaultIllegalInstruction: return "Illegal instruction";
    case Plat::kFaultNoncontinuable: return "Noncontinuable exception";
    case Plat::kFaultInvalidDisposition: return "Invalid disposition";
    case Plat::kFaultArrayBoundsExceeded: return "Array bounds exceeded";
    case Plat::kFaultFloatDenormalOperand: return "Float denormal operand";
    case Plat::kFaultFloatDivideByZero: return "Float divide by zero";
    case Plat::kFaultFloatInexactResult: return "Float inexact result";
    case Plat::kFaultFloatInvalidOperation: return "Float invalid operation";
    case Plat::kFaultFloatOverflow: return "Float overflow";
    case Plat::kFaultFloatStackCheck: return "Float stack check";
    case Plat::kFaultFloatUnderflow: return "Float underflow";
    case Plat::kFaultIntegerDivideByZero: return "Integer divide by zero";
    case Plat::kFaultIntegerOverflow: return "Integer overflow";
    case Plat::kFaultPrivilegedInstruction: return "Privilege instruction";
    case Plat::kFaultStackOverflow: return "Stack overflow";
    default: return "Unknown exception";
    }
}

void RunGuardedWithHandler(void (*fn)(void*), void* arg, CrashCallback callback)
{
    if (Plat::IsDebuggerAttached()) {
        fn(arg);
        return;
    }
    GuardContext context{callback};
    Plat::RunFaultGuarded(fn, arg, CrashFilter, &context);
}

void SetCrashRootRelease(void (*fnRelease)())
{
    // Release pairs with the acquire load in HandleCrash, so the crashing thread also sees what
    // was written before the hook was installed.
    g_fnRootRelease.store(fnRelease, std::memory_order_release);
}

void MoveCrashFiles()
{
    MoveCrashFilesImpl();
}

void RunGuarded(void (*fn)(), CrashCallback callback)
{
    // A function pointer does not portably convert to a void pointer, so it is wrapped in a struct
    // and the struct's address is passed. The struct outlasts the guarded run, since this call
    // waits for it.
    struct Call {
        void (*fn)();
    } call{fn};
    RunGuardedWithHandler([](void* p) { static_cast<Call*>(p)->fn(); }, &call, callback);
}

void HandleCrash(uint32_t uCode, const CrashRecord* pRecord, CrashCallback callback)
{
    // 1. The comment that goes with the dump (for every crash).
    char szComment[sizeof g_szCrashComment];
    // Built in a local buffer before the lock is taken, so threads that fault together do not
    // write to the same text.
    BuildComment(uCode, pRecord, szComment, sizeof szComment);

    // 2. and 3. Only the first crash is handled.
    while (g_crashLock.test_and_set(std::memory_order_acquire))
        sched_yield();
    // The lock makes this test and the setting below one step, so of two threads faulting together
    // only one goes on. It stays held through all the steps: the other thread waits above, then
    // finds the state set and returns.
    if (Tamb::IsCrashedOrAborted()) {
        g_crashLock.clear(std::memory_order_release);
        return;
    }
    Tamb::SetCrashedOrAborted();
    Plat::SetCrashInProgress();
    // Armed before the first step so that the time limit covers all of them.
    alarm(kWatchdogSeconds);
    memcpy(g_szCrashComment, szComment, sizeof g_szCrashComment);

    // 4. Each step in its own guard.
    Debug::SetTimeLinesSuppressed(true);
    RunStep([&] { WriteCrashReport(pRecord); });
    // The report stays free of time lines between its own lines; what the callback and Done log
    // gets them again.
    Debug::SetTimeLinesSuppressed(false);
    if (callback)
        RunStep([&] { callback(); });
    // Comes after the callback, whose log lines still need an open file, and before the move,
    // which needs the buffered lines written out.
    RunStep([] { Done(); });
    RunStep([] { MoveCrashFilesImpl(); });
    RunStep([] { Tamb::EndAllocTracking(); });
    // The pointer is loaded once, so the test and the call use the same hook.
    if (void (*fnRelease)() = g_fnRootRelease.load(std::memory_order_acquire))
        RunStep([fnRelease] { fnRelease(); });

    // 5. and 6. End the process; the exit code tells that it crashed.
    g_crashLock.clear(std::memory_order_release);
    Plat::TerminateProcess(Plat::kCrashExitCode);
}

void WriteMiniDump(const CrashRecord* pRecord)
{
    // Without a record or a dump path nothing is written, and the guarded step in WriteCrashReport
    // counts that as a success.
    const char* pszPath = GetDumpPath();
    if (!pRecord || !pszPath || !*pszPath)
        return;
    Plat::WriteMiniDump(pszPath, *pRecord, g_szCrashComment, g_uSteamBuildNumber.load());
}

void WriteCrashReport(const CrashRecord* pRecord)
{
    // Stands in for a null record so that the fields below can be read without tests.
    // WriteMiniDump still gets the original pointer and can tell that there was no fault.
    static const CrashRecord s_empty;
    const CrashRecord& r = pRecord ? *pRecord : s_empty;
    const Plat::FaultRegisters& x = r.regs;

    // 1. and 2.
    CRASH_LOG("\r\n");
    CRASH_LOG("\r\n");
    CRASH_LOG("\r\n =================[ CRASH ]=================");
    CRASH_LOG("\r\n");
    CRASH_LOG("Writing minidump (if there's no 'Minidump Done' below, it crashed)\r\n");
    if (!RunStep([&] { WriteMiniDump(pRecord); }))
        CRASH_LOG("\t\tMinidump Crashed\r\n");
    CRASH_LOG("\t\tMinidump Done\r\n");

    // 3.
    CRASH_LOG("Parsing map file (if there's no 'ParseMap Done' below, it crashed)\r\n");
    bool bMap = false;
    // The executable's load address can change from run to run, and the bias is what relates the
    // map file's addresses to those of this run. bMap then decides whether symbols are looked up
    // further down.
    if (!RunStep([&] { bMap = ParseMapFile(Plat::GetExecutableLoadBias()); })) {
        bMap = false;
        CRASH_LOG("\t\tParseMap Crashed\r\n");
    }
    CRASH_LOG("\t\tParseMap Done\r\n");

    // 4. and 5.
    CRASH_LOG("--------------------------------------------------------------\r\n");
    CRASH_LOG("-- Exception Information\r\n");
    CRASH_LOG("--\r\n");
    CRASH_LOG("\r\n");
    char szModule[256];
    ModuleNameOf(r.uAddress, szModule, sizeof szModule);
    CRASH_LOG("Thread:        \t%d \"%s\"\r\n", (int)r.uThreadId, GetThreadName(0));
    CRASH_LOG("Module:        \t%s\r\n", szModule);
    CRASH_LOG("Address:       \t%08x:%016llx\r\n", x.cs, (unsigned long long)r.uAddress);

    // 6.
    char szFunction[128];
    // Tells two causes apart: a map file path is set but gave no symbols, or no path was set at
    // all.
    const char* pszNoMap = (g_pMapFileLocation && *g_pMapFileLocation)
                               ? "COULDN'T FIND OR PARSE MAP FILE"
                               : "MAP FILE PATH (g_pMapFileLocation) NOT INITIALIZED";
    // Cleared first, so that a name left from before cannot choose the folder for this crash.
    g_szCrashFunctionName[0] = 0;
    if (bMap) {
        if (const TAddress* pSymbol = FindSymbol(r.uAddress)) {
            ReadableName(pSymbol->m_szName, szFunction, sizeof szFunction);
            SymbolName(pSymbol);
        } else {
            snprintf(szFunction, sizeof szFunction, "Unknown");
        }
        CRASH_LOG("Function:      \t%s\r\n", szFunction);
    } else {
        CRASH_LOG("Function:      \t%s\r\n", pszNoMap);
    }

    // 7.
    CRASH_LOG("Error:         \t%s\r\n", GetFaultName(r.uCode));
    CRASH_LOG("Remarks:       \t");
    if (r.uCode == Plat::kFaultAccessViolation && r.uNumParams > 1)
        CRASH_LOG("%s location %016llx\r\n", r.aParams[0] ? "Write to" : "Read from",
                  (unsigned long long)r.aParams[1]);
    else
        CRASH_LOG("none\r\n");
    CRASH_LOG("Signal:        \t%d, code %d\r\n", r.nSignal, r.nSigCode);

    // 8.
    {
        char szScopes[4096];
        GetScopeText(szScopes);
        CRASH_LOG("Scope:\t%s\n", szScopes);
        GetAllScopesText(szScopes, sizeof szScopes);
        CRASH_LOG("All thread scopes:\n%s\n", szScopes);
    }

    // 9.
    CRASH_LOG("Registers:\r\n");
    CRASH_LOG("RAX=%016llx CS=%08x RIP=%016llx EFLAGS=%08x\r\n", (unsigned long long)x.rax, x.cs,
              (unsigned long long)x.rip, (unsigned)x.eflags);
    CRASH_LOG("RBX=%016llx SS=%08x RSP=%016llx RBP=%016llx\r\n", (unsigned long long)x.rbx, x.ss,
              (unsigned long long)x.rsp, (unsigned long long)x.rbp);
    CRASH_LOG("RCX=%016llx DS=%08x RSI=%016llx FS=%04x\r\n", (unsigned long long)x.rcx, x.ds,
              (unsigned long long)x.rsi, x.fs);
    CRASH_LOG("RDX=%016llx ES=%08x RDI=%016llx GS=%04x\r\n", (unsigned long long)x.rdx, x.es,
              (unsigned long long)x.rdi, x.gs);
    CRASH_LOG("R8=%016llx  R9=%016llx  R10=%016llx R11=%016llx\r\n", (unsigned long long)x.r8,
              (unsigned long long)x.r9, (unsigned long long)x.r10, (unsigned long long)x.r11);
    CRASH_LOG("R12=%016llx R13=%016llx R14=%016llx R15=%016llx\r\n", (unsigned long long)x.r12,
              (unsigned long long)x.r13, (unsigned long long)x.r14, (unsigned long long)x.r15);
    CRASH_LOG("\r\n");

    // 10. The stack from the stack pointer, and the code addresses found on it.
    const bool bStackOk = RunStep([&] {
        const uint64_t uStart = x.rsp;
        // The dump runs upwards from the stack pointer, towards the older frames, for 1,024 bytes.
        // When the stack's top is nearer, with 40 bytes left for example, the range ends there and
        // gives lines of 16, 16 and 8 bytes.
        uint64_t uEnd = uStart + 1024;
        if (r.uStackHigh && uEnd > r.uStackHigh && uStart < r.uStackHigh)
            uEnd = r.uStackHigh;
        CRASH_LOG("Stack:\r\n");
        for (uint64_t uLine = uStart; uLine < uEnd; uLine += 16) {
            uint8_t p[16];
            const size_t n = (size_t)(uEnd - uLine < 16 ? uEnd - uLine : 16);
            for (size_t i = 0; i < n; ++i)
                p[i] = PeekByte(uLine + i);
            char szLine[160];
            int at = snprintf(szLine, sizeof szLine, "%llx: ", (unsigned long long)uLine);
            for (size_t i = 0; i < n; ++i)
                at += snprintf(szLine + at, sizeof szLine - at, "%02x ", p[i]);
            // Keeps the text column aligned. A full line has used 48 columns and gets 1 blank; a
            // line of 8 bytes has used 24 and gets 25.
            at += snprintf(szLine + at, sizeof szLine - at, "%*s", (int)(49 - 3 * n), "");
            // Control characters become dots, so a zero byte cannot end the line early and a
            // newline cannot split it. The address takes at most 18 characters, the hex part 49
            // and the text 16, so 83 of the 160 are used.
            for (size_t i = 0; i < n; ++i)
                szLine[at++] = p[i] < 32 ? '.' : (char)p[i];
            snprintf(szLine + at, sizeof szLine - at, "\r\n");
            CRASH_LOG("%s", szLine);
        }
        CRASH_LOG("\r\n\r\n");
        CRASH_LOG("Calls:\r\n");
        char szText[128];
        if (bMap) {
            // The faulting address comes from the record rather than from the stack, so the scan
            // below would not list it as the place of the fault.
            SymbolText(r.uAddress, szText);
            CRASH_LOG("%s --> exception fired here.\r\n", szText);
            const uint64_t uWordsEnd = uEnd & ~3ull;
            for (uint64_t a = uStart; a + 8 <= uWordsEnd; a += 8) {
                // Each word that falls inside a known symbol is taken as a possible return
                // address. This needs no frame pointers, but the list can also hold leftovers of
                // finished calls and stored function pointers.
                const uint64_t uWord = PeekWord(a);
                const TAddress* pSymbol = FindSymbol(uWord);
                if (pSymbol && FormatSymbol(uWord, pSymbol, szText))
                    CRASH_LOG("%s\r\n", szText);
            }
        } else {
            CRASH_LOG("%s\r\n", pszNoMap);
        }
    });
    if (!bStackOk)
        CRASH_LOG("Error dumping stack!!!\r\n");

    // 11.
    CRASH_LOG("\r\n");
    CRASH_LOG("Modules:\r\n");
    ModuleLogState modules{0};
    if (Plat::EnumModules(LogModule, &modules) < 0)
        CRASH_LOG("Error enumerating process modules!!!\r\n");

    // 12.
    if (!RunStep([] {
            Plat::CriticalSection& cs = GossipLock();
            const bool bLocked = cs.TryEnter(); // the faulting thread may hold it
            const std::deque<std::string>& list = Gossips();
            CRASH_LOG("Last %u Gossips:\n", (unsigned)list.size());
            for (const std::string& s : list)
                CRASH_LOG("%s\n", s.c_str());
            CRASH_LOG("\n");
            // Only a lock that TryEnter really took may be given back.
            if (bLocked)
                cs.Leave();
        }))
        CRASH_LOG("\t\tGossips print crashed\r\n\r\n");

    // 13.
    Tamb::MemoryStatus mem;
    Tamb::GetMemoryStatus(mem);
    // Shifting by 20 bits divides by 1,048,576, so 3,221,225,472 bytes print as 3072 MB.
    CRASH_LOG("\r\nAvailable memory:");
    CRASH_LOG("\tphysical: %u MB", (unsigned)(mem.uAvailPhys >> 20));
    CRASH_LOG("\tvirtual:  %u MB", (unsigned)(mem.uAvailVirtual >> 20));
    CRASH_LOG("\tpagefile: %u MB", (unsigned)(mem.uAvailPageFile >> 20));
    CRASH_LOG("\r\nProcess memory usage:  %d MB", (int)(Tamb::GetProcessPrivateBytes() >> 20));
    CRASH_LOG("Process avg CPU usage: %d %%", Tamb::GetCurrentProcessCpuUsage());

    // 14.
    FreeSymbols();
}

// The sanitizers are switched off here so that the write causes a real fault for the crash guard
// instead of a sanitizer report.
__attribute__((no_sanitize("address", "undefined"), noinline)) void Crash()
{
    PushThreadScope("Debug::Crash");
    // Both the pointer and its target are volatile, so the compiler cannot work out that null is
    // written and remove or change the write.
    volatile int* volatile p = nullptr;
    *p = 0;
    __builtin_trap(); // not reached: the write faults
}

void AddGossip(const char* pszText, size_t uLength)
{
    if (!pszText)
        return;
    // Held over both the removal and the append, so that threads adding at the same time cannot
    // push the list past its limit.
    Plat::CritSecLock lock(GossipLock());
    std::deque<std::string>& list = Gossips();
    if (list.size() >= kMaxGossips)
        list.pop_front();
    list.emplace_back(pszText, uLength);
}

void SetSteamCrashBuildNumber(uint32_t uBuildNumber)
{
    g_uSteamBuildNumber.store(uBuildNumber);
}

uint32_t GetSteamCrashBuildNumber()
{
    return g_uSteamBuildNumber.load();
}

void InstallPureCallHandler()
{
    g_bPureCallHandler.store(true);
}

} // namespace Debug

// Calls of pure virtual functions: a requested crash once the log is set up, the usual abort before.
extern "C" void __cxa_pure_virtual()
{
    if (Debug::g_bPureCallHandler.load())
        Debug::Crash();
    // Plain write needs neither the log nor stdio to be set up, which matters for a call made
    // during early start-up.
    static const char szText[] = "pure virtual method called\n";
    (void)!write(2, szText, sizeof szText - 1);
    abort();
}
