// The render-state block language: global assignments, sampler blocks with and without a
// register map, comments, numbers of every form, and the texts that make a parse fail.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Tamb/base/memAlloc.h"
#include "Vell/shaders/reRenderStates.h"

namespace {

// The result of a parse as text, so a whole list can be compared at once and a failure prints in
// readable form.
struct Parsed
{
    bool bOk = false;
    std::vector<std::string> aPairs;   // "(kind, value)"
    std::vector<std::string> aRecords; // "(unit, name, kind, value)"
};

// Runs the parser, checks what has to hold for every result, and frees both arrays once their
// content is copied.
Parsed Parse(const std::string& sText, const Vell::TextureRegisterMap* pMap = nullptr)
{
    Parsed r;
    Vell::TRenderStatePair* pPairs = nullptr;
    Vell::TSamplerStateRecord* pRecords = nullptr;
    // Starting at -1 makes the checks below fail if the parser leaves a count unset. An array is
    // null exactly when its count is 0, and this includes parses that fail.
    int32_t nPairs = -1, nRecords = -1;
    r.bOk = Vell::ParseRenderStates(sText.c_str(), pMap, pPairs, nPairs, pRecords, nRecords);
    EXPECT_EQ(pPairs == nullptr, nPairs == 0);
    EXPECT_EQ(pRecords == nullptr, nRecords == 0);
    for (int32_t i = 0; i < nPairs; ++i)
        r.aPairs.push_back("(" + std::to_string(pPairs[i].kind) + ", " + std::to_string(pPairs[i].value) + ")");
    for (int32_t i = 0; i < nRecords; ++i)
    {
        const Vell::TSamplerStateRecord& s = pRecords[i];
        // The name field has 32 bytes and its last one stays zero, so a name keeps at most 31
        // characters.
        EXPECT_EQ(s.name[31], 0);
        r.aRecords.push_back("(" + std::to_string(s.unit) + ", " + s.name + ", " + std::to_string(s.kind) + ", " +
                             std::to_string(s.value) + ")");
    }
    Tamb::MemFree(pPairs);
    Tamb::MemFree(pRecords);
    return r;
}

using Strings = std::vector<std::string>;

TEST(RenderStates, Cases)
{
    const std::string sName40(40, 'n');
    // A failed parse hands back nothing, which is why the failing cases have two empty lists.
    struct Case
    {
        std::string sText;
        bool bOk;
        Strings aPairs;
        Strings aRecords;
    };
    // A second assignment to the same state replaces the first: DEPTH_FUNC ends as one pair. An
    // unknown keyword is passed over, but a known one with an unknown word as its value fails the
    // parse. A sampler block that does not set SRGB gets (5, 0) added at its end. Integers keep
    // their low 32 bits, so 4294967297 becomes 1 and 0x1FFFFFFFF becomes -1. Float states store
    // the bits of the number: 0x10 is 16.0, or 0x41800000, and 1e999 becomes infinity.
    const Case cases[] = {
        {"DEPTH_FUNC = LessOrEqual;\nfloat4 x;\nDEPTH_FUNC = Always;", true, {"(1, 0)"}, {}},
        {"STENCIL_REF = 0x80;", true, {"(5, 128)"}, {}},
        {"STENCIL_REF = 128;", true, {"(5, 128)"}, {}},
        {"DEPTH_OFFSET = -0.5;", true, {"(65, " + std::to_string(int32_t(0xBF000000)) + ")"}, {}},
        {"DEPTH_SLOPE_FACTOR = - 2;", true, {"(66, " + std::to_string(int32_t(0xC0000000)) + ")"}, {}},
        {"POINT_SIZE = 4", true, {"(72, " + std::to_string(0x40800000) + ")"}, {}},
        {"__DEFSAM(name, WRAP_S = Repeat; )", true, {}, {"(-2, name, 0, 1)", "(-2, name, 5, 0)"}},
        {"__DEFSAM(name, SRGB = True; WRAP_T = Mirror;)", true, {}, {"(-2, name, 5, 1)", "(-2, name, 1, 2)"}},
        {"__DEFSAM(" + sName40 + ", FILTER = Anisotropic;)",
         true,
         {},
         {"(-2, " + sName40.substr(0, 31) + ", 3, 5)", "(-2, " + sName40.substr(0, 31) + ", 5, 0)"}},
        {"__DEFSAM( my tex\t, TEX_MS = 1;)", true, {}, {"(-2, mytex, 6, 1)", "(-2, mytex, 5, 0)"}},
        {"BLEND = Maybe;", false, {}, {}},
        {"__DEFSAM name, SRGB = True;", false, {}, {}},
        {"__DEFSAM(name SRGB = True;)", false, {}, {}},
        {"CULLMODE = CW;", true, {}, {}},
        {"// CULL = CW;\nDEPTH = True;", true, {"(0, 1)"}, {}},
        {"/* CULL = CW; */ DEPTH = False; /* BLEND = Maybe;", true, {"(0, 0)"}, {}},
        {"DEPTH = True; // CULL = CW;", true, {"(0, 1)"}, {}},
        {"a / b; DEPTH_WRITE=False;DEPTH=True;", true, {"(2, 0)", "(0, 1)"}, {}},
        {"DEPTH\n=\r\n\tTrue ;", true, {"(0, 1)"}, {}},
        {"DEPTH = ; DEPTH True; CULL CCW", true, {}, {}},
        {"FILTER = Trilinear;", true, {}, {}}, // sampler keywords only inside a block
        {"__DEFSAM(s, CULL = CW; FILTER = Trilinear;)", true, {"(68, 1)"}, {"(-2, s, 3, 4)", "(-2, s, 5, 0)"}},
        {"__DEFSAM(s, __DEFSAM(t, SRGB = False;) WRAP_R = Clamp;", true, {}, {"(-2, s, 5, 0)"}},
        {"STENCIL_MASK = 0x1FFFFFFFF; STENCIL_REF = 4294967297; COLOR_MASK0 = -3;", true,
         {"(6, -1)", "(5, 1)", "(69, -3)"}, {}},
        {"DEPTH_OFFSET = 1e999; DEPTH_SLOPE_FACTOR = 0x10;", true,
         {"(65, " + std::to_string(0x7F800000) + ")", "(66, " + std::to_string(0x41800000) + ")"}, {}},
        {"POINT_SIZE = True;", false, {}, {}}, // a float's token runs to the blank, ';' included
        {"BLEND_SRC = SrcAlpha; BLEND_DST = InvSrcAlpha; BLEND_FUNC = RevSubtract; POLYGON_MODE = Lines;", true,
         {"(26, 6)", "(27, 7)", "(28, 2)", "(73, 1)"}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sText.substr(0, 60));
        const Parsed r = Parse(c.sText);
        EXPECT_EQ(r.bOk, c.bOk);
        EXPECT_EQ(r.aPairs, c.aPairs);
        EXPECT_EQ(r.aRecords, c.aRecords);
    }
}

TEST(RenderStates, RegisterMapChoosesTheBlocks)
{
    const std::string sText =
        "__DEFSAM(tex0, WRAP_S = Repeat;)\n__DEFSAM(unused, WRAP_S = Mirror; DEPTH = True;)\n"
        "__DEFSAM(tex1, SRGB = True;)";
    // Unit 0 is a real entry and must not be taken for "not found". The block "unused" has no
    // entry, so its sampler states are dropped, but the DEPTH set inside it is a global state and
    // is kept.
    const Vell::TextureRegisterMap map = {{"tex0", 3}, {"tex1", 0}};
    const Parsed withMap = Parse(sText, &map);
    EXPECT_TRUE(withMap.bOk);
    EXPECT_EQ(withMap.aRecords, (Strings{"(3, tex0, 0, 1)", "(3, tex0, 5, 0)", "(0, tex1, 5, 1)"}));
    EXPECT_EQ(withMap.aPairs, Strings{"(0, 1)"});
    // Without a map no block is left out, and each record has -2 as its unit.
    const Parsed withoutMap = Parse(sText);
    EXPECT_EQ(withoutMap.aRecords, (Strings{"(-2, tex0, 0, 1)", "(-2, tex0, 5, 0)", "(-2, unused, 0, 2)",
                                            "(-2, unused, 5, 0)", "(-2, tex1, 5, 1)"}));
}

TEST(RenderStates, NamesOfTheKinds)
{
    EXPECT_STREQ(Vell::GetRenderStateName(0), "DEPTH");
    EXPECT_STREQ(Vell::GetRenderStateName(65), "DEPTH_OFFSET");
    EXPECT_STREQ(Vell::GetRenderStateName(74), "ALPHA_TO_COVERAGE");
    // 74 is the last render state, so 75 has no name. The same null answer is given below the
    // range, as the sampler query with -1 shows.
    EXPECT_EQ(Vell::GetRenderStateName(75), nullptr);
    EXPECT_STREQ(Vell::GetSamplerStateName(4), "LOD_BIAS");
    EXPECT_EQ(Vell::GetSamplerStateName(-1), nullptr);
    EXPECT_TRUE(Vell::IsFloatRenderState(72));
    EXPECT_FALSE(Vell::IsFloatRenderState(73));
    EXPECT_TRUE(Vell::IsFloatSamplerState(4));
    const Parsed r = Parse("__DEFSAM(s, LOD_BIAS = -1.5;)");
    // The first record is the one written in the block; the SRGB default comes after it.
    EXPECT_EQ(r.aRecords[0], "(-2, s, 4, " + std::to_string(int32_t(0xBFC00000)) + ")");
}

// The keyword maps are made by whichever parse comes first; parses on other threads may run
// beside it.
TEST(RenderStates, ParsesOnSeveralThreadsAtOnce)
{
    std::vector<std::thread> aThreads;
    // The results are sized before any thread starts, so the references the threads hold stay
    // valid, and each thread writes to its own element without a lock.
    std::vector<Parsed> aResults(4);
    for (Parsed& r : aResults)
        aThreads.emplace_back([&r] { r = Parse("CULL = CCW; __DEFSAM(s, FILTER = Bilinear;)"); });
    // All threads must be joined before the results are read; a std::thread destroyed while still
    // joinable would end the process.
    for (std::thread& t : aThreads)
        t.join();
    for (const Parsed& r : aResults)
    {
        EXPECT_EQ(r.aPairs, Strings{"(68, 2)"});
        EXPECT_EQ(r.aRecords, (Strings{"(-2, s, 3, 1)", "(-2, s, 5, 0)"}));
    }
}

} // namespace
