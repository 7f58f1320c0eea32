// Point queries of collision for scripts: a clear drop point along a displacement, a point's
// distance to an object's placed box and the nearest collision surface around a point. Game
// thread, under the game lock.
#pragma once

#include <cstdint>

#include "Tamb/math/mathFloat.h"
#include "collision/colSweep.h"
#include "objects/objMap.h"

struct lua_State;

namespace Tamb {
struct Point;
}

namespace Kesh {

struct GameObject;

// Tries T, then points 500 closer to S at a time, and takes the first one on the map whose
// circle of fRadius keeps clear of the triangles. With none taken T keeps the last one tried.
// The circles are not tested.
void FindTeleportPoint(const Vec2f& S, float fRadius, Vec2f& T, ObstacleTriangles& triangles,
                       ObstacleCircles& circles);

// Distance from the point to the object's box placed at the predicted position (or where the
// object stands), grown by the displacement; 2147483647 for none.
int32_t DistanceToObjectBox(GameObject* o, const Tamb::Point* pPredicted, const Tamb::Point& point,
                            const Tamb::Point* pDisplacement);

// The nearest point of the collision surfaces of visible objects within the radius; its
// triangle's normal faces the query point. Not found while m_Nearest.x < 0.
class EnumGetNearsetCollisionToPoint final : public IMapEnum
{
public:
    EnumGetNearsetCollisionToPoint(const Tamb::Point& p, int32_t nRadius);
    EEnumerationStatus Object(GameObject* o) override;
    uint32_t GetRequiredFlags() override;
    uint32_t GetAcceptedFlags() override;

    Tamb::Point m_Point;
    Vec3 m_PointF;
    Vec3 m_Nearest{-1.0f, 0.0f, 0.0f};
    Vec3 m_Normal{0.0f, 0.0f, 0.0f};
    float m_fBest2;
    int32_t m_nKind = 0;
    int32_t m_nRadius;
};

int l_GetTeleportPoint(lua_State* L);
int l_DistanceToObjBBox(lua_State* L);
int l_DistanceToObjPredictedBBox(lua_State* L);
int l_NearestCollisionToPoint(lua_State* L);

} // namespace Kesh
