/*
 * Runs short Lua scripts against a test world and checks what the script bindings and their C++
 * readers make of game objects. On the Lua side an object is a table that holds the engine's
 * userdata under key true, and __cobjectToCObject leads from that userdata back to the table. The
 * fixture builds the world and the script classes, the scripts place, change and destroy objects,
 * and C++ code then inspects the same objects through the Lua stack. Run gives the script's return
 * values as one comma-separated string, or an empty one when there are none, while bad arguments
 * mostly show up as log reports that TakeLuaErrors collects. Many checks therefore come in pairs:
 * the returned values first, then the number or the beginning of the reports.
 */
#include <gtest/gtest.h>

#include <set>

#include "luaStateFixture.h"
#include "lua/lua.h"
#include "objTestDoubles.h"
#include "objTestWorld.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"
#include "data/luaPersist.h"
#include "objects/luaObjectArgs.h"
#include "objects/luaObjects.h"
#include "script/luaArgs.h"
#include "script/luaTables.h"

using namespace Kesh;

namespace {

// A minimal script side for the engine. DefineClass makes a global class table that is its own
// __index and falls back to g_CObjectFuncs, so methods resolve from object to class to engine
// functions. Place wraps the userdata of __PlaceObject in a table of that class and registers it;
// without the registration the engine could not find the script's table again. When placing fails,
// the false is handed on unwrapped.
const char kPrelude[] = R"(
__cobjectToCObject = __cobjectToCObject or {}
function DefineClass(name)
  local c = setmetatable({}, {__index = g_CObjectFuncs})
  c.__index = c
  _G[name] = c
  return c
end
for _, n in ipairs{"Unit", "Tree", "Rock", "House"} do DefineClass(n) end
function CCopyProperties(copy, source) end
function Place(class, ...)
  local ud = __PlaceObject(class, ...)
  if not ud then return ud end
  local t = setmetatable({[true] = ud}, _G[class])
  __cobjectToCObject[ud] = t
  return t
end
)";

// Gives each test a Lua state with four classes known on both sides: AddClass tells the world
// about them, the prelude makes their Lua tables. A class missing from one side behaves
// differently, which the Bush row further down relies on.
class ObjectScriptTest : public LuaStateTest
{
protected:
    // The Lua state comes first, then the world, then the classes, and the prelude last because it
    // copies nothing but refers to g_CObjectFuncs, which must exist by then.
    void SetUp() override
    {
        LuaStateTest::SetUp();
        m_pWorld = std::make_unique<kesh_test::TestWorld>(32 << 20, 4096);
        for (const char* sz : {"Unit", "Tree", "Rock", "House"})
            m_pWorld->AddClass(sz);
        ASSERT_EQ(Run(kPrelude), "");
    }
    // Reverse order of SetUp: the world goes while the Lua state still exists.
    void TearDown() override
    {
        m_pWorld.reset();
        LuaStateTest::TearDown();
    }
    // The live object a global names.
    GameObject* Global(const char* szName)
    {
        // Leaves the stack as it was. The check is an EXPECT because ASSERT macros can't be used
        // in a function that returns a value, so after a failed read the caller still gets p and
        // has to cope with null.
        lua_getglobal(L, szName);
        GameObject* p = nullptr;
        EXPECT_EQ(LuaGetGameObject(L, -1, p), nullptr) << szName;
        lua_pop(L, 1);
        return p;
    }
    // Owned by the fixture and rebuilt for each test, so no objects carry over from one test to
    // the next.
    std::unique_ptr<kesh_test::TestWorld> m_pWorld;
};

} // namespace

TEST_F(ObjectScriptTest, ValidityOfValues)
{
    // Anything that is not a live object is simply invalid, including a table with false under key
    // true and a call with no argument.
    EXPECT_EQ(Run("return IsValid(nil), IsValid(5), IsValid({}), IsValid({[true] = false}), IsValid()"),
              "false,false,false,false,false");
    // An empty list is vacuously all valid but has no valid member; a value that is no table gives
    // false for both.
    EXPECT_EQ(Run("return AllValid({}), AnyValid({}), AnyValid(nil), AllValid(5)"), "true,false,false,false");
    // b is checked before and after its removal. One live object is enough for AnyValid, while one
    // dead object or one plain number is enough to fail AllValid.
    EXPECT_EQ(Run(R"(
        local a, b = Place("Unit"), Place("Tree", 0, 100, 200)
        local r1, r2 = IsValid(a), AllValid({a, b})
        __DestroyObject(b)
        return r1, r2, IsValid(b), AnyValid({b, a}), AllValid({a, b}), AnyValid({b, 5}), AllValid({a, 5}))"),
              "true,true,false,true,false,false,false");
}

