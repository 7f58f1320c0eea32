// Shadow-bias classes: defaults, the script table's values and faces, class assignment by
// name, lookups out of range, the cull selector of mirrored objects, and tables of a bad shape
// at start-up.
#include "Vell/scene/reShadowBias.h"

#include "Kesh/luaStateFixture.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/entities/entEntity.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/script/luaClasses.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/scene/reRenderQueue.h"
#include "lua/lua.h"
#include "../scene/renderFakes.h"

using namespace Vell;

namespace {

// CObject <- Unit, Rock, Plain, Odd, Loud; each names a bias class in its own way.
const char s_szClasses[] = R"(
g_Classes = {}
local function class(name, members)
    local c = members or {}
    c.__parents = name == "CObject" and {} or {"CObject"}
    c.__ancestors = name == "CObject" and {} or {CObject = true}
    _G[name] = c
    g_Classes[name] = c
end
class("CObject")
class("Unit", {ShadowBias = "units"})
class("Rock", {ShadowBias = "TERRAIN"})
class("Plain", {ShadowBias = "Default"})
class("Odd", {ShadowBias = "Nowhere"})
class("Loud")
__enumflags, __classflags, __gameflags = {}, {}, {}
function ClassDescendants(name)
    local t = {}
    for k in pairs(g_Classes) do if k ~= name then t[k] = true end end
    return t
end
)";

// Gives each test a fresh Lua state with the shadow-bias script functions registered and m_Bias
// installed as the global bias object. The tests write a global ShadowBias table through Run, have
// m_Bias read it, then compare its records with what GetShadowBias hands the render queue.
class ShadowBiasTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        // The base has to come first, because L is used on the next line.
        LuaStateTest::SetUp();
        RegisterShadowBiasLua(L);
        SetShadowBiasObject(&m_Bias);
    }
    void TearDown() override
    {
        // The global pointer refers to a member of this fixture, so it is cleared before the
        // fixture is destroyed. The bias table and the classes go too, since class infos point
        // into m_aEntities.
        SetShadowBiasObject(nullptr);
        SetShadowBiasTable(nullptr, 0);
        Kesh::ShutdownClasses();
        LuaStateTest::TearDown();
    }
    // Classes with an entity each; indices start as given.
    void MakeClasses(int32_t nStart)
    {
        // An ASSERT in this helper returns from the helper only; the calling test carries on after
        // such a failure.
        ASSERT_EQ(Run(s_szClasses), "");
        // Class infos come from the Lua classes just defined, so this must run before
        // FindClassInfo can find them.
        Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
        const char* const names[] = {"Unit", "Rock", "Plain", "Odd", "Loud"};
        for (int i = 0; i < 5; ++i)
        {
            Kesh::ClassInfo* info = Kesh::FindClassInfo(StrID(names[i]));
            ASSERT_NE(info, nullptr) << names[i];
            info->m_pEntity = &m_aEntities[i];
            m_aEntities[i].m_nShadowBias = nStart;
        }
    }

    ShadowBias m_Bias;
    // Same order as names in MakeClasses: 0 Unit, 1 Rock, 2 Plain, 3 Odd, 4 Loud.
    Kesh::Entity m_aEntities[5];
};

TEST_F(ShadowBiasTest, WithoutATableTheDefaultsStandAndEntitiesKeepTheirIndex)
{
    MakeClasses(0);
    // With these two names gone, what is left is "Default", an unknown name and no name, none of
    // which moves an index.
    ASSERT_EQ(Run("Unit.ShadowBias = nil Rock.ShadowBias = nil"), "");
    Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
    m_Bias.Reload();
    ASSERT_EQ(m_Bias.GetCount(), 3);
    // The values are compared exactly, so the small depth biases are given by bit pattern instead
    // of a rounded decimal.
    const struct
    {
        const char* szName;
        float sssb, ssdb, tssb, tsdb;
        int32_t faces;
    } expected[] = {
        {"Default", 2.0f, std::bit_cast<float>(0x3851B717u), 2.0f, std::bit_cast<float>(0x3851B717u), 2},
        {"Terrain", 0.0f, 0.0f, 0.0f, 0.0f, 1},
        {"Units", 2.0f, std::bit_cast<float>(0x3851B717u), 2.0f, std::bit_cast<float>(0x3851B717u), 2},
    };
    for (int32_t i = 0; i < 3; ++i)
    {
        const ShadowBiasClass& c = m_Bias.GetClass(i);
        EXPECT_EQ(c.name, expected[i].szName);
        EXPECT_EQ(c.sssb, expected[i].sssb) << i;
        EXPECT_EQ(c.ssdb, expected[i].ssdb) << i;
        EXPECT_EQ(c.tssb, expected[i].tssb) << i;
        EXPECT_EQ(c.tsdb, expected[i].tsdb) << i;
        EXPECT_EQ(c.ssrb, 0.0f);
        EXPECT_EQ(c.tsrb, 0.0f);
        EXPECT_EQ(c.faces, expected[i].faces) << i;
        // The queue applies the same biases.
        EXPECT_EQ(GetShadowBias(i).fBias, expected[i].ssdb);
        // For the queue, ssdb is the constant bias and sssb the slope bias.
        EXPECT_EQ(GetShadowBias(i).fSlopeBias, expected[i].sssb);
    }
    for (const Kesh::Entity& e : m_aEntities)
        EXPECT_EQ(e.m_nShadowBias, 0);
}

