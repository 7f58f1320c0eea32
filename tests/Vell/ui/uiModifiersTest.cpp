// Stream modifiers at fixed clocks: evaluation over time, the walks that apply them to a record,
// the script table that opens them and the nine-part frame writer.
#include "uiFixture.h"

#include <cstdlib>
#include <cstring>
#include <random>

#include "Kesh/input/inCursor.h"
#include "Kesh/input/inWindowState.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Vell/cameras/camCursorPick.h"
#include "Vell/cameras/camGamepadCursor.h"
#include "Vell/cameras/camViewsPick.h"
#include "Vell/ui/uiFrames.h"
#include "Vell/ui/uiModifiers.h"
#include "collision/colTestRealm.h"

using namespace Vell;
using namespace Vell::UIL;
using ui_test::UIFixture;

namespace {

using UIModifiers = UIFixture;

using ui_test::kFullUV;
using ui_test::Px;
using ui_test::Py;

// Builds a rect interpolation from a to b. The four slots hold x, y, width and height, not two
// corners, as fixed point with 8 fractional bits, so 100 pixels are stored as 25600.
UILInterpolation Rect(const Tamb::Box& a, const Tamb::Box& b, int32_t nStart, int32_t nDuration, int32_t nFlags = 0)
{
    UILInterpolation m = MakeInterpolation();
    m.nType = intRect;
    const int32_t s[4] = {a.min.x << 8, a.min.y << 8, (a.max.x - a.min.x) << 8, (a.max.y - a.min.y) << 8};
    const int32_t e[4] = {b.min.x << 8, b.min.y << 8, (b.max.x - b.min.x) << 8, (b.max.y - b.min.y) << 8};
    std::memcpy(m.anStart, s, sizeof(s));
    std::memcpy(m.anEnd, e, sizeof(e));
    m.nStartTime = nStart, m.nDuration = nDuration, m.nFlags = nFlags;
    return m;
}

// Builds an interpolation of a single number over 1000 ms. Only slot 0 is set; the start time and
// the other slots stay as MakeInterpolation leaves them.
UILInterpolation Value(int32_t nType, int32_t a, int32_t b, int32_t nFlags = 0)
{
    UILInterpolation m = MakeInterpolation();
    m.nType = nType;
    m.anStart[0] = a << 8, m.anEnd[0] = b << 8;
    m.nDuration = 1000, m.nFlags = nFlags;
    return m;
}

// The x range and the y range of the first record's vertices.
struct Span
{
    float x1, y1, x2, y2;
};
// Takes the bounds in pixels of the six vertices from nFirst on, so nFirst is a vertex index and
// the second record starts at 6. With no vertices there the result keeps its 1e9 sentinels, which
// fail any sensible comparison.
Span SpanOf(const std::vector<UIVertex>& v, size_t nFirst = 0)
{
    Span s{1e9f, 1e9f, -1e9f, -1e9f};
    for (size_t i = nFirst; i < nFirst + 6 && i < v.size(); ++i)
        s.x1 = std::min(s.x1, Px(v[i])), s.x2 = std::max(s.x2, Px(v[i])), s.y1 = std::min(s.y1, Py(v[i])),
        s.y2 = std::max(s.y2, Py(v[i]));
    return s;
}

// A frozen modifier shows its values at the freeze time whatever the frame's clocks are.
UILInterpolation Frozen(UILInterpolation m, int32_t t)
{
    // Once the flag is set, nLastTime is the time at which the modifier is evaluated. Tests pass a
    // time beyond the duration to get the end values.
    m.nFlags |= intfFrozen;
    m.nLastTime = t;
    return m;
}

} // namespace

TEST(UIInterpolation, EvaluationOverTime)
{
    struct Case
    {
        const char* szCase;
        int32_t nFlags, t;
        int32_t nWant; // current[0] of a value going 0 -> 200 (fixed point) over 1000 ms from 0
    } cases[] = {
        {"half way", 0, 500, 100 << 8},
        {"start in the future", 0, -300, 0},
        {"start in the future, reversed", intfInverse, -300, 200 << 8},
        {"looping at 2500 ms", intfLooping, 2500, 100 << 8},
        {"ping-pong at 250 ms", intfPingPong, 250, 100 << 8},
        {"ping-pong at 500 ms", intfPingPong, 500, 200 << 8},
        {"ping-pong at 750 ms", intfPingPong, 750, 100 << 8},
        {"ping-pong after", intfPingPong, 1500, 0},
        {"finished", 0, 1500, 200 << 8},
        {"finished, back to start", intfBackToStart, 1500, 0},
        {"game clock", intfGameTime, 0, 100 << 8}, // clock B is 500
    };
    // Evaluate takes two clocks, and intfGameTime chooses the second, fixed at 500 here. Looping
    // wraps 2500 to 500, which is half way. Ping-pong goes there and back within one duration: it
    // peaks at 500 ms and is half way again at 750.
    for (const Case& c : cases)
    {
        UILInterpolation m = Value(intAlpha, 0, 200, c.nFlags);
        m.Evaluate(c.t, 500);
        EXPECT_EQ(m.anCurrent[0], c.nWant) << c.szCase;
    }
    UILInterpolation m = Frozen(Value(intAlpha, 0, 200), 250);
    // Both clocks say 900, which would give 180; the frozen time of 250 gives 50.
    m.Evaluate(900, 900);
    EXPECT_EQ(m.anCurrent[0], 50 << 8) << "frozen at 250 ms";
    // A day-long duration still eases without overflowing the easing's int32 times.
    UILInterpolation l = Value(intAlpha, 0, 200);
    // One day in milliseconds, evaluated at its middle. The elapsed time times the value range,
    // 43200000 * 51200, is far beyond 32 bits. The tolerance of 2 is in units of 1/256.
    l.nDuration = 86400000;
    l.Evaluate(43200000, 0);
    EXPECT_NEAR(l.anCurrent[0], 100 << 8, 2);
}

