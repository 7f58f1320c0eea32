// The engine's view of this renderer (Kesh::IRenderer): each call goes to the published
// renderer object, and does nothing without one.
#include "Vell/script/reRendererBridge.h"

#include "Kesh/session/sesRenderer.h"
#include "Kesh/input/inWindow.h"
#include "Kesh/vars/varCallbacks.h"
#include "Vell/assets/vaDtm.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/ui/uiVideoPlayer.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/cameras/camPreciseSelection.h"
#include "Vell/cameras/camScriptPick.h"
#include "Vell/cameras/camViewCamera.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reCodeRenderObj.h"
#include "Vell/core/reServices.h"
#include "Vell/debug/reDebugReports.h"
#include "Vell/effects/reTerrainMode.h"
#include "Vell/effects/rePostProcess.h"
#include "Kesh/objects/objGameObject.h"
#include "Vell/scene/reLightRenderObj.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/script/luaCamera.h"
#include "Vell/script/luaDtm.h"
#include "Vell/script/luaRenderer.h"
#include "Vell/script/luaVellTable.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/particles/paRenderObj.h"
#include "Vell/ui/luaUIL.h"
#include "Vell/ui/uiRenderer.h"

namespace Vell {

namespace {

// A material's seven texture ids, then its sub-materials' in turn.
void CollectTextures(Material* m, std::vector<int32_t>& ids, int nDepth)
{
    // Ids are appended as they stand, so empty slots and textures shared by several materials come
    // out as often as they occur. The parent's ids precede those of its sub-materials.
    ids.insert(ids.end(), std::begin(m->m_aTextures), std::end(m->m_aTextures));
    // The root is depth 0, and a material at depth 8 still adds its own ids but goes no deeper,
    // which makes nine levels at most. A material that contains itself therefore ends here instead
    // of recursing without end.
    if (nDepth < 8)
        for (int32_t i = 1; i <= m->m_nSubMaterials; ++i)
            if (Material* sub = m->GetSubMaterial(i))
                CollectTextures(sub, ids, nDepth + 1);
}

// Keeps no renderer pointer of its own: the engine, device and texture manager globals are read
// anew on every call that needs them, so one instance can serve before a start, during a run and
// after a release. The void* arguments are render objects and are cast without a check.
class RendererBridge final : public Kesh::IRenderer
{
public:
    bool Start(const char* szShaderCachePattern) override
    {
        // Set before the attempt, so WasStartAsked answers true even when CreateEngine fails, and
        // Release does not clear it.
        m_bStartAsked = true;
        // A std::string must not be built from null, so a missing pattern becomes an empty one.
        std::string sPattern = szShaderCachePattern ? szShaderCachePattern : "";
        return CreateEngine(sPattern);
    }
    // Both the engine and the device have to exist; the methods that read the device or the window
    // mode go through this test and not through g_pEngine alone.
    bool IsStarted() override { return g_pEngine && g_pRenderDevice; }
    const char* GetStartFailure() override { return GetInitFailure(); }
    bool WasStartAsked() override { return m_bStartAsked; }
    void Release() override { ReleaseEngine(); }

