// The global point functions registered with "Kesh.Point": vector lengths, turns, angles,
// products, clamping, multiply-divide on numbers, points and boxes, distance comparisons,
// camera interpolation, and the point-list functions.
#include <cmath>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathGeom3D.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathRotation.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "math/luaMath.h"
#include "math/luaMathInternal.h"

namespace Kesh::MathLua {

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// Raises on a wrong type, so the pointer is never null. Functions that use ToPoint instead choose
// their own answer to a bad argument, mostly a report and a neutral result.
Point* CheckPoint(lua_State* L, int i)
{
    return LuaCheckPoint(L, i, true);
}

int32_t CheckInt32(lua_State* L, int i)
{
    return int32_t(uint32_t(uint64_t(luaL_checkinteger(L, i))));
}

int PushSelf(lua_State* L, int i)
{
    lua_pushvalue(L, i);
    return 1;
}

bool IsInvalidPos(const Point& p)
{
    return p == ptInvalidPos;
}

} // namespace

// ---- lengths ----

int l_Normalize(lua_State* L)
{
    // Takes a point or the bare numbers x, y [, z]. A point that equals its normalized form comes
    // back as the same value, while numbers make a new one.
    if (const Point* p = ToPoint(L, 1))
        return PushPointOrSame(L, 1, p->Normalized());
    if (!IsNumber(L, 1))
        return luaL_argerror(L, 1, "'point' expected");
    const int32_t x = CheckInt32(L, 1);
    const int32_t y = CheckInt32(L, 2);
    const int32_t z = lua_isnoneornil(L, 3) ? nInvalidZ : CheckInt32(L, 3);
    return PushNewPoint(L, Point(x, y, z).Normalized());
}

namespace {

template <bool b2D>
int SetLenOf(lua_State* L, const char* szName)
{
    // Both refusals below answer with Point(len, 0), a vector of the asked length along x, so a
    // script that goes on still has a usable length.
    const Point* p = CheckPoint(L, 1);
    const int32_t len = CheckInt32(L, 2);
    const uint64_t l2 = b2D ? p->Length2D2() : p->Length2();
    if (IsInvalidPos(*p))
        return FailPoint(L, szName, Point(len, 0), "*pt != ptInvalidPos");
    // A squared length past the signed 64-bit range shows as negative: three coordinates near 2^31
    // in size sum to about 3 * 2^62, which is more than 2^63.
    if (int64_t(l2) < 0)
        return FailPoint(L, szName, Point(len, 0),
                         b2D ? "(Tamb::int64)pt->Length2D2() >= 0" : "(Tamb::int64)pt->Length2() >= 0");
    Point r = *p;
    if (b2D)
        r.SetLen2D(len);
    else
        r.SetLen(len);
    return PushPointOrSame(L, 1, r);
}

// A copy resized to its length plus d (never failing: the length fits the kernel).
int ResizeBy(lua_State* L, bool bLonger)
{
    const Point* p = CheckPoint(L, 1);
    const int32_t d = CheckInt32(L, 2);
    // An invalid position, or one too long to measure, comes back unchanged and without a report,
    // unlike in SetLenOf.
    if (IsInvalidPos(*p) || int64_t(p->Length2()) < 0)
        return PushSelf(L, 1);
    const int32_t len = int32_t(p->Len());
    Point r = *p;
    // A length of 500 with d = 200 becomes 700 or 300.
    r.SetLen(bLonger ? Tamb::WrapAdd(len, d) : Tamb::WrapSub(len, d));
    return PushPointOrSame(L, 1, r);
}

} // namespace

int l_SetLen(lua_State* L) { return SetLenOf<false>(L, "Kesh::lua_PointSetLen"); }
int l_SetLen2D(lua_State* L) { return SetLenOf<true>(L, "Kesh::lua_PointSetLen2D"); }
int l_Lengthen(lua_State* L) { return ResizeBy(L, true); }
int l_Shorten(lua_State* L) { return ResizeBy(L, false); }

int l_LimitLen(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    const int32_t nMax = CheckInt32(L, 2);
    if (IsInvalidPos(*p) || int64_t(p->Length2()) < 0)
        return FailPoint(L, "Kesh::lua_PointLimitLen", Point(nMax, 0), "*pt != ptInvalidPos");
    // Comparing squares saves the root for points within the limit. The product is formed in 64
    // bits, where its largest value, 2^62, fits; a length equal to the limit is left alone.
    if (p->Length2() <= uint64_t(int64_t(nMax) * nMax))
        return PushSelf(L, 1);
    Point r = *p;
    r.SetLen(nMax);
    return PushPointOrSame(L, 1, r);
}

int l_ScalePoint(lua_State* L)
{
    const int n = lua_gettop(L);
    const Point* p = ToPoint(L, 1);
    // Factors are in thousandths, and the preset 1000 leaves an axis without a factor unchanged:
    // given the two factors 1500 and 500, z keeps its value.
    int64_t f[3] = {1000, 1000, 1000};
    bool bOk = p && n >= 2 && n <= 4;
    if (bOk && n == 2)
    {
        if (const Point* q = ToPoint(L, 2))
            f[0] = f[1] = f[2] = q->x;
        else
        {
            bOk = !LuaGetInt64(L, 2, f[0]);
            f[1] = f[2] = f[0];
        }
    }
    else if (bOk)
        for (int i = 2; i <= n && bOk; ++i)
            bOk = !LuaGetInt64(L, i, f[i - 2]);
    if (!bOk)
        return FailPoint(L, "Kesh::lua_PointScale", Point(-1, -1, -1));
    // The quotient truncates toward zero and is then cut to 32 bits: 7 at factor 1500 gives 10500
    // / 1000 = 10.
    auto scale = [](int32_t c, int64_t k) { return int32_t(uint64_t(WrapMul64(c, k) / 1000)); };
    Point r(scale(p->x, f[0]), scale(p->y, f[1]), p->Is3D() ? scale(p->z, f[2]) : nInvalidZ);
    return PushPointOrSame(L, 1, r);
}

