// The engine's system families from scripts: colour space and brightness, system facts, the
// per-user registry, file sizes, performance markers, table sizes, addresses handed to the
// desktop, symbols and the diagnostic switches. Each case is one call, its results and the
// report it logs.
#include "Kesh/luaStateFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/api/apiEngineTable.h"
#include "Kesh/api/apiSystem.h"
#include "Kesh/app/appGameApp.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/memDbgAlloc.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "lua/lua.h"
#include "platform/crash/plModules.h"

namespace {

// R renders a call's results as one string. select('#') counts nils too, so R(nil) gives "1:nil"
// where R() gives "0:", and the inner parentheses cut select(i, ...) to one value. An empty string
// leaves nothing after the colon, as in "1:".
const char s_szSystemPrelude[] = R"lua(
function R(...)
  local n, t = select('#', ...), {}
  for i = 1, n do t[i] = tostring((select(i, ...))) end
  return n .. ":" .. table.concat(t, " ")
end
)lua";

int SystemSymbolProbe(int x)
{
    return x * 5 + 2;
}

class SystemApi : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::RegisterEngineFunctions(L);
        ASSERT_EQ(Run(s_szSystemPrelude), "");
        char szTemplate[] = "/tmp/kesh_sys_XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_sDir = szTemplate;
        const char* szOld = getenv("XDG_CONFIG_HOME");
        // Unset and empty are different states, so a flag records which it was. The text is copied
        // before setenv, which may overwrite what getenv returned.
        m_bHadConfig = szOld != nullptr;
        m_sOldConfig = szOld ? szOld : "";
        setenv("XDG_CONFIG_HOME", (m_sDir + "/config").c_str(), 1);
        FS::GetRoot(m_OldRoot);
        Tamb::FileSystemPtr fs;
        // CreateWinFS returns null on success. Script file names such as 'tex.png' then resolve
        // inside the temporary folder.
        ASSERT_EQ(Tamb::CreateWinFS(fs, (m_sDir + "/").c_str()), nullptr);
        FS::SetRoot(fs);
    }
    void TearDown() override
    {
        Kesh::SetOpenAddressProgram(nullptr);
        FS::SetRoot(m_OldRoot);
        if (m_bHadConfig)
            setenv("XDG_CONFIG_HOME", m_sOldConfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::system(("rm -rf '" + m_sDir + "'").c_str());
        LuaStateTest::TearDown();
    }

    struct Case
    {
        // Pasted into R's argument list, so it may hold several expressions. Lua cuts those before
        // the last to one value: "gettablesizes(5), gettablesizes()" gives 1 + 3 = 4 results.
        const char* szCall;
        const char* szResult;  // R() of the results: count, then the values
        const char* szReport;  // the report's head, or null for none
    };

    // Runs the cases in order in one Lua state, so a later case sees what an earlier one stored.
    // Taking the reports after each call ties them to that call.
    void RunCases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
        {
            const std::string sCode = std::string("return R(") + c.szCall + ")";
            EXPECT_EQ(Run(sCode.c_str()), c.szResult) << c.szCall;
            const std::vector<std::string> errors = TakeLuaErrors();
            if (!c.szReport)
            {
                EXPECT_TRUE(errors.empty()) << c.szCall << ": " << (errors.empty() ? "" : errors[0]);
                continue;
            }
            // Fatal because errors[0] is read below. It leaves RunCases alone: the remaining cases
            // are skipped, but the calling test goes on.
            ASSERT_EQ(errors.size(), 1u) << c.szCall;
            // An empty condition ("name: "): the reporter names the arguments it refused.
            const std::string sReport = c.szReport;
            const bool bEmpty = sReport.size() >= 2 && sReport.compare(sReport.size() - 2, 2, ": ") == 0;
            // "Kesh::ConvertColor: " becomes "[LUA ERROR] Kesh::ConvertColor: refused its
            // arguments (". A full condition gets a newline instead, so "i >= 0" does not match a
            // longer condition that begins the same way.
            const std::string sHead = "[LUA ERROR] " + sReport + (bEmpty ? "refused its arguments (" : "\n");
            EXPECT_EQ(errors[0].rfind(sHead, 0), 0u) << c.szCall << ": " << errors[0];
        }
    }

    void Write(const std::string& sName, const std::string& sText)
    {
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before a script opens it.
        std::ofstream(m_sDir + "/" + sName, std::ios::binary) << sText;
    }

    std::string m_sDir, m_sOldConfig;
    bool m_bHadConfig = false;
    Tamb::FileSystemPtr m_OldRoot;
};

