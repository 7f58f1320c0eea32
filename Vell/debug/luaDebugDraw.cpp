/*
 * Converts Lua arguments into stored debug shapes, unit log calls and graph updates. The Kesh
 * readers return null on success and an error text on failure, so their result is tested as the
 * failure and handed to LuaReportNil in the functions that report. Shapes are recorded here
 * through the Add methods of the renderables and appear when those are rendered. Colours are read
 * as signed integers and cast to uint32_t, so the default -1 becomes 0xFFFFFFFF. The DSG functions
 * reach Lua through RegisterDebugGraphLua and drop bad input silently.
 */
#include "Vell/debug/luaDebugDraw.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaTables.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathRotation.h"
#include "Vell/debug/reDebugDraw.h"
#include "Vell/debug/reDebugGraph.h"
#include "Vell/debug/reDebugReports.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Vell {

namespace {

// A game object, or null for nil and false.
const char* ReadObject(lua_State* L, int nIndex, Kesh::GameObject*& o)
{
    // Cleared first, so nil, which does not go through LuaGetGameObject, leaves the caller with a
    // null object and no error.
    o = nullptr;
    return lua_isnil(L, nIndex) ? nullptr : Kesh::LuaGetGameObject(L, nIndex, o);
}

bool ArgCountIn(lua_State* L, int nMin, int nMax)
{
    const int n = lua_gettop(L);
    return n >= nMin && n <= nMax;
}

// An optional integer: the fallback when absent; present and not a number fails.
const char* OptionalInt(lua_State* L, int nIndex, int32_t nFallback, int32_t& nOut)
{
    nOut = nFallback;
    // Absent means above the stack top. An explicit nil counts as present and goes on to
    // LuaGetInt.
    if (nIndex > lua_gettop(L))
        return nullptr;
    return Kesh::LuaGetInt(L, nIndex, nOut);
}

// Sums and differences of script coordinates wrap instead of overflowing.

int32_t ZOp(int32_t a, int32_t b, int nSign)
{
    if (a == Tamb::nInvalidZ || b == Tamb::nInvalidZ)
        return Tamb::nInvalidZ;
    return WrapToInt32(int64_t(a) + nSign * int64_t(b));
}

Tamb::Point Add(const Tamb::Point& a, const Tamb::Point& b)
{
    return {WrapToInt32(int64_t(a.x) + b.x), WrapToInt32(int64_t(a.y) + b.y), ZOp(a.z, b.z, 1)};
}

Tamb::Point Sub(const Tamb::Point& a, const Tamb::Point& b)
{
    return {WrapToInt32(int64_t(a.x) - b.x), WrapToInt32(int64_t(a.y) - b.y), ZOp(a.z, b.z, -1)};
}

// v * r / 4096 per component, rounded half away from zero; an invalid z stays invalid.
int32_t ScaleComponent(int32_t c, int32_t r)
{
    // 4096 stands for 1, so a component of 2048 scaled by 3 gives 1.5 and rounds to 2. The clamp
    // comes before the cast because converting an out-of-range double to int32_t is undefined.
    const double d = std::round(double(c) * double(r) / 4096.0);
    return int32_t(std::clamp(d, double(INT32_MIN), double(INT32_MAX)));
}

Tamb::Point Scale(const Tamb::Point& v, int32_t r)
{
    return {ScaleComponent(v.x, r), ScaleComponent(v.y, r), v.Is3D() ? ScaleComponent(v.z, r) : Tamb::nInvalidZ};
}

} // namespace

int l_DbgSetVectorOffset(lua_State* L)
{
    Tamb::Point p(0, 0, 0);
    int32_t h = 0;
    // A plain number is taken as a height with no x or y shift. An argument that cannot be read
    // sets a zero offset instead of reporting an error.
    if (lua_type(L, 1) == LUA_TNUMBER)
    {
        if (!Kesh::LuaGetInt(L, 1, h))
            p = Tamb::Point(0, 0, h);
    }
    else if (Kesh::LuaGetPoint(L, 1, p))
        p = Tamb::Point(0, 0, 0);
    DbgSetVectorOffset(p);
    return 0;
}

int l_DbgGetVectorOffset(lua_State* L) { return Kesh::LuaPushPoint(L, g_vDebugOffset); }

int l_DbgClearVectors(lua_State*)
{
    DbgClearVectors();
    return 0;
}

