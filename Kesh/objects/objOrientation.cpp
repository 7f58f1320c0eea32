// Object orientation (an axis of length 4096 and an angle about it, both interpolated like the
// position), the model-to-world transform and the scale.
#include <algorithm>
#include <cmath>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathRotation.h"
#include "objects/objEntityLink.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objMotion.h"
#include "objects/objWorld.h"
#include "script/luaThreads.h"

namespace Kesh {

using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// The vertical axis at the fixed length of 4096 that stands for 1.
const Point kUp(0, 0, 4096);

// The time since nStart, held between 0 and d. With start 100 and duration 50, time 90 gives 0,
// 130 gives 30 and 400 gives 50. The wrapping subtraction keeps this right when the clock
// overflows between the two times.
int64_t Elapsed(int32_t t, int32_t nStart, int32_t d)
{
    return std::min<int64_t>(std::max<int64_t>(Tamb::WrapSub(t, nStart), 0), std::max(d, 0));
}

} // namespace

// Turns the shorter way round from the start angle to m_nAngle. In degrees, 350 to 10 has a
// difference of -340, which becomes +20, so halfway the result is 360 % 360 = 0. The result may be
// negative: 10 to 350 ends at -10, the same direction as 350.
int32_t GameObject::GetLocalAngleAt(int32_t t)
{
    ExData* x = GetExData();
    if (!x || x->m_nDurations[ExData::kAngle] == 0)
        return m_nAngle;
    const int32_t d = x->m_nDurations[ExData::kAngle];
    int32_t delta = (m_nAngle - x->m_nAngleStart) % Tamb::nFullTurn;
    if (delta < -Tamb::nHalfTurn)
        delta += Tamb::nFullTurn;
    else if (delta > Tamb::nHalfTurn)
        delta -= Tamb::nFullTurn;
    const int64_t e = Elapsed(t, x->m_nStartTimes[ExData::kAngle], d);
    return int32_t((x->m_nAngleStart + (d > 0 ? e * delta / d : 0)) % Tamb::nFullTurn);
}

Point GameObject::GetLocalAxisAt(int32_t t)
{
    ExData* x = GetExData();
    if (!x || x->m_nDurations[ExData::kAxis] == 0)
        return GetAxis();
    const int32_t d = x->m_nDurations[ExData::kAxis];
    const int64_t e = Elapsed(t, x->m_nStartTimes[ExData::kAxis], d);
    const Point start(x->m_nAxisStart[0], x->m_nAxisStart[1], x->m_nAxisStart[2]);
    // The progress is passed as a fraction of 4096: 250 of 1000 gives 1024, a quarter of the way.
    return SlerpDirection(start, GetAxis(), d > 0 ? int32_t(e * 4096 / d) : 4096);
}

void GameObject::SetAngle(int32_t nAngle, int32_t nTime, int32_t nDuration)
{
    const int32_t a = Tamb::ReduceAngle(nAngle);
    const int32_t d = std::max(0, nDuration);
    ExData* x = GetExData();
    // An equal target may be skipped only when no turn is running; otherwise the call still has to
    // replace the running start time and duration.
    if (a == m_nAngle && (!x || x->m_nDurations[ExData::kAngle] == 0))
        return;
    DeferInvalidateScope defer;
    IObjectServices& services = GetObjectServices();
    if (x) {
        services.InvalidateSurfaces(this, -1, nullptr, 0);
        // The new turn starts from the orientation at nTime. This has to be read before m_nAngle,
        // the start time and the duration are overwritten below, because GetLocalAngleAt computes
        // from them.
        if (d > 0) {
            // This pointer hides the reduced angle of the same name, which is used again after the
            // block.
            AttachData* a = GetAttachData();
            if (a && a->m_pParent && (m_uEnumFlags & efRoot) && !(m_uGameFlags & gofLockedOrientation)) {
                UpdateAttachTransform(nTime, false);
                x->m_nAngleStart = a->m_nAngle;
            } else {
                x->m_nAngleStart = int16_t(GetLocalAngleAt(nTime));
            }
        }
    }
    m_nAngle = int16_t(a);
    SetHierarchyGameFlags(gofDirtyPlacement);
    // Without ExData there is nowhere to keep a turn, so the new angle applies at once whatever
    // nDuration says.
    if (x) {
        x->m_nStartTimes[ExData::kAngle] = nTime;
        x->m_nDurations[ExData::kAngle] = d;
    }
    // Comes after the new times are stored, as the end time is worked out anew here.
    UpdateInterpolatingFlag(GetInterpolationEndTime() != 0);
    UpdateAttachTransform(GetTime(), true);
    MoveAttachedChildren(nTime, GetPos(), GetWorldAngle(), GetWorldAxis());
    services.InvalidateSurfaces(this, -1, nullptr, 0);
}