TEST_F(ObjectScriptTest, PlaceObjectForms)
{
    // An unknown class and a missing class both return false instead of raising, and each leaves
    // one report.
    EXPECT_EQ(Run("return __PlaceObject('NoSuchClass'), __PlaceObject()"), "false,false");
    std::vector<std::string> errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 2u);
    // rfind with position 0 matches only at the start of the string, so this is a prefix test and
    // the rest of the message is free to change.
    EXPECT_EQ(errors[0].rfind("[LUA ERROR] Kesh::l_PlaceObject: ", 0), 0u) << errors[0];
    // Three forms: no coordinates, two, and three. Fractions are dropped, so 1.5 and 2.7 arrive as
    // 1 and 2. The second argument, 33, comes back in the low byte of the class flags, and c has
    // both extra data and attach data.
    ASSERT_EQ(Run("a = Place('Unit'); b = Place('Unit', 0, 100, 200); c = Place('Unit', 33, 1.5, 2.7, 9)"), "");
    GameObject *a = nullptr, *b = nullptr, *c = nullptr;
    for (auto [name, out] : {std::pair{"a", &a}, {"b", &b}, {"c", &c}}) {
        lua_getglobal(L, name);
        ASSERT_EQ(LuaGetGameObject(L, -1, *out), nullptr) << name;
        lua_pop(L, 1);
    }
    // Without coordinates the object holds the invalid position and sits in the map's list of
    // objects without a position, where it must be the only one.
    EXPECT_EQ(a->GetPos(), ptInvalidPos);
    std::vector<GameObject*> v;
    m_pWorld->Map()->CollectNoPos(v, 0, 0);
    EXPECT_EQ(v, std::vector<GameObject*>{a});
    EXPECT_EQ(b->GetPos(), Tamb::Point(100, 200));
    EXPECT_EQ(c->GetPos(), Tamb::Point(1, 2, 9));
    EXPECT_EQ(c->m_uClassFlags & 0xFF, 33u);
    EXPECT_NE(c->GetExData(), nullptr);
    EXPECT_NE(c->GetAttachData(), nullptr);
    // The same object pushed twice is the same table; a removed one is nil.
    int t1 = PushGameObject(L, b);
    int t2 = PushGameObject(L, b);
    EXPECT_TRUE(lua_rawequal(L, t1, t2));
    lua_getglobal(L, "b");
    EXPECT_TRUE(lua_rawequal(L, t1, -1));
    lua_settop(L, 0);
    b->RemoveFromWorld(false, L);
    PushGameObject(L, b);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, 0);
}

// The fault: a script that kept an object under its class's name ("Tree = Place('Tree')") made
// every Tree the engine pushed later (a loaded game's, say) an object of that object: no class
// field, no methods. Such a class name is reported and the class taken from g_Classes; with no
// class there either the object is nil rather than a table without methods.
TEST_F(ObjectScriptTest, AClassNameThatNamesNoClassIsReported)
{
    // Bush is known to the world but gets no Lua table, unlike the four classes of the prelude.
    m_pWorld->AddClass("Bush");
    // The table of a removed object holds false at key true.
    ASSERT_EQ(Run("Unit.class, Tree.class, House.class = 'Unit', 'Tree', 'House' "
                  "g_Classes = {Tree = Tree, House = House} "
                  "function Tree:Kind() return 'a tree' end "
                  "function House:Kind() return 'a house' end "
                  "Tree = Place('Tree', 0, 5, 5) "
                  "House = {[true] = false} "
                  "Rock = 7"),
              "");
    const struct
    {
        const char* szClass;
        const char* szResult; // of pushing an object the engine made, as a global "o"
        const char* szReport; // null for none
    } aCases[] = {
        {"Unit", "Unit,true", nullptr},
        {"Tree", "Tree,a tree",
         "[LUA ERROR] Kesh::PushGameObject: the global 'Tree' is no class table (object of that class at 300, 400)\n"},
        {"House", "House,a house",
         "[LUA ERROR] Kesh::PushGameObject: the global 'House' is no class table (object of that class at 300, 400)\n"},
        {"Rock", "nil,nil",
         "[LUA ERROR] Kesh::PushGameObject: the global 'Rock' is no class table (object of that class at 300, 400)\n"},
        // No class table at all: the plain table of an object without a class.
        {"Bush", "nil,true", nullptr},
    };
    for (const auto& c : aCases)
    {
        // The object is made by the world, not by the script's Place, so it has no Lua table yet
        // and PushGameObject has to find the class itself.
        GameObject* o = m_pWorld->Place(c.szClass, Tamb::Point(300, 400));
        ASSERT_NE(o, nullptr) << c.szClass;
        PushGameObject(L, o);
        lua_setglobal(L, "o");
        // Unit has no Kind, so its second value is the metatable comparison; Tree and House answer
        // with the method of the table kept in g_Classes.
        EXPECT_EQ(Run("if o == nil then return nil, nil end "
                      "return o.class, o.Kind and o:Kind() or getmetatable(o) == _G[o.class or '']"),
                  c.szResult)
            << c.szClass;
        const std::vector<std::string> errors = TakeLuaErrors();
        if (!c.szReport)
        {
            EXPECT_TRUE(errors.empty()) << c.szClass << ": " << (errors.empty() ? "" : errors[0]);
            continue;
        }
        ASSERT_EQ(errors.size(), 1u) << c.szClass;
        EXPECT_EQ(errors[0].rfind(c.szReport, 0), 0u) << errors[0];
    }
    // The object's table was made once, the class it came from stays.
    GameObject* o = m_pWorld->Place("Tree", Tamb::Point(1, 1));
    const int t1 = PushGameObject(L, o);
    const int t2 = PushGameObject(L, o);
    EXPECT_TRUE(lua_rawequal(L, t1, t2));
    EXPECT_EQ(TakeLuaErrors().size(), 1u) << "one report, for the table's making";
    lua_settop(L, 0);
}

