// Post-processing's frame as call traces on the recording device: where the chain's image goes
// between the scene target and "#scene", the clears, the rate limits, the viewport and copies of
// a main view that covers part of the target, the blur kernels and the depth of field, and the
// swap stage.
#include "effects/postProcessTestUtil.h"

#include <cmath>
#include <cstdio>

#include "Kesh/session/sesSceneParams.h"

using namespace Vell;

namespace {

// Runs post-processing one frame at a time and judges it by the calls the device recorded and by
// the values and textures its programs received. A case describes registers and stages as script
// text, compiles them with Build or UpdatePostProcessing, and then calls Frame, which clears,
// renders and returns the trace of the stages alone. DrawTargets reduces that trace to the image
// behind each draw. The frame description is shared by the calls of a case and carries the counter
// and clock that the rate limits depend on. Handles can change with a compilation or a swap, so
// cases read them at the moment they need them.
class PostProcFrame : public post_test::PostProcTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because its m_hScene is copied into the frame below. A case
        // that makes another scene target has to set hSceneColor again.
        PostProcTest::SetUp();
        m_Frame.hSceneColor = m_hScene;
        m_Frame.mainView = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1920, 1080));
        m_Frame.nRealTime = 5000;
        m_Frame.pParams = &m_Params;
    }
    // One frame: its clears, then its stages; the trace of the stages.
    std::vector<std::string> Frame()
    {
        ClearPostProcRegisters();
        // Throws away the calls of the clears, so the trace returned starts with the stages' first
        // call.
        m_Device.TakeTrace();
        RenderPostProcessingStages(m_Frame);
        // Counter and clock advance after rendering, so the next call is a new frame 16 ms later.
        // Cases that need a repeated frame or a pause change these fields between calls.
        ++m_Frame.uFrameCounter;
        m_Frame.nRealTime += 16;
        return m_Device.TakeTrace();
    }
    // The colour targets bound for the frame's draws, in order.
    static std::vector<int32_t> DrawTargets(const std::vector<std::string>& trace)
    {
        std::vector<int32_t> a;
        // Remembers the last image bound to slot 0. Calls for another slot, such as the closing
        // SetRenderTarget(-1, ...), leave it as it is, and a draw before any binding would show as
        // -1.
        int32_t hBound = -1;
        for (const std::string& s : trace)
        {
            int32_t h = 0;
            if (std::sscanf(s.c_str(), "SetRenderTarget(0, %d,", &h) == 1)
                hBound = h;
            else if (s.rfind("DrawIndexed(", 0) == 0)
                a.push_back(hBound);
        }
        return a;
    }
    // The expected text of a copy between level 0 of two images, with the same rectangle on both
    // sides: the image is neither moved nor scaled.
    std::string Blit(int32_t hDest, int32_t hSource, int32_t x, int32_t y, int32_t w, int32_t h) const
    {
        char sz[160];
        std::snprintf(sz, sizeof sz, "Blit(%d, 0, 0, %d, %d, %d, %d, %d, 0, 0, %d, %d, %d, %d, 0)", hDest, x, y, w, h, hSource,
                      x, y, w, h);
        return sz;
    }
    // The program of stage i's effect.
    static post_test::NamedProgram& Program(size_t i)
    {
        return post_test::PostShaderCache::ProgramOf(GetPostProcessing().aStages.at(i).pEffect);
    }
    // Looked up on each call, since a compilation can replace the image behind "#scene".
    int32_t Scene() const { return GetPostProcessing().aRegisters.at(pprScene).hHandle; }

    TPostProcFrame m_Frame;
    Kesh::SceneParams m_Params;
};

