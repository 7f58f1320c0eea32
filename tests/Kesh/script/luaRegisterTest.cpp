// Registration, userdata types and the documented stack effect of every binding entry point.
#include "luaStateFixture.h"

#include <functional>

#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaTables.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

// Takes no arguments and returns a number that differs from that of l_Two, so a script result such
// as "1,2" shows which function was stored under which name.
int l_One(lua_State* L)
{
    lua_pushinteger(L, 1);
    return 1;
}

int l_Two(lua_State* L)
{
    lua_pushinteger(L, 2);
    return 1;
}

// The row of nulls ends the list. The registration calls are given no count, so that row has to
// stay last.
const luaL_Reg s_Funcs[] = {{"one", &l_One}, {"two", &l_Two}, {nullptr, nullptr}};
// With nothing before its end row, a metatable made from this list gets no methods, just the
// fields LuaNewMetatable sets itself.
const luaL_Reg s_EmptyRegisterLib[] = {{nullptr, nullptr}};

class LuaRegister : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        // The references are slots in this state's registry and mean nothing in another state, so
        // the globals are set again for each test, once the base has prepared L.
        Kesh::g_nPointMetaRef = Kesh::LuaNewMetatable(L, "Kesh.Point", s_EmptyRegisterLib);
        Kesh::g_nBoxMetaRef = Kesh::LuaNewMetatable(L, "Kesh.Box", s_EmptyRegisterLib);
        Kesh::g_nQuaternionMetaRef = Kesh::LuaNewMetatable(L, "Kesh.Quaternion", s_EmptyRegisterLib);
    }
};

TEST_F(LuaRegister, NamespacesAreGlobalTablesCreatedOnFirstUse)
{
    // An empty namespace name stands for the globals, so the script can call both functions
    // without a prefix.
    Kesh::LuaRegisterFunctions(L, "", s_Funcs);
    EXPECT_EQ(Run("return one(), two()"), "1,2");
    Kesh::LuaRegisterFunctions(L, "ns", s_Funcs);
    // The nil of the lookup stays under a namespace created by the registration.
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_TRUE(lua_isnil(L, 1));
    // Drops that nil so the next count starts from zero and shows that an existing namespace
    // leaves nothing behind.
    lua_settop(L, 0);
    Kesh::LuaRegisterFunctions(L, "ns", s_Funcs); // again: same functions, no new table
    EXPECT_EQ(lua_gettop(L), 0);
    // Without upvalues a C function is a plain function pointer to Lua, so the same function
    // registered in two places compares equal.
    EXPECT_EQ(Run("return ns.one(), ns.two(), rawequal(ns.one, one)"), "1,2,true");

    // The second value does not fit in 32 bits and has to come back unchanged. The null name ends
    // the list.
    static const Kesh::LuaIntConstant s_Consts[] = {{"a", 1}, {"b", -5000000000}, {nullptr, 0}};
    Kesh::LuaSetIntConstants(L, "const", s_Consts);
    Kesh::LuaSetIntConstant(L, "const", "c", 7);
    // BacktraceDisable is not among the constants set here. Finding it still in the table shows
    // that "const" was extended and not replaced.
    EXPECT_EQ(Run("return const.a, const.b, const.c, const.BacktraceDisable"), "1,-5000000000,7,1");
}

TEST_F(LuaRegister, UpvaluesGoToEveryFunction)
{
    // The upvalue has to be on the stack before the call. The last argument says how many values
    // the registration takes from there and binds to the functions.
    lua_pushinteger(L, 42);
    Kesh::LuaRegisterFunctions(L, "up", s_Funcs, 1);
    EXPECT_EQ(lua_gettop(L), 1); // the nil under the new namespace; the upvalue is gone
    lua_settop(L, 0);
    // A call that is not last in a list is cut to one result, here the upvalue's name, which is
    // empty for C functions. For up.two, select(2, ...) skips the name and keeps the value, which
    // gives ",42".
    EXPECT_EQ(Run("return debug.getupvalue(up.one, 1), select(2, debug.getupvalue(up.two, 1))"), ",42");
}

