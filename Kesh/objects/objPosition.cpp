// Object position: the stored position, the glide from a start to it (linear, accelerated,
// thrown under gravity or following the root motion of the walk animation), ground heights for
// objects without a z, and the velocity of a glide. Integer arithmetic, products wide enough
// never to overflow; the few single-precision terms are compiled without contraction so that
// every build computes the same units.
#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "Tamb/math/mathFixed.h"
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


// Gravity arc ((d - e) * g) * e / 2000000 and the other three-factor products: up to 95 bits.
int64_t MulMulDiv(int64_t a, int64_t b, int64_t c, int64_t d)
{
    // Multiplies everything before the one division, so only a single truncation toward zero takes
    // place. d must not be 0.
    return int64_t(__int128(a) * b * c / d);
}

// a + b cut to 32 bits as the stored coordinates are.
int32_t To32(int64_t v)
{
    return int32_t(uint32_t(uint64_t(v)));
}

bool IsTimeBefore(int32_t nNow, int64_t nEnd)
{
    return int64_t(nNow) < nEnd;
}

} // namespace

uint64_t IntSqrt128(unsigned __int128 s)
{
    // Each shift by two bits halves the root, and the k halvings are undone at the end, so the
    // result is a multiple of 2^k. For s = 2^34, two shifts leave 2^30, whose root 2^15 becomes
    // 2^17.
    unsigned k = 0;
    while (s >> 32) {
        s >>= 2;
        ++k;
    }
    return uint64_t(Tamb::IntSqrt(uint32_t(s))) << k;
}

uint64_t IntLength(int64_t dx, int64_t dy, int64_t dz)
{
    // A square of a 64-bit value is at most 2^126, so the sum of three still fits the unsigned 128
    // bits.
    return IntSqrt128((unsigned __int128)(__int128(dx) * dx) + (unsigned __int128)(__int128(dy) * dy) +
                      (unsigned __int128)(__int128(dz) * dz));
}

int32_t Atan2Wide(int64_t y, int64_t x)
{
    // Halving both together keeps the direction. The lower bound is -INT32_MAX, so INT32_MIN is
    // halved as well.
    while (y > INT32_MAX || y < -INT32_MAX || x > INT32_MAX || x < -INT32_MAX) {
        y /= 2;
        x /= 2;
    }
    return Tamb::Atan2(int32_t(y), int32_t(x));
}

int32_t ShortestTurn(int32_t a, int32_t b)
{
    // d2 is the same turn taken the other way round. From ten units below a full turn N to 10, d
    // is 20 - N and d2 is 20, so 20 wins. An exact half turn resolves to the positive one. Both
    // angles should lie within one turn of each other.
    const int32_t d = b - a;
    const int32_t d2 = a > b ? d + Tamb::nFullTurn : d - Tamb::nFullTurn;
    const int32_t ad = std::abs(d), ad2 = std::abs(d2);
    if (ad != ad2)
        return ad < ad2 ? d : d2;
    return std::max(d, d2);
}

int32_t GameObject::GetTime() const
{
    // Glide start times are compared with this clock, so they have to be given in the same one.
    if (m_uGameFlags & gofRealTimeAnim)
    {
        const int32_t* pAnimTime = GetSessionAnimTime();
        return pAnimTime ? *pAnimTime : 0;
    }
    return GetGameTime();
}

bool GameObject::IsMirrored()
{
    if (m_uGameFlags & gofMirrored)
        return true;
    if (m_uEnumFlags & efRoot)
        return false;
    // Only the direct parent's flag is looked at, not those of objects further up.
    GameObject* pParent = GetParent();
    return pParent && (pParent->m_uGameFlags & gofMirrored);
}

// The sources are tried in order, the object's own flags before the walkable grid. Without a realm
// the height is unknown and comes back as nInvalidZ, which callers must allow for; without a grid
// it is 0.
int32_t GameObject::GetGroundZ(const Point& p) const
{
    if (!GetObjectWorld().bRealm)
        return nInvalidZ;
    IObjectServices& s = GetObjectServices();
    if ((m_uClassFlags & cfBakeInGrass) || (m_uGameFlags & gofOnSurface))
        return s.InterpolateHeightMap(p);
    if (m_uGameFlags & gofGroundIsStepHeight)
        return s.ComputeStepZ(p, 0, 50);
    if (s.HasWalkableGrid())
        return s.GetWalkableZ(p);
    return 0;
}

