// The UI drawn by the OpenGL device on llvmpipe through "UIL.fx" into a 256 x 192 target:
// rectangles blended over each other, a border, plain and antialiased lines, an image as it is,
// flipped both ways and rotated, and rectangles inside nested clips; compared with a golden
// image (2 steps per channel).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Vell/assets/imageFiles.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/ui/uiInternal.h"
#include "Vell/ui/uiRenderer.h"
#include "glTestFixture.h"
#include "goldenImage.h"

using namespace Vell;
using namespace Vell::UIL;

namespace {

constexpr int32_t nUIWidth = 256, nUIHeight = 192;

// A 32 x 16 image: four coloured columns over a dark-to-light ramp, opaque.
std::vector<uint8_t> PictureDds()
{
    // MakeDds supplies the start of the file and the loops below append the pixels row by row,
    // four bytes each. They must add exactly 32 * 16 * 4 = 2048 bytes to agree with the size set
    // here.
    image_test::DdsSpec s;
    s.w = 32;
    s.h = 16;
    std::vector<uint8_t> dds = image_test::MakeDds(s);
    const size_t nHeader = dds.size();
    static const uint8_t aColumns[4][3] = {{40, 40, 230}, {40, 220, 40}, {230, 90, 30}, {240, 240, 240}};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
        {
            const uint8_t* c = aColumns[x / 8];
            // The factor runs from 0.4 in the top row to 1.0 in the bottom row, so a channel of
            // 240 goes from about 96 to 240 and stays within a byte. The ramp shows a vertical
            // flip, the columns a horizontal one.
            const float f = 0.4f + 0.6f * float(y) / 15.0f;
            for (int k = 0; k < 3; ++k)
                dds.push_back(uint8_t(float(c[k]) * f));
            dds.push_back(255);
        }
    (void)nHeader;
    return dds;
}

class UIGolden : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(64, 64));
        MarkRenderThread();
        const std::string sRoot = gl_test::BuildFolder("ui_tests");
        std::filesystem::create_directories(sRoot + "UI");
        {
            const std::vector<uint8_t> dds = PictureDds();
            FILE* f = std::fopen((sRoot + "UI/picture.dds").c_str(), "wb");
            ASSERT_TRUE(f);
            std::fwrite(dds.data(), 1, dds.size(), f);
            std::fclose(f);
        }
        ASSERT_TRUE(MountShaderCache(sRoot));
        InitTextureManager(false);
        InitRenderer();
        TRenderTargetDesc desc;
        desc.name = StrID("ui golden");
        desc.width = nUIWidth;
        desc.height = nUIHeight;
        m_hTarget = m_pDevice->CreateRenderTarget(desc);
    }
    // Takes things down in the reverse order of SetUp. This also runs when an ASSERT in SetUp gave
    // up early, which is why the device is checked before the target is destroyed.
    void TearDown() override
    {
        DoneRenderer();
        DestroyTextureManager();
        if (m_pDevice)
            m_pDevice->DestroyResource(m_hTarget);
        GLFixture::TearDown();
    }
    // Runs the callback as the only renderer registered here, builds its draw stream, renders it
    // into the target and returns the pixels, four bytes each and row by row without padding.
    std::vector<uint8_t> Draw(std::function<void()> write)
    {
        struct R final : IUILRenderer
        {
            std::function<void()> f;
            void Render() override { f(); }
        } r;
        r.f = std::move(write);
        RegisterRenderer(&r, 0);
        Invalidate();
        BuildDrawStreams();
        // The stream is built by now, and r lives in this stack frame, so it has to leave the
        // renderer list before Draw returns.
        UnregisterRenderer(&r);
        RenderDevice& d = *m_pDevice;
        d.SetRenderTarget(0, m_hTarget, -1, 0);
        d.SetRenderTarget(-1, -1, -1, 0);
        d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nUIWidth, nUIHeight)));
        d.SetDepthState(0, -1, -1);
        d.ClearColor(0, 0xFF303438);
        // The image reads on the render thread's polls.
        for (int i = 0; i < 1000 && GetRenderMark() != GetBuildMark(); ++i)
        {
            RenderUI();
            // A task is run only while the built stream is still not the one shown; once the marks
            // agree the loop ends without waiting.
            if (GetRenderMark() != GetBuildMark())
                Tamb::RunOneTask(1000);
        }
        // An ASSERT can't be used in a function that returns a value, so a stream that is not
        // shown in 1000 rounds is recorded here and the pixels are read all the same.
        EXPECT_EQ(GetRenderMark(), GetBuildMark());
        std::vector<uint8_t> pixels(size_t(nUIWidth) * nUIHeight * 4);
        d.ReadImage(m_hTarget, 0, 0, 0, 0, nUIWidth, nUIHeight, nUIWidth * 4, pixels.data());
        return pixels;
    }

    int32_t m_hTarget = -1;
};

