// The drawing functions of the script table `UIL`: what each writes into the stream, the
// argument checks, the colour conversions and the stream copies.
#include "uiFixture.h"

#include "lua/lua.h"

using namespace Vell;
using namespace Vell::UIL;
using ui_test::UIFixture;

namespace {

// Both helpers build the chunk first, then lock the stream and return copies, so a test can
// compare the result after the lock is gone.
class UILScript : public UIFixture
{
protected:
    // The pending stream of one build of the chunk.
    std::vector<int> OpsOf(const std::string& sCode)
    {
        BuildScript(sCode);
        std::lock_guard<std::mutex> lock(GetStreamLock());
        return Ops(GetPendingStream());
    }
    std::vector<Tamb::Box> RectsOf(const std::string& sCode)
    {
        BuildScript(sCode);
        std::lock_guard<std::mutex> lock(GetStreamLock());
        std::vector<Tamb::Box> a;
        // Find gives record offsets in stream order, so the boxes come back in the order they were
        // drawn and a test may compare the whole list.
        for (size_t o : Find(GetPendingStream(), DrawOp::SolidRect))
            a.push_back(GetPendingStream().At<SolidRectRecord>(o)->dest);
        return a;
    }
};

Tamb::Box UilBox(int x1, int y1, int x2, int y2)
{
    return Tamb::Box(Tamb::Point(x1, y1), Tamb::Point(x2, y2));
}

} // namespace

// The count is exact, so adding or removing an entry of UIL means changing the expected 70 here.
TEST_F(UILScript, TableAndConstants)
{
    // 60 of the table's own and the video player's 10.
    EXPECT_EQ(Run("local n = 0 for k, v in pairs(UIL) do n = n + 1 end return n, type(UIL.IsImageReady), "
                  "type(UIL.videoGetFrameCount)"),
              "70,function,function");
    EXPECT_EQ(Run("return const.intfIgnoreParent, const.modDynPos, const.mifHiddenUnderExploration, const.intAnimate"),
              "256,3,4,7");
    // The width of 1280 is also what the last test relies on when it turns vertex positions back
    // into pixels.
    EXPECT_EQ(Run("return UIL.GetScreenSize() == UIL.GetOSScreenSize(), UIL.GetScreenSize():x()"), "true,1280");
}

TEST_F(UILScript, BlendModes)
{
    // Only the full names count as strings: 'additive' is refused although 'blendAdditive' is
    // taken. A plain number such as 5 goes through as it stands, while 0 and a table write no
    // record.
    const struct
    {
        const char* szArg;
        int nWritten; // 0: nothing
    } cases[] = {{"'blendAdditive'", 2}, {"'blendNormal'", 1}, {"'additive'", 0}, {"0", 0}, {"{}", 0}, {"5", 5}};
    for (const auto& c : cases)
    {
        BuildScript(std::string("UIL.SetBlendMode(") + c.szArg + ") return UIL.GetBlendMode()");
        // The lock lasts for one pass of the loop, so it is released before the next BuildScript,
        // also on the way through continue.
        std::lock_guard<std::mutex> lock(GetStreamLock());
        const std::vector<size_t> modes = Find(GetPendingStream(), DrawOp::BlendMode);
        if (c.nWritten == 0)
        {
            // A refused argument must leave no record behind, and the script must still read mode
            // 1.
            EXPECT_TRUE(modes.empty()) << c.szArg;
            EXPECT_EQ(m_sResult, "1") << c.szArg;
            continue;
        }
        // Stops the test here when there is no record, since modes[0] is read below.
        ASSERT_EQ(modes.size(), 1u) << c.szArg;
        int32_t n = 0;
        std::memcpy(&n, GetPendingStream().PayloadAt(modes[0]), 4);
        EXPECT_EQ(n, c.nWritten);
        EXPECT_EQ(m_sResult, std::to_string(c.nWritten));
    }
}

