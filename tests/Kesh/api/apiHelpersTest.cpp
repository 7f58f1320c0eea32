// Script value and class helpers, k-means, text and number helpers, protected calls, the cursor
// and desktop rows. Each case is one call, its results and the report it logs.
#include "Kesh/luaStateFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Kesh/api/apiDesktop.h"
#include "Kesh/api/apiEngineTable.h"
#include "Kesh/api/apiUtility.h"
#include "Kesh/app/appGameApp.h"
#include "Kesh/input/inCursor.h"
#include "Kesh/script/luaClasses.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

// Calls script-visible engine functions from Lua and compares their results and logged errors with
// expected text. The prelude defines the Lua helpers: R turns any number of results into one line,
// a count and then the values, so that no result, nil and an empty text stay distinct. The fixture
// loads it into each test's state, and RunCases wraps each row in R, runs it and checks the log.
// The desktop tests add a shell script in place of the dialog program. The last test needs no Lua:
// it compares KMeans2D with a plain scalar version of the clustering.
const char s_szPrelude[] = R"lua(
local function S(v)
  if IsPoint(v) then
    local z = v:z()
    return z and string.format("(%d,%d,%d)", v:x(), v:y(), z) or string.format("(%d,%d)", v:x(), v:y())
  end
  if IsBox(v) then return S(v:min()) .. "-" .. S(v:max()) end
  if type(v) == "table" then
    local t = {}
    for i, e in ipairs(v) do t[i] = S(e) end
    return "{" .. table.concat(t, " ") .. "}"
  end
  return tostring(v)
end
function R(...)
  local n, t = select('#', ...), {}
  for i = 1, n do t[i] = S((select(i, ...))) end
  return n .. ":" .. table.concat(t, " ")
end
function W(s) return utf8.ToUtf16(s) end
-- The results of the last call, after the calls before it.
function Then(_, ...) return ... end
Building = {class = "Building"}
House = setmetatable({class = "House", __ancestors = {Building = true}, Roof = "red", [7] = "seven"},
                     {__index = Building})
House.__index = House
Building.__index = Building
function NewHouse() return setmetatable({}, House) end
)lua";

// Answers 3 for exactly one name and 0 for anything else, so the GetTextureType rows show that the
// name reaches the installed reader and its answer comes back, with no texture on disk.
int32_t TypeOfName(const char* szPath)
{
    return std::string(szPath) == "white.tga" ? 3 : 0;
}

class UtilityHelpers : public LuaStateTest
{
protected:
    // The order matters: the base fixture provides L, the engine functions go into it, and the
    // prelude runs last. A prelude that fails to load returns its error text here, and the fatal
    // assertion keeps the test body from running.
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::RegisterEngineFunctions(L);
        ASSERT_EQ(Run(s_szPrelude), "");
    }

    // One row. szCall is pasted between the brackets of R(...), so it may hold several expressions
    // separated by commas; a call that isn't last is cut to one value, while the last one keeps
    // its full result count.
    struct Case
    {
        const char* szCall;
        const char* szResult;  // R() of the results: count, then the values
        const char* szReport;  // the report's head, or null for none
    };

    // Runs the rows in order in the same Lua state, so a row may rely on what an earlier one set.
    void RunCases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
        {
            // With "f(), g()" where g returns nothing, R sees one value. That is why
            // "LightUserDataValue(LightUserData(4096)), LightUserDataValue(4096)" expects "1:4096"
            // and not "2:4096 nil".
            const std::string sCode = std::string("return R(") + c.szCall + ")";
            EXPECT_EQ(Run(sCode.c_str()), c.szResult) << c.szCall;
            // Taking the errors also empties the log, so a report is charged to the row that
            // caused it and can't leak into the next one.
            const std::vector<std::string> errors = TakeLuaErrors();
            if (!c.szReport)
            {
                EXPECT_TRUE(errors.empty()) << c.szCall << ": " << (errors.empty() ? "" : errors[0]);
                continue;
            }
            // Guards errors[0] below. A failure here returns from RunCases and skips the remaining
            // rows, but the calling test goes on, so its own restoring code after the call still
            // runs.
            ASSERT_EQ(errors.size(), 1u) << c.szCall;
            // An empty condition ("name: "): the reporter names the arguments it refused.
            const std::string sReport = c.szReport;
            // "Kesh::l_Lerp: " ends in a colon and a space, so the head continues with "refused
            // its arguments (". A row that spells out the condition gets a line break instead,
            // which makes the condition match to its end and not just as a prefix.
            const bool bEmpty = sReport.size() >= 2 && sReport.compare(sReport.size() - 2, 2, ": ") == 0;
            const std::string sHead = "[LUA ERROR] " + sReport + (bEmpty ? "refused its arguments (" : "\n");
            // rfind with start position 0 can match only at the front, so this is a prefix test;
            // the text after the head is left unchecked.
            EXPECT_EQ(errors[0].rfind(sHead, 0), 0u) << c.szCall << ": " << errors[0];
        }
    }
};

