// The renderer's side of the sky: the main view of the render parity as the sky's view, and the
// sums handed to the frame parameters of every effect.
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reEngineEffects.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/effects/reSky.h"
#include "Vell/shaders/reShaderEffect.h"

namespace Vell {

namespace {

TSkyView MainSkyView(const Engine& e)
{
    TSkyView view;
    const int32_t p = g_nRenderParity.load() & 1;
    if (const TSceneDescr* pScene = e.m_pCurrentView)
    {
        view.mView = pScene->m_aMatrices[p];
        view.mProjection = pScene->m_aMatrices[2 + p];
        view.fFovX = pScene->m_aCameras[p].m_fFovX;
        view.fFovY = pScene->m_aCameras[p].m_fFovY;
    }
    view.nGameTime = int32_t(e.m_aTimes[p]);
    const int32_t nView = e.m_pRenderFrame ? e.m_pRenderFrame->m_anViewIndex[p] : 0;
    if (e.m_pViews && nView >= 0 && nView < e.m_pViews->GetViewCount())
        view.pParams = e.m_pViews->GetSceneParams(nView);
    view.hColorTarget = e.m_hSceneTarget;
    view.hDepthTarget = e.m_hMainDepth;
    return view;
}

} // namespace

void CreateEngineSky()
{
    if (!g_pSky)
        g_pSky = CreateSky();
}

void ReleaseEngineSky()
{
    g_EffectInputs.hSkyMieSum = g_EffectInputs.hSkyRaySum = -1;
    DestroySky(g_pSky);
}

void RenderEngineSkyMaps(Engine& e)
{
    ISky* pSky = g_pSky;
    if (!pSky || !e.m_pCurrentView)
        return;
    pSky->RenderScattering(MainSkyView(e));
    // A scene that asks for its clear colour keeps it as the backdrop: the shading finds no
    // sums to draw a sky from.
    const bool bSums = Kesh::Vars::vell_UseClearColor.m_nValue == 0;
    g_EffectInputs.hSkyMieSum = bSums ? pSky->GetScatteringTexture(false) : -1;
    g_EffectInputs.hSkyRaySum = bSums ? pSky->GetScatteringTexture(true) : -1;
}

void RenderEngineNightSky(Engine& e)
{
    if (ISky* pSky = g_pSky; pSky && e.m_pCurrentView)
        pSky->RenderNightSky(MainSkyView(e));
}

} // namespace Vell
