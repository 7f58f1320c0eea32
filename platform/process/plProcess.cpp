/*
 * Starts child processes and, when asked to wait, carries their input and output until they end.
 * RunProcess prepares pipes, spawn actions and attributes, spawns, then closes its copies of the
 * child's pipe ends before one poll loop feeds, drains and watches for the exit. Pipe ends are set
 * to -1 when closed, and that value is how the loop knows a stream is finished. Without waiting, a
 * detached thread collects the exit status instead. SplitArgs and CreateInputFile produce an
 * argument vector and an input descriptor that a caller can pass in.
 */
#include "platform/process/plProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace Plat {

// One pass with two flags: bQuoted makes blanks ordinary text, bHave says an argument has begun
// even if it is still empty. So a "" b gives three arguments, while a run of blanks gives none. A
// backslash is an ordinary character, and an unclosed quote runs to the end of the text. Null
// gives an empty list.
std::vector<std::string> SplitArgs(const char* szCommandLine)
{
    std::vector<std::string> args;
    std::string cur;
    bool bQuoted = false;
    bool bHave = false;
    for (const char* p = szCommandLine ? szCommandLine : ""; *p; ++p)
    {
        const char c = *p;
        if (c == '"')
        {
            bQuoted = !bQuoted;
            bHave = true;
        }
        else if ((c == ' ' || c == '\t') && !bQuoted)
        {
            if (bHave)
                args.push_back(std::move(cur));
            // A moved-from string has unspecified content, so it is cleared before the next
            // argument is gathered.
            cur.clear();
            bHave = false;
        }
        else
        {
            cur += c;
            bHave = true;
        }
    }
    if (bHave)
        args.push_back(std::move(cur));
    return args;
}