TEST_F(SystemApi, GammaAndSliderConversionsKeepAlphaAndRoundInSinglePrecision)
{
    // In hex, 0x808080 becomes 0xBABABA one way and 0x373737 the other. Colours come back as
    // signed 32-bit words: 0xFF00FF00 minus 2^32 is -16711936. With 128 as the maximum, a channel
    // of 128 is full and stays. A slider step of 1000 halves the brightness, and the way back
    // gives 999 for 500, so a round trip can lose one.
    RunCases({
        // Grey 128 both ways; 0 and 255 stay; alpha passes (an opaque colour stays negative).
        {"ColorLin2SRGB(0x808080)", "1:12237498", nullptr},
        {"ColorSRGB2Lin(0x808080)", "1:3618615", nullptr},
        {"ColorLin2SRGB(0xFF00FF00)", "1:-16711936", nullptr},
        {"ColorLin2SRGB(0xFF808080) == ColorLin2SRGB(0x808080) - 0x100000000 + 0xFF000000", "1:true", nullptr},
        // The exponent squared, and another maximum.
        {"ColorLin2SRGB(0x808080, 255, 2)", "1:14540253", nullptr},
        {"ColorLin2SRGB(0x000080, 128)", "1:128", nullptr},
        {"ColorLin2SRGB()", "1:0", nullptr},
        {"ColorLin2SRGB(1, 2, 3, 4)", "1:0", nullptr},
        {"ColorLin2SRGB('x')", "1:nil", "Kesh::ConvertColor: "},
        {"CalcBrightnessFromSliderPos(0), CalcBrightnessFromSliderPos(1000)", "2:1000 500", nullptr},
        {"CalcBrightnessFromSliderPos(-1000), CalcBrightnessFromSliderPos(2000)", "2:2000 250", nullptr},
        {"CalcSliderPosFromBrightness(1000), CalcSliderPosFromBrightness(500)", "2:0 999", nullptr},
        {"CalcSliderPosFromBrightness(2000)", "1:-999", nullptr},
        {"CalcSliderPosFromBrightness(0)", "1:0", nullptr},
        {"CalcSliderPosFromBrightness()", "1:nil", "Kesh::l_CalcSliderPosFromBrightness: "},
    });
}

TEST_F(SystemApi, SystemFactsDescribeTheMachine)
{
    // The date has 24 characters, with a day below 10 padded by a space. The last case adds three
    // result counts; none can be negative, so a sum of 0 shows that all three functions return
    // nothing.
    RunCases({
        {"#GetDate(), GetDate():match('^%a%a%a %a%a%a [ %d]%d %d%d:%d%d:%d%d %d%d%d%d$') ~= nil", "2:24 true", nullptr},
        {"GetMemoryInfo().total > 0, GetMemoryInfo().used <= 100", "2:true true", nullptr},
        {"GetCPUInfo().count >= 1, #GetCPUInfo().name > 0", "2:true true", nullptr},
        {"GetAvailablePhysicalMemory()", "1:0", nullptr},
        {"select('#', GetOSVersion()), #GetOSName() > 0", "2:3 true", nullptr},
        {"#GetComputerName() > 0, #GetExecName() > 0, #GetUsername() > 0", "3:true true true", nullptr},
        {"select(1, ExeChecksumAndTimestamp()) >= 0, select(2, ExeChecksumAndTimestamp()) > 0", "2:true true", nullptr},
        {"GetRenderPerformanceStats()", "4:0 0 0 0", nullptr},
        {"GetAppName() ~= '', GetAppId() ~= nil", "2:true true", nullptr},
        {"type(IsDebuggerPresent())", "1:boolean", nullptr},
        {"GetLastError()", "0:", nullptr},
        {"select('#', PrecompileShaders()) + select('#', DumpStrIDs(1)) + select('#', MemCheckpoint())", "1:0",
         nullptr},
    });
}

TEST_F(SystemApi, RegistryKeepsSettingsPerUser)
{
    // The order matters: the second write must replace the first. "1:" for a name not yet written
    // means one empty string, not nil and not an absent result.
    RunCases({
        {"RegistryRead('never written')", "1:", nullptr},
        {"RegistryWrite('Choice', 'x')", "0:", nullptr},
        {"RegistryRead('Choice')", "1:x", nullptr},
        {"RegistryWrite('Choice', 'y')", "0:", nullptr},
        {"RegistryRead('Choice')", "1:y", nullptr},
        {"RegistryWrite('Choice')", "1:nil", "Kesh::l_RegistryWrite: "},
        {"RegistryRead(5)", "1:nil", "Kesh::l_RegistryRead: "},
    });
}

