/*
 * Makes, resets and frees the descriptors a frame is built into, and helps count the build tasks
 * in flight. The frame descriptor owns the main scene, the per-view scenes and a light array, and
 * its scenes share its constant blocks. ResetForBuild clears parity-indexed data only in the build
 * half, so the parity must be flipped before the call. A finishing descriptor lowers the engine's
 * task count, and the one that brings it to zero starts a requested build.
 */
#include "Vell/core/reFrameDescr.h"

#include <cfloat>
#include <cstring>
#include <new>

#include "Tamb/base/memAlloc.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reLightRenderObj.h"
#include "Vell/scene/reRenderQueue.h"

namespace Vell {

namespace {

// The early-build check of both descriptors; the queue's lock is held.
void FinishBuildTask()
{
    Engine* e = g_pEngine;
    if (!e || e->m_nQueuedBuildTasks == 0)
        return;
    if (--e->m_nQueuedBuildTasks == 0 && e->m_bRebuildRequested)
    {
        // The request is spent even if StartBuildNow returns without queuing a build.
        e->m_bRebuildRequested = 0;
        e->StartBuildNow();
    }
}

TSceneDescr* NewScene(TFrameBlock* pBlocks)
{
    void* p = Tamb::EnsureDefaultAllocator()->Alloc(sizeof(TSceneDescr));
    if (!p)
        return nullptr;
    TSceneDescr* pScene = new (p) TSceneDescr;
    // The result is ignored, so a scene can exist without a queue and users must test m_pQueue.
    pScene->Attach(pBlocks);
    return pScene;
}

void DeleteScene(TSceneDescr*& pScene)
{
    if (!pScene)
        return;
    pScene->~TSceneDescr();
    Tamb::EnsureDefaultAllocator()->Free(pScene);
    pScene = nullptr;
}

} // namespace

void TSceneDescr::OnQueued()
{
    if (Engine* e = g_pEngine)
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
    // Other flags survive: 9 becomes 1. WaitForBuild skips views without this bit.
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
    // Pairs with the count BuildBeginTask added when queued; a scene's finish pairs with its own
    // OnQueued.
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
            pView = NewScene(m_aBlocks);
            // Attach has set kind 0, which only the main scene keeps.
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
    // Each caller claims its own slot without a lock. A refused call still raises the counter, so
    // it can exceed nMaxCodeObjects and readers must clamp it.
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
    // DeleteScene nulls each pointer through the reference, so a second Destroy, as from the
    // destructor, finds nothing left to free.
    for (TSceneDescr*& pView : m_apViews)
        DeleteScene(pView);
    DeleteScene(m_pScene);
    if (m_pLights)
    {
        // The collector may still point into this array from the last main-scene build.
        if (g_LightCollector.pLights == m_pLights)
            g_LightCollector = LightCollector{};
        Tamb::EnsureDefaultAllocator()->Free(m_pLights);
        m_pLights = nullptr;
    }
}

} // namespace Vell
