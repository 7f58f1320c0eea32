// Start-up: from the application object to the running loops.
#include "app/appGameApp.h"

#include <unistd.h>

#include <cmath>
#include <new>

#include "Tamb/base/crCrash.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/math/mathRandom.h"
#include "Tamb/sound/sndSoundLib.h"
#include "Tamb/sound/sndXAudioLib.h"
#include "Kesh/session/sesRenderer.h"
#include "app/appEditor.h"
#include "script/luaGameLock.h"
#include "api/apiMap.h"
#include "api/apiRender.h"
#include "api/apiEngineTable.h"
#include "api/apiSound.h"
#include "app/appLuaState.h"
#include "app/appOS.h"
#include "collision/colSurfaces.h"
#include "collision/luaCollide.h"
#include "collision/luaCollision.h"
#include "data/luaMemorySavegame.h"
#include "data/luaPersist.h"
#include "entities/entBuild.h"
#include "app/appAddons.h"
#include "entities/entDatabase.h"
#include "entities/entRegistry.h"
#include "Tamb/input/padBridge.h"
#include "fs/fsMemoryPack.h"
#include "input/inGameKeyboard.h"
#include "input/inXInput.h"
#include "input/luaLighting.h"
#include "input/luaXInput.h"
#include "input/inWindow.h"
#include "input/inTerminal.h"
#include "input/luaTerminal.h"
#include "online/onKite.h"
#include "online/onSteam.h"
#include "objects/objGameObject.h"
#include "objects/objListener.h"
#include "objects/objHandle.h"
#include "objects/objPool.h"
#include "pathfind/luaPathfind.h"
#include "raster/luaXMGrid.h"
#include "script/luaDebugger.h"
#include "script/luaError.h"
#include "objects/objWorld.h"
#include "script/luaRegister.h"
#include "script/luaState.h"
#include "app/appUtility.h"
#include "session/sesGameSession.h"
#include "session/sesRealm.h"
#include "session/sesRealmServices.h"
#include "terrain/geTerrainTypes.h"
#include "terrain/luaTerrain.h"
#include "vars/varCallbacks.h"
#include "vars/varCatalogue.h"

#include "lua/lua.h"


