// Integer maths, bits, fixed-point trigonometry and colours of the utility table.
#include "Kesh/api/apiUtility.h"

#include <cmath>

#include "Kesh/api/apiRule.h"
#include "Kesh/script/luaArgs.h"
#include "Tamb/base/tbText.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathRandom.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

// Lua arguments become C++ integers here, are worked on, and go back to the script as integers,
// booleans or points. Two ways in exist. The bit functions read leniently through LuaValueToInt,
// directly or by way of Bits, so an unreadable value counts as 0. Most others read through
// LuaApiCall, which checks count and type and picks the result of a failed call. Packed colours
// leave through PushColor. The registration table at the end ties script names to functions, and
// nothing here keeps state between calls.
int64_t LuaValueToInt(lua_State* L, int nIndex, bool* pbOk)
{
    int nType = lua_type(L, nIndex);
    bool bOk = true;
    int64_t n = 0;
    if (nType == LUA_TSTRING)
    {
        size_t nLen = 0;
        const char* sz = lua_tolstring(L, nIndex, &nLen);
        // lua_stringtonumber pushes the number and returns the size it consumed with the
        // terminating NUL. Comparing that with nLen + 1 accepts a string only when its whole
        // length was the numeral.
        if (lua_stringtonumber(L, sz) == nLen + 1)
        {
            nIndex = -1;
            nType = LUA_TNUMBER;
        }
        else
            bOk = false;
    }
    if (nType == LUA_TNUMBER)
    {
        // Integers are read directly because a double holds them exactly only up to 2^53.
        if (lua_isinteger(L, nIndex))
            n = lua_tointeger(L, nIndex);
        else
        {
            // Floor, not truncation: -2.5 gives -3.
            const double d = std::floor(double(lua_tonumber(L, nIndex)));
            // The upper bound is exclusive because 2^63 is a double but not an int64_t. NaN fails
            // both comparisons, so it ends as 0 with bOk false.
            if (d >= -9223372036854775808.0 && d < 9223372036854775808.0)
                n = int64_t(d);
            else
                bOk = false;
        }
        // Index -1 marks the number pushed from a string above. Callers therefore pass positive
        // indexes, since a -1 of their own would be popped here.
        if (nIndex == -1)
            lua_pop(L, 1);
    }
    else if (nType != LUA_TSTRING)
        bOk = false;
    if (pbOk)
        *pbOk = bOk;
    return n;
}

