// The math library: the manual's functions with this VM's number rules (integers stay integers
// where the manual keeps them, floats given where an integer is needed are rounded down).
// The engine never opens it; test and benchmark hosts do.
#include "lauxlib.h"
#include "lualib.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "lvFunc.h"
#include "lvNumber.h"

namespace {

constexpr lua_Number PI = 3.141592653589793238462643383279502884;
constexpr lua_Integer MAXINTEGER = INT64_MAX;
constexpr lua_Integer MININTEGER = INT64_MIN;

// A float that is already integral, as an integer when it fits in 64 bits.
bool lua_mathlib_fits(lua_Number f, lua_Integer* out) {
    if (f >= -9223372036854775808.0 && f < 9223372036854775808.0) {
        *out = static_cast<lua_Integer>(f);
        return true;
    }
    return false;
}

// Pushes an integral float as an integer when it fits, else as the float.
void lua_mathlib_pushnumint(lua_State* L, lua_Number f) {
    lua_Integer i;
    if (lua_mathlib_fits(f, &i))
        lua_pushinteger(L, i);
    else
        lua_pushnumber(L, f);
}

int lua_mathlib_abs(lua_State* L) {
    if (lua_isinteger(L, 1)) {
        lua_Integer n = lua_tointeger(L, 1);
        // Wraps for the smallest integer, as integer negation does.
        if (n < 0) n = static_cast<lua_Integer>(0u - static_cast<uint64_t>(n));
        lua_pushinteger(L, n);
    } else {
        lua_pushnumber(L, std::fabs(luaL_checknumber(L, 1)));
    }
    return 1;
}

int lua_mathlib_acos(lua_State* L) { lua_pushnumber(L, std::acos(luaL_checknumber(L, 1))); return 1; }
int lua_mathlib_asin(lua_State* L) { lua_pushnumber(L, std::asin(luaL_checknumber(L, 1))); return 1; }

int lua_mathlib_atan(lua_State* L) {
    lua_Number y = luaL_checknumber(L, 1);
    lua_Number x = luaL_optnumber(L, 2, 1.0);
    lua_pushnumber(L, std::atan2(y, x));
    return 1;
}

int lua_mathlib_ceil(lua_State* L) {
    if (lua_isinteger(L, 1))
        lua_settop(L, 1);
    else
        lua_mathlib_pushnumint(L, std::ceil(luaL_checknumber(L, 1)));
    return 1;
}

int lua_mathlib_cos(lua_State* L) { lua_pushnumber(L, std::cos(luaL_checknumber(L, 1))); return 1; }
int lua_mathlib_deg(lua_State* L) { lua_pushnumber(L, luaL_checknumber(L, 1) * (180.0 / PI)); return 1; }
int lua_mathlib_exp(lua_State* L) { lua_pushnumber(L, std::exp(luaL_checknumber(L, 1))); return 1; }

// "Convertible to an integer" follows the VM's own conversion: floats are rounded down, numeric
// strings are read first; NaN, infinities, out-of-range floats and non-numbers give nil.
int lua_mathlib_tointeger(lua_State* L) {
    int ok = 0;
    lua_Integer n = lua_tointegerx(L, 1, &ok);
    if (ok) {
        lua_pushinteger(L, n);
    } else {
        luaL_checkany(L, 1);
        lua_pushnil(L);
    }
    return 1;
}

int lua_mathlib_floor(lua_State* L) {
    if (lua_isinteger(L, 1))
        lua_settop(L, 1);
    else
        lua_mathlib_pushnumint(L, std::floor(luaL_checknumber(L, 1)));
    return 1;
}

int lua_mathlib_fmod(lua_State* L) {
    if (lua_isinteger(L, 1) && lua_isinteger(L, 2)) {
        lua_Integer a = lua_tointeger(L, 1);
        lua_Integer d = lua_tointeger(L, 2);
        if (d == 0) return luaL_argerror(L, 2, "zero");
        // -1 would overflow for the smallest integer; the remainder is 0 anyway.
        lua_pushinteger(L, d == -1 ? 0 : a % d);
    } else {
        lua_pushnumber(L, std::fmod(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
    }
    return 1;
}

int lua_mathlib_ult(lua_State* L) {
    lua_Integer a = luaL_checkinteger(L, 1);
    lua_Integer b = luaL_checkinteger(L, 2);
    lua_pushboolean(L, static_cast<uint64_t>(a) < static_cast<uint64_t>(b));
    return 1;
}

int lua_mathlib_log(lua_State* L) {
    lua_Number x = luaL_checknumber(L, 1);
    lua_Number r;
    if (lua_isnoneornil(L, 2)) {
        r = std::log(x);
    } else {
        lua_Number base = luaL_checknumber(L, 2);
        if (base == 2.0)
            r = std::log2(x);
        else if (base == 10.0)
            r = std::log10(x);
        else
            r = std::log(x) / std::log(base);
    }
    lua_pushnumber(L, r);
    return 1;
}

// max and min compare with the language's `<`, so mixed integers and floats compare by exact
// value and the winning argument is returned unchanged (its subtype kept).
int lua_mathlib_max(lua_State* L) {
    int n = lua_gettop(L);
    luaL_argcheck(L, n >= 1, 1, "value expected");
    int best = 1;
    for (int i = 2; i <= n; i++)
        if (lua_compare(L, best, i, LUA_OPLT)) best = i;
    lua_pushvalue(L, best);
    return 1;
}

int lua_mathlib_min(lua_State* L) {
    int n = lua_gettop(L);
    luaL_argcheck(L, n >= 1, 1, "value expected");
    int best = 1;
    for (int i = 2; i <= n; i++)
        if (lua_compare(L, i, best, LUA_OPLT)) best = i;
    lua_pushvalue(L, best);
    return 1;
}

int lua_mathlib_modf(lua_State* L) {
    if (lua_isinteger(L, 1)) {
        lua_settop(L, 1);
        lua_pushnumber(L, 0.0);
        return 2;
    }
    lua_Number x = luaL_checknumber(L, 1);
    lua_Number ip = x < 0 ? std::ceil(x) : std::floor(x);   // toward zero
    lua_mathlib_pushnumint(L, ip);
    // Infinities have no fractional part; NaN stays NaN.
    lua_pushnumber(L, ip == x ? 0.0 : x - ip);
    return 2;
}

int lua_mathlib_rad(lua_State* L) { lua_pushnumber(L, luaL_checknumber(L, 1) * (PI / 180.0)); return 1; }

// ---- pseudo-random numbers ------------------------------------------------------------------
// Each state has its own generator (xoshiro256**), kept in a userdata that random and
// randomseed share as their upvalue, so states never disturb one another. Userdata blocks of
// this VM are not aligned: the state is copied in and out, never used in place.

struct lua_mathlib_Rand {
    uint64_t s[4];
};

uint64_t rotl(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

uint64_t lua_mathlib_next(lua_mathlib_Rand* g) {
    uint64_t* s = g->s;
    uint64_t r = rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return r;
}

void lua_mathlib_seed(lua_mathlib_Rand* g, uint64_t seed) {
    // splitmix64 spreads any seed (0 included) over a state that is never all zero.
    for (uint64_t& w : g->s) {
        seed += 0x9E3779B97F4A7C15ull;
        uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        w = z ^ (z >> 31);
    }
}

lua_mathlib_Rand lua_mathlib_load(lua_State* L) {
    lua_mathlib_Rand g;
    std::memcpy(&g, lua_touserdata(L, lua_upvalueindex(1)), sizeof g);
    return g;
}

void lua_mathlib_store(lua_State* L, const lua_mathlib_Rand& g) {
    std::memcpy(lua_touserdata(L, lua_upvalueindex(1)), &g, sizeof g);
}

// A uniform value in 0..lim without the bias of a plain modulo.
uint64_t lua_mathlib_project(lua_mathlib_Rand* g, uint64_t lim) {
    if ((lim & (lim + 1)) == 0) return lua_mathlib_next(g) & lim;   // lim + 1 is a power of 2
    uint64_t mask = lim;
    for (int sh = 1; sh < 64; sh <<= 1) mask |= mask >> sh;
    uint64_t r;
    while ((r = lua_mathlib_next(g) & mask) > lim) {
    }
    return r;
}

int lua_mathlib_random(lua_State* L) {
    lua_mathlib_Rand g = lua_mathlib_load(L);
    lua_Integer low, up;
    switch (lua_gettop(L)) {
    case 0:
        // 53 random bits: a float in [0, 1).
        lua_pushnumber(L, static_cast<lua_Number>(lua_mathlib_next(&g) >> 11) * 0x1.0p-53);
        lua_mathlib_store(L, g);
        return 1;
    case 1:
        low = 1;
        up = luaL_checkinteger(L, 1);
        break;
    case 2:
        low = luaL_checkinteger(L, 1);
        up = luaL_checkinteger(L, 2);
        break;
    default:
        return luaL_error(L, "wrong number of arguments");
    }
    luaL_argcheck(L, low <= up, 1, "interval is empty");
    luaL_argcheck(L, low >= 0 || up <= MAXINTEGER + low, 1, "interval too large");
    uint64_t r = lua_mathlib_project(&g, static_cast<uint64_t>(up) - static_cast<uint64_t>(low));
    lua_mathlib_store(L, g);
    lua_pushinteger(L, static_cast<lua_Integer>(r + static_cast<uint64_t>(low)));
    return 1;
}

int lua_mathlib_randomseed(lua_State* L) {
    int ok = 0;
    lua_Integer n = lua_tointegerx(L, 1, &ok);
    uint64_t seed;
    if (ok) {
        seed = static_cast<uint64_t>(n);
    } else {
        // No integer form (NaN, infinities, huge floats): seed from the float's bits.
        lua_Number f = luaL_checknumber(L, 1);
        std::memcpy(&seed, &f, sizeof seed);
    }
    lua_mathlib_Rand g;
    lua_mathlib_seed(&g, seed);
    lua_mathlib_store(L, g);
    return 0;
}

int lua_mathlib_sin(lua_State* L) { lua_pushnumber(L, std::sin(luaL_checknumber(L, 1))); return 1; }
}  // namespace
// The interpreter knows this one by its address (see lvDo.h).
int lua_mathlib_sqrt(lua_State* L) { lua_pushnumber(L, std::sqrt(luaL_checknumber(L, 1))); return 1; }
namespace {
int lua_mathlib_tan(lua_State* L) { lua_pushnumber(L, std::tan(luaL_checknumber(L, 1))); return 1; }

int lua_mathlib_type(lua_State* L) {
    if (lua_type(L, 1) == LUA_TNUMBER) {
        lua_pushstring(L, lua_isinteger(L, 1) ? "integer" : "float");
    } else {
        luaL_checkany(L, 1);
        lua_pushnil(L);
    }
    return 1;
}


// ---- variants for plain number arguments (see lua_FastCall) ---------------------------------
// Each gives exactly what its function gives for such arguments; anything else (strings to
// convert, missing arguments, errors) goes to the function itself.

// A number argument as the float luaL_checknumber gives.
bool lua_mathlib_fastnum(const lua_Value* o, lua_Number* out) {
    if (lv_isfloat(o)) {
        *out = lv_fltval(o);
        return true;
    }
    if (lv_isinteger(o)) {
        *out = static_cast<lua_Number>(lv_ival(o));
        return true;
    }
    return false;
}

// The functions of one float argument and a float result.
template <lua_Number (*F)(lua_Number)>
bool lua_mathlib_fast1(lua_Value* res, int nargs) {
    const lua_Value* args = res + 1;
    lua_Number x;
    if (nargs < 1 || !lua_mathlib_fastnum(args, &x)) return false;
    lv_setfltval(res, F(x));
    return true;
}
lua_Number lua_mathlib_sqrtf(lua_Number x) { return std::sqrt(x); }
lua_Number lua_mathlib_sinf(lua_Number x) { return std::sin(x); }
lua_Number lua_mathlib_cosf(lua_Number x) { return std::cos(x); }
lua_Number lua_mathlib_tanf(lua_Number x) { return std::tan(x); }
lua_Number lua_mathlib_asinf(lua_Number x) { return std::asin(x); }
lua_Number lua_mathlib_acosf(lua_Number x) { return std::acos(x); }
lua_Number lua_mathlib_expf(lua_Number x) { return std::exp(x); }
lua_Number lua_mathlib_degf(lua_Number x) { return x * (180.0 / PI); }
lua_Number lua_mathlib_radf(lua_Number x) { return x * (PI / 180.0); }

// An integral float as lua_mathlib_pushnumint gives it.
void lua_mathlib_setnumint(lua_Value* res, lua_Number f) {
    lua_Integer i;
    if (lua_mathlib_fits(f, &i))
        lv_setival(res, i);
    else
        lv_setfltval(res, f);
}

// floor and ceil: an integer comes back as it is.
template <lua_Number (*F)(lua_Number)>
bool lua_mathlib_fastround(lua_Value* res, int nargs) {
    const lua_Value* args = res + 1;
    if (nargs < 1) return false;
    if (lv_isinteger(args)) {
        lv_setobj(res, args);
        return true;
    }
    if (!lv_isfloat(args)) return false;
    lua_mathlib_setnumint(res, F(lv_fltval(args)));
    return true;
}
lua_Number lua_mathlib_floorf(lua_Number x) { return std::floor(x); }
lua_Number lua_mathlib_ceilf(lua_Number x) { return std::ceil(x); }

bool lua_mathlib_fastabs(lua_Value* res, int nargs) {
    const lua_Value* args = res + 1;
    if (nargs < 1) return false;
    if (lv_isinteger(args)) {
        lua_Integer n = lv_ival(args);
        if (n < 0) n = static_cast<lua_Integer>(0u - static_cast<uint64_t>(n));
        lv_setival(res, n);
        return true;
    }
    if (!lv_isfloat(args)) return false;
    lv_setfltval(res, std::fabs(lv_fltval(args)));
    return true;
}

bool lua_mathlib_fastatan(lua_Value* res, int nargs) {
    const lua_Value* args = res + 1;
    lua_Number y, x = 1.0;
    if (nargs < 1 || !lua_mathlib_fastnum(args, &y)) return false;
    if (nargs >= 2 && !lv_isnil(args + 1) && !lua_mathlib_fastnum(args + 1, &x)) return false;
    lv_setfltval(res, std::atan2(y, x));
    return true;
}

bool lua_mathlib_fastfmod(lua_Value* res, int nargs) {
    const lua_Value* args = res + 1;
    if (nargs < 2) return false;
    if (lv_isinteger(args) && lv_isinteger(args + 1)) {
        lua_Integer a = lv_ival(args), d = lv_ival(args + 1);
        if (d == 0) return false;   // the error
        lv_setival(res, d == -1 ? 0 : a % d);
        return true;
    }
    lua_Number a, d;
    if (!lua_mathlib_fastnum(args, &a) || !lua_mathlib_fastnum(args + 1, &d)) return false;
    lv_setfltval(res, std::fmod(a, d));
    return true;
}

bool lua_mathlib_fastlog(lua_Value* res, int nargs) {
    const lua_Value* args = res + 1;
    lua_Number x, base;
    if (nargs < 1 || !lua_mathlib_fastnum(args, &x)) return false;
    lua_Number r;
    if (nargs < 2 || lv_isnil(args + 1)) {
        r = std::log(x);
    } else {
        if (!lua_mathlib_fastnum(args + 1, &base)) return false;
        if (base == 2.0)
            r = std::log2(x);
        else if (base == 10.0)
            r = std::log10(x);
        else
            r = std::log(x) / std::log(base);
    }
    lv_setfltval(res, r);
    return true;
}

bool lua_mathlib_fastult(lua_Value* res, int nargs) {
    const lua_Value* args = res + 1;
    if (nargs < 2 || !lv_isinteger(args) || !lv_isinteger(args + 1)) return false;
    lv_setbval(res, static_cast<uint64_t>(lv_ival(args)) < static_cast<uint64_t>(lv_ival(args + 1)));
    return true;
}

bool lua_mathlib_fasttointeger(lua_Value* res, int nargs) {
    const lua_Value* args = res + 1;
    if (nargs < 1) return false;
    if (lv_isinteger(args)) {
        lv_setobj(res, args);
        return true;
    }
    if (!lv_isfloat(args)) return false;
    lua_Integer n;
    if (lua_num_flttointeger(lv_fltval(args), &n, LV_F2I_FLOOR))
        lv_setival(res, n);
    else
        lv_setnil(res);
    return true;
}

// max and min over arguments of one kind, compared as `<` compares them; mixed kinds go to the
// functions.
template <bool MAX>
bool lua_mathlib_fastminmax(lua_Value* res, int nargs) {
    const lua_Value* args = res + 1;
    if (nargs < 1) return false;
    const lua_Value* best = args;
    if (lv_isinteger(args)) {
        for (int i = 1; i < nargs; i++) {
            const lua_Value* o = args + i;
            if (!lv_isinteger(o)) return false;
            if (MAX ? lv_ival(best) < lv_ival(o) : lv_ival(o) < lv_ival(best)) best = o;
        }
    } else if (lv_isfloat(args)) {
        for (int i = 1; i < nargs; i++) {
            const lua_Value* o = args + i;
            if (!lv_isfloat(o)) return false;
            if (MAX ? lv_fltval(best) < lv_fltval(o) : lv_fltval(o) < lv_fltval(best)) best = o;
        }
    } else {
        return false;
    }
    lv_setobj(res, best);
    return true;
}

const luaL_Reg lua_mathlib_funcs[] = {
    {"abs", lua_mathlib_abs},
    {"acos", lua_mathlib_acos},
    {"asin", lua_mathlib_asin},
    {"atan", lua_mathlib_atan},
    {"ceil", lua_mathlib_ceil},
    {"cos", lua_mathlib_cos},
    {"deg", lua_mathlib_deg},
    {"exp", lua_mathlib_exp},
    {"tointeger", lua_mathlib_tointeger},
    {"floor", lua_mathlib_floor},
    {"fmod", lua_mathlib_fmod},
    {"ult", lua_mathlib_ult},
    {"log", lua_mathlib_log},
    {"max", lua_mathlib_max},
    {"min", lua_mathlib_min},
    {"modf", lua_mathlib_modf},
    {"rad", lua_mathlib_rad},
    {"random", nullptr},       // closures over the generator, set below
    {"randomseed", nullptr},
    {"sin", lua_mathlib_sin},
    {"sqrt", lua_mathlib_sqrt},
    {"tan", lua_mathlib_tan},
    {"type", lua_mathlib_type},
    {"pi", nullptr},           // the fields, set below
    {"huge", nullptr},
    {"maxinteger", nullptr},
    {"mininteger", nullptr},
    {nullptr, nullptr},
};

// Seed of a fresh state: fixed, so that runs repeat (scripts that want variety seed themselves).
constexpr uint64_t INITIAL_SEED = 0x4B657368u;

}  // namespace

const lua_FastFunc lua_mathlib_fastfuncs[] = {
    {lua_mathlib_abs, lua_mathlib_fastabs},
    {lua_mathlib_acos, lua_mathlib_fast1<lua_mathlib_acosf>},
    {lua_mathlib_asin, lua_mathlib_fast1<lua_mathlib_asinf>},
    {lua_mathlib_atan, lua_mathlib_fastatan},
    {lua_mathlib_ceil, lua_mathlib_fastround<lua_mathlib_ceilf>},
    {lua_mathlib_cos, lua_mathlib_fast1<lua_mathlib_cosf>},
    {lua_mathlib_deg, lua_mathlib_fast1<lua_mathlib_degf>},
    {lua_mathlib_exp, lua_mathlib_fast1<lua_mathlib_expf>},
    {lua_mathlib_tointeger, lua_mathlib_fasttointeger},
    {lua_mathlib_floor, lua_mathlib_fastround<lua_mathlib_floorf>},
    {lua_mathlib_fmod, lua_mathlib_fastfmod},
    {lua_mathlib_ult, lua_mathlib_fastult},
    {lua_mathlib_log, lua_mathlib_fastlog},
    {lua_mathlib_max, lua_mathlib_fastminmax<true>},
    {lua_mathlib_min, lua_mathlib_fastminmax<false>},
    {lua_mathlib_rad, lua_mathlib_fast1<lua_mathlib_radf>},
    {lua_mathlib_sin, lua_mathlib_fast1<lua_mathlib_sinf>},
    {lua_mathlib_sqrt, lua_mathlib_fast1<lua_mathlib_sqrtf>},
    {lua_mathlib_tan, lua_mathlib_fast1<lua_mathlib_tanf>},
    {nullptr, nullptr},
};

LUAMOD_API int luaopen_math(lua_State* L) {
    luaL_newlib(L, lua_mathlib_funcs);
    lua_mathlib_Rand g;
    lua_mathlib_seed(&g, INITIAL_SEED);
    std::memcpy(lua_newuserdata(L, sizeof g), &g, sizeof g);
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, lua_mathlib_random, 1);
    lua_setfield(L, -3, "random");
    lua_pushcclosure(L, lua_mathlib_randomseed, 1);
    lua_setfield(L, -2, "randomseed");
    lua_pushnumber(L, PI);
    lua_setfield(L, -2, "pi");
    lua_pushnumber(L, HUGE_VAL);
    lua_setfield(L, -2, "huge");
    lua_pushinteger(L, MAXINTEGER);
    lua_setfield(L, -2, "maxinteger");
    lua_pushinteger(L, MININTEGER);
    lua_setfield(L, -2, "mininteger");
    return 1;
}
