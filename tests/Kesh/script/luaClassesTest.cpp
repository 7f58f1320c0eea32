// Class managers and class records over a small script class tree.
#include "luaStateFixture.h"

#include <string>
#include <vector>

#include "Kesh/entities/entRegistry.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaPStr.h"
#include "lua/lua.h"

namespace {

using Kesh::ClassList;

// CObject <- A <- C, CObject <- D; B and E are no classes.
const char s_szClassTree[] = R"(
g_Classes = {}
local function class(name, parents, members)
    local c = members or {}
    c.__parents = parents
    c.__ancestors = {}
    for _, p in ipairs(parents) do
        c.__ancestors[p] = true
        for a in pairs(_G[p].__ancestors) do c.__ancestors[a] = true end
    end
    _G[name] = c
    g_Classes[name] = c
end
class("CObject", {})
class("A", {"CObject"}, {scale_dev = true, radius = "big", template_class = "C", ShadowBias = "sb",
                         orient_mode = "om", orient_mode_bias = 2.7, color_dev = 5,
                         apply_surfaces_order = false, distortion_scale = {}})
class("C", {"A"}, {EditorCanPlace = function(self) return 1 end, radius = 12.9, scale_dev = -3})
class("D", {"CObject"}, {EditorCanPlace = function(self) assert(self == D) return true end})
__enumflags = {A = 0x200, D = 0x10000000 | 0x4}
__classflags = {C = 7, D = "not a number"}
__gameflags = {D = 0x100000000}
function ClassDescendants(name)
    local t = {}
    for k in pairs(g_Classes) do if k ~= name then t[k] = true end end
    return t
end
function ClassDescendantsList(name)
    local t = {}
    for k, c in pairs(g_Classes) do if c.__ancestors[name] then t[#t + 1] = k end end
    table.sort(t)
    return t
end
)";

// Every test starts with the script class tree loaded but no static snapshot; a test that needs
// one calls ReloadStaticClasses itself. The static manager is global, so TearDown has to discard
// it.
class LuaClasses : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        ASSERT_EQ(Run(s_szClassTree), "");
    }
    void TearDown() override
    {
        // Left in place, the snapshot would reach the next test, and the check that nothing is a
        // class before the first reload would fail. It goes before the base class tears down its
        // part.
        Kesh::ShutdownClasses();
        LuaStateTest::TearDown();
    }
    static ClassList List(std::initializer_list<const char*> names)
    {
        ClassList l;
        for (const char* sz : names)
            l.push_back(StrID(sz));
        return l;
    }
    static std::string Names(const ClassList& l)
    {
        std::string s;
        for (const StrID& id : l)
            s += (s.empty() ? "" : ",") + std::string(id.c_str());
        return s;
    }
};

TEST_F(LuaClasses, NamesParseIntoKnownClassesAndARejectedText)
{
    Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
    // Text is split at commas only and blanks around each piece are trimmed. Known names go to the
    // list and unknown ones are joined with ", " in the rejected text, both in their original
    // order; empty pieces vanish without being rejected.
    const struct
    {
        const char* szText;
        const char* szList;
        const char* szRejected;
    } cases[] = {
        {"A, B,C", "A,C", "B"},
        {"A, B,C,E", "A,C", "B, E"},
        {"A C", "", "A C"},             // no comma: one name, spaces included
        {"C", "C", ""},
        {", ,A,,", "A", ""},
        {"", "", ""},
    };
    for (const auto& c : cases)
    {
        std::string sRejected; // callers pass it empty
        // The list starts with D, which is in none of the expected results, so the parser replaces
        // the contents instead of appending.
        ClassList list = List({"D"});
        Kesh::ParseClassNameList(c.szText, sRejected, list);
        EXPECT_EQ(Names(list), c.szList) << c.szText;
        EXPECT_EQ(sRejected, c.szRejected) << c.szText;
    }
    std::string sRejected = "stale";
    ClassList list = List({"D"});
    // Null text empties both outputs, even a rejected text that was not empty before.
    Kesh::ParseClassNameList(nullptr, sRejected, list);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(sRejected.empty());
    Kesh::GetClassesByNames("D,A", list);
    // The result follows the order of the text and is not sorted.
    EXPECT_EQ(Names(list), "D,A");
}

