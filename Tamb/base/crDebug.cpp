/*
 * Writes the program's log. Text given to a channel is formatted or taken as it is, copied to the
 * debug output if the channel asks for it, and put into a buffer that reaches the file when it
 * fills up or is flushed. Init chooses the folder, removes old logs, creates a file with a name of
 * its own and writes the opening lines; Done writes the closing lines and closes the file. Outside
 * that span lines go no further than the debug output. One lock guards the buffer, the file, the
 * channel list, the sets of lines already shown and the list of timing hooks, which add up the
 * time spent in named pieces of code.
 */
#include "base/crDebug.h"

#include "base/crCrash.h"
#include "base/crMapFile.h"
#include "base/tbSysInfo.h"
#include "base/tbThread.h"
#include "base/tbTime.h"
#include "base/tbXXHash.h"
#include "platform/crash/plModules.h"
#include "platform/thread/plSync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <set>
#include <string>
#include <vector>

// The channel list is chained at compile time (the newest at the head), so every channel is
// usable before any constructor has run.
LogChannel g_LogDebug{"Debug", 0x5, nullptr};
// Each entry names the one before it. A channel added here must continue the chain, or the
// channels behind the gap drop out of the list.
LogChannel g_LogSystem{"System", 0x5, &g_LogDebug};
LogChannel g_LogAssert{"Assert", 0x5, &g_LogSystem};
LogChannel g_LogMemDbgAlloc{"memDbgAlloc", 0x5, &g_LogAssert};
LogChannel g_LogMemProtectionAlloc{"memProtectionAlloc", 0x5, &g_LogMemDbgAlloc};
LogChannel g_LogAllocStats{"AllocStats", 0x5, &g_LogMemProtectionAlloc};
LogChannel g_LogFsPool{"fsPool", 0x5, &g_LogAllocStats};
LogChannel g_LogConsoleInput{"ConsoleInput", 0x5, &g_LogFsPool};
LogChannel g_LogConsole{"Console", 0x5, &g_LogConsoleInput};
LogChannel g_LogClasses{"Classes", 0x1, &g_LogConsole};
LogChannel g_LogHandle{"Handle", 0x1, &g_LogClasses};
LogChannel g_LogCore{"Core", 0x1, &g_LogHandle};
LogChannel g_LogGO{"GO", 0xFFFFFFF, &g_LogCore};
LogChannel g_LogSetStateDbg{"SetStateDbg", 0xFFFFFFF, &g_LogGO};
LogChannel g_LogKeshEntity{"Kesh_Entity", 0xFFFFFFF, &g_LogSetStateDbg};
LogChannel g_LogEntityLoad{"EntityLoad", 0xFFFFFFF, &g_LogKeshEntity};
LogChannel g_LogRealm{"realm", 0x5, &g_LogEntityLoad};
LogChannel g_LogLuaGO{"LuaGO", 0x3, &g_LogRealm};
LogChannel g_LogRender{"render", 0x5, &g_LogLuaGO};
LogChannel g_LogGameRenderObjectDbg{"GameRenderObjectDbg", 0xFFFFFFF, &g_LogRender};
LogChannel g_LogVellRObj{"VellRObj", 0x5, &g_LogGameRenderObjectDbg};
LogChannel g_LogVellAnim{"VellAnim", 0xFFFFFFF, &g_LogVellRObj};
LogChannel g_LogVellAnimRObj{"VellAnimRObj", 0xFFFFFFF, &g_LogVellAnim};
LogChannel g_LogVellMesh{"VellMesh", 0xFFFFFFF, &g_LogVellAnimRObj};
LogChannel g_LogVellMeshPersist{"VellMeshPersist", 0xFFFFFFF, &g_LogVellMesh};
LogChannel g_LogVellShader{"Vell_Shader", 0x5, &g_LogVellMeshPersist};
LogChannel g_LogDbgDTMCat{"dbgDTMCat", 0x2, &g_LogVellShader};