// u is normalized in place, so the caller's point is changed to the axis that was set.
void GameObject::SetAxis(Point& u, int32_t nTime, int32_t nDuration)
{
    const int32_t d = std::max(0, nDuration);
    ExData* x = GetExData();
    if (x && x->m_nDurations[ExData::kAxis] == 0 && u == GetAxis())
        return;
    DeferInvalidateScope defer;
    IObjectServices& services = GetObjectServices();
    services.InvalidateSurfaces(this, -1, nullptr, 0);
    // A zero vector has no direction to normalize and becomes the vertical axis; one that is
    // already vertical at full length needs no work.
    if (u.x == 0 && u.y == 0 && (u.z == 0 || u.z == 4096))
        u = kUp;
    else if (u.z == nInvalidZ)
        Point::Normalize2D(u, u.x, u.y);
    else
        Point::Normalize(u, u.x, u.y, u.z);
    if (d > 0 && x) {
        // An attached object without a locked orientation starts from its world axis, and the
        // comma expression brings the attach transform up to nTime before that axis is read.
        // Others start from their own interpolated axis. Either way the read must precede the
        // writes to m_nAxis.
        const Point start = IsAttached() && !(m_uGameFlags & gofLockedOrientation)
                                ? (UpdateAttachTransform(nTime, false), GetWorldAxis())
                                : GetLocalAxisAt(nTime);
        x->m_nAxisStart[0] = int16_t(start.x);
        x->m_nAxisStart[1] = int16_t(start.y);
        x->m_nAxisStart[2] = int16_t(start.z);
    }
    m_nAxis[0] = int16_t(u.x);
    m_nAxis[1] = int16_t(u.y);
    m_nAxis[2] = int16_t(u.z);
    if (x) {
        x->m_nStartTimes[ExData::kAxis] = nTime;
        x->m_nDurations[ExData::kAxis] = d;
    }
    UpdateInterpolatingFlag(GetInterpolationEndTime() != 0);
    MoveAttachedChildren(nTime, GetPos(), GetWorldAngle(), GetWorldAxis());
    services.InvalidateSurfaces(this, -1, nullptr, 0);
}

// An axis and angle describe the same rotation as both negated. If the new axis points away from
// the current one, the negated pair is used so that the axis swings by at most a right angle. From
// (0, 0, 4096), a target of (0, 0, -4096) with angle 30 becomes (0, 0, 4096) with -30, and the
// axis stays still. An instant change has no path to shorten.
void GameObject::SetAxisAngle(Point& u, int32_t nAngle, int32_t nTime, int32_t nDuration)
{
    if (nDuration > 0 && Point::Dot(u, GetLocalAxisAt(nTime)) < 0) {
        u.x = Tamb::WrapSub(0, u.x);
        u.y = Tamb::WrapSub(0, u.y);
        // The marker for an unknown height must survive, so it is not negated.
        if (u.z != nInvalidZ)
            u.z = Tamb::WrapSub(0, u.z);
        nAngle = Tamb::WrapSub(0, nAngle);
    }
    SetAxis(u, nTime, nDuration);
    SetAngle(nAngle, nTime, nDuration);
}

Tamb::Quaternion GameObject::GetQuaternion()
{
    // A zero angle turns nothing whatever the axis is, so the conversion is skipped.
    if (GetWorldAngle() == 0)
        return Tamb::Quaternion();
    return QuaternionFromAxisAngle(GetWorldAxis(), GetWorldAngle());
}

void GameObject::SetQuaternion(const Tamb::Quaternion& q, int32_t nTime, int32_t nDuration)
{
    Point u;
    int32_t a = 0;
    QuaternionToAxisAngle(q, u, a);
    SetAxisAngle(u, a, nTime, nDuration);
}

