// The scene frame: the build of the next frame runs as "CPU Task" tasks that write the build
// parity's half of the frame descriptor while the main thread renders and presents the half of
// the render parity. Passes of the renderer's other parts (collection, queues, lighting, UI,
// timing) are called at their places once they exist.
#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstring>
#include <cmath>
#include <thread>

#include "Kesh/app/appGameApp.h"
#include "Kesh/app/appAddons.h"
#include "Kesh/input/inWindow.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTaskFront.h"
#include "Tamb/base/tbTime.h"
#include "Vell/cameras/camPreciseSelection.h"
#include "Vell/cameras/camViewsPick.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/ui/uiVideoPlayer.h"
#include "Vell/cameras/camViewCamera.h"
#include "Vell/core/reFpsOverlay.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reEngineEffects.h"
#include "Kesh/app/appEditor.h"
#include "Vell/debug/reDebugDraw.h"
#include "Vell/scene/reCodeRenderObj.h"
#include "Vell/core/reServices.h"
#include "Vell/core/reBuildTasks.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/scene/reFrustum.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/effects/reDeferredLighting.h"
#include "Vell/effects/reDeferredTargets.h"
#include "Vell/effects/reEnvBlend.h"
#include "Vell/effects/reEnvCubemap.h"
#include "Vell/effects/rePostProcess.h"
#include "Vell/effects/reClusteredLights.h"
#include "Vell/effects/reSky.h"
#include "Vell/core/reShadowEngine.h"
#include "Vell/effects/reSunShadow.h"
#include "Vell/effects/reTerrainMode.h"
#include "Vell/effects/reTerrainRender.h"
#include "Kesh/objects/objGameObject.h"
#include "Vell/scene/reLightRenderObj.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/scene/reRenderObjList.h"
#include "Vell/particles/paGeometry.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/scene/reSceneCollector.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/ui/uiRenderer.h"

