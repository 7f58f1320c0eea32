// Argument readers and value pushers: which values each accepts and what it reads.
#include "luaStateFixture.h"

#include <cmath>
#include <limits>

#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaPStr.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaTables.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

// The list holds nothing but the null terminator that a luaL_Reg array must end with, so the
// metatables built from it get no functions through it.
const luaL_Reg s_EmptyArgsLib[] = {{nullptr, nullptr}};

// The fixture makes a metatable for each engine type and stores its reference in a Kesh global
// before a test pushes such a value. Table-driven cases go through Read, which takes Lua source to
// a stack slot, through one reader and back to text, so a single string comparison covers both the
// value and a refusal.
class LuaArgs : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::g_nPointMetaRef = Kesh::LuaNewMetatable(L, "Kesh.Point", s_EmptyArgsLib);
        Kesh::g_nBoxMetaRef = Kesh::LuaNewMetatable(L, "Kesh.Box", s_EmptyArgsLib);
        Kesh::g_nQuaternionMetaRef = Kesh::LuaNewMetatable(L, "Kesh.Quaternion", s_EmptyArgsLib);
    }
    // Pushes the value of a script expression.
    void Push(const char* szExpr)
    {
        // The chunk returns the expression and the call asks for one result, so a successful Push
        // adds exactly one slot, even for nil.
        std::string s = std::string("return ") + szExpr;
        // A failed ASSERT leaves only Push, not its caller. The test then goes on with Lua's error
        // message in the slot where the value should be.
        ASSERT_EQ(luaL_loadstring(L, s.c_str()), LUA_OK);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    }
    // Reads the expression with the reader; "fail" or the value read.
    template <class T, class Reader>
    std::string Read(const char* szExpr, Reader reader)
    {
        // With the stack cleared, the value lands in slot 1, the index handed to the reader. The
        // count of 1 expected afterwards shows that the reader neither pushes nor pops.
        lua_settop(L, 0);
        Push(szExpr);
        T v{};
        // Readers return null on success and a non-null text on failure, so a test for "no error"
        // is a test for null.
        const char* szErr = reader(L, 1, v);
        EXPECT_EQ(lua_gettop(L), 1) << szExpr;
        if (szErr)
        {
            EXPECT_STREQ(szErr, "") << szExpr;
            return "fail";
        }
        // Integers are printed through int64_t, so an unsigned 64-bit value above INT64_MAX shows
        // up negative.
        if constexpr (std::is_same_v<T, bool>)
            return v ? "true" : "false";
        else if constexpr (std::is_floating_point_v<T>)
            return std::to_string(v);
        else
            return std::to_string(int64_t(v));
    }
};

struct ReadCase
{
    const char* expr;
    const char* want;
};

