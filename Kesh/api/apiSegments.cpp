// World segment rows of the engine table: a segment against the scaffold heights of buildings,
// the collision and walk surfaces of the objects near it, one object's surfaces, and an upright
// cylinder.
#include "Kesh/api/apiGeometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Kesh/api/apiRule.h"
#include "Kesh/collision/colEnumerators.h"
#include "Kesh/objects/luaObjectArgs.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaArgs.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathGeom2D.h"
#include "Tamb/math/mathGeom3D.h"
#include "lua/lua.h"

namespace Kesh {

using Tamb::Point;

namespace {

int32_t Trunc(float f)
{
    return Tamb::TruncToInt32(f);
}

} // namespace

int l_IntersectRayWithScafHeight(lua_State* L)
{
    // Takes exactly two points and a flags number. A hit gives three results, true, the object and
    // the point; no hit, or no current map, gives false alone.
    LuaApiCall c(L, "Kesh::l_IntersectRayWithScafHeight");
    Point p1, p2;
    uint32_t uFlags = 0;
    if (!c.Exactly(3) || !c.Point(1, p1) || !c.Point(2, p2) || !c.UInt(3, uFlags))
        return c.Fail();
    EnumIntersectBuildingScafHeight e(p1, p2, uFlags);
    if (CMap* pMap = GetCurrentMap())
        pMap->EnumSegment(p1, p2, 9000, &e);
    if (!e.hitObject)
        return lua_pushboolean(L, 0), 1;
    lua_pushboolean(L, 1);
    PushGameObject(L, e.hitObject);
    LuaPushPoint(L, Point(Trunc(e.hitPoint.x), Trunc(e.hitPoint.y), Trunc(e.hitPoint.z)));
    return 3;
}

int l_IntersectRayWithObstacles(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IntersectRayWithObstacles");
    Point p1, p2;
    uint32_t uFlags = 0;
    // The flags are optional and stay 0 when left out.
    if (!c.Between(2, 3) || !c.Point(1, p1) || !c.Point(2, p2) || (c.Has(3) && !c.UInt(3, uFlags)))
        return c.Fail();
    // The box round the segment is widened by 1100 on each side, the same margin EnumSegment gets
    // below. The sums are taken in 64 bits and saturated, so points near the integer limits cannot
    // wrap. An x range of 500 to 2000 becomes -600 to 3100.
    const Tamb::Box box(Point(Tamb::SaturateInt32(int64_t(std::min(p1.x, p2.x)) - 1100),
                              Tamb::SaturateInt32(int64_t(std::min(p1.y, p2.y)) - 1100)),
                        Point(Tamb::SaturateInt32(int64_t(std::max(p1.x, p2.x)) + 1100),
                              Tamb::SaturateInt32(int64_t(std::max(p1.y, p2.y)) + 1100)));
    std::vector<GameObject*> hits;
    if (CMap* pMap = GetCurrentMap())
        for (int32_t nKind : {0, 2})
        {
            // Both kinds share one vector, so the script gets a single list.
            EnumIntersectSurfaces e(p1, p2, box, nKind, uFlags, &hits);
            pMap->EnumSegment(p1, p2, 1100, &e);
        }
    // No hit returns no value at all, not an empty table.
    if (hits.empty())
        return 0;
    return LuaPushObjList(L, hits);
}

int l_IntersectRayWithObject(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IntersectSegmentObject");
    Point p1, p2;
    GameObject* pObj = nullptr;
    int32_t nKinds = 5;
    if (!c.Between(3, 4) || !c.Point(1, p1) || !c.Point(2, p2) || !c.Check(!LuaGetGameObject(L, 3, pObj), "") ||
        (c.Has(4) && !c.Int(4, nKinds)))
        return c.Fail();
    // No object has no surfaces to hit.
    if (!pObj)
        return 0;
    Point hit, tri[3];
    if (pObj->IntersectSegmentSurfaces(p1, p2, nKinds, &hit, tri) == 0)
        return 0;
    // The normal comes from two triangle edges, and swapping them would flip its side. Corners
    // (0,0,0), (100,0,0), (0,100,0) give (0,0,-10000), which SetLen brings to (0,0,-4096).
    Point n = Point::Cross(tri[2] - tri[0], tri[1] - tri[0]);
    n.SetLen(4096);
    LuaPushPoint(L, hit);
    LuaPushPoint(L, n);
    return 2;
}

int l_IntersectSegmentCylinder(lua_State* L)
{
    // Answers false for a miss, false and true for a segment wholly inside, or true with the two
    // ends of the part within the cylinder.
    LuaApiCall c(L, "Kesh::l_IntersectSegmentCylinder");
    Point p1, p2, ctr;
    int32_t r = 0, h = 0;
    if (!c.Exactly(5) || !c.Point(1, p1) || !c.Point(2, p2) || !c.Point(3, ctr) || !c.Int(4, r) || !c.Int(5, h))
        return c.FailFalse();
    // The ends are ordered by height, since the height tests and clips below rely on Lo.z <= Up.z.
    const bool bSwap = p2.z < p1.z;
    const Point Lo = bSwap ? p2 : p1, Up = bSwap ? p1 : p2;
    const int64_t nTop = int64_t(ctr.z) + h;
    auto no = [L] { return lua_pushboolean(L, 0), 1; };
    if (Up.z < ctr.z || Lo.z > nTop)
        return no();
    // A cylinder is convex, so two ends inside mean that the segment never crosses its surface.
    if (Lo.z >= ctr.z && Up.z <= nTop && Tamb::Dist2D(Lo, ctr) < r && Tamb::Dist2D(Up, ctr) < r)
    {
        lua_pushboolean(L, 0);
        lua_pushboolean(L, 1);
        return 2;
    }
    auto yes = [L](const Point& a, const Point& b) {
        lua_pushboolean(L, 1);
        LuaPushPoint(L, a);
        LuaPushPoint(L, b);
        return 3;
    };
    const int32_t nTop32 = Tamb::SaturateInt32(nTop);
    // An upright segment is parallel to the axis and has no single closest point, so only its
    // heights are clipped. With the base at 0, the top at 300 and the segment from -100 to 200,
    // the answer runs from 0 to 200.
    if (Lo.x == Up.x && Lo.y == Up.y)
    {
        const double dx = double(Lo.x) - ctr.x, dy = double(Lo.y) - ctr.y;
        if (dx * dx + dy * dy > double(r) * r)
            return no();
        return yes(Point(Lo.x, Lo.y, std::max(ctr.z, Lo.z)), Point(Up.x, Up.y, std::min(nTop32, Up.z)));
    }
    Point s, a;
    double ts = 0, ta = 0;
    const Point axisEnd(ctr.x, ctr.y, Tamb::SaturateInt32(int64_t(ctr.z) + 1));
    if (!ClosestPointsOfLines3D(Lo, Up, ctr, axisEnd, s, a, ts, ta))
        return no();
    const int64_t ex = int64_t(s.x) - a.x, ey = int64_t(s.y) - a.y;
    const int64_t ez = s.Is3D() && a.Is3D() ? int64_t(s.z) - a.z : 0;
    const uint64_t d2 = uint64_t(ex * ex) + uint64_t(ey * ey) + uint64_t(ez * ez);
    const int64_t d = int64_t(Tamb::IntSqrt64(d2));
    // A line that only touches the side counts as a miss here.
    if (d >= r)
        return no();
    const int64_t dz = int64_t(Lo.z) - Up.z, dx = int64_t(Lo.x) - Up.x, dy = int64_t(Lo.y) - Up.y;
    if (dz != 0)
    {
        // Half the chord in plan, turned into height by the slope. With r 500 and d 300 the half
        // chord is 400; a rise of 100 over 200 gives q = 200. The divisor is not zero, as upright
        // segments have returned already.
        const double q = std::fabs(std::sqrt(double(int64_t(r) * r - d * d)) * double(dz) /
                                   std::sqrt(double(dx) * double(dx) + double(dy) * double(dy)));
        // The part kept lies within the cylinder's height, the segment and the chord at once; lo
        // above hi means they share nothing.
        const double lo = std::max({double(ctr.z), double(Lo.z), double(s.z) - q});
        const double hi = std::min({double(nTop), double(Up.z), double(s.z) + q});
        if (lo > hi)
            return no();
        // Gives the point of the line at height zz, stepping from s along the slope.
        auto at = [&](double zz) {
            const double k = zz - double(s.z);
            return Point(Tamb::TruncToInt32(double(s.x) + std::trunc(k * double(dx) / double(dz))),
                         Tamb::TruncToInt32(double(s.y) + std::trunc(k * double(dy) / double(dz))),
                         s.Is3D() ? Tamb::TruncToInt32(double(s.z) + std::trunc(k)) : Tamb::nInvalidZ);
        };
        return yes(at(lo), at(hi));
    }
    // A level segment has one height, so the test is a plain circle in 2D.
    Point k1, k2;
    if (!LineCircleIntersection2D(Lo, Up, ctr, r, k1, k2))
        return no();
    // The circle is cut by the endless line, so crossings beyond the segment's ends must be
    // dropped.
    auto inRange = [&](const Point& k) {
        return std::min(Lo.x, Up.x) <= k.x && k.x <= std::max(Lo.x, Up.x) && std::min(Lo.y, Up.y) <= k.y &&
               k.y <= std::max(Lo.y, Up.y);
    };
    const bool b1 = inRange(k1), b2 = inRange(k2);
    if (!b1 && !b2)
        return no();
    // With one crossing left, both points answered are that crossing.
    if (!b1)
        k1 = k2;
    if (!b2)
        k2 = k1;
    return yes(Point(k1.x, k1.y, Lo.z), Point(k2.x, k2.y, Lo.z));
}

} // namespace Kesh