int l_AddressOf(lua_State* L)
{
    // The address is passed to Lua as a plain integer and used only for equality, to tell whether
    // a later object got the same memory.
    lua_pushinteger(L, static_cast<lua_Integer>(reinterpret_cast<uintptr_t>(LuaToObjectPointer(L, 1))));
    return 1;
}

// The faults: once the collection freed a removed object, a table still holding its value
// (the object's own table, or a copy {[true] = a[true]} that the engine never knew of) named
// whatever was placed at that address next: IsValid said true, getters read it and
// __DestroyObject removed it. Rows: the object's table and a copy, read after 1 collection
// (record still allocated, not alive) and after 4 (memory reused by b).
TEST_F(ObjectScriptTest, KeptValuesNeverNameALaterObject)
{
    lua_register(L, "AddressOf", l_AddressOf);
    struct Row
    {
        // A Lua expression evaluated while a is still alive. The last row also drops the entry in
        // __cobjectToCObject, so the copy is the only holder left.
        const char* holder;
        // How many times MapCollectGC runs between the removal of a and the placing of b.
        int nCollections;
        const char* expect;   // b at a's address, IsValid, getter, b still valid after the destroy
    };
    const Row rows[] = {
        {"a", 1, "false,false,0,true"},
        {"{[true] = a[true]}", 1, "false,false,0,true"},
        {"a", 4, "true,false,0,true"},
        {"{[true] = a[true]}", 4, "true,false,0,true"},
        {"(function() local c = {[true] = a[true]}; __cobjectToCObject[a[true]] = nil; return c end)()", 4,
         "true,false,0,true"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.holder) + " after " + std::to_string(row.nCollections));
        // The kept value is tried on a validity test, a getter and a destroy while b is alive. In
        // the rows with 4 collections b has a's old address, so reading true first proves that the
        // dangerous case was really reached; IsValid must still say false and b must survive. The
        // closing four collections release both records before the next row.
        const std::string code = std::string(R"(
            local a = Place("Unit", 0, 100, 100)
            local where = AddressOf(a)
            local held = )") + row.holder + R"(
            __DestroyObject(a)
            for i = 1, )" + std::to_string(row.nCollections) + R"( do MapCollectGC() end
            local b = Place("Unit", 0, 100, 100)
            local reused = AddressOf(b) == where
            local valid, flags = IsValid(held), g_CObjectFuncs.GetEnumFlags(held, 1)
            __DestroyObject(held)
            local alive = IsValid(b)
            __DestroyObject(b)
            for i = 1, 4 do MapCollectGC() end
            return reused, valid, flags, alive)";
        EXPECT_EQ(Run(code.c_str()), row.expect);
        std::vector<std::string> errors = TakeLuaErrors();
        // The one report comes from the getter; IsValid and __DestroyObject pass over a dead value
        // silently. Taking the reports also empties the log, so each row counts only its own.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("[LUA ERROR] Kesh::l_GetEnumFlags: ", 0), 0u) << errors[0];
    }
}