TEST_F(LuaArgs, IntegerReadersFloorNumbersAndRefuseEverythingElse)
{
    // Numbers are floored towards minus infinity, then cut to 32 bits: -3.2 gives -4, 2^32 + 5
    // gives 5, and 2^31 wraps to -2147483648. NaN, infinity and 2^63, which is one past the int64
    // range, give 0 instead of failing. The last row yields 2^31 only if the global math is unset;
    // otherwise it would yield 1.
    const ReadCase ints[] = {
        {"3.7", "3"}, {"-3.2", "-4"}, {"-0.5", "-1"}, {"'5'", "fail"}, {"2^32 + 5", "5"}, {"nil", "fail"},
        {"true", "fail"}, {"{}", "fail"}, {"0.0/0", "0"}, {"1.0/0", "0"}, {"2.0^63", "0"}, {"-2^31", "-2147483648"},
        {"math and 1 or 2^31", "-2147483648"},
    };
    for (const ReadCase& c : ints)
        EXPECT_EQ(Read<int32_t>(c.expr, Kesh::LuaGetInt), c.want) << c.expr;

    // The narrow readers refuse what does not fit instead of wrapping, and they check after
    // flooring: 65535.9 becomes 65535 and passes, -0.1 becomes -1 and fails. NaN has already
    // turned into 0, so it passes.
    const ReadCase u16[] = {{"65535", "65535"}, {"65536", "fail"}, {"-1", "fail"}, {"0.0/0", "0"},
                            {"65535.9", "65535"}, {"-0.1", "fail"}, {"'1'", "fail"}};
    for (const ReadCase& c : u16)
        EXPECT_EQ(Read<uint16_t>(c.expr, Kesh::LuaGetUInt16), c.want) << c.expr;

    // The same order at the signed limits: 32767.5 floors into range, -32768.5 floors to -32769
    // and is refused.
    const ReadCase i16[] = {{"-32768", "-32768"}, {"32767.5", "32767"}, {"32768", "fail"}, {"-32768.5", "fail"}};
    for (const ReadCase& c : i16)
        EXPECT_EQ(Read<int16_t>(c.expr, Kesh::LuaGetInt16), c.want) << c.expr;

    const ReadCase u8[] = {{"255", "255"}, {"256", "fail"}, {"-1", "fail"}};
    for (const ReadCase& c : u8)
        EXPECT_EQ(Read<uint8_t>(c.expr, Kesh::LuaGetUInt8), c.want) << c.expr;

    // The int8 reader takes the stack top.
    const ReadCase i8[] = {{"-128", "-128"}, {"127", "127"}, {"128", "fail"}, {"'1'", "fail"}};
    for (const ReadCase& c : i8)
        EXPECT_EQ(Read<int8_t>(c.expr, [](lua_State* S, int, int8_t& v) { return Kesh::LuaGetInt8(S, v); }), c.want)
            << c.expr;

    // Unlike the 8 and 16 bit readers, the 32-bit unsigned one wraps a negative number: -1 becomes
    // 2^32 - 1.
    EXPECT_EQ(Read<uint32_t>("-1", Kesh::LuaGetUInt), "4294967295");
    // 2^40 is 1099511627776; the extra half floors one further down, and nothing is cut to 32
    // bits.
    EXPECT_EQ(Read<int64_t>("-2^40 - 0.5", Kesh::LuaGetInt64), "-1099511627777");
    EXPECT_EQ(Read<uint64_t>("-1", Kesh::LuaGetUInt64), std::to_string(int64_t(-1)));
}

TEST_F(LuaArgs, FloatAndBoolReaders)
{
    // The float reader floors as well, so a fraction never reaches the caller: 0.75 reads as 0 and
    // -0.5 as -1. The expected texts come from std::to_string because Read formats with it too.
    EXPECT_EQ(Read<float>("0.75", Kesh::LuaGetFloat), std::to_string(0.0f));
    EXPECT_EQ(Read<float>("2.7", Kesh::LuaGetFloat), std::to_string(2.0f));
    EXPECT_EQ(Read<float>("-0.5", Kesh::LuaGetFloat), std::to_string(-1.0f));
    EXPECT_EQ(Read<float>("'1'", Kesh::LuaGetFloat), "fail");

    // The reader wants a real boolean and does not apply Lua's truth rules, under which 0 would
    // count as true and nil as false.
    const ReadCase bools[] = {{"nil", "fail"}, {"false", "false"}, {"true", "true"}, {"0", "fail"}, {"'true'", "fail"}};
    for (const ReadCase& c : bools)
        EXPECT_EQ(Read<bool>(c.expr, Kesh::LuaGetBool), c.want) << c.expr;
}

