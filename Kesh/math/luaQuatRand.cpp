// "Kesh.Quaternion" and "Kesh.RandState", the process-usage functions and the registration of
// the four math value types.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "Tamb/base/tbSysInfo.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathRandom.h"
#include "Tamb/math/mathRotation.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "math/luaMath.h"
#include "math/luaMathInternal.h"
#include "Kesh/script/luaArgs.h"

namespace Kesh {

using Tamb::Point;
using Tamb::Quaternion;
using namespace MathLua;

namespace {

// Returns null for anything that is not a quaternion userdata and raises no error, so IsQuaternion
// and the operand choice in __mul can use it as a plain type test.
Quaternion* ToQuat(lua_State* L, int i)
{
    return static_cast<Quaternion*>(LuaTestUserData(L, i, g_nQuaternionMetaRef));
}

MersenneState* ToRand(lua_State* L, int i)
{
    return static_cast<MersenneState*>(LuaTestUserData(L, i, g_nRandStateMetaRef));
}

// Copies q into a userdata that Lua owns, so callers can pass a local. The return value 1 is the
// Lua result count, which lets them write "return PushQuat(...)".
int PushQuat(lua_State* L, const Quaternion& q)
{
    *LuaNewQuaternionData(L) = q;
    return 1;
}

Quaternion Normalized(const Quaternion& q)
{
    return QuaternionNormalized(q);
}

// ---- quaternions ----

int l_quaternion(lua_State* L)
{
    // The argument count picks the form: four or more are w, x, y, z, three are roll, pitch, yaw,
    // and fewer are an optional axis and an angle.
    const int n = lua_gettop(L);
    if (n >= 4)
    {
        // Only the ratio of the four integers matters, because the result is normalised: (4096, 0,
        // 0, 4096) gives w and z of about 0.7071.
        Quaternion q;
        q.w = float(ToInt32(L, 1));
        q.x = float(ToInt32(L, 2));
        q.y = float(ToInt32(L, 3));
        q.z = float(ToInt32(L, 4));
        QuaternionNormalize(&q);
        return PushQuat(L, q);
    }
    if (n == 3)
        return PushQuat(L, QuaternionFromRollPitchYaw(ToInt32(L, 1), ToInt32(L, 2), ToInt32(L, 3)));
    const Point* pAxis = ToPoint(L, 1);
    // The angle is second after a point or when there are two arguments, and first otherwise. So
    // quaternion(a) turns about the default axis (0, 0, 4096), while quaternion() and
    // quaternion(point) have no angle and give the identity.
    const int nAngle = (pAxis || n == 2) ? 2 : 1;
    const int32_t angle = n >= nAngle ? ToInt32(L, nAngle) : 0;
    if (angle == 0)
        return PushQuat(L, Quaternion());
    return PushQuat(L, QuaternionFromAxisAngle(pAxis ? *pAxis : Point(0, 0, 4096), angle));
}

int l_IsQuaternion(lua_State* L)
{
    lua_pushboolean(L, ToQuat(L, 1) != nullptr);
    return 1;
}

int l_RandRotation(lua_State* L)
{
    // One common factor scales all four parts, so it changes the length but not the direction, and
    // the normalisation below removes it.
    constexpr float k = 4.656613e-10f;
    Quaternion q;
    q.w = float(AsyncRandom()) * k;
    q.x = float(AsyncRandom()) * k;
    q.y = float(AsyncRandom()) * k;
    q.z = float(AsyncRandom()) * k;
    // Four zero draws have no direction: the identity.
    if (q.w == 0.0f && q.x == 0.0f && q.y == 0.0f && q.z == 0.0f)
        q = Quaternion();
    QuaternionNormalize(&q);
    return PushQuat(L, q);
}

int l_Norm(lua_State* L)
{
    return PushQuat(L, Normalized(*LuaCheckQuaternion(L, 1, true)));
}

// Negates the vector part and keeps w. This conjugate equals the inverse only for a unit
// quaternion, and no normalising is done here. It also serves as __unm, so -q in a script means
// this and not four negated parts.
int l_Inv(lua_State* L)
{
    const Quaternion q = *LuaCheckQuaternion(L, 1, true);
    Quaternion r;
    r.w = q.w;
    r.x = -q.x;
    r.y = -q.y;
    r.z = -q.z;
    return PushQuat(L, r);
}

// Returns two values, the axis as a new point and then the angle. The stored quaternion stays as
// it was, since Normalized works on a copy.
int q_GetAxisAngle(lua_State* L)
{
    Point axis;
    int32_t angle = 0;
    QuaternionToAxisAngle(Normalized(*LuaCheckQuaternion(L, 1, true)), axis, angle);
    PushNewPoint(L, axis);
    lua_pushinteger(L, angle);
    return 2;
}

// Results come in the order roll, pitch, yaw, the same order the three-argument quaternion()
// takes.
int l_GetRollPitchYaw(lua_State* L)
{
    int32_t r, p, y;
    QuaternionToRollPitchYaw(*LuaCheckQuaternion(L, 1, true), r, p, y);
    lua_pushinteger(L, r);
    lua_pushinteger(L, p);
    lua_pushinteger(L, y);
    return 3;
}

// Float addition is not associative, so changing the order of these sums can alter the last bits
// that Dot and __eq work from.
float DotOf(const Quaternion& a, const Quaternion& b)
{
    float d = a.x * b.x;
    d += a.w * b.w;
    d += a.y * b.y;
    d += a.z * b.z;
    return d;
}

int q_Dot(lua_State* L)
{
    const Quaternion a = Normalized(*LuaCheckQuaternion(L, 1, true));
    const Quaternion b = Normalized(*LuaCheckQuaternion(L, 2, true));
    // The cosine is scaled so that 1.0 becomes 4096. Adding the half away from zero makes a
    // truncating conversion round to nearest for both signs: 0.70711 gives 2896.3, then 2896.8,
    // then 2896.
    const float v = DotOf(a, b) * 4096.0f;
    lua_pushinteger(L, SaturateToInt32(v < 0.0f ? double(v) - 0.5 : double(v) + 0.5));
    return 1;
}

// The left operand must be a quaternion; the right one selects composition with another quaternion
// or rotation of a point. Inputs are normalised first, so the length of a stored quaternion does
// not scale the result.
int l_mul(lua_State* L)
{
    const Quaternion q = Normalized(*LuaCheckQuaternion(L, 1, true));
    if (const Quaternion* r = ToQuat(L, 2))
    {
        const Quaternion rn = Normalized(*r);
        Quaternion out;
        QuaternionMultiply(&out, q, rn);
        return PushQuat(L, out);
    }
    if (const Point* p = ToPoint(L, 2))
        return PushNewPoint(L, QuaternionRotatePoint(q, *p));
    // luaL_argerror does not return; the return statement only gives this path a value for the
    // compiler.
    return luaL_argerror(L, 2, "'quaternion' or 'point' expected");
}

int l_eq(lua_State* L)
{
    const Quaternion* a = LuaCheckQuaternion(L, 1, true);
    const Quaternion* b = LuaCheckQuaternion(L, 2, true);
    // Equal means the dot product is within about 1e-6 of 1, which for unit quaternions allows a
    // turn of roughly 0.16 degrees between them. The operands are used unnormalised, so the test
    // presumes unit length. q and its four-part negation give d = 2 and compare unequal, although
    // they describe the same rotation.
    const float d = 1.0f - DotOf(*a, *b);
    lua_pushboolean(L, d * d <= 1e-12f);
    return 1;
}

int l_qtostring(lua_State* L)
{
    Point axis;
    int32_t angle = 0;
    QuaternionToAxisAngle(Normalized(*LuaCheckQuaternion(L, 1, true)), axis, angle);
    char sz[256];
    std::snprintf(sz, sizeof sz, "(%d, %d, %d) %d", axis.x, axis.y, axis.z, angle);
    lua_pushstring(L, sz);
    return 1;
}

// ---- random states ----

// Seeds with a string's bytes, or with the 4 little-endian bytes of an integer.
void SeedFrom(lua_State* L, int i, MersenneState* s)
{
    // lua_type keeps numbers and numeric strings apart: "5" seeds with the single byte 0x35, while
    // 5 seeds with 05 00 00 00. The explicit length lets embedded zero bytes count.
    if (lua_type(L, i) == LUA_TSTRING)
    {
        size_t n = 0;
        const char* p = lua_tolstring(L, i, &n);
        MersenneSeed(s, p, n);
        return;
    }
    // Shifting fixes the byte order on every host: 258 becomes 02 01 00 00 and -1 becomes four FF
    // bytes.
    const uint32_t v = uint32_t(ToInt32(L, i));
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    MersenneSeed(s, b, 4);
}

int l_RandState(lua_State* L)
{
    // The new state is pushed above the arguments, so index 1 still reaches the seed passed by the
    // script.
    MersenneState* s = PushNewRandState(L);
    SeedFrom(L, 1, s);
    return 1;
}

int l_IsRandState(lua_State* L)
{
    lua_pushboolean(L, ToRand(L, 1) != nullptr);
    return 1;
}

// Draws and discards numbers until the state's count reaches the target. A state already at or
// past it is left alone, as the sequence is never rewound.
int l_ReachRandCount(lua_State* L)
{
    MersenneState* s = LuaCheckRandState(L, 1, true);
    int isnum = 0;
    const int64_t n = lua_tointegerx(L, 2, &isnum);
    // Only the low 32 bits count, and they must be positive as a signed value, so the target is at
    // most 2147483647. Other input is ignored without an error.
    const uint32_t u = uint32_t(uint64_t(n));
    if (!isnum || int32_t(u) <= 0)
        return 0;
    while (MersenneCount(s) < u)
        MersenneNext(s);
    return 0;
}

// Get() returns the raw draw, Get(n) a value below |n|, and Get(a, b) a value from a to b with
// both ends included.
int l_Get(lua_State* L)
{
    MersenneState* s = LuaCheckRandState(L, 1, true);
    if (!IsNumber(L, 2))
    {
        lua_pushinteger(L, MersenneNext(s));
        return 1;
    }
    const int32_t a = ToInt32(L, 2);
    if (IsNumber(L, 3))
    {
        const int32_t b = ToInt32(L, 3);
        // An empty or one-value range returns a without drawing, so the count and the later
        // sequence do not move.
        if (a >= b)
        {
            lua_pushinteger(L, a);
            return 1;
        }
        // Computed in 64 bits because the full int32 span holds 4294967296 values. For a = 10 and
        // b = 15 the range is 6, and a draw of 20 gives 10 + 2 = 12.
        const int64_t range = int64_t(b) - a + 1;
        lua_pushinteger(L, a + MersenneNext(s) % range);
        return 1;
    }
    // A remainder by zero is undefined, so this case leaves early, also without a draw.
    if (a == 0)
    {
        lua_pushinteger(L, 0);
        return 1;
    }
    // The draw is never negative, so the remainder lies in 0..|n|-1.
    lua_pushinteger(L, int64_t(MersenneNext(s)) % int64_t(a));
    return 1;
}

// Reseeds the existing userdata in place, so every script reference to it sees the new sequence.
// Success returns true.
int l_Set(lua_State* L)
{
    MersenneState* s = LuaCheckRandState(L, 1, true);
    if (lua_type(L, 2) != LUA_TNUMBER && lua_type(L, 2) != LUA_TSTRING)
        return LuaReportFalse(L, "Kesh::lua_RandStateSet", "lua_type(L, 2) == LUA_TNUMBER || lua_type(L, 2) == LUA_TSTRING");
    SeedFrom(L, 2, s);
    lua_pushboolean(L, 1);
    return 1;
}

int l_Count(lua_State* L)
{
    lua_pushinteger(L, MersenneCount(LuaCheckRandState(L, 1, true)));
    return 1;
}

int l_Last(lua_State* L)
{
    lua_pushinteger(L, MersenneLast(LuaCheckRandState(L, 1, true)));
    return 1;
}

int l_rtostring(lua_State* L)
{
    const MersenneState* s = LuaCheckRandState(L, 1, true);
    char sz[256];
    std::snprintf(sz, sizeof sz, "%u:%d", MersenneCount(s), MersenneLast(s));
    lua_pushstring(L, sz);
    return 1;
}

// ---- process usage ----

int l_CurProcessCpuUsage(lua_State* L)
{
    lua_pushinteger(L, Tamb::GetCurrentProcessCpuUsage());
    return 1;
}

int l_CurProcessMemUsage(lua_State* L)
{
    const uint64_t u = Tamb::GetProcessPrivateBytes64();
    // A divisor counts when it is above 0 after flooring; anything else gives the plain count.
    int64_t d = 0;
    // A true result from LuaGetInt64 is handled as failure and clears d, which selects the
    // undivided count below.
    if (IsNumber(L, 1) && LuaGetInt64(L, 1, d))
        d = 0;
    lua_pushinteger(L, int64_t(d > 0 ? u / uint64_t(d) : u));
    return 1;
}

void SetGlobals(lua_State* L, const luaL_Reg* pRegs, size_t n)
{
    // The namespace table stays on the stack during the loop. Each lua_setfield pops the function
    // just pushed, so -2 names the table every time, and the final pop restores the stack.
    LuaGetNamespace(L, "");
    for (size_t i = 0; i < n; ++i)
    {
        lua_pushcfunction(L, pRegs[i].func);
        lua_setfield(L, -2, pRegs[i].name);
    }
    lua_pop(L, 1);
}

} // namespace

// With bRequired set, a wrong type raises a Lua error that does not return, so callers dereference
// the result directly. Without it they must handle null. The pointer refers to memory owned by Lua
// and is valid only while that value stays alive.
Quaternion* LuaCheckQuaternion(lua_State* L, int nIndex, bool bRequired)
{
    Quaternion* q = ToQuat(L, nIndex);
    if (!q && bRequired)
        luaL_argerror(L, nIndex, "'quaternion' expected");
    return q;
}

MersenneState* LuaCheckRandState(lua_State* L, int nIndex, bool bRequired)
{
    MersenneState* s = ToRand(L, nIndex);
    if (!s && bRequired)
        luaL_argerror(L, nIndex, "'RandGenerator' expected");
    return s;
}

Quaternion* LuaNewQuaternionData(lua_State* L)
{
    return new (LuaNewUserData(L, sizeof(Quaternion), g_nQuaternionMetaRef)) Quaternion();
}

// The memory is zeroed but not seeded; the caller has to seed it before drawing, as RandState
// does.
MersenneState* PushNewRandState(lua_State* L)
{
    void* p = LuaNewUserData(L, sizeof(MersenneState), g_nRandStateMetaRef);
    std::memset(p, 0, sizeof(MersenneState));
    return static_cast<MersenneState*>(p);
}

void RegisterQuaternionType(lua_State* L)
{
    static const luaL_Reg s_Methods[] = {
        {"Norm", l_Norm},
        {"Inv", l_Inv},
        {"GetAxisAngle", q_GetAxisAngle},
        {"GetRollPitchYaw", l_GetRollPitchYaw},
        {"Dot", q_Dot},
        {"__mul", l_mul},
        {"__eq", l_eq},
        {"__tostring", l_qtostring},
        {"__unm", l_Inv},
        {nullptr, nullptr},
    };
    // ToQuat and LuaNewQuaternionData both depend on this reference, so it must be set before a
    // script can create or test a quaternion.
    g_nQuaternionMetaRef = LuaNewMetatable(L, "Kesh.Quaternion", s_Methods);
    static const luaL_Reg s_Globals[] = {
        {"quaternion", l_quaternion},
        {"IsQuaternion", l_IsQuaternion},
        {"RandRotation", l_RandRotation},
    };
    SetGlobals(L, s_Globals, std::size(s_Globals));
}

void RegisterRandStateType(lua_State* L)
{
    static const luaL_Reg s_Methods[] = {
        {"Get", l_Get},
        {"Set", l_Set},
        {"Count", l_Count},
        {"Last", l_Last},
        {"__tostring", l_rtostring},
        {nullptr, nullptr},
    };
    g_nRandStateMetaRef = LuaNewMetatable(L, "Kesh.RandState", s_Methods);
    static const luaL_Reg s_Globals[] = {
        {"RandState", l_RandState},
        {"IsRandState", l_IsRandState},
        {"ReachRandCount", l_ReachRandCount},
    };
    SetGlobals(L, s_Globals, std::size(s_Globals));
}

void RegisterProcessUsageFunctions(lua_State* L)
{
    static const luaL_Reg s_Globals[] = {
        {"CurProcessCpuUsage", l_CurProcessCpuUsage},
        {"CurProcessMemUsage", l_CurProcessMemUsage},
    };
    SetGlobals(L, s_Globals, std::size(s_Globals));
}

// Quaternion functions also take and return points, so all of these registrations must be finished
// before scripts run.
void RegisterMathLuaTypes(lua_State* L, const PointWorld& world)
{
    RegisterPointType(L, world);
    RegisterBoxType(L);
    RegisterProcessUsageFunctions(L);
    RegisterQuaternionType(L);
    RegisterRandStateType(L);
}

} // namespace Kesh
