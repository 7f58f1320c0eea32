/*
 * Prints points through a stack buffer; three int32 values take at most 39 characters, so 48 bytes
 * suffice.
 */
#include "math/mathPointText.h"

#include <cstdio>

namespace Tamb {

std::string FormatPoint(const Point& p)
{
    char sz[48];
    if (p.Is3D())
        std::snprintf(sz, sizeof(sz), "(%d, %d, %d)", p.x, p.y, p.z);
    else
        std::snprintf(sz, sizeof(sz), "(%d, %d)", p.x, p.y);
    return sz;
}

} // namespace Tamb