TEST_F(PostProcFrame, TwoScreenStagesEndInTheSceneTargetAndThreeAreCopiedBack)
{
    const std::string sStage = "{shader = 'A.fx', inputs = {'#screen'}, output = '#screen'}";
    Describe("", sStage + "," + sStage);
    Build();
    std::vector<std::string> t = Frame();
    // A stage that reads and writes "#screen" must draw into the other of the two images. The
    // first goes from the scene target to "#scene", the second back again, so an even number ends
    // where the frame expects its image.
    EXPECT_EQ(DrawTargets(t), (std::vector<int32_t>{Scene(), m_hScene}));
    EXPECT_TRUE(post_test::Calls(t, "Blit").empty()) << "no copy back";
    // This copy opens the frame and has no rectangle. Later cases therefore find a stage's own
    // copy at index 1 of the CopyResource calls.
    EXPECT_EQ(t.front(), "CopyResource(" + std::to_string(m_hScene) + ", null)");

    Describe("", "{shader = 'A.fx', inputs = {'#screen'}, output = '#screen'}, {shader = 'B.fx', inputs = {'#screen'}, "
                 "output = '#screen'}, {shader = 'C.fx', inputs = {'#screen', '#scene'}, output = '#screen'}");
    Build();
    t = Frame();
    EXPECT_EQ(DrawTargets(t), (std::vector<int32_t>{Scene(), m_hScene, Scene()}));
    // Each stage read the image the one before wrote.
    EXPECT_EQ(Program(0).m_Textures["tex0"], m_hScene);
    EXPECT_EQ(Program(1).m_Textures["tex0"], Scene());
    EXPECT_EQ(Program(2).m_Textures["tex0"], m_hScene);
    EXPECT_EQ(Program(2).m_Textures["tex1"], -1) << "the stage's own output binds no image";
    const std::vector<std::string> blits = post_test::Calls(t, "Blit");
    ASSERT_EQ(blits.size(), 1u);
    // Three stages leave the image in "#scene", so one copy over the whole view brings it back to
    // the scene target.
    EXPECT_EQ(blits[0], Blit(m_hScene, Scene(), 0, 0, 1920, 1080));
    const size_t n = t.size();
    // The copy back has to come before the closing state calls; the last four entries fix that
    // order.
    EXPECT_EQ(t[n - 4], blits[0]);
    EXPECT_EQ(t[n - 3], "SetRenderTarget(0, " + std::to_string(m_hScene) + ", -1, 0)");
    EXPECT_EQ(t[n - 2], "SetDepthState(1, -1, -1)");
    EXPECT_EQ(t[n - 1], "SetRenderTarget(-1, -1, -1, 0)");
}

TEST_F(PostProcFrame, AStageWritingTheScreenWithoutReadingItWritesWhereTheImageIs)
{
    Describe("{name = 'r', size_div = 2}", "{shader = 'W.fx', inputs = {'r'}, output = '#screen'}, "
                                           "{shader = 'A.fx', inputs = {'#screen'}, output = '#screen'}, "
                                           "{shader = 'W.fx', inputs = {'r'}, output = '#screen'}");
    Build();
    const std::vector<std::string> t = Frame();
    // The first stage does not read the screen and draws in place into the scene target. The
    // second reads it and moves the image to "#scene", and the third draws in place there.
    EXPECT_EQ(DrawTargets(t), (std::vector<int32_t>{m_hScene, Scene(), Scene()}));
    EXPECT_EQ(post_test::Calls(t, "Blit").size(), 1u) << "the image ends in #scene";
}

TEST_F(PostProcFrame, WireframeSkipsTheStagesNotTheClear)
{
    Describe("{name = 'r', size = 16, clear = 'always'}", "{shader = 'A.fx', inputs = {'#screen'}, output = 'r'}");
    Build();
    Kesh::Vars::vell_Wireframe.m_nValue = 1;
    // Drops what Build recorded, so the fills counted next come from the clear alone.
    m_Device.TakeTrace();
    ClearPostProcRegisters();
    EXPECT_EQ(post_test::Calls(m_Device.TakeTrace(), "Fill").size(), 3u) << "every register once: #screen, #scene, r";
    RenderPostProcessingStages(m_Frame);
    // Not even the opening copy of the scene is made.
    EXPECT_TRUE(m_Device.TakeTrace().empty());
    // The fills that each register gets once are used up by now; only r, which asks for a clear
    // every frame, is left.
    ClearPostProcRegisters();
    EXPECT_EQ(post_test::Calls(m_Device.TakeTrace(), "Fill"),
              (std::vector<std::string>{"Fill(" + std::to_string(Register("r").hHandle) + ", 0, 0, 0, 0, 0, 1)"}));
    // Wireframe goes off again first, so the empty trace below is due to the other switch alone.
    Kesh::Vars::vell_Wireframe.m_nValue = 0;
    Kesh::Vars::vell_EnablePostprocess.m_nValue = 0;
    RenderPostProcessingStages(m_Frame);
    EXPECT_TRUE(m_Device.TakeTrace().empty());
}

