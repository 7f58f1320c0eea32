// Where an object stands for the collision queries, at its own clock: position, orientation
// (an attached object's world axis and angle), its scaled world bounding sphere and its
// surfaces box in its own frame. Shared by the segment, sphere and camera queries.
#pragma once

#include <cstdint>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"

namespace Kesh {

struct GameObject;

struct ObjectFrame
{
    int32_t nTime = 0;
    Tamb::Point pos;
    Tamb::Point axis;
    int32_t nAngle = 0;
    float fSin = 0.0f;
    float fCos = 1.0f;
};

// Position and orientation at the object's clock; an attached object without a locked
// orientation brings its attach transform up to date first.
ObjectFrame GetObjectFrame(GameObject* o);
// The state's bounding sphere in the world, its radius times the world scale (an attached
// object's cached one); without an entity the visual position and 0.
void GetObjectWorldBSphere(GameObject* o, int32_t nTime, Tamb::Point& centre, int32_t& nRadius);
// The surfaces box of the state in the object's frame, mirrored in y and scaled by the object's
// own scale; empty with efRoad or without an entity. With bStateBoxFallback a state without
// surfaces gives its bounding box instead.
Tamb::Box GetObjectSurfacesBox(GameObject* o, int32_t nState, bool bStateBoxFallback);
// A box in the object's frame mirrored in y for a mirrored object, then scaled by the percent.
void MirrorAndScaleBox(GameObject* o, int32_t nScale, Tamb::Box& b);
// min - d and max + d (heights only where both are valid).
void GrowBoxBy(Tamb::Box& box, const Tamb::Point& d);
// The state's bounding box in the object's frame, mirrored and scaled.
Tamb::Box ScaledStateBox(GameObject* o, int32_t nState);
// A point's coordinates as floats (an invalid height as its number).
inline Vec3 ToVec3(const Tamb::Point& p) { return Vec3{float(p.x), float(p.y), float(p.z)}; }
// Integer root of a 64-bit square: shifted two bits at a time until it fits 32 bits.
int64_t ShiftedSqrt(uint64_t n);

} // namespace Kesh
