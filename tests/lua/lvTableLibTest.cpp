// The table library: positions and their errors, concat's messages, move over overlapping
// ranges, unpack's limits, maxn, and sort with and without a comparator.
#include "lvLibTest.h"

#include <string>

namespace {

// udproxy(mt): a userdata with metatable mt, for table-like arguments that are not tables.
int UdProxy(lua_State* L) {
    // The argument has to be a table because it becomes the metatable below. A bad argument raises
    // a Lua error here, before the userdata is created.
    luaL_checktype(L, 1, LUA_TTABLE);
    // One byte is enough, since the tests use only the userdata's metatable and its identity,
    // never its contents.
    lua_newuserdata(L, 1);
    // lua_setmetatable pops the table it installs, so a copy of argument 1 is pushed. At that
    // moment the userdata sits at -2, and after the pop it is on top, ready to be the single
    // result.
    lua_pushvalue(L, 1);
    lua_setmetatable(L, -2);
    return 1;
}

// Fixture for the table library scripts. Each case pairs a Lua chunk with the text expected from
// Run: results joined by commas, or "ERR: " and the message when the chunk raises an error. An
// empty string result therefore shows as nothing between the commas.
class LuaTableLib : public lvLibTest {
protected:
    void SetUp() override {
        // The base class set-up goes first because everything after it works on the inherited
        // state L.
        lvLibTest::SetUp();
        Open("table", luaopen_table);
        // The scripts for unpack, move and maxn read math.mininteger, math.maxinteger, math.huge
        // and math.type, so the table library alone is not enough.
        Open("math", luaopen_math);
        lua_register(L, "udproxy", UdProxy);
        // j(t): the list's elements 1..#t joined by ",", nil shown as "nil" (raw reads, so the
        // check does not depend on the library under test)
        ASSERT_EQ(Run("function j(t, n) local s = '' for i = 1, n or #t do "
                      "s = s .. (i > 1 and ',' or '') .. tostring(t[i]) end return s end return 1"),
                  "1");
    }
};

using Case = lvCase;

// Valid positions run from 1 to #t + 1. With three elements, 4 appends while 0, -1 and 5 are
// rejected. A fractional position is floored, so 2.9 inserts at 2, but NaN has no floor and gets
// its own message. The argument count is also checked exactly: two arguments append, three insert,
// anything else is an error. The select('#') case pins that insert returns no values at all, not a
// nil.
TEST_F(LuaTableLib, InsertPositionsAndErrors) {
    const Case cases[] = {
        {"local t = {1, 2, 3} table.insert(t, 'x') return j(t)", "1,2,3,x"},
        {"local t = {1, 2, 3} table.insert(t, 1, 'x') return j(t)", "x,1,2,3"},
        {"local t = {1, 2, 3} table.insert(t, 4, 'x') return j(t)", "1,2,3,x"},
        {"local t = {1, 2, 3} table.insert(t, 2.9, 'x') return j(t)", "1,x,2,3"},
        {"local t = {} table.insert(t, 1, 'x') return j(t), select('#', table.insert(t, 'y'))", "x,0"},
        {"local t = {1, 2, 3} table.insert(t, 5, 'x')",
         "ERR: test:1: bad argument #2 to 'insert' (position out of bounds)"},
        {"local t = {1, 2, 3} table.insert(t, 0, 'x')",
         "ERR: test:1: bad argument #2 to 'insert' (position out of bounds)"},
        {"local t = {1, 2, 3} table.insert(t, -1, 'x')",
         "ERR: test:1: bad argument #2 to 'insert' (position out of bounds)"},
        {"table.insert({})", "ERR: test:1: wrong number of arguments to 'insert'"},
        {"table.insert({}, 1, 2, 3)", "ERR: test:1: wrong number of arguments to 'insert'"},
        {"table.insert(nil, 1)", "ERR: test:1: bad argument #1 to 'insert' (table expected)"},
        {"table.insert({}, 'a', 1)", "ERR: test:1: bad argument #2 to 'insert' (number expected, got string)"},
        {"table.insert({}, 0.0/0.0, 1)",
         "ERR: test:1: bad argument #2 to 'insert' (number has no integer representation)"},
    };
    RunCases(cases);
}

// Positions up to #t + 1 are accepted: removing at 4 from three elements returns nil and changes
// nothing, while 5 is an error. Position 0 is an error for a non-empty list, although an empty
// list without a position does use element 0. The explicit length given to j makes the vacated
// last slot visible as nil. Results are evaluated left to right, so j sees the table after the
// removal.
TEST_F(LuaTableLib, RemovePositionsAndErrors) {
    const Case cases[] = {
        {"local t = {1, 2, 3} return table.remove(t), j(t, 3)", "3,1,2,nil"},
        {"local t = {1, 2, 3} return table.remove(t, 1), j(t, 3)", "1,2,3,nil"},
        {"local t = {1, 2, 3} return table.remove(t, 2.5), j(t, 3)", "2,1,3,nil"},
        {"local t = {1, 2, 3} return table.remove(t, 4), j(t, 4)", "nil,1,2,3,nil"},
        // an empty list: element 0 is returned and cleared
        {"local t = {[0] = 'z'} return table.remove(t), t[0]", "z,nil"},
        {"return table.remove({})", "nil"},
        {"local t = {1, 2, 3} table.remove(t, 5)", "ERR: test:1: bad argument #2 to 'remove' (position out of bounds)"},
        {"local t = {1, 2, 3} table.remove(t, 0)", "ERR: test:1: bad argument #2 to 'remove' (position out of bounds)"},
        {"table.remove(5)", "ERR: test:1: bad argument #1 to 'remove' (table expected)"},
    };
    RunCases(cases);
}

// Shifts inside a plain table's array part move the elements at once; every other table (hash
// part, metatable) still sees one read and one write per element, and the collector keeps what
// moved.
TEST_F(LuaTableLib, InsertAndRemoveShiftEveryKindOfTable) {
    // In the __newindex case, remove leaves {2, 3} by overwriting existing keys, which logs
    // nothing. The insert then writes 2 up to 3, and key 3 is now absent, so the handler logs 3
    // and stores nothing; hence "x,2,nil,nil". In the collector case, round k removes original
    // element 100 - k, so 99 down to 50 go. What remains is -50..-1, 1..49 and 100..200, again 200
    // entries, and the sum weighted by position is -22100 + 101675 + 2358350 = 2437925.
    const Case cases[] = {
        {"local t = {1, 2, nil, 4, 5} table.remove(t, 1) return j(t, 5)", "2,nil,4,5,nil"},
        {"local t = {[1] = 1, [2] = 2, [3] = 3, [4] = 4} local r = table.remove(t, 1) table.insert(t, 2, 'x') "
         "return r, j(t, 5)",
         "1,2,x,3,4,nil"},
        {"local log = {} local t = setmetatable({1, 2, 3}, {__newindex = function(t, k, v) log[#log + 1] = k "
         "end}) table.remove(t, 1) table.insert(t, 1, 'x') return j(t, 4), table.concat(log, ' ')",
         "x,2,nil,nil,3"},
        {"local t = {} for i = 1, 100 do t[i] = i end for k = 1, 10 do table.remove(t, 3) end "
         "table.insert(t, 2, 'a') return #t, t[1], t[2], t[3], t[4], t[91], t[92]",
         "91,1,a,2,13,100,nil"},
        {"local t = {} for i = 1, 200 do t[i] = {i} end for k = 1, 50 do collectgarbage('step', 1) "
         "table.insert(t, 1, {-k}) table.remove(t, 100) end collectgarbage() local s = 0 "
         "for i = 1, #t do s = s + t[i][1] * i end return #t, s",
         "200,2437925"},
    };
    RunCases(cases);
}

// Bounds are floored, so 2.9 and 3.1 select elements 2 to 3. A number works as separator, and an
// empty range gives an empty string, which is why two empty results read as ",". A range reaching
// past the end fails at the first nil and names its index. The long case expects 10000 * 7
// characters plus 9999 separators, 79999 in all, and compares it with the same text built from two
// halves.
TEST_F(LuaTableLib, ConcatJoinsAndNamesTheBadValue) {
    const Case cases[] = {
        {"return table.concat({1, 2, 'x'}, '-')", "1-2-x"},
        {"return table.concat({1, 2.5, 'x'})", "12.5x"},
        {"return table.concat({1, 2, 3, 4}, ', ', 2, 3)", "2, 3"},
        {"return table.concat({1, 2, 3, 4}, ',', 2.9, 3.1)", "2,3"},
        {"return table.concat({1, 2, 3}, 0)", "10203"},
        {"return table.concat({1, 2}, ',', 3, 2), table.concat({}, 'x')", ","},
        {"return table.concat({1, {}, 3}, '-')",
         "ERR: test:1: invalid value (table) at index 2 in table for 'concat'"},
        {"return table.concat({1, 2, 3}, '-', 1, 4)",
         "ERR: test:1: invalid value (nil) at index 4 in table for 'concat'"},
        {"return table.concat({true})", "ERR: test:1: invalid value (boolean) at index 1 in table for 'concat'"},
        {"return table.concat({}, {})", "ERR: test:1: bad argument #2 to 'concat' (string expected, got table)"},
        {"return table.concat('abc')", "ERR: test:1: bad argument #1 to 'concat' (table expected)"},
        // past the buffer's initial storage
        {"local t = {} for i = 1, 10000 do t[i] = 'abcdefg' end local s = table.concat(t, '|') "
         "return #s, s == table.concat(t, '|', 1, 5000) .. '|' .. table.concat(t, '|', 5001)",
         "79999,true"},
    };
    RunCases(cases);
}

// In the first case next(t) returns the field n, which shows that packed nils leave no entries and
// only n remembers the count. Unpack's bounds are floored, so 2.5 to 4.2 means 2 to 4. The extreme
// ranges guard the count: math.mininteger to math.maxinteger spans more elements than a signed
// integer can hold. The range ending at math.maxinteger guards the loop, whose index must not step
// past the largest integer.
TEST_F(LuaTableLib, PackAndUnpack) {
    const Case cases[] = {
        {"local t = table.pack(nil, nil) return t.n, next(t)", "2,n,2"},
        {"local t = table.pack() return t.n", "0"},
        {"local t = table.pack(1, 'a', nil, 4) return t.n, j(t, 4)", "4,1,a,nil,4"},
        {"return table.unpack({1, 2, 3})", "1,2,3"},
        {"return table.unpack({1, 2, 3}, 2)", "2,3"},
        {"return table.unpack({1, 2, 3}, 2.5, 4.2)", "2,3,nil"},
        {"return table.unpack({1, 2}, 0)", "nil,1,2"},
        {"return select('#', table.unpack({1, 2, 3}, 3, 2))", "0"},
        {"return table.unpack(setmetatable({}, {__index = function(_, k) return k * 10 end}), 1, 3)", "10,20,30"},
        {"return table.unpack({}, 1, 1e8)", "ERR: test:1: too many results to unpack"},
        {"return table.unpack({}, math.mininteger, math.maxinteger)", "ERR: test:1: too many results to unpack"},
        {"return table.unpack({}, 1, 2^31)", "ERR: test:1: too many results to unpack"},
        {"return table.unpack({}, 1, 2^31 - 1)", "ERR: test:1: too many results to unpack"},   // no such stack
        {"return table.unpack({}, -2^31, 0)", "ERR: test:1: too many results to unpack"},
        {"return table.unpack({}, math.maxinteger - 1, math.maxinteger)", "nil,nil"},
        {"return unpack", "nil"},
    };
    RunCases(cases);
}

// Overlapping ranges must end up as if all sources were read before any write. Bounds are floored,
// so 1.5, 3.9, 4.2 means 1, 3, 4. The two limit errors cover integer overflow: -1 to
// math.maxinteger holds math.maxinteger + 2 elements, and three elements written from
// math.maxinteger - 1 would need an index one above the maximum. Starting at math.maxinteger - 2
// just fits and must work.
TEST_F(LuaTableLib, MoveCopiesLikeOneMultipleAssignment) {
    const Case cases[] = {
        {"local t = {1, 2, 3} table.move(t, 1, 3, 2) return j(t)", "1,1,2,3"},
        {"local t = {1, 2, 3} table.move(t, 1, 3, 2, t) return j(t)", "1,1,2,3"},
        {"local t = {1, 2, 3} table.move(t, 2, 3, 1) return j(t)", "2,3,3"},
        {"local t = {1, 2, 3, 4, 5} table.move(t, 1, 3, 3) return j(t)", "1,2,1,2,3"},
        {"local t = {1, 2, 3} local d = {} return table.move(t, 1, 3, 1, d) == d, j(d)", "true,1,2,3"},
        {"local t = {1, 2, 3} return table.move(t, 1, 0, 5) == t, j(t, 5)", "true,1,2,3,nil,nil"},
        {"local t = {1, 2, 3} table.move(t, 1.5, 3.9, 4.2) return j(t, 6)", "1,2,3,1,2,3"},
        {"local t = {1, 2, 3} table.move(t, 1, 3, math.maxinteger - 2) return t[math.maxinteger]", "3"},
        {"table.move({}, -1, math.maxinteger, 1)",
         "ERR: test:1: bad argument #3 to 'move' (too many elements to move)"},
        {"table.move({}, 1, 3, math.maxinteger - 1)",
         "ERR: test:1: bad argument #4 to 'move' (destination wrap around)"},
        {"table.move(1, 1, 1, 1)", "ERR: test:1: bad argument #1 to 'move' (table expected)"},
        {"table.move({}, 1, 1, 1, 2)", "ERR: test:1: bad argument #5 to 'move' (table expected)"},
        {"table.move({}, 1, 1)", "ERR: test:1: bad argument #4 to 'move' (number expected, got no value)"},
    };
    RunCases(cases);

    // The order of the writes shows the direction: down for a target inside the source range of
    // the same object, up otherwise.
    const char* logged = R"(
        local store, log = {1, 2, 3, 4}, ''
        local p = setmetatable({}, {__index = store, __len = function() return #store end,
            __newindex = function(_, k, v) log = log .. k .. '=' .. v .. ' ' store[k] = v end})
        table.move(p, %s)
        return log .. '| ' .. j(store)
    )";
    // Here the code field holds only the argument list put into the script, not a whole chunk. For
    // "1, 3, 2" going up would overwrite element 2 before it was read and give 1,1,1,1; going down
    // writes 4=3, 3=2, 2=1. A target equal to the start of the source, as in "1, 2, 1", goes up,
    // since each element is only written onto itself. Passing p explicitly as destination must
    // count as the same object.
    const Case order[] = {
        {"1, 3, 2", "4=3 3=2 2=1 | 1,1,2,3"},
        {"1, 3, 2, p", "4=3 3=2 2=1 | 1,1,2,3"},
        {"2, 4, 1", "1=2 2=3 3=4 | 2,3,4,4"},
        {"1, 2, 1", "1=1 2=2 | 1,2,3,4"},
    };
    for (const Case& c : order) {
        char code[1024];
        // The script template is used as a format string, so any further percent sign in it would
        // have to be doubled. The buffer must hold the filled script, because snprintf cuts off
        // what does not fit.
        std::snprintf(code, sizeof code, logged, c.code);
        EXPECT_EQ(Run(code), c.want) << c.code;
    }
}

