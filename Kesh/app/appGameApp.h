// The application object: start-up from the entry to the two running loops, the main loop and
// the game thread, shutdown, and the services the scripts reach through it (map change, render
// mode, cursors, screenshots, user folders).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Tamb/base/tbThread.h"
#include "Tamb/math/mathPoint.h"
#include "session/sesViewsLayout.h"

struct lua_State;

namespace Kesh {

class GameSession;
class GameKeyboard;
class CLuaTerminalTarget;
class Realm;
class IRealmObjectMap;
class IRealmTerrain;
struct TMapParams;

// What the views know of the bound realm.
struct RealmViewRecord
{
    Realm* m_pRealm = nullptr;
    IRealmTerrain* m_pTerrain = nullptr;
    Tamb::Box m_Box;
    Tamb::Point m_Point;
};

// The application's one views layout, with the fields the shell keeps beside the views.
class AppViewsLayout : public ViewsLayout
{
public:
    ~AppViewsLayout() override;

    float m_SelectionSphere[4] = {0, 0, 0, 0}; // centre x, y, z and radius
    RealmViewRecord* m_pRealmView = nullptr;
    CLuaTerminalTarget* m_pLuaTerminal = nullptr;
    GameKeyboard* m_pKeyboard = nullptr;
    uint8_t* m_pObjectPoolMemory = nullptr; // the pool's block; the pool frees it
    uint8_t m_bGameThreadRunning = 0;
    Tamb::ThreadHandle m_hGameThread{};
};

class CGameApp
{
public:
    CGameApp();
    virtual ~CGameApp();
    CGameApp(const CGameApp&) = delete;
    CGameApp& operator=(const CGameApp&) = delete;

    virtual void Init(const char* szAppName);
    virtual void Run();
    virtual void MountLuaPack();
    virtual void InitLua();
    virtual int Reserved() { return 0; }
    virtual GameSession* CreateGameSession();
    virtual Realm* CreateRealm(const char* szMapName, const TMapParams* pParams);

    void SetupPaths();
    void RunMain();
    void InitSystemStage();
    void InitSystem();
    void InitRenderAndLoad();
    void CreateInputTargets();
    void CreateWorldServices();
    void StartGameThread();

    void MainLoop();
    void RunMainLoop() { MainLoop(); }
    void MainLoopStep();
    bool IdleSleep();
    void RenderFrame();
    void DrawFrame();
    void DrawUIFrame();
    void GameThreadLoop();

    void Shutdown();
    void ShutdownWorld();
    void StopGameThread();

    // On the game thread with the game lock held.
    void ChangeMap(const char* szMapName, const TMapParams* pParams);
    const std::string& GetEffectiveCursor() const;

