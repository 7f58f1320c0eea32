// The C API: stack handling, conversions, tables, metatables, calls and continuations.
#include "lvTestLib.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

// Gives every test a new state on a counting allocator. TearDown closes the state and expects no
// live bytes, so each test also checks that its memory is returned. The allocator is a member
// because it must outlive lua_close.
class LuaApi : public ::testing::Test {
protected:
    void SetUp() override {
        L = lvTestOpen(&alloc);
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        lua_close(L);
        EXPECT_EQ(alloc.live, 0u);
    }
    // The stack as text: integers as digits, strings as themselves, others by type name.
    std::string Stack() {
        std::string s;
        for (int i = 1; i <= lua_gettop(L); i++) {
            if (i > 1) s += ",";
            // Integers are read without lua_tostring, which would turn the slot itself into a
            // string and change the stack under test. A float shows as "number".
            if (lua_isinteger(L, i)) s += std::to_string(lua_tointeger(L, i));
            else if (lua_type(L, i) == LUA_TSTRING) s += lua_tostring(L, i);
            else s += luaL_typename(L, i);
        }
        return s;
    }
    lvTestAlloc alloc;
    lua_State* L = nullptr;
};

TEST_F(LuaApi, ConstantsMatchStockLua) {
    // Native modules have these values compiled in, so they are part of the binary interface.
    // Upvalue i lies i below the registry index: -1001000 - 1 = -1001001.
    EXPECT_EQ(LUA_REGISTRYINDEX, -1001000);
    EXPECT_EQ(lua_upvalueindex(1), -1001001);
    EXPECT_EQ(LUA_MINSTACK, 20);
    EXPECT_EQ(LUA_ERRFILE, 7);
    // Callers place this buffer on their own C stack, so its size is fixed too: 8192 bytes of
    // initial space plus four 8-byte fields.
    EXPECT_EQ(sizeof(luaL_Buffer), 8192u + 32u);
    EXPECT_EQ(*lua_version(L), 503);
    // The same address with and without a state shows that the state was made by this very copy of
    // the library.
    EXPECT_EQ(lua_version(L), lua_version(nullptr));
}

TEST_F(LuaApi, StackManipulation) {
    for (int i = 1; i <= 5; i++) lua_pushinteger(L, i);
    // Rotating by 1 from index 2 moves the top value down to 2 and shifts the others up; -1 undoes
    // it.
    lua_rotate(L, 2, 1);
    EXPECT_EQ(Stack(), "1,5,2,3,4");
    lua_rotate(L, 2, -1);
    EXPECT_EQ(Stack(), "1,2,3,4,5");
    lua_insert(L, 1);
    EXPECT_EQ(Stack(), "5,1,2,3,4");
    lua_remove(L, 2);
    EXPECT_EQ(Stack(), "5,2,3,4");
    lua_replace(L, 1);
    EXPECT_EQ(Stack(), "4,2,3");
    // A copy overwrites index 3 without shifting anything, giving 4,2,2. Index -3 is then the 4 at
    // the bottom, which is pushed again.
    lua_copy(L, 2, 3);
    lua_pushvalue(L, -3);
    EXPECT_EQ(Stack(), "4,2,2,4");
    EXPECT_EQ(lua_absindex(L, -1), 4);
    EXPECT_EQ(lua_absindex(L, LUA_REGISTRYINDEX), LUA_REGISTRYINDEX);
    lua_settop(L, 6);
    EXPECT_EQ(Stack(), "4,2,2,4,nil,nil");
    // A negative index names the new top: with six values, -3 is index 4, so the two nils go.
    lua_settop(L, -3);
    EXPECT_EQ(Stack(), "4,2,2,4");
    // Index 5 is above the top. Reads there answer "none", false or 0 and raise no error, and
    // comparing with it is false.
    EXPECT_EQ(lua_type(L, 5), LUA_TNONE);
    EXPECT_EQ(lua_toboolean(L, 5), 0);
    EXPECT_EQ(lua_rawequal(L, 1, 5), 0);
    EXPECT_EQ(lua_compare(L, 1, 5, LUA_OPEQ), 0);
    lua_pop(L, 4);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaApi, CheckstackRefusesTheImpossibleAndKeepsTheStack) {
    lua_pushinteger(L, 7);
    EXPECT_EQ(lua_checkstack(L, 1000000), 0);
    EXPECT_EQ(Stack(), "7");
    // A negative count is refused too, not taken as room that is there.
    EXPECT_EQ(lua_checkstack(L, -1), 0);
    // One slot short of the free room is there as it stands; the whole room asks for growth.
    int room = static_cast<int>(L->stack_last - L->top);
    lua_Value* stack = L->stack;
    EXPECT_EQ(lua_checkstack(L, room - 1), 1);
    EXPECT_EQ(L->stack, stack);
    // The frame's own limit must rise even when the stack stays where it is, since it marks how
    // far this call may push.
    EXPECT_GE(L->ci->top, L->top + (room - 1));
    EXPECT_EQ(lua_checkstack(L, room), 1);
    // Growth may move the stack, so the pointer saved above must not be used from here on.
    EXPECT_GT(L->stack_last - L->top, room);
    EXPECT_GE(L->ci->top, L->top + room);
    EXPECT_EQ(Stack(), "7");
    EXPECT_EQ(lua_checkstack(L, 5000), 1);
    for (int i = 0; i < 5000; i++) lua_pushinteger(L, i);
    EXPECT_EQ(lua_tointeger(L, -1), 4999);
    lua_settop(L, 0);
}

