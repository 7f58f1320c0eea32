// What a realm needs from its terrain, declared with the terrain that implements it (the realm's
// other services are in session/sesRealmServices.h).
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathPoint.h"

namespace Kesh {

class Terrain;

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

} // namespace Kesh
