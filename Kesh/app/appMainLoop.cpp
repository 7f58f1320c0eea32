// The main loop ("Render") and the game thread ("Lua"), which meet through the renderer's frame
// counter, a few flags and the map hand-over.
#include "app/appGameApp.h"

#include <unistd.h>

#include <mutex>
#include <strings.h>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/base/tbThread.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/fs/fsChangeMonitor.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Vell/core/reEngine.h"
#include "app/appGlobals.h"
#include "input/inTerminal.h"
#include "input/inWindow.h"
#include "script/luaAsync.h"
#include "script/luaCallQueue.h"
#include "script/luaError.h"
#include "script/luaState.h"
#include "session/sesGameSession.h"
#include "session/sesRealm.h"
#include "vars/varCatalogue.h"

#include "lua/lua.h"

namespace Kesh {

std::atomic<bool> g_bQuit{false};
std::atomic<bool> g_bForceRunUnfocused{false};
std::atomic<bool> g_bMainLoopRunning{false};

namespace {

// The map hand-over to the renderer.
std::mutex s_MapLock;
bool s_bMapPending = false;
IRealmObjectMap* s_pPendingMap = nullptr;
IRealmTerrain* s_pPendingTerrain = nullptr;

// Render mode: current, requested, change pending.
std::atomic<int32_t> s_nRenderMode{rmStUI};
std::atomic<int32_t> s_nRequestedMode{rmStUI};
std::atomic<bool> s_bModeChangePending{false};

// Asset reload between the two threads.
std::atomic<bool> s_bAssetReloadRequest{false};
std::atomic<bool> s_bTexturesLoadedReply{false};
bool s_bTexturesLoading = false; // main loop only
std::atomic<bool> s_bBinAssetsLoadRequest{false};
std::string s_sRequestedAssetRoot;
std::string s_sBinAssetsFolder = "BinAssets/";
std::string s_sLoadedBinAssetsFolder;

ObjectDistances s_Distances;

bool IsMinimizedAndHidden()
{
    return Vars::vell_RenderWhileMinimized.m_nValue == 0 && !Tamb::IsWindowNotMinimized();
}

void PresentStep()
{
    if (IsMinimizedAndHidden())
        return;
    Vell::g_pEngine->Present();
}

bool ShouldIdle()
{
    return Vars::config_RunUnfocused.m_nValue == 0 && !g_bForceRunUnfocused && !Tamb::Terminal::IsActive();
}

// Leaves the game lock completely (it is re-entrant) and gives back how deep it was held.
int LeaveGameLock()
{
    int n = 0;
    while (g_GameLock.IsHeldByMe())
    {
        g_GameLock.Leave();
        ++n;
    }
    return n;
}

void ReenterGameLock(int n)
{
    for (int i = 0; i < n; ++i)
        g_GameLock.Enter();
}

} // namespace

int32_t GetRenderMode()
{
    return s_nRenderMode;
}

const ObjectDistances& GetObjectDistances()
{
    return s_Distances;
}

// ---- main thread ---------------------------------------------------------------------------------

void CGameApp::MainLoop()
{
    Debug::ScopeGuard scope("Render");
    g_bMainLoopRunning = true;
    while (!g_bQuit)
        MainLoopStep();
    g_bMainLoopRunning = false;
    // A hand-over asked for after the last pass is still taken, so no waiter is left behind.
    ApplyPendingRendererMap();
}

void CGameApp::MainLoopStep()
{
    if (!Tamb::PumpMessages())
    {
        g_bQuit = true;
        KESH_LOG(g_LogDebug, "\n\nStopping the game threads after receiving WM_QUIT.\n\n");
        return;
    }
    if (!s_bTexturesLoading)
        ApplyPendingRendererMap();
    if (IdleSleep())
        return;
    Vell::Engine* pEngine = Vell::g_pEngine;
    if (!pEngine)
        return;
    pEngine->ApplyRenderSettings();
    if (s_bAssetReloadRequest)
    {
        if (!pEngine->m_bShadersReady)
        {
            if (IsStartupLoaded())
                pEngine->InitShadersAndMaterials();
        }
        else
        {
            s_bAssetReloadRequest = false;
            s_bTexturesLoading = true;
            pEngine->InitTextures(s_sBinAssetsFolder.c_str());
        }
    }
    if (s_bTexturesLoading)
    {
        const bool bLoaded = pEngine->AreTexturesLoaded();
        s_bTexturesLoadedReply = bLoaded;
        if (bLoaded)
            s_bTexturesLoading = false;
    }
    RenderFrame();
}

bool CGameApp::IdleSleep()
{
    if (ShouldIdle())
    {
        usleep(100 * 1000);
        return true;
    }
    if (Vars::Platform_developer.m_bValue && !g_bForceRunUnfocused && !Tamb::Terminal::IsActive())
        usleep(50 * 1000);
    return false;
}

void ApplyPendingRendererMap()
{
    IRealmObjectMap* pMap = nullptr;
    IRealmTerrain* pTerrain = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_MapLock);
        if (!s_bMapPending)
            return;
        pMap = s_pPendingMap;
        pTerrain = s_pPendingTerrain;
        s_bMapPending = false;
    }
    if (Vell::g_pEngine)
        Vell::g_pEngine->SetScene(pMap, pTerrain);
}

