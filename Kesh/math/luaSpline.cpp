#include "math/luaSpline.h"

#include <cmath>
#include <vector>

#include "Tamb/math/mathBoxTests.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathSpline.h"
#include "Tamb/math/mathSplineDist.h"
#include "Tamb/math/mathSplineTools.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "math/luaMath.h"
#include "math/luaMathInternal.h"
#include "script/luaFields.h"
#include "script/luaTables.h"

namespace Kesh {

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;
using namespace MathLua;

namespace {

// The spline table of the last call; every reader refills it.
std::vector<Point> s_Lua_spline;

constexpr const char* szSizeCheck = "s_Lua_spline.size() == 4";

using Neutral = LuaNeutral;

int Fail(lua_State* L, const char* szName, Neutral n, const char* szCondition = "")
{
    LuaReportError(L, szName, szCondition, 1);
    return LuaPushNeutral(L, n);
}

// A spline table into s_Lua_spline: raw elements 1..n, all of them points.
bool ReadSplineTable(lua_State* L, int i)
{
    return LuaGetPointVector(L, i, s_Lua_spline);
}

BS3Spline SplineOf(const std::vector<Point>& v)
{
    BS3Spline s;
    for (int k = 0; k < 4; ++k)
        s.p[k] = v[size_t(k)];
    return s;
}

// A spline array: at least four elements, the first four points. Null or the failure text.
const char* ReadSplineArray(lua_State* L, int i, BS3Spline& s)
{
    LuaFixedArray<Point> a{s.p, 4, 4, 0};
    return LuaGetPointArray(L, i, a);
}

bool ReadFourPoints(lua_State* L, int i, BS3Spline& s)
{
    for (int k = 0; k < 4; ++k)
    {
        const Point* p = ToPoint(L, i + k);
        if (!p)
            return false;
        s.p[k] = *p;
    }
    return true;
}

// An optional integer: absent keeps the default, present must be a number.
bool OptInt(lua_State* L, int i, int32_t& n)
{
    if (lua_gettop(L) < i)
        return true;
    return !LuaGetInt(L, i, n);
}

bool OptBool(lua_State* L, int i, bool& b)
{
    if (lua_gettop(L) < i)
        return true;
    return !LuaGetBool(L, i, b);
}

float Tau(int32_t coef)
{
    return float(coef) * (1.0f / 4096.0f);
}

int32_t Coef(float t)
{
    const double v = double(t) * 4096.0;
    return SaturateToInt32(v < 0.0 ? v - 0.5 : v + 0.5);
}

int32_t Dist2DOf(const Point& a, const Point& b)
{
    const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
    return int32_t(Tamb::IntSqrt64(uint64_t(dx) * uint64_t(dx) + uint64_t(dy) * uint64_t(dy)));
}

bool InRange(int32_t c)
{
    return c >= 0 && c <= BS3RANGE;
}

Point To2D(const Point& p)
{
    return Point(p.x, p.y);
}

// Reads the table at 1 and checks its size; false with the failure pushed.
bool SplineArg(lua_State* L, const char* szName, BS3Spline& s, int& nRet, Neutral eArg = Neutral::Zero,
               Neutral eSize = Neutral::False)
{
    if (!ReadSplineTable(L, 1))
    {
        nRet = Fail(L, szName, eArg);
        return false;
    }
    if (s_Lua_spline.size() != 4)
    {
        nRet = Fail(L, szName, eSize, szSizeCheck);
        return false;
    }
    s = SplineOf(s_Lua_spline);
    return true;
}

// The same after an exact argument count.
bool SplineArgs(lua_State* L, const char* szName, int nArgs, BS3Spline& s, int& nRet)
{
    if (lua_gettop(L) != nArgs)
    {
        nRet = Fail(L, szName, Neutral::Zero);
        return false;
    }
    return SplineArg(L, szName, s, nRet);
}

// Four points from argument 1 when the call has at least nPointsFrom arguments, else a spline
// table; false with the failure pushed. nNext: the argument after the spline.
bool SplineOrPoints(lua_State* L, const char* szName, int nPointsFrom, Neutral e, BS3Spline& s, int& nNext, int& nRet)
{
    if (lua_gettop(L) >= nPointsFrom)
    {
        nNext = 5;
        if (ReadFourPoints(L, 1, s))
            return true;
        nRet = Fail(L, szName, e);
        return false;
    }
    nNext = 2;
    return SplineArg(L, szName, s, nRet, e, e);
}

// ---- lengths ----

// Table or four points, then an optional sample count.
template <bool b3D>
int GetLength(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_GetSplineLength";
    BS3Spline s;
    int nNext, nRet;
    if (!SplineOrPoints(L, szName, 4, Neutral::Zero, s, nNext, nRet))
        return nRet;
    int32_t n = 20;
    if (!OptInt(L, nNext, n))
        return Fail(L, szName, Neutral::Zero);
    lua_pushinteger(L, b3D ? BS3GetSplineLength(s, n) : BS3GetSplineLength2D(s, n));
    return 1;
}

template <bool b3D>
int IsShorter(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_IsSplineShorter";
    BS3Spline s;
    int nNext, nRet;
    if (!SplineOrPoints(L, szName, 5, Neutral::False, s, nNext, nRet))
        return nRet;
    int32_t len = 0, n = 20;
    if (!OptInt(L, nNext, len) || !OptInt(L, nNext + 1, n))
        return Fail(L, szName, Neutral::False);
    const bool bShorter = b3D ? BS3IsSplineShorter(s, len, n) : BS3IsSplineShorter2D(s, len, n);
    if (bShorter)
        lua_pushinteger(L, len);
    else
        lua_pushboolean(L, 0);
    return 1;
}

int l_GetSplineLengthEst(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_GetSplineLengthEst";
    // Four points or a table, nothing else.
    const int n = lua_gettop(L);
    if (n != 4 && n != 1)
        return Fail(L, szName, Neutral::Zero);
    BS3Spline s;
    int nNext, nRet;
    if (!SplineOrPoints(L, szName, 4, Neutral::Zero, s, nNext, nRet))
        return nRet;
    int32_t nChord = 0, nPolygon = 0;
    const int32_t nEst = BS3GetSplineLengthEst(s, &nChord, &nPolygon);
    lua_pushinteger(L, nEst);
    lua_pushinteger(L, nChord);
    lua_pushinteger(L, nPolygon);
    return 3;
}

int l_GetSplineCoefForLength2D(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_GetSplineCoefForLength2D";
    int32_t len = 0;
    bool bFromStart = true;
    if (lua_gettop(L) < 2)
        return Fail(L, szName, Neutral::Zero);
    BS3Spline s;
    int nRet;
    if (!SplineArg(L, szName, s, nRet))
        return nRet;
    if (LuaGetInt(L, 2, len) || !OptBool(L, 3, bFromStart))
        return Fail(L, szName, Neutral::Zero);
    lua_pushinteger(L, BS3GetSplineCoefForLength2D(s, len, bFromStart));
    return 1;
}

// ---- positions and directions ----

template <bool b2D>
int GetPos(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_GetSplinePos";
    BS3Spline s;
    int nRet;
    if (!SplineArg(L, szName, s, nRet))
        return nRet;
    int32_t coef = 0;
    if (!OptInt(L, 2, coef))
        return Fail(L, szName, Neutral::Zero);
    return PushNewPoint(L, b2D ? BS3GetSplinePos2DF(s, Tau(coef)) : BS3GetSplinePosF(s, Tau(coef)));
}

// Table, coef, dirLen: the shared reading and range checks of the direction functions.
bool DirArgs(lua_State* L, const char* szName, BS3Spline& s, int32_t& coef, int32_t& dirLen, int& nRet,
             Neutral eArg)
{
    if (!SplineArg(L, szName, s, nRet, eArg, Neutral::False))
        return false;
    coef = 0;
    dirLen = 0;
    if (!OptInt(L, 2, coef) || !OptInt(L, 3, dirLen))
    {
        nRet = Fail(L, szName, eArg);
        return false;
    }
    if (!InRange(coef))
    {
        nRet = Fail(L, szName, Neutral::False, "nCoef >= 0 && nCoef <= BS3RANGE");
        return false;
    }
    if (dirLen < 0)
    {
        nRet = Fail(L, szName, Neutral::False, "nDirLen >= 0");
        return false;
    }
    return true;
}

void ScaleDir(Point& dir, int32_t dirLen)
{
    if (dirLen == 0)
        return;
    if (dir.Is3D())
        dir.SetLen(dirLen);
    else
        dir.SetLen2D(dirLen);
}

template <bool b2D>
int GetDir(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_GetSplineDir";
    BS3Spline s;
    int32_t coef, dirLen;
    int nRet;
    if (!DirArgs(L, szName, s, coef, dirLen, nRet, Neutral::False))
        return nRet;
    Point dir = b2D ? BS3GetSplineDir2DF(s, Tau(coef)) : BS3GetSplineDirF(s, Tau(coef));
    ScaleDir(dir, dirLen);
    return PushNewPoint(L, dir);
}

template <bool b2D>
int GetPosDir(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_GetSplinePosDir";
    BS3Spline s;
    int32_t coef, dirLen;
    int nRet;
    if (!DirArgs(L, szName, s, coef, dirLen, nRet, Neutral::Zero))
        return nRet;
    Point pos, dir;
    if (b2D)
        BS3GetSplinePosDir2DF(s, Tau(coef), pos, dir);
    else
        BS3GetSplinePosDirF(s, Tau(coef), pos, dir);
    if (dirLen > 0)
    {
        ScaleDir(dir, dirLen);
        pos = Point(Tamb::WrapSub(pos.x, dir.y), Tamb::WrapAdd(pos.y, dir.x));
    }
    lua_pushinteger(L, pos.x);
    lua_pushinteger(L, pos.y);
    lua_pushinteger(L, dir.x);
    lua_pushinteger(L, dir.y);
    return 4;
}

int l_GetSplineParams(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_GetSplineParams";
    BS3Spline s;
    int nRet;
    if (!SplineArgs(L, szName, 1, s, nRet))
        return nRet;
    const BS3Coefficients c = BS3_GetCoefficients(s);
    lua_createtable(L, 4, 0);
    for (int k = 0; k < 4; ++k)
    {
        PushNewPoint(L, c.a[k]);
        lua_rawseti(L, -2, k + 1);
    }
    return 1;
}

int PushSpline(lua_State* L, const BS3Spline& s)
{
    for (const Point& p : s.p)
        PushNewPoint(L, p);
    return 4;
}

template <bool b3D>
int CreateSmooth(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_CreateSmoothSpline";
    BS3Spline in;
    if (lua_gettop(L) != 4 || !ReadFourPoints(L, 1, in))
        return Fail(L, szName, Neutral::False);
    BS3Spline out;
    if (b3D)
        BS3CreateSmoothSpline3D(in.p[0], in.p[1], in.p[2], in.p[3], out);
    else
        BS3CreateSmoothSpline2D(in.p[0], in.p[1], in.p[2], in.p[3], out);
    return PushSpline(L, out);
}

int l_GetMinCurveSpline2D(lua_State* L)
{
    constexpr const char* szName = "Vell::l_GetMinCurveSpline2D";
    BS3Spline in;
    const int n = lua_gettop(L);
    if (n < 4 || n > 5 || !ReadFourPoints(L, 1, in) || (n == 5 && !IsNumber(L, 5)))
        return Fail(L, szName, Neutral::False);
    BS3Spline out;
    BS3GetMinCurveSpline2D(in.p[0], in.p[1], in.p[2], in.p[3], out);
    return PushSpline(L, out);
}

// ---- shape ----

int l_GetSplineCurvature2D(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_GetSplineCurvature2D";
    BS3Spline s;
    int nRet;
    if (!SplineArgs(L, szName, 2, s, nRet))
        return nRet;
    int32_t step;
    if (LuaGetInt(L, 2, step))
        return Fail(L, szName, Neutral::Zero);
    lua_pushinteger(L, BS3GetSplineCurvature2D(s, step).x);
    return 1;
}

int l_IsTooSharp2D(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_IsTooSharp2D";
    BS3Spline s;
    int nRet;
    if (!SplineArgs(L, szName, 3, s, nRet))
        return nRet;
    int32_t r, n;
    if (LuaGetInt(L, 2, r) || LuaGetInt(L, 3, n))
        return Fail(L, szName, Neutral::Zero);
    lua_pushboolean(L, BS3IsTooSharp2D(s, r, n));
    return 1;
}

int l_GetTurnCenterPrecise2D(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_GetTurnCenterPrecise2D";
    BS3Spline s;
    int nRet;
    if (!SplineArgs(L, szName, 2, s, nRet))
        return nRet;
    int32_t coef;
    if (LuaGetInt(L, 2, coef))
        return Fail(L, szName, Neutral::Zero);
    Point centre, pt;
    if (!BS3GetTurnCenterPrecise2D(BS3_GetCoefficients(s), Tau(coef), centre, pt))
        return 0;
    PushNewPoint(L, To2D(centre));
    PushNewPoint(L, To2D(pt));
    return 2;
}

int l_IsSplineLinear2D(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_IsSplineLinear2D";
    BS3Spline s;
    int nRet;
    if (!SplineArg(L, szName, s, nRet))
        return nRet;
    int32_t tol = 60;
    if (!OptInt(L, 2, tol))
        return Fail(L, szName, Neutral::Zero);
    lua_pushboolean(L, BS3IsSplineLinear2D(s, tol));
    return 1;
}

int l_IsSplineValid(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_IsSplineValid";
    BS3Spline s;
    int nRet;
    if (!SplineArgs(L, szName, 1, s, nRet))
        return nRet;
    lua_pushboolean(L, !(s.p[1] == s.p[0] || s.p[3] == s.p[2]));
    return 1;
}

// ---- proximity ----

int l_GetSplineClosestPoint2D(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_GetSplineClosestPoint2D";
    BS3Spline s;
    if (const char* szErr = ReadSplineArray(L, 1, s))
        return Fail(L, szName, Neutral::Nil, szErr);
    const Point* p = ToPoint(L, 2);
    if (!p)
        return Fail(L, szName, Neutral::Nil);
    const int32_t precision = IsNumber(L, 3) ? ToInt32(L, 3) : 5;
    int32_t coef = 0;
    const Point pt = BS3GetSplineClosestPointCoef2D(s, *p, precision, &coef);
    PushNewPoint(L, To2D(pt));
    lua_pushinteger(L, coef);
    return 2;
}

// precision, then start and end parameters from argument i on; false with the failure pushed.
bool RangeArgs(lua_State* L, const char* szName, int i, int32_t& precision, int32_t* pCoefs, int nCoefs, int& nRet)
{
    static const char* const s_Checks[2][4] = {
        {"nCoefStart >= 0 && nCoefStart <= BS3RANGE", "nCoefEnd >= 0 && nCoefEnd <= BS3RANGE", "", ""},
        {"nCoefStart1 >= 0 && nCoefStart1 <= BS3RANGE", "nCoefEnd1 >= 0 && nCoefEnd1 <= BS3RANGE",
         "nCoefStart2 >= 0 && nCoefStart2 <= BS3RANGE", "nCoefEnd2 >= 0 && nCoefEnd2 <= BS3RANGE"},
    };
    precision = 0;
    bool bOk = OptInt(L, i, precision);
    for (int k = 0; k < nCoefs && bOk; ++k)
    {
        pCoefs[k] = (k % 2) ? BS3RANGE : 0;
        bOk = OptInt(L, i + 1 + k, pCoefs[k]);
    }
    if (!bOk)
    {
        nRet = Fail(L, szName, Neutral::False);
        return false;
    }
    for (int k = 0; k < nCoefs; ++k)
        if (!InRange(pCoefs[k]))
        {
            nRet = Fail(L, szName, Neutral::False, s_Checks[nCoefs == 4][k]);
            return false;
        }
    return true;
}

int l_GetSplineToPointDist2D(lua_State* L)
{
    constexpr const char* szName = "Vell::l_GetSplineToPointDist2D";
    BS3Spline s;
    if (const char* szErr = ReadSplineArray(L, 1, s))
        return Fail(L, szName, Neutral::False, szErr);
    const Point* p = ToPoint(L, 2);
    if (!p)
        return Fail(L, szName, Neutral::False);
    int32_t precision, c[2];
    int nRet;
    if (!RangeArgs(L, szName, 3, precision, c, 2, nRet))
        return nRet;
    Point pt;
    float t = 0.0f;
    BS3GetSplineClosestPoint2D(BS3_GetCoefficients(s), *p, precision, Tau(c[0]), Tau(c[1]), &pt, &t);
    pt = To2D(pt);
    lua_pushinteger(L, Dist2DOf(pt, *p));
    PushNewPoint(L, pt);
    lua_pushinteger(L, Coef(t));
    return 3;
}

int l_GetSplineToLineDist2D(lua_State* L)
{
    constexpr const char* szName = "Vell::l_GetSplineToLineDist2D";
    BS3Spline s;
    if (const char* szErr = ReadSplineArray(L, 1, s))
        return Fail(L, szName, Neutral::False, szErr);
    const Point* a = ToPoint(L, 2);
    if (!a)
        return Fail(L, szName, Neutral::False);
    const Point* pb = ToPoint(L, 3);
    const Point b = pb ? *pb : Point(0, 0);
    int32_t precision, c[2];
    int nRet;
    if (!RangeArgs(L, szName, 4, precision, c, 2, nRet))
        return nRet;
    BS3Segment seg;
    seg.start = *a;
    seg.dir = Point(Tamb::WrapSub(b.x, a->x), Tamb::WrapSub(b.y, a->y),
                    a->Is3D() && b.Is3D() ? Tamb::WrapSub(b.z, a->z) : nInvalidZ);
    Point onCurve, onSeg;
    float t = 0.0f;
    BS3GetSplineToLineDist2D(BS3_GetCoefficients(s), seg, precision, Tau(c[0]), Tau(c[1]), &onCurve, &onSeg, &t);
    onCurve = To2D(onCurve);
    onSeg = To2D(onSeg);
    lua_pushinteger(L, Dist2DOf(onCurve, onSeg));
    PushNewPoint(L, onCurve);
    PushNewPoint(L, onSeg);
    lua_pushinteger(L, Coef(t));
    return 4;
}

int l_GetSplineToCircleDist2D(lua_State* L)
{
    constexpr const char* szName = "Vell::l_GetSplineToCircleDist2D";
    if (lua_gettop(L) < 3)
        return Fail(L, szName, Neutral::False);
    BS3Spline s;
    if (const char* szErr = ReadSplineArray(L, 1, s))
        return Fail(L, szName, Neutral::False, szErr);
    const Point* centre = ToPoint(L, 2);
    int32_t r;
    if (!centre || LuaGetInt(L, 3, r))
        return Fail(L, szName, Neutral::False);
    int32_t precision, c[2];
    int nRet;
    if (!RangeArgs(L, szName, 4, precision, c, 2, nRet))
        return nRet;
    const BS3Coefficients coef = BS3_GetCoefficients(s);
    Point onCurve, onCircle;
    float t = 0.0f;
    if (r <= 0)
    {
        BS3GetSplineClosestPoint2D(coef, *centre, precision, Tau(c[0]), Tau(c[1]), &onCurve, &t);
        onCircle = *centre;
    }
    else
        BS3GetSplineToCircleDist2D(coef, *centre, r, precision, Tau(c[0]), Tau(c[1]), &onCurve, &onCircle, &t);
    onCurve = To2D(onCurve);
    lua_pushinteger(L, Dist2DOf(onCurve, onCircle));
    PushNewPoint(L, onCurve);
    PushNewPoint(L, onCircle);
    lua_pushinteger(L, Coef(t));
    return 4;
}

int l_GetSplineToSplineDist2D(lua_State* L)
{
    constexpr const char* szName = "Vell::l_GetSplineToSplineDist2D";
    BS3Spline s1, s2;
    if (const char* szErr = ReadSplineArray(L, 1, s1))
        return Fail(L, szName, Neutral::False, szErr);
    if (const char* szErr = ReadSplineArray(L, 2, s2))
        return Fail(L, szName, Neutral::False, szErr);
    int32_t precision, c[4];
    int nRet;
    if (!RangeArgs(L, szName, 3, precision, c, 4, nRet))
        return nRet;
    Point p1, p2;
    float t1 = 0.0f, t2 = 0.0f;
    BS3GetSplineToSplineDist2D(BS3_GetCoefficients(s1), BS3_GetCoefficients(s2), precision, Tau(c[0]), Tau(c[1]),
                               Tau(c[2]), Tau(c[3]), &p1, &p2, &t1, &t2);
    p1 = To2D(p1);
    p2 = To2D(p2);
    lua_pushinteger(L, Dist2DOf(p1, p2));
    PushNewPoint(L, p1);
    PushNewPoint(L, p2);
    lua_pushinteger(L, Coef(t1));
    lua_pushinteger(L, Coef(t2));
    return 5;
}

// The first four elements of the table at i, one by one.
bool ReadFirstFour(lua_State* L, int i, BS3Spline& s, int& nFailed)
{
    if (lua_type(L, i) != LUA_TTABLE)
    {
        nFailed = 0;
        return false;
    }
    for (int k = 0; k < 4; ++k)
    {
        lua_rawgeti(L, i, k + 1);
        const Point* p = ToPoint(L, -1);
        if (p)
            s.p[k] = *p;
        lua_pop(L, 1);
        if (!p)
        {
            nFailed = k;
            return false;
        }
    }
    return true;
}

Box BoundsOf(const BS3Spline& s)
{
    Box b;
    for (const Point& p : s.p)
        b.AddPoint(p);
    return b;
}

int l_BS3IsCloser2D(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_IsCloser2D";
    if (lua_gettop(L) < 3)
        return Fail(L, szName, Neutral::False);
    const bool bTwoSplines = lua_type(L, 2) == LUA_TTABLE;
    BS3Spline s1, s2;
    int nFailed = 0;
    if (!ReadFirstFour(L, 1, s1, nFailed))
        return Fail(L, szName, Neutral::False,
                    bTwoSplines ? "tSpline1.Get(i+1, ptSpline1[i])" : "tSpline.Get(i+1, ptSpline[i])");
    const Point* pt = nullptr;
    if (bTwoSplines)
    {
        if (!ReadFirstFour(L, 2, s2, nFailed))
            return Fail(L, szName, Neutral::False, "tSpline2.Get(i+1, ptSpline2[i])");
    }
    else if (!(pt = ToPoint(L, 2)))
        return Fail(L, szName, Neutral::False);
    int32_t dist, precision = 0;
    if (LuaGetInt(L, 3, dist) || !OptInt(L, 4, precision))
        return Fail(L, szName, Neutral::False);
    if (dist < 1)
    {
        lua_pushboolean(L, 1);
        return 1;
    }
    const uint64_t d2 = uint64_t(int64_t(dist) * dist);
    const Box b1 = BoundsOf(s1);
    if (bTwoSplines)
    {
        if (Tamb::BoxDist2D(b1, BoundsOf(s2)) >= d2)
        {
            lua_pushboolean(L, 0);
            return 1;
        }
    }
    else
    {
        auto gap = [](int32_t v, int32_t lo, int32_t hi) -> int64_t {
            if (v < lo)
                return int64_t(lo) - v;
            return v > int64_t(hi) - 1 ? v - (int64_t(hi) - 1) : 0;
        };
        const int64_t dx = gap(pt->x, b1.min.x, b1.max.x), dy = gap(pt->y, b1.min.y, b1.max.y);
        if (uint64_t(dx) * uint64_t(dx) + uint64_t(dy) * uint64_t(dy) >= d2)
        {
            lua_pushboolean(L, 0);
            return 1;
        }
    }
    if (precision < 0)
    {
        lua_pushboolean(L, 1);
        return 1;
    }
    float f;
    if (bTwoSplines)
        f = BS3GetSplineToSplineDist2D(BS3_GetCoefficients(s1), BS3_GetCoefficients(s2), precision, 0.0f, 1.0f,
                                       0.0f, 1.0f);
    else
        f = BS3GetSplineClosestPoint2D(BS3_GetCoefficients(s1), *pt, precision, 0.0f, 1.0f);
    const double v = double(f) * 10000.0;
    const uint64_t u = v >= 18446744073709551615.0 ? UINT64_MAX : (v > 0.0 ? uint64_t(v) : 0);
    lua_pushboolean(L, u < d2);
    return 1;
}

int l_AdvanceSpline2D(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_AdvanceSpline2D";
    if (lua_gettop(L) != 5)
        return Fail(L, szName, Neutral::False);
    BS3Spline s;
    int nRet;
    if (!SplineArg(L, szName, s, nRet, Neutral::False, Neutral::False))
        return nRet;
    int32_t from, to, minDist, maxDist;
    if (LuaGetInt(L, 2, from) || LuaGetInt(L, 3, to) || LuaGetInt(L, 4, minDist) || LuaGetInt(L, 5, maxDist))
        return Fail(L, szName, Neutral::False);
    if (from >= to)
    {
        lua_pushboolean(L, 0);
        lua_pushinteger(L, 0);
        return 2;
    }
    const Point S = BS3GetSplinePos2D(s, from + 1);
    const Point E = BS3GetSplinePos2D(s, to);
    auto dist2 = [](const Point& a, const Point& b) {
        const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
        return uint64_t(dx) * uint64_t(dx) + uint64_t(dy) * uint64_t(dy);
    };
    const uint64_t d2 = dist2(S, E);
    const uint64_t min2 = uint64_t(int64_t(minDist) * minDist), max2 = uint64_t(int64_t(maxDist) * maxDist);
    if (d2 < min2)
    {
        lua_pushboolean(L, 0);
        lua_pushinteger(L, int64_t(Tamb::IntSqrt64(d2)));
        return 2;
    }
    if (d2 < max2)
    {
        PushNewPoint(L, E);
        PushNewPoint(L, BS3GetSplineDir2D(s, to));
        lua_pushinteger(L, to);
        return 3;
    }
    int64_t lo = int64_t(from) + 1, hi = to, previous = -1;
    int64_t t = (lo + hi) / 2;
    Point last = E;
    while (t != previous)
    {
        const Point P = BS3GetSplinePos2D(s, int32_t(t));
        last = P;
        const uint64_t D2 = dist2(P, S);
        if (D2 < min2)
            lo = t;
        else if (D2 <= max2)
        {
            PushNewPoint(L, P);
            PushNewPoint(L, BS3GetSplineDir2D(s, int32_t(t)));
            lua_pushinteger(L, t);
            return 3;
        }
        else
            hi = t;
        previous = t;
        t = (lo + hi) / 2;
    }
    PushNewPoint(L, last);
    PushNewPoint(L, BS3GetSplineDir2D(s, int32_t(t)));
    lua_pushinteger(L, t);
    return 3;
}

int l_BBox(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_BBox";
    BS3Spline s;
    int nRet;
    if (!SplineArgs(L, szName, 1, s, nRet))
        return nRet;
    return PushNewBox(L, BoundsOf(s));
}

int l_BCircle(lua_State* L)
{
    constexpr const char* szName = "Vell::l_BS3_BCircle";
    BS3Spline s;
    int nRet;
    if (!SplineArgs(L, szName, 1, s, nRet))
        return nRet;
    const int64_t cx = (int64_t(s.p[0].x) + s.p[3].x) / 2, cy = (int64_t(s.p[0].y) + s.p[3].y) / 2;
    auto sq = [](int64_t dx, int64_t dy) { return uint64_t(dx) * uint64_t(dx) + uint64_t(dy) * uint64_t(dy); };
    uint64_t r2 = sq(int64_t(s.p[0].x) - s.p[3].x, int64_t(s.p[0].y) - s.p[3].y) >> 2;
    for (int k = 1; k <= 2; ++k)
    {
        const uint64_t d = sq(s.p[k].x - cx, s.p[k].y - cy);
        r2 = d > r2 ? d : r2;
    }
    return PushNewPoint(L, Point(int32_t(cx), int32_t(cy), int32_t(Tamb::IntSqrt64(r2))));
}

int l_StatsNothing(lua_State*)
{
    return 0;
}

} // namespace

void RegisterSplineLua(lua_State* L)
{
    static const luaL_Reg s_Functions[] = {
        {"BS3_GetSplineLength2D", GetLength<false>},
        {"BS3_GetSplineLength3D", GetLength<true>},
        {"BS3_IsSplineShorter2D", IsShorter<false>},
        {"BS3_IsSplineShorter3D", IsShorter<true>},
        {"BS3_GetSplineLengthEst", l_GetSplineLengthEst},
        {"BS3_GetSplineCoefForLength2D", l_GetSplineCoefForLength2D},
        {"BS3_GetSplinePos", GetPos<false>},
        {"BS3_GetSplinePos2D", GetPos<true>},
        {"BS3_GetSplineDir", GetDir<false>},
        {"BS3_GetSplineDir2D", GetDir<true>},
        {"BS3_GetSplinePosDir", GetPosDir<false>},
        {"BS3_GetSplinePosDir2D", GetPosDir<true>},
        {"BS3_GetSplineParams", l_GetSplineParams},
        {"BS3_CreateSmoothSpline2D", CreateSmooth<false>},
        {"BS3_CreateSmoothSpline3D", CreateSmooth<true>},
        {"BS3_GetMinCurveSpline2D", l_GetMinCurveSpline2D},
        {"BS3_GetSplineCurvature2D", l_GetSplineCurvature2D},
        {"BS3_IsTooSharp2D", l_IsTooSharp2D},
        {"BS3_GetTurnCenterPrecise2D", l_GetTurnCenterPrecise2D},
        {"BS3_IsSplineLinear2D", l_IsSplineLinear2D},
        {"BS3_IsSplineValid", l_IsSplineValid},
        {"BS3_GetSplineClosestPoint2D", l_GetSplineClosestPoint2D},
        {"BS3_GetSplineToPointDist2D", l_GetSplineToPointDist2D},
        {"BS3_GetSplineToLineDist2D", l_GetSplineToLineDist2D},
        {"BS3_GetSplineToCircleDist2D", l_GetSplineToCircleDist2D},
        {"BS3_GetSplineToSplineDist2D", l_GetSplineToSplineDist2D},
        {"BS3_IsCloser2D", l_BS3IsCloser2D},
        {"BS3_AdvanceSpline2D", l_AdvanceSpline2D},
        {"BS3_BBox", l_BBox},
        {"BS3_BCircle", l_BCircle},
        {"BS3_StatsUsage", l_StatsNothing},
        {"BS3_StatsReset", l_StatsNothing},
    };
    LuaGetNamespace(L, "");
    for (const luaL_Reg& r : s_Functions)
    {
        lua_pushcfunction(L, r.func);
        lua_setfield(L, -2, r.name);
    }
    lua_pop(L, 1);
    LuaSetIntConstant(L, "const", "SplineRange", BS3RANGE);
}

} // namespace Kesh
