// The main loop ("Render") and the game thread ("Lua"), which meet through the renderer's frame
// counter, a few flags and the map hand-over.
#include "api/apiAppServices.h"
#include "app/appGameApp.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <strings.h>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/base/tbThread.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/fs/fsChangeMonitor.h"
#include "Tamb/fs/fsFileSystem.h"
#include "app/appEditor.h"
#include "script/luaGameLock.h"
#include "platform/time/plClock.h"
#include "session/sesRenderer.h"
#include "collision/colWalkable.h"
#include "input/inTerminal.h"
#include "entities/entEntity.h"
#include "net/netSocket.h"
#include "online/onKite.h"
#include "online/onSteam.h"
#include "objects/luaObjects.h"
#include "objects/objGameObject.h"
#include "objects/objListener.h"
#include "objects/objMap.h"
#include "objects/objWorld.h"
#include "input/inWindow.h"
#include "script/luaAsync.h"
#include "app/appAddons.h"
#include "script/luaCallQueue.h"
#include "script/luaError.h"
#include "script/luaPStr.h"
#include "script/luaState.h"
#include "session/sesGameSession.h"
#include "session/sesRealm.h"
#include "vars/varCatalogue.h"

#include "lua/lua.h"

namespace Kesh {

std::atomic<bool> g_bQuit{false};
std::atomic<bool> g_bForceRunUnfocused{false};
std::atomic<bool> g_bMainLoopRunning{false};
std::atomic<bool> g_bMainLoopEnded{false};

namespace {

// The map hand-over to the renderer.
std::mutex s_MapLock;
bool s_bMapPending = false;
// The main loop is inside the renderer's SetScene for a hand-over it took: the poster's old map
// is still being let go of until this clears.
bool s_bMapApplying = false;
IRealmObjectMap* s_pPendingMap = nullptr;
IRealmTerrain* s_pPendingTerrain = nullptr;
// Posts and the game thread's end wake the main thread's last wait (after the main loop).
std::condition_variable s_MapPosted;
bool s_bGameThreadEnded = false;

// Render mode: current, requested, change pending.
std::atomic<int32_t> s_nRenderMode{rmStUI};
std::atomic<int32_t> s_nRequestedMode{rmStUI};
std::atomic<bool> s_bModeChangePending{false};
// Objects ask for the UI-only modes through this (objects/objWorld.h).
const bool s_bUIRenderModeReaderSet = (SetUIRenderModeReader(&IsUIRenderMode), true);

// Asset reload between the two threads.
std::atomic<bool> s_bAssetReloadRequest{false};
std::atomic<bool> s_bTexturesLoadedReply{false};
bool s_bTexturesLoading = false; // main loop only
std::atomic<bool> s_bBinAssetsLoadRequest{false};
std::string s_sRequestedAssetRoot;
std::string s_sBinAssetsFolder = "BinAssets/";
std::string s_sLoadedBinAssetsFolder;

ObjectDistances s_Distances;

// Main loop only: this pass draws a frame a script asked for (RenderFrame).
bool s_bForcedFrame = false;

bool IsMinimizedAndHidden()
{
    if (s_bForcedFrame)
        return false;
    return Vars::vell_RenderWhileMinimized.m_nValue == 0 && !Tamb::IsWindowNotMinimized();
}


bool ShouldIdle()
{
    return Vars::config_RunUnfocused.m_nValue == 0 && !g_bForceRunUnfocused && !Tamb::Terminal::IsActive();
}

// Microseconds until the millisecond clock passes t (at least 1): the pacing wait ends then and
// not up to a millisecond later, so input waits for the next pass no longer than it must.
uint32_t MicrosecondsPast(uint32_t t)
{
    static_assert(Plat::uCounterFrequency == 1000000000ull, "the counter counts nanoseconds");
    const uint64_t uNs = Plat::QueryCounter();
    const int32_t nMs = int32_t(t + 1 - uint32_t(uNs / 1000000));
    if (nMs <= 0)
        return 1;
    return uint32_t((uint64_t(nMs) * 1000000 - uNs % 1000000) / 1000) + 1;
}

} // namespace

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
    g_bMainLoopEnded = false;
    g_bMainLoopRunning = true;
    while (!g_bQuit)
        MainLoopStep();
    g_bMainLoopEnded = true;
    g_bMainLoopRunning = false;
    // A hand-over asked for after the last pass is still taken, so no waiter is left behind.
    ApplyPendingRendererMap();
    ReleaseAdditionalEntityLoads();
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
    IRenderer* pEngine = GetRenderer();
    // A script waiting in RenderFrame gets its frame even while the loop would idle. Taken
    // before the frame: a request made while it is drawn is served by the next pass.
    s_bForcedFrame = pEngine && pEngine->IsForceDraw();
    if (s_bForcedFrame)
        pEngine->SetForceDraw(false);
    if (!s_bForcedFrame && IdleSleep())
        return;
    if (!pEngine || !pEngine->IsStarted())
    {
        // Without a renderer's frame the entity add-ons are taken here.
        FinishAdditionalEntityLoads();
        return;
    }
    pEngine->ApplyRenderSettings();
    pEngine->RestartTextureStreaming();
    if (s_bAssetReloadRequest)
    {
        if (!pEngine->IsInitDone())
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
    s_bForcedFrame = false;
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
        s_bMapApplying = true;
    }
    if (IRenderer* pRenderer = GetRenderer(); pRenderer && pRenderer->IsStarted())
        pRenderer->SetScene(pMap, pTerrain);
    std::lock_guard<std::mutex> lock(s_MapLock);
    s_bMapApplying = false;
}