namespace Kesh {

CGameApp* g_pApp = nullptr;
AppViewsLayout* g_pViews = nullptr;
TOtherDefaultRecord* g_pOtherDefaultRecord = nullptr;
std::atomic<uint32_t> g_uGameThreadId{0};
std::atomic<uint32_t> g_uMainThreadId{0};
std::atomic<int32_t> g_nLiveSessions{0};

namespace {

std::atomic<bool> s_bStartupLoaded{false};
// Stays false when CreateLuaState gave no state, since InitEngineLua is then not reached;
// IsStartupUsable therefore covers that failure too.
bool s_bAutorunOk = false;
int s_nExitCode = 0;
// Statics, because the task queue is given their addresses and the tasks must outlive the call
// that pushes them.
LoadEntitiesTask s_LoadEntitiesTask;
LuaAutorunTask s_AutorunTask;

uint32_t GameThreadEntry(void*)
{
    Debug::RunGuardedCall([] {
        if (g_pApp)
            g_pApp->GameThreadLoop();
    });
    // Outside the guarded call, after the loop has returned: the main thread's wait at shutdown
    // ends on this flag and would not return without it.
    SetGameThreadEnded(true);
    return 0;
}


} // namespace

bool IsStartupLoaded()
{
    return s_bStartupLoaded.load();
}

void SetStartupLoaded(bool bLoaded)
{
    s_bStartupLoaded = bLoaded;
}

bool IsStartupUsable()
{
    IRenderer* pRenderer = GetRenderer();
    return s_bAutorunOk && pRenderer && pRenderer->IsStarted();
}

int GetAppExitCode()
{
    return s_nExitCode;
}

void SetAppExitCode(int nCode)
{
    s_nExitCode = nCode;
}

namespace {

void ReportStartupFailure()
{
    IRenderer* pRenderer = GetRenderer();
    const bool bAsked = pRenderer && pRenderer->WasStartAsked();
    // The earliest failed stage decides the text, since the later ones depend on it. A script that
    // ran and asked for a renderer that did not start gives the third text; a script that failed
    // gives the first, even if it had already asked for the renderer.
    std::string sWhy = !s_bAutorunOk ? "The start-up script \"CommonLua/Core/autorun.lua\" failed to load or run."
                       : !bAsked     ? "The start-up script did not start the renderer (InitRenderEngine)."
                                     : "The renderer failed to start.";
    // bAsked implies a renderer, so pRenderer can be dereferenced. A reason of "No display" gives
    // "The renderer failed to start. No display."; an empty one adds nothing.
    if (s_bAutorunOk && bAsked && *pRenderer->GetStartFailure())
        sWhy = sWhy + " " + pRenderer->GetStartFailure() + ".";
    KESH_LOG(g_LogDebug, "Start-up stopped: %s", sWhy.c_str());
    Tamb::SystemMessageBox("Start-up failed", "%s See the log %s for details.", sWhy.c_str(), Debug::GetLogFileName());
    s_nExitCode = 1;
}

} // namespace

// The object pool outlives the views: script finalisers still free objects into it when the
// script state closes, after the views have gone.
AppViewsLayout::~AppViewsLayout() = default;

// ---- the application object ----------------------------------------------------------------------

CGameApp::CGameApp() = default;

// Must come before Run: it sets up the log and crash folders and sets g_pApp, through which
// GameThreadEntry reaches the loop.
void CGameApp::Init(const char* szAppName)
{
    Tamb::SetAppName(szAppName);
    SetupPaths();
    g_pApp = this;
}

void CGameApp::Run()
{
    Debug::RunGuardedCall([this] { RunMain(); });
}

void CGameApp::MountLuaPack()
{
    // The whole pack is read into memory and searched before loose files.
    const char* szOptions = "in_mem,in_multifs";
    // A returned text means failure. It is logged and the start goes on, so a missing pack shows
    // up later, when the autorun cannot be loaded without it.
    if (Tamb::ErrorText e = FS::MountPack("Lua", "Packs/Lua.opk", szOptions, 0))
        KESH_LOG(g_LogDebug, "Mounting Packs/Lua.opk failed: %s", e);
}

void CGameApp::InitLua()
{
    InitEngineLua();
}

GameSession* CGameApp::CreateGameSession()
{
    GameSession* p = new (std::nothrow) GameSession();
    // Counts sessions that were really allocated; when memory runs out the caller gets null and
    // the count stays.
    if (p)
        ++g_nLiveSessions;
    return p;
}

Realm* CGameApp::CreateRealm(const char* szMapName, const TMapParams* pParams)
{
    Tamb::ErrorText err = nullptr;
    Realm* p = Kesh::CreateRealm(szMapName, pParams, err);
    if (!p && err)
        KESH_LOG(g_LogDebug, "Creating the realm of \"%s\" failed: %s", szMapName ? szMapName : "", err);
    return p;
}

void CGameApp::SetupPaths()
{
    // The path ends in "/" unless it is empty, so names are appended directly: "data/" gives
    // "data/logs/", "data/crashes/" and "data/logs/default.dmp". An empty path makes them relative
    // to the working directory.
    const std::string sFolder = GetUserFolderPath(Tamb::CSIDL_APPDATA);
    Tamb::CreateFolder(sFolder.c_str());
    const std::string sLogs = sFolder + "logs/";
    const std::string sCrashes = sFolder + "crashes/";
    const std::string sDump = sLogs + "default.dmp";
    Debug::Init(sLogs.c_str(), sCrashes.c_str(), sDump.c_str());
}

void CGameApp::InitSystemStage()
{
    // The views come after this call, which runs the autorun through InitLua, so g_pViews is still
    // null while that script runs. If the allocation below fails it stays null, and the later
    // steps test for it.
    InitSystem();
    g_pViews = new (std::nothrow) AppViewsLayout();
    // Objects snap to its cameras, drag selections turn with them.
    GetObjectWorld().pViews = g_pViews;
}

// The steps build on one another. The online client starts before the language is chosen, because
// "Auto" asks Steam for it; the file systems stand before the packs are mounted; the script state
// exists and the Lua pack is mounted before InitLua runs the autorun. Failed mounts are logged
// rather than returned, and IsStartupUsable judges the outcome afterwards.
void CGameApp::InitSystem()
{
    StartTaskThreads();
    InstallEngineRealmWorld();
    SetTerrainTypeIndexSource(&GetTerrainTypeIndex);
    if (const char* e = BuildFileSystems())
        KESH_LOG(g_LogDebug, "Building the file systems failed: %s", e);
    // Both entry paths pass here; the holder exists only when the client answers.
    StartOnlineClient();
    ApplyStartupLanguage();
    // The window's title starts from the registry's name for the application, else its own.
    Tamb::LoadRegistryAppName();
    Tamb::SetTitleAppName(Tamb::GetAppFolderName(true));
    MountScreenshotMemoryPack();

    g_pLuaState = CreateLuaState();
    if (g_pLuaState)
    {
        RegisterAppLuaFunctions(g_pLuaState);
        RegisterAppServiceFunctions(g_pLuaState);
    }
    MountLuaPack();
    Debug::CriticalErrorHook = &ShowCriticalError;
    // The engine-wide generator behind AsyncRand, RandomPos without a state and every other
    // draw that names no generator of its own; the destructor deletes it.
    InitAsyncRandom();
    WriteRegistrySettings(Tamb::GetAppName());
    if (g_pLuaState)
        InitLua();
    if (Vars::Platform_developer.m_bValue)
        Debug::g_bVerbose = true;
}

void ApplyStartupLanguage()
{
    const char* szLanguage = Tamb::GetLanguage();
    std::string sLanguage = szLanguage ? szLanguage : "";
    if (sLanguage.empty())
        sLanguage = "English";
    if (sLanguage == "Auto")
        sLanguage = GetSteamGameLanguage();
    Tamb::SetLanguage(sLanguage.c_str());
    KESH_LOG(g_LogDebug, "Language: %s", sLanguage.c_str());
}

const char* BuildFileSystems()
{
    return FS::BuildFileSystemTree(nullptr);
}

void MountScreenshotMemoryPack()
{
    SetMemorySavegameHost(FS::GetMainDispatch());
    MountMemoryPack("memoryscreenshot", 4194304);
}

void InitEngineLua()
{
    lua_State* L = g_pLuaState;
    g_uGameThreadId = Tamb::GetCurrentThreadId();
    Tamb::Terminal::SetGameThreadId(g_uGameThreadId);
    const int nTop = lua_gettop(L);

    RegisterUtilityFunctions();
    RegisterSoundFunctions(L);
    RegisterTimeFunctions(L);
    RegisterEngineFunctions(L);
    RegisterTerrainLua(L);
    IRenderer* pRenderer = GetRenderer();
    if (pRenderer)
    {
        pRenderer->RegisterScriptConstants(L);
        pRenderer->RegisterRendererLua(L);
    }
    RegisterMapFunctions(L);
    RegisterMapQueryLua(L);
    RegisterXInputFunctions(L);
    RegisterDebuggerTrace(L);
    RegisterGridMarkLua(L);
    RegisterXMGridLua(L);
    RegisterTerminalLua(L);
    RegisterPersistFunctions(L);
    RegisterGameSessionFunctions(L);
    RegisterAlienwareLua(L);
    RegisterSteamWorkshopItems(L);
    RegisterSteamAsyncOps(L);
    LuaSetIntConstant(L, "const", "TCFG_SUPPORT_RESTORE", 1);
    RegisterEntityLua(L);
    RegisterAdditionalEntityFunctions(L);
    RegisterCollisionLua(L);
    RegisterPassabilityLua(L);
    RegisterPathfindingLua(L);
    RegisterMovementLua(L);
    if (pRenderer)
        pRenderer->RegisterVellLuaTable(L);
    RegisterSteamLuaFunctions(L);
    RegisterKiteLuaFunctions(L);
    RegisterEditorLua(L);
    // Drops whatever the registrations left, so the autorun starts with the stack as it was on
    // entry; the same is done again after it.
    lua_settop(L, nTop);

    s_bAutorunOk = RunAutorun();
    // Read after the autorun; an empty setting keeps the crash folder that SetupPaths gave to
    // Debug::Init.
    if (!Vars::config_CrashFolder.m_sValue.empty())
        Debug::SetCrashFolder(Vars::config_CrashFolder.m_sValue.c_str());
    lua_settop(L, nTop);
}

void CGameApp::CreateInputTargets()
{
    AppViewsLayout* pViews = g_pViews;
    if (!pViews)
        return;
    pViews->m_pKeyboard = new (std::nothrow) GameKeyboard();
    if (pViews->m_pKeyboard)
        Tamb::Terminal::AddTarget(pViews->m_pKeyboard);
    ObjectHandlePool::Create(uint32_t(Vars::config_HandlePoolSize.m_nValue),
                             uint32_t(Vars::config_AsyncHandles.m_nValue));
    pViews->SetViewCount(1);
    pViews->SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(0, 0)), 0);
    if (Vell::Camera* pCamera = pViews->GetCamera(0))
    {
        // The horizontal field of view of the settings, at once.
        pCamera->m_frame = Transform();
        // The setting is in arc minutes, 60 to a degree: 5400 means 90 degrees, about 1.571
        // radians.
        pCamera->m_fFovXTarget = Vell::ArcMinutesToRadians(Vars::vell_FovAngle.m_nValue);
        pCamera->m_fFovBlendTime = pCamera->m_fFovBlendElapsed = 0.0f;
        pCamera->m_fAutoAspectMin = pCamera->m_fAutoAspectMax = 0.0f;
        pCamera->UpdateFov();
        pCamera->UpdateMatrices();
    }
    if (IRenderer* pRenderer = GetRenderer(); pRenderer && pRenderer->IsStarted())
        pRenderer->SetViews(pViews);
    pViews->m_pLuaTerminal = new (std::nothrow) CLuaTerminalTarget();
    if (pViews->m_pLuaTerminal)
        Tamb::Terminal::AddTarget(pViews->m_pLuaTerminal);
}

