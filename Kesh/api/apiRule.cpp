/*
 * Checks and reads the arguments of one script call and remembers the first failure. The count
 * tests and typed readers all pass their outcome through Read, and a Fail variant then reports it
 * and leaves the neutral result on the stack. Failures are held as pointers to text, not copies,
 * so the name and the condition texts must outlive the object.
 */
#include "Kesh/api/apiRule.h"

#include <cmath>

#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"

namespace Kesh {

// The argument count is taken here once, so construct the object before pushing anything on the
// stack.
LuaApiCall::LuaApiCall(lua_State* L, const char* szQualifiedName)
    : m_L(L), m_szName(szQualifiedName), m_nCount(lua_gettop(L))
{
}

bool LuaApiCall::Read(const char* szResult)
{
    // A later failure never replaces the first. The test is on the pointer, not on the text, so an
    // empty string still counts as a failure.
    if (szResult && !m_szFailure)
        m_szFailure = szResult;
    return !m_szFailure;
}

bool LuaApiCall::Exactly(int n)
{
    return Read(m_nCount == n ? nullptr : g_szLuaReadFailed);
}

bool LuaApiCall::AtLeast(int n)
{
    return Read(m_nCount >= n ? nullptr : g_szLuaReadFailed);
}

bool LuaApiCall::Between(int nMin, int nMax)
{
    return Read(m_nCount >= nMin && m_nCount <= nMax ? nullptr : g_szLuaReadFailed);
}

bool LuaApiCall::Int(int nIndex, int32_t& nOut)
{
    // After an earlier failure the reader is not called, so nOut keeps the caller's value. The
    // readers below follow the same pattern.
    return !m_szFailure && Read(LuaGetInt(m_L, nIndex, nOut));
}

bool LuaApiCall::UInt(int nIndex, uint32_t& uOut)
{
    return !m_szFailure && Read(LuaGetUInt(m_L, nIndex, uOut));
}

bool LuaApiCall::Int64(int nIndex, int64_t& nOut)
{
    return !m_szFailure && Read(LuaGetInt64(m_L, nIndex, nOut));
}

bool LuaApiCall::FlooredFloat(int nIndex, float& fOut)
{
    return !m_szFailure && Read(LuaGetFloat(m_L, nIndex, fOut));
}

bool LuaApiCall::Number(int nIndex, double& dOut)
{
    if (m_szFailure)
        return false;
    // Checks the type itself, so a numeric string such as "5" is refused and not converted.
    if (lua_type(m_L, nIndex) != LUA_TNUMBER)
        return Read(g_szLuaReadFailed);
    dOut = double(lua_tonumber(m_L, nIndex));
    return true;
}

bool LuaApiCall::Text(int nIndex, const char*& szOut)
{
    return !m_szFailure && Read(LuaGetString(m_L, nIndex, szOut));
}

bool LuaApiCall::Text(int nIndex, std::string& sOut)
{
    return !m_szFailure && Read(LuaGetStdString(m_L, nIndex, sOut));
}

bool LuaApiCall::Point(int nIndex, Tamb::Point& ptOut)
{
    return !m_szFailure && Read(LuaGetPoint(m_L, nIndex, ptOut));
}

bool LuaApiCall::Box(int nIndex, Tamb::Box& boxOut)
{
    return !m_szFailure && Read(LuaGetBox(m_L, nIndex, boxOut));
}

bool LuaApiCall::Table(int nIndex)
{
    return !m_szFailure && Read(lua_type(m_L, nIndex) == LUA_TTABLE ? nullptr : g_szLuaReadFailed);
}

bool LuaApiCall::Bool(int nIndex, bool& bOut)
{
    return !m_szFailure && Read(LuaGetBool(m_L, nIndex, bOut));
}

bool LuaApiCall::Check(bool bCondition, const char* szCondition)
{
    // szCondition must not be null, because Read takes null as success and a false condition would
    // pass.
    return !m_szFailure && Read(bCondition ? nullptr : szCondition);
}

void LuaApiCall::Report()
{
    // Falls back to the general read failure text when a caller fails without a recorded reason.
    LuaReportError(m_L, m_szName, m_szFailure ? m_szFailure : g_szLuaReadFailed, 1);
}

int LuaApiCall::Fail()
{
    Report();
    lua_pushnil(m_L);
    return 1;
}

int LuaApiCall::FailFalse()
{
    Report();
    lua_pushboolean(m_L, 0);
    return 1;
}

int LuaApiCall::FailZero()
{
    Report();
    lua_pushinteger(m_L, 0);
    return 1;
}

int LuaApiCall::FailText(const char* szNeutral)
{
    Report();
    lua_pushstring(m_L, szNeutral);
    return 1;
}

int LuaApiCall::FailNothing()
{
    // With 0 results the caller may return this directly or push a value of its own, as
    // l_PassabilityConvexHull does.
    Report();
    return 0;
}

int LuaPushTruncated(lua_State* L, double d)
{
    lua_pushinteger(L, Tamb::TruncToInt32(d));
    return 1;
}

} // namespace Kesh
