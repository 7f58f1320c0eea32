// The "DoubleUpdate" and "COMPILE!" reports: their texts in the log and at the scripts, the
// switches, and names too long for the report buffer.
#include "luaStateFixture.h"

#include <string>
#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objTestWorld.h"
#include "Kesh/script/luaCallQueue.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathPointText.h"
#include "Vell/debug/reDebugReports.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderKey.h"

using namespace Vell;

namespace {

// Each test calls a report function and compares what reached the log with what reached the Lua
// scripts. The fixture defines script functions that collect their argument in a table; the calls
// wait in a queue, so Received runs the queue before it reads and empties that table. LogLines
// takes the log and keeps the lines with a given marker. The log, the queue and the two switches
// outlive a test, so tests take the log before a report and the fixture saves and restores the
// switches.
class DebugReports : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        m_nShow = Kesh::Vars::vell_ShowShaderCompilation.m_nValue;
        m_nLoading = Kesh::Vars::vell_ShowShaderLoading.m_nValue;
        Run("received = {}\n"
            "function ReportShaderCompilation(s) received[#received + 1] = s end\n"
            "function ReportAnimDoubleUpdate(s) received[#received + 1] = s end");
        // Comes after the functions are defined, so that leftover calls land in the table and are
        // emptied with it.
        Received(); // calls earlier tests left in the queue
    }
    void TearDown() override
    {
        Kesh::Vars::vell_ShowShaderCompilation.Set(m_nShow);
        Kesh::Vars::vell_ShowShaderLoading.Set(m_nLoading);
        LuaStateTest::TearDown();
    }
    // What the scripts received since the last call, joined by "\n".
    std::string Received()
    {
        Kesh::RunLuaCallbacks(L);
        return Run("local s = table.concat(received, '\\n') received = {} return s");
    }
    // The log lines holding the marker, without their line ends.
    std::vector<std::string> LogLines(const char* szMarker)
    {
        std::vector<std::string> lines;
        // Taking the log empties it, so lines without the marker are lost to later calls.
        for (std::string s : TakeLog())
            if (s.find(szMarker) != std::string::npos)
            {
                while (!s.empty() && s.back() == '\n')
                    s.pop_back();
                lines.push_back(s);
            }
        return lines;
    }

    int32_t m_nShow = 0, m_nLoading = 0;
};

TEST(FormatPoint, HeightOnlyWhenThePointHasOne)
{
    EXPECT_EQ(Tamb::FormatPoint({100, 200}), "(100, 200)");
    EXPECT_EQ(Tamb::FormatPoint({100, 200, 5}), "(100, 200, 5)");
    // The smallest int32_t is written as a subtraction because 2147483648 does not fit in an int.
    // The height of -1 is printed, so it is a real height and not the mark for none.
    EXPECT_EQ(Tamb::FormatPoint({-2147483647 - 1, 0, -1}), "(-2147483648, 0, -1)");
}

TEST_F(DebugReports, ADoubleUpdateNamesClassParentAnimationAndPosition)
{
    kesh_test::TestWorld world;
    world.AddClass("House");
    Kesh::GameObject* o = world.Place("House", {100, 200});
    // Drops whatever placing the object logged.
    TakeLog();
    ReportAnimDoubleUpdate(o, "walk", -1, 2, 3);
    // Without a parent its field stays empty but keeps its comma, so the later fields do not
    // shift.
    EXPECT_EQ(Received(), "House, , walk, (100, 200), -1, 2, 3");
    const std::vector<std::string> lines = LogLines("DoubleUpdate!");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "  DoubleUpdate!  House, , walk, (100, 200), -1, 2, 3");

    // An attached object names its parent's class, unless it is marked a root.
    world.AddClass("Tower", Kesh::cfComponentAttach);
    world.AddClass("Flag", Kesh::cfComponentAttach);
    Kesh::GameObject* pTower = world.Place("Tower", {0, 0, 0});
    Kesh::GameObject* pFlag = world.Place("Flag", {0, 0, 0});
    // Null means the attach succeeded.
    ASSERT_EQ(Kesh::GameObject::Attach(pTower, pFlag, -1), nullptr);
    // With the root flag set the parent's class is left out, as the second report shows, so it is
    // cleared for the first.
    pFlag->ClearEnumFlags(Kesh::efRoot);
    ReportAnimDoubleUpdate(pFlag, "wave", -2, 0, 1);
    pFlag->SetEnumFlags(Kesh::efRoot);
    ReportAnimDoubleUpdate(pFlag, "wave", -2, 0, 1);
    const std::string sPos = Tamb::FormatPoint(pFlag->GetPos());
    EXPECT_EQ(Received(), "Flag, Tower, wave, " + sPos + ", -2, 0, 1\nFlag, , wave, " + sPos + ", -2, 0, 1");
}