// Even argument positions scale x and odd ones y, in thousandths, and the results are plain
// numbers in the same order: (100, 200) with 1500 and 500 gives 150 and 100.
int l_ScaleXY(lua_State* L)
{
    const int n = lua_gettop(L);
    const Point* p = ToPoint(L, 1);
    if (!p)
    {
        // Not a point: the arguments after the first go back unchanged.
        return n > 1 ? n - 1 : 0;
    }
    // n - 1 results go on top of n arguments, which can pass the slots Lua grants a C function, so
    // room is asked for first. n must be read before the pushes, as they raise the top.
    luaL_checkstack(L, n, nullptr);
    for (int k = 2; k <= n; ++k)
    {
        int bNum = 0;
        const double d = double(lua_tonumberx(L, k, &bNum));
        // A factor that is not a number counts as 0, so the results still line up with the
        // arguments.
        const int32_t f = bNum ? SaturateToInt32(d) : 0;
        const int32_t c = (k % 2 == 0) ? p->x : p->y;
        lua_pushinteger(L, Tamb::MulDivRound(c, f, 1000));
    }
    return n - 1;
}

// ---- turns ----

int l_Rotate(lua_State* L)
{
    const Point* p = ToPoint(L, 1);
    const Box* b = p ? nullptr : ToBox(L, 1);
    if (!p && !b)
        return luaL_argerror(L, 1, "'point' or 'box' expected");
    // Angles are in minutes of arc, 21600 to a full turn, so 5400 is a quarter. Angle 0 copies the
    // value without going through the rotation.
    const int32_t angle = CheckInt32(L, 2);
    if (p)
        return PushNewPoint(L, angle == 0 ? *p : RotatePoint2D(*p, angle));
    return PushNewBox(L, angle == 0 ? *b : RotateBoxByAngle2D(*b, angle));
}

int l_RotatePrecise(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    const Point* q = CheckPoint(L, 2);
    const int32_t angle = CheckInt32(L, 3);
    const float fDeg = float(angle) * 0.016666668f;
    const float fRad = float(double(fDeg) * 0.017453292519943295);
    const float s = std::sin(fRad), c = std::cos(fRad);
    const float dx = float(Tamb::WrapSub(p->x, q->x)), dy = float(Tamb::WrapSub(p->y, q->y));
    // The results are the turned offset from q, with q not added back, and fractions are cut
    // toward zero. For p = (110, 100), q = (100, 100) and angle 5400 the offset (10, 0) becomes 0
    // and 10.
    lua_pushinteger(L, SaturateToInt32(dx * c - dy * s));
    lua_pushinteger(L, SaturateToInt32(dy * c + dx * s));
    return 2;
}

int l_RotateAxis(lua_State* L)
{
    const Point* p = ToPoint(L, 1);
    const Point* axis = ToPoint(L, 2);
    if (!p || !axis || lua_gettop(L) != 3 || !IsNumber(L, 3))
        return FailPoint(L, "Kesh::lua_PointRotateAxis", Point(0, 0, 0));
    return PushNewPoint(L, RotateAroundAxisByAngle(*p, *axis, ToInt32(L, 3)));
}

int l_RotateXYZ(lua_State* L)
{
    const Point* p = ToPoint(L, 1);
    int32_t az = 0;
    if (!p || lua_gettop(L) != 4 || !IsNumber(L, 2) || !IsNumber(L, 3) || LuaGetInt(L, 4, az))
        return FailPoint(L, "Kesh::lua_PointRotateXYZ", Point(0, 0, 0));
    // Turns about x, then y, then z, with axis vectors 4096 long. Rotations do not commute, and
    // each step starts from the integer point of the one before, so another order gives other
    // results.
    Point r = RotateAroundAxisByAngle(*p, Point(4096, 0, 0), ToInt32(L, 2));
    r = RotateAroundAxisByAngle(r, Point(0, 4096, 0), ToInt32(L, 3));
    r = RotateAroundAxisByAngle(r, Point(0, 0, 4096), az);
    return PushNewPoint(L, r);
}

namespace {

// Half away from zero, saturating.
int32_t RoundF(float v)
{
    // The half is added in double and the saturating cast then truncates: 2.5 gives 3 and -2.5
    // gives -3.
    return SaturateToInt32(v < 0.0f ? double(v) - 0.5 : double(v) + 0.5);
}

} // namespace

