// The sun shadow on the OpenGL device (llvmpipe). The depth reduction: a depth buffer holding
// two known planes is reduced in 16 x 16 tiles by "DepthReduction.fx" and read back through the
// CPU copies some frames later; the range read is that of the frame the latency names. The
// application: a caster in the map shadows half of a wall, through one cascade or four.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Vell/device/reRenderDevice-gl.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reFrameDescr.h"
#include "Vell/effects/reShadowMap.h"
#include "Vell/effects/reSunShadowApply.h"
#include "Vell/effects/reSunShadow.h"
#include "Vell/effects/reUnitMeshes.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderKey.h"
#include "Vell/shaders/reShaderProgram.h"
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

// Under multisampling the reduction reads the depth target's resolved copy: the range of both
// planes, as without.
TEST_F(ShadowMapGL, MultisampledDepthIsReducedThroughItsResolvedCopy)
{
    ASSERT_TRUE(m_pDevice->IsMultisampleModeSupported(1));
    TRenderTargetDesc depth;
    depth.name = StrID("msaa depth");
    depth.width = nTestWidth;
    depth.height = nTestHeight;
    depth.format = 27;
    depth.flags = 0xAB;
    depth.msaa = 1;
    const int32_t hMsaa = m_pDevice->CreateRenderTarget(depth);
    ASSERT_GE(hMsaa, 0);
    V::vell_ShadowSDSMReadbackLatency.m_nValue = 0;
    m_Shadow.UpdateTargets(m_In);
    ASSERT_FALSE(m_Shadow.m_aChain.empty());
    const int32_t hSingle = m_In.hMainDepth;
    m_In.hMainDepth = hMsaa;
    DrawPlanes(0.15f, 0.8f);
    m_In.hMainDepth = hSingle;
    m_pDevice->CopyResource(hMsaa, nullptr);
    m_Shadow.ReduceDepth(fNear, fFar, hMsaa, Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nTestWidth, nTestHeight)), 0);
    const VisibleDepthRange& r = GetVisibleDepthRange();
    EXPECT_LE(r.fNearest, Distance(0.8f) * 1.0001f);
    EXPECT_GT(r.fNearest, Distance(0.8f) * 0.99f);
    EXPECT_GE(r.fFarthest, Distance(0.15f) * 0.9999f);
    EXPECT_LT(r.fFarthest, Distance(0.15f) * 1.01f);
    m_pDevice->DestroyResource(hMsaa);
}