int l_DbgAddVector(lua_State* L)
{
    static const char szName[] = "Vell::l_DbgAddVector";
    Tamb::Point origin, vector(0, 0, 1000);
    int32_t nColor = -1;
    if (!ArgCountIn(L, 1, 3))
        return Kesh::LuaReportNil(L, szName, "");
    if (const char* e = Kesh::LuaGetPoint(L, 1, origin))
        return Kesh::LuaReportNil(L, szName, e);
    if (lua_gettop(L) >= 2)
    {
        // A number stands for an upright arrow of that length, and a negative one points down.
        // Without this argument the arrow keeps its default of 1000 upwards.
        if (lua_type(L, 2) == LUA_TNUMBER)
        {
            int32_t nLength = 0;
            if (const char* e = Kesh::LuaGetInt(L, 2, nLength))
                return Kesh::LuaReportNil(L, szName, e);
            vector = Tamb::Point(0, 0, nLength);
        }
        else if (const char* e = Kesh::LuaGetPoint(L, 2, vector))
            return Kesh::LuaReportNil(L, szName, e);
    }
    if (const char* e = OptionalInt(L, 3, -1, nColor))
        return Kesh::LuaReportNil(L, szName, e);
    DbgVectorsRenderable::Instance().AddVector(origin, vector, uint32_t(nColor));
    return 0;
}

int l_DbgAddSpline(lua_State* L)
{
    static const char szName[] = "Vell::l_DbgAddSpline";
    std::vector<Tamb::Point> points;
    int32_t nColor = -1, nHeight = Tamb::nInvalidZ, nSegments = -1;
    if (!ArgCountIn(L, 1, 4))
        return Kesh::LuaReportNil(L, szName, "");
    if (const char* e = Kesh::LuaGetPointVectorR(L, 1, points))
        return Kesh::LuaReportNil(L, szName, e);
    // The first arc needs four points and each further arc three more: 7 points give two arcs,
    // while 6 give one and leave the last two unused.
    if (points.size() < 4)
        return Kesh::LuaReportNil(L, szName, "spline.size() >= 4");
    if (const char* e = OptionalInt(L, 2, -1, nColor))
        return Kesh::LuaReportNil(L, szName, e);
    if (const char* e = OptionalInt(L, 3, Tamb::nInvalidZ, nHeight))
        return Kesh::LuaReportNil(L, szName, e);
    if (const char* e = OptionalInt(L, 4, -1, nSegments))
        return Kesh::LuaReportNil(L, szName, e);
    // A given height replaces the z of every point before the arcs are cut, so the whole curve is
    // level. Left at the invalid marker, the points keep their own heights.
    if (nHeight != Tamb::nInvalidZ)
        for (Tamb::Point& p : points)
            p.z = nHeight;
    // The arcs share their end points: p0..p3, p3..p6, ...
    for (size_t i = 0; i + 3 < points.size(); i += 3)
    {
        const Tamb::Point arc[4] = {points[i], points[i + 1], points[i + 2], points[i + 3]};
        // A negative count lets AddSpline choose the number of points from the arc's length.
        DbgSplinesRenderable::Instance().AddSpline(arc, uint32_t(nColor), nSegments);
    }
    return 0;
}

int l_DbgAddPoly(lua_State* L)
{
    static const char szName[] = "Vell::l_DbgAddPoly";
    std::vector<Tamb::Point> points;
    int32_t nColor = -1;
    if (!ArgCountIn(L, 1, 2))
        return Kesh::LuaReportNil(L, szName, "");
    if (const char* e = Kesh::LuaGetPointVectorR(L, 1, points))
        return Kesh::LuaReportNil(L, szName, e);
    if (const char* e = OptionalInt(L, 2, -1, nColor))
        return Kesh::LuaReportNil(L, szName, e);
    // If the list is empty, AddPolygon adds nothing.
    DbgPolygonesRenderable::Instance().AddPolygon(points.data(), points.size(), uint32_t(nColor));
    return 0;
}

namespace {

// A box and an optional colour: the shared reading of DbgAddBox and DbgAddTerrainRect.
bool ReadBoxAndColor(lua_State* L, const char* szName, Tamb::Box& box, int32_t& nColor)
{
    // A wrong count fills e just as a failed read does, so the colour is skipped and one report is
    // made at the end. The callers return 1 for the value that LuaReportNil leaves.
    const char* e = ArgCountIn(L, 1, 2) ? Kesh::LuaGetBox(L, 1, box) : "";
    if (!e)
        e = OptionalInt(L, 2, -1, nColor);
    if (e)
        Kesh::LuaReportNil(L, szName, e);
    return !e;
}

} // namespace

int l_DbgAddBox(lua_State* L)
{
    Tamb::Box box;
    int32_t nColor = -1;
    if (!ReadBoxAndColor(L, "Vell::l_DbgAddBox", box, nColor))
        return 1;
    DbgBoxRenderable::Instance().AddBox(box, uint32_t(nColor));
    return 0;
}

