// "Kesh.Point": immutable integer positions for scripts, their methods and operators.
#include "math/luaMath.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "Tamb/math/mathPoint.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "math/luaMathInternal.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaPStr.h"
#include "script/luaRegister.h"

namespace Kesh {

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;
using namespace MathLua;

// ---- shared helpers ----

namespace MathLua {

// The pointers start null, so RegisterPointType must run before GroundZ, l_SetStepZ or the
// position arguments of the distance comparisons call through them.
PointWorld g_PointWorld = {};

} // namespace MathLua

// NaN compares false with both limits and would fall through to the cast, which is undefined for
// it, so it is answered first. What lies between the limits is truncated toward zero: 3e9 gives
// 2147483647, -1.9 gives -1.
int32_t SaturateToInt32(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 2147483647.0)
        return INT32_MAX;
    if (d <= -2147483648.0)
        return INT32_MIN;
    return int32_t(d);
}

int64_t SaturateToInt64(double d)
{
    if (std::isnan(d))
        return 0;
    // The literal has no exact double and rounds up to 2^63, so 2^63 itself saturates here. The
    // next double below it is 2^63 - 1024, which the final cast can hold.
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return int64_t(d);
}

namespace MathLua {

int PushNewPoint(lua_State* L, const Point& pt)
{
    *LuaNewPointData(L) = pt;
    return 1;
}

int PushNewBox(lua_State* L, const Box& box)
{
    *LuaNewBoxData(L) = box;
    return 1;
}

// Giving back the argument itself spares an allocation. It depends on points staying unchanged
// after creation: a method that wrote into a payload in place would change the value for every
// script variable that shares it.
int PushPointOrSame(lua_State* L, int nIndex, const Point& pt)
{
    const Point* p = ToPoint(L, nIndex);
    if (p && *p == pt)
    {
        lua_pushvalue(L, nIndex);
        return 1;
    }
    return PushNewPoint(L, pt);
}

int PushBoxOrSame(lua_State* L, int nIndex, const Box& box)
{
    const Box* b = ToBox(L, nIndex);
    if (b && *b == box)
    {
        lua_pushvalue(L, nIndex);
        return 1;
    }
    return PushNewBox(L, box);
}

// The value is pushed after the report, so a caller can return this call's result directly as its
// count of Lua results.
int FailInt(lua_State* L, const char* szFunction, int64_t nValue, const char* szCondition)
{
    LuaReportError(L, szFunction, szCondition, 1);
    lua_pushinteger(L, nValue);
    return 1;
}

int FailPoint(lua_State* L, const char* szFunction, const Point& pt, const char* szCondition)
{
    LuaReportError(L, szFunction, szCondition, 1);
    return PushNewPoint(L, pt);
}

int FailBox(lua_State* L, const char* szFunction, const Box& box, const char* szCondition)
{
    LuaReportError(L, szFunction, szCondition, 1);
    return PushNewBox(L, box);
}

// Keeps the low 32 bits rather than saturating: 4294967301, which is 2^32 + 5, becomes 5. A value
// that cannot be converted becomes 0 without an error, so callers test IsNumber first.
int32_t ToInt32(lua_State* L, int i)
{
    return int32_t(uint32_t(uint64_t(lua_tointegerx(L, i, nullptr))));
}

} // namespace MathLua