void ApplyRenderModeChange()
{
    Vell::Engine* pEngine = Vell::g_pEngine;
    if (!s_bModeChangePending || (pEngine && pEngine->m_pPreparedFrame))
        return;
    const int32_t nOld = s_nRenderMode;
    const int32_t nNew = s_nRequestedMode;
    const bool bKeepScene = (nOld == rmScene || nOld == rmMovie) && (nNew == rmScene || nNew == rmMovie);
    s_nRenderMode = nNew;
    s_bModeChangePending = false;
    if (!pEngine)
        return;
    pEngine->FlushPending(bKeepScene);
    pEngine->m_bMovie = nNew == rmMovie;
    if (nNew != rmMovie)
        pEngine->m_bMovieFrameReady = false;
}

void CGameApp::RenderFrame()
{
    Vell::Engine* pEngine = Vell::g_pEngine;
    ApplyRenderModeChange();
    switch (s_nRenderMode)
    {
    case rmStUI:
        pEngine->ApplyVideoModeChange();
        pEngine->BeginUIFrame();
        pEngine->RenderUIFrame();
        PresentStep();
        break;
    case rmUI:
        DrawUIFrame();
        break;
    case rmScene:
    case rmMovie:
        DrawFrame();
        break;
    default:
        break;
    }
}

void CGameApp::DrawUIFrame()
{
    Vell::Engine* pEngine = Vell::g_pEngine;
    pEngine->ApplyVideoModeChange();
    pEngine->BeginUIFrame();
    pEngine->RenderUIFrame();
    PresentStep();
}

void CGameApp::DrawFrame()
{
    Vell::Engine* pEngine = Vell::g_pEngine;
    pEngine->ApplyVideoModeChange();
    if (!IsMinimizedAndHidden())
        pEngine->Frame();
}

// ---- game thread ---------------------------------------------------------------------------------

