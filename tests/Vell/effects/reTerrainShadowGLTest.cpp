// Terrain shadow casters on the OpenGL device (llvmpipe): a ridge across a plain, a low sun on
// its -x side. The cascade loop queues the terrain's shadow-pass operations into the cascade's
// queue, draws them into the one-layer shadow map and applies it: the plain in the ridge's lee
// darkens, the plain before it and far behind it stays lit.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/scene/reFrustum.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/scene/reShadowBias.h"
#include "Vell/effects/reShadowMap.h"
#include "Vell/effects/reSunShadow.h"
#include "Vell/effects/reSunShadowApply.h"
#include "Vell/effects/reTerrainDraw.h"
#include "Vell/effects/reTerrainRender.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/shaders/reShaderCache.h"
#include "effects/terrainTestUtil.h"
#include "glTestFixture.h"

using namespace Vell;
namespace V = Kesh::Vars;

namespace {

constexpr int32_t nWidth = 320, nHeight = 240;
constexpr float fNear = 0.5f, fFar = 400.0f;
constexpr float fFovY = 0.9f;
// The camera looks straight down on the middle of the map from this height; the plain lies at
// 10 m, the ridge's top at 30 m over the columns x = 20 to 24.
constexpr float fEyeZ = 50.0f, fPlainZ = 10.0f;
constexpr float fMapMiddle = 32.0f;

// The bias classes as the renderer starts them: the terrain's class 1 draws back faces only.
class DefaultBias final : public IShadowBias
{
public:
    DefaultBias() { m_aClasses[1].faces = 1; }
    void Reload() override {}
    int32_t ReadScriptTable() override { return 3; }
    const ShadowBiasClass& GetClass(int32_t n) const override { return m_aClasses[n >= 0 && n < 3 ? n : 0]; }

private:
    ShadowBiasClass m_aClasses[3];
};

// The cascade loop's host: one cascade with its own queue; the view block switches between the
// camera and the cascade's light matrices as the renderer's view switch does.
class TerrainCascadeHost final : public ICascadeHost
{
public:
    RenderQueue* WaitForCascade(const CascadeView&) override { return m_pQueue; }
    void SelectCascadeView(const CascadeView& v) override { Upload(&v); }
    bool HasTerrain() override { return g_TerrainRenderer.pScene != nullptr; }
    void QueueTerrainCasters(const CascadeView& v) override
    {
        ++m_nTerrainQueued;
        Matrix4x4 vp;
        MatrixMultiply(&vp, v.aLightView[0], v.aLightProjection[0]);
        Frustum f;
        f.SetFromMatrix(vp);
        QueueTerrainShadowOps(*m_pQueue, f, Vec3{fMapMiddle, fMapMiddle, fEyeZ}, m_vToSun);
    }
    void RestoreView() override { Upload(nullptr); }

    void Upload(const CascadeView* v)
    {
        Matrix4x4 aMatrices[8] = {};
        aMatrices[0] = m_View;
        aMatrices[2] = m_Projection;
        if (v)
        {
            aMatrices[4] = v->aLightView[0];
            aMatrices[6] = v->aLightProjection[0];
        }
        uint8_t aBlock[544] = {};
        WriteViewConstants(aMatrices, 0, aBlock);
        g_pRenderDevice->UploadConstantBuffer(m_hBlock, sizeof aBlock, aBlock);
    }