namespace Vell {

void BuildBeginTask::OnQueued()
{
    if (Engine* e = *m_ppObj)
        ++e->m_nQueuedBuildTasks;
}

bool BuildMainSceneTask::OnFinished()
{
    if (m_bChain)
    {
        if (Engine* e = *m_ppObj)
            e->ChainBuildTasks();
        m_bChain = 0;
    }
    return true;
}

BuildBeginTask g_BuildBeginTask(&g_pEngine, &Engine::BuildBegin);
BuildMainSceneTask g_BuildMainSceneTask(&g_pEngine, &Engine::BuildMainScene);
Tamb::ObjMethodTask<Engine> g_LightsTask(&g_pEngine, &Engine::BuildClusteredLights);
Tamb::ObjMethodTask<Engine> g_ShadowViewsTask(&g_pEngine, &Engine::BuildShadowCascades);
Tamb::ObjMethodTask<Engine> g_FrameCountTask(&g_pEngine, &Engine::CountFrame);

namespace {

bool IsUnplaced(const Camera* pCamera)
{
    return !pCamera || std::isnan(pCamera->m_frame.m_vPos.x);
}

// "vell.EnableMSAA" as a multisample mode.
int32_t MsaaModeFromName(const std::string& s)
{
    static const char* const aNames[] = {"MSAA_2x", "EQAA_2f4x", "MSAA_4x", "EQAA_4f8x", "EQAA_4f16x", "MSAA_8x",
                                         "EQAA_8f16x"};
    for (int i = 0; i < 7; ++i)
        if (s == aNames[i])
            return i + 1;
    return 0;
}

} // namespace

// ---- the frame (main thread) -------------------------------------------------------------------

void Engine::Frame()
{
    // Entity add-ons wait for the frame: their old render data goes before it is built.
    Kesh::FinishAdditionalEntityLoads();
    RenderDevice* d = g_pRenderDevice;
    if (!d || !m_pFrame)
        return;
    if (g_pTextureManager)
        g_pTextureManager->ProcessPendingUnloads();
    if (m_bPaused && !m_bStep)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    m_bStep = 0;
    if (d->GetDeviceType() == rdtD3D11 && d->GetResourceFailureFlag())
    {
        m_nFailedFrames = std::min(m_nFailedFrames + 1, 66);
        if (!Kesh::Vars::vell_ResumeFailedRender.m_nValue || m_nFailedFrames < 66)
            return;
        if (Debug::g_bVerbose)
            KESH_LOG(g_LogRender, "** IGNORING the resource failure flag and continuing as if nothing has happened!\n");
        d->ClearResourceFailureFlag();
    }
    m_nFailedFrames = 0;

    StartFrameBuild();
    WaitTaskIdle(&g_BuildMainSceneTask);
    WaitTaskIdle(m_pFrame->m_pScene);
    ApplySettingChanges();
    if (m_pRenderFrame)
    {
        Render();
        return;
    }
    if (m_pBuildFrame.load())
    {
        WaitForBuild(true);
        m_pBuildFrame = nullptr;
    }
    m_nRenderedFrameId = m_nBuiltFrameId;
}

// Flips the build parity and queues the first two build tasks; the queue's lock is re-entrant,
// so the early-build check may call this from a finishing task. An early build goes to the
// front of the queue: the frame waits for it before anything queued earlier.
static void BeginBuild(Engine& e, bool bChain, bool bFront)
{
    RenderDevice* d = g_pRenderDevice;
    const int32_t nParity = g_nBuildParity.load() ^ 1;
    g_nBuildParity.store(nParity);
    e.m_pBuildFrame = e.m_pFrame;
    e.m_pFrame->ResetForBuild();
    // Workers never call the device: the back-buffer size goes with the build.
    if (d && IsRenderThread())
    {
        d->GetBackbufferSize(e.m_anBackbufferWidth[nParity], e.m_anBackbufferHeight[nParity]);
        PublishRenderTargetSize(e.m_anBackbufferWidth[nParity], e.m_anBackbufferHeight[nParity]);
    }
    else
    {
        e.m_anBackbufferWidth[nParity] = e.m_anBackbufferWidth[nParity ^ 1];
        e.m_anBackbufferHeight[nParity] = e.m_anBackbufferHeight[nParity ^ 1];
    }
    Tamb::TaskQueue& q = Tamb::g_CPUTaskQueue;
    std::lock_guard<Tamb::TaskQueue::Lock> lock(q.GetLock());
    Tamb::Task* pBegin = &g_BuildBeginTask;
    if (bFront)
        Tamb::PushFront(q, pBegin);
    else
        q.Push(pBegin);
    q.Push(&g_BuildMainSceneTask, &pBegin, 1);
    if (bChain)
        g_BuildMainSceneTask.m_bChain = 1;
}

void Engine::StartFrameBuild()
{
    if (m_pBuildFrame.load())
        return;
    BeginBuild(*this, true, false);
}

void Engine::StartBuildNow()
{
    // Effects re-selected since the last check, or a forced shader-cache reload, hold the build
    // until the next frame asks for it.
    const bool bSelections = TakeOpSelectionCount() != 0;
    if (bSelections || Kesh::Vars::vell_ForceShaderCacheReload.m_bValue)
        return;
    BeginBuild(*this, false, true);
}

void Engine::RequestEarlyBuild()
{
    std::lock_guard<Tamb::TaskQueue::Lock> lock(Tamb::g_CPUTaskQueue.GetLock());
    if (m_nQueuedBuildTasks != 0)
        m_bRebuildRequested = 1;
    else
        StartBuildNow();
}

void Engine::WaitForBuild(bool bCancelEarlyBuild)
{
    if (!m_pBuildFrame.load())
        return;
    if (bCancelEarlyBuild)
    {
        std::lock_guard<Tamb::TaskQueue::Lock> lock(Tamb::g_CPUTaskQueue.GetLock());
        m_bRebuildRequested = 0;
    }
    Tamb::WaitForTask(&g_BuildMainSceneTask);
    WaitTaskIdle(m_pFrame->m_pScene);
    WaitTaskIdle(&g_LightsTask);
    WaitTaskIdle(&g_ShadowViewsTask);
    for (int i = 0; i < m_pFrame->m_nUsedViews && i < nMaxViewScenes; ++i)
        if (m_pFrame->m_apViews[i]->m_nFlags & sdfUsed)
            WaitTaskIdle(m_pFrame->m_apViews[i]);
    WaitTaskIdle(&g_FrameCountTask);
    WaitTaskIdle(m_pFrame);
    // The cascade views are queued by the main scene's build but sorted on their own.
    WaitEngineShadowCascades();
}

void Engine::ApplySettingChanges()
{
    RenderDevice* d = g_pRenderDevice;
    g_nRenderParity.store(g_nBuildParity.load());

    Kesh::LuaStr& msaa = Kesh::Vars::vell_EnableMSAA;
    if (msaa.m_bChanged)
    {
        msaa.m_bChanged = 0;
        m_nMsaaMode = MsaaModeFromName(msaa.m_sValue);
        if (!d->IsMultisampleModeSupported(m_nMsaaMode))
        {
            msaa.Set(std::string());
            m_nMsaaMode = 0;
        }
    }
    Kesh::Vars::vell_DebugPixelDensity.m_bChanged = 0;
    // The frame's pick candidates into its readback slot; the cursor's points for the scripts.
    // The ring turns with the rendered frames (the build stamps step by 1024).
    StorePickCandidates(uint32_t(m_nFrameCount.load(std::memory_order_relaxed)));
    if (m_pViews)
        RefreshViewsCursorPick(*m_pViews);
    ProcessDeferredUpdates();
    ResetBindings();
    if (g_pTextureManager)
        g_pTextureManager->BeginFrame();

    if (m_bDropRenderObjects.exchange(0, std::memory_order_acq_rel))
    {
        DropRenderObjects();
        return;
    }
    // No build runs now: render objects untouched since the last rendered cycle go.
    if (m_pObjectList)
        m_pObjectList->Retire(int32_t(m_nRenderedFrameId));
    m_fSceneWidth = float(m_anSceneWidth[g_nRenderParity.load() & 1]);
    UpdateMainTargets();
    UpdateSceneCopy();
    CreateGBufferTargets(m_hSceneTarget, m_nMsaaMode);
    UpdateEngineShadowTargets(*this);
    // Compiled against the scene target of this frame's size.
    UpdatePostProcessing(m_hSceneTarget);
    SetTextureRequestWidth(m_fSceneWidth);
    m_pRenderCamera = m_pCamera;
    if (IsUnplaced(m_pRenderCamera))
        return;
    m_pRenderFrame = m_pBuildFrame.load();
    UpdateEnvironmentBlend(*this);

    d->SetAnisotropy(Kesh::Vars::vell_Anisotropy.m_nValue);
    d->SetMipLodBias(float(Kesh::Vars::vell_MipmapLodBias.m_nValue) * 0.001f);
    d->SetCullMode(0);
    d->SetDepthState(-1, 7, 1);
    if (Kesh::Vars::vell_DisplayGamma.m_nValue != m_nCachedDisplayGamma)
    {
        m_nCachedDisplayGamma = Kesh::Vars::vell_DisplayGamma.m_nValue;
        m_fDisplayGamma = float(m_nCachedDisplayGamma) * 0.001f;
    }
}

bool Engine::IsLastView() const
{
    return m_pRenderFrame &&
           m_nLastView.load() == m_pRenderFrame->m_anViewIndex[g_nRenderParity.load(std::memory_order_relaxed)];
}

void Engine::Render()
{
    RenderDevice* d = g_pRenderDevice;
    const int32_t nParity = g_nRenderParity.load();
    TFrameDescr& frame = *m_pRenderFrame;
    UpdateVideos();
    CheckQuit();
    // The frame's particle vertices before any particle operation draws.
    UploadParticleVertices();
    UpdateTerrain();
    d->SetConstantBuffers(1, m_hFrameConstants, 0x31);
    d->SetConstantBuffers(2, m_hViewConstants, 0x31);
    d->UploadConstantBuffer(m_hFrameConstants, uFrameConstantsSize, frame.m_aBlocks[nParity].aFrameConstants);
    if (frame.m_anViewIndex[nParity] == 0)
        ClearPostProcRegisters();
    if (frame.m_pScene)
        SelectView(frame.m_pScene);
    else
        m_pCurrentView = nullptr;
    d->SetAnisotropy(Kesh::Vars::vell_Anisotropy.m_nValue);
    d->SetMipLodBias(float(Kesh::Vars::vell_MipmapLodBias.m_nValue) * 0.001f);
    d->SetRenderTarget(0, m_hSceneTarget, -1, 0);
    d->SetRenderTarget(-1, -1, -1, 0);
    RenderMainView();
    // The main depth buffer is complete here.
    ResolveCursorWorldPos();
    CheckQuit();
    ResetBindings();
    FilterEnvironmentCubemap();
    RenderPostProcessing();
    if (g_pTextureManager)
        g_pTextureManager->UpdateDtm();
    // Debug shapes over the finished picture, tested against the scene's depth.
    DrawDebugPasses(m_hMainDepth);
    Kesh::UpdateEditor();
    // The code-drawn objects: the depth-tested ones first.
    RenderCodeRenderables(true, m_hMainDepth);
    RenderCodeRenderables(false, m_hMainDepth);

    const bool bLast = IsLastView();
    CopySceneToBackbuffer(bLast);
    int32_t nBackWidth = 0, nBackHeight = 0;
    d->GetBackbufferSize(nBackWidth, nBackHeight);
    const Tamb::Box backbuffer(Tamb::Point(0, 0), Tamb::Point(nBackWidth, nBackHeight));
    if (bLast)
    {
        int32_t w = 0, h = 0;
        d->GetRenderTargetSize(m_hSceneTarget, w, h);
        d->SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(w, h)));
    }
    CheckQuit();
    if (frame.m_anViewIndex[nParity] == 0)
        d->SetViewport(frame.m_aViewport[nParity]);
    if (bLast)
    {
        d->SetViewport(backbuffer);
        d->SetViewport(frame.m_aViewport[nParity]);
        WriteDueScreenshot(false, 0, 0);
        d->SetViewport(backbuffer);
        d->SetDepthState(0, -1, -1);
        UIL::RenderUI();
        // The overlay goes over the interface and into no shot.
        WriteDueScreenshot(true, 0, 0);
        AnswerPixelRead(0);
        DrawFrameRateOverlay();
    }

    if (g_nRenderParity.load() == g_nBuildParity.load())
        WaitForBuild(false);
    m_nRenderedFrameId = m_nBuiltFrameId;
    m_pCurrentView = nullptr;
    if (m_bPaused && !m_bStep && g_nRenderParity.load() == g_nBuildParity.load())
    {
        if (m_pShaderCache)
            m_pShaderCache->RebuildMaps();
        ProcessDeferredUpdates();
        m_pBuildFrame = nullptr;
    }
    else
        QueueNextBuild();
    CheckQuit();

    if (bLast)
    {
        d->SetViewport(backbuffer);
        d->SetDepthState(0, -1, -1);
        CheckQuit();
    }
    d->SetConstantBuffers(1, -1, 0x31);
    d->SetConstantBuffers(2, -1, 0x31);
    CheckQuit();
    // The id under the cursor copied latency frames ago; its pixel buffer is done by now.
    ReadBackPreciseSelection();
    EndFrame();
}

