// The utility functions of scripts: integer maths and bits, colours, random numbers and hashes,
// text encodings, digests, the checksum header, protected data, splines and shape tests; and
// the planar geometry rows of the engine table. Each case is one call, its results and the
// report it logs.
#include "Kesh/luaStateFixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/math/mathRandom.h"
#include "lua/lua.h"

namespace {

// S tries points and boxes before plain tables and falls back to tostring. v:z() is nil for a
// two-dimensional point, which selects the shorter form: point(1, 2) reads "(1,2)". Tables are
// rendered by their list part, recursively. R joins with spaces, so "2: " stands for two empty
// strings.
const char s_szUtilityPrelude[] = R"lua(
local function S(v)
  if IsPoint(v) then
    local z = v:z()
    return z and string.format("(%d,%d,%d)", v:x(), v:y(), z) or string.format("(%d,%d)", v:x(), v:y())
  end
  if IsBox(v) then return S(v:min()) .. "-" .. S(v:max()) end
  if type(v) == "table" then
    local t = {}
    for i, e in ipairs(v) do t[i] = S(e) end
    return "{" .. table.concat(t, " ") .. "}"
  end
  return tostring(v)
end
function R(...)
  local n, t = select('#', ...), {}
  for i = 1, n do t[i] = S((select(i, ...))) end
  return n .. ":" .. table.concat(t, " ")
end
)lua";

class UtilityApi : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Tamb::RegisterPageCodecs();
        // The generator is a process-wide pointer. If one exists already, the fixture uses it and
        // leaves it in place; otherwise it creates one and records that TearDown must destroy it.
        if (!g_pAsyncRandom)
        {
            InitAsyncRandom();
            m_bOwnRandom = true;
        }
        ASSERT_EQ(Run(s_szUtilityPrelude), "");
    }
    void TearDown() override
    {
        if (m_bOwnRandom)
            DoneAsyncRandom();
        LuaStateTest::TearDown();
    }
    bool m_bOwnRandom = false;

    struct Case
    {
        const char* szCall;
        const char* szResult;  // R() of the results: count, then the values
        // Null expects silence, a text ending in ": " expects refused arguments, and other text
        // must be the complete first line after the tag. An empty text is not null: it expects a
        // report whose first line is empty, as in the GetSurfaces case.
        const char* szReport;  // the report's head, or null for none
    };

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
            ASSERT_EQ(errors.size(), 1u) << c.szCall;
            // An empty condition ("name: "): the reporter names the arguments it refused.
            const std::string sReport = c.szReport;
            // The length is tested first because the empty report text would make size() - 2 wrap
            // to a huge position, on which compare throws.
            const bool bEmpty = sReport.size() >= 2 && sReport.compare(sReport.size() - 2, 2, ": ") == 0;
            const std::string sHead = "[LUA ERROR] " + sReport + (bEmpty ? "refused its arguments (" : "\n");
            EXPECT_EQ(errors[0].rfind(sHead, 0), 0u) << c.szCall << ": " << errors[0];
        }
    }
};

// Clamp treats nil as absent: without a value the lower bound is the answer, and without that the
// upper one. Max and Min skip what is not a number, return nothing when no number is left, and on
// a tie take the later argument, so Max(1, 1.0) is the float 1.0.
TEST_F(UtilityApi, ExtremesKeepTheirTypesAndBitsPackAsScriptsExpect)
{
    // EncodeBits reads pairs of value and width, the first pair ending up highest: (1, 4, 2, 4) is
    // 1 << 4 | 2 = 18, and a last value without a width is dropped. Bit numbers wrap at 64, so
    // testbit(4, 66) looks at bit 2. A negative shift goes right and keeps the sign. maskset takes
    // the masked bits from its third argument: 0xF0 with the low half of 0x35 is 0xF5 = 245. xor
    // is logical: 1 and 2 both count as true and give false.
    RunCases({
        {"Clamp(5, 0, 3)", "1:3", nullptr},
        {"Clamp(-1, 0, 3)", "1:0", nullptr},
        {"Clamp(nil, 2, 3)", "1:2", nullptr},
        {"Clamp(nil, nil, 3)", "1:3", nullptr},
        {"Clamp(2.5, 0, 3)", "1:2.5", nullptr},
        {"Clamp()", "0:", nullptr},
        {"Max()", "0:", nullptr},
        {"Max('x', {})", "0:", nullptr},
        {"Max(1, 1.0)", "1:1.0", nullptr},
        {"Min(3, 1, 1.0)", "1:1.0", nullptr},
        {"Max(2, 'x', 7, 3)", "1:7", nullptr},
        {"EncodeBits(1, 4, 2, 4)", "1:18", nullptr},
        {"EncodeBits(7, 32)", "1:0", nullptr},
        {"EncodeBits(1, 4, 2, 4, 9)", "1:18", nullptr},
        {"EncodeBits(-1, 31)", "1:2147483647", nullptr},
        {"shift(1, 63) == (-9223372036854775807 - 1)", "1:true", nullptr},
        {"shift(-8, -1)", "1:-4", nullptr},
        {"shift(5, 64)", "1:5", nullptr},
        {"shift(5, {})", "1:5", nullptr},
        {"testbit(4, 2), testbit(4, 66), testbit(4, 1)", "3:true true false", nullptr},
        {"maskset(0xF0, 0x0F, 0x35)", "1:245", nullptr},
        {"FlagSet(1, 2, 4), FlagClear(7, 2), bxor(5, 1), band(6, '3'), bnot(0)", "5:7 5 4 2 -1", nullptr},
        {"xor(nil, 1), xor(false, nil), xor(1, 2)", "3:true false false", nullptr},
        {"IsFlagSet(6, 2), IsFlagSet(6, 1)", "2:true false", nullptr},
        {"IsFlagSet(6)", "1:false", "Kesh::l_IsFlagSet: "},
    });
}

