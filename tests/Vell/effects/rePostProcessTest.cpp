// Post-processing's description and compilation: what the script functions store, how
// registers become targets and textures of the right sizes and formats, how stages find their
// registers, predicates and effects, and when the renderer compiles.
#include "effects/postProcessTestUtil.h"

#include <cstdio>

#include "Kesh/script/luaCallQueue.h"
#include "Vell/shaders/reShaderData.h"
#include "lua/lua.h"

using namespace Vell;

namespace {

// Adds nothing to its base. It gives these tests a suite name of their own, while the device, the
// Lua state and the helpers that describe and build a chain come from PostProcTest.
class PostProcDescription : public post_test::PostProcTest
{
};

TEST_F(PostProcDescription, StagesRepeatTheShaderOfTheNearestEarlierStage)
{
    // The two texts are the insides of the register list and the stage list. The fourth stage
    // names a pass but no shader, which checks that a pass alone does not break the repeating.
    EXPECT_EQ(Describe("", "{output = 'a'}, {shader = 'A.fx', output = 'b'}, {output = 'c'}, {pass = 'x', output = 'd'}, "
                           "{shader = 'B.fx', output = 'e'}, {output = 'f'}"),
              "");
    const std::vector<TPostProcStageDef>& a = GetPostProcessing().aStageDefs;
    ASSERT_EQ(a.size(), 6u);
    // The first stage has nothing before it to repeat, so it stays empty. A.fx then carries
    // through the third and fourth stages until B.fx replaces it for the fifth and sixth.
    const char* aWant[] = {"", "A.fx", "A.fx", "A.fx", "B.fx", "B.fx"};
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].sShader, aWant[i]) << i;
    EXPECT_TRUE(GetPostProcessing().bRebuildRequested.load());
    // A new call starts with no shader to repeat.
    Describe("", "{output = 'a'}");
    EXPECT_EQ(GetPostProcessing().aStageDefs.at(0).sShader, "");
}

TEST_F(PostProcDescription, KeysAreReadAsTextsAndIntegers)
{
    // The values are of mixed kinds on purpose: numbers where texts are expected, fractions and
    // numeric strings where integers are, and kinds that cannot be converted. The wrong kinds fall
    // back to 0 or to no text without making the call fail.
    Describe("{name = 7, size_mul = 0.5, size = 3.9, size_div = '12', mips = 'x', clear = true, clear_color = -16777216}",
             "{output = 'o', flags = -1.5, inputs = {'a', 2, true, {}, 'b'}}");
    const TPostProcRegisterDef& r = GetPostProcessing().aRegisterDefs.at(0);
    EXPECT_EQ(r.sName, "7");
    EXPECT_EQ(r.sSizeMul, "0.5");
    EXPECT_EQ(r.nSize, 3);
    EXPECT_EQ(r.nSizeDiv, 12) << "a numeric string";
    EXPECT_EQ(r.nMips, 0);
    EXPECT_EQ(r.sClear, "") << "a boolean is no text";
    EXPECT_EQ(r.sClearColor, "-16777216");
    const TPostProcStageDef& s = GetPostProcessing().aStageDefs.at(0);
    EXPECT_EQ(s.nFlags, -2) << "floored";
    // The boolean and the table are skipped without leaving a gap, so 'b' moves up from fifth
    // place to third. The number 2 is kept as text.
    EXPECT_EQ(s.aInputs, (std::vector<std::string>{"a", "2", "b"}));
}

