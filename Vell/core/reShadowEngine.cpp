// The renderer's side of the sun shadow: the object's lifetime, the targets in the settings
// pass, the cascade views of the frame build (each rendered cascade gets a view descriptor,
// culled by its light box and queued like any view), and the render steps the deferred lighting
// driver calls.
#include <mutex>

#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesSceneParams.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTask.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/core/reServices.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/core/reShadowEngine.h"
#include "Vell/effects/reShadowMap.h"
#include "Vell/effects/reSunShadow.h"
#include "Vell/effects/reTerrainDraw.h"
#include "Vell/scene/reSceneCollector.h"
#include "Vell/shaders/reShaderEffect.h"

namespace Vell {

int32_t g_nShadowmap = 0;

namespace {

SunShadow* s_pShadow = nullptr;
// The view descriptor of each cascade view, made on first use, and whether it was queued for
// the frame being built.
TSceneDescr* s_apCascadeScenes[nMaxShadowCascades] = {};
bool s_abRendered[nMaxShadowCascades] = {};

const float* FrameConstants(const TFrameDescr& f, int32_t p)
{
    return reinterpret_cast<const float*>(f.m_aBlocks[p & 1].aFrameConstants);
}


// A rendered cascade: a view descriptor of its own with the main camera and the cascade's light
// matrices, culled by the light's box and queued in the main scene's build task (the task whose
// collection the renderer already keeps clear of scene changes).
void CollectCascade(void* pUser, CascadeView& v)
{
    Engine& e = *static_cast<Engine*>(pUser);
    TFrameDescr* f = e.m_pFrame;
    const int32_t i = int32_t(&v - s_pShadow->m_aViews);
    if (i < 0 || i >= nMaxShadowCascades || !f || !f->m_pScene)
        return;
    TSceneDescr* pScene = EnsureEngineCascadeScene(i, f->m_aBlocks);
    if (!pScene)
        return;
    // The previous frame's sorts of this queue are done before it is filled again.
    WaitTaskIdle(pScene);
    pScene->ResetForBuild();
    const TSceneDescr& main = *f->m_pScene;
    const int32_t p = g_nBuildParity.load() & 1;
    pScene->m_nFlags = sdfUsed | 4;
    pScene->m_aCameras[p] = main.m_aCameras[p];
    for (int32_t k = 0; k < 3; ++k)
        pScene->m_aCameraPos[p][k] = pScene->m_vCameraPos[k] = main.m_aCameraPos[p][k];
    pScene->m_aMatrices[p] = main.m_aMatrices[p];
    pScene->m_aMatrices[2 + p] = main.m_aMatrices[2 + p];
    pScene->m_aMatrices[4 + p] = v.aLightView[p];
    pScene->m_aMatrices[6 + p] = v.aLightProjection[p];
    Matrix4x4 vp;
    MatrixMultiply(&vp, v.aLightView[p], v.aLightProjection[p]);
    pScene->m_aFrustums[p].SetFromMatrix(vp);
    pScene->m_pParams = main.m_pParams;
    if (e.m_pSceneCollector)
        e.m_pSceneCollector->BuildVisibleCells(pScene);
    Tamb::MarkTaskDone(pScene);
    e.BuildViewQueue(pScene);
    s_abRendered[i] = true;
}

TSceneDescr* SceneOf(const CascadeView& v)
{
    const int32_t i = s_pShadow ? int32_t(&v - s_pShadow->m_aViews) : -1;
    return i >= 0 && i < nMaxShadowCascades && s_abRendered[i] ? s_apCascadeScenes[i] : nullptr;
}

// The "Shadow" scene parameter of the rendered view at the render game time.
float SceneShadow(Engine& e)
{
    const int32_t p = g_nRenderParity.load() & 1;
    if (!e.m_pViews || !e.m_pRenderFrame)
        return 1.0f;
    const int32_t nView = e.m_pRenderFrame->m_anViewIndex[p];
    if (nView < 0 || nView >= e.m_pViews->GetViewCount())
        return 1.0f;
    Kesh::SceneParams* pParams = e.m_pViews->GetSceneParams(nView);
    std::lock_guard<Tamb::CriticalSection> lock(pParams->GetLock());
    return float(pParams->GetParam("Shadow", 0, int32_t(e.m_aTimes[p])));
}

class EngineCascadeHost final : public ICascadeHost
{
public:
    explicit EngineCascadeHost(Engine& e) : m_Engine(e), m_pPrevious(e.m_pCurrentView) {}
    bool IsSceneShadowed() override { return SceneShadow(m_Engine) >= 1.0f; }
    void WaitForQueueBuild() override
    {
        if (m_Engine.m_pRenderFrame)
            WaitTaskIdle(m_Engine.m_pRenderFrame->m_pScene);
    }
    RenderQueue* WaitForCascade(const CascadeView& v) override
    {
        TSceneDescr* pScene = SceneOf(v);
        if (!pScene)
            return nullptr;
        WaitTaskIdle(pScene);
        ProcessDeferredUpdates();
        return pScene->m_pQueue;
    }
    void SelectCascadeView(const CascadeView& v) override
    {
        if (TSceneDescr* pScene = SceneOf(v))
            m_Engine.SelectView(pScene);
    }
    bool HasTerrain() override { return g_TerrainRenderer.pScene != nullptr; }
    void QueueTerrainCasters(const CascadeView& v) override
    {
        TSceneDescr* pScene = SceneOf(v);
        if (!pScene || !pScene->m_pQueue || !m_Engine.m_pRenderFrame)
            return;
        // The main view's terrain operations were drawn with the G-buffer: the cascades reuse them.
        if (!m_bTerrainOpsBegun)
            BeginTerrainOps();
        m_bTerrainOpsBegun = true;
        const int32_t p = g_nRenderParity.load() & 1;
        float afFromSun[3];
        ShadowSunDirection(FrameConstants(*m_Engine.m_pRenderFrame, p), afFromSun);
        const float* c = pScene->m_aCameraPos[p];
        QueueTerrainShadowOps(*pScene->m_pQueue, pScene->m_aFrustums[p], Vec3{c[0], c[1], c[2]},
                              Vec3{-afFromSun[0], -afFromSun[1], -afFromSun[2]});
    }
    void RestoreView() override
    {
        if (m_pPrevious)
            m_Engine.SelectView(m_pPrevious);
        else
            m_Engine.m_pCurrentView = nullptr;
    }

private:
    Engine& m_Engine;
    TSceneDescr* m_pPrevious;
    bool m_bTerrainOpsBegun = false;
};

} // namespace

void CreateEngineSunShadow()
{
    if (s_pShadow)
        return;
    s_pShadow = new SunShadow;
    CreateSunShadow(*s_pShadow);
    s_pShadow->LoadReductionEffects();
    SetSunShadow(s_pShadow);
}

void DestroyEngineSunShadow()
{
    if (!s_pShadow)
        return;
    s_pShadow->Destroy();
    SetSunShadow(nullptr);
    delete s_pShadow;
    s_pShadow = nullptr;
    for (TSceneDescr*& pScene : s_apCascadeScenes)
    {
        WaitTaskIdle(pScene);
        delete pScene;
        pScene = nullptr;
    }
    std::fill(std::begin(s_abRendered), std::end(s_abRendered), false);
}

void WaitEngineShadowCascades()
{
    for (TSceneDescr* pScene : s_apCascadeScenes)
        WaitTaskIdle(pScene);
}

TSceneDescr* EnsureEngineCascadeScene(int32_t nIndex, TFrameBlock* pBlocks)
{
    if (nIndex < 0 || nIndex >= nMaxShadowCascades)
        return nullptr;
    TSceneDescr*& pScene = s_apCascadeScenes[nIndex];
    if (!pScene)
    {
        pScene = new TSceneDescr;
        if (!pScene->Attach(pBlocks))
        {
            delete pScene;
            pScene = nullptr;
        }
    }
    return pScene;
}

void UpdateEngineShadowTargets(Engine& e)
{
    if (s_pShadow)
        s_pShadow->UpdateTargets(ShadowTargetsInput{e.m_hSceneTarget, e.m_hMainDepth});
}

void ShadowSunDirection(const float* pFrameConstants, float* pOut)
{
    // The frame block's directions (vector 6 here) point towards the sun, as the lit effects read
    // them; the cascades take the direction from the sun into the scene.
    for (int i = 0; i < 3; ++i)
        pOut[i] = -pFrameConstants[6 * 4 + i];
}

void BuildEngineShadowCascades(Engine& e)
{
    SunShadow* s = s_pShadow;
    if (!s)
        return;
    std::fill(std::begin(s_abRendered), std::end(s_abRendered), false);
    TFrameDescr* f = e.m_pFrame;
    if (!f || !f->m_pScene || !e.m_pCamera)
    {
        s->m_nViews = 0;
        return;
    }
    const int32_t p = g_nBuildParity.load() & 1;
    const float* c = FrameConstants(*f, p);
    const Camera& cam = *e.m_pCamera;
    CascadeViewInput in;
    CascadeCamera& cc = in.frame.camera;
    cc.fFovX = cam.m_fFovX;
    cc.fFovY = cam.m_fFovY;
    cc.fNear = cam.m_fNearZ;
    cc.fFar = cam.m_fFarZ;
    cc.pos = {cam.m_frame.m_vPos.x, cam.m_frame.m_vPos.y, cam.m_frame.m_vPos.z};
    cc.forward = cam.FrameRow(2);
    cc.view = cam.m_mView;
    cc.projection = cam.m_mProj;
    const float* r = f->m_pScene->m_aCameraPos[p ^ 1];
    in.frame.renderedCameraPos = {r[0], r[1], r[2]};
    in.frame.fSunShadowRange = c[37 * 4 + 1];
    in.frame.nFrameCounter = e.m_nFrameCount.load(std::memory_order_relaxed);
    in.nParity = p;
    in.nRealTime = int32_t(e.m_aTimes[2 + p]);
    float afSun[3];
    ShadowSunDirection(c, afSun);
    in.sunDirection = {afSun[0], afSun[1], afSun[2]};
    in.fFloorHeight = -100000.0f;
    in.nMapEdge = s->m_hMap >= 0 ? s->m_nMapEdge : Kesh::Vars::vell_ShadowmapSize.m_nValue;
    in.bShadowSwitch = g_nShadowmap != 0;
    s->m_pfnCollect = &CollectCascade;
    s->m_pCollectUser = &e;
    s->SetupCascadeViews(in);
}

float GetEngineSunShadowRange(const Engine& e)
{
    if (!e.m_pRenderFrame)
        return 0.0f;
    return FrameConstants(*e.m_pRenderFrame, g_nRenderParity.load())[37 * 4 + 1];
}

void ReduceEngineDepth(Engine& e, int32_t hDepth, const Tamb::Box& box)
{
    const TSceneDescr* pView = e.m_pCurrentView;
    // A multisampled depth buffer is read through its resolved copy (each pixel's nearest sample),
    // refreshed once the opaque geometry is down.
    if (!s_pShadow || !pView)
        return;
    const Camera& cam = pView->m_aCameras[g_nRenderParity.load() & 1];
    s_pShadow->ReduceDepth(cam.m_fNearZ, cam.m_fFarZ, hDepth, box,
                           e.m_nFrameCount.load(std::memory_order_relaxed));
}

void RenderEngineShadowCascades(Engine& e, int32_t hSceneDepth)
{
    if (!s_pShadow || !e.m_pRenderFrame)
        return;
    const int32_t p = g_nRenderParity.load() & 1;
    EngineCascadeHost host(e);
    ShadowRenderInput in;
    in.viewport = e.m_pRenderFrame->m_aViewport[p];
    in.nParity = p;
    in.fSunShadowRange = GetEngineSunShadowRange(e);
    in.hSceneDepth = hSceneDepth;
    in.hNoiseTexture = GetSinCosNoiseTexture();
    in.nMsaaMode = e.m_nMsaaMode;
    in.pHost = &host;
    s_pShadow->RenderCascades(in);
}

int32_t GetEngineShadowMask(Engine& e)
{
    ShadowMaskInput in;
    in.bShadowSwitch = g_nShadowmap != 0;
    in.bHasView = e.m_pCurrentView != nullptr;
    in.fSunShadowRange = GetEngineSunShadowRange(e);
    in.fSceneShadow = in.bHasView ? SceneShadow(e) : 0.0f;
    const TEffectInputs& fx = g_EffectInputs;
    in.hFallback = fx.pfnGetTextureHandle && fx.nCyanTextureId >= 0 ? fx.pfnGetTextureHandle(fx.nCyanTextureId) : -1;
    in.hError = fx.ahErrorTextures[0];
    return GetShadowMaskTexture(in);
}

int32_t GetEngineShadowCascadeCount()
{
    return s_pShadow && s_pShadow->m_hMap >= 0 ? s_pShadow->m_nViews : 0;
}

} // namespace Vell
