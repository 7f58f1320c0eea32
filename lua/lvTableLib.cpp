// The table library. Elements are read and written through lua_geti / lua_seti and lengths
// come from luaL_len, so __index, __newindex and __len apply; integer arguments are floored.
#include "lauxlib.h"
#include "lualib.h"
#include "lvState.h"
#include "lvTable.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace {

// What a function needs of a table-like argument.
constexpr int TAB_R = 1;   // read (__index)
constexpr int TAB_W = 2;   // write (__newindex)
constexpr int TAB_L = 4;   // length (__len)

constexpr lua_Integer MAXINTEGER = INT64_MAX;

bool lua_tablib_hasfield(lua_State* L, const char* key) {
    lua_pushstring(L, key);
    bool has = lua_rawget(L, -2) != LUA_TNIL;
    lua_pop(L, 1);
    return has;
}

// A table is always accepted; anything else only when its metatable provides every needed
// metamethod.
void lua_tablib_checktab(lua_State* L, int arg, int what) {
    if (lua_type(L, arg) == LUA_TTABLE) return;
    bool ok = false;
    if (lua_getmetatable(L, arg)) {
        ok = (!(what & TAB_R) || lua_tablib_hasfield(L, "__index")) &&
             (!(what & TAB_W) || lua_tablib_hasfield(L, "__newindex")) &&
             (!(what & TAB_L) || lua_tablib_hasfield(L, "__len"));
        lua_pop(L, 1);
    }
    if (!ok) luaL_argerror(L, arg, "table expected");
}

lua_Integer lua_tablib_checklen(lua_State* L, int arg, int what) {
    lua_tablib_checktab(L, arg, what | TAB_L);
    return luaL_len(L, arg);
}

// The length plus one, wrapping instead of overflowing for the largest length.
lua_Integer lua_tablib_addone(lua_Integer n) {
    return static_cast<lua_Integer>(static_cast<lua_Unsigned>(n) + 1u);
}

int lua_tablib_concat_add(lua_State* L, luaL_Buffer* B, lua_Integer i) {
    lua_geti(L, 1, i);
    if (!lua_isstring(L, -1))
        return luaL_error(L, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(L, -1),
                          static_cast<LUAI_UACINT>(i));
    luaL_addvalue(B);
    return 0;
}

int lua_tablib_concat(lua_State* L) {
    lua_Integer len = lua_tablib_checklen(L, 1, TAB_R);
    size_t lsep;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    lua_Integer last = lua_isnoneornil(L, 4) ? len : luaL_checkinteger(L, 4);
    lua_aux_BigBuffer B;
    lua_aux_buffinitbig(L, &B);
    // i < last before each step, so i never passes the largest integer
    for (; i < last; i++) {
        lua_tablib_concat_add(L, &B, i);
        luaL_addlstring(&B, sep, lsep);
    }
    if (i == last) lua_tablib_concat_add(L, &B, i);
    luaL_pushresult(&B);
    return 1;
}

int lua_tablib_maxn(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_Integer max = 0;
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        lua_pop(L, 1);   // the value
        if (lua_type(L, -1) == LUA_TNUMBER) {
            lua_Integer k = lua_tointegerx(L, -1, nullptr);   // 0 when it has no integer form
            if (k > max) max = k;
        }
    }
    lua_pushinteger(L, max);
    return 1;
}

// Moves t[from .. from + n - 1] to t[to .. to + n - 1] at once when argument 1 is a table
// without a metatable (no metamethod could watch the single reads and writes) and both ranges
// lie in its array part: the values the element-by-element loop would leave, without its calls.
// False, with nothing moved, when the general loop has to run.
bool lua_tablib_shiftarray(lua_State* L, lua_Integer from, lua_Integer to, lua_Integer n) {
    if (n <= 0) return true;   // nothing to move
    const lua_Value* t = L->ci->func + 1;
    if (!lv_istable(t)) return false;
    lua_Table* h = lv_hvalue(t);
    if (h->metatable != nullptr) return false;
    const lua_Integer lo = from < to ? from : to;
    const lua_Integer hi = (from < to ? to : from) + n - 1;
    if (lo < 1 || hi > static_cast<lua_Integer>(h->sizearray)) return false;
    // Values only change places inside one table: no new reference for the collector to see.
    std::memmove(&h->array[to - 1], &h->array[from - 1], static_cast<size_t>(n) * sizeof(lua_Value));
    lv_invalidateTMcache(L, h);
    return true;
}

