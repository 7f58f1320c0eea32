// Test doubles of what a realm drives: a terrain that logs its calls and keeps a packed pass
// bit grid (rows not word-aligned, as a grid of that width packs), an object map of plain
// records, and a world that applies object surfaces by setting pass bits.
#pragma once

#include <functional>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Kesh/session/sesRealm.h"

namespace realm_test {

inline std::string BoxText(const Tamb::Box& b)
{
    return "(" + std::to_string(b.min.x) + "," + std::to_string(b.min.y) + ")-(" + std::to_string(b.max.x) + "," +
           std::to_string(b.max.y) + ")";
}

// One object of the fake map: where it stands and what its surfaces are.
struct FakeObject
{
    Tamb::Point pos;
    Tamb::Box surfaces; // world box of its surfaces
    bool bEntity = true;
    bool bTerrainSurfaces = false;
    int32_t nRadius = 0;
    uint32_t uEnumFlags = 0x8 | 0x4000;
    int nId = 0;
};

inline Kesh::GameObject* AsObject(FakeObject* p)
{
    return reinterpret_cast<Kesh::GameObject*>(p);
}
inline FakeObject* AsFake(Kesh::GameObject* p)
{
    return reinterpret_cast<FakeObject*>(p);
}

class FakeTerrain final : public Kesh::IRealmTerrain
{
public:
    FakeTerrain(int32_t nWidth, int32_t nHeight)
        : m_nWidth(nWidth), m_nHeight(nHeight), m_nCellsX(nWidth / 50), m_nCellsY(nHeight / 50),
          m_Bits((size_t(m_nCellsX) * m_nCellsY + 63) / 64)
    {
    }
    ~FakeTerrain() override { ++s_nDeleted; }

    int32_t GetMapWidth() const override { return m_nWidth; }
    int32_t GetMapHeight() const override { return m_nHeight; }
    int32_t GetHMapWidth() const override { return m_nWidth / 100 + 1; }
    int32_t GetHMapHeight() const override { return m_nHeight / 100 + 1; }
    Tamb::Box WorldBoxToPassCells(const Tamb::Box& b) const override
    {
        return Tamb::Box(Tamb::Point(std::clamp(b.min.x / 50, 0, m_nCellsX), std::clamp(b.min.y / 50, 0, m_nCellsY)),
                         Tamb::Point(std::clamp(b.max.x / 50 + 1, 0, m_nCellsX),
                                     std::clamp(b.max.y / 50 + 1, 0, m_nCellsY)));
    }
    Tamb::ErrorText Persist(Tamb::IPersistStream* s) override { return s->PersistInt32(&m_nSaved); }

    void RebuildPassability(const Tamb::Box& b, bool) override { Log("RebuildPassability", b); }
    void UndoHeightChanges(const Tamb::Box& b) override { Log("UndoHeightChanges", b); }
    void ClearHoles(const Tamb::Box& b) override { Log("ClearHoles", b); }
    void UndoTypeChanges(const Tamb::Box& b) override { Log("UndoTypeChanges", b); }
    void AddHeightDirtyBox(const Tamb::Box& b) override { Log("AddHeightDirtyBox", b); }
    void AddTypeDirtyBox(const Tamb::Box& b) override { Log("AddTypeDirtyBox", b); }
    void AddPassDirtyBox(const Tamb::Box& b) override { Log("AddPassDirtyBox", b); }
    void ApplyPassOverrides(const Tamb::Box& b) override { Log("ApplyPassOverrides", b); }
    void RemoveSmallPassAreas(const Tamb::Box& b) override { Log("RemoveSmallPassAreas", b); }
    void UpdateSuperCells(const Tamb::Box& b) override { Log("UpdateSuperCells", b); }
    void CompactGrids() override { m_Log.push_back("CompactGrids"); }
    void InvalidateAllHeight() override { m_Log.push_back("InvalidateAllHeight"); }
    void InvalidateAllPass() override { m_Log.push_back("InvalidateAllPass"); }