void TakeRendererHandOversUntilGameThreadEnds()
{
    std::unique_lock<std::mutex> lock(s_MapLock);
    for (;;)
    {
        s_MapPosted.wait(lock, [] { return s_bMapPending || s_bGameThreadEnded; });
        if (!s_bMapPending)
            return;
        lock.unlock();
        ApplyPendingRendererMap();
        lock.lock();
    }
}

void SetGameThreadEnded(bool bEnded)
{
    std::lock_guard<std::mutex> lock(s_MapLock);
    s_bGameThreadEnded = bEnded;
    s_MapPosted.notify_all();
}

void ApplyRenderModeChange()
{
    IRenderer* pEngine = GetRenderer();
    if (pEngine && !pEngine->IsStarted())
        pEngine = nullptr;
    if (!s_bModeChangePending || (pEngine && pEngine->IsRenderingFrame()))
        return;
    const int32_t nOld = s_nRenderMode;
    const int32_t nNew = s_nRequestedMode;
    // The scene waits for the texture reads in flight; each pass polls (and uploads) them.
    if (nNew == rmScene && pEngine && !pEngine->PollTextureReads())
        return;
    const bool bKeepScene = (nOld == rmScene || nOld == rmMovie) && (nNew == rmScene || nNew == rmMovie);
    s_nRenderMode = nNew;
    s_bModeChangePending = false;
    if (!pEngine)
        return;
    pEngine->FlushPending(bKeepScene);
    // The movie mode holds the scene; leaving it also drops a pending single step.
    pEngine->SetPaused(nNew == rmMovie);
}

