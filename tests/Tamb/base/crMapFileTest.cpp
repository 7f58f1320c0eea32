// Symbol map: reading the map the build generates for this test program, and hand-made maps for the
// reader's rules (name forms, relocation, malformed input).
#include "Tamb/base/crCrash.h"
#include "Tamb/base/crMapFile.h"
#include "Tamb/base/tbSysInfo.h"
#include "platform/crash/plModules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace MapProbe {
// A function of known name in a namespace, and a global variable.
__attribute__((noinline)) int Probe(int n)
{
    // Only the address of this function matters. noinline keeps it as a separate function, so that
    // it has an entry in the map.
    return n * 3 + 1;
}
int g_nProbeData = 5;
} // namespace MapProbe

namespace {

std::string MapPath(const char* pszName, const std::string& text)
{
    const fs::path dir = fs::path(KESH_BINARY_DIR) / "test-tmp" / "crMapFile";
    fs::create_directories(dir);
    const fs::path p = dir / pszName;
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test parses it. Binary mode keeps the \r\n endings of some maps.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
}

std::string Readable(const char* pszDecorated)
{
    char sz[128];
    Debug::ReadableName(pszDecorated, sz, sizeof sz);
    return sz;
}

// FormatSymbol may decline, and the fixed text makes that refusal comparable like any other
// result.
std::string Format(uint64_t uAddress)
{
    char sz[128] = "";
    if (!Debug::FormatSymbol(uAddress, Debug::FindSymbol(uAddress), sz))
        return "(not formatted)";
    return sz;
}

class MapFile : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The loaded symbols and the map location are global, so a test that leaves them behind
        // would feed the next one.
        Debug::FreeSymbols();
        Debug::SetMapFileLocation(nullptr);
    }
};

// The start that the reader needs: the load address the map was made for and the column heading
// that introduces the symbol rows.
const char kHead[] = " test\n\n Preferred load address is 0000000140000000\n\n"
                     "  Address         Publics by Value              Rva+Base               Lib:Object\n\n";

