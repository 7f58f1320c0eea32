#include "lvTestLib.h"

#include <gtest/gtest.h>

TEST(LuaSmoke, RunsAScript) {
    lvTestAlloc a;
    lua_State* L = lvTestOpen(&a);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(lvTestRun(L, "return 1 + 2, 'x' .. 'y', 7 / 2"), "3,xy,3");
    EXPECT_EQ(lvTestRun(L, "local t = {} for i = 1, 10 do t[i] = i * i end return #t, t[10]"), "10,100");
    EXPECT_EQ(lvTestRun(L, "error('boom')"), "ERR: test:1: boom");
    lua_close(L);
    EXPECT_EQ(a.live, 0u);
}
