// What a realm needs from the terrain, the object map, collision, path finding and the game
// objects, as narrow interfaces: the realm drives them, the subsystems implement them and
// install one IRealmWorld at start-up. Until a terrain is installed no realm can be made. The
// object map's part is declared with the objects (objects/objRealmServices.h), which implement it.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathPoint.h"
#include "objects/objRealmServices.h"

namespace Kesh {

struct GameObject;
class Realm;
class Terrain;
struct TMapParams; // the map's grid parameters, owned by the terrain

// Height, type and pass grids of one map. Boxes are world units unless named cells.
class IRealmTerrain
{
public:
    virtual ~IRealmTerrain() = default;

    virtual int32_t GetMapWidth() const = 0;
    virtual int32_t GetMapHeight() const = 0;
    // Size of the height and type maps in their 100-unit cells.
    virtual int32_t GetHMapWidth() const = 0;
    virtual int32_t GetHMapHeight() const = 0;
    virtual Tamb::Box WorldBoxToPassCells(const Tamb::Box& box) const = 0;

    virtual Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) = 0;

    virtual void RebuildPassability(const Tamb::Box& box, bool bSurfaces) = 0;
    virtual void UndoHeightChanges(const Tamb::Box& box) = 0;
    virtual void ClearHoles(const Tamb::Box& box) = 0;
    virtual void UndoTypeChanges(const Tamb::Box& box) = 0;
    virtual void AddHeightDirtyBox(const Tamb::Box& box) = 0;
    virtual void AddTypeDirtyBox(const Tamb::Box& box) = 0;
    virtual void AddPassDirtyBox(const Tamb::Box& box) = 0;
    virtual void ApplyPassOverrides(const Tamb::Box& box) = 0;
    virtual void RemoveSmallPassAreas(const Tamb::Box& box) = 0;
    virtual void UpdateSuperCells(const Tamb::Box& box) = 0;
    virtual void CompactGrids() = 0;
    virtual void InvalidateAllHeight() = 0;
    virtual void InvalidateAllPass() = 0;
    // A read terrain keeps what it read apart from the running map until its realm goes live.
    virtual void CommitLoadedMaps() {}
    // The engine's own terrain behind this interface; null for any other.
    virtual Terrain* AsTerrain() { return nullptr; }
    // Whether p is one of the records (grids) the terrain holds; compared by address only.
    virtual bool HoldsRecord(const Tamb::IPersistent* p) const
    {
        (void)p;
        return false;
    }

    // Raised for the duration of an InvalidateArea; read by other threads.
    int32_t m_nUpdating = 0;
};

// Path-finding configuration and tunnels of a realm (the path finder's settings).
class IRealmPathData
{
public:
    virtual ~IRealmPathData() = default;
};

class IRealmWorld
{
public:
    virtual ~IRealmWorld() = default;

    // Terrain: a new terrain with the map's grids loaded (error text and null on failure),
    // an empty one for a realm read from a save, and the type names.
    virtual IRealmTerrain* CreateTerrain(const char* szMapName, const TMapParams* pParams, Tamb::ErrorText& err) = 0;
    virtual IRealmTerrain* CreateEmptyTerrain() = 0;
    virtual int32_t GetTerrainTypeIndex(const char* szName) = 0;

    virtual IRealmObjectMap* CreateObjectMap(int32_t nMapWidth, int32_t nMapHeight) = 0;

    // Collision: the walkable-height grid.
    virtual void InitWalkableGrid(Realm* pRealm) = 0;
    virtual void FreeWalkableGrid() = 0;
    virtual bool HasWalkableGrid() = 0;
    virtual void MarkWalkableBlocksDirty(const Tamb::Box& box) = 0;
    virtual void UpdateDirtyWalkableBlocks() = 0;

    // Path finding: path data (configuration read from the script table "pathfind"), the
    // path finder (persisted by reference), the shared path task.
    virtual IRealmPathData* CreatePathData(IRealmTerrain* pTerrain) = 0;
    virtual Tamb::IPersistent* CreatePathFinder(Realm* pRealm) = 0;
    // A finder read apart from the world becomes the one searches use.
    virtual void MakePathFinderCurrent(Tamb::IPersistent* pFinder) { (void)pFinder; }
    virtual void WaitForPathTask() = 0;
    virtual void InvalidatePathsInBox(const Tamb::Box& box) = 0;
    // Forgets the units following searched paths (before the realm's objects go).
    virtual void ClearDestlocks() {}

    // Game objects and their entity surfaces. GetSurfacesBox answers false for an object
    // without an entity, else its state's surfaces box in world space (empty for roads).
    virtual bool GetSurfacesBox(GameObject* pObject, Tamb::Box& box) = 0;
    // Surfaces of the height, terrain-hole or terrain kinds (applied after the others).
    virtual bool HasTerrainSurfaces(GameObject* pObject) = 0;
    virtual int32_t GetRadius(GameObject* pObject) = 0;
    // The largest surfaces radius of all entities.
    virtual int32_t GetMaxSurfacesRadius() = 0;
    // Re-applies the object's surfaces inside the cell boxes (height and type maps in 100-unit
    // cells, pass grids in pass cells); called from worker threads, one patch per call.
    virtual void ApplySurfacesToTerrain(GameObject* pObject, const Tamb::Box& mapCells, const Tamb::Box& passCells,
                                        uint32_t uFlags) = 0;
    // Invalid cached ground height and game flag 0x40: the height is looked up again.
    virtual void ResetObjectZ(GameObject* pObject) = 0;
};

// Null until the subsystems install theirs; tests install doubles.
IRealmWorld* GetRealmWorld();
void SetRealmWorld(IRealmWorld* pWorld);

// Index of the terrain type of that name (without case), 0 when not found or without a terrain.
int32_t GetTerrainTypeIndex(const char* szName);

} // namespace Kesh
