// First crossing of a ray or a segment with the ground: the height map (interpolated or at the
// nearest sample) or the walkable height (the highest walk surface or the terrain). Steps of
// 100 units horizontally, then the crossing step is bisected. Points and directions are floats
// in world units; the direction's length bounds a segment. Built without floating-point
// contraction, so every build reports the same hits.
#pragma once

#include <cstdint>

#include "Tamb/math/mathFloat.h"

namespace Kesh {

class Terrain;

bool IntersectRayTerrain(Vec3& hit, const Vec3& origin, const Vec3& dir, int32_t nMapWidth, int32_t nMapHeight,
                         const Terrain& terrain);
bool IntersectSegmentTerrain(Vec3& hit, const Vec3& origin, const Vec3& dir, int32_t nMapWidth, int32_t nMapHeight,
                             const Terrain& terrain);
bool IntersectRayTerrainRaw(Vec3& hit, const Vec3& origin, const Vec3& dir, int32_t nMapWidth, int32_t nMapHeight,
                            const Terrain& terrain);
bool IntersectSegmentTerrainRaw(Vec3& hit, const Vec3& origin, const Vec3& dir, int32_t nMapWidth,
                                int32_t nMapHeight, const Terrain& terrain);
// The walkable height; 0 without a walkable grid.
bool IntersectRaySurfaceHeight(Vec3& hit, const Vec3& origin, const Vec3& dir, int32_t nMapWidth, int32_t nMapHeight);
bool IntersectSegmentSurfaceHeight(Vec3& hit, const Vec3& origin, const Vec3& dir, int32_t nMapWidth,
                                   int32_t nMapHeight);
// The walkable ray with the walkable lookup's flags (non-zero: dissolving objects' surfaces
// are left out).
bool IntersectRaySurfaceHeightEx(Vec3& hit, uint8_t uWalkableFlags, const Vec3& origin, const Vec3& dir,
                                 int32_t nMapWidth, int32_t nMapHeight);

// Terrain::Intersect's flags: 0x10 walkable height, 4 nearest sample, 8 segment (1 ignored).
enum ETerrainIntersect : int32_t
{
    tiRay = 1,
    tiNearest = 4,
    tiSegment = 8,
    tiWalkable = 0x10,
};

} // namespace Kesh
