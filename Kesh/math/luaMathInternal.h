// Pieces shared by the units of the script math types; not for other callers.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"
#include "math/luaMath.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"

namespace Kesh::MathLua {

// The world RegisterPointType was given last.
extern PointWorld g_PointWorld;

inline Tamb::Point* ToPoint(lua_State* L, int i)
{
    return static_cast<Tamb::Point*>(LuaTestUserData(L, i, g_nPointMetaRef));
}
inline Tamb::Box* ToBox(lua_State* L, int i)
{
    return static_cast<Tamb::Box*>(LuaTestUserData(L, i, g_nBoxMetaRef));
}

int PushNewPoint(lua_State* L, const Tamb::Point& pt);
int PushNewBox(lua_State* L, const Tamb::Box& box);
// The point at the index itself when it equals pt, else a new point.
int PushPointOrSame(lua_State* L, int nIndex, const Tamb::Point& pt);
int PushBoxOrSame(lua_State* L, int nIndex, const Tamb::Box& box);

// Report through LuaReportError at level 1, then push the neutral result; return 1 (nil and
// false: LuaReportNil and LuaReportFalse of the script core).
int FailInt(lua_State* L, const char* szFunction, int64_t nValue, const char* szCondition = "");
int FailPoint(lua_State* L, const char* szFunction, const Tamb::Point& pt, const char* szCondition = "");
int FailBox(lua_State* L, const char* szFunction, const Tamb::Box& box, const char* szCondition = "");

// [-0, +1, m] Script code: appended to a pstr given as argument 3 (which is returned), else
// pushed as a string.
int PushCode(lua_State* L, const char* szCode);

// The integer of a number value (floored, 0 without one), cut to 32 bits.
int32_t ToInt32(lua_State* L, int i);
inline bool IsNumber(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }

// The global functions of the point type, registered with it (luaPointFuncs.cpp).
int l_Normalize(lua_State* L);
int l_SetLen(lua_State* L);
int l_SetLen2D(lua_State* L);
int l_ScalePoint(lua_State* L);
int l_Shorten(lua_State* L);
int l_Lengthen(lua_State* L);
int l_LimitLen(lua_State* L);
int l_Rotate(lua_State* L);
int l_RotatePrecise(lua_State* L);
int l_RotateAxis(lua_State* L);
int l_RotateRadius(lua_State* L);
int l_RotateXYZ(lua_State* L);
int l_CalcOrientation(lua_State* L);
int l_CalcSignedAngleBetween(lua_State* L);
int l_CalcAngleBetween(lua_State* L);
int l_IsInsideTriangle(lua_State* L);
int l_Cross(lua_State* L);
int l_Cross2D(lua_State* L);
int l_ClampPoint(lua_State* L);
int l_NormalVector2D(lua_State* L);
int l_MulDivTrunc(lua_State* L);
int l_MulDivRound(lua_State* L);
int l_MulDivAdd(lua_State* L);
int l_DivRound(lua_State* L);
int l_GetAxisAngle(lua_State* L);
int l_GetAngle(lua_State* L);
int l_CameraLerp(lua_State* L);
int l_IsCloser(lua_State* L);
int l_IsCloser2D(lua_State* L);
int l_IsSmaller(lua_State* L);
int l_IsSmaller2D(lua_State* L);
int l_ScaleXY(lua_State* L);
int l_AveragePoint(lua_State* L);
int l_AveragePoint2D(lua_State* L);
int l_BoundingCircle(lua_State* L);
int l_BoundingSphere(lua_State* L);
int l_Dot(lua_State* L);
int l_Dot2D(lua_State* L);

} // namespace Kesh::MathLua
