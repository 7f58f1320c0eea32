// The engine's additions to the script table library. Bad arguments are reported and answered
// with a neutral result; only metamethods and the sort's comparisons raise script errors.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Tamb/math/mathRandom.h"
#include "data/luaLibs.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"
#include "script/luaState.h"

namespace Kesh {

namespace {

// Yields 0 for any number without an exact integer value, so a weight or seed of 2.5 counts as 0.
int64_t ToInteger(lua_State* L, int nIndex)
{
    int bOk = 0;
    const int64_t v = lua_tointegerx(L, nIndex, &bOk);
    return bOk ? v : 0;
}

// Nesting of icopy's deep copy that the native stack is trusted with.
constexpr int nMaxCopyDepth = 200;

// [-0, +1] A copy of the elements 1..n of the table at nSource; nAncestors maps the tables on
// the way down to their copies, so a table that holds itself gets its copy back, not a new one.
void CopyArray(lua_State* L, int nSource, bool bDeep, int nAncestors, int nDepth)
{
    // The outermost table has depth 0, so 201 nested levels are copied and the next one raises the
    // error.
    if (nDepth > nMaxCopyDepth)
        luaL_error(L, "table.icopy: tables nested too deep");
    // Each level of the recursion keeps its copy and the current element on the stack, so every
    // level has to reserve its own slots.
    luaL_checkstack(L, 4, "table.icopy");
    const int64_t n = int64_t(lua_rawlen(L, nSource));
    lua_createtable(L, n > INT32_MAX ? INT32_MAX : int(n), 0);
    const int nCopy = lua_gettop(L);
    if (bDeep)
    {
        // Registered before the elements are visited: with t[1] == t, the lookup below then finds
        // the unfinished copy and stores it in itself instead of recursing.
        lua_pushvalue(L, nSource);
        lua_pushvalue(L, nCopy);
        lua_rawset(L, nAncestors);
    }
    for (int64_t i = 1; i <= n; ++i)
    {
        lua_rawgeti(L, nSource, i);
        if (bDeep && lua_type(L, -1) == LUA_TTABLE)
        {
            lua_pushvalue(L, -1);
            // The lookup replaces the duplicated element with the map's answer. If a copy exists,
            // removing the slot below drops the original and leaves the copy on top for the store.
            if (lua_rawget(L, nAncestors) != LUA_TNIL)
                lua_remove(L, -2);
            else
            {
                // Popping the nil puts the element itself on top, where the recursive call takes
                // it as its source.
                lua_pop(L, 1);
                CopyArray(L, lua_gettop(L), bDeep, nAncestors, nDepth + 1);
                lua_remove(L, -2);
            }
        }
        lua_rawseti(L, nCopy, i);
    }
    if (bDeep)
    {
        // The entry goes once the table is finished, so the map holds just the current path. A
        // table that appears twice side by side, as in {a, a}, is therefore copied twice.
        lua_pushvalue(L, nSource);
        lua_pushnil(L);
        lua_rawset(L, nAncestors);
    }
}

// Returns a new table with the raw array part only: other fields and the metatable are not carried
// over. A first argument that is not a table gives no result.
int l_table_icopy(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE)
        return 0;
    // Read before the stack is cut to one slot, which discards the flag and lets the ancestor map
    // land at index 2.
    const bool bDeep = lua_toboolean(L, 2) != 0;
    lua_settop(L, 1);
    lua_createtable(L, 0, 0);
    CopyArray(L, 1, bDeep, 2, 0);
    return 1;
}

// Answers true or no value at all, never false. Raw lengths must match, then elements are compared
// with ==, so nested tables are equal only by identity or through __eq. Two empty tables are
// equal.
int l_table_iequals(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE || lua_type(L, 2) != LUA_TTABLE)
        return 0;
    const size_t n = lua_rawlen(L, 1);
    if (lua_rawlen(L, 2) != n)
        return 0;
    lua_settop(L, 2);
    for (size_t i = 1; i <= n; ++i)
    {
        lua_rawgeti(L, 2, lua_Integer(i));
        lua_rawgeti(L, 1, lua_Integer(i));
        const bool bEqual = lua_compare(L, 3, 4, LUA_OPEQ) != 0;
        lua_settop(L, 2);
        if (!bEqual)
            return 0;
    }
    lua_pushboolean(L, 1);
    return 1;
}