TEST_F(PostProcDescription, ANonTableIsReportedAndLeavesWhatWasReadSoFar)
{
    // These entries are the old state that the failing calls below are measured against: whatever
    // a call does not reach must still hold 'kept'.
    Describe("{name = 'kept'}", "{output = 'kept'}");
    // The second argument is no table. The call still answers true, so a script learns of the
    // problem from the reported error and not from the result.
    EXPECT_EQ(Run("return PostProc_SetRegistersAndStages({{name = 'a'}}, 5)"), "true");
    std::vector<std::string> errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Vell::l_PostProc_SetRegistersAndStages: lua_istable(L, -1)"), std::string::npos) << errors[0];
    // Neither the old 'kept' nor the new 'a' is there: the register list is emptied before the
    // check that fails, and nothing is read after it.
    EXPECT_TRUE(GetPostProcessing().aRegisterDefs.empty());
    EXPECT_EQ(GetPostProcessing().aStageDefs.size(), 1u) << "the stages stay";

    // Describe has already asked for a compilation, so the flag is cleared here. Otherwise the
    // last check of this test could not tell whether the bad calls had raised it again.
    GetPostProcessing().bRebuildRequested.store(0);
    EXPECT_EQ(Run("return PostProc_SetRegistersAndStages({{name = 'a'}, 'b', {name = 'c'}}, {})"), "true");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
    // Reading stops at 'b': 'a' before it is stored, 'c' after it is not, and the stage list is
    // not touched even though its own argument was a valid table.
    ASSERT_EQ(GetPostProcessing().aRegisterDefs.size(), 1u);
    EXPECT_EQ(GetPostProcessing().aStageDefs.at(0).sOutput, "kept");
    EXPECT_EQ(Run("return PostProc_SetRegistersAndStages({}, {{output = 'a'}, 7})"), "true");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
    EXPECT_EQ(GetPostProcessing().aStageDefs.size(), 1u);
    EXPECT_FALSE(GetPostProcessing().bRebuildRequested.load()) << "no compilation is asked for";
}

TEST_F(PostProcDescription, FormatNamesInAnyCase)
{
    // Several names may share one format number. A name must match as a whole apart from case, so
    // the trailing blank in "r8 " makes it unknown, and unknown names get 15, the same as
    // rg11b10f.
    const std::pair<const char*, int32_t> aCases[] = {{"R8", 3},        {"r8", 3},       {"argb4", 7},  {"B5G6R5", 4},
                                                      {"argb8", 3},     {"r32f", 22},    {"rg32f", 23}, {"abgr32f", 24},
                                                      {"r16f", 19},     {"ABGR16F", 21}, {"abgr16", 18}, {"rg11b10f", 15},
                                                      {"rg8", 12},      {"", 15},        {"r8 ", 15},   {"bgra8", 15}};
    // The result is used without a null check, so the lookup has to return an entry for unknown
    // names too.
    for (const auto& [szName, nFormat] : aCases)
        EXPECT_EQ(FindPostProcFormat(szName)->nFormat, nFormat) << szName;
}

