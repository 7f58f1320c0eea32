// Numerals, number printing and the dialect's arithmetic rules.
#include "lvNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr lua_Integer kMin = std::numeric_limits<lua_Integer>::min();
constexpr lua_Integer kMax = std::numeric_limits<lua_Integer>::max();

// The flags decide which fields count: i is compared only when isInt is set, n only when it is
// not, and neither when ok is false. The unused ones are filled with 0.
struct NumeralCase {
    const char* text;
    bool ok;
    bool isInt;
    lua_Integer i;
    double n;
};

TEST(LuaNumber, ReadsNumerals) {
    // A point or an exponent makes a numeral a float even when its value is whole, as in "3." and
    // "1e2". In hex the p exponent is a power of two: 0xA.8p1 is 10.5 * 2 = 21. Spaces may
    // surround a numeral but not split the sign from the digits.
    const NumeralCase cases[] = {
        {"0", true, true, 0, 0},
        {"9223372036854775807", true, true, kMax, 0},
        {"9223372036854775808", true, true, kMin, 0},      // decimal wraps, no float
        {"18446744073709551617", true, true, 1, 0},        // 2^64 + 1 wraps to 1
        {"-9223372036854775808", true, true, kMin, 0},
        {"0x10", true, true, 16, 0},
        {"0xffffffffffffffff", true, true, -1, 0},
        {"0x1ffffffffffffffff", true, true, -1, 0},        // hex wraps too
        {"  42  ", true, true, 42, 0},
        {"\t-7\n", true, true, -7, 0},
        {"+5", true, true, 5, 0},
        {"1.5", true, false, 0, 1.5},
        {".5", true, false, 0, 0.5},
        {"3.", true, false, 0, 3.0},
        {"1e2", true, false, 0, 100.0},
        {"1E-2", true, false, 0, 0.01},
        {"0x1p4", true, false, 0, 16.0},
        {"0x.8", true, false, 0, 0.5},
        {"0xA.8p1", true, false, 0, 21.0},
        {"-0x1P-1", true, false, 0, -0.5},
        {"10a", false, false, 0, 0},
        {"1e", false, false, 0, 0},
        {" ", false, false, 0, 0},
        {"", false, false, 0, 0},
        {"inf", false, false, 0, 0},
        {"nan", false, false, 0, 0},
        {"0x1p4n", false, false, 0, 0},
        {"0x", false, false, 0, 0},
        {"0x1p", false, false, 0, 0},
        {"1..2", false, false, 0, 0},
        {"- 1", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        lvNumeral v;
        // The return value is 0 on failure, otherwise the length read including the terminating
        // zero: "  42  " has 6 characters and gives 7. Trailing spaces must therefore be consumed
        // too.
        size_t n = lua_num_str2num(c.text, &v);
        if (!c.ok) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        ASSERT_EQ(n, std::strlen(c.text) + 1);
        EXPECT_EQ(v.isInt, c.isInt);
        if (c.isInt)
            EXPECT_EQ(v.i, c.i);
        else
            EXPECT_DOUBLE_EQ(v.n, c.n);
    }
}

TEST(LuaNumber, HexFloatKeepsThirtySignificantDigits) {
    // 40 hex digits: the digits past 30 only raise the exponent.
    lvNumeral v;
    // The numeral is 16^39 = 2^156, a multiple of 2^64, so nothing is left after wrapping.
    ASSERT_NE(lua_num_str2num("0x1000000000000000000000000000000000000000", &v), 0u);
    // Too large for an integer? No: hex integers wrap, so this is the integer 0.
    EXPECT_TRUE(v.isInt);
    EXPECT_EQ(v.i, 0);
    // The added ".0" makes the same digits a float. The first 30 digits give 16^29 = 2^116, and
    // the ten after them add 4 each to the exponent, 40 in all, which makes 2^156.
    ASSERT_NE(lua_num_str2num("0x1000000000000000000000000000000000000000.0", &v), 0u);
    EXPECT_FALSE(v.isInt);
    EXPECT_DOUBLE_EQ(v.n, std::ldexp(1.0, 156));
}

TEST(LuaNumber, PrintsNumbers) {
    struct Case {
        lvNumeral v;
        const char* text;
    } cases[] = {
        {lvNumeral::Int(0), "0"},
        {lvNumeral::Int(kMin), "-9223372036854775808"},
        {lvNumeral::Flt(3.0), "3.0"},
        {lvNumeral::Flt(-0.0), "-0.0"},
        {lvNumeral::Flt(1e100), "1e+100"},
        {lvNumeral::Flt(1e15), "1e+15"},
        {lvNumeral::Flt(0.1), "0.1"},
        {lvNumeral::Flt(9007199254740992.0), "9.007199254741e+15"},
        {lvNumeral::Flt(123456789012.0), "123456789012.0"},
    };
    // The expected texts carry at most 14 significant digits: 2^53 is rounded to
    // 9.007199254741e+15, while the 12 digits of 123456789012 fit without an exponent and get
    // ".0", which marks them as a float. The string is built from the returned length, not from a
    // terminator.
    for (const auto& c : cases) {
        char buf[LV_MAXNUMBER2STR];
        size_t n = lua_num_tostr(buf, c.v);
        EXPECT_EQ(std::string(buf, n), c.text);
    }
}

TEST(LuaNumber, IntegersPrintAsPercentLldWrites) {
    std::vector<lua_Integer> values = {0, 1, -1, 9, 10, -10, 99, 100, INT64_MAX, INT64_MIN, INT64_MIN + 1, INT64_MAX - 1};
    // Values next to a power of ten are where the digit count changes, such as 999, 1000 and 1001.
    // The last power pushed is 10^17, and the final step leaves p at 10^18, which still fits; two
    // more rounds would overflow at 10^19.
    for (lua_Integer p = 1, k = 0; k < 18; ++k, p *= 10) {
        values.push_back(p - 1);
        values.push_back(p);
        values.push_back(p + 1);
        values.push_back(-p);
    }
    // A fixed start value makes the xorshift sequence the same on every run. It must not be zero,
    // since shifts and xors of zero stay zero.
    uint64_t x = 88172645463325252ull;
    for (int k = 0; k < 1000; ++k) {
        x ^= x << 13; x ^= x >> 7; x ^= x << 17;
        // The growing shift varies the length of the numbers: a shift of 0 keeps all 64 bits, and
        // one of 63 leaves a single bit.
        values.push_back(static_cast<lua_Integer>(x >> (k % 64)));
        values.push_back(-static_cast<lua_Integer>(x >> (k % 60)));
    }
    for (lua_Integer v : values) {
        char want[64], got[LV_MAXNUMBER2STR];
        const int n = std::snprintf(want, sizeof want, "%lld", static_cast<long long>(v));
        // snprintf returns the length without the terminating zero, and lua_num_int2str must do
        // the same. The string comparison below also needs it to have written that zero.
        ASSERT_EQ(lua_num_int2str(got, v), size_t(n)) << want;
        EXPECT_STREQ(got, want);
    }
}

TEST(LuaNumber, FloatToIntegerModes) {
    struct Case {
        double f;
        int mode;
        bool ok;
        lua_Integer r;
    } cases[] = {
        {3.7, LV_F2I_FLOOR, true, 3},
        {-0.5, LV_F2I_FLOOR, true, -1},
        {-3.5, LV_F2I_FLOOR, true, -4},
        {3.7, LV_F2I_EXACT, false, 0},
        {3.0, LV_F2I_EXACT, true, 3},
        {3.2, LV_F2I_CEIL, true, 4},
        {-3.2, LV_F2I_CEIL, true, -3},
        {0x1p63, LV_F2I_FLOOR, false, 0},
        {-0x1p63, LV_F2I_FLOOR, true, kMin},
        {1e100, LV_F2I_FLOOR, false, 0},
        {NAN, LV_F2I_FLOOR, false, 0},
        {INFINITY, LV_F2I_FLOOR, false, 0},
        {-INFINITY, LV_F2I_CEIL, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.f << " mode " << c.mode);
        // On failure only the return value is checked, so the content of r is left open in that
        // case.
        lua_Integer r = 12345;
        EXPECT_EQ(lua_num_flttointeger(c.f, &r, c.mode), c.ok);
        if (c.ok) {
            EXPECT_EQ(r, c.r);
        }
    }
}

// Rows for the unary operators pass integer 0 as b. Where ok is false, r is a filler that is not
// compared.
struct ArithCase {
    int op;
    lvNumeral a, b;
    bool ok;
    lvNumeral r;
};

lvNumeral I(lua_Integer v) { return lvNumeral::Int(v); }
lvNumeral F(double v) { return lvNumeral::Flt(v); }

TEST(LuaNumber, ArithmeticFollowsTheDialect) {
    // Modulo follows the floored quotient: for 7 and -3 that is -3, so 7 - 9 = -2. Integer powers
    // wrap modulo 2^64, so 10^19 becomes -8446744073709551616, and an exponent of -1 gives 1 for
    // base 3. A negative shift count shifts the other way: 1 shifted left by -1 is 0.
    const ArithCase cases[] = {
        {LV_OPDIV, I(7), I(2), true, I(3)},         // integer / stays integer
        {LV_OPDIV, I(-7), I(2), true, I(-4)},       // floor, not truncation
        {LV_OPDIV, I(7), I(-1), true, I(-7)},
        {LV_OPDIV, I(kMin), I(-1), true, I(kMin)},  // wraps
        {LV_OPDIV, F(7.0), I(2), true, F(3.5)},
        {LV_OPDIV, I(7), I(0), false, I(0)},        // raises at run time
        {LV_OPIDIV, F(7.0), F(2.0), true, F(3.0)},
        {LV_OPPOW, I(2), I(10), true, I(1024)},
        {LV_OPPOW, I(2), I(63), true, I(kMin)},
        {LV_OPPOW, I(2), I(64), true, I(0)},
        {LV_OPPOW, I(3), I(0), true, I(1)},
        {LV_OPPOW, I(3), I(-1), true, I(1)},
        {LV_OPPOW, I(0), I(0), true, I(1)},
        {LV_OPPOW, I(10), I(19), true, I(lua_Integer(10000000000000000000ull))},  // wraps
        {LV_OPPOW, I(-3), I(3), true, I(-27)},
        {LV_OPPOW, F(2.0), I(2), true, F(4.0)},
        {LV_OPMOD, I(7), I(-3), true, I(-2)},
        {LV_OPMOD, I(-7), I(3), true, I(2)},
        {LV_OPMOD, I(kMin), I(-1), true, I(0)},
        {LV_OPMOD, F(5.5), I(-2), true, F(-0.5)},
        {LV_OPMOD, F(-6.0), F(3.0), true, F(-0.0)},  // zero stays zero
        {LV_OPMOD, I(5), I(0), false, I(0)},
        {LV_OPBOR, F(3.7), I(0), true, I(3)},       // floor conversion
        {LV_OPBOR, F(-3.5), I(0), true, I(-4)},
        {LV_OPBAND, F(-3.5), I(-1), true, I(-4)},
        {LV_OPBOR, I(5), F(0.5), true, I(5)},
        {LV_OPBOR, F(1e100), I(0), false, I(0)},
        {LV_OPSHL, I(1), I(64), true, I(0)},
        {LV_OPSHL, I(1), I(-1), true, I(0)},
        {LV_OPSHL, I(1), I(63), true, I(kMin)},
        {LV_OPSHR, I(-1), I(1), true, I(kMax)},      // logical shift
        {LV_OPSHR, I(-1), I(-64), true, I(0)},
        {LV_OPADD, I(kMax), I(1), true, I(kMin)},    // wraps
        {LV_OPMUL, I(kMax), I(2), true, I(-2)},
        {LV_OPUNM, I(kMin), I(0), true, I(kMin)},
        {LV_OPBNOT, F(2.5), I(0), true, I(-3)},
    };
    for (const auto& c : cases) {
        // Integers are shown as doubles here, so values near the limits appear rounded in the
        // trace; the checks below use the exact fields.
        SCOPED_TRACE(testing::Message() << "op " << c.op << " a=" << (c.a.isInt ? double(c.a.i) : c.a.n)
                                        << " b=" << (c.b.isInt ? double(c.b.i) : c.b.n));
        lvNumeral r;
        bool ok = lua_num_arith(c.op, c.a, c.b, &r);
        ASSERT_EQ(ok, c.ok);
        if (!ok) continue;
        // The type is part of the result, since 3 and 3.0 differ in this dialect. It is asserted
        // first because it decides which field holds the value.
        ASSERT_EQ(r.isInt, c.r.isInt);
        if (r.isInt) {
            EXPECT_EQ(r.i, c.r.i);
        } else {
            EXPECT_EQ(r.n, c.r.n);
            // Equality treats 0.0 and -0.0 as the same, so the sign bit needs its own check; the
            // row for -6.0 modulo 3.0 depends on it.
            EXPECT_EQ(std::signbit(r.n), std::signbit(c.r.n));
        }
    }
}

TEST(LuaNumber, ConstantFoldingRefusesWhatMustHappenAtRunTime) {
    // Folding is stricter than the arithmetic itself: 1.0 - 1.0 can be computed, but its float
    // zero result is refused, while the integer 1 - 1 folds.
    struct Case {
        int op;
        lvNumeral a, b;
        bool folds;
    } cases[] = {
        {LV_OPDIV, I(7), I(2), true},
        {LV_OPIDIV, I(7), I(0), false},
        {LV_OPMOD, I(7), I(0), false},
        {LV_OPDIV, I(1), I(0), false},
        {LV_OPDIV, F(1.0), F(-0.0), false},       // float zero divisor too
        {LV_OPMUL, F(0.0), I(-1), false},         // zero result
        {LV_OPSUB, F(1.0), F(1.0), false},
        {LV_OPADD, F(INFINITY), F(-INFINITY), false},  // NaN result
        {LV_OPBOR, F(1.5), I(0), true},
        {LV_OPBOR, F(NAN), I(0), false},
        {LV_OPPOW, I(2), I(10), true},
        {LV_OPSUB, I(1), I(1), true},             // integer zero is fine
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op);
        lvNumeral r;
        // Only the decision to fold is checked here, not the value left in r.
        EXPECT_EQ(lua_num_constfold(c.op, c.a, c.b, &r), c.folds);
    }
}

}  // namespace