// Angles are in minutes of arc, 21600 to a turn, and are normalized to the range above -10800 up
// to and including 10800: 10801 - 21600 = -10799. Sines and cosines are scaled so that 4096 stands
// for 1. asin clamps its input, so 5000 gives a quarter turn, 5400. With two arguments atan takes
// y before x.
TEST_F(UtilityApi, AnglesRoundingAndFixedPointTrigonometry)
{
    // round moves half-way values away from zero, 15 to 20 and -15 to -20. At the int32 end
    // 2147483647 goes to 2147483650, which less 2^32 is -2147483646. A granularity of 0 returns
    // the value unchanged, a missing one returns 0. sqrt drops the fraction, and abs leaves the
    // smallest 64-bit integer as it is, since it has no positive counterpart.
    RunCases({
        {"AngleNormalize(21600)", "1:0", nullptr},
        {"AngleNormalize(-10800)", "1:10800", nullptr},
        {"AngleNormalize(10801)", "1:-10799", nullptr},
        {"AngleNormalize(-32400)", "1:10800", nullptr},
        {"AngleNormalize('5')", "1:0", "Kesh::l_AngleNormalize: "},
        {"round(15, 10), round(-15, 10), round(14, 10), round(5, 10), round(-5, 10)", "5:20 -20 10 10 -10", nullptr},
        {"round(7, 0)", "1:7", "Kesh::l_Round: granularity > 0"},
        {"round(7)", "1:0", "Kesh::l_Round: "},
        // The move away from zero passes the int32 end; the 64-bit result is narrowed.
        {"round(2147483647, 10)", "1:-2147483646", nullptr},
        {"round(-2147483648, 10)", "1:2147483646", nullptr},
        {"round(point(14, -15, 26), 10)", "1:(10,-20,30)", nullptr},
        {"round(point(14, -15), 10)", "1:(10,-20)", nullptr},
        {"round(point(1, 2), 0)", "1:(1,2)", "Kesh::l_Round: granularity > 0"},
        {"round(point(1, 2), 'x')", "1:(0,0)", "Kesh::l_Round: "},
        {"sincos(5400)", "2:4096 0", nullptr},
        {"sincos(-5400)", "2:-4096 0", nullptr},
        {"sincos(10800)", "2:0 -4096", nullptr},
        {"sincos()", "1:0", "Kesh::l_SinCos: "},
        {"sin(16200), cos(0), cos(2147483647 - 100) == sin(-2147483648 + 5300)", "3:-4096 4096 true", nullptr},
        {"asin(5000), asin(-4096), acos(-4096), acos(0)", "4:5400 -5400 10800 5400", nullptr},
        {"atan(4096), atan(point(0, 5)), atan(-1, 0)", "3:2700 5400 -5400", nullptr},
        {"hypot(3, 4), hypot(0, 0)", "2:5 0", nullptr},
        {"sqrt(2^40 // 1), sqrt(99)", "2:1048576 9", nullptr},
        {"sqrt(-1)", "1:0", "Kesh::l_Sqrt: n >= 0"},
        {"abs(-5), abs((-9223372036854775807 - 1)) == (-9223372036854775807 - 1)", "2:5 true", nullptr},
        {"AngleBetweenVectors(point(1, 0), point(0, 5))", "1:5400", nullptr},
        {"AngleBetweenVectors(point(1, 0), point(-3, 0))", "1:10800", nullptr},
        {"AngleBetweenVectors(point(0, 0), point(0, 5))", "1:0", "Kesh::l_AngleBeteenVectors: len1"},
        {"AngleBetweenVectors(point(1, 0), point(0, 0))", "1:0", "Kesh::l_AngleBeteenVectors: len2"},
    });
}

TEST_F(UtilityApi, ColoursAreSignExtendedWordsWithClampedChannels)
{
    // Alpha is the top byte of a signed 32-bit word: opaque white is -1, opaque black 0xFF000000
    // is -16777216, and RGBA(1, 2, 3, 0) is 0x010203 = 66051. Out-of-range channels are clamped,
    // so -1 counts as 0 and 300 as 255. InterpolateRGB with a divisor of 0 returns the second
    // colour instead of dividing.
    RunCases({
        {"RGB(255, 255, 255), RGB(0, 0, 0), RGBA(1, 2, 3, 0)", "3:-1 -16777216 66051", nullptr},
        {"RGB(-1, 0, 300) == RGB(255, 0, 255)", "1:true", nullptr},
        {"GetRGBA(-1)", "4:255 255 255 255", nullptr},
        {"GetAlpha(0x80000000), GetAlpha(-2147483648)", "2:128 128", nullptr},
        {"SetA(0x112233, 0x80) < 0, GetRGBA(SetR(0x40112233, 7))", "5:true 7 34 51 64", nullptr},
        {"HSB(0, 0, 1020), HSB(-5, 1020, 1020) == HSB(0, 1020, 1020)", "2:-1 true", nullptr},
        {"InterpolateRGB(0x10, 0x20, 5, 0), InterpolateRGB(0x10, 0x20, 0, 10)", "2:32 16", nullptr},
        {"ColorDist(RGB(0, 0, 0), RGBA(255, 255, 255, 0))", "1:510", nullptr},
        {"RandColor(50, 7) == RandColor(50, 7), GetAlpha(RandColor())", "2:true 255", nullptr},
        {"RGB(1, 2)", "1:0", "Kesh::l_RGB: "},
        {"GetRGB('x')", "1:nil", "Kesh::l_IntGetRGB: "},
    });
}