// Stock Lua 5.3 refuses a float with a fraction here; this API rounds it towards minus infinity,
// so -3.7 gives -4 and -0.5 gives -1. Numeric strings are converted first and then floored. NaN,
// infinity and values outside the 64-bit range are refused; 2.0^63 is one past the largest
// integer.
TEST_F(LuaApi, IntegerReadsTakeTheFloor) {
    struct Case { const char* push; bool ok; lua_Integer want; };
    const Case cases[] = {
        {"return 3.7", true, 3},    {"return -3.7", true, -4}, {"return -0.5", true, -1},
        {"return '10'", true, 10},  {"return '2.9'", true, 2}, {"return 42", true, 42},
        {"return 'abc'", false, 0}, {"return 1e300", false, 0}, {"return 0.0/0", false, 0},
        {"return 2.0^63", false, 0},  {"return 1.0/0", false, 0},  {"return {}", false, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(luaL_dostring(L, c.push), false) << c.push;
        // Starts as neither 0 nor 1, so a call that leaves the flag untouched fails the refused
        // cases.
        int isnum = -1;
        lua_Integer v = lua_tointegerx(L, -1, &isnum);
        EXPECT_EQ(isnum != 0, c.ok) << c.push;
        EXPECT_EQ(v, c.want) << c.push;
        lua_pop(L, 1);
    }
    lua_pushnumber(L, 2.5);
    EXPECT_EQ(lua_tointeger(L, -1), 2);
    // Only the read is rounded; the slot still holds the float 2.5.
    EXPECT_EQ(lua_isinteger(L, -1), 0);
    lua_pop(L, 1);
}

TEST_F(LuaApi, PushAndConvert) {
    // A null pointer pushes nil, so the stack still grows by one.
    EXPECT_EQ(lua_pushstring(L, nullptr), nullptr);
    EXPECT_EQ(lua_type(L, -1), LUA_TNIL);
    // The length decides, not the text: with 0 bytes the pointer's content is ignored.
    lua_pushlstring(L, "ignored", 0);
    size_t len = 99;
    EXPECT_STREQ(lua_tolstring(L, -1, &len), "");
    EXPECT_EQ(len, 0u);
    lua_pushinteger(L, 12);
    EXPECT_STREQ(lua_tostring(L, -1), "12");   // converted in place
    EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);
    lua_pushnumber(L, 1.5);
    EXPECT_EQ(lua_isstring(L, -1), 1);
    EXPECT_EQ(lua_isnumber(L, -1), 1);
    // Numeric strings may have spaces around them and be hexadecimal.
    lua_pushliteral(L, " 0x10 ");
    EXPECT_EQ(lua_isnumber(L, -1), 1);
    EXPECT_EQ(lua_tonumber(L, -1), 16.0);
    // The result is the length consumed including the terminating zero, 4 + 1 for "0x10". On
    // failure it is 0 and nothing is pushed, so the slot below stays on top.
    EXPECT_EQ(lua_stringtonumber(L, "0x10"), 5u);
    EXPECT_EQ(lua_tointeger(L, -1), 16);
    EXPECT_EQ(lua_stringtonumber(L, "1x"), 0u);
    // %f takes a Lua number and prints it as Lua does, hence 0.5 and not 0.500000 as printf would.
    const char* f = lua_pushfstring(L, "%s=%d %f %%", "k", 7, 0.5);
    EXPECT_STREQ(f, "k=7 0.5 %");
    // The result 1 says that this is the state's main thread.
    EXPECT_EQ(lua_pushthread(L), 1);
    EXPECT_EQ(lua_tothread(L, -1), L);
    int local = 0;
    lua_pushlightuserdata(L, &local);
    EXPECT_EQ(lua_touserdata(L, -1), &local);
    EXPECT_EQ(lua_topointer(L, -1), &local);
    lua_settop(L, 0);

    lua_pushinteger(L, 1);
    lua_pushnumber(L, 1.0);
    lua_pushnumber(L, 1.5);
    lua_pushnumber(L, NAN);
    // Integer 1 and float 1.0 are equal even in a raw comparison, while NaN differs from itself in
    // the same slot.
    EXPECT_EQ(lua_rawequal(L, 1, 2), 1);
    EXPECT_EQ(lua_rawequal(L, 1, 3), 0);
    EXPECT_EQ(lua_rawequal(L, 4, 4), 0);
    EXPECT_EQ(lua_compare(L, 1, 3, LUA_OPLT), 1);
    EXPECT_EQ(lua_compare(L, 3, 3, LUA_OPLE), 1);
    EXPECT_EQ(lua_compare(L, 4, 1, LUA_OPLE), 0);
    // An operator code that does not exist compares as false.
    EXPECT_EQ(lua_compare(L, 1, 2, 77), 0);
    lua_settop(L, 0);
}