TEST_F(UIModifiers, RectInterpolationMovesRecordsAndTheirClip)
{
    const Tamb::Box a(Tamb::Point(0, 0), Tamb::Point(100, 100)), b(Tamb::Point(50, 50), Tamb::Point(250, 250));
    Build([&] {
        // Half way from a to b the rect is at 25,25 with a size of 150, and its start size was
        // 100. So 10 maps to 25 + 10 * 1.5 = 40 and 20 maps to 55.
        PushInterpolation(Frozen(Rect(a, b, 0, 1000), 500));
        WriteSolidRect(Tamb::Box(Tamb::Point(10, 10), Tamb::Point(20, 20)), 0xFFFFFFFF, 0, kFullUV);
        // Setting the top to -1 closes every open modifier, so the second record is drawn where it
        // was written.
        ModifiersSetTop(-1);
        WriteSolidRect(Tamb::Box(Tamb::Point(10, 10), Tamb::Point(20, 20)), 0xFFFFFFFF, 0, kFullUV);
    });
    RenderUI();
    const std::vector<UIVertex>& v = GetVertices();
    ASSERT_EQ(v.size(), 12u);
    const Span s = SpanOf(v);
    EXPECT_FLOAT_EQ(s.x1, 40.0f);
    EXPECT_FLOAT_EQ(s.y1, 40.0f);
    EXPECT_FLOAT_EQ(s.x2, 55.0f);
    EXPECT_FLOAT_EQ(s.y2, 55.0f);
    EXPECT_FLOAT_EQ(SpanOf(v, 6).x1, 10.0f) << "the record after the pop is not moved";
}

TEST_F(UIModifiers, ColourWalks)
{
    struct Case
    {
        const char* szCase;
        std::vector<UILInterpolation> chain; // outermost first
        uint32_t uColor;
        uint8_t uDesat;
    } cases[] = {
        {"alpha multiply half", {Frozen(Value(intAlpha, 255, 0), 500)}, 0x7FFFFFFF, 0},
        {"alpha set inside alpha multiply", {Frozen(Value(intAlpha, 0, 0), 0), Frozen(Value(intSetAlpha, 200, 200), 0)},
         0xC8FFFFFF, 0},
        {"desaturation", {Frozen(Value(intDesaturation, 255, 255), 0)}, 0xFFFFFFFF, 255},
        {"colour stop keeps an outer desaturation out",
         {Frozen(Value(intDesaturation, 255, 255), 0), Frozen(Value(intAlpha, 255, 255, intfIgnoreParent), 0)},
         0xFFFFFFFF, 0},
    };
    for (const Case& c : cases)
    {
        Build([&] {
            for (const UILInterpolation& m : c.chain)
                PushInterpolation(m);
            WriteSolidRect(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(10, 10)), 0xFFFFFFFF, 0, kFullUV);
        });
        RenderUI();
        const std::vector<UIVertex>& v = GetVertices();
        ASSERT_EQ(v.size(), 6u) << c.szCase;
        EXPECT_EQ(v[0].uColor, c.uColor) << c.szCase;
        // The vertex carries desaturation as a fraction, so a full 255 becomes 1.0.
        EXPECT_FLOAT_EQ(v[0].fDesaturation, float(c.uDesat) / 255.0f) << c.szCase;
    }
}

TEST_F(UIModifiers, ColourStopLetsAnOuterRectThrough)
{
    const Tamb::Box a(Tamb::Point(0, 0), Tamb::Point(100, 100)), b(Tamb::Point(100, 0), Tamb::Point(200, 100));
    Build([&] {
        // At its end time the rect has moved 100 pixels to the right and kept its size, so the
        // record's left edge goes from 0 to 100. The alpha modifier inside it stops colours from
        // outside but must not stop this movement.
        PushInterpolation(Frozen(Rect(a, b, 0, 1000), 1000));
        PushInterpolation(Frozen(Value(intAlpha, 255, 255, intfIgnoreParent), 0));
        WriteSolidRect(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(10, 10)), 0xFFFFFFFF, 0, kFullUV);
    });
    RenderUI();
    ASSERT_EQ(GetVertices().size(), 6u);
    EXPECT_FLOAT_EQ(SpanOf(GetVertices()).x1, 100.0f);
}