TEST_F(LuaRegister, MetatablesIndexThemselvesAndAreReusedByName)
{
    const int32_t nRef = Kesh::LuaNewMetatable(L, "Test.Empty", s_EmptyRegisterLib);
    // The result of LuaNewMetatable is a registry reference, so the table itself has to be fetched
    // before it can be examined.
    lua_rawgeti(L, LUA_REGISTRYINDEX, nRef);
    int nFields = 0;
    lua_pushnil(L);
    while (lua_next(L, -2))
    {
        ++nFields;
        // Pops the value but keeps the key, which the next lua_next needs to go on from.
        lua_pop(L, 1);
    }
    // The two fields are __name and __index, both checked below.
    EXPECT_EQ(nFields, 2);
    EXPECT_EQ(lua_getfield(L, -1, "__name"), LUA_TSTRING);
    EXPECT_STREQ(lua_tostring(L, -1), "Test.Empty");
    lua_pop(L, 1);
    lua_getfield(L, -1, "__index");
    // At this point -1 is the __index value and -2 the metatable. Their being one table is what
    // lets a userdata find methods stored in its metatable.
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_settop(L, 0);

    // Registering the name again extends the same metatable; a null function ends the rows.
    static const luaL_Reg s_Methods[] = {{"one", &l_One}, {"stop", nullptr}, {"two", &l_Two}, {nullptr, nullptr}};
    const int32_t nRef2 = Kesh::LuaNewMetatable(L, "Test.Empty", s_Methods);
    lua_rawgeti(L, LUA_REGISTRYINDEX, nRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, nRef2);
    // What has to match is the table behind the two references; the reference numbers themselves
    // are not compared.
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_settop(L, 0);
    // Uses the first reference, although the methods came with the second registration. The object
    // sees them because both lead to one metatable.
    void* p = Kesh::LuaNewUserData(L, 8, nRef);
    lua_setglobal(L, "u");
    EXPECT_NE(p, nullptr);
    // The null function under "stop" ended the list, so neither that name nor "two" after it was
    // registered.
    EXPECT_EQ(Run("return u:one(), u.two, u.stop"), "1,nil,nil");
}

TEST_F(LuaRegister, UserdataTestsCompareTheMetatable)
{
    // The values pushed from here on take indexes 1 to 7: point, box, table, integer, nil, null
    // light pointer, light pointer to L. The case table below relies on this order.
    Kesh::LuaNewUserData(L, sizeof(Tamb::Point), Kesh::g_nPointMetaRef);
    Kesh::LuaNewUserData(L, sizeof(Tamb::Box), Kesh::g_nBoxMetaRef);
    lua_newtable(L);
    lua_pushinteger(L, 5);
    lua_pushnil(L);
    lua_pushlightuserdata(L, nullptr);
    lua_pushlightuserdata(L, &L);
    void* pPoint = lua_touserdata(L, 1);
    // Light userdata share one metatable; make it the point type's.
    lua_rawgeti(L, LUA_REGISTRYINDEX, Kesh::g_nPointMetaRef);
    // The call pops the metatable, so seven values remain. It also affects index 6, the other
    // light userdata.
    lua_setmetatable(L, 7);

    struct Case
    {
        int index;
        bool point;
        bool box;
    };
    // With seven values on the stack, -7 is the point at index 1 again, while 9 lies above the
    // top. Index 6 does carry the point metatable, but its null pointer cannot be told from a
    // failed test, so it counts as no match.
    const Case cases[] = {{1, true, false}, {2, false, true}, {3, false, false}, {4, false, false},
                          {5, false, false}, {6, false, false} /* null light pointer */, {7, true, false},
                          {-7, true, false}, {9, false, false}};
    for (const Case& c : cases)
    {
        const int nTop = lua_gettop(L);
        EXPECT_EQ(Kesh::LuaTestUserData(L, c.index, Kesh::g_nPointMetaRef) != nullptr, c.point) << c.index;
        EXPECT_EQ(Kesh::LuaTestUserDataByName(L, c.index, "Kesh.Point") != nullptr, c.point) << c.index;
        EXPECT_EQ(Kesh::LuaTestUserData(L, c.index, Kesh::g_nBoxMetaRef) != nullptr, c.box) << c.index;
        EXPECT_EQ(lua_gettop(L), nTop);
    }
    EXPECT_EQ(Kesh::LuaTestUserData(L, 1, Kesh::g_nPointMetaRef), pPoint);
    // For light userdata the result is the stored pointer itself, not the address of a block owned
    // by Lua.
    EXPECT_EQ(Kesh::LuaTestUserData(L, 7, Kesh::g_nPointMetaRef), &L);
    // No reference, and a reference to something other than a table, match no metatable.
    lua_pushinteger(L, 9);
    // luaL_ref pops the 9 it stores, so the indexes used in the loop stay valid.
    const int nNumberRef = luaL_ref(L, LUA_REGISTRYINDEX);
    for (int nRef : {int(LUA_NOREF), int(LUA_REFNIL), nNumberRef})
    {
        EXPECT_EQ(Kesh::LuaTestUserData(L, 1, nRef), nullptr) << nRef;
        EXPECT_EQ(Kesh::LuaTestUserData(L, 7, nRef), nullptr) << nRef;
    }
    luaL_unref(L, LUA_REGISTRYINDEX, nNumberRef);
    // The metatable belongs to the whole light userdata type, so popping the values would not
    // remove it. Setting nil through any one of them takes it off all.
    lua_pushnil(L);
    lua_setmetatable(L, 7);
    lua_settop(L, 0);
}