// The fault: any userdata under key true was taken as a game object: IsValid of a table
// holding a 12-byte point read past it. Only the engine's own object value counts, not even
// the bare address of a live object.
TEST_F(ObjectScriptTest, ForeignValuesUnderKeyTrueAreNoObjects)
{
    ASSERT_EQ(Run("victim = Place('Unit', 0, 10, 10)"), "");
    // A light userdata with the address of a live object: the right address, but not the value the
    // engine handed out for it.
    lua_pushlightuserdata(L, Global("victim"));
    lua_setglobal(L, "RAW");
    lua_settop(L, 0);
    const char* holders[] = {"{[true] = point(1, 2, 3)}", "{[true] = box(0, 0, 10, 10)}", "{[true] = pstr('abc')}",
                             "{[true] = RAW}", "{[true] = {}}", "{[true] = 5}"};
    for (const char* holder : holders) {
        SCOPED_TRACE(holder);
        // select("#") counts return values, so 0 means that FindNearestObject returned nothing at
        // all, not even nil. The victim must outlive the destroy, which matters most for the row
        // that holds its bare address.
        const std::string code = std::string("local t = ") + holder + R"(
            local valid, flags = IsValid(t), g_CObjectFuncs.GetEnumFlags(t, 1)
            local nearest = select("#", FindNearestObject({t}, point(0, 0)))
            __DestroyObject(t)
            return valid, flags, nearest, IsValid(victim))";
        EXPECT_EQ(Run(code.c_str()), "false,0,0,true");
        EXPECT_EQ(TakeLuaErrors().size(), 1u);
        // The same holder goes through a global so the C++ readers see it too: LuaGetGameObject
        // answers with an error and LuaToObjectPointer with null.
        ASSERT_EQ(Run((std::string("HOLDER = ") + holder).c_str()), "");
        lua_getglobal(L, "HOLDER");
        GameObject* p = nullptr;
        EXPECT_NE(LuaGetGameObject(L, -1, p), nullptr);
        EXPECT_EQ(LuaToObjectPointer(L, -1), nullptr);
        lua_settop(L, 0);
    }
}

// Squares of differences between int32 extremes overflowed 64 bits (and UBSan stopped the
// run): distances compare exactly, and equal ones keep the first object.
TEST_F(ObjectScriptTest, NearestObjectAtCoordinateExtremes)
{
    // The extremes lie 2^32 - 1 apart, and the square of that, 2^64 - 2^33 + 1, is already too
    // large for a signed 64-bit number. A second axis doubles it, which no longer fits an unsigned
    // one either.
    ASSERT_EQ(Run(R"(
        local M, m = 2147483647, -2147483648
        A = Place("Unit", 0, M, m)          -- one axis away from (m, m)
        B = Place("Unit", 0, M, M)          -- two axes away
        C = Place("Unit", 0, m, M)          -- as far as A
        D = Place("Unit", 0, M, M, M)       -- three axes away from (m, m, m)
        E = Place("Unit", 0, M, m, m)       -- one axis away
        FROM, FROM3 = point(m, m), point(m, m, m))"),
              "");
    const struct
    {
        const char* list;
        const char* from;
        const char* nearest;
    } rows[] = {
        {"{A, B}", "FROM", "A"}, {"{B, A}", "FROM", "A"}, {"{A, C}", "FROM", "A"},
        {"{C, A}", "FROM", "C"}, {"{D, E}", "FROM3", "E"}, {"{B, D, E}", "FROM3", "E"},
    };
    for (const auto& row : rows) {
        const std::string code = std::string("return FindNearestObject(") + row.list + ", " + row.from + ") == " + row.nearest;
        EXPECT_EQ(Run(code.c_str()), "true") << code;
    }
}

// Coordinates outside int32 wrapped (2^32 + 100 placed at 100; 2^31 on every axis made the
// invalid position, an unplaced object): numbers that do not fit read as 0, as NaN and
// infinities do.
TEST_F(ObjectScriptTest, PlaceObjectCoordinatesOutsideInt32ReadAsZero)
{
    const struct
    {
        const char* args;
        Tamb::Point pos;
    } rows[] = {
        {"4294967396, 7", Tamb::Point(0, 7)},
        {"2^31, 2^31, 2^31", Tamb::Point(0, 0, 0)},
        {"2147483648, 2147483648, 2147483648", Tamb::Point(0, 0, 0)},
        {"1e400 - 1e400, 1, 2", Tamb::Point(0, 1, 2)},
        {"1e400, -1e400", Tamb::Point(0, 0)},
        {"-2147483649, 5", Tamb::Point(0, 5)},
        {"2147483647, -2147483648, -2147483647.5", Tamb::Point(INT32_MAX, INT32_MIN, INT32_MIN)},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(Run((std::string("O = Place('Unit', 0, ") + row.args + ")").c_str()), "") << row.args;
        GameObject* p = Global("O");
        ASSERT_NE(p, nullptr) << row.args;
        EXPECT_EQ(p->GetPos(), row.pos) << row.args;
    }
    EXPECT_TRUE(m_pWorld->Map()->Check());
}

TEST_F(ObjectScriptTest, ClearingTheAliveBitIsRefused)
{
    // Bit 1 is the alive bit, written as a number because const has no efAlive (see
    // ConstantsAndTables). The second call mixes it with another flag, and the alive bit must
    // survive that as well.
    EXPECT_EQ(Run(R"(
        local o = Place("Unit", 0, 10, 10)
        o:ClearEnumFlags(1)
        o:ClearHierarchyEnumFlags(1 | const.efUnit)
        return IsValid(o), o:GetEnumFlags(1))"),
              "true,1");
    std::vector<std::string> errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("[LUA ERROR] Kesh::l_ClearEnumFlags: !(flags & efAlive)", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind("[LUA ERROR] Kesh::l_ClearHierarchyEnumFlags: !(flags & efAlive)", 0), 0u) << errors[1];
}

