// What the engine needs of the renderer: the realm's object services, the application shell and
// the script API reach it through this one interface, declared here beside the realm and views it
// draws. The engine defines it and the renderer library installs its implementation at start
// (InstallRenderer), so the engine never names the renderer's own types and links without it.
#pragma once

#include <cstdint>
#include <vector>

struct lua_State;

namespace Tamb {
struct Box;
struct CursorCache;
struct Point;
} // namespace Tamb

namespace Kesh {

struct GameObject;
class ViewsLayout;
class IRealmObjectMap;
class IRealmTerrain;

class IRenderer
{
public:
    // Creates and starts the renderer (the script function InitRenderEngine); false when it did
    // not start, with nothing of it left behind.
    virtual bool Start(const char* szShaderCachePattern) = 0;
    // The renderer object and its device exist.
    virtual bool IsStarted() = 0;
    // Why the last start failed ("" when none did, or before any).
    virtual const char* GetStartFailure() = 0;
    // Whether a start was asked for at all.
    virtual bool WasStartAsked() = 0;
    // Destroys the started renderer; safe without one.
    virtual void Release() = 0;

    virtual void SetViews(ViewsLayout* pViews) = 0;
    virtual void InitSceneObjects() = 0;
    virtual void InitShadersAndMaterials() = 0;
    virtual bool IsInitDone() = 0;
    virtual void InitTextures(const char* szFolder) = 0;
    virtual bool AreTexturesLoaded() = 0;
    virtual void ApplyRenderSettings() = 0;
    // The map the main thread hands over; nulls drop the scene.
    virtual void SetScene(IRealmObjectMap* pMap, IRealmTerrain* pTerrain) = 0;

    // A built frame is being rendered: render modes change only without one.
    virtual bool IsRenderingFrame() = 0;
    virtual void FlushPending(bool bKeepState) = 0;
    virtual void SetPaused(bool bPaused) = 0;
    virtual void ApplyVideoModeChange() = 0;
    virtual void Frame() = 0;
    virtual void BeginUIFrame() = 0;
    virtual void RenderUIFrame() = 0;
    virtual void Present() = 0;
    // The UI: a new draw stream when one was asked for (game thread, or the main thread in a
    // frame without a game thread), and the splash build through the script function
    // "DrawSplashScreen".
    virtual void BuildDrawStreams() {}
    virtual void RenderSplashScreen() {}
    // Frames ended so far; any thread.
    virtual int32_t GetFrameCount() = 0;

    // Polls the background texture reads (their uploads happen here); true when none is pending.
    virtual bool PollTextureReads() { return true; }
    // Reloads the texture-header database of the running renderer; nothing without one.
    virtual void ReloadTextureHeaders() {}
    // The renderer's integer constants in the script tables.
    virtual void RegisterScriptConstants(lua_State* L) { (void)L; }
    // The renderer's global script functions (with the reload globals), and the table `vell`.
    virtual void RegisterRendererLua(lua_State* L) { (void)L; }
    virtual void RegisterVellLuaTable(lua_State* L) { (void)L; }
    // Game thread, once per rendered frame under the game lock: post-processing's switches
    // changed since the last call ask the scripts to describe it again.
    virtual void CheckPostProcRebuild(lua_State* L) { (void)L; }
    // The render clocks follow the game session's (script "UpdateRenderEngineTime").
    virtual void UpdateTime() {}
    // Game thread, every pass: the script hears of videos that played to their end.
    virtual void DispatchVideoEndEvents(lua_State* L) { (void)L; }

    // A render object changed hands (the game object moved to a new allocation) or was dropped
    // (null owner).
    virtual void SetRenderObjectOwner(void* pRenderObject, GameObject* pOwner) { (void)pRenderObject; (void)pOwner; }
    // The object is gone: it leaves the unit log.
    virtual void ReleaseUnitLog(GameObject* pObject) { (void)pObject; }
    // A forced-texture object moved to a new record (null: destroyed).
    virtual void ReplaceForcedObject(GameObject* pOld, GameObject* pNew) { (void)pOld; (void)pNew; }
    // Main thread, each pass after the settings: rebuilds the texture-streaming slots when a
    // setting or the script asked for it.
    virtual void RestartTextureStreaming() {}
    // Spots as the object's render object draws them (through its bones); false without one.
    virtual bool GetRenderSpotPos(GameObject* pObject, int32_t nSpot, Tamb::Point& pos)
    {
        (void)pObject; (void)nSpot; (void)pos;
        return false;
    }
    virtual bool GetRenderSpotOrientation(GameObject* pObject, int32_t nSpot, int32_t& nAngle, Tamb::Point& axis)
    {
        (void)pObject; (void)nSpot; (void)nAngle; (void)axis;
        return false;
    }
    virtual bool GetRenderSpotScale(GameObject* pObject, int32_t nSpot, int32_t& nScale)
    {
        (void)pObject; (void)nSpot; (void)nScale;
        return false;
    }
    // The frame-animation sheet of the object's render object (its first operation's material):
    // cycle in ms, frame count, and the frame time of the object's clock; false without one.
    virtual bool GetFrameAnimationSheet(GameObject* pObject, float& fCycleMs, int32_t& nFrames, float& fFrameTime)
    {
        (void)pObject; (void)fCycleMs; (void)nFrames; (void)fFrameTime;
        return false;
    }