TEST_F(LuaApi, Concat) {
    // Joining no values pushes an empty string, and joining one leaves it as it is. Only the last
    // call combines values: "a", 3 and "b" become "a3b", above the empty string still at index 1.
    lua_concat(L, 0);
    EXPECT_EQ(Stack(), "");   // the empty string
    EXPECT_EQ(lua_gettop(L), 1);
    lua_pushliteral(L, "a");
    lua_concat(L, 1);
    EXPECT_EQ(lua_gettop(L), 2);
    lua_pushinteger(L, 3);
    lua_pushliteral(L, "b");
    lua_concat(L, 3);
    EXPECT_EQ(Stack(), ",a3b");
    lua_settop(L, 0);
}

// Used as an __index function: argument 1 is the object and 2 the key. An integer key is converted
// on this call's own stack, so key 8 gives "meta:8".
int IndexMeta(lua_State* L) {
    lua_pushfstring(L, "meta:%s", lua_tostring(L, 2));
    return 1;
}

TEST_F(LuaApi, TablesAndMetatables) {
    lua_createtable(L, 4, 4);
    lua_pushinteger(L, 10);
    lua_setfield(L, 1, "x");
    lua_pushliteral(L, "one");
    lua_seti(L, 1, 1);
    lua_pushliteral(L, "two");
    lua_rawseti(L, 1, 2);
    int key = 0;
    lua_pushliteral(L, "byptr");
    lua_rawsetp(L, 1, &key);
    EXPECT_EQ(lua_getfield(L, 1, "x"), LUA_TNUMBER);
    EXPECT_EQ(lua_geti(L, 1, 2), LUA_TSTRING);
    EXPECT_EQ(lua_rawgeti(L, 1, 1), LUA_TSTRING);
    EXPECT_EQ(lua_rawgetp(L, 1, &key), LUA_TSTRING);
    // Only the sequence 1, 2 counts; the "x" and pointer keys do not.
    EXPECT_EQ(lua_rawlen(L, 1), 2u);
    EXPECT_EQ(Stack(), "table,10,two,one,byptr");
    lua_settop(L, 1);

    // __index through the API
    EXPECT_EQ(lua_getfield(L, 1, "missing"), LUA_TNIL);
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushcfunction(L, IndexMeta);
    lua_setfield(L, -2, "__index");
    EXPECT_EQ(lua_setmetatable(L, 1), 1);
    EXPECT_EQ(lua_getfield(L, 1, "missing"), LUA_TSTRING);
    EXPECT_STREQ(lua_tostring(L, -1), "meta:missing");
    lua_pushliteral(L, "missing");
    // The raw read passes over __index, so the same key that just gave "meta:missing" gives nil.
    EXPECT_EQ(lua_rawget(L, 1), LUA_TNIL);
    lua_settop(L, 1);

    // traversal
    int n = 0;
    lua_pushnil(L);
    // lua_next takes the key from the top and pushes the next key and value. Popping only the
    // value leaves the key for the next round; at the end nothing is pushed, so the table alone
    // remains.
    while (lua_next(L, 1)) {
        n++;
        lua_pop(L, 1);
    }
    // The entries are "x", 1, 2 and the pointer key. Nothing from the metatable is visited.
    EXPECT_EQ(n, 4);
    EXPECT_EQ(lua_gettop(L), 1);

    // metatable of a basic type
    lua_pushinteger(L, 5);
    EXPECT_EQ(lua_getmetatable(L, -1), 0);
    lua_newtable(L);
    lua_setmetatable(L, -2);
    EXPECT_EQ(lua_getmetatable(L, -1), 1);
    // A number's metatable is shared by all numbers of the state, so it is taken off again. Index
    // -3 is the integer 5, below the metatable just read and this nil.
    lua_pushnil(L);
    lua_setmetatable(L, -3);
    lua_settop(L, 0);

    // globals and user values
    lua_pushinteger(L, 99);
    lua_setglobal(L, "gv");
    EXPECT_EQ(lvTestRun(L, "return gv"), "99");
    EXPECT_EQ(lua_getglobal(L, "gv"), LUA_TNUMBER);
    lua_pop(L, 1);
    void* block = lua_newuserdata(L, 24);
    EXPECT_EQ(lua_rawlen(L, -1), 24u);
    EXPECT_EQ(lua_touserdata(L, -1), block);
    // A nil is pushed even when no user value was set, so it has to be popped like any other
    // result.
    EXPECT_EQ(lua_getuservalue(L, -1), LUA_TNIL);
    lua_pop(L, 1);
    lua_pushliteral(L, "uv");
    lua_setuservalue(L, -2);
    EXPECT_EQ(lua_getuservalue(L, -1), LUA_TSTRING);
    lua_settop(L, 0);
}