namespace {

using U64 = uint64_t;

// ---- extremes ------------------------------------------------------------------------------

int l_Clamp(lua_State* L)
{
    // nBest is the stack index of the winner so far, 0 while no number was seen. The upper limit
    // is compared last and so wins over a larger lower limit: Clamp(5, 10, 3) moves to 10, then to
    // 3.
    int nBest = 0;
    if (lua_type(L, 1) == LUA_TNUMBER)
        nBest = 1;
    if (lua_type(L, 2) == LUA_TNUMBER && (nBest == 0 || lua_compare(L, 1, 2, LUA_OPLT)))
        nBest = 2;
    if (lua_type(L, 3) == LUA_TNUMBER && (nBest == 0 || lua_compare(L, 3, nBest, LUA_OPLT)))
        nBest = 3;
    if (nBest == 0)
        return 0;
    // The original value is pushed, so an integer stays an integer and a float a float.
    lua_pushvalue(L, nBest);
    return 1;
}

// Scans from the last argument to the first and replaces the best only on a strict difference, so
// on equal values the later argument stays: Max(1, 1.0) returns 1.0. Arguments that aren't numbers
// are skipped, and with no number at all there is no result.
template <bool bMax>
int l_Extreme(lua_State* L)
{
    int nBest = 0;
    for (int i = lua_gettop(L); i >= 1; --i)
    {
        if (lua_type(L, i) != LUA_TNUMBER)
            continue;
        if (nBest == 0 || (bMax ? lua_compare(L, nBest, i, LUA_OPLT) : lua_compare(L, i, nBest, LUA_OPLT)))
            nBest = i;
    }
    if (nBest == 0)
        return 0;
    lua_pushvalue(L, nBest);
    return 1;
}

// ---- bits ----------------------------------------------------------------------------------

U64 Bits(lua_State* L, int i)
{
    return U64(LuaValueToInt(L, i));
}

// The 64 bits are reinterpreted as signed, so a value with all bits set reaches the script as -1.
int PushBits(lua_State* L, U64 u)
{
    lua_pushinteger(L, lua_Integer(u));
    return 1;
}

// Arguments come in pairs of value and width, and each pair moves the earlier ones up:
// EncodeBits(5, 3, 2, 2) makes 5, then 5 << 2 | 2 = 22. A last argument without a width is
// ignored.
int l_EncodeBits(lua_State* L)
{
    U64 acc = 0;
    const int n = lua_gettop(L);
    for (int i = 1; i + 1 <= n; i += 2)
    {
        const U64 uWidth = Bits(L, i + 1);
        // For widths 0 to 31 this keeps that many low bits, so a value too large for its field
        // can't spill into its neighbours.
        const uint32_t uMask32 = (1u << (uWidth & 31)) - 1u;
        const U64 uMask = U64(int64_t(int32_t(uMask32)));
        acc = (acc << (uWidth & 63)) | (Bits(L, i) & uMask);
    }
    return PushBits(L, acc);
}

enum class EFold
{
    Or,
    And,
    Xor,
    Clear,
};

// Folds from left to right, starting with the first argument, which alone comes back unchanged.
// Clear removes the bits of each later argument: FlagClear(7, 1, 2) goes 7, 6, 4.
template <EFold kind>
int l_Fold(lua_State* L)
{
    const int n = lua_gettop(L);
    U64 acc = Bits(L, 1);
    for (int i = 2; i <= n; ++i)
    {
        const U64 u = Bits(L, i);
        switch (kind)
        {
        case EFold::Or: acc |= u; break;
        case EFold::And: acc &= u; break;
        case EFold::Xor: acc ^= u; break;
        case EFold::Clear: acc &= ~u; break;
        }
    }
    return PushBits(L, acc);
}

int l_IsFlagSet(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IsFlagSet");
    int64_t nFlags = 0, nMask = 0;
    if (!c.Exactly(2) || !c.Int64(1, nFlags) || !c.Int64(2, nMask))
        return c.FailFalse();
    // One shared bit is enough: flags 1 with mask 3 give true.
    lua_pushboolean(L, (nFlags & nMask) != 0);
    return 1;
}

int l_bnot(lua_State* L)
{
    return PushBits(L, ~Bits(L, 1));
}

// A positive count shifts left, a negative one right: shift(-8, -1) is -4. An unreadable count
// returns the value as it is.
int l_shift(lua_State* L)
{
    const U64 a = Bits(L, 1);
    bool bOk = false;
    const int64_t n = LuaValueToInt(L, 2, &bOk);
    if (!bOk)
        return PushBits(L, a);
    if (n > 0)
        return PushBits(L, a << (U64(n) & 63));
    // An arithmetic shift: the sign bit fills in.
    return PushBits(L, U64(int64_t(a) >> ((0 - U64(n)) & 63)));
}

int l_testbit(lua_State* L)
{
    const int64_t a = int64_t(Bits(L, 1));
    lua_pushboolean(L, ((a >> (Bits(L, 2) & 63)) & 1) != 0);
    return 1;
}

// Takes the bits of v where the mask is set and those of a elsewhere: maskset(12, 10, 3) is 2 | 4
// = 6.
int l_maskset(lua_State* L)
{
    const U64 a = Bits(L, 1), mask = Bits(L, 2), v = Bits(L, 3);
    return PushBits(L, (v & mask) | (a & ~mask));
}

// Compares truth values, not bits. In Lua the number 0 is true, so xor(0, false) is true; bxor is
// the bitwise one.
int l_xor(lua_State* L)
{
    lua_pushboolean(L, lua_toboolean(L, 1) != lua_toboolean(L, 2));
    return 1;
}

// ---- angles and rounding -------------------------------------------------------------------

int32_t NormalizeAngle(int32_t a)
{
    // A full turn is 21600. The remainder keeps the sign of a, so -30000 becomes -8400, and the
    // steps below need to add or take off at most one turn.
    if (a < -21599 || a > 21599)
        a %= 21600;
    // The result lies in -10799 to 10800, so a half turn has one form: -10800 becomes 10800.
    if (a > 10800)
        a -= 21600;
    else if (a < -10799)
        a += 21600;
    return a;
}

int l_AngleNormalize(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_AngleNormalize");
    int32_t a = 0;
    if (!c.Exactly(1) || !c.Int(1, a))
        return c.FailZero();
    lua_pushinteger(L, NormalizeAngle(a));
    return 1;
}

// Away from zero by half the granularity, then truncated to a multiple; in 64 bits, since the
// move passes the int32 ends, then narrowed.
int32_t RoundTo(int32_t x, int32_t g)
{
    // Needs g > 0, which l_Round checks first. With g = 5, h is 2: 7 moves to 9 and gives 5, 8
    // moves to 10 and gives 10, and -8 gives -10.
    const int64_t h = g / 2;
    const int64_t v = x < 0 ? int64_t(x) - h : int64_t(x) + h;
    return int32_t(uint32_t(uint64_t(v / g * g)));
}

int l_Round(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_Round");
    int32_t g = 0;
    if (lua_type(L, 1) == LUA_TNUMBER)
    {
        int32_t x = 0;
        if (!c.Exactly(2) || !c.Int(1, x) || !c.Int(2, g))
            return c.FailZero();
        if (!c.Check(g > 0, "granularity > 0"))
        {
            // The return value of FailNothing is dropped because this branch supplies its own
            // result, the unrounded input.
            c.FailNothing();
            lua_pushinteger(L, x);
            return 1;
        }
        lua_pushinteger(L, RoundTo(x, g));
        return 1;
    }
    Tamb::Point p;
    if (!c.Exactly(2) || !c.Point(1, p) || !c.Int(2, g))
    {
        c.FailNothing();
        return LuaPushPoint(L, Tamb::Point(0, 0));
    }
    if (!c.Check(g > 0, "granularity > 0"))
    {
        c.FailNothing();
        return LuaPushPoint(L, p);
    }
    // The z of a 2D point is passed on untouched, so whatever marks it as 2D survives.
    const Tamb::Point r(RoundTo(p.x, g), RoundTo(p.y, g), p.Is3D() ? RoundTo(p.z, g) : p.z);
    if (r == p)
    {
        // When rounding changes nothing, the script gets its own argument back and not a new
        // point.
        lua_pushvalue(L, 1);
        return 1;
    }
    return LuaPushPoint(L, r);
}

int l_Atan(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_Atan");
    int32_t a = 0, b = 0;
    Tamb::Point p;
    if (c.Count() == 2)
    {
        if (!c.Int(1, a) || !c.Int(2, b))
            return c.FailZero();
        lua_pushinteger(L, Tamb::Atan2(a, b));
        return 1;
    }
    if (!c.Exactly(1))
        return c.FailZero();
    if (lua_type(L, 1) == LUA_TNUMBER)
    {
        c.Int(1, a);
        lua_pushinteger(L, Tamb::Atan(a));
        return 1;
    }
    if (!c.Point(1, p))
        return c.FailZero();
    // y goes first, so atan(y, x) and atan of the point (x, y) agree.
    lua_pushinteger(L, Tamb::Atan2(p.y, p.x));
    return 1;
}

int l_SinCos(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_SinCos");
    int32_t a = 0;
    if (!c.Exactly(1) || !c.Int(1, a))
        return c.FailZero();
    int32_t s = 0, co = 0;
    Tamb::SinCos(a, s, co);
    lua_pushinteger(L, s);
    lua_pushinteger(L, co);
    return 2;
}

// kind indexes s_aNames and must stay within 0 to 3. Cosine is the sine a quarter turn (5400)
// further on, and arc cosine is 5400 minus the arc sine. WrapAdd replaces a plain +, whose signed
// overflow near the int32 end would be undefined.
template <int kind>
int l_Trig(lua_State* L)
{
    static const char* const s_aNames[] = {"Kesh::l_Sin", "Kesh::l_Cos", "Kesh::l_Asin", "Kesh::l_Acos"};
    LuaApiCall c(L, s_aNames[kind]);
    int32_t a = 0;
    if (!c.Exactly(1) || !c.Int(1, a))
        return c.FailZero();
    int32_t r = 0;
    switch (kind)
    {
    case 0: r = Tamb::Sin(a); break;
    case 1: r = Tamb::Sin(Tamb::WrapAdd(a, 5400)); break;
    case 2: r = Tamb::Asin(a); break;
    default: r = 5400 - Tamb::Asin(a); break;
    }
    lua_pushinteger(L, r);
    return 1;
}

int l_Hypot(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_Hypot");
    int64_t a = 0, b = 0;
    if (!c.Exactly(2) || !c.Int64(1, a) || !c.Int64(2, b))
        return c.FailZero();
    // Unsigned products wrap instead of overflowing, and squares of negatives still come out
    // right: -3 and 4 give 9 + 16 = 25.
    const U64 s = U64(a) * U64(a) + U64(b) * U64(b);
    lua_pushinteger(L, int32_t(uint32_t(Tamb::IntSqrt64(s))));
    return 1;
}

int l_Sqrt(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_Sqrt");
    int64_t n = 0;
    // A negative n has to stop here, as the cast to U64 below would turn it into a huge number.
    if (!c.Exactly(1) || !c.Int64(1, n) || !c.Check(n >= 0, "n >= 0"))
        return c.FailZero();
    const U64 u = U64(n);
    // The 32-bit root serves values whose upper half is zero.
    lua_pushinteger(L, lua_Integer(u >> 32 ? Tamb::IntSqrt64(u) : Tamb::IntSqrt(uint32_t(u))));
    return 1;
}

int l_Abs(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_Abs");
    int64_t n = 0;
    if (!c.Exactly(1) || !c.Int64(1, n))
        return c.FailZero();
    // Negated as unsigned because the lowest int64 has no positive counterpart; that one value
    // comes back unchanged.
    return PushBits(L, n < 0 ? 0 - U64(n) : U64(n));
}

// Takes the cosine from the dot product over the lengths, in fixed point with 4096 as 1. Only x
// and y count, and the result doesn't tell which way to turn.
int l_AngleBetweenVectors(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_AngleBeteenVectors");
    Tamb::Point p, q;
    if (!c.Exactly(2) || !c.Point(1, p) || !c.Point(2, q))
        return c.FailZero();
    // The sum is unsigned because two squares of the lowest int32 add up to 2^63, one more than
    // int64_t holds.
    const int64_t len1 = int64_t(Tamb::IntSqrt64(U64(int64_t(p.x) * p.x) + U64(int64_t(p.y) * p.y)));
    const int64_t len2 = q.Len2D();
    // A vector of length 0 has no direction and would make the divisor 0.
    if (!c.Check(len1 != 0, "len1") || !c.Check(len2 != 0, "len2"))
        return c.FailZero();
    // Wrapping products: vectors near the int32 ends lose the angle, never the process.
    const U64 uDot = U64(int64_t(p.x) * q.x) + U64(int64_t(p.y) * q.y);
    const int64_t nDen = int64_t(U64(len1) * U64(len2));
    int64_t cosv = nDen ? int64_t(uDot * 4096u) / nDen : 0;
    if (nDen == -1 && int64_t(uDot * 4096u) == INT64_MIN)
        cosv = 0;
    // Integer lengths can fall short of the true ones and push the ratio past 1: if (1, 1)
    // measures 1, its angle with itself starts from 2 * 4096 and is cut to 4096.
    cosv = cosv < -4096 ? -4096 : cosv > 4096 ? 4096 : cosv;
    lua_pushinteger(L, Tamb::Acos(int32_t(cosv)));
    return 1;
}

// ---- colours -------------------------------------------------------------------------------

uint32_t Channel(uint32_t u)
{
    return u > 255 ? 255 : u;
}

// Colours go out as signed 32-bit values, so opaque red, 0xFFFF0000, is -65536 in a script.
// Sharing this exit keeps equal colours from different functions equal as Lua numbers.
int PushColor(lua_State* L, uint32_t u)
{
    lua_pushinteger(L, int32_t(u));
    return 1;
}

int l_RGB(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_RGB");
    uint32_t r = 0, g = 0, b = 0;
    if (!c.Exactly(3) || !c.UInt(1, r) || !c.UInt(2, g) || !c.UInt(3, b))
        return c.FailZero();
    return PushColor(L, 0xFF000000u | Channel(r) << 16 | Channel(g) << 8 | Channel(b));
}

int l_RGBA(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_RGBA");
    uint32_t r = 0, g = 0, b = 0, a = 0;
    if (!c.Exactly(4) || !c.UInt(1, r) || !c.UInt(2, g) || !c.UInt(3, b) || !c.UInt(4, a))
        return c.FailZero();
    // Alpha is the last argument but fills the top byte.
    return PushColor(L, Channel(a) << 24 | Channel(r) << 16 | Channel(g) << 8 | Channel(b));
}

// Each part is limited before packing: 1020 fits in 10 bits, so none can run into the next field.
// The alpha byte is set to full.
uint32_t HSBColor(uint32_t h, uint32_t s, uint32_t b)
{
    h = h > 1020 ? 1020 : h;
    s = s > 1020 ? 1020 : s;
    b = b > 1020 ? 1020 : b;
    return 0xFF000000u | Tamb::HSVToRGB(h << 20 | s << 10 | b);
}

int l_HSB(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_HSB");
    uint32_t h = 0, s = 0, b = 0;
    if (!c.Exactly(3) || !c.UInt(1, h) || !c.UInt(2, s) || !c.UInt(3, b))
        return c.FailZero();
    return PushColor(L, HSBColor(h, s, b));
}

// nShift is 0, 8, 16 or 24 and also picks the name by nShift / 8. The old byte is cleared before
// the new one goes in: setting green to 300 in 0xFF102030 gives 0xFF10FF30.
template <int nShift>
int l_SetChannel(lua_State* L)
{
    static const char* const s_aNames[] = {"Kesh::l_SetB", "Kesh::l_SetG", "Kesh::l_SetR", "Kesh::l_SetA"};
    LuaApiCall c(L, s_aNames[nShift / 8]);
    uint32_t col = 0, v = 0;
    if (!c.Exactly(2) || !c.UInt(1, col) || !c.UInt(2, v))
        return c.FailZero();
    return PushColor(L, (col & ~(0xFFu << nShift)) | Channel(v) << nShift);
}

int l_GetAlpha(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_IntGetAlpha");
    uint32_t col = 0;
    if (!c.Exactly(1) || !c.UInt(1, col))
        return c.FailZero();
    // col is unsigned, so the shift brings in zeros and yields 0 to 255 even for colours that
    // scripts see as negative.
    lua_pushinteger(L, col >> 24);
    return 1;
}

// Pushes three or four results in the order RGBA takes its arguments, so they can be handed
// straight back to it.
template <bool bAlpha>
int l_GetRGB(lua_State* L)
{
    LuaApiCall c(L, bAlpha ? "Kesh::l_IntGetRGBA" : "Kesh::l_IntGetRGB");
    uint32_t col = 0;
    if (!c.Exactly(1) || !c.UInt(1, col))
        return c.Fail();
    lua_pushinteger(L, (col >> 16) & 0xFF);
    lua_pushinteger(L, (col >> 8) & 0xFF);
    lua_pushinteger(L, col & 0xFF);
    if (bAlpha)
        lua_pushinteger(L, col >> 24);
    return bAlpha ? 4 : 3;
}

int l_InterpolateRGB(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_InterpolateRGB");
    uint32_t a = 0, b = 0;
    int32_t t = 0, n = 0;
    if (!c.Exactly(4) || !c.UInt(1, a) || !c.UInt(2, b) || !c.Int(3, t) || !c.Int(4, n))
        return c.FailZero();
    return PushColor(L, Tamb::LerpColor(a, b, t, n));
}

int l_ColorDist(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_ColorDist");
    uint32_t a = 0, b = 0;
    if (!c.Exactly(2) || !c.UInt(1, a) || !c.UInt(2, b))
        return c.FailZero();
    lua_pushinteger(L, Tamb::ColorDistance(a, b));
    return 1;
}

int l_RandColor(lua_State* L)
{
    int32_t nBright = 100;
    const bool bNumber = lua_type(L, 1) == LUA_TNUMBER;
    if (bNumber)
        nBright = int32_t(LuaValueToInt(L, 1));
    nBright = nBright < 0 ? 0 : nBright > 100 ? 100 : nBright;
    // Scales percent to the 0 to 1020 range of HSBColor: 50 gives 510. The clamp above keeps the
    // product small.
    const uint32_t b = uint32_t(nBright * 1020 / 100);
    uint32_t h = 0;
    // A seed counts only after a numeric brightness. Seed 0 means the same as none and leads to a
    // random hue.
    const int32_t nSeed = bNumber && lua_gettop(L) >= 2 ? int32_t(LuaValueToInt(L, 2)) : 0;
    if (nSeed != 0)
        h = BraidMix(uint32_t(nSeed)) % 1020;
    else
        h = uint32_t(AsyncRandomMod(1020));
    return PushColor(L, HSBColor(h, 1020, b));
}

// The template arguments here choose the behaviour, such as the byte shift of each SetR to SetA.
// FlagSet and bor share one function. The null pair ends the list, so new entries go before it.
const luaL_Reg s_aMathFunctions[] = {
    {"Clamp", &l_Clamp},
    {"Max", &l_Extreme<true>},
    {"Min", &l_Extreme<false>},
    {"EncodeBits", &l_EncodeBits},
    {"FlagSet", &l_Fold<EFold::Or>},
    {"FlagClear", &l_Fold<EFold::Clear>},
    {"IsFlagSet", &l_IsFlagSet},
    {"bor", &l_Fold<EFold::Or>},
    {"band", &l_Fold<EFold::And>},
    {"bxor", &l_Fold<EFold::Xor>},
    {"bnot", &l_bnot},
    {"shift", &l_shift},
    {"testbit", &l_testbit},
    {"maskset", &l_maskset},
    {"xor", &l_xor},
    {"AngleNormalize", &l_AngleNormalize},
    {"round", &l_Round},
    {"atan", &l_Atan},
    {"sincos", &l_SinCos},
    {"sin", &l_Trig<0>},
    {"cos", &l_Trig<1>},
    {"asin", &l_Trig<2>},
    {"acos", &l_Trig<3>},
    {"hypot", &l_Hypot},
    {"sqrt", &l_Sqrt},
    {"abs", &l_Abs},
    {"AngleBetweenVectors", &l_AngleBetweenVectors},
    {"RGB", &l_RGB},
    {"RGBA", &l_RGBA},
    {"HSB", &l_HSB},
    {"SetR", &l_SetChannel<16>},
    {"SetG", &l_SetChannel<8>},
    {"SetB", &l_SetChannel<0>},
    {"SetA", &l_SetChannel<24>},
    {"GetAlpha", &l_GetAlpha},
    {"GetRGB", &l_GetRGB<false>},
    {"GetRGBA", &l_GetRGB<true>},
    {"InterpolateRGB", &l_InterpolateRGB},
    {"ColorDist", &l_ColorDist},
    {"RandColor", &l_RandColor},
    {nullptr, nullptr},
};

} // namespace

// The array is static: the pointer stays valid for the whole run and must not be freed.
const luaL_Reg* GetUtilMathFunctions()
{
    return s_aMathFunctions;
}

} // namespace Kesh