int l_DbgAddTerrainRect(lua_State* L)
{
    Tamb::Box box;
    int32_t nColor = -1;
    if (!ReadBoxAndColor(L, "Vell::l_DbgAddTerrainRect", box, nColor))
        return 1;
    // One point per 100 units of edge: a side of 1000 gets 1000 / 100 + 1 = 11 points.
    DbgTerrainRectRenderable::Instance().AddRect(box, uint32_t(nColor), 100);
    return 0;
}

int l_DbgAddCircle(lua_State* L)
{
    static const char szName[] = "Vell::l_DbgAddCircle";
    Tamb::Point centre;
    int32_t nRadius = 0, nColor = -1, nSegments = 30;
    if (!ArgCountIn(L, 2, 4))
        return Kesh::LuaReportNil(L, szName, "");
    if (const char* e = Kesh::LuaGetPoint(L, 1, centre))
        return Kesh::LuaReportNil(L, szName, e);
    if (const char* e = Kesh::LuaGetInt(L, 2, nRadius))
        return Kesh::LuaReportNil(L, szName, e);
    if (const char* e = OptionalInt(L, 3, -1, nColor))
        return Kesh::LuaReportNil(L, szName, e);
    if (const char* e = OptionalInt(L, 4, 30, nSegments))
        return Kesh::LuaReportNil(L, szName, e);
    // A radius of 0 or less passes the checks here and is dropped by DbgAddTerrainCircle. A
    // negative segment count makes AddCircle derive it from the radius.
    DbgAddTerrainCircle(centre, nRadius, uint32_t(nColor), nSegments);
    return 0;
}

int l_DbgDrawCutCone(lua_State* L)
{
    // Nothing is reported: ends that are not points or radii that are not numbers draw nothing.
    Tamb::Point p1, p2;
    int32_t r1 = 0, r2 = 0, nUnused = 0, nColor = -1;
    if (Kesh::LuaGetPoint(L, 1, p1) || Kesh::LuaGetPoint(L, 2, p2) || Kesh::LuaGetInt(L, 3, r1) ||
        Kesh::LuaGetInt(L, 4, r2))
        return 0;
    // The fifth argument is read and dropped; the colour stays in sixth place.
    if (lua_gettop(L) >= 5)
        Kesh::LuaGetInt(L, 5, nUnused);
    if (lua_gettop(L) >= 6 && Kesh::LuaGetInt(L, 6, nColor))
        nColor = -1;
    const uint32_t uColor = uint32_t(nColor);

    Tamb::Point d(WrapToInt32(int64_t(p2.x) - p1.x), WrapToInt32(int64_t(p2.y) - p1.y), ZOp(p2.z, p1.z, -1));
    // A horizontal vector at right angles to the axis: d.x * d.y - d.y * d.x = 0. The negation is
    // done in 64 bits because -INT32_MIN does not fit in an int32_t.
    Tamb::Point u(d.y, WrapToInt32(-int64_t(d.x)), 0);
    Tamb::Point::Normalize(u, u.x, u.y, u.z);
    DbgVectorsRenderable& vectors = DbgVectorsRenderable::Instance();
    vectors.AddVector(p1, d, uColor);
    // 36 steps of 600 make the full turn of 21600. Each step adds a spoke at both ends and a side
    // line, so a cone costs 1 + 36 * 3 = 109 arrows.
    for (int32_t t = 600; t <= 21600; t += 600)
    {
        const Tamb::Quaternion q = QuaternionFromAxisAngle(d, t);
        const Tamb::Point v = QuaternionRotatePoint(q, u);
        const Tamb::Point s1 = Scale(v, r1), s2 = Scale(v, r2);
        const Tamb::Point a = Add(p1, s1);
        vectors.AddVector(p1, s1, uColor);
        // AddVector wants a direction and not an end point, so the near rim point is subtracted
        // from the far one.
        vectors.AddVector(a, Sub(Add(p2, s2), a), uColor);
        vectors.AddVector(p2, s2, uColor);
    }
    return 0;
}

int l_DbgSetTerrainOverlay(lua_State*) { return 0; }

int l_DbgGetTerrainOverlay(lua_State*) { return 0; }

int l_DebugRenderObj(lua_State* L)
{
    Kesh::GameObject* o = nullptr;
    if (lua_gettop(L) != 1)
        return Kesh::LuaReportNil(L, "Vell::l_DebugRenderObj", "");
    if (const char* e = ReadObject(L, 1, o))
        return Kesh::LuaReportNil(L, "Vell::l_DebugRenderObj", e);
    return 0;
}

