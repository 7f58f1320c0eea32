// The invalid height, short enough for the point tables of the math tests.
#pragma once

#include "Tamb/math/mathPoint.h"

inline constexpr int32_t I = Tamb::nInvalidZ;