namespace {

// luaL_argerror does not return, so the result is never null and callers dereference it at once.
// ToPoint is the form for functions that report a bad argument and go on.
Point* CheckPoint(lua_State* L, int i)
{
    Point* p = ToPoint(L, i);
    if (!p)
        luaL_argerror(L, i, "'point' expected");
    return p;
}

int32_t CheckInt32(lua_State* L, int i)
{
    return int32_t(uint32_t(uint64_t(luaL_checkinteger(L, i))));
}

// The second operand from argument 2 on: a point, or the numbers x, y [, z]. With bExact a
// point must be the last argument.
const char* GetOtherPoint(lua_State* L, Point& q, bool bExact)
{
    // Null means success. The number form needs two values after the point, so p:Dist(5) fails,
    // p:Dist(5, 6) reads a 2D point and p:Dist(5, 6, 7) one with a height. On failure q may be
    // half written and must not be used.
    const int n = lua_gettop(L);
    if (const Point* p = ToPoint(L, 2))
    {
        // AddSub asks for the exact form; the distance and equality methods let arguments after a
        // point pass unread.
        if (bExact && n != 2)
            return g_szLuaReadFailed;
        q = *p;
        return nullptr;
    }
    if (!IsNumber(L, 2) || n < 3)
        return g_szLuaReadFailed;
    q.x = ToInt32(L, 2);
    if (const char* e = LuaGetInt(L, 3, q.y))
        return e;
    q.z = nInvalidZ;
    if (n >= 4)
        if (const char* e = LuaGetInt(L, 4, q.z))
            return e;
    return nullptr;
}

} // namespace

namespace MathLua {

int PushCode(lua_State* L, const char* szCode)
{
    // Into a pstr given as the third argument, which is returned; otherwise a string.
    if (LuaPStr* ps = lua_topstr(L, 3))
    {
        // A failed append raises, so a caller building up a longer text does not go on with a
        // piece left out.
        if (!ps->Append(L, szCode, int64_t(std::strlen(szCode))))
            return luaL_error(L, "pstr too large");
        lua_pushvalue(L, 3);
        return 1;
    }
    lua_pushstring(L, szCode);
    return 1;
}

} // namespace MathLua

