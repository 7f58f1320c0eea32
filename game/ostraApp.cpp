#include "ostraApp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "Kesh/collision/colSurfaces.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crCrash.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbOS.h"
#include "Vell/core/reEngine.h"
#include "Vell/script/reRendererBridge.h"
#include "edEditor.h"
#include "gameRegister.h"
#include "hex/hexCoords.h"

OstraApp* g_pOstraApp = nullptr;

namespace {

// Said once the log is open: the marker is taken before the application exists.
bool s_bOtherCopyRunning = false;

} // namespace

OstraApp::~OstraApp()
{
    if (g_pOstraApp == this)
        g_pOstraApp = nullptr;
}

void OstraApp::InitLua()
{
    lua_State* L = Kesh::g_pLuaState;
    // The game's tables exist before any engine library or start-up script runs.
    Kesh::RegisterHexGridFunctions(L);
    Kesh::RegisterSelectionShapeFunction(L);
    RegisterGameFunctions(L);
    Kesh::InitEngineLua();
}

bool CreateSingleInstanceMutex()
{
    const char* szRuntime = std::getenv("XDG_RUNTIME_DIR");
    std::string sPath = (szRuntime && *szRuntime == '/') ? szRuntime : "/tmp";
    sPath += "/OstraMutex";
    const int fd = open(sPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        close(fd);
        s_bOtherCopyRunning = true;
        return true;
    }
    return false; // held for the life of the process
}

void OstraAppMain()
{
    void* p = Tamb::EnsureDefaultAllocator()->Alloc(sizeof(OstraApp));
    g_pOstraApp = p ? new (p) OstraApp() : nullptr;
    if (!g_pOstraApp)
    {
        // No log file is open yet: the channel's echo puts the line on standard error.
        KESH_LOG(g_LogDebug, "Could not create the application");
        Kesh::SetAppExitCode(1);
        return;
    }
    Tamb::SetAppName(szOstraAppName);
    // The engine starts the renderer through its interface; this program's is Vell's.
    Vell::InstallRenderer();
    // The engine reaches the map editor only through what is installed here.
    EDIT::InstallEditorLinks();
    g_pOstraApp->SetupPaths();
    if (s_bOtherCopyRunning)
        KESH_LOG(g_LogDebug, "OstraMutex: another copy of the game is running; starting all the same");
    Kesh::g_pApp = g_pOstraApp;
    OstraApp* pApp = g_pOstraApp;
    Debug::RunGuardedCall([pApp] { pApp->RunMain(); });
}

void DestroyOstraApp()
{
    if (!g_pOstraApp)
        return;
    // The engine's destructor ends the services of the application that ran (and clears the
    // engine's pointer). Allocated through the global allocator, which the global delete
    // returns it to.
    delete g_pOstraApp;
    g_pOstraApp = nullptr;
}
