// Points as log and report text.
#pragma once

#include <string>

#include "math/mathPoint.h"

namespace Tamb {

// "(x, y)" for a point without height, else "(x, y, z)".
std::string FormatPoint(const Point& p);

} // namespace Tamb
