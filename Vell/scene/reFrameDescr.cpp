/*
 * Splits what a frame gathers in its build from what its render reads: the lists kept per parity
 * are reset and filled only in the half picked by the build parity's low bit, so the other half
 * stays as it was. Scenes raise the engine's count of queued build tasks, and the finish that
 * brings it to zero starts a rebuild requested meanwhile. Scenes and the light array are made on
 * demand, reused by later builds and freed by Destroy. The last part turns screen corners into
 * camera rays and hands them to shader effects.
 */
#include "Vell/scene/reFrameDescr.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "Tamb/base/memAlloc.h"
#include "Vell/device/reEngineState.h"
#include "Vell/scene/reLightRenderObj.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

namespace {

// The early-build check of both descriptors; the queue's lock is held.
void FinishBuildTask()
{
    EngineState* e = GetEngineState();
    // A count already at zero is left alone, so it never goes negative here.
    if (!e || e->m_nQueuedBuildTasks == 0)
        return;
    if (--e->m_nQueuedBuildTasks == 0 && e->m_bRebuildRequested)
    {
        // The request is cleared before the build starts, so one made during StartBuildNow is not
        // wiped afterwards. With two tasks queued, the first finish lowers the count to 1 and the
        // second gets here.
        e->m_bRebuildRequested = 0;
        e->StartBuildNow();
    }
}

TSceneDescr* NewScene(TFrameBlock* pBlocks)
{
    void* p = Tamb::EnsureDefaultAllocator()->Alloc(sizeof(TSceneDescr));
    if (!p)
        return nullptr;
    // Built in allocator memory, so a scene has to go through DeleteScene and not plain delete.
    // Attach's result is dropped: a scene whose queue could not be made is still returned, with a
    // null m_pQueue that users must test.
    TSceneDescr* pScene = new (p) TSceneDescr;
    pScene->Attach(pBlocks);
    return pScene;
}

void DeleteScene(TSceneDescr*& pScene)
{
    if (!pScene)
        return;
    // The destructor destroys the queue and so has to run before the memory goes. Clearing the
    // caller's pointer makes a second call harmless.
    pScene->~TSceneDescr();
    Tamb::EnsureDefaultAllocator()->Free(pScene);
    pScene = nullptr;
}

} // namespace

void TSceneDescr::OnQueued()
{
    if (EngineState* e = GetEngineState())
        ++e->m_nQueuedBuildTasks;
}

bool TSceneDescr::OnFinished()
{
    FinishBuildTask();
    return true;
}

TSceneDescr::~TSceneDescr()
{
    ReleaseQueue();
}

bool TSceneDescr::Attach(TFrameBlock* pBlocks)
{
    m_pBlocks = pBlocks;
    // Attaching again only swaps the blocks; the existing queue and its view kind are kept.
    if (!m_pQueue)
    {
        m_pQueue = RenderQueue::Create();
        if (m_pQueue)
            m_pQueue->SetViewKind(0);
    }
    return m_pQueue != nullptr;
}

void TSceneDescr::ReleaseQueue()
{
    RenderQueue::Destroy(m_pQueue);
    m_pQueue = nullptr;
}

void TSceneDescr::ResetForBuild()
{
    const int nParity = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    m_aCells[nParity].clear();
    if (m_pQueue)
        m_pQueue->Reset();
    m_pShadow = nullptr;
    m_anShadow[0] = m_anShadow[1] = 0;
    // Only the used mark goes; the other flag bits carry over to the next build.
    m_nFlags &= ~sdfUsed;
}

TFrameDescr::TFrameDescr()
{
    std::memset(m_aBlocks, 0, sizeof m_aBlocks);
}

TFrameDescr::~TFrameDescr()
{
    Destroy();
}

bool TFrameDescr::OnFinished()
{
    FinishBuildTask();
    return true;
}

void TFrameDescr::CreateSceneDescrs()
{
    if (!m_pScene)
        m_pScene = NewScene(m_aBlocks);
    for (TSceneDescr*& pView : m_apViews)
        if (!pView)
        {
            // NewScene has already set view kind 0 through Attach, so the per-view scenes change
            // it to 2 here. A slot left null by a failed allocation is tried again on the next
            // call.
            pView = NewScene(m_aBlocks);
            if (pView && pView->m_pQueue)
                pView->m_pQueue->SetViewKind(2);
        }
    if (!m_pLights)
        if (void* p = Tamb::EnsureDefaultAllocator()->Alloc(sizeof(TLightRecord) * nMaxLights))
        {
            m_pLights = static_cast<TLightRecord*>(p);
            for (int i = 0; i < nMaxLights; ++i)
                new (&m_pLights[i]) TLightRecord;
        }
    m_nLights = 0;
    m_nUsedViews = 0;
}