// A numeric key counts by its floor: 2.5 ties with 2, and 7.5 gives the integer 7. The result
// starts from 0, so negative keys cannot lower it. A key such as 1e300, whose floor fits no
// integer, is passed over and leaves 4 as the maximum. Only entries really in the table count, so
// __index is ignored and a userdata is refused whatever its metatable offers.
TEST_F(LuaTableLib, MaxnCountsNumericKeysWithTheFloorRule) {
    const Case cases[] = {
        {"return table.maxn({1, 2, [2.5] = 1, [-3] = 1})", "2"},
        {"return table.maxn({[10] = 1, x = 1, [3] = 1})", "10"},
        {"return table.maxn({}), table.maxn({[-5] = 1, x = 2})", "0,0"},
        {"return math.type(table.maxn({[7.5] = 1})), table.maxn({[7.5] = 1})", "integer,7"},
        {"return table.maxn({[1e300] = 1}), table.maxn({[1e300] = 1, [4] = 1, [-math.huge] = 1})", "0,4"},
        {"return table.maxn(setmetatable({}, {__index = function() return 1 end}))", "0"},
        {"return table.maxn()", "ERR: test:1: bad argument #1 to 'maxn' (table expected, got no value)"},
        {"return table.maxn(udproxy({__index = {}}))", "ERR: test:1: bad argument #1 to 'maxn' (table expected, got userdata)"},
    };
    RunCases(cases);
}

