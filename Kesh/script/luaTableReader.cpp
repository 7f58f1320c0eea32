/*
 * Looks up one key at a time in a table whose stack slot is fixed at construction, and hands the
 * value to a type-specific reader. The lookups pass through With, which pushes the value, runs the
 * caller's lambda on the top slot and pops again, so the stack height is unchanged afterwards. The
 * readers return null for success, hence the negations. The table must stay in its slot while the
 * object is used.
 */
#include "script/luaTableReader.h"

#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaGrids.h"
#include "script/luaTables.h"

namespace Kesh {

LuaTableReader::LuaTableReader(lua_State* pL, int nIndex)
    : L(pL), m_nIndex(lua_absindex(pL, nIndex)), m_bTable(lua_type(pL, nIndex) == LUA_TTABLE)
{
}

template <class F>
bool LuaTableReader::With(const char* szKey, F&& read) const
{
    // The lambda does not run for a non-table, so TypeOf keeps its preset LUA_TNIL.
    if (!m_bTable)
        return false;
    // Raw: a reader runs where a raised error would lose what the caller holds (an operation
    // being set up), so no metamethod gets the chance.
    lua_pushstring(L, szKey);
    lua_rawget(L, m_nIndex);
    const bool bOk = read();
    lua_pop(L, 1);
    return bOk;
}

int LuaTableReader::TypeOf(const char* szKey) const
{
    int t = LUA_TNIL;
    With(szKey, [&] { return (t = lua_type(L, lua_gettop(L))), true; });
    return t;
}

bool LuaTableReader::Get(const char* szKey, int32_t& n) const
{
    // The type test comes first because a numeric string such as "12" must be refused.
    return With(szKey, [&] { return lua_type(L, lua_gettop(L)) == LUA_TNUMBER && !LuaGetInt(L, lua_gettop(L), n); });
}

bool LuaTableReader::Get(const char* szKey, bool& b) const
{
    return With(szKey, [&] { return !LuaGetBool(L, lua_gettop(L), b); });
}

bool LuaTableReader::Get(const char* szKey, std::string& s) const
{
    return With(szKey, [&] {
        size_t n = 0;
        const char* p = LuaToStringOrPStr(L, lua_gettop(L), n);
        if (!p)
            return false;
        s.assign(p, n);
        return true;
    });
}

bool LuaTableReader::Get(const char* szKey, Tamb::Point& pt) const
{
    return With(szKey, [&] { return !LuaGetPoint(L, lua_gettop(L), pt); });
}

bool LuaTableReader::Get(const char* szKey, Tamb::Box& box) const
{
    return With(szKey, [&] { return !LuaGetBox(L, lua_gettop(L), box); });
}

bool LuaTableReader::Get(const char* szKey, BaseGrid*& pGrid) const
{
    return With(szKey, [&] { return !LuaCheckGrid(L, lua_gettop(L), pGrid); });
}

bool LuaTableReader::Get(const char* szKey, std::vector<int32_t>& v) const
{
    return With(szKey, [&] {
        // LuaGetIntVector clears its target and leaves a partial result on failure, so a local
        // vector protects the caller's.
        std::vector<int32_t> r;
        if (lua_type(L, lua_gettop(L)) != LUA_TTABLE || !LuaGetIntVector(L, lua_gettop(L), r))
            return false;
        v.swap(r);
        return true;
    });
}

} // namespace Kesh
