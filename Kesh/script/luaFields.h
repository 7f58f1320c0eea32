// Script methods that read or write one integer field of a bound object, declared as a row each
// instead of a hand-written function each.
//
// A binding file says once how its methods find their object: a reader type with
//     using Object = ...;
//     static const char* ReadObject(lua_State*, Object*&);                 // for a getter
//     static const char* ReadObjectAndInt(lua_State*, Object*&, int32_t&); // for a setter
// each giving null or the failed condition (g_szLuaReadFailed names the arguments), the stack
// as it found it. A row gives the member (or an accessor), the check a new value must pass and
// the name its reports carry. LuaGetField<Reader, Row> and LuaSetField<Reader, Row> are plain C
// functions, one per row, so a file's luaL_Reg table keeps its names and its order.
#pragma once

#include <climits>
#include <cstdint>
#include <type_traits>

#include "lua/lua.h"
#include "script/luaError.h"

namespace Kesh {

// What a method returns after reporting a failed check.
enum class LuaNeutral : uint8_t
{
    Nil,
    False,
    Zero,
};

inline int LuaPushNeutral(lua_State* L, LuaNeutral e)
{
    if (e == LuaNeutral::Nil)
        lua_pushnil(L);
    else if (e == LuaNeutral::False)
        lua_pushboolean(L, 0);
    else
        lua_pushinteger(L, 0);
    return 1;
}

// A getter: pushes the member, or the accessor's value when there is no member.
template <class Obj, class T>
struct LuaGetRow
{
    const char* szName; // the name its reports carry
    LuaNeutral eFail;
    T Obj::*pMember;
    lua_Integer (*Value)(const Obj&) = nullptr;
};

// A setter: values below nMin fail with szMinCheck; Store, when given, takes the place of the
// plain store (clamps, derived fields).
template <class Obj, class T>
struct LuaSetRow
{
    const char* szName;
    LuaNeutral eFail;
    T Obj::*pMember;
    int32_t nMin = INT32_MIN;
    const char* szMinCheck = nullptr;
    void (*Store)(lua_State*, Obj&, int32_t) = nullptr;
};

template <class Reader, const auto& Row>
int LuaGetField(lua_State* L)
{
    typename Reader::Object* p = nullptr;
    if (const char* e = Reader::ReadObject(L, p))
    {
        LuaReportError(L, Row.szName, e, 1);
        return LuaPushNeutral(L, Row.eFail);
    }
    if constexpr (Row.pMember != nullptr)
        lua_pushinteger(L, lua_Integer(p->*Row.pMember));
    else
        lua_pushinteger(L, Row.Value(*p));
    return 1;
}

template <class Reader, const auto& Row>
int LuaSetField(lua_State* L)
{
    typename Reader::Object* p = nullptr;
    int32_t n = 0;
    const char* e = Reader::ReadObjectAndInt(L, p, n);
    if (!e && n < Row.nMin)
        e = Row.szMinCheck;
    if (e)
    {
        LuaReportError(L, Row.szName, e, 1);
        return LuaPushNeutral(L, Row.eFail);
    }
    if constexpr (Row.Store != nullptr)
        Row.Store(L, *p, n);
    else
        p->*Row.pMember = static_cast<std::remove_reference_t<decltype(p->*Row.pMember)>>(n);
    return 0;
}

} // namespace Kesh