TEST_F(UIModifiers, SpriteFrameAndMouse)
{
    UILInterpolation sprite = MakeInterpolation();
    sprite.nType = intAnimate;
    // Slot 0 is the frame number, running from 0 to 8; slots 1 and 2 are the 4 columns and 2 rows
    // and stay the same from start to end.
    const int32_t s[4] = {0, 4, 2, 0}, e[4] = {8, 4, 2, 0};
    std::memcpy(sprite.anStart, s, sizeof(s));
    std::memcpy(sprite.anEnd, e, sizeof(e));
    sprite.nDuration = 8;
    Tamb::Box src(Tamb::Point(0, 0), Tamb::Point(256, 128));
    DrawStream stream;
    {
        // The walk reads the record from a stream: build one aside.
        GetWriteStream().Clear();
        // The write stream and the writer's state are cleared together, so that the sprite
        // modifier becomes the first record, at offset 0. The swap then moves it into the local
        // stream.
        GetWriterState().Reset();
        PushInterpolation(Frozen(sprite, 5));
        stream.Swap(GetWriteStream());
    }
    DrawState ds;
    // The sprite is the only record, so offset 0 is both the innermost modifier and the one
    // entered. ApplySpriteFrame starts from this top.
    ds.nModifierTop = 0;
    EnterModifierAt(stream, 0, ds);
    ApplySpriteFrame(ds, stream, src);
    // Each frame is 256 / 4 by 128 / 2, or 64 by 64 pixels. Frame 5 is column 1 of row 1, so it
    // starts at 64,64; the far edge is one pixel less than the next frame's start.
    EXPECT_EQ(src, Tamb::Box(Tamb::Point(64, 64), Tamb::Point(127, 127)));

    // The window state is global. The flag is set back to true after the draw, and the mouse
    // position set here is what the first image must follow.
    Tamb::Internal::Window().bMouseLeft = false;
    Tamb::Internal::Window().nLastMouseX = 300;
    Tamb::Internal::Window().nLastMouseY = 200;
    Build([] {
        PushDynamicPos([] {
            DynamicPosModifier m = MakeDynamicPos();
            m.nMode = dpmMouse;
            return m;
        }());
        WriteSolidRect(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(10, 10)), 0xFFFFFFFF, 0, kFullUV);
        // Closes the mouse position first, so that the second record depends only on the object
        // position.
        ModifiersSetTop(-1);
        PushDynamicPos([] {
            DynamicPosModifier m = MakeDynamicPos();
            m.nMode = dpmObject; // no object: hidden
            return m;
        }());
        WriteSolidRect(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(10, 10)), 0xFFFFFFFF, 0, kFullUV);
    });
    RenderUI();
    Tamb::Internal::Window().bMouseLeft = true;
    ASSERT_EQ(GetVertices().size(), 6u) << "the record of the hidden position draws nothing";
    EXPECT_FLOAT_EQ(SpanOf(GetVertices()).x1, 300.0f);
    EXPECT_FLOAT_EQ(SpanOf(GetVertices()).y1, 200.0f);
}

// Five nested shader modifiers whose 99-character defines cannot all fit the defines in force:
// the ones that do not fit are left out and their Leave removes nothing.
TEST_F(UIModifiers, ShaderDefinesThatDoNotFitAreLeftOut)
{
    Build([] {
        for (char c : std::string("ABCDE"))
        {
            UILShaderModifier m = MakeShaderModifier();
            // Fills 99 characters and writes no terminator, so it relies on MakeShaderModifier
            // having left a zero after them.
            std::memset(m.szDefine, c, 99);
            PushShaderModifier(m);
        }
        EXPECT_EQ(std::strlen(GetWriterState().szDefines), 0u) << "'|' + 99 characters never fit 99 places";
        ModifiersSetTop(-1);
        UILShaderModifier small = MakeShaderModifier();
        std::strcpy(small.szDefine, "GREY");
        PushShaderModifier(small);
        UILShaderModifier big = MakeShaderModifier();
        // "|GREY" already takes 5 places and this one would need another 96 with its separator:
        // 101 in all, more than the 99 there are. So the push is recorded but the defines stay as
        // they were.
        std::memset(big.szDefine, 'Z', 95);
        // A push returns the top from before it, so setting the top to nBefore closes just this
        // modifier and leaves the small one open.
        const int32_t nBefore = PushShaderModifier(big);
        EXPECT_STREQ(GetWriterState().szDefines, "|GREY");
        // Closing a modifier whose define was left out must not cut 96 characters off a string
        // that holds only 5.
        ModifiersSetTop(nBefore);
        EXPECT_STREQ(GetWriterState().szDefines, "|GREY") << "leaving the define left out removes nothing";
        ModifiersSetTop(-1);
        EXPECT_STREQ(GetWriterState().szDefines, "");
    });
    DrawState& w = GetWriterState();
    EXPECT_EQ(w.nModifierTop, -1);
    RenderUI();
}

TEST_F(UIModifiers, PushModifierScriptTables)
{
    // Tables with modifier_type 1 are interpolations, 2 shader modifiers and 3 dynamic positions.
    // Every failing call must return nil and leave the stack of modifiers alone, otherwise the
    // later count of pops would be wrong.
    BuildScript(R"(
        local top = UIL.ModifiersGetTop()
        local r = UIL.PushModifier({modifier_type = 1, type = 1, start = 0, duration = 100,
                                    startRect = box(0, 0, 100, 100), endRect = box(50, 50, 250, 250)})
        assert(r == top)
        assert(UIL.PushModifier({modifier_type = 1, type = 9, start = 0, duration = 100}) == nil)
        assert(UIL.PushModifier({modifier_type = 1, type = 1, start = 0, duration = 100,
                                 startRect = box(0, 0, 0, 0), endRect = box(0, 0, 1, 1)}) == nil)
        assert(UIL.PushModifier({modifier_type = 1, type = 3, start = 0, duration = -1,
                                 startValue = 0, endValue = 255}) == nil)
        assert(UIL.PushModifier(5) == nil)
        assert(UIL.PushModifier({modifier_type = 7}) == nil)
        UIL.PushModifier({modifier_type = 1, type = 7, start = 0, duration = 0, columns = 4, rows = 2, fps = 8})
        UIL.PushModifier({modifier_type = 2, shader_define = "GREY", param1 = 500, texture2 = "UI/b.dds"})
        UIL.PushModifier({modifier_type = 3, target = "mouse"})
        UIL.ModifiersSetTop(top)
        return "ok"
    )");
    EXPECT_EQ(m_sResult, "ok");
    // Type 9, an empty start rect, a negative duration and the plain number each report an error.
    // The unknown modifier_type 7 returns nil without one.
    EXPECT_EQ(TakeLuaErrors().size(), 4u) << "three bad interpolation tables and one non-table";
    DrawStream& s = GetPendingStream();
    const auto interps = Find(s, DrawOp::Interpolation);
    // Only the rect and the sprite got into the stream; the rejected tables wrote no record.
    ASSERT_EQ(interps.size(), 2u);
    const UILInterpolation* sprite = s.At<UILInterpolation>(interps[1]);
    // The table gives a duration of 0, so it is worked out from columns, rows and fps: 4 * 2
    // frames at 8 per second last 1000 ms.
    EXPECT_EQ(sprite->nDuration, 1000) << "8 frames at 8 frames per second";
    EXPECT_EQ(sprite->anEnd[0], 8);
    const auto shaders = Find(s, DrawOp::ShaderModifier);
    ASSERT_EQ(shaders.size(), 1u);
    EXPECT_STREQ(s.At<UILShaderModifier>(shaders[0])->szDefine, "GREY");
    // Script parameters are whole thousandths: 500 becomes 0.5.
    EXPECT_FLOAT_EQ(s.At<UILShaderModifier>(shaders[0])->afParams[0], 0.5f);
    // The texture path was turned into an entry other than -1, which stands for no texture.
    EXPECT_NE(s.At<UILShaderModifier>(shaders[0])->anTextures[0], -1);
    // Four modifiers were opened (rect, sprite, shader and position), and one ModifiersSetTop call
    // writes a pop for each of them.
    EXPECT_EQ(Find(s, DrawOp::PopModifier).size(), 4u);
    EXPECT_EQ(GetWriterState().nModifierTop, -1);
}

