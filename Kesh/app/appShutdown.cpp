// Shutdown in a fixed order, the safe-mode marker and the critical-error box.
#include "app/appGameApp.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbPeriodic.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/base/tbXXHash.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/math/mathRandom.h"
#include "Tamb/input/padBridge.h"
#include "Tamb/sound/sndSoundLib.h"
#include "Kesh/session/sesRenderer.h"
#include "app/appEditor.h"
#include "script/luaGameLock.h"
#include "entities/entRegistry.h"
#include "input/inGameKeyboard.h"
#include "input/inXInput.h"
#include "input/luaLighting.h"
#include "input/inTerminal.h"
#include "input/luaTerminal.h"
#include "objects/objHandle.h"
#include "online/onKite.h"
#include "online/onSteam.h"
#include "objects/objListener.h"
#include "objects/objWorld.h"
#include "objects/objPool.h"
#include "input/inWindow.h"
#include "os/luaChangeMonitor.h"
#include "platform/signal/plQuitSignals.h"
#include "script/luaClasses.h"
#include "script/luaError.h"
#include "script/luaState.h"
#include "session/sesGameSession.h"
#include "session/sesRealm.h"
#include "vars/varCatalogue.h"
#include "vars/varEngineVar.h"

#include "lua/lua.h"

namespace Kesh {

// Takes the world down before the session and the views, because ShutdownWorld still works through
// g_pViews: it joins the game thread and frees the realm view, keyboard and Lua terminal held
// there.
void CGameApp::Shutdown()
{
    ShutdownWorld();
    delete g_pGameSession;
    g_pGameSession = nullptr;
    // The object world holds its own pointer to the views; it is cleared first so that it does not
    // dangle once they are deleted.
    GetObjectWorld().pViews = nullptr;
    delete g_pViews;
    g_pViews = nullptr;
}

// Raises g_bQuit, joins the game thread and lowers the flag again. With no views, or once
// m_bGameThreadRunning is 0, it returns at once, so a repeated call does nothing.
void CGameApp::StopGameThread()
{
    AppViewsLayout* pViews = g_pViews;
    if (!pViews || !pViews->m_bGameThreadRunning)
        return;
    g_bQuit = true;
    // The game thread's last scripts may still hand a realm to the renderer.
    if (g_bMainLoopEnded)
        TakeRendererHandOversUntilGameThreadEnds();
    Tamb::WaitThread(pViews->m_hGameThread);
    pViews->m_hGameThread = {};
    pViews->m_bGameThreadRunning = 0;
    g_bQuit = false;
}

// Joins the game thread first, so that what the scripts used can be freed. The renderer pointer is
// fetched once and kept: its scene is detached before the realm is deleted, and Release comes only
// after the realm view is gone.
void CGameApp::ShutdownWorld()
{
    StopGameThread();
    // No script runs any more: the rest of the shutdown takes the time it needs.
    Plat::EndQuitGrace();
    IRenderer* pRenderer = GetRenderer();
    if (pRenderer && pRenderer->IsStarted())
        pRenderer->SetScene(nullptr, nullptr);
    // The marker lives under "AppData", which goes with the file-system references: a clean
    // exit removes it here, not in the destructor.
    DeleteSafeModeMarker();
    ReleaseFileSystems();
    DeleteCurrentRealm();
    DestroySoundListener();
    Tamb::ShutdownSound();
    if (g_pViews)
    {
        delete g_pViews->m_pRealmView;
        g_pViews->m_pRealmView = nullptr;
    }
    if (pRenderer)
        pRenderer->Release();
    // Each target is removed from the terminal before it is deleted, otherwise the terminal would
    // keep a pointer to a freed object.
    if (g_pViews)
    {
        // No input is dispatched any more: the game thread has gone.
        if (g_pViews->m_pKeyboard)
            Tamb::Terminal::RemoveTarget(g_pViews->m_pKeyboard);
        delete g_pViews->m_pKeyboard;
        g_pViews->m_pKeyboard = nullptr;
        if (g_pViews->m_pLuaTerminal)
            Tamb::Terminal::RemoveTarget(g_pViews->m_pLuaTerminal);
        delete g_pViews->m_pLuaTerminal;
        g_pViews->m_pLuaTerminal = nullptr;
    }
    DestroyAppEditor();
    ClearEntities();
    ShutdownClasses();
    ObjectHandlePool::Destroy();
}

void ReleaseFileSystems()
{
    FS::ReleaseMountTargets();
}

namespace {

bool HasGlobalFunction(lua_State* L, const char* szName)
{
    const bool bFunction = lua_getglobal(L, szName) == LUA_TFUNCTION;
    lua_pop(L, 1);
    return bFunction;
}

} // namespace

// Tears down process-wide services with g_GameLock held to the end. Scripts get their last message
// while the Lua state is open, and Debug::Done comes last because earlier steps may still log.
CGameApp::~CGameApp()
{
    // Only the application that ran owns the process's services.
    if (g_pApp != this)
        return;
    g_pApp = nullptr;
    Tamb::CritSecLock lock(g_GameLock);
    // A start-up that failed before the scripts set up their messages has nobody to tell.
    if (g_pLuaState && HasGlobalFunction(g_pLuaState, "Msg"))
        LuaCallWithString(g_pLuaState, "Msg", "Autodone");
    DestroyChangeNotifications();
    // Script finalisers and the name statistics still log: the log closes after them.
    CloseLuaState();
    Debug::CriticalErrorHook = nullptr;
    Tamb::StopPeriodicTasks();
    if (Tamb::RefPtr<Tamb::CInputController> pController = Tamb::GetInputController())
        pController->Shutdown();
    // No thread of the pad library may outlive the process's services (nor run at exit).
    Tamb::ShutdownPadLibrary();
    ShutdownLightFX();
    // The record is given back through ObjectPool, so this has to precede ObjectPool::Destroy.
    if (g_pOtherDefaultRecord)
    {
        ObjectPool::FreeOther(g_pOtherDefaultRecord);
        g_pOtherDefaultRecord = nullptr;
    }
    if (ObjectPool::Exists())
        ObjectPool::Destroy();
    FS::Shutdown();
    DestroyEngineVarRegistry();
    StrID::Shutdown();
    ShutdownKite();
    ShutdownOnlineClient();
    DoneAsyncRandom();
    Debug::Done();
}

// ---- quitting from outside -----------------------------------------------------------------------

namespace {

const char* SignalName(int nSignal)
{
    switch (nSignal)
    {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

void OnQuitSignal(int nSignal)
{
    KESH_LOG(g_LogDebug, "%s received: quitting", SignalName(nSignal));
    Tamb::SetQuitRequest();
}

// Reports why the process ends without a shutdown. bSecond picks the reason: another signal while
// quitting, or a grace period of uGraceMs that ran out. No later step closes the log, so the line
// is flushed to disk here and repeated on stderr.
void OnForcedEnd(int nSignal, bool bSecond, uint32_t uGraceMs)
{
    char szLine[256];
    if (bSecond)
        snprintf(szLine, sizeof szLine, "%s received while quitting: ending the process without a shutdown (exit code %d)",
                 SignalName(nSignal), Plat::ForcedExitCode(nSignal));
    else
        snprintf(szLine, sizeof szLine,
                 "The game did not end within %u ms of %s: ending the process without a shutdown (exit code %d)",
                 uGraceMs, SignalName(nSignal), Plat::ForcedExitCode(nSignal));
    KESH_LOG(g_LogDebug, "%s", szLine);
    Debug::FlushLogToDisk();
    fprintf(stderr, "%s\n", szLine);
}

} // namespace

// Installs both hooks with a grace period of uQuitGraceMs; ShutdownWorld ends that period once the
// game thread is joined.
void TakeOverQuitSignals()
{
    Plat::QuitSignalHooks hooks;
    hooks.pfnRequestQuit = &OnQuitSignal;
    hooks.pfnBeforeForcedEnd = &OnForcedEnd;
    Plat::InstallQuitSignals(hooks, uQuitGraceMs);
}

// ---- safe mode -----------------------------------------------------------------------------------

void CheckSafeMode()
{
    if (Vars::Platform_developer.m_bValue)
        return;
    // The marker has to be looked up before CreateSafeModeMarker runs below, or the file just
    // created would be found. The inner block also releases the file-system lock before that
    // function takes its own.
    bool bExists = false;
    {
        FS::ScopedLock lock;
        if (FS::g_pRoot)
            bExists = FS::g_pRoot->Exists(szSafeModeMarker);
    }
    if (!bExists && Tamb::FindCommandLineWord("-safe") >= 0)
        Vars::config_IsSafeMode.Set(true);
    if (const char* e = CreateSafeModeMarker(); e && Debug::g_bVerbose)
    {
        char line[1024];
        snprintf(line, sizeof line, "%s%s(%d) :[ERROR] %s\n", "", __FILE__, __LINE__, e);
        Debug::OutputDebugText(line);
    }
}

// Returns null on success and an error text otherwise. Null also comes back on a developer
// platform or without a root file system, so it does not prove that the file exists.
const char* CreateSafeModeMarker()
{
    if (Vars::Platform_developer.m_bValue)
        return nullptr;
    Tamb::BlockPtr file;
    {
        FS::ScopedLock lock;
        if (!FS::g_pRoot)
            return nullptr;
        if (Tamb::ErrorText e = FS::g_pRoot->Open(file, szSafeModeMarker, FS::OpenFlagsWriteWhole))
            return e;
    }
    return file->SetSize(1024);
}

void DeleteSafeModeMarker()
{
    if (Vars::Platform_developer.m_bValue)
        return;
    FS::ScopedLock lock;
    if (FS::g_pRoot && FS::g_pRoot->Exists(szSafeModeMarker))
        FS::g_pRoot->Delete(szSafeModeMarker);
}

// ---- critical errors -----------------------------------------------------------------------------

std::string FormatCriticalErrorText(const char* szKind, const char* szModulePath, uint32_t uOffset)
{
    const std::string sKind = szKind ? szKind : "";
    if (sKind == "VideoDriverError")
        return Vars::config_VideoDriverError.m_sValue;
    if (sKind == "DirectXError")
        return Vars::config_DirectXError.m_sValue;
    if (sKind == "VideoModeError")
        return Vars::config_VideoModeError.m_sValue;

    // Folder and case are removed so that a module hashes the same wherever it is installed:
    // "C:\Game\Foo.DLL" becomes "foo.dll". A path without a backslash keeps its full length.
    std::string sModule = szModulePath ? szModulePath : "";
    std::transform(sModule.begin(), sModule.end(), sModule.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (const size_t n = sModule.find_last_of('\\'); n != std::string::npos)
        sModule.erase(0, n + 1);
    char szCode[32];
    // Eight hex digits of hash, then at least four of offset: 0x1A prints as 001A and 0x12345 as
    // 12345. At most 17 characters result, so the buffer suffices.
    snprintf(szCode, sizeof szCode, "%08X:%04X", Tamb::XXHash32(sModule.data(), sModule.size()), uOffset);

    // The text is script-settable: only its first "%s" and "%%" mean anything, the rest is
    // literal, so no other directive can read arguments that are not there.
    const std::string& sFormat = Vars::config_CriticalErrorText.m_sValue;
    std::string sOut;
    bool bCodePlaced = false;
    // For a code X, "50%% at %s, %s" comes out as "50% at X, %s": the second %s falls through and
    // is copied character by character. A lone % at the very end is copied too, since the length
    // test keeps sFormat[i + 1] in range.
    for (size_t i = 0; i < sFormat.size(); ++i)
    {
        if (sFormat[i] == '%' && i + 1 < sFormat.size())
        {
            if (sFormat[i + 1] == '%')
            {
                sOut += '%';
                ++i;
                continue;
            }
            if (sFormat[i + 1] == 's' && !bCodePlaced)
            {
                sOut += szCode;
                bCodePlaced = true;
                ++i;
                continue;
            }
        }
        sOut += sFormat[i];
    }
    return sOut;
}

// Does not return. The box gets the text as an argument of "%s", so percent signs left in it are
// not read as directives. _exit skips atexit handlers and static destructors, hence the explicit
// closing of the log and file system before it.
void ShowCriticalError(const char* szKind, const char* szModulePath, uint32_t uOffset)
{
    const std::string sCaption = Vars::config_CriticalErrorTitle.m_sValue;
    const std::string sText = FormatCriticalErrorText(szKind, szModulePath, uOffset);
    Tamb::SystemMessageBox(sCaption.c_str(), "%s", sText.c_str());
    Debug::Done();
    Tamb::EndAllocTracking();
    FS::Shutdown();
    _exit(255);
}

} // namespace Kesh