    void Log(const char* sz, const Tamb::Box& b)
    {
        m_Log.push_back(std::string(sz) + " " + BoxText(b) + (m_nUpdating == 1 ? "" : " (not updating)"));
    }

    // Plain read-modify-write of the packed words, as a pass-grid routine does.
    void SetPassBit(int32_t x, int32_t y)
    {
        const size_t i = size_t(y) * m_nCellsX + x;
        m_Bits[i / 64] |= uint64_t(1) << (i % 64);
    }
    bool GetPassBit(int32_t x, int32_t y) const
    {
        const size_t i = size_t(y) * m_nCellsX + x;
        return (m_Bits[i / 64] >> (i % 64)) & 1;
    }

    static inline int s_nDeleted = 0;
    int32_t m_nWidth, m_nHeight, m_nCellsX, m_nCellsY;
    std::vector<uint64_t> m_Bits;
    std::vector<std::string> m_Log; // game thread only
    int32_t m_nSaved = 0;
};

class FakeMap final : public Kesh::IRealmObjectMap
{
public:
    ~FakeMap() override { ++s_nDeleted; }
    Tamb::ErrorText Persist(Tamb::IPersistStream*) override { return nullptr; }
    uint32_t GetClassID() override { return 0x46414B45; }
    // Objects whose position lies in the box, in list order; called from worker threads.
    void EnumBox(const Tamb::Box& box, uint32_t uRequired, uint32_t uAccepted, Kesh::IRealmObjectVisitor* pVisitor) override
    {
        for (FakeObject* p : m_Objects)
        {
            if ((p->uEnumFlags & uRequired) != uRequired || (uAccepted && !(p->uEnumFlags & uAccepted)))
                continue;
            if (p->pos.x >= box.min.x && p->pos.x <= box.max.x && p->pos.y >= box.min.y && p->pos.y <= box.max.y)
                pVisitor->Object(AsObject(p));
        }
    }
    static inline int s_nDeleted = 0;
    std::vector<FakeObject*> m_Objects;
};

class FakePathData final : public Kesh::IRealmPathData
{
};

class FakePathFinder final : public Tamb::IPersistent
{
public:
    Tamb::ErrorText Persist(Tamb::IPersistStream*) override { return nullptr; }
    uint32_t GetClassID() override { return 0x70746672; } // 'ptfr'
};

// The fakes come back from a stream under the map's and the path finder's class ids. Tests that
// install the engine's realm world put the real path finder back under its id, so a test that
// reads fakes registers them in its own set-up instead of once per process.
inline void RegisterFakePersistClasses()
{
    Tamb::GetPersistFactory()->Register(0x46414B45, []() -> Tamb::IPersistent* { return new FakeMap; });
    Tamb::GetPersistFactory()->Register(0x70746672, []() -> Tamb::IPersistent* { return new FakePathFinder; });
}

// One application of an object's surfaces within one patch.
struct Application
{
    int nObject;
    Tamb::Box passCells;
    uint32_t uFlags;
};

class FakeWorld final : public Kesh::IRealmWorld
{
public:
    Kesh::IRealmTerrain* CreateTerrain(const char*, const Kesh::TMapParams*, Tamb::ErrorText& err) override
    {
        if (m_bFailTerrain)
        {
            err = "no grids";
            return nullptr;
        }
        m_pTerrain = new FakeTerrain(m_nWidth, m_nHeight);
        return m_pTerrain;
    }
    Kesh::IRealmTerrain* CreateEmptyTerrain() override { return m_pTerrain = new FakeTerrain(m_nWidth, m_nHeight); }
    int32_t GetTerrainTypeIndex(const char* sz) override { return std::string(sz) == "Sand" ? 3 : 0; }
    Kesh::IRealmObjectMap* CreateObjectMap(int32_t w, int32_t h) override
    {
        if (m_pfnCreateMap)
            return m_pfnCreateMap(w, h);
        return m_pMap = new FakeMap;
    }
    void InitWalkableGrid(Kesh::Realm*) override { m_bWalkable = true; }
    void FreeWalkableGrid() override { m_bWalkable = false; }
    bool HasWalkableGrid() override { return m_bWalkable; }
    void MarkWalkableBlocksDirty(const Tamb::Box& b) override { m_Log.push_back("MarkWalkable " + BoxText(b)); }
    void UpdateDirtyWalkableBlocks() override { m_Log.push_back("UpdateWalkable"); }
    Kesh::IRealmPathData* CreatePathData(Kesh::IRealmTerrain*) override { return new FakePathData; }
    Tamb::IPersistent* CreatePathFinder(Kesh::Realm*) override { return new FakePathFinder; }
    void WaitForPathTask() override
    {
        m_Log.push_back("WaitForPathTask");
        if (m_pfnOnWaitForPathTask)
            m_pfnOnWaitForPathTask();
    }
    void InvalidatePathsInBox(const Tamb::Box& b) override { m_Log.push_back("InvalidatePaths " + BoxText(b)); }