TEST_F(UILScript, SolidAndBorderRects)
{
    // Four arguments are reported and draw nothing; five take the points as texture coordinates.
    EXPECT_TRUE(RectsOf("UIL.DrawSolidRect(box(0, 0, 10, 10), 0xFF00FF00, 0, point(1, 2))").empty());
    // Taking the errors here lets the count at the end of this test cover its own call alone.
    ASSERT_EQ(TakeLuaErrors().size(), 1u);
    BuildScript("UIL.DrawSolidRect(box(0, 0, 10, 10), 0xFF00FF00, 7, point(250, 500), point(750, 1000))");
    {
        // The block ends this lock before RectsOf takes it again; std::mutex must not be locked
        // twice by one thread.
        std::lock_guard<std::mutex> lock(GetStreamLock());
        const SolidRectRecord* r = GetPendingStream().At<SolidRectRecord>(Find(GetPendingStream(), DrawOp::SolidRect)[0]);
        // Points are given in thousandths of the texture: the first x of 250 becomes 0.25 and the
        // last y of 1000 becomes 1.0.
        EXPECT_FLOAT_EQ(r->afUV[0], 0.25f);
        EXPECT_FLOAT_EQ(r->afUV[3], 1.0f);
        EXPECT_EQ(r->uColor, 0xFF00FF00u);
        EXPECT_EQ(r->uDesaturation, 7);
    }
    // The edges come as left, right, top, bottom. With a size of 2 the right one starts at 100 - 2
    // = 98 and the bottom one at 50 - 2 = 48; all four run the full length, so they overlap in the
    // corners.
    EXPECT_EQ(RectsOf("UIL.DrawBorderRect(box(0, 0, 100, 50), 2, 0, 0xFFFFFFFF)"),
              (std::vector<Tamb::Box>{UilBox(0, 0, 2, 50), UilBox(98, 0, 100, 50), UilBox(0, 0, 100, 2),
                                      UilBox(0, 48, 100, 50)}));
    EXPECT_EQ(RectsOf("UIL.DrawBorderRect(box(0, 0, 100, 50), 0, 0, 0xFFFFFFFF, 0x80000000)"),
              (std::vector<Tamb::Box>{UilBox(0, 0, 100, 50)}))
        << "only the fill";
    // The top byte of a colour is its alpha. It is 0 for both border and fill here, so even a
    // border of size 3 leaves no record.
    EXPECT_TRUE(RectsOf("UIL.DrawBorderRect(box(0, 0, 100, 50), 3, 3, 0x00FFFFFF, 0x00FFFFFF)").empty())
        << "no alpha, nothing";
    EXPECT_TRUE(RectsOf("UIL.DrawBorderRect(box(0, 0, 100, 50), 3)").empty());
    ASSERT_EQ(TakeLuaErrors().size(), 1u);
}

TEST_F(UILScript, LinesAndArgumentChecks)
{
    // A width of -1 gives the same record kind, 6, as a plain DrawLine; a width of 3 gives kind 7.
    EXPECT_EQ(OpsOf("UIL.DrawLineAntialised(-1, point(0, 0), point(5, 5))"), std::vector<int>{6});
    EXPECT_EQ(OpsOf("UIL.DrawLineAntialised(3, point(0, 0), point(5, 5)) UIL.DrawLine(point(0, 0), point(5, 5))"),
              (std::vector<int>{7, 6}));
    // Too few arguments, too many, and values of the wrong type.
    const char* aBad[] = {"UIL.DrawLine(point(0, 0))", "UIL.DrawLine(point(0, 0), 5)", "UIL.SetColor()",
                          "UIL.SetColor(1, 2)", "UIL.PushClipRect(box(0, 0, 1, 1), 1)", "UIL.DrawTexture(1)",
                          "UIL.DrawImageFit('UI/a.dds', box(0, 0, 1, 1), 5)"};
    for (const char* sz : aBad)
    {
        // A build that draws nothing still holds one clip record (3), so the expected list is not
        // empty.
        EXPECT_EQ(OpsOf(sz), std::vector<int>{3}) << sz << ": nothing but the empty clip";
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), 1u) << sz;
        EXPECT_NE(errors[0].find("Kesh::l_uil"), std::string::npos) << errors[0];
    }
    // The colour has its top bit set and must come back as the positive 2148606515, not as a
    // negative 32-bit number. The desaturation of 511 comes back as 255.
    EXPECT_EQ(Run("UIL.SetColor(0x80112233) UIL.SetDesaturation(0x1FF) return UIL.GetColor(), UIL.GetDesaturation()"),
              std::to_string(0x80112233u) + ",255");
}

