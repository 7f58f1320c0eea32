/*
 * Owns one map's terrain, object map, path data and path finder, and rebuilds the terrain's
 * derived grids when an area changes. InvalidateArea works at once or, while deferral is on,
 * gathers a box and flags that SetDeferInvalidate(0) later runs in one go. A rebuild resets the
 * grids in the enlarged box, applies the objects' surfaces again in patch tasks, and then
 * refreshes what depends on passability. Work on the outside world goes through the IRealmWorld
 * pointer, which must be set before Load or a reading Persist. A realm read aside leaves the
 * shared walkable grid and current path finder untouched until GoLive.
 */
#include "session/sesRealm.h"

#include <algorithm>
#include <set>
#include <vector>

#include "Tamb/base/tbTask.h"
#include "session/sesRealmAccess.h"
#include "vars/varCatalogue.h"

namespace Kesh {

namespace {

// Not owned: nothing here deletes it. It may be null, so methods test it or a copy of it before
// use.
IRealmWorld* s_pWorld = nullptr;
// Looked at when a realm is read; the realm then remembers it in m_bAside, so a later change here
// does not affect it.
bool s_bReadAside = false;
// Maps and path finders that a realm owns: a stream that hands one part to two realms would
// make both delete it.
std::set<const void*> s_OwnedParts;

bool TakePart(const void* p)
{
    // False when the part is already in the set, that is, when a realm has claimed it.
    return s_OwnedParts.insert(p).second;
}

struct RealmRegistration
{
    // Runs during static initialisation, so that the persist factory can create a realm from its
    // class ID.
    RealmRegistration() { Tamb::GetPersistFactory()->Register(Realm::uClassID, &Realm::CreateForFactory); }
} s_RealmRegistration;

constexpr uint32_t efVisible = 0x8;
constexpr uint32_t efBlockPassOrWalkable = 0x84000;

int32_t Margin()
{
    // Never below 3200; a spheroid width of 10000 raises it to 5000.
    return std::max<int32_t>(3200, Vars::const_passLargeSpheroidWidth.m_nValue / 2);
}

Tamb::Box Grow2D(const Tamb::Box& b, int32_t n)
{
    return Tamb::Box(Tamb::Point(b.min.x - n, b.min.y - n), Tamb::Point(b.max.x + n, b.max.y + n));
}

int32_t RoundUpDiv(int32_t v, int32_t d)
{
    // Division truncates towards zero, which already rounds a negative value up: -250 / 100 is -2.
    // Positive values need the correction: 250 gives 3, 300 gives 3.
    return v <= 0 ? v / d : (v + d - 1) / d;
}

// Re-applies the surfaces of the objects around one patch. Collects on the thread that runs
// it and writes the terrain grids only inside its own cells.
class ReapplySurfacesEnum final : public Tamb::Task, public IRealmObjectVisitor
{
public:
    ReapplySurfacesEnum() = default;

    // Must come before Run. Objects are tested against a box wider by half the large spheroid
    // width, while the writes keep to the apply box.
    void Init(Realm* pRealm, uint32_t uFlags, const Tamb::Box& apply)
    {
        m_pRealm = pRealm;
        m_uFlags = uFlags;
        m_ApplyBox = apply;
        const int32_t nHalf = Vars::const_passLargeSpheroidWidth.m_nValue / 2;
        m_IntersectBox = Grow2D(apply, nHalf);
    }

