// Destination locks: "Destlock" objects that reserve the end points of unit paths, the tests
// searches make against them and against resting units, and the set of units following a
// searched path (told to search again when passability changes under their path).
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

namespace Kesh {

struct GameObject;
struct PathData;

// Movement flags of a path block's status word.
inline constexpr uint32_t pfmDestlock = 0x1000000;
inline constexpr uint32_t pfmDestlockSmart = 0x2000000;

// True when the mover may end its path at the point. Also called from the path task's worker.
bool IsDestlockFree(const Tamb::Point& point, GameObject* pMover);
bool TestDestlock(const Tamb::Point& point, int32_t nRadius, GameObject* pMover, GameObject* pOwnLock,
                  bool bDisplace);
GameObject* PlaceDestlock(const Tamb::Point& point, int32_t nRadius);
void UpdateDestlock(GameObject* pUnit, PathData* pBlock);
void RegisterDestlocker(GameObject* pUnit, PathData* pBlock);
void UnregisterDestlocker(GameObject* pUnit, PathData* pBlock);
bool RekeyPathFollower(GameObject* pOld, PathData* pBlock, GameObject* pNew);
bool PathCrossesBox(PathData* pBlock, const Tamb::Box& box);
void InvalidatePathsInBox(const Tamb::Box& box);
void ClearDestlocks();
bool IsPathFollower(GameObject* pUnit);

} // namespace Kesh
