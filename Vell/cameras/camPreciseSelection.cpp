#include "Vell/cameras/camPreciseSelection.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "Kesh/app/appEditor.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/vars/varCatalogue.h"

namespace Vell {

namespace {

constexpr int32_t nRingSlots = nMaxPickLatency + 1;

struct RingSlot
{
    int32_t nCount = 0;
    Kesh::GameObject* apList[nMaxPickCandidates + 1] = {};
};

EDIT::IEditor* g_pEditor = nullptr;

Vec3 g_RayOrigin = {0, 0, 0};
Vec3 g_RayDir = {0, 0, 1};
float g_fRayMaxDistance = 3.402823466e38f;

std::mutex g_SubCollectionLock;
std::vector<int16_t> g_SubCollections;
int16_t g_nRequiredCollection = 0;

// Entry 0 stays null: id 0 is "no candidate".
std::atomic<Kesh::GameObject*> g_apCandidates[nMaxPickCandidates + 1];
std::atomic<int32_t> g_nCandidates{0};

RingSlot g_Ring[nRingSlots];
int32_t g_nTakenLatency = 1;
Kesh::GameObject* g_apResults[2] = {nullptr, nullptr};

bool IsOn() { return Kesh::Vars::vell_EnablePreciseSelection.m_nValue != 0; }
// A latency change waits for the next store step; until then nothing answers.
bool ResetPending() { return GetPickLatency() != g_nTakenLatency; }

bool InCollection(const Kesh::GameObject* p)
{
    if (g_nRequiredCollection == 0)
        return true;
    const int16_t c = p->m_nCollection;
    if (c == 0)
        return false;
    if (c == g_nRequiredCollection)
        return true;
    std::lock_guard<std::mutex> lock(g_SubCollectionLock);
    return std::find(g_SubCollections.begin(), g_SubCollections.end(), c) != g_SubCollections.end();
}

} // namespace

void SetPickEditor(EDIT::IEditor* pEditor) { g_pEditor = pEditor; }
bool IsPickEditorActive() { return g_pEditor && g_pEditor->IsActive(); }

void SetCursorPickRay(const Vec3& origin, const Vec3& direction, float fMaxDistance)
{
    if (direction.x == 0 && direction.y == 0 && direction.z == 0)
        return;
    g_RayOrigin = origin;
    g_RayDir = direction;
    g_fRayMaxDistance = fMaxDistance;
}

void SetPickSubCollections(const int16_t* pCollections, int32_t nCount)
{
    std::lock_guard<std::mutex> lock(g_SubCollectionLock);
    g_SubCollections.assign(pCollections, pCollections + std::max(nCount, 0));
}

void PrepareCursorPickFilter()
{
    {
        std::lock_guard<std::mutex> lock(g_SubCollectionLock);
        g_SubCollections.clear();
    }
    g_nRequiredCollection = 0;
    if (g_pEditor && g_pEditor->IsActive() && Kesh::Vars::vell_DisableGroupSelection.m_nValue == 0)
        g_nRequiredCollection = int16_t(g_pEditor->GetStateValue());
}

int32_t AssignPickId(Kesh::GameObject* pObject, const Tamb::SphereF& sphere)
{
    if (!pObject)
        return 0;
    const bool bEditor = g_pEditor && g_pEditor->IsActive();
    if (!bEditor && !(pObject->m_uEnumFlags & Kesh::efSelectable))
        return 0;
    const Vec3 d = {sphere.center.x - g_RayOrigin.x, sphere.center.y - g_RayOrigin.y,
                    sphere.center.z - g_RayOrigin.z};
    const float t = std::min(Vec3Dot(d, g_RayDir), g_fRayMaxDistance);
    if (!(t >= -sphere.radius))
        return 0;
    const Vec3 e = {d.x - g_RayDir.x * t, d.y - g_RayDir.y * t, d.z - g_RayDir.z * t};
    if (!(Vec3Dot(e, e) <= sphere.radius * sphere.radius))
        return 0;
    if (!InCollection(pObject))
        return 0;
    if ((pObject->m_uClassFlags & Kesh::cfComponentAttach) && !(pObject->m_uEnumFlags & Kesh::efRoot))
        if (Kesh::GameObject* pParent = pObject->GetParent())
            pObject = pParent;

    const int32_t nKnown = std::min(g_nCandidates.load(std::memory_order_acquire), nMaxPickCandidates);
    for (int32_t i = 1; i <= nKnown; ++i)
        if (g_apCandidates[i].load(std::memory_order_acquire) == pObject)
            return i;
    // One atomic step takes the slot: testing the count first would let concurrent tasks past 31.
    const int32_t nId = g_nCandidates.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (nId > nMaxPickCandidates)
        return 0;
    g_apCandidates[nId].store(pObject, std::memory_order_release);
    return nId;
}

int32_t GetPickLatency()
{
    return std::clamp<int32_t>(Kesh::Vars::vell_PreciseSelectionReadbackLatency.m_nValue, 0, nMaxPickLatency);
}

void StorePickCandidates(uint32_t uFrameCounter)
{
    if (ResetPending()) {
        g_nTakenLatency = GetPickLatency();
        for (RingSlot& s : g_Ring)
            s.nCount = 0;
    }
    RingSlot& slot = g_Ring[uFrameCounter % uint32_t(g_nTakenLatency + 1)];
    slot.nCount = std::min(g_nCandidates.load(std::memory_order_acquire), nMaxPickCandidates);
    for (int32_t i = 0; i <= nMaxPickCandidates; ++i)
        slot.apList[i] = i <= slot.nCount ? g_apCandidates[i].load(std::memory_order_relaxed) : nullptr;
    g_nCandidates.store(0, std::memory_order_release);
}

bool PickSlotHasCandidates(uint32_t uFrameCounter)
{
    if (!IsOn() || ResetPending())
        return false;
    return g_Ring[uFrameCounter % uint32_t(g_nTakenLatency + 1)].nCount > 0;
}

int32_t GetPickReadbackSlot(uint32_t uFrameCounter)
{
    return int32_t((uFrameCounter + 1) % uint32_t(g_nTakenLatency + 1));
}

void ResolvePickReadback(uint32_t uFrameCounter, const uint8_t auAlpha[2])
{
    g_apResults[0] = g_apResults[1] = nullptr;
    if (!IsOn() || ResetPending())
        return;
    const RingSlot& slot = g_Ring[GetPickReadbackSlot(uFrameCounter)];
    if (slot.nCount <= 0)
        return;
    for (int32_t k = 0; k < 2; ++k)
        g_apResults[k] = slot.apList[std::min<int32_t>(auAlpha[k] & 0x1F, slot.nCount)];
}

Kesh::GameObject* GetPreciseSelectionObject(int32_t k)
{
    if (k < 0 || k > 1 || !IsOn() || ResetPending())
        return nullptr;
    Kesh::GameObject* p = g_apResults[k];
    return p && p->IsAlive() ? p : nullptr;
}

void ResetPreciseSelection()
{
    for (auto& c : g_apCandidates)
        c.store(nullptr, std::memory_order_relaxed);
    g_nCandidates.store(0);
    for (RingSlot& s : g_Ring)
        s = RingSlot();
    g_apResults[0] = g_apResults[1] = nullptr;
    g_nTakenLatency = GetPickLatency();
    g_nRequiredCollection = 0;
    g_RayOrigin = {0, 0, 0};
    g_RayDir = {0, 0, 1};
    g_fRayMaxDistance = 3.402823466e38f;
}

} // namespace Vell