TEST_F(UILScript, ImageFitAndClip)
{
    BuildScript("UIL.DrawImageFit('UI/a.dds', box(100, 200, 140, 240), 100, 50)");
    std::lock_guard<std::mutex> lock(GetStreamLock());
    const DrawStream& s = GetPendingStream();
    EXPECT_EQ(Ops(s), (std::vector<int>{3, 12, 4}));
    const ImageRecord* r = const_cast<DrawStream&>(s).At<ImageRecord>(Find(s, DrawOp::Image)[0]);
    // The image keeps its 100 by 50 size and is centred on the box: the centre is (120, 220), so x
    // runs from 120 - 50 to 120 + 50 and y from 220 - 25 to 220 + 25. It sticks out on all sides,
    // hence the clip around it.
    EXPECT_EQ(r->dest, UilBox(70, 195, 170, 245));
    const PushClipRectRecord* c = const_cast<DrawStream&>(s).At<PushClipRectRecord>(0);
    // Clip records hold pixels times 256, so 100 is stored as 25600.
    EXPECT_EQ(c->clip, UilBox(100 << 8, 200 << 8, 140 << 8, 240 << 8));
    EXPECT_TRUE(c->bIntersect);
}

TEST_F(UILScript, ColourConversions)
{
    EXPECT_EQ(Run("return UIL.RGBtoHSV(255, 0, 0)"), "0,255,255");
    EXPECT_EQ(Run("return UIL.RGBtoHSV(0, 0, 0)"), "0,0,0");
    // Hue runs over a byte instead of 360 degrees: green at 120 degrees is a third of 255, which
    // is 85.
    EXPECT_EQ(Run("return UIL.RGBtoHSV(0, 255, 0)"), "85,255,255");
    EXPECT_EQ(Run("return UIL.HSVtoRGB(0, 255, 255)"), "255,0,0");
    // With an argument short, the call gives a single 0 instead of three values, and one error.
    EXPECT_EQ(Run("return UIL.RGBtoHSV(1, 2)"), "0");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
}

TEST_F(UILScript, CopyDrawStream)
{
    // The offsets of one build, taken while it was written.
    BuildScript(R"(
        local a = UIL.GetDrawStreamOffset()
        UIL.PushClipRect(box(0, 0, 50, 50))
        UIL.DrawSolidRect(box(0, 0, 100, 100), 0xFFFF0000)
        UIL.DrawLine(point(0, 0), point(10, 10))
        UIL.PopClipRect()
        local b = UIL.GetDrawStreamOffset()
        UIL.DrawSolidRect(box(5, 5, 6, 6))
        return a, b)");
    const std::string sOffsets = m_sResult;
    ASSERT_EQ(sOffsets, "0,216");
    // The copy reads the render stream, so this build has to be rendered before the next script
    // can copy from it.
    RenderUI();
    // Copied because the next render replaces the vertices. The first 8 are the rect's 6 and the
    // line's 2; the small rect drawn after the range is left out.
    const std::vector<UIVertex> original(GetVertices().begin(), GetVertices().begin() + 8);
    // From the render stream: the range repeats exactly; offsets inside records are refused.
    BuildScript(R"(
        return UIL.CopyDrawStream(0, 0), UIL.CopyDrawStream(4, 216), UIL.CopyDrawStream(0, 100),
               UIL.CopyDrawStream(0, 100000), UIL.CopyDrawStream('x', 216), UIL.CopyDrawStream(0, 216))");
    // Lua cuts every call but the last in a return list to one value, so only the successful copy
    // shows its two numbers. The refused ones are an empty range, a start inside a record, an end
    // inside one, an end past the stream and a string.
    EXPECT_EQ(m_sResult, "false,false,false,false,false,true,0,216");
    RenderUI();
    // Clip, rect, line and pop appear once, so the five refused calls wrote nothing.
    EXPECT_EQ(Ops(GetRenderStream()), (std::vector<int>{3, 10, 6, 4}));
    ASSERT_EQ(GetVertices().size(), original.size());
    for (size_t i = 0; i < original.size(); ++i)
    {
        EXPECT_EQ(GetVertices()[i].x, original[i].x) << i;
        EXPECT_EQ(GetVertices()[i].y, original[i].y) << i;
        EXPECT_EQ(GetVertices()[i].u, original[i].u) << i;
    }
}