int l_LogUnit(lua_State* L)
{
    static const char szName[] = "Vell::l_LogUnit";
    Kesh::GameObject* o = nullptr;
    Tamb::Point pos;
    int32_t nValue = 0;
    if (lua_gettop(L) != 3)
        return Kesh::LuaReportNil(L, szName, "");
    if (const char* e = ReadObject(L, 1, o))
        return Kesh::LuaReportNil(L, szName, e);
    if (const char* e = Kesh::LuaGetPoint(L, 2, pos))
        return Kesh::LuaReportNil(L, szName, e);
    if (const char* e = Kesh::LuaGetInt(L, 3, nValue))
        return Kesh::LuaReportNil(L, szName, e);
    // o can be null here, because nil is accepted as the first argument.
    LogUnit(o, pos, nValue);
    return 0;
}

int l_LogUnitDraw(lua_State* L)
{
    static const char szName[] = "Vell::l_LogUnitDraw";
    Kesh::GameObject* o = nullptr;
    if (lua_gettop(L) != 1)
        return Kesh::LuaReportNil(L, szName, "");
    if (const char* e = ReadObject(L, 1, o))
        return Kesh::LuaReportNil(L, szName, e);
    LogUnitDraw(o);
    return 0;
}

// ---- DSG: wrong counts or types read nothing and report nothing ----

namespace {

bool GraphName(lua_State* L, int nArgs, std::string& sName)
{
    // The type test is strict because lua_tolstring would also accept a number and turn the stack
    // value into a string. The exact count assures the callers that their later indexes exist.
    if (lua_gettop(L) != nArgs || lua_type(L, 1) != LUA_TSTRING)
        return false;
    size_t n = 0;
    const char* s = lua_tolstring(L, 1, &n);
    sName.assign(s, n);
    return true;
}

bool Number(lua_State* L, int nIndex, int32_t& n)
{
    // Checking the type first keeps out strings that merely look like numbers.
    return lua_type(L, nIndex) == LUA_TNUMBER && !Kesh::LuaGetInt(L, nIndex, n);
}

int l_DSG_Create(lua_State* L)
{
    std::string sName;
    if (GraphName(L, 1, sName))
        DebugGraph::Create(sName.c_str());
    return 0;
}

int l_DSG_Delete(lua_State* L)
{
    std::string sName;
    if (GraphName(L, 1, sName))
        DebugGraph::Delete(sName.c_str());
    return 0;
}

int l_DSG_PushValue(lua_State* L)
{
    std::string sName;
    int32_t n = 0;
    if (GraphName(L, 2, sName) && Number(L, 2, n))
        DebugGraph::PushValue(sName.c_str(), float(n));
    return 0;
}

int l_DSG_SetValueRange(lua_State* L)
{
    std::string sName;
    int32_t nLow = 0, nHigh = 0;
    if (GraphName(L, 3, sName) && Number(L, 2, nLow) && Number(L, 3, nHigh))
        DebugGraph::SetValueRange(sName.c_str(), float(nLow), float(nHigh));
    return 0;
}

int l_DSG_SetWindow(lua_State* L)
{
    std::string sName;
    Tamb::Box b;
    if (!GraphName(L, 2, sName) || Kesh::LuaGetBox(L, 2, b))
        return 0;
    // 64-bit, since the distance between two int32_t values can exceed INT32_MAX. 10 to 50 gives
    // 40, and a reversed pair gives 0 instead of a negative size.
    const auto Extent = [](int32_t lo, int32_t hi) {
        return int32_t(std::clamp<int64_t>(int64_t(hi) - lo, 0, INT32_MAX));
    };
    DebugGraph::SetWindow(sName.c_str(), b.min.x, b.min.y, Extent(b.min.x, b.max.x), Extent(b.min.y, b.max.y));
    return 0;
}

int l_DSG_SetColors(lua_State* L)
{
    std::string sName;
    int32_t c[3] = {};
    // All three numbers are read before the first setter runs, so a bad one leaves the graph's
    // colours as they were.
    if (GraphName(L, 4, sName) && Number(L, 2, c[0]) && Number(L, 3, c[1]) && Number(L, 4, c[2]))
    {
        DebugGraph::SetColor1(sName.c_str(), uint32_t(c[0]));
        DebugGraph::SetColor2(sName.c_str(), uint32_t(c[1]));
        DebugGraph::SetColor3(sName.c_str(), uint32_t(c[2]));
    }
    return 0;
}

} // namespace

void RegisterDebugGraphLua(lua_State* L)
{
    // The null row ends the list. The handlers have internal linkage, so a new one needs a row
    // here to be reachable from scripts.
    static const luaL_Reg s_aGraphFuncs[] = {
        {"Create", &l_DSG_Create},
        {"Delete", &l_DSG_Delete},
        {"PushValue", &l_DSG_PushValue},
        {"SetValueRange", &l_DSG_SetValueRange},
        {"SetWindow", &l_DSG_SetWindow},
        {"SetColors", &l_DSG_SetColors},
        {nullptr, nullptr},
    };
    Kesh::LuaRegisterFunctions(L, "DSG", s_aGraphFuncs);
}

} // namespace Vell
