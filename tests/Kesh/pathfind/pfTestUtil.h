// Settings of the path-finder tests read from script text by the engine's own reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "Kesh/pathfind/pfPathFinder.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace pf_test {

inline void* Alloc(void*, void* p, size_t, size_t n)
{
    if (n == 0)
    {
        std::free(p);
        return nullptr;
    }
    return std::realloc(p, n);
}

inline void ReadSettings(Kesh::PathfindSettings& s, const char* szLua)
{
    lua_State* L = lua_newstate(Alloc, nullptr);
    ASSERT_EQ(luaL_loadstring(L, szLua), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    s.ReadConfig(L);
    EXPECT_EQ(lua_gettop(L), 0);
    lua_close(L);
}

} // namespace pf_test
