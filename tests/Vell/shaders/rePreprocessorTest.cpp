/*
 * Writes small shader sources into a test file system, runs them through the preprocessor and
 * compares the text that comes out. The first tests cover the handle-based file access on its own:
 * reading lines, seeking and asking about paths. The later ones expand whole effects, where the
 * key of an effect becomes macros, includes are found in a second folder and a copy of the result
 * is left in a temporary folder. The last test runs the two passes of an effect, one for its
 * states and one for its code, and reads back the record made from both.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>
#include <string>

#include "Tamb/base/memAlloc.h"
#include "Vell/shaders/rePreprocessor.h"
#include "Vell/shaders/reShaderRecord.h"
#include "shaders/shaderTestUtil.h"

using namespace Vell;

namespace {

using PreprocessorIOTest = shader_test::ShaderFs;

// A handle has to keep naming its file while others close. If closing a moved the later entries
// down, b and c would read the wrong file or none.
TEST_F(PreprocessorIOTest, HandlesStayValidWhenAnEarlierFileCloses)
{
    Write("Shaders/a.txt", "a\n");
    Write("Shaders/b.txt", "b\n");
    Write("Shaders/c.txt", "c\n");
    const int32_t a = PreprocessorIO::Open("Shaders/a.txt", "r");
    const int32_t b = PreprocessorIO::Open("Shaders/b.txt", "r");
    const int32_t c = PreprocessorIO::Open("Shaders/c.txt", "r");
    ASSERT_TRUE(a > 0 && b > 0 && c > 0);
    EXPECT_EQ(PreprocessorIO::Close(a), 1);
    char sz[16];
    // c is read before b, so the handles are shown to be independent of the order in which the
    // files were opened.
    ASSERT_NE(PreprocessorIO::Gets(sz, sizeof(sz), c), nullptr);
    EXPECT_STREQ(sz, "c\n");
    ASSERT_NE(PreprocessorIO::Gets(sz, sizeof(sz), b), nullptr);
    EXPECT_STREQ(sz, "b\n");
    EXPECT_EQ(PreprocessorIO::Close(a), -1); // closed already
    EXPECT_EQ(PreprocessorIO::Error(a), -1);
    // Three answers are told apart: 1 for a file that was closed, 0 for the null handle, and -1
    // for a handle that is not open.
    EXPECT_EQ(PreprocessorIO::Close(0), 0);
    EXPECT_EQ(PreprocessorIO::Close(c + 5), -1);
    EXPECT_EQ(PreprocessorIO::Close(c), 1);
    EXPECT_EQ(PreprocessorIO::Close(b), 1);
    // All closed: the next file takes the first handle again.
    EXPECT_EQ(PreprocessorIO::Open("Shaders/c.txt", "r"), 1);
    EXPECT_EQ(PreprocessorIO::Close(1), 1);
    EXPECT_EQ(PreprocessorIO::Open("Shaders/none.txt", "r"), 0);
}

// The text has 18 bytes: 11 for the first line with its line end, 2 for "x", 1 for the empty line
// and 4 for "last", which has no line end and is returned without one.
TEST_F(PreprocessorIOTest, LinesPositionsAndSeeks)
{
    Write("Shaders/l.txt", "first line\nx\n\nlast");
    const int32_t h = PreprocessorIO::Open("Shaders/l.txt", "r");
    ASSERT_GT(h, 0);
    char sz[8];
    // Seven bytes fit a buffer of eight; the rest of the line comes next.
    EXPECT_STREQ(PreprocessorIO::Gets(sz, sizeof(sz), h), "first l");
    EXPECT_EQ(PreprocessorIO::Tell(h), 7);
    EXPECT_STREQ(PreprocessorIO::Gets(sz, sizeof(sz), h), "ine\n");
    EXPECT_STREQ(PreprocessorIO::Gets(sz, sizeof(sz), h), "x\n");
    EXPECT_STREQ(PreprocessorIO::Gets(sz, sizeof(sz), h), "\n");
    EXPECT_STREQ(PreprocessorIO::Gets(sz, sizeof(sz), h), "last");
    EXPECT_EQ(PreprocessorIO::Gets(sz, sizeof(sz), h), nullptr);
    EXPECT_EQ(PreprocessorIO::Tell(h), 18);

    // The rows run in order on one handle, each starting where the last one stopped. Origin 0
    // counts from the start, 1 from the current position and 2 from the end: after 3, an offset of
    // 2 from origin 1 gives 5, and -1 from the end gives 17. A refused seek, such as -30 from 17,
    // returns -2 and leaves the position alone.
    struct
    {
        int64_t nOffset;
        int32_t nOrigin;
        int32_t nResult;
        int64_t nPosition;
    } const aSeeks[] = {
        {3, 0, 0, 3},    {2, 1, 0, 5},   {-1, 2, 0, 17}, {0, 2, -2, 17}, // the end itself is refused
        {25, 0, -2, 17}, {-30, 1, -2, 17}, {4, 7, 0, 17},                // another origin keeps it
    };
    for (const auto& s : aSeeks)
    {
        EXPECT_EQ(PreprocessorIO::Seek(h, s.nOffset, s.nOrigin), s.nResult) << s.nOffset << " from " << s.nOrigin;
        EXPECT_EQ(PreprocessorIO::Tell(h), s.nPosition);
    }
    EXPECT_EQ(PreprocessorIO::Seek(0, 0, 0), -3);
    EXPECT_EQ(PreprocessorIO::Tell(0), -1);
    EXPECT_EQ(PreprocessorIO::Error(h), 0);
    PreprocessorIO::Close(h);

    // Starts at a value that Stat does not store in these calls, so an answer left unwritten would
    // be noticed.
    int32_t bDirectory = -1;
    EXPECT_EQ(PreprocessorIO::Stat("Shaders", &bDirectory), 0);
    EXPECT_EQ(bDirectory, 1);
    EXPECT_EQ(PreprocessorIO::Stat("ProjectShaders", &bDirectory), 0); // a mount point
    EXPECT_EQ(bDirectory, 1);
    EXPECT_EQ(PreprocessorIO::Stat("Shaders/l.txt", &bDirectory), 0);
    EXPECT_EQ(bDirectory, 0);
    EXPECT_EQ(PreprocessorIO::Stat("Shaders/none", &bDirectory), -1);
}

// Adds two helpers to the file system fixture: one builds an effect description, the other runs
// the preprocessor and returns text that is easy to compare.
class PreprocessorTest : public shader_test::ShaderFs
{
protected:
    static TEffectDescr Descr(const char* szName, const char* szKey = nullptr)
    {
        TEffectDescr d;
        d.m_Name = StrID(szName);
        if (szKey)
            ParseShaderDefines(szKey, d.m_Key);
        return d;
    }
    // The output with its blanks dropped (the preprocessor spaces macro expansions).
    static std::string Run(const TEffectDescr& d, const char* szPrefix, bool bMarkers)
    {
        // The caller owns the returned text and frees it after copying. A null result becomes
        // "(null)", so failures can be compared like any other output.
        char* sz = RunShaderPreprocessor(d, szPrefix, "Shaders/", "ProjectShaders/", bMarkers);
        std::string s = sz ? sz : "(null)";
        Tamb::MemFree(sz);
        std::erase(s, ' ');
        return s;
    }
};

TEST_F(PreprocessorTest, KeyDefinesIncludesAndTheTemporaryCopy)
{
    Write("ProjectShaders/Common.fxh", "#define HALF(x) ((x) / 2)\n");
    Write("Shaders/T.fx", "#include \"Common.fxh\"\n"
                          "int si = SI_MAP;\n"
                          "int half = HALF(FOO);\n"
                          "#ifdef BAR\nint bar = BAR;\n#endif\n");
    TEffectDescr d = Descr("T.fx", "|FOO 8|BAR");
    // The flag value 0x40 reaches the shader as the macro SI_MAP with the value 2, and it comes
    // before the key's own defines in the name of the copy.
    d.m_Key.m_uMaterialFlags = 0x40;
    const std::string s = Run(d, "#define GLSL\n", false);
    // FOO carries its value 8 into HALF and gives ((8)/2). BAR has no value in the key and is
    // defined as 1.
    EXPECT_NE(s.find("intsi=2;"), std::string::npos) << s;
    EXPECT_NE(s.find("inthalf=((8)/2);"), std::string::npos) << s;
    EXPECT_NE(s.find("intbar=1;"), std::string::npos) << s;
    EXPECT_EQ(s.find("#line"), std::string::npos) << s;
    // The name of the copy lists the defines in order, with "-value" after those that were given
    // one. Variants of the same file therefore get separate copies.
    std::string sCopy = Read("ShaderPreprocessorTemp/T.fx.SI_MAP-2.FOO-8.BAR");
    std::erase(sCopy, ' ');
    EXPECT_EQ(sCopy, s);
    // A folder of copies removed behind the preprocessor's back is made again.
    std::filesystem::remove_all(m_Root / "ShaderPreprocessorTemp");
    EXPECT_EQ(Run(d, "#define GLSL\n", false), s);
    sCopy = Read("ShaderPreprocessorTemp/T.fx.SI_MAP-2.FOO-8.BAR");
    std::erase(sCopy, ' ');
    EXPECT_EQ(sCopy, s);
}

// Names share hash buckets with shorter macros; looking them up must not read past the
// shorter entries (the address checks report any such read).
TEST_F(PreprocessorTest, LongNamesBesideShortMacros)
{
    // 120 short macros and 300 long identifiers, whose lengths vary through i % 23, spread over
    // the hash table. Number 130, for example, has 15 extra letters and must expand M10 to 10,
    // while its own name stays untouched.
    std::string sText;
    for (int i = 0; i < 120; ++i)
        sText += "#define M" + std::to_string(i) + " " + std::to_string(i) + "\n";
    std::string sWanted;
    for (int i = 0; i < 300; ++i)
    {
        const std::string sName = "LongIdentifierName" + std::string(size_t(i % 23), 'x') + std::to_string(i);
        sText += "int " + sName + " = M" + std::to_string(i % 120) + ";\n";
        sWanted += "int" + sName + "=" + std::to_string(i % 120) + ";";
    }
    Write("Shaders/N.fx", sText);
    std::string s = Run(Descr("N.fx", "|COMPUTE|BC4|HIGH_QUALITY"), "#define GLSL\n", false);
    // The define lines leave line ends behind, and the wanted text has none.
    std::erase(s, '\n');
    EXPECT_EQ(s, sWanted);
}

TEST_F(PreprocessorTest, LineMarkersNameEnginePaths)
{
    Write("ProjectShaders/Common.fxh", "float common;\n");
    Write("Shaders/T.fx", "#include \"Common.fxh\"\nfloat t;\n");
    const std::string s = Run(Descr("T.fx"), "", true);
    EXPECT_NE(s.find("#line1\"Shaders/T.fx\""), std::string::npos) << s;
    EXPECT_NE(s.find("#line1\"ProjectShaders/Common.fxh\""), std::string::npos) << s;
    EXPECT_NE(s.find("#line2\"Shaders/T.fx\""), std::string::npos) << s;
}

TEST_F(PreprocessorTest, FailuresGiveNoText)
{
    // Three ways to fail: a directive without its expression, an include that is in neither
    // folder, and a source file that does not exist.
    Write("Shaders/Bad.fx", "#if\n#endif\n");
    Write("Shaders/Lost.fx", "#include \"Nowhere.fxh\"\n");
    EXPECT_EQ(Run(Descr("Bad.fx"), "", false), "(null)");
    EXPECT_EQ(Run(Descr("Lost.fx"), "", false), "(null)");
    EXPECT_EQ(Run(Descr("Missing.fx"), "", false), "(null)");
    // A name with a folder is taken as it is.
    Write("Shaders/Sub/S.fx", "int s;\n");
    EXPECT_EQ(Run(Descr("Shaders/Sub/S.fx"), "", false), "ints;\n");
    // This relies on the write above, which created the folder Shaders/Sub. The path exists, yet
    // it cannot be read as a file.
    EXPECT_EQ(Run(Descr("Sub"), "", false), "(null)"); // a folder
}

TEST_F(PreprocessorTest, EffectRecordFromBothPasses)
{
    Write("ProjectShaders/Common.fxh", "#define OUT_COLOR FO_COL0\n");
    // The state pass sees the first branch and the code pass the second. "@pversion" comes out as
    // "#version", and the macro from the include names the output.
    Write("Shaders/E.fx", "#ifdef RENDER_STATE\n"
                          "DEPTH_FUNC = Greater;\n"
                          "__DEFCBUFFER FrameBlock 1\n"
                          "__DEFSAM(tex, FILTER = Trilinear;)\n"
                          "#else\n"
                          "@pversion 430\n"
                          "#include \"Common.fxh\"\n"
                          "out vec4 OUT_COLOR;\n"
                          "#endif\n");
    ShaderFileMap files;
    void* pRecord = nullptr;
    size_t uSize = 0;
    ASSERT_TRUE(PreprocessGLEffect(Descr("E.fx"), &files, pRecord, uSize, "Shaders/", "ProjectShaders/"));
    TGLEffectRecord r;
    ASSERT_TRUE(ReadGLEffectRecord(pRecord, uSize, r));
    const std::string sText(r.pText, r.uTextLength);
    EXPECT_NE(sText.find("#version 430"), std::string::npos) << sText;
    EXPECT_NE(sText.find("FO_COL0 ;"), std::string::npos) << sText;
    // The markers here hold a file number instead of a path, and the map passed in turns that
    // number back into a name.
    EXPECT_NE(sText.find("#line 1 1\n"), std::string::npos) << sText; // the include, file 1
    EXPECT_EQ(sText.find("DEPTH_FUNC"), std::string::npos);
    EXPECT_EQ(r.uColorMask, 1);
    ASSERT_EQ(r.aPairs.size(), 1u);
    EXPECT_EQ(r.aPairs[0].kind, 1);
    EXPECT_EQ(r.aPairs[0].value, 6);
    ASSERT_EQ(r.aConstantBuffers.size(), 1u);
    EXPECT_STREQ(r.aConstantBuffers[0].name, "FrameBlock");
    EXPECT_EQ(r.aConstantBuffers[0].binding, 1);
    ASSERT_EQ(r.aSamplers.size(), 2u); // the filter and the SRGB state every block gets
    // No register map was given, so the sampler has no texture unit yet and -2 stands in its
    // place.
    EXPECT_EQ(r.aSamplers[0].unit, -2);
    EXPECT_STREQ(files.GetName(0), "Shaders/E.fx");
    EXPECT_STREQ(files.GetName(1), "ProjectShaders/Common.fxh");
    // The second pass (the code) is the copy left behind.
    const std::string sCopy = Read("ShaderPreprocessorTemp/E.fx");
    EXPECT_NE(sCopy.find("FO_COL0 ;"), std::string::npos);
    EXPECT_EQ(sCopy.find("DEPTH_FUNC"), std::string::npos);
    Tamb::MemFree(pRecord);
}

} // namespace