TEST_F(LuaArgs, TextReadersTakeStringsAndPStrsButNotNumbers)
{
    // The doubled backslash leaves the escape to Lua, giving four bytes with a NUL in third place.
    // The pushes fix the slots used below: 1 string, 2 number, 3 and 4 pstrs, 5 table.
    Push("'ab\\0c'");
    Push("12");
    Kesh::LuaPushNewPStr(L, "pstr bytes", 4); // "pstr"
    Kesh::LuaPushNewPStr(L, "", 0);           // no buffer
    Push("{}");

    std::string_view sv;
    ASSERT_EQ(Kesh::LuaGetStringView(L, 1, sv), nullptr);
    // The length is spelled out because a view built from the bare literal would stop at the NUL
    // and hold two bytes.
    EXPECT_EQ(sv, std::string_view("ab\0c", 4));
    EXPECT_NE(Kesh::LuaGetStringView(L, 2, sv), nullptr);
    const char* sz = nullptr;
    EXPECT_NE(Kesh::LuaGetString(L, 2, sz), nullptr);
    // lua_tolstring rewrites a number slot as a string, which can upset a lua_next traversal over
    // that slot. The type check shows that the two refused reads left it alone.
    EXPECT_EQ(lua_type(L, 2), LUA_TNUMBER); // not converted in place
    ASSERT_EQ(Kesh::LuaGetString(L, 3, sz), nullptr);
    EXPECT_STREQ(sz, "pstr"); // ends at the pstr's length
    // The reader hands out the pstr's own buffer, not a copy, so the pointer depends on the value
    // in slot 3.
    EXPECT_EQ(sz, lua_topstr(L, 3)->m_pData);
    EXPECT_NE(Kesh::LuaGetString(L, 4, sz), nullptr); // a pstr without data
    EXPECT_NE(Kesh::LuaGetStringView(L, 4, sv), nullptr);
    std::string s;
    ASSERT_EQ(Kesh::LuaGetStdString(L, 3, s), nullptr);
    EXPECT_EQ(s, "pstr");
    StrID id;
    ASSERT_EQ(Kesh::LuaGetStrID(L, 1, id), nullptr);
    EXPECT_EQ(id, StrID("ab", 2)) << "interned up to the NUL of the C text";
    EXPECT_NE(Kesh::LuaGetStrID(L, 5, id), nullptr);
    size_t n = 0;
    // This one returns the text itself, so null means "no text" here, the reverse of the readers'
    // convention.
    EXPECT_EQ(Kesh::LuaToStringOrPStr(L, 2, n), nullptr);
    EXPECT_EQ(lua_gettop(L), 5);
}

TEST_F(LuaArgs, EngineTypesAreTestedByTheirMetatable)
{
    // Slots from here on: 1 point, 2 box, 3 quaternion, 4 bare userdata, 5 light userdata.
    Kesh::LuaPushPoint(L, Tamb::Point(1, -2, 3));
    Kesh::LuaPushBox(L, Tamb::Box(Tamb::Point(1, 2), Tamb::Point(3, 4)));
    Kesh::LuaPushQuaternion(L, Tamb::Quaternion{0.5f, 1, 2, 3});
    lua_newuserdata(L, 12); // no metatable
    lua_pushlightuserdata(L, nullptr);

    Tamb::Point pt;
    ASSERT_EQ(Kesh::LuaGetPoint(L, 1, pt), nullptr);
    EXPECT_EQ(pt, Tamb::Point(1, -2, 3));
    Tamb::Point* pPt = nullptr;
    // With five values on the stack, -5 is slot 1. The address points into the userdata itself, so
    // the write below changes what the next LuaGetPoint reads from 1 to 10.
    ASSERT_EQ(Kesh::LuaGetPointAddress(L, -5, pPt), nullptr);
    pPt->x = 10; // in place
    Kesh::LuaGetPoint(L, 1, pt);
    EXPECT_EQ(pt.x, 10);
    EXPECT_NE(Kesh::LuaGetPoint(L, 2, pt), nullptr);
    EXPECT_NE(Kesh::LuaGetPoint(L, 4, pt), nullptr);
    Tamb::Box box;
    ASSERT_EQ(Kesh::LuaGetBox(L, 2, box), nullptr);
    EXPECT_EQ(box, Tamb::Box(Tamb::Point(1, 2), Tamb::Point(3, 4)));
    Tamb::Quaternion q;
    EXPECT_NE(Kesh::LuaGetQuaternion(L, q), nullptr); // argument 2 is the box
    // The quaternion reader takes no index, so the value has to be moved to it. lua_replace pops
    // the copy it stores, which keeps the stack at five values.
    lua_pushvalue(L, 3);
    lua_replace(L, 2);
    ASSERT_EQ(Kesh::LuaGetQuaternion(L, q), nullptr);
    EXPECT_EQ(q, (Tamb::Quaternion{0.5f, 1, 2, 3}));

    void* p = nullptr;
    // A full userdata is enough here, with or without a metatable; a light userdata and a number
    // are refused.
    EXPECT_EQ(Kesh::LuaGetUserDataAddress(L, 4, p), nullptr);
    EXPECT_NE(Kesh::LuaGetUserDataAddress(L, 5, p), nullptr);
    lua_pushinteger(L, 1);
    EXPECT_NE(Kesh::LuaGetUserDataAddress(L, 6, p), nullptr);
}