TEST_F(LuaTableLib, TableLikeArgumentsNeedTheirMetamethods) {
    // A userdata is accepted when its metatable provides what the function needs.
    ASSERT_EQ(Run("store = {3, 1, 2} full = udproxy({__index = store, __newindex = store, "
                  "__len = function() return #store end}) return 1"),
              "1");
    // The cases share the globals store and full, so their order matters: insert turns 3,1,2 into
    // 0,3,1,2,4, sort orders it, remove takes the 0, and concat then reads 1 2 3 4. Adding or
    // moving a case changes what later ones see. The rejected userdata each lack one metamethod
    // the function needs: concat and sort miss __len, insert misses __newindex, and move's source
    // misses __index. A move destination needs only __newindex.
    const Case cases[] = {
        {"table.insert(full, 4) table.insert(full, 1, 0) return j(store)", "0,3,1,2,4"},
        {"table.sort(full) return j(store)", "0,1,2,3,4"},
        {"return table.remove(full, 1), j(store)", "0,1,2,3,4"},
        {"return table.concat(full, ' ')", "1 2 3 4"},
        {"local d = {} table.move(full, 1, 2, 1, d) return j(d)", "1,2"},
        {"table.move({9}, 1, 1, 1, full) return store[1]", "9"},
        {"return table.concat(udproxy({__index = {}}))", "ERR: test:1: bad argument #1 to 'concat' (table expected)"},
        {"table.insert(udproxy({__index = {}, __len = function() return 0 end}), 1)",
         "ERR: test:1: bad argument #1 to 'insert' (table expected)"},
        {"table.move(udproxy({__newindex = {}}), 1, 1, 1, {})", "ERR: test:1: bad argument #1 to 'move' (table expected)"},
        {"local u = udproxy({__newindex = store}) return table.move({5}, 1, 1, 1, u) == u, store[1]", "true,5"},
        {"table.sort(udproxy({__index = {}, __newindex = {}}))", "ERR: test:1: bad argument #1 to 'sort' (table expected)"},
        // the length comes from __len and is floored
        {"local p = setmetatable({}, {__len = function() return 2.7 end, __index = function(_, k) return k end}) "
         "return table.concat(p, ',')",
         "1,2"},
    };
    RunCases(cases);
}