    bool GetSurfacesBox(Kesh::GameObject* p, Tamb::Box& box) override
    {
        box = AsFake(p)->surfaces;
        return AsFake(p)->bEntity;
    }
    bool HasTerrainSurfaces(Kesh::GameObject* p) override { return AsFake(p)->bTerrainSurfaces; }
    int32_t GetRadius(Kesh::GameObject* p) override { return AsFake(p)->nRadius; }
    int32_t GetMaxSurfacesRadius() override { return 2000; }

    // Sets the pass bits of the object's surfaces inside the patch's cells; meanwhile no patch
    // touching this one may be running.
    void ApplySurfacesToTerrain(Kesh::GameObject* p, const Tamb::Box&, const Tamb::Box& cells, uint32_t uFlags) override
    {
        const Tamb::Box own = m_pTerrain->WorldBoxToPassCells(AsFake(p)->surfaces);
        Enter(cells);
        for (int32_t y = std::max(own.min.y, cells.min.y); y < std::min(own.max.y, cells.max.y); ++y)
            for (int32_t x = std::max(own.min.x, cells.min.x); x < std::min(own.max.x, cells.max.x); ++x)
                m_pTerrain->SetPassBit(x, y);
        Leave(cells);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Applied.push_back({AsFake(p)->nId, cells, uFlags});
    }
    void ResetObjectZ(Kesh::GameObject* p) override { m_Log.push_back("ResetZ " + std::to_string(AsFake(p)->nId)); }

    void Enter(const Tamb::Box& cells)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const Tamb::Box& b : m_Running)
            if (b.min.x <= cells.max.x && cells.min.x <= b.max.x && b.min.y <= cells.max.y && cells.min.y <= b.max.y &&
                !(b == cells))
                ++m_nNeighboursTogether;
        m_Running.push_back(cells);
    }
    void Leave(const Tamb::Box& cells)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Running.erase(std::find(m_Running.begin(), m_Running.end(), cells));
    }

    int32_t m_nWidth = 70000, m_nHeight = 70000;
    // Another object map in place of the plain records (objects of the engine's own map must
    // then not reach the surface calls above, which read plain records).
    Kesh::IRealmObjectMap* (*m_pfnCreateMap)(int32_t nWidth, int32_t nHeight) = nullptr;
    // Called from WaitForPathTask (the realm's teardown calls it first).
    std::function<void()> m_pfnOnWaitForPathTask;
    bool m_bFailTerrain = false;
    bool m_bWalkable = false;
    FakeTerrain* m_pTerrain = nullptr;
    FakeMap* m_pMap = nullptr;
    std::vector<std::string> m_Log;
    std::mutex m_Mutex;
    std::vector<Tamb::Box> m_Running;
    std::vector<Application> m_Applied;
    int m_nNeighboursTogether = 0;
};

} // namespace realm_test
