/*
 * Sends points through the stream one field at a time, using the same calls for saving and
 * loading, and returns the first error text met.
 */
#include "math/mathPointPersist.h"

namespace Tamb {

ErrorText PersistPoint(IPersistStream* s, Point& pt)
{
    if (ErrorText err = s->PersistInt32(&pt.x))
        return err;
    if (ErrorText err = s->PersistInt32(&pt.y))
        return err;
    return s->PersistInt32(&pt.z);
}

ErrorText PersistPointList(IPersistStream* s, std::vector<Point>& points)
{
    uint32_t n = uint32_t(points.size());
    if (ErrorText err = s->PersistUInt32(&n))
        return err;
    if (s->IsWriting())
    {
        for (Point& pt : points)
            if (ErrorText err = PersistPoint(s, pt))
                return err;
        return nullptr;
    }
    points.clear();
    // Tested before reserve, so that a damaged count fails here instead of asking for a huge
    // allocation. 12 is three int32 fields.
    if (ErrorText err = s->CheckReadable(uint64_t(n) * 12))
        return err;
    points.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        Point pt;
        if (ErrorText err = PersistPoint(s, pt))
            return err;
        points.push_back(pt);
    }
    return nullptr;
}

} // namespace Tamb
