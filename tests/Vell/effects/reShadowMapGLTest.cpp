// The depth reduction run by the OpenGL device on llvmpipe: a depth buffer holding two known
// planes is reduced in 16 x 16 tiles by "DepthReduction.fx" and read back through the CPU copies
// some frames later; the range read is that of the frame the latency names.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Vell/device/reRenderDevice-gl.h"
#include "Vell/effects/reShadowMap.h"
#include "Vell/effects/reSunShadow.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "platform/gl/plGLContext.h"

using namespace Vell;
namespace V = Kesh::Vars;

namespace {

constexpr int32_t nTestWidth = 320, nTestHeight = 240;
constexpr float fNear = 0.5f, fFar = 400.0f;

float Distance(float d)
{
    return 1.0f / (d * (fFar - fNear) / (fFar * fNear) + 1.0f / fFar);
}

class ShadowMapGL : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string sError;
        m_pSurface.reset(Plat::CreatePbufferGLSurface(nTestWidth, nTestHeight, sError));
        ASSERT_NE(m_pSurface, nullptr) << sError;
        m_pDevice = GLRenderDevice::New();
        m_pDevice->SetSurface(m_pSurface.get());
        ASSERT_TRUE(m_pDevice->Init());
        g_pRenderDevice = m_pDevice;
        V::vell_DisableDrawCalls.m_nValue = 0;
        const std::string sRoot = std::string(KESH_BINARY_DIR) + "/shader_tests/";
        std::filesystem::create_directories(sRoot);
        std::filesystem::copy_file(std::string(KESH_BINARY_DIR) + "/Packs/ShaderCache-opengl.opk",
                                   sRoot + "ShaderCache-opengl.opk", std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(FS::BuildFileSystemTree(sRoot.c_str()), nullptr);
        ASSERT_EQ(FS::MountPack("ShaderCache", "ShaderCache-opengl.opk", "in_mem", 0), nullptr);
        m_pCache = GLShaderCache::New();
        m_pCache->ReloadIndex();
        m_pDevice->SetShaderCache(m_pCache);

        m_nLatency = V::vell_ShadowSDSMReadbackLatency.m_nValue;
        m_nEdge = V::vell_ShadowmapSize.m_nValue;
        V::vell_ShadowmapSize.m_nValue = 256;
        ResetShadowCascades();
        ResetVisibleDepthRange();
        GetShadowCascadeSetup().nCascades = 1;

        TRenderTargetDesc color;
        color.name = StrID("scene");
        color.width = nTestWidth;
        color.height = nTestHeight;
        color.format = 3;
        m_In.hMainTarget = m_pDevice->CreateRenderTarget(color);
        TRenderTargetDesc depth = color;
        depth.name = StrID("scene depth");
        depth.format = 27;
        depth.flags = 0x2B;
        m_In.hMainDepth = m_pDevice->CreateRenderTarget(depth);
        CreateSunShadow(m_Shadow);
        m_Shadow.LoadReductionEffects();
        ASSERT_NE(m_Shadow.m_pInitialStep, nullptr);
        ASSERT_TRUE(m_Shadow.m_pInitialStep->EnsureLoaded());
        ASSERT_TRUE(m_Shadow.m_pReduceStep->EnsureLoaded());
    }
    void TearDown() override
    {
        m_Shadow.Destroy();
        ResetShadowCascades();
        ResetVisibleDepthRange();
        V::vell_ShadowSDSMReadbackLatency.m_nValue = m_nLatency;
        V::vell_ShadowSDSMReadbackLatency.m_bChanged = 0;
        V::vell_ShadowmapSize.m_nValue = m_nEdge;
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
    // The far plane a everywhere, the nearer plane b over a rectangle that no tile holds whole.
    void DrawPlanes(float a, float b)
    {
        RenderDevice& d = *m_pDevice;
        d.SetRenderTarget(0, -1, -1, 0);
        d.SetRenderTarget(-1, m_In.hMainDepth, -1, 0);
        d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nTestWidth, nTestHeight)));
        d.ClearDepth(a, 0);
        // A clear covers the viewport.
        d.SetViewport(Tamb::Box(Tamb::Point(37, 101), Tamb::Point(59, 130)));
        d.ClearDepth(b, 0);
        d.SetRenderTarget(-1, -1, -1, 0);
    }

    std::unique_ptr<Plat::GLSurface> m_pSurface;
    GLRenderDevice* m_pDevice = nullptr;
    GLShaderCache* m_pCache = nullptr;
    SunShadow m_Shadow;
    ShadowTargetsInput m_In;
    int32_t m_nLatency = 1, m_nEdge = 0;
};

TEST_F(ShadowMapGL, ReadBackRangeIsThatOfTheFrameTheLatencyNames)
{
    const float aFarPlane[] = {0.1f, 0.02f, 0.3f, 0.05f, 0.2f};
    const float aNearPlane[] = {0.7f, 0.9f, 0.4f, 0.95f, 0.6f};
    const Tamb::Box box(Tamb::Point(0, 0), Tamb::Point(nTestWidth, nTestHeight));
    for (int32_t nLatency = 0; nLatency <= 2; ++nLatency)
    {
        V::vell_ShadowSDSMReadbackLatency.m_nValue = nLatency;
        V::vell_ShadowSDSMReadbackLatency.m_bChanged = 1;
        m_Shadow.UpdateTargets(m_In);
        ASSERT_EQ(m_Shadow.m_aChain.size(), 3u); // 20 x 15, 2 x 1, 1 x 1
        for (int32_t f = 0; f < 5; ++f)
        {
            DrawPlanes(aFarPlane[f], aNearPlane[f]);
            m_Shadow.ReduceDepth(fNear, fFar, m_In.hMainDepth, box, f + nLatency * 10);
            const int32_t g = f - nLatency;
            if (g < 0)
                continue;
            const VisibleDepthRange& r = GetVisibleDepthRange();
            const float fNearest = Distance(aNearPlane[g]), fFarthest = Distance(aFarPlane[g]);
            // Half-float steps and the widening keep it within a percent, never inside the planes.
            EXPECT_LE(r.fNearest, fNearest * 1.0001f) << "latency " << nLatency << " frame " << f;
            EXPECT_GT(r.fNearest, fNearest * 0.99f) << "latency " << nLatency << " frame " << f;
            EXPECT_GE(r.fFarthest, fFarthest * 0.9999f) << "latency " << nLatency << " frame " << f;
            EXPECT_LT(r.fFarthest, fFarthest * 1.01f) << "latency " << nLatency << " frame " << f;
        }
    }
}

TEST_F(ShadowMapGL, VisibleFarPlaneReadsAsTheFarDistance)
{
    V::vell_ShadowSDSMReadbackLatency.m_nValue = 0;
    m_Shadow.UpdateTargets(m_In);
    DrawPlanes(0.0f, 0.5f);
    m_Shadow.ReduceDepth(fNear, fFar, m_In.hMainDepth, Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nTestWidth, nTestHeight)), 0);
    EXPECT_FLOAT_EQ(GetVisibleDepthRange().fFarthest, fFar);
    EXPECT_LE(GetVisibleDepthRange().fNearest, Distance(0.5f));
}

} // namespace
