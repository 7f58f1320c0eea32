/*
 * Places the most wanted textures into a pool of slots and keeps track of which slot shows each
 * one. Within a frame, BeginFrame clears the demand list, RaiseDemand collects the highest
 * priority per texture, and Update turns that list into sorted requests, lets Assign mark an
 * action on the slots, then sweeps the slots and carries the actions out. Slots are referred to by
 * their index in m_aSlots from the size lists and from m_aShown and m_aLoading, so the pool is
 * only built or dropped as a whole, by Start and ReleaseSlots. A load runs over several updates:
 * StartLoad opens a read and PollLoad settles it later. Start has to have planned slots before
 * Update can place anything.
 */
#include "Vell/assets/vaDtm.h"

#include <algorithm>
#include <cmath>

#include "Kesh/objects/objGameObject.h"
#include "Kesh/vars/varCallbacks.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTime.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/assets/vaTextureTable.h"
#include "Vell/device/rePixelFormats.h"
#include "Vell/device/reRenderDevice.h"

namespace Vell {

// Entry i names anDtmFormats[i], so the two lists have to change together.
const char* const aszDtmFormatNames[nDtmFormats] = {"DXT1", "DXT5", "BC4", "BC5"};

namespace {

std::atomic<int64_t> s_nAllocated{0};
std::atomic<float> s_fBoost{1.0f};
std::atomic<int32_t> s_nDebugDump{-1};

uint32_t SystemClock()
{
    return Tamb::GetTicksSinceStart();
}

// Never null: SetClock puts SystemClock back when it is given null, so Now can call it unchecked.
std::atomic<DTM::Clock> s_pfnClock{&SystemClock};
std::atomic<DTM::ForcedMaterialLookup> s_pfnForcedMaterial{nullptr};

// Times are compared without sign: "a lies after b".
bool After(uint32_t a, uint32_t b)
{
    // The difference is taken modulo 2^32, so the order survives the wrap of the millisecond
    // counter: a = 5 and b = 0xFFFFFFFB give 10, and a counts as later. It holds while the two
    // times lie less than 2^31 ms, about 24 days, apart.
    return int32_t(a - b) > 0;
}

// Class c stands for slots of 4096 >> c, so the table runs from the largest size down. The index
// is not checked; callers stay below nDtmSizeClasses.
int32_t WeightOfClass(int32_t nClass)
{
    using namespace Kesh::Vars;
    const int32_t* const apWeights[nDtmSizeClasses] = {
        &vell_DTM_SlotWeight_4096.m_nValue, &vell_DTM_SlotWeight_2048.m_nValue, &vell_DTM_SlotWeight_1024.m_nValue,
        &vell_DTM_SlotWeight_512.m_nValue,  &vell_DTM_SlotWeight_256.m_nValue,  &vell_DTM_SlotWeight_128.m_nValue};
    return *apWeights[nClass];
}

// The table is indexed by the map number, so its order has to follow that enumeration. An unknown
// map yields 0, which GetDesiredSize takes as no cap.
int32_t CapOfMap(int32_t nMap)
{
    using namespace Kesh::Vars;
    const int32_t* const apCaps[mmCount] = {&vell_DTM_CapBaseColor.m_nValue, &vell_DTM_CapRM.m_nValue,
                                            &vell_DTM_CapNormal.m_nValue,    &vell_DTM_CapAO.m_nValue,
                                            &vell_DTM_CapSI.m_nValue,        &vell_DTM_CapColorization.m_nValue,
                                            &vell_DTM_CapDust.m_nValue};
    return nMap >= 0 && nMap < mmCount ? *apCaps[nMap] : 0;
}

// Bytes of a square texture with every mip down to 1x1; the loop tests after adding, so the 1x1
// level is counted too.
uint64_t ChainBytes(int32_t nSize, int32_t nFormat)
{
    uint64_t u = 0;
    for (int32_t s = nSize;; s /= 2)
    {
        u += GetImageLevelSize(s, s, nFormat);
        if (s <= 1)
            break;
    }
    return u;
}

// Mips from the size down to 1: 256 gives 9, 1024 gives 11.
int32_t LevelCount(int64_t nSize)
{
    int32_t n = 1;
    while (nSize > 1)
    {
        nSize /= 2;
        ++n;
    }
    return n;
}

} // namespace

// The table is held by reference and the destructor still finishes reads through it, so the
// owner's table has to outlive this object.
DTM::DTM(TextureManager& owner) : m_Owner(owner), m_Table(owner.GetTable())
{
}

DTM::~DTM()
{
    ReleaseSlots();
}

void DTM::SetClock(Clock pfn)
{
    s_pfnClock.store(pfn ? pfn : &SystemClock);
}

uint32_t DTM::Now()
{
    return s_pfnClock.load()();
}

int64_t DTM::GetAllocatedBytes()
{
    return s_nAllocated.load();
}

void DTM::SetPriorityBoost(float fBoost)
{
    // Sizes come from truncating boost × priority: keep the product defined.
    if (!(fBoost >= 0.0f))
        fBoost = 0.0f;
    // The upper bound also turns an infinite boost into a finite one; the test above has already
    // caught NaN, which fails every comparison.
    s_fBoost.store(std::min(fBoost, 1.0e6f));
}

float DTM::GetPriorityBoost()
{
    return s_fBoost.load();
}

int32_t DTM::GetPriorityBoostPercent()
{
    const double d = double(s_fBoost.load()) * 100.0;
    return int32_t(std::clamp(d, -2147483648.0, 2147483647.0));
}

// Tries one row, two rows and so on, and stops at the first count that gives no larger edge. Each
// cell gives up 8 of its width and 22 of its height. Six slots in 400 x 300: one row gives min(66
// - 8, 300 - 22) = 58, two rows min(133 - 8, 150 - 22) = 125, three rows min(200 - 8, 100 - 22) =
// 78, so the answer is 125.
int32_t DTM::SlotCellEdge(int64_t nSlots, int64_t w, int64_t h)
{
    if (nSlots <= 0)
        return 0;
    w = std::max<int64_t>(w, 0);
    h = std::max<int64_t>(h, 0);
    int64_t nBest = INT64_MIN;
    for (int64_t nRows = 1; nRows <= nSlots; ++nRows)
    {
        const int64_t nColumns = (nSlots + nRows - 1) / nRows;
        const int64_t e = std::min(w / nColumns - 8, h / nRows - 22);
        if (e <= nBest)
            break;
        nBest = e;
    }
    return int32_t(std::clamp<int64_t>(nBest, 0, INT32_MAX));
}

int32_t DTM::GetMinSlotSize()
{
    return Kesh::Vars::vell_DTM_MinSlotSize.m_nValue;
}

// Halves the width until it is at most twice the projected size. Width 2048 with a product of 300
// goes 2048, 1024, 512 and stops, since 600 is not below 512. A product under 1 truncates to 0 and
// brings the size down to 0, which is below any positive minimum slot size.
int32_t DTM::GetDesiredSize(float fPriority, int32_t nWidth, int32_t nMap)
{
    // Clamped before truncating: a negative, huge or undefined product has no integer.
    double p = double(s_fBoost.load()) * double(fPriority);
    if (!(p > 0.0))
        p = 0.0;
    const uint64_t uProjected = uint64_t(std::min(p, 1.0e9));
    int64_t nSize = std::max(nWidth, 0);
    while (nSize > 0 && 2 * uProjected < uint64_t(nSize))
        nSize /= 2;
    const int32_t nCap = CapOfMap(nMap);
    // The cap is taken as it is, not rounded to a mip. Assign looks slots up by exact size,
    // halving from here, so a cap of 300 would try 300 and 150 and match no slot.
    if (nCap >= 1)
        nSize = std::min<int64_t>(nSize, nCap);
    return int32_t(nSize);
}

void DTM::PlanSlot(int32_t nSize, int32_t nFormat)
{
    DTMSlot s;
    s.nSize = nSize;
    s.nFormat = nFormat;
    s.uTime = Now();
    m_aSlots.push_back(s);
    // The size list stores the position in m_aSlots, which stays valid because slots are only
    // appended here and cleared together.
    m_SlotsBySize[nSize].push_back(int32_t(m_aSlots.size() - 1));
    m_nPlanned += int64_t(ChainBytes(nSize, nFormat));
}

// Has to succeed before a slot is copied or loaded into, since both hand hDevice on. A slot keeps
// its texture through later changes of content, so the creation and its bytes are counted once per
// slot.
bool DTM::RealizeSlot(int32_t nSlot)
{
    DTMSlot& s = m_aSlots[size_t(nSlot)];
    if (s.hDevice != -1)
        return true;
    RenderDevice* d = g_pRenderDevice;
    const int32_t h = d ? d->CreateTexture2D(int32_t(s.nSize), int32_t(s.nSize), 1, 0, s.nFormat, 0, nullptr) : -1;
    if (h == -1)
    {
        if (d)
            d->SetResourceFailureFlag();
        return false; // "CreateTexture failed"
    }
    s.hDevice = h;
    s_nAllocated += int64_t(ChainBytes(int32_t(s.nSize), s.nFormat));
    return true;
}

// Gives up the whole pool. Update then finds no slot to assign until Start sees the restart flag
// again.
void DTM::FailStart()
{
    ReleaseSlots();
    if (RenderDevice* d = g_pRenderDevice)
    {
        d->Present(true);
        d->ClearResourceFailureFlag();
    }
    if (!Kesh::Vars::vell_DTM_FailedToAlloc.m_bValue)
        Kesh::Vars::vell_DTM_FailedToAlloc.Set(true);
}

void DTM::Start()
{
    if (!Kesh::TakeDtmRestart())
        return;
    ReleaseSlots();
    const int64_t nBudget = int64_t(Kesh::Vars::vell_DTM_VideoMemory.m_nValue) << 20;
    // ReleaseSlots does not lower this counter, so it is reset here, after the old textures are
    // gone.
    s_nAllocated = 0;
    m_nPlanned = 0;
    int64_t anCredit[nDtmSizeClasses][nDtmFormats] = {};
    const int32_t nMin = Kesh::Vars::vell_DTM_MinSlotSize.m_nValue;
    const int32_t nMax = Kesh::Vars::vell_DTM_MaxSlotSize.m_nValue;
    // Each round gives every size and format credit by its weight, plans one slot for the pair
    // with the most credit and sets that pair back to zero. With a single size of weight w the
    // formats take turns: after round one all hold 25w and the first wins; in round two it holds
    // 25w against 50w for the others, so the second wins, then the third and the fourth.
    if (nBudget != 0)
    {
        do
        {
            for (int32_t c = 0; c < nDtmSizeClasses; ++c)
                for (int32_t f = 0; f < nDtmFormats; ++f)
                    anCredit[c][f] += int64_t(WeightOfClass(c)) * 25;
            int32_t nBestClass = -1, nBestFormat = -1;
            int64_t nBest = 0;
            for (int32_t c = 0; c < nDtmSizeClasses; ++c)
            {
                const int32_t nSize = 4096 >> c;
                if (nSize < nMin || nSize > nMax)
                    continue;
                // The strict comparison lets the earlier, larger size win a tie. As nBest starts
                // at 0, a pair of weight zero is never chosen, and when no pair has credit the
                // planning ends instead of looping forever.
                for (int32_t f = 0; f < nDtmFormats; ++f)
                    if (anCredit[c][f] > nBest)
                    {
                        nBest = anCredit[c][f];
                        nBestClass = c;
                        nBestFormat = f;
                    }
            }
            if (nBestClass < 0)
                break;
            anCredit[nBestClass][nBestFormat] = 0;
            const int32_t nSize = 4096 >> nBestClass;
            const int32_t nFormat = anDtmFormats[nBestFormat];
            const int64_t nTop = int64_t(GetImageLevelSize(nSize, nSize, nFormat));
            // Only the top level is measured against what is left, while PlanSlot adds the whole
            // mip chain, so the plan can end somewhat above the budget. Planning stops at the
            // first slot that does not fit, even if a smaller one still would.
            if (nTop > nBudget - m_nPlanned)
                break;
            PlanSlot(nSize, nFormat);
        } while (m_nPlanned < nBudget);
    }
    if (Debug::g_bVerbose)
        KESH_LOG(g_LogRender, "DTM started in %d mb\n", int32_t(nBudget >> 20));
}

void DTM::ReleaseSlots()
{
    RenderDevice* d = g_pRenderDevice;
    for (DTMSlot& s : m_aSlots)
    {
        // Open reads are finished before the texture is destroyed, because they write into it.
        if (s.nReadId != -1)
            m_Table.FinishRead(s.nReadId);
        s.nReadId = -1;
        if (s.hDevice != -1 && d)
            d->DestroyResource(s.hDevice);
    }
    m_aSlots.clear();
    m_aLoading.clear();
    m_aShown.clear();
    m_SlotsBySize.clear();
}

// New entries are -1, meaning no slot. A negative texture leaves the list alone, so Loading and
// Shown, which index right after this call, need a texture of 0 or more.
void DTM::Grow(std::vector<int32_t>& a, int32_t nTexture)
{
    if (nTexture >= 0 && size_t(nTexture) >= a.size())
        a.resize(size_t(nTexture) + 1, -1);
}

// The reference points into a vector that a later call may enlarge, so use it at once and do not
// hold it across another call.
int32_t& DTM::Loading(int32_t nTexture)
{
    Grow(m_aLoading, nTexture);
    return m_aLoading[size_t(nTexture)];
}

int32_t& DTM::Shown(int32_t nTexture)
{
    Grow(m_aShown, nTexture);
    return m_aShown[size_t(nTexture)];
}

void DTM::RaiseDemand(int32_t nTexture, float fPriority, int32_t nMap)
{
    if (nTexture < 0)
        return;
    if (size_t(nTexture) >= m_aDemand.size())
        m_aDemand.resize(size_t(nTexture) + 1);
    Demand& d = m_aDemand[size_t(nTexture)];
    // The map travels with the winning priority because it selects the size cap: demands of 300
    // for a normal map and 500 for a base colour leave 500 with the base colour's cap.
    if (fPriority > d.fPriority)
    {
        d.fPriority = fPriority;
        d.nMap = nMap;
    }
}

void DTM::BeginFrame()
{
    s_nDebugDump = -1;
    // A demand of -1 lies below every decayed priority, so in Decay a texture nobody asks for this
    // frame simply fades from its old value.
    for (Demand& d : m_aDemand)
        d.fPriority = -1.0f;
}

void DTM::SetForcedMaterialLookup(ForcedMaterialLookup pfn)
{
    s_pfnForcedMaterial.store(pfn, std::memory_order_release);
}

void DTM::RequestForcedObjects()
{
    // Pairs with the release store in SetForcedMaterialLookup. Without a lookup the loop still
    // runs and drops dead objects.
    const ForcedMaterialLookup pfnMaterial = s_pfnForcedMaterial.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(m_ForcedLock);
    for (auto it = m_Forced.begin(); it != m_Forced.end();)
    {
        Kesh::GameObject* o = *it;
        // The set holds plain pointers that are dereferenced here, so an object has to be removed
        // or replaced before its memory goes away. Objects that are dead or have lost their entity
        // drop out by themselves.
        if (!o->IsAlive() || !o->m_pEntity)
        {
            it = m_Forced.erase(it);
            continue;
        }
        if (const Material* m = pfnMaterial ? pfnMaterial(*o) : nullptr)
            m_Owner.RequestMaterialTextures(m, 2000000.0f);
        ++it;
    }
}

void DTM::AddForcedObject(Kesh::GameObject* pObject)
{
    if (!pObject)
        return;
    std::lock_guard<std::mutex> lock(m_ForcedLock);
    m_Forced.insert(pObject);
}

void DTM::RemoveForcedObject(Kesh::GameObject* pObject)
{
    std::lock_guard<std::mutex> lock(m_ForcedLock);
    m_Forced.erase(pObject);
}

void DTM::ReplaceForcedObject(Kesh::GameObject* pOld, Kesh::GameObject* pNew)
{
    std::lock_guard<std::mutex> lock(m_ForcedLock);
    // The new object goes in only if the old one was in the set, so replacing an unforced object
    // forces nothing.
    if (m_Forced.erase(pOld) && pNew)
        m_Forced.insert(pNew);
}

size_t DTM::GetForcedCount()
{
    std::lock_guard<std::mutex> lock(m_ForcedLock);
    return m_Forced.size();
}

void DTM::SetDebugDumpTexture(int32_t nTexture)
{
    s_nDebugDump = nTexture;
}

int32_t DTM::GetDebugDumpTexture()
{
    return s_nDebugDump.load();
}

int32_t DTM::GetShownSlot(int32_t nTexture) const
{
    return nTexture < 0 || size_t(nTexture) >= m_aShown.size() ? -1 : m_aShown[size_t(nTexture)];
}

bool DTM::IsForced(Kesh::GameObject* pObject)
{
    std::lock_guard<std::mutex> lock(m_ForcedLock);
    return m_Forced.count(pObject) != 0;
}

// Gives -1 for a texture without a slot and also for a slot index beyond the present pool, so the
// result can be tested against -1 alone.
int32_t DTM::GetShownHandle(int32_t nTexture) const
{
    if (nTexture < 0 || size_t(nTexture) >= m_aShown.size())
        return -1;
    const int32_t n = m_aShown[size_t(nTexture)];
    return n < 0 || size_t(n) >= m_aSlots.size() ? -1 : m_aSlots[size_t(n)].hDevice;
}

// Only queues the texture; its slots are emptied by ProcessUncache during a later update.
void DTM::Uncache(int32_t nTexture)
{
    if (nTexture >= 0)
        m_aUncache.push_back(nTexture);
}

int32_t DTM::CountLoadingSlots() const
{
    int32_t n = 0;
    for (const DTMSlot& s : m_aSlots)
        n += s.nState == dssLoading ? 1 : 0;
    return n;
}

void DTM::Flush()
{
    if (m_Owner.IsRenderThread())
        DoFlush();
    else
        m_bFlushRequest = true;
}

void DTM::CancelAllReads()
{
    if (m_Owner.IsRenderThread())
        DoCancelAllReads();
    else
        m_bCancelRequest = true;
}

void DTM::ServeRequests()
{
    // The exchange takes and clears the request in one step, so one raised while it is being
    // served stays set for the next time. Several requests made before that collapse into one.
    if (m_bCancelRequest.exchange(false))
        DoCancelAllReads();
    if (m_bFlushRequest.exchange(false))
        DoFlush();
}

void DTM::DoFlush()
{
    for (size_t i = 0; i < m_aSlots.size(); ++i)
    {
        DTMSlot& s = m_aSlots[i];
        // The read has to be finished before ResetSlot, which forgets its id. The slots keep their
        // device textures; only the contents are given up.
        if (s.nState == dssLoading && s.nReadId != -1)
            m_Table.FinishRead(s.nReadId);
        ResetSlot(int32_t(i));
    }
    m_aLoading.clear();
    m_aShown.clear();
}

// Unlike DoFlush this leaves the slots in the loading state with their read ids, so Update still
// polls them through PollLoad.
void DTM::DoCancelAllReads()
{
    for (DTMSlot& s : m_aSlots)
        if (s.nState == dssLoading && s.nReadId != -1)
            m_Table.FinishRead(s.nReadId);
    m_aLoading.clear();
}

void DTM::ResetSlot(int32_t nSlot)
{
    DTMSlot& s = m_aSlots[size_t(nSlot)];
    // The shown entry is cleared only if it names this slot, because another slot may be showing
    // the same texture. Size, format and device texture stay, so the slot can be filled again
    // without a new allocation.
    if (s.nTexture >= 0 && size_t(s.nTexture) < m_aShown.size() && m_aShown[size_t(s.nTexture)] == nSlot)
        m_aShown[size_t(s.nTexture)] = -1;
    s.nTexture = -1;
    s.nState = dssEmpty;
    s.fPriority = 0.0f;
    s.nReadId = -1;
    s.uTime = Now();
    s.nAction = dsaNone;
    s.fActionPriority = 0.0f;
    s.nActionArg = -1;
}

int32_t DTM::PollLoad(int32_t nSlot)
{
    DTMSlot& s = m_aSlots[size_t(nSlot)];
    const int32_t nState = m_Table.GetReadStatus(s.nReadId);
    if (nState == trsPending)
        return nState;
    // Has to come before ResetSlot, which wipes nTexture. Once the entry is -1 the texture can be
    // requested again.
    if (s.nTexture >= 0)
        Loading(s.nTexture) = -1;
    if (nState == trsDone)
    {
        s.nState = dssLoaded;
        // Entered at once because Decay, later in the same update, sets the priority of any slot
        // not shown to zero. A slot that showed the texture until now loses its entry and becomes
        // free for reuse by the same rule.
        Shown(s.nTexture) = nSlot;
    }
    else
        ResetSlot(nSlot);
    s.nReadId = -1;
    return nState;
}

// The slot needs its device texture by now and has to be free of older content. On success uTime
// lies vell_DTM_ReloadDelayMs in the future, which keeps Assign from handing the slot to another
// texture too soon.
void DTM::StartLoad(int32_t nSlot, int32_t nTexture)
{
    DTMSlot& s = m_aSlots[size_t(nSlot)];
    const uint32_t uNow = Now();
    s.nState = dssEmpty;
    s.nTexture = -1;
    s.fPriority = 0.0f;
    s.nReadId = -1;
    s.nAction = dsaNone;
    s.nActionArg = -1;
    s.fActionPriority = 0.0f;
    s.uTime = uNow;
    s.nReadId = m_Table.StartRead(nTexture, s.hDevice, int32_t(s.nSize));
    s.nTexture = nTexture;
    s.uTime = uNow + uint32_t(Kesh::Vars::vell_DTM_ReloadDelayMs.m_nValue);
    // Update may have reserved this slot in m_aLoading one update earlier. Left in place, the
    // entry would make BuildRequests skip the texture from then on.
    if (s.nReadId == -1)
    {
        if (size_t(nTexture) < m_aLoading.size() && m_aLoading[size_t(nTexture)] == nSlot)
            m_aLoading[size_t(nTexture)] = -1;
        ResetSlot(nSlot);
        return;
    }
    s.nState = dssLoading;
    Loading(nTexture) = nSlot;
    s.nLoadFrame = m_nUpdateCounter;
}

void DTM::ProcessUncache()
{
    std::vector<int32_t> aLater;
    for (int32_t id : m_aUncache)
    {
        // A texture that is loading or waiting for its load stays queued and is tried again at the
        // next update.
        if (size_t(id) < m_aLoading.size() && m_aLoading[size_t(id)] != -1)
        {
            aLater.push_back(id);
            continue;
        }
        // A texture beyond the demand list was never requested, so it has no slot and is just
        // dropped from the queue.
        if (size_t(id) < m_aDemand.size())
        {
            Demand& d = m_aDemand[size_t(id)];
            // Without this the same update would request the texture again and load it straight
            // back.
            if (d.fPriority >= 0.0f)
                d.fPriority = -1.0f;
            // All slots are searched, since a texture can sit in several, such as a smaller one
            // still shown while a larger one was loading.
            for (size_t i = 0; i < m_aSlots.size(); ++i)
                if (m_aSlots[i].nTexture == id)
                    ResetSlot(int32_t(i));
        }
    }
    m_aUncache.swap(aLater);
}

void DTM::Decay(uint32_t uNow)
{
    if (uNow - m_uLastDecay > 1000)
        m_uLastDecay = uNow; // a gap is not decayed
    float fFactor = 1.0f;
    // Decay runs in whole steps of 200 ms and the rest carries over: 450 ms after the last step
    // the factor is applied twice and 50 ms remain for the next update. This keeps the fading
    // independent of the frame rate.
    while (After(uNow, m_uLastDecay + 200))
    {
        fFactor *= Kesh::Vars::vell_DTM_DecayFactor.m_fValue;
        m_uLastDecay += 200;
    }
    for (size_t i = 0; i < m_aSlots.size(); ++i)
    {
        DTMSlot& s = m_aSlots[i];
        if (s.nState == dssLoading)
            continue;
        if (s.nTexture >= 0 && size_t(s.nTexture) < m_aShown.size() && m_aShown[size_t(s.nTexture)] == int32_t(i))
        {
            const float fDemand =
                size_t(s.nTexture) < m_aDemand.size() ? m_aDemand[size_t(s.nTexture)].fPriority : -1.0f;
            // Current demand wins at once when it is higher, while a texture that leaves the view
            // fades and holds its slot for a while.
            s.fPriority = std::max(fDemand, fFactor * s.fPriority);
        }
        else
        {
            s.fPriority = 0.0f;
            // An unshown slot drops its waiting time as well, so Assign may take it in this same
            // update.
            s.uTime = uNow;
        }
    }
}

void DTM::BuildRequests()
{
    m_aRequests.clear();
    const int32_t nMin = GetMinSlotSize();
    for (size_t id = 0; id < m_aDemand.size(); ++id)
    {
        const Demand& d = m_aDemand[id];
        // A texture with a load under way is left out, so it cannot claim a second slot before the
        // first has settled.
        if (!(d.fPriority > 0.0f) || (id < m_aLoading.size() && m_aLoading[id] != -1))
            continue;
        const int32_t nWidth = m_Table.GetTextureInfo(int32_t(id)).uWidth;
        if (GetDesiredSize(d.fPriority, nWidth, d.nMap) >= nMin)
            m_aRequests.push_back({int32_t(id), d.fPriority, d.nMap});
    }
    // Highest priority first, because Update stops at the load limit. The stable sort leaves equal
    // priorities in texture order, so ties do not change places between frames.
    std::stable_sort(m_aRequests.begin(), m_aRequests.end(),
                     [](const Request& a, const Request& b) { return a.fPriority > b.fPriority; });
}

// Finds a slot for one texture and marks the action there; nothing is moved yet. nSource is -1 for
// a request, or the slot a displaced texture is being pushed out of. Returns 1 if a new load was
// planned, and 0 if the texture stays, is copied or finds no place.
int32_t DTM::Assign(int32_t nTexture, float fPriority, int64_t nSize, int32_t nFormat, uint32_t uNow,
                    int32_t nSource)
{
    if (nTexture < 0)
        return 0;
    if (size_t(nTexture) >= m_aVisited.size())
        m_aVisited.resize(size_t(nTexture) + 1, false);
    if (m_aVisited[size_t(nTexture)])
        return 0;
    // Each texture is handled once per update, so a displaced texture that also has a request of
    // its own is not placed twice.
    m_aVisited[size_t(nTexture)] = true;
    const int32_t nShown = size_t(nTexture) < m_aShown.size() ? m_aShown[size_t(nTexture)] : -1;
    // A displaced texture may not count the slot it is losing as its place, hence the test against
    // nSource.
    if (nShown >= 0 && m_aSlots[size_t(nShown)].nSize >= nSize && nShown != nSource)
    {
        m_aSlots[size_t(nShown)].nAction = dsaKeep;
        m_aSlots[size_t(nShown)].fActionPriority = fPriority;
        return 0;
    }
    const float fThreshold = float(Kesh::Vars::vell_DTM_OverridePriorityThreshold.m_nValue) * 0.01f;
    const int64_t nMin = GetMinSlotSize();
    int32_t nChosen = -1;
    // Goes down from the wanted size and stops at the first size with a usable slot, so a texture
    // takes a smaller slot rather than none.
    for (int64_t s = nSize; s >= nMin && s > 0 && nChosen < 0; s /= 2)
    {
        auto it = m_SlotsBySize.find(s);
        if (it == m_SlotsBySize.end())
            continue;
        for (int32_t i : it->second)
        {
            DTMSlot& slot = m_aSlots[size_t(i)];
            if (slot.nState == dssLoading || slot.nAction != dsaNone)
                continue;
            // Reaching the texture's own slot means nothing larger was free, so it keeps what it
            // has.
            if (slot.nTexture == nTexture)
            {
                slot.nAction = dsaKeep;
                slot.fActionPriority = fPriority;
                return 0;
            }
            // A slot gives way only if its priority is at most the threshold share of the new one:
            // with the variable at 80, a request of 500 can displace up to 400. This margin stops
            // two textures of similar priority from swapping places again and again.
            if (slot.nFormat != nFormat || slot.fPriority > fThreshold * fPriority || After(slot.uTime, uNow))
                continue;
            if (nChosen < 0)
            {
                nChosen = i;
                continue;
            }
            const DTMSlot& best = m_aSlots[size_t(nChosen)];
            const bool bEmpty = slot.nTexture == -1, bBestEmpty = best.nTexture == -1;
            // An empty slot beats a filled one; among filled slots the lowest priority goes first.
            if (bEmpty != bBestEmpty ? bEmpty : (!bEmpty && slot.fPriority < best.fPriority))
                nChosen = i;
        }
    }
    if (nChosen < 0)
        return 0;
    DTMSlot& chosen = m_aSlots[size_t(nChosen)];
    // Before the slot is taken, its texture looks for a place from half the size down. Each
    // further displacement works on smaller sizes still, so the recursion ends and can never pick
    // this slot, whose action is not set yet. A texture at priority 0 is not worth moving and is
    // dropped.
    if (chosen.nTexture != -1 && chosen.fPriority > 0.0f)
        Assign(chosen.nTexture, chosen.fPriority, chosen.nSize / 2, nFormat, uNow, nChosen);
    if (nSource < 0)
    {
        chosen.nAction = dsaLoad;
        chosen.nActionArg = nTexture;
        chosen.fActionPriority = fPriority;
        return 1;
    }
    chosen.nAction = dsaCopy;
    chosen.nActionArg = nSource;
    chosen.fActionPriority = m_aSlots[size_t(nSource)].fPriority;
    return 0;
}

void DTM::CopySlot(int32_t nSource, int32_t nTarget)
{
    const int32_t n = int32_t(m_aSlots.size());
    if (nSource < 0 || nSource >= n || nTarget < 0 || nTarget >= n)
        return;
    DTMSlot& src = m_aSlots[size_t(nSource)];
    DTMSlot& dst = m_aSlots[size_t(nTarget)];
    if (src.nFormat != dst.nFormat || src.nSize < dst.nSize || src.nState == dssLoading ||
        dst.nState == dssLoading || src.nTexture == -1)
        return;
    RenderDevice* d = g_pRenderDevice;
    const int32_t nSrcLevels = LevelCount(src.nSize), nDstLevels = LevelCount(dst.nSize);
    // Walks both mip chains and skips source levels larger than the target's top. From 1024 to
    // 256, levels 0 and 1 are passed over and source levels 2 to 10 go to target levels 0 to 8.
    for (int32_t j = 0, i = 0; i < nDstLevels && j < nSrcLevels; ++j)
    {
        if ((src.nSize >> j) > (dst.nSize >> i))
            continue;
        if (d)
            d->Blit(dst.hDevice, i, 0, 0, 0, 0, 0, src.hDevice, j, 0, 0, 0, 0, 0, 0);
        ++i;
    }
    dst.nState = dssLoaded;
    dst.nTexture = src.nTexture;
    dst.fPriority = src.fPriority;
}

void DTM::Update()
{
    // Served before the suspend test, so a flush or cancel from another thread works while the
    // manager is suspended.
    ServeRequests();
    ++m_nUpdateCounter;
    if (Kesh::Vars::vell_DTM_ForceFallbacks.m_nValue != 0 || Kesh::Vars::vell_DTM_Suspend.m_nValue != 0)
        return;
    int32_t nLoads = 0;
    for (size_t i = 0; i < m_aSlots.size(); ++i)
    {
        if (m_aSlots[i].nState == dssLoading)
            nLoads += PollLoad(int32_t(i)) == trsPending ? 1 : 0;
        else if (m_aSlots[i].nAction == dsaLoad)
            ++nLoads;
    }
    const uint32_t uNow = Now();
    ProcessUncache();
    Decay(uNow);
    BuildRequests();
    // With nothing requested the shown slots stay as they are, and a postponed load waits too.
    if (m_aRequests.empty())
        return;
    m_aVisited.assign(m_aDemand.size(), false);
    const int32_t nMaxLoads = Kesh::Vars::vell_DTM_MaxActiveLoads.m_nValue;
    for (const Request& r : m_aRequests)
    {
        if (nLoads >= nMaxLoads)
            break;
        const TextureEntry& e = m_Table.GetTextureInfo(r.nTexture);
        if (e.uFlags & tefBorrowed)
            continue;
        const int32_t nSize = GetDesiredSize(r.fPriority, e.uWidth, r.nMap);
        nLoads += Assign(r.nTexture, r.fPriority, nSize, e.uFormat, uNow, -1);
    }
    if (nLoads != Kesh::Vars::vell_DTM_NumActiveLoads.m_nValue)
        Kesh::Vars::vell_DTM_NumActiveLoads.Set(nLoads);

    // Assign needed the old list, so it is rebuilt only now, from the slots that are loaded after
    // their actions.
    std::fill(m_aShown.begin(), m_aShown.end(), -1);
    const int64_t nMax = Kesh::Vars::vell_DTM_MaxSlotSize.m_nValue;
    bool bFailed = false;
    // Small sizes go first because copies always run from a larger slot to a smaller one. If A
    // moves from 1024 to 512 and B from 512 to 256, B is copied out before A overwrites it, and A
    // before the 1024 slot is emptied.
    for (int64_t nSize = GetMinSlotSize(); nSize > 0 && nSize <= nMax && !bFailed; nSize *= 2)
    {
        auto it = m_SlotsBySize.find(nSize);
        if (it == m_SlotsBySize.end())
            continue;
        for (int32_t i : it->second)
        {
            DTMSlot& s = m_aSlots[size_t(i)];
            // A slot's texture is made the first time something goes into it.
            if ((s.nAction == dsaCopy || (s.nAction == dsaLoad && s.nTexture == -1)) && !RealizeSlot(i))
            {
                bFailed = true;
                break;
            }
            if (s.nAction == dsaCopy)
            {
                CopySlot(int32_t(s.nActionArg), i);
                s.fPriority = s.fActionPriority;
            }
            else if (s.nAction == dsaLoad)
            {
                if (s.nTexture != -1)
                {
                    // The GPU may still read the old contents this frame: the load starts at the
                    // next update.
                    s.nState = dssEmpty;
                    s.nTexture = -1;
                    s.fPriority = 0.0f;
                    s.nReadId = -1;
                    s.uTime = uNow;
                    // The entry reserves the texture, so BuildRequests does not ask for it again.
                    // The continue skips the clearing of the action below, so a later update finds
                    // dsaLoad on a now empty slot and starts the read.
                    Loading(int32_t(s.nActionArg)) = i;
                    continue;
                }
                // Saved first because StartLoad clears the action. If the read cannot start, the
                // slot has been reset and its priority stays 0.
                const float fPriority = s.fActionPriority;
                StartLoad(i, int32_t(s.nActionArg));
                if (s.nState == dssLoading)
                    s.fPriority = fPriority;
            }
            else if (s.nAction == dsaKeep)
                s.fPriority = s.fActionPriority;
            if (s.nState == dssLoaded)
            {
                int32_t& nShown = Shown(s.nTexture);
                // When a texture sits in several loaded slots, the largest one shows it.
                if (nShown == -1 || m_aSlots[size_t(nShown)].nSize < s.nSize)
                    nShown = i;
            }
            s.nAction = dsaNone;
            s.nActionArg = -1;
            s.fActionPriority = 0.0f;
        }
    }
    // Done after the sweep because it clears the very lists the loops above are walking.
    if (bFailed)
        FailStart();
}

} // namespace Vell