void CGameApp::RenderFrame()
{
    ApplyRenderModeChange();
    switch (s_nRenderMode)
    {
    case rmStUI: // its own draw-stream build comes with the UI; the frame is the same
        if (IRenderer* pEngine = GetRenderer(); pEngine && pEngine->IsStarted())
            pEngine->BuildDrawStreams();
        DrawUIFrame();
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

void PresentUIFrame()
{
    IRenderer* pEngine = GetRenderer();
    if (!pEngine || !pEngine->IsStarted())
        return;
    pEngine->ApplyVideoModeChange();
    pEngine->BeginUIFrame();
    pEngine->RenderUIFrame();
    if (!IsMinimizedAndHidden())
        pEngine->Present();
}

void CGameApp::DrawUIFrame()
{
    PresentUIFrame();
}

void CGameApp::DrawFrame()
{
    IRenderer* pEngine = GetRenderer();
    if (!pEngine || !pEngine->IsStarted())
        return;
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
        if (!PaceGameThread(t))
            continue;
        t = RunGamePassSteps(L);

        IRenderer* pEngine = GetRenderer();
        const int32_t nFrame = pEngine ? pEngine->GetFrameCount() : 0;
        if (nFrame == nLastFrame)
            continue;
        nLastFrame = nFrame;
        if (pEngine)
            pEngine->BuildDrawStreams();
        // The next frame's picking reads the editor's collections without the script state.
        GatherEditorPickFilter();
        ApplyObjectDistanceVars();
        UpdateDirtyWalkableBlocks();
        TickSoundListener(int32_t(Tamb::GetPreciseTicks(1000)));
        if (L)
            LuaCallWithString(L, "Msg", "OnRender");
        if (g_pGameSession && GameSession::GetRealm())
            if (CMap* pMap = GetCurrentMap())
                pMap->CollectGarbage();
        if (s_bBinAssetsLoadRequest)
            ReloadBinAssetsIfChanged();
        RunSteamCallbacks();
        RunKiteCallbacks();
        if (pEngine)
            pEngine->CheckPostProcRebuild(L);
    }
    if (L)
        RunApplicationQuit(L);
    g_GameLock.Leave();
}

bool PaceGameThread(uint32_t t)
{
    if (int32_t(Tamb::GetPreciseTicks(1000) - t) > 0)
        return true;
    g_GameLock.Leave();
    while (!g_bQuit && int32_t(Tamb::GetPreciseTicks(1000) - t) <= 0)
    {
        const bool bInput = Tamb::Terminal::HasEvents();
        const bool bReports = g_pLuaState && HasFinishedAsyncOps();
        if (bInput || bReports)
        {
            // Only the drain and the reports: the session's time still advances once per
            // paced pass.
            Tamb::CritSecLock lock(g_GameLock);
            if (bInput)
                Tamb::Terminal::DispatchEvents();
            if (bReports)
                AsyncOpsProcess(g_pLuaState);
            continue;
        }
        // A posted event, a finished thread op (or the quit flag with a wake) ends the wait
        // before its time.
        Tamb::RunOneTask(MicrosecondsPast(t), [] {
            return Tamb::Terminal::HasEvents() || (g_pLuaState && HasFinishedAsyncOps()) || g_bQuit.load();
        });
    }
    g_GameLock.Enter();
    return !g_bQuit;
}

uint32_t RunGamePassSteps(lua_State* L)
{
    UpdateSelectionBounds(g_pViews);
    const uint32_t t = Tamb::GetPreciseTicks(1000) + uint32_t(Vars::config_LuaAdvanceTimeStep.m_nValue);
    if (L)
        AsyncOpsProcess(L);
    PumpVoicePackets();
    Tamb::Terminal::DispatchEvents();
    EditorBrushTick();
    if (Vars::Platform_developer.m_bValue)
        Tamb::CNSPoll();
    if (L)
        RunLuaCallbacks(L);
    PumpSockets();
    if (g_pGameSession)
        g_pGameSession->AdvanceTime(int32_t(t));
    if (IRenderer* pEngine = GetRenderer(); pEngine && L)
        pEngine->DispatchVideoEndEvents(L);
    return t;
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
        // The game thread's own pace: a script that never agrees must not take a whole core.
        usleep(1000);
    }
}

