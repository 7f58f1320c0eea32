// Upright spheroids (horizontal radius a, vertical radius b) against objects: the staged test
// against an object's placed box, and the enumerator that lists the objects a spheroid touches
// with a flat push-out direction from the contact normals.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"
#include "objects/objMap.h"

struct lua_State;

namespace Kesh {

struct GameObject;

// pPredicted: the object moved there; pDisplacement: the box grown by it on every side.
bool SpheroidTouchesObjectBox(GameObject* o, int32_t nState, const Tamb::Point* pPredicted, const Tamb::Point& centre,
                              int32_t a, int32_t b, const Tamb::Point* pDisplacement);

class EnumCollectCollisionNorm final : public IMapEnum
{
public:
    EnumCollectCollisionNorm(const Tamb::Point& centre, int32_t a, int32_t b, const Tamb::Point& direction,
                             int32_t nSurfaceKind, std::vector<GameObject*>* pTouched, uint32_t uAcceptedFlags);
    EEnumerationStatus Object(GameObject* o) override;
    uint32_t GetRequiredFlags() override;
    uint32_t GetAcceptedFlags() override { return m_uAcceptedFlags; }
    // The unit push-out direction (4096) from the sums; height invalid.
    Tamb::Point GetNormal() const;

    Tamb::Point m_Centre;
    int32_t m_Direction[3];
    int32_t m_a;
    int32_t m_M;
    float m_fRatio;
    Vec3 m_ScaledCentre;
    float m_fA2;
    int32_t m_nSurfaceKind;
    Vec3 m_Sum1{0.0f, 0.0f, 0.0f};
    Vec3 m_Sum2{0.0f, 0.0f, 0.0f};
    uint32_t m_uAcceptedFlags;
    std::vector<GameObject*>* m_pTouched;
};

bool CollisionSphereTouches(const EnumCollectCollisionNorm& e, const Tamb::Point& p, int32_t nRadius);
void CollectCollisionNormal(const Tamb::Point& centre, int32_t a, int32_t b, const Tamb::Point& direction,
                            std::vector<GameObject*>& touched, Tamb::Point& normal, bool bAlsoWalkable,
                            uint32_t uAcceptedFlags);

int l_CollideSphere(lua_State* L);
int l_CollideSpheroid(lua_State* L);
int l_CollideSphereAndObject(lua_State* L);
int l_CollideSpheroidAndObject(lua_State* L);
int l_CollideSpheroidAndObjectBBox(lua_State* L);
int l_CollideSpheroidAndObjectPredictedBBox(lua_State* L);

} // namespace Kesh