void CGameApp::GameThreadLoop()
{
    Debug::ScopeGuard scope("Lua"); // the first entry also names the thread
    g_uGameThreadId = Tamb::GetCurrentThreadId();
    Tamb::Terminal::SetGameThreadId(g_uGameThreadId);

    uint32_t t = Tamb::GetPreciseTicks(1000);
    g_GameLock.Enter();
    int32_t nLastFrame = 0;
    lua_State* L = g_pLuaState;
    while (!g_bQuit)
    {
        if (ShouldIdle())
        {
            g_GameLock.Leave();
            usleep(100 * 1000);
            g_GameLock.Enter();
            t = Tamb::GetPreciseTicks(1000);
            continue;
        }
        if (int32_t(Tamb::GetPreciseTicks(1000) - t) <= 0)
        {
            g_GameLock.Leave();
            while (int32_t(Tamb::GetPreciseTicks(1000) - t) <= 0)
                Tamb::RunOneTask();
            g_GameLock.Enter();
        }
        UpdateSelectionBounds(g_pViews);
        t = Tamb::GetPreciseTicks(1000) + uint32_t(Vars::config_LuaAdvanceTimeStep.m_nValue);
        if (L)
            AsyncOpsProcess(L);
        PumpVoicePackets();
        Tamb::Terminal::DispatchEvents();
        if (Vars::Platform_developer.m_bValue)
            Tamb::CNSPoll();
        if (L)
            RunLuaCallbacks(L);
        if (g_pGameSession)
            g_pGameSession->AdvanceTime(int32_t(t));

        Vell::Engine* pEngine = Vell::g_pEngine;
        const int32_t nFrame = pEngine ? pEngine->m_nFrame : 0;
        if (nFrame == nLastFrame)
            continue;
        nLastFrame = nFrame;
        ApplyObjectDistanceVars();
        if (L)
            LuaCallWithString(L, "Msg", "OnRender");
        if (s_bBinAssetsLoadRequest)
            ReloadBinAssetsIfChanged();
    }
    if (L)
        RunApplicationQuit(L);
    g_GameLock.Leave();
}

void RunApplicationQuit(lua_State* L)
{
    for (;;)
    {
        const int nTop = lua_gettop(L);
        LuaPushFunction(L, nullptr, "OnApplicationQuit");
        const bool bCalled = LuaPCall(L, "OnApplicationQuit", 0, 1) == 0;
        const int nType = bCalled ? lua_type(L, -1) : LUA_TNONE;
        const bool bDone = nType == LUA_TBOOLEAN && lua_toboolean(L, -1);
        lua_settop(L, nTop);
        if (nType != LUA_TBOOLEAN)
        {
            // A call that fails or answers no boolean can never say yes: let the application go.
            KESH_LOG(g_LogDebug, "OnApplicationQuit failed; quitting without it");
            return;
        }
        if (bDone)
            return;
        LuaCallWithInt(nullptr, "AdvanceRealTime", GameSession::GetRealTime());
        AsyncOpsProcess(L);
    }
}

void UpdateSelectionBounds(AppViewsLayout* pViews)
{
    if (!pViews)
        return;
    // Objects have no bounding spheres of their own yet: an empty selection.
    for (float& f : pViews->m_SelectionSphere)
        f = 0.0f;
}

void PumpVoicePackets()
{
    // No platform voice capture is present, so nothing is ever available.
}

void ApplyObjectDistanceVars()
{
    LuaInt* vars[] = {&Vars::vell_BillboardDistanceModifier, &Vars::vell_DistanceModifier,
                      &Vars::vell_AutoFadeDistanceScale, &Vars::vell_FadeCullRadius, &Vars::vell_FadeNeverRadius};
    for (LuaInt* p : vars)
    {
        if (!p->m_bChanged)
            continue;
        p->m_bChanged = 0;
        const int32_t nModifier = Vars::vell_DistanceModifier.m_nValue;
        s_Distances.nCullRadius = nModifier * Vars::vell_FadeCullRadius.m_nValue / 100;
        s_Distances.fCullRadiusSq = float(s_Distances.nCullRadius) * float(s_Distances.nCullRadius);
        s_Distances.nNeverFadeRadius = Vars::vell_FadeNeverRadius.m_nValue * nModifier / 100;
        s_Distances.fNeverFadeRadiusSq = float(s_Distances.nNeverFadeRadius) * float(s_Distances.nNeverFadeRadius);
        break;
    }
    if (Vars::vell_LightsRadiusModifier.m_bChanged)
        Vars::vell_LightsRadiusModifier.m_bChanged = 0;
}