// Sets elements 1..n to nil with raw writes and leaves all other fields alone. The length is taken
// once beforehand, because it changes as elements disappear.
int l_table_iclear(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE)
        return 0;
    const size_t n = lua_rawlen(L, 1);
    for (size_t i = 1; i <= n; ++i)
    {
        lua_pushnil(L);
        lua_rawseti(L, 1, lua_Integer(i));
    }
    return 0;
}

int l_table_clear(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE)
        return 0;
    lua_settop(L, 1);
    lua_pushnil(L);
    while (lua_next(L, 1))
    {
        // Clearing a field that exists is allowed during the traversal.
        lua_pop(L, 1);
        // The removal consumes a duplicate of the key, since lua_next needs the original on top to
        // continue.
        lua_pushvalue(L, -1);
        lua_pushnil(L);
        lua_rawset(L, 1);
    }
    return 0;
}

// Two forms: find(t, value) compares the elements themselves, find(t, field, value) compares
// element[field]. A nil third argument selects the first form. The result is the 1-based index of
// the first match, or no value.
int l_table_find(lua_State* L)
{
    const int t = lua_type(L, 1);
    if (t != LUA_TTABLE && t != LUA_TSTRING && t != LUA_TUSERDATA)
        return 0;
    const int64_t n = int64_t(lua_rawlen(L, 1));
    if (n == 0)
        return 0;
    const bool bField = !lua_isnoneornil(L, 3);
    // Noted before lua_settop pads the arguments with nil; otherwise find(t) without a value would
    // match a nil element.
    const bool bHasValue = lua_gettop(L) >= 2;
    lua_settop(L, 3);
    for (int64_t i = 1; i <= n; ++i)
    {
        // The length above is raw, but this read honours __index.
        lua_geti(L, 1, i);
        if (!bField)
        {
            const bool bEqual = bHasValue && lua_compare(L, 4, 2, LUA_OPEQ);
            lua_settop(L, 3);
            if (bEqual)
            {
                lua_pushinteger(L, i);
                return 1;
            }
            continue;
        }
        const int te = lua_type(L, 4);
        // Boolean elements are passed over silently in the field form, while any other element
        // that is not a table, nil included, is reported and ends the search.
        if (te == LUA_TBOOLEAN)
        {
            lua_settop(L, 3);
            continue;
        }
        if (te != LUA_TTABLE)
        {
            LuaReportMessage(L, "Table expected", 1);
            return 0;
        }
        lua_pushvalue(L, 2);
        lua_gettable(L, 4);
        const bool bEqual = lua_compare(L, 5, 3, LUA_OPEQ) != 0;
        lua_settop(L, 3);
        if (bEqual)
        {
            lua_pushinteger(L, i);
            return 1;
        }
    }
    return 0;
}