// In the depth rows a limit of n leaves the contents of tables at nesting level n uncompared: {3}
// and {4} sit at level 3, so limit 3 gives true and limit 4 gives false. Tables with different
// metatables are unequal even when empty. CmpLower is a strict "less than", hence false for equal
// texts. TableStrlen counts 'ab' as 2, 12 as 2, true as 0 and 'c' as 1, which makes 5.
TEST_F(UtilityHelpers, CompareLooksAsDeepAsAskedAndTextsOrderWithoutCase)
{
    RunCases({
        {"compare({1, {2}}, {1, {2}})", "1:true", nullptr},
        {"compare({1, {2}}, {1, {3}})", "1:false", nullptr},
        {"compare({1, {2}}, {1, {3}}, 2)", "1:true", nullptr},
        {"compare({1, {2, {3}}}, {1, {2, {4}}}, 3), compare({1, {2, {3}}}, {1, {2, {4}}}, 4)", "2:true false", nullptr},
        {"compare(1, 1.0), compare({}, {}, 1), compare({}, 0), compare({a = 1}, {}), compare({}, {a = 1})",
         "5:true true false false false", nullptr},
        {"compare(setmetatable({}, {}), setmetatable({}, {}))", "1:false", nullptr},
        {"(function() local m = {} return compare(setmetatable({1}, m), setmetatable({1}, m)) end)()", "1:true",
         nullptr},
        // Two distinct endless structures: unequal, not a native stack overflow.
        {"(function() local a, b = {}, {} a.x = a b.x = b return compare(a, b) end)()", "1:false", nullptr},
        {"CmpLower('abc', 'ABD'), CmpLower('b', 'A'), CmpLower('a', 'a')", "3:true false false", nullptr},
        {"CmpLower('abc', nil)", "1:false", "Kesh::l_CmpLower: pchStr1 && pchStr2"},
        {"TableStrlen({'ab', 12, true, 'c'}), TableStrlen('ab'), TableStrlen({1.5})", "3:5 0 3", nullptr},
    });
}

// GetObjPtr reads the start of the object's memory, so point(7, 8) gives its x, 7. The metatable
// rows depend on their order, because Lua keeps one metatable for light userdata as a whole: the
// call with 5 leaves the earlier table in place, so tag is still 7, and the call with nil removes
// it.
TEST_F(UtilityHelpers, LightUserdataAndObjectMemory)
{
    RunCases({
        {"LightUserDataValue(LightUserData(4096)), LightUserDataValue(4096)", "1:4096", nullptr},
        {"LightUserData('x')", "0:", nullptr},
        // An address that names no memory reads as 0 instead of faulting.
        {"GetObjPtr(LightUserData(16)), GetObjPtr(LightUserData(-8))", "2:0 0", nullptr},
        {"GetObjPtr(point(7, 8)), GetObjPtr(nil), GetObjPtr('text'), GetObjPtr(3)", "4:7 0 0 0", nullptr},
        {"GetObjPtr()", "1:0", "Kesh::l_GetObjPtr: lua_gettop(L) == 1"},
        {"GetObjPtr(1, 2)", "1:0", "Kesh::l_GetObjPtr: lua_gettop(L) == 1"},
        {"Then(LightUserDataSetMetatable({__index = {tag = 7}}), LightUserData(1).tag)", "1:7", nullptr},
        {"Then(LightUserDataSetMetatable(5), LightUserData(1).tag)", "1:7", nullptr},
        {"Then(LightUserDataSetMetatable(nil), getmetatable(LightUserData(1)))", "1:nil", nullptr},
    });
}

// Shows how a Lua number is narrowed on the way into each field: 2^32 + 5 keeps its low 32 bits,
// 5; -1 comes back as the unsigned 4294967295; 2^40 + 1.5 loses just its fraction. The text '5' is
// refused, not converted.
TEST_F(UtilityHelpers, ClassFlagsNarrowToTheirFields)
{
    Kesh::ClassInfo* p = new Kesh::ClassInfo;
    p->m_Name = StrID("FlagTestClass");
    // Indexing the map creates a null entry for an unknown name, and deleting null does nothing;
    // an entry already there is freed before its pointer is overwritten.
    delete Kesh::g_ClassInfos[p->m_Name];
    Kesh::g_ClassInfos[p->m_Name] = p;
    RunCases({
        {"SetEnumFlagsForClass('FlagTestClass', 2^32 + 5), GetEnumFlagsForClass('FlagTestClass')", "2:true 5", nullptr},
        {"SetClassFlagsForClass('FlagTestClass', -1), GetClassFlagsForClass('FlagTestClass')", "2:true 4294967295",
         nullptr},
        {"SetGameFlagsForClass('FlagTestClass', 2^40 + 1.5), GetGameFlagsForClass('FlagTestClass')",
         "2:true 1099511627777", nullptr},
        {"GetGameFlagsForClass('NoSuchClass')", "1:0", "Kesh::l_GetGameFlagsForClass: "},
        {"SetEnumFlagsForClass('FlagTestClass', '5')", "1:false", "Kesh::l_SetEnumFlagsForClass: "},
        {"GetClassFlagsForClass('FlagTestClass', 1)", "1:0", "Kesh::l_GetClassFlagsForClass: "},
    });
    EXPECT_EQ(p->m_nEnumFlags, 5);
    // Erase before delete: the key is read through p, and the map must not be left holding a freed
    // pointer for later tests.
    Kesh::g_ClassInfos.erase(p->m_Name);
    delete p;
}

// Negative levels give the same text as level 0. Both calls stand on one source line, so their
// traces can be compared as whole texts.
TEST_F(UtilityHelpers, GetStackDescribesFromTheLevelAndChecksThePrefix)
{
    EXPECT_EQ(Run("return GetStack(-3) == GetStack(0)"), "true");
    // gsub returns the text and then the number of replacements; select(2, ...) picks the number,
    // so this passes when at least one line after the first starts with the prefix.
    EXPECT_EQ(Run("return select(2, GetStack(0, false, '>> '):gsub('\\n>> ', '')) > 0"), "true");
    EXPECT_EQ(Run("return GetStack(0):find('--- end of stack', 1, true) ~= nil"), "true");
    // A coroutine that hasn't been started has no frames to describe, which leaves the closing
    // line alone.
    EXPECT_EQ(Run("return GetStack(coroutine.create(print), 0)"), "        --- end of stack");
    EXPECT_NE(Run("return GetStack(0, nil, {})").find("string expected"), std::string::npos);
    // The bad prefix above raises an error; whatever it logged is dropped here.
    TakeLuaErrors();
    EXPECT_EQ(Run("return R(LuaPrintParams(1, 2))"), "0:");
}

