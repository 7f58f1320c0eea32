// The executor on the recording device: clipping on the vertices, rotation, flips, batching
// into draw calls, the vertex buffer's growth and the antialiased lines' geometry.
#include "uiFixture.h"

#include <cmath>

#include "Kesh/vars/varCatalogue.h"

using namespace Vell;
using namespace Vell::UIL;
using ui_test::UIFixture;

namespace {

using ui_test::kFullUV;
using ui_test::Px;
using ui_test::Py;

void Img(const char* sz, const Tamb::Box& dest, float fAngle = 0, bool bFlipX = false, bool bFlipY = false)
{
    WriteImage(sz, dest, EmptyBox(), 0xFFFFFFFF, 0, fAngle, 0, bFlipX, bFlipY);
}

// A side of 100 pixels makes a clip edge at x = 50 fall on u = 0.5.
const Tamb::Box kBox(Tamb::Point(0, 0), Tamb::Point(100, 100));

using UIExecutor = UIFixture;

} // namespace

TEST_F(UIExecutor, ClippingKeepsTheTexelsAndTouchingEdgesStay)
{
    Build([] {
        // The clip runs from x = 50 to x = 100, so the three rects after it lie half inside,
        // exactly on its right edge and one pixel beyond it.
        WritePushClipRect(Tamb::Box(Tamb::Point(50, 0), Tamb::Point(100, 1000)), false);
        WriteSolidRect(kBox, 0xFFFFFFFF, 0, kFullUV);                                         // half inside
        WriteSolidRect(Tamb::Box(Tamb::Point(100, 0), Tamb::Point(200, 50)), 0xFFFFFFFF, 0, kFullUV); // touches
        WriteSolidRect(Tamb::Box(Tamb::Point(101, 0), Tamb::Point(200, 50)), 0xFFFFFFFF, 0, kFullUV); // outside
        WritePopClipRect();
        WriteSolidRect(kBox, 0xFFFFFFFF, 0, kFullUV); // the clip is gone
    });
    RenderUI();
    const std::vector<UIVertex>& v = GetVertices();
    // Three quads of six vertices: the half, the touching one and the one after the pop. The rect
    // starting at 101 adds none.
    ASSERT_EQ(v.size(), 18u);
    // Finds the leftmost vertex of the cut quad together with its u, since the two must move
    // together: cutting 50 of 100 pixels has to raise u from 0 to 0.5.
    float fMinX = 1e9f, fMinU = 1e9f;
    for (int i = 0; i < 6; ++i)
        if (Px(v[i]) < fMinX)
            fMinX = Px(v[i]), fMinU = v[i].u;
    EXPECT_FLOAT_EQ(fMinX, 50.0f);
    EXPECT_FLOAT_EQ(fMinU, 0.5f) << "the visible half shows the texels it showed unclipped";
    for (int i = 6; i < 12; ++i)
        EXPECT_FLOAT_EQ(Px(v[i]), 100.0f) << "the touching quad is kept with no width";
    // The last vertex of a quad is its (x1, y1) corner. At 0 it lies left of the clip, which shows
    // that the pop took effect.
    EXPECT_FLOAT_EQ(Px(v[17]), 0.0f);
}

TEST_F(UIExecutor, RotatedImagesAreNotClippedAndFlipsSwapTheCoordinates)
{
    Build([] {
        WritePushClipRect(Tamb::Box(Tamb::Point(40, 40), Tamb::Point(60, 60)), false);
        // A square of 100 turned by 0.5 reaches 50 * (cos 0.5 + sin 0.5), about 68 pixels, from
        // its centre, so it spans about -18 to 118. Clipped to 40..60 it could not pass either
        // bound below.
        Img("UI/b.dds", kBox, 0.5f);
        WritePopClipRect();
        Img("UI/b.dds", kBox, 0, true, true);
    });
    RenderUI();
    const std::vector<UIVertex>& v = GetVertices();
    ASSERT_EQ(v.size(), 12u);
    float fMin = 1e9f, fMax = -1e9f;
    for (int i = 0; i < 6; ++i)
        fMin = std::min(fMin, Px(v[i])), fMax = std::max(fMax, Px(v[i]));
    EXPECT_LT(fMin, 0.0f);
    EXPECT_GT(fMax, 100.0f);
    // The last vertex is the corner (x1, y1): with both flips it carries u2 and v2.
    const UIVertex& first = v[11];
    // Vertex 8 is the third of the second quad, the corner (x2, y2). Unflipped, it would have the
    // larger coordinates, so both comparisons turn round with the flips.
    const UIVertex& last = v[8];
    EXPECT_FLOAT_EQ(Px(first), 0.0f);
    EXPECT_GT(first.u, last.u);
    EXPECT_GT(first.v, last.v);
}

