// World transforms of entity spots on objects, through mirroring, scale, animation and the
// attach chain, and the picking of spots by type.
#include <cstdlib>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathRandom.h"
#include "Tamb/math/mathRotation.h"
#include "entities/entEntity.h"
#include "entities/entRegistry.h"
#include "objects/objEntityLink.h"
#include "objects/objGameObject.h"
#include "objects/objOffsets.h"
#include "objects/objWorld.h"

namespace Kesh {

using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

const Point kUp(0, 0, 4096);

// One coordinate of INT32_MIN makes the whole point unusable; GetSpotLoc then puts the object at
// the origin instead of mending that coordinate alone.
bool HasInvalid(const Point& p)
{
    return p.x == INT32_MIN || p.y == INT32_MIN || p.z == INT32_MIN;
}


// Rotation 'second' applied after 'first'; an angle of 0 leaves the other as it is.
void ComposeOnto(int32_t& nAngle, Point& axis, int32_t nFirst, const Point& firstAxis)
{
    // The old axis is copied first because axis is also where the result goes; passed directly, it
    // could be overwritten while it is still being read.
    const Point outer = axis;
    ComposeRotation(nFirst, firstAxis, nAngle, outer, axis, nAngle);
}

// Scales are percentages, so a spot the entity lacks gives 100 and changes nothing.
int32_t SpotScaleOf(const Entity* e, int32_t nSpot)
{
    return e->HasSpot(nSpot) ? e->GetSpotScale(nSpot) : 100;
}

// The range of a type in the state, falling back to the origin type when empty.
void RangeWithOrigin(const Entity* e, int32_t nState, int32_t nType, int32_t& nFirst, int32_t& nEnd)
{
    // Both ends start at 0, so a null entity leaves an empty range. The range is half open: nEnd
    // is one past the last spot.
    nFirst = nEnd = 0;
    if (!e)
        return;
    e->GetSpotRange(nState, nType, nFirst, nEnd);
    // The type test saves asking the same question twice when the origin type itself was wanted
    // and came back empty.
    if (nEnd <= nFirst && nType != GetOriginSpotType())
        e->GetSpotRange(nState, GetOriginSpotType(), nFirst, nEnd);
}

} // namespace

MersenneState* GetEngineRandom()
{
    // The state is seeded once, on the first call. The seed is a constant, so the numbers repeat
    // from run to run as long as the draws happen in the same order.
    static MersenneState* s_pState = [] {
        static MersenneState state;
        const uint32_t uSeed = 0x4B455348;
        MersenneSeed(&state, &uSeed, sizeof uSeed);
        return &state;
    }();
    return s_pState;
}

