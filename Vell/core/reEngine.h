// The renderer object: created by the start-up scripts (InitRenderEngine), it opens the main
// window and the render device, owns the frame descriptor and the frame-wide GPU resources, and
// runs the scene frame (built by "CPU Task" workers, rendered and presented on the main thread)
// and the UI-only frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct Matrix4x4;

namespace Kesh {
class SceneParams;
struct GameObject;
class ViewsLayout;
class IRealmObjectMap;
class IRealmTerrain;
} // namespace Kesh

namespace Tamb {
struct CursorCache;
struct Box;
class Task;
} // namespace Tamb

namespace Vell {

class Camera;
class IMaterialManager;
class Frustum;
class IShaderCache;
class Material;
class TFrameDescr;
class TSceneDescr;
class IShadowBias;
class SceneCollector;
class VertexBufferChunkedList;
struct TGpuTimer;

// Returns once the task is idle: waits on the "CPU Task" queue's task-done condition in 1 ms
// steps, or runs the queued tasks itself when the queue has no workers.
void WaitTaskIdle(Tamb::Task* pTask);
class IndexBufferChunkedList;
struct ObjectSubmitContext;
class RenderObj;
class RenderObjList;

class Engine
{
public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Opens the main window, chooses and starts the device, creates the frame's resources and
    // mounts the shader cache. On failure everything it made is undone (mount, device, window,
    // in reverse) and false is returned. The template is emptied in either case.
    bool Init(std::string& sShaderCachePattern);
    bool InitSceneObjects();
    bool InitShadersAndMaterials();
    void InitTextures(const char* szFolder);
    bool AreTexturesLoaded();
    // false: drop the frame state; true: finish the build in flight and keep it.
    void FlushPending(bool bKeepState);
    void ResetFrameState();
    void SetScene(Kesh::IRealmObjectMap* pMap, Kesh::IRealmTerrain* pTerrain);
    // Releases what Init and the other start-up steps made, in order; safe more than once.
    bool Shutdown();
    void Destroy();
    void DropRenderObjects();

    // Scene frame (main thread).
    void Frame();
    void StartFrameBuild();
    void StartBuildNow();
    void RequestEarlyBuild();
    void WaitForBuild(bool bCancelEarlyBuild);
    void ApplySettingChanges();
    void Render();
    void RenderMainView();
    // The post-processing stages over the main view (Vell/effects/rePostProcessEngine.cpp).
    void RenderPostProcessing();
    void QueueNextBuild();
    void EndFrame();
    void ResetBindings();
    void CheckQuit();
    void SelectView(TSceneDescr* pScene);

    // Build steps ("CPU Task" workers).
    void BuildBegin();
    void BuildMainScene();
    void ChainBuildTasks();
    void BuildClusteredLights();
    void BuildShadowCascades();
    void CountFrame();
    void SetupBuildCamera();
    void BuildViewQueue(TSceneDescr* pScene);

    // UI-only frame: BeginUIFrame, RenderUIFrame, then Present.
    void BeginUIFrame();
    void RenderUIFrame();
    void Present();

    void ApplyRenderSettings();

    // Frame timing (reFrameTiming.cpp). UpdateTime and UpdateSceneResolution run in the build
    // and write build-parity values; the rest runs on the main thread.
    void UpdateTime(uint32_t uNowMs);
    void UpdateSceneResolution();
    // Ends the current GPU timer, publishes the statistics when due, counts the frame and
    // returns the timer to start after presenting.
    int32_t StepGpuTimers(uint32_t uFrameTime);
    void BeginGpuTimer(int32_t nTimer);
    void CreateGpuTimers();
    void DestroyGpuTimers();
    // Sleeps the rest of the frame's budget; the milliseconds asked for.
    uint32_t PaceFrame();
    bool SetHoldFrames(int32_t n);
    void HoldFrames(int32_t n);
    void HoldForTime(int32_t nMs);