void Engine::RenderMainView()
{
    RenderDevice* d = g_pRenderDevice;
    const int32_t nFlags = m_pCurrentView ? m_pCurrentView->m_nFlags : 0;
    d->SetWireframe((nFlags & sdfWireframe) != 0);
    if (!(nFlags & sdfDeferred) && m_hMainDepth >= 0)
    {
        d->SetRenderTarget(-1, m_hMainDepth, -1, 0);
        d->ClearDepth(0.0f, 0);
    }
    RenderQueue* pQueue = m_pCurrentView ? m_pCurrentView->m_pQueue : nullptr;
    RenderEngineSkyMaps(*this);
    CheckQuit();
    // The deferred lighting draws the G-buffer passes and the translucent pass itself.
    const bool bDeferred = RenderEngineDeferredLighting(*this);
    RenderEngineNightSky(*this);
    CheckQuit();
    if (pQueue)
        for (int32_t nPass : {5, 6, 7})
            if (nPass != 6 || !bDeferred)
                pQueue->DrawPass(nPass);
    // Refraction in pass 8 samples the scene as it stands after the translucent pass.
    if (Kesh::Vars::vell_SecondCopyScene.m_nValue)
        CopySceneForRefraction();
    // Pass 8 writes the ids of pick slot 1 into the selection target beside the scene.
    if (pQueue)
    {
        const Tamb::Box box = m_pRenderFrame ? m_pRenderFrame->m_aViewport[g_nRenderParity.load() & 1] : Tamb::Box();
        DrawWithSelectionTarget(box, [](void* q) { static_cast<RenderQueue*>(q)->DrawPass(8); }, pQueue);
    }
    CheckQuit();
}