// Booleans and light userdata are looked up on a way of their own: every read must find what
// was stored under exactly that key (not another type's key with the same bits), across long
// collision chains and after entries were removed.
TEST_F(LuaApi, BooleanAndPointerKeysAreFoundByEveryRead) {
    constexpr int nCells = 200;
    // Neighbouring bytes give 200 distinct addresses that differ only in their low bits.
    static char cells[nCells];
    lua_newtable(L);
    for (int i = 0; i < nCells; i++) {
        lua_pushinteger(L, i);
        lua_rawsetp(L, 1, &cells[i]);
    }
    const struct { int key; const char* value; } scalars[] = {{1, "true"}, {0, "false"}};
    for (const auto& c : scalars) {
        lua_pushboolean(L, c.key);
        lua_pushstring(L, c.value);
        lua_settable(L, 1);
    }
    // Stored after true and false: if lookups compared the bits alone, 1 and 0 would overwrite
    // those two entries.
    lua_pushliteral(L, "integer one");
    lua_rawseti(L, 1, 1);
    lua_pushliteral(L, "integer zero");
    lua_rawseti(L, 1, 0);
    // Half the pointers leave again: their nodes stay behind as dead keys.
    for (int i = 0; i < nCells; i += 2) {
        lua_pushnil(L);
        lua_rawsetp(L, 1, &cells[i]);
    }
    for (int i = 0; i < nCells; i++) {
        lua_pushlightuserdata(L, &cells[i]);
        // Each key is read by the ordinary and the raw way, leaving the results at -2 and -1. Both
        // must agree.
        const int tGet = lua_gettable(L, 1);
        const int tRaw = lua_rawgetp(L, 1, &cells[i]);
        if (i % 2 == 0) {
            EXPECT_EQ(tGet, LUA_TNIL) << i;
            EXPECT_EQ(tRaw, LUA_TNIL) << i;
        } else {
            EXPECT_EQ(lua_tointeger(L, -2), i);
            EXPECT_EQ(lua_tointeger(L, -1), i);
        }
        lua_settop(L, 1);
    }
    for (const auto& c : scalars) {
        lua_pushboolean(L, c.key);
        EXPECT_EQ(lua_gettable(L, 1), LUA_TSTRING);
        EXPECT_STREQ(lua_tostring(L, -1), c.value);
        lua_pushboolean(L, c.key);
        EXPECT_EQ(lua_rawget(L, 1), LUA_TSTRING);
        EXPECT_STREQ(lua_tostring(L, -1), c.value);
        lua_settop(L, 1);
    }
    EXPECT_EQ(lua_rawgeti(L, 1, 1), LUA_TSTRING);
    EXPECT_STREQ(lua_tostring(L, -1), "integer one");
    // A pointer never stored, and the null pointer, find nothing.
    char other = 0;
    EXPECT_EQ(lua_rawgetp(L, 1, &other), LUA_TNIL);
    // Null is a valid light userdata key, so this is a plain miss and not an error.
    EXPECT_EQ(lua_rawgetp(L, 1, nullptr), LUA_TNIL);
    lua_settop(L, 1);
    // Absent pointer and integer keys go on to __index: a table, then a function.
    lua_newtable(L);
    lua_newtable(L);
    lua_pushliteral(L, "from index");
    lua_rawsetp(L, -2, &other);
    lua_pushliteral(L, "index seven");
    lua_rawseti(L, -2, 7);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, 1);
    EXPECT_EQ(lua_geti(L, 1, 7), LUA_TSTRING);
    EXPECT_STREQ(lua_tostring(L, -1), "index seven");
    // Key 8 is in neither table, and the __index table has no metatable of its own, so the search
    // ends with nil.
    EXPECT_EQ(lua_geti(L, 1, 8), LUA_TNIL);
    lua_pushlightuserdata(L, &other);
    EXPECT_EQ(lua_gettable(L, 1), LUA_TSTRING);
    EXPECT_STREQ(lua_tostring(L, -1), "from index");
    EXPECT_EQ(lua_geti(L, 1, 1), LUA_TSTRING);   // present: the table's own
    EXPECT_STREQ(lua_tostring(L, -1), "integer one");
    lua_settop(L, 1);
    // A new metatable replaces the one with the __index table, so the key 8 that was just nil now
    // reaches the function.
    lua_newtable(L);
    lua_pushcfunction(L, IndexMeta);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, 1);
    EXPECT_EQ(lua_geti(L, 1, 8), LUA_TSTRING);
    EXPECT_STREQ(lua_tostring(L, -1), "meta:8");
    lua_settop(L, 0);
}