// Frame-building threads read positions too: the cache is the one field a read writes, and
// every reader writes the same value.
int32_t GameObject::GetCachedZ()
{
    std::atomic_ref<int32_t> cached(m_nCachedGroundZ);
    int32_t z = cached.load(std::memory_order_relaxed);
    if (z != nInvalidZ)
        return z;
    z = std::atomic_ref<int32_t>(m_nPos[2]).load(std::memory_order_relaxed); // builders read it beside moves
    if (z == nInvalidZ)
        z = GetGroundZ(GetPos());
    // An unknown ground height is stored as nInvalidZ too, which reads as an empty cache, so the
    // next call looks it up again.
    cached.store(z, std::memory_order_relaxed);
    return z;
}

void GameObject::ClearCachedZ()
{
    std::atomic_ref<int32_t>(m_nCachedGroundZ).store(nInvalidZ, std::memory_order_relaxed);
}

Point GameObject::GetVisualPos(int32_t t, bool bExtrapolate)
{
    const Point p = GetPos();
    if (p.x == INT32_MIN || p.y == INT32_MIN || p.z == INT32_MIN)
        return p;
    if (GetParent())
        return GetAttachedVisualPos(t, bExtrapolate);
    ExData* x = GetExData();
    // Nothing is gliding. Equal start and end count as rest only without gravity, since a throw
    // straight up lands where it began.
    if (!x || x->m_nDurations[ExData::kPos] == 0 || (p == x->m_PosStart && x->m_nGravity == 0))
        return Point(p.x, p.y, GetCachedZ());
    const int64_t d = x->m_nDurations[ExData::kPos];
    // e is the time since the start. Clamped, it shows the start before the glide begins and the
    // end after it is over; with bExtrapolate it may be negative or beyond d.
    int64_t e = Tamb::WrapSub(t, x->m_nStartTimes[ExData::kPos]);
    if (!bExtrapolate)
        e = std::clamp<int64_t>(e, 0, d);
    if (e == d)
        return Point(p.x, p.y, GetCachedZ());
    const Point s = x->m_PosStart;
    const int64_t dx = int64_t(p.x) - s.x, dy = int64_t(p.y) - s.y;
    const int64_t zt = p.z != nInvalidZ ? p.z : GetGroundZ(p);
    const int64_t zs = s.z != nInvalidZ ? s.z : GetGroundZ(s);
    // With no height at either end the object follows the ground under each point on the way, not
    // a straight line between the end heights.
    const bool bFlat = p.z == nInvalidZ && s.z == nInvalidZ;
    int64_t X, Y, Z;

    IEntityLink* pLink = GetEntityLink();
    if (m_pEntity && x->m_nGravity == 0 && pLink->GetStateStepType(m_pEntity, m_nState) == 2) {
        // The root motion of the animation, stretched onto the real move.
        const int64_t nSpeed = int64_t(GetAnimSpeed(0)) * GetAnimSpeedModifier() / 1000;
        // full is the animation's displacement over the whole move, part the one up to now. Both
        // begin at the phase SetPos recorded, so they lie on the same stretch of animation.
        const Point full = GetStepVector(m_nState, 0, x->m_nPhaseAtMoveStart, To32(nSpeed * d / 1000), 100);
        const Point part = GetStepVector(m_nState, 0, x->m_nPhaseAtMoveStart, To32(nSpeed * e / 1000), 100);
        const int64_t L = int64_t(IntLength(dx, dy, 0));
        const int64_t F = int64_t(IntLength(full.x, full.y, 0));
        // An animation that hardly moves gives no usable direction, and F may be 0, so the move is
        // linear instead.
        if (F < 10) {
            X = s.x + dx * e / d;
            Y = s.y + dy * e / d;
        } else {
            // Scales the animation's step to the real length: with L = 300 and F = 150, a part.x
            // of 40 becomes 80.
            const int32_t qx = To32(int64_t(__int128(part.x) * L / F));
            const int32_t qy = To32(int64_t(__int128(part.y) * L / F));
            Point off(0, 0, 0);
            if (qx != 0 || qy != 0) {
                // Turns the step from the heading of the whole animation to the heading of the
                // real move, so that its sideways sway is kept.
                const int32_t r = ShortestTurn(Tamb::Atan2(full.y, full.x), Atan2Wide(dy, dx));
                off = r ? RotatePoint2D(Point(qx, qy, 0), r) : Point(qx, qy, 0);
            }
            X = int64_t(s.x) + off.x;
            Y = int64_t(s.y) + off.y;
        }
        if (full.z == 0) {
            Z = zs + (zt - zs) * e / d;
        } else {
            // With both heights known, the animation's climb is stretched to the real difference;
            // otherwise its own climb is used as it is. At the end part equals full, which gives
            // zs + h.
            const int64_t h = (p.z != nInvalidZ && s.z != nInvalidZ) ? int64_t(p.z) - s.z : full.z;
            Z = zs + int64_t(part.z) * h / full.z;
        }
        if (bFlat)
            Z = GetGroundZ(Point(To32(X), To32(Y)));
        return Point(To32(X), To32(Y), To32(Z));
    }

    // From 100 to 400 over 1000 ms, 250 ms in gives 100 + 300 * 250 / 1000 = 175.
    X = s.x + dx * e / d;
    Y = s.y + dy * e / d;
    Z = zs + (zt - zs) * e / d;
    const int32_t a = x->m_nAcceleration, D = x->m_nMoveDistance;
    if (e != 0 && a != 0 && D != 0) {
        // (e - d) * e is 0 at both ends, so acceleration bends the timing but never moves the end
        // points. The factor 5e-7 is one half with ms² turned into s². With a = 100, D = 1000, dx
        // = 1000 and d = 1000, at e = 500 the term is -12.5, so the object is 12 units behind the
        // linear 500.
        const float F = float(e - d) * float(e) * 5e-7f * float(a) / float(D);
        X += Tamb::TruncToInt32(float(dx) * F);
        Y += Tamb::TruncToInt32(float(dy) * F);
        if (!bFlat)
            Z += Tamb::TruncToInt32(float(zt - zs) * F);
    }
    // The arc is added to the straight line and vanishes at both ends: g = 981 halfway through
    // 1000 ms adds 500 * 981 * 500 / 2000000 = 122. A thrown object without heights flies between
    // the two ground heights and does not follow the ground.
    if (const int32_t g = x->m_nGravity)
        Z += MulMulDiv(d - e, g, e, 2000000);
    else if (bFlat)
        Z = GetGroundZ(Point(To32(X), To32(Y)));
    return Point(To32(X), To32(Y), To32(Z));
}

