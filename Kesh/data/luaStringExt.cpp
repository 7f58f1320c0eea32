// The engine's additions to the script string table: starts_with, ends_with, find_lower and
// cmp_lower. Case folding uses the C library's current locale (only os.setlocale changes it).
#include <cctype>
#include <cstring>

#include "data/luaLibs.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaError.h"
#include "script/luaPStr.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

// A string's or pstr's bytes up to its length or its first zero byte; false for other values.
bool TextArg(lua_State* L, int nIndex, const char*& p, size_t& n)
{
    if (lua_type(L, nIndex) == LUA_TSTRING)
        p = lua_tolstring(L, nIndex, &n);
    else if (const LuaPStr* ps = lua_topstr(L, nIndex))
    {
        p = ps->m_pData ? ps->m_pData : "";
        n = size_t(ps->m_nLength);
    }
    else
        return false;
    if (const void* z = std::memchr(p, 0, n))
        n = size_t(static_cast<const char*>(z) - p);
    return true;
}

int Fold(char c)
{
    return std::tolower(static_cast<unsigned char>(c));
}

bool EqualFolded(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

// starts_with and ends_with: the affix compared with the start or the end of s.
int AffixTest(lua_State* L, const char* szFunction, bool bEnd)
{
    const char *s = nullptr, *a = nullptr;
    size_t ns = 0, na = 0;
    if (lua_gettop(L) < 2 || !TextArg(L, 1, s, ns) || !TextArg(L, 2, a, na))
        return LuaReportFalse(L, szFunction);
    bool bResult = true;
    if (na > ns)
        bResult = false;
    else if (na > 0)
    {
        const char* pAt = bEnd ? s + ns - na : s;
        bResult = lua_toboolean(L, 3) ? EqualFolded(pAt, a, na) : std::memcmp(pAt, a, na) == 0;
    }
    lua_pushboolean(L, bResult);
    return 1;
}

int l_str_starts_with(lua_State* L)
{
    return AffixTest(L, "Kesh::l_str_starts_with", false);
}

int l_str_ends_with(lua_State* L)
{
    return AffixTest(L, "Kesh::l_str_ends_with", true);
}

// The first folded occurrence at or after init (overlapping partial matches included), as its
// 1-based start.
int l_str_find_lower(lua_State* L)
{
    const char *s = nullptr, *pat = nullptr;
    size_t ns = 0, np = 0;
    const int nArgs = lua_gettop(L);
    if (nArgs < 2 || !TextArg(L, 1, s, ns) || !TextArg(L, 2, pat, np) ||
        (nArgs >= 3 && lua_type(L, 3) != LUA_TNUMBER))
    {
        LuaReportError(L, "Kesh::l_str_find_lower", "", 1);
        lua_pushnil(L);
        return 1;
    }
    int64_t nInit = nArgs >= 3 ? int64_t(int32_t(uint64_t(lua_tointegerx(L, 3, nullptr)))) : 1;
    if (nInit < 1)
        nInit = 1;
    if (np == 0 || int64_t(np) > int64_t(ns) - nInit + 1)
        return 0;
    for (size_t c = size_t(nInit - 1); c + np <= ns; ++c)
        if (EqualFolded(s + c, pat, np))
        {
            lua_pushinteger(L, int64_t(c) + 1);
            return 1;
        }
    return 0;
}

int l_str_cmp_lower(lua_State* L)
{
    const char *a = nullptr, *b = nullptr;
    size_t na = 0, nb = 0;
    if (lua_gettop(L) != 2 || !TextArg(L, 1, a, na) || !TextArg(L, 2, b, nb))
        return LuaReportFalse(L, "Kesh::l_str_cmp_lower");
    for (size_t i = 0;; ++i)
    {
        const int ca = i < na ? Fold(a[i]) : 0;
        const int cb = i < nb ? Fold(b[i]) : 0;
        if (ca != cb || ca == 0)
        {
            lua_pushinteger(L, ca - cb);
            return 1;
        }
    }
}

} // namespace

void RegisterStringExt(lua_State* L)
{
    static const luaL_Reg s_Functions[] = {
        {"starts_with", &l_str_starts_with},
        {"ends_with", &l_str_ends_with},
        {"find_lower", &l_str_find_lower},
        {"cmp_lower", &l_str_cmp_lower},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, "string", s_Functions);
}

} // namespace Kesh
