// Program entry: the main thread ("Render"), the command line, the single-instance marker, then
// the application under the crash guard.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Tamb/base/crCrash.h"
#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbThread.h"
#include "Tamb/base/tbTime.h"
#include "ostraApp.h"
#include "platform/crash/plFault.h"
#include "platform/signal/plQuitSignals.h"

namespace {

// A second instance only notices the first; it starts all the same. The lock file lives in the
// user's runtime folder and is never waited for.
int TakeInstanceMarker()
{
    const char* szRuntime = std::getenv("XDG_RUNTIME_DIR");
    std::string sPath = (szRuntime && *szRuntime == '/') ? szRuntime : "/tmp";
    sPath += "/OstraMutex";
    const int fd = open(sPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        close(fd);
        return -1;
    }
    return fd; // held for the life of the process
}

// A file the run writes for the user ("-shot=FILE") is named relative to the folder ostra was
// started in, not to the data folder it moves to: such a relative name is made absolute first.
std::vector<std::string> KeepUserPaths(int argc, char** argv, const std::string& sStart)
{
    static const char szShot[] = "-shot=";
    std::vector<std::string> aArgs(argv, argv + argc);
    for (std::string& s : aArgs)
        if (!sStart.empty() && s.rfind(szShot, 0) == 0 && s.size() > sizeof szShot - 1 && s[sizeof szShot - 1] != '/')
            s = szShot + sStart + "/" + s.substr(sizeof szShot - 1);
    return aArgs;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread or SDL starts: the signals that end a program are ours.
    Kesh::TakeOverQuitSignals();
    // Started from anywhere, the game reads its data where a shortcut would have started it;
    // the start-up report logs the folder ("Current folder:").
    char szCwd[4096];
    const std::string sStart = getcwd(szCwd, sizeof szCwd) ? szCwd : "";
    const std::string sData = Tamb::FindDataFolder(sStart.c_str(), Tamb::GetExecDir(), "Packs/Lua.opk", KESH_INSTALLED_DATA);
    const bool bMoved = !sData.empty() && sData != sStart;
    if (bMoved && chdir(sData.c_str()) != 0)
        perror(sData.c_str());
    // The first entry of the scope stack also names the thread.
    const int nPrevScopes = Debug::PushThreadScope("Render");
    const std::vector<std::string> aArgs = KeepUserPaths(argc, argv, bMoved ? sStart : std::string());
    std::vector<const char*> aArgv;
    for (const std::string& a : aArgs)
        aArgv.push_back(a.c_str());
    Tamb::SetAppCommandLine(int(aArgv.size()), aArgv.data());
    Tamb::InitTimers();
    Tamb::SplitCommandLine();
    Kesh::g_uMainThreadId = Tamb::GetCurrentThreadId();
    TakeInstanceMarker();

    if (Plat::IsDebuggerAttached())
        OstraAppMain();
    else
        Debug::RunGuarded(&OstraAppMain);

    const int nExit = Kesh::GetAppExitCode();
    delete Kesh::g_pApp;
    Kesh::g_pApp = nullptr;
    Tamb::FreeCommandLine();
    Plat::QuitSignalsDone();
    if (nPrevScopes >= 0)
        Debug::SetThreadScopeCount(nPrevScopes);
    return nExit;
}