// A wall facing the camera at distance 10 and a map whose left half holds a caster nearer the
// sun: the application through the cascade loop darkens the left half of the whitebuffer and
// leaves the right half lit. With four cascades only the one whose depth range holds the wall
// (marked in the stencil) reads its layer; the others' layers are all caster.
class ShadowApplyGL : public ShadowMapGL
{
protected:
    void SetUp() override
    {
        ShadowMapGL::SetUp();
        if (HasFatalFailure())
            return;
        m_nPcf = V::vell_ShadowPCFSize.m_nValue;
        m_nNoise = V::vell_ShadowCSMNoise.m_nValue;
        // The variants the shader cache pack holds.
        V::vell_ShadowCSMNoise.m_nValue = 1;
        V::vell_ShadowPCFSize.m_nValue = 2;
        V::vell_ShadowmapSize.m_nValue = 64;
        MatrixPerspectiveFov(&m_P, 0.9f, float(nTestWidth) / float(nTestHeight), fNear, fFar);
        Matrix4x4 aMatrices[8] = {};
        MatrixIdentity(&aMatrices[0]);
        aMatrices[2] = m_P;
        uint8_t aViewBlock[544] = {};
        WriteViewConstants(aMatrices, 0, aViewBlock);
        m_hView = m_pDevice->CreateConstantBuffer(sizeof aViewBlock, 4);
        m_pDevice->UploadConstantBuffer(m_hView, sizeof aViewBlock, aViewBlock);
        m_pDevice->SetConstantBuffers(2, m_hView, ssVertex | ssPixel);
        CreateUnitMeshes();
        // The render camera behind the rays: at the origin, looking along z as the view block.
        m_pSavedEngine = g_pEngine;
        g_pEngine = new (m_aEngine) Engine;
        m_Camera.m_vRight = Vec3{1.0f, 0.0f, 0.0f};
        m_Camera.m_vUp = Vec3{0.0f, 1.0f, 0.0f};
        m_Camera.m_vForward = Vec3{0.0f, 0.0f, 1.0f};
        m_Camera.m_fFovY = 0.9f;
        m_Camera.m_fFovX = 2.0f * std::atan(std::tan(0.45f) * float(nTestWidth) / float(nTestHeight));
        m_Camera.m_fNear = fNear;
        m_Camera.m_fFar = fFar;
        g_pEngine->m_pRenderCamera = &m_Camera;
    }
    void TearDown() override
    {
        if (m_pSavedEngine != g_pEngine)
        {
            // The engine's shutdown would take the fixture's device with it.
            g_pEngine->m_pRenderCamera = nullptr;
            g_pRenderDevice = nullptr;
            g_pEngine->~Engine();
            g_pEngine = m_pSavedEngine;
            g_pRenderDevice = m_pDevice;
        }
        ReleaseUnitMeshes();
        ClearShadowEffectCache();
        V::vell_ShadowPCFSize.m_nValue = m_nPcf;
        V::vell_ShadowCSMNoise.m_nValue = m_nNoise;
        ShadowMapGL::TearDown();
    }
    // The whitebuffer after the cascades, with the wall in cascade nWall of nCascades.
    std::vector<uint8_t> Apply(int32_t nCascades, int32_t nWall, bool bMeshCaster = false)
    {
        RenderDevice& d = *m_pDevice;
        GetShadowCascadeSetup().nCascades = nCascades;
        m_Shadow.UpdateTargets(m_In);
        EXPECT_GE(m_Shadow.m_hMap, 0);
        EXPECT_GE(g_hWhitebuffer, 0);
        // The wall: stored (reversed) depth of view distance 10.
        const float fWall = 10.0f;
        const float z = (fWall * m_P.m[2][2] + m_P.m[3][2]) / (fWall * m_P.m[2][3] + m_P.m[3][3]);
        d.SetRenderTarget(0, -1, -1, 0);
        d.SetRenderTarget(-1, m_In.hMainDepth, -1, 0);
        d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nTestWidth, nTestHeight)));
        d.ClearDepth(1.0f - z, 0);
        // The light looks along the camera: x and y over the wall's visible half width, z over 0..100.
        const float fHalf = std::tan(0.45f) * float(nTestWidth) / float(nTestHeight) * fWall;
        Matrix4x4 lightView, lightProj;
        MatrixIdentity(&lightView);
        MatrixIdentity(&lightProj);
        lightProj.m[0][0] = 1.0f / fHalf;
        lightProj.m[1][1] = 1.0f / std::tan(0.45f) / fWall;
        lightProj.m[2][2] = 0.01f;
        const int32_t nEdge = V::vell_ShadowmapSize.m_nValue;
        for (int32_t i = 0; i < nCascades; ++i)
        {
            d.SetRenderTarget(-1, m_Shadow.m_hMap, i, 0);
            d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nEdge, nEdge)));
            d.ClearDepth(i == nWall ? 0.0f : 1.0f, 0);
            if (bMeshCaster)
                DrawCaster(lightView, lightProj, fHalf);
            else
            {
                d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nEdge / 2, nEdge)));
                d.ClearDepth(1.0f, 0);
            }

            CascadeView& v = m_Shadow.m_aViews[i];
            v.nCascade = i;
            v.nKindFlags = 4;
            v.camera.fNear = fNear;
            v.camera.fFar = fFar;
            v.camera.projection = m_P;
            v.aLightView[0] = lightView;
            v.aLightProjection[0] = lightProj;
            ShadowCascade& c = GetShadowCascades()[i];
            c.ndc = CascadeBox{-1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 1.0f};
            c.fNear = i == 0 ? fNear : float(i) * 6.0f;
            c.fFar = nCascades == 1 ? 50.0f : float(i + 1) * 6.0f + 0.5f;
            c.fFade = 0.0f;
        }
        m_Shadow.m_nViews = nCascades;
        ShadowRenderInput in;
        in.viewport = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nTestWidth, nTestHeight));
        in.fSunShadowRange = 100.0f;
        in.hSceneDepth = m_In.hMainDepth;
        m_Shadow.RenderCascades(in);
        std::vector<uint8_t> a(size_t(nTestWidth) * nTestHeight);
        d.ReadImage(g_hWhitebuffer, 0, 0, 0, 0, nTestWidth, nTestHeight, nTestWidth, a.data());
        return a;
    }
    // A quad over the left half of the light's box at distance 5, through "DL_MeshShadow.fx" with
    // the light matrices in the view block, into the bound layer.
    void DrawCaster(const Matrix4x4& lightView, const Matrix4x4& lightProj, float fHalf)
    {
        RenderDevice& d = *m_pDevice;
        Matrix4x4 aMatrices[8] = {};
        MatrixIdentity(&aMatrices[0]);
        aMatrices[2] = m_P;
        aMatrices[4] = lightView;
        aMatrices[6] = lightProj;
        uint8_t aViewBlock[544] = {};
        WriteViewConstants(aMatrices, 0, aViewBlock);
        d.UploadConstantBuffer(m_hView, sizeof aViewBlock, aViewBlock);
        ShaderKey key;
        ParseShaderDefines("|VNUV", key);
        ShaderEffect* p = m_pCache->GetEffect(StrID("DL_MeshShadow.fx"), key, true);
        ASSERT_TRUE(p && p->EnsureLoaded());
        const int16_t aVertices[4][4] = {{-32767, -32767, 0, 0}, {32767, -32767, 0, 0}, {32767, 32767, 0, 0}, {-32767, 32767, 0, 0}};
        const uint32_t aIndices[6] = {0, 1, 2, 0, 2, 3};
        const int32_t hVertices = d.CreateVertexBuffer(sizeof aVertices, 0);
        d.WriteBuffer(hVertices, 0, 0, 0, aVertices);
        const int32_t hIndices = d.CreateIndexBuffer(sizeof aIndices, 0);
        d.WriteBuffer(hIndices, 0, 0, 0, aIndices);
        const VertexElement aElements[] = {{0, 0, vetShort4N, 0, 0}};
        const int32_t hFormat = d.CreateVertexFormat(1, aElements);
        // x over the left half, y over twice the box, at distance 5.
        const float aWorld[16] = {fHalf * 0.5f, 0, 0, 0, 0, fHalf * 2.0f, 0, 0, 0, 0, 1, 0, -fHalf * 0.5f, 0, 5.0f, 1};
        const float aUnpack[4] = {0, 0, 0, 1.0f / 32767};
        p->m_pProgram->SetParameterRows(p->GetHandle("World"), aWorld, 4);
        p->m_pProgram->SetParameterRows(p->GetHandle("UnpackCoef"), aUnpack, 1);
        ShaderEffect::ApplyRenderState(p);
        d.SetVertexFormat(hFormat);
        d.SetVertexBuffers(0, hVertices, 0, sizeof aVertices[0]);
        d.SetIndexBuffer(hIndices, 2); // 32-bit
        d.DrawIndexed(primTriangleList, 6, 0, 0, 1, true);
        d.DestroyResource(hVertices);
        d.DestroyResource(hIndices);
        // The camera's block again for the application.
        aMatrices[4] = aMatrices[6] = Matrix4x4{};
        WriteViewConstants(aMatrices, 0, aViewBlock);
        d.UploadConstantBuffer(m_hView, sizeof aViewBlock, aViewBlock);
    }
    // Mean of a column band of the whitebuffer.
    static float Band(const std::vector<uint8_t>& a, int32_t x0, int32_t x1)
    {
        double s = 0;
        for (int32_t y = 0; y < nTestHeight; ++y)
            for (int32_t x = x0; x < x1; ++x)
                s += a[size_t(y) * nTestWidth + size_t(x)];
        return float(s / double((x1 - x0) * nTestHeight));
    }

    Matrix4x4 m_P;
    int32_t m_hView = -1, m_nPcf = 2, m_nNoise = 1;
    alignas(Engine) unsigned char m_aEngine[sizeof(Engine)];
    Engine* m_pSavedEngine = nullptr;
    Camera m_Camera;
};

TEST_F(ShadowApplyGL, OneCascadeShadowsTheLeftHalf)
{
    const std::vector<uint8_t> a = Apply(1, 0);
    EXPECT_LT(Band(a, 10, nTestWidth / 2 - 10), 8.0f);
    EXPECT_GT(Band(a, nTestWidth / 2 + 10, nTestWidth - 10), 247.0f);
}

TEST_F(ShadowApplyGL, FourCascadesReadTheLayerOfTheWallsRange)
{
    // The wall at 10 lies in the second cascade's range (6 to 12.5).
    const std::vector<uint8_t> a = Apply(4, 1);
    EXPECT_LT(Band(a, 10, nTestWidth / 2 - 10), 8.0f);
    EXPECT_GT(Band(a, nTestWidth / 2 + 10, nTestWidth - 10), 247.0f);
}

TEST_F(ShadowApplyGL, MeshCasterDrawnIntoTheLayerShadowsTheWall)
{
    const std::vector<uint8_t> a = Apply(4, 1, true);
    EXPECT_LT(Band(a, 10, nTestWidth / 2 - 10), 8.0f);
    EXPECT_GT(Band(a, nTestWidth / 2 + 10, nTestWidth - 10), 247.0f);
}

} // namespace
