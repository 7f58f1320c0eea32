/*
 * Backs the graph calls with a map that owns the graphs by name and a vector of raw pointers in
 * creation order, both under one mutex. Every public call takes that lock itself, then works
 * through the helpers, which take none. The setters and PushValue go through WithGraph, which
 * looks the name up and runs a small function on the graph if there is one. Create and Delete
 * share one stacking rule, Below. Readers receive copies, so no pointer to a graph outlives the
 * lock.
 */
#include "Vell/debug/reDebugGraph.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace Vell {

namespace {

// The graphs by name, and the order they were made in (the order "first met" refers to). Scripts
// use them on the game thread; the render core resets and frees them from its own thread, so one
// lock keeps the two apart.
struct Registry
{
    std::mutex lock;
    // The map owns through unique_ptr, so a graph's address survives rehashing and order can hold
    // plain pointers. Both containers must change together under the lock.
    std::unordered_map<StrID, std::unique_ptr<DebugGraph>> graphs;
    std::vector<DebugGraph*> order;
};

Registry& Graphs()
{
    static Registry s_Registry;
    return s_Registry;
}

// Lock held.
DebugGraph* FindLocked(const char* szName)
{
    auto& m = Graphs().graphs;
    auto it = m.find(StrID(szName));
    return it == m.end() ? nullptr : it->second.get();
}

// Lock held.
const DebugGraph* LowestLocked()
{
    const DebugGraph* pLowest = nullptr;
    // Strictly greater keeps the earliest made graph when several share the largest y.
    for (const DebugGraph* g : Graphs().order)
        if (!pLowest || g->m_nY > pLowest->m_nY)
            pLowest = g;
    return pLowest;
}

void SetWindowOf(DebugGraph& g, int32_t nX, int32_t nY, int32_t nCount, int32_t nHeight)
{
    nCount = std::clamp(nCount, 0, DebugGraph::nMaxCount);
    g.m_nX = nX;
    g.m_nY = nY;
    g.m_nHeight = nHeight;
    // A new graph has no slots yet and always gets them here. Moving or resizing with the same
    // count keeps the history, while another count starts over with NaN slots and the head at 0,
    // so the head stays inside the ring.
    if (g.m_aValues.empty() || nCount != g.m_nCount)
    {
        g.m_aValues.assign(size_t(nCount), std::nanf(""));
        g.m_nHead = 0;
    }
    g.m_nCount = nCount;
}

// Whether two windows share a column: [x, x + count) overlap.
bool Overlap(const DebugGraph& a, const DebugGraph& b)
{
    return int64_t(a.m_nX) < int64_t(b.m_nX) + b.m_nCount && int64_t(b.m_nX) < int64_t(a.m_nX) + a.m_nCount;
}

int32_t Below(const DebugGraph& g)
{
    // Summed in 64 bits and clamped, since scripts choose y and height freely. With the defaults,
    // 150 + 150 + 10 puts the second graph at 310.
    return int32_t(std::clamp<int64_t>(int64_t(g.m_nY) + g.m_nHeight + DebugGraph::nGap, INT32_MIN, INT32_MAX));
}

// The mutex is not recursive, so fn must not call a public DebugGraph function.
template <class Fn>
void WithGraph(const char* szName, Fn fn)
{
    Registry& r = Graphs();
    std::lock_guard lock(r.lock);
    if (DebugGraph* g = FindLocked(szName))
        fn(*g);
}

} // namespace

bool DebugGraph::Create(const char* szName)
{
    Registry& r = Graphs();
    std::lock_guard lock(r.lock);
    if (FindLocked(szName))
        return false;
    const DebugGraph* pLowest = LowestLocked();
    auto g = std::make_unique<DebugGraph>();
    g->m_Name = StrID(szName);
    if (pLowest)
        SetWindowOf(*g, pLowest->m_nX, Below(*pLowest), pLowest->m_nCount, pLowest->m_nHeight);
    else
        SetWindowOf(*g, nFirstX, nFirstY, nFirstCount, nFirstHeight);
    // The raw pointer has to be taken before the next line moves ownership into the map.
    r.order.push_back(g.get());
    r.graphs.emplace(g->m_Name, std::move(g));
    return true;
}

