/*
 * Checks how a game session turns clock values into real, animation and game time, and how scripts
 * pause and scale them. Each test drives AdvanceTime with chosen clock values. A pass measures
 * what is pending since m_nClockMark, runs at most one step of it through the script functions
 * AdvanceRealTime and AdvanceGameTime, and moves the mark. The script functions reach the session
 * through g_pGameSession, so the fixture sets that pointer before a test runs. Tests begin with a
 * first pass where they need a known mark to measure from.
 */
#include <gtest/gtest.h>

#include <string>

#include "Kesh/script/luaThreads.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/vars/varCatalogue.h"
#include "luaStateFixture.h"

using Kesh::GameSession;
using Kesh::GetGameTime;
using Kesh::GetRealTime;

namespace {

// A session on the engine's script state; the test passes the clock values itself.
class SessionTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::RegisterGameSessionFunctions(L);
        // These settings outlive a test, so each SetUp puts them back: a step of at most 20, and a
        // backlog dropped only above 1000.
        Kesh::Vars::config_ThreadsMaxTimeStep.m_nValue = 20;
        Kesh::Vars::config_ThreadsSkipTimeThreshold.m_nValue = 1000;
        Kesh::Vars::vell_LuaMaxAdvanceTimeAttempted.m_nValue = 0;
        Kesh::Vars::vell_LuaMaxAdvanceTimeAttempted.m_bChanged = 0;
        m_pSession = new GameSession;
        Kesh::g_pGameSession = m_pSession;
    }
    void TearDown() override
    {
        // Cleared before the delete, so that nothing run during the teardown finds a deleted
        // session through the global.
        Kesh::g_pGameSession = nullptr;
        delete m_pSession;
        LuaStateTest::TearDown();
    }

    GameSession* m_pSession = nullptr;
};

TEST_F(SessionTest, CreationValues)
{
    EXPECT_EQ(m_pSession->m_nClockMark, 0);
    EXPECT_EQ(m_pSession->m_nTimeFactor, 1000);
    EXPECT_EQ(m_pSession->m_nGamePause, 1);
    EXPECT_EQ(m_pSession->m_nAnimPause, 0);
    EXPECT_EQ(m_pSession->m_nLoadedVersion, -1);
    EXPECT_NE(m_pSession->m_pRandom, nullptr);
    // A mask of 0 gives no result at all rather than 0, which is why select('#', ...) is used to
    // count the results.
    EXPECT_EQ(Run("return GetGamePause(), select('#', GetAnimPause()), GetTimeFactor()"), "1,0,1000");
}

TEST_F(SessionTest, FirstAdvanceTakesOneStepAndLeavesTheStatisticAlone)
{
    // With the mark still at 0 the whole clock value looks pending, yet it must not enter the
    // statistic as a backlog.
    m_pSession->AdvanceTime(123456);
    EXPECT_EQ(GetRealTime(), 20);
    EXPECT_EQ(m_pSession->m_nClockMark, 123456);
    EXPECT_EQ(m_pSession->m_nAnimTime, 20);
    EXPECT_EQ(GetGameTime(), 0) << "the session starts paused";
    EXPECT_EQ(Kesh::Vars::vell_LuaMaxAdvanceTimeAttempted.m_nValue, 0);
    EXPECT_EQ(Kesh::Vars::vell_LuaMaxAdvanceTimeAttempted.m_bChanged, 0);
}

