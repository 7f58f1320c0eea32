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
};

// Null restores the default (the entity registry).
void SetEntityLink(IEntityLink* pLink);
IEntityLink* GetEntityLink();

// Surface-kind masks of the entity surfaces.
inline constexpr uint32_t uSurfCollision = 1;
inline constexpr uint32_t uSurfWalk = 4;
inline constexpr uint32_t uSurfBlockPassKinds = 0x1919;

} // namespace Kesh