// Counts over all fields, not just the array part: count(t) counts every entry, count(t, value)
// the equal ones, and count(t, field, value) those whose field equals the value.
int l_table_count(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE)
    {
        LuaReportError(L, "Kesh::l_table_count", "lua_type(L, 1) == LUA_TTABLE", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    // Trailing nils are dropped to choose the form, so count(t, "x", nil) counts values equal to
    // "x". The padding to three slots afterwards keeps key and value at fixed indexes 4 and 5.
    int nLast = lua_gettop(L);
    while (nLast > 1 && lua_isnil(L, nLast))
        --nLast;
    lua_settop(L, 3);
    int64_t nCount = 0;
    lua_pushnil(L);
    while (lua_next(L, 1))
    {
        // [key, value] at 4, 5
        if (nLast == 1)
            ++nCount;
        else if (nLast == 2)
            nCount += lua_compare(L, 5, 2, LUA_OPEQ) ? 1 : 0;
        else
        {
            if (lua_type(L, 5) != LUA_TTABLE)
            {
                LuaReportMessage(L, "Table expected", 1);
                // The entries counted up to this point are still returned.
                break;
            }
            lua_pushvalue(L, 2);
            lua_gettable(L, 5);
            nCount += lua_compare(L, 6, 3, LUA_OPEQ) ? 1 : 0;
        }
        // Drops the value and any looked-up field but keeps the key at 4 for the next lua_next.
        lua_settop(L, 4);
    }
    lua_pushinteger(L, nCount);
    return 1;
}

// The text of an error value for the weight-function message.
std::string ErrorValueText(lua_State* L, int nIndex)
{
    const int t = lua_type(L, nIndex);
    if (t == LUA_TSTRING || t == LUA_TNUMBER)
    {
        // lua_tostring turns a number into a string in place, so it works on a duplicate and
        // leaves the caller's slot unchanged.
        lua_pushvalue(L, nIndex);
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    }
    return "(null)";
}

// Picks an element with a chance proportional to its weight, taken from a function or a named
// member. Returns the element, its index and the random number used, or no values when the weights
// sum to zero. All weights are gathered first; a second pass then finds the element.
int l_table_weighted_rand(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TTABLE)
    {
        LuaReportError(L, "Kesh::l_table_weighted_rand", "lua_type(L, 1) == LUA_TTABLE", 1);
        lua_pushnil(L);
        return 1;
    }
    const int tWeight = lua_type(L, 2);
    if (tWeight != LUA_TFUNCTION && tWeight != LUA_TSTRING)
    {
        LuaReportMessage(L, "Member name or function expected as weight!", 1);
        return 0;
    }
    uint32_t uR = 0;
    const int tRandom = lua_type(L, 3);
    // An absent, nil or false third argument draws from AsyncRandom; a number is a seed and makes
    // the draw repeatable.
    if (tRandom <= LUA_TNIL || (tRandom == LUA_TBOOLEAN && !lua_toboolean(L, 3)))
        uR = uint32_t(AsyncRandom());
    else if (tRandom == LUA_TNUMBER)
    {
        const uint32_t x = uint32_t(uint64_t(ToInteger(L, 3))) * 2147001325u + 715136305u;
        // Swapping the halves brings the high bits of x, which depend on more of the seed, down to
        // where the modulo uses them. Seed 0 gives x = 0x2AA01D31, swapped 0x1D312AA0, and uR =
        // 0x2C707386.
        uR = ((x << 16) | (x >> 16)) ^ 0x31415926u;
    }
    else if (MersenneState* pState = nullptr; !LuaGetRandStateAddress(L, 3, pState))
        uR = uint32_t(MersenneNext(pState));
    else
    {
        LuaReportMessage(L, "Seed number or random state expected as random!", 1);
        return 0;
    }
    lua_settop(L, 3);

    // Ordinary calls reuse one scratch array; a call made from a weight function gets its own.
    static std::vector<int32_t> s_Scratch;
    static int s_nDepth = 0;
    std::vector<int32_t> local;
    // The choice must come before the guard raises the depth: the outermost call sees 0 and takes
    // the shared array, a nested call sees at least 1 and takes its own.
    std::vector<int32_t>& weights = s_nDepth == 0 ? s_Scratch : local;
    struct DepthGuard
    {
        DepthGuard() { ++s_nDepth; }
        ~DepthGuard() { --s_nDepth; }
    } guard;

    const int64_t n = int64_t(lua_rawlen(L, 1));
    // The shared array only grows. Entries past n may be left from earlier calls, but each of the
    // first n is rewritten before the selection reads it.
    if (weights.size() < size_t(n))
        weights.resize(size_t(n));
    uint32_t uSum = 0;
    for (int64_t i = 1; i <= n; ++i)
    {
        int32_t w = 0;
        if (tWeight == LUA_TFUNCTION)
        {
            // With the stack cut to three slots, the error handler lands at index 4, which is the
            // handler index passed to lua_pcall.
            lua_rawgeti(L, LUA_REGISTRYINDEX, g_nLuaErrorHandlerRef);
            lua_pushvalue(L, 2);
            lua_rawgeti(L, 1, i);
            if (lua_pcall(L, 1, 1, 4) != LUA_OK)
            {
                std::string sMsg = "Error calling weight function: " + ErrorValueText(L, -1);
                if (sMsg.size() > nLuaReportMessageChars)
                    sMsg.resize(nLuaReportMessageChars);
                LuaReportMessage(L, sMsg.c_str(), 1);
            }
            else if (lua_type(L, -1) == LUA_TNUMBER)
            {
                // Keeps the low 32 bits as a signed value, so 2147483648 turns negative and is
                // reported and replaced by 0.
                w = int32_t(uint32_t(uint64_t(ToInteger(L, -1))));
                if (w < 0)
                {
                    LuaReportMessage(L, "Weight function must return a positive number!", 1);
                    w = 0;
                }
            }
            else
                LuaReportMessage(L, "Weight function must return a number!", 1);
        }
        else
        {
            lua_rawgeti(L, 1, i);
            if (lua_type(L, -1) != LUA_TTABLE)
                LuaReportMessage(L, "Table elements should be tables!", 1);
            else
            {
                lua_pushvalue(L, 2);
                lua_gettable(L, -2);
                if (lua_type(L, -1) == LUA_TNUMBER)
                    w = int32_t(uint32_t(uint64_t(ToInteger(L, -1))));
                else
                    LuaReportMessage(L, "Weight member should be a number!", 1);
            }
        }
        lua_settop(L, 3);
        weights[size_t(i - 1)] = w;
        uSum += uint32_t(w);
    }
    const int32_t nSum = int32_t(uSum);
    // Also covers an empty table, and keeps the modulo below from dividing by zero.
    if (nSum == 0)
        return 0;
    const int32_t r = int32_t(uR & 0x7FFFFFFFu) % nSum;
    int64_t nChosen = n;
    int64_t nTotal = 0;
    // The last element is not tested; it is the default when no running total exceeds r. With
    // weights 1, 0, 3 the sum is 4: r = 0 picks index 1, and r = 1 to 3 pick index 3.
    for (int64_t i = 1; i < n; ++i)
    {
        const int32_t w = weights[size_t(i - 1)];
        if (w == 0)
            continue;
        nTotal += w;
        if (nTotal > r)
        {
            nChosen = i;
            break;
        }
    }
    lua_rawgeti(L, 1, nChosen);
    lua_pushinteger(L, nChosen);
    // The full 32 bits as a signed number, so it can be negative although the choice used only the
    // low 31.
    lua_pushinteger(L, int32_t(uR));
    return 3;
}

