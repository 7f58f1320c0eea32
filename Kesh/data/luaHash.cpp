// CalculateHash: folds script values into one 32-bit number so that scripts can compare states
// cheaply.
#include <cstdint>

#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathPoint.h"
#include "data/luaSerialize.h"
#include "lua/lua.h"
#include "script/luaGrids.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

// Rotates, so the top bit comes back at the bottom where a shift would lose it: 0x80000001 becomes
// 3.
uint32_t Rotl1(uint32_t h)
{
    return h << 1 | h >> 31;
}

// Negative values wrap, -1 giving 0xFFFFFFFF; a value with no integer form gives 0.
uint32_t Low32(lua_State* L, int nIndex)
{
    int bOk = 0;
    const int64_t v = lua_tointegerx(L, nIndex, &bOk);
    return bOk ? uint32_t(uint64_t(v)) : 0;
}

} // namespace

int CalculateHash(lua_State* L)
{
    uint32_t h = 0;
    for (int i = 1, n = lua_gettop(L); i <= n; ++i)
    {
        // Rotating before each argument makes the order count: (true, false) gives 10, then 20 ^ 1
        // = 21, while (false, true) gives 1, then 2 ^ 10 = 8.
        h = Rotl1(h);
        switch (lua_type(L, i))
        {
        case LUA_TNIL: h ^= 0x65; break;
        case LUA_TBOOLEAN: h ^= lua_toboolean(L, i) ? 10 : 1; break;
        case LUA_TNUMBER: h ^= Low32(L, i); break;
        case LUA_TSTRING:
        {
            size_t nLen = 0;
            const char* s = lua_tolstring(L, i, &nLen);
            // Runs from the last byte to the first and sign-extends each, so bytes from 0x80 up
            // also flip the upper bits. "ab" alone gives 98, then 196 ^ 97 = 165.
            for (size_t k = nLen; k-- > 0;)
                h = Rotl1(h) ^ uint32_t(int32_t(int8_t(s[k])));
            break;
        }
        case LUA_TTABLE:
            // A table counts only through a numeric "handle" field, read without metamethods; its
            // other contents leave the hash alone.
            lua_pushstring(L, "handle");
            if (lua_rawget(L, i) != LUA_TNIL)
                h ^= lua_type(L, -1) == LUA_TNUMBER ? Low32(L, -1) : 0;
            lua_pop(L, 1);
            break;
        case LUA_TUSERDATA:
            if (const auto* pt = static_cast<Tamb::Point*>(LuaTestUserData(L, i, g_nPointMetaRef)))
            {
                h ^= uint32_t(pt->x) ^ uint32_t(pt->y);
                break;
            }
            if (BaseGrid* g = nullptr; !LuaCheckGrid(L, i, g))
            {
                uint32_t nSize = 0;
                // Each cell byte with its position, so that equal bytes in other places differ.
                if (const auto* p = static_cast<const uint8_t*>(LuaGridCells(g, nSize)))
                    for (uint32_t j = 0; j < nSize; ++j)
                        h = Rotl1(h) ^ p[j] ^ (j << 8);
            }
            break;
        case LUA_TLIGHTUSERDATA:
            KESH_LOG(g_LogDebug, "Trying to UpdateHash with an unsupported type %d", LUA_TLIGHTUSERDATA);
            break;
        default: break;
        }
    }
    // Widened from unsigned, so scripts never see a negative hash.
    lua_pushinteger(L, int64_t(h));
    return 1;
}

} // namespace Kesh
