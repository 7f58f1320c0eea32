/*
 * Serves the script calls that end or restart the process, write a log line and wait for a
 * rendered frame; the asset and folder calls pass their request on to GetAppServices(). l_quit
 * raises the quit request first and then picks an action from the table behind s_pActions, which
 * SetQuitActions swaps. l_RenderFrame gives up the game lock while it polls the renderer's frame
 * counter and takes it back at the same depth.
 */
#include "Kesh/api/apiApp.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "Kesh/api/apiRule.h"
#include "Kesh/api/apiAppServices.h"
#include "Kesh/session/sesRenderer.h"
#include "Kesh/input/inWindow.h"
#include "Kesh/script/luaError.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbThread.h"
#include "Tamb/fs/fsFileSystem.h"
#include "lua/lua.h"
#include "platform/process/plProcess.h"

namespace Kesh {

namespace {

bool StartProcess(const std::string& sProgram, const std::vector<std::string>& args)
{
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(sProgram);
    argv.insert(argv.end(), args.begin(), args.end());
    Plat::ProcessOptions opts;
    // This process goes on to quit by itself, so it must not wait for the new one.
    opts.bWait = false;
    Plat::ProcessResult result;
    return Plat::RunProcess(argv, opts, result);
}

// No static destructor runs beside the threads still alive.
[[noreturn]] void EndNow()
{
    // _exit runs no exit handlers and flushes no C streams, so the closing has to be done by hand
    // before it.
    Debug::Done();
    Tamb::EndAllocTracking();
    FS::Shutdown();
    _exit(255);
}

const QuitActions s_RealActions = {&StartProcess, &EndNow};
const QuitActions* s_pActions = &s_RealActions;

bool IsRestartWord(lua_State* L)
{
    size_t n = 0;
    const char* s = lua_tolstring(L, 1, &n);
    // The length is compared first, so a longer text that merely begins with the word does not
    // match.
    return s && n == 7 && std::memcmp(s, "restart", 7) == 0;
}

} // namespace

const QuitActions* SetQuitActions(const QuitActions* pActions)
{
    // Only the pointer is kept, so the table must stay alive until another one is set.
    const QuitActions* pBefore = s_pActions;
    s_pActions = pActions ? pActions : &s_RealActions;
    return pBefore;
}

int l_quit(lua_State* L)
{
    KESH_LOG(g_LogDebug, "\n\nStopping the game threads from the Lua side.\n\n");
    // Nothing of the keyboard's settings was changed on this platform: nothing to restore.
    Tamb::SetQuitRequest();
    if (lua_gettop(L) < 1)
        return 0;
    const int nType = lua_type(L, 1);
    // quit(0) and quit("") come in here too but are not the word, so they go on to pfnEndNow; only
    // nil and false behave like no argument.
    if (nType == LUA_TNUMBER || nType == LUA_TSTRING)
    {
        if (IsRestartWord(L))
        {
            const std::string sProgram = std::string(Tamb::GetExecDir()) + Tamb::GetExecName();
            KESH_LOG(g_LogDebug, "\n\nRestarting '%s' with params '%s'.\n\n", sProgram.c_str(),
                     Tamb::GetAppCommandLine());
            // A restart that cannot start is not reported: this process quits all the same.
            s_pActions->pfnStartProcess(sProgram, Tamb::GetAppArguments());
            return 0;
        }
    }
    else if (nType == LUA_TNIL || (nType == LUA_TBOOLEAN && !lua_toboolean(L, 1)))
        return 0;
    s_pActions->pfnEndNow();
    return 0;
}

int l_IsQuitInProcess(lua_State* L)
{
    lua_pushboolean(L, GetAppServices().IsQuitRequested());
    return 1;
}

int l_LoadBinAssets(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_LoadBinAssets");
    std::string sFolder;
    if (!c.Exactly(1) || !c.Text(1, sFolder))
        return c.Fail();
    GetAppServices().RequestBinAssetsLoad(sFolder.c_str());
    return 0;
}

int l_ForceReloadBinAssets(lua_State*)
{
    GetAppServices().ForceBinAssetsReload();
    return 0;
}

int l_AreBinAssetsLoading(lua_State* L)
{
    lua_pushboolean(L, GetAppServices().IsBinAssetsLoadRequested());
    return 1;
}

int l_SetupDirectories(lua_State*)
{
    GetAppServices().SetupUserFolders();
    return 0;
}

int l_DebugPrint(lua_State* L)
{
    if (lua_gettop(L) < 1)
        return 0;
    if (lua_type(L, 1) != LUA_TSTRING)
    {
        LuaReportError(L, "Kesh::l_DebugPrint", "", 1);
        return 0;
    }
    size_t n = 0;
    const char* sz = lua_tolstring(L, 1, &n);
    if (n == 0)
        return 0;
    std::string sLine(sz, n);
    if (sLine.back() != '\n')
        sLine += '\n';
    Debug::WriteLogLine(sLine.c_str(), (g_LogDebug.m_uFlags & 4) != 0);
    return 0;
}

int l_RenderFrame(lua_State*)
{
    IRenderer* pRenderer = GetRenderer();
    IAppServices& app = GetAppServices();
    // Only the main thread draws: it cannot wait for itself.
    if (!pRenderer || !pRenderer->IsStarted() || app.IsQuitRequested() ||
        Tamb::GetCurrentThreadId() == app.GetMainThreadId())
        return 0;
    // Read before the draw is forced: a frame finished right after that must already count as the
    // new one.
    const int32_t nFrame = pRenderer->GetFrameCount();
    pRenderer->SetForceDraw(true);
    const int nDepth = app.LeaveGameLock();
    // Any change of the counter ends the wait. A quit or a stopped renderer ends it too, since no
    // further frame may come then.
    while (pRenderer->GetFrameCount() == nFrame && !app.IsQuitRequested() && pRenderer->IsStarted())
        usleep(1000);
    app.ReenterGameLock(nDepth);
    return 0;
}

} // namespace Kesh
