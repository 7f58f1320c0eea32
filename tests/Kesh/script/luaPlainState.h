// A bare script state for binding tests: base, table and string libraries, the "Kesh.Point" and
// "LuaPStr" types, and two globals for building values in test scripts: P(x, y, z) makes a point,
// S(text) a pstr.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Tamb/math/mathPoint.h"
#include "data/luaPStrLib.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"
#include "script/luaArgs.h"
#include "script/luaPStr.h"
#include "script/luaRegister.h"

class LuaPlainState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        L = lua_newstate(&Alloc, nullptr);
        ASSERT_NE(L, nullptr);
        luaL_requiref(L, "_G", luaopen_base, 1);
        luaL_requiref(L, "table", luaopen_table, 1);
        luaL_requiref(L, "string", luaopen_string, 1);
        lua_settop(L, 0);
        static const luaL_Reg kNoMethods[] = {{nullptr, nullptr}};
        Kesh::g_nPointMetaRef = Kesh::LuaNewMetatable(L, "Kesh.Point", kNoMethods);
        Kesh::RegisterPStr(L);
        lua_register(L, "P", &l_P);
        lua_register(L, "S", &l_S);
    }

    void TearDown() override
    {
        lua_close(L);
        Kesh::g_nPointMetaRef = LUA_NOREF;
        Kesh::g_nPStrMetaRef = LUA_NOREF;
    }

    // Runs the chunk and leaves its results on the stack; fails the test on an error.
    void Run(const char* szCode)
    {
        const int nTop = lua_gettop(L);
        if (luaL_loadstring(L, szCode) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK)
        {
            ADD_FAILURE() << szCode << ": " << lua_tostring(L, -1);
            lua_settop(L, nTop);
        }
    }

    // The value of a script expression on top of the stack.
    void Push(const std::string& sExpr) { Run(("return " + sExpr).c_str()); }

    lua_State* L = nullptr;

private:
    static void* Alloc(void*, void* p, size_t, size_t nSize)
    {
        if (nSize == 0)
        {
            std::free(p);
            return nullptr;
        }
        return std::realloc(p, nSize);
    }

    static int l_P(lua_State* L)
    {
        const Tamb::Point pt(int32_t(luaL_checkinteger(L, 1)), int32_t(luaL_checkinteger(L, 2)),
                             int32_t(luaL_optinteger(L, 3, Tamb::nInvalidZ)));
        return Kesh::LuaPushPoint(L, pt);
    }

    static int l_S(lua_State* L)
    {
        size_t n = 0;
        const char* p = luaL_checklstring(L, 1, &n);
        Kesh::LuaPushNewPStr(L, p, int64_t(n));
        return 1;
    }
};
