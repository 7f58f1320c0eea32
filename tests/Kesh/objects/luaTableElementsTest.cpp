// One element of a script table held on the stack: booleans and boxes.
#include <string>

#include "luaStateFixture.h"

#include "Tamb/math/mathPoint.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaTables.h"

using Kesh::LuaTableRef;
using Tamb::Box;
using Tamb::Point;

TEST_F(LuaStateTest, TableElementsAsBooleansAndBoxes)
{
    ASSERT_EQ(luaL_dostring(L, "return 0, {true, false, 'x', box(1, 2, 3, 4), nil, box(1, 2, 3, 4, 5, 6)}"), LUA_OK);
    const LuaTableRef t(L, lua_absindex(L, -1));
    struct Case
    {
        int64_t i;
        bool bBool, bValue, bBox;
        Box box;
    };
    const Case cases[] = {
        {1, true, true, false, Box()},
        {2, true, false, false, Box()},
        {3, false, false, false, Box()},
        {4, false, false, true, Box(Point(1, 2), Point(3, 4))},
        {5, false, false, false, Box()},
        {6, false, false, true, Box(Point(1, 2, 3), Point(4, 5, 6))},
        {-1, false, false, false, Box()},
    };
    const int nTop = lua_gettop(L);
    for (const Case& c : cases) {
        bool b = !c.bValue;
        Box box;
        EXPECT_EQ(t.ReadAt(c.i, b), c.bBool) << c.i;
        if (c.bBool) {
            EXPECT_EQ(b, c.bValue) << c.i;
        }
        EXPECT_EQ(t.GetBoxAt(c.i, box), c.bBox) << c.i;
        if (c.bBox) {
            EXPECT_EQ(box, c.box) << c.i;
        }
        EXPECT_EQ(lua_gettop(L), nTop);
    }
    // No state, a negative index or a value that is not a table: false, the stack untouched.
    bool b = false;
    Box box;
    for (const LuaTableRef& r : {LuaTableRef(), LuaTableRef(L, -1), LuaTableRef(L, nTop - 1)}) {
        EXPECT_FALSE(r.ReadAt(1, b));
        EXPECT_FALSE(r.GetBoxAt(4, box));
    }
    EXPECT_EQ(lua_gettop(L), nTop);
    lua_settop(L, 0);
}

// PlaySound's table form: "pos" as a point, "obj" as an object argument (false: none). Out is
// written only on success and the stack is kept.
TEST_F(LuaStateTest, PlaySoundTableFields)
{
    struct Case
    {
        const char* szTable;
        bool bPos, bObj;
    } cases[] = {
        {"{pos = point(1, 2, 3), obj = false}", true, true},
        {"{pos = 'here', obj = 5}", false, false},
        {"{}", false, false},   // a missing object is no object argument
        {"7", false, false},
    };
    for (const Case& c : cases) {
        lua_settop(L, 0);
        ASSERT_EQ(luaL_dostring(L, (std::string("return ") + c.szTable).c_str()), LUA_OK) << c.szTable;
        const LuaTableRef t(L, 1);
        Point pt(9, 9, 9);
        Kesh::GameObject* p = reinterpret_cast<Kesh::GameObject*>(&pt);
        EXPECT_EQ(t.GetPosField(pt), c.bPos) << c.szTable;
        EXPECT_EQ(pt, c.bPos ? Point(1, 2, 3) : Point(9, 9, 9)) << c.szTable;
        EXPECT_EQ(t.GetObjField(p), c.bObj) << c.szTable;
        EXPECT_EQ(p == nullptr, c.bObj) << c.szTable;
        EXPECT_EQ(lua_gettop(L), 1);
    }
    Point pt;
    Kesh::GameObject* p = nullptr;
    EXPECT_FALSE(LuaTableRef().GetPosField(pt));
    EXPECT_FALSE(LuaTableRef(L, -1).GetObjField(p));
}