void WriteViewConstants(const Matrix4x4* pMatrices, int32_t nParity, uint8_t* pOut)
{
    const int32_t p = nParity & 1;
    const Matrix4x4& V = pMatrices[p];
    const Matrix4x4& P = pMatrices[2 + p];
    const Matrix4x4& S = pMatrices[4 + p];
    const Matrix4x4& Q = pMatrices[6 + p];
    // Reversed depth: the third column becomes (fourth - third) in rows 2 and 3.
    auto depthFlipped = [](const Matrix4x4& M) {
        Matrix4x4 R = M;
        for (int r = 2; r < 4; ++r)
            R.m[r][2] = M.m[r][3] - M.m[r][2];
        return R;
    };
    Matrix4x4 out[8];
    out[0] = V;
    MatrixInverseAffine(&out[1], V);
    out[2] = S;
    MatrixMultiply(&out[3], V, P);
    out[4] = depthFlipped(P);
    if (!MatrixInverse(&out[5], nullptr, out[3]))
        MatrixIdentity(&out[5]);
    out[6] = depthFlipped(Q);
    MatrixMultiply(&out[7], S, Q);
    std::memcpy(pOut, out, sizeof out);
}

void Engine::SelectView(TSceneDescr* pScene)
{
    m_pCurrentView = pScene;
    const int32_t nParity = g_nRenderParity.load();
    uint8_t* pBlock = pScene->m_pBlocks[nParity].aViewConstants;
    WriteViewConstants(pScene->m_aMatrices, nParity, pBlock);
    g_pRenderDevice->UploadConstantBuffer(m_hViewConstants, uViewConstantsSize, pBlock);
}