    bool m_bWaitCursorActive = false;
    std::string m_sWaitCursor = "CommonAssets/UI/waitcursor.tga";
    std::string m_sUICursor;
    std::string m_sDefaultCursor = "CommonAssets/UI/cursor.tga";
};

// The default record of the object pool's category Other.
struct TOtherDefaultRecord
{
    void* m_pFirst = nullptr;
    void* m_pSecond = nullptr;
    uint64_t m_uFirst = 0;
    uint64_t m_uSecond = 0;
    int32_t m_nValue = 100;
    int16_t m_nFirst = 1000;
    int16_t m_nSecond = 1000;
    int16_t m_nThird = -1;
    int16_t m_nFourth = 0;
};
extern TOtherDefaultRecord* g_pOtherDefaultRecord;

// ---- process-wide state --------------------------------------------------------------------------
extern CGameApp* g_pApp;
extern AppViewsLayout* g_pViews;
extern std::atomic<bool> g_bQuit;
extern std::atomic<bool> g_bForceRunUnfocused;
// The thread allowed to run scripts: the main thread during start-up, then the game thread.
extern std::atomic<uint32_t> g_uGameThreadId;
// The main thread's id (set by the entry); hand-overs to the renderer asked for on it are applied
// at once.
extern std::atomic<uint32_t> g_uMainThreadId;
// True from the first main-loop pass until the loop ends.
extern std::atomic<bool> g_bMainLoopRunning;
// Set when the main loop has ended: from then on the renderer's hand-overs are taken only by the
// main thread's wait for the game thread (TakeRendererHandOversUntilGameThreadEnds).
extern std::atomic<bool> g_bMainLoopEnded;
// Number of live game sessions.
extern std::atomic<int32_t> g_nLiveSessions;

bool IsStartupLoaded();
void SetStartupLoaded(bool bLoaded);
// Whether the start-up script ran and started the renderer; false lets start-up stop in order.
bool IsStartupUsable();
// The process's exit code: 0, or 1 after a start-up that could not go on.
int GetAppExitCode();
// For a start that fails before the application runs (the entry returns it).
void SetAppExitCode(int nCode);

// ---- start-up pieces -----------------------------------------------------------------------------
const char* BuildFileSystems();
void MountScreenshotMemoryPack();
void InitEngineLua();
void CreateSoundSystem();
// The language from the registry or "English"; "Auto" becomes the platform's game language.
void ApplyStartupLanguage();

// ---- main loop and game thread -------------------------------------------------------------------
enum ERenderMode : int32_t
{
    rmStUI = 0,
    rmUI = 1,
    rmScene = 2,
    rmMovie = 3,
};
int32_t GetRenderMode();
void ApplyPendingRendererMap();
// The main thread's wait for the game thread once the main loop has ended: the game thread's
// last scripts may still hand realms to the renderer, which is called on the main thread only.
// Returns when the game thread said it ended (SetGameThreadEnded(true)).
void TakeRendererHandOversUntilGameThreadEnds();
void SetGameThreadEnded(bool bEnded);
// One UI frame: video-mode change, the UI draw stream, and a present unless the window is
// minimised while rendering then is off. Nothing without a renderer.
void PresentUIFrame();
// The main loop's first drawing step: a requested render mode becomes current.
void ApplyRenderModeChange();
// The steps of every game-thread pass, under the game lock: selection bounds, asynchronous
// completions, input, file changes (developer mode), cross-thread calls and the session's time.
// Returns the time the pass advanced the session to (the next pass waits for it).
uint32_t RunGamePassSteps(lua_State* L);
// The wait before a pass, with the game lock held once (and held again on return): until the
// millisecond clock passes t the lock is let go and "CPU Task" work runs; input that comes
// meanwhile is dispatched at once, under the lock, in a pass of its own that only drains the
// ring, and asynchronous ops that finish meanwhile are reported so (AsyncOpsProcess). False
// when the quit flag was set meanwhile: no pass is to run then.
bool PaceGameThread(uint32_t t);
void UpdateSelectionBounds(AppViewsLayout* pViews);
// Grows the accumulated sphere (centre x, y, z, radius) to hold the next one.
void MergeSphere(float* pAcc, const float* pNext);
void PumpVoicePackets();
void ApplyObjectDistanceVars();
void ReloadBinAssetsIfChanged();
// The quit loop of the game thread: "OnApplicationQuit" until it answers true; a call that fails
// (missing function, script error) or answers no boolean counts as done.
void RunApplicationQuit(lua_State* L);
// The derived distance settings.
struct ObjectDistances
{
    int32_t nCullRadius = 0;
    float fCullRadiusSq = 0;
    int32_t nNeverFadeRadius = 0;
    float fNeverFadeRadiusSq = 0;
};
const ObjectDistances& GetObjectDistances();
// "LoadBinAssets" / "ForceReloadBinAssets".
void RequestBinAssetsLoad(const char* szRoot);
void ForceBinAssetsReload();
// ForceReloadBinAssets(): the next binary-asset check reloads whatever the folder.
bool IsBinAssetsLoadRequested();
const std::string& GetBinAssetsFolder();

// ---- shutdown, safe mode, critical errors --------------------------------------------------------
// SIGINT, SIGTERM and SIGHUP: the first asks for the quit as the window's close does; a second,
// or a game thread that has not stopped within the grace period, ends the process with 128 +
// the signal's number after the log is written (the safe-mode marker stays: the run did not end
// cleanly). The entry calls it before anything starts, and Plat::QuitSignalsDone at the end.
inline constexpr uint32_t uQuitGraceMs = 5000;
void TakeOverQuitSignals();
void ReleaseFileSystems();
void CheckSafeMode();
const char* CreateSafeModeMarker();
void DeleteSafeModeMarker();
inline constexpr const char* szSafeModeMarker = "AppData/cvdata._cl";
[[noreturn]] void ShowCriticalError(const char* szKind, const char* szModulePath, uint32_t uOffset);
// The box's text for a kind (what ShowCriticalError shows); the error code is "%08X:%04X".
std::string FormatCriticalErrorText(const char* szKind, const char* szModulePath, uint32_t uOffset);

// ---- services for scripts ------------------------------------------------------------------------
void SetMapNames(const char* szMapName);
const std::string& GetMapFolder();
const std::string& GetMapName();
void SetRendererRealm(Realm* pRealm);
// Leaves the re-entrant game lock completely, giving back how deep it was held, and re-enters.
int LeaveGameLock();
void ReenterGameLock(int n);
void BindRealmToViews(AppViewsLayout* pViews);
// The cameras let go, the objects lose their map, the realm is deleted and the entities it
// showed may go.
void DeleteCurrentRealm();
bool SetRenderMode(const char* szName);
const char* GetRenderModeName();
bool IsRenderModeChangePending();
bool IsUIRenderMode();
bool CanTakeScreenshot();
bool RequestScreenshot(const char* szPath, int32_t nWidth, int32_t nHeight, const Tamb::Box* pArea, int32_t nValue,
                       bool bFlag);
void SetUIMouseCursor(const char* szPath);
void SetWaitMouseCursor(const char* szPath);
void SetAppMouseCursor(const char* szPath);
void SetWaitCursorActive(bool bActive);
bool LockViewCamera(int nView);
bool IsViewCameraLocked(int nView);
void UnlockViewCamera(int nView);
bool GetSelectionSphere(float* pCentre, float& fRadius);
bool SetupUserFolders();
// The user's shell folder (Tamb::GetUserFolder) with a final "/" unless it is empty.
std::string GetUserFolderPath(int nFolderId);
bool MountUserFolder(const char* szPath, const char* szPrefix);
// Running obstacle-intersection tasks; map hand-overs wait until none runs.
extern std::atomic<int32_t> g_nObstacleTasks;

// [-0, +0, m] The application's script functions: "CheckStartInSafeMode", the language
// functions, "SplitPath", "CheckPathExt".
void RegisterAppServiceFunctions(lua_State* L);

} // namespace Kesh