TEST_F(UIModifiers, InvalidTableReports)
{
    // The table lacks a duration and both rects, so the push fails with one error and the test
    // checks its text.
    BuildScript("UIL.PushModifier({modifier_type = 1, type = 1, start = 0})");
    const std::vector<std::string> e = TakeLuaErrors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].find("Invalid parameter table"), std::string::npos) << e[0];
}

namespace {

struct Part
{
    Tamb::Box dest, src;
};

// Collects destination and source of each image record, in stream order. Next gives the offset of
// the following record, and the loop stops once fewer than 4 bytes are left to read a header from.
std::vector<Part> Images(DrawStream& s)
{
    std::vector<Part> a;
    for (size_t o = 0; o + 4 <= s.Size(); o = s.Next(o))
        if (s.HeaderAt(o)->uOp == uint16_t(DrawOp::Image))
            a.push_back({s.At<ImageRecord>(o)->dest, s.At<ImageRecord>(o)->src});
    return a;
}

Tamb::Box B(int x1, int y1, int x2, int y2)
{
    return Tamb::Box(Tamb::Point(x1, y1), Tamb::Point(x2, y2));
}

} // namespace

TEST_F(UIModifiers, NinePartFrames)
{
    Write("UI/frame.dds", ui_test::Dds(96, 96));
    // Builds one frame and returns its parts as written to the pending stream. Nothing is
    // rendered, so the boxes are the writer's own output before any modifier is applied.
    auto Frame = [&](const Tamb::Box& dest, int32_t nScale, bool bHollow, bool bFlipX, const Tamb::Box& margins) {
        Build([&] {
            FrameArgs a;
            a.szImage = "UI/frame.dds";
            a.dest = dest;
            a.margins = margins;
            a.bHollow = bHollow;
            a.bFlipX = bFlipX;
            a.anScale[0] = a.anScale[1] = nScale;
            WriteFrame(a);
        });
        return Images(GetPendingStream());
    };
    // The four numbers are margin widths, not a box: 32 on each side of the 96-pixel image leaves
    // a 32-pixel middle.
    const Tamb::Box m32 = B(32, 32, 32, 32);
    std::vector<Part> p = Frame(B(0, 0, 96, 96), 1000, false, false, m32);
    ASSERT_EQ(p.size(), 9u);
    for (const Part& q : p)
        EXPECT_EQ(q.dest.max.x - q.dest.min.x, 32) << "nine 32 x 32 parts";
    EXPECT_EQ(Frame(B(0, 0, 96, 96), 1000, true, false, m32).size(), 8u) << "hollow: no centre";

    // 200 x 100 tiled: the top edge is 136 wide, four 32-pixel tiles and one of 8.
    p = Frame(B(0, 0, 200, 100), 1000, true, false, m32);
    std::vector<Part> top;
    // Keeps the parts of the top edge only: those in the first row that lie between the corners,
    // from 32 to 200 - 32 = 168.
    for (const Part& q : p)
        if (q.dest.min.y == 0 && q.dest.min.x >= 32 && q.dest.max.x <= 168)
            top.push_back(q);
    ASSERT_EQ(top.size(), 5u);
    // Four full tiles reach 32 + 4 * 32 = 160, and the fifth fills the last 8 pixels with 8
    // texels, so it is cut and not squeezed.
    EXPECT_EQ(top[4].dest, B(160, 0, 168, 32));
    EXPECT_EQ(top[4].src, B(32, 0, 40, 32)) << "the left 8 texels";
    p = Frame(B(0, 0, 200, 100), 1000, true, true, m32);
    bool bFound = false;
    for (const Part& q : p)
        if (q.dest == B(160, 0, 168, 32))
        {
            bFound = true;
            // A flipped tile runs from texel 64 down to 32, so its cut end shows the other side of
            // the tile: 64 - 8 = 56 to 64.
            EXPECT_EQ(q.src, B(56, 0, 64, 32)) << "flipped: the right 8 texels";
        }
    EXPECT_TRUE(bFound);

    p = Frame(B(0, 0, 200, 200), 2000, false, false, m32);
    // The scale is in thousandths, so 2000 turns a 32-texel corner into 64 pixels.
    EXPECT_EQ(p[0].dest, B(0, 0, 64, 64)) << "scale 2000 doubles the corners";
    for (const Part& q : p)
    {
        // The first tile after the left corner starts at 64 and, doubled like the corner, ends at
        // 128.
        if (q.dest.min.y == 0 && q.dest.min.x == 64)
        {
            EXPECT_EQ(q.dest.max.x, 128) << "and the tiles";
        }
    }

    p = Frame(B(10, 10, 110, 60), 1000, false, false, B(0, 0, 0, 0));
    // Zero margins: no corner or edge, the centre's tiles (96 texels, then 4) cover the box.
    ASSERT_EQ(p.size(), 2u);
    // The box is 100 wide, so one full tile of 96 is followed by a rest of 4. It is only 50 high,
    // less than one tile, so there is a single row.
    EXPECT_EQ(p[0].dest, B(10, 10, 106, 60));
    EXPECT_EQ(p[1].dest, B(106, 10, 110, 60));
}

