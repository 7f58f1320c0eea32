// The lighting functions: without a library (the Linux case) and over a fake entry table that
// records every call, with the fades stepped on a clock the test sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Kesh/luaStateFixture.h"
#include "Tamb/base/tbPeriodic.h"
#include "Tamb/base/tbTask.h"
#include "input/luaLighting.h"
#include "platform/lighting/plLightFX.h"

namespace {

using Plat::LightFXResult;

// What the fake entries record and what they answer. The entries are plain function pointers and
// cannot carry state of their own, so they share one global object, which SetUp replaces before
// each test.
struct FakeLights
{
    int nInitialize = 0;
    int nUpdate = 0;
    std::vector<std::pair<uint32_t, uint32_t>> lights; // (mask, colour) sent
    LightFXResult uFail = 0;                          // answer of the failing calls
    Plat::LightFXColor lastSet{};
    // The fixture's clock returns this value, so time stands still until a test changes it and
    // fade colours can be checked exactly.
    uint32_t uNow = 0;
};
FakeLights g_Fake;

// Fills the table with lambdas that capture nothing, since only those convert to the function
// pointers it holds. The entries that return uFail can be made to fail by a test; the others
// answer 0 whatever uFail is.
Plat::LightFXTable MakeTable()
{
    Plat::LightFXTable t{};
    // The comma operator counts the call first and then yields 0 as the answer.
    t.pfnInitialize = [] { return ++g_Fake.nInitialize, LightFXResult(0); };
    t.pfnRelease = [] { return LightFXResult(0); };
    t.pfnReset = [] { return g_Fake.uFail; };
    t.pfnUpdate = [] { return ++g_Fake.nUpdate, LightFXResult(0); };
    t.pfnUpdateDefault = [] { return g_Fake.uFail; };
    // The count is written even when uFail is set, so the failure test also shows that a wrapper
    // gives the script no value after a failing call.
    t.pfnGetNumDevices = [](uint32_t* p) { return *p = 2, g_Fake.uFail; };
    t.pfnGetDeviceDescription = [](uint32_t uDev, char* p, uint32_t uSize, uint8_t* pType) {
        // A text that fills the whole buffer, without a terminator: the wrapper keeps 255 bytes.
        std::memset(p, 'd', uSize);
        *pType = uint8_t(uDev + 4);
        return g_Fake.uFail;
    };
    // The answer depends on the device, which lets a test see the index that arrived: 3 gives 30.
    t.pfnGetNumLights = [](uint32_t uDev, uint32_t* p) { return *p = uDev * 10, LightFXResult(0); };
    t.pfnGetLightDescription = [](uint32_t, uint32_t uLight, char* p, uint32_t uSize) {
        std::snprintf(p, uSize, "light %u", uLight);
        return LightFXResult(0);
    };
    t.pfnGetLightLocation = [](uint32_t, uint32_t, Plat::LightFXPosition* p) {
        *p = {1, 2, 3};
        return LightFXResult(0);
    };
    // The four bytes differ so that a swapped channel would show. In the script's packed colour
    // the last one goes on top: 0x44112233.
    t.pfnGetLightColor = [](uint32_t, uint32_t, Plat::LightFXColor* p) {
        *p = {0x11, 0x22, 0x33, 0x44};
        return LightFXResult(0);
    };
    t.pfnSetLightColor = [](uint32_t, uint32_t, const Plat::LightFXColor* p) {
        g_Fake.lastSet = *p;
        return LightFXResult(0);
    };
    t.pfnLight = [](uint32_t uMask, uint32_t uColor) {
        g_Fake.lights.emplace_back(uMask, uColor);
        return LightFXResult(0);
    };
    t.pfnGetVersion = [](char* p, uint32_t uSize) {
        std::snprintf(p, uSize, "5.2");
        return LightFXResult(0);
    };
    return t;
}
// Has static lifetime because the fixture hands out its address and the loaded library may use it
// until TearDown takes it away.
const Plat::LightFXTable g_Table = MakeTable();

class LightingTest : public LuaStateTest
{
protected:
    // The base fixture goes first because it supplies L, which the registration at the end needs.
    // Clearing the counters and the light state here keeps each test independent of the one
    // before.
    void SetUp() override
    {
        LuaStateTest::SetUp();
        g_Fake = FakeLights{};
        Kesh::ResetLightsForTest();
        Kesh::SetLightsClock([] { return g_Fake.uNow; });
        Kesh::RegisterAlienwareLua(L);
    }
    // The blend task is stopped before anything it may use, such as the table, the light state or
    // the clock, is taken away. The base fixture goes last.
    void TearDown() override
    {
        StopBlend();
        Plat::SetLightFXTestTable(nullptr);
        Kesh::ShutdownLightFX();
        Kesh::ResetLightsForTest();
        Kesh::SetLightsClock(nullptr);
        LuaStateTest::TearDown();
    }
    // The table has to be in place before the script loads the library; without it the load
    // answers false, as the first test shows.
    void LoadFake()
    {
        Plat::SetLightFXTestTable(&g_Table);
        ASSERT_EQ(Run("return AlienwareLoadLibrary()"), "true");
    }
    // Takes the blend task off the periodic thread and waits until it is idle (running it here
    // if it was queued).
    static void StopBlend()
    {
        // Unregister before waiting: in the other order the periodic thread could queue the task
        // again after the wait had ended.
        Tamb::UnregisterPeriodicTask(&Kesh::GetAlienwareColorBlend());
        Tamb::WaitForTask(&Kesh::GetAlienwareColorBlend());
    }
    // Searches the result of one TakeLog() call and stops at the first match, so the other lines
    // of that result are lost. A test that looks for several lines takes the log once itself.
    bool LogHas(const std::string& sLine)
    {
        for (const std::string& s : TakeLog())
            if (s.find(sLine) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(LightingTest, WithoutALibraryEverythingAnswersNeutrally)
{
    EXPECT_EQ(Run("return AlienwareLoadLibrary()"), "false");
    EXPECT_TRUE(LogHas("[ALIENWARE] l_AlienwareLoadLibrary: not loaded"));
    // In the rows, select('#', ...) counts results, which tells a function that returns nothing
    // from one that returns nil.
    const struct
    {
        const char* szCall;
        const char* szResult;
    } rows[] = {
        {"return AlienwareFreeLibrary()", "false"},
        {"return AlienwareInitialize()", "false"},
        {"return IsAlienwareAvailable()", "false"},
        {"return AlienwareRelease()", "false"},
        {"return AlienwareReset(), AlienwareUpdate(), AlienwareUpdateDefault()", "false,false,false"},
        {"return select('#', AlienwareGetNumDevices())", "0"},
        // Getters answer nothing before looking at their arguments.
        {"return select('#', AlienwareGetDeviceDescription('bad'))", "0"},
        {"return select('#', AlienwareGetNumLights(0))", "0"},
        {"return select('#', AlienwareGetLightDescription(0, 0))", "0"},
        {"return select('#', AlienwareGetLightLocation(0, 0))", "0"},
        {"return select('#', AlienwareGetLightColor(0, 0))", "0"},
        {"return select('#', AlienwareGetVersion())", "0"},
        {"return AlienwareSetLightColor(0, 0, 0), AlienwareLight(1, 0)", "false,false"},
        {"return select('#', AlienwareSetUserColor(1, 0xFF00FF00))", "0"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Run(r.szCall), r.szResult) << r.szCall;
    EXPECT_FALSE(Tamb::IsPeriodicTaskRegistered(&Kesh::GetAlienwareColorBlend()));
}

TEST_F(LightingTest, WrappersPassArgumentsAndResults)
{
    LoadFake();
    // Loading twice is no error: the second call also answers true and differs just in its log
    // line.
    EXPECT_EQ(Run("return AlienwareLoadLibrary()"), "true");
    EXPECT_TRUE(LogHas("[ALIENWARE] l_AlienwareLoadLibrary: already loaded"));

    // The second initialise call answers true without reaching the library again, so the counter
    // stays at 1.
    EXPECT_EQ(Run("return AlienwareInitialize(), AlienwareInitialize(), IsAlienwareAvailable()"), "true,true,true");
    EXPECT_EQ(g_Fake.nInitialize, 1);
    // A fractional device number is cut to an integer: 3.7 becomes 3 and the fake answers 3 * 10 =
    // 30.
    EXPECT_EQ(Run("return AlienwareGetNumDevices(), AlienwareGetNumLights(3.7)"), "2,30");
    // The fake fills the buffer with no terminator, so a length of 255 shows that the wrapper ends
    // the text itself. The type is 1 + 4 = 5.
    EXPECT_EQ(Run("local s, t = AlienwareGetDeviceDescription(1) return #s, s:sub(1, 3), t"), "255,ddd,5");
    EXPECT_EQ(Run("return AlienwareGetLightDescription(0, 7), AlienwareGetLightLocation(0, 0)"), "light 7,1,2,3");
    EXPECT_EQ(Run("return string.format('%x', AlienwareGetLightColor(0, 0))"), "44112233");
    // A packed colour holds brightness, red, green and blue from the top byte down, so 0x80102030
    // must arrive as 0x80, 0x10, 0x20 and 0x30.
    EXPECT_EQ(Run("return AlienwareSetLightColor(0, 0, 0x80102030)"), "true");
    EXPECT_EQ(g_Fake.lastSet.red, 0x10);
    EXPECT_EQ(g_Fake.lastSet.green, 0x20);
    EXPECT_EQ(g_Fake.lastSet.blue, 0x30);
    EXPECT_EQ(g_Fake.lastSet.brightness, 0x80);
    EXPECT_EQ(Run("return AlienwareLight(5, 0xFF00FF00), AlienwareGetVersion()"), "true,5.2");
    ASSERT_EQ(g_Fake.lights.size(), 1u);
    EXPECT_EQ(g_Fake.lights[0], std::make_pair(5u, 0xFF00FF00u));

    // Release ends availability, so a second release answers false. Freeing follows the same
    // pattern, and an update after it answers false instead of calling the table.
    EXPECT_EQ(Run("return AlienwareRelease(), IsAlienwareAvailable(), AlienwareRelease()"), "true,false,false");
    EXPECT_EQ(Run("return AlienwareFreeLibrary(), AlienwareFreeLibrary(), AlienwareUpdate()"), "true,false,false");
}

TEST_F(LightingTest, FailuresAreLoggedWithTheirCode)
{
    LoadFake();
    // Set after the load, so that only the calls below fail. The log prints the code in
    // hexadecimal, as 2a.
    g_Fake.uFail = 0x2A;
    EXPECT_EQ(Run("return AlienwareReset(), AlienwareUpdateDefault(), select('#', AlienwareGetNumDevices()),"
                  " select('#', AlienwareGetDeviceDescription(0))"),
              "false,false,0,0");
    // The log is taken once and joined, because four lines have to be found in it.
    const std::vector<std::string> log = TakeLog();
    std::string sAll;
    for (const std::string& s : log)
        sAll += s;
    for (const char* szLine : {"[ALIENWARE] l_AlienwareReset failed: 2a", "[ALIENWARE] l_AlienwareUpdateDefault failed: 2a",
                               "[ALIENWARE] l_AlienwareGetNumDevices failed: 2a",
                               "[ALIENWARE] l_AlienwareGetDeviceDescription failed: 2a"})
        EXPECT_NE(sAll.find(szLine), std::string::npos) << szLine;
}

TEST_F(LightingTest, BadArgumentsAreReportedUnderTheFunctionName)
{
    // The library has to be loaded here: without it the getters return before they look at their
    // arguments, and no report would be made.
    LoadFake();
    const struct
    {
        const char* szCall;
        const char* szResult;
        const char* szName;
    } rows[] = {
        {"return AlienwareGetDeviceDescription()", "nil", "Kesh::l_AlienwareGetDeviceDescription"},
        {"return AlienwareGetNumLights('x')", "nil", "Kesh::l_AlienwareGetNumLights"},
        {"return AlienwareGetLightDescription(0)", "nil", "Kesh::l_AlienwareGetLightDescription"},
        {"return AlienwareGetLightLocation(0, 0, 0)", "nil", "Kesh::l_AlienwareGetLightLocation"},
        {"return AlienwareGetLightColor(0, {})", "nil", "Kesh::l_AlienwareGetLightColor"},
        {"return AlienwareSetLightColor(0, 0)", "nil", "Kesh::l_AlienwareSetLightColor"},
        {"return AlienwareLight(1)", "nil", "Kesh::l_AlienwareLight"},
        {"return AlienwareSetUserColor(1)", "true", "Kesh::l_AlienwareSetUserColor"},
        {"return AlienwareSetUserColor(1, 2, 3, 4)", "true", "Kesh::l_AlienwareSetUserColor"},
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ(Run(r.szCall), r.szResult) << r.szCall;
        const std::vector<std::string> errs = TakeLuaErrors();
        // One bad call makes exactly one report. ASSERT is needed because the next line reads
        // errs[0].
        ASSERT_EQ(errs.size(), 1u) << r.szCall;
        EXPECT_NE(errs[0].find(r.szName), std::string::npos) << errs[0];
    }
    // The rejected calls to AlienwareLight and AlienwareSetUserColor must not have sent a colour
    // before they noticed the bad arguments.
    EXPECT_TRUE(g_Fake.lights.empty());
}

TEST_F(LightingTest, ColourWithoutTimeIsSentOnceAndStartsNoTask)
{
    LoadFake();
    g_Fake.uNow = 1000;
    EXPECT_EQ(Run("return select('#', AlienwareSetUserColor(1, 0xFF00FF00))"), "0");
    ASSERT_EQ(g_Fake.lights.size(), 1u);
    EXPECT_EQ(g_Fake.lights[0], std::make_pair(1u, 0xFF00FF00u));
    // The colour is followed by one update within the same call, so no task is needed to finish
    // the work.
    EXPECT_EQ(g_Fake.nUpdate, 1);
    EXPECT_FALSE(Tamb::IsPeriodicTaskRegistered(&Kesh::GetAlienwareColorBlend()));
    // The mask is checked at its upper edge: 0x8000000 is refused and 0x7FFFFFF, one less, is
    // accepted below. A refusal is returned to the script as text, while success returns nothing.
    EXPECT_EQ(Run("return AlienwareSetUserColor(0x8000000, 0), AlienwareSetUserColor(-1, 0)"),
              "bad location mask,bad location mask");
    EXPECT_EQ(Run("return select('#', AlienwareSetUserColor(0x7FFFFFF, 0))"), "0");
    EXPECT_EQ(g_Fake.lights.back(), std::make_pair(0x7FFFFFFu, 0u));
}

TEST_F(LightingTest, FadeStartsAtFullWhiteAndRestartsFromTheColourReached)
{
    LoadFake();
    g_Fake.uNow = 5000;
    EXPECT_EQ(Run("return select('#', AlienwareSetUserColor(1, 0xFF0000FF, 1000))"), "0");
    EXPECT_TRUE(Tamb::IsPeriodicTaskRegistered(&Kesh::GetAlienwareColorBlend()));
    StopBlend();
    // Queued at once and run at 5000: every channel starts at 255.
    ASSERT_FALSE(g_Fake.lights.empty());
    // The periodic thread may have run the task more than once before StopBlend, so the number of
    // sends is open. The clock stood at 5000 throughout, so each send must carry the same colour.
    for (const auto& sent : g_Fake.lights)
        EXPECT_EQ(sent, std::make_pair(1u, 0xFFFFFFFFu));

    // The task is now off the periodic thread, so each direct Run() below is exactly one step at
    // the time the test has set.
    Kesh::AlienwareColorBlend& blend = Kesh::GetAlienwareColorBlend();
    g_Fake.lights.clear();
    g_Fake.uNow = 5500;
    blend.Run();
    ASSERT_EQ(g_Fake.lights.size(), 1u);
    EXPECT_EQ(g_Fake.lights[0].second, 0xFF8080FFu); // 255 + (0 - 255) * 500 / 1000 = 128

    // A second fade from the colour reached, not from the old start.
    EXPECT_EQ(Run("return select('#', AlienwareSetUserColor(1, 0xFF00FF00, 1000))"), "0");
    // Starting the second fade registered the task again. It is stopped and its sends are dropped,
    // so that the next step stands alone.
    StopBlend();
    g_Fake.lights.clear();
    // The second fade began at 5500, so 6000 is half of its 1000. Red is 128 - 64 = 0x40, green
    // 128 + 127 / 2 = 191 = 0xBF, and blue 255 - 127 = 128 = 0x80.
    g_Fake.uNow = 6000;
    blend.Run();
    ASSERT_EQ(g_Fake.lights.size(), 1u);
    // red 128 -> 0, green 128 -> 255, blue 255 -> 0, half way.
    EXPECT_EQ(g_Fake.lights[0].second, 0xFF40BF80u);

    // Once the fade has ended nothing more is sent and the task takes itself off.
    g_Fake.lights.clear();
    // The fade ended at 5500 + 1000 = 6500, so this time lies past it.
    g_Fake.uNow = 7000;
    // The long interval keeps a second run from falling inside the test; just the immediate one
    // counts.
    Tamb::RegisterPeriodicTask(&blend, 1000000); // queued at once
    Tamb::WaitForTask(&blend);
    EXPECT_TRUE(g_Fake.lights.empty());
    // StopBlend was not called here, so the task must have removed itself during its own run.
    EXPECT_FALSE(Tamb::IsPeriodicTaskRegistered(&blend));
}

TEST(LightingColor, InterpolationTable)
{
    const struct
    {
        // Each row gives the start value, the target value, the start time and the end time.
        Kesh::ColorChannel c;
        int32_t t;
        int32_t nExpected;
    } rows[] = {
        {{10, 200, 100, 100}, 500, 10},           // no fade: the start value
        {{255, 0, 0, 1000}, -5, 255},             // before the start: clamped
        {{255, 0, 0, 1000}, 500, 128},            // truncates toward zero
        {{0, 255, 0, 1000}, 999, 254},
        {{0, 255, 0, 1000}, 2000, 255},           // after the end: clamped
        {{0, 255, 0, 1 << 30}, 1 << 29, 127},     // long fades do not overflow
        {{200, 100, 100, 50}, 75, 100},           // an end before the start gives the target
    };
    // Worked rows: 255 + (-255 * 500) / 1000 is 255 - 127 = 128, and 255 * 999 / 1000 is 254. In
    // the long fade 255 * 2^29 does not fit in 32 bits, so the product needs a wider type to reach
    // 127.
    for (const auto& r : rows)
        EXPECT_EQ(Kesh::InterpolateChannel(r.c, r.t), r.nExpected) << r.c.nStart << "->" << r.c.nTarget << " at " << r.t;

    // With equal start and end times each channel keeps its start value, so this checks the
    // packing alone: index 3 goes to the top byte, then 0, 1 and 2.
    Kesh::ColorFade fade{};
    const int32_t aTargets[4] = {0x11, 0x22, 0x33, 0x44};
    for (int i = 0; i < 4; ++i)
        fade.aChannels[i] = {aTargets[i], 0, 0, 0};
    EXPECT_EQ(Kesh::InterpolateColor(fade, 0), 0x44112233u);
}

} // namespace