// Turns the object by nAngle about the vertical and then tilts the vertical onto n. A normal
// without any direction leaves the orientation as it is.
void GameObject::SetNormalOrientation(const Point& n, int32_t nAngle, int32_t nDuration)
{
    Point u;
    int32_t a = nAngle;
    // A normal without a height counts as horizontal.
    const int32_t nz = n.z == nInvalidZ ? 0 : n.z;
    if (n.x == 0 && n.y == 0 && n.z != nInvalidZ && nz > 0) {
        u = kUp;
    } else if (n.x == 0 && n.y == 0 && nz == 0) {
        return;
    } else {
        // These values serve a normal pointing straight down. There the general formula would give
        // a zero quaternion, so a half turn about a horizontal axis is chosen instead.
        float v = 0.0f, ux = 0.0f, ty = 1.0f;
        if (n.x != 0 || n.y != 0) {
            const int64_t L2 = int64_t(n.x) * n.x + int64_t(n.y) * n.y + int64_t(nz) * nz;
            const float c = 1.0f / std::sqrt(float(L2));
            v = float(nz) * c + 1.0f;
            ux = float(n.x) * c;
            ty = float(n.y) * c;
        }
        float m = 1.0f, l = 0.0f;
        // Adding a half turn before halving shifts the half angle by a right angle, so m becomes
        // its cosine and l its negated sine. Angle 0 gives the preset 1 and 0.
        if (nAngle != 0)
            Tamb::SinCosF((nAngle + Tamb::nHalfTurn) / 2, m, l);
        Tamb::Quaternion q;
        // The product of tilt and turn written out, with all four signs reversed, which is still
        // the same rotation. It is not of unit length until normalized below.
        q.w = -m * v;
        q.x = m * ty + l * ux;
        q.y = l * ty - m * ux;
        q.z = l * v;
        QuaternionNormalize(&q);
        QuaternionToAxisAngle(q, u, a);
        // Of the two equal descriptions, the one whose axis points upward is kept.
        if (u.z != nInvalidZ && u.z < 0) {
            u = Point(-u.x, -u.y, -u.z);
            a = -a;
        }
    }
    SetAxisAngle(u, a, GetGameTime(), nDuration);
}

void GameObject::RotateBy(const Point& v, int32_t nAngle, int32_t nTime, int32_t nDuration)
{
    Point w;
    int32_t g = 0;
    ComposeRotation(GetWorldAngle(), GetWorldAxis(), nAngle, v, w, g);
    SetAxisAngle(w, g, nTime, nDuration);
}

// Stands the object upright with its yaw toward pt, then tilts it about its own sideways axis. The
// yaw is set at once; only the tilt is given nDuration.
void GameObject::FacePoint3D(const Point& pt, int32_t nDuration)
{
    const int32_t t = GetTime();
    const Point c = GetVisualPos(t);
    Point dir = pt - c;
    // Without a height the pitch is 0.
    if (dir.z == nInvalidZ)
        dir.z = 0;
    if (dir == Point(0, 0, 0))
        return;
    dir.SetLen(1000);
    // The yaw is measured from the x axis, so that is the side that ends up facing pt.
    const int32_t yaw = ShortestTurn(Tamb::Atan2(0, 1000), Tamb::Atan2(dir.y, dir.x));
    Point up = kUp;
    SetAxis(up, t, 0);
    SetAngle(Tamb::ReduceAngle(yaw), t, 0);
    // The sine of the pitch, scaled to 4096: a height of 500 in the length of 1000 gives 2048,
    // which is 30 degrees. Rounding may reach the limits, where the right angle is used directly.
    const int32_t s = int32_t(int64_t(dir.z) * 4096 / 1000);
    const int32_t pitch = s >= 4096 ? Tamb::nRightAngle : s <= -4096 ? -Tamb::nRightAngle : Tamb::Asin(s);
    // Needs the upright pose set above, as it takes the local y direction through the current
    // orientation. Subtracting c leaves a pure direction.
    const Point side = LocalToWorld(Point(0, 1000, 0), t) - c;
    RotateBy(side, Tamb::ReduceAngle(-pitch), t, nDuration);
}

