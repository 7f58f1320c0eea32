// A fault inside a worker task ends the process through the crash handler: the report names the
// worker's scopes and is followed by the task queues' crash line.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Adds to out the files below dir whose names end in szExt, going down into subdirectories. A
// directory that cannot be opened adds nothing, and an entry that cannot be examined is passed
// over.
void FindFiles(const std::string& dir, const char* szExt, std::vector<std::string>& out)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d))
    {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            FindFiles(path, szExt, out);
        else if (path.size() > strlen(szExt) && path.compare(path.size() - strlen(szExt), std::string::npos, szExt) == 0)
            out.push_back(path);
    }
    closedir(d);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Serves nftw: remove takes files and empty directories alike, and a result other than 0 would
// stop the walk.
int RemoveEntry(const char* p, const struct stat*, int, struct FTW*) { return remove(p); }

} // namespace

TEST(TaskCrash, FaultInWorkerTaskWritesReportThenTaskQueueLine)
{
    // A writable array, because mkdtemp puts the real name over the X's in place.
    char szFolder[] = "/tmp/taskcrash-XXXXXX";
    ASSERT_NE(mkdtemp(szFolder), nullptr);
    const std::string out = std::string(szFolder) + "/child.out";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order matters: output goes to the file first, then errors are made a duplicate of it.
    // Sharing one file offset, the two streams do not overwrite each other.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(TASKCRASH_CHILD), szFolder, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, TASKCRASH_CHILD, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);

    // The child must exit by itself; death by a signal would mean that the fault went past the
    // handler.
    ASSERT_TRUE(WIFEXITED(status)) << ReadFile(out);
    EXPECT_NE(WEXITSTATUS(status), 0);
    // The child returns 3 only when its wait for the task comes back.
    EXPECT_NE(WEXITSTATUS(status), 3) << "the wait for the faulting task returned";

    std::vector<std::string> reports;
    FindFiles(std::string(szFolder) + "/crashes", ".crash", reports);
    ASSERT_EQ(reports.size(), 1u) << ReadFile(out);
    const std::string report = ReadFile(reports[0]);

    const size_t nCrash = report.find("=================[ CRASH ]=================");
    const size_t nTaskLine = report.find("\nTask queue crash!\n");
    ASSERT_NE(nCrash, std::string::npos) << report;
    ASSERT_NE(nTaskLine, std::string::npos) << report;
    EXPECT_LT(nCrash, nTaskLine) << "the worker's callback runs after the report";
    EXPECT_NE(report.find("Scope:\tCPU Task :: Debug::Crash\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\"CPU Task\""), std::string::npos) << "the crashing thread's name";

    // After a failure the folder stays for inspection. FTW_DEPTH visits a directory after its
    // contents, so it is empty when removed, and FTW_PHYS keeps the walk from following links out
    // of the folder.
    if (!::testing::Test::HasFailure())
        nftw(szFolder, &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}