    // The time-of-day model (reTimeOfDay.cpp).
    void ComputeSunParams();
    // Radians; a negative minute means the current time of day.
    void GetSunPosition(float& fAzimuth, float& fAltitude, float fMinute);
    void SetTimeOfDay(float fMinute, int32_t nMsPerHour);
    float GetTimeOfDay();
    // The build parity's frame constants from the current view's scene parameters.
    void FillSceneConstants();
    // The 672-byte block for parameters (may be null) and a camera (may be null) at time t;
    // sets the clear colour and wind words of m_aTimes and returns the clear colour (ARGB).
    uint32_t FillSceneConstants(const Kesh::SceneParams* pParams, const Camera* pCamera, int32_t t, float* pOut);

    // The material manager's calls; null or nothing while there is none.
    Material* GetMaterial(const char* szName);
    const char* SaveMaterials();
    void RemoveMaterial(const char* szKey);
    void SetMaterial(const char* szKey, Material* pMaterial);
    IMaterialManager* m_pMaterials = nullptr;
    // The current culling frustum into the caller's record (left alone without one).
    void CopyFrustum(Frustum& out) const;
    // Build-parity view and projection of the main scene; null without a frame.
    const Matrix4x4* GetBuildViewMatrix() const;
    const Matrix4x4* GetBuildProjectionMatrix() const;
    void GetRenderViewport(Tamb::Box& out) const;
    // The per-object step of the scene collection: refreshes the object's render object once
    // per visit stamp and submits it into the view's queue.
    static void SubmitCollectedObject(const ObjectSubmitContext& ctx, Kesh::GameObject* pObject);

    // Object render submission (reObjectSubmit.cpp), on building threads. A distance of -1 is
    // unknown; it is computed when the object's draw distance needs it.
    void CollectObject(const ObjectSubmitContext& ctx, Kesh::GameObject* pObject, const Frustum* pFrustum,
                       uint32_t uPassFlags, uint32_t uRequiredFlags, const float* pCamera, int32_t nDistance);
    bool SubmitObject(const ObjectSubmitContext& ctx, Kesh::GameObject* pObject, const Frustum* pFrustum,
                      uint32_t uPassFlags);
    void UpdateRenderObject(Kesh::GameObject* pObject);
    // The object's render object after the call (made, replaced or left as it was).
    RenderObj* CreateRenderObject(Kesh::GameObject* pObject, RenderObj* pExisting);
    float FadeFactor(Kesh::GameObject* pObject, const RenderObj* pRenderObj, float fModifier, int32_t nTime) const;
    // Takes the render objects of every object whose class flags hold all of the mask (0: every
    // object) so that they are made again.
    void DetachRenderObjects(uint32_t uClassMask);
    // Change callback of "vell.RenderDeferred".
    static void OnRenderDeferredChanged();
    // Render game time, or render real time for objects animating on real time (build parity).
    int32_t GetObjectTime(const Kesh::GameObject* pObject) const;

    // Any thread: asks for a window mode (0 windowed, 1 borderless fullscreen, 2 exclusive);
    // the main loop applies it before its next frame. A newer request replaces a pending one.
    void RequestVideoMode(int32_t nWidth, int32_t nHeight, int32_t nRefreshRate, int32_t nMode, bool bUnclamped,
                          bool bVsync = false);
    // 0 nothing pending or the last change succeeded, 1 requested, 2 the last change failed.
    int32_t GetVideoModeStatus() const;
    // Main thread: the main depth buffer, the scaled scene's target and the refraction copy
    // follow the back buffer; the scaled scene is stretched over the back buffer.
    void UpdateMainTargets();
    void UpdateSceneCopy();
    void CopySceneToBackbuffer(bool bLastView);
    void CopySceneForRefraction();
    // Main thread: applies a pending request and queues the script call "OnDeviceReset".
    void ApplyVideoModeChange();
    // Screenshot requests (reServices.cpp): a request replaces a pending one; the frame writes
    // it before (false) or after (true) the interface. The result is the alpha flag.
    bool RequestScreenshot(const char* szPath, int32_t nWidth, int32_t nHeight, const Tamb::Box* pArea,
                           int32_t nQuality, bool bAlpha);
    void RequestShotSample(int32_t x, int32_t y);
    void WriteDueScreenshot(bool bWithUI, int32_t x, int32_t y);
    // Render thread: adds the back buffer to the averaged screenshot (reScreenshot.cpp); false
    // when no accumulation runs.
    bool AddShotSample();
    // Render thread, once the depth buffer is complete: answers a pending cursor request.
    void ResolveCursorWorldPos();
    // Adds a resource path to the reload list unless it is there.
    void QueueEntityReload(const char* szName);
    int32_t m_bSpecialShotUI = 0;