namespace {

// The walkable height under a point; 0 while no map is loaded.
int32_t GroundZ(const Point& p)
{
    // The engine function takes its point by non-const reference, so it gets a copy and the
    // script's value stays as it was.
    Point q = p;
    return g_PointWorld.pfnGetWalkableZ(q);
}

int PushPointText(lua_State* L, const Point& p)
{
    // Three numbers as long as -2147483648 with their punctuation take 39 characters, so the
    // buffer holds the longest text.
    char sz[64];
    if (p.Is3D())
        std::snprintf(sz, sizeof sz, "(%d, %d, %d)", p.x, p.y, p.z);
    else
        std::snprintf(sz, sizeof sz, "(%d, %d)", p.x, p.y);
    lua_pushstring(L, sz);
    return 1;
}

// ---- accessors ----

int l_x(lua_State* L)
{
    lua_pushinteger(L, CheckPoint(L, 1)->x);
    return 1;
}

int l_y(lua_State* L)
{
    lua_pushinteger(L, CheckPoint(L, 1)->y);
    return 1;
}

// A 2D point keeps a marker in z. Scripts get nil here instead of that number, and xyz returns two
// values for the same reason.
int l_z(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    if (p->Is3D())
        lua_pushinteger(L, p->z);
    else
        lua_pushnil(L);
    return 1;
}

int l_xy(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    lua_pushinteger(L, p->x);
    lua_pushinteger(L, p->y);
    return 2;
}

int l_xyz(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    lua_pushinteger(L, p->x);
    lua_pushinteger(L, p->y);
    if (!p->Is3D())
        return 2;
    lua_pushinteger(L, p->z);
    return 3;
}

// ---- setters ----

template <int32_t Point::*pCoord, bool bAdd>
int SetOrAdd(lua_State* L, const char* szName)
{
    // The template arguments pick the field and the operation, so six methods share this body. A
    // wrong first argument raises, while a wrong count or a non-number is reported and gives nil.
    // Setting x to the value it has, or adding 0, returns the same script value.
    const Point* p = CheckPoint(L, 1);
    if (lua_gettop(L) != 2 || !IsNumber(L, 2))
        return LuaReportNil(L, szName);
    const int32_t v = ToInt32(L, 2);
    Point r = *p;
    r.*pCoord = bAdd ? Tamb::WrapAdd(r.*pCoord, v) : v;
    return PushPointOrSame(L, 1, r);
}

int l_SetX(lua_State* L) { return SetOrAdd<&Point::x, false>(L, "Kesh::lua_PointSetX"); }
int l_SetY(lua_State* L) { return SetOrAdd<&Point::y, false>(L, "Kesh::lua_PointSetY"); }
int l_SetZ(lua_State* L) { return SetOrAdd<&Point::z, false>(L, "Kesh::lua_PointSetZ"); }
int l_AddX(lua_State* L) { return SetOrAdd<&Point::x, true>(L, "Kesh::lua_PointAddX"); }
int l_AddY(lua_State* L) { return SetOrAdd<&Point::y, true>(L, "Kesh::lua_PointAddY"); }
int l_AddZ(lua_State* L) { return SetOrAdd<&Point::z, true>(L, "Kesh::lua_PointAddZ"); }

int l_SetTerrainZ(lua_State* L)
{
    // Read with ToPoint, so a non-point is reported and gives nil instead of raising. The old z is
    // replaced, not adjusted: ground at 1200 and an offset of 50 give 1250.
    const Point* p = ToPoint(L, 1);
    int32_t nOffset = 0;
    if (!p || (lua_gettop(L) >= 2 && LuaGetInt(L, 2, nOffset)))
        return LuaReportNil(L, "Kesh::lua_PointSetTerrainZ");
    Point r = *p;
    r.z = Tamb::WrapAdd(GroundZ(*p), nOffset);
    return PushPointOrSame(L, 1, r);
}

int l_IsValid(lua_State* L)
{
    lua_pushboolean(L, CheckPoint(L, 1)->IsValid());
    return 1;
}

int l_IsValidZ(lua_State* L)
{
    lua_pushboolean(L, CheckPoint(L, 1)->Is3D());
    return 1;
}

int l_SetInvalidZ(lua_State* L)
{
    Point r = *CheckPoint(L, 1);
    r.z = nInvalidZ;
    return PushPointOrSame(L, 1, r);
}

// ---- lengths and distances ----

int l_Len(lua_State* L)
{
    lua_pushinteger(L, CheckPoint(L, 1)->Len());
    return 1;
}

int l_Len2D(lua_State* L)
{
    lua_pushinteger(L, CheckPoint(L, 1)->Len2D());
    return 1;
}

int l_Len2(lua_State* L)
{
    const uint64_t l2 = CheckPoint(L, 1)->Length2();
    // Squares from 2^31 on are refused: 46340 * 46340 = 2147395600 is pushed, while 46341 * 46341
    // = 2147488281 is reported and gives false. Callers must be ready for a boolean.
    if (l2 >= (uint64_t(1) << 31))
        return LuaReportFalse(L, "Kesh::lua_PointLen2", "l2 <= ~(1<<31)");
    lua_pushinteger(L, int64_t(l2));
    return 1;
}

int l_Len2D2(lua_State* L)
{
    const uint64_t l2 = CheckPoint(L, 1)->Length2D2();
    // The limit is that of Len2, but here it is just reported and the full 64-bit value is pushed
    // all the same.
    if (l2 > 0x7FFFFFFFu)
        LuaReportError(L, "Kesh::lua_PointLen2D2", "l2D2 <= ~(1<<31)", 1);
    lua_pushinteger(L, int64_t(l2));
    return 1;
}

enum class DistKind
{
    Dist,
    Dist2,
    Dist2D,
    Dist2D2,
};

// One body for the four distance methods, with the case settled by the template argument. An
// unreadable second operand is reported and gives 0, which a script cannot tell from the distance
// of equal points by the value alone.
template <DistKind kind>
int DistOf(lua_State* L, const char* szName)
{
    const Point* p = CheckPoint(L, 1);
    Point q;
    if (GetOtherPoint(L, q, false))
        return FailInt(L, szName, 0);
    int64_t r = 0;
    switch (kind)
    {
    case DistKind::Dist: r = Point::Dist(*p, q); break;
    case DistKind::Dist2: r = int64_t(Tamb::DistSquared(*p, q)); break;
    case DistKind::Dist2D: r = Tamb::Dist2D(*p, q); break;
    // Both points are rebuilt from x and y alone, which keeps their heights out of the sum.
    case DistKind::Dist2D2: r = int64_t(Tamb::DistSquared(Point(p->x, p->y), Point(q.x, q.y))); break;
    }
    lua_pushinteger(L, r);
    return 1;
}

int l_Dist(lua_State* L) { return DistOf<DistKind::Dist>(L, "Kesh::lua_PointDist"); }
int l_Dist2(lua_State* L) { return DistOf<DistKind::Dist2>(L, "Kesh::lua_PointDist2"); }
int l_Dist2D(lua_State* L) { return DistOf<DistKind::Dist2D>(L, "Kesh::lua_PointDist2D"); }
int l_Dist2D2(lua_State* L) { return DistOf<DistKind::Dist2D2>(L, "Kesh::lua_PointDist2D2"); }

// ---- boxes ----

bool Inside2D(const Point& p, const Box& b)
{
    // Half-open: in a box from 0 to 10, x = 0 is inside and x = 10 is outside, so two boxes that
    // share an edge do not both contain a point on it.
    return p.x >= b.min.x && p.x < b.max.x && p.y >= b.min.y && p.y < b.max.y;
}

int l_InBox(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    const Box* b = ToBox(L, 2);
    if (!b)
        return luaL_argerror(L, 2, "'box' expected");
    // The box counts as 3D when both corners carry a height. Point and box must agree in this, and
    // a mismatch raises rather than giving false; InBox2D is the variant that ignores heights.
    const bool bBox3D = b->min.Is3D() && b->max.Is3D();
    if (!p->Is3D() && bBox3D)
        return luaL_argerror(L, 2, "2D 'box' expected instead of 3D 'box'");
    if (p->Is3D() && !bBox3D)
        return luaL_argerror(L, 2, "3D 'box' expected instead of 2D 'box'");
    bool bIn = Inside2D(*p, *b);
    if (p->Is3D())
        bIn = bIn && p->z >= b->min.z && p->z < b->max.z;
    lua_pushboolean(L, bIn);
    return 1;
}

int l_InBox2D(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    const Box* b = ToBox(L, 2);
    if (!b)
        return luaL_argerror(L, 2, "'box' expected");
    lua_pushboolean(L, Inside2D(*p, *b));
    return 1;
}

int l_InHHex(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    const Box* b = ToBox(L, 2);
    if (!b)
        return luaL_argerror(L, 2, "'box' expected");
    lua_pushboolean(L, b->InHHex(*p));
    return 1;
}

int l_InVHex(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    const Box* b = ToBox(L, 2);
    if (!b)
        return luaL_argerror(L, 2, "'box' expected");
    lua_pushboolean(L, b->InVHex(*p));
    return 1;
}

int l_Equal2D(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    Point q;
    if (GetOtherPoint(L, q, false))
        return LuaReportFalse(L, "Kesh::lua_PointEqual2D");
    lua_pushboolean(L, p->x == q.x && p->y == q.y);
    return 1;
}

// p + (q - p) * c / d per coordinate: the difference wraps in 32 bits, the product and quotient
// in 64.
int32_t LerpCoord(int32_t a, int32_t b, int64_t c, int64_t d)
{
    // From 0 to 10 with c / d = 1 / 4 the quotient 10 / 4 truncates to 2 and the result is 2; from
    // 10 to 0 it is -2 and the result 8. Rounding thus leans toward a both ways. A c outside 0 to
    // d extrapolates, and d must not be 0.
    const int64_t delta = Tamb::WrapSub(b, a);
    return Tamb::WrapAdd(a, int32_t(uint64_t(WrapDiv64(WrapMul64(delta, c), d))));
}

int l_Lerp(lua_State* L)
{
    const Point* p = ToPoint(L, 1);
    const Point* q = ToPoint(L, 2);
    if (!p || !q || lua_gettop(L) != 4 || !IsNumber(L, 3))
        return LuaReportNil(L, "Kesh::lua_Lerp");
    const int64_t c = luaL_checkinteger(L, 3);
    const int64_t d = luaL_checkinteger(L, 4);
    // The order of the tests matters: 0 / 0 gives the first point without a report, and the test
    // of d further down is reached with a nonzero c. Both ends return the argument itself, so they
    // are exact even where the 64-bit product would wrap.
    if (c == 0)
    {
        lua_pushvalue(L, 1);
        return 1;
    }
    if (c == d)
    {
        lua_pushvalue(L, 2);
        return 1;
    }
    if (d == 0)
    {
        LuaReportError(L, "Kesh::lua_Lerp", "d != 0", 1);
        lua_pushvalue(L, 1);
        return 1;
    }
    Point r(LerpCoord(p->x, q->x, c, d), LerpCoord(p->y, q->y, c, d), nInvalidZ);
    // A height needs both ends; if one is 2D, so is the result.
    if (p->Is3D() && q->Is3D())
        r.z = LerpCoord(p->z, q->z, c, d);
    return PushNewPoint(L, r);
}

// ---- operators ----

template <bool bAdd>
int AddSub(lua_State* L, const char* szName)
{
    // The left operand must be a point or this raises. Lua passes two operands, so point + number
    // has too few numbers for GetOtherPoint, is reported and gives false.
    const Point* p = CheckPoint(L, 1);
    Point q;
    if (GetOtherPoint(L, q, true))
        return LuaReportFalse(L, szName);
    const Point r = bAdd ? *p + q : *p - q;
    if (r == *p)
    {
        lua_pushvalue(L, 1);
        return 1;
    }
    // Argument 2 may be a plain number in a direct method call, so it must prove to be a point
    // before it is returned. (0, 0, 0) + q ends here, and so does (4, 6, 8) - (2, 3, 4).
    if (ToPoint(L, 2) && r == q)
    {
        lua_pushvalue(L, 2);
        return 1;
    }
    return PushNewPoint(L, r);
}

int l_add(lua_State* L) { return AddSub<true>(L, "Kesh::lua_PointAdd"); }
int l_sub(lua_State* L) { return AddSub<false>(L, "Kesh::lua_PointSub"); }

int l_mul(lua_State* L)
{
    // Lua calls this for point * number and number * point alike. With no point in either place
    // the indexes stay 1 and 2, and CheckPoint raises for argument 1; with two points the number
    // check raises for argument 2.
    int nPoint = 1, nNumber = 2;
    if (!ToPoint(L, 1) && ToPoint(L, 2))
    {
        nPoint = 2;
        nNumber = 1;
    }
    const Point* p = CheckPoint(L, nPoint);
    const int32_t n = CheckInt32(L, nNumber);
    if (n == 1)
    {
        lua_pushvalue(L, nPoint);
        return 1;
    }
    return PushNewPoint(L, *p * n);
}

int l_div(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    const int32_t n = CheckInt32(L, 2);
    if (n == 1)
    {
        lua_pushvalue(L, 1);
        return 1;
    }
    return PushNewPoint(L, Point::Div(*p, n));
}

int l_mod(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    const int32_t n = CheckInt32(L, 2);
    return PushNewPoint(L, *p % n);
}

int l_eq(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    Point q;
    if (GetOtherPoint(L, q, false))
        return LuaReportFalse(L, "Kesh::lua_PointEq");
    lua_pushboolean(L, *p == q);
    return 1;
}

// Orders by x, then y, then z, so (1, 9) is less than (2, 0) and a sorted list does not depend on
// its starting order. For 2D points the stored marker takes part as z.
int l_lt(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    const Point* q = CheckPoint(L, 2);
    bool bLess;
    if (p->x != q->x)
        bLess = p->x < q->x;
    else if (p->y != q->y)
        bLess = p->y < q->y;
    else
        bLess = p->z < q->z;
    lua_pushboolean(L, bLess);
    return 1;
}

int l_tostring(lua_State* L)
{
    return PushPointText(L, *CheckPoint(L, 1));
}

int l_toluacode(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    char sz[80];
    // INT32_MIN in any coordinate is written as a call of the InvalidPos global, the rest as a
    // call of point. Both globals come from RegisterPointType, so the text runs in a state set up
    // by it.
    if (p->x == INT32_MIN || p->y == INT32_MIN || p->z == INT32_MIN)
        std::snprintf(sz, sizeof sz, "InvalidPos()");
    else if (p->Is3D())
        std::snprintf(sz, sizeof sz, "point(%d, %d, %d)", p->x, p->y, p->z);
    else
        std::snprintf(sz, sizeof sz, "point(%d, %d)", p->x, p->y);
    return PushCode(L, sz);
}

int l_unm(lua_State* L)
{
    return PushNewPoint(L, -*CheckPoint(L, 1));
}

// ---- globals of the type ----

int l_point(lua_State* L)
{
    const int32_t x = CheckInt32(L, 1);
    const int32_t y = CheckInt32(L, 2);
    // A missing or nil z makes a 2D point, so point(1, 2) and point(1, 2, nil) are the same.
    const int32_t z = lua_isnoneornil(L, 3) ? nInvalidZ : CheckInt32(L, 3);
    return PushNewPoint(L, Point(x, y, z));
}

int l_IsPoint(lua_State* L)
{
    lua_pushboolean(L, ToPoint(L, 1) != nullptr);
    return 1;
}

int l_InvalidPos(lua_State* L)
{
    return PushNewPoint(L, ptInvalidPos);
}

} // namespace

