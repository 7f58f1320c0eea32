// Script-driven walking: pf.Step plans, renews and advances a unit's path leg by leg and steers
// it around other walkers. Game thread only, under the game lock.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

struct lua_State;

namespace Kesh {

struct GameObject;
struct PathData;
class AStarPathfinder;

// Results of pf.Step besides a wait time.
inline constexpr int32_t pfFinished = -1;
inline constexpr int32_t pfFailed = -2;
inline constexpr int32_t pfDestLocked = -3;
inline constexpr int32_t pfTunnel = -4;
inline constexpr int32_t pfsInterrupted = -5;

// Path block status bits besides the pf class, the task bits and the lock bits.
inline constexpr uint32_t pfsDirect = 0x200;
inline constexpr uint32_t pfsPartial = 0x400;
inline constexpr uint32_t pfsNewLeg = 0x800;
inline constexpr uint32_t pfsLocker = 0x1000;
inline constexpr uint32_t pfsHasPath = 0x2000;
inline constexpr uint32_t pfInterrupt = 0x10000;
inline constexpr uint32_t pfmCollisionAvoidance = 0x4000000;
inline constexpr uint32_t pfmOrient = 0x8000000;
inline constexpr uint32_t pfmImpassableSource = 0x10000000;
inline constexpr uint32_t pfsDebug = 0x80000000;

int l_Step(lua_State* L);

// [-0, +1, -] For a negative status other than pfTunnel the unit rests and its block (its own
// when null) is reset; pushes the status.
int PushStepResult(lua_State* L, int32_t nStatus, GameObject* pUnit, PathData* pBlock);
void RefreshDestlock(PathData* pBlock, GameObject* pUnit);
int32_t AdvanceOnPath(GameObject* pUnit, PathData* pBlock, const Tamb::Point& pos);
// 0 (the step target is set), pfFinished (the final point is reached) or pfTunnel.
int32_t AdvanceStepTarget(PathData* pBlock, const Tamb::Point& pos);
// True when the step target was bent or a detour point put before it.
bool AvoidCollisions(GameObject* pUnit, PathData* pBlock, const Tamb::Point& pos);
// Agents the last AvoidCollisions weighed (at most 32).
int32_t GetNearbyAgentCount();
int32_t MoveToStepTarget(GameObject* pUnit, PathData* pBlock, const Tamb::Point& target, const Tamb::Point& pos);

// The unit's clock: the session's real time with gofRealTimeAnim, else game time.
int32_t UnitClock(GameObject* pUnit);
// The integer 2D distance (the shifted 64-bit square root).
int64_t PathDist2D(const Tamb::Point& a, const Tamb::Point& b);
// a * b / c in 64 bits, clamped into int32; c = 0 gives 0.
int32_t MulDivClamp(int64_t a, int64_t b, int64_t c);
// The move animation's duration for the speed rules: the state's duration when the state is
// above 0 and the unit has an entity, else 1000.
int32_t MoveAnimDuration(GameObject* pUnit, int32_t nState);

} // namespace Kesh