TEST_F(ObjectScriptTest, FlagFunctions)
{
    // Getters return the flags masked by their argument: 2112 is 2048 + 64, so bit 0x40 reads as
    // set too. Unlike in C, & and | bind tighter than == in Lua, so the class flag test compares
    // two masked values without brackets. The last three calls have a wrong type, an extra
    // argument and no object; each gives 0 and one report.
    EXPECT_EQ(Run(R"(
        local o = Place("Unit", 0, 10, 10)
        o:SetGameFlags(const.gofOnGround)
        o:SetEnumFlags(const.efUnit | const.efSelectable)
        o:ClearEnumFlags(const.efSelectable)
        return o:GetGameFlags(const.gofOnGround | 0x40), o:GetEnumFlags(8), o:GetEnumFlags(const.efUnit),
               o:GetClassFlags(), GetClassEnumFlags("Unit", -1) & (1 | const.efRoot) == 1 | const.efRoot,
               GetClassGameFlags("Unit", -1), o:GetGameFlags("x"), o:GetEnumFlags(1, 2), g_CObjectFuncs.GetEnumFlags())"),
              "2112,0,512,0,true,0,0,0,0");
    EXPECT_EQ(TakeLuaErrors().size(), 3u);
    // A missing mask and an unknown class also give 0, with a report each.
    EXPECT_EQ(Run("return GetClassEnumFlags('Unit'), GetClassEnumFlags('Nope', 1)"), "0,0");
    EXPECT_EQ(TakeLuaErrors().size(), 2u);
}

TEST_F(ObjectScriptTest, ConstantsAndTables)
{
    // The loop counts constants by name prefix, so adding or removing one that matches changes the
    // expected 99. The value 549755813888 is 2^39, which shows that game flags need more than 32
    // bits on the script side.
    EXPECT_EQ(Run(R"(
        local n = 0
        for k in pairs(const) do
          if k:match("^gof") or k:match("^ef") or k:match("^cf") or k:match("^e%u") or
             k == "UseDistanceFading" or k == "CustomDataCount" or k:match("^DustMaterial") then n = n + 1 end
        end
        return n, const.gofMarkVolume, const.gofGameSpecificFlag3, const.efAlive, const.efRoot, const.cfDetailedDecal,
               const.eTiltByGround, const.CustomDataCount, EntitySurfaces.AllPassAndWalk, EntitySurfaces.All,
               pbo.PingPong, type(g_CollectionFuncs))"),
              "99,549755813888,549755813888,nil,16777216,1073741824,1024,12,6429,-1,1,table");
}

TEST_F(ObjectScriptTest, EnsureObjectComponentsRepointsTheTable)
{
    // Placed with 0 as second argument, so the object lacks the component asked for below.
    ASSERT_EQ(Run("o = Place('Unit', 0, 10, 10); old = o[true]"), "");
    lua_getglobal(L, "o");
    GameObject* p = nullptr;
    ASSERT_EQ(LuaGetGameObject(L, 1, p), nullptr);
    // Adding the component moves the object to another address, and the test goes on with n alone.
    // Index 1 is the script's table, which has to be repointed to the new value.
    GameObject* n = EnsureObjectComponents(p, cfComponentEx, L, 1);
    ASSERT_NE(n, p);
    lua_settop(L, 0);
    // The script's table stays the same one: it holds a new value, the old value is unregistered,
    // and the new value leads back to the table.
    EXPECT_EQ(Run("return o[true] ~= old, __cobjectToCObject[old] == nil, __cobjectToCObject[o[true]] == o, IsValid(o)"),
              "true,true,true,true");
    // A missing property gives a marker value rather than 0. Below, true reads as 1 and 2.5 as 2,
    // and both are found on the class, since the object itself has no such fields.
    EXPECT_EQ(GetLuaPropertyInt(n, "missing"), int32_t(0x80000001));
    Run("Unit.flag = true; Unit.num = 2.5");
    EXPECT_EQ(GetLuaPropertyInt(n, "flag"), 1);
    EXPECT_EQ(GetLuaPropertyInt(n, "num"), 2);
}