TEST_F(PostProcDescription, TargetSizesFromTheScene)
{
    // The scene here is 1920 x 1080, so size_div = 3 gives 640 x 360. A zero factor, a negative
    // divisor and a negative size would all give sizes below one, which are raised to 1 x 1.
    Describe("{name = 'fixed', size = 256, size_div = 2}, {name = 'third', size_div = 3}, {name = 'none', size_mul = 0}, "
             "{name = 'neg', size_div = -4}, {name = 'tiny', size = -3}, {name = 'mips', size = 256, mips = 1, format = 'r16f'}",
             "");
    Build();
    EXPECT_EQ(Size(Register("fixed").hHandle), std::make_pair(256, 256)) << "the fixed size wins";
    EXPECT_EQ(Size(Register("third").hHandle), std::make_pair(640, 360));
    EXPECT_EQ(Size(Register("none").hHandle), std::make_pair(1, 1));
    EXPECT_EQ(Size(Register("neg").hHandle), std::make_pair(1, 1));
    EXPECT_EQ(Size(Register("tiny").hHandle), std::make_pair(1, 1));
    EXPECT_EQ(Register("third").nKind, pkRenderTarget);
    EXPECT_EQ(Register("mips").nKind, pkMipTarget);
    const std::vector<std::string> made = post_test::Calls(m_Device.GetTrace(), "CreateRenderTarget");
    // One target for each of the six described registers, and one for "#scene", which is made
    // first.
    ASSERT_EQ(made.size(), 7u);
    const int32_t hScene = Register("#scene").hHandle;
    EXPECT_EQ(made[0], "CreateRenderTarget(\"\", 1920, 1080, 1, 0x2, 1, 0, 15, 0) = " + std::to_string(hScene));
    EXPECT_NE(std::find(made.begin(), made.end(),
                        "CreateRenderTarget(\"pp_mips\", 256, 256, 1, 0x6, 0, 0, 19, 0) = " +
                            std::to_string(Register("mips").hHandle)),
              made.end());
    EXPECT_EQ(m_Device.FindRenderTarget("pp_scene"), hScene);
    EXPECT_EQ(m_Device.FindRenderTarget("pp_third"), Register("third").hHandle);

    // Odd sizes: the divisor and the factor round up.
    m_hScene = SceneTarget(1921, 1081);
    Describe("{name = 'half', size_mul = '0.5'}, {name = 'quarter', size_div = 4}", "");
    Build();
    // 1921 * 0.5 = 960.5 becomes 961 and 1081 * 0.5 = 540.5 becomes 541. By the divisor, 1921 / 4
    // = 480.25 becomes 481 and 1081 / 4 = 270.25 becomes 271.
    EXPECT_EQ(Size(Register("half").hHandle), std::make_pair(961, 541));
    EXPECT_EQ(Size(Register("quarter").hHandle), std::make_pair(481, 271));
}

TEST_F(PostProcDescription, WithoutASizeARegisterIsATexture)
{
    // A format or a mips key does not turn a register into a target; that takes a size key.
    // 'Textures/' ends at the folder and names no file, so that register gets no texture either.
    Describe("{name = 't', format = 'r8', mips = 1}, {name = 'dir', texture = 'Textures/'}", "");
    Build();
    for (const char* sz : {"t", "dir"})
    {
        EXPECT_EQ(Register(sz).nKind, pkTexture) << sz;
        EXPECT_EQ(Register(sz).hHandle, -1) << sz;
        EXPECT_EQ(Register(sz).nTextureId, -1) << sz;
    }
    EXPECT_EQ(post_test::Calls(m_Device.GetTrace(), "CreateRenderTarget").size(), 1u) << "only #scene";
}

TEST_F(PostProcDescription, ClearsAndClearColours)
{
    Describe("{name = 'once', size = 8, clear = 'once'}, {name = 'none', size = 8}, {name = 'always', size = 8, clear = 'always'}, "
             "{name = 'Once', size = 8, clear = 'Once'}",
             "");
    Build();
    EXPECT_FALSE(Register("once").bClearEveryFrame);
    EXPECT_FALSE(Register("none").bClearEveryFrame);
    EXPECT_TRUE(Register("always").bClearEveryFrame);
    // 'Once' differs from 'once' in case, so it is not taken for a single clear and falls in with
    // the registers cleared each frame.
    EXPECT_TRUE(Register("Once").bClearEveryFrame) << "compared exactly";

    const struct
    {
        const char* szText;
        float aColor[4];
    } aCases[] = {
        {"(1,0,0,1)", {1, 0, 0, 1}},
        {"-16777216", {0, 0, 0, 1}},
        // 0xFF000000 written as a script integer stays opaque black.
        {"4278190080", {0, 0, 0, 1}},
        {"0x7f", {0, 0, 0, 0}},
        {"2164260863", {1, 1, 1, float(0x80) / 255.0f}},
        {"(0.5,0.25)", {0.5f, 0.25f, 0, 1}},
        {"(x)", {0, 0, 0, 1}},
        {"16711680", {1, 0, 0, 0}},
    };
    // Plain numbers are read as alpha, red, green, blue from the top byte down: 2164260863 is
    // 0x80FFFFFF, white with alpha 128/255, and 16711680 is 0x00FF0000, red with alpha 0.
    // 4278190080 does not fit a signed 32-bit integer and must not be clamped to one, or black
    // would turn white. "0x7f" comes out as 0, since the digits end at the x.
    for (const auto& c : aCases)
    {
        // Opaque black is the starting value. Components the text does not give come out as set
        // here: "(0.5,0.25)" ends with blue 0 and alpha 1, and "(x)" changes nothing.
        float a[4] = {0, 0, 0, 1};
        ParsePostProcClearColor(c.szText, a);
        EXPECT_EQ(std::vector<float>(a, a + 4), std::vector<float>(c.aColor, c.aColor + 4)) << c.szText;
    }
}