void CGameApp::InitRenderAndLoad()
{
    CreateInputTargets();
    g_pGameSession = CreateGameSession();
    // Splash frames: drawn once, then the last UI draw stream shown again.
    if (IRenderer* pRenderer = GetRenderer(); pRenderer && pRenderer->IsStarted())
        pRenderer->RenderSplashScreen();
    PresentUIFrame();

    // The autorun message follows the entity load: scripts see every entity.
    Tamb::Task* pEntities = &s_LoadEntitiesTask;
    Tamb::g_CPUTaskQueue.PushMany(&pEntities, 1);
    Tamb::g_CPUTaskQueue.Push(&s_AutorunTask, &pEntities, 1);
    CreateInputController();
    Tamb::InitPadLibrary();

    // Testing the autorun task is enough: it waits for the entity load, so once it is idle both
    // have finished and the load's error can be read below. The pushes have to come before this
    // loop, or the task would still be idle and the loop would end at once. Each round presents a
    // frame, so the window is still drawn during the load.
    while (!s_AutorunTask.IsIdle())
    {
        PresentUIFrame();
        // Workers may be few: help them rather than spin.
        Tamb::RunOneTask();
    }
    if (s_LoadEntitiesTask.m_szError)
        KESH_LOG(g_LogDebug, "Loading BinAssets/entities.dat failed: %s", s_LoadEntitiesTask.m_szError);
    // The autorun defined "TerrainTextures".
    LoadTerrainTypes();
    CreateWorldServices();
    SetStartupLoaded(true);
}

