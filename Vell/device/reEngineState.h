// The renderer object's shared state, as the rooms below the engine driver read it: the frame
// descriptor's parities, the render thread, and the fields of the renderer object (Engine, in
// Vell/core, derives from EngineState and owns them).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct Matrix4x4;

namespace Kesh {
class ViewsLayout;
class IRealmObjectMap;
class IRealmTerrain;
} // namespace Kesh

namespace Tamb {
struct CursorCache;
struct Box;
} // namespace Tamb

namespace Vell {

class Camera;
class IMaterialManager;
class Frustum;
class IShaderCache;
class TFrameDescr;
class TSceneDescr;
class IShadowBias;
class SceneCollector;
class VertexBufferChunkedList;
class IndexBufferChunkedList;
class RenderObjList;
struct TGpuTimer;

// The halves of the frame descriptor that the build writes and the render reads.
extern std::atomic<int32_t> g_nBuildParity;
extern std::atomic<int32_t> g_nRenderParity;

// Main thread = the thread the device recorded in its Init.
bool IsRenderThread();
// The calling thread becomes the render thread (Init does it; renderer tests without a window).
void MarkRenderThread();
// No thread is the render thread (the device is gone).
void ClearRenderThread();

class EngineState
{
public:
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;

    // Shows the frame: the device's present with what goes with every shown frame.
    virtual void Present() = 0;
    // The render parity's viewport into the caller's record (left alone without a frame).
    virtual void GetRenderViewport(Tamb::Box& out) const = 0;
    // Starts the frame build at once (the early-build check of the frame descriptors).
    virtual void StartBuildNow() = 0;
    // Build-parity view and projection of the main scene; null without a frame.
    virtual const Matrix4x4* GetBuildViewMatrix() const = 0;
    virtual const Matrix4x4* GetBuildProjectionMatrix() const = 0;
    // The matrices of the view being rendered (its descriptor's eight, by parity); null without
    // a current view.
    virtual const Matrix4x4* GetCurrentViewMatrices() const = 0;

    Kesh::IRealmObjectMap* GetSceneMap() const { return m_pSceneMap; }
    Kesh::IRealmTerrain* GetSceneTerrain() const { return m_pSceneTerrain; }
    // 0 nothing pending or the last change succeeded, 1 requested, 2 the last change failed.
    int32_t GetVideoModeStatus() const;

    // The material manager; null while there is none.
    IMaterialManager* m_pMaterials = nullptr;
    int32_t m_bSpecialShotUI = 0;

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

protected:
    EngineState() = default;
    ~EngineState() = default;

    Kesh::IRealmObjectMap* m_pSceneMap = nullptr;
    Kesh::IRealmTerrain* m_pSceneTerrain = nullptr;
};

// The published renderer object's state (the engine driver's g_pEngine); null while there is
// none.
EngineState* GetEngineState();

} // namespace Vell