TEST_F(ShadowBiasTest, TableValuesAreReadByType)
{
    m_Bias.Reload();
    // A Lua number is floored to an integer, while a string is parsed as a float: 0.5 gives 0 and
    // -2.5 gives -3, but '0.5' gives 0.5. Fractional biases therefore have to be quoted in the
    // script table.
    const struct
    {
        const char* szValue;
        float fSsdb;
    } cases[] = {
        {"1", 1.0f}, {"0.5", 0.0f}, {"'0.5'", 0.5f}, {"-2.5", -3.0f}, {"'1e-4'", 1e-4f},
    };
    for (const auto& c : cases)
    {
        ASSERT_EQ(Run(("ShadowBias = {Terrain = {ssdb = " + std::string(c.szValue) + "}}").c_str()), "");
        // The result is the number of bias classes, not of entries found: the table names only
        // Terrain, yet 3 comes back.
        EXPECT_EQ(m_Bias.ReadScriptTable(), 3);
        EXPECT_EQ(m_Bias.GetClass(1).ssdb, c.fSsdb) << c.szValue;
        EXPECT_EQ(GetShadowBias(1).fBias, c.fSsdb) << c.szValue;
    }
    // Unsuitable types and nils leave the values; other class names are ignored.
    ASSERT_EQ(Run("ShadowBias = {Terrain = {ssdb = {}, sssb = true, tsrb = '7'}, units = {ssdb = 9}, Other = {}}"),
              "");
    m_Bias.ReadScriptTable();
    // Reading merges into the current records, so the 1e-4 left by the last case above survives
    // the unsuitable value.
    EXPECT_EQ(m_Bias.GetClass(1).ssdb, 1e-4f);
    EXPECT_EQ(m_Bias.GetClass(1).sssb, 0.0f);
    EXPECT_EQ(m_Bias.GetClass(1).tsrb, 7.0f);
    EXPECT_EQ(m_Bias.GetClass(2).ssdb, std::bit_cast<float>(0x3851B717u)) << "class names in the table are exact";
}

TEST_F(ShadowBiasTest, FacesMapByExactOptionName)
{
    m_Bias.Reload();
    const struct
    {
        const char* szFaces;
        // The order of the cases matters. The number 1 comes after 'all', so the 0 it leaves is
        // the kept value; the closing 'front' puts 2 back, which the failed 'BACK' below must not
        // change.
        int32_t nFaces;
    } cases[] = {{"'front'", 2}, {"'back'", 1}, {"'all'", 0}, {"1", 0}, {"'front'", 2}};
    for (const auto& c : cases)
    {
        ASSERT_EQ(Run(("ShadowBias = {Units = {faces = " + std::string(c.szFaces) + "}}").c_str()), "");
        m_Bias.ReadScriptTable();
        EXPECT_EQ(m_Bias.GetClass(2).faces, c.nFaces) << c.szFaces << " (a number leaves the last value)";
    }
    ASSERT_EQ(Run("ShadowBias = {Units = {faces = 'BACK'}}"), "");
    const std::string s = Run("ReloadShadowBias()");
    // rfind with position 0 tests for a prefix: Run reports a raised error as text starting with
    // "ERR: ".
    EXPECT_EQ(s.rfind("ERR: ", 0), 0u) << s;
    EXPECT_NE(s.find("invalid option 'BACK'"), std::string::npos) << s;
    EXPECT_EQ(m_Bias.GetClass(2).faces, 2);
    TakeLuaErrors();
    // The script function re-reads the table and returns nothing.
    ASSERT_EQ(Run("ShadowBias = {Units = {faces = 'all', sssb = 4}}"), "");
    // select('#', ...) counts the results, so it tells no result (0) from a single nil (1).
    EXPECT_EQ(Run("return select('#', ReloadShadowBias())"), "0");
    EXPECT_EQ(m_Bias.GetClass(2).faces, 0);
    EXPECT_EQ(m_Bias.GetClass(2).sssb, 4.0f);
}