void CGameApp::CreateWorldServices()
{
    // Held to the end of the function: CreateAppEditor requires the game lock, and the world's
    // globals are filled in under it.
    Tamb::CritSecLock lock(g_GameLock);
    if (IRenderer* pRenderer = GetRenderer(); pRenderer && pRenderer->IsStarted())
        pRenderer->InitSceneObjects();
    CreateAppEditor();
    // Has to precede AllocOther below, which takes the default record from this pool.
    uint8_t* pPoolMemory = ObjectPool::Create(ObjectPool::SizeOfKb(Vars::config_ObjectPoolMem.m_nValue));
    if (g_pViews)
        g_pViews->m_pObjectPoolMemory = pPoolMemory;
    BuildComponentOffsets();
    // The record is constructed in place in pool memory, so it must not be deleted; when the pool
    // gives no memory g_pOtherDefaultRecord stays null.
    if (void* p = ObjectPool::AllocOther(sizeof(TOtherDefaultRecord)))
        g_pOtherDefaultRecord = new (p) TOtherDefaultRecord();
    if (g_pViews)
        g_pViews->m_pRealmView = new (std::nothrow) RealmViewRecord();
    CreateSoundSystem();
}

void CreateSoundSystem()
{
    // Hands over a function rather than a value, so a query reads the setting as it is at that
    // moment and a later change is seen.
    Tamb::SetUseReverbQuery([] { return Vars::config_UseReverb.m_bValue != 0; });
    Tamb::SoundLib* pLib = Tamb::CreateXAudioLib();
    if (!pLib)
    {
        const char* szWhy = Tamb::GetAudioOutputError();
        KESH_LOG(g_LogDebug, "Sound: no audio device opened, sounds are silent (SDL audio: %s); the game runs on without sound\n",
                 *szWhy ? szWhy : "no device");
    }
    Tamb::SetSoundLib(pLib);
    CreateSoundListener();
}

