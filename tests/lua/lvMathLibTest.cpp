// The math library: integer/float results, the floor conversion of integer arguments, argument
// errors, and the per-state random generator.
#include "lvLibTest.h"

#include <string>

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own state and an
// unseeded generator; seeds and globals set by one test do not reach the next.
class LuaMathLib : public lvLibTest {
protected:
    // The base SetUp has to come first, since it creates the state that Open registers the library
    // in.
    void SetUp() override {
        lvLibTest::SetUp();
        Open("math", luaopen_math);
    }
};

using Case = lvCase;

TEST_F(LuaMathLib, RoundingKeepsIntegersAndConvertsIntegralFloats) {
    // Results are compared as text, so a missing ".0" shows an integer: ceil(-0.5) gives "0", not
    // "-0.0". The absolute value of mininteger wraps to itself, because 2^63 does not fit. fmod
    // takes the sign of the dividend: -7 - 3 * -2 = -1, where a floor modulo would give 2.
    const Case cases[] = {
        {"return math.floor(3.7), math.floor(-0.5), math.floor(5), math.floor('3.7')", "3,-1,5,3"},
        {"return math.type(math.floor(3.7)), math.type(math.ceil(3.2)), math.type(math.floor(7))",
         "integer,integer,integer"},
        {"return math.ceil(3.2), math.ceil(-0.5), math.ceil(-3)", "4,0,-3"},
        // beyond 64 bits the result stays a float
        {"return math.floor(2.0^70), math.ceil(-2.0^70)", "1.1805916207174e+21,-1.1805916207174e+21"},
        {"return math.floor(math.huge), math.ceil(-math.huge)", "inf,-inf"},
        {"return math.floor(math.maxinteger), math.ceil(math.mininteger)",
         "9223372036854775807,-9223372036854775808"},
        {"return math.abs(-3), math.abs(-2.5), math.abs(math.mininteger), math.type(math.abs(-3))",
         "3,2.5,-9223372036854775808,integer"},
        {"return math.modf(3)", "3,0.0"},
        {"return math.modf(-3.5)", "-3,-0.5"},
        {"return math.modf(math.huge)", "inf,0.0"},
        {"return math.modf(2.0^70)", "1.1805916207174e+21,0.0"},
        {"return math.fmod(-7, 3), math.fmod(7, -3), math.fmod(-7.5, 2), math.type(math.fmod(7, 3))",
         "-1,1,-1.5,integer"},
        {"return math.fmod(math.mininteger, -1), math.fmod(5, -1)", "0,0"},
        {"return math.fmod(7, 0)", "ERR: test:1: bad argument #2 to 'fmod' (zero)"},
        {"return math.fmod(7, 0.5), math.fmod(7.25, 2)", "0.0,1.25"},
    };
    RunCases(cases);
}

TEST_F(LuaMathLib, IntegerConversionUsesTheFloorRule) {
    // ult compares as unsigned after flooring: -1 counts as 2^64 - 1, so 1 is below it; 2.9
    // becomes 2, below 3; 3.5 becomes 3, which is not. A value with no integer form makes
    // tointeger return nil but makes ult raise. An explicit nil is a value for math.type, so only
    // the call without arguments is an error.
    const Case cases[] = {
        {"return math.tointeger(3), math.tointeger(3.7), math.tointeger(-0.5), math.tointeger('8')",
         "3,3,-1,8"},
        {"return math.tointeger(2.0^63), math.tointeger(math.huge), math.tointeger(0.0/0.0)", "nil,nil,nil"},
        {"return math.tointeger('abc'), math.tointeger({})", "nil,nil"},
        {"return math.tointeger()", "ERR: test:1: bad argument #1 to 'tointeger' (value expected)"},
        {"return math.ult(1, -1), math.ult(-1, 1), math.ult(2.9, 3), math.ult(3.5, 3)", "true,false,true,false"},
        {"return math.ult(1, 2^63.0)", "ERR: test:1: bad argument #2 to 'ult' (number has no integer representation)"},
        {"return math.type(1), math.type(1.0), math.type('1'), math.type(nil)", "integer,float,nil,nil"},
        {"return math.type()", "ERR: test:1: bad argument #1 to 'type' (value expected)"},
    };
    RunCases(cases);
}

