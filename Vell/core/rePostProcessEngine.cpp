// The renderer's side of post-processing: what the frame's execution reads of it (targets, the
// main view's box, times, the view's scene parameters and the mouse).
#include "Kesh/input/inCursor.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/effects/reDeferredTargets.h"
#include "Vell/effects/rePostProcess.h"

namespace Vell {

void Engine::RenderPostProcessing()
{
    const int32_t p = g_nRenderParity.load() & 1;
    TPostProcFrame f;
    f.hSceneColor = m_hSceneTarget;
    f.hSceneDepth = m_hMainDepth;
    for (int i = 0; i < 3; ++i)
        f.ahGBuffer[i] = g_ahDeferredTargets[dtGBuffer0 + i];
    f.nGameTime = int32_t(m_aTimes[p]);
    f.nRealTime = int32_t(m_aTimes[2 + p]);
    f.uFrameCounter = uint32_t(m_nFrameCount.load(std::memory_order_relaxed));
    if (m_pRenderFrame)
    {
        f.mainView = m_pRenderFrame->m_aViewport[p];
        const int32_t nView = m_pRenderFrame->m_anViewIndex[p];
        if (m_pViews && nView >= 0 && nView < m_pViews->GetViewCount())
            f.pParams = m_pViews->GetSceneParams(nView);
    }
    f.mouse = Tamb::GetMousePos();
    f.uMouseButtons = Tamb::g_uMouseButtons.load(std::memory_order_relaxed);
    RenderPostProcessingStages(f);
}

} // namespace Vell