// A copied clip and modifier range keeps its own links and loses the ones that leave it.
TEST_F(UILScript, CopiedLinksStayInsideTheCopy)
{
    Build([] {
        WritePushClipRect(UilBox(0, 0, 500, 500), false);
        const size_t m = GetWriteStream().AppendRaw(DrawOp::Interpolation, nInterpolationSize);
        ModifierRecordBase base{};
        // A marker in the reserved bytes, so that the check on the copy can tell cleared bytes
        // from copied ones.
        std::memset(base.aReserved, 0xAB, sizeof(base.aReserved));
        base.nParent = -1;
        std::memcpy(GetWriteStream().PayloadAt(m), &base, sizeof(base));
        // The record was appended by hand, so the writer must be told it is the current modifier;
        // the inner clip takes its modifier link from here.
        GetWriterState().nModifierTop = int32_t(m);
        WritePushClipRect(UilBox(0, 0, 50, 50), true); // links to the outer clip and the modifier
        WriteSolidRect(UilBox(0, 0, 100, 100), 0xFFFFFFFF, 0, nullptr);
        WritePopClipRect();
        ModifiersSetTop(-1);
        WritePopClipRect();
    });
    RenderUI();
    const size_t nInner = Find(GetRenderStream(), DrawOp::PushClipRect)[1];
    const size_t nModifier = Find(GetRenderStream(), DrawOp::Interpolation)[0];
    Build([&] {
        std::lock_guard<std::mutex> lock(GetStreamLock());
        // The range starts at the modifier, just after the outer clip, and runs to the end. It
        // therefore includes the outer clip's pop but not its push.
        CopyStreamRange(GetRenderStream(), nModifier, GetRenderStream().Size() - nModifier);
    });
    RenderUI();
    DrawStream& s = GetRenderStream();
    EXPECT_EQ(Ops(s), (std::vector<int>{102, 3, 10, 4, 101, 4}));
    ModifierRecordBase base;
    // The modifier was the first record of the range, so its copy sits at offset 0.
    std::memcpy(&base, s.PayloadAt(0), sizeof(base));
    EXPECT_EQ(base.nParent, -1);
    EXPECT_EQ(base.aReserved[0], 0) << "no stray bytes are carried over";
    const PushClipRectRecord* c = s.At<PushClipRectRecord>(Find(s, DrawOp::PushClipRect)[0]);
    EXPECT_EQ(c->nPrevClip, -1) << "the outer clip was not copied";
    // Links are offsets and shift with the range: the old link equals the start of the range, and
    // the difference is 0.
    EXPECT_EQ(c->nModifierTop, 0) << "the modifier moved with the copy";
    (void)nInner;
    // The lone pop of the outer clip changes nothing; the rect is clipped as before.
    ASSERT_EQ(GetVertices().size(), 6u);
    // Positions run from -1 to 1 over 1280 pixels, so (x + 1) * 640 is the pixel. The clip edge at
    // 50 is x = -0.921875; without the clip the rect would reach 100.
    for (const UIVertex& v : GetVertices())
        EXPECT_LE((v.x + 1.0f) * 640.0f, 50.0f + 1e-3f);
}
