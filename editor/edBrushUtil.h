// Small box and point helpers the terrain brushes share (called qualified, bu:: or brush::, so
// they never meet a file's own helpers of the same name in a unity batch).
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "Kesh/terrain/geTerrain.h"
#include "Tamb/math/mathPoint.h"

namespace EDIT::bu {

inline bool HasX(const Tamb::Point& p) { return p.x != Tamb::nInvalidZ; }

// Saturated to the range points use.
inline int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX - 1)); }

inline Tamb::Box SquareAround(const Tamb::Point& p, int64_t r)
{
    return Tamb::Box(Tamb::Point(Sat(p.x - r), Sat(p.y - r)), Tamb::Point(Sat(p.x + r), Sat(p.y + r)));
}

// The part of a box on the map: the realm's refreshes take map boxes.
inline Tamb::Box OnMap(const Tamb::Box& b, const Kesh::Terrain& t)
{
    return Tamb::Box(Tamb::Point(std::clamp(b.min.x, 0, t.GetMapWidth()), std::clamp(b.min.y, 0, t.GetMapHeight())),
                     Tamb::Point(std::clamp(b.max.x, 0, t.GetMapWidth()), std::clamp(b.max.y, 0, t.GetMapHeight())));
}

// Min of the minima, max of the maxima; an empty box adds nothing.
inline void Unite(Tamb::Box& box, const Tamb::Box& add)
{
    if (add.IsEmpty())
        return;
    if (box.IsEmpty())
    {
        box = add;
        return;
    }
    box.min.x = std::min(box.min.x, add.min.x);
    box.min.y = std::min(box.min.y, add.min.y);
    box.max.x = std::max(box.max.x, add.max.x);
    box.max.y = std::max(box.max.y, add.max.y);
}

} // namespace EDIT::bu

namespace EDIT::brush {

// The heights a brush writes stop here, not at 65535.
inline constexpr float fHeightCap = 64999.0f;

inline bool ValidX(const Tamb::Point& p) { return p.x != Tamb::nInvalidZ; }

inline int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX - 1)); }

// The 2D box of half-side r around p, held in range.
inline Tamb::Box Square(const Tamb::Point& p, int64_t r)
{
    return Tamb::Box(Tamb::Point(Clamp32(int64_t(p.x) - r), Clamp32(int64_t(p.y) - r)),
                     Tamb::Point(Clamp32(int64_t(p.x) + r), Clamp32(int64_t(p.y) + r)));
}

// The part of a box on the map: the realm's refreshes take map boxes.
inline Tamb::Box OnMap(const Tamb::Box& b, const Kesh::Terrain& t)
{
    return Tamb::Box(Tamb::Point(std::clamp(b.min.x, 0, t.GetMapWidth()), std::clamp(b.min.y, 0, t.GetMapHeight())),
                     Tamb::Point(std::clamp(b.max.x, 0, t.GetMapWidth()), std::clamp(b.max.y, 0, t.GetMapHeight())));
}

// A float height to a sample: truncated, capped, NaN and negatives 0.
inline uint16_t ToSample(float f)
{
    return !(f > 0.0f) ? 0 : f >= fHeightCap ? uint16_t(fHeightCap) : uint16_t(int32_t(f));
}

} // namespace EDIT::brush