namespace {

// Must name the last channel of the chain above. Channels constructed at run time put themselves
// in front of it.
LogChannel* s_pChannelHead = &g_LogDbgDTMCat;

// The log's lock guards the line buffer, the file, the time line and the channels' hash sets.
// It is never destroyed, so static destructors may still log.
Plat::CriticalSection& LogLock()
{
    // Placement new into raw storage registers no destructor. The static pointer makes the
    // construction happen once, even when several threads get here first together.
    alignas(Plat::CriticalSection) static unsigned char s_Storage[sizeof(Plat::CriticalSection)];
    static Plat::CriticalSection* s_pLock = new (s_Storage) Plat::CriticalSection;
    return *s_pLock;
}

// hFile is -1 while no log is open, and the first nBuffered bytes of buffer are still to be
// written.
struct LogState
{
    char szLogFolder[1024];
    char szCrashFolder[1024];
    char szDumpPath[1024];
    char szLogFileName[1024];
    char szExeBaseName[256];
    int hFile = -1;
    size_t nBuffered = 0;
    // No run lasts this long, so the first line with text differs from it and gets a time line.
    uint64_t uLastTimeLine = ~0ull;
    char buffer[Debug::nLogBufferSize];
};
LogState s_Log;

std::atomic<bool> s_bOutputDebugString{true};
// A null hook here or in the next two means the built-in way: standard error, the time since
// start, and the standard start-up report.
std::atomic<Debug::DebugOutputFn> s_pfnDebugOutput{nullptr};
std::atomic<Debug::ElapsedMsFn> s_pfnElapsed{nullptr};
std::atomic<Debug::StartupReportFn> s_pfnStartupReport{nullptr};

std::atomic<int> s_nNextThreadNumber{0};
// -1 means that the thread has not yet written to an open log. Numbers are given on the first such
// line, so threads that do not log use up no indent.
thread_local int t_nThreadNumber = -1;

// Indent text n is n + 5 tabs: a suffix of one run of tabs.
constexpr int nIndentCount = 100;
const char s_szTabs[] =
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
    "\t\t\t\t";
static_assert(sizeof(s_szTabs) - 1 == nIndentCount + 4);

// n must be from 0 to 99. The run holds 104 tabs: n = 0 starts at offset 99 and leaves 5 of them,
// n = 99 starts at offset 0 and leaves all 104.
const char* IndentText(int n)
{
    return s_szTabs + (sizeof(s_szTabs) - 1) - static_cast<size_t>(n + 5);
}

uint64_t ElapsedMs()
{
    Debug::ElapsedMsFn pfn = s_pfnElapsed.load(std::memory_order_relaxed);
    return pfn ? pfn() : Tamb::GetMsSinceStart();
}

// Writes everything; returns the bytes written (fewer on an error).
size_t WriteAll(int fd, const char* p, size_t n)
{
    size_t nDone = 0;
    while (nDone < n)
    {
        // write may take only part of the data, so the loop goes on from where it stopped. EINTR
        // means that a signal came before anything was written, and the call is repeated.
        ssize_t w = ::write(fd, p + nDone, n - nDone);
        if (w < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (w == 0)
            break;
        nDone += static_cast<size_t>(w);
    }
    return nDone;
}

// Under the lock. Written bytes leave the buffer; what could not be written stays.
size_t FlushLocked()
{
    // WriteLogLine takes the result 0 as a sign that no room can be made and gives up its line.
    if (s_Log.hFile < 0 || s_Log.nBuffered == 0)
        return 0;
    size_t nWritten = WriteAll(s_Log.hFile, s_Log.buffer, s_Log.nBuffered);
    // After a partial write the rest moves to the front: with 1,000 bytes buffered and 600
    // written, 400 stay at offset 0. The two ranges may overlap, hence memmove.
    if (nWritten > 0 && nWritten < s_Log.nBuffered)
        std::memmove(s_Log.buffer, s_Log.buffer + nWritten, s_Log.nBuffered - nWritten);
    s_Log.nBuffered -= nWritten;
    return nWritten;
}

// Formats a log line: cut at 2,047 characters and always ending in a newline.
size_t FormatLine(char (&buf)[Debug::nMaxLineChars + 1], const char* szFormat, va_list args)
{
    // vsnprintf returns the length that the whole text would have had, so it is capped to what the
    // buffer holds. A formatting error gives an empty text, which becomes a bare newline.
    int n = std::vsnprintf(buf, sizeof(buf), szFormat, args);
    size_t len = n < 0 ? 0 : std::min(static_cast<size_t>(n), Debug::nMaxLineChars);
    buf[len] = 0;
    if (len == 0 || buf[len - 1] != '\n')
    {
        // A full buffer has no room for one more character, so the last one gives way: a text of
        // 3,000 characters ends up as 2,046 and the newline.
        if (len == Debug::nMaxLineChars)
            buf[len - 1] = '\n';
        else
        {
            buf[len++] = '\n';
            buf[len] = 0;
        }
    }
    return len;
}

// True when the line's hash is new on the channel (and records it).
bool MarkOnce(LogChannel& channel, const char* pText, size_t nLen)
{
    // The finished text is hashed, not the format, so the same format with other values counts as
    // a new line. Two texts that share a 32-bit hash count as one. Hashing comes before the lock
    // to keep the locked part short.
    uint32_t uHash = Tamb::XXHash32(pText, nLen);
    Plat::CritSecLock lock(LogLock());
    auto* pSet = static_cast<std::set<uint32_t>*>(channel.m_pOnceSet);
    if (!pSet)
    {
        pSet = new (std::nothrow) std::set<uint32_t>;
        // Without memory for the set the line counts as new, so it may be repeated but is not
        // lost.
        if (!pSet)
            return true;
        channel.m_pOnceSet = pSet;
    }
    return pSet->insert(uHash).second;
}

template <size_t N>
void CopyText(char (&dst)[N], const char* src)
{
    // A null source gives an empty text, and a longer one is cut to N - 1 characters.
    size_t n = src ? std::min(std::strlen(src), N - 1) : 0;
    std::memcpy(dst, src ? src : "", n);
    dst[n] = 0;
}

void CopyPath(char (&dst)[1024], const char* src)
{
    CopyText(dst, src);
}

} // namespace

LogChannel::LogChannel(const char* szName, uint32_t uFlags)
    : m_pOnceSet(nullptr), m_uFlags(uFlags), m_bEnabled(1), m_szName(szName), m_pNext(nullptr)
{
    // The lock is built on first use, so a channel that is a global in another file can link
    // itself here during static construction.
    Plat::CritSecLock lock(LogLock());
    m_pNext = s_pChannelHead;
    s_pChannelHead = this;
}

namespace Debug {

bool g_bVerbose = true;

namespace {
std::atomic<bool> s_bNoTimeLines{false};
}

void SetTimeLinesSuppressed(bool bSuppressed)
{
    // Relaxed order is enough, since no other data depends on this flag.
    s_bNoTimeLines.store(bSuppressed, std::memory_order_relaxed);
}
CriticalErrorFn CriticalErrorHook = nullptr;

void SetOutputDebugString(bool bOn) { s_bOutputDebugString.store(bOn); }
bool GetOutputDebugString() { return s_bOutputDebugString.load(); }
void SetDebugOutput(DebugOutputFn pfn) { s_pfnDebugOutput.store(pfn); }
void SetElapsedMsSource(ElapsedMsFn pfn) { s_pfnElapsed.store(pfn); }
void SetStartupReport(StartupReportFn pfn) { s_pfnStartupReport.store(pfn); }

void OutputDebugText(const char* szText)
{
    if (!szText)
        return;
    if (DebugOutputFn pfn = s_pfnDebugOutput.load())
        pfn(szText);
    else
        std::fputs(szText, stderr);
}

void WriteLogLine(const char* szText, bool bEcho)
{
    if (!szText)
        return;
    // Done before the lock is taken and before the file is checked, so the text is shown even
    // without an open log and a slow output hook does not hold up other threads.
    if (bEcho && s_bOutputDebugString.load(std::memory_order_relaxed))
        OutputDebugText(szText);

    Plat::CritSecLock lock(LogLock());
    if (s_Log.hFile < 0)
        return;

    if (t_nThreadNumber < 0)
    {
        int n = s_nNextThreadNumber.fetch_add(1);
        // There are 100 indent texts, so threads after the first 100 share the first one.
        t_nThreadNumber = n < nIndentCount ? n : 0;
    }

    size_t nText = std::strlen(szText);
    char timeLine[256];
    size_t nTime = 0;
    // A bare newline gets no time line. Lines logged within the same millisecond share one, even
    // when they come from different threads.
    if (nText > 1 && !s_bNoTimeLines.load(std::memory_order_relaxed))
    {
        uint64_t uElapsed = ElapsedMs();
        if (uElapsed != s_Log.uLastTimeLine)
        {
            // 3,725,042 ms print as 1:02:05:042.
            int n = std::snprintf(timeLine, sizeof(timeLine), "%s%s time %d:%02d:%02d:%03d\n",
                                  IndentText(t_nThreadNumber), GetThreadName(0),
                                  static_cast<int>(uElapsed / 3600000), static_cast<int>(uElapsed / 60000 % 60),
                                  static_cast<int>(uElapsed / 1000 % 60), static_cast<int>(uElapsed % 1000));
            nTime = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof(timeLine) - 1);
            s_Log.uLastTimeLine = uElapsed;
        }
    }

