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

#include "Vell/device/reEngineState.h"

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

class Engine final : public EngineState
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
    void StartBuildNow() override;
    void RequestEarlyBuild();
    void WaitForBuild(bool bCancelEarlyBuild);
    void ApplySettingChanges();
    void Render();
    void RenderMainView();
    // The post-processing stages over the main view (Vell/core/rePostProcessEngine.cpp).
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
    void Present() override;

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
    // The current culling frustum into the caller's record (left alone without one).
    void CopyFrustum(Frustum& out) const;
    // Build-parity view and projection of the main scene; null without a frame.
    const Matrix4x4* GetBuildViewMatrix() const override;
    const Matrix4x4* GetBuildProjectionMatrix() const override;
    const Matrix4x4* GetCurrentViewMatrices() const override;
    void GetRenderViewport(Tamb::Box& out) const override;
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
extern std::atomic<int32_t> g_nObjectsVisited;

// The renderer object; null before CreateEngine, after a failed start and after ReleaseEngine.
extern Engine* g_pEngine;

// Allocates the renderer through the global allocator, publishes it and runs Init; on success
// creates the cursor cache. A failed start leaves nothing published. The template is emptied.
bool CreateEngine(std::string& sShaderCachePattern);
// Destroys and frees the published renderer object; safe without one.
void ReleaseEngine();
// Why the last start failed, with the platform's own text where it gave one; "" after one
// that succeeded.
const char* GetInitFailure();
// Index of the lowest set bit of the mask; 0 for 0.
int32_t LowestSetBit(uint32_t uMask);

// The shader cache's path: the template's text before its first "%s", the API text as given,
// then the text after that "%s"; a template without "%s" is used as it is.
std::string BuildShaderCachePath(const char* szPattern, const char* szApi);

} // namespace Vell
