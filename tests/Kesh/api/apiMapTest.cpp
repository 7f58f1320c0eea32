// The map change's script side: its parameters table and its argument checks.
#include "Kesh/luaStateFixture.h"

#include "Kesh/api/apiMap.h"
#include "Kesh/app/appGameApp.h"
#include "Kesh/terrain/geMapParams.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "session/realmDoubles.h"

namespace {

// Runs the map and render mode functions from Lua chunks and checks what a script gets back: how a
// parameters table becomes TMapParams, which calls are refused with a report, and when a new
// render mode takes hold. The fixture registers the functions and installs a fake world, which
// stays in place until TearDown. Run gives a chunk's results as comma-joined text, and
// TakeLuaErrors hands over the reports gathered so far, so each step checks its own.
class MapChange : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::SetRealmWorld(&m_World);
        Kesh::RegisterMapFunctions(L);
    }
    void TearDown() override
    {
        // The world pointer is cleared first because m_World is a member and dies with the
        // fixture.
        Kesh::SetRealmWorld(nullptr);
        LuaStateTest::TearDown();
    }
    Kesh::TMapParams Params(const char* szTable)
    {
        Kesh::TMapParams p;
        // No case expects -1, so a width of 513 for a table without Width must have been written
        // by ReadMapParams.
        p.nWidth = -1;
        EXPECT_EQ(luaL_dostring(L, (std::string("return ") + szTable).c_str()), 0);
        Kesh::ReadMapParams(L, -1, p);
        lua_pop(L, 1);
        return p;
    }
    realm_test::FakeWorld m_World;
};

TEST_F(MapChange, ParametersStartAtTheirDefaults)
{
    // Fractions are cut (257.9 gives 257), a Height given as text leaves the default 513, and an
    // unknown layer name gives 0. A nil in place of the table gives the defaults throughout.
    struct Case
    {
        const char* szTable;
        int32_t w, h, border, layer;
    } cases[] = {
        {"{Width = 257}", 257, 513, 0, 0},
        {"{Width = 257.9, Height = '300', PassBorder = 1000, BaseLayer = 'Sand'}", 257, 513, 1000, 3},
        {"{BaseLayer = 'Nowhere', Height = 65}", 513, 65, 0, 0},
        {"nil", 513, 513, 0, 0},
    };
    for (const Case& c : cases)
    {
        const Kesh::TMapParams p = Params(c.szTable);
        EXPECT_EQ(p.nWidth, c.w) << c.szTable;
        EXPECT_EQ(p.nHeight, c.h) << c.szTable;
        EXPECT_EQ(p.nPassBorder, c.border) << c.szTable;
        EXPECT_EQ(p.nBaseLayer, c.layer) << c.szTable;
    }
}

TEST_F(MapChange, BadArgumentsAreReported)
{
    for (const char* sz : {"return EngineChangeMap('Maps/A', 5)", "return EngineChangeMap()", "return EngineChangeMap({})"})
    {
        EXPECT_EQ(Run(sz), "nil") << sz;
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), 1u) << sz;
        EXPECT_NE(errors[0].find("Kesh::l_ChangeMap: "), std::string::npos) << errors[0];
    }
    // Without an application there is nothing to change, and nothing to report.
    EXPECT_EQ(Run("return EngineChangeMap('Maps/A', {Width = 33})"), "");
    EXPECT_TRUE(TakeLuaErrors().empty());
}

// The render mode as scripts ask for it; the switch itself waits for the render thread's pass.
TEST_F(MapChange, RenderModeRequestsWaitForTheRenderThread)
{
    ASSERT_EQ(Run("return GetRenderMode(), IsRenderModeChanging()"), "st ui,false");
    struct Step
    {
        const char* szCall;
        const char* szAfter; // mode and pending flag right after the call
        bool bRefused;
    } steps[] = {
        {"SetRenderMode('SCENE')", "st ui,true", false},
        {"SetRenderMode('ui')", "st ui,true", true}, // another change is pending
        {"SetRenderMode('bogus')", "st ui,true", true},
    };
    for (const Step& s : steps)
    {
        // The request and the query share one chunk, so they show the state before the change is
        // applied: still "st ui", with the pending flag true.
        EXPECT_EQ(Run((std::string(s.szCall) + " return GetRenderMode(), IsRenderModeChanging()").c_str()), s.szAfter)
            << s.szCall;
        const std::vector<std::string> errors = TakeLuaErrors();
        // The size is asserted because errors[0] is read below.
        ASSERT_EQ(errors.size(), s.bRefused ? 1u : 0u) << s.szCall;
        if (s.bRefused)
        {
            EXPECT_NE(errors[0].find("Invalid render mode specified: "), std::string::npos) << errors[0];
        }
    }
    // Plays the part of the render thread's pass: the requested mode becomes the current one and
    // the pending flag drops.
    Kesh::ApplyRenderModeChange();
    EXPECT_EQ(Run("return GetRenderMode(), IsRenderModeChanging()"), "scene,false");
    // The current mode again: accepted, nothing pending; then back to the start.
    EXPECT_EQ(Run("SetRenderMode('scene') return IsRenderModeChanging()"), "false");
    EXPECT_EQ(Run("SetRenderMode('st ui') return IsRenderModeChanging()"), "true");
    Kesh::ApplyRenderModeChange();
    EXPECT_EQ(Run("return GetRenderMode()"), "st ui");
    for (const char* sz : {"SetRenderMode()", "SetRenderMode('ui', 2)", "SetRenderMode({})"})
    {
        EXPECT_EQ(Run(sz), "") << sz;
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), 1u) << sz;
        EXPECT_NE(errors[0].find("Kesh::l_SetRenderMode: "), std::string::npos) << errors[0];
    }
    // The refused calls above must not have left a change pending.
    EXPECT_EQ(Run("return IsRenderModeChanging()"), "false");
}

} // namespace