// Reads of absent keys through chains of "__index" tables: every level is looked at in turn, a
// level without a metatable or without "__index" ends the chain with nil, a function at the end
// is called, and chains longer than the few levels followed inline still find their value. The
// same object is read twice, so an absence the metatable caches on the first read counts too.
TEST_F(LuaApi, ReadsFollowEveryLevelOfAnIndexChain) {
    // Builds levels + 1 objects, each naming the next as its __index, and returns the first. The
    // value goes into object "at", or nowhere for -1; "ending" shapes the last object's metatable.
    // With 2, 1, "function" the read passes object 0 and finds "v1" in object 1 before the
    // function on object 2 is reached.
    ASSERT_FALSE(luaL_dostring(L, R"(
        function MakeChain(levels, at, ending)
            local objs = {}
            for i = 0, levels do objs[i] = {} end
            for i = 0, levels - 1 do setmetatable(objs[i], { __index = objs[i + 1] }) end
            if ending == "meta" then setmetatable(objs[levels], {})
            elseif ending == "function" then
                setmetatable(objs[levels], { __index = function(_, k) return "fn:" .. tostring(k) end })
            end
            if at >= 0 then
                objs[at][1] = "v" .. at; objs[at][5] = "v" .. at; objs[at][-3] = "v" .. at
                objs[at].name = "v" .. at
            end
            return objs[0]
        end)"));
    // In the expected column a null pointer stands for nil, and "fn:" for the function's answer,
    // which ends in the key and so differs between reads.
    const struct { int levels, at; const char* ending; const char* expected; } cases[] = {
        {1, 1, "none", "v1"},      {1, -1, "none", nullptr},   {1, -1, "meta", nullptr},
        {2, 2, "meta", "v2"},      {2, 1, "function", "v1"},   {2, -1, "function", "fn:"},
        {4, 4, "none", "v4"},      {4, -1, "meta", nullptr},   {5, 5, "none", "v5"},
        {6, 6, "meta", "v6"},      {6, -1, "function", "fn:"}, {7, -1, "none", nullptr},
    };
    for (const auto& c : cases) {
        lua_getglobal(L, "MakeChain");
        lua_pushinteger(L, c.levels);
        lua_pushinteger(L, c.at);
        lua_pushstring(L, c.ending);
        ASSERT_EQ(lua_pcall(L, 3, 1, 0), LUA_OK);
        const std::string sCase = std::to_string(c.levels) + " " + std::to_string(c.at) + " " + c.ending;
        for (int nRead = 0; nRead < 2; nRead++) {
            // Integer keys in the array part, the hash part and below zero, then a string key.
            const int tInts[] = {lua_geti(L, 1, 1), lua_geti(L, 1, 5), lua_geti(L, 1, -3)};
            // lua_gettable replaces this key with the value, so the five reads leave their results
            // at indices 2 to 6, the order fnResults follows.
            lua_pushliteral(L, "name");
            const int tStr = lua_gettable(L, 1);
            const int tField = lua_getfield(L, 1, "name");
            const char* const fnResults[] = {"fn:1", "fn:5", "fn:-3", "fn:name", "fn:name"};
            if (!c.expected) {
                for (int tInt : tInts) {
                    EXPECT_EQ(tInt, LUA_TNIL) << sCase;
                }
                EXPECT_EQ(tStr, LUA_TNIL) << sCase;
                EXPECT_EQ(tField, LUA_TNIL) << sCase;
            } else if (std::string(c.expected) == "fn:") {
                for (int i = 2; i <= 6; i++) {
                    EXPECT_STREQ(lua_tostring(L, i), fnResults[i - 2]) << sCase << " read " << i;
                }
            } else {
                for (int i = 2; i <= 6; i++) {
                    EXPECT_STREQ(lua_tostring(L, i), c.expected) << sCase << " read " << i;
                }
            }
            // The object stays at index 1, so the second round meets the same metatables and
            // whatever they cached.
            lua_settop(L, 1);
        }
        lua_settop(L, 0);
    }
}

// Adds its two upvalues. The closure is made with just two, so a third must read as "none" and not
// as a stray value.
int Sum(lua_State* L) {
    lua_Integer s = lua_tointeger(L, lua_upvalueindex(1)) + lua_tointeger(L, lua_upvalueindex(2));
    EXPECT_EQ(lua_type(L, lua_upvalueindex(3)), LUA_TNONE);
    lua_pushinteger(L, s);
    return 1;
}

// Native records (points, pstrs, the records of stock modules) are used in place in their
// userdata blocks, so every block must be aligned for pointers and 64-bit numbers.
TEST_F(LuaApi, UserdataBlocksAreEightByteAligned) {
    // Starts at 0: even an empty userdata must have an aligned address and report its length as 0.
    for (size_t size = 0; size < 40; size++) {
        void* block = lua_newuserdata(L, size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u) << "size " << size;
        EXPECT_EQ(lua_rawlen(L, -1), size);
        lua_pop(L, 1);
    }
}

TEST_F(LuaApi, NativeClosureUpvalues) {
    lua_pushinteger(L, 2);
    lua_pushinteger(L, 3);
    lua_pushcclosure(L, Sum, 2);
    EXPECT_EQ(lua_iscfunction(L, -1), 1);
    EXPECT_EQ(lua_tocfunction(L, -1), &Sum);
    // A native closure's upvalues exist but have an empty name, while an index past the last gives
    // a null pointer. Callers must therefore test the pointer, not the text.
    EXPECT_STREQ(lua_getupvalue(L, 1, 2), "");
    EXPECT_EQ(lua_tointeger(L, -1), 3);
    lua_pop(L, 1);
    EXPECT_EQ(lua_getupvalue(L, 1, 3), nullptr);
    EXPECT_EQ(lua_gettop(L), 1);
    lua_pushinteger(L, 40);
    // Puts 40 in place of the 3 and pops it, so the closure now adds 2 + 40.
    EXPECT_STREQ(lua_setupvalue(L, 1, 2), "");
    EXPECT_NE(lua_upvalueid(L, 1, 1), lua_upvalueid(L, 1, 2));
    lua_call(L, 0, 1);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_settop(L, 0);
}

TEST_F(LuaApi, ScriptClosureUpvaluesAndJoin) {
    ASSERT_FALSE(luaL_dostring(L, "local a, b = 1, 2 "
                                  "return function() return a end, function() return b end"));
    EXPECT_STREQ(lua_getupvalue(L, 1, 1), "a");
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_pop(L, 1);
    EXPECT_NE(lua_upvalueid(L, 1, 1), lua_upvalueid(L, 2, 1));
    // Makes the first function's a refer to the variable b of the second. Equal ids show the
    // sharing, and the first function then returns 2.
    lua_upvaluejoin(L, 1, 1, 2, 1);
    EXPECT_EQ(lua_upvalueid(L, 1, 1), lua_upvalueid(L, 2, 1));
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    EXPECT_EQ(lua_tointeger(L, -1), 2);
    lua_settop(L, 0);
}

// Gets the error value as argument 1; what it returns is what the protected call leaves on the
// stack.
int Handler(lua_State* L) {
    lua_pushfstring(L, "handled: %s", lua_tostring(L, 1));
    return 1;
}

// An error value may be of any type, and a table must reach the caller unchanged. lua_error does
// not return.
int RaiseTable(lua_State* L) {
    lua_newtable(L);
    lua_pushinteger(L, 5);
    lua_setfield(L, -2, "code");
    return lua_error(L);
}

TEST_F(LuaApi, CallsAndProtectedCalls) {
    ASSERT_EQ(luaL_loadstring(L, "local a, b = ... return a + b, a * b"), LUA_OK);
    lua_pushinteger(L, 6);
    lua_pushinteger(L, 7);
    lua_call(L, 2, LUA_MULTRET);
    EXPECT_EQ(Stack(), "13,42");
    lua_settop(L, 0);

    struct Case { const char* code; int handler; int status; const char* text; };
    const Case cases[] = {
        {"error('boom')", 0, LUA_ERRRUN, "x:1: boom"},
        {"error('boom')", 1, LUA_ERRRUN, "handled: x:1: boom"},
        {"error('plain', 0)", 1, LUA_ERRRUN, "handled: plain"},
        {"local t = nil; return t.x", 0, LUA_ERRRUN, "x:1: attempt to index a nil value (local 't')"},
        {"return 'fine'", 1, LUA_OK, "fine"},
    };
    for (const Case& c : cases) {
        // The handler goes below the chunk, so its index is 1; an index of 0 means no handler. On
        // success it is not called, as the 'fine' case shows.
        if (c.handler) lua_pushcfunction(L, Handler);
        ASSERT_EQ(luaL_loadbuffer(L, c.code, std::strlen(c.code), "=x"), LUA_OK);
        EXPECT_EQ(lua_pcall(L, 0, 1, c.handler ? 1 : 0), c.status) << c.code;
        EXPECT_STREQ(lua_tostring(L, -1), c.text) << c.code;
        lua_settop(L, 0);
    }

    lua_pushcfunction(L, RaiseTable);
    // No results are asked for, yet a failed call still leaves one value, the error.
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    ASSERT_EQ(lua_type(L, -1), LUA_TTABLE);
    lua_getfield(L, -1, "code");
    EXPECT_EQ(lua_tointeger(L, -1), 5);
    lua_settop(L, 0);
}

TEST_F(LuaApi, GarbageCollectorControl) {
    int old = lua_gc(L, LUA_GCSETSTEPMUL, 10);
    // A step multiplier below 40 is raised to 40, so the 10 set before reads back as 40.
    EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 300), 40);
    EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, old), 300);
    int oldpause = lua_gc(L, LUA_GCSETPAUSE, 150);
    EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, oldpause), 150);
    lua_gc(L, LUA_GCSTOP, 0);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 0);
    lua_gc(L, LUA_GCRESTART, 0);
    EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 1);
    // A native caller is sure of only LUA_MINSTACK (20) free slots, so room for 1000 tables must
    // be asked for.
    ASSERT_EQ(lua_checkstack(L, 1000), 1);
    for (int i = 0; i < 1000; i++) lua_newtable(L);
    lua_settop(L, 0);
    // One call gives whole kilobytes and the other the bytes left over: 23 and 100 would make 23 *
    // 1024 + 100 = 23652.
    int before = lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    int after = lua_gc(L, LUA_GCCOUNT, 0) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
    EXPECT_LT(after, before);
    // The collector's own total must match the allocator's count to the byte; a block charged with
    // a wrong size would show here.
    EXPECT_EQ(static_cast<size_t>(after), alloc.live);
}