int l_RotateRadius(lua_State* L)
{
    const int n = lua_gettop(L);
    int32_t angle = 0;
    if (n < 2 || !IsNumber(L, 1) || LuaGetInt(L, 2, angle))
        return LuaReportNil(L, "Kesh::lua_PointRotateRadius");
    const int32_t R = ToInt32(L, 1);
    Point centre(0, 0, 0);
    // A number as third argument is just the height, over the origin; a point is the whole centre.
    // Nil is refused, so a script that wants argument 4 or 5 must also give a centre.
    if (n >= 3)
    {
        if (IsNumber(L, 3))
            centre.z = ToInt32(L, 3);
        else if (const Point* c = ToPoint(L, 3))
            centre = *c;
        else
            return LuaReportNil(L, "Kesh::lua_PointRotateRadius");
    }
    const bool bNumbers = n >= 4 && lua_toboolean(L, 4);
    const bool bIntTrig = n >= 5 && lua_toboolean(L, 5);
    int32_t ox, oy;
    // The integer path takes sine and cosine scaled by 4096 and divides that out: R = 1000 with a
    // sine of 4096 gives 1000. The float path uses fractions and rounds with RoundF, so the two
    // may differ slightly.
    if (bIntTrig)
    {
        int32_t s, c;
        Tamb::SinCos(angle, s, c);
        ox = int32_t(Tamb::MulDivRound(R, c, 4096));
        oy = int32_t(Tamb::MulDivRound(R, s, 4096));
    }
    else
    {
        float s, c;
        Tamb::SinCosF(angle, s, c);
        ox = RoundF(float(R) * c);
        oy = RoundF(float(R) * s);
    }
    const Point r(Tamb::WrapAdd(centre.x, ox), Tamb::WrapAdd(centre.y, oy), centre.z);
    if (!bNumbers)
        return PushNewPoint(L, r);
    lua_pushinteger(L, r.x);
    lua_pushinteger(L, r.y);
    lua_pushinteger(L, r.z);
    return 3;
}

// ---- angles and products ----

int l_CalcOrientation(lua_State* L)
{
    const Point* p = ToPoint(L, 1);
    if (!p)
        return FailInt(L, "Kesh::lua_CalcOrientation", 0);
    // One point is a direction from the origin, two are the way from the first to the second.
    Point from(0, 0), to = *p;
    if (lua_gettop(L) >= 2)
    {
        const Point* q = ToPoint(L, 2);
        if (!q)
            return FailInt(L, "Kesh::lua_CalcOrientation", 0);
        from = *p;
        to = *q;
    }
    int32_t a = Tamb::Atan2(Tamb::WrapSub(to.y, from.y), Tamb::WrapSub(to.x, from.x));
    // Negative angles move up by a full turn: -5400 becomes 16200.
    if (a < 0)
        a += 21600;
    lua_pushinteger(L, a);
    return 1;
}

int l_CalcSignedAngleBetween(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    const Point* q = CheckPoint(L, 2);
    lua_pushinteger(L, SignedAngleBetween2D(*p, *q));
    return 1;
}

int l_CalcAngleBetween(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    const Point* q = CheckPoint(L, 2);
    const int32_t a = SignedAngleBetween2D(*p, *q);
    // Negated in 64 bits, so even the lowest 32-bit value has a positive counterpart.
    lua_pushinteger(L, a < 0 ? -int64_t(a) : a);
    return 1;
}

int l_GetAngle(lua_State* L)
{
    const Point* p = CheckPoint(L, 1);
    const Point* q = CheckPoint(L, 2);
    lua_pushinteger(L, AngleBetweenVectors(*p, *q, false));
    return 1;
}

int l_GetAxisAngle(lua_State* L)
{
    const Point* p = ToPoint(L, 1);
    const Point* q = ToPoint(L, 2);
    if (!p || !q || lua_gettop(L) != 2)
        return LuaReportNil(L, "Kesh::lua_GetAxisAngle");
    // Pushed in the order the script receives them, axis then angle. Unlike l_Cross, this does not
    // test IsValid.
    PushNewPoint(L, Point::Cross(*p, *q));
    lua_pushinteger(L, AngleBetweenVectors(*p, *q, false));
    return 2;
}

int l_Cross(lua_State* L)
{
    const Point* p = ToPoint(L, 1);
    const Point* q = ToPoint(L, 2);
    if (!p || !q || lua_gettop(L) != 2)
        return FailPoint(L, "Kesh::lua_Cross", Point(0, 0, 0));
    if (!p->IsValid() || !q->IsValid())
        return FailPoint(L, "Kesh::lua_Cross", Point(0, 0, 0), "pt1.IsValid() && pt2.IsValid()");
    return PushNewPoint(L, Point::Cross(*p, *q));
}

int l_Cross2D(lua_State* L)
{
    const Point* p = ToPoint(L, 1);
    const Point* q = ToPoint(L, 2);
    if (!p || !q || lua_gettop(L) != 2)
        return FailInt(L, "Kesh::lua_Cross2D", 0);
    if (!p->IsValid() || !q->IsValid())
        return FailInt(L, "Kesh::lua_Cross2D", 0, "pt1.IsValid() && pt2.IsValid()");
    // Products of 32-bit coordinates reach 2^62, so they are formed in 64 bits. The sign tells the
    // side: (1, 0) and (0, 1) give 1, and swapped they give -1.
    lua_pushinteger(L, WrapSub64(int64_t(p->x) * q->y, int64_t(p->y) * q->x));
    return 1;
}

