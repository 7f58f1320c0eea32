// Child processes: started from an argument vector with posix_spawnp, never through a shell.
// The child gets only the three standard descriptors. While it runs, its output pipes are
// drained and its input is fed in one poll loop, so a child that fills a pipe never hangs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Plat {

// Splits a command-line text into arguments: blanks and tabs outside double quotes separate
// them; the quotes themselves are removed ("a b"c gives one argument a bc). An empty pair of
// quotes gives an empty argument.
std::vector<std::string> SplitArgs(const char* szCommandLine);

enum class ProcessPriority
{
    Default,
    Idle,        // SCHED_IDLE
    BelowNormal, // nice 10
};

struct ProcessOptions
{
    const char* szWorkDir = nullptr;   // null: the caller's folder
    ProcessPriority priority = ProcessPriority::Default;
    // Standard input: a descriptor handed to the child as it is (-1: none), else the input
    // bytes written through a pipe while the child runs, else /dev/null.
    int nStdinFd = -1;
    const void* pInput = nullptr;
    size_t nInput = 0;
    bool bFeedInput = false;
    // Capture standard output and error (needs bWait); otherwise the child shares ours.
    bool bCapture = false;
    // Wait for the end; a child that is not waited for is reaped in the background.
    bool bWait = true;
};

struct ProcessResult
{
    int nError = 0;        // errno of the failed step; 0 when the child ran
    int nPid = 0;
    int nExitCode = 0;     // exit status, or 128 + signal
    std::string sOut;
    std::string sErr;
};

// False with nError set when the child could not be started (ENOENT for a missing program).
bool RunProcess(const std::vector<std::string>& argv, const ProcessOptions& opts, ProcessResult& result);

// An unnamed temporary file in the temporary folder ($TMPDIR, else /tmp) holding the bytes,
// positioned at 0; nobody else can open it by name. -1 with errno set on failure.
int CreateInputFile(const void* pData, size_t nSize);

} // namespace Plat