TEST_F(PostProcFrame, AMipRegisterOfSize256ClearsNineLevels)
{
    // The clear value 'x' has the same effect here as 'always': d is filled again by the second
    // clear.
    Describe("{name = 'm', size = 256, mips = 1, clear = 'always', clear_color = '(0.5,0,0,1)'}, {name = 'd', size_div = 2, "
             "mips = 1, clear = 'x'}",
             "");
    Build();
    // This first clear uses up the one fill every register gets, so the next trace holds only the
    // repeated ones.
    ClearPostProcRegisters();
    m_Device.TakeTrace();
    ClearPostProcRegisters();
    const std::string sM = std::to_string(Register("m").hHandle);
    std::vector<std::string> want;
    // Edge 256 halves down to 1 in levels 0 to 8, and each level needs its own fill with the
    // register's colour.
    for (int j = 0; j <= 8; ++j)
        want.push_back("Fill(" + sM + ", " + std::to_string(j) + ", 0, 0.5, 0, 0, 1)");
    want.push_back("Fill(" + std::to_string(Register("d").hHandle) + ", 0, 0, 0, 0, 0, 1)");
    EXPECT_EQ(post_test::Calls(m_Device.TakeTrace(), "Fill"), want) << "a divided size clears level 0 only";
}

TEST_F(PostProcFrame, ARateOf10RunsAboutEverySeventhFrameAndAtOnceAfterAPause)
{
    // Only the first stage depends on R. A frame with two draws ran it, and a frame with one draw
    // held it back.
    Describe("{name = 'r', size = 4}", "{shader = 'A.fx', inputs = {'#screen'}, output = 'r', predicates = 'R'}, "
                                       "{shader = 'B.fx', inputs = {'#screen'}, output = 'r'}");
    Build();
    Run("SetPostProcPredicate('R', true) SetPostProcPredicateMaxFps('R', 10)");
    std::vector<int> aRuns;
    for (int i = 0; i < 60; ++i)
    {
        const size_t nDraws = post_test::Calls(Frame(), "DrawIndexed").size();
        ASSERT_GE(nDraws, 1u) << "the stage without predicates runs every frame";
        if (nDraws == 2)
            aRuns.push_back(i);
    }
    // Asserted before the indexing below, which needs at least one run.
    ASSERT_GE(aRuns.size(), 8u);
    EXPECT_EQ(aRuns[0], 0);
    // A rate of 10 is one run per 100 ms, or 6.25 frames of 16 ms, so gaps of 6 frames (96 ms) and
    // of 7 (112 ms) are both accepted.
    for (size_t i = 1; i < aRuns.size(); ++i)
        EXPECT_TRUE(aRuns[i] - aRuns[i - 1] == 6 || aRuns[i] - aRuns[i - 1] == 7) << aRuns[i - 1] << " " << aRuns[i];
    // 60 frames of 16 ms are 960 ms: about ten runs of 100 ms.
    EXPECT_NEAR(double(aRuns.size()), 9.6, 1.0);

    // The same counter again keeps the frame's choice.
    --m_Frame.uFrameCounter;
    // The loop's last frame held the stage back, and its counter is repeated here. The answer
    // stays the same although the clock is 16 ms further on.
    const size_t nAgain = post_test::Calls(Frame(), "DrawIndexed").size();
    EXPECT_EQ(nAgain, 1u);
    // After a 2-second pause the next frame runs.
    m_Frame.nRealTime += 2000;
    EXPECT_EQ(post_test::Calls(Frame(), "DrawIndexed").size(), 2u);
    // The runs missed during the pause are not made up for: one run, then the limit holds again.
    EXPECT_EQ(post_test::Calls(Frame(), "DrawIndexed").size(), 1u);
    // No limit: every frame; off: none.
    Run("SetPostProcPredicateMaxFps('R', 0)");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(post_test::Calls(Frame(), "DrawIndexed").size(), 2u);
    Run("SetPostProcPredicate('R', false)");
    EXPECT_EQ(post_test::Calls(Frame(), "DrawIndexed").size(), 1u);
}