void RequestBinAssetsLoad(const char* szRoot)
{
    s_sRequestedAssetRoot = szRoot ? szRoot : "";
    s_bBinAssetsLoadRequest = true;
}

void ForceBinAssetsReload()
{
    s_sLoadedBinAssetsFolder = "::invalid path::";
}

bool IsBinAssetsLoadRequested()
{
    return s_bBinAssetsLoadRequest;
}

const std::string& GetBinAssetsFolder()
{
    return s_sBinAssetsFolder;
}

void ReloadBinAssetsIfChanged()
{
    const std::string sCandidate = s_sRequestedAssetRoot + "/BinAssets";
    s_sBinAssetsFolder = FS::Exists(sCandidate.c_str()) ? sCandidate + "/" : "BinAssets/";
    const bool bForce = Vars::config_ForceBinAssetReload.m_bValue;
    if (strcasecmp(s_sBinAssetsFolder.c_str(), s_sLoadedBinAssetsFolder.c_str()) != 0 || bForce)
    {
        s_bTexturesLoadedReply = false;
        s_bAssetReloadRequest = true;
        if (bForce)
            Vars::config_ForceBinAssetReload.Set(false);
        KESH_LOG(g_LogDebug, "*** Reloading assets from folder %s\n\n",
                 s_sBinAssetsFolder.empty() ? "<root>" : s_sBinAssetsFolder.c_str());
        const int nDepth = LeaveGameLock();
        while (!s_bTexturesLoadedReply && !g_bQuit)
            usleep(1000);
        ReenterGameLock(nDepth);
        s_sLoadedBinAssetsFolder = s_sBinAssetsFolder;
    }
    s_bBinAssetsLoadRequest = false;
}

// ---- render mode and the map hand-over -----------------------------------------------------------

namespace {
const char* const s_RenderModeNames[] = {"st ui", "ui", "scene", "movie"};
}

bool SetRenderMode(const char* szName)
{
    if (s_bModeChangePending || !szName)
        return false;
    for (int32_t i = 0; i < 4; ++i)
    {
        if (strcasecmp(szName, s_RenderModeNames[i]) != 0)
            continue;
        if (i != s_nRenderMode)
        {
            s_nRequestedMode = i;
            s_bModeChangePending = true;
        }
        return true;
    }
    return false;
}

const char* GetRenderModeName()
{
    const int32_t n = s_nRenderMode;
    return n >= 0 && n < 4 ? s_RenderModeNames[n] : "";
}

bool IsRenderModeChangePending()
{
    return s_bModeChangePending;
}

bool IsUIRenderMode()
{
    return s_nRenderMode == rmStUI || s_nRenderMode == rmUI;
}

void SetRendererRealm(Realm* pRealm)
{
    const int nDepth = LeaveGameLock();
    while (g_nObstacleTasks.load() != 0)
        Tamb::RunOneTask();
    {
        std::lock_guard<std::mutex> lock(s_MapLock);
        s_pPendingMap = pRealm ? pRealm->GetMap() : nullptr;
        s_pPendingTerrain = pRealm ? pRealm->GetTerrain() : nullptr;
        s_bMapPending = true;
    }
    // Only the main loop takes the hand-over; on its own thread, or while it does not run, it is
    // taken here. The game lock is not held meanwhile: the loop's UI build may need it.
    if (Tamb::GetCurrentThreadId() == g_uMainThreadId || !g_bMainLoopRunning)
        ApplyPendingRendererMap();
    else
        for (;;)
        {
            {
                std::lock_guard<std::mutex> lock(s_MapLock);
                if (!s_bMapPending)
                    break;
            }
            if (!g_bMainLoopRunning)
            {
                ApplyPendingRendererMap();
                break;
            }
            usleep(1000);
        }
    ReenterGameLock(nDepth);
}

} // namespace Kesh