int l_NormalVector2D(lua_State* L)
{
    const Point* p = ToPoint(L, 1);
    if (!p)
        return FailPoint(L, "Kesh::lua_NormalVector2D", Point(0, 0));
    if (lua_gettop(L) >= 2)
    {
        const Point* q = ToPoint(L, 2);
        if (!q)
            return FailPoint(L, "Kesh::lua_NormalVector2D", Point(0, 0));
        // For (0, 0) and (3, 4) this gives (-4, 3), while the one-point form below turns (3, 4)
        // into (4, -3), the opposite side. The vector keeps its length and is not normalized.
        return PushNewPoint(L, Point(Tamb::WrapSub(p->y, q->y), Tamb::WrapSub(q->x, p->x)));
    }
    return PushNewPoint(L, Point(p->y, Tamb::WrapSub(0, p->x)));
}

int l_IsInsideTriangle(lua_State* L)
{
    Vec3 v[4];
    for (int i = 0; i < 4; ++i)
    {
        const Point* p = CheckPoint(L, i + 1);
        // A float holds whole numbers exactly up to 2^24, so coordinates beyond 16777216 may be
        // rounded before the test.
        v[i] = Vec3{float(p->x), float(p->y), float(p->z)};
    }
    lua_pushboolean(L, IsPointInTriangle3D(v[0], v[1], v[2], v[3]));
    return 1;
}

int l_ClampPoint(lua_State* L)
{
    const Point* p = ToPoint(L, 1);
    const Box* b = ToBox(L, 2);
    if (!p)
        return LuaReportNil(L, "Kesh::lua_ClampPoint");
    if (!b || lua_gettop(L) != 2)
        return FailPoint(L, "Kesh::lua_ClampPoint", *p);
    // Heights take part when the point and both corners have them; otherwise z goes through
    // unchanged.
    const bool b3D = p->Is3D() && b->min.Is3D() && b->max.Is3D();
    // This test leaves out the maximum, but the clamp below can land on it. In a box from 0 to 10,
    // x = 15 becomes 10, while x = 10 fails the test, is clamped to itself and so gives back the
    // same value.
    bool bIn = p->x >= b->min.x && p->x < b->max.x && p->y >= b->min.y && p->y < b->max.y;
    // A 3D point in a 3D box is tested in height too.
    if (bIn && p->Is3D() && b->min.Is3D() && b->max.Is3D())
        bIn = p->z >= b->min.z && p->z < b->max.z;
    if (bIn)
        return PushSelf(L, 1);
    auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); };
    Point r(clamp(p->x, b->min.x, b->max.x), clamp(p->y, b->min.y, b->max.y), p->z);
    if (b3D)
        r.z = clamp(p->z, b->min.z, b->max.z);
    return PushPointOrSame(L, 1, r);
}

// ---- multiply-divide ----

namespace {

enum class MulDivValue
{
    Number,
    Point,
    Box,
};

// What argument 1 is; raises when it is none of the three.
MulDivValue CheckMulDivValue(lua_State* L)
{
    if (IsNumber(L, 1))
        return MulDivValue::Number;
    if (ToPoint(L, 1))
        return MulDivValue::Point;
    if (ToBox(L, 1))
        return MulDivValue::Box;
    luaL_argerror(L, 1, "MulDiv: number, point or box expected");
    // Not reached, since luaL_argerror does not return; the function still has to end in a value.
    return MulDivValue::Number;
}

int DivisionByZero(lua_State* L)
{
    // The result is the number 0 even when argument 1 was a point or a box, so scripts cannot
    // count on the type after a zero divisor.
    LuaReportMessage(L, "MulDiv: division by zero", 1);
    lua_pushinteger(L, 0);
    return 1;
}

// The rounding offsets of the components after the first.
uint32_t NextRounding(uint32_t r)
{
    // Unsigned 32-bit arithmetic that wraps, so a given start value leads to the same offsets in
    // each run. Changing it changes the results of l_MulDivRound for points and boxes.
    const uint32_t u = r * 2147001325u + 715136305u;
    return ((u << 16) | (u >> 16)) ^ 0x31415926u;
}

// Multiplies, adds a rounding offset and divides, one component per call. It carries state: the
// first call uses r as given and later calls replace a nonzero r first, so a Rounder serves one
// value and is not reused.
struct Rounder
{
    int64_t mul;
    int64_t div;  // positive, or INT64_MIN after negating it
    uint32_t r;
    bool bFirst = true;

    int64_t Next(int64_t c)
    {
        // An offset of 0 stays 0, so a script that passes 0 as fourth argument gets plain
        // truncation for each component.
        if (!bFirst && r != 0)
            r = NextRounding(r);
        bFirst = false;
        const int64_t p = WrapMul64(c, mul);
        // div > 0: rk mod div; INT64_MIN holds every uint32 unchanged.
        const int64_t o = div > 0 ? int64_t(r) % div : int64_t(r);
        // The offset pushes away from zero on both sides. With mul = 1, div = 10 and r = 5, 25
        // gives 30 / 10 = 3, 24 gives 29 / 10 = 2, and -25 gives -30 / 10 = -3.
        return WrapDiv64(p < 0 ? WrapSub64(p, o) : WrapAdd64(p, o), div);
    }
    int32_t Next32(int32_t c) { return int32_t(uint64_t(Next(c))); }
};

} // namespace