TEST_F(PostProcFrame, AMainViewOverTheLeftHalf)
{
    Describe("{name = 'h', size_div = 2}", "{shader = 'A.fx', inputs = {'#screen'}, output = 'h'}, "
                                           "{shader = 'B.fx', inputs = {'#screen'}, output = 'h', flags = 1}, "
                                           "{shader = 'C.fx', inputs = {'#screen'}, output = 'h', resolve = '#scene'}");
    Build();
    m_Frame.mainView = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(960, 1080));
    std::vector<std::string> t = Frame();
    const std::vector<std::string> viewports = post_test::Calls(t, "SetViewport");
    ASSERT_EQ(viewports.size(), 3u);
    // h is 960 x 540 and the view covers half the target's width, so the stage draws into 480 x
    // 540 of it.
    EXPECT_EQ(viewports[0], "SetViewport((0 0 480 540))");
    EXPECT_EQ(viewports[1], "SetViewport((0 0 960 540))") << "full resolution";
    // The first pair is one over the viewport's size plus a half; the second is the share of the
    // target the view covers, 960 / 1920 and 1080 / 1080.
    EXPECT_EQ(Program(0).m_Values["ViewportData"], (std::vector<float>{1.0f / 480.5f, 1.0f / 540.5f, 0.5f, 1.0f}));
    // These two constants use the whole output, 960 x 540, and not the part the viewport covers.
    EXPECT_EQ(Program(0).m_Values["SmaaParams"], (std::vector<float>{1.0f / 960, 1.0f / 540, 960, 540}));
    EXPECT_EQ(Program(0).m_Values["FxaaParams"],
              (std::vector<float>{2.0f / 960, 2.0f / 540, 0.4f / 960, 0.4f / 540}));
    EXPECT_EQ(Program(0).m_Values["TexParams0"], (std::vector<float>{1.0f / 1920, 1.0f / 1080, 0, 0}));
    const std::string sH = std::to_string(Register("h").hHandle);
    EXPECT_EQ(post_test::Calls(t, "CopyResource")[1], "CopyResource(" + sH + ", (0 0 480 540))");
    // The third stage's output goes on into "#scene", limited to the same part that was drawn.
    EXPECT_EQ(post_test::Calls(t, "Blit").at(0), Blit(Scene(), Register("h").hHandle, 0, 0, 480, 540)) << "into the resolve register";

    // Edges off the grid are widened outward to multiples of 8.
    m_Frame.mainView = Tamb::Box(Tamb::Point(20, 36), Tamb::Point(970, 1080));
    t = Frame();
    // The viewport keeps the view's corner and ends where the view's fractions of the output do.
    EXPECT_EQ(post_test::Calls(t, "SetViewport")[0], "SetViewport((20 36 475 522))");
    // Here the corner is scaled, to (10, 18), and rounded down to (8, 16). The right edge 485 goes
    // up to 488, while the bottom stays at the output's height, 540, although 544 is the next
    // multiple of 8.
    EXPECT_EQ(post_test::Calls(t, "CopyResource")[1], "CopyResource(" + sH + ", (8 16 488 540))");
    // An empty view copies nothing.
    m_Frame.mainView = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(0, 1080));
    t = Frame();
    EXPECT_EQ(post_test::Calls(t, "CopyResource").size(), 1u) << "only the scene's at the start";
    EXPECT_TRUE(post_test::Calls(t, "Blit").empty());
}