TEST_F(ObjectScriptTest, CloneChangeEntityAndNearest)
{
    kesh_test::FakeEntities ents;
    ents.Add("Oak");
    ents.Add("ErrorAnimatedMesh");
    // A number is no class to clone to: that call returns 0 and makes the single report. Without
    // an argument the clone keeps the class Tree, with a name it gets the named one.
    EXPECT_EQ(Run(R"(
        local o = Place("Tree", 0, 10, 10)
        local bad = o:Clone(5)
        local c = o:Clone()
        local c2 = o:Clone("Rock")
        return bad, IsValid(c), getmetatable(c) == Tree, getmetatable(c2) == Rock, o:HasEntity())"),
              "0,true,true,true,false");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
    // After a change to an unknown entity, o.entity still shows the name that was asked for.
    EXPECT_EQ(Run(R"(
        local o = Place("Tree", 0, 10, 10)
        o:ChangeEntity("Oak")
        local a = o:HasEntity()
        o:ChangeEntity("NoSuchEntity")
        local e = o.entity
        o:ChangeEntity("")
        return a, e, o:HasEntity(), o.entity)"),
              "true,NoSuchEntity,false,");
    // a and b are equally far from the origin, so the first one wins. From (50, 60) the squared
    // flat distance is 100 to c and 50*50 + 40*40 = 4100 to a; c wins only because its height of
    // 500 is ignored when the point has no z.
    EXPECT_EQ(Run(R"(
        local a, b, c = Place("Unit", 0, 0, 100), Place("Unit", 0, 100, 0), Place("Unit", 0, 50, 50, 500)
        local first = FindNearestObject({a, b}, point(0, 0)) == a
        local flat = FindNearestObject({c, a}, point(50, 60)) == c
        local none = select("#", FindNearestObject({}, point(0, 0)))
        return first, flat, none)"),
              "true,true,0");
}

TEST_F(ObjectScriptTest, DetachFromMapMovesChildrenAndObjectToNoPosition)
{
    // Leaving the map is not removal: the object stays alive and valid, and only its position
    // goes.
    EXPECT_EQ(Run(R"(
        local o = Place("Unit", 0, 10, 10)
        o:DetachFromMap()
        return IsValid(o), o:GetEnumFlags(1))"),
              "true,1");
    std::vector<GameObject*> v;
    m_pWorld->Map()->CollectNoPos(v, 0, 0);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]->GetPos(), ptInvalidPos);
    EXPECT_TRUE(m_pWorld->Map()->Check());
}

// Ten thousand objects of four classes, three thousand taken off the map, two thousand
// destroyed: both statistics match what the script counted.
TEST_F(ObjectScriptTest, StatisticsMatchTheScriptsCounts)
{
    // Of each ten objects 4 are Unit, 3 Tree, 2 Rock and 1 House, so 4000, 3000, 2000 and 1000.
    // The remainders 0 and 1 of 20 destroy 1000 Units, 4 destroys 500 Trees and 7 destroys 500
    // Rocks, which leaves 3000, 2500, 1500 and 1000. The fixed seed gives the same positions on
    // every run. The raw string needs its own delimiter because the script contains a bracket
    // followed by a quote.
    std::string s = Run(R"lua(
        local classes = {"Unit", "Tree", "Rock", "House"}
        local counts = {Unit = 0, Tree = 0, Rock = 0, House = 0}
        local objs, classOf = {}, {}
        local seed = 12345
        local function rnd(n) seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n end
        for i = 1, 10000 do
          local c = classes[(i % 10 < 4) and 1 or (i % 10 < 7) and 2 or (i % 10 < 9) and 3 or 4]
          objs[i] = Place(c, 0, rnd(25600), rnd(25600))
          classOf[i] = c
          counts[c] = counts[c] + 1
        end
        for i = 1, 3000 do objs[i * 3]:DetachFromMap() end
        local destroyed = 0
        for i = 1, 10000 do
          local k = i % 20
          if k == 0 or k == 1 or k == 4 or k == 7 then
            counts[classOf[i]] = counts[classOf[i]] - 1
            __DestroyObject(objs[i])
            destroyed = destroyed + 1
          end
        end
        for i = 1, 4 do MapCollectGC() end
        local report, stats = MapObjectStats(), GameObjectStats()
        local total = counts.Unit + counts.Tree + counts.Rock + counts.House
        assert(destroyed == 2000 and total == 8000)
        assert(report:find("Total GameObject : 8000\nTop 5:\n", 1, true), report)
        for _, c in ipairs(classes) do
          assert(report:find("\n" .. c .. ": " .. counts[c] .. "\n", 1, true), c)
        end
        assert(report:find("Waiting for GC:\nTotal GameObject : 0\nTop 5:\n\n", 1, true), report)
        local chunks, per, supported, wasted = report:match("Chunks created: (%d+)%(x(%d+) Objects supported: (%d+)%), Wasted Objects: (%d+)")
        assert(tonumber(chunks) * 7 == tonumber(supported) and per == "7")
        assert(tonumber(supported) - tonumber(wasted) == 8000, report)
        local expect = string.format("\n\nGameObject: 8000\nTop 5:\nUnit: %d\nTree: %d\nRock: %d\nHouse: %d\n",
                                     counts.Unit, counts.Tree, counts.Rock, counts.House)
        assert(stats == expect, stats)
        return counts.Unit, counts.Tree, counts.Rock, counts.House)lua");
    EXPECT_EQ(s, "3000,2500,1500,1000");
    EXPECT_TRUE(m_pWorld->Map()->Check());
    // The four collections in the script have released the removed objects, in line with the
    // report's zero under "Waiting for GC".
    EXPECT_EQ(m_pWorld->Map()->GetPendingCount(), 0u);
}