void Engine::QueueNextBuild()
{
    if (g_nRenderParity.load() == g_nBuildParity.load())
    {
        if (m_pShaderCache)
            ShaderCache::Step(m_pShaderCache);
        ProcessDeferredUpdates();
        BeginBuild(*this, true, false);
        return;
    }
    // An early build is under way: chain the rest of it now or when its main view is collected.
    std::lock_guard<Tamb::TaskQueue::Lock> lock(Tamb::g_CPUTaskQueue.GetLock());
    if (!g_BuildMainSceneTask.IsIdle())
        g_BuildMainSceneTask.m_bChain = 1;
    else
        ChainBuildTasks();
}

namespace {

void PumpAndCheckQuit()
{
    if (!Tamb::GetMainWindow() || Tamb::PumpMessages())
        return;
    Kesh::g_bQuit = true;
    if (Debug::g_bVerbose)
        KESH_LOG(g_LogDebug, "\n\nStopping the game threads after receiving WM_QUIT.\n\n");
}

} // namespace

void Engine::PresentBackbuffer()
{
    Tamb::UpdateImeState();
    // Drawing the frame out and the swap that waits for it to be shown take most of a frame on
    // a software rasterizer: the window's messages are served between the two as well as at the
    // start of the main loop's pass, so input (and what the game thread asked of the window)
    // waits for the longer of them rather than for a whole frame.
    if (RenderDevice* d = g_pRenderDevice)
    {
        g_pfnBeforeSwap = &PumpAndCheckQuit;
        d->Present(false);
        g_pfnBeforeSwap = nullptr;
    }
}