TEST_F(UIModifiers, DrawFrameScriptArguments)
{
    Write("UI/frame.dds", ui_test::Dds(96, 96));
    // The third and fourth arguments are the rows and columns, and setting either to 0 is accepted
    // without an error.
    BuildScript(R"(
        UIL.DrawFrame("UI/frame.dds", box(0, 0, 96, 96), 0, 1, 1, 1, box(32, 32, 32, 32), false, false, 1000, 1000)
        UIL.DrawFrame("UI/frame.dds", box(0, 0, 96, 96), 1, 0, 1, 1, box(32, 32, 32, 32), false, false, 1000, 1000)
        return "ok"
    )");
    EXPECT_EQ(m_sResult, "ok");
    EXPECT_TRUE(Images(GetPendingStream()).empty()) << "rows or columns of 0 draw nothing";
    // The last scale is missing. The call must fail as a whole and not fall back to a default.
    BuildScript(R"(
        UIL.DrawFrame("UI/frame.dds", box(0, 0, 96, 96), 1, 1, 1, 1, box(32, 32, 32, 32), false, false, 1000)
    )");
    EXPECT_EQ(TakeLuaErrors().size(), 1u) << "ten arguments are too few";
    // Here the second box gives the middle part by its corners, 32 to 64 of the 96-pixel image,
    // where DrawFrame takes margin widths. Both describe the same nine parts.
    BuildScript(R"(UIL.DrawFrameLegacy("UI/frame.dds", box(0, 0, 96, 96), box(32, 32, 64, 64), false, false))");
    EXPECT_EQ(Images(GetPendingStream()).size(), 9u);
}

namespace {

// The UI over a current realm of flat ground at 1000 and one view with a strategy camera.
class UIGamepadPos : public UIFixture, protected col_test::FlatRealmNoLines
{
protected:
    void SetUp() override
    {
        // The UI fixture is set up first, then the realm is opened and the views are made;
        // TearDown goes the other way round.
        UIFixture::SetUp();
        Open("Maps/Pad");
        m_Views.SetViewCount(1);
        // The object world keeps a plain pointer to this fixture's member, so TearDown must clear
        // it before the fixture is destroyed.
        Kesh::GetObjectWorld().pViews = &m_Views;
    }
    void TearDown() override
    {
        m_Views.ReleaseCameras();
        Kesh::GetObjectWorld().pViews = nullptr;
        // The gamepad point is global and would otherwise still be set when the next test starts.
        SetGamepadTerrainCursor(Tamb::Point(0, 0, 0));
        Close();
        UIFixture::TearDown();
    }
    Kesh::ViewsLayout m_Views;
};

} // namespace

// Once a frame the rendered view's pick hands its gamepad point to the UI: an image under a
// gamepad position then draws at the screen point of that ground point, for each camera.
TEST_F(UIGamepadPos, ImageDrawsAtTheScreenPointOfThePickedGround)
{
    m_Views.ActivateCamera(Kesh::ckMax, 0);
    const Tamb::Point aEyes[] = {Tamb::Point(1000, 1200, 4000), Tamb::Point(5200, 4000, 3000)};
    const Tamb::Point aTargets[] = {Tamb::Point(3000, 3200, 1000), Tamb::Point(3500, 2500, 1000)};
    Tamb::Point previous(0, 0, 0);
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        m_Views.GetMaxCam(0)->PlaceFrame(aEyes[i], aTargets[i], false);
        // The cameras are updated before the pick, because the pick has to see the placement made
        // just above.
        m_Views.UpdateCameras(0.0f);
        Vell::RefreshViewsCursorPick(m_Views);
        const Tamb::Point g = GetGamepadTerrainCursor();
        EXPECT_EQ(g, Vell::GetViewsCursorPick().centrePoint) << "the point GetTerrainGamepadCursor reads";
        EXPECT_NEAR(g.z, 1000, 1) << "on the ground";
        // The point must lie inside the map, which spans 0 to 6400 on both axes.
        EXPECT_TRUE(g.x > 0 && g.x < 6400 && g.y > 0 && g.y < 6400) << g.x << " " << g.y;
        EXPECT_NE(g, previous) << "a new camera, a new point";
        previous = g;
        int32_t a[2] = {0, 0};
        // Projects the picked point back through the same camera. This gives the screen position
        // at which the image must appear.
        ASSERT_TRUE(m_Views.GetCamera(0)->GameToScreen(g, a));

        Build([] {
            PushDynamicPos([] {
                DynamicPosModifier m = MakeDynamicPos();
                m.nMode = dpmGamepad;
                return m;
            }());
            // The image is written at 0,0, so its drawn corner is exactly the offset that the
            // gamepad position added.
            WriteImage("UI/a.dds", Tamb::Box(Tamb::Point(0, 0), Tamb::Point(64, 32)), Tamb::Box(), 0xFFFFFFFF, 0, 0,
                       0, false, false);
        });
        RenderUI();
        ASSERT_EQ(GetVertices().size(), 6u);
        EXPECT_FLOAT_EQ(SpanOf(GetVertices()).x1, float(a[0]));
        EXPECT_FLOAT_EQ(SpanOf(GetVertices()).y1, float(a[1]));
        // The right edge is 64 pixels further on: the position moves the image and doesn't scale
        // it.
        EXPECT_FLOAT_EQ(SpanOf(GetVertices()).x2, float(a[0] + 64));
    }
}