int l_MulDivRound(lua_State* L)
{
    const MulDivValue kind = CheckMulDivValue(L);
    int64_t mul = luaL_checkinteger(L, 2);
    int64_t div = luaL_checkinteger(L, 3);
    if (div == 0)
        return DivisionByZero(L);
    // The sign moves to the multiplier, because Rounder expects a positive divisor. INT64_MIN
    // negates to itself and is the one exception.
    if (div < 0)
    {
        mul = WrapNeg64(mul);
        div = WrapNeg64(div);
    }
    // Argument 4 replaces the default offset; by default a divisor of 10 gives 5, which rounds
    // halves away from zero.
    const uint32_t r0 = IsNumber(L, 4) ? uint32_t(uint64_t(lua_tointegerx(L, 4, nullptr)))
                                       : uint32_t(uint64_t(div)) >> 1;
    if (mul == div && r0 == 0)
        return PushSelf(L, 1);
    Rounder rd{mul, div, r0};
    switch (kind)
    {
    case MulDivValue::Number:
        lua_pushinteger(L, rd.Next(lua_tointegerx(L, 1, nullptr)));
        return 1;
    case MulDivValue::Point:
    {
        const Point p = *ToPoint(L, 1);
        Point r(rd.Next32(p.x), rd.Next32(p.y), nInvalidZ);
        if (p.Is3D())
            r.z = rd.Next32(p.z);
        return PushPointOrSame(L, 1, r);
    }
    case MulDivValue::Box:
    {
        const Box b = *ToBox(L, 1);
        Box r;
        // Each call moves the offset on, so the order of these lines decides which offset a
        // coordinate gets. The heights come last, so a 2D and a 3D box with equal x and y round
        // those alike.
        r.min.x = rd.Next32(b.min.x);
        r.min.y = rd.Next32(b.min.y);
        r.max.x = rd.Next32(b.max.x);
        r.max.y = rd.Next32(b.max.y);
        if (b.min.Is3D() && b.max.Is3D())
        {
            r.min.z = rd.Next32(b.min.z);
            r.max.z = rd.Next32(b.max.z);
        }
        return PushBoxOrSame(L, 1, r);
    }
    }
    return 0;
}

int l_MulDivTrunc(lua_State* L)
{
    const MulDivValue kind = CheckMulDivValue(L);
    int64_t mul = luaL_checkinteger(L, 2);
    int64_t div = luaL_checkinteger(L, 3);
    if (div == 0)
        return DivisionByZero(L);
    if (mul == div)
        return PushSelf(L, 1);
    if (div < 0)
    {
        mul = WrapNeg64(mul);
        div = WrapNeg64(div);
    }
    if (kind == MulDivValue::Number)
    {
        // Numbers use the full 64-bit factors: 7 * 1 / 2 gives 3 and -7 * 1 / 2 gives -3.
        lua_pushinteger(L, WrapDiv64(WrapMul64(lua_tointegerx(L, 1, nullptr), mul), div));
        return 1;
    }
    // Coordinates take the factors' low 32 bits; a divisor whose low bits are 0 divides by zero.
    const int32_t m = int32_t(uint32_t(uint64_t(mul))), d = int32_t(uint32_t(uint64_t(div)));
    // Tested again after the cut: a divisor of 2^32 passes the first test, but its low 32 bits are
    // 0.
    if (d == 0)
        return DivisionByZero(L);
    // The product of two 32-bit factors fits 64 bits; it is the quotient that may lose its high
    // bits.
    auto f = [m, d](int32_t c) { return int32_t(uint64_t(WrapDiv64(int64_t(c) * m, d))); };
    if (kind == MulDivValue::Point)
    {
        const Point p = *ToPoint(L, 1);
        return PushPointOrSame(L, 1, Point(f(p.x), f(p.y), p.Is3D() ? f(p.z) : nInvalidZ));
    }
    const Box b = *ToBox(L, 1);
    Box r(Point(f(b.min.x), f(b.min.y)), Point(f(b.max.x), f(b.max.y)));
    if (b.min.Is3D() && b.max.Is3D())
    {
        r.min.z = f(b.min.z);
        r.max.z = f(b.max.z);
    }
    return PushBoxOrSame(L, 1, r);
}

int l_MulDivAdd(lua_State* L)
{
    const int64_t a = luaL_checkinteger(L, 1);
    const int64_t b = luaL_checkinteger(L, 2);
    const int64_t c = luaL_checkinteger(L, 3);
    const int64_t d = luaL_checkinteger(L, 4);
    if (c == 0)
        return DivisionByZero(L);
    // d is added before the division and so can act as a rounding offset: 7 * 1 / 2 gives 3 with d
    // = 0, and (7 + 1) / 2 = 4 with d = 1.
    lua_pushinteger(L, WrapDiv64(WrapAdd64(d, WrapMul64(a, b)), c));
    return 1;
}

int l_DivRound(lua_State* L)
{
    int64_t a = luaL_checkinteger(L, 1);
    int64_t b = luaL_checkinteger(L, 2);
    if (b == 0)
        return DivisionByZero(L);
    if (b < 0)
    {
        a = WrapNeg64(a);
        b = WrapNeg64(b);
    }
    // With the sign moved to a, half of b pushes the quotient away from zero: 7 / 2 is (7 + 1) / 2
    // = 4, -7 / 2 is -4, and 4 / 3 is (4 + 1) / 3 = 1.
    const int64_t h = b / 2;
    lua_pushinteger(L, WrapDiv64(a < 0 ? WrapSub64(a, h) : WrapAdd64(a, h), b));
    return 1;
}

// ---- distance comparisons ----