TEST_F(SessionTest, BacklogIsCaughtUpOneStepPerPassOrDropped)
{
    m_pSession->AdvanceTime(10000);
    const int32_t r0 = GetRealTime();

    // 500 pending: 25 passes of 20, then nothing more.
    for (int i = 1; i <= 25; ++i)
    {
        // The clock stands still here; the mark alone moves, 20 a pass from 10000 to 10500.
        m_pSession->AdvanceTime(10500);
        ASSERT_EQ(GetRealTime() - r0, 20 * i) << "pass " << i;
    }
    m_pSession->AdvanceTime(10500);
    EXPECT_EQ(GetRealTime() - r0, 500);
    EXPECT_EQ(m_pSession->m_nClockMark, 10500);
    // Taken from the first of these passes; the later ones, with 480 and less pending, do not
    // lower it.
    EXPECT_EQ(Kesh::Vars::vell_LuaMaxAdvanceTimeAttempted.m_nValue, 500);
    EXPECT_EQ(Kesh::Vars::vell_LuaMaxAdvanceTimeAttempted.m_bChanged, 1);
    // Exactly the threshold is still caught up.
    m_pSession->AdvanceTime(11500);
    EXPECT_EQ(m_pSession->m_nClockMark, 10520);

    // 5000 pending: one step, the rest dropped.
    m_pSession->AdvanceTime(15500);
    EXPECT_EQ(GetRealTime() - r0, 540);
    EXPECT_EQ(m_pSession->m_nClockMark, 15500);
    m_pSession->AdvanceTime(15500);
    EXPECT_EQ(GetRealTime() - r0, 540);
    // The statistic takes all that was pending, 4980, not the 20 that were run.
    EXPECT_EQ(Kesh::Vars::vell_LuaMaxAdvanceTimeAttempted.m_nValue, 15500 - 10520);

    // The clock going backwards only moves the mark.
    m_pSession->AdvanceTime(15000);
    EXPECT_EQ(GetRealTime() - r0, 540);
    EXPECT_EQ(m_pSession->m_nClockMark, 15000);
}

TEST_F(SessionTest, TimeFactorSplitsMillisecondsWithARemainder)
{
    EXPECT_EQ(Run("ResumeGame() SetTimeFactor(1500) return select('#', GetGamePause()), GetTimeFactor()"), "0,1500");
    // The first step of 20 gives 20 * 1500 / 1000 = 30 exactly, so the loop starts with a
    // remainder of 0.
    m_pSession->AdvanceTime(10000);
    int32_t g = GetGameTime();
    const int32_t aSteps[] = {1, 2, 1, 2, 1, 2};
    const int32_t aRemainders[] = {500, 0, 500, 0, 500, 0};
    for (int i = 0; i < 6; ++i)
    {
        // One millisecond a pass: 1500 gives 1 and leaves 500, then 1500 + 500 gives 2 and leaves
        // 0.
        m_pSession->AdvanceTime(10001 + i);
        EXPECT_EQ(GetGameTime() - g, aSteps[i]) << "pass " << i;
        EXPECT_EQ(m_pSession->m_nGameTimeRemainder, aRemainders[i]) << "pass " << i;
        g = GetGameTime();
    }
}

TEST_F(SessionTest, PauseMasksStopTheirClocksOnly)
{
    m_pSession->AdvanceTime(10000);
    const int32_t r0 = GetRealTime(), a0 = m_pSession->m_nAnimTime;

    // Game paused (creation state): real and animation time run, game time does not.
    m_pSession->m_nGameTimeRemainder = 300;
    m_pSession->AdvanceTime(10010);
    EXPECT_EQ(GetRealTime() - r0, 10);
    EXPECT_EQ(m_pSession->m_nAnimTime - a0, 10);
    EXPECT_EQ(GetGameTime(), 0);
    EXPECT_EQ(m_pSession->m_nGameTimeRemainder, 300);

    // Animation paused: it stands, game time runs.
    Run("ResumeGame() PauseAnim(2)");
    EXPECT_EQ(Run("return GetAnimPause()"), "2");
    m_pSession->AdvanceTime(10020);
    EXPECT_EQ(m_pSession->m_nAnimTime - a0, 10);
    EXPECT_EQ(GetGameTime(), 10);
    // 10 * 1000 + 300 gives 10 and leaves the same 300.
    EXPECT_EQ(m_pSession->m_nGameTimeRemainder, 300);
    Run("ResumeAnim(2)");
    EXPECT_EQ(Run("return select('#', GetAnimPause())"), "0");
}

TEST_F(SessionTest, PauseReasonsAreSeparateBits)
{
    // Without an argument the functions use bit 1: the mask goes from 1 to 5, then to 4.
    EXPECT_EQ(Run("PauseGame(4) ResumeGame() return GetGamePause()"), "4");
    EXPECT_EQ(Run("ResumeGame(4) return select('#', GetGamePause())"), "0");
    EXPECT_EQ(Run("PauseGame() PauseGame(2.9) return GetGamePause()"), "3");
    EXPECT_EQ(Run("ResumeGame('3') return GetGamePause()"), "2") << "a string is no mask: bit 1";
}

