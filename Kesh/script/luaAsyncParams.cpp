/*
 * Moves values between the Lua stack and C++ variables for the asynchronous ops. Each reader
 * constructor lists its targets as kind and address pairs in argument order, and Read walks that
 * table to fill them. The outcome is left in m_szError, so a caller must look at it before using
 * the targets. LuaPushUIntArray goes the other way and leaves one new table on the stack.
 */
#include "script/luaAsyncParams.h"

#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaTables.h"

namespace Kesh {

LuaParamReader::LuaParamReader(lua_State* pL, Tamb::Point& pt1, Tamb::Point& pt2, int32_t& n1, int32_t& n2,
                               int32_t& n3, int32_t& n4, bool& b)
    : L(pL)
{
    // Only the two points and n1 are required; the rest may be left out.
    const Param params[] = {{Kind::Point, &pt1}, {Kind::Point, &pt2}, {Kind::Int, &n1}, {Kind::Int, &n2},
                            {Kind::Int, &n3},    {Kind::Int, &n4},    {Kind::Bool, &b}};
    Read(3, params, 7);
}

LuaParamReader::LuaParamReader(lua_State* pL, int nMin, Tamb::Point& pt1, Tamb::Point& pt2, int32_t& n1,
                               int32_t& n2, int32_t& n3, int32_t& n4)
    : L(pL)
{
    const Param params[] = {{Kind::Point, &pt1}, {Kind::Point, &pt2}, {Kind::Int, &n1},
                            {Kind::Int, &n2},    {Kind::Int, &n3},    {Kind::Int, &n4}};
    Read(nMin, params, 6);
}

LuaParamReader::LuaParamReader(lua_State* pL, std::string& s, std::vector<std::string>& v) : L(pL)
{
    const Param params[] = {{Kind::Text, &s}, {Kind::TextList, &v}};
    Read(2, params, 2);
}

LuaParamReader::LuaParamReader(lua_State* pL, int nMin, std::string& s1, std::string& s2) : L(pL)
{
    // The caller chooses the minimum: with nMin 1 and one argument given, s2 is left untouched.
    const Param params[] = {{Kind::Text, &s1}, {Kind::Text, &s2}};
    Read(nMin, params, 2);
}

LuaParamReader::LuaParamReader(lua_State* pL, std::string& s1, std::string& s2, std::string& s3, int32_t& n)
    : L(pL)
{
    const Param params[] = {{Kind::Text, &s1}, {Kind::Text, &s2}, {Kind::Text, &s3}, {Kind::Int, &n}};
    Read(2, params, 4);
}

// Missing optional arguments keep the caller's values and surplus ones are ignored. Reading stops
// at the first error, with earlier targets already overwritten.
void LuaParamReader::Read(int nMin, const Param* pParams, int nCount)
{
    const int nArgs = lua_gettop(L);
    if (nArgs < nMin)
    {
        m_szError = g_szLuaReadFailed;
        return;
    }
    for (int i = 0; i < nCount && i < nArgs; ++i)
    {
        const int nIndex = i + 1;
        const Param& p = pParams[i];
        const char* szErr = nullptr;
        switch (p.kind)
        {
        // Targets are untyped pointers, so the kind in the table must match the variable's real
        // type.
        case Kind::Point:
            szErr = LuaGetPoint(L, nIndex, *static_cast<Tamb::Point*>(p.pTarget));
            break;
        case Kind::Int:
            szErr = LuaGetInt(L, nIndex, *static_cast<int32_t*>(p.pTarget));
            break;
        case Kind::Bool:
            // Stricter than Lua truth: an explicit nil or 0 is an error, not false.
            if (lua_type(L, nIndex) == LUA_TBOOLEAN)
                *static_cast<bool*>(p.pTarget) = lua_toboolean(L, nIndex) != 0;
            else
                szErr = g_szLuaReadFailed;
            break;
        case Kind::Text:
            szErr = LuaGetStdString(L, nIndex, *static_cast<std::string*>(p.pTarget));
            break;
        case Kind::TextList:
            szErr = LuaGetStringVectorR(L, nIndex, *static_cast<std::vector<std::string>*>(p.pTarget));
            break;
        }
        if (szErr)
        {
            m_szError = szErr;
            return;
        }
    }
}

int LuaPushUIntArray(lua_State* L, const std::vector<uint32_t>& v)
{
    if (v.empty())
    {
        lua_newtable(L);
        return 1;
    }
    lua_createtable(L, int(v.size()), 0);
    for (size_t i = 0; i < v.size(); ++i)
    {
        lua_pushinteger(L, lua_Integer(v[i]));
        // The value is on top, so the table is at -2. Lua arrays start at 1: v[0] goes to key 1.
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

} // namespace Kesh