// A turned image's six vertices, each value as the quad's steps give it: the corners in float
// turned about the box's centre, converted to clip units in double, and the texture coordinates
// of the same image drawn upright, exchanged by the flips.
TEST_F(UIExecutor, TurnedImagesTurnTheirCornersAndFlipTheirCoordinates)
{
    const struct
    {
        const char* szImage;
        float fAngle;
        bool bFlipX, bFlipY;
    } cases[] = {
        {"UI/a.dds", 0.5f, false, false}, {"UI/a.dds", -1.25f, true, false}, {"UI/b.dds", 3.0f, false, true},
        {"UI/b.dds", 1e-3f, true, true},  {"UI/a.dds", -2.5f, true, true},
    };
    // The sums 20 + 61 and 30 + 51 are odd, so the exact centre would be 40.5 on both axes. The
    // expected values use 40, which pins the rounding down to whole pixels.
    const Tamb::Box box(Tamb::Point(20, 30), Tamb::Point(61, 51)); // centre (40, 40)
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fAngle);
        Build([&] {
            // The upright copy goes first and supplies the texture coordinates the image has in
            // the atlas, which the test doesn't work out itself.
            Img(c.szImage, box);
            Img(c.szImage, box, c.fAngle, c.bFlipX, c.bFlipY);
        });
        RenderUI();
        const std::vector<UIVertex> v = GetVertices();
        ASSERT_EQ(v.size(), 12u);
        // Upright: (x1, y2 : u1, v2), (x2, y1 : u2, v1), ..., (x1, y1 : u1, v1).
        float u1 = v[5].u, v1 = v[5].v, u2 = v[1].u, v2 = v[0].v;
        // A flip exchanges the coordinates and leaves the corners where they are, so it acts along
        // the image's own axes before the turn.
        if (c.bFlipX)
            std::swap(u1, u2);
        if (c.bFlipY)
            std::swap(v1, v2);
        const float co = std::cos(c.fAngle), si = std::sin(c.fAngle);
        // Positions carry eight fractional bits: pixel 40 is 40 * 256 = 10240. The factors W and H
        // divide this out again, so that x = 1280 pixels gives 2 - 1 = 1.
        const float cx = float(40 << 8), cy = float(40 << 8);
        const float W = 2.0f / (1280.0f * 256.0f), H = 2.0f / (1024.0f * 256.0f);
        const float x1 = float(20 << 8), x2 = float(61 << 8), y1 = float(30 << 8), y2 = float(51 << 8);
        const float corners[6][4] = {{x1, y2, u1, v2}, {x2, y1, u2, v1}, {x2, y2, u2, v2},
                                     {x1, y2, u1, v2}, {x2, y1, u2, v1}, {x1, y1, u1, v1}};
        for (int i = 0; i < 6; ++i)
        {
            SCOPED_TRACE(i);
            const float dx = corners[i][0] - cx, dy = corners[i][1] - cy;
            const float x = co * dx - si * dy + cx, y = co * dy + si * dx + cy;
            const UIVertex& t = v[size_t(6 + i)];
            // Compared for exact equality, so the order of the steps counts: the turn in float,
            // the product and the subtraction in double, and one rounding to float at the end.
            EXPECT_EQ(t.x, float(double(x) * double(W) - 1.0));
            EXPECT_EQ(t.y, float(double(y) * double(H) - 1.0));
            EXPECT_EQ(t.u, corners[i][2]);
            EXPECT_EQ(t.v, corners[i][3]);
            // Turning must leave colour and desaturation alone, so the first vertex of the upright
            // quad serves as the model.
            EXPECT_EQ(t.uColor, v[0].uColor);
            EXPECT_EQ(t.fDesaturation, v[0].fDesaturation);
        }
    }
}

// Every desaturation on the three quad paths (a solid rect, an upright and a turned image), each
// vertex with the exact quotient; the frame's thousands of vertices grow the array several times
// between quads.
TEST_F(UIExecutor, EveryDesaturationReachesEachVertexExactly)
{
    Build([] {
        // All 256 byte values are used, each on three quads, which makes 256 * 3 * 6 = 4608
        // vertices in one frame.
        for (int u = 0; u < 256; ++u)
        {
            const Tamb::Box box(Tamb::Point(u, u), Tamb::Point(u + 10, u + 20));
            WriteSolidRect(box, 0xFF00FF00, uint8_t(u), kFullUV);
            WriteImage("UI/a.dds", box, EmptyBox(), 0xFFFFFFFF, uint8_t(u), 0, 0, false, false);
            WriteImage("UI/b.dds", box, EmptyBox(), 0xFFFFFFFF, uint8_t(u), 0.75f, 0, false, true);
        }
    });
    RenderUI();
    const std::vector<UIVertex> v = GetVertices();
    ASSERT_EQ(v.size(), size_t(256 * 3 * 6));
    for (size_t i = 0; i < v.size(); ++i)
    {
        // Each value owns 18 vertices in a row, three quads of six, so vertex 4607 belongs to 255.
        const int u = int(i / 18);
        if (v[i].fDesaturation != float(u) / 255.0f)
        {
            // The quad path is 0 for the solid rect, 1 for the upright and 2 for the turned image.
            // The loop stops at the first wrong vertex, as one error would probably repeat
            // thousands of times.
            ADD_FAILURE() << "vertex " << i << " of quad path " << i / 6 % 3 << " carries " << v[i].fDesaturation
                          << " for desaturation " << u;
            break;
        }
    }
}