// Save streams know objects by address, scripts hold their values: an object value saved with
// the stream's object comes back as the value of the object the load gives for it.
TEST_F(ObjectScriptTest, ObjectValuesTravelThroughSavesByAddress)
{
    RegisterPersistFunctions(L);
    // The script side of saving: one function supplies the permanents and the root to save, one
    // the permanents for loading, and one receives the loaded root. A is stored twice, so both
    // entries must come back as the same value.
    ASSERT_EQ(Run(R"(
        __error_table__ = {}
        SAVEP = setmetatable({}, {__index = __indexSavePermanents})
        LOADP = setmetatable({}, {__index = __indexLoadPermanents})
        function GetLuaSaveGameData() return SAVEP, ROOT end
        function GetLuaLoadGamePermanents() return LOADP end
        function LuaLoadGameData(root) LOADED = root end
        A, B = Place("Unit", 0, 10, 10), Place("Unit", 0, 20, 20)
        ROOT = {A[true], A[true]})"),
              "");
    GameObject *a = Global("A"), *b = Global("B");
    Tamb::BlockPtr block;
    ASSERT_EQ(Tamb::CreateMemBlock(block, 4096), nullptr);
    {
        Tamb::PersistStreamPtr s(new Tamb::CStreamPSWrite(block));
        // Objects are matched by their order in the streams: a is added first here and b first
        // when reading, so the saved reference to a becomes b. Adding them in different orders
        // would connect the wrong objects.
        s->AddObject(a);
        ASSERT_EQ(SaveGameLuaState(s.Get()), nullptr);
    }
    Tamb::BlockPtr copy;
    ASSERT_EQ(Tamb::CreateMemBlock(copy, 4096), nullptr);
    ASSERT_EQ(Tamb::CopyBlock(block, copy), nullptr);
    Tamb::PersistStreamPtr s(new Tamb::CStreamPSRead(copy));
    s->AddObject(b);
    ASSERT_EQ(LoadGameLuaState(s.Get()), nullptr);
    EXPECT_EQ(Run("return LOADED[1] == B[true], LOADED[2] == B[true], __cobjectToCObject[LOADED[1]] == B"),
              "true,true,true");
}

// The binding core's entity reader: a name (string only) or an object's entity.
TEST_F(ObjectScriptTest, EntityReaderTakesNamesAndObjects)
{
    kesh_test::FakeEntities ents;
    Entity* pOak = ents.Add("Oak");
    ASSERT_EQ(Run("WITH = Place('Tree', 0, 1, 1); WITH:ChangeEntity('Oak'); WITHOUT = Place('Tree', 0, 2, 2)"), "");
    // A pstr with the name of an existing entity is refused, as is a valid object that has no
    // entity.
    const struct
    {
        const char* arg;
        Entity* entity;   // null: the read fails
    } rows[] = {
        {"'Oak'", pOak}, {"WITH", pOak},   {"''", nullptr},      {"'Nope'", nullptr}, {"pstr('Oak')", nullptr},
        {"WITHOUT", nullptr}, {"false", nullptr}, {"nil", nullptr}, {"5", nullptr},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(Run((std::string("ARG = ") + row.arg).c_str()), "") << row.arg;
        lua_settop(L, 0);
        lua_getglobal(L, "ARG");
        Entity* p = nullptr;
        const char* e = LuaGetEntity(L, p);
        // A null result means success, so it must go together with a row that expects an entity.
        // The stack check after it makes sure that failing reads leave nothing behind either.
        EXPECT_EQ(e == nullptr, row.entity != nullptr) << row.arg;
        if (!e) {
            EXPECT_EQ(p, row.entity) << row.arg;
        }
        EXPECT_EQ(lua_gettop(L), 1) << row.arg;
        lua_settop(L, 0);
    }
}

