// Runs crash_child as a child process and checks what a crash leaves behind: the exit code, the
// report moved into the crash folder, and the minidump beside it.
//
// Under AddressSanitizer the child keeps the sanitizer's default options (handle_segv=1): the crash
// handler installs its signal handlers when the first guard runs, after the sanitizer's, so ours are the
// ones that run; one test states handle_segv=1 explicitly to hold that.
#include "platform/crash/plFault.h"
#include "platform/crash/plMiniDump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct ChildResult {
    int nExitCode = -1;      // -1 when it did not exit normally
    int nSignal = 0;
    std::string folder;
    std::vector<std::string> crashFiles; // every file under <folder>/crashes, recursively

    ChildResult() = default;
    ChildResult(const ChildResult&) = delete;
    ChildResult(ChildResult&& o) noexcept
        : nExitCode(o.nExitCode), nSignal(o.nSignal), folder(std::move(o.folder)), crashFiles(std::move(o.crashFiles))
    {
        o.folder.clear();
    }
    // The child's folder goes away unless the test failed (then it is kept to look at).
    ~ChildResult()
    {
        if (folder.empty())
            return;
        if (::testing::Test::HasFailure())
            fprintf(stderr, "crash test files kept in %s\n", folder.c_str());
        else
            nftw(folder.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
                 FTW_DEPTH | FTW_PHYS);
    }
};

void ListFiles(const std::string& dir, std::vector<std::string>& out)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            ListFiles(path, out);
        else
            out.push_back(path);
    }
    closedir(d);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool EndsWith(const std::string& s, const char* pszEnd)
{
    const size_t n = strlen(pszEnd);
    return s.size() >= n && s.compare(s.size() - n, n, pszEnd) == 0;
}

