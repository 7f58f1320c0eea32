// The assert dialog's answers, with the dialog replaced by a scripted one.
#include "Tamb/base/crAssert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The hooks installed by these tests have no context argument and no captures, so what they record
// lives at namespace scope. It outlasts a single test, which is why SetUp resets it each time.
std::vector<std::string> g_shown;
Debug::AssertAnswer g_answer = Debug::AssertAnswer::Ignore;
int g_nMinimized = 0;
int g_nRumbleStops = 0;

Debug::AssertAnswer Scripted(const char* pszText)
{
    g_shown.push_back(pszText);
    return g_answer;
}

class AssertDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_shown.clear();
        g_answer = Debug::AssertAnswer::Ignore;
        g_nMinimized = g_nRumbleStops = 0;
        Debug::SetAssertDialog(Scripted);
        Debug::SetAssertMinimizeMainWindow([] { ++g_nMinimized; });
        Debug::SetAssertStopRumble([] { ++g_nRumbleStops; });
        Debug::SetAssertRealTimeSource([]() -> uint64_t { return 12345; });
        // The ignore list and the switches belong to Debug, not to the fixture. Without this
        // reset, a message silenced in one test would stay silent in the next test that reports
        // the same text.
        Debug::ClearAssertIgnores();
        Debug::SetIgnoreDebugErrors(false);
        Debug::SetLuaErrorMessage(true);
    }
    void TearDown() override
    {
        // A null hook gives up the scripted one, so later tests do not write into these globals.
        Debug::SetAssertDialog(nullptr);
        Debug::SetAssertMinimizeMainWindow(nullptr);
        Debug::SetAssertStopRumble(nullptr);
        Debug::SetAssertRealTimeSource(nullptr);
        Debug::ClearAssertIgnores();
    }
};

TEST_F(AssertDialog, AnswersAndTheLastAssert)
{
    g_answer = Debug::AssertAnswer::Debug;
    // True is the result for the Debug answer, and the checks below expect false for Ignore and
    // Ignore All.
    EXPECT_TRUE(Debug::ReportAssert("bad value", "stack 1"));
    EXPECT_EQ(g_nMinimized, 1);
    EXPECT_EQ(g_nRumbleStops, 1);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0], "Assert Info:\nbad value\n\nCallStack:\nstack 1");

    std::string text;
    uint64_t uTime = 0;
    ASSERT_TRUE(Debug::GetLastAssert(text, uTime));
    // The stored text has no headings: it is the message, an empty line and the details, unlike
    // the text handed to the dialog above.
    EXPECT_EQ(text, "bad value\n\nstack 1");
    EXPECT_EQ(uTime, 12345u);

    g_answer = Debug::AssertAnswer::Ignore;
    EXPECT_FALSE(Debug::ReportAssert("bad value", "stack 1"));
    EXPECT_FALSE(Debug::ReportAssert("bad value", "stack 1"));
    // One dialog for the Debug answer plus two for the Ignore answers makes 3.
    EXPECT_EQ(g_shown.size(), 3u) << "Ignore asks again next time";
}

TEST_F(AssertDialog, IgnoreAllSilencesOnlyThatMessage)
{
    g_answer = Debug::AssertAnswer::IgnoreAll;
    EXPECT_FALSE(Debug::ReportAssert("first", "s"));
    g_answer = Debug::AssertAnswer::Debug;
    // The scripted answer is now Debug, so false can only mean that the dialog was not asked. The
    // ignore entry goes by the message, since the different stack text does not bring the dialog
    // back.
    EXPECT_FALSE(Debug::ReportAssert("first", "other stack"));
    EXPECT_EQ(g_shown.size(), 1u);
    EXPECT_TRUE(Debug::ReportAssert("second", "s"));
    EXPECT_EQ(g_shown.size(), 2u);
    Debug::ClearAssertIgnores();
    EXPECT_TRUE(Debug::ReportAssert("first", "s"));
}

TEST_F(AssertDialog, SwitchesKeepTheDialogAwayAndTheLastTextUnchanged)
{
    g_answer = Debug::AssertAnswer::Debug;
    ASSERT_TRUE(Debug::ReportAssert("kept", "s"));

    // Each switch is put back before the next is tried, so either one has to keep the dialog away
    // by itself.
    Debug::SetLuaErrorMessage(false);
    EXPECT_FALSE(Debug::ReportAssert("while off", "s"));
    Debug::SetLuaErrorMessage(true);
    Debug::SetIgnoreDebugErrors(true);
    EXPECT_FALSE(Debug::ReportAssert("while ignoring", "s"));
    Debug::SetIgnoreDebugErrors(false);

    EXPECT_EQ(g_shown.size(), 1u);
    std::string text;
    uint64_t uTime = 0;
    ASSERT_TRUE(Debug::GetLastAssert(text, uTime));
    EXPECT_EQ(text, "kept\n\ns");
}

TEST_F(AssertDialog, OneDialogAtATime)
{
    // A report made while the dialog is open (from the dialog's own thread here) returns at once.
    Debug::SetAssertDialog([](const char* pszText) {
        g_shown.push_back(pszText);
        // The inner report must be refused before it reaches the dialog. Otherwise this lambda
        // would call itself without end.
        EXPECT_FALSE(Debug::ReportAssert("nested", "s"));
        return Debug::AssertAnswer::Ignore;
    });
    EXPECT_FALSE(Debug::ReportAssert("outer", "s"));
    EXPECT_EQ(g_shown.size(), 1u);
    // With Debug as the answer, a true result proves that the dialog was asked again and the open
    // state was left.
    g_answer = Debug::AssertAnswer::Debug;
    Debug::SetAssertDialog(Scripted);
    EXPECT_TRUE(Debug::ReportAssert("after", "s")) << "the dialog closed again";
}

TEST_F(AssertDialog, LongTextIsCutInTheDialogButKeptWhole)
{
    const std::string message(400, 'm');
    const std::string details(300, 'd');
    EXPECT_FALSE(Debug::ReportAssert(message.c_str(), details.c_str()));
    ASSERT_EQ(g_shown.size(), 1u);
    // The whole dialog text would be 13 + 400 + 13 + 300 = 726 characters with its two headings,
    // so 511 shows the cut. The stored text checked below keeps its 400 + 2 + 300 = 702.
    EXPECT_EQ(g_shown[0].size(), 511u);
    EXPECT_EQ(g_shown[0], Debug::ComposeAssertText(message.c_str(), details.c_str()));
    std::string text;
    uint64_t uTime = 0;
    ASSERT_TRUE(Debug::GetLastAssert(text, uTime));
    EXPECT_EQ(text, message + "\n\n" + details);
}

TEST_F(AssertDialog, WithoutADisplayTheMessageIsLoggedAndIgnored)
{
    Debug::SetAssertDialog(nullptr); // the real dialog
    const char* pszDisplay = getenv("DISPLAY");
    // The value is copied because the pointer from getenv may no longer be valid once the variable
    // is removed.
    const std::string saved = pszDisplay ? pszDisplay : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(Debug::ReportAssert("headless", "s"));
    EXPECT_FALSE(Debug::ReportAssert("headless", "s")) << "answered as Ignore, not Ignore All: asked again";
    if (pszDisplay)
        setenv("DISPLAY", saved.c_str(), 1);
    std::string text;
    uint64_t uTime = 0;
    ASSERT_TRUE(Debug::GetLastAssert(text, uTime));
    EXPECT_EQ(text, "headless\n\ns");
}

} // namespace
