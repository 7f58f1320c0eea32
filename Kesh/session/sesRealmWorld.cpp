// The engine's realm services: its terrain, the object map, the walkable grid; object surfaces
// answer that there are none and path finding keeps no data until those subsystems arrive.
#include "collision/colWalkable.h"
#include "objects/objRealmMap.h"
#include "session/sesRealm.h"
#include "terrain/geTerrain.h"

namespace Kesh {

namespace {

class CEmptyPathData final : public IRealmPathData
{
};

// The realm's path finder before there is one: persisted by reference with nothing in it.
class CEmptyPathFinder final : public Tamb::IPersistent
{
public:
    static constexpr uint32_t uClassID = 0x70746672; // 'ptfr'
    Tamb::ErrorText Persist(Tamb::IPersistStream*) override { return nullptr; }
    uint32_t GetClassID() override { return uClassID; }
};

class CEngineRealmWorld final : public IRealmWorld
{
public:
    IRealmTerrain* CreateTerrain(const char* szMapName, const TMapParams* pParams, Tamb::ErrorText& err) override
    {
        auto* t = new Terrain;
        if ((err = t->LoadGrids(szMapName, pParams ? *pParams : TMapParams())))
        {
            delete t;
            return nullptr;
        }
        return t;
    }
    IRealmTerrain* CreateEmptyTerrain() override { return new Terrain; }
    int32_t GetTerrainTypeIndex(const char*) override { return 0; }

    IRealmObjectMap* CreateObjectMap(int32_t nMapWidth, int32_t nMapHeight) override
    {
        return new CRealmObjectMap(nMapWidth, nMapHeight);
    }

    void InitWalkableGrid(Realm* pRealm) override { Kesh::InitWalkableGrid(pRealm); }
    void FreeWalkableGrid() override { ShutdownWalkableGrid(); }
    bool HasWalkableGrid() override { return IsWalkableGridReady(); }
    void MarkWalkableBlocksDirty(const Tamb::Box& box) override { Kesh::MarkWalkableBlocksDirty(box); }
    void UpdateDirtyWalkableBlocks() override { Kesh::UpdateDirtyWalkableBlocks(); }

    IRealmPathData* CreatePathData(IRealmTerrain*) override { return new CEmptyPathData; }
    Tamb::IPersistent* CreatePathFinder(Realm*) override { return new CEmptyPathFinder; }
    void WaitForPathTask() override {}
    void InvalidatePathsInBox(const Tamb::Box&) override {}

    bool GetSurfacesBox(GameObject*, Tamb::Box&) override { return false; }
    bool HasTerrainSurfaces(GameObject*) override { return false; }
    int32_t GetRadius(GameObject*) override { return 0; }
    int32_t GetMaxSurfacesRadius() override { return 0; }
    void ApplySurfacesToTerrain(GameObject*, const Tamb::Box&, const Tamb::Box&, uint32_t) override {}
    void ResetObjectZ(GameObject* pObject) override { ResetObjectGround(pObject); }
};

} // namespace

void InstallEngineRealmWorld()
{
    static CEngineRealmWorld s_World;
    Tamb::GetPersistFactory()->Register(CEmptyPathFinder::uClassID,
                                        []() -> Tamb::IPersistent* { return new (std::nothrow) CEmptyPathFinder; });
    SetRealmWorld(&s_World);
}

} // namespace Kesh
