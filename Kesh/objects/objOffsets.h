// Offsets of spots and attachments in world space: turned about an axis, and added to a point
// with the height only where both heights are known.
#pragma once

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathRotation.h"

namespace Kesh {

inline Tamb::Point RotateOffset(const Tamb::Point& p, const Tamb::Point& axis, int32_t nAngle)
{
    if (nAngle == 0)
        return p;
    float s, c;
    Tamb::SinCosF(nAngle, s, c);
    return RotateAroundAxis(p, axis, s, c);
}

inline Tamb::Point AddOffset(const Tamb::Point& q, const Tamb::Point& r)
{
    return Tamb::Point(Tamb::WrapAdd(q.x, r.x), Tamb::WrapAdd(q.y, r.y),
                       q.z == Tamb::nInvalidZ || r.z == Tamb::nInvalidZ ? q.z : Tamb::WrapAdd(q.z, r.z));
}

} // namespace Kesh