// The second result of BraidRandom is the next seed and the first is drawn from it: 1400771903
// modulo 100 is 3. A range of -3 yields 0 yet still moves the seed on from 5. The exact numbers
// pin the sequence, so a changed formula fails here.
TEST_F(UtilityApi, BraidSequenceAndValueHashes)
{
    // Trailing nils do not change an xxhash, but nil and false differ and the order of arguments
    // counts. A table and a function hash alike, and 1.5 hashes as 1. xxhash64 reads a number as
    // its text and gives 0 for a table. AsyncRand refuses '5', although Lua could convert it, and
    // takes ranges past 32 bits.
    RunCases({
        {"BraidRandom(0)", "2:745567110 745567110", nullptr},
        {"BraidRandom(745567110, 100)", "2:3 1400771903", nullptr},
        {"BraidRandom()", "2:745567110 745567110", nullptr},
        {"select(2, BraidRandom(1400771903)) >= 0, BraidRandom(5, 0), BraidRandom(5, -3)", "4:true 0 0 1637086045", nullptr},
        {"BraidRandom('x')", "1:0", "Kesh::l_BraidRandom: "},
        {"AsyncRand(0)", "1:0", nullptr},
        {"AsyncRand(-1)", "1:0", "Kesh::l_AsyncRand: range >= 0"},
        {"AsyncRand('5')", "1:0", "Kesh::l_AsyncRand: lua_type(L, 1) == LUA_TNUMBER"},
        {"AsyncRand(7) < 7, AsyncRand(2^40 // 1) < 2^40", "2:true true", nullptr},
        {"xxhash(1, nil, nil) == xxhash(1), xxhash(nil) ~= xxhash(false)", "2:true true", nullptr},
        {"xxhash({}) == xxhash(function() end), xxhash('ab') == xxhash(pstr('ab'))", "2:true true", nullptr},
        {"xxhash(1, 2) ~= xxhash(2, 1), xxhash(1.5) == xxhash(1)", "2:true true", nullptr},
        {"xxhash64(123) == xxhash64('123'), xxhash64({})", "2:true 0", nullptr},
        {"xxhash64('') == xxhash64(''), #xxhash64('abc') > 0", "2:true true", nullptr},
    });
    // One seed, one sequence.
    EXPECT_EQ(Run("AsyncSetSeed(42) local a = AsyncRand(1000) AsyncSetSeed('42') local b = AsyncRand(1000) "
                  "SyncSetSeed(42.7) local c = AsyncRand(1000) AsyncSetSeed('abc') local d = AsyncRand(1000) "
                  "AsyncSetSeed('abc') return a == b, b == c, d == AsyncRand(1000) or d"),
              "true,true,true");
    // The seeding calls share one generator: 42, '42' and 42.7 lead to the same number above.
    // SyncSetSeed rejects 'abc' by raising a Lua error instead of logging a report, hence the
    // pcall, which returns false and the message.
    EXPECT_EQ(Run("return pcall(SyncSetSeed, 'abc')"), "false,bad argument #1 to 'SyncSetSeed' (number expected, got string)");
}

// The base-16 decoder is lenient: a character that is no digit counts as 0, and an odd last digit
// is dropped, so 'ABC' gives the one byte 0xAB = 171. DecodeURI takes '.' where Decode64 takes
// '='. ExtractStrings replaces literals by their numbers but leaves "" in place; an open quote
// gives an empty list, false and a message.
TEST_F(UtilityApi, TextEncodingsRoundTripAndRefuseWhatTheyCannotRead)
{
    // Bytes from 0x80 up are widened with their sign, so 0xE9 becomes the code 0xFFE9 and comes
    // out as three bytes of UTF-8. WcharToUtf8 keeps the low 16 bits: 0x10041 is read as 0x41,
    // "A". StringToLuaCode writes a zero byte with three digits, so a digit after it cannot join
    // the escape.
    RunCases({
        {"Encode16('\\0\\255')", "1:00FF", nullptr},
        {"Decode16('00ff') == '\\0\\255', Decode16('00FF') == '\\0\\255'", "2:true true", nullptr},
        {"Decode16('zz') == '\\0', Decode16('ABC') == '\\171', Decode16('A')", "3:true true ", nullptr},
        {"Encode16(42)", "1:", "Kesh::lua_Encode16: str"},
        {"Encode64(''), Decode64('')", "2: ", nullptr},
        {"Encode64(42)", "1:", "Kesh::lua_Encode64: str"},
        {"Encode64('hello'), Decode64('aGVsbG8=')", "2:aGVsbG8= hello", nullptr},
        {"DecodeURI('')", "1:", "Kesh::lua_DecodeURI: str && *str"},
        // Each decoder skips the other alphabet's two characters.
        {"DecodeURI('+/+/') == '', Decode64('-_-_') == ''", "2:true true", nullptr},
        {"DecodeURI('_-8.') == Decode64('/+8=')", "1:true", nullptr},
        {"StringToLuaCode('a\"b\\0\\n\\\\')", "1:\"a\\\"b\\000\\n\\\\\"", nullptr},
        {"StringToLuaCode(\"it's\", true)", "1:'it\\'s'", nullptr},
        {"StringToLuaCode()", "1:\"\"", nullptr},
        {"ExtractStrings('x = \"\" .. \"ab\" .. \"c\\\\u0041\"')", "2:{ab cA} x = \"\" .. \"1\" .. \"2\"", nullptr},
        {"ExtractStrings('say \"hi')", "3:{} false malformed quotes", nullptr},
        {"ExtractStrings({})", "1:false", "Kesh::l_ExtractStrings: lua_isstring(L, 1)"},
        {"UnicodeEscapeCharactersToUtf8('\\\\u20AC!')", "1:\xE2\x82\xAC!", nullptr},
        {"UnicodeEscapeCharactersToUtf8('\\xE9')", "1:\xEF\xBF\xA9", nullptr},
        {"ExtractStrings('\"\\x80\"')", "2:{\xEF\xBE\x80} \"1\"", nullptr},
        {"WcharToUtf8(0x20AC), WcharToUtf8(0x10041), WcharToUtf8(0)", "3:\xE2\x82\xAC A ", nullptr},
        {"WcharToUtf8()", "1:", "Kesh::l_WcharToUtf8: "},
        {"BinaryEscape(5, true)", "1:nil", "Kesh::lua_BinaryEscape: "},
    });
    // Binary text round trips, plain and compressed, on strings and in place on a pstr.
    EXPECT_EQ(Run("local d = string.rep('\\0\\1\\2 binary ', 50) "
                  "local e1, e2 = BinaryEscape(d, true), BinaryEscape(d, true, true) "
                  "return BinaryEscape(e1, false) == d, BinaryEscape(e2, false, true) == d, #e2 < #e1"),
              "true,true,true");
    // A pstr is rewritten in the object itself, which rawequal shows, so n must be read before the
    // second call turns the text back. The encoded length equals that of Encode64's output without
    // its line breaks.
    EXPECT_EQ(Run("local p = pstr('abc\\0def') local q = BinaryEscape(p, true, false, true) "
                  "local n = #p:str() local r = BinaryEscape(p, false, false) "
                  "return rawequal(p, q), n == #Encode64('abc\\0def'):gsub('\\n', ''), r:str() == 'abc\\0def'"),
              "true,true,true");
}