TEST_F(SystemApi, FileSizeFallsBackToTheDdsNamesake)
{
    Write("tex.dds", std::string(321, 'd'));
    Write("plain.txt", "12345");
    const std::string sLong = "return R(FileSize(string.rep('x', 2000) .. '.png'))";
    RunCases({
        {"FileSize('tex.png')", "1:321", nullptr},
        {"FileSize('plain.txt')", "1:5", nullptr},
        {"FileSize('missing.png')", "1:0", nullptr},
        {"FileSize('noext')", "1:0", nullptr},
        {"FileSize(5), FileSize()", "2:0 0", nullptr},
    });
    // No fixed buffer: a long path is simply a file that is not there.
    EXPECT_EQ(Run(sLong.c_str()), "1:0");
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(SystemApi, MarkersTableSizesAndMapQueriesWithoutAMap)
{
    // Scripts number markers from 1 while the check runs on the number less one: 0 fails i >= 0,
    // 129 fails i < MAX_PERF_MARKERS and 128 passes. For gettablesizes, four array entries raise
    // the first result from 22 to 58, 9 apiece; these figures follow the Lua library's table
    // layout and change with it.
    RunCases({
        {"PerformanceMarker(0)", "1:false", "Kesh::l_PerformanceMarker: i >= 0"},
        {"PerformanceMarker(129)", "1:false", "Kesh::l_PerformanceMarker: i < MAX_PERF_MARKERS"},
        {"GetPerformanceMarkerElapsedTime(129)", "1:false",
         "Kesh::l_PerformanceMarkerElapsedTime: i < MAX_PERF_MARKERS"},
        {"PerformanceMarker(128)", "0:", nullptr},
        {"GetPerformanceMarkerElapsedTime(128) >= 0", "1:true", nullptr},
        {"gettablesizes({})", "3:22 0 1", nullptr},
        {"gettablesizes({1, 2, 3, 4})", "3:58 4 1", nullptr},
        {"gettablesizes(5), gettablesizes()", "4:0 0 0 0", nullptr},
        {"select('#', gettablesizes('t'))", "1:3", nullptr},
        {"MapObjectStats()", "1:", nullptr},
        {"DeleteFolderTree('no such folder')", "1:false", nullptr},
        {"ConvertToOSPath()", "1:nil", "Kesh::l_ConvertToOSPath: "},
        // A missing database: the storage layer's text, and the entities stay.
        {"ReloadEntities('no such entities.dat')", "1:File Not Found", nullptr},
        {"ReloadEntities()", "1:nil", "Kesh::l_ReloadEntities: "},
        {"GetSystemDPI() > 0", "1:true", nullptr},
    });
}

TEST_F(SystemApi, MapCollectGCRefusesWhileTheSceneIsDrawn)
{
    ASSERT_TRUE(Kesh::IsUIRenderMode());
    RunCases({{"MapCollectGC()", "0:", nullptr}});
    ASSERT_TRUE(Kesh::SetRenderMode("scene"));
    Kesh::ApplyRenderModeChange();
    RunCases({{"MapCollectGC()", "1:nil", "Kesh::l_MapCollectGC: Kesh::IsUIRenderMode()"}});
    // The mode outlives the test, so it goes back to the UI mode asserted at the top. A failed
    // case does not skip this, since it ends RunCases alone.
    ASSERT_TRUE(Kesh::SetRenderMode("st ui"));
    Kesh::ApplyRenderModeChange();
}

TEST_F(SystemApi, UtilitySwitchesReturnTheirPreviousSetting)
{
    const bool bLeaks = Tamb::GetDumpMemLeaks();
    // The switches return the value they replace. EnableDumpMemLeaks(nil) returns the true set
    // just before it and the next call returns false, so nil switched it off. IgnoreDebugErrors
    // takes 1 as true and ends on false, where it began.
    RunCases({
        {"EnableDumpMemLeaks(true) ~= nil, EnableDumpMemLeaks(nil)", "2:true true", nullptr},
        {"EnableDumpMemLeaks(false)", "1:false", nullptr},
        {"IgnoreDebugErrors(1), IgnoreDebugErrors(false)", "2:false true", nullptr},
        {"GetClock() >= 0, GetClock() <= GetClock()", "2:true true", nullptr},
        {"select('#', GetProcessorDescription()), select(2, GetProcessorDescription()) >= 1", "2:2 true", nullptr},
        {"type(IsThereInternetConnection())", "1:boolean", nullptr},
        {"GetFsStats()", "1:can't find StatsFS!", nullptr},
        {"SaveAllocStats()", "1:nil", "Kesh::lua_SaveMemAllocStats: "},
        {"select('#', SaveAllocStats('stats.txt')), select('#', ResetAllocStats()), select('#', ResetMemStats())",
         "3:0 0 0", nullptr},
        {"ResolveAddressToSymbol('/no/such/image', '', 0)", "1:nil", nullptr},
        {"ResolveAddressToSymbol('/proc/self/exe', '', '10')", "1:nil", "Kesh::l_ResolveAddressToSymbol: "},
    });
    Tamb::SetDumpMemLeaks(bLeaks);
    // Without the allocation-size statistics (KESH_ALLOC_STATS) there is no report to write.
    if (!Tamb::GetAllocStats())
        EXPECT_NE(access((m_sDir + "/stats.txt").c_str(), F_OK), 0);
}

TEST_F(SystemApi, ResolveAddressToSymbolNamesAFunctionOfThisProgram)
{
    char szPath[4096];
    uint64_t uBase = 0;
    const uint64_t uAddr = reinterpret_cast<uint64_t>(&SystemSymbolProbe);
    ASSERT_TRUE(Plat::FindModuleOf(uAddr, szPath, sizeof szPath, &uBase));
    // The address is passed as an offset from the module's base, because a program may be loaded
    // at a different place on each run. Adding 3 points inside the function, and the result must
    // name that distance after the symbol.
    const std::string sCode = std::string("return R(ResolveAddressToSymbol('") + szPath + "', '', " +
                              std::to_string(uAddr - uBase + 3) + "))";
    const std::string sOut = Run(sCode.c_str());
    EXPECT_EQ(sOut.rfind("2:", 0), 0u) << sOut;
    EXPECT_NE(sOut.find("SystemSymbolProbe(int) 3"), std::string::npos) << sOut;
    EXPECT_EQ(SystemSymbolProbe(1), 7);
}

TEST_F(SystemApi, OpenAddressHandsOnlyWebAndMailAddressesToTheOpenerAsOneArgument)
{
    // A stand-in opener that records each call's arguments on one line.
    const std::string sOpener = m_sDir + "/opener.sh", sCalls = m_sDir + "/calls.txt";
    // printf repeats '%s|' for each argument, so the line starts with the argument count. The
    // newline is written last, by its own command, and so marks a finished record.
    std::ofstream(sOpener) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" >> '" << sCalls << "'\necho >> '" << sCalls
                           << "'\n";
    ASSERT_EQ(chmod(sOpener.c_str(), 0755), 0);
    Kesh::SetOpenAddressProgram(sOpener.c_str());
    for (const char* sz : {"file:///etc/passwd", "-x http://a", "javascript:alert(1)", "http://a\nb", "calc.exe",
                           "; rm -rf /"})
    {
        lua_pushstring(L, sz);
        lua_setglobal(L, "addr");
        EXPECT_EQ(Run("return R(OpenAddress(addr))"), "0:") << sz;
    }
    EXPECT_EQ(Run("return R(OpenAddress('https://example.org/a b?q=$(id)&x=`id`'))"), "0:");
    EXPECT_EQ(Run("return R(OpenAddress())"), "1:nil");
    // The one report belongs to the call without an argument; the six refused addresses returned
    // nothing and logged nothing.
    ASSERT_EQ(TakeLuaErrors().size(), 1u);
    // The opener runs in the background: wait for its line (bounded by the test's time-out).
    std::string sText;
    // The file is opened afresh on each pass. Until the opener has created it, the read yields an
    // empty text and the loop goes on.
    while (sText.find('\n') == std::string::npos)
    {
        std::ifstream in(sCalls);
        std::stringstream ss;
        ss << in.rdbuf();
        sText = ss.str();
        if (sText.find('\n') == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The leading 1 is the argument count, so the space did not split the address, and $(id) and
    // the backquotes arrive as written.
    EXPECT_EQ(sText, "1|https://example.org/a b?q=$(id)&x=`id`|\n");
    EXPECT_FALSE(Kesh::IsOpenableAddress(std::string(4096, 'h').replace(0, 8, "https://")));
    EXPECT_TRUE(Kesh::IsOpenableAddress("MAILTO:someone@example.org"));
    EXPECT_FALSE(Kesh::IsOpenableAddress("http://\xff"));
}

} // namespace