    RenderQueue* m_pQueue = nullptr;
    int32_t m_hBlock = -1;
    Matrix4x4 m_View, m_Projection;
    Vec3 m_vToSun{0, 0, 1};
    int32_t m_nTerrainQueued = 0;
};

class TerrainShadowGL : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(nWidth, nHeight));
        ASSERT_TRUE(MountShaderCache(gl_test::BuildFolder("shader_tests")));

        m_anSaved[0] = V::vell_ShadowmapSize.m_nValue;
        m_anSaved[1] = V::vell_ShadowPCFSize.m_nValue;
        m_anSaved[2] = V::vell_ShadowCSMNoise.m_nValue;
        m_anSaved[3] = V::vell_ShadowFromTerrain.m_nValue;
        m_anSaved[4] = V::vell_TR_MaxChunks.m_nValue;
        m_anSaved[5] = V::vell_TR_ChunkSize.m_nValue;
        V::vell_ShadowmapSize.m_nValue = 256;
        // The variants the shader cache pack holds.
        V::vell_ShadowPCFSize.m_nValue = 2;
        V::vell_ShadowCSMNoise.m_nValue = 1;
        V::vell_TR_MaxChunks.m_nValue = 1;
        V::vell_TR_ChunkSize.m_nValue = 128;
        ResetShadowCascades();
        GetShadowCascadeSetup().nCascades = 1;

        TRenderTargetDesc color;
        color.name = StrID("scene");
        color.width = nWidth;
        color.height = nHeight;
        color.format = 3;
        m_In.hMainTarget = m_pDevice->CreateRenderTarget(color);
        TRenderTargetDesc depth = color;
        depth.name = StrID("scene depth");
        depth.format = 27;
        depth.flags = 0x2B;
        m_In.hMainDepth = m_pDevice->CreateRenderTarget(depth);
        CreateSunShadow(m_Shadow);
        m_Shadow.UpdateTargets(m_In);
        CreateUnitMeshes();

        m_Host.m_hBlock = m_pDevice->CreateConstantBuffer(544, 4);
        m_pDevice->SetConstantBuffers(2, m_Host.m_hBlock, ssVertex | ssPixel);
        m_Host.m_pQueue = RenderQueue::Create();
        ASSERT_TRUE(m_Host.m_pQueue);
        m_Host.m_pQueue->SetViewKind(2);

        m_pSavedBias = GetShadowBiasObject();
        SetShadowBiasObject(&m_Bias);
        // The ridge across the plain.
        for (int32_t y = 0; y <= 64; ++y)
            for (int32_t x = 20; x <= 24; ++x)
                m_Ground.aHeights[size_t(y) * 65 + size_t(x)] = 3000;
        InitTerrainRendering();
        CreateTerrainSceneFrom(m_Ground.source);
        ASSERT_TRUE(g_TerrainRenderer.pScene);
        for (TerrainPatch* p : g_TerrainRenderer.pScene->aPatches)
            p->WaitAnalysis();
        // The render camera behind the shadow pass's rays: the view below, looking down with the
        // image's x along the map's x and its rows along -y.
        m_pSavedEngine = g_pEngine;
        g_pEngine = new (m_aEngine) Engine;
        m_Camera.m_frame.m_aRot[0][0] = 1.0f, m_Camera.m_frame.m_aRot[0][1] = 0.0f, m_Camera.m_frame.m_aRot[0][2] = 0.0f;
        m_Camera.m_frame.m_aRot[1][0] = 0.0f, m_Camera.m_frame.m_aRot[1][1] = -1.0f, m_Camera.m_frame.m_aRot[1][2] = 0.0f;
        m_Camera.m_frame.m_aRot[2][0] = 0.0f, m_Camera.m_frame.m_aRot[2][1] = 0.0f, m_Camera.m_frame.m_aRot[2][2] = -1.0f;
        m_Camera.m_fFovY = fFovY;
        m_Camera.m_fFovX = 2.0f * std::atan(std::tan(fFovY * 0.5f) * float(nWidth) / float(nHeight));
        m_Camera.m_fNearZ = fNear;
        m_Camera.m_fFarZ = fFar;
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
        ReleaseTerrainScene();
        ShutdownTerrainRendering();
        if (m_Host.m_pQueue)
            RenderQueue::Destroy(m_Host.m_pQueue);
        SetShadowBiasObject(m_pSavedBias);
        ReleaseUnitMeshes();
        ClearShadowEffectCache();
        m_Shadow.Destroy();
        ResetShadowCascades();
        V::vell_ShadowmapSize.m_nValue = m_anSaved[0];
        V::vell_ShadowPCFSize.m_nValue = m_anSaved[1];
        V::vell_ShadowCSMNoise.m_nValue = m_anSaved[2];
        V::vell_ShadowFromTerrain.m_nValue = m_anSaved[3];
        V::vell_TR_MaxChunks.m_nValue = m_anSaved[4];
        V::vell_TR_ChunkSize.m_nValue = m_anSaved[5];
        GLFixture::TearDown();
    }

    // The whitebuffer after one frame's cascade loop, the scene depth being the plain's.
    std::vector<uint8_t> Frame()
    {
        RenderDevice& d = *m_pDevice;
        TerrainCascadeHost& h = m_Host;
        h.m_pQueue->Reset();
        BeginTerrainOps();
        MatrixPerspectiveFov(&h.m_Projection, fFovY, float(nWidth) / float(nHeight), fNear, fFar);
        // Looking down with the image's x along the map's x.
        MatrixLookAt(&h.m_View, Vec3{fMapMiddle, fMapMiddle, fEyeZ}, Vec3{fMapMiddle, fMapMiddle, fPlainZ},
                     Vec3{0.0f, -1.0f, 0.0f});
        h.Upload(nullptr);
        const float fDistance = fEyeZ - fPlainZ;
        const Matrix4x4& P = h.m_Projection;
        const float z = (fDistance * P.m[2][2] + P.m[3][2]) / (fDistance * P.m[2][3] + P.m[3][3]);
        d.SetRenderTarget(0, -1, -1, 0);
        d.SetRenderTarget(-1, m_In.hMainDepth, -1, 0);
        d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight)));
        d.ClearDepth(1.0f - z, 0);

        // The sun 45 degrees up on the -x side; an orthographic light over the whole map.
        const float s = std::sqrt(0.5f);
        h.m_vToSun = Vec3{-s, 0.0f, s};
        const Vec3 target{fMapMiddle, fMapMiddle, 20.0f};
        CascadeView& v = m_Shadow.m_aViews[0];
        MatrixLookAt(&v.aLightView[0], Vec3{target.x - 100.0f * s, target.y, target.z + 100.0f * s}, target,
                     Vec3{0.0f, 1.0f, 0.0f});
        MatrixOrtho(&v.aLightProjection[0], 100.0f, 100.0f, 0.0f, 200.0f);
        v.nCascade = 0;
        v.nKindFlags = 12;
        v.camera.fNear = fNear;
        v.camera.fFar = fFar;
        v.camera.projection = P;
        ShadowCascade& c = GetShadowCascades()[0];
        c.ndc = CascadeBox{-1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 1.0f};
        c.fNear = fNear;
        c.fFar = 100.0f;
        c.fFade = 0.0f;
        m_Shadow.m_nViews = 1;
        ShadowRenderInput in;
        in.viewport = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight));
        in.fSunShadowRange = 100.0f;
        in.hSceneDepth = m_In.hMainDepth;
        in.pHost = &h;
        m_Shadow.RenderCascades(in);
        std::vector<uint8_t> a(size_t(nWidth) * nHeight);
        d.ReadImage(g_hWhitebuffer, 0, 0, 0, 0, nWidth, nHeight, nWidth, a.data());
        return a;
    }
    // Mean of the whitebuffer over the columns that see the plain from x0 to x1 (metres).
    static float Band(const std::vector<uint8_t>& a, float x0, float x1)
    {
        const float fHalfWidth = std::tan(fFovY * 0.5f) * float(nWidth) / float(nHeight) * (fEyeZ - fPlainZ);
        auto Column = [&](float x) { return int32_t(((x - fMapMiddle) / fHalfWidth * 0.5f + 0.5f) * float(nWidth)); };
        const int32_t c0 = std::max(Column(x0), 0), c1 = std::min(Column(x1), nWidth);
        double fSum = 0.0;
        for (int32_t y = 0; y < nHeight; ++y)
            for (int32_t x = c0; x < c1; ++x)
                fSum += a[size_t(y) * nWidth + size_t(x)];
        return c1 > c0 ? float(fSum / double((c1 - c0) * nHeight)) : -1.0f;
    }

    SunShadow m_Shadow;
    ShadowTargetsInput m_In;
    TerrainCascadeHost m_Host;
    DefaultBias m_Bias;
    IShadowBias* m_pSavedBias = nullptr;
    terrain_test::Ground m_Ground{64, 64}; // outlives the scene's analysis tasks
    int32_t m_anSaved[6] = {};
    alignas(Engine) unsigned char m_aEngine[sizeof(Engine)];
    Engine* m_pSavedEngine = nullptr;
    Camera m_Camera;
};