TEST_F(PostProcDescription, RegisterReferences)
{
    // The described '#screen' clashes with a built-in register, and 'a' is described twice. A
    // lookup by name takes the earliest match, so the built-in one and the first 'a' win.
    Describe("{name = 'a', size = 4}, {name = '#screen', size = 4}, {name = 'a', size = 8}",
             "{output = '#none'}, {output = '#NONE'}, {output = 'nowhere'}, {output = 'a', output2 = '#None', resolve = "
             "'#depth', inputs = {'#screen', '#scene', '#GBufferRM', '#EnvMap', 'b', 'a', 'a', 'a'}}");
    Build();
    EXPECT_EQ(FindPostProcRegister("#none"), nPostProcNone);
    // "#none" is the exception to exact comparison: it matches in any case, but it needs its '#'.
    EXPECT_EQ(FindPostProcRegister("#nOnE"), nPostProcNone);
    EXPECT_EQ(FindPostProcRegister("none"), nPostProcUnknown);
    EXPECT_EQ(FindPostProcRegister("#Screen"), nPostProcUnknown) << "names are compared exactly";
    EXPECT_EQ(FindPostProcRegister("a"), 7) << "the earlier of two";
    const std::vector<PostProcStage>& s = GetPostProcessing().aStages;
    ASSERT_EQ(s.size(), 4u) << "stages that name no register stay";
    EXPECT_EQ(s[0].nOutput, nPostProcNone);
    EXPECT_EQ(s[1].nOutput, nPostProcNone);
    EXPECT_EQ(s[2].nOutput, nPostProcUnknown);
    EXPECT_EQ(s[2].nOutput2, -1);
    EXPECT_EQ(s[3].nOutput2, nPostProcNone);
    EXPECT_EQ(s[3].nResolve, pprDepth);
    // Built-in registers come first, which puts the first described one at index 7. The unknown
    // 'b' holds its place as -1, so the inputs after it keep their slots.
    EXPECT_EQ(std::vector<int32_t>(s[3].anInputs, s[3].anInputs + 7), (std::vector<int32_t>{0, 1, 5, 6, -1, 7, 7}));
}

TEST_F(PostProcDescription, ALongRegisterNameIsFoundAsItsTarget)
{
    // The name is far longer than usual, to show that it is not cut short anywhere between the
    // register, its "pp_" target name and the device's lookup.
    const std::string sName(300, 'n');
    Describe("{name = '" + sName + "', size_div = 2}", "");
    Build();
    const int32_t h = Register(sName.c_str()).hHandle;
    ASSERT_NE(h, -1);
    EXPECT_EQ(m_Device.FindRenderTarget(("pp_" + sName).c_str()), h);
    EXPECT_EQ(std::string(Register(sName.c_str()).targetName.c_str()), "pp_" + sName);
}