int l_SetStepZ(lua_State* L)
{
    const Point* p = ToPoint(L, 1);
    int32_t nOffset = 0, nRadius = 0;
    const int n = lua_gettop(L);
    if (!p || (n >= 2 && LuaGetInt(L, 2, nOffset)) || (n >= 3 && LuaGetInt(L, 3, nRadius)))
        return LuaReportNil(L, "Kesh::l_SetStepZ");
    Point q = *p; // the step height may look from the nearest passable point
    Point r = *p;
    // x and y come from p, not from q, so the height may belong to a nearby passable point while
    // the position stays put. Radius and offset are 0 when not given.
    r.z = Tamb::WrapAdd(g_PointWorld.pfnComputeStepZ(q, nRadius, 50), nOffset);
    return PushPointOrSame(L, 1, r);
}

Point* LuaCheckPoint(lua_State* L, int nIndex, bool bRequired)
{
    Point* p = ToPoint(L, nIndex);
    if (!p && bRequired)
        luaL_argerror(L, nIndex, "'point' expected");
    return p;
}

Point* LuaNewPointData(lua_State* L)
{
    // Userdata memory is raw, so the point is constructed in place. The metatable lists no __gc,
    // so Point must remain a type that needs no destructor.
    return new (LuaNewUserData(L, sizeof(Point), g_nPointMetaRef)) Point();
}