void Engine::ResetBindings()
{
    RenderDevice* d = g_pRenderDevice;
    d->SetVertexBuffers(0, -1, 0, 0);
    d->SetVertexBuffers(1, -1, 0, 0);
    d->SetIndexBuffer(-1, 1);
    for (int32_t i = 0; i < 16; ++i)
        d->SetShaderResources(i, -1, 0x31);
}

void Engine::CheckQuit()
{
    PumpAndCheckQuit();
}

// ---- the build ("CPU Task" workers) -------------------------------------------------------------

void Engine::BuildBegin()
{
    const int32_t nParity = g_nBuildParity.load();
    ResetCodeRenderables(nParity);
    UpdateParticleBudget();
    const uint32_t uNow = Tamb::GetPreciseTicks(100000);
    const uint32_t uElapsed = uNow - m_uLastBuildTicks;
    m_uLastBuildTicks = uNow;
    if (m_nView >= m_nLastView.load())
    {
        m_nView = 0;
        m_nLastView.store(m_pViews ? std::max(m_pViews->GetViewCount(), 1) - 1 : 0);
        m_nVisitStamp = (m_nVisitStamp | 1023) + 1;
        if (m_nVisitStamp == 0)
            m_nVisitStamp = 1;
        // The cameras follow objects where the frame's time shows them.
        UpdateTime(g_FrameClock.pfnNowMs());
        if (m_pViews)
        {
            m_pViews->UpdateCameras(uElapsed > 100000 ? 1.0f : float(uElapsed) / 100000.0f);
            PrepareCursorPick(*m_pViews);
        }
        TakeTerrainRenderModeRequest();
    }
    else
    {
        const int32_t nRender = nParity ^ 1;
        m_aTimes[nParity] = m_aTimes[nRender];
        m_aTimes[2 + nParity] = m_aTimes[2 + nRender];
        ++m_nView;
    }

    const int32_t nBackWidth = m_anBackbufferWidth[nParity];
    const int32_t nBackHeight = m_anBackbufferHeight[nParity];
    UpdateSceneResolution();
    const int32_t nSceneWidth = m_anSceneWidth[nParity] ? m_anSceneWidth[nParity] : nBackWidth;
    const int32_t nSceneHeight = m_anSceneHeight[nParity] ? m_anSceneHeight[nParity] : nBackHeight;

    Tamb::Box viewport;
    if (m_pViews && nBackWidth > 0 && nBackHeight > 0)
    {
        Tamb::Box rc;
        {
            // Scripts set viewports under the camera lock.
            std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
            rc = m_pViews->GetViewport(m_nView);
        }
        auto scale = [](int32_t v, int32_t nScene, int32_t nBack) {
            return int32_t(int64_t(nScene) * std::min(v, nBack) / nBack);
        };
        viewport = Tamb::Box(Tamb::Point(scale(rc.min.x, nSceneWidth, nBackWidth), scale(rc.min.y, nSceneHeight, nBackHeight)),
                             Tamb::Point(scale(rc.max.x, nSceneWidth, nBackWidth), scale(rc.max.y, nSceneHeight, nBackHeight)));
    }
    if (viewport.max.x <= viewport.min.x || viewport.max.y <= viewport.min.y)
        viewport = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nSceneWidth, nSceneHeight));
    m_pFrame->m_aViewport[nParity] = viewport;
    m_pFrame->m_anViewIndex[nParity] = m_nView;

    m_fDistanceModifier = float(Kesh::Vars::vell_DistanceModifier.m_nValue) * 0.01f;
    SetupBuildCamera();
    FillSceneConstants();

    TSceneDescr* pScene = m_pFrame->m_pScene;
    pScene->m_nFlags = 9 | (Kesh::Vars::vell_RenderDeferred.m_nValue ? sdfDeferred : 0);
    if (m_pViews && m_nView < m_pViews->GetViewCount())
        m_pFrame->m_Params.CopyFrom(*m_pViews->GetSceneParams(m_nView));
    pScene->m_pParams = &m_pFrame->m_Params;
    for (int i = 0; i < 3; ++i)
        pScene->m_aCameraPos[nParity][i] = pScene->m_vCameraPos[i] = m_vCameraPos[i];
    pScene->m_nClearColor = m_aTimes[8];
    if (Kesh::Vars::vell_EnableDeferredShadow.m_nValue && m_pCamera)
    {
        // The frame constants hold the frame's sun-shadow range (vector 37, y).
        const float* pConstants = reinterpret_cast<const float*>(m_pFrame->m_aBlocks[nParity].aFrameConstants);
        UpdateShadowCascadeSplits(*m_pCamera, pConstants[37 * 4 + 1], m_nFrameCount.load(std::memory_order_relaxed),
                                  pScene->m_aCameraPos[nParity ^ 1]);
    }
    if (RenderQueue* pQueue = pScene->m_pQueue)
    {
        pQueue->SetDeferred((pScene->m_nFlags & sdfDeferred) ? 1 : 0);
        pQueue->m_fTextureScale = m_pCamera ? std::tan(m_pCamera->m_fFovX * 0.5f) : 1.0f;
    }
    m_pMainScene = pScene;
    if (m_pSceneCollector)
        m_pSceneCollector->BuildVisibleCells(pScene);
    m_pFrame->m_fNearest = FLT_MAX;
    for (const VisCell& cell : pScene->m_aCells[nParity])
        if (cell.uFlags & vcfDetail)
            m_pFrame->m_fNearest = std::min(m_pFrame->m_fNearest, cell.fDistance2);
    m_nBuildsBegun.fetch_add(1, std::memory_order_release);
}

