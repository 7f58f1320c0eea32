/*
 * Checks the functions that copy Lua tables into C++ containers and those that build tables from
 * containers. Most tests turn a piece of Lua source into a value on the stack with Push, run a
 * reader on it and compare both the container and the stack height. Many readers come in two
 * forms: one returns a bool, the other, with R at the end of its name, returns null for success
 * and a text for failure. The writers are checked by reading their tables back. The web-request
 * tests also collect the debug output in s_Log, which is shared and so cleared before each of
 * them.
 */
#include "script/luaTables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "luaPlainState.h"
#include "raster/luaXMGrid.h"
#include "raster/rgGrid.h"

namespace {

using Kesh::LuaFileEntry;
using Kesh::LuaFixedArray;
using Kesh::LuaStringPair;
using Kesh::LuaTableRef;
using Tamb::Point;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using LuaTables = LuaPlainState;

const Point kP1(1, 2, 3), kP2(-4, 5), kP3(7, -8, 9);
// The same three points as kP1 to kP3, written as Lua source. The tests compare the two sets
// element by element, so they have to be changed together.
const char* const kPoints = "{P(1, 2, 3), P(-4, 5), P(7, -8, 9)}";

// ---- arrays ----

TEST_F(LuaTables, PointVectorReadsPointsAndKeepsWhatWasReadBeforeAFailure)
{
    // Starts with a point that is not in the table, to show that a read replaces the old contents.
    std::vector<Point> v{Point(9, 9, 9)};
    Push(kPoints);
    EXPECT_TRUE(Kesh::LuaGetPointVector(L, -1, v));
    EXPECT_THAT(v, ElementsAre(kP1, kP2, kP3));

    Push("{P(1, 2, 3), 5, P(7, -8, 9)}");
    EXPECT_FALSE(Kesh::LuaGetPointVector(L, -1, v));
    // Element 2 is a number, so the read ends there. The point before it stays and the valid one
    // after it is never reached.
    EXPECT_THAT(v, ElementsAre(kP1));
    // Here the failure text is empty, so success has to be recognised by the null pointer and not
    // by an empty text.
    EXPECT_STREQ(Kesh::LuaGetPointVectorR(L, -1, v), "");

    Push("{}");
    EXPECT_STREQ(Kesh::LuaGetPointVectorR(L, -1, v), nullptr);
    EXPECT_THAT(v, IsEmpty());

    // Puts an element back, since the empty table has just cleared the vector and the next check
    // would otherwise prove nothing.
    v.push_back(kP1);
    lua_pushnil(L);
    EXPECT_FALSE(Kesh::LuaGetPointVector(L, -1, v));
    EXPECT_THAT(v, IsEmpty()) << "a failed read empties the target first";
    EXPECT_EQ(lua_gettop(L), 4) << "readers leave the stack as they found it";
}

TEST_F(LuaTables, ArrayReadersApplyTheirElementRules)
{
    struct Case
    {
        const char* table;
        // Tells which readers accept the whole table. The strings flag also covers the StrID
        // reader, which follows the same rule.
        bool ints, int64s, strings;
    };
    const Case cases[] = {
        {"{}", true, true, true},
        {"{1, 2.7, -0.5}", true, true, false},
        {"{'a', S('b'), ''}", false, false, true},
        {"{1, '2'}", false, false, false},  // numeric strings are not numbers
        {"{'1', 2}", false, false, false},  // numbers are not texts
        {"{1, true}", false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.table);
        lua_settop(L, 0);
        Push(c.table);
        std::vector<int32_t> ints;
        std::vector<int64_t> int64s;
        std::vector<std::string> strings;
        std::vector<StrID> ids;
        // Accepted tables go through the bool form and refused ones through the R form, so both
        // forms of the integer reader are used.
        if (c.ints)
            EXPECT_TRUE(Kesh::LuaGetIntVector(L, 1, ints));
        else
            EXPECT_STREQ(Kesh::LuaGetIntVectorR(L, 1, ints), "");
        EXPECT_EQ(Kesh::LuaGetInt64Vector(L, int64s), c.int64s);
        EXPECT_EQ(Kesh::LuaGetStringVector(L, 1, strings), c.strings);
        EXPECT_EQ(Kesh::LuaGetStrIDVectorR(L, 1, ids) == nullptr, c.strings);
        EXPECT_EQ(lua_gettop(L), 1);
    }

    lua_settop(L, 0);
    Push("{1, 2.7, -0.5, 2^32 + 5, -2^40}");
    std::vector<int32_t> ints;
    std::vector<int64_t> int64s;
    ASSERT_TRUE(Kesh::LuaGetIntVector(L, 1, ints));
    // Fractions are floored, so -0.5 gives -1 and not 0. Large values keep their low 32 bits: 2^32
    // + 5 becomes 5, and -2^40, whose low 32 bits are all zero, becomes 0.
    EXPECT_THAT(ints, ElementsAre(1, 2, -1, 5, 0));
    ASSERT_STREQ(Kesh::LuaGetInt64VectorR(L, int64s), nullptr);
    // The same numbers fit in 64 bits and arrive whole; just the fractions are lost.
    EXPECT_THAT(int64s, ElementsAre(1, 2, -1, (int64_t(1) << 32) + 5, -(int64_t(1) << 40)));

    lua_settop(L, 0);
    // The doubled backslash leaves the escape to Lua, which puts a zero byte into the text. The
    // expected values need the explicit length 3, or they would end at that byte.
    Push("{'a', S('b\\0c'), ''}");
    std::vector<std::string> strings;
    std::vector<StrID> ids;
    ASSERT_STREQ(Kesh::LuaGetStringVectorR(L, 1, strings), nullptr);
    EXPECT_THAT(strings, ElementsAre("a", std::string("b\0c", 3), ""));
    ASSERT_TRUE(Kesh::LuaGetStrIDVector(L, 1, ids));
    EXPECT_THAT(ids, ElementsAre(StrID("a"), StrID("b\0c", 3), StrID()));
}

TEST_F(LuaTables, ArrayReadersUseRawLengthAndRawElements)
{
    // Neither __len nor __index is consulted.
    Push("setmetatable({10, 20}, {__len = function() return 5 end, __index = function() return 1 end})");
    std::vector<int32_t> v;
    ASSERT_TRUE(Kesh::LuaGetIntVector(L, -1, v));
    // With __len the reader would have expected five elements, and __index would have supplied 1
    // for the last three.
    EXPECT_THAT(v, ElementsAre(10, 20));
}

TEST_F(LuaTables, SparseTableWithAFarBorderFailsAtItsFirstHole)
{
    // Keys 1, 2, 4, ..., 2^29, all in the hash part: the raw length lands on the last one
    // although the table holds only 30 elements.
    std::string sTable = "{";
    for (int k = 0; k < 30; ++k)
        sTable += "[" + std::to_string(1 << k) + "] = 1, ";
    Push(sTable + "}");
    // Makes sure the table really has the far border this test is about. Reserving memory for the
    // raw length would ask for at least 2^29, over 500 million, elements.
    ASSERT_GE(lua_rawlen(L, -1), size_t(1) << 29);
    std::vector<Point> pts;
    std::vector<int32_t> ints;
    // Fails at once, as element 1 is a number and not a point.
    EXPECT_FALSE(Kesh::LuaGetPointVector(L, -1, pts));
    EXPECT_FALSE(Kesh::LuaGetIntVector(L, -1, ints));
    // Keys 1 and 2 are present and key 3 is the first hole, so two elements are kept.
    EXPECT_THAT(ints, ElementsAre(1, 1));
}

// ---- fixed arrays ----

TEST_F(LuaTables, PointArrayChecksTheMinimumThenEveryElementUpToCapacity)
{
    struct Case
    {
        const char* table;
        // The capacity limits how many elements are read, and the minimum is compared with the
        // table's length before the first one is read.
        int32_t capacity, minimum;
        const char* result; // null for success
        int32_t count;
    };
    // With minimum 4 the three points are refused before any is read, so the count is 0. With
    // minimum 0 and capacity 4 the reader goes on to element 4, finds none and fails with a count
    // of 3: a low minimum does not make missing elements acceptable. With capacity 2 the third
    // point is ignored and the read succeeds.
    const Case cases[] = {
        {"{P(1, 2, 3), P(-4, 5), P(7, -8, 9)}", 4, 4, "\narg 1, 4 table elements expected, found 3", 0},
        {"{P(1, 2, 3), P(-4, 5), P(7, -8, 9)}", 4, 0, "\narg 1, table element 4 - ", 3},
        {"{P(1, 2, 3), P(-4, 5), P(7, -8, 9)}", 4, 3, "\narg 1, table element 4 - ", 3},
        {"{P(1, 2, 3), P(-4, 5), P(7, -8, 9)}", 3, 3, nullptr, 3},
        {"{P(1, 2, 3), P(-4, 5), P(7, -8, 9)}", 2, 1, nullptr, 2},
        {"{P(1, 2, 3), 5, P(7, -8, 9)}", 3, 0, "\narg 1, table element 2 - ", 1},
        {"{}", 0, 0, nullptr, 0},
        {"5", 3, 0, "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.table) + " capacity " + std::to_string(c.capacity));
        lua_settop(L, 0);
        Push(c.table);
        // Has to hold the largest capacity in the cases, since the reader is told the case's
        // capacity and not the size of this buffer.
        Point buf[4];
        // The caller owns the storage. The last field is set by the reader to the number of
        // elements stored, on failure too.
        LuaFixedArray<Point> a{buf, c.capacity, c.minimum, 0};
        const char* sz = Kesh::LuaGetPointArray(L, 1, a);
        if (c.result)
            EXPECT_STREQ(sz, c.result);
        else
            EXPECT_EQ(sz, nullptr) << sz;
        EXPECT_EQ(a.m_nCount, c.count);
        const Point expected[] = {kP1, kP2, kP3};
        // Only the elements counted are compared; those past the count were not filled by the
        // read.
        for (int32_t i = 0; i < a.m_nCount; ++i)
            EXPECT_EQ(buf[i], expected[i]);
        EXPECT_EQ(lua_gettop(L), 1);
    }
}

TEST_F(LuaTables, FixedArrayTextsNameTheArgumentAsGiven)
{
    Push("{1, 2}");
    Push("{1, 'x', 3}");
    int32_t buf[3] = {};
    LuaFixedArray<int32_t> a{buf, 3, 0, 0};
    // This reader takes no index and looks at the value on top, which is why its text says -1 and
    // why the table at index 1 plays no part.
    EXPECT_STREQ(Kesh::LuaGetIntArray(L, a), "\narg -1, table element 2 - ");
    EXPECT_EQ(a.m_nCount, 1);

    Point pts[3];
    LuaFixedArray<Point> p{pts, 3, 3, 0};
    const char* szFirst = Kesh::LuaGetPointArray(L, 1, p);
    EXPECT_STREQ(szFirst, "\narg 1, 3 table elements expected, found 2");
    // One buffer per reader: the next failure of the same reader reuses it.
    LuaFixedArray<Point> p2{pts, 3, 0, 0};
    // Overwrites the text szFirst points to, so a message has to be used or copied before the same
    // reader fails again.
    const char* szSecond = Kesh::LuaGetPointArray(L, -1, p2);
    EXPECT_EQ(szSecond, szFirst);
    EXPECT_STREQ(szSecond, "\narg -1, table element 1 - ");

    lua_settop(L, 0);
    // The fourth element has the wrong type but lies past the capacity of 3, so it is not looked
    // at.
    Push("{4, 5.9, -0.5, 'extra'}");
    LuaFixedArray<int32_t> b{buf, 3, 2, 0};
    EXPECT_EQ(Kesh::LuaGetIntArray(L, b), nullptr);
    EXPECT_EQ(b.m_nCount, 3);
    EXPECT_THAT(buf, ElementsAre(4, 5, -1));
}

// ---- maps ----

TEST_F(LuaTables, MapReadersFloorNumbersAndRefuseOtherTypes)
{
    // The pair 7, 7 is not in the table and has to be gone after the read.
    std::map<int64_t, int64_t> im{{7, 7}};
    Push("{[1] = 2, [2.5] = 3.7, [-0.5] = 2^40}");
    ASSERT_TRUE(Kesh::LuaGetIntMap(L, -1, im));
    // Keys are floored like values: 2.5 becomes 2 and -0.5 becomes -1.
    EXPECT_EQ(im, (std::map<int64_t, int64_t>{{1, 2}, {2, 3}, {-1, int64_t(1) << 40}}));

    lua_settop(L, 0);
    Push("{a = 1, [S('b')] = 2.9}");
    // Has to be the second value: the reader for integers to booleans finds its table there, while
    // the one for texts to integers takes the first.
    Push("{[1] = true, [2.5] = false}");
    std::map<std::string, int32_t> sim;
    std::map<int32_t, bool> ibm;
    ASSERT_TRUE(Kesh::LuaGetStringIntMap(L, sim));
    EXPECT_EQ(sim, (std::map<std::string, int32_t>{{"a", 1}, {"b", 2}}));
    ASSERT_STREQ(Kesh::LuaGetIntBoolMapR(L, ibm), nullptr);
    EXPECT_EQ(ibm, (std::map<int32_t, bool>{{1, true}, {2, false}}));

    lua_settop(L, 0);
    Push("{a = 'x', [S('b')] = S('y')}");
    std::map<std::string, std::string> sm;
    ASSERT_STREQ(Kesh::LuaGetStringMapR(L, sm), nullptr);
    EXPECT_EQ(sm, (std::map<std::string, std::string>{{"a", "x"}, {"b", "y"}}));

    lua_settop(L, 0);
    Push("{[1] = '5'}");
    EXPECT_STREQ(Kesh::LuaGetIntMapR(L, 1, im), "");
    EXPECT_FALSE(Kesh::LuaGetStringIntMap(L, sim)) << "number keys are not texts";
    // Goes on top of the table before it, so that it is again the second value.
    Push("{[1] = 5}");
    EXPECT_FALSE(Kesh::LuaGetIntBoolMap(L, ibm)) << "only booleans";
    lua_settop(L, 0);
    Push("{a = '1'}");
    EXPECT_FALSE(Kesh::LuaGetStringIntMap(L, sim)) << "numeric strings are not numbers";
    lua_settop(L, 0);
    Push("{a = 1}");
    EXPECT_FALSE(Kesh::LuaGetStringMap(L, sm)) << "numbers are not texts";
}

TEST_F(LuaTables, MapReadersStopAtTheFirstBadPairKeepingEarlierOnes)
{
    // The array part is walked first and in order, which makes the stopping point known.
    Push("{10, 20, 'x', 40}");
    std::map<int64_t, int64_t> m{{99, 99}};
    EXPECT_FALSE(Kesh::LuaGetIntMap(L, 1, m));
    // The text under key 3 ends the read. Key 4 holds a valid number but is not reached, and the
    // old pair 99, 99 is gone.
    EXPECT_EQ(m, (std::map<int64_t, int64_t>{{1, 10}, {2, 20}}));
    EXPECT_EQ(lua_gettop(L), 1);

    lua_settop(L, 0);
    // Fills index 1 so that the table lands at index 2; the nil also serves below as the value
    // that is not a table.
    lua_pushnil(L);
    Push("{true, false, 5, true}");
    std::map<int32_t, bool> b;
    EXPECT_FALSE(Kesh::LuaGetIntBoolMap(L, b));
    EXPECT_EQ(b, (std::map<int32_t, bool>{{1, true}, {2, false}}));
    EXPECT_EQ(lua_gettop(L), 2);

    // Not a table: the map is emptied all the same.
    EXPECT_FALSE(Kesh::LuaGetIntMap(L, 1, m));
    EXPECT_TRUE(m.empty());
}

// ---- web-request parameters ----

std::string s_Log;
// The debug output is set as a plain function pointer, so the text has to be gathered in a
// variable outside the fixture.
void CaptureLog(const char* sz) { s_Log += sz; }

class LuaWebParams : public LuaPlainState
{
protected:
    void SetUp() override
    {
        LuaPlainState::SetUp();
        // The text outlives the fixture object, so what an earlier test logged would otherwise be
        // counted again.
        s_Log.clear();
        Debug::SetDebugOutput(&CaptureLog);
    }
    void TearDown() override
    {
        // The output function is set for the whole process; left in place, it would go on
        // collecting from tests that do not use this fixture.
        Debug::SetDebugOutput(nullptr);
        LuaPlainState::TearDown();
    }

    // The keys of the table on top in traversal order.
    std::vector<std::string> KeysInOrder()
    {
        // Lua does not specify the order in which a table is walked, so the expected order is
        // taken from a walk over the same table. It holds as long as the table is not changed in
        // between.
        std::vector<std::string> keys;
        lua_pushnil(L);
        while (lua_next(L, -2))
        {
            // Leaves the key on top, where it is read next and where lua_next needs it for the
            // following step.
            lua_pop(L, 1);
            size_t n = 0;
            // Keys for which this gives null, those that are not texts, are left out of the list.
            if (const char* p = Kesh::LuaToStringOrPStr(L, -1, n))
                keys.emplace_back(p, n);
        }
        return keys;
    }
};

size_t CountOf(const std::string& s, const std::string& what)
{
    size_t n = 0;
    // Moves on by one character and not by the length of the match, so overlapping matches count
    // too: "aa" is found twice in "aaa".
    for (size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + 1))
        ++n;
    return n;
}

TEST_F(LuaWebParams, StringPairsTakeTextsAndNumbersAndLogOtherValues)
{
    Push("{a = 5, b = 'x', c = true}");
    std::vector<LuaStringPair> v;
    ASSERT_EQ(Kesh::LuaGetStringPairs(L, v), nullptr);
    std::vector<LuaStringPair> expected;
    // Builds the expected pairs in walking order, because the reader's order is part of the check.
    // The boolean under "c" gives no pair.
    for (const std::string& k : KeysInOrder())
        if (k == "a")
            expected.emplace_back("a", "5");
        else if (k == "b")
            expected.emplace_back("b", "x");
    EXPECT_EQ(v, expected);
    // One match for the short text and one for the full line below together show that nothing else
    // was reported.
    EXPECT_EQ(CountOf(s_Log, "Invalid var"), 1u) << s_Log;
    EXPECT_EQ(CountOf(s_Log, "Invalid var 'c' value type 'boolean'\n"), 1u) << s_Log;
    EXPECT_EQ(lua_gettop(L), 1);
}

TEST_F(LuaWebParams, StringPairsSkipEmptyTextsAndFloorNumbers)
{
    Push("{[''] = 'e', [1] = 'n', [S('k')] = S('v'), f = 2.9, g = -0.5, h = 2^32 + 5, i = '', j = S('')}");
    // Starts with an entry because this reader adds to the vector and does not clear it.
    std::vector<LuaStringPair> v{{"kept", "yes"}};
    ASSERT_EQ(Kesh::LuaGetStringPairs(L, v), nullptr);
    // Leaves the first entry out of the sort, so finding "kept" in front shows that the new pairs
    // were added after it.
    std::sort(v.begin() + 1, v.end());
    // Numbers become texts after flooring and the cut to 32 bits: 2.9 gives "2", -0.5 gives "-1"
    // and 2^32 + 5 gives "5".
    EXPECT_THAT(v, ElementsAre(LuaStringPair("kept", "yes"), LuaStringPair("f", "2"), LuaStringPair("g", "-1"),
                               LuaStringPair("h", "5"), LuaStringPair("k", "v")));
    EXPECT_EQ(s_Log, "") << "skipped keys and empty values are not reported";

    lua_pushinteger(L, 5);
    // The number is now on top and is refused, although the table is still below it. The vector
    // keeps its five entries.
    EXPECT_STREQ(Kesh::LuaGetStringPairs(L, v), "");
    EXPECT_EQ(v.size(), 5u);
}

TEST_F(LuaWebParams, StringPairsLogPStrKeysByTheirBytes)
{
    Push("{[S('key')] = {}}");
    std::vector<LuaStringPair> v;
    ASSERT_EQ(Kesh::LuaGetStringPairs(L, v), nullptr);
    EXPECT_THAT(v, IsEmpty());
    EXPECT_EQ(s_Log.find("Invalid var 'key' value type 'table'\n") != std::string::npos, true) << s_Log;
}

TEST_F(LuaWebParams, FileEntriesTakeATextOrAListOfTexts)
{
    // An entry is a file name, or a list of file name, content type and open mode. The entries f4,
    // f5 and f6 have no usable file name and are dropped. In f8 the second and third elements are
    // not texts, so the defaults apply. The number key, the empty key and the key written as
    // S('f9') give no entry either.
    Push("{f1 = 'a.txt', f2 = {'b.bin', 'image/png', 'rb'}, f3 = {'c'}, f4 = {''}, f5 = {5}, f6 = 7, "
         " f7 = {S('d.txt'), S('text/plain')}, f8 = {'e', 5, true}, [1] = 'x', [''] = 'y', [S('f9')] = 'z'}");
    std::vector<LuaFileEntry> v;
    ASSERT_EQ(Kesh::LuaGetFileEntries(L, v), nullptr);
    EXPECT_EQ(lua_gettop(L), 1);
    std::vector<std::string> order;
    for (const std::string& k : KeysInOrder())
        if (k == "f1" || k == "f2" || k == "f3" || k == "f7" || k == "f8")
            order.push_back(k);
    // Stops the test on a mismatch, since the loops below index order and want by the position in
    // v.
    ASSERT_EQ(v.size(), order.size());
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_EQ(v[i].m_sName, order[i]);

    struct Want
    {
        const char *name, *file, *type, *mode;
    };
    // Rows are in name order. Where the table gives no type or mode, "binary" and "r" are
    // expected.
    const Want want[] = {
        {"f1", "a.txt", "binary", "r"},   {"f2", "b.bin", "image/png", "rb"}, {"f3", "c", "binary", "r"},
        {"f7", "d.txt", "text/plain", "r"}, {"f8", "e", "binary", "r"},
    };
    // Comes after the check of the original order, which it destroys, and lines the entries up
    // with the rows above.
    std::sort(v.begin(), v.end(), [](const LuaFileEntry& a, const LuaFileEntry& b) { return a.m_sName < b.m_sName; });
    for (size_t i = 0; i < v.size(); ++i)
    {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(v[i].m_sName, want[i].name);
        EXPECT_EQ(v[i].m_sFile, want[i].file);
        EXPECT_EQ(v[i].m_sContentType, want[i].type);
        EXPECT_EQ(v[i].m_sOpenMode, want[i].mode);
        // The reader records names and modes only and leaves the data pointer unset.
        EXPECT_FALSE(v[i].m_pData);
    }

    lua_pushnil(L);
    EXPECT_STREQ(Kesh::LuaGetFileEntries(L, v), "");
}

// ---- table records ----

TEST_F(LuaTables, TableRefReadsNamedFieldsThroughMetamethods)
{
    Push("setmetatable({b = true, n = 2.9, s = 'text', p = P(1, 2, 3), x = 'no'}, "
         "{__index = function(t, k) if k == 'inherited' then return 7 end end})");
    Kesh::LuaTableRef t;
    ASSERT_EQ(Kesh::LuaGetTableRef(L, -1, t), nullptr);
    Push("0"); // the record keeps its absolute index when the stack grows

    bool b = false;
    int32_t n = 0;
    const char* sz = nullptr;
    Point pt;
    EXPECT_TRUE(t.GetBool("b", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(t.GetFieldInt("n", n));
    EXPECT_EQ(n, 2);
    // The table has no such field of its own; the value 7 comes from __index.
    EXPECT_TRUE(t.GetFieldInt("inherited", n));
    EXPECT_EQ(n, 7);
    EXPECT_TRUE(t.GetFieldString("s", sz));
    EXPECT_STREQ(sz, "text");
    EXPECT_TRUE(t.GetFieldPoint("p", pt));
    EXPECT_EQ(pt, kP1);

    // For this name __index returns nothing, so the field is nil and the read is refused.
    EXPECT_FALSE(t.GetBool("missing", b));
    EXPECT_FALSE(t.GetFieldInt("x", n));
    // A number is not accepted as text, even though Lua itself would convert it.
    EXPECT_FALSE(t.GetFieldString("n", sz));
    EXPECT_FALSE(t.GetFieldPoint("s", pt));
    EXPECT_EQ(lua_gettop(L), 2);

    const LuaTableRef none;
    // Index 2 holds the number 0. Reading a field of it has to return false and not raise a Lua
    // error.
    const LuaTableRef notTable(L, 2);
    for (const LuaTableRef* r : {&none, &notTable})
    {
        EXPECT_FALSE(r->IsTable());
        EXPECT_FALSE(r->GetBool("b", b));
        EXPECT_FALSE(r->GetFieldInt("n", n));
    }
    EXPECT_EQ(lua_gettop(L), 2);
}

// A grid field is a live "Kesh.XMGrid" (one reached through __index too); a released grid, a
// point or a missing field is not, and out is kept then.
TEST_F(LuaTables, TableRefReadsGridFields)
{
    Kesh::g_nXMGridMetaRef = LUA_NOREF; // the type of an earlier state is not this state's
    Kesh::RegisterXMGridLua(L);
    Kesh::BaseGrid* g = Kesh::CreateXMGrid(4, Tamb::Int8);
    ASSERT_NE(g, nullptr);
    // A reference of the test's own, so that g stays valid after Lua has collected the values that
    // hold it. The Release at the end gives it back.
    g->AddRef();
    // Any name the table lacks leads to the field "hidden". The raw access keeps __index from
    // calling itself while that field is not set.
    Push("setmetatable({p = P(1, 2, 3), n = 1}, {__index = function(t, k) return rawget(t, 'hidden') end})");
    Kesh::PushXMGrid(L, g);
    lua_setfield(L, 1, "g");
    Kesh::PushXMGrid(L, g);
    lua_setfield(L, 1, "hidden");
    // Makes a value of the grid type that holds no grid, so the type alone must not be enough for
    // the reader.
    Kesh::PushXMGrid(L, nullptr); // released
    lua_setfield(L, 1, "gone");
    const LuaTableRef t(L, 1);
    Kesh::BaseGrid* out = nullptr;
    EXPECT_TRUE(t.GetFieldGrid("g", out));
    EXPECT_EQ(out, g);
    out = nullptr;
    EXPECT_TRUE(t.GetFieldGrid("inherited", out));
    EXPECT_EQ(out, g);
    for (const char* szName : {"gone", "p", "n"})
    {
        // Reset for each name, so the check for null shows that the failed read stored nothing.
        out = nullptr;
        EXPECT_FALSE(t.GetFieldGrid(szName, out)) << szName;
        EXPECT_EQ(out, nullptr) << szName;
    }
    lua_pushinteger(L, 1);
    EXPECT_FALSE(LuaTableRef(L, 2).GetFieldGrid("g", out));
    EXPECT_EQ(lua_gettop(L), 2);
    // With the stack empty nothing refers to the table or its grids any more, so the full
    // collection can free them while the test still holds g.
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    g->Release();
    // The reference belongs to this state's registry; in a later state the same number could stand
    // for something else.
    Kesh::g_nXMGridMetaRef = LUA_NOREF;
}

TEST_F(LuaTables, TableRefConstructorCreatesATableOnTop)
{
    // Occupies index 1, so the new table is expected at index 2.
    Push("1");
    // With three arguments the constructor makes a new table and refers to it, whereas the form
    // with two refers to a value already on the stack.
    const LuaTableRef t(L, 2, 3);
    EXPECT_EQ(lua_gettop(L), 2);
    EXPECT_EQ(t.m_nIndex, 2);
    EXPECT_TRUE(t.IsTable());

    // Without a state no table can be made, so the record gets index -1 and counts as not a table.
    const LuaTableRef none(nullptr, 2, 3);
    EXPECT_EQ(none.m_nIndex, -1);
    EXPECT_FALSE(none.IsTable());
    EXPECT_EQ(lua_gettop(L), 2);
}

// ---- writers ----

TEST_F(LuaTables, WritersPushOneArrayThatReadsBackTheSame)
{
    const std::vector<std::string> strings{"a", "", std::string("b\0c", 3)};
    EXPECT_EQ(Kesh::LuaPushStringVector(L, strings), 1);
    std::vector<std::string> s2;
    ASSERT_TRUE(Kesh::LuaGetStringVector(L, -1, s2));
    EXPECT_EQ(s2, strings);
    // Starts at the second text, so just the last two are written and the zero byte has to survive
    // this writer as well.
    EXPECT_EQ(Kesh::LuaPushStringArray(L, strings.data() + 1, 2), 1);
    ASSERT_TRUE(Kesh::LuaGetStringVector(L, -1, s2));
    EXPECT_THAT(s2, ElementsAre("", std::string("b\0c", 3)));

    const std::vector<Point> points{kP1, kP2, kP3};
    EXPECT_EQ(Kesh::LuaPushPointArray(L, points), 1);
    std::vector<Point> p2;
    ASSERT_TRUE(Kesh::LuaGetPointVector(L, -1, p2));
    EXPECT_EQ(p2, points);
    EXPECT_EQ(Kesh::LuaPushPoints(L, points.data(), 2), 1);
    ASSERT_TRUE(Kesh::LuaGetPointVector(L, -1, p2));
    EXPECT_THAT(p2, ElementsAre(kP1, kP2));

    // The extreme values would not all survive a detour through a double, which holds whole
    // numbers exactly only up to 2^53.
    const std::vector<int64_t> i64{INT64_MIN, -1, 0, INT64_MAX};
    EXPECT_EQ(Kesh::LuaPushIntArray(L, i64), 1);
    std::vector<int64_t> i64b;
    // Moves the new table down over the first one, which lowers the height by one. Six pushes less
    // this one give the height of 5 checked below.
    lua_replace(L, 1); // the int64 reader reads argument 1
    ASSERT_TRUE(Kesh::LuaGetInt64Vector(L, i64b));
    EXPECT_EQ(i64b, i64);

    const std::vector<int32_t> i32{INT32_MIN, -1, 0, INT32_MAX};
    EXPECT_EQ(Kesh::LuaPushInt32Array(L, i32), 1);
    std::vector<int32_t> i32b;
    ASSERT_TRUE(Kesh::LuaGetIntVector(L, -1, i32b));
    EXPECT_EQ(i32b, i32);
    EXPECT_EQ(lua_gettop(L), 5);

    // Elements are plain values in a fresh table: the script sees an ordinary sequence.
    lua_setglobal(L, "t");
    Push("#t == 4 and getmetatable(t) == nil and t[1] == -2147483648");
    EXPECT_TRUE(lua_toboolean(L, -1));
}

TEST_F(LuaTables, WritersOfEmptySourcesPushEmptyTables)
{
    Kesh::LuaPushStringVector(L, {});
    Kesh::LuaPushStringArray(L, nullptr, 0);
    Kesh::LuaPushPointArray(L, {});
    Kesh::LuaPushPoints(L, nullptr, 0);
    Kesh::LuaPushIntArray(L, {});
    Kesh::LuaPushInt32Array(L, {});
    std::map<std::string, std::string> m;
    Kesh::LuaPushStringMap(L, m);
    // Stops here on a wrong height, because the loop uses the fixed indexes 1 to 7.
    ASSERT_EQ(lua_gettop(L), 7);
    for (int i = 1; i <= 7; ++i)
    {
        ASSERT_EQ(lua_type(L, i), LUA_TTABLE);
        lua_pushnil(L);
        // For an empty table lua_next pops the nil key and pushes nothing, so the result 0 also
        // means the indexes stay right for the next round.
        EXPECT_EQ(lua_next(L, i), 0) << "table " << i;
    }
}

TEST_F(LuaTables, StringMapWriterTakesTheMapOver)
{
    std::map<std::string, std::string> m{{"a", "x"}, {"b", ""}, {std::string("c\0d", 3), "y"}};
    // Has to be taken before the write, which leaves the source map empty.
    const auto copy = m;
    EXPECT_EQ(Kesh::LuaPushStringMap(L, m), 1);
    EXPECT_THAT(m, IsEmpty());
    std::map<std::string, std::string> back;
    ASSERT_TRUE(Kesh::LuaGetStringMap(L, back));
    EXPECT_EQ(back, copy);
}

} // namespace