Point GameObject::LocalToWorld(const Point& L, int32_t t)
{
    if (!IsPlaced())
        return ptInvalidPos;
    int32_t nAngle;
    Point axis;
    int64_t s = m_nScale;
    bool bMirror;
    if (GetExData()) {
        GetVisualOrientationAt(t, axis, nAngle);
        bMirror = IsMirrored();
    } else {
        nAngle = m_nAngle;
        axis = GetAxis();
        bMirror = (m_uGameFlags & gofMirrored) != 0;
    }
    // Scale and mirroring act in model space, before the rotation. The products are 64-bit and the
    // division drops fractions: 150 at scale 50 gives 75.
    const int64_t ly = bMirror ? -int64_t(L.y) : L.y;
    const int64_t lz = L.z == nInvalidZ ? 0 : L.z;
    const Point q(int32_t(L.x * s / 100), int32_t(ly * s / 100), int32_t(lz * s / 100));
    float fs, fc;
    Tamb::SinCosF(nAngle, fs, fc);
    const Point r = RotateAroundAxis(q, axis, fs, fc);
    const Point v = GetVisualPos(GetTime());
    // An unknown object height stays unknown in the result, while x and y are still computed.
    return Point(Tamb::WrapAdd(v.x, r.x), Tamb::WrapAdd(v.y, r.y), v.z == nInvalidZ ? nInvalidZ : Tamb::WrapAdd(v.z, r.z));
}

Tamb::Box GameObject::TransformBoxToWorld(const Tamb::Box& b)
{
    if (!IsPlaced())
        return Tamb::Box(ptInvalidPos, ptInvalidPos);
    const int32_t t = GetTime();
    Point lo, hi;
    // The bits of i choose the corner: 5 takes max x, min y and max z. All eight are needed, as
    // after a rotation any of them can be the extreme one. The result is aligned to the world axes
    // and encloses the turned box.
    for (int i = 0; i < 8; ++i) {
        const Point c((i & 1) ? b.max.x : b.min.x, (i & 2) ? b.max.y : b.min.y, (i & 4) ? b.max.z : b.min.z);
        const Point w = LocalToWorld(c, t);
        lo = i == 0 ? w : Point(std::min(lo.x, w.x), std::min(lo.y, w.y), std::min(lo.z, w.z));
        hi = i == 0 ? w : Point(std::max(hi.x, w.x), std::max(hi.y, w.y), std::max(hi.z, w.z));
    }
    return Tamb::Box(lo, hi);
}

// Hands out the object's own transform, not a copy; null without attach data.
AttachTransform* GameObject::GetAttachOffset()
{
    AttachData* a = GetAttachData();
    return a ? a->m_pTransform : nullptr;
}

void GameObject::SetScale(int32_t nPercent)
{
    if (nPercent == int32_t(m_nScale))
        return;
    DeferInvalidateScope defer;
    IObjectServices& services = GetObjectServices();
    services.InvalidateSurfaces(this, -1, nullptr, 0);
    SetHierarchyGameFlags(gofDirtyPlacement);
    m_nScale = uint16_t(nPercent);
    if (m_uEnumFlags & efHasBillboard)
        if (CMap* pMap = GetCurrentMap())
            pMap->AddBillboardDirtyPoint(GetPos());
    UpdateAttachScale();
    services.InvalidateSurfaces(this, -1, nullptr, 0);
    UpdateFadeDistances();
    // The step length depends on the scale, so a moving object gets its length and speed worked
    // out again, after waiting for its path.
    PathData* pPath = GetPathData();
    if (pPath && pPath->m_nMoveState > 0) {
        services.WaitForObjectPath(this);
        const int32_t nState = pPath->m_nMoveState;
        pPath->m_nStepLength = int32_t(GetStepVector(nState, 0, 0, -1, 100).Len());
        const int32_t nDuration = m_pEntity ? GetEntityLink()->GetStateDuration(m_pEntity, nState) : 0;
        // A step of 200 with m_uMoveSpeed 1000 and a state lasting 500 gives a speed of 400.
        // Without an entity or a duration the speed is 0.
        pPath->m_nSpeed = nDuration > 0
                              ? int32_t(uint32_t(pPath->m_nStepLength) * pPath->m_uMoveSpeed / uint32_t(nDuration))
                              : 0;
        pPath->m_uStatus.fetch_or(0x800, std::memory_order_relaxed);
    }
}

} // namespace Kesh