    void SetViews(Kesh::ViewsLayout* pViews) override
    {
        if (g_pEngine)
            g_pEngine->SetViews(pViews);
    }
    void InitSceneObjects() override
    {
        if (g_pEngine)
            g_pEngine->InitSceneObjects();
    }
    void InitShadersAndMaterials() override
    {
        if (g_pEngine)
            g_pEngine->InitShadersAndMaterials();
    }
    bool IsInitDone() override { return g_pEngine && g_pEngine->m_bInitDone; }
    void InitTextures(const char* szFolder) override
    {
        if (g_pEngine)
            g_pEngine->InitTextures(szFolder);
    }
    // Without an engine there is nothing to wait for, so the answer is true and a caller that
    // polls until the textures are in is not held up. PollTextureReads treats a missing texture
    // manager in the same way.
    bool AreTexturesLoaded() override { return !g_pEngine || g_pEngine->AreTexturesLoaded(); }
    bool PollTextureReads() override { return !g_pTextureManager || g_pTextureManager->PollAllReads(); }
    void ReloadTextureHeaders() override
    {
        if (g_pTextureManager)
            g_pTextureManager->GetTable().GetHeaders().LoadHeaders();
    }
    void RegisterScriptConstants(lua_State* L) override { RegisterRenderObjConstants(L); }
    void RegisterRendererLua(lua_State* L) override
    {
        // The Vell:: prefix is needed: inside the class the plain name finds this very method,
        // which would then call itself without end. The same holds for the other methods that
        // forward to a function of their own name.
        Vell::RegisterRendererLua(L);
        RegisterReloadLua(L);
        Kesh::RegisterUILLua(L);
        RegisterCameraLua(L);
        RegisterPostProcLua(L);
        RegisterDTMLua(L);
    }
    void CheckPostProcRebuild(lua_State* L) override { Vell::CheckPostProcRebuild(L); }
    void RegisterVellLuaTable(lua_State* L) override { Vell::RegisterVellLuaTable(L); }
    // Videos live without a started renderer too.
    void DispatchVideoEndEvents(lua_State* L) override { Vell::DispatchVideoEndEvents(L); }
    void UpdateTime() override
    {
        if (g_pEngine)
            g_pEngine->UpdateTime(g_FrameClock.pfnNowMs());
    }
    void ApplyRenderSettings() override
    {
        if (g_pEngine)
            g_pEngine->ApplyRenderSettings();
    }
    void SetScene(Kesh::IRealmObjectMap* pMap, Kesh::IRealmTerrain* pTerrain) override
    {
        if (g_pEngine)
            g_pEngine->SetScene(pMap, pTerrain);
    }
    // The frame pointer itself is the flag: non-null means that a frame is being rendered.
    bool IsRenderingFrame() override { return g_pEngine && g_pEngine->m_pRenderFrame; }
    void FlushPending(bool bKeepState) override
    {
        if (g_pEngine)
            g_pEngine->FlushPending(bKeepState);
    }
    void SetPaused(bool bPaused) override
    {
        if (g_pEngine)
            g_pEngine->SetPaused(bPaused);
    }
    void ApplyVideoModeChange() override
    {
        if (g_pEngine)
            g_pEngine->ApplyVideoModeChange();
    }
    void Frame() override
    {
        if (g_pEngine)
            g_pEngine->Frame();
    }
    void BeginUIFrame() override
    {
        if (g_pEngine)
            g_pEngine->BeginUIFrame();
    }
    void RenderUIFrame() override
    {
        if (g_pEngine)
            g_pEngine->RenderUIFrame();
    }
    void Present() override
    {
        if (g_pEngine)
            g_pEngine->Present();
    }
    void BuildDrawStreams() override
    {
        if (g_pEngine)
            UIL::BuildDrawStreams();
    }
    void RenderSplashScreen() override
    {
        if (g_pEngine)
            Kesh::CUilLuaRenderer::RenderSplashScreen();
    }
    void SetRenderObjectOwner(void* pRender, Kesh::GameObject* pOwner) override
    {
        // The release order makes whatever was written to the owner beforehand visible to a thread
        // that loads this pointer with acquire. A null pOwner is stored like any other and
        // detaches the render object.
        if (pRender)
            static_cast<RenderObj*>(pRender)->m_pObject.store(pOwner, std::memory_order_release);
    }
    void ReleaseUnitLog(Kesh::GameObject* pObject) override { Vell::ReleaseUnitLog(pObject); }
    void ReplaceForcedObject(Kesh::GameObject* pOld, Kesh::GameObject* pNew) override
    {
        if (g_pTextureManager)
            g_pTextureManager->ReplaceForcedObject(pOld, pNew);
    }
    void RestartTextureStreaming() override
    {
        // Nothing happens unless a restart is pending, so the call can be made repeatedly at
        // little cost.
        if (g_pTextureManager && Kesh::IsDtmRestartPending())
        {
            // The texture manager's lock is held for the whole of Start. It is recursive, so a
            // caller that already holds it on this thread does not block itself.
            std::lock_guard<std::recursive_mutex> lock(g_pTextureManager->GetLock());
            g_pTextureManager->GetDtm().Start();
        }
    }
    bool GetRenderSpotPos(Kesh::GameObject* pObject, int32_t nSpot, Tamb::Point& pos) override
    {
        RenderObj* r = RenderObjOf(pObject);
        // An object without a render object answers false here, before the spot number is looked
        // at.
        return r && r->GetSpotVisualPos(nSpot, pos, pObject);
    }
    bool GetRenderSpotOrientation(Kesh::GameObject* pObject, int32_t nSpot, int32_t& nAngle,
                                  Tamb::Point& axis) override
    {
        RenderObj* r = RenderObjOf(pObject);
        return r && r->GetSpotVisualAxisAngle(nSpot, axis, nAngle);
    }
    bool GetRenderSpotScale(Kesh::GameObject* pObject, int32_t nSpot, int32_t& nScale) override
    {
        RenderObj* r = RenderObjOf(pObject);
        Tamb::Point s;
        if (!r || !r->GetSpotVisualScale(nSpot, s, pObject))
            return false;
        // The script side takes a single number, so only the x part of the scale is handed on: a
        // scale of (500, 800, 500) reads as 500. On failure nScale keeps the caller's value.
        nScale = s.x;
        return true;
    }
    bool GetFrameAnimationSheet(Kesh::GameObject* pObject, float& fCycleMs, int32_t& nFrames,
                                float& fFrameTime) override
    {
        return GetRenderObjFrameSheet(pObject, fCycleMs, nFrames, fFrameTime);
    }
    int32_t GetRenderObjectLOD(void* pRender) override
    {
        // -1 stands for no render object, which keeps it apart from index 0.
        return pRender ? static_cast<RenderObj*>(pRender)->GetLODIndex() : -1;
    }
    // The visit stamp the frame build left on it: the frame mark, 32 bits and never 0.
    uint32_t GetRenderObjectFrameMark(void* pRender) override
    {
        // The field is a plain integer, so atomic_ref is what lets this read run beside an atomic
        // write from another thread without a data race. Relaxed order is enough for the number
        // alone; it says nothing about the object's other data.
        return pRender ? uint32_t(std::atomic_ref<int32_t>(static_cast<RenderObj*>(pRender)->m_nBuildStamp)
                                      .load(std::memory_order_relaxed))
                       : 0;
    }
    bool CollectMaterialTextures(const char* szMaterial, std::vector<int32_t>& ids) override
    {
        // False means that ids was not touched; on success the textures are added behind whatever
        // the vector already held, since nothing here clears it.
        IMaterialManager* pManager = g_pEngine ? g_pEngine->m_pMaterials : nullptr;
        if (!pManager || !szMaterial)
            return false;
        Material* m = pManager->GetMaterial(szMaterial);
        // Only the renderer's own manager type has an error material to compare with. For another
        // implementation the cast gives null and the comparison is skipped, so any material found
        // counts as real.
        auto* pOwn = dynamic_cast<MaterialManager*>(pManager);
        if (!m || (pOwn && m == pOwn->GetErrorMaterial()))
            return false;
        CollectTextures(m, ids, 0);
        return true;
    }
    int32_t GetFrameCount() override { return g_pEngine ? g_pEngine->m_nFrameCount.load(std::memory_order_acquire) : 0; }
    bool IsVsync() override
    {
        // Under OpenGL the answer is false whatever the device's own setting is, because the type
        // is tested before GetVSync is asked.
        RenderDevice* d = IsStarted() ? g_pRenderDevice : nullptr;
        return d && d->GetDeviceType() != rdtOpenGL && d->GetVSync();
    }
    bool GetBackbufferSize(int32_t& nWidth, int32_t& nHeight) override
    {
        if (!IsStarted())
            return false;
        // The sizes are written only on this path; after a false result the caller's variables
        // hold their old values.
        g_pRenderDevice->GetBackbufferSize(nWidth, nHeight);
        return true;
    }
    int32_t GetWindowMode() override { return IsStarted() ? Tamb::GetWindowMode() : 0; }
    int32_t GetRefreshRate() override
    {
        // A rate is given only for a window mode other than 0; mode 0 and a renderer that is not
        // started both give 0.
        return IsStarted() && Tamb::GetWindowMode() != 0 ? Tamb::GetFullscreenRefreshRate() : 0;
    }
    uint32_t GetFrameMark() override
    {
        // 0 is kept for a missing engine, so it can't be mistaken for the mark of a frame.
        if (!g_pEngine)
            return 0;
        // Before the first build the stamp has not moved yet; the mark is never 0.
        const uint32_t u = uint32_t(std::atomic_ref<int32_t>(g_pEngine->m_nVisitStamp).load(std::memory_order_relaxed));
        return u ? u : 1;
    }
    void SetProjectionOffset(float fX, float fY) override
    {
        if (!g_pEngine)
            return;
        // Relaxed atomics keep each coordinate whole for a reader on another thread; they don't
        // order it against other data.
        g_pEngine->m_afProjectionOffset[0].store(fX, std::memory_order_relaxed);
        g_pEngine->m_afProjectionOffset[1].store(fY, std::memory_order_relaxed);
    }
    void GetProjectionOffset(float& fX, float& fY) override
    {
        fX = g_pEngine ? g_pEngine->m_afProjectionOffset[0].load(std::memory_order_relaxed) : 0.0f;
        fY = g_pEngine ? g_pEngine->m_afProjectionOffset[1].load(std::memory_order_relaxed) : 0.0f;
    }
    void SetForceDraw(bool bOn) override
    {
        // Pairs with the acquire load in IsForceDraw: a thread that sees the new value also sees
        // what was written before it was set.
        if (g_pEngine)
            g_pEngine->m_bForceDraw.store(bOn, std::memory_order_release);
    }
    bool IsForceDraw() override { return g_pEngine && g_pEngine->m_bForceDraw.load(std::memory_order_acquire); }
    Tamb::CursorCache* GetCursorCache() override { return g_pEngine ? g_pEngine->m_pCursors : nullptr; }
    bool CanTakeScreenshot() override { return g_pEngine && IsScreenshotIdle(); }
    void RequestScreenshot(const char* szPath, int32_t nWidth, int32_t nHeight, const Tamb::Box* pArea,
                           int32_t nValue, bool bFlag) override
    {
        if (g_pEngine)
            g_pEngine->RequestScreenshot(szPath, nWidth, nHeight, pArea, nValue, bFlag);
    }