    // Small accessors of the scripts and the application.
    void SetViews(Kesh::ViewsLayout* pViews);
    void SetStep(bool bStep) { m_bStep = bStep; }
    // Clearing the pause also drops a pending single step.
    void SetPaused(bool bPaused);
    // A frame would be drawn: not paused, or paused with a step asked for.
    bool WouldDrawFrame() const { return !m_bPaused || m_bStep; }
    // Any thread: the next frame drops every render object, so they are made again.
    void RequestDropRenderObjects() { m_bDropRenderObjects.store(1, std::memory_order_release); }
    bool IsLastView() const;
    void RecreateCursors();
    void LoadCursor(const char* szPath);

    Kesh::IRealmObjectMap* GetSceneMap() const { return m_pSceneMap; }
    Kesh::IRealmTerrain* GetSceneTerrain() const { return m_pSceneTerrain; }

    // Fields other renderer code and the tests read.
    // The back buffer's size per build parity, read on the main thread when the build starts.
    int32_t m_anBackbufferWidth[2] = {};
    int32_t m_anBackbufferHeight[2] = {};
    int32_t m_anSceneWidth[2] = {};
    int32_t m_anSceneHeight[2] = {};
    int32_t m_nMsaaMode = 0;
    float m_fDisplayGamma = 1.0f;
    IShaderCache* m_pShaderCache = nullptr;
    float m_fDistanceModifier = 1.0f;
    Kesh::ViewsLayout* m_pViews = nullptr;
    int32_t m_nView = 0;
    std::atomic<int32_t> m_nLastView{0}; // the render thread compares it with the frame's view
    Camera* m_pCamera = nullptr;
    Camera* m_pRenderCamera = nullptr;
    float m_vCameraPos[3] = {};
    SceneCollector* m_pSceneCollector = nullptr; // the visible-object collector of the map
    Frustum* m_pFrustum = nullptr;               // culling frustum of the current camera
    VertexBufferChunkedList* m_pVertexBuffers = nullptr; // the mesh buffer pools
    IndexBufferChunkedList* m_pIndexBuffers = nullptr;
    // [0..1] render game time and [2..3] render real time per build parity (ms); [4] last frame
    // time and [5] last present (10 µs units); [6] unused (the pacing deadline is
    // g_NextFrameTime); [8] clear colour;
    // [9] wind intensity.
    uint32_t m_aTimes[11] = {};
    static constexpr int32_t nGpuTimers = 5;
    TGpuTimer* m_aGpuTimers[nGpuTimers] = {};
    int32_t m_nGpuTimer = 0;
    // The time-of-day model.
    float m_fSunA = 0.0f, m_fSunB = 0.0f, m_fSunC = 0.0f, m_fSunD = 0.0f;
    uint8_t m_bAzimuthFlipAm = 0, m_bAzimuthFlipPm = 0;
    float m_fNoon = 720.0f;
    float m_fAzimuthSum = 0.0f;
    float m_fMinShadowAltitude = 0.0f;
    int32_t m_nTodBase = 0;
    int32_t m_nMsPerHour = 24000;
    int32_t m_nHdrCubemapMips = 10; // "vell.HDRCubemapMipCount" at construction
    Tamb::CursorCache* m_pCursors = nullptr;
    int32_t m_hFrameConstants = 0;
    int32_t m_hViewConstants = 0;
    int32_t m_hMainTarget = -1;
    int32_t m_hSceneTarget = -1;
    int32_t m_hMainDepth = -1;
    int32_t m_hSceneCopy = -1;
    int32_t m_hPoolFloorTexture = -1;
    int32_t m_nVisitStamp = 0;
    RenderObjList* m_pObjectList = nullptr;
    IShadowBias* m_pShadowBias = nullptr; // the bias classes of shadow-map draws
    // Mirrored into bit 31 of every light's flags.
    uint8_t m_bLightFlagSwitch = 0;
    // The scene width of the last settings step, for projected sizes.
    float m_fSceneWidth = 0.0f;
    TSceneDescr* m_pCurrentView = nullptr;
    TSceneDescr* m_pBuildScene = nullptr;
    TSceneDescr* m_pMainScene = nullptr;
    TFrameDescr* m_pFrame = nullptr;
    TFrameDescr* m_pRenderFrame = nullptr;
    // Set on the main thread; build tasks started before the change read it.
    std::atomic<TFrameDescr*> m_pBuildFrame{nullptr};
    uint8_t m_bInitDone = 0;
    std::atomic<uint8_t> m_bDropRenderObjects{0};
    uint8_t m_bStep = 0;
    uint8_t m_bPaused = 0;
    int32_t m_nHoldUntil = 0;
    int32_t m_nHoldFrames = 0;
    uint8_t m_bHoldPresent = 0;
    uint32_t m_nRenderedFrameId = 0;
    std::atomic<uint32_t> m_nBuiltFrameId{0}; // written by the build's last task, read at the next frame's start
    std::vector<std::string> m_aStrings; // under m_ReloadLock
    std::mutex m_ReloadLock;
    int32_t m_nBrdfTexture = -1;
    int32_t m_nBlackTexture = -1;
    // Frames ended; the game thread watches it.
    std::atomic<int32_t> m_nFrameCount{0};
    // Draw the next frame even where the main loop would skip it (script "RenderFrame").
    std::atomic<bool> m_bForceDraw{false};
    // The main view's projection offset (clip-space units), x then y; the build adds it.
    std::atomic<float> m_afProjectionOffset[2] = {0.0f, 0.0f};
    // The averaged screenshot's sums (width x height x 3 floats), null while none runs. The
    // game thread replaces and frees it while the render thread adds samples: both hold the lock.
    float* m_pShotBuffer = nullptr;
    int32_t m_nShotWidth = 0, m_nShotHeight = 0;
    std::mutex m_ShotBufferLock;
    // Under the "CPU Task" queue's lock.
    int32_t m_nQueuedBuildTasks = 0;
    uint8_t m_bRebuildRequested = 0;