    void Run() override
    {
        IRealmWorld* pWorld = GetRealmWorld();
        IRealmTerrain* pTerrain = m_pRealm->GetTerrain();
        IRealmObjectMap* pMap = m_pRealm->GetMap();
        if (!pWorld || !pTerrain || !pMap)
            return;
        m_Objects.clear();
        // The search box grows by the largest surface radius, so that objects standing outside the
        // patch but reaching into it are found. Object() then drops those whose own box does not
        // reach.
        pMap->EnumBox(Grow2D(m_ApplyBox, pWorld->GetMaxSurfacesRadius()), efVisible, efBlockPassOrWalkable, this);
        if (m_Objects.empty())
            return;
        // Objects without terrain surfaces go first, then those with them, each group from large
        // to small radius. The stable sort keeps ties in the order of the enumeration.
        std::stable_sort(m_Objects.begin(), m_Objects.end(), [](const Item& a, const Item& b) {
            if (a.bTerrain != b.bTerrain)
                return !a.bTerrain;
            return a.nRadius > b.nRadius;
        });

        // Height cells are 100 units wide. The lower edge rounds down and the upper one up, so 250
        // to 730 covers cells 2 up to 8; the clamp keeps both inside the map.
        const int32_t w = pTerrain->GetHMapWidth(), h = pTerrain->GetHMapHeight();
        const Tamb::Box mapCells(
            Tamb::Point(std::clamp(m_ApplyBox.min.x / 100, 0, w), std::clamp(m_ApplyBox.min.y / 100, 0, h)),
            Tamb::Point(std::clamp(RoundUpDiv(m_ApplyBox.max.x, 100), 0, w),
                        std::clamp(RoundUpDiv(m_ApplyBox.max.y, 100), 0, h)));
        const Tamb::Box passCells = pTerrain->WorldBoxToPassCells(m_ApplyBox);
        for (const Item& it : m_Objects)
            pWorld->ApplySurfacesToTerrain(it.pObject, mapCells, passCells, m_uFlags);
        m_Objects.clear();
    }

    void Object(GameObject* pObject) override
    {
        // No null test is needed, as Run checked the world before it started the enumeration.
        IRealmWorld* pWorld = GetRealmWorld();
        Tamb::Box box;
        if (!pWorld->GetSurfacesBox(pObject, box))
            return;
        if (Tamb::Box::Intersect2D(m_IntersectBox, box) == 0)
            return;
        m_Objects.push_back({pObject, pWorld->HasTerrainSurfaces(pObject), pWorld->GetRadius(pObject)});
    }

private:
    // The sort keys are fetched once per object, so the comparison does not have to call the
    // world.
    struct Item
    {
        GameObject* pObject;
        bool bTerrain;
        int32_t nRadius;
    };

