// Random numbers and value hashes of the utility table: the braid generator, the asynchronous
// generator and the xxHash folds of script values.
#include "Kesh/api/apiUtility.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "Kesh/api/apiRule.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/script/luaPStr.h"
#include "Tamb/base/tbXXHash.h"
#include "Tamb/math/mathRandom.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// Returns two results, the value for the caller and the whole mixed word. The function keeps no
// state, so a sequence exists only if the script feeds a result back in as the next seed. Called
// without arguments, it uses seed 0.
int l_BraidRandom(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_BraidRandom");
    int32_t nSeed = 0;
    if (c.Count() > 0 && !c.Int(1, nSeed))
        return c.FailZero();
    const uint32_t uNext = BraidMix(uint32_t(nSeed));
    // Dropping the top bit keeps the value in 0..2147483647, so the modulo below cannot go
    // negative. A mixed word of 0x80000005 gives 5, and with range 3 the value is 2; the second
    // result still carries all 32 bits.
    int64_t nValue = uNext & 0x7FFFFFFFu;
    if (lua_type(L, 2) == LUA_TNUMBER)
    {
        int32_t nRange = 0;
        c.Int(2, nRange);
        // A range of zero or less yields 0, which also keeps the modulo from dividing by zero.
        nValue = nRange <= 0 ? 0 : nValue % nRange;
    }
    lua_pushinteger(L, nValue);
    lua_pushinteger(L, lua_Integer(uNext));
    return 2;
}

int l_AsyncRand(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_AsyncRand");
    if (!g_pAsyncRandom)
        return lua_pushinteger(L, 0), 1;
    if (c.Count() == 0)
        return lua_pushinteger(L, g_pAsyncRandom->Mod(2147483647)), 1;
    if (!c.Check(lua_type(L, 1) == LUA_TNUMBER, "lua_type(L, 1) == LUA_TNUMBER"))
        return c.FailZero();
    bool bOk = false;
    const int64_t nRange = LuaValueToInt(L, 1, &bOk);
    if (!bOk)
        return lua_pushinteger(L, 0), 1;
    if (!c.Check(nRange >= 0, "range >= 0"))
        return c.FailZero();
    if (nRange == 0)
        return lua_pushinteger(L, 0), 1;
    if (nRange <= 2147483647)
        return lua_pushinteger(L, g_pAsyncRandom->Mod(int32_t(nRange))), 1;
    // Only ranges above 2147483647 get here. The first draw is shifted up by 32 bits, and the
    // second fills the lowest bit, since 2 * cw is even. The draws must stay in this order, or the
    // same seed would give other numbers.
    const int64_t a = g_pAsyncRandom->Mod(2147483647);
    const int64_t b = g_pAsyncRandom->Mod(2);
    const int64_t cw = g_pAsyncRandom->Next();
    lua_pushinteger(L, (a * 4294967296 + 2 * cw + b) % nRange);
    return 1;
}

// Conversion to an integer is tried first, so only text that LuaValueToInt refuses is used as seed
// bytes. Integers keep their low 32 bits: 4294967297 seeds like 1. Other arguments leave the
// generator as it was.
int l_AsyncSetSeed(lua_State* L)
{
    if (!g_pAsyncRandom)
        return 0;
    bool bOk = false;
    const int64_t n = LuaValueToInt(L, 1, &bOk);
    if (bOk)
        g_pAsyncRandom->SeedInt(int32_t(uint32_t(uint64_t(n))));
    else if (lua_type(L, 1) == LUA_TSTRING)
    {
        size_t nLen = 0;
        const char* p = lua_tolstring(L, 1, &nLen);
        g_pAsyncRandom->SeedBytes(p, nLen);
    }
    return 0;
}

