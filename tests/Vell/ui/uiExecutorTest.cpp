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

const Tamb::Box kBox(Tamb::Point(0, 0), Tamb::Point(100, 100));

using UIExecutor = UIFixture;

} // namespace

TEST_F(UIExecutor, ClippingKeepsTheTexelsAndTouchingEdgesStay)
{
    Build([] {
        WritePushClipRect(Tamb::Box(Tamb::Point(50, 0), Tamb::Point(100, 1000)), false);
        WriteSolidRect(kBox, 0xFFFFFFFF, 0, kFullUV);                                         // half inside
        WriteSolidRect(Tamb::Box(Tamb::Point(100, 0), Tamb::Point(200, 50)), 0xFFFFFFFF, 0, kFullUV); // touches
        WriteSolidRect(Tamb::Box(Tamb::Point(101, 0), Tamb::Point(200, 50)), 0xFFFFFFFF, 0, kFullUV); // outside
        WritePopClipRect();
        WriteSolidRect(kBox, 0xFFFFFFFF, 0, kFullUV); // the clip is gone
    });
    RenderUI();
    const std::vector<UIVertex>& v = GetVertices();
    ASSERT_EQ(v.size(), 18u);
    float fMinX = 1e9f, fMinU = 1e9f;
    for (int i = 0; i < 6; ++i)
        if (Px(v[i]) < fMinX)
            fMinX = Px(v[i]), fMinU = v[i].u;
    EXPECT_FLOAT_EQ(fMinX, 50.0f);
    EXPECT_FLOAT_EQ(fMinU, 0.5f) << "the visible half shows the texels it showed unclipped";
    for (int i = 6; i < 12; ++i)
        EXPECT_FLOAT_EQ(Px(v[i]), 100.0f) << "the touching quad is kept with no width";
    EXPECT_FLOAT_EQ(Px(v[17]), 0.0f);
}

TEST_F(UIExecutor, RotatedImagesAreNotClippedAndFlipsSwapTheCoordinates)
{
    Build([] {
        WritePushClipRect(Tamb::Box(Tamb::Point(40, 40), Tamb::Point(60, 60)), false);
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
    const UIVertex& last = v[8];
    EXPECT_FLOAT_EQ(Px(first), 0.0f);
    EXPECT_GT(first.u, last.u);
    EXPECT_GT(first.v, last.v);
}

TEST_F(UIExecutor, BatchesShareDrawCalls)
{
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
             WriteLine(Tamb::Point(0, 0), Tamb::Point(9, 9), 0xFFFFFFFF, 0, -1);
             WriteLine(Tamb::Point(0, 5), Tamb::Point(9, 5), 0xFFFFFFFF, 0, -1);
             WriteLine(Tamb::Point(0, 0), Tamb::Point(9, 9), 0xFFFFFFFF, 0, 2);
         },
         3},
    };
    for (const auto& c : cases)
    {
        Build(c.write);
        m_Device.TakeTrace();
        RenderUI();
        EXPECT_EQ(int(Draws().size()), c.nDraws) << c.szName;
    }
    // The blend modes reach the device in their order: normal, additive, normal.
    Build(cases[1].write);
    RenderUI();
    std::vector<std::string> dests;
    for (const std::string& s : m_Device.TakeTrace())
        if (s.rfind("SetBlendState(-1, -1, -1, ", 0) == 0)
            dests.push_back(s.substr(26, 1));
    EXPECT_EQ(dests, (std::vector<std::string>{"7", "1", "7"}));
}

TEST_F(UIExecutor, NoRecordsNoBuffer)
{
    m_Device.TakeTrace();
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
    Build([] { WriteSolidRect(kBox, 0xFFFFFFFF, 0, nullptr); });
    RenderUI();
    const uint32_t uCap = State().uVertexCapacity;
    ASSERT_GE(uCap, 1024u);
    ASSERT_LT(uCap, 2000u * 6);
    Build([] {
        for (int i = 0; i < 2000; ++i)
        {
            WriteSolidRect(kBox, 0xFFFFFFFF, 0, nullptr);
            if (i % 100 == 0)
                WriteLine(Tamb::Point(0, 0), Tamb::Point(9, 9), 0xFFFFFFFF, 0, -1);
        }
    });
    m_Device.TakeTrace();
    RenderUI();
    Kesh::Vars::vell_UIL_DoGrow.Set(1);
    EXPECT_EQ(State().uVertexCapacity, uCap) << "the buffer was kept";
    const std::vector<ui_test::DrawCall> draws = Draws();
    ASSERT_FALSE(draws.empty());
    for (const ui_test::DrawCall& d : draws)
        EXPECT_LE(uint32_t(d.nFirst + d.nCount), uCap);
    // Growing again: one buffer for all of them.
    Build([] {
        for (int i = 0; i < 2000; ++i)
            WriteSolidRect(kBox, 0xFFFFFFFF, 0, nullptr);
    });
    RenderUI();
    EXPECT_EQ(State().uVertexCapacity, 2000u * 6 + 1024);
}

TEST_F(UIExecutor, AntialiasedLines)
{
    Build([] {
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
    EXPECT_NEAR(x0, -2.0f, 1e-3f);
    EXPECT_NEAR(x1, 102.0f, 1e-3f);
    EXPECT_NEAR(y0, -2.0f, 1e-3f);
    EXPECT_NEAR(y1, 2.0f, 1e-3f);
}

TEST_F(UIExecutor, SegmentClipping)
{
    const Tamb::Box clip(Tamb::Point(0, 0), Tamb::Point(100, 100));
    float x0 = -50, y0 = 50, x1 = 50, y1 = 50;
    ASSERT_TRUE(ClipSegment(x0, y0, x1, y1, clip));
    EXPECT_FLOAT_EQ(std::min(x0, x1), 0.0f);
    x0 = -50, y0 = -10, x1 = 150, y1 = -10;
    EXPECT_FALSE(ClipSegment(x0, y0, x1, y1, clip)) << "both ends above";
    x0 = -10, y0 = 50, x1 = 50, y1 = -10;
    ASSERT_TRUE(ClipSegment(x0, y0, x1, y1, clip));
    EXPECT_EQ(SegmentOutcode(x0, y0, clip) | SegmentOutcode(x1, y1, clip), 0);
}
