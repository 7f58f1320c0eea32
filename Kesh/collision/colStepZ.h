// Ground heights of walking units: the walkable height smoothed over the 50-unit pass cells,
// and the step height of a unit of a radius, which looks ahead on all four sides and stops at
// impassable cells. Plain functions on the current realm; game thread.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

namespace Kesh {

int32_t InterpolateWalkableZ(const Tamb::Point& p);
// May move the point onto passable ground within 100 units.
int32_t ComputeStepZ(Tamb::Point& p, int32_t nRadius, int32_t nTolerance);

} // namespace Kesh