    // The time line and its text are counted together, so a flush does not come between them. A
    // flush may write only part of the buffer, so the space is checked again after each one.
    while (nTime + s_Log.nBuffered + nText >= nLogBufferSize)
    {
        if (s_Log.nBuffered == 0)
        {
            // Too big for the buffer even when empty (a long ready text): write it straight
            // through rather than lose it.
            WriteAll(s_Log.hFile, timeLine, nTime);
            WriteAll(s_Log.hFile, szText, nText);
            return;
        }
        if (FlushLocked() == 0)
            return; // the file takes nothing: the line is dropped
    }
    std::memcpy(s_Log.buffer + s_Log.nBuffered, timeLine, nTime);
    s_Log.nBuffered += nTime;
    std::memcpy(s_Log.buffer + s_Log.nBuffered, szText, nText);
    s_Log.nBuffered += nText;
}

void Log(LogChannel& channel, const char* szFormat, ...)
{
    // Formatting into the stack needs no heap memory, which the crash report relies on when the
    // heap may be damaged.
    char buf[nMaxLineChars + 1];
    va_list args;
    va_start(args, szFormat);
    FormatLine(buf, szFormat, args);
    va_end(args);
    // The flag decides only about the copy to the debug output; the file gets the line either way.
    WriteLogLine(buf, (channel.m_uFlags & LogChannel::flagDebuggerCopy) != 0);
}

void LogOnce(LogChannel& channel, const char* szFormat, ...)
{
    char buf[nMaxLineChars + 1];
    va_list args;
    va_start(args, szFormat);
    size_t nLen = FormatLine(buf, szFormat, args);
    va_end(args);
    // The line is recorded even while no log is open, so one first given before Init does not
    // appear in the file later.
    if (!MarkOnce(channel, buf, nLen))
        return;
    WriteLogLine(buf, (channel.m_uFlags & LogChannel::flagDebuggerCopy) != 0);
}

// Takes finished text as it is: percent signs have no meaning, nothing is cut at the line limit
// and no newline is added.
void LogText(LogChannel& channel, const char* szText, bool bOnce)
{
    if (!szText || !*szText)
        return;
    if (bOnce && !MarkOnce(channel, szText, std::strlen(szText)))
        return;
    WriteLogLine(szText, (channel.m_uFlags & LogChannel::flagDebuggerCopy) != 0);
}

size_t FlushLog()
{
    Plat::CritSecLock lock(LogLock());
    return FlushLocked();
}

size_t FlushLogToDisk()
{
    Plat::CritSecLock lock(LogLock());
    size_t n = FlushLocked();
    // Written bytes survive the end of the process, but only fsync carries them through a system
    // crash or power cut. It is slow and is therefore left out when this call wrote nothing.
    if (n > 0 && s_Log.hFile >= 0)
        ::fsync(s_Log.hFile);
    return n;
}

bool IsLogOpen()
{
    Plat::CritSecLock lock(LogLock());
    return s_Log.hFile >= 0;
}

// These return the state's own buffers, which the next Init overwrites. Done leaves them filled,
// and the crash handling needs that to find the files once the log is closed.
const char* GetLogFileName() { return s_Log.szLogFileName; }
const char* GetLogFolder() { return s_Log.szLogFolder; }
const char* GetCrashFolder() { return s_Log.szCrashFolder; }
const char* GetDumpPath() { return s_Log.szDumpPath; }
const char* GetExeBaseName() { return s_Log.szExeBaseName; }

void SetCrashFolder(const char* szCrashFolder)
{
    Plat::CritSecLock lock(LogLock());
    // A null or empty folder sends the crash files to the log folder instead.
    CopyPath(s_Log.szCrashFolder, szCrashFolder);
}

namespace {

// mkdir -p; true when the folder exists afterwards.
bool CreateFolder(const char* szPath)
{
    std::string path(szPath);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    // An empty path or one made only of slashes means the current folder or the root, and there is
    // nothing to create.
    if (path.empty())
        return true;
    // "/var/log/game" makes "/var", "/var/log" and "/var/log/game" in turn. Starting at 1 steps
    // over the leading slash.
    for (size_t i = 1; i <= path.size(); ++i)
    {
        if (i == path.size() || path[i] == '/')
        {
            std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    // mkdir also reports EEXIST for a plain file of that name, so the type is checked at the end.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creation time where the file system records one, else the modification time.
int64_t FileCreationTimeNs(const std::string& path)
{
    struct statx stx;
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) == 0)
    {
        // stx_mask tells which of the requested times the file system really filled in.
        const statx_timestamp& t = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
        return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    }
    // A file whose time cannot be read sorts as the oldest and is pruned first.
    return 0;
}

void PruneLogs(const char* szFolder, size_t nKeep)
{
    DIR* pDir = ::opendir(szFolder);
    if (!pDir)
        return;
    struct Entry
    {
        int64_t nTime;
        std::string path;
    };
    std::vector<Entry> logs;
    while (dirent* pEnt = ::readdir(pDir))
    {
        size_t n = std::strlen(pEnt->d_name);
        // The length test comes first, because a shorter name would put the comparison before the
        // start of the text.
        if (n < 4 || std::strcmp(pEnt->d_name + n - 4, ".log") != 0)
            continue;
        // The name is appended directly, so szFolder must end in a slash; Init adds one before it
        // calls.
        std::string path = std::string(szFolder) + pEnt->d_name;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A braced list is evaluated from left to right, so the time is read from path before path
        // is moved away.
        logs.push_back({FileCreationTimeNs(path), std::move(path)});
    }
    ::closedir(pDir);
    if (logs.size() <= nKeep)
        return;
    // Newest first; files with equal times are ordered by path, so the choice does not depend on
    // the order of the directory.
    std::sort(logs.begin(), logs.end(), [](const Entry& a, const Entry& b) {
        return a.nTime != b.nTime ? a.nTime > b.nTime : a.path > b.path;
    });
    // With 23 logs and nKeep at 20, the entries 20, 21 and 22 are deleted. The log of this run is
    // created afterwards and comes on top.
    for (size_t i = nKeep; i < logs.size(); ++i)
        ::unlink(logs[i].path.c_str());
}

} // namespace

void Init(const char* szLogFolder, const char* szCrashFolder, const char* szDumpPath)
{
    InstallPureCallHandler();
    {
        Plat::CritSecLock lock(LogLock());
        if (s_Log.hFile >= 0)
        {
            // A repeated Init finishes the earlier log first, since the buffered lines belong in
            // that file.
            FlushLocked();
            ::close(s_Log.hFile);
            s_Log.hFile = -1;
        }
        CopyPath(s_Log.szLogFolder, szLogFolder);
        CopyPath(s_Log.szCrashFolder, szCrashFolder);
        CopyPath(s_Log.szDumpPath, szDumpPath);
        s_Log.szLogFileName[0] = 0;
        s_Log.nBuffered = 0;
        s_Log.uLastTimeLine = ~0ull;

        // 2. The log folder, else the same under the temporary folder, else no log this run.
        if (!CreateFolder(s_Log.szLogFolder))
        {
            const char* szTmp = std::getenv("TMPDIR");
            if (!szTmp || !*szTmp)
                szTmp = "/tmp";
            std::string tmpFolder(szTmp);
            if (tmpFolder.back() != '/')
                tmpFolder += '/';
            // The leading slash is dropped to avoid a double one: "/var/log/game" becomes
            // "/tmp/var/log/game".
            tmpFolder += s_Log.szLogFolder[0] == '/' ? s_Log.szLogFolder + 1 : s_Log.szLogFolder;
            // A path that does not fit would be cut and name a different folder, so the run goes
            // without a log file instead.
            if (tmpFolder.size() >= sizeof(s_Log.szLogFolder) || !CreateFolder(tmpFolder.c_str()))
                return;
            CopyPath(s_Log.szLogFolder, tmpFolder.c_str());
        }
        size_t nFolder = std::strlen(s_Log.szLogFolder);
        if (nFolder && s_Log.szLogFolder[nFolder - 1] != '/' && nFolder + 1 < sizeof(s_Log.szLogFolder))
        {
            s_Log.szLogFolder[nFolder] = '/';
            s_Log.szLogFolder[nFolder + 1] = 0;
        }

        // 3. Only the 20 newest logs stay.
        PruneLogs(s_Log.szLogFolder, 20);

        // 4. Executable name and its link stamp: on Linux the executable file's modification
        // time, which the linker sets when it writes the file.
        char exePath[1024] = {};
        // readlink writes no terminator; asking for one byte less than the buffer leaves room to
        // add it.
        ssize_t nExe = ::readlink("/proc/self/exe", exePath, sizeof(exePath) - 1);
        if (nExe > 0)
            exePath[nExe] = 0;
        else
            std::snprintf(exePath, sizeof(exePath), "unknown");
        const char* szBase = std::strrchr(exePath, '/');
        CopyText(s_Log.szExeBaseName, szBase ? szBase + 1 : exePath);
        SetMapFileFromExecutable(exePath);
        uint32_t uLinkStamp = 0;
        struct stat stExe;
        if (::stat(exePath, &stExe) == 0)
            uLinkStamp = static_cast<uint32_t>(stExe.st_mtime);

        // 5. Name from the executable, the local start time and the link stamp; unique.
        time_t now = ::time(nullptr);
        struct tm lt;
        ::localtime_r(&now, &lt);
        char stamp[64];
        // tm_year counts from 1900 and tm_mon from 0, hence the additions.
        std::snprintf(stamp, sizeof(stamp), "-%d%02d%02d-%02d.%02d.%02d-%08x", lt.tm_year + 1900, lt.tm_mon + 1,
                      lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, uLinkStamp);
        std::string base = std::string(s_Log.szLogFolder) + s_Log.szExeBaseName + stamp;
        std::string name = base + ".log";
        // 6. Create it; O_EXCL so that a name taken meanwhile moves on to the next suffix.
        int fd = -1;
        // The name must also fit into szLogFileName, because the crash handling later finds the
        // file by that copy. Errors other than a name already taken end the loop, since another
        // suffix would not help.
        for (unsigned u = 1; u < 100000 && name.size() < sizeof(s_Log.szLogFileName); ++u)
        {
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0 || errno != EEXIST)
                break;
            name = base + "-" + std::to_string(u) + ".log";
        }
        if (fd < 0)
            return;
        s_Log.hFile = fd;
        CopyPath(s_Log.szLogFileName, name.c_str());
    }