TEST_F(PostProcFrame, BlurKernelsByTheOutputsDivisor)
{
    m_Cache.Declare("VBlur.fx", {"BlurData", "VBlurOffsetsAndWeigths"});
    m_Cache.Declare("HBlur.fx", {"BlurData", "HBlurOffsetsAndWeigths"});
    // The divisor picks the entry of "BloomRadii": a quarter uses entry 0 and an eighth uses entry
    // 1. The last two outputs match neither.
    Describe("{name = 'q', size_div = 4}, {name = 'e', size_div = 8}, {name = 'o', size_div = 1}, {name = 's', size = 64}",
             "{shader = 'VBlur.fx', output = 'q'}, {shader = 'HBlur.fx', output = 'e'}, {shader = 'VBlur.fx', pass = 'o', "
             "output = 'o'}, {shader = 'VBlur.fx', pass = 's', output = 's'}");
    Build();
    m_Params.SetParam("BloomRadii", 0, 6, 0, 0);
    m_Params.SetParam("BloomRadii", 1, 9, 0, 0);
    // Tints from the inner colour toward the outer one, by the strength of "Bloom".
    m_Params.SetParam("BloomInnerTint", 0, int32_t(0xFF8040C0), 0, 0);
    m_Params.SetParam("Bloom", 3, 49, 0, 0);
    Frame();
    const std::vector<float>& q = Program(0).m_Values["BlurData"];
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[3], 3.0f) << "radius 6: six pairs in three vectors";
    const float aInner[3] = {std::pow(128 / 255.0f, 2.2f), std::pow(64 / 255.0f, 2.2f), std::pow(192 / 255.0f, 2.2f)};
    // The tint is linearised with a power of 2.2 and weighted 0.7 against 1. Red, 128 / 255,
    // becomes about 0.22 and ends near 0.454.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(q[size_t(i)], (aInner[i] - 1.0f) * 0.7f + 1.0f, 1e-5f) << i;
    // Six pairs of offset and weight are twelve floats, sent as three vectors of four.
    EXPECT_EQ(Program(0).m_Values["VBlurOffsetsAndWeigths"].size(), 12u);
    // The horizontal kernel of the eighth: radius 9 rounds up to ten pairs, offsets in its texels.
    const std::vector<float>& e = Program(1).m_Values["BlurData"];
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[3], 5.0f);
    float aPairs[2 * nMaxBlurPairs];
    ComputeBlurKernel(10, aPairs);
    const std::vector<float>& k = Program(1).m_Values["HBlurOffsetsAndWeigths"];
    ASSERT_EQ(k.size(), 20u);
    // Offsets are divided by the output's width, 1920 / 8 = 240, to become texture coordinates;
    // weights are passed on unchanged.
    EXPECT_FLOAT_EQ(k[0], aPairs[0] / 240.0f);
    EXPECT_FLOAT_EQ(k[1], aPairs[1]);
    // Divisor 1 and no divisor: radius 0 and no kernel.
    for (size_t i : {2u, 3u})
    {
        EXPECT_EQ(Program(i).m_Values["BlurData"].at(3), 0.0f) << i;
        // With radius 0 the kernel constant is not set at all, so the pair count of 0 is what
        // tells the shader to skip it.
        EXPECT_EQ(Program(i).m_Values.count("VBlurOffsetsAndWeigths"), 0u) << i;
    }
}

TEST_F(PostProcFrame, LargeAndNegativeRadiiFillTheKernelBufferAndNoMore)
{
    m_hScene = SceneTarget(1920, 4320);
    // The frame from SetUp still names the smaller target, so it has to follow the new one.
    m_Frame.hSceneColor = m_hScene;
    m_Cache.Declare("VBlur.fx", {"BlurData", "VBlurOffsetsAndWeigths"});
    Describe("{name = 'q', size_div = 4}", "{shader = 'VBlur.fx', output = 'q'}");
    Build();
    // A quarter of 4320 gives the same 1080 that the direct calls below pass as the output's size.
    ASSERT_EQ(Size(Register("q").hHandle).second, 1080);
    for (int32_t nRadius : {500, -5})
    {
        m_Params.SetParam("BloomRadii", 0, nRadius, 0, 0);
        Frame();
        // A negative radius counts as too large, not as zero. Both end at 64 pairs, which are 128
        // floats or 32 vectors.
        EXPECT_EQ(Program(0).m_Values["BlurData"].at(3), 32.0f) << nRadius;
        EXPECT_EQ(Program(0).m_Values["VBlurOffsetsAndWeigths"].size(), 128u) << nRadius;
    }
    EXPECT_EQ(GetBlurPairCount(500, 1080), 64);
    EXPECT_EQ(GetBlurPairCount(-5, 1080), 64);
    // An odd radius is rounded up to an even count of pairs.
    EXPECT_EQ(GetBlurPairCount(5, 1080), 6);
    // The output's size is a limit too: 9 would round to 10, but an edge of 4 allows only 4 pairs.
    EXPECT_EQ(GetBlurPairCount(9, 4), 4);
    EXPECT_EQ(GetBlurPairCount(0, 1080), 0);
}