ChildResult RunChild(const char* pszMode, const char* pszAsanOptions = nullptr)
{
    ChildResult r;
    char szTemplate[] = "/tmp/kesh-crash-XXXXXX";
    const char* pszDir = mkdtemp(szTemplate);
    if (!pszDir)
        return r;
    r.folder = pszDir;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!pszAsanOptions || strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            env.push_back(*e);
    if (pszAsanOptions)
        env.push_back(std::string("ASAN_OPTIONS=") + pszAsanOptions);
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string exe = CRASH_CHILD;
    std::string mode = pszMode;
    std::string folder = r.folder;
    char* argv[] = {exe.data(), mode.data(), folder.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = r.folder + "/child.out";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // The child runs in the temporary folder, away from its map file: it must find the map beside itself.
    const int nErr = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (nErr != 0)
        return r;
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        r.nExitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.nSignal = WTERMSIG(status);
    ListFiles(r.folder + "/crashes", r.crashFiles);
    return r;
}

std::string Only(const ChildResult& r, const char* pszExt)
{
    std::string found;
    int n = 0;
    for (const std::string& f : r.crashFiles)
        if (EndsWith(f, pszExt)) {
            found = f;
            ++n;
        }
    return n == 1 ? found : std::string();
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string ChildOutput(const ChildResult& r)
{
    return ReadFile(r.folder + "/child.out");
}

// "NAME=%016llx" from the report's register lines.
uint64_t Register(const std::string& report, const char* pszName)
{
    const std::regex re(std::string("(^|[ \\n])") + pszName + "=([0-9a-f]{16})");
    std::smatch m;
    if (!std::regex_search(report, m, re))
        return 0;
    return strtoull(m[2].str().c_str(), nullptr, 16);
}

TEST(CrashReport, WorkerFaultWritesReportDumpAndExitsNonZero)
{
    const ChildResult r = RunChild("worker");
    ASSERT_EQ(r.nSignal, 0) << ChildOutput(r);
    EXPECT_EQ(r.nExitCode, Plat::kCrashExitCode) << ChildOutput(r);

    // Log and dump moved into the folder named after the faulting function, as "<user>-<log name>".
    const std::string crashPath = Only(r, ".crash");
    const std::string dumpPath = Only(r, ".dmp");
    ASSERT_FALSE(crashPath.empty()) << ChildOutput(r);
    ASSERT_FALSE(dumpPath.empty());
    EXPECT_NE(crashPath.find("/crashes/FaultHere/"), std::string::npos) << crashPath;
    EXPECT_EQ(crashPath.substr(0, crashPath.size() - 6), dumpPath.substr(0, dumpPath.size() - 4));
    EXPECT_NE(crashPath.find("-crash_child-"), std::string::npos) << crashPath;

    const std::string report = ReadFile(crashPath);
    EXPECT_EQ(Count(report, "=================[ CRASH ]================="), 1);
    EXPECT_NE(report.find("\t\tMinidump Done"), std::string::npos);
    EXPECT_NE(report.find("\t\tParseMap Done"), std::string::npos);
    EXPECT_EQ(report.find("Crashed"), std::string::npos);
    EXPECT_NE(report.find("Module:        \tcrash_child\r\n"), std::string::npos);
    EXPECT_NE(report.find("Function:      \tCrashTest::FaultHere\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Error:         \tAccess violation\r\n"), std::string::npos);
    EXPECT_NE(report.find("Write to location 0000000000000000\r\n"), std::string::npos);
    EXPECT_NE(report.find("Scope:\tCrashWorker :: doing work\n"), std::string::npos);
    EXPECT_NE(report.find("Main\nCrashWorker :: doing work"), std::string::npos) << "all thread scopes, oldest first";

    std::smatch m;
    ASSERT_TRUE(std::regex_search(report, m, std::regex("Thread:        \t([0-9]+) \"CrashWorker\"\r\n")));
    const uint32_t uTid = (uint32_t)std::stoul(m[1].str());
    const uint64_t uRip = Register(report, "RIP");
    const uint64_t uRsp = Register(report, "RSP");
    EXPECT_NE(uRip, 0u);
    EXPECT_NE(uRsp, 0u);
    EXPECT_NE(report.find(" R15="), std::string::npos);

    // The calls: the faulting function first, then its callers found on the stack.
    const size_t uCalls = report.find("Calls:\r\n");
    ASSERT_NE(uCalls, std::string::npos);
    const std::string calls = report.substr(uCalls, report.find("Modules:\r\n") - uCalls);
    EXPECT_TRUE(std::regex_search(calls, std::regex("[0-9a-f]{16} CrashTest::FaultHere\\+0x[0-9a-f]{4} \\(crash_child\\) --> exception fired here\\.")))
        << calls;
    EXPECT_NE(calls.find(" CrashTest::Middle+0x"), std::string::npos) << calls;
    EXPECT_NE(calls.find(" CrashTest::WorkerBody+0x"), std::string::npos) << calls;
    // The stack dump: 16 bytes per line, starting at the stack pointer. The report goes through the
    // log, which puts a time line in front of a line written in a new millisecond.
    char szFirst[40];
    snprintf(szFirst, sizeof szFirst, "%llx: ", (unsigned long long)uRsp);
    EXPECT_TRUE(std::regex_search(report, std::regex(std::string("Stack:\r\n([^\n]* time [0-9:]+\n)?") + szFirst)))
        << report.substr(report.find("Stack:"), 200);

    EXPECT_TRUE(std::regex_search(report, std::regex("Modules:\r\n[^\r]*crash_child, loaded at 0x[0-9a-f]+, size [1-9][0-9]* bytes\r\n")))
        << report;
    EXPECT_TRUE(std::regex_search(report, std::regex("/libc\\.so\\.6, loaded at 0x[0-9a-f]+, size [1-9]")));

    // The 65th gossip dropped the first.
    EXPECT_NE(report.find("Last 64 Gossips:\ngossip 1\n"), std::string::npos);
    EXPECT_EQ(report.find("gossip 0\n"), std::string::npos);
    EXPECT_NE(report.find("gossip 64\n"), std::string::npos);
    EXPECT_NE(report.find("Process avg CPU usage: "), std::string::npos);

    // The callback ran after the report, then the log was closed.
    const size_t uCallback = report.find("\nTask queue crash!\n");
    const size_t uDone = report.find("*** Debug::Done()");
    ASSERT_NE(uCallback, std::string::npos);
    ASSERT_NE(uDone, std::string::npos);
    EXPECT_LT(report.find("Process avg CPU usage"), uCallback);
    EXPECT_LT(uCallback, uDone);

    // The dump reads back and agrees with the report.
    const std::string dump = ReadFile(dumpPath);
    Plat::MiniDump d;
    ASSERT_EQ(Plat::ReadMiniDump(dump.data(), dump.size(), d), nullptr);
    ASSERT_TRUE(d.bHasException);
    EXPECT_EQ(d.fault.uCode, Plat::kFaultAccessViolation);
    EXPECT_EQ(d.fault.uThreadId, uTid);
    EXPECT_EQ(d.fault.uAddress, uRip);
    EXPECT_EQ(d.fault.uNumParams, 2u);
    EXPECT_EQ(d.fault.aParams[0], 1u); // a write
    EXPECT_EQ(d.fault.aParams[1], 0u);
    EXPECT_EQ(d.uBuildNumber, 4711u);
    ASSERT_TRUE(d.bHasContext);
    EXPECT_EQ(d.uContextThreadId, uTid);
    EXPECT_EQ(d.regs.rip, uRip);
    EXPECT_EQ(d.regs.rsp, uRsp);
    ASSERT_EQ(d.memory.size(), 1u);
    EXPECT_EQ(d.memory[0].uStart, uRsp);
    EXPECT_GE(d.memory[0].bytes.size(), 1024u);
    bool bFaultedThread = false;
    for (const Plat::MiniDumpThread& t : d.threads)
        if (t.uThreadId == uTid && t.bFaulted)
            bFaultedThread = t.name == "CrashWorker";
    EXPECT_TRUE(bFaultedThread);
    EXPECT_GE(d.threads.size(), 2u);
    ASSERT_FALSE(d.modules.empty());
    EXPECT_TRUE(EndsWith(d.modules[0].path, "/crash_child"));
    EXPECT_FALSE(d.modules[0].buildId.empty());
    EXPECT_NE(d.comment.find("crash_child (CrashWorker)"), std::string::npos) << d.comment;
    EXPECT_NE(d.comment.find("Access violation write to 0000000000000000"), std::string::npos) << d.comment;
}

TEST(CrashReport, TwoThreadsFaultingAtOnceGiveOneReport)
{
    const ChildResult r = RunChild("twins");
    ASSERT_EQ(r.nSignal, 0) << ChildOutput(r);
    EXPECT_EQ(r.nExitCode, Plat::kCrashExitCode) << ChildOutput(r);
    const std::string crashPath = Only(r, ".crash");
    ASSERT_FALSE(crashPath.empty()) << r.crashFiles.size() << " files";
    EXPECT_FALSE(Only(r, ".dmp").empty());
    const std::string report = ReadFile(crashPath);
    EXPECT_EQ(Count(report, "[ CRASH ]"), 1);
    EXPECT_EQ(Count(report, "Task queue crash!"), 1);
    EXPECT_EQ(Count(report, "*** Debug::Done()"), 1);
    EXPECT_NE(report.find("Thread:        \t"), std::string::npos);
    EXPECT_NE(report.find("\"Twin\"\r\n"), std::string::npos);
}

TEST(CrashReport, WithoutMapFileFunctionAndCallsSaySo)
{
    const ChildResult r = RunChild("nomap");
    EXPECT_EQ(r.nExitCode, Plat::kCrashExitCode) << ChildOutput(r);
    // Without a function name the files land in the crash folder itself.
    const std::string crashPath = Only(r, ".crash");
    ASSERT_FALSE(crashPath.empty());
    EXPECT_EQ(crashPath.rfind('/'), r.folder.size() + strlen("/crashes"));
    const std::string report = ReadFile(crashPath);
    EXPECT_NE(report.find("Function:      \tCOULDN'T FIND OR PARSE MAP FILE\r\n"), std::string::npos);
    EXPECT_NE(report.find("Calls:\r\nCOULDN'T FIND OR PARSE MAP FILE\r\n"), std::string::npos);
}

// The fault names for other kinds of fault; each ends the process the same way.
TEST(CrashReport, FaultKindsAreNamed)
{
    struct Case {
        const char* pszMode;
        const char* pszError;
        const char* pszFolder; // sub-folder named after the function, or "" for the crash folder
    };
    const Case cases[] = {
        {"divide", "Integer divide by zero", "/crashes/DivideHere/"},
        {"abort", "Unknown exception", ""},
        {"requested", "Access violation", "/crashes/Crash/"},
        {"overflow", "Stack overflow", "/crashes/Recurse/"},
        {"purecall", "Access violation", "/crashes/Crash/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszMode);
        const ChildResult r = RunChild(c.pszMode);
        EXPECT_EQ(r.nExitCode, Plat::kCrashExitCode) << ChildOutput(r);
        const std::string crashPath = Only(r, ".crash");
        ASSERT_FALSE(crashPath.empty()) << ChildOutput(r);
        if (*c.pszFolder) {
            EXPECT_NE(crashPath.find(c.pszFolder), std::string::npos) << crashPath;
        }
        const std::string report = ReadFile(crashPath);
        EXPECT_NE(report.find(std::string("Error:         \t") + c.pszError + "\r\n"), std::string::npos)
            << report.substr(0, 3000);
        if (std::string(c.pszMode) == "requested" || std::string(c.pszMode) == "purecall") {
            EXPECT_NE(report.find("Scope:\tMain :: Debug::Crash\n"), std::string::npos);
        }
    }
}

TEST(CrashReport, OurHandlerWinsOverTheSanitizers)
{
    // The sanitizer's own SEGV handling switched on explicitly: the crash report must still be ours.
    const ChildResult r = RunChild("worker", "handle_segv=1:handle_sigbus=1:handle_sigfpe=1:handle_abort=1:detect_leaks=1");
    EXPECT_EQ(r.nExitCode, Plat::kCrashExitCode) << ChildOutput(r);
    EXPECT_FALSE(Only(r, ".crash").empty());
    EXPECT_EQ(ChildOutput(r).find("AddressSanitizer:DEADLYSIGNAL"), std::string::npos) << ChildOutput(r);
}

TEST(AssertDialog, AbortEndsTheProcessWithNonZeroExitCodeAndNoReport)
{
    const ChildResult r = RunChild("assert-abort");
    EXPECT_EQ(r.nSignal, 0);
    EXPECT_NE(r.nExitCode, 0);
    EXPECT_EQ(r.nExitCode, 3);
    EXPECT_TRUE(r.crashFiles.empty());
}

} // namespace
