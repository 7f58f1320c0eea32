/*
 * Keeps the process-wide links between the game objects and the rest of the program: the current
 * map with its terrain size, and replaceable interfaces for services, views, entity data, session
 * time and UI mode. Setters store a plain pointer and take no ownership, so what is installed has
 * to live as long as it is in use. For services, views and the entity link, null brings back a
 * built-in default, so their getters need no null check. The list of always-renderable objects is
 * separate: it has a mutex, which each function here that touches the list holds throughout.
 */
#include "objects/objWorld.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "Tamb/sound/sndLiveSound.h"
#include "entities/entEntity.h"
#include "entities/entRegistry.h"
#include "objects/objEntityLink.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objPool.h"

namespace Kesh {

ObjectWorld& GetObjectWorld()
{
    // Built on first use, so it can be reached even from static initialisers in other source
    // files.
    static ObjectWorld s_World;
    return s_World;
}

// Sets all the fields together so that they agree. A null map also zeroes the terrain size and
// bRealm, and binding or unbinding clears the tearing-down mark.
void SetCurrentMap(CMap* pMap, int32_t nTerrainWidth, int32_t nTerrainHeight)
{
    ObjectWorld& w = GetObjectWorld();
    w.pMap = pMap;
    w.bRealm = pMap != nullptr;
    w.bRealmTearingDown = false;
    w.nTerrainWidth = pMap ? nTerrainWidth : 0;
    w.nTerrainHeight = pMap ? nTerrainHeight : 0;
}

void SetCurrentMapForTests(CMap* pMap)
{
    // Takes the terrain size from the map itself, so a test needs no separate dimensions.
    SetCurrentMap(pMap, pMap ? pMap->GetSize().x : 0, pMap ? pMap->GetSize().y : 0);
}

namespace {

IObjectServices s_DefaultServices;
IObjectServices* s_pServices = &s_DefaultServices;

// The engine's entity registry.
class RegistryEntities : public IEntityLink
{
public:
    // The Kesh:: prefix is needed where a method shares its name with the free function: the plain
    // name would find the method first and call itself without end.
    Entity* FindEntity(const StrID& id) override { return Kesh::FindEntity(id); }
    Entity* GetErrorEntity() override { return Kesh::GetErrorEntity(); }
    StrID GetName(const Entity* p) override { return p->m_name; }
    bool HasState(const Entity* p, int32_t n) override { return p->HasState(n); }
    // The requested state is ignored; the entity decides alone which valid state comes first.
    int32_t GetFirstValidState(const Entity* p, int32_t) override { return p->GetFirstValidState(); }
    bool IsStateLooping(const Entity* p, int32_t n) override { return p->IsStateLooping(n); }
    uint32_t GetSurfaceMask(const Entity* p) override { return p->m_uSurfaceTypes; }
    bool GetFadeRange(const Entity* p, int32_t& nLo, int32_t& nHi) override
    {
        p->GetFadeDistances(nLo, nHi);
        // Both distances must be positive for the range to count. The outputs are written either
        // way, so the caller has to look at the result before using them.
        return nLo > 0 && nHi > 0;
    }
    int32_t GetIdleState() override { return Kesh::GetIdleState(); }
    int32_t GetStateStepType(const Entity* p, int32_t n) override { return p->GetStateStepType(n); }
    int32_t GetStateDuration(const Entity* p, int32_t n) override { return p->GetStateDuration(n); }
    Tamb::Point GetStepVector(Entity* p, int32_t n, int32_t a, int32_t f, int32_t l, int32_t s, bool m) override
    {
        return p->GetStepVector(n, a, f, l, s, m);
    }
    int32_t GetStateSpeedModifier(const Entity* p, int32_t n) override { return p->GetStateSpeedModifier(n); }
    bool HasStateAnimation(const Entity* p, int32_t n) override { return !p->GetStateAnimFile(n).empty(); }
    bool FindStateMoment(const Entity* p, int32_t n, int32_t nPhase, bool bReverse, int32_t nIndex, StrID type,
                         StrID& outType, int32_t& nDistance) override
    {
        p->FindStateMoment(n, nPhase, bReverse, nIndex, type, outType, nDistance);
        // A negative distance is how the entity reports that no moment was found.
        return nDistance >= 0;
    }
    const void* GetAnimMask(const Entity* p, int32_t n) override { return p->GetAnimMask(n); }
    uint32_t GetStateSurfaceKey(const Entity* p, int32_t n, int32_t t) override { return p->GetStateSurfaceKey(n, t); }
    int32_t GetSpotTypeId(const Entity* p, int32_t nSpot) override { return p->GetSpotTypeId(nSpot); }
    void GetSpotRange(const Entity* p, int32_t n, int32_t nType, int32_t& nFirst, int32_t& nEnd) override
    {
        p->GetSpotRange(n, nType, nFirst, nEnd);
    }
    bool SpotHasBone(const Entity* p, int32_t nSpot) override
    {
        // The spot is checked first so that a bone is asked for only where the spot exists.
        return p->HasSpot(nSpot) && !p->GetSpotBone(nSpot).IsEmpty();
    }
    int32_t GetOriginSpotTypeId() override { return Kesh::GetOriginSpotType(); }
    int32_t FindSpotTypeId(const StrID& idName) override { return GetSpotTypeIndex(idName); }
    StrID GetSpotBone(const Entity* p, int32_t nSpot) override { return p->HasSpot(nSpot) ? p->GetSpotBone(nSpot) : StrID(); }
    StrID GetSpotName(const Entity* p, int32_t nSpot) override { return p->HasSpot(nSpot) ? p->GetSpotName(nSpot) : StrID(); }
    bool GetSpotTranslation(const Entity* p, int32_t nSpot, float* pXYZ) override
    {
        if (!p->HasSpot(nSpot))
            return false;
        SpotMatrix m;
        p->GetSpotMatrix(nSpot, m);
        // The translation is in the fourth row of the matrix. pXYZ needs room for three floats and
        // is left untouched when the spot does not exist.
        pXYZ[0] = m.m[3][0], pXYZ[1] = m.m[3][1], pXYZ[2] = m.m[3][2];
        return true;
    }
};
RegistryEntities s_Registry;
IEntityLink* s_pEntityLink = &s_Registry;

std::mutex s_AlwaysLock;
std::vector<GameObject*> s_AlwaysRenderable;

} // namespace

namespace {

std::map<std::string, int32_t> s_DepositionLookup;
// -1 means no material, and it is what GetDustMaterial gives until an entry is set.
int32_t s_anDustMaterial[2] = {-1, -1};

} // namespace

int32_t IObjectServices::FindDepositionMaterial(const char* szType)
{
    // A null name is caught here because the map's key is a std::string, which must not be built
    // from null.
    auto it = szType ? s_DepositionLookup.find(szType) : s_DepositionLookup.end();
    return it == s_DepositionLookup.end() ? -1 : it->second;
}

Tamb::SoundType* IObjectServices::FindSoundTypeByName(const char* szName)
{
    return Tamb::FindSoundTypeByName(szName);
}

const char* IObjectServices::GetSoundTypeName(const Tamb::SoundType* pType)
{
    return pType ? pType->m_sName.c_str() : nullptr;
}

int32_t IObjectServices::GetDustMaterial(int32_t nKind)
{
    return nKind == 0 || nKind == 1 ? s_anDustMaterial[nKind] : -1;
}

void SetDepositionLookup(const std::vector<std::pair<std::string, int32_t>>& aEntries)
{
    s_DepositionLookup.clear();
    // The new table replaces the old one entirely; if a name occurs twice, the later index stays.
    for (const auto& e : aEntries)
        s_DepositionLookup[e.first] = e.second;
}

void SetDustMaterialEntry(int32_t nKind, int32_t nIndex)
{
    if (nKind == 0 || nKind == 1)
        s_anDustMaterial[nKind] = nIndex;
}

void SetObjectServices(IObjectServices* pServices)
{
    s_pServices = pServices ? pServices : &s_DefaultServices;
}

IObjectServices& GetObjectServices()
{
    return *s_pServices;
}

namespace {

IObjectViews s_NoViews;
IObjectViews* s_pViews = &s_NoViews;
SessionAnimTimeReader s_pfnSessionAnimTime = nullptr;
UIRenderModeReader s_pfnUIRenderMode = nullptr;

} // namespace

void SetObjectViews(IObjectViews* pViews)
{
    s_pViews = pViews ? pViews : &s_NoViews;
}

IObjectViews& GetObjectViews()
{
    return *s_pViews;
}

void SetSessionAnimTimeReader(SessionAnimTimeReader pfnRead)
{
    s_pfnSessionAnimTime = pfnRead;
}

const int32_t* GetSessionAnimTime()
{
    // Null means that there is no session time. SetMirrored relies on this to decide whether to
    // defer its invalidations.
    return s_pfnSessionAnimTime ? s_pfnSessionAnimTime() : nullptr;
}

void SetUIRenderModeReader(UIRenderModeReader pfnRead)
{
    s_pfnUIRenderMode = pfnRead;
}

bool IsAppInUIRenderMode()
{
    // Until a reader is installed the application counts as being in UI mode.
    return s_pfnUIRenderMode ? s_pfnUIRenderMode() : true;
}

void SetEntityLink(IEntityLink* pLink)
{
    s_pEntityLink = pLink ? pLink : &s_Registry;
}

IEntityLink* GetEntityLink()
{
    return s_pEntityLink;
}

void AddAlwaysRenderable(GameObject* pObject)
{
    std::lock_guard<std::mutex> lock(s_AlwaysLock);
    // Duplicates are not filtered: an object added twice is in the list twice, and
    // RemoveAlwaysRenderable takes out one entry per call.
    s_AlwaysRenderable.push_back(pObject);
}

void RemoveAlwaysRenderable(GameObject* pObject)
{
    std::lock_guard<std::mutex> lock(s_AlwaysLock);
    auto it = std::find(s_AlwaysRenderable.begin(), s_AlwaysRenderable.end(), pObject);
    if (it == s_AlwaysRenderable.end())
        return;
    // The list keeps no order: the last entry fills the gap.
    *it = s_AlwaysRenderable.back();
    s_AlwaysRenderable.pop_back();
}

void ReplaceAlwaysRenderable(GameObject* pOld, GameObject* pNew)
{
    std::lock_guard<std::mutex> lock(s_AlwaysLock);
    auto it = std::find(s_AlwaysRenderable.begin(), s_AlwaysRenderable.end(), pOld);
    // The new object takes over the old one's place. If the old one was not listed, the new one is
    // not added.
    if (it != s_AlwaysRenderable.end())
        *it = pNew;
}

bool IsAlwaysRenderable(const GameObject* pObject)
{
    std::lock_guard<std::mutex> lock(s_AlwaysLock);
    return std::find(s_AlwaysRenderable.begin(), s_AlwaysRenderable.end(), pObject) != s_AlwaysRenderable.end();
}

int32_t CountAlwaysRenderable()
{
    std::lock_guard<std::mutex> lock(s_AlwaysLock);
    return static_cast<int32_t>(s_AlwaysRenderable.size());
}

// Writes to pOut without being told its size, so the caller must provide room for
// nMaxAlwaysRenderable entries.
int32_t CollectAlwaysRenderableObjects(uint32_t* pOut, uint32_t uEnumMask)
{
    std::lock_guard<std::mutex> lock(s_AlwaysLock);
    // The limit applies to the entries looked at, before filtering, so the output can never exceed
    // it.
    const size_t n = std::min(s_AlwaysRenderable.size(), size_t(nMaxAlwaysRenderable));
    int32_t nOut = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const GameObject* o = s_AlwaysRenderable[i];
        // All bits of the mask must be present: a mask of 6 rejects an object with only 2 set, and
        // a mask of 0 lets every placed object through.
        if ((o->m_uEnumFlags & uEnumMask) != uEnumMask || !o->IsPlaced())
            continue;
        uint32_t u = ObjectPool::ToOffset(o);
        // Bit 0 marks buildings, units and particles in the reference, so a reader has to clear it
        // before using the rest as an offset.
        if (o->m_uEnumFlags & (efBuilding | efUnit | efParticles))
            u |= 1;
        pOut[nOut++] = u;
    }
    return nOut;
}

} // namespace Kesh