// The generator has a fixed start, so a failing input comes back on each run. Its seed stays below
// 2^31, which keeps the multiplication within 64-bit integers. The sums can be compared exactly in
// any order, because every value is a small integer or ends in .5. Each input is sorted ascending
// and then, from a copy, descending with a comparator.
TEST_F(LuaTableLib, SortOrdersEveryShapeOfInput) {
    // Checks sortedness and that the multiset is unchanged, on shapes that stress pivot choice.
    const char* check = R"(
        local n, shape = %d, '%s'
        local t, seed = {}, 12345
        for i = 1, n do
            seed = (seed * 1103515245 + 12345) %% 2147483648
            if shape == 'random' then t[i] = seed %% 1000
            elseif shape == 'sorted' then t[i] = i
            elseif shape == 'reversed' then t[i] = n - i
            elseif shape == 'equal' then t[i] = 7
            elseif shape == 'saw' then t[i] = i %% 17
            elseif shape == 'mixed' then t[i] = (i %% 3 == 0) and (seed %% 100) + 0.5 or seed %% 100 end
        end
        local sum = 0 for i = 1, n do sum = sum + t[i] end
        table.sort(t)
        local sum2, ok = 0, true
        for i = 1, n do sum2 = sum2 + t[i] if i > 1 and t[i] < t[i - 1] then ok = false end end
        local d = {} for i = 1, n do d[i] = t[i] end
        table.sort(d, function(a, b) return a > b end)
        for i = 2, n do if d[i] > d[i - 1] then ok = false end end
        return ok, sum == sum2, #t
    )";
    const char* shapes[] = {"random", "sorted", "reversed", "equal", "saw", "mixed"};
    for (int n : {2, 3, 4, 5, 99, 100, 101, 5000}) {
        for (const char* shape : shapes) {
            char code[2048];
            // Percent signs meant for Lua are doubled in the template, so snprintf turns %% into
            // the modulo operator and fills in only the size and the shape.
            std::snprintf(code, sizeof code, check, n, shape);
            EXPECT_EQ(Run(code), "true,true," + std::to_string(n)) << shape << " " << n;
        }
    }
    // The leading comma in the first result is the empty string sorted first, and 'B' precedes
    // 'a'. The number case needs an exact comparison of integer and float: 9007199254740993 is
    // 2^53 + 1, which converted to a double would round to 2^53 and look equal. The order in which
    // pairs fills the table does not matter for the __lt case.
    const Case cases[] = {
        {"local t = {'b', 'a', 'B', 'ab', ''} table.sort(t) return j(t)", ",B,a,ab,b"},
        {"local t = {3, 1.5, 2, 9007199254740993, 2.0^53} table.sort(t) return j(t)",
         "1.5,2,3,9.007199254741e+15,9007199254740993"},
        // __lt of the elements is used without a comparator
        {"local mt = {__lt = function(a, b) return a.v < b.v end} local t = {} "
         "for i, v in pairs({5, 3, 9, 1}) do t[i] = setmetatable({v = v}, mt) end table.sort(t) "
         "return t[1].v, t[2].v, t[3].v, t[4].v",
         "1,3,5,9"},
        {"local t = {3, 2, 1} return select('#', table.sort(t))", "0"},
    };
    RunCases(cases);
}