namespace {

// A rotation about (cx, cy) pixels to the angle (arc-minutes), frozen at its end.
UILInterpolation Rotation(int32_t cx, int32_t cy, int32_t nArcMinutes, int32_t nFlags = 0)
{
    // Slots 0 and 1 hold the centre, the same at start and end, and slot 2 the angle. Being frozen
    // at 2000 ms with a duration of 1000, it shows the end angle; 1800 arc-minutes are 30 degrees.
    UILInterpolation m = MakeInterpolation();
    m.nType = intRotate;
    m.anStart[0] = m.anEnd[0] = cx << 8, m.anStart[1] = m.anEnd[1] = cy << 8;
    m.anEnd[2] = nArcMinutes << 8;
    m.nDuration = 1000, m.nFlags = nFlags;
    return Frozen(m, 2000);
}

// Start and end are the same colour, in the order red, green, blue, alpha, so the time it is
// frozen at makes no difference.
UILInterpolation Colour(int32_t r, int32_t g, int32_t b, int32_t a)
{
    UILInterpolation m = MakeInterpolation();
    m.nType = intColor;
    const int32_t c[4] = {r << 8, g << 8, b << 8, a << 8};
    std::memcpy(m.anStart, c, sizeof(c)), std::memcpy(m.anEnd, c, sizeof(c));
    m.nDuration = 1000;
    return Frozen(m, 0);
}

struct Drawn
{
    Tamb::Box dest;
    uint32_t uColor;
    uint8_t uDesat;
    float fAngle;
};

// The transformed destination of every image record of the render stream, in order.
std::vector<Tamb::Box> TransformedImages()
{
    std::vector<Tamb::Box> a;
    DrawStream& s = GetRenderStream();
    for (size_t o = 0; o + 4 <= s.Size(); o = s.Next(o))
        if (DrawOp(s.HeaderAt(o)->uOp) == DrawOp::Image)
            a.push_back(s.At<ImageRecord>(o)->transformed);
    return a;
}

} // namespace

// Records that share their enclosing modifiers are prepared from what the first of them found:
// each must come out exactly as when it is drawn alone under the same modifiers, whatever its
// own colour, desaturation, angle and place, and whatever the record before it had.
TEST_F(UIModifiers, RecordsUnderSharedModifiersMatchTheSameRecordsDrawnAlone)
{
    const Tamb::Box a(Tamb::Point(0, 0), Tamb::Point(100, 100)), b(Tamb::Point(30, 20), Tamb::Point(190, 145));
    const Tamb::Box c(Tamb::Point(10, 10), Tamb::Point(50, 50)), d(Tamb::Point(-7, 13), Tamb::Point(70, 33));
    struct Chain
    {
        const char* szCase;
        std::vector<UILInterpolation> chain; // outermost first
    } chains[] = {
        {"rect, rotation, colour", {Frozen(Rect(a, b, 0, 1000), 400), Rotation(60, 40, 1800), Colour(255, 128, 200, 191)}},
        {"two rects about a rotation, desaturation, alpha",
         {Frozen(Rect(a, b, 0, 1000), 700), Rotation(20, 30, 5400), Frozen(Rect(c, d, 0, 1000), 300),
          Frozen(Value(intDesaturation, 100, 100), 0), Frozen(Value(intAlpha, 128, 128), 0)}},
        {"rects only, and a colour stop", {Frozen(Rect(c, d, 0, 1000), 900), Frozen(Value(intAlpha, 200, 200, intfIgnoreParent), 0),
                                           Frozen(Rect(a, b, 0, 1000), 100)}},
        {"a rotation that follows the camera", {Rotation(50, 50, 900, intfCamera3p), Frozen(Rect(a, b, 0, 1000), 500)}},
    };
    // The order matters. A colour is repeated, then changed and then used again, so a result kept
    // from the previous record would show up as a difference in the next one.
    const Drawn records[] = {
        {Tamb::Box(Tamb::Point(5, 5), Tamb::Point(21, 13)), 0xFFFFFFFF, 0, 0.0f},
        {Tamb::Box(Tamb::Point(40, 8), Tamb::Point(48, 60)), 0xFFFFFFFF, 0, 0.0f},   // same colour as before
        {Tamb::Box(Tamb::Point(-30, 70), Tamb::Point(2, 90)), 0x80FF4020, 30, 0.5f}, // own colour and angle
        {Tamb::Box(Tamb::Point(60, 60), Tamb::Point(61, 99)), 0xFFFFFFFF, 0, 0.0f},  // back to the first colour
        {Tamb::Box(Tamb::Point(90, -20), Tamb::Point(300, 4)), 0x10203040, 255, -1.25f},
    };
    auto Write = [](const Drawn& r) {
        WriteImage("UI/a.dds", r.dest, Tamb::Box(), r.uColor, r.uDesat, r.fAngle, 0, false, false);
    };
    for (const Chain& ch : chains)
    {
        SCOPED_TRACE(ch.szCase);
        Build([&] {
            for (const UILInterpolation& m : ch.chain)
                PushInterpolation(m);
            for (const Drawn& r : records)
                Write(r);
        });
        RenderUI();
        // These are copies, because the renders below replace the vertices and the stream they
        // come from.
        const std::vector<UIVertex> together = GetVertices();
        const std::vector<Tamb::Box> togetherBoxes = TransformedImages();
        ASSERT_EQ(togetherBoxes.size(), std::size(records));
        // The position in the joint vertex list. It advances by what each record drew alone, so no
        // fixed number of vertices per record is assumed.
        size_t nAt = 0;
        for (size_t k = 0; k < std::size(records); ++k)
        {
            SCOPED_TRACE(k);
            Build([&] {
                for (const UILInterpolation& m : ch.chain)
                    PushInterpolation(m);
                Write(records[k]);
            });
            RenderUI();
            const std::vector<UIVertex>& alone = GetVertices();
            const std::vector<Tamb::Box> aloneBoxes = TransformedImages();
            ASSERT_EQ(aloneBoxes.size(), 1u);
            EXPECT_EQ(aloneBoxes[0], togetherBoxes[k]);
            // Checked with an ASSERT, since the comparison below would otherwise read past the end
            // of the joint list.
            ASSERT_LE(nAt + alone.size(), together.size());
            // Compares the bytes and not values within a tolerance: the shared way must give bit
            // for bit the same vertices.
            EXPECT_EQ(std::memcmp(alone.data(), together.data() + nAt, alone.size() * sizeof(UIVertex)), 0);
            nAt += alone.size();
        }
        // After the last record no vertices may be left over in the joint list.
        EXPECT_EQ(nAt, together.size());
    }
}

