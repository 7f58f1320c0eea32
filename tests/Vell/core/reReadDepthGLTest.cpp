// The depth read-back on the OpenGL device (llvmpipe): GetDepth.fx from the built shader cache
// reads one texel of a float texture and of a real depth target, and the device's render
// targets are as they were afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reServices.h"
#include "Vell/device/reRenderDevice-gl.h"
#include "Vell/shaders/reShaderCache.h"
#include "platform/gl/plGLContext.h"

using namespace Vell;

namespace {

constexpr int32_t nWidth = 64, nHeight = 32;

class ReadDepthGL : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string sError;
        m_pSurface.reset(Plat::CreatePbufferGLSurface(nWidth, nHeight, sError));
        ASSERT_NE(m_pSurface, nullptr) << sError;
        m_pDevice = GLRenderDevice::New();
        m_pDevice->SetSurface(m_pSurface.get());
        ASSERT_TRUE(m_pDevice->Init());
        g_pRenderDevice = m_pDevice;
        Kesh::Vars::vell_DisableDrawCalls.m_nValue = 0;
        const std::string sRoot = std::string(KESH_BINARY_DIR) + "/read_depth_tests/";
        std::filesystem::create_directories(sRoot);
        kesh_test::CopyFileWhole(std::string(KESH_BINARY_DIR) + "/Packs/ShaderCache-opengl.opk",
                                   sRoot + "ShaderCache-opengl.opk");
        ASSERT_EQ(FS::BuildFileSystemTree(sRoot.c_str()), nullptr);
        ASSERT_EQ(FS::MountPack("ShaderCache", "ShaderCache-opengl.opk", "in_mem", 0), nullptr);
        m_pCache = GLShaderCache::New();
        m_pCache->ReloadIndex();
        m_pDevice->SetShaderCache(m_pCache);
        // No renderer object: the effect comes from the device's cache.
        ASSERT_EQ(g_pEngine, nullptr);
        CreateImmediateBuffers();
    }
    void TearDown() override
    {
        DestroyImmediateBuffers();
        if (m_pCache)
        {
            m_pDevice->SetShaderCache(nullptr);
            GLShaderCache::Delete(m_pCache);
            FS::Unmount("ShaderCache");
            FS::ReleaseMountTargets();
            FS::SetRoot(nullptr);
            FS::ClearCodecs();
        }
        g_pRenderDevice = nullptr;
        delete m_pDevice;
    }

    std::unique_ptr<Plat::GLSurface> m_pSurface;
    GLRenderDevice* m_pDevice = nullptr;
    GLShaderCache* m_pCache = nullptr;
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