TEST_F(LuaRegister, GlobalFieldPushesTwoValuesOnlyForATable)
{
    Run("Tab = {f = 'x'} Num = 5");
    int nHeight = Kesh::LuaPushGlobalField(L, "Tab", "f");
    // The result is the stack height before the push: 0 here and 2 for the second call. Passing it
    // to lua_settop drops whatever was pushed, be it one value or two.
    EXPECT_EQ(nHeight, 0);
    EXPECT_EQ(lua_gettop(L), 2);
    EXPECT_STREQ(lua_tostring(L, -1), "x");
    nHeight = Kesh::LuaPushGlobalField(L, "Num", "f");
    EXPECT_EQ(nHeight, 2);
    EXPECT_EQ(lua_gettop(L), 3);
    // For a number there is no table to leave below the field, so a single nil is pushed and the
    // height grows from 2 to 3.
    EXPECT_TRUE(lua_isnil(L, -1));
    Kesh::LuaPushGlobalField(L, "Missing", "f");
    EXPECT_EQ(lua_gettop(L), 4);
    lua_settop(L, 0);
}

// Every entry point's net stack effect as its declaration documents it.
TEST_F(LuaRegister, DocumentedStackEffects)
{
    Run("Tab = {f = 1} function Glob() return 1 end Num = 3");
    Kesh::LuaNewUserData(L, sizeof(Tamb::Point), Kesh::g_nPointMetaRef); // index 1: a point
    lua_pushstring(L, "text");                                             // index 2
    lua_newtable(L);                                                       // index 3
    lua_pushcfunction(L, &l_One);                                          // index 4
    // The four values below this height serve as arguments for the rows and have to keep their
    // indexes.
    const int nBase = lua_gettop(L);

    int32_t n32;
    uint16_t u16;
    int8_t n8;
    float f;
    bool b;
    const char* sz;
    std::string s;
    StrID id;
    Tamb::Point pt;
    Tamb::Quaternion q;
    Kesh::LuaFunction fn;
    Kesh::LuaFilterResult fr;
    Kesh::LuaTableRef tr;
    // Numbers the names "NewNs0" and up, because a namespace is new just once; a name already in
    // use would give an effect of 1 and not 2.
    int nNs = 0;

    struct Row
    {
        const char* name;
        std::function<void()> call;
        // Net change of the stack height over the call, counted from nBase.
        int effect;
    };
    const std::vector<Row> rows = {
        {"LuaGetNamespace globals", [&] { Kesh::LuaGetNamespace(L, nullptr); }, 1},
        {"LuaGetNamespace empty", [&] { Kesh::LuaGetNamespace(L, ""); }, 1},
        {"LuaGetNamespace existing", [&] { Kesh::LuaGetNamespace(L, "Tab"); }, 1},
        {"LuaGetNamespace non-table", [&] { Kesh::LuaGetNamespace(L, "Num"); }, 1},
        {"LuaGetNamespace new", [&] { Kesh::LuaGetNamespace(L, ("NewNs" + std::to_string(nNs++)).c_str()); }, 2},
        {"LuaRegisterFunctions existing", [&] { Kesh::LuaRegisterFunctions(L, "Tab", s_Funcs); }, 0},
        {"LuaRegisterFunctions new", [&] { Kesh::LuaRegisterFunctions(L, "RegNs", s_Funcs); }, 1},
        {"LuaSetIntConstant", [&] { Kesh::LuaSetIntConstant(L, "Tab", "k", 1); }, 0},
        {"LuaNewMetatable", [&] { Kesh::LuaNewMetatable(L, "Test.T", s_Funcs); }, 0},
        {"LuaNewUserData", [&] { Kesh::LuaNewUserData(L, 4, Kesh::g_nPointMetaRef); }, 1},
        {"LuaNewUserDataByName", [&] { Kesh::LuaNewUserDataByName(L, 4, "Kesh.Point"); }, 1},
        {"LuaTestUserData", [&] { Kesh::LuaTestUserData(L, 1, Kesh::g_nPointMetaRef); }, 0},
        {"LuaTestUserDataByName", [&] { Kesh::LuaTestUserDataByName(L, 1, "Kesh.Box"); }, 0},
        {"LuaPushGlobalField table", [&] { Kesh::LuaPushGlobalField(L, "Tab", "f"); }, 2},
        {"LuaPushGlobalField other", [&] { Kesh::LuaPushGlobalField(L, "Num", "f"); }, 1},
        {"readers", [&] {
             // Several of these reads meet the wrong type, such as text read as an integer. The
             // results are ignored: failed and successful reads alike have to leave the height
             // unchanged.
             Kesh::LuaGetInt(L, 2, n32);
             Kesh::LuaGetUInt16(L, 1, u16);
             Kesh::LuaGetInt8(L, n8);
             Kesh::LuaGetFloat(L, 3, f);
             Kesh::LuaGetBool(L, 3, b);
             Kesh::LuaGetString(L, 2, sz);
             Kesh::LuaGetStdString(L, 2, s);
             Kesh::LuaGetStrID(L, 2, id);
             Kesh::LuaGetPoint(L, 1, pt);
             Kesh::LuaGetQuaternion(L, q);
             Kesh::LuaGetFunction(L, 4, fn);
             Kesh::LuaGetFilterResult(L, 2, fr);
             Kesh::LuaGetTableRef(L, 3, tr);
             Kesh::LuaGetUInt64FromText(L, 2);
             LuaToIntegerOr(L, 2, 0);
         }, 0},
        {"LuaPushFunction global", [&] { Kesh::LuaPushFunction(L, nullptr, "Glob"); }, 2},
        {"LuaPushFunction table", [&] { Kesh::LuaPushFunction(L, "Tab", "f"); }, 3},
        {"LuaPushFunction nil table", [&] { Kesh::LuaPushFunction(L, "Missing", "f"); }, 3},
        {"LuaPushFunction other", [&] { Kesh::LuaPushFunction(L, "Num", "f"); }, 3},
        {"LuaPCall", [&] {
             // Pushes two values, the handler and the function. With the argument that makes
             // three; the call takes the function and its argument and leaves two results, so 3 -
             // 2 + 2 = 3. Glob returns one value, and the second is filled with nil.
             Kesh::LuaPushFunction(L, nullptr, "Glob");
             lua_pushinteger(L, 1);
             Kesh::LuaPCall(L, "Glob", 1, 2);
         }, 3}, // handler, two results
        {"calls", [&] {
             Kesh::CallLuaTableFunction(L, nullptr, "Glob");
             Kesh::LuaCallWithString(L, "Glob", "x");
             Kesh::LuaCallWithInt(nullptr, "Glob", 1);
             Kesh::LuaCallGetBool(L, "Glob", b);
         }, 0},
        {"reports", [&] {
             Kesh::LuaReportError(L, "f", "c", 1);
             Kesh::LuaReportMessage(L, "m", 1);
             Kesh::LuaGetCallStack(L, 0, true, "");
         }, 0},
    };
    for (const Row& r : rows)
    {
        // Drops what the row before left. Globals and registrations stay, so rows can still affect
        // each other through those.
        lua_settop(L, nBase);
        r.call();
        EXPECT_EQ(lua_gettop(L) - nBase, r.effect) << r.name;
    }

    struct PushRow
    {
        const char* name;
        // Returns what the push function reports, which is the number of values pushed. A C
        // function can hand that straight back to Lua as its result count.
        std::function<int()> push;
    };
    const std::vector<PushRow> pushes = {
        {"int8", [&] { return Kesh::LuaPush(L, int8_t(-1)); }},
        {"uint16", [&] { return Kesh::LuaPush(L, uint16_t(1)); }},
        {"int64", [&] { return Kesh::LuaPush(L, int64_t(1)); }},
        {"float", [&] { return Kesh::LuaPush(L, 1.5f); }},
        {"bool", [&] { return Kesh::LuaPush(L, true); }},
        {"text", [&] { return Kesh::LuaPush(L, "x"); }},
        {"null text", [&] { return Kesh::LuaPush(L, static_cast<const char*>(nullptr)); }},
        {"string", [&] { return Kesh::LuaPush(L, std::string("x")); }},
        {"thread", [&] { return Kesh::LuaPush(L, L); }},
        {"nil", [&] { return Kesh::LuaPushNil(L); }},
        {"light", [&] { return Kesh::LuaPushLight(L, &L); }},
        {"pointer", [&] { return Kesh::LuaPushPointerAsNumber(L, &L); }},
        {"index", [&] { return Kesh::LuaPushIndex(L, 2); }},
        {"string or false", [&] { return Kesh::LuaPushStringOrFalse(L, nullptr); }},
        {"uint64 text", [&] { return Kesh::LuaPushUInt64AsString(L, 1); }},
        {"point", [&] { return Kesh::LuaPushPoint(L, Tamb::Point(1, 2)); }},
        {"box", [&] { return Kesh::LuaPushBox(L, Tamb::Box()); }},
        {"quaternion", [&] { return Kesh::LuaPushQuaternion(L, Tamb::Quaternion()); }},
    };
    for (const PushRow& r : pushes)
    {
        lua_settop(L, nBase);
        // The reported count and the real growth are checked apart, since a mismatch would make a
        // binding return the wrong values. Null inputs push one value too.
        EXPECT_EQ(r.push(), 1) << r.name;
        EXPECT_EQ(lua_gettop(L) - nBase, 1) << r.name;
    }
    lua_settop(L, 0);
    TakeLuaErrors(); // the report rows
}

} // namespace