TEST_F(LuaClasses, RecordsTakeTheirFlagsAndMembers)
{
    Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
    const Kesh::ClassInfo* o = Kesh::FindClassInfo(StrID("CObject"));
    const Kesh::ClassInfo* a = Kesh::FindClassInfo(StrID("A"));
    const Kesh::ClassInfo* c = Kesh::FindClassInfo(StrID("C"));
    const Kesh::ClassInfo* d = Kesh::FindClassInfo(StrID("D"));
    ASSERT_TRUE(o && a && c && d);
    EXPECT_EQ(o->m_Name, StrID("CObject"));
    // CObject has no entry in __enumflags, so this is the base value that every record gets. The
    // entries are or-ed onto it: A's 0x200 gives 0x1000201, and D's 0x10000004 gives 0x11000005.
    EXPECT_EQ(o->m_nEnumFlags, 0x1000001);
    EXPECT_EQ(a->m_nEnumFlags, 0x1000201);
    EXPECT_EQ(d->m_nEnumFlags, 0x11000005);
    EXPECT_EQ(c->m_nClassFlags, 7);
    // The entry for D is a string, which counts as 0 instead of raising an error.
    EXPECT_EQ(d->m_nClassFlags, 0);
    // The value is 2^32, which a 32-bit field would cut to 0.
    EXPECT_EQ(d->m_nGameFlags, int64_t(0x100000000));
    // Members: missing -1, true 1, false 0, a float floored, a table -1.
    EXPECT_EQ(o->m_nScaleDev, -1);
    EXPECT_EQ(a->m_nScaleDev, 1);
    EXPECT_EQ(c->m_nScaleDev, -3);
    EXPECT_EQ(a->m_nApplySurfacesOrder, 0);
    EXPECT_EQ(a->m_nOrientModeBias, 2);
    EXPECT_EQ(a->m_nColorDev, 5);
    EXPECT_EQ(a->m_nDistortionScale, -1);
    // radius only from a number.
    EXPECT_EQ(a->m_nRadius, 0);
    EXPECT_EQ(c->m_nRadius, 12);
    EXPECT_EQ(a->m_TemplateClass, StrID("C"));
    EXPECT_EQ(o->m_TemplateClass, StrID());
    EXPECT_EQ(a->m_ShadowBias, StrID("sb"));
    EXPECT_EQ(a->m_OrientMode, StrID("om"));
    EXPECT_EQ(a->m_pEntity, nullptr);
}

TEST_F(LuaClasses, ListFlagsAndAClassWithoutARecord)
{
    Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
    // The list result is not the plain union of the records: bit 0x1000000 is left out, so A and
    // CObject together give 0x201. For D, only 0x10000000 is left of 0x11000005.
    EXPECT_EQ(Kesh::GetClassListFlags(List({"CObject"})), 0x1);
    EXPECT_EQ(Kesh::GetClassListFlags({}), 0);
    EXPECT_EQ(Kesh::GetClassListFlags(List({"A", "CObject"})), 0x201);
    EXPECT_EQ(Kesh::GetClassListFlags(List({"D"})), 0x10000000);
    EXPECT_EQ(Kesh::GetClassListCommonFlags(List({"CObject"})), 0x1000001);
    // An empty list gives 0, not the all-ones value that an intersection would start from.
    EXPECT_EQ(Kesh::GetClassListCommonFlags({}), 0);
    // These are the bits that every class in the list has: 0x1000201 and 0x11000005 share
    // 0x1000001.
    EXPECT_EQ(Kesh::GetClassListCommonFlags(List({"A", "D"})), 0x1000001);
    // A class without a record counts as one with the base flags only.
    EXPECT_EQ(Kesh::GetClassListFlags(List({"Nobody"})), 0x1);
    EXPECT_EQ(Kesh::GetClassListCommonFlags(List({"Nobody", "A"})), 0x1000001);
    EXPECT_EQ(Kesh::GetClassListCommonFlags(List({"Nobody"})), 0x1000001);
}