// Computes the glide in floats scaled by 0.01, so slow moves are not rounded to whole units. It
// clamps the time and never extrapolates.
void GameObject::GetVisualPosPrecise(int32_t t, float& fx, float& fy, float& fz)
{
    auto Scaled = [&](const Point& v) {
        fx = float(v.x) * 0.01f;
        fy = float(v.y) * 0.01f;
        fz = float(v.z) * 0.01f;
    };
    const Point p = GetPos();
    ExData* x = GetExData();
    if (!x || x->m_nDurations[ExData::kPos] == 0 || (p == x->m_PosStart && x->m_nGravity == 0)) {
        Scaled(Point(p.x, p.y, GetCachedZ()));
        return;
    }
    // Root motion exists only in integer form, so it is taken from GetVisualPos and scaled.
    if (m_pEntity && GetEntityLink()->GetStateStepType(m_pEntity, m_nState) == 2) {
        Scaled(GetVisualPos(t));
        return;
    }
    const int64_t d = x->m_nDurations[ExData::kPos];
    const int64_t e = std::clamp<int64_t>(Tamb::WrapSub(t, x->m_nStartTimes[ExData::kPos]), 0, d);
    if (e == d) {
        Scaled(Point(p.x, p.y, GetCachedZ()));
        return;
    }
    const Point s = x->m_PosStart;
    // The weights of end and start add up to 0.01, so interpolating and scaling are one step: a
    // quarter of the way in, m is 0.0025 and o is 0.0075.
    const float m = float(e) * 0.01f / float(d);
    const float o = 0.01f - m;
    fx = float(s.x) * o + float(p.x) * m;
    fy = float(s.y) * o + float(p.y) * m;
    const int32_t a = x->m_nAcceleration, D = x->m_nMoveDistance, g = x->m_nGravity;
    const bool bAccel = a != 0 && D != 0;
    // Same curve as in GetVisualPos, with the 0.01 scale folded into 5e-9, because dx and dy are
    // still in whole units.
    const float A = bAccel ? float(e - d) * float(e) * 5e-9f * float(a) / float(D) : 0.0f;
    const float dx = float(int64_t(p.x) - s.x), dy = float(int64_t(p.y) - s.y);
    if (p.z == nInvalidZ && s.z == nInvalidZ && g == 0) {
        if (bAccel) {
            fx += dx * A;
            fy += dy * A;
        }
        // The ground lookup takes whole units, so the point is scaled back by 100 first.
        const Point ground(Tamb::TruncToInt32(fx * 100.0f), Tamb::TruncToInt32(fy * 100.0f));
        fz = float(GetGroundZ(ground)) * 0.01f;
        return;
    }
    const int32_t v = GetCachedZ();
    const int32_t w = s.z != nInvalidZ ? s.z : GetGroundZ(s);
    fz = float(w) * o + float(v) * m;
    if (bAccel) {
        fx += dx * A;
        fy += dy * A;
        fz += float(int64_t(v) - w) * A;
    }
    if (g != 0)
        fz += float(d - e) * float(e) * 5e-9f * float(g);
}