// A native function that calls a script function with a continuation; the script yields.
int Continue(lua_State* L, int status, lua_KContext ctx) {
    lua_pushfstring(L, "k status=%d ctx=%d top=%s", status, static_cast<int>(ctx), lua_tostring(L, -1));
    return 1;
}

int CallWithContinuation(lua_State* L) {
    lua_pushvalue(L, 1);
    // Returns here only if the function neither yields nor fails after a yield. After a yield this
    // C frame is gone and Lua calls Continue with the same 7, so nothing below may be needed on
    // that path alone.
    int status = lua_pcallk(L, 0, 1, 0, 7, Continue);
    return Continue(L, status, 7);
}

// Yields all its arguments. Without a continuation, the values given to the next resume become the
// results of the call in the script.
int YieldNative(lua_State* L) { return lua_yieldk(L, lua_gettop(L), 0, nullptr); }

TEST_F(LuaApi, YieldAcrossProtectedCallWithContinuation) {
    lua_pushcfunction(L, YieldNative);
    lua_setglobal(L, "yieldn");
    // The new thread is kept alive only by its place on L's stack, so it must stay there until the
    // last use of co.
    lua_State* co = lua_newthread(L);
    lua_pushcfunction(co, CallWithContinuation);
    ASSERT_FALSE(luaL_loadstring(co, "local v = yieldn('first') return 'got ' .. v"));
    EXPECT_EQ(lua_resume(co, L, 1), LUA_YIELD);
    EXPECT_STREQ(lua_tostring(co, -1), "first");
    // The yielded value is taken off first, so that "second" is the one value passed back into the
    // script.
    lua_pop(co, 1);
    lua_pushliteral(co, "second");
    EXPECT_EQ(lua_resume(co, L, 1), LUA_OK);
    EXPECT_STREQ(lua_tostring(co, -1), "k status=1 ctx=7 top=got second");

    // Without a coroutine the same call runs straight through.
    lua_pushcfunction(L, CallWithContinuation);
    ASSERT_FALSE(luaL_loadstring(L, "return 'direct'"));
    lua_call(L, 1, 1);
    EXPECT_STREQ(lua_tostring(L, -1), "k status=0 ctx=7 top=direct");
    lua_settop(L, 0);
}