int lua_tablib_insert(lua_State* L) {
    lua_Integer e = lua_tablib_addone(lua_tablib_checklen(L, 1, TAB_R | TAB_W));   // first free slot
    lua_Integer pos;
    switch (lua_gettop(L)) {
    case 2:
        pos = e;
        break;
    case 3: {
        pos = luaL_checkinteger(L, 2);
        // 1 <= pos <= e, in one unsigned comparison
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(e), 2,
                      "position out of bounds");
        if (!lua_tablib_shiftarray(L, pos, pos + 1, e - pos))
            for (lua_Integer i = e; i > pos; i--) {
                lua_geti(L, 1, i - 1);
                lua_seti(L, 1, i);
            }
        break;
    }
    default:
        return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_seti(L, 1, pos);
    return 0;
}

int lua_tablib_remove(lua_State* L) {
    lua_Integer size = lua_tablib_checklen(L, 1, TAB_R | TAB_W);
    lua_Integer pos = luaL_optinteger(L, 2, size);
    if (pos != size)   // 1 <= pos <= size + 1
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 2,
                      "position out of bounds");
    lua_geti(L, 1, pos);
    if (pos < size && lua_tablib_shiftarray(L, pos + 1, pos, size - pos)) pos = size;
    for (; pos < size; pos++) {
        lua_geti(L, 1, pos + 1);
        lua_seti(L, 1, pos);
    }
    lua_pushnil(L);
    lua_seti(L, 1, pos);
    return 1;
}

int lua_tablib_pack(lua_State* L) {
    int n = lua_gettop(L);
    lua_createtable(L, n, 1);
    lua_insert(L, 1);
    for (int i = n; i >= 1; i--) lua_seti(L, 1, i);
    lua_pushinteger(L, n);
    lua_setfield(L, 1, "n");
    return 1;
}

int lua_tablib_unpack(lua_State* L) {
    lua_Integer i = luaL_optinteger(L, 2, 1);
    lua_Integer e = lua_isnoneornil(L, 3) ? luaL_len(L, 1) : luaL_checkinteger(L, 3);
    if (i > e) return 0;
    lua_Unsigned n = static_cast<lua_Unsigned>(e) - static_cast<lua_Unsigned>(i);
    if (n >= static_cast<lua_Unsigned>(INT_MAX) || !lua_checkstack(L, static_cast<int>(n + 1)))
        return luaL_error(L, "too many results to unpack");
    for (; i < e; i++) lua_geti(L, 1, i);
    lua_geti(L, 1, e);
    return static_cast<int>(n + 1);
}

int lua_tablib_move(lua_State* L) {
    lua_Integer f = luaL_checkinteger(L, 2);
    lua_Integer e = luaL_checkinteger(L, 3);
    lua_Integer t = luaL_checkinteger(L, 4);
    int tt = !lua_isnoneornil(L, 5) ? 5 : 1;
    lua_tablib_checktab(L, 1, TAB_R);
    lua_tablib_checktab(L, tt, TAB_W);
    if (e >= f) {
        luaL_argcheck(L, f > 0 || e < MAXINTEGER + f, 3, "too many elements to move");
        lua_Integer n = e - f + 1;
        luaL_argcheck(L, t <= MAXINTEGER - n + 1, 4, "destination wrap around");
        // Overlapping ranges of one table where the target starts inside the source: copy from
        // the top down, as one multiple assignment would. Identity is raw: __eq plays no part.
        if (t > e || t <= f || !lua_rawequal(L, 1, tt)) {
            for (lua_Integer k = 0; k < n; k++) {
                lua_geti(L, 1, f + k);
                lua_seti(L, tt, t + k);
            }
        } else {
            for (lua_Integer k = n - 1; k >= 0; k--) {
                lua_geti(L, 1, f + k);
                lua_seti(L, tt, t + k);
            }
        }
    }
    lua_pushvalue(L, tt);
    return 1;
}

// ---- sort -----------------------------------------------------------------------------------
// Quicksort on the list at index 1 with the comparator (or nil) at index 2. Indices are
// unsigned 32-bit; lengths of 2^31 - 1 and more are refused before sorting.

typedef unsigned int IdxT;

// Pops the two top values into list[i] (the top one) and list[j].
void lua_tablib_set2(lua_State* L, IdxT i, IdxT j) {
    lua_seti(L, 1, i);
    lua_seti(L, 1, j);
}

// Is the value at a less than the value at b (both negative indices)?
bool lua_tablib_sort_comp(lua_State* L, int a, int b) {
    if (lua_isnil(L, 2)) return lua_compare(L, a, b, LUA_OPLT) != 0;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, a - 1);   // one slot pushed above a
    lua_pushvalue(L, b - 2);   // two slots pushed above b
    lua_call(L, 2, 1);
    bool res = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return res;
}

