// Version-1 records from state and code texts: the code's rewriting, the colour outputs and the
// constant-buffer declarations.
#include <gtest/gtest.h>

#include <string>

#include "Tamb/base/memAlloc.h"
#include "Vell/shaders/rePreprocessor.h"
#include "Vell/shaders/reShaderRecord.h"
#include "shaders/shaderTestUtil.h"

using namespace Vell;

namespace {

// The record of two texts taken apart; false when none is built.
bool Build(const std::string& sStates, const std::string& sCode, ShaderFileMap* pFiles, TGLEffectRecord& r,
           std::vector<uint8_t>& aBytes)
{
    // The builder allocates the record and the caller must release it with MemFree. The bytes are
    // first copied into the caller's vector, so they are still there while r is in use. When
    // building fails there is nothing to free.
    void* p = nullptr;
    size_t u = 0;
    if (!BuildGLEffectRecord(sStates.c_str(), sCode.c_str(), pFiles, p, u))
        return false;
    aBytes.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + u);
    Tamb::MemFree(p);
    return ReadGLEffectRecord(aBytes.data(), aBytes.size(), r);
}

TEST(GLEffectRecord, CodeTextRewriting)
{
    struct Case
    {
        const char* szCode;
        bool bFileMap;
        // An @ and the letter after it are replaced together: @p gives '#', @n a line break, and
        // an unknown letter a plain '@'. With a file map, quoted file names become numbers and
        // what follows them on the line is dropped. Without a map, '#' lines pass through
        // unchanged.
        const char* szText;
    } const aCases[] = {
        {"@pversion 430\nvoid main() {}", true, "#version 430\nvoid main() {}"},
        {"@l 120\nx", true, "#line 120\n\nx"},
        {"@l120x", true, "#line 20\nx"}, // one character after the l is skipped
        {"a@nb", false, "a\nb"},
        {"mail@@host", false, "mail@host"},
        {"@x@", false, "@@"},
        {"#line 7 \"Shaders/T.fx\"\ncode\n# 3 \"ProjectShaders/C.fxh\" 2\nmore", true,
         "#line 7 0\ncode\n#line 3 1\nmore"},
        {"#line 9 \"Shaders/T.fx\"\n", true, "#line 9 0\n"}, // the same file keeps its number
        {"#define X 1\n#version 450\n", true, "define X 1\nversion 450\n"}, // other '#' are dropped
        {"#line 7 \"Shaders/T.fx\"\n#pragma x\n", false, "#line 7 \"Shaders/T.fx\"\n#pragma x\n"},
        {"#", true, ""},
        {"@l", true, "#line 0\n"},
    };
    for (const Case& c : aCases)
    {
        // A new map for each case makes its file numbers start at 0 again.
        ShaderFileMap files;
        TGLEffectRecord r;
        std::vector<uint8_t> a;
        ASSERT_TRUE(Build("", c.szCode, c.bFileMap ? &files : nullptr, r, a)) << c.szCode;
        EXPECT_EQ(std::string(r.pText, r.uTextLength), c.szText) << c.szCode;
    }
    ShaderFileMap files;
    files.GetNumber("Shaders/T.fx");
    EXPECT_EQ(files.GetNumber("ProjectShaders/C.fxh"), 1);
    EXPECT_EQ(files.GetNumber("Shaders/T.fx"), 0);
    // Two files are known, numbered 0 and 1, so 2 is past the end and has no name.
    EXPECT_EQ(files.GetName(2), nullptr);
}

TEST(GLEffectRecord, ColorOutputsOnlyFromDigits)
{
    struct
    {
        const char* szCode;
        uint16_t uMask;
    } const aCases[] = {
        {"void main() {}", 0},
        {"out vec4 FO_COL0; out vec4 FO_COL2;", 5},
        {"FO_COL1 = x; FO_COL1 = y;", 2},
        {"FO_COL9", 0x200},
        {"ends in FO_COL", 0},
        {"FO_COL_ FO_COL- FO_COLx", 0},
        {"FO_COLFO_COL3", 8},
    };
    for (const auto& c : aCases)
        EXPECT_EQ(GetColorOutputMask(c.szCode), c.uMask) << c.szCode;
}