namespace {

uint64_t Square(int64_t d)
{
    // The comparisons work on squares, so they need no root. A distance of -5 therefore acts like
    // 5, and one beyond 32 bits can wrap.
    return uint64_t(WrapMul64(d, d));
}

uint64_t Dist2D2(const Point& a, const Point& b)
{
    // The differences are 32-bit values, so a square is at most 2^62 and the unsigned sum cannot
    // overflow.
    return Square(Tamb::WrapSub(a.x, b.x)) + Square(Tamb::WrapSub(a.y, b.y));
}

// A position argument: a point, or a game object's visual position.
bool GetPos(lua_State* L, int i, Point& pt)
{
    // The engine function returns null on success, hence the negation. The pointer is set by
    // RegisterPointType.
    return !g_PointWorld.pfnGetPointOrObjectPos(L, i, pt);
}

template <bool b2D>
int IsSmallerOf(lua_State* L, const char* szName)
{
    Point p;
    int64_t d;
    uint64_t lp, lq;
    // Point and distance is tried first; null means it was read. Otherwise the arguments must be
    // two points.
    if (!LuaGetPointAndInt(L, p, d))
    {
        lp = b2D ? p.Length2D2() : p.Length2();
        lq = Square(d);
    }
    else
    {
        const Point* a = ToPoint(L, 1);
        const Point* b = ToPoint(L, 2);
        if (!a || !b)
            return LuaReportFalse(L, szName);
        lp = b2D ? a->Length2D2() : a->Length2();
        lq = b2D ? b->Length2D2() : b->Length2();
    }
    // Strict, so equal lengths give false: (3, 4) is not smaller than 5 in the 2D form.
    lua_pushboolean(L, lp < lq);
    return 1;
}

} // namespace

int l_IsSmaller(lua_State* L) { return IsSmallerOf<false>(L, "Kesh::lua_IsSmaller"); }
int l_IsSmaller2D(lua_State* L) { return IsSmallerOf<true>(L, "Kesh::lua_IsSmaller2D"); }

int l_IsCloser2D(lua_State* L)
{
    const int n = lua_gettop(L);
    if (IsNumber(L, 1))
    {
        // Six numbers ax, ay, bx, by, cx, cy, or five ending in a distance.
        int64_t v[6] = {0, 0, 0, 0, 0, 0};
        for (int i = 1; i <= 3 && IsNumber(L, i); ++i)
            v[i - 1] = lua_tointegerx(L, i, nullptr);
        for (int i = 4; i <= n && i <= 6; ++i)
            (void)LuaGetInt64(L, i, v[i - 1]);
        if (n != 5 && n != 6)
            return LuaReportFalse(L, "Kesh::lua_IsCloser2D");
        // Both distances are measured from the first pair. 0, 0, 3, 4, 6 compares 25 with 36 and
        // gives true; 0, 0, 3, 4, 0, 5 compares 25 with 25 and gives false.
        const uint64_t ab = Square(WrapSub64(v[2], v[0])) + Square(WrapSub64(v[3], v[1]));
        const uint64_t ref = n == 6 ? Square(WrapSub64(v[4], v[0])) + Square(WrapSub64(v[5], v[1])) : Square(v[4]);
        lua_pushboolean(L, ab < ref);
        return 1;
    }
    Point a, b, c;
    if (!GetPos(L, 1, a) || !GetPos(L, 2, b) || n != 3)
        return LuaReportFalse(L, "Kesh::lua_IsCloser2D");
    uint64_t ref;
    // The third argument may be a distance or a position, and a number is taken as a distance.
    if (IsNumber(L, 3))
        ref = Square(lua_tointegerx(L, 3, nullptr));
    else if (GetPos(L, 3, c))
        ref = Dist2D2(a, c);
    else
        return LuaReportFalse(L, "Kesh::lua_IsCloser2D");
    lua_pushboolean(L, Dist2D2(a, b) < ref);
    return 1;
}

int l_IsCloser(lua_State* L)
{
    Point a, b, c;
    if (!GetPos(L, 1, a) || !GetPos(L, 2, b) || lua_gettop(L) != 3)
        return LuaReportFalse(L, "Kesh::lua_IsCloser");
    uint64_t ref;
    if (IsNumber(L, 3))
        ref = Square(lua_tointegerx(L, 3, nullptr));
    else if (GetPos(L, 3, c))
        ref = Tamb::DistSquared(a, c);
    else
        return LuaReportFalse(L, "Kesh::lua_IsCloser");
    lua_pushboolean(L, Tamb::DistSquared(a, b) < ref);
    return 1;
}

// ---- camera interpolation ----

namespace {

Vec3 ToVec(const Point& p)
{
    // 100 units become 1.0 for the camera arithmetic; ToWorld turns the result back.
    return Vec3{float(p.x) * 0.01f, float(p.y) * 0.01f, float(p.z) * 0.01f};
}

Vec3 Scale(const Vec3& v, float f)
{
    return Vec3{v.x * f, v.y * f, v.z * f};
}

Vec3 Lerp(const Vec3& a, const Vec3& b, float t)
{
    return Vec3Add(a, Scale(Vec3Sub(b, a), t));
}

float Length(const Vec3& v)
{
    return std::sqrt(Vec3Dot(v, v));
}

Vec3 Unit(const Vec3& v)
{
    const float l = Length(v);
    // A zero vector stays zero instead of dividing by zero, as when a camera position equals its
    // target.
    return l > 0.0f ? Scale(v, 1.0f / l) : Vec3{0.0f, 0.0f, 0.0f};
}

Point ToWorld(const Vec3& v)
{
    // Scaling down and up again can end just under a whole number. For a positive coordinate the
    // 0.1 lifts 299.99 to 300.09, which the cast makes 300.
    return Point(SaturateToInt32(double(v.x * 100.0f + 0.1f)), SaturateToInt32(double(v.y * 100.0f + 0.1f)),
                 SaturateToInt32(double(v.z * 100.0f + 0.1f)));
}

} // namespace