namespace {

// Writes to a child that closed its input must fail with EPIPE, not end the engine.
void IgnoreSigPipe()
{
    static std::once_flag s_Once;
    std::call_once(s_Once, [] { signal(SIGPIPE, SIG_IGN); });
}

// Marks the descriptor as closed, so a second call does nothing instead of closing a number that
// may since have been given to another file.
void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Owns both ends; whatever is still open is closed on every way out of RunProcess. Close-on-exec
// keeps children started meanwhile by other threads from holding an end open, which would delay
// end-of-file.
struct Pipe
{
    int r = -1;
    int w = -1;
    ~Pipe()
    {
        CloseFd(r);
        CloseFd(w);
    }
    bool Open() { return pipe2(&r, O_CLOEXEC) == 0; }
};

void SetNonBlocking(int fd)
{
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Reads what the pipe holds now; closes it at its end.
void Drain(int& fd, std::string& out)
{
    // Needs a non-blocking descriptor: the loop ends only at end-of-file, at an error or when the
    // pipe is empty for now (EAGAIN). On a blocking one it would stall the poll loop.
    char buf[65536];
    while (fd >= 0)
    {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            out.append(buf, size_t(n));
        else if (n == 0)
            CloseFd(fd);
        else if (errno == EINTR)
            continue;
        else
        {
            if (errno != EAGAIN)
                CloseFd(fd);
            return;
        }
    }
}

// Follows the shell's convention: a child killed by signal 9 gives 128 + 9 = 137.
int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

int WaitFor(int pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return 1;
    return ExitCodeOf(status);
}

} // namespace

int CreateInputFile(const void* pData, size_t nSize)
{
    const char* szTmp = getenv("TMPDIR");
    const std::string dir = szTmp && *szTmp ? szTmp : "/tmp";
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        // File systems without unnamed files: a private name, removed at once.
        std::string tmpl = dir + "/.kesh-inXXXXXX";
        fd = mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        unlink(tmpl.c_str());
    }
    const char* p = static_cast<const char*>(pData);
    while (nSize)
    {
        // A write may take only part of the bytes, so the loop advances by what was accepted.
        const ssize_t n = write(fd, p, nSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // close may change errno, which the caller is to read, so it is kept across the call.
            const int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        p += n;
        nSize -= size_t(n);
    }
    // A descriptor duplicated into a child shares this file offset; without the rewind the child
    // would start reading at the end.
    if (lseek(fd, 0, SEEK_SET) != 0)
    {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool RunProcess(const std::vector<std::string>& argv, const ProcessOptions& opts, ProcessResult& res)
{
    res = ProcessResult();
    if (argv.empty() || argv[0].empty())
    {
        res.nError = ENOENT;
        return false;
    }
    IgnoreSigPipe();
    // Capturing and feeding both need the poll loop, so they are off when not waiting. A
    // descriptor given for standard input wins over input bytes.
    const bool bCapture = opts.bCapture && opts.bWait;
    const bool bFeed = opts.bFeedInput && opts.bWait && opts.nStdinFd < 0;

    Pipe in, out, err;
    if ((bFeed && !in.Open()) || (bCapture && (!out.Open() || !err.Open())))
    {
        res.nError = errno ? errno : EMFILE;
        return false;
    }

    posix_spawn_file_actions_t fa;
    // The child performs these actions in the order they are added. The pipe ends must be
    // duplicated onto 0 to 2 before everything from 3 up is closed. The folder change comes before
    // the exec, so a relative program path with a slash is looked up from szWorkDir.
    posix_spawn_file_actions_init(&fa);
    if (opts.nStdinFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, opts.nStdinFd, 0);
    else if (bFeed)
        posix_spawn_file_actions_adddup2(&fa, in.r, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (bCapture)
    {
        posix_spawn_file_actions_adddup2(&fa, out.w, 1);
        posix_spawn_file_actions_adddup2(&fa, err.w, 2);
    }
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (opts.szWorkDir && *opts.szWorkDir)
        posix_spawn_file_actions_addchdir_np(&fa, opts.szWorkDir);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
    // child. The empty mask keeps signals blocked in the calling thread from being blocked there
    // too.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    sigset_t def, mask;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setsigmask(&attr, &mask);
    if (opts.priority == ProcessPriority::Idle)
    {
        sched_param sp{};
        sp.sched_priority = 0;
        posix_spawnattr_setschedpolicy(&attr, SCHED_IDLE);
        posix_spawnattr_setschedparam(&attr, &sp);
        flags |= POSIX_SPAWN_SETSCHEDULER;
    }
    posix_spawnattr_setflags(&attr, flags);

    // The pointers borrow argv's strings, which outlive the spawn; exec needs the closing null.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    int rc = 0;
    if (opts.priority == ProcessPriority::BelowNormal)
    {
        // Niceness is per thread and a child starts with its spawning thread's: a helper thread
        // lowers its own, so the child runs below normal from its first instruction and ours
        // keeps its priority.
        std::thread([&] {
            setpriority(PRIO_PROCESS, id_t(gettid()), 10);
            rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
        }).join();
    }
    else
        rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself and does not report through errno.
    if (rc != 0)
    {
        res.nError = rc;
        return false;
    }
    res.nPid = pid;
    if (opts.priority == ProcessPriority::BelowNormal)
        setpriority(PRIO_PROCESS, id_t(pid), 10);

    // While we held out.w or err.w, reading would never reach end-of-file; while we held in.r,
    // writing would never fail with EPIPE.
    CloseFd(in.r);
    CloseFd(out.w);
    CloseFd(err.w);

    if (!opts.bWait)
    {
        // Nobody asks for its status: reap it when it ends so that it leaves no zombie.
        std::thread([pid] { WaitFor(pid); }).detach();
        return true;
    }

    const char* pIn = static_cast<const char*>(opts.pInput);
    size_t nLeft = bFeed ? opts.nInput : 0;
    // With no bytes to send, closing at once gives the child end-of-file instead of an endless
    // wait.
    if (bFeed && nLeft == 0)
        CloseFd(in.w);
    // A blocking write of a large input could hang both sides: we wait for the child to read while
    // it waits for us to empty its output.
    for (int* fd : {&in.w, &out.r, &err.r})
        if (*fd >= 0)
            SetNonBlocking(*fd);

    // A pidfd turns readable when the process ends, so poll can sleep without a timeout. If the
    // call fails, the loop wakes at least every 10 ms and asks waitpid instead.
    int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    bool bExited = false;
    int status = 0;
    while (!bExited)
    {
        // One slot each for input, output, error output and pidfd. Closed streams are left out,
        // and an index of -1 marks them for this round.
        pollfd fds[4];
        int n = 0;
        int iIn = -1, iOut = -1, iErr = -1, iPid = -1;
        if (in.w >= 0)
            fds[iIn = n++] = {in.w, POLLOUT, 0};
        if (out.r >= 0)
            fds[iOut = n++] = {out.r, POLLIN, 0};
        if (err.r >= 0)
            fds[iErr = n++] = {err.r, POLLIN, 0};
        if (pidfd >= 0)
            fds[iPid = n++] = {pidfd, POLLIN, 0};
        const int r = poll(fds, nfds_t(n), pidfd >= 0 ? -1 : 10);
        if (r < 0 && errno != EINTR)
            break;
        if (iOut >= 0 && fds[iOut].revents)
            Drain(out.r, res.sOut);
        if (iErr >= 0 && fds[iErr].revents)
            Drain(err.r, res.sErr);
        if (iIn >= 0 && fds[iIn].revents)
        {
            if (fds[iIn].revents & (POLLERR | POLLHUP))
                CloseFd(in.w);
            while (in.w >= 0 && nLeft)
            {
                const ssize_t w = write(in.w, pIn, nLeft);
                if (w > 0)
                {
                    pIn += w;
                    nLeft -= size_t(w);
                }
                else if (w < 0 && errno == EINTR)
                    continue;
                else
                {
                    // EAGAIN means the pipe is full: keep it open and go on at the next POLLOUT.
                    if (w == 0 || errno != EAGAIN)
                        CloseFd(in.w); // EPIPE: the child stopped reading
                    break;
                }
            }
            // Closing after the last byte is what tells the child its input is complete.
            if (nLeft == 0)
                CloseFd(in.w);
        }
        if (pidfd >= 0 ? (iPid >= 0 && fds[iPid].revents) : true)
        {
            const pid_t w = waitpid(pid, &status, WNOHANG);
            if (w == pid || (w < 0 && errno != EINTR))
                bExited = true;
        }
    }
    // What the child wrote before it ended is in the pipes; what a child of its own may still
    // write later is not waited for.
    Drain(out.r, res.sOut);
    Drain(err.r, res.sErr);
    CloseFd(pidfd);
    // If poll failed and ended the loop early, the child has not been collected yet, so this
    // blocks until it ends. True means only that the child ran; its own failure shows in
    // nExitCode.
    res.nExitCode = bExited ? ExitCodeOf(status) : WaitFor(pid);
    return true;
}

} // namespace Plat