void CGameApp::StartGameThread()
{
    AppViewsLayout* pViews = g_pViews;
    if (GameSession::GetRealm() && pViews)
        BindRealmToViews(pViews);
    SetRenderMode("ui");
    if (!pViews)
        return;
    pViews->m_bGameThreadRunning = 1;
    // Both flags are set before the thread starts. Were the ended flag cleared afterwards, a
    // thread that had already finished would have its true overwritten, and the wait at shutdown
    // would not end.
    SetGameThreadEnded(false);
    // The main loop starts right after: hand-overs the game thread posts from its first pass on
    // wait for it rather than call the renderer from the game thread.
    g_bMainLoopRunning = true;
    uint32_t uId = 0;
    if (!Tamb::StartThread(pViews->m_hGameThread, 1048576, &GameThreadEntry, nullptr, &uId))
    {
        // No thread runs, so the running mark is taken back and a quit is asked for. RunMain
        // tested g_bQuit before this call and goes on into MainLoop with the flag set.
        pViews->m_bGameThreadRunning = 0;
        KESH_LOG(g_LogDebug, "The game thread could not be started");
        g_bQuit = true;
        return;
    }
}

void CGameApp::RunMain()
{
    InitSystemStage();
    // Without a working autorun or renderer nothing useful can follow: say so and stop in order.
    if (!IsStartupUsable())
    {
        ReportStartupFailure();
        g_bQuit = true;
    }
    else
    {
        InitRenderAndLoad();
    }
    // False after the failure above, and also when g_bQuit was raised while loading; neither loop
    // is started then.
    if (!g_bQuit)
    {
        Debug::FlushLog();
        StartGameThread();
        MainLoop();
    }
    // Reached after a failed start as well. InitRenderAndLoad has not run in that case, so it has
    // created no session, input targets, handle pool or world services, and Shutdown has to cope
    // with their absence.
    Shutdown();
}

} // namespace Kesh