TEST_F(LuaMathLib, MaxAndMinCompareExactlyAndKeepTheWinner) {
    // On a tie the earlier argument stays, with its type: max(1, 2.0, 2) is 2.0 and min(4, 4.0) is
    // 4. In the 2^53 row the min half is the sharp one: if the integer were rounded to a float,
    // both would tie and min would return the integer instead of the float. Strings compare with
    // strings, but mixing them with numbers raises.
    const Case cases[] = {
        {"return math.max(1, 2.0, 2), math.min(3, 1.5, 1), math.max(-1), math.min(4, 4.0)", "2.0,1,-1,4"},
        // 2^53 + 1 has no float of its own: the exact comparison still tells them apart
        {"return math.max(9007199254740993, 2.0^53), math.min(9007199254740993, 2.0^53)",
         "9007199254740993,9.007199254741e+15"},
        {"return math.max('b', 'a', 'c'), math.min('b', 'a')", "c,a"},
        {"return math.max()", "ERR: test:1: bad argument #1 to 'max' (value expected)"},
        {"return math.min()", "ERR: test:1: bad argument #1 to 'min' (value expected)"},
        {"return math.max(1, 'a')", "ERR: attempt to compare number with string"},
    };
    RunCases(cases);
}

TEST_F(LuaMathLib, FloatFunctionsAndFields) {
    // Printed floats show 14 significant digits, so the text hides smaller differences; the rows
    // about pi therefore compare with == inside the script. In the last row 2 ^ (10 - 3 + 4) is
    // the integer power 2^11 = 2048, and 1000 / 10 is already the integer 100.
    const Case cases[] = {
        {"return math.sqrt(16), math.sqrt(2), math.sqrt('2.25')", "4.0,1.4142135623731,1.5"},
        {"return math.exp(0), math.log(1), math.log(8, 2), math.log(100, 10), math.log(27, 3)",
         "1.0,0.0,3.0,2.0,3.0"},
        {"return math.sin(0), math.cos(0), math.tan(0), math.asin(1) * 2 == math.pi, math.acos(1)",
         "0.0,1.0,0.0,true,0.0"},
        {"return math.atan(1, 1) * 4 == math.pi, math.atan(0, -1) == math.pi, math.atan(1) * 4 == math.pi",
         "true,true,true"},
        {"return math.deg(math.pi), math.rad(180) == math.pi, math.type(math.deg(1))", "180.0,true,float"},
        {"return math.pi, math.huge, -math.huge, math.type(math.huge)", "3.1415926535898,inf,-inf,float"},
        {"return math.maxinteger, math.mininteger, math.maxinteger + 1 == math.mininteger",
         "9223372036854775807,-9223372036854775808,true"},
        {"return math.sqrt()", "ERR: test:1: bad argument #1 to 'sqrt' (number expected, got no value)"},
        {"return math.floor('x')", "ERR: test:1: bad argument #1 to 'floor' (number expected, got string)"},
        {"return math.abs({})", "ERR: test:1: bad argument #1 to 'abs' (number expected, got table)"},
        // what the benchmark workloads rely on, with integer `/` and `^` of this dialect
        {"local N = 1000 return math.floor(N / 10), math.max(6, 3), math.floor(2 ^ (10 - 3 + 4)), "
         "math.sqrt(2.25), math.pi * 4 * math.pi > 39",
         "100,6,2048,1.5,true"},
    };
    RunCases(cases);
}