// Works from the root down: the parent resolves its own spot first, and each later step reads and
// rewrites pos, axis, nAngle and nScale, so the order of the steps matters. An attached object
// takes its scale from the chain and not from its own m_nScale. A root of scale 200 with a spot of
// scale 50 hands 100 to whatever hangs there.
void GameObject::GetSpotLoc(int32_t nSpot, Point& pos, Point& axis, int32_t& nAngle, int32_t& nScale)
{
    const int32_t t = GetTime();
    AttachData* a = GetAttachData();
    GameObject* pParent = a ? a->m_pParent : nullptr;
    if (!pParent) {
        pos = GetVisualPos(t);
        if (HasInvalid(pos))
            pos = Point(0, 0, 0);
        axis = GetLocalAxisAt(t);
        nAngle = GetLocalAngleAt(t);
        nScale = m_nScale;
    } else {
        pParent->GetSpotLoc(a->m_nSpot, pos, axis, nAngle, nScale);
        const AttachTransform* x = a->m_pTransform;
        // The offset is turned by the parent spot's orientation before this object's own rotation
        // is added, so the object turning on the spot does not swing its offset around.
        if (x && (x->m_nOffset[0] || x->m_nOffset[1] || x->m_nOffset[2]))
            pos = AddOffset(pos, RotateOffset(Point(x->m_nOffset[0], x->m_nOffset[1], x->m_nOffset[2]), axis, nAngle));
        // A locked orientation keeps the object's own axis and angle, while its position still
        // follows the parent.
        if (!(m_uGameFlags & gofLockedOrientation)) {
            if (x && x->m_nAngle != 0 && (x->m_nAxis[0] || x->m_nAxis[1] || x->m_nAxis[2]))
                ComposeOnto(nAngle, axis, x->m_nAngle, Point(x->m_nAxis[0], x->m_nAxis[1], x->m_nAxis[2]));
            // The own rotation goes in last and so acts first on a local vector, followed by the
            // attach transform's and then the parent spot's.
            if (const int32_t nOwn = GetLocalAngleAt(t))
                ComposeOnto(nAngle, axis, nOwn, GetLocalAxisAt(t));
        } else {
            axis = GetLocalAxisAt(t);
            nAngle = GetLocalAngleAt(t);
        }
        if (m_uGameFlags & gofOnGround) {
            // On the ground the chain decides only x and y. With a ground height of 500, a stored
            // z of 30 gives 530, and an invalid stored z gives 500.
            const int32_t g = GetGroundZ(pos);
            pos.z = m_nPos[2] != nInvalidZ && g != nInvalidZ ? Tamb::WrapAdd(g, m_nPos[2]) : g;
        }
    }
    // Spot -1 means the object itself, so the transform built so far is the answer.
    if (nSpot == -1 || !m_pEntity)
        return;
    // Without the extra data there is no animation channel to ask, and the spot is taken at phase
    // 0 of the plain state.
    int32_t nState = m_nState, nPhase = 0;
    if (ExData* ex = GetExData()) {
        nState = ex->m_Channel0.m_nState;
        nPhase = ex->m_Channel0.GetPhase(t, GetEntityLink()->GetStateDuration(m_pEntity, nState), GetAnimSpeedModifier());
    }
    Point sp, sAxis;
    int32_t sAngle = 0;
    if (!m_pEntity->GetSpotPos(nState, nPhase, nSpot, sp, &sAxis, &sAngle))
        return;
    if (sp.z == nInvalidZ)
        sp.z = 0;
    // Mirroring flips the local y, so it has to come before the offset is turned into world
    // directions.
    if (IsMirrored())
        sp.y = -sp.y;
    // The products are formed in 64 bits, since a coordinate times a percentage can exceed 32. At
    // scale 150 an offset of 250 becomes 375.
    const int64_t s = nScale;
    sp = Point(int32_t(sp.x * s / 100), int32_t(sp.y * s / 100), int32_t(sp.z * s / 100));
    pos = AddOffset(pos, RotateOffset(sp, axis, nAngle));
    // The spot's own scale comes after its offset was scaled, so it affects what is attached there
    // and not where the spot lies. A spot scale of 0 leaves nScale as it was.
    if (const int32_t b = SpotScaleOf(m_pEntity, nSpot))
        nScale = int32_t(int64_t(b) * nScale / 100);
    if (sAngle != 0 && !(sAxis == Point(0, 0, 0)))
        ComposeOnto(nAngle, axis, sAngle, sAxis);
}

// Uses the position the entity stores for the spot, asked for without state or phase, whereas
// GetSpotLoc follows the current animation. A spot the entity lacks falls on the object's own
// origin.
Point GameObject::GetSpotVisualPos(int32_t nSpot)
{
    const int32_t t = GetTime();
    if (nSpot == -1 || !m_pEntity)
        return GetVisualPos(t);
    const Point local = m_pEntity->HasSpot(nSpot) ? m_pEntity->GetSpotLocalPos(nSpot) : Point(0, 0, 0);
    return LocalToWorld(local, t);
}

Point GameObject::GetSpotWorldPos(int32_t nSpot)
{
    Point p;
    // Objects with bone transforms ask the render side first; when it has no answer, the position
    // comes from the entity data.
    if ((m_uGameFlags & gofBoneTransform) && GetObjectServices().GetRenderSpotPos(this, nSpot, p))
        return p;
    return GetSpotVisualPos(nSpot);
}

void GameObject::GetSpotWorldOrientation(int32_t nSpot, int32_t& nAngle, Point& axis)
{
    if (IsAttached() && !(m_uGameFlags & gofLockedOrientation)) {
        GetAttachOrientationAt(GetTime(), axis, nAngle);
    } else {
        nAngle = m_nAngle;
        axis = GetWorldAxis();
    }
    if (nSpot == -1 || !m_pEntity)
        return;
    const bool bMirror = IsMirrored();
    // A mirrored object turns the other way, so its own angle and the spot's are both negated
    // before they are combined.
    if (bMirror)
        nAngle = -nAngle;
    const int32_t sAngle = m_pEntity->HasSpot(nSpot) ? m_pEntity->GetSpotAngle(nSpot) : 0;
    const Point sAxis = m_pEntity->HasSpot(nSpot) ? m_pEntity->GetSpotAxis(nSpot) : kUp;
    ComposeOnto(nAngle, axis, bMirror ? -sAngle : sAngle, sAxis);
}