// The rect mapping of records keeps the integer division's quotient everywhere, at the products
// where the quick form hands over to the division, with negative spans and beyond 32 bits.
TEST_F(UIModifiers, RectMappingKeepsTheIntegerQuotient)
{
    struct Case
    {
        const char* szCase;
        int32_t s, sw, k, kw; // start position and width, current position and width (x and y)
    } cases[] = {
        {"small", 0, 3, 0, 7 << 8},
        {"width 1", -5, 1, 17, 1000003},
        {"product just below 2^52", -(1 << 26) + 2560, 7, 12345, (1 << 26) - 1},
        {"product at 2^52", -(1 << 26) + 2560, 7, 12345, 1 << 26},
        {"product above 2^52", -(1 << 28), 11, -99, 1 << 28},
        {"negative current width", 1 << 20, 13, 0, -987654},
        {"result beyond int32", INT32_MIN / 2, 1, INT32_MAX / 2, INT32_MAX},
        {"no start width", 5, 0, 4242, 77},
        {"negative start width", 5, -9, 4242, 77},
        {"odd divisor", 255, 65535, -3, 2147483},
        // 49 * 2^20 times the rounded 1 / 49 falls just short of 2^20.
        {"an exact multiple", 2560 - (1 << 20), 49, 0, 49},
        {"an exact multiple, negative", 2560 - (1 << 20), 49, 0, -49},
        // A long divisor: at 10 << 8 the product is one short of a multiple of it (near 2^50).
        {"one short of a multiple of a long divisor", -9148647, (1 << 24) - 3, 5, (1 << 26) - 1},
        {"one short of a multiple of a long divisor, negative", -9148647, (1 << 24) - 3, 5, -((1 << 26) - 1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        UILInterpolation m = MakeInterpolation();
        m.nType = intRect;
        // Both axes get the same numbers, so each case tests x and y alike with the different
        // corners of the two boxes.
        const int32_t st[4] = {c.s, c.s, c.sw, c.sw}, en[4] = {c.k, c.k, c.kw, c.kw};
        std::memcpy(m.anStart, st, sizeof(st)), std::memcpy(m.anEnd, en, sizeof(en));
        m.nDuration = 1000;
        m = Frozen(m, 2000); // at its end: current = end
        // The first box starts at x = 10, the value the start positions above are worked out for.
        // The second one spans negative to large coordinates.
        const Tamb::Box boxes[] = {Tamb::Box(Tamb::Point(10, 20), Tamb::Point(30, 25)),
                                   Tamb::Box(Tamb::Point(-1000, -3), Tamb::Point(4000, 8000))};
        Build([&] {
            PushInterpolation(m);
            for (const Tamb::Box& b : boxes)
                WriteImage("UI/a.dds", b, Tamb::Box(), 0xFFFFFFFF, 0, 0.0f, 0, false, false);
        });
        RenderUI();
        const std::vector<Tamb::Box> got = TransformedImages();
        ASSERT_EQ(got.size(), std::size(boxes));
        // MapPointThroughRect serves as the reference and reads anCurrent, so the copy is given
        // the end values that the frozen modifier shows.
        UILInterpolation current = m;
        std::memcpy(current.anCurrent, en, sizeof(en));
        for (size_t i = 0; i < std::size(boxes); ++i)
        {
            // The corners are turned into fixed point first, because the transformed boxes in the
            // stream are in that form as well.
            const Tamb::Point p1(boxes[i].min.x << 8, boxes[i].min.y << 8), p2(boxes[i].max.x << 8, boxes[i].max.y << 8);
            const Tamb::Point w1 = MapPointThroughRect(current, p1), w2 = MapPointThroughRect(current, p2);
            EXPECT_EQ(got[i].min.x, w1.x) << i;
            EXPECT_EQ(got[i].min.y, w1.y) << i;
            EXPECT_EQ(got[i].max.x, w2.x) << i;
            EXPECT_EQ(got[i].max.y, w2.y) << i;
        }
    }
}

// The two axes of one rect taking different ways: one exact in doubles, the other with a product
// beyond 2^52, a quotient beyond int32 or no start width; each axis keeps its own quotient.
TEST_F(UIModifiers, RectMappingAxesTakeTheirOwnWay)
{
    struct Axis
    {
        int32_t s, sw, k, kw;
    };
    // One set of numbers for each way of mapping an axis: small products, a product past 2^52, a
    // result too large for int32, a start width of 0 and a negative start width.
    const Axis exact{-40, 3, 100, 7 << 8}, wide{-(1 << 28), 11, -99, 1 << 28}, beyond{INT32_MIN / 2, 1, INT32_MAX / 2, INT32_MAX},
        none{5, 0, 4242, 77}, negative{5, -9, 4242, 77};
    struct Case
    {
        const char* szCase;
        Axis x, y;
    } cases[] = {
        {"x exact, y past 2^52", exact, wide},     {"x past 2^52, y exact", wide, exact},
        {"x exact, y beyond int32", exact, beyond}, {"x beyond int32, y exact", beyond, exact},
        {"x exact, y no start width", exact, none}, {"x negative start width, y exact", negative, exact},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szCase);
        UILInterpolation m = MakeInterpolation();
        m.nType = intRect;
        // The slots go x, y, width, height, so the numbers of the two axes alternate.
        const int32_t st[4] = {c.x.s, c.y.s, c.x.sw, c.y.sw}, en[4] = {c.x.k, c.y.k, c.x.kw, c.y.kw};
        std::memcpy(m.anStart, st, sizeof(st)), std::memcpy(m.anEnd, en, sizeof(en));
        m.nDuration = 1000;
        m = Frozen(m, 2000);
        const Tamb::Box b(Tamb::Point(-1000, 20), Tamb::Point(4000, 8000));
        Build([&] {
            PushInterpolation(m);
            WriteImage("UI/a.dds", b, Tamb::Box(), 0xFFFFFFFF, 0, 0.0f, 0, false, false);
        });
        RenderUI();
        const std::vector<Tamb::Box> got = TransformedImages();
        ASSERT_EQ(got.size(), 1u);
        UILInterpolation current = m;
        std::memcpy(current.anCurrent, en, sizeof(en));
        const Tamb::Point w1 = MapPointThroughRect(current, Tamb::Point(b.min.x << 8, b.min.y << 8));
        const Tamb::Point w2 = MapPointThroughRect(current, Tamb::Point(b.max.x << 8, b.max.y << 8));
        EXPECT_EQ(got[0].min.x, w1.x);
        EXPECT_EQ(got[0].min.y, w1.y);
        EXPECT_EQ(got[0].max.x, w2.x);
        EXPECT_EQ(got[0].max.y, w2.y);
    }
}

// The same over a spread of spans, positions and sizes, many rects in one stream.
TEST_F(UIModifiers, RectMappingKeepsTheIntegerQuotientOverASpread)
{
    // The seed is fixed and the output of mt19937 is set by the standard, so a failing index can
    // be run again with the same numbers.
    std::mt19937 rng(4711);
    auto Any = [&](int nMaxBits) {
        // The shift lies between 32 - nMaxBits and 31, which leaves 1 to nMaxBits bits. Small
        // numbers are therefore as well covered as large ones. At most 31 bits are asked for, so
        // the value and its negative both fit int32.
        const int32_t v = int32_t(rng() >> (32 - nMaxBits + int(rng() % uint32_t(nMaxBits))));
        return rng() & 1 ? -v : v;
    };
    std::vector<UILInterpolation> rects;
    std::vector<Tamb::Box> boxes;
    for (int i = 0; i < 400; ++i)
    {
        UILInterpolation m = MakeInterpolation();
        m.nType = intRect;
        // Every 50th rect may have a start width of zero or less; the others get at least 1. The
        // second axis in the next line is derived by other divisions, so the two axes differ.
        const int32_t s = Any(31), sw = i % 50 == 0 ? Any(8) : std::abs(Any(24)) + 1, k = Any(31), kw = Any(31);
        const int32_t st[4] = {s, s / 3, sw, sw / 2 + 1}, en[4] = {k, k / 5, kw, kw / 7};
        std::memcpy(m.anStart, st, sizeof(st)), std::memcpy(m.anEnd, en, sizeof(en));
        m.nDuration = 1000;
        rects.push_back(Frozen(m, 2000));
        // The position stays below 2^21 in size and the box adds less than 2^20, so the corners
        // still fit int32 after the shift by 8.
        const int32_t x = Any(22) / 2, y = Any(22) / 2;
        boxes.push_back(Tamb::Box(Tamb::Point(x, y), Tamb::Point(x + std::abs(Any(21)) / 2, y + std::abs(Any(21)) / 2)));
    }
    Build([&] {
        for (size_t i = 0; i < rects.size(); ++i)
        {
            const int32_t nTop = PushInterpolation(rects[i]);
            WriteImage("UI/a.dds", boxes[i], Tamb::Box(), 0xFFFFFFFF, 0, 0.0f, 0, false, false);
            // Closes the rect again, so that each image lies under its own rect only and the 400
            // rects don't nest.
            ModifiersSetTop(nTop);
        }
    });
    RenderUI();
    const std::vector<Tamb::Box> got = TransformedImages();
    // One image was written per rect, so index i means the same rect, box and result below.
    ASSERT_EQ(got.size(), rects.size());
    for (size_t i = 0; i < rects.size(); ++i)
    {
        UILInterpolation current = rects[i];
        std::memcpy(current.anCurrent, current.anEnd, sizeof(current.anCurrent));
        const Tamb::Box& b = boxes[i];
        // Shifts as unsigned because the coordinates can be negative, and a left shift of a
        // negative signed number was undefined before C++20.
        auto F = [](int32_t v) { return int32_t(uint32_t(v) << 8); };
        const Tamb::Point w1 = MapPointThroughRect(current, Tamb::Point(F(b.min.x), F(b.min.y)));
        const Tamb::Point w2 = MapPointThroughRect(current, Tamb::Point(F(b.max.x), F(b.max.y)));
        // One check for all four edges, so a wrong rect prints a single line with its index, the
        // result and the expected box.
        EXPECT_TRUE(got[i].min.x == w1.x && got[i].min.y == w1.y && got[i].max.x == w2.x && got[i].max.y == w2.y)
            << i << ": " << got[i].min.x << " " << got[i].min.y << " " << got[i].max.x << " " << got[i].max.y << " want "
            << w1.x << " " << w1.y << " " << w2.x << " " << w2.y;
    }
}