// With the pivot P at the top and list[lo] <= P == list[up-1] <= list[up], moves the smaller
// elements left of the final pivot position, the larger right, and returns that position.
IdxT lua_tablib_partition(lua_State* L, IdxT lo, IdxT up) {
    IdxT i = lo;
    IdxT j = up - 1;
    for (;;) {
        // A consistent order stops each scan at the sentinels list[up-1] and list[lo]; running
        // past them means the comparator contradicts itself.
        while (lua_geti(L, 1, ++i), lua_tablib_sort_comp(L, -1, -2)) {
            if (i == up - 1) luaL_error(L, "invalid order function for sorting");
            lua_pop(L, 1);
        }
        while (lua_geti(L, 1, --j), lua_tablib_sort_comp(L, -3, -1)) {
            if (j < i) luaL_error(L, "invalid order function for sorting");
            lua_pop(L, 1);
        }
        if (j < i) {
            lua_pop(L, 1);               // list[j]
            lua_tablib_set2(L, up - 1, i);   // the pivot goes to i
            return i;
        }
        lua_tablib_set2(L, i, j);
    }
}

// A pivot in the middle half of lo..up, chosen by rnd.
IdxT lua_tablib_choosepivot(IdxT lo, IdxT up, unsigned int rnd) {
    IdxT r4 = (up - lo) / 4;
    return rnd % (r4 * 2) + (lo + r4);
}

unsigned int lua_tablib_randomizepivot() {
    uint32_t c = static_cast<uint32_t>(std::clock());
    uint64_t t = static_cast<uint64_t>(std::time(nullptr));
    return c + static_cast<uint32_t>(t) + static_cast<uint32_t>(t >> 32);
}

void lua_tablib_auxsort(lua_State* L, IdxT lo, IdxT up, unsigned int rnd) {
    while (lo < up) {
        lua_geti(L, 1, lo);
        lua_geti(L, 1, up);
        if (lua_tablib_sort_comp(L, -1, -2))   // list[up] < list[lo]
            lua_tablib_set2(L, lo, up);
        else
            lua_pop(L, 2);
        if (up - lo == 1) break;
        IdxT p = (up - lo < 100u || rnd == 0) ? (lo + up) / 2 : lua_tablib_choosepivot(lo, up, rnd);
        lua_geti(L, 1, p);
        lua_geti(L, 1, lo);
        if (lua_tablib_sort_comp(L, -2, -1)) {   // list[p] < list[lo]
            lua_tablib_set2(L, p, lo);
        } else {
            lua_pop(L, 1);
            lua_geti(L, 1, up);
            if (lua_tablib_sort_comp(L, -1, -2))   // list[up] < list[p]
                lua_tablib_set2(L, p, up);
            else
                lua_pop(L, 2);
        }
        if (up - lo == 2) break;
        lua_geti(L, 1, p);   // the pivot stays on the stack for the partition
        lua_pushvalue(L, -1);
        lua_geti(L, 1, up - 1);
        lua_tablib_set2(L, p, up - 1);
        p = lua_tablib_partition(L, lo, up);
        // Recurse into the smaller side only, so native depth stays logarithmic.
        IdxT n;
        if (p - lo < up - p) {
            lua_tablib_auxsort(L, lo, p - 1, rnd);
            n = p - lo;
            lo = p + 1;
        } else {
            lua_tablib_auxsort(L, p + 1, up, rnd);
            n = up - p;
            up = p - 1;
        }
        // A badly unbalanced split: pick later pivots at random so that crafted inputs cannot
        // keep the sort quadratic.
        if (lo < up && (up - lo) / 128 > n) rnd = lua_tablib_randomizepivot();
    }
}

int lua_tablib_sort(lua_State* L) {
    lua_Integer n = lua_tablib_checklen(L, 1, TAB_R | TAB_W);
    if (n > 1) {
        luaL_argcheck(L, n < INT_MAX, 1, "array too big");
        luaL_checkstack(L, 40, "");
        if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
        lua_settop(L, 2);
        lua_tablib_auxsort(L, 1, static_cast<IdxT>(n), 0);
    }
    return 0;
}

const luaL_Reg lua_tablib_funcs[] = {
    {"concat", lua_tablib_concat},
    {"maxn", lua_tablib_maxn},
    {"insert", lua_tablib_insert},
    {"pack", lua_tablib_pack},
    {"unpack", lua_tablib_unpack},
    {"remove", lua_tablib_remove},
    {"move", lua_tablib_move},
    {"sort", lua_tablib_sort},
    {nullptr, nullptr},
};

}  // namespace

LUAMOD_API int luaopen_table(lua_State* L) {
    luaL_newlib(L, lua_tablib_funcs);
    return 1;
}
