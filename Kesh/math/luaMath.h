// Script value types of the integer geometry and their shared argument helpers: "Kesh.Point",
// "Kesh.Box", "Kesh.Quaternion" and "Kesh.RandState", with the global point, box and
// multiply-divide functions. Everything here runs on the game thread under the game lock.
// Stack effects as in script/luaRegister.h.
#pragma once

#include <cstdint>

struct lua_State;
struct MersenneState;

namespace Tamb {
struct Point;
struct Box;
struct Quaternion;
} // namespace Tamb

namespace Kesh {

// [-0, +0, v] The payload of the argument when it has the type; otherwise null, or, when
// bRequired, a script argument error ("'point' expected", "'box' expected", "'quaternion'
// expected", "'RandGenerator' expected").
Tamb::Point* LuaCheckPoint(lua_State* L, int nIndex, bool bRequired);
Tamb::Box* LuaCheckBox(lua_State* L, int nIndex, bool bRequired);
Tamb::Quaternion* LuaCheckQuaternion(lua_State* L, int nIndex, bool bRequired);
MersenneState* LuaCheckRandState(lua_State* L, int nIndex, bool bRequired);

// [-0, +1, m] A new value of the type (12, 24 and 16 bytes); the caller fills the payload.
Tamb::Point* LuaNewPointData(lua_State* L);
Tamb::Box* LuaNewBoxData(lua_State* L);
Tamb::Quaternion* LuaNewQuaternionData(lua_State* L);
// [-0, +1, m] A new "Kesh.RandState" whose state is not seeded yet.
MersenneState* PushNewRandState(lua_State* L);

// Exactly two arguments, a point (or box) and a number (floored); null, or the empty text.
const char* LuaGetPointAndInt(lua_State* L, Tamb::Point& pt, int64_t& n);
const char* LuaGetBoxAndInt(lua_State* L, Tamb::Box& box, int32_t& n);

// The point method SetStepZ(p [, offset [, radius]]).
int l_SetStepZ(lua_State* L);

// What the point functions ask of the world above this room: the ground under a point
// (collision) and the position of a game object given where a point is expected (objects).
// The engine's answers are collision/colPointWorld.h's GetEnginePointWorld().
struct PointWorld
{
    // The highest walkable surface under the point, or the terrain; 0 without a map.
    int32_t (*pfnGetWalkableZ)(Tamb::Point& p);
    // The step height of a unit of the radius; may move p to the nearest passable point.
    int32_t (*pfnComputeStepZ)(Tamb::Point& p, int32_t nRadius, int32_t nTolerance);
    // [-0, +0, -] A "Kesh.Point", or a live object's visual position; the empty text otherwise.
    const char* (*pfnGetPointOrObjectPos)(lua_State* L, int nIndex, Tamb::Point& ptOut);
};

// Registrations, each [-0, +0, m] (a created namespace may leave its nil on the stack).
// The point's methods and functions ask world from then on (kept for the process: every state
// shares the last one given).
void RegisterPointType(lua_State* L, const PointWorld& world);
void RegisterBoxType(lua_State* L);
void RegisterQuaternionType(lua_State* L);
void RegisterRandStateType(lua_State* L);
// "CurProcessCpuUsage" and "CurProcessMemUsage".
void RegisterProcessUsageFunctions(lua_State* L);
// Point (asking world), box, process usage, quaternion and random state, in that order.
void RegisterMathLuaTypes(lua_State* L, const PointWorld& world);

// Two's-complement arithmetic on script integers: never traps, wraps where the exact result
// does not fit, and equals the plain operation everywhere else.
inline int64_t WrapMul64(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t WrapAdd64(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t WrapSub64(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t WrapNeg64(int64_t a) { return int64_t(0 - uint64_t(a)); }
// Truncating quotient; b must not be 0. INT64_MIN / -1 wraps to INT64_MIN.
inline int64_t WrapDiv64(int64_t a, int64_t b) { return b == -1 ? WrapNeg64(a) : a / b; }
// A float truncated to int32, saturating at the ends; NaN gives 0.
int32_t SaturateToInt32(double d);
// The same to int64.
int64_t SaturateToInt64(double d);

} // namespace Kesh