TEST_F(LuaTableLib, SortStaysNearNLogNOnOrderedShapes) {
    // Comparator calls counted on inputs that break a naive pivot choice: a quadratic sort of
    // 20000 elements would need about 200 million calls; n log n is about 300 thousand. The
    // comparator stops a quadratic run early.
    const char* count = R"(
        local n, shape, calls = 20000, '%s', 0
        local t = {}
        for i = 1, n do
            if shape == 'sorted' then t[i] = i
            elseif shape == 'reversed' then t[i] = n - i
            elseif shape == 'equal' then t[i] = 1
            elseif shape == 'organ' then t[i] = i <= n // 2 and i or n - i end
        end
        table.sort(t, function(a, b)
            calls = calls + 1
            if calls > 2000000 then error('too many comparisons') end
            return a < b
        end)
        return true
    )";
    // The comparator's limit of 2000000 calls is about seven times n log n and a hundredth of the
    // quadratic count, so it leaves room for uneven splits. Exceeding it raises an error, and Run
    // then returns that text instead of "true". The 'organ' shape rises to the middle and falls
    // again, which puts small values at both ends and the largest in the middle.
    for (const char* shape : {"sorted", "reversed", "equal", "organ"}) {
        char code[1024];
        std::snprintf(code, sizeof code, count, shape);
        EXPECT_EQ(Run(code), "true") << shape;
    }
}