// MD5 digests its arguments as if joined and stops at the first that is neither string nor pstr:
// in ('abc', 12, 'x') the 'x' no longer counts. With nothing before that point the result is an
// empty string, not the digest of an empty text.
TEST_F(UtilityApi, DigestsAndTheChecksumHeader)
{
    // ChecksumRemove returns nil and the text on success, and "checksum" alone on failure. Text
    // without a header passes ChecksumTest and comes back as it is, so a pass does not prove that
    // a checksum was there. '\16abcde' starts with a byte that is taken for a header, and the rest
    // does not bear it out. The parentheses round gsub drop its count.
    RunCases({
        {"MD5('abc')", "1:900150983cd24fb0d6963f7d28e17f72", nullptr},
        {"MD5('a', 'bc') == MD5('abc'), MD5('a', pstr('bc')) == MD5('abc')", "2:true true", nullptr},
        {"MD5(), MD5({}), MD5(12)", "3:  ", nullptr},
        {"MD5('abc', 12, 'x') == MD5('abc')", "1:true", nullptr},
        {"MD5File('')", "1:", "Kesh::l_MD5File: tmp > 0"},
        {"ChecksumAdd(''), ChecksumAdd(5)", "2: 5", nullptr},
        {"ChecksumTest(ChecksumAdd('hello')), ChecksumTest('plain'), ChecksumTest(7)", "3:true true true", nullptr},
        {"ChecksumTest((ChecksumAdd('hello'):gsub('o$', 'p')))", "1:false", nullptr},
        {"ChecksumRemove(ChecksumAdd('hello'))", "2:nil hello", nullptr},
        {"ChecksumRemove('plain')", "2:nil plain", nullptr},
        {"ChecksumRemove('\\16abcde')", "1:checksum", nullptr},
        {"ChecksumRemove(pstr('ab'))", "2:nil ab", nullptr},
        {"ChecksumRemove(5)", "2:nil ", nullptr},
        {"select(2, ChecksumRemove(ChecksumAdd(pstr('x y'))))", "1:x y", nullptr},
    });
}

