// The walkable grid: the ground height at any point of the current realm's map, the highest walk
// surface of an object there or the terrain. Sparse 3200-unit blocks exist only where walk
// surfaces lie; each holds the planes of the walk triangles touching it and, per 200-unit cell,
// nothing, a ready height or a short list of candidate planes. Blocks are rebuilt whole on the
// game thread; other threads may read heights meanwhile, and a replaced block stays allocated
// until the next update pass.
#pragma once

#include <cstdint>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"

namespace Kesh {

struct GameObject;
class Realm;

// One walk triangle of one object, wound so that its normal points down.
struct WalkablePlane
{
    Tamb::Point tri[3];
    int32_t a = 0, b = 0, c = 0; // height = (x * a + y * b) / 16384 + c
    GameObject* owner = nullptr;

    int32_t HeightAt(int32_t x, int32_t y) const { return int32_t((int64_t(x) * a + int64_t(y) * b) / 16384 + c); }
    // Points on an edge count as inside.
    bool Contains(const Tamb::Point& p) const;
};

// Fixed-point plane of a triangle; false for a triangle without heights, a degenerate one or one
// steeper than about 89.6 degrees.
bool MakeWalkablePlane(const Tamb::Point& p0, const Tamb::Point& p1, const Tamb::Point& p2, GameObject* pOwner,
                       WalkablePlane& out);

// The grid is ready from InitWalkableGrid to ShutdownWalkableGrid; the lookups need it ready.
bool IsWalkableGridReady();
// Clamps the point into the map (written back), then the height there; ppOwner, when given,
// receives the alive object whose surface gave the height, else null. Dissolving objects'
// surfaces are left out when asked.
int32_t GetWalkableZ(Tamb::Point& pt, GameObject** ppOwner = nullptr, bool bSkipDissolving = false);
// The same on the exact cells for a point inside the map.
int32_t GetWalkableZAt(const Tamb::Point& pt, GameObject** ppOwner);
// The plane highest above the terrain at the (clamped) point, or null.
const WalkablePlane* FindTopWalkablePlane(Tamb::Point& pt);
Vec3 GetWalkableNormal(const Tamb::Point& pt);
bool HasWalkableBlocksInBox(const Tamb::Box& box);

void InitWalkableGrid(Realm* pRealm);
void ShutdownWalkableGrid();
void MarkWalkableBlocksDirty(const Tamb::Box& box);
void UpdateDirtyWalkableBlocks();
void RebuildWalkableBlock(int32_t i, int32_t j);
void ReplaceWalkableOwner(GameObject* pOld, GameObject* pNew);
// The object's cached ground height is dropped and it is marked to look its ground up again.
void ResetObjectGround(GameObject* pObject);

} // namespace Kesh