TEST_F(LuaArgs, StatesAndSpotsByNumberOrName)
{
    Run("EntityStates = {idle = 0, walk = 3.5, bad = 'x'} EntitySpots = {Origin = 0, Hand = 7}");
    int32_t n = 99;
    // A number is floored and used directly, while a string is looked up in EntityStates: 'walk'
    // finds 3.5 and gives 3. A missing name and an entry that is no number both fail.
    const ReadCase states[] = {{"2.9", "2"}, {"'walk'", "3"}, {"'idle'", "0"}, {"'bad'", "fail"},
                               {"'none'", "fail"}, {"true", "fail"}};
    for (const ReadCase& c : states)
        EXPECT_EQ(Read<int32_t>(c.expr, Kesh::LuaGetState), c.want) << c.expr;

    lua_settop(L, 0);
    lua_pushnil(L);
    Push("'none'");
    // No index is passed: argument 2 is read. An unknown name gives -1 instead of an error, and n
    // held 99 before, so the -1 was really written. A boolean in the same slot still fails.
    ASSERT_EQ(Kesh::LuaGetStateOrDefault(L, n), nullptr);
    EXPECT_EQ(n, -1);
    lua_pushboolean(L, 1);
    lua_replace(L, 2);
    EXPECT_NE(Kesh::LuaGetStateOrDefault(L, n), nullptr);

    Kesh::LuaSpot spot;
    lua_settop(L, 0);
    Push("'Hand'");
    Push("'Foot'");
    Push("{}");
    ASSERT_EQ(Kesh::LuaGetSpot(L, 1, spot), nullptr);
    EXPECT_TRUE(spot.m_bFound);
    EXPECT_EQ(spot.m_nSpot, 7);
    // The spot still says found from the read before, so this also shows that a failed lookup
    // clears the flag.
    EXPECT_NE(Kesh::LuaGetSpot(L, 2, spot), nullptr);
    EXPECT_FALSE(spot.m_bFound);
    // The caller sets this before the read. A missing name then counts as success, so m_bFound is
    // the only sign that there is no spot.
    spot.m_bOptional = true;
    EXPECT_EQ(Kesh::LuaGetSpot(L, 2, spot), nullptr);
    EXPECT_FALSE(spot.m_bFound);
    EXPECT_NE(Kesh::LuaGetSpot(L, 3, spot), nullptr); // other types fail even when optional
    EXPECT_EQ(lua_gettop(L), 3);

    // The lookup indexes the global table: a missing one raises the VM's error.
    Run("EntityStates = nil");
    lua_settop(L, 0);
    // The name is not bound yet, which accounts for this error. Once the function is registered,
    // an error from the same call has to come from within it.
    EXPECT_EQ(Run("return GetStateOf('walk')"), "ERR: test:1: attempt to call a nil value (global 'GetStateOf')");
    // The reader raises a Lua error here, so it must run inside a protected call. Called straight
    // from the test, it would end in Lua's panic handler and abort the process.
    lua_register(L, "GetStateOf", [](lua_State* S) {
        int32_t v;
        Kesh::LuaGetState(S, 1, v);
        return 0;
    });
    EXPECT_NE(Run("GetStateOf('walk')").find("ERR:"), std::string::npos);
    TakeLuaErrors();
}

