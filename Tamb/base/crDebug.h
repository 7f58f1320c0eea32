// The debug log: named channels, one buffered log file per run, time lines, debugger copies,
// and timing hooks.
#pragma once

#include <cstddef>
#include <cstdint>

// A category of log messages. Channels are constant-initialised globals, so they can be used
// from any static constructor. Every channel is enabled; the flags only decide (bit 2) whether
// its lines are also copied to the debugger output.
struct LogChannel
{
    enum : uint32_t { flagDebuggerCopy = 4 };

    // For the channels defined by the base library, chained at compile time.
    constexpr LogChannel(const char* szName, uint32_t uFlags, LogChannel* pNext)
        : m_pOnceSet(nullptr), m_uFlags(uFlags), m_bEnabled(1), m_szName(szName), m_pNext(pNext) {}
    // For channels defined elsewhere: puts itself at the head of the channel list.
    LogChannel(const char* szName, uint32_t uFlags);
    LogChannel(const LogChannel&) = delete;
    LogChannel& operator=(const LogChannel&) = delete;

    void* m_pOnceSet;      // hashes of the lines LogOnce wrote here (created on first use)
    uint32_t m_uFlags;
    uint8_t m_bEnabled;
    const char* m_szName;
    LogChannel* m_pNext;
};

// The channels of the system.
extern LogChannel g_LogDebug;              // "Debug": nearly every line
extern LogChannel g_LogSystem;             // "System"
extern LogChannel g_LogAssert;             // "Assert"
extern LogChannel g_LogMemDbgAlloc;        // "memDbgAlloc"
extern LogChannel g_LogMemProtectionAlloc; // "memProtectionAlloc"
extern LogChannel g_LogAllocStats;         // "AllocStats"
extern LogChannel g_LogFsPool;             // "fsPool"
extern LogChannel g_LogConsoleInput;       // "ConsoleInput"
extern LogChannel g_LogConsole;            // "Console"
extern LogChannel g_LogClasses;            // "Classes"
extern LogChannel g_LogHandle;             // "Handle"
extern LogChannel g_LogCore;               // "Core"
extern LogChannel g_LogGO;                 // "GO"
extern LogChannel g_LogSetStateDbg;        // "SetStateDbg"
extern LogChannel g_LogKeshEntity;         // "Kesh_Entity"
extern LogChannel g_LogEntityLoad;         // "EntityLoad"
extern LogChannel g_LogRealm;              // "realm"
extern LogChannel g_LogLuaGO;              // "LuaGO"
extern LogChannel g_LogRender;             // "render"
extern LogChannel g_LogGameRenderObjectDbg;// "GameRenderObjectDbg"
extern LogChannel g_LogVellRObj;           // "VellRObj"
extern LogChannel g_LogVellAnim;           // "VellAnim"
extern LogChannel g_LogVellAnimRObj;       // "VellAnimRObj"
extern LogChannel g_LogVellMesh;           // "VellMesh"
extern LogChannel g_LogVellMeshPersist;    // "VellMeshPersist"
extern LogChannel g_LogVellShader;         // "Vell_Shader"
extern LogChannel g_LogDbgDTMCat;          // "dbgDTMCat"

// Call sites test the channel before formatting anything.
#define KESH_LOG(channel, ...)                                                                     \
    do {                                                                                           \
        if ((channel).m_bEnabled)                                                                  \
            ::Debug::Log((channel), __VA_ARGS__);                                                  \
    } while (0)
#define KESH_LOG_ONCE(channel, ...)                                                                \
    do {                                                                                           \
        if ((channel).m_bEnabled)                                                                  \
            ::Debug::LogOnce((channel), __VA_ARGS__);                                              \
    } while (0)

