// The obstacles a ground unit meets around a motion: triangles cut from the collision surfaces
// of game objects within a height band above the terrain, triangles of steep terrain cells and
// the circles of other units. Records are in the caller's units: world units times the scale
// the caller works at. Game thread, under the game lock.
#pragma once

#include <cstdint>

#include "Tamb/base/tbStrID.h"
#include "Tamb/math/mathPoint.h"
#include "collision/colSweep.h"
#include "objects/objMap.h"

struct lua_State;

namespace Kesh {

class Terrain;
class Realm;

class EnumCollectObstacles final : public IMapEnum
{
public:
    EEnumerationStatus Object(GameObject* pObject) override;
    uint32_t GetRequiredFlags() override;
    uint32_t GetAcceptedFlags() override { return 0; }

    // Appends one triangle, its corners taken from world units to the records' units.
    void AddTriangle(const Tamb::Point& a, const Tamb::Point& b, const Tamb::Point& c, GameObject* pOwner);

    int32_t m_nSurfaceKind = 0;
    Tamb::Box m_SearchBox;
    ObstacleTriangles* m_pTriangles = nullptr;
    ObstacleCircles* m_pCircles = nullptr;
    // The mover's start in world units (the caller's x and y divided by the scale); its height as
    // the caller passed it, not divided.
    int32_t m_nMoverX = 0, m_nMoverY = 0, m_nMoverZ = Tamb::nInvalidZ;
    StrID m_idUnitClass;                                                 // empty: no circles
    lua_State* m_pFilterState = nullptr; // filter function on its stack top, or null
    Terrain* m_pTerrain = nullptr;
    float m_fScale = 1.0f; // records' units per world unit
};

// The circle of an object in the enumerator's units.
ObstacleCircle MakeObstacleCircle(GameObject* pObject, float fScale);

// Cuts one world triangle to the band [low, high] above the terrain (splitting long edges) and
// appends the pieces to the enumerator.
void SliceObstacleTriangle(GameObject* pOwner, EnumCollectObstacles& e, const Tamb::Point& p0,
                           const Tamb::Point& p1, const Tamb::Point& p2, const Terrain& terrain, float fLow,
                           float fHigh, int32_t nDepth);

// Steep-terrain triangles of the height map inside the world box, corners times the scale.
void CollectTerrainObstacles(const Terrain* pTerrain, const Tamb::Box& box, ObstacleTriangles& triangles,
                             float fScale = 1.0f);

// Both lists for a motion from pos to pos + delta given in world units times nScale (which must
// not be 0); the radius is in world units.
void CollectObstacles(const Tamb::Point& pos, const Tamb::Point& delta, int32_t nScale, int32_t nRadius,
                      ObstacleTriangles& triangles, ObstacleCircles& circles, bool bUnitsOnly, lua_State* L,
                      bool bHasFilter, StrID idUnitClass);

// Circles overlapping the start circle shrink so that they just touch it (never below 0).
void ShrinkOverlappingCircles(ObstacleCircles& circles, float x, float y, float fRadius);

} // namespace Kesh
