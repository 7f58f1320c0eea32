/*
 * Finds a position and rotation that rest an object on the ground by its contact points, and
 * exposes this to scripts. The contacts are first brought upright at the object's heading, so a
 * placement starts from a plain turn about the vertical. Up to two rounds then slide the contacts
 * to passable ground, if asked, and tilt them to the ground below; last, the position is lowered
 * onto it. Position, contacts and their centre must go through the same shifts and turns, or the
 * returned position no longer fits the contacts. Angles count 21600 to the full turn.
 */
#include "collision/colPlacement.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathRotation.h"
#include "collision/colObjectFrame.h"
#include "collision/colScriptArgs.h"
#include "collision/colSlides.h"
#include "collision/colWalkable.h"
#include "entities/entEntity.h"
#include "lua/lua.h"
#include "objects/luaObjects.h"
#include "objects/objGameObject.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "terrain/geTerrain.h"

namespace Kesh {

using Tamb::nInvalidZ;
using Tamb::Point;
using Tamb::SaturateInt32;

namespace {

// The vertical with length 4096. A turned copy keeps that scale, which the dot product passed to
// Asin below relies on.
const Point ptUp(0, 0, 4096);

// Moves p by d; the height only when both are valid.
void MoveBy(Point& p, const Point& d)
{
    p.x = Tamb::WrapAdd(p.x, d.x);
    p.y = Tamb::WrapAdd(p.y, d.y);
    if (p.Is3D() && d.Is3D())
        p.z = Tamb::WrapAdd(p.z, d.z);
}

// An offset turned about an axis; one without a height stays without one.
Point TurnOffset(const Point& off, const Point& axis, float s, float c)
{
    // A point without a height is turned in the plane z = 0, so that the marker value does not
    // enter the rotation, and gets the marker back afterwards.
    if (off.Is3D())
        return RotateAroundAxis(off, axis, s, c);
    const Point r = RotateAroundAxis(Point(off.x, off.y, 0), axis, s, c);
    return Point(r.x, r.y, nInvalidZ);
}

// p turned about the centre.
void TurnAbout(Point& p, const Point& centre, const Point& axis, float s, float c)
{
    const Point r = TurnOffset(p - centre, axis, s, c);
    p = Point(Tamb::WrapAdd(centre.x, r.x), Tamb::WrapAdd(centre.y, r.y),
              r.Is3D() && centre.Is3D() ? Tamb::WrapAdd(centre.z, r.z) : nInvalidZ);
}

int32_t GroundZ(const Point& p)
{
    Point q = p;
    return GetWalkableZ(q);
}

// The average of the points: float sums times 1 / n, truncated; without a height when any
// point has none.
Point Average(const Point* points, int32_t n)
{
    // n must be above 0, since 1 / n is taken; the callers see to that. Heights that are not valid
    // are summed too, but the sum is then discarded.
    float x = 0.0f, y = 0.0f, z = 0.0f;
    bool b3D = true;
    for (int32_t i = 0; i < n; ++i)
    {
        x += float(points[i].x);
        y += float(points[i].y);
        z += float(points[i].z);
        b3D = b3D && points[i].Is3D();
    }
    const float k = 1.0f / float(n);
    return Point(Tamb::TruncToInt32(x * k), Tamb::TruncToInt32(y * k), b3D ? Tamb::TruncToInt32(z * k) : nInvalidZ);
}

int64_t LargestPlanarDistance(const Point* points, int32_t n, const Point& c)
{
    int64_t m = 0;
    for (int32_t i = 0; i < n; ++i)
        m = std::max(m, Tamb::Dist2D(points[i], c));
    return m;
}

} // namespace

bool ArePointsPassable(const Point* points, int32_t nCount, const Point& offset)
{
    // No points count as passable even without a terrain; with points, a missing terrain means no.
    if (nCount <= 0)
        return true;
    const Terrain* t = GetCurrentTerrain();
    if (!t)
        return false;
    const uint32_t uFlags = GetPathClassPassFlags(0);
    for (int32_t i = 0; i < nCount; ++i)
    {
        Point p = points[i];
        // The offset is applied in the plane; the heights of the points stay as they are.
        MoveBy(p, Point(offset.x, offset.y));
        if (!t->IsPassable(p, uFlags))
            return false;
    }
    return true;
}

// Tries no shift first, then rings 20 apart with eight directions each, so an answer comes from
// the smallest ring that has one. On failure the shift is zero.
bool FindPassableShift(Point& shift, const Point* points, int32_t nCount, int64_t nLargest)
{
    shift = Point(0, 0, 0);
    if (ArePointsPassable(points, nCount, shift))
        return true;
    // A ring wider than the map moves every point off it: no larger ring can answer.
    const Terrain* t = GetCurrentTerrain();
    const int64_t nBeyond = t ? int64_t(t->GetMapWidth()) + t->GetMapHeight() : 0;
    // The last ring is the first one at or past nLargest: for 50 the radii are 20, 40 and 60. The
    // bound by the map size also keeps r small enough for the conversion to 32 bits.
    for (int64_t r = 20; r - 20 <= nLargest && r - 20 <= nBeyond; r += 20)
        for (int32_t a = 0; a < 21600; a += 2700)
        {
            const Point off = RotatePoint2D(Point(int32_t(r), 0, 0), a);
            if (ArePointsPassable(points, nCount, off))
            {
                shift = Point(off.x, off.y, 0);
                return true;
            }
        }
    return false;
}

// When no shift within 1.5 times the contacts' extent works, the contacts are pulled 20 toward the
// centre and the search is repeated with the smaller extent. The points are changed in place, but
// the shift found is left for the caller to apply.
void PushContactsToPassable(Point& shift, Point* points, int32_t nCount, const Point& centre)
{
    int64_t d = LargestPlanarDistance(points, nCount, centre) * 150 / 100;
    while (!FindPassableShift(shift, points, nCount, d))
    {
        for (int32_t i = 0; i < nCount; ++i)
        {
            Point& p = points[i];
            const bool b3D = p.Is3D() && centre.Is3D();
            Point off = b3D ? p - centre : Point(Tamb::WrapSub(p.x, centre.x), Tamb::WrapSub(p.y, centre.y));
            const int64_t len = b3D ? off.Len() : off.Len2D();
            // Contacts within 20 land on the centre itself, so the shrinking comes to an end
            // instead of overshooting to the other side.
            if (len <= 20)
            {
                p.x = centre.x;
                p.y = centre.y;
                if (b3D)
                    p.z = centre.z;
                continue;
            }
            if (b3D)
                off.SetLen(int32_t(std::min<int64_t>(len - 20, INT32_MAX)));
            else
                off.SetLen2D(int32_t(std::min<int64_t>(len - 20, INT32_MAX)));
            p.x = Tamb::WrapAdd(centre.x, off.x);
            p.y = Tamb::WrapAdd(centre.y, off.y);
            if (b3D)
                p.z = Tamb::WrapAdd(centre.z, off.z);
        }
        const int64_t c = LargestPlanarDistance(points, nCount, centre);
        // The contacts have all met at the centre in the plane and still nothing fits, so the
        // search gives up with no shift.
        if (c == 0 || nCount <= 0)
        {
            shift = Point(0, 0, 0);
            return;
        }
        d = c * 150 / 100;
    }
}

// Fills the contacts, their centre and the position, and returns the number of contacts; 0 means
// the object is not placed and nothing was written. The contacts are returned upright at heading
// h, whatever the object's present tilt.
int32_t GetContactPoints(GameObject* o, int32_t nSpotType, const Point* pTarget, int32_t h, Point& pos, Point& centre,
                         Point (&points)[nMaxContactPoints])
{
    if (!o->IsPlaced())
        return 0;
    pos = o->GetVisualPos();
    int32_t nFirst = 0, nEnd = 0;
    if (o->m_pEntity)
        o->m_pEntity->GetSpotRange(o->m_nState, nSpotType, nFirst, nEnd);
    int32_t n = std::clamp(nEnd - nFirst, 0, nMaxContactPoints);
    // Two points or fewer span no plane, so the square stands in for them. Its corners are turned
    // by h alone and need no uprighting.
    if (n <= 2)
    {
        // A square of half-width 40 around the position, turned by the heading.
        static const Point corners[4] = {Point(40, 40, 0), Point(-40, 40, 0), Point(-40, -40, 0), Point(40, -40, 0)};
        for (int i = 0; i < 4; ++i)
            points[i] = pos + RotatePoint2D(corners[i], h);
        points[4] = pos;
        n = 5;
    }
    else
    {
        for (int32_t k = 0; k < n; ++k)
            points[k] = o->GetSpotVisualPos(nFirst + k);
        // From the object's orientation to upright with the heading.
        Point axis;
        int32_t a = 0;
        // Undoes the world rotation and then turns by h about the vertical. An angle of 0 means
        // the object already stands that way.
        ComposeRotation(Tamb::WrapSub(0, o->GetWorldAngle()), o->GetWorldAxis(), h, ptUp, axis, a);
        if (a != 0)
        {
            float s = 0.0f, c = 1.0f;
            Tamb::SinCosF(a, s, c);
            for (int32_t k = 0; k < n; ++k)
                TurnAbout(points[k], pos, axis, s, c);
        }
    }
    if (o->m_pEntity)
    {
        const int32_t rem = o->GetTimeToAnimEnd(0);
        const int32_t D = o->GetAnimDuration(o->m_nState, true);
        // With a duration of 1000 and 300 remaining, 700 have been played. The position gains the
        // step of the remaining part, while the contacts lose the step of the part already played.
        const int32_t played = Tamb::WrapSub(D, rem);
        // (-1, -1, -1) is the entity's answer for a state without a timeline: no step, not a
        // move by one unit.
        const Point none(-1, -1, -1);
        const Point s1 = o->GetStepVector(o->m_nState, h, played, rem, 100);
        if (s1 != none)
            MoveBy(pos, s1);
        const Point s2 = o->GetStepVector(o->m_nState, h, 0, played, 100);
        if (s2 != none)
            for (int32_t k = 0; k < n; ++k)
                MoveBy(points[k], -s2);
    }
    centre = Average(points, n);
    if (pTarget)
    {
        // Contacts and position move together, so their arrangement is kept while the centre comes
        // to the target. The centre then takes the target as it is, including a missing height.
        const Point shift = *pTarget - centre;
        for (int32_t k = 0; k < n; ++k)
            MoveBy(points[k], shift);
        MoveBy(pos, shift);
        centre = *pTarget;
    }
    return n;
}

// Returns false for an object that is not placed, with angle and axis already written. Otherwise
// pos, nAngle and axis describe the placement, the rotation being nAngle about axis.
bool FindGroundOrientedPlacement(GameObject* o, int32_t nSpotType, const Point* pTarget, bool bSlide, Point& pos,
                                 int32_t& nAngle, Point& axis)
{
    axis = ptUp;
    {
        float s = 0.0f, c = 1.0f;
        Tamb::SinCosF(o->GetWorldAngle(), s, c);
        // The heading is the direction that the object's x axis shows in the plane after its world
        // rotation, brought into 0 to 21599.
        const Point v = RotateAroundAxis(Point(1000, 0, 0), o->GetWorldAxis(), s, c);
        nAngle = Tamb::Atan2(v.y, v.x);
        if (nAngle < 0)
            nAngle += 21600;
    }
    Point pts[nMaxContactPoints];
    Point C;
    const int32_t n = GetContactPoints(o, nSpotType, pTarget, nAngle, pos, C, pts);
    if (n == 0)
        return false;
    const Point cur = o->GetVisualPos();

    // Tilting moves the contacts over other ground, so a second round measures again; the loop
    // ends early when nothing is left to tilt.
    for (int round = 0; round < 2; ++round)
    {
        if (bSlide)
        {
            const Point R = SlideMove(cur, C - cur, 4200, PassCircles{}, SlideObstacles{});
            if (R.x != C.x || R.y != C.y)
            {
                // A slide that ends elsewhere turns the object about pos, so that its centre
                // points toward the place reached. The contacts and C follow the same turn.
                const int32_t J = SignedAngleBetween2D(C - pos, R - pos);
                if (J != 0)
                {
                    ComposeRotation(nAngle, axis, J, ptUp, axis, nAngle);
                    auto Turn = [&](Point& p) {
                        const Point r = RotatePoint2D(Point(Tamb::WrapSub(p.x, pos.x), Tamb::WrapSub(p.y, pos.y)), J);
                        p.x = Tamb::WrapAdd(pos.x, r.x);
                        p.y = Tamb::WrapAdd(pos.y, r.y);
                    };
                    for (int32_t k = 0; k < n; ++k)
                        Turn(pts[k]);
                    Turn(C);
                }
            }
            // With no passable cell anywhere the unit stays where it is.
            const Point Q = FindNearestPassablePoint(R, 0);
            if (Q.x >= 0)
            {
                // The centre goes to passable ground before the contacts are fitted, because that
                // search covers just the surroundings of where they stand.
                const Point shift = Q - C;
                for (int32_t k = 0; k < n; ++k)
                    MoveBy(pts[k], shift);
                MoveBy(C, shift);
                MoveBy(pos, shift);
            }
            Point shift;
            PushContactsToPassable(shift, pts, n, C);
            for (int32_t k = 0; k < n; ++k)
                MoveBy(pts[k], shift);
            MoveBy(C, shift);
            MoveBy(pos, shift);
        }

        Vec3 G[nMaxContactPoints];
        for (int32_t k = 0; k < n; ++k)
            G[k] = Vec3{float(pts[k].x), float(pts[k].y), float(GroundZ(pts[k]))};
        Vec3 N{0.0f, 0.0f, 0.0f};
        // Sums the normals of the triangles (b, k - 1, k) formed by the contacts' ground points:
        // one for three contacts, six for five. Each normal is as long as twice its triangle's
        // area, so large triangles weigh more.
        for (int32_t b = 0; b + 2 < n; ++b)
            for (int32_t k = b + 2; k < n; ++k)
            {
                Vec3 c = Vec3Cross(Vec3Sub(G[k - 1], G[b]), Vec3Sub(G[k], G[b]));
                // Normals are flipped to point up; otherwise triangles of opposite winding would
                // cancel each other, and the result would depend on the order of the spots.
                if (c.z < 0.0f)
                    c = Vec3{-c.x, -c.y, -c.z};
                N = Vec3Add(N, c);
            }
        const float len = std::sqrt(N.x * N.x + N.y * N.y + N.z * N.z);
        // Contacts in one line give no normal. N is then zero, which makes the axis J zero as well
        // and ends the loop below.
        N = len > 0.0f ? Vec3{N.x / len, N.y / len, N.z / len} : Vec3{0.0f, 0.0f, 0.0f};

        float s = 0.0f, c = 1.0f;
        Tamb::SinCosF(Tamb::ReduceAngle(nAngle), s, c);
        const Point U = RotateAroundAxis(ptUp, axis, s, c);
        const float dot = float(U.x) * N.x + float(U.y) * N.y + float(U.z) * N.z;
        const int32_t e = Tamb::Asin(Tamb::TruncToInt32(dot));
        // The angle between the object's up direction and the ground normal: a dot of 2048 is half
        // of 4096, Asin gives 1800 and the tilt is 3600, or 60 degrees.
        const int32_t tilt = 5400 - e;
        if (tilt == 0)
            break;
        // U x N is perpendicular to both, and a turn about it by the tilt carries U onto N. For a
        // very small tilt the components can truncate to zero, which leaves no axis to turn about.
        const Point J(Tamb::TruncToInt32(float(U.y) * N.z - float(U.z) * N.y),
                      Tamb::TruncToInt32(float(U.z) * N.x - float(U.x) * N.z),
                      Tamb::TruncToInt32(float(U.x) * N.y - float(U.y) * N.x));
        if (J == Point(0, 0, 0))
            break;
        ComposeRotation(nAngle, axis, tilt, J, axis, nAngle);
        Tamb::SinCosF(tilt, s, c);
        // Turning about C keeps the centre where the target or the slide has put it. A centre
        // without a height leaves the turned points without one too.
        for (int32_t k = 0; k < n; ++k)
            TurnAbout(pts[k], C, J, s, c);
        TurnAbout(pos, C, J, s, c);
    }

    // Down by the lowest contact's height above the ground and up to 20 more toward the middle.
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (int32_t k = 0; k < n; ++k)
    {
        // Contact heights above the ground of 5 to 65 lower the position by 5 + min(30, 20) = 25;
        // heights of 5 to 25 lower it by 15. A contact below the ground gives a negative lo, which
        // works toward raising it.
        const int64_t d = int64_t(pts[k].z) - GroundZ(pts[k]);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    // A position that has lost its height in a tilt is returned without one, and the distances are
    // not used.
    if (pos.Is3D())
        pos.z = SaturateInt32(int64_t(pos.z) - (lo + std::min<int64_t>((hi - lo) / 2, 20)));
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The object (argument 1) and the spot type; a nil or false object answers nothing.
struct ObjectSpotArgs
{
    GameObject* o = nullptr;
    LuaSpot spot;
    const char* szFailed = "";
    bool bOk = false;

    // False when the call answers nothing; else bOk tells whether the arguments were read.
    bool Read(lua_State* L, bool bShapeOk, int nSpotIndex)
    {
        if (bShapeOk && (lua_isnil(L, 1) || (lua_type(L, 1) == LUA_TBOOLEAN && !lua_toboolean(L, 1))))
            return false;
        // The getters return null on success, and the chain stops at the first failure, so
        // szFailed holds that one's message. With a wrong argument count it stays empty.
        bOk = bShapeOk && !(szFailed = LuaGetGameObject(L, 1, o)) && !(szFailed = LuaGetSpot(L, nSpotIndex, spot));
        return true;
    }
    template <class PushNeutral>
    int Fail(lua_State* L, const char* szName, PushNeutral push)
    {
        // szFailed is null when object and spot were read and another argument was at fault. The
        // push function must leave exactly one value, as the returned count is 1.
        LuaReportError(L, szName, szFailed ? szFailed : "", 1);
        push(L);
        return 1;
    }
};

int PushPlacement(lua_State* L, GameObject* o, int32_t nSpot, const Point* pTarget, bool bSlide)
{
    Point pos, axis;
    int32_t nAngle = 0;
    // No placement gives the script no results at all, unlike an argument error, which reports and
    // returns one neutral value.
    if (!FindGroundOrientedPlacement(o, nSpot, pTarget, bSlide, pos, nAngle, axis))
        return 0;
    LuaPushPoint(L, pos);
    lua_pushinteger(L, nAngle);
    LuaPushPoint(L, axis);
    return 3;
}

} // namespace

int l_FindGroundOrientedPos(lua_State* L)
{
    ObjectSpotArgs a;
    if (!a.Read(L, lua_gettop(L) == 3, 2))
        return 0;
    const Point* pTarget = a.bOk ? ToPointArg(L, 3) : nullptr;
    if (!pTarget)
        return a.Fail(L, "Kesh::l_FindGroundOrientedPos", [](lua_State* S) { lua_pushinteger(S, 0); });
    return PushPlacement(L, a.o, a.spot.m_nSpot, pTarget, false);
}

int l_SlideToPassableGround(lua_State* L)
{
    const int nArgs = lua_gettop(L);
    ObjectSpotArgs a;
    // The three-argument form carries a point that does not change the answer.
    if (!a.Read(L, nArgs == 2 || (nArgs == 3 && ToPointArg(L, 2)), nArgs))
        return 0;
    if (!a.bOk)
        return a.Fail(L, "Kesh::l_SlideToPassableGround", [](lua_State* S) { lua_pushboolean(S, false); });
    return PushPlacement(L, a.o, a.spot.m_nSpot, nullptr, true);
}

int l_GetSpotsWeightPos(lua_State* L)
{
    ObjectSpotArgs a;
    if (!a.Read(L, lua_gettop(L) == 2, 2))
        return 0;
    if (!a.bOk)
        return a.Fail(L, "Kesh::l_GetSpotsWeightPos", [](lua_State* S) { lua_pushinteger(S, 0); });
    GameObject* o = a.o;
    int32_t nFirst = 0, nEnd = 0;
    if (o->m_pEntity)
        o->m_pEntity->GetSpotRange(o->m_nState, a.spot.m_nSpot, nFirst, nEnd);
    // No spots of this type means no result. This also keeps the average below from dividing by
    // zero.
    if (nEnd <= nFirst)
        return 0;
    std::vector<Point> spots;
    for (int32_t i = nFirst; i < nEnd; ++i)
        spots.push_back(o->GetSpotVisualPos(i));
    return LuaPushPoint(L, Average(spots.data(), int32_t(spots.size())));
}

} // namespace Kesh