TEST_F(LuaTableLib, SortErrors) {
    // The comparator's type is checked only when there are at least two elements, so 5 passes for
    // {1} and {} but not for {3, 2, 1}. A negative length counts as nothing to sort. Comparators
    // that return true for equal elements, such as a <= b, are not strict orders, and these inputs
    // must end in an error rather than in reads outside the list. The mixed-type message has no
    // "test:1:" because the comparison is made by the C function, not by a line of the chunk.
    const Case cases[] = {
        {"table.sort({3, 2, 1}, 5)", "ERR: test:1: bad argument #2 to 'sort' (function expected, got number)"},
        {"local t = {1} table.sort(t, 5) return t[1]", "1"},    // too short to look at the comparator
        {"table.sort({}, 5) return 1", "1"},
        {"table.sort({1, 'a', 2})", "ERR: attempt to compare string with number"},
        {"table.sort({1, 2, 3}, function(a, b) error('boom') end)", "ERR: test:1: boom"},
        {"local t = {} for i = 1, 10 do t[i] = i end table.sort(t, function() return true end)",
         "ERR: test:1: invalid order function for sorting"},
        {"local t = {} for i = 1, 100 do t[i] = 5 end table.sort(t, function(a, b) return a <= b end)",
         "ERR: test:1: invalid order function for sorting"},
        {"table.sort(setmetatable({}, {__len = function() return 2^31 - 1 end}))",
         "ERR: test:1: bad argument #1 to 'sort' (array too big)"},
        {"table.sort(setmetatable({}, {__len = function() return -5 end})) return 1", "1"},
        {"table.sort(7)", "ERR: test:1: bad argument #1 to 'sort' (table expected)"},
    };
    // In the random comparator check below, pcall lets a round either finish or fail. Afterwards
    // the 200 slots must hold no nil and no repeated value; otherwise bad is raised. Since sort
    // only rearranges 1 to 200, a count of 0 means nothing was lost, even when an error stopped it
    // halfway.
    RunCases(cases);
    // A comparator that answers at random never breaks the sort: it errors or ends, and every
    // element is still there.
    EXPECT_EQ(Run(R"(
        local seed = 1
        local function cmp() seed = (seed * 1103515245 + 12345) % 2147483648 return seed % 2 == 0 end
        local bad = 0
        for round = 1, 50 do
            local t = {} for i = 1, 200 do t[i] = i end
            local ok = pcall(table.sort, t, cmp)
            local seen = {} for i = 1, 200 do if seen[t[i]] or t[i] == nil then bad = bad + 1 end seen[t[i] or 0] = true end
        end
        return bad
    )"),
              "0");
}

}  // namespace