void GameObject::GetSpotVisualOrientation(int32_t nSpot, int32_t& nAngle, Point& axis)
{
    if ((m_uGameFlags & gofBoneTransform) && GetObjectServices().GetRenderSpotOrientation(this, nSpot, nAngle, axis))
        return;
    GetSpotWorldOrientation(nSpot, nAngle, axis);
}

int32_t GameObject::GetSpotWorldScale(int32_t nSpot)
{
    AttachData* a = GetAttachData();
    // For an attached object m_nWorldScale is used in place of its own scale, which spares a walk
    // up the chain.
    const int64_t base = a && a->m_pParent ? a->m_nWorldScale : m_nScale;
    if (m_pEntity && nSpot != -1)
        return int32_t(base * SpotScaleOf(m_pEntity, nSpot) / 100);
    return int32_t(base);
}

int32_t GameObject::GetSpotVisualScale(int32_t nSpot)
{
    int32_t n = 0;
    if ((m_uGameFlags & gofBoneTransform) && GetObjectServices().GetRenderSpotScale(this, nSpot, n))
        return n;
    return GetSpotWorldScale(nSpot);
}

int32_t GameObject::GetRandomSpot(int32_t nState, int32_t nType)
{
    int32_t nFirst, nEnd;
    RangeWithOrigin(m_pEntity, nState, nType, nFirst, nEnd);
    if (nEnd <= nFirst)
        return -1;
    // A single candidate is returned without a draw, so the shared random sequence does not
    // advance.
    if (nEnd - nFirst == 1)
        return nFirst;
    // The remainder is counted from nFirst: for a range of 4 to 7 it is 0, 1 or 2, giving spot 4,
    // 5 or 6.
    return nFirst + MersenneNext(GetEngineRandom()) % (nEnd - nFirst);
}

// An upright object, or a point with a height, is handled by carrying the point into the object's
// local space once and comparing it with the stored spots. A tilted object and a point without
// height cannot be undone that way, so each spot is carried into the world and compared in x and
// y. Returns -1 when there is no spot.
int32_t GameObject::GetNearestSpot(int32_t nState, int32_t nType, const Point& pt)
{
    int32_t nFirst, nEnd;
    RangeWithOrigin(m_pEntity, nState, nType, nFirst, nEnd);
    if (!m_pEntity || nEnd <= nFirst)
        return -1;
    const int32_t t = GetTime();
    const Point axis = GetVisualAxisAt(t);
    int32_t nBest = -1;
    unsigned __int128 best = 0;
    if ((axis.x == 0 && axis.y == 0) || pt.z != nInvalidZ) {
        const Point v = GetVisualPos(t);
        const bool b3D = pt.z != nInvalidZ && v.z != nInvalidZ;
        // The placement is undone in reverse order: position first, then rotation by the negative
        // angle, then scale. At scale 200 an offset of 300 becomes 150.
        Point d(Tamb::WrapSub(pt.x, v.x), Tamb::WrapSub(pt.y, v.y), b3D ? Tamb::WrapSub(pt.z, v.z) : nInvalidZ);
        d = RotateOffset(d, axis, -GetVisualAngleAt(t));
        // Nothing can be divided by a scale of 0, so the point becomes the local origin without a
        // height and the spots are ranked by their flat distance from it.
        if (m_nScale == 0)
            d = Point(0, 0, nInvalidZ);
        else
            d = Point(int32_t(int64_t(d.x) * 100 / m_nScale), int32_t(int64_t(d.y) * 100 / m_nScale),
                      d.z == nInvalidZ ? nInvalidZ : int32_t(int64_t(d.z) * 100 / m_nScale));
        const bool bMirror = IsMirrored();
        for (int32_t i = nFirst; i < nEnd; ++i) {
            Point s = m_pEntity->HasSpot(i) ? m_pEntity->GetSpotLocalPos(i) : Point(0, 0, 0);
            if (bMirror)
                s.y = -s.y;
            const int64_t dx = int64_t(s.x) - d.x, dy = int64_t(s.y) - d.y;
            unsigned __int128 q = (unsigned __int128)(dx * dx) + (unsigned __int128)(dy * dy);
            // Height counts only when both sides have one.
            if (d.z != nInvalidZ && s.z != nInvalidZ) {
                const int64_t dz = int64_t(s.z) - d.z;
                q += (unsigned __int128)(dz * dz);
            }
            // The first spot is taken whatever its distance; after that only a strictly nearer one
            // replaces it, so on a tie the lowest index wins.
            if (nBest < 0 || q < best)
                nBest = i, best = q;
        }
        return nBest;
    }
    for (int32_t i = nFirst; i < nEnd; ++i) {
        const Point s = GetSpotWorldPos(i);
        const int64_t dx = int64_t(s.x) - pt.x, dy = int64_t(s.y) - pt.y;
        const unsigned __int128 q = (unsigned __int128)(dx * dx) + (unsigned __int128)(dy * dy);
        if (nBest < 0 || q < best)
            nBest = i, best = q;
    }
    return nBest;
}