TEST(PostProcKernel, WeightsSumToOneAsInDoubles)
{
    for (int32_t n : {2, 6, 20, 64})
    {
        float a[2 * nMaxBlurPairs];
        ComputeBlurKernel(n, a);
        std::vector<double> w(static_cast<size_t>(n)), o(static_cast<size_t>(n));
        double fSum = 0;
        // A bell curve over v / n, so its shape is the same for every n; at the edge, |v| = n, it
        // has fallen to exp(-16.7).
        auto weight = [n](double v) { return std::exp(-16.7 * (std::fabs(v) / n) * (std::fabs(v) / n)); };
        for (int32_t j = 0; j < n; ++j)
        {
            // Each pair stands for two neighbouring taps, x and x + 1, and x runs from -n in steps
            // of two. For n = 2 the pairs are (-2, -1) and (0, 1).
            const double x = -n + 2 * j;
            w[size_t(j)] = weight(x) + weight(x + 1);
            // The offset lies between the two taps by the second one's share, so one linearly
            // filtered read gives both. For n = 2 the second pair weighs 1 + 0.0154 and sits at
            // about 0.0151.
            o[size_t(j)] = x + weight(x + 1) / w[size_t(j)];
            fSum += w[size_t(j)];
        }
        double fGot = 0;
        for (int32_t j = 0; j < n; ++j)
        {
            EXPECT_NEAR(a[2 * j], o[size_t(j)], 1e-5) << n << " " << j;
            // Offsets and weights alternate in the array. Weights are divided by their total, so
            // the blur keeps the image's brightness.
            EXPECT_NEAR(a[2 * j + 1], w[size_t(j)] / fSum, 1e-6) << n << " " << j;
            fGot += a[2 * j + 1];
        }
        EXPECT_NEAR(fGot, 1.0, 1e-6) << n;
    }
}

TEST_F(PostProcFrame, DepthOfFieldFromTheSceneParameters)
{
    m_Cache.Declare("Dof.fx", {"DOFNear", "DOFFar"});
    Describe("", "{shader = 'Dof.fx', inputs = {'#screen'}, output = '#screen'}");
    Build();
    // The parameters are whole numbers in hundredths: 200 is a distance of 2, and a strength of 50
    // is 0.5.
    const std::pair<const char*, int32_t> aValues[] = {{"NearDefocusDistance", 200}, {"NearFocusDistance", 1000},
                                                       {"NearDefocusStrength", 50},  {"FarFocusDistance", 5000},
                                                       {"FarDefocusDistance", 9000}, {"FarDefocusStrength", 80}};
    for (const auto& [szName, n] : aValues)
        m_Params.SetParam(szName, 0, n, 0, 0);
    Frame();
    const float nd = 2, nf = 10, fd = 90, ff = 50;
    auto Near = [](const std::vector<float>& a, std::vector<float> b) {
        // A failed assertion leaves only this lambda; it prevents indexing past b, and the case
        // goes on.
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-5f) << i;
    };
    // The first two numbers are a ramp, depth * x + y, that is 1 at the defocus distance and 0 at
    // the focus. Here it is -0.125 and 1.25: depth 2 gives 1 and depth 10 gives 0.
    Near(Program(0).m_Values["DOFNear"], {1 / (nd - nf), -nf / (nd - nf), 0.5f, 0});
    // The same ramp rises with distance on the far side: 0.025 and -1.25 give 0 at depth 50 and 1
    // at depth 90.
    Near(Program(0).m_Values["DOFFar"], {1 / (fd - ff), -ff / (fd - ff), 0.8f, 0});
    // A focus inside the defocus distance is moved out of it.
    m_Params.SetParam("NearDefocusDistance", 0, -300, 0, 0);
    m_Params.SetParam("NearFocusDistance", 0, -500, 0, 0);
    m_Params.SetParam("FarFocusDistance", 0, 20000, 0, 0);
    Frame();
    // Both negative distances are raised: the defocus to 0 and the focus to 0.01 beyond it. That
    // keeps the divisor from becoming zero and gives 1 / -0.01 = -100.
    EXPECT_NEAR(Program(0).m_Values["DOFNear"][0], -100.0f, 0.01f);
    EXPECT_NEAR(Program(0).m_Values["DOFNear"][1], 1.0f, 1e-4f);
    // The wider tolerance allows for the float error of 90 - 89.99, which the division magnifies.
    EXPECT_NEAR(Program(0).m_Values["DOFFar"][0], 100.0f, 0.1f) << "far focus pulled to 0.01 before the defocus";
}