TEST_F(ShadowBiasTest, ClassesTakeTheirBiasByNameWithoutRegardToCase)
{
    MakeClasses(0);
    m_Bias.Reload();
    // Matching a class's ShadowBias ignores case, unlike the keys of the script table, where
    // "units" does not reach "Units".
    EXPECT_EQ(m_aEntities[0].m_nShadowBias, 2) << "\"units\"";
    EXPECT_EQ(m_aEntities[1].m_nShadowBias, 1) << "\"TERRAIN\"";
    EXPECT_EQ(m_aEntities[2].m_nShadowBias, 0) << "\"Default\"";
    EXPECT_EQ(m_aEntities[3].m_nShadowBias, 0) << "unknown name";
    EXPECT_EQ(m_aEntities[4].m_nShadowBias, 0) << "no name";

    // "Default", an unknown name and no name leave an index as it was.
    for (Kesh::Entity& e : m_aEntities)
        e.m_nShadowBias = 1;
    ASSERT_EQ(Run("Unit.ShadowBias = 'Default'"), "");
    Kesh::ReloadStaticClasses(&Kesh::ResolveClassEntity);
    m_Bias.Reload();
    // Rock still names Terrain, whose index is 1 as well, so it reads 1 whether or not it is
    // written; the other four must be untouched.
    for (const Kesh::Entity& e : m_aEntities)
        EXPECT_EQ(e.m_nShadowBias, 1);
}

TEST_F(ShadowBiasTest, IndicesOutsideTheRecordsGiveTheDefaultClass)
{
    m_Bias.Reload();
    // With three records, 3 is the first index past the end and 2, checked below, the last valid
    // one.
    for (int32_t i : {-1, 3, 100, INT32_MIN})
        EXPECT_EQ(m_Bias.GetClass(i).name, "Default") << i;
    EXPECT_EQ(m_Bias.GetClass(2).name, "Units");
}

