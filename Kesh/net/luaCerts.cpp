#include "net/luaCerts.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <string>

#include "Tamb/net/tbCertStore.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaError.h"

namespace Kesh {

namespace {

// Exactly nCount arguments, each a string or pstr holding bytes.
bool ReadTexts(lua_State* L, int nCount, std::string* pOut)
{
    if (lua_gettop(L) != nCount)
        return false;
    for (int i = 0; i < nCount; ++i)
    {
        size_t n = 0;
        const char* p = LuaToStringOrPStr(L, i + 1, n);
        if (!p || !n)
            return false;
        pOut[i].assign(p, n);
    }
    return true;
}

int InvalidParams(lua_State* L, const char* szFunction)
{
    LuaReportError(L, szFunction, "", 1);
    lua_pushliteral(L, "invalid params");
    return 1;
}

int Result(lua_State* L, Tamb::ErrorText err)
{
    if (!err)
        return 0;
    lua_pushstring(L, err);
    return 1;
}

// "%lld" as the C library reads it, without its overflow: blanks, a sign, digits; the largest
// value on overflow; 0 without digits.
int64_t ReadInt64(const char* p)
{
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const bool bNegative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    uint64_t u = 0;
    const uint64_t uLimit = bNegative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const uint64_t d = uint64_t(*p - '0');
        if (u > (uLimit - d) / 10)
        {
            u = uLimit;
            for (; *p >= '0' && *p <= '9'; ++p)
            {
            }
            break;
        }
        u = u * 10 + d;
    }
    return bNegative ? int64_t(0 - u) : int64_t(u);
}

int l_IntegerToIPAddress(lua_State* L)
{
    const int t = lua_type(L, 1);
    if (t != LUA_TSTRING && t != LUA_TNUMBER)
        return 0;
    size_t n = 0;
    const char* p = lua_tolstring(L, 1, &n);
    if (!p || !n)
        return 0;
    const int64_t v = ReadInt64(p);
    char sz[64];
    std::snprintf(sz, sizeof(sz), "%d.%d.%d.%d", int((v / 16777216) % 256), int((v / 65536) % 256),
                  int((v / 256) % 256), int(v % 256));
    lua_pushstring(L, sz);
    return 1;
}

int l_CertRegister(lua_State* L)
{
    std::string args[2];
    if (!ReadTexts(L, 2, args))
        return InvalidParams(L, "Kesh::l_CertRegister");
    return Result(L, Tamb::CertRegisterBlob(args[0].c_str(), args[1].data(), args[1].size()));
}

int l_CertRead(lua_State* L)
{
    std::string args[2];
    if (!ReadTexts(L, 2, args))
        return InvalidParams(L, "Kesh::l_CertRead");
    std::string blob;
    if (Tamb::ErrorText err = Tamb::CertReadBySubject(args[0].c_str(), args[1].c_str(), blob))
        return Result(L, err);
    lua_pushnil(L);
    lua_pushlstring(L, blob.data(), blob.size());
    return 2;
}

int l_CertDelete(lua_State* L)
{
    std::string args[1];
    if (!ReadTexts(L, 1, args))
        return InvalidParams(L, "Kesh::l_CertDelete");
    return Result(L, Tamb::CertDeleteBySubject(args[0].c_str()));
}

} // namespace

void RegisterCertLuaFunctions(lua_State* L)
{
    lua_register(L, "IntegerToIPAddress", &l_IntegerToIPAddress);
    lua_register(L, "CertRegister", &l_CertRegister);
    lua_register(L, "CertRead", &l_CertRead);
    lua_register(L, "CertDelete", &l_CertDelete);
}

} // namespace Kesh