TEST_F(LuaApi, ErrorInsideYieldableProtectedCallRecovers) {
    lua_State* co = lua_newthread(L);
    lua_pushcfunction(co, CallWithContinuation);
    ASSERT_FALSE(luaL_loadstring(co, "coroutine.yield() error('late', 0)"));
    if (lvTestRun(L, "return type(coroutine) == 'table' and type(coroutine.yield)") != "function") {
        GTEST_SKIP() << "test base has no coroutine.yield";
    }
    EXPECT_EQ(lua_resume(co, L, 1), LUA_YIELD);
    // The error comes after the yield, when the frame that called lua_pcallk no longer exists. It
    // is still caught: the resume succeeds and the continuation gets status 2 with the message on
    // top.
    EXPECT_EQ(lua_resume(co, L, 0), LUA_OK);
    EXPECT_STREQ(lua_tostring(co, -1), "k status=2 ctx=7 top=late");
    lua_settop(L, 0);
}

}  // namespace

namespace {

// A writer for lua_dump, which may hand over the chunk in several pieces, so each is appended.
// Returning 0 lets the dump go on.
int CollectChunk(lua_State*, const void* p, size_t n, void* ud) {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
    return 0;
}

} // namespace

TEST_F(LuaApi, DumpRoundTripsThroughLoad) {
    ASSERT_EQ(luaL_loadstring(L, "local a, b = ... return a * b + 1"), LUA_OK);
    // Run with and without debug information. lua_dump leaves the function on the stack, so both
    // rounds dump the same one and it is popped after the loop.
    for (int strip = 0; strip <= 1; strip++) {
        std::string chunk;
        ASSERT_EQ(lua_dump(L, CollectChunk, &chunk, strip), 0);
        ASSERT_GT(chunk.size(), 4u);
        EXPECT_EQ(chunk[0], '\x1b');
        // Mode "b" accepts only binary chunks, so the text loader cannot take this one. The result
        // is 6 * 7 + 1 = 43.
        ASSERT_EQ(luaL_loadbufferx(L, chunk.data(), chunk.size(), "=dumped", "b"), LUA_OK);
        lua_pushinteger(L, 6);
        lua_pushinteger(L, 7);
        ASSERT_EQ(lua_pcall(L, 2, 1, 0), LUA_OK);
        EXPECT_EQ(lua_tointeger(L, -1), 43);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // A native function has no chunk form.
    lua_pushcfunction(L, [](lua_State*) { return 0; });
    std::string chunk;
    // The refusal comes before the writer is called, so the string stays empty.
    EXPECT_EQ(lua_dump(L, CollectChunk, &chunk, 0), 1);
    EXPECT_TRUE(chunk.empty());
    lua_pop(L, 1);
}