TEST(ShadowCull, MirroringSwapsTheCulledFaces)
{
    // Faces are 0 for all, 1 for back and 2 for front. Mirroring swaps 1 and 2 and leaves 0 alone,
    // as there is nothing to swap when all faces are drawn.
    const struct
    {
        int32_t nFaces;
        bool bMirrored;
        int32_t nSelector;
    } cases[] = {
        {0, false, 0}, {0, true, 0}, {1, false, 1}, {1, true, 2}, {2, false, 2}, {2, true, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShadowCullSelector(c.nFaces, c.bMirrored), c.nSelector) << c.nFaces << " " << c.bMirrored;
}

TEST_F(ShadowBiasTest, StateWordsTakeTheClassOfTheEntity)
{
    // This has to be set before Reload, which reads the script table into the records that the
    // state words draw on.
    ASSERT_EQ(Run("ShadowBias = {Terrain = {faces = 'all'}}"), "");
    m_Bias.Reload();
    render_fakes::FakeMaterial m;
    render_fakes::FakeOp op;
    op.m_pMaterial = &m;
    render_fakes::FakeRenderObj r;
    r.SetOps(&op, 1, sizeof op);
    r.m_uRenderFlags = rfMirrored;
    const struct
    {
        int32_t nIndex;
        uint32_t uBits, uCull;
    } cases[] = {
        // No entity: no bias class, cull from "Default" (faces 2; mirrored, and read mirrored
        // again by the shadow pass: back).
        {-1, 0, 2},
        {0, 1, 2},
        {1, 2, 0}, // "Terrain" set to all faces
        {2, 3, 2},
    };
    for (const auto& c : cases)
    {
        r.UpdateOpStateWords(c.nIndex);
        // The low five bits hold the class index plus one, so that 0 can mean no class; the next
        // two hold the cull selector. Index 2 with selector 2 gives 3 + (2 << 5) = 67 in these
        // seven bits.
        EXPECT_EQ(op.m_uShadowState & 0x1F, c.uBits) << c.nIndex;
        EXPECT_EQ((op.m_uShadowState >> 5) & 3, c.uCull) << c.nIndex;
    }
}

TEST_F(ShadowBiasTest, ShadowDrawsTakeTheConstantBiasTimesTheScaleAndTheSlopeBias)
{
    // The depth biases are strings because plain 0.25 and 0.5 would be floored to 0.
    ASSERT_EQ(Run("ShadowBias = {Units = {ssdb = '0.25', sssb = 3}, Terrain = {ssdb = '0.5', sssb = 6}}"), "");
    m_Bias.Reload();
    RecordingRenderDevice device;
    // The device is a local, so the global must be put back before the test ends. The checks in
    // between are EXPECTs, which do not return early and skip that.
    RenderDevice* pWas = g_pRenderDevice;
    g_pRenderDevice = &device;
    // uBits is the class index plus one, so 3 is Units and 2 is Terrain. The scale multiplies the
    // constant bias only: for Terrain at scale 4, 0.5 * 4 = 2 while the slope bias stays 6.
    const struct
    {
        uint32_t uBits;
        float fScale;
        const char* szCall;
    } cases[] = {
        {3, 1.0f, "SetDepthBias(0.25, 3)"},
        {3, 2.0f, "SetDepthBias(0.5, 3)"},
        {2, 4.0f, "SetDepthBias(2, 6)"},
    };
    for (const auto& c : cases)
    {
        // Empties the trace so that only calls made by the next line are searched.
        device.TakeTrace();
        RenderQueue::ApplyStateChanges(0x1F, c.uBits, c.fScale);
        const std::vector<std::string> trace = device.TakeTrace();
        EXPECT_NE(std::find(trace.begin(), trace.end(), c.szCall), trace.end()) << c.szCall;
    }
    device.TakeTrace();
    RenderQueue::ApplyStateChanges(0x1F, 0, 1.0f);
    EXPECT_TRUE(device.TakeTrace().empty()) << "no bias class: the bias stays";
    g_pRenderDevice = pWas;
}

TEST_F(ShadowBiasTest, MissingOrNonTableGlobalIsSkipped)
{
    m_Bias.Reload();
    // The last shape is a table whose class entry is no table; it is skipped just like a global of
    // the wrong type.
    for (const char* sz : {"ShadowBias = nil", "ShadowBias = 5", "ShadowBias = 'x'", "ShadowBias = {Units = 3}"})
    {
        ASSERT_EQ(Run(sz), "");
        EXPECT_EQ(m_Bias.ReadScriptTable(), 3) << sz;
        // True means that nothing was raised: a bad shape is passed over, and only a bad faces
        // name is an error.
        EXPECT_TRUE(m_Bias.ReadScriptTableProtected(L)) << sz;
        EXPECT_EQ(m_Bias.GetClass(2).sssb, 2.0f) << sz;
        EXPECT_EQ(Run("return 1"), "1") << "the stack is balanced";
    }
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(ShadowBiasTest, BadFacesAtStartIsLoggedAndKeepsWhatWasRead)
{
    MakeClasses(0);
    ASSERT_EQ(Run("ShadowBias = {Default = {ssdb = '0.25'}, Terrain = {tsdb = 8, faces = 'sideways'}, "
                  "Units = {sssb = 3}}"),
              "");
    // The raise must not leave values behind on the Lua stack, so the top is compared across
    // Reload.
    const int nTop = lua_gettop(L);
    m_Bias.Reload();
    EXPECT_EQ(lua_gettop(L), nTop);
    const auto errors = TakeLuaErrors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("invalid option 'sideways'"), std::string::npos) << errors[0];
    EXPECT_EQ(m_Bias.GetClass(0).ssdb, 0.25f);
    // tsdb is read before faces, so it is kept although the same class then raises; faces stays at
    // its default of 1.
    EXPECT_EQ(m_Bias.GetClass(1).tsdb, 8.0f);
    EXPECT_EQ(m_Bias.GetClass(1).faces, 1);
    EXPECT_EQ(m_Bias.GetClass(2).sssb, 2.0f) << "classes after the raise keep their values";
    // The queue's biases are updated too, even though the reading broke off at Terrain.
    EXPECT_EQ(GetShadowBias(0).fBias, 0.25f);
    // The classes were still assigned.
    EXPECT_EQ(m_aEntities[0].m_nShadowBias, 2);
    EXPECT_EQ(m_aEntities[1].m_nShadowBias, 1);
}

TEST_F(ShadowBiasTest, TheRendererStartsWithABadTable)
{
    // Takes the fixture's object out first, so that the one found below can only be the engine's.
    SetShadowBiasObject(nullptr);
    ASSERT_EQ(Run("ShadowBias = {Terrain = {faces = 'none', ssdb = 2}}"), "");
    auto e = std::make_unique<Engine>();
    ASSERT_TRUE(e->InitSceneObjects());
    IShadowBias* p = GetShadowBiasObject();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, e->m_pShadowBias);
    // Fields are read in a fixed order, not as written: ssdb arrives although the bad faces stands
    // before it in the table.
    EXPECT_EQ(p->GetClass(1).ssdb, 2.0f);
    EXPECT_EQ(p->GetClass(1).faces, 1);
    EXPECT_FALSE(TakeLuaErrors().empty());
    // Destroying the engine also clears the global object, so no pointer to its bias object is
    // left behind.
    e.reset();
    EXPECT_EQ(GetShadowBiasObject(), nullptr);
}

} // namespace
