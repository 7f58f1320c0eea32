/*
 * Turns script arguments into vectors of points, runs the polygon routines on them and pushes the
 * result as points, a box or a boolean. Most measures share one reader that accepts a single list
 * of points, while the hull and inside tests also take objects. The passability hull first scans
 * the current terrain for border samples and then joins them with the caller's points. Malformed
 * arguments and an empty polygon are separate outcomes with different result counts.
 */
#include "Kesh/api/apiPolygons.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Kesh/api/apiRule.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaTables.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/math/mathPolygon.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

using Points = std::vector<Tamb::Point>;

// Returns 0 results, unlike LuaApiCall::Fail, which pushes nil and returns 1.
int NotAPolygon(lua_State* L)
{
    LuaReportMessage(L, "not a polygon", 1);
    return 0;
}

// Argument nIndex as a list of points, else as a list of objects at their visual positions.
bool ReadPointsOrObjects(lua_State* L, int nIndex, Points& out)
{
    out.clear();
    if (LuaGetPointVector(L, nIndex, out))
        return true;
    // Cleared again so that nothing from the failed point read can mix with the object positions.
    // When the object read fails too, out stays empty, which l_ConvexHull2D relies on because it
    // ignores the return value.
    out.clear();
    std::vector<GameObject*> objects;
    if (!LuaGetGameObjectVector(L, nIndex, objects))
        return false;
    out.reserve(objects.size());
    for (GameObject* o : objects)
        out.push_back(o->GetVisualPos());
    return true;
}

// An optional number of Poly2DTransform: a number or a numeric text, floored.
int32_t OptionalNumber(lua_State* L, int nIndex, int32_t nDefault)
{
    if (lua_gettop(L) < nIndex || !lua_isnumber(L, nIndex))
        return nDefault;
    // Floors before narrowing, so 7.9 gives 7 and -0.5 gives -1.
    const double d = std::floor(double(lua_tonumber(L, nIndex)));
    return Tamb::TruncToInt32(d);
}

// The single polygon argument of the measures; false after the failure was handled.
bool ReadPolygon(LuaApiCall& c, Points& poly, int& nResult)
{
    // On false, nResult already matches what is on the Lua stack: 1 for the pushed nil, 0 for an
    // empty polygon. Callers must return it unchanged.
    if (!c.Exactly(1) || !c.Check(LuaGetPointVector(c.State(), 1, poly), ""))
    {
        nResult = c.Fail();
        return false;
    }
    if (poly.empty())
    {
        nResult = NotAPolygon(c.State());
        return false;
    }
    return true;
}

} // namespace

int l_Poly2DTransform(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_Poly2DTransform");
    Points poly;
    if (!c.AtLeast(1) || !c.Check(LuaGetPointVector(L, 1, poly), ""))
        return c.Fail();
    if (poly.empty())
        return NotAPolygon(L);
    // Arguments are floored to whole numbers, so a fractional coefficient comes as a numerator and
    // a denominator: 1 and 2 give 0.5. Omitted pairs give 0 / 1 = 0, not an identity, so a call
    // with the polygon alone sends every vertex to (0, 0).
    const float a = float(OptionalNumber(L, 2, 0)) / float(OptionalNumber(L, 3, 1));
    const float b = float(OptionalNumber(L, 4, 0)) / float(OptionalNumber(L, 5, 1));
    const float cc = float(OptionalNumber(L, 6, 0)) / float(OptionalNumber(L, 7, 1));
    const float d = float(OptionalNumber(L, 8, 0)) / float(OptionalNumber(L, 9, 1));
    Tamb::Poly2DTransform(poly.data(), int32_t(poly.size()), a, b, cc, d, OptionalNumber(L, 10, 0),
                          OptionalNumber(L, 11, 0));
    return LuaPushPointArray(L, poly);
}

int l_Poly2DCenter(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_Poly2DCenter");
    Points poly;
    int nResult = 0;
    if (!ReadPolygon(c, poly, nResult))
        return nResult;
    // Moves the vertices in place, so poly must be pushed after this call and not before.
    Tamb::Point centre = Tamb::Poly2DCenter(poly.data(), int32_t(poly.size()));
    // The invalid z makes the centre a 2D point.
    centre.z = Tamb::nInvalidZ;
    LuaPushPointArray(L, poly);
    LuaPushPoint(L, centre);
    return 2;
}

int l_Poly2DGetCenter(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_Poly2DGetCenter");
    Points poly;
    int nResult = 0;
    if (!ReadPolygon(c, poly, nResult))
        return nResult;
    Tamb::Point centre = Tamb::Poly2DGetCenter(poly.data(), int32_t(poly.size()));
    centre.z = Tamb::nInvalidZ;
    return LuaPushPoint(L, centre);
}

int l_Poly2DBoundingBox(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_Poly2DBoundingBox");
    Points poly;
    int nResult = 0;
    if (!ReadPolygon(c, poly, nResult))
        return nResult;
    return LuaPushBox(L, Tamb::Poly2DBoundingBox(poly.data(), int32_t(poly.size())));
}

int l_Poly2DBoundingCircle(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_Poly2DBoundingCircle");
    Points poly;
    int nResult = 0;
    if (!ReadPolygon(c, poly, nResult))
        return nResult;
    return LuaPushPoint(L, Tamb::Poly2DBoundingCircle(poly.data(), int32_t(poly.size())));
}

