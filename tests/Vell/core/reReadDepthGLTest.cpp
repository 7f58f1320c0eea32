// The depth read-back on the OpenGL device (llvmpipe): GetDepth.fx from the built shader cache
// reads one texel of a float texture and of a real depth target, and the device's render
// targets are as they were afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reServices.h"
#include "Vell/device/reImmediateDraw.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/shaders/reShaderCache.h"
#include "glTestFixture.h"

using namespace Vell;

namespace {

constexpr int32_t nWidth = 64, nHeight = 32;

class ReadDepthGL : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(nWidth, nHeight));
        ASSERT_TRUE(MountShaderCache(gl_test::BuildFolder("read_depth_tests")));
        // No renderer object: the effect comes from the device's cache.
        ASSERT_EQ(g_pEngine, nullptr);
        CreateImmediateBuffers();
    }
    void TearDown() override
    {
        DestroyImmediateBuffers();
        GLFixture::TearDown();
    }
};

} // namespace

TEST_F(ReadDepthGL, ReadsTheTexelAtThePixel)
{
    RenderDevice& d = *m_pDevice;
    // A float target whose texel (x, y) holds x / 64 + y / 4096: every texel differs.
    TRenderTargetDesc desc;
    desc.width = nWidth;
    desc.height = nHeight;
    desc.format = 22;
    const int32_t hSource = d.CreateRenderTarget(desc);
    ASSERT_GE(hSource, 0);
    std::vector<float> aTexels(size_t(nWidth * nHeight));
    for (int32_t y = 0; y < nHeight; ++y)
        for (int32_t x = 0; x < nWidth; ++x)
            aTexels[size_t(y * nWidth + x)] = float(x) / 64.0f + float(y) / 4096.0f;
    d.UpdateImage(hSource, 0, 0, 0, 0, nWidth, nHeight, nWidth * 4, aTexels.data());
    // What is bound now must be bound afterwards.
    desc.format = 3;
    const int32_t hColor = d.CreateRenderTarget(desc);
    desc.format = 27;
    desc.flags = rtfDepthStencil | rtfReadable;
    const int32_t hDepth = d.CreateRenderTarget(desc);
    ASSERT_GE(hColor, 0);
    ASSERT_GE(hDepth, 0);
    d.SetRenderTarget(0, hColor, -1, 0);
    d.SetRenderTarget(-1, hDepth, -1, 0);
    const int32_t aBound[3] = {d.GetRenderTarget(0), d.GetRenderTarget(1), d.GetRenderTarget(-1)};
    const Tamb::Box viewport(Tamb::Point(8, 4), Tamb::Point(40, 30));
    d.SetViewport(viewport);

    const struct
    {
        int32_t x, y;
    } aPixels[] = {{0, 0}, {1, 0}, {0, 1}, {63, 31}, {17, 5}, {40, 29}};
    for (const auto& p : aPixels)
        EXPECT_FLOAT_EQ(ReadDepthAt(hSource, p.x, p.y), aTexels[size_t(p.y * nWidth + p.x)]) << p.x << ", " << p.y;
    EXPECT_EQ(d.GetRenderTarget(0), aBound[0]);
    EXPECT_EQ(d.GetRenderTarget(1), aBound[1]);
    EXPECT_EQ(d.GetRenderTarget(-1), aBound[2]);
    Tamb::Box after;
    d.GetViewport(after);
    EXPECT_EQ(after, viewport) << "the viewport comes back too";
    d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight)));

    // The depth target itself, cleared to a known depth; with no colour target bound the
    // whole-target viewport stays for the next clear.
    d.ClearDepth(0.375f, 0);
    d.SetRenderTarget(0, -1, -1, 0);
    d.SetRenderTarget(-1, -1, -1, 0);
    EXPECT_FLOAT_EQ(ReadDepthAt(hDepth, 10, 20), 0.375f);
    d.SetRenderTarget(-1, hDepth, -1, 0);
    d.ClearDepth(1.0f, 0);
    d.SetRenderTarget(-1, -1, -1, 0);
    EXPECT_FLOAT_EQ(ReadDepthAt(hDepth, 63, 0), 1.0f);
    for (int32_t h : {hSource, hColor, hDepth})
        d.DestroyResource(h);
}
