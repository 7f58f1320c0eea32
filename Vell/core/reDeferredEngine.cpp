// The renderer's side of the deferred lighting: the main view of the render parity as the
// driver's frame, and the renderer steps it calls back.
#include "Vell/cameras/camPreciseSelection.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reEngineEffects.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/effects/reDeferredLighting.h"
#include "Vell/core/reShadowEngine.h"
#include "Vell/effects/reTerrainRender.h"
#include "Vell/shaders/reShaderEffect.h"

namespace Vell {

namespace {

class EngineDeferredHost final : public IDeferredHost
{
public:
    explicit EngineDeferredHost(Engine& e) : m_Engine(e) {}
    void ServePixelRequest() override { m_Engine.ResolveCursorWorldPos(); }
    void DrawTerrain() override
    {
        const TSceneDescr* pView = m_Engine.m_pCurrentView;
        if (!pView)
            return;
        const int32_t p = g_nRenderParity.load() & 1;
        const float* c = pView->m_aCameraPos[p];
        // Nodes are measured on the frame's target for chunk requests.
        const Camera& cam = pView->m_aCameras[p];
        TTerrainViewMetric metric;
        MatrixMultiply(&metric.mViewProjection, cam.m_mView, cam.m_mProj);
        if (m_Engine.m_pRenderFrame)
        {
            const Tamb::Box& vp = m_Engine.m_pRenderFrame->m_aViewport[p];
            metric.fLeft = float(vp.min.x), metric.fTop = float(vp.min.y);
            metric.fRight = float(vp.max.x), metric.fBottom = float(vp.max.y);
        }
        metric.fNear = cam.m_fNearZ;
        metric.fFar = cam.m_fFarZ;
        DrawTerrainView(pView->m_aFrustums[p], Vec3{c[0], c[1], c[2]}, uint32_t(m_Engine.m_nRenderedFrameId) << 10,
                        &metric, pView->m_pQueue);
    }
    // Pick slot 0: the id under the cursor from the G-buffer's normal target.
    void RenderPreciseSelection(int32_t hGBuffer0, const Tamb::Box& box) override
    {
        int32_t w = 0, h = 0;
        if (g_pRenderDevice)
            g_pRenderDevice->GetRenderTargetSize(hGBuffer0, w, h);
        if (w <= 0 || h <= 0)
            w = box.max.x - box.min.x, h = box.max.y - box.min.y;
        Vell::RenderPreciseSelection(hGBuffer0, w, h, 0, m_Engine.m_nMsaaMode);
    }
    void ReduceDepth(int32_t& hDepth, const Tamb::Box& box) override { ReduceEngineDepth(m_Engine, hDepth, box); }
    // The resolved depth: the whitebuffer is single-sampled.
    void RenderShadowCascades() override { RenderEngineShadowCascades(m_Engine, g_EffectInputs.hDepthMap); }
    // The next build is not started early: the queue's passes drawn after the lighting would
    // race with its reset.

private:
    Engine& m_Engine;
};

} // namespace

bool RenderEngineDeferredLighting(Engine& e)
{
    TSceneDescr* pView = e.m_pCurrentView;
    if (!pView || !(pView->m_nFlags & sdfDeferred) || !e.m_pRenderFrame)
        return false;
    const int32_t p = g_nRenderParity.load() & 1;
    EngineDeferredHost host(e);
    TDeferredFrame frame;
    frame.pQueue = pView->m_pQueue;
    frame.box = e.m_pRenderFrame->m_aViewport[p];
    frame.nViewKindFlags = pView->m_nFlags;
    frame.uClearColor = pView->m_nClearColor;
    frame.fNear = pView->m_aCameras[p].m_fNearZ;
    frame.fFar = pView->m_aCameras[p].m_fFarZ;
    frame.mProjection = pView->m_aMatrices[2 + p];
    frame.hSceneColor = e.m_hSceneTarget;
    frame.phSceneDepth = &e.m_hMainDepth;
    frame.nMsaaMode = e.m_nMsaaMode;
    frame.pHost = &host;
    frame.pCamera = &pView->m_aCameras[p];
    frame.fSunShadowRange = GetEngineSunShadowRange(e);
    frame.bShadowsEnabled = g_nShadowmap != 0;
    frame.nShadowCascades = GetEngineShadowCascadeCount();
    g_EffectInputs.hWhiteTexture = GetEngineShadowMask(e);
    RenderDeferredLighting(frame);
    return true;
}

} // namespace Vell
