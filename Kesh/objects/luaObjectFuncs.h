// Argument handling shared by the object script functions: the object reader's three outcomes,
// number and boolean tests, point and box userdata, and the report of a failed check. Every
// object argument goes through LuaGetGameObject.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"
#include "objects/luaObjects.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"

namespace Kesh {

struct GameObject;

namespace ObjLua {

enum EObjRead { orLive, orFalse, orFailed };

// A live object (orLive), the value false (orFalse, p null) or anything else (orFailed).
inline EObjRead ReadObject(lua_State* L, int i, GameObject*& p)
{
    p = nullptr;
    if (LuaGetGameObject(L, i, p))
        return orFailed;
    return p ? orLive : orFalse;
}

// A live object or nothing.
inline GameObject* LiveObject(lua_State* L, int i)
{
    GameObject* p = nullptr;
    return ReadObject(L, i, p) == orLive ? p : nullptr;
}

inline bool IsNumber(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
inline bool IsBool(lua_State* L, int i) { return lua_type(L, i) == LUA_TBOOLEAN; }
inline bool IsTable(lua_State* L, int i) { return lua_type(L, i) == LUA_TTABLE; }

// The floored integer (low 32 bits) of a number argument; 0 for anything else.
inline int32_t Int(lua_State* L, int i)
{
    int32_t n = 0;
    return LuaGetInt(L, i, n) ? 0 : n;
}

// A script index or channel (counted from 1) as the engine counts it (from 0): Int - 1, where
// -2^31 stays -2^31 (out of every range) instead of overflowing.
inline int32_t ScriptIndex(lua_State* L, int i)
{
    const int32_t n = Int(L, i);
    return n == INT32_MIN ? INT32_MIN : n - 1;
}

inline Tamb::Point* ToPoint(lua_State* L, int i)
{
    return static_cast<Tamb::Point*>(LuaTestUserData(L, i, g_nPointMetaRef));
}
inline Tamb::Box* ToBox(lua_State* L, int i)
{
    return static_cast<Tamb::Box*>(LuaTestUserData(L, i, g_nBoxMetaRef));
}

// The error result of the functions that answer a point.
inline const Tamb::Point kZero(0, 0, 0);

// Reports the failed check and returns 0.
inline int Fail(lua_State* L, const char* szFunction, const char* szCondition = "")
{
    LuaReportError(L, szFunction, szCondition, 1);
    return 0;
}
inline int FailInt(lua_State* L, const char* szFunction, int64_t n, const char* szCondition = "")
{
    Fail(L, szFunction, szCondition);
    lua_pushinteger(L, n);
    return 1;
}
inline int FailBool(lua_State* L, const char* szFunction, bool b, const char* szCondition = "")
{
    Fail(L, szFunction, szCondition);
    lua_pushboolean(L, b);
    return 1;
}
inline int FailPoint(lua_State* L, const char* szFunction, const Tamb::Point& pt, const char* szCondition = "")
{
    Fail(L, szFunction, szCondition);
    return LuaPushPoint(L, pt);
}

inline bool IsValidPos(const Tamb::Point& p)
{
    return p.x != INT32_MIN && p.y != INT32_MIN && p.z != INT32_MIN;
}

// Squared distance of two points, 2D when either height is invalid (128 bits: extreme
// coordinates do not wrap), and its integer root.
unsigned __int128 DistSq(const Tamb::Point& a, const Tamb::Point& b, bool b2D = false);
int64_t Dist(const Tamb::Point& a, const Tamb::Point& b, bool b2D = false);

} // namespace ObjLua

// Registration of the object script functions by area.
void RegisterObjectPositionFunctions(lua_State* L);
void RegisterObjectMotionFunctions(lua_State* L);
void RegisterObjectOrientationFunctions(lua_State* L);
void RegisterObjectQueryFunctions(lua_State* L);
void RegisterConeWalkFunction(lua_State* L);
void RegisterObjectAttachFunctions(lua_State* L);
void RegisterObjectSpotFunctions(lua_State* L);
void RegisterCollectionFunctions(lua_State* L);
// GetRotationBetweenObjects(a, b): the rotation from a's orientation to b's (a row of the
// engine table).
int l_GetRotationBetweenObjects(lua_State* L);
void RegisterObjectAnimFunctions(lua_State* L);
void RegisterObjectVisualFunctions(lua_State* L);
void RegisterObjectBoundsFunctions(lua_State* L);
void RegisterObjectEffectFunctions(lua_State* L);
void RegisterObjectDumpFunctions(lua_State* L);
void RegisterObjectLookatFunctions(lua_State* L);
void RegisterObjectParticleSoundFunctions(lua_State* L);

// PlaceAndInitBin(text[, origin[, placed[, values[, noClamp]]]]): places the objects of a binary
// map dump; nothing on success, else a message.
int l_PlaceAndInitBin(lua_State* L);

} // namespace Kesh
