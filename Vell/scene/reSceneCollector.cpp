/*
 * Gathers the objects a view may draw, as 32-bit pool references in one fixed buffer, and turns
 * them into parallel submission work. BuildVisibleCells stores the visible cells in the view, and
 * Collect then reads them, so both must run under the same build parity. Collect fills the buffer
 * from three sources, sorts it and removes repeats, cuts it into ranges and waits until the pooled
 * push tasks have gone through them. The tasks read the buffer and the shared collect record
 * without a lock, which holds because Collect changes neither between the push and the end of the
 * wait.
 */
#include "Vell/scene/reSceneCollector.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/device/reEngineState.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/scene/reRenderQueue.h"

namespace Vell {

// Squares, so cell distances are compared without a root: 30625 is 175 x 175 and 2250000 is 1500 x
// 1500.
float SceneCollector::s_fNearThreshold2 = 30625.0f;
float SceneCollector::s_fFarThreshold2 = 2250000.0f;

// CollectAlwaysRenderableObjects is given no capacity, so its largest result has to fit the buffer
// by itself.
static_assert(Kesh::nMaxAlwaysRenderable <= nMaxObjectRefs, "the always-renderable objects come first");

namespace {

// Atomic because worker tasks read it while another thread may set it.
std::atomic<ObjectSubmitFn> g_pfnSubmit{nullptr};

constexpr int32_t nMinPushTasks = 100;
constexpr int32_t nRadixMin = 768;
constexpr int32_t nRadixMax = 0xE700;

// Collect turns a true result into submit flag 0x20, for main views only; one nonzero variable is
// enough.
bool AnyDebugDisplay()
{
    using namespace Kesh::Vars;
    return vell_RenderBSpheres.m_nValue || vell_RenderOBBs.m_nValue || vell_ShowSurfaces.m_nValue ||
           vell_ShowBlockPass.m_nValue || vell_ShowCollisions.m_nValue || vell_ShowWalk.m_nValue ||
           vell_ShowBuildSurfaces.m_nValue || vell_ShowSelectionCollisions.m_nValue ||
           vell_ParticlesRenderBSpheres.m_nValue || vell_DecalsRenderBoxes.m_nValue;
}

// Least-significant-digit radix sort with digits of 11, 11 and 10 bits, together the full 32. Each
// pass is stable, so the order made by the lower digits survives the higher ones. pTemp must hold
// n entries, and TCount must be able to hold n, since one digit value may be shared by all the
// references.
template <class TCount>
void RadixSort(uint32_t* pRefs, int32_t n, uint32_t* pTemp)
{
    static const int aShift[3] = {0, 11, 22};
    static const uint32_t aMask[3] = {0x7FF, 0x7FF, 0x3FF};
    uint32_t* src = pRefs;
    uint32_t* dst = pTemp;
    for (int pass = 0; pass < 3; ++pass)
    {
        TCount aCount[2048] = {};
        for (int32_t i = 0; i < n; ++i)
            ++aCount[(src[i] >> aShift[pass]) & aMask[pass]];
        // Turns counts into start positions: counts 3, 0, 2 become 0, 3, 3. The scatter below then
        // advances each position as it places a reference.
        TCount nSum = 0;
        for (TCount& c : aCount)
        {
            const TCount t = c;
            c = nSum;
            nSum = TCount(nSum + t);
        }
        for (int32_t i = 0; i < n; ++i)
            dst[aCount[(src[i] >> aShift[pass]) & aMask[pass]]++] = src[i];
        std::swap(src, dst);
    }
    // Three passes: the result is in pTemp.
    std::memcpy(pRefs, src, size_t(n) * sizeof(uint32_t));
}

// Relaxed access gives a whole value even while another thread stores to the field, but no order
// relative to other fields.
uint32_t LoadU16(uint16_t& v)
{
    return std::atomic_ref<uint16_t>(v).load(std::memory_order_relaxed);
}

int32_t LoadI32(int32_t& v)
{
    return std::atomic_ref<int32_t>(v).load(std::memory_order_relaxed);
}

} // namespace

// With null stored, push tasks still walk their ranges but submit nothing.
void SetObjectSubmitFn(ObjectSubmitFn pfn)
{
    g_pfnSubmit.store(pfn);
}

ObjectSubmitFn GetObjectSubmitFn()
{
    return g_pfnSubmit.load();
}

// Bit 0 is a tag and not part of the offset, so 8 and 9 name the same object. Offset 0 stands for
// no object.
Kesh::GameObject* ObjectFromRef(uint32_t uRef)
{
    const uint32_t u = uRef & ~1u;
    if (u == 0 || !Kesh::ObjectPool::GetBase())
        return nullptr;
    return Kesh::ObjectPool::FromOffset<Kesh::GameObject>(u);
}

// Compacts in place and compares neighbours only, so repeats must already be adjacent. The write
// index never passes the read index, so pRefs[i - 1] still holds its input value when it is
// compared. Sorted input 8, 9, 16 gives 8, 16: the form without bit 0 sorts first and is the one
// kept.
int32_t UniqueObjectRefs(uint32_t* pRefs, int32_t nCount)
{
    if (nCount <= 0)
        return 0;
    int32_t n = 1;
    for (int32_t i = 1; i < nCount; ++i)
        if ((pRefs[i] & ~1u) != (pRefs[i - 1] & ~1u))
            pRefs[n++] = pRefs[i];
    return n;
}

int32_t DedupeObjectRefs(uint32_t* pRefs, int32_t nCount)
{
    if (nCount <= 1)
        return std::max(nCount, 0);
    if (nCount < nRadixMin || nCount > nRadixMax)
        std::sort(pRefs, pRefs + nCount);
    else
    {
        // The radix sort needs a second buffer of equal size. Up to 32767 references the counters
        // fit 16 bits, which keeps the table on the stack at 4 KB instead of 8 KB.
        std::vector<uint32_t> aTemp(static_cast<size_t>(nCount));
        if (nCount <= 32767)
            RadixSort<uint16_t>(pRefs, nCount, aTemp.data());
        else
            RadixSort<uint32_t>(pRefs, nCount, aTemp.data());
    }
    return UniqueObjectRefs(pRefs, nCount);
}

void SplitObjectRefs(const uint32_t* pRefs, int32_t nCount, bool bShadowView, int32_t nGranularity, int32_t nHeavy,
                     std::vector<std::pair<int32_t, int32_t>>& out)
{
    out.clear();
    // A granularity of 0 or less would keep the shadow loop from advancing, so 1 is the least.
    const int32_t G = std::max(nGranularity, 1);
    if (bShadowView)
    {
        // Ten references with a granularity of 4 give ranges of 4, 4 and 2.
        for (int32_t i = 0; i < nCount; i += G)
            out.emplace_back(i, std::min(G, nCount - i));
        return;
    }
    int64_t nWeight = 0;
    int32_t nStart = 0;
    for (int32_t i = 0; i < nCount; ++i)
    {
        // With granularity 4 and heavy weight 3, two heavy references reach 6 and close a range,
        // while light ones close it at the fifth. The last reference closes whatever is open, so
        // the ranges cover the list without gaps.
        nWeight += ((pRefs[i] & 1) && ObjectFromRef(pRefs[i])) ? nHeavy : 1;
        if (nWeight > G || i == nCount - 1)
        {
            out.emplace_back(nStart, i + 1 - nStart);
            nStart = i + 1;
            nWeight = 0;
        }
    }
}

// Tests run from cheap to costly and stop at the first that settles the answer. A field of 0 means
// no limit. A field of 800 gives 800 / 16 x 2 = 100 metres, and an object exactly at that distance
// already counts as outside. Values from 1 to 15 give a range of 0, so such an object is outside
// at every distance.
bool IsOutsideVisibilityRange(Kesh::GameObject* o, const float* pCamera, int32_t nCellDistance)
{
    const uint32_t r = LoadU16(o->m_uFadeDistances);
    if (r == 0)
        return false;
    const int64_t R = int64_t(r / 16) * 2;
    // When the whole cell lies beyond the range, the position need not be read.
    if (R < nCellDistance)
        return true;
    const double R2 = double(R) * double(R);
    // Positions are in hundredths of the camera's unit, hence the division.
    const double dx = double(LoadI32(o->m_nPos[0])) / 100.0 - pCamera[0];
    if (dx * dx >= R2)
        return true;
    const double dy = double(LoadI32(o->m_nPos[1])) / 100.0 - pCamera[1];
    const double d2 = dx * dx + dy * dy;
    if (d2 >= R2)
        return true;
    const double dz = double(o->GetCachedZ()) / 100.0 - pCamera[2];
    return d2 + dz * dz >= R2;
}

// Runs on a worker. Operations gather in a local staging block and reach the queue in one flush at
// the end, so the tasks of a collection do not contend for the queue at each object. The context
// points into the shared collect record, which stays valid because Collect waits for its tasks.
void PushRangeTask::Run()
{
    CollectTask* c = m_pCollect;
    if (!c || !c->pView)
        return;
    TSceneDescr* pView = c->pView;
    StagingOps staging;
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    const ObjectSubmitContext ctx{&staging, pView, &pView->m_aFrustums[p], c->uSubmitFlags,
                                  c->uEnumFlags & ~Kesh::efRoot, c->vCamera};
    const ObjectSubmitFn pfn = GetObjectSubmitFn();
    for (int32_t i = 0; i < m_nCount; ++i)
        if (Kesh::GameObject* o = ObjectFromRef(m_pFirst[i]); o && pfn)
            pfn(ctx, o);
    if (staging.nCount > 0 && pView->m_pQueue)
        pView->m_pQueue->FlushStagingOpsLocked(staging);
}

// Returns null when the allocation fails. The map is borrowed, and Release leaves it alone; with a
// null map Collect gathers just the always-renderable objects. The reference buffer gets its full
// size here, so pointers into it stay good until Release.
SceneCollector* SceneCollector::Create(const HeightGrid& grid, Kesh::CMap* pMap)
{
    void* p = Tamb::EnsureDefaultAllocator()->Alloc(sizeof(SceneCollector));
    if (!p)
        return nullptr;
    SceneCollector* c = new (p) SceneCollector;
    c->m_Grid = grid;
    c->m_pMap = pMap;
    c->m_aRefs.resize(nMaxObjectRefs);
    c->m_Tree.Create(grid);
    return c;
}

// The counterpart of Create: the memory came from the default allocator through placement new, so
// the destructor is called by hand and plain delete must not be used. No collection may be
// running, as its tasks are deleted here.
void SceneCollector::Release()
{
    for (PushRangeTask* t : m_aTasks)
        delete t;
    m_aTasks.clear();
    m_Tree.Destroy();
    m_aRefs = {};
    this->~SceneCollector();
    Tamb::EnsureDefaultAllocator()->Free(this);
}

// Fills the cell list of the current parity, which Collect walks later; it has to come first for
// each view.
void SceneCollector::BuildVisibleCells(TSceneDescr* pView)
{
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    VisViewInput in;
    in.pFrustum = &pView->m_aFrustums[p];
    in.vCamera = Vec3{pView->m_aCameraPos[p][0], pView->m_aCameraPos[p][1], pView->m_aCameraPos[p][2]};
    in.fDetailDistance2 = pView->m_fDetailDistance2;
    m_Tree.BuildVisibleCells(in, pView->m_aCells[p]);
}

void SceneCollector::Collect(TSceneDescr* pView, int32_t nSelectionBit)
{
    // Cleared before the early return, so a skipped collection reports zero and not the counts of
    // the previous one.
    m_nLastRefs = 0;
    m_nLastTasks = 0;
    if (!Kesh::Vars::vell_RenderMapObjects.m_nValue || !pView)
        return;
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    m_pView = pView;
    const int32_t c = pView->m_nFlags;
    const bool bMain = (c & 1) != 0;
    // The renderer's current frustum is the camera's: shadow and cascade views keep theirs to
    // themselves, or scripts would read the sun's footprint as the view area.
    if (EngineState* e = GetEngineState(); e && e->m_pFrustum && bMain)
        *e->m_pFrustum = pView->m_aFrustums[p];

    // Either of bits 2 and 4 makes a shadow view; bit 4 alone decides about efSunShadow below.
    const bool bShadow = (c & 6) != 0;
    uint32_t uSubmit = uint32_t(c);
    if (bMain && AnyDebugDisplay())
        uSubmit |= 0x20;
    // The range check comes before the shift, because shifting a 32-bit value by 32 or more, or by
    // a negative count, is undefined.
    if (bMain && nSelectionBit >= 0 && nSelectionBit < 32 &&
        ((uint32_t(Kesh::Vars::vell_EnablePreciseSelection.m_nValue) >> nSelectionBit) & 1))
        uSubmit |= 0x80;
    uint32_t uEnum = bShadow ? (Kesh::efRoot | Kesh::efShadow | Kesh::efVisible | 1) : (Kesh::efRoot | Kesh::efVisible | 1);
    if ((c & 4) && !Kesh::Vars::vell_BuildSSO.m_nValue)
        uEnum |= Kesh::efSunShadow;
    // The tasks read this record unlocked, so it must be complete before the push.
    m_Collect.pView = pView;
    m_Collect.uEnumFlags = uEnum;
    m_Collect.uSubmitFlags = uSubmit;
    std::memcpy(m_Collect.vCamera, pView->m_aCameraPos[p], sizeof m_Collect.vCamera);

    uint32_t* pRefs = m_aRefs.data();
    int32_t n = 0;
    if (Kesh::Vars::vell_RenderAlwaysRenderableObjects.m_nValue)
        n += Kesh::CollectAlwaysRenderableObjects(pRefs + n, uEnum); // first: the whole buffer is free
    if (m_pMap && Kesh::Vars::vell_RenderOutsiders.m_nValue && n < nMaxObjectRefs)
        n += m_pMap->CollectOutsiderHandlesShared(pRefs + n, nMaxObjectRefs - n, uEnum, 0);

    if (m_pMap)
        for (const VisCell& cell : pView->m_aCells[p])
        {
            // A full buffer ends the walk, and the remaining cells add nothing.
            if (n >= nMaxObjectRefs)
                break;
            Tamb::Box box;
            // A flagged cell brings its own box; otherwise the box follows from the grid, 6400
            // units to a cell. A cell at x = 2 with size 4 spans 12800 to 38400.
            if (cell.uFlags & vcfBox)
                box = Tamb::Box(Tamb::Point(cell.aBox[0], cell.aBox[1], cell.aBox[2]),
                                Tamb::Point(cell.aBox[3], cell.aBox[4], cell.aBox[5]));
            else
                box = Tamb::Box(Tamb::Point(cell.x * 6400, cell.y * 6400),
                                Tamb::Point((cell.x + cell.nSize) * 6400, (cell.y + cell.nSize) * 6400));
            const float d2 = cell.fDistance2;
            uint32_t uFlags;
            bool bFilter = true;
            // Three bands by cell distance: near clears both flag bits, the middle sets 0x2, far
            // sets both. Far results are taken as the map returns them, without the range test per
            // object.
            if (d2 <= s_fNearThreshold2)
                uFlags = uEnum & ~(0x2u | 0x10000000u);
            else if (d2 > s_fFarThreshold2)
            {
                uFlags = uEnum | 0x2u | 0x10000000u;
                bFilter = false;
            }
            else
                uFlags = (uEnum | 0x2u) & ~0x10000000u;
            const int32_t nFound = m_pMap->CollectHandlesInBoxShared(box, pRefs + n, nMaxObjectRefs - n, uFlags, 0);
            if (!bFilter)
            {
                n += nFound;
                continue;
            }
            // Truncated to whole units: a squared distance of 40100 gives 200, and an object with
            // a range of 198 is then dropped without reading its position.
            const int32_t nCellDistance = int32_t(std::sqrt(d2));
            int32_t nEnd = n + nFound;
            for (int32_t i = n; i < nEnd;)
            {
                Kesh::GameObject* o = ObjectFromRef(pRefs[i]);
                // Removal moves the last reference into the gap and leaves i in place, so the
                // moved one is tested too. The order is lost, which the later sort makes harmless.
                if (!o || IsOutsideVisibilityRange(o, m_Collect.vCamera, nCellDistance))
                    pRefs[i] = pRefs[--nEnd];
                else
                    ++i;
            }
            n = nEnd;
        }

    // An object can arrive through more than one cell or source, and without this step it would be
    // submitted once for each.
    n = DedupeObjectRefs(pRefs, n);
    m_nLastRefs = n;
    if (n > 0)
    {
        std::vector<std::pair<int32_t, int32_t>> aRanges;
        SplitObjectRefs(pRefs, n, bShadow, Kesh::Vars::vell_BuildRenderQueueTaskGranularity.m_nValue,
                        Kesh::Vars::vell_BuildRenderQueueHeavyWeight.m_nValue, aRanges);
        // The pool only grows and is reused between collections; the first one with objects
        // creates at least 100 tasks.
        const size_t nWanted = std::max(aRanges.size(), size_t(nMinPushTasks));
        while (m_aTasks.size() < nWanted)
            m_aTasks.push_back(new PushRangeTask);
        std::vector<Tamb::Task*> apTasks;
        apTasks.reserve(aRanges.size());
        for (size_t i = 0; i < aRanges.size(); ++i)
        {
            PushRangeTask* t = m_aTasks[i];
            t->m_pCollect = &m_Collect;
            t->m_pFirst = pRefs + aRanges[i].first;
            t->m_nCount = aRanges[i].second;
            apTasks.push_back(t);
        }
        m_nLastTasks = int32_t(apTasks.size());
        Tamb::g_CPUTaskQueue.Push(&m_Collect, apTasks.data(), int32_t(apTasks.size()), true);
        // Needed before returning: the tasks point into m_Collect and m_aRefs, which the next
        // collection overwrites.
        Tamb::WaitForTask(&m_Collect);
    }
    m_pView = nullptr;
}

} // namespace Vell