// A folder of its own for the files and for the user's protected-data key.
class UtilityApiFiles : public UtilityApi
{
protected:
    void SetUp() override
    {
        UtilityApi::SetUp();
        // mkdtemp writes the final name over the six X's, so the template must be a writable array
        // and not a pointer to a literal.
        char szTemplate[] = "/tmp/kesh_util_XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_sDir = szTemplate;
        const char* szOld = getenv("XDG_CONFIG_HOME");
        m_bHadConfig = szOld != nullptr;
        m_sOldConfig = szOld ? szOld : "";
        setenv("XDG_CONFIG_HOME", (m_sDir + "/config").c_str(), 1);
        // No session bus: protected data takes the key file, and no login keyring of the
        // user's own is touched.
        for (const char* sz : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        {
            const char* szValue = getenv(sz);
            // An empty optional records that the variable was not set, so TearDown removes it
            // again instead of leaving it empty. The copy is taken before the variables change.
            m_SavedEnv.emplace_back(sz, szValue ? std::optional<std::string>(szValue) : std::nullopt);
        }
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Clearing the address is not enough: D-Bus clients may then look for a socket named bus
        // in this folder, so the variable points at the test's own folder, which has none.
        setenv("XDG_RUNTIME_DIR", m_sDir.c_str(), 1);
        FS::GetRoot(m_OldRoot);
        Tamb::FileSystemPtr fs;
        ASSERT_EQ(Tamb::CreateWinFS(fs, (m_sDir + "/").c_str()), nullptr);
        FS::SetRoot(fs);
    }
    void TearDown() override
    {
        // The saved root goes back before the folder behind the test's root is removed, and the
        // base class is torn down last because it was set up first.
        FS::SetRoot(m_OldRoot);
        if (m_bHadConfig)
            setenv("XDG_CONFIG_HOME", m_sOldConfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        for (const auto& [sName, value] : m_SavedEnv)
            if (value)
                setenv(sName.c_str(), value->c_str(), 1);
            else
                unsetenv(sName.c_str());
        std::system(("rm -rf '" + m_sDir + "'").c_str());
        UtilityApi::TearDown();
    }
    void Write(const std::string& sName, const std::string& sText)
    {
        std::ofstream(m_sDir + "/" + sName, std::ios::binary) << sText;
    }

    std::string m_sDir, m_sOldConfig;
    bool m_bHadConfig = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_SavedEnv;
    Tamb::FileSystemPtr m_OldRoot;
};

TEST_F(UtilityApiFiles, CopiesKeepTheContentAndModesMatchExactly)
{
    Write("src.txt", std::string(4000, 'k') + "tail");
    // CopyFile returns false when it succeeds. MD5File reads through the compression, so zstd.bin
    // matches the source; with true it digests the stored bytes, which differ. 'ZSTD' is not taken
    // for 'zstd', so upper.bin is a plain copy whose stored bytes match.
    EXPECT_EQ(Run("return CopyFile('src.txt', 'zstd.bin', 'zstd', 3), CopyFile('src.txt', 'upper.bin', 'ZSTD'), "
                  "MD5File('zstd.bin') == MD5File('src.txt'), MD5File('zstd.bin', true) ~= MD5File('src.txt'), "
                  "MD5File('upper.bin', true) == MD5File('src.txt', true)"),
              "false,false,true,true,true");
    // A missing source gives something other than false, the success value, and MD5File gives an
    // empty string. Neither logs a report: the single one counted below comes from CopyFile
    // without a destination.
    EXPECT_EQ(Run("return CopyFile('missing.txt', 'x.bin') ~= false, MD5File('missing.txt')"), "true,");
    EXPECT_EQ(Run("return CopyFile('src.txt')"), "nil");
    ASSERT_EQ(TakeLuaErrors().size(), 1u);
}

// The digest is an MD5 over the key followed by the file's content, so an empty file gives the
// digest of the key alone and a script can recompute it with MD5.
TEST_F(UtilityApiFiles, TheFileDigestIsKeyedByTheSetting)
{
    Write("a.txt", "content");
    Write("empty.txt", "");
    const std::string sDefault = Kesh::Vars::config_FileAuthenticationKey.m_sValue;
    EXPECT_EQ(sDefault.size(), 80u);
    // Quoting the key this way holds as long as it contains no apostrophe, backslash or line
    // break.
    const std::string sKey = "'" + sDefault + "'";
    const std::string sKeyOnly = Run(("return MD5(" + sKey + ")").c_str());
    EXPECT_EQ(Run("return AuthenticateFile('empty.txt')"), sKeyOnly);
    EXPECT_EQ(Run(("return AuthenticateFile('a.txt') == MD5(" + sKey + ", 'content'), AuthenticateFile('missing.txt')").c_str()),
              "true,");
    const std::string sBefore = Run("return AuthenticateFile('a.txt')");
    // The setting is shared by the whole process. No fatal check stands between the change and the
    // restore, so a failed expectation cannot leave the changed key behind.
    Kesh::Vars::config_FileAuthenticationKey.Set(std::string(80, '7'));
    const std::string sAfter = Run("return AuthenticateFile('a.txt')");
    Kesh::Vars::config_FileAuthenticationKey.Set(sDefault);
    EXPECT_NE(sBefore, sAfter);
    EXPECT_EQ(sAfter, Run("return MD5(string.rep('7', 80), 'content')"));
}

TEST_F(UtilityApiFiles, ProtectedDataOpensOnlyWithTheSamePassAndUserKey)
{
    // Both functions return an error first, nil on success, and then the data; calls in the middle
    // of the list are cut to that error. A wrong password, an empty one, a blob cut to 20 bytes
    // and one with the lowest bit of its last byte flipped give the same 'encryption', so a caller
    // cannot tell them apart. The \0 shows that the data's length is kept.
    EXPECT_EQ(Run("local e, blob = OSEncryptData('secret\\0data', 'pw') "
                  "local e2, data = OSDecryptData(blob, 'pw') "
                  "return e, e2, data == 'secret\\0data', OSDecryptData(blob, 'other'), OSDecryptData(blob, ''), "
                  "OSDecryptData(blob:sub(1, 20), 'pw'), OSDecryptData(blob:sub(1, -2) .. string.char(blob:byte(-1) ~ 1), 'pw')"),
              "nil,nil,true,encryption,encryption,encryption,encryption");
    struct stat st{};
    ASSERT_EQ(stat((m_sDir + "/config/Corvane Games/protected-data.key").c_str(), &st), 0);
    // The mask drops the file-type bits; 0600 is read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Blob is a Lua global so that the next Run still sees it after the configuration folder has
    // changed. Numbers are taken as their text: the password 34 opens with '34', and the data 12
    // comes back as "12".
    EXPECT_EQ(Run("Blob = select(2, OSEncryptData(12, 34)) return select(2, OSDecryptData(Blob, '34'))"), "12");
    // Another user's key does not open it.
    setenv("XDG_CONFIG_HOME", (m_sDir + "/other").c_str(), 1);
    // The password is right, but the new folder does not hold the key that made the blob, so the
    // error is the same as for a wrong password.
    EXPECT_EQ(Run("return OSDecryptData(Blob, '34')"), "encryption");
    EXPECT_EQ(Run("return OSEncryptData({}, 'x'), OSDecryptData('x', {})"), "params,params");
    const std::vector<std::string> errors = TakeLuaErrors();
    // This takes the reports of the whole test: the failed decryptions above logged none, and the
    // two come from the table arguments. Fatal, since both entries are read below.
    ASSERT_EQ(errors.size(), 2u);
    // The key file is named once in the log, however many calls used it.
    size_t nFallback = 0;
    for (const std::string& l : TakeLog())
        nFallback += l.find("no login keyring to keep the key in (no session bus)") != std::string::npos &&
                     l.find("protected-data.key (mode 0600)") != std::string::npos;
    // One notice even though the configuration folder changed halfway through the test.
    EXPECT_EQ(nFallback, 1u);
    EXPECT_EQ(errors[0].rfind("[LUA ERROR] Kesh::lua_OSEncryptData: pchData", 0), 0u);
    EXPECT_EQ(errors[1].rfind("[LUA ERROR] Kesh::lua_OSDecryptData: pchPass", 0), 0u);
}

// CatmullRomSpline runs from its second point to its third: 0 gives (100,0,0), and 65536, the full
// span when no scale is passed, gives (200,0,0). With a scale of 100, position 50 is half-way,
// (150,15,0). HermiteSpline takes points or plain numbers, and a position equal to the scale gives
// the third argument. A scale of 0 is refused.
TEST_F(UtilityApi, SplinesAndShapeTests)
{
    // The cone's tip is the origin and 2700 is the angle between axis and side, so at height 500
    // it spans x = -500 to 500. A ray starting inside gives its own start first. Touching counts
    // as meeting: a sphere of radius 50 centred at 150 reaches the side at 100, one at 151 does
    // not. RayIntersectsAABB returns the point before the flag, SegmentIntersectsAABB after it.
    // TestRaySphere takes a direction where RayIntersectsSphere takes a second point, and the
    // latter reports -99, not -100, for the surface.
    RunCases({
        {"CatmullRomSpline(point(0, 0, 0), point(100, 0, 0), point(200, 0, 0), point(300, 0, 0), 0)", "1:(100,0,0)",
         nullptr},
        {"CatmullRomSpline(point(0, 0, 0), point(100, 0, 0), point(200, 0, 0), point(300, 0, 0), 65536)",
         "1:(200,0,0)", nullptr},
        {"CatmullRomSpline(point(0, 0, 0), point(100, 10, 0), point(200, 20, 0), point(300, 30, 0), 50, 100)",
         "1:(150,15,0)", nullptr},
        {"CatmullRomSpline(point(0, 0), point(1, 0), point(2, 0), point(3, 0), 5, 0)", "1:nil",
         "Kesh::l_CatmullRomSpline: scale != 0"},
        {"HermiteSpline(point(0, 0, 0), point(0, 0, 0), point(100, 0, 0), point(0, 0, 0), 1, 1)", "1:(100,0,0)",
         nullptr},
        {"HermiteSpline(point(0, 0, 0), point(0, 0, 0), point(100, 0, 0), point(0, 0, 0), 1, 0)", "1:nil",
         "Kesh::l_HermiteSpline: scale != 0"},
        {"HermiteSpline(10, 0, 20, 0, 0, 100), HermiteSpline(10, 0, 20, 0, 100, 100)", "2:10 20", nullptr},
        {"HermiteSpline(10, 0, 20, 0, 100, -100)", "1:20", nullptr},
        {"HermiteSpline(10, 0, 20, 0, 100, 0)", "1:nil", "Kesh::l_HermiteSpline: scale != 0"},
        {"HermiteSpline(10, 0, 20, 0, 100)", "1:nil", "Kesh::l_HermiteSpline: "},
        {"HermiteSpline(2147483647, 2147483647, -2147483648, 2147483647, 2147483647, 1) ~= nil", "1:true", nullptr},
        // A cone opening up along z from the origin, 45 degrees.
        {"SegmentIntersectsCone(point(5000, 0, 100), point(6000, 0, 100), point(0, 0, 0), point(0, 0, 1), 2700)",
         "0:", nullptr},
        {"RayIntersectsCone(point(-1000, 0, 500), point(0, 0, 500), point(0, 0, 0), point(0, 0, 1), 2700)",
         "2:(-500,0,500) (500,0,500)", nullptr},
        {"RayIntersectsCone(point(0, 0, 500), point(0, 0, 600), point(0, 0, 0), point(0, 0, 1), 2700)",
         "2:(0,0,500) infinity", nullptr},
        {"LineIntersectsCone(point(0, 0, 500), point(0, 0, 600), point(0, 0, 0), point(0, 0, 1), 2700, -1)",
         "2:(0,0,0) infinity", nullptr},
        {"LineIntersectsCone(point(0, 0, 5), point(0, 0, 6), point(0, 0, 0), point(0, 0, 1), 'x')", "1:false",
         "Kesh::l_LineIntersectsCone: "},
        {"AABBTestSphere(box(0, 0, 0, 100, 100, 100), point(150, 50, 50), 50), "
         "AABBTestSphere(box(0, 0, 0, 100, 100, 100), point(151, 50, 50), 50)",
         "2:true false", nullptr},
        {"AABBTestAABB(box(0, 0, 0, 100, 100, 100), box(100, 0, 0, 200, 100, 100)), "
         "AABBTestAABB(box(0, 0, 0, 100, 100, 100), box(101, 0, 0, 200, 100, 100))",
         "2:true false", nullptr},
        {"RayIntersectsAABB(point(-100, 50, 50), point(0, 50, 50), box(0, 0, 0, 100, 100, 100))", "2:(0,50,50) true",
         nullptr},
        {"SegmentIntersectsAABB(point(-100, 50, 50), point(10, 50, 50), box(0, 0, 0, 100, 100, 100))",
         "2:true (0,50,50)", nullptr},
        {"SegmentIntersectsAABB(point(-100, 50, 50), point(-10, 50, 50), box(0, 0, 0, 100, 100, 100))", "1:false",
         nullptr},
        {"SphereTestSphere(point(0, 0, 0), 100, point(200, 0, 0), 100), "
         "SphereTestSphere(point(0, 0, 0), 100, point(201, 0, 0), 100)",
         "2:true false", nullptr},
        {"SegmentIntersectsSphere(point(-500, 0, 0), point(-200, 0, 0), point(0, 0, 0), 100)", "1:false", nullptr},
        {"RayIntersectsSphere(point(-500, 0, 0), point(-200, 0, 0), point(0, 0, 0), 100)", "2:true (-99,0,0)",
         nullptr},
        {"TestRaySphere(point(-500, 0, 0), point(1, 0, 0), point(0, 0, 0), 100), "
         "TestRaySphere(point(-500, 0, 0), point(-1, 0, 0), point(0, 0, 0), 100)",
         "2:true false", nullptr},
        {"AABBTestAABB(box(0, 0, 1, 1))", "1:false", "Kesh::l_AABBTestAABB: "},
    });
}

// BoundSegmentInBox cuts a segment with one end inside at the box's side and returns the cut end
// first, whichever way the segment ran. One that misses the box comes back unchanged, so the
// results do not signal a miss.
TEST_F(UtilityApi, PlanarGeometryRows)
{
    // Orientation is 1 for corners running counter-clockwise with y up, -1 for the reverse. The
    // smallest inputs accepted are three points for GetPolyOrientation2D, four for a spline and a
    // radius of 0. The circle at (2,2) with radius 1 lies inside the triangle and touches no side;
    // that still counts as meeting, with an empty table as the second result.
    RunCases({
        {"BoundSegmentInBox(point(50, 50), point(150, 50), box(0, 0, 100, 100))", "2:(100,50) (50,50)", nullptr},
        {"BoundSegmentInBox(point(150, 50), point(50, 50), box(0, 0, 100, 100))", "2:(100,50) (50,50)", nullptr},
        {"BoundSegmentInBox(point(150, 50), point(250, 50), box(0, 0, 100, 100))", "2:(150,50) (250,50)", nullptr},
        {"BoundSegmentInBox(point(100, 50), point(50, 50), box(0, 0, 100, 100))", "2:(100,50) (50,50)", nullptr},
        {"BoundSegmentInBox(point(1, 1), point(2, 2))", "1:false", "Kesh::l_BoundSegmentInBox: "},
        {"IsBehind2D(point(0, 0), point(1, 0), point(-5, 3)), IsBehind2D(point(0, 0), point(1, 0), point(0, 0)), "
         "IsBehind2D(point(0, 0), point(0, 0), point(-5, 0))",
         "3:true false false", nullptr},
        {"GetPolyOrientation2D({point(0, 0), point(10, 0), point(0, 10)}), "
         "GetPolyOrientation2D({point(0, 0), point(0, 10), point(10, 0)})",
         "2:1 -1", nullptr},
        {"GetPolyOrientation2D({point(0, 0), point(10, 0)})", "1:0", "Kesh::l_GetPolyOrientation2D: pts.size() > 2"},
        {"IntersectPolyWithSpline2D({point(0, 0), point(10, 0), point(0, 10)}, {point(0, 0), point(1, 1), "
         "point(2, 2)}, 5)",
         "1:false", "Kesh::l_IntersectPolyWithSpline2D: pts2.size() >= 4"},
        {"IntersectPolyWithSpline2D({point(0, 0), point(10, 0), point(0, 10)}, {point(0, 0), point(1, 1), "
         "point(2, 2), point(3, 3)}, 0)",
         "1:false", "Kesh::l_IntersectPolyWithSpline2D: width > 0"},
        {"IntersectPolyWithPoly2D({point(0, 0), point(10, 0), point(0, 10)}, {})", "1:false",
         "Kesh::l_IntersectPolyWithPoly2D: pts2.size() > 0"},
        {"IntersectPolyWithPoly2D({point(0, 0), point(10, 0), point(0, 10)}, {point(1, 1), point(20, 1), "
         "point(1, 20)})",
         "1:true", nullptr},
        {"IntersectPolyWithCircle2D({point(0, 0), point(10, 0), point(0, 10)}, point(2, 2), 1)", "2:true {}",
         nullptr},
        {"IntersectPolyWithCircle2D({point(0, 0), point(10, 0), point(0, 10)}, point(2, 2), -1)", "1:false",
         "Kesh::l_IntersectPolyWithCircle2D: radius >= 0"},
    });
}

// The circle functions: two crossings as two Points, a tangent or one kept crossing as one, a
// miss as a single false.
TEST_F(UtilityApi, CircleCrossingRows)
{
    // The line through (-1,7) and (7,1) touches the circle of radius 5 at (3,4); the segment from
    // (7,1) to (11,-2) lies on that line but past the touch, so it misses. Fractions are dropped:
    // a crossing at (2/3, 1/3) reads (0,0). ClosestPtPointSegment's second result is the position
    // with 4096 as full length, and unlike the point it is not clamped: 1.5 * 4096 = 6144.
    // DistSegmentToPt2D2 wraps at 32 bits: 50000 squared reads -1794967296. A final true makes
    // DistSegmentToPt's numbers an offset: the end is x = 20, 5 from 25.
    RunCases({
        // secants
        {"IntersectLineWithCircle2D(point(-100, 0), point(100, 0), point(0, 0), 50)", "2:(-50,0) (50,0)", nullptr},
        {"IntersectSegmentWithCircle2D(point(-100, 0), point(100, 0), point(0, 0), 50)", "2:(-50,0) (50,0)", nullptr},
        {"IntersectSegmentWithCircle2D(point(0, 0), point(100, 0), point(0, 0), 50)", "1:(50,0)", nullptr},
        {"IntersectLineWithCircle2D(point(0, 0), point(10, 0), point(0, 0), 50)", "2:(-50,0) (50,0)", nullptr},
        // tangents
        {"IntersectLineWithCircle2D(point(-100, 50), point(100, 50), point(0, 0), 50)", "1:(0,50)", nullptr},
        {"IntersectSegmentWithCircle2D(point(-100, 50), point(100, 50), point(0, 0), 50)", "1:(0,50)", nullptr},
        {"IntersectLineWithCircle2D(point(-1, 7), point(7, 1), point(0, 0), 5)", "1:(3,4)", nullptr},
        {"IntersectSegmentWithCircle2D(point(-1, 7, 40), point(7, 1, 40), point(0, 0), 5)", "1:(3,4)", nullptr},
        {"IntersectLineWithCircle2D(point(7, 1), point(11, -2), point(0, 0), 5)", "1:(3,4)", nullptr},
        {"IntersectSegmentWithCircle2D(point(7, 1), point(11, -2), point(0, 0), 5)", "1:false", nullptr},
        {"IntersectLineWithCircle2D(point(-100, 0), point(100, 0), point(0, 0), 0)", "1:(0,0)", nullptr},
        // misses
        {"IntersectLineWithCircle2D(point(-100, 51), point(100, 51), point(0, 0), 50)", "1:false", nullptr},
        {"IntersectSegmentWithCircle2D(point(-10, 0), point(10, 0), point(0, 0), 50)", "1:false", nullptr},
        {"IntersectSegmentWithCircle2D(point(60, 0), point(100, 0), point(0, 0), 50)", "1:false", nullptr},
        // degenerate lines: a point on the circle, a point off it
        {"IntersectLineWithCircle2D(point(30, 40), point(30, 40), point(0, 0), 50)", "1:(30,40)", nullptr},
        {"IntersectSegmentWithCircle2D(point(30, 40), point(30, 40), point(0, 0), 50)", "1:(30,40)", nullptr},
        {"IntersectLineWithCircle2D(point(30, 41), point(30, 41), point(0, 0), 50)", "1:false", nullptr},
        // the checks
        {"IntersectLineWithCircle2D(point(0, 0), point(1, 0), point(0, 0), -1)", "1:false",
         "Kesh::l_IntersectLineWithCircle2D: radius >= 0"},
        {"IntersectSegmentWithCircle2D(point(0, 0), point(100, 0), InvalidPos(), 50)", "1:false",
         "Kesh::l_IntersectSegmentWithCircle2D: center.IsValid()"},
        {"IntersectRayWithSegment2D(point(0, 0), point(1, 0), point(5, -5), point(5, 5))", "1:(5,0)", nullptr},
        {"IntersectRayWithSegment2D(point(0, 0), point(1, 0), point(-5, -5), point(-5, 5))", "2:false (-5,0)",
         nullptr},
        {"IntersectRayWithSegment2D(point(0, 0), point(1, 0), point(0, 5), point(10, 5))", "1:false", nullptr},
        {"DistSegmentToSegment2D(point(0, 0), point(10, 0), point(0, 5), point(10, 5))", "1:5", nullptr},
        {"IntersectSegmentWithSegment2D(point(0, 0), point(10, 0), point(5, -5), point(5, 5))", "1:(5,0)", nullptr},
        {"IntersectSegmentWithSegment2D(0, 0, 10, 0, 5, -5, 5, 5)", "2:5 0", nullptr},
        {"IntersectSegmentWithSegment2D(0, 0, 10, 0, 20, -5, 20, 5)", "3:false 20 0", nullptr},
        {"IntersectSegmentWithSegment2D(point(0, 0), point(10, 0), point(0, 5), point(10, 5))", "2:false (0,0)",
         nullptr},
        {"IntersectLineWithLine2D(point(0, 0), point(10, 0), point(5, -5), point(5, 5))", "1:(5,0)", nullptr},
        {"IntersectLineWithLine2D(point(0, 0), point(2, 1), point(0, 1), point(1, 0))", "1:(0,0)", nullptr},
        {"IntersectLineWithLine2D(point(0, 0), point(2, 0), point(0, 1), point(1, 1))", "1:false", nullptr},
        {"ClosestPtPointSegment(point(0, 0, 0), point(100, 0, 0), point(50, 30, 0))", "2:(50,0,0) 2048", nullptr},
        {"ClosestPtPointSegment(point(0, 0, 0), point(100, 0, 0), point(150, 30, 0))", "2:(100,0,0) 6144",
         nullptr},
        {"ClosestPtPointSegment(point(5, 5, 5), point(5, 5, 5), point(150, 30, 0))", "2:(5,5,5) 0", nullptr},
        {"ClosestPtPointRay(point(0, 0, 0), point(100, 0, 0), point(150, 30, 0))", "1:(150,0,0)", nullptr},
        {"DistSegmentToPt2D2(point(0, 0), point(10, 0), point(5, 50000))", "1:-1794967296", nullptr},
        {"DistSegmentToPt2D(point(0, 0), point(10, 0), point(5, 7)), DistSegmentToPt2D(point(0, 0), point(10, 0), "
         "InvalidPos())",
         "2:7 2147483647", nullptr},
        {"DistSegmentToPt(point(0, 0, 0), point(10, 0, 0), InvalidPos())", "1:2147483647", nullptr},
        {"DistSegmentToPt(point(0, 0, 0), point(10, 0, 0), point(5, 3, 4))", "1:5", nullptr},
        {"DistSegmentToPt(point(10, 0, 0), 10, 0, 0, point(25, 0, 0), true)", "1:5", nullptr},
        {"DistSegmentToPt(point(10, 0, 0), 10, 0, 0, point(25, 0, 0))", "1:15", nullptr},
        {"DistSegmentToPt(point(10, 0, 0))", "1:0", "Kesh::l_DistSegmentToPt: "},
        // Measured from a: a = (100, 100) inside the box goes out through the far side.
        {"IntersectRayWithBox(point(100, 100), point(300, 100), box(0, 0, 200, 200))", "1:(200,100)", nullptr},
        // a on the box's side: the first update makes the second step's divisor 0.
        {"IntersectRayWithBox(point(100, 100), point(300, 150), box(100, 0, 200, 200))", "1:(100,100)", nullptr},
        {"IntersectRayWithBox(point(100, 100), 5, box(0, 0, 200, 200))", "1:nil", "Kesh::l_IntersectRayWithBox: "},
    });
    // b moves in place.
    EXPECT_EQ(Run("local b = point(300, 100) IntersectRayWithBox(point(100, 100), b, box(0, 0, 200, 200)) "
                  "return b:x(), b:y()"),
              "200,100");
}

// The cylinder stands on its base centre with radius 50 and height 100. A segment wholly inside
// gives false and true, one outside a single false. On the slanted segment x = -50 is a quarter of
// the way, so z is 25, and x = 50 is three quarters, so z is 75. A segment that starts inside
// returns its one crossing twice.
TEST_F(UtilityApi, CylinderAndOrientationRows)
{
    // OrientationToAxisAngle takes a zero vector as an axis not given and needs two of the three.
    // ComposeRotation adds angles on a shared axis, 1000 + 2000 = 3000, and a full turn of 21600
    // leaves just the other rotation. ToBBox centres the size on the point, height included,
    // unless the last argument is 1: then the box stands on the point, z from 0 to 30. An angle of
    // 5400, a quarter turn, swaps its x and y sizes.
    RunCases({
        {"IntersectSegmentCylinder(point(10, 0, 10), point(-10, 0, 20), point(0, 0, 0), 50, 100)", "2:false true",
         nullptr},
        {"IntersectSegmentCylinder(point(0, 0, 200), point(10, 0, 300), point(0, 0, 0), 50, 100)", "1:false",
         nullptr},
        {"IntersectSegmentCylinder(point(10, 5, -50), point(10, 5, 500), point(0, 0, 0), 50, 100)",
         "3:true (10,5,0) (10,5,100)", nullptr},
        {"IntersectSegmentCylinder(point(-100, 0, 50), point(100, 0, 50), point(0, 0, 0), 50, 100)",
         "3:true (-50,0,50) (50,0,50)", nullptr},
        {"IntersectSegmentCylinder(point(0, 0, 50), point(100, 0, 50), point(0, 0, 0), 50, 100)",
         "3:true (50,0,50) (50,0,50)", nullptr},
        {"IntersectSegmentCylinder(point(-100, 0, 0), point(100, 0, 100), point(0, 0, 0), 50, 100)",
         "3:true (-50,0,25) (50,0,75)", nullptr},
        {"IntersectSegmentCylinder(point(-100, 0, 0), point(100, 0, 100), point(0, 0, 0), 50, 'x')", "1:false",
         "Kesh::l_IntersectSegmentCylinder: "},
        {"OrientAxisToVector(1, point(4096, 0, 0))", "2:(0,0,4096) 0", nullptr},
        {"OrientAxisToVectorXYZ(1, 0, 4096, 0)", "4:0 0 4096 5400", nullptr},
        {"OrientAxisToVector(7, 0, 4096, 0)", "2:(0,0,4096) 5400", nullptr},
        {"OrientAxisToVector(1, point(1, 0), 3)", "1:nil", "Kesh::l_OrientAxisToVector: "},
        {"OrientationToAxisAngle(point(0, 0, 0), point(0, 0, 0), point(0, 0, 4096), 3)", "1:nil",
         "Kesh::l_OrientationToAxisAngle: x && y || x && z || y && z"},
        {"OrientationToAxisAngle(point(0, 4096, 0), point(-4096, 0, 0), point(0, 0, 0), 1)", "2:(0,0,4096) 5400",
         nullptr},
        {"OrientationToAxisAngle(point(0, 4096, 0), point(-4096, 0, 0), point(0, 0, 0), 3)", "1:nil",
         "Kesh::l_OrientationToAxisAngle: index >= 0 && index < 3 && axes[index]"},
        {"ComposeRotation(point(0, 0, 4096), 1000, point(0, 0, 4096), 2000)", "2:(0,0,4096) 3000", nullptr},
        {"ComposeRotation(point(0, 0, 4096), 21600, point(4096, 0, 0), 2000)", "2:(4096,0,0) 2000", nullptr},
        {"OrientAxisToObjAxis(1, false)", "1:nil", "Kesh::l_OrientAxisToObjAxis: "},
        {"IntersectRayWithObject(point(0, 0), point(1, 1), false)", "0:", nullptr},
        {"ToBBox(false, 5)", "0:", "point or object expected!"},
        {"ToBBox(point(10, 20), 100)", "1:(-90,-80)-(110,120)", nullptr},
        {"ToBBox(point(0, 0, 0), point(100, 50, 30), 0, 1)", "1:(-50,-25,0)-(50,25,30)", nullptr},
        {"ToBBox(point(0, 0, 0), point(100, 50, 30), 5400)", "1:(-25,-50,-15)-(25,50,15)", nullptr},
        {"GetSummonPt({}, point(0, 0), 0, '', 0, 10)", "0:", nullptr},
        {"GetSummonPt({}, point(0, 0), 100, '', 0, 0)", "0:", nullptr},
        {"GetSummonPt({}, point(0, 0))", "0:", "Kesh::l_GetSummonPt: "},
        {"#GetSurfaces(box(0, 0, 10, 10))", "1:0", ""},
    });
}

} // namespace