bool TFrameDescr::AddCodeObject(void* pObject)
{
    const int nParity = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    // The atomic add gives concurrent callers different slots. The count rises before the slot is
    // written, so a reader must wait until the adding is over. Index 1023 is the last one stored.
    const int32_t n = m_anCodeObjs[nParity].fetch_add(1, std::memory_order_relaxed);
    if (n >= nMaxCodeObjects)
        return false;
    m_apCodeObjs[nParity][n] = pObject;
    return true;
}

void TFrameDescr::ResetForBuild()
{
    if (m_pScene)
        m_pScene->ResetForBuild();
    const int nParity = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    m_nLights = 0;
    m_anCodeObjs[nParity].store(0, std::memory_order_relaxed);
    m_anBuildCount[nParity] = 0;
    m_fNearest = FLT_MAX;
}

void TFrameDescr::Destroy()
{
    for (TSceneDescr*& pView : m_apViews)
        DeleteScene(pView);
    DeleteScene(m_pScene);
    if (m_pLights)
    {
        // Lights write through the global collector, so it is emptied before the array it points
        // to is freed; LightRenderObj::Submit does nothing while pLights is null.
        if (g_LightCollector.pLights == m_pLights)
            g_LightCollector = LightCollector{};
        Tamb::EnsureDefaultAllocator()->Free(m_pLights);
        m_pLights = nullptr;
    }
}

// ---- screen-to-world rays ---------------------------------------------------------------------
// For each corner of a screen rectangle the direction from the render camera through that point,
// scaled so that its forward part is 1: a shader multiplies it by a linear depth to get the
// offset from the camera.
void ComputeScreenToWorld(const Camera& c, const float aCorners[8], float aOut[16])
{
    const float(&F)[3] = c.m_frame.m_aRot[2];
    const float(&R)[3] = c.m_frame.m_aRot[0];
    const float(&U)[3] = c.m_frame.m_aRot[1];
    const float fLength = std::sqrt(F[0] * F[0] + F[1] * F[1] + F[2] * F[2]);
    const float n = c.m_fNearZ;
    // Half the width of the near plane: with a 90 degree angle and a near distance of 0.1 it is
    // 0.1.
    const float fRight = n * std::tan(c.m_fFovX * 0.5f);
    const float fUp = n * std::tan(c.m_fFovY * 0.5f);
    for (int i = 0; i < 4; ++i)
    {
        const float x = aCorners[2 * i], y = aCorners[2 * i + 1];
        float d[3];
        for (int k = 0; k < 3; ++k)
        {
            // The corner's point on the near plane, relative to the camera. A forward axis of zero
            // length adds nothing instead of dividing by zero.
            d[k] = (fLength > 0.0f ? n * F[k] / fLength : 0.0f) + x * fRight * R[k] + y * fUp * U[k];
        }
        const float fLen = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        float* pOut = aOut + 4 * i;
        pOut[0] = pOut[1] = pOut[2] = pOut[3] = 0.0f;
        // Written as a negation so that a NaN length is skipped too, leaving the zeroes set above.
        if (!(fLen > 0.0f))
            continue;
        for (float& v : d)
            v /= fLen;
        // A ray with no forward part (a degenerate camera) would divide by zero: it stays zero.
        const float fForward = d[0] * F[0] + d[1] * F[1] + d[2] * F[2];
        if (fForward == 0.0f || !std::isfinite(fForward))
            continue;
        for (int k = 0; k < 3; ++k)
            pOut[k] = d[k] / fForward;
    }
}

void ShaderEffect::SetViewParameters(ShaderEffect* pEffect, const float aCorners[8])
{
    const EngineState* e = GetEngineState();
    const Camera* c = e ? e->m_pRenderCamera : nullptr;
    if (!pEffect || !c)
        return;
    float aRays[16];
    ComputeScreenToWorld(*c, aCorners, aRays);
    // A pending effect is loaded first because the handle lookup needs its program; the program is
    // tested again since it may still be absent.
    if (pEffect->m_bPending)
        pEffect->EnsureLoaded();
    if (!pEffect->m_pProgram)
        return;
    // A handle of 0 means there is nothing to set. The four rows are the rays in the order of the
    // corners passed in.
    if (const uint32_t h = pEffect->GetHandle("ScreenToWorld"))
        pEffect->m_pProgram->SetParameterRows(h, aRays, 4);
}

void ShaderEffect::SetFullViewParameters(ShaderEffect* pEffect)
{
    // Lower left, upper left, lower right, upper right, as y grows along the camera's up axis.
    static const float s_aCorners[8] = {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f, 1.0f};
    SetViewParameters(pEffect, s_aCorners);
}

} // namespace Vell
