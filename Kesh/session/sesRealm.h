// The realm: the loaded map with its terrain, object map, path data and path finder, and the
// refresh of terrain data after world changes. InvalidateArea undoes terrain edits, rebuilds
// walkable heights and passability and re-applies the entity surfaces of the objects in a box;
// object operations defer it (BeginDeferInvalidate / SetDeferInvalidate) so that one refresh
// over the union of their boxes runs at the outermost end. Game thread, game lock.
#pragma once

#include <cstdint>
#include <string>

#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathPoint.h"
#include "session/sesRealmServices.h"
#include "terrain/geRealmAccess.h"

namespace Kesh {

class Realm : public Tamb::IPersistent
{
public:
    static constexpr uint32_t uClassID = 0x63697479; // 'city'
    static constexpr uint32_t uPathFinderClassID = 0x70746672; // 'ptfr'
    // At most this many patch tasks per refresh.
    static constexpr int nMaxPatches = 64;
    static constexpr int32_t nPatchUnit = 12800;

    // Empty: no map loaded (the persist factory's creator).
    Realm();
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    uint32_t GetClassID() override { return uClassID; }
    ~Realm() override;
    // After a load from a save of version 4 or later: one whole-map refresh.
    virtual void InvalidateAfterLoad();

    static Tamb::IPersistent* CreateForFactory();
    // While set, realms read from streams are kept apart from the running world (no walkable
    // grid, and their destruction leaves the world's path task, destination locks and walkable
    // grid alone) until GoLive.
    static void SetReadAside(bool bAside);
    // Makes the walkable grid and the path finder the world's.
    void GoLive();
    bool IsAside() const { return m_bAside; }

    // Creation steps after the name: terrain with its grids, object map, walkable grid, path
    // data and path finder; then the whole map is queued as a pending refresh.
    Tamb::ErrorText Load(const char* szMapName, const TMapParams* pParams);

    void InvalidateArea(const Tamb::Box& box, uint32_t uFlags);
    void InvalidateAll();
    void BeginDeferInvalidate(uint8_t* pOld = nullptr);
    void SetDeferInvalidate(uint8_t bDefer = 0);
    bool IsDeferringInvalidate() const { return m_bDefer; }
    // Scripts' suspension of passability refreshes. A whole-map suspension also stops object
    // surface invalidation (the resume refreshes everything once anyway); the resume refreshes
    // the whole map or the given box, then runs what was deferred (the realm stays deferred
    // under config.NoPassability).
    void SuspendPassEdits(bool bWholeMap);
    void ResumePassEdits(const Tamb::Box* pBox);
    bool IsSuspendingSurfaceInvalidation() const { return m_bWholeMapOnResume; }
    bool IsBeingDestroyed() const { return m_bDestroying; }
    Tamb::Box GetMapBox() const;
    // The map folder's own name.
    void GetMapPath(std::string& sOut) const;
    void ResetObjectsZInBox(const Tamb::Box& box);

    IRealmTerrain* GetTerrain() const { return m_pTerrain; }
    IRealmObjectMap* GetMap() const { return m_pMap; }
    Tamb::IPersistent* GetPathFinder() const { return m_pPathFinder; }
    IRealmPathData* GetPathData() const { return m_pPathData; }
    const std::string& GetMapName() const { return m_sMapName; }
    const Tamb::Box& GetPendingBox() const { return m_PendingBox; }
    uint32_t GetPendingFlags() const { return m_uPendingFlags; }

    // The apply boxes of the patches of a grown box, row by row; the count (at most
    // nMaxPatches). pRows/pColumns, when given, receive each patch's row and column.
    static int ComputePatches(const Tamb::Box& grown, Tamb::Box* pApply, int* pRows = nullptr, int* pColumns = nullptr);

private:
    void ReapplySurfaces(const Tamb::Box& grown, uint32_t uFlags);

    std::string m_sMapName; // ends with '/'
    IRealmTerrain* m_pTerrain = nullptr;
    IRealmObjectMap* m_pMap = nullptr;
    Tamb::IPersistent* m_pPathFinder = nullptr;
    IRealmPathData* m_pPathData = nullptr;
    bool m_bDefer = false;
    bool m_bDestroying = false;
    bool m_bInvalidateAfterLoad = false;
    bool m_bWholeMapOnResume = false;
    bool m_bAside = false;
    Tamb::Box m_PendingBox;
    uint32_t m_uPendingFlags = 0;
};

// The engine's realm factory: a realm for the map folder, or null with the error text (no
// terrain installed: "Terrain is missing").
Realm* CreateRealm(const char* szMapName, const TMapParams* pParams, Tamb::ErrorText& err);

// Makes the engine's own terrain, object map and walkable grid the realm services.
void InstallEngineRealmWorld();

} // namespace Kesh