TEST_F(TerrainShadowGL, RidgeShadowsThePlainBehindIt)
{
    // One cascade: a shadow map of one layer, still an array for the shadow lookups.
    ASSERT_GE(m_Shadow.m_hMap, 0);
    EXPECT_EQ(m_pDevice->GetResourceKind(m_Shadow.m_hMap), rkTexture2DArray);

    V::vell_ShadowFromTerrain.m_nValue = 1;
    const std::vector<uint8_t> a = Frame();
    EXPECT_EQ(m_Host.m_nTerrainQueued, 1);
    EXPECT_GT(m_Host.m_pQueue->m_nCount.load(), 0);
    // The ridge's top edge at x = 24, 20 m over the plain: its shadow reaches x = 44.
    EXPECT_GT(Band(a, 8.0f, 17.0f), 240.0f) << "before the ridge";
    EXPECT_LT(Band(a, 27.0f, 40.0f), 16.0f) << "behind the ridge";
    EXPECT_GT(Band(a, 49.0f, 56.0f), 240.0f) << "beyond the shadow's reach";

    // Without terrain casters the same frame is lit throughout.
    V::vell_ShadowFromTerrain.m_nValue = 0;
    m_Host.m_pQueue->Reset();
    const std::vector<uint8_t> b = Frame();
    EXPECT_EQ(m_Host.m_nTerrainQueued, 1);
    EXPECT_GT(Band(b, 27.0f, 40.0f), 240.0f);
}

} // namespace