TEST_F(DebugReports, ShaderCompilesReachLogAndScriptsByTheSwitches)
{
    ShaderKey key;
    ASSERT_TRUE(ParseShaderDefines("|FOO 1|BAR", key));
    char szDefines[256];
    // The expected text is composed from the key itself, so the test does not depend on the order
    // in which the key keeps its defines.
    ASSERT_TRUE(key.ComposeText(szDefines, sizeof(szDefines)));
    const std::string sText = std::string("T.fx") + szDefines + " ()";
    // A show value of 1 reaches log and scripts, 2 the scripts alone. With 0 the loading switch
    // decides: on, it acts like 1. It does not add the log line to a show value of 2.
    const struct
    {
        int32_t nShow, nLoading;
        bool bLog, bScript;
    } cases[] = {
        {1, 0, true, true}, {2, 0, false, true}, {0, 0, false, false}, {0, 1, true, true}, {2, 1, false, true},
    };
    for (const auto& c : cases)
    {
        Kesh::Vars::vell_ShowShaderCompilation.Set(c.nShow);
        Kesh::Vars::vell_ShowShaderLoading.Set(c.nLoading);
        TakeLog();
        ReportShaderCompile(StrID("T.fx"), key);
        const std::vector<std::string> lines = LogLines("COMPILE!");
        EXPECT_EQ(lines, c.bLog ? std::vector<std::string>{"  COMPILE!  " + sText} : std::vector<std::string>{})
            << c.nShow << "/" << c.nLoading;
        EXPECT_EQ(Received(), c.bScript ? sText : "") << c.nShow << "/" << c.nLoading;
    }
}

TEST_F(DebugReports, LongNamesAreCutToTheReportBuffer)
{
    // A define list of 2000 characters: 100 defines of 20.
    std::string sDefines;
    for (int i = 0; i < 100; ++i)
    {
        // Two characters and an 18-digit number make 20, and the running index keeps the defines
        // distinct.
        const std::string s = "|D" + std::to_string(100000000000000000LL + i);
        sDefines += s;
    }
    ASSERT_EQ(sDefines.size(), 2000u);
    ShaderKey key;
    ASSERT_TRUE(ParseShaderDefines(sDefines.c_str(), key));
    Kesh::Vars::vell_ShowShaderCompilation.Set(1);
    TakeLog();
    ReportShaderCompile(StrID("Long.fx"), key);
    const std::vector<std::string> lines = LogLines("COMPILE!");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), nReportBufferSize - 1) << "cut at 1023 bytes";
    const std::string sReceived = Received();
    // The scripts get the log line without its prefix. Two spaces, "COMPILE!" and two spaces are
    // 12 characters, which leaves 1023 - 12 = 1011.
    EXPECT_EQ(sReceived.size(), nReportBufferSize - 1 - 12);
    EXPECT_EQ(sReceived.substr(0, 9), "Long.fx|D");
    EXPECT_EQ(lines[0].substr(12, sReceived.size()), sReceived);

    kesh_test::TestWorld world;
    world.AddClass("House");
    Kesh::GameObject* o = world.Place("House", {1, 2, 3});
    const std::string sAnim(3000, 'a');
    ReportAnimDoubleUpdate(o, sAnim.c_str(), -1, 0, 1);
    // The prefix with "DoubleUpdate!" takes 17 characters and "House, , " takes 9, so 997 letters
    // of the name fit and the position and numbers are cut off.
    EXPECT_EQ(Received(), "House, , " + sAnim.substr(0, nReportBufferSize - 1 - 17 - 9));
}

} // namespace