void GameObject::SetPos(const Point& p, int32_t nTime, int32_t nDuration)
{
    // A negative duration means an immediate move, and there is no glide to the invalid position.
    int32_t d = std::max(0, nDuration);
    if (p == ptInvalidPos)
        d = 0;
    ExData* x = GetExData();
    // Setting the same position while a glide runs is not skipped: it goes on to end that glide.
    if (p == GetPos() && d == 0 && (!x || x->m_nDurations[ExData::kPos] == 0))
        return;
    DeferInvalidateScope defer;
    IObjectServices& services = GetObjectServices();
    // Issued while the old position is still stored and again at the end with the new one, so both
    // places are covered.
    services.InvalidateSurfaces(this, -1, nullptr, 0);
    if (d > 0 && x) {
        // The new glide starts where the object is seen at nTime, so redirecting a running move
        // causes no jump. This must be read before the start, times and position below are
        // overwritten.
        Point start = GetVisualPos(nTime, false);
        // A target without a height makes the whole glide follow the ground.
        if (p.z == nInvalidZ)
            start.z = nInvalidZ;
        // The distance is only needed as the divisor of the acceleration term. When just one end
        // has a height, the other gets its ground height first, so that the two can be compared.
        if (x->m_nAcceleration != 0) {
            if ((start.z == nInvalidZ) == (p.z == nInvalidZ)) {
                x->m_nMoveDistance = To32(Point::Dist(start, p));
            } else {
                Point a = start, b = p;
                if (a.z == nInvalidZ)
                    a.z = GetGroundZ(a);
                else
                    b.z = GetGroundZ(b);
                const bool b3D = a.z != nInvalidZ && b.z != nInvalidZ;
                x->m_nMoveDistance = To32(int64_t(IntLength(int64_t(b.x) - a.x, int64_t(b.y) - a.y,
                                                            b3D ? int64_t(b.z) - a.z : 0)));
            }
        }
        x->m_PosStart = start;
        x->m_nPhaseAtMoveStart = GetAnimPhase(0);
    }
    // A removed object waiting for collection must not enter a cell again.
    if (CMap* pMap = GetCurrentMap(); pMap && IsAlive())
        pMap->Move(this, p);
    SetPosField(p);
    // Has to follow the new position: cleared earlier, the cache could be refilled by another
    // thread with the old height.
    ClearCachedZ();
    SetGameFlags(gofDirtyPlacement);
    if (x) {
        x->m_nStartTimes[ExData::kPos] = nTime;
        x->m_nDurations[ExData::kPos] = d;
    }
    // Reads the times just stored, so it comes after them. An immediate move keeps the flag while
    // a turn is still running.
    UpdateInterpolatingFlag(GetInterpolationEndTime() != 0);
    MoveAttachedChildren(nTime, p, GetWorldAngle(), GetAxis());
    services.InvalidateSurfaces(this, -1, nullptr, 0);
}

int32_t GameObject::GetInterpolationEndTime()
{
    ExData* x = GetExData();
    if (!x)
        return 0;
    int64_t r = 0;
    if (!(m_uEnumFlags & efRoot))
        if (GameObject* pParent = GetParent())
            r = pParent->GetInterpolationEndTime();
    const int32_t nNow = GetTime();
    if (x->m_nDurations[ExData::kPos] > 0) {
        // Added in 64 bits, since a late start plus a long duration can exceed 32.
        const int64_t end = int64_t(x->m_nStartTimes[ExData::kPos]) + x->m_nDurations[ExData::kPos];
        if (IsTimeBefore(nNow, end))
            r = end;
    }
    for (int k : {ExData::kAngle, ExData::kAxis})
        if (x->m_nDurations[k] > 0) {
            const int64_t end = int64_t(x->m_nStartTimes[k]) + x->m_nDurations[k];
            // A turn counts only if it ends after both now and the end found so far: at 1000 with
            // r = 1500, an end of 1400 is ignored and 1700 replaces r.
            if (std::max<int64_t>(nNow, r) < end)
                r = end;
        }
    return To32(r);
}

