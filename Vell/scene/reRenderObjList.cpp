/*
 * Tracks render objects from creation to release under one mutex. Retire works in two steps: it
 * first releases what the previous call set aside, then moves unstamped live objects to the
 * retired vector. Clear releases both vectors.
 */
#include "Vell/scene/reRenderObjList.h"

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Vell/scene/reRenderObj.h"

namespace Vell {

void RenderObjList::Add(RenderObj* pObject)
{
    if (!pObject)
        return;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_aLive.push_back(pObject);
}

void RenderObjList::Retire(int32_t nStamp)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (RenderObj* r : m_aRetired)
        r->Release();
    m_aRetired.clear();
    const size_t n = m_aLive.size();
    size_t i = size_t(m_nCursor);
    for (size_t k = 0; k < n && !m_aLive.empty(); ++k)
    {
        if (i >= m_aLive.size())
            i = 0;
        RenderObj* r = m_aLive[i];
        // Stamps compare without their low 10 bits: with nStamp 5120, an object stamped 5119 gives
        // 4 against 5 and goes, one stamped 5120 stays.
        if ((std::atomic_ref<int32_t>(r->m_nBuildStamp).load(std::memory_order_relaxed) >> 10) >= (nStamp >> 10))
        {
            ++i;
            continue;
        }
        Kesh::GameObject* o = r->m_pObject.load(std::memory_order_acquire);
        if (o && (std::atomic_ref<uint64_t>(o->m_uGameFlags).load(std::memory_order_relaxed) &
                  Kesh::gofAlwaysRenderable))
        {
            ++i;
            continue;
        }
        if (o)
        {
            void* pExpected = r;
            // Clears the pointer only while it still names this render object, so a replacement
            // installed meanwhile stays.
            if (o->m_pRenderObject.compare_exchange_strong(pExpected, nullptr, std::memory_order_acq_rel))
                r->m_pObject.store(nullptr, std::memory_order_release);
        }
        m_aRetired.push_back(r);
        // The last entry fills the gap and i stays put, so that entry is looked at next.
        m_aLive[i] = m_aLive.back();
        m_aLive.pop_back();
    }
    m_nCursor = int64_t(i);
}

void RenderObjList::Clear()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (RenderObj* r : m_aLive)
        r->Release();
    for (RenderObj* r : m_aRetired)
        r->Release();
    m_aLive.clear();
    m_aRetired.clear();
    m_nCursor = 0;
}

size_t RenderObjList::GetLiveCount()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_aLive.size();
}

size_t RenderObjList::GetRetiredCount()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_aRetired.size();
}

} // namespace Vell