    // ---- the script API's cursor picks, pixel requests and scene lighting
    bool PickTerrainPoint(int32_t x, int32_t y, Tamb::Point& out, Tamb::Point* pRay) override
    {
        return ScriptPickTerrainPoint(x, y, out, pRay);
    }
    Kesh::GameObject* PickObject(int32_t x, int32_t y, uint32_t uEnumFlags, Tamb::Point* pHit) override
    {
        return ScriptPickObject(x, y, uEnumFlags, pHit);
    }
    Kesh::GameObject* PickCandidate(int32_t x, int32_t y, bool bWalkable,
                                    const std::vector<Kesh::GameObject*>& candidates) override
    {
        return ScriptPickCandidate(x, y, bWalkable, candidates);
    }
    bool PickSurfaceFanPoint(int32_t a, int32_t b, Tamb::Point& out) override
    {
        return ScriptPickSurfaceFanPoint(a, b, out);
    }
    Kesh::GameObject* GetPreciseSelectionObject(int32_t k) override { return Vell::GetPreciseSelectionObject(k); }
    bool GetStoredCursorPoint(bool bGamepad, Tamb::Point& out) override
    {
        // The engine is tested here, while the picks above pass straight on to their script
        // functions.
        return g_pEngine && ScriptStoredCursorPoint(bGamepad, out);
    }
    void RequestPixel(int32_t x, int32_t y) override { RequestPixelRead(x, y); }
    bool GetPixel(uint32_t& uOut) override { return GetPixelRead(uOut); }
    void RequestPixelWorldPos(int32_t x, int32_t y) override { RequestCursorWorldPos(x, y); }
    bool GetPixelWorldPos(float out[3]) override { return GetCursorWorldPos(out); }
    void GetSunPosition(float& fAzimuth, float& fElevation, float fMinute) override
    {
        // Both angles are cleared first, so that without an engine the caller reads 0 and not an
        // uninitialised value.
        fAzimuth = fElevation = 0.0f;
        if (g_pEngine)
            g_pEngine->GetSunPosition(fAzimuth, fElevation, fMinute);
    }
    void SetTimeOfDay(int32_t nMsPerHour, int32_t nOrigin) override
    {
        // The comma joins both assignments into one statement, so both fall under the test; split
        // at a semicolon without braces, the second would run on a null engine.
        if (g_pEngine)
            g_pEngine->m_nMsPerHour = nMsPerHour, g_pEngine->m_nTodBase = nOrigin;
    }
    // Bit 0 of the camera's flags carries the answer; no engine or no camera counts as outside.
    bool IsInMarkingVolume() override { return g_pEngine && g_pEngine->m_pCamera && (g_pEngine->m_pCamera->m_uFlags & 1); }
    int32_t GetTerrainRenderMode() override { return Vell::GetTerrainRenderMode(); }
    void RequestTerrainRenderMode(int32_t nMode) override { Vell::RequestTerrainRenderMode(nMode); }

private:
    bool m_bStartAsked = false;
};

// Static storage keeps the address given to Kesh::SetRenderer valid until the program ends,
// whatever happens to the engine in between.
RendererBridge s_Bridge;

} // namespace

// Works before any engine exists, since it only stores callbacks and runs the other install
// functions.
void InstallRenderer()
{
    using namespace Kesh::Vars;
    vell_RenderDeferred.m_pfnCallback = [](Kesh::LuaVar*) { Engine::OnRenderDeferredChanged(); };
    // The time-of-day model follows its settings.
    for (Kesh::LuaVar* pVar : {static_cast<Kesh::LuaVar*>(&vell_TODSunriseTime), static_cast<Kesh::LuaVar*>(&vell_TODSunsetTime),
                               static_cast<Kesh::LuaVar*>(&vell_TODSunriseAzi), static_cast<Kesh::LuaVar*>(&vell_TODSunsetAzi),
                               static_cast<Kesh::LuaVar*>(&vell_TODSunMaxElevation),
                               static_cast<Kesh::LuaVar*>(&vell_TODSunShadowMinAltitude)})
        pVar->m_pfnCallback = [](Kesh::LuaVar*) {
            // The engine is looked up when the setting changes, not when the hook is installed: a
            // change made before the start or after the release is simply skipped here.
            if (g_pEngine)
                g_pEngine->ComputeSunParams();
        };
    InstallRenderSettingCallbacks();
    InstallCameras();
    InstallParticles();
    InstallCodeRenderables();
    // The bridge is handed over last, when the callbacks are hooked and the cameras, particles and
    // code renderables are installed, so no call can come through it before that.
    Kesh::SetRenderer(&s_Bridge);
}

} // namespace Vell
