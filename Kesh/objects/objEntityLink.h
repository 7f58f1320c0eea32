// What game objects ask of entities: lookup by name, the error entity, states, surface kinds
// and the distance-fade range. The default answers from the engine's entity registry; tests
// put their own entities in its place.
#pragma once

#include <cstdint>

#include "Tamb/base/tbStrID.h"
#include "Tamb/math/mathPoint.h"

namespace Kesh {

class Entity;

class IEntityLink
{
public:
    virtual ~IEntityLink() = default;
    // Null when no entity has the name.
    virtual Entity* FindEntity(const StrID& idName) = 0;
    // The entity that stands in for unknown names (may be null).
    virtual Entity* GetErrorEntity() = 0;
    virtual StrID GetName(const Entity* pEntity) = 0;
    virtual bool HasState(const Entity* pEntity, int32_t nState) = 0;
    // The first state index the entity has; nDefault without a state map; -1 when none.
    virtual int32_t GetFirstValidState(const Entity* pEntity, int32_t nDefault) = 0;
    virtual bool IsStateLooping(const Entity* pEntity, int32_t nState) = 0;
    // The entity surface kinds present, as "EntitySurfaces" masks.
    virtual uint32_t GetSurfaceMask(const Entity* pEntity) = 0;
    // Distance-fade range in units; false when the entity has none.
    virtual bool GetFadeRange(const Entity* pEntity, int32_t& nLo, int32_t& nHi) = 0;
    // The global index of the idle state.
    virtual int32_t GetIdleState() = 0;
    // The state's step kind (2: the animation's root displacement drives movement) and its
    // played duration in ms (0 for a state the entity lacks).
    virtual int32_t GetStateStepType(const Entity* pEntity, int32_t nState) = 0;
    virtual int32_t GetStateDuration(const Entity* pEntity, int32_t nState) = 0;
    // The step vector of the state over [from, from + length) ms (length < 0: one cycle),
    // turned by the angle, mirrored in y, scaled by percent.
    virtual Tamb::Point GetStepVector(Entity* pEntity, int32_t nState, int32_t nAngle, int32_t nFrom, int32_t nLength,
                                      int32_t nPercent, bool bMirror) = 0;

    // Animation data of states, masks and spots. The defaults answer for entities without
    // animation: speed modifier 1000, no animation file, no moments, masks or spots.
    virtual int32_t GetStateSpeedModifier(const Entity* /*pEntity*/, int32_t /*nState*/) { return 1000; }
    virtual bool HasStateAnimation(const Entity* /*pEntity*/, int32_t /*nState*/) { return false; }
    // The moment number nIndex (0 first) of the type (empty: any) met from the phase (played ms)
    // on; false with the empty type and -1 when there is none.
    virtual bool FindStateMoment(const Entity* /*pEntity*/, int32_t /*nState*/, int32_t /*nPhase*/, bool /*bReverse*/,
                                 int32_t /*nIndex*/, StrID /*type*/, StrID& outType, int32_t& nDistance)
    {
        outType = StrID();
        nDistance = -1;
        return false;
    }
    // The mask record (an Entity::AnimMask) at the index; null outside the entity's masks.
    virtual const void* GetAnimMask(const Entity* /*pEntity*/, int32_t /*nMask*/) { return nullptr; }
    virtual uint32_t GetStateSurfaceKey(const Entity* /*pEntity*/, int32_t /*nState*/, int32_t /*nType*/) { return 0; }
    // Spot type ids are nSpotTypeBase + n; -1 for a spot the entity lacks.
    virtual int32_t GetSpotTypeId(const Entity* /*pEntity*/, int32_t /*nSpot*/) { return -1; }
    // [first, end) of the type's spots in the state; empty or -1/-1 when it has none.
    virtual void GetSpotRange(const Entity* /*pEntity*/, int32_t /*nState*/, int32_t /*nTypeId*/, int32_t& nFirst,
                              int32_t& nEnd)
    {
        nFirst = nEnd = -1;
    }
    virtual bool SpotHasBone(const Entity* /*pEntity*/, int32_t /*nSpot*/) { return false; }
    virtual int32_t GetOriginSpotTypeId() { return -1; }
    // The spot type id of a type name (-1 when unknown), a spot's bone name and the
    // translation of its matrix (false for a spot the entity lacks).
    virtual int32_t FindSpotTypeId(const StrID& /*idName*/) { return -1; }
    virtual StrID GetSpotBone(const Entity* /*pEntity*/, int32_t /*nSpot*/) { return StrID(); }
    // The name of a spot, which is its type's name (empty for a spot the entity lacks).
    virtual StrID GetSpotName(const Entity* /*pEntity*/, int32_t /*nSpot*/) { return StrID(); }
    virtual bool GetSpotTranslation(const Entity* /*pEntity*/, int32_t /*nSpot*/, float* /*pXYZ*/) { return false; }
};

// Null restores the default (the entity registry).
void SetEntityLink(IEntityLink* pLink);
IEntityLink* GetEntityLink();

// Surface-kind masks of the entity surfaces.
inline constexpr uint32_t uSurfCollision = 1;
inline constexpr uint32_t uSurfWalk = 4;
inline constexpr uint32_t uSurfBlockPassKinds = 0x1919;

} // namespace Kesh