    // A render object's level of detail in use (-1 without a render object) and the frame mark
    // the last frame that processed it left on it (0: none).
    virtual int32_t GetRenderObjectLOD(void* pRenderObject) { (void)pRenderObject; return -1; }
    virtual uint32_t GetRenderObjectFrameMark(void* pRenderObject) { (void)pRenderObject; return 0; }
    // The texture ids (-1: none) a named material and its sub-materials use, in order; false
    // without a material manager or for an unknown name.
    virtual bool CollectMaterialTextures(const char* szMaterial, std::vector<int32_t>& ids)
    {
        (void)szMaterial; (void)ids;
        return false;
    }

    // Display state of the script queries. Without a started renderer: no vsync, no back
    // buffer (false, outputs untouched), window mode 0, refresh rate 0.
    // Vsync of the device; never on the OpenGL device.
    virtual bool IsVsync() { return false; }
    virtual bool GetBackbufferSize(int32_t& nWidth, int32_t& nHeight)
    {
        (void)nWidth; (void)nHeight;
        return false;
    }
    // 0 windowed, 1 borderless fullscreen, 2 exclusive fullscreen.
    virtual int32_t GetWindowMode() { return 0; }
    // The fullscreen mode's refresh rate; 0 while windowed.
    virtual int32_t GetRefreshRate() { return 0; }
    // The frame mark: a 32-bit counter that moves with every frame build and is never 0 (0:
    // no renderer).
    virtual uint32_t GetFrameMark() { return 0; }
    // Offset of the main view's projection in clip-space units, taken at the next build.
    virtual void SetProjectionOffset(float fX, float fY) { (void)fX; (void)fY; }
    virtual void GetProjectionOffset(float& fX, float& fY) { fX = fY = 0.0f; }
    // Force-draw: the main loop draws its next frame even where it would skip one (idle while
    // unfocused, minimised), then clears the flag. Any thread.
    virtual void SetForceDraw(bool bOn) { (void)bOn; }
    virtual bool IsForceDraw() { return false; }

    // ---- the world under the cursor, pixel requests and scene lighting of the script API.
    // Pixels are client pixels of the main window. Without a started renderer nothing is
    // picked, requests stay pending and the sun stands at (0, 0).
    // The terrain point under a pixel through the current view's strategy camera; false without
    // one. pRay, when given, receives the cursor ray's direction x 50000 (no terrain test).
    virtual bool PickTerrainPoint(int32_t x, int32_t y, Tamb::Point& out, Tamb::Point* pRay)
    {
        (void)x; (void)y; (void)out; (void)pRay;
        return false;
    }
    // The object of the filter's enum flags whose surface the ray under the pixel hits first;
    // pHit receives the hit (left as it is when nothing is hit).
    virtual GameObject* PickObject(int32_t x, int32_t y, uint32_t uEnumFlags, Tamb::Point* pHit)
    {
        (void)x; (void)y; (void)uEnumFlags; (void)pHit;
        return nullptr;
    }
    // Of the candidates, the one hit closest to the camera, no farther than the terrain.
    virtual GameObject* PickCandidate(int32_t x, int32_t y, bool bWalkable, const std::vector<GameObject*>& candidates)
    {
        (void)x; (void)y; (void)bWalkable; (void)candidates;
        return nullptr;
    }
    virtual bool PickSurfaceFanPoint(int32_t a, int32_t b, Tamb::Point& out)
    {
        (void)a; (void)b; (void)out;
        return false;
    }
    // The precise-selection pass's object of view k (0 or 1), or null.
    virtual GameObject* GetPreciseSelectionObject(int32_t k) { (void)k; return nullptr; }
    // The picker's stored terrain cursor point (bGamepad: the gamepad's), refreshed once per
    // rendered frame; false before it has one.
    virtual bool GetStoredCursorPoint(bool bGamepad, Tamb::Point& out) { (void)bGamepad; (void)out; return false; }
    // Single-slot requests served at the end of the next rendered frame; the getters answer
    // false while the request is pending.
    virtual void RequestPixel(int32_t x, int32_t y) { (void)x; (void)y; }
    virtual bool GetPixel(uint32_t& uOut) { (void)uOut; return false; }
    virtual void RequestPixelWorldPos(int32_t x, int32_t y) { (void)x; (void)y; }
    virtual bool GetPixelWorldPos(float out[3]) { (void)out; return false; }
    // The sun's direction (radians) at a time of day in minutes (negative: now).
    virtual void GetSunPosition(float& fAzimuth, float& fElevation, float fMinute)
    {
        (void)fMinute;
        fAzimuth = fElevation = 0.0f;
    }
    // A day lasts 24 x nMsPerHour game ms from the origin (a game time).
    virtual void SetTimeOfDay(int32_t nMsPerHour, int32_t nOrigin) { (void)nMsPerHour; (void)nOrigin; }
    // The renderer's current camera is inside a marking volume.
    virtual bool IsInMarkingVolume() { return false; }
    // The terrain render mode (0 normal, 1 ice) and the request the next frame takes (-1 none).
    virtual int32_t GetTerrainRenderMode() { return 0; }
    virtual void RequestTerrainRenderMode(int32_t nMode) { (void)nMode; }

    virtual Tamb::CursorCache* GetCursorCache() = 0;
    virtual bool CanTakeScreenshot() = 0;
    virtual void RequestScreenshot(const char* szPath, int32_t nWidth, int32_t nHeight, const Tamb::Box* pArea,
                                   int32_t nValue, bool bFlag) = 0;

protected:
    ~IRenderer() = default;
};

// The installed renderer; null when none is (the start-up script's InitRenderEngine then fails).
IRenderer* GetRenderer();
void SetRenderer(IRenderer* pRenderer);

} // namespace Kesh
