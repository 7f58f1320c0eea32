/*
 * Answers questions about an entity's states, moments, steps, surfaces, animation masks and spots.
 * State queries first resolve the global index to a state record through StateForm, SurfaceForm or
 * FindState, which may be a parent's record, and read fields from it; a null result becomes the
 * neutral answer. Spot queries all pass through GetSpot, which follows a parent index, and then
 * look values up in the global spot pools. The step and spot position code also uses renderer
 * data, which only the step code asks to have created. The few setters write straight into the
 * resolved state.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathRotation.h"
#include "entities/entEntity.h"
#include "entities/entRegistry.h"

namespace Kesh {

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// Queries that return a string by reference need an object that outlives the call when the state
// or material is missing.
const std::string s_sEmpty;

const Entity::State::LOD* FindLOD(const Entity::State* st, uint32_t nLOD)
{
    return st && nLOD < st->m_nLODs ? &st->m_pLODs[nLOD] : nullptr;
}

// Types 0..9 come from the state's arrays and 18 from its separate scaffold list. Types 10..17,
// negative types and a state without surfaces give null, with nCount set to 0, so callers may read
// the count without testing the pointer.
const Entity::Surface* SurfaceList(const Entity::State* st, int32_t nType, uint64_t& nCount)
{
    nCount = 0;
    if (st && st->m_pSurfaces && nType == stScafHeight)
    {
        nCount = st->m_pSurfaces->m_nScafHeights;
        return st->m_pSurfaces->m_pScafHeights;
    }
    if (!st || !st->m_pSurfaces || nType < 0 || nType >= nStateSurfaceTypes)
        return nullptr;
    nCount = st->m_pSurfaces->m_anCounts[nType];
    return st->m_pSurfaces->m_apLists[nType];
}

// x * y / z for a step term, 0 when the time is 0.
int32_t StepTerm(int32_t v, int32_t t, int32_t f) { return t ? int32_t(int64_t(v) * t / f) : 0; }

// Truncating; NaN and values outside int32 give 0.
int32_t ToInt(double v) { return v > -2147483649.0 && v < 2147483648.0 ? int32_t(v) : 0; }

// An invalid z marks a 2D point and must pass through unscaled, or the result would look like a
// real height. Otherwise d is a percentage: z 200 at 150 gives 300.
int32_t ScaleZ(int32_t z, int32_t d)
{
    if (z == nInvalidZ)
        return nInvalidZ;
    const int64_t p = int64_t(d) * z;
    return p == INT32_MAX ? nInvalidZ : int32_t(p / 100);
}

} // namespace

// ---- state form

const char* Entity::GetStateName(int32_t nState) const
{
    const State* st = StateForm(nState);
    return st ? st->GetDisplayName() : nullptr;
}

const std::string& Entity::GetStateAnimFile(int32_t nState) const
{
    const State* st = StateForm(nState);
    return st ? st->m_sAnimFile : s_sEmpty;
}

// Duration as played, not as authored: the speed modifier is per thousand, so 2000 ms at a
// modifier of 2000 lasts 1000 ms. A modifier of 0 answers 0 instead of dividing by it.
int32_t Entity::GetStateDuration(int32_t nState) const
{
    const State* st = StateForm(nState);
    if (!st || st->m_nSpeedModifier == 0)
        return 0;
    return int32_t(int64_t(st->m_nDuration) * 1000 / st->m_nSpeedModifier);
}

int32_t Entity::GetStateSpeedModifier(int32_t nState) const
{
    const State* st = StateForm(nState);
    return st ? st->m_nSpeedModifier : 1000;
}

void Entity::SetStateSpeedModifier(int32_t nState, int32_t nValue)
{
    // A modifier of 0 would divide every played time by zero.
    if (State* st = FindState(nState, false); st && nValue > 0)
        st->m_nSpeedModifier = nValue;
}

int32_t Entity::GetStateStepModifier(int32_t nState) const
{
    const State* st = StateForm(nState);
    return st ? st->m_nStepModifier : 100;
}

// For an inherited state the lookup gives the parent's record, so the change is seen by the parent
// and by other entities that share the state. A missing state is ignored.
void Entity::SetStateStepModifier(int32_t nState, int32_t nValue)
{
    if (State* st = FindState(nState, false))
        st->m_nStepModifier = nValue;
}

bool Entity::IsStateLooping(int32_t nState) const
{
    const State* st = StateForm(nState);
    return st && st->m_bLooping;
}

int32_t Entity::GetStateStepType(int32_t nState) const
{
    const State* st = StateForm(nState);
    return st ? st->m_nStepType : 0;
}

// The step modifier is a percentage, so a length of 80 at 150 gives 120. A missing state answers
// -1, which differs from a state whose step length is 0.
int32_t Entity::GetStepLength(int32_t nState) const
{
    const State* st = StateForm(nState);
    return st ? int32_t(int64_t(st->m_nStepModifier) * st->m_nStepLength / 100) : -1;
}

int32_t Entity::GetStateMomentsCount(int32_t nState) const
{
    const State* st = StateForm(nState);
    return st ? st->m_nMoments : 0;
}

void Entity::GetStateMoment(int32_t nState, int32_t n, StrID& id, int32_t& nTime) const
{
    const State* st = StateForm(nState);
    if (!st || n < 0 || n >= st->m_nMoments)
    {
        id = StrID();
        nTime = -1;
        return;
    }
    id = st->m_pMoments[n].m_id;
    nTime = st->m_pMoments[n].m_nTime;
}

// The id is compared literally: an empty id counts only moments without a name, whereas in
// FindStateMoment it matches every moment.
int32_t Entity::CountAnimMoments(int32_t nState, StrID id) const
{
    const State* st = StateForm(nState);
    int32_t n = 0;
    for (int32_t i = 0; st && i < st->m_nMoments; ++i)
        n += st->m_pMoments[i].m_id == id;
    return n;
}

// Works in played time, with moments and duration already divided by the speed modifier, and scans
// the moments lap by lap. Moments are taken in stored order, so the first hit is the nearest one
// only when they are stored by ascending time. nSkip matching moments are passed over before one
// is returned; a moment exactly at t counts, with time 0.
void Entity::FindStateMoment(int32_t nState, int32_t t, bool bReverse, int32_t nSkip, StrID id,
                             StrID& outId, int32_t& outTime) const
{
    outId = StrID();
    outTime = -1;
    const State* st = StateForm(nState);
    if (!st || st->m_nMoments <= 0 || st->m_nSpeedModifier <= 0)
        return;
    const int64_t g = st->m_nSpeedModifier;
    const int64_t f = int64_t(st->m_nDuration) * 1000 / g;
    const int32_t n = st->m_nMoments;
    auto played = [&](int32_t k) { return int64_t(st->m_pMoments[k].m_nTime) * 1000 / g; };
    auto matches = [&](int32_t k) { return id.IsEmpty() || st->m_pMoments[k].m_id == id; };
    // A negative skip would never count down to the answer; a looping state of played length
    // 0 cannot advance: both end the search.
    nSkip = std::max(nSkip, 0);
    int64_t j = nSkip;
    // The extremes tell whether a lap holds any reachable moment, which lets both directions jump
    // over whole laps below.
    int64_t minL = played(0), maxL = played(0);
    for (int32_t k = 1; k < n; ++k)
        minL = std::min(minL, played(k)), maxL = std::max(maxL, played(k));
    // Whole cycles in which no moment can be reached yet are stepped over at once; the search
    // then ends after a bounded number of steps (a skip count far beyond the moments of any
    // real state gives "not found").
    int64_t nSteps = 0;
    constexpr int64_t nMaxSteps = 1 << 20;
    if (!bReverse)
    {
        // a is the start of the scanned lap relative to t, so a + played(k) is the wait until
        // moment k. A negative sum means the moment has already passed.
        int64_t a = -int64_t(t);
        // Rounds up to the fewest laps that bring the last moment to t or later. With a lap of
        // 1000, the last moment at 800 and t 2500, a goes from -2500 to -500, and that moment is
        // 300 ahead.
        if (st->m_bLooping && f > 0 && a + maxL < 0)
            a += (-(a + maxL) + f - 1) / f * f;
        for (int32_t k = 0;; ++k)
        {
            if (++nSteps > nMaxSteps)
                return;
            if (k == n)
            {
                if (!st->m_bLooping || f <= 0)
                    return;
                a += f;
                // a above f means the lap just scanned began after t, so all its moments were
                // reachable. If none has matched by then, no later lap will differ.
                if (j == nSkip && a > f)
                    return;
                // The loop's increment turns this into 0, the first moment of the next lap.
                k = -1;
                continue;
            }
            if (matches(k) && a + played(k) >= 0)
            {
                if (j == 0)
                {
                    outId = st->m_pMoments[k].m_id;
                    outTime = int32_t(a + played(k));
                    return;
                }
                --j;
            }
        }
    }
    // Mirror of the forward search: a + f - played(k) is the time passed since moment k, and the
    // scan runs from the last moment to the first.
    int64_t a = int64_t(t) - f;
    // When t lies before the first moment, the answer is in the previous lap. With a lap of 1000,
    // a moment at 400 and t 100, a goes from -900 to 100, and the moment was 700 ago.
    if (st->m_bLooping && f > 0 && a + f - minL < 0)
        a += (-(a + f - minL) + f - 1) / f * f;
    for (int32_t k = n - 1;; --k)
    {
        if (++nSteps > nMaxSteps)
            return;
        if (k < 0)
        {
            if (!st->m_bLooping || f <= 0)
                return;
            a += f;
            if (j == nSkip && a > f)
                return;
            k = n;
            continue;
        }
        if (matches(k) && a + f - played(k) >= 0)
        {
            if (j == 0)
            {
                outId = st->m_pMoments[k].m_id;
                outTime = int32_t(a + f - played(k));
                return;
            }
            --j;
        }
    }
}

// The empty id passed on matches any moment, so only time and skip count select the result.
StrID Entity::GetStateMomentId(int32_t nState, int32_t nTime, bool bReverse, int32_t nSkip) const
{
    StrID id;
    int32_t t;
    FindStateMoment(nState, nTime, bReverse, nSkip, StrID(), id, t);
    return id;
}

int32_t Entity::GetStateMomentTime(int32_t nState, int32_t nTime, bool bReverse, StrID id, int32_t nSkip) const
{
    StrID outId;
    int32_t t;
    FindStateMoment(nState, nTime, bReverse, nSkip, id, outId, t);
    return t;
}

// Displacement over nSpan ms of played time from t0, or one whole step when nSpan is negative. The
// result is mirrored, rotated by nAngle and scaled by d percent. A missing state or a zero
// duration gives (-1, -1, -1).
Point Entity::GetStepVector(int32_t nState, int32_t nAngle, int32_t t0, int32_t nSpan, int32_t d, bool bMirror)
{
    const State* st = StateForm(nState);
    if (!st || st->m_nDuration == 0)
        return Point(-1, -1, -1);
    // Two percentages are folded into one: a scale of 200 with a step modifier of 50 gives 100.
    d = int32_t(int64_t(d) * st->m_nStepModifier / 100);
    // The mirror flips y in the entity's own frame, so it has to come before the rotation; the
    // other order would mirror across a world axis.
    auto orient = [&](Point v) {
        if (bMirror)
            v.y = Tamb::WrapSub(0, v.y);
        return nAngle ? RotatePoint2D(v, nAngle) : v;
    };
    if (nSpan < 0)
    {
        const Point v = orient(st->m_StepVector);
        return Point(int32_t(int64_t(d) * v.x / 100), int32_t(int64_t(d) * v.y / 100), ScaleZ(v.z, d));
    }
    // Played time is turned back into animation time, the reverse of the division in
    // GetStateDuration: 500 ms at a modifier of 2000 covers 1000 ms of animation.
    const int64_t g = st->m_nSpeedModifier > 0 ? st->m_nSpeedModifier : 1000;
    const int32_t f = st->m_nDuration;
    int64_t s = int64_t(t0) * g / 1000;
    int64_t e = s + int64_t(nSpan) * g / 1000;
    int64_t loops = 0;
    // A looping state splits the end into whole laps and a rest, and the sums below add one full
    // displacement per lap; any other state stops at its last frame. With f 1000, start 800 and
    // span 700, the end 1500 becomes one lap and 500, so a step of 100 gives -80 + 50 + 100 = 70.
    if (e > f)
    {
        if (st->m_bLooping && f > 0)
        {
            loops = e / f;
            e %= f;
        }
        else
            e = f;
    }
    // Step type 2 takes the movement from the animation's root instead of spreading the step
    // vector evenly. This may create the renderer data; without any, the displacement is zero.
    if (st->m_nStepType == 2)
    {
        StateRenderData* rd = GetStateRenderDataOf(this, nState, true);
        auto disp = [&](int64_t t) {
            Point v = orient(rd ? rd->GetRootDisplacement(int32_t(t)) : Point(0, 0, 0));
            return Point(int32_t(int64_t(v.x) * d / 100), int32_t(int64_t(v.y) * d / 100), ScaleZ(v.z, d));
        };
        // Sums displacement at the end, minus that at the start, plus the full one per lap. An
        // invalid z at the start counts as 0, but at the end or for a lap it makes the result's z
        // invalid.
        int64_t x = 0, y = 0, z = 0;
        bool bZ = true;
        if (s > 0)
        {
            const Point a = disp(s);
            x -= a.x;
            y -= a.y;
            z -= a.z == nInvalidZ ? 0 : a.z;
        }
        if (e > 0)
        {
            const Point b = disp(e);
            x += b.x;
            y += b.y;
            if (b.z == nInvalidZ)
                bZ = false;
            else
                z += b.z;
        }
        if (loops > 0)
        {
            const Point c = disp(f);
            x += c.x * loops;
            y += c.y * loops;
            if (c.z == nInvalidZ)
                bZ = false;
            else
                z += c.z * loops;
        }
        return Point(int32_t(x), int32_t(y), bZ ? int32_t(z) : nInvalidZ);
    }
    Point v = orient(st->m_StepVector);
    v.x = int32_t(int64_t(v.x) * d / 100);
    v.y = int32_t(int64_t(v.y) * d / 100);
    v.z = ScaleZ(v.z, d);
    if (f == 0)
        return Point(0, 0, 0);
    // Each end is truncated separately, so adjoining spans at normal speed add up to the whole
    // step. A step of 100 over 300 ms, asked for in thirds, gives 33, 33 and 34.
    auto sum = [&](int32_t c) {
        return -int64_t(StepTerm(c, int32_t(s), f)) + StepTerm(c, int32_t(e), f) + int64_t(c) * loops;
    };
    return Point(int32_t(sum(v.x)), int32_t(sum(v.y)), v.z == nInvalidZ ? 0 : int32_t(sum(v.z)));
}

bool Entity::GetStateBBox(int32_t nState, Point& min, Point& max) const
{
    const State* st = StateForm(nState);
    if (!st)
    {
        min = max = Point(0, 0, 0);
        return false;
    }
    min = st->m_BBox.min;
    max = st->m_BBox.max;
    return true;
}

bool Entity::GetStateBSphere(int32_t nState, Point& centre, int32_t& nRadius) const
{
    const State* st = StateForm(nState);
    centre = st ? st->m_BSphereCentre : Point(0, 0, 0);
    nRadius = st ? st->m_nBSphereRadius : 0;
    return st != nullptr;
}

void Entity::GetStateSize(int32_t nState, int32_t& nWidth, int32_t& nDepth) const
{
    const State* st = StateForm(nState);
    nWidth = st ? st->m_nSizeX : 0;
    nDepth = st ? st->m_nSizeY : 0;
}

void Entity::GetStateSpotIndices(int32_t nState, int32_t& nFirst, int32_t& nEnd) const
{
    const State* st = StateForm(nState);
    nFirst = nEnd = 0;
    if (!st)
        return;
    nFirst = st->m_nFirstSpot;
    nEnd = st->m_nEndSpot;
    // An inherited entry holds the negated parent number in the state map. With an entry of -2,
    // the parent's spots 10..14 become 12010..12014, which GetSpot resolves through slot 1.
    if (IsStateInherited(nState))
    {
        const int32_t k = -m_pStateMap[nState];
        nFirst += k * nParentSpotStride;
        nEnd += k * nParentSpotStride;
    }
}

// The range is half open. A missing state gives 0, 0; an unknown type, or one that a single-spot
// state lacks, gives -1, -1.
void Entity::GetSpotRange(int32_t nState, int32_t nId, int32_t& nFirst, int32_t& nEnd) const
{
    nFirst = nEnd = 0;
    const State* st = StateForm(nState);
    if (!st)
        return;
    // A state with a single spot is answered from these two fields and its range table is not
    // consulted.
    if (st->m_nSingleSpot >= 0)
    {
        if (int64_t(nId) == int64_t(nSpotTypeBase) + st->m_nSingleSpotType)
        {
            nFirst = st->m_nSingleSpot;
            nEnd = st->m_nSingleSpot + 1;
        }
        else
            nFirst = nEnd = -1;
    }
    else
    {
        // Widened to 64 bits so that an id far below the base cannot overflow the subtraction.
        const int64_t i = int64_t(nId) - nSpotTypeBase;
        if (!st->m_pSpotRanges || i < 0 || i >= g_nSpotTypes)
        {
            nFirst = nEnd = -1;
            return;
        }
        // A type added after the table was made has no spots in the state.
        const uint32_t r = i < st->m_nSpotRanges ? uint32_t(st->m_pSpotRanges[i]) : 0;
        // An entry of 0x00070003 means first 3 and end 7, that is spots 3 to 6.
        nFirst = int32_t(r & 0xFFFF);
        nEnd = int32_t(r >> 16);
    }
    // The -1 pair has to leave before the parent offset is added, or it would turn into a
    // plausible spot index.
    if (nFirst == -1 && nEnd == -1)
        return;
    if (IsStateInherited(nState))
    {
        const int32_t k = -m_pStateMap[nState];
        nFirst += k * nParentSpotStride;
        nEnd += k * nParentSpotStride;
    }
}

// ---- surface form

uint32_t Entity::GetStateFlags(int32_t nState) const
{
    const State* st = SurfaceForm(nState);
    return st ? st->m_uFlags : 0;
}

uint32_t Entity::GetStateLODCount(int32_t nState) const
{
    const State* st = SurfaceForm(nState);
    return st ? st->m_nLODs : 0;
}

// The pointer belongs to the LOD's string and lasts only until that string or its state is changed
// or destroyed.
const char* Entity::GetStateMeshFile(int32_t nState, uint32_t nLOD) const
{
    const State::LOD* l = FindLOD(SurfaceForm(nState), nLOD);
    return l ? l->m_sMeshFile.c_str() : nullptr;
}

uint32_t Entity::GetStateLODDistance(int32_t nState, uint32_t nLOD) const
{
    const State::LOD* l = FindLOD(SurfaceForm(nState), nLOD);
    return l ? l->m_uDistance : 0;
}

uint32_t Entity::GetStateLODIndex(int32_t nState, uint32_t nLOD) const
{
    const State::LOD* l = FindLOD(SurfaceForm(nState), nLOD);
    return l ? l->m_uIndex : 0;
}

uint32_t Entity::GetStateNumMaterials(int32_t nState, uint32_t nLOD) const
{
    const State::LOD* l = FindLOD(SurfaceForm(nState), nLOD);
    return l ? uint32_t(l->m_Materials.size()) : 0;
}

StrID Entity::GetStateMaterialID(int32_t nState, uint32_t nMaterial, uint32_t nLOD) const
{
    const State::LOD* l = FindLOD(SurfaceForm(nState), nLOD);
    return l && nMaterial < l->m_Materials.size() ? l->m_Materials[nMaterial].m_id : StrID();
}

const std::string& Entity::GetStateMaterial(int32_t nState, uint32_t nMaterial, uint32_t nLOD) const
{
    const State::LOD* l = FindLOD(SurfaceForm(nState), nLOD);
    return l && nMaterial < l->m_Materials.size() ? l->m_Materials[nMaterial].m_sFile : s_sEmpty;
}

uint64_t Entity::GetSurfaceCount(int32_t nState, int32_t nType) const
{
    uint64_t n;
    SurfaceList(SurfaceForm(nState), nType, n);
    return n;
}

const Entity::Surface* Entity::GetSurfaces(int32_t nState, int32_t nType) const
{
    uint64_t n;
    return SurfaceList(SurfaceForm(nState), nType, n);
}

void Entity::GetSurfaceTriangle(int32_t nState, uint64_t n, Surface& out, int32_t nType) const
{
    uint64_t nCount;
    const Surface* p = SurfaceList(SurfaceForm(nState), nType, nCount);
    if (p && n < nCount)
    {
        out.m_uValue = p[n].m_uValue;
        for (int i = 0; i < 3; ++i)
            out.m_aCorners[i] = p[n].m_aCorners[i];
        return;
    }
    out.m_uValue = 0;
    for (Point& c : out.m_aCorners)
        c = Point(0, 0);
}

uint32_t Entity::GetStateSurfaceKey(int32_t nState, int32_t nType) const
{
    const State* st = SurfaceForm(nState);
    if (!st || !st->m_pSurfaces || nType < 0 || nType >= nStateSurfaceTypes)
        return 0;
    return st->m_pSurfaces->m_auKeys[nType];
}

int32_t Entity::GetSurfacesRadius(int32_t nState) const
{
    const State* st = SurfaceForm(nState);
    return st && st->m_pSurfaces ? st->m_pSurfaces->m_nRadius : 0;
}

const Entity::CollisionBox* Entity::GetStateSurfaceShapes(int32_t nState, int32_t& nCount) const
{
    const State* st = SurfaceForm(nState);
    nCount = st && st->m_pSurfaces ? st->m_pSurfaces->m_nBoxes : 0;
    return nCount ? st->m_pSurfaces->m_pBoxes : nullptr;
}

// Hands out the collision spheres. The array stays owned by the state's surfaces, and an empty one
// gives null.
const Entity::CollisionSphere* Entity::GetStateSurfacePlanes(int32_t nState, int32_t& nCount) const
{
    const State* st = SurfaceForm(nState);
    nCount = st && st->m_pSurfaces ? st->m_pSurfaces->m_nSpheres : 0;
    return nCount ? st->m_pSurfaces->m_pSpheres : nullptr;
}

// Returns the requested types that the state has. The box is grown from the origin, not from the
// first corner, and only types 0..9 add points, though higher mask bits may still be returned.
uint32_t Entity::CollectSurfacePoints(int32_t nState, Box& box, uint32_t uMask) const
{
    const State* st = SurfaceForm(nState);
    box = Box(Point(0, 0), Point(0, 0));
    if (!st || !st->m_pSurfaces)
        return 0;
    const State::Surfaces& s = *st->m_pSurfaces;
    if (uMask == 0xFFFFFFFFu)
    {
        box = s.m_Box;
        return s.m_uTypeMask;
    }
    const uint32_t m = uMask & s.m_uTypeMask;
    for (int i = 0; i < nStateSurfaceTypes; ++i)
        if (m & (1u << i))
            for (uint64_t k = 0; k < s.m_anCounts[i]; ++k)
                for (const Point& c : s.m_apLists[i][k].m_aCorners)
                    box.AddPoint(c);
    return m;
}

// Replaces points with the four corners, at z 0, of the surfaces' bounding rectangle widened by a
// on each side, or leaves it empty when there are no surfaces. From min (100, 200) and a margin of
// 50 the first corner is (50, 150).
void Entity::GetSurfacesConvexBounds(int32_t nState, int32_t nType, std::vector<Point>& points, int32_t a) const
{
    points.clear();
    uint64_t n;
    const Surface* p = SurfaceList(SurfaceForm(nState), nType, n);
    if (!p || n == 0)
        return;
    Box b;
    bool bFirst = true;
    for (uint64_t k = 0; k < n; ++k)
        for (const Point& c : p[k].m_aCorners)
        {
            if (bFirst)
            {
                // The box starts from the first corner, one unit wide, so that the origin does not
                // become part of the bounds.
                b = Box(c, Point(Tamb::WrapAdd(c.x, 1), Tamb::WrapAdd(c.y, 1), c.z == nInvalidZ ? nInvalidZ : Tamb::WrapAdd(c.z, 1)));
                bFirst = false;
            }
            else
                b.AddPoint(c);
        }
    using Tamb::WrapAdd;
    using Tamb::WrapSub;
    points.push_back(Point(WrapSub(b.min.x, a), WrapSub(b.min.y, a), 0));
    points.push_back(Point(WrapSub(b.min.x, a), WrapAdd(b.max.y, a), 0));
    points.push_back(Point(WrapAdd(b.max.x, a), WrapAdd(b.max.y, a), 0));
    points.push_back(Point(WrapAdd(b.max.x, a), WrapSub(b.min.y, a), 0));
}

// Appends three points per rectangle: the two ends of its diagonal and one further corner. Two
// triangles that share their longest edge count as halves of one rectangle, and only the first is
// kept.
void Entity::GetSurfacesAsBoxes(int32_t nState, int32_t nType, std::vector<Point>& points) const
{
    uint64_t n;
    const Surface* p = SurfaceList(SurfaceForm(nState), nType, n);
    // Only triples added by this call are compared; what the caller already had in points stays
    // untouched.
    const size_t nStart = points.size();
    for (uint64_t k = 0; p && k < n; ++k)
    {
        const Point* c = p[k].m_aCorners;
        const int64_t d01 = Point::Dist(c[0], c[1]), d12 = Point::Dist(c[1], c[2]), d20 = Point::Dist(c[2], c[0]);
        Point t[3];
        // Rotating the corners puts the longest edge first and keeps the winding, so the two
        // halves of a rectangle run along the shared diagonal in opposite directions.
        if (d01 >= d12 && d01 >= d20)
            t[0] = c[0], t[1] = c[1], t[2] = c[2];
        else if (d12 >= d20)
            t[0] = c[1], t[1] = c[2], t[2] = c[0];
        else
            t[0] = c[2], t[1] = c[0], t[2] = c[1];
        bool bSkip = false;
        // For (0,0), (100,0), (100,100) the stored triple starts (100,100), (0,0). The other half,
        // (0,0), (100,100), (0,100), starts with the same two points swapped and is skipped.
        for (size_t i = nStart; i + 2 < points.size() && !bSkip; i += 3)
            bSkip = points[i] == t[1] && points[i + 1] == t[0];
        if (!bSkip)
            points.insert(points.end(), t, t + 3);
    }
}

Entity::StateRenderData* Entity::GetStateRenderData(int32_t nState, bool bUseMeshMap) const
{
    const State* st = FindState(nState, bUseMeshMap);
    return st ? st->m_pRenderData : nullptr;
}

// Takes ownership in every case: the data goes to the resolved state, or is deleted when there is
// none, so the caller must not use or delete it afterwards.
void Entity::SetStateRenderData(int32_t nState, bool bUseMeshMap, StateRenderData* pData)
{
    if (State* st = FindState(nState, bUseMeshMap))
        st->SetRenderData(pData);
    else
        delete pData;
}

int32_t Entity::FindAnimMask(const char* szName) const
{
    for (int32_t i = 0; szName && i < m_nAnimMasks; ++i)
        if (strcasecmp(m_pAnimMasks[i].m_name.c_str(), szName) == 0)
            return i;
    return -1;
}

const Entity::AnimMask* Entity::GetAnimMask(int32_t n) const
{
    return n >= 0 && n < m_nAnimMasks ? &m_pAnimMasks[n] : nullptr;
}

// ---- spots

const Entity::Attach* Entity::GetSpot(int32_t i) const
{
    const Entity* e = this;
    while (e)
    {
        // The entity's own spots are tried before the index is read as a parent's. An empty name
        // marks an unfilled record and counts as no spot. The pool check here is what lets
        // GetSpotName and GetSpotTypeId index g_SpotNames unchecked.
        if (i >= 0 && i < e->m_nSpots && e->m_pSpots[i].m_uName < g_SpotNames.size() && !g_SpotNames[e->m_pSpots[i].m_uName].IsEmpty())
            return &e->m_pSpots[i];
        if (i < nParentSpotStride)
            return nullptr;
        // Index 12010 gives k 2, so the search goes on in slot 1 with spot 10. After the remainder
        // the index is below the stride, so the walk goes one parent deep at most; an unlinked
        // slot ends it with null.
        const int32_t k = i / nParentSpotStride;
        if (k < 1 || k > nMaxParents)
            return nullptr;
        e = e->m_Parents[k - 1].m_pEntity;
        i %= nParentSpotStride;
    }
    return nullptr;
}

StrID Entity::GetSpotName(int32_t nSpot) const
{
    const Attach* a = GetSpot(nSpot);
    return a ? g_SpotNames[a->m_uName] : StrID();
}

StrID Entity::GetSpotNote(int32_t nSpot) const
{
    const Attach* a = GetSpot(nSpot);
    return a && a->m_uNote < g_SpotNotes.size() ? g_SpotNotes[a->m_uNote] : StrID();
}

StrID Entity::GetSpotBone(int32_t nSpot) const
{
    const Attach* a = GetSpot(nSpot);
    return a && a->m_uBone < g_BoneNames.size() ? g_BoneNames[a->m_uBone] : StrID();
}

int32_t Entity::GetSpotTypeId(int32_t nSpot) const
{
    const Attach* a = GetSpot(nSpot);
    return a ? GetSpotTypeIndex(g_SpotNames[a->m_uName]) : -1;
}

// Position and angle share one word: 0x00050E10 holds position index 5 and an angle of 3600
// arc-minutes, or 60 degrees.
Point Entity::GetSpotLocalPos(int32_t nSpot) const
{
    const Attach* a = GetSpot(nSpot);
    const uint32_t i = a ? a->m_uAngleAndPos >> 16 : 0;
    return a && i < g_SpotPositions.size() ? g_SpotPositions[i] : Point(0, 0, 0);
}

Point Entity::GetSpotAxis(int32_t nSpot) const
{
    const Attach* a = GetSpot(nSpot);
    return a && a->m_uAxis < g_SpotAxes.size() ? g_SpotAxes[a->m_uAxis] : Point(0, 0, 4096);
}

int32_t Entity::GetSpotAngle(int32_t nSpot) const
{
    const Attach* a = GetSpot(nSpot);
    return a ? int32_t(a->m_uAngleAndPos & 0xFFFF) : 0;
}

int32_t Entity::GetSpotScale(int32_t nSpot) const
{
    const Attach* a = GetSpot(nSpot);
    return a ? int32_t(a->m_uScaleAndMatrix & 0xFF) : 100;
}

// A new spot record has matrix index 0xFFFFFF, which normally lies past the end of the pool and so
// gives the identity.
void Entity::GetSpotMatrix(int32_t nSpot, SpotMatrix& out) const
{
    const Attach* a = GetSpot(nSpot);
    const uint32_t i = a ? a->m_uScaleAndMatrix >> 8 : 0;
    if (a && i < g_SpotMatrices.size())
    {
        out = g_SpotMatrices[i];
        return;
    }
    out = SpotMatrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

int32_t Entity::GetSpotStaticAlternative(int32_t nSpot) const
{
    const Attach* a = GetSpot(nSpot);
    if (!a)
        return -1;
    // A spot without a bone does not move with the animation, so it is its own alternative.
    if (a->m_uBone == 0 || (a->m_uBone < g_BoneNames.size() && g_BoneNames[a->m_uBone].IsEmpty()))
        return nSpot;
    if (a->m_nStaticAlternative < 0)
        return -1;
    // The stored index counts within the entity that owns the spot, so the parent part is put
    // back: spot 6012 with alternative 4 gives 6004.
    return a->m_nStaticAlternative + (nSpot / nParentSpotStride) * nParentSpotStride;
}

// Poses a spot at nTime ms. It returns false and writes nothing when the renderer data is not
// there yet or has no mesh. A missing spot still succeeds, with the identity matrix and so
// position (0, 0, 0).
bool Entity::GetSpotPos(int32_t nState, int32_t nTime, int32_t nSpot, Point& pos, Point* pAxis, int32_t* pAngle) const
{
    StateRenderData* rd = GetStateRenderDataOf(const_cast<Entity*>(this), nState, false);
    if (!rd || !rd->HasMesh())
        return false;
    SpotMatrix M;
    GetSpotMatrix(nSpot, M);
    const StrID bone = GetSpotBone(nSpot);
    SpotMatrix B;
    if (!bone.IsEmpty() && rd->GetBoneMatrix(bone, float(nTime) / 1000.0f, B))
    {
        Matrix4x4 a, b, r;
        std::memcpy(&a, &M, sizeof a);
        std::memcpy(&b, &B, sizeof b);
        // With translation in the fourth row, points multiply from the left, so the spot's own
        // matrix comes first and the bone's second; swapped, the offset would not follow the bone.
        MatrixMultiply(&r, a, b);
        std::memcpy(&M, &r, sizeof M);
    }
    // ToInt truncates, and the 0.1 makes up for float error: 0.29f times 100 is slightly below 29
    // and would otherwise become 28.
    pos = Point(ToInt(M.m[3][0] * 100.0 + 0.1), ToInt(M.m[3][1] * 100.0 + 0.1), ToInt(M.m[3][2] * 100.0 + 0.1));
    if (pAxis || pAngle)
    {
        Matrix4x4 m;
        std::memcpy(&m, &M, sizeof m);
        QuaternionXYZW q;
        QuaternionFromMatrix(&q, m);
        const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        // A zero quaternion is left as it is, since dividing by its length would give NaN.
        if (len > 0)
            q = QuaternionXYZW{q.x / len, q.y / len, q.z / len, q.w / len};
        // This is the quaternion's vector part times 100, not a unit axis: its length shrinks with
        // the angle and is 0 without rotation.
        if (pAxis)
            *pAxis = Point(ToInt(q.x * 100.0 + 0.1), ToInt(q.y * 100.0 + 0.1), ToInt(q.z * 100.0 + 0.1));
        // The clamp matters because rounding can push w just past 1, where acos gives NaN. A w of
        // 0 gives pi times the factor, about 10800.
        if (pAngle)
            *pAngle = ToInt(2.0 * std::acos(std::clamp(double(q.w), -1.0, 1.0)) * 3437.7467707849396);
    }
    return true;
}

} // namespace Kesh