int l_CameraLerp(lua_State* L)
{
    // The points are start position, start target, end position and end target; argument 5 over D
    // is the fraction of the way, E the easing and M the way the position is found. The results
    // are the position and the target, and the target moves on a straight line whatever M is.
    const Point* pts[4];
    for (int i = 0; i < 4; ++i)
        if (!(pts[i] = ToPoint(L, i + 1)))
            return LuaReportNil(L, "Kesh::lua_CameraLerp");
    int64_t D = 0, M = 0, E = 0;
    if (!IsNumber(L, 5) || LuaGetInt64(L, 6, D) || LuaGetInt64(L, 7, M) || LuaGetInt64(L, 8, E))
        return LuaReportNil(L, "Kesh::lua_CameraLerp");
    const Vec3 P1 = ToVec(*pts[0]), L1 = ToVec(*pts[1]), P2 = ToVec(*pts[2]), L2 = ToVec(*pts[3]);
    float a = float(lua_tonumberx(L, 5, nullptr)) / float(D);
    // Easing bends the fraction and keeps 0 and 1 in place. At 0.5, case 1 gives 0.5 (slow at both
    // ends), case 2 about 0.29 (slow start) and case 3 about 0.71 (slow end); other values stay
    // linear.
    switch (E)
    {
    case 1: a = (std::sin((a - 0.5f) * 3.141592f) + 1.0f) * 0.5f; break;
    case 2: a = std::sin((a - 1.0f) * 1.570796f) + 1.0f; break;
    case 3: a = std::sin(a * 1.570796f); break;
    default: break;
    }
    const Vec3 T = Lerp(L1, L2, a);
    const Vec3 V1 = Vec3Sub(L1, P1), V2 = Vec3Sub(L2, P2);
    const float l1 = Length(V1), l2 = Length(V2);
    // Modes 1 and 2 put the camera at this distance from the target, against an interpolated view
    // direction, so the distance changes evenly instead of shrinking midway as on a straight path.
    const float l = l1 + (l2 - l1) * a;
    const Vec3 u1 = Unit(V1), u2 = Unit(V2);
    Vec3 pos;
    if (M == 0)
        pos = Lerp(P1, P2, a);
    else if (M == 1)
    {
        const float g = Vec3Dot(u2, u1);
        Vec3 S;
        // The spherical blend divides by sin(h), which nears 0 for almost equal directions, so
        // below about 5.7 degrees a straight blend stands in.
        if (g > 0.995f)
            S = Lerp(u1, u2, a);
        else
        {
            const float h = std::acos(g), sh = std::sin(h);
            S = Vec3Add(Scale(u1, std::sin(h - h * a) / sh), Scale(u2, std::sin(h * a) / sh));
        }
        pos = Vec3Sub(T, Scale(S, l));
    }
    else if (M == 2)
    {
        const float pol1 = std::acos(u1.z), pol2 = std::acos(u2.z);
        const float h1 = std::atan2(u1.y, u1.x);
        float h2 = std::atan2(u2.y, u2.x);
        const float h2b = h2 - 6.283184f;
        if (std::fabs(h2b - h1) < std::fabs(h2 - h1))
            h2 = h2b;
        // Mode 2 blends the angle from the z axis and the angle around it separately, then
        // rebuilds the direction from the two.
        const float pol = pol1 + (pol2 - pol1) * a, az = h1 + (h2 - h1) * a;
        const Vec3 S{std::cos(az) * std::sin(pol), std::sin(az) * std::sin(pol), std::cos(pol)};
        pos = Vec3Sub(T, Scale(S, l));
    }
    else
        pos = u1;
    PushNewPoint(L, ToWorld(pos));
    PushNewPoint(L, ToWorld(T));
    return 2;
}

// ---- point lists ----

