#include "Vell/core/reFrameDescr.h"

#include <cfloat>
#include <cstring>
#include <new>

#include "Tamb/base/memAlloc.h"
#include "Vell/core/reEngine.h"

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

void TSceneDescr::ResetForBuild()
{
    // The visibility-cell entries, the render queue and the shadow fields of the build parity
    // come with the scene collection and the sun shadow.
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
            pView = NewScene(m_aBlocks);
    m_nUsedViews = 0;
}

void TFrameDescr::ResetForBuild()
{
    if (m_pScene)
        m_pScene->ResetForBuild();
    const int nParity = g_nBuildParity.load(std::memory_order_relaxed);
    m_anBuildCount[nParity] = 0;
    m_fNearest = FLT_MAX;
}

void TFrameDescr::Destroy()
{
    for (TSceneDescr*& pView : m_apViews)
        DeleteScene(pView);
    DeleteScene(m_pScene);
}

} // namespace Vell