TEST_F(SessionTest, SetTimeFactorFloorsAndZeroesOtherValues)
{
    // Rounding is downward, so -3.5 gives -4. Numeric strings are converted first; what is no
    // number gives 0, not the default of 1000.
    const struct
    {
        const char* szArg;
        const char* szFactor;
    } cases[] = {
        {"2.7", "2"}, {"0", "0"}, {"'15'", "15"}, {"'2.7'", "2"}, {"-3.5", "-4"}, {"{}", "0"}, {"nil", "0"}, {"'x'", "0"},
    };
    for (const auto& c : cases)
    {
        const std::string code = std::string("SetTimeFactor(") + c.szArg + ") return GetTimeFactor()";
        EXPECT_EQ(Run(code.c_str()), c.szFactor) << c.szArg;
    }
    EXPECT_EQ(Run("ResumeGame() SetTimeFactor(0) return select('#', GetGamePause())"), "0") << "factor 0 is no pause";
    m_pSession->AdvanceTime(10000);
    m_pSession->AdvanceTime(10010);
    EXPECT_EQ(GetGameTime(), 0);
    EXPECT_EQ(GetRealTime(), 30);
}

TEST_F(SessionTest, ScriptClocksAreCalledWithTheirTargets)
{
    // The replacements must call the saved originals, or the clocks would not move. The targets
    // logged are absolute times, not steps.
    Run("calls = {}\n"
        "local real, game = AdvanceRealTime, AdvanceGameTime\n"
        "function AdvanceRealTime(t) calls[#calls + 1] = 'r' .. t real(t) end\n"
        "function AdvanceGameTime(t) calls[#calls + 1] = 'g' .. t game(t) end\n"
        "ResumeGame()");
    m_pSession->AdvanceTime(10000);
    m_pSession->AdvanceTime(10000); // delta 0 still offers the unchanged real time
    m_pSession->AdvanceTime(10005);
    EXPECT_EQ(Run("return table.concat(calls, ' ')"), "r20 g20 r20 g20 r25 g25");
}

TEST_F(SessionTest, AFailedRealTimeCallKeepsTheTimePending)
{
    Run("ResumeGame() games = {} local game = AdvanceGameTime\n"
        "function AdvanceGameTime(t) games[#games + 1] = t game(t) end");
    m_pSession->AdvanceTime(10000);
    Run("saved = AdvanceRealTime AdvanceRealTime = nil");
    // The mark moves only when real time did, so these 10 ms stay pending and the same clock value
    // delivers them later.
    m_pSession->AdvanceTime(10010);
    EXPECT_FALSE(TakeLuaErrors().empty());
    EXPECT_EQ(m_pSession->m_nClockMark, 10000);
    EXPECT_EQ(GetRealTime(), 20);
    EXPECT_EQ(Run("return table.concat(games, ' ')"), "20 20") << "game time is still offered, unchanged";
    Run("AdvanceRealTime = saved");
    m_pSession->AdvanceTime(10010);
    EXPECT_EQ(GetRealTime(), 30);
    EXPECT_EQ(m_pSession->m_nClockMark, 10010);
}

TEST_F(SessionTest, WithoutASessionTheFunctionsDoNothing)
{
    // Only the global is cleared; m_pSession still owns the session, whose values must come
    // through untouched.
    Kesh::g_pGameSession = nullptr;
    EXPECT_EQ(Run("PauseGame(8) PauseAnim(8) SetTimeFactor(5)\n"
                  "return select('#', GetGamePause()), select('#', GetAnimPause()), GetTimeFactor()"),
              "0,0,1000");
    Kesh::g_pGameSession = m_pSession;
    EXPECT_EQ(m_pSession->m_nGamePause, 1);
    EXPECT_EQ(m_pSession->m_nAnimPause, 0);
    EXPECT_EQ(m_pSession->m_nTimeFactor, 1000);
}

} // namespace
