// Segment collision: lists of segments tested at once against the ground and the entity
// surfaces of the objects in the current map, in one of seven modes that decide what a hit
// records, whether the search stops early and what the answer means.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"
#include "objects/objMap.h"
#include "objects/objGameObject.h"

struct lua_State;

namespace Kesh {

enum ESegmentCollisionMode : int32_t
{
    scmAny = 0,
    scmAnyPassing = 1,
    scmAll = 2,
    scmObjs = 3,
    scmNearest = 4,
    scmCamera = 5,
    scmNearestNormal = 6,
};

// Points 2k and 2k + 1 are segment k. Hits hold ptInvalidPos where nothing was hit.
class EnumCollectSegmentsCollision final : public IMapEnum
{
public:
    EnumCollectSegmentsCollision(std::vector<Tamb::Point>& segments, std::vector<Tamb::Point>& hits,
                                 std::vector<GameObject*>& hitObjects, ESegmentCollisionMode mode,
                                 uint64_t uExcludedGameFlags);
    EEnumerationStatus Object(GameObject* pObject) override;
    uint32_t GetRequiredFlags() override;
    uint32_t GetAcceptedFlags() override;

    std::vector<WorldSurface> m_surfaces;
    Vec3 m_vHitNormal{0.0f, 0.0f, 0.0f};
    std::vector<Tamb::Point>* m_pHits;
    std::vector<Tamb::Point>* m_pSegments;
    std::vector<GameObject*>* m_pHitObjects;
    ESegmentCollisionMode m_mode;
    int32_t m_nHits = 0;
    bool m_bDone = false;
    uint64_t m_excludedGameFlags;

private:
    void LoadSurfaces(GameObject* o);
    // False when the segment at t was removed (scmAnyPassing) and the index holds another.
    bool TestTriangles(GameObject* o, size_t t);
};

// Modes scmAny to scmCamera. hitCount receives the object-surface hits (ground hits are not
// counted). Callers off the game thread are served: the object pass runs under the game lock.
bool CollideSegments(std::vector<Tamb::Point>& segments, ESegmentCollisionMode mode, int32_t& hitCount,
                     std::vector<Tamb::Point>& hits, std::vector<GameObject*>& hitObjects,
                     uint64_t uExcludedGameFlags);
// The nearest object surface on the segment from start to start + 10 x direction, with the unit
// normal of its triangle ((0, 0, 0) when nothing is hit).
bool CollideSegmentNearestSurface(const Tamb::Point& start, const Tamb::Point& direction, Tamb::Point& hit,
                                  Vec3& normal);

// The seven CollideSegments script functions.
int l_CollideSegmentsAny(lua_State* L);
int l_CollideSegmentsAnyPassing(lua_State* L);
int l_CollideSegmentsAll(lua_State* L);
int l_CollideSegmentsObjs(lua_State* L);
int l_CollideSegmentsObj(lua_State* L);
int l_CollideSegmentsNearest(lua_State* L);
int l_CollideSegmentsCamera(lua_State* L);

} // namespace Kesh