// ---- sortby_field ----------------------------------------------------------------------------

class FieldSorter
{
public:
    // Expects the table at stack index 1 and the keys from index 2 on, and both must stay there
    // while sorting.
    FieldSorter(lua_State* pState, int nKeys, bool bDescending) : L(pState), m_nKeys(nKeys), m_bDescending(bDescending) {}

    void Sort(int64_t lo, int64_t up);

private:
    // [-0, +1] The sort key of the value at nIndex: value[k1][k2]...
    void PushKey(int nIndex)
    {
        lua_pushvalue(L, nIndex);
        for (int k = 0; k < m_nKeys; ++k)
        {
            lua_pushvalue(L, 2 + k);
            lua_gettable(L, -2);
            // Drops the parent value after each step, so one slot remains however many keys there
            // are. Keys "pos", "x" give value.pos.x.
            lua_remove(L, -2);
        }
    }
    // Whether the value at a sorts before the value at b.
    bool Less(int a, int b)
    {
        // Made absolute because the pushed keys would shift relative indexes.
        a = lua_absindex(L, a);
        b = lua_absindex(L, b);
        PushKey(a);
        PushKey(b);
        // Descending swaps the operands instead of negating the result, so equal keys are "not
        // less" in both directions, as the partition scans need.
        const bool bLess = m_bDescending ? lua_compare(L, -1, -2, LUA_OPLT) : lua_compare(L, -2, -1, LUA_OPLT);
        lua_pop(L, 2);
        return bLess != 0;
    }
    void Get(int64_t i) { lua_rawgeti(L, 1, i); }
    // Pops two values into t[i] and t[j] (the top into t[j]).
    void Set2(int64_t i, int64_t j)
    {
        // The top value goes into t[i] and the one beneath it into t[j], so a caller pushes the
        // value for j first.
        lua_rawseti(L, 1, i);
        lua_rawseti(L, 1, j);
    }

    lua_State* L;
    int m_nKeys;
    bool m_bDescending;
};