Tamb::Box GB(int x1, int y1, int x2, int y2)
{
    return Tamb::Box(Tamb::Point(x1, y1), Tamb::Point(x2, y2));
}

} // namespace

TEST_F(UIGolden, RectsBordersLinesImagesAndClips)
{
    const std::vector<uint8_t> pixels = Draw([] {
        WriteSolidRect(GB(8, 8, 72, 56), 0xFFC03020, 0, nullptr);
        WriteSolidRect(GB(40, 32, 104, 80), 0x8020C040, 0, nullptr); // half over the red
        WriteSolidRect(GB(112, 8, 136, 32), 0xFF2060E0, 255, nullptr); // grey
        WriteSolidRect(GB(144, 8, 248, 80), 0x60000000, 0, nullptr);
        const float uv[4] = {};
        // Four strips, each 3 pixels thick, frame the box above. They overlap at the corners,
        // which doesn't show because their colour is opaque.
        for (const Tamb::Box& b : {GB(144, 8, 147, 80), GB(245, 8, 248, 80), GB(144, 8, 248, 11), GB(144, 77, 248, 80)})
            WriteSolidRect(b, 0xFFE0C040, 0, uv);
        WriteLine(Tamb::Point(150, 20), Tamb::Point(240, 70), 0xFFFFFFFF, 0, -1);
        WriteLine(Tamb::Point(150, 70), Tamb::Point(240, 24), 0xFF40E0FF, 0, 4);
        WriteImage("UI/picture.dds", GB(8, 96, 72, 128), EmptyBox(), 0xFFFFFFFF, 0, 0, 0, false, false);
        WriteImage("UI/picture.dds", GB(8, 136, 72, 168), EmptyBox(), 0xFFFFFFFF, 0, 0, 0, true, true);
        // 0.5236 radians is 30 degrees.
        WriteImage("UI/picture.dds", GB(88, 112, 152, 144), EmptyBox(), 0xFFFFFFFF, 0, 0.5236f, 0, false, false);
        WritePushClipRect(GB(168, 96, 248, 184), false);
        WritePushClipRect(GB(184, 112, 232, 168), true);
        // Larger than both clips, so its visible edges are those of the inner clip, 184,112 to
        // 232,168.
        WriteSolidRect(GB(160, 88, 256, 192), 0xFF3050F0, 0, nullptr);
        WritePopClipRect();
        // With the inner clip popped only the outer one holds: this shows from 200,96 to 248,104,
        // and the image after it from 168,160 to 220,184.
        WriteSolidRect(GB(200, 90, 260, 104), 0xFFE040E0, 0, nullptr);
        WriteImage("UI/picture.dds", GB(156, 160, 220, 192), EmptyBox(), 0xFFFFFFFF, 0, 0, 0, false, false);
        WritePopClipRect();
    });
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("ui_draw", nUIWidth, nUIHeight, pixels.data(), 2));
}
