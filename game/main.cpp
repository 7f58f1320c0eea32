// Program entry: the main thread ("Render"), the command line, the single-instance marker, then
// the application under the crash guard.
#include <malloc.h>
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

const char szUsage[] =
    "Usage: ostra [OPTION]...\n"
    "Runs the Kesh engine on the game data it finds: Packs/Lua.opk in the current folder, else in\n"
    "the build folder it was built in, else in the installed tree (share/ostra beside bin/).\n"
    "\n"
    "Options the engine reads (words, compared ignoring case):\n"
    "  -safe              start in safe mode, unless a run that did not end cleanly left its marker\n"
    "  -nobinaryassets    make the materials from their sources, not from the binary libraries\n"
    "  -luamem N          accepted for older start-up lines; has no effect\n"
    "Options the sample start-up script reads:\n"
    "  -map=Sample        load the sample map and draw it\n"
    "  -rts               with -map=Sample, steer the view with the strategy camera over the\n"
    "                     houses: arrows and screen edges pan, the wheel zooms, the middle button\n"
    "                     turns; its pose is logged every second\n"
    "  -rts-save          with -rts, save the game 12 s in (rts.sav in the user folder) and quit\n"
    "  -rts-load          with -rts, load that save once the scene stands, then quit\n"
    "  -cam3p             with -map=Sample, the third-person camera follows the walking unit for\n"
    "                     4 s, then the fly camera takes the view for 4 s (W, A, S, D, Q, E fly,\n"
    "                     Ctrl faster), both logged, and the run ends\n"
    "  -fov               with -map=Sample, the field of view narrows from 90 to 60 degrees over\n"
    "                     2 s, logged (with -shot=FILE the narrowed view is written), then quit\n"
    "  -debugdraw         with -map=Sample, debug shapes round the scenery\n"
    "  -editor            with -map=Sample, the map editor: with -rts it raises the ground under a\n"
    "                     left drag, without it its object brushes place and delete crates\n"
    "  -editor=terrain    with -map=Sample, the editor's type, passability, stamp and smoothing\n"
    "                     brushes, one stroke each\n"
    "  -editor=gizmo      with -map=Sample, the move gizmo over the crate and the selection brush\n"
    "  -editor=rotate     with -map=Sample, the rotate and scale gizmos and single placement\n"
    "  -envtool           with -map=Sample, the environment cubemap tool writes EnvCapture*.dds\n"
    "                     and a thumbnail of the plain into the user folder\n"
    "  -sound             play the sample's sounds (Packs/Sounds.opk); with -map=Sample the first\n"
    "                     house hums\n"
    "  -net               two sockets of the run talk over 127.0.0.1, logged\n"
    "  -webtest=URL       request URL and log the answer\n"
    "  -video             play Movies/Sample.ivf in the interface, then write its frame 15 to\n"
    "                     SampleVideo.png in the user folder\n"
    "  -frames=N          quit after N rendered frames once the sample scenes are done\n"
    "  -shot=FILE         with -frames, first write the last frame to FILE (.png, .jpg or .tga;\n"
    "                     a relative FILE is taken from the folder ostra was started in)\n"
    "Options of this program:\n"
    "  --help, -h         show this text and exit\n"
    "  --version          show the build's version and exit\n"
    "\n"
    "Environment: KESH_NO_DIALOGS=1 keeps message boxes away, KESH_LOG_FRAME_PACING=1 logs each\n"
    "frame's timing, KESH_ALLOC_STATS=1 counts allocations by size (the scripts' SaveAllocStats\n"
    "writes the count), SDL_VIDEODRIVER=offscreen runs without a display. The log, user files and\n"
    "safe-mode marker go to $XDG_DATA_HOME/Ostra/ (~/.local/share/Ostra/).\n";

// --help and --version are answered before anything starts: no window, no log, no lock file.
bool AnswerInfoOption(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string s = argv[i];
        if (s == "--help" || s == "-h" || s == "-help")
        {
            std::fputs(szUsage, stdout);
            return true;
        }
        if (s == "--version" || s == "-version")
        {
            std::printf("ostra (Kesh engine) revision %s, %s build\n", KESH_BUILD_REVISION, KESH_BUILD_TYPE);
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerInfoOption(argc, argv))
        return 0;
#if defined(__GLIBC__)
    // glibc raises its mmap threshold to each large block freed (up to 32 MiB); blocks below it
    // then come from the heap, where freed pages stay until its top is free. With the driver's
    // and the loaders' large passing blocks that held 10 to 15 MiB of the sample's peak
    // (bench/sample_memory); a fixed threshold gives them back when they are freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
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
    // A second copy only notices the first (the log says so); it starts all the same.
    CreateSingleInstanceMutex();

    if (Plat::IsDebuggerAttached())
        OstraAppMain();
    else
        Debug::RunGuarded(&OstraAppMain);

    const int nExit = Kesh::GetAppExitCode();
    DestroyOstraApp();
    Tamb::FreeCommandLine();
    Plat::QuitSignalsDone();
    if (nPrevScopes >= 0)
        Debug::SetThreadScopeCount(nPrevScopes);
    return nExit;
}