const char* LuaGetPointAndInt(lua_State* L, Point& pt, int64_t& n)
{
    // The outputs are written after the checks pass, so a caller such as IsSmallerOf can try this
    // form first and then fall back to another.
    const Point* p = ToPoint(L, 1);
    if (lua_gettop(L) != 2 || !p || !IsNumber(L, 2))
        return g_szLuaReadFailed;
    pt = *p;
    n = lua_tointegerx(L, 2, nullptr);
    return nullptr;
}

void RegisterPointType(lua_State* L, const PointWorld& world)
{
    // Stored before the methods become reachable from scripts, since several of them call through
    // it.
    g_PointWorld = world;
    static const luaL_Reg s_Methods[] = {
        {"x", l_x},
        {"y", l_y},
        {"z", l_z},
        {"xy", l_xy},
        {"xyz", l_xyz},
        {"SetX", l_SetX},
        {"SetY", l_SetY},
        {"SetZ", l_SetZ},
        {"AddX", l_AddX},
        {"AddY", l_AddY},
        {"AddZ", l_AddZ},
        {"SetTerrainZ", l_SetTerrainZ},
        {"SetStepZ", l_SetStepZ},
        {"IsValid", l_IsValid},
        {"IsValidZ", l_IsValidZ},
        {"SetInvalidZ", l_SetInvalidZ},
        {"Len", l_Len},
        {"Len2D", l_Len2D},
        {"Len2", l_Len2},
        {"Len2D2", l_Len2D2},
        {"Dist", l_Dist},
        {"Dist2", l_Dist2},
        {"Dist2D", l_Dist2D},
        {"Dist2D2", l_Dist2D2},
        {"InBox", l_InBox},
        {"InBox2D", l_InBox2D},
        {"Equal2D", l_Equal2D},
        {"Lerp", l_Lerp},
        {"InHHex", l_InHHex},
        {"InVHex", l_InVHex},
        {"__add", l_add},
        {"__sub", l_sub},
        {"__mul", l_mul},
        {"__div", l_div},
        {"__mod", l_mod},
        {"__eq", l_eq},
        {"__lt", l_lt},
        {"__tostring", l_tostring},
        {"__toluacode", l_toluacode},
        {"__unm", l_unm},
        {nullptr, nullptr},
    };
    // Names beginning with __ are Lua metamethods and share the table with the methods. ToPoint
    // tests against the reference stored here and LuaNewPointData attaches it, so points can be
    // neither made nor recognised before this line.
    g_nPointMetaRef = LuaNewMetatable(L, "Kesh.Point", s_Methods);

    static const luaL_Reg s_Globals[] = {
        {"point", l_point},
        {"AveragePoint", l_AveragePoint},
        {"AveragePoint2D", l_AveragePoint2D},
        {"BoundingCircle", l_BoundingCircle},
        {"BoundingSphere", l_BoundingSphere},
        {"Normalize", l_Normalize},
        {"SetLen", l_SetLen},
        {"SetLen2D", l_SetLen2D},
        {"ScalePoint", l_ScalePoint},
        {"Shorten", l_Shorten},
        {"Lengthen", l_Lengthen},
        {"LimitLen", l_LimitLen},
        {"Rotate", l_Rotate},
        {"RotatePrecise", l_RotatePrecise},
        {"RotateAxis", l_RotateAxis},
        {"RotateRadius", l_RotateRadius},
        {"RotateXYZ", l_RotateXYZ},
        {"CalcOrientation", l_CalcOrientation},
        {"CalcSignedAngleBetween", l_CalcSignedAngleBetween},
        {"CalcAngleBetween", l_CalcAngleBetween},
        {"IsPoint", l_IsPoint},
        {"IsInsideTriangle", l_IsInsideTriangle},
        {"Dot", l_Dot},
        {"Dot2D", l_Dot2D},
        {"Cross", l_Cross},
        {"Cross2D", l_Cross2D},
        {"ClampPoint", l_ClampPoint},
        {"NormalVector2D", l_NormalVector2D},
        {"MulDivTrunc", l_MulDivTrunc},
        {"MulDivRound", l_MulDivRound},
        {"MulDivAdd", l_MulDivAdd},
        {"DivRound", l_DivRound},
        {"GetAxisAngle", l_GetAxisAngle},
        {"GetAngle", l_GetAngle},
        {"InvalidPos", l_InvalidPos},
        {"CameraLerp", l_CameraLerp},
        {"IsCloser", l_IsCloser},
        {"IsCloser2D", l_IsCloser2D},
        {"IsSmaller", l_IsSmaller},
        {"IsSmaller2D", l_IsSmaller2D},
        {"ScaleXY", l_ScaleXY},
    };
    LuaGetNamespace(L, "");
    for (const luaL_Reg& r : s_Globals)
    {
        // lua_setfield takes the function off the stack, so the table is on top again for the next
        // round, and the pop after the loop removes it.
        lua_pushcfunction(L, r.func);
        lua_setfield(L, -2, r.name);
    }
    lua_pop(L, 1);
    LuaSetIntConstant(L, "const", "InvalidZ", nInvalidZ);
}

} // namespace Kesh