    // 7. The start-up report, then the opening lines.
    if (StartupReportFn pfn = s_pfnStartupReport.load())
        pfn();
    else
        WriteStartupReport(Plat::GetExecutablePath());
    // The block above has released the lock, so these lines take the normal path through
    // WriteLogLine.
    KESH_LOG(g_LogDebug, "*** Debug::Init()\r\n");
    KESH_LOG(g_LogDebug, "\r\n");
    KESH_LOG(g_LogDebug, "\r\n");
    // Puts the opening lines on the disk at once, so that a run that dies early still leaves them
    // behind.
    FlushLogToDisk();
}

void Done()
{
    KESH_LOG(g_LogDebug, "\r\n");
    KESH_LOG(g_LogDebug, "\r\n");
    KESH_LOG(g_LogDebug, "*** Debug::Done()\r\n");
    KESH_LOG(g_LogDebug, "Time (ms)\t%u\r\n", static_cast<unsigned>(ElapsedMs()));
    KESH_LOG(g_LogDebug, "\r\n");
    KESH_LOG(g_LogDebug, "\r\n");
    // Taken only after the closing lines, which lock for themselves. Once hFile is -1 a second
    // call writes nothing to the file.
    Plat::CritSecLock lock(LogLock());
    if (s_Log.hFile >= 0)
    {
        FlushLocked();
        ::close(s_Log.hFile);
        s_Log.hFile = -1;
    }
    // Bytes that the last flush could not write are given up, so they cannot turn up in a later
    // log.
    s_Log.nBuffered = 0;
}

// Timing hooks.
namespace {
TimingHook* s_pHookHead = nullptr;
}

void TimingHook::Enter()
{
    if (!m_bLinked)
    {
        Plat::CritSecLock lock(LogLock());
        if (!m_bLinked)
        {
            // The test was repeated under the lock because a hook linked twice could point to
            // itself, and a search of the list would then not end.
            m_pNext = s_pHookHead;
            s_pHookHead = this;
            m_bLinked = true;
        }
    }
    // Only the outermost Enter starts the clock, so recursive calls are not counted twice.
    if (m_nDepth++ == 0)
        m_uStart = Tamb::GetPreciseTicks(100000);
}

void TimingHook::Leave()
{
    // A Leave without an Enter is ignored; a negative depth would keep the next Enter from
    // starting the clock.
    if (m_nDepth <= 0)
        return;
    if (--m_nDepth == 0)
    {
        // Ticks are 1/100,000 of a second. An outer call of 10 ms with a nested one of 4 ms adds
        // 1,000 ticks and one call.
        m_uTotal += Tamb::GetPreciseTicks(100000) - m_uStart;
        ++m_uCalls;
    }
}

// Hooks are linked by their first Enter, so one that has not run yet is not found.
TimingHook* FindTimingHook(const char* szName)
{
    if (!szName)
        return nullptr;
    Plat::CritSecLock lock(LogLock());
    for (TimingHook* p = s_pHookHead; p; p = p->m_pNext)
        if (std::strcmp(p->m_szName, szName) == 0)
            return p;
    return nullptr;
}

int FormatTimingHook(const char* szName, char* pOut, size_t nOutSize)
{
    if (!pOut || !nOutSize)
        return 0;
    size_t nMax = std::min<size_t>(nOutSize, 200); // at most 199 characters
    int n;
    if (TimingHook* p = FindTimingHook(szName))
    {
        // 100 ticks make a millisecond: 1,234 ticks in 4 calls print as 12.34000 ms and 3.08500
        // per call. A hook still inside its first call has a count of 0, which the division below
        // avoids.
        double ms = p->m_uTotal / 100.0;
        n = std::snprintf(pOut, nMax, "%s: %0.5f ms in %d calls, %0.5f per call\n", p->m_szName, ms,
                          static_cast<int>(p->m_uCalls), p->m_uCalls ? ms / p->m_uCalls : 0.0);
    }
    else
        n = std::snprintf(pOut, nMax, "Hook '%s' not found!\n", szName ? szName : "");
    // snprintf reports the uncut length, so the result is limited to the characters really stored.
    return n < 0 ? 0 : static_cast<int>(std::min(static_cast<size_t>(n), nMax - 1));
}

} // namespace Debug