// Uses the prelude's chain object, House, Building. A member found nowhere gives no result at all,
// so a trailing lookup of 'Door' adds nothing to the count. The getter returns 42 and 43 but
// PropObjGetProperty passes on one value, hence "1,42" at the end. Setting Color on b writes to b
// itself, so House.Color stays 0.
TEST_F(UtilityHelpers, KindsAndPropertiesWalkTheClassChain)
{
    // These are globals on purpose: each row below is a separate chunk and couldn't see locals.
    ASSERT_EQ(Run("obj = NewHouse() tree = setmetatable({}, {__index = {class = 'Tree'}})"), "");
    RunCases({
        {"IsKindOf(obj, 'House'), IsKindOf(obj, 'Building')", "2:true true", nullptr},
        {"IsKindOf(obj, 'Tree')", "1:nil", nullptr},
        {"IsKindOf({}, 'House'), IsKindOf(obj)", "1:nil", nullptr},
        {"FindFirstIsKindOf({5, tree, obj}, 'Building') == obj, FindFirstIsKindOf({tree}, 'House')", "1:true",
         nullptr},
        {"ObjectClass(obj), ObjectClass({})", "1:House", nullptr},
        {"PropObjHasMember(obj, 'Roof'), PropObjHasMember(obj, 'Door')", "1:true", nullptr},
        {"PropObjGetProperty(obj, 7), PropObjGetProperty(obj, 'Roof')", "2:seven red", nullptr},
        {"PropObjGetProperty(obj, 'Door')", "0:", nullptr},
        {"PropObjSetProperty(1, 'x')", "1:nil", "Kesh::l_PropObjSetProperty: lua_istable(L, 1) && lua_isstring(L, 2)"},
        {"PropObjGetProperty(obj, {})", "1:nil", "Kesh::l_PropObjGetProperty: lua_istable(L, 1) && lua_isstring(L, 2)"},
        {"PropObjHasMember(obj, {})", "1:nil",
         "Kesh::l_PropObjHasMember: lua_istable(L, 1) && (lua_isstring(L, 2) || lua_isboolean(L, 2))"},
    });
    // A setter named by PropertySetMethod wins over the field; without one the object gets the
    // field only when the chain has it.
    EXPECT_EQ(Run(R"(
        House.Color = 0
        function House.SetColor(self, v) self.got = v end
        PropertySetMethod.Color = "SetColor"
        local a = NewHouse()
        PropObjSetProperty(a, "Color", 5)
        PropertySetMethod.Color = nil
        local b = NewHouse()
        PropObjSetProperty(b, "Color", 5)
        PropObjSetProperty(b, "Missing", 1)
        PropertyGetMethod.Size = "GetSize"
        function House.GetSize(self) return 42, 43 end
        return a.got, rawget(a, "Color"), rawget(b, "Color"), House.Color, rawget(b, "Missing"),
               select('#', PropObjGetProperty(b, "Size")), PropObjGetProperty(b, "Size"))"),
              "5,nil,5,0,nil,1,42");
    // A function in "__index" ends the chain; a class chain that loops ends too.
    EXPECT_EQ(Run(R"(
        local c = setmetatable({}, {__index = setmetatable({a = 1}, {__index = function() return 2 end})})
        local loop = {} loop.__index = loop setmetatable(loop, loop)
        return R(PropObjHasMember(c, "a"), PropObjHasMember(c, "b"), PropObjHasMember(setmetatable({}, loop), "z")))"),
              "2:true nil");
    // The list is read as name and value pairs, so the unpaired "b" is set to nil. SetArray
    // overwrites from the front and doesn't shorten: {9, 9, 9} with {1, 2} becomes 1 2 9, and an
    // empty source changes nothing.
    EXPECT_EQ(Run(R"(
        local calls = {}
        local o = {SetProperty = function(self, k, v) calls[#calls + 1] = tostring(k) .. "=" .. tostring(v) end}
        SetObjPropertyList(o, {"a", 1, "b"})
        local d = {9, 9, 9}
        SetArray(d, {1, 2})
        SetArray(d, {})
        return table.concat(calls, " "), table.concat(d, " "))"),
              "a=1 b=nil,1 2 9");
}

TEST_F(UtilityHelpers, RegistrationLeavesTheClosuresAndEmptyMethodTables)
{
    EXPECT_EQ(Run("return next(PropertySetMethod), next(PropertyGetMethod), const.BacktraceDisable"), "nil,nil,1");
    // Registration has to leave the Lua stack as it found it; a forgotten value would shift the
    // indexes of later code.
    EXPECT_EQ(lua_gettop(L), 0);
    // No later registration replaces a utility row.
    for (const luaL_Reg* t : {Kesh::GetUtilMathFunctions(), Kesh::GetUtilRandomFunctions(), Kesh::GetUtilTextFunctions(),
                              Kesh::GetUtilDigestFunctions(), Kesh::GetUtilShapeFunctions(),
                              Kesh::GetUtilValueFunctions(), Kesh::GetUtilTextPathFunctions()})
        for (const luaL_Reg* p = t; p->name; ++p)
        {
            // Looks the name up as a script would. If another registration had taken the name, the
            // global would hold a different C function than the table row.
            lua_getglobal(L, p->name);
            EXPECT_EQ(lua_tocfunction(L, -1), p->func) << p->name;
            lua_pop(L, 1);
        }
    // R joins with spaces, so "3: readme " means an empty folder, the name and an empty extension.
    // The doubled escaping reaches Lua as one backslash, which comes back as a forward slash.
    RunCases({
        {"SplitPath('Data/Level1/terrain.map')", "3:Data/Level1/ terrain .map", nullptr},
        {"SplitPath('readme')", "3: readme ", nullptr},
        {"SplitPath('a\\\\b.txt')", "3:a/ b .txt", nullptr},
        {"SplitPath()", "1:nil", "Kesh::l_SplitPath: "},
        {"IsCFunction(IsKindOf), IsCFunction(SplitPath), IsCFunction(PropObjGetProperty)", "3:true true true",
         nullptr},
    });
}

// A point's height is its weight, and 0 or a missing height counts as 1. Heights 500 and 0 at x 0
// and 1000 therefore average to 1000 / 501, cut to 1, with total weight 501. With 0 iterations
// there is still one assignment pass: the seeds for 0, 10, 20 and 1000 merge to 510 and 5, and
// that pass moves them to 1000 and 10.
TEST_F(UtilityHelpers, KMeansMergesSeedsAndWeighsPoints)
{
    RunCases({
        {"KMeans2D({point(0, 0), point(100, 0)}, 1)", "1:{(50,0,2)}", nullptr},
        {"KMeans2D({}, 3)", "1:{}", nullptr},
        // Heights 0 count 1: the clusters' heights are their point counts.
        {"KMeans2D({point(0, 0, 0), point(1, 0, 0), point(1000, 0, 0)}, 2)", "1:{(1000,0,1) (0,0,2)}", nullptr},
        // k at least the count: one pass; the second of two equal points is left empty.
        {"KMeans2D({point(3, 4), point(3, 4), point(9, 9)}, 5)", "1:{(3,4,2) (9,9,1)}", nullptr},
        {"KMeans2D({point(0, 0, 500), point(1000, 0, 0)}, 1)", "1:{(1,0,501)}", nullptr},
        {"KMeans2D({point(0, 0), point(10, 0), point(20, 0), point(1000, 0)}, 2, 0)", "1:{(1000,0,1) (10,0,3)}",
         nullptr},
        // Inputs with no defined result: nothing.
        {"KMeans2D(5, 2), KMeans2D({point(1, 1)}, 0), KMeans2D({point(1, 1)}, -3), KMeans2D({point(1, 1)})", "3:nil nil nil",
         nullptr},
    });
    // An item that isn't a point raises an error, unlike the bad counts above, which quietly give
    // nothing; pcall turns it into text that can be searched.
    const std::string s = Run("return pcall(KMeans2D, {point(1, 1), 5}, 1)");
    EXPECT_NE(s.find("'point' expected"), std::string::npos) << s;
}

TEST_F(UtilityHelpers, TextPathAndNumberHelpers)
{
    // Must come before the GetTextureType rows. The setting isn't part of the Lua state, so the
    // end of the test takes it back.
    Kesh::SetTextureTypeReader(&TypeOfName);
    Kesh::RegisterAppServiceFunctions(L);  // CheckPathExt comes with the state's creation
    // Lerp rounds to nearest: 2/3 of 100 gives 67. A zero duration yields the end value, and a
    // point result has a height only when both ends have one. For NaN and 1e300 floatfloor gives
    // the lowest 64-bit integer, written as -9223372036854775807 - 1 because Lua reads
    // 9223372036854775808 as a float. IsPowerOf2 holds for 0, and for a missing or non-numeric
    // argument too.
    RunCases({
        {"which(3, 1, 2, 3), which(3, 1, 2), which(3)", "2:3 nil", nullptr},
        {"which({}, {}), which(2, '2', 2.0)", "2:nil 2", nullptr},
        {"CheckPathExt('a.png', 'png'), CheckPathExt('a.PNG', 'png'), CheckPathExt('png', 'png'), "
         "CheckPathExt('a.xpng', 'png'), CheckPathExt('.png', 'png')",
         "5:true false false false true", nullptr},
        {"CheckPathExt('a.png')", "1:false", "Kesh::l_CheckPathExt: "},
        {"MatchWildcard('Building_01', 'build*'), MatchWildcard('ab', '?'), MatchWildcard('ab', 'a?')",
         "3:true false true", nullptr},
        {"MatchWildcard('a')", "1:nil", "Kesh::l_MatchWildcard: "},
        {"GetTextureType('white.tga'), GetTextureType('missing.png')", "2:3 0", nullptr},
        {"GetTextureType()", "1:nil", "Kesh::l_GetTextureType: "},
        {"floatfloor(-1.5), floatfloor(2.0), floatfloor(7), floatfloor('3.5'), floatfloor(0.0 / 0) == -9223372036854775807 - 1, floatfloor(1e300) == -9223372036854775807 - 1",
         "6:-2 2 7 3 true true", nullptr},
        {"IsPowerOf2(0), IsPowerOf2(64), IsPowerOf2(96), IsPowerOf2(), IsPowerOf2('x'), IsPowerOf2('8')",
         "6:true true false true true true", nullptr},
        {"Lerp(0, 100, 1, 3), Lerp(0, 100, 2, 3), Lerp(0, 100, 5, 0), Lerp(100, 0, 1, 3)", "4:33 67 100 67", nullptr},
        {"Lerp(point(0, 0, 0), point(30, 60, 10), 1, 3), Lerp(point(0, 0), point(30, 60, 9), 1, 3)",
         "2:(10,20,3) (10,20)", nullptr},
        {"Lerp(box(0, 0, 10, 10), box(30, 30, 40, 40), 1, 3), Lerp(box(0, 0, 1, 1), box(3, 3, 4, 4), 1, 0)",
         "2:(10,10)-(20,20) (3,3)-(4,4)", nullptr},
        {"Lerp(5, 10, 'x', 3)", "1:5", "Kesh::l_Lerp: "},
        {"Lerp('5', 10, 1, 3)", "1:0", "Kesh::l_Lerp: "},
        {"Lerp(point(0, 0), 1, 2, 3)", "1:false", "Kesh::l_Lerp: "},
        {"Lerp(nil, 1, 2, 3)", "0:", nullptr},
        {"EaseCoeff(0, 5, 10), EaseCoeff(1, 5), EaseCoeff('1', 5, 10), EaseCoeff(3, -2, 10)", "4:5 0 0 -2", nullptr},
        {"GetEloRatingChange(0, 0, 0, 32), GetEloRatingChange(), GetEloRatingChange(400, 0, 0, 1)", "3:160 5 1",
         nullptr},
        {"GetEloRatingChange(0, 1000, 10, 1)", "1:10", nullptr},
    });
    // Every easing kind ends at the duration.
    EXPECT_EQ(Run("for k = 0, 21 do if EaseCoeff(k, 10, 10) ~= 10 then return k end end return 'all'"), "all");
    Kesh::SetTextureTypeReader(nullptr);
}

// LocaleCmp is a strict "less than" on UTF-16 text, and its last argument asks to ignore case: 'A'
// and 'a' then give false both ways, while with false the small letter comes first. W'apple' is
// Lua's call syntax without brackets, so it runs the prelude's W.
TEST_F(UtilityHelpers, LocaleOrderFollowsTheCollator)
{
    RunCases({
        {"LocaleCmp(W'apple', W'Banana', W'en-US', true), LocaleCmp(W'b', W'A', W'en-US', true)", "2:true false",
         nullptr},
        {"LocaleCmp(W'A', W'a', W'en-US', true), LocaleCmp(W'a', W'A', W'en-US', true)", "2:false false", nullptr},
        {"LocaleCmp(W'a', W'A', W'en-US', false), LocaleCmp(W'A', W'a', W'en-US', false)", "2:true false", nullptr},
        // Swedish sorts ä after z, German beside a.
        {"LocaleCmp(W'z', W'\xC3\xA4', W'sv-SE', true), LocaleCmp(W'z', W'\xC3\xA4', W'de-DE', true)",
         "2:true false", nullptr},
        {"LocaleCmp(1, W'a', W'en', true), LocaleCmp(W'a', W'b', W'en')", "2:false false", nullptr},
        {"LocaleCmp(W'a', W'b', 5, true)", "1:true", nullptr},
    });
}

TEST_F(UtilityHelpers, ProtectedCallsReturnStatusAndSurviveYields)
{
    RunCases({
        {"procall(function(a) return a, 2 end, 1)", "3:true 1 2", nullptr},
        {"IsCFunction(print), IsCFunction(function() end), IsCFunction({}), IsCFunction()", "4:true false false false",
         nullptr},
        {"IsUserAdmin() == (IsUserAdmin() and true or false)", "1:true", nullptr},
    });
    // The message handler makes the message and reports it.
    EXPECT_EQ(Run("local ok, m = procall(function() raise('boom') end) return ok, m:find('boom') ~= nil"), "false,true");
    // The error is logged exactly once although it is also returned to the caller. Taking it here
    // lets the next count start from zero.
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
    // A value that can't be called is a failed call with a message, whereas calling with no
    // argument at all raises an error, as checked below.
    EXPECT_EQ(Run("local ok, m = procall(5) return ok, type(m)"), "false,string");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
    EXPECT_NE(Run("return procall()").find("value expected"), std::string::npos);
    EXPECT_NE(Run("return sprocall()").find("value expected"), std::string::npos);
    TakeLuaErrors();
    // A yield inside sprocall suspends the thread; the results come after the resume.
    EXPECT_EQ(Run(R"(
        local co = coroutine.create(function()
            return sprocall(function(x) coroutine.yield("slept") return x end, 5)
        end)
        local r1 = table.pack(coroutine.resume(co))
        local r2 = table.pack(coroutine.resume(co))
        return r1[2], r2[1], r2[2], r2[3], r2.n)"),
              "slept,true,true,5,3");
    // The first resume stops at the bare yield and the second runs into the error. The coroutine
    // itself ends normally, so ok is true, and the false comes from sprocall, which still catches
    // errors after a yield.
    EXPECT_EQ(Run(R"(
        local co = coroutine.create(function()
            return sprocall(function() coroutine.yield() raise("late") end)
        end)
        coroutine.resume(co)
        local ok, st, m = coroutine.resume(co)
        return ok, st, m:find("late") ~= nil)"),
              "true,false,true");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
    // procall can't be suspended: Lua refuses the yield with its "C-call boundary" error, procall
    // catches that, and the coroutine finishes within the first resume with false and the message.
    const std::string s = Run(R"(
        local co = coroutine.create(function()
            return procall(function() coroutine.yield() return 5 end)
        end)
        local _, ok, m = coroutine.resume(co)
        return ok, m)");
    EXPECT_EQ(s.rfind("false,", 0), 0u) << s;
    EXPECT_NE(s.find("C-call boundary"), std::string::npos) << s;
    TakeLuaErrors();
    // Called directly, the continuation drops its first argument and returns the rest, the status
    // and the values.
    EXPECT_EQ(Run("return R(__finish_sprocall(print, true, 1))"), "2:true 1");
}

// The setters return nothing, which counts as nil in an expression, so "a() or b() or c()" runs
// them in order and yields the last value. The wait cursor wins over the UI cursor, and that over
// the app cursor. A refused call changes nothing: after SetWaitMouseCursor(nil) the cursor is
// still W. Two hides need just one show.
TEST_F(UtilityHelpers, CursorPathsTakePrecedenceAndHidingCountsOnce)
{
    Kesh::CGameApp app;
    Kesh::CGameApp* pBefore = Kesh::g_pApp;
    Kesh::g_pApp = &app;
    RunCases({
        {"SetAppMouseCursor('A') or SetUIMouseCursor('B') or GetMouseCursor()", "1:B", nullptr},
        {"SetUIMouseCursor() or GetMouseCursor()", "1:A", nullptr},
        {"SetUIMouseCursor('B') or SetWaitMouseCursorFile('W') or SetWaitMouseCursor(true) or GetMouseCursor()", "1:W",
         nullptr},
        {"SetWaitMouseCursor(nil)", "1:nil", "Kesh::l_SetWaitMouseCursor: "},
        {"GetMouseCursor()", "1:W", nullptr},
        {"SetWaitMouseCursor(false) or GetMouseCursor()", "1:B", nullptr},
        {"SetAppMouseCursor()", "1:nil", "Kesh::l_SetAppMouseCursor: "},
        {"HideMouseCursor() or HideMouseCursor() or ShowMouseCursor() or IsMouseCursorHidden()", "1:false", nullptr},
        {"HideMouseCursor() or IsMouseCursorHidden()", "1:true", nullptr},
        {"ShowVirtualKeyboard(true), VirtualKeyboardHeight(), IsFocused()", "3:nil 0 true", nullptr},
        {"ShowVirtualKeyboard(1)", "1:nil", "Kesh::l_ShowVirtualKeyboard: "},
        {"SetMouseDeltaMode('on')", "1:nil", "Kesh::l_SetMouseDeltaMode: "},
    });
    // The last hide row leaves the cursor hidden, a state outside the Lua state, so it is undone
    // here.
    Tamb::ShowCursor();
    // app lives on this function's stack, so the global must stop pointing at it before the
    // function returns.
    Kesh::g_pApp = pBefore;
}

// ---- desktop: a stand-in zenity records its arguments --------------------------------------

std::string s_sCaption, s_sMessage;
// Copies both texts, so the test can compare them after the call without relying on the caller's
// buffers.
void RecordMessageBox(const char* szCaption, const char* szMessage)
{
    s_sCaption = szCaption;
    s_sMessage = szMessage;
}

// Puts a script named zenity first on PATH, steered by environment variables: ZENITY_OUT is what
// it prints, ZENITY_EXIT its exit code and ZENITY_ARGS the file that receives its arguments. The
// browse dialog runs its real code against that script, while message boxes go to
// RecordMessageBox.
class DesktopRows : public UtilityHelpers
{
protected:
    void SetUp() override
    {
        UtilityHelpers::SetUp();
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char szDir[] = "/tmp/kesh-zenity-XXXXXX";
        ASSERT_TRUE(mkdtemp(szDir));
        m_sDir = szDir;
        // Each argument is written on a line of its own, so a space inside one doesn't split it.
        // The stream is a temporary that closes at the end of the statement, so the script is
        // complete before it is made executable.
        std::ofstream(m_sDir + "/zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ZENITY_ARGS\"\n"
                                              "printf '%s' \"$ZENITY_OUT\"\nexit ${ZENITY_EXIT:-0}\n";
        chmod((m_sDir + "/zenity").c_str(), 0755);
        const char* szPath = getenv("PATH");
        // Copied at once, because the setenv call below may invalidate the pointer from getenv.
        m_sPath = szPath ? szPath : "";
        setenv("PATH", (m_sDir + ":" + m_sPath).c_str(), 1);
        setenv("ZENITY_ARGS", (m_sDir + "/args").c_str(), 1);
        // Fetches the table in use to keep its browse function; the message box entry alone is
        // replaced. m_Dialogs is a member because its address is handed over and has to stay valid
        // until TearDown.
        Kesh::DesktopDialogs d = *Kesh::SetDesktopDialogs(nullptr);
        m_Dialogs = {&RecordMessageBox, d.pfnRunBrowseDialog};
        Kesh::SetDesktopDialogs(&m_Dialogs);
    }
    // The environment and the dialog table belong to the process, not to the Lua state, so they
    // are put back by hand. rmdir removes only an empty directory, which is why both files go
    // first.
    void TearDown() override
    {
        Kesh::SetDesktopDialogs(nullptr);
        setenv("PATH", m_sPath.c_str(), 1);
        unsetenv("ZENITY_OUT");
        unsetenv("ZENITY_EXIT");
        unsetenv("ZENITY_ARGS");
        std::remove((m_sDir + "/zenity").c_str());
        std::remove((m_sDir + "/args").c_str());
        rmdir(m_sDir.c_str());
        UtilityHelpers::TearDown();
    }
    // The script truncates its file on each run, so this returns the arguments of the latest
    // dialog, one per line, or an empty text if none ran.
    std::string Args()
    {
        std::ifstream f(m_sDir + "/args");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string m_sDir, m_sPath;
    Kesh::DesktopDialogs m_Dialogs{};
};

TEST_F(DesktopRows, BrowseDialogPassesTheFilterAndReadsTheChoice)
{
    setenv("ZENITY_OUT", "/data/shots/a.png\n", 1);
    RunCases({{"OpenBrowseDialog('/data/shots', 'Images|*.png;*.jpg|All|*.*')", "1:/data/shots/a.png", nullptr}});
    // The filter alternates names and patterns. The first pattern is joined to the folder as the
    // file name; each pair becomes one --file-filter, with the semicolons turned into spaces.
    EXPECT_EQ(Args(), "--file-selection\n--filename=/data/shots/*.png;*.jpg\n--file-filter=Images | *.png *.jpg\n"
                      "--file-filter=All | *.*\n");
    RunCases({{"OpenBrowseDialog('', '*.txt', false)", "1:/data/shots/a.png", nullptr}});
    // With false as third argument the dialog saves. An empty folder adds no slash, and a filter
    // without a name gives no --file-filter.
    EXPECT_EQ(Args(), "--file-selection\n--filename=*.txt\n--save\n");
    RunCases({{"OpenBrowseDialog('/d', 'T|*.t', true, true)", "1:{/data/shots/a.png}", nullptr}});
    setenv("ZENITY_OUT", "/d/a.t\n/d/b.t\n/d/c.t\n", 1);
    RunCases({{"OpenBrowseDialog('/d', 'T|*.t', true, true)", "1:{/d/a.t /d/b.t /d/c.t}", nullptr}});
    // The separator argument ends in a line break itself, so the record shows two in a row.
    // Multiple selection returns a table even for a single choice, as the row before this one
    // shows.
    EXPECT_EQ(Args(), "--file-selection\n--filename=/d/*.t\n--multiple\n--separator=\n\n--file-filter=T | *.t\n");
    // A long filter passes whole.
    setenv("ZENITY_OUT", "/d/x\n", 1);
    RunCases({{"#OpenBrowseDialog('/d', 'X|' .. string.rep('a', 10000))", "1:4", nullptr}});
    EXPECT_NE(Args().find("--filename=/d/" + std::string(10000, 'a') + "\n"), std::string::npos);
    RunCases({
        {"OpenBrowseDialog('/d/a<b', '*.t')", "2:nil Invalid Char", nullptr},
        {"OpenBrowseDialog('/d')", "1:nil", "Kesh::l_OpenBrowseDialog: "},
        {"OpenBrowseDialog('/d', '*.t', 1)", "1:nil", "Kesh::l_OpenBrowseDialog: "},
    });
    // ZENITY_OUT still holds a path, so the empty result below shows that a nonzero exit code
    // outweighs whatever was printed.
    setenv("ZENITY_EXIT", "1", 1);
    RunCases({{"OpenBrowseDialog('/d', '*.t')", "0:", nullptr}});
    // Without the program the dialog counts as cancelled.
    setenv("PATH", "/nonexistent", 1);
    RunCases({{"OpenBrowseDialog('/d', '*.t')", "0:", nullptr}});
}

// '100%d done' must arrive unchanged, which shows that the text isn't used as a format string, and
// 10000 characters must arrive uncut. IsFolderUnpacked is asked about the fixture's directory and
// the script in it: the first is a folder, the second a plain file.
TEST_F(DesktopRows, MessageBoxShowsTheTextAsItIsAndFoldersAnswer)
{
    RunCases({
        {"SystemMessageBox('Title', '100%d done')", "0:", nullptr},
        {"SystemMessageBox('Title')", "1:nil", "Kesh::l_SystemMessageBox: "},
    });
    EXPECT_EQ(s_sCaption, "Title");
    EXPECT_EQ(s_sMessage, "100%d done");
    RunCases({{"SystemMessageBox('T', string.rep('m', 10000))", "0:", nullptr}});
    EXPECT_EQ(s_sMessage, std::string(10000, 'm'));
    const std::string sCode = "return R(IsFolderUnpacked('" + m_sDir + "'), IsFolderUnpacked('" + m_sDir + "/zenity'))";
    EXPECT_EQ(Run(sCode.c_str()), "2:true false");
    RunCases({
        {"IsFolder(5)", "1:false", "Kesh::l_IsFolder: "},
        {"IsFolderUnpacked()", "1:false", "Kesh::l_IsFolderUnpacked: "},
        {"type(GetCWD()), GetExecDirectory():sub(-1), GetMapPath(), type(GetGameObjectStats())",
         "4:string /  number", nullptr},
        {"GetMaxStrIDMemoryStats() >= 1, ResetMemStats()", "1:true", nullptr},
    });
}

} // namespace

namespace {

// The clustering as the method reads, record by record, for sets large enough for the
// vectorised scans: lattices give many equal distances and equal weights.
std::vector<Tamb::Point> ReferenceKMeans(const std::vector<Tamb::Point>& pts, int k, int nIterations)
{
    struct R
    {
        float x, y, w;
    };
    auto D = [](const R& a, const R& b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); };
    std::vector<R> recs;
    Tamb::Box box;
    for (const Tamb::Point& p : pts)
    {
        // A flat point or one with a height of 0 or less weighs 1, so no record has zero weight
        // and the divisions by summed weights below are defined.
        recs.push_back({float(p.x), float(p.y), p.z <= 0 || !p.Is3D() ? 1.0f : float(p.z)});
        box.AddPoint(p);
    }
    // One percent of the box's width plus height, shared among the clusters: the 160 by 120
    // lattice with k 2 gives 2.8 / 2 = 1.4. It is both the bound that ends the passes and the
    // sideways offset of a split cluster.
    const float Q = (float(box.max.x - box.min.x) + float(box.max.y - box.min.y)) * 0.01f / float(k);
    // With at least as many clusters as points nothing needs refining, so S is 0 and the loop
    // below ends after its first assignment.
    const int S = size_t(k) < pts.size() ? nIterations : 0;
    std::vector<R> c(recs);
    // Heaviest first. The sort has to be stable: in sets of equal weights the input order decides
    // which seeds are merged away first.
    std::stable_sort(c.begin(), c.end(), [](const R& a, const R& b) { return a.w > b.w; });
    // Merges the lightest seed into its nearest neighbour until k are left. The strict comparison
    // gives ties to the lower index. Weight 1 at x 30 joining weight 3 at x 10 gives x 15 with
    // weight 4, which then moves forward past lighter seeds but stays behind equal ones, so the
    // order holds.
    while (c.size() > size_t(k))
    {
        const R l = c.back();
        c.pop_back();
        size_t t = 0;
        for (size_t j = 1; j < c.size(); ++j)
            if (D(c[j], l) < D(c[t], l))
                t = j;
        const float w = c[t].w + l.w;
        c[t] = {(c[t].w * c[t].x + l.w * l.x) / w, (c[t].w * c[t].y + l.w * l.y) / w, w};
        for (; t > 0 && c[t].w > c[t - 1].w; --t)
            std::swap(c[t], c[t - 1]);
    }
    // Each pass assigns the points, moves the centres to their means and then may refill empty
    // clusters. Up to S + 1 assignments happen, because the limit is tested after the means.
    for (int i = 0;; ++i)
    {
        std::vector<float> sx(c.size()), sy(c.size()), sw(c.size());
        std::vector<int> n(c.size());
        for (const R& p : recs)
        {
            size_t b = 0;
            for (size_t j = 1; j < c.size(); ++j)
                if (D(c[j], p) < D(c[b], p))
                    b = j;
            // x and y are summed with their weights, while n counts the points themselves; the
            // split below needs both.
            sx[b] += p.w * p.x, sy[b] += p.w * p.y, sw[b] += p.w, ++n[b];
        }
        float fMax = 0;
        for (size_t j = 0; j < c.size(); ++j)
            if (sw[j] > 0)
            {
                const R m = {sx[j] / sw[j], sy[j] / sw[j], sw[j]};
                fMax = std::max(fMax, D(m, c[j]));
                c[j] = m;
            }
            else
                c[j].w = 0;
        // Leaving before the split matters: a split halves weights and places centres that have no
        // points yet, and those must not reach the output.
        if (i == S)
            break;
        bool bSplit = false;
        for (size_t j = 0; k != 1 && j < c.size(); ++j)
        {
            if (c[j].w != 0)
                continue;
            // Index 0 doubles as "none found", so the search for a cluster to split starts at 1.
            // Requiring n[e] > 0 keeps a cluster refilled in this same pass from being split
            // again.
            size_t h = 0;
            for (size_t e = 1; e < c.size(); ++e)
                if (c[e].w > 1.0f && n[e] > 0 && (h == 0 || c[e].w > c[h].w))
                    h = e;
            if (h == 0)
                continue;
            // The donor and the refilled cluster each take half the weight, 8 becoming 4 and 4, so
            // a further empty cluster may pick a different donor. The next assignment computes the
            // real weights afresh.
            c[h].w *= 0.5f;
            c[j] = {c[h].x + Q, c[h].y, c[h].w};
            bSplit = true;
        }
        // Another pass is due while some centre moved far enough or a split has just placed a new
        // one; the pass after a split is what gives that centre its points.
        if (!(fMax >= Q || bSplit))
            break;
    }
    std::vector<Tamb::Point> out;
    for (const R& r : c)
        if (r.w > 0)
            out.emplace_back(int32_t(r.x), int32_t(r.y), int32_t(r.w));
    // Clusters without points are gone, so the result may hold fewer than k; coordinates and
    // weights are cut to integers, not rounded.
    return out;
}

// Compares whole vectors, so the order of the clusters counts as well as their values. Any change
// to tie handling or to the order of float operations in either version can show up here.
TEST(KMeans2D, MatchesTheRecordByRecordMethodOnLatticesAndRandomSets)
{
    std::vector<std::vector<Tamb::Point>> sets(3);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 17; ++x)
            sets[0].emplace_back(x * 10, y * 10);
    // A fixed seed and unsigned wraparound give the same points on every run.
    uint32_t s = 5;
    for (int i = 0; i < 700; ++i)
    {
        s = s * 1664525u + 1013904223u;
        // x and y range over 0 to 4095 and the weight over 0 to 7, where 0 counts as 1.
        sets[1].emplace_back(int32_t(s >> 20), int32_t((s >> 8) & 0xFFF), int32_t(s & 7));
        // Squeezes 700 points onto at most 16 by 16 = 256 positions, so duplicates and equal
        // distances are certain.
        sets[2].emplace_back(int32_t((s >> 24) & 15) * 100, int32_t((s >> 16) & 15) * 100, 0);
    }
    for (const auto& pts : sets)
        for (int k : {1, 2, 5, 16})
        {
            std::vector<Tamb::Point> out;
            // The iteration limit grows with k: 1, 3, 7 and 24 for k 1, 2, 5 and 16.
            Kesh::KMeans2D(pts, k, k * 3 / 2, out);
            EXPECT_EQ(out, ReferenceKMeans(pts, k, k * 3 / 2)) << pts.size() << " points, k " << k;
        }
}

} // namespace