TEST_F(PostProcDescription, StagesGetEffectsVariantsAndPredicates)
{
    // The second stage has no shader of its own and repeats Post.fx with another pass. Empty
    // pieces of a predicate list are skipped, so 'A,,B' gives two predicates and ',' gives none.
    Describe("{name = 'r', size = 4}",
             "{shader = 'Post.fx', output = 'r', predicates = 'A,,B'}, {pass = 'blur_x', output = 'r', predicates = ' A'},"
             "{output = ''}, {custom = 'Swap Registers', output = 'r', output2 = '#scene', shader = 'X.fx'},"
             "{custom = 'Flip', output = 'r'}, {shader = 'Post.fx', output = 'r', name = 'last', flags = 1, predicates = ','}");
    Build();
    const std::vector<PostProcStage>& s = GetPostProcessing().aStages;
    ASSERT_EQ(s.size(), 4u) << "the empty output and the unknown custom text are dropped";
    // Asked for after the build, so these calls return the numbers the stages were given. Blanks
    // are not trimmed, which is why ' A' is a predicate apart from 'A'.
    const int32_t a = GetPredicateIndex("A"), b = GetPredicateIndex("B"), blankA = GetPredicateIndex(" A");
    EXPECT_EQ(s[0].uPredicates, (1u << a) | (1u << b));
    EXPECT_EQ(s[1].uPredicates, 1u << blankA);
    EXPECT_NE(a, blankA) << "a leading blank makes another predicate";
    EXPECT_EQ(s[3].uPredicates, 0u);
    ASSERT_NE(s[0].pEffect, nullptr);
    EXPECT_EQ(s[0].pEffect, s[3].pEffect) << "one effect per variant";
    ASSERT_NE(s[1].pEffect, nullptr);
    // The pass is part of the effect's key, in capitals, so two passes of one shader file are two
    // variants.
    EXPECT_STREQ(s[1].pEffect->m_Key.m_Defines.c_str(), "|PASS_BLUR_X");
    EXPECT_NE(dynamic_cast<PostShaderData*>(s[0].pEffect->GetShaderData()), nullptr);
    EXPECT_EQ(s[2].custom, StrID("Swap Registers"));
    EXPECT_EQ(s[2].sName, "Swap Registers");
    EXPECT_EQ(s[2].pEffect, nullptr);
    EXPECT_EQ(s[3].sName, "last");
    EXPECT_EQ(s[3].nFlags, sfFullResolution);
    // Three stages have a shader to look up. The first and the last ask for the same variant, so
    // there are three lookups but two effects.
    EXPECT_EQ(m_Cache.aLookups.size(), 3u) << "no lookup for the custom stages";
    EXPECT_EQ(GetPostProcessing().nClearMode.load(), 2);
}

TEST_F(PostProcDescription, PredicatesByScript)
{
    // The frame rate limit is cut to an integer, 12.7 to 12. A predicate not seen before answers
    // false and raises no error.
    EXPECT_EQ(Run("SetPostProcPredicate('Bloom', true) SetPostProcPredicateMaxFps('Bloom', 12.7) "
                  "return GetPostProcPredicate('Bloom'), GetPostProcPredicateMaxFps('Bloom'), GetPostProcPredicate('Other')"),
              "true,12,false");
    // 0.0/0.0 is not a number and is stored as 0, since converting it straight to an integer has
    // no defined result in C++.
    EXPECT_EQ(Run("SetPostProcPredicate('Bloom', false) SetPostProcPredicateMaxFps(pstr('Bloom'), 0.0/0.0) "
                  "return GetPostProcPredicate('Bloom'), GetPostProcPredicateMaxFps('Bloom')"),
              "false,0");
    // Wrong counts and kinds are reported and answer nil.
    for (const char* sz : {"return SetPostProcPredicate('Bloom')", "return SetPostProcPredicate('Bloom', 1)",
                           "return SetPostProcPredicate('Bloom', true, 3)", "return GetPostProcPredicate()",
                           "return GetPostProcPredicate(3)", "return SetPostProcPredicateMaxFps('Bloom', 'x')",
                           "return GetPostProcPredicateMaxFps('a', 'b')"})
    {
        EXPECT_EQ(Run(sz), "nil") << sz;
        // TakeLuaErrors also empties the list, so each round counts the errors of its own call.
        EXPECT_EQ(TakeLuaErrors().size(), 1u) << sz;
    }
    // Unlike the predicate functions, this one accepts extra arguments without an error.
    EXPECT_EQ(Run("ClearPostprocRegisters(1, 2) return const.sfFullResolution"), "1");
    EXPECT_EQ(GetPostProcessing().nClearMode.load(), 2);
}