// An in-place quicksort over t[lo..up] with a median-of-three pivot; equal keys may change order.
// Keys 4, 3, 1, 2 become 2, 3, 1, 4 after the end swap; pivot 3 is parked to give 2, 1, 3, 4 and
// stays at index 3, leaving 2, 1 for the next round.
void FieldSorter::Sort(int64_t lo, int64_t up)
{
    while (lo < up)
    {
        luaL_checkstack(L, 8 + m_nKeys, "sort");
        Get(lo);
        Get(up);
        if (Less(-1, -2))
            Set2(lo, up); // t[lo] = old t[up], t[up] = old t[lo]
        else
            lua_pop(L, 2);
        if (up - lo == 1)
            break;
        // Together with the end swap above, the next comparisons leave t[lo], t[m] and t[up] in
        // order, which is why a range of three is finished here.
        const int64_t m = lo + (up - lo) / 2;
        Get(m);
        Get(lo);
        if (Less(-2, -1))
            Set2(m, lo);
        else
        {
            lua_pop(L, 1);
            Get(up);
            if (Less(-1, -2))
                Set2(m, up);
            else
                lua_pop(L, 2);
        }
        if (up - lo == 2)
            break;
        Get(m);
        // The pivot stays on the stack for the whole partition, since its table slot is about to
        // be exchanged.
        const int nPivot = lua_gettop(L);
        Get(up - 1);
        Get(m);
        Set2(up - 1, m); // t[m] = old t[up - 1], t[up - 1] = P
        int64_t i = lo, j = up - 1;
        for (;;)
        {
            // Stops at an element not less than the pivot; the pivot parked at up - 1 ends the
            // scan if the comparison is consistent. The bounds check catches an inconsistent __lt.
            for (;;)
            {
                Get(++i);
                const bool b = Less(-1, nPivot);
                lua_pop(L, 1);
                if (!b)
                    break;
                if (i >= up)
                    luaL_error(L, "invalid order function for sorting");
            }
            for (;;)
            {
                Get(--j);
                const bool b = Less(nPivot, -1);
                lua_pop(L, 1);
                if (!b)
                    break;
                if (j <= lo)
                    luaL_error(L, "invalid order function for sorting");
            }
            if (j < i)
                break;
            Get(i);
            Get(j);
            Set2(i, j);
        }
        // Exchanges the parked pivot with t[i], its final place: nothing before it sorts after it,
        // and nothing behind it sorts before it.
        Get(up - 1);
        Get(i);
        Set2(up - 1, i);
        lua_settop(L, nPivot - 1);
        // Recursing into the smaller part and looping on the larger keeps the recursion depth
        // logarithmic in the length.
        if (i - lo < up - i)
        {
            Sort(lo, i - 1);
            lo = i + 1;
        }
        else
        {
            Sort(i + 1, up);
            up = i - 1;
        }
    }
}

// Success returns nothing; a bad argument is reported and returns false. An explicit nil as first
// key is refused, unlike an omitted key.
int SortBy(lua_State* L, const char* szFunction, bool bDescending)
{
    if (lua_type(L, 1) != LUA_TTABLE)
    {
        LuaReportError(L, szFunction, "lua_type(L, 1) == LUA_TTABLE", 1);
        lua_pushboolean(L, 0);
        return 1;
    }
    if (lua_gettop(L) >= 2 && lua_isnil(L, 2))
    {
        LuaReportError(L, szFunction, "lua_type(L, 2) != LUA_TNIL", 1);
        lua_pushboolean(L, 0);
        return 1;
    }
    // A missing key reads every element's key as nil.
    if (lua_gettop(L) < 2)
        lua_settop(L, 2);
    FieldSorter sorter(L, lua_gettop(L) - 1, bDescending);
    // Takes the raw length; with fewer than two elements no key is read or compared.
    sorter.Sort(1, int64_t(lua_rawlen(L, 1)));
    return 0;
}

int l_table_sortby(lua_State* L)
{
    return SortBy(L, "Kesh::l_table_sortby", false);
}

int l_table_sortby_descending(lua_State* L)
{
    return SortBy(L, "Kesh::l_table_sortby_descending", true);
}

} // namespace

void RegisterTableExt(lua_State* L)
{
    const int nTop = lua_gettop(L);
    static const luaL_Reg s_Functions[] = {
        {"sortby_field", &l_table_sortby},
        {"sortby_field_descending", &l_table_sortby_descending},
        {"find", &l_table_find},
        {"count", &l_table_count},
        {"clear", &l_table_clear},
        {"iclear", &l_table_iclear},
        {"iequals", &l_table_iequals},
        {"icopy", &l_table_icopy},
        {"weighted_rand", &l_table_weighted_rand},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, "table", s_Functions);
    // Leaves the caller's stack height as it was, whatever the registration pushed.
    lua_settop(L, nTop);
}

} // namespace Kesh