    // The video-mode status (GetVideoModeStatus).
    int32_t m_nVideoModeChangeRequest = 0;
    // Frames skipped in a row while the device's resource-failure flag was set.
    int32_t m_nFailedFrames = 0;
    // Built-view cycles for which BuildBegin ran (a worker writes it, tests read it after a wait).
    std::atomic<int32_t> m_nBuildsBegun{0};

private:
    struct VideoModeRequest
    {
        int32_t nWidth = 0, nHeight = 0, nRefreshRate = 0, nMode = 0;
        bool bUnclamped = false;
        bool bVsync = false;
    };

    void UndoFailedInit();
    // Textures and materials (reEngineAssets.cpp).
    void StartTextures();
    void StartMaterials();
    void LoadFallbacks();
    bool AllFallbacksLoaded();
    void StopMaterialsAndTextures();
    // The device's present with the input-method update that goes with every shown frame.
    void PresentBackbuffer();
    void ProbeVram();

    std::mutex m_VideoModeLock;
    VideoModeRequest m_VideoMode;
    Kesh::IRealmObjectMap* m_pSceneMap = nullptr;
    Kesh::IRealmTerrain* m_pSceneTerrain = nullptr;
    uint32_t m_uLastBuildTicks = 0;
    int32_t m_nCachedDisplayGamma = 1000;
    uint8_t m_bOwnsWindow = 0;
    uint8_t m_bShaderCacheMounted = 0;
    uint8_t m_bConstantsMade = 0;
    uint8_t m_bTexturesLoading = 0;
    uint8_t m_bStateDataReady = 0;
    std::vector<int32_t> m_aVramProbeTargets;
};

// The clock of the frame timing; tests put their own in.
struct FrameClock
{
    uint32_t (*pfnPreciseTicks)(); // 10 µs units
    uint32_t (*pfnNowMs)();
    void (*pfnSleepMs)(uint32_t uMs);
};
extern FrameClock g_FrameClock;
void ResetFrameStats();

// What the dynamic scene size depends on: the back buffer, the render parity's size and the
// settings ("vell.ResolutionPercent", "vell.DynRes...", "vell.SceneWidth/Height").
struct DynamicResolutionInput
{
    int32_t nWidth = 0, nHeight = 0;
    int32_t nCurrentWidth = 0, nCurrentHeight = 0;
    int32_t nResolutionPercent = 100;
    int32_t nTargetFps = 0;
    int32_t nGpuTime = 0; // 10 µs units
    int32_t nLowerBound = 95, nUpperBound = 105;
    int32_t nAdjustFrames = 15;
    int32_t nSceneWidth = 0, nSceneHeight = 0;
};
// The scene size for the build parity. Without a measured GPU time the size stays.
void ComputeDynamicSceneSize(const DynamicResolutionInput& in, int32_t& nWidth, int32_t& nHeight);

// Direction of the sun from an azimuth and an altitude (radians), z up.
void SunDirection(float* pOut, float fAzimuth, float fAltitude);

// The main targets: depth D24S8, colour R11G11B10F.
inline constexpr int32_t nMainDepthFormat = 27, nMainDepthFlags = 0x2B;
inline constexpr int32_t nMainColorFormat = 15, nMainColorFlags = 2;

// "Windowed" (0), "Borderless" (1), "Fullscreen" (any other mode).
const char* GetVideoModeName(int32_t nMode);

// Object render submission helpers.
// Position x 0.01; an unset height comes from the ground and is cached in the object.
void GetVisualPosition(Kesh::GameObject* pObject, float* pOut);
float ProjectedSize(float fDistance, float fSize, float fScale);
float DistanceSquared(const float* a, const float* b);
// Takes the object's render object when its class flags hold all of the mask.
void DetachRenderObject(Kesh::GameObject* pObject, uint32_t uClassMask);
extern std::atomic<int32_t> g_nObjectsVisited;
// The mesh render objects' maker: a new one for the object, or `pExisting` brought up to date
// (or replaced) from the camera position. Null until the meshes are installed.
using MeshRenderObjFactory = RenderObj* (*)(Kesh::GameObject* pObject, RenderObj* pExisting, const float* pCamera);
void SetMeshRenderObjFactory(MeshRenderObjFactory pfn);
// The render objects other renderers draw, chosen by the class flags in this order: particles
// (cfParticles), trails (cfTrail) and code-drawn objects (cfCodeRenderable). Each renderer
// installs its maker; such an object gets no render object while its maker is missing.
enum ESpecialRenderObj : int32_t { sroParticles = 0, sroTrail = 1, sroCodeDrawn = 2, sroKinds = 3 };
using SpecialRenderObjFactory = RenderObj* (*)(Kesh::GameObject* pObject);
void SetSpecialRenderObjFactory(ESpecialRenderObj eKind, SpecialRenderObjFactory pfn);

// The renderer object; null before CreateEngine, after a failed start and after ReleaseEngine.
extern Engine* g_pEngine;

// The halves of the frame descriptor that the build writes and the render reads.
extern std::atomic<int32_t> g_nBuildParity;
extern std::atomic<int32_t> g_nRenderParity;

// Allocates the renderer through the global allocator, publishes it and runs Init; on success
// creates the cursor cache. A failed start leaves nothing published. The template is emptied.
bool CreateEngine(std::string& sShaderCachePattern);
// Destroys and frees the published renderer object; safe without one.
void ReleaseEngine();
// Why the last start failed, with the platform's own text where it gave one; "" after one
// that succeeded.
const char* GetInitFailure();
// Main thread = the thread the device recorded in its Init.
bool IsRenderThread();
// The calling thread becomes the render thread (Init does it; renderer tests without a window).
void MarkRenderThread();
// Index of the lowest set bit of the mask; 0 for 0.
int32_t LowestSetBit(uint32_t uMask);

// The shader cache's path: the template's text before its first "%s", the API text as given,
// then the text after that "%s"; a template without "%s" is used as it is.
std::string BuildShaderCachePath(const char* szPattern, const char* szApi);

// Installs this renderer as the engine's (Kesh::SetRenderer); the program does it before the
// start-up scripts run.
void InstallRenderer();

} // namespace Vell