// Seeds the same g_pAsyncRandom as l_AsyncSetSeed, but a bad argument raises a Lua error, even
// when there is no generator. Fractions are floored first, 2.7 to 2 and -2.5 to -3, because
// luaL_checkinteger would refuse them.
int l_SyncSetSeed(lua_State* L)
{
    int64_t n = 0;
    if (lua_type(L, 1) == LUA_TNUMBER && !lua_isinteger(L, 1))
    {
        const double d = std::floor(double(lua_tonumber(L, 1)));
        // Written as a negated range test so that NaN fails as well. The upper bound is exclusive
        // because 2 to the 63rd does not fit int64_t and the cast below would be undefined.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            luaL_checkinteger(L, 1); // raises: no integer representation
        n = int64_t(d);
    }
    else
        n = luaL_checkinteger(L, 1);
    if (g_pAsyncRandom)
        g_pAsyncRandom->SeedInt(int32_t(uint32_t(uint64_t(n))));
    return 0;
}

bool IsGridUserdata(lua_State* L, int i)
{
    // lua_getmetatable pushes nothing when it fails, so the early return leaves the stack
    // balanced; past it there are two values to pop.
    if (g_nXMGridMetaRef == LUA_NOREF || !lua_getmetatable(L, i))
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_nXMGridMetaRef);
    const bool b = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return b;
}

uint32_t HashValue(lua_State* L, int i)
{
    switch (lua_type(L, i))
    {
    case LUA_TNIL: return 0x4000FFFFu;
    case LUA_TBOOLEAN: return lua_toboolean(L, i) ? 0x2E5BCB61u : 0x06A0A447u;
    // Only the low 32 bits of the integer count, so 1 and 4294967297 hash alike.
    case LUA_TNUMBER: return BraidMix(uint32_t(uint64_t(LuaValueToInt(L, i))));
    case LUA_TSTRING:
    {
        size_t n = 0;
        const char* p = lua_tolstring(L, i, &n);
        return Tamb::XXHash32(p, n);
    }
    case LUA_TUSERDATA:
    {
        // Grids and string buffers must be recognised before the fallback, which hashes the raw
        // bytes of the userdata block instead of the data it refers to.
        if (IsGridUserdata(L, i))
        {
            BaseGrid* pGrid = nullptr;
            if (CheckXMGrid(L, i, pGrid) || !pGrid || !pGrid->m_pData)
                return 0;
            return Tamb::XXHash32(pGrid->m_pData, pGrid->m_nDataSize);
        }
        if (const LuaPStr* p = lua_topstr(L, i))
            return Tamb::XXHash32(p->m_pData, p->m_pData ? size_t(p->m_nLength) : 0);
        return Tamb::XXHash32(lua_touserdata(L, i), lua_rawlen(L, i));
    }
    default: return 0;
    }
}

int l_xxhash(lua_State* L)
{
    int n = lua_gettop(L);
    // Trailing nils are dropped down to the first argument, so (5, nil) hashes like (5), while a
    // nil between values still counts.
    while (n > 1 && lua_isnil(L, n))
        --n;
    uint32_t h = 0;
    for (int i = 1; i <= n; ++i)
        h = ((h >> 1) | (h << 31)) ^ HashValue(L, i);
    if (n == 0)
        h = 0x4000FFFFu; // the one nil argument every call has
    lua_pushinteger(L, int32_t(h));
    return 1;
}

int l_xxhash64(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER)
        return lua_pushliteral(L, "0"), 1;
    size_t n = 0;
    const char* p = lua_tolstring(L, 1, &n);
    // Each half of the text fills 32 bits of the result; 5 bytes split into 2 and 3. The number
    // goes out as decimal text because an unsigned 64-bit value may exceed a Lua integer.
    const uint64_t h1 = Tamb::XXHash32(p, n / 2), h2 = Tamb::XXHash32(p + n / 2, n - n / 2);
    char sz[24];
    std::snprintf(sz, sizeof(sz), "%" PRIu64, h1 << 32 | h2);
    lua_pushstring(L, sz);
    return 1;
}

const luaL_Reg s_aRandomFunctions[] = {
    {"BraidRandom", &l_BraidRandom},
    {"AsyncRand", &l_AsyncRand},
    {"AsyncSetSeed", &l_AsyncSetSeed},
    {"SyncSetSeed", &l_SyncSetSeed},
    {"xxhash", &l_xxhash},
    {"xxhash64", &l_xxhash64},
    {nullptr, nullptr},
};

} // namespace

const luaL_Reg* GetUtilRandomFunctions()
{
    return s_aRandomFunctions;
}

} // namespace Kesh