TEST_F(PostProcFrame, MouseRadialBlurAndTheRestOfTheParameters)
{
    Describe("{name = 'm', size = 32, mips = 1}",
             "{shader = 'All.fx', inputs = {'#depth', '#GBufferNormal', '#GBufferDiffuse', '#GBufferRM', '#EnvMap', 'm', 'm'}, "
             "output = '#screen'}, {shader = 'Other.fx', inputs = {'m'}, output = '#screen'}");
    Build();
    Kesh::Vars::vell_RadialBlurStrength.m_nValue = 250;
    m_Frame.hSceneDepth = 77;
    m_Frame.ahGBuffer[0] = 80;
    m_Frame.ahGBuffer[1] = 81;
    m_Frame.ahGBuffer[2] = 82;
    m_Frame.mouse = Tamb::Point(12, 34);
    m_Frame.uMouseButtons = 2;
    const std::vector<std::string> t = Frame();
    post_test::NamedProgram& p = Program(0);
    // The position is followed by one number per button bit: a mask of 2 leaves the first at 0 and
    // sets the second to 1.
    EXPECT_EQ(p.m_Values["MouseData"], (std::vector<float>{12, 34, 0, 1}));
    // The variable counts in ten-thousandths, so 250 is 0.025.
    EXPECT_FLOAT_EQ(p.m_Values["RadialBlurStrength"].at(0), 0.025f);
    const int32_t hM = Register("m").hHandle;
    EXPECT_EQ(p.m_Textures["tex0"], 77);
    EXPECT_EQ(p.m_Textures["tex1"], 80);
    EXPECT_EQ(p.m_Textures["tex2"], 81);
    EXPECT_EQ(p.m_Textures["tex3"], 82);
    EXPECT_EQ(p.m_Textures["tex4"], -1) << "#EnvMap binds nothing";
    EXPECT_EQ(p.m_Textures["tex5"], hM);
    EXPECT_EQ(p.m_Values["TexParam4"], (std::vector<float>{1.0f / 1920, 1.0f / 1080, 0, 0})) << "the scene's size";
    EXPECT_EQ(p.m_Values["TexParams6"], (std::vector<float>{1.0f / 32, 1.0f / 32, 0, 0}));
    // The mips are made once for the two readers of this write (the second stage wrote #screen).
    EXPECT_EQ(post_test::Calls(t, "GenerateMips"), (std::vector<std::string>{"GenerateMips(" + std::to_string(hM) + ")"}));
}

TEST_F(PostProcFrame, SwapStages)
{
    Describe("{name = 'a', size = 8}, {name = 'b', size = 16}",
             "{custom = 'Swap Registers', output = 'a', output2 = 'b'}, {custom = 'Swap Registers', output = 'a', output2 = "
             "'nothing'}, {custom = 'Swap Registers', output = '#none', output2 = 'b'}, {shader = 'A.fx', inputs = {'a'}, "
             "output = 'b'}");
    Build();
    // Taken before the frame, because the swap exchanges the handles inside the registers.
    const int32_t hA = Register("a").hHandle, hB = Register("b").hHandle;
    const std::vector<std::string> t = Frame();
    EXPECT_EQ(Register("a").hHandle, hB);
    EXPECT_EQ(Register("b").hHandle, hA) << "the stages naming no register did nothing";
    // The shader stage comes after the swap and sees its result: it writes "b", now hA, and reads
    // "a", now hB.
    EXPECT_EQ(DrawTargets(t), (std::vector<int32_t>{hA}));
    EXPECT_EQ(Program(3).m_Textures["tex0"], hB);
    Frame();
    EXPECT_EQ(Register("a").hHandle, hA) << "every frame swaps again";
}