TEST_F(MapFile, GeneratedMapOfThisProgramNamesItsFunctions)
{
    Debug::SetMapFileFromExecutable(Plat::GetExecutablePath());
    ASSERT_STREQ(Debug::g_pMapFileLocation, "tamb_tests.map");
    // The bias shifts the map's addresses to where the program really runs. Without it, the
    // function addresses taken below would not match in a program loaded elsewhere.
    ASSERT_TRUE(Debug::ParseMapFile(Plat::GetExecutableLoadBias()));
    EXPECT_GT(Debug::GetSymbolCount(), 1000u);

    struct Case {
        uint64_t uAddress;
        const char* pszName;
    };
    const Case cases[] = {
        {(uint64_t)(uintptr_t)&MapProbe::Probe, "MapProbe::Probe"},
        {(uint64_t)(uintptr_t)&Debug::ParseMapFile, "Debug::ParseMapFile"},
        {(uint64_t)(uintptr_t)&Debug::HandleCrash, "Debug::HandleCrash"},
        {(uint64_t)(uintptr_t)&Tamb::GetUserName, "Tamb::GetUserName"},
        {(uint64_t)(uintptr_t)&Plat::GetExecutableLoadBias, "Plat::GetExecutableLoadBias"},
        {(uint64_t)(uintptr_t)&MapProbe::g_nProbeData, "MapProbe::g_nProbeData"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Debug::TAddress* pSymbol = Debug::FindSymbol(c.uAddress);
        ASSERT_NE(pSymbol, nullptr);
        // The symbol must start exactly at the address, so a neighbour found by rounding down does
        // not pass.
        EXPECT_EQ(pSymbol->m_uAddress, c.uAddress);
        EXPECT_EQ(Readable(pSymbol->m_szName), c.pszName);
        EXPECT_EQ(Format(c.uAddress), "(not formatted)") << "a symbol's own start is not formatted";
    }

    // An address inside a function reads as the function plus the distance.
    const uint64_t uInside = (uint64_t)(uintptr_t)&MapProbe::Probe + 3;
    char szExpected[128];
    // The address is printed as 16 hex digits and the distance as at least four, followed by the
    // object name in brackets.
    snprintf(szExpected, sizeof szExpected, "%016llx MapProbe::Probe+0x0003 (tamb_tests)", (unsigned long long)uInside);
    EXPECT_EQ(Format(uInside), szExpected);
    // Data is found but never formatted as a call.
    EXPECT_EQ(Format((uint64_t)(uintptr_t)&MapProbe::g_nProbeData + 1), "(not formatted)");
    // The address lies below the first symbol, so there is nothing to round down to.
    EXPECT_EQ(Debug::FindSymbol(0x10), nullptr);

    // Called for its side effect: it stores the bare function name, without the scope, as the
    // crash function name.
    Debug::SymbolName(Debug::FindSymbol(uInside));
    EXPECT_STREQ(Debug::GetCrashFunctionName(), "Probe");
}

TEST_F(MapFile, ReadableNames)
{
    const std::string longScope(118, 's');
    // Only the innermost scope is kept, so Tamb drops out of the first case. A scope of 117
    // characters still fits and gives 117 + 3 = 120 characters, while at 118 the scope is left out
    // and only "f" remains.
    struct Case {
        std::string decorated;
        std::string readable;
    } cases[] = {
        {"?Run@TaskQueue@Tamb@@", "TaskQueue::Run"},
        {"?Crash@Debug@@YAXXZ", "Debug::Crash"},
        {"?FreeFunction@@YAHH@Z", "FreeFunction"},
        {"main", "main"},
        {"_start", "_start"},
        {"?f@" + longScope + "@@", "f"},
        {"?f@" + longScope.substr(1) + "@@", longScope.substr(1) + "::f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Readable(c.decorated.c_str()), c.readable) << c.decorated;
}

TEST_F(MapFile, AddressesMoveWithTheLoadAddress)
{
    // Appended rather than built with operator+: g++ 12 at -O1 misreads the latter as an
    // overrun (-Warray-bounds).
    std::string text = kHead;
    // The static symbols come after the public ones, although Helper at 1040 lies between First
    // and Second. The rows also end in \r\n while the heading uses \n, so both endings have to be
    // read.
    text += " 0000:00000000       ___ImageBase               0000000140000000     <linker-defined>\r\n"
            " 0001:00001000       ?First@A@@YAXXZ            0000000140001000 f   a.obj\r\n"
            " 0001:00001080       ?Second@A@@YAXXZ           0000000140001080 f i b.lib:b.obj\r\n"
            "\r\n"
            " Static symbols\r\n\r\n"
            " 0001:00001040       Helper                     0000000140001040 f   a.obj\r\n"
            " 0002:00000010       ?Data@A@@3HA               0000000140002010     a.obj\r\n"
            "\r\n";
    Debug::SetMapFileLocation(MapPath("shifted.map", text).c_str());
    const uint64_t uBase = 0x7f0000000000ull; // loaded elsewhere than the map's image base
    // Addresses move by the difference between the two bases: 0000000140001000 less
    // 0000000140000000 plus uBase gives 00007f0000001000 for First.
    ASSERT_TRUE(Debug::ParseMapFile(uBase));
    // The image base row counts as a symbol too, next to First, Second, Helper and Data.
    EXPECT_EQ(Debug::GetSymbolCount(), 5u);
    EXPECT_EQ(Format(uBase + 0x1004), "00007f0000001004 A::First+0x0004 (a.obj)");
    // This reads as Helper only if the static rows were sorted in among the public ones. Otherwise
    // it would come out as First plus 0x0050.
    EXPECT_EQ(Format(uBase + 0x1050), "00007f0000001050 Helper+0x0010 (a.obj)");
    EXPECT_EQ(Format(uBase + 0x1081), "00007f0000001081 A::Second+0x0001 (b.lib:b.obj)");
    // The Data row has no f column, so it is found by address but not formatted as a call.
    EXPECT_EQ(Format(uBase + 0x2010), "(not formatted)");
    EXPECT_EQ(Debug::FindSymbol(uBase - 1), nullptr);          // before the first symbol
    EXPECT_EQ(Debug::FindSymbol(uBase + 0x2011), nullptr);     // beyond the last one
    ASSERT_NE(Debug::FindSymbol(uBase + 0x2010), nullptr);     // the last one itself
}

TEST_F(MapFile, MalformedOrMissingInput)
{
    Debug::SetMapFileLocation(MapPath("no-heading.map", " just text\n\n 0001:00000000 f 0000 x\n").c_str());
    // A file without the heading is not an error: the row-like line is passed over, and the result
    // is true with no symbols.
    EXPECT_TRUE(Debug::ParseMapFile(0));
    EXPECT_EQ(Debug::GetSymbolCount(), 0u);

    const char* apBad[] = {
        " 0001:00001000       ?First@A@@YAXXZ            zzzz f   a.obj\n",  // no address
        " 0001-00001000       ?First@A@@YAXXZ            0000000140001000\n", // no colon
        " 0001:       ?First@A@@YAXXZ            0000000140001000\n",        // no offset
        " 0001:00001000\n",                                                     // no name
    };
    for (const char* pszLine : apBad) {
        // The heading is valid here, so the single bad row alone must make the parse fail, and no
        // symbols may remain afterwards.
        Debug::SetMapFileLocation(MapPath("bad.map", std::string(kHead) + pszLine + "\n").c_str());
        EXPECT_FALSE(Debug::ParseMapFile(0)) << pszLine;
        EXPECT_EQ(Debug::GetSymbolCount(), 0u);
    }

    // A missing file and a null location both make the parse return false, in contrast to the file
    // without a heading above.
    Debug::SetMapFileLocation((fs::path(KESH_BINARY_DIR) / "test-tmp" / "no-such.map").c_str());
    EXPECT_FALSE(Debug::ParseMapFile(0));
    Debug::SetMapFileLocation(nullptr);
    EXPECT_FALSE(Debug::ParseMapFile(0));
}

TEST_F(MapFile, MapNameFromTheExecutable)
{
    // The folder and an .exe ending are removed and .map is added, while upper and lower case stay
    // as they are.
    Debug::SetMapFileFromExecutable("/opt/game/ostra");
    EXPECT_STREQ(Debug::g_pMapFileLocation, "ostra.map");
    Debug::SetMapFileFromExecutable("C:/game/Ostra.exe");
    EXPECT_STREQ(Debug::g_pMapFileLocation, "Ostra.map");
}

} // namespace
