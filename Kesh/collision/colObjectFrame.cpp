/*
 * Gathers an object's placement at one moment and its bounds, either in the world or in its own
 * frame. Axis and angle depend on whether the object has an attach parent, while the position is
 * read the same way in both cases. Both box getters start from entity data and finish in
 * MirrorAndScaleBox, so their results share one convention.
 */
#include "collision/colObjectFrame.h"

#include "Tamb/math/mathFixed.h"
#include "entities/entEntity.h"
#include "objects/objGameObject.h"

namespace Kesh {

using Tamb::Box;
using Tamb::Point;

ObjectFrame GetObjectFrame(GameObject* o)
{
    ObjectFrame f;
    f.nTime = o->GetTime();
    AttachData* a = o->GetAttachData();
    if (a && a->m_pParent)
    {
        f.axis = Point(a->m_nAxis[0], a->m_nAxis[1], a->m_nAxis[2]);
        if (!(o->m_uGameFlags & gofLockedOrientation))
        {
            // The cached angle is read only after this refresh; with a locked orientation the
            // object's own local angle is used instead.
            o->UpdateAttachTransform(f.nTime, false);
            f.nAngle = a->m_nAngle;
        }
        else
            f.nAngle = o->GetLocalAngleAt(f.nTime);
    }
    else
    {
        f.axis = o->GetAxis();
        f.nAngle = o->GetLocalAngleAt(f.nTime);
    }
    f.pos = o->GetVisualPos(f.nTime);
    Tamb::SinCosF(f.nAngle, f.fSin, f.fCos);
    return f;
}

void GetObjectWorldBSphere(GameObject* o, int32_t nTime, Point& centre, int32_t& nRadius)
{
    if (!o->m_pEntity)
    {
        centre = o->GetVisualPos(nTime);
        nRadius = 0;
        return;
    }
    Point c(0, 0, 0);
    int32_t r = 0;
    o->m_pEntity->GetStateBSphere(o->m_nState, c, r);
    centre = o->LocalToWorld(c, nTime);
    AttachData* a = o->GetAttachData();
    const int32_t s = a && a->m_pParent ? a->m_nWorldScale : int32_t(o->m_nScale);
    // The scale is a percentage and the product is 64-bit: radius 250 at scale 120 gives 300.
    nRadius = int32_t(int64_t(r) * s / 100);
}

Box GetObjectSurfacesBox(GameObject* o, int32_t nState, bool bStateBoxFallback)
{
    Box b(Point(0, 0, 0), Point(0, 0, 0));
    if (!o->m_pEntity || (o->m_uEnumFlags & efRoad))
        return b;
    o->m_pEntity->CollectSurfacePoints(nState, b, 0xFFFFFFFFu);
    if (b.IsEmpty() && bStateBoxFallback)
        o->m_pEntity->GetStateBBox(nState, b.min, b.max);
    MirrorAndScaleBox(o, o->m_nScale, b);
    return b;
}

void MirrorAndScaleBox(GameObject* o, int32_t nScale, Box& b)
{
    if (o->IsMirrored())
    {
        const int32_t y0 = b.min.y;
        // Negating y swaps the two limits, so -10..40 becomes -40..10 and min stays below max.
        b.min.y = Tamb::WrapSub(0, b.max.y);
        b.max.y = Tamb::WrapSub(0, y0);
    }
    const int64_t s = nScale;
    auto Scale = [s](int32_t& v) { v = int32_t(int64_t(v) * s / 100); };
    Scale(b.min.x), Scale(b.min.y), Scale(b.max.x), Scale(b.max.y);
    // The invalid-height marker must survive unscaled, or later Is3D tests would take it for a
    // real height.
    if (b.min.z != Tamb::nInvalidZ)
        Scale(b.min.z);
    if (b.max.z != Tamb::nInvalidZ)
        Scale(b.max.z);
}

void GrowBoxBy(Box& box, const Point& d)
{
    box.min.x = Tamb::WrapSub(box.min.x, d.x), box.min.y = Tamb::WrapSub(box.min.y, d.y);
    box.max.x = Tamb::WrapAdd(box.max.x, d.x), box.max.y = Tamb::WrapAdd(box.max.y, d.y);
    if (d.Is3D() && box.Is3D())
        box.min.z = Tamb::WrapSub(box.min.z, d.z), box.max.z = Tamb::WrapAdd(box.max.z, d.z);
}

Box ScaledStateBox(GameObject* o, int32_t nState)
{
    Box b(Point(0, 0, 0), Point(0, 0, 0));
    if (o->m_pEntity)
        o->m_pEntity->GetStateBBox(nState, b.min, b.max);
    MirrorAndScaleBox(o, o->m_nScale, b);
    return b;
}

int64_t ShiftedSqrt(uint64_t n)
{
    int k = 0;
    // Dropping two bits halves the root, which the final shift by k restores: 2^34 is shifted
    // twice to 2^30, whose root 2^15 becomes 2^17.
    while (n > 0xFFFFFFFFull)
        n >>= 2, ++k;
    return int64_t(Tamb::IntSqrt(uint32_t(n))) << k;
}

} // namespace Kesh