TEST_F(UIExecutor, BatchesShareDrawCalls)
{
    // A draw call ends where the texture, the blend mode or the kind of geometry changes. Solid
    // rects draw from the atlas as well, so they join the images around them, while UI/wide.dds is
    // too wide for it and splits its neighbours.
    const struct
    {
        const char* szName;
        std::function<void()> write;
        int nDraws;
    } cases[] = {
        {"ten rects between two atlas images",
         [] {
             Img("UI/a.dds", kBox);
             for (int i = 0; i < 10; ++i)
                 WriteSolidRect(kBox, 0xFF00FF00, 0, nullptr);
             Img("UI/b.dds", kBox);
         },
         1},
        {"blend modes between atlas images",
         [] {
             // The changes of mode cut this into an image with a rect, a lone rect, and a rect
             // with an image, hence three calls.
             Img("UI/a.dds", kBox);
             WriteSolidRect(kBox, 0xFF00FF00, 0, nullptr);
             WriteBlendMode(2);
             WriteSolidRect(kBox, 0xFF00FF00, 0, nullptr);
             WriteBlendMode(1);
             WriteSolidRect(kBox, 0xFF00FF00, 0, nullptr);
             Img("UI/b.dds", kBox);
         },
         3},
        {"a texture of its own between rects",
         [] {
             WriteSolidRect(kBox, 0xFF00FF00, 0, nullptr);
             Img("UI/wide.dds", kBox);
             WriteSolidRect(kBox, 0xFF00FF00, 0, nullptr);
         },
         3},
        {"lines beside rects",
         [] {
             WriteSolidRect(kBox, 0xFF00FF00, 0, nullptr);
             // The two lines of width -1 share a call. The line of width 2 needs its own, being
             // drawn as a quad.
             WriteLine(Tamb::Point(0, 0), Tamb::Point(9, 9), 0xFFFFFFFF, 0, -1);
             WriteLine(Tamb::Point(0, 5), Tamb::Point(9, 5), 0xFFFFFFFF, 0, -1);
             WriteLine(Tamb::Point(0, 0), Tamb::Point(9, 9), 0xFFFFFFFF, 0, 2);
         },
         3},
    };
    for (const auto& c : cases)
    {
        Build(c.write);
        // Drops the calls recorded before, so that only this frame's draws are counted.
        m_Device.TakeTrace();
        RenderUI();
        EXPECT_EQ(int(Draws().size()), c.nDraws) << c.szName;
    }
    // The blend modes reach the device in their order: normal, additive, normal.
    Build(cases[1].write);
    RenderUI();
    std::vector<std::string> dests;
    // The prefix is 26 characters long, so position 26 holds the one digit that differs between
    // the modes.
    for (const std::string& s : m_Device.TakeTrace())
        if (s.rfind("SetBlendState(-1, -1, -1, ", 0) == 0)
            dests.push_back(s.substr(26, 1));
    EXPECT_EQ(dests, (std::vector<std::string>{"7", "1", "7"}));
}

TEST_F(UIExecutor, NoRecordsNoBuffer)
{
    m_Device.TakeTrace();
    // The stream still holds its one clip record, so this also shows that a record without
    // vertices doesn't make a buffer.
    Build([] {});
    RenderUI();
    for (const std::string& s : m_Device.TakeTrace())
    {
        EXPECT_NE(s.rfind("CreateVertexBuffer", 0), 0u) << s;
        EXPECT_NE(s.rfind("WriteBuffer", 0), 0u) << s;
        EXPECT_NE(s.rfind("Draw(", 0), 0u) << s;
    }
}