int32_t GameObject::GetNearestSpotPlaneZ(int32_t nState, int32_t nType, int32_t nHeight)
{
    int32_t nFirst, nEnd;
    RangeWithOrigin(m_pEntity, nState, nType, nFirst, nEnd);
    if (!m_pEntity || nEnd <= nFirst)
        return -1;
    const int32_t t = GetTime();
    const Point axis = GetVisualAxisAt(t);
    const bool bTilted = axis.x != 0 || axis.y != 0;
    const int64_t dz = int64_t(nHeight) - GetVisualPos(t).z;
    int32_t nBest = -1;
    uint64_t best = 0;
    for (int32_t i = nFirst; i < nEnd; ++i) {
        uint64_t q = 0;
        if (bTilted) {
            const int32_t h = GetSpotWorldPos(i).z;
            // A spot without a height counts as distance 0 and so as a perfect match.
            q = h == nInvalidZ ? 0 : uint64_t(std::llabs(int64_t(h) - nHeight));
        } else {
            const int32_t h = m_pEntity->HasSpot(i) ? m_pEntity->GetSpotLocalPos(i).z : 0;
            // A scale of 0 counts as no offset, as in the nearest-point search.
            q = h == nInvalidZ || m_nScale == 0 ? 0 : uint64_t(std::llabs((h - dz) * 100 / m_nScale));
        }
        if (nBest < 0 || q < best)
            nBest = i, best = q;
    }
    return nBest;
}

// Gives a direction of length 4096, turned as the spot is. Kinds 2 and 3 are y and z, a negative
// kind reverses the direction, and 1 or an unlisted value gives +x.
Point GetSpotAxisVector(GameObject* pObject, int32_t nSpot, int32_t nKind)
{
    Point pos, axis;
    int32_t nAngle = 0, nScale = 0;
    pObject->GetSpotLoc(nSpot, pos, axis, nAngle, nScale);
    Point v(4096, 0, 0);
    switch (nKind) {
    case -1: v = Point(-4096, 0, 0); break;
    case 2: v = Point(0, 4096, 0); break;
    case -2: v = Point(0, -4096, 0); break;
    case 3: v = Point(0, 0, 4096); break;
    case -3: v = Point(0, 0, -4096); break;
    default: break;
    }
    return RotateOffset(v, axis, nAngle);
}

bool SetLocationToSpot(GameObject* pObject, GameObject* pTarget, int32_t nSpot, int32_t nTime)
{
    const ObjectWorld& w = GetObjectWorld();
    if (!w.bRealm)
        return false;
    const Point p = pTarget->GetSpotVisualPos(nSpot);
    // The far edges are excluded: a width of 1000 accepts x from 0 to 999. Leaving here keeps
    // pObject unchanged, since nothing has been set yet.
    if (p.x < 0 || p.y < 0 || p.x >= w.nTerrainWidth || p.y >= w.nTerrainHeight)
        return false;
    int32_t nAngle = 0;
    Point axis;
    pTarget->GetSpotWorldOrientation(nSpot, nAngle, axis);
    const int32_t t = pObject->GetTime();
    pObject->SetPos(p, t, nTime);
    pObject->SetAxis(axis, t, nTime);
    pObject->SetAngle(nAngle, t, nTime);
    return true;
}

} // namespace Kesh