void Engine::SetupBuildCamera()
{
    const int32_t nParity = g_nBuildParity.load();
    // Scripts change the cameras' fields of view under the camera lock.
    std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
    Camera* pCamera = m_pViews ? m_pViews->GetCamera(m_nView) : nullptr;
    if (m_pViews && IsUnplaced(pCamera))
        pCamera = m_pViews->GetCamera(0);
    if (!pCamera)
    {
        m_pCamera = nullptr;
        return;
    }
    if (Camera* pViewCamera = m_pViews ? m_pViews->GetCamera(m_nView) : nullptr)
    {
        const Tamb::Box& rc = m_pViews->GetViewport(m_nView);
        pViewCamera->SetAspectFromViewport(rc);
    }
    pCamera->m_uFlags &= ~1u;
    pCamera->m_fNearZ = float(Kesh::Vars::vell_NearZ.m_nValue) * 0.01f;
    pCamera->m_fFarZ = float(Kesh::Vars::vell_FarZ.m_nValue) * 0.01f;
    pCamera->UpdateMatrices();
    TSceneDescr& scene = *m_pFrame->m_pScene;
    Camera& copy = scene.m_aCameras[nParity];
    copy.Camera::operator=(*pCamera);
    m_pCamera = &copy;
    scene.m_aFrustums[nParity].SetFromCamera(copy);
    scene.m_aMatrices[nParity] = copy.m_mView;
    scene.m_aMatrices[2 + nParity] = copy.m_mProj;
    // The sub-pixel offset moves clip x and y by the offset times w (row vectors: w is column 3).
    const float fOffX = m_afProjectionOffset[0].load(std::memory_order_relaxed);
    const float fOffY = m_afProjectionOffset[1].load(std::memory_order_relaxed);
    if (fOffX != 0.0f || fOffY != 0.0f)
    {
        Matrix4x4& P = scene.m_aMatrices[2 + nParity];
        for (int r = 0; r < 4; ++r)
        {
            P.m[r][0] += fOffX * P.m[r][3];
            P.m[r][1] += fOffY * P.m[r][3];
        }
    }
    if (m_pFrustum)
        *m_pFrustum = scene.m_aFrustums[nParity];
    m_vCameraPos[0] = copy.m_frame.m_vPos.x;
    m_vCameraPos[1] = copy.m_frame.m_vPos.y;
    m_vCameraPos[2] = copy.m_frame.m_vPos.z;
}