// The result is the number of bad draws, then the number of distinct values of b. The interval -3
// to 3 holds 7 values, and with 2000 draws the chance of missing one is negligible, hence "0,7".
// The bound 3.9 is floored, so c must stay within 1 to 3.
TEST_F(LuaMathLib, RandomStaysInItsIntervalAndCoversIt) {
    // Every draw in range and every value of a small interval seen.
    EXPECT_EQ(Run(R"(
        local seen, bad = {}, 0
        for i = 1, 2000 do
            local a, b, c, f = math.random(6), math.random(-3, 3), math.random(3.9), math.random()
            if a < 1 or a > 6 or b < -3 or b > 3 or c < 1 or c > 3 then bad = bad + 1 end
            if math.type(a) ~= 'integer' or math.type(f) ~= 'float' or f < 0 or f >= 1 then bad = bad + 1 end
            seen[b] = true
        end
        local n = 0
        for k in pairs(seen) do n = n + 1 end
        return bad, n
    )"),
              "0,7");
    // One argument means the interval from 1 up to it, so random(0) is empty and random(1) can
    // only give 1. The widest accepted rows span 2^63 values, where high minus low is exactly
    // maxinteger; from mininteger to maxinteger the difference no longer fits a signed integer,
    // and the call raises.
    const Case cases[] = {
        {"return math.random(5, 5), math.random(1)", "5,1"},
        {"local x = math.random(math.mininteger, -1) return x < 0", "true"},
        {"local x = math.random(0, math.maxinteger) return x >= 0", "true"},
        {"return math.random(0)", "ERR: test:1: bad argument #1 to 'random' (interval is empty)"},
        {"return math.random(2, 1)", "ERR: test:1: bad argument #1 to 'random' (interval is empty)"},
        {"return math.random(math.mininteger, math.maxinteger)",
         "ERR: test:1: bad argument #1 to 'random' (interval too large)"},
        {"return math.random(1, 2, 3)", "ERR: test:1: wrong number of arguments"},
        {"return math.random('x')", "ERR: test:1: bad argument #1 to 'random' (number expected, got string)"},
    };
    RunCases(cases);
}

TEST_F(LuaMathLib, SeedsRepeatTheirSequence) {
    // The space after each number keeps different sequences apart: without it, 1 then 23 would
    // read the same as 12 then 3. The chunk calls the global table_join, so that must be defined
    // first in any state that runs it.
    const char* draw = "local t = {} for i = 1, 8 do t[i] = math.random(1000000) end "
                       "return table_join(t)";
    // a tiny join so the test needs no table library
    ASSERT_EQ(Run("function table_join(t) local s = '' for i = 1, #t do s = s .. t[i] .. ' ' end return s end "
                  "return 1"),
              "1");
    // Seed and draw are separate chunks on the same state, so the seed must outlast the chunk that
    // set it. Reseeding before each draw puts the sequence back at its start.
    Run("math.randomseed(42)");
    std::string a = Run(draw);
    Run("math.randomseed(42)");
    EXPECT_EQ(Run(draw), a);
    Run("math.randomseed(42.7)");   // floored to 42
    EXPECT_EQ(Run(draw), a);
    Run("math.randomseed(43)");
    EXPECT_NE(Run(draw), a);
    // NaN and infinity have no integer form, yet seeding with them must not raise. The row leaves
    // the resulting sequence open and checks only that a draw still works.
    EXPECT_EQ(Run("math.randomseed(0.0/0.0) math.randomseed(math.huge) return math.random(3) <= 3"), "true");
    EXPECT_EQ(Run("math.randomseed()"),
              "ERR: test:1: bad argument #1 to 'randomseed' (number expected, got no value)");

    // Each state has its own generator, starting from the same fixed seed: draws in one state
    // do not move another's sequence.
    auto fresh = [&](lvTestAlloc* a) {
        // The caller closes the returned state, and the allocator passed in must outlive it, as
        // its live count is read after the close.
        lua_State* S = lvTestOpen(a);
        luaL_requiref(S, "math", luaopen_math, 1);
        lua_pop(S, 1);
        // Globals belong to one state, so the join function defined in L has to be defined again
        // here.
        lvTestRun(S, "function table_join(t) local s = '' for i = 1, #t do s = s .. t[i] .. ' ' end return s end");
        return S;
    };
    lvTestAlloc a2, a3;
    lua_State* L2 = fresh(&a2);
    std::string alone = lvTestRun(L2, draw);
    lua_close(L2);
    lua_State* L3 = fresh(&a3);
    // This runs between opening L3 and drawing from it. A generator shared by the states would
    // have been reseeded and moved on by 100 draws, and L3 would no longer match the sequence that
    // L2 gave.
    Run("math.randomseed(7) for i = 1, 100 do math.random() end");
    EXPECT_EQ(lvTestRun(L3, draw), alone);
    lua_close(L3);
    EXPECT_EQ(a2.live, 0u);
    EXPECT_EQ(a3.live, 0u);
}

}  // namespace