TEST(GLEffectRecord, LayoutStatesAndConstantBuffers)
{
    TGLEffectRecord r;
    std::vector<uint8_t> a;
    // A space or a tab may stand between a buffer's name and its binding.
    ASSERT_TRUE(Build("BLEND = True;\n__DEFSAM(tex, WRAP_S = Mirror;)\n__DEFCBUFFER Frame 1\n__DEFCBUFFER View\t2",
                      "FO_COL1", nullptr, r, a));
    // Head, text, pairs, samplers, buffers back to back.
    EXPECT_EQ(RecordU32(a.data(), 0x10), 0x34u);
    // The text is the 7 characters of "FO_COL1" without a terminator, and no padding follows. The
    // later parts therefore start at odd offsets: 52 + 7 = 59 for the pairs, 67 for the samplers
    // and 155 for the buffers, with the end at 227.
    EXPECT_EQ(RecordU32(a.data(), 0x14), 7u);
    EXPECT_EQ(RecordU32(a.data(), 0x18), 0x34u + 7);
    EXPECT_EQ(RecordU32(a.data(), 0x20), 0x34u + 7);
    EXPECT_EQ(RecordU32(a.data(), 0x24), 0x34u + 7 + 8);
    EXPECT_EQ(RecordU32(a.data(), 0x28), 0x34u + 7 + 8 + 2 * 44);
    EXPECT_EQ(a.size(), 0x34u + 7 + 8 + 2 * 44 + 2 * 36);
    EXPECT_EQ(r.uColorMask, 2);
    ASSERT_EQ(r.aPairs.size(), 1u);
    EXPECT_EQ(r.aPairs[0].kind, 25);
    ASSERT_EQ(r.aSamplers.size(), 2u);
    EXPECT_EQ(r.aSamplers[0].unit, -2);
    ASSERT_EQ(r.aConstantBuffers.size(), 2u);
    EXPECT_STREQ(r.aConstantBuffers[1].name, "View");
    EXPECT_EQ(r.aConstantBuffers[1].binding, 2);

    // At most ten declarations are kept.
    std::string sStates;
    // Twelve are declared, B0 to B11. The extra two are dropped without failing the build, and B9
    // in the last place shows that the first ten are the ones kept.
    for (int i = 0; i < 12; ++i)
        sStates += "__DEFCBUFFER B" + std::to_string(i) + " " + std::to_string(i) + "\n";
    ASSERT_TRUE(Build(sStates, "", nullptr, r, a));
    EXPECT_EQ(r.aConstantBuffers.size(), 10u);
    EXPECT_STREQ(r.aConstantBuffers[9].name, "B9");
}

TEST(GLEffectRecord, BadStatesGiveNoRecord)
{
    shader_test::LogTap log;
    // A missing number, a missing name, a number that is not one and a name of 34 characters all
    // fail with the same message.
    const char* const aBad[] = {"__DEFCBUFFER Frame", "__DEFCBUFFER ", "__DEFCBUFFER Frame x",
                                "__DEFCBUFFER NameThatIsLongerThanThirtyOneChars 1"};
    for (const char* sz : aBad)
    {
        void* p = nullptr;
        size_t u = 0;
        EXPECT_FALSE(BuildGLEffectRecord(sz, "", nullptr, p, u)) << sz;
        // The pointer stays null on failure, so the caller has nothing to release.
        EXPECT_EQ(p, nullptr);
        // Take also empties the log, so each case sees only its own message.
        EXPECT_EQ(log.Take(), "Invalid constant buffer format\n") << sz;
    }
    void* p = nullptr;
    size_t u = 0;
    // An unknown state value fails the build too, but writes nothing to the log.
    EXPECT_FALSE(BuildGLEffectRecord("CULL = Sideways;", "", nullptr, p, u));
    EXPECT_EQ(log.Take(), "");
}

} // namespace