TEST_F(PostProcDescription, The33rdPredicateIsIgnoredEverywhere)
{
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(GetPredicateIndex("p" + std::to_string(i)), i);
    // Predicates are bits of a 32-bit mask, so the numbers end at 31. Callers must test for -1
    // before shifting, because a shift by a negative count is undefined.
    EXPECT_EQ(GetPredicateIndex("p32"), -1);
    EXPECT_EQ(Run("SetPostProcPredicate('p32', true) SetPostProcPredicateMaxFps('p32', 30) "
                  "return GetPostProcPredicate('p32'), GetPostProcPredicateMaxFps('p32'), GetPostProcPredicate('p31')"),
              "false,0,false");
    EXPECT_EQ(GetPostProcessing().uEnabled.load(), 0u);
    EXPECT_EQ(GetPostProcessing().predicates.aRates.size(), 32u);
    Describe("{name = 'r', size = 4}", "{shader = 'P.fx', output = 'r', predicates = 'p32,p3'}");
    Build();
    // The ignored name adds no bit, so the stage depends on p3 alone: 1 << 3 = 8.
    EXPECT_EQ(GetPostProcessing().aStages.at(0).uPredicates, 1u << 3);
}

TEST_F(PostProcDescription, AFailedSceneTargetLeavesNoStages)
{
    Describe("{name = 'r', size = 4}", "{shader = 'P.fx', output = 'r'}");
    // Makes one allocation fail. The build sets the variable back to 0 and marks it changed, so
    // the next build runs normally.
    Kesh::Vars::vell_TestPostProcAllocationFailure.m_nValue = 1;
    Build();
    EXPECT_TRUE(GetPostProcessing().aStages.empty());
    // "#screen" and "#scene" are there but 'r' is not: compiling stops at the scene target. That
    // is also why the clear mode, which a full build sets to 2, is left alone.
    EXPECT_EQ(GetPostProcessing().aRegisters.size(), 2u);
    EXPECT_EQ(Kesh::Vars::vell_TestPostProcAllocationFailure.m_nValue, 0);
    EXPECT_TRUE(Kesh::Vars::vell_TestPostProcAllocationFailure.m_bChanged);
    EXPECT_TRUE(m_Device.GetResourceFailureFlag());
    EXPECT_EQ(GetPostProcessing().nClearMode.load(), 0) << "unchanged";
    // The next compilation releases the target the failure kept and compiles everything.
    const int32_t nBefore = m_Device.GetTable().GetLiveCount();
    Build();
    EXPECT_EQ(GetPostProcessing().aStages.size(), 1u);
    EXPECT_EQ(m_Device.GetTable().GetLiveCount(), nBefore + 1) << "#scene again and r; the kept one went";

    // A real failure of the creation.
    m_Device.SetRenderTargetLimit(0);
    Build();
    EXPECT_TRUE(GetPostProcessing().aStages.empty());
    // With the creation itself failing there is no target to keep, so the handle stays -1.
    EXPECT_EQ(GetPostProcessing().aRegisters.at(pprScene).hHandle, -1);
}