TEST_F(LuaArgs, FunctionsFiltersTablesAndTextNumbers)
{
    lua_pushinteger(L, 0);
    Push("print");
    Push("1");
    Push("2");
    Kesh::LuaFunction fn;
    // Index -3 of four values is stored as absolute slot 2, and m_nTop keeps the stack height, so
    // the values after the function are slots 3 to 4.
    ASSERT_EQ(Kesh::LuaGetFunction(L, -3, fn), nullptr);
    EXPECT_EQ(fn.L, L);
    EXPECT_EQ(fn.m_nFunction, 2);
    EXPECT_EQ(fn.m_nTop, 4);
    EXPECT_NE(Kesh::LuaGetFunction(L, 1, fn), nullptr);

    struct FilterCase
    {
        const char* expr;
        const char* match;
        bool truthy;
        bool matches;
    };
    // Truthiness follows Lua, so 0 is true. A match needs a string equal to the whole word: the
    // number 0 does not match "0", 'brea' does not match "break", and a null word matches nothing.
    const FilterCase filters[] = {{"nil", "break", false, false}, {"false", nullptr, false, false},
                                  {"0", "0", true, false},        {"'break'", "break", true, true},
                                  {"'break'", nullptr, true, false}, {"'brea'", "break", true, false}};
    for (const FilterCase& c : filters)
    {
        Push(c.expr);
        Kesh::LuaFilterResult r;
        r.m_szMatch = c.match;
        EXPECT_EQ(Kesh::LuaGetFilterResult(L, -1, r), nullptr);
        EXPECT_EQ(r.m_bTruthy, c.truthy) << c.expr;
        EXPECT_EQ(r.m_bMatches, c.matches) << c.expr;
        lua_pop(L, 1);
    }

    Push("{}");
    Kesh::LuaTableRef t;
    ASSERT_EQ(Kesh::LuaGetTableRef(L, -1, t), nullptr);
    // The relative index is turned into an absolute one, so the reference still names the table
    // after more values are pushed.
    EXPECT_EQ(t.m_nIndex, lua_gettop(L));
    EXPECT_NE(Kesh::LuaGetTableRef(L, 1, t), nullptr);

    // Leading blanks are skipped and reading stops at the first character that is no digit; too
    // large a number sticks at UINT64_MAX. Text without digits, booleans and nil all give 0, so a
    // result of 0 does not reveal a failure.
    const struct
    {
        const char* expr;
        uint64_t want;
    } texts[] = {{"'18446744073709551615'", UINT64_MAX}, {"'  42abc'", 42}, {"'99999999999999999999999'", UINT64_MAX},
                 {"'x'", 0}, {"7.9", 7}, {"true", 0}, {"nil", 0}};
    for (const auto& c : texts)
    {
        Push(c.expr);
        EXPECT_EQ(Kesh::LuaGetUInt64FromText(L, -1), c.want) << c.expr;
        lua_pop(L, 1);
    }
    Push("3.5");
    Push("'3'");
    // The number 3.5 floors to 3. The string '3' gets the fallback 9, although Lua itself would
    // convert it.
    EXPECT_EQ(LuaToIntegerOr(L, -2, 9), 3);
    EXPECT_EQ(LuaToIntegerOr(L, -1, 9), 9);
}

TEST_F(LuaArgs, PushersConvertAsDocumented)
{
    lua_settop(L, 0);
    // Floats are pushed as integers cut towards zero, so -1.9 becomes -1. NaN and values too large
    // for an integer, such as 1e30, become 0.
    Kesh::LuaPush(L, -1.9f);
    Kesh::LuaPush(L, 1.9f);
    Kesh::LuaPush(L, std::numeric_limits<float>::quiet_NaN());
    Kesh::LuaPush(L, 1e30f);
    Kesh::LuaPush(L, uint32_t(4294967295u));
    Kesh::LuaPush(L, int8_t(-128));
    // Lua integers are signed 64-bit, so UINT64_MAX pushed as one would read as -1; the decimal
    // text keeps its value.
    Kesh::LuaPushUInt64AsString(L, UINT64_MAX);
    Kesh::LuaPushStringOrFalse(L, nullptr);
    Kesh::LuaPush(L, static_cast<const char*>(nullptr));
    Kesh::LuaPush(L, std::string("a\0b", 3));
    // lua_setglobal pops the top, so the names run in the reverse order of the pushes. A new push
    // at the end needs its name first in this list.
    lua_setglobal(L, "s");
    lua_setglobal(L, "n");
    lua_setglobal(L, "f");
    lua_setglobal(L, "u64");
    lua_setglobal(L, "i8");
    lua_setglobal(L, "u32");
    lua_setglobal(L, "big");
    lua_setglobal(L, "nan");
    lua_setglobal(L, "pos");
    lua_setglobal(L, "neg");
    EXPECT_EQ(Run("return neg, pos, nan, big, u32, i8, u64, f, n, #s, math_type"),
              "-1,1,0,0,4294967295,-128,18446744073709551615,false,nil,3,nil");
    // A reader floors where the pusher truncates.
    lua_pushnumber(L, -1.9);
    int32_t n;
    Kesh::LuaGetInt(L, -1, n);
    EXPECT_EQ(n, -2);
    lua_pop(L, 1);

    lua_State* pThread = lua_newthread(L);
    Kesh::LuaPush(L, pThread);
    // Pushing the state of an existing thread gives that same thread object, not a new one.
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_settop(L, 0);
}

} // namespace