    Realm* m_pRealm = nullptr;
    uint32_t m_uFlags = 0;
    std::vector<Item> m_Objects;
    Tamb::Box m_ApplyBox;
    Tamb::Box m_IntersectBox;
};

class ZResetVisitor final : public IRealmObjectVisitor
{
public:
    void Object(GameObject* pObject) override { GetRealmWorld()->ResetObjectZ(pObject); }
};

// Patch ends along one axis: the first at the first multiple of the unit at least min + D,
// then D apart; the one that would pass max ends at max + 1.
int PatchEnds(int32_t nMin, int32_t nMax, int32_t D, int32_t* pEnds, int nLimit)
{
    int n = 0;
    // With a unit of 100, min 30, max 500 and D 200 the ends are 300, 500 and 501, which makes the
    // patches 30-299, 300-499 and 500-500. The 64-bit sum cannot overflow near the top of the
    // int32 range.
    int64_t e = (int64_t(nMin) + D + Realm::nPatchUnit - 1) / Realm::nPatchUnit * Realm::nPatchUnit;
    while (n < nLimit)
    {
        if (e > nMax)
        {
            pEnds[n++] = nMax + 1;
            break;
        }
        pEnds[n++] = int32_t(e);
        e += D;
    }
    return n;
}

} // namespace

IRealmWorld* GetRealmWorld()
{
    return s_pWorld;
}

void SetRealmWorld(IRealmWorld* pWorld)
{
    s_pWorld = pWorld;
}

int32_t GetTerrainTypeIndex(const char* szName)
{
    // 0 also comes back when there is no world or no name, so it does not prove that the type was
    // found.
    return s_pWorld && szName ? s_pWorld->GetTerrainTypeIndex(szName) : 0;
}

// With config_NoPassability set the realm starts deferred, and SetDeferInvalidate returns before
// it could end that, so invalidations only pile up.
Realm::Realm() : m_bDefer(Vars::config_NoPassability.m_nValue != 0)
{
    InstallRealmAccess();
}

Tamb::IPersistent* Realm::CreateForFactory()
{
    // Returns null instead of throwing when memory runs out.
    return new (std::nothrow) Realm;
}

void Realm::SetReadAside(bool bAside)
{
    s_bReadAside = bAside;
}

void Realm::GoLive()
{
    // Makes up for the steps that Persist left out for a realm read aside, in the same order:
    // loaded maps first, then the walkable grid. The path finder becomes current last. A second
    // call does nothing.
    if (!m_bAside)
        return;
    m_bAside = false;
    if (m_pTerrain)
        m_pTerrain->CommitLoadedMaps();
    if (s_pWorld && m_pTerrain)
        s_pWorld->InitWalkableGrid(this);
    if (s_pWorld && m_pPathFinder)
        s_pWorld->MakePathFinderCurrent(m_pPathFinder);
}

Realm::~Realm()
{
    // First: whatever the teardown runs sees it (script IsShuttingDown).
    m_bDefer = true;
    m_bDestroying = true;
    // A realm still aside never took over the shared path state, so its teardown must not clear
    // what belongs to the live one.
    if (s_pWorld && !m_bAside)
    {
        // No search may read the grids or objects that go now.
        s_pWorld->WaitForPathTask();
        s_pWorld->ClearDestlocks();
        s_pWorld->FreeWalkableGrid();
    }
    // The addresses must leave the set, or a later part allocated at the same place would be
    // refused as shared. Parts made by Load were never entered, and erasing those is harmless.
    s_OwnedParts.erase(m_pMap);
    s_OwnedParts.erase(m_pPathFinder);
    delete m_pMap;
    m_pMap = nullptr;
    delete m_pTerrain;
    m_pTerrain = nullptr;
    delete m_pPathFinder;
    m_pPathFinder = nullptr;
    delete m_pPathData;
    m_pPathData = nullptr;
}

Tamb::ErrorText Realm::Load(const char* szMapName, const TMapParams* pParams)
{
    m_sMapName = szMapName ? szMapName : "";
    IRealmWorld* pWorld = s_pWorld;
    if (!pWorld)
        return "Terrain is missing";
    Tamb::ErrorText err = nullptr;
    m_pTerrain = pWorld->CreateTerrain(m_sMapName.c_str(), pParams, err);
    if (!m_pTerrain)
        return err ? err : "Terrain is missing";
    m_pMap = pWorld->CreateObjectMap(m_pTerrain->GetMapWidth(), m_pTerrain->GetMapHeight());
    pWorld->InitWalkableGrid(this);
    m_pPathData = pWorld->CreatePathData(m_pTerrain);
    m_pPathFinder = pWorld->CreatePathFinder(this);
    // Parts already created stay in the members on failure; the destructor frees them when
    // CreateRealm deletes the realm.
    if (!m_pMap || !m_pPathData || !m_pPathFinder)
        return "Out of memory";
    // The first refresh waits for the scripts to end the deferral.
    m_bDefer = true;
    InvalidateAll();
    return nullptr;
}

Realm* CreateRealm(const char* szMapName, const TMapParams* pParams, Tamb::ErrorText& err)
{
    err = nullptr;
    Realm* pRealm = new (std::nothrow) Realm;
    if (!pRealm)
    {
        err = "Out of memory";
        return nullptr;
    }
    // The assignment inside the condition is intended: err stays null on success and carries
    // Load's message otherwise.
    if ((err = pRealm->Load(szMapName, pParams)))
    {
        delete pRealm;
        return nullptr;
    }
    return pRealm;
}

Tamb::Box Realm::GetMapBox() const
{
    if (!m_pTerrain)
        return Tamb::Box();
    return Tamb::Box(Tamb::Point(0, 0), Tamb::Point(m_pTerrain->GetMapWidth(), m_pTerrain->GetMapHeight()));
}

void Realm::GetMapPath(std::string& sOut) const
{
    // The last character goes, whatever it is, so the name is expected to end in a slash:
    // "Maps/Alpha/" becomes "Maps/Alpha" and then "Alpha".
    std::string s = m_sMapName;
    if (!s.empty())
        s.pop_back();
    const size_t n = s.rfind('/');
    sOut = n == std::string::npos ? s : s.substr(n + 1);
}

void Realm::InvalidateAll()
{
    InvalidateArea(GetMapBox(), 0xFFFFFFFFu);
}

void Realm::BeginDeferInvalidate(uint8_t* pOld)
{
    // The old state lets a nested caller put it back through SetDeferInvalidate instead of ending
    // an outer deferral.
    if (pOld)
        *pOld = m_bDefer ? 1 : 0;
    m_bDefer = true;
}

void Realm::SetDeferInvalidate(uint8_t bDefer)
{
    if (Vars::config_NoPassability.m_nValue != 0)
        return;
    m_bDefer = bDefer != 0;
    if (m_bDefer || m_uPendingFlags == 0)
        return;
    // A running path search may be reading the grids that the flush is about to rewrite.
    if (s_pWorld)
        s_pWorld->WaitForPathTask();
    // The pending state is copied and cleared before the call. Deferral is already off at this
    // point, so InvalidateArea does the work instead of storing the box again.
    const Tamb::Box box = m_PendingBox;
    const uint32_t uFlags = m_uPendingFlags;
    m_PendingBox = Tamb::Box();
    m_uPendingFlags = 0;
    InvalidateArea(box, uFlags);
}

void Realm::SuspendPassEdits(bool bWholeMap)
{
    BeginDeferInvalidate();
    // The request sticks: a later call with false does not cancel it, only ResumePassEdits does.
    if (bWholeMap)
        m_bWholeMapOnResume = true;
}

void Realm::ResumePassEdits(const Tamb::Box* pBox)
{
    // The area is invalidated while deferral is still on, so it joins the pending box and
    // SetDeferInvalidate rebuilds everything once. A whole-map request makes pBox irrelevant.
    if (m_bWholeMapOnResume)
    {
        m_bWholeMapOnResume = false;
        InvalidateAll();
    }
    else if (pBox)
        InvalidateArea(*pBox, 0xFFFFFFFFu);
    SetDeferInvalidate(0);
}

void Realm::InvalidateArea(const Tamb::Box& box, uint32_t uFlags)
{
    if (box.IsEmpty() || uFlags == 0)
        return;
    if (m_bDefer)
    {
        // One box and one set of flags serve all pending edits. A height change in one corner and
        // a type change in another end as both kinds of rebuild over the box that holds both.
        m_PendingBox.AddBox(box);
        m_uPendingFlags |= uFlags;
        return;
    }
    IRealmWorld* pWorld = s_pWorld;
    IRealmTerrain* pTerrain = m_pTerrain;
    if (!pWorld || !pTerrain)
        return;
    // Paired with the decrement at the end; a return added in between would leave the terrain
    // marked as updating.
    ++pTerrain->m_nUpdating;

    // With a margin of 3200, an x range of 1000 to 5000 becomes 0 to 8200, cut off at the map's
    // edge.
    const int32_t g = Margin();
    const int32_t W = pTerrain->GetMapWidth(), H = pTerrain->GetMapHeight();
    const Tamb::Box grown(Tamb::Point(std::max(0, box.min.x - g), std::max(0, box.min.y - g)),
                          Tamb::Point(std::min(box.max.x + g, W), std::min(box.max.y + g, H)));

    if (uFlags & riWalkable)
    {
        if (pWorld->HasWalkableGrid())
        {
            pWorld->MarkWalkableBlocksDirty(grown);
            pWorld->UpdateDirtyWalkableBlocks();
        }
        uFlags &= ~uint32_t(riWalkable);
    }
    if (uFlags & riPassability)
    {
        uFlags |= riPassability;
        pTerrain->RebuildPassability(grown, true);
    }
    // Heights, holes and types are reset before ReapplySurfaces puts the objects' share back; done
    // afterwards, the reset would wipe out the fresh result.
    if (uFlags & riHeight)
    {
        pTerrain->UndoHeightChanges(grown);
        pTerrain->AddHeightDirtyBox(grown);
    }
    if (uFlags & riHoles)
    {
        pTerrain->ClearHoles(grown);
        pTerrain->AddHeightDirtyBox(grown);
    }
    if (uFlags & riType)
    {
        pTerrain->UndoTypeChanges(grown);
        pTerrain->AddTypeDirtyBox(grown);
    }

    ReapplySurfaces(grown, uFlags & ~uint32_t(riWalkable));

    if (uFlags & riPassability)
    {
        // Grown a second time, and not clamped here: 0 to 8200 with a margin of 3200 becomes -3249
        // to 11449, so the calls below receive coordinates beyond the map.
        const Tamb::Box pass = Grow2D(grown, g + 49);
        // These steps need the passability that ReapplySurfaces has just completed, so they cannot
        // move above it.
        pTerrain->ApplyPassOverrides(pass);
        pTerrain->RemoveSmallPassAreas(pass);
        pTerrain->UpdateSuperCells(pass);
        pTerrain->AddPassDirtyBox(pass);
        pWorld->InvalidatePathsInBox(pass);
    }
    if (grown == Tamb::Box(Tamb::Point(0, 0), Tamb::Point(W, H)))
        pTerrain->CompactGrids();
    --pTerrain->m_nUpdating;
}

int Realm::ComputePatches(const Tamb::Box& grown, Tamb::Box* pApply, int* pRows, int* pColumns)
{
    // Both edges of the box belong to it, hence the added unit: with a unit of 100, a width of 99
    // is one patch and a width of 100 is two. 64-bit values keep the sums and products from
    // overflowing.
    const int64_t wx = int64_t(grown.max.x) - grown.min.x, wy = int64_t(grown.max.y) - grown.min.y;
    if (((wy + nPatchUnit) / nPatchUnit) * ((wx + nPatchUnit) / nPatchUnit) <= 1)
    {
        pApply[0] = grown;
        if (pRows)
            pRows[0] = 0;
        if (pColumns)
            pColumns[0] = 0;
        return 1;
    }
    // The patch size doubles until the count fits the fixed arrays, so a large area gets larger
    // patches, not more of them.
    int64_t D = nPatchUnit;
    while (((wx + D) / D) * ((wy + D) / D) > nMaxPatches)
        D *= 2;
    int32_t xEnds[nMaxPatches], yEnds[nMaxPatches];
    const int nx = PatchEnds(grown.min.x, grown.max.x, int32_t(D), xEnds, nMaxPatches);
    const int ny = PatchEnds(grown.min.y, grown.max.y, int32_t(D), yEnds, nMaxPatches);
    int n = 0;
    int32_t y0 = grown.min.y;
    for (int r = 0; r < ny; ++r)
    {
        int32_t x0 = grown.min.x;
        for (int c = 0; c < nx && n < nMaxPatches; ++c)
        {
            // The box ends one before the next patch's start, so the patches cover the area
            // without gap or overlap.
            pApply[n] = Tamb::Box(Tamb::Point(x0, y0), Tamb::Point(xEnds[c] - 1, yEnds[r] - 1));
            if (pRows)
                pRows[n] = r;
            if (pColumns)
                pColumns[n] = c;
            ++n;
            x0 = xEnds[c];
        }
        y0 = yEnds[r];
    }
    return n;
}

void Realm::ReapplySurfaces(const Tamb::Box& grown, uint32_t uFlags)
{
    Tamb::Box apply[nMaxPatches];
    int rows[nMaxPatches], columns[nMaxPatches];
    const int n = ComputePatches(grown, apply, rows, columns);
    // The tasks live on this stack frame, so the method must not return while one of them is still
    // queued or running.
    ReapplySurfacesEnum tasks[nMaxPatches];
    if (n == 1)
    {
        // A single patch runs directly on the calling thread, without the queue.
        tasks[0].Init(this, uFlags, apply[0]);
        tasks[0].Run();
        return;
    }
    // Neighbouring patches may share words of the packed pass grids, so they never run at the
    // same time: four waves, one per (row, column) parity, each waited for before the next.
    for (int nWave = 0; nWave < 4; ++nWave)
    {
        Tamb::Task* deps[nMaxPatches];
        int nDeps = 0;
        for (int i = 0; i < n; ++i)
        {
            // Row 3, column 2 gives (1 << 1) | 0 = 2, so wave 2. Two patches in one wave differ by
            // an even number of rows and columns and so never touch, not even at a corner.
            if (((rows[i] & 1) << 1 | (columns[i] & 1)) != nWave)
                continue;
            tasks[i].Init(this, uFlags, apply[i]);
            deps[nDeps++] = &tasks[i];
        }
        if (nDeps == 0)
            continue;
        // The join task depends on every task of the wave, so one wait covers them all.
        Tamb::Task join;
        Tamb::g_CPUTaskQueue.Push(&join, deps, nDeps, true);
        Tamb::WaitForTask(&join);
    }
}

void Realm::ResetObjectsZInBox(const Tamb::Box& box)
{
    if (!s_pWorld || !m_pMap)
        return;
    ZResetVisitor visitor;
    m_pMap->EnumBox(box, 0, 0, &visitor);
}

void Realm::InvalidateAfterLoad()
{
    if (!m_bInvalidateAfterLoad || !m_pTerrain)
        return;
    // Cleared first, so the refresh is requested once per load. If deferral is on, InvalidateArea
    // merely records it.
    m_bInvalidateAfterLoad = false;
    InvalidateArea(GetMapBox(), 0xFFFFFFFFu);
}

Tamb::ErrorText Realm::Persist(Tamb::IPersistStream* pStream)
{
    const bool bReading = !pStream->IsWriting();
    IRealmWorld* pWorld = s_pWorld;
    if (bReading)
    {
        // Once aside, a realm stays so until GoLive, even if it is read again with the global
        // switch off.
        m_bAside = m_bAside || s_bReadAside;
        if (!pWorld)
            return Tamb::ReturnError(Tamb::errPersistError, "Terrain is missing");
        // Reading starts from an empty terrain, and the path data is made anew because it is built
        // on the terrain object just replaced.
        delete m_pTerrain;
        m_pTerrain = pWorld->CreateEmptyTerrain();
        delete m_pPathData;
        m_pPathData = nullptr;
        if (!m_pTerrain)
            return Tamb::ReturnError(Tamb::errPersistError, "no terrain");
        m_pPathData = pWorld->CreatePathData(m_pTerrain);
    }
    if (!m_pTerrain)
        return Tamb::ReturnError(Tamb::errPersistError, "no terrain");
    if (Tamb::ErrorText err = m_pTerrain->Persist(pStream))
        return err;

    Tamb::IPersistent* pObject = m_pMap;
    if (Tamb::ErrorText err = pStream->PersistObject(pObject))
        return err;
    if (bReading && pObject)
    {
        auto* pMap = dynamic_cast<IRealmObjectMap*>(pObject);
        if (!pMap)
            return Tamb::ReturnError(Tamb::errPersistError, "object map reference of class 0x%08x",
                                     pObject->GetClassID());
        // The new map is claimed before the old one is deleted, so a refusal leaves the realm with
        // its old map. The same pointer needs no swap, and a null reference keeps the present map.
        if (pMap != m_pMap)
        {
            if (!TakePart(pMap))
                return Tamb::ReturnError(Tamb::errPersistError, "object map shared by two realms");
            s_OwnedParts.erase(m_pMap);
            delete m_pMap;
        }
        m_pMap = pMap;
    }
    if (Tamb::ErrorText err = Tamb::PersistString(pStream, m_sMapName))
        return err;
    // The flag travels as a byte, and any nonzero value reads as true. When writing, the
    // assignment below puts the same value back.
    uint8_t bDefer = m_bDefer ? 1 : 0;
    if (Tamb::ErrorText err = pStream->PersistUInt8(&bDefer))
        return err;
    m_bDefer = bDefer != 0;
    pObject = m_pPathFinder;
    if (Tamb::ErrorText err = pStream->PersistObject(pObject))
        return err;
    if (bReading && pObject)
    {
        // Only a path finder may stand here; the stream owns anything else it read.
        if (pObject->GetClassID() != uPathFinderClassID)
            return Tamb::ReturnError(Tamb::errPersistError, "path finder reference of class 0x%08x",
                                     pObject->GetClassID());
        // Same order as for the object map: claim, release the old one, then take over.
        if (pObject != m_pPathFinder)
        {
            if (!TakePart(pObject))
                return Tamb::ReturnError(Tamb::errPersistError, "path finder shared by two realms");
            s_OwnedParts.erase(m_pPathFinder);
            delete m_pPathFinder;
        }
        m_pPathFinder = pObject;
    }
    if (bReading)
    {
        m_pTerrain->InvalidateAllHeight();
        m_pTerrain->InvalidateAllPass();
        // The shared walkable grid belongs to the live realm, so a realm read aside leaves these
        // two steps to GoLive.
        if (!m_bAside)
        {
            m_pTerrain->CommitLoadedMaps();
            pWorld->InitWalkableGrid(this);
        }
    }
    // Reading such a stream requests one whole-map refresh from InvalidateAfterLoad, and writing
    // one withdraws the request. With an older version the flag keeps its value.
    if (pStream->version >= 4)
        m_bInvalidateAfterLoad = bReading;
    return nullptr;
}

} // namespace Kesh