TEST_F(PostProcDescription, CompiledWhenAskedOnceAndWhenTheSceneChanges)
{
    // A compilation makes "#scene" again.
    auto Builds = [&] { return !post_test::Calls(m_Device.TakeTrace(), "CreateRenderTarget").empty(); };
    Describe("{name = 'r', size_div = 2}", "");
    UpdatePostProcessing(m_hScene);
    // Builds takes the trace and so empties it: each call sees only what was recorded since the
    // trace was last taken.
    EXPECT_TRUE(Builds());
    const int32_t h = Register("r").hHandle;
    UpdatePostProcessing(m_hScene);
    EXPECT_FALSE(Builds()) << "nothing changed";
    Describe("{name = 'r', size_div = 2}", "");
    UpdatePostProcessing(m_hScene);
    // Taken by hand, because two checks need the same trace and Builds would use it up.
    const std::vector<std::string> t = m_Device.TakeTrace();
    EXPECT_EQ(post_test::Calls(t, "CreateRenderTarget").size(), 2u) << "asked for";
    // The old target is released exactly once when the registers are made again; otherwise each
    // rebuild would leak one.
    EXPECT_EQ(std::count(t.begin(), t.end(), "DestroyResource(" + std::to_string(h) + ")"), 1);

    m_Device.TakeTrace();
    const int32_t hBig = SceneTarget(2560, 1440);
    UpdatePostProcessing(hBig);
    EXPECT_TRUE(Builds()) << "a new size";
    // Half of 2560 x 1440, so the register follows the new scene target without a new description.
    EXPECT_EQ(Size(Register("r").hHandle), std::make_pair(1280, 720));

    Describe("{name = 'r', size_div = 2}", "");
    m_Device.TakeTrace();
    // Post-processing switched off and wireframe drawing each hold the compilation back. One
    // variable is changed at a time and restored before the next, so each is tested alone.
    for (auto [pVar, nValue] : {std::pair{&Kesh::Vars::vell_EnablePostprocess, 0}, std::pair{&Kesh::Vars::vell_Wireframe, 1}})
    {
        const int32_t nSaved = pVar->m_nValue;
        pVar->m_nValue = nValue;
        UpdatePostProcessing(hBig);
        EXPECT_TRUE(m_Device.TakeTrace().empty());
        pVar->m_nValue = nSaved;
    }
    // The request made before the loop was not used up by the two skipped updates, so this one
    // compiles.
    UpdatePostProcessing(hBig);
    EXPECT_TRUE(Builds()) << "the request waited";
}

TEST_F(PostProcDescription, ResetQueuesTheRebuildAndTheSwitchesCallItOncePerFrame)
{
    // PP_Rebuild is looked up by name in the script, so a function that counts its calls stands in
    // for the real one.
    Run("rebuilds = 0 function PP_Rebuild() rebuilds = rebuilds + 1 end");
    Describe("{name = 'r', size = 4}", "{shader = 'P.fx', output = 'r'}");
    Build();
    ResetPostProcessing();
    EXPECT_TRUE(GetPostProcessing().aStages.empty());
    EXPECT_TRUE(GetPostProcessing().aRegisters.empty());
    // The reset empties stages and registers at once but leaves the script call in the queue, so
    // the count rises when the queue is run.
    Kesh::RunLuaCallbacks(L);
    EXPECT_EQ(Run("return rebuilds"), "1");

    // Clears changes left over from earlier, so that the counts below come from the Set calls in
    // this test.
    for (Kesh::LuaInt* v : Vars())
        v->m_bChanged = 0;
    Kesh::Vars::vell_EnablePostProcBloom.Set(0);
    Kesh::Vars::vell_EnablePostProcBloom.Set(1);
    // The first check makes the call and clears the change marks, so the second finds nothing to
    // do. Setting the switch to 0 and back to 1 still counts as a change.
    CheckPostProcRebuild(L);
    CheckPostProcRebuild(L);
    EXPECT_EQ(Run("return rebuilds"), "2") << "two changes, one call";
    Kesh::Vars::vell_EnablePostProcVogelBlur.Set(1);
    Kesh::Vars::vell_FxaaSharpness.Set(7); // not one of the switches
    CheckPostProcRebuild(L);
    EXPECT_EQ(Run("return rebuilds"), "3");
    // The call before could have come from either variable. Changing the sharpness alone leaves
    // the count at 3, which shows that the blur switch caused it.
    Kesh::Vars::vell_FxaaSharpness.Set(8);
    CheckPostProcRebuild(L);
    EXPECT_EQ(Run("return rebuilds"), "3");
}

} // namespace