TEST_F(UIExecutor, DrawsStopAtTheUploadedVertices)
{
    Kesh::Vars::vell_UIL_DoGrow.Set(0);
    // One small frame makes sure that a buffer exists before the large one, which then has to do
    // with it.
    Build([] { WriteSolidRect(kBox, 0xFFFFFFFF, 0, nullptr); });
    RenderUI();
    const uint32_t uCap = State().uVertexCapacity;
    ASSERT_GE(uCap, 1024u);
    ASSERT_LT(uCap, 2000u * 6);
    Build([] {
        // 2000 rects need 12000 vertices, more than the capacity just checked. A line after every
        // hundredth rect breaks the batches, so there are many draws and whole ones lie past the
        // buffer's end.
        for (int i = 0; i < 2000; ++i)
        {
            WriteSolidRect(kBox, 0xFFFFFFFF, 0, nullptr);
            if (i % 100 == 0)
                WriteLine(Tamb::Point(0, 0), Tamb::Point(9, 9), 0xFFFFFFFF, 0, -1);
        }
    });
    m_Device.TakeTrace();
    RenderUI();
    // Set back before the assertions, because the variable is global and a fatal failure would
    // leave it at 0 for later tests.
    Kesh::Vars::vell_UIL_DoGrow.Set(1);
    EXPECT_EQ(State().uVertexCapacity, uCap) << "the buffer was kept";
    const std::vector<ui_test::DrawCall> draws = Draws();
    ASSERT_FALSE(draws.empty());
    // The end of each draw is tested and not only its start, so a draw across the buffer's end
    // must be shortened.
    for (const ui_test::DrawCall& d : draws)
        EXPECT_LE(uint32_t(d.nFirst + d.nCount), uCap);
    // Growing again: one buffer for all of them.
    Build([] {
        for (int i = 0; i < 2000; ++i)
            WriteSolidRect(kBox, 0xFFFFFFFF, 0, nullptr);
    });
    RenderUI();
    // The new capacity is the frame's 12000 vertices plus a reserve of 1024, so 13024.
    EXPECT_EQ(State().uVertexCapacity, 2000u * 6 + 1024);
}

TEST_F(UIExecutor, AntialiasedLines)
{
    Build([] {
        // A line without length has no direction to widen it along. It still gives six vertices,
        // all at its point, and the division by its length must not put NaN into them.
        WriteLine(Tamb::Point(10, 10), Tamb::Point(10, 10), 0xFFFFFFFF, 0, 2);
        WriteLine(Tamb::Point(0, 0), Tamb::Point(100, 0), 0xFFFFFFFF, 0, 4);
    });
    RenderUI();
    const std::vector<UIVertex>& v = GetVertices();
    ASSERT_EQ(v.size(), 12u);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_NEAR(Px(v[i]), 10.0f, 1e-3f);
        EXPECT_NEAR(Py(v[i]), 10.0f, 1e-3f);
        EXPECT_FLOAT_EQ(v[i].u, 3.0f);
        EXPECT_FLOAT_EQ(v[i].v, 3.0f);
    }
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (int i = 6; i < 12; ++i)
    {
        x0 = std::min(x0, Px(v[i])), x1 = std::max(x1, Px(v[i]));
        y0 = std::min(y0, Py(v[i])), y1 = std::max(y1, Py(v[i]));
    }
    // Half the width of 4 is added on each side and beyond both ends, so the line from 0 to 100
    // covers x from -2 to 102 and y from -2 to 2.
    EXPECT_NEAR(x0, -2.0f, 1e-3f);
    EXPECT_NEAR(x1, 102.0f, 1e-3f);
    EXPECT_NEAR(y0, -2.0f, 1e-3f);
    EXPECT_NEAR(y1, 2.0f, 1e-3f);
}

TEST_F(UIExecutor, SegmentClipping)
{
    const Tamb::Box clip(Tamb::Point(0, 0), Tamb::Point(100, 100));
    // The ends are changed in place. The check below takes the smaller x, so it doesn't depend on
    // which end carries the cut.
    float x0 = -50, y0 = 50, x1 = 50, y1 = 50;
    ASSERT_TRUE(ClipSegment(x0, y0, x1, y1, clip));
    EXPECT_FLOAT_EQ(std::min(x0, x1), 0.0f);
    // This segment spans the box's whole width but stays above it. Both ends lie beyond the same
    // edge, which is enough to refuse it.
    x0 = -50, y0 = -10, x1 = 150, y1 = -10;
    EXPECT_FALSE(ClipSegment(x0, y0, x1, y1, clip)) << "both ends above";
    // Both ends are outside again, but beyond different edges: the segment follows x + y = 40 and
    // crosses the corner from (0, 40) to (40, 0).
    x0 = -10, y0 = 50, x1 = 50, y1 = -10;
    ASSERT_TRUE(ClipSegment(x0, y0, x1, y1, clip));
    // An outcode of 0 means that an end is beyond no edge, so the combined value is 0 only if both
    // ends were brought inside.
    EXPECT_EQ(SegmentOutcode(x0, y0, clip) | SegmentOutcode(x1, y1, clip), 0);
}