TEST_F(LuaClasses, TheSnapshotAnswersAndAVanishedClassStaysAClass)
{
    EXPECT_FALSE(Kesh::IsClass(StrID("A"))); // no snapshot before the first reload
    Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
    EXPECT_TRUE(Kesh::IsKindOf(StrID("C"), StrID("CObject")));
    // A class is a kind of itself but not its own ancestor, as the HasAncestor check with C twice
    // shows.
    EXPECT_TRUE(Kesh::IsKindOf(StrID("C"), StrID("C")));
    EXPECT_FALSE(Kesh::IsKindOf(StrID("A"), StrID("C")));
    // One match is enough: C does not descend from D but does from A. The next check runs the
    // other way, and A is no kind of its own descendant C.
    EXPECT_TRUE(Kesh::IsKindOfAny(StrID("C"), List({"D", "A"})));
    EXPECT_FALSE(Kesh::IsKindOfAny(StrID("A"), List({"D", "C"})));
    EXPECT_TRUE(Kesh::HasAncestor(StrID("C"), StrID("A")));
    EXPECT_FALSE(Kesh::HasAncestor(StrID("C"), StrID("C")));
    ClassList l;
    // Parents are the direct ones only, while ancestors go up to the root: A and CObject for C.
    // Only their number is checked, so no order is promised.
    Kesh::g_pStaticClassManager->GetParents(StrID("C"), l);
    EXPECT_EQ(Names(l), "A");
    Kesh::g_pStaticClassManager->GetAncestors(StrID("C"), l);
    EXPECT_EQ(l.size(), 2u);
    // The list still holds two names from the call before, so an unknown class clears it.
    Kesh::g_pStaticClassManager->GetAncestors(StrID("Nobody"), l);
    EXPECT_TRUE(l.empty());

    // The script-table manager agrees.
    Kesh::CLuaClassManager& m = Kesh::g_LuaClassManager;
    EXPECT_TRUE(m.IsKindOf(StrID("C"), StrID("CObject")));
    EXPECT_TRUE(m.IsKindOfAny(StrID("C"), List({"D", "A"})));
    EXPECT_TRUE(m.IsClass(StrID("D")));
    EXPECT_FALSE(m.IsClass(StrID("B")));
    // These look at the type of the stored value. The same member, radius, is a string in A and a
    // number in C.
    EXPECT_TRUE(m.IsFunctionMember(StrID("D"), "EditorCanPlace"));
    EXPECT_TRUE(m.IsStringMember(StrID("A"), "radius"));
    EXPECT_TRUE(m.IsNumberMember(StrID("C"), "radius"));
    EXPECT_STREQ(m.GetStringMember(StrID("A"), "ShadowBias", "x"), "sb");
    // An unknown class gets the caller's default, not an error.
    EXPECT_STREQ(m.GetStringMember(StrID("Nobody"), "ShadowBias", "x"), "x");

    // D goes from both the class table and the globals. After the reload the static manager still
    // has the class and its record, while the script-table manager, which reads the tables as they
    // are now, does not. A yes from the static side therefore does not prove that the script class
    // still exists.
    Run("g_Classes.D = nil D = nil");
    Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
    EXPECT_TRUE(Kesh::IsClass(StrID("D")));
    EXPECT_NE(Kesh::FindClassInfo(StrID("D")), nullptr);
    EXPECT_FALSE(Kesh::g_LuaClassManager.IsClass(StrID("D")));
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaClasses, EditorPlacementTakesOnlyTrue)
{
    Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
    // The method is called with the class table as self, which D's version asserts, and its result
    // must be the boolean true.
    EXPECT_TRUE(Kesh::EditorCanPlaceClass(StrID("D")));
    EXPECT_FALSE(Kesh::EditorCanPlaceClass(StrID("C"))); // returns 1, not true
    // No method: the call fails (reported) and the record has no entity.
    EXPECT_FALSE(Kesh::EditorCanPlaceClass(StrID("A")));
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
    ClassList l;
    Kesh::CollectPlaceableDescendants(StrID("CObject"), l);
    // The tree below CObject holds A, C and D, and only D agrees to be placed.
    EXPECT_EQ(Names(l), "D");
    Kesh::CollectClassDescendants(List({"CObject", "D", "A"}), l);
    // Each class in the list is searched together with its descendants: CObject yields D, D yields
    // itself, and A yields nothing. Duplicates are kept, so overlapping classes give the same name
    // twice.
    EXPECT_EQ(Names(l), "D,D");
    TakeLuaErrors();
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaClasses, MalformedTablesReadAsEmpty)
{
    // Before the fix these traversed numbers and strings as tables.
    Run("Bad = {__parents = 5, __ancestors = 'x'} g_Classes.Bad = Bad\n"
        "Odd = 7 g_Classes.Odd = {}");
    Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
    ClassList l = List({"A"});
    Kesh::g_pStaticClassManager->GetParents(StrID("Bad"), l);
    EXPECT_TRUE(l.empty());
    EXPECT_TRUE(Kesh::IsClass(StrID("Bad")));
    EXPECT_FALSE(Kesh::g_LuaClassManager.HasAncestor(StrID("Bad"), StrID("CObject")));
    EXPECT_FALSE(Kesh::g_LuaClassManager.HasAncestor(StrID("Odd"), StrID("CObject")));
    // Reading a member of something that is no table gives -1, the same as a missing member.
    EXPECT_EQ(Kesh::g_LuaClassManager.GetIntMember(StrID("Odd"), "radius"), -1);

    // Descendant lists that are not tables enumerate and collect nothing beyond the class.
    Run("function ClassDescendants() return 5 end function ClassDescendantsList() return 'D' end");
    // A reload alone keeps classes that have disappeared, so A would still be known. Only a
    // shutdown makes the next reload start from nothing.
    Kesh::ShutdownClasses();
    Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
    // CObject stays known although the list is unusable, because the root class does not depend on
    // being in it.
    EXPECT_TRUE(Kesh::IsClass(StrID("CObject")));
    EXPECT_FALSE(Kesh::IsClass(StrID("A")));
    Kesh::CollectPlaceableDescendants(StrID("D"), l);
    EXPECT_EQ(Names(l), "D");
    // A failing enumeration enumerates nothing (the failure is reported).
    Run("function ClassDescendants() raise('no tree') end");
    Kesh::ShutdownClasses();
    Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
    // When the enumeration raises an error, even the root is missing, unlike the case above where
    // it merely returned a value of the wrong type.
    EXPECT_FALSE(Kesh::IsClass(StrID("CObject")));
    EXPECT_EQ(TakeLuaErrors().size(), 3u); // creation, refresh and records each enumerate
    // Without g_Classes the script-table manager knows no class.
    Run("g_Classes = nil");
    EXPECT_FALSE(Kesh::g_LuaClassManager.IsClass(StrID("A")));
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaClasses, AMissingFlagTableRaisesIntoTheCaller)
{
    // The reload does not catch this error itself, so it is run as a script function: Run's
    // protected call turns the error into text. Called directly, it would reach Lua's panic
    // handler.
    lua_register(L, "ReloadStaticClasses", [](lua_State*) {
        Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
        return 0;
    });
    Run("__classflags = nil");
    const std::string s = Run("ReloadStaticClasses()");
    // rfind with position 0 tests for the prefix only, which leaves the wording of the message
    // open.
    EXPECT_EQ(s.rfind("ERR: ", 0), 0u) << s;
}

TEST_F(LuaClasses, TheClassRecordReader)
{
    Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
    // On failure the function returns no values at all, so a script can tell it from a nil result
    // by counting. The record is only touched after the reader has returned null.
    lua_register(L, "Probe", [](lua_State* S) {
        Kesh::ClassInfo* p = nullptr;
        if (Kesh::LuaGetClassInfo(S, p))
            return 0;
        lua_pushinteger(S, p->m_nEnumFlags);
        return 1;
    });
    // This builds a pstr from a Lua string, so the reader can be tried with both kinds of text.
    lua_register(L, "PStr", [](lua_State* S) {
        size_t n = 0;
        const char* p = lua_tolstring(S, 1, &n);
        Kesh::LuaPushNewPStr(S, p, int64_t(n));
        return 1;
    });
    // 16777729 is 0x1000201, A's flags with the base value. select('#', ...) counts the results of
    // the calls that fail, for an unknown name and for a number: none in both cases.
    EXPECT_EQ(Run("return Probe('A'), Probe(PStr('A')), select('#', Probe('Nobody')), select('#', Probe(5))"),
              "16777729,16777729,0,0");
}

} // namespace