namespace {

// The points of a list argument: one table (array elements that are points), or the point
// arguments from the first up to the first that is not one. False for a table with more
// arguments after it.
bool ReadPointList(lua_State* L, std::vector<Point>& pts)
{
    pts.clear();
    if (lua_type(L, 1) == LUA_TTABLE)
    {
        if (lua_gettop(L) > 1)
            return false;
        const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
        for (lua_Integer i = 1; i <= n; ++i)
        {
            // Table elements that are not points are skipped, while in the argument form the first
            // non-point ends the list. The point is copied before the pop takes its value off the
            // stack.
            lua_rawgeti(L, 1, i);
            if (const Point* p = ToPoint(L, -1))
                pts.push_back(*p);
            lua_pop(L, 1);
        }
        return true;
    }
    for (int i = 1; i <= lua_gettop(L); ++i)
    {
        const Point* p = ToPoint(L, i);
        if (!p)
            break;
        pts.push_back(*p);
    }
    return true;
}

int Average(lua_State* L, bool b2D)
{
    std::vector<Point> pts;
    if (!ReadPointList(L, pts))
    {
        LuaReportError(L, "Kesh::lua_PointAverage", "", 1);
        return PushNewPoint(L, ptInvalidPos);
    }
    if (pts.empty())
        return PushNewPoint(L, ptInvalidPos);
    int64_t sx = 0, sy = 0, sz = 0;
    // The result has a height when one was asked for and each point has one: (0, 0, 0) and (3, 5)
    // average to (1, 2), without a height and with the quotients truncated.
    bool b3D = !b2D;
    for (const Point& p : pts)
    {
        // One such point makes the whole average invalid instead of dragging it far off.
        if (p.x == INT32_MIN || p.y == INT32_MIN)
            return PushNewPoint(L, ptInvalidPos);
        sx += p.x;
        sy += p.y;
        if (!p.Is3D())
            b3D = false;
        else
            sz += p.z;
    }
    const int64_t k = int64_t(pts.size());
    return PushNewPoint(L, Point(int32_t(sx / k), int32_t(sy / k), b3D ? int32_t(sz / k) : nInvalidZ));
}

int Bounding(lua_State* L, bool bSphere)
{
    std::vector<Point> pts;
    if (!ReadPointList(L, pts))
    {
        LuaReportError(L, "Kesh::lua_BoundingRadius", "", 1);
        return PushNewPoint(L, ptInvalidPos);
    }
    if (pts.empty())
    {
        lua_pushinteger(L, 0);
        return 1;
    }
    // The bounding box, maximum exclusive, heights only from points that have one.
    int64_t minx = 0, miny = 0, maxx = 0, maxy = 0, minz = 0, maxz = 0;
    bool bZ = false;
    for (size_t i = 0; i < pts.size(); ++i)
    {
        const Point& p = pts[i];
        // Gives a bare 0 without a centre, as the empty list does, so scripts must expect a single
        // result.
        if (p.x == INT32_MIN || p.y == INT32_MIN)
        {
            lua_pushinteger(L, 0);
            return 1;
        }
        if (i == 0)
        {
            // The sums are in 64 bits, so the step past the maximum holds even at INT32_MAX. A
            // single point (10, 10) spans 10 to 11.
            minx = maxx = p.x;
            miny = maxy = p.y;
            ++maxx;
            ++maxy;
        }
        else
        {
            minx = p.x < minx ? p.x : minx;
            miny = p.y < miny ? p.y : miny;
            maxx = p.x + int64_t(1) > maxx ? p.x + int64_t(1) : maxx;
            maxy = p.y + int64_t(1) > maxy ? p.y + int64_t(1) : maxy;
        }
        if (p.Is3D())
        {
            if (!bZ)
            {
                minz = p.z;
                maxz = p.z + int64_t(1);
                bZ = true;
            }
            else
            {
                minz = p.z < minz ? p.z : minz;
                maxz = p.z + int64_t(1) > maxz ? p.z + int64_t(1) : maxz;
            }
        }
    }
    // Truncated centre of the span: for (0, 0) and (10, 0), x runs from 0 to 11 and centres at 5,
    // and y runs from 0 to 1 and centres at 0.
    const int64_t cx = (minx + maxx) / 2, cy = (miny + maxy) / 2, cz = (minz + maxz) / 2;
    uint64_t r2 = 0;
    for (const Point& p : pts)
    {
        // The radius is the distance in the plane from the box centre to the farthest point, 5 in
        // that example. Heights play no part, and the circle need not be the smallest around the
        // points.
        const uint64_t d2 = Square(p.x - cx) + Square(p.y - cy);
        r2 = d2 > r2 ? d2 : r2;
    }
    lua_pushinteger(L, int64_t(Tamb::IntSqrt64(r2)));
    lua_pushinteger(L, cx);
    lua_pushinteger(L, cy);
    if (bSphere || !bZ)
        return 3;
    lua_pushinteger(L, cz);
    return 4;
}

template <bool b2D>
int DotOf(lua_State* L)
{
    const Point* p = ToPoint(L, 1);
    const Point* q = ToPoint(L, 2);
    if (!p || !q)
        return FailInt(L, "Kesh::lua_Dot", 0);
    // An optional third number divides the product: in 2D, (3, 4) and (5, 6) give 15 + 24 = 39,
    // and with 10 the result is 3. A divisor of 1 leaves the full 64-bit product, while a divided
    // one is cut to 32 bits.
    const int64_t den = IsNumber(L, 3) ? lua_tointegerx(L, 3, nullptr) : 1;
    if (den == 0)
        return FailInt(L, "Kesh::lua_Dot", 0, "denum");
    if (!p->IsValid() || !q->IsValid())
        return FailInt(L, "Kesh::lua_Dot", 0, "pt1->IsValid() && pt2->IsValid()");
    const int64_t v = b2D ? WrapAdd64(int64_t(p->x) * q->x, int64_t(p->y) * q->y) : Point::Dot(*p, *q);
    lua_pushinteger(L, den == 1 ? v : int32_t(uint64_t(WrapDiv64(v, den))));
    return 1;
}

} // namespace

int l_AveragePoint(lua_State* L) { return Average(L, false); }
int l_AveragePoint2D(lua_State* L) { return Average(L, true); }
int l_BoundingCircle(lua_State* L) { return Bounding(L, false); }
int l_BoundingSphere(lua_State* L) { return Bounding(L, true); }
int l_Dot(lua_State* L) { return DotOf<false>(L); }
int l_Dot2D(lua_State* L) { return DotOf<true>(L); }

} // namespace Kesh::MathLua