namespace Debug {

// Longest formatted line (without its NUL); longer texts are cut.
inline constexpr size_t nMaxLineChars = 2047;
// Size of the in-memory line buffer.
inline constexpr size_t nLogBufferSize = 65536;

void Log(LogChannel& channel, const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
void LogOnce(LogChannel& channel, const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
// Writes a ready text unchanged (no newline added); nothing for an empty text; with bOnce, only
// when the channel has not had it yet.
void LogText(LogChannel& channel, const char* szText, bool bOnce);
// The writer behind the three above: debugger copy (when asked and switched on), then the
// thread's time line when the millisecond moved, then the text into the buffer.
void WriteLogLine(const char* szText, bool bEcho);

// Writes the buffer to the file; returns the bytes written.
size_t FlushLog();
// FlushLog, and when anything was written asks the system to put the file on disk.
size_t FlushLogToDisk();

// Opens the log: log folder, crash folder and dump path (each at most 1,023 characters).
void Init(const char* szLogFolder, const char* szCrashFolder, const char* szDumpPath);
// Writes the closing lines and closes the log file.
void Done();
bool IsLogOpen();

// The log file's full name (empty while none was opened this run).
const char* GetLogFileName();
const char* GetLogFolder();
const char* GetCrashFolder();
const char* GetDumpPath();
void SetCrashFolder(const char* szCrashFolder);
// The executable's base name, as used in the log file name.
const char* GetExeBaseName();

// Called by Debug::Init right after the log file was created, to write the start-up report
// (system information). Null: no report.
using StartupReportFn = void (*)();
void SetStartupReport(StartupReportFn pfn);

// The engine variable "config.OutputDebugString" (default on): debugger copies on or off.
void SetOutputDebugString(bool bOn);
bool GetOutputDebugString();

// While set, log lines get no time lines in front: the crash report stays one block of text.
void SetTimeLinesSuppressed(bool bSuppressed);

// Verbose mode (on at start; developer mode keeps it on): failure details of start-up are
// logged only while it is set.
extern bool g_bVerbose;

// The one slot for the application's critical-error handler (kind, module path, offset). The
// application fills it at start and clears it in its destructor.
using CriticalErrorFn = void (*)(const char* szKind, const char* szModulePath, uint32_t uOffset);
extern CriticalErrorFn CriticalErrorHook;

// Where debugger copies go; the default writes to standard error. Null restores the default.
using DebugOutputFn = void (*)(const char* szText);
void SetDebugOutput(DebugOutputFn pfn);
void OutputDebugText(const char* szText);

// The millisecond clock behind the time lines: milliseconds since program start. Tests drive it;
// null restores the real clock.
using ElapsedMsFn = uint64_t (*)();
void SetElapsedMsSource(ElapsedMsFn pfn);

// Timing hooks: total time of a named piece of code, nested uses counted once.
struct TimingHook
{
    explicit constexpr TimingHook(const char* szName) : m_szName(szName) {}
    TimingHook(const TimingHook&) = delete;
    TimingHook& operator=(const TimingHook&) = delete;

    void Enter();
    void Leave();

    uint32_t m_uTotal = 0;   // in 10-microsecond units
    uint32_t m_uCalls = 0;
    const char* m_szName;
    TimingHook* m_pNext = nullptr;
    int32_t m_nDepth = 0;
    uint32_t m_uStart = 0;
    bool m_bLinked = false;
};

class TimingScope
{
public:
    explicit TimingScope(TimingHook& hook) : m_Hook(hook) { hook.Enter(); }
    ~TimingScope() { m_Hook.Leave(); }
    TimingScope(const TimingScope&) = delete;
    TimingScope& operator=(const TimingScope&) = delete;

private:
    TimingHook& m_Hook;
};

// The hook of that name, or null when it has never been used.
TimingHook* FindTimingHook(const char* szName);
// "%s: %0.5f ms in %d calls, %0.5f per call\n", or "Hook '%s' not found!\n"; returns the length.
int FormatTimingHook(const char* szName, char* pOut, size_t nOutSize);

} // namespace Debug
