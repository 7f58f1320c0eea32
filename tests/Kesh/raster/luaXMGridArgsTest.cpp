// The (grid, point [, flag]) argument reader of the grid API on the script stack: what it fills,
// what it leaves, and the empty error text of every failure.
#include <string>

#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/luaXMGridInternal.h"
#include "lua/lua.h"
#include "luaStateFixture.h"

namespace {

class GridPointArgs : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::RegisterXMGridLua(L);
        ASSERT_EQ(Run("G, P = grid(4, 16), point(3, 7)"), "");
    }
    // Pushes the arguments named by the text ("G", "P", "true", "nil", "1", "5") and reads them.
    Kesh::GridArgsResult Read(std::initializer_list<const char*> args, int32_t& nFlag, Kesh::BaseGrid*& g,
                              const Tamb::Point*& pt)
    {
        lua_settop(L, 0);
        for (const char* a : args)
        {
            const std::string s = a;
            if (s == "G" || s == "P")
                lua_getglobal(L, a);
            else if (s == "true" || s == "false")
                lua_pushboolean(L, s == "true");
            else if (s == "nil")
                lua_pushnil(L);
            else
                lua_pushinteger(L, std::stoi(s));
        }
        return Kesh::ReadGridPointBoolArgs(L, g, pt, nFlag);
    }
};

TEST_F(GridPointArgs, FillsGridPointAndFlag)
{
    Kesh::BaseGrid* g = nullptr;
    const Tamb::Point* pt = nullptr;
    int32_t nFlag = 7;
    Kesh::GridArgsResult r = Read({"G", "P"}, nFlag, g, pt);
    EXPECT_EQ(r.m_szError, nullptr);
    EXPECT_EQ(r.m_pState, L);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->m_nSize, 4);
    ASSERT_NE(pt, nullptr);
    EXPECT_EQ(pt->x, 3);
    EXPECT_EQ(pt->y, 7);
    EXPECT_EQ(nFlag, 7);  // no third argument: as the caller set it
    EXPECT_EQ(Read({"G", "P", "true"}, nFlag, g, pt).m_szError, nullptr);
    EXPECT_EQ(nFlag, 1);
    EXPECT_EQ(Read({"G", "P", "false", "5"}, nFlag, g, pt).m_szError, nullptr);
    EXPECT_EQ(nFlag, 0);
    EXPECT_EQ(lua_gettop(L), 4);  // nothing pushed or popped
}

TEST_F(GridPointArgs, EveryFailureHasTheEmptyText)
{
    Kesh::BaseGrid* g = nullptr;
    const Tamb::Point* pt = nullptr;
    int32_t nFlag = 7;
    for (auto args : {std::initializer_list<const char*>{"G", "P", "nil"}, {"G", "P", "1"}, {"G", "5"}, {"5", "P"},
                      {"G"}, {}})
    {
        const Kesh::GridArgsResult r = Read(args, nFlag, g, pt);
        ASSERT_NE(r.m_szError, nullptr) << args.size();
        EXPECT_STREQ(r.m_szError, "");
        EXPECT_EQ(r.m_pState, L);
    }
    EXPECT_EQ(nFlag, 7);
    EXPECT_EQ(Run("G:free()"), "");
    EXPECT_STREQ(Read({"G", "P"}, nFlag, g, pt).m_szError, "");
}

} // namespace
