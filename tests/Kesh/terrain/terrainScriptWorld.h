// A current realm of 6400 x 6400 units (65 x 65 height samples) for the terrain script tests,
// with the script table "terrain" registered and helper globals for the scripts:
//   NewXMGrid(side, packing [, values]) a raster grid made in C++ (values row-major from 1, "nan"
//   for a NaN);
//   GridValues(grid) its values as an array; WithoutMap(f, ...) calls f with no game session;
//   Heights(x0, y0, x1, y1) the samples of a cell range as an array (row by row);
//   XorHeight(x, y), XorType(x, y) the xor entries; SetTypeCount(n) n terrain types;
//   TakeLuaErrors() the reports so far; assert raises a script error with the line.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/terrain/geTerrainTypes.h"
#include "Kesh/terrain/luaTerrain.h"
#include "collision/colTestRealm.h"
#include "lua/lauxlib.h"
#include "luaStateFixture.h"

namespace terrain_test {

inline Kesh::Terrain* s_pScriptTerrain = nullptr;

inline int l_NewXMGrid(lua_State* L)
{
    Kesh::BaseGrid* g = Kesh::CreateXMGrid(int32_t(luaL_checkinteger(L, 1)), int32_t(luaL_checkinteger(L, 2)));
    if (!g)
        return 0;
    if (lua_istable(L, 3))
        for (int64_t i = 0; i < g->GetCount(); ++i)
        {
            lua_rawgeti(L, 3, i + 1);
            if (lua_type(L, -1) == LUA_TSTRING && std::string(lua_tostring(L, -1)) == "nan")
                g->SetFloat(i, std::nanf(""));
            else if (lua_isnumber(L, -1))
            {
                if (g->m_packing == Tamb::Float32)
                    g->SetFloat(i, float(lua_tonumber(L, -1)));
                else
                    g->SetInt(i, int32_t(lua_tointeger(L, -1)));
            }
            lua_pop(L, 1);
        }
    Kesh::PushXMGrid(L, g);
    return 1;
}

inline int l_GridValues(lua_State* L)
{
    Kesh::BaseGrid* g = nullptr;
    if (Kesh::CheckXMGrid(L, 1, g))
        return luaL_error(L, "grid expected");
    lua_createtable(L, int(g->GetCount()), 0);
    for (int64_t i = 0; i < g->GetCount(); ++i)
    {
        if (g->m_packing == Tamb::Float32)
            lua_pushnumber(L, g->GetFloat(i));
        else
            lua_pushinteger(L, g->GetInt(i));
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

inline int l_WithoutMap(lua_State* L)
{
    Kesh::GameSession* pOld = Kesh::g_pGameSession;
    Kesh::g_pGameSession = nullptr;
    const int nBase = 1;
    const int nStatus = lua_pcall(L, lua_gettop(L) - nBase, LUA_MULTRET, 0);
    Kesh::g_pGameSession = pOld;
    if (nStatus != LUA_OK)
        return lua_error(L);
    return lua_gettop(L);
}

// The scripts' assert raises (the engine's only reports), with the caller's line.
inline int l_RaisingAssert(lua_State* L)
{
    if (lua_toboolean(L, 1))
        return lua_gettop(L);
    luaL_where(L, 1);
    lua_pushstring(L, lua_isnoneornil(L, 2) ? "assertion failed" : luaL_tolstring(L, 2, nullptr));
    lua_concat(L, 2);
    return lua_error(L);
}

inline int l_Heights(lua_State* L)
{
    Kesh::Terrain* t = s_pScriptTerrain;
    const int32_t x0 = int32_t(luaL_checkinteger(L, 1)), y0 = int32_t(luaL_checkinteger(L, 2));
    const int32_t x1 = int32_t(luaL_checkinteger(L, 3)), y1 = int32_t(luaL_checkinteger(L, 4));
    lua_newtable(L);
    lua_Integer k = 0;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
        {
            lua_pushinteger(L, t->GetHeightMap()[int64_t(y) * t->GetHMapWidth() + x]);
            lua_rawseti(L, -2, ++k);
        }
    return 1;
}

inline int l_XorHeight(lua_State* L)
{
    lua_pushinteger(L, s_pScriptTerrain->GetHeightXor()->Get(int32_t(luaL_checkinteger(L, 1)),
                                                              int32_t(luaL_checkinteger(L, 2))));
    return 1;
}

inline int l_XorType(lua_State* L)
{
    lua_pushinteger(L, s_pScriptTerrain->GetTypeXor()->Get(int32_t(luaL_checkinteger(L, 1)),
                                                            int32_t(luaL_checkinteger(L, 2))));
    return 1;
}

// The realm of the collision tests without their error-line capture, which would take the
// reports away from the test's log; its first refresh runs as the scripts start it after a load.
class ScriptRealm : public col_test::FlatRealmNoLines
{
public:
    void Open(const char* szMap)
    {
        FlatRealmNoLines::Open(szMap);
        if (Kesh::Realm* pRealm = Kesh::GameSession::GetRealm())
            pRealm->SetDeferInvalidate(0);
    }
};

class TerrainScriptWorld : public LuaStateTest, protected ScriptRealm
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        ASSERT_EQ(Run(R"(TerrainTextures = { { name = "Sand" }, { name = "Rock" }, { name = "Grass" },
                                             { name = "Mud" } })"),
                  "");
        Kesh::LoadTerrainTypes(L);
        Open("Maps/Terr");
        s_pScriptTerrain = m_pTerrain;
        Kesh::RegisterXMGridLua(L);
        Kesh::RegisterTerrainLua(L);
        kesh_test::RegisterTakeLuaErrors(L, m_Log);
        lua_register(L, "NewXMGrid", &l_NewXMGrid);
        lua_register(L, "GridValues", &l_GridValues);
        lua_register(L, "WithoutMap", &l_WithoutMap);
        lua_register(L, "Heights", &l_Heights);
        lua_register(L, "assert", &l_RaisingAssert);
        lua_register(L, "XorHeight", &l_XorHeight);
        lua_register(L, "XorType", &l_XorType);
    }
    void TearDown() override
    {
        // The scripts' grids are released before the realm goes.
        lua_gc(L, LUA_GCCOLLECT, 0);
        s_pScriptTerrain = nullptr;
        Close();
        Kesh::ResetTerrainTypes();
        LuaStateTest::TearDown();
    }
};

} // namespace terrain_test