void DebugGraph::Delete(const char* szName)
{
    Registry& r = Graphs();
    std::lock_guard lock(r.lock);
    auto it = r.graphs.find(StrID(szName));
    if (it == r.graphs.end())
        return;
    // The order entry goes first, while the iterator still leads to the pointer to look for.
    r.order.erase(std::find(r.order.begin(), r.order.end(), it->second.get()));
    r.graphs.erase(it);
    // From the top down, each graph moves up to just below the graphs above it that share a
    // column with it, or to the first graph's line.
    std::vector<DebugGraph*> top = r.order;
    // Stable, so graphs on the same y keep their creation order.
    std::stable_sort(top.begin(), top.end(), [](const DebugGraph* a, const DebugGraph* b) { return a->m_nY < b->m_nY; });
    for (size_t i = 0; i < top.size(); ++i)
    {
        // Graphs earlier in top already have their final y. With graphs at 150, 310 and 470 in the
        // same columns, deleting the second brings the third to 310.
        int32_t y = nFirstY;
        for (size_t j = 0; j < i; ++j)
            if (Overlap(*top[j], *top[i]))
                y = std::max(y, Below(*top[j]));
        top[i]->m_nY = y;
    }
}

void DebugGraph::PushValue(const char* szName, float fValue)
{
    WithGraph(szName, [fValue](DebugGraph& g) {
        // A window of count 0 leaves no slots, and the remainder below would divide by zero.
        if (g.m_aValues.empty())
            return;
        g.m_aValues[size_t(g.m_nHead)] = fValue;
        // With 600 slots the head goes from 599 back to 0. Once the ring is full, the head is at
        // the oldest value.
        g.m_nHead = (g.m_nHead + 1) % int32_t(g.m_aValues.size());
    });
}

void DebugGraph::SetValueRange(const char* szName, float fMinimum, float fMaximum)
{
    WithGraph(szName, [=](DebugGraph& g) {
        g.m_fMinimum = fMinimum;
        g.m_fMaximum = fMaximum;
    });
}

void DebugGraph::SetWindow(const char* szName, int32_t nX, int32_t nY, int32_t nCount, int32_t nHeight)
{
    WithGraph(szName, [=](DebugGraph& g) { SetWindowOf(g, nX, nY, nCount, nHeight); });
}

void DebugGraph::SetColor1(const char* szName, uint32_t uColor)
{
    WithGraph(szName, [uColor](DebugGraph& g) { g.m_auColors[0] = uColor; });
}

void DebugGraph::SetColor2(const char* szName, uint32_t uColor)
{
    WithGraph(szName, [uColor](DebugGraph& g) { g.m_auColors[1] = uColor; });
}

void DebugGraph::SetColor3(const char* szName, uint32_t uColor)
{
    WithGraph(szName, [uColor](DebugGraph& g) { g.m_auColors[2] = uColor; });
}

void DebugGraph::ResetAll()
{
    Registry& r = Graphs();
    std::lock_guard lock(r.lock);
    for (DebugGraph* g : r.order)
    {
        std::fill(g->m_aValues.begin(), g->m_aValues.end(), std::nanf(""));
        g->m_nHead = 0;
    }
}

void DebugGraph::DeleteAll()
{
    Registry& r = Graphs();
    std::lock_guard lock(r.lock);
    r.order.clear();
    r.graphs.clear();
}

bool DebugGraph::Find(const char* szName, DebugGraph& out)
{
    Registry& r = Graphs();
    std::lock_guard lock(r.lock);
    const DebugGraph* g = FindLocked(szName);
    if (g)
        out = *g;
    return g != nullptr;
}

bool DebugGraph::FindLowest(DebugGraph& out)
{
    Registry& r = Graphs();
    std::lock_guard lock(r.lock);
    const DebugGraph* g = LowestLocked();
    if (g)
        out = *g;
    return g != nullptr;
}

int32_t DebugGraph::GetCount()
{
    Registry& r = Graphs();
    std::lock_guard lock(r.lock);
    return int32_t(r.order.size());
}

} // namespace Vell