// Object lists both ways, the object-keyed table getters and calls of filter functions.
TEST_F(ObjectScriptTest, ObjectListsKeyedGettersAndFilterCalls)
{
    ASSERT_EQ(Run(R"(
        A, B, DEAD = Place("Unit", 0, 1, 1), Place("Unit", 0, 2, 2), Place("Unit", 0, 3, 3)
        __DestroyObject(DEAD)
        LIST = {A, B, {}, 5, DEAD, A, {[true] = point(1, 2, 3)}}
        KEYED = {A, 5, [A] = 7, [B] = 70000})"),
              "");
    GameObject *a = Global("A"), *b = Global("B");
    lua_getglobal(L, "DEAD");
    // Global() expects a live object, so DEAD is read by its pointer. No collection runs in this
    // test, so the record can still be read for its handle.
    GameObject* pDead = LuaToObjectPointer(L, -1);
    lua_pop(L, 1);

    std::set<Handle> handles;
    lua_getglobal(L, "LIST");
    // Entries that are no objects are skipped, and the second A disappears in the set. The
    // destroyed object still counts here, unlike in LuaPushObjList below.
    ASSERT_TRUE(LuaGetObjList(L, -1, handles));
    EXPECT_EQ(handles, (std::set<Handle>{a->m_hHandle, b->m_hHandle, pDead->m_hHandle}));
    lua_pushnumber(L, 5);
    // A value that is no table is an error, and the handles of the earlier call are cleared rather
    // than left in place.
    EXPECT_NE(LuaGetObjListR(L, -1, handles), nullptr);
    EXPECT_TRUE(handles.empty());
    lua_settop(L, 0);

    // The pushed list closes the gaps left by null and by the dead object, so B moves to index 2.
    // It gets the global objlist as its metatable only if there is one.
    for (bool bMeta : {false, true}) {
        ASSERT_EQ(Run(bMeta ? "objlist = {}" : "objlist = nil"), "");
        LuaPushObjList(L, {a, nullptr, pDead, b});
        lua_setglobal(L, "PUSHED");
        EXPECT_EQ(Run("return #PUSHED, PUSHED[1] == A, PUSHED[2] == B, getmetatable(PUSHED) ~= nil and getmetatable(PUSHED) == objlist"),
                  std::string("2,true,true,") + (bMeta ? "true" : "false"));
    }

    lua_getglobal(L, "KEYED");
    LuaTableRef t(L, lua_gettop(L));
    GameObject* p = nullptr;
    EXPECT_TRUE(t.GetObject(1, p));
    EXPECT_EQ(p, a);
    EXPECT_FALSE(t.GetObject(2, p));
    EXPECT_FALSE(t.GetObject(3, p));
    uint16_t u = 0;
    int32_t n = 0;
    EXPECT_TRUE(t.GetUInt16ByObject(a, u));
    EXPECT_EQ(u, 7);
    // 70000 is above 65535 and is refused rather than cut down to 16 bits; the 32-bit getter then
    // reads the same entry.
    EXPECT_FALSE(t.GetUInt16ByObject(b, u));
    EXPECT_TRUE(t.GetIntByObject(b, n));
    EXPECT_EQ(n, 70000);
    // Index 1000 lies beyond the stack, so the lookup fails quietly.
    EXPECT_FALSE(LuaTableRef(L, 1000).GetIntByObject(a, n));
    EXPECT_EQ(lua_gettop(L), 1);
    lua_settop(L, 0);

    // f(object, extra...) with two extra arguments above the function.
    ASSERT_EQ(Run(R"(
        function F(o, x, y)
          if x == "raise" then raise("filter failed") end
          if o == nil then return "none" end
          return o == A and x + y or "match"
        end)"),
              "");
    // With x = 1 and y = 2, a gives 3, which is truthy but no match, and b gives the match string.
    // A null object reaches the function as nil and gives "none". In the last row the function
    // raises, so the call counts as not made.
    const struct
    {
        GameObject* pObject;
        const char* x;
        bool bCalled, bTruthy, bMatches;
    } rows[] = {
        {a, "1", true, true, false}, {b, "1", true, true, true}, {nullptr, "1", true, true, false},
        {a, "'raise'", false, false, false},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(Run((std::string("X = ") + row.x).c_str()), "");
        lua_settop(L, 0);
        lua_getglobal(L, "F");
        lua_getglobal(L, "X");
        lua_pushinteger(L, 2);
        LuaFunction fn;
        // The function is at index 1 and everything above it becomes the extra arguments, passed
        // after the object.
        ASSERT_EQ(LuaGetFunction(L, 1, fn), nullptr);
        LuaFilterResult r;
        r.m_szMatch = "match";
        EXPECT_EQ(fn.Call(r, row.pObject), row.bCalled) << row.x;
        EXPECT_EQ(r.m_bTruthy, row.bTruthy) << row.x;
        EXPECT_EQ(r.m_bMatches, row.bMatches) << row.x;
        // The function and its two arguments stay on the stack even after an error, so one filter
        // can be called for object after object.
        EXPECT_EQ(lua_gettop(L), 3) << row.x;
        EXPECT_EQ(TakeLuaErrors().size(), row.bCalled ? 0u : 1u) << row.x;
    }
    lua_settop(L, 0);
    LuaFilterResult r;
    // A LuaFunction that was never filled in reports failure instead of calling anything.
    EXPECT_FALSE(LuaFunction{}.Call(r, a));
}