void MergeSphere(float* pAcc, const float* pNext)
{
    const float dx = pNext[0] - pAcc[0], dy = pNext[1] - pAcc[1], dz = pNext[2] - pAcc[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float r = pNext[3], R = pAcc[3];
    if (d + r <= R)
        return;
    if (d + R <= r)
    {
        std::memcpy(pAcc, pNext, 4 * sizeof(float));
        return;
    }
    for (int i = 0; i < 3; ++i)
        pAcc[i] = ((pNext[i] + pAcc[i]) * d + (pAcc[i] - pNext[i]) * (R - r)) / (2 * d);
    pAcc[3] = (r + R + d) * 0.5f;
}

void UpdateSelectionBounds(AppViewsLayout* pViews)
{
    if (!pViews)
        return;
    float* pSphere = pViews->m_SelectionSphere;
    for (int i = 0; i < 4; ++i)
        pSphere[i] = 0.0f;
    lua_State* L = g_pLuaState;
    if (!L)
        return;
    std::vector<GameObject*> objects;
    // While the editor is active its selection is the one shown.
    if (EDIT::IEditor* pEditor = GetAppEditor(); pEditor && pEditor->IsActive())
        pEditor->GetSelectedObjects(objects);
    else
    {
        const int nTop = lua_gettop(L);
        lua_getglobal(L, "Selection");
        if (lua_type(L, -1) == LUA_TTABLE)
            LuaGetGameObjectVector(L, -1, objects);
        lua_settop(L, nTop);
    }
    bool bFirst = true;
    for (GameObject* pObject : objects)
    {
        if (!pObject)
            continue;
        Tamb::Point centre;
        int32_t nRadius = 0;
        pObject->GetBSphere(pObject->m_nState, centre, nRadius);
        const float next[4] = {float(centre.x) * 0.01f, float(centre.y) * 0.01f, float(centre.z) * 0.01f,
                               float(nRadius) * 0.01f};
        if (bFirst)
            std::memcpy(pSphere, next, sizeof next);
        else
            MergeSphere(pSphere, next);
        bFirst = false;
    }
}

void PumpVoicePackets()
{
    const uint32_t n = SteamGetAvailableVoiceSize();
    if (!n)
        return;
    lua_State* L = g_pLuaState;
    // Voice nobody sends is still read, or it would pile up in the client. A size no pstr can
    // hold is dropped the same way.
    if (!Vars::config_ProcessSendVoice.m_nValue || !L || int64_t(n) > nPStrMaxSize)
    {
        SteamGetVoiceData(nullptr, 0, nullptr);
        return;
    }
    const int nTop = lua_gettop(L);
    LuaPushFunction(L, nullptr, "NetVoicePacket");
    LuaPStr* pVoice = LuaPushNewPStr(L, nullptr, 0, int64_t(n));
    uint32_t uRate = 0;
    pVoice->m_nLength = int32_t(SteamGetVoiceData(pVoice->m_pData, n, &uRate));
    lua_pushinteger(L, lua_Integer(uRate));
    LuaPCall(L, "NetVoicePacket", 2, 0);
    lua_settop(L, nTop);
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
        if (CMap* pMap = g_pGameSession && GameSession::GetRealm() ? GetCurrentMap() : nullptr)
        {
            const MapVisitor refresh = [](GameObject* pObject) {
                pObject->UpdateFadeDistances();
                return esContinue;
            };
            pMap->EnumAllFn(refresh, 0x1000000, 0);
            pMap->EnumNoPosFn(refresh, 0x1000000, 0);
            // Every billboard is rebuilt.
            const Tamb::Point size = pMap->GetSize();
            pMap->AddBillboardDirtyPoint(Tamb::Point(0, 0));
            pMap->AddBillboardDirtyPoint(Tamb::Point(size.x - 1, size.y - 1));
        }
        break;
    }
    if (Vars::vell_LightsRadiusModifier.m_bChanged)
    {
        Vars::vell_LightsRadiusModifier.m_bChanged = 0;
        // Light ranges are taken when a light's render record is built: the lights of the map
        // lose theirs and are built again with the new modifier.
        if (CMap* pMap = g_pGameSession && GameSession::GetRealm() ? GetCurrentMap() : nullptr)
            pMap->EnumAllFn(
                [](GameObject* pObject) {
                    if (pObject->m_uClassFlags & cfLight)
                        pObject->DetachRenderObject();
                    return esContinue;
                },
                0, 0);
    }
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
        s_MapPosted.notify_all();
    }
    // Only the main thread calls the renderer: the main loop takes the hand-over, and once the
    // loop has ended the main thread's wait for the game thread does. On the main thread itself,
    // or before the loop ever ran, it is taken here. The game lock is not held meanwhile: the
    // loop's UI build may need it.
    if (Tamb::GetCurrentThreadId() == g_uMainThreadId || (!g_bMainLoopRunning && !g_bMainLoopEnded))
        ApplyPendingRendererMap();
    else
        for (;;)
        {
            {
                // Taken is not enough: SetScene waits for the build still reading the old map,
                // which the caller frees as soon as this returns.
                std::lock_guard<std::mutex> lock(s_MapLock);
                if (!s_bMapPending && !s_bMapApplying)
                    break;
            }
            usleep(1000);
        }
    ReenterGameLock(nDepth);
}