TEST_F(PostProcFrame, ASwappedSceneTargetSurvivesTheNextCompilation)
{
    const std::string sStages = "{custom = 'Swap Registers', output = '#screen', output2 = 'a'}, "
                                "{shader = 'A.fx', inputs = {'a'}, output = '#screen'}";
    Describe("{name = 'a', size = 8}", sStages);
    UpdatePostProcessing(m_hScene);
    // Must be read before the first frame, whose swap moves this image into "#screen".
    const int32_t hA = Register("a").hHandle;
    Frame();
    EXPECT_EQ(Register("a").hHandle, m_hScene);
    EXPECT_EQ(Register("#screen").hHandle, hA);
    // Compiled again (asked for, then at a new size): the renderer's target is not ours to
    // destroy, the one that went into "#screen" is.
    Describe("{name = 'a', size = 8}", sStages);
    // Empties the trace, so the counts of destroyed images cover only the second compilation.
    m_Device.TakeTrace();
    UpdatePostProcessing(m_hScene);
    std::vector<std::string> t = m_Device.TakeTrace();
    EXPECT_EQ(std::count(t.begin(), t.end(), "DestroyResource(" + std::to_string(m_hScene) + ")"), 0);
    EXPECT_EQ(std::count(t.begin(), t.end(), "DestroyResource(" + std::to_string(hA) + ")"), 1);
    // The draw goes to the frame's scene target even though the swap just before it put another
    // image into the "#screen" register.
    EXPECT_EQ(DrawTargets(Frame()), (std::vector<int32_t>{m_hScene})) << "the scene target still draws";

    Frame(); // swapped again
    const int32_t hBig = SceneTarget(1280, 720);
    // The frame and the compilation have to name the same new target.
    m_Frame.hSceneColor = hBig;
    UpdatePostProcessing(hBig);
    t = m_Device.TakeTrace();
    EXPECT_EQ(std::count(t.begin(), t.end(), "DestroyResource(" + std::to_string(m_hScene) + ")"), 0);
    TResourceDesc desc;
    m_Device.GetResourceDesc(m_hScene, desc);
    EXPECT_EQ(desc.width, 1920) << "the old scene target is still there for its owner";
    EXPECT_EQ(DrawTargets(Frame()), (std::vector<int32_t>{hBig}));
}

TEST_F(PostProcFrame, StagesWithoutEffectOrOutputDrawNothing)
{
    Describe("{name = 'r', size = 4}", "{output = 'r'}, {shader = 'A.fx', output = '#none'}, {shader = 'A.fx', output = 'x'}, "
                                       "{shader = 'B.fx', inputs = {'#screen'}, output = 'r'}");
    Build();
    // The first three stages are dropped for lack of a shader, for '#none' as output and for an
    // output that no register has; the draw seen is the fourth stage's.
    EXPECT_EQ(DrawTargets(Frame()), (std::vector<int32_t>{Register("r").hHandle}));
    // A register whose target could not be made takes no draw and no copy.
    m_Device.SetRenderTargetLimit(2); // #scene and r
    // 'lost' is described last, so it is the register that finds the limit of two used up.
    Describe("{name = 'r', size = 4}, {name = 'lost', size = 4}",
             "{shader = 'B.fx', inputs = {'lost'}, output = 'lost'}, {shader = 'B.fx', inputs = {'lost'}, output = 'r'}");
    Build();
    ASSERT_EQ(Register("lost").hHandle, -1);
    const std::vector<std::string> t = Frame();
    // The first stage writes the missing target and is skipped without holding back the second.
    EXPECT_EQ(DrawTargets(t), (std::vector<int32_t>{Register("r").hHandle}));
    EXPECT_EQ(Program(1).m_Textures["tex0"], m_hScene) << "a missing target reads the scene";
}

} // namespace
