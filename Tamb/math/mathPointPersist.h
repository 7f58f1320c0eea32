// Points through persist streams: x, y and z as int32 each.
#pragma once

#include <vector>

#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathPoint.h"

namespace Tamb {

ErrorText PersistPoint(IPersistStream* pStream, Point& pt);
// u32 count, then the points.
ErrorText PersistPointList(IPersistStream* pStream, std::vector<Point>& points);

} // namespace Tamb