namespace {

// The shell as the script API reaches it (api/apiAppServices.h).
class CAppScriptServices final : public IAppServices
{
public:
    void ChangeMap(const char* szMapName, const TMapParams* pParams) override
    {
        if (g_pApp)
            g_pApp->ChangeMap(szMapName, pParams);
    }
    void SetRendererRealm(Realm* pRealm) override { Kesh::SetRendererRealm(pRealm); }
    void ReleaseViewCameras() override
    {
        if (g_pViews)
            g_pViews->ReleaseCameras();
    }
    void BindRealmToViews() override { Kesh::BindRealmToViews(g_pViews); }
    bool SetRenderMode(const char* szName) override { return Kesh::SetRenderMode(szName); }
    const char* GetRenderModeName() override { return Kesh::GetRenderModeName(); }
    bool IsRenderModeChangePending() override { return Kesh::IsRenderModeChangePending(); }
    bool CanTakeScreenshot() override { return Kesh::CanTakeScreenshot(); }
    bool RequestScreenshot(const char* szPath, int32_t nWidth, int32_t nHeight, const Tamb::Box* pArea,
                           int32_t nValue, bool bFlag) override
    {
        return Kesh::RequestScreenshot(szPath, nWidth, nHeight, pArea, nValue, bFlag);
    }
    void SetUIMouseCursor(const char* szPath) override { Kesh::SetUIMouseCursor(szPath); }
    void SetWaitMouseCursor(const char* szPath) override { Kesh::SetWaitMouseCursor(szPath); }
    void SetAppMouseCursor(const char* szPath) override { Kesh::SetAppMouseCursor(szPath); }
    void SetWaitCursorActive(bool bActive) override { Kesh::SetWaitCursorActive(bActive); }
    const char* GetEffectiveCursor() override { return g_pApp ? g_pApp->GetEffectiveCursor().c_str() : ""; }
    bool IsQuitRequested() override { return g_bQuit.load(); }
    uint32_t GetMainThreadId() override { return g_uMainThreadId.load(); }
    int LeaveGameLock() override { return Kesh::LeaveGameLock(); }
    void ReenterGameLock(int n) override { Kesh::ReenterGameLock(n); }
    void RequestBinAssetsLoad(const char* szRoot) override { Kesh::RequestBinAssetsLoad(szRoot); }
    void ForceBinAssetsReload() override { Kesh::ForceBinAssetsReload(); }
    bool IsBinAssetsLoadRequested() override { return Kesh::IsBinAssetsLoadRequested(); }
    void SetupUserFolders() override { Kesh::SetupUserFolders(); }
};

CAppScriptServices s_AppScriptServices;
// Registered with the main loop's code: a program that has the shell has its services.
const bool s_bAppScriptServicesSet = (SetAppServices(&s_AppScriptServices), true);

} // namespace

} // namespace Kesh