void Engine::BuildMainScene()
{
    TSceneDescr* pScene = m_pFrame->m_pScene;
    Tamb::MarkTaskDone(pScene);
    // The main view collects the frame's lights.
    const int32_t p = g_nBuildParity.load() & 1;
    g_LightCollector = LightCollector{m_pFrame->m_pLights, &m_pFrame->m_nLights, pScene->m_pQueue,
                                      &pScene->m_aMatrices[p]};
    BuildViewQueue(pScene);
    BuildEngineShadowCascades(*this);
}

void Engine::BuildViewQueue(TSceneDescr* pScene)
{
    TSceneDescr* pPrevious = m_pBuildScene;
    m_pBuildScene = pScene;
    RenderQueue* pQueue = pScene->m_pQueue;
    if (pQueue)
        pQueue->SetViewKind((pScene->m_nFlags & sdfShadowQueue) ? 2 : 0);
    const int32_t nParity = g_nBuildParity.load() & 1;
    if (m_pSceneCollector)
        m_pSceneCollector->Collect(pScene, m_pFrame ? m_pFrame->m_anViewIndex[nParity] : 0);
    // The scene waits for the sorts of its buckets; with none it is queued by itself.
    if (pQueue)
        pQueue->ScheduleSorts(pScene);
    else
        Tamb::g_CPUTaskQueue.Push(pScene);
    if (++m_nVisitStamp == 0)
        m_nVisitStamp = 1;
    m_pBuildScene = pPrevious;
}

void Engine::SubmitCollectedObject(const ObjectSubmitContext& ctx, Kesh::GameObject* pObject)
{
    if (Engine* e = g_pEngine)
        e->CollectObject(ctx, pObject, ctx.pFrustum, ctx.uSubmitFlags, ctx.uRequiredFlags, ctx.pCamera, -1);
}

void Engine::ChainBuildTasks()
{
    Tamb::TaskQueue& q = Tamb::g_CPUTaskQueue;
    std::lock_guard<Tamb::TaskQueue::Lock> lock(q.GetLock());
    for (TSceneDescr* pView : m_pFrame->m_apViews)
    {
        pView->ResetForBuild();
        if (pView->IsIdle())
            Tamb::MarkTaskDone(pView);
    }
    m_pFrame->m_nUsedViews = 0;
    Tamb::Task* pPrevious = &g_LightsTask;
    q.Push(pPrevious);
    for (Tamb::Task* pTask : {static_cast<Tamb::Task*>(&g_ShadowViewsTask), static_cast<Tamb::Task*>(&g_FrameCountTask),
                              static_cast<Tamb::Task*>(m_pFrame)})
    {
        q.Push(pTask, &pPrevious, 1);
        pPrevious = pTask;
    }
}

void Engine::BuildClusteredLights()
{
    if (m_pFrame)
        Clustered::BuildLightLists(*m_pFrame);
}

// The cascade views are set up in the main scene's build.
void Engine::BuildShadowCascades() {}

void Engine::CountFrame()
{
    if (m_nLastView.load() == m_nView)
        m_nBuiltFrameId = uint32_t(m_nVisitStamp);
}

void WaitTaskIdle(Tamb::Task* pTask)
{
    if (!pTask || pTask->IsIdle())
        return;
    Tamb::TaskQueue& q = Tamb::g_CPUTaskQueue;
    if (q.GetThreadCount() == 0)
    {
        Tamb::WaitForTask(pTask);
        return;
    }
    std::unique_lock<Tamb::TaskQueue::Lock> lock(q.GetLock());
    while (!pTask->IsIdle() && q.IsRunning())
    {
        pTask->m_bWaiting.store(1, std::memory_order_release);
        q.WaitTaskDoneLocked(1);
    }
}

} // namespace Vell
