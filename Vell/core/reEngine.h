// The renderer object: created by the start-up scripts, it opens the main window and the render
// device and is driven by the main loop (frames, UI frames, presents) and the game thread (the
// scene). This renderer draws nothing yet: a scene frame is a cleared back buffer, presented.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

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

class Engine
{
public:
    Engine() = default;
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Opens the main window on "config.Adapter", creates and starts the device
    // "config.GraphicsApi" names, applies the window mode and mounts the shader cache the
    // pattern names; false, with what was made kept for Destroy, when any of that fails.
    bool Init(const char* szPattern);
    // Any thread: asks for a window mode (0 windowed, 1 borderless fullscreen, 2 exclusive);
    // the main loop applies it before its next frame. A newer request replaces a pending one.
    void RequestVideoMode(int32_t nWidth, int32_t nHeight, int32_t nRefreshRate, int32_t nMode, bool bUnclamped);
    // Main thread: applies a pending request and queues the script call "OnDeviceReset".
    void ApplyVideoModeChange();
    void BeginUIFrame();
    void RenderUIFrame();
    // Shows the back buffer and counts the frame.
    void Present();
    // One scene frame: the back buffer cleared, then presented.
    void Frame();
    // The scene drawn from now on; null for either drops the scene.
    void SetScene(Kesh::IRealmObjectMap* pMap, Kesh::IRealmTerrain* pTerrain);
    void InitSceneObjects();
    void ApplyRenderSettings();
    void InitShadersAndMaterials();
    void InitTextures(const char* szFolder);
    bool AreTexturesLoaded() const { return true; }
    void FlushPending(bool bKeepScene);
    // False: this renderer cannot take screenshots yet.
    bool RequestScreenshot(const char* szPath, int32_t nWidth, int32_t nHeight, const Tamb::Box* pArea,
                           int32_t nValue, bool bFlag);
    void ApplySettingChanges();
    // Releases the device, the cursor cache and the main window; safe more than once.
    void Destroy();

    Kesh::IRealmObjectMap* GetSceneMap() const { return m_pSceneMap; }
    Kesh::IRealmTerrain* GetSceneTerrain() const { return m_pSceneTerrain; }

    int32_t m_nFrame = 0;
    bool m_bShadersReady = false;
    void* m_pPreparedFrame = nullptr; // no frame is prepared ahead here
    bool m_bMovie = false;
    bool m_bMovieFrameReady = false;
    bool m_bScreenshotRequested = false;
    void* m_pScreenshotInProgress = nullptr;
    Kesh::ViewsLayout* m_pViewsLayout = nullptr;
    int32_t m_nViewCounter = 0;
    Tamb::CursorCache* m_pCursorCache = nullptr;
    // Nonzero from a video-mode change request until ApplyVideoModeChange ran.
    int32_t m_nVideoModeChangeRequest = 0;

private:
    struct VideoModeRequest
    {
        int32_t nWidth = 0, nHeight = 0, nRefreshRate = 0, nMode = 0;
        bool bUnclamped = false;
    };

    std::mutex m_VideoModeLock;
    VideoModeRequest m_VideoMode;
    Kesh::IRealmObjectMap* m_pSceneMap = nullptr;
    Kesh::IRealmTerrain* m_pSceneTerrain = nullptr;
    bool m_bOwnsWindow = false;
    bool m_bShaderCacheMounted = false;
};

// The renderer object; null before CreateEngine and after ReleaseEngine.
extern Engine* g_pEngine;

// Allocates the renderer object through the global allocator and publishes it before anything
// else runs; null (and nothing published) when the allocation fails or one is published already.
Engine* CreateEngine();
// Destroys and frees the published renderer object; safe without one.
void ReleaseEngine();
// Why the last Engine::Init failed, with the platform's own text where it gave one; "" after
// one that succeeded.
const char* GetInitFailure();

// The shader cache's path: the pattern's text before its first "%s", the API text as given, then
// the text after that "%s"; a pattern without "%s" is used as it is.
std::string BuildShaderCachePath(const char* szPattern, const char* szApi);

} // namespace Vell