int l_OffsetConvexPoly2D(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_OffsetConvexPoly2D");
    Points poly;
    int32_t nDistance = 0;
    if (!c.Exactly(2) || !c.Check(LuaGetPointVector(L, 1, poly), "") || !c.Int(2, nDistance))
        return c.Fail();
    if (poly.empty())
        return NotAPolygon(L);
    Points out;
    // The size test comes first, so a single point never reaches the offset routine. The distance
    // is passed on whatever its sign, whereas l_ConvexHull2D takes only offsets above 0.
    if (poly.size() < 2 || !OffsetConvexPolygon2D(poly.data(), int32_t(poly.size()), nDistance, out))
    {
        LuaReportMessage(L, "not a convex polygon", 1);
        return 0;
    }
    return LuaPushPointArray(L, out);
}

int l_IsPointInsidePoly2D(lua_State* L)
{
    Tamb::Point p;
    // A non-null result is the failure text. This function answers false after the report instead
    // of nil, so scripts can use the result directly as a condition.
    if (const char* szFailure = LuaGetPointOrObjectPos(L, 1, p))
    {
        LuaReportError(L, "Kesh::l_IsPointInsidePoly2D", szFailure, 1);
        lua_pushboolean(L, 0);
        return 1;
    }
    Points poly;
    // An unreadable second argument or fewer than 3 vertices gives false without a report from
    // here.
    const bool bInside = ReadPointsOrObjects(L, 2, poly) && poly.size() >= 3 &&
                         IsPointInsideConvexPoly2D(p, poly.data(), int32_t(poly.size()));
    lua_pushboolean(L, bInside);
    return 1;
}

int l_ConvexHull2D(lua_State* L)
{
    Points points;
    ReadPointsOrObjects(L, 1, points);
    Points hull;
    if (points.empty())
        LuaReportMessage(L, "no points for convex hull", 1);
    else
    {
        BuildConvexHull2D(points.data(), int32_t(points.size()), hull);
        if (hull.empty())
            LuaReportMessage(L, "convex hull failed", 1);
    }
    int32_t nOffset = 0;
    // An offset that is missing, unreadable or not above 0 is ignored without a report. When
    // growing fails, the hull is still returned as it was; a single-point hull with an offset
    // takes that path.
    if (!hull.empty() && lua_gettop(L) >= 2 && LuaGetInt(L, 2, nOffset) == nullptr && nOffset > 0)
    {
        Points grown;
        if (hull.size() < 2 || !OffsetConvexPolygon2D(hull.data(), int32_t(hull.size()), nOffset, grown))
            LuaReportMessage(L, "Offset convex hull failed", 1);
        else
            hull.swap(grown);
    }
    return LuaPushPointArray(L, hull);
}

int l_PassabilityConvexHull(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_PassabilityConvexHull");
    Tamb::Box box;
    Points given;
    int32_t nStep = 0, nConfig = 0;
    // The step must be positive because the scan divides by it and advances by it.
    if (!c.Exactly(4) || !c.Box(1, box) || !c.Check(LuaGetPointVector(L, 2, given), "") || !c.Int(3, nStep) ||
        !c.Int(4, nConfig) || !c.Check(nStep > 0, "step > 0"))
    {
        // FailNothing pushes no value, so the empty array below is the only result and callers can
        // iterate over it even after a failure.
        c.FailNothing();
        lua_newtable(L);
        return 1;
    }
    Points points;
    if (const Terrain* t = GetCurrentTerrain())
    {
        // The scan uses 64 bits so that adding or subtracting the step near the int32 limits
        // cannot overflow.
        const int64_t W = t->GetMapWidth(), H = t->GetMapHeight(), s = nStep;
        auto passable = [&](int64_t x, int64_t y) {
            return t->IsPassableForClass(Tamb::Point(int32_t(x), int32_t(y)), nConfig);
        };
        // Off the map nothing is passable: the scan keeps to the samples inside it, so a box of
        // any size costs at most the map's samples.
        auto first = [&](int64_t nMin) {
            // Starts one step inside the box and, if that is negative, skips whole steps up to the
            // map, which keeps the samples on the same grid. With a minimum of -25 and a step of
            // 10, v is -15, (15 + 9) / 10 * 10 is 20, and the scan starts at 5.
            const int64_t v = nMin + s;
            return v >= 0 ? v : v + (-v + s - 1) / s * s;
        };
        // The end is exclusive and one step short of the box: for 0 to 100 with step 10 the
        // samples run from 10 to 80. This margin keeps the neighbours tested below inside the box
        // as well.
        const int64_t xEnd = std::min<int64_t>(int64_t(box.max.x) - s, W);
        const int64_t yEnd = std::min<int64_t>(int64_t(box.max.y) - s, H);
        for (int64_t x = first(box.min.x); x < xEnd; x += s)
            for (int64_t y = first(box.min.y); y < yEnd; y += s)
            {
                if (!passable(x, y))
                    continue;
                // A sample is inner when its four neighbours one step away are passable. A
                // neighbour off the map counts as impassable, so passable samples beside the map's
                // edge are kept. The range tests come before the terrain lookups and keep those on
                // the map.
                const bool bInner = x - s >= 0 && passable(x - s, y) && x + s < W && passable(x + s, y) &&
                                    y - s >= 0 && passable(x, y - s) && y + s < H && passable(x, y + s);
                if (!bInner)
                    points.emplace_back(int32_t(x), int32_t(y));
            }
    }
    // The caller's points join without a passability test. Without a terrain they alone form the
    // hull, and with no points at all the result is an empty array without a report.
    points.insert(points.end(), given.begin(), given.end());
    Points hull;
    if (!points.empty())
        BuildConvexHull2D(points.data(), int32_t(points.size()), hull);
    return LuaPushPointArray(L, hull);
}

} // namespace Kesh