void GameObject::UpdateInterpolatingFlag(bool bRunning)
{
    bool b = bRunning;
    // An object at rest still counts as interpolating while its parent does.
    if (!b && !(m_uEnumFlags & efRoot))
        if (GameObject* pParent = GetParent())
            b = (pParent->m_uGameFlags & gofInterpolating) != 0;
    // Without a change the hierarchy is not walked.
    if (b == ((m_uGameFlags & gofInterpolating) != 0))
        return;
    if (b) {
        SetHierarchyGameFlags(gofInterpolating | gofDirtyPlacement);
    } else {
        ClearHierarchyGameFlags(gofInterpolating);
        // Stopping also marks the placement dirty, so the resting position is picked up.
        SetHierarchyGameFlags(gofDirtyPlacement);
    }
}

namespace {

int32_t TimeToEnd(GameObject* p, int k)
{
    // Climbs to the topmost object and measures its glide on its own clock; the attached object's
    // own durations are not considered. Start 1000 and duration 500 give 300 at time 1200, and 0
    // from 1500 on.
    while (!(p->m_uEnumFlags & efRoot)) {
        GameObject* pParent = p->GetParent();
        if (!pParent)
            break;
        p = pParent;
    }
    ExData* x = p->GetExData();
    if (!x || x->m_nDurations[k] <= 0)
        return 0;
    const int64_t left = int64_t(x->m_nStartTimes[k]) + x->m_nDurations[k] - p->GetTime();
    return To32(std::max<int64_t>(0, left));
}

} // namespace

int32_t GameObject::GetTimeToPosInterpolationEnd() { return TimeToEnd(this, ExData::kPos); }
int32_t GameObject::GetTimeToAngleInterpolationEnd() { return TimeToEnd(this, ExData::kAngle); }
int32_t GameObject::GetTimeToAxisInterpolationEnd() { return TimeToEnd(this, ExData::kAxis); }

// Only stores the value. SetPos measures the move distance when a glide begins and only if the
// acceleration is already nonzero, so this belongs before it.
void GameObject::SetAcceleration(int32_t n)
{
    if (ExData* x = GetExData())
        x->m_nAcceleration = n;
}

// Applies at once to a running glide, because the arc is computed from the current value at each
// read. Without ExData the value is dropped.
void GameObject::SetGravity(int32_t n)
{
    if (ExData* x = GetExData())
        x->m_nGravity = n;
}

// The derivative of the glide in GetVisualPos, in units per second, without the root motion case.
// After the end it is zero unless bForce is set.
Point GameObject::GetVelocity(int32_t t, bool bForce)
{
    ExData* x = GetExData();
    if (!x || x->m_nDurations[ExData::kPos] == 0)
        return Point(0, 0, 0);
    const int64_t d = x->m_nDurations[ExData::kPos];
    const int64_t nStart = x->m_nStartTimes[ExData::kPos];
    if (!bForce && nStart + d < t)
        return Point(0, 0, 0);
    const Point p = GetPos(), s = x->m_PosStart;
    const int32_t zt = p.z != nInvalidZ ? p.z : GetGroundZ(p);
    const int32_t zs = s.z != nInvalidZ ? s.z : GetGroundZ(s);
    const int64_t dx = int64_t(p.x) - s.x, dy = int64_t(p.y) - s.y, dz = int64_t(zt) - zs;
    // The average speed of the move: 300 units in 500 ms give 600.
    int64_t vx = dx * 1000 / d, vy = dy * 1000 / d;
    const bool bZ = zt != nInvalidZ && zs != nInvalidZ && dz != 0x7FFFFFFF;
    int64_t vz = bZ ? dz * 1000 / d : nInvalidZ;
    const int32_t a = x->m_nAcceleration, D = x->m_nMoveDistance, g = x->m_nGravity;
    if ((a != 0 && D != 0) || g != 0) {
        // Seconds from the middle of the move. An unknown height stays unknown.
        const float fx = (float(int64_t(t) - nStart) - float(d) * 0.5f) * 0.001f;
        if (g != 0 && bZ)
            vz -= Tamb::TruncToInt32(float(g) * fx);
        if (a != 0 && D != 0) {
            const float k = float(a) * fx / float(D);
            vx += Tamb::TruncToInt32(float(dx) * k);
            vy += Tamb::TruncToInt32(float(dy) * k);
            if (bZ)
                vz += Tamb::TruncToInt32(float(dz) * k);
        }
    }
    return Point(To32(vx), To32(vy), To32(vz));
}

} // namespace Kesh
